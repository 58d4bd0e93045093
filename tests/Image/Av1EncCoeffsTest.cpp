// AV1 encoder coefficient writer: transform blocks written on a test-built
// codec state (default CDFs) and read back by the decoder's coefficient
// reader on an identical fresh state, which must give the same levels and
// eob and leave the same level and dc contexts, transform types and adapted
// CDFs. The Part's edge cases (levels 3, 14, 15, 100; eob 1, 2, 5; all-zero
// blocks; lossless blocks without intra_tx_type) as a table, then random
// blocks in the encoder's own order; and the coeff_base context.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <random>
#include <vector>
#include "Av1StateUtil.h"
#include "AV1/VAv1Block.h"
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1Coeffs.h"
#include "AV1/VAv1EncCoeffs.h"
#include "AV1/VAv1RangeEncoder.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Symbol.h"
#include "VBytes.h"

namespace spec_tables {
#include "AV1/VAv1Tables.inc"
}  // namespace spec_tables

using namespace velmo;

namespace {

using av1_test::StatePtr;

// The frame the encoder sets up: w x h luma samples, 4:4:4 at q 90..100 or
// 4:2:0 below (or one plane), reduced_tx_set 1, default CDFs of baseQIdx.
struct Frame {
  int32_t w = 32, h = 32;
  int32_t baseQIdx = 0;
  int planes = 3;
  int ss = 0;  // 1 for 4:2:0
};

StatePtr MakeState(const Frame& f) {
  const int ss = f.planes == 1 ? 1 : f.ss;
  StatePtr s = av1_test::NewState(f.w, f.h, ss, ss, f.planes);
  s->seq.mono_chrome = f.planes == 1;
  s->base_q_idx = s->CurrentQIndex = f.baseQIdx;
  const bool lossless = f.baseQIdx == 0;
  s->CodedLossless = s->AllLossless = lossless;
  for (uint8_t& l : s->LosslessArray) l = lossless;
  s->TxMode = lossless ? ONLY_4X4 : TX_MODE_LARGEST;
  s->reduced_tx_set = 1;
  s->MiRowEnd = s->MiRows;
  s->MiColEnd = s->MiCols;
  Av1InitDefaultCdfs(s->tileCdfs, f.baseQIdx);
  return s;
}

// One transform block of the script, with the mode info of its 8x8 block.
struct TxBlock {
  int32_t plane, x, y, txSz;
  int32_t yMode, uvMode;
  std::vector<int32_t> levels;  // n x n, row-major
};

int32_t Side(int32_t txSz) { return txSz == TX_8X8 ? 8 : 4; }

// The eob in the DCT_DCT scan, as Av1FwdTxQuant gives it.
int32_t EobOf(const TxBlock& b) {
  const int n = Side(b.txSz);
  const uint8_t* scan = n == 8 ? spec_tables::Default_Scan_8x8 : spec_tables::Default_Scan_4x4;
  int32_t eob = 0;
  for (int c = 0; c < n * n; ++c)
    if (b.levels[scan[c]] != 0) eob = c + 1;
  return eob;
}

void SetBlock(Av1CodecState* s, const Frame& f, const TxBlock& b) {
  Av1BlockInfo& info = s->block;
  const int ss = b.plane ? s->seq.subsampling_x : 0;
  info.MiRow = ((b.y << ss) >> 3) * 2;
  info.MiCol = ((b.x << ss) >> 3) * 2;
  info.MiSize = BLOCK_8X8;
  info.HasChroma = f.planes > 1;
  info.segment_id = 0;
  info.Lossless = s->CodedLossless;
  info.is_inter = 0;
  info.use_intrabc = 0;
  info.use_filter_intra = 0;
  info.YMode = b.yMode;
  info.UVMode = b.uvMode;
  info.TxSize = s->CodedLossless ? TX_4X4 : TX_8X8;
}

// Writes the script on one state, reads it back on another, and compares
// everything the reader leaves behind. Returns the tile's bytes.
std::vector<uint8_t> RoundTrip(const Frame& f, const std::vector<TxBlock>& script, StatePtr* encoderState = nullptr) {
  StatePtr enc = MakeState(f), dec = MakeState(f);
  Av1RangeEncoder e;
  Av1RangeEncoderInit(&e);
  for (const TxBlock& b : script) {
    SetBlock(enc.get(), f, b);
    Av1EncodeCoeffs(enc.get(), &e, b.plane, b.x, b.y, b.txSz, b.levels.data(), EobOf(b));
  }
  VBytes out;
  EXPECT_TRUE(Av1RangeEncoderFinish(&e, &out));
  Av1RangeEncoderFree(&e);
  std::vector<uint8_t> data(out.Data(), out.Data() + out.Size());

  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, data.data(), int64_t(data.size()), 0);
  for (size_t i = 0; i < script.size(); ++i) {
    const TxBlock& b = script[i];
    SCOPED_TRACE(testing::Message() << "block " << i << " plane " << b.plane << " at " << b.x << "," << b.y);
    SetBlock(dec.get(), f, b);
    const int32_t eob = Av1ReadCoeffs(dec.get(), &d, b.plane, b.x, b.y, b.txSz);
    EXPECT_EQ(EobOf(b), eob);
    if (eob > 0) {
      const int n = Side(b.txSz);
      EXPECT_EQ(b.levels, std::vector<int32_t>(dec->Quant, dec->Quant + n * n));
    }
    if (testing::Test::HasFailure()) break;  // the rest would only repeat it
  }
  EXPECT_TRUE(Av1SymbolEndOk(&d));

