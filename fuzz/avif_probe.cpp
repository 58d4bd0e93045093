// AVIF files on hostile input: the brand tests, the image-file class (load,
// published header) and the lenient box-tree parse. A failed load leaves the
// object empty; every range the parser hands out lies inside the input.
#include <stdint.h>
#include <stdlib.h>
#include "AVIF/VAvifBoxes.h"
#include "AVIF/VAvifFile.h"
#include "VImageLimits.h"
#include "VVariantMap.h"

using namespace velmo;

namespace {
void CheckRange(const uint8_t* p, int64_t n, const uint8_t* data, size_t size) {
  if (!p) return;
  if (n < 0 || p < data || p + n > data + size) abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  (void)IsAvif(data, size);
  (void)AvifIsHeifBrand(data, size);
  VAvifFile avif;
  if (!avif.LoadFromMemory(data, size)) {
    if (avif.IsLoaded() || avif.SaveToBuffer().Size() != 0) abort();
  } else if (avif.info.width == 0 || avif.info.height == 0) {
    abort();
  }
  VVariantMap* info = avif.GetInfo();
  if (info) info->Release();

  static AvifParseState state;
  if (AvifParseBoxes(data, size, &state, true)) {
    CheckRange(state.idat, state.idatSize, data, size);
    CheckRange(state.mdat, state.mdatSize, data, size);
    if (state.propertyCount > kAvifMaxProperties || state.itemCount > kAvifMaxItems) abort();
    for (int i = 1; i <= state.propertyCount; ++i)
      CheckRange(state.properties[i].data, state.properties[i].dataSize, data, size);
    for (int i = 0; i < state.itemCount; ++i)
      if (state.items[i].extentCount > kAvifMaxExtents || state.items[i].propertyCount > kAvifMaxItemProperties)
        abort();
  }
  return 0;
}
