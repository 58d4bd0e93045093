// Math functions against MPFR (correctly rounded at 256 bits): the largest
// error in units of the last place per function over random arguments, and
// glibc's libm (called as ::sin etc.) for the special values.
// velmo-test-libs: mpfr gmp
// Set VELMO_NUMBERS_ORACLE_COUNT for more arguments than the default.
#include <gtest/gtest.h>
#include <mpfr.h>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include "VMath.h"

namespace {

int OracleCount(int fallback) {
  const char* v = std::getenv("VELMO_NUMBERS_ORACLE_COUNT");
  return v ? std::atoi(v) : fallback;
}

// Error of `got` against the exact value in ulps of the exact value (the
// ulp of the smallest normal below that range).
double UlpError(double got, mpfr_t exact) {
  if (mpfr_zero_p(exact)) return got == 0 ? 0 : 1e9;
  if (!std::isfinite(got)) return mpfr_inf_p(exact) ? 0 : 1e9;
  mpfr_t diff;
  mpfr_init2(diff, 256);
  mpfr_sub_d(diff, exact, got, MPFR_RNDN);
  mpfr_abs(diff, diff, MPFR_RNDN);
  long e = mpfr_get_exp(exact);  // exact = m * 2^e with 0.5 <= m < 1
  long ulpExp = e - 53;
  if (ulpExp < -1074) ulpExp = -1074;
  mpfr_mul_2si(diff, diff, -ulpExp, MPFR_RNDN);
  double r = mpfr_get_d(diff, MPFR_RNDN);
  mpfr_clear(diff);
  return r;
}

struct Worst {
  double ulps = 0;
  double x = 0, y = 0;
};

void Measure1(const char* name, double (*ours)(double), int (*exact)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t),
              const std::function<double(std::mt19937_64&)>& gen, int count, double bound) {
  std::mt19937_64 rng(std::hash<std::string>()(name));
  mpfr_t x, r;
  mpfr_init2(x, 53);
  mpfr_init2(r, 256);
  Worst w;
  for (int i = 0; i < count; i++) {
    double a = gen(rng);
    mpfr_set_d(x, a, MPFR_RNDN);
    exact(r, x, MPFR_RNDN);
    double err = UlpError(ours(a), r);
    if (err > w.ulps) w = {err, a, 0};
  }
  mpfr_clears(x, r, nullptr);
  std::printf("%-6s max error %.3f ulp at %.17g\n", name, w.ulps, w.x);
  EXPECT_LE(w.ulps, bound) << name << " at " << w.x;
}

double Uniform(std::mt19937_64& rng, double lo, double hi) {
  return lo + (hi - lo) * (double(rng() >> 11) * 0x1p-53);
}

double RandomFinite(std::mt19937_64& rng) {
  for (;;) {
    double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) return d;
  }
}

int MpfrLog(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t m) { return mpfr_log(r, x, m); }

}  // namespace

TEST(MathOracle, SinCosNearAndFar) {
  int n = OracleCount(100000);
  auto mixed = [](std::mt19937_64& rng) {
    switch (rng() % 5) {
      case 0:
        return Uniform(rng, -4, 4);
      case 1:
        return Uniform(rng, -1e6, 1e6);
      case 2: {  // near multiples of pi/2
        double k = double(rng() % (1u << 22));
        return std::nextafter(k * 1.5707963267948966, rng() % 2 ? INFINITY : -INFINITY);
      }
      case 3:
        return std::ldexp(Uniform(rng, 0.5, 1), int(rng() % 1024));  // up to 1e308
      default:
        return Uniform(rng, -1e-3, 1e-3);
    }
  };
  Measure1("sin", velmo::sin, mpfr_sin, mixed, n, 1.0);
  Measure1("cos", velmo::cos, mpfr_cos, mixed, n, 1.0);
  // The worst-case reduction argument for doubles (Kahan & McDonald).
  EXPECT_DOUBLE_EQ(velmo::sin(6381956970095103.0 * 0x1p797), ::sin(6381956970095103.0 * 0x1p797));
}

TEST(MathOracle, AtanExpLog) {
  int n = OracleCount(100000);
  Measure1("atan", velmo::atan, mpfr_atan,
           [](std::mt19937_64& rng) {
             return rng() % 2 ? Uniform(rng, -12, 12) : RandomFinite(rng);
           },
           n, 1.0);
  Measure1("exp", velmo::exp, mpfr_exp,
           [](std::mt19937_64& rng) { return rng() % 4 ? Uniform(rng, -708, 709.7) : Uniform(rng, -2, 2); }, n,
           1.0);
  Measure1("log", velmo::log, MpfrLog,
           [](std::mt19937_64& rng) {
             if (rng() % 3 == 0) return Uniform(rng, 0.5, 2);
             return std::fabs(RandomFinite(rng));
           },
           n, 1.0);
}

