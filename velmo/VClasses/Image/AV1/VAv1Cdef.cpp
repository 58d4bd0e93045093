// AV1 CDEF (constrained directional enhancement filter): every 8x8 block of
// the deblocked frame whose 64x64 area carries a CDEF index and which has
// coded residual is filtered along its dominant direction (primary taps) and
// across it (secondary taps).
//
// The frame is walked one row of 8x8 blocks at a time. Each plane's share of
// the row, with two rows above and below and two columns either side, is
// first copied into a strip of unfiltered samples; samples outside the
// frame's 4x4 grid are marked there with 0x8000, which the lane filter leaves
// out (it is no smaller than any sample for the minimum, taken unsigned, and
// no larger for the maximum, taken signed, and its difference to any sample
// is too large to pass the constraint). The two strip rows the next block row
// needs above it are kept from the strip before, so the filter writes into
// the frame buffers themselves. Without loop restoration the filtered
// buffers are then released untouched. With it, the few deblocked rows loop
// restoration reads (around its stripe edges) are first copied into the
// filtered buffers, and the two buffers change places at the end: the
// filtered buffers hold the CDEF output, the frame buffers those rows of the
// deblocked frame. (With a worker pool, the result goes into the filtered
// buffers and the frame buffers stay whole.)
#include <emmintrin.h>

#include "VAv1Cdef.h"
#include "VAv1InterPred.h"
#include "VAv1PostFilter.h"
#include "VAv1State.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VWorkerPool.h"

