// The X11 window: creation rules, properties the window manager reads, the
// shared connection's error handler, cursors and the input-method
// composition entry. Runs on $DISPLAY; skips without one.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "VTheme.h"
#include "VUIDisplayX11.h"
#include "VUIWindow.h"
#include "VUIWindowImpl.h"
#include "VUIWindowX11Internal.h"
#include "WindowSizeText.h"

using namespace velmo;

namespace {

Display* NeedDisplay() {
  if (!getenv("DISPLAY")) return nullptr;
  return X11Display();
}

#define REQUIRE_DISPLAY()                                              \
  Display* d = NeedDisplay();                                          \
  if (!d) GTEST_SKIP() << "no X display (DISPLAY unset or unreachable)"

std::string ReadUtf8Property(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out = "<none>";
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      type != None) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return out;
}

std::vector<long> ReadLongs(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, prop, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      format == 32) {
    for (unsigned long i = 0; i < count; ++i) out.push_back(reinterpret_cast<long*>(data)[i]);
  }
  if (data) XFree(data);
  return out;
}

TEST(WindowX11, CreateDestroyAndProperties) {
  REQUIRE_DISPLAY();
  VTheme dark;
  dark.InitDark();
  VTheme::SetCurrent(&dark);
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("Velmo window test"), 320, 200, WindowFlag_Resizable | WindowFlag_Borderless | 1))
      << w.GetLastError().Data();
  VTheme::SetCurrent(nullptr);
  EXPECT_TRUE(w.IsOpen());
  Window xw = X11WindowOf(&w);
  ASSERT_NE(xw, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.GetHwnd()), uintptr_t(xw));
  EXPECT_EQ(X11FindWindow(xw), &w);
  EXPECT_NE(X11FBConfigOf(&w), nullptr);
  int cw = 0, ch = 0;
  w.GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, 320);
  EXPECT_EQ(ch, 200);
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d, xw, &attrs));
  EXPECT_EQ(attrs.width, 320);
  EXPECT_EQ(attrs.height, 200);
  EXPECT_EQ(attrs.depth, 24);
  EXPECT_EQ(ReadUtf8Property(d, xw, "_NET_WM_NAME"), "Velmo window test");
  // Borderless: Motif hints with the decorations flag and no decorations.
  std::vector<long> motif = ReadLongs(d, xw, "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[0] & 2, 2);
  EXPECT_EQ(motif[2], 0);
  // The dark theme selects the dark frame.
  EXPECT_EQ(w.Impl()->darkFrame, 1);
  EXPECT_EQ(ReadUtf8Property(d, xw, "_GTK_THEME_VARIANT"), "dark");
  int calls = w.Impl()->darkFrameCalls;
  w.SetDarkFrame(true);  // already applied: no call
  EXPECT_EQ(w.Impl()->darkFrameCalls, calls);
  w.SetDarkFrame(false);
  EXPECT_EQ(w.Impl()->darkFrameCalls, calls + 1);
  EXPECT_EQ(ReadUtf8Property(d, xw, "_GTK_THEME_VARIANT"), "light");
  // WM_DELETE_WINDOW is offered.
  Atom* protocols = nullptr;
  int n = 0;
  ASSERT_TRUE(XGetWMProtocols(d, xw, &protocols, &n));
  bool hasDelete = false;
  for (int i = 0; i < n; ++i) hasDelete |= protocols[i] == XInternAtom(d, "WM_DELETE_WINDOW", False);
  XFree(protocols);
  EXPECT_TRUE(hasDelete);
  // Second creation while open.
  EXPECT_FALSE(w.Create(VString("again"), 10, 10, 0));
  EXPECT_STREQ(w.GetLastError().Data(), "already created");
  // Titles: 511 UTF-16 units fit, 512 do not; an astral character counts two.
  std::string t511(511, 'x');
  w.SetTitle(VString(t511.c_str()));
  EXPECT_EQ(ReadUtf8Property(d, xw, "_NET_WM_NAME"), t511);
  w.SetTitle(VString(std::string(600, 'y').c_str()));
  EXPECT_EQ(ReadUtf8Property(d, xw, "_NET_WM_NAME"), "");
  std::string astral = std::string(509, 'z') + "\xF0\x9F\x98\x80";  // 511 units
  w.SetTitle(VString(astral.c_str()));
  EXPECT_EQ(ReadUtf8Property(d, xw, "_NET_WM_NAME"), astral);
  w.SetTitle(VString((std::string(510, 'z') + "\xF0\x9F\x98\x80").c_str()));
  EXPECT_EQ(ReadUtf8Property(d, xw, "_NET_WM_NAME"), "");
  w.SetTitle(VString("bad \xC3("));
  EXPECT_EQ(ReadUtf8Property(d, xw, "_NET_WM_NAME"), "");
  // Callbacks are forgotten by Destroy; a new Create is allowed.
  w.SetFrameCallback([](void*) {}, &w);
  w.Destroy();
  EXPECT_FALSE(w.IsOpen());
  EXPECT_EQ(w.GetHwnd(), nullptr);
  EXPECT_EQ(w.Impl()->onFrame, nullptr);
  EXPECT_EQ(w.Impl()->darkFrame, -1);
  EXPECT_EQ(X11FindWindow(xw), nullptr);
  ASSERT_TRUE(w.Create(VString("second life"), 100, 80, 0)) << w.GetLastError().Data();
  // Not resizable: fixed size in WM_NORMAL_HINTS.
  XSizeHints hints = {};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, X11WindowOf(&w), &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 100);
  EXPECT_EQ(hints.max_height, 80);
  w.Destroy();
}

