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
