// Shared by the parallel-path tests: one AV1 stream decoded and converted to
// RGBA with no pool and again with a worker pool attached; the planes and
// the RGBA bytes must be identical, and the pool's generation counter tells
// how many jobs actually went to the workers.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1ToRgba.h"
#include "VWorkerPool.h"

namespace av1_parallel {

// Pins the processor count the pool and the codec see (so the parallel paths
// run on any machine, a single-processor one included) and restores every
// hook the comparison touches.
struct ParallelHooks {
  explicit ParallelHooks(uint32_t processors) { velmo::VWorkerPool::TestSetProcessorCount(processors); }
  ~ParallelHooks() {
    velmo::VWorkerPool::TestSetProcessorCount(0);
    velmo::Av1TestSetWorkerPool(nullptr);
    velmo::Av1TestSetRgbaPath(0);
  }
};

struct ParallelJobs {
  int32_t decode = 0;   // tile, loop-filter and CDEF jobs of the pooled decode
  int32_t rgbaFast = 0;  // jobs of the pooled conversion, full range (the 4:2:0 fast form when it applies)
  int32_t rgbaGeneral = 0;  // jobs of the pooled conversion forced onto the general row path
};

inline void ExpectSamePicture(const velmo::Av1Picture& a, const velmo::Av1Picture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.bitDepth, b.bitDepth);
  EXPECT_EQ(a.monochrome, b.monochrome);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(a.planeWidth[p], b.planeWidth[p]) << "plane " << p;
    EXPECT_EQ(a.planeHeight[p], b.planeHeight[p]) << "plane " << p;
    EXPECT_EQ(a.planeStride[p], b.planeStride[p]) << "plane " << p;
    EXPECT_TRUE(a.planes[p] == b.planes[p]) << "plane " << p << " differs";
  }
}

// Decodes stream inline and pooled; both must succeed with identical
// planes, and both conversions must give identical RGBA. The inline
// picture is left in inlinePic for further checks.
inline ParallelJobs ExpectPoolGivesInlineResult(const std::vector<uint8_t>& stream, velmo::Av1Picture* inlinePic) {
  using velmo::Av1Picture;
  using velmo::VBytes;
  ParallelHooks hooks(4);
  ParallelJobs jobs;
  velmo::VWorkerPool pool;
  Av1Picture alone, pooled;
  velmo::Av1TestSetWorkerPool(nullptr);
  EXPECT_TRUE(velmo::Av1Decode(stream.data(), int32_t(stream.size()), alone, nullptr, 0));
  velmo::Av1TestSetWorkerPool(&pool);
  EXPECT_TRUE(velmo::Av1Decode(stream.data(), int32_t(stream.size()), pooled, nullptr, 0));
  velmo::Av1TestSetWorkerPool(nullptr);
  jobs.decode = pool.generation;
  ExpectSamePicture(alone, pooled);
  for (const int general : {0, 1}) {
    SCOPED_TRACE(general ? "general RGBA path" : "full-range RGBA");
    velmo::Av1TestSetRgbaPath(general);
    const int32_t fullRange = general ? -1 : 1;
    VBytes a, b;
    EXPECT_TRUE(velmo::Av1ConvertToRgba(alone, a, -1, fullRange, nullptr));
    const int32_t before = pool.generation;
    EXPECT_TRUE(velmo::Av1ConvertToRgba(alone, b, -1, fullRange, &pool));
    (general ? jobs.rgbaGeneral : jobs.rgbaFast) = pool.generation - before;
    EXPECT_EQ(a.Size(), size_t(alone.width) * alone.height * 4);
    EXPECT_TRUE(a == b) << "RGBA differs";
  }
  velmo::Av1TestSetRgbaPath(0);
  if (inlinePic) *inlinePic = static_cast<Av1Picture&&>(alone);
  return jobs;
}

}  // namespace av1_parallel
