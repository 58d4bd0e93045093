// ML-KEM-768 against the Wycheproof vectors (key generation from seeds,
// decapsulation, semi-expanded keys, encapsulation keys through a test-only
// encapsulation made of the standard's steps), FIPS 203 ACVP vectors when
// present, and the edge cases of key checks, implicit rejection and buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VMlKem.h"
#include "VSha3.h"
#include "WycheproofJson.h"

using namespace velmo;

namespace {

typedef std::vector<uint8_t> Bytes;

// The adapter of a caller that takes outside lengths: 64-byte seeds only.
bool KeyGenFromSeed(const Bytes& seed, Bytes* ek, Bytes* dk) {
  if (seed.size() != 64) return false;
  ek->assign(1184, 0);
  dk->assign(2400, 0);
  return MlKem768GenerateKeyPair(seed.data(), seed.data() + 32, ek->data(), dk->data());
}

bool Decaps(const Bytes& dk, const Bytes& c, Bytes* k) {
  k->assign(32, 0xaa);
  if (dk.size() != 2400 || c.size() != 1088) return false;
  return MlKem768Decapsulate(dk.data(), c.data(), k->data());
}

// Encapsulation for tests only (FIPS 203 algorithm 17 with the check of
// section 7.2): range check, (K, r) = G(m || H(ek)), c = K-PKE.Encrypt.
bool TestEncaps(const Bytes& ek, const uint8_t m[32], Bytes* c, Bytes* k) {
  if (ek.size() != 1184 || !MlKem768CheckKeyRange(ek.data())) return false;
  uint8_t in[64], kr[64];
  memcpy(in, m, 32);
  Sha3_256(ek.data(), 1184, in + 32);
  Sha3_512(in, 64, kr);
  c->assign(1088, 0);
  KPke768Encrypt(ek.data(), m, kr + 32, c->data());
  k->assign(kr, kr + 32);
  return true;
}

bool LoadOrSkip(const char* name, wycheproof::File* f, std::string* why) {
  if (wycheproof::Load(name, f)) return true;
  *why = f->error;
  return false;
}

}  // namespace

TEST(MlKemWycheproof, KeyGenFromSeeds) {
  wycheproof::File f;
  std::string why;
  if (!LoadOrSkip("mlkem_768_keygen_seed_test.json", &f, &why)) {
    if (f.missing) GTEST_SKIP() << why;
    FAIL() << why;
  }
  int n = 0;
  for (const auto& g : f.root["testGroups"].items)
    for (const auto& t : g["tests"].items) {
      Bytes ek, dk;
      ASSERT_TRUE(KeyGenFromSeed(wycheproof::Hex(t["seed"].str), &ek, &dk));
      EXPECT_EQ(ek, wycheproof::Hex(t["ek"].str)) << "tcId " << t["tcId"].Int();
      EXPECT_EQ(dk, wycheproof::Hex(t["dk"].str)) << "tcId " << t["tcId"].Int();
      n++;
    }
  EXPECT_GT(n, 0);
}

TEST(MlKemWycheproof, DecapsulationFromSeeds) {
  wycheproof::File f;
  std::string why;
  if (!LoadOrSkip("mlkem_768_test.json", &f, &why)) {
    if (f.missing) GTEST_SKIP() << why;
    FAIL() << why;
  }
  int valid = 0;
  for (const auto& g : f.root["testGroups"].items)
    for (const auto& t : g["tests"].items) {
      Bytes ek, dk, k;
      const bool expect = t["result"].str == "valid";
      bool ok = KeyGenFromSeed(wycheproof::Hex(t["seed"].str), &ek, &dk);
      if (ok && t.Has("ek") && !t["ek"].str.empty()) {
        EXPECT_EQ(ek, wycheproof::Hex(t["ek"].str));
      }
      ok = ok && Decaps(dk, wycheproof::Hex(t["c"].str), &k);
      EXPECT_EQ(ok, expect) << "tcId " << t["tcId"].Int();
      if (expect) {
        EXPECT_EQ(k, wycheproof::Hex(t["K"].str)) << "tcId " << t["tcId"].Int();
        valid++;
      }
    }
  EXPECT_GT(valid, 0);
}

