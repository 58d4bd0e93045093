#include <gtest/gtest.h>
#include <string.h>
#include <random>
#include <string>
#include "VUnicode.h"

using namespace velmo;

static std::u16string WStr(const VWString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.Data()), size_t(s.Length()));
}
static std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }
static VWString ToW(const std::string& s) { return Utf8ToUtf16(s.data(), int64_t(s.size())); }
static VString ToU(const std::u16string& s) {
  return Utf16ToUtf8(reinterpret_cast<const VWChar*>(s.data()), int64_t(s.size()) * 2);
}

TEST(Utf8, DecodeTable) {
  const struct { const char* bytes; int len; uint32_t cp; int used; } cases[] = {
      {"A", 1, 'A', 1},
      {"\xC0\x80", 2, 0xFFFD, 1},            // overlong zero
      {"\xED\xA0\x80", 3, 0xFFFD, 1},        // surrogate
      {"\xF4\x90\x80\x80", 4, 0xFFFD, 1},    // above U+10FFFF
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xC3\xA9", 1, 0xFFFD, 1},            // cut off by the length
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xEF\xBF\xBF", 3, 0xFFFF, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"\x80", 1, 0xFFFD, 1},
      {"\xFF", 1, 0xFFFD, 1},
      {"\xE0\x9F\x80", 3, 0xFFFD, 1},        // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", 4, 0xFFFD, 1},    // overlong 4-byte
      {"\xC2\x80", 2, 0x80, 2},
      {"\xDF\xBF", 2, 0x7FF, 2},
      {"\xE0\xA0\x80", 3, 0x800, 3},
      {"\xED\x9F\xBF", 3, 0xD7FF, 3},
      {"\xEE\x80\x80", 3, 0xE000, 3},
      {"\xF0\x90\x80\x80", 4, 0x10000, 4},
  };
  for (auto& c : cases) {
    uint32_t cp = 12345;
    EXPECT_EQ(Utf8Decode(c.bytes, c.len, &cp), c.used) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
    EXPECT_EQ(Utf8SequenceLength(c.bytes, c.len), c.cp == 0xFFFD ? 0 : c.used);
  }
  uint32_t cp = 7;
  EXPECT_EQ(Utf8Decode(nullptr, 3, &cp), 0);
  EXPECT_EQ(cp, 0u);
  cp = 7;
  EXPECT_EQ(Utf8Decode("a", 0, &cp), 0);
  EXPECT_EQ(cp, 0u);
  EXPECT_EQ(Utf8SequenceLength("", 0), 0);
  EXPECT_EQ(Utf8SequenceLength(nullptr, 4), 0);
}

TEST(Utf8, DecodeReplacingMaximalSubparts) {
  const struct { const char* bytes; int len; uint32_t cp; int used; } cases[] = {
      {"\xE2\x82" "A", 3, 0xFFFD, 2},
      {"\xE2\x82", 2, 0xFFFD, 2},
      {"\xF0\x9F\x98" "A", 4, 0xFFFD, 3},
      {"\xF0\x9F\x98", 3, 0xFFFD, 3},
      {"\xF0\x9F" "A", 3, 0xFFFD, 2},
      {"\xF0\x80\x80", 3, 0xFFFD, 1},   // second byte outside F0's range
      {"\xED\xA0\x80", 3, 0xFFFD, 1},
      {"\xE2", 1, 0xFFFD, 1},           // ends after the lead
      {"\xC1\xBF", 2, 0xFFFD, 1},
      {"\xF5\x80\x80\x80", 4, 0xFFFD, 1},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
  };
  for (auto& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(Utf8DecodeReplacing(c.bytes, c.len, &cp), c.used) << c.bytes;
    EXPECT_EQ(cp, c.cp);
  }
}

TEST(Utf8, EncodeAllScalarValues) {
  char buf[4];
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
    int n = Utf8Encode(cp, buf);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      ASSERT_EQ(n, 0);
      ASSERT_EQ(buf[0], 0);
      continue;
    }
    ASSERT_EQ(n, cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);
    uint32_t back = 0;
    ASSERT_EQ(Utf8Decode(buf, n, &back), n);
    ASSERT_EQ(back, cp);
    ASSERT_EQ(Utf8SequenceLength(buf, n), n);
  }
  EXPECT_EQ(Utf8Encode(0x110000, buf), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(Utf8Encode('A', nullptr), 0);
}

