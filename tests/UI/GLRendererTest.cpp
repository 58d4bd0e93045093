// The OpenGL renderer drawn on a real window and read back through the frame
// capture: inside colours exactly, edges against a double-precision model of
// the signed-distance coverage and source-over blending, within 2/255.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "BareGLWindow.h"
#include "VGLContext.h"
#include "VGLRenderer.h"
#include "VTexture.h"
#include "VUIWindow.h"

using namespace velmo;

namespace {

#define REQUIRE_DISPLAY()                                                        \
  if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no DISPLAY: needs an X server"

struct Rgb {
  double r, g, b;
};

int To8(double v) {
  if (v < 0) v = 0;
  if (v > 1) v = 1;
  return int(floor(v * 255.0 + 0.5));
}

// Source-over of a non-premultiplied colour with coverage onto dst.
Rgb Over(const Rgb& dst, const VColor& c, double cov) {
  double a = double(c.a) * cov;
  return Rgb{c.r * a + dst.r * (1 - a), c.g * a + dst.g * (1 - a), c.b * a + dst.b * (1 - a)};
}

// Signed distance to a rounded box at p (relative to the centre); radii
// (top-left, top-right, bottom-right, bottom-left), y down.
double RoundBoxDistance(double px, double py, double hw, double hh, double rtl, double rtr, double rbr,
                        double rbl) {
  double lim = hw < hh ? hw : hh;
  double r = px > 0 ? (py > 0 ? rbr : rtr) : (py > 0 ? rbl : rtl);
  if (r > lim) r = lim;
  double qx = fabs(px) - hw + r, qy = fabs(py) - hh + r;
  double outside = hypot(qx > 0 ? qx : 0, qy > 0 ? qy : 0);
  double inside = (qx > qy ? qx : qy);
  return (inside < 0 ? inside : 0) + outside - r;
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

double GaussEdge(double d, double sigma) {
  double t = d / (sigma > 1e-4 ? sigma : 1e-4);
  return 0.5 * (1 - tanh(0.7978845608 * t * (1 + 0.044715 * t * t)));
}

class Frame {
 public:
  VBytes bytes;
  int width = 0, height = 0;
  const uint8_t* At(int x, int y) const { return bytes.Data() + (size_t(y) * width + x) * 4; }
  std::string Describe(int x, int y) const {
    const uint8_t* p = At(x, y);
    return "(" + std::to_string(x) + "," + std::to_string(y) + ") = " + std::to_string(p[0]) + " " +
           std::to_string(p[1]) + " " + std::to_string(p[2]);
  }
};

// A window with a context and a renderer, capturing every frame.
class GLRendererTest : public ::testing::Test {
 protected:
  static constexpr int kW = 160, kH = 120;

  // A window with a context; the core one is made once for the whole suite
  // (window creation is slow under Wine).
  bool Open(int core) {
    if (core) {
      if (!sharedWindow_) {
        sharedWindow_ = new VUIWindow;
        sharedContext_ = new VGLContext;
        if (!sharedWindow_->Create(VString("renderer"), kW, kH, 0)) return false;
        sharedWindow_->Show();
        sharedContext_->wantCoreProfile = 1;
        if (!sharedContext_->Create(sharedWindow_)) return false;
      }
      w_ = sharedWindow_;
      c_ = sharedContext_;
      if (!c_->IsValid()) return false;
    } else {
      if (!window_.Create(VString("renderer"), kW, kH, 0)) return false;
      window_.Show();
      ctx_.wantCoreProfile = 0;
      if (!ctx_.Create(&window_)) return false;
    }
    if (!renderer_.Init(w_, c_)) return false;
    renderer_.SetFrameCapture(true);
    return true;
  }

  static void TearDownTestSuite() {
    delete sharedContext_;
    delete sharedWindow_;
    sharedContext_ = nullptr;
    sharedWindow_ = nullptr;
  }

  // One frame on a black background; the captured pixels.
  Frame Draw(const std::function<void(VGLRenderer&)>& paint) {
    renderer_.BeginFrame();
    renderer_.Clear(0, 0, 0, 1);
    paint(renderer_);
    renderer_.EndFrame();
    Frame f;
    EXPECT_TRUE(renderer_.GetCapturedFrame(&f.bytes, &f.width, &f.height));
    return f;
  }

  // Every pixel of the frame against the model (a colour per pixel centre);
  // pixels whose model marks them as inside must match exactly.
  void ExpectModel(const Frame& f, const std::function<Rgb(double, double, bool*)>& model,
                   int tolerance = 2) {
    ASSERT_EQ(f.width, kW);
    ASSERT_EQ(f.height, kH);
    int bad = 0;
    for (int y = 0; y < f.height && bad < 8; ++y) {
      for (int x = 0; x < f.width && bad < 8; ++x) {
        bool exact = false;
        Rgb want = model(x + 0.5, y + 0.5, &exact);
        const uint8_t* p = f.At(x, y);
        int tol = exact ? 0 : tolerance;
        int wr = To8(want.r), wg = To8(want.g), wb = To8(want.b);
        if (abs(p[0] - wr) > tol || abs(p[1] - wg) > tol || abs(p[2] - wb) > tol) {
          ADD_FAILURE() << f.Describe(x, y) << " want " << wr << " " << wg << " " << wb
                        << (exact ? " exactly" : "");
          ++bad;
        }
      }
    }
  }

  static VUIWindow* sharedWindow_;
  static VGLContext* sharedContext_;
  VUIWindow window_;
  VGLContext ctx_;
  VUIWindow* w_ = &window_;
  VGLContext* c_ = &ctx_;
  VGLRenderer renderer_;
};

VUIWindow* GLRendererTest::sharedWindow_ = nullptr;
VGLContext* GLRendererTest::sharedContext_ = nullptr;

const Rgb kBlack = {0, 0, 0};

}  // namespace

TEST_F(GLRendererTest, CoreRendererBuildsItsPrograms) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1)) << std::string(c_->GetLastError().Data());
  ASSERT_TRUE(renderer_.HasShaders());
  EXPECT_NE(renderer_.shaders->basicProgram, 0u);
  EXPECT_NE(renderer_.shaders->tintedProgram, 0u);
  EXPECT_NE(renderer_.shaders->copyProgram, 0u);
  EXPECT_NE(renderer_.shaders->sdfProgram, 0u);
  EXPECT_GE(renderer_.shaders->basicProjLoc, 0);
  EXPECT_GE(renderer_.shaders->tintedProjLoc, 0);
  EXPECT_GE(renderer_.shaders->tintedTexLoc, 0);
  EXPECT_GE(renderer_.shaders->copyProjLoc, 0);
  EXPECT_GE(renderer_.shaders->copyTexLoc, 0);
  EXPECT_GE(renderer_.shaders->sdfProjLoc, 0);
  EXPECT_GE(renderer_.maxTextureSize, 64);
  EXPECT_EQ(renderer_.logicalWidth, kW);
  EXPECT_EQ(renderer_.framebufferHeight, kH);
  EXPECT_EQ(CurrentGLGeneration(), renderer_.generation);
  // Re-initialising takes a new generation.
  int first = renderer_.generation;
  ASSERT_TRUE(renderer_.Init(w_, c_));
  EXPECT_GT(renderer_.generation, first);
  EXPECT_EQ(CurrentGLGeneration(), renderer_.generation);
}

