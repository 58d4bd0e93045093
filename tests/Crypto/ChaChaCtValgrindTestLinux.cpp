// Builds the ChaCha20 / Poly1305 / Keccak constant-time check program without
// sanitizers (valgrind cannot run sanitized code) and runs it under valgrind
// memcheck: no branch or memory address may depend on keys or data.
#include "CtValgrindHarness.h"


TEST(ChaChaCtValgrind, KeysAndDataNeverSteerBranchesOrAddresses) {
  velmo_test::RunCtProgramUnderValgrind("ChaChaCtValgrindProgram.cpp",
                                        {"VCryptoCore.cpp", "VCpuPredicates.cpp", "VChaCha20.cpp", "VChaCha20Simd.cpp",
                                         "VPoly1305.cpp", "VPoly1305Avx2.cpp", "VChaCha20Poly1305.cpp", "VSha3.cpp"});
}