TEST(MlKemWycheproof, SemiExpandedDecapsulation) {
  wycheproof::File f;
  std::string why;
  if (!LoadOrSkip("mlkem_768_semi_expanded_decaps_test.json", &f, &why)) {
    if (f.missing) GTEST_SKIP() << why;
    FAIL() << why;
  }
  int invalidKey = 0;
  for (const auto& g : f.root["testGroups"].items)
    for (const auto& t : g["tests"].items) {
      Bytes k;
      const bool expect = t["result"].str == "valid";
      bool ok = Decaps(wycheproof::Hex(t["dk"].str), wycheproof::Hex(t["c"].str), &k);
      EXPECT_EQ(ok, expect) << "tcId " << t["tcId"].Int() << " " << t["comment"].str;
      if (expect) {
        EXPECT_EQ(k, wycheproof::Hex(t["K"].str)) << "tcId " << t["tcId"].Int();
      }
      bool badKey = false;
      for (const auto& fl : t["flags"].items) badKey |= fl.str == "InvalidDecapsulationKey";
      if (badKey) {
        EXPECT_EQ(k, Bytes(32, 0));
        invalidKey++;
      }
    }
  EXPECT_GT(invalidKey, 0);
}

TEST(MlKemWycheproof, EncapsulationKeys) {
  wycheproof::File f;
  std::string why;
  if (!LoadOrSkip("mlkem_768_encaps_test.json", &f, &why)) {
    if (f.missing) GTEST_SKIP() << why;
    FAIL() << why;
  }
  int overflow = 0, valid = 0;
  for (const auto& g : f.root["testGroups"].items)
    for (const auto& t : g["tests"].items) {
      Bytes ek = wycheproof::Hex(t["ek"].str), m = wycheproof::Hex(t["m"].str), c, k;
      ASSERT_EQ(m.size(), 32u);
      const bool expect = t["result"].str == "valid";
      bool ok = TestEncaps(ek, m.data(), &c, &k);
      EXPECT_EQ(ok, expect) << "tcId " << t["tcId"].Int() << " " << t["comment"].str;
      if (expect) {
        EXPECT_EQ(c, wycheproof::Hex(t["c"].str)) << "tcId " << t["tcId"].Int();
        EXPECT_EQ(k, wycheproof::Hex(t["K"].str)) << "tcId " << t["tcId"].Int();
        valid++;
      }
      for (const auto& fl : t["flags"].items)
        if (fl.str == "ModulusOverflow") {
          EXPECT_FALSE(ek.size() == 1184 && MlKem768CheckKeyRange(ek.data()));
          overflow++;
        }
    }
  EXPECT_GT(overflow, 0);
  EXPECT_GT(valid, 0);
}