TEST_F(GLRendererTest, ProgramCompileErrorsCarryTheirStage) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  VString err;
  const char* bad = "#version 330 core\nvoid main() { this is not glsl }\n";
  EXPECT_EQ(CompileGLProgram(renderer_.shaders, bad, kGLBasicFragmentSource, &err), 0u);
  EXPECT_EQ(std::string(err.Data(), 8), "vertex: ");
  EXPECT_EQ(CompileGLProgram(renderer_.shaders, kGLBasicVertexSource, bad, &err), 0u);
  EXPECT_EQ(std::string(err.Data(), 10), "fragment: ");
  // Both compile, but the fragment stage has no main function.
  const char* orphan = "#version 330 core\nout vec4 o;\nvoid helper() { o = vec4(1.0); }\n";
  EXPECT_EQ(CompileGLProgram(renderer_.shaders, kGLBasicVertexSource, orphan, &err), 0u);
  EXPECT_EQ(std::string(err.Data(), 6), "link: ");
  EXPECT_EQ(CompileGLProgram(nullptr, kGLBasicVertexSource, kGLBasicFragmentSource, &err), 0u);
  EXPECT_EQ(CompileGLProgram(renderer_.shaders, nullptr, kGLBasicFragmentSource, &err), 0u);
  GLuint ok = CompileGLProgram(renderer_.shaders, kGLBasicVertexSource, kGLBasicFragmentSource, nullptr);
  EXPECT_NE(ok, 0u);
  renderer_.shaders->gl.glDeleteProgram(ok);
}

TEST_F(GLRendererTest, RectsGradientsAndBlending) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  const VColor red{1, 0, 0, 1}, blue20{0, 0, 1, 0.2f}, g1{0, 0, 0, 1}, g2{0, 1, 0, 1};
  Frame f = Draw([&](VGLRenderer& r) {
    r.FillRect(10, 10, 40, 30, red);
    r.FillRect(30, 20, 40, 30, blue20);
    r.FillGradientRect(10, 60, 100, 20, g1, g2, false);
    r.FillGradientRect(120, 10, 20, 100, g2, g1, true);
  });
  ExpectModel(f, [&](double x, double y, bool* exact) {
    Rgb c = kBlack;
    *exact = true;
    if (x > 10 && x < 50 && y > 10 && y < 40) c = Over(c, red, 1);
    if (x > 30 && x < 70 && y > 20 && y < 50) c = Over(c, blue20, 1);
    if (x > 10 && x < 110 && y > 60 && y < 80) {
      c = Rgb{0, (x - 10) / 100, 0};
      *exact = false;
    }
    if (x > 120 && x < 140 && y > 10 && y < 110) {
      c = Rgb{0, 1 - (y - 10) / 100, 0};
      *exact = false;
    }
    return c;
  });
}

// The signed-distance shapes: rounded boxes with four radii (one larger than
// half the box), an outline, a soft shadow and lines.
TEST_F(GLRendererTest, SignedDistanceShapesMatchTheModel) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  struct Box {
    float x, y, w, h, tl, tr, br, bl, stroke, sigma;
    VColor c;
  };
  const Box boxes[] = {
      {8.25f, 6.5f, 50.5f, 30.25f, 0, 6, 12.5f, 3, 0, 0, {1, 0.5f, 0, 1}},
      {70.5f, 8, 40, 20, 100, 100, 100, 100, 0, 0, {0, 1, 0, 0.6f}},   // radius clamped to 10
      {8.5f, 50.5f, 60, 40, 8, 8, 8, 8, 3.5f, 0, {0.2f, 0.4f, 1, 1}},  // outline inside the edge
      {90, 50, 40, 30, 5, 5, 5, 5, 0, 4, {1, 1, 1, 0.8f}},             // shadow
  };
  Frame f = Draw([&](VGLRenderer& r) {
    for (const Box& b : boxes) {
      if (b.sigma > 0)
        r.DrawShadowSdf(b.x - 3, b.y - 2, b.w, b.h, b.tl, b.tr, b.br, b.bl, b.sigma, 3, 2, b.c);
      else if (b.stroke > 0)
        r.StrokeRoundRect(b.x, b.y, b.w, b.h, b.tl, b.tr, b.br, b.bl, b.stroke, b.c);
      else
        r.FillRoundRectF(b.x, b.y, b.w, b.h, b.tl, b.tr, b.br, b.bl, b.c);
    }
  });
  ExpectModel(f, [&](double px, double py, bool* exact) {
    Rgb c = kBlack;
    *exact = true;
    for (const Box& b : boxes) {
      double hw = b.w / 2.0, hh = b.h / 2.0;
      double pad = b.sigma > 0 ? 3 * b.sigma + 1 : 1;
      if (px < b.x - pad || px > b.x + b.w + pad || py < b.y - pad || py > b.y + b.h + pad) continue;
      double d = RoundBoxDistance(px - (b.x + hw), py - (b.y + hh), hw, hh, b.tl, b.tr, b.br, b.bl);
      double cov;
      if (b.sigma > 0)
        cov = GaussEdge(d, b.sigma);
      else if (b.stroke > 0)
        cov = Clamp01(0.5 - (fabs(d + b.stroke / 2) - b.stroke / 2));
      else
        cov = Clamp01(0.5 - d);
      if (cov > 0 && cov < 1) *exact = false;
      if (b.sigma > 0) *exact = false;
      c = Over(c, b.c, cov);
    }
    return c;
  });
}

