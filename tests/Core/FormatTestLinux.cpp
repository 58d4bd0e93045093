// The printf engine against glibc's snprintf on random formats of the C
// subset both share: d i u o x X c s f F e E with explicit precision, widths,
// flags, hh h ll z and %n. (g/G, p, b/B, l, %05s and '0' with c differ by
// design and are covered by the table tests.)
#include <gtest/gtest.h>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include "VFormat.h"
#include "VRuntime.h"

namespace {

int OracleCount(int fallback) {
  const char* v = std::getenv("VELMO_NUMBERS_ORACLE_COUNT");
  return v ? std::atoi(v) : fallback;
}

std::string Ours(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = velmo::FormatV(nullptr, 0, fmt, ap);
  std::string out(size_t(n < 0 ? 0 : n) + 1, '\0');
  velmo::FormatV(out.data(), int(out.size()), fmt, again);
  out.resize(size_t(n < 0 ? 0 : n));
  va_end(again);
  va_end(ap);
  return n < 0 ? "<fail>" : out;
}

std::string Theirs(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out(size_t(n < 0 ? 0 : n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, again);
  out.resize(size_t(n < 0 ? 0 : n));
  va_end(again);
  va_end(ap);
  return out;
}

std::string Spec(std::mt19937_64& rng, char conv, const char* length) {
  std::string s = "%";
  int nflags = int(rng() % 3);
  for (int i = 0; i < nflags; i++) {
    char f = "-+ #0"[rng() % 5];
    if (f == '#' && (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'c' || conv == 's')) continue;
    if (f == '0' && (conv == 'c' || conv == 's')) continue;
    if ((f == '+' || f == ' ') && (conv == 'c' || conv == 's')) continue;
    s += f;
  }
  if (rng() % 2) s += std::to_string(rng() % 30);
  bool isFloat = conv == 'f' || conv == 'F' || conv == 'e' || conv == 'E';
  if (isFloat) {
    s += "." + std::to_string(rng() % 5 == 0 ? rng() % 400 : rng() % 20);
  } else if (conv != 'c' && rng() % 2) {
    s += "." + std::to_string(rng() % 25);
  }
  s += length;
  s += conv;
  return s;
}

}  // namespace

TEST(FormatOracle, RandomFormatsEqualGlibc) {
  std::mt19937_64 rng(11);
  int count = OracleCount(100000);
  int mismatches = 0;
  const char* strings[] = {"", "a", "hello", "with space", "\xC3\xA9t\xC3\xA9", "0123456789abcdefghij"};
  for (int i = 0; i < count; i++) {
    const char* convs = "diuoxXcsfFeE";
    char conv = convs[rng() % 12];
    std::string fmt, ours, theirs;
    uint64_t raw = rng();
    if (rng() % 3 == 0) raw >>= rng() % 64;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        int which = int(rng() % 5);
        const char* lengths[] = {"", "hh", "h", "ll", "z"};
        fmt = "<" + Spec(rng, conv, lengths[which]) + ">";
        if (which == 3 || which == 4) {
          ours = Ours(fmt.c_str(), raw);
          theirs = Theirs(fmt.c_str(), raw);
        } else {
          ours = Ours(fmt.c_str(), int(raw));
          theirs = Theirs(fmt.c_str(), int(raw));
        }
        break;
      }
      case 'c':
        fmt = "<" + Spec(rng, conv, "") + ">";
        ours = Ours(fmt.c_str(), int(32 + raw % 95));
        theirs = Theirs(fmt.c_str(), int(32 + raw % 95));
        break;
      case 's': {
        fmt = "<" + Spec(rng, conv, "") + ">";
        const char* s = strings[raw % 6];
        ours = Ours(fmt.c_str(), s);
        theirs = Theirs(fmt.c_str(), s);
        break;
      }
      default: {
        fmt = "<" + Spec(rng, conv, "") + ">";
        double x = std::bit_cast<double>(rng());
        if (rng() % 2) x = std::ldexp(double(raw % 100000), int(rng() % 60) - 40);
        if (rng() % 50 == 0) x = (rng() % 2) ? INFINITY : -INFINITY;
        if (std::isnan(x) || x == 0) x = 1.25;  // NaN signs and zero signs differ by design
        ours = Ours(fmt.c_str(), x);
        theirs = Theirs(fmt.c_str(), x);
        break;
      }
    }
    if (ours != theirs && ++mismatches <= 10)
      ADD_FAILURE() << fmt << ": '" << ours.substr(0, 80) << "' vs glibc '" << theirs.substr(0, 80) << "'";
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FormatOracle, CountsEqualGlibc) {
  int a = -1, b = -1, c = -1, d = -1;
  std::string ours = Ours("%5d%n|%-7s%n|%.3f%n|%x%n", 42, &a, "ab", &b, 2.5, &c, 255, &d);
  int e = -1, f = -1, g = -1, h = -1;
  std::string theirs = Theirs("%5d%n|%-7s%n|%.3f%n|%x%n", 42, &e, "ab", &f, 2.5, &g, 255, &h);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(a, e);
  EXPECT_EQ(b, f);
  EXPECT_EQ(c, g);
  EXPECT_EQ(d, h);
}
