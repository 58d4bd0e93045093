// The AVX2 form of Av1Convolve8. The block is filtered in strips of 16
// columns (8 for what is left over; a last strip narrower than that is
// taken again, overlapping, at the block's right edge, which writes the same
// values twice). Down each strip a window of the last eight horizontal rows
// stays in registers, so every source row is filtered once per strip.
//
// Both passes multiply pairs of 16-bit samples by pairs of taps with
// VPMADDWD: for tap pair (2k, 2k + 1) the loads at offsets 2k and 2k + 1 are
// interleaved, which gives each 32-bit lane the two samples its output
// column needs. Interleaving works within 128-bit halves, so the low
// interleave holds columns 0-3 and 8-11 and the high one 4-7 and 12-15;
// VPACKSSDW of the two puts them back in order. Samples below 2^15 and taps
// in -128..128 keep every product and sum far inside 32 bits, and the packs
// saturate exactly where the scalar form does, so the results are equal bit
// for bit.
//
// mingw-w64 GCC cannot realign the stack for 32-byte spills (GCC bug
// 54412); this file is assembled with unaligned vector moves there (see the
// CMake file).
#include <immintrin.h>

#include "VAv1InterPred.h"

#define AV1_AVX2 __attribute__((target("avx2")))

namespace velmo {
namespace {

struct Rounding {
  __m256i add;
  __m128i shift;
};

AV1_AVX2 inline __m256i TapPair(const int16_t* f, int32_t k) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(f[2 * k])) | (uint32_t(uint16_t(f[2 * k + 1])) << 16)));
}

AV1_AVX2 inline Rounding MakeRounding(int32_t shift) {
  Rounding r;
  r.add = _mm256_set1_epi32(shift >= 1 ? 1 << (shift - 1) : 0);
  r.shift = _mm_cvtsi32_si128(shift);
  return r;
}

AV1_AVX2 inline __m256i Round(__m256i v, const Rounding& r) {
  return _mm256_sra_epi32(_mm256_add_epi32(v, r.add), r.shift);
}
AV1_AVX2 inline __m128i Round(__m128i v, const Rounding& r) {
  return _mm_sra_epi32(_mm_add_epi32(v, _mm256_castsi256_si128(r.add)), r.shift);
}

AV1_AVX2 inline __m256i Load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
AV1_AVX2 inline __m128i Load8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The eight-tap sums of four interleaved pairs (a0, a1) .. (a6, a7).
AV1_AVX2 inline __m256i SumLo(__m256i a0, __m256i a1, __m256i a2, __m256i a3, __m256i a4, __m256i a5, __m256i a6,
                              __m256i a7, const __m256i c[4]) {
  const __m256i s01 = _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, a1), c[0]);
  const __m256i s23 = _mm256_madd_epi16(_mm256_unpacklo_epi16(a2, a3), c[1]);
  const __m256i s45 = _mm256_madd_epi16(_mm256_unpacklo_epi16(a4, a5), c[2]);
  const __m256i s67 = _mm256_madd_epi16(_mm256_unpacklo_epi16(a6, a7), c[3]);
  return _mm256_add_epi32(_mm256_add_epi32(s01, s23), _mm256_add_epi32(s45, s67));
}
AV1_AVX2 inline __m256i SumHi(__m256i a0, __m256i a1, __m256i a2, __m256i a3, __m256i a4, __m256i a5, __m256i a6,
                              __m256i a7, const __m256i c[4]) {
  const __m256i s01 = _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, a1), c[0]);
  const __m256i s23 = _mm256_madd_epi16(_mm256_unpackhi_epi16(a2, a3), c[1]);
  const __m256i s45 = _mm256_madd_epi16(_mm256_unpackhi_epi16(a4, a5), c[2]);
  const __m256i s67 = _mm256_madd_epi16(_mm256_unpackhi_epi16(a6, a7), c[3]);
  return _mm256_add_epi32(_mm256_add_epi32(s01, s23), _mm256_add_epi32(s45, s67));
}
AV1_AVX2 inline __m128i SumLo(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i a4, __m128i a5, __m128i a6,
                              __m128i a7, const __m256i c[4]) {
  const __m128i s01 = _mm_madd_epi16(_mm_unpacklo_epi16(a0, a1), _mm256_castsi256_si128(c[0]));
  const __m128i s23 = _mm_madd_epi16(_mm_unpacklo_epi16(a2, a3), _mm256_castsi256_si128(c[1]));
  const __m128i s45 = _mm_madd_epi16(_mm_unpacklo_epi16(a4, a5), _mm256_castsi256_si128(c[2]));
  const __m128i s67 = _mm_madd_epi16(_mm_unpacklo_epi16(a6, a7), _mm256_castsi256_si128(c[3]));
  return _mm_add_epi32(_mm_add_epi32(s01, s23), _mm_add_epi32(s45, s67));
}
AV1_AVX2 inline __m128i SumHi(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i a4, __m128i a5, __m128i a6,
                              __m128i a7, const __m256i c[4]) {
  const __m128i s01 = _mm_madd_epi16(_mm_unpackhi_epi16(a0, a1), _mm256_castsi256_si128(c[0]));
  const __m128i s23 = _mm_madd_epi16(_mm_unpackhi_epi16(a2, a3), _mm256_castsi256_si128(c[1]));
  const __m128i s45 = _mm_madd_epi16(_mm_unpackhi_epi16(a4, a5), _mm256_castsi256_si128(c[2]));
  const __m128i s67 = _mm_madd_epi16(_mm_unpackhi_epi16(a6, a7), _mm256_castsi256_si128(c[3]));
  return _mm_add_epi32(_mm_add_epi32(s01, s23), _mm_add_epi32(s45, s67));
}