TEST_F(GLRendererTest, LinesAreCapsules) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  struct Line {
    float x1, y1, x2, y2, hw;
  };
  const Line lines[] = {
      {10.5f, 20.25f, 90.5f, 20.25f, 4},  // horizontal
      {20, 40, 80, 100, 3},               // 45 degrees
      {120, 60, 120, 60, 6},              // zero length: a disc
  };
  const VColor c{1, 1, 0, 1};
  Frame f = Draw([&](VGLRenderer& r) {
    for (const Line& l : lines) r.DrawLine(l.x1, l.y1, l.x2, l.y2, l.hw, c);
  });
  ExpectModel(f, [&](double px, double py, bool* exact) {
    Rgb out = kBlack;
    *exact = true;
    for (const Line& l : lines) {
      double dx = l.x2 - l.x1, dy = l.y2 - l.y1, len = hypot(dx, dy);
      double d, aa;
      if (len < 1e-4) {
        d = hypot(px - l.x1, py - l.y1) - l.hw;
        aa = 1;
      } else {
        double ux = dx / len, uy = dy / len;
        double cx = (l.x1 + l.x2) / 2, cy = (l.y1 + l.y2) / 2;
        double lx = (px - cx) * ux + (py - cy) * uy, ly = -(px - cx) * uy + (py - cy) * ux;
        if (fabs(lx) > len / 2 + 1 + l.hw || fabs(ly) > l.hw + 1) continue;  // outside its quad
        d = RoundBoxDistance(lx, ly, len / 2, l.hw, l.hw, l.hw, l.hw, l.hw);
        // The edge width follows the local coordinates' screen derivatives.
        aa = fabs(ux) > 1e-5 ? fabs(ux) : 1e-5;
      }
      double cov = Clamp01(0.5 - d / aa);
      if (cov > 0 && cov < 1) *exact = false;
      out = Over(out, c, cov);
    }
    return out;
  });
}

TEST_F(GLRendererTest, ClearDiscardsPendingShapes) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  Frame f = Draw([&](VGLRenderer& r) {
    r.FillRect(0, 0, 50, 50, VColor{1, 0, 0, 1});
    r.FillRoundRectF(60, 0, 50, 50, 5, 5, 5, 5, VColor{1, 0, 0, 1});
    r.Clear(0, 0, 1, 1);
    r.FillRect(20, 20, 10, 10, VColor{0, 1, 0, 1});
  });
  EXPECT_EQ(f.Describe(5, 5), "(5,5) = 0 0 255");
  EXPECT_EQ(f.Describe(80, 20), "(80,20) = 0 0 255");
  EXPECT_EQ(f.Describe(25, 25), "(25,25) = 0 255 0");
}

TEST_F(GLRendererTest, TrianglesNeedWholeTriples) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  const float four[8] = {0, 0, 40, 0, 0, 40, 40, 40};
  const float three[6] = {100, 10, 150, 10, 100, 60};
  Frame f = Draw([&](VGLRenderer& r) {
    r.FillTriangles(four, 4, VColor{1, 1, 1, 1});
    r.FillTriangles(three, 3, VColor{1, 1, 1, 1});
    r.FillTriangles(nullptr, 3, VColor{1, 1, 1, 1});
  });
  EXPECT_EQ(f.Describe(5, 5), "(5,5) = 0 0 0");
  EXPECT_EQ(f.Describe(105, 15), "(105,15) = 255 255 255");
  EXPECT_EQ(f.Describe(145, 55), "(145,55) = 0 0 0");
}

// Seventeen nested clips: the 17th is counted but not stored, so it clips to
// its intersection with the 16th, and popping it brings the 16th back.
TEST_F(GLRendererTest, ClipStackAndScissor) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  GLint box[4] = {0, 0, 0, 0};
  Frame f = Draw([&](VGLRenderer& r) {
    for (int i = 0; i < 16; ++i) r.PushClip(i, i, 100 - i, 100 - i);  // 16th: (15, 15) to (100, 100)
    r.PushClip(50, 50, 200, 200);                                      // 17th: (50, 50) to (100, 100)
    EXPECT_EQ(r.clipDepth, 17);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 50);
    EXPECT_EQ(box[1], kH - 100);
    EXPECT_EQ(box[2], 50);
    EXPECT_EQ(box[3], 50);
    r.FillRect(0, 0, kW, kH, VColor{1, 0, 0, 1});
    r.PopClip();
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 15);
    EXPECT_EQ(box[1], kH - 100);
    EXPECT_EQ(box[2], 85);
    EXPECT_EQ(box[3], 85);
    r.FillRect(0, 0, kW, kH, VColor{0, 0, 1, 0.2f});
    for (int i = 0; i < 16; ++i) r.PopClip();
    EXPECT_EQ(r.clipDepth, 0);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    r.PopClip();  // stays at 0
    EXPECT_EQ(r.clipDepth, 0);
    r.PushClip(120, 100, -5, 10);  // negative width counts as 0: nothing passes
    r.FillRect(0, 0, kW, kH, VColor{1, 1, 1, 1});
    r.PopClip();
  });
  ExpectModel(f, [&](double x, double y, bool* exact) {
    *exact = true;
    Rgb c = kBlack;
    if (x > 50 && x < 100 && y > 50 && y < 100) c = Over(c, VColor{1, 0, 0, 1}, 1);
    if (x > 15 && x < 100 && y > 15 && y < 100) c = Over(c, VColor{0, 0, 1, 0.2f}, 1);
    return c;
  });
}

