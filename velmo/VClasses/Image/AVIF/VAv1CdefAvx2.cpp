// The AVX2 form of the CDEF strip filter: the SSE2 form's arithmetic on
// sixteen lanes, two rows of an 8-wide block or four rows of a 4-wide one
// per register. Samples of at most 12 bits and the marks 0x8000 of samples
// outside the grid behave as in the SSE2 form (see VAv1Cdef.cpp); here the
// unsigned minimum is an instruction of its own.
//
// mingw-w64 GCC cannot realign the stack for 32-byte spills (GCC bug
// 54412); this file is assembled with unaligned vector moves there (see the
// CMake file).
#include <immintrin.h>

#include "VAv1Cdef.h"

#define AV1_AVX2 __attribute__((target("avx2")))

namespace velmo {
namespace {

template <int W>
AV1_AVX2 inline __m256i Load(const uint16_t* p, int32_t stride) {
  if (W == 8)
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
  const __m128i lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
  const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * stride)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * stride)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The magnitude saturates (a mark's difference to a sample of 0 is -2^15);
// the sign goes back on with diff's own (a zero diff has a zero magnitude).
AV1_AVX2 inline __m256i Constrain(__m256i diff, __m256i threshold, __m128i adj, __m256i weight) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i mag = _mm256_max_epi16(diff, _mm256_subs_epi16(zero, diff));
  const __m256i lim = _mm256_max_epi16(_mm256_sub_epi16(threshold, _mm256_sra_epi16(mag, adj)), zero);
  const __m256i v = _mm256_min_epi16(mag, lim);
  return _mm256_mullo_epi16(_mm256_sign_epi16(v, diff), weight);
}

// Pri / Sec: whether the primary / secondary taps have a strength (see
// FilterStripBlock in VAv1Cdef.cpp: with one kind alone the result needs no
// clipping to the taps' range).
template <int W, bool Pri, bool Sec>
AV1_AVX2 void Filter(const uint16_t* src, int32_t srcStride, uint16_t* dst, int64_t dstStride, int32_t h,
                     const Av1CdefTaps& t) {
  constexpr int32_t kRows = W == 8 ? 2 : 4;
  __m256i priW[4], secW[8];
  for (int32_t k = 0; k < 4; ++k) priW[k] = _mm256_set1_epi16(t.priW[k]);
  for (int32_t k = 0; k < 8; ++k) secW[k] = _mm256_set1_epi16(t.secW[k]);
  const __m256i priT = _mm256_set1_epi16(t.priStr), secT = _mm256_set1_epi16(t.secStr);
  const __m128i priA = _mm_cvtsi32_si128(t.priAdj), secA = _mm_cvtsi32_si128(t.secAdj);
  for (int32_t i = 0; i < h; i += kRows, src += kRows * srcStride, dst += kRows * dstStride) {
    const __m256i v = Load<W>(src, srcStride);
    __m256i sum = _mm256_setzero_si256(), hi = v, lo = v;
    if (Pri)
      for (int32_t k = 0; k < 4; ++k) {
        const __m256i p = Load<W>(src + t.priOff[k], srcStride);
        sum = _mm256_add_epi16(sum, Constrain(_mm256_sub_epi16(p, v), priT, priA, priW[k]));
        if (Sec) {
          hi = _mm256_max_epi16(hi, p);
          lo = _mm256_min_epu16(lo, p);
        }
      }
    if (Sec)
      for (int32_t k = 0; k < 8; ++k) {
        const __m256i p = Load<W>(src + t.secOff[k], srcStride);
        sum = _mm256_add_epi16(sum, Constrain(_mm256_sub_epi16(p, v), secT, secA, secW[k]));
        if (Pri) {
          hi = _mm256_max_epi16(hi, p);
          lo = _mm256_min_epu16(lo, p);
        }
      }
    // v + ((8 + sum - (sum < 0)) >> 4), then within the taps' range.
    const __m256i r = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), _mm256_cmpgt_epi16(_mm256_setzero_si256(), sum)),
        4);
    __m256i out = _mm256_add_epi16(v, r);
    if (Pri && Sec) out = _mm256_max_epi16(_mm256_min_epi16(out, hi), lo);
    const __m128i out0 = _mm256_castsi256_si128(out), out1 = _mm256_extracti128_si256(out, 1);
    if (W == 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dstStride), out1);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out0);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStride), _mm_unpackhi_epi64(out0, out0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * dstStride), out1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * dstStride), _mm_unpackhi_epi64(out1, out1));
    }
  }
}

