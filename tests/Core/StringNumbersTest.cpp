// Numbers into VStrings and system error texts.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include "VDoubleToText.h"
#include "VFormat.h"
#include "VString.h"

using namespace velmo;

TEST(StringNumbers, FromUInt) {
  VString s;
  EXPECT_EQ(VString::FromUInt64(s, 0).Compare("0"), 0);
  EXPECT_EQ(VString::FromUInt64(s, UINT64_MAX).Compare("18446744073709551615"), 0);
  EXPECT_EQ(VString::FromUInt32(s, 4294967295u).Compare("4294967295"), 0);
  EXPECT_EQ(VString::FromUInt32(s, 7).Compare("7"), 0);
  EXPECT_EQ(VString::FromUInt32(s, 10).Compare("10"), 0);
  EXPECT_EQ(VString::FromUInt64(s, 1000000007).Compare("1000000007"), 0);
}

TEST(StringNumbers, DoubleStrings) {
  VString s;
  EXPECT_EQ(DoubleToShortest(s, 0.1).Compare("0.1"), 0);
  EXPECT_EQ(DoubleToShortest(s, -1e21).Compare("-1e+21"), 0);
  EXPECT_EQ(DoubleToFixedString(s, 2.5, 0).Compare("2"), 0);
  EXPECT_EQ(DoubleToFixedString(s, 1.0, 2000).Length(), 2002);
  EXPECT_TRUE(DoubleToFixedString(s, 1.0, 0x7FFFFF01).IsEmpty());
  EXPECT_EQ(DoubleToExponentialString(s, 12345.678, 2).Compare("1.23e+04"), 0);
  EXPECT_EQ(DoubleToExponentialStringUpper(s, 12345.678, 2).Compare("1.23E+04"), 0);
  EXPECT_EQ(DoubleToExponentialString(s, 1.0 / 3, 2000).Length(), 2000 + 6);
}

TEST(StringNumbers, ErrorText) {
  VString s;
  Win32ErrorText(s, 2);
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_FALSE(s.EndsWith("\n"));
  EXPECT_FALSE(s.EndsWith("\r"));
  EXPECT_EQ(Win32ErrorText(s, 0x1FFFFFFF).Compare("Unknown error: 536870911"), 0);
}
