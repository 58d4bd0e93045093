// The TGA reader on hostile files: load and decode; a decoded image has
// width x height x 4 bytes and saving returns the input.
#include <stdint.h>
#include <stdlib.h>
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VTgaFile.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VTgaFile tga;
  (void)tga.ProbeMemory(data, size);
  if (!tga.LoadFromMemory(data, size)) return 0;
  VBytes rgba = tga.DecodePixels();
  if (rgba.Size() && rgba.Size() != uint64_t(tga.header.width) * tga.header.height * 4) abort();
  VBytes back = tga.SaveToBuffer();
  if (back.Size() != size || velmo::memcmp(back.Data(), data, size) != 0) abort();
  return 0;
}
