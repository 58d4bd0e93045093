// The HTTP/2 request driver over plain TCP (HTTP/2 with prior knowledge)
// against tests/Http/peers/h2script.py, a scripted server built on
// python3-hpack: requests and bodies, 16 coroutines on one connection, the
// stream limit before the peer's SETTINGS, interim responses, trailers, the
// length check, and hostile peers answered with the right GOAWAY or
// RST_STREAM code (read back from the server's log).
// velmo-test-timeout: 600
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "LoopbackPeers.h"
#include "UnixHost.h"
#include "VEventLoop.h"
#include "VHttp2Driver.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VTcpStream.h"

#ifdef Yield
#undef Yield
#endif

using namespace velmo;

namespace {

using peertest::InCi;

#define REQUIRE_PEER()                                                                       \
  do {                                                                                       \
    if (!unixhost::HaveProgram("/usr/bin/python3") ||                                        \
        unixhost::Shell("/usr/bin/python3 -c 'import hpack' 2>&1 && echo yes").find("yes") == \
            std::string::npos) {                                                             \
      if (InCi()) FAIL() << "python3 with python3-hpack is missing";                         \
      GTEST_SKIP() << "python3 with python3-hpack is missing (tools/deps.sh installs it)";   \
    }                                                                                        \
  } while (0)

struct H2Peer : peertest::PortFilePeer {
  bool Start(const char* testCase) {
    if (!MakeDir("velmo-h2")) return false;
    return Launch({"/usr/bin/python3", peertest::SourcePath("tests/Http/peers/h2script.py"), dir, testCase});
  }
  std::string Log() { return File("log"); }
  bool WaitLog(const std::string& text, int ms = 20000) {
    return unixhost::WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }
};

class StreamConnection : public VHttp2Connection {
 public:
  explicit StreamConnection(VTcpStream* s) : stream(s) {}
  int Read(char* buffer, uint32_t length, uint32_t timeoutMs) override {
    return stream->Read(buffer, length, timeoutMs);
  }
  int Write(const uint8_t* data, uint32_t length) override {
    return stream->Write(reinterpret_cast<const char*>(data), length);
  }
  VTcpStream* stream;
};

void RunCoroutine(const std::function<void(VEventLoop*)>& body) { peertest::RunCoroutine(body, 240000); }

std::string BodyOf(const VHttpResponse& r) {
  return std::string(reinterpret_cast<const char*>(r.body.Data()), r.body.Size());
}

std::string Pattern(size_t n) {
  std::string s;
  while (s.size() < n) s += "0123456789";
  return s.substr(0, n);
}

// One request on a connection of its own to a peer running testCase.
struct OneResult {
  bool ok = false;
  int lastError = 0;
  VHttpResponse response;
};

OneResult OneRequest(H2Peer& peer, const char* method, const char* path, const std::string& body,
                     const std::function<void(VHttpClient&)>& setup = nullptr, int timeoutMs = 20000) {
  OneResult out;
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream st;
    st.Init(loop);
    ASSERT_TRUE(st.Connect("127.0.0.1", peer.port, 10000));
    StreamConnection c(&st);
    VHttpClient client(loop);
    client.SetUserAgent("velmo-test");
    if (setup) setup(client);
    out.ok = client.RequestHttp2(&c, nullptr, nullptr, method, "localhost", peer.port, path,
                                 body.empty() ? nullptr : body.data(), int(body.size()), "text/plain", out.response,
                                 timeoutMs);
    out.lastError = client.lastError;
    st.Destroy();
  });
  return out;
}

