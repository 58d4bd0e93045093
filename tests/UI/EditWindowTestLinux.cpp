// The edit field in a real window on an X server of the test's own, driven
// with xdotool: typed ASCII arrives, Shift+Home and Ctrl+C put the selection
// on the CLIPBOARD where xclip reads it, and text that xclip owns arrives
// with Ctrl+V.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "PrivateXServer.h"
#include "VEdit.h"
#include "VTrueType.h"
#include "VShellServicesX11.h"
#include "VUIDisplayX11.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

using namespace velmo;

namespace {

testsupport::PrivateXServer g_server;
bool g_ready = false;

class ServerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (!getenv("DISPLAY")) return;  // the tests skip
    if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xclip", X_OK) != 0) return;
    g_ready = g_server.Start() && X11Display() != nullptr;
  }
  void TearDown() override { g_server.Stop(); }
};

const testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new ServerEnvironment);

bool Shell(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// A child with its standard input and output on pipes (either may be -1).
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

Child Spawn(const std::vector<std::string>& argv, bool wantIn, bool wantOut) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  Child c;
  if ((wantIn && pipe2(inPipe, O_CLOEXEC) != 0) || (wantOut && pipe2(outPipe, O_CLOEXEC) != 0))
    return c;
  c.pid = fork();
  if (c.pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(wantIn ? inPipe[0] : devnull, 0);
    dup2(wantOut ? outPipe[1] : devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (wantIn) {
    close(inPipe[0]);
    c.in = inPipe[1];
  }
  if (wantOut) {
    close(outPipe[1]);
    c.out = outPipe[0];
  }
  return c;
}

struct EditWindow {
  VUIWindow window;
  VTrueType font;
  VUIRoot root;
  VWidget top;
  Edit edit;

  bool Create() {
    if (!window.Create(VString("edit field"), 400, 120, 0)) return false;
    top.SetBounds(0, 0, 400, 120);
    edit.SetBounds(20, 40, 360, 32);
    if (font.LoadSystemDefault(16)) edit.font = root.font = &font;
    top.AddChild(&edit);
    root.SetRoot(&top);
    root.window = &window;
    window.Show();
    return PumpUntil([&] {
      XWindowAttributes a;
      return XGetWindowAttributes(X11Display(), X11WindowOf(&window), &a) &&
             a.map_state == IsViewable;
    });
  }
  ~EditWindow() {
    root.SetRoot(nullptr);
    root.window = nullptr;
    window.Destroy();
  }
  std::string Id() const {
    return std::to_string(uint64_t(reinterpret_cast<uintptr_t>(window.GetHwnd())));
  }
  void Pump() {
    XSync(X11Display(), False);
    VUIEvent e;
    while (window.PollEvent(&e)) root.DispatchEvent(e);
  }
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      Pump();
      if (done()) return true;
      window.WaitEvents(20);
    }
    return false;
  }
  std::string Text() const { return std::string(edit.text.Data(), size_t(edit.text.Length())); }
  // Runs argv to its end while this window keeps answering the X server (it
  // may own the selection the program asks for); its standard output.
  bool RunServing(const std::vector<std::string>& argv, std::string* out) {
    Child c = Spawn(argv, false, true);
    if (c.pid < 0) return false;
    fcntl(c.out, F_SETFL, O_NONBLOCK);
    int status = 0;
    bool done = false;
    for (int i = 0; i < 500 && !done; ++i) {
      char buf[4096];
      ssize_t n;
      while ((n = read(c.out, buf, sizeof buf)) > 0) out->append(buf, size_t(n));
      if (n == 0) {
        waitpid(c.pid, &status, 0);
        done = true;
        break;
      }
      Pump();
      window.WaitEvents(10);
    }
    close(c.out);
    if (!done) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

}  // namespace

TEST(EditWindow, TypeCopyAndPasteThroughTheClipboard) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";
  if (!g_ready) GTEST_SKIP() << "could not start Xvfb, or xdotool or xclip is missing";
  EditWindow w;
  ASSERT_TRUE(w.Create());
  const std::string id = w.Id();
  // Without a window manager the keyboard follows the pointer; a click on
  // the field gives it the widget focus.
  ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + id + " 100 56 click 1"));
  ASSERT_TRUE(w.PumpUntil([&] { return w.root.focus == &w.edit; }));

  const std::string typed = "Alpha beta, 42 + (x_y)!";
  ASSERT_TRUE(Shell("xdotool type --delay 5 '" + typed + "'"));
  ASSERT_TRUE(w.PumpUntil([&] { return w.Text() == typed; })) << w.Text();

  // Caret before "(x_y)!", then select back to the start and copy.
  struct Case {
    const char* keys;
    std::string clipboard;
  } cases[] = {
      {"End Left Left Left Left Left Left shift+Home ctrl+c", "Alpha beta, 42 + "},
      {"End shift+Left shift+Left ctrl+c", ")!"},
      {"Home shift+End ctrl+c", typed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(Shell(std::string("xdotool key --delay 5 ") + c.keys));
    std::string out;
    ASSERT_TRUE(w.PumpUntil([&] {
      out.clear();
      return w.RunServing({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, &out) &&
             out == c.clipboard;
    })) << out;
    EXPECT_EQ(w.Text(), typed);
  }

  // Text that xclip owns arrives with Ctrl+V and replaces the selection.
  const std::string pasted = "pasted \xE2\x9C\x93 text";
  Child owner = Spawn({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i"}, true, false);
  ASSERT_GT(owner.pid, 0);
  ASSERT_EQ(write(owner.in, pasted.data(), pasted.size()), ssize_t(pasted.size()));
  close(owner.in);
  // xclip takes the selection from us once it has read its input.
  ASSERT_TRUE(w.PumpUntil([&] {
    return XGetSelectionOwner(X11Display(), XInternAtom(X11Display(), "CLIPBOARD", False)) !=
           ClipboardX11Window();
  }));
  ASSERT_TRUE(Shell("xdotool key --delay 5 End shift+Home ctrl+v"));
  EXPECT_TRUE(w.PumpUntil([&] { return w.Text() == pasted; })) << w.Text();
  ASSERT_TRUE(Shell("xdotool key --delay 5 Home ctrl+v"));
  EXPECT_TRUE(w.PumpUntil([&] { return w.Text() == pasted + pasted; })) << w.Text();
  kill(owner.pid, SIGTERM);
  waitpid(owner.pid, nullptr, 0);
}
