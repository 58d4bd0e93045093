// DES per FIPS 46-3. The key register holds the 56 bits chosen by PC-1 as two
// 28-bit halves C and D, C in the first 28 bits. Encryption rotates both
// halves left before each round (once in rounds 1, 2, 9 and 16, twice
// otherwise); the 28 rotations bring the register back to its start, so
// decryption takes the subkeys in reverse order by rotating right after each
// round instead.
#include "VDes.h"

#include "VCryptoCore.h"

namespace velmo {

namespace {

#include "VDesTables.inc"

inline uint64_t LoadReg(const uint8_t* reg) {
  uint64_t v = 0;
  for (int i = 0; i < 7; i++) v = (v << 8) | reg[i];
  return v;  // 56 bits: C in bits 55..28, D in bits 27..0
}

inline void StoreReg(uint8_t* reg, uint64_t v) {
  for (int i = 6; i >= 0; i--) {
    reg[i] = (uint8_t)v;
    v >>= 8;
  }
}

// Round r (1-based) of encryption rotates twice except in rounds 1, 2, 9, 16.
inline bool SingleShift(int r) { return r == 1 || r == 2 || r == 9 || r == 16; }

}  // namespace

void DesPermute(uint8_t* out, const uint8_t* in, const uint8_t* table, int outBytes) {
  if (!out || !in || !table || outBytes <= 0) return;
  for (int i = 0; i < outBytes; i++) {
    uint32_t byte = 0;
    for (int b = 0; b < 8; b++) {
      const int pos = table[8 * i + b] - 1;
      byte = (byte << 1) | ((in[pos >> 3] >> (7 - (pos & 7))) & 1u);
    }
    out[i] = (uint8_t)byte;
  }
}

void DesKeyRotateLeft(uint8_t* reg) {
  if (!reg) return;
  const uint64_t mask = 0xFFFFFFFull;
  uint64_t v = LoadReg(reg);
  uint64_t c = (v >> 28) & mask, d = v & mask;
  c = ((c << 1) | (c >> 27)) & mask;
  d = ((d << 1) | (d >> 27)) & mask;
  StoreReg(reg, (c << 28) | d);
  v = c = d = 0;
}

void DesKeyRotateRight(uint8_t* reg) {
  if (!reg) return;
  const uint64_t mask = 0xFFFFFFFull;
  uint64_t v = LoadReg(reg);
  uint64_t c = (v >> 28) & mask, d = v & mask;
  c = ((c >> 1) | (c << 27)) & mask;
  d = ((d >> 1) | (d << 27)) & mask;
  StoreReg(reg, (c << 28) | d);
  v = c = d = 0;
}

void DesBlock(const uint8_t* in, uint8_t* out, const uint8_t* key, int decrypt) {
  if (!in || !out || !key) return;
  uint8_t perm[8], reg[7], sub[6], ex[6], sout[4], f[4], l[4], r[4];
  DesPermute(perm, in, kDesIp, 8);
  for (int i = 0; i < 4; i++) {
    l[i] = perm[i];
    r[i] = perm[4 + i];
  }
  DesPermute(reg, key, kDesPc1, 7);
  for (int round = 1; round <= 16; round++) {
    if (!decrypt) {
      DesKeyRotateLeft(reg);
      if (!SingleShift(round)) DesKeyRotateLeft(reg);
    }
    DesPermute(sub, reg, kDesPc2, 6);
    if (decrypt) {
      // Rotate after taking the subkey, by the amount of encryption round 17 - round.
      DesKeyRotateRight(reg);
      if (!SingleShift(17 - round)) DesKeyRotateRight(reg);
    }
    DesPermute(ex, r, kDesE, 6);
    uint64_t x = 0;
    for (int i = 0; i < 6; i++) x = (x << 8) | (uint8_t)(ex[i] ^ sub[i]);
    uint32_t s = 0;
    for (int g = 0; g < 8; g++) s = (s << 4) | kDesSbox[g][(x >> (42 - 6 * g)) & 0x3F];
    x = 0;
    for (int i = 0; i < 4; i++) sout[i] = (uint8_t)(s >> (24 - 8 * i));
    s = 0;
    DesPermute(f, sout, kDesP, 4);
    for (int i = 0; i < 4; i++) {
      const uint8_t t = r[i];
      r[i] = l[i] ^ f[i];
      l[i] = t;
    }
  }
  // Swap the halves (R16 L16) before the final permutation.
  for (int i = 0; i < 4; i++) {
    perm[i] = r[i];
    perm[4 + i] = l[i];
  }
  DesPermute(out, perm, kDesFp, 8);
  SecureZero(perm, sizeof perm);
  SecureZero(reg, sizeof reg);
  SecureZero(sub, sizeof sub);
  SecureZero(ex, sizeof ex);
  SecureZero(sout, sizeof sout);
  SecureZero(f, sizeof f);
  SecureZero(l, sizeof l);
  SecureZero(r, sizeof r);
}

void DesCbc(const uint8_t* in, int len, uint8_t* out, uint8_t* iv, const uint8_t* key, int decrypt,
            int tripleEde) {
  if (len <= 0 || (len % 8) != 0 || !in || !out || !iv || !key) return;
  if (decrypt != 0 && decrypt != 1) return;
  if (BuffersPartialOverlap(out, in, (uint64_t)len)) return;
  const uint8_t* k1 = key;
  const uint8_t* k2 = key + 8;
  const uint8_t* k3 = key + 16;
  uint8_t x[8], keep[8];
  for (int off = 0; off < len; off += 8) {
    if (!decrypt) {
      for (int i = 0; i < 8; i++) x[i] = in[off + i] ^ iv[i];
      DesBlock(x, x, k1, 0);
      if (tripleEde) {
        DesBlock(x, x, k2, 1);
        DesBlock(x, x, k3, 0);
      }
      for (int i = 0; i < 8; i++) {
        out[off + i] = x[i];
        iv[i] = x[i];
      }
    } else {
      // Keep the ciphertext block: out may be the same buffer as in.
      for (int i = 0; i < 8; i++) keep[i] = in[off + i];
      for (int i = 0; i < 8; i++) x[i] = keep[i];
      if (tripleEde) {
        DesBlock(x, x, k3, 1);
        DesBlock(x, x, k2, 0);
      }
      DesBlock(x, x, k1, 1);
      for (int i = 0; i < 8; i++) {
        out[off + i] = x[i] ^ iv[i];
        iv[i] = keep[i];
      }
    }
  }
  SecureZero(x, sizeof x);
  SecureZero(keep, sizeof keep);
}

void DesCbcEncrypt(const uint8_t* in, int len, uint8_t* out, uint8_t* iv, const uint8_t* key) {
  DesCbc(in, len, out, iv, key, 0, 0);
}

}  // namespace velmo
