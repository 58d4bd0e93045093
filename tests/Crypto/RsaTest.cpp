// RSA PKCS#1 v1.5 and PSS signatures: every verdict of the Wycheproof RSA
// signature and RSA-PSS files, and the edge cases of key checks, lengths,
// salt lengths and encodings on fixed keys.
#include <gtest/gtest.h>

#include <string>
#include <cstring>
#include <vector>

#include "VBigNum.h"
#include "VCryptoCore.h"
#include "VRsa.h"
#include "RsaTestKeys.h"
#include "WycheproofJson.h"

using namespace velmo;

namespace {

std::vector<uint8_t> Unhex(const std::string& h) { return wycheproof::Hex(h); }

// Owns a key for one test; releases both numbers.
struct Key {
  VRsaKey k{};
  Key(const std::vector<uint8_t>& n, const std::vector<uint8_t>& x) {
    EXPECT_TRUE(VBigNum::SetBytes(&k.modulus, n.data(), (uint32_t)n.size()));
    EXPECT_TRUE(VBigNum::SetBytes(&k.exponent, x.data(), (uint32_t)x.size()));
  }
  Key(const char* n, const char* x) : Key(Unhex(n), Unhex(x)) {}
  ~Key() {
    VBigNum::Release(&k.modulus);
    VBigNum::Release(&k.exponent);
  }
};

const std::vector<uint8_t> kE = {0x01, 0x00, 0x01};

typedef bool (*Pkcs1VerifyFn)(const VRsaKey*, const void*, int, const uint8_t*, int);
typedef bool (*PssVerifyFn)(const VRsaKey*, const void*, int, const uint8_t*, int, int);

Pkcs1VerifyFn Pkcs1VerifyFor(const std::string& sha) {
  if (sha == "SHA-256") return RsaPkcs1Sha256Verify;
  if (sha == "SHA-384") return RsaPkcs1Sha384Verify;
  if (sha == "SHA-512") return RsaPkcs1Sha512Verify;
  return nullptr;
}
PssVerifyFn PssVerifyFor(const std::string& sha) {
  if (sha == "SHA-256") return RsaPssSha256Verify;
  if (sha == "SHA-384") return RsaPssSha384Verify;
  if (sha == "SHA-512") return RsaPssSha512Verify;
  return nullptr;
}

}  // namespace

TEST(RsaWycheproof, Pkcs1SignatureVerdicts) {
  int checked = 0;
  for (int bits : {2048, 3072, 4096})
    for (int sha : {256, 384, 512}) {
      std::string name = "rsa_signature_" + std::to_string(bits) + "_sha" + std::to_string(sha) + "_test.json";
      wycheproof::File f;
      if (!wycheproof::Load(name.c_str(), &f)) {
        if (f.missing) GTEST_SKIP() << f.error;
        FAIL() << f.error;
      }
      for (const wycheproof::Json& g : f.root["testGroups"].items) {
        Pkcs1VerifyFn verify = Pkcs1VerifyFor(g["sha"].str);
        ASSERT_NE(verify, nullptr) << name;
        Key key(g["publicKey"]["modulus"].str.c_str(), g["publicKey"]["publicExponent"].str.c_str());
        for (const wycheproof::Json& t : g["tests"].items) {
          std::vector<uint8_t> msg = Unhex(t["msg"].str), sig = Unhex(t["sig"].str);
          // "acceptable" cases (a DigestInfo without its NULL) are refused:
          // the expected encoding is rebuilt, never parsed.
          bool expect = t["result"].str == "valid";
          bool got = verify(&key.k, msg.data(), (int)msg.size(), sig.data(), (int)sig.size());
          EXPECT_EQ(got, expect) << name << " tcId " << t["tcId"].Int() << " " << t["comment"].str;
          checked++;
        }
      }
    }
  EXPECT_GT(checked, 2000);
}

