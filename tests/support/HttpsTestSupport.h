// Shared pieces of the HTTPS, updater and update-check tests (both builds):
// a coroutine runner with room for TLS on its stack, the trust of the RDP
// test root (its "localhost" leaves serve every HTTPS peer), nginx,
// `openssl s_server -www` with one certificate, and the scripted peer of
// tests/Http/peers/rawhttp.py over TLS.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "LoopbackPeers.h"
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

using peertest::InCi;

#define HTTPS_REQUIRE(program)                                              \
  do {                                                                      \
    if (!unixhost::HaveProgram(program)) {                                  \
      if (httpstest::InCi()) FAIL() << program << " is missing";            \
      GTEST_SKIP() << program << " is missing (tools/deps.sh installs it)"; \
    }                                                                       \
  } while (0)

inline void RunCoroutine(const std::function<void(velmo::VEventLoop*)>& body, int limitMs = 120000) {
  peertest::RunCoroutine(body, limitMs, 512 * 1024);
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
    port = peertest::WaitPortLine(log, "ACCEPT 127.0.0.1:", 20000);
    return port != 0;
  }
};

// rawhttp.py over TLS with a "localhost" certificate of the RDP test root.
struct TlsScriptPeer : peertest::PortFilePeer {
  // Each entry is one connection's JSON step list.
  bool Start(const std::vector<std::string>& connections, const std::string& cert = "rdp-p256") {
    if (!MakeDir("velmo-tlspeer")) return false;
    std::string json = "[";
    for (size_t i = 0; i < connections.size(); ++i) json += (i ? ", " : "") + connections[i];
    json += "]";
    if (!unixhost::WriteFile(dir + "/script.json", json)) return false;
    return Launch({"/usr/bin/python3", peertest::SourcePath("tests/Http/peers/rawhttp.py"), dir + "/port", dir,
                   dir + "/script.json", "1", CertFile(cert, ".pem"), CertFile(cert, ".key")},
                  1, dir + "/out");
  }
  std::string WaitRecord(int index) {
    unixhost::WaitUntil([&] { return HasRecord(size_t(index)); }, 60000);
    return Record(size_t(index));
  }
};

// JSON text of a string for a rawhttp.py step.
using peertest::JsonText;
inline std::string HeadThenSend(const std::string& answer) {
  return "[[\"head\"], [\"send\", " + JsonText(answer) + "]]";
}

}  // namespace httpstest
