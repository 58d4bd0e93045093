// AV1 CDEF on hand-built frames: the generated tables against their
// recorded counts and sums, the direction search on drawn lines, the blocks
// that must come through unfiltered, a hand-worked 10-bit sample, taps
// beyond the frame's grid, what happens to the filtered buffers when the
// filter does not run or runs in place, and the lane forms (direction search,
// strip filter) against the one-sample-at-a-time ones on random frames.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "AV1/VAv1Cdef.h"
#include "AV1/VAv1PostFilter.h"
#include "AV1/VAv1State.h"
#include "VOsLayer.h"

namespace cdef_tables {
#include "AV1/VAv1CdefTables.inc"
}  // namespace cdef_tables

using namespace velmo;

namespace {

// A codec state with buffers for a frame of miRows x miCols 4x4 units, CDEF
// enabled, every 64x64 area on index 0 and no block skipped.
struct Frame {
  Av1CodecState* s = nullptr;
  Frame(int bitDepth, int miRows, int miCols, int planes = 3, bool cdef = true, bool usesLr = false, int ssx = 1,
        int ssy = 1) {
    s = static_cast<Av1CodecState*>(calloc(1, sizeof(Av1CodecState)));
    if (!s) return;
    s->seq.BitDepth = uint8_t(bitDepth);
    s->seq.NumPlanes = uint8_t(planes);
    s->seq.mono_chrome = planes == 1;
    s->seq.subsampling_x = uint8_t(ssx);
    s->seq.subsampling_y = uint8_t(ssy);
    s->seq.enable_cdef = cdef;
    s->UsesLr = usesLr;
    s->MiRows = miRows;
    s->MiCols = miCols;
    s->FrameWidth = s->UpscaledWidth = miCols * 4;
    s->FrameHeight = miRows * 4;
    s->CdefDamping = 3;
    if (!Av1AllocState(s)) {
      Av1FreeState(s);
      free(s);
      s = nullptr;
      return;
    }
    for (int r = 0; r < miRows; r += 16)
      for (int c = 0; c < miCols; c += 16) s->cdef_idx[r * s->miStride + c] = 0;
    // The planes start black (test builds hand out fresh planes filled with
    // a pattern; a decoder writes every sample it reads, these tests only
    // what they draw).
    for (int p = 0; p < (planes > 1 ? 3 : 1); ++p)
      memset(s->frameBuffers[p], 0, size_t(s->planeStrides[p]) * size_t(s->planeRows[p]) * sizeof(uint16_t));
  }
  ~Frame() {
    if (!s) return;
    Av1FreeState(s);
    free(s);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  uint16_t& At(int p, int y, int x) { return s->frameBuffers[p][y * s->planeStrides[p] + x]; }
  // The picture after CDEF: the filtered buffers, or the frame buffers when
  // they were released (filtered in place, or nothing to do).
  uint16_t Out(int p, int y, int x) const {
    const uint16_t* b = s->filteredBuffers[p] ? s->filteredBuffers[p] : s->frameBuffers[p];
    return b[y * s->planeStrides[p] + x];
  }
  // The frame as it was before Run().
  uint16_t In(int p, int y, int x) const { return input[p][size_t(y) * size_t(s->planeStrides[p]) + size_t(x)]; }
  void Run() {
    for (int p = 0; p < Planes(); ++p)
      input[p].assign(s->frameBuffers[p], s->frameBuffers[p] + size_t(s->planeStrides[p]) * size_t(s->planeRows[p]));
    Av1CdefFrame(s);
  }
  std::vector<uint16_t> input[3];
  int Rows(int p) const { return (s->MiRows * 4) >> (p ? s->seq.subsampling_y : 0); }
  int Cols(int p) const { return (s->MiCols * 4) >> (p ? s->seq.subsampling_x : 0); }
  int Planes() const { return s->seq.NumPlanes > 1 ? 3 : 1; }
  // Noisy texture over the whole grid of every plane.
  void Texture(uint32_t seed) {
    const int maxV = (1 << s->seq.BitDepth) - 1;
    for (int p = 0; p < Planes(); ++p)
      for (int y = 0; y < Rows(p); ++y)
        for (int x = 0; x < Cols(p); ++x) {
          seed = seed * 1664525u + 1013904223u;
          const int v = ((x * 5 + y * 3) % 64) * (maxV + 1) / 256 + int(seed >> 25) * (maxV + 1) / 512 + (maxV + 1) / 4;
          At(p, y, x) = uint16_t(v > maxV ? maxV : v);
        }
  }
  void Strengths(int yPri, int ySec, int uvPri, int uvSec) {
    s->cdef_y_pri_strength[0] = yPri;
    s->cdef_y_sec_strength[0] = ySec;
    s->cdef_uv_pri_strength[0] = uvPri;
    s->cdef_uv_sec_strength[0] = uvSec;
  }
  // Samples of the grid where the picture differs from the frame before Run().
  int Changed() const {
    int n = 0;
    for (int p = 0; p < Planes(); ++p)
      for (int y = 0; y < Rows(p); ++y)
        for (int x = 0; x < Cols(p); ++x) n += Out(p, y, x) != In(p, y, x);
    return n;
  }
};

TEST(Av1CdefTest, TablesMatchTheirRecords) {
  using namespace cdef_tables;
  ASSERT_EQ(kAv1CdefTableRecordCount, int32_t(sizeof(kAv1CdefTableRecords) / sizeof(kAv1CdefTableRecords[0])));
  for (const Av1CdefTableRecord& r : kAv1CdefTableRecords) {
    SCOPED_TRACE(r.name);
    int64_t sum = 0;
    uint32_t h = 0x811C9DC5u;
    for (int32_t i = 0; i < r.count; ++i) {
      const int64_t v = r.valueBytes == 4 ? static_cast<const int32_t*>(r.values)[i]
                        : r.isSigned      ? static_cast<const int8_t*>(r.values)[i]
                                          : static_cast<const uint8_t*>(r.values)[i];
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
  // Shapes and a few anchors: Div_Table is 840 / n, the chroma direction of
  // a 4:2:0 or 4:4:4 plane is the luma one.
  EXPECT_EQ(sizeof(Cdef_Directions), 32u);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(Div_Table[n], 840 / n);
  for (int d = 0; d < 8; ++d) {
    EXPECT_EQ(Cdef_Uv_Dir[0][0][d], d);
    EXPECT_EQ(Cdef_Uv_Dir[1][1][d], d);
  }
}

// One-sample-wide lines through an 8x8 block on a mid-grey ground, one per
// direction: 0 rises at 45 degrees, 2 is horizontal, 4 falls at 45, 6 is
// vertical, and the odd ones lie between their neighbours (1: rises one row
// every two columns, 3: falls alike, 5: falls one column every two rows,
// 7: rises alike).
bool OnLine(int dir, int i, int j) {
  switch (dir) {
    case 0: return i + j == 7;
    case 1: return i == 5 - j / 2;
    case 2: return i == 4;
    case 3: return i == 2 + j / 2;
    case 4: return i == j;
    case 5: return j == 2 + i / 2;
    case 6: return j == 3;
    default: return j == 5 - i / 2;
  }
}

TEST(Av1CdefTest, DirectionOfDrawnLines) {
  for (int bitDepth : {8, 10, 12}) {
    Frame f(bitDepth, 4, 4);
    ASSERT_NE(f.s, nullptr);
    const int shift = bitDepth - 8;
    for (int dir = 0; dir < 8; ++dir) {
      SCOPED_TRACE(testing::Message() << bitDepth << "-bit, direction " << dir);
      uint32_t seed = 99;
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
          seed = seed * 1664525u + 1013904223u;
          // The bits below the top eight are noise the search must ignore.
          const int low = shift ? int(seed >> 16) & ((1 << shift) - 1) : 0;
          f.At(0, 4 + i, 4 + j) = uint16_t(((OnLine(dir, i, j) ? 228 : 128) << shift) | low);
        }
      int32_t var = -1;
      EXPECT_EQ(Av1CdefDirection(f.s, 1, 1, &var), dir);
      EXPECT_GT(var, 0);
    }
  }
}

TEST(Av1CdefTest, MidGreyIsDirectionZeroAndUnchanged) {
  for (int bitDepth : {8, 10}) {
    SCOPED_TRACE(bitDepth);
    Frame f(bitDepth, 8, 8);
    ASSERT_NE(f.s, nullptr);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < f.Rows(p); ++y)
        for (int x = 0; x < f.Cols(p); ++x) f.At(p, y, x) = uint16_t(128 << (bitDepth - 8));
    int32_t var = -1;
    EXPECT_EQ(Av1CdefDirection(f.s, 2, 2, &var), 0);
    EXPECT_EQ(var, 0);
    f.Strengths(15, 4, 15, 4);
    f.Run();
    EXPECT_EQ(f.Changed(), 0);
  }
}

// Noisy frames whose blocks must come through unfiltered, next to a control
// that shows the same frame does change when filtered.
TEST(Av1CdefTest, BlocksThatStayUnfiltered) {
  struct Case {
    const char* name;
    int planes;
    bool noIndex;  // the 64x64 area's index is -1
    bool skipped;  // all four 4x4 units of every block are skipped
    bool changes;
  };
  const Case cases[] = {
      {"filtered", 3, false, false, true},
      {"filtered, monochrome", 1, false, false, true},
      {"index -1", 3, true, false, false},
      {"all skipped", 3, false, true, false},
      {"all skipped, monochrome", 1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(8, 12, 14, c.planes);
    ASSERT_NE(f.s, nullptr);
    f.Texture(7);
    f.Strengths(15, 4, 15, 4);
    if (c.noIndex) f.s->cdef_idx[0] = 255;
    if (c.skipped) memset(f.s->Skips, 1, size_t(f.s->miStride) * size_t(f.s->miRowsAllocated));
    f.Run();
    if (c.changes)
      EXPECT_GT(f.Changed(), 100);
    else
      EXPECT_EQ(f.Changed(), 0);
  }
  // One skipped unit out of four does not keep a block from filtering.
  Frame f(8, 4, 4, 1);
  ASSERT_NE(f.s, nullptr);
  f.Texture(11);
  f.Strengths(15, 4, 0, 0);
  const int ms = f.s->miStride;
  f.s->Skips[0] = f.s->Skips[1] = f.s->Skips[ms] = 1;
  f.s->Skips[2] = f.s->Skips[3] = f.s->Skips[ms + 2] = f.s->Skips[ms + 3] = 1;
  f.s->Skips[2 * ms] = f.s->Skips[2 * ms + 1] = f.s->Skips[3 * ms] = f.s->Skips[3 * ms + 1] = 1;
  f.s->Skips[2 * ms + 2] = f.s->Skips[2 * ms + 3] = f.s->Skips[3 * ms + 2] = f.s->Skips[3 * ms + 3] = 1;
  f.Run();
  int first = 0, rest = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) (y < 8 && x < 8 ? first : rest) += f.Out(0, y, x) != f.In(0, y, x);
  EXPECT_GT(first, 0);
  EXPECT_EQ(rest, 0);
}

// A 10-bit flat frame with one raised sample; no primary strength, so the
// direction is 0 and the secondary taps lie along rows and columns. Worked
// by hand: secStr = 1 << 2 = 4, damping 3 + 2 = 5, shift max(0, 5 - 2) = 3;
// each tap of the raised sample sees -16, constrained to -(4 - (16 >> 3)) =
// -2; sum = 4 x 2 x -2 + 4 x 1 x -2 = -24; (8 - 24 - 1) >> 4 = -2. Its
// neighbours see +16 through one tap at most: (8 + 2 x 2) >> 4 = 0.
TEST(Av1CdefTest, TenBitImpulseWorkedByHand) {
  Frame f(10, 8, 8, 1);
  ASSERT_NE(f.s, nullptr);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) f.At(0, y, x) = 512;
  f.At(0, 13, 10) = 528;
  f.Strengths(0, 1, 0, 0);
  f.Run();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_EQ(f.Out(0, y, x), y == 13 && x == 10 ? 526 : 512) << y << "," << x;
}

// Samples past the frame's grid of 4x4 units never enter the filter: the
// same frame with that margin black or white filters alike, and the edge
// samples do change.
TEST(Av1CdefTest, NoTapsBeyondTheGrid) {
  std::vector<uint16_t> out[2][3];
  for (int run = 0; run < 2; ++run) {
    Frame f(8, 8, 10);  // 32 x 40 luma, 16 x 20 chroma (the grid is whole 8x8 blocks)
    ASSERT_NE(f.s, nullptr);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < f.s->planeRows[p]; ++y)
        for (int x = 0; x < f.s->planeStrides[p]; ++x) f.At(p, y, x) = uint16_t(run ? 255 : 0);
    f.Texture(3);
    f.Strengths(10, 2, 10, 2);
    f.Run();
    ASSERT_GT(f.Changed(), 0);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < f.Rows(p); ++y)
        for (int x = 0; x < f.Cols(p); ++x) out[run][p].push_back(f.Out(p, y, x));
  }
  for (int p = 0; p < 3; ++p) EXPECT_EQ(out[0][p], out[1][p]) << "plane " << p;
}

