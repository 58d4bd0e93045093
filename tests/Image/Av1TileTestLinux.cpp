// aomenc as the oracle for the AV1 tile parser: streams made with each
// encoder option that changes the tile syntax (tiles and tile groups,
// superblock size, segments, deltas, loop restoration, lossless, palettes,
// bit depths and chroma formats, odd sizes) are parsed, and every tile must
// end exactly where its data does (exit_symbol's bound and padding). The
// parse counters must show the tool each stream was made for; dav1d must
// decode every stream.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1TileGroup.h"
#include "Av1OracleUtil.h"
#include "Av1TestUtil.h"
#include "ImageFixtureUtil.h"

using namespace velmo;
using namespace av1_test;
using image_test::ReadAll;
using namespace av1_oracle;

namespace {

const char kBase[] = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cq-level=30 --cpu-used=6 --threads=1";

struct Case {
  std::string args;
  std::string input;  // "natural" or "text", with a chroma format and a size
  const char* cs;
  int w, h;
  std::function<void(const Av1CodecState*, const Av1TestParseLog&)> check;
};

int64_t Sum(const int64_t* v, int n) {
  int64_t s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s;
}

}  // namespace

TEST(Av1TileOracle, EveryTileParsesToItsEnd) {
  AV1_REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  auto none = [](const Av1CodecState*, const Av1TestParseLog&) {};
  const std::string text = " --enable-intrabc=0";
  const std::vector<Case> cases = {
      {"", "natural", "420", 320, 256,
       [](const Av1CodecState*, const Av1TestParseLog& l) {
         EXPECT_GT(l.blocks, 20);
         EXPECT_GT(l.cfl + l.angleDeltas + l.filterIntra, 0);
         EXPECT_GT(l.cdefReads, 0);
         EXPECT_GT(Sum(l.txTypes, 16) - l.txTypes[0], 0);
         EXPECT_GT(Sum(l.txSizes, 19) - l.txSizes[0], 0);
       }},
      {"--sb-size=128", "natural", "420", 320, 256,
       [](const Av1CodecState* s, const Av1TestParseLog&) { EXPECT_EQ(s->seq.use_128x128_superblock, 1); }},
      {"--tile-columns=2 --tile-rows=1 --num-tile-groups=2", "natural", "420", 320, 256,
       [](const Av1CodecState* s, const Av1TestParseLog&) { EXPECT_GT(s->TileCols * s->TileRows, 2); }},
      {"--tile-width=1,3,1 --tile-height=2,2", "natural", "420", 320, 256,
       [](const Av1CodecState* s, const Av1TestParseLog&) { EXPECT_EQ(s->TileCols, 3); }},
      {"--aq-mode=1", "natural", "420", 320, 256,
       [](const Av1CodecState*, const Av1TestParseLog& l) { EXPECT_GT(l.blocks - l.segmentIds[0], 0); }},
      {"--allintra --deltaq-mode=2 --delta-lf-mode=1", "natural", "420", 320, 256,
       [](const Av1CodecState*, const Av1TestParseLog& l) {
         EXPECT_GT(l.deltaQReads, 0);
         EXPECT_GT(l.deltaLfReads, 0);
       }},
      {"--cpu-used=4 --enable-restoration=1", "natural", "420", 320, 256,
       [](const Av1CodecState*, const Av1TestParseLog& l) { EXPECT_GT(Sum(&l.lrUnits[0][0], 9), 0); }},
      {"--cdf-update-mode=0", "natural", "420", 320, 256,
       [](const Av1CodecState* s, const Av1TestParseLog&) { EXPECT_EQ(s->disable_cdf_update, 1); }},
      {"--lossless=1", "natural", "420", 320, 256,
       [](const Av1CodecState*, const Av1TestParseLog& l) { EXPECT_EQ(l.losslessBlocks, l.blocks); }},
      {"--enable-qm=1 --qm-min=0 --qm-max=8", "natural", "420", 320, 256, none},
      {"--reduced-tx-type-set=1", "natural", "420", 320, 256,
       [](const Av1CodecState* s, const Av1TestParseLog& l) {
         EXPECT_EQ(s->reduced_tx_set, 1);
         // The reduced intra set: IDTX, DCT_DCT, ADST_ADST, ADST_DCT, DCT_ADST.
         for (int t : {4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(l.txTypes[t], 0) << t;
         EXPECT_GT(Sum(l.txTypes, 16), 0);
       }},
      {"--tune-content=screen --enable-palette=1" + text, "text", "420", 320, 256,
       [](const Av1CodecState*, const Av1TestParseLog& l) {
         EXPECT_GT(l.paletteY, 0);
       }},
      {"--monochrome", "natural", "420", 320, 256, none},
      {"--bit-depth=10", "natural", "420", 320, 256, none},
      {"--bit-depth=12 --profile=2", "natural", "420", 320, 256, none},
      {"--profile=1", "natural", "444", 320, 256, none},
      {"--profile=2", "natural", "422", 320, 256, none},
      {"--superres-mode=1 --superres-kf-denominator=12", "natural", "420", 320, 256,
       [](const Av1CodecState* s, const Av1TestParseLog&) { EXPECT_EQ(s->use_superres, 1); }},
      {"--film-grain-test=1", "natural", "420", 320, 256, none},
      {"", "natural", "420", 1, 1, none},
      {"", "natural", "420", 7, 5, none},
      {"", "natural", "420", 65, 33, none},
      {text.substr(1), "text", "420", 257, 129, none},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = c.input + " " + c.cs + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args;
    SCOPED_TRACE(label);
    const std::string in = WriteY4m(dir.path, "in" + std::to_string(n) + ".y4m", c.w, c.h, c.cs, 1, c.input == "text");
    const std::string ivf = dir.path + "/t" + std::to_string(n++) + ".ivf";
    const std::string enc = Shell(std::string(kBase) + " " + c.args + " -o " + ivf + " " + in);
    ASSERT_NE(enc.find("exit=0"), std::string::npos) << enc;
    const std::string dec = Shell("dav1d -q -i " + ivf + " --muxer null -o /dev/null");
    ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
    const Bytes tu = IvfFrame(ReadAll(ivf), 0);
    ASSERT_FALSE(tu.empty());
    State header;
    ASSERT_TRUE(ParseFirstFrameHeader(tu.data(), tu.size(), header.s));

    Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
    Av1TestSetParseLog(log);
    Av1Picture pic;
    // The log holds the parse; the samples are checked against dav1d by
    // the reconstruction test (super-resolved frames are still refused).
    (void)Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0);
    Av1TestSetParseLog(nullptr);
    EXPECT_EQ(log->tileCount, header->TileCols * header->TileRows);
    for (int t = 0; t < log->tileCount && t < 256; ++t) {
      EXPECT_GE(log->tiles[t].symbolMaxBits, -14) << "tile " << log->tiles[t].tileNum;
      EXPECT_TRUE(log->tiles[t].paddingOk) << "tile " << log->tiles[t].tileNum;
    }
    EXPECT_GT(log->blocks, 0);
    c.check(header.s, *log);
    free(log);
  }
}

TEST(Av1TileOracle, BlockCopyFramesAreReadToTheirEnd) {
  // Screen content lets aomenc turn intra block copy on by itself: the
  // vector syntax and its stack read every tile to its exact end.
  AV1_REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string in = WriteY4m(dir.path, "text.y4m", 320, 256, "420", 1, true);
  const std::string ivf = dir.path + "/bc.ivf";
  const std::string enc = Shell(std::string(kBase) + " --tune-content=screen --enable-intrabc=1 -o " + ivf + " " + in);
  ASSERT_NE(enc.find("exit=0"), std::string::npos) << enc;
  const Bytes tu = IvfFrame(ReadAll(ivf), 0);
  State header;
  ASSERT_TRUE(ParseFirstFrameHeader(tu.data(), tu.size(), header.s));
  if (!header->allow_intrabc) GTEST_SKIP() << "aomenc left intra block copy off for this picture";
  Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
  Av1TestSetParseLog(log);
  Av1Picture pic;
  EXPECT_TRUE(Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0));
  Av1TestSetParseLog(nullptr);
  EXPECT_GT(log->tileCount, 0);
  for (int32_t t = 0; t < log->tileCount && t < 256; ++t) EXPECT_TRUE(log->tiles[t].paddingOk) << "tile " << t;
  EXPECT_GT(log->intrabcBlocks, 0);
  free(log);
  // Damaged tile data gives block-copy vectors pointing anywhere (beyond the
  // frame, into blocks not decoded yet, over the block itself): decoding
  // either fails or succeeds, with no sanitizer report.
  std::mt19937 rng(112);
  for (int i = 0; i < 150; ++i) {
    Bytes bad = tu;
    const size_t at = tu.size() / 4 + rng() % (tu.size() - tu.size() / 4);
    bad[at] ^= uint8_t(1 + rng() % 255);
    Av1Picture p;
    (void)Av1Decode(bad.data(), int32_t(bad.size()), p, nullptr, 0);
  }
}
