// P-256 and P-384: arithmetic entry points, ECDH and ECDSA (FIPS 186-4) with
// RFC 6979 nonces, an attempt counter for retries and optional hedging.
#include "VNistCurves.h"

#include "VCryptoCore.h"
#include "VNistCurveImpl.h"
#include "VRuntime.h"

namespace velmo {

namespace {
#include "VNistCurveConstants.inc"
}  // namespace

const NistCurveConstants<8>& P256Constants() { return kP256Constants; }
const NistCurveConstants<12>& P384Constants() { return kP384Constants; }
const NistCurveConstants<17>& P521Constants() { return kP521Constants; }

namespace {

constexpr nist::Curve<8> kP256{kP256Constants};
constexpr nist::Curve<12> kP384{kP384Constants};

// The fixed-base tables, built on first use: 0 not built, 1 being built by
// one thread, 2 ready. A caller that finds the table being built does not
// wait: it takes the variable-base multiplication, which gives the same point.
template <int N>
struct BaseTable {
  NistPoint<N> points[16 * 8 * N];
  int state;
};
BaseTable<8> gP256Base;
BaseTable<12> gP384Base;

template <int N>
const NistPoint<N>* ReadyBaseTable(BaseTable<N>* t, const nist::Curve<N>& cv) {
  if (__atomic_load_n(&t->state, __ATOMIC_ACQUIRE) == 2) return t->points;
  int expected = 0;
  if (__atomic_compare_exchange_n(&t->state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    cv.BuildBaseTable(t->points);
    __atomic_store_n(&t->state, 2, __ATOMIC_RELEASE);
    return t->points;
  }
  return __atomic_load_n(&t->state, __ATOMIC_ACQUIRE) == 2 ? t->points : nullptr;
}

// Signing, key derivation, ECDH and verification, generic on the limb count;
// W is the byte width of a coordinate or scalar, hashKind the RFC 6979 HMAC.
template <int N, int W>
struct Ops {
  const nist::Curve<N>& cv;
  int hashKind;
  BaseTable<N>* base;

  void MultG(NistPoint<N>* out, const uint32_t* k) const {
    const NistPoint<N>* table = ReadyBaseTable(base, cv);
    if (table)
      cv.BaseMult(out, k, table);
    else
      cv.ScalarMult(out, k, cv.c.gxR, cv.c.gyR);
  }

  bool PublicKey(const uint8_t* priv, uint8_t* pubOut) const {
    if (!pubOut) return false;
    if (!priv) {
      SecureZero(pubOut, 2 * W);
      return false;
    }
    uint32_t d[N], x[N], y[N];
    NistPoint<N> P;
    nist::Curve<N>::FromBytes(d, priv, W);
    bool ok = cv.ScalarIsValid(d);
    if (ok) {
      MultG(&P, d);
      ok = cv.PointToAffine(x, y, &P);
      if (ok) {
        cv.FieldToBytes(pubOut, x, W);
        cv.FieldToBytes(pubOut + W, y, W);
      }
    }
    if (!ok) SecureZero(pubOut, 2 * W);
    SecureZero(d, sizeof d);
    SecureZero(x, sizeof x);
    SecureZero(y, sizeof y);
    SecureZero(&P, sizeof P);
    return ok;
  }

  bool Ecdh(const uint8_t* priv, const uint8_t* peerPub, uint8_t* out) const {
    if (!out) return false;
    if (!priv || !peerPub) {
      SecureZero(out, W);
      return false;
    }
    uint32_t d[N], qx[N], qy[N], x[N], y[N];
    NistPoint<N> P;
    nist::Curve<N>::FromBytes(d, priv, W);
    bool ok = cv.ScalarIsValid(d) && cv.PointFromBytes(peerPub, W, qx, qy);
    if (ok) {
      cv.ScalarMult(&P, d, qx, qy);
      ok = cv.PointToAffine(x, y, &P);
      if (ok) cv.FieldToBytes(out, x, W);
    }
    if (!ok) SecureZero(out, W);
    uint32_t* tmp[] = {d, qx, qy, x, y};
    for (uint32_t* t : tmp) SecureZero(t, sizeof(uint32_t) * N);
    SecureZero(&P, sizeof P);
    return ok;
  }

  bool SignDigest(const uint8_t* priv, const uint8_t* digest, int len, uint8_t hedged, uint8_t* sigOut) const {
    if (!sigOut) return false;
    if (!priv || len < 0 || (!digest && len > 0)) {
      SecureZero(sigOut, 2 * W);
      return false;
    }
    static const uint8_t kEmpty[1] = {0};
    const uint8_t* dig = digest ? digest : kEmpty;
    uint32_t d[N], e[N], dm[N], em[N];
    nist::Curve<N>::FromBytes(d, priv, W);
    if (!cv.ScalarIsValid(d)) {
      SecureZero(d, sizeof d);
      SecureZero(sigOut, 2 * W);
      return false;
    }
    uint8_t eb[W];
    nist::DigestToBytes(eb, W, digest, len);
    nist::Curve<N>::FromBytes(e, eb, W);
    nist::CondSubtract<N>(e, e, cv.c.n);
    cv.NMul(dm, d, cv.c.r2n);
    cv.NMul(em, e, cv.c.r2n);
    SecureZero(e, sizeof e);
    SecureZero(eb, sizeof eb);
    uint8_t random[32];
    uint8_t extra[36];
    uint8_t kb[W];
    bool ok = true, done = false;
    if (hedged && !RandomFill(random, 32)) ok = false;
    for (uint32_t attempt = 0; ok && !done && attempt < 32; attempt++) {
      int extraLen = 0;
      if (hedged) {
        velmo::memcpy(extra, random, 32);
        extraLen = 32;
      }
      if (attempt > 0) {
        extra[extraLen] = (uint8_t)(attempt >> 24);
        extra[extraLen + 1] = (uint8_t)(attempt >> 16);
        extra[extraLen + 2] = (uint8_t)(attempt >> 8);
        extra[extraLen + 3] = (uint8_t)attempt;
        extraLen += 4;
      }
      bool got = extraLen == 0
                     ? Rfc6979Nonce(hashKind, cv.c.nBytes, W, priv, W, dig, len, kb)
                     : Rfc6979NonceExtra(hashKind, cv.c.nBytes, W, priv, W, dig, len, extra, extraLen, kb);
      SecureZero(extra, sizeof extra);
      if (!got) {
        ok = false;
        break;
      }
      uint32_t k[N], x[N], y[N], r[N], rm[N], t[N], v[N], km[N], kinv[N], s[N];
      NistPoint<N> R;
      nist::Curve<N>::FromBytes(k, kb, W);
      SecureZero(kb, sizeof kb);
      if (cv.ScalarIsValid(k)) {
        MultG(&R, k);
        if (cv.PointToAffine(x, y, &R)) {
          cv.FieldFromMont(r, x);
          nist::CondSubtract<N>(r, r, cv.c.n);
          if (!nist::Curve<N>::IsZero(r)) {
            cv.NMul(rm, r, cv.c.r2n);
            cv.NMul(t, rm, dm);
            nist::FieldAdd<N>(v, em, t, cv.c.n);
            cv.NMul(km, k, cv.c.r2n);
            cv.ScalarInvert(kinv, km);
            cv.NMul(t, kinv, v);
            cv.ScalarFromMont(s, t);
            if (!nist::Curve<N>::IsZero(s)) {
              nist::Curve<N>::ToBytes(sigOut, r, W);
              nist::Curve<N>::ToBytes(sigOut + W, s, W);
              done = true;
            }
          }
        }
      }
      uint32_t* tmp[] = {k, x, y, r, rm, t, v, km, kinv, s};
      for (uint32_t* w : tmp) SecureZero(w, sizeof(uint32_t) * N);
      SecureZero(&R, sizeof R);
    }
    SecureZero(d, sizeof d);
    SecureZero(dm, sizeof dm);
    SecureZero(em, sizeof em);
    SecureZero(random, sizeof random);
    SecureZero(kb, sizeof kb);
    if (!done) SecureZero(sigOut, 2 * W);
    return done;
  }

  bool VerifyDigest(const uint8_t* pub, const uint8_t* digest, int len, const uint8_t* sig) const {
    if (!pub || !sig || len < 0 || (!digest && len >= 1)) return false;
    uint32_t r[N], s[N], qx[N], qy[N], e[N], t[N], w[N], u1[N], u2[N], x[N], y[N];
    nist::Curve<N>::FromBytes(r, sig, W);
    nist::Curve<N>::FromBytes(s, sig + W, W);
    if (nist::Curve<N>::IsZero(r) || nist::Curve<N>::IsZero(s)) return false;
    if (!nist::Curve<N>::LessThan(r, cv.c.n) || !nist::Curve<N>::LessThan(s, cv.c.n)) return false;
    if (!cv.PointFromBytes(pub, W, qx, qy)) return false;
    uint8_t eb[W];
    nist::DigestToBytes(eb, W, digest, len);
    nist::Curve<N>::FromBytes(e, eb, W);
    nist::CondSubtract<N>(e, e, cv.c.n);
    cv.NMul(t, s, cv.c.r2n);
    cv.ScalarInvert(w, t);
    cv.NMul(t, e, cv.c.r2n);
    cv.NMul(t, t, w);
    cv.ScalarFromMont(u1, t);
    cv.NMul(t, r, cv.c.r2n);
    cv.NMul(t, t, w);
    cv.ScalarFromMont(u2, t);
    NistPoint<N> P;
    cv.DoubleScalarMult(&P, u1, u2, qx, qy, 16 * N);
    if (!cv.PointToAffine(x, y, &P)) return false;
    cv.FieldFromMont(t, x);
    nist::CondSubtract<N>(t, t, cv.c.n);
    uint32_t acc = 0;
    for (int i = 0; i < N; i++) acc |= t[i] ^ r[i];
    return CtEqU32(acc, 0) != 0;
  }
};

const Ops<8, 32> kP256Ops{kP256, 0, &gP256Base};
const Ops<12, 48> kP384Ops{kP384, 1, &gP384Base};

}  // namespace

// ---------------------------------------------------------------- P-256

void P256MontMul(uint32_t out[8], const uint32_t a[8], const uint32_t b[8], const uint32_t m[8], uint32_t mPrime) {
  nist::MontMul<8>(out, a, b, m, mPrime);
}
void P256FieldFromMont(uint32_t out[8], const uint32_t a[8]) { kP256.FieldFromMont(out, a); }
void P256ScalarFromMont(uint32_t out[8], const uint32_t a[8]) { kP256.ScalarFromMont(out, a); }
void P256FieldAdd(uint32_t out[8], const uint32_t a[8], const uint32_t b[8], const uint32_t m[8]) {
  nist::FieldAdd<8>(out, a, b, m);
}
void P256FieldSub(uint32_t out[8], const uint32_t a[8], const uint32_t b[8]) { kP256.Sub(out, a, b); }
void P256CondSubtract(uint32_t out[8], const uint32_t a[8], const uint32_t m[8]) {
  nist::CondSubtract<8>(out, a, m);
}
void P256FieldInvert(uint32_t out[8], const uint32_t a[8], const uint32_t e[8]) { kP256.FieldInvert(out, a, e); }
void P256ScalarInvert(uint32_t out[8], const uint32_t a[8]) { kP256.ScalarInvert(out, a); }
void P256FieldToBytes(uint8_t out[32], const uint32_t a[8]) { kP256.FieldToBytes(out, a, 32); }
void P256DigestToBytes(uint8_t out[32], const uint8_t* digest, int len) { nist::DigestToBytes(out, 32, digest, len); }
bool P256PointFromBytes(const uint8_t in[64], uint32_t xOut[8], uint32_t yOut[8]) {
  return in && xOut && yOut && kP256.PointFromBytes(in, 32, xOut, yOut);
}
bool P256PointIsOnCurve(const uint32_t x[8], const uint32_t y[8]) { return kP256.IsOnCurve(x, y); }
void P256PointAdd(P256Point* out, const P256Point* p, const P256Point* q) { kP256.PointAdd(out, p, q); }
void P256PointDouble(P256Point* out, const P256Point* p) { kP256.PointDouble(out, p); }
void P256ScalarMult(P256Point* out, const uint32_t k[8], const uint32_t x[8], const uint32_t y[8]) {
  kP256.ScalarMult(out, k, x, y);
}
void P256DoubleScalarMult(P256Point* out, const uint32_t u1[8], const uint32_t u2[8], const uint32_t qx[8],
                          const uint32_t qy[8]) {
  kP256.DoubleScalarMult(out, u1, u2, qx, qy, 128);
}
bool P256PointToAffine(uint32_t xOut[8], uint32_t yOut[8], const P256Point* p) {
  return kP256.PointToAffine(xOut, yOut, p);
}
bool P256ScalarIsValid(const uint32_t k[8]) { return kP256.ScalarIsValid(k); }

bool P256PublicKey(const uint8_t priv[32], uint8_t pubOut[64]) { return kP256Ops.PublicKey(priv, pubOut); }
bool P256Ecdh(const uint8_t priv[32], const uint8_t peerPub[64], uint8_t out[32]) {
  return kP256Ops.Ecdh(priv, peerPub, out);
}
bool P256SignDigest(const uint8_t priv[32], const uint8_t* digest, int len, uint8_t hedged, uint8_t sigOut[64]) {
  return kP256Ops.SignDigest(priv, digest, len, hedged, sigOut);
}
bool P256VerifyDigest(const uint8_t pub[64], const uint8_t* digest, int len, const uint8_t sig[64]) {
  return kP256Ops.VerifyDigest(pub, digest, len, sig);
}
bool P256Sign(const uint8_t priv[32], const uint8_t digest[32], uint8_t sigOut[64]) {
  if (!digest) {
    if (sigOut) SecureZero(sigOut, 64);
    return false;
  }
  return P256SignDigest(priv, digest, 32, 0, sigOut);
}
bool P256Verify(const uint8_t pub[64], const uint8_t digest[32], const uint8_t sig[64]) {
  return digest && P256VerifyDigest(pub, digest, 32, sig);
}

// ---------------------------------------------------------------- P-384

void P384MontMul(uint32_t out[12], const uint32_t a[12], const uint32_t b[12], const uint32_t m[12],
                 uint32_t mPrime) {
  nist::MontMul<12>(out, a, b, m, mPrime);
}
void P384FieldFromMont(uint32_t out[12], const uint32_t a[12]) { kP384.FieldFromMont(out, a); }
void P384ScalarFromMont(uint32_t out[12], const uint32_t a[12]) { kP384.ScalarFromMont(out, a); }
void P384FieldAdd(uint32_t out[12], const uint32_t a[12], const uint32_t b[12], const uint32_t m[12]) {
  nist::FieldAdd<12>(out, a, b, m);
}
void P384FieldSub(uint32_t out[12], const uint32_t a[12], const uint32_t b[12]) { kP384.Sub(out, a, b); }
void P384CondSubtract(uint32_t out[12], const uint32_t a[12], const uint32_t m[12]) {
  nist::CondSubtract<12>(out, a, m);
}
void P384FieldInvert(uint32_t out[12], const uint32_t a[12], const uint32_t e[12]) { kP384.FieldInvert(out, a, e); }
void P384ScalarInvert(uint32_t out[12], const uint32_t a[12]) { kP384.ScalarInvert(out, a); }
void P384FieldToBytes(uint8_t out[48], const uint32_t a[12]) { kP384.FieldToBytes(out, a, 48); }
void P384DigestToBytes(uint8_t out[48], const uint8_t* digest, int len) { nist::DigestToBytes(out, 48, digest, len); }
bool P384PointFromBytes(const uint8_t in[96], uint32_t xOut[12], uint32_t yOut[12]) {
  return in && xOut && yOut && kP384.PointFromBytes(in, 48, xOut, yOut);
}
bool P384PointIsOnCurve(const uint32_t x[12], const uint32_t y[12]) { return kP384.IsOnCurve(x, y); }
void P384PointAdd(P384Point* out, const P384Point* p, const P384Point* q) { kP384.PointAdd(out, p, q); }
void P384PointDouble(P384Point* out, const P384Point* p) { kP384.PointDouble(out, p); }
void P384ScalarMult(P384Point* out, const uint32_t k[12], const uint32_t x[12], const uint32_t y[12]) {
  kP384.ScalarMult(out, k, x, y);
}
void P384DoubleScalarMult(P384Point* out, const uint32_t u1[12], const uint32_t u2[12], const uint32_t qx[12],
                          const uint32_t qy[12]) {
  kP384.DoubleScalarMult(out, u1, u2, qx, qy, 192);
}
bool P384PointToAffine(uint32_t xOut[12], uint32_t yOut[12], const P384Point* p) {
  return kP384.PointToAffine(xOut, yOut, p);
}
bool P384ScalarIsValid(const uint32_t k[12]) { return kP384.ScalarIsValid(k); }

bool P384PublicKey(const uint8_t priv[48], uint8_t pubOut[96]) { return kP384Ops.PublicKey(priv, pubOut); }
bool P384Ecdh(const uint8_t priv[48], const uint8_t peerPub[96], uint8_t out[48]) {
  return kP384Ops.Ecdh(priv, peerPub, out);
}
bool P384SignDigest(const uint8_t priv[48], const uint8_t* digest, int len, uint8_t hedged, uint8_t sigOut[96]) {
  return kP384Ops.SignDigest(priv, digest, len, hedged, sigOut);
}
bool P384VerifyDigest(const uint8_t pub[96], const uint8_t* digest, int len, const uint8_t sig[96]) {
  return kP384Ops.VerifyDigest(pub, digest, len, sig);
}
bool P384Sign(const uint8_t priv[48], const uint8_t digest[48], uint8_t sigOut[96]) {
  if (!digest) {
    if (sigOut) SecureZero(sigOut, 96);
    return false;
  }
  return P384SignDigest(priv, digest, 48, 0, sigOut);
}
bool P384Verify(const uint8_t pub[96], const uint8_t digest[48], const uint8_t sig[96]) {
  return digest && P384VerifyDigest(pub, digest, 48, sig);
}

}  // namespace velmo
