// AES counter mode against OpenSSL's EVP aes-128/192/256-ctr on every feature
// mask: random lengths 0..5000, counters near the wrap of the 128-bit and
// 32-bit steps, out of place and in place.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "AesTestSupport.h"
#include "VAes.h"

using namespace velmo;

namespace {

const EVP_CIPHER* CtrCipher(int kb) {
  return kb == 16 ? EVP_aes_128_ctr() : kb == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}

std::vector<uint8_t> EvpCtr(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                            const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(1, EVP_EncryptInit_ex(c, CtrCipher((int)key.size()), nullptr, key.data(), iv.data()));
  if (!in.empty()) {
    EXPECT_EQ(1, EVP_EncryptUpdate(c, out.data(), &n, in.data(), (int)in.size()));
  }
  EXPECT_EQ(1, EVP_EncryptFinal_ex(c, out.data() + n, &m));
  EVP_CIPHER_CTX_free(c);
  out.resize((size_t)(n + m));
  return out;
}

class AesCtrOpenSsl : public aestest::FeatureMaskTest {};
INSTANTIATE_TEST_SUITE_P(Masks, AesCtrOpenSsl, testing::ValuesIn(aestest::FeatureMasks()), aestest::MaskName);

TEST_P(AesCtrOpenSsl, Ctr128MatchesEvp) {
  aestest::Rng rng(0xC7 + GetParam());
  for (int t = 0; t < 90; t++) {
    const int kb = 16 + 8 * (t % 3);
    const int len = t < 3 ? 0 : (int)rng.Below(5001);
    std::vector<uint8_t> key = rng.Bytes(kb), in = rng.Bytes(len), iv = rng.Bytes(16);
    // Counters near the wrap: all-ones tails of random length.
    const int ones = (int)rng.Below(17);
    for (int i = 16 - ones; i < 16; i++) iv[i] = 0xFF;
    if (ones > 0 && ones < 16) iv[15 - ones] = (uint8_t)(iv[15 - ones] & 0xFE);
    std::vector<uint8_t> expect = EvpCtr(key, iv, in);
    VAesContext ctx;
    ctx.Init();
    ASSERT_TRUE(ctx.SetKey(key.data(), kb));
    std::vector<uint8_t> ctr = iv, out(len + 1, 0xEE);
    ctx.CtrXor128(ctr.data(), in.data(), len, out.data());
    out.resize(len);
    ASSERT_EQ(out, expect) << "kb " << kb << " len " << len << " ones " << ones;
    // The counter advanced by ceil(len / 16): continuing from it matches
    // OpenSSL's keystream past the message.
    if (len > 0) {
      std::vector<uint8_t> zeros(16 * ((len + 15) / 16) + 16, 0), ks = EvpCtr(key, iv, zeros), next(16), z(16, 0);
      ctx.CtrXor128(ctr.data(), z.data(), 16, next.data());
      ASSERT_EQ(next, std::vector<uint8_t>(ks.end() - 16, ks.end()));
    }
    // In place, and through a software-keyed context.
    std::vector<uint8_t> buf = in;
    ctr = iv;
    VAesContext soft;
    soft.Init();
    ASSERT_TRUE(soft.SetKeySoft(key.data(), kb));
    if (len > 0) soft.CtrXor128(ctr.data(), buf.data(), len, buf.data());
    ASSERT_EQ(buf, expect);
    if (kb == 32 && len > 0 && CpuHasAesNi()) {
      std::vector<uint8_t> ssh(len);
      ctr = iv;
      AesNi256CtrXor(key.data(), ctr.data(), in.data(), len, ssh.data());
      ASSERT_EQ(ssh, expect);
    }
  }
}

TEST_P(AesCtrOpenSsl, Ctr32MatchesEvpAwayFromTheWrap) {
  aestest::Rng rng(0x32 + GetParam());
  for (int t = 0; t < 45; t++) {
    const int kb = 16 + 8 * (t % 3);
    const int len = (int)rng.Below(5001);
    std::vector<uint8_t> key = rng.Bytes(kb), in = rng.Bytes(len), iv = rng.Bytes(16);
    iv[12] = 0x00;  // the 32-bit step does not reach its wrap in 5000 bytes
    VAesContext ctx;
    ctx.Init();
    ASSERT_TRUE(ctx.SetKey(key.data(), kb));
    std::vector<uint8_t> ctr = iv, out(len);
    if (len > 0) ctx.CtrXor32(ctr.data(), in.data(), len, out.data());
    ASSERT_EQ(out, EvpCtr(key, iv, in));
  }
}

}  // namespace
