// The Win32 window: creation rules, titles, cursors, fullscreen, real IME
// messages from the system's input context, dropped files and the
// borderless hit test through WM_NCHITTEST.
#include <gtest/gtest.h>
#include <windows.h>
#include <imm.h>
#include <shlobj.h>
#include <string>
#include <vector>
#include "VUIWindow.h"
#include "VUIWindowImpl.h"
#include "WindowMaximize.h"
#include "WindowSizeText.h"

using namespace velmo;

namespace {

HWND Hwnd(VUIWindow& w) { return static_cast<HWND>(w.GetHwnd()); }

std::vector<VUIEvent> Drain(VUIWindow& w) {
  std::vector<VUIEvent> out;
  VUIEvent e;
  while (w.PollEvent(&e)) out.push_back(e);
  return out;
}

std::wstring Title(HWND h) {
  wchar_t buf[1024] = {};
  GetWindowTextW(h, buf, 1024);
  return buf;
}

TEST(WindowWin32, CreateTitleAndDestroy) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("Velmo \xE7\xAA\x97"), 320, 200, WindowFlag_Resizable | WindowFlag_Borderless | 1))
      << w.GetLastError().Data();
  EXPECT_TRUE(w.IsOpen());
  EXPECT_EQ(Title(Hwnd(w)), L"Velmo \u7a97");
  EXPECT_FALSE(w.Create(VString("again"), 10, 10, 0));
  EXPECT_STREQ(w.GetLastError().Data(), "already created");
  w.SetTitle(VString(std::string(511, 'x').c_str()));
  EXPECT_EQ(Title(Hwnd(w)).size(), 511u);
  w.SetTitle(VString(std::string(600, 'y').c_str()));
  EXPECT_EQ(Title(Hwnd(w)), L"");
  // A borderless window's client area is the whole window.
  RECT wr, cr;
  GetWindowRect(Hwnd(w), &wr);
  GetClientRect(Hwnd(w), &cr);
  EXPECT_EQ(cr.right, wr.right - wr.left);
  EXPECT_EQ(cr.bottom, wr.bottom - wr.top);
  w.SetFrameCallback([](void*) {}, nullptr);
  w.Destroy();
  EXPECT_FALSE(w.IsOpen());
  EXPECT_EQ(w.GetHwnd(), nullptr);
  EXPECT_EQ(w.Impl()->onFrame, nullptr);
  ASSERT_TRUE(w.Create(VString("second"), 300, 180, 0));
  GetClientRect(Hwnd(w), &cr);
  EXPECT_EQ(cr.right, 300);
  EXPECT_EQ(cr.bottom, 180);
}

TEST(WindowWin32, CursorSetOnlyOnChange) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("cursor"), 50, 50, 0));
  int base = w.Impl()->cursorChanges;
  w.SetCursor(Cursor_OpenHand);
  w.SetCursor(Cursor_OpenHand);
  EXPECT_EQ(w.Impl()->cursorChanges, base + 1);
  EXPECT_NE(w.Impl()->cursor, nullptr);
  w.SetCursor(Cursor_GrabHand);
  w.SetCursor(Cursor_IBeam);
  w.SetCursor(Cursor_IBeam);
  w.SetCursor(99);
  w.SetCursor(Cursor_Arrow);
  EXPECT_EQ(w.Impl()->cursorChanges, base + 4);
  EXPECT_EQ(w.Impl()->cursor, LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
}

TEST(WindowWin32, FullscreenTwiceThenBack) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("fullscreen"), 300, 200, WindowFlag_Resizable));
  w.Show();
  Drain(w);
  RECT before;
  GetWindowRect(Hwnd(w), &before);
  ASSERT_TRUE(w.SetFullscreen(true));
  ASSERT_TRUE(w.SetFullscreen(true));
  MONITORINFO mi = {sizeof(mi)};
  GetMonitorInfoW(MonitorFromWindow(Hwnd(w), MONITOR_DEFAULTTONEAREST), &mi);
  RECT full;
  GetWindowRect(Hwnd(w), &full);
  EXPECT_EQ(full.right - full.left, mi.rcMonitor.right - mi.rcMonitor.left);
  EXPECT_EQ(full.bottom - full.top, mi.rcMonitor.bottom - mi.rcMonitor.top);
  EXPECT_EQ(GetWindowLongW(Hwnd(w), GWL_STYLE) & WS_CAPTION, 0);
  ASSERT_TRUE(w.SetFullscreen(false));
  RECT after;
  GetWindowRect(Hwnd(w), &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  EXPECT_NE(GetWindowLongW(Hwnd(w), GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_FALSE(w.Impl()->native == nullptr);
}

TEST(WindowWin32, ImeCommitThenCharacters) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("ime"), 200, 100, 0));
  w.Show();
  SetForegroundWindow(Hwnd(w));
  SetFocus(Hwnd(w));
  Drain(w);
  HIMC imc = ImmGetContext(Hwnd(w));
  if (!imc) GTEST_SKIP() << "no input context";
  ImmSetOpenStatus(imc, TRUE);
  const wchar_t text[] = L"\u4f60\u597d";
  ASSERT_TRUE(ImmSetCompositionStringW(imc, SCS_SETSTR, const_cast<wchar_t*>(text), sizeof(wchar_t) * 2, nullptr, 0));
  ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
  ImmReleaseContext(Hwnd(w), imc);
  w.SetImePosition(10, 20);
  w.SetImePosition(-1, -1);
  std::vector<VUIEvent> events = Drain(w);
  std::vector<std::string> seen;
  for (const VUIEvent& e : events) {
    if (e.type == Event_ImeCommit) seen.push_back(std::string("commit ") + e.text.Data());
    if (e.type == Event_Char) seen.push_back("char " + std::to_string(e.charCode));
  }
  std::vector<std::string> want = {"commit \xE4\xBD\xA0\xE5\xA5\xBD", "char 20320", "char 22909"};
  EXPECT_EQ(seen, want);
  bool preedit = false;
  for (const VUIEvent& e : events) preedit |= e.type == Event_ImePreedit;
  EXPECT_TRUE(preedit);
}

