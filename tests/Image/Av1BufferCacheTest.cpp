// The codec's buffer cache: a decode that reuses the blocks of earlier ones
// (other sizes, other formats, other filters) gives the planes dav1d gave
// for the committed streams (SHA-256 in stages.txt / lr-index.txt, made by
// tools/testdata/av1/), cold or warm, smaller after larger and the reverse,
// and on two threads at once; the cache stays within its bound and the
// release call empties it.
#include <gtest/gtest.h>
#include <stdint.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1State.h"
#include "Av1TestUtil.h"
#include "TestThread.h"

using namespace velmo;
using av1_test::PlanesSha256;

namespace {

const std::string kDir = std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/";

struct Stream {
  std::string name, sha;
  std::vector<uint8_t> bytes;
};

// Every committed stream with its whole-frame reference: the small stage
// streams (all tools, 8 to 12 bits, 4:0:0 to 4:4:4) and the larger loop
// restoration ones (whose filtered planes are the filters' own copies).
std::vector<Stream> Streams() {
  std::vector<Stream> out;
  std::ifstream stages(kDir + "stages.txt");
  std::string name, stage, sha;
  while (stages >> name >> stage >> sha)
    if (stage == "all") out.push_back({name, sha, {}});
  std::ifstream lr(kDir + "lr-index.txt");
  while (lr >> name >> sha) out.push_back({name, sha, {}});
  for (Stream& s : out) {
    std::ifstream f(kDir + s.name, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return out;
}

std::string Decode(const Stream& s) {
  Av1Picture pic;
  if (!Av1Decode(s.bytes.data(), int32_t(s.bytes.size()), pic, nullptr, 0)) return "decode failed";
  return PlanesSha256(pic);
}

constexpr uint64_t kCacheBound = uint64_t(64) << 20;

TEST(Av1BufferCache, ReusedBuffersGiveTheReferencePlanes) {
  const std::vector<Stream> streams = Streams();
  ASSERT_EQ(streams.size(), 17u);
  for (const Stream& s : streams) ASSERT_FALSE(s.bytes.empty()) << s.name;
  Av1ReleaseBufferCache();
  EXPECT_EQ(Av1BufferCacheBytes(), 0u);
  // Forwards (the larger frames last), backwards, and forwards again: each
  // decode after the first runs on blocks the previous ones left behind.
  const size_t n = streams.size();
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t i = 0; i < n; ++i) {
      const Stream& s = streams[pass == 1 ? n - 1 - i : i];
      EXPECT_EQ(Decode(s), s.sha) << s.name << ", pass " << pass;
      EXPECT_LE(Av1BufferCacheBytes(), kCacheBound);
    }
  }
  EXPECT_GT(Av1BufferCacheBytes(), 0u);
  Av1ReleaseBufferCache();
  EXPECT_EQ(Av1BufferCacheBytes(), 0u);
  // After the release: fresh blocks, the same planes.
  EXPECT_EQ(Decode(streams.back()), streams.back().sha);
}

// Output planes: a decode refills the plane of an earlier picture only once
// every holder has let it go; a held picture keeps its samples whatever is
// decoded meanwhile, and the release call drops the decoder's own reference
// without taking the plane from its holder.
TEST(Av1BufferCache, OutputPlanesAreRefilledOnlyWhenNobodyHoldsThem) {
  const std::vector<Stream> streams = Streams();
  ASSERT_FALSE(streams.empty());
  const Stream& s = streams.back();  // a loop-restoration frame, planes above 64 KiB
  ASSERT_FALSE(s.bytes.empty());
  Av1ReleaseBufferCache();
  auto decode = [&](Av1Picture& pic) { return Av1Decode(s.bytes.data(), int32_t(s.bytes.size()), pic, nullptr, 0); };
  Av1Picture held;
  ASSERT_TRUE(decode(held));
  ASSERT_GE(held.planes[0].Size(), 64u << 10);
  const uint8_t* heldLuma = held.planes[0].Data();
  for (int i = 0; i < 8; ++i) {
    Av1Picture other;
    ASSERT_TRUE(decode(other));
    for (int p = 0; p < 3; ++p) EXPECT_NE(other.planes[p].Data(), held.planes[p].Data()) << "decode " << i;
    EXPECT_EQ(PlanesSha256(other), s.sha);
  }
  EXPECT_EQ(PlanesSha256(held), s.sha);
  EXPECT_EQ(held.planes[0].Data(), heldLuma);
  const uint8_t* first = nullptr;
  {
    Av1Picture a;
    ASSERT_TRUE(decode(a));
    first = a.planes[0].Data();
  }
  {
    Av1Picture b;
    ASSERT_TRUE(decode(b));
    EXPECT_EQ(b.planes[0].Data(), first);  // the released plane, refilled
    EXPECT_EQ(PlanesSha256(b), s.sha);
    Av1ReleaseBufferCache();
    EXPECT_EQ(PlanesSha256(b), s.sha);
    EXPECT_EQ(__atomic_load_n(&b.planes[0].Header()->refCount, __ATOMIC_ACQUIRE), 1);
  }
  EXPECT_EQ(PlanesSha256(held), s.sha);
}

struct Worker {
  const std::vector<Stream>* streams;
  int offset;
  int failures;
};

void DecodeRounds(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  const std::vector<Stream>& streams = *w->streams;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < streams.size(); ++i) {
      const Stream& s = streams[(i + size_t(w->offset)) % streams.size()];
      if (Decode(s) != s.sha) ++w->failures;
    }
}

