// The plain HTTP/1.1 exchange against scripted peers on 127.0.0.1
// (tests/Http/peers/rawhttp.py): the request head byte for byte, bodies,
// 100-continue, redirects, kept connections, the pool and failures. Host
// names reach the peer through connect-to rules; no test sends a DNS query.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "LoopbackPeers.h"
#include "UnixHost.h"
#include "VEventLoop.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"

#ifdef Yield
#undef Yield
#endif

using namespace velmo;

namespace {

using peertest::InCi;
using peertest::RunCoroutine;

#define REQUIRE_PYTHON()                                                    \
  do {                                                                      \
    if (!unixhost::HaveProgram("/usr/bin/python3")) {                       \
      if (InCi()) FAIL() << "python3 is missing";                           \
      GTEST_SKIP() << "python3 is missing (tools/deps.sh installs it)";     \
    }                                                                       \
  } while (0)

using peertest::Conn;
using peertest::kHead;
using peertest::Send;
using peertest::Sleep;

// JSON text of one script step.
std::string Esc(const std::string& s) { return peertest::JsonText(s); }
std::string Drip(const std::string& s) { return "[\"drip\", " + Esc(s) + "]"; }
const char* kKeep = "[\"keep\"]";
std::string BodyStep(int n) { return "[\"body\", " + std::to_string(n) + "]"; }
const char* kReset = "[\"reset\"]";

struct Peer : peertest::PortFilePeer {
  bool Start(const std::vector<std::string>& connections, int listeners = 1) {
    if (!MakeDir("velmo-http")) return false;
    std::string json = "[";
    for (size_t i = 0; i < connections.size(); ++i) json += (i ? ", " : "") + connections[i];
    json += "]";
    if (!unixhost::WriteFile(dir + "/script.json", json)) return false;
    return Launch({"python3", peertest::SourcePath("tests/Http/peers/rawhttp.py"), dir + "/port", dir,
                   dir + "/script.json", std::to_string(listeners)},
                  size_t(listeners));
  }
  int Connections() {
    int n = 0;
    while (HasRecord(size_t(n))) ++n;
    return n;
  }
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kOkKeep = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";

std::string Rule(const char* host, uint16_t port) {
  return std::string(host) + "\t0\t127.0.0.1\t" + std::to_string(port) + "\n";
}

std::string BodyOf(const VHttpResponse& r) {
  return std::string(reinterpret_cast<const char*>(r.body.Data()), r.body.Size());
}

// A GET on a new client set up by setup, tried again every 200 ms for up to
// 20 s while a proxy started for the test may not listen yet.
bool GetWhileTheProxyStarts(const std::string& url, VHttpResponse& r, const std::function<void(VHttpClient&)>& setup) {
  bool ok = false;
  uint64_t end = OsMonotonicMs() + 20000;
  do {
    RunCoroutine([&](VEventLoop* loop) {
      VHttpClient c(loop);
      setup(c);
      ok = c.Get(url.c_str(), r, 10000);
    });
    if (!ok) unixhost::SleepMs(200);
  } while (!ok && OsMonotonicMs() < end);
  return ok;
}

TEST(HttpClientPeerTest, RequestHeads) {
  REQUIRE_PYTHON();
  Peer peer;
  ASSERT_TRUE(peer.Start({Conn({kHead, Send(kOk)})}));
  struct Row {
    const char* url;
    const char* extra;  // AddHeader line or null
    bool proxy;
    const char* expect;
  } rows[] = {
      {"http://example.test:8080/a?b", nullptr, false,
       "GET /a?b HTTP/1.1\r\nHost: example.test:8080\r\nUser-Agent: Velmo/1.0\r\nAccept: */*\r\n"
       "Connection: close\r\n\r\n"},
      {"http://example.test/x#frag", "Accept: application/json", false,
       "GET /x HTTP/1.1\r\nHost: example.test\r\nUser-Agent: Velmo/1.0\r\nConnection: close\r\n"
       "Accept: application/json\r\n\r\n"},
      {"http://[::1]:81/", nullptr, false,
       "GET / HTTP/1.1\r\nHost: [::1]:81\r\nUser-Agent: Velmo/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
      {"http://far.test/p?q", nullptr, true,
       "GET http://far.test/p?q HTTP/1.1\r\nHost: far.test\r\nUser-Agent: Velmo/1.0\r\nAccept: */*\r\n"
       "Connection: close\r\n\r\n"},
  };
  int index = 0;
  for (const Row& r : rows) {
    bool ok = false;
    VHttpResponse resp;
    RunCoroutine([&](VEventLoop* loop) {
      VHttpClient c(loop);
      c.connectTo = Rule("", peer.port).c_str();
      if (r.proxy) {
        c.proxyHost = "127.0.0.1";
        c.proxyPort = peer.port;
      }
      if (r.extra) {
        EXPECT_TRUE(c.AddHeader(r.extra)) << r.extra;
      }
      ok = c.Get(r.url, resp, 20000);
    });
    EXPECT_TRUE(ok) << r.url;
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(BodyOf(resp), "ok");
    EXPECT_EQ(peer.Record(index), r.expect) << r.url;
    ++index;
  }
}

int ChunkSource(uint8_t* buffer, uint32_t capacity, void* user) {
  int* calls = static_cast<int*>(user);
  if ((*calls)++ > 0) return 0;
  memcpy(buffer, "hello", 5);
  (void)capacity;
  return 5;
}

TEST(HttpClientPeerTest, BodiesAndContinue) {
  REQUIRE_PYTHON();
  Peer peer;
  ASSERT_TRUE(peer.Start({
      Conn({kHead, BodyStep(15), Send(kOk)}),                                  // chunked upload
      Conn({kHead, Send("HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n")}),
      Conn({kHead, BodyStep(3), Send(kOk)}),                                   // silent before the body
  }));
  std::string recorded;
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.connectTo = Rule("", peer.port).c_str();
    int calls = 0;
    VHttpResponse r;
    EXPECT_TRUE(c.Request("PUT", "http://up.test/f", nullptr, 0, ChunkSource, &calls, -1, "text/plain", r, 20000));
    EXPECT_EQ(r.status, 200);

    c.expectContinue = true;
    c.continueWaitMs = 300;
    VHttpResponse r2;
    EXPECT_TRUE(c.Post("http://up.test/g", "abc", 3, nullptr, r2, 20000));
    EXPECT_EQ(r2.status, 417);
    VHttpResponse r3;
    EXPECT_TRUE(c.Post("http://up.test/h", "abc", 3, nullptr, r3, 20000));
    EXPECT_EQ(r3.status, 200);
  });
  EXPECT_EQ(peer.Record(0),
            "PUT /f HTTP/1.1\r\nHost: up.test\r\nUser-Agent: Velmo/1.0\r\nAccept: */*\r\nContent-Type: text/plain\r\n"
            "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(peer.Record(1),
            "POST /g HTTP/1.1\r\nHost: up.test\r\nUser-Agent: Velmo/1.0\r\nAccept: */*\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: 3\r\nConnection: close\r\n"
            "Expect: 100-continue\r\n\r\n");
  EXPECT_NE(peer.Record(2).find("\r\n\r\nabc"), std::string::npos);
}

TEST(HttpClientPeerTest, RefusedBeforeSending) {
  REQUIRE_PYTHON();
  Peer peer;
  ASSERT_TRUE(peer.Start({Conn({kHead, Send(kOk)})}));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.connectTo = Rule("", peer.port).c_str();
    EXPECT_TRUE(c.AddHeader(("X-Big: " + std::string(4000, 'b')).c_str()));
    VHttpResponse r;
    EXPECT_FALSE(c.Get("http://example.test/", r, 20000));
    VHttpClient d(loop);
    d.connectTo = Rule("", peer.port).c_str();
    d.httpsOnly = true;
    EXPECT_FALSE(d.Get("http://example.test/", r, 20000));
    EXPECT_EQ(d.lastError, 1);
    // An https URL goes the TLS way (HttpsPeerTest): here to a closed port,
    // which gives the connect failure.
    VHttpClient e(loop);
    e.connectTo = "example.test\t443\t127.0.0.1\t1";
    EXPECT_FALSE(e.Get("https://example.test/", r, 20000));
    EXPECT_EQ(e.lastError, 7);
  });
  // The connection of the first request was opened, but nothing was sent.
  unixhost::SleepMs(300);
  EXPECT_EQ(peer.Record(0), "");
}

