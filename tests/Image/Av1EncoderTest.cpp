// The AV1 still-image encoder's frame driver and block coder: headers field
// by field (sequence headers against the tests' own transcription of the
// standard's syntax, frame headers through the decoder's parser and their
// exact bit length), colour conversion and subsampling, size checks, the
// lossless round trip through Av1Decode, the partition walk on edge sizes,
// and lossy streams whose decoding (in-loop filters off) equals the
// encoder's own reconstruction.
#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "AV1/VAv1Bits.h"
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1EncBlock.h"
#include "AV1/VAv1Encoder.h"
#include "AV1/VAv1FrameHeader.h"
#include "AV1/VAv1IntraPred.h"
#include "AV1/VAv1PostFilter.h"
#include "AV1/VAv1RangeEncoder.h"
#include "AV1/VAv1SequenceHeader.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1TileGroup.h"
#include "Av1TestUtil.h"
#include "VOsLayer.h"

using namespace velmo;
using namespace av1_test;

namespace {

// RGBA test pictures. Photo: smooth gradients with texture and a little
// noise; screen: flat panels, hard edges and dark glyph strokes on a light
// page. Alpha is a diagonal ramp in both.
Bytes Picture(int w, int h, bool screen) {
  Bytes px(size_t(w) * size_t(h) * 4);
  uint32_t seed = 2024;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
      if (screen) {
        const bool ink = (x % 8 == 2 || y % 12 == 5) && (x / 8 + y / 12) % 3 != 0;
        const bool panel = y < 10 || x < 6;
        p[0] = ink ? 20 : panel ? 40 : 235;
        p[1] = ink ? 24 : panel ? 90 : 235;
        p[2] = ink ? 30 : panel ? 200 : 240;
      } else {
        p[0] = uint8_t(x * 3 + y + (seed >> 29));
        p[1] = uint8_t(128 + 100 * sin(x * 0.11) * cos(y * 0.07));
        p[2] = uint8_t(y * 2 + ((x * y) >> 5) % 40);
      }
      p[3] = uint8_t((x * 5 + y * 3) & 255);
    }
  return px;
}

struct ObuPart {
  uint8_t header;
  uint8_t type;
  Bytes bytes;    // the whole OBU
  Bytes payload;
};

std::vector<ObuPart> SplitObus(const VBytes& data) {
  std::vector<ObuPart> out;
  size_t off = 0;
  while (off < data.Size()) {
    Av1ObuHeader h;
    if (!Av1ReadObuHeader(data.Data() + off, int32_t(data.Size() - off), &h) || !h.obu_has_size_field) break;
    const uint8_t* start = data.Data() + off;
    ObuPart o;
    o.header = start[0];
    o.type = h.obu_type;
    o.bytes.assign(start, start + h.headerSize + h.obu_size);
    o.payload.assign(start + h.headerSize, start + h.headerSize + h.obu_size);
    out.push_back(o);
    off += h.headerSize + size_t(h.obu_size);
  }
  return out;
}

bool Encode(const Bytes& rgba, int w, int h, bool alpha, int quality, VBytes* obus, VBytes* config = nullptr) {
  if (alpha) return Av1EncodeAlpha(rgba.data() + 3, 4 * w, 4, w, h, quality, obus, config);
  return Av1EncodeRgba(rgba.data(), w, h, quality, obus, config);
}

// Picks up the encoder's source planes and reconstruction for one encode.
struct Sinks {
  Av1Picture source, recon;
  Sinks() {
    Av1TestSetSourceSink(&source);
    Av1TestSetReconstructionSink(&recon);
  }
  ~Sinks() {
    Av1TestSetSourceSink(nullptr);
    Av1TestSetReconstructionSink(nullptr);
  }
};

inline int Sample(const Av1Picture& pic, int plane, int x, int y) {
  return reinterpret_cast<const uint16_t*>(pic.planes[plane].Data())[size_t(y) * size_t(pic.planeStride[plane]) +
                                                                      size_t(x)];
}

