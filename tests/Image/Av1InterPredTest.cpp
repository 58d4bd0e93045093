// AV1 inter prediction and the 8-tap convolution. Oracles: the standard's
// own formulas written out plainly here (the filter of 7.11.3.4 over a full
// intermediate array, the scaling of 7.11.3.3, the rounding and blending of
// 7.11.3.1) and the worked values of the edge cases (copies, mid-grey, the
// inter-intra weights 60/58/44, the step of a twice-as-wide reference). The
// AVX2 form is held to the scalar one over every width and phase pair, every
// height at three widths, and every filter, bit depth and kind; it is
// skipped, with a message, where the processor has no AVX2.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AV1/VAv1InterPred.h"
#include "AV1/VAv1IntraPred.h"
#include "AV1/VAv1State.h"
#include "VOsLayer.h"

namespace recon_tables {
#include "AV1/VAv1ReconTables.inc"
}
using recon_tables::Subpel_Filters;

using namespace velmo;

namespace {

bool HaveAvx2() { return (Av1CpuFeatures() & Av1Cpu_AVX2) != 0; }

// Restores the processor's choice of convolution when a test ends.
struct ForceScalar {
  explicit ForceScalar(bool on) { CpuTestForceScalar(on); }
  ~ForceScalar() { CpuTestForceScalar(false); }
};

int64_t Round2(int64_t x, int n) { return n == 0 ? x : (x + (int64_t(1) << (n - 1))) >> n; }
int64_t Round2Signed(int64_t x, int n) { return x >= 0 ? Round2(x, n) : -Round2(-x, n); }

struct Rounding {
  int round0, round1, postShift;
};
// AV1 spec 7.11.3.2.
Rounding RoundingFor(int bitDepth, bool compound) {
  Rounding r;
  r.round0 = bitDepth == 12 ? 5 : 3;
  r.round1 = compound ? 7 : (bitDepth == 12 ? 9 : 11);
  r.postShift = 2 * 7 - (r.round0 + r.round1);
  if (!compound) r.postShift = 0;
  return r;
}

// The two-pass filter written from the standard's text: a full (h + 7) x w
// intermediate of unbounded integers, Round2 after each pass.
std::vector<int64_t> OracleConvolve(const uint16_t* src, ptrdiff_t stride, int w, int h, const int16_t* fx,
                                    const int16_t* fy, int round0, int round1, int postShift, bool compound,
                                    int bitDepth) {
  std::vector<int64_t> inter(size_t(h + 7) * w), out(size_t(h) * w);
  for (int r = 0; r < h + 7; ++r)
    for (int c = 0; c < w; ++c) {
      int64_t s = 0;
      for (int t = 0; t < 8; ++t) s += fx[t] * int64_t(src[(r - 3) * stride + c + t - 3]);
      inter[size_t(r) * w + c] = Round2(s, round0);
    }
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int64_t s = 0;
      for (int t = 0; t < 8; ++t) s += fy[t] * inter[size_t(r + t) * w + c];
      int64_t v = Round2(s, round1);
      if (!compound) v = std::clamp<int64_t>(Round2(v, postShift), 0, (1 << bitDepth) - 1);
      out[size_t(r) * w + c] = v;
    }
  return out;
}

// A source block with its filter margins: 3 columns and rows before, 4 after.
struct Source {
  int w, h;
  ptrdiff_t stride;
  std::vector<uint16_t> s;
  Source(int w_, int h_) : w(w_), h(h_), stride(w_ + 7), s(size_t(h_ + 7) * (w_ + 7)) {}
  const uint16_t* origin() const { return s.data() + 3 * stride + 3; }
};

enum SampleKind { kRandom = 0, kAllMax = 1, kCheckerboard = 2 };

void FillSource(Source& src, int bitDepth, int kind, std::mt19937& rng) {
  const int maxV = (1 << bitDepth) - 1;
  for (size_t i = 0; i < src.s.size(); ++i) {
    const size_t r = i / size_t(src.stride), c = i % size_t(src.stride);
    src.s[i] = uint16_t(kind == kAllMax ? maxV : kind == kCheckerboard ? ((r + c) & 1) * maxV : rng() & maxV);
  }
}

// One convolution case of the AVX2 sweeps.
struct ConvCase {
  int w, h, fxIndex, fxPhase, fyIndex, fyPhase, bitDepth;
  bool compound;
  int kind;
  int postShift;  // a single prediction's extra shift (0 as the decoder uses it)
};

std::string Describe(const ConvCase& c) {
  char b[200];
  snprintf(b, sizeof b, "w %d h %d fx %d/%d fy %d/%d bd %d %s kind %d post %d", c.w, c.h, c.fxIndex, c.fxPhase,
           c.fyIndex, c.fyPhase, c.bitDepth, c.compound ? "compound" : "single", c.kind, c.postShift);
  return b;
}

