// AV1 dequantisation and inverse transforms: the reconstruction tables
// against their records, a fresh extraction and the closed forms the
// standard gives for them (cos128, sinpi); the one-dimensional kernels and
// every transform size and type against floating-point transforms of the
// test's own; DC-only blocks of every size; 2:1 against 4:1 scaling; the
// clamps of 8/10- and 12-bit streams; saturation of extreme coefficients;
// the lossless Walsh-Hadamard path against a forward transform; identity
// scales; the FLIPADST flips; and the dequantisation rules (lookups,
// quantizer matrices, dqDenom, mask and clamp).
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Coeffs.h"
#include "AV1/VAv1Dequant.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Transform.h"
#include "VOsLayer.h"

namespace recon_tables {
#include "AV1/VAv1ReconTables.inc"
}
namespace spec_tables {
#include "AV1/VAv1Tables.inc"
}

using namespace velmo;
using recon_tables::Av1ReconTableRecord;

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr int kTxSizes = 19;

int Log2W(int tx) { return spec_tables::Tx_Width_Log2[tx]; }
int Log2H(int tx) { return spec_tables::Tx_Height_Log2[tx]; }

std::string ReadText(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

int64_t ValueAt(const Av1ReconTableRecord& r, int32_t i) {
  if (r.valueBytes == 1) return static_cast<const uint8_t*>(r.values)[i];
  return static_cast<const int16_t*>(r.values)[i];
}

int64_t Round2(int64_t x, int n) { return n == 0 ? x : (x + (int64_t(1) << (n - 1))) >> n; }

// ---- Floating-point transforms of the test's own ----
// Inverse DCT with the AV1 scaling: x[k] = X[0] cos(pi/4) + sum_{m>=1}
// X[m] cos(pi m (2k + 1) / 2N).
std::vector<double> FloatDct(const std::vector<double>& X) {
  const int N = int(X.size());
  std::vector<double> x(size_t(N), 0.0);
  for (int k = 0; k < N; ++k) {
    double s = X[0] * cos(kPi / 4);
    for (int m = 1; m < N; ++m) s += X[size_t(m)] * cos(kPi * m * (2 * k + 1) / (2.0 * N));
    x[size_t(k)] = s;
  }
  return x;
}

// Inverse ADST: the 4-point sine transform with the (2 sqrt 2 / 3) sin(pi
// (2m + 1)(k + 1) / 9) basis; 8 and 16 points as the sine transform of type
// IV, x[k] = sum X[m] sin(pi (2m + 1)(2k + 1) / 4N).
std::vector<double> FloatAdst(const std::vector<double>& X) {
  const int N = int(X.size());
  std::vector<double> x(size_t(N), 0.0);
  for (int k = 0; k < N; ++k) {
    double s = 0;
    for (int m = 0; m < N; ++m) {
      if (N == 4)
        s += X[size_t(m)] * (2 * sqrt(2.0) / 3) * sin(kPi * (2 * m + 1) * (k + 1) / 9.0);
      else
        s += X[size_t(m)] * sin(kPi * (2 * m + 1) * (2 * k + 1) / (4.0 * N));
    }
    x[size_t(k)] = s;
  }
  return x;
}

std::vector<double> FloatIdentity(const std::vector<double>& X) {
  const int N = int(X.size());
  const double scale = N == 4 ? sqrt(2.0) : N == 8 ? 2.0 : N == 16 ? 2 * sqrt(2.0) : 4.0;
  std::vector<double> x(X);
  for (double& v : x) v *= scale;
  return x;
}

enum Kind { kDct, kAdst, kIdentity };
// Row (horizontal) and column (vertical) kernels per transform type.
const Kind kRowKind[16] = {kDct, kDct, kAdst, kAdst, kDct, kAdst, kAdst, kAdst,
                           kAdst, kIdentity, kIdentity, kDct, kIdentity, kAdst, kIdentity, kAdst};
const Kind kColKind[16] = {kDct, kAdst, kDct, kAdst, kAdst, kDct, kAdst, kAdst,
                           kAdst, kIdentity, kDct, kIdentity, kAdst, kIdentity, kAdst, kIdentity};

std::vector<double> Float1D(Kind k, const std::vector<double>& X) {
  return k == kDct ? FloatDct(X) : k == kAdst ? FloatAdst(X) : FloatIdentity(X);
}

bool KindFits(Kind k, int log2N) {
  if (k == kAdst) return log2N <= 4;
  if (k == kIdentity) return log2N <= 5;
  return true;
}

struct Block {
  int32_t dequant[64][64];
  int32_t residual[64][64];
};

std::unique_ptr<Block> NewBlock() {
  std::unique_ptr<Block> b(new Block);
  memset(b.get(), 0, sizeof(Block));
  return b;
}

// ---- Tables ----

TEST(Av1TransformTest, ReconTablesMatchTheirRecords) {
  ASSERT_EQ(recon_tables::kAv1ReconTableRecordCount, 10);
  for (const Av1ReconTableRecord& r : recon_tables::kAv1ReconTableRecords) {
    SCOPED_TRACE(r.name);
    int64_t sum = 0;
    uint32_t h = 0x811C9DC5u;
    for (int32_t i = 0; i < r.count; ++i) {
      const int64_t v = ValueAt(r, i);
      sum += v;
      const uint32_t u = uint32_t(int32_t(v));
      for (int k = 0; k < 4; ++k) {
        h ^= uint8_t(u >> (8 * k));
        h *= 0x01000193u;
      }
    }
    EXPECT_EQ(sum, r.sum);
    EXPECT_EQ(h, r.fnv);
  }
  EXPECT_EQ(sizeof(recon_tables::Quantizer_Matrix), 15u * 2 * 3344);
  EXPECT_EQ(recon_tables::Dc_Qlookup[0][0], 4);
  EXPECT_EQ(recon_tables::Ac_Qlookup[0][0], 4);
  // Each sub-pixel filter phase sums to 128; filter 3 is bilinear.
  for (int f = 0; f < 6; ++f)
    for (int p = 0; p < 16; ++p) {
      int s = 0;
      for (int t = 0; t < 8; ++t) s += recon_tables::Subpel_Filters[f][p][t];
      EXPECT_EQ(s, 128) << f << " " << p;
    }
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ(recon_tables::Subpel_Filters[3][p][3], 128 - 8 * p);
    EXPECT_EQ(recon_tables::Subpel_Filters[3][p][4], 8 * p);
  }
  // Each distance-weight pair shares the 16 of a 4-bit blend, the larger
  // weight first and growing with the distance ratio.
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(recon_tables::Quant_Dist_Lookup[r][0] + recon_tables::Quant_Dist_Lookup[r][1], 16) << r;
    EXPECT_GT(recon_tables::Quant_Dist_Lookup[r][0], recon_tables::Quant_Dist_Lookup[r][1]) << r;
    if (r) {
      EXPECT_GT(recon_tables::Quant_Dist_Lookup[r][0], recon_tables::Quant_Dist_Lookup[r - 1][0]) << r;
    }
  }
  // Qm_Offset: each size's matrix follows the previous distinct one, and the
  // 32x32 region ends the 3344 values.
  EXPECT_EQ(recon_tables::Qm_Offset[TX_32X32] + 1024, 1360);
  EXPECT_EQ(recon_tables::Qm_Offset[TX_64X64], recon_tables::Qm_Offset[TX_32X32]);
  EXPECT_EQ(recon_tables::Qm_Offset[TX_32X8] + 256, 3344);
}

