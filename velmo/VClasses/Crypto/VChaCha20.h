// ChaCha20 stream cipher (RFC 8439, sections 2.3 and 2.4): 20 rounds, 256-bit
// key, 96-bit nonce, 32-bit block counter.
//
// The counter is the number of the first 64-byte block a call uses; it is
// passed by value and never written back, so a caller that continues a stream
// passes the next block number itself. One call may use blocks up to
// 2^32 - 1: when counter + ceil(len / 64) exceeds 2^32 the output is wiped and
// nothing is encrypted. Lengths are signed 32-bit. Output may equal the input
// (in place) but must not overlap it otherwise.
#pragma once
#include <stdint.h>

namespace velmo {

// One keystream block (64 bytes). A null out does nothing; a null key or
// nonce gives 64 zero bytes.
void ChaCha20Block(const uint8_t* key, const uint8_t* nonce, uint32_t counter, uint8_t* out);

// XORs len bytes of keystream into out. len <= 0, a null pointer or a partial
// overlap write nothing; past the range limit out is wiped.
void ChaCha20Xor(const uint8_t* key, const uint8_t* nonce, uint32_t counter, const uint8_t* in,
                 int32_t len, uint8_t* out);

// The checked entry behind ChaCha20Xor: false for a null key or nonce, a
// negative len, a null in or out with len >= 1 or a partial overlap (nothing
// written); true for len 0; false after wiping out past the range limit;
// otherwise true after the fastest path for the length and processor.
[[nodiscard]] bool ChaCha20XorCore(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                     const uint8_t* in, int32_t len, uint8_t* out);

// State words: constants, key, counter, nonce (all little-endian words).
void ChaCha20InitState(uint32_t state[16], const uint8_t* key, const uint8_t* nonce,
                       uint32_t counter);
// The 20 rounds and the final addition of the input state; the working copy
// is zeroed before returning.
void ChaCha20Rounds(const uint32_t state[16], uint32_t out[16]);

// The individual paths, each with the checks of ChaCha20Xor (nothing written
// for bad arguments; out wiped past the range limit).
void ChaCha20XorScalar(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                       const uint8_t* in, int32_t len, uint8_t* out);
// Four blocks per step, then single blocks. Needs SSSE3.
void ChaCha20XorSsse3(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                      const uint8_t* in, int32_t len, uint8_t* out);
// Eight blocks per step (the AVX-512VL kernel when the processor has it),
// the rest through ChaCha20XorSsse3. Needs AVX2.
void ChaCha20XorAvx2(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                     const uint8_t* in, int32_t len, uint8_t* out);

// Keystream blocks counter .. counter + 3 (or + 7) of the state's key and
// nonce, XORed with 256 (or 512) input bytes into out.
void ChaCha20Blocks4Sse(const uint32_t state[16], uint32_t counter, const uint8_t* in,
                        uint8_t* out);
void ChaCha20Blocks8Avx2(const uint32_t state[16], uint32_t counter, const uint8_t* in,
                         uint8_t* out);
// The same eight blocks with AVX-512VL rotates; call only when
// CpuHasAvx512Vl().
void ChaCha20Blocks8Avx512Vl(const uint32_t state[16], uint32_t counter, const uint8_t* in, uint8_t* out);

// Back-end of the second hardware family. No processor of this build has it:
// its predicate is constant false and the stub only zeroes len bytes of out.
bool CpuHasAltChaCha20();
void AltChaCha20Xor(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                    const uint8_t* in, int32_t len, uint8_t* out);

}  // namespace velmo
