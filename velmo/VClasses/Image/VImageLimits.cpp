#include "VImageLimits.h"

namespace velmo {

#ifdef VELMO_TEST_HOOKS
namespace {
constinit uint64_t gPixelBudget = 0;
}

void ImageTestSetPixelBudget(uint64_t pixels) { __atomic_store_n(&gPixelBudget, pixels, __ATOMIC_RELEASE); }
#endif

uint64_t ImagePixelCap(uint64_t formatCap) {
#ifdef VELMO_TEST_HOOKS
  uint64_t budget = __atomic_load_n(&gPixelBudget, __ATOMIC_ACQUIRE);
  if (budget && budget < formatCap) return budget;
#endif
  return formatCap;
}

bool ImageSizeFits(uint64_t width, uint64_t height, uint64_t maxPixels, uint64_t bytesPerPixel,
                   uint64_t maxBytes) {
  if (width == 0 || height == 0) return false;
  if (width > 0xffffffffull || height > 0xffffffffull) return false;
  uint64_t pixels = width * height;  // < 2^64: both factors are below 2^32
  if (pixels > ImagePixelCap(maxPixels)) return false;
  if (bytesPerPixel && pixels > maxBytes / bytesPerPixel) return false;
  return true;
}

bool ImageDataCovers(uint64_t pixels, uint64_t available, uint64_t needed) {
  if (pixels <= kImageShortDataPixels || available >= needed) return true;
  return available >= needed - needed / 2;
}

}  // namespace velmo
