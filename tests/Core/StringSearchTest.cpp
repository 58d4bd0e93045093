// VString comparison, search, substrings and trimming; FindBytes against
// std::string::find on random texts, including the Two-Way fallback.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include "VString.h"

using namespace velmo;

TEST(StringSearch, Substrings) {
  VString s("abcdef");
  EXPECT_EQ(s.Right(2).Compare("cdef"), 0);
  EXPECT_TRUE(s.Right(10).IsNull());
  EXPECT_TRUE(s.Right(6).IsNull());
  EXPECT_EQ(s.Right(-3).Compare("abcdef"), 0);
  EXPECT_TRUE(s.Left(-1).IsNull());
  EXPECT_TRUE(s.Left(0).IsNull());
  EXPECT_EQ(s.Left(2).Compare("ab"), 0);
  EXPECT_EQ(s.Left(99).Compare("abcdef"), 0);
  EXPECT_EQ(s.Mid(1, 3).Compare("bcd"), 0);
  EXPECT_TRUE(s.Mid(1, 0).IsNull());
  VString kv("key=value");
  int i = kv.IndexOf('=');
  EXPECT_EQ(kv.Left(i).Compare("key"), 0);
  EXPECT_EQ(kv.Right(i + 1).Compare("value"), 0);
  EXPECT_EQ(s.Compare("abcdef"), 0);  // the source is unchanged
  VWString w(VW("abcdef"));
  EXPECT_EQ(w.Right(2).Compare(VW("ef")), 0);
  EXPECT_EQ(w.Right(10).Compare(VW("abcdef")), 0);
  EXPECT_TRUE(w.Right(-1).IsNull());
  EXPECT_EQ(w.Compare(nullptr), 1);
  EXPECT_EQ(VWString().Compare(nullptr), 0);
  EXPECT_LT(w.Compare(VW("abd")), 0);
}

TEST(StringSearch, CompareAndAffixes) {
  VString s("Hello");
  EXPECT_EQ(s.Compare("Hello"), 0);
  EXPECT_EQ(s.Compare("Hellp"), -1);
  EXPECT_EQ(s.Compare("Hell"), 1);
  EXPECT_EQ(s.Compare(nullptr), 1);
  EXPECT_EQ(VString().Compare(nullptr), 0);
  EXPECT_EQ(VString("\xC3").Compare("a"), 1);  // bytes compare unsigned
  EXPECT_EQ(s.CompareNoCase("hELLO"), 0);
  EXPECT_EQ(s.CompareNoCase("help"), -1);
  EXPECT_EQ(s.CompareNoCase(nullptr), 1);
  EXPECT_TRUE(VString().StartsWith(VStringRef()));
  EXPECT_TRUE(VString().EndsWith(""));
  EXPECT_TRUE(s.StartsWith("He"));
  EXPECT_FALSE(s.StartsWith("he"));
  EXPECT_TRUE(s.EndsWith("llo"));
  EXPECT_FALSE(s.EndsWith("Hello!"));
  EXPECT_FALSE(s.StartsWith("Hello!"));
}

