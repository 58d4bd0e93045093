// Chain verification against the verdicts of `openssl verify -x509_strict
// -purpose sslserver` (tests/Net/certs/chains.txt), host names, IP texts,
// PEM and the trust store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetCertFixtures.h"
#include "VCertVerify.h"
#include "VX509.h"

using namespace netcerts;

namespace {

// Our verdict for each case, and why it differs from openssl's where it does.
struct ChainExpect {
  const char* name;
  int ours;
  const char* reason;  // non-null where openssl decides otherwise
};

const ChainExpect kChains[] = {
    {"good-chain", 1, nullptr},
    {"shuffled-intermediates", 0, "path building: the chain is walked in the order sent"},
    {"chain-with-root", 1, nullptr},
    {"wrong-host", 0, nullptr},
    {"other-anchor", 0, nullptr},
    {"pathlen0-depth0", 1, nullptr},
    {"pathlen0-depth1", 0, nullptr},
    {"ca-without-basicconstraints", 0, nullptr},
    {"ca-false", 0, nullptr},
    {"ca-without-keycertsign", 0, nullptr},
    {"critical-nameconstraints", 0, "nameConstraints: not processed, so a critical one refuses the CA"},
    {"clientauth-only", 0, nullptr},
    {"any-eku", 1, "anyExtendedKeyUsage is accepted for a server leaf; openssl wants serverAuth"},
    {"self-signed-ca-leaf", 1, nullptr},
    {"critical-policies", 1, nullptr},
    {"sha1-signed", 0, "SHA-1 signatures are refused"},
    {"pss-signed", 0, "RSASSA-PSS certificate signatures are refused"},
    {"expired", 0, nullptr},
    {"not-yet-valid", 0, nullptr},
    {"ends-now", 1, "notAfter is inclusive (RFC 5280 4.1.2.5); openssl counts that second as expired"},
    {"v1-leaf", 0, "no common-name fallback: a leaf without subjectAltName matches no host"},
    {"no-extensions-leaf", 1, nullptr},
    {"wildcard", 1, nullptr},
    {"wildcard-two-labels", 0, nullptr},
    {"ipv4-san", 1, nullptr},
    {"ipv6-san", 1, nullptr},
    {"ipv4-as-dnsname", 1, "an IP host also matches a dNSName of the same text; openssl -verify_ip only iPAddress"},
    {"leaf-rsa2048", 1, nullptr},
    {"leaf-rsa2048-sha384", 1, nullptr},
    {"leaf-rsa2048-sha512", 1, nullptr},
    {"leaf-p256-by-rsa", 1, nullptr},
    {"leaf-rsa4096", 1, nullptr},
    {"leaf-p256", 1, nullptr},
    {"leaf-p256-sha384", 1, nullptr},
    {"leaf-p256-sha512", 1, nullptr},
    {"leaf-p384", 1, nullptr},
    {"leaf-p384-sha256", 1, nullptr},
    {"leaf-p521", 1, nullptr},
    {"leaf-ed25519", 1, nullptr},
    {"ed25519-chain", 1, nullptr},
    {"bench-p256", 1, nullptr},
    {"bench-rsa2048", 1, nullptr},
};

velmo::VCertRecord Record(const Bytes& der) {
  velmo::VCertRecord r;
  memset(&r, 0, sizeof r);
  EXPECT_TRUE(velmo::VCertRecord::Parse(der.data(), int(der.size()), &r));
  return r;
}

TEST(CertVerify, ChainsAgainstOpenSsl) {
  auto rows = Rows("chains.txt");
  ASSERT_EQ(rows.size(), sizeof kChains / sizeof kChains[0]);
  for (const auto& r : rows) {
    const std::string& name = r[0];
    SCOPED_TRACE(name);
    const ChainExpect* e = nullptr;
    for (const ChainExpect& c : kChains)
      if (name == c.name) e = &c;
    ASSERT_NE(e, nullptr);
    const std::string& host = r[1];
    int openssl = std::stoi(r[3]);
    std::vector<Bytes> certs;
    for (size_t i = 4; i < r.size(); i++) certs.push_back(Der(r[i]));
    std::vector<const uint8_t*> ptrs;
    std::vector<int> lens;
    for (const Bytes& b : certs) {
      ASSERT_FALSE(b.empty());
      ptrs.push_back(b.data());
      lens.push_back(int(b.size()));
    }
    velmo::VCertRecord anchor = Record(Der(r[2]));
    int ours = velmo::VerifyChainWithAnchor(ptrs.data(), lens.data(), int(ptrs.size()), &anchor, host.c_str(),
                                            int(host.size()), kNow14);
    EXPECT_EQ(ours, e->ours);
    if (e->reason)
      EXPECT_NE(ours, openssl) << "listed as a difference but openssl agrees: " << e->reason;
    else
      EXPECT_EQ(ours, openssl) << "ours and openssl differ without a listed reason";

    // The same through a store holding an unrelated anchor first.
    velmo::VTrustStore store;
    velmo::VCertRecord other = Record(Der("root-other"));
    ASSERT_TRUE(velmo::VTrustStore::Add(&store, &other));
    ASSERT_TRUE(velmo::VTrustStore::Add(&store, &anchor));
    EXPECT_EQ(velmo::VTrustStore::VerifyChain(&store, ptrs.data(), lens.data(), int(ptrs.size()), host.c_str(),
                                              int(host.size()), kNow14),
              e->ours);
    velmo::VTrustStore::Clear(&store);
  }
}

TEST(CertVerify, Ed25519RawAnchors) {
  Bytes leaf = Der("good-ed25519"), inter = Der("int-ed25519"), root = Der("root-ed25519");
  uint8_t rootKey[32], otherKey[32];
  ASSERT_TRUE(velmo::X509ParseSubjectKeyEd25519(root.data(), int(root.size()), rootKey));
  ASSERT_TRUE(velmo::X509ParseSubjectKeyEd25519(inter.data(), int(inter.size()), otherKey));
  const uint8_t* certs[] = {leaf.data(), inter.data()};
  int lens[] = {int(leaf.size()), int(inter.size())};
  const char* host = "good.velmo.test";
  EXPECT_TRUE(velmo::VerifyChainWithEd25519Anchors(certs, lens, 2, rootKey, host, 15, kNow14));
  EXPECT_FALSE(velmo::VerifyChainWithEd25519Anchors(certs, lens, 2, otherKey, host, 15, kNow14));
  EXPECT_FALSE(velmo::VerifyChainWithEd25519Anchors(certs, lens, 2, rootKey, "bad.velmo.test", 14, kNow14));
  EXPECT_FALSE(velmo::VerifyChainWithEd25519Anchors(certs, lens, 1, rootKey, host, 15, kNow14));
  EXPECT_TRUE(velmo::VerifyChainWithEd25519Anchors(certs, lens, 1, otherKey, host, 15, kNow14));
  // A P-256 chain never verifies under a raw Ed25519 key.
  Bytes good = Der("good"), int2 = Der("int2");
  const uint8_t* p256[] = {good.data(), int2.data()};
  int p256Lens[] = {int(good.size()), int(int2.size())};
  EXPECT_FALSE(velmo::VerifyChainWithEd25519Anchors(p256, p256Lens, 2, rootKey, host, 15, kNow14));
}

TEST(CertVerify, RecordsAndSignatures) {
  struct Row {
    const char* cert;
    int kind;
  };
  const Row rows[] = {{"root-ed25519", 0}, {"root-p256", 1}, {"root-rsa2048", 2}, {"root-rsa4096", 2},
                      {"root-p384", 3}, {"root-p521", 4}};
  for (const Row& r : rows) {
    Bytes c = Der(r.cert);
    velmo::VCertRecord rec = Record(c);
    EXPECT_EQ(rec.keyKind, r.kind) << r.cert;
    EXPECT_EQ(rec.hasSubjectHash, 1);
    EXPECT_TRUE(velmo::X509VerifySignedBy(c.data(), int(c.size()), &rec)) << r.cert;  // self-signed
  }
  velmo::VCertRecord rsa = Record(Der("root-rsa2048"));
  EXPECT_EQ(rsa.rsaModulusLen, 256);
  Bytes sha1 = Der("leaf-sha1"), pss = Der("leaf-pss"), byRsa = Der("leaf-p256-by-rsa");
  EXPECT_FALSE(velmo::X509VerifySignedBy(sha1.data(), int(sha1.size()), &rsa));
  EXPECT_FALSE(velmo::X509VerifySignedBy(pss.data(), int(pss.size()), &rsa));
  EXPECT_TRUE(velmo::X509VerifySignedBy(byRsa.data(), int(byRsa.size()), &rsa));
  // The wrong key kind for the algorithm.
  velmo::VCertRecord p256 = Record(Der("root-p256"));
  EXPECT_FALSE(velmo::X509VerifySignedBy(byRsa.data(), int(byRsa.size()), &p256));
  Bytes ed = Der("leaf-ed25519");
  velmo::VCertRecord edRoot = Record(Der("root-ed25519"));
  EXPECT_TRUE(velmo::X509VerifySignedBy(ed.data(), int(ed.size()), &edRoot));
  EXPECT_TRUE(velmo::X509VerifyEd25519SignedBy(ed.data(), int(ed.size()), edRoot.ed25519Key));
  EXPECT_FALSE(velmo::X509VerifyEd25519SignedBy(byRsa.data(), int(byRsa.size()), edRoot.ed25519Key));
  // A flipped signature bit.
  Bytes flipped = byRsa;
  flipped[flipped.size() - 5] ^= 0x10;
  EXPECT_FALSE(velmo::X509VerifySignedBy(flipped.data(), int(flipped.size()), &rsa));

  uint8_t dst[6];
  const uint8_t src[4] = {1, 2, 3, 4};
  velmo::LeftPad(dst, 6, src, 4);
  EXPECT_EQ(Bytes(dst, dst + 6), Bytes({0, 0, 1, 2, 3, 4}));
  velmo::LeftPad(dst, 3, src, 4);
  EXPECT_EQ(Bytes(dst, dst + 3), Bytes({1, 2, 3}));
}

TEST(CertVerify, LeafAndCaRules) {
  auto leaf = [](const char* name, int chainLength) {
    Bytes c = Der(name);
    return velmo::X509CheckLeafExtensions(c.data(), int(c.size()), chainLength);
  };
  auto ca = [](const char* name, int depth) {
    Bytes c = Der(name);
    return velmo::X509CheckCaConstraints(c.data(), int(c.size()), depth, 1);
  };
  EXPECT_TRUE(leaf("good", 3));
  EXPECT_TRUE(leaf("leaf-v1", 1));
  EXPECT_TRUE(leaf("leaf-anyeku", 1));
  EXPECT_FALSE(leaf("leaf-clientauth", 1));
  EXPECT_TRUE(leaf("leaf-selfca", 1));
  EXPECT_FALSE(leaf("leaf-selfca", 2));
  EXPECT_FALSE(leaf("int1", 1));  // a CA that is not self-issued
  EXPECT_TRUE(leaf("leaf-policies", 1));
  EXPECT_TRUE(ca("int1", 5));
  EXPECT_TRUE(ca("int2-pathlen0", 0));
  EXPECT_FALSE(ca("int2-pathlen0", 1));
  EXPECT_FALSE(ca("int-nobc", 0));
  EXPECT_FALSE(ca("int-cafalse", 0));
  EXPECT_FALSE(ca("int-nocertsign", 0));
  EXPECT_FALSE(ca("int-nc", 0));
  EXPECT_FALSE(ca("good", 0));
  EXPECT_FALSE(ca("leaf-v1", 0));
}

// A copy of `good` whose subjectAltName holds the given GeneralNames.
Bytes WithNames(const std::vector<Bytes>& names) {
  CertParts p = Split(Der("good"));
  static const Bytes kSan = {0x06, 0x03, 0x55, 0x1d, 0x11};
  Bytes ext = Enc(0x30, Cat({kSan, Enc(0x04, Enc(0x30, Cat(names)))}));
  p.tbs.back() = Tlv{0xA3, Enc(0x30, ext)};
  return p.Build();
}

Bytes Dns(const std::string& s) { return Enc(0x82, Bytes(s.begin(), s.end())); }
Bytes Ip(const Bytes& b) { return Enc(0x87, b); }

TEST(CertVerify, HostNames) {
  Bytes names = Der("leaf-names");
  struct Case {
    const char* host;
    bool match;
  };
  // leaf-names: *.wild.velmo.test, exact.velmo.test, *.velmo, a*.velmo.test,
  // the dNSName "10.0.0.9", IP 10.0.0.1, IP 2001:db8::1.
  const Case cases[] = {
      {"a.wild.velmo.test", true},   {"A.WILD.VELMO.TEST", true},  {"wild.velmo.test", false},
      {"x.a.wild.velmo.test", false}, {".wild.velmo.test", false}, {"*.wild.velmo.test", false},
      {"exact.velmo.test", true},    {"EXACT.Velmo.Test", true},   {"exact.velmo.test.", false},
      {"xexact.velmo.test", false},  {"a.velmo", false},           {"ab.velmo.test", false},
      {"a.velmo.test", false},       {"10.0.0.1", true},           {"[10.0.0.1]", true},
      {"10.0.0.2", false},           {"2001:db8::1", true},        {"[2001:db8::1]", true},
      {"2001:DB8:0::1", true},       {"2001:db8::2", false},       {"10.0.0.9", true},
      {"010.0.0.9", false},          {"names.velmo.test", false},  {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmo::X509MatchHostName(names.data(), int(names.size()), c.host, int(strlen(c.host))), c.match)
        << c.host;

  // An iPAddress of 8 bytes met before the matching entry fails the match;
  // met after it, it is not reached.
  Bytes bad = WithNames({Ip({10, 0, 0, 0, 255, 0, 0, 0}), Ip({10, 0, 0, 1})});
  Bytes late = WithNames({Ip({10, 0, 0, 1}), Ip({10, 0, 0, 0, 255, 0, 0, 0})});
  EXPECT_FALSE(velmo::X509MatchHostName(bad.data(), int(bad.size()), "10.0.0.1", 8));
  EXPECT_TRUE(velmo::X509MatchHostName(late.data(), int(late.size()), "10.0.0.1", 8));
  // Wildcard shapes.
  Bytes w = WithNames({Dns("*.b.c"), Dns("*.c"), Dns("a*.x.y"), Dns("*..z.w"), Dns("*.q.r."), Dns("*.*.s.t")});
  const Case wild[] = {{"a.b.c", true}, {"A.B.C", true}, {"b.c", false}, {"x.a.b.c", false}, {".b.c", false},
                       {"x.c", false},  {"ab.x.y", false}, {"a.x.y", false}, {"k.q.r", false}, {"m.n.s.t", false}};
  for (const Case& c : wild)
    EXPECT_EQ(velmo::X509MatchHostName(w.data(), int(w.size()), c.host, int(strlen(c.host))), c.match) << c.host;
  // A truncated GeneralName ends the walk with false.
  Bytes trunc = WithNames({Dns("x.y"), Bytes{0x82, 0x05, 'a'}});
  EXPECT_FALSE(velmo::X509MatchHostName(trunc.data(), int(trunc.size()), "z.y", 3));
  // No subjectAltName: nothing matches, whatever the common name says.
  Bytes v1 = Der("leaf-v1");
  EXPECT_FALSE(velmo::X509MatchHostName(v1.data(), int(v1.size()), "v1.velmo.test", 13));
}

TEST(CertVerify, IpTexts) {
  struct Case {
    const char* text;
    int len;  // 0: refused
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"::", 16, Bytes(16, 0)},
      {"::1", 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"1::", 16, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"fe80::1:2", 16, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
      {"::ffff:1.2.3.4", 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}},
      {"1:2:3:4:5:6:7:8", 16, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"1:2:3:4:5:6:7::", 16, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"1:2:3:4::5:6:7:8", 16, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},  // "::" for no group
      {"[::1]", 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {":1", 0, {}},
      {"1:", 0, {}},
      {"1:::2", 0, {}},
      {"fffff::", 0, {}},
      {"1::2::3", 0, {}},
      {"1:2:3:4:5:6:7", 0, {}},
      {"1:2:3:4:5:6:7:8:9", 0, {}},
      {"::g", 0, {}},
      {"[::1", 0, {}},
      {"[]", 0, {}},
      {"01.2.3.4", 4, {1, 2, 3, 4}},
      {"255.255.255.255", 4, {255, 255, 255, 255}},
      {"1.2.3", 0, {}},
      {"256.1.1.1", 0, {}},
      {"1.2.3.4.5", 0, {}},
      {"1..3.4", 0, {}},
      {"0001.2.3.4", 0, {}},
      {"1.2.3.4 ", 0, {}},
      {"::1.2.3", 0, {}},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    int len = 0;
    bool ok = velmo::ParseIpLiteral(c.text, int(strlen(c.text)), out, &len);
    EXPECT_EQ(ok ? len : 0, c.len) << c.text;
    if (ok) {
      EXPECT_EQ(Bytes(out, out + len), c.bytes) << c.text;
    }
  }
  // Python's ipaddress texts (RFC 5952) parse back to their bytes.
  struct Row {
    uint8_t bytes[16];
    const char* text;
  };
  static const Row kRows[] = {
#include "Ipv6TextCases.inc"
  };
  for (const Row& r : kRows) {
    uint8_t out[16];
    ASSERT_TRUE(velmo::ParseIpv6Text(r.text, int(strlen(r.text)), out)) << r.text;
    EXPECT_EQ(Bytes(out, out + 16), Bytes(r.bytes, r.bytes + 16)) << r.text;
  }
}

TEST(CertVerify, PemDecoding) {
  auto pem = [](const std::string& body, const std::string& label = "CERTIFICATE") {
    return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
  };
  struct Case {
    std::string text;
    const char* label;
    int result;
  };
  const Case cases[] = {
      {pem("Zg=="), "CERTIFICATE", 1},
      {pem("Zg="), "CERTIFICATE", -1},       // incomplete group
      {pem("Zh=="), "CERTIFICATE", -1},      // non-zero pad bits
      {pem("Zm8="), "CERTIFICATE", 2},
      {pem("Zm9="), "CERTIFICATE", -1},
      {pem("Zm9v"), nullptr, 3},
      {pem("Zm 9\tv\r"), nullptr, 3},
      {pem(""), nullptr, 0},
      {pem("Zg==Zg=="), nullptr, -1},        // data after padding
      {pem("Z==="), nullptr, -1},
      {pem("Zm9v!"), nullptr, -1},
      {pem("Zm9v", "A-B"), nullptr, -1},     // '-' in the label
      {pem("Zm9v", std::string(65, 'A')), nullptr, -1},
      {pem("Zm9v", std::string(64, 'A')), nullptr, 3},
      {pem("Zm9v", "X509 CRL"), "CERTIFICATE", -1},
      {"-----BEGIN CERTIFICATE-----\nZm9v\n-----END X509 CRL-----\n", nullptr, -1},
      {"-----BEGIN CERTIFICATE-----\nZm9v\n", nullptr, -1},
      {"junk before " + pem("Zm9v") + "junk after", "CERTIFICATE", 3},
      {"no block", nullptr, -1},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {0};
    int n = velmo::PemDecode(c.text.data(), int(c.text.size()), c.label, out, sizeof out);
    EXPECT_EQ(n, c.result) << c.text;
  }
  // Output beyond outMax fails and wipes what was written.
  std::string long6 = pem("Zm9vYmFy");
  uint8_t small[4] = {9, 9, 9, 9};
  EXPECT_EQ(velmo::PemDecode(long6.data(), int(long6.size()), nullptr, small, 4), -1);
  EXPECT_EQ(Bytes(small, small + 4), Bytes({0, 0, 0, 9}));
  // A fixture's PEM decodes to its DER.
  std::string text = Text("good.pem");
  Bytes der = Der("good");
  std::vector<uint8_t> out(4096);
  ASSERT_EQ(velmo::PemDecode(text.data(), int(text.size()), "CERTIFICATE", out.data(), 4096), int(der.size()));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + long(der.size())), der);
  EXPECT_TRUE(velmo::PemCheckLabel("EC PRIVATE KEY", 14));
  EXPECT_FALSE(velmo::PemCheckLabel("", 0));
  EXPECT_FALSE(velmo::PemCheckLabel("A\x7f", 2));
}

