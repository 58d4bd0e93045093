// The decoding entry on hostile input: the first byte picks a name hint, the
// rest is decoded. A decoded image must pass the entry's own size check.
#include <stdint.h>
#include <stdlib.h>
#include "VDecodeImage.h"
#include "VImageLimits.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kHints[] = {"", ".tga", ".ico", ".psd", ".svg", ".avif", ".dng"};
  if (size < 1 || size > (4 << 20)) return 0;
  const char* hint = kHints[data[0] % (sizeof kHints / sizeof kHints[0])];
  ++data;
  --size;
  // An SVG stroke may visit 2048 x 2048 pixels per segment: keep SVG inputs
  // small so that one input stays cheap.
  const bool svgHint = data[-1] % (sizeof kHints / sizeof kHints[0]) == 4;
  const ImageFormat sniffed = SniffImageFormat(data, size);
  if (size > 16384 && (sniffed == ImageFormat_Svg || (sniffed == ImageFormat_Unknown && svgHint))) return 0;
  int w = 0, h = 0;
  bool progressive = true;
  VBytes rgba;
  if (DecodeImageEx(data, size, VString(hint), &w, &h, &rgba, &progressive)) {
    if (!CheckRgbaSize(rgba, w, h)) abort();
  } else if (progressive) {
    abort();
  }
  return 0;
}
