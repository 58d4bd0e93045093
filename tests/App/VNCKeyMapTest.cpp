// Key and shortcut mapping: virtual keys in the three key-map modes, the
// letter and shifted-symbol rules, character keysyms, the ready-made
// shortcuts and text typed as KeyEvent sequences; and each key that needs
// its side or its keypad position, from the X and the Windows window layer
// through the key map to the RFB KeyEvent and the RDP keyboard events.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "VKeyTable.h"
#include "VNCKeyMap.h"
#include "VRdpInput.h"
#include "VRfbMessages.h"

using namespace tavrix;

namespace {

struct Event {
  bool down;
  uint32_t keysym;
  bool operator==(const Event& o) const { return down == o.down && keysym == o.keysym; }
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << (e.down ? "down " : "up ") << std::hex << e.keysym;
}

// Splits a sequence into KeyEvents, checking the fixed bytes of each.
std::vector<Event> Events(const velmo::VBytes& seq) {
  std::vector<Event> out;
  EXPECT_EQ(seq.Size() % 8, 0u);
  const uint8_t* p = seq.Data();
  for (uint32_t i = 0; i + 8 <= seq.Size(); i += 8) {
    EXPECT_EQ(p[i], 4);
    EXPECT_LE(p[i + 1], 1);
    EXPECT_EQ(p[i + 2], 0);
    EXPECT_EQ(p[i + 3], 0);
    uint32_t k = uint32_t(p[i + 4]) << 24 | uint32_t(p[i + 5]) << 16 | uint32_t(p[i + 6]) << 8 | p[i + 7];
    out.push_back({p[i + 1] == 1, k});
  }
  return out;
}

std::vector<Event> Tap(uint32_t k) { return {{true, k}, {false, k}}; }
std::vector<Event> ShiftTap(uint32_t k) {
  return {{true, 0xFFE1}, {true, k}, {false, k}, {false, 0xFFE1}};
}
std::vector<Event> Cat(std::vector<std::vector<Event>> parts) {
  std::vector<Event> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

velmo::VBytes Type(const std::string& s) {
  return TextToKeyEvents(velmo::VString(s.data(), int(s.size())));
}

TEST(VirtualKeyToKeysym, KeysAndModifiersInEveryMode) {
  struct Row {
    int vk;
    uint32_t mode0, mode1, mode2;
  };
  const Row rows[] = {
      {8, 0xFF08, 0xFF08, 0xFF08},     {9, 0xFF09, 0xFF09, 0xFF09},
      {13, 0xFF0D, 0xFF0D, 0xFF0D},    {19, 0xFF13, 0xFF13, 0xFF13},
      {27, 0xFF1B, 0xFF1B, 0xFF1B},    {32, 0x20, 0x20, 0x20},
      {33, 0xFF55, 0xFF55, 0xFF55},    {34, 0xFF56, 0xFF56, 0xFF56},
      {35, 0xFF57, 0xFF57, 0xFF57},    {36, 0xFF50, 0xFF50, 0xFF50},
      {37, 0xFF51, 0xFF51, 0xFF51},    {38, 0xFF52, 0xFF52, 0xFF52},
      {39, 0xFF53, 0xFF53, 0xFF53},    {40, 0xFF54, 0xFF54, 0xFF54},
      {45, 0xFF63, 0xFF63, 0xFF63},    {46, 0xFFFF, 0xFFFF, 0xFFFF},
      {44, 0xFF61, 0xFF61, 0xFF61},    {93, 0xFF67, 0xFF67, 0xFF67},
      {106, 0xFFAA, 0xFFAA, 0xFFAA},   {107, 0xFFAB, 0xFFAB, 0xFFAB},
      {109, 0xFFAD, 0xFFAD, 0xFFAD},   {110, 0xFFAE, 0xFFAE, 0xFFAE},
      {111, 0xFFAF, 0xFFAF, 0xFFAF},
      {16, 0xFFE1, 0xFFE1, 0xFFE1},    {160, 0xFFE1, 0xFFE1, 0xFFE1},
      {161, 0xFFE2, 0xFFE2, 0xFFE2},   {17, 0xFFE7, 0xFFE3, 0xFFE3},
      {162, 0xFFE7, 0xFFE3, 0xFFE3},   {163, 0xFFE8, 0xFFE4, 0xFFE4},
      {18, 0xFFE9, 0xFFE7, 0xFFE9},    {164, 0xFFE9, 0xFFE7, 0xFFE9},
      {165, 0xFFEA, 0xFFE8, 0xFFEA},   {91, 0xFFE3, 0xFFE9, 0xFFEB},
      {92, 0xFFE4, 0xFFEA, 0xFFEC},    {96, '0', '0', '0'},
      {105, '9', '9', '9'},            {100, '4', '4', '4'},
      {112, 0xFFBE, 0xFFBE, 0xFFBE},   {123, 0xFFC9, 0xFFC9, 0xFFC9},
      {117, 0xFFC3, 0xFFC3, 0xFFC3},
      // Keys that are not sent.
      {0, 0, 0, 0}, {20, 0, 0, 0}, {108, 0, 0, 0},
      {124, 0, 0, 0}, {144, 0, 0, 0}, {223, 0, 0, 0}, {255, 0, 0, 0}, {-1, 0, 0, 0},
  };
  for (const Row& r : rows) {
    const uint32_t want[3] = {r.mode0, r.mode1, r.mode2};
    for (int mode = 0; mode < 3; ++mode)
      for (int shift = 0; shift < 2; ++shift)
        EXPECT_EQ(VirtualKeyToKeysym(r.vk, shift != 0, mode, false, false, false), want[mode])
            << "vk " << r.vk << " mode " << mode << " shift " << shift;
  }
}

TEST(VirtualKeyToKeysym, DigitsAndPunctuationFollowShift) {
  const char* shiftedDigits = ")!@#$%^&*(";
  for (int d = 0; d <= 9; ++d)
    for (int mode = 0; mode < 3; ++mode) {
      EXPECT_EQ(VirtualKeyToKeysym(48 + d, false, mode, false, false, false), uint32_t('0' + d));
      EXPECT_EQ(VirtualKeyToKeysym(48 + d, true, mode, true, true, false), uint32_t(uint8_t(shiftedDigits[d])));
    }
  struct Row {
    int vk;
    char plain, shifted;
  };
  const Row rows[] = {{186, ';', ':'}, {187, '=', '+'}, {188, ',', '<'}, {189, '-', '_'},
                      {190, '.', '>'}, {191, '/', '?'}, {192, '`', '~'}, {219, '[', '{'},
                      {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'}};
  for (const Row& r : rows)
    for (int mode = 0; mode < 3; ++mode) {
      EXPECT_EQ(VirtualKeyToKeysym(r.vk, false, mode, true, false, false), uint32_t(r.plain)) << r.vk;
      EXPECT_EQ(VirtualKeyToKeysym(r.vk, true, mode, false, true, false), uint32_t(r.shifted)) << r.vk;
    }
}

TEST(VirtualKeyToKeysym, LettersFollowShiftCapsAndOtherModifiers) {
  // {shift, caps, other modifier, upper case?}
  const bool rows[][4] = {
      {false, false, false, false}, {true, false, false, true}, {false, true, false, true},
      {true, true, false, false},   {false, false, true, false}, {true, false, true, true},
      {false, true, true, false},   {true, true, true, true},
  };
  for (int vk = 65; vk <= 90; ++vk)
    for (const auto& r : rows)
      for (int mode = 0; mode < 3; ++mode)
        EXPECT_EQ(VirtualKeyToKeysym(vk, r[0], mode, r[1], r[2], false), uint32_t(r[3] ? vk : vk + 32))
            << "vk " << vk << " shift " << r[0] << " caps " << r[1] << " other " << r[2];
}

// lParam of a Windows key message: repeat count 1, the set-1 scan code,
// and the extended-key flag for an E0-prefixed key.
constexpr uint32_t KeyData(uint32_t scancode, bool extended) {
  return 1u | (scancode << 16) | (extended ? 1u << 24 : 0u);
}

std::string DescribeRdp(const std::vector<velmo::RdpKeyEvent>& events) {
  std::string out;
  char text[48];
  for (const velmo::RdpKeyEvent& e : events) {
    snprintf(text, sizeof text, "{%#x %#06x %#04x}", e.messageType, e.flags, e.code);
    out += text;
  }
  return out;
}

std::vector<velmo::RdpKeyEvent> RdpEvents(uint32_t keysym, bool down) {
  velmo::RdpKeyEvent out[velmo::kRdpMaxKeyEvents];
  const int n = velmo::RdpKeysymToKeyEvents(keysym, down, out);
  return std::vector<velmo::RdpKeyEvent>(out, out + (n > 0 ? n : 0));
}

// Every key that shares a virtual key with another key, or that had no
// row: from the X11 KeySym (what the X window layer reads) and from the
// Windows key message (virtual key and lParam), which must give the same
// ring event, to the keysym of each key-map mode, its RFB KeyEvent, and the
// RDP keyboard events of a press and a release. RDP sessions always map in
// the Windows mode; the scan codes are those of a US keyboard (set 1, E0
// keys with KBDFLAGS_EXTENDED 0x0100, Pause with KBDFLAGS_EXTENDED1 0x0200)
// as xfreerdp sends them.
TEST(KeyPath, BothWindowLayersToRfbAndRdp) {
  constexpr uint16_t S = velmo::kRdpInputScancode;
  constexpr uint16_t E = velmo::kRdpKbdFlagExtended;
  constexpr uint16_t E1 = velmo::kRdpKbdFlagExtended1;
  constexpr uint16_t R = velmo::kRdpKbdFlagRelease;
  struct Row {
    const char* name;
    uint32_t x11;                       // KeySym of the X key event
    int winVk;                          // wParam of WM_KEYDOWN
    uint32_t winKeyData;                // lParam
    int vk;                             // the ring event's virtual key
    bool keypad;                        // and its Mod_Keypad bit
    uint32_t mode0, mode1, mode2;       // keysym per key-map mode
    std::vector<velmo::RdpKeyEvent> press, release;
  };
  const Row rows[] = {
      {"keypad /", 0xFFAF, 0x6F, KeyData(0x35, true), 0x6F, true, 0xFFAF, 0xFFAF, 0xFFAF,
       {{S, E, 0x35}}, {{S, E | R, 0x35}}},
      {"keypad *", 0xFFAA, 0x6A, KeyData(0x37, false), 0x6A, true, 0xFFAA, 0xFFAA, 0xFFAA,
       {{S, 0, 0x37}}, {{S, R, 0x37}}},
      {"keypad -", 0xFFAD, 0x6D, KeyData(0x4A, false), 0x6D, true, 0xFFAD, 0xFFAD, 0xFFAD,
       {{S, 0, 0x4A}}, {{S, R, 0x4A}}},
      {"keypad +", 0xFFAB, 0x6B, KeyData(0x4E, false), 0x6B, true, 0xFFAB, 0xFFAB, 0xFFAB,
       {{S, 0, 0x4E}}, {{S, R, 0x4E}}},
      {"keypad . with Num Lock", 0xFFAE, 0x6E, KeyData(0x53, false), 0x6E, true, 0xFFAE, 0xFFAE, 0xFFAE,
       {{S, 0, 0x53}}, {{S, R, 0x53}}},
      {"keypad . without Num Lock: Delete", 0xFF9F, 0x2E, KeyData(0x53, false), 0x2E, true, 0xFFFF, 0xFFFF,
       0xFFFF, {{S, E, 0x53}}, {{S, E | R, 0x53}}},
      {"Delete", 0xFFFF, 0x2E, KeyData(0x53, true), 0x2E, false, 0xFFFF, 0xFFFF, 0xFFFF,
       {{S, E, 0x53}}, {{S, E | R, 0x53}}},
      {"keypad 7 with Num Lock: the digit", 0xFFB7, 0x67, KeyData(0x47, false), 0x67, true, '7', '7', '7',
       {{S, 0, 0x08}}, {{S, R, 0x08}}},
      {"keypad Enter", 0xFF8D, 0x0D, KeyData(0x1C, true), 0x0D, true, 0xFF8D, 0xFF8D, 0xFF8D,
       {{S, E, 0x1C}}, {{S, E | R, 0x1C}}},
      {"Return", 0xFF0D, 0x0D, KeyData(0x1C, false), 0x0D, false, 0xFF0D, 0xFF0D, 0xFF0D,
       {{S, 0, 0x1C}}, {{S, R, 0x1C}}},
      {"Print", 0xFF61, 0x2C, KeyData(0x37, true), 0x2C, false, 0xFF61, 0xFF61, 0xFF61,
       {{S, E, 0x37}}, {{S, E | R, 0x37}}},
      {"Pause: all four events on the press", 0xFF13, 0x13, KeyData(0x45, false), 0x13, false, 0xFF13, 0xFF13,
       0xFF13, {{S, E1, 0x1D}, {S, 0, 0x45}, {S, E1 | R, 0x1D}, {S, R, 0x45}}, {}},
      {"Menu", 0xFF67, 0x5D, KeyData(0x5D, true), 0x5D, false, 0xFF67, 0xFF67, 0xFF67,
       {{S, E, 0x5D}}, {{S, E | R, 0x5D}}},
      {"left Ctrl", 0xFFE3, 0x11, KeyData(0x1D, false), 0xA2, false, 0xFFE7, 0xFFE3, 0xFFE3,
       {{S, 0, 0x1D}}, {{S, R, 0x1D}}},
      {"right Ctrl", 0xFFE4, 0x11, KeyData(0x1D, true), 0xA3, false, 0xFFE8, 0xFFE4, 0xFFE4,
       {{S, E, 0x1D}}, {{S, E | R, 0x1D}}},
      {"left Alt", 0xFFE9, 0x12, KeyData(0x38, false), 0xA4, false, 0xFFE9, 0xFFE7, 0xFFE9,
       {{S, 0, 0x38}}, {{S, R, 0x38}}},
      {"right Alt", 0xFFEA, 0x12, KeyData(0x38, true), 0xA5, false, 0xFFEA, 0xFFE8, 0xFFEA,
       {{S, E, 0x38}}, {{S, E | R, 0x38}}},
      {"AltGr (right Alt of a layout with a third level)", 0xFE03, 0x12, KeyData(0x38, true), 0xA5, false, 0xFFEA,
       0xFFE8, 0xFFEA, {{S, E, 0x38}}, {{S, E | R, 0x38}}},
      {"left Shift", 0xFFE1, 0x10, KeyData(0x2A, false), 0xA0, false, 0xFFE1, 0xFFE1, 0xFFE1,
       {{S, 0, 0x2A}}, {{S, R, 0x2A}}},
      {"right Shift", 0xFFE2, 0x10, KeyData(0x36, false), 0xA1, false, 0xFFE2, 0xFFE2, 0xFFE2,
       {{S, 0, 0x36}}, {{S, R, 0x36}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The ring event each window layer makes of the key.
    struct Layer {
      const char* name;
      int vk;
      bool keypad;
    } layers[2] = {{"X", velmo::VirtualKeyFromKeySym(r.x11), velmo::IsKeypadKeySym(r.x11)}, {"Windows", 0, !r.keypad}};
    layers[1].vk = velmo::VirtualKeyFromWindowsKey(r.winVk, r.winKeyData, &layers[1].keypad);
    const uint32_t want[3] = {r.mode0, r.mode1, r.mode2};
    for (const Layer& l : layers) {
      SCOPED_TRACE(l.name);
      EXPECT_EQ(l.vk, r.vk);
      EXPECT_EQ(l.keypad, r.keypad);
      // From that event on as the canvas sends it: the keysym of each mode
      // in an RFB KeyEvent, and in Windows mode (RDP's) the keyboard events.
      for (int mode = 0; mode < 3; ++mode) {
        const uint32_t keysym = VirtualKeyToKeysym(l.vk, false, mode, false, false, l.keypad);
        EXPECT_EQ(Events(velmo::RfbBuildKeyEvent(true, keysym)), (std::vector<Event>{{true, want[mode]}}))
            << "mode " << mode;
        EXPECT_EQ(Events(velmo::RfbBuildKeyEvent(false, keysym)), (std::vector<Event>{{false, want[mode]}}))
            << "mode " << mode;
      }
      const uint32_t rdpKeysym = VirtualKeyToKeysym(l.vk, false, KeyMap_Windows, false, false, l.keypad);
      EXPECT_EQ(DescribeRdp(RdpEvents(rdpKeysym, true)), DescribeRdp(r.press));
      EXPECT_EQ(DescribeRdp(RdpEvents(rdpKeysym, false)), DescribeRdp(r.release));
    }
  }
}

TEST(CharToKeysym, Ranges) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {0, 0},          {7, 0},           {8, 0xFF08},      {9, 0xFF09},
      {10, 0xFF0D},    {11, 0},          {13, 0xFF0D},     {27, 0xFF1B},
      {31, 0},         {32, 32},         {'a', 'a'},       {126, 126},
      {127, 0},        {128, 0},         {159, 0},         {160, 160},
      {0xE9, 0xE9},    {255, 255},       {256, 0x01000100}, {0x4E2D, 0x01004E2D},
      {0xFFFD, 0x0100FFFD}, {0x10FFFF, 0x0110FFFF}, {0x110000, 0}, {0xFFFFFFFF, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(CharToKeysym(r.first), r.second) << std::hex << r.first;
}

TEST(ShortcutKeySequence, PressInOrderReleaseInReverse) {
  const std::vector<std::vector<uint32_t>> keys = {
      {0xFFE7, 0x20},         {0xFFE7, 0xFF09}, {0xFFE7, 0xFFE9, 0xFF1B}, {0xFFE3, 0xFFE7, 0x71},
      {0xFFE3, 0xFF52},       {0xFFE3, 0xFFE9, 0xFFFF}, {0xFFEB}, {0xFFEB, 0x64},
      {0xFFEB, 0x72},         {0xFFEB, 0x6C},   {0xFFE3, 0xFFE1, 0xFF1B}, {0xFFE9, 0xFF09},
  };
  for (int n = 0; n < 12; ++n) {
    std::vector<Event> want;
    for (uint32_t k : keys[size_t(n)]) want.push_back({true, k});
    for (auto it = keys[size_t(n)].rbegin(); it != keys[size_t(n)].rend(); ++it) want.push_back({false, *it});
    EXPECT_EQ(Events(ShortcutKeySequence(n)), want) << "shortcut " << n;
  }
  EXPECT_EQ(ShortcutKeySequence(5).Size(), 48u);
  for (int n : {-1, 12, 13, 1000}) EXPECT_EQ(ShortcutKeySequence(n).Size(), 0u) << n;
}

TEST(TextToKeyEvents, Cases) {
  struct Row {
    std::string text;
    std::vector<Event> want;
  };
  const Row rows[] = {
      {"Hi", Cat({ShiftTap('H'), Tap('i')})},
      {"\r\n", Tap(0xFF0D)},
      {"\r", Tap(0xFF0D)},
      {"\n\r", Cat({Tap(0xFF0D), Tap(0xFF0D)})},
      {"a\r\n\r\nb", Cat({Tap('a'), Tap(0xFF0D), Tap(0xFF0D), Tap('b')})},
      {"\t", Tap(0xFF09)},
      {"\b\x1b", Cat({Tap(0xFF08), Tap(0xFF1B)})},
      {"\xC3\xA9", Tap(0xE9)},
      {"\xE4\xB8\xAD", Tap(0x01004E2D)},
      {"\x80", Tap(0x0100FFFD)},
      {"\xF0\x9F\x98\x80", Tap(0x0101F600)},
      {std::string("\x01\x7f\xc2\x80 ", 5), Tap(' ')},  // controls and C1 are skipped
      {"1!2@", Cat({Tap('1'), ShiftTap('!'), Tap('2'), ShiftTap('@')})},
      {"Z~", Cat({ShiftTap('Z'), ShiftTap('~')})},
      {"\x01", {}},
      {"", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(Events(Type(r.text)), r.want) << "text of " << r.text.size() << " bytes";

  // Every US-keyboard shifted symbol is wrapped in Shift, every other
  // printable character is not.
  const std::string shifted = "!\"#$%&()*+:<>?@^_{|}~ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int c = 32; c <= 126; ++c) {
    auto ev = Events(Type(std::string(1, char(c))));
    bool wantShift = shifted.find(char(c)) != std::string::npos;
    EXPECT_EQ(ev, wantShift ? ShiftTap(uint32_t(c)) : Tap(uint32_t(c))) << "char " << c;
  }
}

TEST(TextToKeyEvents, OnlyTheFirst16384BytesAreTyped) {
  std::string s(16384, 'a');
  s += "bbbb";
  auto ev = Events(Type(s));
  ASSERT_EQ(ev.size(), 2u * 16384);
  EXPECT_EQ(ev.back(), (Event{false, 'a'}));
  // A multi-byte character cut by the limit reads as one replacement.
  std::string cut(16383, 'x');
  cut += "\xE4\xB8\xAD";
  auto ev2 = Events(Type(cut));
  ASSERT_EQ(ev2.size(), 2u * 16384);
  EXPECT_EQ(ev2.back(), (Event{false, 0x0100FFFD}));
}

}  // namespace
