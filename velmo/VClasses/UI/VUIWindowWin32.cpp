// The window on Win32: one registered class, the window procedure that turns
// messages into ring events, the custom frame of a borderless window, DPI
// awareness, cursors, the dark frame, fullscreen and IME placement.
#include <windows.h>
#include <imm.h>
#include <oleacc.h>
#include <shellapi.h>
#include <windowsx.h>
// windowsx.h names macros after window states; they would rename our methods.
#undef IsMaximized
#undef IsMinimized
#undef IsRestored
#include "VKeyTable.h"
#include "VRuntime.h"
#include "VTheme.h"
#include "VUICursorShape.h"
#include "VShellServices.h"
#include "VUIScale.h"
#include "VUIWindowImpl.h"
#include "VUnicode.h"

namespace velmo {

struct VUIWindowNative {
  WINDOWPLACEMENT savedPlacement;
  HICON iconLarge;
  HICON iconSmall;
  bool popup;
  bool snapshotDown;  // VK_SNAPSHOT went down and has not come up yet
  // Left and right Shift: a key-down was reported and no key-up yet.
  bool shiftDown[2];
};

VUIWindowNative* NativeAlloc() {
  VUIWindowNative* n = new VUIWindowNative{};
  if (n) n->savedPlacement.length = sizeof(WINDOWPLACEMENT);
  return n;
}

void NativeFree(VUIWindowNative* native) { delete native; }

namespace {

constexpr wchar_t kClassName[] = L"VUIWindowCls";
constexpr UINT kCopyGlobalData = 0x49;  // WM_COPYGLOBALDATA
constexpr UINT kPlacementStylesRemoved = 0x8000;

constinit bool g_classRegistered = false;
constinit bool g_dpiAwarenessSet = false;
constinit HICON g_iconLarge = nullptr;
constinit HICON g_iconSmall = nullptr;
constinit HCURSOR g_generated[2] = {nullptr, nullptr};

// Whether the keyboard holds a sided key: down in the state of the message
// being handled and down now. Either one saying up counts as up (the state
// of the message misses a release Windows posted no message for; a key
// pressed again after it sends a new key-down).
bool KeyHeldBySystem(int virtualKey) { return GetKeyState(virtualKey) < 0 && GetAsyncKeyState(virtualKey) < 0; }
constinit VKeyHeldFn g_keyHeld = KeyHeldBySystem;

int32_t CurrentModifiers() {
  int32_t m = 0;
  if (GetKeyState(VK_SHIFT) < 0) m |= Mod_Shift;
  if (GetKeyState(VK_CONTROL) < 0) m |= Mod_Ctrl;
  if (GetKeyState(VK_MENU) < 0) m |= Mod_Alt;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) m |= Mod_Win;
  if (GetKeyState(VK_CAPITAL) & 1) m |= Mod_CapsLock;
  return m;
}

void PushPointer(VUIWindowImpl* impl, int32_t type, int x, int y, int32_t button, int32_t mods) {
  VUIEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  e.modifiers = mods;
  impl->ring.Push(e);
}

void PushText(VUIWindowImpl* impl, int32_t type, const VString& text, int32_t mods) {
  VUIEvent e;
  e.type = type;
  e.modifiers = mods;
  e.text = text;
  impl->ring.Push(e);
}

// A key message as a ring event: the sided modifier code and the keypad
// bit from lParam's scan code and extended-key flag. Returns the key.
int PushKey(VUIWindowImpl* impl, int32_t type, WPARAM wParam, LPARAM lParam, int32_t mods) {
  bool keypad = false;
  VUIEvent e;
  e.type = type;
  e.button = VirtualKeyFromWindowsKey(int(wParam), uint32_t(lParam), &keypad);
  e.modifiers = keypad ? (mods | Mod_Keypad) : mods;
  impl->ring.Push(e);
  return e.button;
}

// Keeps which Shift sides were reported down. Windows posts no key-up for
// the first Shift released while the other is held (its generic VK_SHIFT
// stays down), so on a Shift's key-up every side reported down that the
// keyboard no longer holds is reported up as well; a side still held stays
// down.
void TrackShift(VUIWindowImpl* impl, bool down, int key, int32_t mods) {
  bool* sides = impl->native->shiftDown;
  const int side = key == VK_RSHIFT ? 1 : 0;
  sides[side] = down;
  if (down) return;
  for (int other = 0; other < 2; ++other) {
    const int vk = other ? VK_RSHIFT : VK_LSHIFT;
    if (!sides[other] || g_keyHeld(vk)) continue;
    sides[other] = false;
    VUIEvent e;
    e.type = Event_KeyUp;
    e.button = vk;
    e.modifiers = mods;
    impl->ring.Push(e);
  }
}

bool IsOutside(const VUIWindowImpl* impl, int x, int y) {
  return x < 0 || y < 0 || x >= impl->clientWidth || y >= impl->clientHeight;
}

// IME composition or result text as UTF-8; the null string when it cannot
// be read.
VString ReadCompositionString(HIMC imc, DWORD which, bool* present) {
  *present = false;
  LONG bytes = ImmGetCompositionStringW(imc, which, nullptr, 0);
  if (bytes < 0) return VString();
  *present = true;
  if (bytes == 0) return VString("");
  VWString w;
  VWChar* buf = w.GetBuffer(int(bytes / 2));
  if (!buf) {
    *present = false;
    return VString();
  }
  LONG got = ImmGetCompositionStringW(imc, which, buf, DWORD(bytes));
  w.ReleaseBuffer(got > 0 ? int(got / 2) : 0);
  return w.ToUtf8();
}

LRESULT HitTest(VUIWindowImpl* impl, HWND hwnd, LPARAM lParam) {
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(hwnd, &pt);
  RECT rc = {};
  GetClientRect(hwnd, &rc);
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof(wp);
  bool maximized = GetWindowPlacement(hwnd, &wp) && wp.showCmd == SW_SHOWMAXIMIZED;
  UINT dpi = GetDpiForWindow(hwnd);
  HitZone zone = ClassifyFrameHit(pt.x, pt.y, rc.right, rc.bottom, dpi ? int(dpi) : 96, impl->resizable, maximized,
                                  impl->hitTest, impl->hitTestUser);
  switch (zone) {
    case HitZone_TopLeft: return HTTOPLEFT;
    case HitZone_TopRight: return HTTOPRIGHT;
    case HitZone_BottomLeft: return HTBOTTOMLEFT;
    case HitZone_BottomRight: return HTBOTTOMRIGHT;
    case HitZone_Left: return HTLEFT;
    case HitZone_Right: return HTRIGHT;
    case HitZone_Top: return HTTOP;
    case HitZone_Bottom: return HTBOTTOM;
    case HitZone_Caption: return HTCAPTION;
    case HitZone_Minimize: return HTMINBUTTON;
    case HitZone_Maximize: return HTMAXBUTTON;
    case HitZone_Close: return HTCLOSE;
    default: return HTCLIENT;
  }
}

// The accessibility interface of the client area, by its identifier.
constexpr GUID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

void HandleDropFiles(VUIWindowImpl* impl, HDROP drop, int32_t mods) {
  POINT pt = {};
  DragQueryPoint(drop, &pt);
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  int pushed = 0;
  for (UINT i = 0; i < count; ++i) {
    UINT len = DragQueryFileW(drop, i, nullptr, 0);
    if (len == 0) continue;
    VWString w;
    VWChar* buf = w.GetBuffer(int(len));
    if (!buf) continue;
    UINT got = DragQueryFileW(drop, i, buf, len + 1);
    w.ReleaseBuffer(int(got));
    if (got == 0) continue;
    VString path = w.ToUtf8();
    if (path.IsNull()) continue;
    VUIEvent e;
    e.type = Event_FileDropped;
    e.x = pt.x;
    e.y = pt.y;
    e.width = int32_t(count);
    e.button = pushed++;
    e.modifiers = mods;
    e.text = path;
    impl->ring.Push(e);
  }
  DragFinish(drop);
}

bool HandleTouch(VUIWindowImpl* impl, HWND hwnd, WPARAM wParam, LPARAM lParam, int32_t mods) {
  TOUCHINPUT inputs[16];
  UINT n = LOWORD(wParam);
  if (n > 16) n = 16;
  HTOUCHINPUT handle = reinterpret_cast<HTOUCHINPUT>(lParam);
  if (!GetTouchInputInfo(handle, n, inputs, sizeof(TOUCHINPUT))) return false;
  VUITouchContact contacts[16];
  for (UINT i = 0; i < n; ++i) {
    POINT pt = {inputs[i].x / 100, inputs[i].y / 100};
    ScreenToClient(hwnd, &pt);
    contacts[i].x = pt.x;
    contacts[i].y = pt.y;
    contacts[i].id = int(inputs[i].dwID);
    contacts[i].down = (inputs[i].dwFlags & TOUCHEVENTF_DOWN) != 0;
    contacts[i].up = (inputs[i].dwFlags & TOUCHEVENTF_UP) != 0;
    contacts[i].primary = (inputs[i].dwFlags & TOUCHEVENTF_PRIMARY) != 0;
  }
  PushTouchContacts(impl, contacts, int(n), mods);
  CloseTouchInputHandle(handle);
  return true;
}

bool IsImmersiveColorSet(LPARAM lParam) {
  if (!lParam) return false;
  const char* s = reinterpret_cast<const char*>(lParam);
  if (s[0] == 'I' && s[1] == 0) {
    return velmo::wcscmp(reinterpret_cast<const VWChar*>(lParam), VW("ImmersiveColorSet")) == 0;
  }
  return velmo::strcmp(s, "ImmersiveColorSet") == 0;
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  VUIWindowImpl* impl = reinterpret_cast<VUIWindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!impl) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const int32_t mods = CurrentModifiers();
  switch (msg) {
    case WM_DESTROY:
      impl->open = false;
      return 0;
    case WM_MOVE: {
      RECT rc;
      if (!GetClientRect(hwnd, &rc) || (rc.right == impl->clientWidth && rc.bottom == impl->clientHeight))
        impl->CallFrame();
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    case WM_SIZE: {
      impl->clientWidth = LOWORD(lParam);
      impl->clientHeight = HIWORD(lParam);
      VUIEvent e;
      e.type = Event_Resize;
      e.width = impl->clientWidth;
      e.height = impl->clientHeight;
      e.modifiers = mods;
      impl->ring.Push(e);
      impl->CallFrame();
      return 0;
    }
    case WM_ACTIVATE:
    case WM_EXITSIZEMOVE:
      impl->CallFrame();
      impl->Push(Event_Redraw, mods);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_SETFOCUS:
      impl->Push(Event_FocusIn, mods);
      return 0;
    case WM_KILLFOCUS:
      if (impl->leftHeld) {
        impl->leftHeld = false;
        if (GetCapture() == hwnd) ReleaseCapture();
        PushPointer(impl, Event_MouseUp, kPointerOutside, kPointerOutside, Button_Left, mods);
      }
      impl->Push(Event_FocusOut, mods);
      return 0;
    case WM_SETTEXT:
    case WM_SETICON:
      if (impl->borderless) {
        // Without the visible bit Windows paints no caption over the client.
        LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
        LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
        SetWindowLongPtrW(hwnd, GWL_STYLE, style);
        return r;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      impl->Push(Event_Redraw, mods);
      return 0;
    }
    case WM_CLOSE:
      impl->Push(Event_Close, mods);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTINGCHANGE:
      if (IsImmersiveColorSet(lParam)) impl->Push(Event_SettingsChanged, mods);
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && impl->cursor) {
        ::SetCursor(static_cast<HCURSOR>(impl->cursor));
        return 1;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_GETMINMAXINFO:
      if (impl->minWidth > 0 || impl->minHeight > 0) {
        MINMAXINFO* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
        if (impl->minWidth > 0) mmi->ptMinTrackSize.x = impl->minWidth;
        if (impl->minHeight > 0) mmi->ptMinTrackSize.y = impl->minHeight;
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_GETOBJECT:
      if (LONG(lParam) == LONG(OBJID_CLIENT)) {
        IAccessible* acc = nullptr;
        if (SUCCEEDED(CreateStdAccessibleObject(hwnd, OBJID_CLIENT, kIidAccessible, reinterpret_cast<void**>(&acc))) &&
            acc) {
          LRESULT r = LresultFromObject(kIidAccessible, wParam, acc);
          acc->Release();
          if (r >= 0) return r;
        }
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_NCHITTEST:
      if (impl->borderless) return HitTest(impl, hwnd, lParam);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_NCMOUSEMOVE:
      if (impl->trackingLeave) {
        impl->trackingLeave = false;
        PushPointer(impl, Event_MouseLeave, kPointerOutside, kPointerOutside, 0, mods);
      }
      [[fallthrough]];
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
    case WM_NCMOUSELEAVE:
    case 0xAE:
    case 0xAF:
      if (impl->borderless) return 0;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_NCACTIVATE:
      if (impl->borderless) {
        impl->CallFrame();
        impl->Push(Event_Redraw, mods);
        if (!IsIconic(hwnd)) return wParam ? 0 : 1;
        return DefWindowProcW(hwnd, msg, wParam, -1);
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_NCLBUTTONDOWN:
      if (impl->borderless) {
        LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
        impl->CallFrame();
        impl->Push(Event_Redraw, mods);
        return r;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_NCLBUTTONDBLCLK:
      if (!impl->resizable) return 0;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_SYSCOMMAND:
      if (!impl->resizable) {
        UINT cmd = UINT(wParam & 0xFFF0);
        if (cmd == SC_MAXIMIZE || cmd == SC_SIZE) return 0;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (msg == WM_SYSKEYDOWN && wParam == VK_F4) return DefWindowProcW(hwnd, msg, wParam, lParam);
      if (wParam == VK_SNAPSHOT) impl->native->snapshotDown = true;
      if (wParam == VK_SHIFT)
        TrackShift(impl, true, PushKey(impl, Event_KeyDown, wParam, lParam, mods), mods);
      else
        PushKey(impl, Event_KeyDown, wParam, lParam, mods);
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      // Windows keeps the Print Screen press for its own screenshot hot key
      // and posts only the release: the press is given here.
      if (wParam == VK_SNAPSHOT && !impl->native->snapshotDown) PushKey(impl, Event_KeyDown, wParam, lParam, mods);
      if (wParam == VK_SNAPSHOT) impl->native->snapshotDown = false;
      if (wParam == VK_SHIFT)
        TrackShift(impl, false, PushKey(impl, Event_KeyUp, wParam, lParam, mods), mods);
      else
        PushKey(impl, Event_KeyUp, wParam, lParam, mods);
      return 0;
    case WM_CHAR: {
      VUIEvent e;
      e.type = Event_Char;
      e.charCode = int32_t(wParam & 0xFFFF);
      e.modifiers = mods;
      impl->ring.Push(e);
      return 0;
    }
    case WM_IME_SETCONTEXT:
      return DefWindowProcW(hwnd, msg, wParam, lParam & ~LPARAM(ISC_SHOWUICOMPOSITIONWINDOW));
    case WM_IME_COMPOSITION: {
      HIMC imc = ImmGetContext(hwnd);
      if (imc) {
        bool present = false;
        if (lParam & GCS_RESULTSTR) {
          VString result = ReadCompositionString(imc, GCS_RESULTSTR, &present);
          if (present && result.Length() > 0) PushText(impl, Event_ImeCommit, result, mods);
        }
        if (lParam & GCS_COMPSTR) {
          VString comp = ReadCompositionString(imc, GCS_COMPSTR, &present);
          if (present) PushText(impl, Event_ImePreedit, comp, mods);
        }
        ImmReleaseContext(hwnd, imc);
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    case WM_IME_ENDCOMPOSITION:
      PushText(impl, Event_ImePreedit, VString(""), mods);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_MOUSEMOVE: {
      if (!impl->trackingLeave) {
        TRACKMOUSEEVENT tme = {};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = hwnd;
        if (TrackMouseEvent(&tme)) impl->trackingLeave = true;
      }
      int32_t held = 0;
      if (wParam & MK_LBUTTON) held |= Button_Left;
      if (wParam & MK_RBUTTON) held |= Button_Right;
      if (wParam & MK_MBUTTON) held |= Button_Middle;
      if (wParam & MK_XBUTTON1) held |= Button_X1;
      if (wParam & MK_XBUTTON2) held |= Button_X2;
      PushPointer(impl, Event_MouseMove, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), held, mods);
      return 0;
    }
    case WM_LBUTTONDOWN:
      PushPointer(impl, Event_MouseDown, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), Button_Left, mods);
      impl->leftHeld = true;
      SetCapture(hwnd);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:  // a right double click is a second press
      PushPointer(impl, Event_MouseDown, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), Button_Right, mods);
      return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      PushPointer(impl, Event_MouseDown, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), Button_Middle, mods);
      return 0;
    case WM_LBUTTONUP: {
      int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      PushPointer(impl, Event_MouseUp, x, y, Button_Left, mods);
      impl->leftHeld = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      if (IsOutside(impl, x, y)) PushPointer(impl, Event_MouseLeave, kPointerOutside, kPointerOutside, 0, mods);
      return 0;
    }
    case WM_RBUTTONUP:
      PushPointer(impl, Event_MouseUp, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), Button_Right, mods);
      return 0;
    case WM_MBUTTONUP:
      PushPointer(impl, Event_MouseUp, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), Button_Middle, mods);
      return 0;
    case WM_LBUTTONDBLCLK:
      PushPointer(impl, Event_DoubleClick, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), Button_Left, mods);
      return 0;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK: {
      int32_t bit = GET_XBUTTON_WPARAM(wParam) == XBUTTON2 ? Button_X2 : Button_X1;
      int32_t type = msg == WM_XBUTTONDOWN ? Event_MouseDown : msg == WM_XBUTTONUP ? Event_MouseUp : Event_DoubleClick;
      PushPointer(impl, type, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), bit, mods);
      return 1;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd, &pt);
      VUIEvent e;
      e.type = Event_Wheel;
      e.x = pt.x;
      e.y = pt.y;
      e.modifiers = mods;
      int delta = GET_WHEEL_DELTA_WPARAM(wParam);
      if (msg == WM_MOUSEWHEEL)
        e.wheelY = delta;
      else
        e.wheelX = delta;
      impl->ring.Push(e);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (impl->leftHeld && reinterpret_cast<HWND>(lParam) != hwnd) {
        impl->leftHeld = false;
        PushPointer(impl, Event_MouseUp, kPointerOutside, kPointerOutside, Button_Left, mods);
      }
      return 0;
    case WM_DROPFILES:
      HandleDropFiles(impl, reinterpret_cast<HDROP>(wParam), mods);
      return 0;
    case WM_TOUCH:
      if (HandleTouch(impl, hwnd, wParam, lParam, mods)) return 0;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_MOUSELEAVE:
      impl->trackingLeave = false;
      PushPointer(impl, Event_MouseLeave, kPointerOutside, kPointerOutside, 0, mods);
      return 0;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      if (r)
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      VUIEvent e;
      e.type = Event_DpiChanged;
      e.charCode = int32_t(LOWORD(wParam));
      e.modifiers = mods;
      impl->ring.Push(e);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

bool RegisterWindowClass() {
  if (g_classRegistered) return true;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  g_iconLarge = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), LR_SHARED));
  g_iconSmall = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS | CS_OWNDC;
  wc.lpfnWndProc = &WndProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = nullptr;
  wc.hIcon = g_iconLarge;
  wc.hIconSm = g_iconSmall;
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) return false;
  g_classRegistered = true;
  return true;
}

