// Partial present on a real window: where GLX copies rectangles of the back
// buffer to the window (GLX_MESA_copy_sub_buffer), a run of small remote
// changes repaints and sends only the regions they reach, and the window as
// the X server holds it (XGetImage) must then equal the window after a full
// repaint of the same state, pixel for pixel, fitted and 1:1, with a
// translucent widget over the picture. The test runs on an Xvfb of its own,
// so no other window can cover it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CanvasScene.h"
#include "PrivateXServer.h"
#include "VGLContext.h"
#include "VGLContextX11.h"
#include "VGLPainter.h"
#include "VGLRenderer.h"
#include "VNCAppState.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VPainter.h"
#include "VRedraw.h"
#include "VTexture.h"
#include "VUIDisplayX11.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

using namespace tavrix;
using namespace canvastest;
using velmo::VString;

namespace {

testsupport::PrivateXServer g_server;
bool g_ready = false;

class ServerEnvironment : public testing::Environment {
 public:
  void SetUp() override { g_ready = g_server.Start() && velmo::X11Display() != nullptr; }
  void TearDown() override { g_server.Stop(); }
};

testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new ServerEnvironment);

bool InCi() {
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The window's pixels as the X server holds them, RGB rows top-down.
std::vector<uint8_t> Shown(Window window) {
  std::vector<uint8_t> out;
  Display* dpy = velmo::X11Display();
  XSync(dpy, False);
  XImage* image = XGetImage(dpy, window, 0, 0, kW, kH, AllPlanes, ZPixmap);
  if (!image) return out;
  out.resize(size_t(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned long px = XGetPixel(image, x, y);
      uint8_t* o = &out[(size_t(y) * kW + x) * 3];
      o[0] = uint8_t((px & image->red_mask) >> 16);
      o[1] = uint8_t((px & image->green_mask) >> 8);
      o[2] = uint8_t(px & image->blue_mask);
    }
  XDestroyImage(image);
  return out;
}

// "" when the two windows' pixels are equal, else where they first differ
// and how many do.
std::string Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return canvastest::Differing(a.data(), a.size(), b.data(), b.size(), 3, kW);
}

// Makes a window of kW x kH on the private server, mapped and viewable,
// with a core context; false when it cannot.
bool OpenWindow(velmo::VUIWindow& window, velmo::VGLContext& context, Window* xid) {
  if (!window.Create(VString("present"), kW, kH, 0)) return false;
  window.Show();
  Display* dpy = velmo::X11Display();
  *xid = velmo::X11WindowOf(&window);
  if (*xid == Window(0)) return false;
  // Mapped and viewable before any frame counts (no window manager here).
  bool viewable = false;
  for (int64_t end = NowMs() + 30000; !viewable && NowMs() < end;) {
    velmo::VUIEvent event;
    while (window.PollEvent(&event)) {
    }
    XWindowAttributes attrs;
    viewable = XGetWindowAttributes(dpy, *xid, &attrs) && attrs.map_state == IsViewable;
    if (!viewable) usleep(20000);
  }
  if (!viewable) return false;
  context.wantCoreProfile = 1;
  return context.Create(&window);
}

TEST(CanvasPresent, PartialUpdatesShowTheFullRepaint) {
  if (!g_ready) {
    if (InCi()) FAIL() << "no private Xvfb";
    GTEST_SKIP() << "no private Xvfb";
  }
  velmo::VUIWindow window;
  velmo::VGLContext context;
  Window xid = 0;
  ASSERT_TRUE(OpenWindow(window, context, &xid));
  Display* dpy = velmo::X11Display();
  if (!context.CanPresentRegion()) GTEST_SKIP() << "GLX_MESA_copy_sub_buffer not offered";
  velmo::VGLRenderer renderer;
  ASSERT_TRUE(renderer.Init(&window, &context));
  renderer.SetPartialPresent(true);
  velmo::VGLPainter painter(&renderer);

  // Each round one update: under the veil's edge, the picture's corners,
  // two blocks far apart, the same block again.
  const std::vector<std::vector<Block>> rounds = {
      {{60, 30}}, {{0, 0}}, {{304, 224}}, {{96, 40}, {250, 180}}, {{60, 30}}, {{150, 100}}};
  for (bool fit : {true, false}) {
    SCOPED_TRACE(fit ? "fitted" : "1:1");
    VNCSession session;
    Pattern(session, 320, 240);
    // The window's canvas: region frames clear only around its picture.
    CanvasScene scene(&session, fit, true);
    VNCCanvas* canvas = &scene.canvas;
    velmo::VUIRoot& root = scene.root;

    ASSERT_NO_FATAL_FAILURE(scene.PaintFirstFrame(&session, &renderer, &painter));
    EXPECT_EQ(renderer.PresentedPixels(), int64_t(kW) * kH);
    EXPECT_TRUE(renderer.LastFrameSwapped());

    int64_t t = 2;
    int round = 0;
    if (!context.SwapKeepsBackBuffer()) {
      // The swap left the back buffer undefined: the first small change
      // repaints the window and copies it whole, keeping it for the next.
      ChangeBlocks(session, {{200, 200}}, ++round);
      ASSERT_TRUE(canvas->UpdateTexture(&session));
      PaintWindowFrame(&renderer, &root, &painter);
      velmo::VRedraw::FrameDone(t++);
      EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
      EXPECT_FALSE(renderer.LastFrameSwapped());
      EXPECT_FALSE(renderer.LastFramePresentedRegions());
    }
    const std::vector<uint8_t> before = Shown(xid);
    ASSERT_EQ(before.size(), size_t(kW) * kH * 3);
    for (const std::vector<Block>& blocks : rounds) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      ChangeBlocks(session, blocks, ++round);
      const uint64_t texels = velmo::VTexture::TexelsUploadedForTest();
      ASSERT_TRUE(canvas->UpdateTexture(&session));
      ASSERT_TRUE(velmo::VRedraw::IsFrameDue(t));
      PaintWindowFrame(&renderer, &root, &painter);
      velmo::VRedraw::FrameDone(t++);
      // Only the changed texels, or only the scaled pixels they reach.
      EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - texels, UpdateTexels(*canvas, blocks));
      EXPECT_TRUE(renderer.LastFramePresentedRegions());
      // A 16x16 change reaches a little more with the fitted picture's
      // filter; either way well under 1% of the window per block.
      const int64_t limit = int64_t(kW) * kH / 100 * int64_t(blocks.size());
      EXPECT_GE(renderer.RepaintedPixels(), 12 * 12 * int64_t(blocks.size()));
      EXPECT_LE(renderer.RepaintedPixels(), limit);
      EXPECT_EQ(renderer.PresentedPixels(), renderer.RepaintedPixels());
    }
    const std::vector<uint8_t> partial = Shown(xid);
    EXPECT_NE(partial, before) << "the changes must show";

    velmo::VRedraw::Invalidate();
    PaintWindowFrame(&renderer, &root, &painter);
    velmo::VRedraw::FrameDone(t++);
    EXPECT_FALSE(renderer.LastFramePresentedRegions());
    EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
    EXPECT_EQ(Differing(partial, Shown(xid)), "");
  }

  // A new size cannot use the kept back buffer: the next frame is whole.
  velmo::VRedraw::Reset();
  XResizeWindow(dpy, xid, kW - 40, kH - 20);
  XFlush(dpy);
  for (int64_t end = NowMs() + 30000; NowMs() < end;) {
    velmo::VUIEvent event;
    while (window.PollEvent(&event)) {
    }
    int w = 0, h = 0;
    window.GetClientSize(&w, &h);
    if (w == kW - 40) break;
    usleep(20000);
  }
  velmo::VRedraw::InvalidateRegion(10, 10, 16, 16);
  int w = 0, h = 0;
  window.GetClientSize(&w, &h);
  Veil veil;
  veil.SetBounds(0, 0, w, h);
  velmo::VUIRoot root;
  root.SetRoot(&veil);
  PaintWindowFrame(&renderer, &root, &painter);
  EXPECT_EQ(renderer.RepaintedPixels(), int64_t(w) * h);
  EXPECT_FALSE(renderer.LastFramePresentedRegions());
  // The frame is drawn and shown at the new size: the veil's rounded corner
  // sits at the new bottom right, the window's background beside it.
  XSync(dpy, False);
  XImage* image = XGetImage(dpy, xid, 0, 0, w, h, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  const unsigned long corner = XGetPixel(image, w - 1, h - 1);
  const unsigned long inside = XGetPixel(image, w - 8, h - 8);
  XDestroyImage(image);
  EXPECT_NE(corner, inside) << "the frame's bottom right is not at the window's";
  root.SetRoot(nullptr);

  renderer.Release();
  context.Release();
  window.Destroy();
}

