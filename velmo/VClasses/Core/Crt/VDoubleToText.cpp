// Double to text. Shortest digits by Grisu3 with an exact big-integer
// fallback (Steele & White / Burger & Dybvig); fixed digits by a 128-bit
// integer method for moderate values; counted digits by the exact method.
#include "VDoubleToText.h"
#include "VConvBigInt.h"
#include "VMath.h"
#include "VRuntime.h"
#include <bit>

namespace velmo {

constinit const VDoubleFormat VDoubleFormat::EcmaScript = {
    DoubleFormat_PositiveExponentSign | DoubleFormat_UniqueZero, "Infinity", "NaN", 'e', -6, 21, 0};

VDoubleFormat DoubleFormatExponential(bool upper) {
  return VDoubleFormat{DoubleFormat_PositiveExponentSign | DoubleFormat_UniqueZero,
                       "Infinity",
                       "NaN",
                       upper ? 'E' : 'e',
                       -6,
                       21,
                       2};
}

namespace {

constexpr uint64_t kHiddenBit = 0x10000000000000ULL;
constexpr int kDenormalExponent = -1074;

// ---------------------------------------------------------------------------
// Grisu3 (shortest digits, fails instead of giving a wrong digit).

constexpr int kMinimalTargetExponent = -60;
constexpr int kMaximalTargetExponent = -32;

bool RoundWeed(char* buffer, int length, uint64_t distanceTooHighW, uint64_t unsafeInterval,
               uint64_t rest, uint64_t tenKappa, uint64_t unit) {
  uint64_t smallDistance = distanceTooHighW - unit;
  uint64_t bigDistance = distanceTooHighW + unit;
  // Move the last digit down while that brings the candidate closer to w.
  while (rest < smallDistance && unsafeInterval - rest >= tenKappa &&
         (rest + tenKappa < smallDistance ||
          smallDistance - rest >= rest + tenKappa - smallDistance)) {
    buffer[length - 1]--;
    rest += tenKappa;
  }
  // Undecidable: a neighbour candidate could be closer.
  if (rest < bigDistance && unsafeInterval - rest >= tenKappa &&
      (rest + tenKappa < bigDistance || bigDistance - rest > rest + tenKappa - bigDistance)) {
    return false;
  }
  return 2 * unit <= rest && rest <= unsafeInterval - 4 * unit;
}

void BiggestPowerTen(uint32_t number, int numberBits, uint32_t* power, int* exponentPlusOne) {
  static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};
  int guess = ((numberBits + 1) * 1233 >> 12) + 1;
  if (guess > 10) guess = 10;
  while (guess > 0 && number < kPowers[guess - 1]) guess--;
  if (guess == 0) {
    *power = 0;
    *exponentPlusOne = 0;
    return;
  }
  *power = kPowers[guess - 1];
  *exponentPlusOne = guess;
}

bool DigitGen(ExtendedFloat low, ExtendedFloat w, ExtendedFloat high, char* buffer, int* lengthOut,
              int* kappaOut) {
  uint64_t unit = 1;
  ExtendedFloat tooLow{low.significand - unit, low.exponent};
  ExtendedFloat tooHigh{high.significand + unit, high.exponent};
  uint64_t unsafeInterval = tooHigh.significand - tooLow.significand;
  int oneShift = -w.exponent;
  uint64_t oneMask = (1ULL << oneShift) - 1;
  uint32_t integrals = uint32_t(tooHigh.significand >> oneShift);
  uint64_t fractionals = tooHigh.significand & oneMask;
  uint32_t divisor;
  int divisorExponentPlusOne;
  BiggestPowerTen(integrals, 64 - oneShift, &divisor, &divisorExponentPlusOne);
  int kappa = divisorExponentPlusOne;
  int length = 0;
  // The integral digits come from a conversion by constant divisors, so the
  // loop below needs no division by a variable.
  char integralDigits[12];
  {
    uint32_t v = integrals;
    for (int i = divisorExponentPlusOne - 1; i >= 0; i--) {
      integralDigits[i] = char('0' + v % 10);
      v /= 10;
    }
  }
  while (kappa > 0) {
    uint32_t digit = uint32_t(integralDigits[length] - '0');
    buffer[length++] = char('0' + digit);
    integrals -= digit * divisor;
    kappa--;
    uint64_t rest = (uint64_t(integrals) << oneShift) + fractionals;
    if (rest < unsafeInterval) {
      *lengthOut = length;
      *kappaOut = kappa;
      return RoundWeed(buffer, length, tooHigh.significand - w.significand, unsafeInterval, rest,
                       uint64_t(divisor) << oneShift, unit);
    }
    divisor /= 10;
  }
  for (;;) {
    fractionals *= 10;
    unit *= 10;
    unsafeInterval *= 10;
    uint32_t digit = uint32_t(fractionals >> oneShift);
    buffer[length++] = char('0' + digit);
    fractionals &= oneMask;
    kappa--;
    if (fractionals < unsafeInterval) {
      *lengthOut = length;
      *kappaOut = kappa;
      return RoundWeed(buffer, length, (tooHigh.significand - w.significand) * unit,
                       unsafeInterval, fractionals, oneMask + 1, unit);
    }
    if (length >= 18) return false;
  }
}

bool Grisu3Shortest(double v, char* buffer, int* length, int* point) {
  ExtendedFloat f = DoubleToExtendedFloat(v);
  ExtendedFloat w = ExtendedFloatNormalize(f);
  // Boundaries m- and m+, m+ normalised, m- brought to the same exponent.
  ExtendedFloat plus = ExtendedFloatNormalize(ExtendedFloat{(f.significand << 1) + 1, f.exponent - 1});
  ExtendedFloat minus;
  bool lowerCloser = f.significand == kHiddenBit && f.exponent != kDenormalExponent;
  if (lowerCloser) {
    minus = ExtendedFloat{(f.significand << 2) - 1, f.exponent - 2};
  } else {
    minus = ExtendedFloat{(f.significand << 1) - 1, f.exponent - 1};
  }
  minus.significand <<= minus.exponent - plus.exponent;
  minus.exponent = plus.exponent;
  int mk;
  ExtendedFloat tenMk =
      CachedPowerForBinaryRange(kMinimalTargetExponent - (w.exponent + 64),
                                kMaximalTargetExponent - (w.exponent + 64), &mk);
  ExtendedFloat scaledW = ExtendedFloatMultiply(w, tenMk);
  ExtendedFloat scaledMinus = ExtendedFloatMultiply(minus, tenMk);
  ExtendedFloat scaledPlus = ExtendedFloatMultiply(plus, tenMk);
  int kappa;
  if (!DigitGen(scaledMinus, scaledW, scaledPlus, buffer, length, &kappa)) return false;
  // buffer * 10^(kappa - mk) is the value: point = length + kappa - mk.
  *point = *length + kappa - mk;
  return true;
}

// Counted Grisu: `count` significant digits, failing whenever the error of
// the approximation could change the rounding (exact ties included).
bool RoundWeedCounted(char* buffer, int length, uint64_t rest, uint64_t tenKappa, uint64_t unit,
                      int* kappa) {
  if (unit >= tenKappa || tenKappa - unit <= unit) return false;
  // Safely below half a unit of the last digit, even with the error.
  if (tenKappa - rest > rest && tenKappa - 2 * rest > 2 * unit) return true;
  // Safely above half.
  if (rest > unit && tenKappa - (rest - unit) < (rest - unit)) {
    buffer[length - 1]++;
    for (int i = length - 1; i > 0; i--) {
      if (buffer[i] != '0' + 10) break;
      buffer[i] = '0';
      buffer[i - 1]++;
    }
    if (buffer[0] == '0' + 10) {
      buffer[0] = '1';
      (*kappa)++;
    }
    return true;
  }
  return false;
}

bool Grisu3Counted(double v, int count, char* buffer, int* length, int* point) {
  ExtendedFloat w = ExtendedFloatNormalize(DoubleToExtendedFloat(v));
  int mk;
  ExtendedFloat tenMk =
      CachedPowerForBinaryRange(kMinimalTargetExponent - (w.exponent + 64),
                                kMaximalTargetExponent - (w.exponent + 64), &mk);
  ExtendedFloat scaled = ExtendedFloatMultiply(w, tenMk);
  uint64_t error = 1;
  int oneShift = -scaled.exponent;
  uint64_t oneMask = (1ULL << oneShift) - 1;
  uint32_t integrals = uint32_t(scaled.significand >> oneShift);
  uint64_t fractionals = scaled.significand & oneMask;
  uint32_t divisor;
  int divisorExponentPlusOne;
  BiggestPowerTen(integrals, 64 - oneShift, &divisor, &divisorExponentPlusOne);
  int kappa = divisorExponentPlusOne;
  int n = 0;
  int left = count;
  while (kappa > 0) {
    uint32_t digit = integrals / divisor;
    buffer[n++] = char('0' + digit);
    left--;
    integrals %= divisor;
    kappa--;
    if (left == 0) break;
    divisor /= 10;
  }
  bool ok;
  if (left == 0) {
    uint64_t rest = (uint64_t(integrals) << oneShift) + fractionals;
    ok = RoundWeedCounted(buffer, n, rest, uint64_t(divisor) << oneShift, error, &kappa);
  } else {
    while (left > 0 && fractionals > error) {
      fractionals *= 10;
      error *= 10;
      buffer[n++] = char('0' + int(fractionals >> oneShift));
      left--;
      fractionals &= oneMask;
      kappa--;
    }
    ok = left == 0 && RoundWeedCounted(buffer, n, fractionals, oneMask + 1, error, &kappa);
  }
  if (!ok) return false;
  *length = n;
  *point = n + kappa - mk;
  return true;
}

// ---------------------------------------------------------------------------
// Exact digit generation on big integers.

int EstimatePower(int exponent, int significandBits) {
  double e = velmo::ceil((exponent + significandBits - 1) * 0.30102999566398114 - 1e-10);
  return int(e);
}

int BitLength64(uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

// Sets numerator / denominator = v / 10^k, with the half-gaps to the
// neighbours in the same scale when shortest is set.
void SetupBigNumbers(uint64_t significand, int exponent, int k, bool shortest, bool lowerCloser,
                     VConvBigInt* numerator, VConvBigInt* denominator, VConvBigInt* minus,
                     VConvBigInt* plus) {
  // Everything is multiplied by s (2, or 4 when the lower gap is half the upper).
  int sShift = shortest ? (lowerCloser ? 2 : 1) : 0;
  if (exponent >= 0) {
    numerator->AssignUInt64(significand);
    numerator->ShiftLeft(exponent + sShift);
    denominator->AssignPowerUInt16(10, k);
    denominator->ShiftLeft(sShift);
    if (shortest) {
      minus->AssignUInt16(1);
      minus->ShiftLeft(exponent + sShift - (lowerCloser ? 2 : 1));
      plus->AssignUInt16(1);
      plus->ShiftLeft(exponent + sShift - 1);
    }
  } else if (k >= 0) {
    numerator->AssignUInt64(significand);
    numerator->ShiftLeft(sShift);
    denominator->AssignPowerUInt16(10, k);
    denominator->ShiftLeft(-exponent + sShift);
    if (shortest) {
      minus->AssignUInt16(1);
      minus->ShiftLeft(sShift - (lowerCloser ? 2 : 1));
      plus->AssignUInt16(1);
      plus->ShiftLeft(sShift - 1);
    }
  } else {
    numerator->AssignUInt64(significand);
    numerator->MultiplyByPowerOfTen(-k);
    numerator->ShiftLeft(sShift);
    denominator->AssignUInt16(1);
    denominator->ShiftLeft(-exponent + sShift);
    if (shortest) {
      minus->AssignPowerUInt16(10, -k);
      minus->ShiftLeft(sShift - (lowerCloser ? 2 : 1));
      plus->AssignPowerUInt16(10, -k);
      plus->ShiftLeft(sShift - 1);
    }
  }
}

void ExactShortest(uint64_t significand, int exponent, bool lowerCloser, char* buffer, int capacity,
                   int* length, int* point) {
  VConvBigInt numerator, denominator, minus, plus;
  int k = EstimatePower(exponent, BitLength64(significand));
  SetupBigNumbers(significand, exponent, k, true, lowerCloser, &numerator, &denominator, &minus,
                  &plus);
  bool even = (significand & 1) == 0;
  int cmp = VConvBigInt::PlusCompare(numerator, plus, denominator);
  if (even ? cmp >= 0 : cmp > 0) {
    *point = k + 1;
  } else {
    *point = k;
    numerator.Times10();
    minus.Times10();
    plus.Times10();
  }
  *length = 0;
  for (;;) {
    uint32_t digit = numerator.DivideModuloIntBigInt(denominator);
    int lowCmp = VConvBigInt::Compare(numerator, minus);
    int highCmp = VConvBigInt::PlusCompare(numerator, plus, denominator);
    bool inLow = even ? lowCmp <= 0 : lowCmp < 0;
    bool inHigh = even ? highCmp >= 0 : highCmp > 0;
    if (*length >= capacity - 1) {
      buffer[*length] = 0;
      return;
    }
    if (!inLow && !inHigh) {
      buffer[(*length)++] = char('0' + digit);
      numerator.Times10();
      minus.Times10();
      plus.Times10();
      continue;
    }
    if (inLow && inHigh) {
      int half = VConvBigInt::PlusCompare(numerator, numerator, denominator);
      if (half > 0 || (half == 0 && (digit & 1))) digit++;
    } else if (inHigh) {
      digit++;
    }
    buffer[(*length)++] = char('0' + digit);
    return;
  }
}

// Rounds the digit string up by one unit of its last digit.
void RoundUpDigits(char* buffer, int* length, int* point) {
  int i = *length - 1;
  while (i >= 0 && buffer[i] == '9') {
    buffer[i] = '0';
    i--;
  }
  if (i >= 0) {
    buffer[i]++;
  } else {
    buffer[0] = '1';
    for (int j = 1; j < *length; j++) buffer[j] = '0';
    (*point)++;
  }
}

// Counted digits: precision mode gives `count` significant digits, fixed mode
// `count` digits after the point. Ties go to the even digit.
void ExactCounted(uint64_t significand, int exponent, bool fixed, int count, char* buffer,
                  int capacity, int* length, int* point) {
  VConvBigInt numerator, denominator;
  int k = EstimatePower(exponent, BitLength64(significand));
  SetupBigNumbers(significand, exponent, k, false, false, &numerator, &denominator, nullptr, nullptr);
  if (VConvBigInt::Compare(numerator, denominator) >= 0) {
    *point = k + 1;
  } else {
    *point = k;
    numerator.Times10();
  }
  // numerator / denominator now lies in [1, 10) and stands for v / 10^(point - 1).
  int needed = fixed ? *point + count : count;
  *length = 0;
  if (needed < 0) {
    *point = -count;
    return;
  }
  if (needed == 0) {
    // Only the rounding of the whole value to one unit of 10^point is left.
    VConvBigInt five;
    five.AssignBigInt(denominator);
    five.MultiplyByUInt32(5);
    if (VConvBigInt::Compare(numerator, five) > 0) {
      buffer[0] = '1';
      *length = 1;
      (*point)++;
    } else {
      *point = -count;
    }
    return;
  }
  if (needed > capacity - 1) needed = capacity - 1;
  uint32_t digit = 0;
  for (int i = 0; i < needed; i++) {
    digit = numerator.DivideModuloIntBigInt(denominator);
    buffer[i] = char('0' + digit);
    if (i + 1 < needed) numerator.Times10();
  }
  *length = needed;
  int half = VConvBigInt::PlusCompare(numerator, numerator, denominator);
  if (half > 0 || (half == 0 && (digit & 1))) RoundUpDigits(buffer, length, point);
}

// ---------------------------------------------------------------------------
// Fixed digits for values m * 2^e with e <= 20 and at most 20 digits after the
// point, on 128-bit integers. Returns false when it does not apply.

int WriteUInt128(unsigned __int128 v, char* out) {
  char tmp[48];
  int n = 0;
  do {
    tmp[n++] = char('0' + int(v % 10));
    v /= 10;
  } while (v);
  for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  return n;
}

bool FastFixed(uint64_t significand, int exponent, int count, char* buffer, int capacity,
               int* length, int* point) {
  // Values below 2^73 with at most 120 fraction bits fit the 128-bit
  // arithmetic for any count; tinier ones only when the count is small.
  if (exponent > 20 || capacity < 64) return false;
  if (count > 20 && (-exponent > 120 || count > capacity - 32)) return false;
  unsigned __int128 integral;
  unsigned __int128 fraction = 0;
  int fractionBits = 0;
  if (exponent >= 0) {
    integral = (unsigned __int128)significand << exponent;
  } else if (-exponent > 120) {
    // Below 2^-67: every one of at most 20 digits is zero and the rest is less
    // than half a unit.
    *length = 0;
    *point = -count;
    buffer[0] = 0;
    return true;
  } else {
    fractionBits = -exponent;
    integral = fractionBits >= 64 ? 0 : (significand >> fractionBits);
    fraction = fractionBits >= 64 ? significand
                                  : (significand & ((1ULL << fractionBits) - 1));
  }
  int n = 0;
  if (integral) n = WriteUInt128(integral, buffer);
  int intDigits = n;
  int lastDigit = n ? buffer[n - 1] - '0' : 0;
  bool anyDigit = n > 0;
  if (fractionBits) {
    unsigned __int128 one = (unsigned __int128)1 << fractionBits;
    unsigned __int128 mask = one - 1;
    for (int i = 0; i < count; i++) {
      if (fraction == 0) break;  // the rest are zeros, dropped below anyway
      fraction *= 10;
      int digit = int(fraction >> fractionBits);
      fraction &= mask;
      buffer[n++] = char('0' + digit);
      lastDigit = digit;
      anyDigit = true;
    }
    unsigned __int128 half = one >> 1;
    if (fraction > half || (fraction == half && anyDigit && (lastDigit & 1))) {
      int p = intDigits;
      if (n == 0) {
        buffer[0] = '1';
        n = 1;
        intDigits = 1;  // 0.5 rounded to an odd-free 1 only when digits exist
      } else {
        RoundUpDigits(buffer, &n, &p);
        if (p != intDigits) {
          // Carry into a new leading digit: the buffer reads 1000..., one more
          // integer digit.
          buffer[n++] = '0';
          intDigits++;
        }
      }
    }
  }
  // Strip leading zeros (adjusting the point) and trailing zeros.
  int start = 0;
  int pt = intDigits;
  while (start < n && buffer[start] == '0') {
    start++;
    pt--;
  }
  int end = n;
  while (end > start && buffer[end - 1] == '0') end--;
  if (start == end) {
    *length = 0;
    *point = -count;
    buffer[0] = 0;
    return true;
  }
  if (start) {
    for (int i = start; i < end; i++) buffer[i - start] = buffer[i];
  }
  *length = end - start;
  *point = pt;
  buffer[*length] = 0;
  return true;
}

}  // namespace

void DoubleToDigits(double x, DoubleDigitsMode mode, int count, char* buffer, int capacity,
                    bool* sign, int* length, int* point) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  *sign = (bits >> 63) != 0;
  *length = 0;
  *point = 0;
  if (capacity < 2) {
    if (capacity == 1) buffer[0] = 0;
    return;
  }
  if ((bits & 0x7FFFFFFFFFFFFFFFULL) == 0) {
    buffer[0] = '0';
    buffer[1] = 0;
    *length = 1;
    *point = 1;
    return;
  }
  ExtendedFloat f = DoubleToExtendedFloat(std::bit_cast<double>(bits & 0x7FFFFFFFFFFFFFFFULL));
  bool lowerCloser = f.significand == kHiddenBit && f.exponent != kDenormalExponent;
  if (mode == DoubleDigits_Shortest) {
    if (capacity < 18 || !Grisu3Shortest(std::bit_cast<double>(bits & 0x7FFFFFFFFFFFFFFFULL), buffer, length, point)) {
      ExactShortest(f.significand, f.exponent, lowerCloser, buffer, capacity, length, point);
    }
  } else if (mode == DoubleDigits_Precision) {
    if (count < 1) count = 1;
    if (count > 17 || capacity < 20 ||
        !Grisu3Counted(std::bit_cast<double>(bits & 0x7FFFFFFFFFFFFFFFULL), count, buffer, length, point)) {
      ExactCounted(f.significand, f.exponent, false, count, buffer, capacity, length, point);
    }
  } else {
    if (count < 0) count = 0;
    if (!FastFixed(f.significand, f.exponent, count, buffer, capacity, length, point)) {
      ExactCounted(f.significand, f.exponent, true, count, buffer, capacity, length, point);
    }
  }
  // Trailing zeros carry no information; the notations pad as they need.
  while (*length > 1 && buffer[*length - 1] == '0') (*length)--;
  if (*length == 1 && buffer[0] == '0' && mode == DoubleDigits_Fixed) {
    *length = 0;
    *point = -count;
  }
  buffer[*length] = 0;
}

