// AV1 intra prediction (AV1 spec 7.11.2), chroma from luma (7.11.5), palette
// prediction (7.11.4) and intra block copy prediction.
#include "VAv1IntraPred.h"

#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

#include "VAv1InterPred.h"
#include "VAv1State.h"
#include "VRuntime.h"

namespace velmo {
namespace {
#include "VAv1ReconTables.inc"
#include "VAv1Tables.inc"

constexpr int32_t kAngleStep = 3;
constexpr int32_t kIntraFilterScaleBits = 4;
// Edge arrays reach from index -16 (-2 is the lowest any process uses) to
// 2 * (64 + 64) + 31.
constexpr int32_t kEdgeBefore = 16;
constexpr int32_t kEdgeSize = kEdgeBefore + 2 * (64 + 64) + 32;

inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Abs(int32_t a) { return a < 0 ? -a : a; }

const int16_t* SmWeights(int32_t log2Size) {
  switch (log2Size) {
    case 2:
      return Sm_Weights_Tx_4x4;
    case 3:
      return Sm_Weights_Tx_8x8;
    case 4:
      return Sm_Weights_Tx_16x16;
    case 5:
      return Sm_Weights_Tx_32x32;
    default:
      return Sm_Weights_Tx_64x64;
  }
}

// Eight samples at a time: block widths are 4 or a multiple of 8.
typedef uint16_t Samples8 __attribute__((vector_size(16)));

inline void Fill(uint16_t* dst, int32_t stride, int32_t w, int32_t h, int32_t v) {
  const Samples8 vv = Samples8{} + uint16_t(v);
  for (int32_t i = 0; i < h; ++i) {
    uint16_t* row = dst + ptrdiff_t(i) * stride;
    if (w >= 8) {
      for (int32_t j = 0; j < w; j += 8) __builtin_memcpy(row + j, &vv, sizeof(vv));
    } else if (w == 4) {
      __builtin_memcpy(row, &vv, 8);
    } else {
      for (int32_t j = 0; j < w; ++j) row[j] = uint16_t(v);
    }
  }
}

// The upsample selection process.
int32_t UseUpsample(int32_t w, int32_t h, int32_t filterType, int32_t delta) {
  const int32_t d = Abs(delta);
  if (d <= 0 || d >= 40) return 0;
  return filterType == 0 ? (w + h <= 16) : (w + h <= 8);
}

// The recursive (filter intra) prediction, 4x2 cells in raster order. The
// cells read earlier predictions, which are the clipped samples already
// stored in the plane, so the block is predicted in place. A cell's eight
// outputs are sums of seven taps over its seven neighbours p0..p6: four
// 16-bit multiply-adds of tap pairs (a zero eighth tap) by neighbour pairs
// per row of four outputs (samples below 2^12 and taps below 2^5 in size:
// every sum fits 32 bits). Round2Signed(sum, 4) of a negative sum clips to
// 0 like the arithmetic shift of sum + 8 does, so the shift serves both.
void PredictFilterIntra(uint16_t* dst, int32_t stride, const int32_t* above, const int32_t* left, int32_t w,
                        int32_t h, int32_t mode, int32_t maxV) {
  const int16_t(*taps)[7] = Intra_Filter_Taps[Clip3(0, 4, mode)];
  // tapPairs[r][q]: for the four outputs of cell row r, taps 2q and 2q + 1.
  __m128i tapPairs[2][4];
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t q = 0; q < 4; ++q) {
      alignas(16) int32_t lanes[4];
      for (int32_t j = 0; j < 4; ++j) {
        const int16_t* t = taps[(r << 2) + j];
        const int32_t hi = 2 * q + 1 < 7 ? t[2 * q + 1] : 0;
        lanes[j] = int32_t(uint32_t(uint16_t(t[2 * q])) | (uint32_t(uint16_t(hi)) << 16));
      }
      tapPairs[r][q] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    }
  const __m128i round = _mm_set1_epi32(1 << (kIntraFilterScaleBits - 1));
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(int16_t(maxV));
  auto pair = [](int32_t lo, int32_t hi) { return _mm_set1_epi32(int32_t(uint32_t(lo) | (uint32_t(hi) << 16))); };
  for (int32_t i2 = 0; i2 < (h >> 1); ++i2) {
    uint16_t* const row0 = dst + ptrdiff_t(i2 << 1) * stride;
    uint16_t* const row1 = row0 + stride;
    const uint16_t* const prior = row0 - stride;  // the row above the cells (i2 > 0)
    for (int32_t j4 = 0; j4 < (w >> 2); ++j4) {
      const int32_t x = j4 << 2;
      int32_t p[7];
      if (i2 == 0) {
        for (int32_t i = 0; i < 5; ++i) p[i] = above[x + i - 1];
      } else {
        p[0] = j4 == 0 ? left[(i2 << 1) - 1] : prior[x - 1];
        for (int32_t i = 1; i < 5; ++i) p[i] = prior[x + i - 1];
      }
      if (j4 == 0) {
        p[5] = left[i2 << 1];
        p[6] = left[(i2 << 1) + 1];
      } else {
        p[5] = row0[x - 1];
        p[6] = row1[x - 1];
      }
      const __m128i p01 = pair(p[0], p[1]), p23 = pair(p[2], p[3]), p45 = pair(p[4], p[5]), p6 = pair(p[6], 0);
      for (int32_t r = 0; r < 2; ++r) {
        __m128i v = _mm_add_epi32(_mm_madd_epi16(tapPairs[r][0], p01), _mm_madd_epi16(tapPairs[r][1], p23));
        v = _mm_add_epi32(v, _mm_add_epi32(_mm_madd_epi16(tapPairs[r][2], p45), _mm_madd_epi16(tapPairs[r][3], p6)));
        v = _mm_srai_epi32(_mm_add_epi32(v, round), kIntraFilterScaleBits);
        v = _mm_packs_epi32(v, v);
        v = _mm_min_epi16(_mm_max_epi16(v, zero), top);
        _mm_storel_epi64(reinterpret_cast<__m128i*>((r ? row1 : row0) + x), v);
      }
    }
  }
}

void PredictDirectional(const Av1IntraPredParams& p, uint16_t* dst, int32_t* above, int32_t* left, int32_t w,
                        int32_t h, int32_t maxV) {
  const int32_t pAngle = Mode_To_Angle[p.mode] + p.angleDelta * kAngleStep;
  int32_t upsampleAbove = 0, upsampleLeft = 0;
  if (p.enableIntraEdgeFilter) {
    const int32_t filterType = p.filterType ? 1 : 0;
    if (pAngle != 90 && pAngle != 180) {
      if (pAngle > 90 && pAngle < 180 && w + h >= 24) {
        // The filter corner process.
        const int32_t c = (left[0] * 5 + above[-1] * 6 + above[0] * 5 + 8) >> 4;
        above[-1] = c;
        left[-1] = c;
      }
      if (p.haveAbove) {
        const int32_t strength = Av1IntraEdgeFilterStrength(w, h, filterType, pAngle - 90);
        const int32_t numPx = Min(w, p.maxX - p.x + 1) + (pAngle < 90 ? h : 0) + 1;
        Av1IntraEdgeFilter(above, numPx, strength);
      }
      if (p.haveLeft) {
        const int32_t strength = Av1IntraEdgeFilterStrength(w, h, filterType, pAngle - 180);
        const int32_t numPx = Min(h, p.maxY - p.y + 1) + (pAngle > 180 ? w : 0) + 1;
        Av1IntraEdgeFilter(left, numPx, strength);
      }
    }
    upsampleAbove = UseUpsample(w, h, filterType, pAngle - 90);
    if (upsampleAbove) Av1IntraEdgeUpsample(above, w + (pAngle < 90 ? h : 0), p.bitDepth);
    upsampleLeft = UseUpsample(w, h, filterType, pAngle - 180);
    if (upsampleLeft) Av1IntraEdgeUpsample(left, h + (pAngle > 180 ? w : 0), p.bitDepth);
  }
  const int32_t stride = p.stride;
  if (pAngle == 90) {
    // Every row is the above row: the first one formed, the rest copied.
    for (int32_t j = 0; j < w; ++j) dst[j] = uint16_t(above[j]);
    for (int32_t i = 1; i < h; ++i) memcpy(dst + ptrdiff_t(i) * stride, dst, sizeof(uint16_t) * size_t(w));
    return;
  }
  if (pAngle == 180) {
    for (int32_t i = 0; i < h; ++i) Fill(dst + ptrdiff_t(i) * stride, stride, w, 1, left[i]);
    return;
  }
  if (pAngle < 90 && !upsampleAbove) {
    // Each row blends above[base] and above[base + 1] with one weight pair
    // for the whole row: 16-bit multiply-adds of sample pairs, four columns
    // at a time. pairs[k] holds above[k] and above[k + 1]; from maxBaseX on
    // it holds above[maxBaseX] twice, whose blend is above[maxBaseX] itself,
    // so the last vector of a row may run past the edge's end.
    const int32_t dx = Dr_Intra_Derivative[pAngle];
    const int32_t maxBaseX = w + h - 1;
    alignas(16) int32_t pairs[2 * (64 + 64) + 8];
    auto pack = [](int32_t lo, int32_t hi) { return int32_t(uint32_t(lo) | (uint32_t(hi) << 16)); };
    for (int32_t k = 0; k < maxBaseX; ++k) pairs[k] = pack(above[k], above[k + 1]);
    for (int32_t k = maxBaseX; k < maxBaseX + 4; ++k) pairs[k] = pack(above[maxBaseX], above[maxBaseX]);
    const __m128i round = _mm_set1_epi32(16);
    for (int32_t i = 0; i < h; ++i) {
      uint16_t* row = dst + ptrdiff_t(i) * stride;
      const int32_t idx = (i + 1) * dx;
      const int32_t shift = (idx >> 1) & 0x1F;
      const int32_t base0 = idx >> 6;
      // Columns whose base lies before maxBaseX; the rest repeat its sample.
      const int32_t count = base0 >= maxBaseX ? 0 : Min(w, maxBaseX - base0);
      const __m128i weights = _mm_set1_epi32(pack(32 - shift, shift));
      int32_t j = 0;
      for (; j < count; j += 4) {
        const __m128i pr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + base0 + j));
        __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pr, weights), round), 5);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + j), _mm_packs_epi32(v, v));
      }
      for (; j < w; ++j) row[j] = uint16_t(above[maxBaseX]);
    }
    return;
  }
  if (pAngle < 90) {
    const int32_t dx = Dr_Intra_Derivative[pAngle];
    const int32_t maxBaseX = (w + h - 1) << upsampleAbove;
    for (int32_t i = 0; i < h; ++i) {
      uint16_t* row = dst + ptrdiff_t(i) * stride;
      const int32_t idx = (i + 1) * dx;
      const int32_t shift = ((idx << upsampleAbove) >> 1) & 0x1F;
      const int32_t base0 = idx >> (6 - upsampleAbove);
      for (int32_t j = 0; j < w; ++j) {
        const int32_t base = base0 + (j << upsampleAbove);
        if (base < maxBaseX)
          row[j] = uint16_t((above[base] * (32 - shift) + above[base + 1] * shift + 16) >> 5);
        else
          row[j] = uint16_t(above[maxBaseX]);
      }
    }
    return;
  }
  if (pAngle < 180) {
    const int32_t dx = Dr_Intra_Derivative[180 - pAngle];
    const int32_t dy = Dr_Intra_Derivative[pAngle - 90];
    for (int32_t i = 0; i < h; ++i) {
      uint16_t* row = dst + ptrdiff_t(i) * stride;
      for (int32_t j = 0; j < w; ++j) {
        int32_t idx = (j << 6) - (i + 1) * dx;
        int32_t base = idx >> (6 - upsampleAbove);
        if (base >= -(1 << upsampleAbove)) {
          const int32_t shift = ((idx * (1 << upsampleAbove)) >> 1) & 0x1F;
          row[j] = uint16_t((above[base] * (32 - shift) + above[base + 1] * shift + 16) >> 5);
        } else {
          idx = (i << 6) - (j + 1) * dy;
          base = idx >> (6 - upsampleLeft);
          const int32_t shift = ((idx * (1 << upsampleLeft)) >> 1) & 0x1F;
          row[j] = uint16_t((left[base] * (32 - shift) + left[base + 1] * shift + 16) >> 5);
        }
      }
    }
    return;
  }
  const int32_t dy = Dr_Intra_Derivative[270 - pAngle];
  const int32_t maxBaseY = (w + h - 1) << upsampleLeft;
  for (int32_t j = 0; j < w; ++j) {
    const int32_t idx = (j + 1) * dy;
    const int32_t shift = ((idx << upsampleLeft) >> 1) & 0x1F;
    const int32_t base0 = idx >> (6 - upsampleLeft);
    for (int32_t i = 0; i < h; ++i) {
      const int32_t base = base0 + (i << upsampleLeft);
      const int32_t v = base < maxBaseY ? (left[base] * (32 - shift) + left[base + 1] * shift + 16) >> 5
                                        : left[maxBaseY];
      dst[ptrdiff_t(i) * stride + j] = uint16_t(v);
    }
  }
}

