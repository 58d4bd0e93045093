// The TLS 1.2 functions: the ClientHello bytes, PRF and key block against
// `openssl kdf TLS1-PRF`, records against python3-cryptography's AESGCM,
// ServerKeyExchange signatures made by `openssl dgst` (tests/Net/certs/
// tls12.txt), the parsers' edges, and full handshakes with
// `openssl s_server -tls1_2` by a small driver made only of these functions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "NetCertFixtures.h"
#include "UnixHost.h"
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "VSocket.h"
#include "VTls12.h"
#include "VX509.h"

using namespace netcerts;

namespace {

bool InCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

Bytes HexOrEmpty(const std::string& s) { return s == "-" ? Bytes() : FromHex(s); }

TEST(Tls12, ClientHelloBytes) {
  uint8_t random[32];
  for (int i = 0; i < 32; i++) random[i] = uint8_t(0xA0 + i);
  uint8_t out[400];
  memset(out, 0xEE, sizeof out);
  int n = velmo::Tls12BuildClientHello(random, nullptr, 0, out, sizeof out, nullptr, 0);
  // The layout of RFC 5246 §7.4.1.2 with the extensions of RFC 8422 §5.1
  // and RFC 5246 §7.4.1.4.1, written out by hand.
  Bytes expect = Cat({FromHex("010000590303"), Bytes(random, random + 32),
                      FromHex("00"                                  // session id
                              "0008c02bc02fc02cc030"                 // suites
                              "0100"                                 // compression
                              "0028"                                 // extensions
                              "000a00060004" "00170018"              // supported_groups
                              "000b00020100"                         // ec_point_formats
                              "000d00140012"                         // signature_algorithms
                              "040304010503050108040805060306010806")});
  ASSERT_EQ(n, 93);
  EXPECT_EQ(Bytes(out, out + n), expect);
  EXPECT_EQ(out[93], 0xEE);
  // Three extensions, nothing else: walk them.
  int ext = 0;
  for (int at = 4 + 2 + 32 + 1 + 2 + 8 + 2 + 2; at < n; ext++) at += 4 + (out[at + 2] << 8 | out[at + 3]);
  EXPECT_EQ(ext, 3);

  // A count of 0 with a non-null array still offers the defaults.
  const uint16_t one[1] = {0xC02F};
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, nullptr, 0, out, sizeof out, one, 0), 93);
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, nullptr, 0, out, sizeof out, one, 1), 87);
  EXPECT_EQ(Bytes(out + 39, out + 43), FromHex("0002c02f"));

  // server_name (RFC 6066 §3), unchanged.
  std::string host = "Good.Velmo.Test";
  n = velmo::Tls12BuildClientHello(random, host.data(), int(host.size()), out, sizeof out, nullptr, 0);
  ASSERT_EQ(n, 94 + 15 + 8);
  EXPECT_EQ(Bytes(out + 53, out + 53 + 9), FromHex("00000014001200000f"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 62, 15), host);

  // Limits: 255 bytes of name fit in 357; 256, 17 suites or a short buffer
  // give -1 and write nothing.
  std::string name255(255, 'a'), name256(256, 'a');
  std::vector<uint8_t> big(400, 0xEE);
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, name255.data(), 255, big.data(), 357, nullptr, 0), 357);
  std::fill(big.begin(), big.end(), 0xEE);
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, name255.data(), 255, big.data(), 356, nullptr, 0), -1);
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, name256.data(), 256, big.data(), 400, nullptr, 0), -1);
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, name255.data(), -1, big.data(), 400, nullptr, 0), -1);
  uint16_t seventeen[17];
  for (uint16_t& s : seventeen) s = 0xC02B;
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, nullptr, 0, big.data(), 400, seventeen, 17), -1);
  EXPECT_EQ(velmo::Tls12BuildClientHello(random, nullptr, 0, big.data(), 92, nullptr, 0), -1);
  EXPECT_EQ(std::count(big.begin(), big.end(), 0xEE), 400);

  uint8_t point[65] = {4};
  EXPECT_EQ(velmo::Tls12BuildClientKeyExchange(point, 65, out, 70), 70);
  EXPECT_EQ(Bytes(out, out + 6), FromHex("100000424104"));
  EXPECT_EQ(velmo::Tls12BuildClientKeyExchange(point, 65, out, 69), -1);
  EXPECT_EQ(velmo::Tls12BuildClientKeyExchange(point, 256, out, 400), -1);
  uint8_t vd[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(velmo::Tls12BuildFinished(vd, out, 16), 16);
  EXPECT_EQ(Bytes(out, out + 16), FromHex("1400000c0102030405060708090a0b0c"));
  EXPECT_EQ(velmo::Tls12BuildFinished(vd, out, 15), -1);

  int keyLen = 0, hashKind = -1;
  bool ecdsa = false;
  EXPECT_TRUE(velmo::Tls12SuiteParams(0xC02C, &keyLen, &hashKind, &ecdsa));
  EXPECT_EQ(keyLen, 32);
  EXPECT_EQ(hashKind, 1);
  EXPECT_TRUE(ecdsa);
  EXPECT_TRUE(velmo::Tls12SuiteParams(0xC02F, &keyLen, &hashKind, &ecdsa));
  EXPECT_EQ(keyLen, 16);
  EXPECT_EQ(hashKind, 0);
  EXPECT_FALSE(ecdsa);
  keyLen = 99;
  EXPECT_FALSE(velmo::Tls12SuiteParams(0x1301, &keyLen, nullptr, nullptr));
  EXPECT_EQ(keyLen, 99);
}

