// Math functions: special values (C99 Annex F where the functions follow it),
// exact cases and the created NaN's bit pattern.
#include <gtest/gtest.h>
#include <bit>
#include <cerrno>
#include <cstdint>
#include "VMath.h"

namespace {

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
constexpr uint64_t kNaN = 0x7FF8000000000000ULL;
const double inf = __builtin_inf();
const double nan = std::bit_cast<double>(0x7FF8000000000001ULL);  // a quiet NaN with a payload
const double pi = 3.141592653589793;

bool Same(double a, double b) { return Bits(a) == Bits(b); }

}  // namespace

TEST(Math, SinCos) {
  EXPECT_DOUBLE_EQ(velmo::sin(pi), 1.2246467991473532e-16);
  EXPECT_DOUBLE_EQ(velmo::cos(pi / 2), 6.123233995736766e-17);
  EXPECT_TRUE(Same(velmo::sin(-0.0), -0.0));
  EXPECT_TRUE(Same(velmo::sin(0.0), 0.0));
  EXPECT_EQ(velmo::cos(-0.0), 1.0);
  EXPECT_EQ(velmo::cos(1e-9), 1.0);
  EXPECT_EQ(velmo::sin(1e-9), 1e-9);
  EXPECT_EQ(Bits(velmo::sin(inf)), kNaN);
  EXPECT_EQ(Bits(velmo::cos(-inf)), kNaN);
  EXPECT_EQ(Bits(velmo::sin(nan)), Bits(nan));
  EXPECT_EQ(Bits(velmo::cos(nan)), Bits(nan));
  // Table reduction: sin(1e22) = -0.8522008497671888..., cos(1e300) = -0.0127779...
  EXPECT_DOUBLE_EQ(velmo::sin(1e22), -0.8522008497671888);
  EXPECT_DOUBLE_EQ(velmo::cos(1e300), -0.5753861119575491);
  EXPECT_DOUBLE_EQ(velmo::sin(1e300), -0.8178819121159085);
  EXPECT_DOUBLE_EQ(velmo::sin(1.0), 0.8414709848078965);
  EXPECT_DOUBLE_EQ(velmo::cos(1.0), 0.5403023058681398);
  EXPECT_DOUBLE_EQ(velmo::sin(-3.0), -0.1411200080598672);
  EXPECT_DOUBLE_EQ(velmo::cos(1e6), 0.9367521275331447);
}

TEST(Math, Atan2) {
  EXPECT_EQ(velmo::atan2(0.0, -0.0), pi);
  EXPECT_EQ(velmo::atan2(-0.0, -1.0), -pi);
  EXPECT_TRUE(Same(velmo::atan2(-0.0, 1.0), -0.0));
  EXPECT_TRUE(Same(velmo::atan2(0.0, 0.0), 0.0));
  EXPECT_EQ(velmo::atan2(1.0, 0.0), pi / 2);
  EXPECT_EQ(velmo::atan2(-1.0, -0.0), -pi / 2);
  EXPECT_EQ(velmo::atan2(-inf, -inf), -2.356194490192345);
  EXPECT_EQ(velmo::atan2(inf, inf), 0.7853981633974483);
  EXPECT_EQ(velmo::atan2(inf, 3.0), pi / 2);
  EXPECT_EQ(velmo::atan2(1.0, -inf), pi);
  EXPECT_EQ(velmo::atan2(-1.0, -inf), -pi);
  EXPECT_TRUE(Same(velmo::atan2(-1.0, inf), -0.0));
  EXPECT_EQ(Bits(velmo::atan2(nan, 1.0)), kNaN);
  EXPECT_EQ(Bits(velmo::atan2(1.0, nan)), kNaN);
  EXPECT_DOUBLE_EQ(velmo::atan2(1.0, 1.0), pi / 4);
  EXPECT_DOUBLE_EQ(velmo::atan2(1.0, -1.0), 3 * pi / 4);
  EXPECT_DOUBLE_EQ(velmo::atan(1.0), pi / 4);
  EXPECT_EQ(velmo::atan(inf), pi / 2);
  EXPECT_EQ(velmo::atan(-inf), -pi / 2);
  EXPECT_EQ(velmo::atan(1e-30), 1e-30);
  EXPECT_TRUE(Same(velmo::atan(-0.0), -0.0));
  EXPECT_EQ(Bits(velmo::atan(nan)), Bits(nan));
}

TEST(Math, Pow) {
  EXPECT_EQ(Bits(velmo::pow(-8, 1.0 / 3)), kNaN);
  EXPECT_EQ(velmo::pow(-2, 3), -8);
  EXPECT_EQ(velmo::pow(-0.0, -3), -inf);
  EXPECT_EQ(velmo::pow(-0.0, -2), inf);
  EXPECT_TRUE(Same(velmo::pow(-0.0, 3), -0.0));
  EXPECT_TRUE(Same(velmo::pow(0.0, 3), 0.0));
  EXPECT_EQ(velmo::pow(nan, 0), 1.0);
  EXPECT_EQ(velmo::pow(1, nan), 1.0);
  EXPECT_EQ(velmo::pow(1, inf), 1.0);
  EXPECT_EQ(velmo::pow(-1, inf), 1.0);
  EXPECT_EQ(velmo::pow(0.5, inf), 0.0);
  EXPECT_EQ(velmo::pow(0.5, -inf), inf);
  EXPECT_EQ(velmo::pow(2, inf), inf);
  EXPECT_EQ(velmo::pow(2, -inf), 0.0);
  EXPECT_EQ(velmo::pow(-inf, 3), -inf);
  EXPECT_EQ(velmo::pow(-inf, 2), inf);
  EXPECT_TRUE(Same(velmo::pow(-inf, -3), -0.0));
  EXPECT_EQ(velmo::pow(inf, -0.5), 0.0);
  EXPECT_EQ(Bits(velmo::pow(nan, 2)), kNaN);
  EXPECT_EQ(Bits(velmo::pow(2, nan)), kNaN);
  EXPECT_EQ(velmo::pow(2, -1022), 2.2250738585072014e-308);
  EXPECT_EQ(velmo::pow(2, -1074), 5e-324);
  EXPECT_EQ(velmo::pow(2, 1024), inf);
  EXPECT_EQ(velmo::pow(2, 1023), 8.98846567431158e307);
  EXPECT_EQ(velmo::pow(10, 22), 1e22);
  EXPECT_EQ(velmo::pow(3, 2), 9);
  EXPECT_DOUBLE_EQ(velmo::pow(2, 0.5), 1.4142135623730951);
  EXPECT_DOUBLE_EQ(velmo::pow(10, 0.5), 3.1622776601683795);
  EXPECT_EQ(velmo::pow(-3, 1e300), inf);  // even integer
  EXPECT_EQ(velmo::pow(4, -0.5), 0.5);
  EXPECT_EQ(velmo::pow(5, 1), 5);
}

