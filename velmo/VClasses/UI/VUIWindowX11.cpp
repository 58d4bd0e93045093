// The window on X11: one X window per VUIWindow on the shared connection,
// created with the visual of a GLX framebuffer configuration, with the
// window-manager conventions of ICCCM and EWMH for closing, decorations,
// size limits, moving, maximizing and fullscreen.
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VTheme.h"
#include "VUICursorShape.h"
#include "VGLContextX11.h"
#include "VUIDisplayX11.h"
#include "VShellServices.h"
#include "VUIScale.h"
#include "VUIWindowImpl.h"
#include "VUIWindowX11Internal.h"
#include "VKeyTable.h"
#include "VUnicode.h"

namespace velmo {

struct VUIWindowNative {
  GLXFBConfig fbConfig;
  XVisualInfo* visual;
  Colormap colormap;
  XIC xic;
  bool popup;
  bool topmost;
  bool mapped;
  int heldExtra;          // X1/X2 held (the core state has no bits for them)
  // Double clicks (left and X buttons).
  uint64_t lastClickTime;
  int lastClickButton;
  int lastClickX, lastClickY;
  // A left press on a window button of a borderless frame acts on release.
  int pressedZone;
  // Geometry to come back to from fullscreen, or from a maximize made
  // without a window manager.
  int savedX, savedY, savedW, savedH;
  bool savedValid;
  bool directMaximized;
  // The client size in the normal state: the last size configured while the
  // window was neither maximized nor fullscreen. X keeps no restored
  // geometry of its own for a window manager's maximize. A manager may set
  // _NET_WM_STATE after the configure of a maximize: the normal size before
  // the last configure is kept, and whether that configure set the normal
  // size, for GetRestoredClientSize to read the state when asked.
  int normalW, normalH;
  int priorNormalW, priorNormalH;
  bool normalFromLastConfigure;
  // A move or size drag that the window runs itself when no window manager
  // takes _NET_WM_MOVERESIZE: the zone, the pointer and the geometry at the
  // press.
  int dragZone;
  int dragRootX, dragRootY;
  int dragX, dragY, dragW, dragH;
  // Composition text of the input method while it composes.
  VWString preedit;
  int imeX, imeY;
  int cursorKind;
};

VUIWindowNative* NativeAlloc() {
  VUIWindowNative* n = new VUIWindowNative();
  if (n) {
    n->cursorKind = -1;
    n->imeX = n->imeY = -1;
    n->pressedZone = HitZone_Client;
  }
  return n;
}

void NativeFree(VUIWindowNative* native) {
  if (!native) return;
  native->preedit.Release();
  delete native;
}

namespace {

// ---- process-wide ----

constexpr int kMaxWindows = 16;
constinit VUIWindowImpl* g_windows[kMaxWindows] = {};
constinit XIM g_xim = nullptr;
constinit bool g_ximTried = false;
constinit bool g_detectableRepeat = false;

struct Atoms {
  Atom wmProtocols, wmDeleteWindow, motifHints, moveResize, wmState, stateMaxV, stateMaxH,
      stateFullscreen, stateAbove, stateSkipTaskbar, wmName, utf8String, windowType, typeNormal,
      typeUtility, supportingWmCheck, gtkThemeVariant, frameExtents, activeWindow;
  bool ready;
};
constinit Atoms g_atoms = {};

const Atoms& GetAtoms(Display* d) {
  if (!g_atoms.ready) {
    const char* names[] = {"WM_PROTOCOLS",
                           "WM_DELETE_WINDOW",
                           "_MOTIF_WM_HINTS",
                           "_NET_WM_MOVERESIZE",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ",
                           "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_ABOVE",
                           "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_WINDOW_TYPE_UTILITY",
                           "_NET_SUPPORTING_WM_CHECK",
                           "_GTK_THEME_VARIANT",
                           "_NET_FRAME_EXTENTS",
                           "_NET_ACTIVE_WINDOW"};
    Atom out[sizeof(names) / sizeof(names[0])];
    XInternAtoms(d, const_cast<char**>(names), int(sizeof(names) / sizeof(names[0])), False, out);
    Atom* dst = &g_atoms.wmProtocols;
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) dst[i] = out[i];
    g_atoms.ready = true;
  }
  return g_atoms;
}

VUIWindowImpl* FindImpl(Window w) {
  if (!w) return nullptr;
  for (VUIWindowImpl* impl : g_windows) {
    if (impl && impl->hwnd == uintptr_t(w)) return impl;
  }
  return nullptr;
}

bool Register(VUIWindowImpl* impl) {
  for (VUIWindowImpl*& slot : g_windows) {
    if (!slot) {
      slot = impl;
      return true;
    }
  }
  return false;
}

void Unregister(VUIWindowImpl* impl) {
  for (VUIWindowImpl*& slot : g_windows) {
    if (slot == impl) slot = nullptr;
  }
}

// A window manager that follows EWMH is running.
bool HaveWindowManager(Display* d) {
  const Atoms& a = GetAtoms(d);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  X11BeginErrorTrap();
  if (XGetWindowProperty(d, DefaultRootWindow(d), a.supportingWmCheck, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    Window check = Window(reinterpret_cast<unsigned long*>(data)[0]);
    XWindowAttributes attrs;
    found = check != 0 && XGetWindowAttributes(d, check, &attrs) != 0;
  }
  if (data) XFree(data);
  X11EndErrorTrap();
  return found;
}

// Reads whether the window's _NET_WM_STATE holds the given atoms.
void ReadWmState(Display* d, Window w, bool* maxV, bool* maxH, bool* fullscreen) {
  const Atoms& a = GetAtoms(d);
  *maxV = *maxH = *fullscreen = false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, a.wmState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32) {
    const unsigned long* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (atoms[i] == a.stateMaxV) *maxV = true;
      if (atoms[i] == a.stateMaxH) *maxH = true;
      if (atoms[i] == a.stateFullscreen) *fullscreen = true;
    }
  }
  if (data) XFree(data);
}

