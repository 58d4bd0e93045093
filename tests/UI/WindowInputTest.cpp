// Real input through the X server: xdotool (XTEST) clicks, drags, wheels,
// extra buttons, focus changes and keys on a window, and the ring that the
// window produced, filtered to input events, against one table. The same
// program runs natively and as a Windows program under wine, whose X11
// driver turns the same X input into window messages.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "TestProcess.h"
#include "VThread.h"
#include "VUIWindow.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include "PrivateXServer.h"
#endif

using namespace velmo;

namespace {

std::string Describe(const VUIEvent& e) {
  char buf[160];
  const char* name = "?";
  switch (e.type) {
    case Event_MouseDown: name = "down"; break;
    case Event_MouseUp: name = "up"; break;
    case Event_DoubleClick: name = "double"; break;
    case Event_MouseLeave: name = "leave"; break;
    case Event_Wheel: name = "wheel"; break;
    case Event_KeyDown: name = "keydown"; break;
    case Event_KeyUp: name = "keyup"; break;
    case Event_Char: name = "char"; break;
    case Event_Close: name = "close"; break;
    case Event_FocusOut: name = "focusout"; break;
    default: break;
  }
  switch (e.type) {
    case Event_MouseDown:
    case Event_MouseUp:
    case Event_DoubleClick:
      snprintf(buf, sizeof buf, "%s b%d %d,%d m%d", name, e.button, e.x, e.y, e.modifiers);
      break;
    case Event_MouseLeave: snprintf(buf, sizeof buf, "%s %d,%d", name, e.x, e.y); break;
    case Event_Wheel: snprintf(buf, sizeof buf, "%s %d,%d y%d x%d", name, e.x, e.y, e.wheelY, e.wheelX); break;
    case Event_KeyDown:
    case Event_KeyUp: snprintf(buf, sizeof buf, "%s %02x m%d", name, e.button, e.modifiers); break;
    case Event_Char: snprintf(buf, sizeof buf, "%s %02x m%d", name, e.charCode, e.modifiers); break;
    default: snprintf(buf, sizeof buf, "%s", name); break;
  }
  return buf;
}

bool IsInput(int type) {
  switch (type) {
    case Event_MouseDown:
    case Event_MouseUp:
    case Event_DoubleClick:
    case Event_MouseLeave:
    case Event_Wheel:
    case Event_KeyDown:
    case Event_KeyUp:
    case Event_Char:
    case Event_Close:
    case Event_FocusOut:
      return true;
    default:
      return false;
  }
}

testsupport::ProcessResult Xdotool(const std::vector<std::string>& args) {
#ifdef _WIN32
  // A Unix program started from a Windows one neither writes into a Windows
  // pipe nor keeps its process handle until it ends: the output goes through
  // a file and a second file marks the end.
  std::string base = "/tmp/velmo-xdotool-" + std::to_string(GetCurrentProcessId());
  std::string line = "sh -c \"xdotool";
  for (const std::string& a : args) line += " " + a;
  line += " > " + base + ".txt 2>&1; echo $? > " + base + ".tmp; mv " + base + ".tmp " + base + ".done\"";
  std::string outFile = "Z:" + base + ".txt", doneFile = "Z:" + base + ".done";
  remove(doneFile.c_str());
  testsupport::ProcessResult r = testsupport::RunProcessLine("Z:\\bin\\sh", line);
  if (!r.started) return r;
  FILE* done = nullptr;
  for (int i = 0; i < 3000 && !(done = fopen(doneFile.c_str(), "rb")); ++i) Sleep(10);
  if (!done) {
    r.started = false;
    return r;
  }
  int code = 0;
  if (fscanf(done, "%d", &code) == 1) r.exitCode = unsigned(code);
  fclose(done);
  remove(doneFile.c_str());
  if (FILE* f = fopen(outFile.c_str(), "rb")) {
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, got);
    fclose(f);
    remove(outFile.c_str());
  }
  return r;
#else
  return testsupport::RunProcess("/usr/bin/xdotool", args);
#endif
}

