// The RDP client's TLS 1.2 handshake and records. Peers: Debian's Python ssl
// (OpenSSL) serving the four suites on P-256 and P-384 with the RDP test
// certificates (tools/testdata/tls_certs.sh), which reports the suite, the
// server name and what it echoed; hand-made server flights for the hostile
// rows (the client must fail before any key exists); and records sealed
// with the server's key for the record-layer rows.
// velmo-test-timeout: 900
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RdpTestPeer.h"
#include "TestThread.h"
#include "VRdpClient.h"
#include "VTls12.h"

using rdptest::Loopback;
using velmo::VBytes;
using velmo::VString;

namespace {

constexpr int kTimeoutMs = 15000;

class RdpTls : public ::testing::Test {
 public:
  static void SetUpTestSuite() { s_trust = new rdptest::TrustRdpRoot(); }
  static void TearDownTestSuite() {
    delete s_trust;
    s_trust = nullptr;
    unixhost::RemoveTree(s_chainDir);
    s_chainDir.clear();
  }
  void SetUp() override { RDP_REQUIRE_PROGRAM("/usr/bin/python3"); }
  static rdptest::TrustRdpRoot* s_trust;
  static std::string s_chainDir;
};
rdptest::TrustRdpRoot* RdpTls::s_trust = nullptr;
std::string RdpTls::s_chainDir;

// A chain file (leaf first) the peer serves, in the suite's folder.
std::string ChainFile(const std::vector<std::string>& names) {
  std::string& dir = RdpTls::s_chainDir;
  if (dir.empty()) dir = unixhost::TempDir("rdp-chain");
  std::string path = dir + "/";
  std::string pem;
  for (const std::string& n : names) {
    path += n + "+";
    pem += unixhost::ReadFile(rdptest::CertPath(n, ".pem"));
  }
  path += ".pem";
  unixhost::WriteFile(path, pem);
  return path;
}

TEST_F(RdpTls, SuitesAndCurvesEchoThroughRecords) {
  struct Case {
    const char* cert;
    const char* cipher;
    const char* curve;
    uint32_t keyLength;
  } cases[] = {
      {"rdp-rsa2048", "ECDHE-RSA-AES128-GCM-SHA256", "prime256v1", 16},
      {"rdp-rsa2048", "ECDHE-RSA-AES128-GCM-SHA256", "secp384r1", 16},
      {"rdp-rsa2048", "ECDHE-RSA-AES256-GCM-SHA384", "prime256v1", 32},
      {"rdp-rsa2048", "ECDHE-RSA-AES256-GCM-SHA384", "secp384r1", 32},
      {"rdp-p256", "ECDHE-ECDSA-AES128-GCM-SHA256", "prime256v1", 16},
      {"rdp-p256", "ECDHE-ECDSA-AES128-GCM-SHA256", "secp384r1", 16},
      {"rdp-p384", "ECDHE-ECDSA-AES256-GCM-SHA384", "prime256v1", 32},
      {"rdp-p384", "ECDHE-ECDSA-AES256-GCM-SHA384", "secp384r1", 32},
  };
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + c.curve);
    rdptest::Peer peer;
    std::vector<std::string> args = {"--cert", rdptest::CertPath(c.cert, ".pem"), "--key",
                                     rdptest::CertPath(c.cert, ".key"), "--cipher", c.cipher, "--curve", c.curve};
    const bool askCertificate = c.keyLength == 32 && c.cert[4] == 'p';
    if (askCertificate) {
      args.push_back("--request-cert");
      args.push_back(rdptest::CertPath("rdp-root", ".pem"));
    }
    ASSERT_TRUE(peer.Start(args));
    velmo::VRdpClient client;
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, peer.port, 1), 1);
    VString error;
    ASSERT_TRUE(client.TlsHandshake("localhost", kTimeoutMs, &error)) << error.Data() << "\n" << peer.AllLog();
    EXPECT_TRUE(client.tlsActive);
    EXPECT_EQ(client.tlsKeyLength, c.keyLength);
    EXPECT_EQ(client.serverCertificate.Size(), unixhost::ReadFile(rdptest::CertPath(c.cert, ".der")).size());
    ASSERT_TRUE(client.Write(data.data(), int(data.size()), kTimeoutMs));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(client.ReadExact(back.data(), int(back.size()), kTimeoutMs));
    EXPECT_EQ(back, data);
    client.Close();
    EXPECT_EQ(peer.Log("cipher"), c.cipher);
    EXPECT_EQ(peer.Log("version"), "TLSv1.2");
    EXPECT_EQ(peer.Log("sni"), "localhost");
    EXPECT_EQ(peer.Log("echoed"), "40000");
    if (askCertificate) {
      EXPECT_EQ(peer.Log("client-cert"), "none");
    }
  }
}