TEST(HttpClientPeerTest, Redirects) {
  REQUIRE_PYTHON();
  Peer peer;
  std::vector<std::string> conns;
  for (int i = 0; i < 6; ++i) {
    conns.push_back(Conn({kHead, Send("HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(i + 1) +
                                      "\r\nContent-Length: 0\r\n\r\n")}));
  }
  // 6: POST answered by 302 -> GET; 8: 307 keeps POST and body.
  conns.push_back(Conn({kHead, BodyStep(4), Send("HTTP/1.1 302 Found\r\nLocation: /get\r\nContent-Length: 0\r\n\r\n")}));
  conns.push_back(Conn({kHead, Send(kOk)}));
  conns.push_back(Conn({kHead, BodyStep(4), Send("HTTP/1.1 307 Again\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n")}));
  conns.push_back(Conn({kHead, BodyStep(4), Send(kOk)}));
  // 10: 307 to a streamed body is returned.
  conns.push_back(Conn({kHead, BodyStep(15), Send("HTTP/1.1 307 Again\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")}));
  // 11, 12: Authorization is dropped when the origin changes.
  conns.push_back(Conn({kHead, Send("HTTP/1.1 301 Moved\r\nLocation: http://other.test:99/o\r\nContent-Length: 0\r\n\r\n")}));
  conns.push_back(Conn({kHead, Send(kOk)}));
  conns.push_back(Conn({kHead, Send(kOk)}));
  ASSERT_TRUE(peer.Start(conns));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.connectTo = Rule("", peer.port).c_str();
    VHttpResponse r;
    EXPECT_TRUE(c.Get("http://a.test/hop0", r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.redirectCount, 5);
    EXPECT_STREQ(r.location.Data(), "/hop6");
    EXPECT_TRUE(c.Post("http://a.test/post", "data", 4, nullptr, r, 20000));  // Post follows no redirects
    EXPECT_EQ(r.status, 302);
    EXPECT_TRUE(c.Get("http://a.test/get", r, 20000));
    EXPECT_TRUE(c.Request("POST", "http://a.test/p307", "data", 4, nullptr, nullptr, -1, nullptr, r, 20000));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.redirectCount, 1);
    int calls = 0;
    EXPECT_TRUE(c.Request("POST", "http://a.test/s", nullptr, 0, ChunkSource, &calls, -1, nullptr, r, 20000));
    EXPECT_EQ(r.status, 307);
    EXPECT_TRUE(c.AddHeader("Authorization: Basic c2VjcmV0"));
    EXPECT_TRUE(c.Get("http://127.0.0.1/start", r, 20000));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(c.Get("http://127.0.0.1/again", r, 20000));
  });
  EXPECT_NE(peer.Record(8).find("POST /p307"), std::string::npos);
  EXPECT_NE(peer.Record(9).find("POST /again"), std::string::npos);
  EXPECT_NE(peer.Record(9).find("\r\n\r\ndata"), std::string::npos);
  EXPECT_NE(peer.Record(11).find("Authorization: Basic"), std::string::npos);
  EXPECT_NE(peer.Record(12).find("GET /o HTTP/1.1\r\nHost: other.test:99\r\n"), std::string::npos);
  EXPECT_EQ(peer.Record(12).find("Authorization"), std::string::npos);
  EXPECT_NE(peer.Record(13).find("Authorization: Basic"), std::string::npos);
}

