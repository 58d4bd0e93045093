// HMAC against the Wycheproof MAC vectors: every verdict must match. Groups
// with truncated tags compare the leading bytes of the full tag.
#include <gtest/gtest.h>

#include <cstring>

#include "VCryptoCore.h"
#include "VHmac.h"
#include "WycheproofJson.h"

using namespace velmo;

namespace {

void RunFile(const char* name, HmacAlg alg, int fullTag) {
  wycheproof::File f;
  if (!wycheproof::Load(name, &f)) {
    if (f.missing) GTEST_SKIP() << f.error;
    FAIL() << f.error;
  }
  bool wide = alg >= HmacAlg_Sha384;
  int checked = 0;
  for (int forced = 0; forced < 2; forced++) {
#ifdef VELMO_TEST_HOOKS
    CpuTestClearFeatures(forced ? (1u << 7) : 0);
#else
    if (forced) break;
#endif
    for (const wycheproof::Json& group : f.root["testGroups"].items) {
      int tagBytes = group["tagSize"].Int() / 8;
      ASSERT_GT(tagBytes, 0);
      ASSERT_LE(tagBytes, fullTag);
      for (const wycheproof::Json& t : group["tests"].items) {
        auto key = wycheproof::Hex(t["key"].str);
        auto msg = wycheproof::Hex(t["msg"].str);
        auto tag = wycheproof::Hex(t["tag"].str);
        const std::string& result = t["result"].str;
        uint8_t full[64];
        if (wide) {
          VHmac512Context c;
          ASSERT_TRUE(c.Init(alg, key.data(), (int)key.size()));
          c.Update(msg.data(), (int)msg.size());
          c.Final(alg, full, fullTag);
        } else {
          VHmacContext c;
          ASSERT_TRUE(c.Init(alg, key.data(), (int)key.size()));
          c.Update(msg.data(), (int)msg.size());
          c.Final(alg, full, fullTag);
        }
        bool match = (int)tag.size() == tagBytes && CtMemEqual(full, tag.data(), tagBytes);
        EXPECT_EQ(match, result == "valid") << name << " tcId " << t["tcId"].Int() << " " << t["comment"].str;
        EXPECT_NE(result, "acceptable") << "unexpected verdict in " << name;
        checked++;
      }
    }
  }
#ifdef VELMO_TEST_HOOKS
  CpuTestClearFeatures(0);
#endif
  EXPECT_GE(checked, f.root["numberOfTests"].Int());
}

}  // namespace

TEST(HmacWycheproof, Sha1) { RunFile("hmac_sha1_test.json", HmacAlg_Sha1, 20); }
TEST(HmacWycheproof, Sha256) { RunFile("hmac_sha256_test.json", HmacAlg_Sha256, 32); }
TEST(HmacWycheproof, Sha384) { RunFile("hmac_sha384_test.json", HmacAlg_Sha384, 48); }
TEST(HmacWycheproof, Sha512) { RunFile("hmac_sha512_test.json", HmacAlg_Sha512, 64); }

TEST(WycheproofJson, ParsesTheShapesTheVectorsUse) {
  wycheproof::Json j;
  std::string err;
  ASSERT_TRUE(wycheproof::Parse(R"({"a": [1, -2.5e1, true, false, null], "s": "x\"\u00e9\ud83d\ude00", "o": {}})", &j, &err)) << err;
  EXPECT_EQ(j["a"].items.size(), 5u);
  EXPECT_EQ(j["a"].items[1].number, -25);
  EXPECT_TRUE(j["a"].items[2].boolean);
  EXPECT_EQ(j["s"].str, "x\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(j["missing"].type, wycheproof::Json::Null);
  EXPECT_FALSE(wycheproof::Parse("{\"a\": [1, 2}", &j, &err));
  EXPECT_FALSE(wycheproof::Parse("[1] x", &j, &err));
  bool ok;
  EXPECT_EQ(wycheproof::Hex("00ff10", &ok), std::vector<uint8_t>({0, 255, 16}));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(wycheproof::Hex("abc", &ok).empty());
  EXPECT_FALSE(ok);
}
