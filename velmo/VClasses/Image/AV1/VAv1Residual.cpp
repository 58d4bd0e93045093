#include "VAv1Residual.h"
#include "VAv1Coeffs.h"
#include "VAv1IntraPred.h"
#include "VAv1Transform.h"
#include "VAv1Fill.h"
#ifdef VELMO_TEST_HOOKS
#include "VAv1TileGroup.h"
#endif

namespace velmo {

namespace {
#include "VAv1Tables.inc"

constexpr int32_t kBlockSizes = 22;   // BLOCK_SIZES
constexpr int32_t kTxSizesAll = 19;   // TX_SIZES_ALL

// Planes the current block carries whose context arrays exist.
int32_t BlockPlanes(const Av1CodecState* s) {
  if (!s->block.HasChroma || s->seq.NumPlanes < 3) return 1;
  return s->AboveLevelContext[2] && s->LeftLevelContext[2] ? 3 : 1;
}

inline int32_t ValidTxSize(int32_t txSz) { return uint32_t(txSz) < uint32_t(kTxSizesAll) ? txSz : TX_4X4; }

// get_plane_residual_size(size, plane); BLOCK_INVALID when the subsampling
// cannot carry the size.
int32_t PlaneResidualSize(const Av1CodecState* s, int32_t size, int32_t plane) {
  if (uint32_t(size) >= uint32_t(kBlockSizes)) return BLOCK_INVALID;
  const int ssx = plane ? s->seq.subsampling_x : 0, ssy = plane ? s->seq.subsampling_y : 0;
  return Subsampled_Size[size][ssx][ssy];
}

}  // namespace

int32_t Av1FindTxSize(int32_t w, int32_t h) {
  for (int32_t t = 0; t < kTxSizesAll; ++t)
    if (Tx_Width[t] == w && Tx_Height[t] == h) return t;
  return TX_4X4;
}

int32_t Av1GetTxSize(const Av1CodecState* s, int32_t plane, int32_t txSz) {
  if (plane == 0) return ValidTxSize(txSz);
  const int32_t planeSz = PlaneResidualSize(s, s->block.MiSize, plane);
  if (planeSz >= kBlockSizes) return TX_4X4;
  const int32_t uvTx = Max_Tx_Size_Rect[planeSz];
  if (Tx_Width[uvTx] == 64 || Tx_Height[uvTx] == 64) {
    if (Tx_Width[uvTx] == 16) return TX_16X32;
    if (Tx_Height[uvTx] == 16) return TX_32X16;
    return TX_32X32;
  }
  return uvTx;
}

uint8_t Av1BlockDecodedAt(const Av1CodecState* s, int32_t plane, int32_t row, int32_t col) {
  if (uint32_t(plane) > 2u || row < -1 || row > 34 || col < -1 || col > 34) return 0;
  return s->BlockDecoded[plane][row + 1][col + 1];
}

void Av1ResetBlockContext(Av1CodecState* s, int32_t bw4, int32_t bh4) {
  const Av1BlockInfo& b = s->block;
  const int32_t planes = BlockPlanes(s);
  for (int32_t p = 0; p < planes; ++p) {
    const int ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    for (int32_t i = b.MiCol >> ssx; i < ((b.MiCol + bw4) >> ssx); ++i) {
      s->AboveLevelContext[p][i] = 0;
      s->AboveDcContext[p][i] = 0;
    }
    for (int32_t i = b.MiRow >> ssy; i < ((b.MiRow + bh4) >> ssy); ++i) {
      s->LeftLevelContext[p][i] = 0;
      s->LeftDcContext[p][i] = 0;
    }
  }
}

#ifdef VELMO_TEST_HOOKS
namespace {

// Test builds: describes the transform block in the attached log's probe
// when it covers the sample asked about.
void ProbeTransformBlock(const Av1CodecState* s, int32_t plane, int32_t startX, int32_t startY, int32_t txSz,
                         int32_t txType) {
  Av1TestParseLog* log = Av1TestParseLogNow();
  if (!log || !log->probe.active) return;
  Av1TestBlockProbe& p = log->probe;
  if (p.plane != plane || p.x < startX || p.x >= startX + Tx_Width[txSz] || p.y < startY ||
      p.y >= startY + Tx_Height[txSz])
    return;
  const Av1BlockInfo& b = s->block;
  ++p.found;
  p.MiRow = b.MiRow;
  p.MiCol = b.MiCol;
  p.MiSize = b.MiSize;
  p.YMode = b.YMode;
  p.UVMode = b.UVMode;
  p.AngleDeltaY = b.AngleDeltaY;
  p.AngleDeltaUV = b.AngleDeltaUV;
  p.CflAlphaU = b.CflAlphaU;
  p.CflAlphaV = b.CflAlphaV;
  p.PaletteSize = plane ? b.PaletteSizeUV : b.PaletteSizeY;
  p.segment_id = b.segment_id;
  p.skip = b.skip;
  p.Lossless = b.Lossless;
  p.use_filter_intra = b.use_filter_intra;
  p.use_intrabc = b.use_intrabc;
  p.TxSize = txSz;
  p.TxType = txType;
}

}  // namespace
#endif

void Av1TransformBlock(Av1CodecState* s, Av1SymbolDecoder* d, int32_t plane, int32_t baseX, int32_t baseY,
                       int32_t txSz, int32_t x, int32_t y) {
  Av1BlockInfo& b = s->block;
  const int32_t startX = baseX + 4 * x, startY = baseY + 4 * y;
  const int ssx = plane ? s->seq.subsampling_x : 0, ssy = plane ? s->seq.subsampling_y : 0;
  if (startX >= ((s->MiCols * 4) >> ssx) || startY >= ((s->MiRows * 4) >> ssy)) return;
  const int32_t row = (startY << ssy) >> 2, col = (startX << ssx) >> 2;
  const int32_t sbMask = s->seq.use_128x128_superblock ? 31 : 15;
  const int32_t sbRow = (row & sbMask) >> ssy, sbCol = (col & sbMask) >> ssx;
  const int32_t stepX = Tx_Width[txSz] >> 2, stepY = Tx_Height[txSz] >> 2;

  // Prediction and reconstruction write the frame; a state without planes
  // (tests of the syntax alone) only reads.
  const bool haveFrame = s->frameBuffers[plane] != nullptr;
  if (!b.is_inter) {
    // Prediction of the transform block from the samples of the blocks
    // decoded before: palette, intra modes, chroma from luma.
    const int32_t paletteSize = plane == 0 ? b.PaletteSizeY : b.PaletteSizeUV;
    const int32_t w = Tx_Width[txSz], h = Tx_Height[txSz];
    if (!haveFrame) {
    } else if (paletteSize > 0) {
      // The colour map covers at most a 64x64 block.
      if (4 * x + w <= 64 && 4 * y + h <= 64) {
        const uint16_t* palette =
            plane == 0 ? b.palette_colors_y : (plane == 1 ? b.palette_colors_u : b.palette_colors_v);
        const uint8_t* map = (plane == 0 ? b.ColorMapY : b.ColorMapUV) + 4 * y * 64 + 4 * x;
        Av1PredictPalette(s->frameBuffers[plane], s->planeStrides[plane], startX, startY, w, h, palette, map, 64);
      }
    } else {
      const bool cfl = plane != 0 && b.UVMode == UV_CFL_PRED;
      const int32_t mode = plane == 0 ? b.YMode : (cfl ? DC_PRED : b.UVMode);
      const bool haveLeft = (plane == 0 ? b.AvailL : b.AvailLChroma) || x > 0;
      const bool haveAbove = (plane == 0 ? b.AvailU : b.AvailUChroma) || y > 0;
      Av1PredictIntra(s, plane, startX, startY, haveLeft, haveAbove,
                      Av1BlockDecodedAt(s, plane, sbRow - 1, sbCol + stepX) != 0,
                      Av1BlockDecodedAt(s, plane, sbRow + stepY, sbCol - 1) != 0, mode, Tx_Width_Log2[txSz],
                      Tx_Height_Log2[txSz]);
      if (cfl) Av1PredictCfl(s, plane, startX, startY, txSz);
    }
    if (plane == 0) {
      s->MaxLumaW = startX + 4 * stepX;
      s->MaxLumaH = startY + 4 * stepY;
    }
  }
  int32_t eob = 0;
  if (!b.skip) {
    Av1CoeffExtent extent;
    eob = Av1ReadCoeffs(s, d, plane, startX, startY, txSz, &extent);
    // Dequantise Quant, inverse-transform it for PlaneTxType and add the
    // residual to the frame; only the part that holds nonzero levels.
    if (eob > 0 && haveFrame) {
      if (extent.rows > 0)
        Av1Reconstruct(s, plane, startX, startY, txSz, extent);
    }
  }
#ifdef VELMO_TEST_HOOKS
  ProbeTransformBlock(s, plane, startX, startY, txSz, eob > 0 ? s->PlaneTxType : -1);
#endif
  // One fill per row of the transform block (a byte store in a loop would
  // make the compiler reload the state after each one).
  const int64_t miStride = s->miStride;
  uint8_t* lf = s->LoopfilterTxSizes[plane] + int64_t(row >> ssy) * miStride + (col >> ssx);
  for (int32_t i = 0; i < stepY; ++i, lf += miStride) FillRow(lf, txSz, stepX);
  const int32_t decodedCols = stepX < 35 - sbCol ? stepX : 35 - sbCol;
  for (int32_t i = 0; i < stepY && decodedCols > 0; ++i) {
    const int32_t r = sbRow + i;
    if (r > 34) break;
    FillRow(&s->BlockDecoded[plane][r + 1][sbCol + 1], 1, decodedCols);
  }
}

void Av1TransformTree(Av1CodecState* s, Av1SymbolDecoder* d, int32_t startX, int32_t startY, int32_t w,
                      int32_t h) {
  if (startX >= s->MiCols * 4 || startY >= s->MiRows * 4) return;
  const int32_t t = ValidTxSize(s->InterTxSizes[int64_t(startY >> 2) * s->miStride + (startX >> 2)]);
  if (w <= Tx_Width[t] && h <= Tx_Height[t]) {
    Av1TransformBlock(s, d, 0, startX, startY, Av1FindTxSize(w, h), 0, 0);
  } else if (w > h) {
    Av1TransformTree(s, d, startX, startY, w / 2, h);
    Av1TransformTree(s, d, startX + w / 2, startY, w / 2, h);
  } else if (w < h) {
    Av1TransformTree(s, d, startX, startY, w, h / 2);
    Av1TransformTree(s, d, startX, startY + h / 2, w, h / 2);
  } else {
    Av1TransformTree(s, d, startX, startY, w / 2, h / 2);
    Av1TransformTree(s, d, startX + w / 2, startY, w / 2, h / 2);
    Av1TransformTree(s, d, startX, startY + h / 2, w / 2, h / 2);
    Av1TransformTree(s, d, startX + w / 2, startY + h / 2, w / 2, h / 2);
  }
}

void Av1Residual(Av1CodecState* s, Av1SymbolDecoder* d) {
  const Av1BlockInfo& b = s->block;
  if (uint32_t(b.MiSize) >= uint32_t(kBlockSizes)) return;
  const int32_t bw4 = Num_4x4_Blocks_Wide[b.MiSize], bh4 = Num_4x4_Blocks_High[b.MiSize];
  const int32_t widthChunks = bw4 >> 4 > 1 ? bw4 >> 4 : 1;
  const int32_t heightChunks = bh4 >> 4 > 1 ? bh4 >> 4 : 1;
  const int32_t miSizeChunk = (widthChunks > 1 || heightChunks > 1) ? int32_t(BLOCK_64X64) : b.MiSize;
  const int32_t planes = BlockPlanes(s);
  for (int32_t chunkY = 0; chunkY < heightChunks; ++chunkY) {
    for (int32_t chunkX = 0; chunkX < widthChunks; ++chunkX) {
      for (int32_t plane = 0; plane < planes; ++plane) {
        const int32_t planeSz = PlaneResidualSize(s, miSizeChunk, plane);
        // A size the subsampling cannot carry (never in a conforming
        // stream) has no residual to walk.
        if (planeSz >= kBlockSizes) continue;
        if (plane && PlaneResidualSize(s, b.MiSize, plane) >= kBlockSizes) continue;
        const int32_t txSz = b.Lossless ? int32_t(TX_4X4) : Av1GetTxSize(s, plane, b.TxSize);
        const int32_t stepX = Tx_Width[txSz] >> 2, stepY = Tx_Height[txSz] >> 2;
        const int32_t num4x4W = Num_4x4_Blocks_Wide[planeSz], num4x4H = Num_4x4_Blocks_High[planeSz];
        const int ssx = plane ? s->seq.subsampling_x : 0, ssy = plane ? s->seq.subsampling_y : 0;
        if (b.is_inter && !b.Lossless && plane == 0) {
          Av1TransformTree(s, d, (b.MiCol + (chunkX << 4)) * 4, (b.MiRow + (chunkY << 4)) * 4, num4x4W * 4,
                           num4x4H * 4);
        } else {
          const int32_t baseX = (b.MiCol >> ssx) * 4, baseY = (b.MiRow >> ssy) * 4;
          for (int32_t y = 0; y < num4x4H; y += stepY)
            for (int32_t x = 0; x < num4x4W; x += stepX)
              Av1TransformBlock(s, d, plane, baseX, baseY, txSz, x + ((chunkX << 4) >> ssx),
                                y + ((chunkY << 4) >> ssy));
        }
      }
    }
  }
}

}  // namespace velmo
