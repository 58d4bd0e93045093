// Finite-field Diffie-Hellman: the small worked examples, every refused
// (hostile) input, and the MODP groups of RFC 2409 and RFC 3526 against
// python3's pow (tools/testdata/dh_cases.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BigNumTestUtil.h"
#include "VBigNum.h"
#include "VDiffieHellman.h"

using namespace velmo;
using namespace bntest;

namespace {

[[maybe_unused]] ::testing::Environment* const g_wipeEnv =
    ::testing::AddGlobalTestEnvironment(new WipeEnvironment);

VBytes V(const Bytes& b) { return VBytes(b.data(), (uint32_t)b.size()); }
VBytes V(std::initializer_list<uint8_t> b) { return VBytes(b.begin(), (uint32_t)b.size()); }
std::string H(const VBytes& b) { return ToHex(b.Data(), b.Size()); }

// value + delta as big-endian bytes of the same length (delta small, no
// overflow of the length except where the caller wants it).
Bytes AddSmall(Bytes v, int delta) {
  int carry = delta;
  for (size_t i = v.size(); i-- > 0 && carry;) {
    int s = v[i] + carry;
    carry = 0;
    while (s < 0) {
      s += 256;
      carry--;
    }
    while (s > 255) {
      s -= 256;
      carry++;
    }
    v[i] = (uint8_t)s;
  }
  if (carry > 0) v.insert(v.begin(), (uint8_t)carry);
  return v;
}

}  // namespace

TEST(DiffieHellman, SmallExamples) {
  EXPECT_EQ(H(DhPublicValue(V({23}), V({5}), V({6}))), "08");
  EXPECT_EQ(H(DhSharedSecret(V({23}), V({19}), V({6}))), "02");
  // A prime with a leading zero byte gives results of its significant length.
  EXPECT_EQ(H(DhPublicValue(V({0, 0x17}), V({0, 5}), V({0, 0, 6}))), "08");
  EXPECT_EQ(H(DhSharedSecret(V({0, 0x17}), V({19}), V({6}))), "02");
  // A shared secret of 1 is refused: 2^11 mod 23 = 1.
  EXPECT_TRUE(DhSharedSecret(V({23}), V({2}), V({11})).IsEmpty());
  EXPECT_EQ(H(DhSharedSecret(V({23}), V({2}), V({10}))), "0c");  // 2^10 mod 23 = 12
}

TEST(DiffieHellman, SmallValuesArePaddedToThePrimeLength) {
  // A 128-byte prime (the 1024-bit MODP group) and g = 2, x = 2: 4, left-padded.
  auto cases = ReadCases("dh_cases.txt");
  if (cases.empty()) GTEST_SKIP() << "no case file (python3 missing at build time)";
  ASSERT_EQ(cases[0][0], "group");
  ASSERT_EQ(cases[0][1], "1024");
  const Bytes p = FromHex(cases[0][2]);
  VBytes pub = DhPublicValue(V(p), V({2}), V({2}));
  ASSERT_EQ(pub.Size(), 128u);
  EXPECT_EQ(H(pub), std::string(254, '0') + "04");
  Bytes padded = p;
  padded.insert(padded.begin(), {0, 0});
  EXPECT_EQ(DhPublicValue(V(padded), V({2}), V({2})).Size(), 128u);
}

