// velmo-test-labels: tsan
// The loopback macOS server against an RFB client made of the framework's
// codec: security types and refusals, updates and the cursor, input rules,
// uploads by clipboard script and FileTransfer, Start and Stop.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "MockClient.h"
#include "MockMacServer.h"
#include "VCryptoCore.h"
#include "VThread.h"

using namespace velmo;
using namespace tavrix;
using namespace mocktest;
using tavrix::MockMacServer;

namespace {

// A fresh password per run, as the self-test does.
std::string RandomPassword() {
  uint8_t b[8];
  EXPECT_TRUE(RandomFill(b, 8));
  std::string s;
  for (uint8_t c : b) s.push_back(char('a' + c % 26));
  return s;
}

struct Server {
  MockMacServer server;
  std::string password = RandomPassword();
  bool Start(const char* user, int w = 960, int h = 600) {
    return server.Start(VString(user), VString(password.c_str()), w, h) && server.port != 0;
  }
};

// Handshake, ClientInit and ServerInit with the given encodings.
bool Open(Client& c, Server& s, int type, const char* user, const char* pass, std::vector<int32_t> enc) {
  return c.Connect(s.server.port) && c.Handshake(type, user, pass) && c.Init() && c.SetEncodings(enc);
}

TEST(MockMacServer, SecurityTypes) {
  Server s;
  ASSERT_TRUE(s.Start("mirel"));
  const char* right = s.password.c_str();
  struct Row {
    int type;
    const char* user;
    const char* pass;
    bool ok;
  } rows[] = {
      {1, "", "", true},           {2, "", right, true},          {2, "", "wrong", false},
      {30, "mirel", right, true},  {30, "mirel", "wrong", false}, {30, "other", right, false},
      {30, "", right, false},      {99, "", "", false},           {2, "anyone", right, true},
  };
  for (const Row& r : rows) {
    Client c;
    ASSERT_TRUE(c.Connect(s.server.port));
    bool ok = c.Handshake(r.type, r.user, r.pass);
    EXPECT_EQ(ok, r.ok) << r.type << " " << r.user << " " << r.pass;
    if (r.ok) {
      ASSERT_TRUE(c.Init());
      EXPECT_EQ(c.width, 960);
      EXPECT_EQ(c.height, 600);
      EXPECT_EQ(c.desktopName, "macOS Sequoia \xC2\xB7 MacBook Pro (ARD)");
      EXPECT_EQ(c.format.bitsPerPixel, 32);
      EXPECT_EQ(c.format.depth, 24);
    } else {
      EXPECT_EQ(c.securityResult, 1u);
      EXPECT_EQ(c.reason, "macOS Screen Sharing: Invalid username or password");
      EXPECT_TRUE(c.SeesEnd());
    }
  }
  // No stored user name: any name passes with the right password.
  ASSERT_TRUE(s.Start(""));
  for (const char* user : {"", "root", "someone else"}) {
    Client c;
    ASSERT_TRUE(c.Connect(s.server.port));
    EXPECT_TRUE(c.Handshake(30, user, s.password.c_str())) << user;
  }
  Client bad;
  ASSERT_TRUE(bad.Connect(s.server.port));
  EXPECT_FALSE(bad.Handshake(30, "root", "nope"));
}

// Every connection gets a fresh challenge and a fresh Diffie-Hellman key.
TEST(MockMacServer, FreshSecretsPerConnection) {
  Server s;
  ASSERT_TRUE(s.Start("mirel"));
  std::vector<std::vector<uint8_t>> challenges, keys;
  // One connection at a time: the server serves the next once this one ends.
  for (int i = 0; i < 3; ++i) {
    {
      Client a;
      ASSERT_TRUE(a.Connect(s.server.port));
      ASSERT_TRUE(a.Handshake(2, "", s.password.c_str()));
      challenges.push_back(a.challenge);
    }
    Client b;
    ASSERT_TRUE(b.Connect(s.server.port));
    ASSERT_TRUE(b.Handshake(30, "mirel", s.password.c_str()));
    keys.push_back(b.serverKey);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      EXPECT_NE(challenges[i], challenges[j]);
      EXPECT_NE(keys[i], keys[j]);
    }
  // The modulus the key lives under: 0x7F, 62 bytes of 0xFF, 0xFB.
  for (const std::vector<uint8_t>& k : keys) {
    ASSERT_EQ(k.size(), 64u);
    EXPECT_LE(k[0], 0x7F);
  }
}

TEST(MockMacServer, ScreenSizes) {
  struct Row {
    int w, h, ew, eh;
  } rows[] = {{100, 100, 960, 600}, {1280, 800, 1280, 800}, {319, 800, 960, 800}, {320, 239, 320, 600}};
  Server s;
  for (const Row& r : rows) {
    ASSERT_TRUE(s.Start("", r.w, r.h));
    Client c;
    ASSERT_TRUE(c.Connect(s.server.port));
    ASSERT_TRUE(c.Handshake(1, "", ""));
    ASSERT_TRUE(c.Init());
    EXPECT_EQ(c.width, r.ew);
    EXPECT_EQ(c.height, r.eh);
  }
}

TEST(MockMacServer, FirstUpdateCarriesCursorThenScreen) {
  Server s;
  ASSERT_TRUE(s.Start("mirel"));
  Client c;
  ASSERT_TRUE(Open(c, s, 30, "mirel", s.password.c_str(), {RfbEncoding_Zrle, RfbEncoding_RichCursor}));
  ASSERT_TRUE(c.Update(false));
  ASSERT_EQ(c.lastRectCount, 2);
  EXPECT_EQ(c.lastEncodings[0], RfbEncoding_RichCursor);
  EXPECT_EQ(c.lastEncodings[1], RfbEncoding_Zrle);
  // The cursor picture, pixel by pixel.
  ASSERT_TRUE(c.fb.cursorValid);
  ASSERT_EQ(c.fb.cursorWidth, 12);
  ASSERT_EQ(c.fb.cursorHeight, 12);
  EXPECT_EQ(c.fb.cursorHotX, 0);
  EXPECT_EQ(c.fb.cursorHotY, 0);
  const char* const* rows = CursorRows();
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const uint8_t* p = c.fb.cursorPixels.Data() + (y * 12 + x) * 4;
      char k = rows[y][x];
      if (k == '.') {
        EXPECT_EQ(p[3], 0) << x << "," << y;
      } else {
        int v = k == '#' ? 16 : 255;
        EXPECT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == 255) << x << "," << y;
      }
    }
  // Frame 1 (no caret), then 2 (caret) on the continuing stream.
  const std::vector<uint8_t> one = Expected(960, 600, 480, 300, "UNAME -A", 0, 1);
  const std::vector<uint8_t> two = Expected(960, 600, 480, 300, "UNAME -A", 0, 2);
  EXPECT_TRUE(SameImage(c.fb, one));
  EXPECT_EQ(c.lastRects[1].x, 0);
  EXPECT_EQ(c.lastRects[1].width, 960);
  EXPECT_EQ(c.lastRects[1].height, 600);
  ASSERT_TRUE(c.Update(true));
  EXPECT_EQ(c.lastRectCount, 1);
  EXPECT_TRUE(SameImage(c.fb, two));
  // The incremental update carries just the rectangle around what changed:
  // the caret.
  int x0 = 960, y0 = 600, x1 = -1, y1 = -1;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 960; ++x)
      if (memcmp(&one[(size_t(y) * 960 + x) * 4], &two[(size_t(y) * 960 + x) * 4], 4) != 0) {
        x0 = x < x0 ? x : x0;
        y0 = y < y0 ? y : y0;
        x1 = x > x1 ? x : x1;
        y1 = y > y1 ? y : y1;
      }
  ASSERT_GT(x1, -1);
  EXPECT_EQ(c.lastRects[0].x, x0);
  EXPECT_EQ(c.lastRects[0].y, y0);
  EXPECT_EQ(c.lastRects[0].width, x1 - x0 + 1);
  EXPECT_EQ(c.lastRects[0].height, y1 - y0 + 1);
  // A full request gets the whole screen again.
  ASSERT_TRUE(c.Update(false));
  EXPECT_EQ(c.lastRectCount, 1);
  EXPECT_EQ(c.lastRects[0].width, 960);
  EXPECT_EQ(c.lastRects[0].height, 600);
  EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, 480, 300, "UNAME -A", 0, 3)));
}

