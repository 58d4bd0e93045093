// AV1 intra prediction, chroma from luma, palette and intra block copy
// prediction, checked on small edges worked by hand from the standard's
// formulas: the frame corner, rectangular DC, edges past the visible width,
// the directional zones with the edge filter, corner filter and upsampling,
// smooth weights, filter-intra cells, the filter type from the neighbours'
// modes, and a sweep over every mode, angle and size for range safety.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>
#include "AV1/VAv1IntraPred.h"
#include "AV1/VAv1Residual.h"
#include "AV1/VAv1State.h"

namespace av1_tables {
#include "AV1/VAv1Tables.inc"
}  // namespace av1_tables

using namespace velmo;

namespace {

constexpr int kStride = 256;
constexpr int kRows = 256;

struct Plane {
  std::vector<uint16_t> s = std::vector<uint16_t>(size_t(kStride) * kRows, 0);
  uint16_t& at(int x, int y) { return s[size_t(y) * kStride + size_t(x)]; }
};

Av1IntraPredParams Params(Plane& p, int x, int y, int log2W, int log2H, int mode, int bitDepth = 8) {
  Av1IntraPredParams q;
  memset(&q, 0, sizeof(q));
  q.plane = p.s.data();
  q.stride = kStride;
  q.bitDepth = bitDepth;
  q.maxX = kStride - 1;
  q.maxY = kRows - 1;
  q.x = x;
  q.y = y;
  q.log2W = log2W;
  q.log2H = log2H;
  q.mode = mode;
  return q;
}

// Sets the row above the block (from column x - 1) and the column to its
// left (from row y - 1) to the given values.
void SetAbove(Plane& p, int x, int y, const std::vector<int>& v) {
  for (size_t i = 0; i < v.size(); ++i) p.at(x - 1 + int(i), y - 1) = uint16_t(v[i]);
}
void SetLeft(Plane& p, int x, int y, const std::vector<int>& v) {
  for (size_t i = 0; i < v.size(); ++i) p.at(x - 1, y - 1 + int(i)) = uint16_t(v[i]);
}

TEST(Av1IntraPredTest, FrameCornerWithoutEdges) {
  // 8 bits, no edges: AboveRow 127, LeftCol 129, corner 128.
  struct Case {
    int mode, want;
  } const cases[] = {{DC_PRED, 128}, {PAETH_PRED, 128}, {V_PRED, 127}, {H_PRED, 129}};
  for (const Case& c : cases) {
    Plane p;
    Av1IntraPredParams q = Params(p, 0, 0, 3, 2, c.mode);
    q.maxX = 63;
    q.maxY = 63;
    Av1PredictIntra(q);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j) ASSERT_EQ(p.at(j, i), c.want) << "mode " << c.mode;
    EXPECT_EQ(p.at(8, 0), 0);
    EXPECT_EQ(p.at(0, 4), 0);
  }
  // At 10 bits the three are 511, 513 and 512.
  Plane p;
  Av1IntraPredParams q = Params(p, 0, 0, 2, 2, V_PRED, 10);
  Av1PredictIntra(q);
  EXPECT_EQ(p.at(3, 3), 511);
  q.mode = H_PRED;
  Av1PredictIntra(q);
  EXPECT_EQ(p.at(3, 3), 513);
  q.mode = DC_PRED;
  Av1PredictIntra(q);
  EXPECT_EQ(p.at(3, 3), 512);
}

TEST(Av1IntraPredTest, DcOfARectangleDividesByItsEdgeCount) {
  Plane p;
  // 16x4 at (16, 8): above 16 samples summing to 16 * 10 + 120 = 280, left 4
  // samples summing to 4 * 30 + 6 = 126.
  std::vector<int> above(17), left(5);
  above[0] = left[0] = 0;
  for (int i = 0; i < 16; ++i) above[size_t(i + 1)] = 10 + i;
  for (int i = 0; i < 4; ++i) left[size_t(i + 1)] = 30 + i;
  SetAbove(p, 16, 8, above);
  SetLeft(p, 16, 8, left);
  struct Case {
    bool haveAbove, haveLeft;
    int want;
  } const cases[] = {
      {true, true, (280 + 126 + 10) / 20},  // 20
      {true, false, (280 + 8) >> 4},        // 18
      {false, true, (126 + 2) >> 2},        // 32
      {false, false, 128},
  };
  for (const Case& c : cases) {
    Av1IntraPredParams q = Params(p, 16, 8, 4, 2, DC_PRED);
    q.haveAbove = c.haveAbove;
    q.haveLeft = c.haveLeft;
    Av1PredictIntra(q);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 16; ++j) ASSERT_EQ(p.at(16 + j, 8 + i), c.want) << c.haveAbove << c.haveLeft;
  }
}

TEST(Av1IntraPredTest, EdgesStopAtTheEndOfTheGrid) {
  // An 8x8 block at x = 8 whose grid ends at column 11: the above row repeats
  // column 11 (decoded, though past the visible width) further right, even
  // with the above-right edge available; likewise the left column below maxY.
  Plane p;
  for (int j = 0; j < 24; ++j) p.at(7 + j, 7) = uint16_t(50 + j);
  for (int i = 0; i < 24; ++i) p.at(7, 7 + i) = uint16_t(100 + i);
  Av1IntraPredParams q = Params(p, 8, 8, 3, 3, V_PRED);
  q.maxX = 11;
  q.maxY = 13;
  q.haveAbove = q.haveLeft = q.haveAboveRight = q.haveBelowLeft = true;
  Av1PredictIntra(q);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(p.at(8 + j, 15), j <= 3 ? 51 + j : 51 + 3) << j;
  q.mode = H_PRED;
  Av1PredictIntra(q);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.at(15, 8 + i), i <= 5 ? 101 + i : 101 + 5) << i;
}

