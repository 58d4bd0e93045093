// A remote update that changes a small block repaints only the window region
// the change reaches, into the renderer's kept frame (offscreen, or the back
// buffer where the platform keeps it); the frame the window then shows must
// equal a full repaint of the same state, pixel for pixel,
// with a translucent widget painted over the picture (painting order) and
// both for the fitted (filtered) and the 1:1 picture.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VGLPainter.h"
#include "VAllocator.h"
#include "VGlobals.h"
#include "VModalOverlay.h"
#include "VLanguage.h"
#include "VNCUiTexts.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VGLRenderer.h"
#include "VNCAppState.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VPainter.h"
#include "VRedraw.h"
#include "VTexture.h"
#include "VUIRoot.h"
#include "VUIWindow.h"
#include "VGLContext.h"

using namespace tavrix;
using velmo::VBytes;
using velmo::VString;

namespace {

constexpr int kW = 480, kH = 360;

// A panel painted after the canvas, partly over the picture.
class Veil : public velmo::VWidget {
 public:
  void Paint(velmo::VPainter* p) override {
    int x = 0, y = 0, w = 0, h = 0;
    GetAbsoluteRect(&x, &y, &w, &h);
    p->FillRoundRect(x, y, w, h, 6, velmo::VColor{0.9f, 0.3f, 0.1f, 0.5f});
  }
};

void Pattern(VNCSession& s, int w, int h) {
  ASSERT_TRUE(s.framebuffer.Reset(w, h));
  uint8_t* p = s.framebuffer.MutablePixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p + (size_t(y) * w + x) * 4;
      q[0] = uint8_t(x * 7);
      q[1] = uint8_t(y * 3);
      q[2] = uint8_t(x ^ y);
      q[3] = 255;
    }
  s.status.frameCount += 1;
}

void ChangeBlock(VNCSession& s, int x, int y, int w, int h) {
  const int fbw = s.framebuffer.width;
  uint8_t* p = s.framebuffer.MutablePixels();
  for (int row = y; row < y + h; ++row)
    for (int col = x; col < x + w; ++col) {
      uint8_t* q = p + (size_t(row) * fbw + col) * 4;
      q[0] = 255 - q[0];
      q[1] = uint8_t(row * 11);
      q[2] = 200;
    }
  VNCDamage damage;
  damage.Add(x, y, w, h, fbw, s.framebuffer.height);
  s.PublishUpdateForTest(damage);
}

VBytes Captured(velmo::VGLRenderer& r) {
  VBytes px;
  int w = 0, h = 0;
  EXPECT_TRUE(r.GetCapturedFrame(&px, &w, &h));
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  return px;
}

// The kept frame lives in the renderer's offscreen buffer (retained) or in
// the back buffer itself (partial present, where the platform copies
// rectangles to the window or its swaps keep the back buffer).
enum class Kept { Offscreen, BackBuffer };

