// HTTPS requests (HTTP/1.1 over TLS) against real peers on 127.0.0.1: nginx
// (TLS 1.3, an access log with the TLS version, session reuse, request line
// and User-Agent), `openssl s_server` with bad certificates, and the scripted
// peer over Python's ssl for exact request heads. The RDP test root is
// trusted through the system store (wine prefix) or the default store's test
// hook (Linux); "localhost" is used throughout, never an IP literal.
// velmo-test-timeout: 400
#include <gtest/gtest.h>

#include <string>

#include "HttpsTestSupport.h"
#include "VHttpClient.h"

using namespace velmo;
using httpstest::RunCoroutine;

namespace {

std::string Body(const VHttpResponse& r) {
  return std::string(reinterpret_cast<const char*>(r.body.Data()), r.body.Size());
}

TEST(HttpsPeer, GetOverTls13WithoutAlpnAndWithClose) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.protocols = "TLSv1.3";
  o.extraServer = "    location = /alpn { return 200 \"alpn=[$ssl_alpn_protocol] conn=$http_connection\"; }\n";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  ASSERT_TRUE(nginx.Put("hello.txt", "hello over tls\n"));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    VHttpResponse r;
    ASSERT_TRUE(c.Get(nginx.Url("/hello.txt").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Body(r), "hello over tls\n");
    EXPECT_EQ(r.newConnections, 1);
    EXPECT_STREQ(r.httpVersion.Data(), "1.1");
    EXPECT_EQ(r.hstsMaxAge, 31536000);
    EXPECT_EQ(c.tls, nullptr);  // "Connection: close": nothing kept
    // The same client again: a new connection that resumes the session.
    ASSERT_TRUE(c.Get(nginx.Url("/alpn").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "alpn=[] conn=close");
    EXPECT_EQ(r.newConnections, 1);
  });
  std::string log = nginx.WaitAccessLines(2);
  EXPECT_NE(log.find("TLSv1.3 . \"GET /hello.txt HTTP/1.1\" \"Velmo/1.0\""), std::string::npos) << log;
  EXPECT_NE(log.find("TLSv1.3 r \"GET /alpn HTTP/1.1\" \"Velmo/1.0\""), std::string::npos) << log;
}

TEST(HttpsPeer, Tls12OnlyServer) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.protocols = "TLSv1.2";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  ASSERT_TRUE(nginx.Put("v", "twelve"));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    VHttpResponse r;
    ASSERT_TRUE(c.Get(nginx.Url("/v").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "twelve");
  });
  std::string log = nginx.WaitAccessLines(1);
  EXPECT_NE(log.find("TLSv1.2 . \"GET /v HTTP/1.1\""), std::string::npos) << log;
}

// HTTPS through HTTP CONNECT (tinyproxy) and SOCKS5 with a password
// (microsocks), each to nginx on localhost.
TEST(HttpsPeer, TunnelsThroughProxies) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  HTTPS_REQUIRE("/usr/bin/tinyproxy");
  HTTPS_REQUIRE("/usr/bin/microsocks");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  ASSERT_TRUE(nginx.Put("t", "tunnelled"));
  std::string dir = nginx.dir;
  int tpPort = nginxpeer::FreePort();
  ASSERT_TRUE(unixhost::WriteFile(dir + "/tp-filter", "^127\\.0\\.0\\.1$\n^localhost$\n"));
  ASSERT_TRUE(unixhost::WriteFile(
      dir + "/tinyproxy.conf",
      "Port " + std::to_string(tpPort) + "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\nMaxClients 20\n"
      "Allow 127.0.0.1\nConnectPort " + std::to_string(nginx.port) + "\nFilter \"" + dir +
      "/tp-filter\"\nFilterDefaultDeny Yes\nFilterExtended Yes\nDisableViaHeader Yes\n"));
  unixhost::Child tinyproxy;
  ASSERT_TRUE(tinyproxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, "", "", dir + "/tp.log"));
  int msPort = nginxpeer::FreePort();
  unixhost::Child microsocks;
  ASSERT_TRUE(microsocks.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(msPort), "-u",
                                "proxyuser", "-P", "ProxyPass#1"},
                               "", "", dir + "/ms.log"));
  unixhost::SleepMs(500);
  RunCoroutine([&](VEventLoop* loop) {
    {
      VHttpClient c(loop);
      c.proxyHost = "127.0.0.1";
      c.proxyPort = uint16_t(tpPort);
      VHttpResponse r;
      bool ok = false;
      // The proxy may still be starting: a few tries.
      for (int i = 0; i < 20 && !ok; ++i) {
        ok = c.Get(nginx.Url("/t").c_str(), r, 20000);
        if (!ok) SleepOnEventLoop(loop, 250);
      }
      ASSERT_TRUE(ok) << c.lastError << "\n" << unixhost::ReadFile(dir + "/tp.log");
      EXPECT_EQ(Body(r), "tunnelled");
      // A port tinyproxy does not allow: the CONNECT is refused (7).
      c.connectTo = "";
      EXPECT_FALSE(c.Get("https://localhost:1/t", r, 20000));
      EXPECT_EQ(c.lastError, 7);
    }
    {
      VHttpClient c(loop);
      c.socks5Host = "127.0.0.1";
      c.socks5Port = uint16_t(msPort);
      c.socks5User = "proxyuser";
      c.socks5Password = "ProxyPass#1";
      VHttpResponse r;
      ASSERT_TRUE(c.Get(nginx.Url("/t").c_str(), r, 20000)) << c.lastError;
      EXPECT_EQ(Body(r), "tunnelled");
    }
  });
  std::string log = nginx.WaitAccessLines(2);
  EXPECT_NE(log.find("TLSv1.3 . \"GET /t HTTP/1.1\""), std::string::npos) << log;
}

