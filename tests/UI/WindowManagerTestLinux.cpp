// The window under a real window manager: a private Xvfb with openbox, which
// honours Motif decoration hints, WM_NORMAL_HINTS, _NET_WM_MOVERESIZE and the
// EWMH maximize and fullscreen states. The whole program talks to that
// server (DISPLAY is set before the shared connection opens).
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>
#include "OpenboxServer.h"
#include "VUIDisplayX11.h"
#include "VUIWindow.h"
#include "WindowSizeText.h"

using namespace velmo;

namespace {

const testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new testsupport::OpenboxEnvironment);

#define REQUIRE_WM()                                                                     \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";                 \
  if (!testsupport::OpenboxEnvironment::Ready())                                         \
    GTEST_SKIP() << "could not start Xvfb with openbox";                                 \
  Display* d = X11Display();                                                             \
  ASSERT_NE(d, nullptr)

// Pumps the window until pred holds. The window manager answers within a
// few round trips, but on a loaded machine that can take seconds: the wait
// gives up after a minute.
template <class Pred>
bool PumpUntil(VUIWindow& w, Pred pred) {
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUpAt) {
    XSync(X11Display(), False);
    VUIEvent e;
    while (w.PollEvent(&e)) {
    }
    if (pred()) return true;
    w.WaitEvents(20);
  }
  return false;
}

// Mapped by the manager and placed: a few round trips after the map.
bool Managed(VUIWindow& w) {
  Display* d = X11Display();
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, X11WindowOf(&w), &a) || a.map_state != IsViewable) return false;
  for (int i = 0; i < 5; ++i) {
    XSync(d, False);
    usleep(20000);
    VUIEvent e;
    while (w.PollEvent(&e)) {
    }
  }
  return true;
}

// A few round trips for the manager to act on what it was sent.
void Settle(VUIWindow& w) {
  for (int i = 0; i < 10; ++i) {
    XSync(X11Display(), False);
    VUIEvent e;
    while (w.PollEvent(&e)) {
    }
    w.WaitEvents(20);
  }
}

std::vector<long> FrameExtents(Display* d, Window w) {
  Atom prop = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, prop, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data &&
      n == 4) {
    for (int i = 0; i < 4; ++i) out.push_back(reinterpret_cast<long*>(data)[i]);
  }
  if (data) XFree(data);
  return out;
}

void RootPosition(Display* d, Window w, int* x, int* y) {
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
}

int Size(VUIWindow& w, bool height) {
  int cw = 0, ch = 0;
  w.GetClientSize(&cw, &ch);
  return height ? ch : cw;
}

TEST(WindowManager, MotifHintsRemoveDecorations) {
  REQUIRE_WM();
  VUIWindow framed, bare;
  ASSERT_TRUE(framed.Create(VString("framed"), 300, 200, WindowFlag_Resizable));
  ASSERT_TRUE(bare.Create(VString("bare"), 300, 200, WindowFlag_Resizable | WindowFlag_Borderless));
  framed.Show();
  bare.Show();
  Window fw = X11WindowOf(&framed), bw = X11WindowOf(&bare);
  ASSERT_TRUE(PumpUntil(bare, [&] { return FrameExtents(d, fw).size() == 4 && FrameExtents(d, bw).size() == 4; }));
  std::vector<long> f = FrameExtents(d, fw), b = FrameExtents(d, bw);
  EXPECT_GT(f[2], 0) << "a framed window has a title bar";
  EXPECT_EQ(b, (std::vector<long>{0, 0, 0, 0}));
}

TEST(WindowManager, MinimumAndFixedSize) {
  REQUIRE_WM();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("min"), 400, 300, WindowFlag_Resizable));
  w.SetMinSize(320, 260);
  w.Show();
  ASSERT_TRUE(PumpUntil(w, [&] { return Managed(w); }));
  XResizeWindow(d, X11WindowOf(&w), 100, 100);
  ASSERT_TRUE(PumpUntil(w, [&] { return Size(w, false) != 400 || Size(w, true) != 300; }));
  EXPECT_EQ(Size(w, false), 320);
  EXPECT_EQ(Size(w, true), 260);
  // A window that is not resizable keeps its size.
  VUIWindow fixed;
  ASSERT_TRUE(fixed.Create(VString("fixed"), 250, 150, 0));
  fixed.Show();
  ASSERT_TRUE(PumpUntil(fixed, [&] { return Managed(fixed); }));
  XResizeWindow(d, X11WindowOf(&fixed), 600, 500);
  XSync(d, False);
  Settle(fixed);
  EXPECT_EQ(Size(fixed, false), 250);
  EXPECT_EQ(Size(fixed, true), 150);
}