// An HDROP as the shell builds it: DROPFILES, then wide paths, each ended by
// a NUL, and a final NUL.
HGLOBAL MakeDrop(const std::vector<std::wstring>& files, POINT pt) {
  size_t chars = 1;
  for (const auto& f : files) chars += f.size() + 1;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  DROPFILES* df = static_cast<DROPFILES*>(GlobalLock(h));
  df->pFiles = sizeof(DROPFILES);
  df->pt = pt;
  df->fNC = FALSE;
  df->fWide = TRUE;
  wchar_t* p = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
  for (const auto& f : files) {
    memcpy(p, f.c_str(), f.size() * sizeof(wchar_t));
    p += f.size() + 1;
  }
  GlobalUnlock(h);
  return h;
}

TEST(WindowWin32, DroppedFiles) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("drop"), 200, 100, 0));
  Drain(w);
  HGLOBAL drop = MakeDrop({L"C:\\a.txt", L"C:\\\u00e9t\u00e9.png", L"D:\\x"}, POINT{12, 34});
  ASSERT_TRUE(PostMessageW(Hwnd(w), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0));
  std::vector<VUIEvent> events = Drain(w);
  std::vector<std::string> seen;
  for (const VUIEvent& e : events) {
    if (e.type != Event_FileDropped) continue;
    seen.push_back(std::to_string(e.x) + "," + std::to_string(e.y) + " " + std::to_string(e.width) + " " +
                   std::to_string(e.button) + " " + e.text.Data());
  }
  std::vector<std::string> want = {"12,34 3 0 C:\\a.txt", "12,34 3 1 C:\\\xC3\xA9t\xC3\xA9.png", "12,34 3 2 D:\\x"};
  EXPECT_EQ(seen, want);
}

int Bar(int x, int y, void*) {
  if (y >= 30) return 0;
  return x >= 360 ? HitTest_Close : HitTest_Caption;
}

TEST(WindowWin32, BorderlessHitTest) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("hit"), 400, 300, WindowFlag_Resizable | WindowFlag_Borderless));
  w.SetHitTestCallback(&Bar, nullptr);
  w.Show();
  Drain(w);
  POINT origin = {0, 0};
  ClientToScreen(Hwnd(w), &origin);
  UINT dpi = GetDpiForWindow(Hwnd(w));
  int border = int(6 * (dpi ? dpi : 96) / 96);
  const struct {
    int x, y;
    LRESULT code;
  } cases[] = {{0, 0, HTTOPLEFT},      {399, 299, HTBOTTOMRIGHT}, {1, 150, HTLEFT},
               {200, 1, HTTOP},        {200, 15, HTCAPTION},      {380, 15, HTCLOSE},
               {200, 150, HTCLIENT},   {border, 150, HTCLIENT},   {border - 1, 150, HTLEFT}};
  for (const auto& c : cases) {
    LPARAM lp = MAKELPARAM(origin.x + c.x, origin.y + c.y);
    EXPECT_EQ(SendMessageW(Hwnd(w), WM_NCHITTEST, 0, lp), c.code) << c.x << "," << c.y;
  }
  // Maximized: no sizing borders.
  w.Maximize();
  Drain(w);
  if (w.IsMaximized()) {
    origin = {0, 0};
    ClientToScreen(Hwnd(w), &origin);
    EXPECT_EQ(SendMessageW(Hwnd(w), WM_NCHITTEST, 0, MAKELPARAM(origin.x + 1, origin.y + 100)), HTCLIENT);
    EXPECT_EQ(SendMessageW(Hwnd(w), WM_NCHITTEST, 0, MAKELPARAM(origin.x + 1, origin.y + 1)), HTCAPTION);
  }
  // A window that is not borderless leaves the hit test to the system.
  VUIWindow framed;
  ASSERT_TRUE(framed.Create(VString("framed"), 200, 100, WindowFlag_Resizable));
  framed.SetHitTestCallback(&Bar, nullptr);
  origin = {0, 0};
  ClientToScreen(Hwnd(framed), &origin);
  EXPECT_EQ(SendMessageW(Hwnd(framed), WM_NCHITTEST, 0, MAKELPARAM(origin.x + 50, origin.y + 10)), HTCLIENT);
}