namespace velmo {
namespace {

#include "VAv1CdefTables.inc"

inline int32_t FloorLog2(uint32_t v) { return 31 - __builtin_clz(v); }

// Signed difference limited to the threshold, and damped towards 0 as it
// grows past it (large steps are edges, not ringing).
inline int32_t Constrain(int32_t diff, int32_t threshold, int32_t dampingAdj) {
  // Branch-free: a threshold of 0 makes the limit 0 and so the result 0.
  const int32_t mag = diff < 0 ? -diff : diff;
  int32_t lim = threshold - (mag >> dampingAdj);
  lim = lim < 0 ? 0 : lim;
  const int32_t v = mag < lim ? mag : lim;
  return diff < 0 ? -v : v;
}

// The direction with the largest cost and, in *var, how much it stands out
// from its orthogonal, from the eight directions' line sums (partial[d][k]:
// line k of direction d). Each line's squared sum is weighted by
// 840 / (its length), so lines of every length weigh alike; |x| <= 128 keeps
// every cost below 2^31.
template <typename Partials>
int32_t DirectionFromPartials(const Partials& partial, int32_t* var) {
  int32_t cost[8] = {};
  auto sq = [](int32_t v) { return v * v; };
  for (int32_t i = 0; i < 8; ++i) {
    cost[2] += sq(partial[2][i]);
    cost[6] += sq(partial[6][i]);
  }
  cost[2] *= Div_Table[8];
  cost[6] *= Div_Table[8];
  for (int32_t i = 0; i < 7; ++i) {
    cost[0] += (sq(partial[0][i]) + sq(partial[0][14 - i])) * Div_Table[i + 1];
    cost[4] += (sq(partial[4][i]) + sq(partial[4][14 - i])) * Div_Table[i + 1];
  }
  cost[0] += sq(partial[0][7]) * Div_Table[8];
  cost[4] += sq(partial[4][7]) * Div_Table[8];
  for (int32_t i = 1; i < 8; i += 2) {
    for (int32_t j = 0; j < 5; ++j) cost[i] += sq(partial[i][3 + j]);
    cost[i] *= Div_Table[8];
    for (int32_t j = 0; j < 3; ++j) cost[i] += (sq(partial[i][j]) + sq(partial[i][10 - j])) * Div_Table[2 * j + 2];
  }
  return Av1CdefBestDirection(cost, var);
}

// Adds the eight lanes of v, moved up by I lanes, into the sixteen lanes
// (lo, hi).
template <int I>
inline void AddShifted(__m128i v, __m128i& lo, __m128i& hi) {
  lo = _mm_add_epi16(lo, _mm_slli_si128(v, 2 * I));
  if (I > 0) hi = _mm_add_epi16(hi, _mm_srli_si128(v, 16 - 2 * I));
}

// The lanes of v in reverse order.
inline __m128i Reverse(__m128i v) {
  v = _mm_shuffle_epi32(v, 0x4E);
  v = _mm_shufflelo_epi16(v, 0x1B);
  return _mm_shufflehi_epi16(v, 0x1B);
}

// Sums of adjacent lane pairs in the low four lanes, zero above.
inline __m128i PairSums(__m128i v) {
  return _mm_packs_epi32(_mm_madd_epi16(v, _mm_set1_epi16(1)), _mm_setzero_si128());
}

template <int... I>
inline void AddRows(const __m128i* x, __m128i& lo, __m128i& hi, __m128i (*f)(__m128i)) {
  (AddShifted<I>(f(x[I]), lo, hi), ...);
}

inline __m128i Same(__m128i v) { return v; }
inline __m128i ReversedRow(__m128i v) { return Reverse(v); }

#ifdef VELMO_TEST_HOOKS
constinit bool gForceReference = false;
inline bool ForceReference() { return __atomic_load_n(&gForceReference, __ATOMIC_RELAXED); }
#else
inline bool ForceReference() { return false; }
#endif
inline bool UseAvx2() { return CpuHasFeature(CpuFeature_AVX2); }

// The direction search of one 8x8 block in lanes. With x[i] a row of
// samples (top eight bits, less 128) the eight directions' line sums are:
// 0, the anti-diagonals, row i moved up by i lanes; 4, the diagonals, the
// same over reversed rows; 1 and 3, the same over sums of column pairs
// (reversed for 3); 7 and 5, the sums of row pairs 2m, 2m + 1 moved up by m
// (by 3 - m for 5); 2 and 6, the row and the column sums. Every line sum
// stays within 8 * 2 * 128 in magnitude, inside 16-bit lanes.
int32_t BlockDirection(const uint16_t* src, int32_t stride, int32_t shift, int32_t* var) {
  if (UseAvx2()) return Av1CdefDirectionAvx2(src, stride, shift, var);
  const __m128i sh = _mm_cvtsi32_si128(shift), off = _mm_set1_epi16(128);
  __m128i x[8];
  for (int32_t i = 0; i < 8; ++i)
    x[i] = _mm_sub_epi16(_mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + int64_t(i) * stride)), sh),
                         off);
  const __m128i zero = _mm_setzero_si128();
  // Each row's pair sums once: reversed (their low four lanes), they are
  // the pair sums of the reversed row.
  __m128i pairs[8], pairsRev[8];
  for (int32_t i = 0; i < 8; ++i) {
    pairs[i] = PairSums(x[i]);
    pairsRev[i] = _mm_shufflelo_epi16(pairs[i], 0x1B);
  }
  __m128i l0 = zero, h0 = zero, l4 = zero, h4 = zero, l1 = zero, h1 = zero, l3 = zero, h3 = zero;
  AddRows<0, 1, 2, 3, 4, 5, 6, 7>(x, l0, h0, Same);
  AddRows<0, 1, 2, 3, 4, 5, 6, 7>(x, l4, h4, ReversedRow);
  AddRows<0, 1, 2, 3, 4, 5, 6, 7>(pairs, l1, h1, Same);
  AddRows<0, 1, 2, 3, 4, 5, 6, 7>(pairsRev, l3, h3, Same);
  const __m128i q[4] = {_mm_add_epi16(x[0], x[1]), _mm_add_epi16(x[2], x[3]), _mm_add_epi16(x[4], x[5]),
                        _mm_add_epi16(x[6], x[7])};
  const __m128i qr[4] = {q[3], q[2], q[1], q[0]};
  __m128i l7 = zero, h7 = zero, l5 = zero, h5 = zero;
  AddRows<0, 1, 2, 3>(q, l7, h7, Same);
  AddRows<0, 1, 2, 3>(qr, l5, h5, Same);
  const __m128i cols = _mm_add_epi16(_mm_add_epi16(q[0], q[1]), _mm_add_epi16(q[2], q[3]));
  alignas(16) int16_t partial[8][16];
  auto store = [&](int32_t d, __m128i lo, __m128i hi) {
    _mm_store_si128(reinterpret_cast<__m128i*>(partial[d]), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(partial[d] + 8), hi);
  };
  store(0, l0, h0);
  store(1, l1, h1);
  store(3, l3, h3);
  store(4, l4, h4);
  store(5, l5, h5);
  store(6, cols, zero);
  store(7, l7, h7);
  // The row sums: each row's four sums of lane pairs (32 bits), two rows
  // folded together at a time into [S(a), S(b), S(a), S(b)].
  auto rowSums2 = [](__m128i a, __m128i b) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i sa = _mm_madd_epi16(a, ones), sb = _mm_madd_epi16(b, ones);
    const __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(sa, sb), _mm_unpackhi_epi32(sa, sb));
    return _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
  };
  const __m128i s0123 = _mm_unpacklo_epi64(rowSums2(x[0], x[1]), rowSums2(x[2], x[3]));
  const __m128i s4567 = _mm_unpacklo_epi64(rowSums2(x[4], x[5]), rowSums2(x[6], x[7]));
  store(2, _mm_packs_epi32(s0123, s4567), zero);
  return DirectionFromPartials(partial, var);
}

// Marks a sample outside the frame's grid in a strip (see the file comment).
constexpr uint16_t kCdefNone = 0x8000;

// The unsigned minimum of 16-bit lanes (SSE2 has only the signed one).
inline __m128i MinU16(__m128i a, __m128i b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }

// Constrain on 16-bit lanes, times the tap weight. The magnitude is taken
// with a saturating negation, so the difference of a marked tap (at least
// 2^15 - 4095 in size, far above any threshold << damping shift, which stays
// below 2^11) constrains to 0 like any other too-large step.
inline __m128i ConstrainMarked(__m128i diff, __m128i threshold, __m128i adj, __m128i weight) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i neg = _mm_cmplt_epi16(diff, zero);
  const __m128i mag = _mm_max_epi16(diff, _mm_subs_epi16(zero, diff));
  const __m128i lim = _mm_max_epi16(_mm_sub_epi16(threshold, _mm_sra_epi16(mag, adj)), zero);
  const __m128i v = _mm_min_epi16(mag, lim);
  return _mm_mullo_epi16(_mm_sub_epi16(_mm_xor_si128(v, neg), neg), weight);
}

