// HPACK block decoding against one persistent decoder table, the way a
// session feeds a connection's blocks. The first byte splits the input into
// blocks (its low 5 bits give the block length unit); every block is decoded
// with room for 64 fields. Checks: no crash, the table never exceeds its
// size, decoded fields pass the field check, a failed block is not fatal to
// the process.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VHpack.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t unit = size_t(data[0] & 31) + 1;
  ++data;
  --size;
  VHpackTable table;
  VHpackField fields[64];
  size_t pos = 0;
  while (pos < size) {
    size_t n = size - pos;
    if (n > unit * 16) n = unit * 16;
    int count = 0;
    if (HpackDecodeBlock(table, data + pos, n, fields, 64, &count)) {
      bool regular = false;
      for (int i = 0; i < count; ++i) {
        if (!ValidateHttp2Field(fields[i].name.Data(), fields[i].name.Length(), fields[i].value.Data(),
                                fields[i].value.Length(), regular))
          abort();
      }
    }
    if (table.usedSize > table.maxSize || table.maxSize > 4096) abort();
    pos += n;
  }
  // Huffman decoding alone, with an output buffer of the decoder's size.
  size_t cap = size * 2 + 32;
  uint8_t* out = static_cast<uint8_t*>(malloc(cap));
  size_t got = 0;
  if (out && HuffmanDecode(data, size, out, cap, &got) && got > cap) abort();
  free(out);
  return 0;
}
