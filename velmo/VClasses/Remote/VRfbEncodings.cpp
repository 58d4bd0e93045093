#include "VRfbEncodings.h"

#include "VRfbMessages.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// The check shared by Raw, RRE, Zlib and ZRLE for a non-empty rectangle.
bool RectInside(const VRemoteFramebuffer& fb, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || width < 0 || height < 0) return false;
  if (width > fb.width || height > fb.height) return false;
  if (x > fb.width - width || y > fb.height - height) return false;
  return fb.pixels.Size() == uint32_t(fb.width) * uint32_t(fb.height) * 4;
}

// Adds a run length (1 + its bytes; 255 continues) to the pixels already
// covered; false when the bytes run out or the run passes the tile's end.
bool ReadRunLength(const uint8_t* data, int length, int& pos, int covered, int tilePixels,
                   int& run) {
  int64_t len = 1;
  for (;;) {
    if (pos >= length) return false;
    uint8_t b = data[pos++];
    len += b;
    if (covered + len > tilePixels) return false;
    if (b != 255) break;
  }
  run = int(len);
  return true;
}

// Walks the ZRLE tile stream; draws when fb is not null. The rectangle has
// been checked against the image by the caller.
bool WalkZrle(VRemoteFramebuffer* fb, int x, int y, int width, int height,
              const VRfbPixelFormat* format, const uint8_t* data, int length, int cps) {
  if (!data || length <= 0 || cps < 1 || cps > 4) return false;
  uint8_t* pix = nullptr;
  size_t stride = 0;
  if (fb) {
    pix = fb->MutablePixels();
    if (!pix) return false;
    stride = size_t(fb->width) * 4;
  }
  uint8_t palette[128 * 4];
  int pos = 0;
  for (int ty = 0; ty < height; ty += 64) {
    int th = height - ty < 64 ? height - ty : 64;
    for (int tx = 0; tx < width; tx += 64) {
      int tw = width - tx < 64 ? width - tx : 64;
      int tilePixels = tw * th;
      if (pos >= length) return false;
      uint8_t s = data[pos++];
      auto put = [&](int i, const uint8_t* bgra) {
        uint8_t* d = pix + size_t(y + ty + i / tw) * stride + size_t(x + tx + i % tw) * 4;
        d[0] = bgra[0];
        d[1] = bgra[1];
        d[2] = bgra[2];
        d[3] = 255;
      };
      // A run laid out left to right, wrapping to the next row of the tile.
      auto putRun = [&](int start, int run, const uint8_t* bgra) {
        uint8_t px[4] = {bgra[0], bgra[1], bgra[2], 255};
        uint32_t v;
        memcpy(&v, px, 4);
        int r = start / tw, c = start % tw;
        while (run > 0) {
          int n = tw - c < run ? tw - c : run;
          uint8_t* d = pix + size_t(y + ty + r) * stride + size_t(x + tx + c) * 4;
          for (int k = 0; k < n; ++k) memcpy(d + k * 4, &v, 4);
          run -= n;
          c = 0;
          ++r;
        }
      };
      if (s == 0) {
        int64_t need = int64_t(tilePixels) * cps;
        if (need > length - pos) return false;
        if (fb) {
          uint8_t c[4];
          for (int i = 0; i < tilePixels; ++i) {
            format->PixelToBgra(format->ReadCPixel(data + pos + i * cps, cps), c);
            put(i, c);
          }
        }
        pos += int(need);
      } else if (s == 1) {
        if (cps > length - pos) return false;
        if (fb) {
          uint8_t c[4];
          format->PixelToBgra(format->ReadCPixel(data + pos, cps), c);
          fb->FillRect(x + tx, y + ty, tw, th, c);
        }
        pos += cps;
      } else if (s <= 16) {
        int palSize = s;
        if (int64_t(palSize) * cps > length - pos) return false;
        if (fb)
          for (int i = 0; i < palSize; ++i)
            format->PixelToBgra(format->ReadCPixel(data + pos + i * cps, cps), palette + i * 4);
        pos += palSize * cps;
        int bits = s == 2 ? 1 : s <= 4 ? 2 : 4;
        int rowBytes = (tw * bits + 7) / 8;
        if (int64_t(rowBytes) * th > length - pos) return false;
        for (int r = 0; r < th; ++r) {
          const uint8_t* row = data + pos + r * rowBytes;
          for (int c = 0; c < tw; ++c) {
            int bit = c * bits;
            int idx = (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
            if (idx >= palSize) return false;
            if (fb) put(r * tw + c, palette + idx * 4);
          }
        }
        pos += rowBytes * th;
      } else if (s == 128) {
        int covered = 0;
        while (covered < tilePixels) {
          if (cps > length - pos) return false;
          uint8_t c[4];
          if (fb) format->PixelToBgra(format->ReadCPixel(data + pos, cps), c);
          pos += cps;
          int run = 0;
          if (!ReadRunLength(data, length, pos, covered, tilePixels, run)) return false;
          if (fb) putRun(covered, run, c);
          covered += run;
        }
      } else if (s >= 130) {
        int palSize = s - 128;
        if (int64_t(palSize) * cps > length - pos) return false;
        if (fb)
          for (int i = 0; i < palSize; ++i)
            format->PixelToBgra(format->ReadCPixel(data + pos + i * cps, cps), palette + i * 4);
        pos += palSize * cps;
        int covered = 0;
        while (covered < tilePixels) {
          if (pos >= length) return false;
          uint8_t b = data[pos++];
          int idx = b & 127;
          if (idx >= palSize) return false;
          int run = 1;
          if ((b & 128) && !ReadRunLength(data, length, pos, covered, tilePixels, run))
            return false;
          if (fb) putRun(covered, run, palette + idx * 4);
          covered += run;
        }
      } else {
        return false;  // 17..127 and 129 are not defined
      }
    }
  }
  return pos == length;
}

}  // namespace