TEST(Tls12, PrfAndKeyBlockAgainstOpenSsl) {
  int rows = 0;
  for (const auto& r : Rows("tls12.txt")) {
    if (r[0] != "prf") continue;
    rows++;
    int kind = r[1] == "SHA384" ? 1 : 0;
    Bytes secret = FromHex(r[2]), seed = FromHex(r[4]), want = FromHex(r[6]);
    std::string label = r[3];
    for (char& c : label)
      if (c == '_') c = ' ';
    int len = std::stoi(r[5]);
    SCOPED_TRACE(r[1] + " " + label);
    std::vector<uint8_t> out(size_t(len), 0);
    velmo::Tls12Prf(kind, secret.data(), int(secret.size()), label.c_str(), seed.data(), int(seed.size()), out.data(),
                    len);
    EXPECT_EQ(out, want);
    if (label == "master secret" && seed.size() == 64 && len == 48) {
      uint8_t ms[48] = {0};
      velmo::Tls12MasterSecret(kind, secret.data(), int(secret.size()), seed.data(), seed.data() + 32, ms);
      EXPECT_EQ(Bytes(ms, ms + 48), want);
    }
    if (label == "key expansion") {
      // The seed is server random || client random; the block splits into
      // client key, server key, client IV (bytes 2k..2k+3), server IV.
      int k = len == 40 ? 16 : 32;
      ASSERT_EQ(secret.size(), 48u);
      uint8_t ck[32], sk[32], ci[4], si[4];
      velmo::Tls12KeyExpansion(kind, k, secret.data(), seed.data() + 32, seed.data(), ck, sk, ci, si);
      EXPECT_EQ(Bytes(ck, ck + k), Bytes(want.begin(), want.begin() + k));
      EXPECT_EQ(Bytes(sk, sk + k), Bytes(want.begin() + k, want.begin() + 2 * k));
      EXPECT_EQ(Bytes(ci, ci + 4), Bytes(want.begin() + 2 * k, want.begin() + 2 * k + 4));
      EXPECT_EQ(Bytes(si, si + 4), Bytes(want.begin() + 2 * k + 4, want.end()));
      // keyLen 24 writes nothing.
      uint8_t untouched[32];
      memset(untouched, 0x5A, sizeof untouched);
      velmo::Tls12KeyExpansion(kind, 24, secret.data(), seed.data() + 32, seed.data(), untouched, sk, ci, si);
      EXPECT_EQ(Bytes(untouched, untouched + 32), Bytes(32, 0x5A));
    }
    if (len == 12 && label.find("finished") != std::string::npos) {
      uint8_t vd[12] = {0};
      velmo::Tls12FinishedVerifyData(kind, secret.data(), label.c_str(), seed.data(), int(seed.size()), vd);
      EXPECT_EQ(Bytes(vd, vd + 12), want);
    }
  }
  EXPECT_EQ(rows, 8);

  // Label and seed share 512 bytes: a 13-byte label takes 499 bytes of
  // seed, not 500.
  Bytes seed(500, 7);
  uint8_t out[16];
  memset(out, 0, sizeof out);
  velmo::Tls12Prf(0, seed.data(), 8, "key expansion", seed.data(), 499, out, 16);
  EXPECT_NE(Bytes(out, out + 16), Bytes(16, 0));
  memset(out, 0, sizeof out);
  velmo::Tls12Prf(0, seed.data(), 8, "key expansion", seed.data(), 500, out, 16);
  EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0));
  velmo::Tls12Prf(1, nullptr, 4, "x", seed.data(), 4, out, 16);
  EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0));
}

