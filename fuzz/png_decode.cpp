// The PNG reader on hostile files: load, decode, convert to RGBA8, write
// back; a converted image must have width * height * 4 bytes.
#include <stdint.h>
#include <stdlib.h>
#include "VPngFile.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VPngFile png;
  png.ProbeMemory(data, size);
  if (!png.LoadFromMemory(data, size)) return 0;
  // Keep the work per input bounded: the decoder's own caps allow 1 GiB.
  if ((uint64_t)png.Width() * png.Height() > (1u << 22)) return 0;
  VBytes rgba;
  if (png.ToRgba(rgba) && rgba.Size() != (uint64_t)png.Width() * png.Height() * 4) abort();
  VBytes back = png.SaveToBuffer();
  VPngFile again;
  if (back.Size() && !again.LoadFromMemory(back.Data(), back.Size())) abort();
  return 0;
}
