// The title bar on a real borderless window under openbox, driven with
// xdotool on an X server of the test's own: a drag on the caption moves the
// window, the maximise button maximises and restores (EWMH states read back
// with xprop, the restore glyph painted meanwhile), minimise leaves the
// window iconic, and close destroys the window at once without a close
// request, after which a frame still paints.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "OpenboxServer.h"
#include "RecordingPainter.h"
#include "ShellCapture.h"
#include "VGLContext.h"
#include "VGLRenderer.h"
#include "VTitleBar.h"
#include "VUIDisplayX11.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

using namespace velmo;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(
    new testsupport::OpenboxEnvironment({"/usr/bin/xdotool", "/usr/bin/xprop"}));

#define REQUIRE_WM()                                                                        \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";                   \
  if (!testsupport::OpenboxEnvironment::Ready())                                            \
    GTEST_SKIP() << "could not start Xvfb with openbox, xdotool and xprop";                 \
  ASSERT_NE(X11Display(), nullptr)

// Standard output of a shell command, or "" when it fails.
std::string Output(const std::string& cmd) {
  int status = 0;
  std::string out = testsupport::ShellCapture(cmd, &status);
  if (status != 0) out.clear();
  return out;
}

bool Shell(const std::string& cmd) { return system(cmd.c_str()) == 0; }

constexpr int kW = 500, kH = 300, kBar = 32;

// A borderless window whose hit test answers caption where the bar says so,
// with the bar in a widget tree that receives the window's events.
struct BarWindow {
  VUIWindow window;
  VUIRoot root;
  VWidget top;
  TitleBar bar;
  std::vector<int> seen;  // types of every event taken from the ring

  static int HitTest(int x, int y, void* user) {
    return static_cast<BarWindow*>(user)->bar.IsCaptionAt(x, y) ? HitTest_Caption
                                                                 : HitTest_Client;
  }
  bool Create(const char* title) {
    if (!window.Create(VString(title), kW, kH, WindowFlag_Resizable | WindowFlag_Borderless))
      return false;
    window.SetHitTestCallback(&HitTest, this);
    top.SetBounds(0, 0, kW, kH);
    bar.SetBounds(0, 0, kW, kBar);
    bar.window = &window;
    top.AddChild(&bar);
    root.SetRoot(&top);
    root.window = &window;
    window.Show();
    return PumpUntil([&] { return Mapped(); });
  }
  ~BarWindow() {
    root.SetRoot(nullptr);
    root.window = nullptr;
    window.Destroy();
  }
  std::string Id() const {
    return std::to_string(uint64_t(reinterpret_cast<uintptr_t>(window.GetHwnd())));
  }
  bool Mapped() {
    XWindowAttributes a;
    return window.IsOpen() &&
           XGetWindowAttributes(X11Display(), X11WindowOf(&window), &a) &&
           a.map_state == IsViewable;
  }
  void Pump() {
    XSync(X11Display(), False);
    VUIEvent e;
    while (window.PollEvent(&e)) {
      seen.push_back(e.type);
      root.DispatchEvent(e);
    }
  }
  // The server and the manager answer within a few round trips, but a
  // loaded machine's window manager may take seconds to map or move a
  // window: the wait gives up after a minute.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUpAt) {
      Pump();
      if (done()) return true;
      window.WaitEvents(20);
    }
    return false;
  }
  void Settle() {
    for (int i = 0; i < 8; ++i) {
      Pump();
      window.WaitEvents(20);
    }
  }
  // Client position on the screen, as xdotool reports it.
  bool Position(int* x, int* y) {
    const std::string g = Output("xdotool getwindowgeometry " + Id());
    const size_t at = g.find("Position: ");
    return at != std::string::npos && sscanf(g.c_str() + at, "Position: %d,%d", x, y) == 2;
  }
  // A click inside the window at client (x, y). It waits out the 500 ms in
  // which a second press on the same spot would count as a double click.
  bool Click(int x, int y) {
    return Shell("xdotool sleep 0.6 mousemove --sync --window " + Id() + " " + std::to_string(x) +
                 " " + std::to_string(y) + " click 1");
  }
  std::string Property(const char* name) { return Output("xprop -id " + Id() + " " + name); }
};

// Centre of button i (0 minimise, 1 maximise, 2 close) in client pixels.
int ButtonX(int i) { return kW - (3 - i) * 46 + 23; }

bool HasRect(const RecordingPainter& p, int x, int y, int w, int h) {
  for (const PaintCall& c : p.TopLevel())
    if (c.op == "FillRect" && c.args[0] == x && c.args[1] == y && c.args[2] == w &&
        c.args[3] == h)
      return true;
  return false;
}

}  // namespace

TEST(TitleBarWindow, DragOnTheCaptionMovesTheWindow) {
  REQUIRE_WM();
  BarWindow w;
  ASSERT_TRUE(w.Create("bar drag"));
  w.Settle();
  int x0 = 0, y0 = 0;
  ASSERT_TRUE(w.Position(&x0, &y0));
  ASSERT_TRUE(w.bar.IsCaptionAt(200, 10));
  ASSERT_TRUE(Shell("xdotool mousemove --sync " + std::to_string(x0 + 200) + " " +
                  std::to_string(y0 + 10) + " mousedown 1"));
  w.Settle();
  // Small steps until the window follows: the manager has taken the drag.
  int x1 = x0, y1 = y0;
  bool following = false;
  for (int i = 0; i < 100 && !following; ++i) {
    ASSERT_TRUE(Shell("xdotool mousemove_relative --sync 1 1"));
    w.Settle();
    ASSERT_TRUE(w.Position(&x1, &y1));
    following = x1 != x0 || y1 != y0;
  }
  ASSERT_TRUE(following);
  ASSERT_TRUE(Shell("xdotool mousemove --sync " + std::to_string(x0 + 400) + " " +
                  std::to_string(y0 + 130) + " sleep 0.1 mouseup 1"));
  EXPECT_TRUE(w.PumpUntil([&] { return w.Position(&x1, &y1) && x1 - x0 == 200 && y1 - y0 == 120; }))
      << x1 - x0 << "," << y1 - y0;
  EXPECT_TRUE(w.window.IsOpen());
  EXPECT_FALSE(w.window.IsMaximized());
}

