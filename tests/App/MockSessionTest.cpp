// velmo-test-labels: tsan
// velmo-test-timeout: 1800
// The session controller against the loopback macOS server: security type
// choice, refusals, the first update and the cursor, the framebuffer, input,
// uploads by clipboard script and by FileTransfer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "MockClient.h"
#include "MockMacServer.h"
#include "VCryptoCore.h"
#include "VNCSession.h"
#include "VOsLayer.h"
#include "VThread.h"

using namespace velmo;
using namespace tavrix;
using namespace mocktest;
using tavrix::VNCConnectRequest;
using tavrix::VNCSession;
using tavrix::VNCSessionStatus;

namespace {

const char kDesktop[] = "macOS Sequoia \xC2\xB7 MacBook Pro (ARD)";

// Under ThreadSanitizer every pixel the server draws and encodes, the
// session decodes and the test copies and compares costs many times more:
// the same scenario runs on the smallest desktop the server draws, and the
// upload by clipboard script carries 1 MiB. The full sizes (960 x 600, an
// 8 MiB file) run in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr int kWidth = 320, kHeight = 240;
constexpr int kOtherWidth = 400, kOtherHeight = 256;
constexpr uint32_t kBigUpload = 1u << 20;
#else
constexpr int kWidth = 960, kHeight = 600;
constexpr int kOtherWidth = 1280, kOtherHeight = 800;
constexpr uint32_t kBigUpload = 8u << 20;
#endif
constexpr int kMidX = kWidth / 2, kMidY = kHeight / 2;

std::string RandomPassword() {
  uint8_t b[8];
  EXPECT_TRUE(RandomFill(b, 8));
  std::string s;
  for (uint8_t c : b) s.push_back(char('a' + c % 26));
  return s;
}

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

// Polls (10 ms steps, at most 2 minutes) until pred holds; the bound only
// keeps a broken build from hanging (a sanitizer build on a machine loaded
// three times over its cores takes seconds per frame).
template <class P>
bool WaitFor(P pred) {
  const uint64_t end = OsMonotonicMs() + 120000;
  while (!pred()) {
    if (OsMonotonicMs() > end) return pred();
    VThread::Sleep(10);
  }
  return true;
}

struct Fixture {
  MockMacServer server;
  VNCSession session;
  std::string password = RandomPassword();

