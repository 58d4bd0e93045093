// Text to number: the parser's grammar, rounding edge cases, the strtod
// front ends and the saturating integers.
#include <gtest/gtest.h>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include "VNumberParse.h"
#include "VRuntime.h"

using namespace velmo;

namespace {

struct Parsed {
  double value;
  int consumed;
};

Parsed Ieee(const std::string& s, bool asDouble = true) {
  Parsed p;
  p.value = TextToIeee(s.data(), int(s.size()), asDouble, &p.consumed);
  return p;
}

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
uint32_t FBits(float x) { return std::bit_cast<uint32_t>(x); }

}  // namespace

TEST(NumberParse, GrammarAndConsumedCounts) {
  struct Case {
    const char* text;
    double value;
    int consumed;
  } cases[] = {
      {"  -1.5e3xyz", -1500, 8},
      {"1e", 1, 1},
      {"1e+", 1, 1},
      {".5", 0.5, 2},
      {"5.", 5, 2},
      {"010", 10, 3},
      {"0x1A", 26, 4},
      {"0x1.8", 1.5, 5},
      {"0x1p-2", 0.25, 6},
      {"0x1.fffffffffffff8p0", 2, 20},
      {"0X.8P1", 1, 6},
      {"0x1p", 1, 3},
      {"INF", __builtin_inf(), 3},
      {"inf", __builtin_inf(), 3},
      {"-Inf", -__builtin_inf(), 4},
      {"infinity", __builtin_inf(), 3},
      {"1e400", __builtin_inf(), 5},
      {"1e-400", 0, 6},
      {"   ", 0, 3},
      {"12  ", 12, 4},
      {"- 5", -5, 3},
      {"0", 0, 1},
      {"000", 0, 3},
      {"0.000e5", 0, 7},
      {"1e99999999999", __builtin_inf(), 13},
      {"1e-99999999999", 0, 14},
      {"0.0000000000000000000000000000001e31", 1, 36},
  };
  for (const Case& c : cases) {
    Parsed p = Ieee(c.text);
    EXPECT_EQ(Bits(p.value), Bits(c.value)) << c.text;
    EXPECT_EQ(p.consumed, c.consumed) << c.text;
  }
  const char* junk[] = {".", "in", "0x", "0xg", "+", "-", "abc", "e5", "-.", "nana"};
  for (const char* j : junk) {
    Parsed p = Ieee(j);
    if (std::string(j) == "nana") {
      EXPECT_EQ(p.consumed, 3);
      continue;
    }
    EXPECT_TRUE(std::isnan(p.value)) << j;
    EXPECT_EQ(p.consumed, 0) << j;
  }
  Parsed nan = Ieee("nan");
  EXPECT_EQ(Bits(nan.value), 0x7FF8000000000000ULL);
  Parsed negNan = Ieee("-nan");
  EXPECT_EQ(Bits(negNan.value), 0xFFF8000000000000ULL);
  EXPECT_EQ(Bits(Ieee("-1e-400").value), Bits(-0.0));
  EXPECT_EQ(Bits(Ieee("-0").value), Bits(-0.0));
  EXPECT_EQ(Ieee("").consumed, 0);
}

TEST(NumberParse, CorrectRounding) {
  EXPECT_EQ(Bits(Ieee("2.2250738585072011e-308").value), 0x000FFFFFFFFFFFFFULL);
  EXPECT_EQ(Bits(Ieee("2.2250738585072012e-308").value), 0x0010000000000000ULL);
  EXPECT_EQ(Ieee("9007199254740993").value, 9007199254740992.0);
  EXPECT_EQ(Ieee("9007199254740993.0000000000000000000001").value, 9007199254740994.0);
  EXPECT_EQ(Ieee("9007199254740995").value, 9007199254740996.0);
  EXPECT_EQ(Bits(Ieee("4.9406564584124654e-324").value), 1u);
  EXPECT_EQ(Bits(Ieee("2.4703282292062327e-324").value), 0u);  // below half the smallest
  EXPECT_EQ(Bits(Ieee("2.4703282292062328e-324").value), 1u);  // above half
  EXPECT_EQ(Bits(Ieee("1.7976931348623158e308").value), 0x7FEFFFFFFFFFFFFFULL);
  EXPECT_EQ(Bits(Ieee("1.7976931348623159e308").value), 0x7FF0000000000000ULL);
  // 800 significant digits: 1 followed by 798 zeros and a 1, just above the
  // half-way point between 1 and the next double only through the sticky digit.
  std::string half = "1.00000000000000011102230246251565404236316680908203125";
  EXPECT_EQ(Ieee(half).value, 1.0);  // exact tie, even
  std::string above = half + std::string(800 - 55, '0') + "1";
  EXPECT_EQ(Bits(Ieee(above).value), 0x3FF0000000000001ULL);
  std::string below = "1.00000000000000011102230246251565404236316680908203124" + std::string(800, '9');
  EXPECT_EQ(Ieee(below).value, 1.0);
}

TEST(NumberParse, Floats) {
  EXPECT_EQ(FBits(float(Ieee("3.4028235e38", false).value)), 0x7F7FFFFFu);
  EXPECT_TRUE(std::isinf(Ieee("3.4028236e38", false).value));
  EXPECT_EQ(Ieee("1e-46", false).value, 0.0);
  EXPECT_EQ(FBits(float(Ieee("1.00000005960464477539062500001", false).value)), 0x3F800001u);
  EXPECT_EQ(FBits(float(Ieee("1.000000059604644775390625", false).value)), 0x3F800000u);
  EXPECT_EQ(FBits(float(Ieee("0x1.000001p0", false).value)), 0x3F800000u);
  EXPECT_EQ(FBits(float(Ieee("0x1.000003p0", false).value)), 0x3F800002u);
  EXPECT_EQ(FBits(float(Ieee("1.4e-45", false).value)), 1u);
  char* end;
  EXPECT_EQ(ParseFloat("0.1", &end), 0.1f);
}

