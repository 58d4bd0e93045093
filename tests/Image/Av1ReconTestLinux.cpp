// dav1d as the oracle for AV1 reconstruction before the in-loop filters:
// aomenc streams over bit depths, chroma formats, lossless, quantizer
// matrices, palettes, intra block copy, superblock sizes, tiles and odd
// sizes are decoded by Av1Decode and compared sample for sample with
// `dav1d --inloopfilters none --filmgrain 0 --threads 1`. A mismatch names
// the block that made the first differing sample of each plane.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1PostFilter.h"
#include "AV1/VAv1TileGroup.h"
#include "Av1OracleUtil.h"
#include "Av1TestUtil.h"
#include "ImageFixtureUtil.h"

using namespace velmo;
using namespace av1_test;
using image_test::ReadAll;
using av1_oracle::Shell;
using av1_oracle::TempDir;
using av1_oracle::WriteScratchFile;
using av1_oracle::Y4mStreamHeader;

namespace {

// An 8-bit Y4M picture: "natural" (gradients, texture and noise) or "text"
// (glyph strokes on a light page).
// kind 0: natural, 1: text, 2: horizontal bands, 3: vertical bands (smooth
// along one axis, sharp across the other, which favours 1:2 and 1:4 blocks),
// 4: horizontal bands 8 rows high, 5: 32x8 cells each a ramp at its own
// level.
std::string WriteY4m(const std::string& dir, const std::string& name, int w, int h, const std::string& c, int kind) {
  const bool text = kind == 1;
  const int sx = c == "444" ? 0 : 1, sy = c == "420" ? 1 : 0;
  const int cw = (w + sx) >> sx, ch = (h + sy) >> sy;
  const std::string head = Y4mStreamHeader(w, h, c);
  std::vector<uint8_t> out(head.begin(), head.end());
  const char* tag = "FRAME\n";
  out.insert(out.end(), tag, tag + 6);
  uint32_t seed = 777;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      if (text) {
        const int cx = x / 8, cy = y / 12, gx = x % 8, gy = y % 12;
        const uint32_t g = (uint32_t(cx % 10) * 2654435761u) ^ (uint32_t(cy % 3) * 40503u);
        bool ink = false;
        if (gy >= 2 && gy < 10 && gx >= 1 && gx < 6)
          ink = ((g & 1) && gx == 1) || ((g & 2) && gx == 5) || ((g & 4) && gy == 2) || ((g & 8) && gy == 6) ||
                ((g & 16) && gy == 9) || ((g & 32) && gx == 3);
        out.push_back(ink ? 20 : 230);
      } else if (kind == 2) {
        out.push_back(uint8_t((y / 16) % 2 ? 40 + x / 8 : 200 - ((y * 5) % 16)));
      } else if (kind == 4) {
        out.push_back(uint8_t((y / 8) % 2 ? 60 + x / 16 : 190 - x / 16));
      } else if (kind == 5) {
        const uint32_t cell = uint32_t(x / 32) * 7919u + uint32_t(y / 8) * 104729u;
        out.push_back(uint8_t(40 + (cell * 2654435761u >> 24) % 160 + (x % 32) / 4));
      } else if (kind == 3) {
        out.push_back(uint8_t((x / 16) % 2 ? 40 + y / 8 : 200 - ((x * 5) % 16)));
      } else {
        out.push_back(uint8_t(x * 3 / 4 + y / 2 + ((x * y) >> 6) % 32 + (seed >> 27)));
      }
    }
  for (int plane = 0; plane < 2; ++plane)
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x)
        out.push_back(text ? uint8_t(128 + ((x / 16 + y / 16) % 3 == 0 ? 20 * (plane ? 1 : -1) : 0))
                           : uint8_t(96 + plane * 40 + (x + y) / 4 + ((x * 7 + y * 3) % 11)));
  return WriteScratchFile(dir, name, out);
}

const char kBase[] = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cq-level=30 --cpu-used=6 --threads=1";

struct Case {
  std::string args;
  int kind;  // WriteY4m's content kind
  const char* cs;
  int w, h;
  bool refused = false;  // frames this decoder does not take yet
  bool intrabc = false;  // the frame allows intra block copy and blocks use it
};

}  // namespace

