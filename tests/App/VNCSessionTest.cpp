// The session controller, the RFB handshake and the receive loop against a
// scripted server on 127.0.0.1: every handshake step and failure sentence,
// the messages the client sends, hostile server messages, Hextile, the
// input senders and disconnecting in every phase.
// velmo-test-labels: tsan
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "RfbCapture.h"
#include "VHash.h"
#include "VLanguage.h"
#include "VNCKeyMap.h"
#include "VNCSession.h"
#include "VNCSessionTestServer.h"
#include "VOsLayer.h"
#include "VModExp.h"
#include "VRfbAuth.h"
#include "VZlib.h"
#include "WireBytes.h"

using namespace tavrix;
using namespace sessiontest;

namespace {

const char kClosed[] = "远端主机已关闭连接";
const char kRectFail[] = "远端帧缓冲矩形数据越界或解码失败";
const char kSizeFail[] = "远端桌面尺寸超出安全上限或内存分配失败";
const char kDowngrade[] = "服务端未提供所要求的安全认证类型，已拒绝降级连接";

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

VNCConnectRequest Request(uint16_t port, int authMode = 0, const char* user = "", const char* password = "") {
  VNCConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.authMode = authMode;
  r.username = user;
  r.password = password;
  return r;
}

// What the client sends between ServerInit and its first update request.
struct ClientSetup {
  std::string pixelFormat;            // 20 bytes
  std::vector<int32_t> encodings;
  std::string firstRequest;           // 10 bytes
  bool ok = false;
};

ClientSetup ReadClientSetup(Conn& c) {
  ClientSetup s;
  s.pixelFormat = c.Recv(20);
  std::string head = c.Recv(4);
  if (s.pixelFormat.size() != 20 || head.size() != 4 || head[0] != 2) return s;
  uint32_t n = wire::GetBe16(head, 2);
  std::string list = c.Recv(4 * n);
  if (list.size() != 4 * n) return s;
  for (uint32_t i = 0; i < n; ++i) s.encodings.push_back(int32_t(wire::GetBe32(list, 4 * i)));
  s.firstRequest = c.Recv(10);
  s.ok = s.firstRequest.size() == 10;
  return s;
}

// Server side of an RFB 3.8 handshake with security None, through the
// client's setup messages.
bool Handshake(Conn& c, uint32_t w = 64, uint32_t h = 48, const std::string& name = "scripted",
               ClientSetup* setup = nullptr) {
  if (!c.Send("RFB 003.008\n") || c.Recv(12) != "RFB 003.008\n") return false;
  if (!c.Send(std::string("\x01\x01", 2)) || c.Recv(1) != "\x01") return false;
  if (!c.Send(wire::StrBe32(0)) || c.Recv(1).size() != 1) return false;
  if (!c.Send(ServerInit(w, h, name))) return false;
  ClientSetup s = ReadClientSetup(c);
  if (setup) *setup = s;
  return s.ok;
}

std::string RectHeader(int x, int y, int w, int h, int32_t enc) {
  return wire::StrBe16(uint32_t(x)) + wire::StrBe16(uint32_t(y)) + wire::StrBe16(uint32_t(w)) +
         wire::StrBe16(uint32_t(h)) + wire::StrBe32(uint32_t(enc));
}

std::string Update(int count) { return std::string("\x00\x00", 2) + wire::StrBe16(uint32_t(count)); }

// A 32-bit pixel in the client's format (little-endian, red at bit 16).
std::string Pixel(uint8_t r, uint8_t g, uint8_t b) { return std::string{char(b), char(g), char(r), '\0'}; }

// BGRA of the framebuffer at (x, y).
std::vector<uint8_t> At(const VBytes& px, int width, int x, int y) {
  const uint8_t* p = px.Data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}
std::vector<uint8_t> Bgra(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r, 255}; }

// Client messages after the setup, update requests counted apart.
struct ClientStream {
  std::vector<std::string> messages;  // every message but FramebufferUpdateRequest
  int incrementalRequests = 0;
  int fullRequests = 0;
  bool wellFormed = true;
};

ClientStream ParseClient(const std::string& s) {
  ClientStream out;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    switch (uint8_t(s[i])) {
      case 3: len = 10; break;
      case 4: len = 8; break;
      case 5: len = 6; break;
      case 6:
        if (i + 8 > s.size()) { out.wellFormed = false; return out; }
        len = 8 + wire::GetBe32(s, i + 4);
        break;
      default: out.wellFormed = false; return out;
    }
    if (i + len > s.size()) { out.wellFormed = false; return out; }
    if (s[i] == 3)
      (s[i + 1] ? out.incrementalRequests : out.fullRequests)++;
    else
      out.messages.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string KeyEvent(bool down, uint32_t keysym) {
  return std::string{4, char(down ? 1 : 0), 0, 0} + wire::StrBe32(keysym);
}
std::string PointerEvent(int mask, int x, int y) {
  return std::string{5, char(mask)} + wire::StrBe16(uint32_t(x)) + wire::StrBe16(uint32_t(y));
}
std::string CutText(const std::string& t) { return std::string{6, 0, 0, 0} + wire::StrBe32(uint32_t(t.size())) + t; }

// ---------------------------------------------------------------- controller

TEST(VNCSession, StartsIdleAndDisconnectKeepsAFailure) {
  VNCSession s;
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Idle);
  EXPECT_EQ(st.frameCount, 0);
  s.Disconnect();
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Idle);
  EXPECT_EQ(Str(st.statusText), "已断开连接");

  for (int port : {0, -1, 65536, 100000}) {
    VNCConnectRequest r = Request(5900);
    r.port = port;
    EXPECT_FALSE(s.Connect(r)) << port;
    EXPECT_EQ(s.workerThreadId, 0u);
    s.GetStatus(st);
    EXPECT_EQ(st.state, Session_Failed);
    EXPECT_EQ(Str(st.statusText), "无效的主机地址或端口");
  }
  // The top port is a valid one: the worker starts.
  EXPECT_TRUE(s.Connect(Request(65535)));
  EXPECT_NE(s.workerThreadId, 0u);
  EXPECT_TRUE(WaitSettled(s));
  s.Disconnect();

  VNCConnectRequest empty = Request(5900);
  empty.host = "";
  EXPECT_FALSE(s.Connect(empty));
  s.SetStatusLine(VString("note"));
  s.Disconnect();
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Failed);
  EXPECT_EQ(Str(st.statusText), "无效的主机地址或端口");
  EXPECT_EQ(st.statusLine.Length(), 0);
}

TEST(VNCSession, RequestCopiesOwnThePassword) {
  VNCConnectRequest a = Request(5901, 2, "u", "secret");
  a.colorDepth = 16;
  a.viewOnly = 1;
  VNCConnectRequest b;
  b.password = "old";
  b = a;
  EXPECT_EQ(Str(b.password), "secret");
  EXPECT_NE(b.password.Data(), a.password.Data());
  EXPECT_EQ(b.port, 5901);
  EXPECT_EQ(b.colorDepth, 16);
  EXPECT_EQ(b.viewOnly, 1);
  VNCConnectRequest c(a);
  EXPECT_NE(c.password.Data(), a.password.Data());
  a.WipePassword();
  EXPECT_EQ(Str(b.password), "secret");
  EXPECT_EQ(Str(c.password), "secret");
  b = b;
  EXPECT_EQ(Str(b.password), "secret");

  VNCConnectRequest d;
  EXPECT_EQ(d.port, 5900);
  EXPECT_EQ(d.sshPort, 22);
  EXPECT_EQ(d.authMode, 0);
  EXPECT_EQ(d.colorDepth, 32);
  EXPECT_EQ(d.shared, 1);
  EXPECT_EQ(d.viewOnly, 0);
  EXPECT_EQ(d.allowUnencryptedRdp, 0);
}

TEST(VNCSession, IsRdpFollowsModeAndPort) {
  VNCSession s;
  struct Row {
    int mode, port;
    bool rdp;
  } rows[] = {{100, 5900, true}, {0, 3389, true}, {2, 3389, false}, {0, 5900, false}, {30, 3389, false}};
  for (const Row& r : rows) {
    {
      velmo::VMutexLocker lock(&s.stateLock);
      s.request.authMode = r.mode;
      s.request.port = r.port;
    }
    EXPECT_EQ(s.IsRdp(), r.rdp) << r.mode << " " << r.port;
  }
}

TEST(VNCSession, RdpRequestFailsWithoutAConnection) {
  SOCKET probe = velmo::SocketCreate(false, 1);
  VNetAddress a = VNetAddress::Parse("127.0.0.1", 0), local;
  ASSERT_TRUE(velmo::SocketBind(probe, &a));
  ASSERT_TRUE(velmo::SocketGetLocalAddress(probe, &local));
  velmo::SocketCloseHandle(probe);  // nothing listens there now
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(local.port, AuthMode_Rdp)));
  ASSERT_TRUE(WaitEnded(s));
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Failed);
  // The RDP client's own English sentence, untranslated.
  EXPECT_EQ(Str(st.statusText), "TCP connect to RDP port failed");
  s.Disconnect();
  EXPECT_EQ(s.workerThreadId, 0u);
  // Nothing is sent and nothing is refreshed.
  EXPECT_FALSE(s.RequestFullUpdate());
  EXPECT_FALSE(s.SendKey(true, 'a'));
}

