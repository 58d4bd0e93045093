#include "VRfbEncodings.h"

#include <emmintrin.h>

#include "VByteReader.h"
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

// CPIXEL to framebuffer pixel (B, G, R, A as one little-endian word). The
// common session format (32-bit little-endian true colour, shifts 16/8/0)
// reads the low three bytes directly; every other format goes through the
// general reader and converter.
class CPixelReader {
 public:
  CPixelReader(const VRfbPixelFormat* format, int cps)
      : format_(format), cps_(cps), direct_(format && format->IsNative32() && cps >= 3) {}

  uint32_t Read(const uint8_t* p) const {
    if (direct_) return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xff000000u;
    uint8_t c[4];
    format_->PixelToBgra(format_->ReadCPixel(p, cps_), c);
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | 0xff000000u;
  }

  bool Direct() const { return direct_; }

 private:
  const VRfbPixelFormat* format_;
  int cps_;
  bool direct_;
};

__attribute__((target("sse2"))) inline void Fill32(uint8_t* d, int n, uint32_t v) {
  if (n >= 4) {
    // Whole 16-byte stores; the last one may overlap the one before.
    const __m128i four = _mm_set1_epi32(int(v));
    for (int k = 0; k + 4 < n; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(k) * 4), four);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(n - 4) * 4), four);
    return;
  }
  for (int k = 0; k < n; ++k) StoreU32Le(d + size_t(k) * 4, v);
}

__attribute__((target("sse2"))) inline void Fill4(uint8_t* d, uint32_t v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_set1_epi32(int(v)));
}

// One row of packed palette indices, most significant bits first: whole
// bytes at a time, then the pixels of the last partial byte.
template <int kBits>
inline void PutPackedRow(uint8_t* d, const uint8_t* row, int tw, const uint32_t* palette) {
  constexpr int kPerByte = 8 / kBits;
  constexpr int kMask = (1 << kBits) - 1;
  int c = 0;
  for (; c + kPerByte <= tw; c += kPerByte) {
    int b = *row++;
#pragma GCC unroll 8
    for (int k = 0; k < kPerByte; ++k) StoreU32Le(d + size_t(c + k) * 4, palette[(b >> (8 - kBits * (k + 1))) & kMask]);
  }
  if (c < tw) {
    int b = *row;
    for (int k = 0; c < tw; ++c, ++k) StoreU32Le(d + size_t(c) * 4, palette[(b >> (8 - kBits * (k + 1))) & kMask]);
  }
}

// Two-colour rows: each index byte becomes eight pixels in two 16-byte stores.
__attribute__((target("sse2"))) void PutPackedRow1(uint8_t* d, const uint8_t* row, int tw,
                                                   const uint32_t* palette) {
  const __m128i c0 = _mm_set1_epi32(int(palette[0])), c1 = _mm_set1_epi32(int(palette[1]));
  const __m128i hi = _mm_set_epi32(0x10, 0x20, 0x40, 0x80), lo = _mm_set_epi32(0x1, 0x2, 0x4, 0x8);
  int c = 0;
  for (; c + 8 <= tw; c += 8) {
    __m128i b = _mm_set1_epi32(*row++);
    __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(b, hi), hi);
    __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(b, lo), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(c) * 4),
                     _mm_or_si128(_mm_and_si128(m0, c1), _mm_andnot_si128(m0, c0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(c) * 4 + 16),
                     _mm_or_si128(_mm_and_si128(m1, c1), _mm_andnot_si128(m1, c0)));
  }
  if (c < tw) {
    int b = *row;
    for (int k = 0; c < tw; ++c, ++k) StoreU32Le(d + size_t(c) * 4, palette[(b >> (7 - k)) & 1]);
  }
}

