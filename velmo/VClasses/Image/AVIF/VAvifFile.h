// VAvifFile: AVIF still images (ISO base media file with AV1 image items).
//
// Loading checks the "ftyp" brand, parses the box tree once for the displayed
// size, bit depth and a few flags (AvifProbe), and keeps a private copy of the
// file. DecodePixels runs the whole AVIF decoder (VAvifDecode.h) on that copy,
// parsing the box tree again.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VAvifBoxes.h"
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

// The AVIF layer's pixel budget (2^28). Only the test-only budget of
// VImageLimits.h lowers the cap applied to it.
constexpr uint64_t kAvifMaxPixels = uint64_t(1) << 28;

struct AvifInfo {
  uint32_t width;     // displayed size: after the clean aperture and rotation
  uint32_t height;
  uint8_t bitDepth;   // 8, 10 or 12
  uint8_t monochrome;
  uint8_t hasAlpha;
  uint8_t isSequence;  // the "avis" brand
};

// The summary of a file: 16 bytes to 2^30, an AVIF brand, a parsable box tree
// and a usable "ispe" size. Zeroes info first.
[[nodiscard]] bool AvifProbe(const uint8_t* data, size_t len, AvifInfo* info);

class VAvifFile : public VImageFile {
 public:
  VAvifFile();
  ~VAvifFile() override;

  // Codes: 4 "not AVIF (invalid buffer size or NULL)" (null, fewer than 16
  // or more than 2^30 bytes), 4 "not AVIF (ftyp brand mismatch)", 5 "AVIF
  // box tree parse failed (meta/iprp/ipco/ispe)", 7 "AVIF raw buffer OOM".
  // A failed load leaves the object empty; data may point into the object's
  // own kept copy.
  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  // The kept file (shared), empty when nothing is loaded.
  [[nodiscard]] VBytes SaveToBuffer() override { return loaded ? fileBytes : VBytes(); }
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override { return IsAvif(data, len); }
  const char* FormatName() override { return "AVIF"; }
  const char* MimeType() override { return "image/avif"; }
  // Keys: 1 width, 2 height (u32); 3 bitDepth (u16: the map's boolean type
  // holds only 0 or 1); 4 monochrome, 5 hasAlpha, 6 isSequence (bool); 7 the
  // kept file. Reports the current summary whether or not a file is loaded.
  VVariantMap* GetInfo() override;

  // Sets width and height to 0, then the RGBA8 image (rows top-down, R G B
  // A); false unless a file with a known size is loaded and decodes. Sets no
  // error; rgba is replaced only on success.
  [[nodiscard]] bool DecodePixels(VBytes& rgba, int& width, int& height) const;

  AvifInfo info;
  VBytes fileBytes;

 private:
  void Reset();
  bool Fail(int code, const char* text);
};

}  // namespace velmo
