// Partition and mode coding of the still-image encoder. Every superblock is
// split down to 8x8 blocks; a block picks the first of DC, V, H, SMOOTH and
// PAETH with the least distortion (SAD of the prediction when lossy, the sum
// of absolute Walsh-Hadamard levels when lossless), writes its mode info and
// residual with the contexts of AV1 spec 5.11 / 8.3.2, and is rebuilt into
// the codec state exactly as the decoder's residual walk (VAv1Residual.cpp)
// would rebuild it.
#include "VAv1EncBlock.h"
#include "VAv1Coeffs.h"
#include "VAv1EncCoeffs.h"
#include "VAv1IntraPred.h"
#include "VAv1Partition.h"
#include "VAv1RangeEncoder.h"
#include "VAv1Residual.h"
#include "VAv1State.h"
#include "VAv1Transform.h"
#include "VRuntime.h"
#include <stddef.h>

namespace velmo {
namespace {
#include "VAv1Tables.inc"

constexpr int32_t kCandidateCount = 5;
constexpr int32_t kCandidates[kCandidateCount] = {DC_PRED, V_PRED, H_PRED, SMOOTH_PRED, PAETH_PRED};
constexpr int32_t kAngleDeltaZero = 3;  // angle delta 0: symbol MAX_ANGLE_DELTA of 7

inline size_t At(const Av1CodecState* s, int32_t row, int32_t col) {
  return size_t(row) * size_t(s->miStride) + size_t(col);
}
inline bool IsDirectional(int32_t mode) { return mode >= V_PRED && mode <= D67_PRED; }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Whether a candidate mode may be tried: V needs the row above, H the
// column to the left, SMOOTH and PAETH both; DC always.
bool CandidateAllowed(int32_t mode, bool haveAbove, bool haveLeft) {
  switch (mode) {
    case V_PRED: return haveAbove;
    case H_PRED: return haveLeft;
    case SMOOTH_PRED:
    case PAETH_PRED: return haveAbove && haveLeft;
    default: return true;
  }
}

// The partition CDF of a block size (by Mi_Width_Log2) and its symbol count,
// as the decoder selects it.
uint16_t* PartitionCdf(Av1CdfContext* c, int32_t bsl, int32_t ctx, int32_t* n) {
  switch (bsl) {
    case 1: *n = 4; return c->PartitionW8Cdf[ctx];
    case 2: *n = 10; return c->PartitionW16Cdf[ctx];
    case 3: *n = 10; return c->PartitionW32Cdf[ctx];
    default: *n = 10; return c->PartitionW64Cdf[ctx];
  }
}

// split_or_horz / split_or_vert = 1 on the two-entry CDF {32768 - psum,
// 32768} derived from the partition CDF (kept within 1..32767), unadapted.
void EncodeSplitBool(Av1RangeEncoder* e, const uint16_t* cdf, int32_t n, const int32_t* types, int32_t count) {
  int32_t psum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t t = types[i];
    if (t < n) psum += t == 0 ? cdf[0] : int32_t(cdf[t]) - int32_t(cdf[t - 1]);
  }
  int32_t first = 32768 - psum;
  if (first < 1) first = 1;
  if (first > 32767) first = 32767;
  uint16_t bool2[3] = {uint16_t(first), 32768, 0};
  Av1EncodeSymbol(e, 1, bool2, 2, false);
}

// The state of one 8x8 block while it is decided and written.
struct BlockWork {
  Av1CodecState* s;
  const Av1EncSource* src;
  int32_t miRow, miCol;
  int32_t dcQ, acQ;
  int32_t residual[64];  // row stride 8
  // Lossless: levels and eobs of the four 4x4 transform blocks per plane,
  // for the candidate being tried and for the best one.
  int32_t levels[3][4][16];
  int32_t eobs[3][4];
  int32_t bestLevels[3][4][16];
  int32_t bestEobs[3][4];
  // Lossy: the chosen luma TX_8X8 and the chroma transform blocks.
  int32_t lumaLevels[64];
  int32_t lumaEob;
  int32_t chromaLevels[2][64];
  int32_t chromaEobs[2];
};

// Av1FwdTxQuant of the n x n residual (row stride 8), except that an
// all-zero residual (any false: the caller has seen every value) gives its
// all-zero levels and eob 0 without the transform (flat screen content
// makes that the common case).
int32_t Transform(const int32_t* residual, bool any, int32_t txSz, int32_t dcQ, int32_t acQ, int32_t* levels) {
  const int32_t n = Tx_Width[txSz];
  if (any) return Av1FwdTxQuant(residual, txSz, false, dcQ, acQ, levels);
  for (int32_t i = 0; i < n * n; ++i) levels[i] = 0;
  return 0;
}

inline uint16_t* FramePixel(Av1CodecState* s, int32_t plane, int32_t x, int32_t y) {
  return s->frameBuffers[plane] + size_t(y) * size_t(s->planeStrides[plane]) + size_t(x);
}
inline const uint16_t* SourcePixel(const Av1EncSource* src, int32_t plane, int32_t x, int32_t y) {
  return src->planes[plane] + size_t(y - src->firstRow[plane]) * size_t(src->strides[plane]) + size_t(x);
}

// Lossless search over the candidates for the planes first..last (luma, or
// both 4:4:4 chroma planes): each candidate predicts the four 4x4 transform
// blocks in raster order, each from the source samples already written back
// for the ones before it (the lossless reconstruction), with BlockDecoded
// following as the decoder's walk sets it. Returns the chosen mode and
// leaves its levels in bestLevels. A candidate is abandoned as soon as its
// partial cost reaches the best (it can no longer be strictly below); what
// it leaves in the block is never read, as every later candidate predicts
// each transform block only from outside the block and from the ones it has
// itself written back before.
int32_t LosslessSearch(BlockWork& w, int32_t first, int32_t last, bool availU, bool availL) {
  Av1CodecState* s = w.s;
  const int32_t baseX = w.miCol * 4, baseY = w.miRow * 4;
  const int32_t sbRow = w.miRow & 15, sbCol = w.miCol & 15;
  int32_t best = DC_PRED;
  int64_t bestCost = -1;
  for (int32_t k = 0; k < kCandidateCount; ++k) {
    const int32_t mode = kCandidates[k];
    if (!CandidateAllowed(mode, availU, availL)) continue;
    int64_t cost = 0;
    bool abandoned = false;
    for (int32_t p = first; p <= last && !abandoned; ++p) {
      // The block's own units count as not decoded until each transform
      // block is done, for every candidate alike.
      for (int32_t ty = 0; ty < 2; ++ty)
        for (int32_t tx = 0; tx < 2; ++tx) s->BlockDecoded[p][sbRow + ty + 1][sbCol + tx + 1] = 0;
      for (int32_t blk = 0; blk < 4; ++blk) {
        const int32_t ty = blk >> 1, tx = blk & 1;
        const int32_t x = baseX + 4 * tx, y = baseY + 4 * ty;
        const int32_t r = sbRow + ty, c = sbCol + tx;
        Av1PredictIntra(s, p, x, y, availL || tx > 0, availU || ty > 0, Av1BlockDecodedAt(s, p, r - 1, c + 1) != 0,
                        Av1BlockDecodedAt(s, p, r + 1, c - 1) != 0, mode, 2, 2);
        // Each row of four samples moves as one 8-byte word, the width the
        // prediction stores it with.
        int32_t any = 0;
        for (int32_t i = 0; i < 4; ++i) {
          uint16_t* f = FramePixel(s, p, x, y + i);
          const uint16_t* o = SourcePixel(w.src, p, x, y + i);
          uint16_t pred[4], orig[4];
          __builtin_memcpy(pred, f, sizeof(pred));
          __builtin_memcpy(orig, o, sizeof(orig));
          for (int32_t j = 0; j < 4; ++j) {
            const int32_t d = int32_t(orig[j]) - int32_t(pred[j]);
            w.residual[i * 8 + j] = d;
            any |= d;
          }
          __builtin_memcpy(f, orig, sizeof(orig));
        }
        // An exact prediction costs nothing and needs no transform.
        int32_t* const levels = w.levels[p][blk];
        if (any) {
          w.eobs[p][blk] = Av1FwdTxQuant(w.residual, TX_4X4, true, 0, 0, levels);
          for (int32_t i = 0; i < 16; ++i) cost += Abs(levels[i]);
        } else {
          w.eobs[p][blk] = 0;
          for (int32_t i = 0; i < 16; ++i) levels[i] = 0;
        }
        s->BlockDecoded[p][r + 1][c + 1] = 1;
        if (bestCost >= 0 && cost >= bestCost) {
          abandoned = true;
          break;
        }
      }
    }
    if (!abandoned && (bestCost < 0 || cost < bestCost)) {
      bestCost = cost;
      best = mode;
      for (int32_t p = first; p <= last; ++p) {
        velmo::memcpy(w.bestLevels[p], w.levels[p], sizeof(w.levels[p]));
        velmo::memcpy(w.bestEobs[p], w.eobs[p], sizeof(w.eobs[p]));
      }
      if (cost == 0) break;
    }
  }
  return best;
}

// The edges predict_intra prepares for an n x n block (n 4 or 8) in the
// forms the five candidate modes read: above[0..n-1], left[0..n-1] and the
// corner. DC, V, H, SMOOTH and PAETH read nothing else (no above-right or
// below-left sample, no edge filter or upsampling: V and H are the angles 90
// and 180, which the edge processes leave alone), so one load serves every
// candidate. An unavailable edge takes the value predict_intra gives it.
struct IntraEdges {
  int32_t above[8];
  int32_t left[8];
  int32_t corner;
  int32_t mid;  // 1 << (BitDepth - 1)
  bool haveAbove, haveLeft;
};

void LoadEdges(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t n, bool haveLeft,
               bool haveAbove, IntraEdges* e) {
  const int32_t ssx = plane ? s->seq.subsampling_x : 0, ssy = plane ? s->seq.subsampling_y : 0;
  const int32_t maxX = ((s->MiCols * 4) >> ssx) - 1, maxY = ((s->MiRows * 4) >> ssy) - 1;
  const uint16_t* f = s->frameBuffers[plane];
  const ptrdiff_t stride = s->planeStrides[plane];
  const int32_t mid = 1 << (s->seq.BitDepth - 1);
  e->mid = mid;
  e->haveAbove = haveAbove;
  e->haveLeft = haveLeft;
  if (haveAbove) {
    const uint16_t* row = f + ptrdiff_t(y - 1) * stride;
    for (int32_t i = 0; i < n; ++i) e->above[i] = row[x + i <= maxX ? x + i : maxX];
  } else {
    const int32_t v = haveLeft ? f[ptrdiff_t(y) * stride + x - 1] : mid - 1;
    for (int32_t i = 0; i < n; ++i) e->above[i] = v;
  }
  if (haveLeft) {
    for (int32_t i = 0; i < n; ++i) e->left[i] = f[ptrdiff_t(y + i <= maxY ? y + i : maxY) * stride + x - 1];
  } else {
    const int32_t v = haveAbove ? f[ptrdiff_t(y - 1) * stride + x] : mid + 1;
    for (int32_t i = 0; i < n; ++i) e->left[i] = v;
  }
  if (haveAbove && haveLeft)
    e->corner = f[ptrdiff_t(y - 1) * stride + x - 1];
  else if (haveAbove)
    e->corner = f[ptrdiff_t(y - 1) * stride + x];
  else if (haveLeft)
    e->corner = f[ptrdiff_t(y) * stride + x - 1];
  else
    e->corner = mid;
}

// DC_PRED's value over an N x N block.
template <int N>
int32_t DcValue(const IntraEdges& e) {
  constexpr int32_t kLog2 = N == 4 ? 2 : 3;
  int32_t sumA = 0, sumL = 0;
  for (int32_t k = 0; k < N; ++k) {
    sumA += e.above[k];
    sumL += e.left[k];
  }
  if (e.haveAbove && e.haveLeft) return (sumA + sumL + N) >> (kLog2 + 1);
  if (e.haveLeft) return (sumL + (N >> 1)) >> kLog2;
  if (e.haveAbove) return (sumA + (N >> 1)) >> kLog2;
  return e.mid;
}

// Rows of eight samples. Samples have at most 12 bits, so every sum and
// difference the candidates form (a + l - 2c at most) fits 16-bit lanes;
// SMOOTH's weighted sums take 32-bit lanes.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int16_t Row16 __attribute__((vector_size(16)));
typedef int32_t Row32 __attribute__((vector_size(32)));

inline Row16 Splat(int32_t v) { return Row16{} + int16_t(v); }
inline Row16 AbsRow(Row16 v) {
  const Row16 s = v >> 15;
  return (v ^ s) - s;
}
inline Row16 Narrow(Row32 v) { return __builtin_convertvector(v, Row16); }
inline Row32 Widen(Row16 v) { return __builtin_convertvector(v, Row32); }

// The rows of the 8x8 prediction of one of the five candidate modes, the
// samples Av1PredictIntra stores for it.
inline void PredictRows(const IntraEdges& e, int32_t mode, Row16* rows) {
  Row32 above32;
  __builtin_memcpy(&above32, e.above, sizeof(above32));
  const Row16 above = Narrow(above32);
  switch (mode) {
    case V_PRED:
      for (int32_t i = 0; i < 8; ++i) rows[i] = above;
      return;
    case H_PRED:
      for (int32_t i = 0; i < 8; ++i) rows[i] = Splat(e.left[i]);
      return;
    case SMOOTH_PRED: {
      // (w[i] above[j] + (256 - w[i]) bottom + w[j] left[i] + (256 - w[j])
      // right + 256) >> 9, the terms of one column gathered once.
      Row16 w16;
      __builtin_memcpy(&w16, Sm_Weights_Tx_8x8, sizeof(w16));
      const Row32 w = Widen(w16);
      const int32_t bottom = e.left[7], right = e.above[7];
      const Row32 column = (256 - w) * right + 256;
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t wi = Sm_Weights_Tx_8x8[i];
        rows[i] = Narrow((above32 * wi + w * e.left[i] + column + (256 - wi) * bottom) >> 9);
      }
      return;
    }
    case PAETH_PRED: {
      // base = above + left - corner: |base - left| = |above - corner|,
      // |base - above| = |left - corner|; ties prefer left, then above.
      const Row16 corner = Splat(e.corner);
      const Row16 pLeft = AbsRow(above - corner);
      for (int32_t i = 0; i < 8; ++i) {
        const Row16 left = Splat(e.left[i]);
        const Row16 pTop = AbsRow(left - corner);
        const Row16 pTopLeft = AbsRow(above + left - corner - corner);
        rows[i] = ((pLeft <= pTop) & (pLeft <= pTopLeft)) ? left : (pTop <= pTopLeft ? above : corner);
      }
      return;
    }
    default: {
      const Row16 v = Splat(DcValue<8>(e));
      for (int32_t i = 0; i < 8; ++i) rows[i] = v;
      return;
    }
  }
}