// Runs the scalar and the AVX2 form on one random block of the case; the
// text describes the first difference, empty when they agree.
std::string CompareForms(const ConvCase& c, std::mt19937& rng) {
  Source src(c.w, c.h);
  FillSource(src, c.bitDepth, c.kind, rng);
  Rounding rd = RoundingFor(c.bitDepth, c.compound);
  if (!c.compound && c.postShift) {
    rd.round1 -= c.postShift;
    rd.postShift = c.postShift;
  }
  std::vector<int16_t> a(size_t(c.w) * c.h, -1), b(size_t(c.w) * c.h, -2);
  const int16_t* fx = Subpel_Filters[c.fxIndex][c.fxPhase];
  const int16_t* fy = Subpel_Filters[c.fyIndex][c.fyPhase];
  Av1Convolve8Scalar(src.origin(), src.stride, a.data(), c.w, c.h, fx, fy, rd.round0, rd.round1, rd.postShift,
                     c.compound, c.bitDepth);
  Av1Convolve8Avx2(src.origin(), src.stride, b.data(), c.w, c.h, fx, fy, rd.round0, rd.round1, rd.postShift,
                   c.compound, c.bitDepth);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return Describe(c) + ": sample " + std::to_string(i) + " scalar " + std::to_string(a[i]) + " avx2 " +
             std::to_string(b[i]);
  return "";
}

// The parameters other than size and phase, cycled by case number so that
// a sweep visits every filter pair, bit depth, kind and sample pattern.
void CycleParameters(ConvCase& c, int k) {
  static const int kDepths[3] = {8, 10, 12};
  c.fxIndex = k % 6;
  c.fyIndex = (k / 6) % 6;
  c.bitDepth = kDepths[(k / 36) % 3];
  c.compound = (k / 108) % 2 != 0;
  c.kind = (k / 216) % 3;
  c.postShift = 0;
}

}  // namespace

// ---- Av1Convolve8 ----

TEST(Av1InterPredTest, ScalarConvolutionFollowsTheStandardsFilter) {
  // Every filter pair at each bit depth and kind, narrow widths included
  // (the scalar form serves every width).
  std::mt19937 rng(11);
  int cases = 0;
  for (int fxIndex = 0; fxIndex < 6; ++fxIndex)
    for (int fyIndex = 0; fyIndex < 6; ++fyIndex)
      for (int bitDepth : {8, 10, 12})
        for (bool compound : {false, true}) {
          const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 20);
          const int kind = cases % 3;
          ++cases;
          Source src(w, h);
          FillSource(src, bitDepth, kind, rng);
          const Rounding rd = RoundingFor(bitDepth, compound);
          const int16_t* fx = Subpel_Filters[fxIndex][rng() % 16];
          const int16_t* fy = Subpel_Filters[fyIndex][rng() % 16];
          std::vector<int16_t> out(size_t(w) * h);
          Av1Convolve8Scalar(src.origin(), src.stride, out.data(), w, h, fx, fy, rd.round0, rd.round1,
                             rd.postShift, compound, bitDepth);
          const std::vector<int64_t> want = OracleConvolve(src.origin(), src.stride, w, h, fx, fy, rd.round0,
                                                           rd.round1, rd.postShift, compound, bitDepth);
          for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], want[i]) << "filters " << fxIndex << "/" << fyIndex << " bd " << bitDepth
                                       << (compound ? " compound" : " single") << " w " << w << " h " << h
                                       << " sample " << i;
        }
  // A single prediction with a post shift (round1 lowered by it).
  Source src(16, 4);
  FillSource(src, 10, kRandom, rng);
  std::vector<int16_t> out(64);
  Av1Convolve8Scalar(src.origin(), src.stride, out.data(), 16, 4, Subpel_Filters[2][5], Subpel_Filters[1][9], 3, 7,
                     4, false, 10);
  const std::vector<int64_t> want =
      OracleConvolve(src.origin(), src.stride, 16, 4, Subpel_Filters[2][5], Subpel_Filters[1][9], 3, 7, 4, false, 10);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], want[i]) << i;
}

TEST(Av1InterPredTest, ConvolutionOutsideItsSizesWritesNothing) {
  Source src(8, 8);
  std::vector<int16_t> out(64, 77);
  for (int w : {0, -1, 129})
    for (int h : {0, 8, 129}) {
      if (w > 0 && h == 8) continue;
      Av1Convolve8Scalar(src.origin(), src.stride, out.data(), w, h, Subpel_Filters[0][1], Subpel_Filters[0][1], 3,
                         11, 0, false, 8);
      Av1Convolve8(src.origin(), src.stride, out.data(), w, h, Subpel_Filters[0][1], Subpel_Filters[0][1], 3, 11, 0,
                   false, 8);
    }
  for (int16_t v : out) EXPECT_EQ(v, 77);
}

TEST(Av1InterPredTest, Avx2EqualsScalarForEveryWidthAndPhasePair) {
  if (!HaveAvx2()) GTEST_SKIP() << "the processor lacks AVX2: the AVX2 convolution is not compared";
  std::mt19937 rng(1);
  int k = 0;
  for (int w = 8; w <= 128; ++w)
    for (int px = 0; px < 16; ++px)
      for (int py = 0; py < 16; ++py, ++k) {
        ConvCase c{};
        c.w = w;
        c.h = 8;
        c.fxPhase = px;
        c.fyPhase = py;
        CycleParameters(c, k);
        const std::string diff = CompareForms(c, rng);
        ASSERT_TRUE(diff.empty()) << diff;
      }
}

