// HTTP/2 over TLS (ALPN "h2") through VHttpClient against real peers on
// 127.0.0.1: nghttpd (h2 only), nginx with http2 (its access log names the
// connection and the protocol of each request), nginx without http2 (the
// fallback to HTTP/1.1), nginx listeners advertising an Alt-Svc alternative,
// and tests/Http/peers/h2script.py over Python's ssl for hostile servers and
// cookies. The RDP test root is trusted as in the HTTPS tests; "localhost"
// throughout.
// velmo-test-timeout: 600
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpsTestSupport.h"
#include "VHttp2Driver.h"
#include "VHttpClient.h"

#ifdef Yield
#undef Yield
#endif

using namespace velmo;
using httpstest::RunCoroutine;

namespace {

std::string Body(const VHttpResponse& r) {
  return std::string(reinterpret_cast<const char*>(r.body.Data()), r.body.Size());
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 24);
  }
  return s;
}

#define REQUIRE_H2SCRIPT()                                                                    \
  do {                                                                                        \
    if (unixhost::Shell("/usr/bin/python3 -c 'import hpack' 2>&1 && echo yes").find("yes") == \
        std::string::npos) {                                                                  \
      if (httpstest::InCi()) FAIL() << "python3-hpack is missing";                            \
      GTEST_SKIP() << "python3-hpack is missing (tools/deps.sh installs it)";                 \
    }                                                                                         \
  } while (0)

// nghttpd serving a docs folder over TLS (h2 only).
struct Nghttpd {
  unixhost::Child child;
  std::string dir;
  int port = 0;
  bool Start(const std::vector<std::string>& extra = {}) {
    dir = unixhost::TempDir("velmo-nghttpd");
    if (dir.empty()) return false;
    unixhost::Capture({"mkdir", "-p", dir + "/docs"});
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = nginxpeer::FreePort();
      std::vector<std::string> argv = {"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", dir + "/docs"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.push_back(std::to_string(port));
      argv.push_back(httpstest::CertFile("rdp-p256", ".key"));
      argv.push_back(httpstest::CertFile("rdp-p256", ".pem"));
      if (!child.Start(argv, "", "", dir + "/stdout")) return false;
      bool up = unixhost::WaitUntil([&] {
        return unixhost::Shell("/usr/bin/python3 -c \"import socket;socket.create_connection(('127.0.0.1'," +
                               std::to_string(port) + "),1)\" 2>/dev/null && echo up")
                   .find("up") != std::string::npos;
      }, 10000);
      if (up) return true;
      child.Stop();
    }
    return false;
  }
  bool Put(const std::string& rel, const std::string& data) { return unixhost::WriteFile(dir + "/docs/" + rel, data); }
  std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }
  ~Nghttpd() {
    child.Stop();
    unixhost::RemoveTree(dir);
  }
};

// h2script.py over TLS.
struct ScriptPeer {
  unixhost::Child child;
  std::string dir;
  int port = 0;
  bool Start(const char* testCase) {
    dir = unixhost::TempDir("velmo-h2tls");
    if (dir.empty()) return false;
    std::string script = nginxpeer::UnixSourcePath("tests/Http/peers/h2script.py");
    if (!child.Start({"/usr/bin/python3", script, dir, testCase, httpstest::CertFile("rdp-p256", ".pem"),
                      httpstest::CertFile("rdp-p256", ".key")}))
      return false;
    if (!unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/port"); }, 30000)) return false;
    port = atoi(unixhost::ReadFile(dir + "/port").c_str());
    return port > 0;
  }
  std::string Log() { return unixhost::ReadFile(dir + "/log"); }
  bool WaitLog(const std::string& text) {
    return unixhost::WaitUntil([&] { return Log().find(text) != std::string::npos; }, 20000);
  }
  std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }
  ~ScriptPeer() {
    child.Stop();
    unixhost::RemoveTree(dir);
  }
};

