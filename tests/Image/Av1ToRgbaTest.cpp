// AV1 picture to RGBA: known conversion points per matrix, range and depth;
// a floating-point model of the YCbCr equations (the standards' Kr, Kb) as
// the oracle over random samples; bilinear chroma sampling against a
// distance-weighted model of the sample positions; the 4:2:0 and 4:4:4 fast
// forms against the general path; the size, depth and plane checks; the
// output buffer reuse rule; and the AVIF alpha merge with premultiplication.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <random>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1ToRgba.h"
#include "VWorkerPool.h"

using namespace velmo;

namespace {

struct PathReset {
  ~PathReset() { Av1TestSetRgbaPath(0); }
};

// A picture with packed planes (stride = plane width) for the layout.
void Shape(Av1Picture& p, uint32_t w, uint32_t h, int depth, int ssx, int ssy, bool mono) {
  p.width = w;
  p.height = h;
  p.bitDepth = uint8_t(depth);
  p.monochrome = mono;
  p.subsamplingX = uint8_t(mono ? 0 : ssx);
  p.subsamplingY = uint8_t(mono ? 0 : ssy);
  const int planes = mono ? 1 : 3;
  for (int i = 0; i < 3; i++) {
    if (i >= planes) {
      p.planeWidth[i] = p.planeHeight[i] = p.planeStride[i] = 0;
      p.planes[i] = VBytes();
      continue;
    }
    const int pw = i ? int((w + ssx) >> ssx) : int(w);
    const int ph = i ? int((h + ssy) >> ssy) : int(h);
    p.planeWidth[i] = pw;
    p.planeHeight[i] = ph;
    p.planeStride[i] = pw;
    p.planes[i] = VBytes(uint32_t(pw * ph * 2));
  }
}

uint16_t* Samples(Av1Picture& p, int plane) { return reinterpret_cast<uint16_t*>(p.planes[plane].Data()); }

void FillRandom(Av1Picture& p, uint32_t seed) {
  std::mt19937 rng(seed);
  const int planes = p.monochrome ? 1 : 3;
  for (int i = 0; i < planes; i++) {
    uint16_t* s = Samples(p, i);
    for (int k = 0; k < p.planeWidth[i] * p.planeHeight[i]; k++) s[k] = uint16_t(rng() & ((1u << p.bitDepth) - 1));
  }
}

std::vector<uint8_t> Rgba(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

// One pixel through a 1 x 1 4:4:4 picture.
void Pixel(int depth, int mc, int full, int Y, int Cb, int Cr, uint8_t out[4]) {
  Av1Picture p;
  Shape(p, 1, 1, depth, 0, 0, false);
  p.matrixCoefficients = uint8_t(mc);
  p.fullRange = uint8_t(full);
  Samples(p, 0)[0] = uint16_t(Y);
  Samples(p, 1)[0] = uint16_t(Cb);
  Samples(p, 2)[0] = uint16_t(Cr);
  VBytes rgba;
  ASSERT_TRUE(Av1ToRgba(p, rgba, -1, -1));
  ASSERT_EQ(rgba.Size(), 4u);
  for (int i = 0; i < 4; i++) out[i] = rgba.Data()[i];
}

// The YCbCr equations in floating point: E'R = E'Y + 2 (1 - Kr) E'Cr,
// E'B = E'Y + 2 (1 - Kb) E'Cb, E'G = (E'Y - Kr E'R - Kb E'B) / Kg, with the
// luma coefficients of H.273 Table 4.
void FloatModel(int depth, int mc, int full, int Y, int Cb, int Cr, int out[3]) {
  const double kr = mc == 1 ? 0.2126 : (mc == 9 || mc == 10) ? 0.2627 : 0.299;
  const double kb = mc == 1 ? 0.0722 : (mc == 9 || mc == 10) ? 0.0593 : 0.114;
  const int s = depth - 8;
  const double max = (1 << depth) - 1, zero = 1 << (depth - 1);
  double y, cb, cr;
  if (full) {
    y = Y / max * 255;
    cb = (Cb - zero) / max * 255;
    cr = (Cr - zero) / max * 255;
  } else {
    y = (Y - (16 << s)) / double(219 << s) * 255;
    cb = (Cb - zero) / double(224 << s) * 255;
    cr = (Cr - zero) / double(224 << s) * 255;
  }
  const double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
  const double g = (y - kr * r - kb * b) / (1 - kr - kb);
  const double v[3] = {r, g, b};
  for (int i = 0; i < 3; i++) out[i] = int(fmin(255, fmax(0, floor(v[i] + 0.5))));
}

}  // namespace

TEST(Av1ToRgba, KnownPoints) {
  struct Case {
    int depth, mc, full, Y, Cb, Cr;
    uint8_t r, g, b;
  } cases[] = {
      {8, 6, 1, 128, 128, 128, 128, 128, 128},    // grey stays grey
      {8, 6, 1, 100, 128, 160, 145, 77, 100},     // R = (100 * 16384 + 22970 * 32 + 8192) >> 14
      {8, 1, 1, 54, 99, 255, 254, 0, 0},          // BT.709 full-range red
      {8, 9, 1, 200, 90, 60, 100, 245, 129},      // BT.2020
      {8, 2, 1, 100, 128, 160, 145, 77, 100},     // unspecified: the BT.601 weights
      {8, 6, 0, 16, 128, 128, 0, 0, 0},           // limited-range black
      {8, 6, 0, 235, 128, 128, 255, 255, 255},    // limited-range white
      {8, 1, 0, 126, 100, 180, 221, 106, 71},
      {10, 6, 0, 64, 960, 512, 0, 0, 225},        // cb = 448 * 255 / 896 = 127, truncated
      {10, 1, 1, 512, 300, 700, 200, 116, 31},
      {10, 10, 0, 400, 600, 450, 73, 103, 145},
      {12, 1, 1, 2048, 1500, 3000, 220, 106, 64},
      {12, 9, 0, 1600, 2400, 1800, 73, 103, 145},
      {12, 6, 1, 4095, 2048, 2048, 255, 255, 255},
  };
  for (const Case& c : cases) {
    uint8_t px[4];
    Pixel(c.depth, c.mc, c.full, c.Y, c.Cb, c.Cr, px);
    EXPECT_EQ(px[0], c.r) << c.depth << "-bit mc " << c.mc << " full " << c.full << " Y " << c.Y;
    EXPECT_EQ(px[1], c.g) << c.depth << "-bit mc " << c.mc << " full " << c.full << " Y " << c.Y;
    EXPECT_EQ(px[2], c.b) << c.depth << "-bit mc " << c.mc << " full " << c.full << " Y " << c.Y;
    EXPECT_EQ(px[3], 255);
  }
}

// Q14 weights and 8-bit chroma steps keep every channel within 1 of the
// exact equations at 8-bit full range, and within 2 where the chroma term is
// truncated to whole 8-bit steps (limited range, 10 and 12 bits).
TEST(Av1ToRgba, MatchesFloatModelOverRandomSamples) {
  std::mt19937 rng(7);
  for (int depth : {8, 10, 12})
    for (int mc : {1, 9, 6})
      for (int full : {0, 1}) {
        const int tol = depth == 8 && full ? 1 : 2;
        const int max = (1 << depth) - 1;
        int worst = 0;
        for (int i = 0; i < 3000; i++) {
          const int Y = int(rng() % (max + 1)), Cb = int(rng() % (max + 1)), Cr = int(rng() % (max + 1));
          uint8_t px[4];
          Pixel(depth, mc, full, Y, Cb, Cr, px);
          int want[3];
          FloatModel(depth, mc, full, Y, Cb, Cr, want);
          for (int k = 0; k < 3; k++) worst = std::max(worst, abs(int(px[k]) - want[k]));
        }
        EXPECT_LE(worst, tol) << depth << "-bit mc " << mc << " full " << full;
      }
}

TEST(Av1ToRgba, ArgumentsOverrideThePicture) {
  Av1Picture p;
  Shape(p, 1, 1, 8, 0, 0, false);
  p.matrixCoefficients = 1;
  p.fullRange = 0;
  Samples(p, 0)[0] = 100;
  Samples(p, 1)[0] = 128;
  Samples(p, 2)[0] = 160;
  VBytes rgba;
  ASSERT_TRUE(Av1ToRgba(p, rgba, 6, 1));  // BT.601 full range
  EXPECT_EQ(Rgba(rgba), (std::vector<uint8_t>{145, 77, 100, 255}));
  ASSERT_TRUE(Av1ToRgba(p, rgba, 6, 7));  // any non-zero range value is full
  EXPECT_EQ(Rgba(rgba), (std::vector<uint8_t>{145, 77, 100, 255}));
  Samples(p, 0)[0] = 16;
  Samples(p, 2)[0] = 128;
  ASSERT_TRUE(Av1ToRgba(p, rgba, -1, -1));  // the picture's limited range
  EXPECT_EQ(Rgba(rgba), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST(Av1ToRgba, IdentityAndMonochrome) {
  struct Case {
    int depth, full, a, b, c;  // Y (G), U (B), V (R)
    uint8_t r, g, bl;
  } identity[] = {
      {8, 1, 10, 20, 30, 30, 10, 20},
      {8, 0, 16, 235, 240, 255, 0, 255},   // clamped above white
      {8, 0, 10, 126, 20, 5, 0, 128},      // (110 * 255 + 109) / 219 = 128
      {10, 1, 1023, 0, 512, 128, 255, 0},  // (512 * 255 + 511) / 1023 = 128
      {12, 0, 256, 3760, 2048, 130, 0, 255},
  };
  for (const Case& c : identity) {
    Av1Picture p;
    Shape(p, 1, 1, c.depth, 0, 0, false);
    p.matrixCoefficients = 0;
    p.fullRange = uint8_t(c.full);
    Samples(p, 0)[0] = uint16_t(c.a);
    Samples(p, 1)[0] = uint16_t(c.b);
    Samples(p, 2)[0] = uint16_t(c.c);
    VBytes rgba;
    ASSERT_TRUE(Av1ToRgba(p, rgba, -1, -1));
    EXPECT_EQ(Rgba(rgba), (std::vector<uint8_t>{c.r, c.g, c.bl, 255})) << c.depth << " " << c.a;
  }

  struct Mono {
    int depth, full, y;
    uint8_t v;
  } mono[] = {
      {8, 1, 77, 77},     {8, 0, 5, 0},        {8, 0, 16, 0},     {8, 0, 235, 255}, {8, 0, 250, 255},
      {8, 0, 126, 128},   {10, 1, 1023, 255},  {10, 1, 513, 128}, {10, 0, 63, 0},   {10, 0, 941, 255},
      {12, 1, 2048, 128}, {12, 0, 4000, 255},
  };
  for (const Mono& m : mono) {
    Av1Picture p;
    Shape(p, 3, 1, m.depth, 0, 0, true);
    p.matrixCoefficients = 6;  // a matrix does not matter without chroma
    p.fullRange = uint8_t(m.full);
    for (int x = 0; x < 3; x++) Samples(p, 0)[x] = uint16_t(m.y);
    VBytes rgba;
    ASSERT_TRUE(Av1ToRgba(p, rgba, -1, -1));
    EXPECT_EQ(Rgba(rgba), (std::vector<uint8_t>{m.v, m.v, m.v, 255, m.v, m.v, m.v, 255, m.v, m.v, m.v, 255}))
        << m.depth << " " << m.y;
  }
}

namespace {

// Chroma at luma (x, y) from the positions of the samples: chroma sample i
// sits at luma coordinate 2i (co-sited) or 2i + 0.5 (centred) along each
// subsampled axis (horizontally co-sited at positions 1 and 2 in 4:2:0, at
// position 2 only in 4:2:2, where the sequence header codes no position and
// a stream's pictures carry 0); linear interpolation between the two neighbours, clamped
// at the plane's edges; an odd luma width's last column takes the last
// chroma column. Rounded half up.
double Axis(double pos, int n, int* i0, int* i1) {
  double f = floor(pos);
  *i0 = int(f);
  *i1 = *i0 + 1;
  const double frac = pos - f;
  if (*i0 < 0) *i0 = 0;
  if (*i0 > n - 1) *i0 = n - 1;
  if (*i1 < 0) *i1 = 0;
  if (*i1 > n - 1) *i1 = n - 1;
  return frac;
}

uint32_t ModelChroma(const std::vector<int>& c, int pw, int ph, int x, int y, int lw, int ssx, int ssy, int csp) {
  double px = x, py = y;
  const bool cositedX = csp == 2 || (csp == 1 && ssy);
  if (ssx) px = cositedX ? x / 2.0 : (x - 0.5) / 2.0;
  if (ssy) py = csp == 2 ? y / 2.0 : (y - 0.5) / 2.0;
  int x0, x1, y0, y1;
  double fx = Axis(px, pw, &x0, &x1), fy = Axis(py, ph, &y0, &y1);
  if (ssx && (lw & 1) && x == lw - 1) {
    x0 = x1 = pw - 1;
    fx = 0;
  }
  auto at = [&](int xx, int yy) { return double(c[yy * pw + xx]); };
  const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
  return uint32_t(floor(v + 0.5));
}

}  // namespace

TEST(Av1ToRgba, ChromaSamplingFollowsSamplePositions) {
  std::mt19937 rng(3);
  struct Layout {
    int ssx, ssy;
  } layouts[] = {{0, 0}, {1, 0}, {1, 1}};
  for (const Layout& l : layouts)
    for (int csp = 0; csp < 4; csp++)
      for (int lw : {1, 2, 5, 8})
        for (int lh : {1, 2, 3, 6}) {
          const int pw = (lw + l.ssx) >> l.ssx, ph = (lh + l.ssy) >> l.ssy;
          std::vector<int> c(size_t(pw * ph));
          std::vector<uint16_t> plane(size_t(pw * ph));
          for (size_t i = 0; i < c.size(); i++) plane[i] = uint16_t(c[i] = int(rng() % 4096));
          for (int y = 0; y < lh; y++)
            for (int x = 0; x < lw; x++) {
              const uint32_t got =
                  Av1SampleChroma(plane.data(), pw, ph, pw, x, y, lw, lh, l.ssx, l.ssy, csp);
              // 4:2:2 co-sited halves round half up like the model; the
              // 4:2:2 centred form's quarters likewise.
              EXPECT_EQ(got, ModelChroma(c, pw, ph, x, y, lw, l.ssx, l.ssy, csp))
                  << "ss " << l.ssx << l.ssy << " csp " << csp << " size " << lw << "x" << lh << " at " << x << ","
                  << y;
            }
        }
}

TEST(Av1ToRgba, ChromaSamplingKernel) {
  // 2 x 2 chroma plane; luma (1, 1) of a 4 x 4 picture at position 0 takes
  // 9/16 of c[0][0], 3/16 of c[0][1] and c[1][0], 1/16 of c[1][1].
  const uint16_t c[4] = {0, 16, 32, 48};
  EXPECT_EQ(Av1SampleChroma(c, 2, 2, 2, 1, 1, 4, 4, 1, 1, 0), 12u);
  // Co-sited (position 2): luma (2, 2) is chroma (1, 1) itself.
  EXPECT_EQ(Av1SampleChroma(c, 2, 2, 2, 2, 2, 4, 4, 1, 1, 2), 48u);
  // Odd width 3, 4:2:2: the last column copies the last chroma column.
  const uint16_t row[2] = {100, 200};
  EXPECT_EQ(Av1SampleChroma(row, 2, 1, 2, 2, 0, 3, 1, 1, 0, 0), 200u);
  EXPECT_EQ(Av1SampleChroma(row, 2, 1, 2, 1, 0, 3, 1, 1, 0, 2), 150u);
}

// The fast forms give the general path's bytes: random planes at every size
// class the fast walker distinguishes (fewer than five chroma columns, exact
// multiples of four, ragged tails), odd widths and heights (which fall back
// to the general path), and the SIMD (SSSE3 where the processor has it, and
// the SSE2 baseline) and one-column walkers.
TEST(Av1ToRgba, FastFormsEqualGeneralPath) {
  PathReset reset;
  struct Size {
    uint32_t w, h;
  } sizes[] = {{1, 1}, {2, 1},  {2, 2},  {4, 3},   {6, 5},  {8, 8},  {10, 7},  {16, 2},
               {18, 9}, {34, 33}, {35, 4}, {130, 3}, {7, 6}, {62, 1}, {200, 11}, {1922, 3}};
  struct Layout {
    int ssx, ssy;
  } layouts[] = {{1, 1}, {0, 0}, {1, 0}};
  uint32_t seed = 1;
  for (const Layout& l : layouts)
    for (const Size& s : sizes)
      for (int mc : {1, 6, 9}) {
        Av1Picture p;
        Shape(p, s.w, s.h, 8, l.ssx, l.ssy, false);
        p.fullRange = 1;
        p.matrixCoefficients = uint8_t(mc);
        FillRandom(p, seed++);
        // Extremes too: saturation on both sides.
        if (s.w * s.h >= 4) {
          Samples(p, 0)[0] = 0;
          Samples(p, 1)[0] = 255;
          Samples(p, 2)[0] = 255;
          Samples(p, 0)[1] = 255;
        }
        VBytes general, simd, scalar, baseline;
        Av1TestSetRgbaPath(1);
        ASSERT_TRUE(Av1ToRgba(p, general, -1, -1));
        Av1TestSetRgbaPath(0);
        ASSERT_TRUE(Av1ToRgba(p, simd, -1, -1));
        Av1TestSetRgbaPath(2);
        ASSERT_TRUE(Av1ToRgba(p, scalar, -1, -1));
        Av1TestSetRgbaPath(3);
        ASSERT_TRUE(Av1ToRgba(p, baseline, -1, -1));
        Av1TestSetRgbaPath(0);
        EXPECT_EQ(Rgba(simd), Rgba(general)) << s.w << "x" << s.h << " ss " << l.ssx << l.ssy << " mc " << mc;
        EXPECT_EQ(Rgba(baseline), Rgba(general)) << s.w << "x" << s.h << " ss " << l.ssx << l.ssy << " mc " << mc;
        EXPECT_EQ(Rgba(scalar), Rgba(general)) << s.w << "x" << s.h << " ss " << l.ssx << l.ssy << " mc " << mc;
      }
}

TEST(Av1ToRgba, PoolGivesTheSameBytes) {
  Av1Picture p;
  Shape(p, 320, 242, 8, 1, 1, false);
  p.fullRange = 1;
  p.matrixCoefficients = 1;
  FillRandom(p, 99);
  VBytes alone, pooled;
  ASSERT_TRUE(Av1ToRgba(p, alone, -1, -1));
  VWorkerPool pool;
  ASSERT_TRUE(Av1ConvertToRgba(p, pooled, -1, -1, &pool));
  EXPECT_EQ(Rgba(pooled), Rgba(alone));
}

TEST(Av1ToRgba, SizeDepthAndPlaneChecks) {
  const VBytes marker(reinterpret_cast<const uint8_t*>("keep"), 4);
  auto untouched = [&](Av1Picture& p) {
    VBytes out = VBytes(marker.Data(), 4);
    const uint8_t* before = out.Data();
    EXPECT_FALSE(Av1ToRgba(p, out, -1, -1));
    EXPECT_EQ(out.Data(), before);
    EXPECT_EQ(out, marker);
  };
  {
    Av1Picture p;  // 1 x 1 converts
    Shape(p, 1, 1, 8, 1, 1, false);
    VBytes out;
    EXPECT_TRUE(Av1ToRgba(p, out, -1, -1));
    EXPECT_EQ(out.Size(), 4u);
  }
  for (int depth : {9, 14, 0, 16}) {
    Av1Picture p;
    Shape(p, 2, 2, 8, 1, 1, false);
    p.bitDepth = uint8_t(depth);
    untouched(p);
  }
  {
    Av1Picture p;  // too wide: rejected before the planes are looked at
    p.width = 65537;
    p.height = 1;
    p.bitDepth = 8;
    untouched(p);
  }
  {
    Av1Picture p;  // 16384 x 16385 is above 2^28 pixels
    p.width = 16384;
    p.height = 16385;
    p.bitDepth = 8;
    untouched(p);
  }
  {
    Av1Picture p;
    Shape(p, 0, 4, 8, 1, 1, false);
    untouched(p);
  }
  {
    Av1Picture p;  // no luma plane
    Shape(p, 4, 4, 8, 1, 1, false);
    p.planes[0] = VBytes();
    untouched(p);
  }
  {
    Av1Picture p;  // a luma plane shorter than its stated geometry
    Shape(p, 4, 4, 8, 1, 1, false);
    p.planes[0] = VBytes(4 * 3 * 2);
    untouched(p);
  }
  {
    Av1Picture p;  // a luma plane narrower than the picture
    Shape(p, 4, 4, 8, 1, 1, false);
    p.planeWidth[0] = 3;
    untouched(p);
  }
  {
    Av1Picture p;  // colour picture without a chroma plane: false, output sized
    Shape(p, 4, 4, 8, 1, 1, false);
    p.planes[2] = VBytes();
    VBytes out;
    EXPECT_FALSE(Av1ToRgba(p, out, -1, -1));
    EXPECT_EQ(out.Size(), 64u);
  }
  {
    Av1Picture p;  // chroma geometry larger than the buffers
    Shape(p, 4, 4, 8, 1, 1, false);
    p.planeHeight[1] = 9;
    VBytes out;
    EXPECT_FALSE(Av1ToRgba(p, out, -1, -1));
  }
  for (int depth : {10, 12}) {
    Av1Picture p;
    Shape(p, 3, 3, depth, 1, 1, false);
    FillRandom(p, uint32_t(depth));
    VBytes out;
    EXPECT_TRUE(Av1ToRgba(p, out, -1, -1));
  }
}

TEST(Av1ToRgba, OutputBufferReuse) {
  Av1Picture p;
  Shape(p, 4, 2, 8, 1, 1, false);
  p.fullRange = 1;
  FillRandom(p, 5);
  VBytes out(32);
  const uint8_t* own = out.Data();
  ASSERT_TRUE(Av1ToRgba(p, out, -1, -1));
  EXPECT_EQ(out.Data(), own);  // the right size and no other holder: in place
  const std::vector<uint8_t> first = Rgba(out);

  VBytes shared(32);
  VBytes other = shared;  // a second holder: never written through
  ASSERT_TRUE(Av1ToRgba(p, shared, -1, -1));
  EXPECT_NE(shared.Data(), other.Data());
  EXPECT_EQ(Rgba(other), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(Rgba(shared), first);

  VBytes wrong(12);  // another size: replaced
  ASSERT_TRUE(Av1ToRgba(p, wrong, -1, -1));
  EXPECT_EQ(Rgba(wrong), first);
}

TEST(AvifAlpha, MergeAndUnpremultiply) {
  // 2 x 2 colour, 1 x 2 alpha: only the left column takes alpha.
  const uint8_t colour[16] = {100, 50, 10, 255, 1, 2, 3, 255, 200, 0, 64, 255, 7, 8, 9, 255};
  const uint8_t alpha[8] = {128, 0, 0, 255, 100, 0, 0, 255};
  VBytes rgba(colour, 16), keep = rgba;
  ASSERT_TRUE(AvifMergeAlpha(rgba, 2, 2, VBytes(alpha, 8), 1, 2, false));
  EXPECT_EQ(Rgba(rgba), (std::vector<uint8_t>{100, 50, 10, 128, 1, 2, 3, 255, 200, 0, 64, 100, 7, 8, 9, 255}));
  EXPECT_EQ(Rgba(keep), std::vector<uint8_t>(colour, colour + 16));  // another holder keeps its bytes

  VBytes prem(colour, 16);
  ASSERT_TRUE(AvifMergeAlpha(prem, 2, 2, VBytes(alpha, 8), 1, 2, true));
  // (100 * 255 + 64) / 128 = 199; (200 * 255 + 50) / 100 = 510 -> 255.
  EXPECT_EQ(Rgba(prem), (std::vector<uint8_t>{199, 100, 20, 128, 1, 2, 3, 255, 255, 0, 163, 100, 7, 8, 9, 255}));

  uint8_t edge[8] = {9, 9, 9, 0, 9, 9, 9, 255};  // A 0 and 255 untouched
  AvifUnpremultiply(edge, 2);
  EXPECT_EQ(std::vector<uint8_t>(edge, edge + 8), (std::vector<uint8_t>{9, 9, 9, 0, 9, 9, 9, 255}));

  VBytes small(colour, 12);  // shorter than 2 x 2 pixels
  EXPECT_FALSE(AvifMergeAlpha(small, 2, 2, VBytes(alpha, 8), 1, 2, false));
  EXPECT_FALSE(AvifMergeAlpha(rgba, 2, 2, VBytes(alpha, 4), 1, 2, false));
}
