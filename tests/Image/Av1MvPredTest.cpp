// Reference vector stacks (inter and intra block copy), precision lowering,
// global-motion vectors, the intra block copy default vectors and the vector
// syntax. Neighbours are placed in the per-4x4 maps by hand; the vector
// syntax is written with the test-side range coder and the standard's
// default CDFs.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <algorithm>
#include <memory>
#include <vector>
#include "Av1StateUtil.h"
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1Coeffs.h"
#include "AV1/VAv1ModeInfo.h"
#include "AV1/VAv1MvPred.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Symbol.h"
#include "Av1CoeffWriter.h"

using namespace velmo;

namespace {

using av1_test::StatePtr;

// A 256x256 frame, one tile, 64x64 superblocks.
StatePtr MakeState() {
  StatePtr s = av1_test::NewState(256, 256);
  s->MiRowStart = s->MiColStart = 0;
  s->MiRowEnd = s->MiColEnd = 64;
  s->allow_high_precision_mv = 1;
  return s;
}

// Writes a decoded block into the maps the stack reads.
void PutBlock(Av1CodecState* s, int row, int col, int miSize, int ref0, int ref1, int32_t mv0, int32_t mv1 = 0,
              int mode = NEWMV) {
  static const int w4[22] = {1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 1, 4, 2, 8, 4, 16};
  static const int h4[22] = {1, 2, 1, 2, 4, 2, 4, 8, 4, 8, 16, 8, 16, 32, 16, 32, 4, 1, 8, 2, 16, 4};
  for (int y = 0; y < h4[miSize]; ++y)
    for (int x = 0; x < w4[miSize]; ++x) {
      const size_t i = size_t(row + y) * size_t(s->miStride) + size_t(col + x);
      s->IsInters[i] = 1;
      s->MiSizes[i] = uint8_t(miSize);
      s->YModes[i] = uint8_t(mode);
      s->RefFrames[0][i] = uint8_t(ref0);
      s->RefFrames[1][i] = uint8_t(ref1);
      s->Mvs[0][i] = mv0;
      s->Mvs[1][i] = mv1;
    }
}

void SetBlock(Av1CodecState* s, int row, int col, int miSize, int ref0 = 1, int ref1 = -1) {
  s->block.MiRow = row;
  s->block.MiCol = col;
  s->block.MiSize = miSize;
  s->block.RefFrame[0] = ref0;
  s->block.RefFrame[1] = ref1;
}

std::vector<int32_t> Found(const Av1MvStack& st) {
  std::vector<int32_t> v;
  for (int i = 0; i < st.NumMvFound; ++i) v.push_back(st.RefStackMv[i][0]);
  return v;
}

}  // namespace

TEST(Av1MvPredTest, FirstBlockOfTileHasOnlyTheGlobalVector) {
  StatePtr s = MakeState();
  s->gm[1].GmType = AV1_GM_TRANSLATION;
  s->gm[1].gm_params[0] = 65536;  // 8 in 1/8 sample, horizontally
  s->gm[1].gm_params[1] = 0;
  SetBlock(s.get(), 0, 0, BLOCK_16X16);
  Av1MvStack st;
  Av1FindMvStack(s.get(), false, &st);
  EXPECT_EQ(st.NumMvFound, 0);
  EXPECT_EQ(st.GlobalMvs[0], Av1PackMv(0, 8));
  EXPECT_EQ(st.RefStackMv[0][0], st.GlobalMvs[0]);
  EXPECT_EQ(st.RefStackMv[1][0], st.GlobalMvs[0]);
  EXPECT_EQ(st.NewMvContext, 0);
  EXPECT_EQ(st.RefMvContext, 0);
  EXPECT_EQ(st.ZeroMvContext, 0);
  // An intra block copy stack there stays all zero.
  Av1FindIntrabcStack(s.get(), &st);
  EXPECT_EQ(st.NumMvFound, 0);
  EXPECT_EQ(st.RefStackMv[0][0], 0);
  EXPECT_EQ(st.RefStackMv[1][0], 0);
}