TEST(Http2DriverTest, GetAndPost) {
  REQUIRE_PEER();
  H2Peer peer;
  ASSERT_TRUE(peer.Start("serve"));
  OneResult get = OneRequest(peer, "GET", "/size/1024", "");
  ASSERT_TRUE(get.ok) << get.lastError;
  EXPECT_EQ(get.response.status, 200);
  EXPECT_EQ(get.response.httpVersion.Compare("2"), 0);
  EXPECT_EQ(BodyOf(get.response), Pattern(1024));
  EXPECT_EQ(get.response.contentLength, 1024);
  EXPECT_NE(get.response.rawHeaders.IndexOf("x-method: GET\r\n"), -1);
  OneResult big = OneRequest(peer, "GET", "/size/200000", "");
  ASSERT_TRUE(big.ok) << big.lastError;
  EXPECT_EQ(BodyOf(big.response), Pattern(200000));
  // A body past the initial 65535-byte windows waits for WINDOW_UPDATE.
  std::string upload = Pattern(150000);
  OneResult post = OneRequest(peer, "POST", "/up", upload);
  ASSERT_TRUE(post.ok) << post.lastError;
  EXPECT_EQ(BodyOf(post.response), upload);
  std::string log = peer.Log();
  EXPECT_NE(log.find(":method=POST :scheme=https :authority=localhost:" + std::to_string(peer.port) +
                     " :path=/up user-agent=velmo-test accept=*/* content-type=text/plain content-length=150000"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("SETTINGS 0 4=65535 3=16"), std::string::npos) << log;
}

TEST(Http2DriverTest, CookiesAndCustomLines) {
  REQUIRE_PEER();
  H2Peer peer;
  ASSERT_TRUE(peer.Start("serve"));
  OneResult r = OneRequest(peer, "GET", "/c", "", [](VHttpClient& c) {
    c.cookiesEnabled = true;
    ASSERT_TRUE(c.cookieJar.SetCookie("sid=42; Secure", "localhost", "/", true, VTime::Now()));
    ASSERT_TRUE(c.AddHeader("X-Custom: One"));
    ASSERT_TRUE(c.AddHeader("Connection: keep-alive"));
    ASSERT_TRUE(c.AddHeader("Authorization: Bearer t"));
  });
  ASSERT_TRUE(r.ok) << r.lastError;
  EXPECT_NE(r.response.rawHeaders.IndexOf("x-cookie: sid=42\r\n"), -1) << r.response.rawHeaders.Data();
  std::string log = peer.Log();
  EXPECT_NE(log.find("cookie=sid=42 x-custom=One authorization=Bearer t"), std::string::npos) << log;
  EXPECT_EQ(log.find("connection="), std::string::npos) << log;
}

// One HTTP/2 connection to the peer shared by coroutines of one client.
struct Shared {
  VHttpClient* client;
  StreamConnection* c;
  VHttp2Session* session;
  VHttp2Queue* queue;
  uint16_t port;
  // One GET on the shared connection.
  bool Get(const char* path, VHttpResponse& r) {
    return client->RequestHttp2(c, session, queue, "GET", "localhost", port, path, nullptr, 0, nullptr, r, 30000);
  }
};

// Runs work(shared, index) in `workers` coroutines over one connection to
// the peer and waits up to limitMs for all of them; then after(shared) runs
// before the connection closes.
void RunWorkers(H2Peer& peer, int workers, uint64_t limitMs, const std::function<void(Shared&, int)>& work,
                const std::function<void(Shared&)>& after = nullptr) {
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream st;
    st.Init(loop);
    ASSERT_TRUE(st.Connect("127.0.0.1", peer.port, 10000));
    StreamConnection c(&st);
    VHttpClient client(loop);
    VHttp2Session session;
    session.StartClient();
    VHttp2Queue queue;
    Shared shared{&client, &c, &session, &queue, peer.port};
    struct Worker {
      int index;
      Shared* shared;
      const std::function<void(Shared&, int)>* work;
      bool finished;
    };
    std::vector<Worker> all(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
      all[size_t(i)] = {i, &shared, &work, false};
      ASSERT_TRUE(VScheduler::Current()->Spawn([](void* p) {
        Worker* w = static_cast<Worker*>(p);
        (*w->work)(*w->shared, w->index);
        w->finished = true;
      }, &all[size_t(i)], 256 * 1024));
    }
    uint64_t end = OsMonotonicMs() + limitMs;
    for (;;) {
      bool done = true;
      for (const Worker& w : all) done = done && w.finished;
      if (done || OsMonotonicMs() > end) break;
      SleepOnEventLoop(loop, 10);
    }
    if (after) after(shared);
    st.Destroy();
  });
}

TEST(Http2DriverTest, SixteenCoroutinesShareOneConnection) {
  REQUIRE_PEER();
  H2Peer peer;
  ASSERT_TRUE(peer.Start("serve"));
  constexpr int kWorkers = 16;
  constexpr int kPerWorker = 8;
  int okCount = 0;
  int bad = 0;
  RunWorkers(peer, kWorkers, 120000, [&](Shared& shared, int index) {
    for (int k = 0; k < kPerWorker; ++k) {
      int size = 100 + index * 1000 + k;
      std::string path = "/size/" + std::to_string(size);
      VHttpResponse r;
      bool ok = shared.Get(path.c_str(), r);
      if (ok && r.status == 200 && BodyOf(r) == Pattern(size_t(size)))
        ++okCount;
      else
        ++bad;
    }
  });
  EXPECT_EQ(okCount, kWorkers * kPerWorker);
  EXPECT_EQ(bad, 0);
  std::string log = peer.Log();
  EXPECT_EQ(log.find("CONN 2"), std::string::npos);
  EXPECT_NE(log.find("MAXOPEN 2"), std::string::npos) << "streams were not multiplexed";
  EXPECT_EQ(log.find("MAXOPEN 17"), std::string::npos) << "more than 16 streams at once";
}

