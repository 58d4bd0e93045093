// dav1d as the oracle for AV1 CDEF: aomenc still pictures over quantizers,
// odd sizes, bit depths, chroma formats, superblock sizes and tiles are
// decoded by Av1Decode with loop restoration left out, and compared sample
// for sample with `dav1d --inloopfilters norestoration`. The streams carry
// no deblocking (aomenc --loopfilter-control=0), so CDEF is the only filter
// on both sides; each case also checks that CDEF changed dav1d's picture.
// Streams with deblocking are compared with CDEF alone on both sides
// (`--inloopfilters cdef`): its input is then the unfiltered frame.
// Streams that keep their deblocking are also compared through deblocking
// and CDEF (`--inloopfilters norestoration`). aomenc codes no skipped blocks
// in key frames, so pictures from rav1e (via avifenc), whose flat areas skip
// whole blocks and 64x64 areas, are compared too, both ways.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1PostFilter.h"
#include "Av1OracleUtil.h"
#include "Av1TestUtil.h"
#include "ImageFixtureUtil.h"

using namespace velmo;
using av1_oracle::Shell;
using av1_test::Bytes;
using av1_test::IvfFrame;
using image_test::ReadAll;

namespace {

const char kEncode[] =
    "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cpu-used=6 --threads=1 --enable-restoration=0 "
    "--enable-cdef=1";

struct Case {
  std::string args;
  const char* cs;
  int w, h;
  bool text = false;
  bool mixed = false;  // texture beside a flat page (skipped blocks, areas without an index)
  bool deblocked = false;  // the stream keeps its deblocking; CDEF alone is compared
  bool chain = false;      // the stream keeps its deblocking; deblocking then CDEF are compared
};

// Compares our planes with a raw dav1d output (8 bits: one byte per sample,
// else 16-bit little-endian); the count of differing samples.
int64_t CountMismatches(const Av1Picture& pic, const Bytes& want, std::string* where) {
  const int bytes = pic.bitDepth > 8 ? 2 : 1;
  size_t off = 0;
  int64_t bad = 0;
  const int planes = pic.monochrome ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    const int w = pic.planeWidth[p], h = pic.planeHeight[p];
    const uint16_t* got = reinterpret_cast<const uint16_t*>(pic.planes[p].Data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t at = off + (size_t(y) * size_t(w) + size_t(x)) * size_t(bytes);
        if (at + size_t(bytes) > want.size()) return bad + 1;
        const int v = bytes == 1 ? want[at] : want[at] | want[at + 1] << 8;
        const int g = got[size_t(y) * size_t(pic.planeStride[p]) + size_t(x)];
        if (v != g && bad++ == 0)
          *where = "plane " + std::to_string(p) + " x " + std::to_string(x) + " y " + std::to_string(y) + ": " +
                   std::to_string(g) + " instead of " + std::to_string(v);
      }
    off += size_t(w) * size_t(h) * size_t(bytes);
  }
  if (off != want.size()) ++bad;
  return bad;
}

// A Y4M picture in chroma format cs ("420", "422", "444" or "mono") at
// bitDepth (8, or 10 and 12 as 16-bit little-endian samples) whose left part
// is noisy texture and whose right part is a flat page with a few dark
// strokes, so that whole blocks and 64x64 areas code no residual.
std::string WriteMixedY4m(const std::string& dir, const std::string& name, int w, int h, const std::string& c,
                          int bitDepth = 8) {
  const bool mono = c == "mono";
  const int sx = c == "444" ? 0 : 1, sy = c == "420" || mono ? 1 : 0;
  const int cw = (w + sx) >> sx, ch = (h + sy) >> sy;
  const std::string tag = bitDepth > 8 ? c + "p" + std::to_string(bitDepth) : c;
  std::string out = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30:1 Ip A1:1 C" + tag + "\nFRAME\n";
  const int shift = bitDepth - 8;
  uint32_t seed = 4321;
  auto put = [&](int v) {
    seed = seed * 1664525u + 1013904223u;
    if (bitDepth == 8) {
      out.push_back(char(uint8_t(v)));
      return;
    }
    const int hv = (v << shift) | (int(seed >> 30) & ((1 << shift) - 1));
    out.push_back(char(uint8_t(hv)));
    out.push_back(char(uint8_t(hv >> 8)));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      if (x < w * 3 / 8)
        put((x * 3 / 4 + y / 2 + ((x * y) >> 6) % 32 + int(seed >> 27)) & 255);
      else
        put((y % 53 == 7 && x % 64 < 40) ? 30 : 128);
    }
  if (!mono)
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) put(x < cw * 3 / 8 ? 96 + plane * 40 + (x + y) / 4 + ((x * 7 + y * 3) % 11) : 128);
  const std::string path = dir + "/" + name;
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) return "";
  fwrite(out.data(), 1, out.size(), fp);
  fclose(fp);
  return path;
}