TEST_F(GLRendererTest, ScissorOriginAtTheBottom) {
  REQUIRE_DISPLAY();
  if (!window_.Create(VString("tall"), 200, 600, 0)) GTEST_SKIP() << "no window";
  ctx_.wantCoreProfile = 1;
  ASSERT_TRUE(ctx_.Create(&window_));
  ASSERT_TRUE(renderer_.Init(&window_, &ctx_));
  renderer_.BeginFrame();
  renderer_.PushClip(10, 20, 30, 40);
  GLint box[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 10);
  EXPECT_EQ(box[1], 540);
  EXPECT_EQ(box[2], 30);
  EXPECT_EQ(box[3], 40);
  renderer_.PopClip();
  renderer_.EndFrame();
}

TEST_F(GLRendererTest, BatchesGrowByDoublingWithinTheirLimits) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  VGLShaderSet* s = renderer_.shaders;
  renderer_.BeginFrame();
  EXPECT_TRUE(renderer_.ReserveBasic(6));
  EXPECT_EQ(s->basicCapacity, 1024);
  EXPECT_TRUE(renderer_.ReserveSdf(6));
  EXPECT_EQ(s->sdfCapacity, 256);
  EXPECT_TRUE(renderer_.ReserveBasic(1025));
  EXPECT_EQ(s->basicCapacity, 2048);
  EXPECT_TRUE(renderer_.ReserveSdf(600));
  EXPECT_EQ(s->sdfCapacity, 1024);
  EXPECT_TRUE(renderer_.ReserveBasic(0));  // nothing to do, an array exists
  // Past the limits the reservation fails before allocating.
  s->basicCount = kGLBasicBatchLimit - 5;
  EXPECT_FALSE(renderer_.ReserveBasic(6));
  s->basicCount = 0;
  s->sdfCount = kGLSdfBatchLimit - 5;
  EXPECT_FALSE(renderer_.ReserveSdf(6));
  s->sdfCount = 0;
  // Shapes go to one batch at a time: a basic shape flushes the SDF batch and
  // the other way round.
  renderer_.FillRoundRectF(0, 0, 10, 10, 2, 2, 2, 2, VColor{1, 1, 1, 1});
  EXPECT_EQ(s->sdfCount, 6);
  renderer_.FillRect(0, 0, 10, 10, VColor{1, 1, 1, 1});
  EXPECT_EQ(s->sdfCount, 0);
  EXPECT_EQ(s->basicCount, 6);
  renderer_.DrawLine(0, 0, 10, 10, 1, VColor{1, 1, 1, 1});
  EXPECT_EQ(s->basicCount, 0);
  EXPECT_EQ(s->sdfCount, 6);
  renderer_.EndFrame();
  EXPECT_EQ(s->sdfCount, 0);
}

TEST_F(GLRendererTest, InitNeedsWindowContextAndEntryPoints) {
  REQUIRE_DISPLAY();
  VGLRenderer r;
  EXPECT_FALSE(r.Init(nullptr, nullptr));
  VGLContext none;
  EXPECT_FALSE(r.Init(&window_, &none));
  // Drawing without a context does nothing and does not crash.
  r.BeginFrame();
  r.FillRect(0, 0, 5, 5, VColor{1, 1, 1, 1});
  r.PushClip(0, 0, 5, 5);
  EXPECT_EQ(r.clipDepth, 1);
  r.PopClip();
  r.EndFrame();
}

TEST_F(GLRendererTest, SetScaleKeepsPositiveValues) {
  VGLRenderer r;
  EXPECT_EQ(r.scale, 1.0f);
  EXPECT_EQ(r.maxTextureSize, 4096);
  r.SetScale(1.5f);
  EXPECT_EQ(r.scale, 1.5f);
  r.SetScale(0);
  EXPECT_EQ(r.scale, 1.0f);
  r.SetScale(-2);
  EXPECT_EQ(r.scale, 1.0f);
}

// ---- the triangle fallbacks: a legacy context, or a core context without
// the signed-distance program ----

namespace {

void FallbackScene(VGLRenderer& r) {
  const VColor red{1, 0, 0, 1}, blue20{0, 0, 1, 0.2f};
  r.FillRect(10, 10, 40, 30, red);
  r.FillRect(30, 20, 40, 30, blue20);
  // The shadow is eight gradients around the offset rectangle, whose inside
  // stays untouched.
  r.DrawShadow(100, 20, 30, 20, 6, 2, 3, VColor{1, 1, 1, 1});
  // The radius is clamped to half the smaller side: the ends are round.
  r.FillRoundRect(10, 70, 60, 20, 100, VColor{0, 1, 0, 1});
  r.StrokeRoundRect(90.4f, 70.4f, 40, 30, 5, 5, 5, 5, 2.4f, VColor{1, 1, 0, 1});
  r.DrawLine(10, 105, 60, 105, 2, VColor{1, 0, 1, 1});
}

// The model of FallbackScene; pixels it cannot predict (gradients, the fans'
// rims) come back as -1 with a tolerance of 255.
Rgb FallbackModel(double x, double y, bool* exact) {
  Rgb c = kBlack;
  *exact = true;
  if (x > 10 && x < 50 && y > 10 && y < 40) c = Over(c, VColor{1, 0, 0, 1}, 1);
  if (x > 30 && x < 70 && y > 20 && y < 50) c = Over(c, VColor{0, 0, 1, 0.2f}, 1);
  if (x > 96 && x < 138 && y > 17 && y < 49 && !(x > 102 && x < 132 && y > 23 && y < 43)) {
    *exact = false;
    return Rgb{-1, -1, -1};
  }
  if (y > 70 && y < 90 && x > 10 && x < 70) {
    double ex = x < 20 ? 20 - x : (x > 60 ? x - 60 : 0);
    double dist = hypot(ex, y - 80) - 10;
    if (dist < -1.2) {
      c = Over(c, VColor{0, 1, 0, 1}, 1);
    } else if (dist < 1.2) {
      *exact = false;
      return Rgb{-1, -1, -1};
    }
  }
  bool inOuter = x > 90 && x < 130 && y > 70 && y < 100;
  bool inInner = x > 92 && x < 128 && y > 72 && y < 98;
  if (inOuter && !inInner) c = Over(c, VColor{1, 1, 0, 1}, 1);
  if (x > 10 && x < 60 && y > 103 && y < 107) c = Over(c, VColor{1, 0, 1, 1}, 1);
  return c;
}

}  // namespace