// Sum of absolute differences of two 8x8 blocks: eight rows of differences
// below 2^12 stay below 2^15 per lane.
inline uint32_t SadRows(const Row16* a, const Row16* b) {
  Row16 acc = {};
  for (int32_t i = 0; i < 8; ++i) acc += AbsRow(a[i] - b[i]);
  uint32_t sad = 0;
  for (int32_t k = 0; k < 8; ++k) sad += uint16_t(acc[k]);
  return sad;
}

// The lossy luma search over the candidates (see LossyLumaSearch): the
// chosen prediction goes into the frame (stride fStride), its residual into
// residual (stride 8) and its SAD (0 exactly when the residual is all zero)
// into *sadOut. Built twice, for the baseline processor and for AVX2; both
// give the same integers.
inline int32_t LumaSearchBody(const IntraEdges& e, const uint16_t* o, ptrdiff_t oStride, bool availU, bool availL,
                              uint16_t* f, ptrdiff_t fStride, int32_t* residual, uint32_t* sadOut) {
  Row16 src[8];
  for (int32_t i = 0; i < 8; ++i) __builtin_memcpy(&src[i], o + i * oStride, sizeof(Row16));
  Row16 preds[2][8];
  int32_t bestSlot = 0, best = DC_PRED;
  uint32_t bestSad = 0;
  for (int32_t k = 0; k < kCandidateCount; ++k) {
    const int32_t mode = kCandidates[k];
    if (!CandidateAllowed(mode, availU, availL)) continue;
    const int32_t slot = k > 0 ? bestSlot ^ 1 : 0;
    PredictRows(e, mode, preds[slot]);
    const uint32_t sad = SadRows(src, preds[slot]);
    if (k > 0 && sad >= bestSad) continue;
    bestSad = sad;
    best = mode;
    bestSlot = slot;
    if (sad == 0) break;
  }
  const Row16* pred = preds[bestSlot];
  for (int32_t i = 0; i < 8; ++i) {
    __builtin_memcpy(f + i * fStride, &pred[i], sizeof(Row16));
    const Row32 r = Widen(src[i] - pred[i]);
    __builtin_memcpy(residual + 8 * i, &r, sizeof(r));
  }
  *sadOut = bestSad;
  return best;
}
__attribute__((flatten)) int32_t LumaSearchBase(const IntraEdges& e, const uint16_t* o, ptrdiff_t oStride,
                                                bool availU, bool availL, uint16_t* f, ptrdiff_t fStride,
                                                int32_t* residual, uint32_t* sad) {
  return LumaSearchBody(e, o, oStride, availU, availL, f, fStride, residual, sad);
}
__attribute__((flatten, target("avx2"))) int32_t LumaSearchAvx2(const IntraEdges& e, const uint16_t* o,
                                                                ptrdiff_t oStride, bool availU, bool availL,
                                                                uint16_t* f, ptrdiff_t fStride, int32_t* residual,
                                                                uint32_t* sad) {
  return LumaSearchBody(e, o, oStride, availU, availL, f, fStride, residual, sad);
}

