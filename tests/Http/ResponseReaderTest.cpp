// The response reader over an in-memory byte source, in both modes (plain
// stream and TLS), fed whole or one byte per read.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "VHttpClient.h"

using namespace velmo;

namespace {

class ScriptSource : public VHttpByteSource {
 public:
  ScriptSource(std::string bytes, bool tls, int end = 0, size_t step = 0)
      : m_bytes(std::move(bytes)), m_tls(tls), m_end(end), m_step(step) {}
  int Read(char* buffer, uint32_t length, uint32_t) override {
    if (m_pos >= m_bytes.size()) return m_end;
    size_t n = m_bytes.size() - m_pos;
    if (n > length) n = length;
    if (m_step && n > m_step) n = m_step;
    memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    return int(n);
  }
  bool IsTls() const override { return m_tls; }
  size_t consumed() const { return m_pos; }

 private:
  std::string m_bytes;
  bool m_tls;
  int m_end;
  size_t m_step;
  size_t m_pos = 0;
};

struct Outcome {
  bool ok;
  int error;
  bool mustClose;
  VHttpResponse r;
};

Outcome Read(VHttpClient& c, const std::string& bytes, bool tls, const char* method = "GET", int end = 0,
             size_t step = 0) {
  ScriptSource s(bytes, tls, end, step);
  Outcome o;
  c.lastError = 0;
  o.ok = c.ReadResponse(&s, o.r, 5000, &o.mustClose, method);
  o.error = c.lastError;
  return o;
}

std::string Body(const VHttpResponse& r) { return std::string(reinterpret_cast<const char*>(r.body.Data()), r.body.Size()); }

struct Case {
  const char* name;
  std::string bytes;
  const char* method;
  int end;             // what the source gives after its bytes
  bool ok;
  int plainError;      // lastError on a plain connection
  int tlsError;        // lastError over TLS
  int status;
  const char* body;
  bool truncated;
};

TEST(ResponseReaderTest, Table) {
  std::string big(300000, 'z');
  const Case cases[] = {
      {"100 then 200 in one read", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
       "GET", 0, true, 0, 0, 200, "hi", false},
      {"101 is final, no body", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nrest", "GET", 0, true, 0, 0,
       101, "", false},
      {"two-digit code", "HTTP/1.1 20 OK\r\n\r\n", "GET", 0, false, 0, 0, -1, "", false},
      {"four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", "GET", 0, false, 0, 0, -1, "", false},
      {"no reason phrase", "HTTP/1.1 204\r\n\r\n", "GET", 0, true, 0, 0, 204, "", false},
      {"equal Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "GET", 0, true,
       0, 0, 200, "abc", false},
      {"unequal Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "GET", 0,
       false, 1, 1, 200, "", false},
      {"chunked beats Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n"
       "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       "GET", 0, true, 0, 0, 200, "abcdefghijklmnopqrstuvwxyz", false},
      {"chunk size with junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a x\r\n", "GET", 0, false, 0, 0,
       200, "", false},
      {"trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: 1\r\nX-U: 2\r\n\r\n",
       "GET", 0, true, 0, 0, 200, "ok", false},
      {"chunk without CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX0\r\n\r\n", "GET", 0, false,
       0, 0, 200, "", false},
      {"HEAD with length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "HEAD", 0, true, 0, 0, 200, "", false},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", "GET", 0, false, 0, 18, 200, "abcd", true},
      {"close before head", "", "GET", 0, false, 0, 52, -1, "", false},
      {"close inside head", "HTTP/1.1 200 OK\r\nConte", "GET", 0, false, 0, 56, -1, "", false},
      {"time-out inside head", "HTTP/1.1 200 OK\r\n", "GET", -2, false, 28, 28, -1, "", false},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", "GET", 0, true, 0, 0, 200, "all of it", false},
      {"until close, reset", "HTTP/1.0 200 OK\r\n\r\npart", "GET", -5, false, 0, 56, 200, "part", false},
      {"until close, TLS failure", "HTTP/1.0 200 OK\r\n\r\npart", "GET", -51, false, 0, 56, 200, "part", false},
      {"large body", "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + big, "GET", 0, true, 0, 0, 200,
       big.c_str(), false},
      {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", "GET", 0,
       false, 0, 0, 200, "", false},
  };
  for (const Case& k : cases) {
    for (int tls = 0; tls < 2; ++tls) {
      for (size_t step : {size_t(0), size_t(1)}) {
        if (step == 1 && k.bytes.size() > 4096) continue;
        VHttpClient c(nullptr);
        Outcome o = Read(c, k.bytes, tls != 0, k.method, k.end, step);
        SCOPED_TRACE(std::string(k.name) + (tls ? " tls" : " plain") + (step ? " dripped" : ""));
        EXPECT_EQ(o.ok, k.ok);
        EXPECT_EQ(o.error, tls ? k.tlsError : k.plainError);
        EXPECT_EQ(o.r.status, k.status);
        EXPECT_EQ(o.r.truncated, k.truncated);
        if (k.ok || k.truncated) {
          EXPECT_EQ(Body(o.r), k.body);
        }
      }
    }
  }
}

TEST(ResponseReaderTest, Limits) {
  // A head over maxHeaderSize.
  {
    VHttpClient c(nullptr);
    c.maxHeaderSize = 1024;
    std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(10000, 'a') + "\r\n\r\n";
    EXPECT_FALSE(Read(c, head, false).ok);
  }
  // A chunk-size line over 1024 bytes.
  {
    VHttpClient c(nullptr);
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(1100, 'e') + "\r\n";
    EXPECT_FALSE(Read(c, bytes, false).ok);
  }
  // Bodies over maxBodySize, in each framing.
  const char* bodies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\nhello world",
  };
  for (const char* b : bodies) {
    VHttpClient c(nullptr);
    c.maxBodySize = 10;
    EXPECT_FALSE(Read(c, b, false).ok) << b;
    c.maxBodySize = 11;
    Outcome o = Read(c, b, false);
    EXPECT_TRUE(o.ok) << b;
    EXPECT_EQ(Body(o.r), "hello world");
  }
  // A huge announced length with a few bytes behind it reserves nothing
  // near the announced size: the read just ends short.
  {
    VHttpClient c(nullptr);
    Outcome o = Read(c, "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nabc", true);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.r.truncated);
    EXPECT_EQ(o.error, 18);
  }
}