TEST(DiffieHellman, HostileInputsGiveTheEmptyResult) {
  const Bytes p = {0x17};  // 23
  const Bytes pm1 = AddSmall(p, -1), pp5 = AddSmall(p, 5);
  Bytes huge(1025, 0);
  huge[0] = 0x01;  // 2^8200
  const std::vector<Bytes> badG = {{0}, {1}, pm1, p, pp5, huge, {0, 0, 1}};
  for (const Bytes& g : badG) {
    EXPECT_TRUE(DhPublicValue(V(p), V(g), V({6})).IsEmpty()) << ToHex(g);
    EXPECT_TRUE(DhSharedSecret(V(p), V(g), V({6})).IsEmpty()) << ToHex(g);
  }
  for (const Bytes& x : std::vector<Bytes>{{0}, {1}, {0, 0, 1}}) {
    EXPECT_TRUE(DhPublicValue(V(p), V({5}), V(x)).IsEmpty()) << ToHex(x);
    EXPECT_TRUE(DhSharedSecret(V(p), V({19}), V(x)).IsEmpty()) << ToHex(x);
  }
  // p even, 1, 2 or 3 (no g lies strictly between 1 and p - 1 = 2).
  for (const Bytes& badP : std::vector<Bytes>{{0x18}, {1}, {2}, {3}, {0}, {0, 3}, {0x10, 0}}) {
    EXPECT_TRUE(DhPublicValue(V(badP), V({2}), V({6})).IsEmpty()) << ToHex(badP);
    EXPECT_TRUE(DhSharedSecret(V(badP), V({2}), V({6})).IsEmpty()) << ToHex(badP);
  }
  // Any empty array.
  EXPECT_TRUE(DhPublicValue(VBytes(), V({5}), V({6})).IsEmpty());
  EXPECT_TRUE(DhPublicValue(V(p), VBytes(), V({6})).IsEmpty());
  EXPECT_TRUE(DhPublicValue(V(p), V({5}), VBytes()).IsEmpty());
  EXPECT_TRUE(DhSharedSecret(VBytes(), V({19}), V({6})).IsEmpty());
  EXPECT_TRUE(DhSharedSecret(V(p), VBytes(), V({6})).IsEmpty());
  EXPECT_TRUE(DhSharedSecret(V(p), V({19}), VBytes()).IsEmpty());
  // The same checks on a large prime: g or y of 0, 1, p - 1, p, p + 5, 2^8200.
  auto cases = ReadCases("dh_cases.txt");
  if (cases.empty()) return;
  const Bytes big = FromHex(cases[0][2]);
  const std::vector<Bytes> bad = {{0}, {1}, AddSmall(big, -1), big, AddSmall(big, 5), huge};
  for (const Bytes& g : bad) {
    EXPECT_TRUE(DhPublicValue(V(big), V(g), V({0x33, 0x44})).IsEmpty()) << ToHex(g).substr(0, 8);
    EXPECT_TRUE(DhSharedSecret(V(big), V(g), V({0x33, 0x44})).IsEmpty()) << ToHex(g).substr(0, 8);
  }
  EXPECT_TRUE(DhSharedSecret(V(AddSmall(big, -1)), V({5}), V({7})).IsEmpty());  // even p
  EXPECT_FALSE(DhSharedSecret(V(big), V(AddSmall(big, -2)), V({7})).IsEmpty());  // p - 2 is allowed
}

TEST(DiffieHellman, ModpGroupsMatchPython) {
  auto cases = ReadCases("dh_cases.txt");
  if (cases.empty()) GTEST_SKIP() << "no case file (python3 missing at build time)";
  int n = 0, groups = 0;
  for (const auto& c : cases) {
    if (c[0] == "group") {
      groups++;
      continue;
    }
    const Bytes p = FromHex(c[1]), g = FromHex(c[2]), x = FromHex(c[3]), y = FromHex(c[4]);
    auto t0 = std::chrono::steady_clock::now();
    VBytes pub = DhPublicValue(V(p), V(g), V(x));
    auto t1 = std::chrono::steady_clock::now();
    VBytes shared = DhSharedSecret(V(p), V(y), V(x));
    ASSERT_EQ(pub.Size(), p.size());
    ASSERT_EQ(shared.Size(), p.size());
    EXPECT_EQ(H(pub), c[5]) << p.size() * 8 << "-bit group, x of " << x.size() << " bytes";
    EXPECT_EQ(H(shared), c[6]) << p.size() * 8 << "-bit group, x of " << x.size() << " bytes";
    if (p.size() == 1024 && x.size() == 1024) {
      double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      printf("8192-bit group, 1024-byte x: public value in %.1f ms\n", ms);
      RecordProperty("modp8192_full_x_ms", std::to_string(ms));
    }
    n++;
  }
  EXPECT_EQ(groups, 6);
  EXPECT_GE(n, 12);
}