TEST(Av1MvPredTest, ContextsFromTheNearestAndFurtherMatches) {
  // {above, top-right, left, far (top-left), above is NEWMV} -> contexts.
  struct Row {
    bool above, topRight, left, topLeft, newAbove;
    int newCtx, refCtx;
  };
  const Row rows[] = {
      {false, false, false, false, false, 0, 0}, {false, false, false, true, false, 1, 1},
      {true, false, false, false, false, 3, 3},  {true, false, false, true, true, 2, 4},
      {true, true, false, false, false, 5, 5},   {true, true, false, false, true, 4, 5},
      {true, true, true, true, false, 5, 5},     {false, false, true, false, false, 3, 3},
  };
  for (const Row& r : rows) {
    StatePtr s = MakeState();
    // An 8x8 block at (8, 8): above (6, 8), top-right (6, 10), left (8, 6),
    // top-left (7, 7) through a 4x4 block.
    SetBlock(s.get(), 8, 8, BLOCK_8X8);
    if (r.above) PutBlock(s.get(), 6, 8, BLOCK_8X8, 1, 0, Av1PackMv(8, 16), 0, r.newAbove ? NEWMV : NEARESTMV);
    if (r.topRight) PutBlock(s.get(), 6, 10, BLOCK_8X8, 1, 0, Av1PackMv(-8, 24), 0, NEARMV);
    if (r.left) PutBlock(s.get(), 8, 6, BLOCK_8X8, 1, 0, Av1PackMv(40, 0), 0, NEARESTMV);
    if (r.topLeft) PutBlock(s.get(), 7, 7, BLOCK_4X4, 1, 0, Av1PackMv(64, 64), 0, NEARESTMV);
    Av1MvStack st;
    Av1FindMvStack(s.get(), false, &st);
    SCOPED_TRACE(testing::Message() << r.above << r.topRight << r.left << r.topLeft << r.newAbove);
    EXPECT_EQ(st.NewMvContext, r.newCtx);
    EXPECT_EQ(st.RefMvContext, r.refCtx);
    EXPECT_EQ(st.NumMvFound, int(r.above) + int(r.topRight) + int(r.left) + int(r.topLeft));
  }
}

TEST(Av1MvPredTest, A4x4BlockLooksAtRowsAndColumnsOneAndThreeAway) {
  StatePtr s = MakeState();
  SetBlock(s.get(), 8, 8, BLOCK_4X4);
  // Row -1 and column -1; row -3 moves one column right (even MiCol) and
  // column -3 one row down; rows and columns -5 are not scanned for a 4x4.
  PutBlock(s.get(), 7, 8, BLOCK_4X4, 1, 0, Av1PackMv(8, 0));    // row -1
  PutBlock(s.get(), 8, 7, BLOCK_4X4, 1, 0, Av1PackMv(16, 0));   // column -1
  PutBlock(s.get(), 5, 9, BLOCK_4X4, 1, 0, Av1PackMv(24, 0));   // row -3
  PutBlock(s.get(), 9, 5, BLOCK_4X4, 1, 0, Av1PackMv(32, 0));   // column -3
  PutBlock(s.get(), 3, 9, BLOCK_4X4, 1, 0, Av1PackMv(40, 0));   // row -5: ignored
  PutBlock(s.get(), 9, 3, BLOCK_4X4, 1, 0, Av1PackMv(48, 0));   // column -5: ignored
  PutBlock(s.get(), 5, 8, BLOCK_4X4, 1, 0, Av1PackMv(56, 0));   // row -3 at MiCol: not looked at
  Av1MvStack st;
  Av1FindMvStack(s.get(), false, &st);
  std::vector<int32_t> got = Found(st);
  std::vector<int32_t> want = {Av1PackMv(8, 0), Av1PackMv(16, 0), Av1PackMv(24, 0), Av1PackMv(32, 0)};
  EXPECT_EQ(got, want);
  // Nearest weights: 2 + 640 each; further ones 2 x max(2, 1) = 4.
  EXPECT_EQ(st.WeightStack[0], 642);
  EXPECT_EQ(st.WeightStack[1], 642);
  EXPECT_EQ(st.WeightStack[2], 4);
  EXPECT_EQ(st.WeightStack[3], 4);
}

