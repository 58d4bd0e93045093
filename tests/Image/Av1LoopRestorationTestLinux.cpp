// dav1d as the oracle for AV1 super-resolution and loop restoration:
// aomenc streams with loop restoration (Wiener and self-guided units) over
// bit depths, chroma formats, odd sizes and super-resolution denominators
// are decoded by Av1Decode and compared sample for sample with
// `dav1d --inloopfilters all --filmgrain 0 --threads 1` (dav1d always
// upscales). Streams with deblocking and CDEF switched off isolate the last
// two stages; streams with every tool on are compared once with
// `--inloopfilters restoration` (our deblocking and CDEF off through the
// test-only stage mask) and once through the whole chain, also with film
// grain parameters in the stream (which the decoder does not apply).
//
// dav1d 1.0 places the upscaling filter one 1/16384 step off where
// (UpscaledWidth x stepX - (FrameWidth << 14)) is odd and negative (it
// halves that error rounding down, where the other decoders truncate
// toward zero): at 331 -> 221 samples, 57 luma samples of the first
// stream differ by a phase. Those cases take aomdec as the oracle, checked
// against libgav1's gav1_decode.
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
using av1_oracle::Shell;
using image_test::ReadAll;

namespace {

// Loop restoration is searched at --cpu-used=3 (not at 5 or 6); deblocking
// and CDEF stay off so dav1d's full output isolates our last two stages.
const char kTools[] =
    "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cpu-used=3 --threads=1 --enable-restoration=1";
const char kNoEarlierFilters[] = "--enable-cdef=0 --loopfilter-control=0";

struct Case {
  std::string args;
  const char* cs;
  int w, h;
  bool lr;  // dav1d must show restoration at work (superres cases may not)
  bool aomdec = false;  // the reference is aomdec's (equal to gav1_decode's)
  // kIsolated: deblocking and CDEF off in the stream; kRestorationOnly: on
  // in the stream, off in both decoders; kChain: on everywhere.
  enum Mode { kIsolated, kRestorationOnly, kChain } mode = kIsolated;
  // The stream carries film grain parameters (apply_grain 1): dav1d's output
  // must change when it applies them. Decoders output the picture without
  // grain, as dav1d does with --filmgrain 0.
  bool grain = false;
};

struct Stream {
  Bytes tu;
  Bytes want;  // dav1d --inloopfilters all
};

// Encodes case c and decodes it with dav1d; with lr, also checks that
// dav1d's output changes when restoration is left out.
bool MakeStream(const std::string& dir, int n, const Case& c, Stream* out) {
  const std::string in = av1_oracle::WriteY4m(dir, "in" + std::to_string(n) + ".y4m", c.w, c.h, c.cs, 1);
  const std::string ivf = dir + "/t" + std::to_string(n) + ".ivf";
  const std::string ref = dir + "/r" + std::to_string(n) + ".yuv";
  const std::string noLr = dir + "/n" + std::to_string(n) + ".yuv";
  const std::string tools = std::string(kTools) + " " + (c.mode == Case::kIsolated ? kNoEarlierFilters : "");
  const std::string enc = Shell(tools + " " + c.args + " -o " + ivf + " " + in);
  EXPECT_NE(enc.find("exit=0"), std::string::npos) << enc;
  const std::string dav1d = "dav1d -q -i " + ivf + " --muxer yuv --filmgrain 0 --threads 1 ";
  const bool alone = c.mode == Case::kRestorationOnly;
  std::string dec = Shell(dav1d + "--inloopfilters " + (alone ? "restoration" : "all") + " -o " + ref);
  EXPECT_NE(dec.find("exit=0"), std::string::npos) << dec;
  if (c.lr) {
    dec = Shell(dav1d + "--inloopfilters " + (alone ? "none" : "norestoration") + " -o " + noLr);
    EXPECT_NE(dec.find("exit=0"), std::string::npos) << dec;
    EXPECT_NE(ReadAll(noLr), ReadAll(ref)) << "the stream does not exercise loop restoration";
  }
  if (c.grain) {
    const std::string grained = dir + "/fg" + std::to_string(n) + ".yuv";
    dec = Shell("dav1d -q -i " + ivf + " --muxer yuv --threads 1 --inloopfilters all -o " + grained);
    EXPECT_NE(dec.find("exit=0"), std::string::npos) << dec;
    EXPECT_NE(ReadAll(grained), ReadAll(ref)) << "the stream carries no film grain";
  }
  if (c.aomdec) {
    const std::string aom = dir + "/a" + std::to_string(n) + ".yuv";
    const std::string gav1 = dir + "/g" + std::to_string(n) + ".yuv";
    dec = Shell("aomdec --rawvideo -o " + aom + " " + ivf);
    EXPECT_NE(dec.find("exit=0"), std::string::npos) << dec;
    dec = Shell("gav1_decode --raw " + ivf + " -o " + gav1);
    EXPECT_NE(dec.find("exit=0"), std::string::npos) << dec;
    EXPECT_EQ(ReadAll(aom), ReadAll(gav1)) << "aomdec and gav1_decode disagree";
    EXPECT_NE(ReadAll(aom), ReadAll(ref)) << "dav1d agrees now: the case can use it";
    out->want = ReadAll(aom);
  } else {
    out->want = ReadAll(ref);
  }
  out->tu = IvfFrame(ReadAll(ivf), 0);
  return !out->tu.empty() && !out->want.empty();
}

}  // namespace

