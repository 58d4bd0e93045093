// The number parser against glibc's strtod/strtof (value bits and end
// pointer) and libstdc++'s std::from_chars, on random decimal and
// hexadecimal texts, very long digit strings and exact half-way points.
// Set VELMO_NUMBERS_ORACLE_COUNT for a longer run than the default.
#include <gtest/gtest.h>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include "VNumberParse.h"
#include "VRuntime.h"

namespace {

int OracleCount(int fallback) {
  const char* v = std::getenv("VELMO_NUMBERS_ORACLE_COUNT");
  return v ? std::atoi(v) : fallback;
}

std::string Digits(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += char('0' + rng() % 10);
  return s;
}

std::string RandomText(std::mt19937_64& rng) {
  std::string s;
  if (rng() % 8 == 0) s += " \t\n"[rng() % 3];
  int sign = int(rng() % 4);
  if (sign == 1) s += '-';
  if (sign == 2) s += '+';
  int shape = int(rng() % 10);
  if (shape <= 5) {
    int lengths[] = {1, 3, 9, 15, 17, 19, 25, 40};
    int n = lengths[rng() % 8];
    if (rng() % 200 == 0) n = 780 + int(rng() % 40);
    std::string d = Digits(rng, n);
    if (rng() % 3 == 0) d.insert(rng() % (d.size() + 1), ".");
    s += d;
    if (rng() % 2) {
      s += "eE"[rng() % 2];
      if (rng() % 2) s += "+-"[rng() % 2];
      s += std::to_string(rng() % 340);
    }
  } else if (shape <= 7) {
    s += "0x";
    const char* hex = "0123456789abcdefABCDEF";
    int n = 1 + int(rng() % 20);
    for (int i = 0; i < n; i++) s += hex[rng() % 22];
    if (rng() % 2) {
      s += '.';
      int m = int(rng() % 16);
      for (int i = 0; i < m; i++) s += hex[rng() % 22];
    }
    if (rng() % 2) {
      s += "pP"[rng() % 2];
      if (rng() % 2) s += "+-"[rng() % 2];
      s += std::to_string(int(rng() % 2200));
    }
  } else if (shape == 8) {
    const char* words[] = {"inf", "INFINITY", "nan", "NaN", "infinit", "na", "nan()", "nan(x_1)"};
    s += words[rng() % 8];
  } else {
    const char* junk[] = {".", "e5", "0x", "0x.", ".e1", "1e", "1e+", "0x1p", "00.00"};
    s += junk[rng() % 9];
  }
  if (rng() % 4 == 0) s += " \tx.e5"[rng() % 6];
  return s;
}

// Exact decimal of the point half-way between d and the next double,
// nudged up, down or left exact.
std::string HalfwayText(std::mt19937_64& rng, double d, int nudge) {
  long double half = ((long double)d + (long double)std::nextafter(d, INFINITY)) / 2;
  char buf[1200];
  std::snprintf(buf, sizeof buf, "%.800Le", half);
  std::string s = buf;
  size_t e = s.find('e');
  std::string mant = s.substr(0, e), exp = s.substr(e);
  size_t last = mant.find_last_not_of('0');
  mant = mant.substr(0, last + 1);
  if (mant.back() == '.') mant += '0';
  if (nudge > 0) mant += "0000001";
  if (nudge < 0) {
    // Lower the last digit by one (it is non-zero after trimming) and append nines.
    mant.back() = char(mant.back() - 1);
    mant += "9999999";
  }
  (void)rng;
  return mant + exp;
}

}  // namespace

TEST(NumberParseOracle, StrtodEqualsGlibc) {
  std::mt19937_64 rng(42);
  int count = OracleCount(100000);
  int mismatches = 0;
  for (int i = 0; i < count; i++) {
    std::string s = RandomText(rng);
    char* ourEnd;
    char* theirEnd;
    double ours = velmo::strtod(s.c_str(), &ourEnd);
    double theirs = std::strtod(s.c_str(), &theirEnd);
    bool same = std::bit_cast<uint64_t>(ours) == std::bit_cast<uint64_t>(theirs) ||
                (std::isnan(ours) && std::isnan(theirs));  // glibc keeps NaN payloads
    if ((!same || ourEnd != theirEnd) && ++mismatches <= 10)
      ADD_FAILURE() << "'" << s << "': " << std::hexfloat << ours << " end " << (ourEnd - s.c_str())
                    << " vs glibc " << theirs << " end " << (theirEnd - s.c_str());
    float ourF = float(velmo::StrToDoubleEx(s.c_str(), &ourEnd, true));
    float theirF = std::strtof(s.c_str(), &theirEnd);
    same = std::bit_cast<uint32_t>(ourF) == std::bit_cast<uint32_t>(theirF) ||
           (std::isnan(ourF) && std::isnan(theirF));
    if ((!same || ourEnd != theirEnd) && ++mismatches <= 10)
      ADD_FAILURE() << "float '" << s << "': " << std::hexfloat << ourF << " vs glibc " << theirF;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(NumberParseOracle, HalfwayPointsEqualGlibcAndFromChars) {
  std::mt19937_64 rng(7);
  int count = OracleCount(100000) / 10;
  int mismatches = 0;
  for (int i = 0; i < count; i++) {
    double d;
    do {
      d = std::bit_cast<double>(rng() & 0x7FFFFFFFFFFFFFFFULL);
    } while (!std::isfinite(d) || d == 0 || !std::isfinite(std::nextafter(d, INFINITY)));
    if (i % 4 == 0) d = std::ldexp(double(rng() % 1000000), -1074 + int(rng() % 60));  // subnormals
    for (int nudge = -1; nudge <= 1; nudge++) {
      std::string s = HalfwayText(rng, d, nudge);
      char* ourEnd;
      double ours = velmo::strtod(s.c_str(), &ourEnd);
      double theirs = std::strtod(s.c_str(), nullptr);
      double fc = 0;
      std::from_chars(s.data(), s.data() + s.size(), fc);
      if ((std::bit_cast<uint64_t>(ours) != std::bit_cast<uint64_t>(theirs) ||
           std::bit_cast<uint64_t>(ours) != std::bit_cast<uint64_t>(fc) ||
           ourEnd != s.c_str() + s.size()) &&
          ++mismatches <= 10)
        ADD_FAILURE() << s.substr(0, 60) << "...: " << std::hexfloat << ours << " vs " << theirs << " / " << fc;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(NumberParseOracle, FromCharsOnPlainDecimals) {
  std::mt19937_64 rng(3);
  int count = OracleCount(100000);
  int mismatches = 0;
  for (int i = 0; i < count; i++) {
    std::string s = Digits(rng, 1 + int(rng() % 25));
    if (rng() % 2) s.insert(rng() % (s.size() + 1), ".");
    if (s == ".") continue;
    s += "e" + std::to_string(int(rng() % 700) - 350);
    double fc = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), fc);
    char* ourEnd;
    double ours = velmo::strtod(s.c_str(), &ourEnd);
    if (r.ec == std::errc::result_out_of_range) continue;  // libstdc++ leaves the value unset
    if ((std::bit_cast<uint64_t>(ours) != std::bit_cast<uint64_t>(fc) || ourEnd != r.ptr) && ++mismatches <= 10)
      ADD_FAILURE() << s << ": " << std::hexfloat << ours << " vs " << fc;
  }
  EXPECT_EQ(mismatches, 0);
}