TEST(ResponseReaderTest, LocationLengthByMode) {
  std::string loc1500 = "/" + std::string(1499, 'l');
  std::string loc3000 = "/" + std::string(2999, 'l');
  for (int tls = 0; tls < 2; ++tls) {
    VHttpClient c(nullptr);
    Outcome o = Read(c, "HTTP/1.1 302 Found\r\nLocation: " + loc1500 + "\r\nContent-Length: 0\r\n\r\n", tls != 0);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.r.location.Length(), tls ? 1500 : 1023);
    o = Read(c, "HTTP/1.1 302 Found\r\nLocation: " + loc3000 + "\r\nContent-Length: 0\r\n\r\n", tls != 0);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.r.location.Length(), 1023);
  }
}

TEST(ResponseReaderTest, StsLooseScanOverTls) {
  struct Row {
    const char* value;
    int64_t plain;
    int64_t tls;
  } rows[] = {
      {"foo; MAX-AGE=42", 42, 42},
      {"max-age=\"600\"", 600, 0},
      {"max-age=600; max-age=700", -1, 600},
      {"includeSubDomains", -1, -1},
  };
  for (const Row& r : rows) {
    for (int tls = 0; tls < 2; ++tls) {
      VHttpClient c(nullptr);
      Outcome o = Read(c, std::string("HTTP/1.1 200 OK\r\nStrict-Transport-Security: ") + r.value +
                              "\r\nContent-Length: 0\r\n\r\n", tls != 0);
      ASSERT_TRUE(o.ok);
      EXPECT_EQ(o.r.hstsMaxAge, tls ? r.tls : r.plain) << r.value;
    }
  }
}

struct Collect {
  std::string data;
  int headerCalls = 0;
  size_t stopAfter = 0;
};

TEST(ResponseReaderTest, StreamingCallbacks) {
  const char* inputs[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\nhello world",
  };
  for (const char* in : inputs) {
    VHttpClient c(nullptr);
    Collect col;
    c.callbackUser = &col;
    c.headerCallback = [](const VHttpResponse* r, void* u) {
      static_cast<Collect*>(u)->headerCalls++;
      return r->status == 200;
    };
    c.bodyCallback = [](const uint8_t* d, uint32_t n, void* u) {
      auto* col = static_cast<Collect*>(u);
      col->data.append(reinterpret_cast<const char*>(d), n);
      return col->stopAfter == 0 || col->data.size() < col->stopAfter;
    };
    Outcome o = Read(c, in, false, "GET", 0, 3);
    EXPECT_TRUE(o.ok) << in;
    EXPECT_EQ(col.data, "hello world");
    EXPECT_EQ(col.headerCalls, 1);
    EXPECT_EQ(o.r.body.Size(), 0u);
    // A callback that says stop ends the body as a success and the
    // connection must not be reused.
    col = Collect();
    col.stopAfter = 3;
    o = Read(c, in, false, "GET", 0, 3);
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.mustClose);
    EXPECT_LT(col.data.size(), 11u);
  }
}

TEST(ResponseReaderTest, PendingBytesComeFirst) {
  VHttpClient c(nullptr);
  std::string head = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-";
  c.pending = VBytes(head.data(), uint32_t(head.size()));
  c.pendingCount = int(head.size());
  Outcome o = Read(c, "Length: 2\r\n\r\nok", false);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.r.status, 200);
  EXPECT_EQ(Body(o.r), "ok");
  EXPECT_EQ(c.pendingCount, 0);
}

}  // namespace