// The smooth predictors, four columns at a time: each output is one 16-bit
// multiply-add of a column pair and a row pair (weights at most 256,
// samples below 2^12, every product and sum non-negative and inside 32
// bits) plus the terms that depend on the column or the row alone.
void PredictSmooth(uint16_t* dst, int32_t stride, const int32_t* above, const int32_t* left, int32_t log2W,
                   int32_t log2H, int32_t mode) {
  const int32_t w = 1 << log2W, h = 1 << log2H;
  const int16_t* wx = SmWeights(log2W);
  const int16_t* wy = SmWeights(log2H);
  const int32_t bottom = left[h - 1], right = above[w - 1];
  auto pair = [](int32_t lo, int32_t hi) { return int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); };
  // Per column (4 per vector, w >= 4): the pair it multiplies, and its own
  // term with the rounding.
  alignas(16) int32_t colPair[64], colTerm[64];
  for (int32_t j = 0; j < w; ++j) {
    if (mode == SMOOTH_PRED) {
      colPair[j] = pair(above[j], wx[j]);
      colTerm[j] = (256 - wx[j]) * right + 256;
    } else if (mode == SMOOTH_V_PRED) {
      colPair[j] = pair(above[j], bottom);
      colTerm[j] = 128;
    } else {
      colPair[j] = pair(wx[j], 256 - wx[j]);
      colTerm[j] = 128;
    }
  }
  const int32_t shift = mode == SMOOTH_PRED ? 9 : 8;
  for (int32_t i = 0; i < h; ++i) {
    uint16_t* row = dst + ptrdiff_t(i) * stride;
    __m128i rowPair, rowTerm;
    if (mode == SMOOTH_PRED) {
      rowPair = _mm_set1_epi32(pair(wy[i], left[i]));
      rowTerm = _mm_set1_epi32((256 - wy[i]) * bottom);
    } else if (mode == SMOOTH_V_PRED) {
      rowPair = _mm_set1_epi32(pair(wy[i], 256 - wy[i]));
      rowTerm = _mm_setzero_si128();
    } else {
      rowPair = _mm_set1_epi32(pair(left[i], right));
      rowTerm = _mm_setzero_si128();
    }
    for (int32_t j = 0; j < w; j += 4) {
      const __m128i cp = _mm_load_si128(reinterpret_cast<const __m128i*>(colPair + j));
      const __m128i ct = _mm_load_si128(reinterpret_cast<const __m128i*>(colTerm + j));
      __m128i v = _mm_add_epi32(_mm_madd_epi16(cp, rowPair), _mm_add_epi32(ct, rowTerm));
      v = _mm_srli_epi32(v, shift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + j), _mm_packs_epi32(v, v));
    }
  }
}

