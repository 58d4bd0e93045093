// AES-GCM seal and open (NIST SP 800-38D) and the portable GHASH.
//
// The AES work goes through a VAesContext (key setup, the block function for
// H and the tag mask, CtrXor32 for the payload); GHASH runs on PCLMULQDQ when
// present, else on a constant-time multiplier built from 32-bit integer
// multiplications. Open verifies the tag before anything is decrypted.
#include "VAesGcm.h"

#include "VAes.h"
#include "VCryptoBytes.h"
#include "VCryptoCore.h"

namespace velmo {

// ---- Portable GHASH --------------------------------------------------------

// Carry-less product by integer multiplication: each operand is split into
// four groups holding every fourth bit; in a product of two groups the
// three-bit gaps absorb the carries (at most 8 terms meet at a position), so
// keeping only the positions of the right residue modulo 4 leaves the XOR sum.
uint64_t Clmul32Soft(uint32_t a, uint32_t b) {
  const uint64_t a0 = a & 0x11111111u, a1 = a & 0x22222222u, a2 = a & 0x44444444u, a3 = a & 0x88888888u;
  const uint64_t b0 = b & 0x11111111u, b1 = b & 0x22222222u, b2 = b & 0x44444444u, b3 = b & 0x88888888u;
  uint64_t z0 = (a0 * b0) ^ (a1 * b3) ^ (a2 * b2) ^ (a3 * b1);
  uint64_t z1 = (a0 * b1) ^ (a1 * b0) ^ (a2 * b3) ^ (a3 * b2);
  uint64_t z2 = (a0 * b2) ^ (a1 * b1) ^ (a2 * b0) ^ (a3 * b3);
  uint64_t z3 = (a0 * b3) ^ (a1 * b2) ^ (a2 * b1) ^ (a3 * b0);
  return (z0 & 0x1111111111111111ull) | (z1 & 0x2222222222222222ull) | (z2 & 0x4444444444444444ull) |
         (z3 & 0x8888888888888888ull);
}

namespace {

// 64 x 64 -> 128 carry-less product from three 32-bit products (Karatsuba).
inline void Clmul64Soft(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
  const uint32_t a0 = (uint32_t)a, a1 = (uint32_t)(a >> 32), b0 = (uint32_t)b, b1 = (uint32_t)(b >> 32);
  const uint64_t l = Clmul32Soft(a0, b0), h = Clmul32Soft(a1, b1);
  const uint64_t m = Clmul32Soft(a0 ^ a1, b0 ^ b1) ^ l ^ h;
  *lo = l ^ (m << 32);
  *hi = h ^ (m >> 32);
}

inline uint64_t ReverseBitsInBytes(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return x;
}

}  // namespace

void GhashMulSoft(const uint8_t* X, const uint8_t* H, uint8_t* out) {
  // Bit i of (x1:x0) is the coefficient of x^i.
  uint64_t x0 = ReverseBitsInBytes(LoadLE64(X)), x1 = ReverseBitsInBytes(LoadLE64(X + 8));
  uint64_t h0 = ReverseBitsInBytes(LoadLE64(H)), h1 = ReverseBitsInBytes(LoadLE64(H + 8));
  uint64_t l0, l1, g0, g1, m0, m1;
  Clmul64Soft(x0, h0, &l0, &l1);
  Clmul64Soft(x1, h1, &g0, &g1);
  Clmul64Soft(x0 ^ x1, h0 ^ h1, &m0, &m1);
  m0 ^= l0 ^ g0;
  m1 ^= l1 ^ g1;
  // 256-bit product p3:p2:p1:p0.
  uint64_t p0 = l0, p1 = l1 ^ m0, p2 = g0 ^ m1, p3 = g1;
  // Reduce modulo x^128 + x^7 + x^2 + x + 1: (p3:p2) x^128 = (p3:p2)(x^7 + x^2
  // + x + 1). The bits that product pushes above x^127 are folded into p2
  // first, which gives the same residue.
  const uint64_t w = (p3 >> 63) ^ (p3 >> 62) ^ (p3 >> 57);
  p2 ^= w;
  p0 ^= p2 ^ (p2 << 1) ^ (p2 << 2) ^ (p2 << 7);
  p1 ^= p3 ^ (p3 << 1) ^ (p3 << 2) ^ (p3 << 7) ^ (p2 >> 63) ^ (p2 >> 62) ^ (p2 >> 57);
  StoreLE64(out, ReverseBitsInBytes(p0));
  StoreLE64(out + 8, ReverseBitsInBytes(p1));
  x0 = x1 = h0 = h1 = l0 = l1 = g0 = g1 = m0 = m1 = p2 = p3 = 0;
  SecureZero(&x0, sizeof x0);
  SecureZero(&h0, sizeof h0);
}

void GhashBlocks(uint8_t* X, const uint8_t* H, const uint8_t* table, int impl, const uint8_t* blocks, int count) {
  if (count <= 0 || !X || !blocks) return;
  if (impl == GhashImpl_Clmul) {
    GhashBlocksClmul(X, table, blocks, count);
    return;
  }
  if (impl == GhashImpl_Alt || !H) return;
  uint8_t t[16];
  for (int b = 0; b < count; b++) {
    const uint8_t* p = blocks + 16 * (size_t)b;
    for (int i = 0; i < 16; i++) t[i] = X[i] ^ p[i];
    GhashMulSoft(t, H, X);
  }
  SecureZero(t, sizeof t);
}

void GhashUpdate(uint8_t* X, const uint8_t* H, const uint8_t* table, int impl, const uint8_t* data, int len) {
  if (!data || len <= 0) return;
  const int whole = len / 16, rest = len % 16;
  GhashBlocks(X, H, table, impl, data, whole);
  if (rest) {
    uint8_t pad[16] = {0};
    for (int i = 0; i < rest; i++) pad[i] = data[16 * (size_t)whole + i];
    GhashBlocks(X, H, table, impl, pad, 1);
    SecureZero(pad, sizeof pad);
  }
}

void GcmDeriveJ0(const uint8_t* iv, int ivLen, const uint8_t* H, const uint8_t* table, int impl, uint8_t* J0) {
  if (!J0) return;
  for (int i = 0; i < 16; i++) J0[i] = 0;
  if (!iv || ivLen <= 0) return;
  if (ivLen == 12) {
    for (int i = 0; i < 12; i++) J0[i] = iv[i];
    J0[15] = 1;
    return;
  }
  uint8_t lenBlock[16] = {0};
  StoreBE64(lenBlock + 8, (uint64_t)ivLen * 8);
  GhashUpdate(J0, H, table, impl, iv, ivLen);
  GhashBlocks(J0, H, table, impl, lenBlock, 1);
  SecureZero(lenBlock, sizeof lenBlock);
}

// ---- Seal and open ---------------------------------------------------------

namespace {

// Per-call state: every field is wiped before Seal or Open returns.
struct GcmWork {
  VAesContext aes;
  uint8_t H[16];
  uint8_t table[64];
  uint8_t X[16];
  uint8_t J0[16];
  uint8_t counter[16];
  uint8_t lenBlock[16];
  uint8_t tag[16];
  int impl;
};

void WipeWork(GcmWork* w) {
  w->aes.Clear();
  SecureZero(w, sizeof *w);
}

// Hash key, GHASH implementation, J0 and the counter for the first payload
// block (J0 + 1 in its last 32 bits).
void Prepare(GcmWork* w, const uint8_t* iv, int ivLen) {
  uint8_t zero[16] = {0};
  w->aes.EncryptBlock(zero, w->H);
  if (CpuHasPclmul()) {
    w->impl = GhashImpl_Clmul;
    GhashInitClmul(w->H, w->table);
  } else if (CpuHasAltClmul()) {
    w->impl = GhashImpl_Alt;
    GhashWipeClmul(w->H, w->table);
  } else {
    w->impl = GhashImpl_Soft;
  }
  GcmDeriveJ0(iv, ivLen, w->H, w->table, w->impl, w->J0);
  for (int i = 0; i < 16; i++) w->counter[i] = w->J0[i];
  AesCtrIncrement(AesCtr_Be32, w->counter);
}

// X = GHASH(aad || pad || text || pad || lengths); tag = E(J0) xor X.
void ComputeTag(GcmWork* w, const uint8_t* aad, int aadLen, const uint8_t* text, int textLen) {
  for (int i = 0; i < 16; i++) w->X[i] = 0;
  GhashUpdate(w->X, w->H, w->table, w->impl, aad, aadLen);
  GhashUpdate(w->X, w->H, w->table, w->impl, text, textLen);
  StoreBE64(w->lenBlock, (uint64_t)aadLen * 8);
  StoreBE64(w->lenBlock + 8, (uint64_t)textLen * 8);
  GhashBlocks(w->X, w->H, w->table, w->impl, w->lenBlock, 1);
  w->aes.EncryptBlock(w->J0, w->tag);
  for (int i = 0; i < 16; i++) w->tag[i] ^= w->X[i];
}

inline uint64_t Len(int n) { return n > 0 ? (uint64_t)n : 0; }

}  // namespace

bool AesGcmSeal(const uint8_t* key, int keyBytes, const uint8_t* iv, int ivLen, const uint8_t* aad, int aadLen,
                const uint8_t* plaintext, int ptLen, uint8_t* ciphertext, uint8_t* tag) {
  if (!tag) return false;
  bool refuse = !key || !iv || ivLen <= 0 || aadLen < 0 || ptLen < 0 || (!aad && aadLen > 0);
  if (!refuse && ptLen > 0) {
    const uint64_t n = (uint64_t)ptLen;
    refuse = !plaintext || !ciphertext || BuffersPartialOverlap(ciphertext, plaintext, n) ||
             BuffersOverlap(ciphertext, n, key, Len(keyBytes)) || BuffersOverlap(ciphertext, n, iv, (uint64_t)ivLen) ||
             BuffersOverlap(ciphertext, n, aad, Len(aadLen)) || BuffersOverlap(ciphertext, n, tag, 16);
  }
  if (refuse) {
    SecureZero(tag, 16);
    return false;
  }
  GcmWork w;
  w.aes.Init();
  if (!w.aes.SetKey(key, keyBytes)) {
    WipeWork(&w);
    SecureZero(tag, 16);
    return false;
  }
  Prepare(&w, iv, ivLen);
  if (ptLen > 0) w.aes.CtrXor32(w.counter, plaintext, ptLen, ciphertext);
  ComputeTag(&w, aad, aadLen, ciphertext, ptLen);
  for (int i = 0; i < 16; i++) tag[i] = w.tag[i];
  WipeWork(&w);
  return true;
}

bool AesGcmOpen(const uint8_t* key, int keyBytes, const uint8_t* iv, int ivLen, const uint8_t* aad, int aadLen,
                const uint8_t* ciphertext, int ctLen, const uint8_t* tag, uint8_t* plaintext) {
  if (!key || !iv || !tag || ivLen <= 0 || aadLen < 0 || ctLen < 0 || (!aad && aadLen > 0) ||
      (!ciphertext && ctLen > 0)) {
    if (plaintext && ctLen > 0) SecureZero(plaintext, (uint64_t)ctLen);
    return false;
  }
  if (!plaintext && ctLen > 0) return false;
  if (ctLen > 0) {
    const uint64_t n = (uint64_t)ctLen;
    if (BuffersPartialOverlap(plaintext, ciphertext, n) || BuffersOverlap(plaintext, n, key, Len(keyBytes)) ||
        BuffersOverlap(plaintext, n, iv, (uint64_t)ivLen) || BuffersOverlap(plaintext, n, aad, Len(aadLen)) ||
        BuffersOverlap(plaintext, n, tag, 16)) {
      if (!BuffersOverlap(plaintext, n, ciphertext, n)) SecureZero(plaintext, n);
      return false;
    }
  }
  GcmWork w;
  w.aes.Init();
  if (!w.aes.SetKey(key, keyBytes)) {
    WipeWork(&w);
    if (ctLen > 0) SecureZero(plaintext, (uint64_t)ctLen);
    return false;
  }
  Prepare(&w, iv, ivLen);
  ComputeTag(&w, aad, aadLen, ciphertext, ctLen);
  const bool ok = CtMemEqual(w.tag, tag, 16);
  if (ok && ctLen > 0) w.aes.CtrXor32(w.counter, ciphertext, ctLen, plaintext);
  WipeWork(&w);
  if (!ok) {
    // No plaintext from a message whose tag fails; in place this also clears
    // the ciphertext.
    if (ctLen > 0) SecureZero(plaintext, (uint64_t)ctLen);
    return false;
  }
  return true;
}

bool AesGcm128Seal(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* plaintext,
                   int ptLen, uint8_t* ciphertext, uint8_t* tag) {
  return AesGcmSeal(key, 16, iv, 12, aad, aadLen, plaintext, ptLen, ciphertext, tag);
}

bool AesGcm256Seal(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* plaintext,
                   int ptLen, uint8_t* ciphertext, uint8_t* tag) {
  return AesGcmSeal(key, 32, iv, 12, aad, aadLen, plaintext, ptLen, ciphertext, tag);
}

bool AesGcm128Open(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* ciphertext,
                   int ctLen, const uint8_t* tag, uint8_t* plaintext) {
  return AesGcmOpen(key, 16, iv, 12, aad, aadLen, ciphertext, ctLen, tag, plaintext);
}

bool AesGcm256Open(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* ciphertext,
                   int ctLen, const uint8_t* tag, uint8_t* plaintext) {
  return AesGcmOpen(key, 32, iv, 12, aad, aadLen, ciphertext, ctLen, tag, plaintext);
}

}  // namespace velmo
