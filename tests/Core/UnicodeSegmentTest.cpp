#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "VUnicode.h"

using namespace velmo;

static std::string U8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t cp : cps) {
    char b[4];
    s.append(b, size_t(Utf8Encode(cp, b)));
  }
  return s;
}

// Boundaries found by walking forward from the start.
static std::vector<int> Walk(const std::string& s) {
  std::vector<int> b;
  int pos = 0, len = int(s.size());
  while (pos < len) {
    int next = Utf8NextGraphemeBoundary(s.data(), pos, len);
    EXPECT_GT(next, pos);
    if (next <= pos) break;
    b.push_back(next);
    pos = next;
  }
  return b;
}

TEST(CombiningClass, Table) {
  int count = 0;
  const VCombiningClassPair* t = UnicodeCombiningClassTable(&count);
  ASSERT_EQ(count, 934);
  EXPECT_EQ(t[0].codePoint, 0x300u);
  EXPECT_EQ(t[count - 1].codePoint, 0x1E94Au);
  for (int i = 1; i < count; i++) ASSERT_LT(t[i - 1].codePoint, t[i].codePoint);
  for (int i = 0; i < count; i++) {
    ASSERT_GT(t[i].combiningClass, 0u);
    ASSERT_EQ(UnicodeCombiningClass(t[i].codePoint), t[i].combiningClass);
  }
  EXPECT_EQ(UnicodeCombiningClass(0x301), 230);
  EXPECT_EQ(UnicodeCombiningClass(0x1E94A), 7);
  EXPECT_EQ(UnicodeCombiningClass(0x41), 0);
  EXPECT_EQ(UnicodeCombiningClass(0xD800), 0);
  EXPECT_EQ(UnicodeCombiningClass(0x110000), 0);
  EXPECT_EQ(UnicodeCombiningClass(0x2FF), 0);
  EXPECT_EQ(UnicodeCombiningClass(0x1E94B), 0);
  // Unicode 16.0 additions.
  EXPECT_EQ(UnicodeCombiningClass(0x0897), 230);
  EXPECT_EQ(UnicodeCombiningClass(0x10D69), 230);
  EXPECT_EQ(UnicodeCombiningClass(0x10D6D), 230);
  EXPECT_EQ(UnicodeCombiningClass(0x113CE), 9);
  EXPECT_EQ(UnicodeCombiningClass(0x113D0), 9);
  EXPECT_EQ(UnicodeCombiningClass(0x1612F), 9);
  EXPECT_EQ(UnicodeCombiningClass(0x1E5EE), 230);
  EXPECT_EQ(UnicodeCombiningClass(0x1E5EF), 220);
}

TEST(GraphemeBreak, Classes) {
  const struct { uint32_t cp; GraphemeBreak cls; } cases[] = {
      {0x00, GraphemeBreak_Control},  {0x0A, GraphemeBreak_LF},       {0x0D, GraphemeBreak_CR},
      {0x20, GraphemeBreak_Other},    {0x7F, GraphemeBreak_Control},  {0x9F, GraphemeBreak_Control},
      {0xA0, GraphemeBreak_Other},    {0xAD, GraphemeBreak_Control},  {0x0301, GraphemeBreak_Extend},
      {0x200D, GraphemeBreak_ZWJ},    {0x200C, GraphemeBreak_Extend}, {0x1F1E6, GraphemeBreak_RegionalIndicator},
      {0x0600, GraphemeBreak_Prepend}, {0x0903, GraphemeBreak_SpacingMark}, {0x1100, GraphemeBreak_L},
      {0x1160, GraphemeBreak_V},      {0x11A8, GraphemeBreak_T},      {0xAC00, GraphemeBreak_LV},
      {0xAC01, GraphemeBreak_LVT},    {0xD7A3, GraphemeBreak_LVT},    {0xFEFF, GraphemeBreak_Control},
      {0x1F3FB, GraphemeBreak_Extend}, {0xE0020, GraphemeBreak_Extend}, {0xE0001, GraphemeBreak_Control},
      {0xFE0F, GraphemeBreak_Extend}, {0x4E2D, GraphemeBreak_Other},  {0x1F600, GraphemeBreak_Other},
  };
  for (auto& c : cases) EXPECT_EQ(GraphemeBreakProperty(c.cp), c.cls) << std::hex << c.cp;
  EXPECT_TRUE(IsExtendedPictographic(0x1F600));
  EXPECT_TRUE(IsExtendedPictographic(0xA9));
  EXPECT_TRUE(IsExtendedPictographic(0x2764));
  EXPECT_FALSE(IsExtendedPictographic(0x1F1E6));
  EXPECT_FALSE(IsExtendedPictographic(0x1F3FB));
  EXPECT_FALSE(IsExtendedPictographic('A'));
}