// Packed-palette indices that can exceed the palette: only when the palette
// size is not a power of two filling its index width.
inline bool PackedRowValid(const uint8_t* row, int tw, int bits, int palSize) {
  if (palSize == 1 << bits) return true;
  for (int c = 0; c < tw; ++c) {
    int bit = c * bits;
    int idx = (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
    if (idx >= palSize) return false;
  }
  return true;
}

// Where the runs of an RLE tile go: left to right from the tile's top-left
// pixel, wrapping to the next row. Held in registers by the tile functions.
struct RunCursor {
  uint8_t* rowStart;
  uint8_t* d;
  int left;  // pixels to the end of the current row
  int tw;
  size_t stride;

  RunCursor(uint8_t* tile, size_t rowBytes, int width)
      : rowStart(tile), d(tile), left(width), tw(width), stride(rowBytes) {}

  // Moves past n pixels already written, n <= left.
  inline void Advance(int n) {
    d += size_t(n) * 4;
    left -= n;
    if (left == 0) {
      rowStart += stride;
      d = rowStart;
      left = tw;
    }
  }

  inline void Put(int run, uint32_t v) {
    if (run < left) {
      // Within the row: a short run takes one 16-byte store when the row
      // has room; pixels written past the run belong to later runs.
      if (run <= 4 && left >= 4)
        Fill4(d, v);
      else
        Fill32(d, run, v);
      d += size_t(run) * 4;
      left -= run;
      return;
    }
    for (;;) {
      int n = run < left ? run : left;
      Fill32(d, n, v);
      run -= n;
      left -= n;
      d += size_t(n) * 4;
      if (left == 0) {
        rowStart += stride;
        d = rowStart;
        left = tw;
      }
      if (run == 0) break;
    }
  }
};

// One plain-RLE tile (subencoding 128): runs of one CPIXEL each.
// Fails at the first violation with the walk's rules; with kDraw it writes
// the pixels. Kept apart from the walk so that its cursor stays in registers.
template <bool kDraw>
__attribute__((noinline, target("sse2"))) bool PlainRleTile(const uint8_t* data, int length, int& position, int cps,
                                            const CPixelReader& reader, uint8_t* tile, size_t stride,
                                            int tw, int th) {
  const int tilePixels = tw * th;
  const bool direct = reader.Direct();
  int pos = position;
  int covered = 0;
  RunCursor cursor(tile, stride, tw);
  while (covered < tilePixels) {
    const uint8_t* cp = data + pos;
    if (cps == 3 && length - pos >= 16) {
      // Four runs of one length byte each, taken together when they stay
      // inside the tile: 16 bytes, a length in every fourth byte.
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp));
      const __m128i lengths = _mm_srli_epi32(g, 24);
      if ((_mm_movemask_epi8(_mm_cmpeq_epi32(lengths, _mm_set1_epi32(255))) == 0)) {
        const __m128i sums = _mm_sad_epu8(lengths, _mm_setzero_si128());
        const int group = 4 + _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
        if (covered + group <= tilePixels) {
          pos += 16;
          covered += group;
          if (kDraw) {
            if (direct) {
              const __m128i px = _mm_or_si128(g, _mm_set1_epi32(int(0xff000000u)));
              const int ones = _mm_movemask_epi8(_mm_cmpeq_epi32(lengths, _mm_set1_epi32(1)));
              if (ones == 0xffff && cursor.left >= 8) {
                // Four runs of two pixels: each pixel twice, two stores.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor.d), _mm_unpacklo_epi32(px, px));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor.d + 16), _mm_unpackhi_epi32(px, px));
                cursor.Advance(8);
              } else if (group == 4 && cursor.left >= 4) {
                // Four single pixels.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor.d), px);
                cursor.Advance(4);
              } else {
                alignas(16) uint32_t v4[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(v4), g);
                for (int k = 0; k < 4; ++k) cursor.Put(int(v4[k] >> 24) + 1, v4[k] | 0xff000000u);
              }
            } else {
              for (int k = 0; k < 4; ++k) cursor.Put(cp[4 * k + 3] + 1, reader.Read(cp + 4 * k));
            }
          }
          continue;
        }
      }
    }
    int run;
    uint32_t v = 0;
    if (length - pos > cps && cp[cps] != 255) {
      // The common run: a CPIXEL and one length byte. The direct format
      // reads the CPIXEL and the byte after it as one word (cps + 1 >= 4
      // bytes are there) and replaces that byte by alpha.
      run = cp[cps] + 1;
      if (covered + run > tilePixels) return false;
      pos += cps + 1;
      if (kDraw) {
        if (direct) {
          __builtin_memcpy(&v, cp, 4);
          v |= 0xff000000u;
        } else {
          v = reader.Read(cp);
        }
      }
    } else {
      if (cps > length - pos) return false;
      pos += cps;
      run = 0;
      if (!ReadRunLength(data, length, pos, covered, tilePixels, run)) return false;
      if (kDraw) v = reader.Read(cp);
    }
    covered += run;
    if (kDraw) cursor.Put(run, v);
  }
  position = pos;
  return true;
}

