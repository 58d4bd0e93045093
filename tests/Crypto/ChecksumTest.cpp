// Adler-32 and CRC-32 against their definitions (RFC 1950; bitwise CRC of the
// reflected polynomial) and against chained splits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "VChecksum.h"

using namespace velmo;

namespace {
uint32_t AdlerByDefinition(const std::vector<unsigned char>& d, size_t off, size_t n, uint32_t start) {
  uint32_t s1 = start & 0xFFFF, s2 = start >> 16;
  for (size_t i = 0; i < n; i++) {
    s1 = (s1 + d[off + i]) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  return s1 | (s2 << 16);
}
uint32_t CrcBitwise(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = (unsigned char)rng();
  return v;
}
}  // namespace

TEST(Crc32, CheckValue) {
  const char* s = "123456789";
  EXPECT_EQ(Crc32Update(s, 9, 0), 0xCBF43926u);
  EXPECT_EQ(Crc32Accumulate(s, 9, 0), 0xCBF43926u);
  EXPECT_EQ(Crc32UpdateCore(0, s, 9), 0xCBF43926u);
  for (int cut = 0; cut <= 9; cut++) EXPECT_EQ(Crc32Update(s + cut, 9 - cut, Crc32Update(s, cut, 0)), 0xCBF43926u);
}

TEST(Crc32, BadArgumentsReturnRunningValue) {
  EXPECT_EQ(Crc32Update(nullptr, 10, 7), 7u);
  EXPECT_EQ(Crc32Update("abc", 0, 7), 7u);
  EXPECT_EQ(Crc32Update("abc", -1, 7), 7u);
  EXPECT_EQ(Crc32Accumulate(nullptr, 3, 9), 9u);
  EXPECT_EQ(Crc32UpdateCore(9, nullptr, 3), 9u);
  EXPECT_EQ(Crc32Update("", 0, 0), 0u);
}

TEST(Crc32, MatchesBitwiseDefinitionAtEveryLengthAndOffset) {
  auto d = RandomBytes(300, 1);
  for (size_t off = 0; off < 8; off++)
    for (size_t n = 0; n + off <= 200; n++)
      ASSERT_EQ(Crc32Update(d.data() + off, (int)n, 0), CrcBitwise(d.data() + off, n)) << off << " " << n;
}

TEST(Crc32, ChainedSplits) {
  auto d = RandomBytes(100000, 2);
  uint32_t whole = Crc32Update(d.data(), (int)d.size(), 0);
  EXPECT_EQ(whole, CrcBitwise(d.data(), d.size()));
  std::mt19937 rng(3);
  for (int iter = 0; iter < 50; iter++) {
    uint32_t c = 0;
    size_t pos = 0;
    while (pos < d.size()) {
      size_t n = std::min(d.size() - pos, (size_t)(rng() % 3000));
      c = Crc32Update(d.data() + pos, (int)n, c);
      pos += n;
    }
    ASSERT_EQ(c, whole);
  }
}

TEST(Adler32, Rfc1950RunsOfFF) {
  for (size_t n : {1u, 15u, 16u, 17u, 5552u, 5553u, 1000000u}) {
    std::vector<unsigned char> d(n, 0xFF);
    EXPECT_EQ(Adler32Update(d.data(), (int)n, 1), AdlerByDefinition(d, 0, n, 1)) << n;
  }
  std::vector<unsigned char> d(1000000, 0xFF);
  // Worst case for the deferred reduction: the running sums start at their maxima.
  EXPECT_EQ(Adler32Update(d.data(), 1000000, 0xFFF0FFF0u), AdlerByDefinition(d, 0, 1000000, 0xFFF0FFF0u));
}

TEST(Adler32, BadArgumentsAndKnownValues) {
  EXPECT_EQ(Adler32Update(nullptr, 10, 7), 7u);
  EXPECT_EQ(Adler32Update("abc", 0, 7), 7u);
  EXPECT_EQ(Adler32Update("abc", -5, 7), 7u);
  EXPECT_EQ(Adler32UpdateCore(7, nullptr, 10), 7u);
  EXPECT_EQ(Adler32Update("Wikipedia", 9, 1), 0x11E60398u);
}

TEST(Adler32, EveryLengthAndSplit) {
  auto d = RandomBytes(20000, 4);
  for (size_t off = 0; off < 4; off++)
    for (size_t n = 0; n < 300; n++)
      ASSERT_EQ(Adler32Update(d.data() + off, (int)n, 1), AdlerByDefinition(d, off, n, 1)) << n;
  uint32_t whole = AdlerByDefinition(d, 0, d.size(), 1);
  EXPECT_EQ(Adler32Update(d.data(), (int)d.size(), 1), whole);
  std::mt19937 rng(5);
  for (int iter = 0; iter < 50; iter++) {
    uint32_t a = 1;
    size_t pos = 0;
    while (pos < d.size()) {
      size_t n = std::min(d.size() - pos, (size_t)(rng() % 7000));
      a = Adler32Update(d.data() + pos, (int)n, a);
      pos += n;
    }
    ASSERT_EQ(a, whole);
  }
}
