// AV1 coefficient reading: the transform-set rule and the scan choice as
// tables taken from the AV1 standard's get_tx_set and get_scan text; the
// all_zero, dc_sign, coeff_base and coeff_br contexts on small hand-built
// neighbourhoods worked out from the standard's context text; and blocks of
// coefficients written by a transcription of the standard's coeffs syntax
// (with its own contexts and a range coder built from the decoder's
// definition) and read back, eob and Golomb edges, and hostile tile data.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <random>
#include <vector>
#include "Av1StateUtil.h"
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1Coeffs.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Symbol.h"
#include "Av1CoeffWriter.h"

namespace spec_tables {
#include "AV1/VAv1Tables.inc"
}  // namespace spec_tables

using namespace velmo;

namespace {

using av1_test::StatePtr;

// A zero-filled state with the buffers of a frame of w x h luma samples.
StatePtr MakeState(int32_t w, int32_t h, int ssx = 1, int ssy = 1, int planes = 3) {
  return av1_test::NewState(w, h, ssx, ssy, planes);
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

// ---- compute_tx_type ----

TEST(Av1CoeffsTest, ComputeTxType) {
  // {plane, txSz, is_inter, Lossless, reduced_tx_set, UVMode, luma type in
  // TxTypes, expected}. Mode_To_Txfm: V_PRED and SMOOTH_V_PRED give
  // ADST_DCT, H_PRED DCT_ADST, PAETH_PRED ADST_ADST, UV_CFL_PRED DCT_DCT.
  struct Case {
    int32_t plane, txSz;
    bool inter, lossless, reduced;
    int32_t uvMode, lumaType, want;
  };
  const Case cases[] = {
      {0, TX_8X8, false, false, false, DC_PRED, V_DCT, V_DCT},             // luma: the map as read
      {0, TX_8X8, false, true, false, DC_PRED, V_DCT, DCT_DCT},            // lossless
      {0, TX_64X64, false, false, false, DC_PRED, ADST_ADST, DCT_DCT},     // 64-sample side
      {0, TX_16X64, true, false, false, DC_PRED, IDTX, DCT_DCT},
      {1, TX_32X32, false, false, false, V_PRED, DCT_DCT, DCT_DCT},        // set 0 has no ADST_DCT
      {1, TX_16X16, false, false, false, V_PRED, DCT_DCT, ADST_DCT},       // intra set 2
      {1, TX_8X8, false, false, false, H_PRED, DCT_DCT, DCT_ADST},
      {2, TX_4X4, false, false, false, SMOOTH_V_PRED, DCT_DCT, ADST_DCT},
      {2, TX_4X4, false, false, true, PAETH_PRED, DCT_DCT, ADST_ADST},
      {1, TX_4X4, false, false, false, UV_CFL_PRED, DCT_DCT, DCT_DCT},
      {1, TX_8X32, false, false, false, PAETH_PRED, DCT_DCT, DCT_DCT},     // 32-sample side: DCT only
      {1, TX_16X16, true, false, false, DC_PRED, V_DCT, V_DCT},            // inter: luma's type, set 2
      {1, TX_16X16, true, false, false, DC_PRED, H_ADST, DCT_DCT},         // not in inter set 2
      {1, TX_8X8, true, false, false, DC_PRED, H_ADST, H_ADST},            // inter set 1 has all
      {2, TX_8X8, true, false, true, DC_PRED, IDTX, IDTX},                 // reduced: set 3
      {2, TX_8X8, true, false, true, DC_PRED, FLIPADST_DCT, DCT_DCT},
      {2, TX_8X8, true, true, false, DC_PRED, IDTX, DCT_DCT},              // lossless chroma
  };
  StatePtr s = MakeState(64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "plane " << c.plane << " txSz " << c.txSz << " inter " << c.inter << " uv "
                                    << c.uvMode << " luma " << c.lumaType);
    memset(s->TxTypes, 0, size_t(s->miStride) * size_t(s->miRowsAllocated));
    s->block.MiRow = 4;
    s->block.MiCol = 8;
    s->block.is_inter = c.inter;
    s->block.Lossless = c.lossless;
    s->block.UVMode = c.uvMode;
    s->reduced_tx_set = c.reduced;
    // 4:2:0 chroma at (x4, y4) = (4, 2) reads luma unit (max(MiRow, 4),
    // max(MiCol, 8)) = (4, 8); luma reads its own unit.
    s->TxTypes[4 * s->miStride + 8] = uint8_t(c.lumaType);
    const int32_t x4 = c.plane ? 4 : 8, y4 = c.plane ? 2 : 4;
    EXPECT_EQ(c.want, Av1ComputeTxType(s.get(), c.plane, c.txSz, x4, y4));
  }
  // An inter chroma block left of its luma origin reads at MiCol, not at
  // x4 << 1: (x4, y4) = (3, 2) still reads (4, 8).
  s->block.is_inter = 1;
  s->reduced_tx_set = 0;
  s->block.Lossless = 0;
  s->TxTypes[4 * s->miStride + 8] = uint8_t(ADST_ADST);
  s->TxTypes[4 * s->miStride + 6] = uint8_t(IDTX);
  EXPECT_EQ(ADST_ADST, Av1ComputeTxType(s.get(), 1, TX_4X4, 3, 2));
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

// ---- written blocks read back ----

using av1_coeff_writer::CoeffWriter;

struct BlockCase {
  velmo::Av1BlockInfo block;
  int32_t plane, startX, startY, txSz;
  int32_t eob;
  int32_t planeTxType;
  std::vector<int32_t> quant;  // expected Quant[0..segEob)
};

int32_t SegEob(int32_t txSz) {
  if (txSz == TX_16X64 || txSz == TX_64X16) return 512;
  const int32_t n = spec_tables::Tx_Width[txSz] * spec_tables::Tx_Height[txSz];
  return n < 1024 ? n : 1024;
}

// Levels in scan order: mostly small, some past the base range, a few
// Golomb-sized ones, about half zero; the last one non-zero.
std::vector<int32_t> RandomLevels(std::mt19937& rng, int32_t eob) {
  std::vector<int32_t> v(size_t(eob), 0);
  for (int32_t c = 0; c < eob; ++c) {
    const uint32_t r = rng() % 100;
    int32_t level = 0;
    if (r < 45) level = 0;
    else if (r < 75) level = 1 + int32_t(rng() % 2);
    else if (r < 92) level = 3 + int32_t(rng() % 12);
    else if (r < 98) level = 15 + int32_t(rng() % 200);
    else level = 15 + int32_t(rng() % ((1u << 20) - 15));
    if (c == eob - 1 && level == 0) level = 1 + int32_t(rng() % 20);
    v[size_t(c)] = (rng() & 1) ? -level : level;
  }
  return v;
}

struct FrameSetup {
  int ssx, ssy, planes;
  int32_t width, height;
  int32_t baseQ;
  bool reduced;
  bool segmentation;
  bool disableCdfUpdate;
};

// Sets up a frame on both states; the writer's storage mirrors the reader's.
void SetupFrame(const FrameSetup& f, Av1CodecState* s) {
  s->base_q_idx = f.baseQ;
  s->reduced_tx_set = f.reduced;
  s->segmentation_enabled = f.segmentation;
  if (f.segmentation) {
    // Segment 3 lifts the qindex of a base of 0, segment 5 lowers any to 0.
    s->FeatureEnabled[3][0] = 1;
    s->FeatureData[3][0] = 40;
    s->FeatureEnabled[5][0] = 1;
    s->FeatureData[5][0] = -255;
  }
  Av1InitDefaultCdfs(s->tileCdfs, f.baseQ);
}

// A random block position and record for a transform block of txSz in plane.
velmo::Av1BlockInfo RandomBlock(std::mt19937& rng, const Av1CodecState* s, int32_t plane, int32_t txSz,
                                int32_t* startX, int32_t* startY) {
  const int ssx = plane ? s->seq.subsampling_x : 0, ssy = plane ? s->seq.subsampling_y : 0;
  const int32_t tw = spec_tables::Tx_Width[txSz], th = spec_tables::Tx_Height[txSz];
  const int32_t planeW = (s->MiCols * 4) >> ssx, planeH = (s->MiRows * 4) >> ssy;
  *startX = tw * int32_t(rng() % uint32_t((planeW + tw - 1) / tw));
  *startY = th * int32_t(rng() % uint32_t((planeH + th - 1) / th));
  velmo::Av1BlockInfo b;
  memset(&b, 0, sizeof(b));
  b.MiCol = (*startX << ssx) >> 2;
  b.MiRow = (*startY << ssy) >> 2;
  // Any size the subsampling can carry: the all_zero context compares it
  // with the transform.
  do {
    b.MiSize = int32_t(rng() % 22);
  } while (spec_tables::Subsampled_Size[b.MiSize][s->seq.subsampling_x][s->seq.subsampling_y] >= 22);
  b.is_inter = uint8_t(rng() % 3 == 0);
  b.Lossless = uint8_t(rng() % 16 == 0);
  b.segment_id = int32_t(rng() % 8);
  b.YMode = int32_t(rng() % 13);
  b.UVMode = int32_t(rng() % 14);
  b.use_filter_intra = uint8_t(rng() % 4 == 0);
  b.filter_intra_mode = int32_t(rng() % 5);
  b.TxSize = txSz;
  return b;
}

// Writes `count` random transform blocks (plus a 16-bit sentinel) with the
// writer, then reads them with Av1ReadCoeffs and compares block by block.
void WriteAndReadBack(const FrameSetup& f, uint32_t seed, int count) {
  std::mt19937 rng(seed);
  StatePtr dec = MakeState(f.width, f.height, f.ssx, f.ssy, f.planes);
  StatePtr mir = MakeState(f.width, f.height, f.ssx, f.ssy, f.planes);
  SetupFrame(f, dec.get());
  SetupFrame(f, mir.get());
  std::unique_ptr<CoeffWriter> w(new CoeffWriter);
  w->m = mir.get();
  memcpy(&w->cdf, mir->tileCdfs, sizeof(Av1CdfContext));
  w->w.disableCdfUpdate = f.disableCdfUpdate;

  std::vector<BlockCase> cases;
  for (int i = 0; i < count; ++i) {
    BlockCase bc;
    bc.txSz = int32_t(rng() % 19);
    bc.plane = f.planes == 1 ? 0 : int32_t(rng() % 3);
    bc.block = RandomBlock(rng, mir.get(), bc.plane, bc.txSz, &bc.startX, &bc.startY);
    mir->block = bc.block;
    const int32_t segEob = SegEob(bc.txSz);
    const uint32_t shape = rng() % 8;
    int32_t eob = shape == 0 ? 0 : shape <= 4 ? 1 + int32_t(rng() % (segEob < 8 ? segEob : 8))
                             : shape == 7 ? segEob : 1 + int32_t(rng() % uint32_t(segEob));
    // The type the writer codes for a luma block: any member of its set.
    int32_t wantType = DCT_DCT;
    const int32_t set = w->get_tx_set(bc.txSz);
    if (set > 0) {
      do {
        wantType = int32_t(rng() % 16);
      } while (!w->is_tx_type_in_set(set, wantType));
    }
    bc.eob = w->coeffs(bc.plane, bc.startX, bc.startY, bc.txSz, RandomLevels(rng, eob), wantType);
    bc.planeTxType = w->planeTxType;
    bc.quant.assign(w->expectQuant, w->expectQuant + segEob);
    cases.push_back(bc);
  }
  w->w.Literal(0xA5C3, 16);
  const std::vector<uint8_t> bytes = w->w.Finish();

  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), f.disableCdfUpdate);
  for (size_t i = 0; i < cases.size(); ++i) {
    const BlockCase& bc = cases[i];
    SCOPED_TRACE(testing::Message() << "block " << i << " plane " << bc.plane << " txSz " << bc.txSz << " at "
                                    << bc.startX << "," << bc.startY << " inter " << int(bc.block.is_inter));
    dec->block = bc.block;
    const int32_t eob = Av1ReadCoeffs(dec.get(), &d, bc.plane, bc.startX, bc.startY, bc.txSz);
    ASSERT_EQ(bc.eob, eob);
    if (eob > 0) {
      ASSERT_EQ(bc.planeTxType, dec->PlaneTxType);
      ASSERT_EQ(bc.quant, std::vector<int32_t>(dec->Quant, dec->Quant + bc.quant.size()));
    }
  }
  EXPECT_EQ(0xA5C3u, Av1ReadLiteral(&d, 16));
  EXPECT_TRUE(Av1SymbolEndOk(&d));
  EXPECT_EQ(0, memcmp(&w->cdf, dec->tileCdfs, sizeof(Av1CdfContext))) << "adapted CDFs differ";
  const size_t mapSize = size_t(dec->miStride) * size_t(dec->miRowsAllocated);
  EXPECT_EQ(0, memcmp(mir->TxTypes, dec->TxTypes, mapSize));
  for (int p = 0; p < f.planes; ++p) {
    EXPECT_EQ(0, memcmp(mir->AboveLevelContext[p], dec->AboveLevelContext[p], size_t(dec->miStride))) << p;
    EXPECT_EQ(0, memcmp(mir->AboveDcContext[p], dec->AboveDcContext[p], size_t(dec->miStride))) << p;
    EXPECT_EQ(0, memcmp(mir->LeftLevelContext[p], dec->LeftLevelContext[p], size_t(dec->miRowsAllocated))) << p;
    EXPECT_EQ(0, memcmp(mir->LeftDcContext[p], dec->LeftDcContext[p], size_t(dec->miRowsAllocated))) << p;
  }
}

