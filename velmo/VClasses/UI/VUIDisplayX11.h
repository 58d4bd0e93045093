// The X11 side of the toolkit: the one connection to the X server that the
// whole process shares, its error handler, and the routing of events to the
// code that owns their window.
//
// Threads: the connection is opened once, after XInitThreads, so any thread
// may make Xlib calls on it (Xlib serialises them). Event reading and routing
// belong to the UI thread: only the UI thread takes events from the queue
// (XNextEvent, XCheck*Event); code that waits for an event of its own window
// on the UI thread takes only that window's events (XCheckTypedWindowEvent,
// XCheckWindowEvent) and hands anything else it took to X11DispatchEvent.
#pragma once
#include <stdint.h>
#include <X11/Xlib.h>

namespace velmo {

class VUIWindow;

// The shared connection, opened on first use from $DISPLAY; null when no
// server can be reached (every later call tries again). It stays open for the
// life of the process.
Display* X11Display();

// ---- errors ----
// Xlib's default handler ends the process; ours records the error instead (a
// refused request, a window that vanished). The record is process-wide.
struct X11ErrorInfo {
  int errorCode;      // BadWindow, BadMatch, ...
  int requestCode;    // major opcode of the failed request
  int minorCode;
  uint64_t serial;
  uint64_t resourceId;
};
// Number of errors recorded since the connection opened.
uint32_t X11ErrorCount();
// The most recent error; false when none was recorded.
bool X11LastError(X11ErrorInfo* out);
// Error trap around a group of requests: Begin remembers the count; End
// waits for the server to process everything sent (XSync) and answers the
// error code of the first error recorded since Begin, 0 when none.
void X11BeginErrorTrap();
int X11EndErrorTrap();

// ---- event routing ----
// A hook receives events of windows that are not VUIWindows (a clipboard
// owner window, for instance). window 0 asks for every such event. Returns
// true when it handled the event.
using X11EventHook = bool (*)(XEvent* event, void* user);
// False when the table (16 hooks) is full.
bool X11AddEventHook(Window window, X11EventHook hook, void* user);
void X11RemoveEventHook(Window window, X11EventHook hook, void* user);
// Routes one event taken from the queue: input-method filtering, then the
// VUIWindow that owns its window, else the hooks.
void X11DispatchEvent(XEvent* event);
// Takes and routes every event already queued or readable without waiting
// (what VUIWindow::PollEvent does before popping).
void X11PumpEvents();

// ---- window accessors (for the GLX context) ----
// The X window of a VUIWindow; 0 when there is none.
Window X11WindowOf(const VUIWindow* window);
// The GLXFBConfig the window was created with (RGBA8, depth 24, stencil 8,
// double-buffered), as a pointer; null when there is no window.
void* X11FBConfigOf(const VUIWindow* window);
// The VUIWindow that owns an X window, or null.
VUIWindow* X11FindWindow(Window window);

}  // namespace velmo