// _NET_WM_STATE change request (0 remove, 1 add, 2 toggle) for a mapped
// window; an unmapped one gets its property written directly.
void SendWmState(Display* d, VUIWindowImpl* impl, long action, Atom first, Atom second) {
  const Atoms& a = GetAtoms(d);
  Window w = Window(impl->hwnd);
  // Before the first map the window is withdrawn and the property itself is
  // written; afterwards the manager owns it and is asked. (The request
  // follows the map request, so the manager sees them in that order.)
  if (!impl->visible) {
    bool maxV, maxH, fs;
    ReadWmState(d, w, &maxV, &maxH, &fs);
    Atom list[4];
    int n = 0;
    auto want = [&](Atom atom, bool present) {
      bool on = action == 1 ? true : action == 0 ? false : !present;
      if (atom == first || atom == second) return on;
      return present;
    };
    if (want(a.stateMaxV, maxV)) list[n++] = a.stateMaxV;
    if (want(a.stateMaxH, maxH)) list[n++] = a.stateMaxH;
    if (want(a.stateFullscreen, fs)) list[n++] = a.stateFullscreen;
    if (impl->native->topmost) list[n++] = a.stateAbove;
    XChangeProperty(d, w, a.wmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), n);
    return;
  }
  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = a.wmState;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = action;
  ev.xclient.data.l[1] = long(first);
  ev.xclient.data.l[2] = long(second);
  ev.xclient.data.l[3] = 1;  // normal application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

// Neither maximized (by the window manager in either direction, or by the
// window itself) nor fullscreen. The state is read when the configure is
// handled, a round trip after the manager sent it: a manager that writes
// _NET_WM_STATE right after its maximize configure (openbox does) has
// written it by then.
bool InNormalState(Display* d, VUIWindowImpl* impl) {
  if (impl->fullscreen || impl->native->directMaximized) return false;
  bool maxV = false, maxH = false, fullscreen = false;
  ReadWmState(d, Window(impl->hwnd), &maxV, &maxH, &fullscreen);
  return !maxV && !maxH && !fullscreen;
}

void ApplySizeHints(Display* d, VUIWindowImpl* impl) {
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  if (!impl->resizable && !impl->fullscreen) {
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = impl->clientWidth;
    hints->min_height = hints->max_height = impl->clientHeight;
  } else if (impl->minWidth > 0 || impl->minHeight > 0) {
    hints->flags = PMinSize;
    hints->min_width = impl->minWidth > 0 ? impl->minWidth : 1;
    hints->min_height = impl->minHeight > 0 ? impl->minHeight : 1;
  }
  XSetWMNormalHints(d, Window(impl->hwnd), hints);
  XFree(hints);
}

// Modifier bits from a core event state; the key of the event itself counts
// as down while pressed and as up once released.
int32_t ModifiersFromState(unsigned int state, KeySym keysym, bool press) {
  int32_t m = 0;
  if (state & ShiftMask) m |= Mod_Shift;
  if (state & ControlMask) m |= Mod_Ctrl;
  if (state & Mod1Mask) m |= Mod_Alt;
  if (state & Mod4Mask) m |= Mod_Win;
  if (state & LockMask) m |= Mod_CapsLock;
  int32_t own = 0;
  switch (keysym) {
    case XK_Shift_L: case XK_Shift_R: own = Mod_Shift; break;
    case XK_Control_L: case XK_Control_R: own = Mod_Ctrl; break;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: own = Mod_Alt; break;
    case XK_Super_L: case XK_Super_R: own = Mod_Win; break;
    case XK_Caps_Lock:
      // The lock toggles with this press; the state still shows the old one.
      if (press) m ^= Mod_CapsLock;
      return m;
    default: break;
  }
  if (own) m = press ? (m | own) : (m & ~own);
  return m;
}

int32_t HeldMask(unsigned int state, int extra) {
  int32_t m = 0;
  if (state & Button1Mask) m |= Button_Left;
  if (state & Button2Mask) m |= Button_Middle;
  if (state & Button3Mask) m |= Button_Right;
  return m | extra;
}

bool Outside(const VUIWindowImpl* impl, int x, int y) {
  return x < 0 || y < 0 || x >= impl->clientWidth || y >= impl->clientHeight;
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

void PushText(VUIWindowImpl* impl, int32_t type, VString text, int32_t mods) {
  VUIEvent e;
  e.type = type;
  e.modifiers = mods;
  e.text = static_cast<VString&&>(text);
  impl->ring.Push(e);
}

void PushChars(VUIWindowImpl* impl, const char* utf8, int length, int32_t mods) {
  int pos = 0;
  while (pos < length) {
    uint32_t cp = 0;
    int n = Utf8DecodeReplacing(utf8 + pos, length - pos, &cp);
    if (n <= 0) break;
    pos += n;
    VUIEvent e;
    e.type = Event_Char;
    e.modifiers = mods;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      e.charCode = int32_t(0xD800 + (cp >> 10));
      impl->ring.Push(e);
      e.charCode = int32_t(0xDC00 + (cp & 0x3FF));
      impl->ring.Push(e);
    } else {
      e.charCode = int32_t(cp);
      impl->ring.Push(e);
    }
  }
}

// ---- input method ----

void EnsureXim(Display* d) {
  if (g_ximTried) return;
  g_ximTried = true;
  XSetLocaleModifiers("");
  g_xim = XOpenIM(d, nullptr, nullptr, nullptr);
  if (!g_xim) {
    XSetLocaleModifiers("@im=none");
    g_xim = XOpenIM(d, nullptr, nullptr, nullptr);
  }
}

int PreeditStart(XIC, XPointer client, XPointer) {
  VUIWindowImpl* impl = reinterpret_cast<VUIWindowImpl*>(client);
  impl->native->preedit.Clear();
  return -1;  // no length limit
}

int PreeditDone(XIC, XPointer client, XPointer) {
  VUIWindowImpl* impl = reinterpret_cast<VUIWindowImpl*>(client);
  impl->native->preedit.Clear();
  PushText(impl, Event_ImePreedit, VString(), 0);
  return 0;
}

int PreeditCaret(XIC, XPointer, XPointer) { return 0; }

}  // namespace

// Applies one preedit-draw change: chg_length units from chg_first are
// replaced by the given text (null text: deleted). Pushes the composition.
void X11ApplyPreeditDraw(VUIWindowImpl* impl, int chgFirst, int chgLength, const char* utf8, int utf8Length) {
  VWString& pre = impl->native->preedit;
  int len = pre.Length();
  if (chgFirst < 0) chgFirst = 0;
  if (chgFirst > len) chgFirst = len;
  if (chgLength < 0) chgLength = 0;
  if (chgLength > len - chgFirst) chgLength = len - chgFirst;
  VWString ins;
  if (utf8 && utf8Length > 0) ins = Utf8ToUtf16(utf8, utf8Length);
  VWString out;
  out.Append(pre.Data(), chgFirst);
  out.Append(ins);
  out.Append(pre.Data() + chgFirst + chgLength, len - chgFirst - chgLength);
  pre = out;
  PushText(impl, Event_ImePreedit, pre.ToUtf8(), 0);
}

