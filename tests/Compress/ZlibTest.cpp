#include <gtest/gtest.h>
#include "Crypto/VChecksum.h"
#include "DeflateTestUtil.h"
#include "VZlib.h"

using namespace velmo;
using deflate_test::ToVec;

namespace {

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data, uint8_t flags,
                          const std::vector<uint8_t>& extra = {}) {
  std::vector<uint8_t> g = {0x1f, 0x8b, 0x08, flags, 0, 0, 0, 0, 0, 3};
  g.insert(g.end(), extra.begin(), extra.end());
  std::vector<uint8_t> raw = ToVec(DeflateRaw(data.data(), (int)data.size(), 6));
  g.insert(g.end(), raw.begin(), raw.end());
  uint32_t crc = Crc32Update(data.data(), (int)data.size(), 0);
  uint32_t size = (uint32_t)data.size();
  for (int i = 0; i < 4; i++) g.push_back((uint8_t)(crc >> (8 * i)));
  for (int i = 0; i < 4; i++) g.push_back((uint8_t)(size >> (8 * i)));
  return g;
}

}  // namespace

TEST(Zlib, EmptyStreamAndAdlerMismatchLookAlike) {
  std::vector<uint8_t> z = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(ZlibDecompress(z.data(), (int)z.size(), 0).Size(), 0u);
  z.back() = 0x02;
  EXPECT_EQ(ZlibDecompress(z.data(), (int)z.size(), 0).Size(), 0u);
}

TEST(Zlib, HeaderBytesPerLevelAndRoundTrip) {
  std::vector<uint8_t> data = deflate_test::Sample(20000, 1, 4);
  const struct {
    int level;
    uint8_t flg;
  } table[] = {{0, 0x01}, {1, 0x01}, {2, 0x9c}, {6, 0x9c}, {7, 0xda}, {9, 0xda}};
  for (auto t : table) {
    VBytes z = ZlibCompressLevel(data.data(), (int)data.size(), t.level);
    ASSERT_GT(z.Size(), 6u);
    EXPECT_EQ(z.Data()[0], 0x78);
    EXPECT_EQ(z.Data()[1], t.flg) << t.level;
    EXPECT_EQ(ToVec(ZlibDecompress(z.Data(), (int)z.Size(), 0)), data);
    EXPECT_EQ(ToVec(ZlibDecompressBytes(z, data.size())), data);
    EXPECT_EQ(ZlibDecompressBytes(z, data.size() - 1).Size(), 0u);
  }
  VBytes b(data.data(), (uint32_t)data.size());
  EXPECT_EQ(ToVec(ZlibDecompressBytes(ZlibCompressBytes(b), 0)), data);
  EXPECT_EQ(ToVec(ZlibDecompressBytes(ZlibCompress(data.data(), (int)data.size()), 0)), data);
}

TEST(Zlib, RefusalsAndPresetDictionary) {
  VBytes z = ZlibCompress((const uint8_t*)"hello hello hello", 17);
  EXPECT_EQ(ZlibDecompress(z.Data(), (int)z.Size(), -1).Size(), 0u);
  EXPECT_EQ(ZlibDecompress(z.Data(), 5, 0).Size(), 0u);
  EXPECT_EQ(ZlibCompressLevel(nullptr, 1, 6).Size(), 0u);
  EXPECT_EQ(ZlibCompressLevel((const uint8_t*)"", -1, 6).Size(), 0u);
  EXPECT_EQ(InflateRaw(nullptr, 1, 0).Size(), 0u);
  EXPECT_EQ(InflateRaw(z.Data() + 2, 5, -1).Size(), 0u);
  std::vector<uint8_t> bad = ToVec(z);
  bad[0] = 0x88;  // CINFO 8
  EXPECT_EQ(ZlibDecompress(bad.data(), (int)bad.size(), 0).Size(), 0u);
  bad = ToVec(z);
  bad[1] ^= 1;  // header check
  EXPECT_EQ(ZlibDecompress(bad.data(), (int)bad.size(), 0).Size(), 0u);

  // FDICT: 78 BB (multiple of 31) and a dictionary identifier.
  std::vector<uint8_t> fd = {0x78, 0xbb, 0xde, 0xad, 0xbe, 0xef};
  ASSERT_EQ((0x78 * 256 + 0xbb) % 31, 0);
  std::vector<uint8_t> body = ToVec(DeflateRaw((const uint8_t*)"dict", 4, 1));
  fd.insert(fd.end(), body.begin(), body.end());
  uint32_t adler = Adler32Update("dict", 4, 1);
  for (int i = 3; i >= 0; i--) fd.push_back((uint8_t)(adler >> (8 * i)));
  EXPECT_EQ(ZlibDecompress(fd.data(), (int)fd.size(), 0).Size(), 0u);
  VZlibStream s;
  VBytes out;
  ASSERT_TRUE(s.Inflate(fd.data(), (int)fd.size() - 4, out, 0));
  EXPECT_EQ(ToVec(out), (std::vector<uint8_t>{'d', 'i', 'c', 't'}));
}

