// The icon reader on hostile files: load, decode every entry and choose the
// one to show; a shown image has width x height x 4 bytes.
#include <stdint.h>
#include <stdlib.h>
#include "VIcoFile.h"
#include "VImageLimits.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  VIcoFile ico;
  (void)ico.ProbeMemory(data, size);
  if (!ico.LoadFromMemory(data, size)) return 0;
  for (int i = 0; i < ico.Count() && i < 8; i++) {
    VBytes rgba;
    ico.DecodeEntry(rgba, i);
  }
  int w = 0, h = 0;
  VBytes rgba;
  if (DecodeBestIcoEntry(ico, &w, &h, &rgba) && rgba.Size() != uint64_t(w) * uint64_t(h) * 4) abort();
  return 0;
}
