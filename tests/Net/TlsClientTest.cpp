// The TLS client record: its defaults, the settings an owner gives it
// (suites, ALPN, trust anchors, client certificate), the suite name, and
// NewSessionTicket handling into the ticket cache, including that a
// connection without verification stores nothing.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "NetCertFixtures.h"
#include "VCryptoCore.h"
#include "VTlsClient.h"
#include "VTlsTicketCache.h"
#include "VX509.h"

#include "Tls13Traces.inc"

namespace {

using netcerts::Bytes;
using netcerts::FromHex;
using velmo::VTlsClient;

std::string Str(const velmo::VString& s) { return std::string(s.Data(), s.Length()); }

Bytes JoinHex(const char* hex) { return FromHex(hex); }

TEST(TlsClient, Defaults) {
  VTlsClient c(nullptr);
  EXPECT_EQ(c.loop, nullptr);
  EXPECT_EQ(c.stream, nullptr);
  EXPECT_FALSE(c.connected || c.serverHelloSeen || c.closed || c.isTls12 || c.strict || c.noVerify);
  EXPECT_TRUE(c.useSystemTrust);
  EXPECT_TRUE(c.hybridKeyShare);
  EXPECT_EQ(c.errorCode, 0);
  EXPECT_EQ(c.ocspStatus, -1);
  EXPECT_EQ(c.cipherSuiteCount, 3);
  EXPECT_EQ(c.cipherSuites[0], 0x1301);
  EXPECT_EQ(c.cipherSuites[1], 0x1302);
  EXPECT_EQ(c.cipherSuites[2], 0x1303);
  EXPECT_EQ(c.hashLen, 32);
  EXPECT_EQ(c.tls12KeyLen, 16);
  EXPECT_EQ(c.ticketCache, nullptr);
  EXPECT_TRUE(velmo::CtIsZero(c.psk, 48) && velmo::CtIsZero(c.x25519Private, 32) &&
              velmo::CtIsZero(c.mlkemDecapsulationKey, 2400) && velmo::CtIsZero(c.clientAppKey, 32));
  EXPECT_EQ(c.clientKey.keyKind, 0);
  EXPECT_EQ(Str(c.GetAlpnProtocol()), "");
  EXPECT_STREQ(c.CipherSuiteName(), "(未协商)");
}

TEST(TlsClient, CipherSuites) {
  struct Case {
    std::vector<uint16_t> in;
    bool ok;
    std::vector<uint16_t> kept;
  } cases[] = {
      {{0x1302, 0x1302, 0x1301, 0x00FF, 0x1303}, true, {0x1302, 0x1301, 0x1303}},
      {{0x1303}, true, {0x1303}},
      {{0xC02B, 0x1301, 0x1301}, true, {0x1301}},
      {{0xC02B, 0x0001}, false, {0x1301}},
      {{}, false, {0x1301}},
  };
  VTlsClient c(nullptr);
  for (const Case& k : cases) {
    EXPECT_EQ(c.SetCipherSuites(k.in.empty() ? nullptr : k.in.data(), int(k.in.size())), k.ok);
    ASSERT_EQ(c.cipherSuiteCount, int(k.kept.size()));
    for (size_t i = 0; i < k.kept.size(); i++) EXPECT_EQ(c.cipherSuites[i], k.kept[i]);
  }
}

TEST(TlsClient, AlpnProtocols) {
  VTlsClient c(nullptr);
  const char* six[6] = {"h2", nullptr, "http/1.1", "a", "b", "c"};
  c.selectedAlpn = "h2";
  c.SetAlpnProtocols(six, 6);
  ASSERT_EQ(c.alpnCount, 3);
  EXPECT_EQ(Str(c.alpnProtocols[0]), "h2");
  EXPECT_EQ(Str(c.alpnProtocols[1]), "http/1.1");
  EXPECT_EQ(Str(c.alpnProtocols[2]), "a");
  EXPECT_EQ(Str(c.GetAlpnProtocol()), "");
  c.SetAlpnProtocols(six, 1);
  EXPECT_EQ(c.alpnCount, 1);
  c.SetAlpnProtocols(nullptr, 3);
  EXPECT_EQ(c.alpnCount, 0);
}

TEST(TlsClient, SuiteNames) {
  VTlsClient c(nullptr);
  c.negotiatedSuite = 0x1301;
  EXPECT_STREQ(c.CipherSuiteName(), "TLS_AES_128_GCM_SHA256");
  c.negotiatedSuite = 0x1302;
  EXPECT_STREQ(c.CipherSuiteName(), "TLS_AES_256_GCM_SHA384");
  c.negotiatedSuite = 0x1303;
  EXPECT_STREQ(c.CipherSuiteName(), "TLS_CHACHA20_POLY1305_SHA256");
  c.isTls12 = true;
  EXPECT_STREQ(c.CipherSuiteName(), "(未协商)");
  c.isTls12 = false;
  c.negotiatedSuite = 0xC02B;
  EXPECT_STREQ(c.CipherSuiteName(), "(未协商)");
}

TEST(TlsClient, TrustAnchors) {
  VTlsClient c(nullptr);
  EXPECT_FALSE(c.AddTrustAnchor(nullptr, 10));
  Bytes pem = netcerts::Read("root-p256.pem");
  ASSERT_FALSE(pem.empty());
  EXPECT_TRUE(c.AddTrustAnchor(pem.data(), int(pem.size())));
  EXPECT_EQ(c.customStore.count, 1);
  // Two blocks of PEM text after a short preamble.
  Bytes two = Bytes{'#', ' ', 'x', '\n'};
  Bytes p384 = netcerts::Read("root-p384.pem");
  two.insert(two.end(), pem.begin(), pem.end());
  two.insert(two.end(), p384.begin(), p384.end());
  EXPECT_TRUE(c.AddTrustAnchor(two.data(), int(two.size())));
  EXPECT_EQ(c.customStore.count, 3);
  Bytes der = netcerts::Der("root-rsa2048");
  EXPECT_TRUE(c.AddTrustAnchor(der.data(), int(der.size())));
  EXPECT_EQ(c.customStore.count, 4);
  // A PEM header that holds no certificate.
  std::string noCert = "-----BEGIN NOTHING-----\n-----END NOTHING-----\n";
  EXPECT_FALSE(c.AddTrustAnchor(reinterpret_cast<const uint8_t*>(noCert.data()), int(noCert.size())));
  // A raw Ed25519 SubjectPublicKeyInfo (RFC 8410 §4), twice: one copy kept.
  Bytes edCert = netcerts::Der("root-ed25519");
  uint8_t edKey[32];
  ASSERT_TRUE(velmo::X509ParseSubjectKeyEd25519(edCert.data(), int(edCert.size()), edKey));
  Bytes spki = FromHex("302a300506032b6570032100");
  spki.insert(spki.end(), edKey, edKey + 32);
  EXPECT_TRUE(c.AddTrustAnchor(spki.data(), int(spki.size())));
  EXPECT_TRUE(c.AddTrustAnchor(spki.data(), int(spki.size())));
  EXPECT_EQ(c.rawAnchorCount, 1);
  EXPECT_EQ(memcmp(c.rawAnchors.Data(), edKey, 32), 0);
  // The identifier too close to the end, or no BIT STRING after it.
  Bytes cut(spki.begin(), spki.end() - 1);
  EXPECT_FALSE(c.AddTrustAnchor(cut.data(), int(cut.size())));
  Bytes junk(64, 0x55);
  EXPECT_FALSE(c.AddTrustAnchor(junk.data(), int(junk.size())));
  // A second key grows the list.
  spki.back() ^= 1;
  EXPECT_TRUE(c.AddTrustAnchor(spki.data(), int(spki.size())));
  EXPECT_EQ(c.rawAnchorCount, 2);
}

TEST(TlsClient, ClientCertificate) {
  VTlsClient c(nullptr);
  Bytes leaf = netcerts::Der("tls-p256"), root = netcerts::Der("root-p256");
  velmo::VTlsClientKey key;
  EXPECT_FALSE(c.SetClientCertificate(leaf.data(), int(leaf.size()), &key)) << "empty key record";
  key.keyKind = velmo::VTlsClientKey::Kind_P256;
  ASSERT_TRUE(velmo::X509ParseSubjectKeyP256(leaf.data(), int(leaf.size()), key.ecPublicKey));
  key.ecPrivateKey[0] = 1;
  Bytes both = root;
  both.insert(both.end(), leaf.begin(), leaf.end());
  ASSERT_TRUE(c.SetClientCertificate(both.data(), int(both.size()), &key));
  EXPECT_TRUE(c.hasClientCertificate);
  ASSERT_EQ(c.clientChain.Size(), both.size());
  EXPECT_EQ(memcmp(c.clientChain.Data(), leaf.data(), leaf.size()), 0) << "the key's certificate leads";
  EXPECT_EQ(c.clientKey.keyKind, velmo::VTlsClientKey::Kind_P256);
  EXPECT_EQ(c.clientKey.ecPrivateKey[0], 1);
  Bytes pem = netcerts::Read("tls-p256.pem");
  EXPECT_FALSE(c.SetClientCertificate(pem.data(), int(pem.size()), &key)) << "PEM is refused";
  EXPECT_EQ(c.clientChain.Size(), both.size()) << "a refused call keeps the old chain";
}

// The ticket of RFC 8448 section 3 under its resumption master secret gives
// the PSK of section 4.
TEST(TlsClient, NewSessionTicketIsStored) {
  Bytes rms = JoinHex(kS3ResumptionMaster), nst = JoinHex(kS3NewSessionTicket), psk = JoinHex(kS4Psk);
  velmo::VTlsTicketCache cache;
  VTlsClient c(nullptr);
  c.ticketCache = &cache;
  c.host = "Server";
  c.port = 443;
  c.HandleNewSessionTicket(nst.data(), int(nst.size()));
  EXPECT_EQ(cache.Count(), 0) << "not ready for resumption yet";
  c.TestSeedResumption(rms.data(), 32, 0x1301);
  c.HandleNewSessionTicket(nst.data(), int(nst.size()) - 1);
  EXPECT_EQ(cache.Count(), 0) << "a truncated message";
  c.HandleNewSessionTicket(nst.data(), int(nst.size()));
  ASSERT_EQ(cache.Count(), 1);
  const velmo::VTlsTicketEntry& e = cache.At(0);
  EXPECT_EQ(std::string(e.key.Data()), "server:443");
  EXPECT_EQ(e.secretLen, 32);
  EXPECT_EQ(Bytes(e.secret, e.secret + 32), psk);
  EXPECT_EQ(e.lifetime, 30u);
  EXPECT_EQ(e.ageAdd, 0xfad6aac5u);
  EXPECT_EQ(e.suite, 0x1301);
  EXPECT_EQ(e.ticket.Size(), 178u);
  Bytes wrongType = nst;
  wrongType[0] = 24;
  velmo::VTlsTicketCache other;
  c.ticketCache = &other;
  c.HandleNewSessionTicket(wrongType.data(), int(wrongType.size()));
  EXPECT_EQ(other.Count(), 0);
}

TEST(TlsClient, NoTicketIsStoredWithoutVerification) {
  Bytes rms = JoinHex(kS3ResumptionMaster), nst = JoinHex(kS3NewSessionTicket);
  velmo::VTlsTicketCache cache;
  VTlsClient c(nullptr);
  c.ticketCache = &cache;
  c.host = "server";
  c.port = 443;
  c.TestSeedResumption(rms.data(), 32, 0x1301);
  c.SetNoVerify(true);
  c.HandleNewSessionTicket(nst.data(), int(nst.size()));
  EXPECT_EQ(cache.Count(), 0);
  c.SetNoVerify(false);
  c.HandleNewSessionTicket(nst.data(), int(nst.size()));
  EXPECT_EQ(cache.Count(), 1);
  // Without a cache nothing happens.
  c.ticketCache = nullptr;
  c.HandleNewSessionTicket(nst.data(), int(nst.size()));
}

// The connection's records follow its suite: the trace's client data record
// under 0x1301, and a round trip under each suite.
TEST(TlsClient, RecordsOfTheNegotiatedSuite) {
  VTlsClient c(nullptr);
  c.negotiatedSuite = 0x1301;
  Bytes key = JoinHex(kS3ClientApKey), iv = JoinHex(kS3ClientApIv), payload = JoinHex(kS3ApplicationPayload);
  uint8_t out[128], back[128];
  int n = 0, m = 0;
  uint8_t type = 0;
  ASSERT_TRUE(c.SealRecord(key.data(), iv.data(), 0, 23, payload.data(), int(payload.size()), out, sizeof out, &n));
  EXPECT_EQ(Bytes(out, out + n), JoinHex(kS3ClientDataRecord));
  EXPECT_FALSE(c.SealRecord(key.data(), iv.data(), ~uint64_t(0), 23, payload.data(), 5, out, sizeof out, &n));
  uint8_t k32[32] = {5}, iv12[12] = {6};
  for (uint16_t suite : {uint16_t(0x1302), uint16_t(0x1303), uint16_t(0)}) {
    c.negotiatedSuite = suite;
    ASSERT_TRUE(c.SealRecord(k32, iv12, 9, 22, payload.data(), 10, out, sizeof out, &n));
    ASSERT_TRUE(c.OpenRecord(k32, iv12, 9, out, n, back, sizeof back, &m, &type));
    EXPECT_EQ(m, 10);
    EXPECT_EQ(type, 22);
    EXPECT_FALSE(c.OpenRecord(k32, iv12, ~uint64_t(0), out, n, back, sizeof back, &m, &type));
  }
}


// The certificate clock against the C library's gmtime (year, month, day,
// hour, minute, second), read on both sides of the call.
TEST(TlsClient, UtcNowCertTimeMatchesGmtime) {
  auto text = [](time_t t) {
    // One thread here: the plain gmtime is enough, and both builds have it.
    struct tm g = *gmtime(&t);
    char b[32];
    snprintf(b, sizeof b, "%04d%02d%02d%02d%02d%02d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour,
             g.tm_min, g.tm_sec);
    return std::string(b);
  };
  for (int tries = 0; tries < 5; tries++) {
    time_t before = time(nullptr);
    char out[14];
    velmo::UtcNowCertTime(out);
    time_t after = time(nullptr);
    if (before != after) continue;
    // glibc's time() reads the coarse clock, which may still show the last
    // second for a few milliseconds after the precise one has moved on.
    const std::string got(out, 14);
    if (got != text(before)) EXPECT_EQ(got, text(before + 1));
    return;
  }
  FAIL() << "the clock never held still for a second";
}

// The order of the server's encrypted flight: which sequences pass, and
// that unknown message types are skipped.
TEST(TlsClient, ServerFlightOrder) {
  auto msg = [](uint8_t type, int len) {
    Bytes m = {type, 0, uint8_t(len >> 8), uint8_t(len)};
    m.resize(size_t(4 + len), 0x5A);
    return m;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> types;
    bool ok;
  } cases[] = {
      {"EE Cert CV Fin", {8, 11, 15, 20}, true},
      {"EE CR Cert CV Fin", {8, 13, 11, 15, 20}, true},
      {"EE Fin (resumed)", {8, 20}, true},
      {"unknown type skipped", {8, 99, 11, 15, 20}, true},
      {"no EE", {11, 15, 20}, false},
      {"EE twice", {8, 8, 11, 15, 20}, false},
      {"Cert without CV", {8, 11, 20}, false},
      {"CV before Cert", {8, 15, 11, 20}, false},
      {"CR after Cert", {8, 11, 13, 15, 20}, false},
      {"no Finished", {8, 11, 15}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes flight;
    for (uint8_t t : c.types) {
      Bytes m = msg(t, t == 20 ? 32 : 3);
      flight.insert(flight.end(), m.begin(), m.end());
    }
    Bytes tail = msg(4, 2);  // a NewSessionTicket after the Finished
    size_t before = flight.size();
    flight.insert(flight.end(), tail.begin(), tail.end());
    const uint8_t* msgs[5];
    int lens[5];
    int end = 0;
    EXPECT_EQ(velmo::Tls13SplitServerFlight(flight.data(), int(flight.size()), 32, msgs, lens, &end), c.ok);
    if (c.ok) {
      EXPECT_EQ(end, int(before));
      EXPECT_EQ(lens[4], 36);
    }
  }
  // A Finished of the wrong length for the hash.
  Bytes f = msg(8, 2), fin = msg(20, 32);
  f.insert(f.end(), fin.begin(), fin.end());
  const uint8_t* msgs[5];
  int lens[5];
  int end = 0;
  EXPECT_FALSE(velmo::Tls13SplitServerFlight(f.data(), int(f.size()), 48, msgs, lens, &end));
}

// The TLS 1.2 Certificate body: u24 list length = len - 3, then entries of
// u24 length and DER; the real certificates split back into themselves.
TEST(TlsClient, SplitTls12CertificateList) {
  Bytes leaf = netcerts::Der("tls-p256"), root = netcerts::Der("root-p256");
  auto u24 = [](size_t n) { return Bytes{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; };
  Bytes list = netcerts::Cat({u24(leaf.size()), leaf, u24(root.size()), root});
  Bytes body = netcerts::Cat({u24(list.size()), list});
  const uint8_t* ptrs[16];
  int lens[16];
  ASSERT_EQ(velmo::SplitTls12CertificateList(body.data(), int(body.size()), ptrs, lens, 16), 2);
  EXPECT_EQ(Bytes(ptrs[0], ptrs[0] + lens[0]), leaf);
  EXPECT_EQ(Bytes(ptrs[1], ptrs[1] + lens[1]), root);
  EXPECT_EQ(velmo::SplitTls12CertificateList(body.data(), int(body.size()), ptrs, lens, 1), -1);  // more than max

  Bytes seventeen;
  for (int i = 0; i < 17; i++) seventeen = netcerts::Cat({seventeen, u24(1), Bytes{0x30}});
  Bytes sixteen(seventeen.begin(), seventeen.end() - 4);
  struct Case {
    const char* what;
    Bytes body;
    int want;
  } cases[] = {
      {"one one-byte entry", {0, 0, 4, 0, 0, 1, 0x30}, 1},
      {"shorter than 7", {0, 0, 3, 0, 0, 0}, -1},
      {"empty list", {0, 0, 0, 0, 0, 0, 0}, -1},
      {"list length short of the body", {0, 0, 4, 0, 0, 1, 0x30, 0}, -1},
      {"list length past the body", {0, 0, 5, 0, 0, 1, 0x30}, -1},
      {"zero-length entry", {0, 0, 4, 0, 0, 0, 0x30}, -1},
      {"entry past the list", {0, 0, 4, 0, 0, 2, 0x30}, -1},
      {"trailing partial header", {0, 0, 6, 0, 0, 1, 0x30, 0, 0}, -1},
      {"sixteen entries", netcerts::Cat({u24(sixteen.size()), sixteen}), 16},
      {"seventeen entries", netcerts::Cat({u24(seventeen.size()), seventeen}), -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(velmo::SplitTls12CertificateList(k.body.data(), int(k.body.size()), ptrs, lens, 16), k.want);
  }
  EXPECT_EQ(velmo::SplitTls12CertificateList(nullptr, 7, ptrs, lens, 16), -1);
}

TEST(TlsClient, VerifyChainWithStoreRefusesNoStore) {
  Bytes leaf = netcerts::Der("tls-p256");
  const uint8_t* certs[1] = {leaf.data()};
  int lens[1] = {int(leaf.size())};
  velmo::VTrustStore empty;
  EXPECT_FALSE(velmo::VerifyChainWithStore(nullptr, certs, lens, 1, "localhost"));
  EXPECT_FALSE(velmo::VerifyChainWithStore(&empty, certs, lens, 1, "localhost"));
  VTlsClient c(nullptr);
  std::string pem = netcerts::Text("root-p256.pem");
  ASSERT_TRUE(c.AddTrustAnchor(reinterpret_cast<const uint8_t*>(pem.data()), int(pem.size())));
  EXPECT_TRUE(velmo::VerifyChainWithStore(&c.customStore, certs, lens, 1, "localhost"));
  EXPECT_FALSE(velmo::VerifyChainWithStore(&c.customStore, certs, lens, 0, "localhost"));
  EXPECT_FALSE(velmo::VerifyChainWithStore(&c.customStore, certs, lens, 1, "other.test"));
}

}  // namespace
