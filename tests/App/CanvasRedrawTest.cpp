// A remote update that changes a small block repaints only the window region
// the change reaches, into the renderer's kept frame (offscreen, or the back
// buffer where the platform keeps it); the frame the window then shows must
// equal a full repaint of the same state, pixel for pixel,
// with a translucent widget painted over the picture (painting order) and
// both for the fitted (filtered) and the 1:1 picture.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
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
#include "CanvasScene.h"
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
using namespace canvastest;
using velmo::VBytes;
using velmo::VString;

namespace {

VBytes Captured(velmo::VGLRenderer& r) {
  VBytes px;
  int w = 0, h = 0;
  EXPECT_TRUE(r.GetCapturedFrame(&px, &w, &h));
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  return px;
}

// "" when two captured frames of the window show the same colours.
std::string Differing(const VBytes& a, const VBytes& b, int width) {
  return canvastest::Differing(a.Data(), a.Size(), b.Data(), b.Size(), 4, width);
}

// A shown window with a core-profile context and a renderer on it.
struct GLWindow {
  velmo::VUIWindow window;
  velmo::VGLContext context;
  velmo::VGLRenderer renderer;
  const char* missing = "";

  // False, with what the machine lacks in missing (the test skips), when
  // there is no window or OpenGL context to paint into.
  bool Open(const char* title, int w, int h) {
#ifndef _WIN32
    const char* d = getenv("DISPLAY");
    if (!d || !*d) {
      missing = "no DISPLAY: the frames need an X server";
      return false;
    }
#endif
    if (!window.Create(VString(title), w, h, 0)) {
      missing = "no window";
      return false;
    }
    window.Show();
    context.wantCoreProfile = 1;
    if (!context.Create(&window)) {
      missing = "no OpenGL context";
      return false;
    }
    return true;
  }
};

// The runtime comes up before the members of a test window are made.
struct RuntimeFirst {
  RuntimeFirst() {
    velmo::RuntimeInit();
    velmo::RunStaticInitializers();
  }
};

// The viewer's whole window in a window of its own: the UI fonts, a
// renderer with the offscreen kept frame, the Chinese texts, the given
// theme and the laid-out widget tree with the new-host form.
struct WholeWindow : RuntimeFirst {
  static constexpr int kWinW = 1320, kWinH = 820;
  enum Result { Ready, NoWindow, NoFonts, Broken };
  velmo::VTrueType fonts[3];
  GLWindow gl;
  velmo::VUIRoot root;
  std::string why;