TEST(VNCSession, ClosedPortFailsWithTheHost) {
  SOCKET probe = velmo::SocketCreate(false, 1);
  VNetAddress a = VNetAddress::Parse("127.0.0.1", 0), local;
  ASSERT_TRUE(velmo::SocketBind(probe, &a));
  ASSERT_TRUE(velmo::SocketGetLocalAddress(probe, &local));
  velmo::SocketCloseHandle(probe);  // nothing listens there now
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(local.port)));
  ASSERT_TRUE(WaitEnded(s));
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Failed);
  EXPECT_EQ(Str(st.statusText), "连接超时或被拒绝: 127.0.0.1");
  s.Disconnect();
  s.GetStatus(st);
  EXPECT_EQ(Str(st.statusText), "连接超时或被拒绝: 127.0.0.1");
}

// A listener whose accept queue is full: the next connect gets no answer.
struct StalledListener {
  SOCKET l = velmo::kInvalidSocket;
  uint16_t port = 0;
  std::vector<SOCKET> held;
  bool Open() {
    VNetAddress a = VNetAddress::Parse("127.0.0.1", 0), local;
    l = velmo::SocketCreate(false, 1);
    if (!velmo::SocketBind(l, &a) || !velmo::SocketListen(l, 0) || !velmo::SocketGetLocalAddress(l, &local))
      return false;
    port = local.port;
    VNetAddress to = VNetAddress::Parse("127.0.0.1", port);
    for (int i = 0; i < 8; i++) {
      SOCKET s = velmo::SocketCreate(false, 1);
      if (!velmo::SocketConnectTimeout(s, &to, 300, nullptr)) {
        velmo::SocketCloseHandle(s);
        return velmo::LastNetError() == velmo::NetError_TimedOut;
      }
      held.push_back(s);
    }
    return false;
  }
  ~StalledListener() {
    for (SOCKET s : held) velmo::SocketCloseHandle(s);
    if (l != velmo::kInvalidSocket) velmo::SocketCloseHandle(l);
  }
};

TEST(VNCSession, DisconnectWhileConnectingReturnsPromptly) {
  StalledListener st;
  if (!st.Open()) GTEST_SKIP() << "this system answers every connect to a full accept queue";
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(st.port)));
  EXPECT_EQ(s.GetState(), Session_Connecting);
  VNCSessionStatus status;
  s.GetStatus(status);
  EXPECT_EQ(Str(status.statusText), "正在连接 127.0.0.1...");
  velmo::VThread::Sleep(50);
  uint64_t t0 = velmo::OsMonotonicMs();
  s.Disconnect();
  uint64_t took = velmo::OsMonotonicMs() - t0;
  // Below the 4000 ms connect time-out: the connect polls the flag (the
  // bound leaves a loaded machine room and still tells the two apart).
  EXPECT_LT(took, 3000u);
  s.GetStatus(status);
  EXPECT_EQ(status.state, Session_Idle);
  EXPECT_EQ(Str(status.statusText), "已断开连接");
  EXPECT_EQ(s.request.password.Length(), 0);
}

TEST(VNCSession, DisconnectWhileReadingEndsTheWorker) {
  // Phases in which the server goes silent: before the banner, before the
  // security result, and connected.
  for (int phase = 0; phase < 3; ++phase) {
    ScriptServer server;
    ASSERT_TRUE(server.Start([phase](Conn& c) {
      if (phase >= 1) {
        c.Send("RFB 003.008\n");
        c.Recv(12);
        c.Send(std::string("\x01\x01", 2));
        c.Recv(1);
      }
      if (phase == 2) {
        c.Send(wire::StrBe32(0));
        c.Recv(1);
        c.Send(ServerInit(32, 32, "x"));
      }
      c.Drain();
    }));
    VNCSession s;
    ASSERT_TRUE(s.Connect(Request(server.port, 0, "", "pw")));
    SessionState want = phase == 0 ? Session_ReadingVersion : phase == 1 ? Session_Authenticating : Session_Connected;
    ASSERT_TRUE(WaitFor(s, [want](const VNCSessionStatus& st) { return st.state == want; })) << phase;
    s.Disconnect();
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.state, Session_Idle) << phase;
    EXPECT_EQ(Str(st.statusText), "已断开连接") << phase;
    EXPECT_EQ(s.workerThreadId, 0u);
    EXPECT_FALSE(s.socket.IsOpen());
  }
}

// ---------------------------------------------------------------- handshake

struct HandshakeRow {
  const char* name;
  int authMode;
  const char* user;
  const char* password;
  std::function<void(Conn&)> script;
  SessionState state;
  std::string sentence;
};

TEST(VNCSessionHandshake, FailureSentences) {
  const std::string banner38 = "RFB 003.008\n";
  const std::string banner33 = "RFB 003.003\n";
  auto reasonRefusal = [](const std::string& reason) {
    return [reason](Conn& c) {
      c.Send("RFB 003.008\n");
      c.Recv(12);
      c.Send(std::string(1, '\0') + wire::StrBe32(uint32_t(reason.size())) + reason);
      c.Drain();
    };
  };
  // 3.8 security None up to the ServerInit, which the row supplies.
  // The server closes after a ServerInit shorter than it announces.
  auto withServerInit = [](const std::string& init, bool close = false) {
    return [init, close](Conn& c) {
      c.Send("RFB 003.008\n");
      c.Recv(12);
      c.Send(std::string("\x01\x01", 2));
      c.Recv(1);
      c.Send(wire::StrBe32(0));
      c.Recv(1);
      c.Send(init);
      if (!close) c.Drain();
    };
  };
  std::vector<HandshakeRow> rows = {
      {"http banner", 0, "", "",
       [](Conn& c) {
         c.Send("HTTP/1.1 400 Bad Request\r\n\r\n");
         c.Drain();
       },
       Session_Failed, "非法的 RFB 协议版本头"},
      {"close after 5 bytes", 0, "", "", [](Conn& c) { c.Send("RFB 0"); }, Session_Failed,
       "未能读取 RFB 协议头 (目标端口可能不是 VNC 服务)"},
      {"close at once", 0, "", "", [](Conn&) {}, Session_Failed, "未能读取 RFB 协议头 (目标端口可能不是 VNC 服务)"},
      {"refusal with reason length 0xFFFFFFFF", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.008\n");
         c.Recv(12);
         c.Send(std::string(1, '\0') + wire::StrBe32(0xFFFFFFFF));
         c.Drain();
       },
       Session_Failed, "服务端拒绝握手"},
      {"refusal with reason length 0", 0, "", "", reasonRefusal(""), Session_Failed, "服务端拒绝握手"},
      {"refusal with reason", 0, "", "", reasonRefusal("bad"), Session_Failed, "bad"},
      {"refusal with reason of 4097", 0, "", "", reasonRefusal(std::string(4097, 'r')), Session_Failed,
       "服务端拒绝握手"},
      {"refusal with reason of 4096", 0, "", "", reasonRefusal(std::string(4096, 'r')), Session_Failed,
       std::string(4096, 'r')},
      {"types 16 and 18 only", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.008\n");
         c.Recv(12);
         c.Send(std::string("\x02\x10\x12", 3));
         c.Drain();
       },
       Session_Failed, "服务端要求不受支持的安全认证类型"},
      {"cut in the type list", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.008\n");
         c.Recv(12);
         c.Send(std::string("\x03\x01", 2));
       },
       Session_Failed, "读取安全类型列表失败"},
      {"no type count", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.007\n");
         c.Recv(12);
       },
       Session_Failed, "读取安全类型数量失败"},
      {"3.3 type 256", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.003\n");
         c.Recv(12);
         c.Send(wire::StrBe32(256));
         c.Drain();
       },
       Session_Failed, "服务端返回非法的 RFB 3.3 安全类型"},
      {"3.3 cut in the type", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.003\n");
         c.Recv(12);
         c.Send(std::string(2, '\0'));
       },
       Session_Failed, "读取 RFB 3.3 安全类型失败"},
      {"3.3 refusal without reason", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.003\n");
         c.Recv(12);
         c.Send(wire::StrBe32(0));
       },
       Session_Failed, "服务端拒绝连接 (RFB 3.3 Security=0)"},
      {"3.3 refusal with reason", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.003\n");
         c.Recv(12);
         c.Send(wire::StrBe32(0) + wire::StrBe32(11) + "Too many tr");
         c.Drain();
       },
       Session_Failed, "Too many tr"},
      {"3.3 mode 2 against type 1", 2, "", "pw",
       [](Conn& c) {
         c.Send("RFB 003.003\n");
         c.Recv(12);
         c.Send(wire::StrBe32(1));
         c.Drain();
       },
       Session_Failed, kDowngrade},
      {"3.3 type 5", 0, "", "",
       [](Conn& c) {
         c.Send("RFB 003.003\n");
         c.Recv(12);
         c.Send(wire::StrBe32(5));
         c.Drain();
       },
       Session_Failed, "未实现的安全认证类型"},
      {"ServerInit name 65537", 0, "", "",
       withServerInit(wire::StrBe16(64) + wire::StrBe16(48) + PixelFormat32() + wire::StrBe32(65537)), Session_Failed,
       "ServerInit 桌面名称长度越界"},
      {"ServerInit 8192x4097", 0, "", "", withServerInit(ServerInit(8192, 4097, "big")), Session_Failed, kSizeFail},
      {"ServerInit 0x48", 0, "", "", withServerInit(ServerInit(0, 48, "empty")), Session_Failed, kSizeFail},
      {"ServerInit 8193x16", 0, "", "", withServerInit(ServerInit(8193, 16, "wide")), Session_Failed, kSizeFail},
      {"ServerInit 24 bpp", 0, "", "", withServerInit(ServerInit(64, 48, "x", 24)), Session_Failed,
       "解析 ServerInit 失败"},
      {"ServerInit cut short", 0, "", "", withServerInit(std::string(10, '\0'), true), Session_Failed,
       "读取 ServerInit 失败"},
      {"ServerInit name cut short", 0, "", "",
       withServerInit(wire::StrBe16(64) + wire::StrBe16(48) + PixelFormat32() + wire::StrBe32(10) + "abc", true),
       Session_Failed, "读取 ServerInit 桌面名称失败"},
      {"type 30 with L 15", 30, "user", "pw",
       [](Conn& c) {
         c.Send("RFB 003.889\n");
         c.Recv(12);
         c.Send(std::string("\x01\x1e", 2));
         c.Recv(1);
         c.Send(wire::StrBe16(2) + wire::StrBe16(15));
         c.Drain();
       },
       Session_Failed, "非法的 macOS ARD DH 密钥长度"},
      {"type 30 with L 1025", 30, "user", "pw",
       [](Conn& c) {
         c.Send("RFB 003.889\n");
         c.Recv(12);
         c.Send(std::string("\x01\x1e", 2));
         c.Recv(1);
         c.Send(wire::StrBe16(2) + wire::StrBe16(1025));
         c.Drain();
       },
       Session_Failed, "非法的 macOS ARD DH 密钥长度"},
      {"type 30 cut in the prime", 30, "user", "pw",
       [](Conn& c) {
         c.Send("RFB 003.889\n");
         c.Recv(12);
         c.Send(std::string("\x01\x1e", 2));
         c.Recv(1);
         c.Send(wire::StrBe16(2) + wire::StrBe16(16) + std::string(20, '\x7f'));
       },
       Session_Failed, "读取 macOS ARD DH 素数或公钥失败"},
      {"type 30 cut in the header", 30, "user", "pw",
       [](Conn& c) {
         c.Send("RFB 003.889\n");
         c.Recv(12);
         c.Send(std::string("\x01\x1e", 2));
         c.Recv(1);
         c.Send(std::string(1, '\0'));
       },
       Session_Failed, "读取 macOS ARD DH 参数头失败"},
      {"VNC challenge cut short", 2, "", "pw",
       [](Conn& c) {
         c.Send("RFB 003.008\n");
         c.Recv(12);
         c.Send(std::string("\x01\x02", 2));
         c.Recv(1);
         c.Send("0123456789");
       },
       Session_Failed, "读取 VNC 16B 认证挑战失败"},
      {"3.8 wrong password with reason", 2, "", "pw",
       [](Conn& c) {
         c.Send("RFB 003.008\n");
         c.Recv(12);
         c.Send(std::string("\x01\x02", 2));
         c.Recv(1);
         c.Send(std::string(16, 'c'));
         c.Recv(16);
         c.Send(wire::StrBe32(1) + wire::StrBe32(3) + "bad");
         c.Drain();
       },
       Session_Failed, "认证失败: bad"},
      {"3.8 wrong password, reason length 0", 2, "", "pw",
       [](Conn& c) {
         c.Send("RFB 003.008\n");
         c.Recv(12);
         c.Send(std::string("\x01\x02", 2));
         c.Recv(1);
         c.Send(std::string(16, 'c'));
         c.Recv(16);
         c.Send(wire::StrBe32(1) + wire::StrBe32(0));
         c.Drain();
       },
       Session_Failed, "认证失败: 用户名或密码错误"},
      {"3.7 wrong password", 2, "", "pw",
       [](Conn& c) {
         c.Send("RFB 003.007\n");
         c.Recv(12);
         c.Send(std::string("\x01\x02", 2));
         c.Recv(1);
         c.Send(std::string(16, 'c'));
         c.Recv(16);
         c.Send(wire::StrBe32(1) + wire::StrBe32(3) + "bad");
         c.Drain();
       },
       Session_Failed, "认证失败: 用户名或密码错误"},
      {"no security result", 2, "", "pw",
       [](Conn& c) {
         c.Send("RFB 003.008\n");
         c.Recv(12);
         c.Send(std::string("\x01\x02", 2));
         c.Recv(1);
         c.Send(std::string(16, 'c'));
         c.Recv(16);
       },
       Session_Failed, "读取安全认证结果失败 (请检查用户名或密码)"},
  };
  for (const HandshakeRow& row : rows) {
    ScriptServer server;
    ASSERT_TRUE(server.Start(row.script)) << row.name;
    VNCSession s;
    ASSERT_TRUE(s.Connect(Request(server.port, row.authMode, row.user, row.password))) << row.name;
    ASSERT_TRUE(WaitEnded(s)) << row.name;
    s.Disconnect();
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.state, row.state) << row.name;
    EXPECT_EQ(Str(st.statusText), row.sentence) << row.name;
    EXPECT_EQ(s.request.password.Length(), 0) << row.name;
  }
}

