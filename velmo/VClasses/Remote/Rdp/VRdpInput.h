// RDP input (MS-RDPBCGR 2.2.8.1.1.3): the viewer's X11 keysyms and RFB
// pointer masks turned into slow-path Input Event PDUs, one event per PDU.
// The senders themselves are VRdpClient::SendKeysym and SendPointer.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

// TS_INPUT_EVENT messageType values.
enum : uint16_t {
  kRdpInputScancode = 0x0004,
  kRdpInputUnicode = 0x0005,
  kRdpInputMouse = 0x8001,
};

// keyboardFlags (TS_KEYBOARD_EVENT / TS_UNICODE_KEYBOARD_EVENT).
enum : uint16_t {
  kRdpKbdFlagExtended = 0x0100,   // KBDFLAGS_EXTENDED: the E0-prefixed keys
  kRdpKbdFlagExtended1 = 0x0200,  // KBDFLAGS_EXTENDED1: the E1-prefixed Pause
  kRdpKbdFlagRelease = 0x8000,
};

// pointerFlags (TS_POINTER_EVENT).
enum : uint16_t {
  kRdpPtrWheel = 0x0200,
  kRdpPtrWheelNegative = 0x0100,
  kRdpPtrMove = 0x0800,
  kRdpPtrButton1 = 0x1000,  // left
  kRdpPtrButton2 = 0x2000,  // right
  kRdpPtrButton3 = 0x4000,  // middle
  kRdpPtrDown = 0x8000,
  kRdpPtrWheelUp = kRdpPtrWheel | 0x0078,                          // +120, one notch
  kRdpPtrWheelDown = kRdpPtrWheel | kRdpPtrWheelNegative | 0x0088,  // -120 in 9 bits
};

// The set-1 scan code of the key that produces keysym on a US keyboard.
// Letters fold to their unshifted key (Shift travels as its own key); the
// shifted punctuation shares its key's code. False for a keysym with no key
// in the table (the caller may send it as a Unicode event instead), and for
// Pause, which has no single code (RdpKeysymToKeyEvents sends it).
bool RdpKeysymToScancode(uint32_t keysym, uint16_t* scancode, bool* extended);

// One keyboard event of an Input Event PDU.
struct RdpKeyEvent {
  uint16_t messageType;  // kRdpInputScancode or kRdpInputUnicode
  uint16_t flags;        // keyboardFlags
  uint16_t code;         // scan code or UTF-16 code unit
};
inline constexpr int kRdpMaxKeyEvents = 4;

// The events that press (down) or release the key of an X11 keysym, in
// sending order; returns how many were written to out (0: nothing to send).
// A key of the table is a scan code event; Pause is the four events
// MS-RDPBCGR 2.2.8.1.1.3.1.1.1 prescribes, all on the press (its release
// sends nothing, as the key itself sends its make and break codes at
// once); a character with no key is a Unicode event, a surrogate pair above
// U+FFFF; function keysyms without a key and controls send nothing.
int RdpKeysymToKeyEvents(uint32_t keysym, bool down, RdpKeyEvent out[kRdpMaxKeyEvents]);

// One TPKT-framed Input Event PDU (Share Data, pduType2 28) holding a single
// event: a pointer event at (x, y), or with the other builder a keyboard or
// Unicode event (the third field is the key code or UTF-16 unit, the fourth
// is padding). out is emptied first and stays empty on failure.
void RdpBuildPointerEvent(uint32_t shareId, uint16_t userChannelId, uint16_t pointerFlags, uint16_t x, uint16_t y,
                          VBytes& out);
void RdpBuildKeyboardEvent(uint32_t shareId, uint16_t userChannelId, uint16_t messageType, uint16_t keyboardFlags,
                           uint16_t code, VBytes& out);

}  // namespace velmo
