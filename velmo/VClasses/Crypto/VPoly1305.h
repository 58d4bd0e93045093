// Poly1305 one-time authenticator (RFC 8439, section 2.5).
//
// Misuse never reports an error at once: it sets a sticky error flag, after
// which Update does nothing and Final writes a zero tag, so a misused MAC
// fails closed. The context holds key material and is zeroed by Final and
// Wipe.
#pragma once
#include <stdint.h>

namespace velmo {

struct VPoly1305Context {
  uint32_t r[5];        // clamped r, radix 2^26, least significant limb first
  uint32_t h[5];        // accumulator, radix 2^26, partially reduced
  uint32_t s[4];        // key bytes 16..31 as little-endian words
  uint8_t buffer[16];   // pending partial block
  int32_t used;         // bytes in buffer, 0..15
  int32_t flags;        // kFlagError (sticky), kFlagLastBlock

  static constexpr int32_t kFlagLastBlock = 1;
  static constexpr int32_t kFlagError = 2;

  // r from key bytes 0..15 (clamped), s from bytes 16..31, h = 0. A null key
  // zeroes the context and sets the error flag.
  static void Init(VPoly1305Context* ctx, const uint8_t* key);
  // len < 0, or null data with len > 0, sets the error flag; len 0 does nothing.
  static void Update(VPoly1305Context* ctx, const uint8_t* data, int32_t len);
  static void UpdateCore(VPoly1305Context* ctx, const uint8_t* data, uint64_t len);
  // The portable block function over len / 16 whole blocks; a non-zero
  // highBit adds 2^128 to every block (full message blocks).
  static void Blocks(VPoly1305Context* ctx, const uint8_t* data, uint64_t len, uint32_t highBit);
  // Writes the 16-byte tag (zeros after misuse) and zeroes the context.
  static void Final(VPoly1305Context* ctx, uint8_t* tag);
  static void Wipe(VPoly1305Context* ctx);
};

// Four blocks per step on AVX2; returns the bytes processed (a multiple of 64),
// 0 when a pointer is null, len < 64 or the processor lacks AVX2. h is the
// context's accumulator, ctx supplies r.
uint64_t Poly1305BlocksAvx2(uint32_t h[5], const VPoly1305Context* ctx, const uint8_t* data,
                            uint64_t len);
// out = a * b modulo 2^130 - 5 on five 26-bit limbs, partially reduced.
void Poly1305Avx2Setup(uint32_t out[5], const uint32_t a[5], const uint32_t b[5]);
// The four-block kernel: 'groups' groups of 64 bytes; returns 64 * groups, or
// 0 when a pointer is null or groups is 0.
uint64_t Poly1305Blocks4Avx2(uint32_t h[5], const VPoly1305Context* ctx, const uint8_t* data,
                             uint64_t groups);

// One-shot MAC. A null tag does nothing; a null key, a negative len or null
// message data with len > 0 gives 16 zero bytes.
void Poly1305Mac(const uint8_t* key, const uint8_t* message, int32_t len, uint8_t* tag);
void Poly1305MacCore(const uint8_t* key, const uint8_t* message, uint64_t len, uint8_t* tag);

// Constant-time comparison of two tags; false for null pointers or len <= 0.
[[nodiscard]] bool Poly1305TagEqual(const uint8_t* a, const uint8_t* b, int32_t len);

}  // namespace velmo