TEST(Av1InterPredTest, Avx2EqualsScalarForEveryHeight) {
  if (!HaveAvx2()) GTEST_SKIP() << "the processor lacks AVX2: the AVX2 convolution is not compared";
  std::mt19937 rng(2);
  int k = 0;
  for (int w : {8, 24, 128})
    for (int h = 1; h <= 128; ++h, ++k) {
      ConvCase c{};
      c.w = w;
      c.h = h;
      c.fxPhase = int(rng() % 16);
      c.fyPhase = int(rng() % 16);
      CycleParameters(c, k * 7);
      const std::string diff = CompareForms(c, rng);
      ASSERT_TRUE(diff.empty()) << diff;
    }
}

TEST(Av1InterPredTest, Avx2EqualsScalarForEveryFilterDepthAndKind) {
  if (!HaveAvx2()) GTEST_SKIP() << "the processor lacks AVX2: the AVX2 convolution is not compared";
  std::mt19937 rng(3);
  for (int fxIndex = 0; fxIndex < 6; ++fxIndex)
    for (int fyIndex = 0; fyIndex < 6; ++fyIndex)
      for (int bitDepth : {8, 10, 12})
        for (int mode = 0; mode < 3; ++mode)  // single, compound, single with a post shift
          for (int kind = 0; kind < 3; ++kind) {
            ConvCase c{};
            c.w = 8 + int(rng() % 121);
            c.h = 1 + int(rng() % 24);
            c.fxIndex = fxIndex;
            c.fyIndex = fyIndex;
            c.fxPhase = int(rng() % 16);
            c.fyPhase = int(rng() % 16);
            c.bitDepth = bitDepth;
            c.compound = mode == 1;
            c.postShift = mode == 2 ? 2 : 0;
            c.kind = kind;
            const std::string diff = CompareForms(c, rng);
            ASSERT_TRUE(diff.empty()) << diff;
          }
}

// ---- Block and frame prediction through the codec state ----

namespace {

struct StateFree {
  void operator()(Av1CodecState* s) const { free(s); }
};

// A current frame and up to eight reference slots, all planes 4:2:0 unless
// told otherwise.
struct InterFixture {
  std::unique_ptr<Av1CodecState, StateFree> s{static_cast<Av1CodecState*>(calloc(1, sizeof(Av1CodecState)))};
  std::vector<uint16_t> frame[3];
  std::vector<uint16_t> refs[8][3];
  Av1RefFrameSlot slots[8] = {};

  InterFixture(int frameW, int frameH, int bitDepth, int ssx = 1, int ssy = 1) {
    Av1CodecState* st = s.get();
    st->seq.BitDepth = uint8_t(bitDepth);
    st->seq.NumPlanes = 3;
    st->seq.subsampling_x = uint8_t(ssx);
    st->seq.subsampling_y = uint8_t(ssy);
    st->FrameWidth = st->UpscaledWidth = frameW;
    st->FrameHeight = frameH;
    st->MiCols = 2 * ((frameW + 7) >> 3);
    st->MiRows = 2 * ((frameH + 7) >> 3);
    for (int p = 0; p < 3; ++p) {
      const int sx = p ? ssx : 0, sy = p ? ssy : 0;
      st->planeStrides[p] = ((st->MiCols * 4) >> sx) + 64;
      st->planeRows[p] = ((st->MiRows * 4) >> sy) + 64;
      frame[p].assign(size_t(st->planeStrides[p]) * st->planeRows[p], 0);
      st->frameBuffers[p] = frame[p].data();
    }
    for (int i = 0; i < 7; ++i) st->ref_frame_idx[i] = i;
    st->block.compound_type = COMPOUND_AVERAGE;
  }
  Av1CodecState* state() { return s.get(); }

  // A reference of refW x refH luma samples in `slot`; fill(plane, x, y)
  // gives its samples.
  template <typename Fill>
  void AddRef(int slot, int refW, int refH, Fill fill) {
    Av1RefFrameSlot& r = slots[slot];
    r.valid = 1;
    r.RefUpscaledWidth = refW;
    r.RefFrameHeight = refH;
    for (int p = 0; p < 3; ++p) {
      const int sx = p ? s->seq.subsampling_x : 0, sy = p ? s->seq.subsampling_y : 0;
      const int pw = (refW + sx) >> sx, ph = (refH + sy) >> sy;
      r.planeWidth[p] = pw;
      r.planeHeight[p] = ph;
      r.planeStride[p] = pw + 5;
      refs[slot][p].assign(size_t(r.planeStride[p]) * ph, 0xdead & ((1 << s->seq.BitDepth) - 1));
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) refs[slot][p][size_t(y) * r.planeStride[p] + x] = uint16_t(fill(p, x, y));
      r.planes[p] = refs[slot][p].data();
    }
    s->refFrames = slots;
  }
  uint16_t Ref(int slot, int p, int x, int y) const {
    const Av1RefFrameSlot& r = slots[slot];
    x = std::clamp(x, 0, r.planeWidth[p] - 1);
    y = std::clamp(y, 0, r.planeHeight[p] - 1);
    return refs[slot][p][size_t(y) * r.planeStride[p] + x];
  }
  uint16_t& At(int p, int x, int y) { return frame[p][size_t(y) * s->planeStrides[p] + x]; }
};

