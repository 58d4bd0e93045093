// The HSTS store (RFC 6797 section 8), the preload table and the URL
// upgrade, without a network.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "VEventLoop.h"
#include "VHsts.h"
#include "VHttpClient.h"
#include "VOsLayer.h"

using namespace velmo;

namespace {

constexpr uint64_t kNow = 1800000000;

TEST(Hsts, StoredLowerCaseKnownUnderAnyCase) {
  VHstsStore s;
  s.Add("Example.COM", 100, false, kNow);
  ASSERT_EQ(s.count, 1);
  EXPECT_STREQ(s.entries[0].host.Data(), "example.com");
  EXPECT_TRUE(s.IsKnown("example.com", kNow));
  EXPECT_TRUE(s.IsKnown("EXAMPLE.com", kNow));
  EXPECT_FALSE(s.IsKnown("www.example.com", kNow));  // no includeSubDomains
}

TEST(Hsts, IncludeSubDomainsTable) {
  VHstsStore s;
  s.Add("example.com", 100, true, kNow);
  struct Case {
    const char* host;
    bool known;
  } cases[] = {
      {"example.com", true},       {"a.example.com", true},  {"a.b.c.example.com", true},
      {"Deep.A.Example.Com", true}, {"badexample.com", false}, {".example.com", false},
      {"example.com.", false},      {"example.org", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.IsKnown(c.host, kNow), c.known) << c.host;
  EXPECT_FALSE(s.IsKnown(nullptr, kNow));
}

TEST(Hsts, LiteralsAndPortsNeverStored) {
  const char* hosts[] = {"example.com:443", "[::1]", "::1", "fe80::1%eth0", "2001:db8::1", "127.0.0.1",
                         "10.0.0.255", "[2001:db8::1]:443"};
  for (const char* h : hosts) {
    VHstsStore s;
    s.Add(h, 1000, true, kNow);
    EXPECT_EQ(s.count, 0) << h;
    EXPECT_FALSE(s.IsKnown(h, kNow)) << h;
  }
  // A dotted name that is not an IPv4 literal is a host name.
  VHstsStore s;
  s.Add("256.1.1.1", 1000, false, kNow);
  EXPECT_EQ(s.count, 1);
}

TEST(Hsts, ExpiryAndRefresh) {
  VHstsStore s;
  s.Add("a.test", 10, false, kNow);
  EXPECT_TRUE(s.IsKnown("a.test", kNow + 9));
  EXPECT_FALSE(s.IsKnown("a.test", kNow + 10));  // expiry equal to now: gone
  EXPECT_EQ(s.count, 1);                          // but still in the table
  s.Add("A.TEST", 50, true, kNow + 20);           // refreshed in place
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.entries[0].expiry, kNow + 70);
  EXPECT_TRUE(s.IsKnown("x.a.test", kNow + 60));
}

TEST(Hsts, MaxAgeZeroRemovesThroughAddOnly) {
  VHstsStore s;
  s.Add("a.test", 100, false, kNow);
  s.Add("b.test", 100, false, kNow);
  s.Add("a.test", 0, false, kNow);
  EXPECT_EQ(s.count, 1);
  EXPECT_STREQ(s.entries[0].host.Data(), "b.test");  // the last entry moved into the gap
  s.Add("c.test", -5, false, kNow);                   // unknown host: nothing
  EXPECT_EQ(s.count, 1);

  // Through the client a max-age of 0 is not passed on.
  VEventLoop loop;
  VHttpClient client(&loop);
  client.RecordHsts("keep.test", 1000, false);
  client.RecordHsts("keep.test", 0, false);
  EXPECT_TRUE(client.IsHstsHost("keep.test"));
}

TEST(Hsts, EvictionOfTheSoonestExpiry) {
  VHstsStore s;
  for (int i = 0; i < VHstsStore::kCapacity; ++i) {
    std::string h = "h" + std::to_string(i) + ".test";
    // Entries 7 and 9 share the smallest expiry: the lower index goes.
    int64_t age = (i == 7 || i == 9) ? 5 : 1000 + i;
    s.Add(h.c_str(), age, false, kNow);
  }
  ASSERT_EQ(s.count, 256);
  s.Add("new.test", 100, false, kNow);
  EXPECT_EQ(s.count, 256);
  EXPECT_FALSE(s.IsKnown("h7.test", kNow));
  EXPECT_TRUE(s.IsKnown("h9.test", kNow));
  EXPECT_TRUE(s.IsKnown("new.test", kNow));
  s.Add("newer.test", 100, false, kNow);
  EXPECT_FALSE(s.IsKnown("h9.test", kNow));
}

TEST(Hsts, SaturationAndTheHundredYearCap) {
  VHstsStore s;
  s.Add("far.test", INT64_MAX - 1, false, kNow);
  EXPECT_EQ(s.entries[0].expiry, ~uint64_t(0));

  VEventLoop loop;
  VHttpClient client(&loop);
  client.RecordHsts("cap.test", 99999999999LL, false);
  ASSERT_EQ(client.hsts.count, 1);
  uint64_t now = uint64_t(VTime::Now());
  uint64_t expiry = client.hsts.entries[0].expiry;
  EXPECT_GE(expiry, now + 3153600000ULL - 5);
  EXPECT_LE(expiry, now + 3153600000ULL + 5);
}

TEST(Hsts, RemoveAtOutOfRange) {
  VHstsStore s;
  s.Add("a.test", 10, false, kNow);
  s.RemoveAt(-1);
  s.RemoveAt(1);
  EXPECT_EQ(s.count, 1);
  s.RemoveAt(0);
  EXPECT_EQ(s.count, 0);
}

TEST(Hsts, PreloadTableShape) {
  std::set<std::string> seen;
  int flagged = 0;
  for (int i = 0; i < kHstsPreloadCount; ++i) {
    const VHstsPreloadRow& r = kHstsPreload[i];
    ASSERT_NE(r.host, nullptr) << i;
    std::string h = r.host;
    ASSERT_FALSE(h.empty()) << i;
    EXPECT_NE(h.back(), '.') << h;
    for (char c : h) EXPECT_FALSE(c >= 'A' && c <= 'Z') << h;
    EXPECT_TRUE(seen.insert(h).second) << "duplicate " << h;
    EXPECT_EQ(r.flags & ~uint64_t(1), 0u) << h;
    flagged += int(r.flags & 1);
  }
  EXPECT_EQ(int(seen.size()), 112);
  EXPECT_EQ(flagged, 98);
}

TEST(Hsts, PreloadLookup) {
  struct Case {
    const char* host;
    bool preloaded;
  } cases[] = {
      {"github.com", true},        {"GitHub.COM", true},        {"api.github.com", true},
      {"x.y.github.io", true},     {"notgithub.com", false},    {".github.com", false},
      {"nytimes.com", true},       {"www.nytimes.com", false},  // row without includeSubDomains
      {"something.dev", true},     {"dev", true},               {"devx", false},
      {"localhost", false},        {"corvane.example", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHstsPreloaded(c.host), c.preloaded) << c.host;
  EXPECT_FALSE(IsHstsPreloaded(nullptr));

  VEventLoop loop;
  VHttpClient client(&loop);
  EXPECT_TRUE(client.IsHstsHost("www.github.com"));
  client.hstsPreload = false;
  EXPECT_FALSE(client.IsHstsHost("www.github.com"));
}

TEST(Hsts, UpgradeToHttps) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://example.com:80/a/b?q=1#f", "https://example.com/a/b?q=1#f"},
      {"HTTP://Example.com/x", "https://Example.com/x"},
      {"hTtP://example.com:8080/x", "https://example.com:8080/x"},
      {"http://example.com", "https://example.com"},
      {"http://example.com:80", "https://example.com"},
      {"http://example.com?x", "https://example.com?x"},
      {"example.com/path", "https://example.com/path"},
      {"http://:80/", "https://:80/"},  // an authority of three characters keeps its text
      {"http://[::1]:80/", "https://[::1]/"},
  };
  for (const Case& c : cases) EXPECT_STREQ(UpgradeToHttps(c.in).Data(), c.out) << c.in;
  EXPECT_TRUE(UpgradeToHttps(nullptr).IsEmpty());
}

}  // namespace