TEST(VNCSessionHandshake, ExplicitModeNeverDowngrades) {
  // Mode 2 against a server offering 30 and 1: no type byte goes out.
  std::string after;
  ScriptServer server;
  ASSERT_TRUE(server.Start([&after](Conn& c) {
    c.Send("RFB 003.008\n");
    c.Recv(12);
    c.Send(std::string("\x02\x1e\x01", 3));
    after = c.Drain();
  }));
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(server.port, 2, "", "pw")));
  ASSERT_TRUE(WaitEnded(s));
  server.Stop();
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Failed);
  EXPECT_EQ(Str(st.statusText), kDowngrade);
  EXPECT_EQ(after, "");
}

TEST(VNCSessionHandshake, VersionsAndSecurityTypesReachConnected) {
  struct Row {
    const char* banner;
    const char* reply;
    int authMode;
    const char* user;
    const char* password;
    std::string offered;  // empty: RFB 3.3, the server decides
    uint8_t chosen;
    bool securityResult;
    const char* protocol;
    bool apple;
  } rows[] = {
      {"RFB 003.003\n", "RFB 003.003\n", 0, "", "", "", 1, false, "RFB 3.3", false},
      {"RFB 003.003\n", "RFB 003.003\n", 2, "", "pw", "", 2, true, "RFB 3.3", false},
      {"RFB 003.007\n", "RFB 003.007\n", 0, "", "", std::string("\x01", 1), 1, false, "RFB 3.7", false},
      {"RFB 003.007\n", "RFB 003.007\n", 1, "", "", std::string("\x02\x01", 2), 1, false, "RFB 3.7", false},
      {"RFB 003.008\n", "RFB 003.008\n", 0, "", "", std::string("\x01", 1), 1, true, "RFB 3.8", false},
      {"RFB 003.008\n", "RFB 003.008\n", 0, "", "pw", std::string("\x1e\x02", 2), 2, true, "RFB 3.8", false},
      {"RFB 003.008\n", "RFB 003.008\n", 2, "", "pw", std::string("\x01\x02", 2), 2, true, "RFB 3.8", false},
      {"RFB 003.889\n", "RFB 003.008\n", 0, "", "", std::string("\x01", 1), 1, true, "RFB 3.889 (Apple)", true},
      {"RFB 003.005\n", "RFB 003.003\n", 0, "", "", "", 1, false, "RFB 3.5", false},
      {"RFB 004.001\n", "RFB 003.008\n", 0, "", "", std::string("\x01", 1), 1, true, "RFB 4.1", false},
  };
  for (const Row& r : rows) {
    std::string got;
    std::string response;
    ScriptServer server;
    ASSERT_TRUE(server.Start([&](Conn& c) {
      c.Send(r.banner);
      got = c.Recv(12);
      if (r.offered.empty()) {
        c.Send(wire::StrBe32(r.chosen));
      } else {
        c.Send(std::string(1, char(r.offered.size())) + r.offered);
        got += c.Recv(1);
      }
      if (r.chosen == 2) {
        c.Send("0123456789abcdef");
        response = c.Recv(16);
      }
      if (r.securityResult) c.Send(wire::StrBe32(0));
      got += c.Recv(1);  // ClientInit
      c.Send(ServerInit(40, 30, ""));
      ReadClientSetup(c);
      c.Drain();
    }));
    VNCSession s;
    ASSERT_TRUE(s.Connect(Request(server.port, r.authMode, r.user, r.password)));
    ASSERT_TRUE(WaitSettled(s)) << r.banner;
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.state, Session_Connected) << r.banner << int(r.chosen);
    EXPECT_EQ(Str(st.protocolText), r.protocol);
    EXPECT_EQ(st.isApple, r.apple);
    EXPECT_EQ(st.securityType, r.chosen);
    EXPECT_EQ(Str(st.desktopName), "127.0.0.1");
    EXPECT_EQ(Str(st.statusText),
              std::string("已连接 · 127.0.0.1 (") + (r.apple ? "macOS Screen Sharing" : "RFB Server") + ")");
    EXPECT_EQ(st.framebufferWidth, 40);
    EXPECT_EQ(st.framebufferHeight, 30);
    s.Disconnect();
    server.Stop();
    std::string want = r.reply;
    if (!r.offered.empty()) want += char(r.chosen);
    want += '\x01';  // shared
    EXPECT_EQ(got, want) << r.banner;
    if (r.chosen == 2) {
      uint8_t expect[16];
      ASSERT_TRUE(velmo::RfbVncAuthResponse(reinterpret_cast<const uint8_t*>("0123456789abcdef"),
                                            VString(r.password), expect));
      EXPECT_EQ(response, std::string(reinterpret_cast<char*>(expect), 16));
    }
    EXPECT_EQ(s.request.password.Length(), 0);
  }
}

