// Text to number conversion. Decimal input: Clinger's exact fast path, a
// 64-bit extended-precision product with an error bound, and an exact
// big-integer comparison against the half-way point when the bound cannot
// decide. Hexadecimal input is rounded directly from its bits.
#include "VNumberParse.h"
#include "VConvBigInt.h"
#include "VRuntime.h"
#include <bit>

namespace velmo {

namespace {

constexpr int kMaxDigits = 772;
constexpr int64_t kExponentCap = 0x3FFFFFFF;

inline bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double Infinity() { return __builtin_inf(); }
double QuietNaN(bool negative) {
  return std::bit_cast<double>(negative ? 0xFFF8000000000000ULL : 0x7FF8000000000000ULL);
}

// Compares the decimal value d * 10^x with m2p1 * 2^e2.
int CompareDecimalWithHalfway(const char* d, int n, int x, uint64_t m2p1, int e2) {
  VConvBigInt decimal, halfway;
  decimal.AssignDecimalString(d, n);
  halfway.AssignUInt64(m2p1);
  if (x >= 0) {
    decimal.MultiplyByPowerOfTen(x);
  } else {
    halfway.MultiplyByPowerOfTen(-x);
  }
  if (e2 > 0) {
    halfway.ShiftLeft(e2);
  } else {
    decimal.ShiftLeft(-e2);
  }
  return VConvBigInt::Compare(decimal, halfway);
}

// Steps 1 to 3 of the decimal conversion: a guess that is either the
// correctly rounded double (decisive) or the double just below it.
double DecimalGuess(const char* d, int n, int x, bool* decisive) {
  *decisive = true;
  if (n == 0) return 0.0;
  if (n + x - 1 >= 309) return Infinity();
  if (n + x <= -324) return 0.0;
  if (n <= 15) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v * 10 + uint64_t(d[i] - '0');
    double dv = double(int64_t(v));
    if (x >= 0 && x <= 22) return dv * ExactPowerOfTen(x);
    if (x < 0 && x >= -22) return dv / ExactPowerOfTen(-x);
    if (x > 22 && x - (15 - n) <= 22) return (dv * ExactPowerOfTen(15 - n)) * ExactPowerOfTen(x - 15 + n);
  }
  // Extended precision; errors are counted in eighths of the last bit.
  constexpr int kDenominatorLog = 3;
  constexpr int kDenominator = 1 << kDenominatorLog;
  int read = n < 19 ? n : 19;
  uint64_t significand = 0;
  for (int i = 0; i < read; i++) significand = significand * 10 + uint64_t(d[i] - '0');
  uint64_t error = 0;
  if (read < n) {
    if (d[read] >= '5') significand++;
    error = kDenominator / 2;
  }
  int exponent = x + (n - read);
  ExtendedFloat input{significand, 0};
  {
    int s = __builtin_clzll(input.significand);
    input.significand <<= s;
    input.exponent -= s;
    if (error) error <<= s;
  }
  int k;
  ExtendedFloat cached = CachedPowerForDecimal(exponent, &k);
  if (k != exponent) {
    int adjustment = exponent - k;
    input = ExtendedFloatMultiply(input, AdjustmentPower(adjustment));
    error += kDenominator / 2;
  }
  input = ExtendedFloatMultiply(input, cached);
  error += kDenominator / 2 + kDenominator / 2 + (error != 0 ? 1 : 0);
  {
    int s = __builtin_clzll(input.significand);
    input.significand <<= s;
    input.exponent -= s;
    if (error) error <<= s;
  }
  int order = 64 + input.exponent;
  int effective = order >= -1021 ? 53 : (order <= -1074 ? 0 : order + 1074);
  int precisionBits = 64 - effective;
  if (precisionBits + kDenominatorLog >= 64) {
    int shift = precisionBits + kDenominatorLog - 64 + 1;
    input.significand >>= shift;
    input.exponent += shift;
    error = (error >> shift) + 1 + kDenominator;
    precisionBits -= shift;
  }
  uint64_t mask = (1ULL << precisionBits) - 1;
  uint64_t bits = (input.significand & mask) * kDenominator;
  uint64_t half = (1ULL << (precisionBits - 1)) * kDenominator;
  ExtendedFloat rounded{input.significand >> precisionBits, input.exponent + precisionBits};
  if (bits >= half + error) rounded.significand++;
  double guess = ExtendedFloatToDouble(rounded);
  if (half - error < bits && bits < half + error) *decisive = false;
  return guess;
}

// Parses the hexadecimal part after "0x"; returns false when no digit follows.
bool ParseHex(const char* text, int length, int p, bool asDouble, bool negative, double* result,
              int* endPos) {
  uint64_t mantissa = 0;
  int64_t binaryExponent = 0;
  bool sticky = false;
  bool anyDigit = false;
  int q = p;
  for (; q < length; q++) {
    int v = HexValue(text[q]);
    if (v < 0) break;
    anyDigit = true;
    if (mantissa >> 56) {
      binaryExponent += 4;
      if (v) sticky = true;
    } else {
      mantissa = mantissa * 16 + uint64_t(v);
    }
  }
  if (q < length && text[q] == '.') {
    int r = q + 1;
    bool fractionDigit = false;
    for (; r < length; r++) {
      int v = HexValue(text[r]);
      if (v < 0) break;
      fractionDigit = true;
      if (mantissa >> 56) {
        if (v) sticky = true;
      } else {
        mantissa = mantissa * 16 + uint64_t(v);
        binaryExponent -= 4;
      }
    }
    if (anyDigit || fractionDigit) q = r;
    anyDigit = anyDigit || fractionDigit;
  }
  if (!anyDigit) return false;
  if (q < length && (text[q] == 'p' || text[q] == 'P')) {
    int r = q + 1;
    bool negativeExponent = false;
    if (r < length && (text[r] == '+' || text[r] == '-')) negativeExponent = text[r++] == '-';
    if (r < length && IsDigit(text[r])) {
      int64_t e = 0;
      for (; r < length && IsDigit(text[r]); r++) {
        if (e <= 97200) e = e * 10 + (text[r] - '0');
      }
      binaryExponent += negativeExponent ? -e : e;
      q = r;
    }
  }
  *endPos = q;
  if (mantissa == 0) {
    *result = negative ? -0.0 : 0.0;
    return true;
  }
  int bitsKept = asDouble ? 53 : 24;
  int minExponent = asDouble ? -1074 : -149;  // weight of the smallest subnormal
  int maxTop = asDouble ? 1023 : 127;          // largest exponent of the top bit
  int nb = 64 - __builtin_clzll(mantissa);
  int64_t top = binaryExponent + nb - 1;
  double value;
  if (top > maxTop + 1) {
    value = Infinity();
  } else if (top < minExponent - 2) {
    value = 0.0;  // below half the smallest subnormal
  } else {
    int64_t shift = nb - bitsKept;
    if (minExponent - binaryExponent > shift) shift = minExponent - binaryExponent;
    uint64_t kept;
    int64_t keptExponent;
    if (shift <= 0) {
      kept = mantissa;
      keptExponent = binaryExponent;
    } else if (shift >= 64) {
      kept = 0;
      keptExponent = binaryExponent + shift;
      // mantissa < 2^(shift - 1) here, so the value is below half a unit.
      if (shift == 64 && (mantissa >> 63) && ((mantissa << 1) || sticky)) kept = 1;
    } else {
      kept = mantissa >> shift;
      uint64_t rest = mantissa & ((1ULL << shift) - 1);
      uint64_t halfUnit = 1ULL << (shift - 1);
      if (rest > halfUnit || (rest == halfUnit && (sticky || (kept & 1)))) kept++;
      keptExponent = binaryExponent + shift;
    }
    if (kept == 0) {
      value = 0.0;
    } else {
      // kept has at most bitsKept + 1 bits and the result is representable
      // unless it overflows.
      int kb = 64 - __builtin_clzll(kept);
      if (keptExponent + kb - 1 > maxTop) {
        value = Infinity();
      } else {
        while (kept < (1ULL << 52) && keptExponent > -1074) {
          kept <<= 1;
          keptExponent--;
        }
        ExtendedFloat ef{kept, int(keptExponent)};
        value = ExtendedFloatToDouble(ef);
      }
    }
  }
  if (!asDouble) value = double(float(value));
  *result = negative ? -value : value;
  return true;
}

}  // namespace

