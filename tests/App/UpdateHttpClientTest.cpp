// The updater transport against nginx (JSON, 200, 206, 416, If-Range) and the
// scripted TLS peer (crafted Content-Range values, size limits, a silent
// peer for Cancel). Each call runs its own private loop on this thread.
// velmo-test-timeout: 400
// velmo-test-labels: tsan
#include <gtest/gtest.h>

#include <string>

#include "HttpsTestSupport.h"
#include "TestThread.h"
#include "VOsLayer.h"
#include "VUpdateHttpClient.h"

using namespace velmo;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 13) % 26);
  return s;
}

TEST(UpdateHttp, IsHttpsUrlTable) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"HTTPS://host/x", true}, {"https://h", true},  {"https://", false},
               {"http://host/x", false},  {"", false},          {"hTTps://a", true}};
  for (const Case& c : cases) EXPECT_EQ(IsHttpsUrl(c.url), c.ok) << c.url;
  EXPECT_FALSE(IsHttpsUrl(nullptr));
}

TEST(UpdateHttp, EntryChecks) {
  VUpdateHttpClient c;
  VString body("stale"), v("x");
  EXPECT_EQ(c.GetJson("http://host/x", body), -1);
  EXPECT_EQ(Str(c.lastError), "https required");
  EXPECT_TRUE(body.IsEmpty());
  EXPECT_EQ(c.GetJson("", body), -1);
  EXPECT_TRUE(c.lastError.IsEmpty());
  int64_t total = 5;
  EXPECT_EQ(c.Download("https://h/x", "", 0, nullptr, v, &total, nullptr, nullptr), -1);
  EXPECT_EQ(total, -1);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(c.PostJson("http://h/", VString("{}"), body, nullptr), -1);
  EXPECT_EQ(Str(c.lastError), "https required");
  EXPECT_FALSE(c.AllowsPlainHttp());
}

struct Fixture {
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  std::string dir;
  bool Start() {
    nginxpeer::Options o;
    o.extraServer = "    location = /etag { return 200 \"x\"; }\n";
    if (!nginx.Start(o)) return false;
    dir = unixhost::TempDir("velmo-upd");
    return !dir.empty();
  }
  ~Fixture() {
    if (!dir.empty()) unixhost::RemoveTree(dir);
  }
};

TEST(UpdateHttp, JsonAgainstNginx) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  Fixture f;
  ASSERT_TRUE(f.Start()) << f.nginx.ErrorLog();
  ASSERT_TRUE(f.nginx.Put("replies/app.json", "{\"version\":\"1.2.0\"}"));
  ASSERT_TRUE(f.nginx.Put("big.json", std::string(70000, ' ') + "{}"));
  VUpdateHttpClient c;
  c.userAgent = "probe-agent/3";
  VString body;
  EXPECT_EQ(c.GetJson(f.nginx.Url("/api/v1/update/check?app=app").c_str(), body), 200) << Str(c.lastError);
  EXPECT_EQ(Str(body), "{\"version\":\"1.2.0\"}");
  EXPECT_TRUE(c.lastError.IsEmpty());
  // A 404 keeps its body and sets no error text.
  int s = c.GetJson(f.nginx.Url("/api/v1/update/check?app=none").c_str(), body);
  EXPECT_EQ(s, 404);
  EXPECT_NE(Str(body).find("404"), std::string::npos);
  EXPECT_TRUE(c.lastError.IsEmpty());
  // Larger than maxResponse: the status the server sent, and the body, cut
  // at the limit, is a truncated response.
  c.maxResponse = 65536;
  s = c.GetJson(f.nginx.Url("/big.json").c_str(), body);
  EXPECT_EQ(s, 200);
  EXPECT_EQ(Str(c.lastError), "truncated response");
  EXPECT_TRUE(body.IsEmpty());
  std::string log = f.nginx.WaitAccessLines(3);
  EXPECT_NE(log.find("\"GET /api/v1/update/check?app=app HTTP/1.1\" \"probe-agent/3\""), std::string::npos) << log;
}