TEST(Av1ReconOracle, FramesEqualDav1dBeforeTheLoopFilters) {
  AV1_REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // The in-loop filters stay off, as dav1d's are below.
  Av1TestSetPostFilterStages(0);
  struct RestoreStages {
    ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
  } restore;
  const std::vector<Case> cases = {
      {"", 0, "420", 320, 256},
      {"--cq-level=10", 0, "420", 320, 256},
      {"--cq-level=55", 0, "420", 320, 256},
      // Slower searches try the 1:2 and 1:4 shapes and 64-sample transforms.
      {"--cpu-used=1", 0, "420", 320, 256},
      {"--cpu-used=1 --cq-level=50 --sb-size=128 --profile=1", 0, "444", 256, 256},
      {"--cpu-used=1 --cq-level=40", 2, "420", 256, 256},
      {"--cpu-used=1 --cq-level=40", 3, "420", 256, 256},
      // The exhaustive search at high q keeps the large rectangular
      // transforms: 64x16, 16x64, 64x32 and 32x8.
      {"--cpu-used=0 --cq-level=60", 2, "420", 256, 256},
      {"--cpu-used=0 --cq-level=60", 3, "420", 256, 256},
      {"--cpu-used=0 --cq-level=55", 4, "420", 256, 256},
      {"--cpu-used=0 --cq-level=45", 5, "420", 256, 256},
      {"--sb-size=128", 0, "420", 320, 256},
      {"--tile-columns=1 --tile-rows=1", 0, "420", 320, 256},
      {"--aq-mode=1", 0, "420", 320, 256},
      {"--allintra --deltaq-mode=2", 0, "420", 320, 256},
      {"--lossless=1", 0, "420", 320, 256},
      {"--enable-qm=1 --qm-min=0 --qm-max=8", 0, "420", 320, 256},
      {"--reduced-tx-type-set=1", 0, "420", 320, 256},
      {"--tune-content=screen --enable-palette=1 --enable-intrabc=0", 1, "420", 320, 256},
      // Intra block copy: repeated glyphs are copied from earlier in the
      // frame (the test checks that blocks used it).
      {"--tune-content=screen --enable-intrabc=1", 1, "420", 320, 256, false, true},
      {"--tune-content=screen --enable-intrabc=1", 1, "420", 257, 131, false, true},
      {"--tune-content=screen --enable-intrabc=1 --sb-size=128", 1, "420", 320, 256, false, true},
      {"--tune-content=screen --enable-intrabc=1 --profile=1", 1, "444", 320, 256, false, true},
      {"--tune-content=screen --enable-intrabc=1 --profile=2", 1, "422", 320, 256, false, true},
      {"--tune-content=screen --enable-intrabc=1 --bit-depth=10", 1, "420", 320, 256, false, true},
      {"--tune-content=screen --enable-intrabc=1 --tile-columns=1 --tile-rows=1", 1, "420", 320, 256, false, true},
      {"--monochrome", 0, "420", 320, 256},
      {"--bit-depth=10", 0, "420", 320, 256},
      {"--bit-depth=10 --lossless=1", 0, "420", 320, 256},
      {"--bit-depth=10 --enable-qm=1 --qm-min=0 --qm-max=8", 0, "420", 320, 256},
      {"--bit-depth=12 --profile=2", 0, "420", 320, 256},
      {"--bit-depth=12 --profile=2 --lossless=1", 0, "420", 320, 256},
      {"--profile=1", 0, "444", 320, 256},
      {"--profile=1 --lossless=1", 0, "444", 320, 256},
      {"--profile=2", 0, "422", 320, 256},
      {"--profile=2 --bit-depth=10", 0, "422", 320, 256},
      {"--profile=1 --bit-depth=10", 0, "444", 320, 256},
      {"", 0, "420", 1, 1},
      {"", 0, "420", 7, 5},
      {"", 0, "420", 65, 33},
      {"--enable-intrabc=0", 1, "420", 257, 129},
  };
  // Transform sizes and types over the whole matrix, from the parse log.
  int64_t txSizes[19] = {}, txTypes[16] = {};
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(c.kind == 1 ? "text " : c.kind == 0 ? "natural " : "bands ") + c.cs + " " + std::to_string(c.w) + "x" +
                              std::to_string(c.h) + " " + c.args;
    SCOPED_TRACE(label);
    const std::string in = WriteY4m(dir.path, "in" + std::to_string(n) + ".y4m", c.w, c.h, c.cs, c.kind);
    const std::string ivf = dir.path + "/t" + std::to_string(n) + ".ivf";
    const std::string ref = dir.path + "/r" + std::to_string(n++) + ".yuv";
    const std::string enc = Shell(std::string(kBase) + " " + c.args + " -o " + ivf + " " + in);
    ASSERT_NE(enc.find("exit=0"), std::string::npos) << enc;
    const std::string dec =
        Shell("dav1d -q -i " + ivf + " --inloopfilters none --filmgrain 0 --threads 1 -o " + ref);
    ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
    const Bytes tu = IvfFrame(ReadAll(ivf), 0);
    const Bytes want = ReadAll(ref);
    ASSERT_FALSE(tu.empty());
    Av1Picture pic;
    Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
    ASSERT_NE(log, nullptr);
    Av1TestSetParseLog(log);
    const bool decoded = Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0);
    Av1TestSetParseLog(nullptr);
    const int64_t intrabcBlocks = log->intrabcBlocks;
    for (int k = 0; k < 19; ++k) txSizes[k] += log->txSizes[k];
    for (int k = 0; k < 16; ++k) txTypes[k] += log->txTypes[k];
    free(log);
    EXPECT_EQ(decoded, !c.refused);
    if (c.intrabc) {
      EXPECT_GT(intrabcBlocks, 0) << "no block used intra block copy";
    } else {
      EXPECT_EQ(intrabcBlocks, 0);
    }
    if (!decoded) continue;
    av1_oracle::ExpectPlanesEqual(pic, want, "dav1d", &tu);
  }
  std::string sizes, types;
  for (int k = 0; k < 19; ++k) sizes += " " + std::to_string(txSizes[k]);
  for (int k = 0; k < 16; ++k) types += " " + std::to_string(txTypes[k]);
  printf("transform sizes:%s\ntransform types:%s\n", sizes.c_str(), types.c_str());
  // The seven intra transform types (DCT_DCT, ADST_DCT, DCT_ADST, ADST_ADST,
  // IDTX, V_DCT, H_DCT) all occur; the inter-only ones have unit tests.
  for (int t : {0, 1, 2, 3, 9, 10, 11}) EXPECT_GT(txTypes[t], 0) << "transform type " << t;
  // Every block transform size.
  for (int k = 0; k < 19; ++k) EXPECT_GT(txSizes[k], 0) << "transform size " << k;
}
