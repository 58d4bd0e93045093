// Cross-checks against zlib both ways (zlib is a test oracle only).
// velmo-test-libs: z
#include <gtest/gtest.h>
#include <zlib.h>
#include "DeflateTestUtil.h"
#include "VInflate.h"
#include "VZlib.h"

using namespace velmo;
using deflate_test::Sample;
using deflate_test::ToVec;

namespace {

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& in, int level, int windowBits,
                                 int strategy, int memLevel = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool ZlibUncompress(const VBytes& z, const std::vector<uint8_t>& expect) {
  std::vector<uint8_t> out(expect.size() + 1);
  uLongf len = out.size();
  if (uncompress(out.data(), &len, z.Data(), z.Size()) != Z_OK) return false;
  out.resize(len);
  return out == expect;
}

const size_t kSizes[] = {0, 1, 5, 300, 4096, 40000, 150000};

}  // namespace

TEST(ZlibOracle, OurStreamsIntoZlib) {
  for (int kind = 0; kind < 4; kind++)
    for (size_t n : kSizes) {
      std::vector<uint8_t> data = Sample(n, kind, (uint32_t)(n * 3 + kind));
      for (int level = 0; level <= 9; level++) {
        VBytes z = ZlibCompressLevel(data.data(), (int)data.size(), level);
        ASSERT_TRUE(ZlibUncompress(z, data)) << "kind " << kind << " n " << n << " level " << level;
      }
    }
}

TEST(ZlibOracle, ZlibStreamsIntoOurs) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int kind = 0; kind < 4; kind++)
    for (size_t n : kSizes) {
      std::vector<uint8_t> data = Sample(n, kind, (uint32_t)(n * 5 + kind));
      for (int level = 0; level <= 9; level++)
        for (int strategy : strategies) {
          std::vector<uint8_t> z = ZlibDeflate(data, level, 15, strategy);
          ASSERT_EQ(ToVec(ZlibDecompress(z.data(), (int)z.size(), 0)), data)
              << "kind " << kind << " n " << n << " level " << level << " strategy " << strategy;
          if (z.size() > 6) {
            bool ok = false;
            InflateStatus st;
            VBytes slow = InflateCoreDetailed(z.data() + 2, (int)z.size() - 6, -1, nullptr, 0,
                                              false, &ok, &st, true);
            ASSERT_TRUE(ok);
            ASSERT_EQ(ToVec(slow), data);
          }
        }
      for (int wbits = 8; wbits <= 15; wbits++) {
        std::vector<uint8_t> z = ZlibDeflate(data, 6, wbits, Z_DEFAULT_STRATEGY, wbits == 8 ? 1 : 8);
        ASSERT_EQ(ToVec(ZlibDecompress(z.data(), (int)z.size(), 0)), data) << "windowBits " << wbits;
      }
      std::vector<uint8_t> raw = ZlibDeflate(data, 9, -15, Z_DEFAULT_STRATEGY);
      ASSERT_EQ(ToVec(InflateRaw(raw.data(), (int)raw.size(), 0)), data);
      std::vector<uint8_t> gz = ZlibDeflate(data, 6, 31, Z_DEFAULT_STRATEGY);
      ASSERT_EQ(ToVec(GzipDecompress(gz.data(), (int)gz.size(), 0)), data);
    }
}

TEST(ZlibOracle, EveryStrictPrefixFails) {
  std::vector<uint8_t> data = Sample(6000, 2, 21);
  std::vector<uint8_t> z = ZlibDeflate(data, 6, 15, Z_DEFAULT_STRATEGY);
  ASSERT_EQ(ToVec(ZlibDecompress(z.data(), (int)z.size(), 0)), data);
  for (size_t n = 0; n < z.size(); n++)
    ASSERT_EQ(ZlibDecompress(z.data(), (int)n, 0).Size(), 0u) << n;
  std::vector<uint8_t> gz = ZlibDeflate(data, 6, 31, Z_DEFAULT_STRATEGY);
  for (size_t n = 0; n < gz.size(); n++)
    ASSERT_EQ(GzipDecompress(gz.data(), (int)n, 0).Size(), 0u) << n;
}

TEST(ZlibOracle, MaxOutCapsTheOutput) {
  std::vector<uint8_t> data = Sample(100000, 1, 3);
  std::vector<uint8_t> z = ZlibDeflate(data, 6, 15, Z_DEFAULT_STRATEGY);
  EXPECT_EQ(ZlibDecompress(z.data(), (int)z.size(), 99999).Size(), 0u);
  EXPECT_EQ(ZlibDecompress(z.data(), (int)z.size(), 100000).Size(), 100000u);
}

