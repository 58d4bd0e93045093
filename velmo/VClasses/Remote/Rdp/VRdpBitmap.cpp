#include "VRdpBitmap.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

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

namespace {

// The most pixels an interleaved RLE stream of len bytes can produce: a
// mega-mega dithered run (MS-RDPBCGR 2.2.9.1.1.3.1.2.4) gives 2 x 65535
// pixels from 5 bytes at 8 bpp, more per byte than any other order (a
// mega-mega background run: 65535 from 3). Planar data expands less (47
// coded bytes per control byte, three or four per pixel), so this bounds
// every compressed form.
uint64_t MaxCompressedPixels(int len) { return uint64_t(len) * 26215u + 64u; }

}  // namespace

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
  // Decoding costs what the rectangles declare, not what they send: one
  // update may decode at most twice the desktop's pixels (a full repaint in
  // padded tiles needs a little more than one desktop).
  uint64_t budget = 2 * uint64_t(fb->width) * uint64_t(fb->height);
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
    // Refused before anything is allocated: a rectangle that starts outside
    // the desktop, one over what is left of the update's budget, and one
    // whose data cannot cover its pixels.
    if (destLeft >= fb->width || destTop >= fb->height) continue;
    const uint64_t area = uint64_t(width) * height;
    if (area > budget) continue;
    const uint8_t* bits = bitmap.data;
    int bitsLen = int(bitmap.size);
    const bool compressed = (flags & 0x0001) != 0;
    if (compressed && !(flags & 0x0400) && bitsLen > 7 && bits[0] == 0 && bits[1] == 0) {
      bits += 8;  // TS_CD_HEADER
      bitsLen -= 8;
    }
    if (compressed ? area > MaxCompressedPixels(bitsLen)
                   : BytesForDepth(bpp) == 0 || area * uint64_t(BytesForDepth(bpp)) > uint64_t(bitsLen))
      continue;
    budget -= area;
    uint32_t* buf = static_cast<uint32_t*>(malloc(size_t(area) * 4));
    if (!buf) return false;
    bool ok = false;
    if (!compressed) {
      ok = RdpDecodeRawBitmap(bits, bitsLen, width, height, bpp, buf, width);
    } else if (bpp != 32) {
      ok = RdpDecodeInterleavedRle(bits, bitsLen, width, height, bpp, buf, width);
    } else {
      ok = RdpDecodePlanarBitmap(bits, bitsLen, width, height, buf, width) ||
           RdpDecodeInterleavedRle(bits, bitsLen, width, height, 32, buf, width);
    }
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

namespace velmo {

namespace {

bool ArgsOk(const uint8_t* data, int len, int width, int height, const uint32_t* out, int outStride) {
  return data && out && len > 0 && width >= 1 && height >= 1 && width <= kMaxBitmapSide && height <= kMaxBitmapSide &&
         outStride >= width;
}

// The interleaved decoder's state: the work buffer (raw values, stream
// order = bottom-up rows) and the write position.
// A delta-coded plane line into values: a coded byte e is +e/2 when even
// and -(e+1)/2, the complement of e/2, when odd; added to the line before.
void UndeltaLine(uint8_t* line, const uint8_t* prev, int width) {
  int x = 0;
  const __m128i one = _mm_set1_epi8(1), low7 = _mm_set1_epi8(0x7F);
  for (; x + 16 <= width; x += 16) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
    const __m128i half = _mm_and_si128(_mm_srli_epi16(e, 1), low7);
    const __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(e, one), one);
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_add_epi8(p, _mm_xor_si128(half, odd)));
  }
  for (; x < width; ++x) {
    const uint8_t e = line[x];
    line[x] = uint8_t(prev[x] + (uint8_t(e >> 1) ^ uint8_t(0 - (e & 1))));
  }
}