TEST(NumberParse, StrtodFrontEnd) {
  char* end;
  const char* s = "  -0x";
  double v = velmo::strtod(s, &end);
  EXPECT_EQ(Bits(v), Bits(-0.0));
  EXPECT_EQ(end, s + 4);
  s = "infinity";
  EXPECT_EQ(velmo::strtod(s, &end), __builtin_inf());
  EXPECT_EQ(end, s + 8);
  s = "inf";
  velmo::strtod(s, &end);
  EXPECT_EQ(end, s + 3);
  s = "-INFINITYx";
  EXPECT_EQ(velmo::strtod(s, &end), -__builtin_inf());
  EXPECT_EQ(end, s + 9);
  s = "nan(abc_1)";
  EXPECT_TRUE(std::isnan(velmo::strtod(s, &end)));
  EXPECT_EQ(end, s + 10);
  s = "nan(abc";
  velmo::strtod(s, &end);
  EXPECT_EQ(end, s + 3);
  s = "- 1";
  EXPECT_EQ(velmo::strtod(s, &end), 0.0);
  EXPECT_EQ(end, s);
  s = "+";
  EXPECT_EQ(velmo::strtod(s, &end), 0.0);
  EXPECT_EQ(end, s);
  s = "abc";
  EXPECT_EQ(velmo::strtod(s, &end), 0.0);
  EXPECT_EQ(end, s);
  s = "1.5  ";
  EXPECT_EQ(velmo::strtod(s, &end), 1.5);
  EXPECT_EQ(end, s + 3);
  s = "0xg";
  EXPECT_EQ(velmo::strtod(s, &end), 0.0);
  EXPECT_EQ(end, s + 1);
  EXPECT_EQ(velmo::strtod(nullptr, &end), 0.0);
  EXPECT_EQ(end, nullptr);
  s = "3.4028236e38";
  EXPECT_TRUE(std::isinf(StrToDoubleEx(s, &end, true)));
  EXPECT_EQ(StrToDoubleEx("0.1", &end, true), double(0.1f));
}

TEST(NumberParse, StrToDoubleN) {
  char* end;
  const char* s = "12345";
  EXPECT_EQ(StrToDoubleN(s, 3, &end), 123.0);
  EXPECT_EQ(end, s + 3);
  EXPECT_EQ(StrToDoubleN(s, 0, &end), 0.0);
  EXPECT_EQ(end, s);
  EXPECT_EQ(StrToDoubleN(nullptr, 3, &end), 0.0);
  std::string longText = "1." + std::string(400, '5') + "e1";
  EXPECT_EQ(StrToDoubleN(longText.c_str(), 1000, &end), 15.555555555555555);
  EXPECT_EQ(end, longText.c_str() + longText.size());
  EXPECT_EQ(StrToDoubleN(longText.c_str(), 300, &end), 1.5555555555555556);
  EXPECT_EQ(end, longText.c_str() + 300);
}

TEST(NumberParse, Integers) {
  char* end;
  const char* s = "  +0042x";
  EXPECT_EQ(ParseInt32(s, &end), 42);
  EXPECT_EQ(end, s + 7);
  EXPECT_EQ(ParseInt32("2147483648", &end), 2147483647);
  EXPECT_EQ(ParseInt32("-2147483648", &end), -2147483647 - 1);
  EXPECT_EQ(ParseInt32("-99999999999", &end), -2147483647 - 1);
  EXPECT_EQ(ParseInt32("2147483647", &end), 2147483647);
  s = "abc";
  EXPECT_EQ(ParseInt32(s, &end), 0);
  EXPECT_EQ(end, s);
  s = "  -";
  EXPECT_EQ(ParseInt32(s, &end), 0);
  EXPECT_EQ(end, s);
  EXPECT_EQ(velmo::atoi(" -17 apples"), -17);
  EXPECT_EQ(ParseUInt64("18446744073709551615", &end), UINT64_MAX);
  EXPECT_EQ(ParseUInt64("18446744073709551616", &end), UINT64_MAX);
  EXPECT_EQ(ParseUInt64("-1", &end), UINT64_MAX);
  EXPECT_EQ(ParseUInt64("-2", &end), UINT64_MAX - 1);
  s = "00";
  EXPECT_EQ(ParseUInt64(s, &end), 0u);
  EXPECT_EQ(end, s + 2);
  s = "x1";
  EXPECT_EQ(ParseUInt64(s, &end), 0u);
  EXPECT_EQ(end, s);
  EXPECT_EQ(ParseUInt64("12345678901234567890", nullptr), 12345678901234567890ULL);
}

TEST(NumberParse, NullAndBoundedInput) {
  char* end = reinterpret_cast<char*>(1);
  EXPECT_EQ(ParseDoubleN(nullptr, 3, &end), 0.0);
  EXPECT_EQ(end, nullptr);
  const char* s = "123";
  EXPECT_EQ(ParseDoubleN(s, -1, &end), 0.0);
  EXPECT_EQ(end, s);
  EXPECT_EQ(ParseDoubleN(s, 2, &end), 12.0);
  EXPECT_EQ(end, s + 2);
  EXPECT_EQ(ParseDouble(nullptr, &end), 0.0);
  EXPECT_EQ(end, nullptr);
}