// The taps of one block in lanes.
struct StripTaps {
  __m128i priW[4], secW[8], priT, secT, priA, secA;
};

// The sample offsets of the taps in a strip of the given stride for
// direction dir: the four primary ones, then the eight secondary ones, in
// the order of the standard's loops (k, then sign, then dirOff).
void StripTapOffsets(int32_t stride, int32_t dir, int32_t offsets[12]) {
  int32_t np = 0, ns = 4;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      offsets[np++] = sign * (Cdef_Directions[dir][k][0] * stride + Cdef_Directions[dir][k][1]);
      for (int32_t o = -2; o <= 2; o += 4) {
        const int32_t d = (dir + o) & 7;
        offsets[ns++] = sign * (Cdef_Directions[d][k][0] * stride + Cdef_Directions[d][k][1]);
      }
    }
  }
}

// The taps of one block from the offsets of its direction (StripTapOffsets).
void MakeStripTaps(const int32_t offsets[12], int32_t priStr, int32_t secStr, int32_t damping, int32_t coeffShift,
                   Av1CdefTaps* t) {
  const int32_t strengthSet = (priStr >> coeffShift) & 1;
  const int32_t priAdj = priStr ? (damping - FloorLog2(uint32_t(priStr)) > 0 ? damping - FloorLog2(uint32_t(priStr)) : 0) : 0;
  const int32_t secAdj = secStr ? (damping - FloorLog2(uint32_t(secStr)) > 0 ? damping - FloorLog2(uint32_t(secStr)) : 0) : 0;
  for (int32_t i = 0; i < 4; ++i) t->priOff[i] = offsets[i];
  for (int32_t i = 0; i < 8; ++i) t->secOff[i] = offsets[4 + i];
  // Two primary taps and four secondary ones per k.
  for (int32_t i = 0; i < 4; ++i) t->priW[i] = int16_t(Cdef_Pri_Taps[strengthSet][i >> 1]);
  for (int32_t i = 0; i < 8; ++i) t->secW[i] = int16_t(Cdef_Sec_Taps[strengthSet][i >> 2]);
  t->priStr = int16_t(priStr);
  t->secStr = int16_t(secStr);
  t->priAdj = priAdj;
  t->secAdj = secAdj;
}

// Sets the primary strength of taps made by MakeStripTaps (with the same
// damping and shift) to priStr: its weights and damping shift follow.
inline void SetStripPrimary(int32_t priStr, int32_t damping, int32_t coeffShift, Av1CdefTaps* t) {
  const int32_t strengthSet = (priStr >> coeffShift) & 1;
  const int32_t priAdj = priStr ? (damping - FloorLog2(uint32_t(priStr)) > 0 ? damping - FloorLog2(uint32_t(priStr)) : 0) : 0;
  const int16_t w0 = int16_t(Cdef_Pri_Taps[strengthSet][0]), w1 = int16_t(Cdef_Pri_Taps[strengthSet][1]);
  t->priW[0] = t->priW[1] = w0;
  t->priW[2] = t->priW[3] = w1;
  t->priStr = int16_t(priStr);
  t->priAdj = priAdj;
}

// One register of samples: a row of 8, or two rows of 4 (W = 4).
template <int W>
inline __m128i LoadLanes(const uint16_t* p, int32_t stride) {
  if (W == 8) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

// Filters a block of W columns and h rows (h even for W = 4) from its strip
// (src: the block's first sample there) into dst. Only the first w columns
// and h rows are stored (the rest lies outside the grid).
// Pri / Sec: whether the primary / secondary strength is non-zero (a tap of
// strength 0 adds nothing to the sum). With one kind of taps alone the
// clipping to the range of the taps' samples changes nothing: the taps'
// weights add up to 12 for either kind, and each constrained difference has
// at most the size and the sign of the sample's own difference, so
// (8 + sum - (sum < 0)) >> 4 lies between the least and the greatest of
// those differences (and 0); only both kinds together (weights 24) can
// step past them.
template <int W, bool Pri, bool Sec>
void FilterStripBlockAs(const uint16_t* src, int32_t srcStride, uint16_t* dst, int64_t dstStride, int32_t w,
                        int32_t h, const Av1CdefTaps& taps) {
  StripTaps t;
  for (int32_t k = 0; k < 4; ++k) t.priW[k] = _mm_set1_epi16(taps.priW[k]);
  for (int32_t k = 0; k < 8; ++k) t.secW[k] = _mm_set1_epi16(taps.secW[k]);
  t.priT = _mm_set1_epi16(taps.priStr);
  t.secT = _mm_set1_epi16(taps.secStr);
  t.priA = _mm_cvtsi32_si128(taps.priAdj);
  t.secA = _mm_cvtsi32_si128(taps.secAdj);
  constexpr int32_t kRows = W == 8 ? 1 : 2;
  for (int32_t i = 0; i < h; i += kRows, src += kRows * srcStride, dst += kRows * dstStride) {
    const __m128i v = LoadLanes<W>(src, srcStride);
    __m128i sum = _mm_setzero_si128(), hi = v, lo = v;
    if (Pri)
      for (int32_t k = 0; k < 4; ++k) {
        const __m128i p = LoadLanes<W>(src + taps.priOff[k], srcStride);
        sum = _mm_add_epi16(sum, ConstrainMarked(_mm_sub_epi16(p, v), t.priT, t.priA, t.priW[k]));
        if (Sec) {
          hi = _mm_max_epi16(hi, p);
          lo = MinU16(lo, p);
        }
      }
    if (Sec)
      for (int32_t k = 0; k < 8; ++k) {
        const __m128i p = LoadLanes<W>(src + taps.secOff[k], srcStride);
        sum = _mm_add_epi16(sum, ConstrainMarked(_mm_sub_epi16(p, v), t.secT, t.secA, t.secW[k]));
        if (Pri) {
          hi = _mm_max_epi16(hi, p);
          lo = MinU16(lo, p);
        }
      }
    // v + ((8 + sum - (sum < 0)) >> 4), then within the taps' range.
    const __m128i r = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), _mm_cmplt_epi16(sum, _mm_setzero_si128())), 4);
    __m128i out = _mm_add_epi16(v, r);
    if (Pri && Sec) out = _mm_max_epi16(_mm_min_epi16(out, hi), lo);
    alignas(16) uint16_t lanes[8];
    if (w == W && W == 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    } else if (w == W) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
      if (i + 1 < h) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStride), _mm_unpackhi_epi64(out, out));
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), out);
      for (int32_t j = 0; j < w; ++j) dst[j] = lanes[j];
      if (W == 4 && i + 1 < h)
        for (int32_t j = 0; j < w; ++j) dst[dstStride + j] = lanes[4 + j];
    }
  }
}