void SetWindowTextUtf8(HWND hwnd, const VString& title) {
  VWChar buffer[512];
  buffer[0] = 0;
  if (TitleFitsWindowText(title) && !title.IsEmpty()) {
    VWString w = Utf8ToUtf16(title.Data(), title.Length());
    int n = w.Length();
    if (n > 0 && n <= 511) {
      velmo::memcpy(buffer, w.Data(), size_t(n) * sizeof(VWChar));
      buffer[n] = 0;
    }
  }
  SetWindowTextW(hwnd, buffer);
}

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
struct DwmMargins {
  int left, right, top, bottom;
};
using DwmExtendFrameFn = HRESULT(WINAPI*)(HWND, const DwmMargins*);

HCURSOR MakeGeneratedCursor(int shape) {
  uint32_t px[kCursorSize * kCursorSize];
  if (!MakeCursorPixels(shape, px)) return nullptr;
  BITMAPV5HEADER bi = {};
  bi.bV5Size = sizeof(bi);
  bi.bV5Width = kCursorSize;
  bi.bV5Height = -kCursorSize;  // top-down
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color || !bits) {
    if (color) DeleteObject(color);
    return nullptr;
  }
  velmo::memcpy(bits, px, sizeof(px));
  HBITMAP mask = CreateBitmap(kCursorSize, kCursorSize, 1, 1, nullptr);
  if (!mask) {
    DeleteObject(color);
    return nullptr;
  }
  // CreateBitmap leaves the bits undefined; the mask must be all zero.
  uint8_t zeros[kCursorSize * kCursorSize / 8] = {};
  SetBitmapBits(mask, sizeof(zeros), zeros);
  ICONINFO ii = {};
  ii.fIcon = FALSE;
  ii.xHotspot = kCursorHotX;
  ii.yHotspot = kCursorHotY;
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HCURSOR c = reinterpret_cast<HCURSOR>(CreateIconIndirect(&ii));
  DeleteObject(color);
  DeleteObject(mask);
  return c;
}

