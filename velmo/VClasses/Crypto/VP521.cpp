// ECDSA verification on P-521 (SEC 1 section 4.1.4): 17 limbs of 32 bits,
// Montgomery form with R = 2^544, variable-time Straus over public data.
#include "VCryptoCore.h"
#include "VNistCurveImpl.h"
#include "VNistCurves.h"

namespace velmo {

namespace {

constexpr int N = 17;
constexpr int W = 66;
typedef nist::Curve<N> Curve521;

// 66 big-endian bytes; the top limb keeps its 9 low bits.
void P521FieldFromBytes(uint32_t out[N], const uint8_t in[W]) {
  Curve521::FromBytes(out, in, W);
  out[N - 1] &= 0x1FF;
}

}  // namespace

void P521ScalarReduce(uint32_t out[N], const uint32_t a[N]) {
  const NistCurveConstants<N>& c = P521Constants();
  uint32_t low[N], prod[N];
  nist::Copy<N>(low, a);
  uint32_t high = low[N - 1] >> 9;  // bits 521 and up
  low[N - 1] &= 0x1FF;
  uint64_t carry = 0;
  for (int i = 0; i < N; i++) {
    carry += (uint64_t)low[i] + (uint64_t)high * c.nComp[i];
    prod[i] = (uint32_t)carry;
    carry >>= 32;
  }
  nist::CondSubtract<N>(out, prod, c.n);
  SecureZero(low, sizeof low);
  SecureZero(prod, sizeof prod);
}

bool P521PointFromBytes(const uint8_t in[132], uint32_t xOut[N], uint32_t yOut[N]) {
  if (!in || !xOut || !yOut) return false;
  if (in[0] > 1 || in[W] > 1) return false;
  Curve521 cv{P521Constants()};
  return cv.PointFromBytes(in, W, xOut, yOut);
}

bool P521VerifyCore(const uint8_t pub[132], const uint32_t e[N], const uint8_t sig[132]) {
  if (!pub || !sig || !e) return false;
  if (sig[0] > 1 || sig[W] > 1) return false;
  Curve521 cv{P521Constants()};
  const NistCurveConstants<N>& c = cv.c;
  uint32_t r[N], s[N], qx[N], qy[N], t[N], w[N], u1[N], u2[N], x[N], y[N];
  P521FieldFromBytes(r, sig);
  P521FieldFromBytes(s, sig + W);
  if (Curve521::IsZero(r) || Curve521::IsZero(s)) return false;
  if (!Curve521::LessThan(r, c.n) || !Curve521::LessThan(s, c.n)) return false;
  if (!P521PointFromBytes(pub, qx, qy)) return false;
  cv.NMul(t, s, c.r2n);
  cv.ScalarInvert(w, t);
  cv.NMul(t, e, c.r2n);
  cv.NMul(t, t, w);
  cv.ScalarFromMont(u1, t);
  cv.NMul(t, r, c.r2n);
  cv.NMul(t, t, w);
  cv.ScalarFromMont(u2, t);
  NistPoint<N> P;
  cv.DoubleScalarMult(&P, u1, u2, qx, qy, 261);
  if (!cv.PointToAffine(x, y, &P)) return false;
  cv.FieldFromMont(t, x);
  nist::CondSubtract<N>(t, t, c.n);
  uint32_t acc = 0;
  for (int i = 0; i < N; i++) acc |= t[i] ^ r[i];
  return CtEqU32(acc, 0) != 0;
}

bool P521Verify(const uint8_t pub[132], const uint8_t digest[66], const uint8_t sig[132]) {
  if (!pub || !digest || !sig) return false;
  uint32_t e[N];
  Curve521::FromBytes(e, digest, W);
  P521ScalarReduce(e, e);
  return P521VerifyCore(pub, e, sig);
}

}  // namespace velmo
