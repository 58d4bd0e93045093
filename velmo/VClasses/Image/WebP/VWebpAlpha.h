// "ALPH" chunks (RFC 9649 2.7.1.3 "Alpha"): the alpha plane of a lossy image.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// Decodes an "ALPH" payload (header byte, then raw or VP8L-compressed data)
// for a width x height image and writes the plane into the A bytes of
// `rgba` (width * height * 4 bytes). Compression methods 2 and 3 are
// refused; header bits 4-7 are ignored. The RGBA bytes are written only when
// the whole plane decoded.
[[nodiscard]] bool AlphDecode(const uint8_t* data, size_t len, int width, int height, uint8_t* rgba);

}  // namespace velmo
