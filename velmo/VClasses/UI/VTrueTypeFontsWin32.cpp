// The system font lists of the Windows build: file names in the system's own
// Fonts folder, wherever Windows is installed.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "VTrueType.h"
#include "VUnicode.h"

namespace velmo {
namespace {

const VSystemFontEntry kPrimary[] = {
    {"segoeui.ttf", 0, 0},
    {"arial.ttf", 0, 0},
    {"tahoma.ttf", 0, 0},
};
const VSystemFontEntry kCjk[] = {
    {"msyh.ttc", 0, 0},
    {"simsun.ttc", 0, 0},
    {"malgun.ttf", 0, 0},
};
const VSystemFontEntry kEmoji[] = {
    {"seguiemj.ttf", 0, 0},
};

VString FromWide(const wchar_t* text, size_t units) {
  return Utf16ToUtf8(reinterpret_cast<const VWChar*>(text), int64_t(units) * 2);
}

}  // namespace

const VSystemFontEntry* SystemFontList(int list, int* count) {
  switch (list) {
    case 0: *count = 3; return kPrimary;
    case 1: *count = 3; return kCjk;
    case 2: *count = 1; return kEmoji;
    default: *count = 0; return nullptr;
  }
}

VString SystemFontFolder() {
  VString folder;
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &known)) && known) {
    size_t n = 0;
    while (known[n]) ++n;
    folder = FromWide(known, n);
  }
  if (known) CoTaskMemFree(known);
  if (!folder.IsEmpty()) return folder;
  // Without the shell's answer: the Windows folder, as the system's own
  // fixed folder for fonts is defined.
  wchar_t windows[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return VString();
  folder = FromWide(windows, n);
  return SystemFontFile(folder, "Fonts");
}

int SystemFontSearchFolders(VString*, int) { return 0; }

VString SystemFontFile(const VString& folder, const char* file) {
  VString path(folder);
  if (!path.IsEmpty() && path.Data()[path.Length() - 1] != '\\' && path.Data()[path.Length() - 1] != '/')
    path.Append('\\');
  path.Append(file);
  return path;
}

}  // namespace velmo
