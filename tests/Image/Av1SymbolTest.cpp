// AV1 symbol decoder: the 64-bit window decoder against a model written
// straight from the AV1 standard's symbol-decoder text (f(n) reads bit by
// bit from a position, the do/while search of read_symbol, the tmp form of
// the CDF update), which also asserts that no bit outside the tile is ever
// asked for; the unrolled reads and updates against the general forms; and
// the edge cases of the decoder's contract as one table.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <random>
#include <vector>
#include "AV1/VAv1Symbol.h"

using namespace velmo;

namespace {

// ---- the AV1 standard's process, transcribed ----
struct SpecDecoder {
  const std::vector<uint8_t>* data;
  int64_t bitPos = 0;
  int32_t SymbolValue = 0;
  int32_t SymbolRange = 0;
  int64_t SymbolMaxBits = 0;
  bool disableCdfUpdate = false;
  bool readOutside = false;
  int64_t bitsRequested = 0;  // 15 at init plus every renormalisation's bits

  uint32_t F(int n) {
    uint32_t x = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t byte = bitPos >> 3;
      uint32_t bit = 0;
      if (byte >= int64_t(data->size())) {
        readOutside = true;
      } else {
        bit = ((*data)[size_t(byte)] >> (7 - (bitPos & 7))) & 1;
      }
      ++bitPos;
      x = 2 * x + bit;
    }
    return x;
  }

  static int FloorLog2(uint32_t x) {
    int s = 0;
    while (x > 1) {
      x >>= 1;
      ++s;
    }
    return s;
  }

  void Init(const std::vector<uint8_t>& d, bool disable) {
    data = &d;
    const int64_t sz = int64_t(d.size());
    const int numBits = int(sz * 8 < 15 ? sz * 8 : 15);
    const uint32_t buf = F(numBits);
    const uint32_t paddedBuf = buf << (15 - numBits);
    SymbolValue = int32_t(((1u << 15) - 1) ^ paddedBuf);
    SymbolRange = 1 << 15;
    SymbolMaxBits = 8 * sz - 15;
    disableCdfUpdate = disable;
    bitsRequested = 15;
  }

  int ReadSymbol(uint16_t* cdf, int N) {
    int32_t cur = SymbolRange;
    int32_t prev;
    int symbol = -1;
    do {
      symbol++;
      prev = cur;
      const int32_t f = (1 << 15) - cdf[symbol];
      cur = ((SymbolRange >> 8) * (f >> 6)) >> (7 - 6);
      cur += 4 * (N - symbol - 1);
    } while (SymbolValue < cur);
    SymbolRange = prev - cur;
    SymbolValue = SymbolValue - cur;
    const int bits = 15 - FloorLog2(uint32_t(SymbolRange));
    SymbolRange = SymbolRange << bits;
    const int64_t maxAvail = SymbolMaxBits > 0 ? SymbolMaxBits : 0;
    const int numBits = int(bits < maxAvail ? bits : maxAvail);
    const uint32_t newData = F(numBits);
    const uint32_t paddedData = newData << (bits - numBits);
    SymbolValue = int32_t(paddedData ^ uint32_t(((SymbolValue + 1) << bits) - 1));
    SymbolMaxBits = SymbolMaxBits - bits;
    bitsRequested += bits;
    if (!disableCdfUpdate) {
      const int rate = 3 + (cdf[N] > 15) + (cdf[N] > 31) + (FloorLog2(uint32_t(N)) < 2 ? FloorLog2(uint32_t(N)) : 2);
      uint32_t tmp = 0;
      for (int i = 0; i < N - 1; i++) {
        tmp = (i == symbol) ? (1u << 15) : tmp;
        if (tmp < cdf[i]) {
          cdf[i] = uint16_t(cdf[i] - ((cdf[i] - tmp) >> rate));
        } else {
          cdf[i] = uint16_t(cdf[i] + ((tmp - cdf[i]) >> rate));
        }
      }
      cdf[N] = uint16_t(cdf[N] + (cdf[N] < 32));
    }
    return symbol;
  }