  // The reader's leftovers: contexts, transform types, CDFs.
  for (int p = 0; p < f.planes; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(0, memcmp(enc->AboveLevelContext[p], dec->AboveLevelContext[p], size_t(enc->miStride)));
    EXPECT_EQ(0, memcmp(enc->AboveDcContext[p], dec->AboveDcContext[p], size_t(enc->miStride)));
    EXPECT_EQ(0, memcmp(enc->LeftLevelContext[p], dec->LeftLevelContext[p], size_t(enc->miRowsAllocated)));
    EXPECT_EQ(0, memcmp(enc->LeftDcContext[p], dec->LeftDcContext[p], size_t(enc->miRowsAllocated)));
  }
  EXPECT_EQ(0, memcmp(enc->TxTypes, dec->TxTypes, size_t(enc->miStride) * size_t(enc->miRowsAllocated)));
  EXPECT_EQ(0, memcmp(enc->tileCdfs, dec->tileCdfs, sizeof(Av1CdfContext))) << "adapted CDFs differ";
  if (!script.empty()) {
    EXPECT_EQ(dec->PlaneTxType, enc->PlaneTxType);
  }
  if (encoderState) *encoderState = std::move(enc);
  return data;
}

// A block with the given levels at scan indices of the DCT_DCT scan.
TxBlock At(int32_t plane, int32_t x, int32_t y, int32_t txSz, std::vector<std::pair<int, int32_t>> scanLevels,
           int32_t yMode = DC_PRED) {
  TxBlock b{plane, x, y, txSz, yMode, DC_PRED, std::vector<int32_t>(size_t(Side(txSz) * Side(txSz)), 0)};
  const uint8_t* scan = txSz == TX_8X8 ? spec_tables::Default_Scan_8x8 : spec_tables::Default_Scan_4x4;
  for (const auto& [c, level] : scanLevels) b.levels[scan[c]] = level;
  return b;
}

