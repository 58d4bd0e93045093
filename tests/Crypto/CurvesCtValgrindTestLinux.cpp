// Builds the curve constant-time check program without sanitizers (valgrind
// cannot run sanitized code) and runs it under valgrind memcheck: the X25519
// ladder, Ed25519 fixed-base multiplication, the reductions mod L, the P-256
// and P-384 scalar multiplications, inversions and the Montgomery product must
// not branch on or index by secrets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}
}  // namespace

TEST(CurvesCtValgrind, SecretScalarsTakeNoSecretDependentBranches) {
  int status;
  Shell("valgrind --version", &status);
  if (status != 0) GTEST_SKIP() << "valgrind is not installed";
  const std::string src = VELMO_SOURCE_DIR;
  const std::string exe = std::string(VELMO_BINARY_DIR) + "/curves_ct_valgrind_program";
  const std::string crypto = src + "/velmo/VClasses/Crypto/";
  std::string cmd = "g++ -std=c++20 -O2 -g -fno-exceptions -w -DVELMO_PLATFORM_DEFS='\"VPlatformDefsPosix.h\"'"
                    " -I" + src + "/velmo/VClasses -I" + src + "/velmo/VClasses/Core -I" + crypto + " " + src +
                    "/tests/Crypto/valgrind/CurvesCtValgrindProgram.cpp";
  for (const char* f : {"VCryptoCore.cpp", "VCpuPredicates.cpp", "VHash.cpp", "VHashBlocks.cpp", "VShaNi.cpp",
                        "VHmac.cpp", "VCurve25519.cpp", "VNistCurves.cpp", "VEcdsaSig.cpp"})
    cmd += " " + crypto + f;
  cmd += " -o " + exe;
  std::string log = Shell(cmd, &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << log;
  log = Shell("valgrind -q --error-exitcode=1 --track-origins=yes " + exe, &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("CT-OK"), std::string::npos) << log;
  std::remove(exe.c_str());
}