int ProcessId() {
#ifdef _WIN32
  return int(GetCurrentProcessId());
#else
  return int(getpid());
#endif
}

// Pumps until the sentinel key (F12) arrives; collects the input events.
std::vector<std::string> DrainUntilSentinel(VUIWindow& w) {
  std::vector<std::string> out;
  for (int rounds = 0; rounds < 200; ++rounds) {
    w.WaitEvents(100);
    VUIEvent e;
    while (w.PollEvent(&e)) {
      if (e.type == Event_KeyDown && e.button == 0x7B) return out;
      if (e.type == Event_KeyUp && e.button == 0x7B) continue;
      if (IsInput(e.type)) out.push_back(Describe(e));
    }
  }
  out.push_back("<no sentinel>");
  return out;
}

void Settle(VUIWindow& w) {
  for (int i = 0; i < 20; ++i) {
    w.WaitEvents(20);
    VUIEvent e;
    while (w.PollEvent(&e)) {
    }
  }
}

struct Scenario {
  const char* name;
  bool needsFocusFollowing;  // wine follows X focus changes only through a window manager
  std::vector<std::string> script;    // xdotool arguments after the window is focused
  std::vector<std::string> expected;  // the ring, input events only
};

#ifndef _WIN32
// Natively the pointer and focus are not shared with other tests: a private
// server (wine's windows live on the display wine was started with).
testsupport::PrivateXServer g_server;
class ServerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (getenv("DISPLAY")) g_server.Start();
  }
  void TearDown() override { g_server.Stop(); }
};
const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new ServerEnvironment);
#endif

int64_t WakeLater(void*) {
  VThread::Sleep(50);
  VUIWindow::WakeWaiting();
  return 0;
}

// Another thread ends the UI thread's wait; a wake that comes first makes
// the next wait return at once. A lost wake would let the minute pass.
TEST(WindowInput, WakeWaitingEndsTheWait) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("VelmoWake"), 200, 150, 0));
  w.Show();
  Settle(w);
  VUIWindow::WakeWaiting();
  EXPECT_TRUE(w.WaitEvents(60000)) << "the wake before the wait was lost";
  VUIEvent e;
  while (w.PollEvent(&e)) {
  }
  for (int round = 0; round < 3; ++round) {
    uint32_t id = 0;
    ASSERT_TRUE(VThread::Start(&WakeLater, nullptr, &id));
    EXPECT_TRUE(w.WaitEvents(60000)) << "round " << round << ": the wait ran out";
    EXPECT_TRUE(VThread::Join(id, 60000));
    while (w.PollEvent(&e)) {
    }
  }
  w.Destroy();
}

TEST(WindowInput, RingDumpsMatchTable) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";
#ifdef _WIN32
  // Under wine the windows live on the shared display, where the windows of
  // tests running alongside take the pointer and the focus: run on request
  // (VELMO_WINE_XINPUT=1) on a display of its own.
  if (!getenv("VELMO_WINE_XINPUT")) GTEST_SKIP() << "set VELMO_WINE_XINPUT=1 to run on an otherwise idle display";
