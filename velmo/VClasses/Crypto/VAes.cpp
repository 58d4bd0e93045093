// AES key context, dispatch, and the portable constant-time bitsliced cipher.
//
// Bitsliced layout: 8 slices of 32 bits; slice j holds bit j of state byte i
// of the first block at bit i and of the second block at bit i + 16. State
// byte i is row i % 4, column i / 4 (FIPS 197 3.4), so within a 16-bit lane
// row r occupies the bit positions r, r + 4, r + 8, r + 12.
//
// Constant time: the software path has no table lookups and no branch on key
// or data; only lengths, round counts and the counter mode steer control flow.
#include "VAes.h"

#include "VCryptoBytes.h"
#include "VCryptoCore.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// Transposes an 8x8 bit matrix held in a 64-bit word: bit 8k + j moves to bit
// 8j + k. Its own inverse.
inline uint64_t Transpose8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// ShiftRows: row r rotates left by r columns, i.e. within each 16-bit lane the
// bits of row r move down by 4r positions (cyclically).
inline uint32_t ShiftRowsWord(uint32_t x) {
  uint32_t r1 = x & 0x22222222u, r2 = x & 0x44444444u, r3 = x & 0x88888888u;
  r1 = ((r1 >> 4) & 0x0FFF0FFFu) | ((r1 << 12) & 0xF000F000u);
  r2 = ((r2 >> 8) & 0x00FF00FFu) | ((r2 << 8) & 0xFF00FF00u);
  r3 = ((r3 >> 12) & 0x000F000Fu) | ((r3 << 4) & 0xFFF0FFF0u);
  return (x & 0x11111111u) | r1 | r2 | r3;
}

inline uint32_t InvShiftRowsWord(uint32_t x) {
  uint32_t r1 = x & 0x22222222u, r2 = x & 0x44444444u, r3 = x & 0x88888888u;
  r1 = ((r1 << 4) & 0xFFF0FFF0u) | ((r1 >> 12) & 0x000F000Fu);
  r2 = ((r2 >> 8) & 0x00FF00FFu) | ((r2 << 8) & 0xFF00FF00u);
  r3 = ((r3 << 12) & 0xF000F000u) | ((r3 >> 4) & 0x0FFF0FFFu);
  return (x & 0x11111111u) | r1 | r2 | r3;
}

// Row rotations inside each column: result row r takes row r + 1 (or r + 2).
inline uint32_t RotRow1(uint32_t x) { return ((x >> 1) & 0x77777777u) | ((x << 3) & 0x88888888u); }
inline uint32_t RotRow2(uint32_t x) { return ((x >> 2) & 0x33333333u) | ((x << 2) & 0xCCCCCCCCu); }

// Multiplication by x in GF(2^8) (modulus 0x11B) on slices.
inline void XtimeSlices(const uint32_t* t, uint32_t* o) {
  uint32_t hi = t[7];
  o[7] = t[6];
  o[6] = t[5];
  o[5] = t[4];
  o[4] = t[3] ^ hi;
  o[3] = t[2] ^ hi;
  o[2] = t[1];
  o[1] = t[0] ^ hi;
  o[0] = hi;
}

// MixColumns: b_r = 2(a_r + a_{r+1}) + a_{r+1} + a_{r+2} + a_{r+3}.
void MixColumns(uint32_t* s) {
  uint32_t t[8], x[8];
  for (int j = 0; j < 8; j++) t[j] = s[j] ^ RotRow1(s[j]);
  XtimeSlices(t, x);
  for (int j = 0; j < 8; j++) s[j] = x[j] ^ RotRow1(s[j]) ^ RotRow2(t[j]);
}

