// The session's ZRLE rectangles from the loopback server decoded again by
// the independent Python tile parser (tests/App/mock_rfb_client.py): the
// result equals the session's framebuffer.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "MockMacServer.h"
#include "ShellCapture.h"
#include "VCryptoCore.h"
#include "VNCSession.h"
#include "VThread.h"

using namespace velmo;
using namespace tavrix;
using tavrix::VNCConnectRequest;
using tavrix::VNCSession;
using tavrix::VNCSessionStatus;

namespace {

const char* Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(MockSessionPeer, PythonDecodesWhatTheSessionDecoded) {
  if (system((std::string(Python()) + " -c 'import zlib' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no python3";
  uint8_t random[8];
  ASSERT_TRUE(RandomFill(random, 8));
  std::string pw;
  for (uint8_t b : random) pw.push_back(char('a' + b % 26));
  MockMacServer server;
  ASSERT_TRUE(server.Start(VString("mirel"), VString(pw.c_str()), 640, 400));
  VNCSession session;
  VBytes capture;
  session.SetZrleCaptureForTest(&capture);
  VNCConnectRequest r;
  r.host = "127.0.0.1";
  r.port = server.port;
  r.username = "mirel";
  r.password = pw.c_str();
  ASSERT_TRUE(session.Connect(r));
  VNCSessionStatus st;
  for (int i = 0; i < 1500; ++i) {
    session.GetStatus(st);
    if (st.frameCount >= 4 || st.state == tavrix::Session_Failed) break;
    VThread::Sleep(10);
  }
  ASSERT_GE(st.frameCount, 4) << st.statusText.Data();
  ASSERT_TRUE(session.SendKey(true, 'q'));
  ASSERT_TRUE(session.SendPointer(0, 17, 300));
  for (int i = 0; i < 1500; ++i) {
    session.GetStatus(st);
    if (st.frameCount >= 10) break;
    VThread::Sleep(10);
  }
  session.Disconnect();
  session.SetZrleCaptureForTest(nullptr);
  server.Stop();
  VBytes pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(session.CopyFramebufferIfChanged(pixels, w, h, nullptr));
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  ASSERT_GT(capture.Size(), 16u);

  char dir[] = "/tmp/mock_capture_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string cap = std::string(dir) + "/zrle.bin", out = std::string(dir) + "/screen.bgra";
  {
    std::ofstream f(cap, std::ios::binary);
    f.write(reinterpret_cast<const char*>(capture.Data()), capture.Size());
  }
  std::string cmd = std::string(Python()) + " " + VELMO_SOURCE_DIR + "/tests/App/mock_rfb_client.py --decode-zrle 640 400 " +
                    cap + " " + out + " 2>&1";
  int status = 0;
  const std::string text = testsupport::ShellCapture(cmd, &status);
  ASSERT_NE(status, -1) << "cannot start the shell";
  EXPECT_EQ(text.rfind("OK ", 0), 0u) << text;
  EXPECT_GE(atoi(text.c_str() + 3), 4) << text;  // several updates on one stream
  std::vector<uint8_t> ref = ReadFile(out);
  ASSERT_EQ(ref.size(), pixels.Size());
  EXPECT_TRUE(memcmp(ref.data(), pixels.Data(), ref.size()) == 0);
  unlink(cap.c_str());
  unlink(out.c_str());
  rmdir(dir);
}

}  // namespace
