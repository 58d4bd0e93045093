// The AVX2 forms of the Wiener filter's two passes and of one self-guided
// pass. The Wiener passes are the SSE2 form's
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

AV1_AVX2 inline __m256i times6(__m256i v) { return _mm256_add_epi32(_mm256_slli_epi32(v, 2), _mm256_slli_epi32(v, 1)); }
AV1_AVX2 inline __m256i times5(__m256i v) { return _mm256_add_epi32(_mm256_slli_epi32(v, 2), v); }
AV1_AVX2 inline __m256i times3(__m256i v) { return _mm256_add_epi32(_mm256_slli_epi32(v, 1), v); }
AV1_AVX2 inline __m256i add(__m256i u, __m256i v) { return _mm256_add_epi32(u, v); }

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

// The self-guided pass of BoxPassVector (VAv1LoopRestoration.cpp) on eight
// 32-bit lanes, with the same bounds; see there. The table lookup of A is
// one gather.
AV1_AVX2 void Av1BoxPassAvx2(const uint16_t* win, int32_t winStride, int32_t w, int32_t h, int32_t r, int32_t scale,
                             int32_t oneOverN, int32_t pass, int32_t bitDepth, const int32_t* aTable, int32_t* out,
                             int32_t outStride) {
  const int32_t n = (2 * r + 1) * (2 * r + 1);
  // The least p with Round2(p * scale, 20) >= 255.
  const int32_t pCap = ((255 << 20) - (1 << 19) + scale - 1) / scale;
  const int32_t shA = 2 * (bitDepth - 8), shD = bitDepth - 8;
  constexpr int32_t kAbW = kAv1WienerMaxW + 8;
  constexpr int32_t kRows = kAv1SgrMaxH + 2;
  int32_t A[kRows][kAbW], B[kRows][kAbW];
  const int32_t rowStep = pass == 0 ? 2 : 1;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i roundA = _mm256_set1_epi32(shA ? 1 << (shA - 1) : 0);
  const __m256i roundD = _mm256_set1_epi32(shD ? 1 << (shD - 1) : 0);
  const __m128i shAv = _mm_cvtsi32_si128(shA), shDv = _mm_cvtsi32_si128(shD);
  const __m256i capV = _mm256_set1_epi32(pCap), scaleV = _mm256_set1_epi32(scale), halfZ = _mm256_set1_epi32(1 << 19);
  const __m256i c255 = _mm256_set1_epi32(255), c256 = _mm256_set1_epi32(256), overN = _mm256_set1_epi32(oneOverN);
  const __m256i halfB = _mm256_set1_epi32(1 << 11);
  // A and B columns j = -1 .. w at [j + 1], in whole vectors covering what
  // the output loop reads.
  const int32_t abCols = (((w + 3) & ~3) + 2 + 7) & ~7;
  // Column sums of the window columns, 8 at a time; the entries past them
  // stay 0 (the last box sums reach beyond).
  int32_t colSum[kAbW + 16] = {}, colSq[kAbW + 16] = {};
  const int32_t origin = 3;
  for (int32_t i = -1; i <= h; i += rowStep) {
    for (int32_t c = 0; c < w + 6; c += 8) {
      __m256i sum = zero, sq = zero;
      for (int32_t dy = -r; dy <= r; ++dy) {
        const __m256i v = _mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(win + int64_t(origin + i + dy) * winStride + c)));
        sum = _mm256_add_epi32(sum, v);
        sq = _mm256_add_epi32(sq, _mm256_madd_epi16(v, v));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(colSum + c), sum);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(colSq + c), sq);
    }
    int32_t* const rowA = A[i + 1];
    int32_t* const rowB = B[i + 1];
    for (int32_t j = -1; j + 1 < abCols; j += 8) {
      __m256i sa = zero, sb = zero;
      for (int32_t dx = -r; dx <= r; ++dx) {
        sa = _mm256_add_epi32(sa, Load(colSq + (origin + j + dx)));
        sb = _mm256_add_epi32(sb, Load(colSum + (origin + j + dx)));
      }
      const __m256i a = _mm256_srl_epi32(_mm256_add_epi32(sa, roundA), shAv);
      const __m256i d = _mm256_srl_epi32(_mm256_add_epi32(sb, roundD), shDv);
      __m256i p = _mm256_sub_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(n)), _mm256_madd_epi16(d, d));
      p = _mm256_min_epi32(_mm256_max_epi32(p, zero), capV);
      const __m256i z = _mm256_min_epi32(
          _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(p, scaleV), halfZ), 20), c255);
      const __m256i a2 = _mm256_i32gather_epi32(aTable, z, 4);
      const __m256i t = _mm256_madd_epi16(_mm256_sub_epi32(c256, a2), sb);
      // j + 1 first: j is -1 in the first step (no pointer before an array).
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowA + (j + 1)), a2);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowB + (j + 1)),
                          _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t, overN), halfB), 12));
    }
  }
  for (int32_t i = 0; i < h; ++i) {
    // Pass 0 keeps A and B of odd rows only (the area starts on an even
    // row): an odd row takes its own, with one bit less of shift, an even
    // row those above and below.
    const bool oddRow = (i & 1) != 0;
    const int32_t shift = pass == 0 && oddRow ? 8 : 9;
    const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i shv = _mm_cvtsi32_si128(shift);
    // The area's own samples, from the window.
    const uint16_t* src = win + int64_t(origin + i) * winStride + origin;
    const int32_t* a0 = A[i];
    const int32_t* a1 = A[i + 1];
    const int32_t* a2 = A[i + 2];
    const int32_t* b0 = B[i];
    const int32_t* b1 = B[i + 1];
    const int32_t* b2 = B[i + 2];
    for (int32_t j = 0; j < w; j += 8) {
      __m256i a, b;
      if (pass == 0) {
        if (oddRow) {
          a = add(times6(Load(a1 + j + 1)), times5(add(Load(a1 + j), Load(a1 + j + 2))));
          b = add(times6(Load(b1 + j + 1)), times5(add(Load(b1 + j), Load(b1 + j + 2))));
        } else {
          a = add(times6(add(Load(a0 + j + 1), Load(a2 + j + 1))),
                  times5(add(add(Load(a0 + j), Load(a0 + j + 2)), add(Load(a2 + j), Load(a2 + j + 2)))));
          b = add(times6(add(Load(b0 + j + 1), Load(b2 + j + 1))),
                  times5(add(add(Load(b0 + j), Load(b0 + j + 2)), add(Load(b2 + j), Load(b2 + j + 2)))));
        }
      } else {
        const __m256i cross =
            add(add(Load(a1 + j), Load(a1 + j + 1)), add(add(Load(a1 + j + 2), Load(a0 + j + 1)), Load(a2 + j + 1)));
        const __m256i corners = add(add(Load(a0 + j), Load(a0 + j + 2)), add(Load(a2 + j), Load(a2 + j + 2)));
        a = add(_mm256_slli_epi32(cross, 2), times3(corners));
        const __m256i crossB =
            add(add(Load(b1 + j), Load(b1 + j + 1)), add(add(Load(b1 + j + 2), Load(b0 + j + 1)), Load(b2 + j + 1)));
        const __m256i cornersB = add(add(Load(b0 + j), Load(b0 + j + 2)), add(Load(b2 + j), Load(b2 + j + 2)));
        b = add(_mm256_slli_epi32(crossB, 2), times3(cornersB));
      }
      const __m256i px = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)));
      const __m256i v = add(_mm256_madd_epi16(a, px), b);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * outStride + j), _mm256_srl_epi32(add(v, half), shv));
    }
  }
}

}  // namespace velmo