// InvMixColumns = MixColumns after multiplying each column by 04 x^2 + 05,
// since (03 x^3 + x^2 + x + 02)(04 x^2 + 05) = 0B x^3 + 0D x^2 + 09 x + 0E
// modulo x^4 + 1.
void InvMixColumns(uint32_t* s) {
  uint32_t t[8], x2[8], x4[8];
  for (int j = 0; j < 8; j++) t[j] = s[j] ^ RotRow2(s[j]);
  XtimeSlices(t, x2);
  XtimeSlices(x2, x4);
  for (int j = 0; j < 8; j++) s[j] ^= x4[j];
  MixColumns(s);
}

inline void AddRoundKey(uint32_t* s, const uint32_t* k) {
  for (int j = 0; j < 8; j++) s[j] ^= k[j];
}

// M^-1 (y + 63): the inverse of the S-box's affine output map (FIPS 197 5.3.2:
// b'_i = b_{i+2} + b_{i+5} + b_{i+7} + 05_i).
void InvAffine(uint32_t* s) {
  uint32_t o[8];
  for (int i = 0; i < 8; i++) o[i] = s[(i + 2) & 7] ^ s[(i + 5) & 7] ^ s[(i + 7) & 7];
  o[0] = ~o[0];
  o[2] = ~o[2];
  for (int i = 0; i < 8; i++) s[i] = o[i];
}

inline void ExpandToLanes(const uint8_t* roundKey, uint32_t* slices) { AesBitslicePack(roundKey, roundKey, slices); }

}  // namespace

// ---- Bitslicing ------------------------------------------------------------

void AesBitslicePack(const uint8_t* a, const uint8_t* b, uint32_t* s) {
  uint64_t g[4];
  g[0] = Transpose8x8(LoadLE64(a));
  g[1] = Transpose8x8(LoadLE64(a + 8));
  g[2] = b ? Transpose8x8(LoadLE64(b)) : 0;
  g[3] = b ? Transpose8x8(LoadLE64(b + 8)) : 0;
  for (int j = 0; j < 8; j++) {
    s[j] = (uint32_t)((g[0] >> (8 * j)) & 0xFF) | (uint32_t)((g[1] >> (8 * j)) & 0xFF) << 8 |
           (uint32_t)((g[2] >> (8 * j)) & 0xFF) << 16 | (uint32_t)((g[3] >> (8 * j)) & 0xFF) << 24;
  }
  SecureZero(g, sizeof g);
}

void AesBitsliceUnpack(const uint32_t* s, uint8_t* a, uint8_t* b) {
  uint64_t g[4] = {0, 0, 0, 0};
  for (int j = 0; j < 8; j++) {
    for (int q = 0; q < 4; q++) g[q] |= (uint64_t)((s[j] >> (8 * q)) & 0xFF) << (8 * j);
  }
  if (a) {
    StoreLE64(a, Transpose8x8(g[0]));
    StoreLE64(a + 8, Transpose8x8(g[1]));
  }
  if (b) {
    StoreLE64(b, Transpose8x8(g[2]));
    StoreLE64(b + 8, Transpose8x8(g[3]));
  }
  SecureZero(g, sizeof g);
}

// ---- S-box circuit ---------------------------------------------------------
// The forward S-box as the depth-16, 113-gate circuit of Boyar and Peralta
// ("A depth-16 circuit for the AES S-box", 2011): a linear top layer, a shared
// non-linear middle (inversion in GF(2^8) over a tower basis) and a linear
// bottom layer that folds in the output matrix and the constant 63. Inputs
// U0..U7 and outputs S0..S7 are numbered from the most significant bit.