// AV1 spec 7.11.3.3 and 7.11.3.4 for one reference, from the standard's
// text: the filter choice by block size, the scaled start and step, every
// source position clamped to the reference plane.
std::vector<int64_t> OraclePrediction(const InterFixture& f, int slot, int plane, int x, int y, int w, int h,
                                      int mvRow, int mvCol, bool compound, int filterX, int filterY) {
  const Av1CodecState* st = f.s.get();
  const Av1RefFrameSlot& ref = f.slots[slot];
  const int subX = plane ? st->seq.subsampling_x : 0, subY = plane ? st->seq.subsampling_y : 0;
  const int64_t xScale = ((int64_t(ref.RefUpscaledWidth) << 14) + st->FrameWidth / 2) / st->FrameWidth;
  const int64_t yScale = ((int64_t(ref.RefFrameHeight) << 14) + st->FrameHeight / 2) / st->FrameHeight;
  const int64_t origX = (int64_t(x) << 4) + ((2 * mvCol) >> subX) + 8;
  const int64_t origY = (int64_t(y) << 4) + ((2 * mvRow) >> subY) + 8;
  const int64_t startX = Round2Signed(origX * xScale - (int64_t(8) << 14), 8) + 32;
  const int64_t startY = Round2Signed(origY * yScale - (int64_t(8) << 14), 8) + 32;
  const int64_t xStep = Round2Signed(xScale, 4), yStep = Round2Signed(yScale, 4);
  const int lastX = ((ref.RefUpscaledWidth + subX) >> subX) - 1;
  const int lastY = ((ref.RefFrameHeight + subY) >> subY) - 1;
  const int bitDepth = st->seq.BitDepth;
  const Rounding rd = RoundingFor(bitDepth, compound);
  auto pick = [](int filter, int size) {
    if (size <= 4) {
      if (filter == EIGHTTAP || filter == EIGHTTAP_SHARP) return 4;
      if (filter == EIGHTTAP_SMOOTH) return 5;
    }
    return filter;
  };
  const int fx = pick(filterX, w), fy = pick(filterY, h);
  const int64_t interH = (((h - 1) * yStep + 1023) >> 10) + 8;
  std::vector<int64_t> inter(size_t(interH) * w), pred(size_t(h) * w);
  for (int64_t r = 0; r < interH; ++r)
    for (int c = 0; c < w; ++c) {
      int64_t s = 0;
      const int64_t p = startX + xStep * c;
      for (int t = 0; t < 8; ++t)
        s += Subpel_Filters[fx][(p >> 6) & 15][t] *
             int64_t(f.Ref(slot, plane, int(std::clamp<int64_t>((p >> 10) + t - 3, 0, lastX)),
                           int(std::clamp<int64_t>((startY >> 10) + r - 3, 0, lastY))));
      inter[size_t(r) * w + c] = Round2(s, rd.round0);
    }
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int64_t s = 0;
      const int64_t p = (startY & 1023) + yStep * r;
      for (int t = 0; t < 8; ++t) s += Subpel_Filters[fy][(p >> 6) & 15][t] * inter[size_t((p >> 10) + t) * w + c];
      const int64_t v = Round2(s, rd.round1);
      pred[size_t(r) * w + c] = compound ? v : std::clamp<int64_t>(v, 0, (1 << bitDepth) - 1);
    }
  return pred;
}

int32_t PackMv(int row, int col) { return int32_t((uint32_t(uint16_t(col)) << 16) | uint16_t(row)); }

}  // namespace

TEST(Av1InterPredTest, BlockPredictionFollowsTheStandardsProcess) {
  // Random blocks, vectors, filters and reference sizes (equal, wider,
  // narrower, up to the standard's ratios), at the plane edges too, with the
  // AVX2 form and with the scalar one.
  static const int kSizes[] = {2, 4, 8, 16, 32, 64, 128};
  static const int kRefSizes[][2] = {{160, 96}, {320, 192}, {240, 150}, {100, 60}, {10, 6}, {161, 97}};
  std::mt19937 rng(5);
  for (bool scalar : {false, true}) {
    ForceScalar force(scalar);
    for (int k = 0; k < 240; ++k) {
      const int bitDepth = k % 3 == 0 ? 8 : k % 3 == 1 ? 10 : 12;
      InterFixture f(160, 96, bitDepth);
      const int maxV = (1 << bitDepth) - 1;
      const int* refSize = kRefSizes[k % 6 < 3 ? 0 : (k / 6) % 6];
      f.AddRef(3, refSize[0], refSize[1], [&](int, int, int) { return int(rng() & maxV); });
      const int plane = k % 4 == 3 ? 1 + int(rng() % 2) : 0;
      const int w = kSizes[rng() % 7], h = kSizes[rng() % 7];
      const int pw = plane ? 80 : 160, ph = plane ? 48 : 96;
      const int x = int(rng() % pw), y = int(rng() % ph);
      // Vectors mostly small, some far outside the plane.
      const int range = k % 5 == 0 ? 2000 : 120;
      const int mvRow = int(rng() % (2 * range + 1)) - range, mvCol = int(rng() % (2 * range + 1)) - range;
      const bool compound = (k / 2) % 2 == 1;
      f.s->block.interp_filter[0] = int(rng() % 4);
      f.s->block.interp_filter[1] = int(rng() % 4);
      std::vector<int16_t> out(size_t(w) * h);
      Av1BlockInterPrediction(f.state(), 3, plane, x, y, w, h, PackMv(mvRow, mvCol), compound, out.data());
      const std::vector<int64_t> want = OraclePrediction(f, 3, plane, x, y, w, h, mvRow, mvCol, compound,
                                                         f.s->block.interp_filter[1], f.s->block.interp_filter[0]);
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << "case " << k << (scalar ? " scalar" : "") << " plane " << plane << " at "
                                   << x << "," << y << " " << w << "x" << h << " mv " << mvRow << "," << mvCol
                                   << " ref " << refSize[0] << "x" << refSize[1] << " bd " << bitDepth
                                   << " sample " << i;
    }
  }
}