TEST(RsaWycheproof, PssSignatureVerdicts) {
  const char* files[] = {"rsa_pss_2048_sha256_mgf1_0_test.json",  "rsa_pss_2048_sha256_mgf1_32_test.json",
                         "rsa_pss_2048_sha384_mgf1_48_test.json", "rsa_pss_3072_sha256_mgf1_32_test.json",
                         "rsa_pss_4096_sha256_mgf1_32_test.json", "rsa_pss_4096_sha384_mgf1_48_test.json",
                         "rsa_pss_4096_sha512_mgf1_32_test.json", "rsa_pss_4096_sha512_mgf1_64_test.json",
                         "rsa_pss_misc_test.json"};
  int checked = 0, misc = 0;
  for (const char* name : files) {
    wycheproof::File f;
    if (!wycheproof::Load(name, &f)) {
      if (f.missing) GTEST_SKIP() << f.error;
      FAIL() << f.error;
    }
    bool isMisc = std::string(name) == "rsa_pss_misc_test.json";
    for (const wycheproof::Json& g : f.root["testGroups"].items) {
      PssVerifyFn verify = PssVerifyFor(g["sha"].str);
      if (g["sha"].str != g["mgfSha"].str || !verify) {
        ASSERT_TRUE(isMisc) << name;  // only the misc file mixes hashes
        continue;
      }
      Key key(g["publicKey"]["modulus"].str.c_str(), g["publicKey"]["publicExponent"].str.c_str());
      const int sLen = g["sLen"].Int();
      for (const wycheproof::Json& t : g["tests"].items) {
        std::vector<uint8_t> msg = Unhex(t["msg"].str), sig = Unhex(t["sig"].str);
        bool expect = t["result"].str == "valid";
        ASSERT_NE(t["result"].str, "acceptable");
        bool got = verify(&key.k, msg.data(), (int)msg.size(), sig.data(), (int)sig.size(), sLen);
        EXPECT_EQ(got, expect) << name << " tcId " << t["tcId"].Int() << " " << t["comment"].str;
        // A valid signature also passes with the salt length taken from it.
        if (expect) {
          EXPECT_TRUE(verify(&key.k, msg.data(), (int)msg.size(), sig.data(), (int)sig.size(), kPssSaltAuto))
              << name << " tcId " << t["tcId"].Int();
        }
        checked++;
        if (isMisc) misc++;
      }
    }
  }
  EXPECT_EQ(misc, 18);
  EXPECT_GT(checked, 500);
}

