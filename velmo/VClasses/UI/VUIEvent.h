// Input records that the window queues for the UI thread, and the codes they
// carry. Positions are client pixels; a pointer that has left the window is
// reported at kPointerOutside on both axes.
#pragma once
#include <stdint.h>
#include "VString.h"

namespace velmo {

enum VUIEventType : int32_t {
  Event_None = 0,
  Event_Close = 1,
  Event_Resize = 2,            // width, height
  Event_Redraw = 3,
  Event_FocusIn = 4,
  Event_FocusOut = 5,
  Event_DpiChanged = 8,        // charCode = new dots per inch
  Event_SettingsChanged = 9,   // the system switched between light and dark apps
  Event_MouseDown = 10,        // x, y, button
  Event_MouseUp = 11,          // x, y, button
  Event_MouseMove = 12,        // x, y, button = mask of held buttons
  Event_Wheel = 13,            // x, y, wheelY or wheelX
  Event_MouseLeave = 15,       // x = y = kPointerOutside
  Event_DoubleClick = 16,      // x, y, button (left or X buttons)
  Event_KeyDown = 20,          // button = virtual-key code (Shift, Ctrl, Alt by side)
  Event_KeyUp = 21,            // button = virtual-key code (Shift, Ctrl, Alt by side)
  Event_Char = 22,             // charCode = one UTF-16 unit
  Event_TouchDown = 30,        // x, y, touchId
  Event_TouchMove = 31,
  Event_TouchUp = 32,
  Event_FileDropped = 40,      // x, y, width = file count, button = index, text = path
  Event_ImePreedit = 41,       // text = composition (empty when it ends)
  Event_ImeCommit = 42,        // text = result string
};

// Modifier bits carried by every event. Mod_Keypad is set only on the key
// events of a key on the numeric keypad (its Enter and operators, and its
// digits or, with Num Lock off, its navigation keys), which share their
// virtual-key code with keys of the main block (keypad Enter is VK_RETURN).
enum : int32_t {
  Mod_Shift = 1,
  Mod_Ctrl = 2,
  Mod_Alt = 4,
  Mod_Win = 8,
  Mod_CapsLock = 16,  // Caps Lock toggled on
  Mod_Keypad = 32,
};

// Button bits.
enum : int32_t {
  Button_Left = 1,
  Button_Middle = 2,
  Button_Right = 4,
  Button_X1 = 8,
  Button_X2 = 16,
};

// Position of synthetic pointer events and of a pointer outside the window.
inline constexpr int32_t kPointerOutside = -1000000;

// Wheel units per notch.
inline constexpr int32_t kWheelDelta = 120;

// One input record: eleven integers and one text. Fields not named for a
// type are 0 and the text is empty.
struct VUIEvent {
  int32_t type = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t button = 0;
  int32_t modifiers = 0;
  int32_t wheelY = 0;
  int32_t wheelX = 0;
  int32_t charCode = 0;
  int32_t touchId = 0;
  VString text;
};

// The queue of one window: 256 slots holding at most 255 events. A push that
// finds it full drops the new event; the queued ones stay. Not locked: the
// UI thread pushes and pops.
class VUIEventRing {
 public:
  static constexpr int kSlots = 256;
  VUIEventRing() = default;
  VUIEventRing(const VUIEventRing&) = delete;
  VUIEventRing& operator=(const VUIEventRing&) = delete;

  // False when the ring was full and the event was dropped.
  bool Push(const VUIEvent& e);
  // False when empty; otherwise copies the oldest event into out.
  bool Pop(VUIEvent* out);
  bool IsEmpty() const { return readIndex == writeIndex; }
  int Count() const { return (writeIndex - readIndex + kSlots) % kSlots; }
  // Drops the slot texts (the destructor does the same).
  void ReleaseTexts();

 private:
  VUIEvent slots[kSlots];
  int readIndex = 0;
  int writeIndex = 0;
};

}  // namespace velmo
