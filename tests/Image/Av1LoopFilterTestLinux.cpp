// dav1d as the oracle for the deblocking loop filter: aomenc streams over
// quantizers, odd sizes, bit depths, chroma formats, superblock sizes, tiles,
// segmentation, delta loop filter values, lossless and intra block copy are
// decoded with only deblocking enabled and compared sample for sample with
// `dav1d --inloopfilters deblock`. Streams whose loop filter fields aomenc
// cannot be asked for (luma vertical level 0 with a horizontal level, a
// sharpness above 0) are made by rewriting those header bits in place;
// gav1_decode (libgav1), when installed, confirms dav1d's planes for them.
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
using av1_oracle::ExpectPlanesEqual;
using av1_oracle::Shell;
using image_test::ReadAll;

namespace {

// CDEF and loop restoration stay off in the encoder, so deblocking is the
// last stage both decoders run.
const char kBase[] =
    "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cpu-used=6 --threads=1 --enable-cdef=0 "
    "--enable-restoration=0";

// Header fields rewritten in place (-1: left as encoded).
struct Patch {
  int level0 = -1;
  int sharpness = -1;
};

struct Case {
  std::string args;
  bool text;  // glyphs on a page instead of a natural picture
  const char* cs;
  int w, h;
  Patch patch = {};
  bool unfiltered = false;  // lossless, intra block copy or level 0: left alone
};

// Where the first frame header's payload starts in a temporal unit.
size_t FrameHeaderOffset(const Bytes& tu) {
  size_t off = 0;
  while (off < tu.size()) {
    Av1ObuHeader h;
    if (!Av1ReadObuHeader(tu.data() + off, int32_t(tu.size() - off), &h)) return 0;
    if (h.obu_type == OBU_FRAME_HEADER || h.obu_type == OBU_FRAME) return off + h.headerSize;
    off += h.headerSize + (h.obu_has_size_field ? size_t(h.obu_size) : tu.size() - off - h.headerSize);
  }
  return 0;
}

void PutBits(Bytes& b, size_t bitPos, int n, uint32_t v) {
  for (int i = 0; i < n; ++i) {
    const size_t at = bitPos + size_t(i);
    const uint8_t mask = uint8_t(0x80 >> (at & 7));
    if ((v >> (n - 1 - i)) & 1)
      b[at >> 3] |= mask;
    else
      b[at >> 3] &= uint8_t(~mask);
  }
}

// Parses the first frame header of the IVF file's first frame: the state's
// header values and the bit where loop_filter_params() begins in the file.
bool ParseHeader(const Bytes& ivf, State& st, int64_t* lfBit) {
  const Bytes tu = IvfFrame(ivf, 0);
  Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
  if (!log) return false;
  log->loopFilterBitPos = -1;
  Av1TestSetParseLog(log);
  const bool ok = ParseFirstFrameHeader(tu.data(), tu.size(), st.s);
  Av1TestSetParseLog(nullptr);
  const size_t payload = FrameHeaderOffset(tu);
  *lfBit = log->loopFilterBitPos < 0 || payload == 0 ? -1 : int64_t(32 + 12 + payload) * 8 + log->loopFilterBitPos;
  free(log);
  return ok;
}

}  // namespace

