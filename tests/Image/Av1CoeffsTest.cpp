// AV1 coefficient reading: the transform-set rule and the scan choice as
// tables taken from the AV1 standard's get_tx_set and get_scan text; the
// all_zero, dc_sign, coeff_base and coeff_br contexts on small hand-built
// neighbourhoods worked out from the standard's context text.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <vector>
#include "AVIF/VAv1Coeffs.h"
#include "AVIF/VAv1State.h"

namespace spec_tables {
#include "AVIF/VAv1Tables.inc"
}  // namespace spec_tables

using namespace velmo;

namespace {

struct StateFree {
  void operator()(Av1CodecState* s) const {
    Av1FreeState(s);
    free(s);
  }
};
using StatePtr = std::unique_ptr<Av1CodecState, StateFree>;

// A zero-filled state with the buffers of a frame of w x h luma samples.
StatePtr MakeState(int32_t w, int32_t h, int ssx = 1, int ssy = 1, int planes = 3) {
  StatePtr s(static_cast<Av1CodecState*>(calloc(1, sizeof(Av1CodecState))));
  s->seq.NumPlanes = uint8_t(planes);
  s->seq.subsampling_x = uint8_t(ssx);
  s->seq.subsampling_y = uint8_t(ssy);
  s->seq.BitDepth = 8;
  s->FrameWidth = s->UpscaledWidth = w;
  s->FrameHeight = h;
  s->MiCols = 2 * ((w + 7) >> 3);
  s->MiRows = 2 * ((h + 7) >> 3);
  EXPECT_TRUE(Av1AllocState(s.get()));
  return s;
}

// ---- get_tx_set ----

TEST(Av1CoeffsTest, TxSetSelection) {
  // {txSz, inter set, inter set with reduced_tx_set, intra set, intra set reduced}
  struct Row {
    int32_t txSz, inter, interReduced, intra, intraReduced;
  };
  const Row rows[] = {
      {TX_4X4, 1, 3, 1, 2},     {TX_8X8, 1, 3, 1, 2},     {TX_16X16, 2, 3, 2, 2},   {TX_32X32, 3, 3, 0, 0},
      {TX_64X64, 0, 0, 0, 0},   {TX_4X8, 1, 3, 1, 2},     {TX_8X4, 1, 3, 1, 2},     {TX_8X16, 1, 3, 1, 2},
      {TX_16X8, 1, 3, 1, 2},    {TX_16X32, 3, 3, 0, 0},   {TX_32X16, 3, 3, 0, 0},   {TX_32X64, 0, 0, 0, 0},
      {TX_64X32, 0, 0, 0, 0},   {TX_4X16, 1, 3, 1, 2},    {TX_16X4, 1, 3, 1, 2},    {TX_8X32, 3, 3, 0, 0},
      {TX_32X8, 3, 3, 0, 0},    {TX_16X64, 0, 0, 0, 0},   {TX_64X16, 0, 0, 0, 0},
  };
  ASSERT_EQ(int(sizeof(rows) / sizeof(rows[0])), 19);
  StatePtr s = MakeState(64, 64);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.txSz);
    for (int inter = 0; inter < 2; ++inter)
      for (int reduced = 0; reduced < 2; ++reduced) {
        s->block.is_inter = uint8_t(inter);
        s->reduced_tx_set = uint8_t(reduced);
        const int32_t want = inter ? (reduced ? r.interReduced : r.inter) : (reduced ? r.intraReduced : r.intra);
        EXPECT_EQ(want, Av1GetTxSet(s.get(), r.txSz)) << "inter " << inter << " reduced " << reduced;
      }
  }
}

// ---- get_scan ----

template <typename T, size_t N>
std::vector<int32_t> Values(const T (&table)[N]) {
  return std::vector<int32_t>(table, table + N);
}

std::vector<int32_t> ScanValues(const Av1Scan& scan, size_t n) {
  EXPECT_TRUE((scan.scan8 != nullptr) != (scan.scan16 != nullptr));
  std::vector<int32_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(scan.At(int32_t(i)));
  return v;
}