void AesBitslicedSubBytes(uint32_t* s) {
  const uint32_t U0 = s[7], U1 = s[6], U2 = s[5], U3 = s[4];
  const uint32_t U4 = s[3], U5 = s[2], U6 = s[1], U7 = s[0];

  uint32_t T1 = U0 ^ U3;
  uint32_t T2 = U0 ^ U5;
  uint32_t T3 = U0 ^ U6;
  uint32_t T4 = U3 ^ U5;
  uint32_t T5 = U4 ^ U6;
  uint32_t T6 = T1 ^ T5;
  uint32_t T7 = U1 ^ U2;
  uint32_t T8 = U7 ^ T6;
  uint32_t T9 = U7 ^ T7;
  uint32_t T10 = T6 ^ T7;
  uint32_t T11 = U1 ^ U5;
  uint32_t T12 = U2 ^ U5;
  uint32_t T13 = T3 ^ T4;
  uint32_t T14 = T6 ^ T11;
  uint32_t T15 = T5 ^ T11;
  uint32_t T16 = T5 ^ T12;
  uint32_t T17 = T9 ^ T16;
  uint32_t T18 = U3 ^ U7;
  uint32_t T19 = T7 ^ T18;
  uint32_t T20 = T1 ^ T19;
  uint32_t T21 = U6 ^ U7;
  uint32_t T22 = T7 ^ T21;
  uint32_t T23 = T2 ^ T22;
  uint32_t T24 = T2 ^ T10;
  uint32_t T25 = T20 ^ T17;
  uint32_t T26 = T3 ^ T16;
  uint32_t T27 = T1 ^ T12;

  uint32_t M1 = T13 & T6;
  uint32_t M2 = T23 & T8;
  uint32_t M3 = T14 ^ M1;
  uint32_t M4 = T19 & U7;
  uint32_t M5 = M4 ^ M1;
  uint32_t M6 = T3 & T16;
  uint32_t M7 = T22 & T9;
  uint32_t M8 = T26 ^ M6;
  uint32_t M9 = T20 & T17;
  uint32_t M10 = M9 ^ M6;
  uint32_t M11 = T1 & T15;
  uint32_t M12 = T4 & T27;
  uint32_t M13 = M12 ^ M11;
  uint32_t M14 = T2 & T10;
  uint32_t M15 = M14 ^ M11;
  uint32_t M16 = M3 ^ M2;
  uint32_t M17 = M5 ^ T24;
  uint32_t M18 = M8 ^ M7;
  uint32_t M19 = M10 ^ M15;
  uint32_t M20 = M16 ^ M13;
  uint32_t M21 = M17 ^ M15;
  uint32_t M22 = M18 ^ M13;
  uint32_t M23 = M19 ^ T25;
  uint32_t M24 = M22 ^ M23;
  uint32_t M25 = M22 & M20;
  uint32_t M26 = M21 ^ M25;
  uint32_t M27 = M20 ^ M21;
  uint32_t M28 = M23 ^ M25;
  uint32_t M29 = M28 & M27;
  uint32_t M30 = M26 & M24;
  uint32_t M31 = M20 & M23;
  uint32_t M32 = M27 & M31;
  uint32_t M33 = M27 ^ M25;
  uint32_t M34 = M21 & M22;
  uint32_t M35 = M24 & M34;
  uint32_t M36 = M24 ^ M25;
  uint32_t M37 = M21 ^ M29;
  uint32_t M38 = M32 ^ M33;
  uint32_t M39 = M23 ^ M30;
  uint32_t M40 = M35 ^ M36;
  uint32_t M41 = M38 ^ M40;
  uint32_t M42 = M37 ^ M39;
  uint32_t M43 = M37 ^ M38;
  uint32_t M44 = M39 ^ M40;
  uint32_t M45 = M42 ^ M41;
  uint32_t M46 = M44 & T6;
  uint32_t M47 = M40 & T8;
  uint32_t M48 = M39 & U7;
  uint32_t M49 = M43 & T16;
  uint32_t M50 = M38 & T9;
  uint32_t M51 = M37 & T17;
  uint32_t M52 = M42 & T15;
  uint32_t M53 = M45 & T27;
  uint32_t M54 = M41 & T10;
  uint32_t M55 = M44 & T13;
  uint32_t M56 = M40 & T23;
  uint32_t M57 = M39 & T19;
  uint32_t M58 = M43 & T3;
  uint32_t M59 = M38 & T22;
  uint32_t M60 = M37 & T20;
  uint32_t M61 = M42 & T1;
  uint32_t M62 = M45 & T4;
  uint32_t M63 = M41 & T2;

  uint32_t L0 = M61 ^ M62;
  uint32_t L1 = M50 ^ M56;
  uint32_t L2 = M46 ^ M48;
  uint32_t L3 = M47 ^ M55;
  uint32_t L4 = M54 ^ M58;
  uint32_t L5 = M49 ^ M61;
  uint32_t L6 = M62 ^ L5;
  uint32_t L7 = M46 ^ L3;
  uint32_t L8 = M51 ^ M59;
  uint32_t L9 = M52 ^ M53;
  uint32_t L10 = M53 ^ L4;
  uint32_t L11 = M60 ^ L2;
  uint32_t L12 = M48 ^ M51;
  uint32_t L13 = M50 ^ L0;
  uint32_t L14 = M52 ^ M61;
  uint32_t L15 = M55 ^ L1;
  uint32_t L16 = M56 ^ L0;
  uint32_t L17 = M57 ^ L1;
  uint32_t L18 = M58 ^ L8;
  uint32_t L19 = M63 ^ L4;
  uint32_t L20 = L0 ^ L1;
  uint32_t L21 = L1 ^ L7;
  uint32_t L22 = L3 ^ L12;
  uint32_t L23 = L18 ^ L2;
  uint32_t L24 = L15 ^ L9;
  uint32_t L25 = L6 ^ L10;
  uint32_t L26 = L7 ^ L9;
  uint32_t L27 = L8 ^ L10;
  uint32_t L28 = L11 ^ L14;
  uint32_t L29 = L11 ^ L17;

  s[7] = L6 ^ L24;
  s[6] = ~(L16 ^ L26);
  s[5] = ~(L19 ^ L28);
  s[4] = L6 ^ L21;
  s[3] = L20 ^ L22;
  s[2] = L25 ^ L29;
  s[1] = ~(L13 ^ L27);
  s[0] = ~(L6 ^ L23);
}