TEST(Av1InterPredTest, EdgeCases) {
  struct Case {
    const char* name;
    int bitDepth;
  };
  std::mt19937 rng(7);

  // A whole-sample vector with equal frame sizes copies; past the plane
  // edge the edge samples repeat.
  for (bool scalar : {false, true}) {
    ForceScalar force(scalar);
    InterFixture f(64, 64, 8);
    f.AddRef(0, 64, 64, [&](int, int, int) { return int(rng() & 255); });
    struct CopyCase {
      int x, y, w, h, mvRow, mvCol;
    };
    const CopyCase copies[] = {
        {8, 8, 16, 16, 16, -24},   // inside, from (5, 10)
        {0, 0, 16, 8, -40, -64},   // up and left of the plane, from (-8, -5)
        {48, 56, 16, 8, 32, 56},   // past the right and bottom, from (55, 60)
        {0, 0, 8, 8, 8 * 200, 0},  // far below: every row is the last
        {20, 4, 4, 4, 0, 0},       // a 4x4 block in place
    };
    for (const CopyCase& c : copies) {
      std::vector<int16_t> out(size_t(c.w) * c.h);
      Av1BlockInterPrediction(f.state(), 0, 0, c.x, c.y, c.w, c.h, PackMv(c.mvRow, c.mvCol), false, out.data());
      for (int r = 0; r < c.h; ++r)
        for (int col = 0; col < c.w; ++col)
          ASSERT_EQ(out[size_t(r) * c.w + col], f.Ref(0, 0, c.x + col + c.mvCol / 8, c.y + r + c.mvRow / 8))
              << c.x << "," << c.y << " mv " << c.mvRow << "," << c.mvCol << " at " << col << "," << r;
    }
  }

  // A 4-wide block with EIGHTTAP_SHARP filters horizontally with the 4-tap
  // regular filter (index 4) and vertically with the filter of its height.
  {
    InterFixture f(64, 64, 10);
    f.AddRef(0, 64, 64, [&](int, int, int) { return int(rng() & 1023); });
    f.s->block.interp_filter[0] = f.s->block.interp_filter[1] = EIGHTTAP_SHARP;
    for (int h : {4, 16}) {
      std::vector<int16_t> out(size_t(4) * h);
      const int mvRow = 5, mvCol = 3;  // phases 10 and 6
      Av1BlockInterPrediction(f.state(), 0, 0, 20, 20, 4, h, PackMv(mvRow, mvCol), false, out.data());
      const std::vector<int64_t> want = OraclePrediction(f, 0, 0, 20, 20, 4, h, mvRow, mvCol, false, 4, h > 4 ? 2 : 4);
      const std::vector<int64_t> sharp = OraclePrediction(f, 0, 0, 20, 20, 16, h, mvRow, mvCol, false, 2, 2);
      bool differsFromSharp = false;
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(out[size_t(r) * 4 + c], want[size_t(r) * 4 + c]) << "h " << h;
          differsFromSharp |= want[size_t(r) * 4 + c] != sharp[size_t(r) * 16 + c];
        }
      EXPECT_TRUE(differsFromSharp) << "the case does not tell the 4-tap filter from the sharp one";
    }
  }

  // A 10-bit COMPOUND_AVERAGE of two whole-sample predictions from the same
  // reference gives the reference samples back; each prediction holds 16 x
  // sample.
  for (bool scalar : {false, true}) {
    ForceScalar force(scalar);
    InterFixture f(64, 64, 10);
    f.AddRef(2, 64, 64, [&](int, int, int) { return int(rng() & 1023); });
    f.s->ref_frame_idx[0] = f.s->ref_frame_idx[3] = 2;
    f.s->block.compound_type = COMPOUND_AVERAGE;
    const int mv = PackMv(-16, 24);
    std::vector<int16_t> out(32 * 16);
    Av1BlockInterPrediction(f.state(), 2, 0, 16, 16, 32, 16, mv, true, out.data());
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 32; ++c) ASSERT_EQ(out[size_t(r) * 32 + c], 16 * f.Ref(2, 0, 19 + c, 14 + r));
    Av1PredictInter(f.state(), 0, 16, 16, 32, 16, LAST_FRAME, GOLDEN_FRAME, mv, mv);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 32; ++c) ASSERT_EQ(f.At(0, 16 + c, 16 + r), f.Ref(2, 0, 19 + c, 14 + r));
  }

  // A reference twice as wide as the frame: xScale 32768, a step of 2048
  // (two reference samples per predicted one) on the general path. On a
  // horizontal ramp the prediction rises by 2 per column.
  {
    InterFixture f(64, 32, 8);
    f.AddRef(0, 128, 32, [&](int, int x, int) { return std::min(x, 255); });
    std::vector<int16_t> out(size_t(16) * 8);
    Av1BlockInterPrediction(f.state(), 0, 0, 8, 8, 16, 8, PackMv(0, 0), false, out.data());
    const std::vector<int64_t> want = OraclePrediction(f, 0, 0, 8, 8, 16, 8, 0, 0, false, 0, 0);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 16; ++c) {
        ASSERT_EQ(out[size_t(r) * 16 + c], want[size_t(r) * 16 + c]);
        if (c) {
          ASSERT_EQ(out[size_t(r) * 16 + c] - out[size_t(r) * 16 + c - 1], 2) << r << "," << c;
        }
      }
  }

  // Inter-intra 32x16 with II_V_PRED: sizeScale 2, so rows 0..7 blend the
  // intra sample with weight 60, row 8 with 58 and row 15 with 44.
  {
    InterFixture f(64, 64, 8);
    f.AddRef(0, 64, 64, [](int, int, int) { return 40; });
    for (int x = 0; x < 64; ++x) f.At(0, x, 15) = 200;  // the row above the block
    for (int y = 0; y < 64; ++y) f.At(0, 15, y) = 7;    // the column left of it
    f.s->block.interintra = 1;
    f.s->block.interintra_mode = II_V_PRED;
    f.s->block.AvailU = f.s->block.AvailL = 1;
    f.s->block.AngleDeltaY = 3;  // not read: inter-intra has no angle delta
    Av1PredictInter(f.state(), 0, 16, 16, 32, 16, LAST_FRAME, AV1_REF_NONE, PackMv(0, 0), 0);
    const struct {
      int row, weight;
    } rows[] = {{0, 60}, {7, 60}, {8, 58}, {15, 44}};
    for (const auto& r : rows)
      for (int c = 0; c < 32; ++c)
        ASSERT_EQ(f.At(0, 16 + c, 16 + r.row), (r.weight * 200 + (64 - r.weight) * 40 + 32) >> 6) << r.row;
    EXPECT_EQ(f.At(0, 16, 16 + 8), 185);
    EXPECT_EQ(f.At(0, 16, 16 + 15), 150);
  }

  // No reference frames: mid-grey. 8 bits: a single prediction is flat 128,
  // a compound one averages to 128; the compound scale of 12 bits is 4 x.
  {
    const Case greys[] = {{"8-bit", 8}, {"10-bit", 10}, {"12-bit", 12}};
    for (const Case& g : greys) {
      InterFixture f(64, 64, g.bitDepth);
      ASSERT_EQ(f.s->refFrames, nullptr);
      const int grey = 1 << (g.bitDepth - 1);
      std::vector<int16_t> out(64);
      Av1BlockInterPrediction(f.state(), 0, 0, 0, 0, 8, 8, PackMv(3, 5), true, out.data());
      for (int16_t v : out) ASSERT_EQ(v, grey * (g.bitDepth == 12 ? 4 : 16)) << g.name;
      Av1PredictInter(f.state(), 0, 8, 8, 16, 16, LAST_FRAME, AV1_REF_NONE, PackMv(3, 5), 0);
      Av1PredictInter(f.state(), 1, 8, 8, 8, 8, LAST_FRAME, ALTREF_FRAME, PackMv(3, 5), PackMv(-1, 9));
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(f.At(0, 8 + c, 8 + r), grey) << g.name;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(f.At(1, 8 + c, 8 + r), grey) << g.name;
    }
    // A slot that is not valid, or lacks the plane, is missing as well.
    InterFixture f(64, 64, 8);
    f.AddRef(1, 64, 64, [](int, int, int) { return 9; });
    f.slots[1].planes[2] = nullptr;
    f.s->ref_frame_idx[0] = 1;
    Av1PredictInter(f.state(), 2, 0, 0, 8, 8, LAST_FRAME, AV1_REF_NONE, 0, 0);
    Av1PredictInter(f.state(), 1, 0, 0, 8, 8, LAST_FRAME, AV1_REF_NONE, 0, 0);
    EXPECT_EQ(f.At(2, 3, 3), 128);
    EXPECT_EQ(f.At(1, 3, 3), 9);
    f.slots[1].valid = 0;
    Av1PredictInter(f.state(), 1, 0, 0, 8, 8, LAST_FRAME, AV1_REF_NONE, 0, 0);
    EXPECT_EQ(f.At(1, 3, 3), 128);
  }

  // A reference beyond the size ratios a conforming stream keeps (more than
  // twice or less than 1/16 of the frame either way) would step past the
  // 264-row work area: it counts as missing. So does a frame of no size.
  {
    const struct {
      int refW, refH, frameW;
    } ratios[] = {{129, 64, 64}, {64, 129, 64}, {64, 192, 64}, {3, 64, 64}, {64, 3, 64}, {64, 64, 0}};
    for (const auto& r : ratios) {
      InterFixture f(64, 64, 8);
      f.AddRef(0, r.refW, r.refH, [](int, int, int) { return 9; });
      f.s->FrameWidth = r.frameW;
      std::vector<int16_t> out(size_t(128) * 128);
      Av1BlockInterPrediction(f.state(), 0, 0, 0, 0, 128, 128, PackMv(3, 3), false, out.data());
      for (int16_t v : out) ASSERT_EQ(v, 128) << r.refW << "x" << r.refH << " frame width " << r.frameW;
    }
  }
}