template <int W>
void FilterStripBlock(const uint16_t* src, int32_t srcStride, uint16_t* dst, int64_t dstStride, int32_t w, int32_t h,
                      const Av1CdefTaps& taps) {
  if (taps.priStr && taps.secStr)
    FilterStripBlockAs<W, true, true>(src, srcStride, dst, dstStride, w, h, taps);
  else if (taps.priStr)
    FilterStripBlockAs<W, true, false>(src, srcStride, dst, dstStride, w, h, taps);
  else
    FilterStripBlockAs<W, false, true>(src, srcStride, dst, dstStride, w, h, taps);
}

// A strip of one plane: rows y0 - 2 .. y0 + rows + 1 of the plane, columns
// -kStripLeft .. cols + kStripLeft - 1.
constexpr int32_t kStripLeft = 8;


// Whole frames from 320x240 up are split over the pool's threads.
constexpr int64_t kParallelMinPixels = 76800;

}  // namespace

int32_t Av1CdefDirectionScalar(const uint16_t* src, int32_t stride, int32_t bitDepth, int32_t* var) {
  int32_t partial[8][15] = {};
  const int32_t shift = bitDepth - 8;
  for (int32_t i = 0; i < 8; ++i, src += stride) {
    for (int32_t j = 0; j < 8; ++j) {
      const int32_t x = (src[j] >> shift) - 128;
      partial[0][i + j] += x;
      partial[1][i + j / 2] += x;
      partial[2][i] += x;
      partial[3][3 + i - j / 2] += x;
      partial[4][7 + i - j] += x;
      partial[5][3 - i / 2 + j] += x;
      partial[6][j] += x;
      partial[7][i / 2 + j] += x;
    }
  }
  return DirectionFromPartials(partial, var);
}

int32_t Av1CdefDirection(const Av1CodecState* s, int32_t row, int32_t col, int32_t* var) {
  const int32_t stride = s->planeStrides[0];
  return BlockDirection(s->frameBuffers[0] + int64_t(row) * 4 * stride + int64_t(col) * 4, stride,
                        s->seq.BitDepth - 8, var);
}

