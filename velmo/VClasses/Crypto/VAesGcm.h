// AES-GCM (NIST SP 800-38D) with 16-byte tags as one-shot seal and open over
// whole messages, and the GHASH back-ends behind it: PCLMULQDQ with four-block
// aggregated reduction, and a portable constant-time multiplier.
//
// Each call keys a fresh VAesContext and recomputes the hash key, so no
// per-key state survives between messages. Every working value is zeroed
// before return.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// Encrypts ptLen bytes into ciphertext and writes the 16-byte tag. ivLen may be
// any positive length (12 gives J0 = IV || 00000001). plaintext and ciphertext
// may be the same buffer. False for a null tag (nothing written); for any
// other refusal (bad lengths or pointers, a key size other than 16/24/32, a
// ciphertext that partially overlaps the plaintext or overlaps the key, IV,
// additional data or tag) the tag is zeroed and no ciphertext is written.
[[nodiscard]] bool AesGcmSeal(const uint8_t* key, int keyBytes, const uint8_t* iv, int ivLen, const uint8_t* aad, int aadLen,
                const uint8_t* plaintext, int ptLen, uint8_t* ciphertext, uint8_t* tag);
// Checks the tag in constant time before anything is decrypted; true only when
// it verifies (whether it did is the only secret-dependent outcome). On any failure no plaintext is released: the output's ctLen
// bytes are zeroed (unless the output overlaps the inputs other than exactly
// in place, in which case nothing is written). ciphertext and plaintext may be
// the same buffer; a null output with ctLen 0 authenticates the additional
// data alone.
[[nodiscard]] bool AesGcmOpen(const uint8_t* key, int keyBytes, const uint8_t* iv, int ivLen, const uint8_t* aad, int aadLen,
                const uint8_t* ciphertext, int ctLen, const uint8_t* tag, uint8_t* plaintext);

// Fixed-size entry points with 12-byte nonces (TLS, SSH).
[[nodiscard]] bool AesGcm128Seal(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* plaintext,
                   int ptLen, uint8_t* ciphertext, uint8_t* tag);
[[nodiscard]] bool AesGcm256Seal(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* plaintext,
                   int ptLen, uint8_t* ciphertext, uint8_t* tag);
[[nodiscard]] bool AesGcm128Open(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* ciphertext,
                   int ctLen, const uint8_t* tag, uint8_t* plaintext);
[[nodiscard]] bool AesGcm256Open(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, int aadLen, const uint8_t* ciphertext,
                   int ctLen, const uint8_t* tag, uint8_t* plaintext);

// GHASH implementation numbers, chosen per call.
enum GhashImpl : int {
  GhashImpl_Soft = 0,
  GhashImpl_Clmul = 1,  // PCLMULQDQ
  GhashImpl_Alt = 2,    // second hardware family: steps do nothing (never selected)
};

// ---- GHASH internals (shared by Seal, Open and the tests) -----------------
// X, H and blocks are 16-byte values in the byte order of SP 800-38D; table is
// the 64-byte PCLMULQDQ key table (impl 1 only).

// J0 from the IV: IV || 00000001 for 12 bytes, else GHASH(IV zero-padded ||
// 0^64 || bit length of the IV as 64-bit big-endian).
void GcmDeriveJ0(const uint8_t* iv, int ivLen, const uint8_t* H, const uint8_t* table, int impl, uint8_t* J0);
// Whole blocks, then a final partial block zero-padded; nothing for null data
// or len <= 0.
void GhashUpdate(uint8_t* X, const uint8_t* H, const uint8_t* table, int impl, const uint8_t* data, int len);
// X = (X xor block) * H for each of count blocks; nothing for count <= 0.
void GhashBlocks(uint8_t* X, const uint8_t* H, const uint8_t* table, int impl, const uint8_t* blocks, int count);
// out = X * H in GF(2^128) with the GCM bit order, in constant time; out may
// alias X or H.
void GhashMulSoft(const uint8_t* X, const uint8_t* H, uint8_t* out);
// Carry-less product of two 32-bit words without branches or table lookups
// (integer multiplication runs in constant time on x86-64).
uint64_t Clmul32Soft(uint32_t a, uint32_t b);

// PCLMULQDQ back-end; call only when CpuHasPclmul(). Inside, blocks are held
// with the bits of each byte reversed (GhashReflectBytes), so that bit i of the
// little-endian 128-bit number is the coefficient of x^i.
// Stores H^4, H^3, H^2, H (reflected), 16 bytes each. Null table: nothing; null
// H: the table is zeroed.
void GhashInitClmul(const uint8_t* H, uint8_t* table);
// Continues GHASH over count blocks, four per step with one reduction; nothing
// unless X, table and blocks are non-null and count > 0.
void GhashBlocksClmul(uint8_t* X, const uint8_t* table, const uint8_t* blocks, int count);
// a * b reduced, all three in the reflected form.
void GhashMulClmul(const uint8_t* a, const uint8_t* b, uint8_t* out);
// Reverses the bit order within each of the 16 bytes; its own inverse.
void GhashReflectBytes(const uint8_t* in, uint8_t* out);
// Key preparation of the second family: zeroes the 64-byte table (H unused).
void GhashWipeClmul(const uint8_t* H, uint8_t* table);

}  // namespace velmo