TEST(Av1InterPredTest, CompoundAveragesAndWeightsAsTheStandard) {
  // Two different references, fractional vectors: COMPOUND_AVERAGE is
  // Clip1(Round2(p0 + p1, 1 + InterPostRound)) and COMPOUND_DISTANCE
  // Clip1(Round2(Fwd p0 + Bck p1, 4 + InterPostRound)) with InterPostRound
  // 4 (2 at 12 bits); masked types are averaged in this design.
  std::mt19937 rng(9);
  struct Weights {
    int type, fwd, bck;
  };
  const Weights kinds[] = {{COMPOUND_AVERAGE, 0, 0}, {COMPOUND_DISTANCE, 13, 3}, {COMPOUND_DISTANCE, 11, 5},
                           {COMPOUND_WEDGE, 0, 0}, {COMPOUND_DIFFWTD, 0, 0}};
  for (int bitDepth : {8, 10, 12})
    for (const Weights& k : kinds) {
      InterFixture f(96, 64, bitDepth);
      const int maxV = (1 << bitDepth) - 1;
      f.AddRef(4, 96, 64, [&](int, int, int) { return int(rng() & maxV); });
      f.AddRef(6, 96, 64, [&](int, int, int) { return rng() % 2 ? maxV : 0; });
      f.s->ref_frame_idx[1] = 4;  // LAST2_FRAME
      f.s->ref_frame_idx[6] = 6;  // ALTREF_FRAME
      f.s->block.compound_type = k.type;
      f.s->block.FwdWeight = k.fwd;
      f.s->block.BckWeight = k.bck;
      f.s->block.interp_filter[0] = EIGHTTAP_SMOOTH;
      f.s->block.interp_filter[1] = EIGHTTAP_SHARP;
      const int mv0r = 13, mv0c = -21, mv1r = -7, mv1c = 30;
      Av1PredictInter(f.state(), 0, 24, 16, 32, 16, LAST2_FRAME, ALTREF_FRAME, PackMv(mv0r, mv0c),
                      PackMv(mv1r, mv1c));
      const std::vector<int64_t> p0 = OraclePrediction(f, 4, 0, 24, 16, 32, 16, mv0r, mv0c, true, 2, 1);
      const std::vector<int64_t> p1 = OraclePrediction(f, 6, 0, 24, 16, 32, 16, mv1r, mv1c, true, 2, 1);
      const int post = bitDepth == 12 ? 2 : 4;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c) {
          const size_t i = size_t(r) * 32 + c;
          const int64_t v = k.type == COMPOUND_DISTANCE ? Round2(k.fwd * p0[i] + k.bck * p1[i], 4 + post)
                                                        : Round2(p0[i] + p1[i], 1 + post);
          ASSERT_EQ(f.At(0, 24 + c, 16 + r), std::clamp<int64_t>(v, 0, maxV))
              << "bd " << bitDepth << " type " << k.type << " at " << c << "," << r;
        }
    }
}

