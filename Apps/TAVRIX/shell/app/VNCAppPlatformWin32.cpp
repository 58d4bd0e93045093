// Windows side of the viewer's system services.
#include "VNCAppPlatform.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "VFile.h"
#include "VProcess.h"
#include "VUnicode.h"

namespace tavrix {

namespace {

VString FromWide(const wchar_t* text) {
  if (!text) return VString();
  int units = 0;
  while (text[units]) ++units;
  return velmo::Utf16ToUtf8(reinterpret_cast<const velmo::VWChar*>(text), int64_t(units) * 2);
}

VString KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  VString out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = FromWide(path);
  if (path) CoTaskMemFree(path);
  return out;
}

}  // namespace

int BuildUrlOpenerArgv(const char* url, VString* argv, int max) {
  if (!url || !argv || max < 3) return 0;
  // The system's own copy, named by its full path: a program of the same
  // name beside ours or in the current folder must never run instead.
  wchar_t folder[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  VString program = FromWide(folder);
  if (program.IsEmpty()) return 0;
  program.Append("\\rundll32.exe");
  argv[0] = program;
  argv[1] = "url.dll,FileProtocolHandler";
  argv[2] = url;
  return 3;
}

bool StartUrlOpener(const char* url) {
  VString argv[3];
  int argc = BuildUrlOpenerArgv(url, argv, 3);
  if (argc == 0) return false;
  velmo::VProcess child;
  velmo::VProcessOptions options;
  options.argv = argv;
  options.argc = argc;
  options.stdinMode = velmo::Stdio_Null;
  options.stdoutMode = velmo::Stdio_Null;
  options.stderrMode = velmo::Stdio_Null;
  options.detached = true;
  options.noWindow = true;
  // The process object is released at once; the child keeps running.
  return child.Start(options);
}

int ReceivedFileFolders(VString* out, int max) {
  if (!out || max <= 0) return 0;
  int count = 0;
  const KNOWNFOLDERID* ids[] = {&FOLDERID_Desktop, &FOLDERID_Downloads};
  for (const KNOWNFOLDERID* id : ids) {
    if (count >= max) break;
    VString folder = KnownFolder(*id);
    if (!folder.IsEmpty() && velmo::IsDirectory(folder)) out[count++] = folder;
  }
  return count;
}

}  // namespace tavrix
