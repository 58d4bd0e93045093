// TLS 1.3 handshakes with `openssl s_server -tls1_3` by a small driver made
// only of the TLS 1.3 functions: our ClientHello, the ServerHello and the
// handshake keys, the encrypted flight opened and parsed, the certificate
// chained to its root, CertificateVerify and Finished checked, the client
// Finished and application data sent under the derived keys, the server's
// NewSessionTickets parsed and its reply (s_server -rev) read. Every suite,
// both classic groups and ECDSA, RSA-PSS and Ed25519 certificates; a server
// without a group in common ends the attempt before any ServerHello.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "NetCertFixtures.h"
#include "UnixHost.h"
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VNistCurves.h"
#include "VSocket.h"
#include "VTls13.h"
#include "VX509.h"

using namespace netcerts;

namespace {

bool InCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

class Driver {
 public:
  std::string error;
  uint16_t suite = 0;
  uint16_t scheme = 0;
  int tickets = 0;
  std::string reply;

  bool Run(uint16_t port, const char* host, const velmo::VCertRecord& anchor, const uint8_t* edAnchor) {
    if (!sock_.Connect(velmo::VString("127.0.0.1"), port, 10000, nullptr)) return Fail("connect");
    sock_.SetTimeout(20000);
    uint8_t x25519[32], p256[32], random[32];
    if (!velmo::RandomFill(x25519, 32) || !velmo::RandomFill(random, 32)) return Fail("random");
    uint8_t pub[64];
    do {
      if (!velmo::RandomFill(p256, 32)) return Fail("random");
    } while (!velmo::P256PublicKey(p256, pub));
    uint8_t ch[2048];
    int n = velmo::Tls13BuildKeyShares(x25519, p256, random, ch, sizeof ch, host, nullptr, 0, nullptr, 0, nullptr);
    if (n < 0 || !SendPlain(22, ch, n)) return Fail("ClientHello");
    Bytes clientHello(ch, ch + n);

    // The ServerHello, alone in its plaintext records.
    Bytes sh;
    while (sh.size() < 4 || sh.size() < 4 + size_t((sh[1] << 16) | (sh[2] << 8) | sh[3])) {
      uint8_t type = 0;
      Bytes rec;
      if (!ReadRecord(&type, &rec) || type != 22) return Fail("no ServerHello record");
      sh.insert(sh.end(), rec.begin(), rec.end());
    }
    if (sh[0] != 2) return Fail("not a ServerHello");
    int hashLen = 0, keyLen = 0;
    if (!velmo::Tls13DeriveHandshakeSecrets(clientHello.data(), int(clientHello.size()), sh.data(), int(sh.size()),
                                            x25519, p256, &suite, &hashLen, &keyLen, hs_, cs_, ss_, ck_, civ_, sk_,
                                            siv_, nullptr, 0, nullptr))
      return Fail("ServerHello refused");
    transcript_ = clientHello;
    Add(sh);

    // The encrypted flight up to the server Finished.
    Bytes flight;
    uint64_t seq = 0;
    bool done = false;
    while (!done) {
      uint8_t type = 0;
      Bytes rec;
      if (!ReadRecord(&type, &rec)) return Fail("flight cut off");
      if (type == 20) continue;  // middlebox change_cipher_spec
      Bytes whole = Cat({Bytes{23, 3, 3, uint8_t(rec.size() >> 8), uint8_t(rec.size())}, rec});
      Bytes plain(rec.size());
      int m = 0;
      uint8_t inner = 0;
      if (type != 23 || !velmo::Tls13OpenRecord(suite, sk_, siv_, seq++, whole.data(), int(whole.size()),
                                                plain.data(), int(plain.size()), &m, &inner) ||
          inner != 22)
        return Fail("flight record");
      flight.insert(flight.end(), plain.begin(), plain.begin() + m);
      // Done once a whole Finished is there.
      for (size_t at = 0; at + 4 <= flight.size();) {
        size_t len = size_t((flight[at + 1] << 16) | (flight[at + 2] << 8) | flight[at + 3]);
        if (at + 4 + len > flight.size()) break;
        if (flight[at] == 20) done = true;
        at += 4 + len;
      }
    }
    Bytes leaf;
    for (size_t at = 0; at < flight.size();) {
      uint8_t type = flight[at];
      size_t len = size_t((flight[at + 1] << 16) | (flight[at + 2] << 8) | flight[at + 3]);
      Bytes msg(flight.begin() + long(at), flight.begin() + long(at + 4 + len));
      const uint8_t* body = msg.data() + 4;
      uint8_t hash[48];
      if (type == 11) {
        // Context 0, u24 list, u24 first entry: the leaf.
        if (len < 7 || body[0] != 0) return Fail("Certificate");
        size_t leafLen = size_t((body[4] << 16) | (body[5] << 8) | body[6]);
        leaf.assign(body + 7, body + 7 + leafLen);
      } else if (type == 15) {
        Hash(hash);
        scheme = uint16_t((body[0] << 8) | body[1]);
        int sigLen = (body[2] << 8) | body[3];
        velmo::VCertRecord key;
        memset(&key, 0, sizeof key);
        if (!velmo::VCertRecord::Parse(leaf.data(), int(leaf.size()), &key)) return Fail("leaf key");
        const uint8_t* chain[1] = {leaf.data()};
        int lens[1] = {int(leaf.size())};
        bool trusted = edAnchor ? velmo::VerifyChainWithEd25519Anchors(chain, lens, 1, edAnchor, host,
                                                                        int(strlen(host)), kNow14)
                                : velmo::VerifyChainWithAnchor(chain, lens, 1, &anchor, host, int(strlen(host)),
                                                               kNow14);
        if (!trusted) return Fail("certificate not trusted");
        bool ok;
        if (scheme == 0x0807) {
          uint8_t content[200];
          int c = velmo::Tls13BuildCertificateVerifyContent(hash, hashLen, content, sizeof content);
          ok = key.keyKind == velmo::VCertRecord::Key_Ed25519 &&
               velmo::Ed25519Verify(key.ed25519Key, content, c, body + 4);
        } else {
          ok = velmo::Tls13VerifyServerCertificateVerify(scheme, &key, hash, hashLen, body + 4, sigLen);
        }
        if (!ok) return Fail("CertificateVerify");
      } else if (type == 20) {
        Hash(hash);
        bool ok = hashLen == 48 ? velmo::Tls13CheckFinishedSha384(ss_, hash, body, int(len))
                                : velmo::Tls13CheckFinishedSha256(ss_, hash, body, int(len));
        if (!ok) return Fail("server Finished");
      }
      Add(msg);
      at += 4 + len;
    }

    // Application keys, the client Finished, data.
    uint8_t hash[48], ms[48], acs[48], ass[48], ack[32], aciv[12], ask[32], asiv[12];
    Hash(hash);
    if (!velmo::Tls13DeriveApplicationSecrets(suite, hs_, hash, ms, acs, ass, ack, aciv, ask, asiv))
      return Fail("application secrets");
    uint8_t fin[52] = {20, 0, 0, uint8_t(hashLen)};
    bool ok = hashLen == 48 ? velmo::Tls13FinishedVerifyDataSha384(cs_, hash, fin + 4)
                            : velmo::Tls13FinishedVerifyDataSha256(cs_, hash, fin + 4);
    if (!ok || !SendSealed(ck_, civ_, 0, 22, fin, 4 + hashLen)) return Fail("client Finished");
    const char line[] = "hello from velmo\n";
    if (!SendSealed(ack, aciv, 0, 23, reinterpret_cast<const uint8_t*>(line), int(strlen(line))))
      return Fail("data");
    uint64_t rseq = 0;
    while (reply.find('\n') == std::string::npos) {
      uint8_t type = 0;
      Bytes rec;
      if (!ReadRecord(&type, &rec)) return Fail("no reply");
      Bytes whole = Cat({Bytes{23, 3, 3, uint8_t(rec.size() >> 8), uint8_t(rec.size())}, rec});
      Bytes plain(rec.size());
      int m = 0;
      uint8_t inner = 0;
      if (!velmo::Tls13OpenRecord(suite, ask, asiv, rseq++, whole.data(), int(whole.size()), plain.data(),
                                  int(plain.size()), &m, &inner))
        return Fail("reply record");
      if (inner == 22) {
        // NewSessionTicket messages, possibly several in one record.
        for (int at = 0; at + 4 <= m;) {
          int len = (plain[at + 1] << 16) | (plain[at + 2] << 8) | plain[at + 3];
          uint32_t life = 0, add = 0;
          const uint8_t *nonce = nullptr, *ticket = nullptr;
          int nonceLen = 0, ticketLen = 0;
          if (plain[at] != 4 || !velmo::Tls13ParseNewSessionTicket(plain.data() + at + 4, len, &life, &add, &nonce,
                                                                   &nonceLen, &ticket, &ticketLen))
            return Fail("NewSessionTicket");
          tickets++;
          at += 4 + len;
        }
      } else if (inner == 23) {
        reply.append(reinterpret_cast<char*>(plain.data()), size_t(m));
      }
    }
    const uint8_t closeNotify[2] = {1, 0};
    if (!SendSealed(ack, aciv, 1, 21, closeNotify, 2)) return Fail("close_notify");
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    error = what;
    return false;
  }
  void Add(const Bytes& m) { transcript_.insert(transcript_.end(), m.begin(), m.end()); }
  void Hash(uint8_t* out) {
    velmo::VTlsTranscript t;
    int L = 0;
    if (!velmo::Tls13SuiteParams(suite, &L, nullptr)) {
      ADD_FAILURE() << "suite " << suite << " has no parameters";
      return;
    }
    velmo::VTlsTranscript::Init(&t, L);
    velmo::VTlsTranscript::Update(&t, transcript_.data(), int(transcript_.size()));
    velmo::VTlsTranscript::Digest(&t, out);
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  bool SendPlain(uint8_t type, const uint8_t* p, int n) {
    uint8_t h[5] = {type, 3, 3, uint8_t(n >> 8), uint8_t(n)};
    return sock_.WriteAll(h, 5) && sock_.WriteAll(p, n);
  }
  bool SendSealed(const uint8_t* key, const uint8_t* iv, uint64_t seq, uint8_t type, const uint8_t* p, int n) {
    std::vector<uint8_t> out(size_t(n) + 22);
    int m = 0;
    return velmo::Tls13SealRecord(suite, key, iv, seq, type, p, n, out.data(), int(out.size()), &m) &&
           sock_.WriteAll(out.data(), m);
  }
  bool ReadRecord(uint8_t* type, Bytes* body) {
    uint8_t h[5];
    if (!sock_.ReadExact(h, 5)) return false;
    int n = (h[3] << 8) | h[4];
    if (h[1] != 3 || n > 16640) return false;
    body->assign(size_t(n), 0);
    *type = h[0];
    return n == 0 || sock_.ReadExact(body->data(), uint32_t(n));
  }

  velmo::VTcpSocket sock_;
  Bytes transcript_;
  uint8_t hs_[48], cs_[48], ss_[48], ck_[32], civ_[12], sk_[32], siv_[12];
};

struct Server {
  unixhost::Child child;
  uint16_t port = 0;
  std::string log;
  bool Start(const std::string& dir, int index, const std::vector<std::string>& extra) {
    std::string certs = std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/";
    log = dir + "/s_server-" + std::to_string(index) + ".log";
    std::vector<std::string> argv = {"openssl", "s_server", "-tls1_3", "-naccept", "1", "-accept", "127.0.0.1:0",
                                     "-rev"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (std::string& a : argv) {
      size_t at = a.find("CERTS/");
      if (at != std::string::npos) a.replace(at, 6, certs);
    }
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

TEST(Tls13OpenSsl, Handshakes) {
  if (!unixhost::HaveProgram("/usr/bin/openssl")) {
    if (InCi()) FAIL() << "openssl is missing";
    GTEST_SKIP() << "openssl is not installed";
  }
  struct Case {
    const char* suite;
    const char* group;
    const char* cert;
    const char* anchor;
    uint16_t wantSuite;
    uint16_t wantScheme;
  } cases[] = {
      {"TLS_AES_128_GCM_SHA256", "X25519", "tls-p256", "root-p256", 0x1301, 0x0403},
      {"TLS_AES_256_GCM_SHA384", "P-256", "tls-p384", "root-p384", 0x1302, 0x0503},
      {"TLS_CHACHA20_POLY1305_SHA256", "X25519", "tls-rsa2048", "root-rsa2048", 0x1303, 0x0804},
      {"TLS_AES_256_GCM_SHA384", "X25519", "tls-rsa2048", "root-rsa2048", 0x1302, 0x0804},
      {"TLS_AES_128_GCM_SHA256", "P-256", "leaf-ed25519", "root-ed25519", 0x1301, 0x0807},
  };
  std::string dir = unixhost::TempDir("velmo-tls13");
  ASSERT_FALSE(dir.empty());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suite) + " " + c.group + " " + c.cert);
    std::string key = std::string(c.cert) + ".key";
    // The Ed25519 leaf's key is not kept; its root signs a leaf made here.
    Server server;
    std::vector<std::string> extra = {"-ciphersuites", c.suite, "-groups", c.group,
                                      "-cert", std::string("CERTS/") + c.cert + ".pem",
                                      "-key", std::string("CERTS/") + key};
    if (std::string(c.cert) == "leaf-ed25519") {
      // Made on the spot: a key and a self-issued certificate, trusted as a
      // raw Ed25519 anchor.
      std::string k = dir + "/ed.key", crt = dir + "/ed.pem";
      ASSERT_EQ(system(("openssl genpkey -algorithm ed25519 -out " + k + " 2>/dev/null && openssl req -x509 -key " +
                        k + " -subj /CN=localhost -addext subjectAltName=DNS:localhost " +
                        "-addext basicConstraints=critical,CA:FALSE -days 7300 -out " + crt + " 2>/dev/null")
                           .c_str()),
                0);
      extra[5] = crt;
      extra[7] = k;
    }
    ASSERT_TRUE(server.Start(dir, index++, extra)) << unixhost::ReadFile(server.log);
    Driver d;
    velmo::VCertRecord anchor;
    memset(&anchor, 0, sizeof anchor);
    uint8_t edKey[32];
    const uint8_t* edAnchor = nullptr;
    if (std::string(c.cert) == "leaf-ed25519") {
      std::string pem = unixhost::ReadFile(dir + "/ed.pem");
      Bytes der(4096);
      int n = velmo::PemDecode(pem.data(), int(pem.size()), "CERTIFICATE", der.data(), int(der.size()));
      ASSERT_GT(n, 0);
      ASSERT_TRUE(velmo::X509ParseSubjectKeyEd25519(der.data(), n, edKey));
      edAnchor = edKey;
    } else {
      Bytes root = Der(c.anchor);
      ASSERT_TRUE(velmo::VCertRecord::Parse(root.data(), int(root.size()), &anchor));
    }
    EXPECT_TRUE(d.Run(server.port, "localhost", anchor, edAnchor)) << d.error << "\n"
                                                                           << unixhost::ReadFile(server.log);
    EXPECT_EQ(d.suite, c.wantSuite);
    EXPECT_EQ(d.scheme, c.wantScheme);
    EXPECT_GE(d.tickets, 1);
    EXPECT_NE(d.reply.find("omlev morf olleh"), std::string::npos) << d.reply;
  }

  // Only P-384: no group in common, the server answers with an alert.
  Server hrr;
  ASSERT_TRUE(hrr.Start(dir, index++, {"-groups", "P-384", "-cert", "CERTS/tls-p256.pem", "-key",
                                       "CERTS/tls-p256.key"}));
  Driver d;
  velmo::VCertRecord anchor;
  memset(&anchor, 0, sizeof anchor);
  EXPECT_FALSE(d.Run(hrr.port, "localhost", anchor, nullptr));
  EXPECT_EQ(d.error, "no ServerHello record");
  unixhost::RemoveTree(dir);
}

}  // namespace