void PredictDc(const Av1IntraPredParams& p, uint16_t* dst, const int32_t* above, const int32_t* left, int32_t w,
               int32_t h, int32_t maxV) {
  int32_t v;
  if (p.haveLeft && p.haveAbove) {
    int32_t sum = 0;
    for (int32_t k = 0; k < h; ++k) sum += left[k];
    for (int32_t k = 0; k < w; ++k) sum += above[k];
    sum += (w + h) >> 1;
    v = sum / (w + h);
  } else if (p.haveLeft) {
    int32_t sum = 0;
    for (int32_t k = 0; k < h; ++k) sum += left[k];
    v = Clip3(0, maxV, (sum + (h >> 1)) >> p.log2H);
  } else if (p.haveAbove) {
    int32_t sum = 0;
    for (int32_t k = 0; k < w; ++k) sum += above[k];
    v = Clip3(0, maxV, (sum + (w >> 1)) >> p.log2W);
  } else {
    v = 1 << (p.bitDepth - 1);
  }
  Fill(dst, p.stride, w, h, v);
}

// Paeth, eight columns (or the four of a 4-wide block) at a time in 16-bit
// lanes: samples are below 2^12, so above + left - 2 x corner and every
// distance fit. With base = above + left - corner the distances to left,
// above and corner are |above - corner|, |left - corner| and
// |above + left - 2 x corner|.
void PredictPaeth(uint16_t* dst, int32_t stride, const int32_t* above, const int32_t* left, int32_t w,
                  int32_t h) {
  const __m128i corner = _mm_set1_epi16(int16_t(above[-1]));
  auto abs16 = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
  for (int32_t j = 0; j < w; j += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + j));
    const __m128i hi = w > 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + j + 4)) : lo;
    const __m128i top = _mm_packs_epi32(lo, hi);
    const __m128i pLeft = abs16(_mm_sub_epi16(top, corner));
    const __m128i topMinusCorner = _mm_sub_epi16(top, corner);
    for (int32_t i = 0; i < h; ++i) {
      const __m128i l = _mm_set1_epi16(int16_t(left[i]));
      const __m128i leftMinusCorner = _mm_sub_epi16(l, corner);
      const __m128i pTop = abs16(leftMinusCorner);
      const __m128i pTopLeft = abs16(_mm_add_epi16(topMinusCorner, leftMinusCorner));
      // Left where pLeft <= pTop and pLeft <= pTopLeft; else above where
      // pTop <= pTopLeft; else the corner.
      const __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(pLeft, pTop), _mm_cmpgt_epi16(pLeft, pTopLeft));
      const __m128i cornerWins = _mm_cmpgt_epi16(pTop, pTopLeft);
      const __m128i other = _mm_or_si128(_mm_and_si128(cornerWins, corner), _mm_andnot_si128(cornerWins, top));
      const __m128i v = _mm_or_si128(_mm_and_si128(notLeft, other), _mm_andnot_si128(notLeft, l));
      uint16_t* row = dst + ptrdiff_t(i) * stride + j;
      if (w > 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), v);
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), v);
    }
  }
}