TEST(Av1LoopRestorationOracle, PlanesEqualDav1d) {
  AV1_REQUIRE_TOOLS();
  for (const char* tool : {"/usr/bin/aomdec", "/usr/bin/gav1_decode"})
    if (access(tool, X_OK) != 0) {
      if (getenv("CI")) FAIL() << tool << " missing (aom-tools, libgav1-bin)";
      GTEST_SKIP() << tool << " missing (aom-tools, libgav1-bin)";
    }
  av1_oracle::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Av1TestSetPostFilterStages(kAv1StageAll);
  const std::vector<Case> cases = {
      {"--cq-level=40", "420", 352, 288, true},
      {"--cq-level=20", "420", 352, 288, true},
      {"--cq-level=55", "420", 331, 261, true},
      {"--cq-level=40 --bit-depth=10", "420", 352, 288, true},
      {"--cq-level=40 --bit-depth=12 --profile=2", "420", 352, 288, true},
      {"--cq-level=40 --profile=1", "444", 320, 256, true},
      {"--cq-level=40 --profile=2", "422", 320, 256, true},
      {"--cq-level=40 --monochrome", "420", 320, 256, true},
      {"--cq-level=40 --sb-size=128", "420", 352, 288, true},
      {"--cq-level=40 --superres-mode=1 --superres-kf-denominator=9", "420", 352, 288, false},
      {"--cq-level=40 --superres-mode=1 --superres-kf-denominator=12", "420", 331, 261, false, true},
      {"--cq-level=55 --superres-mode=1 --superres-kf-denominator=16", "420", 352, 288, false},
      {"--cq-level=40 --superres-mode=1 --superres-kf-denominator=12 --bit-depth=10", "422", 320, 256, false},
      // Every tool on in the stream; restoration alone in both decoders.
      {"--cq-level=40", "420", 352, 288, true, false, Case::kRestorationOnly},
      {"--cq-level=40 --bit-depth=10 --profile=1", "444", 320, 256, true, false, Case::kRestorationOnly},
      {"--cq-level=55 --superres-mode=1 --superres-kf-denominator=16", "420", 352, 288, false, false,
       Case::kRestorationOnly},
      // The whole chain: deblocking, CDEF, super-resolution, restoration.
      {"--cq-level=40", "420", 352, 288, true, false, Case::kChain},
      {"--cq-level=20", "420", 331, 261, true, false, Case::kChain},
      {"--cq-level=55 --bit-depth=10", "420", 352, 288, true, false, Case::kChain},
      {"--cq-level=40 --bit-depth=12 --profile=2", "420", 320, 256, true, false, Case::kChain},
      {"--cq-level=40 --profile=1", "444", 320, 256, true, false, Case::kChain},
      {"--cq-level=40 --profile=2 --bit-depth=10", "422", 320, 256, true, false, Case::kChain},
      {"--cq-level=40 --monochrome", "420", 320, 256, true, false, Case::kChain},
      {"--cq-level=40 --superres-mode=1 --superres-kf-denominator=9", "420", 352, 288, false, false, Case::kChain},
      {"--cq-level=55 --superres-mode=1 --superres-kf-denominator=16", "420", 352, 288, false, false, Case::kChain},
      // Film grain parameters in the frame header, not applied.
      {"--cq-level=40 --film-grain-test=1", "420", 331, 261, true, false, Case::kChain, true},
      {"--cq-level=40 --film-grain-test=1 --bit-depth=10", "420", 352, 288, true, false, Case::kChain, true},
      {"--cq-level=40 --film-grain-test=1 --monochrome", "420", 320, 256, true, false, Case::kChain, true},
      {"--cq-level=40 --film-grain-test=1 --profile=1", "444", 320, 256, true, false, Case::kChain, true},
  };
  struct RestoreStages {
    ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
  } restore;
  int64_t units[3][3] = {};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cs) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args +
                 (c.mode == Case::kRestorationOnly ? " (restoration alone)"
                  : c.mode == Case::kChain         ? " (chain)"
                                                   : ""));
    Stream st;
    ASSERT_TRUE(MakeStream(dir.path, n++, c, &st));
    Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
    ASSERT_NE(log, nullptr);
    Av1TestSetParseLog(log);
    Av1TestSetPostFilterStages(c.mode == Case::kRestorationOnly ? uint32_t(kAv1StageRestoration)
                                                                : uint32_t(kAv1StageAll));
    Av1Picture pic;
    const bool decoded = Av1Decode(st.tu.data(), int32_t(st.tu.size()), pic, nullptr, 0);
    Av1TestSetParseLog(nullptr);
    for (int p = 0; p < 3; ++p)
      for (int t = 0; t < 3; ++t) units[p][t] += log->lrUnits[p][t];
    free(log);
    ASSERT_TRUE(decoded);
    av1_oracle::ExpectPlanesEqual(pic, st.want);
  }
  // Both filters ran, on luma and on chroma.
  for (int t = 1; t < 3; ++t) {
    EXPECT_GT(units[0][t], 0) << "luma type " << t;
    EXPECT_GT(units[1][t] + units[2][t], 0) << "chroma type " << t;
  }
  printf("restoration units [plane][none, wiener, sgrproj]: %lld %lld %lld / %lld %lld %lld / %lld %lld %lld\n",
         (long long)units[0][0], (long long)units[0][1], (long long)units[0][2], (long long)units[1][0],
         (long long)units[1][1], (long long)units[1][2], (long long)units[2][0], (long long)units[2][1],
         (long long)units[2][2]);
}
