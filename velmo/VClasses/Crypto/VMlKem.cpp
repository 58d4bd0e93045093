// ML-KEM-768 of FIPS 203 (final standard; key generation hashes d || k).
#include "VMlKem.h"

#include "VCryptoCore.h"
#include "VRuntime.h"
#include "VSha3.h"

namespace velmo {

namespace {

constexpr int32_t kQ = 3329;
constexpr int kK = 3;
constexpr int kPolyBytes = 384;
constexpr int kPolyVecBytes = kK * kPolyBytes;  // 1152

constexpr int16_t kZetas[128] = {
#include "VMlKemZetas.inc"
};

// Reduces 0 <= a < 2^24 (a product of two reduced values) into 0..q-1:
// Barrett estimate with 20159 = round(2^26 / q), whose quotient may be one
// too large or too small, then masked corrections.
inline int16_t Reduce(int32_t a) {
  int32_t t = (int32_t)(((int64_t)a * 20159) >> 26);
  int32_t r = a - t * kQ;   // -q < r < 2q
  r += kQ & (r >> 31);      // 0 <= r < 2q
  r -= kQ;
  r += kQ & (r >> 31);
  return (int16_t)r;
}

// a - q when a >= q, for 0 <= a < 2q, by mask.
inline int16_t CondSubQ(int32_t a) {
  a -= kQ;
  a += kQ & (a >> 31);
  return (int16_t)a;
}

inline int16_t MulMod(int32_t a, int32_t b) { return Reduce(a * b); }
inline int16_t AddMod(int32_t a, int32_t b) { return CondSubQ(a + b); }
inline int16_t SubMod(int32_t a, int32_t b) { return CondSubQ(a - b + kQ); }

// floor(n / q) for 0 <= n < 2^22 by multiplication (exact over that range).
inline uint32_t DivQ(uint32_t n) { return (uint32_t)(((uint64_t)n * 20642679u) >> 36); }

// Compress_d(x) = round(2^d x / q) mod 2^d, rounding half up.
inline uint32_t Compress(int32_t x, int d) {
  return DivQ(((uint32_t)x << d) + (uint32_t)(kQ / 2)) & ((1u << d) - 1);
}
// Decompress_d(y) = round(q y / 2^d).
inline int16_t Decompress(uint32_t y, int d) { return (int16_t)((y * (uint32_t)kQ + (1u << (d - 1))) >> d); }

void PolyFromBytes(const uint8_t* in, VMlKemPoly* p) {
  for (int i = 0; i < 128; i++) {
    uint32_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    p->c[2 * i] = CondSubQ((int32_t)(b0 | ((b1 & 0x0f) << 8)));
    p->c[2 * i + 1] = CondSubQ((int32_t)((b1 >> 4) | (b2 << 4)));
  }
}

void PolySub(const VMlKemPoly* a, const VMlKemPoly* b, VMlKemPoly* out) {
  for (int i = 0; i < 256; i++) out->c[i] = SubMod(a->c[i], b->c[i]);
}

void Prf(const uint8_t seed[32], uint8_t nonce, uint8_t out[128]) {
  uint8_t in[33];
  velmo::memcpy(in, seed, 32);
  in[32] = nonce;
  Shake256(in, 33, out, 128);
  SecureZero(in, sizeof(in));
}

void Compress10Bytes(const VMlKemPoly* p, uint8_t* out) {
  for (int i = 0; i < 64; i++) {
    uint32_t t[4];
    for (int j = 0; j < 4; j++) t[j] = Compress(p->c[4 * i + j], 10);
    out[5 * i] = (uint8_t)t[0];
    out[5 * i + 1] = (uint8_t)((t[0] >> 8) | (t[1] << 2));
    out[5 * i + 2] = (uint8_t)((t[1] >> 6) | (t[2] << 4));
    out[5 * i + 3] = (uint8_t)((t[2] >> 4) | (t[3] << 6));
    out[5 * i + 4] = (uint8_t)(t[3] >> 2);
  }
}

void Compress4Bytes(const VMlKemPoly* p, uint8_t* out) {
  for (int i = 0; i < 128; i++)
    out[i] = (uint8_t)(Compress(p->c[2 * i], 4) | (Compress(p->c[2 * i + 1], 4) << 4));
}

void Decompress4(const uint8_t* in, VMlKemPoly* p) {
  for (int i = 0; i < 128; i++) {
    p->c[2 * i] = Decompress(in[i] & 15u, 4);
    p->c[2 * i + 1] = Decompress((uint32_t)in[i] >> 4, 4);
  }
}

// Shared body of encryption with the ek already range-checked.
void Encrypt(const uint8_t* ek, const uint8_t m[32], const uint8_t r[32], uint8_t* cOut) {
  const uint8_t* rho = ek + kPolyVecBytes;
  VMlKemPoly y[kK], t, acc, prod, e;
  for (int i = 0; i < kK; i++) {
    MlKemSampleCbd2(r, (uint8_t)i, &y[i]);
    MlKemNtt(&y[i]);
  }
  for (int i = 0; i < kK; i++) {
    velmo::memset(&acc, 0, sizeof(acc));
    for (int j = 0; j < kK; j++) {
      MlKemSampleNtt(rho, (uint8_t)i, (uint8_t)j, &t);  // A[j][i]
      MlKemPolyMulNtt(&t, &y[j], &prod);
      MlKemPolyAdd(&acc, &prod, &acc);
    }
    MlKemInvNtt(&acc);
    MlKemSampleCbd2(r, (uint8_t)(kK + i), &e);
    MlKemPolyAdd(&acc, &e, &acc);
    Compress10Bytes(&acc, cOut + 320 * i);
  }
  velmo::memset(&acc, 0, sizeof(acc));
  for (int j = 0; j < kK; j++) {
    PolyFromBytes(ek + kPolyBytes * j, &t);
    MlKemPolyMulNtt(&t, &y[j], &prod);
    MlKemPolyAdd(&acc, &prod, &acc);
  }
  MlKemInvNtt(&acc);
  MlKemSampleCbd2(r, (uint8_t)(2 * kK), &e);
  MlKemPolyAdd(&acc, &e, &acc);
  for (int i = 0; i < 256; i++) {
    int16_t bit = (int16_t)((m[i >> 3] >> (i & 7)) & 1);
    acc.c[i] = AddMod(acc.c[i], (int16_t)(-bit) & 1665);
  }
  Compress4Bytes(&acc, cOut + 960);
  SecureZero(y, sizeof(y));
  SecureZero(&acc, sizeof(acc));
  SecureZero(&prod, sizeof(prod));
  SecureZero(&e, sizeof(e));
}

bool Overlap(const void* a, int aLen, const void* b, int bLen) {
  return BuffersOverlap(a, (uint64_t)aLen, b, (uint64_t)bLen);
}

}  // namespace

void MlKemNtt(VMlKemPoly* p) {
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < 256; start += 2 * len) {
      const int32_t zeta = kZetas[k++];
      for (int j = start; j < start + len; j++) {
        int16_t t = MulMod(zeta, p->c[j + len]);
        p->c[j + len] = SubMod(p->c[j], t);
        p->c[j] = AddMod(p->c[j], t);
      }
    }
  }
}

