// WebP files on hostile input: load, publish the header, decode. A decoded
// image must have width * height * 4 bytes; a failed load leaves the object
// empty.
#include <stdint.h>
#include <stdlib.h>
#include "VImageLimits.h"
#include "VVariantMap.h"
#include "WebP/VWebpFile.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VWebpFile webp;
  (void)webp.ProbeMemory(data, size);
  if (!webp.LoadFromMemory(data, size)) {
    if (webp.IsLoaded() || webp.SaveToBuffer().Size() != 0) abort();
    return 0;
  }
  VVariantMap* info = webp.GetInfo();
  if (info) info->Release();
  // Keep the work per input bounded: the declared size must fit the budget.
  if (uint64_t(webp.info.width) * uint64_t(webp.info.height) > (uint64_t(1) << 22)) return 0;
  VBytes rgba;
  int w = 0, h = 0;
  if (webp.DecodePixels(rgba, w, h) && (w <= 0 || h <= 0 || rgba.Size() != uint64_t(w) * uint64_t(h) * 4)) abort();
  return 0;
}