TEST(Av1TransformTest, TrigTablesEqualTheirClosedForms) {
  // cos128(i) = 4096 cos(i pi / 128) rounded; SINPI_k_9 = 4096 (2 sqrt 2 / 3) sin(k pi / 9).
  for (int i = 0; i <= 64; ++i)
    EXPECT_EQ(recon_tables::Cos128_Lookup[i], int(lround(4096 * cos(i * kPi / 128)))) << i;
  const int32_t sinpi[4] = {recon_tables::SINPI_1_9, recon_tables::SINPI_2_9, recon_tables::SINPI_3_9,
                            recon_tables::SINPI_4_9};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(sinpi[k - 1], int(lround(4096 * 2 * sqrt(2.0) / 3 * sin(k * kPi / 9)))) << k;
    EXPECT_EQ(recon_tables::Sinpi_9[k - 1], sinpi[k - 1]);
  }
}

TEST(Av1TransformTest, CommittedReconTablesEqualAFreshExtraction) {
  const std::string marker = ReadText(std::string(VELMO_BINARY_DIR) + "/testdata/av1_cdf_tables.txt");
  ASSERT_FALSE(marker.empty()) << "build/testdata/av1_cdf_tables.txt missing (tools/testdata/av1_cdf_tables.py)";
  if (marker.rfind("missing ", 0) == 0) {
    if (getenv("CI")) FAIL() << "AV1 standard text not found: " << marker;
    GTEST_SKIP() << "AV1 standard text not found: " << marker;
  }
  // The generator writes its reconstruction tables beside the CDF tables.
  const std::string fresh = ReadText(std::string(VELMO_BINARY_DIR) + "/testdata/VAv1ReconTables.inc");
  const std::string committed =
      ReadText(std::string(VELMO_SOURCE_DIR) + "/velmo/VClasses/Image/AV1/VAv1ReconTables.inc");
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == committed) << "VAv1ReconTables.inc differs from tools/gen_av1_tables.py's output";
}

// ---- One-dimensional kernels ----

TEST(Av1TransformTest, KernelsFollowFloatingPointTransforms) {
  std::mt19937 rng(56);
  std::uniform_int_distribution<int32_t> coef(-2000, 2000);
  const int32_t r = 18;
  struct Case {
    Kind kind;
    int n;
    double tolerance;
  } const cases[] = {{kDct, 2, 1}, {kDct, 3, 1.5}, {kDct, 4, 2}, {kDct, 5, 2.5}, {kDct, 6, 3},
                     {kAdst, 2, 1}, {kAdst, 3, 2}, {kAdst, 4, 3}, {kIdentity, 2, 0.5},
                     {kIdentity, 3, 0}, {kIdentity, 4, 0.5}, {kIdentity, 5, 0}};
  for (const Case& c : cases) {
    const int N = 1 << c.n;
    double worst = 0;
    for (int trial = 0; trial < 200; ++trial) {
      int32_t T[64];
      std::vector<double> X(static_cast<size_t>(N));
      for (int i = 0; i < N; ++i) X[size_t(i)] = T[i] = (trial & 1) && i >= 4 ? 0 : coef(rng);
      if (c.kind == kDct)
        Av1InverseDct(T, c.n, r);
      else if (c.kind == kAdst)
        Av1InverseAdst(T, c.n, r);
      else
        Av1InverseIdentity(T, c.n);
      const std::vector<double> x = Float1D(c.kind, X);
      // Rounding after each stage, plus the 12-bit constants' own error
      // (at most 0.5 / 4096 relative per product), which grows with the inputs.
      double sumAbs = 0;
      for (double v : X) sumAbs += fabs(v);
      for (int i = 0; i < N; ++i) worst = fmax(worst, fabs(T[i] - x[size_t(i)]) - 2.5e-4 * sumAbs);
    }
    EXPECT_LE(worst, c.tolerance) << "kind " << c.kind << " n " << c.n;
  }
}

TEST(Av1TransformTest, Dct8EqualsTheGeneralProcessAndOtherSizesAreLeftAlone) {
  std::mt19937 rng(8);
  std::uniform_int_distribution<int32_t> coef(-40000, 40000);
  for (int trial = 0; trial < 500; ++trial) {
    int32_t a[8], b[8];
    for (int i = 0; i < 8; ++i) a[i] = b[i] = coef(rng);
    Av1InverseDct8(a, 16 + (trial % 3) * 2);
    Av1InverseDct(b, 3, 16 + (trial % 3) * 2);
    ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << trial;
  }
  int32_t T[64], U[64];
  for (int i = 0; i < 64; ++i) T[i] = U[i] = i * 7 - 100;
  Av1InverseAdst(T, 5, 16);
  Av1InverseAdst(T, 6, 16);
  Av1InverseIdentity(T, 6);
  Av1InverseDct(T, 7, 16);
  EXPECT_EQ(0, memcmp(T, U, sizeof(T)));
}