TEST(Av1IntraPredTest, D45WithSteepestDeltaTakesTheLastAboveSample) {
  // pAngle 36, dx 90, 8x8 without edge filter: maxBaseX is 15; row 5 column 7,
  // row 6 columns 6-7 and row 7 columns 4-7 reach it and take AboveRow[15].
  // Elsewhere the interpolation of the ramp 100 + 10k gives
  // 100 + 10 * base + ((10 * shift + 16) >> 5).
  Plane p;
  std::vector<int> above(17);
  above[0] = 90;
  for (int k = 0; k < 16; ++k) above[size_t(k + 1)] = 100 + 10 * k;
  above[16] = 777;  // AboveRow[15]
  SetAbove(p, 8, 8, above);
  Av1IntraPredParams q = Params(p, 8, 8, 3, 3, D45_PRED, 10);
  q.angleDelta = -3;
  q.haveAbove = q.haveAboveRight = true;
  Av1PredictIntra(q);
  int last = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const int idx = (i + 1) * 90, base = (idx >> 6) + j, shift = (idx >> 1) & 31;
      const bool reaches = (i == 5 && j == 7) || (i == 6 && j >= 6) || (i == 7 && j >= 4);
      ASSERT_EQ(base >= 15, reaches) << i << " " << j;
      if (reaches) {
        EXPECT_EQ(p.at(8 + j, 8 + i), 777);
        ++last;
      } else if (base + 1 < 15) {
        EXPECT_EQ(p.at(8 + j, 8 + i), 100 + 10 * base + ((10 * shift + 16) >> 5)) << i << " " << j;
      } else {
        // base 14: between AboveRow[14] = 240 and the last sample.
        EXPECT_EQ(p.at(8 + j, 8 + i), (240 * (32 - shift) + 777 * shift + 16) >> 5) << i << " " << j;
      }
    }
  EXPECT_EQ(last, 7);
}

TEST(Av1IntraPredTest, D135WithEdgeFilterSmoothsTheCornerAndFiltersAtStrengthThree) {
  // 32x32 D135 (dx = dy = 64), flat above 400, flat left 200, corner 100.
  // Corner filter: (5 * 200 + 6 * 100 + 5 * 400 + 8) >> 4 = 225. Strength 3
  // kernel (2 4 4 4 2) on the above edge: AboveRow[0] = (6 * 225 + 10 * 400 +
  // 8) >> 4 = 334, AboveRow[1] = (2 * 225 + 14 * 400 + 8) >> 4 = 378; left:
  // LeftCol[0] = (6 * 225 + 10 * 200 + 8) >> 4 = 209. The diagonal takes the
  // corner, the first row the above edge, the first column the left edge.
  Plane p;
  const int x = 40, y = 40;
  for (int j = 0; j < 64; ++j) p.at(x + j, y - 1) = 400;
  for (int i = 0; i < 64; ++i) p.at(x - 1, y + i) = 200;
  p.at(x - 1, y - 1) = 100;
  Av1IntraPredParams q = Params(p, x, y, 5, 5, D135_PRED, 10);
  q.haveAbove = q.haveLeft = q.haveAboveRight = q.haveBelowLeft = true;
  q.enableIntraEdgeFilter = true;
  EXPECT_EQ(Av1IntraEdgeFilterStrength(32, 32, 0, 135 - 90), 3);
  Av1PredictIntra(q);
  EXPECT_EQ(p.at(x, y), 225);
  EXPECT_EQ(p.at(x + 5, y + 5), 225);
  EXPECT_EQ(p.at(x + 1, y), 334);
  EXPECT_EQ(p.at(x + 2, y), 378);
  EXPECT_EQ(p.at(x, y + 1), 209);
  // Without the edge filter nothing is smoothed.
  q.enableIntraEdgeFilter = false;
  Av1PredictIntra(q);
  EXPECT_EQ(p.at(x, y), 100);
  EXPECT_EQ(p.at(x + 1, y), 400);
  EXPECT_EQ(p.at(x, y + 1), 200);
}

TEST(Av1IntraPredTest, D203OnASmallBlockUpsamplesItsLeftEdgeUnfiltered) {
  // 4x4, pAngle 194: the left edge gets strength 0 (d = 14 < 56 for w + h = 8)
  // but is upsampled (0 < d < 40, w + h <= 16). A zigzag left edge shows the
  // difference; a ramp is predicted the same either way.
  EXPECT_EQ(Av1IntraEdgeFilterStrength(4, 4, 0, 194 - 180), 0);
  Plane a, b;
  std::vector<int> zig = {60, 10, 90, 10, 90, 10, 90, 10, 90};
  SetLeft(a, 8, 8, zig);
  SetLeft(b, 8, 8, zig);
  for (Plane* p : {&a, &b}) {
    Av1IntraPredParams q = Params(*p, 8, 8, 2, 2, D203_PRED);
    q.angleDelta = -3;
    q.haveLeft = q.haveBelowLeft = true;
    q.enableIntraEdgeFilter = p == &a;
    Av1PredictIntra(q);
  }
  int differ = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) differ += a.at(8 + j, 8 + i) != b.at(8 + j, 8 + i);
  EXPECT_GT(differ, 0);
  // Hand-worked first column (j = 0): dy = Dr_Intra_Derivative[76] = 15, idx
  // 15. Only the left edge is available, so the corner is F(y, x - 1) = 10.
  //   LeftCol = {10, 90, 10, 90, 10, 90, 10, 90}, LeftCol[-1] = 10.
  // Upsampled (odd entries (9 * (d[k+1] + d[k+2]) - d[k] - d[k+3] + 8) >> 4):
  //   up[0] = 10, up[1] = (-10 + 810 + 90 - 10 + 8) >> 4 = 55,
  //   up[2] = 90, up[3] = (-10 + 810 + 90 - 90 + 8) >> 4 = 50.
  // base = i << 1, shift = idx & 31 = 15.
  EXPECT_EQ(a.at(8, 8), (10 * 17 + 55 * 15 + 16) >> 5);  // 31
  EXPECT_EQ(a.at(8, 9), (90 * 17 + 50 * 15 + 16) >> 5);  // 71
  // Without upsampling: base = i, shift = (15 >> 1) & 31 = 7.
  EXPECT_EQ(b.at(8, 8), (10 * 25 + 90 * 7 + 16) >> 5);  // 28
}

