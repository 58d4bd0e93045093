// Camera files on hostile bytes: the RAW path (IFD search, strips, tiles,
// lossless JPEG, demosaic), the CR3 preview walk and the lossless JPEG
// decoder alone. Results have their stated sizes; decoders work under the
// test-only pixel budget (2^22) so one input costs little.
#include <stdint.h>
#include <stdlib.h>
#include "VImageLimits.h"
#include "VRawPhoto.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  int w = 0, h = 0, c = 0;
  uint32_t p = 0;
  VBytes out;
  if (DecodeRawPhoto(data, size, &w, &h, &out) && out.Size() != uint64_t(w) * uint64_t(h) * 4) abort();
  if (ExtractCr3Preview(data, size, &out) && (out.Size() < 32 || out.Size() > size)) abort();
  if (DecodeLosslessJpeg(data, size, &w, &h, &c, &p, &out) &&
      out.Size() != uint64_t(w) * uint64_t(h) * uint64_t(c) * 2)
    abort();
  return 0;
}
