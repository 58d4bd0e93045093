// PSD (version 1) and PSB (version 2) files: the merged composite image
// stored after the layer data, as RGBA8. Layers, masks and effects are
// skipped. Grayscale, duotone (its grey channel), indexed, RGB and CMYK
// documents of 8 or 16 bits per channel, raw or PackBits, are decoded.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

struct PsdHeader {
  uint16_t version;  // 1 PSD, 2 PSB
  uint16_t channels;
  uint32_t height;
  uint32_t width;
  uint16_t depth;      // bits per channel
  uint16_t colorMode;  // 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab
};

// 6 bytes to 1 GiB, "8BPS", version 1 or 2.
[[nodiscard]] bool IsPsd(const uint8_t* data, size_t len);

// The 26-byte header: 6 reserved zero bytes, 1..56 channels, sides 1..30000
// (PSD) or 1..300000 (PSB), depth 1, 8, 16 or 32, colour mode 0..4 or 7..9.
[[nodiscard]] bool ParsePsdHeader(const uint8_t* data, size_t len, PsdHeader* out);

// The composite image as RGBA8 (width x height x 4 bytes); false and nothing
// returned for anything refused or truncated. CMYK planes store 255 for no
// ink; 16-bit samples give their most significant byte.
[[nodiscard]] bool DecodePsd(const uint8_t* data, size_t len, int* width, int* height, VBytes* rgba);

}  // namespace velmo