TEST(VNCSessionHandshake, AutomaticModeChoosesAppleWithAUserName) {
  // Type 30 with a 128-bit safe prime (from `openssl prime -generate -safe`)
  // and generator 2. Not 2^127 - 1: 2 has order 127 there, so one random
  // client key in 127 gives the shared secret 1, which the client rightly
  // refuses.
  std::string prime("\xe2\x5a\x11\x8e\xdb\x9b\x0b\xa3\xf6\x2c\x34\x85\x48\xa9\xba\xf3", 16);
  const uint8_t priv[8] = {0x5a, 0x17, 0x33, 0x01, 0x9c, 0x42, 0x7e, 0x0d};
  const uint8_t two = 2;
  uint8_t pub[16];
  ASSERT_TRUE(velmo::MontModExpPublic(&two, 1, priv, 8, reinterpret_cast<const uint8_t*>(prime.data()), 16, pub));
  std::string serverKey(reinterpret_cast<const char*>(pub), 16);
  VString user, password;
  bool decrypted = false;
  ScriptServer server;
  ASSERT_TRUE(server.Start([&](Conn& c) {
    c.Send("RFB 003.889\n");
    c.Recv(12);
    c.Send(std::string("\x02\x1e\x02", 3));
    if (c.Recv(1) != "\x1e") return;
    c.Send(wire::StrBe16(2) + wire::StrBe16(16) + prime + serverKey);
    std::string creds = c.Recv(128);
    std::string clientKey = c.Recv(16);
    if (creds.size() != 128 || clientKey.size() != 16) return;
    decrypted = velmo::RfbArdServerDecrypt(reinterpret_cast<const uint8_t*>(prime.data()), 16, priv, 8,
                                           reinterpret_cast<const uint8_t*>(creds.data()),
                                           reinterpret_cast<const uint8_t*>(clientKey.data()), user, password);
    c.Send(wire::StrBe32(0));
    c.Recv(1);
    c.Send(ServerInit(16, 16, "Mac"));
    ReadClientSetup(c);
    c.Drain();
  }));
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(server.port, 0, "alice", "wonder")));
  ASSERT_TRUE(WaitSettled(s));
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(st.securityType, 30);
  EXPECT_EQ(Str(st.statusText), "已连接 · Mac (macOS Screen Sharing)");
  EXPECT_EQ(Str(st.protocolText), "RFB 3.889 (Apple)");
  s.Disconnect();
  server.Stop();
  EXPECT_TRUE(decrypted);
  EXPECT_EQ(Str(user), "alice");
  EXPECT_EQ(Str(password), "wonder");
}

TEST(VNCSessionHandshake, SetupMessagesFollowTheRequest) {
  for (int depth : {32, 16}) {
    ClientSetup setup;
    std::string clientInit;
    ScriptServer server;
    ASSERT_TRUE(server.Start([&](Conn& c) {
      c.Send("RFB 003.008\n");
      c.Recv(12);
      c.Send(std::string("\x01\x01", 2));
      c.Recv(1);
      c.Send(wire::StrBe32(0));
      clientInit = c.Recv(1);
      c.Send(ServerInit(300, 200, "desk"));
      setup = ReadClientSetup(c);
      c.Drain();
    }));
    VNCSession s;
    VNCConnectRequest r = Request(server.port);
    r.colorDepth = depth;
    r.shared = 0;
    ASSERT_TRUE(s.Connect(r));
    ASSERT_TRUE(WaitSettled(s));
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(Str(st.statusText), "已连接 · desk (RFB Server)");
    EXPECT_EQ(Str(st.desktopName), "desk");
    s.Disconnect();
    server.Stop();
    ASSERT_TRUE(setup.ok);
    EXPECT_EQ(clientInit, std::string(1, '\0'));
    std::string pf = depth == 16 ? std::string("\x10\x10\x00\x01", 4) + wire::StrBe16(31) + wire::StrBe16(63) +
                                       wire::StrBe16(31) + std::string("\x0b\x05\x00", 3)
                                 : std::string("\x20\x18\x00\x01", 4) + wire::StrBe16(255) + wire::StrBe16(255) +
                                       wire::StrBe16(255) + std::string("\x10\x08\x00", 3);
    EXPECT_EQ(setup.pixelFormat, std::string("\x00\x00\x00\x00", 4) + pf + std::string(3, '\0'));
    EXPECT_EQ(setup.encodings, (std::vector<int32_t>{16, 6, 1, 5, 2, 0, -239, -223}));
    EXPECT_EQ(setup.firstRequest, std::string("\x03\x00", 2) + wire::StrBe16(0) + wire::StrBe16(0) +
                                      wire::StrBe16(300) + wire::StrBe16(200));
  }
}

// A volume check (a 128 MiB framebuffer): with ThreadSanitizer's shadow it
// takes most of a minute on a busy machine and proves nothing about
// threads; it runs in the other builds.
#if !defined(__SANITIZE_THREAD__)
TEST(VNCSessionHandshake, LargestScreenConnects) {
  ScriptServer server;
  ASSERT_TRUE(server.Start([](Conn& c) {
    // The client's answer to a 128 MiB framebuffer can take well over 10 s
    // under a sanitizer on a loaded machine.
    c.silenceMs = 120000;
    Handshake(c, 8192, 4096, "max");
    c.Drain();
  }));
  VNCSession s;
  ASSERT_TRUE(s.Connect(Request(server.port)));
  ASSERT_TRUE(WaitSettled(s));
  EXPECT_EQ(s.GetState(), Session_Connected);
  VBytes px;
  int32_t w = 0, h = 0;
  EXPECT_TRUE(s.CopyFramebufferIfChanged(px, w, h, nullptr));
  EXPECT_EQ(w, 8192);
  EXPECT_EQ(h, 4096);
  s.Disconnect();
}
#endif

// ---------------------------------------------------------------- receive loop

struct LoopRow {
  const char* name;
  std::string message;  // sent after the handshake
  bool closeAfter;      // the server closes instead of waiting
  SessionState state;
  const char* sentence;
};

TEST(VNCSessionReceive, HostileMessagesEndTheSession) {
  std::string bomb;
  {
    std::vector<uint8_t> zeros(8u << 20, 0);
    VBytes z = velmo::ZlibCompress(zeros.data(), int(zeros.size()));
    std::string payload(reinterpret_cast<const char*>(z.Data()), z.Size());
    bomb = Update(1) + RectHeader(0, 0, 64, 48, 16) + wire::StrBe32(uint32_t(payload.size())) + payload;
  }
  std::string cursor600 = Update(1) + RectHeader(1, 1, 600, 600, -239) + std::string(600 * 600 * 4 + 75 * 600, '\xff');
  std::string hextileOut = Update(1) + RectHeader(0, 0, 16, 16, 5) + std::string("\x18\x01", 2) + Pixel(1, 2, 3) +
                           std::string("\xf0\x10", 2);
  std::vector<LoopRow> rows = {
      {"rectangle leaving the framebuffer", Update(1) + RectHeader(60, 0, 8, 1, 0), false, Session_Failed, kRectFail},
      {"copyrect from outside", Update(1) + RectHeader(0, 0, 8, 8, 1) + wire::StrBe16(60) + wire::StrBe16(0), false,
       Session_Failed, kRectFail},
      {"RRE count above 262144", Update(1) + RectHeader(0, 0, 4, 4, 2) + wire::StrBe32(262145) + Pixel(0, 0, 0), false,
       Session_Idle, kClosed},
      {"Zlib length 0", Update(1) + RectHeader(0, 0, 4, 4, 6) + wire::StrBe32(0), false, Session_Idle, kClosed},
      {"ZRLE length above 64 MiB", Update(1) + RectHeader(0, 0, 4, 4, 16) + wire::StrBe32(67108865), false,
       Session_Idle, kClosed},
      {"ZRLE bomb", bomb, false, Session_Failed, kRectFail},
      {"RichCursor 2000x10", Update(1) + RectHeader(0, 0, 2000, 10, -239), false, Session_Failed, kRectFail},
      {"RichCursor 600x600", cursor600, false, Session_Failed, kRectFail},
      {"Hextile subrectangle past its tile", hextileOut, false, Session_Failed, kRectFail},
      {"Hextile outside the framebuffer", Update(1) + RectHeader(60, 40, 16, 16, 5), false, Session_Failed, kRectFail},
      {"DesktopSize 0x1080", Update(1) + RectHeader(0, 0, 0, 1080, -223), false, Session_Failed, kSizeFail},
      {"DesktopSize 8192x4097", Update(1) + RectHeader(0, 0, 8192, 4097, -223), false, Session_Failed, kSizeFail},
      {"unknown encoding", Update(1) + RectHeader(0, 0, 4, 4, 7), false, Session_Idle, kClosed},
      {"FileTransfer reply of 67108865 bytes",
       std::string("\x07\x09", 2) + wire::StrBe16(0) + wire::StrBe32(0) + wire::StrBe32(67108865), false, Session_Idle,
       kClosed},
      {"FileTransfer reply cut short",
       std::string("\x07\x09", 2) + wire::StrBe16(0) + wire::StrBe32(0) + wire::StrBe32(100) + "abc", true,
       Session_Idle, kClosed},
      {"type 150", std::string(1, char(150)), false, Session_Idle, kClosed},
      {"message cut short", Update(1) + std::string("\x00\x00\x00\x00\x00", 5), true, Session_Idle, kClosed},
      {"raw pixels cut short", Update(1) + RectHeader(0, 0, 4, 4, 0) + std::string(30, 'p'), true, Session_Idle,
       kClosed},
      {"hextile cut short", Update(1) + RectHeader(0, 0, 32, 32, 5) + std::string("\x01", 1) + std::string(100, 'p'),
       true, Session_Failed, kRectFail},
      {"plain close", "", true, Session_Idle, kClosed},
  };
  for (const LoopRow& row : rows) {
    ScriptServer server;
    ASSERT_TRUE(server.Start([&row](Conn& c) {
      if (!Handshake(c)) return;
      c.Send(row.message);
      if (!row.closeAfter) c.Drain();
    }));
    VNCSession s;
    ASSERT_TRUE(s.Connect(Request(server.port)));
    ASSERT_TRUE(WaitEnded(s)) << row.name;
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.state, row.state) << row.name;
    EXPECT_EQ(Str(st.statusText), row.sentence) << row.name;
    EXPECT_EQ(st.frameCount, 0) << row.name;
    s.Disconnect();
  }
}

