// Modular exponentiation: both Montgomery engines and the VBigNum front end
// against python3's pow (tools/testdata/bignum_cases.py), the edge cases,
// argument checks, the equal work of the constant-time engine for exponents
// of equal length, and the fallback when the work area cannot be allocated.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "BigNumTestUtil.h"
#include "VBigNum.h"
#include "VCryptoCore.h"
#include "VModExp.h"

using namespace velmo;
using namespace bntest;

namespace {

[[maybe_unused]] ::testing::Environment* const g_wipeEnv =
    ::testing::AddGlobalTestEnvironment(new WipeEnvironment);

typedef bool (*Engine)(const uint8_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t*);

std::string RunEngine(Engine fn, const Bytes& b, const Bytes& e, const Bytes& m) {
  Bytes out(m.size(), 0xCC);
  if (!fn(b.data(), (uint32_t)b.size(), e.data(), (uint32_t)e.size(), m.data(), (uint32_t)m.size(), out.data()))
    return "false";
  return ToHex(out);
}

// VBigNum::ModExp (or ModExpGeneric) on numbers made from the bytes.
std::string RunBigNum(bool generic, const Bytes& b, const Bytes& e, const Bytes& m) {
  VBigNum nb, ne, nm, out;
  const uint8_t zero = 0;
  VBigNum::SetBytes(&nb, b.empty() ? &zero : b.data(), b.empty() ? 1 : (uint32_t)b.size());
  VBigNum::SetBytes(&ne, e.empty() ? &zero : e.data(), e.empty() ? 1 : (uint32_t)e.size());
  VBigNum::SetBytes(&nm, m.data(), (uint32_t)m.size());
  if (generic) {
    VBigNum::ModExpGeneric(&nb, &ne, &nm, &out);
  } else {
    VBigNum::ModExp(&nb, &ne, &nm, &out);
  }
  std::string s = Str(out);
  for (VBigNum* x : {&nb, &ne, &nm, &out}) VBigNum::Release(x);
  return s;
}

Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)rng();
  return b;
}

}  // namespace

TEST(ModExp, GeneratedCases) {
  auto cases = ReadCases("bignum_cases.txt");
  if (cases.empty()) GTEST_SKIP() << "no case file (python3 missing at build time)";
  int odd = 0, even = 0, heap = 0;
  for (const auto& c : cases) {
    if (c[0] == "modexp") {
      const Bytes b = FromHex(c[1]), e = c[2] == "-" ? Bytes() : FromHex(c[2]), m = FromHex(c[3]);
      const std::string& want = c[4];
      ASSERT_EQ(RunEngine(MontModExpSecret, b, e, m), want) << "secret " << c[1] << " " << c[2] << " " << c[3];
      ASSERT_EQ(RunEngine(MontModExpPublic, b, e, m), want) << "public " << c[1] << " " << c[2] << " " << c[3];
      ASSERT_EQ(RunBigNum(false, b, e, m), Canon(want)) << "ModExp " << c[3];
      if (m.size() <= 40 && e.size() <= 40) {
        ASSERT_EQ(RunBigNum(true, b, e, m), Canon(want)) << "generic " << c[3];
      }
      odd++;
      if (m.size() > 512) heap++;
    } else if (c[0] == "modexpeven") {
      const Bytes b = FromHex(c[1]), e = FromHex(c[2]), m = FromHex(c[3]);
      EXPECT_EQ(RunEngine(MontModExpSecret, b, e, m), "false");
      EXPECT_EQ(RunEngine(MontModExpPublic, b, e, m), "false");
      ASSERT_EQ(RunBigNum(false, b, e, m), Canon(c[4])) << c[3];
      ASSERT_EQ(RunBigNum(true, b, e, m), Canon(c[4])) << c[3];
      even++;
    }
  }
  EXPECT_GT(odd, 200);
  EXPECT_GT(heap, 20);
  EXPECT_GE(even, 6);
}

