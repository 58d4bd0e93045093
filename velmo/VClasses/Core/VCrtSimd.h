// Helpers shared by the byte-string functions: unaligned scalar access types
// and the attributes of vector code that reads whole aligned 16-byte blocks
// (such reads may pass the end of a string but never leave its block, so they
// cannot fault; the sanitizers are told not to check them).
#pragma once
#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#define VELMO_SSE2 __attribute__((target("sse2")))
#define VELMO_BLOCK_READS __attribute__((target("sse2"), no_sanitize("address", "thread")))

namespace velmo {
namespace crt {

typedef uint64_t U64Unaligned __attribute__((aligned(1), may_alias));
typedef uint32_t U32Unaligned __attribute__((aligned(1), may_alias));
typedef uint16_t U16Unaligned __attribute__((aligned(1), may_alias));

inline uint64_t Load64(const void* p) { return *static_cast<const U64Unaligned*>(p); }
inline uint32_t Load32(const void* p) { return *static_cast<const U32Unaligned*>(p); }
inline void Store64(void* p, uint64_t v) { *static_cast<U64Unaligned*>(p) = v; }
inline void Store32(void* p, uint32_t v) { *static_cast<U32Unaligned*>(p) = v; }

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

}  // namespace crt
}  // namespace velmo