// Set by WakeWaiting from any thread, waited for beside the message queue
// (auto-reset). Made once, by the UI thread when it creates its first window.
constinit HANDLE g_wakeEvent = nullptr;

void MakeWakeEvent() {
  if (__atomic_load_n(&g_wakeEvent, __ATOMIC_ACQUIRE)) return;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event) __atomic_store_n(&g_wakeEvent, event, __ATOMIC_RELEASE);
}

}  // namespace

namespace {

// The DPI of a window, 0 when the system cannot tell (before Windows 10).
UINT WindowDpi(HWND hwnd) {
  using DpiForWindowFn = UINT(WINAPI*)(HWND);
  auto dpiOf = reinterpret_cast<DpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return dpiOf ? dpiOf(hwnd) : 0;
}

// The frame a window of this style draws around its client area at dpi (0:
// at the system's DPI), as a rectangle around a client area at 0, 0 of size
// 0 x 0. The window is made and its restored size is read with the frame of
// one and the same DPI, the window's own, so the size survives restarts
// unchanged on a monitor of any DPI.
RECT FrameAt(DWORD style, DWORD exStyle, UINT dpi) {
  RECT frame = {0, 0, 0, 0};
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  auto adjust = reinterpret_cast<AdjustForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust && dpi)
    adjust(&frame, style, FALSE, exStyle, dpi);
  else
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  return frame;
}

}  // namespace

