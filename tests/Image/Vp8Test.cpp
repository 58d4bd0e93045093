// The VP8 key-frame decoder: generated tables against the counts and sums of
// RFC 6386's text, the arithmetic pieces at their edges, the committed cwebp
// fixtures against dwebp's planes (by hash), and the ways a frame is refused.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "WebP/VVp8Decoder.h"
#include "WebP/VVp8Internal.h"
#include "WebP/VVp8Tables.h"
#include "WebP/VWebpFile.h"
#include "WebpTestUtil.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

template <typename T, int N>
long Sum(const T (&a)[N]) {
  long s = 0;
  for (T v : a) s += v;
  return s;
}

// Counts and sums taken from RFC 6386's tables by hand, independently of the
// generator; the header's own records must agree with its arrays too.
TEST(Vp8Tables, CountsAndSumsMatchTheStandard) {
  struct Case {
    const char* name;
    int count;
    long sum;
    long recorded;
    long expected;
  };
  const Case cases[] = {
      {"default_coeff_probs", int(sizeof kVp8DefaultCoeffProbs), Sum(kVp8DefaultCoeffProbs), kVp8DefaultCoeffProbsSum,
       174918},
      {"coeff_update_probs", int(sizeof kVp8CoeffUpdateProbs), Sum(kVp8CoeffUpdateProbs), kVp8CoeffUpdateProbsSum,
       268469},
      {"kf_bmode_prob", int(sizeof kVp8KfBmodeProbs), Sum(kVp8KfBmodeProbs), kVp8KfBmodeProbsSum, 77557},
      {"dc_qlookup", 128, Sum(kVp8DcQLookup), kVp8DcQLookupSum, 8168},
      {"ac_qlookup", 128, Sum(kVp8AcQLookup), kVp8AcQLookupSum, 12723},
  };
  const int counts[] = {1056, 1056, 900, 128, 128};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].count, counts[i]);
    EXPECT_EQ(cases[i].sum, cases[i].recorded);
    EXPECT_EQ(cases[i].sum, cases[i].expected);
  }
  EXPECT_EQ(kVp8DcQLookup[0], 4);
  EXPECT_EQ(kVp8DcQLookup[127], 157);
  EXPECT_EQ(kVp8AcQLookup[127], 284);
  // Each category's extra-bit list ends with 0 after 1, 2, 3, 4, 5, 11 bits.
  const uint8_t* cats[] = {kVp8Pcat1, kVp8Pcat2, kVp8Pcat3, kVp8Pcat4, kVp8Pcat5, kVp8Pcat6};
  const int bits[] = {1, 2, 3, 4, 5, 11};
  for (int c = 0; c < 6; ++c) {
    int n = 0;
    while (cats[c][n]) ++n;
    EXPECT_EQ(n, bits[c]) << c;
  }
  EXPECT_EQ(kVp8Pcat6[0], 254);
  const uint8_t zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  EXPECT_EQ(memcmp(kVp8Zigzag, zigzag, 16), 0);
  const uint8_t bands[16] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7};
  EXPECT_EQ(memcmp(kVp8CoeffBands, bands, 16), 0);
  // Tree codes: eob "0", DCT_0 "10", DCT_4 "111011", cat6 "1111111";
  // B_DC_PRED "0", B_VR_PRED "111011", B_HU_PRED "1111111".
  auto walk = [](const int8_t* tree, const char* code) {
    int n = 0;
    for (const char* c = code; *c; ++c) {
      const int next = tree[n + (*c - '0')];
      if (next <= 0) return c[1] == 0 ? -next : -100;
      n = next;
    }
    return -200;
  };
  EXPECT_EQ(walk(kVp8CoeffTree, "0"), 11);
  EXPECT_EQ(walk(kVp8CoeffTree, "10"), 0);
  EXPECT_EQ(walk(kVp8CoeffTree, "111011"), 4);
  EXPECT_EQ(walk(kVp8CoeffTree, "1111111"), 10);
  EXPECT_EQ(walk(kVp8BmodeTree, "0"), 0);
  EXPECT_EQ(walk(kVp8BmodeTree, "111011"), 6);  // B_VR_PRED
  EXPECT_EQ(walk(kVp8BmodeTree, "1111111"), 9);  // B_HU_PRED
}

