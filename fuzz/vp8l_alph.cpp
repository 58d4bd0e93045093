// The lossless bitstream and alpha planes on hostile input: the input is a
// whole "VP8L" payload, and, after two bytes that give the plane's width and
// height less one, an "ALPH" payload. Alpha bytes are the only ones written.
#include <stdint.h>
#include <stdlib.h>
#include <vector>
#include "VImageLimits.h"
#include "WebP/VVp8lDecoder.h"
#include "WebP/VWebpAlpha.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  VBytes rgba;
  int w = 0, h = 0;
  if (Vp8lDecode(data, size, rgba, w, h) && rgba.Size() != uint64_t(w) * uint64_t(h) * 4) abort();
  if (size < 2) return 0;
  const int aw = data[0] + 1, ah = data[1] + 1;
  std::vector<uint8_t> plane(size_t(aw) * ah * 4, 0x5A);
  (void)AlphDecode(data + 2, size - 2, aw, ah, plane.data());  // the plane is checked either way
  for (size_t i = 0; i < plane.size(); i++)
    if (i % 4 != 3 && plane[i] != 0x5A) abort();
  return 0;
}