TEST(MockMacServer, RawAndOtherPixelFormats) {
  Server s;
  ASSERT_TRUE(s.Start(""));
  {
    Client c;
    ASSERT_TRUE(Open(c, s, 2, "", s.password.c_str(), {RfbEncoding_Raw}));
    ASSERT_TRUE(c.Update(false));
    EXPECT_EQ(c.lastRectCount, 1);
    EXPECT_EQ(c.lastEncodings[0], RfbEncoding_Raw);
    EXPECT_FALSE(c.fb.cursorValid);
    EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, 480, 300, "UNAME -A", 0, 1)));
  }
  for (bool zrle : {false, true}) {
    Client c;
    ASSERT_TRUE(Open(c, s, 1, "", "", {zrle ? RfbEncoding_Zrle : RfbEncoding_Raw, RfbEncoding_RichCursor}));
    VRfbPixelFormat f;
    f.SetRgb565();
    ASSERT_TRUE(c.SetFormat(f));
    ASSERT_TRUE(c.Update(false));
    EXPECT_EQ(c.lastRectCount, 2);
    EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, 480, 300, "UNAME -A", 0, 1, &f))) << zrle;
  }
}

TEST(MockMacServer, KeyAndPointerRules) {
  Server s;
  ASSERT_TRUE(s.Start(""));
  Client c;
  ASSERT_TRUE(Open(c, s, 1, "", "", {RfbEncoding_Zrle}));
  uint32_t frame = 0;
  // Odd frames answer a full request, even ones an incremental request
  // (only the rectangle that changed is sent).
  auto expectScreen = [&](int cx, int cy, const char* text, int mode) {
    ++frame;
    ASSERT_TRUE(c.Update(frame % 2 == 0));
    EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, cx, cy, text, mode, frame))) << text << " mode " << mode;
  };
  // Four presses and releases.
  for (uint32_t k : {0x61u, 0x62u, 0x63u, 0xFF0Du}) ASSERT_TRUE(c.Tap(k));
  expectScreen(480, 300, "OK", 0);
  EXPECT_EQ(s.server.EventCount(), 8);
  // A release alone changes nothing but is counted.
  ASSERT_TRUE(c.Key(false, 'z'));
  ASSERT_TRUE(c.Tap(0xFF08));  // BackSpace
  expectScreen(480, 300, "O", 0);
  EXPECT_EQ(s.server.EventCount(), 11);
  // Command+space toggles the search view, Command+Tab the switcher.
  ASSERT_TRUE(c.Key(true, 0xFFE7));
  ASSERT_TRUE(c.Tap(' '));
  expectScreen(480, 300, "O", 1);
  ASSERT_TRUE(c.Tap(' '));
  expectScreen(480, 300, "O", 0);
  ASSERT_TRUE(c.Tap(0xFF09));
  expectScreen(480, 300, "O", 2);
  ASSERT_TRUE(c.Tap(' '));
  expectScreen(480, 300, "O", 1);
  ASSERT_TRUE(c.Key(false, 0xFFE7));
  // Without Command, space types.
  ASSERT_TRUE(c.Tap(' '));
  ASSERT_TRUE(c.Tap(0xFFBE));  // F1: no change
  expectScreen(480, 300, "O ", 1);
  // Meta_R works as Command too.
  ASSERT_TRUE(c.Key(true, 0xFFE8));
  ASSERT_TRUE(c.Tap(' '));
  ASSERT_TRUE(c.Key(false, 0xFFE8));
  // 22 characters, then the 23rd starts a new text.
  ASSERT_TRUE(c.Tap(0xFF0D));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.Tap('x'));
  expectScreen(480, 300, "OKxxxxxxxxxxxxxxxxxxxx", 0);
  ASSERT_TRUE(c.Tap('Q'));
  expectScreen(480, 300, "Q", 0);
  // The pointer moves the spot; buttons are ignored.
  ASSERT_TRUE(c.Send(RfbBuildPointerEvent(1, 100, 200)));
  expectScreen(100, 200, "Q", 0);
  ASSERT_TRUE(c.Send(RfbBuildPointerEvent(0, 959, 599)));
  expectScreen(959, 599, "Q", 0);
}