void MlKemInvNtt(VMlKemPoly* p) {
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < 256; start += 2 * len) {
      const int32_t zeta = kZetas[k--];
      for (int j = start; j < start + len; j++) {
        int16_t t = p->c[j];
        p->c[j] = AddMod(t, p->c[j + len]);
        p->c[j + len] = MulMod(zeta, SubMod(p->c[j + len], t));
      }
    }
  }
  for (int j = 0; j < 256; j++) p->c[j] = MulMod(p->c[j], 3303);
}

void MlKemPolyMulNtt(const VMlKemPoly* a, const VMlKemPoly* b, VMlKemPoly* out) {
  for (int i = 0; i < 64; i++) {
    const int32_t zeta = kZetas[64 + i];
    for (int half = 0; half < 2; half++) {
      const int o = 4 * i + 2 * half;
      const int32_t gamma = half ? kQ - zeta : zeta;
      const int32_t a0 = a->c[o], a1 = a->c[o + 1], b0 = b->c[o], b1 = b->c[o + 1];
      int16_t c0 = AddMod(MulMod(a0, b0), MulMod(MulMod(a1, b1), gamma));
      int16_t c1 = AddMod(MulMod(a0, b1), MulMod(a1, b0));
      out->c[o] = c0;
      out->c[o + 1] = c1;
    }
  }
}

