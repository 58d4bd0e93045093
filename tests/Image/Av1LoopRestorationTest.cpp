// AV1 super-resolution and loop restoration on hand-made codec states: the
// generated tables against their recorded counts and sums, the upscaling
// step and phase for 800 -> 1200 samples, the source read past the coded
// width, Wiener identity, the stripe rows read from the deblocked frame, the
// self-guided sets with one pass switched off (radius 0), both filters
// against their processes written out one sample at a time (the Wiener
// filter also on its SSE2 lanes where AVX2 is there), and the
// memory-failure path. Expected values are worked out by hand from the
// standard's formulas. Committed aomenc streams (tools/testdata/av1/
// make_lr_fixtures.py; one with every in-loop filter on) decode to the
// planes aomdec, libgav1 and dav1d agree on, and fail to decode when a plane
// copy cannot be had.
#include <gtest/gtest.h>
#include <algorithm>
#include <initializer_list>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1LoopRestoration.h"
#include "AV1/VAv1PostFilter.h"
#include "AV1/VAv1State.h"
#include "Av1TestUtil.h"
#include "VHash.h"
#include "VOsLayer.h"

namespace lr_tables {
#include "AV1/VAv1LrTables.inc"
}  // namespace lr_tables

using namespace velmo;
using av1_test::PlanesSha256;

namespace {

uint32_t Fnv(const std::vector<int32_t>& values) {
  uint32_t h = 0x811C9DC5u;
  for (int32_t v : values)
    for (int k = 0; k < 4; ++k) {
      h ^= uint8_t(uint32_t(v) >> (8 * k));
      h *= 0x01000193u;
    }
  return h;
}

TEST(Av1LoopRestorationTest, TablesMatchTheirRecords) {
  using namespace lr_tables;
  std::vector<int32_t> up, sgr;
  for (const auto& phase : Upscale_Filter) {
    int32_t sum = 0;
    for (int16_t t : phase) {
      up.push_back(t);
      sum += t;
    }
    EXPECT_EQ(sum, 128);  // every phase keeps a flat signal flat
  }
  for (const auto& set : Sgr_Params)
    for (uint8_t v : set) sgr.push_back(v);
  int64_t upSum = 0, sgrSum = 0;
  for (int32_t v : up) upSum += v;
  for (int32_t v : sgr) sgrSum += v;
  EXPECT_EQ(int32_t(up.size()), kUpscaleFilterCount);
  EXPECT_EQ(upSum, kUpscaleFilterSum);
  EXPECT_EQ(Fnv(up), kUpscaleFilterFnv);
  EXPECT_EQ(int32_t(sgr.size()), kSgrParamsCount);
  EXPECT_EQ(sgrSum, kSgrParamsSum);
  EXPECT_EQ(Fnv(sgr), kSgrParamsFnv);
  // Phase 0 is the identity; the first and last parameter sets.
  EXPECT_EQ(Upscale_Filter[0][3], 128);
  const uint8_t first[4] = {2, 12, 1, 4}, last[4] = {2, 75, 0, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Sgr_Params[0][k], first[k]);
    EXPECT_EQ(Sgr_Params[15][k], last[k]);
    EXPECT_EQ(Av1SgrParam(15, k), last[k]);
  }
}