TEST(WindowManager, MaximizeRestoreAndFullscreen) {
  REQUIRE_WM();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("states"), 500, 400, WindowFlag_Resizable | WindowFlag_Borderless));
  w.Show();
  ASSERT_TRUE(PumpUntil(w, [&] { return Managed(w); }));
  EXPECT_FALSE(w.IsMaximized());
  w.Maximize();
  ASSERT_TRUE(PumpUntil(w, [&] { return w.IsMaximized() && Size(w, false) == 1920; }))
      << w.IsMaximized() << " " << Size(w, false) << "x" << Size(w, true);
  EXPECT_GT(Size(w, true), 1000);
  w.Restore();
  ASSERT_TRUE(PumpUntil(w, [&] { return !w.IsMaximized() && Size(w, false) == 500; }));
  EXPECT_EQ(Size(w, true), 400);
  // Fullscreen twice, then back.
  ASSERT_TRUE(w.SetFullscreen(true));
  ASSERT_TRUE(w.SetFullscreen(true));
  ASSERT_TRUE(PumpUntil(w, [&] { return Size(w, false) == 1920 && Size(w, true) == 1080; }));
  ASSERT_TRUE(w.SetFullscreen(false));
  ASSERT_TRUE(PumpUntil(w, [&] { return Size(w, false) == 500 && Size(w, true) == 400; }));
}

// The manager's maximize and fullscreen leave the size the window goes back
// to; a resize in the normal state changes it.
TEST(WindowManager, RestoredSizeThroughMaximizeAndFullscreen) {
  REQUIRE_WM();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("restored"), 500, 400, WindowFlag_Resizable | WindowFlag_Borderless));
  w.Show();
  ASSERT_TRUE(PumpUntil(w, [&] { return Managed(w); }));
  XResizeWindow(d, X11WindowOf(&w), 560, 420);
  ASSERT_TRUE(PumpUntil(w, [&] { return Size(w, false) == 560 && Size(w, true) == 420; }));
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  w.Maximize();
  ASSERT_TRUE(PumpUntil(w, [&] { return w.IsMaximized() && Size(w, false) == 1920; }));
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  ASSERT_TRUE(w.SetFullscreen(true));
  ASSERT_TRUE(PumpUntil(w, [&] { return Size(w, true) == 1080; }));
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  ASSERT_TRUE(w.SetFullscreen(false));
  Settle(w);
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  w.Restore();
  ASSERT_TRUE(PumpUntil(w, [&] { return !w.IsMaximized() && Size(w, false) == 560; }));
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  // Maximized by a request the window did not make (a manager's key or
  // menu): the same.
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = X11WindowOf(&w);
  ev.xclient.message_type = state;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;  // add
  ev.xclient.data.l[1] = long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  ev.xclient.data.l[2] = long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  ev.xclient.data.l[3] = 2;  // a pager or the user
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  ASSERT_TRUE(PumpUntil(w, [&] { return w.IsMaximized() && Size(w, false) == 1920; }));
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
}

int CaptionOnTop(int, int y, void*) { return y < 30 ? HitTest_Caption : 0; }

TEST(WindowManager, CaptionDragMovesAndDoubleClickMaximizes) {
  REQUIRE_WM();
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool not available";
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("drag"), 400, 300, WindowFlag_Resizable | WindowFlag_Borderless));
  w.SetHitTestCallback(&CaptionOnTop, nullptr);
  w.Show();
  Window xw = X11WindowOf(&w);
  ASSERT_TRUE(PumpUntil(w, [&] { return Managed(w); }));
  int x0, y0;
  RootPosition(d, xw, &x0, &y0);
  std::string grab = "xdotool mousemove " + std::to_string(x0 + 100) + " " + std::to_string(y0 + 10) +
                     " mousedown 1";
  ASSERT_EQ(system(grab.c_str()), 0);
  // The press reaches the window, which hands the drag to the manager; small
  // steps until the window follows show that the manager has taken over.
  Settle(w);
  int x1 = x0, y1 = y0;
  bool following = false;
  for (int i = 0; i < 100 && !following; ++i) {
    ASSERT_EQ(system("xdotool mousemove_relative --sync 1 1"), 0);
    Settle(w);
    RootPosition(d, xw, &x1, &y1);
    following = x1 != x0 || y1 != y0;
  }
  ASSERT_TRUE(following);
  // The manager places the window by the pointer's distance from the press.
  std::string drag = "xdotool mousemove --sync " + std::to_string(x0 + 300) + " " + std::to_string(y0 + 130) +
                     " sleep 0.1 mouseup 1";
  ASSERT_EQ(system(drag.c_str()), 0);
  ASSERT_TRUE(PumpUntil(w, [&] {
    RootPosition(d, xw, &x1, &y1);
    return x1 - x0 == 200 && y1 - y0 == 120;
  })) << x1 - x0 << "," << y1 - y0;
  // A double click on the caption maximizes; another one restores.
  std::string dbl = "xdotool mousemove " + std::to_string(x1 + 100) + " " + std::to_string(y1 + 10) +
                    " click --repeat 2 --delay 100 1";
  ASSERT_EQ(system(dbl.c_str()), 0);
  EXPECT_TRUE(PumpUntil(w, [&] { return w.IsMaximized(); }));
}

}  // namespace
