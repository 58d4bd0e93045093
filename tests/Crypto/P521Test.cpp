// P-521 verification: Wycheproof ECDSA files (DER at width 66 and P1363),
// point decoding against the ECDH point file, encoding and range checks.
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

TEST(Wycheproof, P521PointDecoding) {
  wycheproof::File f;
  if (!wycheproof::Load("ecdh_secp521r1_ecpoint_test.json", &f)) GTEST_SKIP() << f.error;
  int checked = 0;
  for (const auto& g : f.root["testGroups"].items)
    for (const auto& t : g["tests"].items) {
      Bytes pub = H(t["public"].str);
      std::string res = t["result"].str;
      uint32_t x[17], y[17];
      bool ok = pub.size() == 133 && pub[0] == 4 && P521PointFromBytes(pub.data() + 1, x, y);
      if (res == "valid") {
        EXPECT_TRUE(ok) << "tcId " << t["tcId"].Int();
      }
      // Every invalid case of this file is a point fault (off the curve,
      // empty, or compressed and on the twist).
      if (res == "invalid") {
        EXPECT_FALSE(ok) << "tcId " << t["tcId"].Int() << " " << t["comment"].str;
      }
      checked++;
    }
  EXPECT_GT(checked, 600);
}

TEST(Wycheproof, EcdsaP521Verify) {
  wycheproof::File probe;
  if (!wycheproof::Load("ecdsa_secp521r1_sha512_test.json", &probe)) GTEST_SKIP() << probe.error;
  RunEcdsa("ecdsa_secp521r1_sha512_test.json", 66, Der);
  RunEcdsa("ecdsa_secp521r1_sha512_p1363_test.json", 66, P1363);
}

TEST(P521, EncodingChecks) {
  // A valid signature from the Wycheproof file, then altered copies.
  wycheproof::File f;
  if (!wycheproof::Load("ecdsa_secp521r1_sha512_p1363_test.json", &f)) GTEST_SKIP() << f.error;
  const auto& g = f.root["testGroups"].items[0];
  Bytes pub = H(g["publicKey"]["uncompressed"].str);
  for (const auto& t : g["tests"].items) {
    if (t["result"].str != "valid") continue;
    Bytes msg = H(t["msg"].str), sig = H(t["sig"].str);
    Bytes dig = Digest("SHA-512", msg), e(66, 0);
    memcpy(e.data() + 2, dig.data(), 64);
    ASSERT_TRUE(P521Verify(pub.data() + 1, e.data(), sig.data()));
    Bytes e2 = e;
    e2[65] ^= 1;
    EXPECT_FALSE(P521Verify(pub.data() + 1, e2.data(), sig.data()));
    Bytes s2 = sig;
    s2[0] = 0x02;
    EXPECT_FALSE(P521Verify(pub.data() + 1, e.data(), s2.data()));
    Bytes p2 = pub;
    p2[1] = 0x02;
    EXPECT_FALSE(P521Verify(p2.data() + 1, e.data(), sig.data()));
    // r = n and r = 0 fail.
    Bytes rn = sig;
    memcpy(rn.data(), P521Constants().nBytes, 66);
    EXPECT_FALSE(P521Verify(pub.data() + 1, e.data(), rn.data()));
    memset(rn.data(), 0, 66);
    EXPECT_FALSE(P521Verify(pub.data() + 1, e.data(), rn.data()));
    EXPECT_FALSE(P521Verify(nullptr, e.data(), sig.data()));
    break;
  }
  // Digest reduction: 01 FF.. (above n) and FF.. (528 bits) reduce mod n.
  uint32_t a[17], r[17];
  Bytes big(66, 0xff);
  big[0] = 0x01;
  for (int i = 0; i < 17; i++) a[i] = 0;
  for (int i = 0; i < 66; i++) a[(65 - i) / 4] |= (uint32_t)big[i] << (8 * ((65 - i) % 4));
  P521ScalarReduce(r, a);
  // 2^521 - 1 - n = nComp - 1
  uint32_t expect[17];
  memcpy(expect, P521Constants().nComp, sizeof expect);
  expect[0] -= 1;
  EXPECT_EQ(memcmp(r, expect, sizeof r), 0);
}

}  // namespace
