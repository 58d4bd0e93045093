// AvifEncode: an RGBA8 image as a complete AVIF still-image file: one AV1
// colour item and, when some pixel is not fully opaque, an AV1 alpha item
// that is an auxiliary image of it.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// quality is clamped to 1..100; 100 is lossless. Fails (out untouched) on a
// null image, a side outside 1..65536, more than 2^28 pixels or 2^30 bytes,
// an encoder or allocation failure.
[[nodiscard]] bool AvifEncode(const uint8_t* rgba, int32_t width, int32_t height, int32_t quality, VBytes* out);
// AvifEncode at quality 100: what the snapshot encoder writes.
[[nodiscard]] bool AvifEncodeRgba(const uint8_t* rgba, int32_t width, int32_t height, VBytes* out);
// The size tests of AvifEncode alone: 1..65536 per side, at most 2^28 pixels
// and 2^30 bytes of RGBA.
bool AvifEncodeSizeAllowed(int32_t width, int32_t height);

#ifdef VELMO_TEST_HOOKS
// Stands in for Av1EncodeRgba (alphaItem false) and Av1EncodeAlpha (true),
// given the quality the writer asks for; null restores the encoder.
using AvifTestEncoder = bool (*)(bool alphaItem, int32_t quality, VBytes* obus, VBytes* configObus);
void AvifSetTestEncoder(AvifTestEncoder encoder);
#endif

}  // namespace velmo