TEST(Av1EncCoeffsTest, EdgeCasesReadBack) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int32_t>> levels;  // (scan index, level)
  };
  const Case cases[] = {
      {"eob 1, DC only", {{0, 1}}},
      {"eob 1, negative DC", {{0, -2}}},
      {"eob 2", {{0, 1}, {1, -1}}},
      {"eob 5, extra 0", {{4, 1}}},
      {"eob 5 with DC", {{0, 5}, {4, -1}}},
      {"level 3", {{0, 1}, {2, 3}}},
      {"level 14", {{0, 1}, {2, 14}}},
      {"level 15", {{0, -15}, {2, 15}}},
      {"level 100 off DC", {{0, 2}, {3, 100}, {6, -1}}},
      {"level 100 at eob", {{7, -100}}},
      {"large DC", {{0, 4000}, {1, 1}}},
      {"full block", {{0, 9}, {1, 1}, {2, 2}, {3, 3}, {5, 15}, {8, 16}, {10, -4}, {12, 1}, {15, -1}}},
      {"all zero", {}},
  };
  // Lossless: four 4x4 luma blocks of one 8x8 (no intra_tx_type; chroma
  // 4:4:4); lossy q 90..99: 8x8 blocks with 8x8 chroma; lossy 4:2:0: 4x4
  // chroma; and a monochrome frame.
  struct Layout {
    const char* name;
    Frame frame;
    int32_t lumaTx, chromaTx;
  };
  const Layout layouts[] = {
      {"lossless 4:4:4", {32, 32, 0, 3, 0}, TX_4X4, TX_4X4},
      {"q 20 4:4:4", {32, 32, 20, 3, 0}, TX_8X8, TX_8X8},
      {"q 150 4:2:0", {32, 32, 150, 3, 1}, TX_8X8, TX_4X4},
      {"lossless alpha", {16, 16, 0, 1, 0}, TX_4X4, TX_4X4},
  };
  for (const Layout& l : layouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << l.name << ": " << c.name);
      // The case block between neighbours of both signs, so every context
      // (all_zero, dc_sign, levels) sees something, in each plane.
      std::vector<TxBlock> script;
      for (int32_t plane = 0; plane < l.frame.planes; ++plane) {
        const int32_t tx = plane ? l.chromaTx : l.lumaTx;
        const int32_t m = Side(tx);
        std::vector<std::pair<int, int32_t>> neg = c.levels;
        for (auto& [idx, v] : neg) v = -v;
        script.push_back(At(plane, 0, 0, tx, {{0, 3}}, V_PRED));
        script.push_back(At(plane, m, 0, tx, c.levels, H_PRED));
        script.push_back(At(plane, 0, m, tx, {{0, -1}, {1, 1}}));
        script.push_back(At(plane, m, m, tx, neg, SMOOTH_PRED));
        script.push_back(At(plane, 2 * m, m, tx, c.levels, PAETH_PRED));
      }
      RoundTrip(l.frame, script);
    }
  }
}

// Lossless blocks write no intra_tx_type (base_q_idx 0); lossy ones code
// DCT_DCT with it, which adapts the set's CDF.
TEST(Av1EncCoeffsTest, TransformTypeOnlyWhenLossy) {
  for (int32_t q : {0, 40}) {
    SCOPED_TRACE(q);
    const Frame f{16, 16, q, 1, 0};
    const int32_t tx = q ? TX_8X8 : TX_4X4;
    StatePtr enc;
    RoundTrip(f, {At(0, 0, 0, tx, {{0, 2}, {3, -1}}, V_PRED)}, &enc);
    StatePtr fresh = MakeState(f);
    const bool same = memcmp(enc->tileCdfs->IntraTxTypeSet2Cdf, fresh->tileCdfs->IntraTxTypeSet2Cdf,
                             sizeof(fresh->tileCdfs->IntraTxTypeSet2Cdf)) == 0;
    EXPECT_EQ(q == 0, same);
    EXPECT_EQ(DCT_DCT, enc->TxTypes[0]);
  }
}

// An all-zero block writes all_zero only and clears the contexts under it;
// a luma one marks its area DCT_DCT.
TEST(Av1EncCoeffsTest, AllZeroBlockClearsContexts) {
  const Frame f{32, 32, 60, 3, 1};
  StatePtr enc;
  RoundTrip(f, {At(0, 8, 8, TX_8X8, {{0, 7}}), At(0, 8, 8, TX_8X8, {})}, &enc);
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(0, enc->AboveLevelContext[0][i]);
    EXPECT_EQ(0, enc->AboveDcContext[0][i]);
    EXPECT_EQ(0, enc->LeftLevelContext[0][i]);
    EXPECT_EQ(0, enc->LeftDcContext[0][i]);
  }
}

