// ChaCha20 keystream kernels over several blocks at once: four blocks in the
// 32-bit lanes of SSE registers (SSSE3 byte shuffles for the rotations by 16
// and 8 bits) and eight blocks in the lanes of AVX2 registers. Each state word
// of the blocks sits in one register, lane i belonging to block counter + i;
// after the rounds the lanes are transposed back into consecutive blocks.
// Intrinsics are confined to the functions marked with their target.
#include <immintrin.h>

#include "VChaCha20.h"

namespace velmo {

#define VELMO_ROTL_SSE(v, n) _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - (n)))
#define VELMO_QR_SSE(a, b, c, d)                                                          \
  a = _mm_add_epi32(a, b); d = _mm_shuffle_epi8(_mm_xor_si128(d, a), rot16);              \
  c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = VELMO_ROTL_SSE(b, 12);             \
  a = _mm_add_epi32(a, b); d = _mm_shuffle_epi8(_mm_xor_si128(d, a), rot8);               \
  c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = VELMO_ROTL_SSE(b, 7)

__attribute__((target("ssse3")))
void ChaCha20Blocks4Sse(const uint32_t state[16], uint32_t counter, const uint8_t* in,
                        uint8_t* out) {
  if (!state || !in || !out) return;
  const __m128i rot16 = _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
  const __m128i rot8 = _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
  const __m128i ctr = _mm_add_epi32(_mm_set1_epi32((int)counter), _mm_set_epi32(3, 2, 1, 0));
  __m128i x0 = _mm_set1_epi32((int)state[0]), x1 = _mm_set1_epi32((int)state[1]);
  __m128i x2 = _mm_set1_epi32((int)state[2]), x3 = _mm_set1_epi32((int)state[3]);
  __m128i x4 = _mm_set1_epi32((int)state[4]), x5 = _mm_set1_epi32((int)state[5]);
  __m128i x6 = _mm_set1_epi32((int)state[6]), x7 = _mm_set1_epi32((int)state[7]);
  __m128i x8 = _mm_set1_epi32((int)state[8]), x9 = _mm_set1_epi32((int)state[9]);
  __m128i x10 = _mm_set1_epi32((int)state[10]), x11 = _mm_set1_epi32((int)state[11]);
  __m128i x12 = ctr, x13 = _mm_set1_epi32((int)state[13]);
  __m128i x14 = _mm_set1_epi32((int)state[14]), x15 = _mm_set1_epi32((int)state[15]);
  for (int i = 0; i < 10; i++) {
    VELMO_QR_SSE(x0, x4, x8, x12);
    VELMO_QR_SSE(x1, x5, x9, x13);
    VELMO_QR_SSE(x2, x6, x10, x14);
    VELMO_QR_SSE(x3, x7, x11, x15);
    VELMO_QR_SSE(x0, x5, x10, x15);
    VELMO_QR_SSE(x1, x6, x11, x12);
    VELMO_QR_SSE(x2, x7, x8, x13);
    VELMO_QR_SSE(x3, x4, x9, x14);
  }
  x0 = _mm_add_epi32(x0, _mm_set1_epi32((int)state[0]));
  x1 = _mm_add_epi32(x1, _mm_set1_epi32((int)state[1]));
  x2 = _mm_add_epi32(x2, _mm_set1_epi32((int)state[2]));
  x3 = _mm_add_epi32(x3, _mm_set1_epi32((int)state[3]));
  x4 = _mm_add_epi32(x4, _mm_set1_epi32((int)state[4]));
  x5 = _mm_add_epi32(x5, _mm_set1_epi32((int)state[5]));
  x6 = _mm_add_epi32(x6, _mm_set1_epi32((int)state[6]));
  x7 = _mm_add_epi32(x7, _mm_set1_epi32((int)state[7]));
  x8 = _mm_add_epi32(x8, _mm_set1_epi32((int)state[8]));
  x9 = _mm_add_epi32(x9, _mm_set1_epi32((int)state[9]));
  x10 = _mm_add_epi32(x10, _mm_set1_epi32((int)state[10]));
  x11 = _mm_add_epi32(x11, _mm_set1_epi32((int)state[11]));
  x12 = _mm_add_epi32(x12, ctr);
  x13 = _mm_add_epi32(x13, _mm_set1_epi32((int)state[13]));
  x14 = _mm_add_epi32(x14, _mm_set1_epi32((int)state[14]));
  x15 = _mm_add_epi32(x15, _mm_set1_epi32((int)state[15]));

  // Transposes words a..d (one register each, lane k = block k) into the
  // 16-byte pieces at offset 'off' of the four blocks and XORs them in.
#define VELMO_STORE4_SSE(a, b, c, d, off)                                                 \
  {                                                                                      \
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);          \
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);          \
    const __m128i k0 = _mm_unpacklo_epi64(t0, t1), k1 = _mm_unpackhi_epi64(t0, t1);      \
    const __m128i k2 = _mm_unpacklo_epi64(t2, t3), k3 = _mm_unpackhi_epi64(t2, t3);      \
    _mm_storeu_si128((__m128i*)(out + (off)),                                              \
                     _mm_xor_si128(k0, _mm_loadu_si128((const __m128i*)(in + (off)))));   \
    _mm_storeu_si128((__m128i*)(out + 64 + (off)),                                         \
                     _mm_xor_si128(k1, _mm_loadu_si128((const __m128i*)(in + 64 + (off))))); \
    _mm_storeu_si128((__m128i*)(out + 128 + (off)),                                        \
                     _mm_xor_si128(k2, _mm_loadu_si128((const __m128i*)(in + 128 + (off))))); \
    _mm_storeu_si128((__m128i*)(out + 192 + (off)),                                        \
                     _mm_xor_si128(k3, _mm_loadu_si128((const __m128i*)(in + 192 + (off))))); \
  }
  VELMO_STORE4_SSE(x0, x1, x2, x3, 0);
  VELMO_STORE4_SSE(x4, x5, x6, x7, 16);
  VELMO_STORE4_SSE(x8, x9, x10, x11, 32);
  VELMO_STORE4_SSE(x12, x13, x14, x15, 48);