namespace {

// 1000 segments of 1 byte to 70 KiB whose runs repeat data from 1 to 32768
// bytes back, often from earlier segments.
std::vector<std::vector<uint8_t>> StreamSegments(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> all;
  std::vector<std::vector<uint8_t>> segs;
  for (int i = 0; i < count; i++) {
    size_t n = 1 + rng() % (rng() % 16 == 0 ? 70 * 1024 : 1500);
    std::vector<uint8_t> seg;
    while (seg.size() < n) {
      if (!all.empty() && rng() % 4) {
        size_t back = 1 + rng() % std::min<size_t>(all.size(), 32768);
        size_t run = 3 + rng() % 200;
        for (size_t r = 0; r < run && seg.size() < n; r++) {
          uint8_t b = all[all.size() - back];
          seg.push_back(b);
          all.push_back(b);
        }
      } else {
        uint8_t b = (uint8_t)(rng() % 64);
        seg.push_back(b);
        all.push_back(b);
      }
    }
    segs.push_back(seg);
  }
  return segs;
}

}  // namespace

TEST(ZlibOracle, OurStreamIntoZlibSyncFlush) {
  auto segs = StreamSegments(1, 1000);
  VZlibStream tx;
  z_stream z{};
  ASSERT_EQ(inflateInit(&z), Z_OK);
  std::vector<uint8_t> buf(80 * 1024);
  for (size_t i = 0; i < segs.size(); i++) {
    VBytes in(segs[i].data(), (uint32_t)segs[i].size()), out;
    ASSERT_TRUE(tx.Deflate(in, out));
    z.next_in = out.Data();
    z.avail_in = out.Size();
    z.next_out = buf.data();
    z.avail_out = (uInt)buf.size();
    int r = inflate(&z, Z_SYNC_FLUSH);
    ASSERT_TRUE(r == Z_OK || r == Z_BUF_ERROR) << i;
    ASSERT_EQ(z.avail_in, 0u);
    ASSERT_EQ(std::vector<uint8_t>(buf.data(), z.next_out), segs[i]) << i;
  }
  inflateEnd(&z);
}

TEST(ZlibOracle, ZlibFlushedStreamIntoOurs) {
  auto segs = StreamSegments(2, 1000);
  for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    VZlibStream rx;
    std::vector<uint8_t> buf(100 * 1024);
    for (size_t i = 0; i < segs.size(); i++) {
      z.next_in = segs[i].data();
      z.avail_in = (uInt)segs[i].size();
      z.next_out = buf.data();
      z.avail_out = (uInt)buf.size();
      ASSERT_EQ(deflate(&z, flush), Z_OK);
      ASSERT_EQ(z.avail_in, 0u);
      size_t produced = buf.size() - z.avail_out;
      if (produced == 0) continue;  // zlib writes nothing for an empty flush
      VBytes out;
      ASSERT_TRUE(rx.Inflate(buf.data(), (int)produced, out, segs[i].size() + 16)) << i;
      ASSERT_EQ(ToVec(out), segs[i]) << i;
    }
    deflateEnd(&z);
  }
}

// The decode into the stream's own block: every segment of a zlib stream
// comes out right, the block is reused once it is large enough (the output
// stays where the previous one was), and the cap still holds when the kept
// block is far larger than it.
TEST(ZlibOracle, ViewReusesTheBlockAndKeepsTheCap) {
  auto segs = StreamSegments(3, 200);
  segs.insert(segs.begin(), Sample(300000, 2, 5));  // the largest first
  segs.push_back(Sample(50000, 2, 6));               // decoded with a 40000-byte cap
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  VZlibStream rx;
  std::vector<uint8_t> buf(400 * 1024);
  const uint8_t* firstPlace = nullptr;
  for (size_t i = 0; i < segs.size(); i++) {
    z.next_in = segs[i].data();
    z.avail_in = (uInt)segs[i].size();
    z.next_out = buf.data();
    z.avail_out = (uInt)buf.size();
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    ASSERT_EQ(z.avail_in, 0u);
    const int produced = int(buf.size() - z.avail_out);
    const uint8_t* out = nullptr;
    int n = -1;
    if (i + 1 == segs.size()) {
      EXPECT_FALSE(rx.InflateView(buf.data(), produced, 40000, &out, &n));
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(n, 0);
      break;
    }
    ASSERT_TRUE(rx.InflateView(buf.data(), produced, int64_t(segs[i].size()) + 16, &out, &n)) << i;
    ASSERT_EQ(std::vector<uint8_t>(out, out + n), segs[i]) << i;
    if (i == 1) firstPlace = out;  // from here on the window is whole
    if (i > 1) ASSERT_EQ(out, firstPlace) << i;
  }
  deflateEnd(&z);
}