// One palette-RLE tile (subencodings 130..255) after its palette: index
// bytes, a set top bit announcing a run length. Same rules and layout as the
// walk.
template <bool kDraw>
__attribute__((noinline)) bool PaletteRleTile(const uint8_t* data, int length, int& position,
                                              const uint32_t* palette, int palSize, uint8_t* tile,
                                              size_t stride, int tw, int th) {
  const int tilePixels = tw * th;
  int pos = position;
  int covered = 0;
  RunCursor cursor(tile, stride, tw);
  while (covered < tilePixels) {
    if (pos >= length) return false;
    uint8_t b = data[pos++];
    int idx = b & 127;
    if (idx >= palSize) return false;
    int run = 1;
    if (b & 128) {
      if (pos < length && data[pos] != 255) {
        // The common run length: one byte.
        run = data[pos++] + 1;
        if (covered + run > tilePixels) return false;
      } else if (!ReadRunLength(data, length, pos, covered, tilePixels, run)) {
        return false;
      }
    }
    covered += run;
    if (kDraw) cursor.Put(run, palette[idx]);
  }
  position = pos;
  return true;
}

// Walks the ZRLE tile stream and, with kDraw, writes its pixels. Both walks
// apply every rule of the stream and stop at the first violation, so a
// drawing walk fails exactly where a checking one does. The rectangle has
// been checked against the image by the caller.
template <bool kDraw>
bool WalkZrle(VRemoteFramebuffer* fb, int x, int y, int width, int height,
              const VRfbPixelFormat* format, const uint8_t* data, int length, int cps) {
  if (!data || length <= 0 || cps < 1 || cps > 4) return false;
  uint8_t* pix = nullptr;
  size_t stride = 0;
  if (kDraw) {
    pix = fb->MutablePixels();
    if (!pix) return false;
    stride = size_t(fb->width) * 4;
  }
  CPixelReader reader(format, cps);
  uint32_t palette[128];
  int pos = 0;
  for (int ty = 0; ty < height; ty += 64) {
    int th = height - ty < 64 ? height - ty : 64;
    for (int tx = 0; tx < width; tx += 64) {
      int tw = width - tx < 64 ? width - tx : 64;
      int tilePixels = tw * th;
      uint8_t* tile = kDraw ? pix + size_t(y + ty) * stride + size_t(x + tx) * 4 : nullptr;
      if (pos >= length) return false;
      uint8_t s = data[pos++];
      if (s == 0) {
        int64_t need = int64_t(tilePixels) * cps;
        if (need > length - pos) return false;
        if (kDraw) {
          const uint8_t* p = data + pos;
          for (int r = 0; r < th; ++r) {
            uint8_t* d = tile + size_t(r) * stride;
            if (reader.Direct()) {
              // Whole-word loads; the stream's last pixel is read bytewise so
              // that no load passes the end of the data.
              int c = 0;
              int safe = (data + length) - p >= int64_t(tw) * cps + 1 ? tw : tw - 1;
              if (cps == 3) {
                // Four 3-byte CPIXELs from 12 bytes as two words, stored as
                // two pairs of pixels.
                for (; c + 4 <= safe; c += 4, p += 12) {
                  uint64_t a;
                  uint32_t b;
                  __builtin_memcpy(&a, p, 8);
                  __builtin_memcpy(&b, p + 8, 4);
                  const uint64_t alpha = 0xff000000ff000000ull;
                  uint64_t lo = (a & 0xffffff) | (a << 8 & 0xffffff00000000ull) | alpha;
                  uint64_t hi = (a >> 48 | (uint64_t(b) << 16 & 0xffffff)) | uint64_t(b >> 8) << 32 | alpha;
                  __builtin_memcpy(d + size_t(c) * 4, &lo, 8);
                  __builtin_memcpy(d + size_t(c) * 4 + 8, &hi, 8);
                }
              }
              for (; c < safe; ++c, p += cps) {
                uint32_t v;
                __builtin_memcpy(&v, p, 4);
                StoreU32Le(d + size_t(c) * 4, v | 0xff000000u);
              }
              for (; c < tw; ++c, p += cps)
                StoreU32Le(d + size_t(c) * 4,
                           uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xff000000u);
            } else {
              for (int c = 0; c < tw; ++c, p += cps) StoreU32Le(d + size_t(c) * 4, reader.Read(p));
            }
          }
        }
        pos += int(need);
      } else if (s == 1) {
        if (cps > length - pos) return false;
        if (kDraw) {
          uint32_t v = reader.Read(data + pos);
          for (int r = 0; r < th; ++r) Fill32(tile + size_t(r) * stride, tw, v);
        }
        pos += cps;
      } else if (s <= 16) {
        int palSize = s;
        if (int64_t(palSize) * cps > length - pos) return false;
        if (kDraw)
          for (int i = 0; i < palSize; ++i) palette[i] = reader.Read(data + pos + i * cps);
        pos += palSize * cps;
        int bits = s == 2 ? 1 : s <= 4 ? 2 : 4;
        int rowBytes = (tw * bits + 7) / 8;
        if (int64_t(rowBytes) * th > length - pos) return false;
        for (int r = 0; r < th; ++r) {
          const uint8_t* row = data + pos + r * rowBytes;
          if (!PackedRowValid(row, tw, bits, palSize)) return false;
          if (kDraw) {
            uint8_t* d = tile + size_t(r) * stride;
            if (bits == 1)
              PutPackedRow1(d, row, tw, palette);
            else if (bits == 2)
              PutPackedRow<2>(d, row, tw, palette);
            else
              PutPackedRow<4>(d, row, tw, palette);
          }
        }
        pos += rowBytes * th;
      } else if (s == 128) {
        if (!PlainRleTile<kDraw>(data, length, pos, cps, reader, tile, stride, tw, th)) return false;
      } else if (s >= 130) {
        int palSize = s - 128;
        if (int64_t(palSize) * cps > length - pos) return false;
        if (kDraw)
          for (int i = 0; i < palSize; ++i) palette[i] = reader.Read(data + pos + i * cps);
        pos += palSize * cps;
        if (!PaletteRleTile<kDraw>(data, length, pos, palette, palSize, tile, stride, tw, th)) return false;
      } else {
        return false;  // 17..127 and 129 are not defined
      }
    }
  }
  return pos == length;
}

}  // namespace

