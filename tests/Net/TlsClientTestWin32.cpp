// The Windows build of the TLS client against `openssl s_server` on
// 127.0.0.1 (started through the Linux shell that wine reaches): the probe
// runs as a child and prints what each connection agreed. TLS 1.3 suites,
// RSA and P-256 certificates, ALPN, resumption, close_notify, the TLS 1.2
// fallback, the select() I/O back-end, and system trust through CryptoAPI
// with a test root that probe_cert_store adds to this run's Root store (the
// wine prefix of the run, never the host's trust) and removes at the end.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "TestProcess.h"
#include "UnixHost.h"

namespace {

const std::string kProbe = std::string(VELMO_BINARY_DIR) + "/probe_tls_probe";
const std::string kCertStore = std::string(VELMO_BINARY_DIR) + "/probe_cert_store";

bool InCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

// The source tree as the Linux side names it (VELMO_SOURCE_DIR carries the
// drive letter in this build) and as this program names it.
std::string UnixSource() {
  std::string s = VELMO_SOURCE_DIR;
  return s.rfind("Z:", 0) == 0 ? s.substr(2) : s;
}
std::string UnixCert(const std::string& name) { return UnixSource() + "/tests/Net/certs/" + name; }
std::string HostCert(const std::string& name) { return std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/" + name; }

struct Server {
  unixhost::Child child;
  uint16_t port = 0;
  std::string log;
  bool Start(const std::string& dir, int index, const std::vector<std::string>& args) {
    log = dir + "/s_server-" + std::to_string(index) + ".log";
    std::string line = "exec openssl s_server -accept 127.0.0.1:0";
    for (const std::string& a : args) line += " " + unixhost::Quote(a);
    if (!child.Start({"sh", "-c", line + " 2>&1"}, "", "", log)) return false;
    return unixhost::WaitUntil([&] {
      std::string text = unixhost::ReadFile(log);
      size_t at = text.find("ACCEPT 127.0.0.1:");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      port = uint16_t(atoi(text.c_str() + at + 17));
      return port != 0;
    }, 30000);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) out.push_back(l);
    at = end + 1;
  }
  return out;
}

#define NEED_PEERS()                                                   \
  if (!unixhost::HaveProgram("/usr/bin/openssl")) {                    \
    if (InCi()) FAIL() << "openssl is missing";                        \
    GTEST_SKIP() << "openssl is not reachable from this build";        \
  }

TEST(TlsClientWin32, AgainstOpenSsl) {
  NEED_PEERS();
  std::string dir = unixhost::TempDir("velmo-tlsclient-win");
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::vector<std::string> probe;
    const char* env;  // VELMO_IO_BACKEND, or null
    std::vector<std::string> want;  // one line per connection
  } cases[] = {
      {"1301, P-256, ALPN",
       {"-tls1_3", "-naccept", "1", "-rev", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-alpn", "h2,http/1.1",
        "-cert", UnixCert("tls-p256.pem"), "-key", UnixCert("tls-p256.key")},
       {"--anchor", HostCert("root-p256.pem"), "--alpn", "h2,http/1.1", "--send", "abc"},
       nullptr,
       {"errorCode=0 suite=TLS_AES_128_GCM_SHA256 isTls12=0 alpn=h2 psk=0 ocsp=-1 read=4 data=cba|"}},
      {"1302, RSA, select back-end",
       {"-tls1_3", "-naccept", "1", "-rev", "-ciphersuites", "TLS_AES_256_GCM_SHA384", "-cert",
        UnixCert("tls-rsa2048.pem"), "-key", UnixCert("tls-rsa2048.key")},
       {"--anchor", HostCert("root-rsa2048.pem"), "--send", "select"},
       "select",
       {"errorCode=0 suite=TLS_AES_256_GCM_SHA384 isTls12=0 alpn=- psk=0 ocsp=-1 read=7 data=tceles|"}},
      {"resumption",
       {"-tls1_3", "-naccept", "3", "-rev", "-num_tickets", "2", "-cert", UnixCert("tls-p256.pem"), "-key",
        UnixCert("tls-p256.key")},
       {"--anchor", HostCert("root-p256.pem"), "--reuse", "3", "--send", "t"},
       nullptr,
       {"errorCode=0 suite=TLS_AES_128_GCM_SHA256 isTls12=0 alpn=- psk=0 ocsp=-1 read=2 data=t|",
        "errorCode=0 suite=TLS_AES_128_GCM_SHA256 isTls12=0 alpn=- psk=1 ocsp=-1 read=2 data=t|",
        "errorCode=0 suite=TLS_AES_128_GCM_SHA256 isTls12=0 alpn=- psk=1 ocsp=-1 read=2 data=t|"}},
      {"close_notify ends the read",
       {"-tls1_3", "-naccept", "1", "-www", "-cert", UnixCert("tls-p256.pem"), "-key", UnixCert("tls-p256.key")},
       {"--anchor", HostCert("root-p256.pem"), "--get"},
       nullptr,
       {"errorCode=0 suite=TLS_AES_128_GCM_SHA256 isTls12=0 alpn=- psk=0 ocsp=-1 read=0 data=HTTP/1.0 200 ok"}},
      {"TLS 1.2 fallback",
       {"-tls1_2", "-naccept", "2", "-rev", "-cert", UnixCert("tls-p256.pem"), "-key", UnixCert("tls-p256.key")},
       {"--anchor", HostCert("root-p256.pem"), "--send", "twelve"},
       nullptr,
       {"errorCode=0 suite=(\xE6\x9C\xAA\xE5\x8D\x8F\xE5\x95\x86) isTls12=1 alpn=- psk=0 ocsp=-1 read=7 data=evlewt|"}},
  };
  int index = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Server server;
    ASSERT_TRUE(server.Start(dir, index++, k.server)) << unixhost::ReadFile(server.log);
    std::vector<std::string> args = k.probe;
    args.insert(args.end(), {"127.0.0.1", std::to_string(server.port), "localhost"});
    testsupport::ProcessResult r = testsupport::RunProcess(kProbe, args, k.env ? "VELMO_IO_BACKEND" : nullptr, k.env);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Lines(r.out), k.want) << unixhost::ReadFile(server.log);
  }
  unixhost::RemoveTree(dir);
}