#undef VELMO_STORE4_SSE
}

#define VELMO_ROTL_AVX(v, n) _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - (n)))
#define VELMO_QR_AVX(a, b, c, d)                                                              \
  a = _mm256_add_epi32(a, b); d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);         \
  c = _mm256_add_epi32(c, d); b = _mm256_xor_si256(b, c); b = VELMO_ROTL_AVX(b, 12);           \
  a = _mm256_add_epi32(a, b); d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);          \
  c = _mm256_add_epi32(c, d); b = _mm256_xor_si256(b, c); b = VELMO_ROTL_AVX(b, 7)

__attribute__((target("avx2")))
void ChaCha20Blocks8Avx2(const uint32_t state[16], uint32_t counter, const uint8_t* in,
                         uint8_t* out) {
  if (!state || !in || !out) return;
  const __m256i rot16 = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2,
                                        13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
  const __m256i rot8 = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3,
                                       14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
  const __m256i ctr = _mm256_add_epi32(_mm256_set1_epi32((int)counter),
                                       _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  __m256i x0 = _mm256_set1_epi32((int)state[0]), x1 = _mm256_set1_epi32((int)state[1]);
  __m256i x2 = _mm256_set1_epi32((int)state[2]), x3 = _mm256_set1_epi32((int)state[3]);
  __m256i x4 = _mm256_set1_epi32((int)state[4]), x5 = _mm256_set1_epi32((int)state[5]);
  __m256i x6 = _mm256_set1_epi32((int)state[6]), x7 = _mm256_set1_epi32((int)state[7]);
  __m256i x8 = _mm256_set1_epi32((int)state[8]), x9 = _mm256_set1_epi32((int)state[9]);
  __m256i x10 = _mm256_set1_epi32((int)state[10]), x11 = _mm256_set1_epi32((int)state[11]);
  __m256i x12 = ctr, x13 = _mm256_set1_epi32((int)state[13]);
  __m256i x14 = _mm256_set1_epi32((int)state[14]), x15 = _mm256_set1_epi32((int)state[15]);
  for (int i = 0; i < 10; i++) {
    VELMO_QR_AVX(x0, x4, x8, x12);
    VELMO_QR_AVX(x1, x5, x9, x13);
    VELMO_QR_AVX(x2, x6, x10, x14);
    VELMO_QR_AVX(x3, x7, x11, x15);
    VELMO_QR_AVX(x0, x5, x10, x15);
    VELMO_QR_AVX(x1, x6, x11, x12);
    VELMO_QR_AVX(x2, x7, x8, x13);
    VELMO_QR_AVX(x3, x4, x9, x14);
  }
  x0 = _mm256_add_epi32(x0, _mm256_set1_epi32((int)state[0]));
  x1 = _mm256_add_epi32(x1, _mm256_set1_epi32((int)state[1]));
  x2 = _mm256_add_epi32(x2, _mm256_set1_epi32((int)state[2]));
  x3 = _mm256_add_epi32(x3, _mm256_set1_epi32((int)state[3]));
  x4 = _mm256_add_epi32(x4, _mm256_set1_epi32((int)state[4]));
  x5 = _mm256_add_epi32(x5, _mm256_set1_epi32((int)state[5]));
  x6 = _mm256_add_epi32(x6, _mm256_set1_epi32((int)state[6]));
  x7 = _mm256_add_epi32(x7, _mm256_set1_epi32((int)state[7]));
  x8 = _mm256_add_epi32(x8, _mm256_set1_epi32((int)state[8]));
  x9 = _mm256_add_epi32(x9, _mm256_set1_epi32((int)state[9]));
  x10 = _mm256_add_epi32(x10, _mm256_set1_epi32((int)state[10]));
  x11 = _mm256_add_epi32(x11, _mm256_set1_epi32((int)state[11]));
  x12 = _mm256_add_epi32(x12, ctr);
  x13 = _mm256_add_epi32(x13, _mm256_set1_epi32((int)state[13]));
  x14 = _mm256_add_epi32(x14, _mm256_set1_epi32((int)state[14]));
  x15 = _mm256_add_epi32(x15, _mm256_set1_epi32((int)state[15]));

  // Transposes words a..d within each 128-bit half: the results hold those
  // four words of blocks k (low half) and k + 4 (high half), k = 0..3.
#define VELMO_TRANSPOSE4_AVX(a, b, c, d)                                                  \
  {                                                                                      \
    const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);    \
    const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);    \
    a = _mm256_unpacklo_epi64(t0, t1);                                                   \
    b = _mm256_unpackhi_epi64(t0, t1);                                                   \
    c = _mm256_unpacklo_epi64(t2, t3);                                                   \
    d = _mm256_unpackhi_epi64(t2, t3);                                                   \
  }
  VELMO_TRANSPOSE4_AVX(x0, x1, x2, x3);
  VELMO_TRANSPOSE4_AVX(x4, x5, x6, x7);
  VELMO_TRANSPOSE4_AVX(x8, x9, x10, x11);
  VELMO_TRANSPOSE4_AVX(x12, x13, x14, x15);
