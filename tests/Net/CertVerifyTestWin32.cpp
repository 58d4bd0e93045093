// Windows has no CA bundle paths: "/etc/ssl/..." would resolve on the
// current drive, where any user may plant an anchor. Under wine the current
// drive Z: maps to / and Debian's bundle is there, yet the default store
// stays empty.
#include <gtest/gtest.h>

#include "VBytes.h"
#include "VCertVerify.h"
#include "VFile.h"
#include "VString.h"

namespace {

TEST(CertVerifyWin32, DefaultStoreIgnoresUnixBundlePaths) {
  const char* const* paths = nullptr;
  EXPECT_EQ(velmo::TrustStoreBundlePaths(&paths), 0);
  velmo::VBytes bundle = velmo::ReadFileAll(velmo::VString("/etc/ssl/certs/ca-certificates.crt"));
  if (bundle.Size() == 0) GTEST_SKIP() << "the Unix bundle is not reachable from the current drive";
  velmo::VTrustStore* store = velmo::VTrustStore::GetSystemDefault();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->count, 0);
}

}  // namespace
