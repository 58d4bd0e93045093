#include <gtest/gtest.h>
#include <string.h>
#include "VOsLayer.h"

using namespace velmo;

TEST(OsCpu, BitsOutsideRangeAreFalse) {
  EXPECT_FALSE(CpuHasFeature(0));
  EXPECT_FALSE(CpuHasFeature(16));
  EXPECT_FALSE(CpuHasFeature(31));
  EXPECT_FALSE(CpuHasFeature(0xFFFFFFFFu));
}

TEST(OsCpu, AltFamilyAlwaysFalse) {
  for (uint32_t b = 0; b < 10; b++) EXPECT_FALSE(CpuHasAltFeature(b));
}

TEST(OsCpu, FeatureImplications) {
  // A baseline x86-64 processor: the vector extensions imply their bases.
  if (CpuHasFeature(CpuFeature_AVX2)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX)); }
  if (CpuHasFeature(CpuFeature_AVX512BW)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX512F)); }
  if (CpuHasFeature(CpuFeature_AVX512VL)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX512F)); }
  if (CpuHasFeature(CpuFeature_AVX512F)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX)); }
  if (CpuHasFeature(CpuFeature_VAES)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX)); }
  // Repeated calls give the same answer.
  for (uint32_t b = 1; b <= 15; b++) EXPECT_EQ(CpuHasFeature(b), CpuHasFeature(b));
}

TEST(OsRandom, RejectsBadArguments) {
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(OsRandomFill(nullptr, 4));
  EXPECT_FALSE(OsRandomFill(b, 0));
  EXPECT_FALSE(OsRandomFill(b, -1));
  EXPECT_EQ(b[0], 1);
}

TEST(OsRandom, FillsLargeAndSmallBuffers) {
  // 1 MiB in one call (the Linux generator hands out at most 32 MiB - 1 per
  // read and may return short reads; both are looped over).
  const int n = 1 << 20;
  uint8_t* big = new uint8_t[n];
  memset(big, 0, n);
  ASSERT_TRUE(OsRandomFill(big, n));
  int counts[256] = {};
  for (int i = 0; i < n; i++) counts[big[i]]++;
  for (int v = 0; v < 256; v++) {
    EXPECT_GT(counts[v], 3500) << v;  // expected 4096 each
    EXPECT_LT(counts[v], 4700) << v;
  }
  delete[] big;
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(OsRandomFill(a, 32));
  ASSERT_TRUE(OsRandomFill(b, 32));
  EXPECT_NE(memcmp(a, b, 32), 0);
  uint8_t one = 0;
  EXPECT_TRUE(OsRandomFill(&one, 1));
}

TEST(OsClock, MonotonicNeverGoesBack) {
  int64_t ns = OsMonotonicNs();
  uint64_t ms = OsMonotonicMs();
  EXPECT_GT(ns, 0);
  EXPECT_GT(ms, 0u);
  for (int i = 0; i < 100000; i++) {
    int64_t n2 = OsMonotonicNs();
    uint64_t m2 = OsMonotonicMs();
    ASSERT_GE(n2, ns);
    ASSERT_GE(m2, ms);
    ns = n2;
    ms = m2;
  }
  // The two clocks agree on their scale.
  int64_t a = OsMonotonicNs();
  uint64_t m = OsMonotonicMs();
  int64_t b = OsMonotonicNs();
  EXPECT_GE(int64_t(m), a / 1000000);
  EXPECT_LE(int64_t(m), b / 1000000);
}
