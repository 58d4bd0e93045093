// The JPEG reader on hostile files: load, decode (sequential or progressive),
// write back and load again. A decoded image has width * height * 4 bytes;
// a file that loaded saves to bytes that load again.
#include <stdint.h>
#include <stdlib.h>
#include "VImageLimits.h"
#include "VJpegFile.h"
#include "VVariantMap.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  // Keep the work per input bounded: every decoder's pixel cap becomes 2^22.
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  VJpegFile jpg;
  (void)jpg.ProbeMemory(data, size);
  if (!jpg.LoadFromMemory(data, size)) return 0;
  VBytes rgba;
  if (jpg.DecodePixels(rgba) && rgba.Size() != (uint64_t)jpg.Width() * jpg.Height() * 4) abort();
  if (VVariantMap* info = jpg.GetInfo()) info->Release();
  VBytes back = jpg.SaveToBuffer();
  VJpegFile again;
  if (back.Size() && !again.LoadFromMemory(back.Data(), back.Size())) abort();
  if (back.Size() && again.SegmentCount() != jpg.SegmentCount()) abort();
  return 0;
}
