// RDP input: keysym to scan code mapping and the Input Event PDUs
// (MS-RDPBCGR 2.2.8.1.1.3.1.1). Every event goes out as a PDU of its own on
// the I/O channel; the server needs an activated share (Demand Active seen).
#include "VRdpInput.h"

#include "VByteReader.h"
#include "VRdpClient.h"
#include "VRdpFraming.h"

namespace velmo {

namespace {

constexpr int kSendTimeoutMs = 5000;
constexpr uint8_t kPduType2Input = 28;
constexpr uint32_t kUnicodeKeysymBase = 0x01000000;  // X11: 0x01000000 + code point
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kKeysymPause = 0xFF13;
constexpr uint16_t kScancodeCtrl = 0x1D;
constexpr uint16_t kScancodeNumLock = 0x45;

struct FunctionKey {
  uint16_t keysym;
  uint8_t scancode;
  bool extended;
};

// X11 function and modifier keysyms with their set-1 scan codes.
constexpr FunctionKey kFunctionKeys[] = {
    {0xFF08, 0x0E, false},  // BackSpace
    {0xFF09, 0x0F, false},  // Tab
    {0xFF0D, 0x1C, false},  // Return
    {0xFF1B, 0x01, false},  // Escape
    {0xFF50, 0x47, true},   // Home
    {0xFF51, 0x4B, true},   // Left
    {0xFF52, 0x48, true},   // Up
    {0xFF53, 0x4D, true},   // Right
    {0xFF54, 0x50, true},   // Down
    {0xFF55, 0x49, true},   // Page Up
    {0xFF56, 0x51, true},   // Page Down
    {0xFF57, 0x4F, true},   // End
    {0xFF61, 0x37, true},   // Print (Print Screen)
    {0xFF63, 0x52, true},   // Insert
    {0xFF67, 0x5D, true},   // Menu (Application)
    {0xFF8D, 0x1C, true},   // KP_Enter
    {0xFFAA, 0x37, false},  // KP_Multiply
    {0xFFAB, 0x4E, false},  // KP_Add
    {0xFFAD, 0x4A, false},  // KP_Subtract
    {0xFFAE, 0x53, false},  // KP_Decimal
    {0xFFAF, 0x35, true},   // KP_Divide
    {0xFFC8, 0x57, false},  // F11
    {0xFFC9, 0x58, false},  // F12
    {0xFFE1, 0x2A, false},  // Shift left
    {0xFFE2, 0x36, false},  // Shift right
    {0xFFE3, 0x1D, false},  // Control left
    {0xFFE4, 0x1D, true},   // Control right
    {0xFFE5, 0x3A, false},  // Caps Lock
    {0xFFE7, 0x5B, true},   // Meta left
    {0xFFEB, 0x5B, true},   // Super left
    {0xFFE8, 0x5C, true},   // Meta right
    {0xFFEC, 0x5C, true},   // Super right
    {0xFFE9, 0x38, false},  // Alt left
    {0xFFEA, 0x38, true},   // Alt right
    {0xFFFF, 0x53, true},   // Delete
};

// Set-1 scan codes of the US keyboard keys that type printable ASCII,
// indexed by character - 0x20; a shifted character shares its key's code.
// Upper-case letters are folded before the lookup.
constexpr uint8_t kAsciiScancodes[95] = {
    // space ! " # $ % & ' ( ) * + , - . /
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    // 0 1 2 3 4 5 6 7 8 9 : ; < = > ?
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // @ A..O (unused: folded)
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // P..Z (unused: folded) [ \ ] ^ _
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // ` a..o
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // p..z { | } ~
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

// The Input PDU data of one event: numEvents 1, padding, eventTime 0, then
// the event's type and its three 16-bit fields.
void BuildInputPdu(uint32_t shareId, uint16_t userChannelId, uint16_t messageType, uint16_t flags, uint16_t a,
                   uint16_t b, VBytes& out) {
  uint8_t data[16];
  StoreU16Le(data + 0, 1);  // numEvents
  StoreU16Le(data + 2, 0);  // pad2Octets
  StoreU32Le(data + 4, 0);  // eventTime (ignored by servers)
  StoreU16Le(data + 8, messageType);
  StoreU16Le(data + 10, flags);
  StoreU16Le(data + 12, a);
  StoreU16Le(data + 14, b);
  RdpBuildShareDataPdu(shareId, userChannelId, kPduType2Input, data, int(sizeof data), out);
}

}  // namespace

bool RdpKeysymToScancode(uint32_t keysym, uint16_t* scancode, bool* extended) {
  uint16_t code = 0;
  bool ext = false;
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  if (keysym >= 0x20 && keysym <= 0x7E) {
    code = kAsciiScancodes[keysym - 0x20];
  } else if (keysym >= 0xFFBE && keysym <= 0xFFC7) {  // F1 to F10
    code = uint16_t(0x3B + (keysym - 0xFFBE));
  } else {
    for (const FunctionKey& k : kFunctionKeys) {
      if (k.keysym == keysym) {
        code = k.scancode;
        ext = k.extended;
        break;
      }
    }
  }
  if (code == 0) return false;
  if (scancode) *scancode = code;
  if (extended) *extended = ext;
  return true;
}

int RdpKeysymToKeyEvents(uint32_t keysym, bool down, RdpKeyEvent out[kRdpMaxKeyEvents]) {
  const uint16_t release = down ? 0 : kRdpKbdFlagRelease;
  if (keysym == kKeysymPause) {
    if (!down) return 0;
    out[0] = {kRdpInputScancode, kRdpKbdFlagExtended1, kScancodeCtrl};
    out[1] = {kRdpInputScancode, 0, kScancodeNumLock};
    out[2] = {kRdpInputScancode, uint16_t(kRdpKbdFlagExtended1 | kRdpKbdFlagRelease), kScancodeCtrl};
    out[3] = {kRdpInputScancode, kRdpKbdFlagRelease, kScancodeNumLock};
    return 4;
  }
  uint16_t scancode = 0;
  bool extended = false;
  if (keysym < kUnicodeKeysymBase && RdpKeysymToScancode(keysym, &scancode, &extended)) {
    out[0] = {kRdpInputScancode, uint16_t(release | (extended ? kRdpKbdFlagExtended : 0)), scancode};
    return 1;
  }

  uint32_t cp = 0;
  if (keysym >= kUnicodeKeysymBase) {
    // X11's Unicode keysyms carry the code point itself; surrogates are not
    // characters and code points below 32 are controls with keys of their own.
    cp = keysym - kUnicodeKeysymBase;
    if (cp < 0x20 || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  } else if (keysym >= 0x20 && keysym < 0xFD00) {
    // Legacy keysyms that name no key here: Latin-1 and the rest go out as
    // the character. The 0xFD00-0xFFFF block holds only function, keypad and
    // modifier keysyms (Num Lock, F13, ...), which name no character, so
    // they are not typed as one.
    cp = keysym;
  } else {
    return 0;
  }
  if (cp <= 0xFFFF) {
    out[0] = {kRdpInputUnicode, release, uint16_t(cp)};
    return 1;
  }
  // Above the BMP: the UTF-16 surrogate pair, high unit first, each its own event.
  const uint32_t v = cp - 0x10000;
  out[0] = {kRdpInputUnicode, release, uint16_t(0xD800 + (v >> 10))};
  out[1] = {kRdpInputUnicode, release, uint16_t(0xDC00 + (v & 0x3FF))};
  return 2;
}

void RdpBuildPointerEvent(uint32_t shareId, uint16_t userChannelId, uint16_t pointerFlags, uint16_t x, uint16_t y,
                          VBytes& out) {
  BuildInputPdu(shareId, userChannelId, kRdpInputMouse, pointerFlags, x, y, out);
}

void RdpBuildKeyboardEvent(uint32_t shareId, uint16_t userChannelId, uint16_t messageType, uint16_t keyboardFlags,
                           uint16_t code, VBytes& out) {
  BuildInputPdu(shareId, userChannelId, messageType, keyboardFlags, code, 0, out);
}

namespace {

bool Activated(const VRdpClient& c) { return c.connected && c.shareId != 0; }

bool WriteKeyEvent(VRdpClient& c, uint16_t messageType, uint16_t flags, uint16_t code) {
  VBytes pdu;
  RdpBuildKeyboardEvent(c.shareId, c.userChannelId, messageType, flags, code, pdu);
  return !pdu.IsEmpty() && c.Write(pdu.Data(), int(pdu.Size()), kSendTimeoutMs);
}

}  // namespace

bool VRdpClient::SendKeysym(uint32_t keysym, bool down) {
  if (!Activated(*this)) return false;
  RdpKeyEvent events[kRdpMaxKeyEvents];
  const int n = RdpKeysymToKeyEvents(keysym, down, events);
  for (int i = 0; i < n; ++i)
    if (!WriteKeyEvent(*this, events[i].messageType, events[i].flags, events[i].code)) return false;
  return true;
}

bool VRdpClient::SendPointer(uint16_t x, uint16_t y, int buttons, int previousButtons) {
  if (!Activated(*this)) return false;
  auto send = [&](uint16_t flags) {
    VBytes pdu;
    RdpBuildPointerEvent(shareId, userChannelId, flags, x, y, pdu);
    return !pdu.IsEmpty() && Write(pdu.Data(), int(pdu.Size()), kSendTimeoutMs);
  };
  const bool wheel = (buttons & (8 | 16)) != 0;
  if ((buttons & 8) && !send(kRdpPtrWheelUp)) return false;
  if ((buttons & 16) && !send(kRdpPtrWheelDown)) return false;
  // RFB bit -> RDP button, in the order left, right, middle.
  static constexpr struct {
    int rfbBit;
    uint16_t flag;
  } kButtons[3] = {{1, kRdpPtrButton1}, {4, kRdpPtrButton2}, {2, kRdpPtrButton3}};
  bool changed = false;
  for (const auto& b : kButtons) {
    if ((buttons & b.rfbBit) == (previousButtons & b.rfbBit)) continue;
    changed = true;
    if (!send(uint16_t(b.flag | ((buttons & b.rfbBit) ? kRdpPtrDown : 0)))) return false;
  }
  if (!changed && !wheel) return send(kRdpPtrMove);
  return true;
}

}  // namespace velmo