TEST(Av1CoeffsTest, ScanChoice) {
  using namespace spec_tables;
  struct Sizes {
    int32_t txSz;
    std::vector<int32_t> def, mrow, mcol;
  };
  const std::vector<int32_t> mrow16x4 = Values(Mrow_Scan_16x4), mcol16x4 = Values(Mcol_Scan_16x4);
  const std::vector<Sizes> sizes = {
      {TX_4X4, Values(Default_Scan_4x4), Values(Mrow_Scan_4x4), Values(Mcol_Scan_4x4)},
      {TX_8X8, Values(Default_Scan_8x8), Values(Mrow_Scan_8x8), Values(Mcol_Scan_8x8)},
      {TX_16X16, Values(Default_Scan_16x16), Values(Mrow_Scan_16x16), Values(Mcol_Scan_16x16)},
      {TX_32X32, Values(Default_Scan_32x32), mrow16x4, mcol16x4},
      {TX_64X64, Values(Default_Scan_32x32), Values(Default_Scan_32x32), Values(Default_Scan_32x32)},
      {TX_4X8, Values(Default_Scan_4x8), Values(Mrow_Scan_4x8), Values(Mcol_Scan_4x8)},
      {TX_8X4, Values(Default_Scan_8x4), Values(Mrow_Scan_8x4), Values(Mcol_Scan_8x4)},
      {TX_8X16, Values(Default_Scan_8x16), Values(Mrow_Scan_8x16), Values(Mcol_Scan_8x16)},
      {TX_16X8, Values(Default_Scan_16x8), Values(Mrow_Scan_16x8), Values(Mcol_Scan_16x8)},
      {TX_16X32, Values(Default_Scan_16x32), mrow16x4, mcol16x4},
      {TX_32X16, Values(Default_Scan_32x16), mrow16x4, mcol16x4},
      {TX_32X64, Values(Default_Scan_32x32), Values(Default_Scan_32x32), Values(Default_Scan_32x32)},
      {TX_64X32, Values(Default_Scan_32x32), Values(Default_Scan_32x32), Values(Default_Scan_32x32)},
      {TX_4X16, Values(Default_Scan_4x16), Values(Mrow_Scan_4x16), Values(Mcol_Scan_4x16)},
      {TX_16X4, Values(Default_Scan_16x4), mrow16x4, mcol16x4},
      {TX_8X32, Values(Default_Scan_8x32), mrow16x4, mcol16x4},
      {TX_32X8, Values(Default_Scan_32x8), mrow16x4, mcol16x4},
      {TX_16X64, Values(Default_Scan_16x32), Values(Default_Scan_16x32), Values(Default_Scan_16x32)},
      {TX_64X16, Values(Default_Scan_32x16), Values(Default_Scan_32x16), Values(Default_Scan_32x16)},
  };
  ASSERT_EQ(sizes.size(), size_t(19));
  for (const Sizes& sz : sizes) {
    for (int32_t type = 0; type < 16; ++type) {
      SCOPED_TRACE(testing::Message() << "txSz " << sz.txSz << " type " << type);
      const bool row = type == V_DCT || type == V_ADST || type == V_FLIPADST;
      const bool col = type == H_DCT || type == H_ADST || type == H_FLIPADST;
      const std::vector<int32_t>& want = row ? sz.mrow : col ? sz.mcol : sz.def;
      EXPECT_EQ(want, ScanValues(Av1GetScan(sz.txSz, type), want.size()));
      // Scans of more than 256 positions are 16-bit.
      EXPECT_EQ(want.size() > 256, Av1GetScan(sz.txSz, type).scan16 != nullptr);
    }
  }
}

// ---- contexts on hand-built neighbourhoods ----