#endif
  if (!Xdotool({"version"}).started) GTEST_SKIP() << "xdotool not available";
  const std::string title = "VelmoInput" + std::to_string(ProcessId());
  const std::string otherTitle = "VelmoOther" + std::to_string(ProcessId());
  VUIWindow other;
  ASSERT_TRUE(other.Create(VString(otherTitle.c_str()), 40, 40, WindowFlag_Borderless));
  other.Show();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString(title.c_str()), 400, 300, WindowFlag_Borderless));
  w.Show();
  Settle(w);
  auto wid = Xdotool({"search", "--sync", "--name", "^" + title + "$"});
  ASSERT_TRUE(wid.started);
  std::string win = wid.out.substr(0, wid.out.find('\n'));
  auto oid = Xdotool({"search", "--sync", "--name", "^" + otherTitle + "$"});
  std::string otherWin = oid.out.substr(0, oid.out.find('\n'));
  ASSERT_FALSE(win.empty());
  ASSERT_FALSE(otherWin.empty());
  Xdotool({"windowraise", win, "windowfocus", "--sync", win, "mousemove", "--window", win, "50", "40"});
  Settle(w);

  const std::string kOut = std::to_string(kPointerOutside);
  const Scenario scenarios[] = {
      {"click", false, {"click", "1"}, {"down b1 50,40 m0", "up b1 50,40 m0"}},
      {"double click", false,
       {"click", "--repeat", "2", "--delay", "120", "1"},
       {"down b1 50,40 m0", "up b1 50,40 m0", "double b1 50,40 m0", "up b1 50,40 m0"}},
      {"right double click", false,
       {"click", "--repeat", "2", "--delay", "120", "3"},
       {"down b4 50,40 m0", "up b4 50,40 m0", "down b4 50,40 m0", "up b4 50,40 m0"}},
      {"drag out and release", false,
       {"mousedown", "1", "mousemove", "--window", win, "500", "40", "mouseup", "1", "mousemove", "--window", win,
        "50", "40"},
       {"down b1 50,40 m0", "up b1 500,40 m0", "leave " + kOut + "," + kOut}},
      {"wheels", false,
       {"click", "4", "click", "5", "click", "6", "click", "7"},
       {"wheel 50,40 y120 x0", "wheel 50,40 y-120 x0", "wheel 50,40 y0 x-120", "wheel 50,40 y0 x120"}},
      {"extra buttons", false,
       {"click", "8", "sleep", "0.6", "click", "9"},
       {"down b8 50,40 m0", "up b8 50,40 m0", "down b16 50,40 m0", "up b16 50,40 m0"}},
      {"extra button double click", false,
       {"click", "--repeat", "2", "--delay", "120", "9"},
       {"down b16 50,40 m0", "up b16 50,40 m0", "double b16 50,40 m0", "up b16 50,40 m0"}},
      {"focus loss while held", true,
       {"mousedown", "1", "windowfocus", "--sync", otherWin, "mouseup", "1", "windowfocus", "--sync", win},
       {"down b1 50,40 m0", "up b1 " + kOut + "," + kOut + " m0", "focusout", "up b1 50,40 m0"}},
      {"shift tab", false,
       {"key", "shift+Tab"},
       {"keydown a0 m1", "keydown 09 m1", "char 09 m1", "keyup a0 m0", "keyup 09 m0"}},
      // xdotool releases the modifiers before the key.
      {"alt x", false, {"key", "alt+x"}, {"keydown a4 m4", "keydown 58 m4", "keyup a4 m0", "keyup 58 m0"}},
      {"alt f4", false, {"key", "alt+F4"}, {"keydown a4 m4", "close", "keyup a4 m0", "keyup 73 m0"}},
      {"typing", false,
       {"type", "--delay", "30", "aB1"},
       {"keydown 41 m0", "char 61 m0", "keyup 41 m0", "keydown a0 m1", "keydown 42 m1", "char 42 m1", "keyup a0 m0",
        "keyup 42 m0", "keydown 31 m0", "char 31 m0", "keyup 31 m0"}},
      // Sided modifiers (VK_RCONTROL a3, VK_RMENU a5, VK_RSHIFT a1), keypad
      // keys with Mod_Keypad (32; keypad Enter is VK_RETURN), and the keys
      // without text. The right-hand modifiers go by keycode (those of the
      // evdev keymap Xvfb starts with): by name xdotool presses the left key
      // of the same modifier first.
      {"right-hand and keypad keys", false,
       {"key", "--delay", "30", "105", "108", "62", "KP_Divide", "KP_Enter", "Return", "Print", "Pause", "Menu"},
       {"keydown a3 m2", "keyup a3 m0", "keydown a5 m4", "keyup a5 m0", "keydown a1 m1", "keyup a1 m0",
        "keydown 6f m32", "char 2f m0", "keyup 6f m32", "keydown 0d m32", "char 0d m0", "keyup 0d m32",
        "keydown 0d m0", "char 0d m0", "keyup 0d m0", "keydown 2c m0", "keyup 2c m0", "keydown 13 m0",
        "keyup 13 m0", "keydown 5d m0", "keyup 5d m0"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
#ifdef _WIN32
    if (s.needsFocusFollowing) continue;
#endif
    std::vector<std::string> args = s.script;
    // Click groups are spaced beyond the double-click time.
    args.insert(args.begin(), {"windowraise", win, "mousemove", "--window", win, "50", "40", "sleep", "0.6"});
    auto r = Xdotool(args);
    ASSERT_TRUE(r.started);
    // The sentinel on its own ("type" takes every argument after it).
    ASSERT_TRUE(Xdotool({"key", "F12"}).started);
    std::vector<std::string> got = DrainUntilSentinel(w);
    std::string gotText, wantText;
    for (const auto& g : got) gotText += g + "\n";
    for (const auto& g : s.expected) wantText += g + "\n";
    EXPECT_EQ(gotText, wantText);
  }
  w.Destroy();
  other.Destroy();
}

#ifndef _WIN32
int CaptionOnTop(int, int y, void*) { return y < 30 ? HitTest_Caption : 0; }

// Without a window manager the window moves and sizes itself while the
// caption or a border is dragged; no button events reach the ring.
TEST(WindowInput, DirectMoveAndSizeWithoutManager) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";
  if (!Xdotool({"version"}).started) GTEST_SKIP() << "xdotool not available";
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("VelmoDrag"), 400, 300, WindowFlag_Borderless | WindowFlag_Resizable));
  w.SetHitTestCallback(&CaptionOnTop, nullptr);
  w.SetMinSize(200, 150);
  w.Show();
  Settle(w);
  auto wid = Xdotool({"search", "--sync", "--name", "^VelmoDrag$"});
  std::string win = wid.out.substr(0, wid.out.find('\n'));
  ASSERT_FALSE(win.empty());
  auto geometry = [&] {
    auto g = Xdotool({"getwindowgeometry", "--shell", win});
    int x = 0, y = 0, width = 0, height = 0;
    sscanf(g.out.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &x, &y, &width, &height);
    return std::vector<int>{x, y, width, height};
  };
  Xdotool({"windowfocus", "--sync", win});
  std::vector<int> g0 = geometry();
  Xdotool({"mousemove", "--window", win, "100", "10", "mousedown", "1", "mousemove_relative", "--sync", "60", "40",
           "mousemove_relative", "--sync", "40", "20", "mouseup", "1", "key", "F12"});
  std::vector<std::string> ring = DrainUntilSentinel(w);
  std::vector<int> g1 = geometry();
  EXPECT_EQ(g1, (std::vector<int>{g0[0] + 100, g0[1] + 60, 400, 300}));
  EXPECT_TRUE(ring.empty()) << ring.front();
  // The bottom-right corner: bigger, then below the minimum size.
  Xdotool({"mousemove", "--window", win, "398", "298", "mousedown", "1", "mousemove_relative", "--sync", "50", "30",
           "mouseup", "1", "key", "F12"});
  DrainUntilSentinel(w);
  std::vector<int> g2 = geometry();
  EXPECT_EQ(g2, (std::vector<int>{g1[0], g1[1], 450, 330}));
  Xdotool({"mousemove", "--window", win, "448", "328", "mousedown", "1", "mousemove_relative", "--sync", "--", "-400",
           "-300", "mouseup", "1", "key", "F12"});
  DrainUntilSentinel(w);
  EXPECT_EQ(geometry(), (std::vector<int>{g1[0], g1[1], 200, 150}));
  Settle(w);
  int cw = 0, ch = 0;
  w.GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, 200);
  EXPECT_EQ(ch, 150);
}
#endif

}  // namespace
