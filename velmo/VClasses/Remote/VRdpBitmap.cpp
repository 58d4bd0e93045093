#include "VRdpBitmap.h"

#include <stdlib.h>

#include "VByteReader.h"
#include "VRemoteFramebuffer.h"

namespace velmo {

namespace {

constexpr int kMaxBitmapSide = 8192;

int BytesForDepth(int bpp) {
  switch (bpp) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

uint32_t Widen5(uint32_t x) { return (x << 3) | (x >> 2); }

}  // namespace

uint32_t RdpExpandHighColour(uint32_t value, int bitsPerPixel) {
  uint32_t r, g, b;
  switch (bitsPerPixel) {
    case 15:
      r = Widen5((value >> 10) & 31);
      g = Widen5((value >> 5) & 31);
      b = Widen5(value & 31);
      break;
    case 16:
      r = Widen5((value >> 11) & 31);
      g = ((value >> 5) & 63);
      g = (g << 2) | (g >> 4);
      b = Widen5(value & 31);
      break;
    case 24:
    case 32:
      return 0xFF000000u | (value & 0xFFFFFFu);
    default:
      r = g = b = value & 0xFF;
      break;
  }
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

bool RdpDecodeRawBitmap(const uint8_t* data, int len, int width, int height, int bitsPerPixel, uint32_t* out,
                        int outStride) {
  if (!data || !out || len <= 0 || width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      outStride < width)
    return false;
  const int bpp = BytesForDepth(bitsPerPixel);
  if (bpp == 0) return false;
  const uint64_t need = uint64_t(width) * uint64_t(height) * uint64_t(bpp);
  if (need > uint64_t(len)) return false;
  VByteReader r(data, size_t(need));
  for (int row = height - 1; row >= 0; --row) {
    uint32_t* dst = out + size_t(row) * size_t(outStride);
    for (int x = 0; x < width; ++x) {
      uint32_t v;
      switch (bpp) {
        case 1: v = r.U8(); break;
        case 2: v = r.U16Le(); break;
        case 3: v = r.U24Le(); break;
        default: v = r.U32Le(); break;
      }
      dst[x] = RdpExpandHighColour(v, bitsPerPixel);
    }
  }
  return r.Ok();
}

bool RdpDecodeBitmapUpdate(const uint8_t* data, int len, VRemoteFramebuffer* fb, int* drawnCount) {
  if (drawnCount) *drawnCount = 0;
  if (!data || len < 2 || !fb || fb->width < 1 || fb->height < 1) return false;
  VByteReader r(data, size_t(len));
  uint16_t count;
  {
    VByteReader probe(data, size_t(len));
    const uint16_t type = probe.U16Le();
    const uint16_t n = probe.U16Le();
    if (type == 1 && len > 3 && n != 0 && uint64_t(len) >= 4 + 18ull * n) {
      r.Skip(2);
    }
  }
  count = r.U16Le();
  int drawn = 0;
  uint8_t* pixels = fb->MutablePixels();
  if (!pixels) return false;
  for (int i = 0; i < count && r.Has(18); ++i) {
    const uint16_t destLeft = r.U16Le();
    const uint16_t destTop = r.U16Le();
    const uint16_t destRight = r.U16Le();
    const uint16_t destBottom = r.U16Le();
    const uint16_t width = r.U16Le();
    const uint16_t height = r.U16Le();
    const uint16_t bpp = r.U16Le();
    const uint16_t flags = r.U16Le();
    const uint16_t bitmapLength = r.U16Le();
    if (!r.Has(bitmapLength)) break;
    VByteView bitmap = r.Bytes(bitmapLength);
    if (width == 0 || height == 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) continue;
    const uint8_t* bits = bitmap.data;
    int bitsLen = int(bitmap.size);
    const bool compressed = (flags & 0x0001) != 0;
    if (compressed && !(flags & 0x0400) && bitsLen > 7 && bits[0] == 0 && bits[1] == 0) {
      bits += 8;  // TS_CD_HEADER
      bitsLen -= 8;
    }
    uint32_t* buf = static_cast<uint32_t*>(malloc(size_t(width) * size_t(height) * 4));
    if (!buf) return false;
    bool ok = false;
    if (!compressed) ok = RdpDecodeRawBitmap(bits, bitsLen, width, height, bpp, buf, width);
    // Compressed rectangles need the interleaved and planar decoders; until
    // they are present such a rectangle is not drawn.
    if (ok) {
      const int cols = (destRight < destLeft || destRight - destLeft + 1 > width) ? width : destRight - destLeft + 1;
      const int rows =
          (destBottom < destTop || destBottom - destTop + 1 > height) ? height : destBottom - destTop + 1;
      for (int y = 0; y < rows; ++y) {
        const int fy = destTop + y;
        if (fy >= fb->height) break;
        for (int x = 0; x < cols; ++x) {
          const int fx = destLeft + x;
          if (fx >= fb->width) break;
          const uint32_t v = buf[size_t(y) * width + x];
          uint8_t* p = pixels + (size_t(fy) * size_t(fb->width) + size_t(fx)) * 4;
          p[0] = uint8_t(v);
          p[1] = uint8_t(v >> 8);
          p[2] = uint8_t(v >> 16);
          p[3] = 0xFF;
        }
      }
      ++drawn;
    }
    free(buf);
  }
  if (drawnCount) *drawnCount = drawn;
  return drawn > 0 || count == 0;
}

}  // namespace velmo