TEST(Tls12, RecordsAgainstAesGcm) {
  int rows = 0;
  for (const auto& r : Rows("tls12.txt")) {
    if (r[0] != "record") continue;
    rows++;
    Bytes key = FromHex(r[1]), iv = FromHex(r[2]), plain = HexOrEmpty(r[5]), body = FromHex(r[6]);
    uint64_t seq = std::stoull(r[3]);
    uint8_t type = uint8_t(std::stoi(r[4]));
    SCOPED_TRACE(std::to_string(key.size()) + " " + std::to_string(plain.size()));
    std::vector<uint8_t> out(plain.size() + 24);
    ASSERT_EQ(velmo::Tls12SealRecord(key.data(), int(key.size()), iv.data(), seq, type, 0x0303, plain.data(),
                                     int(plain.size()), out.data()),
              int(plain.size()) + 24);
    EXPECT_EQ(out, body);
    std::vector<uint8_t> back(plain.size() + 1, 0xEE);
    EXPECT_EQ(velmo::Tls12OpenRecord(key.data(), int(key.size()), iv.data(), seq, type, 0x0303, body.data(),
                                     int(body.size()), back.data(), int(plain.size())),
              int(plain.size()));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + long(plain.size())), plain);
    // A flipped tag bit, the wrong sequence number or content type: -1,
    // and the output wiped.
    Bytes bad = body;
    bad.back() ^= 1;
    EXPECT_EQ(velmo::Tls12OpenRecord(key.data(), int(key.size()), iv.data(), seq, type, 0x0303, bad.data(),
                                     int(bad.size()), back.data(), int(plain.size())),
              -1);
    EXPECT_EQ(velmo::Tls12OpenRecord(key.data(), int(key.size()), iv.data(), seq + 1, type, 0x0303, body.data(),
                                     int(body.size()), back.data(), int(plain.size())),
              -1);
    EXPECT_EQ(velmo::Tls12OpenRecord(key.data(), int(key.size()), iv.data(), seq, uint8_t(type ^ 1), 0x0303,
                                     body.data(), int(body.size()), back.data(), int(plain.size())),
              -1);
    if (!plain.empty()) {
      EXPECT_EQ(back[0], 0);
    }
    if (!plain.empty()) {
      EXPECT_EQ(velmo::Tls12OpenRecord(key.data(), int(key.size()), iv.data(), seq, type, 0x0303, body.data(),
                                       int(body.size()), back.data(), int(plain.size()) - 1),
                -1);
    }
  }
  EXPECT_EQ(rows, 7);

  uint8_t key[32] = {1}, iv[4] = {2}, out[16384 + 25];
  std::vector<uint8_t> big(16385, 3);
  EXPECT_EQ(velmo::Tls12SealRecord(key, 16, iv, 0, 23, 0x0303, big.data(), 16384, out), 16384 + 24);
  EXPECT_EQ(velmo::Tls12SealRecord(key, 16, iv, 0, 23, 0x0303, big.data(), 16385, out), -1);
  EXPECT_EQ(velmo::Tls12SealRecord(key, 24, iv, 0, 23, 0x0303, big.data(), 16, out), -1);
  EXPECT_EQ(velmo::Tls12SealRecord(key, 16, iv, 0, 23, 0x0303, nullptr, 1, out), -1);
  EXPECT_EQ(velmo::Tls12SealRecord(key, 32, iv, 0, 23, 0x0303, nullptr, 0, out), 24);
  EXPECT_EQ(velmo::Tls12OpenRecord(key, 32, iv, 0, 23, 0x0303, out, 24, out + 100, 0), 0);
  EXPECT_EQ(velmo::Tls12OpenRecord(key, 32, iv, 0, 23, 0x0303, out, 23, out + 100, 10), -1);
  EXPECT_EQ(velmo::Tls12OpenRecord(key, 32, iv, 0, 23, 0x0303, out, 24, out + 100, -1), -1);
}

