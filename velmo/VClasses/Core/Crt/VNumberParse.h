// Text to numbers: correctly rounded doubles and floats for any number of
// digits, hexadecimal floating point, saturating decimal integers.
#pragma once
#include <stdint.h>

namespace velmo {

// The core parser on [text, text + length). *consumed receives the number of
// characters used, trailing white space included; 0 for junk, which gives NaN.
[[nodiscard]] double TextToIeee(const char* text, int length, bool asDouble, int* consumed);

// TextToIeee as a double; *end = text + consumed. A null text or a negative
// length gives 0.0 with *end = text.
[[nodiscard]] double ParseDoubleN(const char* text, int length, char** end);
// The same on a NUL-terminated text; a null text gives 0.0 and *end = null.
[[nodiscard]] double ParseDouble(const char* text, char** end);
// Correctly rounded float.
[[nodiscard]] float ParseFloat(const char* text, char** end);

// Decimal integer with optional white space and sign, saturating at the int
// range. No digits: 0 with *end at the start of the text.
[[nodiscard]] int32_t ParseInt32(const char* text, char** end);
// Decimal unsigned 64-bit integer; a '-' negates modulo 2^64; all ones on overflow.
[[nodiscard]] uint64_t ParseUInt64(const char* text, char** end);

// Exact conversions of a digit string (no leading or trailing zeros) times
// 10^exponent; exposed for tests.
[[nodiscard]] double DecimalToDouble(const char* digits, int count, int exponent);
[[nodiscard]] float DecimalToFloat(const char* digits, int count, int exponent);

}  // namespace velmo