#undef VELMO_TRANSPOSE4_AVX

  // Block k: words 0..7 from the low halves of groups 0 and 1, words 8..15
  // from groups 2 and 3; block k + 4 from the high halves.
#define VELMO_XOR32_AVX(v, off)                                                           \
  _mm256_storeu_si256((__m256i*)(out + (off)),                                           \
                      _mm256_xor_si256(v, _mm256_loadu_si256((const __m256i*)(in + (off)))))
#define VELMO_STORE_PAIR_AVX(g0, g1, g2, g3, k)                                          \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g0, g1, 0x20), 64 * (k));                    \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g2, g3, 0x20), 64 * (k) + 32);               \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g0, g1, 0x31), 64 * ((k) + 4));              \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g2, g3, 0x31), 64 * ((k) + 4) + 32)
  VELMO_STORE_PAIR_AVX(x0, x4, x8, x12, 0);
  VELMO_STORE_PAIR_AVX(x1, x5, x9, x13, 1);
  VELMO_STORE_PAIR_AVX(x2, x6, x10, x14, 2);
  VELMO_STORE_PAIR_AVX(x3, x7, x11, x15, 3);
#undef VELMO_STORE_PAIR_AVX
#undef VELMO_XOR32_AVX
  // Clears every vector register: no keystream is left behind, and later SSE
  // code pays no transition penalty.
  _mm256_zeroall();
}

// The same kernel with the AVX-512VL rotate (one instruction for each
// rotation) and its 32 vector registers, which hold all sixteen state words
// of the eight blocks without spilling.
#define VELMO_QR_VL(a, b, c, d)                                                                   \
  a = _mm256_add_epi32(a, b); d = _mm256_rol_epi32(_mm256_xor_si256(d, a), 16);                   \
  c = _mm256_add_epi32(c, d); b = _mm256_rol_epi32(_mm256_xor_si256(b, c), 12);                   \
  a = _mm256_add_epi32(a, b); d = _mm256_rol_epi32(_mm256_xor_si256(d, a), 8);                    \
  c = _mm256_add_epi32(c, d); b = _mm256_rol_epi32(_mm256_xor_si256(b, c), 7)