TEST(ZlibOracle, RandomBytesNeverCrash) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 2000; i++) {
    std::vector<uint8_t> junk(1 + rng() % 400);
    for (auto& b : junk) b = (uint8_t)rng();
    if (i % 3 == 0) { junk[0] = 0x78; junk[1] = 0x9c; }
    if (i % 3 == 1 && junk.size() > 3) { junk[0] = 0x1f; junk[1] = 0x8b; junk[2] = 8; }
    // Junk: what the decoders make of it does not matter, only that they
    // neither crash nor read out of bounds.
    (void)ZlibDecompress(junk.data(), (int)junk.size(), 1 << 20);
    (void)GzipDecompress(junk.data(), (int)junk.size(), 1 << 20);
    (void)InflateRaw(junk.data(), (int)junk.size(), 1 << 20);
    VZlibStream s;
    VBytes out;
    (void)s.Inflate(junk.data(), (int)junk.size(), out, 1 << 20);
  }
  // Mutations of a valid stream, compared with zlib's verdict on success.
  std::vector<uint8_t> data = Sample(3000, 1, 5);
  std::vector<uint8_t> z = ZlibDeflate(data, 6, 15, Z_DEFAULT_STRATEGY);
  for (int i = 0; i < 3000; i++) {
    std::vector<uint8_t> m = z;
    int flips = 1 + rng() % 3;
    for (int k = 0; k < flips; k++) m[rng() % m.size()] ^= (uint8_t)(1 << (rng() % 8));
    VBytes ours = ZlibDecompress(m.data(), (int)m.size(), 0);
    std::vector<uint8_t> theirs(10000);
    uLongf len = theirs.size();
    int r = uncompress(theirs.data(), &len, m.data(), m.size());
    if (ours.Size() > 0) {
      // We accepted it: zlib must agree on the bytes (it may refuse streams
      // with trailing garbage inside the container, which we ignore).
      if (r == Z_OK) {
        theirs.resize(len);
        EXPECT_EQ(ToVec(ours), theirs);
      }
    }
  }
}

// Repeats of every period from 1 to 40 bytes at every match length, with and
// without a long history, so that zlib emits matches of each short distance
// and each length 3..258 in dynamic and fixed blocks. The decoder copies
// short periods and long matches word by word, writing past a match's end;
// the original bytes are the oracle, and the slow path must agree.
TEST(ZlibOracle, EveryShortPeriodAndLength) {
  std::vector<uint8_t> data;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  for (int period = 1; period <= 40; period++)
    for (int length = 3; length <= 258; length += (length < 40 ? 1 : 7)) {
      size_t start = data.size();
      for (int k = 0; k < period; k++) data.push_back(next());
      for (int k = 0; k < length; k++) data.push_back(data[start + size_t(k)]);
      for (int k = 0; k < 5; k++) data.push_back(next());  // breaks the match
    }
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE})
    for (int level : {1, 6, 9}) {
      std::vector<uint8_t> z = ZlibDeflate(data, level, -15, strategy);
      for (bool slow : {false, true}) {
        bool ok = false;
        InflateStatus status;
        VBytes out = InflateCoreDetailed(z.data(), (int)z.size(), -1, nullptr, 0, false, &ok, &status, slow);
        ASSERT_TRUE(ok) << "strategy " << strategy << " level " << level << " status " << status;
        ASSERT_EQ(ToVec(out), data) << "strategy " << strategy << " level " << level << " slow " << slow;
      }
      // The same stream decoded into a kept buffer far larger than the output.
      VBytes buffer(uint32_t(data.size() * 2 + 4096), false);
      int64_t end = 0;
      ASSERT_TRUE(InflateIntoBuffer(z.data(), (int)z.size(), -1, buffer, 0, false, &end));
      ASSERT_EQ(std::vector<uint8_t>(buffer.Data(), buffer.Data() + end), data);
    }
}
