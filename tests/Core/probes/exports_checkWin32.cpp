// Started by the exports test: looks its own exports up by name. Linked like
// the viewer, for the GUI subsystem: what it prints reaches the pipe it is
// given as its standard output.
// velmo-probe-windowed
#include <windows.h>
#include <stdio.h>
#include "VRuntime.h"

extern "C" double VRtStrtod(const char* s, char** end);
extern "C" int* VRtErrno();
extern "C" int* VRtDosErrno();

namespace tavrix {

int main(int, char**) {
  HMODULE self = GetModuleHandleW(nullptr);
  auto strtodAddress = reinterpret_cast<void*>(GetProcAddress(self, "strtod"));
  auto errnoAddress = reinterpret_cast<void*>(GetProcAddress(self, "_errno"));
  auto dosAddress = reinterpret_cast<void*>(GetProcAddress(self, "__doserrno"));
  printf("strtod %d\n_errno %d\n__doserrno %d\n", strtodAddress == reinterpret_cast<void*>(&VRtStrtod),
         errnoAddress == reinterpret_cast<void*>(&VRtErrno), dosAddress == reinterpret_cast<void*>(&VRtDosErrno));
  auto* exportedErrno = reinterpret_cast<int* (*)()>(errnoAddress);
  printf("same word %d\n", exportedErrno && exportedErrno() == velmo::_errno());
  auto* exportedStrtod = reinterpret_cast<double (*)(const char*, char**)>(strtodAddress);
  printf("parses %d\n", exportedStrtod && exportedStrtod("2.5", nullptr) == 2.5);
  // Every name in the export directory, and every imported library.
  auto* base = reinterpret_cast<const unsigned char*>(self);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& ed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (ed.VirtualAddress) {
    auto* dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + ed.VirtualAddress);
    auto* names = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
    for (DWORD i = 0; i < dir->NumberOfNames; i++) printf("export %s\n", reinterpret_cast<const char*>(base + names[i]));
  }
  const IMAGE_DATA_DIRECTORY& id = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + id.VirtualAddress);
       id.VirtualAddress && imp->Name; imp++)
    printf("import %s\n", reinterpret_cast<const char*>(base + imp->Name));
  printf("subsystem %u\n", unsigned(nt->OptionalHeader.Subsystem));
  fflush(stdout);
  return 0;
}

}  // namespace tavrix