TEST(Av1MvPredTest, NinthCandidateDroppedDuplicatesStillWeigh) {
  StatePtr s = MakeState();
  // A 64x64 block at (16, 16) scans row -1 and column -1 in steps of 4
  // units (weight 8 each): eight distinct vectors fill the stack, the
  // top-right ninth is dropped, and the top-left duplicate of the first
  // adds 4.
  SetBlock(s.get(), 16, 16, BLOCK_64X64);
  for (int k = 0; k < 4; ++k) {
    PutBlock(s.get(), 15, 16 + 4 * k, BLOCK_4X4, 1, 0, Av1PackMv(8 * (k + 1), 0));
    PutBlock(s.get(), 16 + 4 * k, 15, BLOCK_4X4, 1, 0, Av1PackMv(0, 8 * (k + 1)));
  }
  PutBlock(s.get(), 15, 32, BLOCK_4X4, 1, 0, Av1PackMv(-80, -80));  // top-right
  PutBlock(s.get(), 15, 15, BLOCK_4X4, 1, 0, Av1PackMv(8, 0));      // top-left
  Av1MvStack st;
  Av1FindMvStack(s.get(), false, &st);
  ASSERT_EQ(st.NumMvFound, 8);
  for (int i = 0; i < 8; ++i) EXPECT_NE(st.RefStackMv[i][0], Av1PackMv(-80, -80));
  EXPECT_EQ(st.RefStackMv[0][0], Av1PackMv(8, 0));
  EXPECT_EQ(st.WeightStack[0], 8 + 640 + 4);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(st.WeightStack[i], 8 + 640);
}

TEST(Av1MvPredTest, LowerPrecision) {
  StatePtr s = MakeState();
  // {allow_high_precision_mv, force_integer_mv, row, col, want row, want col}
  const int rows[][6] = {
      {0, 1, 13, -13, 16, -16}, {0, 0, 13, -13, 12, -12}, {1, 0, 13, -13, 13, -13}, {0, 1, 0, 0, 0, 0},
      {0, 1, 4, -4, 0, 0},      {0, 1, 5, -5, 8, -8},     {0, 0, -1, 1, 0, 0},      {0, 1, -16, 16, -16, 16},
  };
  for (const auto& r : rows) {
    s->allow_high_precision_mv = uint8_t(r[0]);
    s->force_integer_mv = uint8_t(r[1]);
    EXPECT_EQ(Av1LowerMvPrecision(s.get(), Av1PackMv(r[2], r[3])), Av1PackMv(r[4], r[5]))
        << r[0] << r[1] << " " << r[2] << "," << r[3];
  }
}

TEST(Av1MvPredTest, GlobalMotionCandidates) {
  StatePtr s = MakeState();
  s->gm[1].GmType = AV1_GM_TRANSLATION;
  s->gm[1].gm_params[0] = 65536;
  s->gm[1].gm_params[1] = 0;
  SetBlock(s.get(), 8, 8, BLOCK_8X8);
  // A GLOBALMV neighbour contributes the global vector, not its stored one.
  PutBlock(s.get(), 6, 8, BLOCK_8X8, 1, 0, Av1PackMv(100, 100), 0, GLOBALMV);
  Av1MvStack st;
  Av1FindMvStack(s.get(), false, &st);
  ASSERT_EQ(st.NumMvFound, 1);
  EXPECT_EQ(st.RefStackMv[0][0], Av1PackMv(0, 8));
  // ROTZOOM zooming by 1.125 about the origin: the block centre
  // (x = y = 8 * 4 + 2 * 2 - 1 = 35) moves by 35 * 8192 / 8192 = 35.
  s->gm[1].GmType = AV1_GM_ROTZOOM;
  s->gm[1].gm_params[0] = 0;
  s->gm[1].gm_params[1] = 0;
  s->gm[1].gm_params[2] = 65536 + 8192;  // 1.125
  s->gm[1].gm_params[3] = 0;
  s->gm[1].gm_params[4] = 0;
  s->gm[1].gm_params[5] = 65536 + 8192;
  EXPECT_EQ(Av1SetupGlobalMv(s.get(), 1), Av1PackMv(35, 35));
  s->allow_high_precision_mv = 0;
  EXPECT_EQ(Av1SetupGlobalMv(s.get(), 1), Av1PackMv(34, 34));
  EXPECT_EQ(Av1SetupGlobalMv(s.get(), 0), 0);
  EXPECT_EQ(Av1SetupGlobalMv(s.get(), 8), 0);
}

