// Conversion of a decoded AV1 picture (16-bit planes of 8, 10 or 12-bit
// samples, 4:0:0 to 4:4:4) into RGBA8: rows top-down, 4 x width bytes per
// row, alpha 255. Matrices: identity, BT.709, BT.2020 and BT.601 for every
// other code; limited and full range; every chroma sample position of the
// sequence header (bilinear chroma upsampling). No gamut or transfer
// conversion takes place.
//
// Also the AVIF layer's alpha step: merging a decoded alpha item into the
// colour image and undoing premultiplication.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

struct Av1Picture;
class VWorkerPool;

// The picture as RGBA8 in rgba. matrixCoefficients < 0 takes the picture's
// matrix_coefficients; fullRange < 0 takes the picture's range flag, any
// other value means full range when non-zero. False for an empty or
// oversized picture (a side above 65536, more than kAv1MaxPixels pixels,
// 4 x width x height above 2^31 - 1), a depth other than 8, 10 or 12, an
// empty luma plane or planes smaller than their stated geometry (rgba then
// untouched), an output that cannot be allocated, or a colour picture with
// an empty chroma plane (rgba then holds a buffer of the right size with
// unspecified contents). rgba is written in place when it already has the
// right size and no other holder; otherwise it is replaced.
[[nodiscard]] bool Av1ToRgba(const Av1Picture& picture, VBytes& rgba, int32_t matrixCoefficients, int32_t fullRange);

// As Av1ToRgba; rows are split over pool (null: none) for pictures of at
// least 76,800 pixels when there is more than one processor.
[[nodiscard]] bool Av1ConvertToRgba(const Av1Picture& picture, VBytes& rgba, int32_t matrixCoefficients, int32_t fullRange,
                      VWorkerPool* pool);

// What the row functions read: the planes (both chroma planes addressed
// with plane 1's geometry), the output, and the constants of the resolved
// range and depth. It lives on the converter's stack for one call.
struct Av1RgbaJob {
  const uint16_t* planes[3];
  int32_t lumaStride;
  int32_t chromaWidth, chromaHeight, chromaStride;
  int32_t width, height;  // luma samples
  int32_t subsamplingX, subsamplingY, chromaSamplePosition;
  uint8_t* out;  // row y starts at out + 4 * width * y
  int32_t bitDepth;
  int32_t fullRange;   // 0 or 1
  int32_t maxValue;    // 2^bitDepth - 1
  int32_t lumaBlack;   // 16 << (bitDepth - 8)
  int32_t lumaSpan;    // 219 << (bitDepth - 8)
  int32_t chromaSpan;  // 224 << (bitDepth - 8)
  int32_t chromaZero;  // 1 << (bitDepth - 1)
  // Colour-difference weights in Q14: Cr->R, Cb->G, Cr->G, Cb->B.
  int32_t crR, cbG, crG, cbB;
};

// Rows [begin, end) of job (an Av1RgbaJob) by the general YCbCr path.
void Av1ConvertRows(void* job, int32_t begin, int32_t end);
// Rows [begin, end) of an 8-bit full-range 4:2:0 picture at chroma sample
// position 0 with even width and chroma width = width / 2: the same bytes
// as Av1ConvertRows, sixteen pixels at a time with 128-bit SIMD.
void Av1Convert420Rows(void* job, int32_t begin, int32_t end);

// The chroma value of one plane at luma position (x, y), on the plane's
// own scale; plane indices are clamped into the plane.
uint32_t Av1SampleChroma(const uint16_t* plane, int32_t planeWidth, int32_t planeHeight, int32_t planeStride,
                         int32_t x, int32_t y, int32_t lumaWidth, int32_t lumaHeight, int32_t subsamplingX,
                         int32_t subsamplingY, int32_t chromaSamplePosition);

// The AVIF alpha step on an RGBA8 image of width x height: the A byte of
// every pixel inside both images becomes the alpha image's R byte at the
// same position (pixels outside the alpha image keep theirs). Then, when
// premultiplied, every pixel with 0 < A < 255 gets R, G and B replaced by
// min(255, (c x 255 + A / 2) / A). False (rgba unchanged) when either
// buffer is smaller than its stated size or rgba cannot be unshared.
[[nodiscard]] bool AvifMergeAlpha(VBytes& rgba, uint32_t width, uint32_t height, const VBytes& alphaRgba, uint32_t alphaWidth,
                    uint32_t alphaHeight, bool premultiplied);
// Undoes premultiplied alpha on count RGBA8 pixels in place (A 0 and 255
// are left as they are).
void AvifUnpremultiply(uint8_t* rgba, size_t count);

#ifdef VELMO_TEST_HOOKS
// Test builds only: 0 normal; 1 every picture takes the general row path (no
// fast forms); 2 the 4:2:0 fast form runs one column at a time (no SIMD);
// 3 its SIMD steps keep to the x86-64 baseline (SSE2) even with SSSE3.
void Av1TestSetRgbaPath(int32_t mode);
#endif

}  // namespace velmo
