// P-256 / P-384 arithmetic, ECDH and ECDSA, RFC 6979 nonces, the DER
// signature converters and P-521 verification: RFC 6979 appendix A.2.5/A.2.6
// vectors, the Wycheproof ECDH and ECDSA files (every verdict must match) and
// the edge cases of the arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VCryptoCore.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "WycheproofJson.h"
#include "CurveTestUtil.h"

using namespace velmo;
using namespace curvetest;

namespace {

// ---------------------------------------------------------------- RFC 6979

const char* kP256Priv = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char* kP256Ux = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char* kP256Uy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const char* kP384Priv =
    "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5";
const char* kP384Ux =
    "ec3a4e415b4e19a4568618029f427fa5da9a8bc4ae92e02e06aae5286b300c64def8f0ea9055866064a254515480bc13";
const char* kP384Uy =
    "8015d9b72d7d57244ea8ef9ac0c621896708a59367f9dfb9f54ca84b3f1c9db1288b231c3ae0d4fe7344fd2533264720";

TEST(Rfc6979, NonceRowsBothCurves) {
  struct Row {
    int curve, hashKind;
    const char *msg, *k;
  } rows[] = {
      {256, 0, "sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"},
      {256, 2, "sample", "5FA81C63109BADB88C1F367B47DA606DA28CAD69AA22C4FE6AD7DF73A7173AA5"},
      {256, 0, "test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0"},
      {384, 0, "sample",
       "180AE9F9AEC5438A44BC159A1FCB277C7BE54FA20E7CF404B490650A8ACC414E375572342863C899F9F2EDF9747A9B60"},
      {384, 1, "sample",
       "94ED910D1A099DAD3254E9242AE85ABDE4BA15168EAF0CA87A555FD56D10FBCA2907E3E83BA95368623B8C4686915CF9"},
      {384, 2, "test",
       "3780C4F67CB15518B6ACAE34C9F83568D2E12E47DEAB6C50A4E4EE5319D1E8CE0E2CC8A136036DC4B9C00E6888F66B6C"},
  };
  const char* shas[] = {"SHA-256", "SHA-384", "SHA-512"};
  for (const Row& r : rows) {
    bool p256 = r.curve == 256;
    int w = p256 ? 32 : 48;
    const uint8_t* order = p256 ? P256Constants().nBytes : P384Constants().nBytes;
    Bytes priv = H(p256 ? kP256Priv : kP384Priv);
    Bytes digest = Digest(shas[r.hashKind], Str(r.msg));
    uint8_t k[72];
    ASSERT_TRUE(Rfc6979Nonce(r.hashKind, order, w, priv.data(), w, digest.data(), (int)digest.size(), k));
    EXPECT_EQ(ToHex(k, w), Lower(r.k)) << r.curve << " " << r.msg << " " << r.hashKind;
  }
}

TEST(Rfc6979, ArgumentAndKeyChecks) {
  const uint8_t* order = P256Constants().nBytes;
  Bytes priv = H(kP256Priv), digest(32, 0x11);
  uint8_t k[72];
  // A 33-byte key with a leading zero is the same key.
  Bytes priv33 = priv;
  priv33.insert(priv33.begin(), 0);
  uint8_t k2[72];
  ASSERT_TRUE(Rfc6979Nonce(0, order, 32, priv.data(), 32, digest.data(), 32, k));
  ASSERT_TRUE(Rfc6979Nonce(0, order, 32, priv33.data(), 33, digest.data(), 32, k2));
  EXPECT_EQ(ToHex(k, 32), ToHex(k2, 32));
  priv33[0] = 1;
  memset(k2, 0xAA, sizeof k2);
  EXPECT_FALSE(Rfc6979Nonce(0, order, 32, priv33.data(), 33, digest.data(), 32, k2));
  EXPECT_TRUE(CtIsZero(k2, 32));
  // x = q and x = 0 fail.
  memset(k2, 0xAA, sizeof k2);
  EXPECT_FALSE(Rfc6979Nonce(0, order, 32, order, 32, digest.data(), 32, k2));
  EXPECT_TRUE(CtIsZero(k2, 32));
  uint8_t zero[32] = {0};
  EXPECT_FALSE(Rfc6979Nonce(0, order, 32, zero, 32, digest.data(), 32, k2));
  // An order with a leading zero byte, orderLen 73, hash kind 3, bad extra.
  uint8_t lead0[33] = {0};
  memcpy(lead0 + 1, order, 32);
  EXPECT_FALSE(Rfc6979Nonce(0, lead0, 33, priv.data(), 32, digest.data(), 32, k2));
  uint8_t big[73];
  memset(big, 0xff, sizeof big);
  EXPECT_FALSE(Rfc6979Nonce(0, big, 73, priv.data(), 32, digest.data(), 32, k2));
  EXPECT_FALSE(Rfc6979Nonce(3, order, 32, priv.data(), 32, digest.data(), 32, k2));
  EXPECT_FALSE(Rfc6979NonceExtra(0, order, 32, priv.data(), 32, digest.data(), 32, nullptr, 4, k2));
  EXPECT_FALSE(Rfc6979Nonce(0, order, 32, priv.data(), 32, nullptr, 0, k2));
  // Extra input changes the nonce; an empty extra input does not.
  uint8_t extra[4] = {0, 0, 0, 1};
  ASSERT_TRUE(Rfc6979NonceExtra(0, order, 32, priv.data(), 32, digest.data(), 32, extra, 4, k2));
  EXPECT_NE(ToHex(k, 32), ToHex(k2, 32));
  ASSERT_TRUE(Rfc6979NonceExtra(0, order, 32, priv.data(), 32, digest.data(), 32, extra, 0, k2));
  EXPECT_EQ(ToHex(k, 32), ToHex(k2, 32));
}

TEST(Rfc6979, Bits2IntShiftsToTheOrderLength) {
  uint8_t out[66];
  Bytes in(64, 0xff);
  Rfc6979Bits2Int(in.data(), 64, 521, 66, out);  // 64 bytes: no shift
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0xff);
  Bytes in66(66, 0xff);
  Rfc6979Bits2Int(in66.data(), 66, 521, 66, out);  // 528 bits -> 521
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0xff);
  EXPECT_EQ(out[65], 0xff);
}

