// Constant-time check of ML-KEM-768 decapsulation under valgrind memcheck:
// the secret vector s (the first 1152 bytes of dk) and the rejection seed z
// (its last 32 bytes) are marked undefined, so a branch or a memory address
// that depends on them is reported. Run for a valid ciphertext and for
// tampered ones (implicit rejection), which must not be told apart by timing.
// The shared secret is marked defined before it is compared with the value
// the same call gave on defined inputs. Prints "CT-OK" at the end.

#define CT_PROGRAM_VECTOR_PATHS
#include "CtProgramSupport.h"
#include "VCryptoCore.h"
#include "VMlKem.h"
#include "VSha3.h"

using namespace velmo;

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