// Random blocks in the encoder's order: every 8x8 block of the frame, luma
// transform blocks in raster order, then each chroma plane; random modes,
// end of block and levels (mostly small, some past the Golomb threshold).
TEST(Av1EncCoeffsTest, RandomBlocksReadBack) {
  struct Case {
    uint32_t seed;
    Frame frame;
  };
  const Case cases[] = {
      {1, {32, 24, 0, 3, 0}}, {2, {24, 32, 4, 3, 0}}, {3, {40, 32, 100, 3, 1}},
      {4, {32, 32, 232, 3, 1}}, {5, {32, 16, 0, 1, 0}}, {6, {16, 32, 60, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    const Frame& f = c.frame;
    const bool lossless = f.baseQIdx == 0;
    auto randomBlock = [&](int32_t plane, int32_t x, int32_t y, int32_t txSz, int32_t yMode, int32_t uvMode) {
      const int n = Side(txSz);
      TxBlock b{plane, x, y, txSz, yMode, uvMode, std::vector<int32_t>(size_t(n * n), 0)};
      const int kind = int(rng() % 8);
      if (kind == 0) return b;  // all zero
      const int eob = kind == 1 ? 1 + int(rng() % 3) : 1 + int(rng() % uint32_t(n * n));
      const uint8_t* scan = n == 8 ? spec_tables::Default_Scan_8x8 : spec_tables::Default_Scan_4x4;
      for (int i = 0; i < eob; ++i) {
        const uint32_t r = rng() % 100;
        int32_t mag = r < 40 ? 0 : r < 75 ? 1 : r < 88 ? 2 + int32_t(rng() % 3) : r < 97 ? 5 + int32_t(rng() % 20)
                                                                                 : 25 + int32_t(rng() % 5000);
        if (i == eob - 1 && mag == 0) mag = 1;
        b.levels[scan[i]] = rng() & 1 ? -mag : mag;
      }
      return b;
    };
    std::vector<TxBlock> script;
    const int32_t ss = f.ss;
    for (int32_t by = 0; by < f.h; by += 8)
      for (int32_t bx = 0; bx < f.w; bx += 8) {
        const int32_t yMode = int32_t(rng() % 13), uvMode = lossless ? int32_t(rng() % 13) : DC_PRED;
        if (lossless) {
          for (int k = 0; k < 4; ++k)
            script.push_back(randomBlock(0, bx + 4 * (k & 1), by + 4 * (k >> 1), TX_4X4, yMode, uvMode));
        } else {
          script.push_back(randomBlock(0, bx, by, TX_8X8, yMode, uvMode));
        }
        for (int32_t plane = 1; plane < f.planes; ++plane) {
          if (lossless) {
            for (int k = 0; k < 4; ++k)
              script.push_back(randomBlock(plane, bx + 4 * (k & 1), by + 4 * (k >> 1), TX_4X4, yMode, uvMode));
          } else {
            script.push_back(randomBlock(plane, bx >> ss, by >> ss, ss ? TX_4X4 : TX_8X8, yMode, uvMode));
          }
        }
      }
    RoundTrip(f, script);
  }
}

// get_coeff_base_ctx at the end of block: SIG_COEF_CONTEXTS - 4 plus a
// step by scan index against an eighth and a quarter of the area.
TEST(Av1EncCoeffsTest, EobBaseContext) {
  struct Case {
    int32_t txSz, c, want;
  };
  // area 16: c <= 2 -> 1, c <= 4 -> 2; area 64: c <= 8 -> 1, c <= 16 -> 2.
  const Case cases[] = {{TX_4X4, 0, 0},  {TX_4X4, 2, 1},  {TX_4X4, 3, 2},  {TX_4X4, 4, 2},  {TX_4X4, 5, 3},
                        {TX_8X8, 0, 0},  {TX_8X8, 8, 1},  {TX_8X8, 9, 2},  {TX_8X8, 16, 2}, {TX_8X8, 17, 3}};
  const int32_t levels[64] = {};
  for (const Case& c : cases)
    EXPECT_EQ(42 - 4 + c.want, Av1EncCoeffBaseCtx(levels, c.txSz, DCT_DCT, 5, c.c, true)) << c.txSz << " " << c.c;
}

}  // namespace