// Red, green and blue plane bytes into B, G, R, A pixels with A 255.
void MergePlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t* dst, int width) {
  int x = 0;
  const __m128i opaque = _mm_set1_epi8(char(0xFF));
  for (; x + 16 <= width; x += 16) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, opaque), raHi = _mm_unpackhi_epi8(r, opaque);
    __m128i* d = reinterpret_cast<__m128i*>(dst + x);
    _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, raHi));
  }
  for (; x < width; ++x) dst[x] = 0xFF000000u | (uint32_t(red[x]) << 16) | (uint32_t(green[x]) << 8) | blue[x];
}

// RdpExpandHighColour for one depth (8 stands for every grey depth).
template <int Depth>
inline uint32_t ExpandAt(uint32_t v) {
  if (Depth == 24) return 0xFF000000u | (v & 0xFFFFFFu);
  if (Depth == 8) return 0xFF000000u | (v & 0xFF) * 0x010101u;
  const uint32_t r = Depth == 16 ? (v >> 11) & 31 : (v >> 10) & 31;
  const uint32_t g = Depth == 16 ? (v >> 5) & 63 : (v >> 5) & 31;
  const uint32_t b = v & 31;
  const uint32_t g8 = Depth == 16 ? (g << 2) | (g >> 4) : (g << 3) | (g >> 2);
  return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | g8 << 8 | ((b << 3) | (b >> 2));
}

// The work buffer's bottom-up rows into top-down output rows.
template <int Depth>
void ExpandRows(const uint32_t* buf, int width, int height, uint32_t* out, int outStride) {
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = buf + size_t(height - 1 - y) * size_t(width);
    uint32_t* dst = out + size_t(y) * size_t(outStride);
    for (int x = 0; x < width; ++x) dst[x] = ExpandAt<Depth>(src[x]);
  }
}

struct RleState {
  uint32_t* buf;
  size_t total;
  size_t pos;
  int width;
  // True until an order starts beyond the first scanline: every order that
  // starts on it, to its end, counts the row above as 0.
  bool firstLine;
  uint32_t Above() const { return firstLine ? 0 : buf[pos - width]; }
  bool Full() const { return pos >= total; }
  void Put(uint32_t v) {
    if (pos < total) buf[pos++] = v;
  }
};

}  // namespace

