// VUIWindow: the toolkit's top-level window. It turns the system's window
// messages (or X events) into VUIEvent records queued in a ring that the UI
// thread drains once per turn of its main loop, owns the process's DPI
// awareness, the title, the minimum size, the cursor and the custom frame of a
// borderless window, whose caption and window buttons the application reports
// through a hit-test callback.
//
// Every operation runs on the UI thread. When the constructor cannot allocate
// its record, every operation does nothing and answers false, 0, null or an
// empty string.
#pragma once
#include <stdint.h>
#include "VString.h"
#include "VUIEvent.h"

namespace velmo {

// Flag bits of VUIWindow::Create. 1 is accepted and means nothing; a popup is
// always borderless and topmost.
enum : uint32_t {
  WindowFlag_Resizable = 2,
  WindowFlag_Borderless = 4,
  WindowFlag_Topmost = 8,
  WindowFlag_Popup = 16,
};

// Cursor kinds of VUIWindow::SetCursor; any other value is the arrow.
enum : int {
  Cursor_Arrow = 0,
  Cursor_Hand = 1,
  Cursor_IBeam = 2,
  Cursor_SizeWE = 3,
  Cursor_SizeNS = 4,
  Cursor_Cross = 5,
  Cursor_Wait = 6,
  Cursor_OpenHand = 7,
  Cursor_GrabHand = 8,
};

// Answers of the application's hit-test callback; 0 and anything else is the
// client area.
enum : int {
  HitTest_Client = 0,
  HitTest_Caption = 1,
  HitTest_Minimize = 2,
  HitTest_Maximize = 3,
  HitTest_Close = 4,
};

// Classification of a point of a borderless window (see ClassifyFrameHit).
enum HitZone : int {
  HitZone_Client = 0,
  HitZone_Caption = 1,
  HitZone_Minimize = 2,
  HitZone_Maximize = 3,
  HitZone_Close = 4,
  HitZone_TopLeft = 10,
  HitZone_TopRight = 11,
  HitZone_BottomLeft = 12,
  HitZone_BottomRight = 13,
  HitZone_Left = 14,
  HitZone_Right = 15,
  HitZone_Top = 16,
  HitZone_Bottom = 17,
};

using VUIHitTestFn = int (*)(int x, int y, void* user);
using VUIFrameFn = void (*)(void* user);

// Where a client point (x, y) of a borderless window of the given client size
// lies: the sizing corners (18 x dpi / 96) and edges (6 x dpi / 96) when the
// window is resizable and not maximized, in the order top-left, top-right,
// bottom-left, bottom-right, left, right, top, bottom; otherwise what the
// callback answers (1 to 4), else the client area. dpi <= 0 counts as 96.
HitZone ClassifyFrameHit(int x, int y, int width, int height, int dpi, bool resizable, bool maximized,
                         VUIHitTestFn callback, void* user);

struct VUIWindowImpl;

class VUIWindow {
 public:
  VUIWindow();
  ~VUIWindow();
  VUIWindow(const VUIWindow&) = delete;
  VUIWindow& operator=(const VUIWindow&) = delete;

  // Creates the native window with the given client size; title is consumed.
  // False with GetLastError's text: "already created", "RegisterClassEx
  // failed", "CreateWindowEx failed" (or, on X, "cannot open display", "no
  // matching GLX framebuffer configuration").
  bool Create(VString title, int width, int height, uint32_t flags);
  // Forgets and destroys the native window; clears the callbacks.
  void Destroy();
  void Show();
  VString GetLastError() const;
  void GetClientSize(int* width, int* height) const;
  // The client size of the window in its normal state: the current size
  // while it is neither maximized, minimized nor fullscreen, otherwise the
  // size it goes back to (on X, the last size seen in the normal state).
  // False, with 0 x 0, without a window.
  bool GetRestoredClientSize(int* width, int* height) const;
  bool IsOpen() const;
  // The native window: an HWND, or on X the Window id cast to a pointer.
  void* GetHwnd() const;

  // Handles every pending native message, then pops one event.
  bool PollEvent(VUIEvent* out);
  // Queues an event made by the caller; dropped when the ring is full.
  void PushEvent(const VUIEvent& e);
  // Sleeps until input arrives, WakeWaiting is called or timeoutMs passes
  // (negative: no limit, 0: no wait). True at once when events are queued;
  // false on time-out.
  bool WaitEvents(int timeoutMs);
  // Any thread: ends the UI thread's WaitEvents now, or makes its next one
  // return at once (a worker with news for the window). Does nothing before
  // the first window was created.
  static void WakeWaiting();

  void SetHitTestCallback(VUIHitTestFn fn, void* user);
  // Called while the system runs its own move or size loop and on
  // activation, so the application can paint; null removes.
  void SetFrameCallback(VUIFrameFn fn, void* user);
  void SetMinSize(int width, int height);
  // Consumed; a title over 511 UTF-16 units leaves the window untitled.
  void SetTitle(VString title);

  bool IsMaximized() const;
  void Maximize();
  void Minimize();
  void Restore();
  // Changes the cursor only when the resulting cursor differs.
  void SetCursor(int kind);
  void SetDarkFrame(bool dark);
  bool SetFullscreen(bool on);
  // Places the IME composition (and candidate) window at a client point;
  // negative: the system's default placement.
  void SetImePosition(int x, int y);

  // The implementation record (platform code and tests).
  VUIWindowImpl* Impl() const { return m_impl; }

 private:
  VUIWindowImpl* m_impl;
};

// Makes the process DPI-aware (once per process) and sets the UI scale.
void EnableDpiAwareness();

// Whether the keyboard holds a key, by its sided virtual-key code.
typedef bool (*VKeyHeldFn)(int virtualKey);
#ifdef VELMO_TEST_HOOKS
// Test builds only: replaces the query the window makes on a Shift key's
// release (Windows: the key state of VK_LSHIFT and VK_RSHIFT; X reports
// every release and asks nothing); null restores the system's.
void SetKeyHeldQueryForTest(VKeyHeldFn fn);
#endif

}  // namespace velmo
