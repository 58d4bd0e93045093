#include "VDecodeImage.h"

#include "VPngFile.h"

namespace velmo {

bool DecodeImage(const uint8_t* data, size_t length, VString nameHint, int* width, int* height,
                 VBytes* pixels) {
  if (!data || !width || !height || !pixels) return false;
  if (length < 4 || length > ((size_t)1 << 30)) return false;
  if (!IsPngSignature(data, length)) return false;
  VPngFile png;
  if (!png.LoadFromMemory(data, length)) return false;
  VBytes rgba;
  if (!png.ToRgba(rgba)) return false;
  uint64_t w = png.Width(), h = png.Height();
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff || (uint64_t)rgba.Size() != w * h * 4)
    return false;
  *width = (int)w;
  *height = (int)h;
  *pixels = static_cast<VBytes&&>(rgba);
  return true;
}

}  // namespace velmo