TEST(HttpClientPeerTest, KeptConnectionsAndPool) {
  REQUIRE_PYTHON();
  Peer peer;
  std::vector<std::string> keepSteps = {kHead, Send(kOkKeep)};
  for (int i = 0; i < 20; ++i) {
    keepSteps.push_back(kKeep);
    keepSteps.push_back(Send(kOkKeep));
  }
  ASSERT_TRUE(peer.Start({Conn(keepSteps)}, 7));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.keepAlive = true;
    // Seven origins (one port each); then back to the first two.
    auto url = [&](int i) { return "http://127.0.0.1:" + std::to_string(peer.ports[size_t(i)]) + "/"; };
    VHttpResponse r;
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(c.Get(url(i).c_str(), r, 20000));
      EXPECT_EQ(r.newConnections, 1);
    }
    // The first was parked first and evicted by the sixth park; the second
    // is reused.
    EXPECT_TRUE(c.Get(url(1).c_str(), r, 20000));
    EXPECT_EQ(r.newConnections, 0);
    EXPECT_TRUE(c.Get(url(0).c_str(), r, 20000));
    EXPECT_EQ(r.newConnections, 1);
  });
  EXPECT_EQ(peer.Connections(), 8);
}

TEST(HttpClientPeerTest, Socks5WithPassword) {
  REQUIRE_PYTHON();
  if (!unixhost::HaveProgram("/usr/bin/microsocks")) {
    if (InCi()) FAIL() << "microsocks is missing";
    GTEST_SKIP() << "microsocks is not installed";
  }
  Peer peer;
  ASSERT_TRUE(peer.Start({Conn({kHead, Send(kOk)})}));
  uint16_t proxyPort = peertest::FreePort();
  ASSERT_NE(proxyPort, 0);
  unixhost::Child proxy;
  ASSERT_TRUE(proxy.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxyPort), "-u",
                           "proxyuser", "-P", "ProxyPass#1"}));
  VHttpResponse r;
  bool ok = GetWhileTheProxyStarts("http://127.0.0.1:" + std::to_string(peer.port) + "/via", r, [&](VHttpClient& c) {
    c.socks5Host = "127.0.0.1";
    c.socks5Port = proxyPort;
    c.socks5User = "proxyuser";
    c.socks5Password = "ProxyPass#1";
    // A connect-to rule is not used on the SOCKS route.
    c.connectTo = "\t0\t192.0.2.1\t1\n";
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(BodyOf(r), "ok");
  EXPECT_NE(peer.Record(0).find("GET /via HTTP/1.1\r\n"), std::string::npos);
}

TEST(HttpClientPeerTest, ForwardThroughTinyproxy) {
  REQUIRE_PYTHON();
  if (!unixhost::HaveProgram("/usr/bin/tinyproxy")) {
    if (InCi()) FAIL() << "tinyproxy is missing";
    GTEST_SKIP() << "tinyproxy is not installed";
  }
  Peer peer;
  ASSERT_TRUE(peer.Start({Conn({kHead, Send(kOk)})}));
  uint16_t proxyPort = peertest::FreePort();
  ASSERT_NE(proxyPort, 0);
  std::string conf = "User nobody\nGroup nogroup\nPort " + std::to_string(proxyPort) +
                     "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
  ASSERT_TRUE(unixhost::WriteFile(peer.dir + "/tinyproxy.conf", conf));
  unixhost::Child proxy;
  ASSERT_TRUE(proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", peer.dir + "/tinyproxy.conf"}));
  VHttpResponse r;
  bool ok = GetWhileTheProxyStarts("http://127.0.0.1:" + std::to_string(peer.port) + "/fwd?x=1", r,
                                   [&](VHttpClient& c) {
                                     c.proxyHost = "127.0.0.1";
                                     c.proxyPort = proxyPort;
                                   });
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(BodyOf(r), "ok");
  // The proxy got the absolute form and passed the origin form on.
  EXPECT_EQ(peer.Record(0).rfind("GET /fwd?x=1 HTTP/1.", 0), 0u) << peer.Record(0);
}

// The pool's bookkeeping over unconnected streams: exact host match, the
// idle limit, bypass and eviction of the oldest park.
TEST(HttpClientPoolTest, SlotsMatchingAndEviction) {
  VEventLoop loop;
  VHttpClient c(&loop);
  auto park = [&](const char* host, uint16_t port) {
    c.stream = new VTcpStream();
    c.stream->Init(&loop);
    c.streamHost = host;
    c.streamPort = port;
    c.PoolPlainConnection();
  };
  park("Case.test", 80);
  EXPECT_FALSE(c.TakePooledPlain("case.test", 80));
  EXPECT_FALSE(c.TakePooledPlain("Case.test", 81));
  c.pool->bypass = true;
  EXPECT_FALSE(c.TakePooledPlain("Case.test", 80));
  c.pool->bypass = false;
  ASSERT_TRUE(c.TakePooledPlain("Case.test", 80));
  EXPECT_STREQ(c.streamHost.Data(), "Case.test");
  c.ClosePlainConnection();
  // Seven parks into six slots: the one parked longest ago goes; on a tie
  // of park times the lower slot goes first.
  for (int i = 0; i < 7; ++i) {
    park(("h" + std::to_string(i)).c_str(), 80);
    c.pool->slots[i < 6 ? i : 0].lastUsedMs = i < 6 ? 1000 + i : c.pool->slots[0].lastUsedMs;
  }
  EXPECT_FALSE(c.TakePooledPlain("h0", 80));
  for (int i = 1; i < 6; ++i) c.pool->slots[i].lastUsedMs = int64_t(OsMonotonicMs());
  c.pool->slots[0].lastUsedMs = int64_t(OsMonotonicMs());
  EXPECT_TRUE(c.TakePooledPlain("h6", 80));
  c.ClosePlainConnection();
  // A connection idle past the limit is closed, not reused; with no limit
  // it would be.
  c.pool->slots[1].lastUsedMs = int64_t(OsMonotonicMs()) - 90001;
  c.pool->slots[2].lastUsedMs = int64_t(OsMonotonicMs()) - 90001;
  EXPECT_FALSE(c.TakePooledPlain("h1", 80));
  EXPECT_EQ(c.pool->slots[1].stream, nullptr);
  c.pool->idleLimitMs = 0;
  EXPECT_TRUE(c.TakePooledPlain("h2", 80));
  c.DropPooled("h3", 80);
  EXPECT_FALSE(c.TakePooledPlain("h3", 80));
}

TEST(HttpClientPeerTest, StaleKeptConnection) {
  REQUIRE_PYTHON();
  Peer peer;
  // Each connection answers once with keep-alive, then closes silently.
  ASSERT_TRUE(peer.Start({Conn({kHead, Send(kOkKeep), Sleep(0.2)})}));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.keepAlive = true;
    c.connectTo = Rule("", peer.port).c_str();
    VHttpResponse r;
    EXPECT_TRUE(c.Get("http://k.test/", r, 20000));
    SleepOnEventLoop(loop, 600);
    EXPECT_TRUE(c.Get("http://k.test/", r, 20000));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.newConnections, 1);
    SleepOnEventLoop(loop, 600);
    int calls = 0;
    EXPECT_FALSE(c.Request("PUT", "http://k.test/", nullptr, 0, ChunkSource, &calls, -1, nullptr, r, 20000));
  });
}

