// The two hosting-platform suffixes of the cookie jar's public-suffix table
// come from the private section of the Public Suffix List (Debian's
// publicsuffix package); the other 22 from its ICANN section.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>

#include "VCookieJar.h"

using namespace velmo;

namespace {

TEST(CookieSuffixTest, SuffixesAreInThePublicSuffixList) {
  std::ifstream in("/usr/share/publicsuffix/public_suffix_list.dat");
  if (!in) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "publicsuffix missing";
    GTEST_SKIP() << "publicsuffix missing";
  }
  std::set<std::string> icann, priv;
  std::string line;
  int section = 0;
  while (std::getline(in, line)) {
    if (line.find("===BEGIN ICANN DOMAINS===") != std::string::npos) section = 1;
    if (line.find("===BEGIN PRIVATE DOMAINS===") != std::string::npos) section = 2;
    if (line.find("===END") != std::string::npos) section = 0;
    if (line.empty() || line.compare(0, 2, "//") == 0) continue;
    if (section == 1) icann.insert(line);
    if (section == 2) priv.insert(line);
  }
  for (int i = 0; i < 22; ++i) EXPECT_TRUE(icann.count(kCookiePublicSuffixes[i])) << kCookiePublicSuffixes[i];
  for (int i = 22; i < 24; ++i) EXPECT_TRUE(priv.count(kCookiePublicSuffixes[i])) << kCookiePublicSuffixes[i];
}

}  // namespace
