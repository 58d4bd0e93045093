// SOCKS4/4a and SOCKS5 over the coroutine stream. A scripted responder
// (tests/Net/socks_responder.py) records the exact request bytes and plays
// well-formed, hostile and silent replies; Dante and microsocks from Debian
// are the real proxies, each in front of an in-test listener on 127.0.0.1.
// velmo-test-labels: tsan
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "LoopbackPeers.h"
#include "StalledListener.h"
#include "UnixHost.h"
#include "VEventLoop.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VTcpStream.h"

#ifdef Yield
#undef Yield
#endif

using namespace velmo;
using nettest::Listener;

namespace {

using peertest::FreePort;
using peertest::InCi;
using peertest::WaitListening;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void RunCoroutine(const std::function<void(VEventLoop*)>& body) { peertest::RunCoroutine(body, 60000); }

// One responder process plays a list of cases, one per connection.
struct Responder : peertest::PortFilePeer {
  bool Start(const std::vector<std::string>& caseNames) {
    if (!MakeDir("velmo-socks")) return false;
    std::vector<std::string> argv = {"python3", peertest::SourcePath("tests/Net/socks_responder.py"), dir + "/port",
                                     dir + "/record"};
    argv.insert(argv.end(), caseNames.begin(), caseNames.end());
    return Launch(argv);
  }
};

struct Outcome {
  bool ok = false;
  bool closed = false;
  int errorKind = -1;
  int lastError = 0;
  const char* failure = nullptr;
  std::string after;  // what the stream read after the handshake
  uint64_t ms = 0;
};

struct Request {
  int version;
  const char* target;
  uint16_t port;
  const char* user;
  const char* password;
  bool remoteDns;
  uint32_t timeoutMs;
};

Outcome RunSocks(const Request& q, uint16_t proxyPort, size_t expectAfter,
                 const std::function<void()>& onConnected = nullptr) {
  Outcome o;
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    uint64_t t0 = OsMonotonicMs();
    o.ok = q.version == 4 ? s.ConnectSocks4(q.target, q.port, "127.0.0.1", proxyPort, q.user, q.remoteDns, q.timeoutMs)
                          : s.ConnectSocks5(q.target, q.port, "127.0.0.1", proxyPort, q.user, q.password,
                                            q.timeoutMs);
    o.ms = OsMonotonicMs() - t0;
    o.closed = s.closed;
    o.errorKind = s.errorKind;
    o.lastError = s.lastError;
    o.failure = s.socksFailure;
    if (o.ok && onConnected) onConnected();
    char buf[64];
    while (o.ok && o.after.size() < expectAfter) {
      int n = s.Read(buf, sizeof buf, 5000);
      if (n <= 0) break;
      o.after.append(buf, (size_t)n);
    }
    if (o.ok && s.Write("PING", 4) != 4) o.after += "<write failed>";
    s.Destroy();
  });
  return o;
}