TEST(Av1TransformTest, IdentityScales) {
  struct Case {
    int n;
    int32_t in, out;
  } const cases[] = {
      {2, 4096, 5793},  {2, -4096, -5793}, {2, 3, 4},    // Round2(3 * 5793, 12) = 4
      {3, 4096, 8192},  {3, -7, -14},      {4, 4096, 11586},
      {4, -1, -3},                                          // Round2(-11586, 12) = -3
      {5, 4096, 16384}, {5, -5, -20},
  };
  for (const Case& c : cases) {
    int32_t T[32];
    for (int i = 0; i < 32; ++i) T[i] = c.in;
    Av1InverseIdentity(T, c.n);
    for (int i = 0; i < (1 << c.n); ++i) EXPECT_EQ(T[i], c.out) << "n " << c.n << " in " << c.in;
  }
}

TEST(Av1TransformTest, KernelsSaturateAtTheirRange) {
  // Four-point DCT with every input at the top of the 16-bit range: t0 and t3
  // (1.41 and 1.31 times the input) saturate, and so does t0 + t3.
  for (int r : {16, 18, 20}) {
    const int32_t hi = (1 << (r - 1)) - 1, lo = -(1 << (r - 1));
    int32_t T[4] = {hi, hi, hi, hi};
    Av1InverseDct(T, 2, r);
    const int32_t t2 = int32_t(Round2(int64_t(hi) * (1567 - 3784), 12));
    EXPECT_EQ(T[0], hi);
    EXPECT_EQ(T[1], t2);
    EXPECT_EQ(T[2], -t2);
    EXPECT_EQ(T[3], 0);
    int32_t U[4] = {lo, lo, lo, lo};
    Av1InverseDct(U, 2, r);
    EXPECT_EQ(U[0], lo);
    EXPECT_EQ(U[3], 0);
    // A butterfly at 45 degrees of two extremes of one sign.
    int32_t V[2] = {hi, hi};
    Av1InverseButterfly(V, 0, 1, 32, 0, r);
    EXPECT_EQ(V[0], 0);
    EXPECT_EQ(V[1], hi);
  }
}

// ---- Two-dimensional transforms ----

// Flat residual of a block whose only coefficient is the DC, worked from the
// standard's steps: the 2:1 pre-scaling, the row DC gain cos(pi / 4), the row
// shift, the column DC gain and the final shift of 4.
int32_t DcOnlyValue(int tx, int32_t d, int bitDepth) {
  int64_t v = d;
  if (abs(Log2W(tx) - Log2H(tx)) == 1) v = Round2(v * 2896, 12);
  v = Round2(v * 2896, 12);
  v = Round2(v, recon_tables::Transform_Row_Shift[tx]);
  const int64_t lim = int64_t(1) << ((bitDepth + 6 > 16 ? bitDepth + 6 : 16) - 1);
  v = v < -lim ? -lim : (v > lim - 1 ? lim - 1 : v);
  v = Round2(v * 2896, 12);
  return int32_t(Round2(v, 4));
}


TEST(Av1TransformTest, DcOnlyBlocksOfEverySizeAreFlat) {
  auto b = NewBlock();
  for (int bitDepth : {8, 10, 12}) {
    for (int tx = 0; tx < kTxSizes; ++tx) {
      for (int32_t d : {1, -1, 64, -333, 4000, (1 << (bitDepth + 7)) - 1, -(1 << (bitDepth + 7))}) {
        memset(b.get(), 0x55, sizeof(Block));
        for (int i = 0; i < 32; ++i)
          for (int j = 0; j < 32; ++j) b->dequant[i][j] = 0;
        b->dequant[0][0] = d;
        Av1InverseTransformBlock(b->dequant, b->residual, tx, DCT_DCT, false, bitDepth);
        const int32_t want = DcOnlyValue(tx, d, bitDepth);
        const int w = 1 << Log2W(tx), h = 1 << Log2H(tx);
        int bad = 0;
        for (int i = 0; i < h; ++i)
          for (int j = 0; j < w; ++j) bad += b->residual[i][j] != want;
        EXPECT_EQ(bad, 0) << "tx " << tx << " d " << d << " depth " << bitDepth << " got "
                          << b->residual[0][0] << " want " << want;
      }
    }
  }
}

TEST(Av1TransformTest, TwoToOneBlocksArePrescaledFourToOneAreNot) {
  // Same DC into a 2:1 and a 4:1 shape with equal row shift: the 2:1 block's
  // row input is first scaled by 2896 / 4096.
  struct Case {
    int tx;
    bool scaled;
  } const cases[] = {{TX_8X4, true},   {TX_4X8, true},   {TX_16X32, true}, {TX_64X32, true},
                     {TX_16X8, true},  {TX_32X64, true}, {TX_16X64, false}, {TX_64X16, false},
                     {TX_4X16, false}, {TX_16X4, false}, {TX_8X32, false}, {TX_32X8, false}};
  auto b = NewBlock();
  const int32_t d = 4096;
  for (const Case& c : cases) {
    memset(b.get(), 0, sizeof(Block));
    b->dequant[0][0] = d;
    Av1InverseTransformBlock(b->dequant, b->residual, c.tx, DCT_DCT, false, 8);
    int64_t v = c.scaled ? Round2(int64_t(d) * 2896, 12) : d;
    v = Round2(Round2(v * 2896, 12), recon_tables::Transform_Row_Shift[c.tx]);
    v = Round2(Round2(v * 2896, 12), 4);
    EXPECT_EQ(b->residual[0][0], v) << "tx " << c.tx;
  }
}

