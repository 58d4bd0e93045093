// The TIFF reader on hostile files: load, decode the first image, walk the
// IFD functions over the first IFD, save and load again; a decoded image has
// width x height x 4 bytes. Decoders work under the test-only pixel budget
// (2^22) so one input costs milliseconds.
#include <stdint.h>
#include <stdlib.h>
#include "VImageLimits.h"
#include "VTiffFile.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  TiffHeader header;
  if (ParseTiffHeader(data, size, &header)) {
    TiffEntry entries[256];
    int n = ReadTiffIfd(data, size, header.firstIfdOffset, header.bigEndian, entries, 256, nullptr);
    for (int i = 0; i < n; i++) {
      uint32_t v;
      (void)TiffEntryValue(entries[i], header.bigEndian, &v);
    }
  }
  VTiffFile tiff;
  (void)tiff.ProbeMemory(data, size);
  if (!tiff.LoadFromMemory(data, size)) return 0;
  VBytes rgba;
  tiff.DecodePixels(rgba);
  if (rgba.Size() && rgba.Size() != uint64_t(tiff.Width()) * tiff.Height() * 4) abort();
  VBytes back = tiff.SaveToBuffer();
  VTiffFile again;
  if (!again.LoadFromMemory(back.Data(), back.Size())) abort();
  return 0;
}