bool IsSmooth(const Av1CodecState* s, int32_t row, int32_t col, int32_t plane) {
  if (row < 0 || col < 0 || row >= s->miRowsAllocated || col >= s->miStride) return false;
  const size_t at = size_t(row) * size_t(s->miStride) + size_t(col);
  int32_t mode;
  if (plane == 0) {
    if (!s->YModes) return false;
    mode = s->YModes[at];
  } else {
    if (!s->UVModes) return false;
    if (s->RefFrames[0] && s->RefFrames[0][at] > 0) return false;  // above INTRA_FRAME
    mode = s->UVModes[at];
  }
  return mode == SMOOTH_PRED || mode == SMOOTH_V_PRED || mode == SMOOTH_H_PRED;
}

}  // namespace

int32_t Av1IntraFilterType(const Av1CodecState* state, int32_t plane, int32_t miRow, int32_t miCol, bool availU,
                           bool availL) {
  const int32_t ssx = state->seq.subsampling_x, ssy = state->seq.subsampling_y;
  bool aboveSmooth = false, leftSmooth = false;
  if (availU) {
    int32_t r = miRow - 1, c = miCol;
    if (plane > 0) {
      if (ssx && !(miCol & 1)) ++c;
      if (ssy && (miRow & 1)) --r;
    }
    aboveSmooth = IsSmooth(state, r, c, plane);
  }
  if (availL) {
    int32_t r = miRow, c = miCol - 1;
    if (plane > 0) {
      if (ssx && (miCol & 1)) --c;
      if (ssy && !(miRow & 1)) ++r;
    }
    leftSmooth = IsSmooth(state, r, c, plane);
  }
  return (aboveSmooth || leftSmooth) ? 1 : 0;
}

