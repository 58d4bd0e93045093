// The CPU picture scaler against three oracles: a double-precision model of
// the documented sampling (bit for bit, and within 2 of the unquantised
// bilinear formula), OpenGL's own linear filter drawing the same texture
// (within 1 per channel, legacy and core contexts), and itself: any split
// of the destination into rectangles gives the pixels of one whole pass, the
// SSE2 and portable forms agree, and a changed source rectangle changes no
// destination pixel outside the span ColumnsReading/RowsReading give.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "BareGLWindow.h"
#include "VGLContext.h"
#include "VGLRenderer.h"
#include "VPictureScale.h"
#include "VTexture.h"
#include "VUIWindow.h"

using namespace velmo;

namespace {

struct Size {
  int sw, sh, dw, dh;
};

std::string Name(const Size& s) {
  return std::to_string(s.sw) + "x" + std::to_string(s.sh) + "->" + std::to_string(s.dw) + "x" +
         std::to_string(s.dh);
}

// A deterministic picture with hard edges, smooth ramps and noise, so that
// neighbours differ by anything from 0 to 255.
std::vector<uint8_t> Picture(int w, int h, uint32_t seed) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 4];
      state = state * 1664525u + 1013904223u;
      const int kind = (x / 3 + y / 2) % 3;
      q[0] = kind == 0 ? uint8_t(((x + y) & 1) ? 255 : 0) : uint8_t(state >> 24);
      q[1] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
      q[2] = kind == 2 ? uint8_t(state >> 16) : uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
      q[3] = uint8_t(state >> 8);
    }
  return p;
}

// The sampling of one axis in doubles: the neighbours and the second one's
// weight, quantised (floor to 1/256) or exact.
void Axis(int x, int src, int dst, bool quantised, int* a, int* b, double* weight) {
  // 256 u: (x + 0.5) 256 src is exact in a double and the division rounds
  // correctly, so a half stays a half.
  double u256 = (x + 0.5) * 256.0 * double(src) / double(dst) - 128.0;
  if (quantised) u256 = floor(u256 + 0.5);
  const double u = u256 / 256.0;
  const double base = floor(u);
  *weight = u - base;
  *a = int(base) < 0 ? 0 : (int(base) > src - 1 ? src - 1 : int(base));
  *b = int(base) + 1 < 0 ? 0 : (int(base) + 1 > src - 1 ? src - 1 : int(base) + 1);
}

// The model's value of channel k at destination (x, y), before rounding.
double Model(const std::vector<uint8_t>& p, const Size& s, int x, int y, int k, bool quantised) {
  int x0, x1, y0, y1;
  double fx, fy;
  Axis(x, s.sw, s.dw, quantised, &x0, &x1, &fx);
  Axis(y, s.sh, s.dh, quantised, &y0, &y1, &fy);
  auto at = [&](int cx, int cy) { return double(p[(size_t(cy) * s.sw + cx) * 4 + k]); };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

std::vector<uint8_t> ScaleAll(VPictureScaler& scaler, const std::vector<uint8_t>& p, const Size& s) {
  std::vector<uint8_t> out(size_t(s.dw) * s.dh * 4, 0xcd);
  EXPECT_TRUE(scaler.Prepare(s.sw, s.sh, s.dw, s.dh));
  EXPECT_TRUE(scaler.ScaleRect(p.data(), size_t(s.sw) * 4, 0, 0, s.dw, s.dh, out.data(), size_t(s.dw) * 4));
  return out;
}

const Size kSizes[] = {
    {1920, 1080, 1300, 731},  // the viewer's fitted picture
    {1920, 1080, 960, 540},   // exactly half: every sample on a texel edge
    {640, 480, 640, 480},     // one texel per pixel
    {7, 5, 3, 2},   {33, 17, 32, 16}, {5, 3, 13, 11},  {16, 12, 150, 110},  // odd sizes, upscaling
    {1, 9, 5, 4},   {9, 1, 4, 7},     {1, 1, 3, 3},    {100, 1, 37, 1},    {1, 100, 1, 37},
    {3, 2, 1, 1},   {301, 203, 150, 101}, {2, 2, 257, 3},
};

}  // namespace

// Bit for bit the double model with 1/256 weights (both code paths), and
// within 2 per channel of the exact bilinear formula.
TEST(PictureScaleTest, MatchesTheModel) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE(Name(s));
    const std::vector<uint8_t> p = Picture(s.sw, s.sh, uint32_t(s.sw * 31 + s.dh));
    VPictureScaler simd, portable;
    portable.portable = true;
    const std::vector<uint8_t> a = ScaleAll(simd, p, s), b = ScaleAll(portable, p, s);
    ASSERT_EQ(a, b);
    int bad = 0, worst = 0;
    for (int y = 0; y < s.dh && bad < 5; ++y)
      for (int x = 0; x < s.dw && bad < 5; ++x)
        for (int k = 0; k < 4; ++k) {
          const int got = a[(size_t(y) * s.dw + x) * 4 + k];
          const int want = int(floor(Model(p, s, x, y, k, true) + 0.5));
          if (got != want && bad++ < 5)
            ADD_FAILURE() << "(" << x << "," << y << ") channel " << k << ": " << got << " want " << want;
          const int off = abs(got - int(floor(Model(p, s, x, y, k, false) + 0.5)));
          if (off > worst) worst = off;
        }
    EXPECT_LE(worst, 2);
  }
}