TEST(Av1InterPredTest, InterIntraModesBlendTheIntraPrediction) {
  // Each inter-intra mode on a 16x8 chroma block: the intra prediction (DC,
  // V, H, SMOOTH over known edges) blended with weights by row, column, the
  // nearer edge, or 32 for DC; sizeScale 64 / 16 = 4. Compound and blocks
  // above 32 are not blended.
  const uint8_t* wt = kInterIntraSmoothWeights;
  EXPECT_EQ(wt[0], 60);
  EXPECT_EQ(wt[16], 58);
  EXPECT_EQ(wt[32], 42);
  EXPECT_EQ(wt[33], 40);
  EXPECT_EQ(wt[47], 26);
  EXPECT_EQ(wt[48], 24);
  EXPECT_EQ(wt[63], 9);
  for (int mode : {II_DC_PRED, II_V_PRED, II_H_PRED, II_SMOOTH_PRED}) {
    InterFixture f(64, 64, 8);
    f.AddRef(0, 64, 64, [](int, int, int) { return 20; });
    for (int x = 0; x < 32; ++x) f.At(1, x, 7) = 100;  // above
    for (int y = 0; y < 32; ++y) f.At(1, 7, y) = 100;  // left (and the corner)
    f.s->block.interintra = 1;
    f.s->block.interintra_mode = mode;
    f.s->block.AvailUChroma = f.s->block.AvailLChroma = 1;
    Av1PredictInter(f.state(), 1, 8, 8, 16, 8, LAST_FRAME, AV1_REF_NONE, 0, 0);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 16; ++j) {
        // Every intra mode gives 100 from edges that are all 100.
        const int m = mode == II_DC_PRED  ? 32
                      : mode == II_V_PRED ? wt[i * 4]
                      : mode == II_H_PRED ? wt[j * 4]
                                          : wt[std::min(i, j) * 4];
        ASSERT_EQ(f.At(1, 8 + j, 8 + i), (m * 100 + (64 - m) * 20 + 32) >> 6) << mode << " " << i << "," << j;
      }
  }
  // Compound: no blend.
  InterFixture f(64, 64, 8);
  f.AddRef(0, 64, 64, [](int, int, int) { return 20; });
  for (int x = 0; x < 64; ++x) f.At(0, x, 7) = 100;
  f.s->block.interintra = 1;
  f.s->block.interintra_mode = II_V_PRED;
  f.s->block.AvailU = 1;
  Av1PredictInter(f.state(), 0, 8, 8, 16, 16, LAST_FRAME, LAST_FRAME, 0, 0);
  EXPECT_EQ(f.At(0, 8, 8), 20);
  // 64 wide: no blend.
  Av1PredictInter(f.state(), 0, 0, 8, 64, 16, LAST_FRAME, AV1_REF_NONE, 0, 0);
  EXPECT_EQ(f.At(0, 8, 8), 20);
}