// A one-plane (monochrome) state with the buffers of a width x height frame.
// A monochrome state (or, with chroma, a 4:2:0 one whose plane `plane` the
// accessors reach) with the buffers of a width x height frame.
struct Frame {
  av1_test::State st;
  int plane = 0;
  Frame(int32_t width, int32_t height, int32_t upscaledWidth, int32_t bitDepth, bool lr, int32_t lrType = 0,
        int chromaPlane = 0) {
    Av1CodecState* s = st.s;
    plane = chromaPlane;
    s->seq.BitDepth = uint8_t(bitDepth);
    s->seq.NumPlanes = chromaPlane ? 3 : 1;
    s->seq.mono_chrome = chromaPlane ? 0 : 1;
    s->seq.subsampling_x = s->seq.subsampling_y = 1;
    s->FrameWidth = width;
    s->UpscaledWidth = upscaledWidth;
    s->FrameHeight = height;
    s->use_superres = upscaledWidth != width;
    s->MiCols = 2 * ((width + 7) >> 3);
    s->MiRows = 2 * ((height + 7) >> 3);
    s->UsesLr = lr;
    for (int p = 0; p < 3; ++p) {
      s->FrameRestorationType[p] = lr ? lrType : 0;
      s->LoopRestorationSize[p] = p ? 32 : 64;
    }
    ok = Av1AllocState(s);
  }
  Av1CodecState* s() { return st.s; }
  uint16_t& F(int32_t x, int32_t y) {
    return st.s->frameBuffers[plane][size_t(y) * size_t(st.s->planeStrides[plane]) + size_t(x)];
  }
  uint16_t& C(int32_t x, int32_t y) {
    return st.s->filteredBuffers[plane][size_t(y) * size_t(st.s->planeStrides[plane]) + size_t(x)];
  }
  void Fill(uint16_t frame, uint16_t filtered) {
    const size_t n = size_t(st.s->planeStrides[plane]) * size_t(st.s->planeRows[plane]);
    for (size_t i = 0; i < n; ++i) {
      st.s->frameBuffers[plane][i] = frame;
      st.s->filteredBuffers[plane][i] = filtered;
    }
  }
  // Every unit of the plane gets the same type and parameters.
  void Units(uint8_t type, const int8_t wiener[6], uint8_t set, int8_t w0, int8_t w1) {
    const int32_t n = st.s->unitRows[plane] * st.s->unitCols[plane];
    for (int32_t u = 0; u < n; ++u) {
      st.s->LrType[plane][u] = type;
      for (int k = 0; k < 6; ++k) st.s->LrWiener[plane][6 * u + k] = uint8_t(wiener[k]);
      st.s->LrSgrSet[plane][u] = set;
      st.s->LrSgrXqd[plane][2 * u] = uint8_t(w0);
      st.s->LrSgrXqd[plane][2 * u + 1] = uint8_t(w1);
    }
  }
  bool ok = false;
};

TEST(Av1LoopRestorationTest, SuperresStepAndPhasesFor800To1200) {
  // Denominator 12: 800 coded samples widen to 1200. stepX =
  // ((800 << 14) + 600) / 1200 = 10923; err = 1200 * 10923 - (800 << 14) =
  // 400; initialSubpelX = ((-(400 << 13) + 600) / 1200 + 128 - 200) & 16383
  // = (-2730 - 72) & 16383 = 13582.
  const int64_t stepX = 10923, initialSubpelX = 13582;
  Frame f(800, 8, 1200, 10, false);
  ASSERT_TRUE(f.ok);
  // A flat row of 300 with one sample of 1000 at column 700: every output
  // sample whose 8 taps reach column 700 shows the tap of its phase.
  f.Fill(300, 300);
  for (int32_t y = 0; y < 8; ++y) f.F(700, y) = 1000;
  ASSERT_TRUE(Av1SuperresUpscale(f.s(), 0, f.s()->frameBuffers[0]));
  int touched = 0;
  for (int32_t x = 0; x < 1200; ++x) {
    const int64_t srcX = -16384 + initialSubpelX + x * stepX;
    const int64_t base = srcX >> 14;
    const int32_t phase = int32_t((srcX & 16383) >> 8);
    const int64_t k = 700 - base + 3;  // the tap that meets column 700
    int32_t want = 300;
    if (k >= 0 && k < 8) {
      want = (128 * 300 + lr_tables::Upscale_Filter[phase][k] * 700 + 64) >> 7;
      ++touched;
    }
    for (int32_t y = 0; y < 8; y += 7) ASSERT_EQ(f.F(x, y), want) << "x " << x << " y " << y;
  }
  EXPECT_GE(touched, 10);
}

TEST(Av1LoopRestorationTest, SuperresReadsToTheEndOfTheGrid) {
  // 798 coded samples: MiCols 200, so columns 798 and 799 (past the coded
  // width, inside the 4x4 grid) are read, and column 800 on never is: two
  // runs that differ only there give the same row.
  std::vector<uint16_t> rows[2];
  for (int k = 0; k < 2; ++k) {
    Frame f(798, 4, 1197, 10, false);
    ASSERT_TRUE(f.ok);
    f.Fill(100, 100);
    f.F(798, 0) = f.F(799, 0) = 900;
    for (int32_t x = 800; x < 840; ++x) f.F(x, 0) = k ? 1023 : 0;
    ASSERT_TRUE(Av1SuperresUpscale(f.s(), 0, f.s()->frameBuffers[0]));
    for (int32_t x = 0; x < 1197; ++x) rows[k].push_back(f.F(x, 0));
    for (int32_t x = 0; x < 1150; ++x) ASSERT_EQ(f.F(x, 0), 100) << x;
    for (int32_t x = 0; x < 1197; ++x) ASSERT_EQ(f.F(x, 1), 100) << x;
  }
  EXPECT_EQ(rows[0], rows[1]);
  int changed = 0;
  for (int32_t x = 1190; x < 1197; ++x) changed += rows[0][size_t(x)] != 100;
  EXPECT_GE(changed, 3);
}