// ---------------------------------------------------------------------------
// Notations.

namespace {

bool WriteSpecial(const VDoubleFormat& fmt, double x, VTextBuilder* out) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  if ((bits & 0x7FF0000000000000ULL) != 0x7FF0000000000000ULL) return false;
  if (bits & 0xFFFFFFFFFFFFFULL) {
    out->AddText(fmt.nanText);
  } else {
    if (bits >> 63) out->Add('-');
    out->AddText(fmt.infinityText);
  }
  return true;
}

void WriteSign(const VDoubleFormat& fmt, double x, VTextBuilder* out) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  if (!(bits >> 63)) return;
  if ((bits & 0x7FFFFFFFFFFFFFFFULL) == 0 && (fmt.flags & DoubleFormat_UniqueZero)) return;
  out->Add('-');
}

void DecimalNotation(const char* d, int n, int p, int f, VTextBuilder* out) {
  if (p <= 0) {
    out->Add('0');
    if (f > 0) {
      out->Add('.');
      out->AddRepeated('0', -p);
      out->Add(d, n);
      out->AddRepeated('0', f - (n - p));
    }
  } else if (p >= n) {
    out->Add(d, n);
    out->AddRepeated('0', p - n);
    if (f > 0) {
      out->Add('.');
      out->AddRepeated('0', f);
    }
  } else {
    out->Add(d, p);
    out->Add('.');
    out->Add(d + p, n - p);
    out->AddRepeated('0', f - (n - p));
  }
}

