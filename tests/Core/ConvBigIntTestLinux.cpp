// VConvBigInt operations against python3's exact integers: random operands
// and operations, checked by one python3 process.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include "VConvBigInt.h"

using velmo::VConvBigInt;

namespace {

std::string Hex(const VConvBigInt& x) {
  // value = sum bigits[i] * 2^(28 (i + exponent)); print as a python expression.
  std::string s = "(0";
  for (int i = 0; i < x.used; i++) {
    if (!x.bigits[i]) continue;
    s += "+(" + std::to_string(x.bigits[i]) + "<<" + std::to_string(28 * (i + x.exponent)) + ")";
  }
  return s + ")";
}

std::string RandomDigits(std::mt19937_64& rng, int n) {
  std::string d;
  d += char('1' + rng() % 9);
  for (int i = 1; i < n; i++) d += char('0' + rng() % 10);
  return d;
}

}  // namespace

TEST(ConvBigIntOracle, MatchesPythonIntegers) {
  if (system("python3 -c 1 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  std::mt19937_64 rng(21);
  char dir[] = "/tmp/velmo-bigint-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/checks.py";
  std::ofstream f(path);
  f << "bad = 0\n";
  int checks = 0;
  for (int round = 0; round < 1500; round++) {
    std::string da = RandomDigits(rng, 1 + int(rng() % 300));
    std::string db = RandomDigits(rng, 1 + int(rng() % 300));
    VConvBigInt a, b, r;
    a.AssignDecimalString(da.data(), int(da.size()));
    b.AssignDecimalString(db.data(), int(db.size()));
    int sa = int(rng() % 400), sb = int(rng() % 400);
    a.ShiftLeft(sa);
    b.ShiftLeft(sb);
    std::string A = "(" + da + "<<" + std::to_string(sa) + ")";
    std::string B = "(" + db + "<<" + std::to_string(sb) + ")";
    auto check = [&](const std::string& expr, const std::string& got) {
      f << "if (" << expr << ") != " << got << ": bad += 1; print('mismatch', " << checks << ")\n";
      checks++;
    };
    check(A, Hex(a));
    int k = int(rng() % 350);
    r.AssignBigInt(a);
    r.MultiplyByPowerOfTen(k);
    check(A + "*10**" + std::to_string(k), Hex(r));
    uint64_t m = rng();
    r.AssignBigInt(a);
    r.MultiplyByUInt64(m);
    check(A + "*" + std::to_string(m), Hex(r));
    r.AssignBigInt(a);
    r.AddBigInt(b);
    check(A + "+" + B, Hex(r));
    int cmp = VConvBigInt::Compare(a, b);
    check("(" + A + ">" + B + ")-(" + A + "<" + B + ")", std::to_string(cmp));
    VConvBigInt c;
    c.AssignBigInt(b);
    if (rng() % 2) c.AddBigInt(a);  // sometimes exactly a + b
    int pc = VConvBigInt::PlusCompare(a, b, c);
    check("((" + A + "+" + B + ")>" + Hex(c) + ")-((" + A + "+" + B + ")<" + Hex(c) + ")", std::to_string(pc));
    // Division with a small quotient: n = d * q + rest.
    VConvBigInt n, d;
    d.AssignBigInt(b);
    uint32_t q = uint32_t(rng() % 65536);
    n.AssignBigInt(d);
    n.MultiplyByUInt32(q);
    VConvBigInt rest;
    rest.AssignUInt64(rng());
    if (VConvBigInt::Less(rest, d)) n.AddBigInt(rest);
    std::string N = Hex(n);
    uint32_t got = n.DivideModuloIntBigInt(d);
    check(N + "//" + B, std::to_string(got));
    check(N + "%" + B, Hex(n));
    int base = 1 + int(rng() % 65535), power = int(rng() % 200);
    r.AssignPowerUInt16(uint16_t(base), power);
    if (!r.error) check(std::to_string(base) + "**" + std::to_string(power), Hex(r));
  }
  f << "print(bad)\n";
  f.close();
  FILE* p = popen(("python3 " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  std::string last;
  while (fgets(line, sizeof line, p)) last = line;
  pclose(p);
  EXPECT_EQ(last, "0\n") << "python3 reported mismatches";
  EXPECT_GT(checks, 10000);
  system(("rm -rf " + std::string(dir)).c_str());
}
