// The number parser on arbitrary bytes: no read outside the given length, and
// the strtod front end on a NUL-terminated copy equals glibc's strtod (value
// and end pointer; NaN payloads aside).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "VNumberParse.h"
#include "VRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  // An exact-size copy, so that any read past the length is caught.
  std::vector<char> exact(data, data + size);
  int consumed = -1;
  double d = velmo::TextToIeee(exact.data(), int(size), true, &consumed);
  if (consumed < 0 || size_t(consumed) > size) __builtin_trap();
  (void)d;
  (void)velmo::TextToIeee(exact.data(), int(size), false, &consumed);  // only the count is checked
  if (consumed < 0 || size_t(consumed) > size) __builtin_trap();

  std::vector<char> text(data, data + size);
  text.push_back(0);
  char* ourEnd = nullptr;
  char* theirEnd = nullptr;
  double ours = velmo::strtod(text.data(), &ourEnd);
  double theirs = std::strtod(text.data(), &theirEnd);
  bool same;
  if (std::isnan(ours) || std::isnan(theirs)) {
    same = std::isnan(ours) && std::isnan(theirs);
  } else {
    same = std::memcmp(&ours, &theirs, sizeof ours) == 0;
  }
  if (!same || ourEnd != theirEnd) __builtin_trap();
  float ourF = float(velmo::StrToDoubleEx(text.data(), &ourEnd, true));
  float theirF = std::strtof(text.data(), &theirEnd);
  if (std::isnan(ourF) || std::isnan(theirF)) {
    same = std::isnan(ourF) && std::isnan(theirF);
  } else {
    same = std::memcmp(&ourF, &theirF, sizeof ourF) == 0;
  }
  if (!same || ourEnd != theirEnd) __builtin_trap();
  return 0;
}