TEST(Tls12, ParserEdges) {
  // ServerHello: 38 bytes, empty session id, no extensions.
  Bytes hello = Cat({FromHex("0303"), Bytes(32, 0x11), FromHex("00c02f00")});
  ASSERT_EQ(hello.size(), 38u);
  uint8_t random[32];
  uint16_t suite = 0;
  EXPECT_TRUE(velmo::Tls12ParseServerHello(hello.data(), 38, random, &suite));
  EXPECT_EQ(suite, 0xC02F);
  EXPECT_EQ(random[31], 0x11);
  hello[37] = 1;  // compression method 1
  EXPECT_FALSE(velmo::Tls12ParseServerHello(hello.data(), 38, random, &suite));
  EXPECT_FALSE(velmo::Tls12ParseServerHello(hello.data(), 37, random, &suite));
  Bytes withId = Cat({FromHex("0303"), Bytes(32, 0x11), FromHex("20"), Bytes(32, 9), FromHex("c030000000")});
  EXPECT_TRUE(velmo::Tls12ParseServerHello(withId.data(), int(withId.size()), random, &suite));
  EXPECT_EQ(suite, 0xC030);
  EXPECT_FALSE(velmo::Tls12ParseServerHello(withId.data(), 38 + 31, random, &suite));  // id runs past
  Bytes v301 = Cat({FromHex("0301"), Bytes(32, 0x11), FromHex("00c02f00")});
  EXPECT_FALSE(velmo::Tls12ParseServerHello(v301.data(), 38, random, &suite));

  // ServerKeyExchange.
  Bytes ske = Cat({FromHex("03001741"), Bytes(65, 4), FromHex("04030003"), FromHex("aabbcc")});
  uint16_t curve = 0, scheme = 0;
  const uint8_t *point = nullptr, *sig = nullptr, *params = nullptr;
  int pointLen = 0, sigLen = 0, paramsLen = 0;
  EXPECT_TRUE(velmo::Tls12ParseServerKeyExchange(ske.data(), int(ske.size()), &curve, &point, &pointLen, &scheme, &sig,
                                                 &sigLen, &params, &paramsLen));
  EXPECT_EQ(curve, 23);
  EXPECT_EQ(pointLen, 65);
  EXPECT_EQ(scheme, 0x0403);
  EXPECT_EQ(sigLen, 3);
  EXPECT_EQ(paramsLen, 69);
  EXPECT_EQ(params, ske.data());
  EXPECT_FALSE(velmo::Tls12ParseServerKeyExchange(ske.data(), int(ske.size()) - 1, &curve, &point, &pointLen,
                                                  &scheme, &sig, &sigLen, &params, &paramsLen));
  Bytes notNamed = ske;
  notNamed[0] = 1;
  EXPECT_FALSE(velmo::Tls12ParseServerKeyExchange(notNamed.data(), int(notNamed.size()), &curve, &point, &pointLen,
                                                  &scheme, &sig, &sigLen, &params, &paramsLen));

  // Certificate head.
  Bytes certs = FromHex("000008" "000005" "0102030405");
  const uint8_t* leaf = nullptr;
  int leafLen = 0;
  EXPECT_TRUE(velmo::Tls12ParseHandshakeHeader(certs.data(), int(certs.size()), &leaf, &leafLen));
  EXPECT_EQ(leafLen, 5);
  EXPECT_EQ(leaf, certs.data() + 6);
  EXPECT_FALSE(velmo::Tls12ParseHandshakeHeader(certs.data(), int(certs.size()) - 1, &leaf, &leafLen));
  Bytes listTooLong = FromHex("000009" "000005" "0102030405");
  EXPECT_FALSE(velmo::Tls12ParseHandshakeHeader(listTooLong.data(), int(listTooLong.size()), &leaf, &leafLen));

  // CertificateRequest.
  struct Case {
    const char* hex;
    bool ok;
  };
  const Case requests[] = {
      {"0101" "0004" "04030804" "0000", true},
      {"020140" "0002" "0401" "0006" "0004" "61626364", true},
      {"0101" "0003" "040308" "0000", false},       // odd signature-algorithms length
      {"00" "0004" "04030804" "0000", false},       // empty certificate_types
      {"0101" "0004" "04030804" "0002" "0000", false},  // zero-length name
      {"0101" "0004" "04030804" "0003" "0001", false},  // CA list runs past the end
      {"0101" "0004" "04030804" "0000" "00", false},     // CA list short of the end
      {"0101" "0000" "0000" "0000", false},              // no signature algorithms
  };
  for (const Case& c : requests) {
    Bytes b = FromHex(c.hex);
    const uint8_t *types = nullptr, *schemes = nullptr;
    int typeCount = 0, schemeCount = 0;
    EXPECT_EQ(velmo::Tls12ParseCertificateRequest(b.data(), int(b.size()), &types, &typeCount, &schemes,
                                                  &schemeCount),
              c.ok)
        << c.hex;
  }
  Bytes req = FromHex("0101" "0004" "04030804" "0000");
  const uint8_t *types = nullptr, *schemes = nullptr;
  int typeCount = 0, schemeCount = 0;
  ASSERT_TRUE(velmo::Tls12ParseCertificateRequest(req.data(), int(req.size()), &types, &typeCount, &schemes,
                                                  &schemeCount));
  EXPECT_EQ(typeCount, 1);
  EXPECT_EQ(schemeCount, 2);
}