TEST(Vp8Transforms, DcOnlyBlocks) {
  // A Y2 block with only a DC d gives every luma block (d + 3) >> 3.
  for (int d : {0, 5, -5, 1000, -1000, 32767}) {
    int16_t in[16] = {}, out[16];
    in[0] = int16_t(d);
    Vp8InverseWht(in, out);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], (d + 3) >> 3) << d;
  }
  // The inverse DCT of a DC-only block is (DC + 4) >> 3 everywhere: -4 adds
  // nothing, -5 lowers by one.
  for (int d : {-4, -5, 3, 4, 2047, -2048}) {
    int16_t in[16] = {}, out[16];
    in[0] = int16_t(d);
    Vp8InverseDct(in, out);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], (d + 4) >> 3) << d;
  }
  // Extreme coefficients do not overflow the intermediate values.
  int16_t in[16], out[16];
  for (int i = 0; i < 16; ++i) in[i] = (i & 1) ? -32768 : 32767;
  Vp8InverseDct(in, out);
  Vp8InverseWht(in, out);
}

TEST(Vp8LoopFilter, Parameters) {
  struct Case {
    int level, sharpness, interior, hev;
  };
  const Case cases[] = {{63, 0, 63, 2}, {63, 7, 2, 2}, {14, 0, 14, 0}, {15, 0, 15, 1}, {40, 0, 40, 2},
                        {39, 0, 39, 1}, {1, 7, 1, 0}, {20, 3, 6, 1}, {20, 5, 4, 1}};
  for (const Case& c : cases) {
    const Vp8FilterParams p = Vp8FilterParamsFor(c.level, c.sharpness);
    EXPECT_EQ(p.interior, c.interior) << c.level << " " << c.sharpness;
    EXPECT_EQ(p.hevThresh, c.hev) << c.level;
    EXPECT_EQ(p.edge, 2 * c.level + c.interior);
  }
}

TEST(Vp8LoopFilter, SimpleFilterThreshold) {
  // 2 * |p0 - q0| + |p1 - q1| / 2 against the limit: 2 * 10 + 5 = 25.
  for (int limit : {24, 25}) {
    uint8_t px[4] = {100, 100, 110, 110};
    Vp8FilterSimple(px + 2, 1, limit);
    if (limit == 24) {
      EXPECT_EQ(px[1], 100);
      EXPECT_EQ(px[2], 110);
    } else {
      // a = (p1 - q1) + 3 * (q0 - p0) = 20: q0 -= 24 >> 3, p0 += 23 >> 3.
      EXPECT_EQ(px[1], 102);
      EXPECT_EQ(px[2], 107);
    }
  }
  EXPECT_TRUE(Vp8FilterMask(10, 10, 10, 10, 12, 12, 12, 12, 5, 0));
  EXPECT_FALSE(Vp8FilterMask(10, 10, 10, 10, 12, 12, 12, 12, 4, 0));
  EXPECT_FALSE(Vp8FilterMask(10, 11, 10, 10, 12, 12, 12, 12, 5, 0));
  EXPECT_TRUE(Vp8FilterMask(10, 11, 10, 10, 12, 12, 12, 12, 5, 1));
  EXPECT_FALSE(Vp8FilterMask(10, 10, 10, 10, 13, 13, 13, 13, 5, 9));
}

TEST(Vp8Convert, BothFormsAtTheirEdges) {
  struct Case {
    int y, u, v;
    uint8_t rgb13[3], rgb16[3];
  };
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {235, 128, 128, {255, 255, 255}, {255, 255, 255}},
      {0, 15, 117, {0, 34, 0}, {0, 35, 0}},
  };
  for (const Case& c : cases) {
    uint8_t a[3], b[3];
    Vp8YuvToRgb13(c.y, c.u, c.v, a);
    Vp8YuvToRgb16(c.y, c.u, c.v, b);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(a[k], c.rgb13[k]) << c.y << "," << c.u << "," << c.v << " ch " << k;
      EXPECT_EQ(b[k], c.rgb16[k]) << c.y << "," << c.u << "," << c.v << " ch " << k;
    }
  }
}

struct Vp8Fixture {
  std::string name, shaFiltered, shaPlain;
  int width = 0, height = 0;
};