TEST(Av1MvPredTest, CompoundMatchesBothReferences) {
  StatePtr s = MakeState();
  SetBlock(s.get(), 8, 8, BLOCK_8X8, 1, 5);
  PutBlock(s.get(), 6, 8, BLOCK_8X8, 1, 5, Av1PackMv(8, 8), Av1PackMv(-8, -8), NEW_NEWMV);
  PutBlock(s.get(), 8, 6, BLOCK_8X8, 1, 4, Av1PackMv(16, 16), Av1PackMv(-16, -16), NEAREST_NEARESTMV);
  Av1MvStack st;
  Av1FindMvStack(s.get(), true, &st);
  ASSERT_EQ(st.NumMvFound, 1);
  EXPECT_EQ(st.RefStackMv[0][0], Av1PackMv(8, 8));
  EXPECT_EQ(st.RefStackMv[0][1], Av1PackMv(-8, -8));
  EXPECT_EQ(st.NewMvContext, 2);  // one close match, new
  EXPECT_EQ(st.RefMvContext, 3);
}

TEST(Av1MvPredTest, SortKeepsEqualWeightsInOrder) {
  Av1MvStack st = {};
  const int w[6] = {5, 9, 5, 9, 1, 7};
  for (int i = 0; i < 6; ++i) {
    st.WeightStack[i] = w[i];
    st.RefStackMv[i][0] = i;
  }
  st.NumMvFound = 6;
  Av1SortStackTail(&st, 1, 6);
  const int wantW[6] = {5, 9, 9, 7, 5, 1}, wantMv[6] = {0, 1, 3, 5, 2, 4};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(st.WeightStack[i], wantW[i]);
    EXPECT_EQ(st.RefStackMv[i][0], wantMv[i]);
  }
}

TEST(Av1MvPredTest, IntrabcStackRoundsAndClamps) {
  StatePtr s = MakeState();
  s->allow_high_precision_mv = 0;
  s->force_integer_mv = 1;
  SetBlock(s.get(), 8, 8, BLOCK_8X8, INTRA_FRAME);
  // Intra block copy neighbours (RefFrames 0): above with a vector far
  // outside the frame, left with a fractional one (streams never code it).
  PutBlock(s.get(), 6, 8, BLOCK_8X8, 0, 0, Av1PackMv(-8000, 0));
  PutBlock(s.get(), 8, 6, BLOCK_8X8, 0, 0, Av1PackMv(-13, -21));
  // A non-inter position contributes nothing.
  Av1MvStack st;
  Av1FindIntrabcStack(s.get(), &st);
  ASSERT_EQ(st.NumMvFound, 2);
  // Row clamp: -(MiRow + bh4) * 32 - 128 = -(8 + 2) * 32 - 128 = -448.
  EXPECT_EQ(st.RefStackMv[0][0], Av1PackMv(-448, 0));
  EXPECT_EQ(st.RefStackMv[1][0], Av1PackMv(-16, -24));
  EXPECT_EQ(st.WeightStack[0], 4 + 640);
}

TEST(Av1MvPredTest, IntrabcDefaultVectors) {
  StatePtr s = MakeState();
  Av1MvStack st = {};
  // {128x128 superblocks, MiRow, MiRowStart, row, col}
  const int rows[][5] = {
      {0, 0, 0, 0, -2560}, {1, 0, 0, 0, -3072}, {0, 15, 0, 0, -2560}, {0, 16, 0, -512, 0},
      {1, 32, 0, -1024, 0}, {1, 31, 0, 0, -3072}, {0, 40, 32, 0, -2560}, {0, 48, 32, -512, 0},
  };
  for (const auto& r : rows) {
    s->seq.use_128x128_superblock = uint8_t(r[0]);
    s->block.MiRow = r[1];
    s->MiRowStart = r[2];
    EXPECT_EQ(Av1IntrabcPredictedMv(s.get(), st), Av1PackMv(r[3], r[4])) << r[0] << " " << r[1] << " " << r[2];
  }
  // Entry 0 when non-zero, else entry 1.
  st.RefStackMv[1][0] = Av1PackMv(-64, 8);
  EXPECT_EQ(Av1IntrabcPredictedMv(s.get(), st), Av1PackMv(-64, 8));
  st.RefStackMv[0][0] = Av1PackMv(0, -32);
  EXPECT_EQ(Av1IntrabcPredictedMv(s.get(), st), Av1PackMv(0, -32));
}