TEST(Tls12, ServerKeyExchangeSignatures) {
  int rows = 0;
  for (const auto& r : Rows("tls12.txt")) {
    if (r[0] != "ske") continue;
    rows++;
    uint16_t scheme = uint16_t(std::stoi(r[1], nullptr, 16));
    Bytes cert = Der(r[2]), data = FromHex(r[3]), sig = FromHex(r[4]);
    SCOPED_TRACE(r[1] + " " + r[2]);
    EXPECT_TRUE(velmo::Tls12VerifyServerKeyExchange(scheme, cert.data(), int(cert.size()), data.data(),
                                                    int(data.size()), sig.data(), int(sig.size())));
    Bytes other = data;
    other[0] ^= 1;
    EXPECT_FALSE(velmo::Tls12VerifyServerKeyExchange(scheme, cert.data(), int(cert.size()), other.data(),
                                                     int(other.size()), sig.data(), int(sig.size())));
    // The same signature under another hash byte or signature kind.
    uint16_t otherHash = uint16_t(scheme ^ 0x0300);  // 4 <-> 7, 5 <-> 6
    EXPECT_FALSE(velmo::Tls12VerifyServerKeyExchange(otherHash, cert.data(), int(cert.size()), data.data(),
                                                     int(data.size()), sig.data(), int(sig.size())));
  }
  EXPECT_EQ(rows, 10);
  // 0x0804 with an ECDSA certificate, 0x0807 and 0x0402 are refused.
  Bytes ec = Der("tls-p256"), data(32, 1), sig(64, 2);
  for (uint16_t scheme : {0x0804, 0x0807, 0x0402})
    EXPECT_FALSE(velmo::Tls12VerifyServerKeyExchange(scheme, ec.data(), int(ec.size()), data.data(), 32, sig.data(),
                                                     64));
  uint8_t digest[64];
  EXPECT_EQ(velmo::Tls12HashForScheme(4, data.data(), 32, digest), 32);
  EXPECT_EQ(velmo::Tls12HashForScheme(6, data.data(), 32, digest), 64);
  EXPECT_EQ(velmo::Tls12HashForScheme(2, data.data(), 32, digest), 0);
}

// --- A handshake driver made only of the functions above ---------------------

class Driver {
 public:
  std::string error;
  uint16_t suite = 0;
  std::string reply;