// One texel per pixel is the picture itself.
TEST(PictureScaleTest, SameSizeIsACopy) {
  const Size s{37, 23, 37, 23};
  const std::vector<uint8_t> p = Picture(s.sw, s.sh, 7);
  VPictureScaler scaler;
  EXPECT_EQ(ScaleAll(scaler, p, s), p);
}

// Rectangles of a random split, each through a tight staging buffer, give
// the whole pass's pixels; a source picture inside a wider one (a crop, rows
// further apart) reads only its own columns.
TEST(PictureScaleTest, RectanglesGiveTheWholePass) {
  const Size sizes[] = {{1920, 1080, 1300, 731}, {50, 40, 123, 77}, {9, 1, 4, 7}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(Name(s));
    const int pad = 13;  // columns of another picture either side
    const int wide = s.sw + 2 * pad;
    const std::vector<uint8_t> host = Picture(wide, s.sh, 3);
    std::vector<uint8_t> p(size_t(s.sw) * s.sh * 4);
    for (int y = 0; y < s.sh; ++y)
      memcpy(&p[size_t(y) * s.sw * 4], &host[(size_t(y) * wide + pad) * 4], size_t(s.sw) * 4);
    VPictureScaler scaler;
    const std::vector<uint8_t> whole = ScaleAll(scaler, p, s);
    for (int portable = 0; portable < 2; ++portable) {
      scaler.portable = portable != 0;
      std::vector<uint8_t> pieces(whole.size(), 0);
      srand(unsigned(s.dw + portable));
      for (int y = 0; y < s.dh;) {
        const int hr = 1 + rand() % 40, h = hr < s.dh - y ? hr : s.dh - y;
        for (int x = 0; x < s.dw;) {
          const int wr = 1 + rand() % 70, w = wr < s.dw - x ? wr : s.dw - x;
          std::vector<uint8_t> staging(size_t(w) * h * 4);
          ASSERT_TRUE(scaler.ScaleRect(&host[size_t(pad) * 4], size_t(wide) * 4, x, y, w, h, staging.data(),
                                       size_t(w) * 4));
          for (int r = 0; r < h; ++r)
            memcpy(&pieces[(size_t(y + r) * s.dw + x) * 4], &staging[size_t(r) * w * 4], size_t(w) * 4);
          x += w;
        }
        y += h;
      }
      EXPECT_EQ(pieces, whole) << (portable ? "portable" : "SSE2");
    }
  }
}

// A changed source rectangle changes destination pixels only inside the span
// the scaler names, and that span is no wider than the filter's reach.
TEST(PictureScaleTest, ChangedSourceStaysInsideTheNamedSpan) {
  const Size sizes[] = {{300, 200, 203, 135}, {40, 30, 97, 71}, {1, 50, 3, 20}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(Name(s));
    std::vector<uint8_t> p = Picture(s.sw, s.sh, 11);
    VPictureScaler scaler;
    const std::vector<uint8_t> before = ScaleAll(scaler, p, s);
    srand(unsigned(s.sw));
    for (int round = 0; round < 30; ++round) {
      const int x = rand() % s.sw, y = rand() % s.sh;
      const int w = 1 + rand() % (s.sw - x), h = 1 + rand() % (s.sh - y);
      std::vector<uint8_t> q = p;
      for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
          for (int k = 0; k < 4; ++k) q[(size_t(r) * s.sw + c) * 4 + k] ^= 0xff;
      const std::vector<uint8_t> after = ScaleAll(scaler, q, s);
      // A shrunk picture may read no row or column of a thin change.
      int dx0 = 0, dx1 = 0, dy0 = 0, dy1 = 0;
      if (scaler.ColumnsReading(x, x + w, &dx0, &dx1) && scaler.RowsReading(y, y + h, &dy0, &dy1)) {
        // Within the reach of the filter: the pixels whose sample lies less
        // than one texel from the rectangle, one pixel more for rounding.
        const double sx = double(s.dw) / s.sw, sy = double(s.dh) / s.sh;
        EXPECT_GE(dx0, int(floor((x - 1) * sx)) - 1);
        EXPECT_LE(dx1, int(ceil((x + w + 1) * sx)) + 1);
        EXPECT_GE(dy0, int(floor((y - 1) * sy)) - 1);
        EXPECT_LE(dy1, int(ceil((y + h + 1) * sy)) + 1);
      } else {
        dx0 = dx1 = dy0 = dy1 = 0;
      }
      int outside = 0;
      for (int r = 0; r < s.dh; ++r)
        for (int c = 0; c < s.dw; ++c)
          if ((c < dx0 || c >= dx1 || r < dy0 || r >= dy1) &&
              memcmp(&before[(size_t(r) * s.dw + c) * 4], &after[(size_t(r) * s.dw + c) * 4], 4) != 0)
            ++outside;
      EXPECT_EQ(outside, 0) << "source " << x << "," << y << " " << w << "x" << h;
    }
  }
  VPictureScaler scaler;
  ASSERT_TRUE(scaler.Prepare(10, 10, 5, 5));
  int a = 0, b = 0;
  EXPECT_FALSE(scaler.ColumnsReading(3, 3, &a, &b));
  EXPECT_FALSE(scaler.ColumnsReading(10, 12, &a, &b));
}