namespace {

int PreeditDraw(XIC, XPointer client, XPointer call) {
  VUIWindowImpl* impl = reinterpret_cast<VUIWindowImpl*>(client);
  const XIMPreeditDrawCallbackStruct* draw = reinterpret_cast<const XIMPreeditDrawCallbackStruct*>(call);
  if (!draw) return 0;
  const char* text = nullptr;
  int textLength = 0;
  VString converted;
  if (draw->text) {
    if (draw->text->encoding_is_wchar) {
      // Wide text in the locale's wchar_t: code points on glibc.
      const wchar_t* w = draw->text->string.wide_char;
      for (int i = 0; w && i < draw->text->length; ++i) {
        char buf[4];
        int n = Utf8Encode(uint32_t(w[i]), buf);
        if (n > 0) converted.Append(buf, n);
      }
    } else if (draw->text->string.multi_byte) {
      // Multi-byte text: the XIC was made for a UTF-8 locale or plain ASCII.
      converted = VString(draw->text->string.multi_byte);
    }
    text = converted.Data();
    textLength = converted.Length();
  }
  X11ApplyPreeditDraw(impl, draw->chg_first, draw->chg_length, text, textLength);
  return 0;
}

XIC CreateInputContext(Display* d, VUIWindowImpl* impl) {
  EnsureXim(d);
  if (!g_xim) return nullptr;
  Window w = Window(impl->hwnd);
  XIMStyles* styles = nullptr;
  bool callbacks = false;
  if (!XGetIMValues(g_xim, XNQueryInputStyle, &styles, nullptr) && styles) {
    for (unsigned short i = 0; i < styles->count_styles; ++i) {
      if (styles->supported_styles[i] == (XIMPreeditCallbacks | XIMStatusNothing)) callbacks = true;
    }
    XFree(styles);
  }
  if (callbacks) {
    XICCallback start = {reinterpret_cast<XPointer>(impl), &PreeditStart};
    XICCallback done = {reinterpret_cast<XPointer>(impl), &PreeditDone};
    XICCallback draw = {reinterpret_cast<XPointer>(impl), &PreeditDraw};
    XICCallback caret = {reinterpret_cast<XPointer>(impl), &PreeditCaret};
    XVaNestedList attrs = XVaCreateNestedList(0, XNPreeditStartCallback, &start, XNPreeditDoneCallback, &done,
                                              XNPreeditDrawCallback, &draw, XNPreeditCaretCallback, &caret,
                                              nullptr);
    XIC ic = XCreateIC(g_xim, XNInputStyle, XIMPreeditCallbacks | XIMStatusNothing, XNClientWindow, w,
                       XNFocusWindow, w, XNPreeditAttributes, attrs, nullptr);
    XFree(attrs);
    if (ic) return ic;
  }
  return XCreateIC(g_xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, XNFocusWindow,
                   w, nullptr);
}

// ---- event handling ----

void HandleKey(VUIWindowImpl* impl, XKeyEvent* key, bool press) {
  Display* d = key->display;
  VUIWindowNative* n = impl->native;
  KeySym level0 = XkbKeycodeToKeysym(d, KeyCode(key->keycode), 0, 0);
  int32_t mods = ModifiersFromState(key->state, level0, press);
  uint32_t keySym = uint32_t(level0);
  // Keypad digits while Num Lock is on come from the second level.
  if ((key->state & Mod2Mask) && level0 >= XK_KP_Home && level0 <= XK_KP_Delete) {
    KeySym level1 = XkbKeycodeToKeysym(d, KeyCode(key->keycode), 0, 1);
    if ((level1 >= XK_KP_0 && level1 <= XK_KP_9) || level1 == XK_KP_Decimal) keySym = uint32_t(level1);
  }
  int vk = VirtualKeyFromKeySym(keySym);
  // The key events say which keys sit on the keypad, as the extended-key
  // flag tells a Windows window (keypad Enter is VK_RETURN there too).
  const int32_t keyMods = IsKeypadKeySym(keySym) ? (mods | Mod_Keypad) : mods;
  if (!press) {
    if (vk) {
      VUIEvent e;
      e.type = Event_KeyUp;
      e.button = vk;
      e.modifiers = keyMods;
      impl->ring.Push(e);
    }
    return;
  }
  // A committed input-method text arrives as a key event without a key.
  bool imCommit = key->keycode == 0;
  if (!imCommit) {
    if (vk == 0x73 && (mods & Mod_Alt)) {  // Alt+F4 closes
      impl->Push(Event_Close, mods);
      return;
    }
    if (vk) {
      VUIEvent e;
      e.type = Event_KeyDown;
      e.button = vk;
      e.modifiers = keyMods;
      impl->ring.Push(e);
    }
  }
  if ((mods & Mod_Alt) || level0 == XK_Delete || level0 == XK_KP_Delete) return;
  char stack[64];
  char* buf = stack;
  int cap = int(sizeof(stack));
  KeySym sym = 0;
  Status status = 0;
  int len = 0;
  if (n->xic) {
    len = Xutf8LookupString(n->xic, key, buf, cap, &sym, &status);
    if (status == XBufferOverflow && len > 0 && len < (1 << 20)) {
      buf = static_cast<char*>(velmo::malloc(size_t(len) + 1));
      if (!buf) return;
      cap = len + 1;
      len = Xutf8LookupString(n->xic, key, buf, cap, &sym, &status);
    }
    if (status != XLookupChars && status != XLookupBoth) len = 0;
  } else {
    len = XLookupString(key, buf, cap, &sym, nullptr);
    // Latin-1 from XLookupString: widen to UTF-8.
    char utf8[128];
    int m = 0;
    for (int i = 0; i < len && m + 2 <= int(sizeof(utf8)); ++i) m += Utf8Encode(uint8_t(buf[i]), utf8 + m);
    velmo::memcpy(stack, utf8, size_t(m));
    len = m;
  }
  if (len <= 0 && level0 == XK_Tab) {
    // Shift+Tab looks up as ISO_Left_Tab, which has no text; the key still
    // types a tab.
    buf[0] = '\t';
    len = 1;
  }
  if (len > 0) {
    if (imCommit || n->preedit.Length() > 0) {
      PushText(impl, Event_ImeCommit, VString(buf, len), mods);
      n->preedit.Clear();
    }
    PushChars(impl, buf, len, mods);
  }
  if (buf != stack) velmo::free(buf);
}

void BeginMoveResize(Display* d, VUIWindowImpl* impl, int zone, int rootX, int rootY) {
  int direction = 8;  // move
  switch (zone) {
    case HitZone_TopLeft: direction = 0; break;
    case HitZone_Top: direction = 1; break;
    case HitZone_TopRight: direction = 2; break;
    case HitZone_Right: direction = 3; break;
    case HitZone_BottomRight: direction = 4; break;
    case HitZone_Bottom: direction = 5; break;
    case HitZone_BottomLeft: direction = 6; break;
    case HitZone_Left: direction = 7; break;
    default: break;
  }
  const Atoms& a = GetAtoms(d);
  XUngrabPointer(d, CurrentTime);
  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = Window(impl->hwnd);
  ev.xclient.message_type = a.moveResize;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = rootX;
  ev.xclient.data.l[1] = rootY;
  ev.xclient.data.l[2] = direction;
  ev.xclient.data.l[3] = Button1;
  ev.xclient.data.l[4] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

// One step of a drag run without a window manager: the window follows the
// pointer's distance from the press, a sizing edge never below the minimum
// size (or 1 pixel).
void DirectDrag(VUIWindowImpl* impl, int rootX, int rootY) {
  VUIWindowNative* n = impl->native;
  int dx = rootX - n->dragRootX, dy = rootY - n->dragRootY;
  int x = n->dragX, y = n->dragY, w = n->dragW, h = n->dragH;
  const int zone = n->dragZone;
  const int minW = impl->minWidth > 0 ? impl->minWidth : 1;
  const int minH = impl->minHeight > 0 ? impl->minHeight : 1;
  if (zone == HitZone_Caption) {
    x += dx;
    y += dy;
  } else {
    if (zone == HitZone_Left || zone == HitZone_TopLeft || zone == HitZone_BottomLeft) {
      if (w - dx < minW) dx = w - minW;
      x += dx;
      w -= dx;
    }
    if (zone == HitZone_Right || zone == HitZone_TopRight || zone == HitZone_BottomRight) w = w + dx < minW ? minW : w + dx;
    if (zone == HitZone_Top || zone == HitZone_TopLeft || zone == HitZone_TopRight) {
      if (h - dy < minH) dy = h - minH;
      y += dy;
      h -= dy;
    }
    if (zone == HitZone_Bottom || zone == HitZone_BottomLeft || zone == HitZone_BottomRight) h = h + dy < minH ? minH : h + dy;
  }
  Display* d = X11Display();
  if (!d) return;
  XMoveResizeWindow(d, Window(impl->hwnd), x, y, unsigned(w), unsigned(h));
  XFlush(d);
}

void ToggleMaximize(VUIWindow* w) {
  if (w->IsMaximized())
    w->Restore();
  else
    w->Maximize();
}

void HandleButtonPress(VUIWindowImpl* impl, XButtonEvent* b) {
  VUIWindowNative* n = impl->native;
  int32_t mods = ModifiersFromState(b->state, 0, true);
  int x = b->x, y = b->y;
  switch (b->button) {
    case 4: case 5: case 6: case 7: {
      VUIEvent e;
      e.type = Event_Wheel;
      e.x = x;
      e.y = y;
      e.modifiers = mods;
      if (b->button == 4) e.wheelY = kWheelDelta;
      if (b->button == 5) e.wheelY = -kWheelDelta;
      if (b->button == 6) e.wheelX = -kWheelDelta;
      if (b->button == 7) e.wheelX = kWheelDelta;
      impl->ring.Push(e);
      return;
    }
    default: break;
  }
  int32_t bit = 0;
  switch (b->button) {
    case 1: bit = Button_Left; break;
    case 2: bit = Button_Middle; break;
    case 3: bit = Button_Right; break;
    case 8: bit = Button_X1; break;
    case 9: bit = Button_X2; break;
    default: return;
  }
  // Double click: the same button again within 500 ms and 4 x 4 pixels.
  uint32_t now = uint32_t(b->time);
  bool dbl = false;
  if (bit == Button_Left || bit == Button_X1 || bit == Button_X2) {
    int dx = x - n->lastClickX, dy = y - n->lastClickY;
    if (n->lastClickButton == bit && uint32_t(now - uint32_t(n->lastClickTime)) <= 500 && dx * 2 <= 4 &&
        dx * 2 >= -4 && dy * 2 <= 4 && dy * 2 >= -4) {
      dbl = true;
      n->lastClickButton = 0;  // a third press starts over
    } else {
      n->lastClickButton = bit;
      n->lastClickTime = now;
      n->lastClickX = x;
      n->lastClickY = y;
    }
  }
  if (bit == Button_Left && impl->borderless) {
    bool maxV = false, maxH = false, fs = false;
    ReadWmState(b->display, Window(impl->hwnd), &maxV, &maxH, &fs);
    HitZone zone = ClassifyFrameHit(x, y, impl->clientWidth, impl->clientHeight, 96, impl->resizable,
                                    (maxV && maxH) || n->directMaximized || impl->fullscreen, impl->hitTest,
                                    impl->hitTestUser);
    if (zone != HitZone_Client) {
      if (zone == HitZone_Caption && dbl) {
        if (impl->resizable) ToggleMaximize(impl->owner);
      } else if (zone == HitZone_Minimize || zone == HitZone_Maximize || zone == HitZone_Close) {
        n->pressedZone = zone;
      } else {
        if (HaveWindowManager(b->display)) {
          BeginMoveResize(b->display, impl, zone, b->x_root, b->y_root);
        } else {
          Window child;
          n->dragZone = zone;
          n->dragRootX = b->x_root;
          n->dragRootY = b->y_root;
          XTranslateCoordinates(b->display, Window(impl->hwnd), DefaultRootWindow(b->display), 0, 0, &n->dragX,
                                &n->dragY, &child);
          n->dragW = impl->clientWidth;
          n->dragH = impl->clientHeight;
          return;  // frame callback and redraw when the drag ends
        }
      }
      impl->CallFrame();
      impl->Push(Event_Redraw, mods);
      return;
    }
  }
  if (dbl) {
    PushPointer(impl, Event_DoubleClick, x, y, bit, mods);
    return;
  }
  if (bit == Button_X1 || bit == Button_X2) n->heldExtra |= bit;
  PushPointer(impl, Event_MouseDown, x, y, bit, mods);
  if (bit == Button_Left) impl->leftHeld = true;
}

void HandleButtonRelease(VUIWindowImpl* impl, XButtonEvent* b) {
  VUIWindowNative* n = impl->native;
  int32_t mods = ModifiersFromState(b->state, 0, false);
  int x = b->x, y = b->y;
  int32_t bit = 0;
  switch (b->button) {
    case 1: bit = Button_Left; break;
    case 2: bit = Button_Middle; break;
    case 3: bit = Button_Right; break;
    case 8: bit = Button_X1; break;
    case 9: bit = Button_X2; break;
    default: return;  // wheel buttons report on press only
  }
  if (bit == Button_Left && n->dragZone != HitZone_Client) {
    DirectDrag(impl, b->x_root, b->y_root);
    n->dragZone = HitZone_Client;
    impl->CallFrame();
    impl->Push(Event_Redraw, mods);
    return;
  }
  if (bit == Button_Left && n->pressedZone != HitZone_Client) {
    int zone = n->pressedZone;
    n->pressedZone = HitZone_Client;
    int now = Outside(impl, x, y) ? HitZone_Client
                                  : ClassifyFrameHit(x, y, impl->clientWidth, impl->clientHeight, 96, false, false,
                                                     impl->hitTest, impl->hitTestUser);
    if (now == zone) {
      if (zone == HitZone_Minimize) impl->owner->Minimize();
      if (zone == HitZone_Maximize && impl->resizable) ToggleMaximize(impl->owner);
      if (zone == HitZone_Close) impl->Push(Event_Close, mods);
    }
    return;
  }
  if (bit == Button_X1 || bit == Button_X2) n->heldExtra &= ~bit;
  // Without a capture, a release outside the window is not ours (only the
  // left button captures).
  if (bit != Button_Left && Outside(impl, x, y)) return;
  PushPointer(impl, Event_MouseUp, x, y, bit, mods);
  if (bit == Button_Left) {
    impl->leftHeld = false;
    if (Outside(impl, x, y)) {
      impl->trackingLeave = false;
      PushPointer(impl, Event_MouseLeave, kPointerOutside, kPointerOutside, 0, mods);
    }
  }
}

void HandleEvent(VUIWindowImpl* impl, XEvent* ev) {
  Display* d = ev->xany.display;
  VUIWindowNative* n = impl->native;
  switch (ev->type) {
    case KeyPress: HandleKey(impl, &ev->xkey, true); break;
    case KeyRelease: HandleKey(impl, &ev->xkey, false); break;
    case ButtonPress: HandleButtonPress(impl, &ev->xbutton); break;
    case ButtonRelease: HandleButtonRelease(impl, &ev->xbutton); break;
    case MotionNotify: {
      XMotionEvent* m = &ev->xmotion;
      if (n->dragZone != HitZone_Client) {
        DirectDrag(impl, m->x_root, m->y_root);
        break;
      }
      if (!impl->leftHeld && Outside(impl, m->x, m->y)) break;
      impl->trackingLeave = true;
      PushPointer(impl, Event_MouseMove, m->x, m->y, HeldMask(m->state, n->heldExtra),
                  ModifiersFromState(m->state, 0, true));
      break;
    }
    case LeaveNotify: {
      XCrossingEvent* c = &ev->xcrossing;
      if (c->detail == NotifyInferior) break;
      if (impl->leftHeld || !impl->trackingLeave) break;
      impl->trackingLeave = false;
      PushPointer(impl, Event_MouseLeave, kPointerOutside, kPointerOutside, 0, ModifiersFromState(c->state, 0, true));
      break;
    }
    case FocusIn: {
      if (ev->xfocus.detail == NotifyPointer || ev->xfocus.detail == NotifyInferior) break;
      if (ev->xfocus.mode == NotifyGrab || ev->xfocus.mode == NotifyUngrab) break;
      if (n->xic) XSetICFocus(n->xic);
      impl->CallFrame();
      impl->Push(Event_Redraw, 0);
      impl->Push(Event_FocusIn, 0);
      break;
    }
    case FocusOut: {
      if (ev->xfocus.detail == NotifyPointer || ev->xfocus.detail == NotifyInferior) break;
      if (ev->xfocus.mode == NotifyGrab || ev->xfocus.mode == NotifyUngrab) break;
      if (n->xic) XUnsetICFocus(n->xic);
      n->dragZone = HitZone_Client;
      impl->CallFrame();
      impl->Push(Event_Redraw, 0);
      if (impl->leftHeld) {
        impl->leftHeld = false;
        XUngrabPointer(d, CurrentTime);
        PushPointer(impl, Event_MouseUp, kPointerOutside, kPointerOutside, Button_Left, 0);
      }
      impl->Push(Event_FocusOut, 0);
      break;
    }
    case Expose:
      if (ev->xexpose.count == 0) impl->Push(Event_Redraw, 0);
      break;
    case ConfigureNotify: {
      XConfigureEvent* c = &ev->xconfigure;
      if (c->width != impl->clientWidth || c->height != impl->clientHeight) {
        impl->clientWidth = c->width;
        impl->clientHeight = c->height;
        n->normalFromLastConfigure = InNormalState(d, impl);
        if (n->normalFromLastConfigure) {
          n->priorNormalW = n->normalW;
          n->priorNormalH = n->normalH;
          n->normalW = c->width;
          n->normalH = c->height;
        }
        VUIEvent e;
        e.type = Event_Resize;
        e.width = c->width;
        e.height = c->height;
        impl->ring.Push(e);
      }
      impl->CallFrame();
      break;
    }
    case MapNotify: n->mapped = true; break;
    case UnmapNotify: n->mapped = false; break;
    case DestroyNotify:
      if (ev->xdestroywindow.window == Window(impl->hwnd)) impl->open = false;
      break;
    case ClientMessage: {
      const Atoms& a = GetAtoms(d);
      if (ev->xclient.message_type == a.wmProtocols && ev->xclient.format == 32 &&
          Atom(ev->xclient.data.l[0]) == a.wmDeleteWindow)
        impl->Push(Event_Close, 0);
      break;
    }
    default: break;
  }
}

Cursor g_generated[2] = {0, 0};
bool g_generatedTried[2] = {false, false};

// The ARGB cursor through libXcursor, loaded at run time.
Cursor MakeGeneratedCursor(Display* d, int shape) {
  if (g_generatedTried[shape]) return g_generated[shape];
  g_generatedTried[shape] = true;
  void* lib = dlopen("libXcursor.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 0;
  struct XcursorImageRec {
    unsigned int version, size, width, height, xhot, yhot, delay;
    unsigned int* pixels;
  };
  using CreateFn = XcursorImageRec* (*)(int, int);
  using LoadFn = Cursor (*)(Display*, const XcursorImageRec*);
  using DestroyFn = void (*)(XcursorImageRec*);
  CreateFn create = reinterpret_cast<CreateFn>(dlsym(lib, "XcursorImageCreate"));
  LoadFn load = reinterpret_cast<LoadFn>(dlsym(lib, "XcursorImageLoadCursor"));
  DestroyFn destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "XcursorImageDestroy"));
  if (!create || !load || !destroy) return 0;  // the library stays loaded
  XcursorImageRec* img = create(kCursorSize, kCursorSize);
  if (!img) return 0;
  img->xhot = kCursorHotX;
  img->yhot = kCursorHotY;
  uint32_t px[kCursorSize * kCursorSize];
  Cursor c = 0;
  if (MakeCursorPixels(shape, px)) {
    // Xcursor takes premultiplied ARGB.
    for (int i = 0; i < kCursorSize * kCursorSize; ++i) {
      uint32_t a = px[i] >> 24, g = px[i] & 0xff;
      uint32_t pg = (g * a + 127) / 255;
      img->pixels[i] = (a << 24) | (pg << 16) | (pg << 8) | pg;
    }
    c = load(d, img);
  }
  destroy(img);
  g_generated[shape] = c;
  return c;
}

Cursor FontCursor(Display* d, unsigned int shape) {
  static_assert(XC_num_glyphs > 0, "cursor font");
  // One font cursor per glyph, made on first use and kept.
  static constinit Cursor cache[XC_num_glyphs / 2] = {};
  unsigned int index = shape / 2;
  if (index >= XC_num_glyphs / 2) return 0;
  if (!cache[index]) cache[index] = XCreateFontCursor(d, shape);
  return cache[index];
}

}  // namespace