TEST(MlKem, RoundTripAndImplicitRejection) {
  uint8_t d[32], z[32], m[32];
  for (int i = 0; i < 32; i++) {
    d[i] = (uint8_t)i;
    z[i] = (uint8_t)(200 + i);
    m[i] = (uint8_t)(7 * i);
  }
  Bytes ek(1184), dk(2400), c, k, k2;
  ASSERT_TRUE(MlKem768GenerateKeyPair(d, z, ek.data(), dk.data()));
  EXPECT_TRUE(std::equal(ek.begin(), ek.end(), dk.begin() + 1152));
  EXPECT_EQ(0, memcmp(dk.data() + 2368, z, 32));
  ASSERT_TRUE(TestEncaps(ek, m, &c, &k));
  ASSERT_TRUE(Decaps(dk, c, &k2));
  EXPECT_EQ(k, k2);
  // Every flipped bit (sampled) gives J(z || c') and the same value each call.
  for (int bit : {0, 7, 8 * 500 + 3, 8 * 960, 8 * 1087 + 7}) {
    Bytes bad = c;
    bad[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    Bytes out1, out2;
    ASSERT_TRUE(Decaps(dk, bad, &out1));
    ASSERT_TRUE(Decaps(dk, bad, &out2));
    EXPECT_EQ(out1, out2);
    Bytes in(z, z + 32);
    in.insert(in.end(), bad.begin(), bad.end());
    uint8_t j[32];
    Shake256(in.data(), (int)in.size(), j, 32);
    EXPECT_EQ(out1, Bytes(j, j + 32)) << "bit " << bit;
  }
}

TEST(MlKem, KeyChecksAndBuffers) {
  uint8_t d[32] = {1}, z[32] = {2};
  Bytes ek(1184), dk(2400), k(32);
  ASSERT_TRUE(MlKem768GenerateKeyPair(d, z, ek.data(), dk.data()));
  Bytes c(1088, 0x5a);
  // Stored hash differs from H(ek).
  Bytes bad = dk;
  bad[2340] ^= 1;
  k.assign(32, 0xaa);
  EXPECT_FALSE(MlKem768Decapsulate(bad.data(), c.data(), k.data()));
  EXPECT_EQ(k, Bytes(32, 0));
  // First coefficient 3329 in the embedded ek (hash made to match).
  bad = dk;
  bad[1152] = 0x01;
  bad[1153] = (uint8_t)((bad[1153] & 0xf0) | 0x0d);
  Sha3_256(bad.data() + 1152, 1184, bad.data() + 2336);
  EXPECT_FALSE(MlKem768CheckKeyRange(bad.data() + 1152));
  k.assign(32, 0xaa);
  EXPECT_FALSE(MlKem768Decapsulate(bad.data(), c.data(), k.data()));
  EXPECT_EQ(k, Bytes(32, 0));
  uint8_t top[3] = {0x00, 0xd0, 0xcf};  // second value 3328: in range
  bad = dk;
  memcpy(bad.data() + 1152, top, 3);
  EXPECT_TRUE(MlKem768CheckKeyRange(bad.data() + 1152));
  // K overlapping c by one byte: refused, c untouched.
  Bytes buf(1088 + 31, 0x33);
  Bytes before = buf;
  EXPECT_FALSE(MlKem768Decapsulate(dk.data(), buf.data() + 31, buf.data()));
  EXPECT_EQ(buf, before);
  // Missing buffers.
  EXPECT_FALSE(MlKem768Decapsulate(dk.data(), c.data(), nullptr));
  k.assign(32, 0xaa);
  EXPECT_FALSE(MlKem768Decapsulate(nullptr, c.data(), k.data()));
  EXPECT_EQ(k, Bytes(32, 0));
  // Key generation with ek and dk overlapping writes nothing.
  Bytes both(3000, 0x77);
  EXPECT_FALSE(MlKem768GenerateKeyPair(d, z, both.data(), both.data() + 1000));
  EXPECT_EQ(both, Bytes(3000, 0x77));
  Bytes ek2(1184, 0x77), dk2(2400, 0x77);
  EXPECT_FALSE(MlKem768GenerateKeyPair(nullptr, z, ek2.data(), dk2.data()));
  EXPECT_EQ(ek2, Bytes(1184, 0));
  EXPECT_EQ(dk2, Bytes(2400, 0));
}

// FIPS 203 ACVP vectors (NIST ACVP-Server internalProjection.json files),
// read from ../shared/vectors/acvp/ when present.
TEST(MlKemAcvp, KeyGenAndDecapsulation) {
  const std::string dir = std::string(VELMO_SHARED_DIR) + "/vectors/acvp/";
  std::string paths[2] = {dir + "ML-KEM-keyGen-FIPS203/internalProjection.json",
                          dir + "ML-KEM-encapDecap-FIPS203/internalProjection.json"};
  std::ifstream probe(paths[0]);
  if (!probe) GTEST_SKIP() << "no ACVP vectors in " << dir;
  int checked = 0;
  for (int which = 0; which < 2; which++) {
    std::ifstream in(paths[which]);
    ASSERT_TRUE(in) << paths[which];
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    wycheproof::File f;
    ASSERT_TRUE(wycheproof::Parse(text, &f.root, &f.error)) << f.error;
    for (const auto& g : f.root["testGroups"].items) {
      if (g["parameterSet"].str != "ML-KEM-768") continue;
      for (const auto& t : g["tests"].items) {
        if (which == 0) {
          Bytes ek(1184), dk(2400);
          Bytes d = wycheproof::Hex(t["d"].str), z = wycheproof::Hex(t["z"].str);
          ASSERT_TRUE(MlKem768GenerateKeyPair(d.data(), z.data(), ek.data(), dk.data()));
          EXPECT_EQ(ek, wycheproof::Hex(t["ek"].str)) << "tcId " << t["tcId"].Int();
          EXPECT_EQ(dk, wycheproof::Hex(t["dk"].str)) << "tcId " << t["tcId"].Int();
          checked++;
        } else if (g["function"].str == "decapsulation" || t.Has("dk")) {
          if (!t.Has("c") || !t.Has("k")) continue;
          Bytes dk = wycheproof::Hex(t.Has("dk") ? t["dk"].str : g["dk"].str), k;
          ASSERT_TRUE(Decaps(dk, wycheproof::Hex(t["c"].str), &k));
          EXPECT_EQ(k, wycheproof::Hex(t["k"].str)) << "tcId " << t["tcId"].Int();
          checked++;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}
