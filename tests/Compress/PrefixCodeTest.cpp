#include <gtest/gtest.h>
#include <stdint.h>
#include <vector>
#include "VPrefixCode.h"

using namespace velmo;

namespace {

constexpr PrefixCodeRules kDeflateLike{true, true, false};
constexpr PrefixCodeRules kVp8lLike{false, true, true};
constexpr PrefixCodeRules kBrotliLike{false, false, true};

uint32_t Entry(int symbol, int length) { return uint32_t(length) << 16 | uint32_t(symbol); }

// RFC 1951 3.2.2's example: lengths (3, 3, 3, 3, 3, 2, 4, 4) for A..H give
// the codes 010, 011, 100, 101, 110, 00, 1110, 1111.
const uint8_t kRfcLengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
const char* const kRfcCodes[8] = {"010", "011", "100", "101", "110", "00", "1110", "1111"};

// A code written first bit first as the index bits of a table (bit 0 first).
uint32_t IndexOf(const char* code) {
  uint32_t v = 0;
  for (int i = 0; code[i]; i++) v |= uint32_t(code[i] - '0') << i;
  return v;
}

TEST(PrefixCode, CanonicalCodesOfTheRfcExample) {
  uint16_t codes[8];
  PrefixCodeCanonicalCodes(kRfcLengths, 8, codes);
  for (int s = 0; s < 8; s++) EXPECT_EQ(codes[s], IndexOf(kRfcCodes[s])) << "symbol " << s;

  uint16_t counts[16];
  PrefixCodeShape shape;
  ASSERT_EQ(PrefixCodeCount(kRfcLengths, 8, kBrotliLike, counts, shape), PrefixCode_Ok);
  EXPECT_EQ(shape.maxLength, 4);
  EXPECT_EQ(shape.used, 8);
  EXPECT_EQ(shape.single, -1);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(counts[3], 5);
  EXPECT_EQ(counts[4], 2);

  uint16_t sorted[8];
  PrefixCodeSortSymbols(kRfcLengths, 8, counts, sorted);
  const uint16_t order[8] = {5, 0, 1, 2, 3, 4, 6, 7};  // F, then A..E, then G, H
  for (int i = 0; i < 8; i++) EXPECT_EQ(sorted[i], order[i]);
  int32_t firstCode[16], firstIndex[16];
  PrefixCodeFirsts(counts, firstCode, firstIndex);
  EXPECT_EQ(firstCode[2], 0);   // 00
  EXPECT_EQ(firstCode[3], 2);   // 010
  EXPECT_EQ(firstCode[4], 14);  // 1110
  EXPECT_EQ(firstIndex[3], 1);
  EXPECT_EQ(firstIndex[4], 6);
}

// Every root width gives each code's entries and only them.
TEST(PrefixCode, RootTableHoldsEveryCodeUpToItsWidth) {
  uint16_t counts[16];
  PrefixCodeShape shape;
  ASSERT_EQ(PrefixCodeCount(kRfcLengths, 8, kBrotliLike, counts, shape), PrefixCode_Ok);
  for (int root = 1; root <= 6; root++) {
    SCOPED_TRACE(root);
    std::vector<uint32_t> table(size_t(1) << root, 0xDEADBEEF);
    PrefixCodeFillRoot(kRfcLengths, 8, counts, root, table.data(), Entry);
    for (uint32_t i = 0; i < table.size(); i++) {
      uint32_t want = 0;
      for (int s = 0; s < 8; s++) {
        const int l = kRfcLengths[s];
        if (l <= root && (i & ((1u << l) - 1)) == IndexOf(kRfcCodes[s])) want = Entry(s, l);
      }
      EXPECT_EQ(table[i], want) << "index " << i;
    }
  }
}

TEST(PrefixCode, EachFormatsAcceptRules) {
  struct Case {
    const char* what;
    std::vector<int32_t> lengths;
    PrefixCodeRules rules;
    PrefixCodeStatus want;
    int single;
  } cases[] = {
      {"deflate empty", {0, 0, 0}, kDeflateLike, PrefixCode_Ok, -1},
      {"vp8l empty", {0, 0, 0}, kVp8lLike, PrefixCode_Empty, -1},
      {"brotli empty", {0, 0}, kBrotliLike, PrefixCode_Empty, -1},
      {"deflate lone symbol keeps its length", {0, 1, 0}, kDeflateLike, PrefixCode_Ok, -1},
      {"vp8l lone symbol takes no bits", {0, 0, 7}, kVp8lLike, PrefixCode_Ok, 2},
      {"brotli lone symbol takes no bits", {3, 0}, kBrotliLike, PrefixCode_Ok, 0},
      {"incomplete in deflate", {1, 2, 0}, kDeflateLike, PrefixCode_Ok, -1},
      {"incomplete in vp8l", {1, 2, 0}, kVp8lLike, PrefixCode_Ok, -1},
      {"incomplete in brotli", {1, 2, 0}, kBrotliLike, PrefixCode_Incomplete, -1},
      {"over-subscribed", {1, 1, 1}, kDeflateLike, PrefixCode_Oversubscribed, -1},
      {"over-subscribed deep", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15}, kVp8lLike,
       PrefixCode_Oversubscribed, -1},
      {"complete to 15 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, kBrotliLike, PrefixCode_Ok,
       -1},
      {"length 16", {16, 1}, kDeflateLike, PrefixCode_BadLength, -1},
      {"negative length", {1, -1}, kVp8lLike, PrefixCode_BadLength, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t counts[16];
    PrefixCodeShape shape{};
    ASSERT_EQ(PrefixCodeCount(c.lengths.data(), int(c.lengths.size()), c.rules, counts, shape), c.want);
    if (c.want == PrefixCode_Ok) {
      EXPECT_EQ(shape.single, c.single);
    }
  }
}

// The table is cleared where no code of root width or less reaches, and
// only there: an incomplete code, and a complete one with longer codes.
TEST(PrefixCode, EntriesNoShortCodeReachesReadZero) {
  uint16_t counts[16];
  PrefixCodeShape shape;
  const uint8_t incomplete[3] = {1, 2, 0};  // 0, 10; 11 unused
  ASSERT_EQ(PrefixCodeCount(incomplete, 3, kDeflateLike, counts, shape), PrefixCode_Ok);
  std::vector<uint32_t> t(8, 0xFFFFFFFF);
  PrefixCodeFillRoot(incomplete, 3, counts, 3, t.data(), Entry);
  for (uint32_t i = 0; i < 8; i++) {
    if ((i & 1) == 0)
      EXPECT_EQ(t[i], Entry(0, 1));
    else if ((i & 3) == 1)
      EXPECT_EQ(t[i], Entry(1, 2));
    else
      EXPECT_EQ(t[i], 0u) << i;
  }
  const uint8_t deep[4] = {1, 2, 3, 3};  // 0, 10, 110, 111: root 2 leaves 11x out
  ASSERT_EQ(PrefixCodeCount(deep, 4, kBrotliLike, counts, shape), PrefixCode_Ok);
  std::vector<uint32_t> r(4, 0xFFFFFFFF);
  PrefixCodeFillRoot(deep, 4, counts, 2, r.data(), Entry);
  EXPECT_EQ(r[0], Entry(0, 1));
  EXPECT_EQ(r[2], Entry(0, 1));
  EXPECT_EQ(r[1], Entry(1, 2));
  EXPECT_EQ(r[3], 0u);
}

int64_t KraftSum(const std::vector<uint8_t>& lengths, int maxLength) {
  int64_t k = 0;
  for (uint8_t l : lengths)
    if (l) k += int64_t(1) << (maxLength - l);
  return k;
}

// Frequencies whose Huffman code reaches 7 bits, limited to 4: the two
// repairs give different (both complete) codes, worked out by hand.
TEST(PrefixCode, TheTwoLimitRepairs) {
  const uint32_t freq[9] = {144, 3, 55, 1, 8, 1, 1, 1, 89};
  std::vector<uint8_t> a(9), b(9);
  ASSERT_TRUE(PrefixCodeLimitedLengths(freq, 9, 4, PrefixLimitRules{PrefixLimit_LengthenRarest, true}, a.data()));
  ASSERT_TRUE(PrefixCodeLimitedLengths(freq, 9, 4, PrefixLimitRules{PrefixLimit_RebalanceCounts, false}, b.data()));
  EXPECT_EQ(a, (std::vector<uint8_t>{2, 4, 3, 4, 4, 4, 4, 4, 2}));
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 4, 4, 4, 4, 4, 4, 4, 4}));
  EXPECT_EQ(KraftSum(a, 4), 16);
  EXPECT_EQ(KraftSum(b, 4), 16);
  // Without the limit both are the Huffman code's depths.
  std::vector<uint8_t> c(9), d(9);
  ASSERT_TRUE(PrefixCodeLimitedLengths(freq, 9, 15, PrefixLimitRules{PrefixLimit_LengthenRarest, true}, c.data()));
  ASSERT_TRUE(PrefixCodeLimitedLengths(freq, 9, 15, PrefixLimitRules{PrefixLimit_RebalanceCounts, false}, d.data()));
  EXPECT_EQ(c, (std::vector<uint8_t>{1, 5, 3, 7, 4, 7, 7, 7, 2}));
  EXPECT_EQ(c, d);
}