  ~Fixture() {
    session.Disconnect();
    server.Stop();
  }
  bool Start(const char* user, int w = kWidth, int h = kHeight) {
    return server.Start(VString(user), VString(password.c_str()), w, h);
  }
  bool Connect(int mode, const char* user, const char* pass, int depth = 32) {
    VNCConnectRequest r;
    r.host = "127.0.0.1";
    r.port = server.port;
    r.username = user;
    r.password = pass;
    r.authMode = mode;
    r.colorDepth = depth;
    return session.Connect(r);
  }
  VNCSessionStatus Status() {
    VNCSessionStatus s;
    session.GetStatus(s);
    return s;
  }
  // Waits for Connected or Failed; returns the final state.
  int Settle() {
    WaitFor([&] {
      int st = session.GetState();
      return st == tavrix::Session_Connected || st == tavrix::Session_Failed;
    });
    return session.GetState();
  }
  // Waits until at least one frame arrived.
  bool FirstFrame() {
    return WaitFor([&] { return Status().frameCount >= 1; });
  }
  std::vector<uint8_t> Frame() {
    VBytes px;
    int32_t w = 0, h = 0;
    if (!session.CopyFramebufferIfChanged(px, w, h, nullptr)) return {};
    return std::vector<uint8_t>(px.Data(), px.Data() + px.Size());
  }
  // Waits until the screen shows the state (caret either way).
  bool Shows(int cx, int cy, const char* text, int mode, const VRfbPixelFormat* lossy = nullptr) {
    std::vector<uint8_t> a = Expected(server.width, server.height, cx, cy, text, mode, 0, lossy);
    std::vector<uint8_t> b = Expected(server.width, server.height, cx, cy, text, mode, 1, lossy);
    return WaitFor([&] {
      std::vector<uint8_t> f = Frame();
      return f == a || f == b;
    });
  }
};

TEST(MockSession, SecurityTypeChoice) {
  struct Row {
    int mode;
    bool user, pass;
    int type;
  } rows[] = {{0, true, true, 30}, {0, false, true, 2}, {0, false, false, 1},
              {1, false, false, 1}, {2, true, true, 2},  {30, true, true, 30}};
  for (const Row& r : rows) {
    Fixture f;
    ASSERT_TRUE(f.Start(r.pass ? "mirel" : ""));
    if (!r.pass) ASSERT_TRUE(f.server.Start(VString(r.user ? "mirel" : ""), VString(""), kWidth, kHeight));
    ASSERT_TRUE(f.Connect(r.mode, r.user ? "mirel" : "", r.pass ? f.password.c_str() : ""));
    ASSERT_EQ(f.Settle(), tavrix::Session_Connected) << r.mode << " " << Str(f.Status().statusText);
    VNCSessionStatus s = f.Status();
    EXPECT_EQ(s.securityType, r.type) << r.mode;
    EXPECT_TRUE(s.isApple);
    EXPECT_EQ(Str(s.protocolText), "RFB 3.889 (Apple)");
    EXPECT_EQ(Str(s.desktopName), kDesktop);
    EXPECT_EQ(Str(s.statusText), std::string("已连接 · ") + kDesktop + " (macOS Screen Sharing)");
    EXPECT_EQ(s.framebufferWidth, kWidth);
    EXPECT_EQ(s.framebufferHeight, kHeight);
  }
}

TEST(MockSession, WrongPasswordAndAnyUserName) {
  struct Row {
    int mode;
    const char* storedUser;
    const char* user;
    bool right;
    bool ok;
  } rows[] = {{30, "mirel", "mirel", false, false}, {2, "mirel", "", false, false}, {30, "mirel", "other", true, false},
              {30, "", "whoever", true, true},      {0, "", "anyone", true, true}};
  for (const Row& r : rows) {
    Fixture f;
    ASSERT_TRUE(f.Start(r.storedUser));
    std::string pass = r.right ? f.password : f.password + "x";
    if (!r.right) pass[0] = pass[0] == 'a' ? 'b' : 'a';
    ASSERT_TRUE(f.Connect(r.mode, r.user, pass.c_str()));
    int st = f.Settle();
    if (r.ok) {
      EXPECT_EQ(st, tavrix::Session_Connected) << r.mode << " " << r.user;
    } else {
      EXPECT_EQ(st, tavrix::Session_Failed) << r.mode << " " << r.user;
      EXPECT_EQ(Str(f.Status().statusText), "认证失败: macOS Screen Sharing: Invalid username or password");
    }
  }
}

TEST(MockSession, FirstUpdateCursorAndScreen) {
  Fixture f;
  ASSERT_TRUE(f.Start("mirel"));
  ASSERT_TRUE(f.Connect(30, "mirel", f.password.c_str()));
  ASSERT_EQ(f.Settle(), tavrix::Session_Connected);
  ASSERT_TRUE(WaitFor([&] { return f.Status().frameCount >= 3; }));
  EXPECT_TRUE(f.Shows(kMidX, kMidY, "UNAME -A", 0));
  VBytes cursor;
  int32_t w = 0, h = 0, hx = -1, hy = -1;
  ASSERT_TRUE(f.session.CopyCursorIfChanged(cursor, w, h, hx, hy, nullptr));
  ASSERT_EQ(w, 12);
  ASSERT_EQ(h, 12);
  EXPECT_EQ(hx, 0);
  EXPECT_EQ(hy, 0);
  const char* const* rows = CursorRows();
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const uint8_t* p = cursor.Data() + (y * 12 + x) * 4;
      char k = rows[y][x];
      if (k == '.') {
        EXPECT_EQ(p[3], 0) << x << "," << y;
      } else {
        int v = k == '#' ? 16 : 255;
        EXPECT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == 255) << x << "," << y;
      }
    }
  f.session.Disconnect();
  // The first update had two rectangles (cursor, screen), every later one.
  VNCSessionStatus s = f.Status();
  EXPECT_GE(s.frameCount, 3);
  EXPECT_EQ(s.rectCount, s.frameCount + 1);
  EXPECT_EQ(s.cursorVersion, 1);
  EXPECT_EQ(s.lastEncoding, RfbEncoding_Zrle);
}

TEST(MockSession, RawAndRgb565) {
  {
    Fixture f;
    ASSERT_TRUE(f.Start(""));
    const int32_t raw[2] = {RfbEncoding_Raw, RfbEncoding_RichCursor};
    f.session.SetEncodingsForTest(raw, 2);
    ASSERT_TRUE(f.Connect(1, "", ""));
    ASSERT_EQ(f.Settle(), tavrix::Session_Connected);
    ASSERT_TRUE(f.FirstFrame());
    EXPECT_TRUE(f.Shows(kMidX, kMidY, "UNAME -A", 0));
    EXPECT_EQ(f.Status().lastEncoding, RfbEncoding_Raw);
  }
  {
    Fixture f;
    ASSERT_TRUE(f.Start("", kOtherWidth, kOtherHeight));
    ASSERT_TRUE(f.Connect(1, "", "", 16));
    ASSERT_EQ(f.Settle(), tavrix::Session_Connected);
    ASSERT_TRUE(f.FirstFrame());
    VRfbPixelFormat rgb565;
    rgb565.SetRgb565();
    EXPECT_TRUE(f.Shows(kOtherWidth / 2, kOtherHeight / 2, "UNAME -A", 0, &rgb565));
  }
}