double DecimalToDouble(const char* digits, int count, int exponent) {
  bool decisive;
  double guess = DecimalGuess(digits, count, exponent, &decisive);
  if (decisive) return guess;
  if (guess == Infinity()) return guess;
  ExtendedFloat g = DoubleToExtendedFloat(guess);
  int cmp = CompareDecimalWithHalfway(digits, count, exponent, 2 * g.significand + 1, g.exponent - 1);
  if (cmp < 0) return guess;
  if (cmp > 0) return NextDouble(guess);
  return (g.significand & 1) ? NextDouble(guess) : guess;
}

float DecimalToFloat(const char* digits, int count, int exponent) {
  bool decisive;
  double guess = DecimalGuess(digits, count, exponent, &decisive);
  float f = float(guess);
  if (double(f) == guess) return f;
  float low = float(PreviousDouble(guess));
  double above = NextDouble(guess);
  if (!decisive) above = NextDouble(above);
  float high = float(above);
  if (low == high) return f;
  uint32_t bits = std::bit_cast<uint32_t>(low);
  uint64_t m;
  int e;
  int biased = int((bits >> 23) & 0xFF);
  if (biased == 0) {
    m = bits & 0x7FFFFF;
    e = -149;
  } else {
    m = (bits & 0x7FFFFF) | 0x800000;
    e = biased - 150;
  }
  int cmp = CompareDecimalWithHalfway(digits, count, exponent, 2 * m + 1, e - 1);
  if (cmp < 0) return low;
  if (cmp > 0) return high;
  return (m & 1) ? high : low;
}