// The first differing sample of two pictures, as text; empty when equal.
std::string Difference(const Av1Picture& a, const Av1Picture& b) {
  if (a.width != b.width || a.height != b.height || a.monochrome != b.monochrome ||
      a.subsamplingX != b.subsamplingX || a.subsamplingY != b.subsamplingY)
    return "geometry differs";
  for (int p = 0; p < (a.monochrome ? 1 : 3); ++p) {
    if (a.planeWidth[p] != b.planeWidth[p] || a.planeHeight[p] != b.planeHeight[p]) return "plane size differs";
    for (int y = 0; y < a.planeHeight[p]; ++y)
      for (int x = 0; x < a.planeWidth[p]; ++x)
        if (Sample(a, p, x, y) != Sample(b, p, x, y))
          return "plane " + std::to_string(p) + " x " + std::to_string(x) + " y " + std::to_string(y) + ": " +
                 std::to_string(Sample(a, p, x, y)) + " vs " + std::to_string(Sample(b, p, x, y));
  }
  return "";
}

double Psnr(const Av1Picture& a, const Av1Picture& b) {
  double se = 0, n = 0;
  for (int p = 0; p < (a.monochrome ? 1 : 3); ++p)
    for (int y = 0; y < a.planeHeight[p]; ++y)
      for (int x = 0; x < a.planeWidth[p]; ++x) {
        const double d = Sample(a, p, x, y) - Sample(b, p, x, y);
        se += d * d;
        n += 1;
      }
  return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * n / se);
}

// The header fields of one encode, worked by hand from the quality table,
// the tile rules and the header syntax.
struct HeaderCase {
  const char* name;
  int w, h;
  bool alpha;
  int quality;
  int profile;
  int matrix;  // colour only
  int baseQIdx;
  int lf;        // loop_filter_level[0] and [1]
  int lfChroma;  // [2] and [3]
  int tileColsLog2, tileRowsLog2, tileCols;
  int widthBits, heightBits;
  int frameHeaderBits;  // uncompressed_header() up to byte_alignment()
};

const HeaderCase kHeaderCases[] = {
    // 3 flags, uniform spacing, base_q_idx, DeltaQYDc, the two chroma
    // deltas, qmatrix, segmentation, reduced_tx_set: 18 bits when lossless.
    {"1x1 q100", 1, 1, false, 100, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 18},
    {"1x1 q150 as 100", 1, 1, false, 150, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 18},
    // Lossy adds delta_q_present and 12 + 12 + 3 + 1 + 1 loop-filter and
    // tx_mode_select bits.
    {"1x1 q0 as 1", 1, 1, false, 0, 0, 6, 232, 29, 27, 0, 0, 1, 1, 1, 48},
    {"16x16 q90", 16, 16, false, 90, 1, 6, 40, 5, 3, 0, 0, 1, 4, 4, 48},
    {"16x16 q89", 16, 16, false, 89, 0, 6, 44, 5, 3, 0, 0, 1, 4, 4, 48},
    {"16x16 q85", 16, 16, false, 85, 0, 6, 60, 7, 5, 0, 0, 1, 4, 4, 48},
    {"16x16 q84", 16, 16, false, 84, 0, 6, 62, 7, 5, 0, 0, 1, 4, 4, 48},
    {"16x16 q50", 16, 16, false, 50, 0, 6, 150, 18, 16, 0, 0, 1, 4, 4, 48},
    {"16x16 q49", 16, 16, false, 49, 0, 6, 151, 18, 16, 0, 0, 1, 4, 4, 48},
    // Level 4 >> 3 = 0: no chroma levels.
    {"16x16 q99", 16, 16, false, 99, 1, 6, 4, 0, 0, 0, 0, 1, 4, 4, 36},
    // Monochrome: no chroma deltas, no chroma levels.
    {"alpha 1x1 q95", 1, 1, true, 95, 0, 0, 20, 2, 0, 0, 0, 1, 1, 1, 34},
    {"alpha 1x1 q100", 1, 1, true, 100, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 16},
    {"alpha 16x16 q50", 16, 16, true, 50, 0, 0, 150, 18, 0, 0, 0, 1, 4, 4, 34},
    // sbCols 65: TileColsLog2 1 (increment_tile_cols_log2 present, as 1 < 6),
    // context_update_tile_id of 1 bit, tile_size_bytes_minus_1.
    {"4097x64 q100", 4097, 64, false, 100, 1, 0, 0, 0, 0, 1, 0, 2, 13, 6, 22},
    {"65x9 q100", 65, 9, false, 100, 1, 0, 0, 0, 0, 0, 0, 1, 7, 4, 19},
    // 1 x 128 superblocks: one tile; increment_tile_rows_log2 present (0 < 6).
    {"alpha 64x8192 q50", 64, 8192, true, 50, 0, 0, 150, 18, 0, 0, 0, 1, 6, 13, 35},
};

}  // namespace

