// P-256 and P-384 ECDH against the Wycheproof files: every verdict must
// match. Points other than 04 || x || y of the curve width are refused by the
// adapter (compressed points are "acceptable" to refuse); SPKI cases whose
// ASN.1 differs from the plain named-curve form are counted as skipped.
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

bool LoadOrSkip(const char* name, wycheproof::File* f) {
  if (wycheproof::Load(name, f)) return true;
  return false;
}

// ECDH adapter: public is 04 || x || y of the curve's width, else refused.
bool EcdhAdapter(int w, const Bytes& pubPoint, const Bytes& privHex, uint8_t* out) {
  Bytes priv = FitScalar(privHex, (size_t)w);
  memset(out, 0, (size_t)w);
  if (priv.empty() || pubPoint.size() != (size_t)(2 * w + 1) || pubPoint[0] != 4) return false;
  return w == 32 ? P256Ecdh(priv.data(), pubPoint.data() + 1, out) : P384Ecdh(priv.data(), pubPoint.data() + 1, out);
}

void RunEcdh(const char* file, int w, const char* spkiPrefix, int* checkedOut, int* skippedOut) {
  wycheproof::File f;
  ASSERT_TRUE(LoadOrSkip(file, &f)) << f.error;
  Bytes prefix = spkiPrefix ? H(spkiPrefix) : Bytes();
  int checked = 0, skipped = 0;
  for (const auto& g : f.root["testGroups"].items)
    for (const auto& t : g["tests"].items) {
      Bytes pub = H(t["public"].str), priv = H(t["private"].str), shared = H(t["shared"].str);
      std::string res = t["result"].str;
      if (spkiPrefix) {
        if (pub.size() != prefix.size() + (size_t)(2 * w + 1) || memcmp(pub.data(), prefix.data(), prefix.size())) {
          skipped++;
          continue;
        }
        pub.erase(pub.begin(), pub.begin() + (std::ptrdiff_t)prefix.size());
      }
      uint8_t out[48];
      bool ok = EcdhAdapter(w, pub, priv, out);
      if (res == "valid") {
        EXPECT_TRUE(ok) << file << " tcId " << t["tcId"].Int() << " " << t["comment"].str;
        EXPECT_EQ(ToHex(out, (size_t)w), ToHex(shared)) << file << " tcId " << t["tcId"].Int();
      } else if (res == "invalid") {
        EXPECT_FALSE(ok) << file << " tcId " << t["tcId"].Int() << " " << t["comment"].str;
      } else if (ok) {
        EXPECT_EQ(ToHex(out, (size_t)w), ToHex(shared)) << file << " tcId " << t["tcId"].Int();
      }
      if (!ok) {
        EXPECT_TRUE(CtIsZero(out, w));
      }
      checked++;
    }
  *checkedOut = checked;
  *skippedOut = skipped;
}

TEST(Wycheproof, EcdhP256AndP384) {
  wycheproof::File probe;
  if (!wycheproof::Load("ecdh_secp256r1_ecpoint_test.json", &probe)) GTEST_SKIP() << probe.error;
  int c, s;
  RunEcdh("ecdh_secp256r1_ecpoint_test.json", 32, nullptr, &c, &s);
  EXPECT_GT(c, 300);
  RunEcdh("ecdh_secp384r1_ecpoint_test.json", 48, nullptr, &c, &s);
  EXPECT_GT(c, 700);
  RunEcdh("ecdh_secp256r1_test.json", 32, "3059301306072a8648ce3d020106082a8648ce3d030107034200", &c, &s);
  EXPECT_GT(c, 300);
  printf("ecdh_secp256r1_test.json: %d checked, %d skipped (ASN.1 forms)\n", c, s);
  RunEcdh("ecdh_secp384r1_test.json", 48, "3076301006072a8648ce3d020106052b81040022036200", &c, &s);
  EXPECT_GT(c, 700);
  printf("ecdh_secp384r1_test.json: %d checked, %d skipped (ASN.1 forms)\n", c, s);
}

}  // namespace
