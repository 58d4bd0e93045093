// Live sessions with TigerVNC's Xvnc and x11vnc on 127.0.0.1: each is
// captured by capture/rfbpeer.py (the server shows a generated full-colour
// picture; the capture records the first full update and the server's own
// screen dump) and replayed through the decoders, which must give the dump
// pixel for pixel. Skips with a message when the servers are not installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "RfbCapture.h"

using namespace velmo;

namespace {

const int kSkip = 77;

std::string Script() { return std::string(VELMO_SOURCE_DIR) + "/tests/Remote/capture/rfbpeer.py"; }

// Runs the peer script; its exit status, -1 when it could not run.
int RunPeer(const std::string& args) {
  std::string cmd = "/usr/bin/python3 " + Script() + " " + args;
  int rc = system(cmd.c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/rfblive-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) system(("rm -rf '" + path + "'").c_str());
  }
};

TEST(RfbLive, CapturesEqualTheServersScreen) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  struct Row {
    const char* server;
    const char* encoding;
    int32_t used;  // what the server sends for it
    const char* picture;
    const char* size;
  } rows[] = {
      {"xvnc", "zrle", RfbEncoding_Zrle, "test", "1024x768"},
      {"x11vnc", "zrle", RfbEncoding_Zrle, "test", "1024x768"},
      {"x11vnc", "zlib", RfbEncoding_Zlib, "test", "1024x768"},
      {"xvnc", "zlib", RfbEncoding_Raw, "test", "320x240"},  // Xvnc answers Zlib with Raw
      {"xvnc", "raw", RfbEncoding_Raw, "test", "320x240"},
      {"x11vnc", "raw", RfbEncoding_Raw, "test", "320x240"},
      {"xvnc", "rre", RfbEncoding_Rre, "blocks", "320x240"},
      {"x11vnc", "rre", RfbEncoding_Rre, "blocks", "320x240"},
  };
  int skipped = 0;
  for (const Row& row : rows) {
    std::string name = std::string(row.server) + "-" + row.encoding;
    SCOPED_TRACE(name);
    int rc = RunPeer(std::string("capture --server ") + row.server + " --encoding " + row.encoding +
                     " --picture " + row.picture + " --size " + row.size + " --out " + dir.path +
                     " --name " + name);
    if (rc == kSkip) {
      ++skipped;
      continue;
    }
    ASSERT_EQ(rc, 0);
    std::vector<uint8_t> file, expected;
    ASSERT_TRUE(ReadFileBytes(dir.path + "/" + name + ".rfbcap", file));
    ASSERT_TRUE(ReadFileBytes(dir.path + "/" + name + ".rgb", expected));
    RfbCapture cap;
    ASSERT_TRUE(ParseRfbCapture(file, cap));
    size_t used = 0;
    for (const auto& r : cap.rects) used += r.encoding == row.used;
    EXPECT_GT(used, 0u);
    VRemoteFramebuffer fb;
    std::string failed;
    ASSERT_TRUE(ReplayRfbCapture(cap, fb, &failed)) << failed;
    std::vector<uint8_t> rgb = FramebufferRgb(fb);
    ASSERT_EQ(rgb.size(), expected.size());
    size_t differing = 0, first = rgb.size();
    for (size_t i = 0; i < rgb.size(); i += 3)
      if (memcmp(&rgb[i], &expected[i], 3) != 0) {
        if (!differing) first = i / 3;
        ++differing;
      }
    EXPECT_EQ(differing, 0u) << "first at x " << first % size_t(cap.width) << " y "
                             << first / size_t(cap.width);
  }
  if (skipped == int(sizeof rows / sizeof rows[0])) GTEST_SKIP() << "Xvnc, x11vnc or xwd/xwud are not installed";
}

TEST(RfbLive, VncAuthenticationWithRealServers) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  std::string probe = std::string(VELMO_BINARY_DIR) + "/probe_rfb_auth";
  int skipped = 0;
  for (const char* server : {"xvnc", "x11vnc"}) {
    SCOPED_TRACE(server);
    int rc = RunPeer(std::string("vncauth --server ") + server + " --probe " + probe);
    if (rc == kSkip) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(rc, 0);
  }
  if (skipped == 2) GTEST_SKIP() << "Xvnc and x11vnc are not installed";
}

// No packaged server offers Apple Remote Desktop authentication: the peer
// plays both sides with python's AES, MD5 and pow.
TEST(RfbLive, AppleRemoteDesktopPeer) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  int rc = RunPeer("ard --probe " + std::string(VELMO_BINARY_DIR) + "/probe_rfb_auth");
  if (rc == kSkip) GTEST_SKIP() << "python3-cryptography is not installed";
  EXPECT_EQ(rc, 0);
}

}  // namespace
