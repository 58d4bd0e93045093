// Hextile (RFC 6143 section 7.7.4) over bytes. The session reads a tile from
// its socket as RfbHextileTileLength reveals the tile's size and hands the
// whole tile to RfbDecodeHextileTile; RfbDecodeHextile walks a rectangle held
// in memory the same way.
#include "VByteReader.h"
#include "VRfbEncodings.h"

namespace velmo {

namespace {

// Subencoding bits of a tile (RFC 6143 section 7.7.4).
enum : uint8_t {
  kHextileRaw = 1,
  kHextileBackgroundSpecified = 2,
  kHextileForegroundSpecified = 4,
  kHextileAnySubrects = 8,
  kHextileSubrectsColoured = 16,
};

bool TileShapeValid(int tileWidth, int tileHeight, int bytesPerPixel) {
  return tileWidth >= 1 && tileWidth <= 16 && tileHeight >= 1 && tileHeight <= 16 &&
         bytesPerPixel >= 1 && bytesPerPixel <= 4;
}

bool RectInside(const VRemoteFramebuffer& fb, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || width < 0 || height < 0) return false;
  if (width > fb.width || height > fb.height) return false;
  if (x > fb.width - width || y > fb.height - height) return false;
  return fb.pixels.Size() == uint32_t(fb.width) * uint32_t(fb.height) * 4;
}

// Converts the pixel at p into BGRA.
void ReadColour(const VRfbPixelFormat& format, const uint8_t* p, uint8_t* bgra) {
  format.PixelToBgra(format.ReadPixel(p), bgra);
}

}  // namespace

int RfbHextileTileLength(const uint8_t* data, int have, int tileWidth, int tileHeight,
                         int bytesPerPixel) {
  if (!data || have < 1 || !TileShapeValid(tileWidth, tileHeight, bytesPerPixel)) return -1;
  const int b = bytesPerPixel;
  VByteReader r(data, size_t(have));
  const uint8_t sub = r.U8();
  if (sub & kHextileRaw) return 1 + tileWidth * tileHeight * b;
  int head = 1;
  if (sub & kHextileBackgroundSpecified) head += b;
  if (sub & kHextileForegroundSpecified) head += b;
  if (!(sub & kHextileAnySubrects)) return head;
  head += 1;  // the subrectangle count
  if (!r.Skip(uint64_t(head) - 2)) return head;
  if (!r.Has(1)) return head;
  const int count = r.U8();
  const int step = (sub & kHextileSubrectsColoured) ? b + 2 : 2;
  return head + count * step;
}

bool RfbDecodeHextileTile(VRemoteFramebuffer& fb, int x, int y, int tileWidth, int tileHeight,
                          const VRfbPixelFormat& format, const uint8_t* data, int length,
                          VRfbHextileColours& colours) {
  const int b = format.BytesPerPixel();
  if (!data || length < 1 || !TileShapeValid(tileWidth, tileHeight, b)) return false;
  if (!RectInside(fb, x, y, tileWidth, tileHeight)) return false;
  VByteReader r(data, size_t(length));
  const uint8_t sub = r.U8();
  if (sub & kHextileRaw) {
    // The other bits mean nothing for a Raw tile; the colours stay.
    const int n = tileWidth * tileHeight * b;
    const uint8_t* pixels = r.Ptr(uint64_t(n));
    return pixels && r.Finished() &&
           RfbDecodeRaw(fb, x, y, tileWidth, tileHeight, format, pixels, n);
  }
  if (sub & kHextileBackgroundSpecified) {
    const uint8_t* p = r.Ptr(uint64_t(b));
    if (!p) return false;
    ReadColour(format, p, colours.background);
  }
  if (sub & kHextileForegroundSpecified) {
    const uint8_t* p = r.Ptr(uint64_t(b));
    if (!p) return false;
    ReadColour(format, p, colours.foreground);
  }
  fb.FillRect(x, y, tileWidth, tileHeight, colours.background);
  if (sub & kHextileAnySubrects) {
    const int count = r.U8();
    const bool coloured = (sub & kHextileSubrectsColoured) != 0;
    const int step = coloured ? b + 2 : 2;
    VByteReader subrects = r.Sub(uint64_t(count) * uint64_t(step));
    if (r.Failed()) return false;
    uint8_t colour[4];
    for (int i = 0; i < count; ++i) {
      // A coloured subrectangle leaves the foreground as it was.
      const uint8_t* c = colours.foreground;
      if (coloured) {
        ReadColour(format, subrects.Ptr(uint64_t(b)), colour);
        c = colour;
      }
      const uint8_t xy = subrects.U8();
      const uint8_t wh = subrects.U8();
      const int sx = xy >> 4, sy = xy & 15;
      const int sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
      if (sx + sw > tileWidth || sy + sh > tileHeight) return false;
      fb.FillRect(x + sx, y + sy, sw, sh, c);
    }
  }
  return r.Finished();
}

bool RfbDecodeHextile(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                      const VRfbPixelFormat& format, const uint8_t* data, int length,
                      int* consumed) {
  if (consumed) *consumed = 0;
  if (x < 0 || y < 0 || width < 0 || height < 0 || length < 0) return false;
  if (width == 0 || height == 0) return true;
  const int b = format.BytesPerPixel();
  if (!data || b < 1 || b > 4 || !RectInside(fb, x, y, width, height)) return false;
  VByteReader r(data, size_t(length));
  VRfbHextileColours colours;
  for (int ty = 0; ty < height; ty += 16) {
    const int th = height - ty < 16 ? height - ty : 16;
    for (int tx = 0; tx < width; tx += 16) {
      const int tw = width - tx < 16 ? width - tx : 16;
      // At most three rounds: subencoding, then the head, then the
      // subrectangles.
      const VByteView rest = r.Peek(r.Remaining());
      int have = 0, need = 1;
      while (have < need) {
        if (uint64_t(need) > rest.size) return false;
        have = need;
        need = RfbHextileTileLength(rest.data, have, tw, th, b);
        if (need < 0) return false;
      }
      const uint8_t* tile = r.Ptr(uint64_t(have));
      if (!tile || !RfbDecodeHextileTile(fb, x + tx, y + ty, tw, th, format, tile, have, colours))
        return false;
    }
  }
  if (consumed) *consumed = int(r.Offset());
  return true;
}

}  // namespace velmo