TEST(WindowX11, MinSizeHints) {
  REQUIRE_DISPLAY();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("min size"), 400, 300, WindowFlag_Resizable));
  w.SetMinSize(200, -5);
  EXPECT_EQ(w.Impl()->minWidth, 200);
  EXPECT_EQ(w.Impl()->minHeight, 0);
  XSizeHints hints = {};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, X11WindowOf(&w), &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_FALSE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 200);
}

TEST(WindowX11, WaitAndPollWithoutInput) {
  REQUIRE_DISPLAY();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("wait"), 50, 50, 0));
  VUIEvent e;
  while (w.PollEvent(&e)) {
  }
  EXPECT_FALSE(w.WaitEvents(0));
  VUIEvent mine;
  mine.type = Event_KeyDown;
  w.PushEvent(mine);
  EXPECT_TRUE(w.WaitEvents(-1));  // queued: at once
  ASSERT_TRUE(w.PollEvent(&e));
  EXPECT_EQ(e.type, Event_KeyDown);
  // A close request from the window manager becomes Event_Close.
  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = X11WindowOf(&w);
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, X11WindowOf(&w), False, NoEventMask, &ev);
  XSync(d, False);
  ASSERT_TRUE(w.WaitEvents(-1));
  bool closed = false;
  while (w.PollEvent(&e)) closed |= e.type == Event_Close;
  EXPECT_TRUE(closed);
}

// A wait sends the requests made before it: another client sees a property
// change the window made just before waiting, with nothing else sending it.
TEST(WindowX11, WaitSendsRequestsMadeBefore) {
  REQUIRE_DISPLAY();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("wait-send"), 50, 50, 0));
  const Window win = X11WindowOf(&w);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XSelectInput(other, win, PropertyChangeMask);
  XSync(other, False);
  const Atom prop = XInternAtom(d, "VELMO_WAIT_SENDS", False);
  VUIEvent e;
  for (int round = 0; round < 3; ++round) {
    while (w.PollEvent(&e)) {
    }
    const long value = round;
    XChangeProperty(d, win, prop, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    w.WaitEvents(50);
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
      XEvent ev;
      while (!seen && XCheckTypedWindowEvent(other, win, PropertyNotify, &ev)) seen = ev.xproperty.atom == prop;
      if (!seen) usleep(5000);
    }
    EXPECT_TRUE(seen) << "round " << round;
  }
  XCloseDisplay(other);
}

TEST(WindowX11, ErrorsAreRecordedNotFatal) {
  REQUIRE_DISPLAY();
  uint32_t before = X11ErrorCount();
  X11BeginErrorTrap();
  XMapWindow(d, Window(0x3fffff0));  // no such window
  EXPECT_EQ(X11EndErrorTrap(), BadWindow);
  EXPECT_EQ(X11ErrorCount(), before + 1);
  X11ErrorInfo info;
  ASSERT_TRUE(X11LastError(&info));
  EXPECT_EQ(info.errorCode, BadWindow);
  EXPECT_EQ(info.resourceId, 0x3fffff0u);
  X11BeginErrorTrap();
  EXPECT_EQ(X11EndErrorTrap(), 0);
}

bool g_hooked = false;
bool Hook(XEvent* ev, void* user) {
  g_hooked = ev->type == PropertyNotify && ev->xproperty.window == *static_cast<Window*>(user);
  return true;
}