TEST(Av1CoeffsTest, AllZeroContextLuma) {
  // A 16x16 block at MiRow = MiCol = 4 with 8x8 transforms; the levels
  // above and left of the first transform (x4 = y4 = 4, two units each).
  struct Case {
    uint8_t above[2], left[2];
    int32_t txSz;
    int32_t want;
  };
  const Case cases[] = {
      {{0, 0}, {0, 0}, TX_16X16, 0},  // transform as large as the block
      {{9, 9}, {9, 9}, TX_16X16, 0},
      {{0, 0}, {0, 0}, TX_8X8, 1},
      {{0, 3}, {0, 0}, TX_8X8, 2},    // one side 0, max <= 3
      {{0, 0}, {4, 0}, TX_8X8, 3},    // one side 0, max > 3
      {{1, 3}, {2, 0}, TX_8X8, 4},    // both non-zero, max <= 3
      {{1, 0}, {0, 63}, TX_8X8, 5},   // min <= 3
      {{4, 0}, {63, 5}, TX_8X8, 6},
  };
  StatePtr s = MakeState(64, 64);
  s->block.MiRow = s->block.MiCol = 4;
  s->block.MiSize = BLOCK_16X16;
  for (const Case& c : cases) {
    for (int i = 0; i < 2; ++i) {
      s->AboveLevelContext[0][4 + i] = c.above[i];
      s->LeftLevelContext[0][4 + i] = c.left[i];
    }
    const int32_t txSz = c.txSz;
    EXPECT_EQ(c.want, Av1AllZeroCtx(s.get(), 0, 4, 4, txSz))
        << int(c.above[0]) << "," << int(c.above[1]) << " / " << int(c.left[0]) << "," << int(c.left[1]);
  }
}

TEST(Av1CoeffsTest, AllZeroContextSkipsUnitsOutsideTheFrame) {
  // 40 x 40 luma: MiCols = MiRows = 10. A 16x16 transform at x4 = y4 = 8
  // spans units 8..11; only 8 and 9 lie inside.
  StatePtr s = MakeState(40, 40);
  s->block.MiRow = s->block.MiCol = 8;
  s->block.MiSize = BLOCK_32X32;
  s->AboveLevelContext[0][10] = 50;
  s->LeftLevelContext[0][11] = 50;
  EXPECT_EQ(1, Av1AllZeroCtx(s.get(), 0, 8, 8, TX_16X16));
  s->AboveLevelContext[0][9] = 2;
  EXPECT_EQ(2, Av1AllZeroCtx(s.get(), 0, 8, 8, TX_16X16));
  // Chroma (4:2:0): limits 5 x 5 units; a 16x16 chroma transform at 4
  // reads unit 4 only.
  s->AboveDcContext[1][5] = 1;
  s->LeftLevelContext[1][6] = 7;
  EXPECT_EQ(7 + 3, Av1AllZeroCtx(s.get(), 1, 4, 4, TX_8X8));  // 32x32 block: chroma 16x16 > 8x8
  EXPECT_EQ(7, Av1AllZeroCtx(s.get(), 1, 4, 4, TX_16X16));
  s->AboveDcContext[1][4] = 2;
  EXPECT_EQ(8, Av1AllZeroCtx(s.get(), 1, 4, 4, TX_16X16));
  s->LeftDcContext[1][4] = 1;
  EXPECT_EQ(9, Av1AllZeroCtx(s.get(), 1, 4, 4, TX_16X16));
  EXPECT_EQ(12, Av1AllZeroCtx(s.get(), 1, 4, 4, TX_4X4));
}

TEST(Av1CoeffsTest, DcSignContext) {
  StatePtr s = MakeState(64, 64);
  struct Case {
    uint8_t above[4], left[4];
    int32_t want;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0}, {{1, 2, 0, 0}, {0, 0, 0, 0}, 0}, {{1, 1, 2, 0}, {0, 0, 0, 0}, 1},
      {{2, 0, 0, 0}, {0, 0, 0, 0}, 2}, {{1, 1, 0, 0}, {2, 2, 2, 0}, 2}, {{0, 0, 0, 0}, {1, 0, 0, 0}, 1},
      {{3, 3, 3, 3}, {0, 0, 0, 0}, 0},  // only 1 and 2 count
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      s->AboveDcContext[0][8 + i] = c.above[i];
      s->LeftDcContext[0][8 + i] = c.left[i];
    }
    EXPECT_EQ(c.want, Av1DcSignCtx(s.get(), 0, 8, 8, 4, 4));
  }
  // Units at or past MiCols (16) are not counted: a transform at 14 of four
  // units sees 14 and 15 only.
  memset(s->AboveDcContext[0], 0, size_t(s->miStride));
  memset(s->LeftDcContext[0], 0, size_t(s->miRowsAllocated));
  s->AboveDcContext[0][16] = 1;
  s->AboveDcContext[0][17] = 1;
  EXPECT_EQ(0, Av1DcSignCtx(s.get(), 0, 14, 0, 4, 4));
  s->AboveDcContext[0][15] = 2;
  EXPECT_EQ(2, Av1DcSignCtx(s.get(), 0, 14, 0, 4, 4));
}

