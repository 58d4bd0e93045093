// X25519 and Ed25519 over GF(2^255 - 19), radix 2^51 with 128-bit products.
#include "VCurve25519.h"

#include "VCryptoCore.h"
#include "VHash.h"
#include "VRuntime.h"

namespace velmo {

namespace {

typedef unsigned __int128 U128;

constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

#include "VCurve25519Constants.inc"

// Every limb to 51 bits; the carry out of the top limb times 19 into limb 0.
inline void FeCarry(Fe25519 h) {
  uint64_t c;
  c = h[0] >> 51; h[0] &= kMask51; h[1] += c;
  c = h[1] >> 51; h[1] &= kMask51; h[2] += c;
  c = h[2] >> 51; h[2] &= kMask51; h[3] += c;
  c = h[3] >> 51; h[3] &= kMask51; h[4] += c;
  c = h[4] >> 51; h[4] &= kMask51; h[0] += 19 * c;
  c = h[0] >> 51; h[0] &= kMask51; h[1] += c;
}

inline void FeCopy(Fe25519 out, const Fe25519 a) {
  for (int i = 0; i < 5; i++) out[i] = a[i];
}

inline void FeZero(Fe25519 out) {
  for (int i = 0; i < 5; i++) out[i] = 0;
}

inline void FeOne(Fe25519 out) {
  out[0] = 1;
  for (int i = 1; i < 5; i++) out[i] = 0;
}

// Limb-wise sum without reduction.
inline void FeAdd(Fe25519 out, const Fe25519 a, const Fe25519 b) {
  for (int i = 0; i < 5; i++) out[i] = a[i] + b[i];
}

// a + 2p - b (b's limbs at most 2^52 - 38), then a carry pass.
inline void FeSub(Fe25519 out, const Fe25519 a, const Fe25519 b) {
  out[0] = a[0] + ((uint64_t(1) << 52) - 38) - b[0];
  for (int i = 1; i < 5; i++) out[i] = a[i] + ((uint64_t(1) << 52) - 2) - b[i];
  FeCarry(out);
}

// 2p - a, then a carry pass.
inline void FeNeg(Fe25519 out, const Fe25519 a) {
  Fe25519 z = {0, 0, 0, 0, 0};
  FeSub(out, z, a);
}

// Five 128-bit column sums to limbs: the top carry times 19 into limb 0,
// its carry into limb 1.
inline void FeReduceColumns(Fe25519 out, U128 t0, U128 t1, U128 t2, U128 t3, U128 t4) {
  t1 += (uint64_t)(t0 >> 51);
  uint64_t r0 = (uint64_t)t0 & kMask51;
  t2 += (uint64_t)(t1 >> 51);
  uint64_t r1 = (uint64_t)t1 & kMask51;
  t3 += (uint64_t)(t2 >> 51);
  uint64_t r2 = (uint64_t)t2 & kMask51;
  t4 += (uint64_t)(t3 >> 51);
  uint64_t r3 = (uint64_t)t3 & kMask51;
  U128 c = (t4 >> 51) * 19 + r0;
  uint64_t r4 = (uint64_t)t4 & kMask51;
  r0 = (uint64_t)c & kMask51;
  r1 += (uint64_t)(c >> 51);
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
  out[4] = r4;
}

void FeSquareTimes(Fe25519 out, const Fe25519 a, int count) {
  Fe25519Square(out, a);
  for (int i = 1; i < count; i++) Fe25519Square(out, out);
}

}  // namespace

void Fe25519Mul(Fe25519 out, const Fe25519 a, const Fe25519 b) {
  uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  uint64_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
  uint64_t b1s = 19 * b1, b2s = 19 * b2, b3s = 19 * b3, b4s = 19 * b4;
  U128 t0 = (U128)a0 * b0 + (U128)a1 * b4s + (U128)a2 * b3s + (U128)a3 * b2s + (U128)a4 * b1s;
  U128 t1 = (U128)a0 * b1 + (U128)a1 * b0 + (U128)a2 * b4s + (U128)a3 * b3s + (U128)a4 * b2s;
  U128 t2 = (U128)a0 * b2 + (U128)a1 * b1 + (U128)a2 * b0 + (U128)a3 * b4s + (U128)a4 * b3s;
  U128 t3 = (U128)a0 * b3 + (U128)a1 * b2 + (U128)a2 * b1 + (U128)a3 * b0 + (U128)a4 * b4s;
  U128 t4 = (U128)a0 * b4 + (U128)a1 * b3 + (U128)a2 * b2 + (U128)a3 * b1 + (U128)a4 * b0;
  FeReduceColumns(out, t0, t1, t2, t3, t4);
}

void Fe25519Square(Fe25519 out, const Fe25519 a) {
  uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  uint64_t d0 = 2 * a0, d1 = 2 * a1;
  uint64_t a3s = 19 * a3, a4s = 19 * a4, a3d = 38 * a3, a4d = 38 * a4;
  U128 t0 = (U128)a0 * a0 + (U128)d1 * a4s + (U128)a2 * a3d;
  U128 t1 = (U128)d0 * a1 + (U128)a2 * a4d + (U128)a3 * a3s;
  U128 t2 = (U128)d0 * a2 + (U128)a1 * a1 + (U128)a3 * a4d;
  U128 t3 = (U128)d0 * a3 + (U128)d1 * a2 + (U128)a4 * a4s;
  U128 t4 = (U128)d0 * a4 + (U128)d1 * a3 + (U128)a2 * a2;
  FeReduceColumns(out, t0, t1, t2, t3, t4);
}

void Fe25519Mul121666(Fe25519 out, const Fe25519 a) {
  FeReduceColumns(out, (U128)a[0] * 121666, (U128)a[1] * 121666, (U128)a[2] * 121666, (U128)a[3] * 121666,
                  (U128)a[4] * 121666);
}

void Fe25519PowChain(Fe25519 out, Fe25519 z11Out, const Fe25519 z) {
  Fe25519 z2, z9, z11, t, z5, z10, z20, z50, z100;
  Fe25519Square(z2, z);
  FeSquareTimes(t, z2, 2);
  Fe25519Mul(z9, t, z);
  Fe25519Mul(z11, z9, z2);
  Fe25519Square(t, z11);
  Fe25519Mul(z5, t, z9);  // 2^5 - 1
  FeSquareTimes(t, z5, 5);
  Fe25519Mul(z10, t, z5);  // 2^10 - 1
  FeSquareTimes(t, z10, 10);
  Fe25519Mul(z20, t, z10);  // 2^20 - 1
  FeSquareTimes(t, z20, 20);
  Fe25519Mul(t, t, z20);  // 2^40 - 1
  FeSquareTimes(t, t, 10);
  Fe25519Mul(z50, t, z10);  // 2^50 - 1
  FeSquareTimes(t, z50, 50);
  Fe25519Mul(z100, t, z50);  // 2^100 - 1
  FeSquareTimes(t, z100, 100);
  Fe25519Mul(t, t, z100);  // 2^200 - 1
  FeSquareTimes(t, t, 50);
  Fe25519Mul(out, t, z50);  // 2^250 - 1
  FeCopy(z11Out, z11);
  SecureZero(z2, sizeof z2);
  SecureZero(z9, sizeof z9);
  SecureZero(z11, sizeof z11);
  SecureZero(t, sizeof t);
  SecureZero(z5, sizeof z5);
  SecureZero(z10, sizeof z10);
  SecureZero(z20, sizeof z20);
  SecureZero(z50, sizeof z50);
  SecureZero(z100, sizeof z100);
}

void Fe25519Invert(Fe25519 out, const Fe25519 a) {
  Fe25519 t, z11;
  Fe25519PowChain(t, z11, a);
  FeSquareTimes(t, t, 5);
  Fe25519Mul(out, t, z11);  // 2^255 - 21 = p - 2
  SecureZero(t, sizeof t);
  SecureZero(z11, sizeof z11);
}

void Fe25519ToBytes(uint8_t out[32], const Fe25519 a) {
  Fe25519 t;
  FeCopy(t, a);
  FeCarry(t);
  FeCarry(t);
  // q = 1 exactly when the value is at least p: the carry out of bit 255 of
  // value + 19.
  uint64_t q = (t[0] + 19) >> 51;
  q = (t[1] + q) >> 51;
  q = (t[2] + q) >> 51;
  q = (t[3] + q) >> 51;
  q = (t[4] + q) >> 51;
  q = CtBarrierU64(q);
  t[0] += 19 * q;
  uint64_t c;
  c = t[0] >> 51; t[0] &= kMask51; t[1] += c;
  c = t[1] >> 51; t[1] &= kMask51; t[2] += c;
  c = t[2] >> 51; t[2] &= kMask51; t[3] += c;
  c = t[3] >> 51; t[3] &= kMask51; t[4] += c;
  t[4] &= kMask51;
  uint64_t w[4] = {t[0] | (t[1] << 51), (t[1] >> 13) | (t[2] << 38), (t[2] >> 26) | (t[3] << 25),
                   (t[3] >> 39) | (t[4] << 12)};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 8; j++) out[8 * i + j] = (uint8_t)(w[i] >> (8 * j));
  SecureZero(t, sizeof t);
  SecureZero(w, sizeof w);
}