// Maximized, fullscreen or minimized, the window reports the client size it
// goes back to; a framed window's frame is not part of it.
TEST(WindowWin32, RestoredSizeWhileMaximizedFullscreenOrMinimized) {
  auto restored = [](VUIWindow& w) { return testsupport::RestoredSizeText(w); };
  // The system's own answer, not the window record's.
  auto client = [](VUIWindow& w) {
    RECT r = {};
    GetClientRect(Hwnd(w), &r);
    return testsupport::SizeText(r.right, r.bottom);
  };
  for (const uint32_t flags : {uint32_t(WindowFlag_Resizable | WindowFlag_Borderless), uint32_t(WindowFlag_Resizable)}) {
    SCOPED_TRACE(flags);
    VUIWindow w;
    int rw = -1, rh = -1;
    EXPECT_FALSE(w.GetRestoredClientSize(&rw, &rh));
    EXPECT_EQ(rw, 0);
    EXPECT_EQ(rh, 0);
    ASSERT_TRUE(w.Create(VString("restored"), 500, 400, flags));
    w.Show();
    Drain(w);
    EXPECT_EQ(restored(w), "500x400");
    // A normal resize is followed.
    RECT wr;
    GetWindowRect(Hwnd(w), &wr);
    SetWindowPos(Hwnd(w), nullptr, 0, 0, wr.right - wr.left + 60, wr.bottom - wr.top + 20,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Drain(w);
    EXPECT_EQ(client(w), "560x420");
    EXPECT_EQ(restored(w), "560x420");
    ASSERT_TRUE(testsupport::MaximizeAndWait(w));
    EXPECT_NE(client(w), "560x420");
    EXPECT_EQ(restored(w), "560x420");
    ASSERT_TRUE(w.SetFullscreen(true));
    Drain(w);
    EXPECT_EQ(restored(w), "560x420");
    ASSERT_TRUE(w.SetFullscreen(false));
    Drain(w);
    EXPECT_EQ(restored(w), "560x420");
    w.Restore();
    Drain(w);
    EXPECT_EQ(client(w), "560x420");
    // Fullscreen from the normal state.
    ASSERT_TRUE(w.SetFullscreen(true));
    Drain(w);
    EXPECT_NE(client(w), "560x420");
    EXPECT_EQ(restored(w), "560x420");
    ASSERT_TRUE(w.SetFullscreen(false));
    Drain(w);
    EXPECT_EQ(client(w), "560x420");
    w.Minimize();
    Drain(w);
    EXPECT_EQ(restored(w), "560x420");
    w.Destroy();
    EXPECT_FALSE(w.GetRestoredClientSize(&rw, &rh));
  }
}

TEST(WindowWin32, CloseMessageLeavesWindowOpen) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("close"), 100, 100, 0));
  Drain(w);
  PostMessageW(Hwnd(w), WM_CLOSE, 0, 0);
  bool closed = false;
  for (const VUIEvent& e : Drain(w)) closed |= e.type == Event_Close;
  EXPECT_TRUE(closed);
  EXPECT_TRUE(w.IsOpen());
  EXPECT_FALSE(w.WaitEvents(0));
}

int g_frames = 0;

TEST(WindowWin32, SizeCallsFrameAndQueuesResize) {
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("frames"), 300, 200, WindowFlag_Resizable | WindowFlag_Borderless));
  w.Show();
  Drain(w);
  w.SetFrameCallback([](void* user) { ++*static_cast<int*>(user); }, &g_frames);
  g_frames = 0;
  SetWindowPos(Hwnd(w), nullptr, 0, 0, 360, 240, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  bool resized = false;
  for (const VUIEvent& e : Drain(w)) {
    if (e.type == Event_Resize && e.width == 360 && e.height == 240) resized = true;
  }
  EXPECT_TRUE(resized);
  EXPECT_GE(g_frames, 1);
  int cw = 0, ch = 0;
  w.GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, 360);
  EXPECT_EQ(ch, 240);
  w.SetMinSize(320, 0);
  MINMAXINFO mmi = {};
  SendMessageW(Hwnd(w), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(mmi.ptMinTrackSize.x, 320);
  w.Destroy();
  EXPECT_EQ(w.Impl()->onFrame, nullptr);
}

}  // namespace
