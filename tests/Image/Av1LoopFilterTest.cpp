// The AV1 deblocking filter on hand-built frames: edge strengths and limits
// against values worked out from the standard's formulas, which samples each
// filter size touches (and what it writes for a step between two flat
// areas), which passes a zero luma level still filters, and the frames that
// are never deblocked.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "AV1/VAv1Block.h"
#include "AV1/VAv1LoopFilter.h"
#include "AV1/VAv1PostFilter.h"
#include "AV1/VAv1SequenceHeader.h"
#include "AV1/VAv1State.h"
#include "VWorkerPool.h"
#include "Av1TestUtil.h"
#include "VOsLayer.h"

using namespace velmo;
using av1_test::State;

namespace {

// A key frame of w x h with every 4x4 unit in one intra block of miSize,
// transform sizes txY (luma) and txUV (chroma), levels 10, no deltas.
bool Build(State& st, int w, int h, int ssx, int ssy, int bitDepth, int miSize, int txY, int txUV) {
  Av1CodecState* s = st.s;
  Av1DefaultSequenceHeader(&s->seq);
  s->seq.BitDepth = uint8_t(bitDepth);
  s->seq.NumPlanes = 3;
  s->seq.subsampling_x = uint8_t(ssx);
  s->seq.subsampling_y = uint8_t(ssy);
  s->seq.enable_cdef = 0;
  s->FrameWidth = s->UpscaledWidth = s->RenderWidth = w;
  s->FrameHeight = s->RenderHeight = h;
  s->MiCols = 2 * ((w + 7) >> 3);
  s->MiRows = 2 * ((h + 7) >> 3);
  if (!Av1AllocState(s)) return false;
  const size_t map = size_t(s->miStride) * size_t(s->miRowsAllocated);
  memset(s->MiSizes, miSize, map);
  memset(s->LoopfilterTxSizes[0], txY, map);
  memset(s->LoopfilterTxSizes[1], txUV, map);
  memset(s->LoopfilterTxSizes[2], txUV, map);
  // No block deltas (a decode's blocks write these maps everywhere).
  memset(s->DeltaLFs, 0, 4 * map);
  for (int i = 0; i < 4; ++i) s->loop_filter_level[i] = 10;
  return true;
}

int Sample(State& st, int plane, int x, int y) { return st->frameBuffers[plane][y * st->planeStrides[plane] + x]; }

// Fills a plane: value a left of column (or above row) edge, b from it on.
void Step(State& st, int plane, int edge, bool acrossX, int a, int b) {
  const int32_t stride = st->planeStrides[plane];
  for (int y = 0; y < st->planeRows[plane]; ++y)
    for (int x = 0; x < stride; ++x) st->frameBuffers[plane][y * stride + x] = uint16_t((acrossX ? x : y) < edge ? a : b);
}

// Stripes of width `period` alternating a and b, across x or across y.
void Stripes(State& st, int plane, int period, bool acrossX, int a, int b) {
  const int32_t stride = st->planeStrides[plane];
  for (int y = 0; y < st->planeRows[plane]; ++y)
    for (int x = 0; x < stride; ++x)
      st->frameBuffers[plane][y * stride + x] = uint16_t(((acrossX ? x : y) / period) % 2 ? b : a);
}

std::vector<uint16_t> Plane(State& st, int plane) {
  const uint16_t* p = st->frameBuffers[plane];
  return std::vector<uint16_t>(p, p + size_t(st->planeStrides[plane]) * size_t(st->planeRows[plane]));
}

}  // namespace

