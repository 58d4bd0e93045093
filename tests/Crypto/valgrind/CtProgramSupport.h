// Shared by the constant-time check programs, which are built from the
// cryptographic sources alone (no runtime library) and run under valgrind
// memcheck: stand-ins for the runtime functions those sources call, and the
// marking and checking macros.
//
// Define CT_PROGRAM_VECTOR_PATHS before including to report SSSE3 and AVX2
// as the processor has them, so that dispatching code takes its vector paths
// too; otherwise every feature query answers no (portable paths only).
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <valgrind/memcheck.h>

namespace velmo {
bool CpuHasFeature(uint32_t bit) {
#ifdef CT_PROGRAM_VECTOR_PATHS
  if (bit == 1) return __builtin_cpu_supports("ssse3");
  if (bit == 3) return __builtin_cpu_supports("avx2");
#else
  (void)bit;
#endif
  return false;
}
bool CpuHasAltFeature(uint32_t) { return false; }
bool OsRandomFill(void* buffer, int count) {
  return buffer && count > 0 && getrandom(buffer, (size_t)count, 0) == (ssize_t)count;
}
void* memcpy(void* d, const void* s, size_t n) { return ::memcpy(d, s, n); }
void* memset(void* d, int b, size_t n) { return ::memset(d, b, n); }
void* memmove(void* d, const void* s, size_t n) { return ::memmove(d, s, n); }
int memcmp(const void* a, const void* b, size_t n) { return ::memcmp(a, b, n); }
}  // namespace velmo

static int failures;
// Secrets are "undefined" to memcheck: any branch or address computed from
// them is reported. Outputs are made defined again before they are compared.
#define SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#define PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))
#define CHECK(cond)                                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      failures++;                                                       \
    }                                                                   \
  } while (0)
