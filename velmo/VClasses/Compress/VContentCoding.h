// The Content-Encoding chain of the HTTP client (RFC 9110 section 8.4):
// gzip, deflate, Brotli and Zstandard bodies, and any chain of them, decoded
// whole in memory.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

enum ContentCodingId {
  ContentCoding_Gzip = 2,     // "gzip", "x-gzip"
  ContentCoding_Deflate = 3,  // "deflate": zlib framing, else raw DEFLATE
  ContentCoding_Brotli = 4,   // "br"
  ContentCoding_Zstd = 5,     // "zstd"
};

// At most this many codings of one header value are considered.
constexpr int kMaxContentCodings = 16;

// The decoded size a client with maxBodySize 0 ("no limit") accepts: at most
// kDecodedBodyCap, and no more than kMaxDecodeRatio times the coded size
// once past kDecodedBodyFloor. Real bodies stay far below the ratio (text
// compresses some 3 to 20 times, and DEFLATE cannot pass 1032:1), while a
// few kilobytes of Brotli or Zstandard can name gigabytes of output.
constexpr int64_t kDecodedBodyCap = int64_t(256) << 20;
constexpr int64_t kDecodedBodyFloor = int64_t(16) << 20;
constexpr int64_t kMaxDecodeRatio = 1024;
int64_t DefaultDecodedBodyLimit(int64_t encodedSize);

// One decoding step. maxOut as the decoders take it (0 no limit, negative
// refused). An empty result with ok false is a failure; a valid stream of
// nothing gives an empty result with ok true. Unknown ids fail. overLimit,
// when given, is set when the step failed because its output passes a
// positive maxOut.
[[nodiscard]] VBytes DecodeContentCoding(int id, const VBytes& input, int64_t maxOut, bool* ok = nullptr,
                           bool* overLimit = nullptr);

// Undoes the codings a Content-Encoding value names, last first. ok is true
// only when at least one coding was named and every one was applied or was
// "identity". On a failure the result holds the bytes of the steps that
// succeeded (the input itself when the first failed); an unrecognised
// token stops the chain the same way. A null or empty value gives a copy of
// the input with ok false.
// overLimit, when given, is set when the chain stopped at a step whose
// output passes a positive maxOut.
[[nodiscard]] VBytes DecodeContentCodings(const char* headerValue, const VBytes& input, int64_t maxOut, bool& ok,
                            bool* overLimit = nullptr);

}  // namespace velmo