TEST(Av1LoopFilter, LevelsAndLimits) {
  // Expected values from the standard's formulas worked by hand: level with
  // its deltas (clamped to 0..63), limit = clamp(lvl >> shift) by sharpness,
  // blimit = 2 (lvl + 2) + limit, thresh = lvl >> 4.
  struct Row {
    int level, sharpness;
    bool deltas;     // loop_filter_delta_enabled with the default reference deltas
    int inter;       // 0 intra, else RefFrames[0]
    int yMode;       // for inter blocks
    int segDelta;    // SEG_LVL_ALT_LF_Y_V data (0: feature off)
    int blockDelta;  // the block's DeltaLF
    int lvl, limit, blimit, thresh;
  };
  const Row rows[] = {
      {63, 0, false, 0, 0, 0, 0, 63, 63, 193, 3},
      {40, 7, false, 0, 0, 0, 0, 40, 2, 86, 2},
      {20, 5, false, 0, 0, 0, 0, 20, 4, 48, 1},
      {20, 4, false, 0, 0, 0, 0, 20, 5, 49, 1},
      {1, 1, false, 0, 0, 0, 0, 1, 1, 7, 0},
      {1, 0, false, 0, 0, 0, 0, 1, 1, 7, 0},
      {0, 0, false, 0, 0, 0, 0, 0, 1, 5, 0},
      // The intra reference delta (+1) lifts a zero level; above 31 it counts twice.
      {0, 0, true, 0, 0, 0, 0, 1, 1, 7, 0},
      {40, 0, true, 0, 0, 0, 0, 42, 42, 130, 2},
      {63, 0, true, 0, 0, 0, 0, 63, 63, 193, 3},
      // Inter blocks: reference delta of ALTREF2 (-1), plus mode delta 0 for
      // GLOBALMV or 3 for NEWMV.
      {40, 0, true, 6, 15, 0, 0, 38, 38, 118, 2},
      {20, 0, true, 6, 16, 0, 0, 22, 22, 70, 1},
      // Segment feature and per-block delta, each clamped.
      {20, 0, false, 0, 0, -5, 0, 15, 15, 49, 0},
      {20, 0, false, 0, 0, 0, -30, 0, 1, 5, 0},
      {60, 0, false, 0, 0, 0, 10, 63, 63, 193, 3},
      {60, 0, true, 0, 0, -63, 5, 1, 1, 7, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " sharpness " << r.sharpness << " deltas " << r.deltas
                                    << " ref " << r.inter << " seg " << r.segDelta << " block " << r.blockDelta);
    State st;
    ASSERT_TRUE(Build(st, 64, 64, 1, 1, 8, BLOCK_8X8, TX_8X8, TX_4X4));
    st->loop_filter_level[0] = r.level;
    st->loop_filter_sharpness = r.sharpness;
    st->loop_filter_delta_enabled = r.deltas;
    const int32_t refDeltas[8] = {1, 0, 0, 0, -1, 0, -1, -1};
    for (int i = 0; i < 8; ++i) st->loop_filter_ref_deltas[i] = refDeltas[i];
    st->loop_filter_mode_deltas[0] = 0;
    st->loop_filter_mode_deltas[1] = 3;
    const int at = 5 * st->miStride + 6;
    if (r.inter) {
      st->IsInters[at] = 1;
      st->RefFrames[0][at] = uint8_t(r.inter);
      st->YModes[at] = uint8_t(r.yMode);
    }
    if (r.segDelta) {
      st->segmentation_enabled = 1;
      st->SegmentIds[at] = 3;
      st->FeatureEnabled[3][1] = 1;
      st->FeatureData[3][1] = int16_t(r.segDelta);
    }
    st->DeltaLFs[4 * at] = uint8_t(int8_t(r.blockDelta));
    int32_t lvl = -1, limit = -1, blimit = -1, thresh = -1;
    Av1LoopFilterLevel(st.s, 5, 6, 0, 0, &lvl, &limit, &blimit, &thresh);
    EXPECT_EQ(lvl, r.lvl);
    EXPECT_EQ(limit, r.limit);
    EXPECT_EQ(blimit, r.blimit);
    EXPECT_EQ(thresh, r.thresh);
  }
}

TEST(Av1LoopFilter, DeltaLfMultiPicksThePassAndPlaneDelta) {
  State st;
  ASSERT_TRUE(Build(st, 64, 64, 1, 1, 8, BLOCK_8X8, TX_8X8, TX_4X4));
  const int at = 3 * st->miStride + 3;
  const int8_t deltas[4] = {1, 2, 3, 4};
  memcpy(st->DeltaLFs + 4 * at, deltas, 4);
  int32_t lvl, limit, blimit, thresh;
  for (int multi = 0; multi < 2; ++multi) {
    st->delta_lf_multi = uint8_t(multi);
    const int cases[4][3] = {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}, {2, 1, 4}};  // plane, pass, multi delta
    for (const auto& c : cases) {
      Av1LoopFilterLevel(st.s, 3, 3, c[0], c[1], &lvl, &limit, &blimit, &thresh);
      EXPECT_EQ(lvl, 10 + (multi ? c[2] : 1)) << "plane " << c[0] << " pass " << c[1] << " multi " << multi;
    }
  }
}