TEST(Av1LoopRestorationTest, UnfilteredUnitsAndZeroWienerKeepTheCdefOutput) {
  const int8_t zero[6] = {0, 0, 0, 0, 0, 0};
  struct Case {
    uint8_t type;
  } cases[] = {{0}, {1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    Frame f(72, 70, 72, 10, true, 1);
    ASSERT_TRUE(f.ok);
    uint32_t seed = 5;
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 72; ++x) {
        seed = seed * 1664525u + 1013904223u;
        f.C(x, y) = uint16_t(seed >> 22);
        f.F(x, y) = uint16_t((seed >> 12) & 1023);
      }
    f.Units(c.type, zero, 0, 0, 0);
    std::vector<uint16_t> want;
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 72; ++x) want.push_back(f.C(x, y));
    ASSERT_TRUE(Av1LoopRestorationFrame(f.s()));
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 72; ++x) ASSERT_EQ(f.C(x, y), want[size_t(y * 72 + x)]) << x << "," << y;
  }
}

TEST(Av1LoopRestorationTest, StripesReadTwoDeblockedRowsBeyondTheirEdges) {
  // Vertical taps 8, 0, 0, 112, 0, 0, 8 (first coefficient 8), horizontal
  // identity: output row r mixes rows r - 3, r and r + 3. On a flat 100, a
  // single 200 read at distance 3 gives Round2(16 * (8 * 200 + 120 * 100), 11)
  // = 106; read at the centre, Round2(16 * (112 * 200 + 16 * 100), 11) = 188.
  // Luma stripes: rows 0..55, 56..119, 120..183; 4:2:0 chroma stripes:
  // rows 0..27, 28..59, 60..91.
  const int8_t taps[6] = {8, 0, 0, 0, 0, 0};
  struct Case {
    int plane;
    int32_t row;
    bool inFrame;  // the 200 is in the deblocked frame, else in the CDEF output
    std::vector<std::pair<int32_t, int32_t>> changed;
  } cases[] = {
      {0, 53, true, {}},                      // clamped away: stripe 2 reads 54 instead
      {0, 54, true, {{56, 106}, {57, 106}}},  // row 56 reads 53 -> 54, row 57 reads 54
      {0, 55, true, {{58, 106}}},
      {0, 54, false, {{51, 106}, {54, 188}}},  // inside stripe 1 only
      {0, 56, true, {{53, 106}}},              // below stripe 1
      {0, 57, true, {{54, 106}, {55, 106}}},   // row 55 reads 58 -> 57
      {0, 58, true, {}},
      {0, 120, true, {{117, 106}}},
      {0, 121, true, {{118, 106}, {119, 106}}},
      {0, 122, true, {}},
      {0, 120, false, {{120, 188}, {123, 106}}},
      {1, 25, true, {}},
      {1, 26, true, {{28, 106}, {29, 106}}},
      {1, 27, true, {{30, 106}}},
      {1, 27, false, {{24, 106}, {27, 188}}},
      {1, 28, true, {{25, 106}}},
      {1, 60, true, {{57, 106}}},
      {1, 61, true, {{58, 106}, {59, 106}}},
      {1, 62, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plane) + ": " + std::to_string(c.row) + (c.inFrame ? " frame" : " cdef"));
    Frame f(16, 192, 16, 8, true, 1, c.plane);
    ASSERT_TRUE(f.ok);
    f.Fill(100, 100);
    f.Units(1, taps, 0, 0, 0);
    const int32_t w = c.plane ? 8 : 16, h = c.plane ? 96 : 192;
    for (int32_t x = 0; x < w; ++x) (c.inFrame ? f.F(x, c.row) : f.C(x, c.row)) = 200;
    ASSERT_TRUE(Av1LoopRestorationFrame(f.s()));
    for (int32_t y = 0; y < h; ++y) {
      int32_t want = 100;
      for (const auto& ch : c.changed)
        if (ch.first == y) want = ch.second;
      for (int32_t x = 0; x < w; x += 3) ASSERT_EQ(f.C(x, y), want) << "row " << y;
    }
  }
}

