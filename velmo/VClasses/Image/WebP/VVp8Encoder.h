// Pieces of the VP8 key-frame encoder (RFC 6386), shared with its tests.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VVp8Internal.h"

namespace velmo {

// Boolean arithmetic encoder of RFC 6386 section 7.3. `buffer`'s size is the
// capacity; `count` bytes are written. `ok` is sticky: once the buffer fails
// to grow every later write is dropped and the caller reports failure.
struct Vp8BoolEncoder {
  VBytes buffer;
  uint32_t count = 0;
  uint32_t low = 0;
  uint32_t range = 255;
  int32_t bitCount = -24;
  bool ok = false;
};

// Sets up a fresh encoder with a 4096-byte buffer; false (and ok false) when
// the buffer cannot be had.
bool Vp8InitBoolEncoder(Vp8BoolEncoder* e);
void Vp8PutBool(Vp8BoolEncoder* e, uint8_t probability, int bit);
// The n low bits of value, most significant first, each at probability 128.
void Vp8PutLiteral(Vp8BoolEncoder* e, uint32_t value, int n);
// 32 zero bools at probability 128; afterwards `count` is the length.
void Vp8FlushBoolEncoder(Vp8BoolEncoder* e);

// The coefficient tokens of one 4 x 4 block (RFC 6386 section 13) with the
// 8 x 3 x 11 probabilities of its block type; levels in raster order. Returns
// whether a non-zero level at a scan position >= first was written.
bool Vp8PutBlockTokens(Vp8BoolEncoder* e, const uint8_t* probs, int context, int first, const int16_t levels[16]);

// Forward transforms of the encoder (raster order in and out).
void Vp8ForwardDct(const int16_t residual[16], int16_t coeff[16]);
void Vp8ForwardWht(const int16_t dcIn[16], int16_t out[16]);

// Rounds coefficient / step to the nearest level, halves away from zero.
inline int16_t Vp8QuantizeCoeff(int c, int q) {
  const int half = q / 2;
  return int16_t(c >= 0 ? (c + half) / q : -((half - c) / q));
}

// WebpEncodeLossy that also hands back the planes its encoder rebuilt (what a
// decoder reconstructs before loop filtering), cropped to the picture.
bool Vp8EncodeLossyWithPlanes(const uint8_t* rgba, int width, int height, int quality, VBytes& result,
                              Vp8Planes* rebuilt);

}  // namespace velmo
