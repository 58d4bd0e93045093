// Adler-32 and CRC-32 against zlib on random buffers and chained splits.
// velmo-test-libs: z
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "VChecksum.h"

using namespace velmo;

TEST(ChecksumZlib, RandomBuffersAndChainedSplits) {
  std::mt19937 rng(11);
  std::vector<unsigned char> d(300000);
  for (auto& b : d) b = (unsigned char)rng();
  for (int iter = 0; iter < 300; iter++) {
    size_t off = rng() % 64;
    size_t n = iter < 100 ? (size_t)iter : rng() % (d.size() - off);
    const unsigned char* p = d.data() + off;
    ASSERT_EQ(Crc32Update(p, (int)n, 0), (uint32_t)crc32(0, p, (uInt)n)) << n;
    ASSERT_EQ(Adler32Update(p, (int)n, 1), (uint32_t)adler32(1, p, (uInt)n)) << n;
    // Chained random splits, continuing from a random running value.
    uint32_t seedCrc = (uint32_t)rng(), seedAdler = (uint32_t)rng() % 65521 | ((uint32_t)rng() % 65521) << 16;
    uint32_t c = seedCrc, a = seedAdler;
    size_t pos = 0;
    while (pos < n) {
      size_t k = std::min(n - pos, (size_t)(rng() % 9000));
      c = Crc32Update(p + pos, (int)k, c);
      a = Adler32Update(p + pos, (int)k, a);
      pos += k;
    }
    ASSERT_EQ(c, (uint32_t)crc32(seedCrc, p, (uInt)n));
    ASSERT_EQ(a, (uint32_t)adler32(seedAdler, p, (uInt)n));
  }
}