TEST(HttpsPeer, KeepAliveReusesOneConnection) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.extraServer = "    location = /conn { return 200 \"$connection_requests\"; }\n";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.keepAlive = true;
    VHttpResponse r;
    ASSERT_TRUE(c.Get(nginx.Url("/conn").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "1");
    EXPECT_NE(c.tls, nullptr);
    ASSERT_TRUE(c.Get(nginx.Url("/conn").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "2");
    EXPECT_EQ(r.newConnections, 0);
  });
}

TEST(HttpsPeer, CertificateFailuresGive60) {
  HTTPS_REQUIRE("/usr/bin/openssl");
  rdptest::TrustRdpRoot trust;
  const char* certs[] = {"rdp-unknown-ca", "rdp-noname", "rdp-expired"};
  for (const char* cert : certs) {
    SCOPED_TRACE(cert);
    httpstest::SServer server;
    ASSERT_TRUE(server.Start(cert));
    RunCoroutine([&](VEventLoop* loop) {
      VHttpClient c(loop);
      VHttpResponse r;
      std::string url = "https://localhost:" + std::to_string(server.port) + "/";
      EXPECT_FALSE(c.Get(url.c_str(), r, 20000));
      EXPECT_EQ(c.lastError, 60);
      EXPECT_EQ(r.tlsVerifyResult, 60);
    });
  }
  // The same kind of server with a trusted "localhost" leaf answers.
  httpstest::SServer good;
  ASSERT_TRUE(good.Start("rdp-p256"));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    VHttpResponse r;
    std::string url = "https://localhost:" + std::to_string(good.port) + "/";
    ASSERT_TRUE(c.Get(url.c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 200);
  });
}

TEST(HttpsPeer, HstsHeaderUpgradesLaterPlainRequests) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  ASSERT_TRUE(nginx.Put("x", "secure"));
  std::string plain = "http://localhost:" + std::to_string(nginx.port) + "/x";
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    VHttpResponse r;
    // Before the header: plain HTTP to the TLS port, which nginx refuses.
    ASSERT_TRUE(c.Get(plain.c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(c.IsHstsHost("localhost"));  // a plain answer's header is not recorded
    ASSERT_TRUE(c.Get(nginx.Url("/x").c_str(), r, 20000)) << c.lastError;
    EXPECT_TRUE(c.IsHstsHost("localhost"));
    ASSERT_TRUE(c.Get(plain.c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Body(r), "secure");
    // A POST to the known host goes the secure way too.
    ASSERT_TRUE(c.Post(plain.c_str(), "a=1", 3, "text/plain", r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 405);  // nginx serves no POST on a static file, but it answered over TLS
  });
  std::string log = nginx.WaitAccessLines(4);
  EXPECT_NE(log.find("TLSv1.3 r \"POST /x HTTP/1.1\""), std::string::npos) << log;
}

TEST(HttpsPeer, PreloadedHostIsUpgradedBeforeAnyContact) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  nginxpeer::Nginx nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  ASSERT_TRUE(nginx.Put("pre", "preloaded"));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    // Both ports lead to nginx; only the https one can answer "preloaded".
    c.connectTo = ("github.com\t80\tlocalhost\t" + std::to_string(nginx.port) + "\ngithub.com\t443\tlocalhost\t" +
                   std::to_string(nginx.port))
                      .c_str();
    c.noVerify = true;  // nginx's certificate names localhost
    VHttpResponse r;
    ASSERT_TRUE(c.Get("http://github.com/pre", r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Body(r), "preloaded");
    EXPECT_EQ(c.hsts.count, 1);  // nginx's header was recorded for github.com as well
    // Without the table (and a fresh store) the request stays plain: 400.
    VHttpClient plain(loop);
    plain.connectTo = c.connectTo;
    plain.hstsPreload = false;
    ASSERT_TRUE(plain.Get("http://github.com/pre", r, 20000)) << plain.lastError;
    EXPECT_EQ(r.status, 400);
  });
}

