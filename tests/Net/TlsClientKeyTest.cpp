// Client keys and chains: the scheme choice, CertificateVerify signatures
// against deterministic signatures made by python3-cryptography from the
// same keys (tests/Net/certs/tls13.txt), RSA-PSS checked by verification,
// key-to-certificate matching, the DER splitter's limits, chain ordering and
// the client Certificate and CertificateVerify messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NetCertFixtures.h"
#include "VBigNum.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "VRsa.h"
#include "VTlsClientKey.h"

namespace {

using netcerts::Bytes;
using netcerts::FromHex;
using velmo::VTlsClientKey;

std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::vector<std::vector<std::string>> Vectors(const char* kind) {
  std::vector<std::vector<std::string>> rows;
  for (auto& r : netcerts::Rows("tls13.txt"))
    if (r[0] == kind) rows.push_back(r);
  return rows;
}

void Put(uint8_t* dst, int* len, const std::string& hex) {
  Bytes b = FromHex(hex);
  memcpy(dst, b.data(), b.size());
  if (len) *len = int(b.size());
}

// The raw keys of tls-rsa2048.key, tls-p256.key, tls-p384.key and
// client-ed25519.key.
VTlsClientKey Key(const char* kind) {
  VTlsClientKey k;
  for (auto& r : Vectors("key")) {
    if (r[1] != kind) continue;
    if (r[1] == "rsa") {
      k.keyKind = VTlsClientKey::Kind_Rsa;
      Put(k.rsaModulus, &k.rsaModulusLen, r[2]);
      Put(k.rsaPublicExponent, &k.rsaPublicExponentLen, r[3]);
      Put(k.rsaPrivateExponent, &k.rsaPrivateExponentLen, r[4]);
    } else if (r[1] == "p256" || r[1] == "p384") {
      k.keyKind = r[1] == "p256" ? VTlsClientKey::Kind_P256 : VTlsClientKey::Kind_P384;
      Put(k.ecPrivateKey, nullptr, r[2]);
      Put(k.ecPublicKey, nullptr, r[3]);
    } else {
      k.keyKind = VTlsClientKey::Kind_Ed25519;
      Put(k.ed25519Key, nullptr, r[2]);
      Put(k.ed25519Key + 32, nullptr, r[3]);
    }
  }
  return k;
}

Bytes Content(const Bytes& hash) {
  Bytes out(hash.size() + 98);
  EXPECT_EQ(velmo::Tls13ClientVerifyContent(hash.data(), int(hash.size()), out.data(), int(out.size())),
            int(out.size()));
  return out;
}

TEST(TlsClientKey, ChooseScheme) {
  VTlsClientKey none, rsa = Key("rsa"), p256 = Key("p256"), p384 = Key("p384"), ed = Key("ed25519");
  ASSERT_EQ(rsa.keyKind, VTlsClientKey::Kind_Rsa);
  struct Case {
    const VTlsClientKey* key;
    const char* list;
    uint16_t want;
  } cases[] = {
      {&p256, "08040403", 0x0403}, {&rsa, "0401", 0},          {&rsa, "040108050804", 0x0805},
      {&p384, "04030503", 0x0503}, {&ed, "04030807", 0x0807},  {&p256, "0503", 0},
      {&none, "0403", 0},          {&rsa, "0806", 0x0806},
  };
  for (const Case& c : cases) {
    Bytes list = FromHex(c.list);
    EXPECT_EQ(VTlsClientKey::ChooseScheme(c.key, list.data(), int(list.size() / 2)), c.want) << c.list;
  }
  EXPECT_EQ(VTlsClientKey::ChooseScheme(&p256, nullptr, 1), 0);
}

TEST(TlsClientKey, DeterministicSignaturesMatchPython) {
  auto sigs = Vectors("sig");
  ASSERT_EQ(sigs.size(), 4u);
  for (auto& r : sigs) {
    uint16_t scheme = uint16_t(std::stoul(r[1], nullptr, 16));
    VTlsClientKey key = Key(scheme == 0x0403 ? "p256" : scheme == 0x0503 ? "p384" : "ed25519");
    Bytes content = Content(FromHex(r[2]));
    uint8_t out[128];
    int n = 0;
    ASSERT_TRUE(VTlsClientKey::SignCertificateVerify(&key, scheme, content.data(), int(content.size()), out,
                                                     sizeof out, &n));
    EXPECT_EQ(Hex(out, n), r[3]) << r[1];
  }
  // Out-buffer limits and the scheme belonging to the key.
  VTlsClientKey p384 = Key("p384"), p256 = Key("p256"), ed = Key("ed25519");
  uint8_t content[10] = {1}, out[128];
  int n = 7;
  EXPECT_FALSE(VTlsClientKey::SignCertificateVerify(&p384, 0x0503, content, 10, out, 103, &n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(VTlsClientKey::SignCertificateVerify(&p384, 0x0503, content, 10, out, 104, &n));
  EXPECT_FALSE(VTlsClientKey::SignCertificateVerify(&p256, 0x0403, content, 10, out, 71, &n));
  EXPECT_TRUE(VTlsClientKey::SignCertificateVerify(&p256, 0x0403, content, 10, out, 72, &n));
  EXPECT_FALSE(VTlsClientKey::SignCertificateVerify(&p256, 0x0503, content, 10, out, 128, &n));
  EXPECT_FALSE(VTlsClientKey::SignCertificateVerify(&ed, 0x0807, content, 10, out, 63, &n));
  EXPECT_FALSE(VTlsClientKey::SignCertificateVerify(&ed, 0x0807, content, 0, out, 64, &n));
  VTlsClientKey none;
  EXPECT_FALSE(VTlsClientKey::SignCertificateVerify(&none, 0x0807, content, 10, out, 64, &n));
}

TEST(TlsClientKey, RsaPssSignaturesVerify) {
  VTlsClientKey rsa = Key("rsa");
  Bytes hash(32, 0x42);
  Bytes content = Content(hash);
  for (uint16_t scheme : {uint16_t(0x0804), uint16_t(0x0805), uint16_t(0x0806)}) {
    uint8_t sig[512];
    int n = 0;
    EXPECT_FALSE(VTlsClientKey::SignCertificateVerify(&rsa, scheme, content.data(), int(content.size()), sig,
                                                      rsa.rsaModulusLen - 1, &n));
    ASSERT_TRUE(VTlsClientKey::SignCertificateVerify(&rsa, scheme, content.data(), int(content.size()), sig,
                                                     sizeof sig, &n));
    ASSERT_EQ(n, 256);
    velmo::VRsaKey pub = {};
    ASSERT_TRUE(velmo::VBigNum::SetBytes(&pub.modulus, rsa.rsaModulus, rsa.rsaModulusLen));
    ASSERT_TRUE(velmo::VBigNum::SetBytes(&pub.exponent, rsa.rsaPublicExponent, rsa.rsaPublicExponentLen));
    bool ok = scheme == 0x0804   ? velmo::RsaPssSha256Verify(&pub, content.data(), int(content.size()), sig, n, 32)
              : scheme == 0x0805 ? velmo::RsaPssSha384Verify(&pub, content.data(), int(content.size()), sig, n, 48)
                                 : velmo::RsaPssSha512Verify(&pub, content.data(), int(content.size()), sig, n, 64);
    EXPECT_TRUE(ok) << scheme;
    velmo::VBigNum::Release(&pub.modulus);
    velmo::VBigNum::Release(&pub.exponent);
  }
}

TEST(TlsClientKey, MatchesCertificate) {
  Bytes rsaCert = netcerts::Der("tls-rsa2048"), p256Cert = netcerts::Der("tls-p256"),
        p384Cert = netcerts::Der("tls-p384");
  VTlsClientKey rsa = Key("rsa"), p256 = Key("p256"), p384 = Key("p384"), ed = Key("ed25519");
  EXPECT_TRUE(VTlsClientKey::MatchesCertificate(rsaCert.data(), int(rsaCert.size()), &rsa));
  EXPECT_TRUE(VTlsClientKey::MatchesCertificate(p256Cert.data(), int(p256Cert.size()), &p256));
  EXPECT_TRUE(VTlsClientKey::MatchesCertificate(p384Cert.data(), int(p384Cert.size()), &p384));
  EXPECT_FALSE(VTlsClientKey::MatchesCertificate(p256Cert.data(), int(p256Cert.size()), &p384));
  EXPECT_FALSE(VTlsClientKey::MatchesCertificate(rsaCert.data(), int(rsaCert.size()), &p256));
  p256.ecPublicKey[63] ^= 1;
  EXPECT_FALSE(VTlsClientKey::MatchesCertificate(p256Cert.data(), int(p256Cert.size()), &p256));
  Bytes edCert = netcerts::Der("root-ed25519");
  EXPECT_FALSE(VTlsClientKey::MatchesCertificate(edCert.data(), int(edCert.size()), &ed));
}

Bytes Concat(std::initializer_list<const char*> names) {
  Bytes out;
  for (const char* n : names) {
    Bytes d = netcerts::Der(n);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

TEST(TlsClientKey, SplitLimits) {
  const uint8_t* ptrs[16];
  int lens[16];
  Bytes one = netcerts::Der("good");
  EXPECT_EQ(velmo::SplitDerCertificates(one.data(), int(one.size()), ptrs, lens, 16), 1);
  EXPECT_EQ(lens[0], int(one.size()));
  Bytes sixteen, seventeen;
  Bytes small = FromHex("3003020101");
  for (int i = 0; i < 16; i++) sixteen.insert(sixteen.end(), small.begin(), small.end());
  seventeen = sixteen;
  seventeen.insert(seventeen.end(), small.begin(), small.end());
  EXPECT_EQ(velmo::SplitDerCertificates(sixteen.data(), int(sixteen.size()), ptrs, lens, 16), 16);
  EXPECT_EQ(velmo::SplitDerCertificates(seventeen.data(), int(seventeen.size()), ptrs, lens, 16), -1);
  EXPECT_EQ(velmo::SplitDerCertificates(sixteen.data(), int(sixteen.size()), ptrs, lens, 3), -1);
  struct Case {
    const char* what;
    Bytes data;
    int want;
  } cases[] = {
      {"zero-length SEQUENCE", FromHex("3000"), -1},
      {"trailing garbage", Concat({"good"}), -1},
      {"long form 0x81 for a short length", FromHex("30810500"), -1},
      {"long form with a leading zero", FromHex("3082000101"), -1},
      {"four length bytes", FromHex("308400000001ff"), -1},
      {"not a SEQUENCE", FromHex("3103020101"), -1},
      {"overrun", FromHex("300502"), -1},
  };
  cases[1].data.push_back(0x00);
  // The long form: 0x81 then a length of 128 or more.
  Bytes long81 = {0x30, 0x81, 0x80};
  long81.resize(3 + 128, 0x05);
  EXPECT_EQ(velmo::SplitDerCertificates(long81.data(), int(long81.size()), ptrs, lens, 16), 1);
  for (const Case& c : cases)
    EXPECT_EQ(velmo::SplitDerCertificates(c.data.data(), int(c.data.size()), ptrs, lens, 16), c.want) << c.what;
  Bytes big(65537, 0);
  big[0] = 0x30;
  big[1] = 0x83;
  big[2] = 0x00;
  EXPECT_EQ(velmo::SplitDerCertificates(big.data(), int(big.size()), ptrs, lens, 16), -1);
}

TEST(TlsClientKey, ChainOrdering) {
  velmo::VBytes chain;
  // Root first, then intermediates, then the leaf, without a key.
  Bytes in = Concat({"root-p256", "int1", "int2", "good"});
  ASSERT_TRUE(velmo::ChainClientCertificates(in.data(), int(in.size()), nullptr, &chain));
  Bytes want = Concat({"good", "int2", "int1", "root-p256"});
  ASSERT_EQ(chain.Size(), want.size());
  EXPECT_EQ(memcmp(chain.Data(), want.data(), want.size()), 0);
  // The key's certificate leads; an unrelated one follows.
  VTlsClientKey p256 = Key("p256");
  in = Concat({"leaf-rsa2048", "tls-p256"});
  ASSERT_TRUE(velmo::ChainClientCertificates(in.data(), int(in.size()), &p256, &chain));
  want = Concat({"tls-p256", "leaf-rsa2048"});
  EXPECT_EQ(memcmp(chain.Data(), want.data(), want.size()), 0);
  // Leftovers keep their input order after the chain.
  in = Concat({"int1", "leaf-p384", "good", "int2"});
  ASSERT_TRUE(velmo::ChainClientCertificates(in.data(), int(in.size()), nullptr, &chain));
  want = Concat({"leaf-p384", "int1", "good", "int2"});
  EXPECT_EQ(memcmp(chain.Data(), want.data(), want.size()), 0);
  // One certificate comes back unchanged; PEM text is refused.
  in = Concat({"good"});
  ASSERT_TRUE(velmo::ChainClientCertificates(in.data(), int(in.size()), nullptr, &chain));
  EXPECT_EQ(chain.Size(), in.size());
  Bytes pem = netcerts::Read("good.pem");
  EXPECT_FALSE(velmo::ChainClientCertificates(pem.data(), int(pem.size()), nullptr, &chain));
}

TEST(TlsClientKey, ClientMessages) {
  uint8_t out[2048];
  EXPECT_EQ(velmo::Tls13BuildClientCertificate(nullptr, 0, nullptr, nullptr, 0, out, 8), 8);
  EXPECT_EQ(Hex(out, 8), "0b00000400000000");
  EXPECT_EQ(velmo::Tls13BuildClientCertificate(nullptr, 0, nullptr, nullptr, 0, out, 7), -1);
  const uint8_t ctx[3] = {1, 2, 3};
  EXPECT_EQ(velmo::Tls13BuildClientCertificate(ctx, 3, nullptr, nullptr, 0, out, 11), 11);
  EXPECT_EQ(Hex(out, 11), "0b00000703010203000000");

  Bytes cert = netcerts::Der("tls-p256");
  const uint8_t* certs[1] = {cert.data()};
  const int lens[1] = {int(cert.size())};
  VTlsClientKey key = Key("p256");
  Bytes hash(32, 0x33);
  uint8_t verify[256];
  int certLen = 0, verifyLen = 0;
  ASSERT_TRUE(velmo::Tls13BuildClientAuth(ctx, 3, certs, lens, 1, &key, 0x0403, hash.data(), 32, out, sizeof out,
                                          &certLen, verify, sizeof verify, &verifyLen));
  EXPECT_EQ(certLen, 4 + 1 + 3 + 3 + 3 + int(cert.size()) + 2);
  EXPECT_EQ(Hex(out, 8), "0b" + Hex(std::vector<uint8_t>{uint8_t((certLen - 4) >> 16), uint8_t((certLen - 4) >> 8),
                                                          uint8_t(certLen - 4)}
                                        .data(),
                                    3) +
                             "03010203");
  EXPECT_EQ(verify[0], 15);
  EXPECT_EQ(Hex(verify + 4, 2), "0403");
  int sigLen = (verify[6] << 8) | verify[7];
  EXPECT_EQ(verifyLen, 8 + sigLen);
  uint8_t rs[64], digest[32];
  ASSERT_TRUE(velmo::EcdsaSigFromDerP256(verify + 8, sigLen, rs));
  Bytes content = Content(hash);
  velmo::Sha256Digest(content.data(), int(content.size()), digest);
  EXPECT_TRUE(velmo::P256Verify(key.ecPublicKey, digest, rs));
  // A scheme the key cannot sign with, a hash of 40 bytes, no certificates.
  EXPECT_FALSE(velmo::Tls13BuildClientAuth(ctx, 3, certs, lens, 1, &key, 0x0804, hash.data(), 32, out, sizeof out,
                                           &certLen, verify, sizeof verify, &verifyLen));
  EXPECT_FALSE(velmo::Tls13BuildClientAuth(ctx, 3, certs, lens, 1, &key, 0x0403, hash.data(), 40, out, sizeof out,
                                           &certLen, verify, sizeof verify, &verifyLen));
  EXPECT_FALSE(velmo::Tls13BuildClientAuth(ctx, 3, certs, lens, 0, &key, 0x0403, hash.data(), 32, out, sizeof out,
                                           &certLen, verify, sizeof verify, &verifyLen));
  EXPECT_EQ(verifyLen, 0);
  uint8_t content2[200];
  EXPECT_EQ(velmo::Tls13ClientVerifyContent(hash.data(), 32, content2, 129), -1);
  EXPECT_EQ(velmo::Tls13ClientVerifyContent(hash.data(), 32, content2, 130), 130);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(content2) + 64), "TLS 1.3, client CertificateVerify");
}

TEST(TlsClientKey, Ed25519KeyScan) {
  Bytes edCert = netcerts::Der("root-ed25519");
  uint8_t fromCert[32], fromScan[32];
  ASSERT_TRUE(velmo::ExtractEd25519PublicKey(edCert.data(), int(edCert.size()), fromCert));
  Bytes spki = FromHex("302a300506032b6570032100");
  spki.insert(spki.end(), fromCert, fromCert + 32);
  ASSERT_TRUE(velmo::ExtractEd25519PublicKey(spki.data(), int(spki.size()), fromScan));
  EXPECT_EQ(Hex(fromScan, 32), Hex(fromCert, 32));
  Bytes p256 = netcerts::Der("tls-p256");
  EXPECT_FALSE(velmo::ExtractEd25519PublicKey(p256.data(), int(p256.size()), fromScan));
}

}  // namespace