TEST(Av1Encoder, HeadersFieldByField) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    const Bytes px = Picture(c.w, c.h, false);
    VBytes obus, config;
    ASSERT_TRUE(Encode(px, c.w, c.h, c.alpha, c.quality, &obus, &config));
    const std::vector<ObuPart> obu = SplitObus(obus);
    ASSERT_EQ(obu.size(), 2u);
    EXPECT_EQ(obu[0].header, 0x0A);
    EXPECT_EQ(obu[1].header, 0x32);
    EXPECT_EQ(Bytes(config.Data(), config.Data() + config.Size()), obu[0].bytes);

    SeqSpec spec;
    spec.profile = c.profile;
    spec.widthBits = c.widthBits;
    spec.heightBits = c.heightBits;
    spec.maxWidth = uint32_t(c.w);
    spec.maxHeight = uint32_t(c.h);
    spec.mono = c.alpha;
    spec.colorDescription = !c.alpha;
    spec.cp = 1;
    spec.tc = 13;
    spec.mc = c.matrix;
    spec.colorRange = true;
    EXPECT_EQ(obu[0].payload, SequenceHeaderPayload(spec));

    State st;
    ASSERT_NE(st.s, nullptr);
    ASSERT_TRUE(Av1ParseSequenceHeader(obu[0].payload.data(), int32_t(obu[0].payload.size()), &st->seq));
    EXPECT_EQ(st->seq.color_range, 1);
    EXPECT_EQ(st->seq.NumPlanes, c.alpha ? 1 : 3);
    Av1BitReader r;
    Av1InitBitReader(&r, obu[1].payload.data(), int64_t(obu[1].payload.size()));
    ASSERT_TRUE(Av1ParseFrameHeader(st.s, &r));
    EXPECT_EQ(r.bitPos, c.frameHeaderBits);
    EXPECT_EQ(st->FrameWidth, c.w);
    EXPECT_EQ(st->FrameHeight, c.h);
    EXPECT_EQ(st->base_q_idx, c.baseQIdx);
    EXPECT_EQ(st->CodedLossless, c.baseQIdx == 0);
    EXPECT_EQ(st->TxMode, c.baseQIdx == 0 ? 0 : 1);
    EXPECT_EQ(st->reduced_tx_set, 1);
    EXPECT_EQ(st->disable_cdf_update, 0);
    EXPECT_EQ(st->delta_q_present, 0);
    EXPECT_EQ(st->allow_screen_content_tools, 0);
    EXPECT_EQ(st->loop_filter_level[0], c.lf);
    EXPECT_EQ(st->loop_filter_level[1], c.lf);
    EXPECT_EQ(st->loop_filter_level[2], c.lfChroma);
    EXPECT_EQ(st->loop_filter_level[3], c.lfChroma);
    EXPECT_EQ(st->TileColsLog2, c.tileColsLog2);
    EXPECT_EQ(st->TileRowsLog2, c.tileRowsLog2);
    EXPECT_EQ(st->TileCols, c.tileCols);
    EXPECT_EQ(st->TileRows, 1);
    EXPECT_EQ(st->TileSizeBytes, c.tileCols > 1 ? 4 : 0);

    // The tile group follows the aligned header: with several tiles the
    // start/end flag and its alignment (one zero byte), then the first
    // tile's size in 4 bytes.
    const size_t at = size_t((c.frameHeaderBits + 7) / 8);
    if (c.tileCols > 1) {
      ASSERT_GT(obu[1].payload.size(), at + 5);
      EXPECT_EQ(obu[1].payload[at], 0);
      const uint32_t size = uint32_t(obu[1].payload[at + 1]) | uint32_t(obu[1].payload[at + 2]) << 8 |
                            uint32_t(obu[1].payload[at + 3]) << 16 | uint32_t(obu[1].payload[at + 4]) << 24;
      EXPECT_LT(at + 5 + size + 1, obu[1].payload.size());
    }
  }
}

