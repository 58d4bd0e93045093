#include "VRemoteFramebuffer.h"

#include "VRuntime.h"

namespace velmo {

namespace {

bool SizeAllowed(int w, int h) {
  if (w < 1 || h < 1 || w > VRemoteFramebuffer::kMaxSide || h > VRemoteFramebuffer::kMaxSide)
    return false;
  return int64_t(w) * int64_t(h) * 4 < int64_t(0x7fffffff);
}

}  // namespace

VRemoteFramebuffer::VRemoteFramebuffer()
    : width(0),
      height(0),
      cursorValid(false),
      cursorWidth(0),
      cursorHeight(0),
      cursorHotX(0),
      cursorHotY(0) {}

VRemoteFramebuffer::~VRemoteFramebuffer() {
  pixels.Clear();
  cursorPixels.Clear();
}

uint8_t* VRemoteFramebuffer::MutablePixels() {
  if (width <= 0 || height <= 0 || pixels.Size() == 0) return nullptr;
  if (!pixels.Unshare()) return nullptr;
  return pixels.Data();
}

bool VRemoteFramebuffer::Reset(int w, int h) {
  if (!SizeAllowed(w, h)) return false;
  uint32_t count = uint32_t(w) * uint32_t(h);
  VBytes fresh;
  if (!fresh.Alloc(count * 4)) return false;
  // Two idle pixels a store.
  const uint8_t idle[8] = {28, 20, 16, 255, 28, 20, 16, 255};
  uint64_t pair;
  __builtin_memcpy(&pair, idle, 8);
  uint8_t* p = fresh.Data();
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) __builtin_memcpy(p + size_t(i) * 4, &pair, 8);
  if (i < count) __builtin_memcpy(p + size_t(i) * 4, idle, 4);
  pixels = static_cast<VBytes&&>(fresh);
  width = w;
  height = h;
  zlibStream.Reset();
  zrleStream.Reset();
  return true;
}

bool VRemoteFramebuffer::Resize(int w, int h) {
  if (w == width && h == height && pixels.Size() != 0) return true;
  if (!SizeAllowed(w, h)) return false;
  VBytes fresh(uint32_t(w) * uint32_t(h) * 4);
  if (fresh.Size() != uint32_t(w) * uint32_t(h) * 4) return false;
  if (width > 0 && height > 0 && pixels.Size() == uint32_t(width) * uint32_t(height) * 4) {
    int rows = height < h ? height : h;
    int cols = width < w ? width : w;
    for (int r = 0; r < rows; ++r)
      memcpy(fresh.Data() + size_t(r) * size_t(w) * 4, pixels.Data() + size_t(r) * size_t(width) * 4,
             size_t(cols) * 4);
  }
  pixels = static_cast<VBytes&&>(fresh);
  width = w;
  height = h;
  return true;
}

bool VRemoteFramebuffer::CopyRect(int dstX, int dstY, int w, int h, int srcX, int srcY) {
  if (w == 0 || h == 0) return true;
  if (dstX < 0 || dstY < 0 || w < 0 || h < 0 || srcX < 0 || srcY < 0) return false;
  if (w > width || h > height) return false;
  if (srcX > width - w || dstX > width - w || srcY > height - h || dstY > height - h) return false;
  uint8_t* p = MutablePixels();
  if (!p) return false;
  size_t stride = size_t(width) * 4;
  size_t rowBytes = size_t(w) * 4;
  if (srcY < dstY) {
    for (int r = h - 1; r >= 0; --r)
      memmove(p + size_t(dstY + r) * stride + size_t(dstX) * 4,
              p + size_t(srcY + r) * stride + size_t(srcX) * 4, rowBytes);
  } else {
    for (int r = 0; r < h; ++r)
      memmove(p + size_t(dstY + r) * stride + size_t(dstX) * 4,
              p + size_t(srcY + r) * stride + size_t(srcX) * 4, rowBytes);
  }
  return true;
}