bool RfbDecodeRaw(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                  const VRfbPixelFormat& format, const uint8_t* data, int length) {
  if (width == 0 || height == 0) return true;
  if (!data || !RectInside(fb, x, y, width, height)) return false;
  int bpp = format.BytesPerPixel();
  if (length < 0 || int64_t(width) * height * bpp > length) return false;
  uint8_t* pix = fb.MutablePixels();
  if (!pix) return false;
  size_t stride = size_t(fb.width) * 4;
  bool native = format.IsNative32();
  for (int r = 0; r < height; ++r) {
    uint8_t* d = pix + size_t(y + r) * stride + size_t(x) * 4;
    const uint8_t* s = data + size_t(r) * size_t(width) * bpp;
    if (native) {
      memcpy(d, s, size_t(width) * 4);
      for (int c = 0; c < width; ++c) d[c * 4 + 3] = 255;
    } else {
      for (int c = 0; c < width; ++c) format.PixelToBgra(format.ReadPixel(s + c * bpp), d + c * 4);
    }
  }
  return true;
}

bool RfbDecodeRre(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                  const VRfbPixelFormat& format, const uint8_t* data, int length) {
  if (width == 0 || height == 0) return true;
  if (!data || !RectInside(fb, x, y, width, height)) return false;
  int bpp = format.BytesPerPixel();
  if (length < 4 + bpp) return false;
  uint32_t n = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
  uint8_t c[4];
  format.PixelToBgra(format.ReadPixel(data + 4), c);
  fb.FillRect(x, y, width, height, c);
  if (int64_t(4 + bpp) + int64_t(n) * (bpp + 8) > int64_t(length)) return false;
  const uint8_t* p = data + 4 + bpp;
  for (uint32_t i = 0; i < n; ++i, p += bpp + 8) {
    format.PixelToBgra(format.ReadPixel(p), c);
    const uint8_t* g = p + bpp;
    int sx = g[0] << 8 | g[1], sy = g[2] << 8 | g[3];
    int sw = g[4] << 8 | g[5], sh = g[6] << 8 | g[7];
    fb.FillRect(x + sx, y + sy, sw, sh, c);
  }
  return true;
}

