// Brotli (RFC 7932) decoding of a complete stream held in memory, for the
// "br" content coding of the HTTP client.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

// Decodes a complete Brotli stream. maxOut 0 means no limit, a positive
// maxOut is the largest output accepted, a negative one is refused. Every
// failure (malformed or truncated stream, the limit, an input above
// 2^31 - 1 bytes, memory) gives an empty VBytes, never partial output.
// A valid stream can decode to nothing too; ok, when given, is set true
// only for a stream that decoded completely, so the two can be told apart.
// Bytes after the last meta-block are ignored. overLimit, when given, is
// set when the stream was refused because its output passes a positive
// maxOut (as far as it was decoded, the stream was valid).
[[nodiscard]] VBytes BrotliDecompress(const VBytes& input, int64_t maxOut, bool* ok = nullptr, bool* overLimit = nullptr);

}  // namespace velmo
