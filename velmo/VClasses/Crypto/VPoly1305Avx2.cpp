// Poly1305 four blocks per step with AVX2. For a group of blocks m1..m4 (each
// with 2^128 added) the kernel computes
//   h = (h + m1) r^4 + m2 r^3 + m3 r^2 + m4 r
// with the four products side by side in the 64-bit lanes of 256-bit
// registers (26-bit limbs, 32 x 32 -> 64-bit multiplies), sums the lanes and
// carries the result back into five 26-bit limbs after every group, so the
// result equals four sequential block steps.
#include <immintrin.h>

#include "VCryptoCore.h"
#include "VPoly1305.h"

namespace velmo {

__attribute__((target("avx2")))
uint64_t Poly1305Blocks4Avx2(uint32_t h[5], const VPoly1305Context* ctx, const uint8_t* data,
                             uint64_t groups) {
  if (!h || !ctx || !data || groups == 0) return 0;
  // powers[0] = r^4, [1] = r^3, [2] = r^2, [3] = r: lane i multiplies block i.
  uint32_t powers[4][5];
  for (int i = 0; i < 5; i++) powers[3][i] = ctx->r[i];
  Poly1305Avx2Setup(powers[2], powers[3], powers[3]);
  Poly1305Avx2Setup(powers[1], powers[2], powers[3]);
  Poly1305Avx2Setup(powers[0], powers[2], powers[2]);

#define VELMO_LANES(i) \
  _mm256_set_epi64x(powers[3][i], powers[2][i], powers[1][i], powers[0][i])
  const __m256i R0 = VELMO_LANES(0), R1 = VELMO_LANES(1), R2 = VELMO_LANES(2);
  const __m256i R3 = VELMO_LANES(3), R4 = VELMO_LANES(4);
#undef VELMO_LANES
  const __m256i S1 = _mm256_add_epi64(R1, _mm256_slli_epi64(R1, 2));
  const __m256i S2 = _mm256_add_epi64(R2, _mm256_slli_epi64(R2, 2));
  const __m256i S3 = _mm256_add_epi64(R3, _mm256_slli_epi64(R3, 2));
  const __m256i S4 = _mm256_add_epi64(R4, _mm256_slli_epi64(R4, 2));
  const __m256i mask26 = _mm256_set1_epi64x(0x3ffffff);
  const __m256i hibit = _mm256_set1_epi64x(1 << 24);   // 2^128 = 2^24 * 2^104

  uint64_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4];
  uint64_t sums[4];
  for (uint64_t g = 0; g < groups; g++, data += 64) {
    const __m256i a = _mm256_loadu_si256((const __m256i*)data);
    const __m256i b = _mm256_loadu_si256((const __m256i*)(data + 32));
    // Low and high 8 bytes of blocks 1..4, one block per lane.
    const __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
    const __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
    __m256i t0 = _mm256_and_si256(lo, mask26);
    __m256i t1 = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask26);
    __m256i t2 = _mm256_and_si256(
        _mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask26);
    __m256i t3 = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask26);
    __m256i t4 = _mm256_or_si256(_mm256_srli_epi64(hi, 40), hibit);
    // The accumulator joins the first block.
    t0 = _mm256_add_epi64(t0, _mm256_set_epi64x(0, 0, 0, (int64_t)h0));
    t1 = _mm256_add_epi64(t1, _mm256_set_epi64x(0, 0, 0, (int64_t)h1));
    t2 = _mm256_add_epi64(t2, _mm256_set_epi64x(0, 0, 0, (int64_t)h2));
    t3 = _mm256_add_epi64(t3, _mm256_set_epi64x(0, 0, 0, (int64_t)h3));
    t4 = _mm256_add_epi64(t4, _mm256_set_epi64x(0, 0, 0, (int64_t)h4));