TEST(Av1IntraPredTest, EdgeFilterStrengthTable) {
  struct Case {
    int w, h, type, delta, want;
  } const cases[] = {
      {4, 4, 0, 55, 0},   {4, 4, 0, 56, 1},   {4, 4, 0, -56, 1}, {8, 8, 0, 39, 0},  {8, 8, 0, 40, 1},
      {8, 4, 0, 87, 1},   {16, 8, 0, 7, 0},   {16, 8, 0, 8, 1},  {16, 8, 0, 16, 2}, {8, 16, 0, 32, 3},
      {16, 16, 0, 1, 1},  {16, 16, 0, 4, 2},  {16, 16, 0, 32, 3}, {24, 8, 0, 3, 1}, {32, 8, 0, 1, 3},
      {64, 64, 0, 3, 3},  {4, 4, 1, 39, 0},   {4, 4, 1, 40, 1},  {4, 4, 1, 64, 2},  {8, 8, 1, 19, 0},
      {8, 8, 1, 20, 1},   {8, 8, 1, 48, 2},   {16, 8, 1, 3, 0},  {16, 8, 1, 4, 3},  {16, 16, 1, 1, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Av1IntraEdgeFilterStrength(c.w, c.h, c.type, c.delta), c.want)
        << c.w << "x" << c.h << " type " << c.type << " delta " << c.delta;
}

TEST(Av1IntraPredTest, EdgeFilterAndUpsampleByHand) {
  // Strength 1 (0 4 8 4 0) over entries -1..5 = {3, 0, 0, 16, 0, 0, 9}, the
  // reads clamped to that copy: entry 0 = (4 * 3 + 8) >> 4 = 1, entry 1 =
  // (4 * 16 + 8) >> 4 = 4, entry 2 = (8 * 16 + 8) >> 4 = 8, entry 3 = 4,
  // entry 4 = (4 * 9 + 8) >> 4 = 2, entry 5 = (12 * 9 + 8) >> 4 = 7; entry -1
  // and entry 6 (size - 1) stay.
  int32_t buf[12] = {3, 0, 0, 16, 0, 0, 9, 99, 99, 99, 99, 99};
  int32_t* e = buf + 1;  // e[-1] = buf[0]
  Av1IntraEdgeFilter(e, 7, 1);
  const int32_t want[12] = {3, 1, 4, 8, 4, 2, 7, 99, 99, 99, 99, 99};
  EXPECT_EQ(0, memcmp(buf, want, sizeof(buf)));
  // Strength 3 (2 4 4 4 2) clamps its reads at the copy's ends.
  int32_t c3[6] = {32, 0, 0, 0, 7, 5};
  Av1IntraEdgeFilter(c3 + 1, 4, 3);
  EXPECT_EQ(c3[1], (2 * 32 + 4 * 32 + 8) >> 4);  // 12
  EXPECT_EQ(c3[2], (2 * 32 + 8) >> 4);           // 4
  EXPECT_EQ(c3[3], 0);
  EXPECT_EQ(c3[4], 7);  // size - 1: untouched
  Av1IntraEdgeFilter(c3 + 1, 4, 0);
  EXPECT_EQ(c3[1], 12);
  // Upsample {e[-1] .. e[2]} = {0, 64, 0, 64} at 8 bits:
  //   e[-2] = 0; e[-1] = (-0 + 0 + 9 * 64 - 0 + 8) >> 4 = 36, e[0] = 64,
  //   e[1] = (-0 + 9 * 64 + 0 - 64 + 8) >> 4 = 32, e[2] = 0,
  //   e[3] = (-64 + 0 + 9 * 64 - 64 + 8) >> 4 = 28, e[4] = 64.
  int32_t u[12] = {7, 0, 64, 0, 64, 7, 7, 7, 7, 7, 7, 7};
  Av1IntraEdgeUpsample(u + 2, 3, 8);
  const int32_t up[8] = {0, 36, 64, 32, 0, 28, 64, 7};
  EXPECT_EQ(0, memcmp(u, up, sizeof(up)));
  // Results are clipped to the bit depth.
  int32_t v[8] = {0, 0, 255, 0, 255, 255, 0, 0};
  Av1IntraEdgeUpsample(v + 2, 2, 8);
  for (int32_t k : v) EXPECT_LE(k, 255);
  for (int32_t k : v) EXPECT_GE(k, 0);
}

TEST(Av1IntraPredTest, SmoothWeights) {
  // 4x4 weights 255, 149, 85, 64. SMOOTH_V between above 256 and bottom-left
  // 0: (w * 256 + 128) >> 8 = w; SMOOTH_H between left 256 and above-right 0.
  Plane p;
  SetAbove(p, 4, 4, {0, 256, 256, 256, 256});
  SetLeft(p, 4, 4, {0, 0, 0, 0, 0});
  Av1IntraPredParams q = Params(p, 4, 4, 2, 2, SMOOTH_V_PRED, 10);
  q.haveAbove = q.haveLeft = true;
  Av1PredictIntra(q);
  const int w4[4] = {255, 149, 85, 64};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.at(6, 4 + i), w4[i]);
  Plane r;
  SetAbove(r, 4, 4, {0, 0, 0, 0, 0});
  SetLeft(r, 4, 4, {0, 256, 256, 256, 256});
  q = Params(r, 4, 4, 2, 2, SMOOTH_H_PRED, 10);
  q.haveAbove = q.haveLeft = true;
  Av1PredictIntra(q);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(r.at(4 + j, 5), w4[j]);
  // SMOOTH averages both: (wy * 256 + wx * 0 + ...) with left 0 and above
  // right 256: (255 * 256 + 1 * 0 + 255 * 0 + 1 * 256 + 256) >> 9 = 128 at (0, 0).
  Plane s;
  SetAbove(s, 4, 4, {0, 256, 256, 256, 256});
  SetLeft(s, 4, 4, {0, 0, 0, 0, 0});
  q = Params(s, 4, 4, 2, 2, SMOOTH_PRED, 10);
  q.haveAbove = q.haveLeft = true;
  Av1PredictIntra(q);
  EXPECT_EQ(s.at(4, 4), 128);
  EXPECT_EQ(s.at(7, 7), (64 * 256 + 192 * 0 + 64 * 0 + 192 * 256 + 256) >> 9);
}