TEST(Av1TransformTest, EverySizeAndTypeFollowsFloatingPointTransforms) {
  std::mt19937 rng(120);
  std::uniform_int_distribution<int32_t> coef(-300, 300);
  auto b = NewBlock();
  int checked = 0;
  for (int tx = 0; tx < kTxSizes; ++tx) {
    const int lw = Log2W(tx), lh = Log2H(tx);
    const int w = 1 << lw, h = 1 << lh, tw = w > 32 ? 32 : w, th = h > 32 ? 32 : h;
    for (int type = 0; type < 16; ++type) {
      if (!KindFits(kRowKind[type], lw) || !KindFits(kColKind[type], lh)) continue;
      double worst = 0;
      for (int trial = 0; trial < 6; ++trial) {
        memset(b.get(), 0, sizeof(Block));
        // A few coefficients in the low-frequency corner, anywhere for the
        // identity directions.
        for (int k = 0; k < 6; ++k) {
          const int i = int(rng() % uint32_t(kColKind[type] == kIdentity ? th : (th < 8 ? th : 8)));
          const int j = int(rng() % uint32_t(kRowKind[type] == kIdentity ? tw : (tw < 8 ? tw : 8)));
          b->dequant[i][j] = coef(rng);
        }
        std::vector<std::vector<double>> rows(size_t(h), std::vector<double>(size_t(w), 0.0));
        const double pre = abs(lw - lh) == 1 ? 1 / sqrt(2.0) : 1.0;
        for (int i = 0; i < h; ++i) {
          std::vector<double> X(size_t(w), 0.0);
          for (int j = 0; j < tw && i < th; ++j) X[size_t(j)] = b->dequant[i][j] * pre;
          rows[size_t(i)] = Float1D(kRowKind[type], X);
          for (double& v : rows[size_t(i)]) v /= double(1 << recon_tables::Transform_Row_Shift[tx]);
        }
        Av1InverseTransformBlock(b->dequant, b->residual, tx, type, false, 8);
        for (int j = 0; j < w; ++j) {
          std::vector<double> X(static_cast<size_t>(h));
          for (int i = 0; i < h; ++i) X[size_t(i)] = rows[size_t(i)][size_t(j)];
          const std::vector<double> col = Float1D(kColKind[type], X);
          for (int i = 0; i < h; ++i) worst = fmax(worst, fabs(b->residual[i][j] - col[size_t(i)] / 16));
        }
      }
      EXPECT_LE(worst, 1.5) << "tx " << tx << " type " << type;
      ++checked;
    }
  }
  // 5 sizes with every type (4x4, 8x8, 16x16, 4x8, 8x4, 8x16, 16x8, 4x16,
  // 16x4 take all 16) and the larger ones their DCT and identity types.
  EXPECT_GE(checked, 9 * 16 + 4);
}

TEST(Av1TransformTest, ClampBetweenPassesFollowsTheBitDepth) {
  // 4x4 IDTX: the row pass scales by 5793 / 4096 with no row shift; the value
  // between the passes is clamped to 16 bits at 8 and 10 bits, 18 at 12 bits.
  auto b = NewBlock();
  const int32_t d = 32767;
  const int32_t rowOut = int32_t(Round2(int64_t(d) * 5793, 12));  // 46341
  ASSERT_GT(rowOut, 32767);
  for (int bitDepth : {8, 10, 12}) {
    memset(b.get(), 0, sizeof(Block));
    b->dequant[1][2] = d;
    Av1InverseTransformBlock(b->dequant, b->residual, TX_4X4, IDTX, false, bitDepth);
    const int32_t mid = bitDepth == 12 ? rowOut : 32767;
    EXPECT_EQ(b->residual[1][2], Round2(Round2(int64_t(mid) * 5793, 12), 4)) << bitDepth;
    EXPECT_EQ(b->residual[0][0], 0);
  }
  // Row kernels run at BitDepth + 8 bits: a 4-point DCT row of four
  // 2^(BitDepth + 7) - 1 inputs saturates its first output there.
  for (int bitDepth : {8, 12}) {
    memset(b.get(), 0, sizeof(Block));
    const int32_t m = (1 << (bitDepth + 7)) - 1;
    for (int j = 0; j < 4; ++j) b->dequant[0][j] = m;
    Av1InverseTransformBlock(b->dequant, b->residual, TX_4X4, H_DCT, false, bitDepth);
    // H_DCT: row DCT, column identity; row 0 output 0 is min(m, colClamp).
    const int32_t colHi = (1 << ((bitDepth + 6 > 16 ? bitDepth + 6 : 16) - 1)) - 1;
    const int32_t v = m < colHi ? m : colHi;
    EXPECT_EQ(b->residual[0][0], Round2(Round2(int64_t(v) * 5793, 12), 4)) << bitDepth;
  }
}

TEST(Av1TransformTest, ExtremeCoefficientsSaturateWithoutOverflow) {
  // Every coefficient at +-2^(BitDepth + 7): the kernels saturate; UBSan would
  // report a signed overflow, and every output stays inside the column range.
  auto b = NewBlock();
  std::mt19937 rng(7);
  for (int bitDepth : {8, 10, 12}) {
    const int32_t hi = (1 << (bitDepth + 7)) - 1, lo = -(1 << (bitDepth + 7));
    const int colRange = bitDepth + 6 > 16 ? bitDepth + 6 : 16;
    // The column kernels saturate, except the identity, which scales by up
    // to 4 before the final shift by 4.
    const int32_t bound = (1 << (colRange - 1)) * 4 / 16 + 1;
    for (int tx = 0; tx < kTxSizes; ++tx) {
      for (int type = 0; type < 16; ++type) {
        if (!KindFits(kRowKind[type], Log2W(tx)) || !KindFits(kColKind[type], Log2H(tx))) continue;
        for (int pattern = 0; pattern < 3; ++pattern) {
          for (int i = 0; i < 32; ++i)
            for (int j = 0; j < 32; ++j)
              b->dequant[i][j] = pattern == 0 ? hi : pattern == 1 ? lo : ((rng() & 1) ? hi : lo);
          Av1InverseTransformBlock(b->dequant, b->residual, tx, type, false, bitDepth);
          const int w = 1 << Log2W(tx), h = 1 << Log2H(tx);
          for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
              ASSERT_LE(abs(b->residual[i][j]), bound) << tx << " " << type;
            }
        }
      }
    }
    // Lossless 4x4 with extreme inputs.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) b->dequant[i][j] = (i + j) & 1 ? hi : lo;
    Av1InverseTransformBlock(b->dequant, b->residual, TX_4X4, DCT_DCT, true, bitDepth);
  }
}

// Forward Walsh-Hadamard transform of four values: the lifting steps of the
// inverse undone in reverse order, so the inverse recovers the input exactly.
void ForwardWht(int32_t* v) {
  const int32_t b2 = v[1], c2 = v[2];
  const int32_t a1 = v[0] + v[1], d1 = v[3] - v[2];
  const int32_t e = (a1 - d1) >> 1;
  const int32_t b0 = e - b2, c0 = e - c2;
  const int32_t a0 = a1 - c0, d0 = d1 + b0;
  // The inverse reads its inputs as a, c, d, b.
  v[0] = a0;
  v[1] = c0;
  v[2] = d0;
  v[3] = b0;
}

