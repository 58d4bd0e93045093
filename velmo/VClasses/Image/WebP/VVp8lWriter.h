// Writing side of VP8L (RFC 9649): a least-significant-bit-first bit writer,
// length-limited canonical prefix codes and their two stream forms, and the
// entropy-coded image writer shared by the lossless and the alpha encoders.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// Output buffers double on demand up to this size; beyond it the writer fails.
constexpr uint32_t kVp8lMaxWriterBytes = uint32_t(1) << 30;
// The entropy-coded image writer's pixel limit.
constexpr int64_t kVp8lMaxCodedPixels = int64_t(1) << 26;

struct Vp8lBitWriter {
  VBytes buffer;      // output; its size is the capacity
  uint32_t count;     // bytes written
  uint64_t bits;      // pending bits, the oldest in bit 0
  int32_t bitCount;   // pending bits, 0..7 between calls
  bool ok;            // false once the buffer failed to grow; sticky
};

// A writer whose first buffer holds firstSize bytes; false when that buffer
// cannot be had in full.
[[nodiscard]] bool Vp8lInitBitWriter(Vp8lBitWriter* w, uint32_t firstSize);
// Appends the low n bits of value (all 32 when n >= 32); nothing for n <= 0
// or a failed writer.
void Vp8lPutBits(Vp8lBitWriter* w, uint32_t value, int n);
// Appends one whole byte (used once, for the pending bits at the end).
void Vp8lPutByte(Vp8lBitWriter* w, uint8_t byte);
// Appends the pending bits, if any, as a last byte padded with zero bits.
void Vp8lFlushBits(Vp8lBitWriter* w);

// Code lengths of at most maxLength bits for n symbol counts (a Huffman code
// repaired to fit the limit). No used symbol, or one, gives that symbol (or
// symbol 0) length 1. False only when the work area cannot be had.
[[nodiscard]] bool Vp8lBuildCodeLengths(const int32_t* counts, int n, int maxLength, int32_t* lengths);
// Canonical codes for the lengths, each stored bit-reversed so that
// Vp8lPutBits(code, length) sends its first bit first. With fewer than two
// coded symbols every output length is 0 (a single symbol costs no bits).
void Vp8lMakeCanonicalCodes(const int32_t* lengths, int n, uint16_t* codes, uint8_t* lengthsOut);
// Builds a 15-bit-limited code for the counts, writes it in the simple or
// the normal form and fills codes/lengths for the symbols that follow.
// Returns the writer's ok flag, or false when a work area cannot be had.
[[nodiscard]] bool Vp8lWritePrefixCode(Vp8lBitWriter* w, const int32_t* counts, int n, uint16_t* codes,
                                       uint8_t* lengths);

// Writes one entropy-coded image of width x height ARGB pixels: LZ77
// references, colour-cache hits (7-bit cache for main images of more than
// 15 pixels) and literals under one group of five prefix codes. isMain adds
// the meta-prefix-code bit and allows the cache. False above 2^26 pixels,
// when working memory cannot be had or when the writer has failed.
[[nodiscard]] bool Vp8lWriteImageData(Vp8lBitWriter* w, const uint32_t* argb, int width, int height, bool isMain);

// LZ77 distance code of a scan-line distance d in an image `width` pixels
// wide: the first neighbourhood code that reaches d, else d + 120.
int Vp8lDistanceToCode(int d, int width);

}  // namespace velmo
