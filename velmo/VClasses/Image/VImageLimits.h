// Size checks shared by the image decoders.
//
// Every decoder computes width x height (and x bytes per pixel) in 64 bits
// and checks it against its format's cap before it allocates a pixel buffer
// or walks the pixels. Fuzz targets and tests lower every cap at once
// through the test-only pixel budget, so a fuzzed header that asks for a
// large picture costs milliseconds instead of seconds.
#pragma once
#include <stdint.h>

namespace velmo {

// The entry's rule for an RGBA8 result: w*h <= 2^28 and 4*w*h <= 2^30.
constexpr uint64_t kImageMaxPixels = uint64_t(1) << 28;
constexpr uint64_t kImageMaxRgbaBytes = uint64_t(1) << 30;

// The pixel cap a decoder applies: formatCap, lowered to the test-only
// budget while one is set (never raised).
uint64_t ImagePixelCap(uint64_t formatCap);

// True when w*h (computed in 64 bits; w, h < 2^32) is non-zero, at most
// ImagePixelCap(maxPixels), and w*h*bytesPerPixel is at most maxBytes.
bool ImageSizeFits(uint64_t width, uint64_t height, uint64_t maxPixels = kImageMaxPixels,
                   uint64_t bytesPerPixel = 4, uint64_t maxBytes = kImageMaxRgbaBytes);

// Data that ends early. A decoder whose format lets a picture's data run
// short (the rest keeps a fill) decodes a short picture only when its data
// could cover at least half of it, so that a file of a few hundred bytes
// cannot claim a picture of a gigabyte: `available` is the most the data
// present can yield even at the format's densest coding (bytes of raw
// samples, blocks, pixels), `needed` what the picture takes in the same
// unit. Pictures of at most kImageShortDataPixels pixels are decoded
// however short their data (their cost is negligible). Asked before the
// picture is allocated.
constexpr uint64_t kImageShortDataPixels = uint64_t(1) << 16;
bool ImageDataCovers(uint64_t pixels, uint64_t available, uint64_t needed);

#ifdef VELMO_TEST_HOOKS
// Test builds only: every decoder's pixel cap becomes min(cap, pixels);
// 0 removes the budget. Fuzz targets set 2^22.
void ImageTestSetPixelBudget(uint64_t pixels);
#endif

}  // namespace velmo
