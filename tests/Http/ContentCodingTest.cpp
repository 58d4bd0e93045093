// The Content-Encoding chain: DecodeContentCodings over the reference
// tools' fixtures, VHttpClient::DecodeBody, and end to end with
// autoDecompress against a scripted peer on 127.0.0.1
// (tests/Http/peers/rawhttp.py) serving the fixtures.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "CodingFixtures.h"
#include "LoopbackPeers.h"
#include "UnixHost.h"
#include "VContentCoding.h"
#include "VEventLoop.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"

#ifdef Yield
#undef Yield
#endif

using namespace velmo;

namespace {

VBytes Load(const char* name) { return codingfixtures::Load(name); }
std::string Sha(const VBytes& b) { return codingfixtures::Sha256Hex(b); }
std::string ShaOfFixture(const char* name) {
  for (const codingfixtures::Fixture& f : codingfixtures::Manifest())
    if (f.name == name) return f.sha256;
  return "?";
}

}  // namespace

TEST(ContentCodings, ChainTable) {
  const std::string text = ShaOfFixture("text.gz");
  ASSERT_NE(text, "?");
  VBytes gz = Load("text.gz"), zz = Load("text.zz"), raw = Load("text.deflate"), br = Load("text-q5.br"),
         zst = Load("text-3.zst"), brgz = Load("text-br-then-gzip.gz");
  ASSERT_GT(gz.Size(), 0u);
  ASSERT_GT(brgz.Size(), 0u);
  VBytes corrupt(gz.Data(), gz.Size());
  corrupt.Data()[corrupt.Size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    const char* value;
    const VBytes* body;
    int64_t maxOut;
    bool ok;
    std::string expectSha;  // "same": the body unchanged
  } cases[] = {
      {"gzip", "gzip", &gz, 0, true, text},
      {"GZIP", "GZIP", &gz, 0, true, text},
      {"x-gzip", "x-gzip", &gz, 0, true, text},
      {"deflate with zlib framing", "deflate", &zz, 0, true, text},
      {"deflate sent raw", "deflate", &raw, 0, true, text},
      {"br", "br", &br, 0, true, text},
      {"zstd", "zstd", &zst, 0, true, text},
      {"gzip applied after br", "br, gzip", &brgz, 0, true, text},
      {"gzip after br, tabs and spaces", " \tbr\t ,  gzip \t", &brgz, 0, true, text},
      {"compress is not in the table", "compress", &gz, 0, false, "same"},
      {"identity alone", "identity", &gz, 0, true, "same"},
      {"identity around gzip", "identity, gzip, identity", &gz, 0, true, text},
      {"only commas and spaces", " , ,, ", &gz, 0, false, "same"},
      {"empty value", "", &gz, 0, false, "same"},
      {"br then an unknown token", "br, foo", &br, 0, false, "same"},
      {"parameters make a token unknown", "gzip;q=1", &gz, 0, false, "same"},
      {"corrupt gzip keeps its bytes", "gzip", &corrupt, 0, false, "same"},
      {"outer decodes, inner fails", "zstd, gzip", &brgz, 0, false, Sha(br)},
      {"negative maxOut leaves the body", "gzip", &gz, -1, false, "same"},
      {"maxOut too small", "br", &br, 1000, false, "same"},
      {"17 tokens: the 17th is ignored",
       "gzip, identity, identity, identity, identity, identity, identity, identity, identity, identity, "
       "identity, identity, identity, identity, identity, identity, bogus",
       &gz, 0, true, text},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    VBytes out = DecodeContentCodings(c.value, *c.body, c.maxOut, ok);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (c.expectSha == "same") {
      EXPECT_TRUE(out == *c.body) << c.what;
    } else {
      EXPECT_EQ(Sha(out), c.expectSha) << c.what;
    }
  }
  bool ok = true;
  EXPECT_TRUE(DecodeContentCodings(nullptr, gz, 0, ok) == gz);
  EXPECT_FALSE(ok);
}

