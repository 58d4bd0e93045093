// Variable-length-code LZW shared by the GIF reader and the TIFF LZW
// decoder: the dictionary (prefix code + suffix byte per entry), the output
// it writes into, and the GIF decoder built on them.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// The dictionary and the output of one LZW decode. Entry k is the string of
// entry prefix[k] followed by suffix[k]; a root (a single byte) has the
// prefix kLzwRoot.
struct LzwState {
  static constexpr int kCodes = 4096;
  static constexpr uint16_t kLzwRoot = 0xFFFF;
  uint16_t prefix[kCodes];
  uint8_t suffix[kCodes];
  int64_t limit;       // bytes the output may hold; 0 or less: no limit
  uint64_t produced;   // bytes written to out so far
  uint64_t capacity;   // bytes allocated in output
  VBytes output;
  uint8_t* out;
};

// Empties the output and sets codes 0..2^rootBits - 1 as roots (rootBits at
// most 12). limit and the first allocation (capacity bytes, at least 1,
// lowered to a positive limit) as given; false when it cannot be allocated.
[[nodiscard]] bool LzwInit(LzwState* state, int rootBits, int64_t limit, uint64_t capacity);

// Appends the string of dictionary code `code` to the output. False for a
// code above 4095, a prefix chain longer than 4096 entries (a broken or
// circular dictionary), a string that would pass a positive limit, or when
// the output cannot grow (to max(2 x capacity, needed), capped at 2^31 - 2
// and at a positive limit).
[[nodiscard]] bool LzwEmitString(LzwState* state, int code);

// The bytes produced so far, cut to their count; the state's output is left
// empty.
VBytes LzwTakeOutput(LzwState* state);

// GIF LZW (GIF89a appendix F: codes least significant bit first, clear and
// end codes after the roots, widths up to 12 bits, no deferred clear).
// Empty for null or empty data, a negative limit, a minimum code size
// outside 2..8, a code beyond the next free one (or equal to it with no
// previous code or a full table), or a failed emit; the end code or the end
// of the data returns what was produced. limit caps the output (0: none).
[[nodiscard]] VBytes GifLzwDecode(const uint8_t* data, size_t length, int minCodeSize, int64_t limit);

}  // namespace velmo