TEST(Av1LoopRestorationTest, BoxFilterOnAFlatArea) {
  // Flat 100 at 8 bits: p = 0, so a2 = 1 and B = Round2(255 * n * 100 *
  // oneOverN, 12): 25494 for r = 1 (n 9, oneOverN 455), 25525 for r = 2
  // (n 25, oneOverN 164). Pass 1 (weights 32): (32 * 100 + 32 * 25494 + 256)
  // >> 9 = 1600. Pass 0 (weights 32 on even rows, 16 with one bit less on
  // odd rows): 1602 either way.
  Frame f(16, 16, 16, 8, true, 2);
  ASSERT_TRUE(f.ok);
  f.Fill(100, 100);
  int32_t out[16];
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t& v : out) v = -1;
    Av1BoxFilter(f.s(), 0, 4, 4, 4, 4, 0, pass, 15, 15, -8, 55, out);
    for (int32_t v : out) EXPECT_EQ(v, pass ? 1600 : 1602);
  }
  // Set 10 has no first pass and set 14 no second: nothing is written.
  for (int32_t& v : out) v = -1;
  Av1BoxFilter(f.s(), 0, 4, 4, 4, 4, 10, 0, 15, 15, -8, 55, out);
  Av1BoxFilter(f.s(), 0, 4, 4, 4, 4, 14, 1, 15, 15, -8, 55, out);
  for (int32_t v : out) EXPECT_EQ(v, -1);
}

TEST(Av1LoopRestorationTest, SelfGuidedSetsWithOnePass) {
  // Set 10 (r0 = 0): v = (w0 + w1) u + w2 flt1, so only w0 + w1 matters.
  // Set 14 (r1 = 0): v = (128 - w0) u + w0 flt0, so w1 does not matter.
  // Each pair of weightings must agree, and differ from the input.
  struct Case {
    uint8_t set;
    int8_t a0, a1, b0, b1;
  } cases[] = {{10, 0, 40, 10, 30}, {14, 20, 0, 20, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.set));
    std::vector<uint16_t> outs[2], input;
    for (int k = 0; k < 2; ++k) {
      Frame f(40, 40, 40, 10, true, 2);
      ASSERT_TRUE(f.ok);
      uint32_t seed = 9;
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          seed = seed * 1664525u + 1013904223u;
          f.C(x, y) = f.F(x, y) = uint16_t(300 + (seed >> 25));
        }
      if (k == 0) input.assign(f.s()->filteredBuffers[0], f.s()->filteredBuffers[0] + 40);
      const int8_t noWiener[6] = {0, 0, 0, 0, 0, 0};
      f.Units(2, noWiener, c.set, k ? c.b0 : c.a0, k ? c.b1 : c.a1);
      ASSERT_TRUE(Av1LoopRestorationFrame(f.s()));
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) outs[k].push_back(f.C(x, y));
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_NE(std::vector<uint16_t>(outs[0].begin(), outs[0].begin() + 40), input);
  }
}

