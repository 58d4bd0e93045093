// snprintf's return and truncation rules, and the strtod front end's own
// decisions (sign, white space, "0x" without digits, the end pointer).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include "VRuntime.h"

TEST(Stdio, SnprintfTruncationAndResult) {
  char buf[4];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(velmo::snprintf(buf, 4, "%s", "0123456789"), 10);
  EXPECT_STREQ(buf, "012");
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(velmo::snprintf(buf, 0, "%s", "0123456789"), 10);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(velmo::snprintf(nullptr, 10, "%d", 12345), 5);
  EXPECT_EQ(velmo::snprintf(buf, -3, "%d", 12345), 5);
  EXPECT_EQ(buf[0], 'x');
  const char* noFormat = nullptr;
  EXPECT_EQ(velmo::snprintf(buf, 4, noFormat), -1);
  EXPECT_STREQ(buf, "");
  char big[64];
  EXPECT_EQ(velmo::snprintf(big, sizeof big, "%d|%u|%x|%c|%%|%lld|%zu|%s", -42, 42u, 255u, 'z',
                            (long long)-9000000000LL, (size_t)7, "end"),
            31);
  EXPECT_STREQ(big, "-42|42|ff|z|%|-9000000000|7|end");
  EXPECT_EQ(velmo::snprintf(big, 3, "%s", ""), 0);
  EXPECT_STREQ(big, "");
  // A long output beyond the formatting engine's inline storage.
  char large[2000];
  EXPECT_EQ(velmo::snprintf(large, sizeof large, "%1500d|", 7), 1501);
  EXPECT_EQ(strlen(large), 1501u);
  EXPECT_EQ(large[1499], '7');
}

TEST(Stdio, StrtodFrontEnd) {
  char* end = nullptr;
  const char* s = "  -0x";
  double v = velmo::strtod(s, &end);
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(signbit(v));
  EXPECT_EQ(end, s + 4);  // just after the 0
  s = "0xg";
  v = velmo::strtod(s, &end);
  EXPECT_FALSE(signbit(v));
  EXPECT_EQ(end, s + 1);
  for (const char* t : {"- 1", "+", "", "   ", "abc", "-"}) {
    end = nullptr;
    EXPECT_EQ(velmo::strtod(t, &end), 0.0) << t;
    EXPECT_EQ(end, t) << t;
  }
  EXPECT_EQ(velmo::strtod(nullptr, &end), 0.0);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(velmo::StrToDoubleN(nullptr, 3, &end), 0.0);
  s = "12345";
  EXPECT_EQ(velmo::StrToDoubleN(s, 0, &end), 0.0);
  EXPECT_EQ(end, s);
}

TEST(Stdio, Atoi) {
  EXPECT_EQ(velmo::atoi("  +0042x"), 42);
  EXPECT_EQ(velmo::atoi("-17"), -17);
  EXPECT_EQ(velmo::atoi("2147483648"), 2147483647);
  EXPECT_EQ(velmo::atoi("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(velmo::atoi("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(velmo::atoi("abc"), 0);
  EXPECT_EQ(velmo::atoi(nullptr), 0);
}
