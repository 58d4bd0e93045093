// The image-filter and NV12 programs drawn 1:1 through the renderer and read
// back from the frame capture, every pixel against a double-precision model
// of the programs' steps; and the GL painter's forwarding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VBytes.h"
#include "VGLContext.h"
#include "VGLPainter.h"
#include "VGLRenderer.h"
#include "VImageFilter.h"
#include "VTexture.h"
#include "VUIWindow.h"

using namespace velmo;

namespace {

bool HaveDisplay() {
#ifdef _WIN32
  return true;
#else
  const char* d = std::getenv("DISPLAY");
  return d && *d;
#endif
}

constexpr int kWin = 160;  // above the smallest window Windows makes
int g_frameWidth = kWin;   // width of the last captured frame
constexpr int kOrigin = 8;  // where images are drawn

// A window with a context and a renderer whose frames are captured.
struct GLScene {
  VUIWindow window;
  VGLContext context;
  VGLRenderer renderer;
  bool ok = false;

  explicit GLScene(bool core = true) {
    if (!window.Create(VString("image programs"), kWin, kWin, 0)) return;
    window.Show();
    context.wantCoreProfile = core ? 1 : 0;
    if (!context.Create(&window)) return;
    if (!renderer.Init(&window, &context)) return;
    renderer.SetFrameCapture(true);
    ok = true;
  }
  ~GLScene() {
    renderer.Release();
    context.Release();
    window.Destroy();
  }
  // Runs draw inside one frame and answers the captured RGBA rows.
  std::vector<uint8_t> Frame(const std::function<void()>& draw) {
    renderer.BeginFrame();
    renderer.Clear(0, 0, 0, 1);
    draw();
    renderer.EndFrame();
    VBytes bytes;
    int w = 0, h = 0;
    if (!renderer.GetCapturedFrame(&bytes, &w, &h) || w < kWin || h < kWin) return {};
    g_frameWidth = w;
    const uint8_t* p = static_cast<const uint8_t*>(bytes.Data());
    return std::vector<uint8_t>(p, p + size_t(w) * size_t(h) * 4);
  }
};

struct Rgb {
  double r, g, b;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
Rgb Clamp01(Rgb a) { return {Clamp01(a.r), Clamp01(a.g), Clamp01(a.b)}; }
Rgb Min(Rgb a, Rgb b) { return {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)}; }
Rgb Max(Rgb a, Rgb b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }
double Luma709(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
double Luma601(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
double Smooth(double e0, double e1, double x) {
  const double t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// The steps both programs share, on a sampler of texel (x, y) (clamped).
Rgb ModelAdjust(const std::function<Rgb(int, int)>& at, int x, int y, const VImageFilterParams& p) {
  Rgb c = at(x, y);
  const Rgb n = at(x, y - 1), s = at(x, y + 1), l = at(x - 1, y), r = at(x + 1, y);
  if (p.deinterlace) {
    const double la = Luma709(n), lb = Luma709(s);
    const double comb = std::fabs(Luma709(c) - (la + lb) / 2) - std::fabs(la - lb) / 2;
    if (comb > 0.025) {
      const Rgb tl = at(x - 1, y - 1), tr = at(x + 1, y - 1), bl = at(x - 1, y + 1), br = at(x + 1, y + 1);
      const double d0 = std::fabs(la - lb), d1 = std::fabs(Luma709(tl) - Luma709(br)),
                   d2 = std::fabs(Luma709(tr) - Luma709(bl));
      Rgb interp = (n + s) * 0.5;
      if (d1 < d0 && d1 <= d2)
        interp = (tl + br) * 0.5;
      else if (d2 < d0)
        interp = (tr + bl) * 0.5;
      c = c + (interp - c) * Smooth(0.025, 0.14, comb);
    }
  }
  if (p.superResolution == 1) {
    const Rgb mn = Min(c, Min(Min(n, s), Min(l, r))), mx = Max(c, Max(Max(n, s), Max(l, r)));
    auto ch = [](double cc, double nn, double ss, double ll, double rr, double mnv, double mxv) {
      const double amp = std::sqrt(Clamp01(std::min(mnv, 1 - mxv) / std::max(mxv, 0.0001)));
      const double w = -0.175 * amp;
      return Clamp01((cc + (nn + ss + ll + rr) * w) / (1 + 4 * w));
    };
    c = {ch(c.r, n.r, s.r, l.r, r.r, mn.r, mx.r), ch(c.g, n.g, s.g, l.g, r.g, mn.g, mx.g),
         ch(c.b, n.b, s.b, l.b, r.b, mn.b, mx.b)};
  } else if (p.superResolution == 2) {
    const double tl = Luma709(at(x - 1, y - 1)), tr = Luma709(at(x + 1, y - 1));
    const double bl = Luma709(at(x - 1, y + 1)), br = Luma709(at(x + 1, y + 1));
    const double tc = Luma709(n), bc = Luma709(s), ml = Luma709(l), mr = Luma709(r);
    const double gx = -tl - 2 * ml - bl + tr + 2 * mr + br;
    const double gy = -tl - 2 * tc - tr + bl + 2 * bc + br;
    const double edge = Clamp01(std::sqrt(gx * gx + gy * gy) * 1.35);
    const Rgb avg = (n + s + l + r) * 0.25;
    const Rgb darkMin = Min(c, Min(Min(n, s), Min(l, r)));
    const Rgb sharp = Clamp01(c + (c - avg) * (0.95 + 0.65 * edge));
    const double darkEdge = Smooth(0.22, 0.72, edge) * (1 - Smooth(0.18, 0.55, Luma709(darkMin)));
    c = sharp + (darkMin - sharp) * (0.22 * darkEdge);
  }
  if (p.sharpen) c = Clamp01(c * 5 - n - s - l - r);
  const double bright = double(float(p.brightness / 255.0f));
  c = Clamp01(c + Rgb{bright, bright, bright});
  c = Clamp01((c - Rgb{0.5, 0.5, 0.5}) * p.contrast + Rgb{0.5, 0.5, 0.5});
  const double g = Luma601(c);
  c = Clamp01(Rgb{g, g, g} + (c - Rgb{g, g, g}) * p.saturation);
  if (p.effect == 1) {
    const double y601 = Luma601(c);
    c = {y601, y601, y601};
  } else if (p.effect == 2) {
    c = Clamp01(Rgb{0.393 * c.r + 0.769 * c.g + 0.189 * c.b, 0.349 * c.r + 0.686 * c.g + 0.168 * c.b,
                    0.272 * c.r + 0.534 * c.g + 0.131 * c.b});
  } else if (p.effect == 3) {
    c = Rgb{1, 1, 1} - c;
  }
  return c;
}

// ST 2084 and ARIB STD-B67 to linear light, and the filmic tone curve to
// sRGB, as the NV12 program defines them.
double Pq(double v) {
  const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double vp = std::pow(std::max(v, 0.0), 1 / m2);
  return std::pow(std::max(vp - c1, 0.0) / std::max(c2 - c3 * vp, 1e-6), 1 / m1) * 49.26;
}
double Hlg(double v) {
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return (v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12) * 3;
}
double Tone(double x) {
  x = std::max(x, 0.0);
  const double m = Clamp01(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14));
  return Clamp01(m <= 0.0031308 ? 12.92 * m : 1.055 * std::pow(m, 1 / 2.4) - 0.055);
}
Rgb Nv12Model(double Y, double Cb, double Cr, int mode) {
  if (mode == 1 || mode == 2) {
    const double y = std::max((Y - 0.06256109) * 1.1678082, 0.0);
    const double cb = (Cb - 0.50048876) * 1.1417411, cr = (Cr - 0.50048876) * 1.1417411;
    Rgb e = Clamp01(Rgb{y + 1.4746 * cr, y - 0.16455 * cb - 0.57135 * cr, y + 1.8814 * cb});
    auto lin = [mode](double v) { return mode == 2 ? Hlg(v) : Pq(v); };
    const Rgb l{lin(e.r), lin(e.g), lin(e.b)};
    return {Tone(1.6605 * l.r - 0.5876 * l.g - 0.0728 * l.b),
            Tone(-0.1246 * l.r + 1.1329 * l.g - 0.0083 * l.b),
            Tone(-0.0182 * l.r - 0.1006 * l.g + 1.1187 * l.b)};
  }
  if (mode == 3) {
    const double I = Clamp01(Y), P = Cb - 0.5, T = Cr - 0.5;
    const Rgb lms = Clamp01(Rgb{I + 0.097569 * P + 0.205226 * T, I - 0.113880 * P + 0.133217 * T,
                                I + 0.032615 * P - 0.676895 * T});
    const Rgb l{Pq(lms.r), Pq(lms.g), Pq(lms.b)};
    return {Tone(6.173362 * l.r - 5.320317 * l.g + 0.146954 * l.b),
            Tone(-1.324483 * l.r + 2.560346 * l.g - 0.235863 * l.b),
            Tone(-0.011971 * l.r - 0.264597 * l.g + 1.276569 * l.b)};
  }
  const double y = std::max((Y - 0.0627451) * 1.16438356, 0.0);
  const double u = (Cb - 0.50196078) * 1.13839286, v = (Cr - 0.50196078) * 1.13839286;
  return Clamp01(Rgb{y + 1.5748 * v, y - 0.1873 * u - 0.4681 * v, y + 1.8556 * u});
}

struct Image {
  int w, h;
  std::vector<uint8_t> rgba;
  Rgb At(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
  }
};

// A random image whose odd rows are brighter, so the deinterlacer has combs.
Image MakeImage(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image im{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < 4; k++) {
        int v = int(rng() % 160) + ((y & 1) ? 90 : 0);
        im.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(k)] = uint8_t(k == 3 ? 255 : v);
      }
  return im;
}

int Pixel(const std::vector<uint8_t>& frame, int x, int y, int k) {
  return frame[(size_t(y) * size_t(g_frameWidth) + size_t(x)) * 4 + size_t(k)];
}

// Every output pixel of an image drawn 1:1 at the origin against the model.
void ExpectMatches(const std::vector<uint8_t>& frame, int w, int h,
                   const std::function<Rgb(int, int)>& model, int tolerance, const std::string& what) {
  ASSERT_FALSE(frame.empty()) << what;
  int worst = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const Rgb m = model(x, y);
      const double want[3] = {m.r * 255, m.g * 255, m.b * 255};
      for (int k = 0; k < 3; k++) {
        const int diff = int(std::lround(std::fabs(Pixel(frame, kOrigin + x, kOrigin + y, k) - want[k])));
        worst = std::max(worst, diff);
        ASSERT_LE(diff, tolerance) << what << " at " << x << "," << y << " channel " << k << ": got "
                                   << Pixel(frame, kOrigin + x, kOrigin + y, k) << " want " << want[k];
      }
    }
}

}  // namespace

