// velmo-test-libs: ssl crypto
// VNC and Apple Remote Desktop responses checked with OpenSSL's DES, big
// numbers, MD5 and AES.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <string.h>

#include <string>
#include <vector>

#include "VRfbAuth.h"

using namespace velmo;

namespace {

TEST(RfbAuthOracle, VncResponseMatchesOpenSslDes) {
  const char* passwords[] = {"", "a", "password", "12345678", "longer than eight", "\xff\x80\x01"};
  for (const char* pw : passwords) {
    uint8_t challenge[16];
    RAND_bytes(challenge, 16);
    uint8_t r[16];
    ASSERT_TRUE(RfbVncAuthResponse(challenge, VString(pw), r));
    DES_cblock key = {};
    for (int i = 0; i < 8 && pw[i]; ++i) {
      uint8_t b = uint8_t(pw[i]), rev = 0;
      for (int k = 0; k < 8; ++k) rev |= uint8_t(((b >> k) & 1) << (7 - k));
      key[i] = rev;
    }
    if (pw[0] == 'a' && pw[1] == 0) {
      EXPECT_EQ(key[0], 0x86);
    }
    DES_key_schedule ks;
    DES_set_key_unchecked(&key, &ks);
    uint8_t ref[16];
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(challenge), reinterpret_cast<DES_cblock*>(ref), &ks, DES_ENCRYPT);
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(challenge + 8), reinterpret_cast<DES_cblock*>(ref + 8), &ks,
                    DES_ENCRYPT);
    EXPECT_EQ(0, memcmp(r, ref, 16)) << pw;
  }
}

// The server side of type 30 with OpenSSL: a fresh safe-enough prime of L
// bytes, Y = g^y, then K = A^y, MD5(K as L bytes) as AES-128 key, ECB.
void ArdOracle(int L, unsigned g) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_new();
  ASSERT_TRUE(BN_generate_prime_ex(p, L * 8, 0, nullptr, nullptr, nullptr));
  BIGNUM* y = BN_new();
  BN_rand(y, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  BIGNUM* gb = BN_new();
  BN_set_word(gb, g);
  BIGNUM* Y = BN_new();
  BN_mod_exp(Y, gb, y, p, ctx);
  std::vector<uint8_t> pb(L), Yb(L);
  BN_bn2binpad(p, pb.data(), L);
  BN_bn2binpad(Y, Yb.data(), L);
  uint8_t enc[128];
  VBytes A;
  ASSERT_TRUE(RfbArdClientResponse(uint16_t(g), pb.data(), L, Yb.data(), VString("admin"), VString("hunter2"), enc, A));
  ASSERT_EQ(A.Size(), uint32_t(L));
  BIGNUM* An = BN_bin2bn(A.Data(), L, nullptr);
  BIGNUM* K = BN_new();
  BN_mod_exp(K, An, y, p, ctx);
  std::vector<uint8_t> kb(L);
  BN_bn2binpad(K, kb.data(), L);
  uint8_t aesKey[16];
  MD5(kb.data(), kb.size(), aesKey);
  AES_KEY dk;
  AES_set_decrypt_key(aesKey, 128, &dk);
  uint8_t plain[128];
  for (int i = 0; i < 8; ++i) AES_ecb_encrypt(enc + 16 * i, plain + 16 * i, &dk, AES_DECRYPT);
  EXPECT_EQ(0, memcmp(plain, "admin", 6));
  EXPECT_EQ(0, memcmp(plain + 64, "hunter2", 8));
  // The padding after each terminator is random, not zero.
  int zeros = 0;
  for (int i = 6; i < 64; ++i) zeros += plain[i] == 0;
  for (int i = 72; i < 128; ++i) zeros += plain[i] == 0;
  EXPECT_LT(zeros, 12);
  BN_free(p);
  BN_free(y);
  BN_free(gb);
  BN_free(Y);
  BN_free(An);
  BN_free(K);
  BN_CTX_free(ctx);
}

TEST(RfbAuthOracle, ArdResponseOpensWithOpenSsl) {
  ArdOracle(64, 2);
  ArdOracle(64, 2);
  ArdOracle(128, 5);
  ArdOracle(192, 5);  // 4096-bit primes take too long to generate under ASan
}

}  // namespace