TEST(Av1CoeffsTest, WrittenBlocksReadBack) {
  // {ssx, ssy, planes, width, height, base_q_idx, reduced_tx_set,
  //  segmentation, disable_cdf_update}
  const FrameSetup setups[] = {
      {1, 1, 3, 200, 120, 90, false, false, false},  {0, 0, 3, 136, 72, 10, false, false, false},
      {1, 0, 3, 96, 200, 200, true, false, false},   {0, 0, 1, 64, 64, 40, false, false, false},
      {1, 1, 3, 130, 66, 0, false, true, false},     {1, 1, 3, 72, 72, 255, true, true, true},
      {0, 0, 3, 300, 40, 0, false, false, false},
  };
  uint32_t seed = 1;
  for (const FrameSetup& f : setups) {
    SCOPED_TRACE(testing::Message() << "ss " << f.ssx << f.ssy << " planes " << f.planes << " q " << f.baseQ
                                    << " reduced " << f.reduced << " seg " << f.segmentation);
    WriteAndReadBack(f, seed++, 250);
    if (HasFatalFailure()) return;
  }
}

TEST(Av1CoeffsTest, EobEdgesEverySize) {
  // Each size with one coefficient, with every position of its coded area
  // filled (eob = segEob: 1024 for 64-sample transforms, 512 for 16x64 and
  // 64x16), and with only the last position non-zero.
  const FrameSetup f = {0, 0, 3, 128, 128, 100, false, false, false};
  for (int32_t txSz = 0; txSz < 19; ++txSz) {
    SCOPED_TRACE(txSz);
    StatePtr dec = MakeState(f.width, f.height, f.ssx, f.ssy, f.planes);
    StatePtr mir = MakeState(f.width, f.height, f.ssx, f.ssy, f.planes);
    SetupFrame(f, dec.get());
    SetupFrame(f, mir.get());
    std::unique_ptr<CoeffWriter> w(new CoeffWriter);
    w->m = mir.get();
    memcpy(&w->cdf, mir->tileCdfs, sizeof(Av1CdfContext));
    velmo::Av1BlockInfo b;
    memset(&b, 0, sizeof(b));
    b.MiSize = BLOCK_128X128;
    b.TxSize = txSz;
    mir->block = dec->block = b;
    const int32_t segEob = SegEob(txSz);
    std::vector<std::vector<int32_t>> blocks = {{-1}, std::vector<int32_t>(size_t(segEob), 2),
                                                std::vector<int32_t>(size_t(segEob), 0)};
    blocks[2].back() = 7;
    std::vector<std::vector<int32_t>> want;
    std::vector<int32_t> eobs;
    for (const auto& levels : blocks) {
      eobs.push_back(w->coeffs(0, 0, 0, txSz, levels, DCT_DCT));
      want.emplace_back(w->expectQuant, w->expectQuant + segEob);
    }
    EXPECT_EQ((std::vector<int32_t>{1, segEob, segEob}), eobs);
    const std::vector<uint8_t> bytes = w->w.Finish();
    Av1SymbolDecoder d;
    Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(eobs[i], Av1ReadCoeffs(dec.get(), &d, 0, 0, 0, txSz));
      EXPECT_EQ(want[i], std::vector<int32_t>(dec->Quant, dec->Quant + segEob));
    }
    EXPECT_TRUE(Av1SymbolEndOk(&d));
  }
}