bool VUIWindow::Create(VString title, int width, int height, uint32_t flags) {
  if (!m_impl) {
    title.Release();
    return false;
  }
  VUIWindowImpl* impl = m_impl;
  if (impl->open) {
    impl->lastError = "already created";
    title.Release();
    return false;
  }
  flags = NormalizeWindowFlags(flags);
  impl->borderless = (flags & WindowFlag_Borderless) != 0;
  impl->resizable = (flags & WindowFlag_Resizable) != 0;
  const bool popup = (flags & WindowFlag_Popup) != 0;
  impl->native->popup = popup;
  EnableDpiAwareness();
  MakeWakeEvent();
  if (!RegisterWindowClass()) {
    impl->lastError = "RegisterClassEx failed";
    title.Release();
    return false;
  }
  DWORD style, exStyle = 0;
  if (popup) {
    style = WS_POPUP;
    exStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  } else {
    style = impl->resizable ? WS_OVERLAPPEDWINDOW : (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    if (flags & WindowFlag_Topmost) exStyle |= WS_EX_TOPMOST;
  }
  int w = width, h = height;
  if (!impl->borderless) {
    const RECT frame = FrameAt(style, exStyle, 0);
    w = width + (frame.right - frame.left);
    h = height + (frame.bottom - frame.top);
  }
  HWND hwnd = CreateWindowExW(exStyle, kClassName, L"", style, CW_USEDEFAULT, CW_USEDEFAULT, w, h, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) {
    impl->lastError = "CreateWindowEx failed";
    title.Release();
    return false;
  }
  if (!impl->borderless) {
    // Where the system placed it, the window may have another DPI than the
    // system's: its frame there is what surrounds the client area asked for.
    const UINT dpi = WindowDpi(hwnd);
    const RECT frame = FrameAt(style, exStyle, dpi);
    const int fw = width + (frame.right - frame.left), fh = height + (frame.bottom - frame.top);
    if (dpi && (fw != w || fh != h))
      SetWindowPos(hwnd, nullptr, 0, 0, fw, fh, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
  impl->hwnd = reinterpret_cast<uintptr_t>(hwnd);
  if (!popup) {
    if (g_iconLarge) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_iconLarge));
    if (g_iconSmall) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_iconSmall));
  }
  SetWindowTextUtf8(hwnd, title);
  impl->open = true;
  impl->clientWidth = width;
  impl->clientHeight = height;
  if (impl->borderless) {
    if (!popup) {
      HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
      if (dwm) {
        auto setAttr = reinterpret_cast<DwmSetWindowAttributeFn>(
            reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
        auto extend = reinterpret_cast<DwmExtendFrameFn>(
            reinterpret_cast<void*>(GetProcAddress(dwm, "DwmExtendFrameIntoClientArea")));
        if (setAttr) {
          DWORD policy = 2;  // DWMNCRP_ENABLED
          setAttr(hwnd, 2, &policy, sizeof(policy));  // DWMWA_NCRENDERING_POLICY
        }
        if (extend) {
          DwmMargins m = {0, 0, 0, 1};  // keeps the system drop shadow
          extend(hwnd, &m);
        }
        FreeLibrary(dwm);
      }
    }
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  DragAcceptFiles(hwnd, TRUE);
  using FilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  auto filter = reinterpret_cast<FilterFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
  if (filter) {
    filter(hwnd, WM_DROPFILES, 1, nullptr);  // MSGFLT_ALLOW
    filter(hwnd, kCopyGlobalData, 1, nullptr);
  }
  if (!popup) {
    const VTheme* theme = VTheme::Current();
    if (theme && theme->windowBackground.r + theme->windowBackground.g + theme->windowBackground.b < 1.5f)
      SetDarkFrame(true);
  }
  RegisterTouchWindow(hwnd, 0);
  title.Release();
  return true;
}

void VUIWindow::Destroy() {
  if (!m_impl || !m_impl->hwnd) return;
  VUIWindowImpl* impl = m_impl;
  HWND hwnd = reinterpret_cast<HWND>(impl->hwnd);
  impl->hwnd = 0;
  impl->open = false;
  impl->visible = false;
  impl->hitTest = nullptr;
  impl->hitTestUser = nullptr;
  impl->onFrame = nullptr;
  impl->onFrameUser = nullptr;
  impl->darkFrame = -1;
  impl->leftHeld = false;
  impl->trackingLeave = false;
  // Messages sent during destruction go to default processing.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}

void VUIWindow::Show() {
  if (!m_impl || !m_impl->hwnd) return;
  ShowWindow(reinterpret_cast<HWND>(m_impl->hwnd), SW_SHOWNORMAL);
  m_impl->visible = true;
}

bool VUIWindow::PollEvent(VUIEvent* out) {
  if (!m_impl) return false;
  if (m_impl->hwnd) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return m_impl->ring.Pop(out);
}

void VUIWindow::WakeWaiting() {
  HANDLE event = __atomic_load_n(&g_wakeEvent, __ATOMIC_ACQUIRE);
  if (event) SetEvent(event);
}

bool VUIWindow::WaitEvents(int timeoutMs) {
  if (!m_impl || !m_impl->open) return false;
  if (!m_impl->ring.IsEmpty()) return true;
  if (timeoutMs == 0) return false;
  // The wake event resets itself when this wait takes it.
  HANDLE event = __atomic_load_n(&g_wakeEvent, __ATOMIC_ACQUIRE);
  DWORD r = MsgWaitForMultipleObjectsEx(event ? 1 : 0, event ? &event : nullptr,
                                        timeoutMs < 0 ? INFINITE : DWORD(timeoutMs),
                                        QS_ALLINPUT | QS_POINTER | QS_TOUCH, MWMO_INPUTAVAILABLE);
  return r != WAIT_TIMEOUT;
}

void VUIWindow::SetMinSize(int width, int height) {
  if (!m_impl) return;
  m_impl->minWidth = width > 0 ? width : 0;
  m_impl->minHeight = height > 0 ? height : 0;
}

void VUIWindow::SetTitle(VString title) {
  if (m_impl && m_impl->hwnd) SetWindowTextUtf8(reinterpret_cast<HWND>(m_impl->hwnd), title);
  title.Release();
}

bool VUIWindow::IsMaximized() const {
  if (!m_impl || !m_impl->hwnd) return false;
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof(wp);
  return GetWindowPlacement(reinterpret_cast<HWND>(m_impl->hwnd), &wp) && wp.showCmd == SW_SHOWMAXIMIZED;
}

bool VUIWindow::GetRestoredClientSize(int* width, int* height) const {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!m_impl || !m_impl->hwnd) return false;
  HWND hwnd = reinterpret_cast<HWND>(m_impl->hwnd);
  // The normal position of the placement is the restored window rectangle,
  // in the window's own (physical) pixels. Fullscreen moves a window without
  // changing its show state: the placement saved on entering it holds the
  // rectangle to go back to.
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof(wp);
  if (m_impl->fullscreen)
    wp = m_impl->native->savedPlacement;
  else if (!GetWindowPlacement(hwnd, &wp))
    return false;
  int w = wp.rcNormalPosition.right - wp.rcNormalPosition.left;
  int h = wp.rcNormalPosition.bottom - wp.rcNormalPosition.top;
  if (!m_impl->borderless) {
    // A framed window's client area is its rectangle less the frame of its
    // normal style at the window's DPI.
    DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
    if (m_impl->fullscreen && (wp.flags & kPlacementStylesRemoved)) style |= WS_OVERLAPPEDWINDOW;
    const DWORD exStyle = DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    const RECT frame = FrameAt(style, exStyle, WindowDpi(hwnd));
    w -= frame.right - frame.left;
    h -= frame.bottom - frame.top;
  }
  if (w <= 0 || h <= 0) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

void VUIWindow::Maximize() {
  if (m_impl && m_impl->hwnd) ShowWindow(reinterpret_cast<HWND>(m_impl->hwnd), SW_MAXIMIZE);
}

void VUIWindow::Minimize() {
  if (m_impl && m_impl->hwnd) ShowWindow(reinterpret_cast<HWND>(m_impl->hwnd), SW_MINIMIZE);
}

void VUIWindow::Restore() {
  if (m_impl && m_impl->hwnd) ShowWindow(reinterpret_cast<HWND>(m_impl->hwnd), SW_RESTORE);
}

void VUIWindow::SetCursor(int kind) {
  if (!m_impl) return;
  HCURSOR c = nullptr;
  if (kind == Cursor_OpenHand || kind == Cursor_GrabHand) {
    int shape = kind - Cursor_OpenHand;
    if (!g_generated[shape]) g_generated[shape] = MakeGeneratedCursor(shape);
    c = g_generated[shape];
    if (!c) c = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // IDC_HAND
  } else {
    int id = 32512;  // IDC_ARROW
    switch (kind) {
      case Cursor_Hand: id = 32649; break;    // IDC_HAND
      case Cursor_IBeam: id = 32513; break;   // IDC_IBEAM
      case Cursor_SizeWE: id = 32644; break;  // IDC_SIZEWE
      case Cursor_SizeNS: id = 32645; break;  // IDC_SIZENS
      case Cursor_Cross: id = 32515; break;   // IDC_CROSS
      case Cursor_Wait: id = 32514; break;    // IDC_WAIT
      default: break;
    }
    c = LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
  }
  if (c == static_cast<HCURSOR>(m_impl->cursor)) return;
  m_impl->cursor = c;
  ++m_impl->cursorChanges;
  ::SetCursor(c);
}

void VUIWindow::SetDarkFrame(bool dark) {
  if (!m_impl || !m_impl->hwnd) return;
  int want = dark ? 1 : 0;
  if (m_impl->darkFrame == want) return;
  HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  if (!dwm) return;
  auto setAttr = reinterpret_cast<DwmSetWindowAttributeFn>(
      reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  bool ok = false;
  if (setAttr) {
    ++m_impl->darkFrameCalls;
    BOOL value = dark ? TRUE : FALSE;
    HWND hwnd = reinterpret_cast<HWND>(m_impl->hwnd);
    ok = SUCCEEDED(setAttr(hwnd, 20, &value, sizeof(value)));  // DWMWA_USE_IMMERSIVE_DARK_MODE
    if (!ok) ok = SUCCEEDED(setAttr(hwnd, 19, &value, sizeof(value)));  // its earlier number
  }
  FreeLibrary(dwm);
  if (ok) m_impl->darkFrame = want;
}

bool VUIWindow::SetFullscreen(bool on) {
  if (!m_impl || !m_impl->hwnd) return false;
  if (m_impl->fullscreen == on) return true;
  HWND hwnd = reinterpret_cast<HWND>(m_impl->hwnd);
  WINDOWPLACEMENT& saved = m_impl->native->savedPlacement;
  if (on) {
    saved.length = sizeof(saved);
    if (!GetWindowPlacement(hwnd, &saved)) return false;
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) return false;
    if (!m_impl->borderless) {
      LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
      SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR(WS_OVERLAPPEDWINDOW));
      saved.flags |= kPlacementStylesRemoved;
    }
    const RECT& r = mi.rcMonitor;
    if (!SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      SWP_NOOWNERZORDER | SWP_FRAMECHANGED))
      return false;
    m_impl->fullscreen = true;
    return true;
  }
  if (!m_impl->borderless && (saved.flags & kPlacementStylesRemoved)) {
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    SetWindowLongPtrW(hwnd, GWL_STYLE, style | LONG_PTR(WS_OVERLAPPEDWINDOW));
    saved.flags &= ~UINT(kPlacementStylesRemoved);
  }
  BOOL restored = SetWindowPlacement(hwnd, &saved);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  m_impl->fullscreen = false;
  return restored != FALSE;
}