void VRemoteFramebuffer::FillRect(int x, int y, int w, int h, const uint8_t* bgr) {
  if (!bgr || width <= 0 || height <= 0 || w <= 0 || h <= 0 || x >= width || y >= height) return;
  int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int64_t x1 = int64_t(x) + w, y1 = int64_t(y) + h;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  if (x0 >= x1 || y0 >= y1) return;
  uint8_t* p = MutablePixels();
  if (!p) return;
  uint8_t px[4] = {bgr[0], bgr[1], bgr[2], 255};
  uint32_t v;
  memcpy(&v, px, 4);
  for (int64_t r = y0; r < y1; ++r) {
    uint8_t* row = p + size_t(r) * size_t(width) * 4;
    for (int64_t c = x0; c < x1; ++c) memcpy(row + c * 4, &v, 4);
  }
}

VRfbPixelFormat::VRfbPixelFormat()
    : bitsPerPixel(32),
      depth(24),
      bigEndian(false),
      trueColour(true),
      redMax(255),
      greenMax(255),
      blueMax(255),
      redShift(16),
      greenShift(8),
      blueShift(0) {}

void VRfbPixelFormat::SetTrueColour32(uint8_t depthBits) {
  bitsPerPixel = 32;
  depth = depthBits;
  bigEndian = false;
  trueColour = true;
  redMax = greenMax = blueMax = 255;
  redShift = 16;
  greenShift = 8;
  blueShift = 0;
}

void VRfbPixelFormat::SetRgb565() {
  bitsPerPixel = 16;
  depth = 16;
  bigEndian = false;
  trueColour = true;
  redMax = 31;
  greenMax = 63;
  blueMax = 31;
  redShift = 11;
  greenShift = 5;
  blueShift = 0;
}

bool VRfbPixelFormat::IsNative32() const {
  return bitsPerPixel == 32 && !bigEndian && trueColour && redMax == 255 && greenMax == 255 &&
         blueMax == 255 && redShift == 16 && greenShift == 8 && blueShift == 0;
}

int VRfbPixelFormat::BytesPerPixel() const {
  return bitsPerPixel == 8 ? 1 : bitsPerPixel == 16 ? 2 : 4;
}

bool VRfbPixelFormat::ParseWire(const uint8_t* wire) {
  if (!wire) return false;
  if (wire[0] != 8 && wire[0] != 16 && wire[0] != 32) return false;
  bitsPerPixel = wire[0];
  depth = wire[1];
  bigEndian = wire[2] != 0;
  trueColour = wire[3] != 0;
  redMax = uint16_t(wire[4] << 8 | wire[5]);
  greenMax = uint16_t(wire[6] << 8 | wire[7]);
  blueMax = uint16_t(wire[8] << 8 | wire[9]);
  redShift = wire[10];
  greenShift = wire[11];
  blueShift = wire[12];
  return redShift < 32 && greenShift < 32 && blueShift < 32;
}

void VRfbPixelFormat::WriteWire(uint8_t* wire) const {
  if (!wire) return;
  wire[0] = bitsPerPixel;
  wire[1] = depth;
  wire[2] = bigEndian ? 1 : 0;
  wire[3] = trueColour ? 1 : 0;
  wire[4] = uint8_t(redMax >> 8);
  wire[5] = uint8_t(redMax);
  wire[6] = uint8_t(greenMax >> 8);
  wire[7] = uint8_t(greenMax);
  wire[8] = uint8_t(blueMax >> 8);
  wire[9] = uint8_t(blueMax);
  wire[10] = redShift;
  wire[11] = greenShift;
  wire[12] = blueShift;
  wire[13] = wire[14] = wire[15] = 0;
}

uint32_t VRfbPixelFormat::ColourMask() const {
  return (uint32_t(redMax) << (redShift & 31)) | (uint32_t(greenMax) << (greenShift & 31)) |
         (uint32_t(blueMax) << (blueShift & 31));
}

int VRfbPixelFormat::CPixelSize() const {
  if (trueColour && bitsPerPixel == 32 && depth <= 24) {
    uint32_t mask = ColourMask();
    if (!((mask & 0xff000000u) && (mask & 0xffu))) return 3;
  }
  return BytesPerPixel();
}