TEST(Av1LoopFilterOracle, DeblockedFramesEqualDav1d) {
  AV1_REQUIRE_TOOLS();
  av1_oracle::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Av1TestSetPostFilterStages(kAv1StageDeblock);
  struct RestoreStages {
    ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
  } restore;
  const bool haveGav1 = access("/usr/bin/gav1_decode", X_OK) == 0;
  const std::vector<Case> cases = {
      // At cq 20 aomenc picks level 0 for these pictures: nothing to filter.
      {"--cq-level=20", false, "420", 352, 288, {}, true},
      {"--cq-level=20 --bit-depth=10", false, "420", 176, 144, {}, true},
      {"--cq-level=40", false, "420", 176, 144},
      {"--cq-level=55", false, "420", 176, 144},
      // Slower searches pick 32- and 64-sample transforms: 16-wide filters.
      {"--cq-level=40 --cpu-used=1", false, "420", 192, 128},
      {"--cq-level=55 --cpu-used=1", false, "420", 192, 128},
      {"--cq-level=40", false, "420", 67, 35},
      {"--cq-level=55", false, "420", 97, 61},
      {"--cq-level=40 --bit-depth=10", false, "420", 176, 144},
      {"--cq-level=55 --bit-depth=10", false, "420", 99, 77},
      {"--cq-level=40 --bit-depth=12 --profile=2", false, "420", 176, 144},
      {"--cq-level=55 --bit-depth=12 --profile=2", false, "420", 67, 35},
      {"--cq-level=40 --profile=1", false, "444", 176, 144},
      {"--cq-level=40 --profile=1", false, "444", 67, 35},
      {"--cq-level=40 --profile=2", false, "422", 176, 144},
      {"--cq-level=55 --profile=2", false, "422", 67, 35},
      {"--cq-level=40 --monochrome", false, "420", 176, 144},
      {"--cq-level=40 --sb-size=128", false, "420", 272, 160},
      {"--cq-level=40 --tile-columns=1 --tile-rows=1", false, "420", 176, 144},
      {"--cq-level=40 --aq-mode=1", false, "420", 176, 144},
      {"--cq-level=40 --deltaq-mode=3 --delta-lf-mode=1 --allintra", false, "420", 176, 144},
      // Super-resolved frames are deblocked at the coded width, then widened
      // (both decoders always widen them).
      {"--cq-level=40 --superres-mode=1 --superres-kf-denominator=16", false, "420", 176, 144},
      {"--cq-level=55 --superres-mode=1 --superres-kf-denominator=9 --bit-depth=10", false, "420", 99, 77},
      {"--cq-level=40 --lossless=1", false, "420", 96, 64, {}, true},
      {"--cq-level=40 --tune-content=screen --enable-intrabc=1", true, "420", 176, 144, {}, true},
      // Rewritten headers: a luma vertical level of 0 (each intra edge still
      // gets the intra reference delta, so vertical luma edges are filtered)
      // and sharpness above 4.
      {"--cq-level=40", false, "420", 176, 144, {0, -1}},
      {"--cq-level=55 --cpu-used=1", false, "420", 192, 128, {0, -1}},
      {"--cq-level=50", false, "420", 176, 144, {-1, 5}},
      {"--cq-level=55 --bit-depth=10 --profile=1", false, "444", 99, 77, {0, 7}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? "text " : "natural ") + c.cs + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " " + c.args + " level0 " + std::to_string(c.patch.level0) + " sharpness " +
                 std::to_string(c.patch.sharpness));
    const std::string in = av1_oracle::WriteY4m(dir.path, "in" + std::to_string(n) + ".y4m", c.w, c.h, c.cs, 1, c.text);
    const std::string ivf = dir.path + "/t" + std::to_string(n) + ".ivf";
    const std::string ref = dir.path + "/r" + std::to_string(n) + ".yuv";
    const std::string none = dir.path + "/n" + std::to_string(n++) + ".yuv";
    const std::string enc = Shell(std::string(kBase) + " " + c.args + " -o " + ivf + " " + in);
    ASSERT_NE(enc.find("exit=0"), std::string::npos) << enc;
    Bytes file = ReadAll(ivf);
    {
      State st;
      int64_t lfBit = -1;
      ASSERT_TRUE(ParseHeader(file, st, &lfBit));
      EXPECT_EQ(bool(st->use_superres), c.args.find("--superres-mode=1") != std::string::npos);
      const bool levels = st->loop_filter_level[0] || st->loop_filter_level[1];
      EXPECT_EQ(!c.unfiltered, levels && !st->CodedLossless && !st->allow_intrabc);
      if (c.patch.level0 >= 0 || c.patch.sharpness >= 0) {
        ASSERT_GE(lfBit, 0);
        ASSERT_GT(st->loop_filter_level[1], 0);  // the layout stays the same
        ASSERT_TRUE(st->loop_filter_delta_enabled);
        const int levels = st->seq.NumPlanes > 1 ? 4 : 2;
        if (c.patch.level0 >= 0) PutBits(file, size_t(lfBit), 6, uint32_t(c.patch.level0));
        if (c.patch.sharpness >= 0) PutBits(file, size_t(lfBit) + size_t(levels) * 6, 3, uint32_t(c.patch.sharpness));
        State patched;
        int64_t bit2 = -1;
        ASSERT_TRUE(ParseHeader(file, patched, &bit2));
        EXPECT_EQ(bit2, lfBit);
        EXPECT_EQ(patched->loop_filter_level[0], c.patch.level0 >= 0 ? c.patch.level0 : st->loop_filter_level[0]);
        EXPECT_EQ(patched->loop_filter_level[1], st->loop_filter_level[1]);
        EXPECT_EQ(patched->loop_filter_sharpness,
                  c.patch.sharpness >= 0 ? c.patch.sharpness : st->loop_filter_sharpness);
        EXPECT_EQ(patched->loop_filter_delta_enabled, st->loop_filter_delta_enabled);
        FILE* fp = fopen(ivf.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        fwrite(file.data(), 1, file.size(), fp);
        fclose(fp);
      }
    }
    const std::string dav1d = "dav1d -q -i " + ivf + " --filmgrain 0 --threads 1 --muxer yuv ";
    std::string dec = Shell(dav1d + "--inloopfilters deblock -o " + ref);
    ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
    dec = Shell(dav1d + "--inloopfilters none -o " + none);
    ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
    const Bytes want = ReadAll(ref);
    // Frames that deblock change; lossless and intra block copy frames do not.
    EXPECT_EQ(want == ReadAll(none), c.unfiltered);
    const Bytes tu = IvfFrame(file, 0);
    ASSERT_FALSE(tu.empty());
    Av1Picture pic;
    ASSERT_TRUE(Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0));
    ExpectPlanesEqual(pic, want, "dav1d");
    if (haveGav1 && (c.patch.level0 >= 0 || c.patch.sharpness >= 0)) {
      const std::string gav1 = dir.path + "/g" + std::to_string(n) + ".yuv";
      dec = Shell("gav1_decode --raw --post_filter_mask 1 --threads 1 " + ivf + " -o " + gav1);
      ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
      ExpectPlanesEqual(pic, ReadAll(gav1), "gav1_decode");
    }
  }
}
