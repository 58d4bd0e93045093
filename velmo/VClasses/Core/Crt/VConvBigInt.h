// Exact arithmetic under the number conversions: a fixed-capacity unsigned big
// integer that lives on the stack, 64-bit extended floats, the cached powers
// of ten and the step between neighbouring doubles.
#pragma once
#include <stdint.h>

namespace velmo {

// Unsigned big integer in base 2^28 with a whole-bigit exponent. Never
// allocates; overflow, division by zero and bad input set the sticky error
// flag and leave the value zero.
struct VConvBigInt {
  static constexpr int kBigitBits = 28;
  static constexpr uint32_t kBigitMask = (1u << kBigitBits) - 1;
  static constexpr int kCapacity = 128;
  static constexpr int kMaxDecimalDigits = 1070;

  uint32_t bigits[kCapacity];  // least significant first
  uint32_t scratch;            // absorbs writes aimed one past the last bigit
  uint16_t used;               // bigits in use; 0 is the value zero
  uint16_t exponent;           // implicit zero bigits below bigits[0]
  uint8_t error;               // sticky

  void AssignUInt16(uint16_t value);
  void AssignUInt64(uint64_t value);
  void AssignBigInt(const VConvBigInt& other);
  // Decimal digits '0'..'9' (count of them); more than 1070 or a non-digit fails.
  void AssignDecimalString(const char* digits, int count);
  // base^power; base 0, power > 3584 or an odd part too large fails.
  void AssignPowerUInt16(uint16_t base, int power);

  void ShiftLeft(int bits);
  void MultiplyByUInt32(uint32_t factor);
  void MultiplyByUInt64(uint64_t factor);
  void MultiplyByPowerOfTen(int k);
  void Times10() { MultiplyByUInt32(10); }
  void AddUInt64(uint64_t value);
  void AddBigInt(const VConvBigInt& other);
  void SubtractBigInt(const VConvBigInt& other) { SubtractTimes(other, 1); }
  // this -= other * factor; the result must not be negative.
  void SubtractTimes(const VConvBigInt& other, int64_t factor);
  // this = this mod other; returns floor(this / other), which the callers keep small.
  uint32_t DivideModuloIntBigInt(const VConvBigInt& other);

  bool IsZero() const { return used == 0; }
  int BitLength() const;

  static int Compare(const VConvBigInt& a, const VConvBigInt& b);
  // Compares a + b with c without forming the sum.
  static int PlusCompare(const VConvBigInt& a, const VConvBigInt& b, const VConvBigInt& c);
  static bool Equal(const VConvBigInt& a, const VConvBigInt& b) { return Compare(a, b) == 0; }
  static bool Less(const VConvBigInt& a, const VConvBigInt& b) { return Compare(a, b) < 0; }
  static bool LessEqual(const VConvBigInt& a, const VConvBigInt& b) { return Compare(a, b) <= 0; }

  // Internal helpers (public so that tests can reach the representation).
  void Zero() { used = 0; exponent = 0; }
  void Fail() { Zero(); error = 1; }
  void Clamp();
  void Align(const VConvBigInt& other);
  uint32_t BigitAt(int index) const;  // index counted with the exponent
  uint64_t TopBits(int shift) const;  // floor(value / 2^shift) when it fits 64 bits
};

// significand * 2^exponent.
struct ExtendedFloat {
  uint64_t significand;
  int exponent;
};

// The upper 64 bits of the product, rounded half up on bit 63 of the lower half.
inline ExtendedFloat ExtendedFloatMultiply(ExtendedFloat a, ExtendedFloat b) {
  unsigned __int128 p = (unsigned __int128)a.significand * b.significand;
  uint64_t high = uint64_t(p >> 64);
  if (uint64_t(p) >> 63) high++;
  return ExtendedFloat{high, a.exponent + b.exponent + 64};
}
inline ExtendedFloat ExtendedFloatNormalize(ExtendedFloat a) {
  if (a.significand == 0) return a;
  int s = __builtin_clzll(a.significand);
  return ExtendedFloat{a.significand << s, a.exponent - s};
}
// Rounds nothing: the significand is truncated to 53 bits (callers round first).
double ExtendedFloatToDouble(ExtendedFloat a);
// The double's integer significand (hidden bit included) and exponent; value = s * 2^e.
inline ExtendedFloat DoubleToExtendedFloat(double x) {
  uint64_t bits = __builtin_bit_cast(uint64_t, x);
  uint64_t frac = bits & 0xFFFFFFFFFFFFFULL;
  int biased = int((bits >> 52) & 0x7FF);
  if (biased == 0) return ExtendedFloat{frac, -1074};
  return ExtendedFloat{frac | 0x10000000000000ULL, biased - 1075};
}

struct VCachedPower {
  uint64_t significand;
  int16_t binaryExponent;
  int16_t decimalExponent;
};

// The cached power c (10^k) such that a normalised extended float with an
// exponent e, multiplied by c, gets an exponent in [minExponent, maxExponent]
// when minExponent = target min - (e + 64), maxExponent likewise.
ExtendedFloat CachedPowerForBinaryRange(int minExponent, int maxExponent, int* decimalExponent);
// The entry with the largest k <= d (d >= -348); k is returned in *k.
ExtendedFloat CachedPowerForDecimal(int d, int* k);
// 10^n for n in 1..7 as an exact extended float; other n give zero.
ExtendedFloat AdjustmentPower(int n);
// 10^0 .. 10^22, all exact.
double ExactPowerOfTen(int n);

double NextDouble(double x);
double PreviousDouble(double x);

extern const VCachedPower kCachedPowers[87];

}  // namespace velmo
