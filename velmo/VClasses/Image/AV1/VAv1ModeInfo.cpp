#include "VAv1ModeInfo.h"
#include "VAv1MvPred.h"
#include "VAv1Partition.h"
#include "VAv1TileGroup.h"
#include <stddef.h>

namespace velmo {
namespace {
#include "VAv1Tables.inc"

constexpr int32_t kMaxAngleDelta = 3;
constexpr int32_t kDeltaSmall = 3;  // DELTA_Q_SMALL, DELTA_LF_SMALL
constexpr int32_t kMaxLoopFilter = 63;
constexpr int32_t kMaxVarTxDepth = 2;
constexpr int32_t kSegLvlSkip = 6;
constexpr int32_t kCflSignZero = 0, kCflSignNeg = 1;
constexpr int32_t kIntrabcDelayPixels = 256;  // INTRABC_DELAY_PIXELS
constexpr int32_t kMvIntrabcContext = 1;      // MV_INTRABC_CONTEXT
constexpr int32_t kClass0Size = 2;            // CLASS0_SIZE
// mv_joint values: which components are non-zero.
constexpr int32_t kMvJointHnzvz = 1, kMvJointHzvnz = 2, kMvJointHnzvnz = 3;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline size_t At(const Av1CodecState* s, int32_t row, int32_t col) { return size_t(row) * size_t(s->miStride) + size_t(col); }
inline int32_t BlockWidth(int32_t bs) { return 4 * Num_4x4_Blocks_Wide[bs]; }
inline int32_t BlockHeight(int32_t bs) { return 4 * Num_4x4_Blocks_High[bs]; }
inline bool IsDirectional(int32_t mode) { return mode >= V_PRED && mode <= D67_PRED; }

#ifdef VELMO_TEST_HOOKS
#define AV1_COUNT(field) \
  do {                                                               \
    if (Av1TestParseLog* log_ = Av1TestParseLogNow()) Av1TestCount(log_->field); \
  } while (0)
#else
#define AV1_COUNT(field) \
  do {                   \
  } while (0)
#endif

// intra_segment_id.
void IntraSegmentId(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  if (s->segmentation_enabled)
    Av1ReadSegmentId(s, d);
  else
    b.segment_id = 0;
  b.Lossless = s->LosslessArray[b.segment_id];
}

void ReadCflAlphas(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  Av1CdfContext* c = s->tileCdfs;
  const int32_t signs = Av1ReadSymbol(d, c->CflSignCdf, 8);
  const int32_t signU = (signs + 1) / 3, signV = (signs + 1) % 3;
  b.CflAlphaU = 0;
  b.CflAlphaV = 0;
  if (signU != kCflSignZero) {
    const int32_t ctx = (signU - 1) * 3 + signV;
    b.CflAlphaU = 1 + Av1ReadSymbol(d, c->CflAlphaCdf[ctx], 16);
    if (signU == kCflSignNeg) b.CflAlphaU = -b.CflAlphaU;
  }
  if (signV != kCflSignZero) {
    const int32_t ctx = (signV - 1) * 3 + signU;
    b.CflAlphaV = 1 + Av1ReadSymbol(d, c->CflAlphaCdf[ctx], 16);
    if (signV == kCflSignNeg) b.CflAlphaV = -b.CflAlphaV;
  }
}

void FilterIntraModeInfo(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  b.use_filter_intra = 0;
  const int32_t w = BlockWidth(b.MiSize), h = BlockHeight(b.MiSize);
  if (s->seq.enable_filter_intra && b.YMode == DC_PRED && b.PaletteSizeY == 0 && (w > h ? w : h) <= 32) {
    b.use_filter_intra = uint8_t(Av1ReadSymbol(d, s->tileCdfs->FilterIntraCdf[b.MiSize], 2));
    if (b.use_filter_intra) {
      b.filter_intra_mode = Av1ReadSymbol(d, s->tileCdfs->FilterIntraModeCdf, 5);
      AV1_COUNT(filterIntra);
    }
  }
}

// delta_q_abs / delta_lf_abs with their escape: the absolute value.
int32_t ReadDeltaAbs(Av1SymbolDecoder* d, uint16_t* cdf) {
  int32_t abs = Av1ReadSymbol(d, cdf, 4);
  if (abs == kDeltaSmall) {
    const int32_t n = int32_t(Av1ReadLiteral(d, 3)) + 1;
    abs = int32_t(Av1ReadLiteral(d, n)) + (1 << n) + 1;
  }
  return abs;
}

// intra_frame_mode_info and intra_block_mode_info after y_mode: the luma
// angle, the chroma mode with its angle or CfL alphas, the palette and
// filter intra.
void IntraModesAfterY(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  Av1CdfContext* c = s->tileCdfs;
  if (b.MiSize >= BLOCK_8X8 && IsDirectional(b.YMode))
    b.AngleDeltaY = Av1ReadSymbol(d, c->AngleDeltaCdf[b.YMode - V_PRED], 7) - kMaxAngleDelta;
  b.UVMode = DC_PRED;
  if (b.HasChroma) {
    const int32_t w = BlockWidth(b.MiSize), h = BlockHeight(b.MiSize);
    const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
    const bool cflAllowed = b.Lossless ? Subsampled_Size[b.MiSize][ssx][ssy] == BLOCK_4X4 : (w > h ? w : h) <= 32;
    b.UVMode = cflAllowed ? Av1ReadSymbol(d, c->UVModeCflAllowedCdf[b.YMode], 14)
                          : Av1ReadSymbol(d, c->UVModeCflNotAllowedCdf[b.YMode], 13);
    if (b.UVMode == UV_CFL_PRED) {
      ReadCflAlphas(s, d);
      AV1_COUNT(cfl);
    }
    if (b.MiSize >= BLOCK_8X8 && IsDirectional(b.UVMode))
      b.AngleDeltaUV = Av1ReadSymbol(d, c->AngleDeltaCdf[b.UVMode - V_PRED], 7) - kMaxAngleDelta;
  }
  if (b.AngleDeltaY || b.AngleDeltaUV) AV1_COUNT(angleDeltas);
  if (b.MiSize >= BLOCK_8X8 && BlockWidth(b.MiSize) <= 64 && BlockHeight(b.MiSize) <= 64 &&
      s->allow_screen_content_tools)
    Av1ReadPaletteModeInfo(s, d);
  FilterIntraModeInfo(s, d);
}

}  // namespace

void Av1ReadIntraFrameModeInfo(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  Av1CdfContext* c = s->tileCdfs;
  b.skip = 0;
  if (s->SegIdPreSkip) IntraSegmentId(s, d);
  b.skip_mode = 0;
  Av1ReadSkip(s, d);
  if (!s->SegIdPreSkip) IntraSegmentId(s, d);
  Av1ReadCdef(s, d);
  Av1ReadDeltaQIndex(s, d);
  Av1ReadDeltaLf(s, d);
  s->ReadDeltas = 0;
  b.RefFrame[0] = INTRA_FRAME;
  b.RefFrame[1] = AV1_REF_NONE;
  b.use_intrabc = s->allow_intrabc ? uint8_t(Av1ReadSymbol(d, c->IntrabcCdf, 2)) : 0;
  b.AngleDeltaY = b.AngleDeltaUV = 0;
  b.CflAlphaU = b.CflAlphaV = 0;
  b.use_filter_intra = 0;
  b.PaletteSizeY = b.PaletteSizeUV = 0;
  if (b.use_intrabc) {
    b.is_inter = 1;
    b.YMode = DC_PRED;
    b.UVMode = DC_PRED;
    b.motion_mode = 0;
    b.compound_type = 0;
    b.interp_filter[0] = b.interp_filter[1] = 3;  // BILINEAR
    Av1ReadIntrabcInfo(s, d);
    AV1_COUNT(intrabcBlocks);
    return;
  }
  b.is_inter = 0;
  const int32_t above = Intra_Mode_Context[b.AvailU ? int32_t(s->YModes[At(s, b.MiRow - 1, b.MiCol)]) : int32_t(DC_PRED)];
  const int32_t left = Intra_Mode_Context[b.AvailL ? int32_t(s->YModes[At(s, b.MiRow, b.MiCol - 1)]) : int32_t(DC_PRED)];
  b.YMode = Av1ReadSymbol(d, c->IntraFrameYModeCdf[above][left], 13);
  IntraModesAfterY(s, d);
}

void Av1ReadIntraBlockModeInfo(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  b.is_inter = 0;
  b.use_intrabc = 0;
  b.RefFrame[0] = INTRA_FRAME;
  b.RefFrame[1] = AV1_REF_NONE;
  b.AngleDeltaY = b.AngleDeltaUV = 0;
  b.CflAlphaU = b.CflAlphaV = 0;
  b.use_filter_intra = 0;
  b.PaletteSizeY = b.PaletteSizeUV = 0;
  // y_mode of an inter frame: the context is the block's size group.
  b.YMode = Av1ReadSymbol(d, s->tileCdfs->YModeCdf[Size_Group[b.MiSize]], 13);
  IntraModesAfterY(s, d);
}

int32_t Av1IntrabcPredictedMv(const Av1CodecState* s, const Av1MvStack& st) {
  int32_t pred = st.RefStackMv[0][0];
  if (pred == 0) pred = st.RefStackMv[1][0];
  if (pred != 0) return pred;
  const int32_t sbSize4 = s->seq.use_128x128_superblock ? 32 : 16;
  if (s->block.MiRow - sbSize4 < s->MiRowStart) return Av1PackMv(0, -(sbSize4 * 4 + kIntrabcDelayPixels) * 8);
  return Av1PackMv(-(sbSize4 * 4 * 8), 0);
}

void Av1ReadIntrabcInfo(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  Av1MvStack st;
  Av1FindIntrabcStack(s, &st);
  b.Mv[0] = Av1ReadMv(s, d, Av1IntrabcPredictedMv(s, st), kMvIntrabcContext);
  b.Mv[1] = 0;
}

int32_t Av1ReadMvComponent(Av1CodecState* s, Av1SymbolDecoder* d, int32_t mvCtx, int32_t comp) {
  Av1CdfContext* c = s->tileCdfs;
  const int32_t x = mvCtx & 1, k = comp & 1;
  const int32_t sign = Av1ReadSymbol(d, c->MvSignCdf[x][k], 2);
  const int32_t mvClass = Av1ReadSymbol(d, c->MvClassCdf[x][k], 11);
  int32_t mag;
  if (mvClass == 0) {
    const int32_t class0Bit = Av1ReadSymbol(d, c->MvClass0BitCdf[x][k], 2);
    const int32_t fr = s->force_integer_mv ? 3 : Av1ReadSymbol(d, c->MvClass0FrCdf[x][k][class0Bit], 4);
    const int32_t hp = s->allow_high_precision_mv ? Av1ReadSymbol(d, c->MvClass0HpCdf[x][k], 2) : 1;
    mag = ((class0Bit << 3) | (fr << 1) | hp) + 1;
  } else {
    int32_t bits = 0;
    for (int32_t i = 0; i < mvClass; ++i) bits |= Av1ReadSymbol(d, c->MvBitCdf[x][k][i], 2) << i;
    const int32_t fr = s->force_integer_mv ? 3 : Av1ReadSymbol(d, c->MvFrCdf[x][k], 4);
    const int32_t hp = s->allow_high_precision_mv ? Av1ReadSymbol(d, c->MvHpCdf[x][k], 2) : 1;
    mag = (kClass0Size << (mvClass + 2)) + ((bits << 3) | (fr << 1) | hp) + 1;
  }
  return sign ? -mag : mag;
}

int32_t Av1ReadMv(Av1CodecState* s, Av1SymbolDecoder* d, int32_t pred, int32_t mvCtx) {
  const int32_t joint = Av1ReadSymbol(d, s->tileCdfs->MvJointCdf[mvCtx & 1], 4);
  int32_t diffRow = 0, diffCol = 0;
  if (joint == kMvJointHzvnz || joint == kMvJointHnzvnz) diffRow = Av1ReadMvComponent(s, d, mvCtx, 0);
  if (joint == kMvJointHnzvz || joint == kMvJointHnzvnz) diffCol = Av1ReadMvComponent(s, d, mvCtx, 1);
  return Av1PackMv(int16_t(Av1MvRow(pred) + diffRow), int16_t(Av1MvCol(pred) + diffCol));
}

int32_t Av1NegDeinterleave(int32_t diff, int32_t ref, int32_t max) {
  if (!ref) return diff;
  if (ref >= max - 1) return max - diff - 1;
  if (2 * ref < max) {
    if (diff <= 2 * ref) return (diff & 1) ? ref + ((diff + 1) >> 1) : ref - (diff >> 1);
    return diff;
  }
  if (diff <= 2 * (max - ref - 1)) return (diff & 1) ? ref + ((diff + 1) >> 1) : ref - (diff >> 1);
  return max - (diff + 1);
}

void Av1ReadSegmentId(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  const int32_t prevUL = (b.AvailU && b.AvailL) ? s->SegmentIds[At(s, b.MiRow - 1, b.MiCol - 1)] : -1;
  const int32_t prevU = b.AvailU ? s->SegmentIds[At(s, b.MiRow - 1, b.MiCol)] : -1;
  const int32_t prevL = b.AvailL ? s->SegmentIds[At(s, b.MiRow, b.MiCol - 1)] : -1;
  int32_t pred;
  if (prevU == -1)
    pred = prevL == -1 ? 0 : prevL;
  else if (prevL == -1)
    pred = prevU;
  else
    pred = prevUL == prevU ? prevU : prevL;
  int32_t id;
  if (b.skip) {
    id = pred;
  } else {
    int32_t ctx;
    if (prevUL < 0)
      ctx = 0;
    else if (prevUL == prevU && prevUL == prevL)
      ctx = 2;
    else if (prevUL == prevU || prevUL == prevL || prevU == prevL)
      ctx = 1;
    else
      ctx = 0;
    const int32_t symbol = Av1ReadSymbol(d, s->tileCdfs->SegmentIdCdf[ctx], 8);
    id = Av1NegDeinterleave(symbol, pred, s->LastActiveSegId + 1);
  }
  // The segment tables have 8 rows whatever LastActiveSegId says.
  b.segment_id = Clamp(id, 0, 7);
}

void Av1ReadSkip(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  if (s->SegIdPreSkip && s->segmentation_enabled && s->FeatureEnabled[b.segment_id][kSegLvlSkip]) {
    b.skip = 1;
    return;
  }
  int32_t ctx = 0;
  if (b.AvailU) ctx += s->Skips[At(s, b.MiRow - 1, b.MiCol)] ? 1 : 0;
  if (b.AvailL) ctx += s->Skips[At(s, b.MiRow, b.MiCol - 1)] ? 1 : 0;
  b.skip = uint8_t(Av1ReadSymbol(d, s->tileCdfs->SkipCdf[ctx], 2));
}

void Av1ReadCdef(Av1CodecState* s, Av1SymbolDecoder* d) {
  const Av1BlockInfo& b = s->block;
  if (b.skip || s->CodedLossless || !s->seq.enable_cdef || s->allow_intrabc) return;
  const int32_t r = b.MiRow & ~15, c = b.MiCol & ~15;
  if (s->cdef_idx[At(s, r, c)] != 255) return;
  const uint8_t v = uint8_t(Av1ReadLiteral(d, s->cdef_bits));
  AV1_COUNT(cdefReads);
  const int32_t w4 = Num_4x4_Blocks_Wide[b.MiSize], h4 = Num_4x4_Blocks_High[b.MiSize];
  for (int32_t i = r; i < r + h4; i += 16)
    for (int32_t j = c; j < c + w4; j += 16) s->cdef_idx[At(s, i, j)] = v;
}

void Av1ReadDeltaQIndex(Av1CodecState* s, Av1SymbolDecoder* d) {
  const Av1BlockInfo& b = s->block;
  const int32_t sbSize = s->seq.use_128x128_superblock ? BLOCK_128X128 : BLOCK_64X64;
  if (b.MiSize == sbSize && b.skip) return;
  if (!s->ReadDeltas) return;
  AV1_COUNT(deltaQReads);
  const int32_t abs = ReadDeltaAbs(d, s->tileCdfs->DeltaQCdf);
  if (abs) {
    const int32_t reduced = Av1ReadLiteral(d, 1) ? -abs : abs;
    s->CurrentQIndex = Clamp(s->CurrentQIndex + reduced * (1 << s->delta_q_res), 1, 255);
  }
}

void Av1ReadDeltaLf(Av1CodecState* s, Av1SymbolDecoder* d) {
  const Av1BlockInfo& b = s->block;
  const int32_t sbSize = s->seq.use_128x128_superblock ? BLOCK_128X128 : BLOCK_64X64;
  if (b.MiSize == sbSize && b.skip) return;
  if (!s->ReadDeltas || !s->delta_lf_present) return;
  AV1_COUNT(deltaLfReads);
  const int32_t count = s->delta_lf_multi ? (s->seq.NumPlanes > 1 ? 4 : 2) : 1;
  for (int32_t i = 0; i < count; ++i) {
    uint16_t* cdf = s->delta_lf_multi ? s->tileCdfs->DeltaLFMultiCdf[i] : s->tileCdfs->DeltaLFCdf;
    const int32_t abs = ReadDeltaAbs(d, cdf);
    if (abs) {
      const int32_t reduced = Av1ReadLiteral(d, 1) ? -abs : abs;
      s->DeltaLF[i] = Clamp(s->DeltaLF[i] + reduced * (1 << s->delta_lf_res), -kMaxLoopFilter, kMaxLoopFilter);
    }
  }
}

void Av1ReadTxSize(Av1CodecState* s, Av1SymbolDecoder* d, bool allowSelect) {
  Av1BlockInfo& b = s->block;
  if (b.Lossless) {
    b.TxSize = TX_4X4;
    return;
  }
  const int32_t maxRect = Max_Tx_Size_Rect[b.MiSize];
  const int32_t maxDepth = Max_Tx_Depth[b.MiSize];
  b.TxSize = maxRect;
  if (b.MiSize > BLOCK_4X4 && allowSelect && s->TxMode == TX_MODE_SELECT) {
    int32_t aboveW = 0, leftH = 0;
    if (b.AvailU) {
      const size_t a = At(s, b.MiRow - 1, b.MiCol);
      aboveW = s->IsInters[a] ? BlockWidth(s->MiSizes[a]) : Av1AboveTxWidth(s, b.MiRow, b.MiCol);
    }
    if (b.AvailL) {
      const size_t l = At(s, b.MiRow, b.MiCol - 1);
      leftH = s->IsInters[l] ? BlockHeight(s->MiSizes[l]) : Av1LeftTxHeight(s, b.MiRow, b.MiCol);
    }
    const int32_t ctx = (aboveW >= Tx_Width[maxRect]) + (leftH >= Tx_Height[maxRect]);
    Av1CdfContext* c = s->tileCdfs;
    int32_t depth;
    if (maxDepth >= 4)
      depth = Av1ReadSymbol(d, c->Tx64x64Cdf[ctx], 3);
    else if (maxDepth == 3)
      depth = Av1ReadSymbol(d, c->Tx32x32Cdf[ctx], 3);
    else if (maxDepth == 2)
      depth = Av1ReadSymbol(d, c->Tx16x16Cdf[ctx], 3);
    else
      depth = Av1ReadSymbol(d, c->Tx8x8Cdf[ctx], 2);
    for (int32_t i = 0; i < depth; ++i) b.TxSize = Split_Tx_Size[b.TxSize];
  }
}

void Av1ReadVarTxSize(Av1CodecState* s, Av1SymbolDecoder* d, int32_t row, int32_t col, int32_t txSz, int32_t depth) {
  Av1BlockInfo& b = s->block;
  if (row >= s->MiRows || col >= s->MiCols) return;
  int32_t split = 0;
  if (txSz != TX_4X4 && depth != kMaxVarTxDepth) {
    const int32_t above = Av1AboveTxWidth(s, row, col) < Tx_Width[txSz];
    const int32_t left = Av1LeftTxHeight(s, row, col) < Tx_Height[txSz];
    const int32_t w = BlockWidth(b.MiSize), h = BlockHeight(b.MiSize);
    int32_t size = w > h ? w : h;
    if (size > 64) size = 64;
    int32_t maxTxSz = TX_4X4;  // find_tx_size(size, size)
    for (int32_t t = TX_4X4; t <= TX_64X64; ++t)
      if (Tx_Width[t] == size && Tx_Height[t] == size) maxTxSz = t;
    const int32_t ctx = Clamp((Tx_Size_Sqr_Up[txSz] != maxTxSz) * 3 + (TX_64X64 - maxTxSz) * 6 + above + left, 0, 20);
    split = Av1ReadSymbol(d, s->tileCdfs->TxfmSplitCdf[ctx], 2);
  }
  const int32_t w4 = Tx_Width[txSz] / 4, h4 = Tx_Height[txSz] / 4;
  if (split) {
    const int32_t sub = Split_Tx_Size[txSz];
    const int32_t stepW = Tx_Width[sub] / 4, stepH = Tx_Height[sub] / 4;
    for (int32_t i = 0; i < h4; i += stepH)
      for (int32_t j = 0; j < w4; j += stepW) Av1ReadVarTxSize(s, d, row + i, col + j, sub, depth + 1);
  } else {
    for (int32_t i = 0; i < h4; ++i)
      for (int32_t j = 0; j < w4; ++j) s->InterTxSizes[At(s, row + i, col + j)] = uint8_t(txSz);
    b.TxSize = txSz;
  }
}

void Av1ReadBlockTxSize(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  const int32_t bw4 = Num_4x4_Blocks_Wide[b.MiSize], bh4 = Num_4x4_Blocks_High[b.MiSize];
  if (s->TxMode == TX_MODE_SELECT && b.MiSize > BLOCK_4X4 && b.is_inter && !b.skip && !b.Lossless) {
    const int32_t maxTxSz = Max_Tx_Size_Rect[b.MiSize];
    const int32_t txW4 = Tx_Width[maxTxSz] / 4, txH4 = Tx_Height[maxTxSz] / 4;
    for (int32_t row = b.MiRow; row < b.MiRow + bh4; row += txH4)
      for (int32_t col = b.MiCol; col < b.MiCol + bw4; col += txW4) Av1ReadVarTxSize(s, d, row, col, maxTxSz, 0);
  } else {
    Av1ReadTxSize(s, d, !b.skip || !b.is_inter);
    for (int32_t row = b.MiRow; row < b.MiRow + bh4; ++row)
      for (int32_t col = b.MiCol; col < b.MiCol + bw4; ++col) s->InterTxSizes[At(s, row, col)] = uint8_t(b.TxSize);
  }
}

}  // namespace velmo
