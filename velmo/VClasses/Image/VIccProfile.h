// Colour conversion of decoded RGBA8 images into sRGB, in place: from an
// embedded ICC profile (ICC.1:2010, RGB data only), from primaries and a
// white point, or from Display P3. Alpha is never touched. Each function
// returns true only when it changed the pixels; false means the input was
// refused or unsupported, or already close enough to sRGB, and the pixels
// are then unchanged.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// The profile's matrix/TRC route (rXYZ, gXYZ, bXYZ with curv or para
// curves), else its A2B0 lut8 or lut16 with an XYZ or Lab connection space.
// Every offset and size is checked against profileLen before it is read.
[[nodiscard]] bool ApplyIccProfile(const uint8_t* profile, size_t profileLen, uint8_t* rgba, int64_t pixelCount);

// Chromaticities as CIE xy; gamma is the exponent of the source decoding
// curve, any value outside (0.01, 32] meaning the sRGB curve. Adapts the
// white to D65 with the Bradford transform.
bool ConvertPrimariesToSrgb(float whiteX, float whiteY, float redX, float redY, float greenX, float greenY,
                            float blueX, float blueY, float gamma, uint8_t* rgba, int64_t pixelCount);
bool ConvertDisplayP3ToSrgb(uint8_t* rgba, int64_t pixelCount);

// Per pixel: decode each channel through its 256-entry curve (linear light
// 0..1), multiply by the 3 x 3 matrix (row-major, linear source RGB to
// linear sRGB) and encode as sRGB.
void ApplyMatrixAndCurves(const float matrix[9], const float* curveR, const float* curveG, const float* curveB,
                          uint8_t* rgba, int64_t pixelCount);

// Linear light to an 8-bit sRGB value (IEC 61966-2-1); NaN and values not
// above 0 give 0.
uint8_t SrgbEncode(float linear);

}  // namespace velmo
