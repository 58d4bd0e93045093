// The NIST prime curves P-256 and P-384 (FIPS 186-4; secp256r1 and
// secp384r1 of SEC 2): Montgomery arithmetic on 32-bit limbs, complete
// projective formulas for a = -3, constant-time scalar multiplication with
// 4-bit windows, variable-time double scalar multiplication for signature
// checks; ECDH and ECDSA with RFC 6979 nonces over caller-computed digests;
// ECDSA-Sig-Value DER conversion; P-521 signature verification.
//
// Field elements and scalars are limb vectors, least significant limb first.
// Field elements are kept in Montgomery form (x R mod p, R = 2^(32 limbs)).
// Byte forms are big-endian and fixed width; public keys are x || y without a
// prefix byte, signatures r || s.
#pragma once
#include <stdint.h>

namespace velmo {

// Constants of one curve, generated from the published domain parameters.
template <int N>
struct NistCurveConstants {
  uint32_t p[N], n[N], r2p[N], rp[N], bR[N], gxR[N], gyR[N], r2n[N], rn[N], pm2[N], nm2[N], one[N];
  uint32_t mp, mn;        // -m^-1 mod 2^32 for p and n
  uint8_t nBytes[4 * N];  // n big-endian in its byte width, then zeros
  uint32_t nComp[N];      // 2^521 - n (P-521 only)
};

template <int N>
struct NistPoint {
  uint32_t X[N], Y[N], Z[N];
};

typedef NistPoint<8> P256Point;
typedef NistPoint<12> P384Point;

const NistCurveConstants<8>& P256Constants();
const NistCurveConstants<12>& P384Constants();

// ---- P-256 arithmetic (8 limbs)
void P256MontMul(uint32_t out[8], const uint32_t a[8], const uint32_t b[8], const uint32_t m[8], uint32_t mPrime);
void P256FieldFromMont(uint32_t out[8], const uint32_t a[8]);
void P256ScalarFromMont(uint32_t out[8], const uint32_t a[8]);
void P256FieldAdd(uint32_t out[8], const uint32_t a[8], const uint32_t b[8], const uint32_t m[8]);
void P256FieldSub(uint32_t out[8], const uint32_t a[8], const uint32_t b[8]);
void P256CondSubtract(uint32_t out[8], const uint32_t a[8], const uint32_t m[8]);
void P256FieldInvert(uint32_t out[8], const uint32_t a[8], const uint32_t e[8]);
void P256ScalarInvert(uint32_t out[8], const uint32_t a[8]);
void P256FieldToBytes(uint8_t out[32], const uint32_t a[8]);
void P256DigestToBytes(uint8_t out[32], const uint8_t* digest, int len);
[[nodiscard]] bool P256PointFromBytes(const uint8_t in[64], uint32_t xOut[8], uint32_t yOut[8]);
[[nodiscard]] bool P256PointIsOnCurve(const uint32_t x[8], const uint32_t y[8]);
void P256PointAdd(P256Point* out, const P256Point* p, const P256Point* q);
void P256PointDouble(P256Point* out, const P256Point* p);
void P256ScalarMult(P256Point* out, const uint32_t k[8], const uint32_t x[8], const uint32_t y[8]);
void P256DoubleScalarMult(P256Point* out, const uint32_t u1[8], const uint32_t u2[8], const uint32_t qx[8],
                          const uint32_t qy[8]);
[[nodiscard]] bool P256PointToAffine(uint32_t xOut[8], uint32_t yOut[8], const P256Point* p);
[[nodiscard]] bool P256ScalarIsValid(const uint32_t k[8]);

// ---- P-384 arithmetic (12 limbs)
void P384MontMul(uint32_t out[12], const uint32_t a[12], const uint32_t b[12], const uint32_t m[12], uint32_t mPrime);
void P384FieldFromMont(uint32_t out[12], const uint32_t a[12]);
void P384ScalarFromMont(uint32_t out[12], const uint32_t a[12]);
void P384FieldAdd(uint32_t out[12], const uint32_t a[12], const uint32_t b[12], const uint32_t m[12]);
void P384FieldSub(uint32_t out[12], const uint32_t a[12], const uint32_t b[12]);
void P384CondSubtract(uint32_t out[12], const uint32_t a[12], const uint32_t m[12]);
void P384FieldInvert(uint32_t out[12], const uint32_t a[12], const uint32_t e[12]);
void P384ScalarInvert(uint32_t out[12], const uint32_t a[12]);
void P384FieldToBytes(uint8_t out[48], const uint32_t a[12]);
void P384DigestToBytes(uint8_t out[48], const uint8_t* digest, int len);
[[nodiscard]] bool P384PointFromBytes(const uint8_t in[96], uint32_t xOut[12], uint32_t yOut[12]);
[[nodiscard]] bool P384PointIsOnCurve(const uint32_t x[12], const uint32_t y[12]);
void P384PointAdd(P384Point* out, const P384Point* p, const P384Point* q);
void P384PointDouble(P384Point* out, const P384Point* p);
void P384ScalarMult(P384Point* out, const uint32_t k[12], const uint32_t x[12], const uint32_t y[12]);
void P384DoubleScalarMult(P384Point* out, const uint32_t u1[12], const uint32_t u2[12], const uint32_t qx[12],
                          const uint32_t qy[12]);
[[nodiscard]] bool P384PointToAffine(uint32_t xOut[12], uint32_t yOut[12], const P384Point* p);
[[nodiscard]] bool P384ScalarIsValid(const uint32_t k[12]);

// ---- ECDH and ECDSA. Every failure zeroes the output over its full width.
[[nodiscard]] bool P256PublicKey(const uint8_t priv[32], uint8_t pubOut[64]);
[[nodiscard]] bool P256Ecdh(const uint8_t priv[32], const uint8_t peerPub[64], uint8_t out[32]);
[[nodiscard]] bool P256Sign(const uint8_t priv[32], const uint8_t digest[32], uint8_t sigOut[64]);
[[nodiscard]] bool P256Verify(const uint8_t pub[64], const uint8_t digest[32], const uint8_t sig[64]);
[[nodiscard]] bool P256SignDigest(const uint8_t priv[32], const uint8_t* digest, int len, uint8_t hedged, uint8_t sigOut[64]);
[[nodiscard]] bool P256VerifyDigest(const uint8_t pub[64], const uint8_t* digest, int len, const uint8_t sig[64]);

[[nodiscard]] bool P384PublicKey(const uint8_t priv[48], uint8_t pubOut[96]);
[[nodiscard]] bool P384Ecdh(const uint8_t priv[48], const uint8_t peerPub[96], uint8_t out[48]);
[[nodiscard]] bool P384Sign(const uint8_t priv[48], const uint8_t digest[48], uint8_t sigOut[96]);
[[nodiscard]] bool P384Verify(const uint8_t pub[96], const uint8_t digest[48], const uint8_t sig[96]);
[[nodiscard]] bool P384SignDigest(const uint8_t priv[48], const uint8_t* digest, int len, uint8_t hedged, uint8_t sigOut[96]);
[[nodiscard]] bool P384VerifyDigest(const uint8_t pub[96], const uint8_t* digest, int len, const uint8_t sig[96]);

// ---- ECDSA-Sig-Value (SEQUENCE { r INTEGER, s INTEGER }) in strict minimal
// DER <-> fixed-width r || s, widths 1..124.
[[nodiscard]] bool EcdsaSigFromDer(const uint8_t* der, int derLen, uint8_t* rOut, uint8_t* sOut, int width);
[[nodiscard]] bool EcdsaSigFromDerP256(const uint8_t* der, int derLen, uint8_t out[64]);
// Returns the DER length (out must hold 2 width + 9 bytes), 0 on failure.
[[nodiscard]] int EcdsaSigToDer(const uint8_t* r, const uint8_t* s, int width, uint8_t* out);
[[nodiscard]] int EcdsaSigToDerP256(const uint8_t in[64], uint8_t out[72]);

// ---- RFC 6979 deterministic nonce (HMAC-DRBG; hashKind 0 SHA-256,
// 1 SHA-384, 2 SHA-512), with the extra input of its section 3.6.
[[nodiscard]] bool Rfc6979Nonce(int hashKind, const uint8_t* order, int orderLen, const uint8_t* priv, int privLen,
                  const uint8_t* digest, int digestLen, uint8_t* kOut);
[[nodiscard]] bool Rfc6979NonceExtra(int hashKind, const uint8_t* order, int orderLen, const uint8_t* priv, int privLen,
                       const uint8_t* digest, int digestLen, const uint8_t* extra, int extraLen, uint8_t* kOut);
void Rfc6979Bits2Int(const uint8_t* bytes, int length, int qlen, int orderLen, uint8_t* out);

// ---- P-521 verification: public key x || y (132 bytes), digest = e as 66
// big-endian bytes (SHA-512 after two zero bytes), signature r || s.
const NistCurveConstants<17>& P521Constants();
[[nodiscard]] bool P521Verify(const uint8_t pub[132], const uint8_t digest[66], const uint8_t sig[132]);
[[nodiscard]] bool P521VerifyCore(const uint8_t pub[132], const uint32_t e[17], const uint8_t sig[132]);
[[nodiscard]] bool P521PointFromBytes(const uint8_t in[132], uint32_t xOut[17], uint32_t yOut[17]);
void P521ScalarReduce(uint32_t out[17], const uint32_t a[17]);

}  // namespace velmo