TEST(Av1IntraPredTest, SmoothPredictorsEqualTheStandardsFormulas) {
  // The three smooth predictors for every block size from 4x4 to 64x64 at
  // 8, 10 and 12 bits on random edges (and edges at the maximum), against
  // the standard's formulas (7.11.2.6) written out here.
  const int16_t* weights[7] = {nullptr, nullptr, av1_tables::Sm_Weights_Tx_4x4, av1_tables::Sm_Weights_Tx_8x8,
                               av1_tables::Sm_Weights_Tx_16x16, av1_tables::Sm_Weights_Tx_32x32,
                               av1_tables::Sm_Weights_Tx_64x64};
  std::mt19937 rng(2024);
  for (int bitDepth : {8, 10, 12})
    for (int extreme = 0; extreme < 2; ++extreme)
      for (int mode : {SMOOTH_PRED, SMOOTH_V_PRED, SMOOTH_H_PRED})
        for (int log2W = 2; log2W <= 6; ++log2W)
          for (int log2H = 2; log2H <= 6; ++log2H) {
            SCOPED_TRACE(testing::Message() << bitDepth << "-bit mode " << mode << " " << (1 << log2W) << "x"
                                            << (1 << log2H) << (extreme ? " maximum" : ""));
            Plane p;
            const int maxV = (1 << bitDepth) - 1;
            for (uint16_t& v : p.s) v = uint16_t(extreme ? maxV : int(rng() % uint32_t(maxV + 1)));
            const int x = 80, y = 80, w = 1 << log2W, h = 1 << log2H;
            std::vector<int> above(static_cast<size_t>(w), 0), left(static_cast<size_t>(h), 0);
            for (int j = 0; j < w; ++j) above[size_t(j)] = p.at(x + j, y - 1);
            for (int i = 0; i < h; ++i) left[size_t(i)] = p.at(x - 1, y + i);
            Av1IntraPredParams q = Params(p, x, y, log2W, log2H, mode, bitDepth);
            q.haveAbove = q.haveLeft = true;
            Av1PredictIntra(q);
            const int16_t* wx = weights[log2W];
            const int16_t* wy = weights[log2H];
            const int bottom = left[size_t(h - 1)], right = above[size_t(w - 1)];
            int bad = 0;
            for (int i = 0; i < h && bad < 3; ++i)
              for (int j = 0; j < w && bad < 3; ++j) {
                int want;
                if (mode == SMOOTH_PRED)
                  want = (wy[i] * above[size_t(j)] + (256 - wy[i]) * bottom + wx[j] * left[size_t(i)] +
                          (256 - wx[j]) * right + 256) >> 9;
                else if (mode == SMOOTH_V_PRED)
                  want = (wy[i] * above[size_t(j)] + (256 - wy[i]) * bottom + 128) >> 8;
                else
                  want = (wx[j] * left[size_t(i)] + (256 - wx[j]) * right + 128) >> 8;
                if (p.at(x + j, y + i) != want) {
                  ADD_FAILURE() << "sample " << j << "," << i << ": " << p.at(x + j, y + i) << " instead of " << want;
                  ++bad;
                }
              }
          }
}

TEST(Av1IntraPredTest, FilterIntraCellsChainThroughEarlierCells) {
  // Mode 0's first tap row is (-6, 10, 0, 0, 0, 12, 0): with corner 100,
  // AboveRow[0] 200 and LeftCol[0] 50 the first sample is
  // Round2Signed(-600 + 2000 + 600, 4) = 125.
  Plane a;
  SetAbove(a, 8, 8, {100, 200, 120, 140, 90, 70, 60, 50, 40});
  SetLeft(a, 8, 8, {100, 50, 60, 80, 30});
  Plane b = a;
  Av1IntraPredParams q = Params(a, 8, 8, 3, 2, DC_PRED);
  q.haveAbove = q.haveLeft = true;
  q.useFilterIntra = true;
  q.filterIntraMode = 0;
  Av1PredictIntra(q);
  EXPECT_EQ(a.at(8, 8), 125);
  // The 8x4 block equals two 4x4 blocks predicted one after the other: the
  // second cell of a row takes p5, p6 from the first cell's right column,
  // and the second cell row takes p0..p4 from the first row's bottom.
  for (int mode = 0; mode < 5; ++mode) {
    Plane c = b, d = b;
    Av1IntraPredParams big = Params(c, 8, 8, 3, 2, DC_PRED, 8);
    big.haveAbove = big.haveLeft = true;
    big.useFilterIntra = true;
    big.filterIntraMode = mode;
    Av1PredictIntra(big);
    Av1IntraPredParams left = big, right = big;
    left.plane = right.plane = d.s.data();
    left.log2W = right.log2W = 2;
    right.x = 12;
    Av1PredictIntra(left);
    Av1PredictIntra(right);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j) ASSERT_EQ(c.at(8 + j, 8 + i), d.at(8 + j, 8 + i)) << mode << " " << i << " " << j;
  }
}