TEST(Av1CoeffsTest, CoeffBaseAndBrContexts) {
  // An 8x8 transform; levels placed by (row, col), pos = row * 8 + col.
  struct Level {
    int32_t row, col, value;
  };
  struct Case {
    int32_t txSz, txType, row, col;
    std::vector<Level> levels;
    int32_t base, br;
  };
  const Case cases[] = {
      // The DC position: base 0, br = mag.
      {TX_8X8, DCT_DCT, 0, 0, {{0, 1, 2}, {1, 0, 1}}, 0, 2},
      // 2D at (0, 1): neighbours (0,2) (1,1) (1,2) (0,3) (2,1); mag = 3 + 1
      // capped per neighbour at 3 -> ctx min((4+1)>>1, 4) = 2 plus offset
      // Coeff_Base_Ctx_Offset[TX_8X8][0][1] = 1; br neighbours (0,2) (1,1) (1,2).
      {TX_8X8, DCT_DCT, 0, 1, {{0, 2, 7}, {2, 1, 1}}, 3, 7 + 4},
      // 2D at (3, 3): offset 21; br: ctx + 14.
      {TX_8X8, DCT_DCT, 3, 3, {{3, 4, 15}, {4, 3, 15}, {4, 4, 15}, {3, 5, 15}, {5, 3, 15}}, 4 + 21, 6 + 14},
      // Horizontal class (H_DCT) at (2, 0): neighbours along the row;
      // Coeff_Base_Pos_Ctx_Offset[min(col, 2)] = 26 at column 0.
      {TX_8X8, H_DCT, 2, 0, {{2, 1, 1}, {3, 0, 1}, {2, 2, 1}, {2, 3, 1}, {2, 4, 1}}, 26 + 3, 7 + 2},
      {TX_8X8, H_DCT, 2, 5, {{2, 6, 3}}, 36 + 2, 14 + 2},
      // Vertical class (V_DCT) at (0, 2): row 0 -> 26; br + 7 in row 0.
      {TX_8X8, V_ADST, 0, 2, {{1, 2, 3}, {2, 2, 3}}, 26 + 3, 7 + 3},
      {TX_8X8, V_FLIPADST, 1, 2, {{2, 2, 1}}, 31 + 1, 14 + 1},
      // Neighbours beyond the transform are not counted: bottom-right of 4x4.
      {TX_4X4, DCT_DCT, 3, 3, {}, 0 + 21, 14},
      // A 64x64 transform codes the top-left 32x32: (0, 31)'s right
      // neighbours are outside.
      {TX_64X64, DCT_DCT, 0, 31, {{1, 31, 2}}, 1 + 21, 14 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "txSz " << c.txSz << " type " << c.txType << " at " << c.row << "," << c.col);
    std::vector<int32_t> quant(1024, 0);
    const int32_t tw = c.txSz == TX_64X64 ? 32 : spec_tables::Tx_Width[c.txSz];
    for (const Level& l : c.levels) quant[size_t(l.row * tw + l.col)] = l.value;
    const int32_t pos = c.row * tw + c.col;
    EXPECT_EQ(c.base, Av1CoeffBaseCtx(quant.data(), c.txSz, c.txType, pos));
    EXPECT_EQ(c.br, Av1CoeffBrCtx(quant.data(), c.txSz, c.txType, pos));
    // Negative levels count by magnitude.
    for (int32_t& q : quant) q = -q;
    EXPECT_EQ(c.base, Av1CoeffBaseCtx(quant.data(), c.txSz, c.txType, pos));
    EXPECT_EQ(c.br, Av1CoeffBrCtx(quant.data(), c.txSz, c.txType, pos));
  }
}

}  // namespace