TEST(Av1Encoder, ColourConversionAndSubsampling) {
  // BT.601 full range, worked by hand: Y = (77R + 150G + 29B + 128) >> 8,
  // Cb = ((128B - 85G - 43R + 128) >> 8) + 128, Cr likewise, 255 when the
  // shifted value passes 127.
  struct Colour {
    uint8_t r, g, b;
    int y, cb, cr;
  };
  const Colour kColours[] = {
      {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},     {0, 0, 255, 29, 255, 107},
      {255, 0, 0, 77, 85, 255},       {0, 255, 0, 149, 43, 21},
  };
  for (const Colour& c : kColours) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    const Bytes px = {c.r, c.g, c.b, 255};
    for (int q : {90, 50}) {  // 4:4:4, then 4:2:0 (four equal samples)
      Sinks sinks;
      VBytes obus;
      ASSERT_TRUE(Encode(px, 1, 1, false, q, &obus));
      EXPECT_EQ(Sample(sinks.source, 0, 0, 0), c.y);
      EXPECT_EQ(Sample(sinks.source, 1, 0, 0), c.cb);
      EXPECT_EQ(Sample(sinks.source, 2, 0, 0), c.cr);
    }
  }
  // 4:2:0: each chroma sample is the rounded mean of its four pixels'
  // clamped values: white, blue / red, black.
  const Bytes quad = {255, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 0, 255};
  Sinks sinks;
  VBytes obus;
  ASSERT_TRUE(Encode(quad, 2, 2, false, 50, &obus));
  EXPECT_EQ(sinks.source.planeWidth[1], 1);
  EXPECT_EQ(Sample(sinks.source, 1, 0, 0), (128 + 255 + 85 + 128 + 2) >> 2);
  EXPECT_EQ(Sample(sinks.source, 2, 0, 0), (128 + 107 + 255 + 128 + 2) >> 2);
  // Quality 100: the identity planes Y = G, U = B, V = R.
  ASSERT_TRUE(Encode(quad, 2, 2, false, 100, &obus));
  EXPECT_EQ(Sample(sinks.source, 0, 1, 0), 0);
  EXPECT_EQ(Sample(sinks.source, 1, 1, 0), 255);
  EXPECT_EQ(Sample(sinks.source, 2, 0, 1), 255);
  // Random pixels over whole runs of eight and sixteen pixels and the odd
  // columns and row after them, in the baseline and (where the processor
  // has it) the AVX2 build of the conversion, against the formulas above.
  const int w = 37, h = 5;
  Bytes random(size_t(w) * h * 4);
  uint32_t seed = 9;
  for (uint8_t& v : random) {
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t(seed >> 24);
  }
  auto at = [&](int x, int y) { return &random[(size_t(y) * w + size_t(x)) * 4]; };
  auto luma = [](const uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8; };
  auto cb = [](const uint8_t* p) {
    const int v = (128 * p[2] - 85 * p[1] - 43 * p[0] + 128) >> 8;
    return v > 127 ? 255 : v + 128;
  };
  auto cr = [](const uint8_t* p) {
    const int v = (128 * p[0] - 107 * p[1] - 21 * p[2] + 128) >> 8;
    return v > 127 ? 255 : v + 128;
  };
  for (bool baseline : {false, true})
    for (int q : {100, 90, 50}) {
      SCOPED_TRACE("quality " + std::to_string(q) + (baseline ? ", baseline" : ""));
      CpuTestForceScalar(baseline);
      const bool ok = Encode(random, w, h, false, q, &obus);
      CpuTestForceScalar(false);
      ASSERT_TRUE(ok);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = at(x, y);
          ASSERT_EQ(Sample(sinks.source, 0, x, y), q == 100 ? p[1] : luma(p)) << x << "," << y;
          if (q == 50) continue;
          ASSERT_EQ(Sample(sinks.source, 1, x, y), q == 100 ? p[2] : cb(p)) << x << "," << y;
          ASSERT_EQ(Sample(sinks.source, 2, x, y), q == 100 ? p[0] : cr(p)) << x << "," << y;
        }
      if (q != 50) continue;
      for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
          const int x1 = 2 * x + 1 < w ? 2 * x + 1 : w - 1, y1 = 2 * y + 1 < h ? 2 * y + 1 : h - 1;
          const uint8_t *a = at(2 * x, 2 * y), *b = at(x1, 2 * y), *c = at(2 * x, y1), *d = at(x1, y1);
          ASSERT_EQ(Sample(sinks.source, 1, x, y), (cb(a) + cb(b) + cb(c) + cb(d) + 2) >> 2) << x << "," << y;
          ASSERT_EQ(Sample(sinks.source, 2, x, y), (cr(a) + cr(b) + cr(c) + cr(d) + 2) >> 2) << x << "," << y;
        }
    }
}