TEST(Av1IntraPredTest, FilterIntraMatchesTheCellRecursion) {
  // Every mode, size (4..32 per side) and depth, with edges mostly at 0 or
  // the top value (sums that clip at both ends), against the cells worked
  // one sample at a time: p0..p4 from the row above the cell, p5, p6 from
  // the column left of it, Round2Signed(sum of taps x p, 4) clipped.
  std::mt19937 rng(77);
  for (int bitDepth : {8, 10, 12}) {
    const int maxV = (1 << bitDepth) - 1;
    for (int log2W = 2; log2W <= 5; ++log2W)
      for (int log2H = 2; log2H <= 5; ++log2H)
        for (int mode = 0; mode < 5; ++mode) {
          const int x = 40, y = 40, w = 1 << log2W, h = 1 << log2H;
          Plane p;
          auto sample = [&]() { return uint16_t(rng() % 3 == 0 ? rng() % (maxV + 1) : (rng() % 2) * maxV); };
          for (int k = -1; k < 2 * w; ++k) p.at(x + k, y - 1) = sample();
          for (int k = 0; k < 2 * h; ++k) p.at(x - 1, y + k) = sample();
          // want holds the neighbours too: rows and columns from -1.
          std::vector<int> want(size_t(w + 1) * size_t(h + 1));
          auto at = [&](int i, int j) -> int& { return want[size_t(i + 1) * size_t(w + 1) + size_t(j + 1)]; };
          for (int j = -1; j < w; ++j) at(-1, j) = p.at(x + j, y - 1);
          for (int i = 0; i < h; ++i) at(i, -1) = p.at(x - 1, y + i);
          for (int i2 = 0; i2 < h / 2; ++i2)
            for (int j4 = 0; j4 < w / 4; ++j4) {
              int nb[7];
              for (int k = 0; k < 5; ++k) nb[k] = at(2 * i2 - 1, 4 * j4 - 1 + k);
              nb[5] = at(2 * i2, 4 * j4 - 1);
              nb[6] = at(2 * i2 + 1, 4 * j4 - 1);
              for (int o = 0; o < 8; ++o) {
                int sum = 0;
                for (int k = 0; k < 7; ++k) sum += av1_tables::Intra_Filter_Taps[mode][o][k] * nb[k];
                const int r = sum >= 0 ? (sum + 8) >> 4 : -((-sum + 8) >> 4);
                at(2 * i2 + o / 4, 4 * j4 + o % 4) = std::min(std::max(r, 0), maxV);
              }
            }
          Av1IntraPredParams q = Params(p, x, y, log2W, log2H, DC_PRED, bitDepth);
          q.haveAbove = q.haveLeft = q.haveAboveRight = q.haveBelowLeft = true;
          q.useFilterIntra = true;
          q.filterIntraMode = mode;
          Av1PredictIntra(q);
          for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j)
              ASSERT_EQ(p.at(x + j, y + i), at(i, j))
                  << "depth " << bitDepth << " mode " << mode << " " << w << "x" << h << " at " << j << "," << i;
        }
  }
}

TEST(Av1IntraPredTest, PaethPicksTheClosestNeighbour) {
  Plane p;
  // base = above + left - corner; the left wins ties, then the above.
  SetAbove(p, 4, 4, {100, 100, 130, 90, 100});
  SetLeft(p, 4, 4, {100, 100, 120, 80, 100});
  Av1IntraPredParams q = Params(p, 4, 4, 2, 2, PAETH_PRED);
  q.haveAbove = q.haveLeft = true;
  Av1PredictIntra(q);
  EXPECT_EQ(p.at(4, 4), 100);  // all equal: left
  EXPECT_EQ(p.at(5, 4), 130);  // base 130: pTop 0
  EXPECT_EQ(p.at(4, 5), 120);  // base 120: pLeft 0
  EXPECT_EQ(p.at(5, 5), 130);  // base 150: pLeft 30, pTop 20, pTopLeft 50: above
}

TEST(Av1IntraPredTest, PaethMatchesTheClosestNeighbourRule) {
  // Every size from 4 to 64 per side and every depth, edges mostly at the
  // extremes and near the corner (ties), against the rule sample by sample.
  std::mt19937 rng(91);
  for (int bitDepth : {8, 10, 12}) {
    const int maxV = (1 << bitDepth) - 1;
    for (int log2W = 2; log2W <= 6; ++log2W)
      for (int log2H = 2; log2H <= 6; ++log2H) {
        const int x = 64, y = 64, w = 1 << log2W, h = 1 << log2H;
        Plane p;
        const int corner = int(rng() % (maxV + 1));
        auto sample = [&]() {
          switch (rng() % 4) {
            case 0: return uint16_t(0);
            case 1: return uint16_t(maxV);
            case 2: return uint16_t(std::min(std::max(corner + int(rng() % 5) - 2, 0), maxV));
            default: return uint16_t(rng() % (maxV + 1));
          }
        };
        p.at(x - 1, y - 1) = uint16_t(corner);
        for (int k = 0; k < w; ++k) p.at(x + k, y - 1) = sample();
        for (int k = 0; k < h; ++k) p.at(x - 1, y + k) = sample();
        Av1IntraPredParams q = Params(p, x, y, log2W, log2H, PAETH_PRED, bitDepth);
        q.haveAbove = q.haveLeft = true;
        Av1PredictIntra(q);
        for (int i = 0; i < h; ++i)
          for (int j = 0; j < w; ++j) {
            const int a = p.at(x + j, y - 1), l = p.at(x - 1, y + i), base = a + l - corner;
            const int pLeft = abs(base - l), pTop = abs(base - a), pTopLeft = abs(base - corner);
            const int want = pLeft <= pTop && pLeft <= pTopLeft ? l : pTop <= pTopLeft ? a : corner;
            ASSERT_EQ(p.at(x + j, y + i), want) << "depth " << bitDepth << " " << w << "x" << h << " at " << j << "," << i;
          }
        EXPECT_EQ(p.at(x + w, y), 0);
        EXPECT_EQ(p.at(x, y + h), 0);
      }
  }
}

TEST(Av1IntraPredTest, DirectionalBelow90MatchesTheBlendOfTheAboveRow) {
  // Angles 36 to 87 (D45 and D67 with every delta, V_PRED below 90), every
  // size and depth, no edge filter: row i, column j blends above[base] and
  // above[base + 1] for base = ((i + 1) x dx >> 6) + j below w + h - 1, and
  // repeats above[w + h - 1] past it. The above row reaches 2w samples (the
  // above-right ones), then repeats its last.
  std::mt19937 rng(58);
  int runs = 0;
  for (int bitDepth : {8, 10, 12}) {
    const int maxV = (1 << bitDepth) - 1;
    for (int log2W = 2; log2W <= 6; ++log2W)
      for (int log2H = 2; log2H <= 6; ++log2H)
        for (int mode : {V_PRED, D45_PRED, D67_PRED})
          for (int delta = -3; delta <= 3; ++delta) {
            const int angle = av1_tables::Mode_To_Angle[mode] + 3 * delta;
            if (angle >= 90) continue;
            const int x = 64, y = 64, w = 1 << log2W, h = 1 << log2H;
            Plane p;
            for (int k = -1; k < 2 * w; ++k) p.at(x + k, y - 1) = uint16_t(rng() % 2 ? rng() % (maxV + 1) : (rng() % 2) * maxV);
            for (int k = 0; k < 2 * h; ++k) p.at(x - 1, y + k) = uint16_t(rng() % (maxV + 1));
            std::vector<int> above(size_t(w + h));
            for (int k = 0; k < w + h; ++k) above[size_t(k)] = p.at(x + std::min(k, 2 * w - 1), y - 1);
            Av1IntraPredParams q = Params(p, x, y, log2W, log2H, mode, bitDepth);
            q.haveAbove = q.haveLeft = q.haveAboveRight = true;
            q.angleDelta = delta;
            Av1PredictIntra(q);
            ++runs;
            const int dx = av1_tables::Dr_Intra_Derivative[angle], maxBase = w + h - 1;
            for (int i = 0; i < h; ++i)
              for (int j = 0; j < w; ++j) {
                const int idx = (i + 1) * dx, base = (idx >> 6) + j, shift = (idx >> 1) & 31;
                const int want = base < maxBase ? (above[size_t(base)] * (32 - shift) + above[size_t(base + 1)] * shift + 16) >> 5
                                                : above[size_t(maxBase)];
                ASSERT_EQ(p.at(x + j, y + i), want)
                    << "depth " << bitDepth << " angle " << angle << " " << w << "x" << h << " at " << j << "," << i;
              }
            EXPECT_EQ(p.at(x + w, y), 0);
            EXPECT_EQ(p.at(x, y + h), 0);
          }
  }
  EXPECT_GT(runs, 300);
}

