// The system chain engine through OsVerifyCertificateChain, with a test root
// that a child program adds to this run's machine Root store (the wine
// prefix of the run; never the host's trust) and removes at the end. The
// verdicts are openssl's for the same chains (CertChainTestLinux checks them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "CertChainCases.h"
#include "TestProcess.h"

namespace {

const std::string kProbe = std::string(VELMO_BINARY_DIR) + "/probe_cert_store";

std::string Der(const char* name) { return std::string(VELMO_SOURCE_DIR) + "/tests/Core/certs/" + name + ".der"; }

TEST(CertChainWin32, SystemEngineWithTestRoot) {
  auto added = testsupport::RunProcess(kProbe, {"add", Der("root")});
  ASSERT_TRUE(added.started);
  ASSERT_EQ(added.exitCode, 0) << "could not add the test root";
  for (const CertChainCase& c : kCertChainCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"verify", c.host};
    for (const char* f : c.files)
      if (f) args.push_back(Der(f));
    auto r = testsupport::RunProcess(kProbe, args);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::to_string(c.trusted) + "\n");
  }
  auto removed = testsupport::RunProcess(kProbe, {"remove", Der("root")});
  EXPECT_EQ(removed.exitCode, 0);
}

}  // namespace
