// The session against x11vnc serving an Xvfb display on 127.0.0.1: security
// None and VNC Authentication at RFB 3.3, 3.7 and 3.8, wrong passwords, and
// the decoded framebuffer against `xwd -root` for each encoding x11vnc
// offers (Zlib included). The Windows build runs the same cases under wine
// against the same Linux servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VNCRealServer.h"
#include "VNCSession.h"

using namespace tavrix;
using namespace realserver;

namespace {

bool HaveTools() {
  for (const char* p : {"/usr/bin/x11vnc", "/usr/bin/Xvfb", "/usr/bin/mktemp", "/usr/bin/vncpasswd", "/usr/bin/xwd", "/usr/bin/xwud"})
    if (!HaveProgram(p)) return false;
  return true;
}

// One Xvfb display showing the test picture; x11vnc is started on it with
// the options of each case.
class X11vncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "x11vnc, Xvfb, vncpasswd, xwd or xwud is not installed";
    dir_ = TempDir();
    ASSERT_FALSE(dir_.empty());
    display_ = StartXServer(xvfb_, {"Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, dir_);
    ASSERT_FALSE(display_.empty());
    ASSERT_TRUE(ShowPicture(viewer_, display_, dir_));
    ASSERT_TRUE(WriteVncPasswordFile(dir_ + "/passwd", "vncpass1"));
  }
  void TearDown() override {
    server_.Stop();
    viewer_.Stop();
    xvfb_.Stop();
    unixhost::RemoveTree(dir_);
  }
  // version: "" (x11vnc's own 3.8), "3.3" or "3.7".
  bool StartServer(bool password, const std::string& version) {
    server_.Stop();
    port_ = FreePort();
    std::vector<std::string> argv = {"x11vnc", "-display", display_, "-rfbport", std::to_string(port_), "-listen",
                                     "127.0.0.1", "-localhost", "-forever", "-shared", "-noipv6", "-quiet"};
    if (password) {
      argv.insert(argv.end(), {"-rfbauth", dir_ + "/passwd"});
    } else {
      argv.push_back("-nopw");
    }
    if (!version.empty()) argv.insert(argv.end(), {"-rfbversion", version});
    return server_.Start(argv) && WaitUntil([this] { return PortAccepts(port_); });
  }

  Child xvfb_, viewer_, server_;
  std::string display_, dir_;
  int port_ = 0;
};

TEST_F(X11vncTest, VersionsAndSecurityTypesConnect) {
  struct Row {
    const char* version;
    bool password;
    int authMode;
    const char* given;
    SessionState state;
    const char* sentence;  // null: the connected sentence
    const char* protocol;
  } rows[] = {
      {"", false, 0, "", Session_Connected, nullptr, "RFB 3.8"},
      {"", true, 0, "vncpass1", Session_Connected, nullptr, "RFB 3.8"},
      {"", true, 2, "wrong", Session_Failed, "认证失败: password check failed!", "RFB 3.8"},
      {"3.7", false, 1, "", Session_Connected, nullptr, "RFB 3.7"},
      {"3.7", true, 2, "vncpass1", Session_Connected, nullptr, "RFB 3.7"},
      {"3.7", true, 2, "wrong", Session_Failed, "认证失败: 用户名或密码错误", "RFB 3.7"},
      {"3.3", false, 0, "", Session_Connected, nullptr, "RFB 3.3"},
      {"3.3", true, 0, "vncpass1", Session_Connected, nullptr, "RFB 3.3"},
      {"3.3", true, 2, "wrong", Session_Failed, "认证失败: 用户名或密码错误", "RFB 3.3"},
      {"3.3", false, 2, "vncpass1", Session_Failed, "服务端未提供所要求的安全认证类型，已拒绝降级连接", "RFB 3.3"},
  };
  std::string current = "none";
  bool currentPw = false;
  for (const Row& r : rows) {
    if (current != r.version || currentPw != r.password) {
      ASSERT_TRUE(StartServer(r.password, r.version)) << r.version;
      current = r.version;
      currentPw = r.password;
    }
    VNCSession s;
    VNCConnectRequest req = Request(port_, r.authMode, r.given);
    ASSERT_TRUE(s.Connect(req));
    VNCSessionStatus st;
    ASSERT_TRUE(WaitSettled(s, st));
    std::string what = std::string(r.version) + (r.password ? " password " : " none ") + r.given;
    EXPECT_EQ(st.state, r.state) << what << ": " << Str(st.statusText);
    EXPECT_EQ(Str(st.protocolText), r.protocol) << what;
    if (r.sentence) {
      EXPECT_EQ(Str(st.statusText), r.sentence) << what;
    } else {
      std::string text = Str(st.statusText);
      EXPECT_EQ(text.rfind("已连接 · ", 0), 0u) << what << ": " << text;
      EXPECT_EQ(text.substr(text.size() - 13), " (RFB Server)") << what;
      EXPECT_EQ(st.securityType, r.password ? 2 : 1) << what;
      EXPECT_EQ(st.framebufferWidth, 1024);
      EXPECT_EQ(st.framebufferHeight, 768);
    }
    s.Disconnect();
  }
}

TEST_F(X11vncTest, EachEncodingGivesTheScreen) {
  ASSERT_TRUE(StartServer(false, ""));
  struct Row {
    const char* name;
    std::vector<int32_t> encodings;
  } rows[] = {
      {"default", {}}, {"ZRLE", {16, -239}}, {"Zlib", {6, -239}}, {"Hextile", {5, -239}},
      {"RRE", {2, -239}}, {"Raw", {0, -239}},
  };
  for (const Row& r : rows) {
    VNCSession s;
    s.SetEncodingsForTest(r.encodings.data(), int(r.encodings.size()));
    ASSERT_TRUE(s.Connect(Request(port_)));
    VNCSessionStatus st;
    ASSERT_TRUE(WaitSettled(s, st));
    ASSERT_EQ(st.state, Session_Connected) << r.name << ": " << Str(st.statusText);
    EXPECT_TRUE(FramebufferMatchesRoot(s, display_)) << r.name;
    // Small areas may come as Raw whatever was asked; the other encodings
    // close every update here.
    s.GetStatus(st);
    if (r.encodings.size() > 0 && r.encodings[0] != 0 && r.encodings[0] != 2) {
      EXPECT_EQ(st.lastEncoding, r.encodings[0]) << r.name;
    }
    s.Disconnect();
  }
}

// Hextile on noise: many tiles of many small subrectangles, coloured ones up
// to the most the server sends before it falls back to Raw tiles.
TEST_F(X11vncTest, HextileOnNoiseGivesTheScreen) {
  viewer_.Stop();
  Rgb noise = NoisyPicture(1024, 768);
  ASSERT_TRUE(ShowPicture(viewer_, display_, dir_, &noise));
  ASSERT_TRUE(StartServer(false, ""));
  VNCSession s;
  const int32_t hextile[] = {5, -239};
  s.SetEncodingsForTest(hextile, 2);
  ASSERT_TRUE(s.Connect(Request(port_)));
  VNCSessionStatus st;
  ASSERT_TRUE(WaitSettled(s, st));
  ASSERT_EQ(st.state, Session_Connected) << Str(st.statusText);
  EXPECT_TRUE(FramebufferMatchesRoot(s, display_));
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(st.lastEncoding, 5);
  s.Disconnect();
}

}  // namespace