int32_t Av1IntraEdgeFilterStrength(int32_t w, int32_t h, int32_t filterType, int32_t delta) {
  const int32_t d = Abs(delta);
  const int32_t blkWh = w + h;
  int32_t strength = 0;
  if (filterType == 0) {
    if (blkWh <= 8) {
      if (d >= 56) strength = 1;
    } else if (blkWh <= 16) {
      if (d >= 40) strength = 1;
    } else if (blkWh <= 24) {
      if (d >= 8) strength = 1;
      if (d >= 16) strength = 2;
      if (d >= 32) strength = 3;
    } else if (blkWh <= 32) {
      if (d >= 1) strength = 1;
      if (d >= 4) strength = 2;
      if (d >= 32) strength = 3;
    } else {
      if (d >= 1) strength = 3;
    }
  } else {
    if (blkWh <= 8) {
      if (d >= 40) strength = 1;
      if (d >= 64) strength = 2;
    } else if (blkWh <= 16) {
      if (d >= 20) strength = 1;
      if (d >= 48) strength = 2;
    } else if (blkWh <= 24) {
      if (d >= 4) strength = 3;
    } else {
      if (d >= 1) strength = 3;
    }
  }
  return strength;
}

void Av1IntraEdgeFilter(int32_t* edge, int32_t size, int32_t strength) {
  if (strength <= 0 || strength > 3 || size <= 0) return;
  if (size > 136) size = 136;
  int32_t copy[136];
  for (int32_t i = 0; i < size; ++i) copy[i] = edge[i - 1];
  const int16_t* kernel = Intra_Edge_Kernel[strength - 1];
  for (int32_t i = 1; i < size; ++i) {
    int32_t s = 0;
    for (int32_t j = 0; j < 5; ++j) s += kernel[j] * copy[Clip3(0, size - 1, i - 2 + j)];
    edge[i - 1] = (s + 8) >> 4;
  }
}

void Av1IntraEdgeUpsample(int32_t* edge, int32_t numPx, int32_t bitDepth) {
  if (numPx <= 0) return;
  if (numPx > 128) numPx = 128;
  const int32_t maxV = (1 << bitDepth) - 1;
  int32_t dup[128 + 3];
  dup[0] = edge[-1];
  for (int32_t i = -1; i < numPx; ++i) dup[i + 2] = edge[i];
  dup[numPx + 2] = edge[numPx - 1];
  edge[-2] = dup[0];
  for (int32_t i = 0; i < numPx; ++i) {
    const int32_t s = -dup[i] + 9 * dup[i + 1] + 9 * dup[i + 2] - dup[i + 3];
    edge[2 * i - 1] = Clip3(0, maxV, (s + 8) >> 4);
    edge[2 * i] = dup[i + 2];
  }
}

