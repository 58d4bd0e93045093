// Unaligned little- and big-endian word access for the cryptographic code.
// Fixed-size copies compile to single loads and stores.
#pragma once
#include <stdint.h>

namespace velmo {

inline uint32_t LoadLE32(const void* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline uint64_t LoadLE64(const void* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}
inline uint32_t LoadBE32(const void* p) { return __builtin_bswap32(LoadLE32(p)); }
inline uint64_t LoadBE64(const void* p) { return __builtin_bswap64(LoadLE64(p)); }
inline void StoreLE32(void* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
inline void StoreLE64(void* p, uint64_t v) { __builtin_memcpy(p, &v, 8); }
inline void StoreBE32(void* p, uint32_t v) { StoreLE32(p, __builtin_bswap32(v)); }
inline void StoreBE64(void* p, uint64_t v) { StoreLE64(p, __builtin_bswap64(v)); }
inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace velmo

// Functions whose effect must survive inlining, interprocedural analysis and
// link-time optimisation.
#if defined(__clang__)
#define VELMO_OPAQUE_FN __attribute__((noinline))
#else
#define VELMO_OPAQUE_FN __attribute__((noinline, noipa))
#endif