TEST(Av1IntraPredTest, FilterTypeLooksAtTheNeighboursSmoothModes) {
  std::unique_ptr<Av1CodecState> st(new Av1CodecState);
  memset(st.get(), 0, sizeof(Av1CodecState));
  const int stride = 8, rows = 8;
  std::vector<uint8_t> y(stride * rows, DC_PRED), uv(stride * rows, DC_PRED), ref(stride * rows, 0);
  st->YModes = y.data();
  st->UVModes = uv.data();
  st->RefFrames[0] = ref.data();
  st->miStride = stride;
  st->miRowsAllocated = rows;
  st->seq.subsampling_x = 1;
  st->seq.subsampling_y = 1;
  // Luma: above (row 2, col 3) and left (row 3, col 2) of the block at (3, 3).
  y[2 * stride + 3] = SMOOTH_H_PRED;
  EXPECT_EQ(Av1IntraFilterType(st.get(), 0, 3, 3, true, true), 1);
  EXPECT_EQ(Av1IntraFilterType(st.get(), 0, 3, 3, false, true), 0);
  y[2 * stride + 3] = PAETH_PRED;
  y[3 * stride + 2] = SMOOTH_PRED;
  EXPECT_EQ(Av1IntraFilterType(st.get(), 0, 3, 3, true, true), 1);
  EXPECT_EQ(Av1IntraFilterType(st.get(), 0, 3, 3, true, false), 0);
  // Chroma in 4:2:0 at MiRow 3 (odd), MiCol 2 (even): above is (1, 3), left
  // is (3, 1) moved down to row 4 only for even rows: (3, 1).
  uv[1 * stride + 3] = SMOOTH_V_PRED;
  EXPECT_EQ(Av1IntraFilterType(st.get(), 1, 3, 2, true, false), 1);
  ref[1 * stride + 3] = 1;  // an inter block's UV mode does not count
  EXPECT_EQ(Av1IntraFilterType(st.get(), 1, 3, 2, true, false), 0);
  uv[3 * stride + 1] = SMOOTH_PRED;
  EXPECT_EQ(Av1IntraFilterType(st.get(), 2, 3, 2, false, true), 1);
  // MiRow 2 (even), MiCol 3 (odd): left is (3, 1); above is (1, 3).
  uv[3 * stride + 1] = DC_PRED;
  EXPECT_EQ(Av1IntraFilterType(st.get(), 1, 2, 3, false, true), 0);
  uv[3 * stride + 1] = SMOOTH_H_PRED;
  EXPECT_EQ(Av1IntraFilterType(st.get(), 1, 2, 3, false, true), 1);
  // Outside the allocated grid: not smooth, no read.
  EXPECT_EQ(Av1IntraFilterType(st.get(), 0, 0, 0, true, true), 0);
  EXPECT_EQ(Av1IntraFilterType(st.get(), 2, 8, 9, true, true), 0);
}

TEST(Av1IntraPredTest, ChromaFromLuma) {
  const int ls = 64, cs = 32;
  std::vector<uint16_t> luma(ls * 64), chroma(cs * 32);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) luma[size_t(i * ls + j)] = uint16_t(100 + ((i * 7 + j * 3) % 50));
  // 4:4:4: L = luma * 8, the average of L, then alpha * (L - avg) >> 6 with
  // the sign kept; 4x4 block at (4, 8), TX_4X4 (0).
  {
    std::fill(chroma.begin(), chroma.end(), 500);
    Av1PredictCfl(chroma.data(), cs, luma.data(), ls, 4, 8, 0, -5, 64, 64, 0, 0, 10);
    int sum = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) sum += luma[size_t((8 + i) * ls + 4 + j)] * 8;
    const int avg = (sum + 8) >> 4;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const int v = -5 * (luma[size_t((8 + i) * ls + 4 + j)] * 8 - avg);
        const int scaled = v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6);
        EXPECT_EQ(chroma[size_t((8 + i) * cs + 4 + j)], 500 + scaled) << i << " " << j;
      }
    EXPECT_EQ(chroma[size_t(8 * cs + 3)], 500);
  }
  // 4:2:0: L = the sum of four luma samples * 2. The block reaches past
  // MaxLumaW = 12 (luma columns 0..11 predicted): chroma columns 6 and 7 reuse
  // luma column pair 10, 11. TX_8X4 (6) at (0, 0).
  {
    std::fill(chroma.begin(), chroma.end(), 200);
    Av1PredictCfl(chroma.data(), cs, luma.data(), ls, 0, 0, 6, 16, 12, 8, 1, 1, 8);
    auto L = [&](int i, int j) {
      const int lx = std::min(j * 2, 12 - 2), ly = std::min(i * 2, 8 - 2);
      return 2 * (luma[size_t(ly * ls + lx)] + luma[size_t(ly * ls + lx + 1)] + luma[size_t((ly + 1) * ls + lx)] +
                  luma[size_t((ly + 1) * ls + lx + 1)]);
    };
    int sum = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j) sum += L(i, j);
    const int avg = (sum + 16) >> 5;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j) {
        const int v = 16 * (L(i, j) - avg);
        const int scaled = v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6);
        EXPECT_EQ(chroma[size_t(i * cs + j)], std::min(255, std::max(0, 200 + scaled))) << i << " " << j;
      }
  }
  // alpha 0 leaves the prediction; a flat luma area leaves it too.
  std::vector<uint16_t> flat(ls * 64, 321);
  std::fill(chroma.begin(), chroma.end(), 77);
  Av1PredictCfl(chroma.data(), cs, luma.data(), ls, 0, 0, 1, 0, 64, 64, 1, 1, 8);
  Av1PredictCfl(chroma.data(), cs, flat.data(), ls, 0, 0, 1, 16, 64, 64, 1, 0, 8);
  for (uint16_t v : chroma) ASSERT_EQ(v, 77);
}