TEST(ModExp, PathsAgreeOnSmallCases) {
  // 4^13 mod 497 = 445 through every path; 3^5 mod 10 = 3 through the generic one.
  const Bytes four = {4}, thirteen = {13}, m497 = {0x01, 0xF1};
  EXPECT_EQ(RunEngine(MontModExpSecret, four, thirteen, m497), "01bd");
  EXPECT_EQ(RunEngine(MontModExpPublic, four, thirteen, m497), "01bd");
  EXPECT_EQ(RunBigNum(false, four, thirteen, m497), "01bd");
  EXPECT_EQ(RunBigNum(true, four, thirteen, m497), "01bd");
  EXPECT_EQ(RunBigNum(false, {3}, {5}, {10}), "03");
  EXPECT_EQ(RunEngine(MontModExpSecret, {3}, {5}, {10}), "false");
  // Modulus 1 gives zeros; exponent 0 (or none) gives 1 for any base, 0 included.
  EXPECT_EQ(RunEngine(MontModExpSecret, {5}, {7}, {0, 0, 1}), "000000");
  EXPECT_EQ(RunEngine(MontModExpPublic, {5}, {7}, {0, 0, 1}), "000000");
  EXPECT_EQ(RunEngine(MontModExpSecret, {0}, {}, {0, 0x17}), "0001");
  EXPECT_EQ(RunEngine(MontModExpPublic, {0}, {0, 0}, {0, 0x17}), "0001");
  EXPECT_EQ(RunEngine(MontModExpSecret, {}, {0}, {0x17}), "01");
  EXPECT_EQ(RunEngine(MontModExpSecret, {}, {5}, {0x17}), "00");  // a base of length 0 is 0
  EXPECT_EQ(RunBigNum(false, {5}, {7}, {0, 0, 1}), "00");
  EXPECT_EQ(RunBigNum(false, {5}, {7}, {0}), "00");
  EXPECT_EQ(RunBigNum(true, {5}, {7}, {0}), "00");  // zero modulus
  // A base equal to the modulus gives 0.
  EXPECT_EQ(RunEngine(MontModExpSecret, {0x17}, {3}, {0x17}), "00");
}

TEST(ModExp, Exponent65537ShortPathMatchesSecretEngine) {
  std::mt19937_64 rng(65537);
  for (int i = 0; i < 3; i++) {
    Bytes m = RandomBytes(rng, 256);
    m[0] |= 0x80;
    m[255] |= 1;
    const Bytes b = {2}, e = {1, 0, 1}, e3 = {3};
    std::string secret = RunEngine(MontModExpSecret, b, e, m);
    EXPECT_EQ(RunEngine(MontModExpPublic, b, e, m), secret);
    const Bytes big = RandomBytes(rng, 300);
    EXPECT_EQ(RunEngine(MontModExpPublic, big, e3, m), RunEngine(MontModExpSecret, big, e3, m));
  }
}

