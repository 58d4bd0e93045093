// EcdsaSigFromDer on arbitrary bytes at the widths of P-256, P-384 and
// P-521: whatever decodes must re-encode to the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "VNistCurves.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const int kWidths[3] = {32, 48, 66};
  for (int w : kWidths) {
    uint8_t r[66], s[66], out[2 * 66 + 9];
    if (!velmo::EcdsaSigFromDer(data, (int)size, r, s, w)) continue;
    int n = velmo::EcdsaSigToDer(r, s, w, out);
    if (n != (int)size || memcmp(out, data, size) != 0) __builtin_trap();
  }
  return 0;
}
