// Digests against OpenSSL EVP on random lengths at odd addresses, with the
// processor features as found and with the SHA extensions forced off.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <vector>

#include "VCryptoBytes.h"
#include "VCryptoCore.h"
#include "VHash.h"

using namespace velmo;

namespace {

std::vector<uint8_t> Evp(const char* name, const uint8_t* p, size_t n) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EXPECT_NE(md, nullptr) << name;
  if (!md) return {};
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(p, n, out.data(), &len, md, nullptr), 1);
  out.resize(len);
  EVP_MD_free(md);
  return out;
}

std::vector<uint8_t> Ours(const char* name, const uint8_t* p, size_t n, std::mt19937& rng) {
  std::vector<uint8_t> out(64);
  std::string s = name;
  if (s == "MD4") {
    Md4Digest(p, (int)n, out.data());
    out.resize(16);
  } else if (s == "MD5") {
    Md5Digest(p, n, out.data());
    out.resize(16);
  } else if (s == "SHA1") {
    Sha1Digest(p, (int)n, out.data());
    out.resize(20);
  } else if (s == "SHA256") {
    Sha256Digest(p, (int)n, out.data());
    out.resize(32);
    // The streaming context in random pieces must agree.
    VSha256Context c;
    c.Init();
    for (size_t i = 0; i < n;) {
      size_t k = std::min(n - i, (size_t)(rng() % 700));
      c.Update(p + i, (int)k);
      i += k;
    }
    c.Final();
    EXPECT_EQ(0, memcmp(c.state, out.data(), 32));
  } else if (s == "SHA384" || s == "SHA512") {
    bool is384 = s == "SHA384";
    uint64_t w[8];
    if (is384)
      Sha384Digest(p, (int)n, w);
    else
      Sha512Digest(p, (int)n, w);
    for (int i = 0; i < 8; i++) StoreBE64(out.data() + 8 * i, w[i]);
    out.resize(is384 ? 48 : 64);
    VSha512Context c;
    if (is384)
      c.InitSha384();
    else
      c.InitSha512();
    for (size_t i = 0; i < n;) {
      size_t k = std::min(n - i, (size_t)(rng() % 900));
      c.Update(p + i, (int)k);
      i += k;
    }
    c.Final();
    uint8_t d[64];
    c.GetDigest(d, 64);
    EXPECT_EQ(0, memcmp(d, out.data(), out.size()));
  }
  return out;
}

}  // namespace

TEST(HashOpenSsl, RandomLengthsAtOddAddresses) {
  // MD4 lives in the legacy provider; keep the default one loaded beside it.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  ASSERT_NE(deflt, nullptr);
  std::mt19937 rng(2024);
  std::vector<uint8_t> data(100001 + 8);
  for (auto& b : data) b = (uint8_t)rng();
  const char* names[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
  for (int forced = 0; forced < 2; forced++) {
#ifdef VELMO_TEST_HOOKS
    CpuTestClearFeatures(forced ? (1u << 7) : 0);
#else
    if (forced) break;
#endif
    for (const char* name : names) {
      if (!legacy && std::string(name) == "MD4") {
        ADD_FAILURE() << "OpenSSL legacy provider unavailable: MD4 not checked";
        continue;
      }
      // 40 random lengths up to 100000 plus every length around the padding borders.
      std::vector<size_t> lens;
      for (size_t n = 0; n <= 260; n++) lens.push_back(n);
      for (int i = 0; i < 40; i++) lens.push_back(rng() % 100001);
      for (size_t n : lens) {
        const uint8_t* p = data.data() + 1 + rng() % 7;
        ASSERT_EQ(Ours(name, p, n, rng), Evp(name, p, n)) << name << " len " << n << " forced " << forced;
      }
    }
  }
#ifdef VELMO_TEST_HOOKS
  CpuTestClearFeatures(0);
#endif
  if (legacy) OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(deflt);
}