TEST(Av1TransformTest, LosslessBlocksInvertAForwardWalshHadamardTransform) {
  std::mt19937 rng(4);
  auto b = NewBlock();
  for (int bitDepth : {8, 10, 12}) {
    const int32_t maxV = (1 << bitDepth) - 1;
    std::uniform_int_distribution<int32_t> res(-maxV, maxV);
    for (int trial = 0; trial < 300; ++trial) {
      int32_t want[4][4], m[4][4];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) want[i][j] = trial == 0 ? (i == 0 && j == 0 ? maxV : -maxV) : res(rng);
      // Columns first (the inverse does them last), then rows.
      for (int j = 0; j < 4; ++j) {
        int32_t v[4] = {want[0][j], want[1][j], want[2][j], want[3][j]};
        ForwardWht(v);
        for (int i = 0; i < 4; ++i) m[i][j] = v[i];
      }
      int32_t quant[16];
      for (int i = 0; i < 4; ++i) {
        ForwardWht(m[i]);
        for (int j = 0; j < 4; ++j) quant[i * 4 + j] = m[i][j];
      }
      // qindex 0: dc_q = ac_q = 4, the factor the row pass shifts out by 2.
      memset(b.get(), 0, sizeof(Block));
      Av1Dequantize(quant, b->dequant, TX_4X4, DCT_DCT, 0, Av1DcQ(bitDepth, 0), Av1AcQ(bitDepth, 0), 15, bitDepth);
      Av1InverseTransformBlock(b->dequant, b->residual, TX_4X4, DCT_DCT, true, bitDepth);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) ASSERT_EQ(b->residual[i][j], want[i][j]) << trial << " " << i << " " << j;
    }
  }
}

TEST(Av1TransformTest, FlipTypesAddTheirResidualFlipped) {
  // The residual of a FLIPADST type equals the one of its ADST twin; adding it
  // flips it upside down, left to right, or both (rotated by 180 degrees).
  struct Case {
    int flipped, plain;
    bool ud, lr;
  } const cases[] = {{FLIPADST_FLIPADST, ADST_ADST, true, true}, {FLIPADST_DCT, ADST_DCT, true, false},
                     {DCT_FLIPADST, DCT_ADST, false, true},      {FLIPADST_ADST, ADST_ADST, true, false},
                     {ADST_FLIPADST, ADST_ADST, false, true},    {V_FLIPADST, V_ADST, true, false},
                     {H_FLIPADST, H_ADST, false, true}};
  std::mt19937 rng(6);
  auto b = NewBlock();
  const int stride = 40;
  for (int tx : {TX_8X8, TX_4X16, TX_16X8}) {
    const int w = 1 << Log2W(tx), h = 1 << Log2H(tx);
    for (const Case& c : cases) {
      memset(b.get(), 0, sizeof(Block));
      for (int k = 0; k < 10; ++k) b->dequant[rng() % uint32_t(h)][rng() % uint32_t(w)] = int32_t(rng() % 2001) - 1000;
      std::vector<uint16_t> a(size_t(stride) * 40, 512), f(size_t(stride) * 40, 512);
      Av1InverseTransformBlock(b->dequant, b->residual, tx, c.plain, false, 10);
      Av1AddResidual(a.data(), stride, 3, 5, b->residual, tx, c.plain, 10);
      int32_t keep[64][64];
      memcpy(keep, b->residual, sizeof(keep));
      Av1InverseTransformBlock(b->dequant, b->residual, tx, c.flipped, false, 10);
      EXPECT_EQ(0, memcmp(keep, b->residual, sizeof(keep))) << c.flipped;
      Av1AddResidual(f.data(), stride, 3, 5, b->residual, tx, c.flipped, 10);
      int nonFlat = 0;
      for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
          const int fi = c.ud ? h - 1 - i : i, fj = c.lr ? w - 1 - j : j;
          ASSERT_EQ(f[size_t((5 + fi) * stride + 3 + fj)], a[size_t((5 + i) * stride + 3 + j)])
              << "type " << c.flipped << " tx " << tx;
          nonFlat += a[size_t((5 + i) * stride + 3 + j)] != 512;
        }
      EXPECT_GT(nonFlat, 0);
      // Nothing outside the block moved.
      for (size_t k = 0; k < f.size(); ++k) {
        const int y = int(k) / stride, x = int(k) % stride;
        if (y < 5 || y >= 5 + h || x < 3 || x >= 3 + w) {
          ASSERT_EQ(f[k], 512);
        }
      }
    }
  }
}

TEST(Av1TransformTest, AddingClipsToTheBitDepth) {
  auto b = NewBlock();
  for (int bitDepth : {8, 10, 12}) {
    const int maxV = (1 << bitDepth) - 1;
    std::vector<uint16_t> plane(16 * 16, uint16_t(maxV - 2));
    b->residual[0][0] = 5;
    b->residual[0][1] = -maxV - 10;
    b->residual[3][3] = -3;
    Av1AddResidual(plane.data(), 16, 4, 4, b->residual, TX_4X4, DCT_DCT, bitDepth);
    EXPECT_EQ(plane[4 * 16 + 4], maxV);
    EXPECT_EQ(plane[4 * 16 + 5], 0);
    EXPECT_EQ(plane[7 * 16 + 7], maxV - 5);
    EXPECT_EQ(plane[0], maxV - 2);
  }
}

// ---- Dequantisation ----

TEST(Av1TransformTest, QuantizerLookupsIndexByDepthAndClip) {
  EXPECT_EQ(Av1DcQ(8, -5), recon_tables::Dc_Qlookup[0][0]);
  EXPECT_EQ(Av1DcQ(10, 300), recon_tables::Dc_Qlookup[1][255]);
  EXPECT_EQ(Av1AcQ(12, 17), recon_tables::Ac_Qlookup[2][17]);
  EXPECT_EQ(Av1AcQ(12, 255), 29247);
  EXPECT_EQ(Av1AcQ(8, 255), recon_tables::Ac_Qlookup[0][255]);
}

