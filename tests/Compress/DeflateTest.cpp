#include <gtest/gtest.h>
#include "DeflateTestUtil.h"
#include "VDeflate.h"
#include "VInflate.h"
#include "VZlib.h"

using namespace velmo;
using deflate_test::Bits;
using deflate_test::ToVec;

namespace {

std::vector<uint8_t> Inflate(const VBytes& z, const std::vector<uint8_t>& history = {},
                             bool stopAtEnd = false, bool* okOut = nullptr) {
  bool ok = false;
  VBytes out = InflateCore(z.Data(), (int)z.Size(), -1, history.empty() ? nullptr : history.data(),
                           (int)history.size(), stopAtEnd, &ok);
  if (okOut) *okOut = ok;
  EXPECT_TRUE(ok);
  return ToVec(out);
}

int BlockType(const VBytes& z) { return z.Data()[0] >> 1 & 3; }

// 2 * pairs bytes: 'a' between distinct bytes, so no three bytes repeat.
std::vector<uint8_t> SkewedWithoutMatches(int pairs) {
  std::vector<uint8_t> d;
  for (int i = 0; i < pairs; i++) {
    d.push_back('a');
    d.push_back((uint8_t)(0x80 + i));
  }
  return d;
}

}  // namespace

TEST(Deflate, EmptyInputAtEveryLevel) {
  for (int level = 1; level <= 10; level++) {
    VBytes z = DeflateBlocks(nullptr, 0, level);
    EXPECT_EQ(ToVec(z), (std::vector<uint8_t>{0x03, 0x00})) << level;
  }
}

TEST(Deflate, RefusesBadArguments) {
  uint8_t b = 0;
  EXPECT_EQ(DeflateBlocks(nullptr, 1, 6).Size(), 0u);
  EXPECT_EQ(DeflateBlocks(&b, -1, 6).Size(), 0u);
  EXPECT_EQ(DeflateBlocks(&b, 0x40000000, 6).Size(), 0u);
  EXPECT_EQ(DeflateWithHistory(nullptr, 0, nullptr, 1).Size(), 0u);
  EXPECT_EQ(DeflateWithHistory(nullptr, 1, &b, 1).Size(), 0u);
  EXPECT_EQ(DeflateWithHistory(&b, -1, &b, 1).Size(), 0u);
}

TEST(Deflate, DynamicBlockFromFortyEightSymbols) {
  std::vector<uint8_t> d48 = SkewedWithoutMatches(24);
  VBytes z48 = DeflateBlocks(d48.data(), (int)d48.size(), 6);
  EXPECT_EQ(BlockType(z48), 2);
  EXPECT_EQ(Inflate(z48), d48);
  // No match occurred: the distance code is two lengths of 1, HDIST = 2.
  uint32_t header = z48.Data()[0] | z48.Data()[1] << 8 | z48.Data()[2] << 16;
  EXPECT_EQ((header >> 8 & 31) + 1, 2u);

  std::vector<uint8_t> d47(d48.begin(), d48.begin() + 47);
  VBytes z47 = DeflateBlocks(d47.data(), (int)d47.size(), 6);
  EXPECT_EQ(BlockType(z47), 1);
  EXPECT_EQ(Inflate(z47), d47);
}

TEST(Deflate, LongRunAtLevelOne) {
  std::vector<uint8_t> run(1000, 'z');
  VBytes z = DeflateBlocks(run.data(), (int)run.size(), 1);
  // One literal, three matches of 258 at distance 1, then one of 225.
  Bits b;
  b.Put(1, 1);
  b.Put(1, 2);
  b.Fixed('z');
  for (int i = 0; i < 3; i++) {
    b.Fixed(285);
    b.Code(0, 5);
  }
  b.Fixed(283);        // lengths 195..226
  b.Put(225 - 195, 5);
  b.Code(0, 5);
  b.Fixed(256);
  EXPECT_EQ(ToVec(z), b.bytes);
}

TEST(Deflate, ManySymbolsMakeSeveralBlocks) {
  std::vector<uint8_t> noise = deflate_test::Sample(40000, 0, 3);
  VBytes z = DeflateBlocks(noise.data(), (int)noise.size(), 6);
  EXPECT_EQ(z.Data()[0] & 1, 0);  // the first block is not final
  EXPECT_EQ(Inflate(z), noise);
}

TEST(Deflate, RoundTripsEveryLevel) {
  const size_t sizes[] = {1, 2, 3, 4, 257, 258, 259, 1000, 32767, 32768, 32769, 70000, 200000};
  for (int kind = 0; kind < 4; kind++) {
    for (size_t n : sizes) {
      std::vector<uint8_t> data = deflate_test::Sample(n, kind, (uint32_t)(kind * 1000 + n));
      for (int level = 0; level <= 9; level++) {
        VBytes z = DeflateRaw(data.data(), (int)data.size(), level);
        ASSERT_GT(z.Size(), 0u);
        ASSERT_EQ(Inflate(z), data) << "kind " << kind << " n " << n << " level " << level;
      }
    }
  }
}

