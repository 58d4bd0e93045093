// The title bar on a real borderless Win32 window, clicked through
// SendInput: maximise and restore (IsZoomed, the restore glyph painted while
// maximised), minimise (IsIconic), a press on close released elsewhere does
// nothing, and close destroys the window at once without a close request.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingPainter.h"
#include "VTitleBar.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

using namespace velmo;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

constexpr int kW = 500, kH = 300, kBar = 32;

struct BarWindow {
  VUIWindow window;
  VUIRoot root;
  VWidget top;
  TitleBar bar;
  HWND hwnd = nullptr;
  std::vector<int> seen;  // types of every event taken from the ring

  static int HitTest(int x, int y, void* user) {
    return static_cast<BarWindow*>(user)->bar.IsCaptionAt(x, y) ? HitTest_Caption
                                                                 : HitTest_Client;
  }
  bool Create(const char* title) {
    if (!window.Create(VString(title), kW, kH, WindowFlag_Resizable | WindowFlag_Borderless))
      return false;
    hwnd = static_cast<HWND>(window.GetHwnd());
    window.SetHitTestCallback(&HitTest, this);
    top.SetBounds(0, 0, kW, kH);
    bar.SetBounds(0, 0, kW, kBar);
    bar.window = &window;
    top.AddChild(&bar);
    root.SetRoot(&top);
    root.window = &window;
    window.Show();
    // Above the windows of programs running alongside, so that the sent
    // clicks land here.
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Settle();
    return true;
  }
  ~BarWindow() {
    root.SetRoot(nullptr);
    root.window = nullptr;
    window.Destroy();
  }
  void Pump() {
    VUIEvent e;
    while (window.PollEvent(&e)) {
      seen.push_back(e.type);
      root.DispatchEvent(e);
    }
  }
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      window.WaitEvents(10);
      Pump();
      if (done()) return true;
    }
    return false;
  }
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      window.WaitEvents(10);
      Pump();
    }
  }
  // Left press and release at client (x, y), each one optional. Waits out
  // the double-click time first so that no press pairs with the previous.
  void Mouse(int x, int y, bool down, bool up) {
    Sleep(GetDoubleClickTime() + 100);
    SetForegroundWindow(hwnd);
    POINT pt = {x, y};
    ClientToScreen(hwnd, &pt);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    std::vector<INPUT> in;
    INPUT i = {};
    i.type = INPUT_MOUSE;
    i.mi.dx = LONG((int64_t(pt.x) * 65535 + sw / 2) / (sw - 1));
    i.mi.dy = LONG((int64_t(pt.y) * 65535 + sh / 2) / (sh - 1));
    i.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in.push_back(i);
    if (down) {
      i.mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
      in.push_back(i);
    }
    if (up) {
      i.mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
      in.push_back(i);
    }
    SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
  }
  void Click(int x, int y) { Mouse(x, y, true, true); }
  bool SawPress() const {
    for (int type : seen)
      if (type == Event_MouseDown || type == Event_DoubleClick) return true;
    return false;
  }
};

int ButtonX(int i) { return kW - (3 - i) * 46 + 23; }

bool HasRect(const RecordingPainter& p, int x, int y, int w, int h) {
  for (const PaintCall& c : p.TopLevel())
    if (c.op == "FillRect" && c.args[0] == x && c.args[1] == y && c.args[2] == w &&
        c.args[3] == h)
      return true;
  return false;
}

}  // namespace

// Absolute pointer moves and the release, from a second thread: a press on
// the caption starts the system's modal move loop inside the first thread's
// message dispatch.
struct DragFeed {
  POINT from, to;
  static DWORD WINAPI Run(void* p) {
    DragFeed* f = static_cast<DragFeed*>(p);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    Sleep(300);
    for (int step = 1; step <= 10; ++step) {
      INPUT i = {};
      i.type = INPUT_MOUSE;
      const int64_t x = f->from.x + int64_t(f->to.x - f->from.x) * step / 10;
      const int64_t y = f->from.y + int64_t(f->to.y - f->from.y) * step / 10;
      i.mi.dx = LONG((x * 65535 + sw / 2) / (sw - 1));
      i.mi.dy = LONG((y * 65535 + sh / 2) / (sh - 1));
      i.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
      SendInput(1, &i, sizeof(INPUT));
      Sleep(30);
    }
    Sleep(100);
    INPUT up = {};
    up.type = INPUT_MOUSE;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &up, sizeof(INPUT));
    return 0;
  }
};