TEST(ContentCodings, EmptyBodiesOfEveryCodingDecode) {
  // A correctly coded body of nothing is a success: empty result, ok true.
  for (const char* name : {"empty.gz", "empty.zz", "empty.deflate", "empty.br", "empty.zst"}) {
    VBytes in = Load(name);
    ASSERT_GT(in.Size(), 0u) << name;
    const char* value = codingfixtures::EndsWith(name, ".gz")   ? "gzip"
                        : codingfixtures::EndsWith(name, ".br") ? "br"
                        : codingfixtures::EndsWith(name, ".zst") ? "zstd"
                                                                : "deflate";
    bool ok = false;
    VBytes out = DecodeContentCodings(value, in, 0, ok);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(out.Size(), 0u) << name;
  }
  // The brotli CLI's empty stream is the one byte 0x3F.
  bool ok = false;
  EXPECT_EQ(DecodeContentCoding(ContentCoding_Brotli, VBytes("\x3f", 1), 0, &ok).Size(), 0u);
  EXPECT_TRUE(ok);
  // An unknown id fails.
  EXPECT_EQ(DecodeContentCoding(9, Load("text.gz"), 0, &ok).Size(), 0u);
  EXPECT_FALSE(ok);
}

TEST(ContentCodings, DecodeBody) {
  VHttpClient client(nullptr);
  VBytes gz = Load("text.gz");
  const std::string text = ShaOfFixture("text.gz");
  struct Case {
    const char* what;
    bool autoDecompress;
    const char* encoding;
    VBytes body;
    int64_t maxBodySize;
    const char* expectEncoding;
    std::string expectSha;  // "same": unchanged
  } cases[] = {
      {"off: nothing happens", false, "gzip", gz, 0, "gzip", "same"},
      {"gzip decodes and the header empties", true, "gzip", gz, 0, "", text},
      {"no header: nothing", true, "", gz, 0, "", "same"},
      {"corrupt keeps bytes and header", true, "gzip", VBytes("\x1f\x8b\x08junkjunkjunkjunkjunk", 23), 0, "gzip",
       "same"},
      {"empty gzip body: empty, header cleared", true, "gzip", Load("empty.gz"), 0, "", Sha(VBytes())},
      {"empty br body", true, "br", Load("empty.br"), 0, "", Sha(VBytes())},
      {"empty zstd body", true, "zstd", Load("empty.zst"), 0, "", Sha(VBytes())},
      {"empty deflate body", true, "deflate", Load("empty.zz"), 0, "", Sha(VBytes())},
      {"bomb stopped by maxBodySize", true, "zstd", Load("bomb-8MiB.zst"), 1 << 20, "zstd", "same"},
      {"negative maxBodySize leaves it", true, "gzip", gz, -1, "gzip", "same"},
  };
  for (const Case& c : cases) {
    client.autoDecompress = c.autoDecompress;
    client.maxBodySize = c.maxBodySize;
    VHttpResponse r;
    r.status = 200;
    r.contentEncoding = VString(c.encoding);
    r.body = c.body;
    // With decoding on, true exactly when every coding was undone.
    EXPECT_EQ(client.DecodeBody(r), !c.autoDecompress || !*c.expectEncoding) << c.what;
    EXPECT_STREQ(r.contentEncoding.Data(), c.expectEncoding) << c.what;
    if (c.expectSha == "same") {
      EXPECT_TRUE(r.body == c.body) << c.what;
    } else {
      EXPECT_EQ(Sha(r.body), c.expectSha) << c.what;
    }
    EXPECT_EQ(r.status, 200) << c.what;
  }
}

