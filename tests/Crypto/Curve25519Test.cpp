// X25519 (RFC 7748) and Ed25519 (RFC 8032): standard vectors, Wycheproof
// verdicts, field edge cases and the strict verification rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VHash.h"
#include "WycheproofJson.h"

using namespace velmo;

namespace {

std::vector<uint8_t> H(const char* hex) { return wycheproof::Hex(hex); }

std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(X25519, Rfc7748ScalarMultVectors) {
  struct {
    const char *k, *u, *out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (auto& c : cases) {
    auto k = H(c.k), u = H(c.u);
    uint8_t out[32];
    X25519ScalarMult(k.data(), u.data(), out);
    EXPECT_EQ(ToHex(out, 32), c.out);
  }
}

TEST(X25519, Rfc7748Iterated) {
  uint8_t k[32] = {9}, u[32] = {9}, r[32];
  const char* after1 = "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079";
  const char* after1000 = "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51";
  for (int i = 1; i <= 1000; i++) {
    X25519ScalarMult(k, u, r);
    std::memcpy(u, k, 32);
    std::memcpy(k, r, 32);
    if (i == 1) {
      EXPECT_EQ(ToHex(k, 32), after1);
    }
  }
  EXPECT_EQ(ToHex(k, 32), after1000);
  if (!getenv("VELMO_LONG_TESTS")) return;
  for (int i = 1001; i <= 1000000; i++) {
    X25519ScalarMult(k, u, r);
    std::memcpy(u, k, 32);
    std::memcpy(k, r, 32);
  }
  EXPECT_EQ(ToHex(k, 32), "7c3911e0ab2586fd864497297e575e6f3bc601c0883c30df5f4dd2d24f665424");
}

TEST(X25519, Rfc7748DiffieHellman) {
  auto a = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto b = H("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  uint8_t pa[32], pb[32], ka[32], kb[32];
  X25519PublicKey(a.data(), pa);
  X25519PublicKey(b.data(), pb);
  EXPECT_EQ(ToHex(pa, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(ToHex(pb, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  ASSERT_TRUE(X25519SharedSecret(a.data(), pb, ka));
  ASSERT_TRUE(X25519SharedSecret(b.data(), pa, kb));
  EXPECT_EQ(ToHex(ka, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(ToHex(kb, 32), ToHex(ka, 32));
}

TEST(X25519, SmallOrderPeersAndNonCanonicalInputs) {
  auto a = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  uint8_t out[32];
  uint8_t zero[32] = {0}, one[32] = {1};
  std::memset(out, 0xAA, 32);
  EXPECT_FALSE(X25519SharedSecret(a.data(), zero, out));
  EXPECT_TRUE(CtIsZero(out, 32));
  std::memset(out, 0xAA, 32);
  EXPECT_FALSE(X25519SharedSecret(a.data(), one, out));
  EXPECT_TRUE(CtIsZero(out, 32));
  // Top bit ignored; p + 9 acts as 9.
  uint8_t nine[32] = {9}, nineTop[32] = {9}, pPlus9[32];
  nineTop[31] = 0x80;
  std::memset(pPlus9, 0xff, 32);
  pPlus9[0] = 0xed + 9;
  pPlus9[31] = 0x7f;
  uint8_t r1[32], r2[32], r3[32];
  X25519ScalarMult(a.data(), nine, r1);
  X25519ScalarMult(a.data(), nineTop, r2);
  X25519ScalarMult(a.data(), pPlus9, r3);
  EXPECT_EQ(ToHex(r1, 32), ToHex(r2, 32));
  EXPECT_EQ(ToHex(r1, 32), ToHex(r3, 32));
  // Clamped bits do not matter.
  auto a2 = a;
  a2[0] ^= 7;
  a2[31] ^= 0xC0;
  X25519ScalarMult(a2.data(), nine, r2);
  EXPECT_EQ(ToHex(r1, 32), ToHex(r2, 32));
  // Null arguments.
  std::memset(out, 0xAA, 32);
  EXPECT_FALSE(X25519SharedSecret(nullptr, nine, out));
  EXPECT_TRUE(CtIsZero(out, 32));
  EXPECT_FALSE(X25519SharedSecret(a.data(), nine, nullptr));
  std::memset(out, 0xAA, 32);
  X25519PublicKey(nullptr, out);
  EXPECT_TRUE(CtIsZero(out, 32));
}

TEST(X25519, FieldToBytesEdges) {
  const uint64_t m = (uint64_t(1) << 51) - 1;
  uint8_t out[32];
  Fe25519 p = {m - 18, m, m, m, m};
  Fe25519ToBytes(out, p);
  EXPECT_TRUE(CtIsZero(out, 32));
  Fe25519 p1 = {m - 17, m, m, m, m};
  Fe25519ToBytes(out, p1);
  EXPECT_EQ(out[0], 1);
  EXPECT_TRUE(CtIsZero(out + 1, 31));
  Fe25519 top = {m, m, m, m, m};
  Fe25519ToBytes(out, top);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_TRUE(CtIsZero(out + 1, 31));
  // Inversion: a * a^-1 = 1; 0 inverts to 0.
  Fe25519 a = {12345, 678, 91011, 1213, 1415}, inv, prod, zero = {0, 0, 0, 0, 0};
  Fe25519Invert(inv, a);
  Fe25519Mul(prod, a, inv);
  Fe25519ToBytes(out, prod);
  EXPECT_EQ(out[0], 1);
  EXPECT_TRUE(CtIsZero(out + 1, 31));
  Fe25519Invert(inv, zero);
  Fe25519ToBytes(out, inv);
  EXPECT_TRUE(CtIsZero(out, 32));
}

TEST(X25519, Wycheproof) {
  wycheproof::File f;
  if (!wycheproof::Load("x25519_test.json", &f)) {
    if (f.missing) GTEST_SKIP() << f.error;
    FAIL() << f.error;
  }
  int checked = 0;
  for (const auto& g : f.root["testGroups"].items)
    for (const auto& t : g["tests"].items) {
      auto pub = H(t["public"].str.c_str()), priv = H(t["private"].str.c_str()),
           shared = H(t["shared"].str.c_str());
      ASSERT_EQ(pub.size(), 32u);
      ASSERT_EQ(priv.size(), 32u);
      uint8_t out[32];
      bool ok = X25519SharedSecret(priv.data(), pub.data(), out);
      bool allZero = CtIsZero(shared.data(), 32);
      EXPECT_EQ(ok, !allZero) << "tcId " << t["tcId"].Int();
      EXPECT_EQ(ToHex(out, 32), ToHex(shared.data(), 32)) << "tcId " << t["tcId"].Int();
      checked++;
    }
  EXPECT_GT(checked, 400);
}

struct EdVector {
  const char *seed, *pub, *msg, *sig;
  int phFlag;
  const char* ctx;
};

TEST(Ed25519, Rfc8032Vectors) {
  const EdVector cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
       -1, ""},
      {"0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
       "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8",
       "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4e9b2d5f6cca685a587b4b21f4b888e4e7edb0d",
       0, "666f6f"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", "616263",
       "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406",
       1, ""},
  };
  for (const auto& c : cases) {
    auto seed = H(c.seed), pub = H(c.pub), msg = H(c.msg), ctx = H(c.ctx);
    if (c.phFlag == 1) {  // the caller passes SHA-512 of the message
      std::vector<uint8_t> d(64);
      Sha512DigestBytes(msg.data(), (int)msg.size(), d.data());
      msg = d;
    }
    uint8_t key[64], sig[64];
    std::memcpy(key, seed.data(), 32);
    std::memcpy(key + 32, pub.data(), 32);
    ASSERT_TRUE(Ed25519SignCtx(key, msg.data(), (int)msg.size(), c.phFlag, ctx.data(), (int)ctx.size(), sig));
    EXPECT_EQ(ToHex(sig, 64), c.sig);
    EXPECT_TRUE(Ed25519VerifyCtx(pub.data(), msg.data(), (int)msg.size(), c.phFlag, ctx.data(), (int)ctx.size(), sig));
    // Any flipped bit of message, R or S fails.
    for (int bit : {0, 7, 255, 256, 300, 511}) {
      uint8_t bad[64];
      std::memcpy(bad, sig, 64);
      bad[bit / 8] ^= (uint8_t)(1 << (bit % 8));
      EXPECT_FALSE(Ed25519VerifyCtx(pub.data(), msg.data(), (int)msg.size(), c.phFlag, ctx.data(), (int)ctx.size(), bad));
    }
    if (!msg.empty()) {
      auto m2 = msg;
      m2[0] ^= 1;
      EXPECT_FALSE(Ed25519VerifyCtx(pub.data(), m2.data(), (int)m2.size(), c.phFlag, ctx.data(), (int)ctx.size(), sig));
    }
  }
}

TEST(Ed25519, ScalarRangeAndEncodings) {
  auto seed = H("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = H("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  uint8_t key[64], sig[64];
  std::memcpy(key, seed.data(), 32);
  std::memcpy(key + 32, pub.data(), 32);
  ASSERT_TRUE(Ed25519Sign(key, nullptr, 0, sig));
  ASSERT_TRUE(Ed25519Verify(pub.data(), nullptr, 0, sig));
  auto L = H("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  uint8_t bad[64];
  // S = L, L + 1, top bits set: rejected. S + L (same residue) rejected.
  std::memcpy(bad, sig, 32);
  std::memcpy(bad + 32, L.data(), 32);
  EXPECT_FALSE(Ed25519Verify(pub.data(), nullptr, 0, bad));
  bad[32]++;
  EXPECT_FALSE(Ed25519Verify(pub.data(), nullptr, 0, bad));
  std::memcpy(bad, sig, 64);
  bad[63] |= 0xE0;
  EXPECT_FALSE(Ed25519Verify(pub.data(), nullptr, 0, bad));
  {
    std::memcpy(bad, sig, 64);
    int carry = 0;
    for (int i = 0; i < 32; i++) {
      int v = bad[32 + i] + L[i] + carry;
      bad[32 + i] = (uint8_t)v;
      carry = v >> 8;
    }
    EXPECT_FALSE(Ed25519Verify(pub.data(), nullptr, 0, bad));
  }
  // y = p encoding and x = 0 with the sign bit set are refused; the identity
  // and small-order points too.
  uint8_t yp[32];
  std::memset(yp, 0xff, 32);
  yp[0] = 0xed;
  yp[31] = 0x7f;
  Ge25519 pt;
  EXPECT_FALSE(Ge25519FromBytes(&pt, yp));
  uint8_t negZero[32] = {1};
  negZero[31] = 0x80;
  EXPECT_FALSE(Ge25519FromBytes(&pt, negZero));
  uint8_t ident[32] = {1};
  ASSERT_TRUE(Ge25519FromBytes(&pt, ident));
  EXPECT_TRUE(Ge25519HasSmallOrder(&pt));
  EXPECT_FALSE(Ed25519Verify(ident, nullptr, 0, sig));
  std::memcpy(bad, sig, 64);
  std::memcpy(bad, ident, 32);
  EXPECT_FALSE(Ed25519Verify(pub.data(), nullptr, 0, bad));
  // Ge25519FromBytes stores the negated point: encoding it again flips the
  // sign bit of the public key.
  ASSERT_TRUE(Ge25519FromBytes(&pt, pub.data()));
  uint8_t enc[32];
  Ge25519ToBytes(enc, &pt);
  auto negPub = pub;
  negPub[31] ^= 0x80;
  EXPECT_EQ(ToHex(enc, 32), ToHex(negPub.data(), 32));
  // Base point times 1 is B; B's encoding is 0x58 0x66 ... 0x66.
  uint8_t one[32] = {1};
  Ge25519 b;
  Ge25519ScalarMultBase(&b, one);
  Ge25519ToBytes(enc, &b);
  EXPECT_EQ(ToHex(enc, 32), "5866666666666666666666666666666666666666666666666666666666666666");
  EXPECT_FALSE(Ge25519HasSmallOrder(&b));
}

TEST(Ed25519, MismatchedKeyContextAndArguments) {
  auto seed = H("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = H("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto otherPub = H("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const uint8_t msg[3] = {1, 2, 3};
  uint8_t key[64], sig[64], sig2[64];
  std::memcpy(key, seed.data(), 32);
  std::memcpy(key + 32, otherPub.data(), 32);
  ASSERT_TRUE(Ed25519Sign(key, msg, 3, sig));
  EXPECT_FALSE(Ed25519Verify(pub.data(), msg, 3, sig));
  EXPECT_FALSE(Ed25519Verify(otherPub.data(), msg, 3, sig));
  std::memcpy(key + 32, pub.data(), 32);
  ASSERT_TRUE(Ed25519Sign(key, msg, 3, sig));
  ASSERT_TRUE(Ed25519SignCtx(key, msg, 3, 0, nullptr, 0, sig2));
  EXPECT_NE(ToHex(sig, 64), ToHex(sig2, 64));
  EXPECT_TRUE(Ed25519VerifyCtx(pub.data(), msg, 3, 0, nullptr, 0, sig2));
  EXPECT_FALSE(Ed25519Verify(pub.data(), msg, 3, sig2));
  uint8_t ctx[256] = {0};
  std::memset(sig2, 0xAA, 64);
  EXPECT_FALSE(Ed25519SignCtx(key, msg, 3, 0, ctx, 256, sig2));
  EXPECT_TRUE(CtIsZero(sig2, 64));
  EXPECT_FALSE(Ed25519VerifyCtx(pub.data(), msg, 3, 0, ctx, 256, sig));
  std::memset(sig2, 0xAA, 64);
  EXPECT_FALSE(Ed25519Sign(nullptr, msg, 3, sig2));
  EXPECT_TRUE(CtIsZero(sig2, 64));
  std::memset(sig2, 0xAA, 64);
  EXPECT_FALSE(Ed25519Sign(key, nullptr, 3, sig2));
  EXPECT_TRUE(CtIsZero(sig2, 64));
  EXPECT_FALSE(Ed25519Sign(key, msg, 3, nullptr));
  EXPECT_FALSE(Ed25519Verify(pub.data(), msg, -1, sig));
}

TEST(Ed25519, ScalarReduction) {
  // L, L + 1 and 2^512 - 1 (its residue computed with python3).
  uint8_t s[64];
  auto L = H("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::memset(s, 0, 64);
  std::memcpy(s, L.data(), 32);
  Sc25519Reduce(s);
  EXPECT_TRUE(CtIsZero(s, 64));
  std::memset(s, 0, 64);
  std::memcpy(s, L.data(), 32);
  s[0]++;  // L + 1
  Sc25519Reduce(s);
  EXPECT_EQ(s[0], 1);
  EXPECT_TRUE(CtIsZero(s + 1, 63));
  std::memset(s, 0xff, 64);
  Sc25519Reduce(s);
  // (2^512 - 1) mod L, little-endian
  EXPECT_EQ(ToHex(s, 32), "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903");
  EXPECT_TRUE(CtIsZero(s + 32, 32));
}

TEST(Ed25519, Wycheproof) {
  wycheproof::File f;
  if (!wycheproof::Load("ed25519_test.json", &f)) {
    if (f.missing) GTEST_SKIP() << f.error;
    FAIL() << f.error;
  }
  int checked = 0;
  for (const auto& g : f.root["testGroups"].items) {
    const auto& keyJ = g["publicKey"].Has("pk") ? g["publicKey"]["pk"] : g["key"]["pk"];
    auto pub = H(keyJ.str.c_str());
    ASSERT_EQ(pub.size(), 32u);
    for (const auto& t : g["tests"].items) {
      auto msg = H(t["msg"].str.c_str()), sig = H(t["sig"].str.c_str());
      bool valid = t["result"].str == "valid";
      bool got = sig.size() == 64 && Ed25519Verify(pub.data(), msg.data(), (int)msg.size(), sig.data());
      EXPECT_EQ(got, valid) << "tcId " << t["tcId"].Int() << " " << t["comment"].str;
      checked++;
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