TEST(Av1TransformTest, QIndexFollowsSegmentAndDeltaQ) {
  std::unique_ptr<Av1CodecState> s(new Av1CodecState);
  memset(s.get(), 0, sizeof(Av1CodecState));
  s->seq.BitDepth = 10;
  s->base_q_idx = 100;
  s->CurrentQIndex = 120;
  EXPECT_EQ(Av1GetQIndex(s.get(), false, 0), 100);
  s->delta_q_present = 1;
  EXPECT_EQ(Av1GetQIndex(s.get(), false, 0), 120);
  EXPECT_EQ(Av1GetQIndex(s.get(), true, 0), 100);
  s->FeatureEnabled[3][0] = 1;
  s->FeatureData[3][0] = 200;
  EXPECT_EQ(Av1GetQIndex(s.get(), false, 3), 120) << "segmentation is off";
  s->segmentation_enabled = 1;
  EXPECT_EQ(Av1GetQIndex(s.get(), false, 3), 255);
  EXPECT_EQ(Av1GetQIndex(s.get(), true, 3), 255);
  s->FeatureData[3][0] = -255;
  EXPECT_EQ(Av1GetQIndex(s.get(), false, 3), 0);
  s->FeatureData[3][0] = -30;
  EXPECT_EQ(Av1GetQIndex(s.get(), true, 3), 70);
  // Plane deltas.
  s->DeltaQYDc = -5;
  s->DeltaQUDc = 3;
  s->DeltaQUAc = 4;
  s->DeltaQVDc = 6;
  s->DeltaQVAc = -7;
  EXPECT_EQ(Av1GetDcQuant(s.get(), 0, 0), recon_tables::Dc_Qlookup[1][115]);
  EXPECT_EQ(Av1GetAcQuant(s.get(), 0, 0), recon_tables::Ac_Qlookup[1][120]);
  EXPECT_EQ(Av1GetDcQuant(s.get(), 1, 0), recon_tables::Dc_Qlookup[1][123]);
  EXPECT_EQ(Av1GetAcQuant(s.get(), 1, 0), recon_tables::Ac_Qlookup[1][124]);
  EXPECT_EQ(Av1GetDcQuant(s.get(), 2, 0), recon_tables::Dc_Qlookup[1][126]);
  EXPECT_EQ(Av1GetAcQuant(s.get(), 2, 0), recon_tables::Ac_Qlookup[1][113]);
  // Quantizer-matrix level.
  s->SegQMLevel[1][2] = 4;
  EXPECT_EQ(Av1QmLevel(s.get(), 1, 2), 15) << "using_qmatrix is off";
  s->using_qmatrix = 1;
  EXPECT_EQ(Av1QmLevel(s.get(), 1, 2), 4);
}

TEST(Av1TransformTest, DqDenomBySize) {
  const int denom[kTxSizes] = {1, 1, 1, 2, 4, 1, 1, 1, 1, 2, 2, 4, 4, 1, 1, 1, 1, 2, 2};
  for (int tx = 0; tx < kTxSizes; ++tx) EXPECT_EQ(Av1DqDenom(tx), denom[tx]) << tx;
}

TEST(Av1TransformTest, DequantizeAppliesMatrixOnlyWhereItMay) {
  auto b = NewBlock();
  int32_t quant[1024];
  for (int k = 0; k < 1024; ++k) quant[k] = (k % 7) - 3;
  const int dcQ = 40, acQ = 52;
  struct Case {
    int tx, type, plane, level;
    bool matrix;
  } const cases[] = {
      {TX_8X8, DCT_DCT, 0, 15, false}, {TX_8X8, IDTX, 0, 3, false},      {TX_8X8, V_DCT, 1, 3, false},
      {TX_8X8, DCT_DCT, 0, 3, true},   {TX_16X8, ADST_ADST, 2, 0, true}, {TX_32X32, H_DCT, 1, 7, false},
      {TX_64X64, FLIPADST_DCT, 0, 14, true}, {TX_16X64, DCT_DCT, 1, 9, true},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) b->dequant[i][j] = 0x7777;
    Av1Dequantize(quant, b->dequant, c.tx, c.type, c.plane, dcQ, acQ, c.level, 10);
    const int w = 1 << Log2W(c.tx), h = 1 << Log2H(c.tx);
    const int tw = w > 32 ? 32 : w, th = h > 32 ? 32 : h;
    const int denom = Av1DqDenom(c.tx);
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) {
        if (i >= th || j >= tw) {
          ASSERT_EQ(b->dequant[i][j], 0x7777) << "written outside the coded region";
          continue;
        }
        int64_t q = (i == 0 && j == 0) ? dcQ : acQ;
        if (c.matrix)
          q = (q * recon_tables::Quantizer_Matrix[c.level][c.plane > 0][recon_tables::Qm_Offset[c.tx] + i * tw + j] +
               16) >> 5;
        const int64_t v = quant[i * tw + j] * q;
        const int64_t want = v < 0 ? -((-v) / denom) : v / denom;
        ASSERT_EQ(b->dequant[i][j], want) << "tx " << c.tx << " type " << c.type << " at " << i << "," << j;
      }
  }
}

