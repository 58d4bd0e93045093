// RDP bitmap decoders on hostile input: the first bytes choose the size and
// the depth, the rest is the bitmap. Raw, interleaved RLE and planar decode
// into a buffer of exactly width x height pixels; the update walk draws into
// a small framebuffer.
#include <cstdint>
#include <cstdlib>

#include "VRdpBitmap.h"
#include "VRemoteFramebuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int width = 1 + data[0] % 96;
  const int height = 1 + data[1] % 96;
  static const int kDepths[] = {8, 15, 16, 24, 32};
  const int bpp = kDepths[data[2] % 5];
  const uint8_t* bits = data + 4;
  const int len = int(size - 4);
  uint32_t* out = static_cast<uint32_t*>(malloc(size_t(width) * size_t(height) * 4));
  if (!out) return 0;
  if (len > 0) {
    switch (data[3] % 4) {
      case 0: (void)velmo::RdpDecodeRawBitmap(bits, len, width, height, bpp, out, width); break;
      case 1: (void)velmo::RdpDecodeInterleavedRle(bits, len, width, height, bpp, out, width); break;
      case 2: (void)velmo::RdpDecodePlanarBitmap(bits, len, width, height, out, width); break;
      default: {
        velmo::VRemoteFramebuffer fb;
        if (fb.Reset(width, height)) {
          int drawn = 0;
          (void)velmo::RdpDecodeBitmapUpdate(bits, len, &fb, &drawn);
        }
        break;
      }
    }
  }
  free(out);
  return 0;
}