TEST(Av1MvPredTest, VectorSyntax) {
  // Writes joint, components and a trailing marker literal with the default
  // CDFs (each CDF adapted as the reader adapts it), then reads them back.
  struct Comp {
    int sign, cls, class0Bit, bits, fr, hp;
  };
  struct Row {
    int ctx;
    bool forceInteger, highPrecision;
    int joint;
    Comp row, col;
    int wantRow, wantCol;
  };
  const Row rows[] = {
      // Class 10, all ten bits set, whole samples: (2 << 12) + ((1023 << 3) | (3 << 1) | 1) + 1.
      {1, true, false, 2, {1, 10, 0, 1023, 3, 1}, {}, -16384, 0},
      // Class 0 with a fraction and high precision: ((1 << 3) | (2 << 1) | 0) + 1.
      {0, false, true, 1, {}, {0, 0, 1, 0, 2, 0}, 0, 13},
      // Class 2 without high precision (hp counts as 1): (2 << 4) + ((1 << 3) | (1 << 1) | 1) + 1
      // and (2 << 4) + ((3 << 3) | (0 << 1) | 1) + 1, negative.
      {0, false, false, 3, {0, 2, 0, 1, 1, 1}, {1, 2, 0, 3, 0, 1}, 44, -58},
      // Whole samples in the block-copy context, class 1: (2 << 3) + ((1 << 3) | 7) + 1.
      {1, true, false, 3, {1, 1, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 0}, -32, 16},
  };
  for (const Row& r : rows) {
    velmo::Av1CdfContext cdfW;
    Av1InitDefaultCdfs(&cdfW, 100);
    av1_coeff_writer::RangeWriter w;
    auto writeComp = [&](const Comp& c, int comp) {
      const int x = r.ctx;
      w.Symbol(c.sign, cdfW.MvSignCdf[x][comp], 2);
      w.Symbol(c.cls, cdfW.MvClassCdf[x][comp], 11);
      if (c.cls == 0) {
        w.Symbol(c.class0Bit, cdfW.MvClass0BitCdf[x][comp], 2);
        if (!r.forceInteger) w.Symbol(c.fr, cdfW.MvClass0FrCdf[x][comp][c.class0Bit], 4);
        if (r.highPrecision) w.Symbol(c.hp, cdfW.MvClass0HpCdf[x][comp], 2);
      } else {
        for (int i = 0; i < c.cls; ++i) w.Symbol((c.bits >> i) & 1, cdfW.MvBitCdf[x][comp][i], 2);
        if (!r.forceInteger) w.Symbol(c.fr, cdfW.MvFrCdf[x][comp], 4);
        if (r.highPrecision) w.Symbol(c.hp, cdfW.MvHpCdf[x][comp], 2);
      }
    };
    w.Symbol(r.joint, cdfW.MvJointCdf[r.ctx], 4);
    if (r.joint == 2 || r.joint == 3) writeComp(r.row, 0);
    if (r.joint == 1 || r.joint == 3) writeComp(r.col, 1);
    w.Literal(0x5a, 8);
    const std::vector<uint8_t> data = w.Finish();

    StatePtr s = MakeState();
    Av1InitDefaultCdfs(s->tileCdfs, 100);
    s->force_integer_mv = uint8_t(r.forceInteger);
    s->allow_high_precision_mv = uint8_t(r.highPrecision);
    Av1SymbolDecoder d;
    Av1InitSymbolDecoder(&d, data.data(), int64_t(data.size()), 0);
    const int wantRow = r.wantRow, wantCol = r.wantCol;
    const int32_t pred = Av1PackMv(-80, 40);
    const int32_t mv = Av1ReadMv(s.get(), &d, pred, r.ctx);
    EXPECT_EQ(Av1MvRow(mv), -80 + wantRow);
    EXPECT_EQ(Av1MvCol(mv), 40 + wantCol);
    EXPECT_EQ(Av1ReadLiteral(&d, 8), 0x5au) << "the reader took a different number of symbols";
    if (r.forceInteger) {
      EXPECT_EQ(wantRow % 8, 0);
      EXPECT_EQ(wantCol % 8, 0);
    }
  }
}
