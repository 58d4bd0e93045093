// Builds the AES constant-time check program without sanitizers (valgrind
// cannot run sanitized code) and runs it under valgrind memcheck: the
// software key expansion, bitsliced encryption and decryption, software CTR,
// the portable GHASH and a GCM seal with a secret key and text must run
// without a branch or address depending on the secrets.
#include "CtValgrindHarness.h"


TEST(AesCtValgrind, SoftwareAesAndGhashHaveNoSecretDependentBranches) {
  velmo_test::RunCtProgramUnderValgrind("AesCtValgrindProgram.cpp", {"VAes.cpp", "VAesNi.cpp", "VAesGcm.cpp",
                                                                     "VGhashClmul.cpp", "VCryptoCore.cpp",
                                                                     "VCpuPredicates.cpp"});
}
