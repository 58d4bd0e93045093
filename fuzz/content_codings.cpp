// DecodeContentCodings over a header value and a body: the first byte
// gives the length of the header value (cut at a NUL), the rest is the body.
// A result that is not ok is the input or an earlier step's output, a
// positive cap is never passed, and a chain stopped by the cap is never ok.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VContentCoding.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  size_t n = data[0];
  if (n > size - 1) n = size - 1;
  char value[256];
  memcpy(value, data + 1, n);
  value[n] = 0;
  VBytes body(data + 1 + n, uint32_t(size - 1 - n));
  const int64_t cap = 1 << 20;
  bool ok = false;
  bool over = false;
  VBytes out = DecodeContentCodings(value, body, cap, ok, &over);
  if (out.Size() > size_t(cap) && out.Size() != body.Size()) abort();
  if (over && ok) abort();
  return 0;
}
