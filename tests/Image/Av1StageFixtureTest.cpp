// Committed one-frame aomenc streams (tools/testdata/av1/
// make_stage_fixtures.py) decoded with the in-loop filters stopped after
// each stage dav1d can stop after (none, deblocking, deblocking and CDEF,
// all; super-resolution always runs): the SHA-256 of our planes, in the
// byte layout of dav1d's yuv output (8 bits: one byte per sample, else
// 16-bit little-endian; monochrome: the luma plane), equals the one the
// generator recorded from dav1d (its 'all' planes checked against aomdec
// and libgav1). Each stream's frame header shows the tool it is there for,
// so a regenerated set cannot quietly lose one. Needs no reference decoder,
// so it runs in both builds.
#include <gtest/gtest.h>
#include <stdint.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1PostFilter.h"
#include "AV1/VAv1State.h"
#include "Av1TestUtil.h"
#include "VHash.h"

using namespace velmo;
using av1_test::PlanesSha256;

namespace {

const std::string kDir = std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/";

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream f(kDir + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct RestoreStages {
  ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
};

TEST(Av1StageFixtureTest, EveryStageMatchesTheReferencePlanes) {
  // dav1d's --inloopfilters names and the filters they leave on.
  const std::map<std::string, uint32_t> stages = {
      {"none", 0},
      {"deblock", kAv1StageDeblock},
      {"norestoration", kAv1StageDeblock | kAv1StageCdef},
      {"all", kAv1StageAll},
  };
  RestoreStages restore;
  std::ifstream manifest(kDir + "stages.txt");
  ASSERT_TRUE(manifest.good()) << kDir << "stages.txt";
  std::string name, stage, sha;
  std::map<std::string, int> rowsPerStream;
  while (manifest >> name >> stage >> sha) {
    SCOPED_TRACE(name + " " + stage);
    ++rowsPerStream[name];
    const auto mask = stages.find(stage);
    ASSERT_NE(mask, stages.end());
    const std::vector<uint8_t> stream = Fixture(name);
    ASSERT_FALSE(stream.empty());
    Av1TestSetPostFilterStages(mask->second);
    Av1Picture pic;
    ASSERT_TRUE(Av1Decode(stream.data(), int32_t(stream.size()), pic, nullptr, 0));
    EXPECT_EQ(PlanesSha256(pic), sha) << "file " << name << ", stage " << stage;
  }
  EXPECT_EQ(rowsPerStream.size(), 13u);
  for (const auto& r : rowsPerStream) EXPECT_EQ(r.second, 4) << r.first;
}

TEST(Av1StageFixtureTest, EachStreamCarriesItsTool) {
  using Check = std::function<bool(const Av1CodecState&)>;
  const struct Case {
    const char* name;
    Check check;
  } cases[] = {
      {"stage-420-q20.obu", [](const Av1CodecState& s) { return s.seq.BitDepth == 8 && s.seq.subsampling_y == 1; }},
      {"stage-420-q55.obu", [](const Av1CodecState& s) { return s.loop_filter_level[0] > 0 && s.cdef_bits >= 0; }},
      {"stage-10.obu", [](const Av1CodecState& s) { return s.seq.BitDepth == 10; }},
      {"stage-12-444.obu",
       [](const Av1CodecState& s) { return s.seq.BitDepth == 12 && s.seq.seq_profile == 2 && !s.seq.subsampling_x; }},
      {"stage-444.obu", [](const Av1CodecState& s) { return s.seq.seq_profile == 1 && !s.seq.subsampling_y; }},
      {"stage-422.obu", [](const Av1CodecState& s) { return s.seq.subsampling_x && !s.seq.subsampling_y; }},
      {"stage-mono.obu", [](const Av1CodecState& s) { return s.seq.mono_chrome == 1; }},
      {"stage-sb128.obu", [](const Av1CodecState& s) { return s.seq.use_128x128_superblock == 1; }},
      {"stage-tiles.obu", [](const Av1CodecState& s) { return s.TileCols == 2 && s.TileRows == 2; }},
      {"stage-deltalf.obu", [](const Av1CodecState& s) { return s.delta_lf_present == 1; }},
      {"stage-superres.obu", [](const Av1CodecState& s) { return s.use_superres == 1 && s.UpscaledWidth == 144; }},
      {"stage-intrabc.obu", [](const Av1CodecState& s) { return s.allow_intrabc == 1; }},
      {"stage-lossless.obu", [](const Av1CodecState& s) { return s.AllLossless == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = Fixture(c.name);
    ASSERT_FALSE(stream.empty());
    av1_test::State st;
    ASSERT_TRUE(av1_test::ParseFirstFrameHeader(stream.data(), stream.size(), st.s));
    EXPECT_TRUE(c.check(*st.s));
  }
}

}  // namespace