// Runs a connected session against a server that sends `messages` after the
// handshake and then keeps the connection open until the client closes.
struct LiveSession {
  ScriptServer server;
  VNCSession session;
  std::string fromClient;
  std::string messages;
  ClientSetup setup;
  bool Start(const std::string& toSend, uint32_t w = 64, uint32_t h = 48, int colorDepth = 32) {
    messages = toSend;
    if (!server.Start([this, w, h](Conn& c) {
          if (!Handshake(c, w, h, "scripted", &setup)) return;
          c.Send(messages);
          fromClient = c.Drain();
        }))
      return false;
    VNCConnectRequest r = Request(server.port);
    r.colorDepth = colorDepth;
    return session.Connect(r) && WaitSettled(session) &&
           session.GetState() == Session_Connected;
  }
  bool WaitFrames(int n) {
    return WaitFor(session, [n](const VNCSessionStatus& st) {
      return st.frameCount >= n || st.state != Session_Connected;
    });
  }
  void Stop() {
    session.Disconnect();
    server.Stop();
  }
};

TEST(VNCSessionReceive, LastRectEndsTheUpdate) {
  LiveSession live;
  std::string msg = Update(3) + RectHeader(0, 0, 1, 1, 0) + Pixel(9, 8, 7) + RectHeader(0, 0, 0, 0, -224) +
                    Update(1) + RectHeader(1, 0, 1, 1, 0) + Pixel(1, 2, 3);
  ASSERT_TRUE(live.Start(msg));
  ASSERT_TRUE(live.WaitFrames(2));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(st.frameCount, 2);
  EXPECT_EQ(st.rectCount, 2);
  EXPECT_EQ(st.lastEncoding, 0);
  VBytes px;
  int32_t w, h;
  ASSERT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, nullptr));
  EXPECT_EQ(At(px, w, 0, 0), Bgra(9, 8, 7));
  EXPECT_EQ(At(px, w, 1, 0), Bgra(1, 2, 3));
  live.Stop();
}

TEST(VNCSessionReceive, DesktopSizeKeepsTheTopLeft) {
  LiveSession live;
  std::string msg = Update(1) + RectHeader(2, 3, 1, 1, 0) + Pixel(200, 100, 50) +
                    Update(1) + RectHeader(0, 0, 1920, 1080, -223);
  ASSERT_TRUE(live.Start(msg));
  ASSERT_TRUE(live.WaitFrames(2));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(st.framebufferWidth, 1920);
  EXPECT_EQ(st.framebufferHeight, 1080);
  VBytes px;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, nullptr));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_EQ(px.Size(), 1920u * 1080 * 4);
  EXPECT_EQ(At(px, w, 2, 3), Bgra(200, 100, 50));
  live.Stop();
  // Requests after the resize cover the new size.
  std::string want =
      std::string("\x03\x01", 2) + wire::StrBe16(0) + wire::StrBe16(0) + wire::StrBe16(1920) + wire::StrBe16(1080);
  EXPECT_NE(live.fromClient.find(want), std::string::npos);
}

TEST(VNCSessionReceive, OtherMessagesAreReadAndDropped) {
  LiveSession live;
  std::string msg =
      std::string("\x01\x00", 2) + wire::StrBe16(0) + wire::StrBe16(2) + std::string(12, 'c') +        // colour map
      std::string("\x02", 1) +                                                                         // bell
      std::string("\x03\x00\x00\x00", 4) + wire::StrBe32(0) +                                          // empty cut text
      std::string("\x07\x09", 2) + wire::StrBe16(0) + wire::StrBe32(5) + wire::StrBe32(5) + "a.txt" +  // file accept
      Update(0);
  ASSERT_TRUE(live.Start(msg));
  ASSERT_TRUE(live.WaitFrames(1));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(st.frameCount, 1);
  EXPECT_EQ(st.rectCount, 0);
  VString text;
  EXPECT_FALSE(live.session.TakeReceivedText(text));
  // Banner 12, type list 2; then each message's type byte plus: colour
  // map 5 + 12, bell 0, empty cut text 0 (nothing stored), file transfer
  // 11 + 5, update 3.
  EXPECT_EQ(st.bytesReceived, 12 + 2 + (1 + 17) + 1 + 1 + (1 + 16) + (1 + 3));
  live.Stop();
}

TEST(VNCSessionReceive, ServerCutTextIsTakenOnce) {
  LiveSession live;
  std::string msg = std::string("\x03\x00\x00\x00", 4) + wire::StrBe32(11) + "hello\nworld" + Update(0);
  ASSERT_TRUE(live.Start(msg));
  ASSERT_TRUE(live.WaitFrames(1));
  VString text;
  ASSERT_TRUE(live.session.TakeReceivedText(text));
  EXPECT_EQ(Str(text), "hello\nworld");
  VString again("untouched");
  EXPECT_FALSE(live.session.TakeReceivedText(again));
  EXPECT_EQ(Str(again), "untouched");
  live.Stop();
}

// A clipboard text over the 1 MiB limit is an ordinary copy on the remote
// desktop: it is read past and dropped, the session stays connected and the
// status line says why nothing arrived. A text of exactly 1 MiB is taken.
TEST(VNCSessionReceive, ServerCutTextOverTheLimitIsDropped) {
  auto cut = [](size_t n, char fill) {
    return std::string("\x03\x00\x00\x00", 4) + wire::StrBe32(uint32_t(n)) + std::string(n, fill);
  };
  LiveSession live;
  std::string msg = cut(1048576, 'a') + cut(1048577, 'b') + cut(1500000, 'c') + Update(1) +
                    RectHeader(0, 0, 1, 1, 0) + Pixel(10, 20, 30);
  ASSERT_TRUE(live.Start(msg));
  ASSERT_TRUE(live.WaitFrames(1));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(st.frameCount, 1);
  EXPECT_EQ(Str(st.statusLine), "远端剪贴板内容过大 (超过 1 MiB)，未复制到本机");
  EXPECT_EQ(st.bytesReceived, 12 + 2 + (8 + 1048576) + (8 + 1048577) + (8 + 1500000) + (4 + 12 + 4));
  VBytes px;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, nullptr));
  EXPECT_EQ(At(px, w, 0, 0), Bgra(10, 20, 30));
  // Only the text within the limit was kept.
  VString text;
  ASSERT_TRUE(live.session.TakeReceivedText(text));
  EXPECT_EQ(text.Length(), 1048576);
  EXPECT_EQ(text.Data()[0], 'a');
  EXPECT_FALSE(live.session.TakeReceivedText(text));
  // Still connected: input goes out and updates keep coming.
  EXPECT_TRUE(live.session.SendKey(true, 0x61));
  EXPECT_EQ(live.session.GetState(), Session_Connected);
  live.Stop();
  EXPECT_NE(live.fromClient.find(KeyEvent(true, 0x61)), std::string::npos);
}

// Cut text: RFC 6143 says ISO 8859-1, many servers send UTF-8. Well-formed
// UTF-8 stays as it is; other bytes are read as Latin-1.
TEST(VNCSessionReceive, ServerCutTextLatin1BecomesUtf8) {
  const struct {
    std::string sent, expected;
  } cases[] = {
      {"gr\xfc\xdf", "gr\xc3\xbc\xc3\x9f"},                  // Latin-1 "grüß"
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},          // already UTF-8
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},  // CJK in UTF-8
      {"\xe4\xb8", "\xc3\xa4\xc2\xb8"},                        // cut-off UTF-8: Latin-1
  };
  for (const auto& c : cases) {
    LiveSession live;
    std::string msg = std::string("\x03\x00\x00\x00", 4) + wire::StrBe32(uint32_t(c.sent.size())) + c.sent + Update(0);
    ASSERT_TRUE(live.Start(msg));
    ASSERT_TRUE(live.WaitFrames(1));
    VString text;
    ASSERT_TRUE(live.session.TakeReceivedText(text));
    EXPECT_EQ(Str(text), c.expected);
    live.Stop();
  }
}

TEST(VNCSessionReceive, SilenceBringsIncrementalRequests) {
  LiveSession live;
  ASSERT_TRUE(live.Start(""));
  uint64_t t0 = velmo::OsMonotonicMs();
  velmo::VThread::Sleep(1000);
  live.Stop();
  uint64_t elapsed = velmo::OsMonotonicMs() - t0;
  ClientStream cs = ParseClient(live.fromClient);
  EXPECT_TRUE(cs.wellFormed);
  EXPECT_TRUE(cs.messages.empty());
  // One per 200 ms of silence, about five in a second; a loaded machine
  // may send fewer, never more.
  EXPECT_GE(cs.incrementalRequests, 1);
  EXPECT_LE(uint64_t(cs.incrementalRequests), elapsed / 200 + 1);
}

