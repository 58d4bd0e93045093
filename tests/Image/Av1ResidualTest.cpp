// AV1 residual walk: for blocks of the shapes the standard treats apart
// (128x128 in 64x64 chunks, 64-sample chroma transforms mapped to 32,
// lossless, skipped, crossing the frame edge, inter transform trees,
// monochrome) the transform blocks are listed by hand in the standard's
// order; their coefficients are written in that order by the test-side
// coefficient writer and Av1Residual must read exactly that stream (a
// sentinel after the last block), leave the same contexts and CDFs, and
// record the transform sizes and decoded flags of exactly those blocks.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>
#include "Av1StateUtil.h"
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1Coeffs.h"
#include "AV1/VAv1Residual.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Symbol.h"
#include "Av1CoeffWriter.h"

using namespace velmo;
namespace t = av1_coeff_writer::t;

namespace {

using av1_test::StatePtr;

struct Frame {
  int ssx, ssy, planes;
  int32_t width, height;
  bool sb128;
};

StatePtr MakeState(const Frame& f) {
  StatePtr s = av1_test::NewState(f.width, f.height, f.ssx, f.ssy, f.planes);
  s->seq.use_128x128_superblock = f.sb128;
  s->base_q_idx = 60;
  Av1InitDefaultCdfs(s->tileCdfs, 60);
  return s;
}

struct TxBlock {
  int32_t plane, x, y, txSz;  // x, y in samples of the plane
};

struct WalkCase {
  const char* name;
  Frame frame;
  int32_t miRow, miCol, miSize, txSize;
  bool inter, lossless, skip;
  std::vector<TxBlock> expect;
  std::function<void(Av1CodecState*)> interTxSizes;  // fills InterTxSizes for inter blocks
};

// Transform blocks of size txSz in raster order over w x h samples at (x0, y0).
std::vector<TxBlock> Raster(int32_t plane, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t txSz) {
  std::vector<TxBlock> v;
  for (int32_t y = 0; y < h; y += t::Tx_Height[txSz])
    for (int32_t x = 0; x < w; x += t::Tx_Width[txSz]) v.push_back({plane, x0 + x, y0 + y, txSz});
  return v;
}

std::vector<TxBlock> Join(std::initializer_list<std::vector<TxBlock>> parts) {
  std::vector<TxBlock> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

void RunWalk(const WalkCase& c, uint32_t seed) {
  SCOPED_TRACE(c.name);
  std::mt19937 rng(seed);
  StatePtr dec = MakeState(c.frame), mir = MakeState(c.frame);
  Av1BlockInfo b;
  memset(&b, 0, sizeof(b));
  b.MiRow = c.miRow;
  b.MiCol = c.miCol;
  b.MiSize = c.miSize;
  b.TxSize = c.txSize;
  b.is_inter = c.inter;
  b.Lossless = c.lossless;
  b.skip = c.skip;
  b.YMode = V_PRED;
  b.UVMode = H_PRED;
  const int32_t bw4 = t::Num_4x4_Blocks_Wide[c.miSize], bh4 = t::Num_4x4_Blocks_High[c.miSize];
  b.HasChroma = c.frame.planes > 1 &&
                !((bh4 == 1 && c.frame.ssy && (c.miRow & 1) == 0) || (bw4 == 1 && c.frame.ssx && (c.miCol & 1) == 0));
  dec->block = mir->block = b;
  if (c.interTxSizes) {
    c.interTxSizes(dec.get());
    c.interTxSizes(mir.get());
  }
  const size_t mapSize = size_t(dec->miStride) * size_t(dec->miRowsAllocated);
  for (int p = 0; p < c.frame.planes; ++p) memset(dec->LoopfilterTxSizes[p], 0xEE, mapSize);

  std::unique_ptr<av1_coeff_writer::CoeffWriter> w(new av1_coeff_writer::CoeffWriter);
  w->m = mir.get();
  memcpy(&w->cdf, mir->tileCdfs, sizeof(Av1CdfContext));
  if (!c.skip) {
    for (const TxBlock& tb : c.expect) {
      const int32_t segEob = tb.txSz == TX_16X64 || tb.txSz == TX_64X16
                                 ? 512
                                 : std::min(1024, t::Tx_Width[tb.txSz] * t::Tx_Height[tb.txSz]);
      std::vector<int32_t> levels(size_t(rng() % 4 == 0 ? 0 : 1 + rng() % uint32_t(std::min(segEob, 40))));
      for (int32_t& l : levels) l = int32_t(rng() % 7) - 3;
      if (!levels.empty() && levels.back() == 0) levels.back() = 5;
      int32_t wantType = DCT_DCT;
      const int32_t set = w->get_tx_set(tb.txSz);
      if (set > 0) {
        do {
          wantType = int32_t(rng() % 16);
        } while (!w->is_tx_type_in_set(set, wantType));
      }
      w->coeffs(tb.plane, tb.x, tb.y, tb.txSz, levels, wantType);
    }
  }
  w->w.Literal(0x5AA5, 16);
  const std::vector<uint8_t> bytes = w->w.Finish();

  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
  Av1Residual(dec.get(), &d);
  EXPECT_EQ(0x5AA5u, Av1ReadLiteral(&d, 16)) << "the walk read a different stream";
  EXPECT_TRUE(Av1SymbolEndOk(&d));
  EXPECT_EQ(0, memcmp(&w->cdf, dec->tileCdfs, sizeof(Av1CdfContext)));
  EXPECT_EQ(0, memcmp(mir->TxTypes, dec->TxTypes, mapSize));
  for (int p = 0; p < c.frame.planes; ++p) {
    EXPECT_EQ(0, memcmp(mir->AboveLevelContext[p], dec->AboveLevelContext[p], size_t(dec->miStride))) << p;
    EXPECT_EQ(0, memcmp(mir->LeftDcContext[p], dec->LeftDcContext[p], size_t(dec->miRowsAllocated))) << p;
  }

  // Recorded sizes and decoded flags: exactly the listed blocks.
  std::vector<std::vector<uint8_t>> lf(size_t(c.frame.planes), std::vector<uint8_t>(mapSize, 0xEE));
  uint8_t decoded[3][36][36];
  memset(decoded, 0, sizeof(decoded));
  const int32_t sbMask = c.frame.sb128 ? 31 : 15;
  int32_t maxLumaW = 0, maxLumaH = 0;
  for (const TxBlock& tb : c.expect) {
    const int ssx = tb.plane ? c.frame.ssx : 0, ssy = tb.plane ? c.frame.ssy : 0;
    const int32_t row = (tb.y << ssy) >> 2, col = (tb.x << ssx) >> 2;
    const int32_t stepX = t::Tx_Width[tb.txSz] >> 2, stepY = t::Tx_Height[tb.txSz] >> 2;
    for (int32_t i = 0; i < stepY; ++i)
      for (int32_t j = 0; j < stepX; ++j) {
        lf[size_t(tb.plane)][size_t(((row >> ssy) + i) * dec->miStride + (col >> ssx) + j)] = uint8_t(tb.txSz);
        const int32_t r = ((row & sbMask) >> ssy) + i, k = ((col & sbMask) >> ssx) + j;
        if (r <= 34 && k <= 34) decoded[tb.plane][r + 1][k + 1] = 1;
      }
    if (tb.plane == 0) {
      maxLumaW = tb.x + 4 * stepX;
      maxLumaH = tb.y + 4 * stepY;
    }
  }
  for (int p = 0; p < c.frame.planes; ++p)
    EXPECT_EQ(lf[size_t(p)], std::vector<uint8_t>(dec->LoopfilterTxSizes[p], dec->LoopfilterTxSizes[p] + mapSize))
        << "LoopfilterTxSizes of plane " << p;
  EXPECT_EQ(0, memcmp(decoded, dec->BlockDecoded, sizeof(decoded))) << "BlockDecoded";
  if (!c.inter) {
    EXPECT_EQ(maxLumaW, dec->MaxLumaW);
    EXPECT_EQ(maxLumaH, dec->MaxLumaH);
  }
}

TEST(Av1ResidualTest, TransformBlockOrder) {
  const Frame yuv420 = {1, 1, 3, 256, 256, false}, yuv420sb128 = {1, 1, 3, 256, 256, true};
  const Frame yuv444 = {0, 0, 3, 128, 128, false}, mono = {1, 1, 1, 64, 64, false};
  // Inter transform sizes: the top-left 16x16 of a 32x32 block splits to
  // 8x8, the rest stays 16x16; a 32x16 block at 8x8 throughout.
  auto quadSplit = [](Av1CodecState* s) {
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) s->InterTxSizes[r * s->miStride + k] = (r < 4 && k < 4) ? TX_8X8 : TX_16X16;
  };
  auto all8x8 = [](Av1CodecState* s) {
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 16; ++k) s->InterTxSizes[r * s->miStride + k] = TX_8X8;
  };
  const std::vector<WalkCase> cases = {
      // 128x128: four 64x64 chunks in raster order, each luma then Cb then Cr.
      {"128x128 in chunks", yuv420sb128, 0, 0, BLOCK_128X128, TX_64X64, false, false, false,
       Join({Raster(0, 0, 0, 64, 64, TX_64X64), Raster(1, 0, 0, 32, 32, TX_32X32), Raster(2, 0, 0, 32, 32, TX_32X32),
             Raster(0, 64, 0, 64, 64, TX_64X64), Raster(1, 32, 0, 32, 32, TX_32X32), Raster(2, 32, 0, 32, 32, TX_32X32),
             Raster(0, 0, 64, 64, 64, TX_64X64), Raster(1, 0, 32, 32, 32, TX_32X32), Raster(2, 0, 32, 32, 32, TX_32X32),
             Raster(0, 64, 64, 64, 64, TX_64X64), Raster(1, 32, 32, 32, 32, TX_32X32),
             Raster(2, 32, 32, 32, 32, TX_32X32)}),
       nullptr},
      // 128x128 with 16x16 transforms: the chunk's luma is 16 blocks in raster
      // order before its chroma.
      {"128x128 small transforms", yuv420sb128, 32, 32, BLOCK_128X128, TX_16X16, false, false, false,
       Join({Raster(0, 128, 128, 64, 64, TX_16X16), Raster(1, 64, 64, 32, 32, TX_32X32),
             Raster(2, 64, 64, 32, 32, TX_32X32), Raster(0, 192, 128, 64, 64, TX_16X16),
             Raster(1, 96, 64, 32, 32, TX_32X32), Raster(2, 96, 64, 32, 32, TX_32X32),
             Raster(0, 128, 192, 64, 64, TX_16X16), Raster(1, 64, 96, 32, 32, TX_32X32),
             Raster(2, 64, 96, 32, 32, TX_32X32), Raster(0, 192, 192, 64, 64, TX_16X16),
             Raster(1, 96, 96, 32, 32, TX_32X32), Raster(2, 96, 96, 32, 32, TX_32X32)}),
       nullptr},
      // 4:4:4 64x64: chroma's 64x64 maps to 32x32.
      {"444 64x64", yuv444, 16, 0, BLOCK_64X64, TX_64X64, false, false, false,
       Join({Raster(0, 0 + 0, 64, 64, 64, TX_64X64), Raster(1, 0, 64, 64, 64, TX_32X32),
             Raster(2, 0, 64, 64, 64, TX_32X32)}),
       nullptr},
      // 4:4:4 16x64: chroma's 16x64 maps to 16x32.
      {"444 16x64", yuv444, 0, 8, BLOCK_16X64, TX_16X64, false, false, false,
       Join({Raster(0, 32, 0, 16, 64, TX_16X64), Raster(1, 32, 0, 16, 64, TX_16X32),
             Raster(2, 32, 0, 16, 64, TX_16X32)}),
       nullptr},
      // Lossless: 4x4 in every plane whatever TxSize says.
      {"lossless 16x16", yuv420, 4, 4, BLOCK_16X16, TX_16X16, false, true, false,
       Join({Raster(0, 16, 16, 16, 16, TX_4X4), Raster(1, 8, 8, 8, 8, TX_4X4), Raster(2, 8, 8, 8, 8, TX_4X4)}), nullptr},
      // Crossing the frame edge (40x40: MiCols = 10): only the transform
      // blocks that start inside are visited.
      {"frame edge", {1, 1, 3, 40, 40, false}, 8, 8, BLOCK_32X32, TX_16X16, false, false, false,
       {{0, 32, 32, TX_16X16}, {1, 16, 16, TX_16X16}, {2, 16, 16, TX_16X16}}, nullptr},
      // A skipped intra block reads nothing but records every transform block.
      {"skipped", yuv420, 2, 6, BLOCK_8X8, TX_8X8, false, false, true,
       {{0, 24, 8, TX_8X8}, {1, 12, 4, TX_4X4}, {2, 12, 4, TX_4X4}}, nullptr},
      // Inter luma: the transform tree in quadrant order, a split quadrant's
      // leaves before the next quadrant; chroma walks its own size.
      {"inter tree", yuv420, 0, 0, BLOCK_32X32, TX_32X32, true, false, false,
       Join({Raster(0, 0, 0, 16, 16, TX_8X8),
             {{0, 16, 0, TX_16X16}, {0, 0, 16, TX_16X16}, {0, 16, 16, TX_16X16}},
             Raster(1, 0, 0, 16, 16, TX_16X16), Raster(2, 0, 0, 16, 16, TX_16X16)}),
       quadSplit},
      // A rectangle splits into left and right halves first.
      {"inter rectangle", yuv420, 0, 0, BLOCK_32X16, TX_32X16, true, false, false,
       Join({Raster(0, 0, 0, 16, 16, TX_8X8), Raster(0, 16, 0, 16, 16, TX_8X8), Raster(1, 0, 0, 16, 8, TX_16X8),
             Raster(2, 0, 0, 16, 8, TX_16X8)}),
       all8x8},
      // A lossless inter block walks 4x4 blocks in raster order, no tree.
      {"inter lossless", yuv420, 0, 0, BLOCK_8X8, TX_8X8, true, true, false,
       Join({Raster(0, 0, 0, 8, 8, TX_4X4), Raster(1, 0, 0, 4, 4, TX_4X4), Raster(2, 0, 0, 4, 4, TX_4X4)}), all8x8},
      // A 4x4 luma block at an even column carries no chroma in 4:2:0.
      {"4x4 without chroma", yuv420, 1, 2, BLOCK_4X4, TX_4X4, false, false, false, {{0, 8, 4, TX_4X4}}, nullptr},
      // The odd-column 4x4 carries the chroma of both.
      {"4x4 with chroma", yuv420, 1, 3, BLOCK_4X4, TX_4X4, false, false, false,
       {{0, 12, 4, TX_4X4}, {1, 4, 0, TX_4X4}, {2, 4, 0, TX_4X4}}, nullptr},
      {"monochrome", mono, 0, 0, BLOCK_32X32, TX_16X16, false, false, false, Raster(0, 0, 0, 32, 32, TX_16X16), nullptr},
  };
  uint32_t seed = 5;
  for (const WalkCase& c : cases) RunWalk(c, seed++);
}