TEST(TitleBarWindow, DragOnTheCaptionMovesTheWindow) {
  BarWindow w;
  ASSERT_TRUE(w.Create("bar drag"));
  ASSERT_TRUE(w.bar.IsCaptionAt(200, 10));
  RECT r0;
  GetWindowRect(w.hwnd, &r0);
  DragFeed feed;
  feed.from = {200, 10};
  ClientToScreen(w.hwnd, &feed.from);
  feed.to = {feed.from.x + 200, feed.from.y + 120};
  w.Mouse(200, 10, true, false);
  HANDLE t = CreateThread(nullptr, 0, &DragFeed::Run, &feed, 0, nullptr);
  ASSERT_NE(t, nullptr);
  RECT r1 = r0;
  const bool moved = w.PumpUntil([&] {
    GetWindowRect(w.hwnd, &r1);
    return r1.left - r0.left == 200 && r1.top - r0.top == 120;
  });
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
  w.Settle();
  GetWindowRect(w.hwnd, &r1);
  if (!moved && r1.left == r0.left && r1.top == r0.top && !w.SawPress())
    GTEST_SKIP() << "the window did not receive sent input";
  EXPECT_EQ(r1.left - r0.left, 200);
  EXPECT_EQ(r1.top - r0.top, 120);
  EXPECT_EQ(r1.right - r1.left, kW);
  EXPECT_TRUE(w.window.IsOpen());
  EXPECT_FALSE(IsZoomed(w.hwnd));
}

TEST(TitleBarWindow, MaximiseRestoresOnTheSecondClick) {
  BarWindow w;
  ASSERT_TRUE(w.Create("bar maximise"));
  for (bool maximized : {true, false, true, false}) {
    SCOPED_TRACE(maximized);
    w.Click(ButtonX(1), 16);
    if (!w.PumpUntil([&] { return bool(IsZoomed(w.hwnd)) == maximized; }) &&
        !w.SawPress())
      GTEST_SKIP() << "the window did not receive sent input";
    ASSERT_EQ(bool(IsZoomed(w.hwnd)), maximized);
    EXPECT_EQ(w.window.IsMaximized(), maximized);
    RecordingPainter p;
    w.bar.Paint(&p);
    EXPECT_EQ(HasRect(p, 429, 12, 7, 1) && HasRect(p, 435, 12, 1, 7) &&
                  HasRect(p, 427, 14, 7, 1) && HasRect(p, 427, 20, 7, 1),
              maximized);
    EXPECT_EQ(HasRect(p, 427, 12, 9, 1) && HasRect(p, 427, 20, 9, 1), !maximized);
  }
}

TEST(TitleBarWindow, MinimiseMakesTheWindowIconic) {
  BarWindow w;
  ASSERT_TRUE(w.Create("bar minimise"));
  w.Click(ButtonX(0), 16);
  if (!w.PumpUntil([&] { return bool(IsIconic(w.hwnd)); }) && !w.SawPress())
    GTEST_SKIP() << "the window did not receive sent input";
  EXPECT_TRUE(IsIconic(w.hwnd));
  EXPECT_TRUE(w.window.IsOpen());
}

TEST(TitleBarWindow, PressCloseReleaseElsewhereDoesNothing) {
  BarWindow w;
  ASSERT_TRUE(w.Create("bar cancel"));
  w.Mouse(ButtonX(2), 16, true, false);
  if (!w.PumpUntil([&] { return w.bar.pressedButton == 2; }))
    GTEST_SKIP() << "the window did not receive sent input";
  w.Mouse(ButtonX(1), 16, false, true);
  ASSERT_TRUE(w.PumpUntil([&] { return w.bar.pressedButton == -1; }));
  w.Settle();
  EXPECT_TRUE(w.window.IsOpen());
  EXPECT_TRUE(IsWindow(w.hwnd));
  EXPECT_FALSE(IsZoomed(w.hwnd));
}

TEST(TitleBarWindow, CloseDestroysAtOnceWithoutACloseRequest) {
  BarWindow w;
  ASSERT_TRUE(w.Create("bar close"));
  w.Click(ButtonX(2), 16);
  if (!w.PumpUntil([&] { return !w.window.IsOpen(); }) && !w.SawPress())
    GTEST_SKIP() << "the window did not receive sent input";
  EXPECT_FALSE(w.window.IsOpen());
  EXPECT_FALSE(IsWindow(w.hwnd));
  EXPECT_EQ(FindWindowW(nullptr, L"bar close"), nullptr);
  w.Settle();
  for (int type : w.seen) EXPECT_NE(type, Event_Close);
  RecordingPainter p;
  w.root.Paint(&p);
}
