// velmo-test-libs: ssl crypto
// Differential tests against OpenSSL on keys OpenSSL generates: X25519 and
// ECDH secrets both ways, ECDSA signatures across (ours through the DER
// encoder), Ed25519 signatures byte for byte, P-521 verification of OpenSSL
// signatures, and k·G for small and large k on P-256 and P-384.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "VCurve25519.h"
#include "VNistCurves.h"

using namespace velmo;

namespace {

constexpr int kRounds = 16;

EVP_PKEY* KeyGen(int type) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY* k = nullptr;
  EVP_PKEY_keygen_init(c);
  EVP_PKEY_keygen(c, &k);
  EVP_PKEY_CTX_free(c);
  return k;
}

TEST(CurvesOpenSsl, X25519BothWays) {
  for (int i = 0; i < kRounds; i++) {
    EVP_PKEY* a = KeyGen(EVP_PKEY_X25519);
    EVP_PKEY* b = KeyGen(EVP_PKEY_X25519);
    uint8_t ap[32], bp[32], apub[32], bpub[32];
    size_t n = 32;
    EVP_PKEY_get_raw_private_key(a, ap, &n);
    n = 32;
    EVP_PKEY_get_raw_private_key(b, bp, &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(a, apub, &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(b, bpub, &n);
    uint8_t ours[32];
    X25519PublicKey(ap, ours);
    EXPECT_EQ(memcmp(ours, apub, 32), 0);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b);
    uint8_t ref[32];
    n = 32;
    ASSERT_EQ(EVP_PKEY_derive(ctx, ref, &n), 1);
    EVP_PKEY_CTX_free(ctx);
    uint8_t s1[32], s2[32];
    ASSERT_TRUE(X25519SharedSecret(ap, bpub, s1));
    ASSERT_TRUE(X25519SharedSecret(bp, apub, s2));
    EXPECT_EQ(memcmp(s1, ref, 32), 0);
    EXPECT_EQ(memcmp(s2, ref, 32), 0);
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
  }
}

TEST(CurvesOpenSsl, Ed25519ByteIdenticalBothWays) {
  for (int i = 0; i < kRounds; i++) {
    EVP_PKEY* k = KeyGen(EVP_PKEY_ED25519);
    uint8_t key[64];
    size_t n = 32;
    EVP_PKEY_get_raw_private_key(k, key, &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(k, key + 32, &n);
    std::vector<uint8_t> msg((size_t)(i * 37));
    if (!msg.empty()) RAND_bytes(msg.data(), (int)msg.size());
    uint8_t ref[64], ours[64];
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, k);
    n = 64;
    ASSERT_EQ(EVP_DigestSign(md, ref, &n, msg.data(), msg.size()), 1);
    EVP_MD_CTX_free(md);
    ASSERT_TRUE(Ed25519Sign(key, msg.data(), (int)msg.size(), ours));
    EXPECT_EQ(memcmp(ours, ref, 64), 0);
    EXPECT_TRUE(Ed25519Verify(key + 32, msg.data(), (int)msg.size(), ref));
    EVP_MD_CTX* v = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(v, nullptr, nullptr, nullptr, k);
    EXPECT_EQ(EVP_DigestVerify(v, ours, 64, msg.data(), msg.size()), 1);
    EVP_MD_CTX_free(v);
    EVP_PKEY_free(k);
  }
}

struct Curve {
  int nid, w;
};

void PointBytes(const EC_GROUP* g, const EC_POINT* p, int w, uint8_t* out) {
  std::vector<uint8_t> buf((size_t)(2 * w + 1));
  EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, buf.data(), buf.size(), nullptr);
  memcpy(out, buf.data() + 1, (size_t)(2 * w));
}

bool OurPub(int w, const uint8_t* d, uint8_t* out) { return w == 32 ? P256PublicKey(d, out) : P384PublicKey(d, out); }
bool OurEcdh(int w, const uint8_t* d, const uint8_t* q, uint8_t* out) {
  return w == 32 ? P256Ecdh(d, q, out) : P384Ecdh(d, q, out);
}
bool OurSign(int w, const uint8_t* d, const uint8_t* e, uint8_t* out) {
  return w == 32 ? P256Sign(d, e, out) : P384Sign(d, e, out);
}
bool OurVerify(int w, const uint8_t* q, const uint8_t* e, const uint8_t* s) {
  return w == 32 ? P256Verify(q, e, s) : P384Verify(q, e, s);
}