TEST(UpdateHttp, DownloadsAgainstNginx) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  Fixture f;
  ASSERT_TRUE(f.Start()) << f.nginx.ErrorLog();
  const std::string data = Pattern(2000);
  ASSERT_TRUE(f.nginx.Put("file.bin", data));
  const std::string dest = f.dir + "/dest.bin";
  const std::string hostDest = unixhost::HostPath(dest);
  VUpdateHttpClient c;
  VString etag;
  int64_t total = 0;
  struct Progress {
    int calls = 0;
    int64_t last = 0;
  } progress;
  auto onProgress = [](int64_t soFar, int64_t, void* user) {
    auto* p = static_cast<Progress*>(user);
    ++p->calls;
    p->last = soFar;
  };
  // Whole file.
  EXPECT_EQ(c.Download(f.nginx.Url("/file.bin").c_str(), hostDest.c_str(), 0, nullptr, etag, &total, onProgress,
                       &progress),
            200)
      << Str(c.lastError);
  EXPECT_EQ(unixhost::ReadFile(dest), data);
  EXPECT_EQ(total, 2000);
  EXPECT_FALSE(etag.IsEmpty());
  EXPECT_GE(progress.calls, 1);
  EXPECT_EQ(progress.last, 2000);
  std::string validator = Str(etag);

  // Resumed from 1000 with the right validator: 206, the tail only.
  ASSERT_TRUE(unixhost::WriteFile(dest, data.substr(0, 1000)));
  EXPECT_EQ(c.Download(f.nginx.Url("/file.bin").c_str(), hostDest.c_str(), 1000, validator.c_str(), etag, &total,
                       nullptr, nullptr),
            206)
      << Str(c.lastError);
  EXPECT_EQ(unixhost::ReadFile(dest), data);
  EXPECT_EQ(total, 2000);

  // A stale validator: nginx sends the whole file (200) and it is rewritten.
  ASSERT_TRUE(unixhost::WriteFile(dest, std::string(1500, 'z')));
  EXPECT_EQ(c.Download(f.nginx.Url("/file.bin").c_str(), hostDest.c_str(), 1000, "\"stale\"", etag, &total, nullptr,
                       nullptr),
            200);
  EXPECT_EQ(unixhost::ReadFile(dest), data);

  // Past the end: 416, no error text, the file untouched.
  ASSERT_TRUE(unixhost::WriteFile(dest, "keep"));
  EXPECT_EQ(c.Download(f.nginx.Url("/file.bin").c_str(), hostDest.c_str(), 5000, nullptr, etag, &total, nullptr,
                       nullptr),
            416);
  EXPECT_TRUE(c.lastError.IsEmpty());
  EXPECT_EQ(unixhost::ReadFile(dest), "keep");

  // maxBytes: a 200 of 2000 bytes with a limit of 1500 is refused before
  // the file is opened.
  unixhost::Capture({"rm", "-f", dest});
  EXPECT_EQ(c.DownloadLimited(f.nginx.Url("/file.bin").c_str(), hostDest.c_str(), 0, nullptr, 1500, etag, &total,
                              nullptr, nullptr),
            -1);
  EXPECT_EQ(Str(c.lastError), "download exceeded max size");
  EXPECT_FALSE(unixhost::FileExists(dest));
}

std::string Answer(const std::string& head, const std::string& body) { return head + "\r\n\r\n" + body; }