bool RdpDecodeInterleavedRle(const uint8_t* data, int len, int width, int height, int bitsPerPixel, uint32_t* out,
                             int outStride) {
  if (!ArgsOk(data, len, width, height, out, outStride)) return false;
  const int bpp = BytesForDepth(bitsPerPixel);
  if (bpp == 0) return false;
  VByteReader r(data, size_t(len));
  if (len >= 8) {  // TS_CD_HEADER: cbCompFirstRowSize 0, cbCompMainBodySize, cbScanWidth
    VByteReader h(data, 8);
    const uint16_t zero = h.U16Le();
    const uint16_t body = h.U16Le();
    const uint16_t scan = h.U16Le();
    if (zero == 0 && scan == width && uint32_t(body) + 8 <= uint32_t(len)) r.Skip(8);
  }
  const size_t total = size_t(width) * size_t(height);
  uint32_t* buf = static_cast<uint32_t*>(calloc(total, 4));
  if (!buf) return false;
  RleState s{buf, total, 0, width, true};
  const uint32_t white = bpp == 1 ? 0xFF : bitsPerPixel == 15 ? 0x7FFF : bpp == 2 ? 0xFFFF : 0xFFFFFF;
  uint32_t fg = white;
  bool insertFg = false;
  bool ok = true;

  auto readColour = [&](uint32_t* v) {
    if (!r.Has(size_t(bpp))) return false;
    switch (bpp) {
      case 1: *v = r.U8(); break;
      case 2: *v = r.U16Le(); break;
      case 3: *v = r.U24Le(); break;
      default: *v = r.U32Le(); break;
    }
    return true;
  };
  // Extension byte or 16-bit value; beyond the data the length is 0.
  auto extByte = [&](uint32_t add) -> uint32_t { return r.Has(1) ? r.U8() + add : 0; };
  auto ext16 = [&]() -> uint32_t { return r.Has(2) ? r.U16Le() : 0; };
  auto fgbgImage = [&](uint32_t count) {
    while (count > 0 && !s.Full()) {
      if (!r.Has(1)) return;  // the mask runs past the data: the order ends
      const uint8_t mask = r.U8();
      const uint32_t bits = count < 8 ? count : 8;
      for (uint32_t b = 0; b < bits; ++b) s.Put((mask >> b) & 1 ? s.Above() ^ fg : s.Above());
      count -= bits;
    }
  };
  auto special = [&](uint8_t mask) {
    for (int b = 0; b < 8; ++b) s.Put((mask >> b) & 1 ? s.Above() ^ fg : s.Above());
  };

  while (!s.Full() && r.Has(1)) {
    // The first scanline ends once an order starts beyond it, and with it a
    // foreground insertion owed by a background run that ended there
    // (MS-RDPBCGR 3.1.9, fFirstLine). A run that crosses the boundary is
    // finished as it began.
    if (s.firstLine && s.pos >= size_t(width)) {
      s.firstLine = false;
      insertFg = false;
    }
    const uint8_t code = r.U8();
    int kind;           // 0 bg, 1 fg, 2 fgbg, 3 colour run, 4 colour image, 5 set-fg fg run,
                        // 6 set-fg fgbg, 7 dithered, 8 special 1, 9 special 2, 10 white, 11 black
    uint32_t count = 0;
    if ((code & 0xF0) == 0xF0) {
      switch (code) {
        case 0xF0: kind = 0; break;
        case 0xF1: kind = 1; break;
        case 0xF2: kind = 2; break;
        case 0xF3: kind = 3; break;
        case 0xF4: kind = 4; break;
        case 0xF6: kind = 5; break;
        case 0xF7: kind = 6; break;
        case 0xF8: kind = 7; break;
        case 0xF9: kind = 8; break;
        case 0xFA: kind = 9; break;
        case 0xFD: kind = 10; break;
        case 0xFE: kind = 11; break;
        default: ok = false; kind = -1; break;
      }
      if (!ok) break;
      if (kind <= 7) count = ext16();
    } else if (code >= 0xC0) {  // lite orders, 4-bit length
      const uint32_t low = code & 0x0F;
      kind = code < 0xD0 ? 5 : code < 0xE0 ? 6 : 7;
      if (kind == 6)
        count = low ? low * 8 : extByte(1);
      else
        count = low ? low : extByte(16);
    } else {  // regular orders, 5-bit length
      const uint32_t low = code & 0x1F;
      switch (code >> 5) {
        case 0: kind = 0; break;
        case 1: kind = 1; break;
        case 2: kind = 2; break;
        case 3: kind = 3; break;
        case 4: kind = 4; break;
        default: ok = false; kind = -1; break;
      }
      if (!ok) break;
      if (kind == 2)
        count = low ? low * 8 : extByte(1);
      else
        count = low ? low : extByte(32);
    }

    if (kind == 0) {
      if (insertFg && count > 0) {
        s.Put(s.Above() ^ fg);
        --count;
      }
      for (; count > 0 && !s.Full(); --count) s.Put(s.Above());
      insertFg = true;
      continue;
    }
    insertFg = false;
    switch (kind) {
      case 5:
      case 6:
        if (!readColour(&fg)) ok = false;
        break;
      default:
        break;
    }
    if (!ok) break;
    switch (kind) {
      case 1:
      case 5:
        for (; count > 0 && !s.Full(); --count) s.Put(s.Above() ^ fg);
        break;
      case 2:
      case 6:
        fgbgImage(count);
        break;
      case 3: {
        uint32_t c;
        if (!readColour(&c)) {
          ok = false;
          break;
        }
        for (; count > 0 && !s.Full(); --count) s.Put(c);
        break;
      }
      case 4:
        for (; count > 0 && !s.Full(); --count) {
          uint32_t c;
          if (!readColour(&c)) {
            ok = false;
            break;
          }
          s.Put(c);
        }
        break;
      case 7: {
        uint32_t a, b;
        if (!readColour(&a) || !readColour(&b)) {
          ok = false;
          break;
        }
        for (; count > 0 && !s.Full(); --count) {
          s.Put(a);
          s.Put(b);
        }
        break;
      }
      case 8: special(0x03); break;
      case 9: special(0x05); break;
      case 10: s.Put(white); break;
      case 11: s.Put(0); break;
      default: break;
    }
    if (!ok) break;
  }
  if (ok) {
    switch (bitsPerPixel) {  // one loop per depth: the widening inlined, no switch per pixel
      case 15: ExpandRows<15>(buf, width, height, out, outStride); break;
      case 16: ExpandRows<16>(buf, width, height, out, outStride); break;
      case 24:
      case 32: ExpandRows<24>(buf, width, height, out, outStride); break;
      default: ExpandRows<8>(buf, width, height, out, outStride); break;
    }
  }
  free(buf);
  return ok;
}