TEST(MathOracle, Atan2AndPow) {
  int n = OracleCount(100000);
  std::mt19937_64 rng(77);
  mpfr_t x, y, r;
  mpfr_inits2(256, r, nullptr);
  mpfr_init2(x, 53);
  mpfr_init2(y, 53);
  Worst atan2Worst, powWorst, powIntWorst;
  for (int i = 0; i < n; i++) {
    double a = rng() % 2 ? Uniform(rng, -10, 10) : RandomFinite(rng);
    double b = rng() % 2 ? Uniform(rng, -10, 10) : RandomFinite(rng);
    mpfr_set_d(y, a, MPFR_RNDN);
    mpfr_set_d(x, b, MPFR_RNDN);
    mpfr_atan2(r, y, x, MPFR_RNDN);
    double err = UlpError(velmo::atan2(a, b), r);
    if (err > atan2Worst.ulps) atan2Worst = {err, a, b};
    // pow on results inside the normal range.
    double base = Uniform(rng, 0, 100);
    double expo = Uniform(rng, -50, 50);
    if (std::fabs(expo * std::log(base)) < 700) {
      mpfr_set_d(x, base, MPFR_RNDN);
      mpfr_set_d(y, expo, MPFR_RNDN);
      mpfr_pow(r, x, y, MPFR_RNDN);
      err = UlpError(velmo::pow(base, expo), r);
      if (err > powWorst.ulps) powWorst = {err, base, expo};
    }
    double ibase = Uniform(rng, -4, 4);
    double iexp = double(int(rng() % 1024) - 512);
    if (std::fabs(iexp * std::log(std::fabs(ibase))) < 700) {
      mpfr_set_d(x, ibase, MPFR_RNDN);
      mpfr_set_d(y, iexp, MPFR_RNDN);
      mpfr_pow(r, x, y, MPFR_RNDN);
      err = UlpError(velmo::pow(ibase, iexp), r);
      if (err > powIntWorst.ulps) powIntWorst = {err, ibase, iexp};
    }
  }
  mpfr_clears(x, y, r, nullptr);
  std::printf("atan2  max error %.3f ulp at (%.17g, %.17g)\n", atan2Worst.ulps, atan2Worst.x, atan2Worst.y);
  std::printf("pow    max error %.3f ulp at (%.17g, %.17g)\n", powWorst.ulps, powWorst.x, powWorst.y);
  std::printf("pow(n) max error %.3f ulp at (%.17g, %.17g)\n", powIntWorst.ulps, powIntWorst.x, powIntWorst.y);
  EXPECT_LE(atan2Worst.ulps, 2.0);
  EXPECT_LE(powWorst.ulps, 4.0);
  EXPECT_LE(powIntWorst.ulps, 1.0);
}

TEST(MathOracle, SpecialValuesMatchGlibc) {
  const double inf = INFINITY;
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0, inf, -inf, NAN, 1e-310, -1e-310,
                           1e308, -1e308, 0.25, 1.5};
  auto same = [](double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  for (double a : values) {
    EXPECT_TRUE(same(velmo::floor(a), ::floor(a))) << a;
    EXPECT_TRUE(same(velmo::ceil(a), ::ceil(a))) << a;
    EXPECT_TRUE(same(velmo::sqrt(a), ::sqrt(a))) << a;
    EXPECT_TRUE(same(velmo::fabs(a), ::fabs(a))) << a;
    if (!std::isfinite(a) || a == 0) {
      EXPECT_TRUE(same(velmo::sin(a), ::sin(a))) << a;
      EXPECT_TRUE(same(velmo::cos(a), ::cos(a))) << a;
      EXPECT_TRUE(same(velmo::atan(a), ::atan(a))) << a;
      EXPECT_TRUE(same(velmo::exp(a), ::exp(a))) << a;
      EXPECT_TRUE(same(velmo::log(a), ::log(a))) << a;
    }
    for (double b : values) {
      if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0 || a == 1 || b == 1 || a == -1) {
        EXPECT_TRUE(same(velmo::pow(a, b), ::pow(a, b))) << "pow " << a << " " << b << ": " << velmo::pow(a, b) << " vs " << ::pow(a, b);
      }
      if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0) {
        EXPECT_TRUE(same(velmo::atan2(a, b), ::atan2(a, b))) << "atan2 " << a << " " << b;
      }
    }
  }
}