TEST(VNCSessionReceive, CopyFramebufferOnlyWhenChanged) {
  LiveSession live;
  ASSERT_TRUE(live.Start(Update(1) + RectHeader(0, 0, 1, 1, 0) + Pixel(1, 1, 1)));
  ASSERT_TRUE(live.WaitFrames(1));
  VBytes px;
  int32_t w = 0, h = 0, seen = -1;
  EXPECT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, &seen));
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(live.session.CopyFramebufferIfChanged(px, w, h, &seen));
  int32_t cw, ch, hx, hy, cseen = -1;
  EXPECT_FALSE(live.session.CopyCursorIfChanged(px, cw, ch, hx, hy, &cseen));
  live.Stop();
}

TEST(VNCSessionReceive, RichCursorIsCopied) {
  // 2x2 cursor, hotspot (1, 0), mask rows 0b10, 0b11.
  std::string msg = Update(1) + RectHeader(1, 0, 2, 2, -239) + Pixel(255, 0, 0) + Pixel(0, 255, 0) + Pixel(0, 0, 255) +
                    Pixel(9, 9, 9) + std::string("\x80\xc0", 2);
  LiveSession live;
  ASSERT_TRUE(live.Start(msg));
  ASSERT_TRUE(live.WaitFrames(1));
  VBytes px;
  int32_t w = 0, h = 0, hx = -1, hy = -1, seen = 0;
  ASSERT_TRUE(live.session.CopyCursorIfChanged(px, w, h, hx, hy, &seen));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(hx, 1);
  EXPECT_EQ(hy, 0);
  ASSERT_EQ(px.Size(), 16u);
  EXPECT_EQ(px.Data()[2], 255);  // red, opaque
  EXPECT_EQ(px.Data()[3], 255);
  EXPECT_EQ(px.Data()[7], 0);    // masked out
  EXPECT_FALSE(live.session.CopyCursorIfChanged(px, w, h, hx, hy, &seen));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  EXPECT_EQ(st.cursorVersion, 1);
  EXPECT_EQ(st.rectCount, 1);
  live.Stop();
}

// A Hextile rectangle built tile by tile, and the image a reader of the
// encoding's definition expects from it.
TEST(VNCSessionReceive, HextileTilesAndSubrectangles) {
  const int W = 40, H = 20;  // tiles: 16, 16, 8 wide; 16, 4 high
  std::vector<std::vector<uint8_t>> want(size_t(W * H), Bgra(0, 0, 0));
  auto fill = [&](int x, int y, int w, int h, std::vector<uint8_t> c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) want[size_t(j * W + i)] = c;
  };
  std::string body;
  // Tile (0,0) 16x16: raw, a gradient.
  body += '\x01';
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      body += Pixel(uint8_t(i * 16), uint8_t(j * 16), 7);
      want[size_t(j * W + i)] = Bgra(uint8_t(i * 16), uint8_t(j * 16), 7);
    }
  // Tile (16,0): background only.
  body += '\x02' + Pixel(10, 20, 30);
  fill(16, 0, 16, 16, Bgra(10, 20, 30));
  // Tile (32,0) 8x16: no flags: the background carries over.
  body += '\x00';
  fill(32, 0, 8, 16, Bgra(10, 20, 30));
  // Tile (0,16) 16x4: new background, foreground and two plain subrects.
  body += '\x0e' + Pixel(1, 1, 1) + Pixel(250, 250, 0) + '\x02' + std::string("\x00\x10\xf3\x00", 4);
  fill(0, 16, 16, 4, Bgra(1, 1, 1));
  fill(0, 16, 2, 1, Bgra(250, 250, 0));
  fill(15, 19, 1, 1, Bgra(250, 250, 0));
  // Tile (16,16): coloured subrects keep the foreground; then one more
  // plain-foreground subrect.
  body += '\x18' + std::string("\x01", 1) + Pixel(0, 0, 200) + "\x11\x21";
  fill(16, 16, 16, 4, Bgra(1, 1, 1));
  fill(17, 17, 3, 2, Bgra(0, 0, 200));
  // Tile (32,16) 8x4: foreground subrect with the carried foreground.
  body += '\x08' + std::string("\x01", 1) + "\x70\x03";
  fill(32, 16, 8, 4, Bgra(1, 1, 1));
  fill(39, 16, 1, 4, Bgra(250, 250, 0));

  // A second rectangle of 17x17 at (0,0)... placed at (2, 2) inside a fresh
  // area: four tiles 16x16, 1x16, 16x1, 1x1, each a background. Colours
  // start afresh, so the first tile without flags is black.
  std::string second = std::string("\x00", 1) + '\x02' + Pixel(5, 5, 5) + '\x02' + Pixel(6, 6, 6) + '\x00';
  LiveSession live;
  ASSERT_TRUE(live.Start(Update(1) + RectHeader(0, 0, W, H, 5) + body + Update(1) + RectHeader(41, 21, 17, 17, 5) + second,
                         64, 48));
  ASSERT_TRUE(live.WaitFrames(2));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  ASSERT_EQ(st.state, Session_Connected) << Str(st.statusText);
  EXPECT_EQ(st.lastEncoding, 5);
  VBytes px;
  int32_t w, h;
  ASSERT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, nullptr));
  int bad = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (At(px, w, x, y) != want[size_t(y * W + x)] && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(At(px, w, 41, 21), Bgra(0, 0, 0));
  EXPECT_EQ(At(px, w, 56, 36), Bgra(0, 0, 0));
  EXPECT_EQ(At(px, w, 57, 21), Bgra(5, 5, 5));
  EXPECT_EQ(At(px, w, 57, 36), Bgra(5, 5, 5));
  EXPECT_EQ(At(px, w, 41, 37), Bgra(6, 6, 6));
  EXPECT_EQ(At(px, w, 56, 37), Bgra(6, 6, 6));
  EXPECT_EQ(At(px, w, 57, 37), Bgra(6, 6, 6));
  live.Stop();
}

// The largest Hextile tiles any field can announce (RFC 6143 section 7.7.4
// allows 255 subrectangles, coloured ones carrying a pixel each), then a
// full-size Raw tile in the same rectangle, in both session formats: the
// session decodes them and stays connected.
TEST(VNCSessionReceive, HextileLargestTilesKeepTheSession) {
  // Pixels on the wire in the session's format and what the framebuffer
  // shows for them: 32-bit little-endian red at bit 16; RGB565
  // little-endian, each field scaled to 0..255 with rounding.
  struct Format {
    int depth;
    std::string (*wire)(uint32_t r, uint32_t g, uint32_t b);
    std::vector<uint8_t> (*shown)(uint32_t r, uint32_t g, uint32_t b);
  };
  const Format f32 = {32, [](uint32_t r, uint32_t g, uint32_t b) { return Pixel(uint8_t(r), uint8_t(g), uint8_t(b)); },
                      [](uint32_t r, uint32_t g, uint32_t b) { return Bgra(uint8_t(r), uint8_t(g), uint8_t(b)); }};
  const Format f16 = {16,
                      [](uint32_t r, uint32_t g, uint32_t b) {
                        uint32_t v = (r & 31) << 11 | (g & 63) << 5 | (b & 31);
                        return std::string{char(v), char(v >> 8)};
                      },
                      [](uint32_t r, uint32_t g, uint32_t b) {
                        return Bgra(uint8_t(((r & 31) * 255 + 15) / 31), uint8_t(((g & 63) * 255 + 31) / 63),
                                    uint8_t(((b & 31) * 255 + 15) / 31));
                      }};
  // Colour of subrectangle i (pixel i of the tile) and of the Raw tile's
  // pixels; components stay inside 0..31 so both formats carry them.
  auto subColour = [](int i, uint32_t* r, uint32_t* g, uint32_t* b) {
    *r = uint32_t(i % 32);
    *g = uint32_t((i * 7) % 32);
    *b = uint32_t(31 - i % 32);
  };
  struct Row {
    const char* name;
    const Format* format;
    bool coloured;
  } rows[] = {
      {"255 coloured subrectangles, 32 bpp", &f32, true},
      {"255 coloured subrectangles, RGB565", &f16, true},
      {"255 foreground subrectangles, 32 bpp", &f32, false},
      {"255 foreground subrectangles, RGB565", &f16, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Format& fm = *row.format;
    std::vector<std::vector<uint8_t>> want(32 * 16);
    std::string body;
    // Tile 1: background (3, 5, 7), foreground (30, 20, 10), 255 1x1
    // subrectangles over every pixel but (15, 15).
    body += char(row.coloured ? 0x1e : 0x0e);
    body += fm.wire(3, 5, 7) + fm.wire(30, 20, 10);
    body += char(255);
    for (int i = 0; i < 256; ++i) {
      uint32_t r = 30, g = 20, b = 10;
      if (i == 255) {
        r = 3, g = 5, b = 7;
      } else {
        if (row.coloured) {
          subColour(i, &r, &g, &b);
          body += fm.wire(r, g, b);
        }
        body += char((i % 16) << 4 | i / 16);
        body += char(0);
      }
      want[size_t((i / 16) * 32 + i % 16)] = fm.shown(r, g, b);
    }
    // Tile 2: Raw, every pixel its own colour.
    body += char(1);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint32_t r, g, b;
        subColour(y * 16 + x + 100, &r, &g, &b);
        body += fm.wire(r, g, b);
        want[size_t(y * 32 + 16 + x)] = fm.shown(r, g, b);
      }
    LiveSession live;
    std::string msg = Update(1) + RectHeader(8, 4, 32, 16, 5) + body + Update(1) + RectHeader(0, 0, 1, 1, 0) +
                      fm.wire(1, 2, 3);
    ASSERT_TRUE(live.Start(msg, 64, 48, fm.depth));
    ASSERT_TRUE(live.WaitFrames(2));
    VNCSessionStatus st;
    live.session.GetStatus(st);
    ASSERT_EQ(st.state, Session_Connected) << Str(st.statusText);
    EXPECT_EQ(st.frameCount, 2);
    EXPECT_EQ(st.lastEncoding, 0);
    // The session asked for the format the pixels were sent in.
    EXPECT_EQ(uint8_t(live.setup.pixelFormat[4]), fm.depth);
    VBytes px;
    int32_t w, h;
    ASSERT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, nullptr));
    int bad = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x)
        if (At(px, w, 8 + x, 4 + y) != want[size_t(y * 32 + x)] && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(At(px, w, 0, 0), fm.shown(1, 2, 3));
    live.Stop();
  }
}

