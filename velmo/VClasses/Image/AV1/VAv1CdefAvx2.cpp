// The AVX2 form of the CDEF strip filter: the SSE2 form's results on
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
#define AV1_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

namespace velmo {
namespace {

template <int W>
AV1_AVX2 inline __m256i Load(const uint16_t* p, int32_t stride) {
  if (W == 8)
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
  // Two rows of four in each half: the second one loaded into the upper 64
  // bits directly.
  auto two = [](const uint16_t* a, const uint16_t* b) AV1_AVX2_LAMBDA {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                         reinterpret_cast<const double*>(b)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(two(p, p + stride)), two(p + 2 * stride, p + 3 * stride), 1);
}

// The constrained difference, unweighted. The magnitude of a mark's
// difference to a sample of 0 (-2^15) comes out as 2^15, unsigned: shifted
// down by the damping it is still above every threshold, as every mark's
// difference is (a threshold times 2^adj stays below 2^(damping + 1), at
// most 2^11), so the limit is 0. The limit's floor at 0 is the unsigned
// subtraction's; the sign goes back on with diff's own (a zero diff has a
// zero magnitude).
AV1_AVX2 inline __m256i Constrain(__m256i diff, __m256i threshold, __m128i adj) {
  const __m256i mag = _mm256_abs_epi16(diff);
  const __m256i lim = _mm256_subs_epu16(threshold, _mm256_srl_epi16(mag, adj));
  return _mm256_sign_epi16(_mm256_min_epu16(mag, lim), diff);
}

// Pri / Sec: whether the primary / secondary taps have a strength (see
// FilterStripBlock in VAv1Cdef.cpp: with one kind alone the result needs no
// clipping to the taps' range).
template <int W, bool Pri, bool Sec>
AV1_AVX2 void Filter(const uint16_t* src, int32_t srcStride, uint16_t* dst, int64_t dstStride, int32_t h,
                     const Av1CdefTaps& t) {
  constexpr int32_t kRows = W == 8 ? 2 : 4;
  // The weights come in groups (primary taps 0, 1 and 2, 3; secondary 0..3
  // and 4..7): each group's constrained differences are added up first.
  const __m256i priW0 = _mm256_set1_epi16(t.priW[0]), priW1 = _mm256_set1_epi16(t.priW[2]);
  const __m256i secW0 = _mm256_set1_epi16(t.secW[0]), secW1 = _mm256_set1_epi16(t.secW[4]);
  const __m256i priT = _mm256_set1_epi16(t.priStr), secT = _mm256_set1_epi16(t.secStr);
  const __m128i priA = _mm_cvtsi32_si128(t.priAdj), secA = _mm_cvtsi32_si128(t.secAdj);
  for (int32_t i = 0; i < h; i += kRows, src += kRows * srcStride, dst += kRows * dstStride) {
    const __m256i v = Load<W>(src, srcStride);
    __m256i sum = _mm256_setzero_si256(), hi = v, lo = v;
    auto tap = [&](int32_t off, __m256i threshold, __m128i adj, bool range) AV1_AVX2_LAMBDA {
      const __m256i p = Load<W>(src + off, srcStride);
      if (range) {
        hi = _mm256_max_epi16(hi, p);
        lo = _mm256_min_epu16(lo, p);
      }
      return Constrain(_mm256_sub_epi16(p, v), threshold, adj);
    };
    if (Pri) {
      const __m256i g0 = _mm256_add_epi16(tap(t.priOff[0], priT, priA, Sec), tap(t.priOff[1], priT, priA, Sec));
      const __m256i g1 = _mm256_add_epi16(tap(t.priOff[2], priT, priA, Sec), tap(t.priOff[3], priT, priA, Sec));
      sum = _mm256_add_epi16(_mm256_mullo_epi16(g0, priW0), _mm256_mullo_epi16(g1, priW1));
    }
    if (Sec) {
      auto four = [&](const int32_t* off) AV1_AVX2_LAMBDA {
        return _mm256_add_epi16(_mm256_add_epi16(tap(off[0], secT, secA, Pri), tap(off[1], secT, secA, Pri)),
                                _mm256_add_epi16(tap(off[2], secT, secA, Pri), tap(off[3], secT, secA, Pri)));
      };
      const __m256i g0 = four(t.secOff), g1 = four(t.secOff + 4);
      sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_mullo_epi16(g0, secW0), _mm256_mullo_epi16(g1, secW1)));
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
// multiply-add. The weights of pairs 0..3 (lo) and 4..7 (hi), for both
// halves of a register: even directions 0 and 4, odd ones, and 2 and 6.
struct PairWeights {
  alignas(32) int32_t lo[3][8];
  alignas(32) int32_t hi[3][8];
  constexpr PairWeights() : lo(), hi() {
    for (int32_t k = 0; k < 3; ++k)
      for (int32_t lane = 0; lane < 8; ++lane)
        for (int32_t half = 0; half < 2; ++half) {
          const int32_t m = (lane & 3) + 4 * half;
          const int32_t w = k == 0 ? kDiv[m + 1] : k == 1 ? (m < 3 ? kDiv[2 * m + 2] : kDiv[8]) : kDiv[8];
          (half ? hi : lo)[k][lane] = w;
        }
  }
};
constexpr PairWeights kPairWeights;

// Adds the lanes of v, moved up by I lanes within each half, into the
// sixteen lanes (lo, hi) of each half.
template <int I>
AV1_AVX2 inline void AddShifted(__m256i v, __m256i& lo, __m256i& hi) {
  lo = _mm256_add_epi16(lo, _mm256_slli_si256(v, 2 * I));
  if (I > 0) hi = _mm256_add_epi16(hi, _mm256_srli_si256(v, 16 - 2 * I));
}

template <int... I>
AV1_AVX2 inline void AddRows(const __m256i* v, __m256i& lo, __m256i& hi) {
  (AddShifted<I>(v[I], lo, hi), ...);
}

// The weighted squares of the lines (lo: 0..7, hi: 8..15) of the two
// directions in the halves, four sums per direction; shift picks the
// partner lines (2 bytes: 14 - m, 10: 10 - m).
template <int Shift>
AV1_AVX2 inline __m256i PairCosts(__m256i lo, __m256i hi, __m256i reverse, int32_t k) {
  const __m256i partner = _mm256_srli_si256(_mm256_shuffle_epi8(hi, reverse), Shift);
  const __m256i a = _mm256_unpacklo_epi16(lo, partner), b = _mm256_unpackhi_epi16(lo, partner);
  const __m256i wLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairWeights.lo[k]));
  const __m256i wHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairWeights.hi[k]));
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_madd_epi16(a, a), wLo),
                          _mm256_mullo_epi32(_mm256_madd_epi16(b, b), wHi));
}

}  // namespace