TEST(TcpStreamSocks, ScriptedResponder) {
  if (!unixhost::HaveProgram("/usr/bin/python3")) {
    if (InCi()) FAIL() << "python3 is missing";
    GTEST_SKIP() << "python3 is not installed";
  }
  const std::string name255(255, 'a');
  struct Case {
    const char* responder;
    Request request;
    bool ok;
    std::string record;  // hex of every byte the proxy read
    std::string after;   // the target's bytes read intact afterwards
  } cases[] = {
      // SOCKS4 to 10.0.0.5:80, empty user id: 9 bytes.
      {"socks4-grant", {4, "10.0.0.5", 80, nullptr, nullptr, false, 5000}, true, "040100500a00000500", "HELLO"},
      // SOCKS4a: 0.0.0.1, the empty user id, the 255-byte name: 265 bytes.
      {"socks4-grant",
       {4, name255.c_str(), 80, nullptr, nullptr, true, 5000},
       true,
       "040100500000000100" + Hex(name255) + "00",
       "HELLO"},
      {"socks4-grant", {4, "127.0.0.1", 8080, "id", nullptr, true, 5000}, true, "04011f907f000001696400", "HELLO"},
      // Without remoteDns a name is resolved here ("localhost" from the
      // hosts file) and sent as SOCKS4's address.
      {"socks4-grant", {4, "localhost", 80, nullptr, nullptr, false, 5000}, true, "040100507f00000100", "HELLO"},
      {"socks5-grant",
       {5, "[2001:db8::1]", 80, nullptr, nullptr, false, 5000},
       true,
       "050100" "05010004" "20010db8000000000000000000000001" "0050",
       "HELLO"},
      // A part above 255 is no IPv4 address: the text goes as a name.
      {"socks5-grant",
       {5, "1.2.3.256", 80, nullptr, nullptr, false, 5000},
       true,
       "050100" "0501000309" + Hex("1.2.3.256") + "0050",
       "HELLO"},
      {"socks5-auth-grant",
       {5, "127.0.0.1", 443, "proxyuser", "pw", false, 5000},
       true,
       "05020002" "0109" + Hex("proxyuser") + "02" + Hex("pw") + "050100017f00000101bb",
       "HELLO"},
      // A bound name of length 0: exactly the two port bytes follow.
      {"socks5-empty-domain",
       {5, "127.0.0.1", 80, nullptr, nullptr, false, 5000},
       true,
       "050100" "050100017f0000010050",
       "HELLO"},
      {"socks5-method-02", {5, "127.0.0.1", 80, nullptr, nullptr, false, 5000}, false, "050100", ""},
      // "u" with an empty password offers the method but cannot use it.
      {"socks5-method-02", {5, "127.0.0.1", 80, "u", "", false, 5000}, false, "05020002", ""},
      {"socks5-method-ff", {5, "127.0.0.1", 80, nullptr, nullptr, false, 5000}, false, "050100", ""},
      {"socks5-bad-version", {5, "127.0.0.1", 80, nullptr, nullptr, false, 5000}, false, "050100", ""},
      {"socks5-refused", {5, "127.0.0.1", 80, nullptr, nullptr, false, 5000}, false, "050100050100017f0000010050", ""},
      {"socks5-atyp2", {5, "127.0.0.1", 80, nullptr, nullptr, false, 5000}, false, "050100050100017f0000010050", ""},
      {"socks5-cut-domain",
       {5, "127.0.0.1", 80, nullptr, nullptr, false, 5000},
       false,
       "050100050100017f0000010050",
       ""},
      {"socks4-bad-version", {4, "127.0.0.1", 80, nullptr, nullptr, false, 5000}, false, "040100507f00000100", ""},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.responder);
  Responder r;
  ASSERT_TRUE(r.Start(names));
  for (const Case& c : cases) {
    size_t index = (size_t)(&c - cases);
    SCOPED_TRACE(std::string(c.responder) + " " + c.request.target);
    Outcome o = RunSocks(c.request, r.port, c.after.size());
    EXPECT_EQ(o.ok, c.ok) << (o.failure ? o.failure : "");
    EXPECT_EQ(r.Record(index), c.record);
    EXPECT_EQ(o.after, c.after);
    if (c.ok) {
      EXPECT_EQ(o.errorKind, 0);
      EXPECT_FALSE(o.closed);
    } else {
      // A refusal closes the stream; the stage is left for the caller.
      EXPECT_TRUE(o.closed);
      EXPECT_EQ(o.errorKind, 0);
      EXPECT_NE(o.failure, nullptr);
    }
  }
}

TEST(TcpStreamSocks, SilentProxyEndsAtTheDeadline) {
  if (!unixhost::HaveProgram("/usr/bin/python3")) {
    if (InCi()) FAIL() << "python3 is missing";
    GTEST_SKIP() << "python3 is not installed";
  }
  Responder r;
  ASSERT_TRUE(r.Start({"silence", "silence"}));
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    Outcome o = RunSocks({version, "127.0.0.1", 80, nullptr, nullptr, false, 300}, r.port, 0);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.lastError, NetError_TimedOut);
    EXPECT_EQ(o.errorKind, TransferError_TimedOut);
    EXPECT_TRUE(o.closed);
    EXPECT_GE(o.ms, 290u);
    EXPECT_LT(o.ms, 5000u);
  }
}

TEST(TcpStreamSocks, ArgumentsRefusedBeforeAnyConnect) {
  const std::string name256(256, 'a');
  struct Case {
    Request request;
  } cases[] = {
      {{4, "", 80, nullptr, nullptr, false, 1000}},
      {{4, name256.c_str(), 80, nullptr, nullptr, true, 1000}},
      {{4, "127.0.0.1", 80, name256.c_str(), nullptr, false, 1000}},
      {{5, name256.c_str(), 80, nullptr, nullptr, false, 1000}},
      {{5, "127.0.0.1", 80, "user", nullptr, false, 1000}},
      {{5, "127.0.0.1", 80, nullptr, "password", false, 1000}},
  };
  Listener proxy;
  ASSERT_TRUE(proxy.Open("127.0.0.1"));
  for (const Case& c : cases) {
    Outcome o = RunSocks(c.request, proxy.port, 0);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.errorKind, 0);
    uint8_t ready = 0;
    EXPECT_EQ(SocketsWaitReadable(&proxy.s, 1, &ready, 0), 0);  // nothing connected
  }
}

bool IsRoot() {
  int status = -1;
  std::string id = unixhost::Shell("id -u", &status);
  return status == 0 && id == "0\n";
}

