// Wiping, overlap tests, constant-time helpers, random fill and the
// processor-feature predicates.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "VCryptoCore.h"
#include "VOsLayer.h"

using namespace velmo;

TEST(SecureZero, ZeroesEveryAlignmentAndLength) {
  std::vector<unsigned char> buf(64);
  for (size_t off = 0; off < 9; off++)
    for (size_t len = 0; len < 40; len++) {
      std::fill(buf.begin(), buf.end(), 0xA5);
      SecureZero(buf.data() + off, len);
      for (size_t i = 0; i < buf.size(); i++) {
        bool inside = i >= off && i < off + len;
        ASSERT_EQ(buf[i], inside ? 0 : 0xA5) << off << " " << len << " " << i;
      }
    }
  SecureZero(nullptr, 10);  // nothing
  SecureZero(buf.data(), 0);
}

TEST(Overlap, Table) {
  unsigned char b[64];
  struct Case {
    const void* p;
    uint64_t pl;
    const void* q;
    uint64_t ql;
    bool want;
  } cases[] = {
      {b, 16, b, 16, true},       {b, 16, b + 15, 1, true},  {b, 16, b + 16, 16, false},
      {b + 16, 16, b, 16, false}, {b + 15, 4, b, 16, true},  {b, 0, b, 16, false},
      {b, 16, b, 0, false},       {nullptr, 16, b, 16, false}, {b, 16, nullptr, 16, false},
      {b + 8, 1, b, 64, true},
  };
  for (const Case& c : cases) EXPECT_EQ(BuffersOverlap(c.p, c.pl, c.q, c.ql), c.want) << (const unsigned char*)c.q - b;
  EXPECT_FALSE(BuffersPartialOverlap(b, b, 16));
  EXPECT_TRUE(BuffersPartialOverlap(b + 1, b, 16));
  EXPECT_TRUE(BuffersPartialOverlap(b, b + 15, 16));
  EXPECT_FALSE(BuffersPartialOverlap(b + 16, b, 16));
  EXPECT_FALSE(BuffersPartialOverlap(b + 1, b, 0));
  EXPECT_FALSE(BuffersPartialOverlap(nullptr, b, 16));
}

TEST(CtMemEqual, EdgeCases) {
  unsigned char a[32], b[32];
  for (int i = 0; i < 32; i++) a[i] = b[i] = (unsigned char)(i * 13);
  EXPECT_TRUE(CtMemEqual(a, b, 32));
  b[31] ^= 1;
  EXPECT_FALSE(CtMemEqual(a, b, 32));
  EXPECT_TRUE(CtMemEqual(nullptr, nullptr, 0));
  EXPECT_FALSE(CtMemEqual(a, a, -1));
  EXPECT_FALSE(CtMemEqual(nullptr, a, 1));
  EXPECT_FALSE(CtMemEqual(a, nullptr, 1));
  EXPECT_TRUE(CtMemEqualCore(nullptr, nullptr, 0));
  EXPECT_FALSE(CtMemEqualCore(nullptr, a, 5));
}

TEST(CtMemEqual, EveryLengthAndDifferingPosition) {
  std::vector<unsigned char> a(200), b;
  for (size_t i = 0; i < a.size(); i++) a[i] = (unsigned char)(i * 7 + 1);
  for (int len = 1; len <= 150; len++)
    for (int pos = 0; pos < len; pos++) {
      b = a;
      b[pos + 1] ^= (unsigned char)(1 << (pos % 8));
      ASSERT_FALSE(CtMemEqual(a.data() + 1, b.data() + 1, len)) << len << " " << pos;
      ASSERT_TRUE(CtMemEqual(a.data() + 1, a.data() + 1, len));
    }
}

TEST(CtIsZero, EdgeCases) {
  std::vector<unsigned char> z(1000, 0);
  EXPECT_TRUE(CtIsZero(z.data(), 0));
  EXPECT_TRUE(CtIsZero(nullptr, 0));
  EXPECT_TRUE(CtIsZero(z.data(), 1000));
  z[999] = 1;
  EXPECT_FALSE(CtIsZero(z.data(), 1000));
  EXPECT_TRUE(CtIsZero(z.data(), 999));
  EXPECT_FALSE(CtIsZero(z.data(), -1));
  EXPECT_FALSE(CtIsZero(nullptr, 3));
  for (int pos = 0; pos < 40; pos++) {
    std::vector<unsigned char> v(40, 0);
    v[pos] = 0x80;
    EXPECT_FALSE(CtIsZeroCore(v.data(), 40)) << pos;
  }
}

