// AES-GCM against OpenSSL's EVP GCM on every feature mask: random key sizes,
// IV lengths 1..64, AAD 0..300 and text 0..5000 bytes, sealed by one side and
// opened by the other; any flipped bit of text, AAD, IV or tag makes Open fail
// with a zeroed output, in place too.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "AesTestSupport.h"
#include "VAesGcm.h"
#include "VCryptoCore.h"

using namespace velmo;

namespace {

const EVP_CIPHER* GcmCipher(int kb) {
  return kb == 16 ? EVP_aes_128_gcm() : kb == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

struct Msg {
  std::vector<uint8_t> key, iv, aad, pt, ct, tag;
};

bool EvpSeal(Msg& m) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0, f = 0;
  bool ok = EVP_EncryptInit_ex(c, GcmCipher((int)m.key.size()), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, (int)m.iv.size(), nullptr) == 1 &&
            EVP_EncryptInit_ex(c, nullptr, nullptr, m.key.data(), m.iv.data()) == 1;
  if (ok && !m.aad.empty()) ok = EVP_EncryptUpdate(c, nullptr, &n, m.aad.data(), (int)m.aad.size()) == 1;
  m.ct.assign(m.pt.size() + 16, 0);
  n = 0;
  if (ok && !m.pt.empty()) ok = EVP_EncryptUpdate(c, m.ct.data(), &n, m.pt.data(), (int)m.pt.size()) == 1;
  if (ok) ok = EVP_EncryptFinal_ex(c, m.ct.data() + n, &f) == 1;
  m.ct.resize(m.pt.size());
  m.tag.assign(16, 0);
  if (ok) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, m.tag.data()) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok;
}

bool EvpOpen(const Msg& m, std::vector<uint8_t>* pt) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0, f = 0;
  std::vector<uint8_t> tag = m.tag;
  bool ok = EVP_DecryptInit_ex(c, GcmCipher((int)m.key.size()), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, (int)m.iv.size(), nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, m.key.data(), m.iv.data()) == 1;
  if (ok && !m.aad.empty()) ok = EVP_DecryptUpdate(c, nullptr, &n, m.aad.data(), (int)m.aad.size()) == 1;
  pt->assign(m.ct.size() + 16, 0);
  n = 0;
  if (ok && !m.ct.empty()) ok = EVP_DecryptUpdate(c, pt->data(), &n, m.ct.data(), (int)m.ct.size()) == 1;
  if (ok) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
  if (ok) ok = EVP_DecryptFinal_ex(c, pt->data() + n, &f) == 1;
  pt->resize(m.ct.size());
  EVP_CIPHER_CTX_free(c);
  return ok;
}

const uint8_t* Ptr(const std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }
uint8_t* Ptr(std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

bool Open(const Msg& m, std::vector<uint8_t>* out) {
  out->assign(m.ct.size(), 0xAA);
  return AesGcmOpen(m.key.data(), (int)m.key.size(), m.iv.data(), (int)m.iv.size(), Ptr(m.aad), (int)m.aad.size(),
                    Ptr(m.ct), (int)m.ct.size(), m.tag.data(), Ptr(*out));
}

class GcmOpenSsl : public aestest::FeatureMaskTest {};
INSTANTIATE_TEST_SUITE_P(Masks, GcmOpenSsl, testing::ValuesIn(aestest::FeatureMasks()), aestest::MaskName);

TEST_P(GcmOpenSsl, SealedByOneSideOpenedByTheOther) {
  aestest::Rng rng(0x6C + GetParam());
  for (int t = 0; t < 60; t++) {
    Msg m;
    const int kb = 16 + 8 * (int)rng.Below(3);
    m.key = rng.Bytes(kb);
    m.iv = rng.Bytes(t < 20 ? 12 : 1 + rng.Below(64));
    m.aad = rng.Bytes(rng.Below(301));
    m.pt = rng.Bytes(t % 10 == 0 ? 0 : rng.Below(5001));
    SCOPED_TRACE(testing::Message() << "kb " << kb << " iv " << m.iv.size() << " aad " << m.aad.size() << " text "
                                    << m.pt.size());
    // OpenSSL seals, we open.
    ASSERT_TRUE(EvpSeal(m));
    std::vector<uint8_t> out;
    ASSERT_TRUE(Open(m, &out));
    ASSERT_EQ(out, m.pt);
    // We seal (in place), OpenSSL opens.
    Msg ours = m;
    std::vector<uint8_t> buf = m.pt;
    uint8_t tag[16];
    ASSERT_TRUE(AesGcmSeal(m.key.data(), kb, m.iv.data(), (int)m.iv.size(), Ptr(m.aad), (int)m.aad.size(), Ptr(buf),
                           (int)buf.size(), Ptr(buf), tag));
    ours.ct = buf;
    ours.tag.assign(tag, tag + 16);
    ASSERT_EQ(ours.ct, m.ct);
    ASSERT_EQ(ours.tag, m.tag);
    std::vector<uint8_t> back;
    ASSERT_TRUE(EvpOpen(ours, &back));
    ASSERT_EQ(back, m.pt);
    // A flipped bit anywhere fails, leaving zeros.
    std::vector<uint8_t>* parts[] = {&m.ct, &m.aad, &m.iv, &m.tag};
    for (int p = 0; p < 4; p++) {
      std::vector<uint8_t>& part = *parts[p];
      if (part.empty()) continue;
      const size_t bit = rng.Below((uint32_t)part.size() * 8);
      part[bit / 8] ^= (uint8_t)(1 << (bit % 8));
      EXPECT_FALSE(Open(m, &out)) << "part " << p << " bit " << bit;
      EXPECT_TRUE(CtIsZero(Ptr(out), (int)out.size()));
      std::vector<uint8_t> evpOut;
      EXPECT_FALSE(EvpOpen(m, &evpOut));
      if (p != 0 && !m.ct.empty()) {
        std::vector<uint8_t> inplace = m.ct;
        EXPECT_FALSE(AesGcmOpen(m.key.data(), kb, m.iv.data(), (int)m.iv.size(), Ptr(m.aad), (int)m.aad.size(),
                                inplace.data(), (int)inplace.size(), m.tag.data(), inplace.data()));
        EXPECT_TRUE(CtIsZero(inplace.data(), (int)inplace.size()));
      }
      part[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    }
    ASSERT_TRUE(Open(m, &out));
  }
}

}  // namespace