TEST(Av1TransformTest, DequantizeMasksAndClamps) {
  auto b = NewBlock();
  int32_t quant[16] = {};
  struct Case {
    int32_t coef, q, bitDepth;
    int32_t want;
  } const cases[] = {
      // |coef * q| keeps its low 24 bits.
      {0x100001, 16, 12, 16},
      {-0x100001, 16, 12, -16},
      // Clamped to +-2^(BitDepth + 7).
      {0xFFFFF, 8, 8, (1 << 15) - 1},
      {-0xFFFFF, 8, 8, -(1 << 15)},
      {0xFFFFF, 8, 12, (1 << 19) - 1},
      {1000, 100, 10, 100000 > (1 << 17) - 1 ? (1 << 17) - 1 : 100000},
      {-7, 3, 8, -21},
  };
  for (const Case& c : cases) {
    quant[5] = c.coef;
    Av1Dequantize(quant, b->dequant, TX_4X4, DCT_DCT, 0, 1, c.q, 15, c.bitDepth);
    EXPECT_EQ(b->dequant[1][1], c.want) << c.coef << " * " << c.q;
  }
  // Coefficients up to the 20-bit mask times every quantizer of the
  // lookups (scaled by a matrix or not), each size's dqDenom: the 24-bit
  // masked product in 64 bits, as the standard writes it.
  std::mt19937 rng(1212);
  int32_t many[1024];
  for (int32_t tx : {int32_t(TX_4X4), int32_t(TX_32X32), int32_t(TX_64X64), int32_t(TX_16X8)})
    for (int32_t bitDepth : {8, 10, 12})
      for (int32_t level : {15, 2}) {
        const int32_t tw = std::min(1 << Log2W(tx), 32), th = std::min(1 << Log2H(tx), 32);
        for (int32_t k = 0; k < tw * th; ++k) {
          const int32_t mag = rng() % 4 == 0 ? int32_t(rng() & 0xFFFFF) : int32_t(rng() % 300);
          many[k] = rng() % 2 ? -mag : mag;
        }
        const int32_t dcQ = Av1DcQ(bitDepth, int32_t(rng() % 256)), acQ = Av1AcQ(bitDepth, int32_t(rng() % 256));
        Av1Dequantize(many, b->dequant, tx, DCT_DCT, 1, dcQ, acQ, level, bitDepth);
        const int64_t hi = (int64_t(1) << (bitDepth + 7)) - 1, lo = -(int64_t(1) << (bitDepth + 7));
        int32_t bad = 0;
        for (int32_t i = 0; i < th; ++i)
          for (int32_t j = 0; j < tw; ++j) {
            int64_t q = (i == 0 && j == 0) ? dcQ : acQ;
            if (level < 15)
              q = (q * recon_tables::Quantizer_Matrix[level][1][recon_tables::Qm_Offset[tx] + i * tw + j] + 16) >> 5;
            const int64_t prod = int64_t(many[i * tw + j]) * q;
            const int64_t mag = ((prod < 0 ? -prod : prod) & 0xFFFFFF) / Av1DqDenom(tx);
            const int64_t want = std::min(hi, std::max(lo, prod < 0 ? -mag : mag));
            bad += b->dequant[i][j] != want;
          }
        EXPECT_EQ(bad, 0) << "tx " << tx << " depth " << bitDepth << " matrix level " << level;
      }
  // dqDenom divides the masked magnitude and truncates toward zero.
  int32_t big[1024] = {};
  big[0] = -5;
  big[1] = 7;
  Av1Dequantize(big, b->dequant, TX_64X64, DCT_DCT, 0, 3, 3, 15, 8);
  EXPECT_EQ(b->dequant[0][0], -3);  // -15 / 4
  EXPECT_EQ(b->dequant[0][1], 5);   // 21 / 4
}

TEST(Av1TransformTest, ReconstructAddsALosslessBlockExactly) {
  // The whole reconstruct process on a codec state: a lossless segment at
  // qindex 0, coefficients of a forward Walsh-Hadamard transform, added to a
  // 12-bit plane and clipped.
  std::unique_ptr<Av1CodecState> s(new Av1CodecState);
  memset(s.get(), 0, sizeof(Av1CodecState));
  s->seq.BitDepth = 12;
  s->LosslessArray[1] = 1;
  std::vector<uint16_t> plane(32 * 32, 2000);
  s->frameBuffers[0] = plane.data();
  s->planeStrides[0] = 32;
  int32_t want[4][4], m[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) want[i][j] = (i * 4 + j) * 301 - 2400;
  want[2][2] = 3000;  // clips at 4095
  for (int j = 0; j < 4; ++j) {
    int32_t v[4] = {want[0][j], want[1][j], want[2][j], want[3][j]};
    ForwardWht(v);
    for (int i = 0; i < 4; ++i) m[i][j] = v[i];
  }
  for (int i = 0; i < 4; ++i) {
    ForwardWht(m[i]);
    for (int j = 0; j < 4; ++j) s->Quant[i * 4 + j] = m[i][j];
  }
  // Once with explicit type and segment, once from the current block.
  s->PlaneTxType = DCT_DCT;
  s->block.segment_id = 1;
  for (int form = 0; form < 2; ++form) {
    std::fill(plane.begin(), plane.end(), 2000);
    if (form == 0)
      Av1Reconstruct(s.get(), 0, 8, 12, TX_4X4, DCT_DCT, 1);
    else
      Av1Reconstruct(s.get(), 0, 8, 12, TX_4X4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        int v = 2000 + want[i][j];
        v = v < 0 ? 0 : v > 4095 ? 4095 : v;
        EXPECT_EQ(plane[size_t((12 + i) * 32 + 8 + j)], v) << form << ": " << i << " " << j;
      }
    EXPECT_EQ(plane[size_t(11 * 32 + 8)], 2000);
    EXPECT_EQ(plane[size_t(12 * 32 + 12)], 2000);
  }
}

}  // namespace

TEST(Av1TransformTest, DctBlocksEqualOneRowAndColumnAtATimeIn64Bits) {
  // Coefficients small enough that no clamp of any depth is reached: the
  // blocks (DCT rows and columns eight at a time in 32-bit lanes, kernels in
  // 32-bit sums) must give exactly what one row and one column at a time
  // through the 64-bit kernel gives (a range of 30 bits selects it). Sparse
  // and dense blocks, DC-only ones (equal columns), every size and depth,
  // with the lanes' AVX2 build (where the processor has it) and baseline.
  struct Block {
    int32_t dequant[64][64];
    int32_t residual[64][64];
    int32_t want[64][64];
  };
  std::unique_ptr<Block> a(new Block);
  std::mt19937 rng(4107);
  for (int32_t tx = 0; tx < 19; ++tx) {
    const int32_t log2W = Log2W(tx), log2H = Log2H(tx);
    const int32_t w = 1 << log2W, h = 1 << log2H;
    const int32_t tw = std::min(w, 32), th = std::min(h, 32);
    const int32_t shift = recon_tables::Transform_Row_Shift[tx];
    for (int pattern = 0; pattern < 4; ++pattern) {
      memset(a->dequant, 0, sizeof(a->dequant));
      for (int32_t i = 0; i < th; ++i)
        for (int32_t j = 0; j < tw; ++j) {
          const bool on = pattern == 0 ? (i == 0 && j == 0) : pattern == 1 ? (i < 2 && j < 3) : pattern == 2 ? i == 0 : true;
          if (on) a->dequant[i][j] = int32_t(rng() % 601) - 300;
        }
      memset(a->want, 0, sizeof(a->want));
      for (int32_t i = 0; i < th; ++i) {
        int32_t T[64] = {};
        for (int32_t j = 0; j < tw; ++j) T[j] = a->dequant[i][j];
        if (abs(log2W - log2H) == 1)
          for (int32_t j = 0; j < tw; ++j) T[j] = int32_t((int64_t(T[j]) * 2896 + 2048) >> 12);
        Av1InverseDct(T, log2W, 30);
        for (int32_t j = 0; j < w; ++j) a->want[i][j] = shift ? (T[j] + (1 << (shift - 1))) >> shift : T[j];
      }
      for (int32_t j = 0; j < w; ++j) {
        int32_t T[64] = {};
        for (int32_t i = 0; i < h; ++i) T[i] = a->want[i][j];
        Av1InverseDct(T, log2H, 30);
        for (int32_t i = 0; i < h; ++i) a->want[i][j] = (T[i] + 8) >> 4;
      }
      for (int32_t bitDepth : {8, 10, 12})
        for (bool baseline : {false, true}) {
          SCOPED_TRACE(testing::Message() << "tx " << tx << " pattern " << pattern << " depth " << bitDepth
                                          << (baseline ? " baseline" : ""));
          CpuTestForceScalar(baseline);
          Av1InverseTransformBlock(a->dequant, a->residual, tx, DCT_DCT, false, bitDepth);
          CpuTestForceScalar(false);
          int bad = 0;
          for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) bad += a->residual[i][j] != a->want[i][j];
          EXPECT_EQ(bad, 0);
        }
    }
  }
}

