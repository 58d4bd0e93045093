// The public-exponent engine on the real RSA keys of the Wycheproof RSA-PSS
// files: for every valid signature s, s^e mod n is an EMSA-PSS encoded
// message (RFC 8017 9.1.1: the leading 8 emLen - emBits bits zero, the last
// byte 0xbc), and the constant-time engine gives the same bytes for every
// signature below the modulus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VModExp.h"
#include "WycheproofJson.h"

using namespace velmo;

TEST(ModExpWycheproof, RsaPssSignaturesOpenToEncodedMessages) {
  const char* files[] = {"rsa_pss_2048_sha256_mgf1_0_test.json",  "rsa_pss_2048_sha256_mgf1_32_test.json",
                         "rsa_pss_2048_sha384_mgf1_48_test.json", "rsa_pss_3072_sha256_mgf1_32_test.json",
                         "rsa_pss_4096_sha256_mgf1_32_test.json", "rsa_pss_4096_sha384_mgf1_48_test.json"};
  int valid = 0, compared = 0;
  for (const char* name : files) {
    wycheproof::File f;
    if (!wycheproof::Load(name, &f)) {
      if (f.missing) GTEST_SKIP() << f.error;
      FAIL() << f.error;
    }
    for (const wycheproof::Json& group : f.root["testGroups"].items) {
      const std::vector<uint8_t> n = wycheproof::Hex(group["publicKey"]["modulus"].str);
      const std::vector<uint8_t> e = wycheproof::Hex(group["publicKey"]["publicExponent"].str);
      // n as written may carry a leading zero byte; the results keep its length.
      size_t lead = 0;
      while (lead < n.size() && n[lead] == 0) lead++;
      ASSERT_LT(lead, n.size());
      int top = 0;
      for (uint8_t b = n[lead]; b; b >>= 1) top++;
      const size_t modBits = (n.size() - lead - 1) * 8 + (size_t)top;
      const size_t emBits = modBits - 1, emLen = (emBits + 7) / 8;
      for (const wycheproof::Json& t : group["tests"].items) {
        const std::vector<uint8_t> s = wycheproof::Hex(t["sig"].str);
        std::vector<uint8_t> pub(n.size()), sec(n.size());
        ASSERT_TRUE(MontModExpPublic(s.data(), (uint32_t)s.size(), e.data(), (uint32_t)e.size(), n.data(),
                                     (uint32_t)n.size(), pub.data()));
        // Signatures no longer than n: both engines agree (the secret one on
        // any base, reduced or not).
        if (s.size() <= n.size() + 1) {
          ASSERT_TRUE(MontModExpSecret(s.data(), (uint32_t)s.size(), e.data(), (uint32_t)e.size(), n.data(),
                                       (uint32_t)n.size(), sec.data()));
          ASSERT_EQ(pub, sec) << name << " tcId " << t["tcId"].Int();
          compared++;
        }
        if (t["result"].str != "valid") continue;
        // EM is the last emLen bytes; everything before it is zero.
        const size_t off = n.size() - emLen;
        for (size_t i = 0; i < off; i++) ASSERT_EQ(pub[i], 0) << name << " tcId " << t["tcId"].Int();
        const unsigned unusedBits = (unsigned)(8 * emLen - emBits);
        EXPECT_EQ(pub[off] >> (8 - unusedBits), 0) << name << " tcId " << t["tcId"].Int();
        EXPECT_EQ(pub.back(), 0xbc) << name << " tcId " << t["tcId"].Int();
        valid++;
      }
    }
  }
  EXPECT_GT(valid, 100);
  EXPECT_GT(compared, 200);
}