std::vector<Vp8Fixture> Vp8Fixtures() {
  std::vector<Vp8Fixture> out;
  std::ifstream f(DataDir("vp8") + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Vp8Fixture x;
    if (s >> x.name >> x.width >> x.height >> x.shaFiltered >> x.shaPlain) out.push_back(x);
  }
  return out;
}

// Offset and size of the "VP8 " chunk's payload in a RIFF/WEBP file.
bool FindVp8(const std::vector<uint8_t>& file, size_t& offset, size_t& size) {
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    const uint32_t len = file[pos + 4] | (file[pos + 5] << 8) | (file[pos + 6] << 16) | (uint32_t(file[pos + 7]) << 24);
    if (memcmp(&file[pos], "VP8 ", 4) == 0 && pos + 8 + len <= file.size()) {
      offset = pos + 8;
      size = len;
      return true;
    }
    pos += 8 + len + (len & 1);
  }
  return false;
}

std::vector<uint8_t> Payload(const char* name) {
  const std::vector<uint8_t> file = ReadAll(DataDir("vp8") + "/" + name + ".webp");
  size_t off = 0, len = 0;
  if (!FindVp8(file, off, len)) return {};
  return std::vector<uint8_t>(file.begin() + long(off), file.begin() + long(off + len));
}

TEST(Vp8Fixtures, PlanesMatchDwebp) {
  const std::vector<Vp8Fixture> fixtures = Vp8Fixtures();
  ASSERT_GE(fixtures.size(), 15u) << "missing tests/Image/data/vp8/index.txt";
  for (const Vp8Fixture& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    const std::vector<uint8_t> payload = Payload(fx.name.c_str());
    ASSERT_FALSE(payload.empty());
    for (bool filter : {true, false}) {
      Vp8Planes p;
      ASSERT_TRUE(Vp8DecodePlanes(payload.data(), int(payload.size()), filter, p));
      ASSERT_EQ(p.width, fx.width);
      ASSERT_EQ(p.height, fx.height);
      std::vector<uint8_t> all(p.y.Data(), p.y.Data() + p.y.Size());
      all.insert(all.end(), p.u.Data(), p.u.Data() + p.u.Size());
      all.insert(all.end(), p.v.Data(), p.v.Data() + p.v.Size());
      EXPECT_EQ(webp_test::Sha256Hex(all.data(), all.size()), filter ? fx.shaFiltered : fx.shaPlain) << filter;
    }
    VBytes rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(Vp8DecodeKeyFrame(payload.data(), int(payload.size()), rgba, w, h));
    ASSERT_EQ(rgba.Size(), uint32_t(4 * w * h));
    for (uint32_t i = 3; i < rgba.Size(); i += 4) ASSERT_EQ(rgba.Data()[i], 255);
  }
}