// The rows of one candidate, through the build the search takes.
__attribute__((flatten)) void PredictRowsBase(const IntraEdges& e, int32_t mode, uint16_t* out) {
  Row16 rows[8];
  PredictRows(e, mode, rows);
  __builtin_memcpy(out, rows, sizeof(rows));
}
__attribute__((flatten, target("avx2"))) void PredictRowsAvx2(const IntraEdges& e, int32_t mode, uint16_t* out) {
  Row16 rows[8];
  PredictRows(e, mode, rows);
  __builtin_memcpy(out, rows, sizeof(rows));
}

// Lossy luma: the candidate with the least SAD over the 8x8 block (ties keep
// the earlier one; a SAD of 0 ends the search), the frame left holding its
// prediction, and its residual as one TX_8X8 DCT. The chosen candidate's
// residual is transformed once, after the search: the levels equal those of
// transforming each improvement as it is found.
int32_t LossyLumaSearch(BlockWork& w, bool availU, bool availL) {
  Av1CodecState* s = w.s;
  const int32_t x = w.miCol * 4, y = w.miRow * 4;
  IntraEdges edges;
  LoadEdges(s, 0, x, y, 8, availL, availU, &edges);
  const uint16_t* o = SourcePixel(w.src, 0, x, y);
  const ptrdiff_t oStride = w.src->strides[0];
  uint16_t* f = FramePixel(s, 0, x, y);
  const ptrdiff_t fStride = s->planeStrides[0];
  uint32_t sad = 0;
  const int32_t best =
      Av1EncUseAvx2() ? LumaSearchAvx2(edges, o, oStride, availU, availL, f, fStride, w.residual, &sad)
                      : LumaSearchBase(edges, o, oStride, availU, availL, f, fStride, w.residual, &sad);
  w.lumaEob = Transform(w.residual, sad != 0, TX_8X8, w.dcQ, w.acQ, w.lumaLevels);
  return best;
}

