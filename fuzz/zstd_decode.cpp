// ZstdDecompress on hostile input, differential against libzstd
// (ZSTD_decompress). Seeds: tests/Compress/codings/*.zst.
// When both decode, the bytes must be the same. Inputs only one side takes
// are the documented differences: blocks above 128 KiB, a Huffman-weight
// table of accuracy log 7 and literal streams whose sizes differ from the
// quarter split (ours takes them); offsets beyond the window, which libzstd
// does not check in one-shot decoding (ours refuses them).
// velmo-fuzz-libs: zstd
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VZstd.h"

extern "C" {
size_t ZSTD_decompress(void* dst, size_t dstCapacity, const void* src, size_t compressedSize);
unsigned ZSTD_isError(size_t code);
}

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const int64_t cap = 4 << 20;
  bool ok = false;
  VBytes ours = ZstdDecompress(VBytes(data, uint32_t(size)), cap, &ok);
  if (!ok && ours.Size() != 0) abort();  // never partial output
  if (ours.Size() > size_t(cap)) abort();
  static uint8_t lib[4 << 20];
  size_t r = ZSTD_decompress(lib, sizeof lib, data, size);
  if (ok && !ZSTD_isError(r)) {
    if (ours.Size() != r || memcmp(ours.Data(), lib, r) != 0) abort();
  }
  return 0;
}