TEST(CertVerify, TrustStoreLimitsAndLoading) {
  std::string one = Text("root-p256.pem");
  std::string bundle;
  for (int i = 0; i < 1025; i++) bundle += one;
  velmo::VTrustStore store;
  int added = -1;
  EXPECT_TRUE(velmo::VTrustStore::AddPemText(&store, bundle.data(), int(bundle.size()), &added));
  EXPECT_EQ(added, 1024);
  EXPECT_EQ(store.count, 1024);
  EXPECT_EQ(store.capacity, 1024);
  velmo::VCertRecord extra = store.items[0];
  EXPECT_FALSE(velmo::VTrustStore::Add(&store, &extra));
  EXPECT_EQ(store.count, 1024);
  velmo::VTrustStore::Clear(&store);
  EXPECT_EQ(store.items, nullptr);

  // Reserve: 16, then doubling, or exactly n.
  EXPECT_TRUE(velmo::VTrustStore::Reserve(&store, 1));
  EXPECT_EQ(store.capacity, 16);
  EXPECT_TRUE(velmo::VTrustStore::Reserve(&store, 17));
  EXPECT_EQ(store.capacity, 32);
  EXPECT_TRUE(velmo::VTrustStore::Reserve(&store, 100));
  EXPECT_EQ(store.capacity, 100);
  EXPECT_FALSE(velmo::VTrustStore::Reserve(&store, 1025));
  velmo::VTrustStore::Clear(&store);

  // Unparsable and oversized blocks are skipped, the rest is added.
  std::string mixed = "-----BEGIN CERTIFICATE-----\nZm9v\n-----END CERTIFICATE-----\n" + one +
                      "-----BEGIN CERTIFICATE-----\n" + std::string(6000, 'A') + "\n-----END CERTIFICATE-----\n" +
                      Text("root-ed25519.pem");
  EXPECT_TRUE(velmo::VTrustStore::AddPemText(&store, mixed.data(), int(mixed.size()), &added));
  EXPECT_EQ(added, 2);
  velmo::VTrustStore::Clear(&store);

  int n = -1;
  std::string path = Dir() + "root-rsa2048.pem";
  EXPECT_TRUE(velmo::VTrustStore::LoadPemFile(&store, path.c_str(), &n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(velmo::VTrustStore::LoadPemFile(&store, (Dir() + "missing.pem").c_str(), &n));
  EXPECT_FALSE(velmo::VTrustStore::LoadPemFile(&store, (Dir() + "good.der").c_str(), &n));
  EXPECT_FALSE(velmo::VTrustStore::LoadPemFile(&store, "", &n));
  velmo::VTrustStore::Clear(&store);

  // An empty store verifies nothing; bad arguments are refused.
  Bytes good = Der("good"), int2 = Der("int2"), int1 = Der("int1");
  const uint8_t* certs[] = {good.data(), int2.data(), int1.data()};
  int lens[] = {int(good.size()), int(int2.size()), int(int1.size())};
  EXPECT_FALSE(velmo::VTrustStore::VerifyChain(&store, certs, lens, 3, "good.velmo.test", 15, kNow14));
  velmo::VCertRecord root = Record(Der("root-p256"));
  velmo::VTrustStore::Add(&store, &root);
  EXPECT_TRUE(velmo::VTrustStore::VerifyChain(&store, certs, lens, 3, "good.velmo.test", 15, kNow14));
  EXPECT_FALSE(velmo::VTrustStore::VerifyChain(&store, certs, lens, 0, "good.velmo.test", 15, kNow14));
  EXPECT_FALSE(velmo::VTrustStore::VerifyChain(&store, certs, lens, 3, nullptr, 15, kNow14));
  EXPECT_FALSE(velmo::VTrustStore::VerifyChain(&store, certs, lens, 3, "good.velmo.test", 15, nullptr));
  EXPECT_FALSE(velmo::VTrustStore::VerifyChain(&store, certs, lens, 3, "", 0, kNow14));
  velmo::VTrustStore::Clear(&store);
}

}  // namespace