  Result Open(const char* title, bool dark) {
    // The display first: without one the fonts are not looked for.
    if (!gl.Open(title, kWinW, kWinH)) return why = gl.missing, NoWindow;
    const float sizes[3] = {16, 14, 20};
    for (int i = 0; i < 3; ++i)
      if (!fonts[i].LoadSystemDefault(sizes[i])) return why = "the system UI fonts do not load", NoFonts;
    if (!gl.renderer.Init(&gl.window, &gl.context)) return why = "the renderer does not start", Broken;
    // The offscreen kept frame exists on every platform with shaders.
    gl.renderer.SetRetainedFrame(true);
    velmo::SetTranslationTable(kUiTexts, kUiTextCount);
    velmo::SetLanguage(velmo::Language_Chinese);
    isDark = dark;
    sidebarVisible = true;
    velmo::VTheme::SetCurrent(dark ? DarkTheme() : LightTheme());
    uiScale = 1.0f;
    uiFont = &fonts[0];
    smallFont = &fonts[1];
    titleFont = &fonts[2];
    uiRenderer = &gl.renderer;
    BuildWidgetTree(kWinW, kWinH);
    if (!rootWidget) return why = "no widget tree", Broken;
    LayoutWindow(kWinW, kWinH);
    NewBookmarkForm();
    root.SetRoot(rootWidget);
    return Ready;
  }
};

// Opens the whole window or leaves the test: it skips where the machine
// has no display or OpenGL, or (outside CI) no UI fonts.
#define OPEN_WHOLE_WINDOW(ww, title, dark)                                 \
  switch ((ww).Open(title, dark)) {                                     \
    case WholeWindow::NoWindow: {                                       \
      GTEST_SKIP() << (ww).why;                                         \
    }                                                                   \
    case WholeWindow::NoFonts: {                                        \
      if (getenv("CI") && strcmp(getenv("CI"), "true") == 0) {          \
        FAIL() << (ww).why;                                             \
      }                                                                 \
      GTEST_SKIP() << (ww).why;                                         \
    }                                                                   \
    case WholeWindow::Broken: {                                         \
      FAIL() << (ww).why;                                               \
    }                                                                   \
    case WholeWindow::Ready:                                            \
      break;                                                            \
  }

// Spoils the kept frame in the rectangle with magenta, then repaints it as
// a region frame; a widget the region frame leaves out shows magenta there.
void RepaintSpoiltRegion(velmo::VGLRenderer& renderer, velmo::VUIRoot& root, velmo::VPainter& painter, int x,
                         int y, int w, int h, int64_t windowPixels) {
  renderer.SetFrameCapture(false);
  renderer.BeginFrame();
  ASSERT_TRUE(renderer.CanRepaintRegions());
  renderer.SetFrameRegion(x, y, w, h);
  renderer.Clear(1.0f, 0.0f, 1.0f, 1.0f);
  renderer.EndFrame();
  renderer.SetFrameCapture(true);
  velmo::VRedraw::Reset();
  velmo::VRedraw::InvalidateRegion(x, y, w, h);
  PaintWindowFrame(&renderer, &root, &painter);
  ASSERT_LT(renderer.RepaintedPixels(), windowPixels);
}

// The kept frame lives in the renderer's offscreen buffer (retained) or in
// the back buffer itself (partial present, where the platform copies
// rectangles to the window or its swaps keep the back buffer).
enum class Kept { Offscreen, BackBuffer };

void PartialUpdateEqualsFullRepaint(Kept kept) {
  GLWindow gl;
  if (!gl.Open("redraw", kW, kH)) GTEST_SKIP() << gl.missing;
  velmo::VGLContext& context = gl.context;
  velmo::VGLRenderer& renderer = gl.renderer;
  ASSERT_TRUE(renderer.Init(&gl.window, &context));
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
    Pattern(session, 320, 240);
    // The window's canvas: region frames clear only around its picture.
    CanvasScene scene(&session, fit, true);
    VNCCanvas* canvas = &scene.canvas;
    velmo::VUIRoot& root = scene.root;

    ASSERT_NO_FATAL_FAILURE(scene.PaintFirstFrame(&session, &renderer, &painter));
    EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
    int64_t t = 2;
    if (kept == Kept::BackBuffer && context.CanPresentRegion() && !context.SwapKeepsBackBuffer()) {
      // The full frame was swapped, leaving the back buffer undefined: the
      // first small change repaints the window and copies it, so that the
      // back buffer holds it for the next.
      EXPECT_TRUE(renderer.LastFrameSwapped());
      ChangeBlocks(session, {{200, 200}}, 0);
      ASSERT_TRUE(canvas->UpdateTexture(&session));
      PaintWindowFrame(&renderer, &root, &painter);
      velmo::VRedraw::FrameDone(t++);
      EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
      EXPECT_FALSE(renderer.LastFrameSwapped());
    }
    const VBytes before = Captured(renderer);

    // A 16x16 change under the veil's edge.
    ChangeBlocks(session, {{60, 30}}, 0);
    const uint64_t texels = velmo::VTexture::TexelsUploadedForTest();
    ASSERT_TRUE(canvas->UpdateTexture(&session));
    velmo::VRedraw::Region regions[velmo::VRedraw::kMaxRegions];
    ASSERT_EQ(velmo::VRedraw::PendingRegions(regions, velmo::VRedraw::kMaxRegions), 1);
    ASSERT_TRUE(velmo::VRedraw::IsFrameDue(t));
    PaintWindowFrame(&renderer, &root, &painter);
    velmo::VRedraw::FrameDone(t++);
    EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - texels, UpdateTexels(*canvas, {{60, 30}}));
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
    EXPECT_EQ(Differing(partial, full, kW), "");
  }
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
  constexpr int kWinW = WholeWindow::kWinW, kWinH = WholeWindow::kWinH;
  WholeWindow ww;
  OPEN_WHOLE_WINDOW(ww, "regions", true);
  velmo::VGLRenderer& renderer = ww.gl.renderer;
  velmo::VGLPainter painter(&renderer);
  velmo::VUIRoot& root = ww.root;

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
        ASSERT_NO_FATAL_FAILURE(
            RepaintSpoiltRegion(renderer, root, painter, x, y, step, step, int64_t(kWinW) * kWinH));
        const std::string differing = Differing(capture(), full, kWinW);
        EXPECT_EQ(differing, "") << "region " << x << "," << y;
        if (!differing.empty()) ++failures;
      }
  }
  velmo::VRedraw::Reset();
  root.SetRoot(nullptr);
  DestroyWidgetTree();
  uiFont = smallFont = titleFont = nullptr;
  uiRenderer = nullptr;
  velmo::SetLanguage(velmo::Language_Auto);
}