TEST(Av1Encoder, SizeChecksAndFailuresLeaveOutputAlone) {
  EXPECT_TRUE(Av1TestEncoderSizeAllowed(65536, 4096));
  EXPECT_TRUE(Av1TestEncoderSizeAllowed(1, 65536));
  EXPECT_FALSE(Av1TestEncoderSizeAllowed(65537, 1));
  EXPECT_FALSE(Av1TestEncoderSizeAllowed(1, 65537));
  EXPECT_FALSE(Av1TestEncoderSizeAllowed(16384, 16385));
  EXPECT_FALSE(Av1TestEncoderSizeAllowed(0, 5));
  EXPECT_FALSE(Av1TestEncoderSizeAllowed(5, -1));

  const Bytes px = Picture(4, 4, false);
  const uint8_t mark[3] = {1, 2, 3};
  struct Case {
    const char* name;
    const uint8_t* pixels;
    int w, h;
  };
  // Sides are checked before any pixel is read.
  const Case kCases[] = {{"null", nullptr, 4, 4}, {"width 0", px.data(), 0, 4},
                         {"height -1", px.data(), 4, -1}, {"width 65537", px.data(), 65537, 1},
                         {"16384x16385", px.data(), 16384, 16385}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (bool alpha : {false, true}) {
      VBytes obus(mark, 3), config(mark, 3);
      const bool ok = alpha ? Av1EncodeAlpha(c.pixels ? c.pixels + 3 : nullptr, 4 * 4, 4, c.w, c.h, 50, &obus, &config)
                            : Av1EncodeRgba(c.pixels, c.w, c.h, 50, &obus, &config);
      EXPECT_FALSE(ok);
      EXPECT_EQ(obus, VBytes(mark, 3));
      EXPECT_EQ(config, VBytes(mark, 3));
    }
  }
}