void PartialUpdateEqualsFullRepaint(Kept kept) {
  const char* d = getenv("DISPLAY");
#ifndef _WIN32
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY: the frames need an X server";
#endif
  (void)d;
  velmo::VUIWindow window;
  velmo::VGLContext context;
  if (!window.Create(VString("redraw"), kW, kH, 0)) GTEST_SKIP() << "no window";
  window.Show();
  context.wantCoreProfile = 1;
  if (!context.Create(&window)) GTEST_SKIP() << "no OpenGL context";
  velmo::VGLRenderer renderer;
  ASSERT_TRUE(renderer.Init(&window, &context));
  renderer.SetFrameCapture(true);
  if (kept == Kept::Offscreen)
    renderer.SetRetainedFrame(true);
  else
    renderer.SetPartialPresent(true);
  // Without a way to keep the back buffer every frame is painted whole.
  const bool partial =
      kept == Kept::Offscreen || context.CanPresentRegion() || context.SwapKeepsBackBuffer();
  velmo::VGLPainter painter(&renderer);

  for (bool fit : {true, false}) {
    SCOPED_TRACE(fit ? "fitted" : "1:1");
    VNCSession session;
    session.status.state = Session_Connected;
    Pattern(session, 320, 240);
    velmo::VWidget* top = new velmo::VWidget;
    VNCCanvas* canvas = new VNCCanvas;
    Veil* veil = new Veil;
    top->SetBounds(0, 0, kW, kH);
    canvas->SetBounds(30, 20, 420, 320);
    veil->SetBounds(100, 60, 120, 40);
    canvas->session = &session;
    canvas->fitToWindow = fit;
    top->AddChild(canvas);
    top->AddChild(veil);
    velmo::VUIRoot root;
    root.SetRoot(top);
    // The window's canvas: region frames clear only around its picture.
    remoteCanvas = canvas;

    velmo::VRedraw::Reset();
    ASSERT_TRUE(canvas->UpdateTexture(&session));
    PaintWindowFrame(&renderer, &root, &painter);
    velmo::VRedraw::FrameDone(1);
    EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
    int64_t t = 2;
    if (kept == Kept::BackBuffer && context.CanPresentRegion() && !context.SwapKeepsBackBuffer()) {
      // The full frame was swapped, leaving the back buffer undefined: the
      // first small change repaints the window and copies it, so that the
      // back buffer holds it for the next.
      EXPECT_TRUE(renderer.LastFrameSwapped());
      ChangeBlock(session, 200, 200, 16, 16);
      ASSERT_TRUE(canvas->UpdateTexture(&session));
      PaintWindowFrame(&renderer, &root, &painter);
      velmo::VRedraw::FrameDone(t++);
      EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
      EXPECT_FALSE(renderer.LastFrameSwapped());
    }
    const VBytes before = Captured(renderer);

    // A 16x16 change under the veil's edge.
    ChangeBlock(session, 60, 30, 16, 16);
    const uint64_t texels = velmo::VTexture::TexelsUploadedForTest();
    ASSERT_TRUE(canvas->UpdateTexture(&session));
    EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - texels, 256u);
    velmo::VRedraw::Region regions[velmo::VRedraw::kMaxRegions];
    ASSERT_EQ(velmo::VRedraw::PendingRegions(regions, velmo::VRedraw::kMaxRegions), 1);
    ASSERT_TRUE(velmo::VRedraw::IsFrameDue(t));
    PaintWindowFrame(&renderer, &root, &painter);
    velmo::VRedraw::FrameDone(t++);
    const int64_t drawn = renderer.RepaintedPixels();
    if (partial) {
      EXPECT_GE(drawn, 16 * 16);
      EXPECT_LE(drawn * 100, int64_t(kW) * kH);  // well under 1% of the window
    } else {
      EXPECT_EQ(drawn, int64_t(kW) * kH);
    }
    if (kept == Kept::BackBuffer && context.CanPresentRegion())
      EXPECT_EQ(renderer.PresentedPixels(), drawn);
    const VBytes partial = Captured(renderer);
    EXPECT_NE(memcmp(partial.Data(), before.Data(), before.Size()), 0) << "the change must show";

    velmo::VRedraw::Invalidate();
    EXPECT_EQ(velmo::VRedraw::PendingRegions(regions, velmo::VRedraw::kMaxRegions), 0);
    PaintWindowFrame(&renderer, &root, &painter);
    velmo::VRedraw::FrameDone(t++);
    EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
    const VBytes full = Captured(renderer);
    ASSERT_EQ(partial.Size(), full.Size());
    int differing = 0, firstX = -1, firstY = -1;
    for (uint32_t i = 0; i < full.Size(); i += 4)
      if (memcmp(partial.Data() + i, full.Data() + i, 3) != 0 && differing++ == 0) {
        firstX = int(i / 4) % kW;
        firstY = int(i / 4) / kW;
      }
    EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;

    root.SetRoot(nullptr);
    remoteCanvas = nullptr;
    delete veil;
    delete canvas;
    delete top;
  }
  renderer.Release();
  context.Release();
  window.Destroy();
}

TEST(CanvasRedraw, PartialUpdateEqualsFullRepaint) { PartialUpdateEqualsFullRepaint(Kept::Offscreen); }

TEST(CanvasRedraw, PartialPresentUpdateEqualsFullRepaint) {
  PartialUpdateEqualsFullRepaint(Kept::BackBuffer);
}