TEST_F(RdpTls, CertificatePolicy) {
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    const char* host;
    bool ok;
    const char* text;
  } cases[] = {
      {"leaf under an intermediate, chain sent", {"rdp-under-int", "rdp-int"}, "localhost", true, ""},
      {"name mismatch", {"rdp-noname"}, "localhost", false, "TLS server certificate hostname mismatch"},
      {"no host", {"rdp-p256"}, "", false, "TLS certificate verification requires non-empty hostname"},
      {"expired", {"rdp-expired"}, "localhost", false, "TLS server certificate expired or not yet valid"},
      {"self-signed", {"rdp-selfsigned"}, "localhost", false, "TLS server certificate untrusted by system roots"},
      {"unknown CA", {"rdp-unknown-ca"}, "localhost", false, "TLS server certificate untrusted by system roots"},
      {"partial chain", {"rdp-under-int"}, "localhost", false, "TLS server certificate untrusted by system roots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdptest::Peer peer;
    ASSERT_TRUE(peer.Start({"--cert", ChainFile(c.chain), "--key", rdptest::CertPath(c.chain[0], ".key"),
                            "--cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}));
    velmo::VRdpClient client;
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, peer.port, 1), 1);
    VString error;
    EXPECT_EQ(client.TlsHandshake(c.host, kTimeoutMs, &error), c.ok);
    EXPECT_STREQ(error.Data(), c.text);
    EXPECT_EQ(client.tlsActive, c.ok);
  }
}

TEST_F(RdpTls, AlertsFromTheServer) {
  // A suite the client does not offer: the server's fatal handshake_failure
  // arrives where the ServerHello should.
  {
    rdptest::Peer peer;
    ASSERT_TRUE(peer.Start({"--cert", rdptest::CertPath("rdp-rsa2048", ".pem"), "--key",
                            rdptest::CertPath("rdp-rsa2048", ".key"), "--cipher", "AES128-GCM-SHA256"}));
    velmo::VRdpClient client;
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, peer.port, 1), 1);
    VString error;
    EXPECT_FALSE(client.TlsHandshake("localhost", kTimeoutMs, &error));
    EXPECT_STREQ(error.Data(), "TLS 1.2 ServerHello receive failed");
  }
  // close_notify after the handshake ends reading.
  {
    rdptest::Peer peer;
    ASSERT_TRUE(peer.Start({"--cert", rdptest::CertPath("rdp-rsa2048", ".pem"), "--key",
                            rdptest::CertPath("rdp-rsa2048", ".key"), "--mode", "close-notify"}));
    velmo::VRdpClient client;
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, peer.port, 1), 1);
    VString error;
    ASSERT_TRUE(client.TlsHandshake("localhost", kTimeoutMs, &error)) << error.Data();
    uint8_t b = 0;
    EXPECT_EQ(client.PeekByte(&b, kTimeoutMs), -1);
  }
}