TEST(Av1IntraPredTest, PaletteMasksItsIndices) {
  std::vector<uint16_t> plane(16 * 16, 0);
  const uint16_t palette[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  uint8_t map[64 * 4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 64; ++j) map[i * 64 + j] = uint8_t(i * 4 + j + 6);
  Av1PredictPalette(plane.data(), 16, 4, 2, 4, 4, palette, map, 64);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(plane[size_t((2 + i) * 16 + 4 + j)], palette[(i * 4 + j + 6) & 7]);
  EXPECT_EQ(plane[size_t(2 * 16 + 3)], 0);
}

TEST(Av1IntraPredTest, IntraBlockCopy) {
  std::unique_ptr<Av1IntraBcScratch> scratch(new Av1IntraBcScratch);
  const int stride = 64;
  std::vector<uint16_t> plane(stride * 64);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) plane[size_t(i * stride + j)] = uint16_t((i * 37 + j * 11) % 256);
  const std::vector<uint16_t> orig = plane;
  // Whole-sample vector (row -16, column -24 in 1/8 units: 2 rows, 3 columns).
  const int16_t mv[2] = {-16, -24};
  Av1PredictIntraBlockCopy(plane.data(), stride, 20, 20, 8, 4, mv, 0, 0, 63, 63, 8, scratch.get());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) EXPECT_EQ(plane[size_t((20 + i) * stride + 20 + j)], orig[size_t((18 + i) * stride + 17 + j)]);
  // 4:2:0 chroma with an odd luma column (1 luma sample = 8): phase 8, the
  // bilinear taps 64, 64 give the rounded average of two neighbours.
  plane = orig;
  const int16_t odd[2] = {0, -8};
  Av1PredictIntraBlockCopy(plane.data(), stride, 10, 10, 4, 4, odd, 1, 1, 31, 31, 8, scratch.get());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // posX = 160 - 8 = 152: integer 9, phase 8.
      const int a = orig[size_t((10 + i) * stride + 9 + j)], b = orig[size_t((10 + i) * stride + 10 + j)];
      EXPECT_EQ(plane[size_t((10 + i) * stride + 10 + j)], (a + b + 1) >> 1) << i << " " << j;
    }
  // A vector left of the frame reads column 0 again and again.
  plane = orig;
  const int16_t leftOut[2] = {0, -8 * 40};
  Av1PredictIntraBlockCopy(plane.data(), stride, 4, 8, 4, 4, leftOut, 0, 0, 63, 63, 8, scratch.get());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(plane[size_t((8 + i) * stride + 4 + j)], orig[size_t((8 + i) * stride)]);
  // 12-bit rounding keeps a whole-sample copy exact.
  for (uint16_t& v : plane) v = uint16_t(v * 16);
  const std::vector<uint16_t> deep = plane;
  Av1PredictIntraBlockCopy(plane.data(), stride, 32, 32, 16, 16, mv, 0, 0, 63, 63, 12, scratch.get());
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) EXPECT_EQ(plane[size_t((32 + i) * stride + 32 + j)], deep[size_t((30 + i) * stride + 29 + j)]);
}

TEST(Av1IntraPredTest, EveryModeAngleAndSizeStaysInRange) {
  // Random edges at each depth, every mode and angle delta, availability and
  // edge filter combination: every sample is in range and nothing outside
  // the block changes (ASan watches the edge arrays).
  std::mt19937 rng(122);
  Plane p;
  int runs = 0;
  for (int bitDepth : {8, 10, 12}) {
    const int maxV = (1 << bitDepth) - 1;
    for (int log2W = 2; log2W <= 6; ++log2W)
      for (int log2H = 2; log2H <= 6; ++log2H) {
        if (log2W - log2H > 2 || log2H - log2W > 2) continue;
        for (int mode = 0; mode <= PAETH_PRED; ++mode)
          for (int delta = -3; delta <= 3; ++delta) {
            if (delta && (mode < V_PRED || mode > D67_PRED)) continue;
            for (int avail = 0; avail < 16; ++avail) {
              const int x = 64, y = 64;
              for (int k = 0; k < 130; ++k) {
                p.at(x - 1 + k, y - 1) = uint16_t(rng() % 2 ? maxV : rng() % (maxV + 1));
                p.at(x - 1, y - 1 + k) = uint16_t(rng() % 2 ? 0 : rng() % (maxV + 1));
              }
              const int w = 1 << log2W, h = 1 << log2H;
              for (int i = 0; i <= h; ++i)
                for (int j = 0; j <= w; ++j) p.at(x + j, y + i) = 0xBEEF;
              Av1IntraPredParams q = Params(p, x, y, log2W, log2H, mode, bitDepth);
              q.maxX = x + (1 << log2W) + int(rng() % 70) - 1;
              q.maxY = y + (1 << log2H) + int(rng() % 70) - 1;
              q.haveAbove = avail & 1;
              q.haveLeft = (avail >> 1) & 1;
              q.haveAboveRight = (avail >> 2) & 1;
              q.haveBelowLeft = (avail >> 3) & 1;
              q.angleDelta = delta;
              q.enableIntraEdgeFilter = (avail + delta) & 1;
              q.filterType = (avail >> 2) & 1;
              q.useFilterIntra = mode == DC_PRED && log2W <= 5 && log2H <= 5 && (avail & 4);
              q.filterIntraMode = avail % 5;
              Av1PredictIntra(q);
              ++runs;
              for (int i = 0; i <= h; ++i)
                for (int j = 0; j <= w; ++j) {
                  const int v = p.at(x + j, y + i);
                  if (i < h && j < w) {
                    ASSERT_LE(v, maxV) << mode << " " << delta << " " << log2W << "x" << log2H;
                  } else {
                    ASSERT_EQ(v, 0xBEEF);
                  }
                }
            }
          }
      }
  }
  EXPECT_GT(runs, 10000);
}