double TextToIeee(const char* text, int length, bool asDouble, int* consumed) {
  *consumed = 0;
  if (!text || length <= 0) return 0.0;
  int p = 0;
  while (p < length && IsSpace(text[p])) p++;
  if (p == length) {
    *consumed = length;
    return 0.0;
  }
  bool negative = false;
  if (text[p] == '+' || text[p] == '-') {
    negative = text[p] == '-';
    p++;
    while (p < length && IsSpace(text[p])) p++;
    if (p == length) return QuietNaN(false);
  }
  char c = text[p];
  if (c == 'i' || c == 'I' || c == 'n' || c == 'N') {
    const char* word = (c == 'i' || c == 'I') ? "inf" : "nan";
    if (length - p < 3) return QuietNaN(false);
    for (int i = 0; i < 3; i++)
      if (Lower(text[p + i]) != word[i]) return QuietNaN(false);
    *consumed = p + 3;
    if (word[0] == 'i') return negative ? -Infinity() : Infinity();
    return QuietNaN(negative);
  }
  char digits[kMaxDigits + 4];
  int n = 0;
  int64_t exponent = 0;
  bool droppedNonZero = false;
  bool leadingZero = false;
  bool anyDigit = false;
  if (c == '0') {
    leadingZero = true;
    if (p + 1 == length) {
      *consumed = length;
      return negative ? -0.0 : 0.0;
    }
    if (text[p + 1] == 'x' || text[p + 1] == 'X') {
      if (p + 2 == length) return QuietNaN(false);
      double result;
      int end;
      if (!ParseHex(text, length, p + 2, asDouble, negative, &result, &end)) return QuietNaN(false);
      while (end < length && IsSpace(text[end])) end++;
      *consumed = end;
      return result;
    }
    while (p < length && text[p] == '0') p++;
    if (p == length) {
      *consumed = length;
      return negative ? -0.0 : 0.0;
    }
  }
  for (; p < length && IsDigit(text[p]); p++) {
    anyDigit = true;
    if (n < kMaxDigits) {
      digits[n++] = text[p];
    } else {
      exponent++;
      if (text[p] != '0') droppedNonZero = true;
    }
  }
  if (p < length && text[p] == '.') {
    int q = p + 1;
    bool fractionDigit = false;
    for (; q < length && IsDigit(text[q]); q++) {
      fractionDigit = true;
      if (n == 0 && text[q] == '0') {
        exponent--;
      } else if (n < kMaxDigits) {
        digits[n++] = text[q];
        exponent--;
      } else if (text[q] != '0') {
        droppedNonZero = true;
      }
    }
    if (!leadingZero && !anyDigit && !fractionDigit) return QuietNaN(false);
    anyDigit = anyDigit || fractionDigit;
    p = q;
  }
  if (!leadingZero && !anyDigit) return QuietNaN(false);
  if (p < length && (text[p] == 'e' || text[p] == 'E')) {
    int q = p + 1;
    bool negativeExponent = false;
    if (q < length && (text[q] == '+' || text[q] == '-')) negativeExponent = text[q++] == '-';
    if (q < length && IsDigit(text[q])) {
      int64_t e = 0;
      for (; q < length && IsDigit(text[q]); q++) {
        e = e * 10 + (text[q] - '0');
        if (e > kExponentCap) e = kExponentCap;
      }
      exponent += negativeExponent ? -e : e;
      p = q;
    }
  }
  while (p < length && IsSpace(text[p])) p++;
  *consumed = p;
  if (droppedNonZero) {
    digits[n++] = '1';
    exponent--;
  }
  while (n > 0 && digits[n - 1] == '0') {
    n--;
    exponent++;
  }
  if (exponent > kExponentCap) exponent = kExponentCap;
  if (exponent < -kExponentCap) exponent = -kExponentCap;
  double value;
  if (asDouble) {
    value = DecimalToDouble(digits, n, int(exponent));
  } else {
    value = double(DecimalToFloat(digits, n, int(exponent)));
  }
  return negative ? -value : value;
}

