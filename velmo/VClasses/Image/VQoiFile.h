// VQoiFile: QOI files ("Quite OK Image format", specification 1.0). Loading
// decodes the whole file into RGBA8 pixels that the object keeps; saving
// encodes them as a four-channel file.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

struct QoiHeader {
  uint32_t width;
  uint32_t height;
  uint8_t channels;    // 3 or 4
  uint8_t colorspace;  // 0 sRGB with linear alpha, 1 all linear
};

// Not null, at least 14 bytes, "qoif".
[[nodiscard]] bool IsQoiMagic(const uint8_t* data, size_t len);
// RGBA8 of width x height pixels, empty on failure: bad header or end
// marker, more than 2^28 pixels, more pixels than the chunk bytes could
// encode (62 per byte), or chunks that run out or into the end marker.
[[nodiscard]] VBytes QoiDecode(const uint8_t* data, size_t len, QoiHeader* header);
// A QOI file of width x height pixels of `channels` bytes each (3 or 4);
// empty for bad arguments or more than 429496725 pixels (so the worst case,
// 5 bytes a pixel plus 22, stays below 2^31).
[[nodiscard]] VBytes QoiEncode(const uint8_t* pixels, uint32_t width, uint32_t height, int channels, int colorspace);

class VQoiFile : public VImageFile {
 public:
  VQoiFile();
  ~VQoiFile() override;

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  [[nodiscard]] VBytes SaveToBuffer() override;
  // "qoif", at least 22 bytes, and the end marker as the last 8.
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override;
  const char* FormatName() override { return "QOI"; }
  const char* MimeType() override { return "image/qoi"; }
  // Keys: 1 width, 2 height (u32); 3 channels, 4 colorspace (whole bytes);
  // 5 the pixels.
  VVariantMap* GetInfo() override;

  // A << 24 | R << 16 | G << 8 | B; 0 outside the image or the buffer.
  uint32_t PixelAt(uint32_t x, uint32_t y) const;

  uint32_t width, height;
  uint8_t channels, colorspace;
  VBytes pixels;  // width x height x 4, rows top-down

 private:
  bool Fail(int code, const char* text);
  void Clear();
};

}  // namespace velmo
