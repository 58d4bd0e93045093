#include "VBmpFile.h"
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VVariantMap.h"

namespace velmo {

namespace {

constexpr uint64_t kFileLimit = uint64_t(1) << 30;  // 1 GiB
constexpr int64_t kMaxSide = int64_t(1) << 30;
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kV4HeaderSize = 108;

void MaskShape(uint32_t mask, uint32_t* shift, uint32_t* bits) {
  *shift = 0;
  *bits = 0;
  if (mask == 0) return;
  while (!(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++*bits;
  }
}

// Widens a b-bit channel value to 8 bits by repeating its pattern from the
// top down (so the largest b-bit value becomes 255).
uint32_t Scale(uint32_t v, uint32_t b) {
  if (b == 0) return 0;
  if (b < 32) v &= (1u << b) - 1;
  if (b == 8) return v;
  if (b > 8) return (v >> (b - 8)) & 0xFF;
  if (b >= 4) return ((v << (8 - b)) | (v >> (2 * b - 8))) & 0xFF;
  uint32_t out = 0;
  for (int filled = 0; filled < 8; filled += int(b)) out = (out << b) | v;
  return (out >> ((8 + b - 1) / b * b - 8)) & 0xFF;
}

}  // namespace

VBmpFile::VBmpFile() { Reset(); }

VBmpFile::~VBmpFile() = default;

void VBmpFile::Reset() {
  fileType = 0x4D42;
  fileSize = 0;
  reserved1 = reserved2 = 0;
  dataOffset = 0;
  infoSize = 40;
  width = height = 0;
  planes = 1;
  bitCount = 0;
  compression = 0;
  imageSize = 0;
  xPelsPerMeter = yPelsPerMeter = 0;
  colorsUsed = colorsImportant = 0;
  redMask = greenMask = blueMask = alphaMask = 0;
  redShift = redBits = greenShift = greenBits = blueShift = blueBits = alphaShift = alphaBits = 0;
  palette.Clear();
  pixels.Clear();
  loaded = false;
  ClearError();
}

bool VBmpFile::Fail(int code, const char* text) {
  Reset();
  SetError(code, text);
  return false;
}

bool VBmpFile::IsBmpSignature(const uint8_t* data, size_t len) {
  return data && len >= 2 && data[0] == 'B' && data[1] == 'M';
}

bool VBmpFile::ProbeMemory(const uint8_t* data, size_t len) {
  if (!IsBmpSignature(data, len) || len < 54) return false;
  VByteReader r(data + 14, 4);
  uint32_t info = r.U32Le();
  return info >= 40 && info <= 4096;
}

uint32_t VBmpFile::RowStride() const {
  if (width <= 0) return 0;
  uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
  return stride < 0x7fffffffu ? uint32_t(stride) : 0;
}

bool VBmpFile::LoadFromMemory(const uint8_t* data, size_t len) {
  Reset();
  if (!data || len == 0) return Fail(ImageError_BadSignature, "null or empty buffer");
  if (len > kFileLimit) return Fail(ImageError_TooLarge, "BMP exceeds 1GB limit");
  if (!IsBmpSignature(data, len)) return Fail(ImageError_BadSignature, "not a BMP (missing 'BM' magic)");
  if (len < 54) return Fail(ImageError_TooSmall, "BMP too small for headers");

  VByteReader file(data, len);
  fileType = file.U16Le();
  fileSize = file.U32Le();
  reserved1 = file.U16Le();
  reserved2 = file.U16Le();
  dataOffset = file.U32Le();
  infoSize = file.U32Le();
  if (infoSize < 40) return Fail(ImageError_TooLarge, "BITMAPINFOHEADER too small (need >= 40)");
  if (infoSize > 4096) return Fail(ImageError_TooLarge, "BITMAPINFOHEADER too large (> 4096 byte)");
  if (len < uint64_t(infoSize) + kFileHeaderSize) return Fail(ImageError_TooSmall, "info header truncated");
  if (dataOffset >= 0x80000000u) return Fail(ImageError_TooLarge, "dataOffset > 2GB");
  if (dataOffset != 0 && dataOffset < infoSize + kFileHeaderSize)
    return Fail(ImageError_TooLarge, "dataOffset overlaps headers");

  width = int32_t(file.U32Le());
  height = int32_t(file.U32Le());
  planes = file.U16Le();
  bitCount = file.U16Le();
  compression = file.U32Le();
  imageSize = file.U32Le();
  xPelsPerMeter = int32_t(file.U32Le());
  yPelsPerMeter = int32_t(file.U32Le());
  colorsUsed = file.U32Le();
  colorsImportant = file.U32Le();
  if (width < 1 || width > kMaxSide) return Fail(ImageError_TooLarge, "width invalid (must be 1..2^30)");
  if (height == 0 || height > kMaxSide || height < -kMaxSide)
    return Fail(ImageError_TooLarge, "height invalid (0 / INT_MIN / > 2^30)");
  if (planes != 1) return Fail(ImageError_TooLarge, "planes must be 1 (BMP spec)");
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return Fail(ImageError_TooLarge, "bpp must be 1/4/8/16/24/32");
  if (compression > 5) return Fail(ImageError_TooLarge, "compression must be 0..5");
  if (compression == 3 && bitCount != 16 && bitCount != 32)
    return Fail(ImageError_TooLarge, "BITFIELDS requires bpp=16 or 32");
  if (compression == 1 && bitCount != 8) return Fail(ImageError_TooLarge, "RLE8 requires bpp=8");
  if (compression == 2 && bitCount != 4) return Fail(ImageError_TooLarge, "RLE4 requires bpp=4");

  // Bit-field masks: inside an info header of 52 bytes or more (version 2
  // and later), else as three values right after a 40-byte header.
  uint32_t extra = 0;
  if (compression == 3) {
    if (infoSize >= 52) {
      VByteReader masks(data + 54, infoSize >= 56 ? 16 : 12);
      redMask = masks.U32Le();
      greenMask = masks.U32Le();
      blueMask = masks.U32Le();
      alphaMask = infoSize >= 56 ? masks.U32Le() : 0;
    } else {
      if (len < uint64_t(infoSize) + 26) return Fail(ImageError_TooSmall, "BITFIELDS masks truncated");
      VByteReader masks(data + kFileHeaderSize + infoSize, 12);
      redMask = masks.U32Le();
      greenMask = masks.U32Le();
      blueMask = masks.U32Le();
      alphaMask = 0;
      extra = 12;
    }
    MaskShape(redMask, &redShift, &redBits);
    MaskShape(greenMask, &greenShift, &greenBits);
    MaskShape(blueMask, &blueShift, &blueBits);
    MaskShape(alphaMask, &alphaShift, &alphaBits);
    if (dataOffset != 0 && dataOffset < kFileHeaderSize + infoSize + extra)
      return Fail(ImageError_TooLarge, "dataOffset overlaps BITFIELDS masks");
  }

  uint64_t entries = 0;
  const uint64_t paletteStart = uint64_t(kFileHeaderSize) + infoSize + extra;
  if (bitCount <= 8) {
    entries = colorsUsed ? colorsUsed : (uint64_t(1) << bitCount);
    if (entries > 65536) return Fail(ImageError_TooLarge, "colorsUsed too large (> 65536)");
    VByteReader at(data, len);
    at.Skip(paletteStart);
    VByteView view = at.Bytes(entries * 4);
    if (at.Failed()) return Fail(ImageError_TooSmall, "palette truncated");
    palette = VBytes(view.data, uint32_t(view.size));
    if (palette.Size() != view.size) return Fail(ImageError_OutOfMemory, "palette allocation failed");
  }

  uint64_t offset = dataOffset;
  if (offset == 0) {
    offset = paletteStart + 4 * entries;
    if (offset > 0x7fffffffu) return Fail(ImageError_TooLarge, "computed pixel offset > 2GB");
  }
  const uint32_t stride = RowStride();
  if (stride == 0) return Fail(ImageError_TooLarge, "rowStride compute failed (width × bpp overflow)");
  const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  uint64_t size = (compression != 0 && imageSize != 0) ? imageSize : uint64_t(stride) * rows;
  if (size >= 0x80000000u) return Fail(ImageError_TooLarge, "pixel size > 2GB");
  const uint64_t available = offset < len ? len - offset : 0;
  if (size > available) size = available;
  if (size == 0) return Fail(ImageError_TooSmall, "pixel data missing");
  pixels = VBytes(data + offset, uint32_t(size));
  if (pixels.Size() != size) return Fail(ImageError_OutOfMemory, "pixel buffer allocation failed");
  loaded = true;
  return true;
}

uint32_t VBmpFile::PixelAt(int64_t x, int64_t r) const {
  if (!loaded || x < 0 || r < 0 || x >= width) return 0;
  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  if (r >= rows || (compression != 0 && compression != 3)) return 0;
  const uint64_t stride = RowStride();
  uint64_t upTo = bitCount < 8 ? uint64_t(x) / (8 / bitCount) + 1 : uint64_t((bitCount + 7) / 8) * uint64_t(x + 1);
  uint64_t rowStart = uint64_t(r) * stride;
  if (pixels.Size() < rowStart + upTo) return 0;
  const uint8_t* row = pixels.Data() + rowStart;

  uint32_t index = 0;
  switch (bitCount) {
    case 1:
      index = (row[x / 8] >> (7 - (x % 8))) & 1;
      break;
    case 4:
      index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
      break;
    case 8:
      index = row[x];
      break;
    case 16: {
      uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
      if (compression == 0) {
        uint32_t red = ((v >> 10) & 31) * 255 / 31, green = ((v >> 5) & 31) * 255 / 31, blue = (v & 31) * 255 / 31;
        return 0xFF000000u | red << 16 | green << 8 | blue;
      }
      uint32_t red = Scale((v & redMask) >> redShift, redBits);
      uint32_t green = Scale((v & greenMask) >> greenShift, greenBits);
      uint32_t blue = Scale((v & blueMask) >> blueShift, blueBits);
      uint32_t alpha = alphaMask ? Scale((v & alphaMask) >> alphaShift, alphaBits) : 255;
      return alpha << 24 | red << 16 | green << 8 | blue;
    }
    case 24: {
      const uint8_t* p = row + 3 * x;
      return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    case 32: {
      const uint8_t* p = row + 4 * x;
      if (compression == 0) return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      uint32_t red = Scale((v & redMask) >> redShift, redBits);
      uint32_t green = Scale((v & greenMask) >> greenShift, greenBits);
      uint32_t blue = Scale((v & blueMask) >> blueShift, blueBits);
      uint32_t alpha = alphaMask ? Scale((v & alphaMask) >> alphaShift, alphaBits) : 255;
      return alpha << 24 | red << 16 | green << 8 | blue;
    }
    default:
      return 0;
  }
  if (uint64_t(index) * 4 + 4 > palette.Size()) return 0;
  const uint8_t* e = palette.Data() + 4 * index;
  return 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
}

VBytes VBmpFile::DecodePixels() {
  if (!loaded || (compression != 0 && compression != 3) || width <= 0 || height == 0) return VBytes();
  const uint64_t w = uint64_t(width);
  const uint64_t h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  // The entry's size rule, before the buffer exists: a 60-byte header must
  // not cost a 2 GiB allocation and a walk over every pixel it names.
  if (!ImageSizeFits(w, h)) return VBytes();
  // Rows without stored bytes come out transparent, but a few stored bytes
  // do not make a picture of millions of rows.
  const uint64_t stride = RowStride();
  if (!ImageDataCovers(w * h, pixels.Size(), stride * h)) return VBytes();
  VBytes out(uint32_t(w * h * 4));  // zero-filled: transparent black
  if (out.Size() != w * h * 4) return VBytes();
  uint8_t* dst = out.Data();
  for (uint64_t i = 0; i < h; i++) {
    uint64_t r = height < 0 ? i : h - 1 - i;
    if (r * stride >= pixels.Size()) continue;  // no stored bytes for this row
    uint8_t* line = dst + i * w * 4;
    for (uint64_t x = 0; x < w; x++) {
      uint32_t c = PixelAt(int64_t(x), int64_t(r));
      line[4 * x] = uint8_t(c >> 16);
      line[4 * x + 1] = uint8_t(c >> 8);
      line[4 * x + 2] = uint8_t(c);
      line[4 * x + 3] = uint8_t(c >> 24);
    }
  }
  return out;
}

VBytes VBmpFile::SaveToBuffer() {
  if (!loaded && width == 0 && height == 0) return VBytes();
  uint32_t headerSize = 40;
  uint32_t maskBytes = 0;
  if (compression == 3 && alphaMask != 0) {
    headerSize = kV4HeaderSize;
  } else if (compression == 3) {
    maskBytes = 12;
  }
  const uint64_t paletteStart = kFileHeaderSize + headerSize + maskBytes;
  const uint64_t pixelOffset = paletteStart + palette.Size();
  const uint64_t total = pixelOffset + pixels.Size();
  if (total > 0x7fffffffu || total > VBytes::kMaxSize) return VBytes();
  VBytes out{uint32_t(total)};  // zero-filled
  if (out.Size() != total) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 'B';
  p[1] = 'M';
  StoreU32Le(p + 2, uint32_t(total));
  StoreU16Le(p + 6, reserved1);
  StoreU16Le(p + 8, reserved2);
  StoreU32Le(p + 10, uint32_t(pixelOffset));
  StoreU32Le(p + 14, headerSize);
  StoreU32Le(p + 18, uint32_t(width));
  StoreU32Le(p + 22, uint32_t(height));
  StoreU16Le(p + 26, planes ? planes : 1);
  StoreU16Le(p + 28, bitCount);
  StoreU32Le(p + 30, compression);
  StoreU32Le(p + 34, imageSize ? imageSize : pixels.Size());
  StoreU32Le(p + 38, uint32_t(xPelsPerMeter));
  StoreU32Le(p + 42, uint32_t(yPelsPerMeter));
  StoreU32Le(p + 46, colorsUsed);
  StoreU32Le(p + 50, colorsImportant);
  if (compression == 3) {
    StoreU32Le(p + 54, redMask);
    StoreU32Le(p + 58, greenMask);
    StoreU32Le(p + 62, blueMask);
    if (alphaMask != 0) {
      StoreU32Le(p + 66, alphaMask);
      // Colour-space type: 'sRGB' as a little-endian value, stored "BGRs".
      p[70] = 'B';
      p[71] = 'G';
      p[72] = 'R';
      p[73] = 's';
    }
  }
  if (palette.Size()) velmo::memcpy(p + paletteStart, palette.Data(), palette.Size());
  if (pixels.Size()) velmo::memcpy(p + pixelOffset, pixels.Data(), pixels.Size());
  return out;
}

VVariantMap* VBmpFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(24);
  if (!map) return nullptr;
  map->SetU16(1, fileType);
  map->SetU32(2, fileSize);
  map->SetU16(3, reserved1);
  map->SetU16(4, reserved2);
  map->SetU32(5, dataOffset);
  map->SetU32(6, infoSize);
  map->SetInt(7, width);
  map->SetInt(8, height);
  map->SetU16(9, planes);
  map->SetU16(10, bitCount);
  map->SetU32(11, compression);
  map->SetU32(12, imageSize);
  map->SetInt(13, xPelsPerMeter);
  map->SetInt(14, yPelsPerMeter);
  map->SetU32(15, colorsUsed);
  map->SetU32(16, colorsImportant);
  map->SetBytes(17, palette);
  map->SetBytes(18, pixels);
  map->SetU32(19, redMask);
  map->SetU32(20, greenMask);
  map->SetU32(21, blueMask);
  map->SetU32(22, alphaMask);
  return map;
}

}  // namespace velmo