TEST(Math, SqrtFloorCeilFabs) {
  EXPECT_TRUE(Same(velmo::sqrt(-0.0), -0.0));
  EXPECT_EQ(Bits(velmo::sqrt(-1)), kNaN);
  EXPECT_EQ(Bits(velmo::sqrt(-inf)), kNaN);
  EXPECT_EQ(velmo::sqrt(inf), inf);
  EXPECT_EQ(Bits(velmo::sqrt(nan)), Bits(nan));
  EXPECT_EQ(velmo::sqrt(2), 1.4142135623730951);
  EXPECT_EQ(velmo::sqrt(5e-324), 2.2227587494850775e-162);
  EXPECT_EQ(velmo::floor(-0.5), -1);
  EXPECT_TRUE(Same(velmo::floor(-0.0), -0.0));
  EXPECT_TRUE(Same(velmo::floor(0.5), 0.0));
  EXPECT_TRUE(Same(velmo::ceil(-0.5), -0.0));
  EXPECT_TRUE(Same(velmo::ceil(-0.0), -0.0));
  EXPECT_TRUE(Same(velmo::ceil(0.0), 0.0));
  EXPECT_EQ(velmo::ceil(0.2), 1);
  EXPECT_EQ(velmo::floor(4503599627370495.5), 4503599627370495.0);
  EXPECT_EQ(velmo::ceil(4503599627370495.5), 4503599627370496.0);
  EXPECT_EQ(velmo::floor(1152921504606846976.0), 1152921504606846976.0);
  EXPECT_EQ(velmo::floor(-1.5), -2);
  EXPECT_EQ(velmo::ceil(-1.5), -1);
  EXPECT_EQ(velmo::floor(2.0), 2);
  EXPECT_EQ(velmo::ceil(inf), inf);
  EXPECT_EQ(Bits(velmo::floor(nan)), Bits(nan));
  EXPECT_EQ(Bits(velmo::fabs(-nan)), Bits(nan));
  EXPECT_TRUE(Same(velmo::fabs(-0.0), 0.0));
}

TEST(Math, ExpLogScalbn) {
  EXPECT_TRUE(velmo::exp(709.7) < inf);
  EXPECT_EQ(velmo::exp(710.5), inf);
  EXPECT_TRUE(Same(velmo::exp(-745.2), 0.0));
  EXPECT_EQ(velmo::exp(0), 1.0);
  EXPECT_EQ(velmo::exp(-inf), 0.0);
  EXPECT_EQ(velmo::exp(inf), inf);
  EXPECT_DOUBLE_EQ(velmo::exp(1), 2.718281828459045);
  EXPECT_EQ(Bits(velmo::exp(nan)), Bits(nan));
  EXPECT_EQ(velmo::log(1), 0.0);
  EXPECT_NEAR(velmo::log(5e-324), -744.4400719213812, 1e-12);
  EXPECT_EQ(velmo::log(0.0), -inf);
  EXPECT_EQ(velmo::log(-0.0), -inf);
  EXPECT_EQ(velmo::log(inf), inf);
  EXPECT_EQ(Bits(velmo::log(-1)), kNaN);
  EXPECT_EQ(Bits(velmo::log(-inf)), kNaN);
  EXPECT_DOUBLE_EQ(velmo::log(2.718281828459045), 1.0);
  EXPECT_EQ(velmo::scalbn(1.0, -1074), 5e-324);
  EXPECT_EQ(velmo::scalbn(1.0, -1075), 0.0);  // exactly half: ties to even
  EXPECT_EQ(velmo::scalbn(1.5, -1075), 5e-324);
  EXPECT_EQ(velmo::scalbn(3.0, -1075), 1e-323);  // 1.5 units rounds to even 2
  EXPECT_TRUE(Same(velmo::scalbn(-1.0, -2000), -0.0));
  EXPECT_EQ(velmo::scalbn(1.0, 1024), inf);
  EXPECT_EQ(velmo::scalbn(-1.0, 5000), -inf);
  EXPECT_EQ(velmo::scalbn(5e-324, 1074), 1.0);
  EXPECT_EQ(velmo::scalbn(inf, -5), inf);
  EXPECT_EQ(velmo::scalbn(1.0, 0), 1.0);
}

TEST(Math, ErrnoUntouched) {
  errno = 0;
  velmo::log(-1);
  velmo::sqrt(-1);
  velmo::pow(0.0, -1);
  velmo::exp(1000);
  velmo::sin(inf);
  EXPECT_EQ(errno, 0);
}
