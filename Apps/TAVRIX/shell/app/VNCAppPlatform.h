// The viewer's few direct uses of the operating system: opening a web page
// in the system browser and the folders a received file may be saved in.
#pragma once
#include "VString.h"

namespace tavrix {

using velmo::VString;

// The program and arguments that open url in the system browser: Windows
// "<system folder>\rundll32.exe", "url.dll,FileProtocolHandler", url;
// Linux "/usr/bin/xdg-open", url. Returns the count (at most max), 0 when
// the program cannot be named.
int BuildUrlOpenerArgv(const char* url, VString* argv, int max);
// Starts the opener detached, without a window and without waiting. The
// caller has checked the URL.
[[nodiscard]] bool StartUrlOpener(const char* url);

// The folders a file received from the remote host may be saved in, most
// preferred first: the user's Desktop folder, then the Downloads folder;
// only those that exist as folders. Returns the count (at most max).
int ReceivedFileFolders(VString* out, int max);

}  // namespace tavrix
