// Builds the constant-time check program without sanitizers (valgrind cannot
// run sanitized code) and runs it under valgrind memcheck: every constant-time
// helper with secret inputs, secret table indexes and HMAC with a secret key
// must run without a branch or address depending on the secrets.
#include "CtValgrindHarness.h"


TEST(CtValgrind, HelpersAndHmacHaveNoSecretDependentBranches) {
  velmo_test::RunCtProgramUnderValgrind("CtValgrindProgram.cpp", {"VCryptoCore.cpp", "VCpuPredicates.cpp", "VHash.cpp",
                                                                  "VHashBlocks.cpp", "VShaNi.cpp", "VHmac.cpp"});
}