TEST(PrefixCode, LoneAndNoSymbols) {
  struct Case {
    std::vector<uint32_t> freq;
    bool pair;
    std::vector<uint8_t> want;
  } cases[] = {
      {{0, 0, 0}, true, {1, 1, 0}},  {{0, 0, 0}, false, {1, 0, 0}}, {{0, 0, 5}, true, {1, 0, 1}},
      {{0, 0, 5}, false, {0, 0, 1}}, {{5, 0, 0}, true, {1, 1, 0}},  {{7}, true, {1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> got(c.freq.size(), 9);
    ASSERT_TRUE(PrefixCodeLimitedLengths(c.freq.data(), int(c.freq.size()), 15,
                                         PrefixLimitRules{PrefixLimit_LengthenRarest, c.pair}, got.data()));
    EXPECT_EQ(got, c.want);
  }
}

// Large alphabets take the heap work area; the result is still a complete
// code within the limit whose codes decode back through a root table.
TEST(PrefixCode, LargeAlphabetRoundTrip) {
  const int n = 2328;
  std::vector<int32_t> freq(n), lengths(n);
  uint32_t x = 12345;
  for (int i = 0; i < n; i++) {
    x = x * 1103515245 + 12345;
    freq[i] = (x >> 16) % 4 ? int32_t((x >> 8) % 5000) : 0;
  }
  ASSERT_TRUE(PrefixCodeLimitedLengths(freq.data(), n, 15, PrefixLimitRules{PrefixLimit_RebalanceCounts, false},
                                       lengths.data()));
  uint16_t counts[16];
  PrefixCodeShape shape;
  ASSERT_EQ(PrefixCodeCount(lengths.data(), n, kBrotliLike, counts, shape), PrefixCode_Ok);
  EXPECT_LE(shape.maxLength, 15);
  std::vector<uint16_t> codes(n);
  PrefixCodeCanonicalCodes(lengths.data(), n, codes.data());
  std::vector<uint32_t> table(size_t(1) << shape.maxLength);
  PrefixCodeFillRoot(lengths.data(), n, counts, shape.maxLength, table.data(), Entry);
  for (int s = 0; s < n; s++) {
    if (freq[s] > 0) {
      ASSERT_GT(lengths[s], 0);
    }
    if (lengths[s]) {
      ASSERT_EQ(table[codes[s]], Entry(s, lengths[s])) << s;
    }
  }
}

}  // namespace