void Av1PredictIntra(const Av1IntraPredParams& p) {
  const int32_t w = 1 << p.log2W, h = 1 << p.log2H;
  const int32_t maxV = (1 << p.bitDepth) - 1;
  const int32_t mid = 1 << (p.bitDepth - 1);
  const uint16_t* src = p.plane;
  const ptrdiff_t stride = p.stride;
  uint16_t* dst = p.plane + ptrdiff_t(p.y) * stride + p.x;
  int32_t aboveBuf[kEdgeSize], leftBuf[kEdgeSize];
  int32_t* above = aboveBuf + kEdgeBefore;
  int32_t* left = leftBuf + kEdgeBefore;
  const int32_t n = w + h;

  // Edge preparation.
  if (!p.haveAbove) {
    const int32_t v = p.haveLeft ? src[ptrdiff_t(p.y) * stride + p.x - 1] : mid - 1;
    for (int32_t i = 0; i < n; ++i) above[i] = v;
  } else {
    const int32_t aboveLimit = Min(p.maxX, p.x + (p.haveAboveRight ? 2 * w : w) - 1);
    const uint16_t* row = src + ptrdiff_t(p.y - 1) * stride;
    // Samples up to the limit, then the last one repeated.
    const int32_t inside = Min(n, aboveLimit - p.x + 1);
    int32_t i = 0;
    for (; i < inside; ++i) above[i] = row[p.x + i];
    const int32_t last = row[aboveLimit];
    for (; i < n; ++i) above[i] = last;
  }
  if (!p.haveLeft) {
    const int32_t v = p.haveAbove ? src[ptrdiff_t(p.y - 1) * stride + p.x] : mid + 1;
    for (int32_t i = 0; i < n; ++i) left[i] = v;
  } else {
    const int32_t leftLimit = Min(p.maxY, p.y + (p.haveBelowLeft ? 2 * h : h) - 1);
    const int32_t inside = Min(n, leftLimit - p.y + 1);
    const uint16_t* col = src + ptrdiff_t(p.y) * stride + p.x - 1;
    int32_t i = 0;
    for (; i < inside; ++i) left[i] = col[ptrdiff_t(i) * stride];
    const int32_t last = src[ptrdiff_t(leftLimit) * stride + p.x - 1];
    for (; i < n; ++i) left[i] = last;
  }
  int32_t corner;
  if (p.haveAbove && p.haveLeft)
    corner = src[ptrdiff_t(p.y - 1) * stride + p.x - 1];
  else if (p.haveAbove)
    corner = src[ptrdiff_t(p.y - 1) * stride + p.x];
  else if (p.haveLeft)
    corner = src[ptrdiff_t(p.y) * stride + p.x - 1];
  else
    corner = mid;
  above[-1] = corner;
  left[-1] = corner;

  if (p.useFilterIntra) {
    PredictFilterIntra(dst, p.stride, above, left, w, h, p.filterIntraMode, maxV);
    return;
  }
  const int32_t mode = p.mode;
  if (mode >= V_PRED && mode <= D67_PRED) {
    PredictDirectional(p, dst, above, left, w, h, maxV);
  } else if (mode == SMOOTH_PRED || mode == SMOOTH_V_PRED || mode == SMOOTH_H_PRED) {
    PredictSmooth(dst, p.stride, above, left, p.log2W, p.log2H, mode);
  } else if (mode == PAETH_PRED) {
    PredictPaeth(dst, p.stride, above, left, w, h);
  } else {
    PredictDc(p, dst, above, left, w, h, maxV);
  }
}

void Av1PredictCfl(uint16_t* chroma, int32_t chromaStride, const uint16_t* luma, int32_t lumaStride,
                   int32_t startX, int32_t startY, int32_t txSz, int32_t alpha, int32_t maxLumaW,
                   int32_t maxLumaH, int32_t subX, int32_t subY, int32_t bitDepth) {
  if (alpha == 0) return;
  const int32_t log2W = Tx_Width_Log2[txSz], log2H = Tx_Height_Log2[txSz];
  const int32_t w = 1 << log2W, h = 1 << log2H;
  const int32_t maxV = (1 << bitDepth) - 1;
  const int32_t scale = 3 - subX - subY;
  // Column and row positions of the luma samples, clamped to the predicted
  // luma; the values L are formed twice (for the average, then for the
  // prediction) instead of being kept in a w x h array.
  int32_t lumaX[32], lumaY[32];
  for (int32_t j = 0; j < w && j < 32; ++j) {
    const int32_t lx = Min((startX + j) << subX, maxLumaW - (1 << subX));
    lumaX[j] = lx < 0 ? 0 : lx;
  }
  for (int32_t i = 0; i < h && i < 32; ++i) {
    const int32_t ly = Min((startY + i) << subY, maxLumaH - (1 << subY));
    lumaY[i] = ly < 0 ? 0 : ly;
  }
  const int32_t cw = w > 32 ? 32 : w, ch = h > 32 ? 32 : h;
  auto L = [&](int32_t i, int32_t j) -> int32_t {
    const uint16_t* r0 = luma + ptrdiff_t(lumaY[i]) * lumaStride + lumaX[j];
    int32_t t = r0[0];
    if (subX) t += r0[1];
    if (subY) {
      t += r0[lumaStride];
      if (subX) t += r0[lumaStride + 1];
    }
    return t << scale;
  };
  int64_t sum = 0;
  for (int32_t i = 0; i < ch; ++i)
    for (int32_t j = 0; j < cw; ++j) sum += L(i, j);
  const int32_t log2Area = log2W + log2H;
  const int32_t lumaAvg = int32_t((sum + (int64_t(1) << (log2Area - 1))) >> log2Area);
  for (int32_t i = 0; i < ch; ++i) {
    uint16_t* row = chroma + ptrdiff_t(startY + i) * chromaStride + startX;
    for (int32_t j = 0; j < cw; ++j) {
      const int32_t v = alpha * (L(i, j) - lumaAvg);
      const int32_t scaled = v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6);
      row[j] = uint16_t(Clip3(0, maxV, row[j] + scaled));
    }
  }
}

void Av1PredictPalette(uint16_t* plane, int32_t stride, int32_t startX, int32_t startY, int32_t w, int32_t h,
                       const uint16_t* palette, const uint8_t* map, int32_t mapStride) {
  for (int32_t i = 0; i < h; ++i) {
    uint16_t* row = plane + ptrdiff_t(startY + i) * stride + startX;
    const uint8_t* m = map + ptrdiff_t(i) * mapStride;
    for (int32_t j = 0; j < w; ++j) row[j] = palette[m[j] & 7];
  }
}