  uint32_t ReadBool() {
    uint16_t cdf[3] = {1 << 14, 1 << 15, 0};
    const bool keep = disableCdfUpdate;
    disableCdfUpdate = true;  // the fixed CDF is not kept anyway
    const int s = ReadSymbol(cdf, 2);
    disableCdfUpdate = keep;
    return uint32_t(s);
  }

  uint32_t ReadLiteral(int n) {
    uint32_t x = 0;
    for (int i = 0; i < n; i++) x = 2 * x + ReadBool();
    return x;
  }

  // NS(n) with its bits read as L(1) each (tile syntax).
  uint32_t ReadNs(uint32_t n) {
    int w = 0;
    uint32_t x = n;
    while (x != 0) {
      x = x >> 1;
      w++;
    }
    const uint32_t m = (1u << w) - n;
    const uint32_t v = ReadLiteral(w - 1);
    if (v < m) return v;
    const uint32_t extra_bit = ReadLiteral(1);
    return (v << 1) - m + extra_bit;
  }

  static int32_t InverseRecenter(int32_t r, int32_t v) {
    if (v > 2 * r) return v;
    if (v & 1) return r - ((v + 1) >> 1);
    return r + (v >> 1);
  }

  int32_t DecodeSubexpBool(int32_t numSyms, int32_t k) {
    int32_t i = 0, mk = 0;
    while (1) {
      const int32_t b2 = i ? k + i - 1 : k;
      const int32_t a = 1 << b2;
      if (numSyms <= mk + 3 * a) return int32_t(ReadNs(uint32_t(numSyms - mk))) + mk;
      if (ReadLiteral(1)) {
        i++;
        mk += a;
      } else {
        return int32_t(ReadLiteral(b2)) + mk;
      }
    }
  }

  int32_t ReadSubexp(int32_t low, int32_t high, int32_t k, int32_t r) {
    const int32_t mx = high - low;
    r -= low;
    const int32_t v = DecodeSubexpBool(mx, k);
    const int32_t x = (r << 1) <= mx ? InverseRecenter(r, v) : mx - 1 - InverseRecenter(mx - 1 - r, v);
    return x + low;
  }
};

// A valid N-symbol CDF: strictly increasing values in 1..32767, then 32768,
// then a counter in 0..32.
void RandomCdf(std::mt19937& rng, uint16_t* cdf, int n) {
  std::vector<uint16_t> v;
  while (int(v.size()) < n - 1) {
    const uint16_t x = uint16_t(1 + rng() % 32767);
    bool dup = false;
    for (uint16_t y : v) dup |= y == x;
    if (!dup) v.push_back(x);
  }
  std::sort(v.begin(), v.end());
  for (int i = 0; i < n - 1; ++i) cdf[i] = v[size_t(i)];
  cdf[n - 1] = 32768;
  cdf[n] = uint16_t(rng() % 33);
}

void ExpectSameState(const Av1SymbolDecoder& d, const SpecDecoder& s) {
  EXPECT_EQ(d.SymbolValue, s.SymbolValue);
  EXPECT_EQ(d.SymbolRange, s.SymbolRange);
  EXPECT_EQ(d.SymbolMaxBits, s.SymbolMaxBits);
}

// Tile sizes around every refill boundary of the window, plus larger tiles.
const int kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 17, 31, 64, 257};

