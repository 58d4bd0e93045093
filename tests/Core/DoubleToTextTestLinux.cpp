// Double to text against independent oracles: node's String(x) (ECMAScript
// Number::toString, the shortest round trip) and glibc's exact %.*f / %.*e.
// The default counts keep the program short under sanitizers; set
// VELMO_NUMBERS_ORACLE_COUNT for a longer run.
#include <gtest/gtest.h>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>
#include "VDoubleToText.h"

using namespace velmo;

namespace {

int OracleCount(int fallback) {
  const char* v = std::getenv("VELMO_NUMBERS_ORACLE_COUNT");
  return v ? std::atoi(v) : fallback;
}

std::string Shortest(double x) {
  char buf[64];
  VTextBuilder tb;
  tb.Init(buf, sizeof buf);
  VDoubleFormat::EcmaScript.ToShortest(x, &tb);
  int n = tb.Finish();
  return std::string(buf, size_t(n));
}

// Doubles of every kind: random bit patterns, subnormals, powers of two and
// ten, neighbours of short decimals and exact half-way points.
std::vector<double> TestDoubles(int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> out;
  for (int e = -1074; e <= 1023; e++) out.push_back(std::ldexp(1.0, e));
  for (int e = -323; e <= 308; e++) out.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
  while (int(out.size()) < count) {
    uint64_t r = rng();
    double x;
    switch (r % 6) {
      case 0:
      case 1:
        x = std::bit_cast<double>(rng());
        break;
      case 2:
        x = std::bit_cast<double>(rng() & 0x800FFFFFFFFFFFFFULL);  // subnormal
        break;
      case 3: {  // a short decimal and its neighbours
        char text[64];
        std::snprintf(text, sizeof text, "%llue%d", (unsigned long long)(rng() % 100000000000000000ULL),
                      int(rng() % 600) - 320);
        x = std::strtod(text, nullptr);
        x = std::bit_cast<double>(std::bit_cast<uint64_t>(x) + (rng() % 3) - 1);
        break;
      }
      case 4:  // integers and values with few significant bits
        x = std::ldexp(double(rng() >> (rng() % 64)), int(rng() % 200) - 100);
        break;
      default: {  // halfway-like: small significand at a random exponent
        x = std::ldexp(double((rng() % 4096) * 2 + 1), int(rng() % 2000) - 1000);
        break;
      }
    }
    if (std::isnan(x) || std::isinf(x)) continue;
    out.push_back(x);
  }
  return out;
}

}  // namespace

TEST(DoubleToTextOracle, ShortestEqualsNodeString) {
  if (system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  int count = OracleCount(100000);
  std::vector<double> xs = TestDoubles(count, 1234);
  char dir[] = "/tmp/velmo-dtoa-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.txt", outPath = std::string(dir) + "/out.txt";
  std::string script = std::string(dir) + "/s.js";
  {
    std::ofstream f(in);
    char line[32];
    for (double x : xs) {
      std::snprintf(line, sizeof line, "%016llx\n", (unsigned long long)std::bit_cast<uint64_t>(x));
      f << line;
    }
    std::ofstream s(script);
    s << "const fs=require('fs');const lines=fs.readFileSync(process.argv[2],'utf8').trim().split('\\n');"
         "const b=Buffer.alloc(8);const out=[];"
         "for(const h of lines){b.writeBigUInt64BE(BigInt('0x'+h));out.push(String(b.readDoubleBE(0)));}"
         "fs.writeFileSync(process.argv[3],out.join('\\n')+'\\n');";
  }
  ASSERT_EQ(system(("node " + script + " " + in + " " + outPath).c_str()), 0);
  std::ifstream f(outPath);
  std::string expected;
  int mismatches = 0;
  for (size_t i = 0; i < xs.size(); i++) {
    ASSERT_TRUE(bool(std::getline(f, expected)));
    std::string got = Shortest(xs[i]);
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << std::bit_cast<uint64_t>(xs[i]) << ": " << got << " vs node " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
  system(("rm -rf " + std::string(dir)).c_str());
}

TEST(DoubleToTextOracle, FixedAndExponentialEqualGlibc) {
  int count = OracleCount(100000);
  std::vector<double> xs = TestDoubles(count, 99);
  std::mt19937 rng(7);
  VDoubleFormat lower = DoubleFormatExponential(false);
  std::vector<char> ours(4000), theirs(4000);
  int mismatches = 0;
  for (size_t i = 0; i < xs.size(); i++) {
    double x = xs[i];
    if (x == 0) continue;  // glibc keeps the sign of zero; ours writes a unique zero
    // Mostly short requests; every 50th case a long one up to the full expansion.
    int fd = (i % 50 == 0) ? int(rng() % 1075) : int(rng() % 25);
    int ed = (i % 50 == 0) ? int(rng() % 768) : int(rng() % 25);
    if (std::fabs(x) > 1e200 && fd > 50) fd = 50;
    VTextBuilder tb;
    tb.Init(ours.data(), int(ours.size()));
    VDoubleFormat::EcmaScript.ToFixed(x, fd, &tb);
    tb.Finish();
    std::snprintf(theirs.data(), theirs.size(), "%.*f", fd, x);
    if (std::string(ours.data()) != theirs.data() && ++mismatches <= 10)
      ADD_FAILURE() << "%." << fd << "f of " << std::hexfloat << x << ": " << ours.data() << " vs " << theirs.data();
    tb.Init(ours.data(), int(ours.size()));
    lower.ToExponential(x, ed, &tb);
    tb.Finish();
    std::snprintf(theirs.data(), theirs.size(), "%.*e", ed, x);
    if (std::string(ours.data()) != theirs.data() && ++mismatches <= 10)
      ADD_FAILURE() << "%." << ed << "e of " << std::hexfloat << x << ": " << ours.data() << " vs " << theirs.data();
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DoubleToTextOracle, ShortestRoundTripsThroughGlibc) {
  std::vector<double> xs = TestDoubles(OracleCount(100000), 5);
  int mismatches = 0;
  for (double x : xs) {
    std::string s = Shortest(x);
    double back = std::strtod(s.c_str(), nullptr);
    if (std::bit_cast<uint64_t>(back) != std::bit_cast<uint64_t>(x) && x != 0 && ++mismatches <= 10)
      ADD_FAILURE() << std::hexfloat << x << " -> " << s;
  }
  EXPECT_EQ(mismatches, 0);
}