void Av1CdefFilter(Av1CodecState* s, int32_t plane, int32_t row, int32_t col, int32_t priStr, int32_t secStr,
                   int32_t damping, int32_t dir) {
  const int32_t subX = plane ? s->seq.subsampling_x : 0;
  const int32_t subY = plane ? s->seq.subsampling_y : 0;
  const int32_t coeffShift = s->seq.BitDepth - 8;
  const int32_t x0 = (col * 4) >> subX, y0 = (row * 4) >> subY;
  const int32_t w = 8 >> subX, h = 8 >> subY;
  // A tap is available when its 4x4 unit lies inside the frame's grid of
  // MiRows x MiCols units (beyond the visible edge, but inside the grid,
  // counts); in plane samples that is [0, rows) x [0, cols).
  const int32_t rows = (s->MiRows * 4) >> subY, cols = (s->MiCols * 4) >> subX;
  const int32_t stride = s->planeStrides[plane];
  const uint16_t* src = s->frameBuffers[plane];
  uint16_t* dst = s->filteredBuffers[plane];

  // The twelve taps: primary along dir, secondary along dir +- 2, each at
  // distance k = 0, 1 on both sides.
  struct Tap {
    int32_t dy, dx, weight, strength, adj;
  };
  Tap taps[12];
  const int32_t strengthSet = (priStr >> coeffShift) & 1;
  const int32_t priAdj = priStr ? (damping - FloorLog2(uint32_t(priStr)) > 0 ? damping - FloorLog2(uint32_t(priStr)) : 0) : 0;
  const int32_t secAdj = secStr ? (damping - FloorLog2(uint32_t(secStr)) > 0 ? damping - FloorLog2(uint32_t(secStr)) : 0) : 0;
  int32_t n = 0;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      taps[n++] = {sign * Cdef_Directions[dir][k][0], sign * Cdef_Directions[dir][k][1],
                   Cdef_Pri_Taps[strengthSet][k], priStr, priAdj};
      for (int32_t off = -2; off <= 2; off += 4) {
        const int32_t d = (dir + off) & 7;
        taps[n++] = {sign * Cdef_Directions[d][k][0], sign * Cdef_Directions[d][k][1],
                     Cdef_Sec_Taps[strengthSet][k], secStr, secAdj};
      }
    }
  }
  for (int32_t i = 0; i < h; ++i) {
    const int32_t y = y0 + i;
    for (int32_t j = 0; j < w; ++j) {
      const int32_t x = x0 + j;
      const int32_t v = src[int64_t(y) * stride + x];
      int32_t sum = 0, hi = v, lo = v;
      for (const Tap& t : taps) {
        const int32_t ty = y + t.dy, tx = x + t.dx;
        if (uint32_t(ty) >= uint32_t(rows) || uint32_t(tx) >= uint32_t(cols)) continue;
        const int32_t p = src[int64_t(ty) * stride + tx];
        sum += t.weight * Constrain(p - v, t.strength, t.adj);
        if (p > hi) hi = p;
        if (p < lo) lo = p;
      }
      int32_t out = v + ((8 + sum - (sum < 0 ? 1 : 0)) >> 4);
      out = out < lo ? lo : out > hi ? hi : out;
      dst[int64_t(y) * stride + x] = uint16_t(out);
    }
  }
}

