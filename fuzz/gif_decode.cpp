// The GIF reader on hostile files: load, decode the first frames, write back
// and load again; a decoded frame has width x height x 4 bytes.
#include <stdint.h>
#include <stdlib.h>
#include "VGifFile.h"
#include "VImageLimits.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VGifFile gif;
  (void)gif.ProbeMemory(data, size);
  if (!gif.LoadFromMemory(data, size)) return 0;
  for (int n = 0; n < 4; n++) {
    int w = 0, h = 0;
    if (!gif.GetFrameGeometry(n, nullptr, nullptr, &w, &h)) break;
    VBytes rgba;
    gif.DecodeFrame(rgba, n);
    if (rgba.Size() && rgba.Size() != uint64_t(w) * uint64_t(h) * 4) abort();
    GifGraphicControl gce;
    (void)gif.GetGraphicControl(n, &gce);
  }
  VBytes back = gif.SaveToBuffer();
  VGifFile again;
  if (back.Size() && !again.LoadFromMemory(back.Data(), back.Size())) abort();
  return 0;
}
