// The AVX2 form of the Wiener filter's two passes: the SSE2 form's
// arithmetic (VAv1LoopRestoration.cpp) on sixteen lanes. Within each 128-bit
// half, interleaving two rows of samples and one multiply-add per pair of
// taps gives the sums of lanes 0..3 and 4..7 of the half in two registers;
// packing them back keeps the lanes in order.
//
// mingw-w64 GCC cannot realign the stack for 32-byte spills (GCC bug
// 54412); this file is assembled with unaligned vector moves there (see the
// CMake file).
#include <immintrin.h>

#include "VAv1LoopRestoration.h"
#include "VRuntime.h"

#define AV1_AVX2 __attribute__((target("avx2")))

namespace velmo {
namespace {

// The 7-tap sum of seven sixteen-lane vectors a[0..6] with the tap pairs
// t01, t23, t45, t6 (t6 pairs the last tap with 0), in two 32-bit halves.
AV1_AVX2 inline void Taps7(const __m256i a[7], __m256i t01, __m256i t23, __m256i t45, __m256i t6, __m256i* lo,
                           __m256i* hi) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i l = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a[0], a[1]), t01),
                               _mm256_madd_epi16(_mm256_unpacklo_epi16(a[2], a[3]), t23));
  l = _mm256_add_epi32(l, _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a[4], a[5]), t45),
                                           _mm256_madd_epi16(_mm256_unpacklo_epi16(a[6], zero), t6)));
  __m256i h = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a[0], a[1]), t01),
                               _mm256_madd_epi16(_mm256_unpackhi_epi16(a[2], a[3]), t23));
  h = _mm256_add_epi32(h, _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a[4], a[5]), t45),
                                           _mm256_madd_epi16(_mm256_unpackhi_epi16(a[6], zero), t6)));
  *lo = l;
  *hi = h;
}

AV1_AVX2 inline __m256i Pair(int32_t a, int32_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

AV1_AVX2 inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

}  // namespace

AV1_AVX2 void Av1WienerPassesAvx2(const uint16_t* win, int32_t winStride, int32_t w, int32_t h, const int32_t hTap[7],
                                  const int32_t vTap[7], int32_t bitDepth, uint16_t* out, int64_t outStride) {
  const int32_t round0 = bitDepth == 12 ? 5 : 3;
  const int32_t round1 = bitDepth == 12 ? 9 : 11;
  const int32_t offset = 1 << (bitDepth + 6 - round0);
  const int32_t limit = (1 << (bitDepth + 8 - round0)) - 1;
  const __m256i h01 = Pair(hTap[0], hTap[1]), h23 = Pair(hTap[2], hTap[3]), h45 = Pair(hTap[4], hTap[5]),
                h6 = Pair(hTap[6], 0);
  const __m256i v01 = Pair(vTap[0], vTap[1]), v23 = Pair(vTap[2], vTap[3]), v45 = Pair(vTap[4], vTap[5]),
                v6 = Pair(vTap[6], 0);
  const __m256i half0 = _mm256_set1_epi32(1 << (round0 - 1)), half1 = _mm256_set1_epi32(1 << (round1 - 1));
  const __m128i sh0 = _mm_cvtsi32_si128(round0), sh1 = _mm_cvtsi32_si128(round1);
  const __m256i lo0 = _mm256_set1_epi16(int16_t(-offset)), hi0 = _mm256_set1_epi16(int16_t(limit - offset));
  const __m256i zero = _mm256_setzero_si256(), maxV = _mm256_set1_epi16(int16_t((1 << bitDepth) - 1));
  // Both passes cover kAv1WienerMaxW columns (the window's spare columns
  // are 0; the extra results are dropped).
  constexpr int32_t kW = kAv1WienerMaxW;
  int16_t inter[(kAv1WienerMaxH + 6) * kW];
  for (int32_t r = 0; r < h + 6; ++r) {
    for (int32_t c = 0; c < kW; c += 16) {
      const uint16_t* v = win + int64_t(r) * winStride + c;
      const __m256i a[7] = {Load(v), Load(v + 1), Load(v + 2), Load(v + 3), Load(v + 4), Load(v + 5), Load(v + 6)};
      __m256i sLo, sHi;
      Taps7(a, h01, h23, h45, h6, &sLo, &sHi);
      sLo = _mm256_sra_epi32(_mm256_add_epi32(sLo, half0), sh0);
      sHi = _mm256_sra_epi32(_mm256_add_epi32(sHi, half0), sh0);
      // The packs saturate only far outside the clamp's range.
      const __m256i q = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(sLo, sHi), lo0), hi0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(inter + r * kW + c), q);
    }
  }
  for (int32_t r = 0; r < h; ++r) {
    alignas(32) uint16_t row[kW];
    for (int32_t c = 0; c < kW; c += 16) {
      const int16_t* t = inter + r * kW + c;
      const __m256i a[7] = {Load(t), Load(t + kW), Load(t + 2 * kW), Load(t + 3 * kW),
                            Load(t + 4 * kW), Load(t + 5 * kW), Load(t + 6 * kW)};
      __m256i sLo, sHi;
      Taps7(a, v01, v23, v45, v6, &sLo, &sHi);
      sLo = _mm256_sra_epi32(_mm256_add_epi32(sLo, half1), sh1);
      sHi = _mm256_sra_epi32(_mm256_add_epi32(sHi, half1), sh1);
      const __m256i q = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(sLo, sHi), zero), maxV);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + c), q);
    }
    velmo::memcpy(out + int64_t(r) * outStride, row, size_t(w) * sizeof(uint16_t));
  }
}

}  // namespace velmo