namespace {

// The block-by-block form: each 8x8 block is copied into the filtered
// buffers and filtered there by Av1CdefFilter, whose taps test their
// availability one by one. Used where no strip could be allocated, and by
// tests as the reference of the strip form.
void RowsByBlock(const Av1CdefRowJob& job, int32_t begin, int32_t end) {
  Av1CodecState* s = job.state;
  const int32_t ms = s->miStride;
  const bool chroma = s->seq.NumPlanes > 1;
  const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
  for (int32_t k = begin; k < end; ++k) {
    const int32_t r = k * job.step4;
    for (int32_t c = 0; c < s->MiCols; c += job.step4) {
      const uint8_t idxByte = s->cdef_idx[int64_t(r & job.mask64) * ms + (c & job.mask64)];
      // The block goes over unfiltered first; filtering overwrites it.
      {
        const int32_t stride = s->planeStrides[0];
        const int64_t at = int64_t(r) * 4 * stride + int64_t(c) * 4;
        for (int32_t i = 0; i < 8; ++i)
          velmo::memcpy(s->filteredBuffers[0] + at + int64_t(i) * stride, s->frameBuffers[0] + at + int64_t(i) * stride,
                        8 * sizeof(uint16_t));
      }
      if (chroma) {
        const int32_t y0 = (r * 4) >> ssy, y1 = (r * 4 + 8) >> ssy;
        const int32_t x0 = (c * 4) >> ssx, x1 = (c * 4 + 8) >> ssx;
        for (int32_t p = 1; p < 3; ++p) {
          const int32_t stride = s->planeStrides[p];
          for (int32_t y = y0; y < y1; ++y)
            velmo::memcpy(s->filteredBuffers[p] + int64_t(y) * stride + x0, s->frameBuffers[p] + int64_t(y) * stride + x0,
                          size_t(x1 - x0) * sizeof(uint16_t));
        }
      }
      if (idxByte == 255) continue;
      const uint8_t* skips = s->Skips + int64_t(r) * ms + c;
      if (skips[0] && skips[1] && skips[ms] && skips[ms + 1]) continue;
      const int32_t idx = idxByte & 7;

      int32_t var = 0;
      const int32_t yDir = Av1CdefDirectionScalar(
          s->frameBuffers[0] + int64_t(r) * 4 * s->planeStrides[0] + int64_t(c) * 4, s->planeStrides[0],
          s->seq.BitDepth, &var);
      int32_t priStr = s->cdef_y_pri_strength[idx] << job.coeffShift;
      const int32_t secStr = s->cdef_y_sec_strength[idx] << job.coeffShift;
      const int32_t dir = priStr ? yDir : 0;
      const int32_t varStr = (var >> 6) ? (FloorLog2(uint32_t(var >> 6)) < 12 ? FloorLog2(uint32_t(var >> 6)) : 12) : 0;
      priStr = var ? (priStr * (4 + varStr) + 8) >> 4 : 0;
      Av1CdefFilter(s, 0, r, c, priStr, secStr, s->CdefDamping + job.coeffShift, dir);
      if (!chroma) continue;
      const int32_t uvPri = s->cdef_uv_pri_strength[idx] << job.coeffShift;
      const int32_t uvSec = s->cdef_uv_sec_strength[idx] << job.coeffShift;
      const int32_t uvDir = uvPri ? Cdef_Uv_Dir[ssx][ssy][yDir] : 0;
      Av1CdefFilter(s, 1, r, c, uvPri, uvSec, s->CdefDamping + job.coeffShift - 1, uvDir);
      Av1CdefFilter(s, 2, r, c, uvPri, uvSec, s->CdefDamping + job.coeffShift - 1, uvDir);
    }
  }
}

// The strips of one run of rows, for all planes, and the luma directions of
// one block row.
struct CdefStrips {
  uint16_t* strip[3];
  int32_t stride[3];
  int32_t rows[3];  // rows of the plane inside the grid
  int32_t cols[3];  // columns of the plane inside the grid
  int32_t* dirs;    // per block of the row: luma direction, or -1 when the block is not filtered
  int32_t* yPri;    // per block: the luma primary strength after the variance adjustment
  int32_t tapOffsets[3][8][12];  // per plane and direction (StripTapOffsets)
  // Taps by CDEF index and direction: luma's with its secondary strength
  // only (the primary one depends on each block's variance), chroma's whole
  // (both chroma planes have the same strip stride).
  Av1CdefTaps* yTaps;   // [idx * 8 + dir]
  Av1CdefTaps* uvTaps;  // [idx * 8 + dir]
  void* memory;
};

bool AllocStrips(const Av1CodecState* s, CdefStrips* st) {
  const int32_t planes = s->seq.NumPlanes > 1 ? 3 : 1;
  const int32_t blocks = (s->MiCols + 1) / 2;
  uint64_t total = 0;
  int64_t offsets[3] = {};
  for (int32_t p = 0; p < planes; ++p) {
    const int32_t ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    st->rows[p] = (s->MiRows * 4) >> ssy;
    st->cols[p] = (s->MiCols * 4) >> ssx;
    // Room for the widest block row (whole 8x8 blocks) and the marks either side.
    st->stride[p] = ((blocks * 8) >> ssx) + 2 * kStripLeft;
    for (int32_t dir = 0; dir < 8; ++dir) StripTapOffsets(st->stride[p], dir, st->tapOffsets[p][dir]);
    offsets[p] = int64_t(total);
    total += uint64_t(st->stride[p]) * uint64_t((8 >> ssy) + 4);
  }
  const uint64_t bytes =
      total * sizeof(uint16_t) + 2 * uint64_t(blocks) * sizeof(int32_t) + 2 * 64 * sizeof(Av1CdefTaps) + 32;
  st->memory = Av1AllocWork(bytes);
  if (!st->memory) return false;
  uint16_t* base = static_cast<uint16_t*>(st->memory);
  for (int32_t p = 0; p < 3; ++p) st->strip[p] = p < planes ? base + offsets[p] : nullptr;
  int32_t* ints = reinterpret_cast<int32_t*>(reinterpret_cast<uintptr_t>(base + total + 7) & ~uintptr_t(7));
  st->dirs = ints;
  st->yPri = ints + blocks;
  st->yTaps = reinterpret_cast<Av1CdefTaps*>(ints + 2 * blocks);
  st->uvTaps = st->yTaps + 64;
  const int32_t coeffShift = s->seq.BitDepth - 8;
  for (int32_t idx = 0; idx < 8; ++idx)
    for (int32_t dir = 0; dir < 8; ++dir) {
      MakeStripTaps(st->tapOffsets[0][dir], 0, s->cdef_y_sec_strength[idx] << coeffShift, s->CdefDamping + coeffShift,
                    coeffShift, &st->yTaps[idx * 8 + dir]);
      if (planes > 1)
        MakeStripTaps(st->tapOffsets[1][dir], s->cdef_uv_pri_strength[idx] << coeffShift,
                      s->cdef_uv_sec_strength[idx] << coeffShift, s->CdefDamping + coeffShift - 1, coeffShift,
                      &st->uvTaps[idx * 8 + dir]);
    }
  return true;
}

// Fills strip rows first .. last (strip row r is plane row y0 - 2 + r) from
// the plane, marks outside the grid.
void FillStripRows(const CdefStrips& st, int32_t p, const uint16_t* plane, int64_t planeStride, int32_t y0,
                   int32_t first, int32_t last) {
  const int32_t stride = st.stride[p];
  for (int32_t r = first; r <= last; ++r) {
    uint16_t* row = st.strip[p] + int64_t(r) * stride;
    const int32_t y = y0 - 2 + r;
    if (y < 0 || y >= st.rows[p]) {
      for (int32_t x = 0; x < stride; ++x) row[x] = kCdefNone;
      continue;
    }
    for (int32_t x = 0; x < kStripLeft; ++x) row[x] = kCdefNone;
    const int32_t cols = st.cols[p] < stride - 2 * kStripLeft ? st.cols[p] : stride - 2 * kStripLeft;
    velmo::memcpy(row + kStripLeft, plane + int64_t(y) * planeStride, size_t(cols) * sizeof(uint16_t));
    for (int32_t x = kStripLeft + cols; x < stride; ++x) row[x] = kCdefNone;
  }
}

void RowsByStrip(const Av1CdefRowJob& job, CdefStrips& st, int32_t begin, int32_t end) {
  Av1CodecState* s = job.state;
  const int32_t ms = s->miStride;
  const int32_t planes = s->seq.NumPlanes > 1 ? 3 : 1;
  const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
  const int32_t blocks = (s->MiCols + 1) / 2;
  uint16_t* const* out = job.inPlace ? s->frameBuffers : s->filteredBuffers;
  const bool avx2 = UseAvx2();
  for (int32_t k = begin; k < end; ++k) {
    const int32_t r = k * job.step4;
    // The strips: the two rows above come from the strip before (already
    // overwritten in the frame when filtering in place), the rest from the
    // frame.
    for (int32_t p = 0; p < planes; ++p) {
      const int32_t sy = p ? ssy : 0;
      const int32_t h = 8 >> sy, y0 = (r * 4) >> sy;
      const int64_t planeStride = s->planeStrides[p];
      if (k > begin)
        velmo::memcpy(st.strip[p], st.strip[p] + int64_t(h) * st.stride[p], 2 * size_t(st.stride[p]) * sizeof(uint16_t));
      FillStripRows(st, p, s->frameBuffers[p], planeStride, y0, k > begin ? 2 : 0, h + 3);
      if (!job.inPlace) {
        // Blocks left unfiltered keep the deblocked samples.
        const int32_t w = (blocks * 8) >> (p ? ssx : 0);
        for (int32_t y = y0; y < y0 + h; ++y)
          velmo::memcpy(out[p] + int64_t(y) * planeStride, s->frameBuffers[p] + int64_t(y) * planeStride,
                        size_t(w) * sizeof(uint16_t));
      }
    }
    // Luma: the direction (from the frame, whose rows of this block row are
    // not yet written) and the filter.
    const int32_t yRows = st.rows[0] - r * 4 < 8 ? st.rows[0] - r * 4 : 8;
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t c = 2 * b;
      st.dirs[b] = -1;
      const uint8_t idxByte = s->cdef_idx[int64_t(r & job.mask64) * ms + (c & job.mask64)];
      if (idxByte == 255) continue;
      const uint8_t* skips = s->Skips + int64_t(r) * ms + c;
      if (skips[0] && skips[1] && skips[ms] && skips[ms + 1]) continue;
      const int32_t idx = idxByte & 7;
      const int32_t yPri = s->cdef_y_pri_strength[idx] << job.coeffShift;
      const int32_t ySec = s->cdef_y_sec_strength[idx] << job.coeffShift;
      const bool uvOn = planes > 1 && (s->cdef_uv_pri_strength[idx] | s->cdef_uv_sec_strength[idx]) != 0;
      int32_t var = 0, yDir = 0;
      // The direction serves the primary taps of luma and of chroma.
      if (yPri || (planes > 1 && s->cdef_uv_pri_strength[idx]))
        yDir = BlockDirection(s->frameBuffers[0] + int64_t(r) * 4 * s->planeStrides[0] + int64_t(c) * 4,
                              s->planeStrides[0], job.coeffShift, &var);
      const int32_t varStr = (var >> 6) ? (FloorLog2(uint32_t(var >> 6)) < 12 ? FloorLog2(uint32_t(var >> 6)) : 12) : 0;
      const int32_t priStr = var ? (yPri * (4 + varStr) + 8) >> 4 : 0;
      st.dirs[b] = yDir;
      if (!priStr && !ySec) {
        if (!uvOn) st.dirs[b] = -1;
        continue;
      }
      Av1CdefTaps taps = st.yTaps[idx * 8 + (yPri ? yDir : 0)];
      SetStripPrimary(priStr, s->CdefDamping + job.coeffShift, job.coeffShift, &taps);
      const int32_t x0 = c * 4;
      const int32_t w = st.cols[0] - x0 < 8 ? st.cols[0] - x0 : 8;
      const uint16_t* src = st.strip[0] + 2 * st.stride[0] + kStripLeft + x0;
      uint16_t* dst = out[0] + int64_t(r) * 4 * s->planeStrides[0] + x0;
      if (avx2 && w == 8 && (yRows & 1) == 0)
        Av1CdefStripBlockAvx2(src, st.stride[0], dst, s->planeStrides[0], 8, yRows, taps);
      else
        FilterStripBlock<8>(src, st.stride[0], dst, s->planeStrides[0], w, yRows, taps);
    }
    for (int32_t p = 1; p < planes; ++p) {
      const int32_t h = 8 >> ssy, bw = 8 >> ssx;
      const int32_t y0 = (r * 4) >> ssy;
      const int32_t rowsHere = st.rows[p] - y0 < h ? st.rows[p] - y0 : h;
      for (int32_t b = 0; b < blocks; ++b) {
        if (st.dirs[b] < 0) continue;
        const int32_t c = 2 * b;
        const int32_t idx = s->cdef_idx[int64_t(r & job.mask64) * ms + (c & job.mask64)] & 7;
        const int32_t uvPri = s->cdef_uv_pri_strength[idx] << job.coeffShift;
        const int32_t uvSec = s->cdef_uv_sec_strength[idx] << job.coeffShift;
        if (!uvPri && !uvSec) continue;
        const int32_t uvDir = uvPri ? Cdef_Uv_Dir[ssx][ssy][st.dirs[b]] : 0;
        const Av1CdefTaps& taps = st.uvTaps[idx * 8 + uvDir];
        const int32_t x0 = (c * 4) >> ssx;
        const int32_t w = st.cols[p] - x0 < bw ? st.cols[p] - x0 : bw;
        const uint16_t* src = st.strip[p] + 2 * st.stride[p] + kStripLeft + x0;
        uint16_t* dst = out[p] + int64_t(y0) * s->planeStrides[p] + x0;
        if (avx2 && w == bw && rowsHere % (bw == 8 ? 2 : 4) == 0)
          Av1CdefStripBlockAvx2(src, st.stride[p], dst, s->planeStrides[p], bw, rowsHere, taps);
        else if (bw == 8)
          FilterStripBlock<8>(src, st.stride[p], dst, s->planeStrides[p], w, rowsHere, taps);
        else
          FilterStripBlock<4>(src, st.stride[p], dst, s->planeStrides[p], w, rowsHere, taps);
      }
    }
  }
}