TEST(Av1Encoder, AllocationFailuresFailTheEncode) {
  // Two tiles, so a tile that is not the first can fail too.
  const int w = 4097, h = 8;
  const Bytes px = Picture(w, h, true);
  const uint8_t mark[3] = {7, 8, 9};
  Av1TestFailAllocation(0);
  VBytes good;
  ASSERT_TRUE(Encode(px, w, h, false, 90, &good));
  const int32_t allocations = Av1TestAllocationCount();
  ASSERT_GT(allocations, 0);
  // Each allocation of the codec state's buffers in turn; then the first
  // and a later growth of the tiles' pre-carry buffers.
  struct Failure {
    int32_t allocation, growth;
  };
  std::vector<Failure> failures;
  for (int32_t k = 1; k <= allocations; ++k) failures.push_back({k, 0});
  failures.push_back({0, 1});
  failures.push_back({0, 2});
  for (const Failure& f : failures) {
    SCOPED_TRACE("allocation " + std::to_string(f.allocation) + " growth " + std::to_string(f.growth));
    Av1TestFailAllocation(f.allocation);
    Av1TestFailPrecarryGrowth(f.growth);
    VBytes obus(mark, 3), config;
    const bool ok = Encode(px, w, h, false, 90, &obus, &config);
    Av1TestFailAllocation(0);
    Av1TestFailPrecarryGrowth(0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(obus, VBytes(mark, 3));
    // The configuration OBUs are known before anything is allocated.
    EXPECT_GT(config.Size(), 0u);
  }
  VBytes again;
  ASSERT_TRUE(Encode(px, w, h, false, 90, &again));
  EXPECT_EQ(again, good);
}

TEST(Av1Encoder, LosslessRoundTripThroughOurDecoder) {
  struct Case {
    int w, h;
    bool screen;
    int blocks;  // 8x8 blocks the decoder walks
  };
  // 8x200: one column of 25 blocks, split_or_vert at 64, 32 and 16 in the
  // full superblocks and nothing above 8x8 in the last; 9x9: MiCols = MiRows
  // = 4, PARTITION_SPLIT written at 16x16; 4097x64: two tiles.
  const Case kCases[] = {{1, 1, false, 1},    {7, 5, false, 1},     {9, 9, true, 4},     {8, 200, false, 25},
                         {200, 8, true, 25},  {65, 65, false, 81},  {64, 64, true, 64},  {4097, 64, true, 513 * 8}};
  for (const Case& c : kCases) {
    const Bytes px = Picture(c.w, c.h, c.screen);
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (alpha ? " alpha" : " colour"));
      VBytes obus, config;
      ASSERT_TRUE(Encode(px, c.w, c.h, alpha, 100, &obus, &config));
      Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
      ASSERT_NE(log, nullptr);
      Av1TestSetParseLog(log);
      Av1Picture pic;
      const bool decoded = Av1Decode(obus.Data(), int32_t(obus.Size()), pic, config.Data(), int32_t(config.Size()));
      Av1TestSetParseLog(nullptr);
      const Av1TestParseLog got = *log;
      free(log);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(got.blocks, c.blocks);
      EXPECT_EQ(got.blockSizes[BLOCK_8X8], c.blocks);
      EXPECT_EQ(got.losslessBlocks, c.blocks);
      EXPECT_EQ(got.tileCount, c.w > 4096 ? 2 : 1);
      for (int t = 0; t < got.tileCount && t < 256; ++t) EXPECT_TRUE(got.tiles[t].paddingOk) << "tile " << t;
      ASSERT_EQ(int(pic.width), c.w);
      ASSERT_EQ(int(pic.height), c.h);
      EXPECT_EQ(pic.monochrome, alpha);
      EXPECT_EQ(pic.matrixCoefficients, alpha ? 2 : 0);
      int bad = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const uint8_t* p = &px[(size_t(y) * size_t(c.w) + size_t(x)) * 4];
          if (alpha) {
            bad += Sample(pic, 0, x, y) != p[3];
          } else {
            bad += Sample(pic, 0, x, y) != p[1];
            bad += Sample(pic, 1, x, y) != p[2];
            bad += Sample(pic, 2, x, y) != p[0];
          }
        }
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(Av1Encoder, FlatBlocksStopAtDcAndSkip) {
  // Grey 128 everywhere: DC prediction of the first block (no neighbours)
  // already gives 128 and every later block inherits it, so every block is
  // skipped, lossless or not.
  const int w = 24, h = 16;
  Bytes px(size_t(w) * h * 4, 128);
  for (int q : {100, 50, 95}) {
    SCOPED_TRACE(q);
    VBytes obus;
    ASSERT_TRUE(Encode(px, w, h, false, q, &obus));
    Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
    ASSERT_NE(log, nullptr);
    Av1TestSetParseLog(log);
    Av1Picture pic;
    EXPECT_TRUE(Av1Decode(obus.Data(), int32_t(obus.Size()), pic, nullptr, 0));
    Av1TestSetParseLog(nullptr);
    EXPECT_EQ(log->blocks, 6);
    EXPECT_EQ(log->skips, 6);
    free(log);
  }
}

TEST(Av1Encoder, LossyDecodingEqualsTheEncodersReconstruction) {
  // The encoder's reconstruction is what a decoder holds before its in-loop
  // filters; our decoder runs with them switched off.
  Av1TestSetPostFilterStages(0);
  struct RestoreStages {
    ~RestoreStages() { Av1TestSetPostFilterStages(kAv1StageAll); }
  } restore;
  struct Size {
    int w, h;
  };
  const Size kSizes[] = {{1, 1}, {7, 5}, {9, 9}, {8, 200}, {65, 65}};
  const int kQualities[] = {1, 49, 50, 84, 85, 89, 90, 95, 99};
  for (const Size& sz : kSizes) {
    for (bool screen : {false, true}) {
      const Bytes px = Picture(sz.w, sz.h, screen);
      for (bool alpha : {false, true})
        for (int q : kQualities) {
          SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + (screen ? " screen" : " photo") +
                       (alpha ? " alpha" : " colour") + " q" + std::to_string(q));
          Sinks sinks;
          VBytes obus;
          ASSERT_TRUE(Encode(px, sz.w, sz.h, alpha, q, &obus));
          Av1Picture pic;
          ASSERT_TRUE(Av1Decode(obus.Data(), int32_t(obus.Size()), pic, nullptr, 0));
          EXPECT_EQ(Difference(pic, sinks.recon), "");
          // A loose floor: swapped planes or a wrong matrix fall far below.
          if (sz.w >= 9) {
            EXPECT_GT(Psnr(sinks.recon, sinks.source), q >= 85 ? 30.0 : 18.0);
          }
        }
    }
  }
}