TEST(PictureScaleTest, RejectsBadArguments) {
  VPictureScaler scaler;
  uint8_t pixel[4 * 4] = {};
  EXPECT_FALSE(scaler.ScaleRect(pixel, 4, 0, 0, 1, 1, pixel, 4));  // not prepared
  EXPECT_FALSE(scaler.Prepare(0, 1, 1, 1));
  EXPECT_FALSE(scaler.Prepare(1, 1, 1, -1));
  EXPECT_FALSE(scaler.Prepare(65536, 1, 1, 1));
  ASSERT_TRUE(scaler.Prepare(2, 2, 2, 2));
  EXPECT_FALSE(scaler.ScaleRect(pixel, 8, 1, 0, 2, 1, pixel, 8));
  EXPECT_FALSE(scaler.ScaleRect(pixel, 8, 0, 0, 0, 1, pixel, 8));
  EXPECT_FALSE(scaler.ScaleRect(pixel, 8, 0, -1, 1, 1, pixel, 8));
  EXPECT_TRUE(scaler.ScaleRect(pixel, 8, 0, 0, 2, 2, pixel + 0, 8));
}

// ---- against OpenGL's linear filter -------------------------------------------

namespace {

#define REQUIRE_DISPLAY() \
  if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no DISPLAY: needs an X server"

constexpr int kW = 160, kH = 120;

// Draws each size's picture scaled with the renderer's linear DrawTexture on
// a real window and compares the frame capture with the scaler.
void CompareWithGL(int core) {
  VUIWindow window;
  VGLContext context;
  ASSERT_TRUE(window.Create(VString("scale"), kW, kH, 0));
  window.Show();
  context.wantCoreProfile = core;
  ASSERT_TRUE(context.Create(&window)) << std::string(context.GetLastError().Data());
  VGLRenderer renderer;
  ASSERT_TRUE(renderer.Init(&window, &context));
  renderer.SetFrameCapture(true);
  const Size sizes[] = {{1920, 1080, 150, 84}, {300, 200, 150, 100}, {333, 111, 149, 53},
                        {64, 48, 37, 29},      {16, 12, 150, 110},   {5, 3, 13, 11},
                        {1, 40, 20, 100},      {40, 1, 100, 20},     {7, 9, 7, 9},
                        {101, 77, 100, 76},    {2, 2, 157, 117},     {1, 1, 9, 9}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(Name(s));
    std::vector<uint8_t> p = Picture(s.sw, s.sh, uint32_t(s.dw));
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;  // opaque, as the viewer's picture
    VTexture texture;
    VPictureScaler scaler;
    const std::vector<uint8_t> cpu = ScaleAll(scaler, p, s);
    const int ox = 3, oy = 2;
    renderer.BeginFrame();
    renderer.Clear(0, 0, 0, 1);
    ASSERT_TRUE(texture.UploadBgra(p.data(), s.sw, s.sh));
    texture.opaque = true;
    renderer.DrawTexture(&texture, float(ox), float(oy), float(s.dw), float(s.dh));
    renderer.EndFrame();
    VBytes frame;
    int fw = 0, fh = 0;
    ASSERT_TRUE(renderer.GetCapturedFrame(&frame, &fw, &fh));
    ASSERT_EQ(fw, kW);
    ASSERT_EQ(fh, kH);
    int bad = 0, worst = 0;
    for (int y = 0; y < s.dh; ++y)
      for (int x = 0; x < s.dw; ++x) {
        const uint8_t* g = frame.Data() + (size_t(y + oy) * kW + x + ox) * 4;  // R, G, B, A
        const uint8_t* c = &cpu[(size_t(y) * s.dw + x) * 4];                  // B, G, R, A
        const int d[3] = {abs(g[0] - c[2]), abs(g[1] - c[1]), abs(g[2] - c[0])};
        for (int k = 0; k < 3; ++k) {
          if (d[k] > worst) worst = d[k];
          if (d[k] > 1 && bad++ < 5)
            ADD_FAILURE() << "(" << x << "," << y << ") GL " << int(g[0]) << " " << int(g[1]) << " "
                          << int(g[2]) << " CPU " << int(c[2]) << " " << int(c[1]) << " " << int(c[0]);
        }
      }
    EXPECT_LE(worst, 1);
    texture.Release();
  }
  renderer.Release();
}

}  // namespace

TEST(PictureScaleTest, MatchesGLLinearFilterCore) {
  REQUIRE_DISPLAY();
  CompareWithGL(1);
}

TEST(PictureScaleTest, MatchesGLLinearFilterLegacy) {
  REQUIRE_DISPLAY();
  CompareWithGL(0);
}