TEST(StringSearch, IndexOf) {
  VString s("hello world");
  EXPECT_EQ(s.IndexOf('o'), 4);
  EXPECT_EQ(s.LastIndexOf('o'), 7);
  EXPECT_EQ(s.IndexOf('z'), -1);
  EXPECT_EQ(VString().IndexOf('a'), -1);
  EXPECT_EQ(s.IndexOf("world"), 6);
  EXPECT_EQ(s.IndexOf(""), 0);
  EXPECT_EQ(s.IndexOf(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(s.IndexOf("o", 5), 7);
  EXPECT_EQ(s.IndexOf("o", -1), -1);
  EXPECT_EQ(s.IndexOf("o", 12), -1);
  EXPECT_EQ(VString("abcde").IndexOf("", 5), 5);
  EXPECT_EQ(VString("abcd").IndexOf("", 5), -1);
  EXPECT_EQ(s.IndexOfAny("wr"), 6);
  EXPECT_EQ(s.IndexOfAny("xyz"), -1);
  EXPECT_EQ(s.IndexOfAny(nullptr), -1);
  VString withZero(std::string("ab\0cd", 5).c_str(), 5);
  EXPECT_EQ(withZero.IndexOf('d'), -1);  // searches stop at the first zero byte
  EXPECT_EQ(withZero.IndexOf("cd"), -1);
  EXPECT_EQ(withZero.LastIndexOf('d'), 4);
  // A pattern found only after many near-misses of its first and last bytes.
  std::string text;
  for (int i = 0; i < 2000; i++) text += "axxxxxxxxb";
  text += "aQQQQQQQQb";
  VString t(text.c_str());
  EXPECT_EQ(t.IndexOf("aQQQQQQQQb"), 20000);
  EXPECT_EQ(FindBytes(text.data(), int(text.size()), "aQQQQQQQQb", 10), 20000);
  EXPECT_EQ(FindBytes(text.data(), int(text.size()), "aQQQQQQQQc", 10), -1);
}

TEST(StringSearch, FindBytesMatchesStdFind) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; round++) {
    int alphabet = 1 + int(rng() % 4);
    int n = int(rng() % 400);
    int m = 1 + int(rng() % 20);
    std::string text, pattern;
    for (int i = 0; i < n; i++) text += char('a' + rng() % alphabet);
    for (int i = 0; i < m; i++) pattern += char('a' + rng() % alphabet);
    if (rng() % 3 == 0 && n > m) text.replace(rng() % (n - m), size_t(m), pattern);
    size_t expected = text.find(pattern);
    int got = FindBytes(text.data(), int(text.size()), pattern.data(), m);
    ASSERT_EQ(got, expected == std::string::npos ? -1 : int(expected)) << text << " / " << pattern;
  }
  // Long periodic and aperiodic patterns that exhaust the candidate filter.
  for (int round = 0; round < 200; round++) {
    std::string unit = round % 2 ? "ab" : "abaab";
    std::string pattern;
    while (pattern.size() < 8 + size_t(round % 50)) pattern += unit;
    pattern += round % 4 < 2 ? "cab" : "ab";  // first and last bytes match everywhere
    std::string text;
    while (text.size() < 5000) text += unit;
    text += "c";
    if (round % 3 == 0) text.insert(3000 + size_t(round), pattern);
    size_t expected = text.find(pattern);
    int got = FindBytes(text.data(), int(text.size()), pattern.data(), int(pattern.size()));
    ASSERT_EQ(got, expected == std::string::npos ? -1 : int(expected)) << round;
  }
  EXPECT_EQ(FindBytes("abc", 3, "", 0), 0);
  EXPECT_EQ(FindBytes(nullptr, 3, "a", 1), -1);
  EXPECT_EQ(FindBytes("ab", 2, "abc", 3), -1);
}

TEST(StringSearch, TrimAndLower) {
  VString s(" \t\r\nx \v\f");
  s.Trim();
  EXPECT_EQ(s.Compare("x"), 0);
  VString nb("\xA0x\xA0");
  nb.Trim();
  EXPECT_EQ(nb.Compare("\xA0x\xA0"), 0);
  VString left("  ab ");
  left.TrimLeft();
  EXPECT_EQ(left.Compare("ab "), 0);
  EXPECT_EQ(left.Length(), 3);
  left.TrimRight();
  EXPECT_EQ(left.Compare("ab"), 0);
  EXPECT_EQ(left.Length(), 2);
  VString all("   ");
  all.Trim();
  EXPECT_TRUE(all.IsEmpty());
  VString shared("  shared  ");
  VString copy = shared;
  copy.Trim();
  EXPECT_EQ(copy.Compare("shared"), 0);
  EXPECT_EQ(shared.Compare("  shared  "), 0);
  VString mixed("MiXeD 123 ÄÖ");
  VString before = mixed;
  mixed.MakeLower();
  EXPECT_EQ(mixed.Compare("mixed 123 ÄÖ"), 0);
  EXPECT_EQ(before.Compare("MiXeD 123 ÄÖ"), 0);
  VString empty;
  empty.Trim();
  empty.MakeLower();
  EXPECT_TRUE(empty.IsNull());
}

TEST(StringSearch, TrimRightChars) {
  VString s("line\r\n\r\n");
  s.TrimRightChars("\r\n");
  EXPECT_EQ(s.Compare("line"), 0);
  EXPECT_EQ(s.Length(), 4);
  // "é" is C3 A9; a lone A9 at the end is not the whole sequence.
  VString partial("ab\xA9");
  partial.TrimRightChars("\xC3\xA9");
  EXPECT_EQ(partial.Compare("ab\xA9"), 0);
  VString whole("ab\xC3\xA9\xC3\xA9");
  whole.TrimRightChars("\xC3\xA9");
  EXPECT_EQ(whole.Compare("ab"), 0);
  VString middle("a\r\nb");
  middle.TrimRightChars("\r\n");
  EXPECT_EQ(middle.Compare("a\r\nb"), 0);
  VString self("xxyy");
  self.TrimRightChars(self.Data() + 2);  // the set lies inside the string
  EXPECT_EQ(self.Compare("xx"), 0);
  VString untouched("abc");
  untouched.TrimRightChars("");
  untouched.TrimRightChars(nullptr);
  EXPECT_EQ(untouched.Compare("abc"), 0);
}
