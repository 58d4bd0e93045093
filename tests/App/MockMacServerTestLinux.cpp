// The loopback server against an independent Python client
// (tests/App/mock_rfb_client.py): its own Diffie-Hellman, MD5 and AES for
// type 30, its own DES for type 2, and its own ZRLE tile parser.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "MockMacServer.h"
#include "ShellCapture.h"
#include "VCryptoCore.h"

using tavrix::MockMacServer;
using velmo::VString;

namespace {

const char* Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool HavePeer() {
  std::string cmd = std::string(Python()) + " -c 'import cryptography' 2>/dev/null";
  return system(cmd.c_str()) == 0;
}

std::string RunClient(uint16_t port, int type, const char* user, const char* pass, const char* encodings,
                      const std::string& out) {
  std::string cmd = std::string(Python()) + " " + VELMO_SOURCE_DIR + "/tests/App/mock_rfb_client.py " +
                    std::to_string(port) + " " + std::to_string(type) + " '" + user + "' '" + pass + "' '" +
                    encodings + "' " + out + " 2>&1";
  int status = 0;
  std::string text = testsupport::ShellCapture(cmd, &status);
  if (status == -1 && text.empty()) return "popen failed";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(MockMacServerPeer, PythonClientHandshakesAndDecodes) {
  if (!HavePeer()) GTEST_SKIP() << "python3 with the cryptography package is not available";
  // One random password per run; "wrong" differs from it in its first
  // letter (VNC Authentication reads only the first eight).
  uint8_t random[10];
  ASSERT_TRUE(velmo::RandomFill(random, 10));
  std::string pw, wrong;
  for (uint8_t b : random) pw.push_back(char('a' + b % 26));
  wrong = pw;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  MockMacServer server;
  ASSERT_TRUE(server.Start(VString("mirel"), VString(pw.c_str()), 960, 600));
  char tmpl[] = "/tmp/mock_peer_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string out = tmpl;
  std::vector<uint8_t> expect(960 * 600 * 4);
  MockMacServer::RenderDesktop(expect.data(), 960, 600, 480, 300, "UNAME -A", 0, 2);
  const std::string okLine = "OK 960 600 2 1 6d61634f5320536571756f696120c2b7204d6163426f6f6b2050726f202841524429";
  struct Row {
    int type;
    const char* user;
    const char* pass;
    const char* encodings;
    std::string line;
  } rows[] = {
      {30, "mirel", pw.c_str(), "16,-239", okLine},
      {2, "", pw.c_str(), "16,-239", okLine},
      {1, "", "", "0,-239", okLine},
      {1, "", "", "16", "OK 960 600 1 1 6d61634f5320536571756f696120c2b7204d6163426f6f6b2050726f202841524429"},
      {30, "mirel", wrong.c_str(), "16", "REFUSED 1 macOS Screen Sharing: Invalid username or password"},
      {30, "someone", pw.c_str(), "16", "REFUSED 1 macOS Screen Sharing: Invalid username or password"},
      {2, "", wrong.c_str(), "16", "REFUSED 1 macOS Screen Sharing: Invalid username or password"},
  };
  for (const Row& r : rows) {
    unlink(out.c_str());
    std::string line = RunClient(server.port, r.type, r.user, r.pass, r.encodings, out);
    EXPECT_EQ(line, r.line) << r.type << " " << r.user << " " << r.pass;
    if (line.rfind("OK", 0) == 0) {
      std::vector<uint8_t> got = ReadFile(out);
      ASSERT_EQ(got.size(), expect.size());
      EXPECT_TRUE(got == expect) << "decoded screen differs for type " << r.type << " encodings " << r.encodings;
    }
  }
  unlink(out.c_str());
  server.Stop();
}

}  // namespace
