// The cookie jar: date parsing, domain and path rules, the storage model and
// the Cookie header, one table per rule set.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "VCookieJar.h"

using namespace velmo;

namespace {

const int64_t kNow = 1700000000;  // 2023-11-14

std::string Header(VCookieJar& jar, const char* host, const char* target, bool secure, int64_t now = kNow) {
  VString v;
  jar.CookieHeader(v, host, target, secure, now);
  return std::string(v.Data(), size_t(v.Length()));
}

// Seconds since 1970 by counting days, anchored below on values of `date -ud`.
int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  // Days from 1970 by the civil calendar, checked against a few fixed values below.
  int64_t days = 0;
  for (int yy = 1970; yy < y; ++yy) days += ((yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0) ? 366 : 365;
  for (int yy = y; yy < 1970; ++yy) days -= ((yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0) ? 366 : 365;
  static const int kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  days += kCum[mo - 1] + d - 1;
  if (mo > 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) ++days;
  return days * 86400 + h * 3600 + mi * 60 + s;
}

TEST(CookieJarTest, DateOracleAnchors) {
  EXPECT_EQ(Utc(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(Utc(2000, 3, 1, 0, 0, 0), 951868800);  // date -ud 2000-03-01 +%s
  EXPECT_EQ(Utc(2038, 1, 19, 3, 14, 8), 2147483648LL);
}

TEST(CookieJarTest, ParseCookieDate) {
  struct Row {
    const char* text;
    bool ok;
    int64_t when;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, Utc(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, Utc(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", true, Utc(1994, 11, 6, 8, 49, 37)},
      {"Wed, 01 Jan 69 00:00:00 GMT", true, Utc(2069, 1, 1, 0, 0, 0)},
      {"Thu, 01 Jan 70 00:00:01 GMT", true, 1},
      {"01 JAN 2030 10:00:00", true, Utc(2030, 1, 1, 10, 0, 0)},
      {"29 Feb 2024 12:00:00", true, Utc(2024, 2, 29, 12, 0, 0)},
      {"29 Feb 2023 12:00:00", false, 0},
      {"29 Feb 2000 00:00:00", true, Utc(2000, 2, 29, 0, 0, 0)},
      {"29 Feb 2100 00:00:00", false, 0},
      {"31 Apr 2030 00:00:00", false, 0},
      {"00 Jan 2030 00:00:00", false, 0},
      {"01 Jan 1600 00:00:00", false, 0},
      {"01 Jan 1601 00:00:00", true, Utc(1601, 1, 1, 0, 0, 0)},
      {"01 Jan 2030 24:00:00", false, 0},
      {"01 Jan 2030 23:60:00", false, 0},
      {"01 Jan 2030 23:59:60", false, 0},
      {"01 Jan 2030 23:59:59xyz", true, Utc(2030, 1, 1, 23, 59, 59)},
      {"01 Jan 2030", false, 0},
      {"Jan 2030 10:00:00", false, 0},
      {"01 Ja 2030 10:00:00", false, 0},
      {"001 Jan 2030 10:00:00", false, 0},
      {"01 Jan 20301 10:00:00", false, 0},
      {"1 january 2030 1:2:3", true, Utc(2030, 1, 1, 1, 2, 3)},
      {"", false, 0},
  };
  for (const Row& r : rows) {
    int64_t t = -1;
    bool ok = ParseCookieDate(r.text, int(strlen(r.text)), &t);
    EXPECT_EQ(ok, r.ok) << r.text;
    if (ok && r.ok) {
      EXPECT_EQ(t, r.when) << r.text;
    }
  }
}

TEST(CookieJarTest, MatchingHelpers) {
  struct DomainRow {
    const char* host;
    const char* domain;
    bool match;
  } domains[] = {
      {"example.com", "example.com", true},  {"www.example.com", "example.com", true},
      {"wwwexample.com", "example.com", false}, {"example.com", "www.example.com", false},
      {"1.2.3.4", "1.2.3.4", true},          {"1.2.3.4", "2.3.4", false},
      {"a.b.c.d.e", "d.e", true},            {"x.example.com", "", false},
  };
  for (const DomainRow& r : domains) EXPECT_EQ(CookieDomainMatch(VString(r.host), VString(r.domain)), r.match) << r.host << " " << r.domain;
  struct PathRow {
    const char* request;
    const char* cookie;
    bool match;
  } paths[] = {
      {"/a/b/c", "/a", true},   {"/a/b/c", "/a/b", true}, {"/ab", "/a", false}, {"/a", "/a", true},
      {"/a/", "/a/", true},     {"/a/b", "/a/", true},    {"/", "/a", false},   {"/a", "", false},
  };
  for (const PathRow& r : paths) EXPECT_EQ(CookiePathMatch(VString(r.request), VString(r.cookie)), r.match) << r.request << " " << r.cookie;
  EXPECT_STREQ(CookieRequestPath("/a/b/c?x=1").Data(), "/a/b/c");
  EXPECT_STREQ(CookieRequestPath("/a#f").Data(), "/a");
  EXPECT_STREQ(CookieRequestPath("?q").Data(), "/");
  EXPECT_STREQ(CookieRequestPath(nullptr).Data(), "/");
  EXPECT_TRUE(IsSecureCookieContext(false, VString("LocalHost")));
  EXPECT_TRUE(IsSecureCookieContext(false, VString("[::1]")));
  EXPECT_FALSE(IsSecureCookieContext(false, VString("example.com")));
  EXPECT_TRUE(IsSecureCookieContext(true, VString("example.com")));
}

// One Set-Cookie at a time on a fresh jar: stored or not, and with what.
TEST(CookieJarTest, SetCookieRules) {
  struct Row {
    const char* setCookie;
    const char* host;
    const char* target;
    bool secure;
    bool stored;
    const char* domain;  // expected when stored
    const char* path;
    bool hostOnly;
  } rows[] = {
      {"a=1", "Example.COM", "/x/y", false, true, "example.com", "/x", true},
      {"noequals", "example.com", "/", false, false, nullptr, nullptr, false},
      {"=v", "example.com", "/", false, false, nullptr, nullptr, false},
      {" a = x=y ", "example.com", "/", false, true, "example.com", "/", true},
      {"a\x01=1", "example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1\x7f", "example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=com", "example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=co.uk", "foo.co.uk", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=github.io", "me.github.io", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=herokuapp.com", "app.herokuapp.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=other.com", "example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=.Example.com", "www.example.com", "/", false, true, "example.com", "/", false},
      {"a=1; Domain=..example.com", "www.example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=example.com.", "www.example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=", "example.com", "/", false, true, "example.com", "/", true},
      {"a=1; Domain=2.3.4", "1.2.3.4", "/", false, false, nullptr, nullptr, false},
      {"a=1; Domain=1.2.3.4", "1.2.3.4", "/", false, true, "1.2.3.4", "/", false},
      {"a=1; Path=/p", "example.com", "/x/y", false, true, "example.com", "/p", true},
      {"a=1; Path=p", "example.com", "/x/y", false, true, "example.com", "/x", true},
      {"a=1", "example.com", "/a/b/c?q=/z", false, true, "example.com", "/a/b", true},
      {"a=1", "example.com", "/a", false, true, "example.com", "/", true},
      {"a=1; Secure", "example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Secure", "example.com", "/", true, true, "example.com", "/", true},
      {"a=1; Secure", "localhost", "/", false, true, "localhost", "/", true},
      {"__Secure-a=1", "example.com", "/", true, false, nullptr, nullptr, false},
      {"__secure-a=1; Secure", "example.com", "/", false, false, nullptr, nullptr, false},
      {"__Secure-a=1; Secure", "example.com", "/", true, true, "example.com", "/", true},
      {"__Secure-a=1; Secure", "localhost", "/", false, true, "localhost", "/", true},
      {"__Host-a=1; Secure; Path=/", "example.com", "/x/y", true, true, "example.com", "/", true},
      {"__Host-a=1; Secure", "example.com", "/x/y", true, false, nullptr, nullptr, false},
      {"__Host-a=1; Secure; Path=/; Domain=example.com", "example.com", "/", true, false, nullptr, nullptr, false},
      {"__Host-a=1; Secure; Path=/p", "example.com", "/", true, false, nullptr, nullptr, false},
      {"__HOST-a=1; Path=/", "localhost", "/", false, false, nullptr, nullptr, false},
      {"a=1; Max-Age=0", "example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "example.com", "/", false, false, nullptr, nullptr, false},
      {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "example.com", "/", false, true, "example.com", "/",
       true},
      {"a=1; Max-Age=abc", "example.com", "/", false, true, "example.com", "/", true},
      {"a=1", "", "/", false, false, nullptr, nullptr, false},
  };
  for (const Row& r : rows) {
    VCookieJar jar;
    bool stored = jar.SetCookie(r.setCookie, r.host, r.target, r.secure, kNow);
    EXPECT_EQ(stored, r.stored) << r.setCookie << " from " << r.host;
    if (!stored || !r.stored) continue;
    ASSERT_EQ(jar.count, 1);
    EXPECT_STREQ(jar.items[0].domain.Data(), r.domain) << r.setCookie;
    EXPECT_STREQ(jar.items[0].path.Data(), r.path) << r.setCookie;
    EXPECT_EQ(jar.items[0].hostOnly, r.hostOnly) << r.setCookie;
  }
}

TEST(CookieJarTest, ExpiryAndDeletion) {
  VCookieJar jar;
  ASSERT_TRUE(jar.SetCookie("a=1; Max-Age=60", "example.com", "/", false, kNow));
  EXPECT_EQ(jar.items[0].expiry, kNow + 60);
  EXPECT_EQ(Header(jar, "example.com", "/", false, kNow + 59), "a=1");
  EXPECT_EQ(Header(jar, "example.com", "/", false, kNow + 60), "");
  EXPECT_EQ(jar.count, 0);
  ASSERT_TRUE(jar.SetCookie("a=1; Expires=Wed, 01 Jan 2031 00:00:00 GMT", "example.com", "/", false, kNow));
  EXPECT_EQ(jar.items[0].expiry, Utc(2031, 1, 1, 0, 0, 0));
  EXPECT_TRUE(jar.SetCookie("a=gone; Max-Age=-1", "example.com", "/", false, kNow));
  EXPECT_EQ(jar.count, 0);
  EXPECT_FALSE(jar.SetCookie("a=gone; Max-Age=0", "example.com", "/", false, kNow));
  ASSERT_TRUE(jar.SetCookie("b=1", "example.com", "/", false, kNow));
  EXPECT_TRUE(jar.SetCookie("b=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "example.com", "/", false, kNow));
  EXPECT_EQ(jar.count, 0);
  ASSERT_TRUE(jar.SetCookie("c=1; Max-Age=999999999999999", "example.com", "/", false, kNow));
  EXPECT_EQ(jar.items[0].expiry, kNow + 999999999999LL);  // digits stop once the value reaches 10^11
}

TEST(CookieJarTest, InsecureOriginCannotShadowASecureCookie) {
  VCookieJar jar;
  ASSERT_TRUE(jar.SetCookie("sid=s; Secure; Path=/", "example.com", "/", true, kNow));
  EXPECT_FALSE(jar.SetCookie("sid=evil; Path=/", "example.com", "/", false, kNow));
  EXPECT_FALSE(jar.SetCookie("sid=evil; Path=/deep", "www.example.com", "/", false, kNow));
  EXPECT_TRUE(jar.SetCookie("other=x", "example.com", "/", false, kNow));
  EXPECT_TRUE(jar.SetCookie("sid=ok; Path=/", "localhost", "/", false, kNow));
  EXPECT_TRUE(jar.SetCookie("sid=over; Secure; Path=/", "example.com", "/", true, kNow));
  EXPECT_EQ(Header(jar, "example.com", "/", true), "sid=over; other=x");
  EXPECT_EQ(Header(jar, "example.com", "/", false), "other=x");
}

TEST(CookieJarTest, HeaderOrderAndMatching) {
  VCookieJar jar;
  ASSERT_TRUE(jar.SetCookie("a=1; Path=/a", "example.com", "/", false, kNow));
  ASSERT_TRUE(jar.SetCookie("b=2; Path=/a/b", "example.com", "/", false, kNow));
  ASSERT_TRUE(jar.SetCookie("c=3; Path=/a", "example.com", "/", false, kNow));
  ASSERT_TRUE(jar.SetCookie("d=4; Domain=example.com; Path=/", "www.example.com", "/", false, kNow));
  ASSERT_TRUE(jar.SetCookie("e=5", "www.example.com", "/", false, kNow));
  EXPECT_EQ(Header(jar, "example.com", "/a/b/c?x", false), "b=2; a=1; c=3; d=4");
  // Overwriting keeps the first creation, so the order stays.
  ASSERT_TRUE(jar.SetCookie("a=9; Path=/a", "example.com", "/", false, kNow));
  EXPECT_EQ(Header(jar, "example.com", "/a/b/c", false), "b=2; a=9; c=3; d=4");
  EXPECT_EQ(Header(jar, "www.example.com", "/", false), "d=4; e=5");
  EXPECT_EQ(Header(jar, "sub.www.example.com", "/", false), "d=4");
  EXPECT_EQ(Header(jar, "EXAMPLE.com", "/ab", false), "d=4");
  EXPECT_EQ(Header(jar, "other.com", "/", false), "");
  EXPECT_EQ(Header(jar, nullptr, "/", false), "");
}

TEST(CookieJarTest, FourHundredAndFirstReplacesTheOldest) {
  VCookieJar jar;
  for (int i = 0; i < 400; ++i) {
    std::string c = "n" + std::to_string(i) + "=v";
    ASSERT_TRUE(jar.SetCookie(c.c_str(), "example.com", "/", false, kNow));
  }
  EXPECT_EQ(jar.count, 400);
  ASSERT_TRUE(jar.SetCookie("n400=v", "example.com", "/", false, kNow));
  EXPECT_EQ(jar.count, 400);
  EXPECT_EQ(jar.Find(VString("n0"), VString("example.com"), VString("/")), -1);
  EXPECT_GE(jar.Find(VString("n1"), VString("example.com"), VString("/")), 0);
  EXPECT_GE(jar.Find(VString("n400"), VString("example.com"), VString("/")), 0);
  std::string h = Header(jar, "example.com", "/", false);
  EXPECT_EQ(h.substr(0, 6), "n1=v; ");
  EXPECT_EQ(h.substr(h.size() - 6), "n400=v");
}

}  // namespace