// A large change is repainted and swapped; the small changes after it go
// back to copying rectangles (the first repainting the window when the swap
// left the back buffer undefined), and the window then equals a full
// repaint.
TEST(CanvasPresent, SmallChangesAfterASwapShowTheFullRepaint) {
  if (!g_ready) {
    if (InCi()) FAIL() << "no private Xvfb";
    GTEST_SKIP() << "no private Xvfb";
  }
  // Both kinds of configuration: one whose swap keeps the back buffer, and
  // one whose swap leaves it undefined.
  for (bool swapCopy : {true, false}) {
    SCOPED_TRACE(swapCopy ? "swap keeps the back buffer where offered" : "any swap method");
    velmo::SetGLPreferSwapCopyForTest(swapCopy);
    velmo::VUIWindow window;
    velmo::VGLContext context;
    Window xid = 0;
    const bool opened = OpenWindow(window, context, &xid);
    velmo::SetGLPreferSwapCopyForTest(true);
    ASSERT_TRUE(opened);
    if (!context.CanPresentRegion()) GTEST_SKIP() << "GLX_MESA_copy_sub_buffer not offered";
    const bool keeps = context.SwapKeepsBackBuffer();
    if (!swapCopy) EXPECT_FALSE(keeps);
    // Mesa offers configurations of every swap method with the extension.
    if (swapCopy && velmo::GLXOffersSwapCopy(velmo::X11Display(), DefaultScreen(velmo::X11Display())))
      EXPECT_TRUE(keeps);
    velmo::VGLRenderer renderer;
    ASSERT_TRUE(renderer.Init(&window, &context));
    renderer.SetPartialPresent(true);
    velmo::VGLPainter painter(&renderer);
    for (bool fit : {true, false}) {
      SCOPED_TRACE(fit ? "fitted" : "1:1");
      VNCSession session;
      Pattern(session, 400, 288);
      CanvasScene scene(&session, fit, true);
      VNCCanvas& canvas = scene.canvas;
      velmo::VUIRoot& root = scene.root;
      ASSERT_NO_FATAL_FAILURE(scene.PaintFirstFrame(&session, &renderer, &painter));
      int64_t t = 2;
      for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        // The whole picture changes: more than half the window, fitted and
        // 1:1.
        std::vector<Block> all;
        for (int y = 0; y < 288; y += 16)
          for (int x = 0; x < 400; x += 16) all.push_back(Block{x, y});
        ChangeBlocks(session, all, 1 + cycle * 3);
        ASSERT_TRUE(canvas.UpdateTexture(&session));
        PaintWindowFrame(&renderer, &root, &painter);
        velmo::VRedraw::FrameDone(t++);
        EXPECT_TRUE(renderer.LastFrameSwapped());
        EXPECT_EQ(renderer.PresentedPixels(), int64_t(kW) * kH);
        // The first small change after the swap: its region only when the
        // swap kept the back buffer, else the window repainted and copied
        // whole (not swapped), which keeps it for the next.
        ChangeBlocks(session, {{60, 30}}, 2 + cycle * 3);
        ASSERT_TRUE(canvas.UpdateTexture(&session));
        PaintWindowFrame(&renderer, &root, &painter);
        velmo::VRedraw::FrameDone(t++);
        EXPECT_FALSE(renderer.LastFrameSwapped());
        EXPECT_EQ(renderer.LastFramePresentedRegions(), keeps);
        if (!keeps) EXPECT_EQ(renderer.RepaintedPixels(), int64_t(kW) * kH);
        ChangeBlocks(session, {{250, 180}}, 3 + cycle * 3);
        ASSERT_TRUE(canvas.UpdateTexture(&session));
        PaintWindowFrame(&renderer, &root, &painter);
        velmo::VRedraw::FrameDone(t++);
        EXPECT_FALSE(renderer.LastFrameSwapped());
        EXPECT_TRUE(renderer.LastFramePresentedRegions());
        EXPECT_LE(renderer.PresentedPixels() * 100, int64_t(kW) * kH);
        const std::vector<uint8_t> shown = Shown(xid);
        velmo::VRedraw::Invalidate();
        PaintWindowFrame(&renderer, &root, &painter);
        velmo::VRedraw::FrameDone(t++);
        EXPECT_EQ(Differing(shown, Shown(xid)), "");
      }
    }
    renderer.Release();
    context.Release();
    window.Destroy();
  }
}

}  // namespace