void MlKemPolyAdd(const VMlKemPoly* a, const VMlKemPoly* b, VMlKemPoly* out) {
  for (int i = 0; i < 256; i++) out->c[i] = AddMod(a->c[i], b->c[i]);
}

void MlKemSampleCbd2(const uint8_t seed[32], uint8_t nonce, VMlKemPoly* out) {
  uint8_t buf[128];
  Prf(seed, nonce, buf);
  for (int i = 0; i < 32; i++) {
    uint32_t w = (uint32_t)buf[4 * i] | ((uint32_t)buf[4 * i + 1] << 8) | ((uint32_t)buf[4 * i + 2] << 16) |
                 ((uint32_t)buf[4 * i + 3] << 24);
    // Two-bit population counts of every pair of bits.
    uint32_t d = (w & 0x55555555u) + ((w >> 1) & 0x55555555u);
    for (int j = 0; j < 8; j++) {
      int32_t x = (int32_t)((d >> (4 * j)) & 3), y = (int32_t)((d >> (4 * j + 2)) & 3);
      int32_t r = x - y;
      r += kQ & (r >> 31);
      out->c[8 * i + j] = (int16_t)r;
    }
  }
  SecureZero(buf, sizeof(buf));
}

void MlKemSampleNtt(const uint8_t rho[32], uint8_t i0, uint8_t i1, VMlKemPoly* out) {
  VSha3Context ctx;
  VSha3Context::Init(&ctx, Sha3Variant_Shake128);
  uint8_t in[34];
  velmo::memcpy(in, rho, 32);
  in[32] = i0;
  in[33] = i1;
  VSha3Context::Absorb(&ctx, in, 34);
  uint8_t block[168];
  int n = 0;
  while (n < 256) {
    VSha3Context::Squeeze(&ctx, block, 168);
    for (int pos = 0; pos + 3 <= 168 && n < 256; pos += 3) {
      int32_t d1 = block[pos] | ((block[pos + 1] & 0x0f) << 8);
      int32_t d2 = (block[pos + 1] >> 4) | (block[pos + 2] << 4);
      if (d1 < kQ) out->c[n++] = (int16_t)d1;
      if (d2 < kQ && n < 256) out->c[n++] = (int16_t)d2;
    }
  }
  VSha3Context::Wipe(&ctx);
}

void MlKemDecompress10(const uint8_t in[320], VMlKemPoly* out) {
  for (int i = 0; i < 64; i++) {
    const uint8_t* b = in + 5 * i;
    uint32_t t0 = b[0] | ((uint32_t)(b[1] & 0x03) << 8);
    uint32_t t1 = (b[1] >> 2) | ((uint32_t)(b[2] & 0x0f) << 6);
    uint32_t t2 = (b[2] >> 4) | ((uint32_t)(b[3] & 0x3f) << 4);
    uint32_t t3 = (b[3] >> 6) | ((uint32_t)b[4] << 2);
    out->c[4 * i] = Decompress(t0, 10);
    out->c[4 * i + 1] = Decompress(t1, 10);
    out->c[4 * i + 2] = Decompress(t2, 10);
    out->c[4 * i + 3] = Decompress(t3, 10);
  }
}