// The AV1 payload of a single-image AVIF file (the whole of its one mdat
// box) behind a temporal delimiter; empty when there is none.
Bytes AvifPayload(const Bytes& file) {
  size_t at = 0;
  while (at + 8 <= file.size()) {
    const size_t size = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
    if (size < 8 || size > file.size() - at) break;
    if (memcmp(&file[at + 4], "mdat", 4) == 0) {
      Bytes out = {0x12, 0x00};
      out.insert(out.end(), file.begin() + long(at + 8), file.begin() + long(at + size));
      return out;
    }
    at += size;
  }
  return {};
}

}  // namespace

TEST(Av1CdefOracle, FramesEqualDav1dWithCdef) {
  AV1_REQUIRE_TOOLS();
  av1_oracle::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  struct RestoreStages {
    ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
  } restore;
  const std::vector<Case> cases = {
      {"--cq-level=20", "420", 160, 96},
      {"--cq-level=40", "420", 160, 96},
      {"--cq-level=55", "420", 160, 96},
      {"--cq-level=55", "420", 160, 96, true},
      // A slower search picks several strength sets per frame.
      {"--cq-level=40 --cpu-used=0", "420", 320, 192},
      {"--cq-level=40 --enable-intrabc=0", "420", 320, 192, false, true},
      {"--cq-level=55 --cpu-used=2 --enable-intrabc=0", "420", 320, 192, false, true},
      // Odd sizes: blocks past the visible edge, 8x8 blocks on a half grid.
      {"--cq-level=55", "420", 67, 37},
      {"--cq-level=40", "420", 13, 11},
      {"--cq-level=55 --bit-depth=10", "420", 99, 65},
      {"--cq-level=40 --bit-depth=12 --profile=2", "420", 96, 64},
      {"--cq-level=40 --profile=1", "444", 88, 72},
      {"--cq-level=55 --profile=2", "422", 90, 70},
      {"--cq-level=40 --profile=2 --bit-depth=10", "422", 64, 48},
      {"--cq-level=40 --monochrome", "420", 96, 80},
      {"--cq-level=55 --sb-size=128", "420", 200, 136},
      {"--cq-level=40 --tile-columns=1 --tile-rows=1", "420", 256, 144},
      {"--cq-level=20", "420", 160, 96, false, false, true},
      {"--cq-level=55", "420", 99, 65, false, false, true},
      {"--cq-level=40 --bit-depth=10 --profile=1", "444", 64, 64, false, false, true},
      {"--cq-level=55 --sb-size=128 --profile=2", "422", 136, 72, false, false, true},
      // The whole chain up to loop restoration.
      {"--cq-level=20", "420", 160, 96, false, false, false, true},
      {"--cq-level=40", "420", 99, 65, false, false, false, true},
      {"--cq-level=55 --enable-intrabc=0", "420", 320, 192, false, true, false, true},
      {"--cq-level=55 --bit-depth=10", "420", 96, 64, false, false, false, true},
      {"--cq-level=40 --bit-depth=12 --profile=2", "420", 64, 48, false, false, false, true},
      {"--cq-level=40 --profile=1", "444", 72, 56, false, false, false, true},
      {"--cq-level=55 --profile=2", "422", 90, 70, false, false, false, true},
      {"--cq-level=40 --monochrome", "420", 96, 80, false, false, false, true},
      {"--cq-level=55 --sb-size=128 --tile-columns=1 --tile-rows=1", "420", 256, 144, false, false, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cs) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args +
                 (c.text ? " text" : "") + (c.deblocked ? " deblocked" : "") + (c.chain ? " chain" : ""));
    Av1TestSetPostFilterStages(c.deblocked ? kAv1StageCdef : kAv1StageDeblock | kAv1StageCdef);
    const std::string name = "in" + std::to_string(n) + ".y4m";
    const std::string in = c.mixed ? WriteMixedY4m(dir.path, name, c.w, c.h, c.cs)
                                   : av1_oracle::WriteY4m(dir.path, name, c.w, c.h, c.cs, 1, c.text);
    ASSERT_FALSE(in.empty());
    const std::string ivf = dir.path + "/t" + std::to_string(n) + ".ivf";
    const std::string ref = dir.path + "/r" + std::to_string(n) + ".yuv";
    const std::string raw = dir.path + "/n" + std::to_string(n++) + ".yuv";
    const std::string enc = Shell(std::string(kEncode) + (c.deblocked || c.chain ? " " : " --loopfilter-control=0 ") + c.args +
                                  " -o " + ivf + " " + in);
    ASSERT_NE(enc.find("exit=0"), std::string::npos) << enc;
    const std::string dav1d = "dav1d -q -i " + ivf + " --muxer yuv --filmgrain 0 --threads 1 --inloopfilters ";
    std::string dec = Shell(dav1d + (c.deblocked ? "cdef" : "norestoration") + " -o " + ref);
    ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
    dec = Shell(dav1d + (c.chain ? "deblock" : "none") + " -o " + raw);
    ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
    const Bytes want = ReadAll(ref);
    // CDEF did something in this stream, so the comparison tests it.
    EXPECT_NE(want, ReadAll(raw)) << "CDEF left dav1d's picture as it was";
    const Bytes tu = IvfFrame(ReadAll(ivf), 0);
    ASSERT_FALSE(tu.empty());
    Av1Picture pic;
    ASSERT_TRUE(Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0));
    std::string where;
    EXPECT_EQ(CountMismatches(pic, want, &where), 0) << where;
  }
}

