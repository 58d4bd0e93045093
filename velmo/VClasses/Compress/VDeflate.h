// DEFLATE encoder (RFC 1951): whole buffers at levels 1 to 9, and segments
// of a never-ending stream that may refer back into earlier data.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// A complete raw DEFLATE stream ending with a final block. Level 0 or less
// gives stored blocks; levels above 9 act as 9. Empty on refusal (null data
// with len > 0, len < 0, len > 2^30 - 1) or when memory runs out; an empty
// input gives 03 00.
VBytes DeflateBlocks(const uint8_t* data, int len, int level);

// One segment of a continuing stream: a non-final fixed-Huffman block
// holding the whole input, whose matches may reach up to 32768 bytes back
// into history, followed by an empty non-final stored block (00 00 FF FF on
// a byte boundary). Empty on refusal or when memory runs out.
VBytes DeflateWithHistory(const uint8_t* history, int historyLen, const uint8_t* input,
                          int inputLen);

// Huffman code lengths (at most maxLength) for count symbols with the given
// frequencies; exposed for tests. count is 1..286.
void BuildCodeLengths(const uint32_t* frequencies, int count, int maxLength, uint8_t* lengths);

}  // namespace velmo