  bool Run(uint16_t port, const char* host, const velmo::VCertRecord& anchor) {
    if (!sock_.Connect(velmo::VString("127.0.0.1"), port, 10000, nullptr)) return Fail("connect");
    sock_.SetTimeout(20000);
    uint8_t cr[32], sr[32];
    if (!velmo::RandomFill(cr, 32)) return Fail("random");
    uint8_t msg[512];
    int n = velmo::Tls12BuildClientHello(cr, host, int(strlen(host)), msg, sizeof msg, nullptr, 0);
    if (n < 0 || !SendPlain(22, msg, n)) return Fail("ClientHello");
    Add(msg, n);

    Bytes body;
    uint8_t type = 0;
    if (!NextMessage(&type, &body) || type != 2) return Fail("no ServerHello");
    if (!velmo::Tls12ParseServerHello(body.data(), int(body.size()), sr, &suite)) return Fail("ServerHello");
    int keyLen = 0, hashKind = 0;
    bool isEcdsa = false;
    if (!velmo::Tls12SuiteParams(suite, &keyLen, &hashKind, &isEcdsa)) return Fail("suite");
    if (!NextMessage(&type, &body) || type != 11) return Fail("no Certificate");
    const uint8_t* leaf = nullptr;
    int leafLen = 0;
    if (!velmo::Tls12ParseHandshakeHeader(body.data(), int(body.size()), &leaf, &leafLen)) return Fail("Certificate");
    Bytes leafCopy(leaf, leaf + leafLen);
    const uint8_t* chain[1] = {leafCopy.data()};
    int lens[1] = {leafLen};
    if (!velmo::VerifyChainWithAnchor(chain, lens, 1, &anchor, host, int(strlen(host)), kNow14))
      return Fail("certificate not trusted");
    if (!NextMessage(&type, &body) || type != 12) return Fail("no ServerKeyExchange");
    uint16_t curve = 0, scheme = 0;
    const uint8_t *point = nullptr, *sig = nullptr, *params = nullptr;
    int pointLen = 0, sigLen = 0, paramsLen = 0;
    if (!velmo::Tls12ParseServerKeyExchange(body.data(), int(body.size()), &curve, &point, &pointLen, &scheme, &sig,
                                            &sigLen, &params, &paramsLen))
      return Fail("ServerKeyExchange");
    if (isEcdsa != ((scheme & 0xff) == 3)) return Fail("signature kind does not fit the suite");
    int coord = curve == 23 ? 32 : curve == 24 ? 48 : 0;
    if (coord == 0 || pointLen != 2 * coord + 1 || point[0] != 4) return Fail("curve or point");
    Bytes signedData = Cat({Bytes(cr, cr + 32), Bytes(sr, sr + 32), Bytes(params, params + paramsLen)});
    if (!velmo::Tls12VerifyServerKeyExchange(scheme, leafCopy.data(), leafLen, signedData.data(),
                                             int(signedData.size()), sig, sigLen))
      return Fail("ServerKeyExchange signature");
    Bytes peer(point + 1, point + pointLen);
    if (!NextMessage(&type, &body) || type != 14) return Fail("no ServerHelloDone");

    uint8_t priv[48], pub[97], shared[48];
    pub[0] = 4;
    bool ok = false;
    for (int i = 0; i < 8 && !ok; i++) {
      if (!velmo::RandomFill(priv, coord)) return Fail("random");
      ok = coord == 32 ? velmo::P256PublicKey(priv, pub + 1) : velmo::P384PublicKey(priv, pub + 1);
    }
    if (!ok) return Fail("key");
    ok = coord == 32 ? velmo::P256Ecdh(priv, peer.data(), shared) : velmo::P384Ecdh(priv, peer.data(), shared);
    velmo::SecureZero(priv, sizeof priv);
    if (!ok) return Fail("ECDH");
    n = velmo::Tls12BuildClientKeyExchange(pub, 2 * coord + 1, msg, sizeof msg);
    if (n < 0 || !SendPlain(22, msg, n)) return Fail("ClientKeyExchange");
    Add(msg, n);
    uint8_t master[48];
    velmo::Tls12MasterSecret(hashKind, shared, coord, cr, sr, master);
    velmo::SecureZero(shared, sizeof shared);
    velmo::Tls12KeyExpansion(hashKind, keyLen, master, cr, sr, keys_.clientKey, keys_.serverKey, keys_.clientIv,
                             keys_.serverIv);
    keyLen_ = keyLen;

    const uint8_t ccs = 1;
    if (!SendPlain(20, &ccs, 1)) return Fail("ChangeCipherSpec");
    uint8_t hash[48], vd[12];
    int hashLen = Hash(hashKind, hash);
    velmo::Tls12FinishedVerifyData(hashKind, master, "client finished", hash, hashLen, vd);
    n = velmo::Tls12BuildFinished(vd, msg, sizeof msg);
    if (!SendSealed(22, msg, n)) return Fail("Finished");
    Add(msg, n);

    Bytes rec;
    if (!ReadRecord(&type, &rec) || type != 20 || rec != Bytes{1}) return Fail("no server ChangeCipherSpec");
    if (!ReadRecord(&type, &rec) || type != 22) return Fail("no server Finished");
    uint8_t plain[16400];
    n = velmo::Tls12OpenRecord(keys_.serverKey, keyLen_, keys_.serverIv,
                               serverSeq_++, 22, 0x0303, rec.data(), int(rec.size()), plain, sizeof plain);
    hashLen = Hash(hashKind, hash);
    velmo::Tls12FinishedVerifyData(hashKind, master, "server finished", hash, hashLen, vd);
    uint8_t want[16];
    if (velmo::Tls12BuildFinished(vd, want, 16) != 16) return Fail("the Finished message does not build");
    if (n != 16 || !velmo::CtMemEqual(plain, want, 16)) return Fail("server Finished does not verify");
    velmo::SecureZero(master, sizeof master);

    const char line[] = "hello from velmo\n";
    if (!SendSealed(23, reinterpret_cast<const uint8_t*>(line), int(strlen(line)))) return Fail("data");
    while (reply.find('\n') == std::string::npos) {
      if (!ReadRecord(&type, &rec)) return Fail("no reply");
      n = velmo::Tls12OpenRecord(keys_.serverKey, keyLen_, keys_.serverIv, serverSeq_++, type, 0x0303, rec.data(),
                                 int(rec.size()), plain, sizeof plain);
      if (n < 0) return Fail("reply record");
      if (type == 23) reply.append(reinterpret_cast<char*>(plain), size_t(n));
    }
    const uint8_t closeNotify[2] = {1, 0};
    if (!SendSealed(21, closeNotify, 2)) return Fail("close_notify");
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    error = what;
    return false;
  }
  void Add(const uint8_t* p, int n) { transcript_.insert(transcript_.end(), p, p + n); }
  int Hash(int kind, uint8_t* out) {
    if (kind == 1) {
      velmo::Sha384DigestBytes(transcript_.data(), int(transcript_.size()), out);
      return 48;
    }
    velmo::Sha256Digest(transcript_.data(), int(transcript_.size()), out);
    return 32;
  }
  bool SendPlain(uint8_t type, const uint8_t* p, int n) {
    uint8_t h[5] = {type, 3, 3, uint8_t(n >> 8), uint8_t(n)};
    return sock_.WriteAll(h, 5) && sock_.WriteAll(p, n);
  }
  bool SendSealed(uint8_t type, const uint8_t* p, int n) {
    std::vector<uint8_t> out(size_t(n) + 24);
    int m = velmo::Tls12SealRecord(keys_.clientKey, keyLen_, keys_.clientIv, clientSeq_++, type, 0x0303, p, n,
                                   out.data());
    return m > 0 && SendPlain(type, out.data(), m);
  }
  bool ReadRecord(uint8_t* type, Bytes* body) {
    uint8_t h[5];
    if (!sock_.ReadExact(h, 5)) return false;
    int n = (h[3] << 8) | h[4];
    if (h[1] != 3 || n > 16384 + 2048) return false;
    body->assign(size_t(n), 0);
    *type = h[0];
    return n == 0 || sock_.ReadExact(body->data(), uint32_t(n));
  }
  // The next plaintext handshake message (header added to the transcript).
  bool NextMessage(uint8_t* type, Bytes* body) {
    while (pending_.size() < 4 || pending_.size() < 4 + size_t((pending_[1] << 16) | (pending_[2] << 8) | pending_[3])) {
      uint8_t t = 0;
      Bytes rec;
      if (!ReadRecord(&t, &rec) || t != 22) return false;
      pending_.insert(pending_.end(), rec.begin(), rec.end());
    }
    size_t n = size_t((pending_[1] << 16) | (pending_[2] << 8) | pending_[3]);
    *type = pending_[0];
    body->assign(pending_.begin() + 4, pending_.begin() + 4 + long(n));
    Add(pending_.data(), int(4 + n));
    pending_.erase(pending_.begin(), pending_.begin() + 4 + long(n));
    return true;
  }

