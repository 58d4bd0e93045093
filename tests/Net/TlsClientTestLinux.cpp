// VTlsClient end to end against `openssl s_server -tls1_3` on 127.0.0.1:
// every suite and both classic groups with P-256, P-384 and RSA
// certificates, ALPN, data both ways (s_server -rev), trust decisions (unknown
// root, wrong host, pins computed by openssl), ticket resumption, and the
// ends of a connection (close_notify gives 0, a killed server -1).
// velmo-test-timeout: 240
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "UnixHost.h"
#include "VEventLoop.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VTlsClient.h"
#include "VTlsTicketCache.h"

namespace {

using velmo::VTlsClient;

bool InCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

std::string Certs() { return std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/"; }

void RunCoroutine(const std::function<void(velmo::VEventLoop*)>& body) {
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
  uint64_t end = velmo::OsMonotonicMs() + 60000;
  while (s.GetAliveCount() > 0 && velmo::OsMonotonicMs() < end) loop.RunOnce(20, true);
  ASSERT_EQ(s.GetAliveCount(), 0);
}

struct Server {
  unixhost::Child child;
  uint16_t port = 0;
  std::string log;
  bool Start(const std::string& dir, int index, std::vector<std::string> extra) {
    log = dir + "/s_server-" + std::to_string(index) + ".log";
    std::vector<std::string> argv = {"openssl", "s_server", "-tls1_3", "-accept", "127.0.0.1:0"};
    for (std::string& a : extra) {
      size_t at = a.find("CERTS/");
      if (at != std::string::npos) a.replace(at, 6, Certs());
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child.Start(argv, "", "", log)) return false;
    return unixhost::WaitUntil([&] {
      std::string text = unixhost::ReadFile(log);
      size_t at = text.find("ACCEPT 127.0.0.1:");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      port = uint16_t(atoi(text.c_str() + at + 17));
      return port != 0;
    }, 20000);
  }
};

void Anchor(VTlsClient* c, const char* name) {
  std::string pem = unixhost::ReadFile(Certs() + name + ".pem");
  ASSERT_TRUE(c->AddTrustAnchor(reinterpret_cast<const uint8_t*>(pem.data()), int(pem.size())));
}

// The base64 SHA-256 of the certificate's SubjectPublicKeyInfo, by openssl.
std::string OpenSslPin(const char* cert) {
  std::string out = unixhost::Capture(
      {"sh", "-c", "openssl x509 -in '" + Certs() + cert +
                       ".pem' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                       "base64"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Writes a line and reads until the reversed line has come back.
std::string Exchange(VTlsClient* c, const std::string& line) {
  if (c->Write(line.data(), int(line.size())) != int(line.size())) return "write failed";
  std::string got;
  char buf[7];  // small on purpose: one record is returned over several calls
  while (got.find('\n') == std::string::npos) {
    int n = c->Read(buf, sizeof buf, 10000);
    if (n <= 0) return got + " [read " + std::to_string(n) + "]";
    got.append(buf, size_t(n));
  }
  return got;
}

#define NEED_OPENSSL()                                              \
  if (!unixhost::HaveProgram("/usr/bin/openssl")) {                 \
    if (InCi()) FAIL() << "openssl is missing";                     \
    GTEST_SKIP() << "openssl is not installed";                     \
  }

TEST(TlsClientOpenSsl, SuitesGroupsCertificates) {
  NEED_OPENSSL();
  struct Case {
    const char* suite;
    const char* group;
    const char* cert;
    const char* root;
    uint16_t want;
    const char* name;
  } cases[] = {
      {"TLS_AES_128_GCM_SHA256", "X25519", "tls-p256", "root-p256", 0x1301, "TLS_AES_128_GCM_SHA256"},
      {"TLS_AES_256_GCM_SHA384", "P-256", "tls-p384", "root-p384", 0x1302, "TLS_AES_256_GCM_SHA384"},
      {"TLS_CHACHA20_POLY1305_SHA256", "X25519", "tls-rsa2048", "root-rsa2048", 0x1303,
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"TLS_AES_256_GCM_SHA384", "P-256", "tls-rsa2048", "root-rsa2048", 0x1302, "TLS_AES_256_GCM_SHA384"},
  };
  std::string dir = unixhost::TempDir("velmo-tlsclient");
  ASSERT_FALSE(dir.empty());
  int index = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.suite) + " " + k.group + " " + k.cert);
    Server server;
    ASSERT_TRUE(server.Start(dir, index++,
                             {"-naccept", "1", "-rev", "-ciphersuites", k.suite, "-groups", k.group, "-alpn",
                              "h2,http/1.1", "-cert", std::string("CERTS/") + k.cert + ".pem", "-key",
                              std::string("CERTS/") + k.cert + ".key"}))
        << unixhost::ReadFile(server.log);
    RunCoroutine([&](velmo::VEventLoop* loop) {
      VTlsClient c(loop);
      Anchor(&c, k.root);
      const char* alpn[] = {"h2", "http/1.1"};
      c.SetAlpnProtocols(alpn, 2);
      ASSERT_TRUE(c.ConnectTo("127.0.0.1", server.port, "localhost", 20000))
          << c.errorCode << "\n" << unixhost::ReadFile(server.log);
      EXPECT_EQ(c.negotiatedSuite, k.want);
      EXPECT_STREQ(c.CipherSuiteName(), k.name);
      EXPECT_EQ(std::string(c.GetAlpnProtocol().Data(), c.GetAlpnProtocol().Length()), "h2");
      EXPECT_FALSE(c.isTls12);
      EXPECT_EQ(c.errorCode, 0);
      EXPECT_EQ(Exchange(&c, "hello from velmo\n"), "omlev morf olleh\n");
      EXPECT_FALSE(c.ConnectTo("127.0.0.1", server.port, "localhost", 1000));  // single use
      EXPECT_EQ(c.errorCode, 0);
      c.Close();
      char b[4];
      EXPECT_EQ(c.Read(b, 4, 100), -1);
      EXPECT_EQ(c.Write("x", 1), -1);
    });
  }
  unixhost::RemoveTree(dir);
}

TEST(TlsClientOpenSsl, TrustDecisions) {
  NEED_OPENSSL();
  std::string pin = OpenSslPin("tls-p256");
  ASSERT_EQ(pin.size(), 44u);
  std::string otherPin = OpenSslPin("tls-p384");
  struct Case {
    const char* what;
    const char* root;      // anchor, or null
    const char* name;      // server name
    std::string pins;
    bool noVerify;
    bool ok;
    int code;
  } cases[] = {
      {"trusted", "root-p256", "localhost", "", false, true, 0},
      {"unknown root", "root-other", "localhost", "", false, false, 60},
      {"wrong host", "root-p256", "other.test", "", false, false, 60},
      {"pin passes an untrusted chain", nullptr, "localhost", otherPin + ";" + pin, false, true, 0},
      {"pin list with a trailing space", nullptr, "localhost", otherPin + ";" + pin + " ", false, false, 90},
      {"pin mismatch", "root-p256", "localhost", otherPin, false, false, 90},
      {"noVerify, other host", nullptr, "other.test", "", true, true, 0},
      {"noVerify keeps pins", nullptr, "localhost", otherPin, true, false, 90},
  };
  std::string dir = unixhost::TempDir("velmo-tlsclient");
  ASSERT_FALSE(dir.empty());
  Server server;
  ASSERT_TRUE(server.Start(dir, 0,
                           {"-naccept", std::to_string(sizeof cases / sizeof cases[0]), "-rev", "-cert",
                            "CERTS/tls-p256.pem", "-key", "CERTS/tls-p256.key"}));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RunCoroutine([&](velmo::VEventLoop* loop) {
      VTlsClient c(loop);
      if (k.root) Anchor(&c, k.root);
      else c.SetUseSystemTrust(false);
      c.SetPinnedKeys(k.pins.c_str());
      c.SetNoVerify(k.noVerify);
      c.strict = false;
      bool ok = c.ConnectTo("127.0.0.1", server.port, k.name, 20000);
      EXPECT_EQ(ok, k.ok);
      EXPECT_EQ(c.errorCode, k.code);
      if (ok) EXPECT_EQ(Exchange(&c, "abc\n"), "cba\n");
      EXPECT_EQ(c.stream == nullptr, !ok);
    });
  }
  unixhost::RemoveTree(dir);
}

TEST(TlsClientOpenSsl, TicketResumption) {
  NEED_OPENSSL();
  std::string dir = unixhost::TempDir("velmo-tlsclient");
  ASSERT_FALSE(dir.empty());
  Server server;
  ASSERT_TRUE(server.Start(dir, 0,
                           {"-naccept", "3", "-rev", "-num_tickets", "2", "-cert", "CERTS/tls-p256.pem", "-key",
                            "CERTS/tls-p256.key"}));
  velmo::VTlsTicketCache cache;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    RunCoroutine([&](velmo::VEventLoop* loop) {
      VTlsClient c(loop);
      Anchor(&c, "root-p256");
      c.ticketCache = &cache;
      ASSERT_TRUE(c.ConnectTo("127.0.0.1", server.port, "localhost", 20000)) << c.errorCode;
      EXPECT_EQ(c.pskAccepted, round > 0);
      EXPECT_EQ(c.certificateMsg.Size() == 0, round > 0);  // a resumed server sends no certificate
      EXPECT_EQ(Exchange(&c, "ticket\n"), "tekcit\n");
    });
  }
  unixhost::RemoveTree(dir);
}