TEST(ModExp, ArgumentChecksLeaveOutUntouched) {
  const uint8_t m[4] = {0, 0, 0, 0x17}, b[1] = {5}, e[1] = {3};
  for (Engine fn : {MontModExpSecret, MontModExpPublic}) {
    uint8_t out[4] = {0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_FALSE(fn(b, 1, e, 1, nullptr, 4, out));
    EXPECT_FALSE(fn(b, 1, e, 1, m, 4, nullptr));
    EXPECT_FALSE(fn(b, 1, e, 1, m, 0, out));
    EXPECT_FALSE(fn(b, 1, e, 1, m, 0x4000000, out));
    EXPECT_FALSE(fn(nullptr, 1, e, 1, m, 4, out));
    EXPECT_FALSE(fn(b, 1, nullptr, 1, m, 4, out));
    const uint8_t even[2] = {0x01, 0x16};
    EXPECT_FALSE(fn(b, 1, e, 1, even, 2, out));
    EXPECT_EQ(ToHex(out, 4), "abababab");
    // Null base and exponent with length 0 are fine.
    EXPECT_TRUE(fn(nullptr, 0, nullptr, 0, m, 4, out));
    EXPECT_EQ(ToHex(out, 4), "00000001");
  }
}

// The constant-time engine does the same work for every exponent of a length.
TEST(ModExp, SecretEngineWorkDependsOnlyOnLengths) {
  std::mt19937_64 rng(7);
  Bytes m = RandomBytes(rng, 256);
  m[0] |= 0x80;
  m[255] |= 1;
  const Bytes base = RandomBytes(rng, 256);
  const size_t expLen = 64;
  std::vector<Bytes> exps = {Bytes(expLen, 0), Bytes(expLen, 0xFF), RandomBytes(rng, expLen), RandomBytes(rng, expLen)};
  exps[0][expLen - 1] = 1;
  MontTestCounts first{};
  for (size_t i = 0; i < exps.size(); i++) {
    Bytes out(m.size());
    MontTestResetCounts();
    ASSERT_TRUE(MontModExpSecret(base.data(), 256, exps[i].data(), (uint32_t)expLen, m.data(), 256, out.data()));
    MontTestCounts c = MontTestReadCounts();
    EXPECT_EQ(c.lookups, 2 * expLen);
    if (i == 0) {
      first = c;
    } else {
      EXPECT_EQ(c.mulCalls, first.mulCalls) << "exponent " << i;
      EXPECT_EQ(c.lookups, first.lookups) << "exponent " << i;
    }
  }
  // 8 expLen - 4 squarings and 2 expLen - 1 multiplications on top of the
  // fixed set-up (table, conversions), which the one-byte exponent shows.
  Bytes out(m.size());
  const uint8_t one = 0x5A;
  MontTestResetCounts();
  ASSERT_TRUE(MontModExpSecret(base.data(), 256, &one, 1, m.data(), 256, out.data()));
  MontTestCounts c1 = MontTestReadCounts();
  EXPECT_EQ(first.mulCalls - c1.mulCalls, (8 * expLen - 4 + 2 * expLen - 1) - (8 - 4 + 2 - 1));
}

TEST(ModExp, HeapWorkAreaAndAllocationFailure) {
  std::mt19937_64 rng(520);
  Bytes m = RandomBytes(rng, 520);
  m[0] |= 1;
  m[519] |= 1;
  const Bytes b = RandomBytes(rng, 530), e = {0x9D};
  const std::string secret = RunEngine(MontModExpSecret, b, e, m);
  ASSERT_NE(secret, "false");
  EXPECT_EQ(RunEngine(MontModExpPublic, b, e, m), secret);
  // Without the heap work area both engines refuse and keep out.
  for (Engine fn : {MontModExpSecret, MontModExpPublic}) {
    Bytes out(520, 0x5C);
    BigNumTestFailAllocation(0);
    EXPECT_FALSE(fn(b.data(), 530, e.data(), 1, m.data(), 520, out.data()));
    BigNumTestFailAllocation(-1);
    EXPECT_EQ(out, Bytes(520, 0x5C));
  }
  // The front end then falls back to the generic path with the same value.
  VBigNum nb, ne, nm, out;
  VBigNum::SetBytes(&nb, b.data(), 530);
  VBigNum::SetBytes(&ne, e.data(), 1);
  VBigNum::SetBytes(&nm, m.data(), 520);
  BigNumTestFailAllocation(0);
  VBigNum::ModExp(&nb, &ne, &nm, &out);
  BigNumTestFailAllocation(-1);
  EXPECT_EQ(Str(out), Canon(secret));
  // Every later allocation failing in turn: a correct value or an empty result.
  for (int64_t k = 1; k < 40; k++) {
    BigNumTestFailAllocation(k);
    VBigNum::ModExp(&nb, &ne, &nm, &out);
    BigNumTestFailAllocation(-1);
    EXPECT_TRUE(VBigNum::IsEmpty(&out) || Str(out) == Canon(secret)) << k;
  }
  const Bytes small = {0x12, 0x34}, even = {0x10, 0x00};
  for (int64_t k = 0; k < 40; k++) {
    VBigNum x;
    VBigNum::SetBytes(&nb, small.data(), 2);
    VBigNum::SetBytes(&nm, even.data(), 2);
    BigNumTestFailAllocation(k);
    VBigNum::ModExpGeneric(&nb, &ne, &nm, &x);
    BigNumTestFailAllocation(-1);
    EXPECT_TRUE(VBigNum::IsEmpty(&x) || Str(x) == RunBigNum(true, small, e, even)) << k;
    VBigNum::Release(&x);
  }
  for (VBigNum* x : {&nb, &ne, &nm, &out}) VBigNum::Release(x);
}

TEST(ModExp, OutputMayBeAnOperand) {
  VBigNum b, e, m;
  VBigNum::InitWord(&b, 4);
  VBigNum::InitWord(&e, 13);
  VBigNum::InitWord(&m, 497);
  VBigNum::ModExp(&b, &e, &m, &b);
  EXPECT_EQ(Str(b), "01bd");
  VBigNum::SetWord(&b, 3);
  VBigNum::SetWord(&m, 10);
  VBigNum::ModExp(&b, &e, &m, &m);  // 3^13 mod 10 = 3
  EXPECT_EQ(Str(m), "03");
  // An empty operand makes the result 0.
  VBigNum empty, out;
  VBigNum::ModExp(&empty, &e, &b, &out);
  EXPECT_EQ(Str(out), "00");
  for (VBigNum* x : {&b, &e, &m, &out}) VBigNum::Release(x);
}

TEST(ModExp, BuildingBlocks) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 1000; i++) {
    uint64_t m0 = rng() | 1;
    EXPECT_EQ(m0 * MontInverse64(m0), ~0ull);
  }
  const Bytes bytes = RandomBytes(rng, 21);
  uint64_t limbs[3];
  BytesToLimbs(bytes.data(), 21, limbs, 3);
  uint8_t back[30];
  LimbsToBytes(limbs, 3, back, 30);
  EXPECT_EQ(ToHex(back, 30), std::string(18, '0') + ToHex(bytes));
  BytesToLimbs(bytes.data(), 21, limbs, 2);  // the top 5 bytes are dropped
  LimbsToBytes(limbs, 2, back, 16);
  EXPECT_EQ(ToHex(back, 16), ToHex(bytes).substr(10));
  uint64_t table[16 * 3], out[3];
  for (int i = 0; i < 48; i++) table[i] = (uint64_t)i * 0x0101010101010101ull;
  MontTableLookup(table, 3, 0x35, out);  // index AND 15 = 5
  EXPECT_EQ(out[0], table[15]);
  EXPECT_EQ(out[2], table[17]);
}

