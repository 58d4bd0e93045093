// Builds the exponentiation constant-time program without sanitizers
// (valgrind cannot run sanitized code) and runs it under valgrind memcheck
// with the exponent marked undefined: MontModExpSecret must run without a
// branch or a memory address that depends on the exponent, on the portable
// multiplication and (where the processor has it) the MULX/ADX one.
#include "CtValgrindHarness.h"
#include "VCryptoCore.h"


TEST(ModExpValgrind, SecretExponentLeavesNoTrace) {
  if (velmo::CpuHasBmi2Adx()) {
    velmo_test::RunCtProgramUnderValgrind("ModExpCtProgram.cpp",
                                          {"VModExp.cpp", "VBigNum.cpp", "VCryptoCore.cpp", "VCpuPredicates.cpp"},
                                          {"", "adx"});
  } else {
    velmo_test::RunCtProgramUnderValgrind("ModExpCtProgram.cpp",
                                          {"VModExp.cpp", "VBigNum.cpp", "VCryptoCore.cpp", "VCpuPredicates.cpp"});
  }
}