TEST(CurvesOpenSsl, EcdhAndEcdsaP256P384) {
  for (Curve c : {Curve{NID_X9_62_prime256v1, 32}, Curve{NID_secp384r1, 48}}) {
    int w = c.w;
    for (int i = 0; i < kRounds; i++) {
      EC_KEY* a = EC_KEY_new_by_curve_name(c.nid);
      EC_KEY* b = EC_KEY_new_by_curve_name(c.nid);
      EC_KEY_generate_key(a);
      EC_KEY_generate_key(b);
      const EC_GROUP* g = EC_KEY_get0_group(a);
      uint8_t da[48], db[48], qa[96], qb[96], ours[96];
      BN_bn2binpad(EC_KEY_get0_private_key(a), da, w);
      BN_bn2binpad(EC_KEY_get0_private_key(b), db, w);
      PointBytes(g, EC_KEY_get0_public_key(a), w, qa);
      PointBytes(g, EC_KEY_get0_public_key(b), w, qb);
      ASSERT_TRUE(OurPub(w, da, ours));
      EXPECT_EQ(memcmp(ours, qa, (size_t)(2 * w)), 0);
      uint8_t ref[48], s1[48], s2[48];
      ASSERT_EQ(ECDH_compute_key(ref, (size_t)w, EC_KEY_get0_public_key(b), a, nullptr), w);
      ASSERT_TRUE(OurEcdh(w, da, qb, s1));
      ASSERT_TRUE(OurEcdh(w, db, qa, s2));
      EXPECT_EQ(memcmp(s1, ref, (size_t)w), 0);
      EXPECT_EQ(memcmp(s2, ref, (size_t)w), 0);
      // OpenSSL's signature verifies with ours.
      uint8_t e[48], rs[96];
      RAND_bytes(e, w);
      ECDSA_SIG* sig = ECDSA_do_sign(e, w, a);
      BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, w);
      BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + w, w);
      EXPECT_TRUE(OurVerify(w, qa, e, rs));
      rs[w + 3] ^= 0x10;
      EXPECT_FALSE(OurVerify(w, qa, e, rs));
      ECDSA_SIG_free(sig);
      // Ours verifies with OpenSSL through the DER encoder.
      ASSERT_TRUE(OurSign(w, da, e, rs));
      uint8_t der[120];
      int len = EcdsaSigToDer(rs, rs + w, w, der);
      ASSERT_GT(len, 0);
      EXPECT_EQ(ECDSA_verify(0, e, w, der, len, a), 1);
      uint8_t r2[48], s2b[48];
      ASSERT_TRUE(EcdsaSigFromDer(der, len, r2, s2b, w));
      EXPECT_EQ(memcmp(r2, rs, (size_t)w), 0);
      EC_KEY_free(a);
      EC_KEY_free(b);
    }
  }
}

TEST(CurvesOpenSsl, BasePointMultiplesSmallAndLarge) {
  for (Curve c : {Curve{NID_X9_62_prime256v1, 32}, Curve{NID_secp384r1, 48}}) {
    int w = c.w;
    EC_GROUP* g = EC_GROUP_new_by_curve_name(c.nid);
    EC_POINT* p = EC_POINT_new(g);
    std::vector<std::vector<uint8_t>> scalars;
    for (int k = 1; k <= 20; k++) {
      std::vector<uint8_t> s((size_t)w, 0);
      s[(size_t)w - 1] = (uint8_t)k;
      scalars.push_back(s);
    }
    // Large k: n - 1 .. n - 5 and a few random ones below n.
    std::vector<uint8_t> n((size_t)w);
    BN_bn2binpad(EC_GROUP_get0_order(g), n.data(), w);
    for (int d = 1; d <= 5; d++) {
      std::vector<uint8_t> s = n;
      s[(size_t)w - 1] = (uint8_t)(s[(size_t)w - 1] - d);
      scalars.push_back(s);
    }
    for (int i = 0; i < 5; i++) {
      std::vector<uint8_t> s((size_t)w);
      RAND_bytes(s.data(), w);
      s[0] &= 0x7f;
      scalars.push_back(s);
    }
    for (const auto& s : scalars) {
      BIGNUM* k = BN_bin2bn(s.data(), w, nullptr);
      EC_POINT_mul(g, p, k, nullptr, nullptr, nullptr);
      uint8_t ref[96], ours[96];
      PointBytes(g, p, w, ref);
      ASSERT_TRUE(OurPub(w, s.data(), ours));
      EXPECT_EQ(memcmp(ours, ref, (size_t)(2 * w)), 0);
      BN_free(k);
    }
    EC_POINT_free(p);
    EC_GROUP_free(g);
  }
}

TEST(CurvesOpenSsl, P521VerifiesOpenSslSignatures) {
  for (int i = 0; i < kRounds / 2; i++) {
    EC_KEY* a = EC_KEY_new_by_curve_name(NID_secp521r1);
    EC_KEY_generate_key(a);
    uint8_t q[132], digest[64], e[66] = {0}, rs[132];
    PointBytes(EC_KEY_get0_group(a), EC_KEY_get0_public_key(a), 66, q);
    RAND_bytes(digest, 64);
    memcpy(e + 2, digest, 64);
    ECDSA_SIG* sig = ECDSA_do_sign(digest, 64, a);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 66);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 66, 66);
    EXPECT_TRUE(P521Verify(q, e, rs));
    uint8_t bad[132];
    memcpy(bad, rs, 132);
    bad[100] ^= 1;
    EXPECT_FALSE(P521Verify(q, e, bad));
    e[40] ^= 1;
    EXPECT_FALSE(P521Verify(q, e, rs));
    ECDSA_SIG_free(sig);
    EC_KEY_free(a);
  }
}

}  // namespace