// A frame that repaints one region paints only the widgets that can reach
// it. The viewer's whole window (its own widget tree, fonts and layout, and
// again with the about card open) is swept with regions: each is first
// filled with magenta, then repainted as a region frame, and the window must
// equal the full repaint. A widget left out that paints there shows.
TEST(CanvasRedraw, RegionFramesOfTheWholeWindowEqualAFullRepaint) {
  const char* d = getenv("DISPLAY");
#ifndef _WIN32
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY: the frames need an X server";
#endif
  (void)d;
  constexpr int kWinW = 1320, kWinH = 820;
  velmo::RuntimeInit();
  velmo::RunStaticInitializers();
  velmo::VTrueType fonts[3];
  const float sizes[3] = {16, 14, 20};
  for (int i = 0; i < 3; ++i)
    if (!fonts[i].LoadSystemDefault(sizes[i])) {
      const char* ci = getenv("CI");
      if (ci && strcmp(ci, "true") == 0) FAIL() << "the system UI fonts do not load";
      GTEST_SKIP() << "the system UI fonts do not load";
    }
  velmo::VUIWindow window;
  velmo::VGLContext context;
  if (!window.Create(VString("regions"), kWinW, kWinH, 0)) GTEST_SKIP() << "no window";
  window.Show();
  context.wantCoreProfile = 1;
  if (!context.Create(&window)) GTEST_SKIP() << "no OpenGL context";
  velmo::VGLRenderer renderer;
  ASSERT_TRUE(renderer.Init(&window, &context));
  // The offscreen kept frame exists on every platform with shaders.
  renderer.SetRetainedFrame(true);
  velmo::VGLPainter painter(&renderer);

  velmo::SetTranslationTable(kUiTexts, kUiTextCount);
  velmo::SetLanguage(velmo::Language_Chinese);
  isDark = true;
  sidebarVisible = true;
  velmo::VTheme::SetCurrent(DarkTheme());
  uiScale = 1.0f;
  uiFont = &fonts[0];
  smallFont = &fonts[1];
  titleFont = &fonts[2];
  uiRenderer = &renderer;
  BuildWidgetTree(kWinW, kWinH);
  ASSERT_NE(rootWidget, nullptr);
  LayoutWindow(kWinW, kWinH);
  NewBookmarkForm();
  velmo::VUIRoot root;
  root.SetRoot(rootWidget);

  auto capture = [&]() {
    VBytes px;
    int w = 0, h = 0;
    EXPECT_TRUE(renderer.GetCapturedFrame(&px, &w, &h));
    EXPECT_EQ(w, kWinW);
    EXPECT_EQ(h, kWinH);
    return px;
  };
  for (bool about : {false, true}) {
    SCOPED_TRACE(about ? "about card open" : "main window");
    if (aboutOverlay) aboutOverlay->visible = about;
    velmo::VRedraw::Reset();
    renderer.SetFrameCapture(true);
    PaintWindowFrame(&renderer, &root, &painter);
    const VBytes full = capture();
    ASSERT_EQ(full.Size(), size_t(kWinW) * kWinH * 4);
    const int step = about ? 128 : 96;
    int failures = 0;
    for (int y = 0; y < kWinH && failures < 3; y += step)
      for (int x = 0; x < kWinW && failures < 3; x += step) {
        renderer.SetFrameCapture(false);
        renderer.BeginFrame();
        ASSERT_TRUE(renderer.CanRepaintRegions());
        renderer.SetFrameRegion(x, y, step, step);
        renderer.Clear(1.0f, 0.0f, 1.0f, 1.0f);
        renderer.EndFrame();
        renderer.SetFrameCapture(true);
        velmo::VRedraw::Reset();
        velmo::VRedraw::InvalidateRegion(x, y, step, step);
        PaintWindowFrame(&renderer, &root, &painter);
        ASSERT_LT(renderer.RepaintedPixels(), int64_t(kWinW) * kWinH);
        const VBytes region = capture();
        int differing = 0, firstX = -1, firstY = -1;
        for (uint32_t i = 0; i < full.Size(); i += 4)
          if (memcmp(region.Data() + i, full.Data() + i, 3) != 0 && differing++ == 0) {
            firstX = int(i / 4) % kWinW;
            firstY = int(i / 4) / kWinW;
          }
        EXPECT_EQ(differing, 0) << "region " << x << "," << y << ": first at " << firstX << "," << firstY;
        if (differing) ++failures;
      }
  }
  velmo::VRedraw::Reset();
  root.SetRoot(nullptr);
  DestroyWidgetTree();
  uiFont = smallFont = titleFont = nullptr;
  uiRenderer = nullptr;
  velmo::SetLanguage(velmo::Language_Auto);
  renderer.Release();
  context.Release();
  window.Destroy();
}