TEST(Http2Peer, NghttpdFilesAndPost) {
  HTTPS_REQUIRE("/usr/sbin/nghttpd");
  rdptest::TrustRdpRoot trust;
  Nghttpd server;
  ASSERT_TRUE(server.Start({"--echo-upload"}));
  std::string small = Pattern(1024, 1), large = Pattern(200000, 2);
  ASSERT_TRUE(server.Put("small.bin", small));
  ASSERT_TRUE(server.Put("large.bin", large));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.http2Mode = 1;
    VHttpResponse r;
    ASSERT_TRUE(c.Get(server.Url("/small.bin").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 200);
    EXPECT_STREQ(r.httpVersion.Data(), "2");
    EXPECT_TRUE(Body(r) == small);
    ASSERT_TRUE(c.Get(server.Url("/large.bin").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(r.body.Size(), large.size());
    EXPECT_TRUE(Body(r) == large);
    EXPECT_EQ(r.newConnections, 0) << "the kept HTTP/2 connection serves the second request";
    std::string upload = Pattern(70000, 3);
    ASSERT_TRUE(c.Post(server.Url("/echo").c_str(), upload.data(), int(upload.size()), "application/octet-stream", r,
                       20000))
        << c.lastError;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Body(r) == upload);
  });
}

TEST(Http2Peer, NghttpdRefusesHttp11) {
  HTTPS_REQUIRE("/usr/sbin/nghttpd");
  rdptest::TrustRdpRoot trust;
  Nghttpd server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Put("a", "x"));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    VHttpResponse r;
    EXPECT_FALSE(c.Get(server.Url("/a").c_str(), r, 20000));
    EXPECT_NE(c.lastError, 0);
  });
}

TEST(Http2Peer, NginxSixteenCoroutinesOnOneConnection) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.http2 = true;
  o.extraHttp = "  log_format h2 '$connection $connection_requests $http2 \"$request\"';\n"
                "  keepalive_requests 100000;\n";
  o.extraServer = "    access_log logs/h2.log h2;\n";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(nginx.Put("f" + std::to_string(i), Pattern(1000 + i, unsigned(i))));
  constexpr int kWorkers = 16, kEach = 4;
  int good = 0, versionTwo = 0;
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.http2Mode = 1;
    struct Worker {
      VHttpClient* c;
      nginxpeer::Nginx* nginx;
      int index;
      int* good;
      int* two;
      bool finished;
    } workers[kWorkers];
    for (int i = 0; i < kWorkers; ++i) {
      workers[i] = {&c, &nginx, i, &good, &versionTwo, false};
      ASSERT_TRUE(VScheduler::Current()->Spawn([](void* p) {
        Worker* w = static_cast<Worker*>(p);
        for (int k = 0; k < kEach; ++k) {
          VHttpResponse r;
          std::string url = w->nginx->Url("/f" + std::to_string(w->index));
          if (w->c->Get(url.c_str(), r, 30000) && r.status == 200 &&
              Body(r) == Pattern(size_t(1000 + w->index), unsigned(w->index)))
            ++*w->good;
          if (r.httpVersion.Compare("2") == 0) ++*w->two;
        }
        w->finished = true;
      }, &workers[i], 256 * 1024));
    }
    uint64_t end = OsMonotonicMs() + 120000;
    for (;;) {
      bool all = true;
      for (const Worker& w : workers) all = all && w.finished;
      if (all || OsMonotonicMs() > end) break;
      SleepOnEventLoop(loop, 10);
    }
  });
  EXPECT_EQ(good, kWorkers * kEach);
  EXPECT_EQ(versionTwo, kWorkers * kEach);
  std::string log;
  unixhost::WaitUntil([&] {
    log = unixhost::ReadFile(nginx.dir + "/logs/h2.log");
    size_t n = 0;
    for (char ch : log) n += ch == '\n';
    return n >= size_t(kWorkers * kEach);
  }, 10000);
  // Every line: the same connection number, "h2", and requests counted up to 64.
  size_t lines = 0, pos = 0;
  std::string first;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) break;
    std::string line = log.substr(pos, end - pos);
    std::string conn = line.substr(0, line.find(' '));
    if (first.empty()) first = conn;
    EXPECT_EQ(conn, first) << line;
    EXPECT_NE(line.find(" h2 \"GET /f"), std::string::npos) << line;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, size_t(kWorkers * kEach)) << log;
  EXPECT_NE(log.find(" 64 h2 "), std::string::npos) << log;
}

TEST(Http2Peer, FallbackToHttp11WithoutHttp2Listener) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.extraServer = "    location = /alpn { return 200 \"alpn=[$ssl_alpn_protocol]\"; }\n";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.http2Mode = 1;
    VHttpResponse r;
    ASSERT_TRUE(c.Get(nginx.Url("/alpn").c_str(), r, 20000)) << c.lastError;
    EXPECT_STREQ(r.httpVersion.Data(), "1.1");
    EXPECT_EQ(Body(r), "alpn=[http/1.1]");
  });
}

