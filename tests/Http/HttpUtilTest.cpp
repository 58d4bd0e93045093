// The small parsers and helpers shared by the request and response paths.
#include <gtest/gtest.h>
#include <string.h>

#include "VHttpClient.h"

using namespace velmo;

namespace {

TEST(HttpUtilTest, ParseStatusCode) {
  struct Row {
    const char* line;
    int code;
  } rows[] = {
      {"HTTP/1.1 200 OK", 200},       {"HTTP/1.1 404", 404},       {"HTTP/1.0 101 Switching", 101},
      {"ICY 200 OK", 200},            {"HTTP/1.1 20 OK", -1},      {"HTTP/1.1 2000 OK", -1},
      {"HTTP/1.1", -1},               {"HTTP/1.1 ", -1},           {"HTTP/1.1 abc", -1},
      {"HTTP/1.1 200x", 200},         {"", -1},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseStatusCode(r.line, int(strlen(r.line))), r.code) << r.line;
  EXPECT_EQ(ParseStatusCode(nullptr, 3), -1);
}

TEST(HttpUtilTest, ParseContentLength) {
  struct Row {
    const char* text;
    int64_t value;
  } rows[] = {
      {"0", 0},
      {" \t42", 42},
      {"42 \t", 42},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"12a", -1},
      {"1 2", -1},
      {"-1", -1},
      {"+1", -1},
      {"", -1},
      {"  ", -1},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseContentLength(r.text, int(strlen(r.text))), r.value) << r.text;
}

TEST(HttpUtilTest, ParseChunkSize) {
  struct Row {
    const char* text;
    bool ok;
    int64_t size;
  } rows[] = {
      {"1a", true, 26},           {"1A;name=value", true, 26}, {"1a \t;x", true, 26}, {"0", true, 0},
      {"7ffffffd", true, 2147483645}, {"7ffffffe", false, 0},  {"ffffffffffffffffff", false, 0},
      {"1a x", false, 0},         {"", false, 0},              {";x", false, 0},      {"g", false, 0},
      {"1a  ", true, 26},
  };
  for (const Row& r : rows) {
    int64_t size = -5;
    EXPECT_EQ(ParseChunkSize(r.text, int(strlen(r.text)), size), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(size, r.size) << r.text;
    }
  }
}