// An opaque picture is drawn over the window's background alone: the canvas
// background and the picture's shadow go only to the bands around it. The
// frame must equal the one painted with both under the picture, fitted and
// 1:1 (a picture larger than the widget, scrolled, shown in part), with a
// translucent widget over it; a picture holding transparent pixels keeps
// the full painting.
TEST(CanvasRedraw, OpaquePictureFrameEqualsFullLayering) {
  const char* d = getenv("DISPLAY");
#ifndef _WIN32
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY: the frames need an X server";
#endif
  (void)d;
  velmo::VUIWindow window;
  velmo::VGLContext context;
  if (!window.Create(VString("layering"), kW, kH, 0)) GTEST_SKIP() << "no window";
  window.Show();
  context.wantCoreProfile = 1;
  if (!context.Create(&window)) GTEST_SKIP() << "no OpenGL context";
  velmo::VGLRenderer renderer;
  ASSERT_TRUE(renderer.Init(&window, &context));
  renderer.SetFrameCapture(true);
  velmo::VGLPainter painter(&renderer);

  struct Case {
    bool fit;
    int fbWidth, fbHeight;
  } cases[] = {{true, 320, 240}, {false, 320, 240}, {false, 600, 400}, {true, 900, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fit ? "fitted " : "1:1 ") << c.fbWidth << "x" << c.fbHeight);
    VNCSession session;
    session.status.state = Session_Connected;
    Pattern(session, c.fbWidth, c.fbHeight);
    velmo::VWidget* top = new velmo::VWidget;
    VNCCanvas* canvas = new VNCCanvas;
    Veil* veil = new Veil;
    top->SetBounds(0, 0, kW, kH);
    canvas->SetBounds(30, 20, 420, 320);
    veil->SetBounds(100, 60, 120, 40);
    canvas->session = &session;
    canvas->fitToWindow = c.fit;
    canvas->scrollX = 40;
    canvas->scrollY = 25;
    top->AddChild(canvas);
    top->AddChild(veil);
    velmo::VUIRoot root;
    root.SetRoot(top);

    velmo::VRedraw::Reset();
    ASSERT_TRUE(canvas->UpdateTexture(&session));
    EXPECT_TRUE(canvas->pictureOpaque);
    PaintWindowFrame(&renderer, &root, &painter);
    const VBytes banded = Captured(renderer);
    canvas->pictureOpaque = false;  // everything under the picture drawn too
    PaintWindowFrame(&renderer, &root, &painter);
    const VBytes layered = Captured(renderer);
    ASSERT_EQ(banded.Size(), layered.Size());
    int differing = 0, firstX = -1, firstY = -1;
    for (uint32_t i = 0; i < layered.Size(); i += 4)
      if (memcmp(banded.Data() + i, layered.Data() + i, 3) != 0 && differing++ == 0) {
        firstX = int(i / 4) % kW;
        firstY = int(i / 4) / kW;
      }
    EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;

    // Grown before its new part arrived: the new pixels are transparent.
    ASSERT_TRUE(session.framebuffer.Resize(c.fbWidth + 8, c.fbHeight));
    session.status.frameCount += 1;
    ASSERT_TRUE(canvas->UpdateTexture(&session));
    EXPECT_FALSE(canvas->pictureOpaque);

    root.SetRoot(nullptr);
    delete veil;
    delete canvas;
    delete top;
  }
  renderer.Release();
  context.Release();
  window.Destroy();
}

}  // namespace