// Recorded sessions of Xvnc and x11vnc played to the receive loop through
// the test build's in-memory stand-in for the socket (the fuzzer's road):
// one FramebufferUpdate of every recorded rectangle must give the servers'
// own screen dump, whose SHA-256 the recording carries.
TEST(VNCSessionReceive, RecordedSessionsGiveTheServersScreen) {
  for (const char* name : {"xvnc-hextile-dots-160x120", "x11vnc-hextile-dots-160x120", "xvnc-zrle-test-160x120",
                           "x11vnc-zlib-test-160x120", "xvnc-rre-blocks-160x120"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFileBytes(std::string(VELMO_SOURCE_DIR) + "/tests/Remote/captures/" + name + ".rfbcap", file));
    RfbCapture cap;
    ASSERT_TRUE(ParseRfbCapture(file, cap));
    std::string server = "RFB 003.008\n" + std::string("\x01\x01", 2) + wire::StrBe32(0) +
                         ServerInit(uint32_t(cap.width), uint32_t(cap.height), "recorded") +
                         Update(int(cap.rects.size()));
    for (const RfbCaptureRect& r : cap.rects) {
      server += RectHeader(r.x, r.y, r.w, r.h, r.encoding);
      if (r.encoding == velmo::RfbEncoding_Zlib || r.encoding == velmo::RfbEncoding_Zrle)
        server += wire::StrBe32(uint32_t(r.payload.size()));
      server.append(reinterpret_cast<const char*>(r.payload.data()), r.payload.size());
    }
    VNCSession s;
    VNCConnectRequest req = Request(5900);
    s.RunOverBytesForTest(req, reinterpret_cast<const uint8_t*>(server.data()), server.size());
    VNCSessionStatus st;
    s.GetStatus(st);
    // The bytes end after the update: the server has closed.
    EXPECT_EQ(st.state, Session_Idle);
    EXPECT_EQ(Str(st.statusText), kClosed);
    EXPECT_EQ(st.frameCount, 1);
    EXPECT_EQ(st.rectCount, int(cap.rects.size()));
    EXPECT_EQ(st.bytesReceived, int64_t(server.size()) - 24 - 8 - 4);  // ServerInit and SecurityResult uncounted
    VBytes px;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(s.CopyFramebufferIfChanged(px, w, h, nullptr));
    ASSERT_EQ(w, cap.width);
    ASSERT_EQ(h, cap.height);
    std::vector<uint8_t> rgb;
    for (uint32_t i = 0; i < px.Size(); i += 4) rgb.insert(rgb.end(), {px.Data()[i + 2], px.Data()[i + 1], px.Data()[i]});
    uint8_t digest[32];
    velmo::Sha256Digest(rgb.data(), int(rgb.size()), digest);
    EXPECT_EQ(0, memcmp(digest, cap.expectedSha256, 32));
  }
}

TEST(VNCSessionReceive, RawRreCopyRectAndZlib) {
  std::string zlibPixels;
  for (int i = 0; i < 4; ++i) zlibPixels += Pixel(uint8_t(40 * i), 0, 0);
  VBytes z = velmo::ZlibCompress(reinterpret_cast<const uint8_t*>(zlibPixels.data()), int(zlibPixels.size()));
  std::string zs(reinterpret_cast<const char*>(z.Data()), z.Size());
  std::string msg = Update(4) + RectHeader(0, 0, 2, 1, 0) + Pixel(1, 2, 3) + Pixel(4, 5, 6) +
                    RectHeader(10, 10, 4, 4, 2) + wire::StrBe32(1) + Pixel(100, 0, 0) + Pixel(0, 100, 0) +
                    wire::StrBe16(1) + wire::StrBe16(2) + wire::StrBe16(2) + wire::StrBe16(1) +
                    RectHeader(20, 0, 2, 1, 1) + wire::StrBe16(0) + wire::StrBe16(0) + RectHeader(30, 30, 4, 1, 6) +
                    wire::StrBe32(uint32_t(zs.size())) + zs;
  LiveSession live;
  ASSERT_TRUE(live.Start(msg));
  ASSERT_TRUE(live.WaitFrames(1));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  ASSERT_EQ(st.state, Session_Connected) << Str(st.statusText);
  EXPECT_EQ(st.rectCount, 4);
  EXPECT_EQ(st.lastEncoding, 6);
  VBytes px;
  int32_t w, h;
  ASSERT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, nullptr));
  EXPECT_EQ(At(px, w, 0, 0), Bgra(1, 2, 3));
  EXPECT_EQ(At(px, w, 1, 0), Bgra(4, 5, 6));
  EXPECT_EQ(At(px, w, 10, 10), Bgra(100, 0, 0));
  EXPECT_EQ(At(px, w, 11, 12), Bgra(0, 100, 0));
  EXPECT_EQ(At(px, w, 12, 12), Bgra(0, 100, 0));
  EXPECT_EQ(At(px, w, 13, 12), Bgra(100, 0, 0));
  EXPECT_EQ(At(px, w, 20, 0), Bgra(1, 2, 3));
  EXPECT_EQ(At(px, w, 21, 0), Bgra(4, 5, 6));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At(px, w, 30 + i, 30), Bgra(uint8_t(40 * i), 0, 0));
  live.Stop();
}

TEST(VNCSessionReceive, ZrleRectanglesReachTheCaptureHook) {
  // Two solid 1x1 ZRLE tiles (subencoding 1, a 3-byte CPIXEL) in one
  // continuing zlib stream.
  std::string tiles = std::string("\x01", 1) + std::string{'\x30', '\x20', '\x10'};
  VBytes z = velmo::ZlibCompress(reinterpret_cast<const uint8_t*>(tiles.data()), int(tiles.size()));
  std::string payload(reinterpret_cast<const char*>(z.Data()), z.Size());
  std::string rect = RectHeader(3, 4, 1, 1, 16) + wire::StrBe32(uint32_t(payload.size())) + payload;
  LiveSession live;
  VBytes sink;
  live.session.SetZrleCaptureForTest(&sink);
  ASSERT_TRUE(live.Start(Update(1) + rect));
  ASSERT_TRUE(live.WaitFrames(1));
  VBytes px;
  int32_t w, h;
  ASSERT_TRUE(live.session.CopyFramebufferIfChanged(px, w, h, nullptr));
  EXPECT_EQ(At(px, w, 3, 4), Bgra(0x10, 0x20, 0x30));
  live.Stop();
  live.session.SetZrleCaptureForTest(nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink.Data()), sink.Size()), rect);
}

// ---------------------------------------------------------------- input