TEST(Zlib, RawRoundTrip) {
  std::vector<uint8_t> data = deflate_test::Sample(5000, 2, 9);
  VBytes raw = DeflateRaw(data.data(), (int)data.size(), 6);
  EXPECT_EQ(ToVec(InflateRaw(raw.Data(), (int)raw.Size(), 0)), data);
  EXPECT_EQ(ToVec(InflateRawBytes(raw, data.size())), data);
  EXPECT_EQ(InflateRawBytes(raw, data.size() - 1).Size(), 0u);
}

TEST(Gzip, MemberRules) {
  std::vector<uint8_t> data = deflate_test::Sample(3000, 1, 2);
  std::vector<uint8_t> plain = Gzip(data, 0);
  EXPECT_EQ(ToVec(GzipDecompress(plain.data(), (int)plain.size(), 0)), data);
  VBytes pb(plain.data(), (uint32_t)plain.size());
  EXPECT_EQ(ToVec(GzipDecompressBytes(pb, 0)), data);
  EXPECT_EQ(GzipDecompress(plain.data(), (int)plain.size(), -1).Size(), 0u);

  std::vector<uint8_t> named = Gzip(data, 0x08 | 0x10 | 0x04 | 0x02,
                                    {3, 0, 'a', 'b', 'c', 'n', 'a', 'm', 'e', 0, 'c', 0, 0x12, 0x34});
  EXPECT_EQ(ToVec(GzipDecompress(named.data(), (int)named.size(), 0)), data);

  // FNAME running into the trailer.
  std::vector<uint8_t> runaway = {0x1f, 0x8b, 0x08, 0x08, 0, 0, 0, 0, 0, 3};
  for (int i = 0; i < 12; i++) runaway.push_back('n');
  EXPECT_EQ(GzipDecompress(runaway.data(), (int)runaway.size(), 0).Size(), 0u);

  std::vector<uint8_t> wrongSize = plain;
  wrongSize[wrongSize.size() - 4] ^= 1;  // CRC still matches
  EXPECT_EQ(GzipDecompress(wrongSize.data(), (int)wrongSize.size(), 0).Size(), 0u);
  std::vector<uint8_t> wrongCrc = plain;
  wrongCrc[wrongCrc.size() - 8] ^= 1;
  EXPECT_EQ(GzipDecompress(wrongCrc.data(), (int)wrongCrc.size(), 0).Size(), 0u);
  std::vector<uint8_t> reserved = plain;
  reserved[3] = 0x20;
  EXPECT_EQ(GzipDecompress(reserved.data(), (int)reserved.size(), 0).Size(), 0u);
  // A second member makes the trailer that of the second one: fails.
  std::vector<uint8_t> two = plain;
  std::vector<uint8_t> second = Gzip(deflate_test::Sample(100, 1, 3), 0);
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(GzipDecompress(two.data(), (int)two.size(), 0).Size(), 0u);
}

TEST(ZlibStream, EmptySegments) {
  VZlibStream s;
  VBytes in, out;
  ASSERT_TRUE(s.Deflate(in, out));
  EXPECT_EQ(ToVec(out), (std::vector<uint8_t>{0x78, 0x9c, 0x02, 0x00, 0x00, 0x00, 0xff, 0xff}));
  ASSERT_TRUE(s.Deflate(in, out));
  EXPECT_EQ(ToVec(out), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0xff, 0xff}));
}

