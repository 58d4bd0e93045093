// The printf engine and snprintf: conversions, padding, length modifiers,
// storage beyond the inline segments and arena, %n and truncation.
#include <gtest/gtest.h>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include "VFormat.h"
#include "VRuntime.h"
#include VELMO_PLATFORM_DEFS

using namespace velmo;

namespace {

std::string F(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormatContext ctx;
  std::string out;
  if (FormatContextInit(&ctx, fmt, ap)) {
    out.resize(size_t(ctx.total));
    EXPECT_TRUE(FormatCopy(&ctx, out.data(), uint32_t(out.size())));
    FormatFree(&ctx);
  } else {
    out = "<fail>";
  }
  va_end(ap);
  return out;
}

// A format given at run time keeps the compiler's format checks away from
// the engine's own extensions and deliberate misuse.
std::string R(std::string fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = FormatV(nullptr, 0, fmt.c_str(), ap);
  std::string out;
  if (n >= 0) {
    out.resize(size_t(n) + 1);
    EXPECT_EQ(FormatV(out.data(), n + 1, fmt.c_str(), again), n);
    out.resize(size_t(n));
  }
  va_end(again);
  va_end(ap);
  return n < 0 ? "<fail>" : out;
}

double Nan(bool negative) {
  return std::bit_cast<double>(negative ? 0xFFF8000000000000ULL : 0x7FF8000000000000ULL);
}

}  // namespace