TEST(HttpUtilTest, HasHeaderToken) {
  struct Row {
    const char* text;
    bool has;
  } rows[] = {
      {"keep-alive", true},       {"Keep-Alive", true},        {"close, keep-alive", true},
      {"keep-alive,Upgrade", true}, {"\tkeep-alive\r", true},   {"xkeep-alive", false},
      {"keep-alived", false},     {"keep-alive;x", false},     {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(HasHeaderToken(r.text, int(strlen(r.text)), "keep-alive"), r.has) << r.text;
}

TEST(HttpUtilTest, FormatHostHeader) {
  struct Row {
    const char* host;
    uint16_t port;
    uint16_t defaultPort;
    const char* out;
  } rows[] = {
      {"example.test", 80, 80, "example.test"},
      {"example.test", 8080, 80, "example.test:8080"},
      {"::1", 80, 80, "[::1]"},
      {"::1", 8443, 443, "[::1]:8443"},
      {"example.test", 443, 443, "example.test"},
      {"example.test", 80, 443, "example.test:80"},
  };
  for (const Row& r : rows) {
    char buf[128];
    FormatHostHeader(buf, sizeof buf, r.host, r.port, r.defaultPort);
    EXPECT_STREQ(buf, r.out);
  }
}

TEST(HttpUtilTest, StrictTransportSecurityGrammar) {
  struct Row {
    const char* value;
    int64_t maxAge;
    bool sub;
  } rows[] = {
      {"max-age=31536000; includeSubDomains", 31536000, true},
      {"max-age=\"600\"", 600, false},
      {"max-age=10; max-age=20", -1, false},
      {"includeSubDomains=1; max-age=5", -1, false},
      {"max-age=5; preload", 5, false},
      {"max-age=5x", -1, false},
      {"MAX-AGE = 7 ;INCLUDESUBDOMAINS", 7, true},
      {"max-age=", -1, false},
      {"max-age", -1, false},
      {"includeSubDomains", -1, false},
      {"max-age=99999999999999999999999", INT64_MAX, false},
  };
  for (const Row& r : rows) {
    std::string block = std::string("Strict-Transport-Security: ") + r.value;
    VHttpResponse resp;
    VHttpClient::ParseResponseHeaders(block.c_str(), int(block.size()), resp, nullptr);
    EXPECT_EQ(resp.hstsMaxAge, r.maxAge) << r.value;
    EXPECT_EQ(resp.hstsIncludeSubDomains, r.sub) << r.value;
  }
}

TEST(HttpUtilTest, HeaderFields) {
  const char block[] =
      "Content-Type: text/plain\r\nContent-Length : 5\r\nLocation: /next \r\nConnection: Keep-Alive\r\n"
      "transfer-encoding: gzip, CHUNKED\r\n\r\nServer: x";
  VHttpResponse r;
  bool conflict = true;
  VHttpClient::ParseResponseHeaders(block, int(strlen(block)), r, &conflict);
  EXPECT_FALSE(conflict);
  EXPECT_STREQ(r.contentType.Data(), "text/plain");
  EXPECT_EQ(r.contentLength, -1);  // a space before the colon is no match
  EXPECT_STREQ(r.location.Data(), "/next ");
  EXPECT_TRUE(r.keepAlive);
  EXPECT_TRUE(r.chunked);
  EXPECT_STREQ(r.server.Data(), "x");
  r.rawHeaders = "X-A: 1\r\nx-b:\t two";
  EXPECT_STREQ(GetHeaderValue(r, "x-B").Data(), "two");
  EXPECT_TRUE(GetHeaderValue(r, "x").IsEmpty());
}

TEST(HttpUtilTest, ContentLengthConflicts) {
  struct Row {
    const char* block;
    bool conflict;
    int64_t length;
  } rows[] = {
      {"Content-Length: 5\r\nContent-Length: 5", false, 5},
      {"Content-Length: 5\r\nContent-Length: 6", true, -1},
      {"Content-Length: 5x", true, -1},
      {"Content-Length: 5\r\nContent-Length: 6\r\nContent-Length: 5", true, -1},
  };
  for (const Row& r : rows) {
    VHttpResponse resp;
    bool conflict = false;
    VHttpClient::ParseResponseHeaders(r.block, int(strlen(r.block)), resp, &conflict);
    EXPECT_EQ(conflict, r.conflict) << r.block;
    EXPECT_EQ(resp.contentLength, r.length) << r.block;
  }
}

TEST(HttpUtilTest, RequestValidationAndHeaders) {
  EXPECT_TRUE(IsValidRequest("GET", nullptr));
  EXPECT_TRUE(IsValidRequest("M-SEARCH", "text/plain; charset=utf-8"));
  EXPECT_FALSE(IsValidRequest("GET X", nullptr));
  EXPECT_FALSE(IsValidRequest("", nullptr));
  EXPECT_FALSE(IsValidRequest("GET", "a\r\nb"));
  VHttpClient c(nullptr);
  EXPECT_FALSE(c.AddHeader("X-A: 1\nX-B: 2"));
  EXPECT_FALSE(c.AddHeader(""));
  EXPECT_TRUE(c.AddHeader("X-A:\t1"));
  EXPECT_STREQ(c.headerLines.Data(), "X-A:\t1\r\n");
  c.SetUserAgent("bad\x7f");
  EXPECT_STREQ(c.userAgent.Data(), "Velmo/1.0");
  EXPECT_TRUE(HeaderLinesContain("X: 1\r\nAccept: a/b\r\n", "accept:"));
  EXPECT_FALSE(HeaderLinesContain("X-Accept: 1\r\n", "accept:"));
}

TEST(HttpUtilTest, ConnectToRules) {
  VHttpClient c(nullptr);
  c.connectTo = "other.test\t80\t10.0.0.1\t81\nexample.test\t0\t127.0.0.1\t8080\nshort\t1\n\t443\t\t0\n";
  VString h;
  uint16_t p = 0;
  ASSERT_TRUE(c.MapConnectTo("EXAMPLE.test", 1234, h, p));
  EXPECT_STREQ(h.Data(), "127.0.0.1");
  EXPECT_EQ(p, 8080);
  ASSERT_TRUE(c.MapConnectTo("any.test", 443, h, p));
  EXPECT_STREQ(h.Data(), "any.test");
  EXPECT_EQ(p, 443);
  EXPECT_FALSE(c.MapConnectTo("other.test", 81, h, p));
  EXPECT_FALSE(c.MapConnectTo("example.testx", 80, h, p));
}

}  // namespace