double ParseDoubleN(const char* text, int length, char** end) {
  if (!text || length < 0) {
    if (end) *end = const_cast<char*>(text);
    return 0.0;
  }
  int consumed;
  double v = TextToIeee(text, length, true, &consumed);
  if (end) *end = const_cast<char*>(text + consumed);
  return v;
}

double ParseDouble(const char* text, char** end) {
  if (!text) {
    if (end) *end = nullptr;
    return 0.0;
  }
  size_t n = velmo::strlen(text);
  return ParseDoubleN(text, n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n), end);
}

float ParseFloat(const char* text, char** end) {
  if (!text) {
    if (end) *end = nullptr;
    return 0.0f;
  }
  size_t n = velmo::strlen(text);
  int consumed;
  double v = TextToIeee(text, n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n), false, &consumed);
  if (end) *end = const_cast<char*>(text + consumed);
  return float(v);
}

int32_t ParseInt32(const char* text, char** end) {
  if (!text) {
    if (end) *end = nullptr;
    return 0;
  }
  const char* p = text;
  while (IsSpace(*p)) p++;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  bool any = false;
  while (*p == '0') {
    p++;
    any = true;
  }
  uint32_t value = 0;
  for (; IsDigit(*p); p++) {
    any = true;
    if (value < 0x80000000u) {
      uint64_t next = uint64_t(value) * 10 + uint32_t(*p - '0');
      value = next > 0x80000000u ? 0x80000000u : uint32_t(next);
    }
  }
  if (!any) {
    if (end) *end = const_cast<char*>(text);
    return 0;
  }
  if (end) *end = const_cast<char*>(p);
  if (value >= 0x80000000u) return negative ? int32_t(-2147483647 - 1) : 2147483647;
  return negative ? -int32_t(value) : int32_t(value);
}

uint64_t ParseUInt64(const char* text, char** end) {
  if (!text) {
    if (end) *end = nullptr;
    return 0;
  }
  const char* p = text;
  while (IsSpace(*p)) p++;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  bool any = false;
  while (*p == '0') {
    p++;
    any = true;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; IsDigit(*p); p++) {
    any = true;
    uint64_t digit = uint64_t(*p - '0');
    if (overflow) continue;
    if (value > (UINT64_MAX - digit) / 10) {
      overflow = true;
    } else {
      value = value * 10 + digit;
    }
  }
  if (!any) {
    if (end) *end = const_cast<char*>(text);
    return 0;
  }
  if (end) *end = const_cast<char*>(p);
  if (overflow || value == UINT64_MAX) return UINT64_MAX;
  return negative ? 0 - value : value;
}

}  // namespace velmo