// S^-1(y) = M^-1(S(M^-1(y + 63)) + 63): the inverse affine map turns the
// S-box's output back into the field inverse, and inversion is an involution.
void AesBitslicedInvSubBytes(uint32_t* s) {
  InvAffine(s);
  AesBitslicedSubBytes(s);
  InvAffine(s);
}

// ---- Cipher ----------------------------------------------------------------

void AesBitslicedEncrypt(uint32_t* s, int rounds, const uint32_t* rk) {
  AddRoundKey(s, rk);
  for (int r = 1; r <= rounds; r++) {
    AesBitslicedSubBytes(s);
    for (int j = 0; j < 8; j++) s[j] = ShiftRowsWord(s[j]);
    if (r != rounds) MixColumns(s);
    AddRoundKey(s, rk + 8 * r);
  }
}

void AesBitslicedDecrypt(uint32_t* s, int rounds, const uint32_t* rk) {
  AddRoundKey(s, rk + 8 * rounds);
  for (int r = rounds - 1; r >= 0; r--) {
    for (int j = 0; j < 8; j++) s[j] = InvShiftRowsWord(s[j]);
    AesBitslicedInvSubBytes(s);
    AddRoundKey(s, rk + 8 * r);
    if (r != 0) InvMixColumns(s);
  }
}