// The MULX/ADX multiplication and the portable one give the same limbs for
// every size (stack buffer up to 64 limbs, the caller's scratch above), and
// the portable engine matches python3 on the smaller cases of the file.
TEST(ModExp, PortableAndAdxMultiplicationAgree) {
  std::mt19937_64 rng(99);
  const bool adx = CpuHasBmi2Adx();
  for (int n = 1; n <= 140; n += (n < 70 ? 1 : 7)) {
    for (int it = 0; it < 6; it++) {
      std::vector<uint64_t> m(n), a(n), b(n), o1(n), o2(n), scratch(n + 2);
      for (auto& x : m) x = rng();
      m[0] |= 1;
      if (it & 1) m[n - 1] |= 1ull << 63;
      if (it == 2) m[n - 1] = 1 + (n == 1);
      for (int i = 0; i < n; i++) {
        a[i] = it == 4 ? m[i] : rng();
        b[i] = it == 4 ? m[i] : rng();
      }
      a[n - 1] %= m[n - 1];
      b[n - 1] %= m[n - 1];
      if (it == 4) a[0] -= 1, b[0] -= 1;  // m - 1 squared
      const uint64_t mp = MontInverse64(m[0]);
      CpuTestClearFeatures((1u << 14) | (1u << 15));
      MontMul(a.data(), b.data(), m.data(), n, mp, o1.data(), scratch.data());
      CpuTestClearFeatures(0);
      MontMul(a.data(), b.data(), m.data(), n, mp, o2.data(), scratch.data());
      ASSERT_EQ(o1, o2) << "n=" << n << " case " << it << (adx ? "" : " (no ADX here: both portable)");
      // out may be an input.
      MontMul(a.data(), b.data(), m.data(), n, mp, a.data(), scratch.data());
      ASSERT_EQ(a, o2);
    }
  }
  auto cases = ReadCases("bignum_cases.txt");
  if (cases.empty()) GTEST_SKIP() << "no case file (python3 missing at build time)";
  CpuTestClearFeatures((1u << 14) | (1u << 15));
  int n = 0;
  for (const auto& c : cases) {
    if (c[0] != "modexp") continue;
    const Bytes b = FromHex(c[1]), e = c[2] == "-" ? Bytes() : FromHex(c[2]), m = FromHex(c[3]);
    if (m.size() > 130 && !(m.size() == 520 && e.size() <= 8)) continue;
    EXPECT_EQ(RunEngine(MontModExpSecret, b, e, m), c[4]) << c[3];
    EXPECT_EQ(RunEngine(MontModExpPublic, b, e, m), c[4]) << c[3];
    n++;
  }
  CpuTestClearFeatures(0);
  EXPECT_GT(n, 100);
}