void VUIWindow::SetImePosition(int x, int y) {
  if (!m_impl || !m_impl->hwnd) return;
  HWND hwnd = reinterpret_cast<HWND>(m_impl->hwnd);
  HIMC imc = ImmGetContext(hwnd);
  if (!imc) return;
  if (x < 0 || y < 0) {
    COMPOSITIONFORM cf = {};
    cf.dwStyle = CFS_DEFAULT;
    ImmSetCompositionWindow(imc, &cf);
  } else {
    COMPOSITIONFORM cf = {};
    cf.dwStyle = CFS_POINT;
    cf.ptCurrentPos.x = x;
    cf.ptCurrentPos.y = y;
    ImmSetCompositionWindow(imc, &cf);
    CANDIDATEFORM cand = {};
    cand.dwIndex = 0;
    cand.dwStyle = CFS_CANDIDATEPOS;
    cand.ptCurrentPos.x = x;
    cand.ptCurrentPos.y = y;
    ImmSetCandidateWindow(imc, &cand);
  }
  ImmReleaseContext(hwnd, imc);
}

#ifdef VELMO_TEST_HOOKS
void SetKeyHeldQueryForTest(VKeyHeldFn fn) { g_keyHeld = fn ? fn : KeyHeldBySystem; }
#endif

void EnableDpiAwareness() {
  if (GetScreenScale() > 0.0f) SetUiScale(1.0f);
  if (g_dpiAwarenessSet) return;
  g_dpiAwarenessSet = true;
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  auto setContext = reinterpret_cast<ContextFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (setContext) {
    setContext(reinterpret_cast<HANDLE>(intptr_t(-4)));  // per-monitor aware, version 2
    return;
  }
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (shcore) {
    using AwarenessFn = HRESULT(WINAPI*)(int);
    auto setAwareness =
        reinterpret_cast<AwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (setAwareness) setAwareness(2);  // per-monitor
    FreeLibrary(shcore);
    if (setAwareness) return;
  }
  using AwareFn = BOOL(WINAPI*)();
  auto setAware = reinterpret_cast<AwareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
  if (setAware) setAware();
}

}  // namespace velmo