namespace {

// Native 32-bit pixels with the fourth byte forced to 255, 16 bytes a step.
__attribute__((target("sse2"))) void CopyOpaque(uint8_t* d, const uint8_t* s, int count) {
  const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
  int c = 0;
  for (; c + 4 <= count; c += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(c) * 4),
                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(c) * 4)), alpha));
  for (; c < count; ++c) {
    uint32_t v;
    __builtin_memcpy(&v, s + size_t(c) * 4, 4);
    StoreU32Le(d + size_t(c) * 4, v | 0xff000000u);
  }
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
      CopyOpaque(d, s, width);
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
  const uint8_t* out = nullptr;
  int n = 0;
  if (!fb.zlibStream.InflateView(data, length, expected + 1024, &out, &n)) return false;
  if (int64_t(n) < expected) return false;
  return RfbDecodeRaw(fb, x, y, width, height, format, out, n);
}

bool RfbValidateZrleTiles(int width, int height, const uint8_t* data, int length, int cpixelSize) {
  if (width <= 0 || height <= 0) return false;
  return WalkZrle<false>(nullptr, 0, 0, width, height, nullptr, data, length, cpixelSize);
}

bool RfbDecodeZrleTiles(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                        const VRfbPixelFormat& format, const uint8_t* data, int length,
                        int cpixelSize) {
  if (width == 0 || height == 0) return true;
  if (!data || !RectInside(fb, x, y, width, height)) return false;
  return WalkZrle<true>(&fb, x, y, width, height, &format, data, length, cpixelSize);
}

bool RfbDecodeZrle(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                   const VRfbPixelFormat& format, const uint8_t* data, int length) {
  if (width == 0 || height == 0) return true;
  if (!data || length <= 0 || !RectInside(fb, x, y, width, height)) return false;
  // The tiles are read where the stream decoded them (no copy).
  const uint8_t* t = nullptr;
  int n = 0;
  int64_t limit = int64_t(width) * height * 6 + 65536;
  if (!fb.zrleStream.InflateView(data, length, limit, &t, &n) || n == 0) return false;
  int c = format.CPixelSize();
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