TEST(RsaPkcs1, SignificantBytes) {
  VBigNum a{};
  const uint8_t* p = nullptr;
  int len = 0;
  EXPECT_FALSE(VBigNum::SignificantBytes(&a, &p, &len));  // empty
  const uint8_t zero[3] = {0, 0, 0};
  ASSERT_TRUE(VBigNum::SetBytes(&a, zero, 3));
  EXPECT_FALSE(VBigNum::SignificantBytes(&a, &p, &len));  // zero
  const uint8_t v[4] = {0, 0, 5, 7};
  ASSERT_TRUE(VBigNum::SetBytes(&a, v, 4));
  ASSERT_TRUE(VBigNum::SignificantBytes(&a, &p, &len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 7);
  VBigNum b{};
  ASSERT_TRUE(VBigNum::SetWord(&b, 2));
  ASSERT_TRUE(VBigNum::SetWord(&a, 1));
  ASSERT_TRUE(VBigNum::Sub(&a, &b));  // -1
  EXPECT_TRUE(VBigNum::IsNegative(&a));
  EXPECT_FALSE(VBigNum::SignificantBytes(&a, &p, &len));
  VBigNum::Release(&a);
  VBigNum::Release(&b);
}

TEST(RsaPkcs1, PadLayout) {
  uint8_t prefix[19] = {0x30}, digest[32];
  for (int i = 0; i < 32; i++) digest[i] = (uint8_t)i;
  std::vector<uint8_t> out(62, 0xaa);
  EXPECT_FALSE(RsaPkcs1Pad(prefix, 19, digest, 32, 61, out.data()));  // 0xFF run of 7
  EXPECT_EQ(out[0], 0xaa);
  ASSERT_TRUE(RsaPkcs1Pad(prefix, 19, digest, 32, 62, out.data()));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  for (int i = 2; i < 10; i++) EXPECT_EQ(out[i], 0xff);
  EXPECT_EQ(out[10], 0);
  EXPECT_EQ(out[11], 0x30);
  EXPECT_EQ(out[61], 31);
  EXPECT_FALSE(RsaPkcs1Pad(nullptr, 19, digest, 32, 62, out.data()));
  EXPECT_FALSE(RsaPkcs1Pad(prefix, -1, digest, 32, 62, out.data()));
}

TEST(RsaPkcs1, SixtyOneAndSixtyTwoByteModuli) {
  {
    Key priv(kN488, kD488);
    std::vector<uint8_t> sig(61, 0xaa);
    EXPECT_FALSE(RsaPkcs1Sha256Sign(&priv.k, "abc", 3, sig.data()));
    EXPECT_EQ(sig, std::vector<uint8_t>(61, 0));
  }
  Key priv(kN496, kD496);
  Key pub(Unhex(kN496), kE);
  std::vector<uint8_t> sig(62, 0xaa);
  ASSERT_TRUE(RsaPkcs1Sha256Sign(&priv.k, "abc", 3, sig.data()));
  EXPECT_TRUE(RsaPkcs1Sha256Verify(&pub.k, "abc", 3, sig.data(), 62));
  EXPECT_FALSE(RsaPkcs1Sha256Verify(&pub.k, "abd", 3, sig.data(), 62));
  // SHA-384 needs 78 bytes: refused on both sides.
  EXPECT_FALSE(RsaPkcs1Sha384Sign(&priv.k, "abc", 3, sig.data()));
  EXPECT_FALSE(RsaPkcs1Sha384Verify(&pub.k, "abc", 3, sig.data(), 62));
}

TEST(RsaPkcs1, EmptyMessageWrongWrapperAndLengths) {
  Key priv(kN1024, kD1024);
  Key pub(Unhex(kN1024), kE);
  std::vector<uint8_t> sig(128);
  ASSERT_TRUE(RsaPkcs1Sha256Sign(&priv.k, nullptr, 0, sig.data()));
  EXPECT_TRUE(RsaPkcs1Sha256Verify(&pub.k, nullptr, 0, sig.data(), 128));
  EXPECT_TRUE(RsaPkcs1Sha256Verify(&pub.k, "", 0, sig.data(), 128));
  EXPECT_FALSE(RsaPkcs1Sha384Verify(&pub.k, nullptr, 0, sig.data(), 128));
  EXPECT_FALSE(RsaPkcs1Sha512Verify(&pub.k, nullptr, 0, sig.data(), 128));
  EXPECT_FALSE(RsaPkcs1Sha256Verify(&pub.k, nullptr, 1, sig.data(), 128));
  EXPECT_FALSE(RsaPkcs1Sha256Verify(&pub.k, "", -1, sig.data(), 128));
  std::vector<uint8_t> again(128), s512(128);
  ASSERT_TRUE(RsaPkcs1Sha256Sign(&priv.k, "", 0, again.data()));
  EXPECT_EQ(sig, again);  // deterministic
  ASSERT_TRUE(RsaPkcs1Sha512Sign(&priv.k, "m", 1, s512.data()));
  EXPECT_TRUE(RsaPkcs1Sha512Verify(&pub.k, "m", 1, s512.data(), 128));
  EXPECT_FALSE(RsaPkcs1Sha256Verify(&pub.k, "m", 1, s512.data(), 128));
  // Wrong lengths and values not below n are refused.
  EXPECT_FALSE(RsaPkcs1Sha512Verify(&pub.k, "m", 1, s512.data() + 1, 127));
  std::vector<uint8_t> longer(129, 0);
  memcpy(longer.data() + 1, s512.data(), 128);
  EXPECT_FALSE(RsaPkcs1Sha512Verify(&pub.k, "m", 1, longer.data(), 129));
  std::vector<uint8_t> n = Unhex(kN1024);
  EXPECT_FALSE(RsaPkcs1Sha512Verify(&pub.k, "m", 1, n.data(), 128));
  std::vector<uint8_t> ff(128, 0xff);
  EXPECT_FALSE(RsaPkcs1Sha512Verify(&pub.k, "m", 1, ff.data(), 128));
  EXPECT_FALSE(RsaPkcs1Sha512Verify(&pub.k, "m", 1, nullptr, 128));
  // Arguments refused before the key checks leave the output untouched.
  std::vector<uint8_t> untouched(128, 0xaa);
  EXPECT_FALSE(RsaPkcs1Sha256Sign(&priv.k, nullptr, 5, untouched.data()));
  EXPECT_FALSE(RsaPkcs1Sha256Sign(&priv.k, "", -1, untouched.data()));
  EXPECT_EQ(untouched, std::vector<uint8_t>(128, 0xaa));
  EXPECT_FALSE(RsaPkcs1Sha256Sign(&priv.k, "", 0, nullptr));
}

TEST(RsaPkcs1, KeyChecks) {
  const std::vector<uint8_t> n = Unhex(kN1024);
  std::vector<uint8_t> sig(128, 0x11);
  std::vector<uint8_t> nEven = n;
  nEven.back() &= 0xfe;
  struct Case {
    const char* what;
    std::vector<uint8_t> n, e;
  } cases[] = {
      {"even modulus", nEven, kE},
      {"modulus 1", {1}, {3}},
      {"modulus 2", {2}, {3}},
      {"zero modulus", {0}, {3}},
      {"e 1", n, {1}},
      {"e 2", n, {2}},
      {"even e", n, {0x01, 0x00, 0x00}},
      {"e equals n", n, n},
      {"zero e", n, {0}},
  };
  for (const Case& c : cases) {
    Key key(c.n, c.e);
    EXPECT_FALSE(RsaPkcs1Sha256Verify(&key.k, "", 0, sig.data(), (int)sig.size())) << c.what;
    EXPECT_FALSE(RsaPssSha256Verify(&key.k, "", 0, sig.data(), (int)sig.size(), -1)) << c.what;
  }
  VRsaKey empty{};
  EXPECT_FALSE(RsaPkcs1Sha256Verify(&empty, "", 0, sig.data(), 128));
  EXPECT_FALSE(RsaPkcs1Sha256Sign(&empty, "", 0, sig.data()));
  EXPECT_FALSE(RsaPssSha256Sign(&empty, "", 0, sig.data(), 0));
  {
    // d = 1 is refused with the output zero-filled.
    Key d1(n, {1});
    std::vector<uint8_t> out(128, 0xaa);
    EXPECT_FALSE(RsaPkcs1Sha256Sign(&d1.k, "", 0, out.data()));
    EXPECT_EQ(out, std::vector<uint8_t>(128, 0));
    std::fill(out.begin(), out.end(), 0xaa);
    EXPECT_FALSE(RsaPssSha256Sign(&d1.k, "", 0, out.data(), 32));
    EXPECT_EQ(out, std::vector<uint8_t>(128, 0));
  }
  {
    // An even d is accepted: the result is m^2 mod n.
    Key d2(n, {2});
    std::vector<uint8_t> out(128);
    EXPECT_TRUE(RsaPkcs1Sha256Sign(&d2.k, "", 0, out.data()));
  }
  {
    Key evenN(nEven, Unhex(kD1024));
    std::vector<uint8_t> out(128, 0xaa);
    EXPECT_FALSE(RsaPkcs1Sha256Sign(&evenN.k, "", 0, out.data()));
    EXPECT_EQ(out, std::vector<uint8_t>(128, 0));
  }
}

TEST(RsaPss, SaltLengths) {
  Key priv(kN1024, kD1024);
  Key pub(Unhex(kN1024), kE);
  std::vector<uint8_t> sig(128, 0xaa);
  // 1024 bits, SHA-512: the largest salt is 128 - 64 - 2 = 62 bytes.
  ASSERT_TRUE(RsaPssSha512Sign(&priv.k, "msg", 3, sig.data(), kPssSaltMax));
  EXPECT_TRUE(RsaPssSha512Verify(&pub.k, "msg", 3, sig.data(), 128, 62));
  EXPECT_TRUE(RsaPssSha512Verify(&pub.k, "msg", 3, sig.data(), 128, kPssSaltAuto));
  EXPECT_FALSE(RsaPssSha512Verify(&pub.k, "msg", 3, sig.data(), 128, 61));
  EXPECT_FALSE(RsaPssSha512Verify(&pub.k, "msg", 3, sig.data(), 128, kPssSaltMax));
  EXPECT_FALSE(RsaPssSha512Verify(&pub.k, "msg", 3, sig.data(), 128, kPssSaltHashLen));  // 64 > 62
  std::fill(sig.begin(), sig.end(), 0xaa);
  EXPECT_FALSE(RsaPssSha512Sign(&priv.k, "msg", 3, sig.data(), 64));
  EXPECT_EQ(sig, std::vector<uint8_t>(128, 0));
  EXPECT_FALSE(RsaPssSha512Sign(&priv.k, "msg", 3, sig.data(), kPssSaltAuto));
  EXPECT_FALSE(RsaPssSha512Sign(&priv.k, "msg", 3, sig.data(), -4));
  // Salt 0: deterministic; verifies with 0 and -2, not with -1.
  std::vector<uint8_t> a(128), b(128);
  ASSERT_TRUE(RsaPssSha256Sign(&priv.k, "msg", 3, a.data(), 0));
  ASSERT_TRUE(RsaPssSha256Sign(&priv.k, "msg", 3, b.data(), 0));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(RsaPssSha256Verify(&pub.k, "msg", 3, a.data(), 128, 0));
  EXPECT_TRUE(RsaPssSha256Verify(&pub.k, "msg", 3, a.data(), 128, kPssSaltAuto));
  EXPECT_FALSE(RsaPssSha256Verify(&pub.k, "msg", 3, a.data(), 128, kPssSaltHashLen));
  // Hash-length salt: random, so two signatures differ; both verify.
  ASSERT_TRUE(RsaPssSha384Sign(&priv.k, "msg", 3, a.data(), kPssSaltHashLen));
  ASSERT_TRUE(RsaPssSha384Sign(&priv.k, "msg", 3, b.data(), 48));
  EXPECT_NE(a, b);
  EXPECT_TRUE(RsaPssSha384Verify(&pub.k, "msg", 3, a.data(), 128, 48));
  EXPECT_TRUE(RsaPssSha384Verify(&pub.k, "msg", 3, b.data(), 128, kPssSaltHashLen));
  EXPECT_FALSE(RsaPssSha256Verify(&pub.k, "msg", 3, b.data(), 128, kPssSaltAuto));
  EXPECT_FALSE(RsaPssSha384Verify(&pub.k, "msh", 3, b.data(), 128, kPssSaltAuto));
}

TEST(RsaPss, Modulus2049BitsCarriesALeadingZeroByte) {
  Key priv(kN2049, kD2049);
  Key pub(Unhex(kN2049), kE);
  std::vector<uint8_t> sig(257);
  ASSERT_TRUE(RsaPssSha512Sign(&priv.k, "m", 1, sig.data(), 64));
  EXPECT_TRUE(RsaPssSha512Verify(&pub.k, "m", 1, sig.data(), 257, 64));
  EXPECT_TRUE(RsaPssSha512Verify(&pub.k, "m", 1, sig.data(), 257, kPssSaltAuto));
  EXPECT_FALSE(RsaPssSha512Verify(&pub.k, "m", 1, sig.data() + 1, 256, 64));
  ASSERT_TRUE(RsaPssSha256Sign(&priv.k, "m", 1, sig.data(), kPssSaltMax));
  EXPECT_TRUE(RsaPssSha256Verify(&pub.k, "m", 1, sig.data(), 257, 256 - 32 - 2));
  ASSERT_TRUE(RsaPkcs1Sha256Sign(&priv.k, "m", 1, sig.data()));
  EXPECT_TRUE(RsaPkcs1Sha256Verify(&pub.k, "m", 1, sig.data(), 257));
}

TEST(RsaPss, EncodingChecks) {
  uint8_t mHash[32];
  for (int i = 0; i < 32; i++) mHash[i] = (uint8_t)(3 * i);
  uint8_t salt[32] = {9};
  std::vector<uint8_t> em(128);
  const int emBits = 1023;
  ASSERT_TRUE(EmsaPssEncode(PssSha256Hash, 32, mHash, salt, 32, emBits, em.data()));
  EXPECT_EQ(em[127], 0xbc);
  EXPECT_EQ(em[0] & 0x80, 0);
  EXPECT_TRUE(EmsaPssVerify(PssSha256Hash, 32, mHash, em.data(), 128, emBits, 32));
  EXPECT_TRUE(EmsaPssVerify(PssSha256Hash, 32, mHash, em.data(), 128, emBits, kPssSaltAuto));
  EXPECT_TRUE(EmsaPssVerify(PssSha256Hash, 32, mHash, em.data(), 128, emBits, kPssSaltHashLen));
  EXPECT_FALSE(EmsaPssVerify(PssSha256Hash, 32, mHash, em.data(), 128, emBits, 31));
  std::vector<uint8_t> bad = em;
  bad[127] = 0xbd;
  EXPECT_FALSE(EmsaPssVerify(PssSha256Hash, 32, mHash, bad.data(), 128, emBits, 32));
  bad = em;
  bad[0] |= 0x80;
  EXPECT_FALSE(EmsaPssVerify(PssSha256Hash, 32, mHash, bad.data(), 128, emBits, 32));
  // The 0x01 separator sits at offset 128 - 32 - 32 - 2 = 62 of DB; flipping
  // its low bit in maskedDB removes it.
  bad = em;
  bad[62] ^= 0x01;
  EXPECT_FALSE(EmsaPssVerify(PssSha256Hash, 32, mHash, bad.data(), 128, emBits, 32));
  EXPECT_FALSE(EmsaPssVerify(PssSha256Hash, 32, mHash, bad.data(), 128, emBits, kPssSaltAuto));
  EXPECT_FALSE(EmsaPssEncode(PssSha256Hash, 32, mHash, salt, 95, emBits, em.data()));
  EXPECT_FALSE(EmsaPssEncode(PssSha256Hash, 32, mHash, nullptr, 1, emBits, em.data()));
  EXPECT_FALSE(EmsaPssEncode(PssSha256Hash, 32, mHash, salt, 0, 0, em.data()));
  // MGF1: counter 0 then 1, each a hash of seed || counter.
  uint8_t mask[40], h0[32], h1[32];
  const uint8_t seed[3] = {'a', 'b', 'c'};
  ASSERT_TRUE(Mgf1(PssSha256Hash, 32, seed, 3, mask, 40));
  uint8_t in[7] = {'a', 'b', 'c', 0, 0, 0, 0};
  PssSha256Hash(in, 7, h0, 32);
  in[6] = 1;
  PssSha256Hash(in, 7, h1, 32);
  EXPECT_EQ(0, memcmp(mask, h0, 32));
  EXPECT_EQ(0, memcmp(mask + 32, h1, 8));
  memset(mask, 0xaa, sizeof(mask));
  EXPECT_FALSE(Mgf1(PssSha256Hash, 32, nullptr, 3, mask, 40));
  EXPECT_TRUE(CtIsZero(mask, 40));
  EXPECT_FALSE(Mgf1(PssSha256Hash, 32, seed, 3, nullptr, 40));
}
