// Block compression functions: MD4 (RFC 1320), MD5 (RFC 1321), SHA-1,
// SHA-256 and SHA-512 (FIPS 180-4), and the dispatch to the SHA extensions.
#include "VCryptoBytes.h"
#include "VCryptoCore.h"
#include "VHash.h"
#include "VHashInternal.h"

namespace velmo {

// ---- MD4 -------------------------------------------------------------------

void Md4Blocks(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  const uint8_t* p = (const uint8_t*)data;
  uint8_t* s = (uint8_t*)state;
  uint32_t a0 = LoadLE32(s), b0 = LoadLE32(s + 4), c0 = LoadLE32(s + 8), d0 = LoadLE32(s + 12);
  const uint32_t k2 = kSqrtRoundConstants[0], k3 = kSqrtRoundConstants[1];
  for (; count; count--, p += 64) {
    uint32_t a = a0, b = b0, c = c0, d = d0;
#define X(i) LoadLE32(p + 4 * (i))
#define F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define R1(a, b, c, d, k, s) a = Rotl32(a + F(b, c, d) + X(k), s)
#define R2(a, b, c, d, k, s) a = Rotl32(a + G(b, c, d) + X(k) + k2, s)
#define R3(a, b, c, d, k, s) a = Rotl32(a + H(b, c, d) + X(k) + k3, s)
    for (int i = 0; i < 16; i += 4) {
      R1(a, b, c, d, i, 3);
      R1(d, a, b, c, i + 1, 7);
      R1(c, d, a, b, i + 2, 11);
      R1(b, c, d, a, i + 3, 19);
    }
    for (int i = 0; i < 4; i++) {
      R2(a, b, c, d, i, 3);
      R2(d, a, b, c, i + 4, 5);
      R2(c, d, a, b, i + 8, 9);
      R2(b, c, d, a, i + 12, 13);
    }
    static const uint8_t kOrder3[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; j++) {
      int i = kOrder3[j];
      R3(a, b, c, d, i, 3);
      R3(d, a, b, c, i + 8, 9);
      R3(c, d, a, b, i + 4, 11);
      R3(b, c, d, a, i + 12, 15);
    }
#undef X
#undef F
#undef G
#undef H
#undef R1
#undef R2
#undef R3
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  StoreLE32(s, a0);
  StoreLE32(s + 4, b0);
  StoreLE32(s + 8, c0);
  StoreLE32(s + 12, d0);
}

// ---- MD5 -------------------------------------------------------------------

void Md5Blocks(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  const uint8_t* p = (const uint8_t*)data;
  uint8_t* s = (uint8_t*)state;
  uint32_t a0 = LoadLE32(s), b0 = LoadLE32(s + 4), c0 = LoadLE32(s + 8), d0 = LoadLE32(s + 12);
  uint32_t x[16];
  for (; count; count--, p += 64) {
    for (int i = 0; i < 16; i++) x[i] = LoadLE32(p + 4 * i);
    uint32_t a = a0, b = b0, c = c0, d = d0;
// The message word and constant are added first so that only f waits for b.
#define STEP(f, a, b, c, d, k, t, s) \
  a += x[k] + kMd5T[t];              \
  a += f(b, c, d);                   \
  a = b + Rotl32(a, s)
// G(b, c, d) = (b & d) | (c & ~d): the two terms share no bit, so they can be
// added separately, the one without b early.
#define STEPG(a, b, c, d, k, t, s)              \
  a += x[k] + kMd5T[t] + ((c) & ~(d));          \
  a += (b) & (d);                               \
  a = b + Rotl32(a, s)
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
    STEP(F, a, b, c, d, 0, 0, 7);    STEP(F, d, a, b, c, 1, 1, 12);
    STEP(F, c, d, a, b, 2, 2, 17);   STEP(F, b, c, d, a, 3, 3, 22);
    STEP(F, a, b, c, d, 4, 4, 7);    STEP(F, d, a, b, c, 5, 5, 12);
    STEP(F, c, d, a, b, 6, 6, 17);   STEP(F, b, c, d, a, 7, 7, 22);
    STEP(F, a, b, c, d, 8, 8, 7);    STEP(F, d, a, b, c, 9, 9, 12);
    STEP(F, c, d, a, b, 10, 10, 17); STEP(F, b, c, d, a, 11, 11, 22);
    STEP(F, a, b, c, d, 12, 12, 7);  STEP(F, d, a, b, c, 13, 13, 12);
    STEP(F, c, d, a, b, 14, 14, 17); STEP(F, b, c, d, a, 15, 15, 22);
    STEPG(a, b, c, d, 1, 16, 5);   STEPG(d, a, b, c, 6, 17, 9);
    STEPG(c, d, a, b, 11, 18, 14); STEPG(b, c, d, a, 0, 19, 20);
    STEPG(a, b, c, d, 5, 20, 5);   STEPG(d, a, b, c, 10, 21, 9);
    STEPG(c, d, a, b, 15, 22, 14); STEPG(b, c, d, a, 4, 23, 20);
    STEPG(a, b, c, d, 9, 24, 5);   STEPG(d, a, b, c, 14, 25, 9);
    STEPG(c, d, a, b, 3, 26, 14);  STEPG(b, c, d, a, 8, 27, 20);
    STEPG(a, b, c, d, 13, 28, 5);  STEPG(d, a, b, c, 2, 29, 9);
    STEPG(c, d, a, b, 7, 30, 14);  STEPG(b, c, d, a, 12, 31, 20);
    STEP(H, a, b, c, d, 5, 32, 4);   STEP(H, d, a, b, c, 8, 33, 11);
    STEP(H, c, d, a, b, 11, 34, 16); STEP(H, b, c, d, a, 14, 35, 23);
    STEP(H, a, b, c, d, 1, 36, 4);   STEP(H, d, a, b, c, 4, 37, 11);
    STEP(H, c, d, a, b, 7, 38, 16);  STEP(H, b, c, d, a, 10, 39, 23);
    STEP(H, a, b, c, d, 13, 40, 4);  STEP(H, d, a, b, c, 0, 41, 11);
    STEP(H, c, d, a, b, 3, 42, 16);  STEP(H, b, c, d, a, 6, 43, 23);
    STEP(H, a, b, c, d, 9, 44, 4);   STEP(H, d, a, b, c, 12, 45, 11);
    STEP(H, c, d, a, b, 15, 46, 16); STEP(H, b, c, d, a, 2, 47, 23);
    STEP(I, a, b, c, d, 0, 48, 6);   STEP(I, d, a, b, c, 7, 49, 10);
    STEP(I, c, d, a, b, 14, 50, 15); STEP(I, b, c, d, a, 5, 51, 21);
    STEP(I, a, b, c, d, 12, 52, 6);  STEP(I, d, a, b, c, 3, 53, 10);
    STEP(I, c, d, a, b, 10, 54, 15); STEP(I, b, c, d, a, 1, 55, 21);
    STEP(I, a, b, c, d, 8, 56, 6);   STEP(I, d, a, b, c, 15, 57, 10);
    STEP(I, c, d, a, b, 6, 58, 15);  STEP(I, b, c, d, a, 13, 59, 21);
    STEP(I, a, b, c, d, 4, 60, 6);   STEP(I, d, a, b, c, 11, 61, 10);
    STEP(I, c, d, a, b, 2, 62, 15);  STEP(I, b, c, d, a, 9, 63, 21);
#undef STEP
#undef F
#undef STEPG
#undef H
#undef I
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  SecureZero(x, sizeof x);
  StoreLE32(s, a0);
  StoreLE32(s + 4, b0);
  StoreLE32(s + 8, c0);
  StoreLE32(s + 12, d0);
}

void Md5CompressBlock(const void* block, void* state) {
  if (!block || !state) return;
  Md5Blocks(block, 1, state);
}

// ---- SHA-1 -----------------------------------------------------------------

void Sha1BlocksSoft(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  const uint8_t* p = (const uint8_t*)data;
  uint8_t* s = (uint8_t*)state;
  uint32_t h[5];
  for (int i = 0; i < 5; i++) h[i] = LoadBE32(s + 4 * i);
  uint32_t w[16];
  for (; count; count--, p += 64) {
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define LOAD(t) (w[t] = LoadBE32(p + 4 * (t)))
#define SCHED(t) \
  (w[(t) & 15] = Rotl32(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))
#define ROUND(a, b, c, d, e, f, k, wt)       \
  do {                                        \
    e += Rotl32(a, 5) + f(b, c, d) + k + (wt); \
    b = Rotl32(b, 30);                        \
  } while (0)
#define FIVE(f, k, W, t)                       \
  ROUND(a, b, c, d, e, f, k, W(t));            \
  ROUND(e, a, b, c, d, f, k, W((t) + 1));      \
  ROUND(d, e, a, b, c, f, k, W((t) + 2));      \
  ROUND(c, d, e, a, b, f, k, W((t) + 3));      \
  ROUND(b, c, d, e, a, f, k, W((t) + 4))
    const uint32_t k1 = kSqrtRoundConstants[0], k2 = kSqrtRoundConstants[1], k3 = kSqrtRoundConstants[2],
                   k4 = kSqrtRoundConstants[3];
    FIVE(F1, k1, LOAD, 0);
    FIVE(F1, k1, LOAD, 5);
    FIVE(F1, k1, LOAD, 10);
    ROUND(a, b, c, d, e, F1, k1, LOAD(15));
    ROUND(e, a, b, c, d, F1, k1, SCHED(16));
    ROUND(d, e, a, b, c, F1, k1, SCHED(17));
    ROUND(c, d, e, a, b, F1, k1, SCHED(18));
    ROUND(b, c, d, e, a, F1, k1, SCHED(19));
    FIVE(F2, k2, SCHED, 20);
    FIVE(F2, k2, SCHED, 25);
    FIVE(F2, k2, SCHED, 30);
    FIVE(F2, k2, SCHED, 35);
    FIVE(F3, k3, SCHED, 40);
    FIVE(F3, k3, SCHED, 45);
    FIVE(F3, k3, SCHED, 50);
    FIVE(F3, k3, SCHED, 55);
    FIVE(F2, k4, SCHED, 60);
    FIVE(F2, k4, SCHED, 65);
    FIVE(F2, k4, SCHED, 70);
    FIVE(F2, k4, SCHED, 75);
#undef F1
#undef F2
#undef F3
#undef LOAD
#undef SCHED
#undef ROUND
#undef FIVE
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  SecureZero(w, sizeof w);
  for (int i = 0; i < 5; i++) StoreBE32(s + 4 * i, h[i]);
}

void Sha1Blocks(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  if (CpuHasShaNi())
    Sha1BlocksShaNi(data, count, state);
  else
    Sha1BlocksSoft(data, count, state);
}

void Sha1CompressBlock(const void* block, void* state) {
  if (!block || !state) return;
  Sha1Blocks(block, 1, state);
}

// ---- SHA-256 ---------------------------------------------------------------

void Sha256BlocksSoft(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  const uint8_t* p = (const uint8_t*)data;
  uint8_t* s = (uint8_t*)state;
  uint32_t h[8];
  for (int i = 0; i < 8; i++) h[i] = LoadBE32(s + 4 * i);
  uint32_t w[16];
  for (; count; count--, p += 64) {
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), where b ^ c is the previous
    // round's a ^ b.
    uint32_t bc = b ^ c;
#define S0(x) (Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22))
#define S1(x) (Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25))
#define s0(x) (Rotr32(x, 7) ^ Rotr32(x, 18) ^ ((x) >> 3))
#define s1(x) (Rotr32(x, 17) ^ Rotr32(x, 19) ^ ((x) >> 10))
#define ROUND(a, b, c, d, e, f, g, h, t, wt)                                \
  do {                                                                      \
    uint32_t t1 = h + S1(e) + (g ^ (e & (f ^ g))) + kSha256K[t] + (wt);    \
    uint32_t ab = a ^ b;                                                    \
    uint32_t t2 = S0(a) + (b ^ (ab & bc));                                  \
    bc = ab;                                                                \
    d += t1;                                                                \
    h = t1 + t2;                                                            \
  } while (0)
    for (int t = 0; t < 16; t += 8) {
      for (int j = 0; j < 8; j++) w[t + j] = LoadBE32(p + 4 * (t + j));
      ROUND(a, b, c, d, e, f, g, hh, t, w[t]);
      ROUND(hh, a, b, c, d, e, f, g, t + 1, w[t + 1]);
      ROUND(g, hh, a, b, c, d, e, f, t + 2, w[t + 2]);
      ROUND(f, g, hh, a, b, c, d, e, t + 3, w[t + 3]);
      ROUND(e, f, g, hh, a, b, c, d, t + 4, w[t + 4]);
      ROUND(d, e, f, g, hh, a, b, c, t + 5, w[t + 5]);
      ROUND(c, d, e, f, g, hh, a, b, t + 6, w[t + 6]);
      ROUND(b, c, d, e, f, g, hh, a, t + 7, w[t + 7]);
    }
#define W(t) (w[(t) & 15] += s1(w[((t) - 2) & 15]) + w[((t) - 7) & 15] + s0(w[((t) - 15) & 15]))
    for (int t = 16; t < 64; t += 8) {
      ROUND(a, b, c, d, e, f, g, hh, t, W(t));
      ROUND(hh, a, b, c, d, e, f, g, t + 1, W(t + 1));
      ROUND(g, hh, a, b, c, d, e, f, t + 2, W(t + 2));
      ROUND(f, g, hh, a, b, c, d, e, t + 3, W(t + 3));
      ROUND(e, f, g, hh, a, b, c, d, t + 4, W(t + 4));
      ROUND(d, e, f, g, hh, a, b, c, t + 5, W(t + 5));
      ROUND(c, d, e, f, g, hh, a, b, t + 6, W(t + 6));
      ROUND(b, c, d, e, f, g, hh, a, t + 7, W(t + 7));
    }
#undef W
#undef ROUND
#undef S0
#undef S1
#undef s0
#undef s1
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  SecureZero(w, sizeof w);
  for (int i = 0; i < 8; i++) StoreBE32(s + 4 * i, h[i]);
}

void Sha256Blocks(const void* data, uint64_t count, void* state) {
  if (!data || !state || !count) return;
  if (CpuHasShaNi())
    Sha256BlocksShaNi(data, count, state);
  else
    Sha256BlocksSoft(data, count, state);
}

void Sha256CompressBlock(const void* block, void* state) {
  if (!block || !state) return;
  Sha256Blocks(block, 1, state);
}

// ---- SHA-512 ---------------------------------------------------------------

void Sha512BlocksSoft(const void* data, uint64_t count, uint64_t state[8]) {
  if (!data || !state || !count) return;
  const uint8_t* p = (const uint8_t*)data;
  uint64_t w[16];
  for (; count; count--, p += 128) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
             g = state[6], h = state[7];
    uint64_t bc = b ^ c;  // Maj as in the SHA-256 routine
#define S0(x) (Rotr64(x, 28) ^ Rotr64(x, 34) ^ Rotr64(x, 39))
#define S1(x) (Rotr64(x, 14) ^ Rotr64(x, 18) ^ Rotr64(x, 41))
#define s0(x) (Rotr64(x, 1) ^ Rotr64(x, 8) ^ ((x) >> 7))
#define s1(x) (Rotr64(x, 19) ^ Rotr64(x, 61) ^ ((x) >> 6))
#define ROUND(a, b, c, d, e, f, g, h, t, wt)                                \
  do {                                                                      \
    uint64_t t1 = h + S1(e) + (g ^ (e & (f ^ g))) + kSha512K[t] + (wt);    \
    uint64_t ab = a ^ b;                                                    \
    uint64_t t2 = S0(a) + (b ^ (ab & bc));                                  \
    bc = ab;                                                                \
    d += t1;                                                                \
    h = t1 + t2;                                                            \
  } while (0)
    for (int t = 0; t < 16; t += 8) {
      for (int j = 0; j < 8; j++) w[t + j] = LoadBE64(p + 8 * (t + j));
      ROUND(a, b, c, d, e, f, g, h, t, w[t]);
      ROUND(h, a, b, c, d, e, f, g, t + 1, w[t + 1]);
      ROUND(g, h, a, b, c, d, e, f, t + 2, w[t + 2]);
      ROUND(f, g, h, a, b, c, d, e, t + 3, w[t + 3]);
      ROUND(e, f, g, h, a, b, c, d, t + 4, w[t + 4]);
      ROUND(d, e, f, g, h, a, b, c, t + 5, w[t + 5]);
      ROUND(c, d, e, f, g, h, a, b, t + 6, w[t + 6]);
      ROUND(b, c, d, e, f, g, h, a, t + 7, w[t + 7]);
    }
#define W(t) (w[(t) & 15] += s1(w[((t) - 2) & 15]) + w[((t) - 7) & 15] + s0(w[((t) - 15) & 15]))
    for (int t = 16; t < 80; t += 8) {
      ROUND(a, b, c, d, e, f, g, h, t, W(t));
      ROUND(h, a, b, c, d, e, f, g, t + 1, W(t + 1));
      ROUND(g, h, a, b, c, d, e, f, t + 2, W(t + 2));
      ROUND(f, g, h, a, b, c, d, e, t + 3, W(t + 3));
      ROUND(e, f, g, h, a, b, c, d, t + 4, W(t + 4));
      ROUND(d, e, f, g, h, a, b, c, t + 5, W(t + 5));
      ROUND(c, d, e, f, g, h, a, b, t + 6, W(t + 6));
      ROUND(b, c, d, e, f, g, h, a, t + 7, W(t + 7));
    }
#undef W
#undef ROUND
#undef S0
#undef S1
#undef s0
#undef s1
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
  SecureZero(w, sizeof w);
}

void Sha512Blocks(const void* data, uint64_t count, uint64_t state[8]) {
  // There is no x86 path for SHA-512.
  Sha512BlocksSoft(data, count, state);
}

}  // namespace velmo