bool X11WindowHandleEvent(XEvent* event) {
  VUIWindowImpl* impl = FindImpl(event->xany.window);
  if (!impl) return false;
  HandleEvent(impl, event);
  return true;
}

namespace {
// The wake pipe: other threads write a byte, WaitEvents polls the read end
// beside the X connection and drains it. Made once, by the UI thread when
// it creates its first window; published through g_wakeReady.
constinit int g_wakeRead = -1;
constinit int g_wakeWrite = -1;
constinit int g_wakeReady = 0;

void MakeWakePipe() {
  if (__atomic_load_n(&g_wakeReady, __ATOMIC_ACQUIRE)) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  g_wakeRead = fds[0];
  g_wakeWrite = fds[1];
  __atomic_store_n(&g_wakeReady, 1, __ATOMIC_RELEASE);
}
}  // namespace

// ---- VUIWindow ----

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
  EnableDpiAwareness();
  Display* d = X11Display();
  if (!d) {
    impl->lastError = "cannot open display";
    title.Release();
    return false;
  }
  MakeWakePipe();
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  VUIWindowNative* n = impl->native;
  n->popup = (flags & WindowFlag_Popup) != 0;
  n->topmost = (flags & WindowFlag_Topmost) != 0;
  int screen = DefaultScreen(d);
  // RGBA8, depth 24, stencil 8, double-buffered, on a visual of depth 24 (a
  // 32-bit visual would make the window translucent under a compositor).
  // Where the server offers swap methods, one whose swap keeps the back
  // buffer comes first (a later frame may then repaint only its changes).
  n->fbConfig = nullptr;
  n->visual = nullptr;
  for (int pass = GLXOffersSwapCopy(d, screen) ? 0 : 1; pass < 2 && !n->visual; ++pass) {
    const int attribs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                           GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                           GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, True,
                           pass == 0 ? kGLXSwapMethodOml : int(None), kGLXSwapCopyOml, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(d, screen, attribs, &count);
    for (int i = 0; configs && i < count && !n->visual; ++i) {
      XVisualInfo* vi = glXGetVisualFromFBConfig(d, configs[i]);
      if (vi && vi->depth == 24) {
        n->fbConfig = configs[i];
        n->visual = vi;
      } else if (vi) {
        XFree(vi);
      }
    }
    // Without the swap method any depth will do, as before.
    if (pass == 1 && !n->visual && configs && count > 0) {
      n->visual = glXGetVisualFromFBConfig(d, configs[0]);
      if (n->visual) n->fbConfig = configs[0];
    }
    if (configs) XFree(configs);
  }
  Window root = RootWindow(d, screen);
  Visual* visual = n->visual ? n->visual->visual : DefaultVisual(d, screen);
  int depth = n->visual ? n->visual->depth : DefaultDepth(d, screen);
  n->colormap = XCreateColormap(d, root, visual, AllocNone);
  XSetWindowAttributes swa = {};
  swa.colormap = n->colormap;
  swa.background_pixmap = None;
  swa.border_pixel = 0;
  swa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   EnterWindowMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask | ExposureMask |
                   PropertyChangeMask;
  X11BeginErrorTrap();
  Window w = XCreateWindow(d, root, 0, 0, unsigned(width), unsigned(height), 0, depth, InputOutput, visual,
                           CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask, &swa);
  if (X11EndErrorTrap() != 0 || !w) {
    if (w) XDestroyWindow(d, w);
    XFreeColormap(d, n->colormap);
    n->colormap = 0;
    if (n->visual) XFree(n->visual);
    n->visual = nullptr;
    n->fbConfig = nullptr;
    impl->lastError = "XCreateWindow failed";
    title.Release();
    return false;
  }
  impl->hwnd = uintptr_t(w);
  if (!Register(impl)) {
    XDestroyWindow(d, w);
    impl->hwnd = 0;
    impl->lastError = "too many windows";
    title.Release();
    return false;
  }
  const Atoms& a = GetAtoms(d);
  Atom protocols[] = {a.wmDeleteWindow};
  XSetWMProtocols(d, w, protocols, 1);
  XClassHint* cls = XAllocClassHint();
  if (cls) {
    cls->res_name = const_cast<char*>("velmo");
    cls->res_class = const_cast<char*>("VUIWindowCls");
    XSetClassHint(d, w, cls);
    XFree(cls);
  }
  XWMHints* wm = XAllocWMHints();
  if (wm) {
    wm->flags = InputHint | StateHint;
    wm->input = n->popup ? False : True;
    wm->initial_state = NormalState;
    XSetWMHints(d, w, wm);
    XFree(wm);
  }
  Atom type = n->popup ? a.typeUtility : a.typeNormal;
  XChangeProperty(d, w, a.windowType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
  if (n->topmost || n->popup) {
    Atom states[2] = {a.stateAbove, a.stateSkipTaskbar};
    XChangeProperty(d, w, a.wmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states),
                    n->popup ? 2 : 1);
  }
  if (impl->borderless) {
    // flags: decorations; functions 0, decorations 0.
    long hints[5] = {2, 0, 0, 0, 0};
    XChangeProperty(d, w, a.motifHints, a.motifHints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints),
                    5);
  }
  impl->clientWidth = width;
  impl->clientHeight = height;
  n->normalW = n->priorNormalW = width;
  n->normalH = n->priorNormalH = height;
  n->normalFromLastConfigure = false;
  ApplySizeHints(d, impl);
  if (!g_detectableRepeat) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    g_detectableRepeat = true;
  }
  n->xic = CreateInputContext(d, impl);
  if (n->xic) {
    long filter = 0;
    if (!XGetICValues(n->xic, XNFilterEvents, &filter, nullptr) && filter) {
      XSelectInput(d, w, swa.event_mask | filter);
    }
  }
  impl->open = true;
  SetTitle(static_cast<VString&&>(title));
  if (!n->popup) {
    const VTheme* theme = VTheme::Current();
    if (theme && theme->windowBackground.r + theme->windowBackground.g + theme->windowBackground.b < 1.5f)
      SetDarkFrame(true);
  }
  XFlush(d);
  return true;
}

