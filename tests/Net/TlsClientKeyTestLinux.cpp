// Client CertificateVerify signatures checked by openssl: RSA-PSS with the
// salt as long as the digest (dgst -sigopt rsa_padding_mode:pss), ECDSA
// with SHA-256 and SHA-384 (dgst), Ed25519 (pkeyutl -rawin), each with the
// public key openssl takes from the fixture's private key file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NetCertFixtures.h"
#include "UnixHost.h"
#include "VTlsClientKey.h"

namespace {

using netcerts::Bytes;
using netcerts::FromHex;
using velmo::VTlsClientKey;

bool InCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

void Put(uint8_t* dst, int* len, const std::string& hex) {
  Bytes b = FromHex(hex);
  memcpy(dst, b.data(), b.size());
  if (len) *len = int(b.size());
}

VTlsClientKey Key(const std::string& kind) {
  VTlsClientKey k;
  for (auto& r : netcerts::Rows("tls13.txt")) {
    if (r[0] != "key" || r[1] != kind) continue;
    if (kind == "rsa") {
      k.keyKind = VTlsClientKey::Kind_Rsa;
      Put(k.rsaModulus, &k.rsaModulusLen, r[2]);
      Put(k.rsaPublicExponent, &k.rsaPublicExponentLen, r[3]);
      Put(k.rsaPrivateExponent, &k.rsaPrivateExponentLen, r[4]);
    } else if (kind == "p256" || kind == "p384") {
      k.keyKind = kind == "p256" ? VTlsClientKey::Kind_P256 : VTlsClientKey::Kind_P384;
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

void WriteFile(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(data, 1, n, f);
  fclose(f);
}

TEST(TlsClientKeyOpenssl, SignaturesVerify) {
  if (!unixhost::HaveProgram("/usr/bin/openssl")) {
    if (InCi()) FAIL() << "openssl is missing";
    GTEST_SKIP() << "openssl is not installed";
  }
  char tmpl[] = "/tmp/tls13-clientkey-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  Bytes content(130);
  uint8_t hash[32];
  for (int i = 0; i < 32; i++) hash[i] = uint8_t(i * 5);
  ASSERT_EQ(velmo::Tls13ClientVerifyContent(hash, 32, content.data(), int(content.size())), 130);
  WriteFile(dir + "/in", content.data(), content.size());
  struct Case {
    const char* kind;
    const char* keyFile;
    uint16_t scheme;
    std::string verify;  // the openssl command after the key and file arguments
  } cases[] = {
      {"rsa", "tls-rsa2048.key", 0x0804,
       "dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -verify PUB -signature SIG IN"},
      {"rsa", "tls-rsa2048.key", 0x0805,
       "dgst -sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -verify PUB -signature SIG IN"},
      {"rsa", "tls-rsa2048.key", 0x0806,
       "dgst -sha512 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -verify PUB -signature SIG IN"},
      {"p256", "tls-p256.key", 0x0403, "dgst -sha256 -verify PUB -signature SIG IN"},
      {"p384", "tls-p384.key", 0x0503, "dgst -sha384 -verify PUB -signature SIG IN"},
      {"ed25519", "client-ed25519.key", 0x0807, "pkeyutl -verify -rawin -pubin -inkey PUB -sigfile SIG -in IN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    VTlsClientKey key = Key(c.kind);
    ASSERT_NE(key.keyKind, 0);
    uint8_t sig[512];
    int n = 0;
    ASSERT_TRUE(VTlsClientKey::SignCertificateVerify(&key, c.scheme, content.data(), int(content.size()), sig,
                                                     sizeof sig, &n));
    std::string pub = dir + "/pub.pem", sigPath = dir + "/sig";
    WriteFile(sigPath, sig, size_t(n));
    std::string keyPath = netcerts::Dir() + c.keyFile;
    ASSERT_EQ(system(("openssl pkey -in " + keyPath + " -pubout -out " + pub + " 2>/dev/null").c_str()), 0);
    std::string cmd = c.verify;
    cmd.replace(cmd.find("PUB"), 3, pub);
    cmd.replace(cmd.find("SIG"), 3, sigPath);
    cmd.replace(cmd.find("IN"), 2, dir + "/in");
    EXPECT_EQ(system(("openssl " + cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
    // A changed signature byte fails openssl's check.
    sig[n / 2] ^= 0x10;
    WriteFile(sigPath, sig, size_t(n));
    EXPECT_NE(system(("openssl " + cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
  }
  system(("rm -rf " + dir).c_str());
}

}  // namespace