TEST(GLPainter, WithoutARendererEveryOperationIsNeutralAndTextIsReleased) {
  VGLPainter p;
  EXPECT_EQ(p.BackendId(), 1);
  EXPECT_FALSE(p.IsReady());
  EXPECT_EQ(p.Scale(), 1.0f);
  EXPECT_EQ(p.ScalePx(3), 3);
  EXPECT_FALSE(p.HasImageFilter());
  EXPECT_FALSE(p.HasNV12());
  VString text("shared text");
  EXPECT_EQ(text.Header()->refCount, 1);
  EXPECT_EQ(p.TextWidth(nullptr, text), 0);
  EXPECT_EQ(text.Header()->refCount, 1);  // the painter's copy is gone again
  p.DrawText(nullptr, text, 1, 2, VColor{1, 1, 1, 1});
  EXPECT_EQ(text.Header()->refCount, 1);
  p.BeginFrame();
  p.Clear(0, 0, 0, 1);
  p.FillRect(0, 0, 1, 1, VColor{1, 1, 1, 1});
  p.FillRoundRect(0, 0, 10, 10, 3, VColor{1, 1, 1, 1});
  p.DrawLine(0, 0, 5, 5, 1, VColor{1, 1, 1, 1});
  p.PushClip(0, 0, 1, 1);
  p.PopClip();
  p.DrawTextureFiltered(nullptr, 0, 0, 1, 1, nullptr);
  p.DrawNV12(nullptr, nullptr, 0, 0, 1, 1, nullptr);
  p.EndFrame();
}

