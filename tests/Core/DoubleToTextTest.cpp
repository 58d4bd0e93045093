// Double to text: digit contracts and edge cases of the three notations.
#include <gtest/gtest.h>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include "VDoubleToText.h"

using namespace velmo;

namespace {

std::string Shortest(double x, const VDoubleFormat& fmt = VDoubleFormat::EcmaScript) {
  char buf[64];
  VTextBuilder tb;
  tb.Init(buf, sizeof buf);
  EXPECT_TRUE(fmt.ToShortest(x, &tb));
  int n = tb.Finish();
  return std::string(buf, size_t(n));
}

std::string Fixed(double x, int digits) {
  std::string buf(size_t(digits > 5000 ? 0 : digits) + 400, '\0');
  VTextBuilder tb;
  tb.Init(buf.data(), int(buf.size()));
  if (!VDoubleFormat::EcmaScript.ToFixed(x, digits, &tb)) return "<fail>";
  return std::string(buf.data(), size_t(tb.Finish()));
}

std::string Exponential(double x, int digits, const VDoubleFormat& fmt) {
  std::string buf(size_t(digits < 0 ? 0 : digits) + 64, '\0');
  VTextBuilder tb;
  tb.Init(buf.data(), int(buf.size()));
  if (!fmt.ToExponential(x, digits, &tb)) return "<fail>";
  return std::string(buf.data(), size_t(tb.Finish()));
}

double FromBits(uint64_t b) { return std::bit_cast<double>(b); }

}  // namespace

TEST(DoubleToText, ShortestEcmaScript) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {100, "100"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.0, "0"},
      {0.0, "0"},
      {123456789012345680000.0, "123456789012345680000"},
      {123.456, "123.456"},
      {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {__builtin_inf(), "Infinity"},
      {-__builtin_inf(), "-Infinity"},
      {__builtin_nan(""), "NaN"},
      {-__builtin_nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shortest(c.x), c.text) << c.text;
}

TEST(DoubleToText, ShortestNeedsExactFallback) {
  // Values where the fast path cannot prove its digits; each must round-trip.
  const uint64_t bits[] = {0x0000000000000001ULL, 0x000FFFFFFFFFFFFFULL, 0x0010000000000000ULL,
                           0x7FEFFFFFFFFFFFFFULL, 0x4340000000000000ULL, 0x3FF0000000000001ULL,
                           0x44B52D02C7E14AF6ULL /* 1e23 */};
  for (uint64_t b : bits) {
    double x = FromBits(b);
    std::string s = Shortest(x);
    EXPECT_EQ(std::bit_cast<uint64_t>(strtod(s.c_str(), nullptr)), b) << s;
  }
  EXPECT_EQ(Shortest(1e23), "1e+23");
  EXPECT_EQ(Shortest(FromBits(0x000FFFFFFFFFFFFFULL)), "2.225073858507201e-308");
}

TEST(DoubleToText, FixedDigits) {
  struct Case {
    double x;
    int digits;
    const char* text;
  } cases[] = {
      {1.005, 2, "1.00"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {-0.0001, 2, "-0.00"},
      {-0.0, 3, "0.000"},
      {9.96, 1, "10.0"},
      {1e60, 0, "999999999999999949387135297074018866963645011013410073083904"},
      {0.1, 60, "0.100000000000000005551115123125782702118158340454101562500000"},
      {123.456, 3, "123.456"},
      {0.0, 0, "0"},
      {0.25, 1, "0.2"},
      {0.35, 1, "0.3"},
      {1e-7, 3, "0.000"},
      {5e-324, 3, "0.000"},
      {0.05, 1, "0.1"},  // 0.05 is stored above 0.05
      {2.675, 2, "2.67"},
      {1e21, 2, "1000000000000000000000.00"},
      {4503599627370496.5, 0, "4503599627370496"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fixed(c.x, c.digits), c.text) << c.text;
  std::string big = Fixed(1e300, 0);
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.substr(0, 17), "10000000000000000");
  EXPECT_EQ(Fixed(1.0, 0x7FFFFF01), "<fail>");
  EXPECT_EQ(Fixed(1.0, -1), "<fail>");
  std::string tiny = Fixed(5e-324, 1100);
  EXPECT_EQ(tiny.size(), 1102u);
  EXPECT_EQ(tiny.substr(0, 330), "0." + std::string(323, '0') + "49406");
  EXPECT_EQ(tiny.substr(2 + 1074), std::string(26, '0'));
  std::string three = Fixed(1.0 / 3, 300);
  EXPECT_EQ(three.size(), 302u);
}

TEST(DoubleToText, ExponentialDigits) {
  VDoubleFormat lower = DoubleFormatExponential(false);
  VDoubleFormat upper = DoubleFormatExponential(true);
  EXPECT_EQ(Exponential(0.0, 3, VDoubleFormat::EcmaScript), "0.000e+0");
  EXPECT_EQ(Exponential(0.0, 3, lower), "0.000e+00");
  EXPECT_EQ(Exponential(12345, 2, VDoubleFormat::EcmaScript), "1.23e+4");
  EXPECT_EQ(Exponential(9.99, 1, VDoubleFormat::EcmaScript), "1.0e+1");
  EXPECT_EQ(Exponential(-1.0, -1, VDoubleFormat::EcmaScript), "-1e+0");
  EXPECT_EQ(Exponential(0.125, 1, VDoubleFormat::EcmaScript), "1.2e-1");
  EXPECT_EQ(Exponential(12345.678, 6, upper), "1.234568E+04");
  EXPECT_EQ(Exponential(1e-7, 1, lower), "1.0e-07");
  EXPECT_EQ(Exponential(1e300, 0, lower), "1e+300");
  EXPECT_EQ(Exponential(1.0, -2, lower), "<fail>");
  std::string longText = Exponential(5e-324, 2000, lower);
  // 767 significant digits, then zeros, then the exponent.
  EXPECT_EQ(longText.substr(0, 6), "4.9406");
  EXPECT_EQ(longText.substr(longText.size() - 5), "e-324");
  EXPECT_EQ(longText.size(), 2u + 2000u + 5u);
  EXPECT_EQ(longText.substr(768, 2000 - 767), std::string(2000 - 767, '0'));
}

TEST(DoubleToText, DigitsModes) {
  char buf[32];
  bool sign;
  int length, point;
  DoubleToDigits(-0.0, DoubleDigits_Shortest, 0, buf, sizeof buf, &sign, &length, &point);
  EXPECT_TRUE(sign);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(point, 1);
  DoubleToDigits(0.001234, DoubleDigits_Precision, 2, buf, sizeof buf, &sign, &length, &point);
  EXPECT_STREQ(buf, "12");
  EXPECT_EQ(point, -2);
  DoubleToDigits(0.004, DoubleDigits_Fixed, 2, buf, sizeof buf, &sign, &length, &point);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(point, -2);
  DoubleToDigits(0.006, DoubleDigits_Fixed, 2, buf, sizeof buf, &sign, &length, &point);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(point, -1);
}

TEST(DoubleToText, BuilderNeverOverruns) {
  char buf[8];
  std::memset(buf, 'X', sizeof buf);
  VTextBuilder tb;
  tb.Init(buf, 5);
  VDoubleFormat::EcmaScript.ToShortest(123456.789, &tb);
  EXPECT_EQ(tb.Finish(), 4);
  EXPECT_STREQ(buf, "1234");
  EXPECT_EQ(buf[5], 'X');
}
