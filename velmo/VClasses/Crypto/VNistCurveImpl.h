// Limb-count generic arithmetic shared by P-256, P-384 and P-521: Montgomery
// products (CIOS on 32-bit words), masked additions and subtractions, and
// the complete a = -3 formulas of Renes, Costello and Batina (2016). Nothing
// depends on the special form of the primes. Internal to the curve code.
#pragma once
#include <stdint.h>

#include "VCryptoCore.h"
#include "VNistCurves.h"

// Full unrolling of the short fixed-count word loops below: left as loops,
// their counters and the spilled 128-bit carries cost more than the words.
#if defined(__clang__)
#define VELMO_NIST_UNROLL _Pragma("unroll")
#else
#define VELMO_NIST_UNROLL _Pragma("GCC unroll 16")
#endif

namespace velmo {
namespace nist {

template <int N>
inline void Copy(uint32_t* out, const uint32_t* a) {
  for (int i = 0; i < N; i++) out[i] = a[i];
}

// Zeroes a small stack temporary; the empty asm with a memory clobber keeps
// the stores from being dropped as dead.
template <int Count>
inline void WipeWords(uint32_t* p) {
  for (int i = 0; i < Count; i++) p[i] = 0;
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// All ones when flag is 1, zero when 0; the flag passes through the
// out-of-line barrier so that the compiler cannot branch on it.
inline uint32_t MaskOf(uint64_t flag) { return (uint32_t)0 - (uint32_t)(CtBarrierU64(flag) & 1); }

// out = mask ? a : b, word by word.
template <int N>
inline void Select(uint32_t mask, uint32_t* out, const uint32_t* a, const uint32_t* b) {
  for (int i = 0; i < N; i++) out[i] = (a[i] & mask) | (b[i] & ~mask);
}

// CIOS Montgomery product on 32-bit words: out = a b R^-1 mod m, below m
// for inputs below m.
template <int N>
void MontMul32(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t mPrime) {
  uint32_t t[N + 2];
  for (int i = 0; i < N + 2; i++) t[i] = 0;
  for (int i = 0; i < N; i++) {
    uint64_t c = 0;
    uint64_t ai = a[i];
    for (int j = 0; j < N; j++) {
      c += (uint64_t)t[j] + ai * b[j];
      t[j] = (uint32_t)c;
      c >>= 32;
    }
    c += t[N];
    t[N] = (uint32_t)c;
    t[N + 1] = (uint32_t)(c >> 32);
    uint64_t q = (uint32_t)(t[0] * mPrime);
    c = ((uint64_t)t[0] + q * m[0]) >> 32;
    for (int j = 1; j < N; j++) {
      c += (uint64_t)t[j] + q * m[j];
      t[j - 1] = (uint32_t)c;
      c >>= 32;
    }
    c += t[N];
    t[N - 1] = (uint32_t)c;
    t[N] = t[N + 1] + (uint32_t)(c >> 32);
  }
  uint32_t u[N];
  uint64_t borrow = 0;
  for (int j = 0; j < N; j++) {
    uint64_t d = (uint64_t)t[j] - m[j] - borrow;
    u[j] = (uint32_t)d;
    borrow = (d >> 32) & 1;
  }
  Select<N>(MaskOf((borrow ^ 1) | (t[N] != 0)), out, u, t);
  WipeWords<N + 2>(t);
  WipeWords<N>(u);
}

// The same product for an even limb count, with the 32-bit limbs taken in
// pairs as 64-bit words and 128-bit intermediates; R is the same 2^(32 N),
// so the result is identical. -m^-1 mod 2^64 follows from the 32-bit
// constant by one Newton step. The working words are plain locals the
// compiler keeps in registers (a wipe through memory would force them onto
// the stack in this innermost loop of every curve operation); the one
// data-dependent choice, the final subtraction, goes through the barrier.
template <int N>
void MontMul64(uint32_t* out, const uint32_t* a32, const uint32_t* b32, const uint32_t* m32, uint32_t mPrime) {
  typedef unsigned __int128 U128;
  constexpr int M = N / 2;
  uint64_t a[M], b[M], m[M], t[M + 2];
  VELMO_NIST_UNROLL
  for (int i = 0; i < M; i++) {
    a[i] = (uint64_t)a32[2 * i] | ((uint64_t)a32[2 * i + 1] << 32);
    b[i] = (uint64_t)b32[2 * i] | ((uint64_t)b32[2 * i + 1] << 32);
    m[i] = (uint64_t)m32[2 * i] | ((uint64_t)m32[2 * i + 1] << 32);
  }
  uint64_t inv = (uint32_t)(0u - mPrime);  // m^-1 mod 2^32
  inv = inv * (2 - m[0] * inv);            // m^-1 mod 2^64
  const uint64_t mp = 0 - inv;
  VELMO_NIST_UNROLL
  for (int i = 0; i < M + 2; i++) t[i] = 0;
  VELMO_NIST_UNROLL
  for (int i = 0; i < M; i++) {
    U128 c = 0;
    VELMO_NIST_UNROLL
    for (int j = 0; j < M; j++) {
      c += (U128)a[i] * b[j] + t[j];
      t[j] = (uint64_t)c;
      c >>= 64;
    }
    c += t[M];
    t[M] = (uint64_t)c;
    t[M + 1] = (uint64_t)(c >> 64);
    uint64_t q = t[0] * mp;
    c = ((U128)q * m[0] + t[0]) >> 64;
    VELMO_NIST_UNROLL
    for (int j = 1; j < M; j++) {
      c += (U128)q * m[j] + t[j];
      t[j - 1] = (uint64_t)c;
      c >>= 64;
    }
    c += t[M];
    t[M - 1] = (uint64_t)c;
    t[M] = t[M + 1] + (uint64_t)(c >> 64);
  }
  // t < 2m: subtract m unless that borrows out of the top word.
  uint64_t u[M];
  uint64_t borrow = 0;
  VELMO_NIST_UNROLL
  for (int j = 0; j < M; j++) {
    U128 d = (U128)t[j] - m[j] - borrow;
    u[j] = (uint64_t)d;
    borrow = (uint64_t)(d >> 64) & 1;
  }
  const uint64_t keep = 0 - (CtBarrierU64((borrow ^ 1) | (t[M] != 0)) & 1);
  VELMO_NIST_UNROLL
  for (int j = 0; j < M; j++) {
    uint64_t r = (u[j] & keep) | (t[j] & ~keep);
    out[2 * j] = (uint32_t)r;
    out[2 * j + 1] = (uint32_t)(r >> 32);
  }
}

// The same product for an odd limb count (P-521: 17 limbs, R = 2^544), on
// 64-bit words: the full product, then Montgomery reduction by (N - 1) / 2
// words of 64 bits and a last step of 32 bits. Carries are always carried
// through every upper word, so the work does not depend on the values.
template <int N>
void MontMulOdd(uint32_t* out, const uint32_t* a32, const uint32_t* b32, const uint32_t* m32, uint32_t mPrime) {
  typedef unsigned __int128 U128;
  constexpr int M = (N + 1) / 2;  // words; the top one holds 32 bits
  uint64_t a[M], b[M], m[M], t[2 * M + 1];
  for (int i = 0; i < M; i++) {
    uint64_t hi = 2 * i + 1 < N ? 1 : 0;
    a[i] = (uint64_t)a32[2 * i] | (hi ? (uint64_t)a32[2 * i + 1 < N ? 2 * i + 1 : 0] << 32 : 0);
    b[i] = (uint64_t)b32[2 * i] | (hi ? (uint64_t)b32[2 * i + 1 < N ? 2 * i + 1 : 0] << 32 : 0);
    m[i] = (uint64_t)m32[2 * i] | (hi ? (uint64_t)m32[2 * i + 1 < N ? 2 * i + 1 : 0] << 32 : 0);
  }
  for (int i = 0; i < 2 * M + 1; i++) t[i] = 0;
  for (int i = 0; i < M; i++) {
    U128 c = 0;
    for (int j = 0; j < M; j++) {
      c += (U128)a[i] * b[j] + t[i + j];
      t[i + j] = (uint64_t)c;
      c >>= 64;
    }
    t[i + M] = (uint64_t)c;
  }
  uint64_t inv = (uint32_t)(0u - mPrime);
  inv = inv * (2 - m[0] * inv);
  const uint64_t mp = 0 - inv;
  for (int i = 0; i < M - 1; i++) {
    uint64_t q = t[i] * mp;
    U128 c = 0;
    for (int j = 0; j < M; j++) {
      c += (U128)q * m[j] + t[i + j];
      t[i + j] = (uint64_t)c;
      c >>= 64;
    }
    for (int k = i + M; k < 2 * M + 1; k++) {
      c += t[k];
      t[k] = (uint64_t)c;
      c >>= 64;
    }
  }
  // Last 32 bits: q32 from the low half of word M - 1.
  {
    uint64_t q = (uint32_t)((uint32_t)t[M - 1] * mPrime);
    U128 c = 0;
    for (int j = 0; j < M; j++) {
      c += (U128)q * m[j] + t[M - 1 + j];
      t[M - 1 + j] = (uint64_t)c;
      c >>= 64;
    }
    for (int k = 2 * M - 1; k < 2 * M + 1; k++) {
      c += t[k];
      t[k] = (uint64_t)c;
      c >>= 64;
    }
  }
  // Result = t / 2^(64 (M - 1) + 32): 32-bit limbs from the high half of
  // word M - 1 on; below 2m.
  uint32_t tw[N + 1], u[N];
  for (int j = 0; j < N + 1; j++) {
    int bit = 64 * (M - 1) + 32 + 32 * j;
    tw[j] = (uint32_t)(t[bit / 64] >> (bit % 64));
  }
  uint64_t borrow = 0;
  for (int j = 0; j < N; j++) {
    uint64_t d = (uint64_t)tw[j] - m32[j] - borrow;
    u[j] = (uint32_t)d;
    borrow = (d >> 32) & 1;
  }
  Select<N>(MaskOf((borrow ^ 1) | (tw[N] != 0)), out, u, tw);
  WipeWords<N + 1>(tw);
  WipeWords<N>(u);
  WipeWords<2 * M>(reinterpret_cast<uint32_t*>(a));
  WipeWords<4 * M + 2>(reinterpret_cast<uint32_t*>(t));
}

template <int N>
inline void MontMul(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t mPrime) {
  if constexpr (N % 2 == 0)
    MontMul64<N>(out, a, b, m, mPrime);
  else
    MontMulOdd<N>(out, a, b, m, mPrime);
}

// Loads 32-bit limb pairs as 64-bit words and back (even limb counts).
template <int M>
inline void Load64(uint64_t* w, const uint32_t* a) {
  VELMO_NIST_UNROLL
  for (int i = 0; i < M; i++) w[i] = (uint64_t)a[2 * i] | ((uint64_t)a[2 * i + 1] << 32);
}
template <int M>
inline void Store64(uint32_t* a, const uint64_t* w) {
  VELMO_NIST_UNROLL
  for (int i = 0; i < M; i++) {
    a[2 * i] = (uint32_t)w[i];
    a[2 * i + 1] = (uint32_t)(w[i] >> 32);
  }
}

template <int N>
void FieldAdd(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* m) {
  if constexpr (N % 2 == 0) {
    // On 64-bit words, locals in registers as in MontMul64.
    typedef unsigned __int128 U128;
    constexpr int M = N / 2;
    uint64_t x[M], y[M], mm[M], s[M], u[M];
    Load64<M>(x, a);
    Load64<M>(y, b);
    Load64<M>(mm, m);
    uint64_t c = 0;
    VELMO_NIST_UNROLL
    for (int j = 0; j < M; j++) {
      U128 t = (U128)x[j] + y[j] + c;
      s[j] = (uint64_t)t;
      c = (uint64_t)(t >> 64);
    }
    uint64_t w = 0;
    VELMO_NIST_UNROLL
    for (int j = 0; j < M; j++) {
      U128 d = (U128)s[j] - mm[j] - w;
      u[j] = (uint64_t)d;
      w = (uint64_t)(d >> 64) & 1;
    }
    const uint64_t keep = 0 - (CtBarrierU64((w ^ 1) | c) & 1);
    VELMO_NIST_UNROLL
    for (int j = 0; j < M; j++) s[j] = (u[j] & keep) | (s[j] & ~keep);
    Store64<M>(out, s);
    return;
  }
  uint32_t s[N], u[N];
  uint64_t c = 0;
  for (int j = 0; j < N; j++) {
    c += (uint64_t)a[j] + b[j];
    s[j] = (uint32_t)c;
    c >>= 32;
  }
  uint64_t w = 0;
  for (int j = 0; j < N; j++) {
    uint64_t d = (uint64_t)s[j] - m[j] - w;
    u[j] = (uint32_t)d;
    w = (d >> 32) & 1;
  }
  Select<N>(MaskOf((w ^ 1) | c), out, u, s);
  WipeWords<N>(s);
  WipeWords<N>(u);
}

// out = (a - b) mod m for a, b < m.
template <int N>
void FieldSub(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* m) {
  if constexpr (N % 2 == 0) {
    typedef unsigned __int128 U128;
    constexpr int M = N / 2;
    uint64_t x[M], y[M], mm[M], d[M];
    Load64<M>(x, a);
    Load64<M>(y, b);
    Load64<M>(mm, m);
    uint64_t w = 0;
    VELMO_NIST_UNROLL
    for (int j = 0; j < M; j++) {
      U128 t = (U128)x[j] - y[j] - w;
      d[j] = (uint64_t)t;
      w = (uint64_t)(t >> 64) & 1;
    }
    const uint64_t add = 0 - (CtBarrierU64(w) & 1);
    uint64_t c = 0;
    VELMO_NIST_UNROLL
    for (int j = 0; j < M; j++) {
      U128 t = (U128)d[j] + (mm[j] & add) + c;
      d[j] = (uint64_t)t;
      c = (uint64_t)(t >> 64);
    }
    Store64<M>(out, d);
    return;
  }
  uint32_t d[N];
  uint64_t w = 0;
  for (int j = 0; j < N; j++) {
    uint64_t t = (uint64_t)a[j] - b[j] - w;
    d[j] = (uint32_t)t;
    w = (t >> 32) & 1;
  }
  uint32_t mask = MaskOf(w);
  uint64_t c = 0;
  for (int j = 0; j < N; j++) {
    c += (uint64_t)d[j] + (m[j] & mask);
    out[j] = (uint32_t)c;
    c >>= 32;
  }
  WipeWords<N>(d);
}

template <int N>
void CondSubtract(uint32_t* out, const uint32_t* a, const uint32_t* m) {
  uint32_t u[N];
  uint64_t w = 0;
  for (int j = 0; j < N; j++) {
    uint64_t t = (uint64_t)a[j] - m[j] - w;
    u[j] = (uint32_t)t;
    w = (t >> 32) & 1;
  }
  Select<N>(MaskOf(w ^ 1), out, u, a);
  WipeWords<N>(u);
}

// out = a^e (Montgomery form) over all 32 N bits of the public exponent e,
// from the least significant, starting from one (R mod m).
template <int N>
void Pow(uint32_t* out, const uint32_t* a, const uint32_t* e, const uint32_t* m, uint32_t mPrime,
         const uint32_t* oneMont) {
  uint32_t acc[N], base[N];
  Copy<N>(acc, oneMont);
  Copy<N>(base, a);
  for (int i = 0; i < 32 * N; i++) {
    if ((e[i / 32] >> (i % 32)) & 1) MontMul<N>(acc, acc, base, m, mPrime);
    MontMul<N>(base, base, base, m, mPrime);
  }
  Copy<N>(out, acc);
  SecureZero(acc, sizeof acc);
  SecureZero(base, sizeof base);
}

template <int N>
struct Curve {
  const NistCurveConstants<N>& c;

  void Mul(uint32_t* out, const uint32_t* a, const uint32_t* b) const { MontMul<N>(out, a, b, c.p, c.mp); }
  void Add(uint32_t* out, const uint32_t* a, const uint32_t* b) const { FieldAdd<N>(out, a, b, c.p); }
  void Sub(uint32_t* out, const uint32_t* a, const uint32_t* b) const { FieldSub<N>(out, a, b, c.p); }
  void NMul(uint32_t* out, const uint32_t* a, const uint32_t* b) const { MontMul<N>(out, a, b, c.n, c.mn); }

  void FieldFromMont(uint32_t* out, const uint32_t* a) const {
    MontMul<N>(out, a, c.one, c.p, c.mp);
    CondSubtract<N>(out, out, c.p);
  }
  void ScalarFromMont(uint32_t* out, const uint32_t* a) const {
    MontMul<N>(out, a, c.one, c.n, c.mn);
    CondSubtract<N>(out, out, c.n);
  }
  void FieldInvert(uint32_t* out, const uint32_t* a, const uint32_t* e) const { Pow<N>(out, a, e, c.p, c.mp, c.rp); }
  void ScalarInvert(uint32_t* out, const uint32_t* a) const { Pow<N>(out, a, c.nm2, c.n, c.mn, c.rn); }

  static void FromBytes(uint32_t* out, const uint8_t* in, int bytes) {
    for (int i = 0; i < N; i++) out[i] = 0;
    for (int i = 0; i < bytes; i++) {
      int pos = bytes - 1 - i;  // byte weight
      out[pos / 4] |= (uint32_t)in[i] << (8 * (pos % 4));
    }
  }
  static void ToBytes(uint8_t* out, const uint32_t* a, int bytes) {
    for (int i = 0; i < bytes; i++) {
      int pos = bytes - 1 - i;
      out[i] = (uint8_t)(a[pos / 4] >> (8 * (pos % 4)));
    }
  }
  // Public comparison from the most significant word: a < m.
  static bool LessThan(const uint32_t* a, const uint32_t* m) {
    for (int i = N - 1; i >= 0; i--) {
      if (a[i] != m[i]) return a[i] < m[i];
    }
    return false;
  }
  static uint32_t IsZero(const uint32_t* a) {
    uint32_t acc = 0;
    for (int i = 0; i < N; i++) acc |= a[i];
    return CtEqU32(acc, 0);
  }

  void FieldToBytes(uint8_t* out, const uint32_t* a, int bytes) const {
    uint32_t t[N];
    FieldFromMont(t, a);
    ToBytes(out, t, bytes);
    SecureZero(t, sizeof t);
  }

  bool IsOnCurve(const uint32_t* x, const uint32_t* y) const {
    uint32_t lhs[N], rhs[N], t[N];
    Mul(lhs, y, y);
    Mul(rhs, x, x);
    Mul(rhs, rhs, x);
    Add(t, x, x);
    Add(t, t, x);
    Sub(rhs, rhs, t);
    Add(rhs, rhs, c.bR);
    uint32_t acc = 0;
    for (int i = 0; i < N; i++) acc |= lhs[i] ^ rhs[i];
    SecureZero(lhs, sizeof lhs);
    SecureZero(rhs, sizeof rhs);
    SecureZero(t, sizeof t);
    return CtEqU32(acc, 0) != 0;
  }

  // Decodes x || y (bytes each) into Montgomery form; false unless both are
  // below p and the point is on the curve.
  bool PointFromBytes(const uint8_t* in, int bytes, uint32_t* xOut, uint32_t* yOut) const {
    uint32_t x[N], y[N];
    FromBytes(x, in, bytes);
    FromBytes(y, in + bytes, bytes);
    if (!LessThan(x, c.p) || !LessThan(y, c.p)) return false;
    Mul(xOut, x, c.r2p);
    Mul(yOut, y, c.r2p);
    return IsOnCurve(xOut, yOut);
  }

  void SetIdentity(NistPoint<N>* p) const {
    for (int i = 0; i < N; i++) p->X[i] = p->Z[i] = 0;
    Copy<N>(p->Y, c.rp);
  }

  // Complete addition for a = -3 (Renes, Costello, Batina 2016, algorithm 4).
  void PointAdd(NistPoint<N>* out, const NistPoint<N>* p, const NistPoint<N>* q) const {
    uint32_t t0[N], t1[N], t2[N], t3[N], t4[N], X3[N], Y3[N], Z3[N];
    const uint32_t *X1 = p->X, *Y1 = p->Y, *Z1 = p->Z, *X2 = q->X, *Y2 = q->Y, *Z2 = q->Z;
    Mul(t0, X1, X2);
    Mul(t1, Y1, Y2);
    Mul(t2, Z1, Z2);
    Add(t3, X1, Y1);
    Add(t4, X2, Y2);
    Mul(t3, t3, t4);
    Add(t4, t0, t1);
    Sub(t3, t3, t4);
    Add(t4, Y1, Z1);
    Add(X3, Y2, Z2);
    Mul(t4, t4, X3);
    Add(X3, t1, t2);
    Sub(t4, t4, X3);
    Add(X3, X1, Z1);
    Add(Y3, X2, Z2);
    Mul(X3, X3, Y3);
    Add(Y3, t0, t2);
    Sub(Y3, X3, Y3);
    Mul(Z3, c.bR, t2);
    Sub(X3, Y3, Z3);
    Add(Z3, X3, X3);
    Add(X3, X3, Z3);
    Sub(Z3, t1, X3);
    Add(X3, t1, X3);
    Mul(Y3, c.bR, Y3);
    Add(t1, t2, t2);
    Add(t2, t1, t2);
    Sub(Y3, Y3, t2);
    Sub(Y3, Y3, t0);
    Add(t1, Y3, Y3);
    Add(Y3, t1, Y3);
    Add(t1, t0, t0);
    Add(t0, t1, t0);
    Sub(t0, t0, t2);
    Mul(t1, t4, Y3);
    Mul(t2, t0, Y3);
    Mul(Y3, X3, Z3);
    Add(Y3, Y3, t2);
    Mul(X3, t3, X3);
    Sub(X3, X3, t1);
    Mul(Z3, t4, Z3);
    Mul(t1, t3, t0);
    Add(Z3, Z3, t1);
    Copy<N>(out->X, X3);
    Copy<N>(out->Y, Y3);
    Copy<N>(out->Z, Z3);
    uint32_t* tmp[] = {t0, t1, t2, t3, t4, X3, Y3, Z3};
    for (uint32_t* w : tmp) WipeWords<N>(w);
  }

  // Doubling for a = -3 (same paper, algorithm 6).
  void PointDouble(NistPoint<N>* out, const NistPoint<N>* p) const {
    uint32_t t0[N], t1[N], t2[N], t3[N], X3[N], Y3[N], Z3[N];
    const uint32_t *X = p->X, *Y = p->Y, *Z = p->Z;
    Mul(t0, X, X);
    Mul(t1, Y, Y);
    Mul(t2, Z, Z);
    Mul(t3, X, Y);
    Add(t3, t3, t3);
    Mul(Z3, X, Z);
    Add(Z3, Z3, Z3);
    Mul(Y3, c.bR, t2);
    Sub(Y3, Y3, Z3);
    Add(X3, Y3, Y3);
    Add(Y3, X3, Y3);
    Sub(X3, t1, Y3);
    Add(Y3, t1, Y3);
    Mul(Y3, X3, Y3);
    Mul(X3, X3, t3);
    Add(t3, t2, t2);
    Add(t2, t2, t3);
    Mul(Z3, c.bR, Z3);
    Sub(Z3, Z3, t2);
    Sub(Z3, Z3, t0);
    Add(t3, Z3, Z3);
    Add(Z3, Z3, t3);
    Add(t3, t0, t0);
    Add(t0, t3, t0);
    Sub(t0, t0, t2);
    Mul(t0, t0, Z3);
    Add(Y3, Y3, t0);
    Mul(t0, Y, Z);
    Add(t0, t0, t0);
    Mul(Z3, t0, Z3);
    Sub(X3, X3, Z3);
    Mul(Z3, t0, t1);
    Add(Z3, Z3, Z3);
    Add(Z3, Z3, Z3);
    Copy<N>(out->X, X3);
    Copy<N>(out->Y, Y3);
    Copy<N>(out->Z, Z3);
    uint32_t* tmp[] = {t0, t1, t2, t3, X3, Y3, Z3};
    for (uint32_t* w : tmp) WipeWords<N>(w);
  }

  // out = [k](x, y), constant time: 4-bit fixed windows, every table entry
  // read, an addition in every window.
  void ScalarMult(NistPoint<N>* out, const uint32_t* k, const uint32_t* x, const uint32_t* y) const {
    static_assert(sizeof(NistPoint<N>) == 3 * N * sizeof(uint32_t), "point layout");
    NistPoint<N> table[16];
    SetIdentity(&table[0]);
    Copy<N>(table[1].X, x);
    Copy<N>(table[1].Y, y);
    Copy<N>(table[1].Z, c.rp);
    for (int i = 2; i < 16; i++) PointAdd(&table[i], &table[i - 1], &table[1]);
    NistPoint<N> acc, sel;
    SetIdentity(&acc);
    for (int w = 8 * N - 1; w >= 0; w--) {
      for (int i = 0; i < 4; i++) PointDouble(&acc, &acc);
      uint32_t e = (k[w / 8] >> (4 * (w % 8))) & 15;
      CtLookup16U32(table[0].X, 3 * N, e, sel.X);
      PointAdd(&acc, &acc, &sel);
    }
    *out = acc;
    SecureZero(table, sizeof table);
    SecureZero(&acc, sizeof acc);
    SecureZero(&sel, sizeof sel);
  }

  // The fixed-base table for BaseMult: for each of the 8 N four-bit windows
  // w, the 16 points j 16^w G (j = 0..15, entry 0 the identity), projective.
  void BuildBaseTable(NistPoint<N>* table) const {
    NistPoint<N> base;
    Copy<N>(base.X, c.gxR);
    Copy<N>(base.Y, c.gyR);
    Copy<N>(base.Z, c.rp);
    for (int w = 0; w < 8 * N; w++) {
      NistPoint<N>* row = table + 16 * w;
      SetIdentity(&row[0]);
      row[1] = base;
      for (int j = 2; j < 16; j++) PointAdd(&row[j], &row[j - 1], &base);
      PointAdd(&base, &row[15], &base);  // 16^(w+1) G
    }
  }

  // out = [k]G from the table of BuildBaseTable, constant time: one
  // addition per window, every entry of the window's row read.
  void BaseMult(NistPoint<N>* out, const uint32_t* k, const NistPoint<N>* table) const {
    NistPoint<N> acc, sel;
    SetIdentity(&acc);
    for (int w = 0; w < 8 * N; w++) {
      uint32_t e = (k[w / 8] >> (4 * (w % 8))) & 15;
      CtLookup16U32(table[16 * w].X, 3 * N, e, sel.X);
      PointAdd(&acc, &acc, &sel);
    }
    *out = acc;
    SecureZero(&acc, sizeof acc);
    SecureZero(&sel, sizeof sel);
  }

  // out = [u1]G + [u2]Q, variable time (Straus, joint 2-bit digits over the
  // lowest `positions` digit positions).
  void DoubleScalarMult(NistPoint<N>* out, const uint32_t* u1, const uint32_t* u2, const uint32_t* qx,
                        const uint32_t* qy, int positions) const {
    NistPoint<N> e[16];
    SetIdentity(&e[0]);
    Copy<N>(e[1].X, c.gxR);
    Copy<N>(e[1].Y, c.gyR);
    Copy<N>(e[1].Z, c.rp);
    PointDouble(&e[2], &e[1]);
    PointAdd(&e[3], &e[2], &e[1]);
    Copy<N>(e[4].X, qx);
    Copy<N>(e[4].Y, qy);
    Copy<N>(e[4].Z, c.rp);
    PointDouble(&e[8], &e[4]);
    PointAdd(&e[12], &e[8], &e[4]);
    for (int i = 1; i < 4; i++)
      for (int j = 1; j < 4; j++) PointAdd(&e[4 * i + j], &e[4 * i], &e[j]);
    NistPoint<N> acc;
    SetIdentity(&acc);
    bool started = false;
    for (int d = positions - 1; d >= 0; d--) {
      if (started) {
        PointDouble(&acc, &acc);
        PointDouble(&acc, &acc);
      }
      int sh = 2 * (d % 16);
      uint32_t digit = 4 * ((u2[d / 16] >> sh) & 3) + ((u1[d / 16] >> sh) & 3);
      if (digit == 0) continue;
      if (started) {
        PointAdd(&acc, &acc, &e[digit]);
      } else {
        acc = e[digit];
        started = true;
      }
    }
    *out = acc;
  }

  bool PointToAffine(uint32_t* xOut, uint32_t* yOut, const NistPoint<N>* p) const {
    if (IsZero(p->Z)) return false;
    uint32_t zinv[N];
    FieldInvert(zinv, p->Z, c.pm2);
    Mul(xOut, p->X, zinv);
    Mul(yOut, p->Y, zinv);
    SecureZero(zinv, sizeof zinv);
    return true;
  }

  bool ScalarIsValid(const uint32_t* k) const {
    uint64_t w = 0;
    for (int j = 0; j < N; j++) {
      uint64_t t = (uint64_t)k[j] - c.n[j] - w;
      w = (t >> 32) & 1;
    }
    uint32_t lt = (uint32_t)CtBarrierU64(w);
    uint32_t zero = IsZero(k);
    return ((zero ^ 1) & lt) != 0;
  }
};

// Fits a digest to `bytes`: shorter ones right-aligned after zeros, longer
// ones cut to their leftmost bytes.
inline void DigestToBytes(uint8_t* out, int bytes, const uint8_t* digest, int len) {
  for (int i = 0; i < bytes; i++) out[i] = 0;
  if (len <= 0 || !digest) return;
  if (len < bytes) {
    for (int i = 0; i < len; i++) out[bytes - len + i] = digest[i];
  } else {
    for (int i = 0; i < bytes; i++) out[i] = digest[i];
  }
}

}  // namespace nist
}  // namespace velmo