TEST(Av1ResidualTest, ResetBlockContext) {
  // {ss, HasChroma, MiRow, MiCol, bw4, bh4, luma columns zeroed, chroma
  // columns zeroed (4:2:0), chroma rows zeroed}
  struct Case {
    int32_t miRow, miCol, bw4, bh4;
    bool hasChroma;
    int32_t lumaFrom, lumaTo, chromaColFrom, chromaColTo, chromaRowFrom, chromaRowTo;
  };
  const Case cases[] = {
      {4, 4, 4, 4, true, 4, 8, 2, 4, 2, 4},
      {3, 3, 1, 1, true, 3, 4, 1, 2, 1, 2},   // odd 4x4: chroma unit 1
      {2, 2, 1, 2, false, 2, 3, 0, 0, 0, 0},  // without chroma only luma
      {5, 6, 2, 1, true, 6, 8, 3, 4, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.miRow << "," << c.miCol);
    StatePtr s = MakeState({1, 1, 3, 64, 64, false});
    for (int p = 0; p < 3; ++p) {
      memset(s->AboveLevelContext[p], 9, size_t(s->miStride));
      memset(s->AboveDcContext[p], 2, size_t(s->miStride));
      memset(s->LeftLevelContext[p], 9, size_t(s->miRowsAllocated));
      memset(s->LeftDcContext[p], 1, size_t(s->miRowsAllocated));
    }
    s->block.MiRow = c.miRow;
    s->block.MiCol = c.miCol;
    s->block.HasChroma = c.hasChroma;
    Av1ResetBlockContext(s.get(), c.bw4, c.bh4);
    for (int p = 0; p < 3; ++p) {
      const int32_t colFrom = p ? c.chromaColFrom : c.lumaFrom, colTo = p ? c.chromaColTo : c.lumaTo;
      const int32_t rowFrom = p ? c.chromaRowFrom : c.miRow, rowTo = p ? c.chromaRowTo : c.miRow + c.bh4;
      for (int32_t i = 0; i < s->miStride; ++i) {
        const bool zero = i >= colFrom && i < colTo;
        EXPECT_EQ(zero ? 0 : 9, s->AboveLevelContext[p][i]) << "plane " << p << " column " << i;
        EXPECT_EQ(zero ? 0 : 2, s->AboveDcContext[p][i]) << "plane " << p << " column " << i;
      }
      for (int32_t i = 0; i < s->miRowsAllocated; ++i) {
        const bool zero = i >= rowFrom && i < rowTo;
        EXPECT_EQ(zero ? 0 : 9, s->LeftLevelContext[p][i]) << "plane " << p << " row " << i;
        EXPECT_EQ(zero ? 0 : 1, s->LeftDcContext[p][i]) << "plane " << p << " row " << i;
      }
    }
  }
}

TEST(Av1ResidualTest, BlockDecodedAtBounds) {
  StatePtr s = MakeState({1, 1, 3, 64, 64, false});
  memset(s->BlockDecoded, 1, sizeof(s->BlockDecoded));
  s->BlockDecoded[1][0][35] = 0;
  const struct {
    int32_t plane, row, col;
    int want;
  } cases[] = {{0, -1, -1, 1}, {0, 34, 34, 1}, {0, -2, 0, 0}, {0, 0, 35, 0}, {2, 35, 0, 0},
               {1, -1, 34, 0}, {1, 0, -2, 0}, {3, 0, 0, 0},  {-1, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(c.want, Av1BlockDecodedAt(s.get(), c.plane, c.row, c.col)) << c.plane << " " << c.row << " " << c.col;
}

TEST(Av1ResidualTest, FindTxSize) {
  for (int32_t txSz = 0; txSz < 19; ++txSz) EXPECT_EQ(txSz, Av1FindTxSize(t::Tx_Width[txSz], t::Tx_Height[txSz]));
  EXPECT_EQ(TX_4X4, Av1FindTxSize(4, 64));
  EXPECT_EQ(TX_4X4, Av1FindTxSize(128, 128));
}

}  // namespace
