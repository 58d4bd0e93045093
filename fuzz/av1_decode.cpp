// AV1 OBU streams on hostile input: the decoder entry (OBU headers, sequence
// and frame headers, the codec state's allocation, tile groups and the tile
// data: partitions, mode info, palettes, loop-restoration units) with the
// first bytes, when they parse as OBUs, also given as configuration OBUs.
// The pixel budget is lowered to 2^20 so a fuzzed frame size stays cheap.
#include <stdint.h>
#include <stdlib.h>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1SequenceHeader.h"
#include "VImageLimits.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageTestSetPixelBudget(uint64_t(1) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  Av1Picture picture;
  if (Av1Decode(data, int32_t(size), picture, nullptr, 0)) {
    if (picture.width == 0 || picture.height == 0 || picture.planes[0].Size() == 0) abort();
  }
  // The first byte picks a split: the bytes before it act as av1C's
  // configuration OBUs.
  const size_t split = data[0] % (size < 64 ? size : 64);
  if (split > 1 && split < size) {
    Av1Picture p2;
    if (Av1Decode(data + split, int32_t(size - split), p2, data + 1, int32_t(split - 1))) {
      if (p2.width == 0 || p2.height == 0 || p2.planes[0].Size() == 0) abort();
    }
  }
  Av1SequenceHeader seq;
  (void)Av1ParseSequenceHeader(data, int32_t(size), &seq);
  return 0;
}