// The bilinear filter has only taps 3 and 4; the block copy below forms
// just those two products, which gives the same sums as all eight taps.
constexpr bool BilinearHasTwoTaps() {
  for (int32_t f = 0; f < 16; ++f)
    for (int32_t t = 0; t < 8; ++t)
      if (t != 3 && t != 4 && Subpel_Filters[3][f][t] != 0) return false;
  return true;
}
static_assert(BilinearHasTwoTaps(), "the bilinear filter has two taps");

void Av1PredictIntraBlockCopy(uint16_t* plane, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h,
                              const int16_t mv[2], int32_t subX, int32_t subY, int32_t lastX, int32_t lastY,
                              int32_t bitDepth, Av1IntraBcScratch* scratch) {
  if (w <= 0 || h <= 0 || w > 128 || h > 128) return;
  const int32_t round0 = bitDepth == 12 ? 5 : 3;
  const int32_t round1 = bitDepth == 12 ? 9 : 11;
  const int32_t maxV = (1 << bitDepth) - 1;
  const int32_t posX = (x << 4) + ((2 * mv[1]) >> subX);
  const int32_t posY = (y << 4) + ((2 * mv[0]) >> subY);
  const int32_t intX = posX >> 4, intY = posY >> 4;
  const int32_t fracX = posX & 15, fracY = posY & 15;
  // Whole-sample positions inside the grid: the filter passes reduce to a
  // copy (128 x v rounded by both shifts is v again). A source that overlaps
  // the block (only in a stream breaking the vector rules) takes the
  // general path, which reads every source sample before writing.
  const bool inside = intX >= 0 && intY >= 0 && intX + w - 1 <= lastX && intY + h - 1 <= lastY;
  const bool apart = intY + h <= y || y + h <= intY || intX + w <= x || x + w <= intX;
  if (fracX == 0 && fracY == 0 && inside && apart) {
    for (int32_t r = 0; r < h; ++r)
      velmo::memcpy(plane + ptrdiff_t(y + r) * stride + x, plane + ptrdiff_t(intY + r) * stride + intX,
                    size_t(w) * sizeof(uint16_t));
    return;
  }
  const int32_t fx3 = Subpel_Filters[3][fracX][3], fx4 = Subpel_Filters[3][fracX][4];
  const int32_t fy3 = Subpel_Filters[3][fracY][3], fy4 = Subpel_Filters[3][fracY][4];
  // Source columns of taps 3 and 4 for each output column.
  int32_t cols[128 + 1];
  for (int32_t c = 0; c <= w; ++c) cols[c] = Clip3(0, lastX, intX + c);
  // Intermediate row r holds the horizontal pass of source row intY - 3 + r;
  // the vertical taps 3 and 4 of output row r read rows r + 3 and r + 4.
  for (int32_t r = 3; r <= h + 3; ++r) {
    const uint16_t* src = plane + ptrdiff_t(Clip3(0, lastY, intY - 3 + r)) * stride;
    int32_t* out = scratch->intermediate[r];
    for (int32_t c = 0; c < w; ++c) out[c] = (fx3 * src[cols[c]] + fx4 * src[cols[c + 1]] + (1 << (round0 - 1))) >> round0;
  }
  for (int32_t r = 0; r < h; ++r) {
    uint16_t* dst = plane + ptrdiff_t(y + r) * stride + x;
    const int32_t* a = scratch->intermediate[r + 3];
    const int32_t* b = scratch->intermediate[r + 4];
    for (int32_t c = 0; c < w; ++c)
      dst[c] = uint16_t(Clip3(0, maxV, (fy3 * a[c] + fy4 * b[c] + (1 << (round1 - 1))) >> round1));
  }
}

void Av1PredictIntraBlockCopy(Av1CodecState* state, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t subX = plane ? state->seq.subsampling_x : 0, subY = plane ? state->seq.subsampling_y : 0;
  const int32_t mv = state->block.Mv[0];
  const int16_t v[2] = {int16_t(uint32_t(mv) & 0xffffu), int16_t(uint32_t(mv) >> 16)};
  const int32_t lastX = ((state->MiCols * 4 + subX) >> subX) - 1;
  const int32_t lastY = ((state->MiRows * 4 + subY) >> subY) - 1;
  Av1PredictIntraBlockCopy(state->frameBuffers[plane], state->planeStrides[plane], x, y, w, h, v, subX, subY, lastX,
                           lastY, state->seq.BitDepth, &state->intraBc);
}

