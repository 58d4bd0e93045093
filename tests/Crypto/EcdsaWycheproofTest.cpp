// ECDSA verification on P-256 and P-384 against the Wycheproof files, DER
// signatures through EcdsaSigFromDer and P1363 ones at their fixed width:
// every verdict must match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VCryptoCore.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "WycheproofJson.h"
#include "CurveTestUtil.h"

using namespace velmo;
using namespace curvetest;

namespace {

enum SigForm { Der, P1363 };

void RunEcdsa(const char* file, int w, SigForm form) {
  wycheproof::File f;
  ASSERT_TRUE(wycheproof::Load(file, &f)) << f.error;
  int checked = 0;
  for (const auto& g : f.root["testGroups"].items) {
    Bytes pub = H(g["publicKey"]["uncompressed"].str);
    ASSERT_EQ(pub.size(), (size_t)(2 * w + 1));
    std::string sha = g["sha"].str;
    for (const auto& t : g["tests"].items) {
      Bytes msg = H(t["msg"].str), sig = H(t["sig"].str);
      Bytes dig = Digest(sha, msg);
      std::vector<uint8_t> rs(2 * (size_t)w, 0);
      bool decoded;
      if (form == Der)
        decoded = EcdsaSigFromDer(sig.data(), (int)sig.size(), rs.data(), rs.data() + w, w);
      else
        decoded = sig.size() == (size_t)(2 * w) && (memcpy(rs.data(), sig.data(), sig.size()), true);
      bool ok = false;
      if (decoded) {
        if (w == 32) {
          ok = P256VerifyDigest(pub.data() + 1, dig.data(), (int)dig.size(), rs.data());
        } else if (w == 48) {
          ok = P384VerifyDigest(pub.data() + 1, dig.data(), (int)dig.size(), rs.data());
        } else {
          Bytes e(66, 0);
          memcpy(e.data() + 2, dig.data(), 64);
          ok = P521Verify(pub.data() + 1, e.data(), rs.data());
        }
      }
      bool valid = t["result"].str == "valid";
      EXPECT_EQ(ok, valid) << file << " tcId " << t["tcId"].Int() << " " << t["comment"].str;
      checked++;
    }
  }
  EXPECT_GT(checked, 200) << file;
}

TEST(Wycheproof, EcdsaP256) {
  wycheproof::File probe;
  if (!wycheproof::Load("ecdsa_secp256r1_sha256_test.json", &probe)) GTEST_SKIP() << probe.error;
  RunEcdsa("ecdsa_secp256r1_sha256_test.json", 32, Der);
  RunEcdsa("ecdsa_secp256r1_sha256_p1363_test.json", 32, P1363);
  RunEcdsa("ecdsa_secp256r1_sha512_test.json", 32, Der);
  RunEcdsa("ecdsa_secp256r1_sha512_p1363_test.json", 32, P1363);
}

TEST(Wycheproof, EcdsaP384) {
  wycheproof::File probe;
  if (!wycheproof::Load("ecdsa_secp384r1_sha384_test.json", &probe)) GTEST_SKIP() << probe.error;
  RunEcdsa("ecdsa_secp384r1_sha384_test.json", 48, Der);
  RunEcdsa("ecdsa_secp384r1_sha384_p1363_test.json", 48, P1363);
  RunEcdsa("ecdsa_secp384r1_sha256_test.json", 48, Der);
  RunEcdsa("ecdsa_secp384r1_sha512_test.json", 48, Der);
  RunEcdsa("ecdsa_secp384r1_sha512_p1363_test.json", 48, P1363);
}

}  // namespace