// ---------------------------------------------------------------- ECDSA vectors

TEST(Ecdsa, Rfc6979SignaturesP256AndP384) {
  struct Case {
    int curve;
    const char *msg, *r, *s;
  } cases[] = {
      {256, "sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {256, "test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
      {384, "sample",
       "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
       "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
  };
  for (const Case& c : cases) {
    bool p256 = c.curve == 256;
    Bytes priv = H(p256 ? kP256Priv : kP384Priv);
    Bytes pub = H(std::string(p256 ? kP256Ux : kP384Ux) + (p256 ? kP256Uy : kP384Uy));
    Bytes digest = Digest(p256 ? "SHA-256" : "SHA-384", Str(c.msg));
    uint8_t sig[96], derived[96];
    if (p256) {
      ASSERT_TRUE(P256PublicKey(priv.data(), derived));
      EXPECT_EQ(ToHex(derived, 64), ToHex(pub));
      ASSERT_TRUE(P256Sign(priv.data(), digest.data(), sig));
      EXPECT_EQ(ToHex(sig, 64), Lower(std::string(c.r) + c.s));
      EXPECT_TRUE(P256Verify(pub.data(), digest.data(), sig));
    } else {
      ASSERT_TRUE(P384PublicKey(priv.data(), derived));
      EXPECT_EQ(ToHex(derived, 96), ToHex(pub));
      ASSERT_TRUE(P384Sign(priv.data(), digest.data(), sig));
      EXPECT_EQ(ToHex(sig, 96), Lower(std::string(c.r) + c.s));
      EXPECT_TRUE(P384Verify(pub.data(), digest.data(), sig));
    }
  }
}

TEST(Ecdsa, SigningRulesAndEdges) {
  Bytes priv = H(kP256Priv), pub = H(std::string(kP256Ux) + kP256Uy);
  Bytes digest = Digest("SHA-256", Str("sample"));
  uint8_t s1[64], s2[64], h1[64], h2[64];
  ASSERT_TRUE(P256Sign(priv.data(), digest.data(), s1));
  ASSERT_TRUE(P256Sign(priv.data(), digest.data(), s2));
  EXPECT_EQ(ToHex(s1, 64), ToHex(s2, 64));
  ASSERT_TRUE(P256SignDigest(priv.data(), digest.data(), 32, 1, h1));
  ASSERT_TRUE(P256SignDigest(priv.data(), digest.data(), 32, 1, h2));
  EXPECT_NE(ToHex(h1, 64), ToHex(h2, 64));
  EXPECT_TRUE(P256Verify(pub.data(), digest.data(), h1));
  EXPECT_TRUE(P256Verify(pub.data(), digest.data(), h2));
  // s -> n - s still verifies (no low-s rule).
  const uint8_t* n = P256Constants().nBytes;
  uint8_t alt[64];
  memcpy(alt, s1, 32);
  int borrow = 0;
  for (int i = 31; i >= 0; i--) {
    int d = n[i] - s1[32 + i] - borrow;
    alt[32 + i] = (uint8_t)d;
    borrow = d < 0;
  }
  EXPECT_TRUE(P256Verify(pub.data(), digest.data(), alt));
  // r or s of 0 or n fail.
  uint8_t bad[64];
  for (int half = 0; half < 2; half++) {
    memcpy(bad, s1, 64);
    memset(bad + 32 * half, 0, 32);
    EXPECT_FALSE(P256Verify(pub.data(), digest.data(), bad));
    memcpy(bad + 32 * half, n, 32);
    EXPECT_FALSE(P256Verify(pub.data(), digest.data(), bad));
  }
  // Altered y and x = p refused by verification and ECDH.
  Bytes badPub = pub;
  badPub[63] ^= 1;
  EXPECT_FALSE(P256Verify(badPub.data(), digest.data(), s1));
  uint8_t out[32];
  memset(out, 0xAA, 32);
  EXPECT_FALSE(P256Ecdh(priv.data(), badPub.data(), out));
  EXPECT_TRUE(CtIsZero(out, 32));
  Bytes pxPub = pub;
  uint8_t pBytes[32];
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 4; j++) pBytes[31 - 4 * i - j] = (uint8_t)(P256Constants().p[i] >> (8 * j));
  memcpy(pxPub.data(), pBytes, 32);
  EXPECT_FALSE(P256Verify(pxPub.data(), digest.data(), s1));
  // Private keys 0 and n refused, 1 gives G.
  uint8_t key[32] = {0}, pubOut[64];
  memset(pubOut, 0xAA, 64);
  EXPECT_FALSE(P256PublicKey(key, pubOut));
  EXPECT_TRUE(CtIsZero(pubOut, 64));
  memset(pubOut, 0xAA, 64);
  EXPECT_FALSE(P256PublicKey(n, pubOut));
  EXPECT_TRUE(CtIsZero(pubOut, 64));
  key[31] = 1;
  ASSERT_TRUE(P256PublicKey(key, pubOut));
  EXPECT_EQ(ToHex(pubOut, 64),
            "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
            "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  // Null digest: false, zeroed signature.
  memset(bad, 0xAA, 64);
  EXPECT_FALSE(P256Sign(priv.data(), nullptr, bad));
  EXPECT_TRUE(CtIsZero(bad, 64));
  // A longer digest is cut to its first 32 bytes for e; the nonce sees it
  // all, so the signature differs but verifies against the cut digest.
  Bytes longDigest = digest;
  longDigest.resize(48, 0x5A);
  uint8_t ls[64];
  ASSERT_TRUE(P256SignDigest(priv.data(), longDigest.data(), 48, 0, ls));
  EXPECT_EQ(ToHex(ls, 64), ToHex(s1, 64));  // bits2int cuts the nonce input the same way
  EXPECT_TRUE(P256Verify(pub.data(), digest.data(), ls));
  EXPECT_TRUE(P256VerifyDigest(pub.data(), longDigest.data(), 48, ls));
  // A digest of length 0 signs e = 0.
  uint8_t zs[64], zeros[32] = {0};
  ASSERT_TRUE(P256SignDigest(priv.data(), zeros, 0, 0, zs));
  EXPECT_TRUE(P256VerifyDigest(pub.data(), zeros, 32, zs));
  // ECDH agreement both ways on both curves.
  uint8_t a[48], b[48], pa[96], pb[96], ka[48], kb[48];
  memset(a, 0x21, 48);
  memset(b, 0x42, 48);
  ASSERT_TRUE(P256PublicKey(a, pa));
  ASSERT_TRUE(P256PublicKey(b, pb));
  ASSERT_TRUE(P256Ecdh(a, pb, ka));
  ASSERT_TRUE(P256Ecdh(b, pa, kb));
  EXPECT_EQ(ToHex(ka, 32), ToHex(kb, 32));
  ASSERT_TRUE(P384PublicKey(a, pa));
  ASSERT_TRUE(P384PublicKey(b, pb));
  ASSERT_TRUE(P384Ecdh(a, pb, ka));
  ASSERT_TRUE(P384Ecdh(b, pa, kb));
  EXPECT_EQ(ToHex(ka, 48), ToHex(kb, 48));
}

#ifdef VELMO_TEST_HOOKS
bool FailingSource(void*, int) { return false; }
TEST(Ecdsa, HedgedSigningFailsWhenTheRandomSourceFails) {
  Bytes priv = H(kP256Priv), digest(32, 7);
  uint8_t sig[64];
  RandomTestSetSource(FailingSource);
  memset(sig, 0xAA, 64);
  EXPECT_FALSE(P256SignDigest(priv.data(), digest.data(), 32, 1, sig));
  RandomTestSetSource(nullptr);
  EXPECT_TRUE(CtIsZero(sig, 64));
  EXPECT_TRUE(P256SignDigest(priv.data(), digest.data(), 32, 0, sig));
}
#endif

// ---------------------------------------------------------------- arithmetic

TEST(NistArithmetic, MontgomeryConstantsAndEdges) {
  EXPECT_EQ(P256Constants().mp, 1u);
  EXPECT_EQ(P256Constants().mn, 0xee00bc4fu);
  EXPECT_EQ(P384Constants().mp, 1u);
  EXPECT_EQ(P384Constants().mn, 0xe88fdc45u);
  EXPECT_EQ(P521Constants().mp, 1u);
  EXPECT_EQ(P521Constants().mn, 0x79A995C7u);
  const auto& c = P256Constants();
  // [1]G = G, [n-1]G = -G, [n]G = infinity.
  uint32_t k[8] = {1}, x[8], y[8];
  P256Point P;
  P256ScalarMult(&P, k, c.gxR, c.gyR);
  ASSERT_TRUE(P256PointToAffine(x, y, &P));
  EXPECT_EQ(memcmp(x, c.gxR, 32), 0);
  EXPECT_EQ(memcmp(y, c.gyR, 32), 0);
  uint32_t nm1[8];
  memcpy(nm1, c.n, 32);
  nm1[0] -= 1;
  P256ScalarMult(&P, nm1, c.gxR, c.gyR);
  ASSERT_TRUE(P256PointToAffine(x, y, &P));
  EXPECT_EQ(memcmp(x, c.gxR, 32), 0);
  uint32_t negGy[8], zero[8] = {0};
  P256FieldSub(negGy, zero, c.gyR);
  EXPECT_EQ(memcmp(y, negGy, 32), 0);
  P256ScalarMult(&P, c.n, c.gxR, c.gyR);
  memset(x, 0x55, 32);
  EXPECT_FALSE(P256PointToAffine(x, y, &P));
  EXPECT_EQ(x[0], 0x55555555u);
  // P + P = 2P; P + identity = P; P + (-P) has Z = 0.
  P256Point G = {}, D, S, I = {}, N = {};
  memcpy(G.X, c.gxR, 32);
  memcpy(G.Y, c.gyR, 32);
  memcpy(G.Z, c.rp, 32);
  P256PointDouble(&D, &G);
  P256PointAdd(&S, &G, &G);
  uint32_t dx[8], dy[8], sx[8], sy[8];
  ASSERT_TRUE(P256PointToAffine(dx, dy, &D));
  ASSERT_TRUE(P256PointToAffine(sx, sy, &S));
  EXPECT_EQ(memcmp(dx, sx, 32), 0);
  EXPECT_EQ(memcmp(dy, sy, 32), 0);
  memcpy(I.Y, c.rp, 32);
  P256PointAdd(&S, &G, &I);
  ASSERT_TRUE(P256PointToAffine(sx, sy, &S));
  EXPECT_EQ(memcmp(sx, c.gxR, 32), 0);
  N = G;
  memcpy(N.Y, negGy, 32);
  P256PointAdd(&S, &G, &N);
  EXPECT_FALSE(P256PointToAffine(sx, sy, &S));
  // Scalar validity.
  uint32_t s0[8] = {0}, s1[8] = {1};
  EXPECT_FALSE(P256ScalarIsValid(s0));
  EXPECT_FALSE(P256ScalarIsValid(c.n));
  EXPECT_TRUE(P256ScalarIsValid(s1));
  EXPECT_TRUE(P256ScalarIsValid(nm1));
  // Inversions: a * a^-1 = 1 in both fields.
  uint32_t inv[8], prod[8], plain[8];
  P256FieldInvert(inv, c.gxR, c.pm2);
  P256MontMul(prod, inv, c.gxR, c.p, c.mp);
  P256FieldFromMont(plain, prod);
  EXPECT_EQ(memcmp(plain, s1, 32), 0);
  uint32_t am[8];
  P256MontMul(am, nm1, c.r2n, c.n, c.mn);
  P256ScalarInvert(inv, am);
  P256MontMul(prod, inv, am, c.n, c.mn);
  P256ScalarFromMont(plain, prod);
  EXPECT_EQ(memcmp(plain, s1, 32), 0);
  // Digest fitting.
  uint8_t out[32], d20[20], d64[64];
  memset(d20, 0x33, 20);
  for (int i = 0; i < 64; i++) d64[i] = (uint8_t)i;
  P256DigestToBytes(out, d20, 20);
  EXPECT_TRUE(CtIsZero(out, 12));
  EXPECT_EQ(out[12], 0x33);
  P256DigestToBytes(out, d64, 64);
  EXPECT_EQ(ToHex(out, 32), ToHex(d64, 32));
  // P-384: [1]G = G.
  const auto& c4 = P384Constants();
  uint32_t k4[12] = {1}, x4[12], y4[12];
  P384Point P4;
  P384ScalarMult(&P4, k4, c4.gxR, c4.gyR);
  ASSERT_TRUE(P384PointToAffine(x4, y4, &P4));
  EXPECT_EQ(memcmp(x4, c4.gxR, 48), 0);
  EXPECT_EQ(memcmp(y4, c4.gyR, 48), 0);
}

TEST(NistArithmetic, PointDecoding) {
  Bytes g = H("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
              "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  uint32_t x[8], y[8];
  EXPECT_TRUE(P256PointFromBytes(g.data(), x, y));
  Bytes negG = g;
  // y -> p - y
  uint32_t yl[8], ny[8], zero[8] = {0};
  EXPECT_TRUE(P256PointFromBytes(g.data(), x, yl));
  P256FieldSub(ny, zero, yl);
  P256FieldToBytes(negG.data() + 32, ny);
  EXPECT_TRUE(P256PointFromBytes(negG.data(), x, y));
  Bytes bad = g;
  bad[63] += 1;
  EXPECT_FALSE(P256PointFromBytes(bad.data(), x, y));
  Bytes zeros(64, 0);
  EXPECT_FALSE(P256PointFromBytes(zeros.data(), x, y));
  Bytes px = g;
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 4; j++) px[31 - 4 * i - j] = (uint8_t)(P256Constants().p[i] >> (8 * j));
  EXPECT_FALSE(P256PointFromBytes(px.data(), x, y));
  Bytes py = g;
  memcpy(py.data() + 32, px.data(), 32);
  EXPECT_FALSE(P256PointFromBytes(py.data(), x, y));
}

// ---------------------------------------------------------------- DER

TEST(EcdsaDer, StrictMinimalDecoding) {
  // 33-byte INTEGER 00 80.. decodes at width 32.
  Bytes r(32, 0x11), s(32, 0x22);
  r[0] = 0x80;
  Bytes der = {0x30, 0x45, 0x02, 0x21, 0x00};
  der.insert(der.end(), r.begin(), r.end());
  der.push_back(0x02);
  der.push_back(0x20);
  der.insert(der.end(), s.begin(), s.end());
  uint8_t ro[32], so[32];
  ASSERT_TRUE(EcdsaSigFromDer(der.data(), (int)der.size(), ro, so, 32));
  EXPECT_EQ(ToHex(ro, 32), ToHex(r));
  EXPECT_EQ(ToHex(so, 32), ToHex(s));
  // Round trip.
  uint8_t enc[80];
  int n = EcdsaSigToDer(ro, so, 32, enc);
  EXPECT_EQ(ToHex(enc, n), ToHex(der));
  // 00 7F... is not minimal.
  Bytes nm = der;
  nm[5] = 0x7F;
  memset(ro, 0xAA, 32);
  EXPECT_FALSE(EcdsaSigFromDer(nm.data(), (int)nm.size(), ro, so, 32));
  EXPECT_TRUE(CtIsZero(ro, 32));
  EXPECT_TRUE(CtIsZero(so, 32));
  // 33 bytes without the leading zero: too long for width 32 (here it is a
  // negative number too); a positive 33-byte value 01 ... fails at width 32.
  Bytes long33 = {0x30, 0x45, 0x02, 0x21, 0x01};
  long33.insert(long33.end(), r.begin(), r.end());
  long33.push_back(0x02);
  long33.push_back(0x20);
  long33.insert(long33.end(), s.begin(), s.end());
  EXPECT_FALSE(EcdsaSigFromDer(long33.data(), (int)long33.size(), ro, so, 32));
  struct Bad {
    const char* hex;
  } bads[] = {
      {"3006020002020101"},          // length-0 INTEGER
      {"30060201ff02020101"},        // negative
      {"300602010002010101"},        // zero r
      {"3006020101020101" "00"},     // trailing byte
      {"30814502010102010100"},      // long form for 0x45
      {"3007020101020101"},          // wrong sequence length
      {"3106020101020101"},          // not a SEQUENCE
      {"300602010102010100"},        // s = 0
  };
  for (const Bad& b : bads) {
    Bytes d = H(b.hex);
    memset(ro, 0xAA, 32);
    memset(so, 0xAA, 32);
    EXPECT_FALSE(EcdsaSigFromDer(d.data(), (int)d.size(), ro, so, 32)) << b.hex;
    EXPECT_TRUE(CtIsZero(ro, 32)) << b.hex;
    EXPECT_TRUE(CtIsZero(so, 32)) << b.hex;
  }
  Bytes ok = H("3006020101020102");
  ASSERT_TRUE(EcdsaSigFromDer(ok.data(), (int)ok.size(), ro, so, 32));
  EXPECT_EQ(ro[31], 1);
  EXPECT_EQ(so[31], 2);
  EXPECT_FALSE(EcdsaSigFromDer(ok.data(), (int)ok.size(), ro, so, 0));
  EXPECT_FALSE(EcdsaSigFromDer(ok.data(), (int)ok.size(), ro, so, 125));
}

TEST(EcdsaDer, EncodingAndLongForm) {
  uint8_t r[32], s[32], out[80];
  memset(r, 0x90, 32);
  memset(s, 0x10, 32);
  s[0] = 0;
  s[1] = 0x7F;
  int n = EcdsaSigToDer(r, s, 32, out);
  ASSERT_EQ(n, 70);
  EXPECT_EQ(ToHex(out, 5), "3044022100");
  EXPECT_EQ(out[37], 0x02);
  EXPECT_EQ(out[38], 0x1F);
  EXPECT_EQ(out[39], 0x7F);
  uint8_t zero[32] = {0};
  EXPECT_EQ(EcdsaSigToDer(zero, s, 32, out), 0);
  // P-521 width: 66-byte integers with top bit clear at 0x01 -> content 136,
  // 139 bytes with the 0x81 form.
  uint8_t r66[66], s66[66], big[150], r2[66], s2[66];
  memset(r66, 0xC3, 66);
  memset(s66, 0xA5, 66);
  r66[0] = 0x01;
  s66[0] = 0x01;
  n = EcdsaSigToDer(r66, s66, 66, big);
  ASSERT_EQ(n, 139);
  EXPECT_EQ(ToHex(big, 3), "308188");
  ASSERT_TRUE(EcdsaSigFromDer(big, n, r2, s2, 66));
  EXPECT_EQ(ToHex(r2, 66), ToHex(r66, 66));
  EXPECT_EQ(ToHex(s2, 66), ToHex(s66, 66));
  uint8_t p256out[72];
  memset(p256out, 0xAA, 72);
  EXPECT_EQ(EcdsaSigToDerP256(nullptr, p256out), 0);
  EXPECT_TRUE(CtIsZero(p256out, 72));
}

}  // namespace
