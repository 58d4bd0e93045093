// Zstandard (RFC 8878) decoding of complete frames held in memory, for the
// "zstd" content coding of the HTTP client, and the XXH64 hash its content
// checksum uses.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

// Decodes every frame of input (Zstandard and skippable frames). maxOut 0
// means no limit, a positive maxOut is the largest output accepted, a
// negative one is refused. Every failure (malformed or truncated frame,
// dictionary ID, checksum or content-size mismatch, 1 to 3 trailing bytes,
// the limit, an input above 2^31 - 1 bytes, memory) gives an empty VBytes,
// never partial output. Frames can decode to nothing too; ok, when given, is
// set true only when every frame decoded, so the two can be told apart.
// overLimit, when given, is set when the output would pass a positive maxOut.
[[nodiscard]] VBytes ZstdDecompress(const VBytes& input, int64_t maxOut, bool* ok = nullptr, bool* overLimit = nullptr);

// XXH64 of data with seed (the xxHash 64-bit algorithm).
uint64_t Xxh64(const void* data, size_t length, uint64_t seed);

// One FSE decoding state: the symbol, the bits to read for the next state
// and the base they are added to (RFC 8878 section 4.1.1).
struct ZstdFseEntry {
  uint16_t base;
  uint8_t bits;
  uint8_t symbol;
};

// Builds the decoding table of 2^accuracyLog states from normalised counts
// (-1 for "less than 1"); false when the counts do not fill the table.
[[nodiscard]] bool ZstdBuildFseTable(ZstdFseEntry* table, const int16_t* counts, int symbols, int accuracyLog);

}  // namespace velmo