__attribute__((target("avx2,avx512f,avx512vl")))
void ChaCha20Blocks8Avx512Vl(const uint32_t state[16], uint32_t counter, const uint8_t* in,
                         uint8_t* out) {
  if (!state || !in || !out) return;
  const __m256i ctr = _mm256_add_epi32(_mm256_set1_epi32((int)counter),
                                       _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  __m256i x0 = _mm256_set1_epi32((int)state[0]), x1 = _mm256_set1_epi32((int)state[1]);
  __m256i x2 = _mm256_set1_epi32((int)state[2]), x3 = _mm256_set1_epi32((int)state[3]);
  __m256i x4 = _mm256_set1_epi32((int)state[4]), x5 = _mm256_set1_epi32((int)state[5]);
  __m256i x6 = _mm256_set1_epi32((int)state[6]), x7 = _mm256_set1_epi32((int)state[7]);
  __m256i x8 = _mm256_set1_epi32((int)state[8]), x9 = _mm256_set1_epi32((int)state[9]);
  __m256i x10 = _mm256_set1_epi32((int)state[10]), x11 = _mm256_set1_epi32((int)state[11]);
  __m256i x12 = ctr, x13 = _mm256_set1_epi32((int)state[13]);
  __m256i x14 = _mm256_set1_epi32((int)state[14]), x15 = _mm256_set1_epi32((int)state[15]);
  for (int i = 0; i < 10; i++) {
    VELMO_QR_VL(x0, x4, x8, x12);
    VELMO_QR_VL(x1, x5, x9, x13);
    VELMO_QR_VL(x2, x6, x10, x14);
    VELMO_QR_VL(x3, x7, x11, x15);
    VELMO_QR_VL(x0, x5, x10, x15);
    VELMO_QR_VL(x1, x6, x11, x12);
    VELMO_QR_VL(x2, x7, x8, x13);
    VELMO_QR_VL(x3, x4, x9, x14);
  }
  x0 = _mm256_add_epi32(x0, _mm256_set1_epi32((int)state[0]));
  x1 = _mm256_add_epi32(x1, _mm256_set1_epi32((int)state[1]));
  x2 = _mm256_add_epi32(x2, _mm256_set1_epi32((int)state[2]));
  x3 = _mm256_add_epi32(x3, _mm256_set1_epi32((int)state[3]));
  x4 = _mm256_add_epi32(x4, _mm256_set1_epi32((int)state[4]));
  x5 = _mm256_add_epi32(x5, _mm256_set1_epi32((int)state[5]));
  x6 = _mm256_add_epi32(x6, _mm256_set1_epi32((int)state[6]));
  x7 = _mm256_add_epi32(x7, _mm256_set1_epi32((int)state[7]));
  x8 = _mm256_add_epi32(x8, _mm256_set1_epi32((int)state[8]));
  x9 = _mm256_add_epi32(x9, _mm256_set1_epi32((int)state[9]));
  x10 = _mm256_add_epi32(x10, _mm256_set1_epi32((int)state[10]));
  x11 = _mm256_add_epi32(x11, _mm256_set1_epi32((int)state[11]));
  x12 = _mm256_add_epi32(x12, ctr);
  x13 = _mm256_add_epi32(x13, _mm256_set1_epi32((int)state[13]));
  x14 = _mm256_add_epi32(x14, _mm256_set1_epi32((int)state[14]));
  x15 = _mm256_add_epi32(x15, _mm256_set1_epi32((int)state[15]));

  // Transposes words a..d within each 128-bit half: the results hold those
  // four words of blocks k (low half) and k + 4 (high half), k = 0..3.
#define VELMO_TRANSPOSE4_AVX(a, b, c, d)                                                  \
  {                                                                                      \
    const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);    \
    const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);    \
    a = _mm256_unpacklo_epi64(t0, t1);                                                   \
    b = _mm256_unpackhi_epi64(t0, t1);                                                   \
    c = _mm256_unpacklo_epi64(t2, t3);                                                   \
    d = _mm256_unpackhi_epi64(t2, t3);                                                   \
  }
  VELMO_TRANSPOSE4_AVX(x0, x1, x2, x3);
  VELMO_TRANSPOSE4_AVX(x4, x5, x6, x7);
  VELMO_TRANSPOSE4_AVX(x8, x9, x10, x11);
  VELMO_TRANSPOSE4_AVX(x12, x13, x14, x15);
#undef VELMO_TRANSPOSE4_AVX

  // Block k: words 0..7 from the low halves of groups 0 and 1, words 8..15
  // from groups 2 and 3; block k + 4 from the high halves.
#define VELMO_XOR32_AVX(v, off)                                                           \
  _mm256_storeu_si256((__m256i*)(out + (off)),                                           \
                      _mm256_xor_si256(v, _mm256_loadu_si256((const __m256i*)(in + (off)))))
#define VELMO_STORE_PAIR_AVX(g0, g1, g2, g3, k)                                          \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g0, g1, 0x20), 64 * (k));                    \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g2, g3, 0x20), 64 * (k) + 32);               \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g0, g1, 0x31), 64 * ((k) + 4));              \
  VELMO_XOR32_AVX(_mm256_permute2x128_si256(g2, g3, 0x31), 64 * ((k) + 4) + 32)
  VELMO_STORE_PAIR_AVX(x0, x4, x8, x12, 0);
  VELMO_STORE_PAIR_AVX(x1, x5, x9, x13, 1);
  VELMO_STORE_PAIR_AVX(x2, x6, x10, x14, 2);
  VELMO_STORE_PAIR_AVX(x3, x7, x11, x15, 3);
#undef VELMO_STORE_PAIR_AVX
#undef VELMO_XOR32_AVX
  // Clears every vector register: no keystream is left behind, and later SSE
  // code pays no transition penalty.
  _mm256_zeroall();
}

#undef VELMO_QR_VL

}  // namespace velmo