TEST(GraphemeBreak, Clusters) {
  const uint32_t RI_D = 0x1F1E9, RI_E = 0x1F1EA, RI_F = 0x1F1EB;
  struct Case { std::string text; std::vector<int> bounds; };
  const std::string flag = U8({RI_D, RI_E});
  const std::string family = U8({0x1F468, 0x1F3FB, 0x200D, 0x1F469, 0x1F3FD, 0x200D, 0x1F467});
  const Case cases[] = {
      {flag, {8}},
      {U8({RI_D, RI_E, RI_F}), {8, 12}},
      {U8({RI_D, RI_E, RI_F, RI_D}), {8, 16}},
      {family, {int(family.size())}},
      {"\r\n", {2}},
      {"\r\r\n", {1, 3}},
      {"a\r\nb", {1, 3, 4}},
      {U8({0x1100, 0x1161, 0x11A8}), {9}},                 // L V T
      {U8({0xAC00, 0x11A8, 0x1100}), {6, 9}},              // LV T | L
      {U8({'e', 0x301, 0x302, 'x'}), {5, 6}},
      {U8({0x0600, 'a', 'b'}), {3, 4}},                    // Prepend joins what follows
      {U8({'a', 0x0903}), {4}},                            // SpacingMark
      {U8({'a', 0x200D, 0x1F600}), {4, 8}},                // ZWJ after a non-pictograph
      {U8({0x2764, 0xFE0F, 0x200D, 0x1F525}), {13}},       // heart on fire
      {U8({'a', 0x01, 'b'}), {1, 2, 3}},
      {U8({0x0301}), {2}},
      {std::string("a\x80" "b", 3), {1, 2, 3}},
      {std::string("\xE2\x82" "b", 3), {1, 2, 3}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Walk(c.text), c.bounds) << c.text;
    // Prev agrees with the forward walk at every boundary and inside clusters.
    std::vector<int> all = {0};
    all.insert(all.end(), c.bounds.begin(), c.bounds.end());
    int len = int(c.text.size());
    for (int p = 1; p <= len; p++) {
      int expect = 0;
      for (int b : all)
        if (b < p) expect = b;
      int got = Utf8PrevGraphemeBoundary(c.text.data(), p, len);
      // Inside a multi-byte character the result is that character's start.
      int s = p;
      bool inside = false;
      for (int k = 1; k <= 3 && p - k >= 0; k++) {
        unsigned char b = (unsigned char)c.text[size_t(p - k)];
        if ((b & 0xC0) == 0x80) continue;
        if (b >= 0xC2 && Utf8SequenceLength(c.text.data() + p - k, len - (p - k)) > k) {
          s = p - k;
          inside = true;
        }
        break;
      }
      if (inside) {
        EXPECT_EQ(got, s) << c.text << " at " << p;
      } else {
        EXPECT_EQ(got, expect) << c.text << " at " << p;
      }
    }
  }
}

TEST(GraphemeBreak, EdgeCases) {
  const std::string flag = U8({0x1F1E9, 0x1F1EA});
  EXPECT_EQ(Utf8PrevGraphemeBoundary(flag.data(), 8, 8), 0);
  const std::string euro = "a\xE2\x82\xAC";
  EXPECT_EQ(Utf8PrevGraphemeBoundary(euro.data(), 2, 4), 1);  // one byte into a 3-byte character
  const std::string mark = U8({'x', 'e', 0x301});
  EXPECT_EQ(Utf8PrevGraphemeBoundary(mark.data(), 4, 4), 1);
  const std::string lone("ab\x80" "cd", 5);
  EXPECT_EQ(Utf8NextGraphemeBoundary(lone.data(), 2, 5), 3);
  EXPECT_EQ(Utf8NextGraphemeBoundary(nullptr, 0, 5), 0);
  EXPECT_EQ(Utf8NextGraphemeBoundary("abc", 0, 0), 0);
  EXPECT_EQ(Utf8NextGraphemeBoundary("abc", -5, 3), 1);
  EXPECT_EQ(Utf8NextGraphemeBoundary("abc", 3, 3), 3);
  EXPECT_EQ(Utf8NextGraphemeBoundary("abc", 9, 3), 3);
  EXPECT_EQ(Utf8PrevGraphemeBoundary(nullptr, 2, 3), 0);
  EXPECT_EQ(Utf8PrevGraphemeBoundary("abc", 0, 3), 0);
  EXPECT_EQ(Utf8PrevGraphemeBoundary("abc", 2, 0), 0);
  EXPECT_EQ(Utf8PrevGraphemeBoundary("abc", 9, 3), 2);
  // Starting in the middle of a run of regional indicators counts the run
  // before the position.
  const std::string ri3 = U8({0x1F1E9, 0x1F1EA, 0x1F1EB, 0x1F1EC});
  EXPECT_EQ(Utf8NextGraphemeBoundary(ri3.data(), 4, 16), 8);
  EXPECT_EQ(Utf8NextGraphemeBoundary(ri3.data(), 8, 16), 16);
  EXPECT_EQ(Utf8PrevGraphemeBoundary(ri3.data(), 16, 16), 8);
  EXPECT_EQ(Utf8PrevGraphemeBoundary(ri3.data(), 12, 16), 8);
}
