// OpenSSL differential tests of ChaCha20, Poly1305 and the AEAD, under each
// processor-feature mask.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string.h>

#include "ChaChaTestUtil.h"
#include "VChaCha20.h"
#include "VChaCha20Poly1305.h"
#include "VPoly1305.h"

using namespace chacha_test;
using namespace velmo;

namespace {

// EVP "chacha20": its 16-byte IV is the 32-bit little-endian block counter
// followed by the 12-byte nonce.
Bytes OpenSslChaCha20(const Bytes& key, const Bytes& nonce, uint32_t counter, const Bytes& in) {
  uint8_t iv[16];
  for (int i = 0; i < 4; i++) iv[i] = (uint8_t)(counter >> (8 * i));
  memcpy(iv + 4, nonce.data(), 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), (int)in.size()), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n1 + n2);
  return out;
}

void OpenSslSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain,
                 Bytes* cipher, Bytes* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  cipher->assign(plain.size() + 16, 0);
  tag->assign(16, 0);
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()), 1);
  if (!aad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), (int)aad.size()), 1);
  }
  int total = 0;
  if (!plain.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, cipher->data(), &n, plain.data(), (int)plain.size()), 1);
    total = n;
  }
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, cipher->data() + total, &n), 1);
  total += n;
  cipher->resize(total);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag->data()), 1);
  EVP_CIPHER_CTX_free(ctx);
}

bool OpenSslOpen(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& cipher,
                 const Bytes& tag, Bytes* plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, total = 0;
  plain->assign(cipher.size() + 16, 0);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()), 1);
  if (!aad.empty()) {
    EXPECT_EQ(EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), (int)aad.size()), 1);
  }
  if (!cipher.empty()) {
    EXPECT_EQ(EVP_DecryptUpdate(ctx, plain->data(), &n, cipher.data(), (int)cipher.size()), 1);
    total = n;
  }
  Bytes t = tag;
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, t.data()), 1);
  const int ok = EVP_DecryptFinal_ex(ctx, plain->data() + total, &n);
  EVP_CIPHER_CTX_free(ctx);
  plain->resize(cipher.size());
  return ok == 1;
}

Bytes OpenSslPoly1305(const Bytes& key, const Bytes& msg) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EXPECT_NE(mac, nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  Bytes tag(16);
  size_t outLen = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), nullptr), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx, tag.data(), &outLen, tag.size()), 1);
  EXPECT_EQ(outLen, 16u);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return tag;
}

class OpenSslDiff : public FeatureMaskTest {};
CHACHA_INSTANTIATE_MASKS(OpenSslDiff);

TEST_P(OpenSslDiff, ChaCha20) {
  std::mt19937_64 rng(1001);
  for (int round = 0; round < 300; round++) {
    const size_t len = (round < 40) ? (size_t)round * 17 : rng() % 3000;
    const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12), in = RandomBytes(rng, len);
    const uint32_t blocks = (uint32_t)((len + 63) / 64);
    uint32_t counter = (uint32_t)rng();
    // Stay inside one call's range; every fourth round takes the largest counter.
    if ((uint64_t)counter + blocks > 0x100000000ull || round % 4 == 0)
      counter = (uint32_t)(0x100000000ull - (blocks ? blocks : 1));
    Bytes out(len, 0);
    ASSERT_TRUE(ChaCha20XorCore(key.data(), nonce.data(), counter, in.data(), (int32_t)len, out.data()));
    ASSERT_EQ(out, OpenSslChaCha20(key, nonce, counter, in)) << "len " << len << " counter " << counter;
  }
}

TEST_P(OpenSslDiff, Poly1305) {
  std::mt19937_64 rng(1002);
  for (int round = 0; round < 400; round++) {
    const size_t len = (round < 100) ? (size_t)round : rng() % 4000;
    const Bytes key = RandomBytes(rng, 32), msg = RandomBytes(rng, len);
    Bytes tag(16);
    Poly1305Mac(key.data(), msg.data(), (int32_t)len, tag.data());
    ASSERT_EQ(tag, OpenSslPoly1305(key, msg)) << "len " << len;
  }
}

// Sealed by one side and opened by the other, with random additional data of
// 0..300 bytes and text of 0..5000 bytes; a flipped bit makes both refuse.
TEST_P(OpenSslDiff, Aead) {
  std::mt19937_64 rng(1003);
  for (int round = 0; round < 120; round++) {
    const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
    const Bytes aad = RandomBytes(rng, rng() % 301), plain = RandomBytes(rng, rng() % 5001);
    // Ours to OpenSSL.
    Bytes ct(plain.size()), tag(16);
    ChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), (int32_t)aad.size(), plain.data(),
                         (int32_t)plain.size(), ct.data(), tag.data());
    Bytes back;
    ASSERT_TRUE(OpenSslOpen(key, nonce, aad, ct, tag, &back)) << round;
    ASSERT_EQ(back, plain);
    // OpenSSL to ours.
    Bytes ct2, tag2;
    OpenSslSeal(key, nonce, aad, plain, &ct2, &tag2);
    ASSERT_EQ(ct2, ct);
    ASSERT_EQ(tag2, tag);
    Bytes mine(ct2.size());
    ASSERT_TRUE(ChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), (int32_t)aad.size(),
                                     ct2.data(), (int32_t)ct2.size(), tag2.data(), mine.data()));
    ASSERT_EQ(mine, plain);
    // One flipped bit in additional data, text or tag.
    const int field = (int)(rng() % 3);
    Bytes a = aad, c = ct2, t = tag2;
    Bytes& target = field == 0 ? a : field == 1 ? c : t;
    if (target.empty()) continue;
    const size_t bit = rng() % (target.size() * 8);
    target[bit / 8] ^= (uint8_t)(1u << (bit % 8));
    Bytes refused(c.size(), 0xEE);
    EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), a.data(), (int32_t)a.size(), c.data(),
                                      (int32_t)c.size(), t.data(), refused.data()));
    EXPECT_EQ(refused, Bytes(c.size(), 0));
    Bytes theirs;
    EXPECT_FALSE(OpenSslOpen(key, nonce, a, c, t, &theirs));
  }
}

}  // namespace