struct Params {
  __m256i fx[4], fy[4];
  Rounding r0, r1, post;
  bool single, post0;
  __m256i maxV;
};

// Horizontal pass of 16 columns; s points 3 samples left of the first.
AV1_AVX2 inline __m256i Horizontal16(const uint16_t* s, const Params& p) {
  const __m256i l0 = Load16(s), l1 = Load16(s + 1), l2 = Load16(s + 2), l3 = Load16(s + 3);
  const __m256i l4 = Load16(s + 4), l5 = Load16(s + 5), l6 = Load16(s + 6), l7 = Load16(s + 7);
  const __m256i lo = Round(SumLo(l0, l1, l2, l3, l4, l5, l6, l7, p.fx), p.r0);
  const __m256i hi = Round(SumHi(l0, l1, l2, l3, l4, l5, l6, l7, p.fx), p.r0);
  return _mm256_packs_epi32(lo, hi);
}
AV1_AVX2 inline __m128i Horizontal8(const uint16_t* s, const Params& p) {
  const __m128i l0 = Load8(s), l1 = Load8(s + 1), l2 = Load8(s + 2), l3 = Load8(s + 3);
  const __m128i l4 = Load8(s + 4), l5 = Load8(s + 5), l6 = Load8(s + 6), l7 = Load8(s + 7);
  const __m128i lo = Round(SumLo(l0, l1, l2, l3, l4, l5, l6, l7, p.fx), p.r0);
  const __m128i hi = Round(SumHi(l0, l1, l2, l3, l4, l5, l6, l7, p.fx), p.r0);
  return _mm_packs_epi32(lo, hi);
}

// The vertical pass's rounding, the single prediction's post shift and clamp.
AV1_AVX2 inline __m256i Finish(__m256i lo, __m256i hi, const Params& p) {
  lo = Round(lo, p.r1);
  hi = Round(hi, p.r1);
  if (p.single && !p.post0) {
    lo = Round(lo, p.post);
    hi = Round(hi, p.post);
  }
  __m256i v = _mm256_packs_epi32(lo, hi);
  if (p.single) v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), p.maxV);
  return v;
}
AV1_AVX2 inline __m128i Finish(__m128i lo, __m128i hi, const Params& p) {
  lo = Round(lo, p.r1);
  hi = Round(hi, p.r1);
  if (p.single && !p.post0) {
    lo = Round(lo, p.post);
    hi = Round(hi, p.post);
  }
  __m128i v = _mm_packs_epi32(lo, hi);
  if (p.single) v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm256_castsi256_si128(p.maxV));
  return v;
}