void Fe25519FromBytes(Fe25519 out, const uint8_t in[32]) {
  uint64_t w[4];
  for (int i = 0; i < 4; i++) {
    w[i] = 0;
    for (int j = 0; j < 8; j++) w[i] |= (uint64_t)in[8 * i + j] << (8 * j);
  }
  w[3] &= ~(uint64_t(1) << 63);
  out[0] = w[0] & kMask51;
  out[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask51;
  out[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask51;
  out[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask51;
  out[4] = w[3] >> 12;
  SecureZero(w, sizeof w);
}

bool Fe25519Equal(const Fe25519 a, const Fe25519 b) {
  uint8_t ea[32], eb[32];
  Fe25519ToBytes(ea, a);
  Fe25519ToBytes(eb, b);
  bool eq = CtMemEqual(ea, eb, 32);
  SecureZero(ea, sizeof ea);
  SecureZero(eb, sizeof eb);
  return eq;
}

int Fe25519IsNegative(const Fe25519 a) {
  uint8_t e[32];
  Fe25519ToBytes(e, a);
  int neg = e[0] & 1;
  SecureZero(e, sizeof e);
  return neg;
}

// ---------------------------------------------------------------- X25519

void X25519ScalarMult(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32]) {
  if (!out) return;
  if (!scalar || !u) {
    SecureZero(out, 32);
    return;
  }
  uint8_t e[32];
  velmo::memcpy(e, scalar, 32);
  e[0] &= 248;
  e[31] &= 63;
  e[31] |= 64;
  Fe25519 x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb, t;
  Fe25519FromBytes(x1, u);
  FeOne(x2);
  FeZero(z2);
  FeCopy(x3, x1);
  FeOne(z3);
  uint32_t swap = 0;
  for (int pos = 254; pos >= 0; pos--) {
    uint32_t bit = (e[pos >> 3] >> (pos & 7)) & 1;
    swap ^= bit;
    CtSwapU64(swap, x2, x3, 5);
    CtSwapU64(swap, z2, z3, 5);
    swap = bit;
    FeAdd(a, x2, z2);
    Fe25519Square(aa, a);
    FeSub(b, x2, z2);
    Fe25519Square(bb, b);
    FeSub(ee, aa, bb);
    FeAdd(c, x3, z3);
    FeSub(d, x3, z3);
    Fe25519Mul(da, d, a);
    Fe25519Mul(cb, c, b);
    FeAdd(t, da, cb);
    Fe25519Square(x3, t);
    FeSub(t, da, cb);
    Fe25519Square(t, t);
    Fe25519Mul(z3, x1, t);
    Fe25519Mul(x2, aa, bb);
    Fe25519Mul121666(t, ee);
    FeAdd(t, bb, t);
    Fe25519Mul(z2, ee, t);
  }
  CtSwapU64(swap, x2, x3, 5);
  CtSwapU64(swap, z2, z3, 5);
  Fe25519Invert(t, z2);
  Fe25519Mul(x2, x2, t);
  Fe25519ToBytes(out, x2);
  SecureZero(e, sizeof e);
  SecureZero(&swap, sizeof swap);
  uint64_t* vars[] = {x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb, t};
  for (uint64_t* v : vars) SecureZero(v, sizeof(Fe25519));
}

void X25519PublicKey(const uint8_t priv[32], uint8_t pubOut[32]) {
  if (!pubOut) return;
  uint8_t base[32] = {9};
  X25519ScalarMult(priv, base, pubOut);
  SecureZero(base, sizeof base);
}

bool X25519SharedSecret(const uint8_t priv[32], const uint8_t peerPub[32], uint8_t out[32]) {
  if (!out) return false;
  if (!priv || !peerPub) {
    SecureZero(out, 32);
    return false;
  }
  X25519ScalarMult(priv, peerPub, out);
  if (CtIsZero(out, 32)) {
    SecureZero(out, 32);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- Ed25519 points

namespace {

void GeIdentity(Ge25519* p) {
  FeZero(p->X);
  FeOne(p->Y);
  FeOne(p->Z);
  FeZero(p->T);
}

void GeBase(Ge25519* p) {
  FeCopy(p->X, kEd25519Bx);
  FeCopy(p->Y, kEd25519By);
  FeOne(p->Z);
  FeCopy(p->T, kEd25519Bt);
}

const uint8_t kDom2Prefix[32] = {'S', 'i', 'g', 'E', 'd', '2', '5', '5', '1', '9', ' ', 'n', 'o', ' ', 'E', 'd',
                                 '2', '5', '5', '1', '9', ' ', 'c', 'o', 'l', 'l', 'i', 's', 'i', 'o', 'n', 's'};

}  // namespace

void Ge25519Add(Ge25519* out, const Ge25519* p, const Ge25519* q) {
  Fe25519 t1, t2, t3, t4, u, v, e, f, g, h;
  FeSub(u, p->Y, p->X);
  FeSub(v, q->Y, q->X);
  Fe25519Mul(t1, u, v);
  FeAdd(u, p->Y, p->X);
  FeAdd(v, q->Y, q->X);
  Fe25519Mul(t2, u, v);
  Fe25519Mul(u, p->T, kEd25519D2);
  Fe25519Mul(t3, u, q->T);
  Fe25519Mul(u, p->Z, q->Z);
  FeAdd(t4, u, u);
  FeSub(e, t2, t1);
  FeSub(f, t4, t3);
  FeAdd(g, t4, t3);
  FeAdd(h, t2, t1);
  Fe25519Mul(out->X, e, f);
  Fe25519Mul(out->Y, g, h);
  Fe25519Mul(out->Z, f, g);
  Fe25519Mul(out->T, e, h);
  uint64_t* vars[] = {t1, t2, t3, t4, u, v, e, f, g, h};
  for (uint64_t* w : vars) SecureZero(w, sizeof(Fe25519));
}

void Ge25519Double(Ge25519* out, const Ge25519* p) {
  Fe25519 t1, t2, t3, h, e, g, f, u;
  Fe25519Square(t1, p->X);
  Fe25519Square(t2, p->Y);
  Fe25519Square(u, p->Z);
  FeAdd(t3, u, u);
  FeAdd(h, t1, t2);
  FeAdd(u, p->X, p->Y);
  Fe25519Square(u, u);
  FeSub(e, h, u);
  FeSub(g, t1, t2);
  FeAdd(f, t3, g);
  Fe25519Mul(out->X, e, f);
  Fe25519Mul(out->Y, g, h);
  Fe25519Mul(out->Z, f, g);
  Fe25519Mul(out->T, e, h);
  uint64_t* vars[] = {t1, t2, t3, h, e, g, f, u};
  for (uint64_t* w : vars) SecureZero(w, sizeof(Fe25519));
}

void Ge25519ScalarMultBase(Ge25519* out, const uint8_t a[32]) {
  if (!out || !a) return;
  Ge25519 table[16];
  GeIdentity(&table[0]);
  GeBase(&table[1]);
  Ge25519Double(&table[2], &table[1]);
  for (int i = 3; i < 16; i++) {
    if (i & 1)
      Ge25519Add(&table[i], &table[i - 1], &table[1]);
    else
      Ge25519Double(&table[i], &table[i / 2]);
  }
  static_assert(sizeof(Ge25519) == 20 * sizeof(uint64_t), "Ge25519 is 20 words");
  Ge25519 acc, sel;
  CtLookup16U64(&table[0].X[0], 20, (uint32_t)(a[31] >> 4), &acc.X[0]);
  for (int n = 62; n >= 0; n--) {
    for (int i = 0; i < 4; i++) Ge25519Double(&acc, &acc);
    uint32_t e = (n & 1) ? (uint32_t)(a[n >> 1] >> 4) : (uint32_t)(a[n >> 1] & 15);
    CtLookup16U64(&table[0].X[0], 20, e, &sel.X[0]);
    Ge25519Add(&acc, &acc, &sel);
  }
  *out = acc;
  SecureZero(table, sizeof table);
  SecureZero(&acc, sizeof acc);
  SecureZero(&sel, sizeof sel);
}

void Ge25519DoubleScalarMult(Ge25519* out, const uint8_t s[32], const uint8_t k[32], const Ge25519* a) {
  if (!out || !s || !k || !a) return;
  Ge25519 entry[16];
  GeIdentity(&entry[0]);
  GeBase(&entry[1]);
  Ge25519Double(&entry[2], &entry[1]);
  Ge25519Add(&entry[3], &entry[2], &entry[1]);
  entry[4] = *a;
  Ge25519Double(&entry[8], &entry[4]);
  Ge25519Add(&entry[12], &entry[8], &entry[4]);
  for (int i = 1; i < 4; i++)
    for (int j = 1; j < 4; j++) Ge25519Add(&entry[4 * i + j], &entry[4 * i], &entry[j]);
  Ge25519 acc;
  GeIdentity(&acc);
  bool started = false;
  for (int n = 127; n >= 0; n--) {
    if (started) {
      Ge25519Double(&acc, &acc);
      Ge25519Double(&acc, &acc);
    }
    int shift = 2 * (n & 3);
    int digit = 4 * ((k[n >> 2] >> shift) & 3) + ((s[n >> 2] >> shift) & 3);
    if (digit == 0) continue;
    if (started) {
      Ge25519Add(&acc, &acc, &entry[digit]);
    } else {
      acc = entry[digit];
      started = true;
    }
  }
  *out = acc;
}

void Ge25519ToBytes(uint8_t out[32], const Ge25519* p) {
  if (!out || !p) return;
  Fe25519 t, z11, x, y;
  Fe25519PowChain(t, z11, p->Z);
  FeSquareTimes(t, t, 5);
  Fe25519Mul(t, t, z11);
  Fe25519Mul(x, p->X, t);
  Fe25519Mul(y, p->Y, t);
  Fe25519ToBytes(out, y);
  out[31] ^= (uint8_t)(Fe25519IsNegative(x) << 7);
  SecureZero(t, sizeof t);
  SecureZero(z11, sizeof z11);
  SecureZero(x, sizeof x);
  SecureZero(y, sizeof y);
}

bool Ge25519FromBytes(Ge25519* out, const uint8_t in[32]) {
  if (!out || !in) return false;
  if ((in[31] & 127) == 127 && in[0] > 236) {
    bool allFF = true;
    for (int i = 1; i <= 30; i++) allFF = allFF && in[i] == 255;
    if (allFF) return false;
  }
  Fe25519 y, u, v, v3, w, t, z11, x, chk;
  Fe25519FromBytes(y, in);
  Fe25519Square(u, y);
  Fe25519Mul(v, u, kEd25519D);
  Fe25519 one;
  FeOne(one);
  FeSub(u, u, one);   // y^2 - 1
  FeAdd(v, v, one);   // d y^2 + 1
  Fe25519Square(v3, v);
  Fe25519Mul(v3, v3, v);  // v^3
  Fe25519Square(w, v3);
  Fe25519Mul(w, w, v);  // v^7
  Fe25519Mul(w, w, u);  // u v^7
  Fe25519PowChain(t, z11, w);
  FeSquareTimes(t, t, 2);
  Fe25519Mul(t, t, w);  // (u v^7)^((p-5)/8)
  Fe25519Mul(x, t, u);
  Fe25519Mul(x, x, v3);
  Fe25519Square(chk, x);
  Fe25519Mul(chk, chk, v);
  if (!Fe25519Equal(chk, u)) {
    Fe25519Mul(x, x, kEd25519SqrtM1);
    Fe25519Square(chk, x);
    Fe25519Mul(chk, chk, v);
    if (!Fe25519Equal(chk, u)) return false;
  }
  int sign = in[31] >> 7;
  uint8_t xe[32];
  Fe25519ToBytes(xe, x);
  bool xZero = CtIsZero(xe, 32);
  if (sign && xZero) return false;
  if (Fe25519IsNegative(x) == sign) FeNeg(x, x);
  FeCopy(out->X, x);
  FeCopy(out->Y, y);
  FeOne(out->Z);
  Fe25519Mul(out->T, x, y);
  return true;
}

bool Ge25519HasSmallOrder(const Ge25519* p) {
  Ge25519 q;
  Ge25519Double(&q, p);
  Ge25519Double(&q, &q);
  Ge25519Double(&q, &q);
  uint8_t xe[32];
  Fe25519ToBytes(xe, q.X);
  return CtIsZero(xe, 32) && Fe25519Equal(q.Y, q.Z);
}

// ---------------------------------------------------------------- scalars mod L

void Sc25519ReduceLimbs(uint8_t out[32], int64_t x[64]) {
  const int64_t* L = kEd25519L;
  int64_t carry;
  for (int i = 63; i >= 32; i--) {
    carry = 0;
    int j;
    for (j = i - 32; j < i - 12; j++) {
      x[j] += carry - 16 * x[i] * L[j - (i - 32)];
      carry = (x[j] + 128) >> 8;
      x[j] -= carry * 256;
    }
    x[j] += carry;
    x[i] = 0;
  }
  carry = 0;
  for (int j = 0; j < 32; j++) {
    x[j] += carry - (x[31] >> 4) * L[j];
    carry = x[j] >> 8;
    x[j] &= 255;
  }
  for (int j = 0; j < 32; j++) x[j] -= carry * L[j];
  for (int i = 0; i < 32; i++) {
    if (i < 31) x[i + 1] += x[i] >> 8;
    out[i] = (uint8_t)(x[i] & 255);
  }
}

void Sc25519Reduce(uint8_t s[64]) {
  int64_t x[64];
  for (int i = 0; i < 64; i++) x[i] = s[i];
  SecureZero(s, 64);
  Sc25519ReduceLimbs(s, x);
  SecureZero(x, sizeof x);
}

// ---------------------------------------------------------------- Ed25519

void Sha512DigestViaContext(const uint8_t* data, int len, uint8_t out[64]) {
  if (!out) return;
  VSha512Context ctx;
  VSha512Context::InitSha512(&ctx);
  if (data && len > 0) VSha512Context::Update(&ctx, data, len);
  VSha512Context::Final(&ctx);
  VSha512Context::GetDigest(&ctx, out, 64);
  VSha512Context::Wipe(&ctx);
}

void Ed25519HashDom2(VSha512Context* ctx, int phFlag, const uint8_t* context, int ctxLen) {
  if (!ctx || phFlag == -1) return;
  VSha512Context::Update(ctx, kDom2Prefix, 32);
  uint8_t two[2] = {(uint8_t)(phFlag == 1 ? 1 : 0), (uint8_t)ctxLen};
  VSha512Context::Update(ctx, two, 2);
  if (ctxLen > 0 && context) VSha512Context::Update(ctx, context, ctxLen);
}

namespace {

bool BadContext(int phFlag, const uint8_t* ctx, int ctxLen) {
  if (phFlag == -1) return false;
  return ctxLen < 0 || ctxLen > 255 || (!ctx && ctxLen > 0);
}

// SHA-512(dom2 || a || b || msg) reduced mod L into out[0..31].
void HashToScalar(uint8_t out[64], int phFlag, const uint8_t* ctx, int ctxLen, const uint8_t* a, int aLen,
                  const uint8_t* b, int bLen, const uint8_t* msg, int len) {
  VSha512Context h;
  VSha512Context::InitSha512(&h);
  Ed25519HashDom2(&h, phFlag, ctx, ctxLen);
  VSha512Context::Update(&h, a, aLen);
  if (b && bLen > 0) VSha512Context::Update(&h, b, bLen);
  if (len > 0) VSha512Context::Update(&h, msg, len);
  VSha512Context::Final(&h);
  VSha512Context::GetDigest(&h, out, 64);
  VSha512Context::Wipe(&h);
  Sc25519Reduce(out);
}

}  // namespace

bool Ed25519SignCtx(const uint8_t key[64], const uint8_t* msg, int len, int phFlag, const uint8_t* ctx, int ctxLen,
                    uint8_t sigOut[64]) {
  if (!sigOut) return false;
  if (!key || len < 0 || (!msg && len > 0) || BadContext(phFlag, ctx, ctxLen)) {
    SecureZero(sigOut, 64);
    return false;
  }
  uint8_t seed[32], pub[32], h[64], a[32], prefix[32], r[64], k[64], renc[32], s[32];
  velmo::memcpy(seed, key, 32);
  velmo::memcpy(pub, key + 32, 32);
  Sha512DigestViaContext(seed, 32, h);
  velmo::memcpy(a, h, 32);
  a[0] &= 248;
  a[31] &= 63;
  a[31] |= 64;
  velmo::memcpy(prefix, h + 32, 32);
  HashToScalar(r, phFlag, ctx, ctxLen, prefix, 32, nullptr, 0, msg, len);
  Ge25519 R;
  Ge25519ScalarMultBase(&R, r);
  Ge25519ToBytes(renc, &R);
  HashToScalar(k, phFlag, ctx, ctxLen, renc, 32, pub, 32, msg, len);
  int64_t x[64];
  for (int i = 0; i < 64; i++) x[i] = i < 32 ? (int64_t)r[i] : 0;
  for (int i = 0; i < 32; i++)
    for (int j = 0; j < 32; j++) x[i + j] += (int64_t)k[i] * (int64_t)a[j];
  Sc25519ReduceLimbs(s, x);
  velmo::memcpy(sigOut, renc, 32);
  velmo::memcpy(sigOut + 32, s, 32);
  SecureZero(seed, sizeof seed);
  SecureZero(pub, sizeof pub);
  SecureZero(h, sizeof h);
  SecureZero(a, sizeof a);
  SecureZero(prefix, sizeof prefix);
  SecureZero(r, sizeof r);
  SecureZero(k, sizeof k);
  SecureZero(s, sizeof s);
  SecureZero(&R, sizeof R);
  SecureZero(x, sizeof x);
  return true;
}

bool Ed25519VerifyCtx(const uint8_t pub[32], const uint8_t* msg, int len, int phFlag, const uint8_t* ctx, int ctxLen,
                      const uint8_t sig[64]) {
  if (!pub || !sig || len < 0 || (!msg && len > 0) || BadContext(phFlag, ctx, ctxLen)) return false;
  // S < L: the borrow of S - L over all 32 bytes must be set.
  int borrow = 0;
  for (int i = 0; i < 32; i++) {
    int d = (int)sig[32 + i] - (int)kEd25519L[i] - borrow;
    borrow = (d >> 8) & 1;
  }
  if (borrow != 1) return false;
  Ge25519 negA, negR;
  if (!Ge25519FromBytes(&negA, pub) || Ge25519HasSmallOrder(&negA)) return false;
  if (!Ge25519FromBytes(&negR, sig) || Ge25519HasSmallOrder(&negR)) return false;
  uint8_t k[64];
  HashToScalar(k, phFlag, ctx, ctxLen, sig, 32, pub, 32, msg, len);
  Ge25519 P;
  Ge25519DoubleScalarMult(&P, sig + 32, k, &negA);
  uint8_t penc[32];
  Ge25519ToBytes(penc, &P);
  SecureZero(k, sizeof k);
  return CtMemEqual(penc, sig, 32);
}

bool Ed25519Sign(const uint8_t key[64], const uint8_t* msg, int len, uint8_t sigOut[64]) {
  return Ed25519SignCtx(key, msg, len, -1, nullptr, 0, sigOut);
}

bool Ed25519Verify(const uint8_t pub[32], const uint8_t* msg, int len, const uint8_t sig[64]) {
  return Ed25519VerifyCtx(pub, msg, len, -1, nullptr, 0, sig);
}

}  // namespace velmo
