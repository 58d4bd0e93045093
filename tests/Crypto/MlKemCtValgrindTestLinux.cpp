// ML-KEM-768 decapsulation under valgrind memcheck with the secret vector and
// the rejection seed marked undefined: valid and rejected ciphertexts alike
// must run without a branch or address that depends on them.
#include "CtValgrindHarness.h"

TEST(MlKemCtValgrind, DecapsulationTakesNoSecretDependentBranches) {
  velmo_test::RunCtProgramUnderValgrind("MlKemCtValgrindProgram.cpp",
                                        {"VMlKem.cpp", "VSha3.cpp", "VCryptoCore.cpp", "VCpuPredicates.cpp"});
}