// One strip of 16 columns: src and out point at its first column.
AV1_AVX2 void Strip16(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t pitch, int32_t h,
                      const Params& p) {
  const uint16_t* s = src - 3 * stride - 3;
  __m256i v0 = Horizontal16(s, p), v1 = Horizontal16(s + stride, p), v2 = Horizontal16(s + 2 * stride, p);
  __m256i v3 = Horizontal16(s + 3 * stride, p), v4 = Horizontal16(s + 4 * stride, p);
  __m256i v5 = Horizontal16(s + 5 * stride, p), v6 = Horizontal16(s + 6 * stride, p);
  s += 7 * stride;
  for (int32_t r = 0; r < h; ++r, s += stride, out += pitch) {
    const __m256i v7 = Horizontal16(s, p);
    const __m256i lo = SumLo(v0, v1, v2, v3, v4, v5, v6, v7, p.fy);
    const __m256i hi = SumHi(v0, v1, v2, v3, v4, v5, v6, v7, p.fy);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Finish(lo, hi, p));
    v0 = v1;
    v1 = v2;
    v2 = v3;
    v3 = v4;
    v4 = v5;
    v5 = v6;
    v6 = v7;
  }
}

AV1_AVX2 void Strip8(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t pitch, int32_t h,
                     const Params& p) {
  const uint16_t* s = src - 3 * stride - 3;
  __m128i v0 = Horizontal8(s, p), v1 = Horizontal8(s + stride, p), v2 = Horizontal8(s + 2 * stride, p);
  __m128i v3 = Horizontal8(s + 3 * stride, p), v4 = Horizontal8(s + 4 * stride, p);
  __m128i v5 = Horizontal8(s + 5 * stride, p), v6 = Horizontal8(s + 6 * stride, p);
  s += 7 * stride;
  for (int32_t r = 0; r < h; ++r, s += stride, out += pitch) {
    const __m128i v7 = Horizontal8(s, p);
    const __m128i lo = SumLo(v0, v1, v2, v3, v4, v5, v6, v7, p.fy);
    const __m128i hi = SumHi(v0, v1, v2, v3, v4, v5, v6, v7, p.fy);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Finish(lo, hi, p));
    v0 = v1;
    v1 = v2;
    v2 = v3;
    v3 = v4;
    v4 = v5;
    v5 = v6;
    v6 = v7;
  }
}

}  // namespace

AV1_AVX2 void Av1Convolve8Avx2(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t w, int32_t h,
                               const int16_t fx[8], const int16_t fy[8], int32_t round0, int32_t round1,
                               int32_t postShift, bool isCompound, int32_t bitDepth) {
  if (w < 8 || w > 128 || h < 1 || h > 128 || uint32_t(round0) > 16 || uint32_t(round1) > 16 ||
      uint32_t(postShift) > 16 || uint32_t(bitDepth) > 15) {
    Av1Convolve8Scalar(src, stride, out, w, h, fx, fy, round0, round1, postShift, isCompound, bitDepth);
    return;
  }
  Params p;
  for (int32_t k = 0; k < 4; ++k) {
    p.fx[k] = TapPair(fx, k);
    p.fy[k] = TapPair(fy, k);
  }
  p.r0 = MakeRounding(round0);
  p.r1 = MakeRounding(round1);
  p.post = MakeRounding(postShift);
  p.single = !isCompound;
  p.post0 = postShift <= 0;
  p.maxV = _mm256_set1_epi16(int16_t((1 << bitDepth) - 1));
  int32_t c = 0;
  for (; c + 16 <= w; c += 16) Strip16(src + c, stride, out + c, w, h, p);
  const int32_t left = w - c;
  if (left > 8 && w >= 16) {
    Strip16(src + (w - 16), stride, out + (w - 16), w, h, p);
  } else if (left > 0) {
    if (left > 8) {
      Strip8(src + c, stride, out + c, w, h, p);
      c += 8;
    }
    Strip8(src + (w - 8), stride, out + (w - 8), w, h, p);
  }
}

}  // namespace velmo