TEST(TlsClientOpenSsl, ConnectionEnds) {
  NEED_OPENSSL();
  std::string dir = unixhost::TempDir("velmo-tlsclient");
  ASSERT_FALSE(dir.empty());
  // -www answers one request and ends with close_notify.
  Server www;
  ASSERT_TRUE(www.Start(dir, 0, {"-naccept", "1", "-www", "-cert", "CERTS/tls-p256.pem", "-key",
                                 "CERTS/tls-p256.key"}));
  RunCoroutine([&](velmo::VEventLoop* loop) {
    VTlsClient c(loop);
    Anchor(&c, "root-p256");
    ASSERT_TRUE(c.ConnectTo("127.0.0.1", www.port, "localhost", 20000)) << c.errorCode;
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(c.Write(req, int(sizeof req - 1)), int(sizeof req - 1));
    std::string body;
    char buf[4096];
    int n;
    while ((n = c.Read(buf, sizeof buf, 10000)) > 0) body.append(buf, size_t(n));
    EXPECT_EQ(n, 0);
    EXPECT_NE(body.find("HTTP/1.0 200"), std::string::npos);
    EXPECT_EQ(c.Read(buf, sizeof buf, 100), -1);
  });
  // A server killed after the handshake: the stream ends without close_notify.
  Server victim;
  ASSERT_TRUE(victim.Start(dir, 1, {"-naccept", "1", "-rev", "-cert", "CERTS/tls-p256.pem", "-key",
                                    "CERTS/tls-p256.key"}));
  RunCoroutine([&](velmo::VEventLoop* loop) {
    VTlsClient c(loop);
    Anchor(&c, "root-p256");
    ASSERT_TRUE(c.ConnectTo("127.0.0.1", victim.port, "localhost", 20000)) << c.errorCode;
    EXPECT_EQ(Exchange(&c, "ab\n"), "ba\n");
    unixhost::Capture({"kill", "-9", std::to_string(victim.child.pid)});
    char buf[64];
    int n;
    do n = c.Read(buf, sizeof buf, 10000);
    while (n > 0);
    EXPECT_EQ(n, -1);
  });
  unixhost::RemoveTree(dir);
}