TEST(Av1IntraPredTest, CurrentBlockFormsTakeTheirValuesFromTheState) {
  // A 4:2:0 10-bit state whose block at MiRow 2, MiCol 2 predicts D157 with
  // angle delta 2 (chroma -1); the above neighbour is SMOOTH, so the edge
  // filter uses filter type 1. The state form equals the explicit one.
  std::unique_ptr<Av1CodecState> st(new Av1CodecState);
  memset(st.get(), 0, sizeof(Av1CodecState));
  const int stride = 8;
  std::vector<uint8_t> y(stride * 8, DC_PRED), uv(stride * 8, DC_PRED), ref(stride * 8, 0);
  y[1 * stride + 2] = SMOOTH_PRED;
  st->YModes = y.data();
  st->UVModes = uv.data();
  st->RefFrames[0] = ref.data();
  st->miStride = stride;
  st->miRowsAllocated = 8;
  st->MiCols = 6;
  st->MiRows = 7;
  st->seq.BitDepth = 10;
  st->seq.subsampling_x = st->seq.subsampling_y = 1;
  st->seq.enable_intra_edge_filter = 1;
  st->block.MiRow = 2;
  st->block.MiCol = 2;
  st->block.AvailU = st->block.AvailL = 1;
  st->block.AngleDeltaY = 2;
  st->block.AngleDeltaUV = -1;
  st->block.CflAlphaU = 5;
  st->block.CflAlphaV = -7;
  std::mt19937 rng(3);
  Plane a, b;
  for (size_t k = 0; k < a.s.size(); ++k) a.s[k] = b.s[k] = uint16_t(rng() % 1024);
  st->frameBuffers[0] = a.s.data();
  st->planeStrides[0] = kStride;
  Av1PredictIntra(st.get(), 0, 8, 8, true, true, true, false, D157_PRED, 3, 3);
  Av1IntraPredParams q = Params(b, 8, 8, 3, 3, D157_PRED, 10);
  q.maxX = 23;
  q.maxY = 27;
  q.angleDelta = 2;
  q.haveLeft = q.haveAbove = q.haveAboveRight = true;
  q.enableIntraEdgeFilter = true;
  q.filterType = 1;
  Av1PredictIntra(q);
  EXPECT_TRUE(a.s == b.s);
  q.filterType = 0;
  Av1PredictIntra(q);
  EXPECT_FALSE(a.s == b.s) << "the filter type should matter for this block";
  // Chroma from luma of the current block: plane 2 takes CflAlphaV.
  Plane c, d;
  for (size_t k = 0; k < c.s.size(); ++k) c.s[k] = d.s[k] = uint16_t(300 + k % 97);
  st->frameBuffers[2] = c.s.data();
  st->planeStrides[2] = kStride;
  st->MaxLumaW = 40;
  st->MaxLumaH = 36;
  Av1PredictCfl(st.get(), 2, 8, 8, 1);
  Av1PredictCfl(d.s.data(), kStride, a.s.data(), kStride, 8, 8, 1, -7, 40, 36, 1, 1, 10);
  EXPECT_TRUE(c.s == d.s);
}

TEST(Av1IntraPredTest, TransformBlocksOfASkippedBlockPredictFromEachOther) {
  // An 8x8 V_PRED luma block at MiRow 2, MiCol 2 walked as four 4x4
  // transform blocks without coefficients: the lower ones predict from the
  // upper ones, so the whole block repeats the row above it. A palette block
  // paints its colour map instead.
  std::unique_ptr<Av1CodecState> st(new Av1CodecState);
  memset(st.get(), 0, sizeof(Av1CodecState));
  const int mis = 16;
  std::vector<uint8_t> lf(mis * mis, 0xFF);
  Plane f;
  for (int j = 0; j < 32; ++j) f.at(j, 7) = uint16_t(10 * j);
  st->seq.BitDepth = 8;
  st->seq.NumPlanes = 1;
  st->seq.mono_chrome = 1;
  st->MiCols = st->MiRows = 8;
  st->miStride = st->miRowsAllocated = mis;
  st->LoopfilterTxSizes[0] = lf.data();
  st->frameBuffers[0] = f.s.data();
  st->planeStrides[0] = kStride;
  Av1BlockInfo& b = st->block;
  b.MiRow = b.MiCol = 2;
  b.MiSize = BLOCK_8X8;
  b.AvailU = b.AvailL = 1;
  b.skip = 1;
  b.YMode = V_PRED;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) Av1TransformBlock(st.get(), nullptr, 0, 8, 8, TX_4X4, x, y);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) ASSERT_EQ(f.at(8 + j, 8 + i), 10 * (8 + j)) << i << " " << j;
  EXPECT_EQ(lf[size_t(3 * mis + 3)], TX_4X4);
  EXPECT_EQ(Av1BlockDecodedAt(st.get(), 0, 3, 3), 1);
  EXPECT_EQ(st->MaxLumaW, 16);
  EXPECT_EQ(st->MaxLumaH, 16);
  // Palette: the transform block at (x, y) = (1, 0) reads the map from
  // column 4.
  b.PaletteSizeY = 2;
  b.palette_colors_y[0] = 7;
  b.palette_colors_y[1] = 9;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) b.ColorMapY[i * 64 + j] = uint8_t((i + j) & 1);
  b.ColorMapY[0 * 64 + 4] = 9;  // masked to 1
  Av1TransformBlock(st.get(), nullptr, 0, 8, 8, TX_4X4, 1, 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(f.at(12 + j, 8 + i), (i == 0 && j == 0) || ((i + j) & 1) ? 9 : 7) << i << " " << j;
  EXPECT_EQ(f.at(8, 8), 80);
}

}  // namespace