TEST(ContentCodings, OverTheLimitIsToldFromDamage) {
  VBytes gz = Load("text.gz");
  VBytes corrupt(gz.Data(), gz.Size());
  corrupt.Data()[corrupt.Size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    const char* value;
    VBytes body;
    int64_t maxOut;
    bool ok;
    bool overLimit;
  } cases[] = {
      {"gzip within the limit", "gzip", gz, 1 << 20, true, false},
      {"gzip over the limit", "gzip", gz, 1000, false, true},
      {"zlib over the limit", "deflate", Load("text.zz"), 1000, false, true},
      {"raw deflate over the limit", "deflate", Load("text.deflate"), 1000, false, true},
      {"br over the limit", "br", Load("zeros-1GiB.br"), 1 << 20, false, true},
      {"zstd over the limit", "zstd", Load("zeros-1GiB.zst"), 1 << 20, false, true},
      {"br bomb of 8 MiB within 8 MiB", "br", Load("bomb-8MiB.br"), 8 << 20, true, false},
      {"outer step over the limit", "br, gzip", Load("text-br-then-gzip.gz"), 100, false, true},
      {"damaged gzip", "gzip", corrupt, 1 << 20, false, false},
      {"damaged gzip without a limit", "gzip", corrupt, 0, false, false},
      {"unknown coding", "compress", gz, 1000, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.body.Size(), 0u) << c.what;
    bool ok = !c.ok;
    bool over = !c.overLimit;
    (void)DecodeContentCodings(c.value, c.body, c.maxOut, ok, &over);  // the verdicts are the point
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(over, c.overLimit) << c.what;
  }
}

TEST(ContentCodings, DefaultLimitStandsInForNoLimit) {
  EXPECT_EQ(DefaultDecodedBodyLimit(0), kDecodedBodyFloor);
  EXPECT_EQ(DefaultDecodedBodyLimit(1000), kDecodedBodyFloor);
  EXPECT_EQ(DefaultDecodedBodyLimit(100 << 10), int64_t(100) << 20);
  EXPECT_EQ(DefaultDecodedBodyLimit(int64_t(1) << 30), kDecodedBodyCap);
  VHttpClient client(nullptr);
  client.autoDecompress = true;
  struct Case {
    const char* what;
    const char* file;
    const char* encoding;
    int64_t maxBodySize;
    bool tooLarge;
    const char* expectEncoding;
  } cases[] = {
      // No limit asked for: a bomb fails the request, its bytes are dropped.
      {"br bomb, no limit", "zeros-1GiB.br", "br", 0, true, "br"},
      {"zstd bomb, no limit", "zeros-1GiB.zst", "zstd", 0, true, "zstd"},
      // A limit the caller set keeps its meaning: the body stays coded.
      {"br bomb over maxBodySize", "zeros-1GiB.br", "br", 1 << 20, false, "br"},
      {"8 MiB bomb within the floor", "bomb-8MiB.zst", "zstd", 0, false, ""},
      {"text", "text.gz", "gzip", 0, false, ""},
  };
  for (const Case& c : cases) {
    client.maxBodySize = c.maxBodySize;
    VHttpResponse r;
    r.contentEncoding = VString(c.encoding);
    r.body = Load(c.file);
    VBytes sent = r.body;
    bool tooLarge = !c.tooLarge;
    EXPECT_EQ(client.DecodeBody(r, &tooLarge), !*c.expectEncoding) << c.what;
    EXPECT_EQ(tooLarge, c.tooLarge) << c.what;
    EXPECT_STREQ(r.contentEncoding.Data(), c.expectEncoding) << c.what;
    if (c.tooLarge) {
      EXPECT_EQ(r.body.Size(), 0u) << c.what;
    } else if (*c.expectEncoding) {
      EXPECT_TRUE(r.body == sent) << c.what;
    }
  }
}

// ------------------------------------------------------------ end to end