void VUIWindow::Destroy() {
  if (!m_impl || !m_impl->hwnd) return;
  VUIWindowImpl* impl = m_impl;
  VUIWindowNative* n = impl->native;
  Window w = Window(impl->hwnd);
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
  impl->cursor = nullptr;
  Unregister(impl);
  Display* d = X11Display();
  if (n->xic) XDestroyIC(n->xic);
  n->xic = nullptr;
  n->preedit.Release();
  n->mapped = false;
  n->cursorKind = -1;
  if (d) {
    X11BeginErrorTrap();
    XDestroyWindow(d, w);
    if (n->colormap) XFreeColormap(d, n->colormap);
    X11EndErrorTrap();
  }
  n->colormap = 0;
  if (n->visual) XFree(n->visual);
  n->visual = nullptr;
  n->fbConfig = nullptr;
}

void VUIWindow::Show() {
  if (!m_impl || !m_impl->hwnd) return;
  Display* d = X11Display();
  if (!d) return;
  XMapRaised(d, Window(m_impl->hwnd));
  XFlush(d);
  m_impl->visible = true;
}

bool VUIWindow::PollEvent(VUIEvent* out) {
  if (!m_impl) return false;
  if (m_impl->hwnd) X11PumpEvents();
  return m_impl->ring.Pop(out);
}