  velmo::VTcpSocket sock_;
  Bytes transcript_, pending_;
  velmo::VTls12Keys keys_;
  int keyLen_ = 0;
  uint64_t clientSeq_ = 0, serverSeq_ = 0;
};

TEST(Tls12, HandshakesWithOpenSslServer) {
  if (!unixhost::HaveProgram("/usr/bin/openssl")) {
    if (InCi()) FAIL() << "openssl is missing";
    GTEST_SKIP() << "openssl is not installed";
  }
  struct Case {
    const char* cipher;
    const char* cert;
    const char* anchor;
    const char* groups;
    const char* sigalgs;  // null: the server's default
    uint16_t suite;
  };
  const Case cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", "tls-p256", "root-p256", "P-256", nullptr, 0xC02B},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "tls-p384", "root-p384", "P-384", nullptr, 0xC02C},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "tls-p256", "root-p256", "P-384", nullptr, 0xC02C},
      {"ECDHE-ECDSA-AES128-GCM-SHA256", "tls-p384", "root-p384", "P-256", nullptr, 0xC02B},
      {"ECDHE-RSA-AES128-GCM-SHA256", "tls-rsa2048", "root-rsa2048", "P-256", "rsa_pss_rsae_sha256", 0xC02F},
      {"ECDHE-RSA-AES256-GCM-SHA384", "tls-rsa2048", "root-rsa2048", "P-384", "rsa_pss_rsae_sha512", 0xC030},
      {"ECDHE-RSA-AES128-GCM-SHA256", "tls-rsa2048", "root-rsa2048", "P-384", "RSA+SHA256", 0xC02F},
      {"ECDHE-RSA-AES256-GCM-SHA384", "tls-rsa2048", "root-rsa2048", "P-256", "RSA+SHA512", 0xC030},
  };
  std::string dir = unixhost::TempDir("velmo-tls12");
  ASSERT_FALSE(dir.empty());
  // Paths as Linux sees them: the fixtures folder of this checkout.
  std::string certs = std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/";
  if (certs.rfind("Z:", 0) == 0) certs = certs.substr(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + c.cert + " " + c.groups + " " + (c.sigalgs ? c.sigalgs : ""));
    std::string log = dir + "/s_server-" + std::to_string(&c - cases) + ".log";
    std::vector<std::string> argv = {"openssl", "s_server", "-tls1_2", "-naccept", "1", "-accept", "127.0.0.1:0",
                                     "-cert", certs + c.cert + ".pem", "-key", certs + c.cert + ".key", "-cipher",
                                     c.cipher, "-groups", c.groups, "-rev"};
    if (c.sigalgs) argv.insert(argv.end(), {"-sigalgs", c.sigalgs});
    unixhost::Child server;
    ASSERT_TRUE(server.Start(argv, "", "", log));
    uint16_t port = 0;
    ASSERT_TRUE(unixhost::WaitUntil([&] {
      std::string text = unixhost::ReadFile(log);
      size_t at = text.find("ACCEPT 127.0.0.1:");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      port = uint16_t(atoi(text.c_str() + at + 17));
      return port != 0;
    }, 20000)) << unixhost::ReadFile(log);
    Driver d;
    velmo::VCertRecord anchor;
    memset(&anchor, 0, sizeof anchor);
    Bytes root = Der(c.anchor);
    ASSERT_TRUE(velmo::VCertRecord::Parse(root.data(), int(root.size()), &anchor));
    EXPECT_TRUE(d.Run(port, "localhost", anchor)) << d.error << "\n" << unixhost::ReadFile(log);
    EXPECT_EQ(d.suite, c.suite);
    EXPECT_NE(d.reply.find("omlev morf olleh"), std::string::npos) << d.reply;
  }
  unixhost::RemoveTree(dir);
}

}  // namespace
