// Builds the curve constant-time check program without sanitizers (valgrind
// cannot run sanitized code) and runs it under valgrind memcheck: the X25519
// ladder, Ed25519 fixed-base multiplication, the reductions mod L, the P-256
// and P-384 scalar multiplications, inversions and the Montgomery product must
// not branch on or index by secrets.
#include "CtValgrindHarness.h"


TEST(CurvesCtValgrind, SecretScalarsTakeNoSecretDependentBranches) {
  velmo_test::RunCtProgramUnderValgrind("CurvesCtValgrindProgram.cpp",
                                        {"VCryptoCore.cpp", "VCpuPredicates.cpp", "VHash.cpp", "VHashBlocks.cpp",
                                         "VShaNi.cpp", "VHmac.cpp", "VCurve25519.cpp", "VNistCurves.cpp",
                                         "VEcdsaSig.cpp", "../Core/Data/VDer.cpp"});
}