void MlKemPolyToBytes(const VMlKemPoly* p, uint8_t out[384]) {
  for (int i = 0; i < 128; i++) {
    uint32_t a = (uint16_t)p->c[2 * i], b = (uint16_t)p->c[2 * i + 1];
    out[3 * i] = (uint8_t)a;
    out[3 * i + 1] = (uint8_t)((a >> 8) | (b << 4));
    out[3 * i + 2] = (uint8_t)(b >> 4);
  }
}

bool MlKem768CheckKeyRange(const uint8_t ekPoly[1152]) {
  if (!ekPoly) return false;
  uint32_t bad = 0;
  for (int i = 0; i < 384; i++) {
    uint32_t b0 = ekPoly[3 * i], b1 = ekPoly[3 * i + 1], b2 = ekPoly[3 * i + 2];
    uint32_t v0 = b0 | ((b1 & 0x0f) << 8), v1 = (b1 >> 4) | (b2 << 4);
    bad |= (uint32_t)(3328 - (int32_t)v0) >> 31;
    bad |= (uint32_t)(3328 - (int32_t)v1) >> 31;
  }
  return CtBarrierU32(bad) == 0;
}

void KPke768KeyGen(const uint8_t d[32], uint8_t ekOut[1184], uint8_t dkPkeOut[1152]) {
  uint8_t in[33], g[64];
  velmo::memcpy(in, d, 32);
  in[32] = (uint8_t)kK;
  Sha3_512(in, 33, g);
  const uint8_t* rho = g;
  const uint8_t* sigma = g + 32;
  VMlKemPoly s[kK], e, a, prod, t;
  for (int i = 0; i < kK; i++) {
    MlKemSampleCbd2(sigma, (uint8_t)i, &s[i]);
    MlKemNtt(&s[i]);
  }
  for (int i = 0; i < kK; i++) {
    MlKemSampleCbd2(sigma, (uint8_t)(kK + i), &e);
    MlKemNtt(&e);
    velmo::memcpy(&t, &e, sizeof(t));
    for (int j = 0; j < kK; j++) {
      MlKemSampleNtt(rho, (uint8_t)j, (uint8_t)i, &a);  // A[i][j]
      MlKemPolyMulNtt(&a, &s[j], &prod);
      MlKemPolyAdd(&t, &prod, &t);
    }
    MlKemPolyToBytes(&t, ekOut + kPolyBytes * i);
    MlKemPolyToBytes(&s[i], dkPkeOut + kPolyBytes * i);
  }
  velmo::memcpy(ekOut + kPolyVecBytes, rho, 32);
  SecureZero(in, sizeof(in));
  SecureZero(g, sizeof(g));
  SecureZero(s, sizeof(s));
  SecureZero(&e, sizeof(e));
  SecureZero(&prod, sizeof(prod));
  SecureZero(&t, sizeof(t));
}

void KPke768Encrypt(const uint8_t ek[1184], const uint8_t m[32], const uint8_t r[32], uint8_t cOut[1088]) {
  Encrypt(ek, m, r, cOut);
}

void KPke768Decrypt(const uint8_t dkPke[1152], const uint8_t c[1088], uint8_t mOut[32]) {
  VMlKemPoly u, s, acc, prod, v;
  velmo::memset(&acc, 0, sizeof(acc));
  for (int i = 0; i < kK; i++) {
    MlKemDecompress10(c + 320 * i, &u);
    MlKemNtt(&u);
    PolyFromBytes(dkPke + kPolyBytes * i, &s);
    MlKemPolyMulNtt(&s, &u, &prod);
    MlKemPolyAdd(&acc, &prod, &acc);
  }
  MlKemInvNtt(&acc);
  Decompress4(c + 960, &v);
  PolySub(&v, &acc, &v);
  velmo::memset(mOut, 0, 32);
  for (int i = 0; i < 256; i++) mOut[i >> 3] |= (uint8_t)(Compress(v.c[i], 1) << (i & 7));
  SecureZero(&s, sizeof(s));
  SecureZero(&acc, sizeof(acc));
  SecureZero(&prod, sizeof(prod));
  SecureZero(&v, sizeof(v));
  SecureZero(&u, sizeof(u));
}