TEST(TitleBarWindow, MaximiseRestoresOnTheSecondClick) {
  REQUIRE_WM();
  BarWindow w;
  ASSERT_TRUE(w.Create("bar maximise"));
  w.Settle();
  struct Step {
    bool maximized;
  } steps[] = {{true}, {false}, {true}, {false}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.maximized);
    ASSERT_TRUE(w.Click(ButtonX(1), 16));
    ASSERT_TRUE(w.PumpUntil([&] {
      const std::string s = w.Property("_NET_WM_STATE");
      const bool vert = s.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
      const bool horz = s.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
      return w.window.IsMaximized() == st.maximized && vert == st.maximized &&
             horz == st.maximized;
    })) << w.Property("_NET_WM_STATE");
    int cw = 0, ch = 0;
    ASSERT_TRUE(w.PumpUntil([&] {
      w.window.GetClientSize(&cw, &ch);
      return st.maximized ? cw == 1920 : cw == kW && ch == kH;
    })) << cw << "x" << ch;
    // The middle glyph: two offset squares while maximised, one square of
    // side 9 otherwise (cell centre 431, bar middle 16).
    RecordingPainter p;
    w.bar.Paint(&p);
    EXPECT_EQ(HasRect(p, 429, 12, 7, 1) && HasRect(p, 435, 12, 1, 7) &&
                  HasRect(p, 427, 14, 7, 1) && HasRect(p, 427, 20, 7, 1),
              st.maximized);
    EXPECT_EQ(HasRect(p, 427, 12, 9, 1) && HasRect(p, 427, 20, 9, 1), !st.maximized);
    EXPECT_TRUE(w.window.IsOpen());
  }
}

TEST(TitleBarWindow, MinimiseLeavesTheWindowIconic) {
  REQUIRE_WM();
  BarWindow w;
  ASSERT_TRUE(w.Create("bar minimise"));
  w.Settle();
  EXPECT_NE(w.Property("WM_STATE").find("Normal"), std::string::npos);
  ASSERT_TRUE(w.Click(ButtonX(0), 16));
  EXPECT_TRUE(w.PumpUntil([&] {
    return w.Property("WM_STATE").find("window state: Iconic") != std::string::npos;
  })) << w.Property("WM_STATE");
  EXPECT_TRUE(w.window.IsOpen());
  EXPECT_FALSE(w.window.IsMaximized());
}

TEST(TitleBarWindow, PressCloseReleaseElsewhereDoesNothing) {
  REQUIRE_WM();
  BarWindow w;
  ASSERT_TRUE(w.Create("bar cancel"));
  w.Settle();
  const std::string id = w.Id();
  ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + id + " " + std::to_string(ButtonX(2)) +
                  " 16 mousedown 1"));
  ASSERT_TRUE(w.PumpUntil([&] { return w.bar.pressedButton == 2; }));
  ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + id + " " + std::to_string(ButtonX(1)) +
                  " 16 mouseup 1"));
  ASSERT_TRUE(w.PumpUntil([&] { return w.bar.pressedButton == -1; }));
  w.Settle();
  EXPECT_TRUE(w.window.IsOpen());
  EXPECT_FALSE(w.window.IsMaximized());
  EXPECT_EQ(w.Property("_NET_WM_STATE").find("MAXIMIZED"), std::string::npos);
}

TEST(TitleBarWindow, CloseDestroysAtOnceAndAFrameStillPaints) {
  REQUIRE_WM();
  BarWindow w;
  ASSERT_TRUE(w.Create("bar close"));
  VGLContext context;
  VGLRenderer renderer;
  context.wantCoreProfile = 1;
  const bool gl = context.Create(&w.window) && renderer.Init(&w.window, &context);
  w.Settle();
  const std::string id = w.Id();
  ASSERT_NE(Output("xdotool search --name '^bar close$'").find(id), std::string::npos);
  ASSERT_TRUE(w.Click(ButtonX(2), 16));
  ASSERT_TRUE(w.PumpUntil([&] { return !w.window.IsOpen(); }));
  w.Settle();
  EXPECT_EQ(Output("xdotool search --name '^bar close$'"), "");
  for (int type : w.seen) EXPECT_NE(type, Event_Close);
  VUIEvent e;
  EXPECT_FALSE(w.window.PollEvent(&e));
  // One more frame on the destroyed window: nothing happens, nothing breaks.
  if (gl) {
    renderer.BeginFrame();
    renderer.Clear(0.1f, 0.2f, 0.3f, 1);
    renderer.EndFrame();
  }
  RecordingPainter p;
  w.root.Paint(&p);
  renderer.Release();
  context.Release();
  EXPECT_FALSE(w.window.IsOpen());
}