bool AesExpandKeySoft(const uint8_t* key, int keyBytes, int* rounds, uint32_t* out) {
  if (!key || !out || (keyBytes != 16 && keyBytes != 24 && keyBytes != 32)) return false;
  const int nk = keyBytes / 4, nr = nk + 6, total = 4 * (nr + 1);
  uint8_t w[240];
  uint32_t sub[8];
  uint8_t word[16];
  for (int i = 0; i < keyBytes; i++) w[i] = key[i];
  uint8_t rcon = 1;
  for (int i = nk; i < total; i++) {
    const uint8_t* prev = w + 4 * (i - 1);
    uint8_t t[4] = {prev[0], prev[1], prev[2], prev[3]};
    const bool rot = (i % nk) == 0;
    if (rot || (nk > 6 && (i % nk) == 4)) {
      // SubWord (after RotWord when i is a multiple of Nk) through the circuit.
      for (int k = 0; k < 16; k++) word[k] = 0;
      for (int k = 0; k < 4; k++) word[k] = rot ? t[(k + 1) & 3] : t[k];
      AesBitslicePack(word, nullptr, sub);
      AesBitslicedSubBytes(sub);
      AesBitsliceUnpack(sub, word, nullptr);
      for (int k = 0; k < 4; k++) t[k] = word[k];
      if (rot) {
        t[0] ^= rcon;
        rcon = (uint8_t)((rcon << 1) ^ ((rcon >> 7) * 0x1B));
      }
    }
    for (int k = 0; k < 4; k++) w[4 * i + k] = w[4 * (i - nk) + k] ^ t[k];
    SecureZero(t, sizeof t);
  }
  for (int r = 0; r <= nr; r++) ExpandToLanes(w + 16 * r, out + 8 * r);
  if (rounds) *rounds = nr;
  SecureZero(w, sizeof w);
  SecureZero(sub, sizeof sub);
  SecureZero(word, sizeof word);
  return true;
}

// ---- Counter mode ----------------------------------------------------------