// The proxy reaches the in-test target; its bytes come through both ways.
void ExpectTunnel(const Request& q, uint16_t proxyPort, Listener& target, bool ok) {
  SOCKET peer = kInvalidSocket;
  Outcome o = RunSocks(q, proxyPort, 5, [&] {
    uint8_t ready = 0;
    if (SocketsWaitReadable(&target.s, 1, &ready, 5000) == 1) peer = SocketAccept(target.s, nullptr);
    if (peer != kInvalidSocket) {
      EXPECT_EQ(SocketSend(peer, "HELLO", 5), 5);
    }
  });
  EXPECT_EQ(o.ok, ok) << (o.failure ? o.failure : "");
  if (!ok) {
    EXPECT_TRUE(o.closed);
    return;
  }
  EXPECT_EQ(o.after, "HELLO");
  ASSERT_NE(peer, kInvalidSocket);
  char buf[4] = {};
  SocketSetTimeouts(peer, 5000);
  int got = 0;
  while (got < 4) {
    int n = SocketRecv(peer, buf + got, (uint32_t)(4 - got));
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(std::string(buf, (size_t)got), "PING");
  SocketCloseHandle(peer);
}

TEST(TcpStreamSocks, Dante) {
  if (!unixhost::HaveProgram("/usr/sbin/danted")) {
    if (InCi()) FAIL() << "dante-server is missing";
    GTEST_SKIP() << "dante-server is not installed";
  }
  if (!IsRoot()) GTEST_SKIP() << "danted needs root";
  Listener target;
  ASSERT_TRUE(target.Open("127.0.0.1"));
  uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  std::string dir = unixhost::TempDir("velmo-dante");
  ASSERT_FALSE(dir.empty());
  // Rules in the multi-line form; targets only 127.0.0.1.
  std::string conf = "logoutput: " + dir + "/danted.log\n" + "internal: 127.0.0.1 port = " + std::to_string(port) +
                     "\n"
                     "external: 127.0.0.1\n"
                     "clientmethod: none\n"
                     "socksmethod: none\n"
                     "user.privileged: root\n"
                     "user.unprivileged: nobody\n"
                     "client pass {\n"
                     "  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                     "}\n"
                     "socks pass {\n"
                     "  from: 127.0.0.0/8 to: 127.0.0.1/32\n"
                     "  command: connect\n"
                     "  log: connect error\n"
                     "}\n"
                     "socks block {\n"
                     "  from: 0.0.0.0/0 to: 0.0.0.0/0\n"
                     "  log: connect error\n"
                     "}\n";
  ASSERT_TRUE(unixhost::WriteFile(dir + "/danted.conf", conf));
  unixhost::Child dante;
  ASSERT_TRUE(dante.Start({"/usr/sbin/danted", "-f", dir + "/danted.conf", "-p", dir + "/danted.pid", "-N", "1"}, "",
                          "", dir + "/danted.out"));
  ASSERT_TRUE(WaitListening(port)) << unixhost::ReadFile(dir + "/danted.log");
  {
    SCOPED_TRACE("SOCKS4");
    ExpectTunnel({4, "127.0.0.1", target.port, nullptr, nullptr, false, 10000}, port, target, true);
  }
  {
    SCOPED_TRACE("SOCKS5");
    ExpectTunnel({5, "127.0.0.1", target.port, nullptr, nullptr, false, 10000}, port, target, true);
  }
  {
    SCOPED_TRACE("SOCKS5 name");
    ExpectTunnel({5, "localhost", target.port, nullptr, nullptr, false, 10000}, port, target, true);
  }
  {
    // Dante takes 4a's 0.0.0.1 literally and refuses it (reply 0x5B).
    SCOPED_TRACE("SOCKS4a");
    ExpectTunnel({4, "localhost", target.port, nullptr, nullptr, true, 10000}, port, target, false);
  }
  dante.Stop();
  unixhost::RemoveTree(dir);
}

TEST(TcpStreamSocks, Microsocks) {
  if (!unixhost::HaveProgram("/usr/bin/microsocks")) {
    if (InCi()) FAIL() << "microsocks is missing";
    GTEST_SKIP() << "microsocks is not installed";
  }
  Listener target, target6;
  ASSERT_TRUE(target.Open("127.0.0.1"));
  bool haveV6 = target6.Open("::1");
  uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  unixhost::Child proxy;
  ASSERT_TRUE(proxy.Start(
      {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "proxyuser", "-P", "ProxyPass#1"}));
  ASSERT_TRUE(WaitListening(port));
  {
    SCOPED_TRACE("IPv4 target");
    ExpectTunnel({5, "127.0.0.1", target.port, "proxyuser", "ProxyPass#1", false, 10000}, port, target, true);
  }
  {
    SCOPED_TRACE("name");
    ExpectTunnel({5, "localhost", target.port, "proxyuser", "ProxyPass#1", false, 10000}, port, target, true);
  }
  if (haveV6) {
    SCOPED_TRACE("IPv6 target");
    ExpectTunnel({5, "[::1]", target6.port, "proxyuser", "ProxyPass#1", false, 10000}, port, target6, true);
  }
  {
    SCOPED_TRACE("no credentials");
    ExpectTunnel({5, "127.0.0.1", target.port, nullptr, nullptr, false, 10000}, port, target, false);
  }
  {
    SCOPED_TRACE("wrong password");
    ExpectTunnel({5, "127.0.0.1", target.port, "proxyuser", "wrong", false, 10000}, port, target, false);
  }
  proxy.Stop();
}

}  // namespace
