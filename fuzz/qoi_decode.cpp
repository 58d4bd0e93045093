// The QOI codec on hostile files: decode, then encode what was decoded and
// decode that again: the pixels must come back unchanged.
#include <stdint.h>
#include <stdlib.h>
#include "VImageLimits.h"
#include "VQoiFile.h"
#include "VRuntime.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VQoiFile qoi;
  (void)qoi.ProbeMemory(data, size);
  if (!qoi.LoadFromMemory(data, size)) return 0;
  if (qoi.pixels.Size() != uint64_t(qoi.width) * qoi.height * 4) abort();
  VBytes encoded = qoi.SaveToBuffer();
  if (encoded.Size() == 0) abort();
  QoiHeader h;
  VBytes back = QoiDecode(encoded.Data(), encoded.Size(), &h);
  if (back.Size() != qoi.pixels.Size() || velmo::memcmp(back.Data(), qoi.pixels.Data(), back.Size()) != 0) abort();
  if (h.width != qoi.width || h.height != qoi.height || h.channels != 4) abort();
  return 0;
}