TEST(Av1TransformTest, ReconstructOfTheNonzeroPartEqualsTheWholeBlock) {
  // The residual walk reconstructs only the rows and columns that hold
  // nonzero levels, adds a DCT_DCT block of the DC alone as one value, a
  // first row alone under DCT columns as one row repeated and a first
  // column alone under DCT rows as one value per row; all must give the
  // frame the whole-block process gives. DC levels up to
  // the 20-bit mask (every clamp reached), sparse and dense corners, every
  // size, DCT and (up to 16 points) ADST, flipped and identity types, every
  // depth, a quantizer matrix, the AVX2 and the baseline builds. The DCT
  // passes leave out the work on inputs known to be zero in steps of 4, 8,
  // 16 and 32 inputs: corners on both sides of each step.
  std::unique_ptr<Av1CodecState> s(new Av1CodecState);
  memset(s.get(), 0, sizeof(Av1CodecState));
  constexpr int32_t kStride = 80;
  std::vector<uint16_t> start(kStride * 72), whole, part;
  std::mt19937 rng(57);
  const int32_t dcLevels[] = {1, -1, 7, -300, 4000, -65535, 0xFFFFF, -0xFFFFF};
  const struct {
    int32_t rows, cols;
  } corners[] = {{4, 4}, {5, 3}, {8, 9}, {9, 8}, {16, 17}, {17, 16}, {32, 2}, {2, 32}};
  int32_t checked = 0;
  for (int32_t tx = 0; tx < kTxSizes; ++tx) {
    const int32_t log2W = Log2W(tx), log2H = Log2H(tx);
    const int32_t tw = std::min(1 << log2W, 32), th = std::min(1 << log2H, 32);
    const bool small = log2W <= 4 && log2H <= 4;
    for (int32_t txType : {int32_t(DCT_DCT), int32_t(ADST_DCT), int32_t(FLIPADST_FLIPADST), int32_t(IDTX),
                           int32_t(H_DCT), int32_t(V_DCT), int32_t(DCT_FLIPADST), int32_t(FLIPADST_DCT)}) {
      if (txType != DCT_DCT && !small) continue;
      for (int32_t bitDepth : {8, 10, 12})
        for (int32_t pattern = 0; pattern < 20; ++pattern) {
          // Patterns 0..7: the DC alone; 8..11: a corner of rows x cols
          // (8: the first row only, 9: the first column only); 12..19: the
          // corners above (within the block), dense.
          int32_t rows = 1, cols = 1;
          memset(s->Quant, 0, sizeof(s->Quant));
          if (pattern < 8) {
            s->Quant[0] = dcLevels[pattern];
          } else if (pattern >= 12) {
            rows = std::min(corners[pattern - 12].rows, th);
            cols = std::min(corners[pattern - 12].cols, tw);
            for (int32_t i = 0; i < rows; ++i)
              for (int32_t j = 0; j < cols; ++j) s->Quant[i * tw + j] = int32_t(rng() % 801) - 400;
            s->Quant[(rows - 1) * tw + cols - 1] = 5;
          } else {
            rows = pattern == 8 ? 1 : 1 + int32_t(rng() % uint32_t(th));
            cols = pattern == 9 ? 1 : 1 + int32_t(rng() % uint32_t(tw));
            const int32_t span = pattern == 11 ? 20000 : 40;
            for (int32_t i = 0; i < rows; ++i)
              for (int32_t j = 0; j < cols; ++j)
                if (rng() % 3 == 0) s->Quant[i * tw + j] = int32_t(rng() % uint32_t(2 * span + 1)) - span;
            s->Quant[(rows - 1) * tw + cols - 1] = 5;
          }
          for (uint16_t& v : start) v = uint16_t(rng() % (1u << bitDepth));
          s->seq.BitDepth = bitDepth;
          s->base_q_idx = int32_t(rng() % 256);
          s->using_qmatrix = pattern == 9;
          s->SegQMLevel[0][0] = 5;
          s->PlaneTxType = txType;
          s->planeStrides[0] = kStride;
          for (bool baseline : {false, true}) {
            SCOPED_TRACE(testing::Message() << "tx " << tx << " type " << txType << " depth " << bitDepth
                                            << " pattern " << pattern << (baseline ? " baseline" : ""));
            CpuTestForceScalar(baseline);
            whole = start;
            s->frameBuffers[0] = whole.data();
            Av1Reconstruct(s.get(), 0, 4, 4, tx, txType, 0);
            part = start;
            s->frameBuffers[0] = part.data();
            const Av1CoeffExtent extent = {rows, cols};
            Av1Reconstruct(s.get(), 0, 4, 4, tx, extent);
            CpuTestForceScalar(false);
            int32_t bad = 0;
            for (size_t k = 0; k < whole.size(); ++k) bad += whole[k] != part[k];
            EXPECT_EQ(bad, 0);
            ++checked;
          }
        }
    }
  }
  s->frameBuffers[0] = nullptr;
  EXPECT_GT(checked, 1000);
}
