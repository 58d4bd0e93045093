// Doubles to decimal text: the shortest round-trip text, fixed notation and
// exponential notation, all exact (correctly rounded, ties to even).
#pragma once
#include <stdint.h>

namespace velmo {

enum {
  DoubleFormat_PositiveExponentSign = 1,  // '+' before a non-negative exponent
  DoubleFormat_UniqueZero = 8,            // never '-' for a zero value
};

// Bounded output: characters are appended while position < capacity - 1, so
// one byte always stays for the terminator; the excess is dropped.
struct VTextBuilder {
  char* buffer;
  int capacity;
  int position;  // negative once finished

  void Init(char* buf, int cap) {
    buffer = buf;
    capacity = cap;
    position = 0;
  }
  void Add(char c) {
    if (position >= 0 && position < capacity - 1) buffer[position++] = c;
  }
  void Add(const char* s, int n) {
    if (position < 0) return;
    int room = capacity - 1 - position;
    if (n > room) n = room;
    char* dst = buffer + position;
    for (int i = 0; i < n; i++) dst[i] = s[i];
    if (n > 0) position += n;
  }
  void AddText(const char* s) {
    while (*s) Add(*s++);
  }
  void AddRepeated(char c, int n) {
    if (position < 0) return;
    int room = capacity - 1 - position;
    if (n > room) n = room;
    char* dst = buffer + position;
    for (int i = 0; i < n; i++) dst[i] = c;
    if (n > 0) position += n;
  }
  // Writes the terminator; returns the text length.
  int Finish() {
    if (position < 0) return -1;
    int n = position;
    if (capacity > 0) buffer[n] = 0;
    position = -1;
    return n;
  }
};

enum DoubleDigitsMode {
  DoubleDigits_Shortest = 0,
  DoubleDigits_Fixed = 1,      // count digits after the point
  DoubleDigits_Precision = 2,  // count significant digits
};

// Settings of one formatter.
struct VDoubleFormat {
  int flags;
  const char* infinityText;
  const char* nanText;
  char exponentChar;
  int decimalLow;   // shortest text is decimal when low <= exponent < high
  int decimalHigh;
  int minExponentWidth;

  // flags 9, "Infinity", "NaN", 'e', -6, 21, exponent width 0.
  static const VDoubleFormat EcmaScript;

  bool ToShortest(double x, VTextBuilder* out) const;
  bool ToFixed(double x, int digits, VTextBuilder* out) const;
  // digits -1 asks for the shortest digits.
  bool ToExponential(double x, int digits, VTextBuilder* out) const;
};

// Exponential settings with exponent width 2, lower ('e') or upper case ('E').
VDoubleFormat DoubleFormatExponential(bool upper);

// Digits of abs(x) without sign or point; value = 0.d1d2... x 10^point.
// The buffer is NUL-terminated after the digits. Zero gives "0", point 1.
void DoubleToDigits(double x, DoubleDigitsMode mode, int count, char* buffer, int capacity,
                    bool* sign, int* length, int* point);

class VString;

// The conversions into new strings (empty on failure). DoubleToShortest uses
// the ECMAScript settings (the JSON writer's numbers); DoubleToFixedString
// `digits` after the point; the exponential ones `digits` after the point
// with a two-digit exponent.
VString& DoubleToShortest(VString& out, double x);
VString& DoubleToFixedString(VString& out, double x, int digits);
VString& DoubleToExponentialString(VString& out, double x, int digits);
VString& DoubleToExponentialStringUpper(VString& out, double x, int digits);

}  // namespace velmo
