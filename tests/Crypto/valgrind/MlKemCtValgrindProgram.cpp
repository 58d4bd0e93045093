// Constant-time check of ML-KEM-768 decapsulation under valgrind memcheck:
// the secret vector s (the first 1152 bytes of dk) and the rejection seed z
// (its last 32 bytes) are marked undefined, so a branch or a memory address
// that depends on them is reported. Run for a valid ciphertext and for
// tampered ones (implicit rejection), which must not be told apart by timing.
// The shared secret is marked defined before it is compared with the value
// the same call gave on defined inputs. Prints "CT-OK" at the end.
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <valgrind/memcheck.h>

#include "VCryptoCore.h"
#include "VMlKem.h"
#include "VSha3.h"

// Built from the cryptographic sources alone; these stand in for the
// runtime's functions.
namespace velmo {
bool CpuHasFeature(uint32_t bit) {
  if (bit == 1) return __builtin_cpu_supports("ssse3");
  if (bit == 3) return __builtin_cpu_supports("avx2");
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

using namespace velmo;

static int failures;
#define CHECK(cond)                                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      failures++;                                                       \
    }                                                                   \
  } while (0)

static uint8_t ek[kMlKem768EkBytes], dk[kMlKem768DkBytes], ct[kMlKem768CtBytes];

// Encapsulation from the primitive steps: (K, r) = G(m || H(ek)), c = Encrypt(ek, m, r).
static void Encapsulate(const uint8_t m[32], uint8_t kOut[32]) {
  uint8_t h[32], in[64], kr[64];
  Sha3_256(ek, sizeof ek, h);
  ::memcpy(in, m, 32);
  ::memcpy(in + 32, h, 32);
  Sha3_512(in, 64, kr);
  KPke768Encrypt(ek, m, kr + 32, ct);
  ::memcpy(kOut, kr, 32);
}

static void Decaps(const char* what, bool expectEqualTo, const uint8_t expected[32]) {
  uint8_t reference[32], k[32];
  CHECK(MlKem768Decapsulate(dk, ct, reference));
  CHECK((::memcmp(reference, expected, 32) == 0) == expectEqualTo);
  VALGRIND_MAKE_MEM_UNDEFINED(dk, 1152);
  VALGRIND_MAKE_MEM_UNDEFINED(dk + kMlKem768DkBytes - 32, 32);
  bool ok = MlKem768Decapsulate(dk, ct, k);
  VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
  VALGRIND_MAKE_MEM_DEFINED(k, 32);
  VALGRIND_MAKE_MEM_DEFINED(dk, kMlKem768DkBytes);
  CHECK(ok);
  CHECK(::memcmp(k, reference, 32) == 0);
  fprintf(stderr, "%s done\n", what);
}

int main() {
  uint8_t d[32], z[32], m[32], key[32];
  for (int i = 0; i < 32; i++) {
    d[i] = (uint8_t)(i * 3 + 1);
    z[i] = (uint8_t)(200 - i);
    m[i] = (uint8_t)(i * 11 + 7);
  }
  CHECK(MlKem768GenerateKeyPair(d, z, ek, dk));
  Encapsulate(m, key);
  Decaps("valid", true, key);
  ct[0] ^= 1;
  Decaps("first byte flipped", false, key);
  ct[0] ^= 1;
  ct[kMlKem768CtBytes - 1] ^= 0x80;
  Decaps("last byte flipped", false, key);
  if (failures) return 1;
  printf("CT-OK\n");
  return 0;
}
