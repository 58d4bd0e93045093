// Primitives shared by all cryptographic code: wiping, overlap tests,
// constant-time comparison, selection and table lookup, random fill and the
// processor-feature predicates that choose hardware paths.
//
// Constant-time rule: the helpers below read every input byte whatever the
// contents, their work depends only on lengths and counts, and every mask or
// boolean result passes through CtBarrier, an out-of-line identity the
// compiler cannot see through, so that it cannot be turned back into a branch.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// Stores zero into len bytes; the stores are kept by the optimiser, across
// inlining and link-time optimisation. Nothing for a null buffer or len 0.
void SecureZero(void* buffer, uint64_t len);

// True when both pointers are non-null, both lengths non-zero and the ranges
// [p, p+pLen) and [q, q+qLen) share a byte.
bool BuffersOverlap(const void* p, uint64_t pLen, const void* q, uint64_t qLen);
// True when out != in, both non-null, len != 0 and the two len-byte ranges
// overlap; exact in-place use (out == in) is not a partial overlap.
bool BuffersPartialOverlap(const void* out, const void* in, uint64_t len);

// Equality of len bytes without early exit. len 0 -> true (pointers not
// looked at); len < 0 -> false; a null pointer with len > 0 -> false.
[[nodiscard]] bool CtMemEqual(const void* a, const void* b, int len);
[[nodiscard]] bool CtMemEqualCore(const void* a, const void* b, uint64_t len);
// True when all len bytes are zero. len 0 -> true; len < 0 or null data with
// len > 0 -> false.
[[nodiscard]] bool CtIsZero(const void* data, int len);
[[nodiscard]] bool CtIsZeroCore(const void* data, uint64_t len);
// a < b, both read as unsigned big-endian numbers of len bytes; false when
// len < 1 or a pointer is null.
[[nodiscard]] bool CtLessBE(const void* a, const void* b, int len);
// out[i] = flag ? a[i] : b[i] for i < len, by masks. Nothing for a null out or
// len <= 0; a null a or b zero-fills out. out may equal a or b.
void CtSelectBytes(bool flag, const void* a, const void* b, void* out, int len);

// Identity the compiler cannot see through (never inlined, memory round trip).
uint64_t CtBarrier(uint64_t value);
// The 32-bit value widened to 64 bits, through CtBarrier.
uint64_t CtBarrierU32(uint32_t value);
// Second entry of CtBarrier for callers working on 64-bit words.
uint64_t CtBarrierU64(uint64_t value);

// Word helpers of the elliptic-curve code. A flag counts as set when its low
// byte is non-zero.
// out[i] = flag ? a[i] : b[i] for count words; nothing for a null out or
// count <= 0; a null a or b zero-fills out. out may be the same array as a or b.
void CtSelectU32(uint32_t flag, uint32_t* out, const uint32_t* a, const uint32_t* b, int count);
// Exchanges count words of a and b when flag is set, with the same memory
// accesses either way; nothing for a null array or count <= 0. a and b must
// not overlap.
void CtSwapU64(uint32_t flag, uint64_t* a, uint64_t* b, int count);
// 1 when a == b, else 0, without a branch.
uint32_t CtEqU32(uint32_t a, uint32_t b);
// out (width words) = entry (index & 15) of a table of 16 entries of width
// words each, reading every entry. Nothing for a null out or width <= 0; out is
// cleared first and stays zero for a null table.
void CtLookup16U32(const uint32_t* table, int width, uint32_t index, uint32_t* out);
void CtLookup16U64(const uint64_t* table, int width, uint32_t index, uint64_t* out);

// True when len >= 32 and every byte equals the first; false for len < 32 or
// null data.
bool AllBytesEqual(const void* data, int len);
// Fills len (1..2^30) bytes from the system generator. An output of 32 or more
// equal bytes is drawn once more; on any failure the whole buffer is wiped and
// the result is false. A null buffer or a len out of range returns false and
// touches nothing.
[[nodiscard]] bool RandomFill(void* buffer, int len);

// Processor-feature predicates, evaluated on every call.
bool CpuHasAesNi();    // AES-NI
bool CpuHasPclmul();   // PCLMULQDQ
bool CpuHasShaNi();    // SHA extensions together with SSSE3 and SSE4.1
bool CpuHasAvx2();     // AVX2 (with the YMM state saved by the system)
bool CpuHasAvx512Vl(); // AVX2 with AVX-512F and AVX-512VL (ZMM state saved)
bool CpuHasSsse3();    // SSSE3
bool CpuHasBmi2Adx();  // BMI2 (MULX) together with ADX (ADCX/ADOX)
// The second hardware family; its feature word is never filled on x86-64, so
// these are always false.
bool CpuHasAltAes();
bool CpuHasAltSha1();
bool CpuHasAltSha256();
bool CpuHasAltSha512();
bool CpuHasAltClmul();

#ifdef VELMO_TEST_HOOKS
// Test builds only. Feature bits (1 << n for CpuHasFeature bit n) that the
// predicates above treat as absent, so tests can force the portable paths;
// 0 restores the detected features. Replaces the previous mask.
void CpuTestClearFeatures(uint32_t mask);
// Replaces the system generator behind RandomFill; null restores it.
typedef bool (*RandomSourceFn)(void* buffer, int count);
void RandomTestSetSource(RandomSourceFn fn);
#endif

}  // namespace velmo
