#include "VNCKeyMap.h"

#include "VRuntime.h"
#include "VUnicode.h"

namespace tavrix {

using velmo::VBytes;
using velmo::VString;

namespace {

constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kShiftR = 0xFFE2;
constexpr uint32_t kControlL = 0xFFE3;
constexpr uint32_t kControlR = 0xFFE4;
constexpr uint32_t kMetaL = 0xFFE7;
constexpr uint32_t kMetaR = 0xFFE8;
constexpr uint32_t kAltL = 0xFFE9;
constexpr uint32_t kAltR = 0xFFEA;
constexpr uint32_t kSuperL = 0xFFEB;
constexpr uint32_t kSuperR = 0xFFEC;
constexpr uint32_t kBackSpace = 0xFF08;
constexpr uint32_t kTab = 0xFF09;
constexpr uint32_t kReturn = 0xFF0D;
constexpr uint32_t kEscape = 0xFF1B;
constexpr uint32_t kDelete = 0xFFFF;
constexpr uint32_t kUnicodeBase = 0x01000000;

constexpr int kMaxTypedBytes = 16384;
constexpr int kEventBytes = 8;

// RFB KeyEvent (RFC 6143 section 7.5.4).
void PutKeyEvent(uint8_t* out, bool down, uint32_t keysym) {
  out[0] = 4;
  out[1] = down ? 1 : 0;
  out[2] = 0;
  out[3] = 0;
  out[4] = uint8_t(keysym >> 24);
  out[5] = uint8_t(keysym >> 16);
  out[6] = uint8_t(keysym >> 8);
  out[7] = uint8_t(keysym);
}

struct ShortcutKeys {
  uint8_t count;
  uint32_t keys[3];
};

constexpr ShortcutKeys kShortcuts[kShortcutCount] = {
    {2, {kMetaL, 0x0020, 0}},          // Command-Space
    {2, {kMetaL, kTab, 0}},            // Command-Tab
    {3, {kMetaL, kAltL, kEscape}},     // Command-Option-Escape
    {3, {kControlL, kMetaL, 0x0071}},  // Control-Command-Q
    {2, {kControlL, 0xFF52, 0}},       // Control-Up
    {3, {kControlL, kAltL, kDelete}},  // Ctrl-Alt-Del
    {1, {kSuperL, 0, 0}},              // Windows key
    {2, {kSuperL, 0x0064, 0}},         // Win-D
    {2, {kSuperL, 0x0072, 0}},         // Win-R
    {2, {kSuperL, 0x006C, 0}},         // Win-L
    {3, {kControlL, kShiftL, kEscape}},  // Ctrl-Shift-Esc
    {2, {kAltL, kTab, 0}},             // Alt-Tab
};

// Characters typed with Shift held on a US keyboard.
bool NeedsShift(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return true;
  switch (cp) {
    case '!': case '"': case '#': case '$': case '%': case '&': case '(': case ')':
    case '*': case '+': case ':': case '<': case '>': case '?': case '@': case '^':
    case '_': case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

// Keysym of a code point read from typed text; 0 for a skipped character.
uint32_t TypedKeysym(uint32_t cp) {
  if (cp == 8) return kBackSpace;
  if (cp == 27) return kEscape;
  if ((cp >= 32 && cp <= 126) || (cp >= 160 && cp <= 255)) return cp;
  if (cp >= 256 && cp <= 0x10FFFF) return kUnicodeBase + cp;
  return 0;
}

}  // namespace

VBytes ShortcutKeySequence(int shortcut) {
  if (shortcut < 0 || shortcut >= kShortcutCount) return VBytes();
  const ShortcutKeys& s = kShortcuts[shortcut];
  VBytes out(uint32_t(s.count) * 2 * kEventBytes);
  if (out.Size() != uint32_t(s.count) * 2 * kEventBytes) return VBytes();
  uint8_t* p = out.Data();
  for (int i = 0; i < s.count; ++i, p += kEventBytes) PutKeyEvent(p, true, s.keys[i]);
  for (int i = s.count - 1; i >= 0; --i, p += kEventBytes) PutKeyEvent(p, false, s.keys[i]);
  return out;
}

VBytes TextToKeyEvents(const VString& text) {
  int n = text.Length();
  if (n <= 0) return VBytes();
  if (n > kMaxTypedBytes) n = kMaxTypedBytes;
  // At most four events (Shift press, key press, key release, Shift
  // release) per input byte.
  uint32_t room = uint32_t(n) * 32;
  VBytes out;
  if (!out.Alloc(room)) return VBytes();
  uint8_t* base = out.Data();
  uint32_t used = 0;
  const char* s = text.Data();
  int i = 0;
  while (i < n) {
    uint32_t keysym = 0;
    uint32_t cp = 0;
    if (s[i] == '\r') {
      keysym = kReturn;
      i += (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
    } else if (s[i] == '\n') {
      keysym = kReturn;
      ++i;
    } else if (s[i] == '\t') {
      keysym = kTab;
      ++i;
    } else {
      int len = velmo::Utf8Decode(s + i, n - i, &cp);
      if (len <= 0) break;
      i += len;
      keysym = TypedKeysym(cp);
    }
    if (keysym == 0) continue;
    bool shift = keysym == cp && NeedsShift(cp);
    if (shift) {
      PutKeyEvent(base + used, true, kShiftL);
      used += kEventBytes;
    }
    PutKeyEvent(base + used, true, keysym);
    PutKeyEvent(base + used + kEventBytes, false, keysym);
    used += 2 * kEventBytes;
    if (shift) {
      PutKeyEvent(base + used, false, kShiftL);
      used += kEventBytes;
    }
  }
  if (used == 0) return VBytes();
  out.SetSize(used);
  return out;
}

uint32_t VirtualKeyToKeysym(int vk, bool shift, int mode, bool caps, bool otherModifier, bool keypad) {
  switch (vk) {
    case 8: return kBackSpace;
    case 9: return kTab;
    case 13: return keypad ? 0xFF8D : kReturn;  // KP_Enter
    case 19: return 0xFF13;                      // Pause
    case 27: return kEscape;
    case 32: return 0x0020;
    case 33: return 0xFF55;
    case 34: return 0xFF56;
    case 35: return 0xFF57;
    case 36: return 0xFF50;
    case 37: return 0xFF51;
    case 38: return 0xFF52;
    case 39: return 0xFF53;
    case 40: return 0xFF54;
    case 44: return 0xFF61;  // Print (VK_SNAPSHOT)
    case 45: return 0xFF63;
    case 46: return kDelete;
    case 93: return 0xFF67;  // Menu (VK_APPS)
    // The keypad operators; its digits go out as the digits themselves.
    case 106: return 0xFFAA;  // KP_Multiply
    case 107: return 0xFFAB;  // KP_Add
    case 109: return 0xFFAD;  // KP_Subtract
    case 110: return 0xFFAE;  // KP_Decimal
    case 111: return 0xFFAF;  // KP_Divide
    case 16:
    case 160: return kShiftL;
    case 161: return kShiftR;
    case 17:
    case 162: return mode == 0 ? kMetaL : kControlL;
    case 163: return mode == 0 ? kMetaR : kControlR;
    case 18:
    case 164: return mode == 1 ? kMetaL : kAltL;
    case 165: return mode == 1 ? kMetaR : kAltR;
    case 91: return mode == 0 ? kControlL : mode == 1 ? kAltL : kSuperL;
    case 92: return mode == 0 ? kControlR : mode == 1 ? kAltR : kSuperR;
    default: break;
  }
  if (vk >= 48 && vk <= 57) {
    static constexpr char kShiftedDigits[] = ")!@#$%^&*(";
    return shift ? uint32_t(uint8_t(kShiftedDigits[vk - 48])) : uint32_t(vk);
  }
  if (vk >= 65 && vk <= 90) {
    bool upper = otherModifier ? shift : (shift != caps);
    return upper ? uint32_t(vk) : uint32_t(vk + 32);
  }
  if (vk >= 96 && vk <= 105) return uint32_t('0' + (vk - 96));
  if (vk >= 112 && vk <= 123) return 0xFFBE + uint32_t(vk - 112);
  struct Punct {
    uint8_t vk;
    char plain;
    char shifted;
  };
  static constexpr Punct kPunct[] = {
      {186, ';', ':'}, {187, '=', '+'}, {188, ',', '<'}, {189, '-', '_'},
      {190, '.', '>'}, {191, '/', '?'}, {192, '`', '~'}, {219, '[', '{'},
      {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'},
  };
  for (const Punct& p : kPunct)
    if (p.vk == vk) return uint32_t(uint8_t(shift ? p.shifted : p.plain));
  return 0;
}

uint32_t CharToKeysym(uint32_t c) {
  switch (c) {
    case 8: return kBackSpace;
    case 9: return kTab;
    case 10:
    case 13: return kReturn;
    case 27: return kEscape;
    default: break;
  }
  if ((c >= 32 && c <= 126) || (c >= 160 && c <= 255)) return c;
  if (c >= 256 && c <= 0x10FFFF) return kUnicodeBase + c;
  return 0;
}

}  // namespace tavrix