TEST_F(RdpTls, CloseResetsAndTheObjectConnectsAgain) {
  velmo::VRdpClient client;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    rdptest::Peer peer;
    ASSERT_TRUE(peer.Start({"--cert", rdptest::CertPath("rdp-p384", ".pem"), "--key",
                            rdptest::CertPath("rdp-p384", ".key"), "--cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}));
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, peer.port, 1), 1);
    VString error;
    ASSERT_TRUE(client.TlsHandshake("localhost", kTimeoutMs, &error)) << error.Data();
    ASSERT_TRUE(client.Write("ping", 4, kTimeoutMs));
    char back[4];
    ASSERT_TRUE(client.ReadExact(back, 4, kTimeoutMs));
    client.connected = true;
    client.userChannelId = 1010;
    client.ioChannelId = 1004;
    client.shareId = 0x103EA;
    client.Close();
    EXPECT_FALSE(client.connected);
    EXPECT_FALSE(client.tlsActive);
    EXPECT_FALSE(client.socket.IsOpen());
    EXPECT_EQ(client.userChannelId, 1007);
    EXPECT_EQ(client.ioChannelId, 1003);
    EXPECT_EQ(client.shareId, 0u);
    EXPECT_EQ(client.readSequence, 0u);
    EXPECT_EQ(client.writeSequence, 0u);
    EXPECT_EQ(client.readPos, 0);
    EXPECT_EQ(client.readAvail, 0);
    EXPECT_EQ(client.serverCertificate.Size(), 0u);
    EXPECT_EQ(client.plaintext.Size(), 0u);
    const uint8_t zero[32] = {};
    EXPECT_EQ(memcmp(client.clientWriteKey, zero, 32), 0);
    EXPECT_EQ(memcmp(client.serverWriteKey, zero, 32), 0);
    EXPECT_EQ(memcmp(client.clientWriteIv, zero, 4), 0);
    EXPECT_EQ(memcmp(client.serverWriteIv, zero, 4), 0);
  }
}

// --- hostile server flights -----------------------------------------------------------