TEST(Av1SymbolTest, MatchesSpecProcessOnRandomTiles) {
  std::mt19937 rng(0x5EED01);
  for (int size : kSizes) {
    for (int trial = 0; trial < 12; ++trial) {
      const bool disable = trial % 4 == 3;
      // Heap bytes of exactly the tile size: a read past them is an ASan report.
      std::vector<uint8_t> tile(static_cast<size_t>(size));
      for (auto& b : tile) b = uint8_t(rng());
      if (trial % 5 == 1) memset(tile.data(), 0, tile.size());
      if (trial % 5 == 2) memset(tile.data(), 0xFF, tile.size());
      Av1SymbolDecoder d;
      Av1InitSymbolDecoder(&d, tile.data(), size, disable ? 1 : 0);
      SpecDecoder s;
      s.Init(tile, disable);
      ExpectSameState(d, s);
      EXPECT_EQ(d.disableCdfUpdate, disable ? 1 : 0);
      // Enough operations to run far past the end of the tile.
      const int ops = 40 + size * 6;
      for (int op = 0; op < ops; ++op) {
        const int kind = int(rng() % 5);
        SCOPED_TRACE(testing::Message() << "size " << size << " trial " << trial << " op " << op << " kind " << kind);
        if (kind <= 1) {
          const int n = 2 + int(rng() % 15);
          uint16_t a[17], b[17];
          RandomCdf(rng, a, n);
          memcpy(b, a, sizeof(a));
          const int got = Av1ReadSymbol(&d, a, n);
          const int want = s.ReadSymbol(b, n);
          ASSERT_EQ(got, want) << "N " << n;
          ASSERT_EQ(0, memcmp(a, b, size_t(n + 1) * 2)) << "N " << n;
        } else if (kind == 2) {
          ASSERT_EQ(Av1ReadBool(&d), s.ReadBool());
        } else if (kind == 3) {
          const int n = int(rng() % 9);
          ASSERT_EQ(Av1ReadLiteral(&d, n), s.ReadLiteral(n));
        } else {
          const uint32_t n = 2 + rng() % 300;
          const uint32_t v = Av1ReadNs(&d, n);
          ASSERT_EQ(v, s.ReadNs(n));
          ASSERT_LT(v, n);
        }
        ExpectSameState(d, s);
        if (testing::Test::HasFailure()) return;
      }
      EXPECT_FALSE(s.readOutside) << "the AV1 standard's process never reads past the tile";
      EXPECT_LT(d.SymbolMaxBits, -14) << "the run went past the end of the tile";
    }
  }
}

// The inline forms the coefficient reading uses (read_symbol of 2, 3 and 4
// symbols, read_bool) against the bit-by-bit decoder of this file
// (SpecDecoder), across every refill boundary and past the end of the tile.
TEST(Av1SymbolTest, InlineFormsMatchTheGeneralProcess) {
  std::mt19937 rng(0x5EED04);
  for (int size : kSizes) {
    for (int trial = 0; trial < 8; ++trial) {
      const bool disable = trial % 4 == 3;
      std::vector<uint8_t> tile(static_cast<size_t>(size));
      for (auto& b : tile) b = uint8_t(rng());
      if (trial % 5 == 1) memset(tile.data(), 0, tile.size());
      if (trial % 5 == 2) memset(tile.data(), 0xFF, tile.size());
      Av1SymbolDecoder d;
      Av1InitSymbolDecoder(&d, tile.data(), size, disable ? 1 : 0);
      SpecDecoder s;
      s.Init(tile, disable);
      const int ops = 40 + size * 6;
      for (int op = 0; op < ops; ++op) {
        const int n = 1 + int(rng() % 4);
        SCOPED_TRACE(testing::Message() << "size " << size << " trial " << trial << " op " << op << " n " << n);
        if (n == 1) {
          ASSERT_EQ(Av1ReadBoolInline(&d), s.ReadBool());
        } else {
          uint16_t a[5], b[5];
          RandomCdf(rng, a, n);
          memcpy(b, a, sizeof(a));
          const int got = n == 2 ? Av1ReadSymbolInline<2>(&d, a)
                                 : n == 3 ? Av1ReadSymbolInline<3>(&d, a) : Av1ReadSymbolInline<4>(&d, a);
          ASSERT_EQ(got, s.ReadSymbol(b, n));
          ASSERT_EQ(0, memcmp(a, b, size_t(n + 1) * 2));
        }
        ExpectSameState(d, s);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

// One CDF adapted over many reads: the counter and rate progress as in the
// specification, through both the unrolled and the general sizes.
TEST(Av1SymbolTest, AdaptedCdfFollowsSpecOverLongRuns) {
  std::mt19937 rng(0x5EED02);
  std::vector<uint8_t> tile(4096);
  for (auto& b : tile) b = uint8_t(rng());
  for (int n = 2; n <= 16; ++n) {
    Av1SymbolDecoder d;
    Av1InitSymbolDecoder(&d, tile.data(), int64_t(tile.size()), 0);
    SpecDecoder s;
    s.Init(tile, false);
    uint16_t a[17] = {}, b[17] = {};
    RandomCdf(rng, a, n);
    a[n] = 0;
    memcpy(b, a, sizeof(a));
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(Av1ReadSymbol(&d, a, n), s.ReadSymbol(b, n)) << "N " << n << " read " << i;
      ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << "N " << n << " read " << i;
    }
    EXPECT_EQ(a[n], 32);
    ExpectSameState(d, s);
  }
}

TEST(Av1SymbolTest, UnrolledFormsEqualPlainLoop) {
  std::mt19937 rng(0x5EED03);
  // Updates: every N, every symbol, counters across the rate steps.
  for (int n = 2; n <= 16; ++n) {
    for (int trial = 0; trial < 200; ++trial) {
      uint16_t a[17], b[17];
      RandomCdf(rng, a, n);
      memcpy(b, a, sizeof(a));
      const int s = int(rng() % uint32_t(n));
      Av1UpdateCdf(a, s, n);
      Av1UpdateCdfGeneric(b, s, n);
      ASSERT_EQ(0, memcmp(a, b, size_t(n + 1) * 2)) << "N " << n << " symbol " << s;
    }
  }
  // Reads: N = 2 and 4 against the general search, same bytes and CDFs.
  for (int n : {2, 4}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<uint8_t> tile(static_cast<size_t>(1 + rng() % 40));
      for (auto& x : tile) x = uint8_t(rng());
      const uint8_t disable = uint8_t(trial % 3 == 0);
      Av1SymbolDecoder fast, plain;
      Av1InitSymbolDecoder(&fast, tile.data(), int64_t(tile.size()), disable);
      Av1InitSymbolDecoder(&plain, tile.data(), int64_t(tile.size()), disable);
      uint16_t a[5], b[5];
      RandomCdf(rng, a, n);
      memcpy(b, a, sizeof(a));
      for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Av1ReadSymbol(&fast, a, n), Av1ReadSymbolGeneric(&plain, b, n));
        ASSERT_EQ(0, memcmp(a, b, sizeof(uint16_t) * size_t(n + 1)));
        ASSERT_EQ(fast.SymbolValue, plain.SymbolValue);
        ASSERT_EQ(fast.SymbolRange, plain.SymbolRange);
        ASSERT_EQ(fast.SymbolMaxBits, plain.SymbolMaxBits);
      }
    }
  }
}