// An opaque picture is drawn over the window's background alone: the canvas
// background and the picture's shadow go only to the bands around it. The
// frame must equal the one painted with both under the picture, fitted and
// 1:1 (a picture larger than the widget, scrolled, shown in part), with a
// translucent widget over it; a picture holding transparent pixels keeps
// the full painting.
TEST(CanvasRedraw, OpaquePictureFrameEqualsFullLayering) {
  GLWindow gl;
  if (!gl.Open("layering", kW, kH)) GTEST_SKIP() << gl.missing;
  velmo::VGLRenderer& renderer = gl.renderer;
  ASSERT_TRUE(renderer.Init(&gl.window, &gl.context));
  renderer.SetFrameCapture(true);
  velmo::VGLPainter painter(&renderer);

  struct Case {
    bool fit;
    int fbWidth, fbHeight;
  } cases[] = {{true, 320, 240}, {false, 320, 240}, {false, 600, 400}, {true, 900, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fit ? "fitted " : "1:1 ") << c.fbWidth << "x" << c.fbHeight);
    VNCSession session;
    Pattern(session, c.fbWidth, c.fbHeight);
    CanvasScene scene(&session, c.fit, false);
    VNCCanvas* canvas = &scene.canvas;
    velmo::VUIRoot& root = scene.root;
    canvas->scrollX = 40;
    canvas->scrollY = 25;

    velmo::VRedraw::Reset();
    ASSERT_TRUE(canvas->UpdateTexture(&session));
    EXPECT_TRUE(canvas->pictureOpaque);
    PaintWindowFrame(&renderer, &root, &painter);
    const VBytes cpuScaled = Captured(renderer);
    // The bands against the layers, both with the picture filtered by GL.
    canvas->fitOnCpu = false;
    PaintWindowFrame(&renderer, &root, &painter);
    const VBytes banded = Captured(renderer);
    canvas->pictureOpaque = false;  // everything under the picture drawn too
    PaintWindowFrame(&renderer, &root, &painter);
    const VBytes layered = Captured(renderer);
    EXPECT_EQ(Differing(banded, layered, kW), "");
    // The picture scaled on the CPU: the same frame but for at most 1 per
    // channel inside the picture (the filter's rounding).
    ASSERT_EQ(cpuScaled.Size(), banded.Size());
    int outside = 0, worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* a = cpuScaled.Data() + (size_t(y) * kW + x) * 4;
        const uint8_t* b = banded.Data() + (size_t(y) * kW + x) * 4;
        const bool inside = x >= canvas->displayX && x < canvas->displayX + canvas->displayWidth &&
                            y >= canvas->displayY && y < canvas->displayY + canvas->displayHeight;
        for (int k = 0; k < 3; ++k) {
          if (!inside && a[k] != b[k]) ++outside;
          if (abs(a[k] - b[k]) > worst) worst = abs(a[k] - b[k]);
        }
      }
    EXPECT_EQ(outside, 0);
    EXPECT_LE(worst, 1);
    canvas->fitOnCpu = true;

    // Grown before its new part arrived: the new pixels are transparent.
    ASSERT_TRUE(session.framebuffer.Resize(c.fbWidth + 8, c.fbHeight));
    session.status.frameCount += 1;
    ASSERT_TRUE(canvas->UpdateTexture(&session));
    EXPECT_FALSE(canvas->pictureOpaque);
  }
}

// Region frames clear the background only around the part the opaque remote
// picture paints again. Regions across each edge of the picture (and one
// inside it, one outside it), after the kept frame there was spoilt with
// magenta, must come back equal to a full repaint: a clear left out beside
// the picture would leave magenta showing.
TEST(CanvasRedraw, RegionsAcrossThePictureEdgeEqualAFullRepaint) {
  GLWindow gl;
  if (!gl.Open("edges", kW, kH)) GTEST_SKIP() << gl.missing;
  velmo::VGLRenderer& renderer = gl.renderer;
  ASSERT_TRUE(renderer.Init(&gl.window, &gl.context));
  renderer.SetRetainedFrame(true);
  velmo::VGLPainter painter(&renderer);
  for (bool fit : {true, false}) {
    SCOPED_TRACE(fit ? "fitted" : "1:1");
    VNCSession session;
    Pattern(session, 300, 200);
    CanvasScene scene(&session, fit, true);
    VNCCanvas& canvas = scene.canvas;
    velmo::VUIRoot& root = scene.root;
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
      ASSERT_NO_FATAL_FAILURE(RepaintSpoiltRegion(renderer, root, painter, r.x, r.y, r.w, r.h, int64_t(kW) * kH));
      EXPECT_EQ(Differing(Captured(renderer), full, kW), "");
    }
    velmo::VRedraw::Reset();
  }
}