TEST(Http2Peer, AltSvcMovesTheOriginToAnHttp2Listener) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  int portB = nginxpeer::FreePort();
  ASSERT_GT(portB, 0);
  std::string certs = nginxpeer::UnixSourcePath("tests/Net/certs/");
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.extraServer = "    add_header Alt-Svc 'h2=\":" + std::to_string(portB) + "\"; ma=60' always;\n"
                  "    location = /who { return 200 \"A $server_protocol\"; }\n";
  o.extraHttp = "  server {\n"
                "    listen 127.0.0.1:" + std::to_string(portB) + " ssl http2;\n"
                "    ssl_certificate " + certs + "rdp-p256.pem;\n"
                "    ssl_certificate_key " + certs + "rdp-p256.key;\n"
                "    ssl_protocols TLSv1.2 TLSv1.3;\n"  // our TLS 1.2 fallback offers no ALPN
                "    location = /who { return 200 \"B $server_protocol $http_host\"; }\n"
                "    location = /clear { add_header Alt-Svc clear always; return 200 \"cleared\"; }\n"
                "  }\n";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.http2Mode = 1;
    c.altSvcEnabled = true;
    VHttpResponse r;
    ASSERT_TRUE(c.Get(nginx.Url("/who").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "A HTTP/1.1");
    ASSERT_TRUE(c.Get(nginx.Url("/who").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "B HTTP/2.0 localhost:" + std::to_string(nginx.port));
    EXPECT_STREQ(r.httpVersion.Data(), "2");
    ASSERT_TRUE(c.Get(nginx.Url("/clear").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "cleared");
    c.CloseTlsConnection();
    ASSERT_TRUE(c.Get(nginx.Url("/who").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "A HTTP/1.1");
    // Without altSvcEnabled nothing is used.
    VHttpClient plain(loop);
    plain.http2Mode = 1;
    ASSERT_TRUE(plain.Get(nginx.Url("/who").c_str(), r, 20000)) << plain.lastError;
    ASSERT_TRUE(plain.Get(nginx.Url("/who").c_str(), r, 20000)) << plain.lastError;
    EXPECT_EQ(Body(r), "A HTTP/1.1");
  });
}

TEST(Http2Peer, HostileScriptsOverTls) {
  REQUIRE_H2SCRIPT();
  rdptest::TrustRdpRoot trust;
  struct Row {
    const char* testCase;
    int lastError;
    const char* logLine;
  } rows[] = {
      {"rstflood", 56, "GOAWAY 1 11 rapid RST_STREAM flood"},
      {"goaway0", 56, "HEADERS 1 "},
  };
  for (const Row& row : rows) {
    ScriptPeer peer;
    ASSERT_TRUE(peer.Start(row.testCase));
    RunCoroutine([&](VEventLoop* loop) {
      VHttpClient c(loop);
      c.http2Mode = 1;
      VHttpResponse r;
      EXPECT_FALSE(c.Get(peer.Url("/x").c_str(), r, 20000)) << row.testCase;
      EXPECT_EQ(c.lastError, row.lastError) << row.testCase;
    });
    EXPECT_TRUE(peer.WaitLog(row.logLine)) << row.testCase << "\n" << peer.Log();
  }
}

TEST(Http2Peer, CookiesOverHttp2) {
  REQUIRE_H2SCRIPT();
  rdptest::TrustRdpRoot trust;
  ScriptPeer peer;
  ASSERT_TRUE(peer.Start("serve"));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.http2Mode = 1;
    c.cookiesEnabled = true;
    VHttpResponse r;
    ASSERT_TRUE(c.Get(peer.Url("/set/sid%3D7%3B%20Secure%3B%20Path%3D%2F").c_str(), r, 20000)) << c.lastError;
    EXPECT_STREQ(r.httpVersion.Data(), "2");
    ASSERT_TRUE(c.Get(peer.Url("/set/pref%3Ddark").c_str(), r, 20000)) << c.lastError;
    ASSERT_TRUE(c.Get(peer.Url("/set/other").c_str(), r, 20000)) << c.lastError;
    // pref's default path is /set, longer than sid's "/": it goes first.
    EXPECT_NE(r.rawHeaders.IndexOf("x-cookie: pref=dark; sid=7\r\n"), -1) << r.rawHeaders.Data();
  });
  EXPECT_NE(peer.Log().find("CONN 1"), std::string::npos);
  EXPECT_EQ(peer.Log().find("CONN 2"), std::string::npos) << "requests share one HTTP/2 connection";
}

}  // namespace