TEST_F(GLRendererTest, LegacyContextDrawsWithFixedFunctions) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(0));
  EXPECT_FALSE(renderer_.HasShaders());
  Frame f = Draw(FallbackScene);
  ExpectModel(f, FallbackModel, 255);
  EXPECT_EQ(f.Describe(115, 33), "(115,33) = 0 0 0");  // the shadow's inside
  const uint8_t* band = f.At(115, 20);                // 3 px into a 6 px band
  EXPECT_GT(band[0], 60);
  EXPECT_LT(band[0], 200);
  EXPECT_LT(f.At(97, 18)[0], band[0]);  // corners at half strength
}

TEST_F(GLRendererTest, CoreWithoutSdfProgramFallsBackToTriangles) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  GLuint sdf = renderer_.shaders->sdfProgram;
  renderer_.shaders->sdfProgram = 0;
  Frame f = Draw(FallbackScene);
  renderer_.shaders->sdfProgram = sdf;
  ExpectModel(f, FallbackModel, 255);
  EXPECT_EQ(f.Describe(115, 33), "(115,33) = 0 0 0");
  const uint8_t* band = f.At(115, 20);
  EXPECT_GT(band[0], 60);
  EXPECT_LT(band[0], 200);
  // A zero-length line is a disc in this path too.
  Frame g = Draw([](VGLRenderer& r) { r.DrawLine(50, 50, 50, 50, 8, VColor{1, 1, 1, 1}); });
  EXPECT_EQ(g.Describe(50, 50), "(50,50) = 255 255 255");
  EXPECT_EQ(g.Describe(44, 50), "(44,50) = 255 255 255");
  EXPECT_EQ(g.Describe(43, 43), "(43,43) = 0 0 0");
}

TEST_F(GLRendererTest, BatchStateChangesFlush) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  VGLShaderSet* s = renderer_.shaders;
  renderer_.BeginFrame();
  renderer_.FillRect(0, 0, 4, 4, VColor{1, 1, 1, 1});
  EXPECT_EQ(s->basicCount, 6);
  renderer_.SetBatchState(false, 7, true);  // premultiplied counts only with a texture
  EXPECT_EQ(s->basicCount, 6);
  EXPECT_FALSE(s->batchPremultiplied);
  renderer_.SetBatchState(true, 0, false);
  EXPECT_EQ(s->basicCount, 0);
  EXPECT_TRUE(s->batchUsesTexture);
  renderer_.AddQuad(0, 0, 4, 4, 0, 0, 1, 1, VColor{1, 1, 1, 1});
  renderer_.SetBatchState(true, 0, false);  // same state: kept
  EXPECT_EQ(s->basicCount, 6);
  renderer_.SetBatchState(true, 0, true);  // premultiplied differs
  EXPECT_EQ(s->basicCount, 0);
  EXPECT_TRUE(s->batchPremultiplied);
  renderer_.EndFrame();
}

// An opaque texture is drawn without blending: the same pixels as blended
// (alpha 1 replaces the destination), blending back on for what follows, and
// a change of the flag starts a new batch.
TEST_F(GLRendererTest, OpaqueTextureDrawsTheSamePixelsUnblended) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  uint8_t texels[8 * 8 * 4];
  for (int i = 0; i < 64; ++i) {
    texels[i * 4] = uint8_t(i * 4);
    texels[i * 4 + 1] = uint8_t(255 - i * 3);
    texels[i * 4 + 2] = uint8_t(i * 7);
    texels[i * 4 + 3] = 255;
  }
  VTexture tex;
  const VColor red{1, 0, 0, 1}, blue20{0, 0, 1, 0.2f};
  auto scene = [&](bool opaque) {
    return Draw([&](VGLRenderer& r) {
      if (!tex.IsValid()) ASSERT_TRUE(tex.UploadBgra(texels, 8, 8));
      tex.opaque = opaque;
      r.FillRect(10, 10, 60, 60, red);
      r.DrawTexture(&tex, 20, 20, 37, 29);  // scaled: the linear filter mixes texels
      r.FillRect(30, 30, 60, 40, blue20);   // blended over both
    });
  };
  const Frame blended = scene(false);
  const Frame solid = scene(true);
  ASSERT_EQ(blended.bytes.Size(), solid.bytes.Size());
  int differing = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (memcmp(blended.At(x, y), solid.At(x, y), 3) != 0 && differing++ == 0)
        ADD_FAILURE() << solid.Describe(x, y) << " blended " << blended.Describe(x, y);
  // The translucent rectangle blended over the background after the texture.
  EXPECT_EQ(solid.Describe(80, 60), "(80,60) = 0 0 51");
  EXPECT_EQ(solid.Describe(65, 60), "(65,60) = 204 0 51");

  VGLShaderSet* s = renderer_.shaders;
  renderer_.BeginFrame();
  renderer_.SetBatchState(true, tex.name, false, false);
  renderer_.AddQuad(0, 0, 4, 4, 0, 0, 1, 1, VColor{1, 1, 1, 1});
  renderer_.SetBatchState(true, tex.name, false, true);
  EXPECT_EQ(s->basicCount, 0);
  EXPECT_TRUE(s->batchOpaque);
  renderer_.SetBatchState(true, tex.name, true, true);  // premultiplied blending wins
  EXPECT_TRUE(s->batchPremultiplied);
  EXPECT_FALSE(s->batchOpaque);
  renderer_.EndFrame();
  tex.Release();
}