// The self-guided filter process of the AV1 standard (7.17.3, box filter;
// 7.17.2, the weighted sum of both passes), written out as the text has it
// in 64-bit arithmetic, for an area whose window lies inside the plane and
// one stripe (so every source sample is the plane's own).
std::vector<uint16_t> StandardSelfGuided(const std::vector<uint16_t>& plane, int32_t stride, int32_t x, int32_t y,
                                         int32_t w, int32_t h, int32_t bitDepth, int32_t set, int32_t w0,
                                         int32_t w1) {
  using lr_tables::Sgr_Params;
  auto round2 = [](int64_t v, int32_t n) { return n == 0 ? v : (v + (int64_t(1) << (n - 1))) >> n; };
  auto at = [&](int32_t xx, int32_t yy) { return int64_t(plane[size_t(yy) * size_t(stride) + size_t(xx)]); };
  std::vector<int64_t> flt[2];
  for (int32_t pass = 0; pass < 2; ++pass) {
    const int32_t r = Sgr_Params[set][2 * pass];
    if (r == 0) continue;
    const int64_t eps = Sgr_Params[set][2 * pass + 1];
    const int64_t n = (2 * r + 1) * (2 * r + 1), n2e = n * n * eps;
    const int64_t sc = ((1 << 20) + n2e / 2) / n2e;
    const int64_t oneOverN = ((1 << 12) + n / 2) / n;
    std::vector<int64_t> A(size_t(h + 2) * size_t(w + 2)), B(A.size());
    auto idx = [&](int32_t i, int32_t j) { return size_t(i + 1) * size_t(w + 2) + size_t(j + 1); };
    for (int32_t i = -1; i <= h; ++i)
      for (int32_t j = -1; j <= w; ++j) {
        int64_t a = 0, b = 0;
        for (int32_t dy = -r; dy <= r; ++dy)
          for (int32_t dx = -r; dx <= r; ++dx) {
            const int64_t c = at(x + j + dx, y + i + dy);
            a += c * c;
            b += c;
          }
        a = round2(a, 2 * (bitDepth - 8));
        const int64_t d = round2(b, bitDepth - 8);
        const int64_t p = std::max<int64_t>(0, a * n - d * d);
        const int64_t z = round2(p * sc, 20);
        const int64_t a2 = z >= 255 ? 256 : z == 0 ? 1 : ((z << 8) + z / 2) / (z + 1);
        A[idx(i, j)] = a2;
        B[idx(i, j)] = round2((256 - a2) * b * oneOverN, 12);
      }
    flt[pass].resize(size_t(w) * size_t(h));
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) {
        int32_t shift = 5;
        int64_t a, b;
        auto sum = [&](const std::vector<int64_t>& M, std::initializer_list<std::pair<int32_t, int32_t>> at4,
                       std::initializer_list<std::pair<int32_t, int32_t>> at3, int64_t k4, int64_t k3) {
          int64_t v = 0;
          for (auto q : at4) v += k4 * M[idx(i + q.first, j + q.second)];
          for (auto q : at3) v += k3 * M[idx(i + q.first, j + q.second)];
          return v;
        };
        if (pass == 0 && (i & 1)) {
          shift = 4;
          a = sum(A, {{0, 0}}, {{0, -1}, {0, 1}}, 6, 5);
          b = sum(B, {{0, 0}}, {{0, -1}, {0, 1}}, 6, 5);
        } else if (pass == 0) {
          a = sum(A, {{-1, 0}, {1, 0}}, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}, 6, 5);
          b = sum(B, {{-1, 0}, {1, 0}}, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}, 6, 5);
        } else {
          a = sum(A, {{0, -1}, {0, 0}, {0, 1}, {-1, 0}, {1, 0}}, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}, 4, 3);
          b = sum(B, {{0, -1}, {0, 0}, {0, 1}, {-1, 0}, {1, 0}}, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}, 4, 3);
        }
        flt[pass][size_t(i) * size_t(w) + size_t(j)] = round2(a * at(x + j, y + i) + b, 8 + shift - 4);
      }
  }
  std::vector<uint16_t> out;
  const int64_t w2 = 128 - w0 - w1, maxSample = (1 << bitDepth) - 1;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) {
      const int64_t u = at(x + j, y + i) << 4;
      const size_t k = size_t(i) * size_t(w) + size_t(j);
      int64_t v = w1 * u;
      v += w0 * (flt[0].empty() ? u : flt[0][k]);
      v += w2 * (flt[1].empty() ? u : flt[1][k]);
      out.push_back(uint16_t(std::clamp<int64_t>(round2(v, 11), 0, maxSample)));
    }
  return out;
}