TEST(CtLessBE, TableAndRandom) {
  const unsigned char x00ff[] = {0x00, 0xFF}, x0100[] = {0x01, 0x00};
  EXPECT_TRUE(CtLessBE(x00ff, x0100, 2));
  EXPECT_FALSE(CtLessBE(x0100, x00ff, 2));
  EXPECT_FALSE(CtLessBE(x0100, x0100, 2));
  EXPECT_FALSE(CtLessBE(x00ff, x0100, 0));
  EXPECT_FALSE(CtLessBE(nullptr, x0100, 2));
  EXPECT_FALSE(CtLessBE(x00ff, nullptr, 2));
  std::mt19937 rng(5);
  for (int iter = 0; iter < 5000; iter++) {
    int len = 1 + (int)(rng() % 20);
    std::vector<unsigned char> a(len), b(len);
    for (int i = 0; i < len; i++) {
      a[i] = (unsigned char)(rng() % 3 + 254 * (rng() % 2));
      b[i] = (unsigned char)(rng() % 3 + 254 * (rng() % 2));
    }
    if (iter % 4 == 0) b = a;
    ASSERT_EQ(CtLessBE(a.data(), b.data(), len), std::memcmp(a.data(), b.data(), len) < 0);
  }
}

TEST(CtSelectBytes, FlagAndNulls) {
  unsigned char a[70], b[70], out[70];
  for (int i = 0; i < 70; i++) {
    a[i] = (unsigned char)i;
    b[i] = (unsigned char)(200 - i);
  }
  CtSelectBytes(false, a, b, out, 70);
  EXPECT_EQ(0, std::memcmp(out, b, 70));
  CtSelectBytes(true, a, b, out, 70);
  EXPECT_EQ(0, std::memcmp(out, a, 70));
  CtSelectBytes(true, nullptr, b, out, 70);
  for (unsigned char c : out) ASSERT_EQ(c, 0);
  std::memset(out, 7, sizeof out);
  CtSelectBytes(true, a, b, out, 0);
  CtSelectBytes(true, a, b, nullptr, 10);
  EXPECT_EQ(out[0], 7);
  unsigned char c[70];
  std::memcpy(c, b, 70);
  CtSelectBytes(true, a, c, c, 69);  // out may equal b
  EXPECT_EQ(0, std::memcmp(c, a, 69));
  EXPECT_EQ(c[69], b[69]);
}

TEST(CtBarrier, Identity) {
  const uint64_t values[] = {0, 1, 0xFFFFFFFFull, 0x8000000000000000ull, ~0ull};
  for (uint64_t v : values) {
    EXPECT_EQ(CtBarrier(v), v);
    EXPECT_EQ(CtBarrierU64(v), v);
    EXPECT_EQ(CtBarrierU32((uint32_t)v), (uint64_t)(uint32_t)v);
  }
}

TEST(CtSelectU32, LowByteFlagNullsAndCounts) {
  std::vector<uint32_t> a(33), b(33), out(33);
  for (int i = 0; i < 33; i++) {
    a[i] = 0x11111111u * (uint32_t)(i % 15 + 1);
    b[i] = ~a[i];
  }
  struct Case {
    uint32_t flag;
    bool pickA;
  } cases[] = {{0, false}, {1, true}, {0x100, false}, {0x80, true}, {0xFF00FF00u, false}, {0xFFFFFFFFu, true}};
  for (const Case& c : cases)
    for (int count : {1, 15, 16, 33}) {
      std::fill(out.begin(), out.end(), 0xDEADBEEF);
      CtSelectU32(c.flag, out.data(), a.data(), b.data(), count);
      for (int i = 0; i < 33; i++)
        ASSERT_EQ(out[i], i < count ? (c.pickA ? a[i] : b[i]) : 0xDEADBEEFu) << c.flag << " " << count;
    }
  std::fill(out.begin(), out.end(), 5);
  CtSelectU32(1, out.data(), nullptr, b.data(), 20);
  for (int i = 0; i < 33; i++) ASSERT_EQ(out[i], i < 20 ? 0u : 5u);
  std::fill(out.begin(), out.end(), 5);
  CtSelectU32(0, out.data(), a.data(), nullptr, 20);
  EXPECT_EQ(out[0], 0u);
  std::fill(out.begin(), out.end(), 5);
  CtSelectU32(1, out.data(), a.data(), b.data(), 0);
  CtSelectU32(1, out.data(), a.data(), b.data(), -3);
  CtSelectU32(1, nullptr, a.data(), b.data(), 4);
  EXPECT_EQ(out[0], 5u);
  std::vector<uint32_t> x = a;
  CtSelectU32(0, x.data(), x.data(), b.data(), 33);  // out same as a
  EXPECT_EQ(x, b);
}