TEST(MockMacServer, ClipboardScriptUploads) {
  Server s;
  ASSERT_TRUE(s.Start(""));
  Client c;
  ASSERT_TRUE(Open(c, s, 1, "", "", {RfbEncoding_Zrle}));
  uint32_t frame = 0;
  auto expectText = [&](const char* text) {
    ASSERT_TRUE(c.Update(false));
    ++frame;
    EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, 480, 300, text, 0, frame))) << text;
  };
  VBytes notes("meeting at ten\n", 15);
  ASSERT_TRUE(c.Send(RfbBuildClientCutText(RfbBuildUploadScript(VString("notes.txt"), notes, false))));
  expectText("UPLOADED: notes.txt");
  // Plain clipboard text, an empty one and a refused name change nothing.
  ASSERT_TRUE(c.Send(RfbBuildClientCutText(VString("just text"))));
  ASSERT_TRUE(c.Send(RfbBuildClientCutText(VString(""))));
  ASSERT_TRUE(c.Send(RfbBuildClientCutText(VString("# TAVRIX_FILE:.bashrc:2\nprintf '%s' 'aGk='"))));
  expectText("UPLOADED: notes.txt");
  ASSERT_TRUE(c.Send(RfbBuildClientCutText(RfbBuildUploadScript(VString("w.txt"), notes, true))));
  expectText("UPLOADED: w.txt");
  // Announcing more than 32 MiB ends the connection.
  uint8_t huge[8] = {6, 0, 0, 0, 0x02, 0x00, 0x00, 0x01};
  ASSERT_TRUE(c.SendRaw(huge, 8));
  EXPECT_TRUE(c.SeesEnd());
}