void AesCtrIncrement(int mode, uint8_t* c) {
  if (!c) return;
  if (mode == AesCtr_Be32) {
    uint32_t v = ((uint32_t)c[12] << 24 | (uint32_t)c[13] << 16 | (uint32_t)c[14] << 8 | c[15]) + 1;
    c[12] = (uint8_t)(v >> 24);
    c[13] = (uint8_t)(v >> 16);
    c[14] = (uint8_t)(v >> 8);
    c[15] = (uint8_t)v;
  } else if (mode == AesCtr_Be128) {
    uint32_t carry = 1;
    for (int i = 15; i >= 0; i--) {
      uint32_t v = c[i] + carry;
      c[i] = (uint8_t)v;
      carry = v >> 8;
    }
  } else {
    uint32_t v = ((uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24) + 1;
    c[0] = (uint8_t)v;
    c[1] = (uint8_t)(v >> 8);
    c[2] = (uint8_t)(v >> 16);
    c[3] = (uint8_t)(v >> 24);
  }
}

void AesCtrXorSoft(const uint32_t* rk, int rounds, uint8_t* counter, const uint8_t* in, int len,
                   uint8_t* out, int mode) {
  if (len <= 0 || !rk || !counter || !in || !out) return;
  uint8_t a[16], b[16];
  uint32_t s[8];
  size_t pos = 0, n = (size_t)len;
  while (n - pos >= 32) {
    for (int i = 0; i < 16; i++) a[i] = counter[i];
    AesCtrIncrement(mode, counter);
    for (int i = 0; i < 16; i++) b[i] = counter[i];
    AesCtrIncrement(mode, counter);
    AesBitslicePack(a, b, s);
    AesBitslicedEncrypt(s, rounds, rk);
    AesBitsliceUnpack(s, a, b);
    // Each block's input is read before its output is stored (in place).
    for (int i = 0; i < 16; i++) out[pos + i] = in[pos + i] ^ a[i];
    for (int i = 0; i < 16; i++) out[pos + 16 + i] = in[pos + 16 + i] ^ b[i];
    pos += 32;
  }
  while (pos < n) {
    for (int i = 0; i < 16; i++) a[i] = counter[i];
    AesBitslicePack(a, nullptr, s);
    AesBitslicedEncrypt(s, rounds, rk);
    AesBitsliceUnpack(s, a, nullptr);
    size_t take = n - pos < 16 ? n - pos : 16;
    for (size_t i = 0; i < take; i++) out[pos + i] = in[pos + i] ^ a[i];
    AesCtrIncrement(mode, counter);
    pos += take;
  }
  SecureZero(a, sizeof a);
  SecureZero(b, sizeof b);
  SecureZero(s, sizeof s);
}

// ---- Context ---------------------------------------------------------------

VAesContext* VAesContext::Init() {
  Clear();
  return this;
}

// The whole record, padding included: rounds, keyBytes, impl and decryptReady
// all become 0.
void VAesContext::Clear() { SecureZero(this, sizeof *this); }

void VAesContext::Wipe() { Clear(); }

static bool AesKeySizeOk(const uint8_t* key, int n) { return key && (n == 16 || n == 24 || n == 32); }

bool VAesContext::SetKeySoft(const uint8_t* key, int nKeyBytes) {
  Clear();
  if (!AesKeySizeOk(key, nKeyBytes)) return false;
  int nr = 0;
  if (!AesExpandKeySoft(key, nKeyBytes, &nr, bitslicedKeys)) return false;
  keyBytes = nKeyBytes;
  rounds = nr;
  impl = AesImpl_Soft;
  decryptReady = 1;
  return true;
}

bool VAesContext::SetKey(const uint8_t* key, int nKeyBytes) {
  Clear();
  if (!AesKeySizeOk(key, nKeyBytes)) return false;
  if (CpuHasAesNi()) {
    keyBytes = nKeyBytes;
    rounds = nKeyBytes / 4 + 6;
    AesNiSetKey(key, nKeyBytes, encKeys);
    // The decryption schedule is built too, so that a hardware-keyed context
    // decrypts exactly as a software-keyed one does.
    AesNiInverseKeySchedule(encKeys, rounds, decKeys);
    impl = AesImpl_AesNi;
    decryptReady = 1;
    return true;
  }
  if (CpuHasAltAes()) {
    keyBytes = nKeyBytes;
    rounds = nKeyBytes / 4 + 6;
    AltAesSetKey(key, nKeyBytes, this);
    impl = AesImpl_Alt;
    return true;
  }
  return SetKeySoft(key, nKeyBytes);
}

static inline void Zero16(uint8_t* out) {
  for (int i = 0; i < 16; i++) out[i] = 0;
}

void VAesContext::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  if (!out) return;
  if (!in || impl == AesImpl_None) {
    Zero16(out);
    return;
  }
  switch (impl) {
    case AesImpl_AesNi:
      AesNiEncryptBlockSched(encKeys, rounds, in, out);
      return;
    case AesImpl_Alt:
      AltAesBlockSched(this, rounds, in, out);
      return;
    case AesImpl_Soft: {
      uint32_t s[8];
      AesBitslicePack(in, nullptr, s);
      AesBitslicedEncrypt(s, rounds, bitslicedKeys);
      AesBitsliceUnpack(s, out, nullptr);
      SecureZero(s, sizeof s);
      return;
    }
    default:
      Zero16(out);
  }
}

void VAesContext::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  if (!out) return;
  if (!in || impl == AesImpl_None || !decryptReady) {
    Zero16(out);
    return;
  }
  switch (impl) {
    case AesImpl_AesNi:
      AesNiDecryptBlockSched(decKeys, rounds, in, out);
      return;
    case AesImpl_Alt:
      AltAesBlockSched(this, rounds, in, out);
      return;
    case AesImpl_Soft: {
      uint32_t s[8];
      AesBitslicePack(in, nullptr, s);
      AesBitslicedDecrypt(s, rounds, bitslicedKeys);
      AesBitsliceUnpack(s, out, nullptr);
      SecureZero(s, sizeof s);
      return;
    }
    default:
      Zero16(out);
  }
}