bool RfbDecodeZlib(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                   const VRfbPixelFormat& format, const uint8_t* data, int length) {
  if (width == 0 || height == 0) return true;
  if (!data || length <= 0 || !RectInside(fb, x, y, width, height)) return false;
  int64_t expected = int64_t(width) * height * format.BytesPerPixel();
  VBytes out;
  if (!fb.zlibStream.Inflate(data, length, out, expected + 1024)) return false;
  if (int64_t(out.Size()) < expected) return false;
  return RfbDecodeRaw(fb, x, y, width, height, format, out.Data(), int(out.Size()));
}

bool RfbValidateZrleTiles(int width, int height, const uint8_t* data, int length, int cpixelSize) {
  if (width <= 0 || height <= 0) return false;
  return WalkZrle(nullptr, 0, 0, width, height, nullptr, data, length, cpixelSize);
}

bool RfbDecodeZrleTiles(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                        const VRfbPixelFormat& format, const uint8_t* data, int length,
                        int cpixelSize) {
  if (width == 0 || height == 0) return true;
  if (!data || !RectInside(fb, x, y, width, height)) return false;
  return WalkZrle(&fb, x, y, width, height, &format, data, length, cpixelSize);
}

bool RfbDecodeZrle(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                   const VRfbPixelFormat& format, const uint8_t* data, int length) {
  if (width == 0 || height == 0) return true;
  if (!data || length <= 0 || !RectInside(fb, x, y, width, height)) return false;
  VBytes out;
  int64_t limit = int64_t(width) * height * 6 + 65536;
  if (!fb.zrleStream.Inflate(data, length, out, limit) || out.Size() == 0) return false;
  int c = format.CPixelSize();
  const uint8_t* t = out.Data();
  int n = int(out.Size());
  if (RfbValidateZrleTiles(width, height, t, n, c))
    return RfbDecodeZrleTiles(fb, x, y, width, height, format, t, n, c);
  // Some servers send whole 4-byte CPIXELs where three are due.
  if (format.bitsPerPixel == 32 && c == 3 && RfbValidateZrleTiles(width, height, t, n, 4))
    return RfbDecodeZrleTiles(fb, x, y, width, height, format, t, n, 4);
  return false;
}

bool RfbDecodeRichCursor(VRemoteFramebuffer& fb, int hotX, int hotY, int width, int height,
                         const VRfbPixelFormat& format, const uint8_t* pixelData, int pixelLength,
                         const uint8_t* maskData, int maskLength) {
  if (width <= 0 || height <= 0) {
    fb.cursorValid = false;
    fb.cursorWidth = fb.cursorHeight = 0;
    fb.cursorPixels.Clear();
    return true;
  }
  if (width > 512 || height > 512 || !pixelData || !maskData) return false;
  int bpp = format.BytesPerPixel();
  int maskRow = (width + 7) / 8;
  if (pixelLength < width * height * bpp || maskLength < height * maskRow) return false;
  VBytes img;
  if (!img.Alloc(uint32_t(width * height * 4))) return false;
  uint8_t* d = img.Data();
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      int i = r * width + c;
      format.PixelToBgra(format.ReadPixel(pixelData + i * bpp), d + i * 4);
      bool on = (maskData[r * maskRow + c / 8] >> (7 - c % 8)) & 1;
      d[i * 4 + 3] = on ? 255 : 0;
    }
  fb.cursorPixels = static_cast<VBytes&&>(img);
  fb.cursorWidth = width;
  fb.cursorHeight = height;
  fb.cursorHotX = hotX >= 0 && hotX < width ? hotX : 0;
  fb.cursorHotY = hotY >= 0 && hotY < height ? hotY : 0;
  fb.cursorValid = true;
  return true;
}

VBytes RfbEncodeRawRect(int x, int y, int width, int height, const VRfbPixelFormat& format,
                        const uint8_t* bgra) {
  int w = uint16_t(width), h = uint16_t(height);
  if (w == 0 || h == 0 || !bgra) return VBytes();
  VBytes px = format.EncodePixels(w, h, bgra);
  if (px.Size() == 0) return VBytes();
  VBytes out;
  if (!out.Alloc(12 + px.Size())) return VBytes();
  RfbWriteRectHeader(out.Data(), x, y, w, h, RfbEncoding_Raw);
  memcpy(out.Data() + 12, px.Data(), px.Size());
  return out;
}