// Copies the deblocked rows loop restoration reads into the filtered
// buffers, at their own places: for each stripe edge at plane row
// e = (64 k - 8) >> subY (k >= 1), rows e - 2 .. e + 1 of the picture.
void SaveStripeEdges(Av1CodecState* s, int32_t planes) {
  for (int32_t p = 0; p < planes; ++p) {
    if (!s->filteredBuffers[p] || !s->frameBuffers[p]) continue;
    const int32_t subY = p ? s->seq.subsampling_y : 0;
    int32_t last = (subY ? (s->FrameHeight + 1) >> 1 : s->FrameHeight) - 1;
    if (last > s->planeRows[p] - 1) last = s->planeRows[p] - 1;
    const size_t stride = size_t(s->planeStrides[p]);
    for (int32_t e = (64 >> subY) - (8 >> subY); e - 2 <= last; e += 64 >> subY)
      for (int32_t y = e - 2; y <= e + 1 && y <= last; ++y)
        velmo::memcpy(s->filteredBuffers[p] + size_t(y) * stride, s->frameBuffers[p] + size_t(y) * stride,
                      stride * sizeof(uint16_t));
  }
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void Av1TestForceCdefByBlock(bool on) { __atomic_store_n(&gForceReference, on, __ATOMIC_RELAXED); }
#endif

void Av1CdefRows(void* user, int32_t begin, int32_t end) {
  const Av1CdefRowJob& job = *static_cast<const Av1CdefRowJob*>(user);
  CdefStrips st;
  if (ForceReference() || !AllocStrips(job.state, &st)) {
    RowsByBlock(job, begin, end);
    return;
  }
  RowsByStrip(job, st, begin, end);
  Av1ReturnBlock(st.memory);
}

void Av1CdefFrame(Av1CodecState* s) {
  if (!s->filteredBuffers[0]) return;
  const bool run = !s->CodedLossless && !s->allow_intrabc && s->seq.enable_cdef &&
                   (Av1PostFilterStages() & kAv1StageCdef) != 0;
  if (run) {
    Av1CdefRowJob job{s, 2, s->seq.BitDepth - 8, ~15, false};
    const int32_t items = (s->MiRows + 1) / 2;
    const int32_t threads = VWorkerPool::ThreadCount();
    if (s->workerPool && int64_t(s->FrameWidth) * s->FrameHeight >= kParallelMinPixels && threads > 1) {
      const int32_t chunk = items / (2 * threads) > 4 ? items / (2 * threads) : 4;
      s->workerPool->ParallelFor(items, chunk, Av1CdefRows, &job);
      return;
    }
    CdefStrips st;
    if (ForceReference() || !AllocStrips(s, &st)) {
      RowsByBlock(job, 0, items);
      return;
    }
    // The strips let the frame buffers be filtered in place. Of the
    // deblocked frame only loop restoration reads anything later, and only
    // the rows around its stripe edges: with restoration those rows go into
    // the filtered buffers first and the two buffers change places after the
    // filter; without it the filtered buffers are released unused.
    const int planes = s->seq.NumPlanes > 1 ? 3 : 1;
    if (s->UsesLr) {
      SaveStripeEdges(s, planes);
    } else {
      for (int p = 0; p < 3; ++p) {
        Av1ReleaseStateBuffer(s, s->filteredBuffers[p]);
        s->filteredBuffers[p] = nullptr;
      }
    }
    job.inPlace = true;
    RowsByStrip(job, st, 0, items);
    Av1ReturnBlock(st.memory);
    if (s->UsesLr)
      for (int p = 0; p < planes; ++p) {
        uint16_t* const t = s->filteredBuffers[p];
        s->filteredBuffers[p] = s->frameBuffers[p];
        s->frameBuffers[p] = t;
      }
    return;
  }
  const int planes = s->seq.NumPlanes > 1 ? 3 : 1;
  if (s->UsesLr || s->use_superres) {
    // The later stages take their input from the filtered buffers.
    for (int p = 0; p < planes; ++p)
      if (s->filteredBuffers[p])
        velmo::memcpy(s->filteredBuffers[p], s->frameBuffers[p],
                      size_t(s->planeStrides[p]) * size_t(s->planeRows[p]) * sizeof(uint16_t));
    return;
  }
  for (int p = 0; p < 3; ++p) {
    Av1ReleaseStateBuffer(s, s->filteredBuffers[p]);
    s->filteredBuffers[p] = nullptr;
  }
}

}  // namespace velmo