// No anchors and no pins: CryptoAPI decides. probe_cert_store puts the
// P-256 test root into the run's Root store; the RSA root is never added.
TEST(TlsClientWin32, SystemTrustThroughCryptoApi) {
  NEED_PEERS();
  std::string dir = unixhost::TempDir("velmo-tlsclient-win");
  ASSERT_FALSE(dir.empty());
  Server p256, rsa;
  ASSERT_TRUE(p256.Start(dir, 0, {"-tls1_3", "-rev", "-cert", UnixCert("tls-p256.pem"), "-key",
                                  UnixCert("tls-p256.key")}))
      << unixhost::ReadFile(p256.log);
  ASSERT_TRUE(rsa.Start(dir, 1, {"-tls1_3", "-rev", "-cert", UnixCert("tls-rsa2048.pem"), "-key",
                                 UnixCert("tls-rsa2048.key")}))
      << unixhost::ReadFile(rsa.log);
  auto probe = [&](const Server& server, const char* name, const char* anchor = nullptr) {
    std::vector<std::string> args = {"--send", "trust", "127.0.0.1", std::to_string(server.port), name};
    if (anchor) args.insert(args.begin(), {"--anchor", HostCert(anchor)});
    testsupport::ProcessResult r = testsupport::RunProcess(kProbe, args);
    EXPECT_TRUE(r.started);
    return r.out.substr(0, r.out.find(' '));
  };
  auto added = testsupport::RunProcess(kCertStore, {"add", HostCert("root-p256.der")});
  ASSERT_TRUE(added.started);
  ASSERT_EQ(added.exitCode, 0) << "could not add the test root";
  EXPECT_EQ(probe(p256, "localhost"), "errorCode=0");
  EXPECT_EQ(probe(p256, "other.test"), "errorCode=60");                // wrong host
  EXPECT_EQ(probe(rsa, "localhost"), "errorCode=60");                  // unknown root
  EXPECT_EQ(probe(p256, "localhost", "root-other.pem"), "errorCode=60");  // an anchor decides alone
  auto removed = testsupport::RunProcess(kCertStore, {"remove", HostCert("root-p256.der")});
  EXPECT_EQ(removed.exitCode, 0);
  unixhost::RemoveTree(dir);
}