TEST(Format, Integers) {
  EXPECT_EQ(F("%5.3d", 7), "  007");
  EXPECT_EQ(F("%05d", -42), "-0042");
  EXPECT_EQ(F("%-5d|", 42), "42   |");
  EXPECT_EQ(F("%+d", 0), "+0");
  EXPECT_EQ(F("% d", 5), " 5");
  EXPECT_EQ(F("%.0d", 0), "");
  EXPECT_EQ(F("%#.0o", 0), "0");
  EXPECT_EQ(F("%#o", 8), "010");
  EXPECT_EQ(F("%#.5o", 8), "00010");
  EXPECT_EQ(F("%#x", 0), "0");
  EXPECT_EQ(F("%#x", 255), "0xff");
  EXPECT_EQ(F("%#X", 255), "0XFF");
  EXPECT_EQ(F("%#010x", 255), "0x000000ff");
  EXPECT_EQ(R("%#B", 5), "0B101");
  EXPECT_EQ(R("%b", 10), "1010");
  EXPECT_EQ(F("%hhu", 257), "1");
  EXPECT_EQ(F("%hhd", 255), "-1");
  EXPECT_EQ(F("%hd", 65535), "-1");
  EXPECT_EQ(F("%hu", 65537), "1");
  EXPECT_EQ(R("%ld", int64_t(0x180000005LL)), "-2147483643");
  EXPECT_EQ(F("%lld", int64_t(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(R("%I64d", int64_t(1) << 40), "1099511627776");
  EXPECT_EQ(R("%I32d", 7), "7");
  EXPECT_EQ(F("%zu", size_t(1) << 33), "8589934592");
  EXPECT_EQ(F("%d", -2147483647 - 1), "-2147483648");
  EXPECT_EQ(F("%u", 4294967295u), "4294967295");
  EXPECT_EQ(F("%llx", uint64_t(0xFFFFFFFFFFFFFFFFULL)), "ffffffffffffffff");
  EXPECT_EQ(F("%*d|", -4, 7), "7   |");
  EXPECT_EQ(F("%*d", 3, 7), "  7");
  EXPECT_EQ(F("%.*d", -1, 7), "7");
  EXPECT_EQ(R("%100000d", 1).size(), 65536u);
  EXPECT_EQ(F("%*d", 100000, 1).size(), 65536u);
}

TEST(Format, CharactersAndStrings) {
  EXPECT_EQ(F("%p", nullptr), "0000000000000000");
  EXPECT_EQ(F("%20p|", reinterpret_cast<void*>(0xABCDEF)), "    0000000000ABCDEF|");
  EXPECT_EQ(F("%s", static_cast<const char*>(nullptr)), "(null)");
  char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(F("%.3s", unterminated), "abc");
  EXPECT_EQ(F("%.3s", "abcdef"), "abc");
  EXPECT_EQ(R("%05s", "ab"), "   ab");
  EXPECT_EQ(F("%-4s|", "ab"), "ab  |");
  EXPECT_EQ(F("%c", 'A'), "A");
  EXPECT_EQ(F("%3c", 'A'), "  A");
  EXPECT_EQ(F("%-3c|", 'A'), "A  |");
  EXPECT_EQ(R("%03c", 'A'), "00A");
  std::string zero = F("a%cb", 0);
  EXPECT_EQ(zero, std::string("a\0b", 3));
  const VWChar loneHigh[] = {'a', 0xD800, 'b', 0};
  EXPECT_EQ(R("%ls", loneHigh), "a\xEF\xBF\xBD" "b");
  const VWChar pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(R("%5ls", pair), "   \xF0\x9F\x98\x80");
  EXPECT_EQ(R("%-5S|", pair), "\xF0\x9F\x98\x80   |");
  EXPECT_EQ(R("%.1ls", pair), "\xEF\xBF\xBD");
  EXPECT_EQ(R("%ls", static_cast<const VWChar*>(nullptr)), "(null)");
  EXPECT_EQ(R("%lc", 0xE9), "\xC3\xA9");
  EXPECT_EQ(R("%3C", 0x20AC), "  \xE2\x82\xAC");
  EXPECT_EQ(R("%lc", 0xDC00), "\xEF\xBF\xBD");
}

TEST(Format, PercentAndUnknown) {
  EXPECT_EQ(F("%%"), "%");
  EXPECT_EQ(R("%y"), "%");
  EXPECT_EQ(R("ab%"), "ab%");
  EXPECT_EQ(R("a%5"), "a%");
  EXPECT_EQ(R("%5%|"), "%|");
}

TEST(Format, Floats) {
  EXPECT_EQ(F("%.0f", 0.5), "0");
  EXPECT_EQ(F("%.0f", 1.5), "2");
  EXPECT_EQ(F("%.0f", 2.5), "2");
  EXPECT_EQ(F("%.1f", 0.25), "0.2");
  EXPECT_EQ(F("%.1f", 0.35), "0.3");
  EXPECT_EQ(F("%f", -0.0), "-0.000000");
  EXPECT_EQ(F("%f", 1.5), "1.500000");
  std::string big = F("%f", 1e300);
  EXPECT_EQ(big.size(), 301u + 7u);
  EXPECT_EQ(big.substr(301), ".000000");
  std::string tenth = F("%.150f", 0.1);
  EXPECT_EQ(tenth.substr(0, 57), "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(tenth.substr(57), std::string(150 - 55, '0'));
  EXPECT_EQ(F("%e", 0.0), "0.000000e+00");
  EXPECT_EQ(F("%e", 1.5), "1.500000e+00");
  EXPECT_EQ(F("%.1e", 1e-7), "1.0e-07");
  EXPECT_EQ(F("%E", 12345.678), "1.234568E+04");
  EXPECT_EQ(F("%#.0e", 3.0), "3.e+00");
  EXPECT_EQ(F("%#.0f", 3.0), "3.");
  EXPECT_EQ(F("%e", -0.0), "-0.000000e+00");
  EXPECT_EQ(F("%.3e", 1e300), "1.000e+300");
  EXPECT_EQ(F("%g", 0.1), "0.1");
  EXPECT_EQ(F("%.2g", 0.123), "0.123");
  EXPECT_EQ(F("%g", 1e21), "1e+21");
  EXPECT_EQ(F("%g", 1e-7), "1e-7");
  EXPECT_EQ(F("%G", 1e-7), "1E-07");
  EXPECT_EQ(F("%G", 1e21), "1E+21");
  EXPECT_EQ(F("%g", 123.456), "123.456");
  EXPECT_EQ(F("%g", __builtin_inf()), "Infinity");
  EXPECT_EQ(F("%g", -__builtin_inf()), "-Infinity");
  EXPECT_EQ(F("%08g", Nan(false)), "     NaN");
  EXPECT_EQ(F("%g", Nan(true)), "NaN");
  EXPECT_EQ(F("%F", __builtin_inf()), "INF");
  EXPECT_EQ(F("%f", -__builtin_inf()), "-inf");
  EXPECT_EQ(F("%+f", Nan(false)), "+nan");
  EXPECT_EQ(F("%f", Nan(true)), "-nan");
  EXPECT_EQ(F("%E", Nan(false)), "NAN");
  EXPECT_EQ(F("%08.2f", -1.5), "-0001.50");
  EXPECT_EQ(F("%+08.2f", 1.5), "+0001.50");
  EXPECT_EQ(F("% .1f", 1.0), " 1.0");
  EXPECT_EQ(F("%-8.1f|", 1.0), "1.0     |");
  EXPECT_EQ(F("%06f", __builtin_inf()), "   inf");
  EXPECT_EQ(F("%09.2e", 12.0), "01.20e+01");
  std::string longExp = F("%.200e", 1.0 / 3);
  EXPECT_EQ(longExp.size(), 2u + 200u + 4u);
  EXPECT_EQ(F("%.70000f", 1.0).size(), 2u + 65536u);
}

TEST(Format, CountAndTruncation) {
  int n = -1;
  EXPECT_EQ(F("hello%n world", &n), "hello world");
  EXPECT_EQ(n, 5);
  char small[3];
  n = -1;
  EXPECT_EQ(velmo::snprintf(small, sizeof small, "%s%n", "hello", &n), 5);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(small, "he");
  int64_t big = -1;
  int16_t half = -1;
  signed char tiny = -1;
  F("abc%lln%hn%hhn", &big, &half, &tiny);
  EXPECT_EQ(big, 3);
  EXPECT_EQ(half, 3);
  EXPECT_EQ(tiny, 3);
  n = -1;
  EXPECT_EQ(velmo::snprintf(nullptr, 0, "12345%n", &n), 5);
  EXPECT_EQ(n, 5);
  F("%n", static_cast<int*>(nullptr));
}

TEST(Format, SnprintfFrontEnd) {
  char buf[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(velmo::snprintf(buf, 4, "%s", "0123456789"), 10);
  EXPECT_STREQ(buf, "012");
  char one[2] = {'X', 'X'};
  EXPECT_EQ(velmo::snprintf(one, 0, "%s", "0123456789"), 10);
  EXPECT_EQ(one[0], 'X');
  const char* nullFormat = nullptr;
  char b2[8] = "junk";
  EXPECT_EQ(velmo::snprintf(b2, sizeof b2, nullFormat), -1);
  EXPECT_STREQ(b2, "");
  char exact[6];
  EXPECT_EQ(velmo::snprintf(exact, sizeof exact, "%d", 12345), 5);
  EXPECT_STREQ(exact, "12345");
  EXPECT_EQ(velmo::snprintf(exact, sizeof exact, "%d", 123456), 6);
  EXPECT_STREQ(exact, "12345");
}

TEST(Format, ManySegmentsAndLongText) {
  std::string fmt, expected;
  for (int i = 0; i < 40; i++) {
    fmt += "[%d:%s]";
    expected += "[" + std::to_string(i) + ":abcdefghijklmnopqrstuvwxyz0123456789]";
  }
  const char* s = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string got = R(fmt, 0, s, 1, s, 2, s, 3, s, 4, s, 5, s, 6, s, 7, s, 8, s, 9, s, 10, s, 11, s, 12, s,
                      13, s, 14, s, 15, s, 16, s, 17, s, 18, s, 19, s, 20, s, 21, s, 22, s, 23, s, 24, s, 25,
                      s, 26, s, 27, s, 28, s, 29, s, 30, s, 31, s, 32, s, 33, s, 34, s, 35, s, 36, s, 37, s, 38,
                      s, 39, s);
  EXPECT_EQ(got, expected);
  va_list none{};
  (void)none;
  std::string mixed = F("%d %s %.2f %x %c %g %e %u %o %p %lld %hd %% %5s %-3d| %08.3f", 1, "two", 3.0, 4,
                        '5', 6.5, 7.0, 8u, 9, reinterpret_cast<void*>(10), int64_t(11), 12, "x", 13, 14.0);
  EXPECT_EQ(mixed, "1 two 3.00 4 5 6.5 7.000000e+00 8 11 000000000000000A 11 12 %     x 13 | 0014.000");
}

TEST(Format, HeapContextAndCopies) {
  struct Helper {
    static FormatContext* Parse(const char* fmt, ...) {
      va_list ap;
      va_start(ap, fmt);
      FormatContext* ctx = FormatParse(fmt, ap);
      va_end(ap);
      return ctx;
    }
  };
  FormatContext* ctx = Helper::Parse("%s-%d", "abc", 42);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->total, 6);
  char buf[16];
  EXPECT_FALSE(FormatCopy(ctx, buf, 5));
  EXPECT_TRUE(FormatCopy(ctx, buf, 6));
  EXPECT_EQ(std::string(buf, 6), "abc-42");
  EXPECT_TRUE(FormatCopyTruncated(ctx, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "abc-");
  EXPECT_FALSE(FormatCopyTruncated(ctx, nullptr, 4));
  EXPECT_TRUE(FormatCopyTruncated(ctx, nullptr, 0));
  FormatFree(ctx);
  FormatFree(nullptr);
  EXPECT_EQ(Helper::Parse(nullptr), nullptr);
}