TEST(HttpsPeer, RedirectToPlainHttpIsReturned) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.hsts = false;
  o.extraServer = "    location = /down { return 302 http://plain.invalid/next; }\n";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    VHttpResponse r;
    ASSERT_TRUE(c.Get(nginx.Url("/down").c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 302);
    EXPECT_STREQ(r.location.Data(), "http://plain.invalid/next");
    c.httpsOnly = true;
    EXPECT_FALSE(c.Get(nginx.Url("/down").c_str(), r, 20000));
    EXPECT_EQ(c.lastError, 1);
  });
}

TEST(HttpsPeer, RequestHeadAndBodyByteForByte) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  httpstest::TlsScriptPeer peer;
  ASSERT_TRUE(peer.Start({"[[\"head\"], [\"body\", 5], [\"send\", " +
                          httpstest::JsonText("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok") + "]]"}));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.SetUserAgent("probe/2");
    ASSERT_TRUE(c.AddHeader("X-One: 1"));
    VHttpResponse r;
    std::string url = "https://localhost:" + std::to_string(peer.port) + "/p?q=1#frag";
    ASSERT_TRUE(c.Post(url.c_str(), "hello", 5, "text/plain", r, 20000)) << c.lastError;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(Body(r), "ok");
  });
  std::string port = std::to_string(peer.port);
  EXPECT_EQ(peer.WaitRecord(0), "POST /p?q=1 HTTP/1.1\r\nHost: localhost:" + port +
                                    "\r\nUser-Agent: probe/2\r\nAccept: */*\r\nContent-Length: 5\r\nContent-Type: "
                                    "text/plain\r\nConnection: close\r\nX-One: 1\r\n\r\nhello");
}

TEST(HttpsPeer, TlsProxyCarriesTheWholeUrl) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  httpstest::TlsScriptPeer proxy;
  ASSERT_TRUE(proxy.Start({httpstest::HeadThenSend("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nvia")}));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.proxyIsTls = true;
    c.proxyHost = "localhost";
    c.proxyPort = uint16_t(proxy.port);
    VHttpResponse r;
    ASSERT_TRUE(c.Get("http://origin.test:8080/a/b?c=d", r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "via");
    // An https URL cannot go through a TLS proxy.
    EXPECT_FALSE(c.Get("https://origin.test/", r, 20000));
    EXPECT_EQ(c.lastError, 7);
  });
  EXPECT_EQ(proxy.WaitRecord(0),
            "GET http://origin.test:8080/a/b?c=d HTTP/1.1\r\nHost: origin.test:8080\r\nUser-Agent: "
            "Velmo/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpsPeer, StaleKeptConnectionIsRetriedOnce) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  httpstest::TlsScriptPeer peer;
  // Connection 0 answers once and then closes while the client keeps it;
  // connection 1 answers the retried request.
  ASSERT_TRUE(peer.Start({httpstest::HeadThenSend("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"),
                          httpstest::HeadThenSend("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nb")}));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.keepAlive = true;
    VHttpResponse r;
    std::string url = "https://localhost:" + std::to_string(peer.port) + "/";
    ASSERT_TRUE(c.Get(url.c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "a");
    ASSERT_NE(c.tls, nullptr);
    SleepOnEventLoop(loop, 300);  // the peer has closed by now
    ASSERT_TRUE(c.Get(url.c_str(), r, 20000)) << c.lastError;
    EXPECT_EQ(Body(r), "b");
    EXPECT_EQ(r.newConnections, 1);
  });
}

}  // namespace