TEST(Av1BufferCache, TwoThreadsDecodeAtOnce) {
  const std::vector<Stream> streams = Streams();
  ASSERT_EQ(streams.size(), 17u);
  Worker a{&streams, 0, 0}, b{&streams, 7, 0};
  {
    testsupport::TestThread ta, tb;
    ASSERT_TRUE(ta.Start(DecodeRounds, &a));
    ASSERT_TRUE(tb.Start(DecodeRounds, &b));
    // A third party empties the cache while they run.
    for (int i = 0; i < 20; ++i) Av1ReleaseBufferCache();
  }
  EXPECT_EQ(a.failures, 0);
  EXPECT_EQ(b.failures, 0);
  EXPECT_LE(Av1BufferCacheBytes(), kCacheBound);
  Av1ReleaseBufferCache();
}

}  // namespace

// A post filter that drops one of the state's buffers mid-frame gives it
// back through the state: the block goes to the cache under the size it
// was attached with and the state keeps no record of it, so a later block
// the heap hands out at the same address can never be released under the
// old, larger size.
TEST(Av1BufferCache, ADroppedStateBufferLeavesNoRecordBehind) {
  Av1ReleaseBufferCache();
  Av1CodecState* s = Av1NewState();
  ASSERT_NE(s, nullptr);
  s->seq.NumPlanes = 1;
  s->seq.BitDepth = 8;
  s->seq.enable_cdef = 1;
  s->FrameWidth = s->UpscaledWidth = 256;
  s->FrameHeight = 256;
  s->MiCols = s->MiRows = 64;
  ASSERT_TRUE(Av1AllocState(s));
  uint16_t* filtered = s->filteredBuffers[0];
  ASSERT_NE(filtered, nullptr);
  const uint64_t before = Av1BufferCacheBytes();
  Av1ReleaseStateBuffer(s, filtered);
  s->filteredBuffers[0] = nullptr;
  const uint64_t planeBytes = uint64_t(s->planeStrides[0]) * uint64_t(s->planeRows[0]) * sizeof(uint16_t);
  EXPECT_GE(Av1BufferCacheBytes(), before + planeBytes);
  for (int32_t i = 0; i < s->heldCount; ++i) EXPECT_NE(s->heldBlocks[i].block, static_cast<void*>(filtered));
  Av1DeleteState(s);
  Av1ReleaseBufferCache();
  EXPECT_EQ(Av1BufferCacheBytes(), 0u);
}