// A volume check (more than 16 MiB of cut text): with ThreadSanitizer's
// shadow it takes long and proves nothing about threads; it runs in the
// other builds (the smaller scripts above run in all).
#if !defined(__SANITIZE_THREAD__)
TEST(MockMacServer, EightMebibyteScriptShowsItsName) {
  // The script is built before connecting: under a thread sanitizer on a
  // loaded machine building it can take longer than the server waits for
  // the next message of an idle client.
  VBytes big(8u << 20);
  for (uint32_t i = 0; i < big.Size(); ++i) big.Data()[i] = uint8_t(i * 40503u >> 7);
  // Its POSIX script carries the base64 twice: more than 16 MiB of cut text.
  VString script = RfbBuildUploadScript(VString("big.bin"), big, false);
  ASSERT_GT(script.Length(), 16 << 20);
  const VBytes message = RfbBuildClientCutText(script);
  Server s;
  ASSERT_TRUE(s.Start(""));
  Client c;
  ASSERT_TRUE(Open(c, s, 1, "", "", {RfbEncoding_Raw}));
  ASSERT_TRUE(c.Send(message));
  ASSERT_TRUE(c.Update(false));
  EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, 480, 300, "UPLOADED: big.bin", 0, 1)));
}
#endif

TEST(MockMacServer, FileTransferUpload) {
  Server s;
  ASSERT_TRUE(s.Start(""));
  Client c;
  ASSERT_TRUE(Open(c, s, 1, "", "", {RfbEncoding_Zrle}));
  EXPECT_FALSE(s.server.LastFileTransfer(nullptr, nullptr));
  std::vector<uint8_t> file;
  uint32_t x = 2463534242u;
  for (int i = 0; i < 70000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    file.push_back(uint8_t(i < 40000 ? i / 1000 : x >> 11));
  }
  ASSERT_TRUE(c.Send(RfbBuildFileTransferOffer(VString("/Users/mirel/Desktop/report,v2.pdf"), uint32_t(file.size()))));
  uint8_t content = 0;
  uint32_t size = 0;
  std::string data;
  ASSERT_TRUE(c.ReadFileTransfer(&content, &size, &data));
  EXPECT_EQ(content, 9);
  EXPECT_EQ(size, file.size());
  EXPECT_EQ(data, "report");  // everything from the first comma is dropped
  // A compressible packet, an incompressible one, then the end.
  VBytes p1 = RfbBuildFilePacket(file.data(), 40000, true);
  VBytes p2 = RfbBuildFilePacket(file.data() + 40000, uint32_t(file.size() - 40000), true);
  ASSERT_EQ(p1.Data()[3], 1);
  ASSERT_EQ(p2.Data()[3], 0);
  ASSERT_TRUE(c.Send(p1));
  ASSERT_TRUE(c.Send(p2));
  // Content types the server does not know are read and dropped.
  const uint8_t other[3] = {1, 2, 3};
  ASSERT_TRUE(c.Send(RfbBuildFileTransfer(3, 0, 0, other, 3)));
  ASSERT_TRUE(c.Send(RfbBuildFileTransferEnd()));
  ASSERT_TRUE(c.Update(false));
  EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, 480, 300, "UPLOADED: report", 0, 1)));
  VString name;
  VBytes got;
  ASSERT_TRUE(s.server.LastFileTransfer(&name, &got));
  EXPECT_STREQ(name.Data(), "report");
  ASSERT_EQ(got.Size(), file.size());
  EXPECT_EQ(0, memcmp(got.Data(), file.data(), file.size()));
  // An end without an offer names the file upload.bin.
  ASSERT_TRUE(c.Send(RfbBuildFileTransferEnd()));
  ASSERT_TRUE(c.Update(false));
  EXPECT_TRUE(SameImage(c.fb, Expected(960, 600, 480, 300, "UPLOADED: upload.bin", 0, 2)));
  // A packet that does not inflate ends the connection.
  const uint8_t junk[4] = {9, 9, 9, 9};
  VBytes bad = RfbBuildFileTransfer(5, 1, 4, junk, 4);
  ASSERT_TRUE(c.Send(bad));
  EXPECT_TRUE(c.SeesEnd());
}

