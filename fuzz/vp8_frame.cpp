// The VP8 key-frame decoder on hostile "VP8 " payloads: a success must give
// exactly width x height opaque RGBA pixels, and the planes must agree in size.
// Frames declaring more than 2^22 pixels are skipped to keep runs fast.
#include <stdint.h>
#include <stdlib.h>
#include "WebP/VVp8Decoder.h"
#include "WebP/VVp8Internal.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  if (size >= 10) {
    const uint64_t w = (data[6] | (data[7] << 8)) & 0x3FFF, h = (data[8] | (data[9] << 8)) & 0x3FFF;
    if (w * h > (uint64_t(1) << 22)) return 0;
  }
  VBytes out;
  int w = 0, h = 0;
  const bool ok = Vp8DecodeKeyFrame(data, int(size), out, w, h);
  if (ok) {
    if (w <= 0 || h <= 0 || out.Size() != uint32_t(w) * uint32_t(h) * 4) abort();
    for (uint32_t i = 3; i < out.Size(); i += 4)
      if (out.Data()[i] != 255) abort();
  }
  Vp8Planes planes;
  if (Vp8DecodePlanes(data, int(size), false, planes) != ok) abort();
  if (ok && (planes.width != w || planes.height != h || planes.y.Size() != uint32_t(w) * uint32_t(h))) abort();
  return 0;
}
