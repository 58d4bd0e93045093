// The cookie jar end to end through VHttpClient against
// tests/Http/peers/cookie_server.py (Python's http.server, which sets the
// cookies it is asked for and echoes the Cookie header): plain HTTP to
// "localhost" (a secure context) and to example.test names through
// connect-to rules (not one), and HTTPS to "localhost".
// velmo-test-timeout: 300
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

struct CookieServer {
  unixhost::Child child;
  std::string dir;
  int port = 0;
  bool Start(bool tls) {
    dir = unixhost::TempDir("velmo-cookies");
    if (dir.empty()) return false;
    std::vector<std::string> argv = {"/usr/bin/python3", nginxpeer::UnixSourcePath("tests/Http/peers/cookie_server.py"),
                                     dir};
    if (tls) {
      argv.push_back(httpstest::CertFile("rdp-p256", ".pem"));
      argv.push_back(httpstest::CertFile("rdp-p256", ".key"));
    }
    if (!child.Start(argv)) return false;
    if (!unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/port"); }, 30000)) return false;
    port = atoi(unixhost::ReadFile(dir + "/port").c_str());
    return port > 0;
  }
  std::string Url(const char* scheme, const char* host, const std::string& path) const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
  }
  ~CookieServer() {
    child.Stop();
    unixhost::RemoveTree(dir);
  }
};

std::string Get(VHttpClient& c, const std::string& url) {
  VHttpResponse r;
  if (!c.Get(url.c_str(), r, 20000)) return "failed " + std::to_string(c.lastError);
  return Body(r);
}

TEST(CookiePeer, PlainHttpToLocalhostAndToExampleTest) {
  HTTPS_REQUIRE("/usr/bin/python3");
  CookieServer server;
  ASSERT_TRUE(server.Start(false));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.cookiesEnabled = true;
    // localhost counts as a secure context even over plain HTTP.
    Get(c, server.Url("http", "localhost", "/set?c=a%3D1&c=s%3D2%3B%20Secure&c=__Host-h%3D3%3B%20Secure%3B%20Path%3D%2F"));
    EXPECT_EQ(Get(c, server.Url("http", "localhost", "/x")), "a=1; s=2; __Host-h=3");
    // example.test over plain HTTP is not: Secure and prefixed cookies are refused.
    std::string rules = "example.test\t0\t127.0.0.1\t" + std::to_string(server.port) +
                        "\nwww.example.test\t0\t127.0.0.1\t" + std::to_string(server.port) + "\n";
    c.connectTo = rules.c_str();
    Get(c, server.Url("http", "www.example.test",
                      "/set?c=d%3D4%3B%20Domain%3Dexample.test&c=host%3D5&c=sec%3D6%3B%20Secure&c=__Secure-p%3D7"));
    EXPECT_EQ(Get(c, server.Url("http", "www.example.test", "/")), "d=4; host=5");
    EXPECT_EQ(Get(c, server.Url("http", "example.test", "/")), "d=4");
    // Without the switch nothing is sent or stored.
    c.cookiesEnabled = false;
    EXPECT_EQ(Get(c, server.Url("http", "www.example.test", "/")), "-");
  });
}

TEST(CookiePeer, HttpsToLocalhost) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  CookieServer server;
  ASSERT_TRUE(server.Start(true));
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient c(loop);
    c.cookiesEnabled = true;
    Get(c, server.Url("https", "localhost",
                      "/p/set?c=s%3D1%3B%20Secure&c=__Secure-x%3D2%3B%20Secure%3B%20Path%3D%2F&c=gone%3D3%3B%20Max-Age%3D0"));
    EXPECT_EQ(Get(c, server.Url("https", "localhost", "/p/q")), "s=1; __Secure-x=2");
    EXPECT_EQ(Get(c, server.Url("https", "localhost", "/other")), "__Secure-x=2");
  });
}

}  // namespace
