// The verdicts of the chain table checked with `openssl verify -purpose
// sslserver -verify_hostname`, the test root as the only anchor; on Linux
// OsVerifyCertificateChain has no chain engine and answers -1 for each.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "CertChainCases.h"
#include "VEnvSignal.h"

namespace {

std::string Dir() { return std::string(VELMO_SOURCE_DIR) + "/tests/Core/certs/"; }

std::vector<uint8_t> Read(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

TEST(CertChainLinux, OpenSslAgreesWithTheTable) {
  if (system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  char tmpl[] = "/tmp/velmo-certs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string tmp = tmpl;
  auto pem = [&](const char* name) {
    std::string out = tmp + "/" + name + ".pem";
    std::string cmd = "openssl x509 -inform DER -in " + Dir() + name + ".der -out " + out;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return out;
  };
  std::string root = pem("root");
  for (const CertChainCase& c : kCertChainCases) {
    SCOPED_TRACE(c.name);
    std::string untrusted = tmp + "/untrusted.pem";
    std::string cat = "cat /dev/null";
    for (int i = 1; i < 4 && c.files[i]; i++) cat += " " + pem(c.files[i]);
    ASSERT_EQ(system((cat + " > " + untrusted).c_str()), 0);
    std::string cmd = "openssl verify -purpose sslserver -verify_hostname " + std::string(c.host) +
                      " -CAfile " + root + " -untrusted " + untrusted + " " + pem(c.files[0]) +
                      " >/dev/null 2>&1";
    int ok = system(cmd.c_str()) == 0 ? 1 : 0;
    EXPECT_EQ(ok, c.trusted);

    std::vector<std::vector<uint8_t>> certs;
    std::vector<const uint8_t*> ptrs;
    std::vector<int> lens;
    for (const char* f : c.files)
      if (f) certs.push_back(Read(Dir() + f + ".der"));
    for (auto& d : certs) {
      ASSERT_FALSE(d.empty());
      ptrs.push_back(d.data());
      lens.push_back(int(d.size()));
    }
    EXPECT_EQ(velmo::OsVerifyCertificateChain(ptrs.data(), lens.data(), int(ptrs.size()), c.host), -1);
  }
  system(("rm -rf '" + tmp + "'").c_str());
}

}  // namespace