uint32_t VRfbPixelFormat::ReadPixel(const uint8_t* p) const {
  if (!p) return 0;
  if (bitsPerPixel == 8) return p[0];
  if (bitsPerPixel == 16) return bigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
  if (bigEndian)
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

uint32_t VRfbPixelFormat::ReadCPixel(const uint8_t* p, int cpixelSize) const {
  if (!p) return 0;
  if (cpixelSize == 3 && bitsPerPixel == 32) {
    uint32_t v = bigEndian ? (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                           : (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return (ColourMask() & 0xff000000u) ? v << 8 : v;
  }
  return ReadPixel(p);
}

void VRfbPixelFormat::WritePixel(uint32_t value, uint8_t* out) const {
  if (!out) return;
  if (bitsPerPixel == 8) {
    out[0] = uint8_t(value);
  } else if (bitsPerPixel == 16) {
    if (bigEndian) {
      out[0] = uint8_t(value >> 8);
      out[1] = uint8_t(value);
    } else {
      out[0] = uint8_t(value);
      out[1] = uint8_t(value >> 8);
    }
  } else {
    for (int i = 0; i < 4; ++i) out[bigEndian ? 3 - i : i] = uint8_t(value >> (8 * i));
  }
}

void VRfbPixelFormat::WriteCPixel(uint32_t value, uint8_t* out, int cpixelSize) const {
  if (!out) return;
  if (cpixelSize == 3 && bitsPerPixel == 32) {
    uint32_t v = (ColourMask() & 0xff000000u) ? value >> 8 : value & 0xffffffu;
    for (int i = 0; i < 3; ++i) out[bigEndian ? 2 - i : i] = uint8_t(v >> (8 * i));
    return;
  }
  WritePixel(value, out);
}

void VRfbPixelFormat::PixelToBgra(uint32_t value, uint8_t* out) const {
  if (!out) return;
  if (bitsPerPixel == 32 && !bigEndian) {
    if (!trueColour) {
      out[0] = out[1] = out[2] = uint8_t(value);
      out[3] = 255;
      return;
    }
    if (redMax == 255 && greenMax == 255 && blueMax == 255 && redShift == 16 && greenShift == 8 &&
        blueShift == 0) {
      out[0] = uint8_t(value);
      out[1] = uint8_t(value >> 8);
      out[2] = uint8_t(value >> 16);
      out[3] = 255;
      return;
    }
  }
  if (!trueColour || redMax == 0 || greenMax == 0 || blueMax == 0) {
    out[0] = out[1] = out[2] = uint8_t(value);
    out[3] = 255;
    return;
  }
  auto comp = [value](uint16_t max, uint8_t shift) -> uint8_t {
    uint32_t c = (value >> (shift & 31)) & max;
    if (max == 255) return uint8_t(c);
    return uint8_t((c * 255u + max / 2u) / max);
  };
  out[0] = comp(blueMax, blueShift);
  out[1] = comp(greenMax, greenShift);
  out[2] = comp(redMax, redShift);
  out[3] = 255;
}

uint32_t VRfbPixelFormat::PackBgr(uint8_t b, uint8_t g, uint8_t r) const {
  if (IsNative32()) return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
  auto comp = [](uint8_t v, uint16_t max, uint8_t shift) -> uint32_t {
    uint32_t c = max == 255 ? v : (uint32_t(v) * max + 127u) / 255u;
    return (c & max) << (shift & 31);
  };
  return comp(r, redMax, redShift) | comp(g, greenMax, greenShift) | comp(b, blueMax, blueShift);
}

VBytes VRfbPixelFormat::EncodePixels(int w, int h, const uint8_t* bgra) const {
  uint32_t ww = uint16_t(w), hh = uint16_t(h);
  uint64_t count = uint64_t(ww) * hh;
  uint64_t size = count * uint64_t(BytesPerPixel());
  if (size == 0 || size > 0x7fffffefull || !bgra) return VBytes();
  VBytes out;
  if (!out.Alloc(uint32_t(size))) return VBytes();
  if (IsNative32()) {
    memcpy(out.Data(), bgra, size_t(size));
    return out;
  }
  int bpp = BytesPerPixel();
  uint8_t* o = out.Data();
  for (uint64_t i = 0; i < count; ++i)
    WritePixel(PackBgr(bgra[i * 4], bgra[i * 4 + 1], bgra[i * 4 + 2]), o + i * bpp);
  return out;
}

}  // namespace velmo
