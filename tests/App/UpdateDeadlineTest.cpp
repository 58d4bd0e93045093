// The updater transport's whole-request deadline against scripted slow TLS
// peers on 127.0.0.1 (tests/Http/peers/rawhttp.py): a head or a body sent one
// byte at a time, interim heads without end, a handshake that never ends.
// Every read gets its byte well within the per-read time-out, so only the
// deadline over the whole request ends these. Each call runs on a thread of
// its own that the test waits for with a generous bound.
// velmo-test-timeout: 400
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "HttpsTestSupport.h"
#include "LoopbackPeers.h"
#include "TestThread.h"
#include "UnixHost.h"
#include "VUpdateHttpClient.h"

using namespace velmo;

namespace {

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

constexpr double kByteEvery = 0.25;
const std::string kLongHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: " + std::string(4000, 'p') + "\r\n\r\nok";
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// GetJson on a thread of its own: the call returns by itself within its
// time-out, or the test cancels it after a generous wait and fails.
struct JsonCall {
  VUpdateHttpClient client;
  std::string url;
  int status = 0;
  VString body;
  VString error;
  std::atomic<bool> done{false};
};

TEST(RequestDeadline, UpdaterGetJsonEndsWithItsFailureText) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  struct Row {
    const char* what;
    std::string script;
    int status;
    const char* error;
  } rows[] = {
      {"trickled head", Conn({kHead, Trickle(kLongHead, kByteEvery)}), -1, "transport failure"},
      {"trickled body",
       Conn({kHead, Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"),
             Trickle("{\"version\":\"" + std::string(980, '9') + "\"}", kByteEvery)}),
       200, "truncated response"},
      {"endless 100 Continue", Conn({kHead, Repeat(kContinue, kByteEvery, 100000)}), -1, "transport failure"},
      {"a TLS handshake that never ends", Conn({Sleep(600)}), -1, "transport failure"},
  };
  for (const Row& row : rows) {
    httpstest::TlsScriptPeer peer;
    ASSERT_TRUE(peer.Start({row.script})) << row.what;
    JsonCall call;
    call.client.requestTimeoutMs = 4500;
    call.url = "https://localhost:" + std::to_string(peer.port) + "/api/v1/update/check";
    testsupport::TestThread thread;
    ASSERT_TRUE(thread.Start([](void* p) {
      auto* c = static_cast<JsonCall*>(p);
      c->status = c->client.GetJson(c->url.c_str(), c->body);
      c->error = c->client.lastError;
      c->done = true;
    }, &call));
    bool ended = unixhost::WaitUntil([&] { return call.done.load(); }, 90000);
    if (!ended) call.client.Cancel();
    thread.Join();
    EXPECT_TRUE(ended) << row.what << ": still running long after its 4500 ms";
    EXPECT_EQ(call.status, row.status) << row.what;
    EXPECT_EQ(std::string(call.error.Data(), size_t(call.error.Length())), row.error) << row.what;
    EXPECT_TRUE(call.body.IsEmpty()) << row.what;
  }
}

}  // namespace