void VUIWindow::WakeWaiting() {
  if (!__atomic_load_n(&g_wakeReady, __ATOMIC_ACQUIRE)) return;
  // A full pipe already holds a wake-up.
  const char byte = 1;
  const ssize_t written = write(g_wakeWrite, &byte, 1);
  (void)written;
}

bool VUIWindow::WaitEvents(int timeoutMs) {
  if (!m_impl || !m_impl->open) return false;
  if (!m_impl->ring.IsEmpty()) return true;
  if (timeoutMs == 0) return false;
  Display* d = X11Display();
  if (!d) return false;
  // XPending flushes the requests made so far whenever its queue is empty,
  // that is before any wait below (an XFlush first would read the
  // connection once more for nothing).
  if (XPending(d) > 0) return true;
  pollfd p[2] = {};
  p[0].fd = ConnectionNumber(d);
  p[0].events = POLLIN;
  int count = 1;
  if (__atomic_load_n(&g_wakeReady, __ATOMIC_ACQUIRE)) {
    p[1].fd = g_wakeRead;
    p[1].events = POLLIN;
    count = 2;
  }
  // A negative time-out waits without limit, as poll does.
  int r = poll(p, nfds_t(count), timeoutMs < 0 ? -1 : timeoutMs);
  if (count == 2 && (p[1].revents & POLLIN)) {
    // A short read took all the pipe held: no second read to learn that.
    char drain[64];
    while (read(g_wakeRead, drain, sizeof drain) == ssize_t(sizeof drain)) {
    }
  }
  return r > 0;
}