// Lossy chroma: DC prediction at the chroma block size, one transform.
void LossyChroma(BlockWork& w, int32_t plane) {
  Av1CodecState* s = w.s;
  const Av1BlockInfo& b = s->block;
  const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
  const int32_t x = (w.miCol >> ssx) * 4, y = (w.miRow >> ssy) * 4;
  const int32_t n = ssx ? 4 : 8;
  IntraEdges edges;
  LoadEdges(s, plane, x, y, n, b.AvailLChroma, b.AvailUChroma, &edges);
  const int32_t dc = n == 4 ? DcValue<4>(edges) : DcValue<8>(edges);
  int32_t any = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint16_t* f = FramePixel(s, plane, x, y + i);
    const uint16_t* o = SourcePixel(w.src, plane, x, y + i);
    for (int32_t j = 0; j < n; ++j) {
      f[j] = uint16_t(dc);
      const int32_t d = int32_t(o[j]) - dc;
      w.residual[i * 8 + j] = d;
      any |= d;
    }
  }
  w.chromaEobs[plane - 1] =
      Transform(w.residual, any != 0, ssx ? TX_4X4 : TX_8X8, w.dcQ, w.acQ, w.chromaLevels[plane - 1]);
}

// The mode info of an intra-frame block with everything else absent: skip,
// the luma mode with its zero angle delta, the chroma mode.
void EncodeModeInfo(Av1CodecState* s, Av1RangeEncoder* e) {
  const Av1BlockInfo& b = s->block;
  Av1CdfContext* c = s->tileCdfs;
  int32_t skipCtx = 0;
  if (b.AvailU) skipCtx += s->Skips[At(s, b.MiRow - 1, b.MiCol)] ? 1 : 0;
  if (b.AvailL) skipCtx += s->Skips[At(s, b.MiRow, b.MiCol - 1)] ? 1 : 0;
  Av1EncodeSymbol(e, b.skip, c->SkipCdf[skipCtx], 2, true);
  const int32_t above = Intra_Mode_Context[b.AvailU ? int32_t(s->YModes[At(s, b.MiRow - 1, b.MiCol)]) : DC_PRED];
  const int32_t left = Intra_Mode_Context[b.AvailL ? int32_t(s->YModes[At(s, b.MiRow, b.MiCol - 1)]) : DC_PRED];
  Av1EncodeSymbol(e, b.YMode, c->IntraFrameYModeCdf[above][left], 13, true);
  if (IsDirectional(b.YMode)) Av1EncodeSymbol(e, kAngleDeltaZero, c->AngleDeltaCdf[b.YMode - V_PRED], 7, true);
  if (!b.HasChroma) return;
  const int32_t bw = 4 * Num_4x4_Blocks_Wide[b.MiSize], bh = 4 * Num_4x4_Blocks_High[b.MiSize];
  const bool cflAllowed = b.Lossless ? Subsampled_Size[b.MiSize][s->seq.subsampling_x][s->seq.subsampling_y] == BLOCK_4X4
                                     : (bw > bh ? bw : bh) <= 32;
  if (cflAllowed)
    Av1EncodeSymbol(e, b.UVMode, c->UVModeCflAllowedCdf[b.YMode], 14, true);
  else
    Av1EncodeSymbol(e, b.UVMode, c->UVModeCflNotAllowedCdf[b.YMode], 13, true);
  if (IsDirectional(b.UVMode)) Av1EncodeSymbol(e, kAngleDeltaZero, c->AngleDeltaCdf[b.UVMode - V_PRED], 7, true);
}

