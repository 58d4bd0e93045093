// The default trust store on Linux reads Debian's CA bundle
// (ca-certificates): one anchor per certificate in the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "NetCertFixtures.h"
#include "VCertVerify.h"

namespace {

TEST(CertVerifyLinux, DefaultStoreHoldsTheDebianBundle) {
  const char* path = "/etc/ssl/certs/ca-certificates.crt";
  netcerts::Bytes text = netcerts::ReadPath(path);
  if (text.empty()) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << path << " is missing (ca-certificates)";
    GTEST_SKIP() << path << " is missing (install ca-certificates)";
  }
  std::string s(text.begin(), text.end());
  int expected = 0;
  for (size_t at = s.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = s.find("-----BEGIN CERTIFICATE-----", at + 1))
    expected++;
  ASSERT_GT(expected, 50);
  velmo::VTrustStore* store = velmo::VTrustStore::GetSystemDefault();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->count, expected);
  EXPECT_EQ(velmo::VTrustStore::GetSystemDefault(), store);  // loaded once
  const char* const* paths = nullptr;
  ASSERT_EQ(velmo::TrustStoreBundlePaths(&paths), 8);
  EXPECT_STREQ(paths[0], path);
}

}  // namespace
