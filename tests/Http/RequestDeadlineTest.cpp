// The whole-request deadline against scripted slow peers on 127.0.0.1
// (tests/Http/peers/rawhttp.py): a head or a body sent one byte at a time,
// interim heads without end, a chain of slow redirects. Every read gets its
// byte well within the per-read time-out, so only a deadline over the whole
// request ends these; each peer would keep going for many minutes.
// velmo-test-timeout: 400
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "HttpsTestSupport.h"
#include "LoopbackPeers.h"
#include "UnixHost.h"
#include "VEventLoop.h"
#include "VHttpClient.h"
#include "VOsLayer.h"

using namespace velmo;

namespace {

using peertest::InCi;

#define REQUIRE_PYTHON()                                                \
  do {                                                                  \
    if (!unixhost::HaveProgram("/usr/bin/python3")) {                   \
      if (InCi()) FAIL() << "python3 is missing";                       \
      GTEST_SKIP() << "python3 is missing (tools/deps.sh installs it)"; \
    }                                                                   \
  } while (0)

using peertest::Conn;
using peertest::kHead;
using peertest::Send;
using peertest::Sleep;

std::string Esc(const std::string& s) { return peertest::JsonText(s); }
std::string Trickle(const std::string& s, double seconds) {
  return "[\"trickle\", " + Esc(s) + ", " + std::to_string(seconds) + "]";
}
std::string Repeat(const std::string& s, double seconds, int count) {
  return "[\"repeat\", " + Esc(s) + ", " + std::to_string(seconds) + ", " + std::to_string(count) + "]";
}

struct Peer : peertest::PortFilePeer {
  bool Start(const std::vector<std::string>& connections) {
    if (!MakeDir("velmo-deadline")) return false;
    std::string json = "[";
    for (size_t i = 0; i < connections.size(); ++i) json += (i ? ", " : "") + connections[i];
    json += "]";
    if (!unixhost::WriteFile(dir + "/script.json", json)) return false;
    return Launch({"python3", peertest::SourcePath("tests/Http/peers/rawhttp.py"), dir + "/port", dir,
                   dir + "/script.json", "1"});
  }
};

// One byte every quarter second: each read is answered in time, the whole
// takes minutes.
constexpr double kByteEvery = 0.25;
const std::string kLongHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: " + std::string(4000, 'p') + "\r\n\r\nok";
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::vector<std::string> Interim(int n, const std::string& final) {
  std::string all;
  for (int i = 0; i < n; ++i) all += kContinue;
  return {Conn({kHead, Send(all + final)})};
}

struct SlowCase {
  const char* what;
  std::vector<std::string> script;
  bool ok;
  int lastError;
  int status;
};

std::vector<SlowCase> SlowCases() {
  std::vector<std::string> redirects;
  for (int i = 0; i < 5; ++i)
    redirects.push_back(Conn({kHead, Sleep(0.8), Send("HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(i) +
                                                      "\r\nContent-Length: 0\r\n\r\n")}));
  redirects.push_back(Conn({kHead, Sleep(0.8), Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}));
  return {
      {"trickled head", {Conn({kHead, Trickle(kLongHead, kByteEvery)})}, false, 28, -1},
      {"trickled body",
       {Conn({kHead, Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"), Trickle(std::string(1000, 'b'), kByteEvery)})},
       false, 28, 200},
      {"endless 100 Continue", {Conn({kHead, Repeat(kContinue, kByteEvery, 100000)})}, false, 28, -1},
      // Six hops of 0.8 s each: every hop is quick, the chain is not.
      {"slow redirect chain", redirects, false, 28, -1},
      {"a flood of interim heads", Interim(40, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), false, 56, -1},
      {"a few dozen interim heads are fine", Interim(32, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), true, 0,
       200},
  };
}

TEST(RequestDeadline, PlainRequestsEndWithinTheirTimeout) {
  REQUIRE_PYTHON();
  for (const SlowCase& c : SlowCases()) {
    Peer peer;
    ASSERT_TRUE(peer.Start(c.script)) << c.what;
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/";
    bool ok = !c.ok;
    int error = -1;
    VHttpResponse r;
    // The bound only limits how long a failure takes: the peers go on for
    // many minutes, the request's own time-out is 3 s.
    peertest::RunCoroutine([&](VEventLoop* loop) {
      VHttpClient client(loop);
      ok = client.Get(url.c_str(), r, 3000);
      error = client.lastError;
    }, 90000);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(error, c.lastError) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.body.Data()), r.body.Size()), "ok") << c.what;
    }
  }
}

TEST(RequestDeadline, PostIsBoundedToo) {
  REQUIRE_PYTHON();
  Peer peer;
  ASSERT_TRUE(peer.Start({Conn({kHead, "[\"body\", 2]", Trickle(kLongHead, kByteEvery)})}));
  std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/";
  bool ok = true;
  int error = -1;
  peertest::RunCoroutine([&](VEventLoop* loop) {
    VHttpClient client(loop);
    VHttpResponse r;
    ok = client.Post(url.c_str(), "{}", 2, "application/json", r, 3000);
    error = client.lastError;
  }, 90000);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, 28);
}

TEST(RequestDeadline, HttpsBodyTrickle) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  httpstest::TlsScriptPeer peer;
  ASSERT_TRUE(peer.Start({Conn({kHead, Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"),
                                Trickle(std::string(1000, 'b'), kByteEvery)})}));
  std::string url = "https://localhost:" + std::to_string(peer.port) + "/";
  bool ok = true;
  int error = -1;
  VHttpResponse r;
  httpstest::RunCoroutine([&](VEventLoop* loop) {
    VHttpClient client(loop);
    ok = client.Get(url.c_str(), r, 4500);
    error = client.lastError;
  }, 90000);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, 28);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.truncated);
}

}  // namespace