void ExponentialNotation(const VDoubleFormat& fmt, const char* d, int n, int padTo, int x,
                         VTextBuilder* out) {
  out->Add(d[0]);
  if (n > 1 || padTo > 1) {
    out->Add('.');
    out->Add(d + 1, n - 1);
    out->AddRepeated('0', padTo - n);
  }
  out->Add(fmt.exponentChar);
  if (x < 0) {
    out->Add('-');
    x = -x;
  } else if (fmt.flags & DoubleFormat_PositiveExponentSign) {
    out->Add('+');
  }
  char digits[8];
  int nd = 0;
  do {
    digits[nd++] = char('0' + x % 10);
    x /= 10;
  } while (x && nd < 5);
  int width = fmt.minExponentWidth > 5 ? 5 : fmt.minExponentWidth;
  for (int i = nd; i < width; i++) out->Add('0');
  while (nd > 0) out->Add(digits[--nd]);
}

}  // namespace

bool VDoubleFormat::ToShortest(double x, VTextBuilder* out) const {
  if (WriteSpecial(*this, x, out)) return true;
  char digits[18];
  bool sign;
  int n, point;
  DoubleToDigits(x, DoubleDigits_Shortest, 0, digits, sizeof digits, &sign, &n, &point);
  int e = point - 1;
  bool exponential = e < decimalLow || e >= decimalHigh;
  if (!exponential && (decimalHigh > 64 || decimalLow < -64)) {
    // Unusual settings: a decimal text of unbounded length.
    WriteSign(*this, x, out);
    int f = n - point;
    DecimalNotation(digits, n, point, f > 0 ? f : 0, out);
    return true;
  }
  // At most a sign, 17 digits, a point, 64 zeros and an exponent: build the
  // text locally with a plain cursor and hand it over in one piece.
  char text[128];
  char* p = text;
  uint64_t bits = std::bit_cast<uint64_t>(x);
  if ((bits >> 63) && !((bits & 0x7FFFFFFFFFFFFFFFULL) == 0 && (flags & DoubleFormat_UniqueZero))) *p++ = '-';
  if (exponential) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      for (int i = 1; i < n; i++) *p++ = digits[i];
    }
    *p++ = exponentChar;
    int v = e;
    if (v < 0) {
      *p++ = '-';
      v = -v;
    } else if (flags & DoubleFormat_PositiveExponentSign) {
      *p++ = '+';
    }
    char expDigits[8];
    int nd = 0;
    do {
      expDigits[nd++] = char('0' + v % 10);
      v /= 10;
    } while (v && nd < 5);
    int width = minExponentWidth > 5 ? 5 : minExponentWidth;
    for (int i = nd; i < width; i++) *p++ = '0';
    while (nd > 0) *p++ = expDigits[--nd];
  } else if (point <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -point; i++) *p++ = '0';
    for (int i = 0; i < n; i++) *p++ = digits[i];
  } else if (point >= n) {
    for (int i = 0; i < n; i++) *p++ = digits[i];
    for (int i = n; i < point; i++) *p++ = '0';
  } else {
    for (int i = 0; i < point; i++) *p++ = digits[i];
    *p++ = '.';
    for (int i = point; i < n; i++) *p++ = digits[i];
  }
  out->Add(text, int(p - text));
  return true;
}