// Each kind of quad batch has its own program (solid, texture times colour,
// texture alone). A frame of every kind drawn through them is the frame the
// one general program (texture times colour when a uniform says so, colour
// otherwise) draws, bit for bit: solid and translucent fills, a gradient,
// opaque textures at one texel per pixel (nearest) and scaled (linear), a
// translucent and a premultiplied texture, and a tinted texture.
TEST_F(GLRendererTest, QuadProgramsDrawWhatTheGeneralProgramDraws) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  uint8_t texels[16 * 12 * 4];
  for (int i = 0; i < 16 * 12; ++i) {
    texels[i * 4] = uint8_t(i * 37);
    texels[i * 4 + 1] = uint8_t(255 - i * 11);
    texels[i * 4 + 2] = uint8_t(i * 5 + 3);
    texels[i * 4 + 3] = uint8_t(i * 29 + 40);
  }
  uint8_t opaqueTexels[sizeof(texels)];
  memcpy(opaqueTexels, texels, sizeof(texels));
  for (int i = 0; i < 16 * 12; ++i) opaqueTexels[i * 4 + 3] = 255;
  VTexture picture, sprite, glyphs;
  auto scene = [&](VGLRenderer& r) {
    if (!picture.IsValid()) {
      ASSERT_TRUE(picture.UploadBgra(opaqueTexels, 16, 12));
      ASSERT_TRUE(sprite.UploadBgra(texels, 16, 12));
      ASSERT_TRUE(glyphs.UploadBgra(texels, 16, 12));
    }
    picture.opaque = true;
    r.FillRect(4, 4, 150, 110, VColor{0.2f, 0.3f, 0.4f, 1});
    r.FillGradientRect(8, 90, 100, 20, VColor{1, 0, 0, 1}, VColor{0, 0, 1, 0.5f}, false);
    picture.SetNearestFilter(true);
    r.DrawTexture(&picture, 10, 10, 16, 12);
    r.FillRect(30, 8, 20, 20, VColor{0, 1, 0, 0.3f});
    picture.SetNearestFilter(false);
    r.DrawTexture(&picture, 30, 30, 53, 41);
    r.DrawTexture(&sprite, 60, 12, 47, 31);
    sprite.premultiplied = true;
    r.DrawTexture(&sprite, 90, 50, 37, 23);
    sprite.premultiplied = false;
    r.SetBatchState(true, glyphs.name, false, false, true);
    r.AddQuad(110, 80, 40, 30, 0, 0, 1, 1, VColor{0.9f, 0.6f, 0.3f, 0.8f});
  };
  const Frame split = Draw(scene);

  // The general program, twice: one copy answers solid batches, the other
  // textured ones.
  const char* general =
      "#version 330 core\n"
      "in vec2 v_uv;\n"
      "in vec4 v_color;\n"
      "uniform int u_use_tex;\n"
      "uniform sampler2D u_tex;\n"
      "out vec4 o_color;\n"
      "void main() {\n"
      "  if (u_use_tex == 1) o_color = texture(u_tex, v_uv) * v_color;\n"
      "  else o_color = v_color;\n"
      "}\n";
  VGLShaderSet* s = renderer_.shaders;
  const VGLShaderSet saved = *s;
  GLuint plain = CompileGLProgram(s, kGLBasicVertexSource, general, nullptr);
  GLuint textured = CompileGLProgram(s, kGLBasicVertexSource, general, nullptr);
  ASSERT_NE(plain, 0u);
  ASSERT_NE(textured, 0u);
  const VGLEntryPoints& gl = s->gl;
  gl.glUseProgram(plain);
  gl.glUniform1i(gl.glGetUniformLocation(plain, "u_use_tex"), 0);
  gl.glUseProgram(textured);
  gl.glUniform1i(gl.glGetUniformLocation(textured, "u_use_tex"), 1);
  gl.glUniform1i(gl.glGetUniformLocation(textured, "u_tex"), 0);
  s->basicProgram = plain;
  s->basicProjLoc = gl.glGetUniformLocation(plain, "u_proj");
  s->tintedProgram = s->copyProgram = textured;
  s->tintedProjLoc = s->copyProjLoc = gl.glGetUniformLocation(textured, "u_proj");
  const Frame reference = Draw(scene);
  s->basicProgram = saved.basicProgram;
  s->basicProjLoc = saved.basicProjLoc;
  s->tintedProgram = saved.tintedProgram;
  s->tintedProjLoc = saved.tintedProjLoc;
  s->copyProgram = saved.copyProgram;
  s->copyProjLoc = saved.copyProjLoc;
  gl.glDeleteProgram(plain);
  gl.glDeleteProgram(textured);
  picture.Release();
  sprite.Release();
  glyphs.Release();

  ASSERT_EQ(split.bytes.Size(), reference.bytes.Size());
  int differing = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (memcmp(split.At(x, y), reference.At(x, y), 4) != 0 && differing++ < 4)
        ADD_FAILURE() << split.Describe(x, y) << " general program " << reference.Describe(x, y);
  EXPECT_EQ(differing, 0);
  // The scene did reach the frame: the nearest-drawn picture's first texel.
  EXPECT_EQ(split.Describe(10, 10), "(10,10) = 3 255 0");
}

namespace {

// B, G, R, A texels of an opaque w x h picture: blue steps along the
// pixels, green down the rows, red falls across each row.
std::vector<uint8_t> OpaqueTexels(int w, int h, int blueStep, int greenStep, int redStart) {
  std::vector<uint8_t> texels(size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    texels[size_t(i) * 4] = uint8_t(i * blueStep);
    texels[size_t(i) * 4 + 1] = uint8_t(i / w * greenStep);
    texels[size_t(i) * 4 + 2] = uint8_t(redStart - i % w);
    texels[size_t(i) * 4 + 3] = 255;
  }
  return texels;
}

}  // namespace

