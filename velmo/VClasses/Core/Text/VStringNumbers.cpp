// Numbers into new VStrings: unsigned decimal integers and the three double
// notations.
#include "VDoubleToText.h"
#include "VRuntime.h"
#include "VString.h"

namespace velmo {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

VString& FromUInt(VString& out, uint64_t value) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  while (value >= 100) {
    unsigned pair = unsigned(value % 100);
    value /= 100;
    *--p = kDigitPairs[2 * pair + 1];
    *--p = kDigitPairs[2 * pair];
  }
  if (value >= 10) {
    *--p = kDigitPairs[2 * value + 1];
    *--p = kDigitPairs[2 * value];
  } else {
    *--p = char('0' + value);
  }
  out = VString(p, int(end - p));
  return out;
}

enum class Notation { Shortest, Fixed, Exponential, ExponentialUpper };

VString& Convert(VString& out, double x, int digits, Notation notation) {
  out = VString();
  int64_t size;
  if (notation == Notation::Shortest) {
    size = 1024;
  } else {
    if (digits > 0x7FFFFF00) return out;
    size = int64_t(digits < 0 ? 0 : digits) + (notation == Notation::Fixed ? 320 : 16);
  }
  if (size > 0x7FFFFFFF) return out;
  char stackBuffer[1024];
  char* buffer = stackBuffer;
  if (size > int64_t(sizeof stackBuffer)) {
    buffer = static_cast<char*>(velmo::malloc(size_t(size)));
    if (!buffer) return out;
  }
  VTextBuilder tb;
  tb.Init(buffer, int(size));
  bool ok;
  switch (notation) {
    case Notation::Shortest:
      ok = VDoubleFormat::EcmaScript.ToShortest(x, &tb);
      break;
    case Notation::Fixed:
      ok = VDoubleFormat::EcmaScript.ToFixed(x, digits, &tb);
      break;
    default: {
      VDoubleFormat fmt = DoubleFormatExponential(notation == Notation::ExponentialUpper);
      ok = fmt.ToExponential(x, digits, &tb);
      break;
    }
  }
  int n = tb.Finish();
  if (ok && n > 0) out = VString(buffer, n);
  if (buffer != stackBuffer) velmo::free(buffer);
  return out;
}

}  // namespace

VString& VString::FromUInt32(VString& out, uint32_t value) { return FromUInt(out, value); }
VString& VString::FromUInt64(VString& out, uint64_t value) { return FromUInt(out, value); }

VString& DoubleToShortest(VString& out, double x) { return Convert(out, x, 0, Notation::Shortest); }
VString& DoubleToFixedString(VString& out, double x, int digits) {
  return Convert(out, x, digits, Notation::Fixed);
}
VString& DoubleToExponentialString(VString& out, double x, int digits) {
  return Convert(out, x, digits, Notation::Exponential);
}
VString& DoubleToExponentialStringUpper(VString& out, double x, int digits) {
  return Convert(out, x, digits, Notation::ExponentialUpper);
}

}  // namespace velmo