TEST(MockSession, InputReachesTheServer) {
  Fixture f;
  ASSERT_TRUE(f.Start(""));
  ASSERT_TRUE(f.Connect(1, "", ""));
  ASSERT_EQ(f.Settle(), tavrix::Session_Connected);
  ASSERT_TRUE(f.FirstFrame());
  for (uint32_t k : {0x61u, 0x62u, 0x63u, 0xFF0Du}) {
    ASSERT_TRUE(f.session.SendKey(true, k));
    ASSERT_TRUE(f.session.SendKey(false, k));
  }
  EXPECT_TRUE(WaitFor([&] { return f.server.EventCount() == 8; }));
  EXPECT_TRUE(f.Shows(kMidX, kMidY, "OK", 0));
  ASSERT_TRUE(f.session.SendPointer(0, 100, 120));
  EXPECT_TRUE(f.Shows(100, 120, "OK", 0));
  ASSERT_TRUE(f.session.SendShortcut(0));
  EXPECT_TRUE(f.Shows(100, 120, "OK", 1));
  ASSERT_TRUE(f.session.SendShortcut(1));
  EXPECT_TRUE(f.Shows(100, 120, "OK", 2));
  ASSERT_TRUE(f.session.TypeText(VString("ls")));
  EXPECT_TRUE(f.Shows(100, 120, "OKLS", 2) || f.Shows(100, 120, "OKls", 2));
  EXPECT_EQ(f.session.GetState(), tavrix::Session_Connected);
}

TEST(MockSession, UploadByClipboardScript) {
  Fixture f;
  ASSERT_TRUE(f.Start(""));
  ASSERT_TRUE(f.Connect(1, "", ""));
  ASSERT_EQ(f.Settle(), tavrix::Session_Connected);
  ASSERT_TRUE(f.FirstFrame());
  VBytes notes("line one\nline two\n", 18);
  ASSERT_TRUE(f.session.SendClipboard(RfbBuildUploadScript(VString("notes.txt"), notes, false)));
  EXPECT_TRUE(f.Shows(kMidX, kMidY, "UPLOADED: notes.txt", 0));
  // A big file's script (8 MiB: about 22 MB of text).
  VBytes big(kBigUpload);
  for (uint32_t i = 0; i < big.Size(); ++i) big.Data()[i] = uint8_t(i * 40503u >> 9);
  ASSERT_TRUE(f.session.SendClipboard(RfbBuildUploadScript(VString("big.bin"), big, false)));
  EXPECT_TRUE(f.Shows(kMidX, kMidY, "UPLOADED: big.bin", 0));
  EXPECT_EQ(f.session.GetState(), tavrix::Session_Connected);
}

TEST(MockSession, UploadByFileTransfer) {
  Fixture f;
  ASSERT_TRUE(f.Start(""));
  ASSERT_TRUE(f.Connect(1, "", ""));
  ASSERT_EQ(f.Settle(), tavrix::Session_Connected);
  ASSERT_TRUE(f.FirstFrame());
  std::vector<uint8_t> file;
  uint32_t x = 88172645u;
  for (int i = 0; i < 300000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    file.push_back(uint8_t(i < 150000 ? (i / 4096) : x >> 9));
  }
  ASSERT_TRUE(f.session.SendMessage(RfbBuildFileTransferOffer(VString("/Users/mirel/Desktop/data.bin"), uint32_t(file.size()))));
  const uint32_t chunk = 100000;
  for (uint32_t off = 0; off < file.size(); off += chunk) {
    uint32_t n = uint32_t(file.size()) - off < chunk ? uint32_t(file.size()) - off : chunk;
    VBytes packet = RfbBuildFilePacket(file.data() + off, n, true);
    EXPECT_EQ(packet.Data()[3], off < 150000 ? 1 : 0) << off;
    ASSERT_TRUE(f.session.SendMessage(packet));
  }
  ASSERT_TRUE(f.session.SendMessage(RfbBuildFileTransferEnd()));
  EXPECT_TRUE(f.Shows(kMidX, kMidY, "UPLOADED: data.bin", 0));
  // The server's accept message was read and dropped by the receive loop.
  EXPECT_EQ(f.session.GetState(), tavrix::Session_Connected);
  VString name;
  VBytes got;
  ASSERT_TRUE(f.server.LastFileTransfer(&name, &got));
  EXPECT_EQ(Str(name), "data.bin");
  ASSERT_EQ(got.Size(), file.size());
  EXPECT_EQ(0, memcmp(got.Data(), file.data(), file.size()));
}

TEST(MockSession, StopWhileConnected) {
  Fixture f;
  ASSERT_TRUE(f.Start(""));
  ASSERT_TRUE(f.Connect(1, "", ""));
  ASSERT_EQ(f.Settle(), tavrix::Session_Connected);
  ASSERT_TRUE(f.FirstFrame());
  f.server.Stop();
  EXPECT_TRUE(WaitFor([&] { return f.session.GetState() == tavrix::Session_Idle; }));
  EXPECT_EQ(Str(f.Status().statusText), "远端主机已关闭连接");
}

}  // namespace