TEST(Av1LoopRestorationTest, SelfGuidedFilterEqualsTheStandardsProcess) {
  // Every parameter set at 8, 10 and 12 bits, on samples that push the
  // sums to their ends (noise, extremes only, a checkerboard of 0 and the
  // maximum, flat maximum), over whole areas (32 x 16) and ragged ones; in
  // test builds once on the lanes the processor picks and once on the SSE2
  // ones.
  struct Area {
    int32_t x, y, w, h;
  } areas[] = {{8, 8, 32, 16}, {6, 10, 29, 6}, {11, 4, 5, 2}, {9, 20, 1, 16}, {3, 12, 12, 14}};
  for (int32_t forceSse2 = 0; forceSse2 < 2; ++forceSse2) {
#ifdef VELMO_TEST_HOOKS
    CpuTestForceScalar(forceSse2 != 0);
    struct Reset {
      ~Reset() { CpuTestForceScalar(false); }
    } reset;
#else
    if (forceSse2) break;
#endif
    for (int32_t bitDepth : {8, 10, 12}) {
      const int32_t maxSample = (1 << bitDepth) - 1;
      for (int32_t pattern = 0; pattern < 4; ++pattern) {
        Frame f(64, 48, 64, bitDepth, true, 2);
        ASSERT_TRUE(f.ok);
        const int32_t stride = f.s()->planeStrides[0];
        uint32_t seed = 77u + uint32_t(pattern);
        for (int32_t y = 0; y < 48; ++y)
          for (int32_t x = 0; x < 64; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint16_t v = 0;
            if (pattern == 0) v = uint16_t((seed >> 8) % uint32_t(maxSample + 1));
            if (pattern == 1) v = (seed >> 31) ? uint16_t(maxSample) : 0;
            if (pattern == 2) v = ((x + y) & 1) ? uint16_t(maxSample) : 0;
            if (pattern == 3) v = uint16_t(maxSample);
            f.F(x, y) = f.C(x, y) = v;
          }
        std::vector<uint16_t> plane(size_t(stride) * 48);
        for (int32_t y = 0; y < 48; ++y)
          for (int32_t x = 0; x < 64; ++x) plane[size_t(y) * size_t(stride) + size_t(x)] = f.C(x, y);
        std::vector<uint16_t> out(size_t(stride) * size_t(f.s()->planeRows[0]));
        for (int32_t set = 0; set < 16; ++set) {
          const int8_t noWiener[6] = {0, 0, 0, 0, 0, 0};
          const int8_t w0 = int8_t(-96 + 8 * set), w1 = int8_t(95 - 8 * set);
          f.Units(2, noWiener, uint8_t(set), w0, w1);
          for (const Area& a : areas) {
            SCOPED_TRACE(testing::Message() << (forceSse2 ? "SSE2 " : "") << bitDepth << "-bit pattern " << pattern
                                            << " set " << set << " area " << a.x << "," << a.y << " " << a.w << "x"
                                            << a.h);
            Av1SelfGuidedFilter(f.s(), 0, 0, 0, a.x, a.y, a.w, a.h, 63, 47, -8, 55, out.data());
            const std::vector<uint16_t> want = StandardSelfGuided(plane, stride, a.x, a.y, a.w, a.h, bitDepth, set, w0, w1);
            int32_t bad = 0;
            for (int32_t i = 0; i < a.h && bad < 3; ++i)
              for (int32_t j = 0; j < a.w && bad < 3; ++j) {
                const uint16_t got = out[size_t(a.y + i) * size_t(stride) + size_t(a.x + j)];
                const uint16_t exp = want[size_t(i) * size_t(a.w) + size_t(j)];
                if (got != exp) {
                  ADD_FAILURE() << "sample " << j << "," << i << ": " << got << " instead of " << exp;
                  ++bad;
                }
              }
            if (bad) return;
          }
        }
      }
    }
  }
}

// The Wiener filter as the standard's process writes it: the horizontal
// pass over rows y - 3 .. y + h + 2 rounded by 3 bits (5 at 12 bits) and
// clipped to the intermediate range, then the vertical pass rounded by 11
// bits (9 at 12 bits) and clipped to the samples' range, one sample at a
// time. The window lies inside the plane and one stripe.
std::vector<uint16_t> StandardWiener(const std::vector<uint16_t>& plane, int32_t stride, int32_t x, int32_t y,
                                     int32_t w, int32_t h, int32_t bitDepth, const int8_t coeffs[6]) {
  auto round2 = [](int64_t v, int32_t n) { return (v + (int64_t(1) << (n - 1))) >> n; };
  int64_t vf[7], hf[7];
  vf[3] = hf[3] = 128;
  for (int32_t i = 0; i < 3; ++i) {
    vf[i] = vf[6 - i] = coeffs[i];
    hf[i] = hf[6 - i] = coeffs[3 + i];
    vf[3] -= 2 * coeffs[i];
    hf[3] -= 2 * coeffs[3 + i];
  }
  const int32_t round0 = bitDepth == 12 ? 5 : 3, round1 = bitDepth == 12 ? 9 : 11;
  const int64_t offset = int64_t(1) << (bitDepth + 7 - round0 - 1);
  const int64_t limit = (int64_t(1) << (bitDepth + 1 + 7 - round0)) - 1;
  std::vector<int64_t> inter(size_t(h + 6) * size_t(w));
  for (int32_t r = 0; r < h + 6; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int64_t sum = 0;
      for (int32_t k = 0; k < 7; ++k)
        sum += hf[k] * plane[size_t(y + r - 3) * size_t(stride) + size_t(x + c + k - 3)];
      inter[size_t(r) * size_t(w) + size_t(c)] = std::clamp<int64_t>(round2(sum, round0), -offset, limit - offset);
    }
  std::vector<uint16_t> out;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int64_t sum = 0;
      for (int32_t k = 0; k < 7; ++k) sum += vf[k] * inter[size_t(r + k) * size_t(w) + size_t(c)];
      out.push_back(uint16_t(std::clamp<int64_t>(round2(sum, round1), 0, (int64_t(1) << bitDepth) - 1)));
    }
  return out;
}