TEST(Av1Encoder, CandidatePredictionsEqualTheDecodersPredictor) {
  // The block coder predicts its candidates from edges it loads once; every
  // one must be the decoder's Av1PredictIntra of the same block: the five
  // luma candidates of an 8x8 block (in the baseline and, where the
  // processor has it, the AVX2 build) and the DC of a 4x4 chroma block.
  // Random planes at 8 and 10 bits and one of a few levels only (whose many
  // equal distances test PAETH's order of preference), blocks at every
  // 4-sample step of the grid up to its last column and row, every edge
  // combination (the above-right and below-left flags, which these modes
  // never read, set).
  const int kStride = 40, kRows = 36;
  std::unique_ptr<Av1CodecState> st(new Av1CodecState);
  memset(st.get(), 0, sizeof(Av1CodecState));
  st->MiCols = 8;  // grid: samples 0..31 of each row, rows 0..27
  st->MiRows = 7;
  uint32_t seed = 77;
  for (int bitDepth : {8, 10, 0}) {
    st->seq.BitDepth = bitDepth ? bitDepth : 8;
    std::vector<uint16_t> plane(size_t(kStride) * kRows), expect;
    for (uint16_t& v : plane) {
      seed = seed * 1664525u + 1013904223u;
      v = uint16_t(bitDepth ? (seed >> 8) & ((1u << bitDepth) - 1) : 100 + 3 * ((seed >> 8) % 5));
    }
    for (bool baseline : {false, true})
      for (int n : {4, 8})
        for (int y = 4; y + n <= 28; y += 4)
          for (int x = 4; x + n <= 32; x += 4)
            for (int flags = 0; flags < 4; ++flags)
              for (int mode : {DC_PRED, V_PRED, H_PRED, SMOOTH_PRED, PAETH_PRED}) {
                if (n == 4 && mode != DC_PRED) continue;
                const bool haveLeft = flags & 1, haveAbove = flags & 2;
                expect = plane;
                st->frameBuffers[0] = expect.data();
                st->planeStrides[0] = kStride;
                Av1PredictIntra(st.get(), 0, x, y, haveLeft, haveAbove, true, true, mode, n == 4 ? 2 : 3,
                                n == 4 ? 2 : 3);
                uint16_t pred[64];
                st->frameBuffers[0] = plane.data();
                CpuTestForceScalar(baseline);
                Av1TestEncPredictCandidate(st.get(), 0, x, y, n, haveLeft, haveAbove, mode, pred);
                CpuTestForceScalar(false);
                for (int i = 0; i < n; ++i)
                  for (int j = 0; j < n; ++j)
                    ASSERT_EQ(pred[i * n + j], expect[size_t(y + i) * kStride + size_t(x + j)])
                        << "bit depth " << bitDepth << ", " << n << "x" << n << " at " << x << "," << y
                        << ", mode " << mode << ", left " << haveLeft << ", above " << haveAbove << ", baseline "
                        << baseline << ", sample " << i << "," << j;
              }
  }
}