// The lane direction search of VAv1Cdef.cpp (BlockDirection) with two
// directions per register: the halves hold a row and its reverse (0 and
// 4), its pair sums and their reverse (1 and 3), the row pair sums in
// order and in reverse order of pairs (7 and 5), and the row and column
// sums (2 and 6).
AV1_AVX2 int32_t Av1CdefDirectionAvx2(const uint16_t* src, int32_t stride, int32_t shift, int32_t* var) {
  const __m128i sh = _mm_cvtsi32_si128(shift), off = _mm_set1_epi16(128);
  const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10,
                                           11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
  __m128i x[8];
  __m256i rows[8], pairs[8];
  for (int32_t i = 0; i < 8; ++i) {
    x[i] = _mm_sub_epi16(_mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + int64_t(i) * stride)), sh),
                         off);
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(x[i]), x[i], 1);
    rows[i] = _mm256_blend_epi32(both, _mm256_shuffle_epi8(both, reverse), 0xF0);
    // Pair sums of the row and of the reversed row, in the low four lanes.
    pairs[i] = _mm256_packs_epi32(_mm256_madd_epi16(rows[i], ones), zero);
  }
  __m256i l04 = zero, h04 = zero, l13 = zero, h13 = zero, l75 = zero, h75 = zero;
  AddRows<0, 1, 2, 3, 4, 5, 6, 7>(rows, l04, h04);
  AddRows<0, 1, 2, 3, 4, 5, 6, 7>(pairs, l13, h13);
  const __m128i q[4] = {_mm_add_epi16(x[0], x[1]), _mm_add_epi16(x[2], x[3]), _mm_add_epi16(x[4], x[5]),
                        _mm_add_epi16(x[6], x[7])};
  __m256i qq[4];
  for (int32_t m = 0; m < 4; ++m) qq[m] = _mm256_inserti128_si256(_mm256_castsi128_si256(q[m]), q[3 - m], 1);
  AddRows<0, 1, 2, 3>(qq, l75, h75);
  // The row sums: each row's four pair sums (32 bits), two rows folded
  // together at a time into [S(a), S(b), S(a), S(b)].
  auto rowSums2 = [](__m128i a, __m128i b) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i sa = _mm_madd_epi16(a, one), sb = _mm_madd_epi16(b, one);
    const __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(sa, sb), _mm_unpackhi_epi32(sa, sb));
    return _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
  };
  const __m128i s0123 = _mm_unpacklo_epi64(rowSums2(x[0], x[1]), rowSums2(x[2], x[3]));
  const __m128i s4567 = _mm_unpacklo_epi64(rowSums2(x[4], x[5]), rowSums2(x[6], x[7]));
  const __m128i cols = _mm_add_epi16(_mm_add_epi16(q[0], q[1]), _mm_add_epi16(q[2], q[3]));
  const __m256i l26 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_packs_epi32(s0123, s4567)), cols, 1);
  const __m256i c04 = PairCosts<2>(l04, h04, reverse, 0), c13 = PairCosts<10>(l13, h13, reverse, 1);
  const __m256i c75 = PairCosts<10>(l75, h75, reverse, 1), c26 = PairCosts<2>(l26, zero, reverse, 2);
  // Four sums per direction down to one: the low half ends as directions
  // 0, 1, 2, 7, the high half as 4, 3, 6, 5.
  const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(c04, c13), _mm256_hadd_epi32(c26, c75));
  alignas(32) int32_t cost[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(cost),
                     _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 1, 2, 5, 4, 7, 6, 3)));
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