bool RdpDecodePlanarBitmap(const uint8_t* data, int len, int width, int height, uint32_t* out, int outStride) {
  if (!ArgsOk(data, len, width, height, out, outStride)) return false;
  VByteReader r(data, size_t(len));
  const uint8_t header = r.U8();
  const bool noAlpha = (header & 0x20) != 0;
  const bool rle = (header & 0x10) != 0;
  const size_t planeSize = size_t(width) * size_t(height);
  const int first = noAlpha ? 1 : 0;
  // Plane p lives at planes + (p - first) * planeSize; alpha is decoded (to
  // find where red starts) and then ignored.
  uint8_t* planes = static_cast<uint8_t*>(malloc(planeSize * size_t(4 - first)));
  if (!planes) return false;
  bool ok = true;
  // Plane rows in stream order: row 0 is the bottom image row. Raw planes
  // hold the values themselves. RLE planes (MS-RDPEGDI 3.1.9.2) hold, per
  // scan line, segments of raw bytes followed by a run of the last byte of
  // the line (0 before any); the first line is absolute, every later line
  // holds deltas to the line before, sign in the lowest bit.
  for (int p = first; p < 4 && ok; ++p) {
    uint8_t* plane = planes + planeSize * size_t(p - first);
    if (!rle) {
      ok = r.CopyTo(plane, planeSize);
      continue;
    }
    for (int row = 0; row < height && ok; ++row) {
      uint8_t* line = plane + size_t(row) * size_t(width);
      int filled = 0;
      uint8_t last = 0;
      while (filled < width && r.Has(1)) {
        const uint8_t control = r.U8();
        int run = control & 0x0F;
        int raw = control >> 4;
        if (run == 1 || run == 2) {  // long runs: 16 or 32 plus the raw count, no raw bytes
          run = (run == 1 ? 16 : 32) + raw;
          raw = 0;
        }
        if (raw > 0) {
          // Only as many raw bytes as the line still takes are consumed.
          const int take = raw < width - filled ? raw : width - filled;
          if (!r.Has(uint64_t(take))) {
            ok = false;
            break;
          }
          memcpy(line + filled, r.Bytes(size_t(take)).data, size_t(take));
          filled += take;
          last = line[filled - 1];
        }
        const int fill = run < width - filled ? run : width - filled;
        if (fill > 0) memset(line + filled, last, size_t(fill));
        filled += fill;
      }
      if (!ok) break;
      // Data ended at a segment boundary: the rest of the line is coded 255.
      if (filled < width) memset(line + filled, 255, size_t(width - filled));
      if (row == 0) continue;
      UndeltaLine(line, line - width, width);
    }
  }
  if (ok) {
    const uint8_t* red = planes + planeSize * size_t(1 - first);
    const uint8_t* green = red + planeSize;
    const uint8_t* blue = green + planeSize;
    for (int y = 0; y < height; ++y) {
      const size_t src = size_t(height - 1 - y) * size_t(width);
      MergePlanes(red + src, green + src, blue + src, out + size_t(y) * size_t(outStride), width);
    }
  }
  free(planes);
  return ok;
}

}  // namespace velmo
