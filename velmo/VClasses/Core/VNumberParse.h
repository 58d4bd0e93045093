// Text to number conversion.
// (Declared as far as the byte-string front ends need it; the number
// conversion unit declares the rest.)
#pragma once
#include <stdint.h>

namespace velmo {

// Double from a NUL-terminated text; *end (may be null) receives the end of
// what was consumed, trailing white space included; junk gives NaN and
// consumes nothing.
double ParseDouble(const char* text, char** end);
// The same, correctly rounded to float.
float ParseFloat(const char* text, char** end);
// Decimal 32-bit integer with an optional sign, saturating.
int32_t ParseInt32(const char* text, char** end);

}  // namespace velmo