VBytes RfbEncodeZrleRect(int x, int y, int width, int height, const VRfbPixelFormat& format,
                         const uint8_t* bgra, VZlibStream& stream) {
  int w = uint16_t(width), h = uint16_t(height);
  if (w == 0 || h == 0 || !bgra) return VBytes();
  int c = format.CPixelSize();
  int64_t reserve = int64_t((w + 63) / 64) * ((h + 63) / 64) * (1 + (c + 2) * 4096);
  if (reserve > 0x7ffffffe) return VBytes();
  VBytes tiles;
  if (!tiles.Alloc(uint32_t(reserve))) return VBytes();
  uint8_t* o = tiles.Data();
  uint32_t pos = 0;
  auto packAt = [&](int px, int py) {
    const uint8_t* s = bgra + (size_t(py) * w + px) * 4;
    return format.PackBgr(s[0], s[1], s[2]);
  };
  for (int ty = 0; ty < h; ty += 64) {
    int th = h - ty < 64 ? h - ty : 64;
    for (int tx = 0; tx < w; tx += 64) {
      int tw = w - tx < 64 ? w - tx : 64;
      uint32_t first = packAt(tx, ty);
      bool solid = true;
      for (int r = 0; r < th && solid; ++r)
        for (int q = 0; q < tw; ++q)
          if (packAt(tx + q, ty + r) != first) {
            solid = false;
            break;
          }
      if (solid) {
        o[pos++] = 1;
        format.WriteCPixel(first, o + pos, c);
        pos += uint32_t(c);
        continue;
      }
      o[pos++] = 128;
      int total = tw * th;
      int i = 0;
      while (i < total) {
        uint32_t v = packAt(tx + i % tw, ty + i / tw);
        int j = i + 1;
        while (j < total && packAt(tx + j % tw, ty + j / tw) == v) ++j;
        format.WriteCPixel(v, o + pos, c);
        pos += uint32_t(c);
        int rest = j - i - 1;
        while (rest >= 255) {
          o[pos++] = 255;
          rest -= 255;
        }
        o[pos++] = uint8_t(rest);
        i = j;
      }
    }
  }
  tiles.Truncate(pos);
  VBytes packed;
  if (!stream.Deflate(tiles, packed) || packed.Size() == 0) return VBytes();
  VBytes out;
  if (!out.Alloc(16 + packed.Size())) return VBytes();
  RfbWriteRectHeader(out.Data(), x, y, w, h, RfbEncoding_Zrle);
  uint32_t n = packed.Size();
  uint8_t* p = out.Data() + 12;
  p[0] = uint8_t(n >> 24);
  p[1] = uint8_t(n >> 16);
  p[2] = uint8_t(n >> 8);
  p[3] = uint8_t(n);
  memcpy(p + 4, packed.Data(), n);
  return out;
}

VBytes RfbEncodeCursorRect(int hotX, int hotY, int width, int height,
                           const VRfbPixelFormat& format, const uint8_t* bgra) {
  int w = uint16_t(width), h = uint16_t(height);
  int bpp = format.BytesPerPixel();
  int r = (w + 7) / 8;
  int64_t size = int64_t(h) * (r + int64_t(bpp) * w);
  if (size >= 0x7ffffff3) return VBytes();
  VBytes out(uint32_t(12 + size));
  if (out.Size() != uint32_t(12 + size)) return VBytes();
  RfbWriteRectHeader(out.Data(), hotX, hotY, w, h, RfbEncoding_RichCursor);
  if (w == 0 || h == 0 || !bgra) return out;
  uint8_t* p = out.Data() + 12;
  for (int i = 0; i < w * h; ++i)
    format.WritePixel(format.PackBgr(bgra[i * 4], bgra[i * 4 + 1], bgra[i * 4 + 2]), p + i * bpp);
  uint8_t* m = p + size_t(w) * h * bpp;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (bgra[(size_t(y) * w + x) * 4 + 3] >= 128) m[y * r + x / 8] |= uint8_t(0x80 >> (x % 8));
  return out;
}

}  // namespace velmo
