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
[[nodiscard]] bool Vp8InitBoolEncoder(Vp8BoolEncoder* e);
// Out of line: the rare steps of Vp8PutBool.
void Vp8BoolEncoderCarry(Vp8BoolEncoder* e);
void Vp8BoolEncoderAppend(Vp8BoolEncoder* e, uint8_t byte);

// RFC 6386 section 7.3 write_bool; inline, since every token bit takes it.
inline void Vp8PutBool(Vp8BoolEncoder* e, uint8_t probability, int bit) {
  if (!e->ok) return;
  const uint32_t split = 1 + (((e->range - 1) * probability) >> 8);
  if (bit) {
    e->low += split;
    e->range -= split;
  } else {
    e->range = split;
  }
  while (e->range < 128) {
    e->range <<= 1;
    if (e->low & 0x80000000u) Vp8BoolEncoderCarry(e);
    e->low <<= 1;
    if (++e->bitCount == 0) {
      Vp8BoolEncoderAppend(e, uint8_t(e->low >> 24));
      e->low &= 0xFFFFFF;
      e->bitCount = -8;
    }
  }
}
// The n low bits of value, most significant first, each at probability 128.
void Vp8PutLiteral(Vp8BoolEncoder* e, uint32_t value, int n);
// 32 zero bools at probability 128; afterwards `count` is the length.
void Vp8FlushBoolEncoder(Vp8BoolEncoder* e);

// The coefficient tokens of one 4 x 4 block (RFC 6386 section 13) with the
// 8 x 3 x 11 probabilities of its block type; levels in raster order. Returns
// whether a non-zero level at a scan position >= first was written.
[[nodiscard]] bool Vp8PutBlockTokens(Vp8BoolEncoder* e, const uint8_t* probs, int context, int first, const int16_t levels[16]);

// Forward transforms of the encoder (raster order in and out).
void Vp8ForwardDct(const int16_t residual[16], int16_t coeff[16]);
void Vp8ForwardWht(const int16_t dcIn[16], int16_t out[16]);

// Rounds coefficient / step to the nearest level, halves away from zero.
inline int16_t Vp8QuantizeCoeff(int c, int q) {
  const int half = q / 2;
  return int16_t(c >= 0 ? (c + half) / q : -((half - c) / q));
}

// One quantiser step with its reciprocal: (n * mul) >> 32 equals n / q for
// every n below 2^32 / q, far above the |c| + q / 2 < 2^16 it is used on, so
// the division of the round-half-away rule costs a multiplication.
struct Vp8QuantStep {
  int q = 1;
  int half = 0;
  uint64_t mul = 0;
  void Set(int step) {
    q = step;
    half = step / 2;
    mul = ((uint64_t(1) << 32) / uint64_t(step)) + 1;
  }
  int16_t Level(int c) const {
    const uint32_t n = uint32_t((c < 0 ? -c : c) + half);
    const int level = int((uint64_t(n) * mul) >> 32);
    return int16_t(c < 0 ? -level : level);
  }
};

// WebpEncodeLossy that also hands back the planes its encoder rebuilt (what a
// decoder reconstructs before loop filtering), cropped to the picture.
[[nodiscard]] bool Vp8EncodeLossyWithPlanes(const uint8_t* rgba, int width, int height, int quality, VBytes& result,
                              Vp8Planes* rebuilt);

}  // namespace velmo