// The key log of the Windows build (SSLKEYLOGFILE read by the probe) on
// the TLS 1.2 fallback: its CLIENT_RANDOM line equals s_server's; and a
// connection through tinyproxy.
TEST(TlsClientWin32, KeyLogAndTinyproxy) {
  NEED_PEERS();
  std::string dir = unixhost::TempDir("velmo-tlsclient-win");
  ASSERT_FALSE(dir.empty());
  Server server;
  ASSERT_TRUE(server.Start(dir, 0, {"-tls1_2", "-naccept", "2", "-rev", "-keylogfile", dir + "/server.keylog", "-cert",
                                    UnixCert("tls-p256.pem"), "-key", UnixCert("tls-p256.key")}))
      << unixhost::ReadFile(server.log);
  std::string ours = unixhost::HostPath(dir + "/client.keylog");
  testsupport::ProcessResult r =
      testsupport::RunProcess(kProbe, {"--anchor", HostCert("root-p256.pem"), "--send", "k", "127.0.0.1",
                                       std::to_string(server.port), "localhost"},
                              "SSLKEYLOGFILE", ours.c_str());
  ASSERT_TRUE(r.started);
  EXPECT_NE(r.out.find("errorCode=0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("isTls12=1"), std::string::npos) << r.out;
  std::vector<std::string> theirs = Lines(unixhost::ReadFile(dir + "/server.keylog"));
  std::vector<std::string> mine = Lines(unixhost::ReadFile(dir + "/client.keylog"));
  std::vector<std::string> serverRandomLines;
  for (const std::string& l : theirs)
    if (l.rfind("CLIENT_RANDOM ", 0) == 0) serverRandomLines.push_back(l);
  EXPECT_EQ(serverRandomLines.size(), 1u);
  EXPECT_EQ(mine, serverRandomLines);

  if (!unixhost::HaveProgram("/usr/bin/tinyproxy")) {
    if (InCi()) ADD_FAILURE() << "tinyproxy is missing";
    unixhost::RemoveTree(dir);
    return;
  }
  Server tls13;
  ASSERT_TRUE(tls13.Start(dir, 1, {"-tls1_3", "-rev", "-cert", UnixCert("tls-p256.pem"), "-key",
                                   UnixCert("tls-p256.key")}));
  std::string port = unixhost::Shell(
      "python3 -c \"import socket;s=socket.socket();s.bind(('127.0.0.1',0));print(s.getsockname()[1])\"");
  while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
  ASSERT_FALSE(port.empty());
  std::string conf = "Port " + port + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n" +
                     "DisableViaHeader Yes\nConnectPort " + std::to_string(tls13.port) + "\n";
  if (unixhost::Shell("id -u") == "0\n") conf += "User nobody\nGroup nogroup\n";
  ASSERT_TRUE(unixhost::WriteFile(dir + "/tinyproxy.conf", conf));
  unixhost::Child proxy;
  ASSERT_TRUE(proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}));
  std::string line;
  ASSERT_TRUE(unixhost::WaitUntil([&] {
    testsupport::ProcessResult p =
        testsupport::RunProcess(kProbe, {"--anchor", HostCert("root-p256.pem"), "--http-proxy", "127.0.0.1:" + port,
                                         "--send", "proxy", "127.0.0.1", std::to_string(tls13.port), "localhost"});
    line = p.out;
    return line.find("errorCode=0 ") != std::string::npos;
  }, 30000)) << line;
  EXPECT_NE(line.find("data=yxorp|"), std::string::npos) << line;
  unixhost::RemoveTree(dir);
}

}  // namespace