bool MlKem768GenerateKeyPairCore(const uint8_t d[32], const uint8_t z[32], uint8_t ekOut[1184],
                                 uint8_t dkOut[2400]) {
  if (d && z && ekOut && dkOut && Overlap(ekOut, 1184, dkOut, 2400)) return false;
  if (!d || !z || !ekOut || !dkOut) {
    if (ekOut && !Overlap(ekOut, 1184, d, d ? 32 : 0) && !Overlap(ekOut, 1184, z, z ? 32 : 0))
      velmo::memset(ekOut, 0, 1184);
    if (dkOut && !Overlap(dkOut, 2400, d, d ? 32 : 0) && !Overlap(dkOut, 2400, z, z ? 32 : 0) &&
        !Overlap(dkOut, 2400, ekOut, ekOut ? 1184 : 0))
      velmo::memset(dkOut, 0, 2400);
    return false;
  }
  uint8_t dc[32], zc[32];
  velmo::memcpy(dc, d, 32);
  velmo::memcpy(zc, z, 32);
  KPke768KeyGen(dc, ekOut, dkOut);
  velmo::memcpy(dkOut + kPolyVecBytes, ekOut, 1184);
  Sha3_256(ekOut, 1184, dkOut + kPolyVecBytes + 1184);
  velmo::memcpy(dkOut + 2368, zc, 32);
  SecureZero(dc, sizeof(dc));
  SecureZero(zc, sizeof(zc));
  return true;
}

bool MlKem768GenerateKeyPair(const uint8_t d[32], const uint8_t z[32], uint8_t ekOut[1184], uint8_t dkOut[2400]) {
  return MlKem768GenerateKeyPairCore(d, z, ekOut, dkOut);
}

bool MlKem768DecapsulateCore(const uint8_t dk[2400], const uint8_t c[1088], uint8_t kOut[32]) {
  if (!kOut) return false;
  if ((dk && Overlap(kOut, 32, dk, 2400)) || (c && Overlap(kOut, 32, c, 1088))) return false;
  if (!dk || !c) {
    velmo::memset(kOut, 0, 32);
    return false;
  }
  const uint8_t* dkPke = dk;
  const uint8_t* ek = dk + kPolyVecBytes;
  const uint8_t* h = dk + kPolyVecBytes + 1184;
  const uint8_t* z = dk + 2368;
  uint8_t hk[32];
  Sha3_256(ek, 1184, hk);
  bool rangeOk = MlKem768CheckKeyRange(ek);
  bool hashOk = CtMemEqual(hk, h, 32);
  SecureZero(hk, sizeof(hk));
  if (!rangeOk || !hashOk) {
    velmo::memset(kOut, 0, 32);
    return false;
  }
  uint8_t mh[64], kr[64], kBar[32], cPrime[1088];
  KPke768Decrypt(dkPke, c, mh);
  velmo::memcpy(mh + 32, h, 32);
  Sha3_512(mh, 64, kr);
  VSha3Context j;
  VSha3Context::Init(&j, Sha3Variant_Shake256);
  VSha3Context::Absorb(&j, z, 32);
  VSha3Context::Absorb(&j, c, 1088);
  VSha3Context::Final(&j, kBar, 32);
  VSha3Context::Wipe(&j);
  Encrypt(ek, mh, kr + 32, cPrime);
  bool same = CtMemEqual(c, cPrime, 1088);
  CtSelectBytes(same, kr, kBar, kOut, 32);
  SecureZero(mh, sizeof(mh));
  SecureZero(kr, sizeof(kr));
  SecureZero(kBar, sizeof(kBar));
  SecureZero(cPrime, sizeof(cPrime));
  return true;
}

bool MlKem768Decapsulate(const uint8_t dk[2400], const uint8_t c[1088], uint8_t kOut[32]) {
  return MlKem768DecapsulateCore(dk, c, kOut);
}

}  // namespace velmo
