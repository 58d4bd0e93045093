// WebP encoders: whole files (or the "ALPH" payload) from RGBA8 pixels.
//
// Pixels are R, G, B, A bytes, rows top-down without gaps. Every function
// keeps nothing between calls and starts no thread. On failure `result` is
// left as it was, except that it is left empty when only the final output
// buffer could not be had.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// A lossless file (RIFF/WEBP/VP8L): sides 1..16384, at most 2^26 pixels.
// The predictor transform (8 x 8 blocks) is used on images with few repeats,
// the subtract-green transform always.
[[nodiscard]] bool WebpEncodeLossless(const uint8_t* rgba, int width, int height, VBytes& result);
[[nodiscard]] bool Vp8lEncodeImage(const uint8_t* rgba, int width, int height, VBytes& result);

// A lossy file: one VP8 key frame (sides 1..16383, at most 2^28 pixels),
// with an "ALPH" chunk in the extended layout when some alpha is below 255.
// Quality 1..100 (clamped) sets the quantiser index (12700 - 127 q) / 100
// and the loop-filter level (100 - q) / 4.
[[nodiscard]] bool WebpEncodeLossy(const uint8_t* rgba, int width, int height, int quality, VBytes& result);

// The payload of an "ALPH" chunk for the alpha bytes of the pixels: header
// 0x0D (VP8L-compressed, gradient filter), then a VP8L image stream without
// transforms whose green channel carries the filtered alpha.
[[nodiscard]] bool AlphEncode(const uint8_t* rgba, int width, int height, VBytes& result);

}  // namespace velmo
