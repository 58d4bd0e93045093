// DES and three-key triple DES against OpenSSL: des-ecb and des-cbc (through
// the "legacy" and "default" providers) and des-ede3-cbc on random keys,
// IVs and lengths.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

#include "AesTestSupport.h"
#include "VDes.h"

using namespace velmo;

namespace {

class DesOpenSsl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
  }
  static void TearDownTestSuite() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }
  void SetUp() override {
    if (!legacy_) GTEST_SKIP() << "OpenSSL legacy provider not available";
  }
  static OSSL_PROVIDER* legacy_;
  static OSSL_PROVIDER* default_;
};
OSSL_PROVIDER* DesOpenSsl::legacy_ = nullptr;
OSSL_PROVIDER* DesOpenSsl::default_ = nullptr;

std::vector<uint8_t> Evp(const char* name, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                         const std::vector<uint8_t>& in, bool enc) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(cipher, nullptr) << name;
  std::vector<uint8_t> out(in.size() + 8);
  if (!cipher) return out;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0, f = 0;
  EXPECT_EQ(1, EVP_CipherInit_ex(c, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc ? 1 : 0));
  EVP_CIPHER_CTX_set_padding(c, 0);
  EXPECT_EQ(1, EVP_CipherUpdate(c, out.data(), &n, in.data(), (int)in.size()));
  EXPECT_EQ(1, EVP_CipherFinal_ex(c, out.data() + n, &f));
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
  out.resize((size_t)(n + f));
  return out;
}

TEST_F(DesOpenSsl, EcbBlocks) {
  aestest::Rng rng(0xDE5);
  for (int t = 0; t < 300; t++) {
    std::vector<uint8_t> key = rng.Bytes(8), pt = rng.Bytes(8), out(8), back(8);
    DesBlock(pt.data(), out.data(), key.data(), 0);
    ASSERT_EQ(out, Evp("DES-ECB", key, {}, pt, true));
    DesBlock(out.data(), back.data(), key.data(), 1);
    ASSERT_EQ(back, pt);
  }
}

TEST_F(DesOpenSsl, CbcSingleAndTriple) {
  aestest::Rng rng(0x3DE5);
  for (int t = 0; t < 80; t++) {
    const bool triple = t % 2;
    const int len = 8 * (1 + (int)rng.Below(64));
    std::vector<uint8_t> key = rng.Bytes(triple ? 24 : 8), iv = rng.Bytes(8), pt = rng.Bytes(len), out(len);
    const char* name = triple ? "DES-EDE3-CBC" : "DES-CBC";
    std::vector<uint8_t> chain = iv;
    DesCbc(pt.data(), len, out.data(), chain.data(), key.data(), 0, triple);
    std::vector<uint8_t> expect = Evp(name, key, iv, pt, true);
    ASSERT_EQ(out, expect) << name << " " << len;
    ASSERT_EQ(chain, std::vector<uint8_t>(expect.end() - 8, expect.end()));
    // Decrypt our ciphertext in place; OpenSSL decrypts it too.
    chain = iv;
    DesCbc(out.data(), len, out.data(), chain.data(), key.data(), 1, triple);
    ASSERT_EQ(out, pt);
    ASSERT_EQ(Evp(name, key, iv, expect, false), pt);
  }
}

TEST_F(DesOpenSsl, VncResponseMatchesEcbOfTheReversedKey) {
  // "password" with each byte bit-reversed is 0e86ceceeef64e26.
  std::vector<uint8_t> key = aestest::Hex("0e86ceceeef64e26"), challenge(16);
  for (int i = 0; i < 16; i++) challenge[i] = (uint8_t)i;
  std::vector<uint8_t> out(16);
  for (int h = 0; h < 2; h++) {
    uint8_t iv[8] = {0};
    DesCbcEncrypt(challenge.data() + 8 * h, 8, out.data() + 8 * h, iv, key.data());
  }
  EXPECT_EQ(out, Evp("DES-ECB", key, {}, challenge, true));
  EXPECT_EQ(aestest::ToHex(out), "b866924125c8eebb9debc1db61c538e2");
}

}  // namespace