// Levels of a transform block into the state's coefficient array, then the
// decoder's reconstruction of it (DCT_DCT).
void Reconstruct(Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t txSz, const int32_t* levels) {
  const int32_t n = Tx_Width[txSz] * Tx_Height[txSz];
  for (int32_t i = 0; i < n; ++i) s->Quant[i] = levels[i];
  s->PlaneTxType = DCT_DCT;
  Av1Reconstruct(s, plane, x, y, txSz);
}

// The maps the decoder writes during and after the block's residual.
void WriteBlockMaps(Av1CodecState* s, int32_t planes) {
  const Av1BlockInfo& b = s->block;
  const bool lossless = b.Lossless != 0;
  for (int32_t p = 0; p < planes; ++p) {
    const int32_t ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    const int32_t units = 2 >> ssx;  // 8x8 luma is 2x2 units, 1 at 4:2:0 chroma
    const int32_t txSz = (lossless || units == 1) ? int32_t(TX_4X4) : int32_t(TX_8X8);
    const int32_t row = b.MiRow >> ssy, col = b.MiCol >> ssx;
    const int32_t sbRow = (b.MiRow & 15) >> ssy, sbCol = (b.MiCol & 15) >> ssx;
    for (int32_t i = 0; i < units; ++i)
      for (int32_t j = 0; j < units; ++j) {
        s->LoopfilterTxSizes[p][At(s, row + i, col + j)] = uint8_t(txSz);
        s->BlockDecoded[p][sbRow + i + 1][sbCol + j + 1] = 1;
      }
  }
  for (int32_t i = 0; i < 2; ++i)
    for (int32_t j = 0; j < 2; ++j) {
      const size_t at = At(s, b.MiRow + i, b.MiCol + j);
      s->YModes[at] = uint8_t(b.YMode);
      if (b.HasChroma) s->UVModes[at] = uint8_t(b.UVMode);
      s->Skips[at] = b.skip;
      s->MiSizes[at] = uint8_t(BLOCK_8X8);
      s->InterTxSizes[at] = uint8_t(b.TxSize);
    }
}

}  // namespace

