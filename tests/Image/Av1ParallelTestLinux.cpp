// The parallel decoding paths against the inline ones on aomenc stills: with
// a worker pool attached, Av1Decode and Av1ConvertToRgba must give the very
// bytes they give without one, and the picture must equal dav1d's. The
// streams are chosen for the path each one takes: 640 x 480 with four tile
// columns, two tile rows and two tile groups (parallel tiles); 640 x 480
// with loop restoration (tiles stay sequential while the loop filter and
// CDEF split); 320 x 240, the smallest frame that is split, and 320 x 239,
// which never is. The pool's generation counter shows which jobs went to
// the workers.
// velmo-test-labels: tsan
// velmo-test-timeout: 900
#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1PostFilter.h"
#include "VWorkerPool.h"
#include "Av1OracleUtil.h"
#include "Av1ParallelUtil.h"
#include "Av1TestUtil.h"
#include "ImageFixtureUtil.h"

using namespace velmo;
using av1_oracle::Shell;
using av1_oracle::TempDir;
using av1_parallel::ParallelJobs;
using av1_test::IvfFrame;
using image_test::ReadAll;

namespace {

const char kEncode[] = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cq-level=30 --threads=1";

// Jobs of a pooled decode with every post filter switched off: only the
// tile groups that went to the workers are counted.
int32_t TileJobs(const std::vector<uint8_t>& tu) {
  av1_parallel::ParallelHooks hooks(4);
  struct RestoreStages {
    ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
  } restore;
  Av1TestSetPostFilterStages(0);
  VWorkerPool pool;
  Av1TestSetWorkerPool(&pool);
  Av1Picture pic;
  EXPECT_TRUE(Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0));
  Av1TestSetWorkerPool(nullptr);
  return pool.generation;
}

TEST(Av1ParallelOracle, PooledDecodeEqualsInlineAndDav1d) {
  AV1_REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const struct Case {
    const char* args;
    int w, h;
    int tileJobs;     // tile groups decoded on the pool
    bool filterJobs;  // loop filter and CDEF split
  } cases[] = {
      {"--cpu-used=6 --tile-columns=2 --tile-rows=1 --num-tile-groups=2 --enable-restoration=0", 640, 480, 2, true},
      {"--cpu-used=3 --enable-restoration=1 --tile-columns=1", 640, 480, 0, true},
      {"--cpu-used=6", 320, 240, 0, true},
      {"--cpu-used=6", 320, 239, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args);
    const std::string in = av1_oracle::WriteY4m(dir.path, "in" + std::to_string(n) + ".y4m", c.w, c.h, "420", 1);
    ASSERT_FALSE(in.empty());
    const std::string ivf = dir.path + "/s" + std::to_string(n) + ".ivf";
    const std::string ref = dir.path + "/r" + std::to_string(n++) + ".yuv";
    const std::string enc = Shell(std::string(kEncode) + " " + c.args + " -o " + ivf + " " + in);
    ASSERT_NE(enc.find("exit=0"), std::string::npos) << enc;
    const std::string dec = Shell("dav1d -q -i " + ivf + " --muxer yuv --filmgrain 0 --threads 1 -o " + ref);
    ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
    const std::vector<uint8_t> tu = IvfFrame(ReadAll(ivf), 0);
    ASSERT_FALSE(tu.empty());

    Av1Picture pic;
    const ParallelJobs jobs = av1_parallel::ExpectPoolGivesInlineResult(tu, &pic);
    av1_oracle::ExpectPlanesEqual(pic, ReadAll(ref), "dav1d", &tu);
    // What the converter's 4:2:0 fast form asks of a picture (with full
    // range forced): so the full-range comparison ran that form.
    EXPECT_EQ(pic.bitDepth, 8);
    EXPECT_EQ(pic.subsamplingX + pic.subsamplingY, 2);
    EXPECT_EQ(pic.chromaSamplePosition, 0);
    EXPECT_EQ(pic.width % 2, 0u);
    const int32_t tiles = TileJobs(tu);
    EXPECT_EQ(tiles, c.tileJobs);
    if (c.filterJobs) {
      EXPECT_GT(jobs.decode, tiles) << "the loop filter and CDEF were not split";
    } else {
      EXPECT_EQ(jobs.decode, tiles) << "a frame below 76,800 pixels was split";
    }
    // The conversion splits exactly where the filters do (the same size bound).
    EXPECT_EQ(jobs.rgbaFast > 0, c.filterJobs);
    EXPECT_EQ(jobs.rgbaGeneral > 0, c.filterJobs);
  }
}

}  // namespace
