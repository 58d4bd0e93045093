// Decompression bombs with autoDecompress on and maxBodySize 0 ("no
// limit"), over HTTP/1.1 (tests/Http/peers/rawhttp.py) and HTTP/2
// (tests/Http/peers/h2script.py), both on 127.0.0.1: each request fails with
// the body-size error (56), and the process's peak resident memory (VmHWM,
// reset through /proc/self/clear_refs before each case) stays far below
// what the bomb would decode to.
//
// zeros-1GiB.br and zeros-1GiB.zst are 1 GiB of zero bytes made by the
// reference tools (`head -c 1G /dev/zero | brotli -q 5`, `| zstd -19`); the
// gzip and zlib bombs (64 MiB of zeros, Python's zlib at level 9) are made
// for the run: DEFLATE cannot pass about 1032:1, so its bombs are large and
// stop at the ratio guard.
// velmo-test-timeout: 400
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CodingFixtures.h"
#include "LoopbackPeers.h"
#include "PeakMemory.h"
#include "UnixHost.h"
#include "VContentCoding.h"
#include "VEventLoop.h"
#include "VHttp2Driver.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VTcpStream.h"

using namespace velmo;

namespace {

using peertest::InCi;

using peakmemory::ResetPeak;
using peakmemory::StatusKiB;

// Peak memory of a run may not grow by more than this: 16 times less than
// the 1 GiB bombs decode to, room enough for the 64 MiB DEFLATE bombs with
// their buffers (and, under ASan, freed blocks held in quarantine).
constexpr int64_t kPeakBoundKiB = 256 * 1024;

struct Bomb {
  const char* coding;
  std::string file;
};

struct Bombs {
  std::string dir;
  std::vector<Bomb> list;
  ~Bombs() {
    if (!dir.empty()) unixhost::RemoveTree(dir);
  }
  bool Make() {
    dir = unixhost::TempDir("velmo-bombs");
    if (dir.empty()) return false;
    std::string script =
        "import zlib,sys\n"
        "z=bytes(1<<20)\n"
        "for name,bits in (('zeros.gz',31),('zeros.zz',15),('zeros.deflate',-15)):\n"
        "  c=zlib.compressobj(9,zlib.DEFLATED,bits)\n"
        "  open(sys.argv[1]+'/'+name,'wb').write(b''.join(c.compress(z) for _ in range(64))+c.flush())\n";
    if (!unixhost::WriteFile(dir + "/make.py", script)) return false;
    unixhost::Shell("/usr/bin/python3 " + dir + "/make.py " + dir);
    list = {{"gzip", dir + "/zeros.gz"},
            {"deflate", dir + "/zeros.zz"},
            {"deflate", dir + "/zeros.deflate"},
            {"br", codingfixtures::Dir() + "zeros-1GiB.br"},
            {"zstd", codingfixtures::Dir() + "zeros-1GiB.zst"}};
    for (const Bomb& b : list)
      if (!unixhost::FileExists(b.file)) return false;
    return true;
  }
};

#define REQUIRE_PYTHON(extra)                                                                   \
  do {                                                                                          \
    if (!unixhost::HaveProgram("/usr/bin/python3") ||                                           \
        unixhost::Shell("/usr/bin/python3 -c 'import " extra "' 2>&1 && echo yes").find("yes") == \
            std::string::npos) {                                                                \
      if (InCi()) FAIL() << "python3 with " extra " is missing";                                \
      GTEST_SKIP() << "python3 with " extra " is missing (tools/deps.sh installs it)";          \
    }                                                                                           \
  } while (0)

struct Outcome {
  bool ok = true;
  int lastError = -1;
  int status = 0;
  uint32_t bodySize = 1;
  int64_t peakGrowthKiB = 0;
};

// Runs one request with autoDecompress and maxBodySize 0, measuring the
// growth of the peak resident size over the run.
Outcome Measure(const std::function<void(VHttpClient&, VHttpResponse&, bool&)>& request) {
  Outcome out;
  EXPECT_TRUE(ResetPeak());
  int64_t before = StatusKiB("VmRSS");
  peertest::RunCoroutine([&](VEventLoop* loop) {
    VHttpClient client(loop);
    client.autoDecompress = true;
    VHttpResponse r;
    bool ok = false;
    request(client, r, ok);
    out.ok = ok;
    out.lastError = client.lastError;
    out.status = r.status;
    out.bodySize = r.body.Size();
  }, 120000);
  out.peakGrowthKiB = StatusKiB("VmHWM") - before;
  return out;
}

struct RawPeer : peertest::PortFilePeer {
  bool Start(const std::string& head, const std::string& file) {
    if (!MakeDir("velmo-bomb1")) return false;
    std::string json = "[[[\"head\"], [\"send\", " + peertest::JsonText(head) + "], [\"file\", " +
                       peertest::JsonText(file) + "], [\"close\"]]]";
    if (!unixhost::WriteFile(dir + "/script.json", json)) return false;
    return Launch({"/usr/bin/python3", peertest::SourcePath("tests/Http/peers/rawhttp.py"), dir + "/port", dir,
                   dir + "/script.json", "1"});
  }
};

TEST(DecodeLimit, BombsOverHttp1) {
  REQUIRE_PYTHON("zlib");
  Bombs bombs;
  ASSERT_TRUE(bombs.Make());
  for (const Bomb& b : bombs.list) {
    int64_t size = int64_t(unixhost::ReadFile(b.file).size());
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nContent-Encoding: " +
                       b.coding + "\r\nConnection: close\r\n\r\n";
    RawPeer peer;
    ASSERT_TRUE(peer.Start(head, b.file)) << b.file;
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/";
    Outcome o = Measure([&](VHttpClient& c, VHttpResponse& r, bool& ok) { ok = c.Get(url.c_str(), r, 60000); });
    EXPECT_FALSE(o.ok) << b.file;
    EXPECT_EQ(o.lastError, 56) << b.file;
    EXPECT_EQ(o.status, 200) << b.file;
    EXPECT_EQ(o.bodySize, 0u) << b.file << ": never the coded bytes as the body";
    EXPECT_LT(o.peakGrowthKiB, kPeakBoundKiB) << b.file;
  }
}

struct H2Peer : peertest::PortFilePeer {
  bool Start() {
    if (!MakeDir("velmo-bomb2")) return false;
    return Launch({"/usr/bin/python3", peertest::SourcePath("tests/Http/peers/h2script.py"), dir, "file"});
  }
};

class StreamConnection : public VHttp2Connection {
 public:
  explicit StreamConnection(VTcpStream* s) : stream(s) {}
  int Read(char* buffer, uint32_t length, uint32_t timeoutMs) override {
    return stream->Read(buffer, length, timeoutMs);
  }
  int Write(const uint8_t* data, uint32_t length) override {
    return stream->Write(reinterpret_cast<const char*>(data), length);
  }
  VTcpStream* stream;
};

TEST(DecodeLimit, BombsOverHttp2) {
  REQUIRE_PYTHON("hpack");
  Bombs bombs;
  ASSERT_TRUE(bombs.Make());
  for (const Bomb& b : bombs.list) {
    H2Peer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(unixhost::WriteFile(peer.dir + "/body", unixhost::ReadFile(b.file)));
    ASSERT_TRUE(unixhost::WriteFile(peer.dir + "/encoding", b.coding));
    Outcome o = Measure([&](VHttpClient& c, VHttpResponse& r, bool& ok) {
      VTcpStream st;
      st.Init(c.loop);
      ASSERT_TRUE(st.Connect("127.0.0.1", peer.port, 10000));
      StreamConnection conn(&st);
      ok = c.RequestHttp2(&conn, nullptr, nullptr, "GET", "localhost", peer.port, "/", nullptr, 0, nullptr, r,
                          60000);
      st.Destroy();
    });
    EXPECT_FALSE(o.ok) << b.file;
    EXPECT_EQ(o.lastError, 56) << b.file;
    EXPECT_EQ(o.status, 200) << b.file;
    EXPECT_EQ(o.bodySize, 0u) << b.file;
    EXPECT_LT(o.peakGrowthKiB, kPeakBoundKiB) << b.file;
  }
}

}  // namespace