TEST(HttpClientPeerTest, Failures) {
  REQUIRE_PYTHON();
  Peer peer;
  ASSERT_TRUE(peer.Start({
      Conn({kHead, Send("HTTP/1.0 200 OK\r\n\r\n" + std::string(100000, 'x')), Sleep(0.2), kReset}),
      Conn({kHead, Sleep(30)}),
      Conn({kHead, Drip("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd")}),
      Conn({kHead, Send("HTTP/1.1 200 OK\r\nContent-Length: 524288\r\n\r\n" + std::string(524288, 'y'))}),
  }));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.connectTo = Rule("", peer.port).c_str();
    VHttpResponse r;
    // A reset inside a body framed by the close is no complete body. (wine
    // hands a Linux peer's reset that follows buffered data to the program
    // as an orderly end, so only the native build can see it.)
    bool resetOk = c.Get("http://f.test/reset", r, 20000);
#ifndef _WIN32
    EXPECT_FALSE(resetOk);
#else
    (void)resetOk;
#endif
    // Silent peer: 28 within the time-out.
    uint64_t t0 = OsMonotonicMs();
    EXPECT_FALSE(c.Get("http://f.test/silent", r, 2000));
    EXPECT_EQ(c.lastError, 28);
    EXPECT_LT(OsMonotonicMs() - t0, 15000u);
    // Short body: 18, truncated, the bytes kept.
    EXPECT_FALSE(c.Get("http://f.test/short", r, 20000));
    EXPECT_EQ(c.lastError, 18);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(BodyOf(r), "abcd");
    // 512 KiB at 256 KiB/s takes at least 1.5 s.
    c.maxRecvSpeed = 262144;
    t0 = OsMonotonicMs();
    EXPECT_TRUE(c.Get("http://f.test/slow", r, 60000));
    EXPECT_EQ(r.body.Size(), 524288u);
    EXPECT_GE(OsMonotonicMs() - t0, 1500u);
  });
  // A closed port: 7.
  uint16_t closedPort = 0;
  {
    Peer gone;
    ASSERT_TRUE(gone.Start({Conn({kHead})}));
    closedPort = gone.port;
  }
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    VHttpResponse r;
    EXPECT_FALSE(c.Get(("http://127.0.0.1:" + std::to_string(closedPort) + "/").c_str(), r, 10000));
    EXPECT_EQ(c.lastError, 7);
  });
}

}  // namespace
