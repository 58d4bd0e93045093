// The implementation record behind a VUIWindow, shared by the portable code
// (ring, callbacks, hit test) and the platform layers.
#pragma once
#include <stdint.h>
#include "VString.h"
#include "VUIEvent.h"
#include "VUIWindow.h"

namespace velmo {

// Platform members (placement, input context, GLX configuration ...),
// defined by each platform layer.
struct VUIWindowNative;
VUIWindowNative* NativeAlloc();
void NativeFree(VUIWindowNative* native);

struct VUIWindowImpl {
  VUIWindow* owner = nullptr;
  uintptr_t hwnd = 0;  // HWND, or the X Window id
  bool open = false;
  bool visible = false;
  bool borderless = false;
  bool resizable = false;
  bool trackingLeave = false;
  bool leftHeld = false;
  int clientWidth = 0;
  int clientHeight = 0;
  VString lastError;
  VUIEventRing ring;
  void* cursor = nullptr;  // HCURSOR, or the X Cursor id
  VUIHitTestFn hitTest = nullptr;
  void* hitTestUser = nullptr;
  VUIFrameFn onFrame = nullptr;
  void* onFrameUser = nullptr;
  int minWidth = 0;
  int minHeight = 0;
  bool fullscreen = false;
  int darkFrame = -1;  // -1 not yet set, 0 light, 1 dark
  // How often the cursor and the frame colour were handed to the system
  // (each only on a change).
  int cursorChanges = 0;
  int darkFrameCalls = 0;
  VUIWindowNative* native = nullptr;

  // Pushes an event built by the platform layer, stamping the modifiers.
  void Push(int32_t type, int32_t modifiers) {
    VUIEvent e;
    e.type = type;
    e.modifiers = modifiers;
    ring.Push(e);
  }
  void CallFrame() {
    if (onFrame) onFrame(onFrameUser);
  }
};

// One touch contact of a touch message, already in client pixels.
struct VUITouchContact {
  int x;
  int y;
  int id;
  bool down;     // the contact went down
  bool up;       // the contact went up
  bool primary;  // the primary contact also drives the left button
};
// Pushes Event_TouchDown/Up/Move per contact (at most 16; the rest are
// ignored) and, for the primary one, the matching left-button event at the
// same point.
void PushTouchContacts(VUIWindowImpl* impl, const VUITouchContact* contacts, int count, int32_t modifiers);

// Applies the popup rule: a popup is borderless and topmost too.
inline uint32_t NormalizeWindowFlags(uint32_t flags) {
  if (flags & WindowFlag_Popup) flags |= WindowFlag_Borderless | WindowFlag_Topmost;
  return flags;
}

// Title conversion shared by Create and SetTitle: false when the title does
// not fit 511 UTF-16 units or is not valid UTF-8 (the window then gets an
// empty title).
bool TitleFitsWindowText(const VString& title);

}  // namespace velmo
