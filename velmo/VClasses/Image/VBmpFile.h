// VBmpFile: Windows bitmap files. Loads a 14-byte file header, an info header
// of 40 to 4096 bytes, optional bit-field masks, the palette and the pixel
// bytes, checked strictly; converts uncompressed and bit-field images to
// RGBA8 and writes a BMP file back from what it holds. RLE4, RLE8 and
// embedded JPEG or PNG bitmaps load but do not decode.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

class VBmpFile : public VImageFile {
 public:
  VBmpFile();
  ~VBmpFile() override;

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  // A BMP file rebuilt from the fields, palette and pixels: a 108-byte
  // (version 4) info header when there is an alpha mask, else 40 bytes.
  // Empty when nothing is held or the file would reach 2^31 bytes.
  [[nodiscard]] VBytes SaveToBuffer() override;
  // "BM", at least 54 bytes, and an info-header size of 40 to 4096.
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override;
  const char* FormatName() override { return "BMP"; }
  const char* MimeType() override { return "image/bmp"; }
  VVariantMap* GetInfo() override;

  [[nodiscard]] static bool IsBmpSignature(const uint8_t* data, size_t len);

  // RGBA8, width x |height| x 4 bytes, rows top-down; empty unless loaded
  // with compression 0 or 3 and width x |height| within the entry's caps
  // (2^28 pixels, 2^30 bytes), checked before anything is allocated. Pixels
  // the data does not hold come out transparent black.
  [[nodiscard]] VBytes DecodePixels();
  // A << 24 | R << 16 | G << 8 | B of pixel x in stored row r (rows counted
  // from the start of the pixel bytes); 0 for any pixel it cannot produce.
  uint32_t PixelAt(int64_t x, int64_t r) const;
  // ((width x bitCount + 31) / 32) x 4; 0 when width <= 0 or the result
  // reaches 2^31 - 1.
  uint32_t RowStride() const;
  void Reset();

  uint16_t fileType;
  uint32_t fileSize;
  uint16_t reserved1, reserved2;
  uint32_t dataOffset;
  uint32_t infoSize;
  int32_t width;
  int32_t height;  // positive: rows bottom-up; negative: top-down
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;  // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG
  uint32_t imageSize;
  int32_t xPelsPerMeter, yPelsPerMeter;
  uint32_t colorsUsed, colorsImportant;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t redShift, redBits, greenShift, greenBits, blueShift, blueBits, alphaShift, alphaBits;
  VBytes palette;  // 4 bytes per entry: blue, green, red, reserved
  VBytes pixels;   // the pixel bytes as stored

 private:
  bool Fail(int code, const char* text);
};

}  // namespace velmo