TEST(CtSwapU64, ExchangesOnlyWhenSet) {
  uint64_t a[5] = {1, 2, 3, 4, 5}, b[5] = {10, 20, 30, 40, 50};
  CtSwapU64(0, a, b, 5);
  EXPECT_EQ(a[4], 5u);
  EXPECT_EQ(b[0], 10u);
  CtSwapU64(0x100, a, b, 5);
  EXPECT_EQ(a[0], 1u);
  CtSwapU64(1, a, b, 5);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(a[i], (uint64_t)(i + 1) * 10);
    EXPECT_EQ(b[i], (uint64_t)(i + 1));
  }
  CtSwapU64(1, a, b, 2);
  EXPECT_EQ(a[0], 1u);
  EXPECT_EQ(a[2], 30u);
  CtSwapU64(1, nullptr, b, 2);
  CtSwapU64(1, a, nullptr, 2);
  CtSwapU64(1, a, b, 0);
  EXPECT_EQ(a[0], 1u);
}

TEST(CtEqU32, Table) {
  struct Case {
    uint32_t a, b, want;
  } cases[] = {{0, 0, 1},           {0x80000000u, 0, 0}, {1, 0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 1},
               {5, 4, 0},           {0, 0x80000000u, 0}, {0x12345678u, 0x12345678u, 1}, {0, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(CtEqU32(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(CtLookup16, SelectsLowFourBitsOfIndex) {
  const int width = 5;
  std::vector<uint32_t> t32(16 * width);
  std::vector<uint64_t> t64(16 * width);
  for (int i = 0; i < 16 * width; i++) {
    t32[i] = 0x01000193u * (uint32_t)(i + 1);
    t64[i] = 0x100000001B3ull * (uint64_t)(i + 1);
  }
  for (uint32_t index : {0u, 1u, 7u, 15u, 16u, 17u, 0xFFu, 0x12345673u}) {
    uint32_t o32[width];
    uint64_t o64[width];
    CtLookup16U32(t32.data(), width, index, o32);
    CtLookup16U64(t64.data(), width, index, o64);
    for (int j = 0; j < width; j++) {
      ASSERT_EQ(o32[j], t32[(index & 15) * width + j]) << index;
      ASSERT_EQ(o64[j], t64[(index & 15) * width + j]) << index;
    }
  }
  uint32_t o32[width] = {9, 9, 9, 9, 9};
  uint64_t o64[width] = {9, 9, 9, 9, 9};
  CtLookup16U32(nullptr, width, 3, o32);
  CtLookup16U64(nullptr, width, 3, o64);
  for (int j = 0; j < width; j++) {
    EXPECT_EQ(o32[j], 0u);
    EXPECT_EQ(o64[j], 0u);
  }
  o32[0] = 9;
  CtLookup16U32(t32.data(), 0, 3, o32);
  CtLookup16U32(t32.data(), -1, 3, o32);
  EXPECT_EQ(o32[0], 9u);
  CtLookup16U64(t64.data(), 3, 3, nullptr);
}

TEST(AllBytesEqual, Lengths) {
  std::vector<unsigned char> v(64, 0x42);
  EXPECT_FALSE(AllBytesEqual(v.data(), 31));
  EXPECT_TRUE(AllBytesEqual(v.data(), 32));
  EXPECT_TRUE(AllBytesEqual(v.data(), 64));
  v[63] = 0x43;
  EXPECT_FALSE(AllBytesEqual(v.data(), 64));
  EXPECT_FALSE(AllBytesEqual(nullptr, 40));
}

TEST(RandomFill, SystemSource) {
  std::vector<unsigned char> a(64, 0), b(64, 0);
  ASSERT_TRUE(RandomFill(a.data(), 64));
  ASSERT_TRUE(RandomFill(b.data(), 64));
  EXPECT_NE(a, b);
  EXPECT_FALSE(AllBytesEqual(a.data(), 64));
  ASSERT_TRUE(RandomFill(a.data(), 1));
}

TEST(RandomFill, BadArgumentsTouchNothing) {
  unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(RandomFill(b, 0));
  EXPECT_FALSE(RandomFill(b, -1));
  EXPECT_FALSE(RandomFill(b, (1 << 30) + 1));
  EXPECT_FALSE(RandomFill(nullptr, 8));
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[7], 8);
}

#ifdef VELMO_TEST_HOOKS
namespace {
int gCalls;
int gFailOnCall;     // 1-based call that fails, 0 = none
int gEqualUntil;     // calls up to this one give equal bytes
bool ScriptedSource(void* buf, int n) {
  gCalls++;
  unsigned char* p = (unsigned char*)buf;
  for (int i = 0; i < n; i++) p[i] = gCalls <= gEqualUntil ? 0x5A : (unsigned char)(i * 31 + gCalls);
  return gCalls != gFailOnCall;
}
struct SourceGuard {
  SourceGuard(int failOn, int equalUntil) {
    gCalls = 0;
    gFailOnCall = failOn;
    gEqualUntil = equalUntil;
    RandomTestSetSource(ScriptedSource);
  }
  ~SourceGuard() { RandomTestSetSource(nullptr); }
};
}  // namespace

TEST(RandomFill, ScriptedSources) {
  struct Case {
    int len, failOn, equalUntil;
    bool want;
    int calls;
  } cases[] = {
      {32, 0, 2, false, 2},  // 32 equal bytes twice: refused, wiped
      {32, 0, 1, true, 2},   // equal once, then good: accepted
      {31, 0, 9, true, 1},   // 31 equal bytes are accepted
      {64, 1, 0, false, 1},  // generator failure: wiped
      {40, 2, 1, false, 2},  // second draw fails: wiped
      {100, 0, 0, true, 1},
  };
  for (const Case& c : cases) {
    SourceGuard g(c.failOn, c.equalUntil);
    std::vector<unsigned char> buf(c.len, 0xEE);
    EXPECT_EQ(RandomFill(buf.data(), c.len), c.want) << c.len << " " << c.failOn << " " << c.equalUntil;
    EXPECT_EQ(gCalls, c.calls);
    if (!c.want) {
      for (unsigned char x : buf) ASSERT_EQ(x, 0);
    } else if (c.len == 31) {
      EXPECT_EQ(buf[30], 0x5A);
    }
  }
}

TEST(CpuPredicates, ForcedOffFeatures) {
  struct Reset {
    ~Reset() { CpuTestClearFeatures(0); }
  } reset;
  bool sha = CpuHasFeature(7) && CpuHasFeature(1) && CpuHasFeature(5);
  EXPECT_EQ(CpuHasShaNi(), sha);
  EXPECT_EQ(CpuHasAesNi(), CpuHasFeature(6));
  EXPECT_EQ(CpuHasPclmul(), CpuHasFeature(4));
  EXPECT_EQ(CpuHasAvx2(), CpuHasFeature(3));
  EXPECT_EQ(CpuHasSsse3(), CpuHasFeature(1));
  for (uint32_t bit : {7u, 1u, 5u}) {
    CpuTestClearFeatures(1u << bit);
    EXPECT_FALSE(CpuHasShaNi()) << bit;
  }
  CpuTestClearFeatures(1u << 6);
  EXPECT_FALSE(CpuHasAesNi());
  EXPECT_EQ(CpuHasShaNi(), sha);
  CpuTestClearFeatures(1u << 4);
  EXPECT_FALSE(CpuHasPclmul());
  CpuTestClearFeatures(1u << 3);
  EXPECT_FALSE(CpuHasAvx2());
  CpuTestClearFeatures(0);
  EXPECT_EQ(CpuHasShaNi(), sha);
  EXPECT_EQ(CpuHasAesNi(), CpuHasFeature(6));
}
#endif

TEST(CpuPredicates, AltFamilyAlwaysFalse) {
  EXPECT_FALSE(CpuHasAltAes());
  EXPECT_FALSE(CpuHasAltSha1());
  EXPECT_FALSE(CpuHasAltSha256());
  EXPECT_FALSE(CpuHasAltSha512());
  EXPECT_FALSE(CpuHasAltClmul());
}
