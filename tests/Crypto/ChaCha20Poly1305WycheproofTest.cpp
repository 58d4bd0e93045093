// Wycheproof chacha20_poly1305_test.json: every verdict must match, under each
// processor-feature mask.
#include <gtest/gtest.h>

#include "ChaChaTestUtil.h"
#include "VChaCha20Poly1305.h"
#include "WycheproofJson.h"

using namespace chacha_test;
using namespace velmo;

namespace {

enum class AeadVerdict { Accepted, Rejected, InvalidNonceSize, InvalidKeySize };

// The adapter the vectors run through: the AEAD takes 12-byte nonces and
// 32-byte keys only; anything else is refused before the primitive is called.
AeadVerdict OpenAdapter(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& ct,
                        const Bytes& tag, Bytes* plain) {
  if (nonce.size() != 12) return AeadVerdict::InvalidNonceSize;
  if (key.size() != 32) return AeadVerdict::InvalidKeySize;
  if (tag.size() != 16) return AeadVerdict::Rejected;
  plain->assign(ct.size(), 0xEE);
  const bool ok = ChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), (int32_t)aad.size(),
                                       ct.data(), (int32_t)ct.size(), tag.data(), plain->data());
  return ok ? AeadVerdict::Accepted : AeadVerdict::Rejected;
}

class AeadWycheproof : public FeatureMaskTest {};
CHACHA_INSTANTIATE_MASKS(AeadWycheproof);

TEST_P(AeadWycheproof, AllVerdictsMatch) {
  wycheproof::File file;
  if (!wycheproof::Load("chacha20_poly1305_test.json", &file)) GTEST_SKIP() << file.error;
  int checked = 0, refusedNonce = 0;
  for (const wycheproof::Json& group : file.root["testGroups"].items) {
    for (const wycheproof::Json& t : group["tests"].items) {
      const int id = t["tcId"].Int();
      const Bytes key = wycheproof::Hex(t["key"].str), nonce = wycheproof::Hex(t["iv"].str);
      const Bytes aad = wycheproof::Hex(t["aad"].str), msg = wycheproof::Hex(t["msg"].str);
      const Bytes ct = wycheproof::Hex(t["ct"].str), tag = wycheproof::Hex(t["tag"].str);
      const std::string result = t["result"].str;
      Bytes plain;
      const AeadVerdict v = OpenAdapter(key, nonce, aad, ct, tag, &plain);
      if (result == "valid") {
        ASSERT_EQ(v, AeadVerdict::Accepted) << "tcId " << id;
        EXPECT_EQ(plain, msg) << "tcId " << id;
        // Sealing reproduces the ciphertext and the tag.
        Bytes sealedCt(msg.size()), sealedTag(16);
        ChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), (int32_t)aad.size(), msg.data(),
                             (int32_t)msg.size(), sealedCt.data(), sealedTag.data());
        EXPECT_EQ(sealedCt, ct) << "tcId " << id;
        EXPECT_EQ(sealedTag, tag) << "tcId " << id;
      } else {
        ASSERT_NE(v, AeadVerdict::Accepted) << "tcId " << id << " (" << result << ")";
        if (v == AeadVerdict::InvalidNonceSize) {
          refusedNonce++;
        } else if (v == AeadVerdict::Rejected) {
          EXPECT_EQ(plain, Bytes(ct.size(), 0)) << "tcId " << id << ": output must be zeroed";
        }
      }
      checked++;
    }
  }
  EXPECT_EQ(checked, file.root["numberOfTests"].Int());
  EXPECT_GT(refusedNonce, 0);
}

}  // namespace
