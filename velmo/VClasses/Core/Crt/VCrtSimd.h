// Helpers shared by the byte-string functions: unaligned scalar access types
// and the attributes of vector code that reads whole aligned blocks. The scans
// read aligned 16-byte blocks, four at a time once they reach a 64-byte
// boundary, so a read may pass the end of the data but never leaves the
// aligned 64-byte line that holds its last byte: it cannot cross into another
// page and cannot fault. The sanitizers are told not to check those reads.
//
// Processors with AVX2 take 32-byte paths (aligned 32-byte blocks, two at a
// time once they reach a 64-byte boundary: the same 64-byte line rule); the
// 16-byte paths stay as the baseline for every other processor.
#pragma once
#include <emmintrin.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#define VELMO_SSE2 __attribute__((target("sse2")))
#define VELMO_BLOCK_READS __attribute__((target("sse2"), no_sanitize("address", "thread")))
#define VELMO_AVX2 __attribute__((target("avx2")))
#define VELMO_AVX2_BLOCK_READS __attribute__((target("avx2"), no_sanitize("address", "thread")))

namespace velmo {
namespace crt {

typedef uint64_t U64Unaligned __attribute__((aligned(1), may_alias));
typedef uint32_t U32Unaligned __attribute__((aligned(1), may_alias));
typedef uint16_t U16Unaligned __attribute__((aligned(1), may_alias));

inline uint64_t Load64(const void* p) { return *static_cast<const U64Unaligned*>(p); }
inline uint32_t Load32(const void* p) { return *static_cast<const U32Unaligned*>(p); }
inline void Store64(void* p, uint64_t v) { *static_cast<U64Unaligned*>(p) = v; }
inline void Store32(void* p, uint32_t v) { *static_cast<U32Unaligned*>(p) = v; }

// 1 when the AVX2 paths are used, 0 for the baseline ones, -1 before the
// first call decides.
extern int32_t gCrtAvx2;
bool DecideCrtAvx2();
inline bool UseAvx2() {
  int32_t v = __atomic_load_n(&gCrtAvx2, __ATOMIC_RELAXED);
  return v >= 0 ? v != 0 : DecideCrtAvx2();
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Bytes equal to b in the aligned 16-byte block at p, as a 16-bit mask.
VELMO_BLOCK_READS inline uint32_t MatchMask(const uint8_t* p, __m128i b) {
  return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), b)));
}

// Four aligned blocks at p (64-byte aligned): a 64-bit mask of the bytes equal to b.
VELMO_BLOCK_READS inline uint64_t MatchMask64(const uint8_t* p, __m128i b) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  uint64_t m0 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v), b)));
  uint64_t m1 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v + 1), b)));
  uint64_t m2 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v + 2), b)));
  uint64_t m3 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v + 3), b)));
  return m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
}

// True when any byte of the 64-byte line at p equals b (cheaper than the mask).
VELMO_BLOCK_READS inline bool AnyInLine(const uint8_t* p, __m128i b) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  __m128i e = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_load_si128(v), b), _mm_cmpeq_epi8(_mm_load_si128(v + 1), b)),
                           _mm_or_si128(_mm_cmpeq_epi8(_mm_load_si128(v + 2), b), _mm_cmpeq_epi8(_mm_load_si128(v + 3), b)));
  return _mm_movemask_epi8(e) != 0;
}

// True when the 64-byte line at p holds a NUL.
VELMO_BLOCK_READS inline bool NulInLine(const uint8_t* p) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  __m128i m = _mm_min_epu8(_mm_min_epu8(_mm_load_si128(v), _mm_load_si128(v + 1)),
                           _mm_min_epu8(_mm_load_si128(v + 2), _mm_load_si128(v + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128())) != 0;
}

// Bytes equal to b in the aligned 32-byte block at p, as a 32-bit mask.
VELMO_AVX2_BLOCK_READS inline uint32_t MatchMask32(const uint8_t* p, __m256i b) {
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), b)));
}

// Two aligned 32-byte blocks at p (64-byte aligned): a 64-bit mask of the bytes equal to b.
VELMO_AVX2_BLOCK_READS inline uint64_t MatchMaskLine(const uint8_t* p, __m256i b) {
  return uint64_t(MatchMask32(p, b)) | (uint64_t(MatchMask32(p + 32, b)) << 32);
}

}  // namespace crt

}  // namespace velmo
