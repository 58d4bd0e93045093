// Linux side of the viewer's system services.
#include "VNCAppPlatform.h"

#include "VFile.h"
#include "VProcess.h"

namespace tavrix {

namespace {

// Opener processes not yet reaped; each is collected by a later call once it
// has ended, so that no exited child stays a zombie for long.
constexpr int kMaxOpenerChildren = 8;
constinit velmo::VProcess* gOpenerChildren[kMaxOpenerChildren] = {};

void ReapOpenerChildren() {
  for (velmo::VProcess*& child : gOpenerChildren) {
    if (child && child->Wait(0)) {
      delete child;
      child = nullptr;
    }
  }
}

}  // namespace

int BuildUrlOpenerArgv(const char* url, VString* argv, int max) {
  if (!url || !argv || max < 2) return 0;
  // A fixed path: never a program found through PATH or the current folder.
  argv[0] = "/usr/bin/xdg-open";
  argv[1] = url;
  return 2;
}

bool StartUrlOpener(const char* url) {
  VString argv[2];
  int argc = BuildUrlOpenerArgv(url, argv, 2);
  if (argc == 0) return false;
  ReapOpenerChildren();
  int slot = -1;
  for (int i = 0; i < kMaxOpenerChildren; ++i) {
    if (!gOpenerChildren[i]) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return false;  // eight openers still running: the user will click again
  auto* child = new velmo::VProcess();
  velmo::VProcessOptions options;
  options.argv = argv;
  options.argc = argc;
  options.stdinMode = velmo::Stdio_Null;
  options.stdoutMode = velmo::Stdio_Null;
  options.stderrMode = velmo::Stdio_Null;
  options.detached = true;
  options.noWindow = true;
  if (!child->Start(options)) {
    delete child;
    return false;
  }
  gOpenerChildren[slot] = child;
  return true;
}

int ReceivedFileFolders(VString* out, int max) {
  if (!out || max <= 0) return 0;
  VString home = velmo::GetHomeDir();
  if (home.IsEmpty()) return 0;
  int count = 0;
  static const char* const kNames[] = {"Desktop", "Downloads"};
  for (const char* name : kNames) {
    if (count >= max) break;
    VString folder = velmo::PathJoin(home, VString(name));
    if (velmo::IsDirectory(folder)) out[count++] = folder;
  }
  return count;
}

}  // namespace tavrix
