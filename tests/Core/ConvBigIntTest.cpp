// The number-conversion big integer, extended floats, cached powers and
// neighbouring doubles: the edge cases of their contracts.
#include <gtest/gtest.h>
#include <bit>
#include <cstdint>
#include <string>
#include "VConvBigInt.h"

using namespace velmo;

TEST(ConvBigInt, CapacityAndErrors) {
  VConvBigInt a;
  a.AssignPowerUInt16(10, 308);
  a.ShiftLeft(1074);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(a.BitLength(), 1023 + 1074 + 1);  // 10^308 has 1024 bits
  a.AssignPowerUInt16(10, 2000);
  EXPECT_EQ(a.error, 1);
  EXPECT_EQ(a.used, 0);
  a.AssignPowerUInt16(0, 3);
  EXPECT_EQ(a.error, 1);
  a.AssignPowerUInt16(2, 3000);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(a.BitLength(), 3001);
  a.AssignPowerUInt16(7, 0);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(a.used, 1);
  EXPECT_EQ(a.bigits[0], 1u);

  VConvBigInt zero, n;
  zero.AssignUInt16(0);
  n.AssignUInt64(12345);
  EXPECT_EQ(n.DivideModuloIntBigInt(zero), 0u);
  EXPECT_EQ(n.error, 1);
  EXPECT_EQ(n.used, 0);
  n.Times10();  // sticky: nothing happens
  EXPECT_EQ(n.used, 0);

  std::string digits(1070, '7');
  a.AssignDecimalString(digits.data(), 1070);
  EXPECT_EQ(a.error, 0);
  digits += '7';
  a.AssignDecimalString(digits.data(), 1071);
  EXPECT_EQ(a.error, 1);
  a.AssignDecimalString("12a", 3);
  EXPECT_EQ(a.error, 1);

  n.AssignUInt64(5);
  VConvBigInt big;
  big.AssignUInt64(7);
  n.SubtractTimes(big, 1);  // would be negative
  EXPECT_EQ(n.error, 1);
  n.AssignUInt64(5);
  n.SubtractTimes(big, -1);
  EXPECT_EQ(n.error, 1);
  n.AssignUInt64(5);
  n.MultiplyByPowerOfTen(-1);
  EXPECT_EQ(n.error, 1);
  // A multiplication that runs out of bigits.
  a.AssignPowerUInt16(2, 3500);
  a.AssignBigInt(a);
  for (int i = 0; i < 10 && !a.error; i++) a.MultiplyByUInt64(UINT64_MAX);
  EXPECT_EQ(a.error, 0);  // whole-bigit shifts live in the exponent
  a.AssignPowerUInt16(3, 2000);
  for (int i = 0; i < 40 && !a.error; i++) a.MultiplyByUInt64(UINT64_MAX);
  EXPECT_EQ(a.error, 1);
  EXPECT_EQ(a.used, 0);
}

TEST(ConvBigInt, Arithmetic) {
  VConvBigInt a, b, c;
  a.AssignDecimalString("123456789012345678901234567890", 30);
  b.AssignDecimalString("123456789012345678901234567890", 30);
  EXPECT_TRUE(VConvBigInt::Equal(a, b));
  b.ShiftLeft(100);
  EXPECT_TRUE(VConvBigInt::Less(a, b));
  a.ShiftLeft(100);
  EXPECT_TRUE(VConvBigInt::Equal(a, b));
  // 7 * d + r divided by d gives 7 and leaves r.
  VConvBigInt d, r, n;
  d.AssignDecimalString("98765432109876543210987654321", 29);
  d.ShiftLeft(57);
  r.AssignDecimalString("4444444444444", 13);
  n.AssignBigInt(d);
  n.MultiplyByUInt32(7);
  n.AddBigInt(r);
  EXPECT_EQ(n.DivideModuloIntBigInt(d), 7u);
  EXPECT_TRUE(VConvBigInt::Equal(n, r));
  // PlusCompare around equality.
  a.AssignUInt64(1000);
  b.AssignUInt64(24);
  c.AssignUInt64(1024);
  EXPECT_EQ(VConvBigInt::PlusCompare(a, b, c), 0);
  c.AssignUInt64(1025);
  EXPECT_EQ(VConvBigInt::PlusCompare(a, b, c), -1);
  c.AssignUInt64(1023);
  EXPECT_EQ(VConvBigInt::PlusCompare(a, b, c), 1);
  a.AssignUInt16(1);
  a.ShiftLeft(280);
  b.AssignUInt16(1);
  b.ShiftLeft(280);
  c.AssignUInt16(1);
  c.ShiftLeft(281);
  EXPECT_EQ(VConvBigInt::PlusCompare(a, b, c), 0);
  EXPECT_EQ(VConvBigInt::PlusCompare(a, a, c), 0);
}

TEST(ConvBigInt, PowersAndNeighbours) {
  int k;
  ExtendedFloat first = CachedPowerForDecimal(-348, &k);
  EXPECT_EQ(first.significand, 0xFA8FD5A0081C0288ULL);
  EXPECT_EQ(first.exponent, -1220);
  EXPECT_EQ(k, -348);
  ExtendedFloat last = CachedPowerForDecimal(347, &k);
  EXPECT_EQ(last.significand, 0xAF87023B9BF0EE6BULL);
  EXPECT_EQ(last.exponent, 1066);
  EXPECT_EQ(k, 340);
  CachedPowerForDecimal(-341, &k);
  EXPECT_EQ(k, -348);
  CachedPowerForDecimal(-340, &k);
  EXPECT_EQ(k, -340);
  EXPECT_EQ(AdjustmentPower(3).significand, 0xFA00000000000000ULL);
  EXPECT_EQ(AdjustmentPower(8).significand, 0u);
  EXPECT_EQ(ExactPowerOfTen(22), 1e22);
  const double inf = __builtin_inf();
  EXPECT_EQ(NextDouble(1.7976931348623157e308), inf);
  EXPECT_EQ(NextDouble(inf), inf);
  EXPECT_EQ(std::bit_cast<uint64_t>(NextDouble(-0.0)), 0u);
  EXPECT_EQ(NextDouble(-5e-324), -0.0);
  EXPECT_EQ(std::bit_cast<uint64_t>(PreviousDouble(5e-324)), 0u);
  EXPECT_EQ(std::bit_cast<uint64_t>(PreviousDouble(0.0)), 0x8000000000000000ULL);
  EXPECT_EQ(PreviousDouble(-inf), -inf);
  EXPECT_EQ(PreviousDouble(-1.0), -1.0000000000000002);
  EXPECT_EQ(NextDouble(1.0), 1.0000000000000002);
  // Extended floats.
  ExtendedFloat p = ExtendedFloatMultiply({0x8000000000000000ULL, -63}, {0xC000000000000000ULL, -62});
  EXPECT_EQ(ExtendedFloatToDouble(ExtendedFloatNormalize(p)), 3.0);  // 1 * 3
  EXPECT_EQ(ExtendedFloatToDouble({1, 972}), inf);
  EXPECT_EQ(ExtendedFloatToDouble({1, -1075}), 0.0);
  EXPECT_EQ(ExtendedFloatToDouble({1, -1074}), 5e-324);
  EXPECT_EQ(ExtendedFloatToDouble({0x1FFFFFFFFFFFFFULL, 971}), 1.7976931348623157e308);
  int dk;
  ExtendedFloat c = CachedPowerForBinaryRange(-60 - (-63 + 64), -32 - (-63 + 64), &dk);
  int e = -63 + c.exponent + 64;
  EXPECT_GE(e, -60);
  EXPECT_LE(e, -32);
}