// dwebp -nofancy's RGBA (point upsampling, as ours) of the smallest fixtures:
// every colour within 1 (the 13-bit and 16-bit conversion forms round
// differently), alpha 255 from the VP8 chunk alone.
TEST(Vp8Fixtures, RgbaWithinOneOfDwebpNofancy) {
  int checked = 0;
  for (const char* name : {"tiny-1x1", "nostrong-33x17", "alpha-23x19", "crafted-absolute-simple"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> pam = ReadAll(DataDir("vp8") + "/" + name + ".pam");
    const std::string text(pam.begin(), pam.end());
    const size_t end = text.find("ENDHDR\n");
    ASSERT_NE(end, std::string::npos);
    const std::vector<uint8_t> payload = Payload(name);
    VBytes rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(Vp8DecodeKeyFrame(payload.data(), int(payload.size()), rgba, w, h));
    ASSERT_EQ(pam.size() - end - 7, uint64_t(rgba.Size()));
    const uint8_t* want = pam.data() + end + 7;
    for (uint32_t i = 0; i < rgba.Size(); ++i) {
      if ((i & 3) == 3) {
        ASSERT_EQ(rgba.Data()[i], 255);
      } else {
        ASSERT_LE(abs(int(rgba.Data()[i]) - int(want[i])), 1) << "byte " << i;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 4);
}

Vp8Planes PlanesOf(const std::vector<uint8_t>& payload, bool filter) {
  Vp8Planes p;
  EXPECT_TRUE(Vp8DecodePlanes(payload.data(), int(payload.size()), filter, p));
  return p;
}

// The crafted frames "crafted-split-pN" carry one frame cut into N token
// partitions (macroblock row r in partition r mod N): the planes must not
// depend on the cut.
TEST(Vp8Partitions, SameFrameInOneToEightPartitions) {
  const std::vector<uint8_t> one = Payload("crafted-split-p1");
  ASSERT_FALSE(one.empty());
  for (bool filter : {true, false}) {
    const Vp8Planes a = PlanesOf(one, filter);
    for (const char* name : {"crafted-split-p2", "crafted-split-p4", "crafted-split-p8"}) {
      SCOPED_TRACE(name);
      const std::vector<uint8_t> payload = Payload(name);
      ASSERT_FALSE(payload.empty());
      const Vp8Planes b = PlanesOf(payload, filter);
      EXPECT_EQ(b.width, 37);
      EXPECT_EQ(b.height, 130);
      EXPECT_TRUE(a.y == b.y && a.u == b.u && a.v == b.v) << filter;
    }
  }
}

// Damage to the partition-size table of an eight-partition frame: each case
// must be refused, never decoded from bytes outside the chunk.
TEST(Vp8Partitions, BadPartitionTablesFail) {
  const std::vector<uint8_t> good = Payload("crafted-split-p8");
  ASSERT_FALSE(good.empty());
  const uint32_t first = (good[0] | (good[1] << 8) | (good[2] << 16)) >> 5;
  const size_t table = 10 + first;  // seven 3-byte sizes, then the partitions
  ASSERT_GT(good.size(), table + 21);
  auto size = [&](const std::vector<uint8_t>& d, int k) { return uint32_t(wire::GetLe(d, table + 3 * k, 3)); };
  auto setSize = [&](std::vector<uint8_t>& d, int k, uint32_t v) { wire::SetLe(d, table + 3 * k, v, 3); };
  uint32_t before = 0;
  for (int k = 0; k < 7; ++k) before += size(good, k);
  const uint32_t lastSize = uint32_t(good.size() - table - 21 - before);
  ASSERT_GT(lastSize, 0u);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> d = good;
    setSize(d, 3, 0xFFFFFF);
    cases.push_back({"a middle partition past the chunk", d});
  }
  {
    std::vector<uint8_t> d = good;
    setSize(d, 6, size(d, 6) + lastSize + 1);
    cases.push_back({"sizes past the chunk, last partition gone", d});
  }
  {
    std::vector<uint8_t> d(good.begin(), good.begin() + long(table + 10));
    cases.push_back({"table cut short", d});
  }
  {
    std::vector<uint8_t> d(good.begin(), good.end() - long(lastSize / 2 + 1));
    cases.push_back({"last partition cut in half", d});
  }
  {
    // Rows of partition 0 read past their end once partition 0 is halved.
    std::vector<uint8_t> d = good;
    const uint32_t s0 = size(d, 0);
    d.erase(d.begin() + long(table + 21 + s0 / 2), d.begin() + long(table + 21 + s0));
    setSize(d, 0, s0 - s0 / 2);
    cases.push_back({"first token partition cut in half", d});
  }
  for (const Case& c : cases) {
    VBytes out(3u);
    int w = -1, h = -1;
    EXPECT_FALSE(Vp8DecodeKeyFrame(c.data.data(), int(c.data.size()), out, w, h)) << c.what;
    EXPECT_EQ(out.Size(), 3u) << c.what;
  }
}

TEST(Vp8Errors, RefusedFrames) {
  const std::vector<uint8_t> good = Payload("q50-41x29");
  ASSERT_FALSE(good.empty());
  const uint32_t firstSize = (good[0] | (good[1] << 8) | (good[2] << 16)) >> 5;
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&, uint32_t);
  };
  const Case cases[] = {
      {"ten bytes", [](std::vector<uint8_t>& d, uint32_t) { d.resize(10); }},
      {"inter frame", [](std::vector<uint8_t>& d, uint32_t) { d[0] |= 1; }},
      {"bad start code", [](std::vector<uint8_t>& d, uint32_t) { d[4] = 0x02; }},
      {"zero width", [](std::vector<uint8_t>& d, uint32_t) { d[6] = 0, d[7] = 0xC0; }},
      {"zero height", [](std::vector<uint8_t>& d, uint32_t) { d[8] = 0, d[9] = 0; }},
      {"first partition empty", [](std::vector<uint8_t>& d, uint32_t) { d[0] &= 0x1F, d[1] = 0, d[2] = 0; }},
      {"first partition past the chunk",
       [](std::vector<uint8_t>& d, uint32_t) {
         const uint32_t tag = (uint32_t(d.size()) - 9) << 5;
         d[0] = uint8_t(tag), d[1] = uint8_t(tag >> 8), d[2] = uint8_t(tag >> 16);
       }},
      // The first bool of the header at probability 128 is 1 when the first
      // byte is 128 or more: color_space 1.
      {"color space 1", [](std::vector<uint8_t>& d, uint32_t) { d[10] |= 0x80; }},
      {"token partition cut in half",
       [](std::vector<uint8_t>& d, uint32_t first) { d.resize(10 + first + (d.size() - 10 - first) / 2); }},
      {"token partition missing", [](std::vector<uint8_t>& d, uint32_t first) { d.resize(10 + first); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = good;
    c.edit(d, firstSize);
    VBytes out(3u);
    int w = -1, h = -1;
    EXPECT_FALSE(Vp8DecodeKeyFrame(d.data(), int(d.size()), out, w, h)) << c.what;
    EXPECT_EQ(out.Size(), 3u) << c.what;
    EXPECT_EQ(w, -1) << c.what;
  }
  VBytes out;
  int w = 0, h = 0;
  EXPECT_FALSE(Vp8DecodeKeyFrame(nullptr, 100, out, w, h));
  // Tag version, show_frame and the scale bits change nothing.
  std::vector<uint8_t> d = good;
  d[0] ^= 0x1E;
  d[7] |= 0xC0;
  d[9] |= 0x40;
  VBytes a, b;
  ASSERT_TRUE(Vp8DecodeKeyFrame(good.data(), int(good.size()), a, w, h));
  ASSERT_TRUE(Vp8DecodeKeyFrame(d.data(), int(d.size()), b, w, h));
  EXPECT_EQ(w, 41);
  EXPECT_EQ(h, 29);
  EXPECT_TRUE(a == b);
}

TEST(Vp8Errors, CutFileFailsThroughTheFileClass) {
  std::vector<uint8_t> file = ReadAll(DataDir("vp8") + "/q90-41x29.webp");
  size_t off = 0, len = 0;
  ASSERT_TRUE(FindVp8(file, off, len));
  const uint32_t firstSize = (file[off] | (file[off + 1] << 8) | (file[off + 2] << 16)) >> 5;
  const size_t newLen = 10 + firstSize + (len - 10 - firstSize) / 2;
  file.resize(off + newLen + (newLen & 1), 0);
  wire::SetLe32(file, off - 4, uint32_t(newLen));
  wire::SetLe32(file, 4, uint32_t(file.size() - 8));
  VWebpFile f;
  VBytes rgba;
  int w = 0, h = 0;
  EXPECT_FALSE(f.LoadFromMemory(file.data(), file.size()) && f.DecodePixels(rgba, w, h));
}

TEST(Vp8Errors, HugeHeaderOnTinyPayloadStops) {
  // A 30-byte frame declaring 16383 x 16383 runs out of data in its first
  // rows instead of decoding a picture of zeros.
  std::vector<uint8_t> d = Payload("tiny-1x1");
  ASSERT_GE(d.size(), 11u);
  d[6] = 0xFF, d[7] = 0x3F, d[8] = 0xFF, d[9] = 0x3F;
  d.resize(30, 0);
  VBytes out;
  int w = 0, h = 0;
  EXPECT_FALSE(Vp8DecodeKeyFrame(d.data(), int(d.size()), out, w, h));
}

}  // namespace

// The SSE2 loop filter against the per-sample functions: random edges, each
// kind, both directions, thresholds spanning their range. Samples are drawn
// close together often enough that every branch (mask, high variance) runs.
TEST(Vp8LoopFilter, VectorFormMatchesPerSampleForm) {
  std::mt19937 rng(11);
  constexpr int kStride = 24;
  for (int iter = 0; iter < 3000; ++iter) {
    uint8_t buf[kStride * 24], ref[kStride * 24];
    const int base = int(rng() % 256), spread = 1 + int(rng() % (iter % 3 == 0 ? 256 : 24));
    for (uint8_t& v : buf) v = uint8_t(std::clamp(base + int(rng() % spread) - spread / 2, 0, 255));
    memcpy(ref, buf, sizeof buf);
    const int kind = iter % 3;
    const bool acrossColumns = (iter / 3) % 2 == 0;
    const int level = 1 + int(rng() % 63), sharpness = int(rng() % 8);
    const Vp8FilterParams fp = Vp8FilterParamsFor(level, sharpness);
    const int e = fp.edge + (kind == 1 || rng() % 2 ? 4 : 0);
    // Two runs of eight positions, apart as the chroma planes are.
    uint8_t* a = buf + 4 * kStride + 4;
    uint8_t* b = buf + 12 * kStride + (acrossColumns ? 12 : 4) + (acrossColumns ? 0 : 8);
    Vp8FilterEdgeSse2(a, b, kStride, acrossColumns, kind, e, fp.interior, fp.hevThresh);
    for (int run = 0; run < 2; ++run) {
      uint8_t* q = ref + (run == 0 ? a - buf : b - buf);
      for (int k = 0; k < 8; ++k) {
        uint8_t* p = acrossColumns ? q + k * kStride : q + k;
        const int step = acrossColumns ? 1 : kStride;
        if (kind == 0) Vp8FilterSimple(p, step, e);
        else if (kind == 1) Vp8FilterMbEdge(p, step, e, fp.interior, fp.hevThresh);
        else Vp8FilterSubblockEdge(p, step, e, fp.interior, fp.hevThresh);
      }
    }
    ASSERT_EQ(0, memcmp(buf, ref, sizeof buf)) << "iteration " << iter << " kind " << kind;
  }
}

TEST(Vp8Convert, VectorRowMatchesPlainRow) {
  std::mt19937 rng(5);
  for (int width : {1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 47, 64, 100, 1921}) {
    std::vector<uint8_t> y(width), u((width + 1) / 2 + 8), v((width + 1) / 2 + 8);
    for (int iter = 0; iter < 20; ++iter) {
      for (auto& s : y) s = uint8_t(rng());
      for (auto& s : u) s = uint8_t(iter == 0 ? (rng() % 2 ? 0 : 255) : rng());
      for (auto& s : v) s = uint8_t(iter == 1 ? (rng() % 2 ? 0 : 255) : rng());
      std::vector<uint8_t> fast(4 * width), plain(4 * width);
      Vp8YuvRowToRgba(y.data(), u.data(), v.data(), width, fast.data());
      Vp8YuvRowToRgbaPlain(y.data(), u.data(), v.data(), width, plain.data());
      ASSERT_EQ(fast, plain) << "width " << width;
    }
  }
}

// Reconstruction of one block against the transform plus a plain clamped sum:
// blocks with a single coefficient at each position (the DC-only shortcut
// must not take them), random sparse blocks and extreme values.
TEST(Vp8Transforms, AddResidueMatchesTransformAndClamp) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 4000; ++iter) {
    int16_t coeffs[16] = {};
    if (iter < 16 * 8) {
      coeffs[iter % 16] = int16_t((iter / 16) % 2 ? -int(rng() % 2048) : int(rng() % 2048));
    } else {
      const int count = int(rng() % 5);
      for (int k = 0; k < count; ++k) coeffs[rng() % 16] = int16_t(int(rng() % 4096) - 2048);
      if (iter % 50 == 0) coeffs[0] = iter % 100 == 0 ? 32767 : -32768;
    }
    uint8_t pred[8 * 4], dst[6 * 4], want[6 * 4];
    for (auto& v : pred) v = uint8_t(rng());
    for (auto& v : dst) v = uint8_t(rng());
    memcpy(want, dst, sizeof dst);
    int16_t res[16];
    Vp8InverseDct(coeffs, res);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) want[r * 6 + c] = uint8_t(std::clamp(pred[r * 8 + c] + res[r * 4 + c], 0, 255));
    Vp8AddResidue(pred, 8, coeffs, dst, 6);
    ASSERT_EQ(0, memcmp(dst, want, sizeof dst)) << "iteration " << iter;
  }
}