TEST(WindowX11, EventHookForForeignWindow) {
  REQUIRE_DISPLAY();
  Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, other, PropertyChangeMask);
  ASSERT_TRUE(X11AddEventHook(other, &Hook, &other));
  g_hooked = false;
  XChangeProperty(d, other, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("x"),
                  1);
  XSync(d, False);
  X11PumpEvents();
  EXPECT_TRUE(g_hooked);
  X11RemoveEventHook(other, &Hook, &other);
  g_hooked = false;
  XChangeProperty(d, other, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("y"),
                  1);
  XSync(d, False);
  X11PumpEvents();
  EXPECT_FALSE(g_hooked);
  XDestroyWindow(d, other);
  XSync(d, False);
}

TEST(WindowX11, CursorSetOnlyOnChange) {
  REQUIRE_DISPLAY();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("cursor"), 50, 50, 0));
  int base = w.Impl()->cursorChanges;
  w.SetCursor(Cursor_OpenHand);
  w.SetCursor(Cursor_OpenHand);
  EXPECT_EQ(w.Impl()->cursorChanges, base + 1);
  w.SetCursor(Cursor_GrabHand);
  w.SetCursor(Cursor_IBeam);
  w.SetCursor(Cursor_IBeam);
  w.SetCursor(99);  // the arrow
  w.SetCursor(Cursor_Arrow);
  EXPECT_EQ(w.Impl()->cursorChanges, base + 4);
  X11BeginErrorTrap();
  EXPECT_EQ(X11EndErrorTrap(), 0);
}

TEST(WindowX11, PreeditComposition) {
  REQUIRE_DISPLAY();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("ime"), 50, 50, 0));
  VUIEvent e;
  while (w.PollEvent(&e)) {
  }
  // Insert "ni", replace "i" by "ǐ", insert two CJK characters at the front,
  // delete everything.
  X11ApplyPreeditDraw(w.Impl(), 0, 0, "ni", 2);
  X11ApplyPreeditDraw(w.Impl(), 1, 1, "\xC7\x90", 2);
  X11ApplyPreeditDraw(w.Impl(), 0, 0, "\xE4\xBD\xA0\xE5\xA5\xBD", 6);
  X11ApplyPreeditDraw(w.Impl(), 0, 99, nullptr, 0);
  X11ApplyPreeditDraw(w.Impl(), -3, -1, "a", 1);  // clamped
  const char* expected[] = {"ni", "n\xC7\x90", "\xE4\xBD\xA0\xE5\xA5\xBDn\xC7\x90", "", "a"};
  for (const char* want : expected) {
    ASSERT_TRUE(w.Impl()->ring.Pop(&e));
    EXPECT_EQ(e.type, Event_ImePreedit);
    EXPECT_STREQ(e.text.Data(), want);
  }
  w.SetImePosition(10, 20);
  w.SetImePosition(-1, -1);
}

bool ManagerRuns(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                        &count, &after, &data) == Success &&
                     data && count == 1;
  if (data) XFree(data);
  return found;
}

// Without a window manager the window maximizes and goes fullscreen by
// itself; either way it reports the size it goes back to.
TEST(WindowX11, RestoredSizeWithoutAManager) {
  REQUIRE_DISPLAY();
  if (ManagerRuns(d)) GTEST_SKIP() << "a window manager runs on this display (WindowManagerTestLinux covers that)";
  VUIWindow w;
  EXPECT_EQ(testsupport::RestoredSizeText(w), "none");
  ASSERT_TRUE(w.Create(VString("restored"), 500, 400, WindowFlag_Resizable | WindowFlag_Borderless));
  EXPECT_EQ(testsupport::RestoredSizeText(w), "500x400");
  w.Show();
  auto pumpUntil = [&](auto pred) {
    for (int i = 0; i < 250; ++i) {
      XSync(d, False);
      VUIEvent e;
      while (w.PollEvent(&e)) {
      }
      if (pred()) return true;
      w.WaitEvents(20);
    }
    return false;
  };
  auto size = [&] { return testsupport::ClientSizeText(w); };
  XResizeWindow(d, X11WindowOf(&w), 560, 420);
  ASSERT_TRUE(pumpUntil([&] { return size() == "560x420"; })) << size();
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  w.Maximize();
  ASSERT_TRUE(pumpUntil([&] { return size() != "560x420"; })) << size();
  EXPECT_TRUE(w.IsMaximized());
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  ASSERT_TRUE(w.SetFullscreen(true));
  ASSERT_TRUE(w.SetFullscreen(false));
  pumpUntil([] { return true; });
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  w.Restore();
  ASSERT_TRUE(pumpUntil([&] { return size() == "560x420"; })) << size();
  ASSERT_TRUE(w.SetFullscreen(true));
  ASSERT_TRUE(pumpUntil([&] { return size() != "560x420"; })) << size();
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  ASSERT_TRUE(w.SetFullscreen(false));
  ASSERT_TRUE(pumpUntil([&] { return size() == "560x420"; })) << size();
  EXPECT_EQ(testsupport::RestoredSizeText(w), "560x420");
  w.Destroy();
  EXPECT_EQ(testsupport::RestoredSizeText(w), "none");
}