TEST(GLPainter, ForwardsToTheRendererAndScalesThroughIt) {
  if (!HaveDisplay()) GTEST_SKIP() << "DISPLAY is not set";
  GLScene scene;
  ASSERT_TRUE(scene.ok);
  VGLPainter p(&scene.renderer);
  EXPECT_TRUE(p.IsReady());
  scene.renderer.SetScale(1.5f);
  EXPECT_EQ(p.ScalePx(3), 5);
  EXPECT_EQ(p.ScalePx(1), 2);
  scene.renderer.SetScale(1.0f);
  EXPECT_TRUE(p.HasImageFilter());
  EXPECT_TRUE(p.HasNV12());
  const std::vector<uint8_t> frame = scene.Frame([&] {
    p.FillRect(10, 10, 8, 8, VColor{1, 0, 0, 1});
    // A nine-patch keeps the painter's default: nine parts of the texture.
    p.PushClip(40, 40, 4, 4);
    p.FillRect(30, 30, 30, 30, VColor{0, 1, 0, 1});
    p.PopClip();
  });
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(Pixel(frame, 12, 12, 0), 255);
  EXPECT_EQ(Pixel(frame, 12, 12, 1), 0);
  EXPECT_EQ(Pixel(frame, 41, 41, 1), 255);  // inside the clip
  EXPECT_EQ(Pixel(frame, 35, 35, 1), 0);    // outside it
}

