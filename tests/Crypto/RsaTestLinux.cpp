// RSA signatures against OpenSSL: PKCS#1 v1.5 signatures equal OpenSSL's byte
// for byte, PSS signatures verify in both directions, and the encoded
// messages recovered with raw RSA have the RFC 8017 layout.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "RsaTestKeys.h"
#include "VBigNum.h"
#include "VRsa.h"
#include "WycheproofJson.h"

using namespace velmo;

namespace {

std::vector<uint8_t> BnBytes(const BIGNUM* bn) {
  std::vector<uint8_t> v((size_t)BN_num_bytes(bn));
  BN_bn2bin(bn, v.data());
  return v;
}

struct TestKey {
  EVP_PKEY* pkey = nullptr;
  std::vector<uint8_t> n, e, d;
  int bits = 0;
};

bool Export(TestKey* k) {
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  if (!EVP_PKEY_get_bn_param(k->pkey, OSSL_PKEY_PARAM_RSA_N, &n) ||
      !EVP_PKEY_get_bn_param(k->pkey, OSSL_PKEY_PARAM_RSA_E, &e) ||
      !EVP_PKEY_get_bn_param(k->pkey, OSSL_PKEY_PARAM_RSA_D, &d))
    return false;
  k->n = BnBytes(n);
  k->e = BnBytes(e);
  k->d = BnBytes(d);
  k->bits = BN_num_bits(n);
  BN_free(n);
  BN_free(e);
  BN_clear_free(d);
  return true;
}

TestKey Generate(int bits) {
  TestKey k;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &k.pkey), 1);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_TRUE(Export(&k));
  return k;
}

// A key from n, e and d only (no CRT values).
TestKey FromHex(const char* nHex, const char* dHex) {
  TestKey k;
  k.n = wycheproof::Hex(nHex);
  k.d = wycheproof::Hex(dHex);
  k.e = {1, 0, 1};
  BIGNUM* n = BN_bin2bn(k.n.data(), (int)k.n.size(), nullptr);
  BIGNUM* e = BN_bin2bn(k.e.data(), (int)k.e.size(), nullptr);
  BIGNUM* d = BN_bin2bn(k.d.data(), (int)k.d.size(), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx, &k.pkey, EVP_PKEY_KEYPAIR, params), 1);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  BN_free(d);
  k.bits = (int)k.n.size() * 8;
  for (uint8_t top = k.n[0]; !(top & 0x80); top = (uint8_t)(top << 1)) k.bits--;
  return k;
}

struct Key {
  VRsaKey k{};
  Key(const std::vector<uint8_t>& n, const std::vector<uint8_t>& x) {
    EXPECT_TRUE(VBigNum::SetBytes(&k.modulus, n.data(), (uint32_t)n.size()));
    EXPECT_TRUE(VBigNum::SetBytes(&k.exponent, x.data(), (uint32_t)x.size()));
  }
  ~Key() {
    VBigNum::Release(&k.modulus);
    VBigNum::Release(&k.exponent);
  }
};

struct Hash {
  const char* name;
  const EVP_MD* (*md)();
  int hLen;
  bool (*pkcs1Sign)(const VRsaKey*, const void*, int, uint8_t*);
  bool (*pkcs1Verify)(const VRsaKey*, const void*, int, const uint8_t*, int);
  bool (*pssSign)(const VRsaKey*, const void*, int, uint8_t*, int);
  bool (*pssVerify)(const VRsaKey*, const void*, int, const uint8_t*, int, int);
  uint8_t oidLast;
};
const Hash kHashes[] = {
    {"SHA-256", EVP_sha256, 32, RsaPkcs1Sha256Sign, RsaPkcs1Sha256Verify, RsaPssSha256Sign, RsaPssSha256Verify, 1},
    {"SHA-384", EVP_sha384, 48, RsaPkcs1Sha384Sign, RsaPkcs1Sha384Verify, RsaPssSha384Sign, RsaPssSha384Verify, 2},
    {"SHA-512", EVP_sha512, 64, RsaPkcs1Sha512Sign, RsaPkcs1Sha512Verify, RsaPssSha512Sign, RsaPssSha512Verify, 3},
};

std::vector<uint8_t> OsslSign(EVP_PKEY* pkey, const Hash& h, const std::string& msg, int padding, int saltLen) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(EVP_DigestSignInit(md, &pctx, h.md(), nullptr, pkey), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, padding), 1);
  if (padding == RSA_PKCS1_PSS_PADDING) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLen), 1);
  }
  size_t len = 0;
  EXPECT_EQ(EVP_DigestSign(md, nullptr, &len, (const uint8_t*)msg.data(), msg.size()), 1);
  std::vector<uint8_t> sig(len);
  EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, (const uint8_t*)msg.data(), msg.size()), 1);
  sig.resize(len);
  EVP_MD_CTX_free(md);
  return sig;
}

