// OCSP responses made by openssl's responder and python3-cryptography
// (tools/testdata/tls_certs.sh) for leaf-p256 under root-p256, against what
// `openssl ocsp -respin` says of each (tests/Net/certs/ocsp.txt).
#include <gtest/gtest.h>

#include <string>

#include "NetCertFixtures.h"
#include "VOcsp.h"

using namespace netcerts;

namespace {

struct Expect {
  const char* response;
  bool ok;
  int status;
  const char* reason;  // where openssl's verdict differs
};

const Expect kResponses[] = {
    {"resp-good", true, 0, nullptr},
    {"resp-revoked", true, 1, nullptr},
    {"resp-unknown", true, 2, nullptr},
    {"resp-bykey", true, 0, nullptr},
    {"resp-sha256", true, 0, nullptr},
    {"resp-delegate", true, 0, nullptr},
    {"resp-delegate-revoked", true, 1, nullptr},
    {"resp-delegate-bykey", true, 0, nullptr},
    {"resp-delegate-noeku", false, -1, nullptr},
    {"resp-delegate-noku", true, 0, nullptr},
    {"resp-delegate-nodigsig", false, -1, "a delegate whose keyUsage lacks digitalSignature is refused"},
    {"resp-delegate-other", false, -1, nullptr},
    {"resp-delegate-expired", false, -1, nullptr},
    {"resp-critical-ext", false, -1, "a critical response extension (here a nonce) is refused"},
    {"resp-trylater", false, -1, nullptr},
};

int Verify(const Bytes& resp, const char* now = kNow14, const char* leafName = "leaf-p256",
           const char* issuerName = "root-p256") {
  Bytes leaf = Der(leafName), issuer = Der(issuerName);
  int status = 99;
  bool ok = velmo::OcspVerifyResponse(resp.data(), int(resp.size()), leaf.data(), int(leaf.size()), issuer.data(),
                                      int(issuer.size()), now, &status);
  if (!ok) {
    EXPECT_EQ(status, -1);
  }
  return ok ? status : -1;
}

TEST(Ocsp, ResponsesAgainstOpenSsl) {
  auto rows = Rows("ocsp.txt");
  ASSERT_EQ(rows.size(), sizeof kResponses / sizeof kResponses[0]);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0]);
    const Expect* e = nullptr;
    for (const Expect& x : kResponses)
      if (r[0] == x.response) e = &x;
    ASSERT_NE(e, nullptr);
    Bytes resp = Der(r[0]);
    ASSERT_FALSE(resp.empty());
    int status = Verify(resp);
    EXPECT_EQ(status, e->status);
    bool opensslOk = r[1] == "1";
    static const char* kNames[] = {"good", "revoked", "unknown"};
    bool agrees = opensslOk == e->ok && (!e->ok || r[2] == kNames[e->status]);
    if (e->reason)
      EXPECT_FALSE(agrees) << "listed as a difference but openssl agrees: " << e->reason;
    else
      EXPECT_TRUE(agrees) << "openssl: " << r[1] << " " << r[2];
  }
}

TEST(Ocsp, TimesListsAndWrongInputs) {
  EXPECT_EQ(Verify(Der("resp-this-after-now")), -1);
  EXPECT_EQ(Verify(Der("resp-this-after-now"), "20270615120001"), 0);
  EXPECT_EQ(Verify(Der("resp-next-is-now")), 0);
  EXPECT_EQ(Verify(Der("resp-next-before-now")), -1);
  EXPECT_EQ(Verify(Der("resp-no-next-old")), 0);
  EXPECT_EQ(Verify(Der("resp-second")), 0);
  EXPECT_EQ(Verify(Der("resp-other-serial")), -1);
  EXPECT_EQ(Verify(Der("resp-second"), kNow14, "leaf-p256-sha384"), 0);
  // The answer is about another certificate, or the issuer is the wrong one.
  EXPECT_EQ(Verify(Der("resp-good"), kNow14, "leaf-p384", "root-p256"), -1);
  EXPECT_EQ(Verify(Der("resp-good"), kNow14, "leaf-p256", "root-other"), -1);

  // A flipped signature bit; every strict prefix; trailing bytes are ignored.
  Bytes good = Der("resp-good");
  Bytes flipped = good;
  for (size_t i = 0; i + 2 < flipped.size(); i++)
    if (flipped[i] == 0x18 && flipped[i + 1] == 0x0f) {  // producedAt, inside the signed data
      flipped[i + 5] ^= 1;
      break;
    }
  ASSERT_NE(flipped, good);
  EXPECT_EQ(Verify(flipped), -1);
  for (size_t n = 0; n < good.size(); n++) EXPECT_EQ(Verify(Bytes(good.begin(), good.begin() + long(n))), -1) << n;
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(Verify(trailing), 0);

  int status = 5;
  EXPECT_FALSE(velmo::OcspVerifyResponse(good.data(), 7, good.data(), 1, good.data(), 1, kNow14, &status));
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(velmo::OcspVerifyResponse(good.data(), int(good.size()), nullptr, 1, good.data(), 1, kNow14, &status));
  EXPECT_FALSE(velmo::OcspVerifyResponse(good.data(), int(good.size()), good.data(), 1, good.data(), 1, nullptr,
                                         &status));
}

// OcspReadHeader's header rules are the Lenient column of the table in
// tests/Core/DerTest.cpp; here the cursor walk over them.
TEST(Ocsp, NextElementCursor) {
  const uint8_t data[] = {0x04, 0x01, 0xAA, 0x30, 0x81, 0x01, 0x05, 0x02, 0x05, 0x00};
  int cur = 0;
  const uint8_t* contents = nullptr;
  int n = 0;
  EXPECT_FALSE(velmo::OcspNextElement(data, sizeof data, &cur, 0x30, nullptr, nullptr, &contents, &n, nullptr));
  EXPECT_EQ(cur, 0);
  EXPECT_TRUE(velmo::OcspNextElement(data, sizeof data, &cur, 0x04, nullptr, nullptr, &contents, &n, nullptr));
  EXPECT_EQ(cur, 3);
  EXPECT_TRUE(velmo::OcspNextElement(data, sizeof data, &cur, 0, nullptr, nullptr, &contents, &n, nullptr));
  EXPECT_EQ(cur, 7);
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(velmo::OcspNextElement(data, sizeof data, &cur, 0, nullptr, nullptr, &contents, &n, nullptr));
  EXPECT_EQ(cur, 7);  // runs past the end
  cur = 10;
  EXPECT_FALSE(velmo::OcspNextElement(data, sizeof data, &cur, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