TEST(Av1SymbolTest, SubexpBoolMatchesSpecProcess) {
  std::mt19937 rng(0x5EED04);
  // The loop-restoration ranges: Wiener taps (k 1..3) and self-guided
  // coefficients (k 4), plus wider ones.
  struct Range {
    int32_t low, high, k;
  } ranges[] = {{-5, 11, 1}, {-23, 9, 2}, {-17, 47, 3}, {-96, 32, 4}, {-32, 96, 4}, {0, 1, 0}, {0, 2, 1}, {-1000, 1000, 3}};
  for (const Range& rg : ranges) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint8_t> tile(static_cast<size_t>(1 + rng() % 30));
      for (auto& x : tile) x = uint8_t(rng());
      Av1SymbolDecoder d;
      Av1InitSymbolDecoder(&d, tile.data(), int64_t(tile.size()), 0);
      SpecDecoder s;
      s.Init(tile, false);
      for (int i = 0; i < 30; ++i) {
        const int32_t r = rg.low + int32_t(rng() % uint32_t(rg.high - rg.low));
        const int32_t got = Av1ReadSubexpBool(&d, rg.low, rg.high, rg.k, r);
        ASSERT_EQ(got, s.ReadSubexp(rg.low, rg.high, rg.k, r)) << rg.low << ".." << rg.high;
        ASSERT_GE(got, rg.low);
        ASSERT_LT(got, rg.high);
        ExpectSameState(d, s);
      }
    }
  }
}

// ---- the contract's edge cases ----

struct EdgeCase {
  const char* name;
  void (*check)();
};

