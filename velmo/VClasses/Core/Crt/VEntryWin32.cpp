// The command line on Windows: GetCommandLineW converted to UTF-8.
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include <windows.h>

namespace velmo {

char* CommandLineUtf8(int, char**) {
  const wchar_t* wide = GetCommandLineW();
  int units = 0;
  if (wide) {
    size_t n = 0;
    while (wide[n] && n <= 0x7FFFFFFE) n++;
    units = n > 0x7FFFFFFE ? 0 : int(n);
  }
  int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr) : 0;
  if (bytes < 0) bytes = 0;
  auto* line = static_cast<char*>(ProcessHeapAlloc(size_t(bytes) + 1));
  if (!line) return nullptr;
  int written = bytes > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, line, bytes, nullptr, nullptr) : 0;
  if (written < 0) written = 0;
  line[written] = '\0';
  return line;
}

}  // namespace velmo