TEST(Av1InterPredTest, BlocksOutsideTheSizesAreNotPredicted) {
  InterFixture f(64, 64, 8);
  f.AddRef(0, 64, 64, [](int, int, int) { return 50; });
  for (auto& v : f.frame[0]) v = 3;
  const int sizes[][2] = {{0, 8}, {8, 0}, {129, 8}, {8, 129}, {-4, 4}};
  for (const auto& s : sizes) Av1PredictInter(f.state(), 0, 0, 0, s[0], s[1], LAST_FRAME, AV1_REF_NONE, 0, 0);
  for (uint16_t v : f.frame[0]) ASSERT_EQ(v, 3);
  Av1PredictInter(f.state(), 0, 0, 0, 8, 8, LAST_FRAME, AV1_REF_NONE, 0, 0);
  EXPECT_EQ(f.At(0, 7, 7), 50);
  EXPECT_EQ(f.At(0, 8, 8), 3);
}

TEST(Av1InterPredTest, ComputePredictionPredictsEveryPlaneOfAnInterBlock) {
  // Whole-sample vectors, so each piece is a copy from a known place. The
  // maps hold the neighbours' references and vectors as Av1DecodeBlock
  // writes them (first reference 0 for an intra block).
  InterFixture f(64, 64, 8);
  f.AddRef(0, 64, 64, [](int p, int x, int y) { return (x * 7 + y * 13 + p * 50) & 255; });
  Av1CodecState* st = f.state();
  st->miStride = st->MiCols;
  st->miRowsAllocated = st->MiRows;
  const size_t n = size_t(st->MiCols) * st->MiRows;
  std::vector<uint8_t> refs0(n, 0), refs1(n, 0);
  std::vector<int32_t> mvs0(n, 0), mvs1(n, 0);
  st->RefFrames[0] = refs0.data();
  st->RefFrames[1] = refs1.data();
  st->Mvs[0] = mvs0.data();
  st->Mvs[1] = mvs1.data();
  Av1BlockInfo& b = st->block;
  b.is_inter = 1;
  b.HasChroma = 1;
  b.RefFrame[0] = LAST_FRAME;
  b.RefFrame[1] = AV1_REF_NONE;

  // A 16x16 block: one prediction per plane, chroma moved by half the vector.
  b.MiSize = BLOCK_16X16;
  b.MiRow = b.MiCol = 4;
  b.Mv[0] = PackMv(16, -32);
  Av1ComputePrediction(st);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(f.At(0, 16 + x, 16 + y), f.Ref(0, 0, 16 + x - 4, 16 + y + 2));
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(f.At(p, 8 + x, 8 + y), f.Ref(0, p, 8 + x - 2, 8 + y + 1)) << p;

  // A 4x4 block at an odd position: its 4x4 chroma block covers four luma
  // blocks and is predicted in 2x2 pieces, each with the vector of the luma
  // block under it; the intra one lends the current block's.
  b.MiSize = BLOCK_4X4;
  b.MiRow = b.MiCol = 9;
  b.Mv[0] = PackMv(32, 0);
  auto put = [&](int row, int col, int ref, int mv) {
    const size_t at = size_t(row) * st->miStride + col;
    refs0[at] = uint8_t(ref);
    mvs0[at] = mv;
  };
  put(8, 8, INTRA_FRAME, PackMv(8 * 40, 8 * 40));
  put(8, 9, LAST_FRAME, PackMv(16, 16));
  put(9, 8, LAST_FRAME, PackMv(-16, 32));
  put(9, 9, LAST_FRAME, b.Mv[0]);
  Av1ComputePrediction(st);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(f.At(0, 36 + x, 36 + y), f.Ref(0, 0, 36 + x, 36 + y + 4));
  const struct {
    int x, y, dx, dy;
  } pieces[] = {{0, 0, 0, 2}, {2, 0, 1, 1}, {0, 2, 2, -1}, {2, 2, 0, 2}};
  for (int p = 1; p < 3; ++p)
    for (const auto& piece : pieces)
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          const int x = 16 + piece.x + j, y = 16 + piece.y + i;
          ASSERT_EQ(f.At(p, x, y), f.Ref(0, p, x + piece.dx, y + piece.dy)) << p << " piece " << piece.x << ","
                                                                             << piece.y;
        }
}

// ---- Av1CpuFeatures ----

TEST(Av1InterPredTest, CpuFeaturesAgreeWithTheRuntimesDetection) {
  CpuTestForceScalar(false);  // the next call detects the features again
  const int32_t bits = Av1CpuFeatures();
  EXPECT_EQ((bits & Av1Cpu_SSSE3) != 0, CpuHasFeature(CpuFeature_SSSE3));
  EXPECT_EQ((bits & Av1Cpu_SSE41) != 0, CpuHasFeature(CpuFeature_SSE41));
  EXPECT_EQ((bits & Av1Cpu_AVX2) != 0, CpuHasFeature(CpuFeature_AVX2));
  EXPECT_EQ(bits & ~7, 0);
  EXPECT_EQ(Av1CpuFeatures(), bits);
}