// An opaque texture drawn at its own size, a whole-pixel position and the
// nearest filter is copied into the window's buffer: under the clip, in the
// painting order (a translucent rectangle drawn after it blends over it),
// the texels themselves, and the frame a quad draws of it (the same texture
// not marked opaque) bit for bit. Scaled or filtered it stays a quad.
TEST_F(GLRendererTest, OpaqueTextureAtItsOwnSizeIsCopied) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  constexpr int kTw = 100, kTh = 70, kX = 13, kY = 9;
  const std::vector<uint8_t> texels = OpaqueTexels(kTw, kTh, 7, 3, 255);
  VTexture tex;
  const VColor grey{0.5f, 0.5f, 0.5f, 1}, blue20{0, 0, 1, 0.2f};
  auto scene = [&](bool opaque, bool nearest, int w) {
    return Draw([&](VGLRenderer& r) {
      if (!tex.IsValid()) ASSERT_TRUE(tex.UploadBgra(texels.data(), kTw, kTh));
      tex.opaque = opaque;
      tex.SetNearestFilter(nearest);
      r.FillRect(0, 0, kW, kH, grey);
      r.PushClip(20, 5, 120, 60);
      r.DrawTexture(&tex, kX, kY, w, kTh);
      r.PopClip();
      r.FillRect(60, 40, 80, 60, blue20);
    });
  };
  const Frame copied = scene(true, true, kTw);
  EXPECT_EQ(renderer_.TextureCopies(), 1);
  const Frame drawn = scene(false, true, kTw);
  EXPECT_EQ(renderer_.TextureCopies(), 0);
  ASSERT_EQ(copied.bytes.Size(), drawn.bytes.Size());
  int differing = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (memcmp(copied.At(x, y), drawn.At(x, y), 4) != 0 && differing++ < 4)
        ADD_FAILURE() << copied.Describe(x, y) << " drawn as a quad " << drawn.Describe(x, y);
  EXPECT_EQ(differing, 0);
  // The texels themselves inside the clip, the background outside it.
  int wrong = 0;
  for (int y = kY; y < kY + kTh; ++y) {
    for (int x = kX; x < kX + kTw; ++x) {
      if (x >= 60 && y >= 40) continue;  // under the translucent rectangle
      const bool clipped = x < 20 || y >= 65;
      const uint8_t* t = &texels[(size_t(y - kY) * kTw + (x - kX)) * 4];
      const uint8_t want[3] = {clipped ? uint8_t(128) : t[2], clipped ? uint8_t(128) : t[1],
                               clipped ? uint8_t(128) : t[0]};
      if (memcmp(copied.At(x, y), want, 3) != 0 && wrong++ < 4)
        ADD_FAILURE() << copied.Describe(x, y) << " want " << int(want[0]) << " " << int(want[1]) << " "
                      << int(want[2]);
    }
  }
  EXPECT_EQ(wrong, 0);
  // Blended over the picture after it: 0.8 of the texel's red.
  const uint8_t* under = &texels[(size_t(45 - kY) * kTw + (70 - kX)) * 4];
  EXPECT_NEAR(copied.At(70, 45)[0], 0.8 * under[2], 1.0);
  // Scaled or linear: a quad.
  scene(true, true, kTw - 1);
  EXPECT_EQ(renderer_.TextureCopies(), 0);
  scene(true, false, kTw);
  EXPECT_EQ(renderer_.TextureCopies(), 0);
  tex.Release();
}

// A copied picture under a clip: the part inside the clip, whatever edges
// the clip cuts (or none, or all), nested clips and draws before and after
// it, gives the frame a quad of the same picture gives.
TEST_F(GLRendererTest, CopiedPictureUnderAClipEqualsTheQuad) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  constexpr int kTw = 90, kTh = 64, kX = 21, kY = 17;
  const std::vector<uint8_t> texels = OpaqueTexels(kTw, kTh, 11, 5, 200);
  VTexture tex;
  const VColor grey{0.5f, 0.5f, 0.5f, 1}, red{1, 0, 0, 1}, shade{0, 0, 0, 0.4f}, green50{0, 1, 0, 0.5f};
  struct Row {
    const char* name;
    int outer[4];  // a clip around the inner one; zero width: none
    int inner[4];
  } rows[] = {
      {"inside the picture", {0, 0, 0, 0}, {30, 20, 50, 40}},
      {"one pixel", {0, 0, 0, 0}, {kX + 89, kY + 63, 1, 1}},
      {"the picture exactly", {0, 0, 0, 0}, {kX, kY, kTw, kTh}},
      {"around the picture", {0, 0, 0, 0}, {2, 3, 150, 110}},
      {"cutting the left and top", {0, 0, 0, 0}, {30, 25, 100, 90}},
      {"cutting the right and bottom", {0, 0, 0, 0}, {5, 5, 70, 50}},
      {"a band across", {0, 0, 0, 0}, {0, 40, kW, 7}},
      {"nested", {5, 5, 100, 60}, {kX + 10, kY - 10, 200, 30}},
      {"beside the picture", {0, 0, 0, 0}, {120, 0, 40, 120}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto scene = [&](bool opaque) {
      return Draw([&](VGLRenderer& r) {
        if (!tex.IsValid()) ASSERT_TRUE(tex.UploadBgra(texels.data(), kTw, kTh));
        tex.opaque = opaque;
        tex.SetNearestFilter(true);
        r.FillRect(0, 0, kW, kH, grey);
        if (row.outer[2] > 0) r.PushClip(row.outer[0], row.outer[1], row.outer[2], row.outer[3]);
        r.PushClip(row.inner[0], row.inner[1], row.inner[2], row.inner[3]);
        r.FillRoundRect(0, 0, kW, kH, 8, red);
        r.DrawShadow(kX, kY, kTw, kTh, 10, 0, 3, shade);
        r.DrawTexture(&tex, kX, kY, kTw, kTh);
        r.FillRect(kX + 5, kY + 5, 20, 20, green50);
        r.PopClip();
        if (row.outer[2] > 0) r.PopClip();
        r.FillRect(60, 40, 80, 60, green50);
      });
    };
    const Frame quad = scene(false);
    EXPECT_EQ(renderer_.TextureCopies(), 0);
    const Frame copied = scene(true);
    EXPECT_EQ(renderer_.TextureCopies(), strcmp(row.name, "beside the picture") == 0 ? 0 : 1);
    ASSERT_EQ(copied.bytes.Size(), quad.bytes.Size());
    int differing = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (memcmp(copied.At(x, y), quad.At(x, y), 4) != 0 && differing++ < 4)
          ADD_FAILURE() << copied.Describe(x, y) << " as a quad " << quad.Describe(x, y);
    EXPECT_EQ(differing, 0);
  }
  tex.Release();
}