void Av1EncodePartition(Av1CodecState* s, Av1RangeEncoder* e, const Av1EncSource& src, int32_t miRow,
                        int32_t miCol, int32_t bSize, int32_t dcQ, int32_t acQ) {
  if (miRow >= s->MiRows || miCol >= s->MiCols) return;
  const bool availU = Av1IsInside(s, miRow - 1, miCol);
  const bool availL = Av1IsInside(s, miRow, miCol - 1);
  const int32_t bsl = Mi_Width_Log2[bSize];
  const int32_t above = availU && Mi_Width_Log2[s->MiSizes[At(s, miRow - 1, miCol)]] < bsl;
  const int32_t left = availL && Mi_Height_Log2[s->MiSizes[At(s, miRow, miCol - 1)]] < bsl;
  int32_t n = 0;
  uint16_t* cdf = PartitionCdf(s->tileCdfs, bsl, left * 2 + above, &n);
  if (bSize == BLOCK_8X8) {
    Av1EncodeSymbol(e, PARTITION_NONE, cdf, n, true);
    Av1EncodeBlock(s, e, src, miRow, miCol, dcQ, acQ);
    return;
  }
  const int32_t half = Num_4x4_Blocks_Wide[bSize] >> 1;
  const bool hasRows = miRow + half < s->MiRows;
  const bool hasCols = miCol + half < s->MiCols;
  if (hasRows && hasCols) {
    Av1EncodeSymbol(e, PARTITION_SPLIT, cdf, n, true);
  } else if (hasCols) {
    static const int32_t kTypes[6] = {PARTITION_VERT,   PARTITION_SPLIT,  PARTITION_HORZ_A,
                                      PARTITION_VERT_A, PARTITION_VERT_B, PARTITION_VERT_4};
    EncodeSplitBool(e, cdf, n, kTypes, 6);
  } else if (hasRows) {
    static const int32_t kTypes[6] = {PARTITION_HORZ,   PARTITION_SPLIT,  PARTITION_HORZ_A,
                                      PARTITION_HORZ_B, PARTITION_VERT_A, PARTITION_HORZ_4};
    EncodeSplitBool(e, cdf, n, kTypes, 6);
  }
  const int32_t sub = Partition_Subsize[PARTITION_SPLIT][bSize];
  Av1EncodePartition(s, e, src, miRow, miCol, sub, dcQ, acQ);
  Av1EncodePartition(s, e, src, miRow, miCol + half, sub, dcQ, acQ);
  Av1EncodePartition(s, e, src, miRow + half, miCol, sub, dcQ, acQ);
  Av1EncodePartition(s, e, src, miRow + half, miCol + half, sub, dcQ, acQ);
}