TEST(ImagePrograms, FilterMatchesTheModelPixelByPixel) {
  if (!HaveDisplay()) GTEST_SKIP() << "DISPLAY is not set";
  GLScene scene;
  ASSERT_TRUE(scene.ok);
  ASSERT_NE(scene.renderer.shaders, nullptr);
  ASSERT_NE(scene.renderer.shaders->filterProgram, 0u);
  const Image im = MakeImage(9, 7, 42);
  VTexture tex;
  tex.Reset();
  ASSERT_TRUE(tex.UploadRgba(im.rgba.data(), im.w, im.h));
  struct Case {
    const char* name;
    std::function<void(VImageFilterParams&)> set;
    int tolerance;
  } cases[] = {
      {"identity", [](VImageFilterParams&) {}, 0},
      {"greyscale", [](VImageFilterParams& p) { p.effect = 1; }, 2},
      {"sepia", [](VImageFilterParams& p) { p.effect = 2; }, 2},
      {"invert", [](VImageFilterParams& p) { p.effect = 3; }, 1},
      {"brightness", [](VImageFilterParams& p) { p.brightness = 40; }, 2},
      {"darker", [](VImageFilterParams& p) { p.brightness = -60; }, 2},
      {"contrast", [](VImageFilterParams& p) { p.contrast = 1.7f; }, 2},
      {"saturation", [](VImageFilterParams& p) { p.saturation = 0.3f; }, 2},
      {"oversaturation", [](VImageFilterParams& p) { p.saturation = 2.2f; }, 2},
      {"sharpen", [](VImageFilterParams& p) { p.sharpen = true; }, 2},
      {"contrast-adaptive sharpening", [](VImageFilterParams& p) { p.superResolution = 1; }, 2},
      {"edge-guided sharpening", [](VImageFilterParams& p) { p.superResolution = 2; }, 2},
      {"deinterlace", [](VImageFilterParams& p) { p.deinterlace = true; }, 2},
      {"deinterlace and edge-guided", [](VImageFilterParams& p) { p.deinterlace = true; p.superResolution = 2; }, 2},
      {"everything",
       [](VImageFilterParams& p) {
         p.deinterlace = true;
         p.superResolution = 1;
         p.sharpen = true;
         p.brightness = 10;
         p.contrast = 1.2f;
         p.saturation = 0.8f;
         p.effect = 2;
       },
       2},
  };
  for (const Case& c : cases) {
    VImageFilterParams params;
    c.set(params);
    const auto frame = scene.Frame([&] {
      scene.renderer.DrawTextureFiltered(&tex, kOrigin, kOrigin, im.w, im.h, &params);
    });
    ExpectMatches(frame, im.w, im.h,
                  [&](int x, int y) {
                    return ModelAdjust([&](int tx, int ty) { return im.At(tx, ty); }, x, y, params);
                  },
                  c.tolerance, c.name);
  }
  // The fourth component of u_p1 carries the super-resolution mode plus 16
  // for the deinterlacer.
  typedef void (*GetUniformfv)(GLuint, GLint, GLfloat*);
  auto getUniform = reinterpret_cast<GetUniformfv>(GLGetProcAddress("glGetUniformfv"));
  ASSERT_NE(getUniform, nullptr);
  VImageFilterParams params;
  params.deinterlace = true;
  params.superResolution = 2;
  float p1[4] = {};
  scene.Frame([&] {
    scene.renderer.DrawTextureFiltered(&tex, kOrigin, kOrigin, im.w, im.h, &params);
    getUniform(scene.renderer.shaders->filterProgram, scene.renderer.shaders->filterP1Loc, p1);
  });
  EXPECT_EQ(p1[3], 18.0f);
  EXPECT_FLOAT_EQ(p1[1], 1.0f / 9);
  EXPECT_FLOAT_EQ(p1[2], 1.0f / 7);
  tex.Release();
}

