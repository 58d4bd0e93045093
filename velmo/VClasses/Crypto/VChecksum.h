// Adler-32 (RFC 1950, zlib streams) and CRC-32 (ISO-HDLC: gzip members, PNG
// chunks). The public entries take the running value last, their bodies
// first.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// Adler-32 continued over len bytes; a new checksum starts from 1. Returns
// adler unchanged for null data or len <= 0.
uint32_t Adler32Update(const void* data, int len, uint32_t adler);
uint32_t Adler32UpdateCore(uint32_t adler, const void* data, uint64_t len);

// CRC-32 continued over len bytes; a new CRC starts from 0. The pre- and
// post-inversion happen inside, so results chain directly. Returns crc
// unchanged for null data or len <= 0.
uint32_t Crc32Update(const void* data, int len, uint32_t crc);
uint32_t Crc32UpdateCore(uint32_t crc, const void* data, uint64_t len);
// Second entry of Crc32Update, used by the PNG chunk code.
uint32_t Crc32Accumulate(const void* data, int len, uint32_t crc);

}  // namespace velmo