TEST(Http2DriverTest, OneStreamUntilThePeersSettings) {
  REQUIRE_PEER();
  H2Peer peer;
  ASSERT_TRUE(peer.Start("nosettings"));
  int okCount = 0;
  RunWorkers(
      peer, 4, 60000,
      [&](Shared& shared, int) {
        VHttpResponse r;
        if (shared.Get("/size/10", r)) ++okCount;
      },
      [](Shared& shared) { EXPECT_FALSE(shared.session->settingsReceived); });
  EXPECT_EQ(okCount, 4);
  std::string log = peer.Log();
  EXPECT_NE(log.find("MAXOPEN 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("MAXOPEN 2"), std::string::npos) << log;
}

struct HostileRow {
  const char* testCase;
  bool ok;
  int lastError;
  const char* logLine;  // what the server must have received from us ("" none)
};

TEST(Http2DriverTest, HostilePeers) {
  REQUIRE_PEER();
  const HostileRow rows[] = {
      {"rstflood", false, 56, "GOAWAY 1 11 rapid RST_STREAM flood"},
      {"contflood", false, 56, "GOAWAY 1 11 excessive CONTINUATION frames"},
      {"winconn", false, 56, "GOAWAY 1 3 window overflow"},
      {"winstream", false, 56, "RST_STREAM 1 3"},
      {"initwin", false, 56, "GOAWAY 1 3 "},
      {"maxframe", false, 56, "GOAWAY 1 1 "},
      {"bigframe", false, 56, "GOAWAY 1 6 "},
      {"goaway0", false, 56, ""},
      {"short", false, 18, ""},
      // 40 interim 103 blocks before the final one: past the 32 accepted.
      {"interim", false, 56, "RST_STREAM 1 1"},
  };
  for (const HostileRow& r : rows) {
    H2Peer peer;
    ASSERT_TRUE(peer.Start(r.testCase)) << r.testCase;
    OneResult res = OneRequest(peer, "GET", "/x", "");
    EXPECT_EQ(res.ok, r.ok) << r.testCase;
    EXPECT_EQ(res.lastError, r.lastError) << r.testCase;
    if (*r.logLine) {
      EXPECT_TRUE(peer.WaitLog(r.logLine)) << r.testCase << "\n" << peer.Log();
    }
    if (std::string(r.testCase) == "short") {
      EXPECT_TRUE(res.response.truncated);
    }
  }
}

TEST(Http2DriverTest, ResponseShapes) {
  REQUIRE_PEER();
  {
    H2Peer peer;
    ASSERT_TRUE(peer.Start("early"));
    OneResult r = OneRequest(peer, "GET", "/", "");
    ASSERT_TRUE(r.ok) << r.lastError;
    EXPECT_EQ(r.response.status, 200);
    EXPECT_STREQ(r.response.rawHeaders.Data(), "x-final: 1\r\n");
    EXPECT_EQ(BodyOf(r.response), "ok");
  }
  {
    H2Peer peer;
    ASSERT_TRUE(peer.Start("rst0"));
    OneResult r = OneRequest(peer, "GET", "/", "");
    ASSERT_TRUE(r.ok) << r.lastError;
    EXPECT_EQ(BodyOf(r.response), "abcd");
  }
  {
    H2Peer peer;
    ASSERT_TRUE(peer.Start("trailers"));
    OneResult r = OneRequest(peer, "GET", "/", "");
    ASSERT_TRUE(r.ok) << r.lastError;
    EXPECT_NE(r.response.rawHeaders.IndexOf("x-t: 1\r\n"), -1);
    EXPECT_EQ(BodyOf(r.response), "ok");
  }
  {
    H2Peer peer;
    ASSERT_TRUE(peer.Start("push"));
    OneResult r = OneRequest(peer, "GET", "/size/3", "");
    ASSERT_TRUE(r.ok) << r.lastError;
    EXPECT_EQ(BodyOf(r.response), "012");
  }
}

TEST(Http2DriverTest, RejectingHeaderCallbackCancelsTheStream) {
  REQUIRE_PEER();
  H2Peer peer;
  ASSERT_TRUE(peer.Start("bigbody"));
  int bodyCalls = 0;
  OneResult r = OneRequest(peer, "GET", "/", "", [&](VHttpClient& c) {
    c.callbackUser = &bodyCalls;
    c.headerCallback = [](const VHttpResponse*, void*) { return false; };
    c.bodyCallback = [](const uint8_t*, uint32_t, void* u) {
      ++*static_cast<int*>(u);
      return true;
    };
  });
  EXPECT_TRUE(r.ok) << r.lastError;
  EXPECT_EQ(r.response.status, 200);
  EXPECT_EQ(bodyCalls, 0);
  EXPECT_TRUE(peer.WaitLog("RST_STREAM 1 8")) << peer.Log();
}

}  // namespace
