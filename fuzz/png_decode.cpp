// The PNG reader on hostile files: load, decode, convert to RGBA8, write
// back; a converted image must have width * height * 4 bytes. The RGBA
// streamed from a file loaded in place must equal the conversion of the
// raw scanlines, and both loads must write back the same file.
#include <stdint.h>
#include <stdlib.h>
#include "VPngFile.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VPngFile png;
  (void)png.ProbeMemory(data, size);
  if (!png.LoadFromMemory(data, size)) return 0;
  // Keep the work per input bounded: the decoder's own caps allow 1 GiB.
  if ((uint64_t)png.Width() * png.Height() > (1u << 22)) return 0;
  VBytes rgba;
  if (png.ToRgba(rgba) && rgba.Size() != (uint64_t)png.Width() * png.Height() * 4) abort();
  VBytes back = png.SaveToBuffer();
  VPngFile again;
  if (back.Size() && !again.LoadFromMemory(back.Data(), back.Size())) abort();
  VPngFile inPlace, raw;
  if (!inPlace.LoadFromMemoryInPlace(data, size) || !raw.LoadFromMemory(data, size)) abort();
  VBytes streamed;
  const bool streamedOk = inPlace.ToRgba(streamed);
  const bool rawOk = raw.DecodePixels();
  VBytes converted;
  if (streamedOk != (rawOk && raw.ToRgba(converted))) abort();
  if (streamedOk && !(streamed == converted)) abort();
  if (!streamedOk && inPlace.ErrorCode() != raw.ErrorCode()) abort();
  if (!(inPlace.SaveToBuffer() == back)) abort();
  return 0;
}