TEST(ImagePrograms, RotationsAndMirrorsAreExact) {
  if (!HaveDisplay()) GTEST_SKIP() << "DISPLAY is not set";
  GLScene scene;
  ASSERT_TRUE(scene.ok);
  constexpr int W = 4, H = 3;
  Image im{W, H, std::vector<uint8_t>(W * H * 4)};
  for (int i = 0; i < W * H; i++) {
    im.rgba[size_t(i) * 4] = uint8_t(20 * i + 5);
    im.rgba[size_t(i) * 4 + 1] = uint8_t(250 - 15 * i);
    im.rgba[size_t(i) * 4 + 2] = uint8_t(i * 7);
    im.rgba[size_t(i) * 4 + 3] = 255;
  }
  VTexture tex;
  tex.Reset();
  ASSERT_TRUE(tex.UploadRgba(im.rgba.data(), W, H));
  struct Case {
    int rotation;
    bool flipH, flipV;
    bool swapped;  // a quarter turn: drawn W tall and H wide
    std::function<std::pair<int, int>(int, int)> texel;  // destination -> source texel
  } cases[] = {
      {0, false, false, false, [](int x, int y) { return std::make_pair(x, y); }},
      {45, false, false, false, [](int x, int y) { return std::make_pair(x, y); }},
      {90, false, false, true, [](int x, int y) { return std::make_pair(y, H - 1 - x); }},
      {180, false, false, false, [](int x, int y) { return std::make_pair(W - 1 - x, H - 1 - y); }},
      {270, false, false, true, [](int x, int y) { return std::make_pair(W - 1 - y, x); }},
      {-90, false, false, true, [](int x, int y) { return std::make_pair(W - 1 - y, x); }},
      {450, false, false, true, [](int x, int y) { return std::make_pair(y, H - 1 - x); }},
      {0, true, false, false, [](int x, int y) { return std::make_pair(W - 1 - x, y); }},
      {0, false, true, false, [](int x, int y) { return std::make_pair(x, H - 1 - y); }},
      // The mirror comes first, then the turn.
      {90, true, false, true, [](int x, int y) { return std::make_pair(W - 1 - y, H - 1 - x); }},
      {90, false, true, true, [](int x, int y) { return std::make_pair(y, x); }},
  };
  for (const Case& c : cases) {
    VImageFilterParams p;
    p.rotation = c.rotation;
    p.flipHorizontal = c.flipH;
    p.flipVertical = c.flipV;
    const int dw = c.swapped ? H : W, dh = c.swapped ? W : H;
    const auto frame = scene.Frame([&] { scene.renderer.DrawTextureFiltered(&tex, kOrigin, kOrigin, dw, dh, &p); });
    ASSERT_FALSE(frame.empty());
    for (int y = 0; y < dh; y++)
      for (int x = 0; x < dw; x++) {
        const auto t = c.texel(x, y);
        for (int k = 0; k < 3; k++)
          ASSERT_EQ(Pixel(frame, kOrigin + x, kOrigin + y, k), im.rgba[(size_t(t.second) * W + size_t(t.first)) * 4 + size_t(k)])
              << "rotation " << c.rotation << " flips " << c.flipH << c.flipV << " at " << x << "," << y;
      }
  }
  tex.Release();
}

