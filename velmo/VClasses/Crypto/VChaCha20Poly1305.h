// ChaCha20-Poly1305 AEAD (RFC 8439, section 2.8): 32-byte key, 12-byte nonce,
// 16-byte tag. Lengths are signed 32-bit and must not be negative.
//
// Outputs must not overlap the inputs other than exactly in place (output
// equal to the text input). Seal reports failure only by an all-zero tag;
// Open checks the tag in constant time before anything is decrypted and
// leaves zeros in its output on every failure.
#pragma once
#include <stdint.h>

#include "VPoly1305.h"

namespace velmo {

// Writes ptLen bytes of ciphertext and the tag. A null tagOut does nothing;
// bad arguments or overlapping buffers zero the tag and leave the ciphertext
// buffer untouched.
void ChaCha20Poly1305Seal(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad,
                          int32_t aadLen, const uint8_t* plaintext, int32_t ptLen,
                          uint8_t* ciphertextOut, uint8_t* tagOut);

// True when the tag verifies, after writing ctLen bytes of plaintext. With
// ctLen 0 plaintextOut may be null.
[[nodiscard]] bool ChaCha20Poly1305Open(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad,
                          int32_t aadLen, const uint8_t* ciphertext, int32_t ctLen,
                          const uint8_t* tag, uint8_t* plaintextOut);

// The one-time Poly1305 key: the first 32 bytes of keystream block 0.
void ChaCha20Poly1305PolyKey(const uint8_t* key, const uint8_t* nonce, uint8_t out[32]);

// Feeds aad, its padding, the ciphertext, its padding and the two 64-bit
// little-endian lengths into an initialised context.
void ChaCha20Poly1305MacInput(VPoly1305Context* ctx, const uint8_t* aad, int32_t aadLen,
                              const uint8_t* ciphertext, int32_t ctLen);

}  // namespace velmo