TEST(MockMacServer, UnknownMessageEndsConnection) {
  Server s;
  ASSERT_TRUE(s.Start(""));
  Client c;
  ASSERT_TRUE(Open(c, s, 1, "", "", {RfbEncoding_Raw}));
  uint8_t t = 42;
  ASSERT_TRUE(c.SendRaw(&t, 1));
  EXPECT_TRUE(c.SeesEnd());
  // The server goes on accepting.
  Client next;
  ASSERT_TRUE(Open(next, s, 1, "", "", {RfbEncoding_Raw}));
  EXPECT_TRUE(next.Update(false));
}

TEST(MockMacServer, StopWithClientConnectedAndRestart) {
  Server s;
  ASSERT_TRUE(s.Start(""));
  uint16_t first = s.server.port;
  Client c;
  ASSERT_TRUE(Open(c, s, 1, "", "", {RfbEncoding_Raw}));
  ASSERT_TRUE(c.Update(false));
  // A second Start replaces the first server and its connection.
  ASSERT_TRUE(s.Start("", 640, 480));
  EXPECT_TRUE(c.SeesEnd());
  Client d;
  ASSERT_TRUE(Open(d, s, 1, "", "", {RfbEncoding_Raw}));
  EXPECT_EQ(d.width, 640);
  s.server.Stop();
  EXPECT_EQ(s.server.port, 0);
  EXPECT_TRUE(d.SeesEnd());
  if (first != 0) {
    VTcpSocket probe;
    EXPECT_FALSE(probe.Connect(VString("127.0.0.1"), first, 1000, nullptr) && first != s.server.port);
  }
  // Stop on a stopped server and a client half-way through its handshake.
  s.server.Stop();
  ASSERT_TRUE(s.Start(""));
  Client e;
  ASSERT_TRUE(e.Connect(s.server.port));
  uint8_t version[12];
  ASSERT_TRUE(e.Read(version, 12));
  s.server.Stop();
  EXPECT_TRUE(e.SeesEnd());
}

}  // namespace
