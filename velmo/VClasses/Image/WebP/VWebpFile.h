// VWebpFile: WebP files (RIFF "WEBP": lossless VP8L, lossy VP8 with an
// optional "ALPH" plane, extended files and animations, of which the first
// frame is composited on its canvas).
//
// Loading checks the container and keeps a private copy of the file with a
// header summary; DecodePixels decodes that copy from the start every time.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"
#include "VWebpContainer.h"

namespace velmo {

class VWebpFile : public VImageFile {
 public:
  VWebpFile();
  ~VWebpFile() override;

  // Codes: 4 "not WebP (invalid buffer size or NULL)" (null, fewer than 12
  // or more than 2^30 bytes), 4 "not WebP (RIFF + WEBP magic mismatch)",
  // 5 "WebP sub-chunk header parse failed", 7 "WebP raw buffer OOM". A
  // failed load leaves the object empty; data may point into the object's
  // own kept copy.
  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  // The kept file (shared), empty when nothing is loaded.
  [[nodiscard]] VBytes SaveToBuffer() override;
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override { return IsWebp(data, len); }
  const char* FormatName() override { return "WebP"; }
  const char* MimeType() override { return "image/webp"; }
  // Keys: 1 width, 2 height (u32); 3 kind (u16: 0 nothing, 1 VP8, 2 VP8L,
  // 3 VP8X); 4 hasAlpha, 5 hasAnimation, 6 hasIcc, 7 hasExif, 8 hasXmp
  // (bool); 9 the kept file.
  VVariantMap* GetInfo() override;

  // RGBA8 of the still image, or of an animation's first frame on its
  // canvas. On failure the outputs are not defined. Sets no error.
  [[nodiscard]] bool DecodePixels(VBytes& rgba, int& width, int& height) const;
  void Reset();

  WebpHeaderInfo info;
  VBytes fileBytes;

 private:
  bool Fail(int code, const char* text);
};

}  // namespace velmo