namespace {

using peertest::InCi;
using peertest::RunCoroutine;

struct Peer : peertest::PortFilePeer {
  bool Start(const std::vector<std::string>& responses) {
    if (!MakeDir("velmo-coding")) return false;
    std::string json = "[";
    for (size_t i = 0; i < responses.size(); ++i)
      json += std::string(i ? ", " : "") + "[[\"head\"], [\"send\", " + peertest::JsonText(responses[i]) +
              "], [\"close\"]]";
    json += "]";
    if (!unixhost::WriteFile(dir + "/script.json", json)) return false;
    return Launch({"python3", peertest::SourcePath("tests/Http/peers/rawhttp.py"), dir + "/port", dir,
                   dir + "/script.json", "1"});
  }
};

std::string Response(const char* encoding, const VBytes& body) {
  std::string r = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.Size()) + "\r\n";
  if (encoding) r += std::string("Content-Encoding: ") + encoding + "\r\n";
  r += "Connection: close\r\n\r\n";
  r.append(reinterpret_cast<const char*>(body.Data()), body.Size());
  return r;
}

}  // namespace

TEST(ContentCodings, EndToEndWithAutoDecompress) {
  if (!unixhost::HaveProgram("/usr/bin/python3")) {
    if (InCi()) FAIL() << "python3 is missing";
    GTEST_SKIP() << "python3 is missing (tools/deps.sh installs it)";
  }
  const std::string text = ShaOfFixture("text.gz");
  VBytes gz = Load("text.gz");
  struct Row {
    const char* what;
    const char* encoding;
    VBytes body;
    int64_t maxBodySize;
    const char* expectEncoding;  // after decoding
    std::string expectSha;       // "same": as sent
  } rows[] = {
      {"gzip after br", "br, gzip", Load("text-br-then-gzip.gz"), 0, "", text},
      {"GZIP", "GZIP", gz, 0, "", text},
      {"x-gzip", "x-gzip", gz, 0, "", text},
      {"raw deflate", "deflate", Load("text.deflate"), 0, "", text},
      {"zstd", "zstd", Load("text-19.zst"), 0, "", text},
      {"identity", "identity", gz, 0, "", "same"},
      {"compress", "compress", gz, 0, "compress", "same"},
      // The reader keeps 31 characters of the header: ten codings fit.
      {"many tokens", "identity,gzip,identity", gz, 0, "", text},
      {"bomb stopped by maxBodySize", "br", Load("bomb-8MiB.br"), 1 << 20, "br", "same"},
      {"bomb within maxBodySize", "br", Load("bomb-8MiB.br"), 8 << 20, "", ShaOfFixture("bomb-8MiB.br")},
      {"empty zstd body", "zstd", Load("empty.zst"), 0, "", Sha(VBytes())},
  };
  std::vector<std::string> responses;
  for (const Row& r : rows) responses.push_back(Response(r.encoding, r.body));
  Peer peer;
  ASSERT_TRUE(peer.Start(responses));
  std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/";
  for (const Row& r : rows) {
    RunCoroutine([&](VEventLoop* loop) {
      VHttpClient client(loop);
      client.autoDecompress = true;
      client.maxBodySize = r.maxBodySize;
      VHttpResponse resp;
      ASSERT_TRUE(client.Get(url.c_str(), resp, 30000)) << r.what << " error " << client.lastError;
      EXPECT_EQ(resp.status, 200) << r.what;
      EXPECT_STREQ(resp.contentEncoding.Data(), r.expectEncoding) << r.what;
      if (r.expectSha == "same") {
        EXPECT_TRUE(resp.body == r.body) << r.what;
      } else {
        EXPECT_EQ(Sha(resp.body), r.expectSha) << r.what;
      }
    });
  }
  // Without autoDecompress the body comes as sent.
  Peer plain;
  ASSERT_TRUE(plain.Start({Response("gzip", gz)}));
  std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.port) + "/";
  RunCoroutine([&](VEventLoop* loop) {
    VHttpClient client(loop);
    VHttpResponse resp;
    ASSERT_TRUE(client.Get(plainUrl.c_str(), resp, 30000));
    EXPECT_STREQ(resp.contentEncoding.Data(), "gzip");
    EXPECT_TRUE(resp.body == gz);
  });
}