TEST(Av1CoeffsTest, GolombPrefixBoundAndMask) {
  // A DC-only 4x4 luma block whose level takes a Golomb code, then a
  // sentinel: {zero bits of the prefix, data bits, expected |Quant[0]|,
  // expected culLevel}. 20 zero bits end the prefix without a one and are
  // followed by 20 data bits; levels keep their low 20 bits.
  struct Case {
    int zeros;
    uint32_t data;
    int32_t level;
    int32_t cul;
  };
  const Case cases[] = {
      {0, 0, 15, 15},                                     // x = 1
      {3, 0x5, 0xD + 14, 0xD + 14},                             // x = 0b1101
      {19, (1u << 19) - 14, 0, 0},                        // x + 14 = 2^20: masked to 0
      {19, (1u << 19) - 1, ((1 << 20) - 1 + 14) & 0xFFFFF, 13},
      {20, 0, 14, 14},                                    // x = 2^20: masked away
      {20, 0xFFFFF, (0xFFFFF + 14) & 0xFFFFF, 13},
      {20, 0x12345, 0x12345 + 14, 63},
  };
  for (const Case& c : cases) {
    for (int sign = 0; sign < 2; ++sign) {
      SCOPED_TRACE(testing::Message() << "zeros " << c.zeros << " data " << c.data << " sign " << sign);
      StatePtr dec = MakeState(64, 64);
      StatePtr mir = MakeState(64, 64);
      SetupFrame({1, 1, 3, 64, 64, 0, false, false, false}, dec.get());
      SetupFrame({1, 1, 3, 64, 64, 0, false, false, false}, mir.get());
      std::unique_ptr<CoeffWriter> w(new CoeffWriter);
      w->m = mir.get();
      memcpy(&w->cdf, mir->tileCdfs, sizeof(Av1CdfContext));
      velmo::Av1BlockInfo b;
      memset(&b, 0, sizeof(b));
      b.MiSize = BLOCK_8X8;
      mir->block = dec->block = b;
      w->forcedGolombZeros = c.zeros;
      w->golombData = c.data;
      w->coeffs(0, 0, 0, TX_4X4, {sign ? -15 : 15}, DCT_DCT);
      w->w.Literal(0x3C5A, 16);
      const std::vector<uint8_t> bytes = w->w.Finish();
      Av1SymbolDecoder d;
      Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
      EXPECT_EQ(1, Av1ReadCoeffs(dec.get(), &d, 0, 0, 0, TX_4X4));
      EXPECT_EQ(sign ? -c.level : c.level, dec->Quant[0]);
      EXPECT_EQ(c.cul, dec->AboveLevelContext[0][0]);
      EXPECT_EQ(c.cul, dec->LeftLevelContext[0][0]);
      // The DC category follows the sign even when the kept bits are 0.
      EXPECT_EQ(sign ? 1 : 2, dec->AboveDcContext[0][0]);
      EXPECT_EQ(0x3C5Au, Av1ReadLiteral(&d, 16));
      EXPECT_TRUE(Av1SymbolEndOk(&d));
    }
  }
}