// Under a clip that leaves no pixel (zero width or height, or nested clips
// that do not meet) nothing is sent to GL: fills, shapes, textures (copied or
// drawn) and clears are dropped, and the frame is the one drawn without them.
// So are batches wholly outside the clip.
TEST_F(GLRendererTest, DrawsUnderAnEmptyClipAreDropped) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  uint8_t texels[8 * 6 * 4];
  for (int i = 0; i < 48; ++i) {
    texels[i * 4] = uint8_t(i * 5);
    texels[i * 4 + 1] = uint8_t(200 - i);
    texels[i * 4 + 2] = 90;
    texels[i * 4 + 3] = 255;
  }
  VTexture tex;
  const VColor red{1, 0, 0, 1};
  struct Row {
    const char* name;
    int clips[2][4];
    int depth;
  } rows[] = {
      {"zero width", {{10, 10, 0, 50}}, 1},
      {"zero height", {{10, 10, 50, 0}}, 1},
      {"nested apart", {{0, 0, 40, 40}, {60, 60, 20, 20}}, 2},
  };
  auto paint = [&](VGLRenderer& r, const Row* row) {
    if (!tex.IsValid()) ASSERT_TRUE(tex.UploadBgra(texels, 8, 6));
    tex.opaque = true;
    tex.SetNearestFilter(true);
    r.FillRect(5, 5, 30, 30, red);
    if (!row) return;
    for (int i = 0; i < row->depth; ++i) r.PushClip(row->clips[i][0], row->clips[i][1], row->clips[i][2], row->clips[i][3]);
    r.Clear(0, 0, 1, 1);
    r.FillRect(0, 0, kW, kH, VColor{0, 1, 0, 1});
    r.FillRoundRect(0, 0, kW, kH, 9, VColor{1, 1, 0, 1});
    r.DrawTexture(&tex, 20, 20, 8, 6);
    r.DrawTexture(&tex, 30, 30, 50, 40);
    for (int i = 0; i < row->depth; ++i) r.PopClip();
  };
  const Frame plain = Draw([&](VGLRenderer& r) { paint(r, nullptr); });
  const int plainCalls = renderer_.DrawCalls();
  EXPECT_EQ(plainCalls, 2);  // the clear and the red rectangle
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Frame f = Draw([&](VGLRenderer& r) { paint(r, &row); });
    EXPECT_EQ(renderer_.DrawCalls(), plainCalls);
    EXPECT_EQ(renderer_.TextureCopies(), 0);
    ASSERT_EQ(f.bytes.Size(), plain.bytes.Size());
    EXPECT_EQ(memcmp(f.bytes.Data(), plain.bytes.Data(), f.bytes.Size()), 0);
  }
  // Shapes wholly outside a clip with pixels are dropped too; one reaching
  // into it is drawn there only.
  const Frame away = Draw([&](VGLRenderer& r) {
    paint(r, nullptr);
    r.PushClip(100, 80, 20, 20);
    r.FillRect(5, 5, 30, 30, VColor{0, 1, 0, 1});
    r.FillRoundRect(10, 10, 40, 40, 9, VColor{1, 1, 0, 1});
    r.DrawTexture(&tex, 30, 30, 50, 40);
    r.PopClip();
  });
  EXPECT_EQ(renderer_.DrawCalls(), plainCalls);
  EXPECT_EQ(memcmp(away.bytes.Data(), plain.bytes.Data(), away.bytes.Size()), 0);
  const Frame reaching = Draw([&](VGLRenderer& r) {
    paint(r, nullptr);
    r.PushClip(100, 80, 20, 20);
    r.FillRect(90, 70, 12, 11, VColor{0, 1, 0, 1});
    r.PopClip();
  });
  EXPECT_EQ(renderer_.DrawCalls(), plainCalls + 1);
  EXPECT_EQ(reaching.Describe(100, 80), "(100,80) = 0 255 0");
  EXPECT_EQ(reaching.Describe(101, 80), "(101,80) = 0 255 0");
  EXPECT_EQ(reaching.Describe(99, 79), "(99,79) = 0 0 0");
  EXPECT_EQ(reaching.Describe(102, 80), "(102,80) = 0 0 0");
  // A clip with pixels draws them.
  Draw([&](VGLRenderer& r) {
    paint(r, nullptr);
    r.PushClip(0, 0, 40, 40);
    r.DrawTexture(&tex, 20, 20, 8, 6);
    r.PopClip();
  });
  EXPECT_EQ(renderer_.DrawCalls(), plainCalls + 1);
  EXPECT_EQ(renderer_.TextureCopies(), 1);
  tex.Release();
}

TEST_F(GLRendererTest, FrameCaptureHoldsTheLastFrame) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  VBytes px;
  int w = 0, h = 0;
  renderer_.SetFrameCapture(false);
  EXPECT_FALSE(renderer_.GetCapturedFrame(&px, &w, &h));
  renderer_.BeginFrame();
  renderer_.Clear(0, 1, 0, 1);
  renderer_.EndFrame();
  EXPECT_FALSE(renderer_.GetCapturedFrame(&px, &w, &h));  // capture was off
  renderer_.SetFrameCapture(true);
  renderer_.BeginFrame();
  renderer_.Clear(0, 0, 0, 1);
  renderer_.FillRect(0, 0, kW, 1, VColor{1, 0, 0, 1});  // the top row
  renderer_.EndFrame();
  ASSERT_TRUE(renderer_.GetCapturedFrame(&px, &w, &h));
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  ASSERT_EQ(px.Size(), uint32_t(kW * kH * 4));
  EXPECT_EQ(px.Data()[0], 255);                                    // rows run top-down
  EXPECT_EQ(px.Data()[size_t(kW) * 4 * (kH - 1)], 0);              // bottom row
  EXPECT_EQ(px.Data()[3], 255);
  renderer_.SetFrameCapture(false);
  EXPECT_FALSE(renderer_.GetCapturedFrame(&px, &w, &h));
}

namespace {
const char* g_blockedName;
void* BlockOne(const char* name) {
  return g_blockedName && strcmp(name, g_blockedName) == 0 ? nullptr : GLGetProcAddress(name);
}
}  // namespace

TEST_F(GLRendererTest, InitFailsWithoutEntryPoints) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(Open(1));
  g_blockedName = "glGenVertexArrays";
  SetGLProcLookupHookForTest(BlockOne);
  bool ok = renderer_.Init(w_, c_);
  SetGLProcLookupHookForTest(nullptr);
  g_blockedName = nullptr;
  EXPECT_FALSE(ok);
  EXPECT_FALSE(renderer_.HasShaders());
  // Nothing is drawn through a renderer whose programs are missing.
  renderer_.BeginFrame();
  renderer_.FillRect(0, 0, 10, 10, VColor{1, 1, 1, 1});
  renderer_.EndFrame();
  EXPECT_TRUE(renderer_.Init(w_, c_));
  EXPECT_TRUE(renderer_.HasShaders());
}
