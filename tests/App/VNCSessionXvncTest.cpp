// The session against TigerVNC's Xvnc on 127.0.0.1: security None and VNC
// Authentication, wrong passwords and the server's blacklist, the decoded
// framebuffer against `xwd -root` of the same display for each encoding,
// keyboard and pointer input read back on the display, and the clipboard in
// both directions. The Windows build runs the same cases under wine against
// the same Linux servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VNCRealServer.h"
#include "VNCSession.h"

using namespace tavrix;
using namespace realserver;

namespace {

const char kXvnc[] = "/usr/bin/Xvnc";

bool HaveTools() {
  for (const char* p : {kXvnc, "/usr/bin/mktemp", "/usr/bin/vncpasswd", "/usr/bin/xwd", "/usr/bin/xwud", "/usr/bin/xdotool",
                        "/usr/bin/xclip", "/usr/bin/xterm"})
    if (!HaveProgram(p)) return false;
  return true;
}

struct Xvnc {
  Child server;
  std::string display;
  std::string dir;
  int port = 0;
  // security: "None" or "VncAuth" (password "vncpass1").
  bool Start(const std::string& security, bool blacklist = false) {
    dir = TempDir();
    if (dir.empty()) return false;
    std::vector<std::string> argv = {kXvnc, "-geometry", "1024x768", "-depth", "24", "-interface", "127.0.0.1",
                                     "-localhost", "-nolisten", "tcp", "-desktop", "tavrix-test",
                                     "-SecurityTypes", security};
    if (security == "VncAuth") {
      std::string pw = dir + "/passwd";
      if (!WriteVncPasswordFile(pw, "vncpass1")) return false;
      argv.insert(argv.end(), {"-PasswordFile", pw});
    }
    if (!blacklist) argv.push_back("-UseBlacklist=0");
    port = FreePort();
    argv.insert(argv.end(), {"-rfbport", std::to_string(port)});
    display = StartXServer(server, argv, dir);
    return !display.empty() && WaitUntil([this] { return PortAccepts(port); });
  }
  ~Xvnc() {
    server.Stop();
    unixhost::RemoveTree(dir);
  }
};

class XvncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "Xvnc, vncpasswd, xwd, xwud, xdotool, xclip or xterm is not installed";
  }
};

TEST_F(XvncTest, SecurityNoneAndEachEncodingGiveTheScreen) {
  Xvnc x;
  ASSERT_TRUE(x.Start("None"));
  Child viewer;
  ASSERT_TRUE(ShowPicture(viewer, x.display, x.dir));

  struct Row {
    const char* name;
    std::vector<int32_t> encodings;  // empty: the product's list
  } rows[] = {
      {"default", {}}, {"ZRLE", {16, -239}}, {"Hextile", {5, -239}}, {"RRE", {2, -239}}, {"Raw", {0, -239}},
  };
  for (const Row& r : rows) {
    VNCSession s;
    s.SetEncodingsForTest(r.encodings.data(), int(r.encodings.size()));
    ASSERT_TRUE(s.Connect(Request(x.port)));
    VNCSessionStatus st;
    ASSERT_TRUE(WaitSettled(s, st));
    ASSERT_EQ(st.state, Session_Connected) << r.name << ": " << Str(st.statusText);
    EXPECT_EQ(Str(st.statusText), "已连接 · tavrix-test (RFB Server)");
    EXPECT_EQ(Str(st.protocolText), "RFB 3.8");
    EXPECT_EQ(st.securityType, 1);
    EXPECT_TRUE(FramebufferMatchesRoot(s, x.display)) << r.name;
    // Xvnc may answer small areas with Raw whatever was asked; ZRLE and
    // Hextile rectangles come last in every update here.
    s.GetStatus(st);
    if (r.encodings.size() > 0 && r.encodings[0] != 0 && r.encodings[0] != 2) {
      EXPECT_EQ(st.lastEncoding, r.encodings[0]) << r.name;
    }
    s.Disconnect();
  }

  // CopyRect: the picture's window moves while a session watches.
  VNCSession s;
  const int32_t copy[] = {1, 16, -239};
  s.SetEncodingsForTest(copy, 3);
  ASSERT_TRUE(s.Connect(Request(x.port)));
  VNCSessionStatus st;
  ASSERT_TRUE(WaitSettled(s, st));
  ASSERT_EQ(st.state, Session_Connected);
  ASSERT_TRUE(FramebufferMatchesRoot(s, x.display));
  Capture({"xdotool", "search", "--name", "tavrix", "windowmove", "%@", "97", "61"}, x.display);
  EXPECT_TRUE(WaitUntil([&] {
    Rgb root = RootImage(x.display);
    return root.width == 1024 && memcmp(&root.px[0], "\0\0\0", 3) == 0 && root.px[(61 * 1024 + 97) * 3] == 0;
  }));
  EXPECT_TRUE(FramebufferMatchesRoot(s, x.display));
  s.Disconnect();
}

// Hextile on noise: many tiles of many small subrectangles, coloured ones up
// to the most the server sends before it falls back to Raw tiles.
TEST_F(XvncTest, HextileOnNoiseGivesTheScreen) {
  Xvnc x;
  ASSERT_TRUE(x.Start("None"));
  Child viewer;
  Rgb noise = NoisyPicture(1024, 768);
  ASSERT_TRUE(ShowPicture(viewer, x.display, x.dir, &noise));
  VNCSession s;
  const int32_t hextile[] = {5, -239};
  s.SetEncodingsForTest(hextile, 2);
  ASSERT_TRUE(s.Connect(Request(x.port)));
  VNCSessionStatus st;
  ASSERT_TRUE(WaitSettled(s, st));
  ASSERT_EQ(st.state, Session_Connected) << Str(st.statusText);
  EXPECT_TRUE(FramebufferMatchesRoot(s, x.display));
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(st.lastEncoding, 5);
  s.Disconnect();
}