// Which frames are filtered, and what the filtered buffers hold: the
// filtered frame when loop restoration follows, else nothing (the frame
// buffers were filtered in place); when CDEF does not run,
// a copy of the frame if a later stage follows, else nothing (the picture is
// the frame buffers).
TEST(Av1CdefTest, FilteredBuffersWhenCdefDoesNotRun) {
  struct Case {
    const char* name;
    bool enable, lossless, intrabc, stageOff, usesLr, superres;
    int expect;  // 0 released, 1 copy, 2 filtered, 3 filtered in place
  };
  const Case cases[] = {
      {"on", true, false, false, false, false, false, 3},
      {"on, super-resolution follows", true, false, false, false, false, true, 3},
      {"on, restoration follows", true, false, false, false, true, false, 2},
      {"coded lossless", true, true, false, false, false, false, 0},
      {"intra block copy", true, false, true, false, false, false, 0},
      {"test stage off", true, false, false, true, false, false, 0},
      {"coded lossless, restoration follows", true, true, false, false, true, false, 1},
      {"intra block copy, super-resolution follows", true, false, true, false, false, true, 1},
      {"disabled, restoration follows", false, false, false, false, true, false, 1},
      {"test stage off, super-resolution follows", true, false, false, true, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(8, 8, 8, 3, c.enable, c.usesLr);
    ASSERT_NE(f.s, nullptr);
    ASSERT_NE(f.s->filteredBuffers[2], nullptr);
    f.s->CodedLossless = c.lossless;
    f.s->allow_intrabc = c.intrabc;
    f.s->use_superres = c.superres;
    f.Texture(5);
    f.Strengths(15, 4, 15, 4);
#ifdef VELMO_TEST_HOOKS
    if (c.stageOff) Av1TestSetPostFilterStages(kAv1StageAll & ~kAv1StageCdef);
#else
    if (c.stageOff) continue;
#endif
    f.Run();
#ifdef VELMO_TEST_HOOKS
    Av1TestSetPostFilterStages(kAv1StageAll);
#endif
    if (c.expect == 3) {
      for (int p = 0; p < 3; ++p) EXPECT_EQ(f.s->filteredBuffers[p], nullptr);
      EXPECT_GT(f.Changed(), 0);
      continue;
    }
    if (c.expect == 0) {
      for (int p = 0; p < 3; ++p) EXPECT_EQ(f.s->filteredBuffers[p], nullptr);
      continue;
    }
    for (int p = 0; p < 3; ++p) ASSERT_NE(f.s->filteredBuffers[p], nullptr);
    if (c.expect == 2) {
      EXPECT_GT(f.Changed(), 0);
      continue;
    }
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(memcmp(f.s->filteredBuffers[p], f.s->frameBuffers[p],
                       size_t(f.s->planeStrides[p]) * size_t(f.s->planeRows[p]) * sizeof(uint16_t)),
                0);
  }
}

// The lane direction search against the one-sample-at-a-time one on random
// blocks, flat ones and ones at the extremes of each bit depth.
TEST(Av1CdefTest, LaneDirectionEqualsScalar) {
  // In test builds once on the lanes the processor picks and once on the
  // SSE2 ones.
  for (int forceSse2 = 0; forceSse2 < 2; ++forceSse2) {
#ifdef VELMO_TEST_HOOKS
    CpuTestForceScalar(forceSse2 != 0);
    struct Reset {
      ~Reset() { CpuTestForceScalar(false); }
    } reset;
#else
    if (forceSse2) break;
#endif
    SCOPED_TRACE(forceSse2 ? "SSE2" : "");
    for (int bitDepth : {8, 10, 12}) {
      SCOPED_TRACE(bitDepth);
      Frame f(bitDepth, 4, 4, 1);
      ASSERT_NE(f.s, nullptr);
      const int maxV = (1 << bitDepth) - 1;
      uint32_t seed = 1234;
      for (int trial = 0; trial < 400; ++trial) {
        for (int i = 0; i < 8; ++i)
          for (int j = 0; j < 8; ++j) {
            seed = seed * 1664525u + 1013904223u;
            const int r = int(seed >> 8);
            int v = r % (maxV + 1);
            if (trial % 4 == 1) v = (r & 1) ? maxV : 0;                      // extremes
            if (trial % 4 == 2) v = ((i * (trial % 7) + j * (trial % 5)) * 37) & maxV;  // ramps
            if (trial == 3) v = maxV;
            if (trial == 7) v = 0;
            f.At(0, i, j) = uint16_t(v);
          }
        int32_t varLane = -1, varScalar = -2;
        const int dirLane = Av1CdefDirection(f.s, 0, 0, &varLane);
        const int dirScalar = Av1CdefDirectionScalar(f.s->frameBuffers[0], f.s->planeStrides[0], bitDepth, &varScalar);
        ASSERT_EQ(dirLane, dirScalar) << "trial " << trial;
        ASSERT_EQ(varLane, varScalar) << "trial " << trial;
      }
    }
  }
}

#ifdef VELMO_TEST_HOOKS
// The strip form (in place, or into the filtered buffers when a later stage
// follows; on SSE2 lanes, and on AVX2 lanes where the processor has them)
// against the block-by-block form with per-tap availability, on random
// frames: bit depths, subsampling, odd grids, several CDEF indices per frame
// with their own strengths, skipped blocks and areas without index.
TEST(Av1CdefTest, StripFormEqualsBlockByBlock) {
  struct Case {
    const char* name;
    int bitDepth, planes, ssx, ssy, miRows, miCols, damping;
    bool usesLr;
    // Samples of 0 and of the maximum next to the grid's edges, where taps
    // reach the marks outside it.
    bool extremeEdges = false;
  };
  const Case cases[] = {
      {"8-bit 4:2:0 in place", 8, 3, 1, 1, 38, 42, 3},
      {"8-bit 4:2:0 odd grid", 8, 3, 1, 1, 37, 41, 6, false},
      {"8-bit 4:2:0 restoration follows", 8, 3, 1, 1, 37, 41, 4, true},
      {"10-bit 4:4:4 odd grid", 10, 3, 0, 0, 35, 33, 5, false},
      {"10-bit 4:2:2", 10, 3, 1, 0, 34, 39, 3, true},
      {"12-bit 4:2:0 odd grid", 12, 3, 1, 1, 33, 35, 6, false},
      {"12-bit monochrome", 12, 1, 1, 1, 36, 31, 3, false},
      {"8-bit tiny", 8, 3, 1, 1, 1, 1, 3, false},
      {"8-bit 4:2:0 extremes at the edges", 8, 3, 1, 1, 18, 22, 6, false, true},
      {"12-bit 4:4:4 extremes at the edges", 12, 3, 0, 0, 17, 19, 6, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> pictures[3][3];
    for (int run = 0; run < 3; ++run) {  // block by block, strips on SSE2, strips as the processor allows
      Frame f(c.bitDepth, c.miRows, c.miCols, c.planes, true, c.usesLr, c.ssx, c.ssy);
      ASSERT_NE(f.s, nullptr);
      f.s->CdefDamping = c.damping;
      f.Texture(uint32_t(c.miRows * 131 + c.miCols));
      // Sharp steps here and there, so the constraint cuts some taps.
      uint32_t seed = 77;
      for (int p = 0; p < f.Planes(); ++p)
        for (int y = 0; y < f.Rows(p); ++y)
          for (int x = 0; x < f.Cols(p); ++x) {
            seed = seed * 1664525u + 1013904223u;
            if ((seed >> 24) < 20) f.At(p, y, x) = uint16_t((seed >> 8) & ((1 << c.bitDepth) - 1));
            const bool edge = x < 3 || y < 3 || x >= f.Cols(p) - 3 || y >= f.Rows(p) - 3;
            if (c.extremeEdges && edge) f.At(p, y, x) = (x + y) % 3 ? 0 : uint16_t((1 << c.bitDepth) - 1);
          }
      for (int i = 0; i < 8; ++i) {
        f.s->cdef_y_pri_strength[i] = (i * 5 + 3) % 16;
        f.s->cdef_y_sec_strength[i] = i % 5 == 3 ? 4 : i % 4;
        f.s->cdef_uv_pri_strength[i] = (i * 7 + 1) % 16;
        f.s->cdef_uv_sec_strength[i] = (i + 2) % 5 == 3 ? 4 : (i + 2) % 4;
      }
      f.s->cdef_y_pri_strength[2] = f.s->cdef_y_sec_strength[2] = 0;  // index 2: luma off, chroma on
      f.s->cdef_uv_pri_strength[5] = f.s->cdef_uv_sec_strength[5] = 0;  // index 5: chroma off
      // Index 4: primary taps alone (luma and chroma); index 6: secondary
      // taps alone (the strip forms leave out the clipping for those).
      f.s->cdef_uv_sec_strength[4] = 0;
      f.s->cdef_y_pri_strength[6] = f.s->cdef_uv_pri_strength[6] = 0;
      const int ms = f.s->miStride;
      int area = 0;
      for (int r = 0; r < c.miRows; r += 16)
        for (int col = 0; col < c.miCols; col += 16, ++area) f.s->cdef_idx[r * ms + col] = uint8_t(area % 9 == 8 ? 255 : area % 8);
      for (int r = 0; r < c.miRows; ++r)
        for (int col = 0; col < c.miCols; ++col) f.s->Skips[r * ms + col] = ((r / 2) * 3 + (col / 2)) % 7 == 5;
      Av1TestForceCdefByBlock(run == 0);
      CpuTestForceScalar(run == 1);
      f.Run();
      Av1TestForceCdefByBlock(false);
      CpuTestForceScalar(false);
      if (c.miRows > 1) {  // the tiny frame may well stay as it is
        EXPECT_GT(f.Changed(), 0);
      }
      for (int p = 0; p < f.Planes(); ++p)
        for (int y = 0; y < f.Rows(p); ++y)
          for (int x = 0; x < f.Cols(p); ++x) pictures[run][p].push_back(f.Out(p, y, x));
    }
    for (int p = 0; p < 3; ++p) {
      EXPECT_TRUE(pictures[0][p] == pictures[1][p]) << "SSE2, plane " << p;
      EXPECT_TRUE(pictures[0][p] == pictures[2][p]) << "AVX2, plane " << p;
    }
  }
}
#endif

}  // namespace

namespace {

// The strips' working memory goes back through Av1ReturnBlock: a large block
// returns to the buffer cache, and the next request of its size gets it
// again (no fresh pages every frame).
TEST(Av1CdefTest, WorkMemoryReturnsToTheCache) {
  Av1ReleaseBufferCache();
  const uint64_t bytes = uint64_t(1) << 20;
  void* p = Av1AllocWork(bytes);
  ASSERT_NE(p, nullptr);
  Av1ReturnBlock(p);
  EXPECT_GE(Av1BufferCacheBytes(), bytes);
  void* q = Av1AllocWork(bytes);
  EXPECT_EQ(q, p);
  Av1ReturnBlock(q);
  Av1ReturnBlock(nullptr);
  Av1ReleaseBufferCache();
  EXPECT_EQ(Av1BufferCacheBytes(), 0u);
}

}  // namespace
