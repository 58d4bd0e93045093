// HMAC against OpenSSL EVP_MAC over the eight hashes: random keys of 0..200
// bytes (crossing the 64/65 and 128/129 block borders) and random messages,
// through contexts in random pieces, precomputed keys, MacShort and one-shots.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <random>
#include <string>
#include <vector>

#include "VCryptoCore.h"
#include "VHmac.h"

using namespace velmo;

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes EvpHmac(EVP_MAC* mac, const char* digest, const Bytes& key, const Bytes& msg) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char*)digest, 0),
                          OSSL_PARAM_construct_end()};
  // EVP_MAC_init refuses a null key pointer even with length 0.
  static const uint8_t empty[1] = {0};
  EXPECT_EQ(EVP_MAC_init(ctx, key.empty() ? empty : key.data(), key.size(), params), 1) << digest;
  EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
  Bytes out(64);
  size_t len = 0;
  EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &len, out.size()), 1);
  out.resize(len);
  EVP_MAC_CTX_free(ctx);
  return out;
}

struct Alg {
  HmacAlg alg;
  const char* name;
  int tag;
};
const Alg kAlgs[] = {{HmacAlg_Md5, "MD5", 16},           {HmacAlg_Sha1, "SHA1", 20},
                     {HmacAlg_Sha224, "SHA224", 28},     {HmacAlg_Sha256, "SHA256", 32},
                     {HmacAlg_Sha384, "SHA384", 48},     {HmacAlg_Sha512, "SHA512", 64},
                     {HmacAlg_Sha512_224, "SHA512-224", 28}, {HmacAlg_Sha512_256, "SHA512-256", 32}};

}  // namespace

TEST(HmacOpenSsl, RandomKeysAndMessages) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ASSERT_NE(mac, nullptr);
  std::mt19937 rng(77);
  for (int forced = 0; forced < 2; forced++) {
#ifdef VELMO_TEST_HOOKS
    CpuTestClearFeatures(forced ? (1u << 7) : 0);
#else
    if (forced) break;
#endif
    for (const Alg& a : kAlgs) {
      bool wide = a.alg >= HmacAlg_Sha384 && a.alg <= HmacAlg_Sha512_256;
      std::vector<int> keyLens = {0, 1, 63, 64, 65, 127, 128, 129, 200};
      for (int i = 0; i < 30; i++) keyLens.push_back((int)(rng() % 201));
      for (size_t index = 0; index < keyLens.size(); index++) {
        int keyLen = keyLens[index];
        Bytes key(keyLen + 1), msg;
        for (auto& b : key) b = (uint8_t)rng();
        key.pop_back();
        // The empty message with every fixed key length, then random lengths.
        size_t msgLen = index < 9 ? 0 : rng() % 3 == 0 ? rng() % 120 : rng() % 3000;
        for (size_t i = 0; i < msgLen; i++) msg.push_back((uint8_t)rng());
        Bytes want = EvpHmac(mac, a.name, key, msg);
        ASSERT_EQ((int)want.size(), a.tag);
        SCOPED_TRACE(testing::Message() << a.name << " key " << keyLen << " msg " << msgLen << " forced " << forced);
        Bytes got(a.tag), viaShort(a.tag);
        if (wide) {
          VHmac512Context c;
          ASSERT_TRUE(c.Init(a.alg, key.data(), keyLen));
          for (size_t i = 0; i < msgLen;) {
            size_t k = std::min(msgLen - i, (size_t)(rng() % 300));
            c.Update(msg.data() + i, (int)k);
            i += k;
          }
          c.Final(a.alg, got.data(), a.tag);
          VHmac512Key k;
          ASSERT_TRUE(k.Init(a.alg, key.data(), keyLen));
          if (msgLen <= 111) {
            k.MacShort(msg.data(), (int)msgLen, viaShort.data());
            EXPECT_EQ(viaShort, want);
          }
        } else {
          VHmacContext c;
          ASSERT_TRUE(c.Init(a.alg, key.data(), keyLen));
          for (size_t i = 0; i < msgLen;) {
            size_t k = std::min(msgLen - i, (size_t)(rng() % 300));
            c.Update(msg.data() + i, (int)k);
            i += k;
          }
          c.Final(a.alg, got.data(), a.tag);
          VHmacKey k;
          ASSERT_TRUE(k.Init(a.alg, key.data(), keyLen));
          if (msgLen <= 55) {
            k.MacShort(msg.data(), (int)msgLen, viaShort.data());
            EXPECT_EQ(viaShort, want);
          }
        }
        ASSERT_EQ(got, want);
        Bytes one(a.tag);
        bool haveOneShot = true;
        switch (a.alg) {
          case HmacAlg_Md5: HmacMd5(key.data(), keyLen, msg.data(), (int)msgLen, one.data()); break;
          case HmacAlg_Sha1: HmacSha1(key.data(), keyLen, msg.data(), (int)msgLen, one.data()); break;
          case HmacAlg_Sha256: HmacSha256(key.data(), keyLen, msg.data(), (int)msgLen, one.data()); break;
          case HmacAlg_Sha384: HmacSha384(key.data(), keyLen, msg.data(), (int)msgLen, one.data()); break;
          default: haveOneShot = false;
        }
        if (haveOneShot) {
          EXPECT_EQ(one, want);
        }
      }
    }
  }
#ifdef VELMO_TEST_HOOKS
  CpuTestClearFeatures(0);
#endif
  EVP_MAC_free(mac);
}
