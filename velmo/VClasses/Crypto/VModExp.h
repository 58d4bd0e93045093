// Modular exponentiation on big-endian byte strings with a Montgomery engine
// on 64-bit limbs (least significant limb first).
//
// MontModExpSecret runs in time and with memory accesses that depend only on
// the lengths of the exponent and the modulus (fixed 4-bit windows over every
// exponent byte, table reads touching all 16 entries, branch-free reduction):
// for private exponents. MontModExpPublic is a faster variable-time variant
// (sliding windows, short paths for the exponents 3 and 65537) for public
// exponents.
//
// Both write base^exp mod mod as exactly modLen big-endian bytes and return
// true; they return false with out untouched when mod or out is null, modLen
// is outside 1..0x3ffffff, base or exp is null with a positive length, the
// modulus is even, or the heap work area cannot be allocated. Leading zero
// bytes are allowed in every input (the result keeps modLen bytes); the base
// need not be reduced; a base of length 0 is 0; a modulus of 1 gives zeros;
// an exponent of 0 gives 1. Work areas stay on the stack for moduli up to 64
// limbs (512 bytes) and are wiped on every path.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

[[nodiscard]] bool MontModExpSecret(const uint8_t* base, uint32_t baseLen, const uint8_t* exp, uint32_t expLen,
                      const uint8_t* mod, uint32_t modLen, uint8_t* out);
[[nodiscard]] bool MontModExpPublic(const uint8_t* base, uint32_t baseLen, const uint8_t* exp, uint32_t expLen,
                      const uint8_t* mod, uint32_t modLen, uint8_t* out);

// Building blocks, vectors of count limbs. R = 2^(64 count); mPrime is
// -m^-1 mod 2^64 (m odd).

// -m0^-1 mod 2^64 for the odd lowest limb m0.
uint64_t MontInverse64(uint64_t m0);
// out = a b R^-1 mod m, fully reduced (below m whenever a b < m R); out may be
// a or b; scratch holds count + 2 limbs. No branch on the values.
void MontMul(const uint64_t* a, const uint64_t* b, const uint64_t* m, int count, uint64_t mPrime,
             uint64_t* out, uint64_t* scratch);
// a = (a + b) mod m for a, b < m (b may be a); tmp holds count limbs.
void MontAddMod(uint64_t* a, const uint64_t* b, const uint64_t* m, int count, uint64_t* tmp);
// rOut = R mod m, rrOut = R^2 mod m; scratch holds count + 2 limbs.
void MontComputeRR(const uint64_t* m, int count, uint64_t mPrime, uint64_t* rOut, uint64_t* rrOut,
                   uint64_t* scratch);
// out = (value of the len bytes mod m) x R mod m, for any len (0 gives 0);
// tmp holds count limbs, scratch count + 2.
void MontFromBytes(const uint8_t* bytes, uint32_t len, const uint64_t* m, const uint64_t* rr, int count,
                   uint64_t mPrime, uint64_t* out, uint64_t* tmp, uint64_t* scratch);
// out = entry (index AND 15) of 16 consecutive vectors, reading all of them.
void MontTableLookup(const uint64_t* table, int count, uint32_t index, uint64_t* out);
// limbs = the big-endian bytes; bytes beyond 8 x count (the most significant)
// are dropped.
void BytesToLimbs(const uint8_t* bytes, uint32_t len, uint64_t* limbs, int count);
// outLen big-endian bytes of the limbs, zeros where the limbs end.
void LimbsToBytes(const uint64_t* limbs, int count, uint8_t* out, uint32_t outLen);

#ifdef VELMO_TEST_HOOKS
// Test builds only: counts of MontMul calls and MontTableLookup calls since
// MontTestResetCounts.
struct MontTestCounts {
  uint64_t mulCalls;
  uint64_t lookups;
};
void MontTestResetCounts();
MontTestCounts MontTestReadCounts();
#endif

}  // namespace velmo