TEST_F(XvncTest, VncAuthenticationAndWrongPasswords) {
  Xvnc x;
  ASSERT_TRUE(x.Start("VncAuth"));
  struct Row {
    int authMode;
    const char* password;
    SessionState state;
    const char* sentence;
  } rows[] = {
      {0, "vncpass1", Session_Connected, "已连接 · tavrix-test (RFB Server)"},
      {2, "vncpass1", Session_Connected, "已连接 · tavrix-test (RFB Server)"},
      {2, "wrong", Session_Failed, "认证失败: Authentication failure"},
      {1, "", Session_Failed, "服务端未提供所要求的安全认证类型，已拒绝降级连接"},
  };
  for (const Row& r : rows) {
    VNCSession s;
    ASSERT_TRUE(s.Connect(Request(x.port, r.authMode, r.password)));
    VNCSessionStatus st;
    ASSERT_TRUE(WaitSettled(s, st));
    EXPECT_EQ(st.state, r.state) << r.password;
    EXPECT_EQ(Str(st.statusText), r.sentence) << r.password;
    if (r.state == Session_Connected) {
      EXPECT_EQ(st.securityType, 2);
    }
    s.Disconnect();
  }
}

TEST_F(XvncTest, BlacklistRefusalBecomesTheStatus) {
  Xvnc x;
  ASSERT_TRUE(x.Start("VncAuth", true));
  // Repeated failures from one address make the server refuse the next
  // connections with an RFB 3.3 banner and a reason.
  std::string last;
  int failures = 0;
  for (int i = 0; i < 12 && last != "Too many security failures"; ++i) {
    VNCSession s;
    ASSERT_TRUE(s.Connect(Request(x.port, 2, "wrong")));
    VNCSessionStatus st;
    ASSERT_TRUE(WaitSettled(s, st));
    EXPECT_EQ(st.state, Session_Failed);
    last = Str(st.statusText);
    s.Disconnect();
    if (last == "认证失败: Authentication failure") {
      ++failures;
    } else {
      EXPECT_EQ(Str(st.protocolText), "RFB 3.3");
    }
  }
  EXPECT_GE(failures, 3);
  EXPECT_EQ(last, "Too many security failures");
}

TEST_F(XvncTest, TypedTextAndPointerReachTheDisplay) {
  Xvnc x;
  ASSERT_TRUE(x.Start("None"));
  std::string file = x.dir + "/typed.txt";
  Child term;
  ASSERT_TRUE(term.Start({"xterm", "-geometry", "160x50+0+0", "-e", "sh", "-c", "cat > " + file}, x.display));
  ASSERT_TRUE(WaitUntil([&] { return FileExists(file); }));
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(x.port)));
  VNCSessionStatus st;
  ASSERT_TRUE(WaitSettled(s, st));
  ASSERT_EQ(st.state, Session_Connected);
  // The pointer over the terminal gives it the keyboard (no window manager).
  ASSERT_TRUE(s.SendPointer(0, 321, 123));
  EXPECT_TRUE(WaitUntil([&] {
    return Capture({"xdotool", "getmouselocation"}, x.display).rfind("x:321 y:123 ", 0) == 0;
  }));
  ASSERT_TRUE(s.SendPointer(0, -5, 9999));
  EXPECT_TRUE(WaitUntil([&] {
    return Capture({"xdotool", "getmouselocation"}, x.display).rfind("x:0 y:767 ", 0) == 0;
  }));
  ASSERT_TRUE(s.SendPointer(0, 300, 200));
  const std::string line = "Hello, World! ~`@#$%^&*()_+{}|:\"<>? -=[]\\;',./\tend\r\n";
  ASSERT_TRUE(s.TypeText(velmo::VString(line.c_str())));
  std::string want = "Hello, World! ~`@#$%^&*()_+{}|:\"<>? -=[]\\;',./\tend\n";
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(file) == want; })) << ReadFile(file);
  s.Disconnect();
}

TEST_F(XvncTest, ClipboardTravelsBothWays) {
  Xvnc x;
  ASSERT_TRUE(x.Start("None"));
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(x.port)));
  VNCSessionStatus st;
  ASSERT_TRUE(WaitSettled(s, st));
  ASSERT_EQ(st.state, Session_Connected);

  ASSERT_TRUE(s.SendClipboard(velmo::VString("from the client\r\nline two")));
  EXPECT_TRUE(WaitUntil([&] {
    return Capture({"xclip", "-o", "-selection", "clipboard"}, x.display) == "from the client\nline two" ||
           Capture({"xclip", "-o", "-selection", "primary"}, x.display) == "from the client\nline two";
  }));

  const std::string text = "from the server";
  ASSERT_TRUE(WriteFile(x.dir + "/clip.txt", text));
  Child setter;
  ASSERT_TRUE(setter.Start({"xclip", "-quiet", "-i", "-selection", "clipboard"}, x.display, x.dir + "/clip.txt"));
  velmo::VString got;
  EXPECT_TRUE(WaitUntil([&] { return s.TakeReceivedText(got); }));
  EXPECT_EQ(Str(got), text);
  EXPECT_FALSE(s.TakeReceivedText(got));
  setter.Stop();
  s.Disconnect();
}

}  // namespace
