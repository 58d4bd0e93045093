// Constant-time check of the exponentiation under valgrind memcheck: the
// exponent is marked undefined, so any branch or memory address that depends
// on it is reported as a use of an uninitialised value. Built without
// sanitizers by ModExpValgrindTestLinux and run with
// `valgrind --error-exitcode=1`; prints "CT-OK" at the end. With the argument
// "adx" the MULX/ADX multiplication is checked, otherwise the portable one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <valgrind/memcheck.h>

#include "VModExp.h"

// The program is built from the cryptographic sources alone; these stand in
// for the runtime's functions.
static bool g_adx;
namespace velmo {
bool CpuHasFeature(uint32_t bit) { return g_adx && (bit == 14 || bit == 15); }
bool CpuHasAltFeature(uint32_t) { return false; }
bool OsRandomFill(void*, int) { return false; }
void* malloc(size_t n) { return ::malloc(n); }
void free(void* p) { ::free(p); }
void* memcpy(void* d, const void* s, size_t n) { return ::memcpy(d, s, n); }
void* memmove(void* d, const void* s, size_t n) { return ::memmove(d, s, n); }
void* memset(void* d, int b, size_t n) { return ::memset(d, b, n); }
}  // namespace velmo

static uint64_t g_state = 0x9E3779B97F4A7C15ull;
static uint8_t Next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return (uint8_t)(g_state >> 32);
}

static int Run(uint32_t modLen, uint32_t expLen) {
  uint8_t* mod = (uint8_t*)malloc(modLen);
  uint8_t* base = (uint8_t*)malloc(modLen);
  uint8_t* exp = (uint8_t*)malloc(expLen);
  uint8_t* out = (uint8_t*)malloc(modLen);
  uint8_t* ref = (uint8_t*)malloc(modLen);
  for (uint32_t i = 0; i < modLen; i++) mod[i] = Next(), base[i] = Next();
  mod[0] |= 0x80;
  mod[modLen - 1] |= 1;
  base[0] &= 0x7f;
  for (uint32_t i = 0; i < expLen; i++) exp[i] = Next();
  int failures = 0;
  // Reference with a public exponent, through the variable-time engine.
  if (!velmo::MontModExpPublic(base, modLen, exp, expLen, mod, modLen, ref)) failures++;
  VALGRIND_MAKE_MEM_UNDEFINED(exp, expLen);
  bool ok = velmo::MontModExpSecret(base, modLen, exp, expLen, mod, modLen, out);
  VALGRIND_MAKE_MEM_DEFINED(out, modLen);
  VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
  if (!ok || memcmp(out, ref, modLen) != 0) {
    fprintf(stderr, "wrong result at %u bytes\n", modLen);
    failures++;
  }
  free(mod), free(base), free(exp), free(out), free(ref);
  return failures;
}

int main(int argc, char** argv) {
  g_adx = argc > 1 && strcmp(argv[1], "adx") == 0;
  int failures = Run(256, 256);  // 2048-bit modulus, full-length exponent
  failures += Run(520, 16);      // heap work area
  failures += Run(24, 0);
  if (failures) return 1;
  printf("CT-OK\n");
  return 0;
}