TEST(VNCSessionInput, SendersShapeTheirMessages) {
  LiveSession live;
  ASSERT_TRUE(live.Start("", 1920, 1080));
  VNCSession& s = live.session;
  EXPECT_TRUE(s.SendPointer(1, -10, 5000));
  EXPECT_TRUE(s.SendPointer(0, 1919, 0));
  EXPECT_TRUE(s.SendPointer(0, 5000, -3));
  EXPECT_FALSE(s.SendWheel(5, 6, 0, 0, 0));
  EXPECT_TRUE(s.SendWheel(5, 6, 1, 0, 0));
  EXPECT_TRUE(s.SendWheel(5, 6, -2, 0, 1));
  EXPECT_TRUE(s.SendWheel(5, 6, 0, 3, 0));
  EXPECT_TRUE(s.SendWheel(5, 6, 0, -1, 0));
  EXPECT_FALSE(s.SendKey(true, 0));
  EXPECT_TRUE(s.SendKey(true, 0xFFE3));
  EXPECT_TRUE(s.SendKey(false, 0xFFE3));
  EXPECT_TRUE(s.SendClipboard(VString("a\r\nb\rc")));
  EXPECT_TRUE(s.SendClipboard(VString("plain\n")));
  EXPECT_TRUE(s.SendShortcut(5));
  EXPECT_FALSE(s.SendShortcut(12));
  EXPECT_TRUE(s.TypeText(VString("Hi")));
  EXPECT_FALSE(s.TypeText(VString("")));
  EXPECT_FALSE(s.TypeText(VString("\x01")));
  EXPECT_TRUE(s.RequestFullUpdate());
  s.SetViewOnly(true);
  EXPECT_TRUE(s.IsViewOnly());
  EXPECT_FALSE(s.SendKey(true, 'a'));
  EXPECT_FALSE(s.SendPointer(0, 1, 1));
  EXPECT_FALSE(s.SendWheel(1, 1, 1, 0, 0));
  EXPECT_FALSE(s.SendClipboard(VString("x")));
  EXPECT_FALSE(s.SendShortcut(0));
  EXPECT_FALSE(s.TypeText(VString("x")));
  s.SetViewOnly(false);
  live.Stop();
  VNCSessionStatus after;
  s.GetStatus(after);

  ClientStream cs = ParseClient(live.fromClient);
  ASSERT_TRUE(cs.wellFormed);
  std::vector<std::string> want = {
      PointerEvent(1, 0, 1079), PointerEvent(0, 1919, 0), PointerEvent(0, 1919, 0),
      PointerEvent(8, 5, 6),    PointerEvent(0, 5, 6),    PointerEvent(17, 5, 6), PointerEvent(1, 5, 6),
      PointerEvent(64, 5, 6),   PointerEvent(0, 5, 6),    PointerEvent(32, 5, 6), PointerEvent(0, 5, 6),
      KeyEvent(true, 0xFFE3),   KeyEvent(false, 0xFFE3),
      CutText("a\nb\nc"),       CutText("plain\n"),
      KeyEvent(true, 0xFFE3),   KeyEvent(true, 0xFFE9),   KeyEvent(true, 0xFFFF),
      KeyEvent(false, 0xFFFF),  KeyEvent(false, 0xFFE9),  KeyEvent(false, 0xFFE3),
      KeyEvent(true, 0xFFE1),   KeyEvent(true, 'H'),      KeyEvent(false, 'H'), KeyEvent(false, 0xFFE1),
      KeyEvent(true, 'i'),      KeyEvent(false, 'i'),
  };
  EXPECT_EQ(cs.messages, want);
  EXPECT_EQ(cs.fullRequests, 1);  // RequestFullUpdate (the first one went with the setup)
  // Everything the client wrote after the handshake is counted: the 3.8
  // version, type and ClientInit (14) plus the setup and what followed.
  EXPECT_EQ(after.bytesSent, int64_t(14 + 66 + live.fromClient.size()));
}

TEST(VNCSessionInput, NothingIsSentWhenNotConnected) {
  VNCSession s;
  EXPECT_FALSE(s.SendKey(true, 'a'));
  EXPECT_FALSE(s.SendPointer(0, 1, 1));
  EXPECT_FALSE(s.SendWheel(0, 0, 1, 0, 0));
  EXPECT_FALSE(s.SendClipboard(VString("x")));
  EXPECT_FALSE(s.SendShortcut(1));
  EXPECT_FALSE(s.TypeText(VString("x")));
  EXPECT_FALSE(s.RequestFullUpdate());
  EXPECT_FALSE(s.SendRaw("x", 1));
  EXPECT_FALSE(s.SendRaw(nullptr, 1));
  EXPECT_FALSE(s.SendMessage(VBytes()));
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_EQ(st.bytesSent, 0);
}

}  // namespace

// Every update records the rectangles it changed; a reader that still holds
// the frame of an earlier version copies only those into its copy. A resize
// in between, a reader further behind than the history, or a copy of another
// size means the whole frame.
TEST(VNCSessionReceive, ReaderBehindCopiesOnlyTheDamage) {
  std::string server = "RFB 003.008\n" + std::string("\x01\x01", 2) + wire::StrBe32(0) + ServerInit(64, 48, "damage");
  server += Update(1) + RectHeader(0, 0, 2, 1, 0) + Pixel(1, 2, 3) + Pixel(4, 5, 6);                   // v1
  server += Update(1) + RectHeader(10, 10, 2, 2, 0) + Pixel(7, 7, 7) + Pixel(7, 7, 7) + Pixel(7, 7, 7) +
            Pixel(7, 7, 7);                                                                            // v2
  server += Update(2) + RectHeader(11, 12, 2, 1, 0) + Pixel(8, 8, 8) + Pixel(9, 9, 9) +                // v3
            RectHeader(40, 0, 2, 1, 1) + wire::StrBe16(0) + wire::StrBe16(0);
  server += Update(1) + RectHeader(0, 0, 64, 48, -223);                                                // v4
  for (int i = 0; i < 17; ++i) server += Update(1) + RectHeader(63, 47, 1, 1, 0) + Pixel(uint8_t(i), 0, 0);  // v5..v21
  VNCSession s;
  VNCConnectRequest req = Request(5900);
  s.RunOverBytesForTest(req, reinterpret_cast<const uint8_t*>(server.data()), server.size());
  VNCSessionStatus st;
  s.GetStatus(st);
  ASSERT_EQ(st.frameCount, 21) << Str(st.statusText);
  // The picture of v3 cannot be replayed, but the history still covers
  // v5..v21 as single-pixel updates and v4 as a resize.
  VBytes whole;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(s.CopyFramebufferIfChanged(whole, w, h, nullptr));
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  struct Row {
    const char* name;
    int32_t lastVersion;
    uint32_t size;  // of the reader's copy
    bool full;
    std::vector<DamageRect> rects;
  } rows[] = {
      {"one behind", 20, 64 * 48 * 4, false, {{63, 47, 1, 1}}},
      {"sixteen behind", 5, 64 * 48 * 4, false, {{63, 47, 1, 1}}},
      {"seventeen behind: past the history", 4, 64 * 48 * 4, true, {}},
      {"across the resize", 3, 64 * 48 * 4, true, {}},
      {"copy of another size", 20, 32 * 48 * 4, true, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VBytes mine;
    ASSERT_TRUE(mine.Alloc(r.size));
    memset(mine.Data(), 0xEE, r.size);
    int32_t version = r.lastVersion;
    VNCDamage damage;
    ASSERT_TRUE(s.CopyFramebufferDamage(mine, w, h, &version, &damage));
    EXPECT_EQ(version, 21);
    EXPECT_EQ(damage.full, r.full);
    ASSERT_EQ(mine.Size(), whole.Size());
    if (r.full) {
      EXPECT_EQ(memcmp(mine.Data(), whole.Data(), whole.Size()), 0);
      continue;
    }
    ASSERT_EQ(damage.count, int(r.rects.size()));
    // Inside the damage the frame, elsewhere the reader's own bytes.
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        bool inside = false;
        for (const DamageRect& d : r.rects) inside |= x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height;
        const uint8_t* got = mine.Data() + (size_t(y) * 64 + x) * 4;
        if (inside)
          EXPECT_EQ(memcmp(got, whole.Data() + (size_t(y) * 64 + x) * 4, 4), 0) << x << "," << y;
        else
          EXPECT_EQ(got[0], 0xEE) << x << "," << y;
      }
  }
  // Nothing new: nothing copied.
  int32_t current = 21;
  VBytes mine = whole;
  VNCDamage damage;
  EXPECT_FALSE(s.CopyFramebufferDamage(mine, w, h, &current, &damage));
}

// Rectangles of several updates, merged as a reader behind sees them.
TEST(VNCSessionReceive, DamageMergesAcrossUpdates) {
  std::string server = "RFB 003.008\n" + std::string("\x01\x01", 2) + wire::StrBe32(0) + ServerInit(64, 48, "damage");
  server += Update(1) + RectHeader(0, 0, 2, 1, 0) + Pixel(1, 2, 3) + Pixel(4, 5, 6);  // v1
  server += Update(1) + RectHeader(10, 10, 2, 2, 0) + Pixel(7, 7, 7) + Pixel(7, 7, 7) + Pixel(7, 7, 7) +
            Pixel(7, 7, 7);                                                           // v2
  server += Update(2) + RectHeader(11, 12, 2, 1, 0) + Pixel(8, 8, 8) + Pixel(9, 9, 9) + RectHeader(40, 0, 2, 1, 1) +
            wire::StrBe16(0) + wire::StrBe16(0);  // v3
  VNCSession s;
  VNCConnectRequest req = Request(5900);
  s.RunOverBytesForTest(req, reinterpret_cast<const uint8_t*>(server.data()), server.size());
  VBytes whole;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(s.CopyFramebufferIfChanged(whole, w, h, nullptr));
  VBytes mine;
  ASSERT_TRUE(mine.Alloc(whole.Size()));
  memset(mine.Data(), 0xEE, mine.Size());
  int32_t version = 1;
  VNCDamage damage;
  ASSERT_TRUE(s.CopyFramebufferDamage(mine, w, h, &version, &damage));
  EXPECT_EQ(version, 3);
  ASSERT_FALSE(damage.full);
  ASSERT_EQ(damage.count, 2);
  // (10,10,2,2) and (11,12,2,1) touch: one box; the CopyRect target apart.
  std::vector<std::vector<int>> got;
  for (int i = 0; i < damage.count; ++i)
    got.push_back({damage.rects[i].x, damage.rects[i].y, damage.rects[i].width, damage.rects[i].height});
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::vector<int>>{{10, 10, 3, 3}, {40, 0, 2, 1}}));
  EXPECT_EQ(At(mine, 64, 12, 12), Bgra(9, 9, 9));
  EXPECT_EQ(At(mine, 64, 40, 0), Bgra(1, 2, 3));  // copied from (0, 0)
  EXPECT_EQ(mine.Data()[0], 0xEE);                // v1 is older than the reader's copy
}