TEST(Utf8, Validate) {
  EXPECT_FALSE(Utf8Validate(nullptr, 0));
  EXPECT_TRUE(Utf8Validate("", 0));
  EXPECT_TRUE(Utf8Validate("plain ascii text that is longer than sixteen bytes", 50));
  EXPECT_TRUE(Utf8Validate("h\xC3\xA9llo \xF0\x9F\x98\x80", 11));
  EXPECT_FALSE(Utf8Validate("h\xC3llo", 5));
  EXPECT_FALSE(Utf8Validate("\xC3", 1));
  // The first zero byte ends the check.
  EXPECT_TRUE(Utf8Validate("ok\0\xFF", 4));
  std::string s(100, 'a');
  s[77] = char(0xFF);
  EXPECT_FALSE(Utf8Validate(s.data(), int64_t(s.size())));
  EXPECT_TRUE(Utf8Validate(s.data(), 77));
  s[77] = 0;
  EXPECT_TRUE(Utf8Validate(s.data(), int64_t(s.size())));
}

TEST(Utf8ToUtf16, EdgeCases) {
  EXPECT_EQ(WStr(ToW("\xE2\x82" "A")), u"\uFFFDA");
  EXPECT_EQ(WStr(ToW("\xF0\x9F\x98\x80")), std::u16string({0xD83D, 0xDE00}));
  EXPECT_TRUE(Utf8ToUtf16(nullptr, 4).IsNull());
  EXPECT_TRUE(Utf8ToUtf16("abc", 0).IsNull());
  EXPECT_TRUE(Utf8ToUtf16("abc", int64_t(0x7fffffff)).IsNull());
  // Stops at the first zero byte, also inside an ASCII run of 16.
  std::string z("0123456789abcdef0123\0xyz", 24);
  EXPECT_EQ(WStr(ToW(z)), u"0123456789abcdef0123");
  std::string z2("01234\0" "6789abcdef0123456789", 26);
  EXPECT_EQ(WStr(ToW(z2)), u"01234");
  VWString empty = ToW(std::string("\0a", 2));
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(empty.Length(), 0);
  // Long mixed text around the 16-byte steps.
  std::string mixed;
  std::u16string expect;
  for (int i = 0; i < 300; i++) {
    mixed += "abcdefghijklmnopq";
    expect += u"abcdefghijklmnopq";
    mixed += "\xC3\xA9\xE4\xB8\xAD";
    expect += u"\u00e9\u4e2d";
  }
  EXPECT_EQ(WStr(ToW(mixed)), expect);
}

TEST(Utf16ToUtf8, EdgeCases) {
  EXPECT_EQ(Str(ToU(std::u16string({0xD800, 'A'}))), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(Str(ToU(std::u16string({0xDC00, 'A'}))), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(Str(ToU(std::u16string({'A', 0xD800}))), "A\xEF\xBF\xBD");
  EXPECT_EQ(Str(ToU(std::u16string({0xD83D, 0xDE00}))), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Str(ToU(std::u16string({'a', 'b', 0, 'c'}))), "ab");
  EXPECT_TRUE(ToU(std::u16string({0, 'a'})).IsNull());
  EXPECT_TRUE(Utf16ToUtf8(nullptr, 8).IsNull());
  EXPECT_TRUE(Utf16ToUtf8(reinterpret_cast<const VWChar*>(u"ab"), 1).IsNull());
  EXPECT_EQ(Str(Utf16ToUtf8(reinterpret_cast<const VWChar*>(u"abc"), 5)), "ab");  // odd byte count
  std::u16string s;
  std::string expect;
  for (int i = 0; i < 200; i++) {
    s += u"0123456789abcdefXYZ\u00e9\u4e2d";
    expect += "0123456789abcdefXYZ\xC3\xA9\xE4\xB8\xAD";
    s += char16_t(0xD83D);
    s += char16_t(0xDE00);
    expect += "\xF0\x9F\x98\x80";
  }
  EXPECT_EQ(Str(ToU(s)), expect);
}

TEST(Utf8ToUtf16, RoundTripRandomValidText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; round++) {
    std::string utf8;
    int n = int(rng() % 64);
    for (int i = 0; i < n; i++) {
      uint32_t cp;
      switch (rng() % 4) {
        case 0: cp = 1 + rng() % 0x7F; break;
        case 1: cp = 0x80 + rng() % 0x780; break;
        case 2: cp = 0x800 + rng() % 0xF800; break;
        default: cp = 0x10000 + rng() % 0x100000; break;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';
      char b[4];
      utf8.append(b, size_t(Utf8Encode(cp, b)));
    }
    VWString w = ToW(utf8);
    VString back = w.ToUtf8();
    ASSERT_EQ(Str(back), utf8);
    ASSERT_TRUE(Utf8Validate(utf8.data(), int64_t(utf8.size())));
  }
}