// 840 / n for the lengths n = 1 .. 8 of the direction search's lines.
constexpr int32_t kDiv[9] = {0, 840, 420, 280, 210, 168, 140, 120, 105};

// Lines of the same length weigh alike in a direction's cost, so each line
// m = 0 .. 7 is paired with the line of its length on the far side, if any
// (m with 14 - m for directions 0 and 4; m with 10 - m for m < 3 for the
// odd ones; none for 2 and 6), and each pair's squares are summed in one
// multiply-add. The weight of pair m:
struct PairWeights {
  int32_t w[8][8];
  constexpr PairWeights() : w() {
    for (int32_t d = 0; d < 8; ++d)
      for (int32_t m = 0; m < 8; ++m)
        w[d][m] = d == 2 || d == 6 ? kDiv[8] : (d & 1) == 0 ? kDiv[m + 1] : m < 3 ? kDiv[2 * m + 2] : kDiv[8];
  }
};
constexpr PairWeights kPairWeights;

}  // namespace

AV1_AVX2 int32_t Av1CdefDirectionFromPartialsAvx2(const int16_t partial[8][16], int32_t* var) {
  // Lanes in reverse order.
  const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  __m256i acc[8];
  for (int32_t d = 0; d < 8; ++d) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partial[d]));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partial[d] + 8));
    // The partner lines: lane m of the reversed upper lines is line 15 - m;
    // moved down one lane it is 14 - m, five lanes 10 - m (zeros follow;
    // the upper lines of 2 and 6 are 0).
    const __m128i rev = _mm_shuffle_epi8(hi, reverse);
    const __m128i partner = (d & 1) ? _mm_srli_si128(rev, 10) : _mm_srli_si128(rev, 2);
    const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(lo, partner)),
                                                  _mm_unpackhi_epi16(lo, partner), 1);
    acc[d] = _mm256_mullo_epi32(_mm256_madd_epi16(pairs, pairs),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPairWeights.w[d])));
  }
  // Each direction's eight partial sums added up: lanes 0..3 of the low and
  // high halves hold directions 0..3 (4..7) in two parts.
  const __m256i h01 = _mm256_hadd_epi32(acc[0], acc[1]), h23 = _mm256_hadd_epi32(acc[2], acc[3]);
  const __m256i h45 = _mm256_hadd_epi32(acc[4], acc[5]), h67 = _mm256_hadd_epi32(acc[6], acc[7]);
  const __m256i q0 = _mm256_hadd_epi32(h01, h23), q1 = _mm256_hadd_epi32(h45, h67);
  alignas(16) int32_t cost[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(cost),
                  _mm_add_epi32(_mm256_castsi256_si128(q0), _mm256_extracti128_si256(q0, 1)));
  _mm_store_si128(reinterpret_cast<__m128i*>(cost + 4),
                  _mm_add_epi32(_mm256_castsi256_si128(q1), _mm256_extracti128_si256(q1, 1)));
  return Av1CdefBestDirection(cost, var);
}

AV1_AVX2 void Av1CdefStripBlockAvx2(const uint16_t* src, int32_t srcStride, uint16_t* dst, int64_t dstStride, int32_t w,
                           int32_t h, const Av1CdefTaps& taps) {
  const bool pri = taps.priStr != 0, sec = taps.secStr != 0;
  if (w == 8) {
    if (pri && sec)
      Filter<8, true, true>(src, srcStride, dst, dstStride, h, taps);
    else if (pri)
      Filter<8, true, false>(src, srcStride, dst, dstStride, h, taps);
    else
      Filter<8, false, true>(src, srcStride, dst, dstStride, h, taps);
  } else {
    if (pri && sec)
      Filter<4, true, true>(src, srcStride, dst, dstStride, h, taps);
    else if (pri)
      Filter<4, true, false>(src, srcStride, dst, dstStride, h, taps);
    else
      Filter<4, false, true>(src, srcStride, dst, dstStride, h, taps);
  }
}

}  // namespace velmo