void Av1ComputePrediction(Av1CodecState* state) {
  const Av1BlockInfo& b = state->block;
  if (!b.is_inter || uint32_t(b.MiSize) >= 22u) return;
  const int32_t planes = b.HasChroma && state->seq.NumPlanes > 1 ? 3 : 1;
  for (int32_t plane = 0; plane < planes; ++plane) {
    if (!state->frameBuffers[plane]) continue;
    const int32_t subX = plane ? state->seq.subsampling_x : 0, subY = plane ? state->seq.subsampling_y : 0;
    const int32_t planeSz = Subsampled_Size[b.MiSize][subX][subY];
    if (planeSz >= 22) continue;
    const int32_t fullW = Num_4x4_Blocks_Wide[planeSz] * 4, fullH = Num_4x4_Blocks_High[planeSz] * 4;
    const int32_t predW = (Num_4x4_Blocks_Wide[b.MiSize] * 4) >> subX;
    const int32_t predH = (Num_4x4_Blocks_High[b.MiSize] * 4) >> subY;
    const int32_t baseX = (b.MiCol >> subX) * 4, baseY = (b.MiRow >> subY) * 4;
    // A chroma block of a block narrower or shorter than 8 luma samples
    // covers its neighbours' area too: it is predicted in pieces of the
    // block's own size. Intra block copy uses this block's vector for all
    // of them.
    if (b.use_intrabc) {
      for (int32_t y = 0; y < fullH; y += predH)
        for (int32_t x = 0; x < fullW; x += predW)
          Av1PredictIntraBlockCopy(state, plane, baseX + x, baseY + y, predW, predH);
      continue;
    }
    if (predW >= fullW && predH >= fullH) {
      Av1PredictInter(state, plane, baseX, baseY, fullW, fullH, b.RefFrame[0], b.RefFrame[1], b.Mv[0], b.Mv[1]);
      continue;
    }
    // Inter: each piece takes the references and vectors of the inter block
    // whose luma it covers (an intra neighbour lends none: this block's own
    // are used instead).
    for (int32_t y = 0; y < fullH; y += predH) {
      for (int32_t x = 0; x < fullW; x += predW) {
        const int32_t candRow =
            Clip3(0, state->MiRows - 1, (subY ? b.MiRow & ~1 : b.MiRow) + ((y << subY) >> 2));
        const int32_t candCol =
            Clip3(0, state->MiCols - 1, (subX ? b.MiCol & ~1 : b.MiCol) + ((x << subX) >> 2));
        int32_t ref0 = b.RefFrame[0], ref1 = b.RefFrame[1], mv0 = b.Mv[0], mv1 = b.Mv[1];
        const size_t at = size_t(candRow) * size_t(state->miStride) + size_t(candCol);
        if (state->RefFrames[0] && state->RefFrames[1] && state->Mvs[0] && state->Mvs[1] &&
            candRow < state->miRowsAllocated && candCol < state->miStride && state->RefFrames[0][at] != INTRA_FRAME) {
          ref0 = state->RefFrames[0][at];
          ref1 = state->RefFrames[1][at] ? int32_t(state->RefFrames[1][at]) : int32_t(AV1_REF_NONE);
          mv0 = state->Mvs[0][at];
          mv1 = state->Mvs[1][at];
        }
        Av1PredictInter(state, plane, baseX + x, baseY + y, predW, predH, ref0, ref1, mv0, mv1);
      }
    }
  }
}

void Av1PredictIntra(Av1CodecState* state, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                     bool haveAboveRight, bool haveBelowLeft, int32_t mode, int32_t log2W, int32_t log2H) {
  const Av1BlockInfo& b = state->block;
  const int32_t ssx = plane ? state->seq.subsampling_x : 0, ssy = plane ? state->seq.subsampling_y : 0;
  Av1IntraPredParams p;
  p.plane = state->frameBuffers[plane];
  p.stride = state->planeStrides[plane];
  p.bitDepth = state->seq.BitDepth;
  p.maxX = ((state->MiCols * 4) >> ssx) - 1;
  p.maxY = ((state->MiRows * 4) >> ssy) - 1;
  p.x = x;
  p.y = y;
  p.log2W = log2W;
  p.log2H = log2H;
  p.mode = mode;
  p.angleDelta = plane ? b.AngleDeltaUV : b.AngleDeltaY;
  p.haveLeft = haveLeft;
  p.haveAbove = haveAbove;
  p.haveAboveRight = haveAboveRight;
  p.haveBelowLeft = haveBelowLeft;
  p.useFilterIntra = plane == 0 && b.use_filter_intra;
  p.filterIntraMode = b.filter_intra_mode;
  p.enableIntraEdgeFilter = state->seq.enable_intra_edge_filter != 0;
  p.filterType = 0;
  if (p.enableIntraEdgeFilter && !p.useFilterIntra && mode >= V_PRED && mode <= D67_PRED)
    p.filterType = Av1IntraFilterType(state, plane, b.MiRow, b.MiCol, plane ? b.AvailUChroma : b.AvailU,
                                      plane ? b.AvailLChroma : b.AvailL);
  Av1PredictIntra(p);
}

void Av1PredictCfl(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz) {
  Av1PredictCfl(state->frameBuffers[plane], state->planeStrides[plane], state->frameBuffers[0],
                state->planeStrides[0], startX, startY, txSz,
                plane == 1 ? state->block.CflAlphaU : state->block.CflAlphaV, state->MaxLumaW, state->MaxLumaH,
                state->seq.subsampling_x, state->seq.subsampling_y, state->seq.BitDepth);
}

}  // namespace velmo
