// BrotliDecompress on hostile input, differential against libbrotli
// (BrotliDecoderDecompress). Seeds: tests/Compress/codings/*.br.
// When both decode, the bytes must be the same. Inputs only one side takes
// are the documented differences: non-zero fill bits before uncompressed
// data and metadata and an MLEN whose last nibble is 0 (ours takes them); a
// dictionary word that transforms to nothing (ours refuses it).
// velmo-fuzz-libs: brotlidec
#include <brotli/decode.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VBrotli.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const int64_t cap = 4 << 20;
  bool ok = false;
  VBytes ours = BrotliDecompress(VBytes(data, uint32_t(size)), cap, &ok);
  if (!ok && ours.Size() != 0) abort();  // never partial output
  if (ours.Size() > size_t(cap)) abort();
  static uint8_t lib[4 << 20];
  size_t libSize = sizeof lib;
  bool libOk = BrotliDecoderDecompress(size, data, &libSize, lib) == BROTLI_DECODER_RESULT_SUCCESS;
  if (ok && libOk) {
    if (ours.Size() != libSize || memcmp(ours.Data(), lib, libSize) != 0) abort();
  }
  return 0;
}