#define VELMO_MUL(x, y) _mm256_mul_epu32(x, y)
#define VELMO_ADD(x, y) _mm256_add_epi64(x, y)
    const __m256i d0 = VELMO_ADD(VELMO_ADD(VELMO_MUL(t0, R0), VELMO_MUL(t1, S4)),
                                 VELMO_ADD(VELMO_ADD(VELMO_MUL(t2, S3), VELMO_MUL(t3, S2)),
                                           VELMO_MUL(t4, S1)));
    const __m256i d1 = VELMO_ADD(VELMO_ADD(VELMO_MUL(t0, R1), VELMO_MUL(t1, R0)),
                                 VELMO_ADD(VELMO_ADD(VELMO_MUL(t2, S4), VELMO_MUL(t3, S3)),
                                           VELMO_MUL(t4, S2)));
    const __m256i d2 = VELMO_ADD(VELMO_ADD(VELMO_MUL(t0, R2), VELMO_MUL(t1, R1)),
                                 VELMO_ADD(VELMO_ADD(VELMO_MUL(t2, R0), VELMO_MUL(t3, S4)),
                                           VELMO_MUL(t4, S3)));
    const __m256i d3 = VELMO_ADD(VELMO_ADD(VELMO_MUL(t0, R3), VELMO_MUL(t1, R2)),
                                 VELMO_ADD(VELMO_ADD(VELMO_MUL(t2, R1), VELMO_MUL(t3, R0)),
                                           VELMO_MUL(t4, S4)));
    const __m256i d4 = VELMO_ADD(VELMO_ADD(VELMO_MUL(t0, R4), VELMO_MUL(t1, R3)),
                                 VELMO_ADD(VELMO_ADD(VELMO_MUL(t2, R2), VELMO_MUL(t3, R1)),
                                           VELMO_MUL(t4, R0)));
#undef VELMO_MUL
#undef VELMO_ADD

    // Sum the lanes: d0..d3 in one register, d4 on its own.
    const __m256i u01 = _mm256_add_epi64(_mm256_unpacklo_epi64(d0, d1),
                                         _mm256_unpackhi_epi64(d0, d1));
    const __m256i u23 = _mm256_add_epi64(_mm256_unpacklo_epi64(d2, d3),
                                         _mm256_unpackhi_epi64(d2, d3));
    const __m256i s = _mm256_add_epi64(_mm256_permute2x128_si256(u01, u23, 0x20),
                                       _mm256_permute2x128_si256(u01, u23, 0x31));
    _mm256_storeu_si256((__m256i*)sums, s);
    __m128i q = _mm_add_epi64(_mm256_castsi256_si128(d4), _mm256_extracti128_si256(d4, 1));
    q = _mm_add_epi64(q, _mm_unpackhi_epi64(q, q));

    uint64_t e0 = sums[0], e1 = sums[1], e2 = sums[2], e3 = sums[3];
    uint64_t e4 = (uint64_t)_mm_cvtsi128_si64(q);
    uint64_t c = e0 >> 26; e0 &= 0x3ffffff;
    e1 += c; c = e1 >> 26; e1 &= 0x3ffffff;
    e2 += c; c = e2 >> 26; e2 &= 0x3ffffff;
    e3 += c; c = e3 >> 26; e3 &= 0x3ffffff;
    e4 += c; c = e4 >> 26; e4 &= 0x3ffffff;
    e0 += c * 5; c = e0 >> 26; e0 &= 0x3ffffff;
    e1 += c;
    h0 = e0; h1 = e1; h2 = e2; h3 = e3; h4 = e4;
  }
  h[0] = (uint32_t)h0;
  h[1] = (uint32_t)h1;
  h[2] = (uint32_t)h2;
  h[3] = (uint32_t)h3;
  h[4] = (uint32_t)h4;
  SecureZero(powers, sizeof(powers));
  SecureZero(sums, sizeof(sums));
  _mm256_zeroall();
  return 64 * groups;
}

}  // namespace velmo