TEST(ImagePrograms, Nv12MatchesTheModel) {
  if (!HaveDisplay()) GTEST_SKIP() << "DISPLAY is not set";
  GLScene scene;
  ASSERT_TRUE(scene.ok);
  ASSERT_NE(scene.renderer.shaders->nv12Program, 0u);
  constexpr int W = 8, H = 6;
  std::mt19937 rng(5);
  std::vector<uint8_t> luma(W * H * 4), chroma(W * H * 4);
  for (int i = 0; i < W * H; i++) {
    luma[size_t(i) * 4] = uint8_t(16 + rng() % 220);
    chroma[size_t(i) * 4] = uint8_t(16 + rng() % 225);
    chroma[size_t(i) * 4 + 1] = uint8_t(16 + rng() % 225);
    luma[size_t(i) * 4 + 3] = chroma[size_t(i) * 4 + 3] = 255;
  }
  // The first pixel is video black: Y 16, Cb = Cr = 128.
  luma[0] = 16;
  chroma[0] = chroma[1] = 128;
  VTexture y, uv;
  y.Reset();
  uv.Reset();
  ASSERT_TRUE(y.UploadRgba(luma.data(), W, H));
  ASSERT_TRUE(uv.UploadRgba(chroma.data(), W, H));
  struct Case {
    int mode;
    bool deinterlace;
    int superResolution;
    int effect;
    int tolerance;
  } cases[] = {
      {0, false, 0, 0, 2}, {1, false, 0, 0, 4}, {2, false, 0, 0, 4}, {3, false, 0, 0, 4},
      {0, true, 1, 0, 2},  {0, false, 2, 3, 2}, {2, true, 0, 1, 4},
  };
  for (const Case& c : cases) {
    VImageFilterParams p;
    p.hdrMode = c.mode;
    p.deinterlace = c.deinterlace;
    p.superResolution = c.superResolution;
    p.effect = c.effect;
    const auto frame = scene.Frame([&] { scene.renderer.DrawNV12(&y, &uv, kOrigin, kOrigin, W, H, &p); });
    auto sample = [&](int tx, int ty) {
      tx = std::clamp(tx, 0, W - 1);
      ty = std::clamp(ty, 0, H - 1);
      const size_t i = (size_t(ty) * W + size_t(tx)) * 4;
      return Nv12Model(luma[i] / 255.0, chroma[i] / 255.0, chroma[i + 1] / 255.0, c.mode);
    };
    ExpectMatches(frame, W, H, [&](int x, int yy) { return ModelAdjust(sample, x, yy, p); }, c.tolerance,
                  "NV12 mode " + std::to_string(c.mode));
    if (c.mode == 0 && !c.deinterlace && c.superResolution == 0 && !frame.empty()) {
      for (int k = 0; k < 3; k++) EXPECT_EQ(Pixel(frame, kOrigin, kOrigin, k), 0) << "video black";
    }
  }
  // Without a chroma texture nothing is drawn.
  VTexture none;
  none.Reset();
  const auto frame = scene.Frame([&] { scene.renderer.DrawNV12(&y, &none, kOrigin, kOrigin, W, H, nullptr); });
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(Pixel(frame, kOrigin + 1, kOrigin + 1, 0), 0);
  EXPECT_EQ(Pixel(frame, kOrigin + 1, kOrigin + 1, 1), 0);
  y.Release();
  uv.Release();
}

TEST(ImagePrograms, LegacyContextDrawsThePlainTexture) {
  if (!HaveDisplay()) GTEST_SKIP() << "DISPLAY is not set";
  GLScene scene(false);
  ASSERT_TRUE(scene.ok);
  ASSERT_EQ(scene.renderer.shaders, nullptr);
  VGLPainter p(&scene.renderer);
  EXPECT_FALSE(p.HasImageFilter());
  EXPECT_FALSE(p.HasNV12());
  const Image im = MakeImage(5, 4, 9);
  VTexture tex;
  tex.Reset();
  ASSERT_TRUE(tex.UploadRgba(im.rgba.data(), im.w, im.h));
  VImageFilterParams params;
  params.effect = 3;
  params.rotation = 90;
  const auto frame = scene.Frame([&] {
    p.DrawTextureFiltered(&tex, kOrigin, kOrigin, im.w, im.h, &params);
    p.DrawNV12(&tex, &tex, 40, 40, im.w, im.h, &params);  // nothing
  });
  ExpectMatches(frame, im.w, im.h, [&](int x, int y) { return im.At(x, y); }, 0, "legacy filter");
  EXPECT_EQ(Pixel(frame, 41, 41, 0), 0);
  tex.Release();
}
