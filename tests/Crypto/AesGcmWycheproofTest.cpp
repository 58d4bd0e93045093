// AES-GCM against the Wycheproof vectors on every feature mask: every verdict
// must match. Valid vectors seal to the listed ciphertext and tag and open;
// invalid ones (modified tags, zero-length IVs) fail, Open leaving a zeroed
// output and Seal refusing an empty IV with a zeroed tag.
#include <gtest/gtest.h>

#include <vector>

#include "AesTestSupport.h"
#include "VAesGcm.h"
#include "VCryptoCore.h"
#include "WycheproofJson.h"

using namespace velmo;

namespace {

class GcmWycheproof : public aestest::FeatureMaskTest {};
INSTANTIATE_TEST_SUITE_P(Masks, GcmWycheproof, testing::ValuesIn(aestest::FeatureMasks()), aestest::MaskName);

uint8_t* Ptr(std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

TEST_P(GcmWycheproof, EveryVerdictMatches) {
  wycheproof::File f;
  if (!wycheproof::Load("aes_gcm_test.json", &f)) {
    if (f.missing) GTEST_SKIP() << f.error;
    FAIL() << f.error;
  }
  int checked = 0;
  for (const wycheproof::Json& group : f.root["testGroups"].items) {
    ASSERT_EQ(group["tagSize"].Int(), 128) << "only 16-byte tags exist here";
    for (const wycheproof::Json& t : group["tests"].items) {
      SCOPED_TRACE(testing::Message() << "tcId " << t["tcId"].Int() << " " << t["comment"].str);
      auto key = wycheproof::Hex(t["key"].str), iv = wycheproof::Hex(t["iv"].str), aad = wycheproof::Hex(t["aad"].str);
      auto msg = wycheproof::Hex(t["msg"].str), ct = wycheproof::Hex(t["ct"].str), tag = wycheproof::Hex(t["tag"].str);
      const std::string& result = t["result"].str;
      ASSERT_NE(result, "acceptable");
      ASSERT_EQ(tag.size(), 16u);
      const bool valid = result == "valid";

      std::vector<uint8_t> out(ct.size(), 0xAA);
      const bool opened = AesGcmOpen(key.data(), (int)key.size(), Ptr(iv), (int)iv.size(), Ptr(aad), (int)aad.size(),
                                     Ptr(ct), (int)ct.size(), tag.data(), Ptr(out));
      EXPECT_EQ(opened, valid);
      if (valid) {
        EXPECT_EQ(out, msg);
      } else {
        EXPECT_TRUE(CtIsZero(Ptr(out), (int)out.size()));
      }

      std::vector<uint8_t> sealed(msg.size());
      uint8_t sealedTag[16];
      const bool ok = AesGcmSeal(key.data(), (int)key.size(), Ptr(iv), (int)iv.size(), Ptr(aad), (int)aad.size(),
                                 Ptr(msg), (int)msg.size(), Ptr(sealed), sealedTag);
      if (iv.empty()) {
        EXPECT_FALSE(ok) << "a zero-length IV is refused";
        EXPECT_TRUE(CtIsZero(sealedTag, 16));
      } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(sealed, ct);
        EXPECT_EQ(std::vector<uint8_t>(sealedTag, sealedTag + 16) == tag, valid);
      }
      checked++;
    }
  }
  EXPECT_EQ(checked, f.root["numberOfTests"].Int());
}

}  // namespace