namespace {

// Region frames clear the background only around the part the opaque remote
// picture paints again. Regions across each edge of the picture (and one
// inside it, one outside it), after the kept frame there was spoilt with
// magenta, must come back equal to a full repaint: a clear left out beside
// the picture would leave magenta showing.
TEST(CanvasRedraw, RegionsAcrossThePictureEdgeEqualAFullRepaint) {
  const char* d = getenv("DISPLAY");
#ifndef _WIN32
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY: the frames need an X server";
#endif
  (void)d;
  velmo::VUIWindow window;
  velmo::VGLContext context;
  if (!window.Create(VString("edges"), kW, kH, 0)) GTEST_SKIP() << "no window";
  window.Show();
  context.wantCoreProfile = 1;
  if (!context.Create(&window)) GTEST_SKIP() << "no OpenGL context";
  velmo::VGLRenderer renderer;
  ASSERT_TRUE(renderer.Init(&window, &context));
  renderer.SetRetainedFrame(true);
  velmo::VGLPainter painter(&renderer);
  for (bool fit : {true, false}) {
    SCOPED_TRACE(fit ? "fitted" : "1:1");
    VNCSession session;
    session.status.state = Session_Connected;
    Pattern(session, 300, 200);
    velmo::VWidget top;
    VNCCanvas canvas;
    Veil veil;
    top.SetBounds(0, 0, kW, kH);
    canvas.SetBounds(30, 20, 420, 320);
    veil.SetBounds(100, 60, 120, 40);
    canvas.session = &session;
    canvas.fitToWindow = fit;
    top.AddChild(&canvas);
    top.AddChild(&veil);
    velmo::VUIRoot root;
    root.SetRoot(&top);
    remoteCanvas = &canvas;
    velmo::VRedraw::Reset();
    ASSERT_TRUE(canvas.UpdateTexture(&session));
    renderer.SetFrameCapture(true);
    PaintWindowFrame(&renderer, &root, &painter);
    const VBytes full = Captured(renderer);
    const int px = canvas.displayX, py = canvas.displayY, pw = canvas.displayWidth, ph = canvas.displayHeight;
    ASSERT_GT(pw, 0);
    const struct {
      int x, y, w, h;
    } regions[] = {{px - 10, py + 20, 30, 30},      {px + pw - 20, py + 30, 30, 30}, {px + 40, py - 10, 30, 30},
                   {px + 50, py + ph - 20, 30, 30}, {px - 8, py - 8, 24, 24},        {px + 60, py + 50, 40, 40},
                   {px - 25, py + 60, 20, 20},      {px - 12, py - 12, pw + 24, ph + 24}};
    for (const auto& r : regions) {
      SCOPED_TRACE(testing::Message() << "region " << r.x << "," << r.y << " " << r.w << "x" << r.h);
      renderer.SetFrameCapture(false);
      renderer.BeginFrame();
      ASSERT_TRUE(renderer.CanRepaintRegions());
      renderer.SetFrameRegion(r.x, r.y, r.w, r.h);
      renderer.Clear(1.0f, 0.0f, 1.0f, 1.0f);
      renderer.EndFrame();
      renderer.SetFrameCapture(true);
      velmo::VRedraw::Reset();
      velmo::VRedraw::InvalidateRegion(r.x, r.y, r.w, r.h);
      PaintWindowFrame(&renderer, &root, &painter);
      ASSERT_LT(renderer.RepaintedPixels(), int64_t(kW) * kH);
      const VBytes shown = Captured(renderer);
      int differing = 0, firstX = -1, firstY = -1;
      for (uint32_t i = 0; i < full.Size(); i += 4)
        if (memcmp(shown.Data() + i, full.Data() + i, 3) != 0 && differing++ == 0) {
          firstX = int(i / 4) % kW;
          firstY = int(i / 4) / kW;
        }
      EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
    }
    velmo::VRedraw::Reset();
    root.SetRoot(nullptr);
    remoteCanvas = nullptr;
    top.RemoveChild(&canvas);
    top.RemoveChild(&veil);
  }
  renderer.Release();
  context.Release();
  window.Destroy();
}

}  // namespace