void VUIWindow::SetMinSize(int width, int height) {
  if (!m_impl) return;
  m_impl->minWidth = width > 0 ? width : 0;
  m_impl->minHeight = height > 0 ? height : 0;
  Display* d = m_impl->hwnd ? X11Display() : nullptr;
  if (d) {
    ApplySizeHints(d, m_impl);
    XFlush(d);
  }
}

void VUIWindow::SetTitle(VString title) {
  if (!m_impl || !m_impl->hwnd) {
    title.Release();
    return;
  }
  Display* d = X11Display();
  if (!d) {
    title.Release();
    return;
  }
  VString text = TitleFitsWindowText(title) ? title : VString("");
  title.Release();
  const Atoms& a = GetAtoms(d);
  Window w = Window(m_impl->hwnd);
  XChangeProperty(d, w, a.wmName, a.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.Data()), text.Length());
  // WM_NAME as well, for window managers without EWMH.
  XChangeProperty(d, w, XA_WM_NAME, a.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.Data()), text.Length());
  XFlush(d);
}

bool VUIWindow::GetRestoredClientSize(int* width, int* height) const {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!m_impl || !m_impl->hwnd) return false;
  const VUIWindowNative* n = m_impl->native;
  int w = n->normalW, h = n->normalH;
  // A manager that wrote its maximize or fullscreen state after its
  // configure had that configure's size taken as the normal one: while the
  // state holds and the normal size is the present one, the size before it
  // is the one to go back to.
  Display* d = X11Display();
  if (n->normalFromLastConfigure && w == m_impl->clientWidth && h == m_impl->clientHeight && d &&
      !InNormalState(d, m_impl)) {
    w = n->priorNormalW;
    h = n->priorNormalH;
  }
  if (w <= 0 || h <= 0) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool VUIWindow::IsMaximized() const {
  if (!m_impl || !m_impl->hwnd) return false;
  Display* d = X11Display();
  if (!d) return false;
  if (m_impl->native->directMaximized) return true;
  bool maxV, maxH, fs;
  ReadWmState(d, Window(m_impl->hwnd), &maxV, &maxH, &fs);
  return maxV && maxH;
}

namespace {

void SaveGeometry(Display* d, VUIWindowImpl* impl) {
  VUIWindowNative* n = impl->native;
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(d, Window(impl->hwnd), DefaultRootWindow(d), 0, 0, &x, &y, &child);
  n->savedX = x;
  n->savedY = y;
  n->savedW = impl->clientWidth;
  n->savedH = impl->clientHeight;
  n->savedValid = true;
}

void CoverScreen(Display* d, VUIWindowImpl* impl) {
  int screen = DefaultScreen(d);
  XMoveResizeWindow(d, Window(impl->hwnd), 0, 0, unsigned(DisplayWidth(d, screen)),
                    unsigned(DisplayHeight(d, screen)));
}

void RestoreGeometry(Display* d, VUIWindowImpl* impl) {
  VUIWindowNative* n = impl->native;
  if (!n->savedValid) return;
  XMoveResizeWindow(d, Window(impl->hwnd), n->savedX, n->savedY, unsigned(n->savedW), unsigned(n->savedH));
}

}  // namespace