// A label's new text repaints the band its line lies in, from a line's
// height before the first code point that changed to a line's height past
// the wider text (the whole width when an elided label cuts either). The
// frame must equal the full repaint of the new text: digits in the middle
// of the information line, kerning pairs and a variation selector at the
// change, shorter, longer and empty texts, wide (CJK) text and a text too
// long for its label. The digits' frame must repaint less than the label.
TEST(CanvasRedraw, LabelTextChangesEqualAFullRepaint) {
  constexpr int kWinW = WholeWindow::kWinW, kWinH = WholeWindow::kWinH;
  WholeWindow ww;
  OPEN_WHOLE_WINDOW(ww, "labels", false);
  ASSERT_NE(infoLabel, nullptr);
  velmo::VGLRenderer& renderer = ww.gl.renderer;
  velmo::VGLPainter painter(&renderer);
  velmo::VUIRoot& root = ww.root;
  auto capture = [&]() {
    VBytes px;
    int w = 0, h = 0;
    EXPECT_TRUE(renderer.GetCapturedFrame(&px, &w, &h));
    return px;
  };
  const std::string info = "RFB 3.8 | None (1) | ZRLE | 1920x1080 | 30 FPS | 收 ";
  const std::string tooLong(400, 'W');
  const struct {
    velmo::Label* label;
    std::string before, after;
    bool narrower;  // the repainted band is narrower than the label
  } cases[] = {
      {infoLabel, info + "1234 KB / 发 5 KB", info + "1236 KB / 发 5 KB", true},
      {infoLabel, info + "99 KB / 发 5 KB", info + "100 KB / 发 5 KB", true},
      {infoLabel, "RFB 3.8 | 30 FPS", "RFB 3.8 | 29 FPS", true},
      {infoLabel, "WAVE To AVA", "WAVE To AVAT", false},
      {infoLabel, "WAVE To AVAT", "WAVE To AV", false},
      {infoLabel, "AWAY", "AVAY", false},
      {infoLabel, "Yo Ty", "Yo To", false},
      {infoLabel, "star \xE2\x98\x85", "star \xE2\x98\x85\xEF\xB8\x8F", false},
      {infoLabel, "已连接 · 桌面", "已连接 · 桌子", false},
      {infoLabel, "", "RFB 3.8", false},
      {infoLabel, "RFB 3.8", "", false},
      {statusLabel, tooLong, tooLong.substr(0, 399) + "V", false},
      {statusLabel, "short", tooLong, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.before + "\" -> \"" + c.after + "\"");
    c.label->text = VString(c.before.c_str());
    velmo::VRedraw::Reset();
    renderer.SetFrameCapture(false);
    PaintWindowFrame(&renderer, &root, &painter);
    ShowLabelText(c.label, VString(c.after.c_str()));
    velmo::VRedraw::Region regions[velmo::VRedraw::kMaxRegions];
    ASSERT_EQ(velmo::VRedraw::PendingRegions(regions, velmo::VRedraw::kMaxRegions), 1);
    int lx = 0, ly = 0, lw = 0, lh = 0;
    c.label->GetAbsoluteRect(&lx, &ly, &lw, &lh);
    if (c.narrower) EXPECT_LT(regions[0].w, lw);
    renderer.SetFrameCapture(true);
    PaintWindowFrame(&renderer, &root, &painter);
    ASSERT_LT(renderer.RepaintedPixels(), int64_t(kWinW) * kWinH);
    const VBytes partial = capture();
    velmo::VRedraw::Reset();
    PaintWindowFrame(&renderer, &root, &painter);
    EXPECT_EQ(Differing(partial, capture(), kWinW), "");
  }
  velmo::VRedraw::Reset();
  root.SetRoot(nullptr);
  DestroyWidgetTree();
  uiFont = smallFont = titleFont = nullptr;
  uiRenderer = nullptr;
  velmo::SetLanguage(velmo::Language_Auto);
}

}  // namespace
