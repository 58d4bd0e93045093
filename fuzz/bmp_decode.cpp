// The BMP reader on hostile files: load, decode, write back and load again;
// a decoded image has width x |height| x 4 bytes. Decoders work under the
// test-only pixel budget (2^22) so one input costs milliseconds.
#include <stdint.h>
#include <stdlib.h>
#include "VBmpFile.h"
#include "VImageLimits.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VBmpFile bmp;
  (void)bmp.ProbeMemory(data, size);
  if (!bmp.LoadFromMemory(data, size)) return 0;
  VBytes rgba = bmp.DecodePixels();
  const uint64_t rows = bmp.height < 0 ? uint64_t(-int64_t(bmp.height)) : uint64_t(bmp.height);
  if (rgba.Size() && rgba.Size() != uint64_t(bmp.width) * rows * 4) abort();
  VBytes back = bmp.SaveToBuffer();
  VBmpFile again;
  if (back.Size() && !again.LoadFromMemory(back.Data(), back.Size())) abort();
  return 0;
}
