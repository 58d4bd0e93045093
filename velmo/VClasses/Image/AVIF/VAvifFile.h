// VAvifFile: AVIF still images (ISO base media file with an AV1 item).
// This build carries no AV1 decoder: loading fails with code 6 and
// DecodePixels answers false, so the decoding entry returns no image.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

// True for 16 bytes to 1 GiB whose ftyp box lists the brand "avif" or
// "avis". This build recognises no AVIF file.
bool IsAvif(const uint8_t* data, size_t len);

class VAvifFile : public VImageFile {
 public:
  VAvifFile();
  ~VAvifFile() override;
  bool LoadFromMemory(const uint8_t* data, size_t len) override;
  VBytes SaveToBuffer() override { return VBytes(); }
  bool ProbeMemory(const uint8_t* data, size_t len) override { return IsAvif(data, len); }
  const char* FormatName() override { return "AVIF"; }
  const char* MimeType() override { return "image/avif"; }
  VVariantMap* GetInfo() override { return nullptr; }
  // Sets width and height to 0, then the RGBA8 image; false unless a file
  // with a known size is loaded.
  bool DecodePixels(VBytes& rgba, int& width, int& height) const;
};

}  // namespace velmo
