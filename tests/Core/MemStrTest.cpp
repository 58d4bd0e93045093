// velmo-test-labels: tsan
// Byte-string and memory functions: the documented edge cases and agreement
// with straightforward reference loops on random inputs.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "VRuntime.h"

namespace {

int RefSign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

const char* RefStrstr(const char* h, const char* n) {
  size_t m = 0;
  while (n[m]) m++;
  for (const char* p = h;; p++) {
    size_t i = 0;
    while (i < m && p[i] == n[i]) i++;
    if (i == m) return p;
    if (!*p) return nullptr;
  }
}

}  // namespace

TEST(MemStr, DocumentedEdges) {
  const unsigned char a[] = {0x01}, b[] = {0xFF};
  EXPECT_EQ(velmo::memcmp(a, b, 1), -1);
  EXPECT_EQ(velmo::memcmp(b, a, 1), 1);
  EXPECT_EQ(velmo::memcmp(a, b, 0), 0);
  EXPECT_EQ(velmo::memcmp(a, a, 1), 0);

  char dst[5];
  velmo::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(velmo::strncpy(dst, "ab", 5), dst);
  EXPECT_EQ(std::string(dst, 5), std::string("ab\0\0\0", 5));

  EXPECT_EQ(velmo::strlen(nullptr), 0u);
  EXPECT_EQ(velmo::strnlen(nullptr, 5), 0u);
  EXPECT_EQ(velmo::strnlen("abc", 0), 0u);
  EXPECT_EQ(velmo::strnlen("abcdef", 3), 3u);
  EXPECT_EQ(velmo::memchr(nullptr, 'a', 5), nullptr);
  EXPECT_EQ(velmo::strchr(nullptr, 'a'), nullptr);
  EXPECT_EQ(velmo::strrchr(nullptr, 'a'), nullptr);
  const char* s = "hello";
  EXPECT_EQ(velmo::strchr(s, 0), s + 5);
  EXPECT_EQ(velmo::strrchr(s, 0), s + 5);
  EXPECT_EQ(velmo::strrchr(s, 'l'), s + 3);
  EXPECT_EQ(velmo::strpbrk("", "abc"), nullptr);
  EXPECT_EQ(velmo::strpbrk(s, "ol"), s + 2);
  EXPECT_EQ(velmo::strcasecmp("HeLLo", "hello"), 0);
  EXPECT_EQ(velmo::strcasecmp("a", "C"), 'a' - 'c');
  EXPECT_EQ(velmo::strcasecmp("[", "a"), '[' - 'a');  // '[' is not folded
  EXPECT_EQ(velmo::strcmp("a", "ab"), -1);
  EXPECT_EQ(velmo::strcmp("\xff", "a"), 1);
  EXPECT_EQ(velmo::strncmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(velmo::strncmp("abcX", "abcY", 4), -1);
  EXPECT_EQ(velmo::strstr(nullptr, "a"), nullptr);
  EXPECT_EQ(velmo::strstr(s, nullptr), nullptr);
  EXPECT_EQ(velmo::strstr(s, ""), s);
  EXPECT_EQ(velmo::strstr("", "a"), nullptr);
  EXPECT_EQ(velmo::strstr(s, "lo"), s + 3);
  EXPECT_EQ(velmo::strstr(s, "o"), s + 4);
  EXPECT_EQ(velmo::MemSearch(s, 5, "", 0), s);
  EXPECT_EQ(velmo::MemSearch(s, 2, "hel", 3), nullptr);
  EXPECT_EQ(velmo::MemSearch(nullptr, 2, "h", 1), nullptr);
  const velmo::VWChar w1[] = {'a', 0xFFFF, 0}, w2[] = {'a', 'b', 0};
  EXPECT_EQ(velmo::wcscmp(w1, w2), 1);
  EXPECT_EQ(velmo::wcscmp(w2, w2), 0);
  EXPECT_EQ(velmo::wcslen(w1), 2u);
  EXPECT_EQ(velmo::wcslen(nullptr), 0u);
  EXPECT_EQ(velmo::ByteSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(velmo::abs(-7), 7);
  char lower[] = "MiXeD 123 \xc4Z";
  velmo::StrToLowerAscii(lower);
  EXPECT_STREQ(lower, "mixed 123 \xc4z");
  velmo::StrToLowerAscii(nullptr);
  char digits[32];
  int length = 0;
  char* first = velmo::FormatUInt64Backward(digits + 32, 18446744073709551615ull, &length);
  EXPECT_EQ(std::string(first, size_t(length)), "18446744073709551615");
  first = velmo::FormatUInt64Backward(digits + 32, 0, &length);
  EXPECT_EQ(std::string(first, size_t(length)), "0");
  first = velmo::FormatUInt64Backward(digits + 32, 100, &length);
  EXPECT_EQ(std::string(first, size_t(length)), "100");
}

TEST(MemStr, PeriodicNeedleHasNoFalseMatch) {
  std::string hay;
  for (int i = 0; i < 50; i++) hay += "abababac";
  EXPECT_EQ(velmo::MemSearch(hay.data(), hay.size(), "abababab", 8), nullptr);
  std::string withMatch = hay + "abababab";
  EXPECT_EQ(velmo::MemSearch(withMatch.data(), withMatch.size(), "abababab", 8), withMatch.data() + hay.size());
  EXPECT_EQ(velmo::strstr(withMatch.c_str(), "abababab"), withMatch.c_str() + hay.size());
}

TEST(MemStr, StrstrFindsMatchAcrossWindowBorders) {
  std::mt19937 rng(99);
  std::string hay(100000, 'a');
  for (char& c : hay) c = char('a' + rng() % 3);
  std::string needle(300, 'z');
  for (char& c : needle) c = char('a' + rng() % 3);
  needle[0] = 'q';
  // 300 bytes at offset 400: across the first window's end (300 + 256).
  for (size_t at : {size_t(400), size_t(556 - 150), size_t(60000), size_t(100000 - 300)}) {
    std::string h = hay;
    h.replace(at, needle.size(), needle);
    EXPECT_EQ(velmo::strstr(h.c_str(), needle.c_str()), h.c_str() + at) << at;
  }
  EXPECT_EQ(velmo::strstr(hay.c_str(), needle.c_str()), nullptr);
}

TEST(MemStr, RandomAgainstReferenceLoops) {
  std::mt19937 rng(5);
  std::vector<unsigned char> bufA(5000 + 64), bufB(5000 + 64);
  for (int round = 0; round < 3000; round++) {
    size_t n = rng() % 300;
    size_t ia = rng() % 16, ib = rng() % 16;
    unsigned char* a = bufA.data() + ia;
    unsigned char* b = bufB.data() + ib;
    int alphabet = 1 + int(rng() % 4);
    for (size_t i = 0; i < n + 16; i++) a[i] = b[i] = (unsigned char)('a' + rng() % alphabet);
    if (n && rng() % 2) b[rng() % n] ^= (unsigned char)(1 + rng() % 255);
    int ref = 0;
    for (size_t i = 0; i < n && !ref; i++) ref = RefSign(int(a[i]) - int(b[i]));
    ASSERT_EQ(velmo::memcmp(a, b, n), ref);
    a[n] = 0;
    b[n] = 0;
    ASSERT_EQ(velmo::strlen(reinterpret_cast<char*>(a)), std::char_traits<char>::length(reinterpret_cast<char*>(a)));
    int refStr = 0;
    for (size_t i = 0;; i++) {
      if (a[i] != b[i]) {
        refStr = a[i] < b[i] ? -1 : 1;
        break;
      }
      if (!a[i]) break;
    }
    ASSERT_EQ(velmo::strcmp(reinterpret_cast<char*>(a), reinterpret_cast<char*>(b)), refStr);
    size_t m = 1 + rng() % 6;
    std::string needle;
    for (size_t i = 0; i < m; i++) needle += char('a' + rng() % alphabet);
    ASSERT_EQ(velmo::strstr(reinterpret_cast<char*>(a), needle.c_str()),
              RefStrstr(reinterpret_cast<char*>(a), needle.c_str()));
    int c = 'a' + int(rng() % 5);
    const void* refChr = nullptr;
    for (size_t i = 0; i < n; i++)
      if (a[i] == c) {
        refChr = a + i;
        break;
      }
    ASSERT_EQ(velmo::memchr(a, c, n), refChr);
    // memmove in both directions against a copy.
    std::vector<unsigned char> expect(a, a + n + 16);
    size_t shift = rng() % 16;
    size_t len = n > shift ? n - shift : 0;
    std::vector<unsigned char> model = expect;
    if (rng() % 2) {
      for (size_t i = len; i-- > 0;) model[shift + i] = expect[i];
      velmo::memmove(a + shift, a, len);
    } else {
      for (size_t i = 0; i < len; i++) model[i] = expect[shift + i];
      velmo::memmove(a, a + shift, len);
    }
    ASSERT_EQ(std::vector<unsigned char>(a, a + n + 16), model);
  }
}
