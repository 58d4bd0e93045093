// SHA-1 and SHA-256 block compression with the x86 SHA extensions. The state
// stays in vector registers across the whole run of blocks; padding and
// buffering belong to the callers.
#include <immintrin.h>

#include "VCryptoBytes.h"
#include "VHash.h"
#include "VHashInternal.h"

#define VELMO_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace velmo {

namespace {

// SHA1RNDS4 takes its round function as an immediate.
template <int F>
VELMO_SHA_TARGET inline __m128i Sha1Rounds4(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, F);
}

// W[4g..4g+3] from the four previous groups g-4 .. g-1 (a, b, c, d).
VELMO_SHA_TARGET inline __m128i Sha1Schedule(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(a, b), c), d);
}

VELMO_SHA_TARGET inline __m128i Sha256Schedule(__m128i a, __m128i b, __m128i c, __m128i d) {
  __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(a, b), _mm_alignr_epi8(d, c, 4));
  return _mm_sha256msg2_epu32(t, d);
}

}  // namespace

VELMO_SHA_TARGET void Sha1BlocksShaNi(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  const uint8_t* p = (const uint8_t*)data;
  uint8_t* s = (uint8_t*)state;
  // Reversing all 16 bytes puts big-endian word 0 into the top lane, where
  // the SHA-1 instructions expect A (state) and W0 (message).
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i abcd = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)s), reverse);
  __m128i e0 = _mm_set_epi32((int)LoadBE32(s + 16), 0, 0, 0);
  for (; count; count--, p += 64) {
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i m[4];
    for (int i = 0; i < 4; i++) m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), reverse);
    __m128i e = _mm_add_epi32(e0, m[0]);
    __m128i prev;
    // Group g runs rounds 4g..4g+3; the E input of the next group comes from
    // the A of this group's start.
#define STEP(g)                                                                                   \
  do {                                                                                            \
    if ((g) + 1 >= 4 && (g) + 1 < 20)                                                             \
      m[((g) + 1) & 3] = Sha1Schedule(m[((g) + 1) & 3], m[((g) + 2) & 3], m[((g) + 3) & 3], m[(g)&3]); \
    prev = abcd;                                                                                  \
    abcd = Sha1Rounds4<(g) / 5>(abcd, e);                                                         \
    if ((g) < 19) e = _mm_sha1nexte_epu32(prev, m[((g) + 1) & 3]);                                \
  } while (0)
    STEP(0); STEP(1); STEP(2); STEP(3); STEP(4);
    STEP(5); STEP(6); STEP(7); STEP(8); STEP(9);
    STEP(10); STEP(11); STEP(12); STEP(13); STEP(14);
    STEP(15); STEP(16); STEP(17); STEP(18); STEP(19);
#undef STEP
    e0 = _mm_sha1nexte_epu32(prev, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128((__m128i*)s, _mm_shuffle_epi8(abcd, reverse));
  StoreBE32(s + 16, (uint32_t)_mm_extract_epi32(e0, 3));
}

VELMO_SHA_TARGET void Sha256BlocksShaNi(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  const uint8_t* p = (const uint8_t*)data;
  uint8_t* s = (uint8_t*)state;
  const __m128i swapWords = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  // Words A..D and E..H in lanes 0..3, then rearranged into the ABEF and
  // CDGH halves (A and C in the top lanes) that SHA256RNDS2 works on.
  __m128i x = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)s), swapWords);
  __m128i y = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + 16)), swapWords);
  __m128i t = _mm_shuffle_epi32(x, 0xB1);   // B A D C
  y = _mm_shuffle_epi32(y, 0x1B);           // H G F E
  __m128i abef = _mm_alignr_epi8(t, y, 8);  // F E B A
  __m128i cdgh = _mm_blend_epi16(y, t, 0xF0);  // H G D C
  for (; count; count--, p += 64) {
    const __m128i abefSave = abef, cdghSave = cdgh;
    __m128i m[4];
    for (int i = 0; i < 4; i++) m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), swapWords);
    // Group r runs rounds 4r..4r+3, two per SHA256RNDS2.
#define STEP(r)                                                                                    \
  do {                                                                                             \
    if ((r) >= 4) m[(r)&3] = Sha256Schedule(m[(r)&3], m[((r) + 1) & 3], m[((r) + 2) & 3], m[((r) + 3) & 3]); \
    __m128i wk = _mm_add_epi32(m[(r)&3], _mm_loadu_si128((const __m128i*)(kSha256K + 4 * (r))));  \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                  \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));                         \
  } while (0)
    STEP(0); STEP(1); STEP(2); STEP(3);
    STEP(4); STEP(5); STEP(6); STEP(7);
    STEP(8); STEP(9); STEP(10); STEP(11);
    STEP(12); STEP(13); STEP(14); STEP(15);
#undef STEP
    abef = _mm_add_epi32(abef, abefSave);
    cdgh = _mm_add_epi32(cdgh, cdghSave);
  }
  t = _mm_shuffle_epi32(abef, 0x1B);        // A B E F
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);     // G H C D
  x = _mm_blend_epi16(t, cdgh, 0xF0);       // A B C D
  y = _mm_alignr_epi8(cdgh, t, 8);          // E F G H
  _mm_storeu_si128((__m128i*)s, _mm_shuffle_epi8(x, swapWords));
  _mm_storeu_si128((__m128i*)(s + 16), _mm_shuffle_epi8(y, swapWords));
}

}  // namespace velmo