// A stand-in server that answers the ClientHello with one hand-made
// ServerHello (an X25519 share of 9s) and closes: the client must refuse a
// suite it did not offer and a non-empty session-id echo (RFC 8446 §4.1.3)
// before accepting the ServerHello; a sound one is accepted and the attempt
// fails later, in the encrypted flight.
TEST(TlsClientOpenSsl, ServerHelloSuiteAndSessionEcho) {
  if (!unixhost::HaveProgram("/usr/bin/python3")) {
    if (InCi()) FAIL() << "python3 is missing";
    GTEST_SKIP() << "python3 is not installed";
  }
  const char* script = R"PY(
import socket, struct, sys
suite, echo = int(sys.argv[1], 16), int(sys.argv[2])
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
c.recv(65536)
sid = b"\x11" * echo
ext = struct.pack(">HHH", 43, 2, 0x0304) + struct.pack(">HHHH", 51, 36, 0x001D, 32) + b"\x09" * 32
body = b"\x03\x03" + b"\x42" * 32 + bytes([len(sid)]) + sid + struct.pack(">HB", suite, 0) + struct.pack(">H", len(ext)) + ext
msg = b"\x02" + len(body).to_bytes(3, "big") + body
c.sendall(b"\x16\x03\x03" + struct.pack(">H", len(msg)) + msg)
c.close()
)PY";
  std::string dir = unixhost::TempDir("velmo-tlsclient");
  ASSERT_FALSE(dir.empty());
  std::string py = dir + "/sh.py";
  {
    FILE* f = fopen(py.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script, f);
    fclose(f);
  }
  struct Case {
    const char* what;
    const char* suite;
    const char* echo;
    bool seen;
  } cases[] = {
      {"offered suite, empty echo", "1301", "0", true},
      {"suite not offered", "1303", "0", false},
      {"session-id echo", "1301", "32", false},
  };
  int index = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    unixhost::Child child;
    std::string out = dir + "/port-" + std::to_string(index++);
    ASSERT_TRUE(child.Start({"python3", py, k.suite, k.echo}, "", "", out));
    uint16_t port = 0;
    ASSERT_TRUE(unixhost::WaitUntil([&] {
      port = uint16_t(atoi(unixhost::ReadFile(out).c_str()));
      return port != 0;
    }, 20000));
    RunCoroutine([&](velmo::VEventLoop* loop) {
      VTlsClient c(loop);
      const uint16_t suites[] = {0x1301, 0x1302};
      ASSERT_TRUE(c.SetCipherSuites(suites, 2));
      c.hybridKeyShare = false;
      EXPECT_FALSE(c.ConnectTo("127.0.0.1", port, "localhost", 20000));
      EXPECT_EQ(c.errorCode, 35);
      EXPECT_EQ(c.serverHelloSeen, k.seen);
    });
  }
  unixhost::RemoveTree(dir);
}

}  // namespace