bool OsslPssVerify(EVP_PKEY* pkey, const Hash& h, const std::string& msg, const std::vector<uint8_t>& sig,
                   int saltLen) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(EVP_DigestVerifyInit(md, &pctx, h.md(), nullptr, pkey), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLen), 1);
  bool ok = EVP_DigestVerify(md, sig.data(), sig.size(), (const uint8_t*)msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

// s^e mod n, k bytes.
std::vector<uint8_t> RawRecover(EVP_PKEY* pkey, const std::vector<uint8_t>& sig) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  size_t len = sig.size();
  std::vector<uint8_t> out(sig.size() + 16);
  EXPECT_EQ(EVP_PKEY_verify_recover(ctx, out.data(), &len, sig.data(), sig.size()), 1);
  out.resize(len);
  EVP_PKEY_CTX_free(ctx);
  // Right-align to k bytes.
  std::vector<uint8_t> full(sig.size(), 0);
  std::copy(out.begin(), out.end(), full.end() - (ptrdiff_t)out.size());
  return full;
}

void CheckKey(TestKey& tk) {
  Key priv(tk.n, tk.d), pub(tk.n, tk.e);
  const int k = (int)tk.n.size();
  const int emLen = (tk.bits - 1 + 7) / 8;
  // One message per hash keeps the run short: empty, short, several blocks.
  const std::string msgs[] = {"", "abc", std::string(1000, 'q')};
  for (int hi = 0; hi < 3; hi++) {
    const Hash& h = kHashes[hi];
    {
      const std::string& msg = msgs[(hi + tk.bits) % 3];
      SCOPED_TRACE(std::string(h.name) + " bits " + std::to_string(tk.bits) + " msg " + std::to_string(msg.size()));
      // PKCS#1 v1.5: identical bytes.
      std::vector<uint8_t> ours(k);
      ASSERT_TRUE(h.pkcs1Sign(&priv.k, msg.data(), (int)msg.size(), ours.data()));
      EXPECT_EQ(ours, OsslSign(tk.pkey, h, msg, RSA_PKCS1_PADDING, 0));
      EXPECT_TRUE(h.pkcs1Verify(&pub.k, msg.data(), (int)msg.size(), ours.data(), k));
      std::vector<uint8_t> em = RawRecover(tk.pkey, ours);
      EXPECT_EQ(em[0], 0);
      EXPECT_EQ(em[1], 1);
      const int ffs = k - 3 - 19 - h.hLen;
      EXPECT_GE(ffs, 8);
      for (int i = 0; i < ffs; i++) EXPECT_EQ(em[2 + i], 0xff);
      EXPECT_EQ(em[2 + ffs], 0);
      EXPECT_EQ(em[2 + ffs + 15], h.oidLast);
      EXPECT_EQ(em[2 + ffs + 16], 0x05);  // NULL parameter
      std::vector<uint8_t> digest(h.hLen);
      unsigned int dl = 0;
      EVP_Digest(msg.data(), msg.size(), digest.data(), &dl, h.md(), nullptr);
      EXPECT_TRUE(std::equal(digest.begin(), digest.end(), em.end() - h.hLen));

      // PSS, ours to OpenSSL.
      struct {
        int ours, theirs;
      } salts[] = {{h.hLen, RSA_PSS_SALTLEN_DIGEST}, {0, 0}, {kPssSaltMax, RSA_PSS_SALTLEN_MAX}};
      for (auto s : salts) {
        std::vector<uint8_t> sig(k);
        ASSERT_TRUE(h.pssSign(&priv.k, msg.data(), (int)msg.size(), sig.data(), s.ours));
        EXPECT_TRUE(OsslPssVerify(tk.pkey, h, msg, sig, s.theirs)) << "salt " << s.ours;
        std::vector<uint8_t> pem = RawRecover(tk.pkey, sig);
        for (int i = 0; i < k - emLen; i++) EXPECT_EQ(pem[i], 0);
        const int clear = 8 * emLen - (tk.bits - 1);
        EXPECT_EQ(pem[k - emLen] >> (8 - clear) , 0);
        EXPECT_EQ(pem[k - 1], 0xbc);
        // OpenSSL to ours, with the same salt length and with -2.
        std::vector<uint8_t> theirs = OsslSign(tk.pkey, h, msg, RSA_PKCS1_PSS_PADDING, s.theirs);
        int exact = s.ours == kPssSaltMax ? emLen - h.hLen - 2 : s.ours;
        EXPECT_TRUE(h.pssVerify(&pub.k, msg.data(), (int)msg.size(), theirs.data(), (int)theirs.size(), exact));
        EXPECT_TRUE(
            h.pssVerify(&pub.k, msg.data(), (int)msg.size(), theirs.data(), (int)theirs.size(), kPssSaltAuto));
        if (msg.empty()) continue;
        std::string other = msg;
        other[0] ^= 1;
        EXPECT_FALSE(h.pssVerify(&pub.k, other.data(), (int)other.size(), theirs.data(), (int)theirs.size(), exact));
      }
    }
  }
}

}  // namespace

TEST(RsaOpenSsl, GeneratedKeys) {
  for (int bits : {2048, 3072, 4096}) {
    TestKey tk = Generate(bits);
    ASSERT_EQ(tk.bits, bits);
    CheckKey(tk);
    EVP_PKEY_free(tk.pkey);
  }
}

TEST(RsaOpenSsl, Modulus2049Bits) {
  // OpenSSL 3.0 rounds a 2049-bit key request down to 2048 bits, so this key
  // was made from two primes of 1025 and 1024 bits.
  TestKey tk = FromHex(kN2049, kD2049);
  ASSERT_EQ(tk.bits, 2049);
  ASSERT_EQ(tk.n.size(), 257u);
  CheckKey(tk);
  EVP_PKEY_free(tk.pkey);
}
