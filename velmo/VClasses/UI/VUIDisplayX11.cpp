#include "VUIDisplayX11.h"
#include <X11/Xlib.h>
#include "VRuntime.h"
#include "VUIWindowX11Internal.h"

namespace velmo {

namespace {

constinit Display* g_display = nullptr;
constinit int g_openLock = 0;  // spin lock around the first open

constinit X11ErrorInfo g_lastError = {};
constinit uint32_t g_errorCount = 0;      // updated from Xlib's error callback
constinit uint32_t g_trapStart = 0;
constinit int g_trapFirstCode = 0;

struct HookEntry {
  Window window;
  X11EventHook hook;
  void* user;
};
constexpr int kMaxHooks = 16;
constinit HookEntry g_hooks[kMaxHooks] = {};

int RecordError(Display*, XErrorEvent* e) {
  X11ErrorInfo info;
  info.errorCode = e->error_code;
  info.requestCode = e->request_code;
  info.minorCode = e->minor_code;
  info.serial = uint64_t(e->serial);
  info.resourceId = uint64_t(e->resourceid);
  g_lastError = info;
  uint32_t n = __atomic_add_fetch(&g_errorCount, 1, __ATOMIC_SEQ_CST);
  if (n == g_trapStart + 1) g_trapFirstCode = e->error_code;
  return 0;
}

}  // namespace

Display* X11Display() {
  Display* d = __atomic_load_n(&g_display, __ATOMIC_ACQUIRE);
  if (d) return d;
  while (__atomic_exchange_n(&g_openLock, 1, __ATOMIC_ACQUIRE)) {
  }
  d = g_display;
  if (!d) {
    XInitThreads();
    d = XOpenDisplay(nullptr);
    if (d) {
      XSetErrorHandler(&RecordError);
      __atomic_store_n(&g_display, d, __ATOMIC_RELEASE);
    }
  }
  __atomic_store_n(&g_openLock, 0, __ATOMIC_RELEASE);
  return d;
}

uint32_t X11ErrorCount() { return __atomic_load_n(&g_errorCount, __ATOMIC_SEQ_CST); }

bool X11LastError(X11ErrorInfo* out) {
  if (X11ErrorCount() == 0) return false;
  if (out) *out = g_lastError;
  return true;
}

void X11BeginErrorTrap() {
  Display* d = X11Display();
  if (d) XSync(d, False);
  g_trapFirstCode = 0;
  g_trapStart = X11ErrorCount();
}

int X11EndErrorTrap() {
  Display* d = X11Display();
  if (d) XSync(d, False);
  return X11ErrorCount() == g_trapStart ? 0 : g_trapFirstCode;
}

bool X11AddEventHook(Window window, X11EventHook hook, void* user) {
  if (!hook) return false;
  for (HookEntry& h : g_hooks) {
    if (!h.hook) {
      h.window = window;
      h.hook = hook;
      h.user = user;
      return true;
    }
  }
  return false;
}

void X11RemoveEventHook(Window window, X11EventHook hook, void* user) {
  for (HookEntry& h : g_hooks) {
    if (h.hook == hook && h.window == window && h.user == user) h = HookEntry{};
  }
}

void X11DispatchEvent(XEvent* event) {
  if (!event) return;
  // The input method sees every event first (key events of a composing
  // client, and its own client messages).
  if (XFilterEvent(event, None)) return;
  if (X11WindowHandleEvent(event)) return;
  for (const HookEntry& h : g_hooks) {
    if (!h.hook) continue;
    if (h.window != 0 && h.window != event->xany.window) continue;
    if (h.hook(event, h.user)) return;
  }
}

void X11PumpEvents() {
  Display* d = X11Display();
  if (!d) return;
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    X11DispatchEvent(&ev);
  }
}

}  // namespace velmo