// A window manager that announces a maximize or fullscreen in
// _NET_WM_STATE only after its configure has been handled (played here by
// the test's own connection, on a display without a manager): the size that
// configure made is not kept as the size to go back to.
TEST(WindowX11, RestoredSizeWhenTheStateComesAfterTheSize) {
  REQUIRE_DISPLAY();
  if (ManagerRuns(d)) GTEST_SKIP() << "a window manager runs on this display";
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("late state"), 500, 400, WindowFlag_Resizable | WindowFlag_Borderless));
  w.Show();
  auto pumpUntil = [&](auto pred) {
    for (int i = 0; i < 250; ++i) {
      XSync(d, False);
      VUIEvent e;
      while (w.PollEvent(&e)) {
      }
      if (pred()) return true;
      w.WaitEvents(20);
    }
    return false;
  };
  const Window win = X11WindowOf(&w);
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  auto setState = [&](std::vector<const char*> names) {
    std::vector<Atom> atoms;
    for (const char* n : names) atoms.push_back(XInternAtom(d, n, False));
    XChangeProperty(d, win, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                    int(atoms.size()));
  };
  auto size = [&] { return testsupport::ClientSizeText(w); };
  auto restored = [&] { return testsupport::RestoredSizeText(w); };
  XResizeWindow(d, win, 560, 420);
  ASSERT_TRUE(pumpUntil([&] { return size() == "560x420"; })) << size();
  for (auto names : {std::vector<const char*>{"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
                     std::vector<const char*>{"_NET_WM_STATE_FULLSCREEN"}}) {
    SCOPED_TRACE(names.size() == 2 ? "maximized" : "fullscreen");
    // The manager's configure first: handled while the state still reads
    // normal.
    XResizeWindow(d, win, 900, 700);
    ASSERT_TRUE(pumpUntil([&] { return size() == "900x700"; })) << size();
    // Then the state.
    setState(names);
    EXPECT_TRUE(pumpUntil([&] { return restored() == "560x420"; })) << restored();
    // Back: the state is dropped, then the size restored.
    setState({});
    XResizeWindow(d, win, 560, 420);
    ASSERT_TRUE(pumpUntil([&] { return size() == "560x420"; })) << size();
    EXPECT_TRUE(pumpUntil([&] { return restored() == "560x420"; })) << restored();
  }
  // A resize in the normal state is kept, whatever properties change after.
  XResizeWindow(d, win, 610, 450);
  ASSERT_TRUE(pumpUntil([&] { return size() == "610x450"; })) << size();
  setState({"_NET_WM_STATE_ABOVE"});
  XSync(d, False);
  pumpUntil([] { return true; });
  EXPECT_EQ(restored(), "610x450");
  w.Destroy();
}

int g_frames = 0;

TEST(WindowX11, ResizeCallsFrameAndQueuesResize) {
  REQUIRE_DISPLAY();
  VUIWindow w;
  ASSERT_TRUE(w.Create(VString("frames"), 200, 100, WindowFlag_Resizable));
  w.SetFrameCallback([](void* user) { ++*static_cast<int*>(user); }, &g_frames);
  VUIEvent e;
  while (w.PollEvent(&e)) {
  }
  g_frames = 0;
  XResizeWindow(d, X11WindowOf(&w), 260, 140);
  XSync(d, False);
  bool resized = false;
  for (int i = 0; i < 100 && !resized; ++i) {
    w.WaitEvents(20);
    while (w.PollEvent(&e)) {
      if (e.type == Event_Resize) {
        resized = true;
        EXPECT_EQ(e.width, 260);
        EXPECT_EQ(e.height, 140);
      }
    }
  }
  EXPECT_TRUE(resized);
  EXPECT_GE(g_frames, 1);
  int cw = 0, ch = 0;
  w.GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, 260);
  EXPECT_EQ(ch, 140);
  // Null removes the callback.
  w.SetFrameCallback(nullptr, &g_frames);
  EXPECT_EQ(w.Impl()->onFrameUser, nullptr);
}

}  // namespace