std::vector<uint8_t> Record(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> r = {type, 0x03, 0x03, uint8_t(body.size() >> 8), uint8_t(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
std::vector<uint8_t> Message(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m = {type, uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}
std::vector<uint8_t> ServerHello(uint16_t suite) {
  std::vector<uint8_t> b = {0x03, 0x03};
  b.resize(34, 0x5A);  // server random
  b.push_back(0);      // no session id
  b.push_back(uint8_t(suite >> 8));
  b.push_back(uint8_t(suite));
  b.push_back(0);
  return Message(2, b);
}
std::vector<uint8_t> CertificateMessage(const std::vector<std::vector<uint8_t>>& certs) {
  std::vector<uint8_t> list;
  for (const auto& c : certs) {
    list.push_back(uint8_t(c.size() >> 16));
    list.push_back(uint8_t(c.size() >> 8));
    list.push_back(uint8_t(c.size()));
    list.insert(list.end(), c.begin(), c.end());
  }
  std::vector<uint8_t> body = {uint8_t(list.size() >> 16), uint8_t(list.size() >> 8), uint8_t(list.size())};
  body.insert(body.end(), list.begin(), list.end());
  return Message(11, body);
}
void Append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

TEST(RdpTlsHostile, ServerFlightsFailBeforeKeys) {
  const std::string leafText = unixhost::ReadFile(rdptest::CertPath("rdp-p256", ".der"));
  const std::vector<uint8_t> leaf(leafText.begin(), leafText.end());
  ASSERT_FALSE(leaf.empty());

  std::vector<uint8_t> tooLongRecord = {0x16, 0x03, 0x03, 0x48, 0x01};  // 18433
  tooLongRecord.resize(5 + 18433, 0);
  const std::vector<uint8_t> hugeMessage = Record(22, {0x02, 0x04, 0x00, 0x01});  // 0x40001
  std::vector<uint8_t> seventeen = Record(22, ServerHello(0xC02B));
  Append(seventeen, Record(22, CertificateMessage(std::vector<std::vector<uint8_t>>(17, {0x30}))));
  std::vector<uint8_t> sixtyFive = ServerHello(0xC02B);
  for (int i = 0; i < 64; ++i) Append(sixtyFive, Message(13, {}));
  sixtyFive = Record(22, sixtyFive);
  // ECDHE_ECDSA suite, but the ServerKeyExchange is signed with RSA (0x0401).
  std::vector<uint8_t> ske = {0x03, 0x00, 0x17, 65, 0x04};
  ske.resize(4 + 65, 0x33);
  Append(ske, {0x04, 0x01, 0x00, 0x40});
  ske.resize(ske.size() + 64, 0x44);
  std::vector<uint8_t> wrongFamily = ServerHello(0xC02B);
  Append(wrongFamily, CertificateMessage({leaf}));
  Append(wrongFamily, Message(12, ske));
  Append(wrongFamily, Message(14, {}));
  std::vector<uint8_t> wrongFamilyRecords;
  for (size_t off = 0; off < wrongFamily.size(); off += 1000)  // split across records
    Append(wrongFamilyRecords,
           Record(22, std::vector<uint8_t>(wrongFamily.begin() + off,
                                           wrongFamily.begin() + std::min(wrongFamily.size(), off + 1000))));
  std::vector<uint8_t> warnings;
  for (int i = 0; i < 65; ++i) Append(warnings, Record(21, {0x01, 0x5A}));
  std::vector<uint8_t> certBeforeHello = Record(22, CertificateMessage({leaf}));
  std::vector<uint8_t> secondHello = Record(22, ServerHello(0xC02F));
  Append(secondHello, Record(22, ServerHello(0xC02F)));

  // Each row names the rule the flight breaks (tlsFailure) beside the text
  // the user sees.
  struct Case {
    const char* name;
    std::vector<uint8_t> flight;
    const char* text;
    velmo::TlsFailure failure;
  } cases[] = {
      {"record of 18433 bytes", tooLongRecord, "TLS 1.2 ServerHello receive failed", velmo::TlsFailure_RecordHeader},
      {"message above 0x40000", hugeMessage, "", velmo::TlsFailure_MessageLength},
      {"17 certificates", seventeen, "", velmo::TlsFailure_Malformed},
      {"65 messages", sixtyFive, "", velmo::TlsFailure_TooMuch},
      {"signature family of the other suite", wrongFamilyRecords, "", velmo::TlsFailure_Signature},
      {"65 warning alerts in a row", warnings, "TLS 1.2 ServerHello receive failed", velmo::TlsFailure_Alert},
      {"close_notify as a warning", Record(21, {0x01, 0x00}), "TLS 1.2 ServerHello receive failed",
       velmo::TlsFailure_Alert},
      {"ChangeCipherSpec in the flight", Record(20, {0x01}), "TLS 1.2 ServerHello receive failed",
       velmo::TlsFailure_RecordType},
      {"Certificate before ServerHello", certBeforeHello, "", velmo::TlsFailure_MessageOrder},
      {"two ServerHellos", secondHello, "", velmo::TlsFailure_MessageOrder},
      {"empty record", Record(22, {}), "TLS 1.2 ServerHello receive failed", velmo::TlsFailure_RecordHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb;
    ASSERT_TRUE(lb.Open());
    ASSERT_TRUE(lb.Send(c.flight));
    VString error;
    EXPECT_FALSE(lb.client.TlsHandshake("localhost", 3000, &error));
    EXPECT_STREQ(error.Data(), c.text);
    EXPECT_EQ(lb.client.tlsFailure, c.failure) << velmo::TlsFailureName(lb.client.tlsFailure);
    EXPECT_FALSE(lb.client.tlsActive);
    uint8_t zero[32] = {};
    EXPECT_EQ(memcmp(lb.client.clientWriteKey, zero, 32), 0);
  }
  // No connection: the ClientHello cannot be sent.
  {
    velmo::VRdpClient closed;
    closed.socket.Close();
    VString error;
    EXPECT_FALSE(closed.TlsHandshake("localhost", 3000, &error));
    EXPECT_STREQ(error.Data(), "TLS 1.2 ClientHello send failed");
    EXPECT_EQ(closed.tlsFailure, velmo::TlsFailure_Send);
  }
  // A host name longer than 255 bytes cannot go into the ClientHello.
  Loopback lb;
  ASSERT_TRUE(lb.Open());
  VString error;
  EXPECT_FALSE(lb.client.TlsHandshake(std::string(256, 'a').c_str(), 3000, &error));
  EXPECT_STREQ(error.Data(), "");
  EXPECT_EQ(lb.client.tlsFailure, velmo::TlsFailure_Local);
}

TEST(RdpTlsHostile, ClientHelloOnTheWire) {
  Loopback lb;
  ASSERT_TRUE(lb.Open());
  VString error;
  EXPECT_FALSE(lb.client.TlsHandshake("localhost", 200, &error));  // no server flight comes
  EXPECT_STREQ(error.Data(), "TLS 1.2 ServerHello receive failed");
  uint8_t header[5];
  ASSERT_TRUE(lb.server.ReadExact(header, 5));
  EXPECT_EQ(header[0], 0x16);
  EXPECT_EQ(header[1], 0x03);
  EXPECT_EQ(header[2], 0x03);
  std::vector<uint8_t> hello(size_t((header[3] << 8) | header[4]));
  ASSERT_TRUE(lb.server.ReadExact(hello.data(), uint32_t(hello.size())));
  EXPECT_EQ(hello[0], 1);  // client_hello
  EXPECT_EQ(hello[4], 3);
  EXPECT_EQ(hello[5], 3);
  EXPECT_EQ(hello[38], 0);  // empty session id
  EXPECT_EQ(std::vector<uint8_t>(hello.begin() + 39, hello.begin() + 51),
            (std::vector<uint8_t>{0x00, 0x08, 0xC0, 0x2B, 0xC0, 0x2F, 0xC0, 0x2C, 0xC0, 0x30, 0x01, 0x00}));
  const std::string text(hello.begin(), hello.end());
  EXPECT_NE(text.find(std::string("\x00\x00\x09localhost", 12)), std::string::npos);  // SNI host_name
  EXPECT_NE(text.find(std::string("\x00\x0a\x00\x06\x00\x04\x00\x17\x00\x18", 10)), std::string::npos);
  EXPECT_NE(text.find(std::string("\x00\x0d\x00\x14\x00\x12\x04\x03\x04\x01\x05\x03\x05\x01\x08\x04\x08\x05"
                                  "\x06\x03\x06\x01\x08\x06", 24)),
            std::string::npos);
}

// --- records after the handshake ---------------------------------------------------------

// A client whose handshake "completed" with known keys, the server side
// sealing records with the server key.
struct RecordChannel : Loopback {
  uint8_t key[32];
  uint8_t iv[4] = {1, 2, 3, 4};
  uint64_t seq = 0;
  bool Open(int keyLength) {
    if (!Loopback::Open()) return false;
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(0xA0 + i);
    memcpy(client.serverWriteKey, key, 32);
    memcpy(client.serverWriteIv, iv, 4);
    for (int i = 0; i < 32; ++i) client.clientWriteKey[i] = uint8_t(0x10 + i);
    memcpy(client.clientWriteIv, "wxyz", 4);
    client.tlsKeyLength = uint32_t(keyLength);
    client.tlsActive = true;
    return true;
  }
  std::vector<uint8_t> Sealed(uint8_t type, const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> body(plain.size() + 24);
    int n = velmo::Tls12SealRecord(key, int(client.tlsKeyLength), iv, seq++, type, 0x0303, plain.data(),
                                   int(plain.size()), body.data());
    body.resize(size_t(n < 0 ? 0 : n));
    return Record(type, body);
  }
};

TEST(RdpTlsRecords, ReadingRows) {
  std::vector<std::vector<uint8_t>> emptyRecords;
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> records;  // type, plaintext
    int peek;
    uint8_t first;
  } cases[] = {
      {"empty application data, then 5 bytes", {{23, {}}, {23, {9, 8, 7, 6, 5}}}, 1, 9},
      {"warning alert skipped", {{21, {1, 10}}, {23, {0x77}}}, 1, 0x77},
      {"close_notify", {{21, {1, 0}}, {23, {0x77}}}, -1, 0},
      {"fatal alert", {{21, {2, 40}}}, -1, 0},
      {"handshake record", {{22, {1, 2, 3}}}, -1, 0},
      {"32 empty records", std::vector<std::pair<uint8_t, std::vector<uint8_t>>>(32, {23, {}}), -1, 0},
  };
  for (int keyLength : {16, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " key " + std::to_string(keyLength));
      RecordChannel ch;
      ASSERT_TRUE(ch.Open(keyLength));
      for (const auto& r : c.records) ASSERT_TRUE(ch.Send(ch.Sealed(r.first, r.second)));
      uint8_t b = 0;
      EXPECT_EQ(ch.client.PeekByte(&b, 5000), c.peek);
      if (c.peek == 1) {
        EXPECT_EQ(b, c.first);
      }
    }
  }
  // Raw faults: version, length, tag, sequence exhaustion, nothing yet.
  {
    RecordChannel ch;
    ASSERT_TRUE(ch.Open(16));
    uint8_t b;
    EXPECT_EQ(ch.client.PeekByte(&b, 50), 0);
    std::vector<uint8_t> rec = ch.Sealed(23, {1, 2, 3});
    rec[2] = 0x01;  // TLS 1.0 record version
    ASSERT_TRUE(ch.Send(rec));
    EXPECT_EQ(ch.client.PeekByte(&b, 5000), -1);
  }
  {
    RecordChannel ch;
    ASSERT_TRUE(ch.Open(16));
    std::vector<uint8_t> rec = ch.Sealed(23, {1, 2, 3});
    rec.back() ^= 1;
    ASSERT_TRUE(ch.Send(rec));
    uint8_t b;
    EXPECT_EQ(ch.client.PeekByte(&b, 5000), -1);
  }
  {
    RecordChannel ch;
    ASSERT_TRUE(ch.Open(16));
    ASSERT_TRUE(ch.Send({23, 0x03, 0x03, 0x48, 0x01}));
    uint8_t b;
    EXPECT_EQ(ch.client.PeekByte(&b, 5000), -1);
  }
  {
    RecordChannel ch;
    ASSERT_TRUE(ch.Open(16));
    ch.client.readSequence = ~uint64_t(0);
    ch.client.writeSequence = ~uint64_t(0);
    uint8_t b;
    EXPECT_EQ(ch.client.PeekByte(&b, 5000), -1);
    EXPECT_FALSE(ch.client.Write("x", 1, 5000));
  }
}

// Two records sent in pieces (the second's header split as well), while the
// client reads: each piece arrives within the mid-record time-out.
struct Pieces {
  velmo::VSocket* server;
  std::vector<std::vector<uint8_t>> parts;
};
void SendPieces(void* arg) {
  auto* p = static_cast<Pieces*>(arg);
  for (const auto& part : p->parts) {
    unixhost::SleepMs(30);
    EXPECT_TRUE(p->server->WriteAll(part.data(), int(part.size())));
  }
}

TEST(RdpTlsRecords, RecordsInPieces) {
  RecordChannel ch;
  ASSERT_TRUE(ch.Open(16));
  std::vector<uint8_t> first(3000, 0x61), second(10, 0x62);
  std::vector<uint8_t> all = ch.Sealed(23, first);
  Append(all, ch.Sealed(23, second));
  const size_t cuts[] = {2, 5, 1500, 3000 + 29 + 3, all.size()};
  Pieces pieces{&ch.server, {}};
  size_t from = 0;
  for (size_t cut : cuts) {
    pieces.parts.emplace_back(all.begin() + from, all.begin() + cut);
    from = cut;
  }
  testsupport::TestThread writer;
  ASSERT_TRUE(writer.Start(&SendPieces, &pieces));
  std::vector<uint8_t> got(first.size() + second.size());
  EXPECT_TRUE(ch.client.ReadExact(got.data(), int(got.size()), 5000));
  writer.Join();
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(got, first);
  EXPECT_EQ(ch.client.readSequence, 2u);
}

TEST(RdpTlsRecords, WriteCutsRecordsOf16384) {
  RecordChannel ch;
  ASSERT_TRUE(ch.Open(32));
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  ASSERT_TRUE(ch.client.Write(data.data(), int(data.size()), 5000));
  EXPECT_EQ(ch.client.writeSequence, 3u);
  std::vector<uint8_t> got;
  std::vector<int> sizes;
  for (uint64_t seq = 0; seq < 3; ++seq) {
    uint8_t header[5];
    ASSERT_TRUE(ch.server.ReadExact(header, 5));
    EXPECT_EQ(header[0], 23);
    const int len = (header[3] << 8) | header[4];
    std::vector<uint8_t> body(static_cast<size_t>(len)), plain(16384);
    ASSERT_TRUE(ch.server.ReadExact(body.data(), uint32_t(len)));
    int n = velmo::Tls12OpenRecord(ch.client.clientWriteKey, 32, ch.client.clientWriteIv, seq, 23, 0x0303,
                                   body.data(), len, plain.data(), int(plain.size()));
    ASSERT_GE(n, 0);
    EXPECT_EQ(len, n + 24);  // explicit nonce and tag: 29 bytes with the header
    sizes.push_back(n);
    got.insert(got.end(), plain.begin(), plain.begin() + n);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16384, 16384, 7232}));
  EXPECT_EQ(got, data);
}

}  // namespace
