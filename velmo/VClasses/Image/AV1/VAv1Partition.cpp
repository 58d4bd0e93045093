#include "VAv1Partition.h"
#include "VAv1InterModeInfo.h"
#include "VAv1IntraPred.h"
#include "VAv1ModeInfo.h"
#include "VAv1Residual.h"
#include "VAv1TileGroup.h"
#include "VAv1Fill.h"
#include <stddef.h>

namespace velmo {
namespace {
#include "VAv1Tables.inc"

inline size_t At(const Av1CodecState* s, int32_t row, int32_t col) { return size_t(row) * size_t(s->miStride) + size_t(col); }

// The partition CDF of a block size (by Mi_Width_Log2) and its symbol count.
uint16_t* PartitionCdf(Av1CdfContext* c, int32_t bsl, int32_t ctx, int32_t* n) {
  switch (bsl) {
    case 1: *n = 4; return c->PartitionW8Cdf[ctx];
    case 2: *n = 10; return c->PartitionW16Cdf[ctx];
    case 3: *n = 10; return c->PartitionW32Cdf[ctx];
    case 4: *n = 10; return c->PartitionW64Cdf[ctx];
    default: *n = 8; return c->PartitionW128Cdf[ctx];
  }
}

// The probability (on 32768) of partition type t in an n-symbol CDF of
// increasing cumulative values; 0 for a type the CDF does not have.
int32_t Probability(const uint16_t* cdf, int32_t n, int32_t t) {
  if (t >= n) return 0;
  return t == 0 ? cdf[0] : int32_t(cdf[t]) - int32_t(cdf[t - 1]);
}

// split_or_horz / split_or_vert: one bool on the CDF {32768 - psum, 32768}
// derived from the partition CDF, which is not adapted. The first value is
// kept within 1..32767 so that neither answer has probability 0 even when
// the adapted CDF would give it.
int32_t ReadSplitBool(Av1SymbolDecoder* d, const uint16_t* cdf, int32_t n, const int32_t* types, int32_t count) {
  int32_t psum = 0;
  for (int32_t i = 0; i < count; ++i) psum += Probability(cdf, n, types[i]);
  int32_t first = 32768 - psum;
  if (first < 1) first = 1;
  if (first > 32767) first = 32767;
  uint16_t bool2[3] = {uint16_t(first), 32768, 0};
  // A private copy: its adaptation is discarded.
  return Av1ReadSymbol(d, bool2, 2);
}

// Writes the map entries that later blocks and filters read before the
// residual: modes, reference frames, skip-mode and filter bytes, vectors.
void WriteModeMaps(Av1CodecState* s, int32_t bw4, int32_t bh4) {
  const Av1BlockInfo& b = s->block;
  const uint8_t ref1 = uint8_t(b.RefFrame[1] > 0 ? b.RefFrame[1] : 0);
  const uint8_t skipMode = uint8_t((b.skip_mode ? 2 : 0) | (b.RefFrame[1] > 0 ? 1 : 0));
  const uint8_t filters = uint8_t(((b.interp_filter[1] & 3) << 2) | (b.interp_filter[0] & 3));
  const bool uv = !b.is_inter && b.HasChroma;
  const uint8_t ref0 = uint8_t(b.RefFrame[0] > 0 ? b.RefFrame[0] : 0);
  // Byte maps are filled a row at a time (FillRow).
  for (int32_t y = 0; y < bh4; ++y) {
    const size_t row = At(s, b.MiRow + y, b.MiCol);
    FillRow(s->YModes + row, uint8_t(b.YMode), bw4);
    if (uv) FillRow(s->UVModes + row, uint8_t(b.UVMode), bw4);
    FillRow(s->RefFrames[0] + row, ref0, bw4);
    FillRow(s->RefFrames[1] + row, ref1, bw4);
    FillRow(s->SkipModes + row, skipMode, bw4);
    FillRow(s->InterpFilters + row, filters, bw4);
    if (b.is_inter)
      for (int32_t x = 0; x < bw4; ++x) {
        s->Mvs[0][row + size_t(x)] = b.Mv[0];
        s->Mvs[1][row + size_t(x)] = b.Mv[1];
      }
  }
}

// The entries written after the residual.
void WriteBlockMaps(Av1CodecState* s, int32_t bw4, int32_t bh4) {
  const Av1BlockInfo& b = s->block;
  uint8_t deltas[4];
  for (int i = 0; i < 4; ++i) deltas[i] = uint8_t(int8_t(s->DeltaLF[i]));
  const bool palettes = s->allow_screen_content_tools && s->PaletteSizes[0] && s->PaletteColors[0];
  // The palette cache reads a neighbour's colours only up to its palette
  // size: a plane without a palette leaves its colour entries as they are.
  const bool colorsY = palettes && b.PaletteSizeY > 0, colorsUV = palettes && b.PaletteSizeUV > 0;
  // Byte maps are filled a row at a time (FillRow); the four loop-filter
  // deltas of a position are copied as one 32-bit value.
  uint32_t deltaWord;
  __builtin_memcpy(&deltaWord, deltas, 4);
  for (int32_t y = 0; y < bh4; ++y) {
    const size_t row = At(s, b.MiRow + y, b.MiCol);
    FillRow(s->IsInters + row, b.is_inter, bw4);
    FillRow(s->Skips + row, b.skip, bw4);
    FillRow(s->MiSizes + row, uint8_t(b.MiSize), bw4);
    FillRow(s->SegmentIds + row, uint8_t(b.segment_id), bw4);
    uint8_t* const deltaRow = s->DeltaLFs + 4 * row;
    for (int32_t x = 0; x < bw4; ++x) __builtin_memcpy(deltaRow + 4 * x, &deltaWord, 4);
    if (palettes) {
      FillRow(s->PaletteSizes[0] + row, uint8_t(b.PaletteSizeY), bw4);
      FillRow(s->PaletteSizes[1] + row, uint8_t(b.PaletteSizeUV), bw4);
    }
    for (int32_t x = 0; x < bw4; ++x) {
      const size_t i = row + size_t(x);
      if (colorsY)
        for (int k = 0; k < 8; ++k) s->PaletteColors[0][8 * i + size_t(k)] = b.palette_colors_y[k];
      if (colorsUV)
        for (int k = 0; k < 8; ++k) s->PaletteColors[1][8 * i + size_t(k)] = b.palette_colors_u[k];
    }
  }
}

}  // namespace

void Av1DecodePartition(Av1CodecState* s, Av1SymbolDecoder* d, int32_t r, int32_t c, int32_t bSize) {
  if (r >= s->MiRows || c >= s->MiCols) return;
  if (bSize < 0 || bSize >= BLOCK_INVALID) return;
  Av1BlockInfo& b = s->block;
  b.AvailU = Av1IsInside(s, r - 1, c);
  b.AvailL = Av1IsInside(s, r, c - 1);
  const int32_t half = Num_4x4_Blocks_Wide[bSize] >> 1;
  const int32_t quarter = half >> 1;
  const bool hasRows = (r + half) < s->MiRows;
  const bool hasCols = (c + half) < s->MiCols;
  int32_t partition;
  if (bSize < BLOCK_8X8) {
    partition = PARTITION_NONE;
  } else {
    const int32_t bsl = Mi_Width_Log2[bSize];
    const int32_t above = b.AvailU && Mi_Width_Log2[s->MiSizes[At(s, r - 1, c)]] < bsl;
    const int32_t left = b.AvailL && Mi_Height_Log2[s->MiSizes[At(s, r, c - 1)]] < bsl;
    int32_t n = 0;
    uint16_t* cdf = PartitionCdf(s->tileCdfs, bsl, left * 2 + above, &n);
    if (hasRows && hasCols) {
      partition = Av1ReadSymbol(d, cdf, n);
    } else if (hasCols) {
      const int32_t types[6] = {PARTITION_VERT, PARTITION_SPLIT, PARTITION_HORZ_A, PARTITION_VERT_A, PARTITION_VERT_B,
                                PARTITION_VERT_4};
      partition = ReadSplitBool(d, cdf, n, types, bSize == BLOCK_128X128 ? 5 : 6) ? PARTITION_SPLIT : PARTITION_HORZ;
    } else if (hasRows) {
      const int32_t types[6] = {PARTITION_HORZ, PARTITION_SPLIT, PARTITION_HORZ_A, PARTITION_HORZ_B, PARTITION_VERT_A,
                                PARTITION_HORZ_4};
      partition = ReadSplitBool(d, cdf, n, types, bSize == BLOCK_128X128 ? 5 : 6) ? PARTITION_SPLIT : PARTITION_VERT;
    } else {
      partition = PARTITION_SPLIT;
    }
  }
#ifdef VELMO_TEST_HOOKS
  if (Av1TestParseLog* log = Av1TestParseLogNow()) Av1TestCount(log->partitions[partition]);
#endif
  const int32_t subSize = Partition_Subsize[partition][bSize];
  // An impossible pair ends this partition without decoding anything in it.
  if (subSize < 0 || subSize >= BLOCK_INVALID) return;
  const int32_t splitSize = Partition_Subsize[PARTITION_SPLIT][bSize];
  switch (partition) {
    case PARTITION_NONE:
      Av1DecodeBlock(s, d, r, c, subSize);
      break;
    case PARTITION_HORZ:
      Av1DecodeBlock(s, d, r, c, subSize);
      if (hasRows) Av1DecodeBlock(s, d, r + half, c, subSize);
      break;
    case PARTITION_VERT:
      Av1DecodeBlock(s, d, r, c, subSize);
      if (hasCols) Av1DecodeBlock(s, d, r, c + half, subSize);
      break;
    case PARTITION_SPLIT:
      Av1DecodePartition(s, d, r, c, subSize);
      Av1DecodePartition(s, d, r, c + half, subSize);
      Av1DecodePartition(s, d, r + half, c, subSize);
      Av1DecodePartition(s, d, r + half, c + half, subSize);
      break;
    case PARTITION_HORZ_A:
      Av1DecodeBlock(s, d, r, c, splitSize);
      Av1DecodeBlock(s, d, r, c + half, splitSize);
      Av1DecodeBlock(s, d, r + half, c, subSize);
      break;
    case PARTITION_HORZ_B:
      Av1DecodeBlock(s, d, r, c, subSize);
      Av1DecodeBlock(s, d, r + half, c, splitSize);
      Av1DecodeBlock(s, d, r + half, c + half, splitSize);
      break;
    case PARTITION_VERT_A:
      Av1DecodeBlock(s, d, r, c, splitSize);
      Av1DecodeBlock(s, d, r + half, c, splitSize);
      Av1DecodeBlock(s, d, r, c + half, subSize);
      break;
    case PARTITION_VERT_B:
      Av1DecodeBlock(s, d, r, c, subSize);
      Av1DecodeBlock(s, d, r, c + half, splitSize);
      Av1DecodeBlock(s, d, r + half, c + half, splitSize);
      break;
    case PARTITION_HORZ_4:
      for (int32_t i = 0; i < 4; ++i)
        if (i < 3 || r + quarter * 3 < s->MiRows) Av1DecodeBlock(s, d, r + quarter * i, c, subSize);
      break;
    default:  // PARTITION_VERT_4
      for (int32_t i = 0; i < 4; ++i)
        if (i < 3 || c + quarter * 3 < s->MiCols) Av1DecodeBlock(s, d, r, c + quarter * i, subSize);
      break;
  }
}

void Av1DecodeBlock(Av1CodecState* s, Av1SymbolDecoder* d, int32_t r, int32_t c, int32_t subSize) {
  if (subSize < 0 || subSize >= BLOCK_INVALID) return;
  Av1BlockInfo& b = s->block;
  b.MiRow = r;
  b.MiCol = c;
  b.MiSize = subSize;
  const int32_t bw4 = Num_4x4_Blocks_Wide[subSize], bh4 = Num_4x4_Blocks_High[subSize];
  const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
  if (bh4 == 1 && ssy && (r & 1) == 0)
    b.HasChroma = 0;
  else if (bw4 == 1 && ssx && (c & 1) == 0)
    b.HasChroma = 0;
  else
    b.HasChroma = s->seq.NumPlanes > 1;
  b.AvailU = Av1IsInside(s, r - 1, c);
  b.AvailL = Av1IsInside(s, r, c - 1);
  b.AvailUChroma = b.AvailU;
  b.AvailLChroma = b.AvailL;
  if (b.HasChroma) {
    if (ssy && bh4 == 1) b.AvailUChroma = Av1IsInside(s, r - 2, c);
    if (ssx && bw4 == 1) b.AvailLChroma = Av1IsInside(s, r, c - 2);
  } else {
    b.AvailUChroma = 0;
    b.AvailLChroma = 0;
  }
  // Mode info. The frame header refuses inter frames (this decoder keeps no
  // reference frames), so Av1Decode reaches only the intra form; the inter
  // form serves a codec state that has references.
  if (s->FrameIsIntra) {
    b.RefFrame[0] = INTRA_FRAME;
    b.RefFrame[1] = AV1_REF_NONE;
    b.skip_mode = 0;
    b.interintra = 0;
    b.interp_filter[0] = b.interp_filter[1] = 0;
    b.Mv[0] = b.Mv[1] = 0;
    Av1ReadIntraFrameModeInfo(s, d);
  } else {
    Av1ReadInterFrameModeInfo(s, d);
  }
  Av1ReadPaletteTokens(s, d);
  Av1ReadBlockTxSize(s, d);
#ifdef VELMO_TEST_HOOKS
  if (Av1TestParseLog* log = Av1TestParseLogNow()) {
    Av1TestCount(log->blocks);
    Av1TestCount(log->blockSizes[b.MiSize]);
    Av1TestCount(log->segmentIds[b.segment_id & 7]);
    if (b.skip) Av1TestCount(log->skips);
    if (b.Lossless) Av1TestCount(log->losslessBlocks);
    Av1TestCount(log->txSizes[b.TxSize]);
  }
#endif
  if (b.skip) Av1ResetBlockContext(s, bw4, bh4);
  WriteModeMaps(s, bw4, bh4);
  // compute_prediction: intra block copy and inter blocks are predicted for the
  // whole block here; intra prediction runs per transform block inside the
  // residual walk.
  if (b.is_inter) Av1ComputePrediction(s);
  Av1Residual(s, d);
  WriteBlockMaps(s, bw4, bh4);
}

int32_t Av1AboveTxWidth(const Av1CodecState* s, int32_t row, int32_t col) {
  const Av1BlockInfo& b = s->block;
  if (row == b.MiRow) {
    if (!b.AvailU) return 64;
    const size_t a = At(s, row - 1, col);
    if (s->Skips[a] && s->IsInters[a]) return 4 * Num_4x4_Blocks_Wide[s->MiSizes[a]];
  }
  return Tx_Width[s->InterTxSizes[At(s, row - 1, col)]];
}

int32_t Av1LeftTxHeight(const Av1CodecState* s, int32_t row, int32_t col) {
  const Av1BlockInfo& b = s->block;
  if (col == b.MiCol) {
    if (!b.AvailL) return 64;
    const size_t l = At(s, row, col - 1);
    if (s->Skips[l] && s->IsInters[l]) return 4 * Num_4x4_Blocks_High[s->MiSizes[l]];
  }
  return Tx_Height[s->InterTxSizes[At(s, row, col - 1)]];
}

}  // namespace velmo
