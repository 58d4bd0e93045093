// ML-KEM-768 (FIPS 203): key generation from the seeds d and z, and
// decapsulation with implicit rejection. There is no public encapsulation;
// K-PKE encryption exists for the re-encryption check of decapsulation.
//
// Sizes: ek 1184 bytes, dk 2400 (s || ek || H(ek) || z), ciphertext 1088,
// shared secret 32. No heap use; arithmetic on secrets has no secret-
// dependent branches, divisions or table indices.
#pragma once
#include <stdint.h>

namespace velmo {

constexpr int kMlKem768EkBytes = 1184;
constexpr int kMlKem768DkBytes = 2400;
constexpr int kMlKem768CtBytes = 1088;
constexpr int kMlKemSharedBytes = 32;

// Polynomial of 256 coefficients, each kept in 0..3328.
struct VMlKemPoly {
  int16_t c[256];
};

// False for a missing buffer or overlapping ek and dk (nothing written); ek
// and dk are zero-filled on other failures where writable.
[[nodiscard]] bool MlKem768GenerateKeyPair(const uint8_t d[32], const uint8_t z[32], uint8_t ekOut[1184], uint8_t dkOut[2400]);
[[nodiscard]] bool MlKem768GenerateKeyPairCore(const uint8_t d[32], const uint8_t z[32], uint8_t ekOut[1184],
                                 uint8_t dkOut[2400]);
// True with the shared secret, or with J(z || c) for a ciphertext that does
// not re-encrypt. False (K zero-filled where writable) for a missing buffer,
// an embedded ek with a coefficient of 3329 or more, or a stored H(ek) that
// does not match; K overlapping dk or c is refused with nothing written.
[[nodiscard]] bool MlKem768Decapsulate(const uint8_t dk[2400], const uint8_t c[1088], uint8_t kOut[32]);
[[nodiscard]] bool MlKem768DecapsulateCore(const uint8_t dk[2400], const uint8_t c[1088], uint8_t kOut[32]);
// Every 12-bit value of the 1152 bytes is below 3329 (no branches).
[[nodiscard]] bool MlKem768CheckKeyRange(const uint8_t ekPoly[1152]);

void KPke768KeyGen(const uint8_t d[32], uint8_t ekOut[1184], uint8_t dkPkeOut[1152]);
void KPke768Encrypt(const uint8_t ek[1184], const uint8_t m[32], const uint8_t r[32], uint8_t cOut[1088]);
void KPke768Decrypt(const uint8_t dkPke[1152], const uint8_t c[1088], uint8_t mOut[32]);

void MlKemNtt(VMlKemPoly* p);
void MlKemInvNtt(VMlKemPoly* p);
void MlKemPolyMulNtt(const VMlKemPoly* a, const VMlKemPoly* b, VMlKemPoly* out);
void MlKemPolyAdd(const VMlKemPoly* a, const VMlKemPoly* b, VMlKemPoly* out);
void MlKemSampleCbd2(const uint8_t seed[32], uint8_t nonce, VMlKemPoly* out);
void MlKemSampleNtt(const uint8_t rho[32], uint8_t i0, uint8_t i1, VMlKemPoly* out);
void MlKemDecompress10(const uint8_t in[320], VMlKemPoly* out);
void MlKemPolyToBytes(const VMlKemPoly* p, uint8_t out[384]);

}  // namespace velmo
