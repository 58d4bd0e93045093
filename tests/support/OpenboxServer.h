// A private Xvfb with openbox for the tests that need a real window manager
// (Linux only). Register OpenboxEnvironment as the program's global test
// environment: it starts the server before the first test (pointing DISPLAY
// at it, so before the shared X connection opens) when the programs it needs
// are installed, and waits for openbox to announce itself.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PrivateXServer.h"
#include "VUIDisplayX11.h"

namespace testsupport {

// Whether a window manager has set _NET_SUPPORTING_WM_CHECK on the root.
inline bool WmRunning(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                               &data) == Success &&
            data && n == 1;
  if (data) XFree(data);
  return ok;
}

class OpenboxEnvironment : public testing::Environment {
 public:
  // tools: programs besides openbox the tests run (full paths).
  explicit OpenboxEnvironment(std::vector<std::string> tools = {}) : tools_(std::move(tools)) {}

  // True once openbox runs on the private server.
  static bool Ready() { return ReadyFlag(); }

  void SetUp() override {
    if (!getenv("DISPLAY")) return;  // the tests skip
    if (access("/usr/bin/openbox", X_OK) != 0) return;
    for (const std::string& t : tools_)
      if (access(t.c_str(), X_OK) != 0) return;
    if (!server_.Start()) return;
    server_.Run({"openbox", "--sm-disable"});
    Display* d = velmo::X11Display();
    if (!d) return;
    // Up to 30 s: openbox starts slowly on a loaded machine.
    for (int i = 0; i < 1500 && !WmRunning(d); ++i) usleep(20000);
    ReadyFlag() = WmRunning(d);
  }
  void TearDown() override { server_.Stop(); }

 private:
  static bool& ReadyFlag() {
    static bool ready = false;
    return ready;
  }
  std::vector<std::string> tools_;
  PrivateXServer server_;
};

}  // namespace testsupport
