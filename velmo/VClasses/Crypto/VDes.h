// DES (FIPS 46-3) in cipher-block-chaining mode, single or three-key triple
// DES in encrypt-decrypt-encrypt order. Its user is the RFB VNC
// Authentication response. Table-driven portable code.
//
// Keys are used exactly as passed (no bit reversal); the parity bit of each
// key byte (its least significant bit) is ignored by permuted choice 1.
//
// Leaks: the S-box reads are indexed by key- and data-dependent values, so
// cache timing may reveal key bits; its one caller uses it once per login
// (a password-derived key answering the server's challenge).
#pragma once
#include <stdint.h>

namespace velmo {

// Single-DES CBC encryption: DesCbc(in, len, out, iv, key, 0, 0).
// Argument order: input, length, output, IV, key.
void DesCbcEncrypt(const uint8_t* in, int len, uint8_t* out, uint8_t* iv, const uint8_t* key);

// CBC over len bytes; the 8-byte iv is updated in place to the last
// ciphertext block, so consecutive calls continue one chain. Writes nothing
// (out and iv untouched) when len <= 0, len is not a multiple of 8, a pointer
// is null, out partially overlaps in (out == in is allowed) or decrypt is
// neither 0 (encrypt) nor 1 (decrypt). A non-zero tripleEde takes a 24-byte
// key K1 || K2 || K3.
void DesCbc(const uint8_t* in, int len, uint8_t* out, uint8_t* iv, const uint8_t* key, int decrypt,
            int tripleEde);

// One block; decrypt 0 encrypts, any other value decrypts. Nothing for a null
// pointer. out may equal in.
void DesBlock(const uint8_t* in, uint8_t* out, const uint8_t* key, int decrypt);

// Builds outBytes * 8 bits, most significant first: output bit i is the input
// bit at the 1-based position table[i].
void DesPermute(uint8_t* out, const uint8_t* in, const uint8_t* table, int outBytes);

// Rotate both 28-bit halves of the 7-byte key register by one bit.
void DesKeyRotateLeft(uint8_t* reg);
void DesKeyRotateRight(uint8_t* reg);

}  // namespace velmo
