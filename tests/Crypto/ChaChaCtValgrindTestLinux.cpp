// Builds the ChaCha20 / Poly1305 / Keccak constant-time check program without
// sanitizers (valgrind cannot run sanitized code) and runs it under valgrind
// memcheck: no branch or memory address may depend on keys or data.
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

TEST(ChaChaCtValgrind, KeysAndDataNeverSteerBranchesOrAddresses) {
  int status;
  Shell("valgrind --version", &status);
  if (status != 0) GTEST_SKIP() << "valgrind is not installed";
  const std::string src = VELMO_SOURCE_DIR;
  const std::string exe = std::string(VELMO_BINARY_DIR) + "/chacha_ct_valgrind_program";
  const std::string crypto = src + "/velmo/VClasses/Crypto/";
  std::string cmd = "g++ -std=c++20 -O2 -g -fno-exceptions -w -DVELMO_PLATFORM_DEFS='\"VPlatformDefsPosix.h\"'"
                    " -I" + src + "/velmo/VClasses -I" + src + "/velmo/VClasses/Core -I" + crypto + " " +
                    src + "/tests/Crypto/valgrind/ChaChaCtValgrindProgram.cpp";
  for (const char* file : {"VCryptoCore.cpp", "VCpuPredicates.cpp", "VChaCha20.cpp", "VChaCha20Simd.cpp",
                           "VPoly1305.cpp", "VPoly1305Avx2.cpp", "VChaCha20Poly1305.cpp", "VSha3.cpp"}) {
    cmd += " " + crypto + file;
  }
  cmd += " -o " + exe;
  std::string log = Shell(cmd, &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << log;
  log = Shell("valgrind -q --error-exitcode=1 --track-origins=yes " + exe, &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("CT-OK"), std::string::npos) << log;
  printf("%s", log.c_str());
  std::remove(exe.c_str());
}