TEST(Av1LoopFilter, FilterSizeFollowsTheNarrowerTransform) {
  // A step from 100 to 108 at x = 32 between two flat areas, level 10: the
  // filter size is the smaller transform width of the two sides (at most 16
  // for luma, 8 for chroma); the outputs are the standard's filters worked
  // by hand for that step.
  struct Row {
    int plane, txLeft, txRight;
    std::vector<int> out;  // the samples from x = 32 - n to 32 + n - 1
  };
  const Row rows[] = {
      // 4 wide: the narrow filter, two samples each side.
      {0, TX_4X4, TX_16X16, {102, 103, 105, 106}},
      // 8: the 8-tap wide filter, three each side.
      {0, TX_8X8, TX_16X16, {101, 102, 103, 105, 106, 107}},
      // 16 and more: the 16-tap wide filter, six each side.
      {0, TX_32X32, TX_32X32, {101, 101, 102, 102, 103, 104, 105, 106, 106, 107, 107, 108}},
      {0, TX_64X64, TX_16X16, {101, 101, 102, 102, 103, 104, 105, 106, 106, 107, 107, 108}},
      // Chroma never goes beyond 8, which is the 6-tap filter: two each side.
      {1, TX_16X16, TX_16X16, {101, 103, 105, 107}},
      {2, TX_4X4, TX_8X8, {102, 103, 105, 106}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "plane " << r.plane << " tx " << r.txLeft << " | " << r.txRight);
    State st;
    ASSERT_TRUE(Build(st, 64, 64, 0, 0, 8, BLOCK_64X64, TX_4X4, TX_4X4));
    for (int row = 0; row < st->MiRows; ++row)
      for (int col = 0; col < st->MiCols; ++col)
        st->LoopfilterTxSizes[r.plane][row * st->miStride + col] = uint8_t(col < 8 ? r.txLeft : r.txRight);
    for (int p = 0; p < 3; ++p) Step(st, p, p == r.plane ? 32 : 0, true, 100, 108);
    Av1LoopFilterFrame(st.s);
    const int n = int(r.out.size()) / 2;
    for (int y : {0, 17, 63}) {
      for (int x = 0; x < 64; ++x) {
        const int want = x >= 32 - n && x < 32 + n ? r.out[size_t(x - 32 + n)] : x < 32 ? 100 : 108;
        EXPECT_EQ(Sample(st, r.plane, x, y), want) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(Av1LoopFilter, HighBitDepthScalesTheThresholds) {
  // At 10 bits the same step, four times larger, gives four times the
  // 8-bit outputs: the 8-tap filter over 400 | 432.
  State st;
  ASSERT_TRUE(Build(st, 64, 64, 0, 0, 10, BLOCK_64X64, TX_8X8, TX_4X4));
  Step(st, 0, 32, true, 400, 432);
  Step(st, 1, 0, true, 0, 512);
  Step(st, 2, 0, true, 0, 512);
  Av1LoopFilterFrame(st.s);
  const int want[6] = {404, 408, 412, 420, 424, 428};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Sample(st, 0, 29 + i, 9), want[i]) << i;
  EXPECT_EQ(Sample(st, 0, 28, 9), 400);
  EXPECT_EQ(Sample(st, 0, 35, 9), 432);
}

TEST(Av1LoopFilter, EachEdgeLevelDecidesWhenALumaLevelIsZero) {
  // Levels 0, 10, 10, 10 on 8x8 intra blocks. With the reference deltas on
  // (the intra delta adds 1) vertical luma edges are still filtered; without
  // them they keep their samples while horizontal ones are filtered.
  struct Row {
    bool deltas, acrossX;
    bool lumaChanges;
  };
  const Row rows[] = {
      {true, true, true},
      {false, true, false},
      {false, false, true},
      {true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "deltas " << r.deltas << " across x " << r.acrossX);
    State st;
    ASSERT_TRUE(Build(st, 64, 48, 1, 1, 8, BLOCK_8X8, TX_8X8, TX_4X4));
    st->loop_filter_level[0] = 0;
    st->loop_filter_delta_enabled = r.deltas;
    st->loop_filter_ref_deltas[INTRA_FRAME] = 1;
    Stripes(st, 0, 8, r.acrossX, 100, 102);
    Stripes(st, 1, 4, r.acrossX, 100, 102);
    Stripes(st, 2, 4, r.acrossX, 100, 102);
    const std::vector<uint16_t> y0 = Plane(st, 0), u0 = Plane(st, 1), v0 = Plane(st, 2);
    Av1LoopFilterFrame(st.s);
    EXPECT_EQ(Plane(st, 0) != y0, r.lumaChanges);
    EXPECT_NE(Plane(st, 1), u0);
    EXPECT_NE(Plane(st, 2), v0);
    // A filtered edge inside the picture: the 8-tap filter over 100 | 102.
    if (r.lumaChanges) EXPECT_EQ(Sample(st, 0, r.acrossX ? 7 : 20, r.acrossX ? 20 : 7), 101);
  }
}

TEST(Av1LoopFilter, FramesThatAreNeverDeblocked) {
  struct Row {
    const char* what;
    uint8_t lossless, intrabc;
    int levels[4];
    bool uChanges;
  };
  const Row rows[] = {
      {"coded lossless", 1, 0, {10, 10, 10, 10}, false},
      {"intra block copy", 0, 1, {10, 10, 10, 10}, false},
      {"both luma levels 0", 0, 0, {0, 0, 10, 10}, false},
      {"U level 0", 0, 0, {10, 10, 0, 10}, false},
      {"all set", 0, 0, {10, 10, 10, 10}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    State st;
    ASSERT_TRUE(Build(st, 64, 64, 1, 1, 8, BLOCK_8X8, TX_8X8, TX_4X4));
    st->CodedLossless = r.lossless;
    st->allow_intrabc = r.intrabc;
    for (int i = 0; i < 4; ++i) st->loop_filter_level[i] = r.levels[i];
    for (int p = 0; p < 3; ++p) Stripes(st, p, p ? 4 : 8, true, 100, 102);
    const std::vector<uint16_t> y0 = Plane(st, 0), u0 = Plane(st, 1), v0 = Plane(st, 2);
    Av1LoopFilterFrame(st.s);
    const bool any = !r.lossless && !r.intrabc && (r.levels[0] || r.levels[1]);
    EXPECT_EQ(Plane(st, 0) != y0, any);
    EXPECT_EQ(Plane(st, 1) != u0, r.uChanges);
    EXPECT_EQ(Plane(st, 2) != v0, any && r.levels[3] != 0);
  }
}

TEST(Av1LoopFilter, EdgesBeyondTheVisibleFrameStayUnfiltered) {
  // A 60 x 44 frame rounds up to 64 x 48 of 4x4 units; the unit column at
  // x = 60 is past the right edge, so its vertical edge is not filtered.
  State st;
  ASSERT_TRUE(Build(st, 60, 44, 1, 1, 8, BLOCK_4X4, TX_4X4, TX_4X4));
  Stripes(st, 0, 4, true, 100, 102);
  Av1LoopFilterFrame(st.s);
  EXPECT_NE(Sample(st, 0, 56, 10), 100);  // the edge at x = 56 is filtered
  EXPECT_EQ(Sample(st, 0, 59, 10), 100);  // the one at x = 60 is not
  EXPECT_EQ(Sample(st, 0, 60, 10), 102);
}

TEST(Av1LoopFilter, PoolSplitGivesTheSameFrame) {
  // 320 x 240 is the smallest frame split over a pool; 320 x 239 never is.
  for (int h : {240, 239}) {
    SCOPED_TRACE(h);
    State a, b;
    ASSERT_TRUE(Build(a, 320, h, 1, 1, 8, BLOCK_8X8, TX_8X8, TX_4X4));
    ASSERT_TRUE(Build(b, 320, h, 1, 1, 8, BLOCK_8X8, TX_8X8, TX_4X4));
    uint32_t seed = 99;
    for (int p = 0; p < 3; ++p) {
      const size_t n = size_t(a->planeStrides[p]) * size_t(a->planeRows[p]);
      for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        a->frameBuffers[p][i] = b->frameBuffers[p][i] = uint16_t(100 + (seed >> 30));
      }
    }
    VWorkerPool pool;
    b->workerPool = &pool;
    Av1LoopFilterFrame(a.s);
    Av1LoopFilterFrame(b.s);
    b->workerPool = nullptr;
    for (int p = 0; p < 3; ++p) EXPECT_EQ(Plane(a, p), Plane(b, p)) << "plane " << p;
  }
}

#ifdef VELMO_TEST_HOOKS
// The lane form (four samples along an edge at once) against the
// one-sample-at-a-time filter, on frames of flat areas with a little noise
// and the odd sharp step, so every branch (no filter, narrow with and without
// high edge variance, the 6-, 8- and 16-tap smoothing) is taken somewhere:
// bit depths, subsampling, filter sizes, levels.
TEST(Av1LoopFilter, LaneFormEqualsScalar) {
  struct Case {
    const char* name;
    int w, h, ssx, ssy, bitDepth, miSize, txY, txUV, level;
  };
  const Case cases[] = {
      {"8-bit 4:2:0 4x4", 72, 56, 1, 1, 8, BLOCK_8X8, TX_4X4, TX_4X4, 30},
      {"8-bit 4:2:0 8x8", 72, 56, 1, 1, 8, BLOCK_16X16, TX_8X8, TX_8X8, 40},
      {"8-bit 4:2:0 16x16", 96, 80, 1, 1, 8, BLOCK_32X32, TX_16X16, TX_8X8, 63},
      {"10-bit 4:4:4 32x32", 128, 96, 0, 0, 10, BLOCK_32X32, TX_32X32, TX_16X16, 50},
      {"10-bit 4:2:2 16x16", 96, 64, 1, 0, 10, BLOCK_16X16, TX_16X16, TX_8X8, 20},
      {"12-bit 4:2:0 16x16", 96, 80, 1, 1, 12, BLOCK_16X16, TX_16X16, TX_8X8, 63},
      {"12-bit 4:4:4 8x8", 64, 48, 0, 0, 12, BLOCK_8X8, TX_8X8, TX_8X8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> planes[2][3];
    for (int run = 0; run < 2; ++run) {
      State st;
      ASSERT_TRUE(Build(st, c.w, c.h, c.ssx, c.ssy, c.bitDepth, c.miSize, c.txY, c.txUV));
      for (int i = 0; i < 4; ++i) st->loop_filter_level[i] = c.level;
      const int shift = c.bitDepth - 8, maxV = (1 << c.bitDepth) - 1;
      uint32_t seed = 4321;
      for (int p = 0; p < 3; ++p) {
        const int32_t stride = st->planeStrides[p];
        for (int y = 0; y < st->planeRows[p]; ++y)
          for (int x = 0; x < stride; ++x) {
            // A base per 8x8 area, a ramp, and noise of 0..3 (at 8 bits).
            const uint32_t area = uint32_t((y / 8) * 131 + (x / 8) * 71 + p * 17);
            const uint32_t h = area * 2654435761u;
            int v = int((h >> 24) % 200) + 20 + ((h >> 8) & 1 ? x % 8 : 0);
            seed = seed * 1664525u + 1013904223u;
            v += int(seed >> 30);
            if ((seed >> 20) % 97 == 0) v += 60;  // a sharp step now and then
            v <<= shift;
            v |= int(seed >> 8) & ((1 << shift) - 1);
            st->frameBuffers[p][y * stride + x] = uint16_t(v > maxV ? maxV : v);
          }
      }
      CpuTestForceScalar(run == 0);
      Av1LoopFilterFrame(st.s);
      CpuTestForceScalar(false);
      for (int p = 0; p < 3; ++p) planes[run][p] = Plane(st, p);
    }
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(planes[0][p] == planes[1][p]) << "plane " << p;
  }
}
#endif
