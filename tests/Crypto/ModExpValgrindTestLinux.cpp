// Builds the exponentiation constant-time program without sanitizers
// (valgrind cannot run sanitized code) and runs it under valgrind memcheck
// with the exponent marked undefined: MontModExpSecret must run without a
// branch or a memory address that depends on the exponent, on the portable
// multiplication and (where the processor has it) the MULX/ADX one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "VCryptoCore.h"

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

TEST(ModExpValgrind, SecretExponentLeavesNoTrace) {
  int status;
  Shell("valgrind --version", &status);
  if (status != 0) GTEST_SKIP() << "valgrind is not installed";
  const std::string src = VELMO_SOURCE_DIR;
  const std::string exe = std::string(VELMO_BINARY_DIR) + "/modexp_ct_program";
  const std::string crypto = src + "/velmo/VClasses/Crypto/";
  std::string cmd = "g++ -std=c++20 -O2 -g -fno-exceptions -w -DVELMO_PLATFORM_DEFS='\"VPlatformDefsPosix.h\"'"
                    " -I" + src + "/velmo/VClasses -I" + src + "/velmo/VClasses/Core -I" + crypto + " " +
                    src + "/tests/Crypto/valgrind/ModExpCtProgram.cpp " + crypto + "VModExp.cpp " + crypto +
                    "VBigNum.cpp " + crypto + "VCryptoCore.cpp " + crypto + "VCpuPredicates.cpp -o " + exe;
  std::string log = Shell(cmd, &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << log;
  log = Shell("valgrind -q --error-exitcode=1 --track-origins=yes " + exe, &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("CT-OK"), std::string::npos) << log;
  if (velmo::CpuHasBmi2Adx()) {
    log = Shell("valgrind -q --error-exitcode=1 --track-origins=yes " + exe + " adx", &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("CT-OK"), std::string::npos) << log;
  }
  std::remove(exe.c_str());
}