TEST(UpdateHttp, CraftedContentRange) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  std::string tail = Pattern(1000);
  struct Case {
    std::string answer;
    int64_t resumeFrom;
    int64_t maxBytes;
    int status;
    const char* error;
    int64_t total;
    size_t fileSize;  // the destination's size afterwards (pre-filled with 1000 bytes)
  } cases[] = {
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-1999/2000\r\nContent-Length: 1000", tail), 1000, -1,
       206, "", 2000, 2000},
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: BYTES 1000-1999/*\r\nContent-Length: 1000", tail), 1000, -1, 206,
       "", -1, 2000},
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-999/2000\r\nContent-Length: 1000", tail), 1000, -1, -1,
       "invalid Content-Range", -1, 1000},
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-/2000\r\nContent-Length: 1000", tail), 1000, -1, -1,
       "invalid Content-Range", -1, 1000},
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-1999/20x0\r\nContent-Length: 1000", tail), 1000, -1,
       -1, "invalid Content-Range", -1, 1000},
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-999/1000\r\nContent-Length: 1000", tail), 0, -1, -1,
       "unexpected 206 response", -1, 1000},
      // A 206 whose Content-Length passes maxBytes - resumeFrom: refused
      // before the file is opened.
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-1999/*\r\nContent-Length: 1000", tail), 1000, 1500,
       -1, "download exceeded max size", -1, 1000},
      // A 200 without a length (ends with the connection) is stopped in the
      // body sink once the file would pass 1500 bytes.
      {Answer("HTTP/1.1 200 OK\r\nConnection: close", Pattern(3000)), 1000, 1500, -1, "download exceeded max size", -1,
       0},
      // Cut short.
      {Answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-1999/2000\r\nContent-Length: 1000", tail.substr(0, 10)),
       1000, -1, -1, "truncated response", 2000, 1010},
  };
  int index = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(index++);
    httpstest::TlsScriptPeer peer;
    ASSERT_TRUE(peer.Start({httpstest::HeadThenSend(k.answer)}));
    std::string dest = peer.dir + "/dest.bin";
    ASSERT_TRUE(unixhost::WriteFile(dest, Pattern(1000)));
    VUpdateHttpClient c;
    VString etag;
    int64_t total = 7;
    std::string url = "https://localhost:" + std::to_string(peer.port) + "/f";
    int s = c.DownloadLimited(url.c_str(), unixhost::HostPath(dest).c_str(), k.resumeFrom, "\"v1\"", k.maxBytes, etag,
                              &total, nullptr, nullptr);
    EXPECT_EQ(s, k.status) << Str(c.lastError);
    EXPECT_EQ(Str(c.lastError), k.error);
    EXPECT_EQ(total, k.total);
    std::string file = unixhost::ReadFile(dest);
    EXPECT_EQ(file.size(), k.fileSize);
    if (k.status == 206) EXPECT_EQ(file, Pattern(1000) + tail);
    std::string head = peer.WaitRecord(0);
    if (k.resumeFrom > 0) {
      EXPECT_NE(head.find("\r\nRange: bytes=" + std::to_string(k.resumeFrom) + "-\r\nIf-Range: \"v1\"\r\n"),
                std::string::npos)
          << head;
    } else {
      EXPECT_EQ(head.find("Range:"), std::string::npos) << head;
    }
  }
}

// A validator with a control character cannot go out as If-Range: the
// resume is not tried, so a changed file is never spliced onto the part
// already on disk (the peer would answer 206 to the bare Range).
TEST(UpdateHttp, ResumeIsNotTriedWithoutASendableValidator) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  httpstest::TlsScriptPeer peer;
  ASSERT_TRUE(peer.Start({httpstest::HeadThenSend(Answer(
      "HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-1999/2000\r\nContent-Length: 1000", Pattern(1000)))}));
  std::string dest = peer.dir + "/dest.bin";
  ASSERT_TRUE(unixhost::WriteFile(dest, Pattern(1000)));
  VUpdateHttpClient c;
  VString etag;
  int64_t total = 7;
  std::string url = "https://localhost:" + std::to_string(peer.port) + "/f";
  EXPECT_EQ(c.DownloadLimited(url.c_str(), unixhost::HostPath(dest).c_str(), 1000, "\"v\x01\"", -1, etag, &total,
                              nullptr, nullptr),
            -1);
  EXPECT_EQ(Str(c.lastError), "transport failure");
  EXPECT_EQ(unixhost::ReadFile(dest), Pattern(1000));
}

struct CancelCtx {
  VUpdateHttpClient* client;
};

TEST(UpdateHttp, CancelEndsAWaitingRequestAtOnce) {
  HTTPS_REQUIRE("/usr/bin/python3");
  // A peer that accepts, completes the handshake and never answers.
  rdptest::TrustRdpRoot trust;
  httpstest::TlsScriptPeer silent;
  ASSERT_TRUE(silent.Start({"[[\"sleep\", 60]]"}));
  VUpdateHttpClient c;
  c.requestTimeoutMs = 30000;
  CancelCtx ctx{&c};
  testsupport::TestThread canceller;
  ASSERT_TRUE(canceller.Start([](void* p) {
    velmo::OsSleep(500);
    static_cast<CancelCtx*>(p)->client->Cancel();
  }, &ctx));
  VString body;
  uint64_t start = OsMonotonicMs();
  std::string url = "https://localhost:" + std::to_string(silent.port) + "/";
  EXPECT_EQ(c.GetJson(url.c_str(), body), -1);
  uint64_t took = OsMonotonicMs() - start;
  EXPECT_EQ(Str(c.lastError), "cancelled") << took << " ms";
  // Far below the 30 s request time-out (the cancel comes after 0.5 s).
  EXPECT_LT(took, 10000u);
  canceller.Join();
  // Cancelled for good: the next call does not start.
  EXPECT_EQ(c.GetJson(url.c_str(), body), -1);
  EXPECT_EQ(Str(c.lastError), "cancelled");
  EXPECT_TRUE(c.IsCancelled());
}

}  // namespace
