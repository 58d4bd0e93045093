// VTgaFile: Truevision TGA files (types 1, 2, 3 and their run-length forms
// 9, 10, 11; 8 to 32 bits a pixel). Loading checks the 18-byte header and
// keeps the whole file; decoding unpacks it into RGBA8; saving returns the
// kept bytes unchanged.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

struct TgaHeader {
  uint8_t idLength;
  uint8_t colorMapType;  // 0 none, 1 present
  uint8_t imageType;     // 0, 1, 2, 3, 9, 10, 11
  uint16_t colorMapStart;
  uint16_t colorMapLength;
  uint8_t colorMapDepth;
  uint16_t xOrigin, yOrigin;
  uint16_t width, height;
  uint8_t pixelDepth;
  uint8_t descriptor;
  bool topToBottom;  // descriptor bit 5
  bool rle;          // image type 9, 10 or 11
};

// The header checks (no signature exists): at least 18 bytes, colour-map
// type 0 or 1, a known image type and pixel depth, a non-empty size for a
// real image, a colour map for colour-mapped types and a known entry size.
[[nodiscard]] bool ParseTgaHeader(const uint8_t* data, size_t len, TgaHeader* out);

class VTgaFile : public VImageFile {
 public:
  VTgaFile();
  ~VTgaFile() override;

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  [[nodiscard]] VBytes SaveToBuffer() override { return loaded ? raw : VBytes(); }
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override {
    return ParseTgaHeader(data, len, nullptr);
  }
  const char* FormatName() override { return "TGA"; }
  const char* MimeType() override { return "image/x-tga"; }
  // Keys: 1 width, 2 height (u32); 3 pixel depth, 4 image type (whole
  // bytes); 5 top-to-bottom, 6 rle (0 or 1); 7 the file's bytes.
  VVariantMap* GetInfo() override;

  // RGBA8 of width x height (at most 2^26 pixels), empty on failure. Pixels
  // the data does not reach decode from zero values.
  [[nodiscard]] VBytes DecodePixels();

  TgaHeader header;
  VBytes raw;

 private:
  bool Fail(int code, const char* text);
  void Clear();
  uint64_t ColorMapBytes() const;
};

}  // namespace velmo