TEST(Deflate, WithHistoryEmpty) {
  VBytes z = DeflateWithHistory(nullptr, 0, nullptr, 0);
  EXPECT_EQ(ToVec(z), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0xff, 0xff}));
}

TEST(Deflate, WithHistoryDecodesWithTheSameHistory) {
  std::vector<uint8_t> all = deflate_test::Sample(60000, 2, 11);
  for (size_t split : {0u, 1u, 100u, 20000u, 32768u, 50000u}) {
    size_t start = split > 32768 ? split - 32768 : 0;
    std::vector<uint8_t> history(all.begin() + start, all.begin() + split);
    std::vector<uint8_t> input(all.begin() + split, all.end());
    VBytes z = DeflateWithHistory(history.data(), (int)history.size(), input.data(), (int)input.size());
    ASSERT_GT(z.Size(), 6u);
    EXPECT_EQ(z.Data()[0] & 7, 2);  // non-final fixed block
    std::vector<uint8_t> tail(z.Data() + z.Size() - 4, z.Data() + z.Size());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x00, 0xff, 0xff}));
    EXPECT_EQ(Inflate(z, history, true), input) << split;
    if (split >= 20000) {
      EXPECT_LT(z.Size(), input.size() / 2);  // it does refer back
    }
  }
}

TEST(Deflate, CodeLengthsAreCompleteAndLimited) {
  std::mt19937 rng(5);
  struct Shape {
    int count, maxLength;
  };
  for (Shape s : {Shape{19, 7}, Shape{30, 15}, Shape{286, 15}}) {
    for (int trial = 0; trial < 400; trial++) {
      std::vector<uint32_t> freq(s.count, 0);
      int mode = trial % 4;
      uint32_t fa = 1, fb = 1;
      for (int i = 0; i < s.count; i++) {
        if (mode == 0) freq[i] = rng() % 3 ? rng() % 1000 : 0;
        else if (mode == 1) { freq[i] = fa; uint32_t t = fa + fb; fa = fb; fb = t > 100000000 ? 1 : t; }
        else if (mode == 2) freq[i] = (rng() % 5 == 0) ? 1u << (rng() % 24) : 0;
        else freq[i] = i < 2 + trial % 5 ? 1 + rng() % 3 : 0;
      }
      std::vector<uint8_t> len(s.count);
      BuildCodeLengths(freq.data(), s.count, s.maxLength, len.data());
      int used = 0;
      int64_t kraft = 0;
      for (int i = 0; i < s.count; i++) {
        ASSERT_LE(len[i], s.maxLength);
        if (freq[i]) {
          ASSERT_GT(len[i], 0);
        }
        if (len[i]) kraft += (int64_t)1 << (s.maxLength - len[i]);
        used += freq[i] != 0;
      }
      // Complete codes only (zlib refuses incomplete ones with more than one code).
      EXPECT_EQ(kraft, (int64_t)1 << s.maxLength) << "count " << s.count << " trial " << trial;
    }
  }
}

TEST(Deflate, StoredBlocks) {
  std::vector<uint8_t> data(65536);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 31);
  VBytes z = DeflateStored(data.data(), (int)data.size());
  ASSERT_EQ(z.Size(), 65536u + 10);
  const uint8_t* p = z.Data();
  EXPECT_EQ((std::vector<uint8_t>(p, p + 5)), (std::vector<uint8_t>{0x00, 0xff, 0xff, 0x00, 0x00}));
  EXPECT_EQ((std::vector<uint8_t>(p + 5 + 65535, p + 10 + 65535)),
            (std::vector<uint8_t>{0x01, 0x01, 0x00, 0xfe, 0xff}));
  EXPECT_EQ(p[65545], data[65535]);
  EXPECT_EQ(Inflate(z), data);
  EXPECT_EQ(ToVec(DeflateStored(nullptr, 0)), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0xff, 0xff}));
  EXPECT_EQ(DeflateStored(nullptr, 1).Size(), 0u);
}

TEST(Deflate, IncompressibleInputFallsBackToStored) {
  std::vector<uint8_t> noise = deflate_test::Sample(100000, 0, 8);
  VBytes z = DeflateRaw(noise.data(), (int)noise.size(), 9);
  EXPECT_LE(z.Size(), noise.size() + 5 * (noise.size() / 65535 + 2));
  EXPECT_EQ(Inflate(z), noise);
}
