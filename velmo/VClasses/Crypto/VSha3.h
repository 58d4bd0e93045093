// The Keccak sponge of FIPS 202: Keccak-f[1600], a streaming context for the
// SHA-3 hashes, SHAKE and the two Keccak variants that pad with 0x01, and
// one-shot SHA3-256, SHA3-512 and SHAKE256.
//
// Misuse leaves defined output: invalid contexts and bad input pointers give
// zero-filled outputs, absorbing after squeezing has begun (or after Final) is
// silently dropped, and an unknown variant makes an unusable context.
#pragma once
#include <stdint.h>

namespace velmo {

enum Sha3Variant : int32_t {
  Sha3Variant_Sha3_224 = 0,
  Sha3Variant_Sha3_256 = 1,
  Sha3Variant_Sha3_384 = 2,
  Sha3Variant_Sha3_512 = 3,
  Sha3Variant_Shake128 = 4,
  Sha3Variant_Shake256 = 5,
  Sha3Variant_Keccak256 = 6,
  Sha3Variant_Keccak512 = 7,
};

struct VSha3Context {
  uint64_t state[25];   // lane (x, y) at x + 5y, little-endian in bytes
  int32_t rateBytes;    // multiple of 8, at most 168; 0 marks an unusable context
  int32_t used;         // absorbing: bytes waiting in block; squeezing: bytes handed out
  uint8_t block[168];   // pending input block, or the current output block
  uint8_t padByte;      // 0x06 SHA-3, 0x1F SHAKE, 0x01 Keccak
  uint8_t phase;        // Phase_*
  int32_t outputBytes;  // fixed digest length; 0 for SHAKE

  enum : uint8_t { Phase_Absorbing = 0, Phase_Squeezing = 1, Phase_Finished = 2, Phase_Unusable = 3 };

  // Clears the sponge and sets the parameters of the variant (Sha3Variant);
  // any other number gives an unusable context. A null context is ignored.
  static void Init(VSha3Context* context, int32_t variant);
  static void Absorb(VSha3Context* context, const void* data, int32_t length);
  static void AbsorbCore(VSha3Context* context, const void* data, uint64_t length);
  // Output bytes, continuing across calls (3 then 5 bytes equal 8 at once).
  // Zero-fills out for a null, invalid, finished or wiped context.
  static void Squeeze(VSha3Context* context, void* out, int32_t length);
  static void SqueezeCore(VSha3Context* context, void* out, uint64_t length);
  // Squeezes n bytes (at most outputBytes for the fixed-length hashes; the
  // bytes of out beyond are wiped), then wipes the sponge and finishes.
  static void Final(VSha3Context* context, void* out, int32_t n);
  // Zeroes the whole record and marks it finished.
  static void Wipe(VSha3Context* context);
};
static_assert(sizeof(VSha3Context) == 384, "VSha3Context layout");

// The 24-round permutation on context->state, in place.
void KeccakF1600(VSha3Context* context);
// The permutation on a bare 25-lane state.
void KeccakF1600State(uint64_t state[25]);

// The whole sponge in one call on a local state. Returns at once for a null
// out, outLength 0 or an invalid rate; null data with a positive length wipes
// out.
void KeccakSponge(int32_t rateBytes, uint8_t padByte, const void* data, uint64_t length, void* out,
                  uint64_t outLength);

// One-shots. A null out (or outLength <= 0) is ignored; a negative length or
// null data with a positive length zero-fills out.
void Sha3_256(const void* data, int32_t length, uint8_t out[32]);
void Sha3_512(const void* data, int32_t length, uint8_t out[64]);
void Shake256(const void* data, int32_t length, void* out, int32_t outLength);

}  // namespace velmo