TEST(Av1LoopRestorationTest, WienerFilterEqualsTheStandardsProcess) {
  // Taps at both ends of their coded ranges and in between, at 8, 10 and
  // 12 bits, on noise, extremes only and a checkerboard of 0 and the
  // maximum, over the largest area (32 x 64) and ragged ones; in test builds
  // once on the lanes the processor picks and once on the SSE2 ones.
  struct Area {
    int32_t x, y, w, h;
  } areas[] = {{3, 4, 32, 64}, {8, 6, 31, 17}, {5, 20, 16, 2}, {40, 10, 1, 50}, {11, 4, 7, 63}};
  const int8_t tapSets[][6] = {{10, 8, 46, -5, -23, -17}, {-5, -23, -17, 10, 8, 46}, {3, -7, 15, -2, 5, 30}};
  for (int32_t forceSse2 = 0; forceSse2 < 2; ++forceSse2) {
#ifdef VELMO_TEST_HOOKS
    CpuTestForceScalar(forceSse2 != 0);
    struct Reset {
      ~Reset() { CpuTestForceScalar(false); }
    } reset;
#else
    if (forceSse2) break;
#endif
    for (int32_t bitDepth : {8, 10, 12}) {
      const int32_t maxSample = (1 << bitDepth) - 1;
      for (int32_t pattern = 0; pattern < 3; ++pattern) {
        Frame f(72, 80, 72, bitDepth, true, 1);
        ASSERT_TRUE(f.ok);
        const int32_t stride = f.s()->planeStrides[0];
        uint32_t seed = 31u + uint32_t(pattern);
        std::vector<uint16_t> plane(size_t(stride) * 80);
        for (int32_t y = 0; y < 80; ++y)
          for (int32_t x = 0; x < 72; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint16_t v = 0;
            if (pattern == 0) v = uint16_t((seed >> 8) % uint32_t(maxSample + 1));
            if (pattern == 1) v = (seed >> 31) ? uint16_t(maxSample) : 0;
            if (pattern == 2) v = ((x + y) & 1) ? uint16_t(maxSample) : 0;
            f.F(x, y) = f.C(x, y) = plane[size_t(y) * size_t(stride) + size_t(x)] = v;
          }
        std::vector<uint16_t> out(size_t(stride) * size_t(f.s()->planeRows[0]));
        for (const auto& taps : tapSets) {
          f.Units(1, taps, 0, 0, 0);
          for (const Area& a : areas) {
            SCOPED_TRACE(testing::Message() << (forceSse2 ? "SSE2 " : "") << bitDepth << "-bit pattern " << pattern
                                            << " taps " << int(taps[0]) << " area " << a.x << "," << a.y << " "
                                            << a.w << "x" << a.h);
            Av1WienerFilter(f.s(), 0, 0, 0, a.x, a.y, a.w, a.h, 71, 79, -8, 79, out.data());
            const std::vector<uint16_t> want = StandardWiener(plane, stride, a.x, a.y, a.w, a.h, bitDepth, taps);
            int32_t bad = 0;
            for (int32_t i = 0; i < a.h && bad < 3; ++i)
              for (int32_t j = 0; j < a.w && bad < 3; ++j) {
                const uint16_t got = out[size_t(a.y + i) * size_t(stride) + size_t(a.x + j)];
                const uint16_t exp = want[size_t(i) * size_t(a.w) + size_t(j)];
                if (got != exp) {
                  ADD_FAILURE() << "sample " << j << "," << i << ": " << got << " instead of " << exp;
                  ++bad;
                }
              }
            if (bad) return;
          }
        }
      }
    }
  }
}

