// Request-URL parsing and RFC 3986 reference resolution. Oracle for the
// resolver: the examples of RFC 3986 section 5.4.
#include <gtest/gtest.h>

#include <string>

#include "VUrl.h"

using namespace velmo;

namespace {

TEST(UrlTest, ParseHttpUrlTable) {
  struct Row {
    const char* url;
    bool ok;
    bool https;
    const char* host;
    int port;
    const char* target;
  } rows[] = {
      {"http://example.test/a/b?x=1#frag", true, false, "example.test", 80, "/a/b?x=1"},
      {"https://Example.Test", true, true, "Example.Test", 443, "/"},
      {"https://example.test?q=1", true, true, "example.test", 443, "/?q=1"},
      {"http://example.test#only", true, false, "example.test", 80, "/"},
      {"http://example.test:8080/", true, false, "example.test", 8080, "/"},
      {"http://example.test:0080/", true, false, "example.test", 80, "/"},
      {"http://example.test:65535", true, false, "example.test", 65535, "/"},
      {"http://[::1]:8443/x", true, false, "::1", 8443, "/x"},
      {"http://[fe80::1]", true, false, "fe80::1", 80, "/"},
      {"http://b\xc3\xbc" "cher.test/", true, false, "xn--bcher-kva.test", 80, "/"},
      {"http://example.test/\xc3\xa9", true, false, "example.test", 80, "/\xc3\xa9"},
      {"http://[::1]a/", false},
      {"http://[::1", false},
      {"http://[]/", false},
      {"http://user@example.test/", false},
      {"http://user:pw@example.test/", false},
      {"http://a\\b/", false},
      {"http://example.test:0/", false},
      {"http://example.test:65536/", false},
      {"http://example.test:80a/", false},
      {"http://example.test:/", false},
      {"http://:80/", false},
      {"http:///x", false},
      {"HTTP://example.test/", false},
      {"Https://example.test/", false},
      {"ftp://example.test/", false},
      {"http://exa mple.test/", false},
      {"http://example.test/a b", false},
      {"http://example.test/\t", false},
      {"http://example.test/\x7f", false},
      {"http://\xc0\xaf.test/", false},
  };
  for (const Row& r : rows) {
    bool https = !r.https;
    VString host, target;
    uint16_t port = 0;
    bool ok = ParseHttpUrl(r.url, https, host, port, target);
    ASSERT_EQ(ok, r.ok) << r.url;
    if (!ok) continue;
    EXPECT_EQ(https, r.https) << r.url;
    EXPECT_STREQ(host.Data(), r.host) << r.url;
    EXPECT_EQ(port, r.port) << r.url;
    EXPECT_STREQ(target.Data(), r.target) << r.url;
  }
  bool https;
  VString host, target;
  uint16_t port;
  EXPECT_FALSE(ParseHttpUrl(nullptr, https, host, port, target));
}

TEST(UrlTest, HostLength) {
  std::string h253(253, 'a');
  std::string h254(254, 'a');
  VString host, target;
  uint16_t port = 0;
  EXPECT_TRUE(ParsePlainHttpUrl(("http://" + h253 + "/").c_str(), host, port, target));
  EXPECT_EQ(host.Length(), 253);
  EXPECT_FALSE(ParsePlainHttpUrl(("http://" + h254 + "/").c_str(), host, port, target));
}

TEST(UrlTest, PlainParserRefusesHttps) {
  VString host, target;
  uint16_t port = 0;
  EXPECT_FALSE(ParsePlainHttpUrl("https://example.test/", host, port, target));
  ASSERT_TRUE(ParsePlainHttpUrl("http://example.test:81/p", host, port, target));
  EXPECT_EQ(port, 81);
}

TEST(UrlTest, ParseAuthorityPresetPort) {
  VString host;
  bool hasPort = true;
  uint16_t port = 1234;
  int pathStart = 0;
  ASSERT_TRUE(ParseAuthority("example.test", host, hasPort, port, pathStart));
  EXPECT_FALSE(hasPort);
  EXPECT_EQ(port, 1234);
  EXPECT_EQ(pathStart, -1);
  ASSERT_TRUE(ParseAuthority("[::1]:99?q", host, hasPort, port, pathStart));
  EXPECT_TRUE(hasPort);
  EXPECT_EQ(port, 99);
  EXPECT_EQ(pathStart, 8);
}

// RFC 3986 section 5.4: base "http://a/b/c/d;p?q".
TEST(UrlTest, Rfc3986Examples) {
  struct Row {
    const char* ref;
    const char* target;
  } rows[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Row& r : rows) {
    VString out;
    ResolveUrlReference(out, "http://a/b/c/d;p?q", r.ref);
    EXPECT_STREQ(out.Data(), r.target) << r.ref;
  }
  VString out;
  ResolveUrlReference(out, nullptr, "g");
  EXPECT_STREQ(out.Data(), "g");
  ResolveUrlReference(out, "http://a/b", nullptr);
  EXPECT_STREQ(out.Data(), "http://a/b");
  ResolveUrlReference(out, nullptr, nullptr);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(UrlTest, RemoveDotSegmentsRfcWalkthrough) {
  // RFC 3986 section 5.2.4 worked examples.
  VString out;
  RemoveDotSegments(out, "/a/b/c/./../../g");
  EXPECT_STREQ(out.Data(), "/a/g");
  RemoveDotSegments(out, "mid/content=5/../6");
  EXPECT_STREQ(out.Data(), "mid/6");
}

TEST(UrlTest, PartsRoundTrip) {
  const char* urls[] = {"http://a/b?#", "//host", "?q", "#f", "a:", "x", "", "http://h:1/p?q#f", "1a:b"};
  for (const char* u : urls) {
    VUrlParts p;
    ASSERT_TRUE(ParseUrlParts(u, p));
    VString out;
    ComposeUrl(out, p);
    EXPECT_STREQ(out.Data(), u);
  }
  VUrlParts p;
  ASSERT_TRUE(ParseUrlParts("1a:b", p));
  EXPECT_TRUE(p.scheme.IsEmpty());
  ASSERT_TRUE(ParseUrlParts("http://a/b?#", p));
  EXPECT_TRUE(p.hasQuery && p.hasFragment && p.query.IsEmpty());
  EXPECT_FALSE(ParseUrlParts(nullptr, p));
}

TEST(UrlTest, ResolveLocationTable) {
  struct Row {
    const char* request;
    const char* location;
    const char* out;
  } rows[] = {
      {"http://a/b/c", "../g?x#f", "http://a/g?x"},
      {"https://a/b", "//other.test/p", "https://other.test/p"},
      {"https://a/b", "HTTP://Other.Test", "http://Other.Test/"},
      {"http://a/b", "ftp://a/b", ""},
      {"http://a/b", "mailto:x@y", ""},
      {"http://a/b", "http:///path", ""},
      {"http://a/b", "http:path", ""},
      {"http://a/b?q", "#frag", "http://a/b?q"},
      {"http://a:8080/b/c", "d", "http://a:8080/b/d"},
  };
  for (const Row& r : rows) {
    VString out;
    ResolveLocation(out, r.request, r.location);
    EXPECT_STREQ(out.Data(), r.out) << r.location;
  }
  VString out("x");
  ResolveLocation(out, nullptr, "/a");
  EXPECT_TRUE(out.IsEmpty());
  ResolveLocation(out, "http://a/", nullptr);
  EXPECT_TRUE(out.IsEmpty());
}

// The scheme prefix the update client (lower case only) and the viewer's
// link opener and origin settings (any case) accept.
TEST(UrlTest, HttpSchemeLengthTable) {
  struct Row {
    const char* url;
    int exact, anyCase;
  } rows[] = {
      {"https://a", 8, 8},         {"http://a", 7, 7},     {"https://", 8, 8},    {"http://", 7, 7},
      {"HTTPS://a", 0, 8},         {"Http://a", 0, 7},     {"hTtPs://a", 0, 8},   {"https:/a", 0, 0},
      {"https:a", 0, 0},           {"http:", 0, 0},        {"https", 0, 0},       {"", 0, 0},
      {"ftp://a", 0, 0},           {"httpss://a", 0, 0},   {" https://a", 0, 0},  {"http//a", 0, 0},
      {"https://127.0.0.1", 8, 8}, {"http\x00://a", 0, 0}, {"HTTP:\x2f/a", 0, 7},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HttpSchemeLength(r.url, false), r.exact) << r.url;
    EXPECT_EQ(HttpSchemeLength(r.url, true), r.anyCase) << r.url;
  }
  EXPECT_EQ(HttpSchemeLength(nullptr, false), 0);
  EXPECT_EQ(HttpSchemeLength(nullptr, true), 0);
}

TEST(UrlTest, AuthorityEndTable) {
  struct Row {
    const char* text;
    int from, end;
  } rows[] = {
      {"https://a.test/p", 8, 14},
      {"https://a.test?q", 8, 14},
      {"https://a.test#f", 8, 14},
      {"https://a.test", 8, 14},
      {"https:///p", 8, 8},
      {"https://", 8, 8},
      {"http://u@h:1/x", 7, 12},
      {"http://a\\b/c", 7, 10},
      {"a/b", 0, 1},
      {"/x", 0, 0},
      {"abc", 3, 3},
      {"h:80?a/b#c", 0, 4},
  };
  for (const Row& r : rows) EXPECT_EQ(AuthorityEnd(r.text, r.from), r.end) << r.text;
}

TEST(UrlTest, UrlWithoutSchemeTable) {
  struct Row {
    const char* url;
    const char* out;
  } rows[] = {
      {"https://corvane.example/tavrix", "corvane.example/tavrix"},
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"corvane.example/tavrix", "corvane.example/tavrix"},
      {"https://", ""},
      {"a://b://c", "b://c"},
      {"x:/y", "x:/y"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_STREQ(UrlWithoutScheme(VString(r.url)).Data(), r.out) << r.url;
}

}  // namespace