void VUIWindow::Maximize() {
  if (!m_impl || !m_impl->hwnd) return;
  Display* d = X11Display();
  if (!d) return;
  const Atoms& a = GetAtoms(d);
  if (!m_impl->visible || HaveWindowManager(d)) {
    SendWmState(d, m_impl, 1, a.stateMaxV, a.stateMaxH);
  } else if (!m_impl->native->directMaximized) {
    SaveGeometry(d, m_impl);
    CoverScreen(d, m_impl);
    m_impl->native->directMaximized = true;
  }
  if (!m_impl->visible)
    Show();
  else if (!m_impl->native->mapped)
    XMapRaised(d, Window(m_impl->hwnd));
  XFlush(d);
}

void VUIWindow::Minimize() {
  if (!m_impl || !m_impl->hwnd) return;
  Display* d = X11Display();
  if (!d) return;
  XIconifyWindow(d, Window(m_impl->hwnd), DefaultScreen(d));
  XFlush(d);
}

void VUIWindow::Restore() {
  if (!m_impl || !m_impl->hwnd) return;
  Display* d = X11Display();
  if (!d) return;
  const Atoms& a = GetAtoms(d);
  VUIWindowNative* n = m_impl->native;
  if (n->directMaximized) {
    n->directMaximized = false;
    if (!m_impl->fullscreen) RestoreGeometry(d, m_impl);
  } else {
    SendWmState(d, m_impl, 0, a.stateMaxV, a.stateMaxH);
  }
  if (!n->mapped) XMapRaised(d, Window(m_impl->hwnd));
  XFlush(d);
}

void VUIWindow::SetCursor(int kind) {
  if (!m_impl) return;
  if (kind < Cursor_Arrow || kind > Cursor_GrabHand) kind = Cursor_Arrow;
  Display* d = X11Display();
  if (!d) return;
  Cursor c = 0;
  if (kind == Cursor_OpenHand || kind == Cursor_GrabHand) c = MakeGeneratedCursor(d, kind - Cursor_OpenHand);
  if (!c) {
    unsigned int shape = XC_left_ptr;
    switch (kind) {
      case Cursor_Hand: case Cursor_OpenHand: case Cursor_GrabHand: shape = XC_hand2; break;
      case Cursor_IBeam: shape = XC_xterm; break;
      case Cursor_SizeWE: shape = XC_sb_h_double_arrow; break;
      case Cursor_SizeNS: shape = XC_sb_v_double_arrow; break;
      case Cursor_Cross: shape = XC_crosshair; break;
      case Cursor_Wait: shape = XC_watch; break;
      default: break;
    }
    c = FontCursor(d, shape);
  }
  if (reinterpret_cast<void*>(uintptr_t(c)) == m_impl->cursor) return;
  m_impl->cursor = reinterpret_cast<void*>(uintptr_t(c));
  ++m_impl->cursorChanges;
  if (m_impl->hwnd) {
    XDefineCursor(d, Window(m_impl->hwnd), c);
    XFlush(d);
  }
}

void VUIWindow::SetDarkFrame(bool dark) {
  if (!m_impl || !m_impl->hwnd) return;
  int want = dark ? 1 : 0;
  if (m_impl->darkFrame == want) return;
  Display* d = X11Display();
  if (!d) return;
  // The dark decoration variant that window managers and compositors read.
  const Atoms& a = GetAtoms(d);
  const char* variant = dark ? "dark" : "light";
  XChangeProperty(d, Window(m_impl->hwnd), a.gtkThemeVariant, a.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(variant), int(velmo::strlen(variant)));
  XFlush(d);
  m_impl->darkFrame = want;
  ++m_impl->darkFrameCalls;
}

bool VUIWindow::SetFullscreen(bool on) {
  if (!m_impl || !m_impl->hwnd) return false;
  if (m_impl->fullscreen == on) return true;
  Display* d = X11Display();
  if (!d) return false;
  const Atoms& a = GetAtoms(d);
  VUIWindowNative* n = m_impl->native;
  bool wm = HaveWindowManager(d);
  if (on) {
    if (!n->directMaximized) SaveGeometry(d, m_impl);
    m_impl->fullscreen = true;
    ApplySizeHints(d, m_impl);
    if (wm && m_impl->visible) {
      SendWmState(d, m_impl, 1, a.stateFullscreen, 0);
    } else {
      if (!m_impl->visible) SendWmState(d, m_impl, 1, a.stateFullscreen, 0);
      CoverScreen(d, m_impl);
    }
  } else {
    m_impl->fullscreen = false;
    ApplySizeHints(d, m_impl);
    if (wm && m_impl->visible) {
      SendWmState(d, m_impl, 0, a.stateFullscreen, 0);
    } else {
      if (!m_impl->visible) SendWmState(d, m_impl, 0, a.stateFullscreen, 0);
      if (n->directMaximized)
        CoverScreen(d, m_impl);
      else
        RestoreGeometry(d, m_impl);
    }
  }
  XFlush(d);
  return true;
}

void VUIWindow::SetImePosition(int x, int y) {
  if (!m_impl || !m_impl->hwnd) return;
  VUIWindowNative* n = m_impl->native;
  n->imeX = x;
  n->imeY = y;
  if (!n->xic) return;
  XPoint spot;
  spot.x = short(x < 0 ? 0 : x > 32767 ? 32767 : x);
  spot.y = short(y < 0 ? 0 : y > 32767 ? 32767 : y);
  XVaNestedList attrs = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
  if (attrs) {
    X11BeginErrorTrap();
    XSetICValues(n->xic, XNPreeditAttributes, attrs, nullptr);
    X11EndErrorTrap();
    XFree(attrs);
  }
}

#ifdef VELMO_TEST_HOOKS
// X reports the release of each Shift key: the X layer asks the keyboard
// nothing.
void SetKeyHeldQueryForTest(VKeyHeldFn) {}
#endif

void EnableDpiAwareness() {
  // X has no per-process awareness switch; the scale of fonts starts at 1.
  if (GetScreenScale() > 0.0f) SetUiScale(1.0f);
}

Window X11WindowOf(const VUIWindow* window) {
  return window && window->Impl() ? Window(window->Impl()->hwnd) : 0;
}

void* X11FBConfigOf(const VUIWindow* window) {
  if (!window || !window->Impl() || !window->Impl()->hwnd) return nullptr;
  return reinterpret_cast<void*>(window->Impl()->native->fbConfig);
}

VUIWindow* X11FindWindow(Window window) {
  VUIWindowImpl* impl = FindImpl(window);
  return impl ? impl->owner : nullptr;
}

}  // namespace velmo