void OneByteTile() {
  for (int byte : {0x00, 0x01, 0x80, 0xA5, 0xFF}) {
    std::vector<uint8_t> tile{uint8_t(byte)};
    Av1SymbolDecoder d;
    Av1InitSymbolDecoder(&d, tile.data(), 1, 0);
    EXPECT_EQ(d.SymbolValue, (byte << 7) ^ 32767);
    EXPECT_EQ(d.SymbolRange, 32768);
    EXPECT_EQ(d.SymbolMaxBits, -7);
    SpecDecoder s;
    s.Init(tile, false);
    // Every later renormalisation reads no bits: the spec model would flag a
    // read past the byte.
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(Av1ReadBool(&d), s.ReadBool());
      ExpectSameState(d, s);
    }
    EXPECT_FALSE(s.readOutside);
    EXPECT_EQ(s.bitPos, 8);
  }
}

void EndCheckBoundary() {
  // Bits consumed = 15 + every renormalisation's shift = 8 x size - SymbolMaxBits.
  // The end check holds exactly while that is at most 8 x size + 14.
  std::mt19937 rng(7);
  for (int size : {1, 2, 5, 16}) {
    std::vector<uint8_t> tile(static_cast<size_t>(size));
    for (auto& x : tile) x = uint8_t(rng());
    Av1SymbolDecoder d;
    Av1InitSymbolDecoder(&d, tile.data(), size, 0);
    SpecDecoder s;
    s.Init(tile, false);
    for (int i = 0; i < 8 * size + 64; ++i) {
      const int64_t consumed = 8 * int64_t(size) - d.SymbolMaxBits;
      EXPECT_EQ(consumed, s.bitsRequested);
      EXPECT_EQ(Av1SymbolEndOk(&d), consumed <= 8 * int64_t(size) + 14) << "consumed " << consumed;
      EXPECT_EQ(Av1ReadBool(&d), s.ReadBool());
    }
    EXPECT_FALSE(Av1SymbolEndOk(&d));
  }
  Av1SymbolDecoder d{};
  d.SymbolMaxBits = -14;
  EXPECT_TRUE(Av1SymbolEndOk(&d));
  d.SymbolMaxBits = -15;
  EXPECT_FALSE(Av1SymbolEndOk(&d));
}

void DisabledUpdateLeavesCdfs() {
  std::mt19937 rng(11);
  std::vector<uint8_t> tile(64);
  for (auto& x : tile) x = uint8_t(rng());
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, tile.data(), 64, 1);
  for (int n = 2; n <= 16; ++n) {
    uint16_t cdf[17], before[17];
    RandomCdf(rng, cdf, n);
    memcpy(before, cdf, sizeof(cdf));
    for (int i = 0; i < 50; ++i) (void)Av1ReadSymbol(&d, cdf, n);  // only the CDF matters here
    EXPECT_EQ(0, memcmp(cdf, before, sizeof(cdf))) << "N " << n;
  }
}

void CounterSaturatesAndRateSteps() {
  // N = 4, symbol 0 (every element moves towards 32768): rate 5 for counters 0..15,
  // 6 for 16..31, 7 at 32; the counter stops at 32.
  for (int counter = 0; counter <= 32; ++counter) {
    uint16_t cdf[5] = {8000, 16000, 24000, 32768, uint16_t(counter)};
    Av1UpdateCdf(cdf, 0, 4);
    const int rate = counter < 16 ? 5 : counter < 32 ? 6 : 7;
    EXPECT_EQ(cdf[0], 8000 + ((32768 - 8000) >> rate)) << counter;
    EXPECT_EQ(cdf[1], 16000 + ((32768 - 16000) >> rate)) << counter;
    EXPECT_EQ(cdf[2], 24000 + ((32768 - 24000) >> rate)) << counter;
    EXPECT_EQ(cdf[3], 32768);
    EXPECT_EQ(cdf[4], counter < 32 ? counter + 1 : 32);
  }
  // N = 2 and 3: one step lower.
  uint16_t two[3] = {16384, 32768, 0};
  Av1UpdateCdf(two, 1, 2);
  EXPECT_EQ(two[0], 16384 - (16384 >> 4));
  uint16_t three[4] = {10000, 20000, 32768, 31};
  Av1UpdateCdf(three, 0, 3);
  EXPECT_EQ(three[0], 10000 + ((32768 - 10000) >> 5));
  EXPECT_EQ(three[3], 32);
}

