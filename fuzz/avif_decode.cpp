// AVIF decoding on hostile input: load through the image-file class, then
// decode (grids, alpha, item extents, transforms, the AV1 picture and its
// conversion). A decoded image must have width * height * 4 bytes; a failed
// decode leaves the output buffer as it was.
#include <stdint.h>
#include <stdlib.h>
#include "AVIF/VAvifDecode.h"
#include "AVIF/VAvifFile.h"
#include "VImageLimits.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Lowers the AVIF grid cap and the AV1 picture cap with every other.
  ImageTestSetPixelBudget(uint64_t(1) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VAvifFile avif;
  if (avif.LoadFromMemory(data, size)) {
    VBytes rgba;
    int w = 0, h = 0;
    if (avif.DecodePixels(rgba, w, h)) {
      if (w <= 0 || h <= 0 || rgba.Size() != uint64_t(w) * uint64_t(h) * 4) abort();
    } else if (w != 0 || h != 0 || rgba.Size() != 0) {
      abort();
    }
  }
  // The decoder straight on the bytes: it does not need the probe's "ispe".
  VBytes rgba;
  int w = 0, h = 0;
  if (AvifDecode(data, size, rgba, w, h) && (w <= 0 || h <= 0 || rgba.Size() != uint64_t(w) * uint64_t(h) * 4))
    abort();
  return 0;
}