TEST(ZlibStream, HeaderAloneThenHeaderlessSegments) {
  VZlibStream tx, rx;
  VBytes out, seg;
  const uint8_t header[2] = {0x78, 0x9c};
  ASSERT_TRUE(rx.Inflate(header, 2, out, 0));
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_TRUE(rx.HeaderSeen());
  VBytes msg((const uint8_t*)"abcabcabc", 9);
  ASSERT_TRUE(tx.Deflate(msg, seg));
  ASSERT_TRUE(rx.Inflate(seg.Data() + 2, (int)seg.Size() - 2, out, 0));
  EXPECT_EQ(ToVec(out), ToVec(msg));
  EXPECT_FALSE(rx.Inflate(seg.Data(), 0, out, 0));
  EXPECT_FALSE(rx.Inflate(seg.Data(), (int)seg.Size(), out, -1));
}

TEST(ZlibStream, SegmentsReferToEarlierSegments) {
  VZlibStream tx, rx;
  std::mt19937 rng(17);
  std::vector<uint8_t> history;
  size_t compressed = 0, plain = 0;
  for (int i = 0; i < 300; i++) {
    size_t n = rng() % 3 == 0 ? rng() % 20 : 1 + rng() % 9000;
    std::vector<uint8_t> seg(n);
    // Runs copied from 1 to 32768 bytes back, often across segments.
    for (size_t k = 0; k < n;) {
      if (!history.empty() && rng() % 8) {
        size_t back = 1 + rng() % std::min<size_t>(history.size(), 32768);
        size_t run = 3 + rng() % 60;
        for (size_t r = 0; r < run && k < n; r++, k++) {
          seg[k] = history[history.size() - back];
          history.push_back(seg[k]);
        }
      } else {
        seg[k] = (uint8_t)rng();
        history.push_back(seg[k++]);
      }
    }
    VBytes in(seg.data(), (uint32_t)n), z, back;
    ASSERT_TRUE(tx.Deflate(in, z));
    ASSERT_TRUE(rx.Inflate(z.Data(), (int)z.Size(), back, n + 1));
    ASSERT_EQ(ToVec(back), seg) << i;
    compressed += z.Size();
    plain += n;
  }
  EXPECT_LT(compressed, plain);
}

TEST(ZlibStream, FailedSegmentLeavesWindowAlone) {
  VZlibStream tx, rx;
  VBytes a((const uint8_t*)"first segment first segment", 27), b, za, zb, out;
  ASSERT_TRUE(tx.Deflate(a, za));
  ASSERT_TRUE(rx.Inflate(za.Data(), (int)za.Size(), out, 0));
  int before = rx.WindowLength();
  uint8_t junk[3] = {0x07, 0, 0};
  EXPECT_FALSE(rx.Inflate(junk, 3, out, 0));
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_EQ(rx.WindowLength(), before);
  b = a;
  ASSERT_TRUE(tx.Deflate(b, zb));
  ASSERT_TRUE(rx.Inflate(zb.Data(), (int)zb.Size(), out, 0));
  EXPECT_EQ(ToVec(out), ToVec(a));
  rx.Reset();
  EXPECT_FALSE(rx.HeaderSeen());
  EXPECT_EQ(rx.WindowLength(), 0);
}

TEST(ZlibStream, AppendWindowKeepsTheNewest) {
  VZlibStream s;
  std::vector<uint8_t> big(40000);
  for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 7 + i / 256);
  s.AppendWindow(big.data(), (int)big.size());
  ASSERT_EQ(s.WindowLength(), 32768);
  EXPECT_EQ(std::vector<uint8_t>(s.Window(), s.Window() + 32768),
            std::vector<uint8_t>(big.end() - 32768, big.end()));

  VZlibStream t;
  std::vector<uint8_t> old(30000), fresh(5000);
  for (size_t i = 0; i < old.size(); i++) old[i] = (uint8_t)(i % 251);
  for (size_t i = 0; i < fresh.size(); i++) fresh[i] = (uint8_t)(i % 13 + 100);
  t.AppendWindow(old.data(), (int)old.size());
  t.AppendWindow(nullptr, 5);
  t.AppendWindow(fresh.data(), 0);
  EXPECT_EQ(t.WindowLength(), 30000);
  t.AppendWindow(fresh.data(), (int)fresh.size());
  ASSERT_EQ(t.WindowLength(), 32768);
  std::vector<uint8_t> expect(old.end() - (32768 - 5000), old.end());
  expect.insert(expect.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(std::vector<uint8_t>(t.Window(), t.Window() + 32768), expect);
}