void Av1EncodeBlock(Av1CodecState* s, Av1RangeEncoder* e, const Av1EncSource& src, int32_t miRow, int32_t miCol,
                    int32_t dcQ, int32_t acQ) {
  Av1BlockInfo& b = s->block;
  b.MiRow = miRow;
  b.MiCol = miCol;
  b.MiSize = BLOCK_8X8;
  b.HasChroma = s->seq.NumPlanes > 1;
  b.AvailU = Av1IsInside(s, miRow - 1, miCol);
  b.AvailL = Av1IsInside(s, miRow, miCol - 1);
  b.AvailUChroma = b.HasChroma ? b.AvailU : 0;
  b.AvailLChroma = b.HasChroma ? b.AvailL : 0;
  b.segment_id = 0;
  b.Lossless = s->CodedLossless;
  b.is_inter = 0;
  b.use_intrabc = 0;
  b.PaletteSizeY = b.PaletteSizeUV = 0;
  b.AngleDeltaY = b.AngleDeltaUV = 0;
  b.CflAlphaU = b.CflAlphaV = 0;
  b.use_filter_intra = 0;
  b.RefFrame[0] = INTRA_FRAME;
  b.RefFrame[1] = AV1_REF_NONE;
  b.skip_mode = 0;
  b.Mv[0] = b.Mv[1] = 0;
  b.TxSize = b.Lossless ? TX_4X4 : TX_8X8;
  const int32_t planes = b.HasChroma ? 3 : 1;

  // About 3 KiB of scratch; only the leaf of the partition recursion has it.
  BlockWork w;
  w.s = s;
  w.src = &src;
  w.miRow = miRow;
  w.miCol = miCol;
  w.dcQ = dcQ;
  w.acQ = acQ;

  bool anyCoeffs = false;
  if (b.Lossless) {
    b.YMode = LosslessSearch(w, 0, 0, b.AvailU, b.AvailL);
    b.UVMode = b.HasChroma ? LosslessSearch(w, 1, 2, b.AvailUChroma, b.AvailLChroma) : DC_PRED;
    // The frame holds the source over the block in every plane (the
    // lossless reconstruction).
    for (int32_t p = 0; p < planes; ++p) {
      const int32_t x = miCol * 4, y = miRow * 4;
      for (int32_t i = 0; i < 8; ++i)
        velmo::memcpy(FramePixel(s, p, x, y + i), SourcePixel(&src, p, x, y + i), 8 * sizeof(uint16_t));
      for (int32_t blk = 0; blk < 4; ++blk) anyCoeffs = anyCoeffs || w.bestEobs[p][blk] > 0;
    }
  } else {
    b.YMode = LossyLumaSearch(w, b.AvailU, b.AvailL);
    b.UVMode = DC_PRED;
    anyCoeffs = w.lumaEob > 0;
    if (b.HasChroma) {
      LossyChroma(w, 1);
      LossyChroma(w, 2);
      anyCoeffs = anyCoeffs || w.chromaEobs[0] > 0 || w.chromaEobs[1] > 0;
    }
  }
  b.skip = anyCoeffs ? 0 : 1;

  EncodeModeInfo(s, e);

  if (b.skip) {
    Av1ResetBlockContext(s, 2, 2);
  } else if (b.Lossless) {
    for (int32_t p = 0; p < planes; ++p)
      for (int32_t blk = 0; blk < 4; ++blk)
        Av1EncodeCoeffs(s, e, p, miCol * 4 + 4 * (blk & 1), miRow * 4 + 4 * (blk >> 1), TX_4X4,
                        w.bestLevels[p][blk], w.bestEobs[p][blk]);
  } else {
    const int32_t x = miCol * 4, y = miRow * 4;
    Av1EncodeCoeffs(s, e, 0, x, y, TX_8X8, w.lumaLevels, w.lumaEob);
    if (w.lumaEob > 0) Reconstruct(s, 0, x, y, TX_8X8, w.lumaLevels);
    if (b.HasChroma) {
      const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
      const int32_t cx = (miCol >> ssx) * 4, cy = (miRow >> ssy) * 4;
      const int32_t txSz = ssx ? TX_4X4 : TX_8X8;
      for (int32_t p = 1; p <= 2; ++p) {
        Av1EncodeCoeffs(s, e, p, cx, cy, txSz, w.chromaLevels[p - 1], w.chromaEobs[p - 1]);
        if (w.chromaEobs[p - 1] > 0) Reconstruct(s, p, cx, cy, txSz, w.chromaLevels[p - 1]);
      }
    }
  }
  WriteBlockMaps(s, planes);
}

#ifdef VELMO_TEST_HOOKS
void Av1TestEncPredictCandidate(const Av1CodecState* state, int32_t plane, int32_t x, int32_t y, int32_t n,
                                bool haveLeft, bool haveAbove, int32_t mode, uint16_t* pred) {
  IntraEdges edges;
  LoadEdges(state, plane, x, y, n == 4 ? 4 : 8, haveLeft, haveAbove, &edges);
  if (n == 4) {
    const int32_t dc = DcValue<4>(edges);
    for (int32_t i = 0; i < 16; ++i) pred[i] = uint16_t(dc);
  } else if (Av1EncUseAvx2()) {
    PredictRowsAvx2(edges, mode, pred);
  } else {
    PredictRowsBase(edges, mode, pred);
  }
}
#endif

}  // namespace velmo
