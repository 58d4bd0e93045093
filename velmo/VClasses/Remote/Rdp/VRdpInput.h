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
  kRdpKbdFlagExtended = 0x0100,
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
// in the table (the caller may send it as a Unicode event instead).
bool RdpKeysymToScancode(uint32_t keysym, uint16_t* scancode, bool* extended);

// One TPKT-framed Input Event PDU (Share Data, pduType2 28) holding a single
// event: a pointer event at (x, y), or with the other builder a keyboard or
// Unicode event (the third field is the key code or UTF-16 unit, the fourth
// is padding). out is emptied first and stays empty on failure.
void RdpBuildPointerEvent(uint32_t shareId, uint16_t userChannelId, uint16_t pointerFlags, uint16_t x, uint16_t y,
                          VBytes& out);
void RdpBuildKeyboardEvent(uint32_t shareId, uint16_t userChannelId, uint16_t messageType, uint16_t keyboardFlags,
                           uint16_t code, VBytes& out);

}  // namespace velmo
