// The viewer's command line, its configuration folder and the self-test's
// one-time password.
#pragma once
#include "VString.h"

namespace tavrix {

using velmo::VString;

struct VNCCommandLine {
  bool selfTest = false;
  bool aboutShot = false;
  VString shotPath;     // --shot or --about-shot
  VString connectHost;  // --connect HOST PORT
  int connectPort = 5900;
  VString user;
  VString password;  // --pass; wiped once handed over
  ~VNCCommandLine() { password.Wipe(); }
};

// Scans argv[1..] left to right. An option's values are the arguments that
// follow it, whatever they look like, and are not scanned again; an option
// whose values are missing is ignored, as is any other argument; a later
// option overrides an earlier one.
void ParseCommandLine(int argc, char** argv, VNCCommandLine& out);

// The configuration folder (not created): <self-test folder>/TAVRIX_Config
// while a self-test folder is set; <exe folder>/TAVRIX_Config when
// portable.flag lies beside the executable; else <local app data>/Corvane/TAVRIX.
// Empty arguments stand for "none".
VString ConfigFolderFor(const VString& selfTestDir, const VString& exeDir, bool portableFlag,
                        const VString& localAppData);
// The same for this process; creates the folder and every missing folder
// above it.
VString ChooseConfigFolder();

// 16 hexadecimal digits from the system's random source (empty on failure).
VString MakeSelfTestPassword();

}  // namespace tavrix