TEST(Av1LoopRestorationTest, FailedPlaneCopyLeavesThePlanesAlone) {
  Frame f(64, 64, 64, 8, true, 1);
  ASSERT_TRUE(f.ok);
  f.Fill(10, 20);
  const int8_t taps[6] = {3, -7, 15, 3, -7, 15};
  f.Units(1, taps, 0, 0, 0);
  for (int32_t x = 0; x < 64; ++x) f.C(x, 30) = 250;
  uint16_t* const filtered = f.s()->filteredBuffers[0];
  Av1TestFailAllocation(1);  // the stripe buffer
  EXPECT_FALSE(Av1LoopRestorationFrame(f.s()));
  Av1TestFailAllocation(0);
  EXPECT_EQ(f.s()->filteredBuffers[0], filtered);
  EXPECT_EQ(f.C(5, 29), 20);
  EXPECT_EQ(f.C(5, 30), 250);
  // And the row buffer of super-resolution.
  Frame g(32, 8, 48, 8, false);
  ASSERT_TRUE(g.ok);
  g.Fill(10, 10);
  g.F(31, 0) = 200;
  Av1TestFailAllocation(1);
  EXPECT_FALSE(Av1SuperresUpscale(g.s(), 0, g.s()->frameBuffers[0]));
  Av1TestFailAllocation(0);
  EXPECT_EQ(g.F(31, 0), 200);
  EXPECT_EQ(g.F(40, 0), 10);
  // With memory, the same calls succeed (the plane is restored in place).
  EXPECT_TRUE(Av1LoopRestorationFrame(f.s()));
  EXPECT_EQ(f.s()->filteredBuffers[0], filtered);
  EXPECT_NE(f.C(5, 30), 250);
  EXPECT_TRUE(Av1SuperresUpscale(g.s(), 0, g.s()->frameBuffers[0]));
}

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Av1LoopRestorationTest, CommittedStreamsDecodeToTheReferencePlanes) {
  std::ifstream index(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/lr-index.txt");
  std::string name, sha;
  int n = 0;
  while (index >> name >> sha) {
    SCOPED_TRACE(name);
    ++n;
    const std::vector<uint8_t> stream = Fixture(name);
    ASSERT_FALSE(stream.empty());
    Av1Picture pic;
    ASSERT_TRUE(Av1Decode(stream.data(), int32_t(stream.size()), pic, nullptr, 0));
    EXPECT_EQ(PlanesSha256(pic), sha);
  }
  EXPECT_EQ(n, 4);
}

TEST(Av1LoopRestorationTest, FailedPlaneCopyFailsTheDecode) {
  const std::vector<uint8_t> stream = Fixture("lr-420.obu");
  ASSERT_FALSE(stream.empty());
  struct Reset {
    ~Reset() {
      Av1TestFailAllocation(0);
      Av1TestSetPostFilterStages(kAv1StageAll);
    }
  } reset;
  // Allocations without restoration, then with it: the difference is the
  // stripe buffer, made last.
  Av1Picture pic;
  Av1TestSetPostFilterStages(kAv1StageAll & ~uint32_t(kAv1StageRestoration));
  Av1TestFailAllocation(0);
  ASSERT_TRUE(Av1Decode(stream.data(), int32_t(stream.size()), pic, nullptr, 0));
  const int32_t without = Av1TestAllocationCount();
  Av1TestSetPostFilterStages(kAv1StageAll);
  Av1TestFailAllocation(0);
  ASSERT_TRUE(Av1Decode(stream.data(), int32_t(stream.size()), pic, nullptr, 0));
  const int32_t with = Av1TestAllocationCount();
  ASSERT_GT(with, without);
  ASSERT_LE(with, without + 3);
  for (int32_t at = without + 1; at <= with; ++at) {
    SCOPED_TRACE(at);
    Av1Picture failed;
    Av1TestFailAllocation(at);
    EXPECT_FALSE(Av1Decode(stream.data(), int32_t(stream.size()), failed, nullptr, 0));
  }
  Av1TestFailAllocation(with + 1);
  Av1Picture ok;
  ASSERT_TRUE(Av1Decode(stream.data(), int32_t(stream.size()), ok, nullptr, 0));
  EXPECT_EQ(PlanesSha256(ok), PlanesSha256(pic));
}

}  // namespace
