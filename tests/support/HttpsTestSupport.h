// Shared pieces of the HTTPS, updater and update-check tests (both builds):
// a coroutine runner, the trust of the RDP test root (its "localhost"
// leaves serve every HTTPS peer), nginx, `openssl s_server -www` with one
// certificate, and the scripted peer of tests/Http/peers/rawhttp.py over TLS.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "AsyncTestSupport.h"
#include "NginxPeer.h"
#include "RdpTestPeer.h"
#include "UnixHost.h"
#include "VEventLoop.h"
#include "VOsLayer.h"
#include "VScheduler.h"

#ifdef Yield
#undef Yield
#endif

namespace httpstest {

inline bool InCi() {
  std::string v;
  return asynctest::GetEnv("CI", &v) && v == "true";
}

#define HTTPS_REQUIRE(program)                                              \
  do {                                                                      \
    if (!unixhost::HaveProgram(program)) {                                  \
      if (httpstest::InCi()) FAIL() << program << " is missing";            \
      GTEST_SKIP() << program << " is missing (tools/deps.sh installs it)"; \
    }                                                                       \
  } while (0)

inline void RunCoroutine(const std::function<void(velmo::VEventLoop*)>& body, int limitMs = 120000) {
  velmo::VEventLoop loop;
  velmo::VScheduler s(&loop);
  struct Ctx {
    velmo::VEventLoop* loop;
    const std::function<void(velmo::VEventLoop*)>* body;
  } ctx{&loop, &body};
  ASSERT_TRUE(s.Spawn([](void* p) {
    auto* c = static_cast<Ctx*>(p);
    (*c->body)(c->loop);
  }, &ctx, 512 * 1024));
  uint64_t end = velmo::OsMonotonicMs() + uint64_t(limitMs);
  while (s.GetAliveCount() > 0 && velmo::OsMonotonicMs() < end) loop.RunOnce(20, true);
  ASSERT_EQ(s.GetAliveCount(), 0);
}

inline std::string CertFile(const std::string& name, const char* ext) { return rdptest::CertPath(name, ext); }

// The PEM text of a test certificate.
inline std::string CertPem(const std::string& name) { return unixhost::ReadFile(CertFile(name, ".pem")); }

// `openssl s_server -www` with one certificate and TLS version flag.
struct SServer {
  unixhost::Child child;
  std::string dir;
  int port = 0;
  ~SServer() {
    child.Stop();
    if (!dir.empty()) unixhost::RemoveTree(dir);
  }
  bool Start(const std::string& cert, const std::string& version = "-tls1_3") {
    dir = unixhost::TempDir("velmo-sserver");
    if (dir.empty()) return false;
    std::string log = dir + "/log";
    if (!child.Start({"/usr/bin/openssl", "s_server", version, "-www", "-accept", "127.0.0.1:0", "-cert",
                      CertFile(cert, ".pem"), "-key", CertFile(cert, ".key")},
                     "", "", log))
      return false;
    return unixhost::WaitUntil([&] {
      std::string text = unixhost::ReadFile(log);
      size_t at = text.find("ACCEPT 127.0.0.1:");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      port = atoi(text.c_str() + at + 17);
      return port != 0;
    }, 20000);
  }
};

// rawhttp.py over TLS with a "localhost" certificate of the RDP test root.
struct TlsScriptPeer {
  unixhost::Child child;
  std::string dir;
  int port = 0;
  ~TlsScriptPeer() {
    child.Stop();
    if (!dir.empty()) unixhost::RemoveTree(dir);
  }
  // Each entry is one connection's JSON step list.
  bool Start(const std::vector<std::string>& connections, const std::string& cert = "rdp-p256") {
    dir = unixhost::TempDir("velmo-tlspeer");
    if (dir.empty()) return false;
    std::string json = "[";
    for (size_t i = 0; i < connections.size(); ++i) json += (i ? ", " : "") + connections[i];
    json += "]";
    if (!unixhost::WriteFile(dir + "/script.json", json)) return false;
    if (!child.Start({"/usr/bin/python3", nginxpeer::UnixSourcePath("tests/Http/peers/rawhttp.py"), dir + "/port",
                      dir, dir + "/script.json", "1", CertFile(cert, ".pem"), CertFile(cert, ".key")},
                     "", "", dir + "/out"))
      return false;
    if (!unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/port"); }, 30000)) return false;
    port = atoi(unixhost::ReadFile(dir + "/port").c_str());
    return port > 0;
  }
  std::string Record(int index) { return unixhost::ReadFile(dir + "/record." + std::to_string(index)); }
  std::string WaitRecord(int index) {
    unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/record." + std::to_string(index)); }, 10000);
    return Record(index);
  }
};

// JSON text of a string for a rawhttp.py step.
inline std::string JsonText(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}
inline std::string HeadThenSend(const std::string& answer) {
  return "[[\"head\"], [\"send\", " + JsonText(answer) + "]]";
}

}  // namespace httpstest