void ThirteenSymbolDirections() {
  uint16_t base[14];
  for (int i = 0; i < 12; ++i) base[i] = uint16_t(2000 * (i + 1));
  base[12] = 32768;
  base[13] = 0;
  uint16_t up[14], down[14];
  memcpy(up, base, sizeof(base));
  memcpy(down, base, sizeof(base));
  Av1UpdateCdf(up, 0, 13);
  Av1UpdateCdf(down, 12, 13);
  for (int i = 0; i < 12; ++i) {
    EXPECT_GT(up[i], base[i]) << i;
    EXPECT_EQ(up[i], base[i] + ((32768 - base[i]) >> 5)) << i;
    EXPECT_LT(down[i], base[i]) << i;
    EXPECT_EQ(down[i], base[i] - (base[i] >> 5)) << i;
  }
  EXPECT_EQ(up[12], 32768);
  EXPECT_EQ(down[12], 32768);
}

void ZeroWidthReadsTouchNothing() {
  std::vector<uint8_t> tile{0x12, 0x34, 0x56, 0x78, 0x9A};
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, tile.data(), 5, 0);
  const Av1SymbolDecoder before = d;
  EXPECT_EQ(Av1ReadNs(&d, 1), 0u);
  EXPECT_EQ(Av1ReadNs(&d, 0), 0u);
  EXPECT_EQ(Av1ReadLiteral(&d, 0), 0u);
  EXPECT_EQ(Av1ReadBits(&d, 0), 0u);
  EXPECT_EQ(0, memcmp(&before, &d, sizeof(d)));
}

void NsFiveReadsTwoOrThreeBools() {
  // NS(5): w = 2, m = 3; values 0..2 take two bools, the value 3 one more.
  std::mt19937 rng(13);
  int sawShort = 0, sawLong = 0;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> tile(8);
    for (auto& x : tile) x = uint8_t(rng());
    Av1SymbolDecoder ns, bools;
    Av1InitSymbolDecoder(&ns, tile.data(), 8, 0);
    Av1InitSymbolDecoder(&bools, tile.data(), 8, 0);
    const uint32_t v = Av1ReadNs(&ns, 5);
    const uint32_t lit = Av1ReadLiteral(&bools, 2);
    if (lit < 3) {
      EXPECT_EQ(v, lit);
      ++sawShort;
    } else {
      EXPECT_EQ(v, 3 + Av1ReadBool(&bools));
      ++sawLong;
    }
    EXPECT_EQ(ns.SymbolValue, bools.SymbolValue);
    EXPECT_EQ(ns.SymbolRange, bools.SymbolRange);
    EXPECT_EQ(ns.SymbolMaxBits, bools.SymbolMaxBits);
  }
  EXPECT_GT(sawShort, 0);
  EXPECT_GT(sawLong, 0);
}

void WindowYieldsZerosPastEnd() {
  std::vector<uint8_t> tile{0xFF, 0xFF, 0xFF};
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, tile.data(), 3, 0);
  // 15 bits went to SymbolValue: 9 ones are left, then only zeros.
  EXPECT_EQ(Av1ReadBits(&d, 9), 0x1FFu);
  EXPECT_EQ(Av1ReadBits(&d, 15), 0u);
  EXPECT_EQ(Av1ReadBits(&d, 15), 0u);
  EXPECT_EQ(d.bitCount, 0);
  EXPECT_EQ(d.cur, d.end);
}

const EdgeCase kEdgeCases[] = {
    {"one-byte tile", OneByteTile},
    {"end check at 8 x size + 14 bits", EndCheckBoundary},
    {"disable_cdf_update leaves CDFs", DisabledUpdateLeavesCdfs},
    {"counter saturates, rate steps", CounterSaturatesAndRateSteps},
    {"13-symbol update directions", ThirteenSymbolDirections},
    {"NS(1), L(0), bits(0) read nothing", ZeroWidthReadsTouchNothing},
    {"NS(5) reads two or three bools", NsFiveReadsTwoOrThreeBools},
    {"window yields zeros past the end", WindowYieldsZerosPastEnd},
};

TEST(Av1SymbolTest, EdgeCases) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