static void ContextCtr(const VAesContext* ctx, uint8_t* counter, const uint8_t* in, int len, uint8_t* out,
                       int mode) {
  if (len <= 0 || !counter || !in || !out || ctx->impl == AesImpl_None) return;
  if (BuffersPartialOverlap(out, in, (uint64_t)len)) return;
  switch (ctx->impl) {
    case AesImpl_AesNi:
      AesNiCtrBlocks(ctx->encKeys, ctx->rounds, counter, in, len, out, mode);
      return;
    case AesImpl_Alt:
      AltAesCtrXor(ctx, ctx->rounds, counter, in, len, out);
      return;
    case AesImpl_Soft:
      AesCtrXorSoft(ctx->bitslicedKeys, ctx->rounds, counter, in, len, out, mode);
      return;
    default:
      return;
  }
}

void VAesContext::CtrXor128(uint8_t* counter, const uint8_t* in, int len, uint8_t* out) const {
  ContextCtr(this, counter, in, len, out, AesCtr_Be128);
}

void VAesContext::CtrXor32(uint8_t* counter, const uint8_t* in, int len, uint8_t* out) const {
  ContextCtr(this, counter, in, len, out, AesCtr_Be32);
}

// ---- One-shots -------------------------------------------------------------

void AesEncryptBlockSoft(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes) {
  if (!out) return;
  VAesContext ctx;
  if (!in || !ctx.SetKeySoft(key, keyBytes)) {
    Zero16(out);
    ctx.Clear();
    return;
  }
  ctx.EncryptBlock(in, out);
  ctx.Clear();
}

void AesDecryptBlockSoft(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes) {
  if (!out) return;
  VAesContext ctx;
  if (!in || !ctx.SetKeySoft(key, keyBytes)) {
    Zero16(out);
    ctx.Clear();
    return;
  }
  ctx.DecryptBlock(in, out);
  ctx.Clear();
}

void AesEncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes) {
  if (!out) return;
  if (!in || !AesKeySizeOk(key, keyBytes)) {
    Zero16(out);
    return;
  }
  if (CpuHasAesNi()) {
    if (keyBytes == 16) AesNi128EncryptBlock(in, out, key);
    else if (keyBytes == 24) AesNi192EncryptBlock(in, out, key);
    else AesNi256EncryptBlock(in, out, key);
  } else if (CpuHasAltAes()) {
    AltAesBlock(key, out);
  } else {
    AesEncryptBlockSoft(in, out, key, keyBytes);
  }
}

void AesDecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes) {
  if (!out) return;
  if (!in || !AesKeySizeOk(key, keyBytes)) {
    Zero16(out);
    return;
  }
  if (CpuHasAesNi()) {
    if (keyBytes == 16) AesNi128DecryptBlock(in, out, key);
    else if (keyBytes == 24) AesNi192DecryptBlock(in, out, key);
    else AesNi256DecryptBlock(in, out, key);
  } else if (CpuHasAltAes()) {
    AltAesBlock(key, out);
  } else {
    AesDecryptBlockSoft(in, out, key, keyBytes);
  }
}

// ---- Second hardware family (stubs) ----------------------------------------

void AltAesSetKey(const uint8_t*, int, VAesContext* ctx) {
  if (ctx) SecureZero(ctx->encKeys, sizeof ctx->encKeys);
}

void AltAesBlock(const uint8_t*, uint8_t* out) {
  if (out) Zero16(out);
}

void AltAesBlockSched(const VAesContext*, int, const uint8_t*, uint8_t* out) {
  if (out) Zero16(out);
}

void AltAesCtrXor(const VAesContext*, int, uint8_t*, const uint8_t*, int len, uint8_t* out) {
  if (out && len > 0) SecureZero(out, (uint64_t)len);
}

void AltAes256CtrXor(const uint8_t*, uint8_t*, const uint8_t*, int len, uint8_t* out) {
  if (out && len > 0) SecureZero(out, (uint64_t)len);
}

}  // namespace velmo
