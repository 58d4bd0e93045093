// Av1BitReader: the reader of AV1 header syntax (sequence and frame headers;
// not tile data). Bits are taken most significant first (AV1 spec 4.10.2,
// f(n)). A read that does not fit sets the sticky overrun flag, moves to the
// end and yields 0, so the position never passes the end; parsers read on
// and test the flag once where their syntax ends.
#pragma once
#include <stdint.h>
#include "VByteReader.h"

namespace velmo {

struct Av1BitReader {
  const uint8_t* data;
  int64_t bitPos;
  int64_t bitEnd;  // 8 x payload length
  uint8_t overrun;
};

// A reader over length bytes; a null payload starts overrun.
inline void Av1InitBitReader(Av1BitReader* r, const uint8_t* data, int64_t length) {
  r->data = data;
  r->bitPos = 0;
  r->bitEnd = (data && length > 0) ? length * 8 : 0;
  r->overrun = data ? 0 : 1;
}

// f(n): 0 without reading for n <= 0; for n above 32, or fewer than n bits
// left, sets overrun, moves to the end and returns 0.
[[nodiscard]] inline uint32_t Av1ReadHeaderBits(Av1BitReader* r, int32_t n) {
  if (n <= 0) return 0;
  if (n > 32 || r->bitEnd - r->bitPos < n) {
    r->overrun = 1;
    r->bitPos = r->bitEnd;
    return 0;
  }
  // Every byte touched lies below bitEnd / 8, which the reader checks too.
  VByteReader bytes(r->data, size_t(r->bitEnd >> 3));
  uint64_t v = 0;
  int64_t pos = r->bitPos;
  int32_t left = n;
  while (left > 0) {
    const int32_t inByte = 8 - int32_t(pos & 7);
    const int32_t take = left < inByte ? left : inByte;
    const uint32_t byte = bytes.U8At(uint64_t(pos >> 3));
    v = (v << take) | ((byte >> (inByte - take)) & ((1u << take) - 1));
    pos += take;
    left -= take;
  }
  r->bitPos = pos;
  return uint32_t(v);
}

[[nodiscard]] inline bool Av1ReadFlag(Av1BitReader* r) { return Av1ReadHeaderBits(r, 1) != 0; }

// su(n): an n-bit two's-complement value.
[[nodiscard]] inline int32_t Av1ReadSu(Av1BitReader* r, int32_t n) {
  const int64_t v = Av1ReadHeaderBits(r, n);
  const int64_t signMask = int64_t(1) << (n - 1);
  return int32_t((v & signMask) ? v - 2 * signMask : v);
}

// ns(n): 0 for n <= 1; otherwise the non-symmetric code of 4.10.7.
[[nodiscard]] inline uint32_t Av1ReadHeaderNs(Av1BitReader* r, uint32_t n) {
  if (n <= 1) return 0;
  int32_t w = 0;
  for (uint32_t x = n; x > 1; x >>= 1) ++w;  // floor(log2 n)
  const uint32_t m = (uint32_t(1) << (w + 1)) - n;
  const uint32_t v = Av1ReadHeaderBits(r, w);
  if (v < m) return v;
  const uint32_t extra = Av1ReadHeaderBits(r, 1);
  return (v << 1) - m + extra;
}

}  // namespace velmo