TEST(Av1CdefOracle, Rav1eFramesWithSkippedBlocksEqualDav1d) {
  AV1_REQUIRE_TOOLS();
  if (access("/usr/bin/avifenc", X_OK) != 0) {
    if (getenv("CI")) FAIL() << "avifenc missing (libavif-bin)";
    GTEST_SKIP() << "avifenc missing (libavif-bin)";
  }
  av1_oracle::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  struct RestoreStages {
    ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
  } restore;
  struct RCase {
    const char* args;
    const char* cs;
    int bitDepth;
    int w, h;
  };
  const RCase cases[] = {
      {"--min 20 --max 20", "420", 8, 200, 136},
      {"--min 40 --max 40", "420", 8, 320, 192},
      {"--min 55 --max 55", "420", 8, 200, 136},
      {"--min 40 --max 40", "420", 10, 136, 100},
      {"--min 40 --max 40", "420", 12, 136, 100},
      {"--min 40 --max 40", "444", 8, 136, 100},
      {"--min 40 --max 40", "422", 10, 136, 100},
      {"--min 40 --max 40", "mono", 8, 136, 100},
  };
  int n = 0;
  for (const RCase& c : cases) {
    SCOPED_TRACE(std::string(c.cs) + " " + std::to_string(c.bitDepth) + "-bit " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " " + c.args);
    const std::string in = WriteMixedY4m(dir.path, "m" + std::to_string(n) + ".y4m", c.w, c.h, c.cs, c.bitDepth);
    ASSERT_FALSE(in.empty());
    const std::string avif = dir.path + "/m" + std::to_string(n) + ".avif";
    const std::string ref = dir.path + "/r" + std::to_string(n) + ".yuv";
    const std::string raw = dir.path + "/n" + std::to_string(n) + ".yuv";
    const std::string enc = Shell("avifenc -c rav1e -s 6 -j 1 " + std::string(c.args) + " " + in + " " + avif);
    ASSERT_NE(enc.find("exit=0"), std::string::npos) << enc;
    const Bytes tu = AvifPayload(ReadAll(avif));
    ASSERT_GT(tu.size(), 2u);
    const std::string obu = av1_oracle::WriteScratchFile(dir.path, "m" + std::to_string(n++) + ".obu", tu);
    ASSERT_FALSE(obu.empty());
    const std::string dav1d = "dav1d -q -i " + obu + " --demuxer section5 --muxer yuv --filmgrain 0 --threads 1 --inloopfilters ";
    // CDEF alone, then deblocking and CDEF (each against its input from dav1d).
    for (const bool chain : {false, true}) {
      SCOPED_TRACE(chain ? "deblocking and CDEF" : "CDEF alone");
      std::string dec = Shell(dav1d + (chain ? "norestoration" : "cdef") + " -o " + ref);
      ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
      dec = Shell(dav1d + (chain ? "deblock" : "none") + " -o " + raw);
      ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
      const Bytes want = ReadAll(ref);
      EXPECT_NE(want, ReadAll(raw)) << "CDEF left dav1d's picture as it was";
      Av1TestSetPostFilterStages(chain ? kAv1StageDeblock | kAv1StageCdef : kAv1StageCdef);
      Av1Picture pic;
      ASSERT_TRUE(Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0));
      std::string where;
      EXPECT_EQ(CountMismatches(pic, want, &where), 0) << where;
    }
  }
}