TEST(Av1CoeffsTest, HostileTileDataStaysInBounds) {
  // Random bytes read as blocks of every size, plane and kind: eob never
  // passes segEob, levels keep 20 bits, contexts stay in range, and (under
  // the sanitizers) nothing is read or written outside the buffers.
  std::mt19937 rng(77);
  for (int round = 0; round < 3; ++round) {
    StatePtr s = MakeState(100, 60, round == 1 ? 0 : 1, round == 2 ? 0 : 1);
    SetupFrame({1, 1, 3, 100, 60, round == 0 ? 0 : 120, round == 2, round == 1, false}, s.get());
    for (int i = 0; i < 400; ++i) {
      std::vector<uint8_t> bytes(1 + rng() % 48);
      for (uint8_t& b : bytes) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
      Av1SymbolDecoder d;
      Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
      for (int k = 0; k < 4; ++k) {
        const int32_t txSz = int32_t(rng() % 19), plane = int32_t(rng() % 3);
        int32_t x = 0, y = 0;
        s->block = RandomBlock(rng, s.get(), plane, txSz, &x, &y);
        const int32_t eob = Av1ReadCoeffs(s.get(), &d, plane, x, y, txSz);
        const int32_t segEob = SegEob(txSz);
        ASSERT_GE(eob, 0);
        ASSERT_LE(eob, segEob);
        if (eob) {
          ASSERT_LT(uint32_t(s->PlaneTxType), 16u);
        }
        for (int32_t c = 0; c < (eob ? segEob : 0); ++c) ASSERT_LE(abs(s->Quant[c]), 0xFFFFF);
        ASSERT_LE(s->AboveLevelContext[plane][x >> 2], 63);
        ASSERT_LE(s->AboveDcContext[plane][x >> 2], 2);
      }
    }
  }
}

}  // namespace
