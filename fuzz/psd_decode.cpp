// The PSD/PSB reader on hostile files: sniff, parse the header and decode
// the composite; a decoded image has width x height x 4 bytes. Decoders work
// under the test-only pixel budget (2^22) so one input costs milliseconds.
#include <stdint.h>
#include <stdlib.h>
#include "VImageLimits.h"
#include "VPsd.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  (void)IsPsd(data, size);
  PsdHeader header;
  bool parsed = ParsePsdHeader(data, size, &header);
  int w = 0, h = 0;
  VBytes rgba;
  if (DecodePsd(data, size, &w, &h, &rgba)) {
    if (!parsed || w <= 0 || h <= 0 || rgba.Size() != uint64_t(w) * uint64_t(h) * 4) abort();
  } else if (rgba.Size()) {
    abort();
  }
  return 0;
}
