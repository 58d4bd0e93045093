// Shortest double text, then parse: the same double, and no shorter text of
// glibc's %.*g reads back (so the digits are as few as possible). Fixed and
// exponential text of the same value equal glibc's.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "VDoubleToText.h"
#include "VNumberParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t bits;
  std::memcpy(&bits, data, 8);
  double x;
  std::memcpy(&x, &bits, 8);
  if (std::isnan(x) || std::isinf(x)) return 0;
  char buf[64];
  velmo::VTextBuilder tb;
  tb.Init(buf, sizeof buf);
  velmo::VDoubleFormat::EcmaScript.ToShortest(x, &tb);
  int n = tb.Finish();
  char* end;
  double back = velmo::ParseDouble(buf, &end);
  if (x != 0 && std::memcmp(&back, &x, 8) != 0) __builtin_trap();
  if (end != buf + n) __builtin_trap();
  // Count the significant digits and check that one fewer never round-trips.
  std::string mantissa;
  for (int i = 0; i < n && buf[i] != 'e'; i++)
    if (buf[i] >= '0' && buf[i] <= '9') mantissa += buf[i];
  size_t first = mantissa.find_first_not_of('0');
  size_t last = mantissa.find_last_not_of('0');
  int digits = first == std::string::npos ? 0 : int(last - first + 1);
  if (digits > 1 && x != 0) {
    char shorter[64];
    std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, x);
    double s = std::strtod(shorter, nullptr);
    if (std::memcmp(&s, &x, 8) == 0) __builtin_trap();
  }
  if (size >= 10 && x != 0) {
    int fd = data[8] % 40, ed = data[9] % 40;
    char ours[512], theirs[512];
    tb.Init(ours, sizeof ours);
    velmo::VDoubleFormat::EcmaScript.ToFixed(x, fd, &tb);
    tb.Finish();
    std::snprintf(theirs, sizeof theirs, "%.*f", fd, x);
    if (std::strcmp(ours, theirs) != 0) __builtin_trap();
    velmo::VDoubleFormat lower = velmo::DoubleFormatExponential(false);
    tb.Init(ours, sizeof ours);
    lower.ToExponential(x, ed, &tb);
    tb.Finish();
    std::snprintf(theirs, sizeof theirs, "%.*e", ed, x);
    if (std::strcmp(ours, theirs) != 0) __builtin_trap();
  }
  return 0;
}
