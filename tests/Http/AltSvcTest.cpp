// The Alt-Svc parser (RFC 7838 section 3) as one table, and the cache rules.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "VAltSvc.h"

using namespace velmo;

namespace {

const uint64_t kNow = 1700000000;

std::string S(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

TEST(AltSvcTest, HeaderTable) {
  struct Row {
    const char* header;
    bool clear;
    const char* expect;  // alternatives as "proto|host|port|ma;" ...
  } rows[] = {
      {"h2=\":8443\"", false, "h2||8443|86400;"},
      {"h2=\"alt.example.com:443\"; ma=60", false, "h2|alt.example.com|443|60;"},
      {"h2=\":443\"; ma=\"60\"", false, "h2||443|60;"},
      {"h2=:443", false, ""},
      {"h2 = \":443\"", false, "h2||443|86400;"},
      {"h2\t=\":443\"", false, "h2\t||443|86400;"},  // only spaces are dropped
      {"=\":443\"", false, ""},
      {"h2=\":0\"", false, ""},
      {"h2=\":65536\"", false, ""},
      {"h2=\":+443\"", false, ""},
      {"h2=\":\"", false, ""},
      {"h2=\"host\"", false, ""},
      {"h2=\":443", false, ""},
      {"h2=\":443\"; ma=", false, ""},
      {"h2=\":443\"; ma=4294967296", false, ""},
      {"h2=\":443\"; ma=4294967295", false, "h2||443|4294967295;"},
      {"h2=\":443\"; ma=1x", false, ""},
      {"h2=\":443\"; ma=\"60", false, ""},
      {"h2=\":443\"; persist=1; MA=5", false, "h2||443|5;"},
      {"h2=\":443\";ma=5;ma=7", false, "h2||443|7;"},
      {"h3=\":443\", h2=\"[::1]:8443\"", false, "h3||443|86400;h2|[::1]|8443|86400;"},
      {"h2=\"a,b:1\", h2=\":2\"", false, "h2|a,b|1|86400;h2||2|86400;"},
      {"bad, h2=\":2\", =x", false, "h2||2|86400;"},
      {"clear", true, ""},
      {"  CLEAR\t ", true, ""},
      {"clear, h2=\":443\"", false, "h2||443|86400;"},
      {"clearx", false, ""},
      {"h%32=\":443\"", false, "h%32||443|86400;"},
      {"", false, ""},
  };
  for (const Row& r : rows) {
    AltSvcAlternative items[16];
    bool clear = true;
    int n = ParseAltSvcHeader(r.header, items, 16, &clear);
    std::string got;
    for (int i = 0; i < n; ++i)
      got += S(items[i].protocol) + "|" + S(items[i].host) + "|" + std::to_string(items[i].port) + "|" +
             std::to_string(items[i].maxAge) + ";";
    EXPECT_EQ(got, r.expect) << r.header;
    EXPECT_EQ(clear, r.clear) << r.header;
  }
  AltSvcAlternative items[16];
  bool clear = true;
  EXPECT_EQ(ParseAltSvcHeader(nullptr, items, 16, &clear), 0);
  EXPECT_FALSE(clear);
  EXPECT_EQ(ParseAltSvcHeader("h2=\":1\"", items, 0, &clear), 0);
}

TEST(AltSvcTest, SixteenOfTwenty) {
  std::string h;
  for (int i = 1; i <= 20; ++i) h += (i > 1 ? ", " : "") + std::string("h2=\":") + std::to_string(1000 + i) + "\"";
  AltSvcAlternative items[16];
  EXPECT_EQ(ParseAltSvcHeader(h.c_str(), items, 16, nullptr), 16);
  EXPECT_EQ(items[15].port, 1016);
  VAltSvcCache cache;
  cache.Update("example.com", 443, h.c_str(), kNow);
  EXPECT_EQ(cache.count, 16);
}

TEST(AltSvcTest, CacheRules) {
  VAltSvcCache cache;
  EXPECT_STREQ(AltSvcOriginKey("Example.COM", 443).Data(), "example.com:443");
  EXPECT_STREQ(UIntToDecimalString(0).Data(), "0");
  cache.Update("Example.COM", 443, "h2=\":8443\"", kNow);
  ASSERT_EQ(cache.count, 1);
  EXPECT_STREQ(cache.entries[0].host.Data(), "example.com");
  EXPECT_EQ(cache.entries[0].port, 8443);
  EXPECT_EQ(cache.entries[0].expiry, kNow + 86400);
  // An unquoted authority is ignored and the earlier entry stays.
  cache.Update("example.com", 443, "h2=alt:1", kNow);
  ASSERT_EQ(cache.count, 1);
  EXPECT_EQ(cache.entries[0].port, 8443);
  // A new header replaces all of the origin's entries, live or expired.
  cache.Update("example.com", 443, "h2=\"ALT.example.com:9443\"; ma=1, h3=\":443\"", kNow);
  ASSERT_EQ(cache.count, 2);
  VString proto, host;
  uint16_t port = 0;
  ASSERT_TRUE(cache.Lookup("EXAMPLE.com", 443, "h2", &proto, &host, &port, kNow));
  EXPECT_STREQ(host.Data(), "alt.example.com");
  EXPECT_EQ(port, 9443);
  // After ma=1 the h2 entry has expired; a lookup for h2 then answers h3.
  ASSERT_TRUE(cache.Lookup("example.com", 443, "h2", &proto, &host, &port, kNow + 1));
  EXPECT_STREQ(proto.Data(), "h3");
  EXPECT_FALSE(cache.Lookup("example.com", 444, "h2", nullptr, nullptr, nullptr, kNow));
  EXPECT_FALSE(cache.Lookup("", 443, nullptr, nullptr, nullptr, nullptr, kNow));
  cache.Update("example.com", 443, "h2=\":1\"; ma=5", kNow);
  EXPECT_EQ(cache.count, 1);
  // "clear" removes the origin only.
  cache.Update("other.com", 443, "h2=\":2\"", kNow);
  cache.Update("example.com", 443, " Clear ", kNow);
  ASSERT_EQ(cache.count, 1);
  EXPECT_STREQ(cache.entries[0].origin.Data(), "other.com:443");
  // A far maxAge saturates the expiry.
  cache.Update("far.com", 1, "h2=\":2\"; ma=4294967295", UINT64_MAX - 10);
  EXPECT_EQ(cache.entries[cache.count - 1].expiry, UINT64_MAX);
}

TEST(AltSvcTest, FullCacheEvictsTheEarliestExpiry) {
  VAltSvcCache cache;
  for (int i = 0; i < 128; ++i) {
    std::string host = "h" + std::to_string(i) + ".com";
    std::string hdr = "h2=\":443\"; ma=" + std::to_string(i == 77 ? 5 : 1000 + i);
    cache.Update(host.c_str(), 443, hdr.c_str(), kNow);
  }
  ASSERT_EQ(cache.count, 128);
  cache.Update("new.com", 443, "h2=\":443\"", kNow);
  EXPECT_EQ(cache.count, 128);
  EXPECT_FALSE(cache.Lookup("h77.com", 443, "h2", nullptr, nullptr, nullptr, kNow));
  EXPECT_TRUE(cache.Lookup("h76.com", 443, "h2", nullptr, nullptr, nullptr, kNow));
  EXPECT_TRUE(cache.Lookup("new.com", 443, "h2", nullptr, nullptr, nullptr, kNow));
}

}  // namespace