bool VDoubleFormat::ToFixed(double x, int digits, VTextBuilder* out) const {
  if (digits < 0 || digits > 0x7FFFFF00) return false;
  if (WriteSpecial(*this, x, out)) return true;
  int generated = digits > 1074 ? 1074 : digits;
  char stackBuffer[161];
  char* buffer = stackBuffer;
  int capacity = sizeof stackBuffer;
  double a = velmo::fabs(x);
  if (a >= 1e60) {
    capacity = generated + 310;
  } else if (generated > 100) {
    capacity = generated + 61;
  }
  if (capacity != int(sizeof stackBuffer)) {
    buffer = (char*)velmo::malloc(size_t(capacity));
    if (!buffer) return false;
  }
  bool sign;
  int n, point;
  DoubleToDigits(x, DoubleDigits_Fixed, generated, buffer, capacity, &sign, &n, &point);
  WriteSign(*this, x, out);
  if (n == 0) {
    out->Add('0');
    if (digits > 0) {
      out->Add('.');
      out->AddRepeated('0', digits);
    }
  } else {
    DecimalNotation(buffer, n, point, digits, out);
  }
  if (buffer != stackBuffer) velmo::free(buffer);
  return true;
}

bool VDoubleFormat::ToExponential(double x, int digits, VTextBuilder* out) const {
  if (digits < -1 || digits > 0x7FFFFF00) return false;
  if (WriteSpecial(*this, x, out)) return true;
  char stackBuffer[122];
  char* buffer = stackBuffer;
  int capacity = sizeof stackBuffer;
  if (digits >= 121) {
    int wanted = digits + 1 > 767 ? 767 : digits + 1;
    capacity = wanted + 2;
    buffer = (char*)velmo::malloc(size_t(capacity));
    if (!buffer) return false;
  }
  bool sign;
  int n, point;
  if (digits == -1) {
    DoubleToDigits(x, DoubleDigits_Shortest, 0, buffer, capacity, &sign, &n, &point);
  } else {
    int wanted = digits + 1 > 767 ? 767 : digits + 1;
    DoubleToDigits(x, DoubleDigits_Precision, wanted, buffer, capacity, &sign, &n, &point);
  }
  WriteSign(*this, x, out);
  ExponentialNotation(*this, buffer, n, digits == -1 ? n : digits + 1, point - 1, out);
  if (buffer != stackBuffer) velmo::free(buffer);
  return true;
}

}  // namespace velmo
