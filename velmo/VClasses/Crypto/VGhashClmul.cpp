// GHASH (SP 800-38D 6.4) with PCLMULQDQ.
//
// Blocks are held with the bits of each byte reversed, so that, read as a
// little-endian 128-bit number, bit i is the coefficient of x^i: a field
// product is then a plain carry-less product reduced modulo
// x^128 + x^7 + x^2 + x + 1. Products use three PCLMULQDQ (Karatsuba); the
// reduction multiplies the upper half by 0x87 (x^128 = x^7 + x^2 + x + 1).
// Four blocks are folded per step against H^4..H with one reduction.
#include <immintrin.h>

#include "VAesGcm.h"
#include "VCryptoCore.h"

#define VELMO_CLMUL __attribute__((target("aes,pclmul,sse4.1")))

namespace velmo {

namespace {

VELMO_CLMUL inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
VELMO_CLMUL inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }

// Bit reversal inside every byte by two nibble lookups.
VELMO_CLMUL inline __m128i Reflect(__m128i x) {
  const __m128i rev = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m128i low = _mm_set1_epi8(0x0F);
  __m128i lo = _mm_and_si128(x, low);
  __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low);
  return _mm_or_si128(_mm_slli_epi16(_mm_shuffle_epi8(rev, lo), 4), _mm_shuffle_epi8(rev, hi));
}

// Unreduced 256-bit product in Karatsuba parts: lo = a0 b0, hi = a1 b1,
// mid = (a0 + a1)(b0 + b1). bm holds b0 + b1 in its low half.
struct Wide {
  __m128i lo, hi, mid;
};

VELMO_CLMUL inline __m128i HalvesXor(__m128i a) { return _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E)); }

VELMO_CLMUL inline Wide MulWide(__m128i a, __m128i b, __m128i bm) {
  Wide w;
  w.lo = _mm_clmulepi64_si128(a, b, 0x00);
  w.hi = _mm_clmulepi64_si128(a, b, 0x11);
  w.mid = _mm_clmulepi64_si128(HalvesXor(a), bm, 0x00);
  return w;
}

VELMO_CLMUL inline void Accumulate(Wide& acc, const Wide& w) {
  acc.lo = _mm_xor_si128(acc.lo, w.lo);
  acc.hi = _mm_xor_si128(acc.hi, w.hi);
  acc.mid = _mm_xor_si128(acc.mid, w.mid);
}

// Combines the Karatsuba parts and reduces: P = hi x^128 + lo (after the
// middle term is spread), then hi = h1 x^64 + h0 folds as h0 * 0x87 into the
// low half and h1 * 0x87 shifted by 64; the bits of that second product that
// land at x^128 and above are multiplied by 0x87 once more.
VELMO_CLMUL inline __m128i Reduce(const Wide& w) {
  const __m128i mid = _mm_xor_si128(w.mid, _mm_xor_si128(w.lo, w.hi));
  const __m128i lo = _mm_xor_si128(w.lo, _mm_slli_si128(mid, 8));
  const __m128i hi = _mm_xor_si128(w.hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_cvtsi32_si128(0x87);
  const __m128i t0 = _mm_clmulepi64_si128(hi, poly, 0x00);  // h0 * 0x87, up to 71 bits
  const __m128i t1 = _mm_clmulepi64_si128(hi, poly, 0x01);  // h1 * 0x87, up to 71 bits
  const __m128i t2 = _mm_clmulepi64_si128(t1, poly, 0x01);  // overflow of t1 << 64, times 0x87
  return _mm_xor_si128(_mm_xor_si128(lo, t0), _mm_xor_si128(_mm_slli_si128(t1, 8), t2));
}

VELMO_CLMUL inline __m128i Mul(__m128i a, __m128i b) { return Reduce(MulWide(a, b, HalvesXor(b))); }

}  // namespace

VELMO_CLMUL void GhashReflectBytes(const uint8_t* in, uint8_t* out) {
  if (!in || !out) return;
  Store(out, Reflect(Load(in)));
}

VELMO_CLMUL void GhashMulClmul(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  if (!a || !b || !out) return;
  Store(out, Mul(Load(a), Load(b)));
}

VELMO_CLMUL void GhashInitClmul(const uint8_t* H, uint8_t* table) {
  if (!table) return;
  if (!H) {
    SecureZero(table, 64);
    return;
  }
  __m128i h = Reflect(Load(H));
  __m128i h2 = Mul(h, h);
  __m128i h3 = Mul(h2, h);
  __m128i h4 = Mul(h3, h);
  Store(table, h4);
  Store(table + 16, h3);
  Store(table + 32, h2);
  Store(table + 48, h);
  h = h2 = h3 = h4 = _mm_setzero_si128();
}

VELMO_CLMUL void GhashBlocksClmul(uint8_t* X, const uint8_t* table, const uint8_t* blocks, int count) {
  if (!X || !table || !blocks || count <= 0) return;
  const __m128i h4 = Load(table), h3 = Load(table + 16), h2 = Load(table + 32), h1 = Load(table + 48);
  const __m128i m4 = HalvesXor(h4), m3 = HalvesXor(h3), m2 = HalvesXor(h2), m1 = HalvesXor(h1);
  __m128i x = Reflect(Load(X));
  const uint8_t* p = blocks;
  int left = count;
  while (left >= 4) {
    Wide acc = MulWide(_mm_xor_si128(x, Reflect(Load(p))), h4, m4);
    Accumulate(acc, MulWide(Reflect(Load(p + 16)), h3, m3));
    Accumulate(acc, MulWide(Reflect(Load(p + 32)), h2, m2));
    Accumulate(acc, MulWide(Reflect(Load(p + 48)), h1, m1));
    x = Reduce(acc);
    p += 64;
    left -= 4;
  }
  if (left == 3) {
    Wide acc = MulWide(_mm_xor_si128(x, Reflect(Load(p))), h3, m3);
    Accumulate(acc, MulWide(Reflect(Load(p + 16)), h2, m2));
    Accumulate(acc, MulWide(Reflect(Load(p + 32)), h1, m1));
    x = Reduce(acc);
  } else if (left == 2) {
    Wide acc = MulWide(_mm_xor_si128(x, Reflect(Load(p))), h2, m2);
    Accumulate(acc, MulWide(Reflect(Load(p + 16)), h1, m1));
    x = Reduce(acc);
  } else if (left == 1) {
    x = Mul(_mm_xor_si128(x, Reflect(Load(p))), h1);
  }
  Store(X, Reflect(x));
  x = _mm_setzero_si128();
}

void GhashWipeClmul(const uint8_t*, uint8_t* table) {
  if (table) SecureZero(table, 64);
}

}  // namespace velmo
