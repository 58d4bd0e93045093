// The NSS key log: line format and its limits in this process, and the
// SSLKEYLOGFILE cases each in a child of its own (the variable is read once
// per process): unset or empty logs nothing and touches no file; set, lines
// are appended after what the file held; two threads give whole lines.
// velmo-test-labels: tsan
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TestPaths.h"
#include "TestProcess.h"
#include "VTlsKeyLog.h"

namespace {

std::string Probe() { return std::string(VELMO_BINARY_DIR) + "/probe_tls_keylog"; }

std::string TempPath(const char* name) {
  return std::string(VELMO_BINARY_DIR) + "/keylog_test_" + name + ".txt";
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

TEST(TlsKeyLog, LineFormat) {
  uint8_t random[32], secret[65];
  for (int i = 0; i < 32; i++) random[i] = uint8_t(i);
  for (int i = 0; i < 65; i++) secret[i] = uint8_t(0xA0 + i);
  char out[300];
  // A 13-byte label with a 48-byte secret: 13 + 96 + 67 = 176 bytes.
  int n = velmo::KeyLogFormatLine("CLIENT_RANDOM", random, secret, 48, out, sizeof out);
  ASSERT_EQ(n, 176);
  std::string line(out, n);
  EXPECT_EQ(line.substr(0, 14), "CLIENT_RANDOM ");
  EXPECT_EQ(line.substr(14, 65), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f ");
  EXPECT_EQ(line.substr(79, 6), "a0a1a2");
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(velmo::KeyLogFormatLine("CLIENT_RANDOM", random, secret, 65, out, sizeof out), -1);
  EXPECT_EQ(velmo::KeyLogFormatLine("CLIENT_RANDOM", random, secret, 0, out, sizeof out), -1);
  EXPECT_EQ(velmo::KeyLogFormatLine("CLIENT_RANDOM", random, secret, 48, out, 175), -1);
  // The 256-byte line buffer: a 93-byte label fits a 48-byte secret, 94 does not.
  std::string l93(93, 'L'), l94(94, 'L');
  EXPECT_EQ(velmo::KeyLogFormatLine(l93.c_str(), random, secret, 48, out, 256), 256);
  EXPECT_EQ(velmo::KeyLogFormatLine(l94.c_str(), random, secret, 48, out, 256), -1);
  EXPECT_FALSE(velmo::KeyLogWrite(l94.c_str(), random, secret, 48));
  char hex[4] = {'x', 'x', 'x', 'x'};
  velmo::KeyLogHex(secret, 0, hex);
  EXPECT_EQ(hex[0], 'x');
  velmo::KeyLogHex(secret, 2, hex);
  EXPECT_EQ(std::string(hex, 4), "a0a1");
}

TEST(TlsKeyLog, UnsetOrEmptyLogsNothing) {
  std::string path = TempPath("unset");
  remove(path.c_str());
  testsupport::ProcessResult r = testsupport::RunProcess(Probe(), {"state"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "enabled=0 write=0\n");
  r = testsupport::RunProcess(Probe(), {"state"}, "SSLKEYLOGFILE", "");
  EXPECT_EQ(r.out, "enabled=0 write=0\n");
  EXPECT_FALSE(Exists(path));
}

TEST(TlsKeyLog, AppendsExactLinesAfterExistingContent) {
  std::string path = TempPath("append");
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "# kept\n";
  }
  testsupport::ProcessResult r = testsupport::RunProcess(Probe(), {"append", "3"}, "SSLKEYLOGFILE", path.c_str());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "ok=3\n");
  std::string want = "# kept\n";
  const char* randomHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  for (int i = 0; i < 3; i++) {
    char first[3];
    snprintf(first, sizeof first, "%02x", i);
    want += std::string("CLIENT_TRAFFIC_SECRET_0 ") + randomHex + " " + first +
            "f1f2f3f4f5f6f7f8f9fafbfcfdfeffe0e1e2e3e4e5e6e7e8e9eaebecedeeef\n";
  }
  EXPECT_EQ(ReadAll(path), want);
  // A file that does not exist yet is created.
  remove(path.c_str());
  r = testsupport::RunProcess(Probe(), {"state"}, "SSLKEYLOGFILE", path.c_str());
  EXPECT_EQ(r.out, "enabled=1 write=1\n");
  std::string text = ReadAll(path);
  EXPECT_EQ(text.size(), 31u + 64 + 64 + 3);
  EXPECT_EQ(text.rfind("CLIENT_HANDSHAKE_TRAFFIC_SECRET ", 0), 0u);
  remove(path.c_str());
}

TEST(TlsKeyLog, TwoThreadsGiveWholeLines) {
  std::string path = TempPath("threads");
  remove(path.c_str());
  testsupport::ProcessResult r = testsupport::RunProcess(Probe(), {"threads", "200"}, "SSLKEYLOGFILE", path.c_str());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "ok=400\n");
  std::istringstream in(ReadAll(path));
  std::string line;
  int lines = 0, a = 0, b = 0;
  while (std::getline(in, line)) {
    lines++;
    ASSERT_EQ(line.size(), 31u + 1 + 64 + 1 + 96) << line;
    std::string random = line.substr(32, 64);
    if (random.find_first_not_of("1") == std::string::npos) a++;
    if (random.find_first_not_of("2") == std::string::npos) b++;
  }
  EXPECT_EQ(lines, 400);
  EXPECT_EQ(a, 200);
  EXPECT_EQ(b, 200);
  remove(path.c_str());
}

}  // namespace
