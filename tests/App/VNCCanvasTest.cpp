// The remote canvas: crop, fit, 1:1 and cursor geometry, window-to-remote
// mapping, edge scrolling, the picture copied out of a session (and never
// used when its byte count does not match), painting of the picture and of
// the not-connected card, and local input routed to a live session. The
// input a scripted RFB server receives is decoded from the bytes of the
// RFC 6143 client messages, independently of the framework's builders.
#include <gtest/gtest.h>

#include <algorithm>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "MockMacServer.h"
#include "VGLApi.h"
#include "VGLContext.h"
#include "VUIWindow.h"
#include "RecordingPainter.h"
#include "VPictureScale.h"
#include "VNCAppState.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VNCSessionTestServer.h"
#include "VShellServices.h"
#include "VThread.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "WireBytes.h"

using namespace tavrix;
using namespace sessiontest;
using velmo::VBytes;
using velmo::VString;
using velmo::VUIEvent;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

// ---- pure geometry ----------------------------------------------------------

TEST(CanvasGeometry, CropTable) {
  struct Row {
    int fbWidth, crop;
    int cropX, viewWidth;
    bool cropped;
  } rows[] = {
      {3840, MonitorCrop_Right, 1920, 1920, true},  // the right monitor of two 1920s
      {3840, MonitorCrop_Left, 0, 1920, true},
      {3840, MonitorCrop_All, 0, 3840, false},
      {1921, MonitorCrop_Left, 0, 960, true},  // odd widths: the right half gets the extra column
      {1921, MonitorCrop_Right, 960, 961, true},
      {4, MonitorCrop_Right, 2, 2, true},  // the narrowest split
      {3, MonitorCrop_Right, 0, 3, false},  // narrower than 4: always whole
      {3, MonitorCrop_Left, 0, 3, false},
      {1, MonitorCrop_Left, 0, 1, false},
      {1920, 7, 0, 1920, false},  // an unknown value shows everything
      {1920, -1, 0, 1920, false},
  };
  for (const Row& r : rows) {
    CanvasCrop c = ComputeCanvasCrop(r.fbWidth, 1080, r.crop);
    EXPECT_EQ(c.cropX, r.cropX) << r.fbWidth << " " << r.crop;
    EXPECT_EQ(c.viewWidth, r.viewWidth) << r.fbWidth << " " << r.crop;
    EXPECT_EQ(c.viewHeight, 1080) << r.fbWidth << " " << r.crop;
    EXPECT_EQ(c.cropped, r.cropped) << r.fbWidth << " " << r.crop;
  }
}

TEST(CanvasGeometry, FitTable) {
  struct Row {
    int x, y, w, h, vw, vh, inset;
    CanvasRect want;
  } rows[] = {
      // 1920x1080 in 1000x600: width-limited 992 x 558, centred vertically.
      {0, 0, 1000, 600, 1920, 1080, 4, {4, 21, 992, 558}},
      // The same at an offset.
      {360, 92, 1000, 600, 1920, 1080, 4, {364, 113, 992, 558}},
      // A tall picture is height-limited and centred horizontally.
      {0, 0, 1000, 600, 600, 1200, 4, {352, 4, 296, 592}},
      // Exactly the available aspect: the width branch (not strictly smaller).
      {0, 0, 808, 608, 800, 600, 4, {4, 4, 800, 600}},
      // Small pictures are scaled up to the available size.
      {0, 0, 1000, 600, 100, 50, 4, {4, 52, 992, 496}},
      // Available sizes below 32 fall back to the whole widget.
      {0, 0, 30, 20, 100, 100, 4, {5, 0, 20, 20}},
      {10, 10, 38, 100, 10, 10, 4, {10, 41, 38, 38}},
      // Extreme aspects keep at least one pixel.
      {0, 0, 100, 100, 8192, 1, 4, {4, 49, 92, 1}},
      {0, 0, 100, 100, 1, 8192, 4, {49, 4, 1, 92}},
      // At scale 2 the inset is 8.
      {0, 0, 1000, 600, 1920, 1080, 8, {8, 23, 984, 553}},
  };
  for (const Row& r : rows) {
    CanvasRect d = FitCanvasPicture(r.x, r.y, r.w, r.h, r.vw, r.vh, r.inset);
    EXPECT_EQ(d.x, r.want.x) << r.w << "x" << r.h << " " << r.vw << "x" << r.vh;
    EXPECT_EQ(d.y, r.want.y) << r.w << "x" << r.h << " " << r.vw << "x" << r.vh;
    EXPECT_EQ(d.width, r.want.width) << r.w << "x" << r.h << " " << r.vw << "x" << r.vh;
    EXPECT_EQ(d.height, r.want.height) << r.w << "x" << r.h << " " << r.vw << "x" << r.vh;
  }
}

TEST(CanvasGeometry, FitKeepsAspectWithinAPixel) {
  // Against a floating-point model over many widget and picture sizes.
  for (int w = 33; w < 900; w += 37)
    for (int h = 33; h < 700; h += 41)
      for (int vw : {1, 7, 640, 1920, 3840, 8192})
        for (int vh : {1, 5, 480, 1080, 2160}) {
          CanvasRect d = FitCanvasPicture(0, 0, w, h, vw, vh, 4);
          int aw = w - 8 < 32 ? w : w - 8, ah = h - 8 < 32 ? h : h - 8;
          double s = std::min(double(aw) / vw, double(ah) / vh);
          ASSERT_NEAR(d.width, std::max(1.0, vw * s), 1.0) << w << " " << h << " " << vw << " " << vh;
          ASSERT_NEAR(d.height, std::max(1.0, vh * s), 1.0) << w << " " << h << " " << vw << " " << vh;
          ASSERT_TRUE(d.width == aw || d.height == ah);
          ASSERT_LE(d.width, aw);
          ASSERT_LE(d.height, ah);
          ASSERT_EQ(d.x, (w - d.width) / 2);
          ASSERT_EQ(d.y, (h - d.height) / 2);
        }
}

TEST(CanvasGeometry, ActualSizeTable) {
  struct Row {
    int w, h, vw, vh, sx, sy;
    int wantX, wantY, wantSx, wantSy;
  } rows[] = {
      // Smaller than the widget: centred, scroll forced to 0.
      {1000, 700, 800, 600, 50, 60, 100, 50, 0, 0},
      // Wider: scroll clamped to 0..2000 - 992, picture starts at inset - scroll.
      {1000, 700, 2000, 600, 5000, 9, -1004, 50, 1008, 0},
      {1000, 700, 2000, 600, -5, 0, 4, 50, 0, 0},
      {1000, 700, 2000, 600, 300, 0, -296, 50, 300, 0},
      // Both axes larger.
      {1000, 700, 2000, 1500, 10, 10000, -6, -804, 10, 808},
      // Exactly the available width: no scrolling, centred.
      {1000, 700, 992, 600, 40, 0, 4, 50, 0, 0},
  };
  for (const Row& r : rows) {
    int sx = r.sx, sy = r.sy;
    CanvasRect d = ActualSizeCanvasPicture(0, 0, r.w, r.h, r.vw, r.vh, 4, &sx, &sy);
    EXPECT_EQ(d.x, r.wantX) << r.vw << "x" << r.vh << " " << r.sx;
    EXPECT_EQ(d.y, r.wantY) << r.vw << "x" << r.vh << " " << r.sy;
    EXPECT_EQ(d.width, r.vw);
    EXPECT_EQ(d.height, r.vh);
    EXPECT_EQ(sx, r.wantSx) << r.vw << "x" << r.vh << " " << r.sx;
    EXPECT_EQ(sy, r.wantSy) << r.vw << "x" << r.vh << " " << r.sy;
  }
}

TEST(CanvasGeometry, MappingTable) {
  struct Row {
    CanvasRect d;
    int cropX, vw, vh, fbw, fbh;
    int ex, ey;
    bool ok;
    int rx, ry;
  } rows[] = {
      // Half-size picture of 1920x1080 at (100, 50).
      {{100, 50, 960, 540}, 0, 1920, 1080, 1920, 1080, 100, 50, true, 0, 0},
      {{100, 50, 960, 540}, 0, 1920, 1080, 1920, 1080, 580, 320, true, 960, 540},
      {{100, 50, 960, 540}, 0, 1920, 1080, 1920, 1080, 1059, 589, true, 1918, 1078},
      // Left of / above the picture: first column and row.
      {{100, 50, 960, 540}, 0, 1920, 1080, 1920, 1080, 99, 49, true, 0, 0},
      {{100, 50, 960, 540}, 0, 1920, 1080, 1920, 1080, -100000, -7, true, 0, 0},
      // Right of / below the picture: the last displayed pixel's column and row.
      {{100, 50, 960, 540}, 0, 1920, 1080, 1920, 1080, 1060, 590, true, 1918, 1078},
      {{100, 50, 960, 540}, 0, 1920, 1080, 1920, 1080, 2000000000, 2000000000, true, 1918, 1078},
      // 1:1: the last column is reachable.
      {{0, 0, 800, 600}, 0, 800, 600, 800, 600, 799, 599, true, 799, 599},
      {{0, 0, 800, 600}, 0, 800, 600, 800, 600, 900, 700, true, 799, 599},
      {{-1004, 4, 2000, 600}, 0, 2000, 600, 2000, 600, 4, 4, true, 1008, 0},
      // The right monitor of 3840x1080: the picture's left edge is column 1920.
      {{0, 0, 1920, 1080}, 1920, 1920, 1080, 3840, 1080, 0, 0, true, 1920, 0},
      {{0, 0, 1920, 1080}, 1920, 1920, 1080, 3840, 1080, -50, 10, true, 1920, 10},
      {{0, 0, 1920, 1080}, 1920, 1920, 1080, 3840, 1080, 5000, 5000, true, 3839, 1079},
      {{0, 0, 960, 540}, 1920, 1920, 1080, 3840, 1080, 480, 270, true, 2880, 540},
      // The left monitor never reaches the right one.
      {{0, 0, 960, 540}, 0, 1920, 1080, 3840, 1080, 5000, 0, true, 1918, 0},
      // Odd split: right half of 1921 starts at 960.
      {{0, 0, 961, 100}, 960, 961, 100, 1921, 100, 0, 0, true, 960, 0},
      {{0, 0, 961, 100}, 960, 961, 100, 1921, 100, 960, 99, true, 1920, 99},
      // Magnified picture (4x).
      {{10, 10, 400, 400}, 0, 100, 100, 100, 100, 13, 14, true, 0, 1},
      {{10, 10, 400, 400}, 0, 100, 100, 100, 100, 409, 409, true, 99, 99},
      // Nothing drawn or nothing known: no mapping.
      {{0, 0, 0, 540}, 0, 1920, 1080, 1920, 1080, 5, 5, false, -1, -1},
      {{0, 0, 960, 0}, 0, 1920, 1080, 1920, 1080, 5, 5, false, -1, -1},
      {{0, 0, 960, 540}, 0, 0, 1080, 1920, 1080, 5, 5, false, -1, -1},
      {{0, 0, 960, 540}, 0, 1920, 0, 1920, 1080, 5, 5, false, -1, -1},
      {{0, 0, 960, 540}, 0, 1920, 1080, 0, 1080, 5, 5, false, -1, -1},
      {{0, 0, 960, 540}, 0, 1920, 1080, 1920, -3, 5, 5, false, -1, -1},
  };
  for (const Row& r : rows) {
    int rx = -1, ry = -1;
    bool ok = MapCanvasPoint(r.d, r.cropX, r.vw, r.vh, r.fbw, r.fbh, r.ex, r.ey, &rx, &ry);
    EXPECT_EQ(ok, r.ok) << r.ex << "," << r.ey;
    EXPECT_EQ(rx, r.rx) << r.ex << "," << r.ey << " crop " << r.cropX;
    EXPECT_EQ(ry, r.ry) << r.ex << "," << r.ey << " crop " << r.cropX;
  }
}

TEST(CanvasGeometry, MappingStaysInsideTheShownPart) {
  // Every window position around an awkwardly scaled picture maps into the
  // shown columns and rows, and is monotonic along each axis.
  const int fbw = 1921, fbh = 77;
  for (int crop : {MonitorCrop_All, MonitorCrop_Left, MonitorCrop_Right}) {
    CanvasCrop c = ComputeCanvasCrop(fbw, fbh, crop);
    CanvasRect d{13, 17, 333, 29};
    int last = -1;
    for (int ex = -20; ex < 13 + 333 + 20; ++ex) {
      int rx, ry;
      ASSERT_TRUE(MapCanvasPoint(d, c.cropX, c.viewWidth, c.viewHeight, fbw, fbh, ex, 20, &rx, &ry));
      ASSERT_GE(rx, c.cropX);
      ASSERT_LT(rx, c.cropX + c.viewWidth);
      ASSERT_GE(rx, last);
      last = rx;
    }
    last = -1;
    for (int ey = -20; ey < 17 + 29 + 20; ++ey) {
      int rx, ry;
      ASSERT_TRUE(MapCanvasPoint(d, c.cropX, c.viewWidth, c.viewHeight, fbw, fbh, 20, ey, &rx, &ry));
      ASSERT_GE(ry, 0);
      ASSERT_LT(ry, fbh);
      ASSERT_GE(ry, last);
      last = ry;
    }
  }
}

TEST(CanvasGeometry, EdgeScrollTable) {
  // inset 4, zone 48, step 22 (scale 1): a pointer within 52 of an edge.
  struct Row {
    int pointer, origin, size, view, scroll;
    bool qualifies;
    int want;
  } rows[] = {
      {0, 0, 300, 640, 100, true, 78},       // left edge scrolls left
      {51, 0, 300, 640, 100, true, 78},      // still inside the zone
      {52, 0, 300, 640, 100, true, 100},     // just outside it
      {247, 0, 300, 640, 100, true, 100},    // 52 from the right edge: outside
      {248, 0, 300, 640, 100, true, 122},    // inside the right zone
      {299, 0, 300, 640, 340, true, 348},    // clamped at 640 - 292
      {5, 0, 300, 640, 10, true, 0},         // clamped at 0
      {150, 0, 300, 640, 9999, true, 348},   // a stale offset is clamped too
      {110, 100, 300, 640, 50, true, 28},    // the widget's origin counts
      {20, 100, 300, 640, 50, true, 28},     // left of the widget
      {150, 0, 300, 292, 0, false, 0},       // inner size not smaller than the view
      {0, 0, 104, 640, 10, false, 10},       // inner 96 is not more than twice the zone
      {0, 0, 105, 640, 10, true, 0},         // inner 97 is
  };
  for (const Row& r : rows) {
    int s = r.scroll;
    bool q = EdgeScrollCanvasAxis(r.pointer, r.origin, r.size, r.view, 4, 48, 22, &s);
    EXPECT_EQ(q, r.qualifies) << r.pointer << " " << r.size << " " << r.view;
    EXPECT_EQ(s, r.want) << r.pointer << " " << r.size << " " << r.view << " " << r.scroll;
  }
}

// The window pixels a framebuffer change can alter: moved into place at
// 1:1, grown by the reach of the linear filter when scaled, cut to the shown
// half and to the widget.
TEST(CanvasGeometry, DamageToWindowTable) {
  struct Row {
    const char* name;
    CanvasRect display;
    int cropX, viewWidth, viewHeight;
    CanvasRect clip;
    DamageRect changed;
    bool any;
    CanvasRect want;
  } rows[] = {
      {"1:1", {100, 50, 320, 240}, 0, 320, 240, {0, 0, 1000, 1000}, {10, 20, 16, 16}, true, {110, 70, 16, 16}},
      {"1:1 right half, across the line", {100, 50, 320, 240}, 320, 320, 240, {0, 0, 1000, 1000}, {312, 0, 16, 16},
       true, {100, 50, 8, 16}},
      {"hidden left half", {100, 50, 320, 240}, 320, 320, 240, {0, 0, 1000, 1000}, {0, 0, 16, 16}, false, {}},
      {"1:1 scrolled, cut by the widget", {-50, 0, 320, 240}, 0, 320, 240, {0, 0, 200, 200}, {0, 0, 100, 10}, true,
       {0, 0, 50, 10}},
      {"magnified 2x", {0, 0, 640, 480}, 0, 320, 240, {0, 0, 1000, 1000}, {10, 10, 1, 1}, true, {17, 17, 9, 9}},
      {"shrunk to half", {0, 0, 160, 120}, 0, 320, 240, {0, 0, 1000, 1000}, {100, 100, 2, 2}, true, {48, 48, 5, 5}},
      {"scaled, at the picture's corner", {10, 10, 160, 120}, 0, 320, 240, {0, 0, 1000, 1000}, {0, 0, 2, 2}, true,
       {10, 10, 3, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CanvasRect got{-1, -1, -1, -1};
    EXPECT_EQ(MapCanvasDamage(r.display, r.cropX, r.viewWidth, r.viewHeight, r.clip, r.changed, &got), r.any);
    if (!r.any) continue;
    EXPECT_EQ(got.x, r.want.x);
    EXPECT_EQ(got.y, r.want.y);
    EXPECT_EQ(got.width, r.want.width);
    EXPECT_EQ(got.height, r.want.height);
  }
}

TEST(CanvasGeometry, BandsAroundTable) {
  struct Row {
    CanvasRect outer, hole;
    int count;
    CanvasRect bands[4];
  } rows[] = {
      // hole inside: above, below, left, right
      {{0, 0, 100, 80}, {10, 20, 50, 30}, 4, {{0, 0, 100, 20}, {0, 50, 100, 30}, {0, 20, 10, 30}, {60, 20, 40, 30}}},
      // hole covers it: nothing left
      {{0, 0, 100, 80}, {-5, -5, 200, 200}, 0, {}},
      // hole across the top and the left edge
      {{0, 0, 100, 80}, {-10, -10, 60, 50}, 2, {{0, 40, 100, 40}, {50, 0, 50, 40}}},
      // hole outside or empty: the whole outer rectangle
      {{0, 0, 100, 80}, {200, 0, 10, 10}, 1, {{0, 0, 100, 80}}},
      {{0, 0, 100, 80}, {10, 10, 0, 10}, 1, {{0, 0, 100, 80}}},
      // full width band in the middle
      {{0, 0, 100, 80}, {0, 30, 100, 20}, 2, {{0, 0, 100, 30}, {0, 50, 100, 30}}},
      // empty outer
      {{0, 0, 0, 80}, {0, 0, 10, 10}, 0, {}},
  };
  for (const Row& r : rows) {
    CanvasRect out[4];
    const int n = CanvasBandsAround(r.outer, r.hole, out);
    ASSERT_EQ(n, r.count) << r.hole.x << "," << r.hole.y;
    int64_t area = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].x, r.bands[i].x) << i;
      EXPECT_EQ(out[i].y, r.bands[i].y) << i;
      EXPECT_EQ(out[i].width, r.bands[i].width) << i;
      EXPECT_EQ(out[i].height, r.bands[i].height) << i;
      area += int64_t(out[i].width) * out[i].height;
    }
    // The bands and the part of the hole inside outer tile outer exactly.
    const int64_t hx0 = std::max(r.hole.x, r.outer.x), hy0 = std::max(r.hole.y, r.outer.y);
    const int64_t hx1 = std::min(r.hole.x + r.hole.width, r.outer.x + r.outer.width);
    const int64_t hy1 = std::min(r.hole.y + r.hole.height, r.outer.y + r.outer.height);
    const int64_t inside = (hx1 > hx0 && hy1 > hy0) ? (hx1 - hx0) * (hy1 - hy0) : 0;
    EXPECT_EQ(area + inside, int64_t(r.outer.width) * r.outer.height);
  }
}

TEST(CanvasGeometry, CursorPlacementTable) {
  struct Row {
    CanvasRect d;
    int cropX, vw, vh, px, py, cw, ch, hx, hy;
    bool ok;
    CanvasRect want;
  } rows[] = {
      // Shrunk picture: the cursor keeps its own 12 x 12 size.
      {{4, 21, 992, 558}, 0, 1920, 1080, 960, 540, 12, 12, 0, 0, true, {500, 300, 12, 12}},
      // Magnified 2x: scaled with the picture; the hotspot moves it.
      {{0, 0, 200, 100}, 0, 100, 50, 10, 10, 12, 16, 2, 3, true, {16, 14, 24, 32}},
      // 1:1 in the right half.
      {{0, 0, 1920, 1080}, 1920, 1920, 1080, 1925, 7, 32, 32, 5, 5, true, {0, 2, 32, 32}},
      // Outside the shown part: not drawn.
      {{0, 0, 1920, 1080}, 1920, 1920, 1080, 1919, 7, 32, 32, 0, 0, false, {0, 0, 0, 0}},
      {{0, 0, 1920, 1080}, 1920, 1920, 1080, 3840, 7, 32, 32, 0, 0, false, {0, 0, 0, 0}},
      {{0, 0, 100, 100}, 0, 100, 100, -1, -1, 12, 12, 0, 0, false, {0, 0, 0, 0}},
      {{0, 0, 100, 100}, 0, 100, 100, 5, 100, 12, 12, 0, 0, false, {0, 0, 0, 0}},
      {{0, 0, 100, 100}, 0, 100, 100, 5, 5, 0, 12, 0, 0, false, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    CanvasRect c{0, 0, 0, 0};
    bool ok = PlaceCanvasCursor(r.d, r.cropX, r.vw, r.vh, r.px, r.py, r.cw, r.ch, r.hx, r.hy, &c);
    EXPECT_EQ(ok, r.ok) << r.px << "," << r.py;
    if (!ok) continue;
    EXPECT_EQ(c.x, r.want.x) << r.px << "," << r.py;
    EXPECT_EQ(c.y, r.want.y) << r.px << "," << r.py;
    EXPECT_EQ(c.width, r.want.width) << r.px << "," << r.py;
    EXPECT_EQ(c.height, r.want.height) << r.px << "," << r.py;
  }
}

// ---- the picture out of a session -------------------------------------------

// A session without a connection whose framebuffer the test writes, bumping
// the version the canvas compares against.
struct FakeFrames {
  VNCSession session;
  int version = 0;
  // Pixel (x, y) gets B = x, G = y, R = x >> 8, A = 255.
  void SetFrame(int w, int h) {
    ASSERT_TRUE(session.framebuffer.Reset(w, h));
    uint8_t* p = session.framebuffer.MutablePixels();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* q = p + (size_t(y) * w + x) * 4;
        q[0] = uint8_t(x);
        q[1] = uint8_t(y);
        q[2] = uint8_t(x >> 8);
        q[3] = 255;
      }
    session.status.frameCount = ++version;
  }
  void SetCursor(int w, int h, int hx, int hy) {
    session.framebuffer.cursorPixels = VBytes(uint32_t(w * h * 4));
    session.framebuffer.cursorWidth = w;
    session.framebuffer.cursorHeight = h;
    session.framebuffer.cursorHotX = hx;
    session.framebuffer.cursorHotY = hy;
    session.framebuffer.cursorValid = true;
    session.status.cursorVersion++;
  }
};

// Whether the canvas's shown pixels are columns [x0, x0 + w) of the pattern.
bool ShowsColumns(const VBytes& px, int w, int h, int x0) {
  if (px.Size() != uint32_t(w) * uint32_t(h) * 4) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* q = px.Data() + (size_t(y) * w + x) * 4;
      int sx = x0 + x;
      if (q[0] != uint8_t(sx) || q[1] != uint8_t(y) || q[2] != uint8_t(sx >> 8) || q[3] != 255) return false;
    }
  return true;
}

TEST(CanvasPicture, CopiesOnlyNewFrames) {
  FakeFrames f;
  VNCCanvas canvas;
  EXPECT_FALSE(canvas.UpdateTexture(nullptr));
  EXPECT_FALSE(canvas.UpdateTexture(&f.session));  // nothing yet
  f.SetFrame(64, 48);
  EXPECT_TRUE(canvas.UpdateTexture(&f.session));
  EXPECT_EQ(canvas.fbWidth, 64);
  EXPECT_EQ(canvas.fbHeight, 48);
  EXPECT_EQ(canvas.viewWidth, 64);
  EXPECT_EQ(canvas.viewHeight, 48);
  EXPECT_EQ(canvas.cropX, 0);
  EXPECT_EQ(canvas.frameVersion, 1);
  EXPECT_TRUE(ShowsColumns(canvas.framePixels, 64, 48, 0));
  EXPECT_FALSE(canvas.UpdateTexture(&f.session));  // same version: nothing copied
  f.SetFrame(32, 16);
  EXPECT_TRUE(canvas.UpdateTexture(&f.session));
  EXPECT_EQ(canvas.fbWidth, 32);
  EXPECT_TRUE(ShowsColumns(canvas.framePixels, 32, 16, 0));
  // Reset forgets the version: the same frame is copied again.
  canvas.monitorCrop = MonitorCrop_Right;
  canvas.pointerX = 5;
  canvas.buttonMask = 1;
  canvas.fitToWindow = false;
  canvas.scrollX = 30;
  canvas.Reset();
  EXPECT_EQ(canvas.frameVersion, 0);
  EXPECT_EQ(canvas.fbWidth, 0);
  EXPECT_EQ(canvas.viewWidth, 0);
  EXPECT_EQ(canvas.scrollX, 0);
  EXPECT_EQ(canvas.monitorCrop, MonitorCrop_Right);
  EXPECT_EQ(canvas.pointerX, 5);
  EXPECT_EQ(canvas.buttonMask, 1);
  EXPECT_FALSE(canvas.fitToWindow);
  EXPECT_TRUE(canvas.UpdateTexture(&f.session));
  EXPECT_EQ(canvas.cropX, 16);
  EXPECT_EQ(canvas.viewWidth, 16);
  EXPECT_TRUE(ShowsColumns(canvas.cropPixels, 16, 16, 16));
}

TEST(CanvasPicture, MonitorCropTable) {
  struct Row {
    int fbWidth, crop, cropX, viewWidth;
    bool cropped;
  } rows[] = {
      {3840, MonitorCrop_Right, 1920, 1920, true},
      {3840, MonitorCrop_Left, 0, 1920, true},
      {1921, MonitorCrop_Left, 0, 960, true},
      {1921, MonitorCrop_Right, 960, 961, true},
      {3, MonitorCrop_Right, 0, 3, false},
      {640, MonitorCrop_All, 0, 640, false},
  };
  for (const Row& r : rows) {
    FakeFrames f;
    f.SetFrame(r.fbWidth, 6);
    VNCCanvas canvas;
    canvas.monitorCrop = r.crop;
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(canvas.cropX, r.cropX) << r.fbWidth << " " << r.crop;
    EXPECT_EQ(canvas.viewWidth, r.viewWidth) << r.fbWidth << " " << r.crop;
    EXPECT_EQ(canvas.viewHeight, 6);
    if (r.cropped) {
      EXPECT_TRUE(ShowsColumns(canvas.cropPixels, r.viewWidth, 6, r.cropX)) << r.fbWidth << " " << r.crop;
    }
    EXPECT_TRUE(ShowsColumns(canvas.framePixels, r.fbWidth, 6, 0));
  }
}

TEST(CanvasPicture, SetMonitorCropUsesTheStoredFrame) {
  FakeFrames f;
  f.SetFrame(3840, 4);
  VNCCanvas canvas;
  ASSERT_TRUE(canvas.UpdateTexture(&f.session));
  // Changing the session's picture must not matter: SetMonitorCrop copies
  // nothing new.
  f.SetFrame(100, 4);
  for (int crop : {MonitorCrop_Right, MonitorCrop_Left, MonitorCrop_All, MonitorCrop_Right}) {
    canvas.monitorCrop = crop;
    canvas.SetMonitorCrop();
    CanvasCrop want = ComputeCanvasCrop(3840, 4, crop);
    EXPECT_EQ(canvas.cropX, want.cropX) << crop;
    EXPECT_EQ(canvas.viewWidth, want.viewWidth) << crop;
    EXPECT_EQ(canvas.fbWidth, 3840);
    if (want.cropped) {
      EXPECT_TRUE(ShowsColumns(canvas.cropPixels, want.viewWidth, 4, want.cropX)) << crop;
    }
  }
  // Without a stored picture it does nothing.
  VNCCanvas empty;
  empty.monitorCrop = MonitorCrop_Left;
  empty.SetMonitorCrop();
  EXPECT_EQ(empty.viewWidth, 0);
  EXPECT_EQ(empty.cropPixels.Size(), 0u);
}

TEST(CanvasPicture, MismatchedBytesAreNeverUsed) {
  // The session reports a size its pixel bytes do not match.
  FakeFrames f;
  f.SetFrame(8, 8);
  VNCCanvas canvas;
  ASSERT_TRUE(canvas.UpdateTexture(&f.session));
  f.session.framebuffer.width = 9;  // 8 x 8 x 4 bytes claimed as 9 x 8
  f.session.status.frameCount = ++f.version;
  canvas.monitorCrop = MonitorCrop_Right;
  EXPECT_FALSE(canvas.UpdateTexture(&f.session));
  EXPECT_FALSE(canvas.fbWidth > 0 && canvas.fbHeight > 0 &&
               canvas.framePixels.Size() != uint32_t(canvas.fbWidth * canvas.fbHeight * 4));
  canvas.SetMonitorCrop();
  EXPECT_EQ(canvas.cropPixels.Size(), 0u);
  f.session.framebuffer.width = 8;

  // Stored pixels shrunk behind the canvas's back: SetMonitorCrop declines.
  VNCCanvas other;
  f.session.status.frameCount = ++f.version;
  ASSERT_TRUE(other.UpdateTexture(&f.session));
  ASSERT_TRUE(other.framePixels.Resize(8 * 4 * 4));
  other.monitorCrop = MonitorCrop_Left;
  other.SetMonitorCrop();
  EXPECT_EQ(other.viewWidth, 8);
  EXPECT_EQ(other.cropPixels.Size(), 0u);

  // A cursor whose bytes do not match its size is not taken.
  f.SetCursor(4, 4, 1, 1);
  f.session.framebuffer.cursorWidth = 5;
  VNCCanvas c3;
  c3.UpdateTexture(&f.session);
  EXPECT_EQ(c3.cursorWidth, 0);
  f.SetCursor(4, 3, 1, 2);
  EXPECT_TRUE(c3.UpdateTexture(&f.session));
  EXPECT_EQ(c3.cursorWidth, 4);
  EXPECT_EQ(c3.cursorHeight, 3);
  EXPECT_EQ(c3.cursorHotX, 1);
  EXPECT_EQ(c3.cursorHotY, 2);
  EXPECT_FALSE(c3.UpdateTexture(&f.session));
}

// ---- painting -------------------------------------------------------------------

const char kIdleTitle[] = "墨舟远程 · VNC / RDP";
const char kConnectingTitle[] = "正在建立远程桌面会话...";
const char kFailedTitle[] = "连接未成功";
const char kDefaultLine[] = "原生支持 macOS 屏幕共享 (VNC/ARD) 与 Windows 远程桌面 (RDP)";
const char kHint1[] = "1. Mac 开启「屏幕共享」(端口 5900)，或 Windows 开启「远程桌面」(端口 3389)";
const char kHint2[] = "2. 在左侧选择协议、输入主机 IP 与账号密码，点击「立即连接」";

// Sets the fonts, scale and badge the canvas paints with, and puts them back.
struct PaintEnv {
  velmo::VTrueType title, ui;  // not loaded: ascent 0
  velmo::VTexture badge;
  explicit PaintEnv(float scale, bool withBadge) {
    uiScale = scale;
    titleFont = &title;
    uiFont = &ui;
    if (withBadge) {
      badge.name = 77;  // looks valid; the recording painter never touches GL
      badgeTexture = &badge;
    }
  }
  ~PaintEnv() {
    uiScale = 1.0f;
    titleFont = nullptr;
    uiFont = nullptr;
    badgeTexture = nullptr;
    badge.Reset();
  }
};

// The top-level drawing calls, without the card's text measurements.
std::vector<PaintCall> TopDrawing(const RecordingPainter& p) {
  std::vector<PaintCall> out;
  for (const PaintCall& c : p.TopLevel())
    if (c.op != "TextWidth") out.push_back(c);
  return out;
}

std::vector<PaintCall> TopTexts(const RecordingPainter& p) {
  std::vector<PaintCall> out;
  for (const PaintCall& c : p.Named("DrawText")) out.push_back(c);
  return out;
}

TEST(CanvasPaint, CardTextsByState) {
  struct Row {
    SessionState state;
    const char* statusText;
    const char* title;
    const char* line;
    bool red;
  } rows[] = {
      {Session_Idle, "", kIdleTitle, kDefaultLine, false},
      {Session_Connecting, "正在连接 10.0.0.2:5900 ...", kConnectingTitle, "正在连接 10.0.0.2:5900 ...", false},
      {Session_ReadingVersion, "", kConnectingTitle, kDefaultLine, false},
      {Session_Authenticating, "auth", kConnectingTitle, "auth", false},
      {Session_Failed, "远端主机已关闭连接", kFailedTitle, "远端主机已关闭连接", true},
      // Connected without a picture still shows the card.
      {Session_Connected, "", kIdleTitle, kDefaultLine, false},
  };
  PaintEnv env(1.0f, false);
  for (const Row& r : rows) {
    VNCSession session;
    session.SetState(r.state, VString(r.statusText));
    VNCCanvas canvas;
    canvas.session = &session;
    canvas.SetBounds(0, 0, 1000, 600);
    canvas.displayWidth = 5;  // stale: the card clears it
    RecordingPainter p;
    p.textWidthPerByte = 2;  // every line fits the design width
    canvas.Paint(&p);
    std::vector<PaintCall> top = TopDrawing(p);
    ASSERT_GE(top.size(), 5u);
    // Background, clip, card border and face.
    EXPECT_EQ(top[0].op, "FillRoundRect");
    EXPECT_EQ(top[0].args, (std::vector<double>{0, 0, 1000, 600, 8, 0.055f, 0.065f, 0.09f, 1.0f}));
    EXPECT_EQ(top[1].op, "PushClip");
    EXPECT_EQ(top[1].args, (std::vector<double>{0, 0, 1000, 600}));
    EXPECT_EQ(top[2].args, (std::vector<double>{259, 206, 482, 187, 12, 0.2f, 0.25f, 0.35f, 0.65f}));
    EXPECT_EQ(top[3].args, (std::vector<double>{260, 207, 480, 185, 12, 0.095f, 0.11f, 0.15f, 0.95f}));
    EXPECT_EQ(top.back().op, "PopClip");
    std::vector<PaintCall> texts = TopTexts(p);
    ASSERT_EQ(texts.size(), 4u) << r.state;
    EXPECT_EQ(texts[0].text, r.title) << r.state;
    EXPECT_EQ(texts[0].args[0], 284);
    EXPECT_EQ(texts[0].args[1], 231);
    EXPECT_EQ(texts[0].ptr, &env.title);
    EXPECT_EQ(texts[1].text, r.line) << r.state;
    EXPECT_EQ(texts[1].args[1], 261);
    EXPECT_EQ(texts[1].ptr, &env.ui);
    const std::vector<double> colour(texts[1].args.begin() + 2, texts[1].args.end());
    EXPECT_EQ(colour, r.red ? (std::vector<double>{1.0f, 0.45f, 0.45f, 1.0f})
                            : (std::vector<double>{0.68f, 0.76f, 0.88f, 1.0f}));
    EXPECT_EQ(texts[2].text, kHint1);
    EXPECT_EQ(texts[2].args[0], 284);
    EXPECT_EQ(texts[2].args[1], 311);
    EXPECT_EQ(texts[3].text, kHint2);
    EXPECT_EQ(texts[3].args[1], 339);
    EXPECT_EQ(canvas.displayWidth, 0);
    EXPECT_EQ(p.Count("DrawTexture"), 0u);
  }
}

// Lines wider than the design's 480 (8 pixels per byte here) widen the card
// to the widest line plus the 24 margin on its right, up to the canvas less
// 16 on each side; what still does not fit is cut with "..." inside it.
TEST(CanvasPaint, CardGrowsToItsWidestLineAndCutsTheRest) {
  PaintEnv env(1.0f, true);
  struct Row {
    const char* status;
    int canvasWidth;
    int cardWidth;
  } rows[] = {
      // Title and status beside the badge (90), hints at 24: the widest is
      // the first hint, 24 + 8 * bytes + 24.
      {"short", 2000, 24 + 8 * int(strlen(kHint1)) + 24},
      // A long status beside the badge wins: 90 + 8 * 150 + 24.
      {"", 2000, 90 + 8 * 150 + 24},
      // The canvas caps the card at 1000 - 32.
      {"", 1000, 968},
  };
  for (const Row& r : rows) {
    const std::string status = r.status[0] ? r.status : std::string(150, 's');
    VNCSession session;
    session.SetState(Session_Failed, VString(status.c_str()));
    VNCCanvas canvas;
    canvas.session = &session;
    canvas.SetBounds(0, 0, r.canvasWidth, 600);
    RecordingPainter p;
    canvas.Paint(&p);
    EXPECT_EQ(canvas.cardWidth, r.cardWidth) << r.canvasWidth;
    EXPECT_EQ(canvas.cardX, (r.canvasWidth - r.cardWidth) / 2);
    EXPECT_EQ(canvas.cardHeight, 185);
    const std::vector<PaintCall> top = TopDrawing(p);
    EXPECT_EQ(top[3].args[2], r.cardWidth);
    for (const PaintCall& t : TopTexts(p)) {
      const int right = int(t.args[0]) + 8 * int(t.text.size());
      EXPECT_LE(right, canvas.cardX + canvas.cardWidth - 24) << t.text;
      const bool cut = t.text.size() >= 3 && t.text.compare(t.text.size() - 3, 3, "...") == 0;
      if (r.canvasWidth == 2000) EXPECT_FALSE(cut) << t.text;
    }
  }
}

TEST(CanvasPaint, CardWithBadgeAtScaleTwo) {
  PaintEnv env(2.0f, true);
  VNCSession session;
  VNCCanvas canvas;
  canvas.session = &session;
  canvas.SetBounds(10, 20, 700, 500);
  RecordingPainter p;
  p.textWidthPerByte = 2;  // every line fits the design width
  canvas.Paint(&p);
  // Card: height 370, width min(700 - 64, 960) = 636, centred.
  const int cx = 10 + (700 - 636) / 2, cy = 20 + (500 - 370) / 2;
  std::vector<PaintCall> round = p.Named("FillRoundRect");
  ASSERT_GE(round.size(), 3u);
  EXPECT_EQ(round[0].args[4], 16);
  std::vector<PaintCall> top = TopDrawing(p);
  EXPECT_EQ(top[3].args, (std::vector<double>{double(cx), double(cy), 636, 370, 24, 0.095f, 0.11f, 0.15f, 0.95f}));
  std::vector<PaintCall> tex = p.Named("DrawTexture");
  ASSERT_EQ(tex.size(), 1u);
  EXPECT_EQ(tex[0].ptr, &env.badge);
  EXPECT_EQ(tex[0].args, (std::vector<double>{double(cx + 48), double(cy + 44), 108, 108}));
  std::vector<PaintCall> texts = TopTexts(p);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].args[0], cx + 180);  // beside the badge
  EXPECT_EQ(texts[1].args[0], cx + 180);
  EXPECT_EQ(texts[2].args[0], cx + 48);  // the hints ignore the badge
  EXPECT_EQ(texts[3].args[1], cy + 264);
}

TEST(CanvasPaint, NarrowWidgetAndEmptyWidget) {
  PaintEnv env(1.0f, false);
  VNCSession session;
  VNCCanvas canvas;
  canvas.session = &session;
  canvas.SetBounds(0, 0, 0, 600);
  RecordingPainter p;
  canvas.Paint(&p);
  EXPECT_TRUE(p.calls.empty());
  canvas.SetBounds(0, 0, 200, 100);
  canvas.Paint(&p);
  std::vector<PaintCall> top = TopDrawing(p);
  // width min(200 - 32, 480) = 168
  EXPECT_EQ(top[3].args[2], 168);
  EXPECT_EQ(top[3].args[0], 16);
}

// A canvas showing a picture of the given size without GL: the texture
// records only look valid.
struct PictureCanvas {
  FakeFrames frames;
  VNCCanvas canvas;
  PictureCanvas(int fbw, int fbh) {
    canvas.session = &frames.session;
    frames.SetFrame(fbw, fbh);
    frames.session.SetState(Session_Connected, VString(""));
    canvas.UpdateTexture(&frames.session);
    canvas.frameTexture.name = 91;
  }
  ~PictureCanvas() {
    canvas.frameTexture.Reset();
    canvas.cursorTexture.Reset();
  }
};

TEST(CanvasPaint, FittedPictureAndCursor) {
  PaintEnv env(1.0f, false);
  PictureCanvas pc(1920, 1080);
  VNCCanvas& canvas = pc.canvas;
  canvas.SetBounds(0, 0, 1000, 600);
  canvas.cursorTexture.name = 92;
  canvas.cursorWidth = 12;
  canvas.cursorHeight = 12;
  canvas.pointerX = 960;
  canvas.pointerY = 540;
  RecordingPainter p;
  canvas.Paint(&p);
  // The opaque picture's shadow is drawn once per band around the picture
  // (each under its own clip), always as the same shadow.
  std::vector<PaintCall> shadow = p.Named("DrawShadow");
  ASSERT_GE(shadow.size(), 1u);
  ASSERT_LE(shadow.size(), 4u);
  for (const PaintCall& c : shadow)
    EXPECT_EQ(c.args, (std::vector<double>{4, 21, 992, 558, 10, 0, 3, 0, 0, 0, 0.4f}));
  std::vector<PaintCall> tex;
  for (const PaintCall& c : p.Named("DrawTexture"))
    if (c.depth == 0) tex.push_back(c);
  ASSERT_EQ(tex.size(), 2u);
  EXPECT_EQ(tex[0].ptr, &canvas.frameTexture);
  EXPECT_EQ(tex[0].args, (std::vector<double>{4, 21, 992, 558}));
  EXPECT_EQ(tex[1].ptr, &canvas.cursorTexture);
  EXPECT_EQ(tex[1].args, (std::vector<double>{500, 300, 12, 12}));  // never below its own size
  EXPECT_EQ(p.Count("DrawText"), 0u);
  EXPECT_EQ(canvas.displayX, 4);
  EXPECT_EQ(canvas.displayY, 21);
  EXPECT_EQ(canvas.displayWidth, 992);
  EXPECT_EQ(canvas.displayHeight, 558);

  // After Reset the card is back until the next frame.
  canvas.Reset();
  p.Reset();
  canvas.Paint(&p);
  EXPECT_EQ(p.Count("DrawShadow"), 0u);
  EXPECT_EQ(p.Count("DrawText"), 4u);
  EXPECT_EQ(canvas.displayWidth, 0);
  pc.frames.SetFrame(1920, 1080);
  ASSERT_TRUE(canvas.UpdateTexture(&pc.frames.session));
  p.Reset();
  canvas.Paint(&p);
  EXPECT_GE(p.Count("DrawShadow"), 1u);

  // A dropped connection shows the card over the kept picture.
  pc.frames.session.SetState(Session_Failed, VString("x"));
  p.Reset();
  canvas.Paint(&p);
  EXPECT_EQ(p.Count("DrawShadow"), 0u);
  EXPECT_EQ(canvas.displayWidth, 0);
}

TEST(CanvasPaint, ActualSizeWithCropAndScroll) {
  PaintEnv env(1.0f, false);
  PictureCanvas pc(3840, 1080);
  VNCCanvas& canvas = pc.canvas;
  canvas.monitorCrop = MonitorCrop_Right;
  canvas.SetMonitorCrop();
  canvas.fitToWindow = false;
  canvas.SetBounds(100, 50, 1000, 700);
  canvas.scrollX = 5000;
  canvas.scrollY = 17;
  RecordingPainter p;
  canvas.Paint(&p);
  std::vector<PaintCall> tex = p.Named("DrawTexture");
  ASSERT_EQ(tex.size(), 1u);
  // 1920 wide in 992: scroll clamped to 928; 1080 high in 692: 17 kept.
  EXPECT_EQ(canvas.scrollX, 928);
  EXPECT_EQ(canvas.scrollY, 17);
  EXPECT_EQ(tex[0].args, (std::vector<double>{100 + 4 - 928, 50 + 4 - 17, 1920, 1080}));
  // A click at the picture's left edge sends x = 1920.
  int rx, ry;
  ASSERT_TRUE(MapCanvasPoint({canvas.displayX, canvas.displayY, canvas.displayWidth, canvas.displayHeight},
                             canvas.cropX, canvas.viewWidth, canvas.viewHeight, canvas.fbWidth, canvas.fbHeight,
                             canvas.displayX, canvas.displayY + 17, &rx, &ry));
  EXPECT_EQ(rx, 1920);
  EXPECT_EQ(ry, 17);
}

TEST(CanvasWidget, SlotsAndNames) {
  VNCCanvas canvas;
  velmo::VWidget* w = &canvas;
  EXPECT_TRUE(w->IsFocusable());
  EXPECT_FALSE(w->ShowsFocusRing());
  EXPECT_FALSE(w->CapturesMouse());
  EXPECT_TRUE(w->IsHitTestable());
  EXPECT_STREQ(w->TypeName(), "VNCCanvas");
  EXPECT_EQ(w->CursorKind(), 0);
  EXPECT_TRUE(canvas.fitToWindow);
  EXPECT_EQ(canvas.monitorCrop, MonitorCrop_All);
  EXPECT_EQ(canvas.pointerX, -1);
  EXPECT_EQ(canvas.pointerY, -1);
  EXPECT_EQ(canvas.buttonMask, 0);
  // Other events are not handled.
  for (int type : {velmo::Event_None, velmo::Event_Resize, velmo::Event_FocusIn, velmo::Event_MouseLeave,
                   velmo::Event_TouchDown, velmo::Event_FileDropped,
                   velmo::Event_ImeCommit}) {
    VUIEvent e;
    e.type = type;
    EXPECT_FALSE(canvas.HandleEvent(e)) << type;
  }
  // Pointer events without a picture are not handled.
  VUIEvent move;
  move.type = velmo::Event_MouseMove;
  move.x = 5;
  move.y = 5;
  EXPECT_FALSE(canvas.HandleEvent(move));
  // Characters below 128 belong to their key events.
  VUIEvent ch;
  ch.type = velmo::Event_Char;
  ch.charCode = 'a';
  EXPECT_FALSE(canvas.HandleEvent(ch));
}

// ---- input routed to a live session ---------------------------------------------

struct RemoteInput {
  char kind;  // 'K' key, 'P' pointer
  uint32_t a;  // key: down flag; pointer: button mask
  uint32_t b;  // key: keysym; pointer: x
  uint32_t c;  // pointer: y
  bool operator==(const RemoteInput& o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
};

std::string Describe(const std::vector<RemoteInput>& v) {
  std::string s;
  char buf[64];
  for (const RemoteInput& r : v) {
    if (r.kind == 'K')
      snprintf(buf, sizeof buf, "K%s%04X ", r.a ? "+" : "-", unsigned(r.b));
    else
      snprintf(buf, sizeof buf, "P%u@%u,%u ", unsigned(r.a), unsigned(r.b), unsigned(r.c));
    s += buf;
  }
  return s;
}

RemoteInput Key(bool down, uint32_t keysym) { return {'K', down ? 1u : 0u, keysym, 0}; }
RemoteInput Ptr(uint32_t mask, uint32_t x, uint32_t y) { return {'P', mask, x, y}; }

// Client-to-server messages after the setup (RFC 6143 section 7.5): key and
// pointer events in order; update requests and cut texts are skipped. False
// when the stream does not parse.
bool ParseClientInput(const std::string& s, std::vector<RemoteInput>& out, int* cutTexts) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t type = uint8_t(s[i]);
    size_t need = type == 0 ? 20 : type == 3 ? 10 : type == 4 ? 8 : type == 5 ? 6 : type == 6 ? 8 : 0;
    if (type == 2) need = 4;
    if (need == 0 || s.size() - i < need) return false;
    if (type == 2) need += 4 * size_t(wire::GetBe16(s, i + 2));
    if (type == 6) need += wire::GetBe32(s, i + 4);
    if (s.size() - i < need) return false;
    if (type == 4) out.push_back(Key(s[i + 1] != 0, wire::GetBe32(s, i + 4)));
    if (type == 5) out.push_back(Ptr(uint8_t(s[i + 1]), wire::GetBe16(s, i + 2), wire::GetBe16(s, i + 4)));
    if (type == 6 && cutTexts) ++*cutTexts;
    i += need;
  }
  return true;
}

// RFB 3.8 without security, one 1x1 raw update, then everything the client
// sends until it closes.
bool NoAuthHandshake(Conn& c, uint32_t w, uint32_t h) {
  if (!c.Send("RFB 003.008\n") || c.Recv(12) != "RFB 003.008\n") return false;
  if (!c.Send(std::string("\x01\x01", 2)) || c.Recv(1) != "\x01") return false;
  if (!c.Send(wire::StrBe32(0)) || c.Recv(1).size() != 1) return false;
  if (!c.Send(ServerInit(w, h, "canvas"))) return false;
  // SetPixelFormat, SetEncodings, the first update request.
  if (c.Recv(20).size() != 20) return false;
  std::string head = c.Recv(4);
  if (head.size() != 4 || head[0] != 2) return false;
  if (c.Recv(4 * wire::GetBe16(head, 2)).size() != 4 * wire::GetBe16(head, 2)) return false;
  if (c.Recv(10).size() != 10) return false;
  std::string update = std::string("\x00\x00", 2) + wire::StrBe16(1) + wire::StrBe16(0) + wire::StrBe16(0) +
                       wire::StrBe16(1) + wire::StrBe16(1) + wire::StrBe32(0) + std::string("\x10\x20\x30\x00", 4);
  return c.Send(update);
}

struct LiveCanvas {
  ScriptServer server;
  VNCSession session;
  VNCCanvas canvas;
  std::string fromClient;
  bool handshakeOk = false;

  bool Start(uint32_t w, uint32_t h) {
    if (!server.Start([this, w, h](Conn& c) {
          handshakeOk = NoAuthHandshake(c, w, h);
          if (handshakeOk) fromClient = c.Drain();
        }))
      return false;
    VNCConnectRequest r;
    r.host = "127.0.0.1";
    r.port = server.port;
    r.authMode = AuthMode_None;
    if (!session.Connect(r) || !WaitSettled(session) || session.GetState() != Session_Connected) return false;
    if (!WaitFor(session, [](const VNCSessionStatus& st) { return st.frameCount >= 1; })) return false;
    canvas.session = &session;
    return canvas.UpdateTexture(&session);
  }
  // Ends the session and decodes what the server received.
  std::vector<RemoteInput> Finish(int* cutTexts = nullptr) {
    session.Disconnect();
    server.Stop();
    std::vector<RemoteInput> out;
    EXPECT_TRUE(handshakeOk);
    EXPECT_TRUE(ParseClientInput(fromClient, out, cutTexts)) << fromClient.size();
    canvas.frameTexture.Reset();
    return out;
  }
};

VUIEvent KeyEvent(int type, int vk, int mods) {
  VUIEvent e;
  e.type = type;
  e.button = vk;
  e.modifiers = mods;
  return e;
}

VUIEvent CharEvent(int unit) {
  VUIEvent e;
  e.type = velmo::Event_Char;
  e.charCode = unit;
  return e;
}

VUIEvent MouseEvent(int type, int x, int y, int button = 0, int wheelY = 0, int wheelX = 0) {
  VUIEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  e.wheelY = wheelY;
  e.wheelX = wheelX;
  return e;
}

constexpr int kDown = velmo::Event_KeyDown;
constexpr int kUp = velmo::Event_KeyUp;
constexpr int kShift = velmo::Mod_Shift;
constexpr int kCtrl = velmo::Mod_Ctrl;
constexpr int kAlt = velmo::Mod_Alt;
constexpr int kWin = velmo::Mod_Win;
constexpr int kCaps = velmo::Mod_CapsLock;

TEST(CanvasInput, KeysReachTheRemote) {
  LiveCanvas live;
  ASSERT_TRUE(live.Start(640, 480));
  keyMapMode = 0;
  struct Row {
    const char* name;
    std::vector<VUIEvent> events;
    std::vector<RemoteInput> want;  // X11 keysyms (keysymdef.h)
  } rows[] = {
      {"plain a", {KeyEvent(kDown, 65, 0), KeyEvent(kUp, 65, 0)}, {Key(true, 0x61), Key(false, 0x61)}},
      {"Caps Lock A",
       {KeyEvent(kDown, 65, kCaps), KeyEvent(kUp, 65, kCaps)},
       {Key(true, 0xFFE1), Key(true, 0x41), Key(false, 0xFFE1), Key(false, 0x41)}},
      {"Caps Lock Shift A",
       {KeyEvent(kDown, 65, kCaps | kShift), KeyEvent(kUp, 65, kCaps | kShift)},
       {Key(false, 0xFFE1), Key(true, 0x61), Key(true, 0xFFE1), Key(false, 0x61)}},
      {"Caps Lock digit is not compensated", {KeyEvent(kDown, 49, kCaps)}, {Key(true, 0x31)}},
      {"Caps Lock with Ctrl is not compensated", {KeyEvent(kDown, 66, kCaps | kCtrl)}, {Key(true, 0x62)}},
      {"Shift 1", {KeyEvent(kDown, 49, kShift)}, {Key(true, 0x21)}},
      {"F11 toggles full screen", {KeyEvent(kDown, 122, 0)}, {}},
      {"F11 with modifiers too", {KeyEvent(kDown, 122, kShift | kCtrl)}, {}},
      {"Ctrl+Alt+F", {KeyEvent(kDown, 70, kCtrl | kAlt)}, {}},
      {"Ctrl+Alt+Shift+F is sent", {KeyEvent(kDown, 70, kCtrl | kAlt | kShift)}, {Key(true, 0x46)}},
      {"Ctrl+Alt+Win+F is sent", {KeyEvent(kDown, 70, kCtrl | kAlt | kWin)}, {Key(true, 0x66)}},
      {"F8 opens the control menu", {KeyEvent(kDown, 119, kCaps)}, {}},
      {"Shift+F8 is sent", {KeyEvent(kDown, 119, kShift)}, {Key(true, 0xFFC5)}},
      {"F7", {KeyEvent(kDown, 118, 0), KeyEvent(kUp, 118, 0)}, {Key(true, 0xFFC4), Key(false, 0xFFC4)}},
      {"Ctrl goes out as Command", {KeyEvent(kDown, 17, kCtrl), KeyEvent(kUp, 17, 0)},
       {Key(true, 0xFFE7), Key(false, 0xFFE7)}},
      {"left Windows key as Control", {KeyEvent(kDown, 91, kWin)}, {Key(true, 0xFFE3)}},
      {"right Ctrl as the right Command", {KeyEvent(kDown, 163, kCtrl), KeyEvent(kUp, 163, 0)},
       {Key(true, 0xFFE8), Key(false, 0xFFE8)}},
      {"right Alt keeps its side", {KeyEvent(kDown, 165, kAlt)}, {Key(true, 0xFFEA)}},
      {"keypad Enter", {KeyEvent(kDown, 13, velmo::Mod_Keypad), KeyEvent(kUp, 13, velmo::Mod_Keypad)},
       {Key(true, 0xFF8D), Key(false, 0xFF8D)}},
      {"keypad / with Caps Lock", {KeyEvent(kDown, 111, velmo::Mod_Keypad | kCaps)}, {Key(true, 0xFFAF)}},
      {"Ctrl+V without Shift sends v", {KeyEvent(kDown, 86, kCtrl)}, {Key(true, 0x76)}},
      {"an unmapped key is swallowed", {KeyEvent(kDown, 255, 0), KeyEvent(kUp, 255, 0)}, {}},
      {"e acute as a character", {CharEvent(0xE9)}, {Key(true, 0xE9), Key(false, 0xE9)}},
      {"CJK character", {CharEvent(0x4E2D)}, {Key(true, 0x01004E2D), Key(false, 0x01004E2D)}},
      {"surrogate pair", {CharEvent(0xD83D), CharEvent(0xDE00)}, {Key(true, 0x0101F600), Key(false, 0x0101F600)}},
      {"lone low surrogate", {CharEvent(0xDE00)}, {}},
  };
  std::vector<RemoteInput> want;
  for (const Row& r : rows) {
    for (const VUIEvent& e : r.events) EXPECT_TRUE(live.canvas.HandleEvent(e)) << r.name;
    want.insert(want.end(), r.want.begin(), r.want.end());
  }
  // Mode 1 keeps Ctrl as Control and pastes with Alt.
  keyMapMode = 1;
  EXPECT_TRUE(live.canvas.HandleEvent(KeyEvent(kDown, 17, kCtrl)));
  want.push_back(Key(true, 0xFFE3));
  EXPECT_TRUE(live.canvas.HandleEvent(KeyEvent(kDown, 86, kAlt)));
  want.push_back(Key(true, 0x76));
  keyMapMode = 0;
  std::vector<RemoteInput> got = live.Finish();
  EXPECT_EQ(Describe(got), Describe(want));
}

TEST(CanvasInput, CtrlShiftVTypesTheHostClipboard) {
  LiveCanvas live;
  ASSERT_TRUE(live.Start(64, 48));
  keyMapMode = 0;
  velmo::ClipboardSetText(VString("Hi"));
  if (Str(velmo::ClipboardGetText()) != "Hi") {
    live.Finish();
    GTEST_SKIP() << "the host clipboard does not keep text here";
  }
  EXPECT_TRUE(live.canvas.HandleEvent(KeyEvent(kDown, 86, kCtrl | kShift)));
  VNCSessionStatus st;
  live.session.GetStatus(st);
  EXPECT_EQ(Str(st.statusLine), "已将主机剪贴板文本作为按键发送");
  std::vector<RemoteInput> got = live.Finish();
  // "Hi": Shift press, H press and release, Shift release, i press and release.
  std::vector<RemoteInput> want = {Key(true, 0xFFE1), Key(true, 0x48),  Key(false, 0x48),
                                   Key(false, 0xFFE1), Key(true, 0x69), Key(false, 0x69)};
  EXPECT_EQ(Describe(got), Describe(want));
}

TEST(CanvasInput, PointerButtonsAndWheel) {
  LiveCanvas live;
  ASSERT_TRUE(live.Start(640, 480));
  VNCCanvas& c = live.canvas;
  // The picture drawn at half size at (100, 50).
  c.SetBounds(0, 0, 800, 600);
  c.displayX = 100;
  c.displayY = 50;
  c.displayWidth = 320;
  c.displayHeight = 240;
  const int M = velmo::Event_MouseMove, D = velmo::Event_MouseDown, U = velmo::Event_MouseUp,
            W = velmo::Event_Wheel;
  struct Row {
    VUIEvent e;
    std::vector<RemoteInput> want;
  } rows[] = {
      {MouseEvent(M, 260, 170), {Ptr(0, 320, 240)}},
      {MouseEvent(D, 260, 170, velmo::Button_Left), {Ptr(1, 320, 240)}},
      {MouseEvent(D, 261, 171, velmo::Button_Right), {Ptr(5, 322, 242)}},
      {MouseEvent(D, 261, 171, velmo::Button_X1), {Ptr(5, 322, 242)}},  // X buttons leave the mask
      {MouseEvent(U, 261, 171, velmo::Button_X1), {Ptr(5, 322, 242)}},
      {MouseEvent(U, 261, 171, velmo::Button_Left), {Ptr(4, 322, 242)}},
      {MouseEvent(U, 261, 171, velmo::Button_Right), {Ptr(0, 322, 242)}},
      {MouseEvent(D, 419, 289, velmo::Button_Middle), {Ptr(2, 638, 478)}},
      {MouseEvent(M, 5000, 5000), {Ptr(2, 638, 478)}},  // beyond the picture: its last pixel
      {MouseEvent(U, 0, 0, velmo::Button_Middle), {Ptr(0, 0, 0)}},
      {MouseEvent(W, 100, 50, 0, 120), {Ptr(8, 0, 0), Ptr(0, 0, 0)}},
      {MouseEvent(D, 100, 50, velmo::Button_Left), {Ptr(1, 0, 0)}},
      {MouseEvent(W, 100, 50, 0, -120), {Ptr(17, 0, 0), Ptr(1, 0, 0)}},  // wheel with the left button held
      {MouseEvent(U, 100, 50, velmo::Button_Left), {Ptr(0, 0, 0)}},
      // The window turns a second press into a double click: it is a press.
      {MouseEvent(velmo::Event_DoubleClick, 100, 50, velmo::Button_Left), {Ptr(1, 0, 0)}},
      {MouseEvent(U, 100, 50, velmo::Button_Left), {Ptr(0, 0, 0)}},
      {MouseEvent(W, 102, 52, 0, 0, 120), {Ptr(64, 4, 4), Ptr(0, 4, 4)}},
      {MouseEvent(W, 102, 52, 0, 0, -120), {Ptr(32, 4, 4), Ptr(0, 4, 4)}},
  };
  std::vector<RemoteInput> want;
  for (const Row& r : rows) {
    EXPECT_TRUE(c.HandleEvent(r.e)) << r.e.type << " " << r.e.x;
    want.insert(want.end(), r.want.begin(), r.want.end());
  }
  EXPECT_EQ(c.pointerX, 4);
  EXPECT_EQ(c.pointerY, 4);

  // 1:1 in a 300 x 200 widget: a move near the right edge scrolls by one step
  // and is mapped through the scrolled picture.
  c.fitToWindow = false;
  c.SetBounds(0, 0, 300, 200);
  c.scrollX = 0;
  c.scrollY = 0;
  c.displayX = 4;
  c.displayY = 4;
  c.displayWidth = 640;
  c.displayHeight = 480;
  EXPECT_TRUE(c.HandleEvent(MouseEvent(M, 295, 100)));
  EXPECT_EQ(c.scrollX, 22);
  EXPECT_EQ(c.scrollY, 0);
  EXPECT_EQ(c.displayX, -18);
  want.push_back(Ptr(0, 313, 96));
  EXPECT_TRUE(c.HandleEvent(MouseEvent(M, 150, 190)));  // bottom edge
  EXPECT_EQ(c.scrollY, 22);
  EXPECT_EQ(c.displayY, -18);
  want.push_back(Ptr(0, 168, 208));
  EXPECT_TRUE(c.HandleEvent(MouseEvent(M, 2, 2)));  // top-left corner scrolls back
  EXPECT_EQ(c.scrollX, 0);
  EXPECT_EQ(c.scrollY, 0);
  want.push_back(Ptr(0, 0, 0));
  // A press does not scroll.
  EXPECT_TRUE(c.HandleEvent(MouseEvent(D, 295, 100, velmo::Button_Left)));
  EXPECT_EQ(c.scrollX, 0);
  want.push_back(Ptr(1, 291, 96));
  EXPECT_TRUE(c.HandleEvent(MouseEvent(U, 295, 100, velmo::Button_Left)));
  want.push_back(Ptr(0, 291, 96));

  std::vector<RemoteInput> got = live.Finish();
  EXPECT_EQ(Describe(got), Describe(want));
}

TEST(CanvasInput, MockServerPictureAndEvents) {
  // What the self-test relies on: the mock desktop's picture and cursor reach
  // the canvas and typed keys reach the mock server.
  MockMacServer server;
  ASSERT_TRUE(server.Start(VString(""), VString(""), 960, 600));
  VNCSession session;
  VNCConnectRequest r;
  r.host = "127.0.0.1";
  r.port = server.Port();
  r.authMode = AuthMode_None;
  ASSERT_TRUE(session.Connect(r));
  ASSERT_TRUE(WaitSettled(session));
  ASSERT_EQ(session.GetState(), Session_Connected);
  ASSERT_TRUE(WaitFor(session, [](const VNCSessionStatus& st) { return st.frameCount >= 1 && st.cursorVersion >= 1; }));
  VNCCanvas canvas;
  canvas.session = &session;
  ASSERT_TRUE(canvas.UpdateTexture(&session));
  EXPECT_EQ(canvas.fbWidth, 960);
  EXPECT_EQ(canvas.fbHeight, 600);
  EXPECT_EQ(canvas.framePixels.Size(), 960u * 600u * 4u);
  // The cursor is the mock's 12 x 12 picture with its hotspot at 0, 0.
  uint8_t cursor[MockMacServer::kCursorSize * MockMacServer::kCursorSize * 4];
  MockMacServer::CursorImage(cursor);
  ASSERT_EQ(canvas.cursorPixels.Size(), sizeof cursor);
  for (size_t i = 0; i < sizeof cursor; i += 4) {
    const uint8_t* got = canvas.cursorPixels.Data() + i;
    EXPECT_EQ(got[3], cursor[i + 3]) << i / 4;
    if (cursor[i + 3] == 255) {
      EXPECT_EQ(memcmp(got, cursor + i, 4), 0) << i / 4;
    }
  }
  EXPECT_EQ(canvas.cursorWidth, 12);
  EXPECT_EQ(canvas.cursorHotX, 0);
  for (int vk : {72, 69, 76, 76, 79}) {  // "hello"
    EXPECT_TRUE(canvas.HandleEvent(KeyEvent(kDown, vk, 0)));
    EXPECT_TRUE(canvas.HandleEvent(KeyEvent(kUp, vk, 0)));
  }
  bool counted = false;
  for (int i = 0; i < 1500 && !counted; ++i) {
    counted = server.EventCount() >= 10;
    if (!counted) velmo::VThread::Sleep(10);
  }
  EXPECT_TRUE(counted) << server.EventCount();
  session.Disconnect();
  server.Stop();
}

}  // namespace

// ---- the upload into a real GL texture ------------------------------------------

extern "C" void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, void* pixels);

namespace {

constexpr GLenum kGlBgra = 0x80E1;
constexpr GLenum kGlUnpackRowLength = 0x0CF2;

// The texture's pixels, B, G, R, A.
std::vector<uint8_t> ReadTexture(const velmo::VTexture& t) {
  std::vector<uint8_t> px(size_t(t.Width()) * t.Height() * 4);
  glBindTexture(velmo::GL_TEXTURE_2D, t.name);
  glPixelStorei(velmo::GL_PACK_ALIGNMENT, 1);
  glGetTexImage(velmo::GL_TEXTURE_2D, 0, kGlBgra, velmo::GL_UNSIGNED_BYTE, px.data());
  return px;
}

TEST(CanvasTexture, ShownPartReachesTheTexture) {
  const char* d = getenv("DISPLAY");
#ifndef _WIN32
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY: the texture upload needs an X server";
#endif
  (void)d;
  velmo::VUIWindow window;
  velmo::VGLContext context;
  if (!window.Create(VString("canvas"), 64, 48, 0)) GTEST_SKIP() << "no window";
  window.Show();
  if (!context.Create(&window)) GTEST_SKIP() << "no OpenGL context";
  context.MakeCurrent();
  ASSERT_TRUE(velmo::GLContextIsCurrent());
  struct Row {
    int fbWidth, crop, cropX, viewWidth;
  } rows[] = {
      {300, MonitorCrop_Right, 150, 150}, {301, MonitorCrop_Right, 150, 151}, {301, MonitorCrop_Left, 0, 150},
      {300, MonitorCrop_All, 0, 300},     {3, MonitorCrop_Right, 0, 3},
  };
  for (const Row& r : rows) {
    FakeFrames f;
    f.SetFrame(r.fbWidth, 7);
    f.SetCursor(5, 3, 0, 0);
    VNCCanvas canvas;
    canvas.monitorCrop = r.crop;
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    ASSERT_TRUE(canvas.frameTexture.IsValid()) << r.fbWidth << " " << r.crop;
    EXPECT_EQ(canvas.frameTexture.Width(), r.viewWidth);
    EXPECT_EQ(canvas.frameTexture.Height(), 7);
    std::vector<uint8_t> px = ReadTexture(canvas.frameTexture);
    EXPECT_TRUE(ShowsColumns(VBytes(px.data(), uint32_t(px.size())), r.viewWidth, 7, r.cropX))
        << r.fbWidth << " " << r.crop;
    // Later uploads of other code see the default row length again.
    GLint rowLength = -1;
    glGetIntegerv(kGlUnpackRowLength, &rowLength);
    EXPECT_EQ(rowLength, 0);
    EXPECT_TRUE(canvas.cursorTexture.IsValid());
    EXPECT_EQ(canvas.cursorTexture.Width(), 5);
    // Switching the half re-uploads from the stored picture.
    canvas.monitorCrop = r.crop == MonitorCrop_Right ? MonitorCrop_Left : MonitorCrop_Right;
    canvas.SetMonitorCrop();
    CanvasCrop other = ComputeCanvasCrop(r.fbWidth, 7, canvas.monitorCrop);
    px = ReadTexture(canvas.frameTexture);
    EXPECT_EQ(canvas.frameTexture.Width(), other.viewWidth);
    EXPECT_TRUE(ShowsColumns(VBytes(px.data(), uint32_t(px.size())), other.viewWidth, 7, other.cropX));
  }
  context.Release();
  window.Destroy();
}

}  // namespace

namespace {

// Writes a w x h block of one colour into the session's framebuffer and
// publishes it as the next update with its damage.
void ChangeBlock(FakeFrames& f, int x, int y, int w, int h, uint8_t value) {
  const int fbw = f.session.framebuffer.width;
  uint8_t* p = f.session.framebuffer.MutablePixels();
  for (int row = y; row < y + h; ++row)
    for (int col = x; col < x + w; ++col) memset(p + (size_t(row) * fbw + col) * 4, value, 4);
  VNCDamage damage;
  damage.Add(x, y, w, h, fbw, f.session.framebuffer.height);
  f.session.PublishUpdateForTest(damage);
  f.version = f.session.status.frameCount;
}

// The shown part of the session's framebuffer, B, G, R, A.
std::vector<uint8_t> ShownPart(FakeFrames& f, int x0, int w) {
  const int fbw = f.session.framebuffer.width, h = f.session.framebuffer.height;
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    memcpy(&out[size_t(y) * w * 4], f.session.framebuffer.pixels.Data() + (size_t(y) * fbw + x0) * 4, size_t(w) * 4);
  return out;
}

// A small change moves only its own texels: counted under the test hook,
// and the texture still equals the framebuffer's shown part afterwards.
TEST(CanvasTexture, SmallChangeUploadsOnlyItsTexels) {
  const char* d = getenv("DISPLAY");
#ifndef _WIN32
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY: the texture upload needs an X server";
#endif
  (void)d;
  velmo::VUIWindow window;
  velmo::VGLContext context;
  if (!window.Create(VString("canvas"), 64, 48, 0)) GTEST_SKIP() << "no window";
  window.Show();
  if (!context.Create(&window)) GTEST_SKIP() << "no OpenGL context";
  context.MakeCurrent();
  ASSERT_TRUE(velmo::GLContextIsCurrent());
  struct Row {
    const char* name;
    int crop;
    int x, y, w, h;          // the change
    uint64_t texels;         // uploaded for it
  } rows[] = {
      {"16x16 in the whole picture", MonitorCrop_All, 100, 200, 16, 16, 256},
      {"16x16 on the crop line, right half", MonitorCrop_Right, 312, 0, 16, 16, 8 * 16},
      {"16x16 in the hidden left half", MonitorCrop_Right, 0, 100, 16, 16, 0},
      {"16x16 at the far corner", MonitorCrop_All, 624, 464, 16, 16, 256},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeFrames f;
    f.SetFrame(640, 480);
    VNCCanvas canvas;
    canvas.monitorCrop = r.crop;
    const CanvasCrop crop = ComputeCanvasCrop(640, 480, r.crop);
    uint64_t before = velmo::VTexture::TexelsUploadedForTest();
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - before, uint64_t(crop.viewWidth) * 480);  // first: whole
    EXPECT_TRUE(canvas.pictureDamage.full);
    canvas.pictureDamage.Clear();
    ChangeBlock(f, r.x, r.y, r.w, r.h, 0x5A);
    before = velmo::VTexture::TexelsUploadedForTest();
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - before, r.texels);
    EXPECT_LE(r.texels * 1000, uint64_t(640) * 480);  // a small fraction of the frame
    ASSERT_EQ(canvas.pictureDamage.count, 1);
    EXPECT_EQ(canvas.pictureDamage.rects[0].x, r.x);
    EXPECT_EQ(canvas.pictureDamage.rects[0].width, r.w);
    EXPECT_EQ(ReadTexture(canvas.frameTexture), ShownPart(f, crop.cropX, crop.viewWidth));
    GLint rowLength = -1;
    glGetIntegerv(kGlUnpackRowLength, &rowLength);
    EXPECT_EQ(rowLength, 0);
    // Two changes before the next copy: both arrive, nothing else moves.
    ChangeBlock(f, 600, 10, 4, 4, 0x11);
    ChangeBlock(f, 330, 400, 2, 2, 0x22);
    before = velmo::VTexture::TexelsUploadedForTest();
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - before, uint64_t(16 + 4));
    EXPECT_EQ(ReadTexture(canvas.frameTexture), ShownPart(f, crop.cropX, crop.viewWidth));
    // A frame the session wrote without recording damage is copied whole.
    f.SetFrame(640, 480);
    before = velmo::VTexture::TexelsUploadedForTest();
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - before, uint64_t(crop.viewWidth) * 480);
    EXPECT_EQ(ReadTexture(canvas.frameTexture), ShownPart(f, crop.cropX, crop.viewWidth));
    // A resize is always whole.
    f.SetFrame(320, 240);
    ChangeBlock(f, 0, 0, 1, 1, 0x33);
    const CanvasCrop small = ComputeCanvasCrop(320, 240, r.crop);
    before = velmo::VTexture::TexelsUploadedForTest();
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest() - before, uint64_t(small.viewWidth) * 240);
    EXPECT_TRUE(canvas.pictureDamage.full);
    EXPECT_EQ(ReadTexture(canvas.frameTexture), ShownPart(f, small.cropX, small.viewWidth));
  }
  context.Release();
  window.Destroy();
}

// Writes random opaque pixels into a w x h block of the session's
// framebuffer and publishes it as the next update with its damage.
void ScribbleBlock(FakeFrames& f, int x, int y, int w, int h, uint32_t* seed) {
  const int fbw = f.session.framebuffer.width;
  uint8_t* p = f.session.framebuffer.MutablePixels();
  for (int row = y; row < y + h; ++row)
    for (int col = x; col < x + w; ++col) {
      *seed = *seed * 1664525u + 1013904223u;
      const uint32_t v = (*seed >> 8) | 0xff000000u;
      memcpy(p + (size_t(row) * fbw + col) * 4, &v, 4);
    }
  VNCDamage damage;
  damage.Add(x, y, w, h, fbw, f.session.framebuffer.height);
  f.session.PublishUpdateForTest(damage);
  f.version = f.session.status.frameCount;
}

// The shown part scaled to the display size in one whole pass.
std::vector<uint8_t> Rescaled(FakeFrames& f, const VNCCanvas& c) {
  std::vector<uint8_t> shown = ShownPart(f, c.cropX, c.viewWidth);
  velmo::VPictureScaler scaler;
  std::vector<uint8_t> out(size_t(c.displayWidth) * c.displayHeight * 4);
  EXPECT_TRUE(scaler.Prepare(c.viewWidth, c.viewHeight, c.displayWidth, c.displayHeight));
  EXPECT_TRUE(scaler.ScaleRect(shown.data(), size_t(c.viewWidth) * 4, 0, 0, c.displayWidth, c.displayHeight,
                               out.data(), size_t(c.displayWidth) * 4));
  return out;
}

// The opaque picture shown scaled is drawn from the fitted texture at its
// own size. Random changes (several before one copy) bring it to exactly
// what a whole rescale of the shown part gives, without uploading anything
// into the frame texture; leaving the scaled view uploads the frame texture
// whole, coming back rescales all; a resize and a crop change rescale all.
TEST(CanvasTexture, FittedTextureFollowsChangesLikeAWholeRescale) {
  const char* d = getenv("DISPLAY");
#ifndef _WIN32
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY: the texture upload needs an X server";
#endif
  (void)d;
  PaintEnv env(1.0f, false);
  velmo::VUIWindow window;
  velmo::VGLContext context;
  if (!window.Create(VString("canvas"), 64, 48, 0)) GTEST_SKIP() << "no window";
  window.Show();
  if (!context.Create(&window)) GTEST_SKIP() << "no OpenGL context";
  context.MakeCurrent();
  ASSERT_TRUE(velmo::GLContextIsCurrent());
  struct Row {
    const char* name;
    int fbWidth, fbHeight, crop, boundsW, boundsH;
  } rows[] = {
      {"shrunk", 640, 480, MonitorCrop_All, 500, 330},
      {"right half shrunk", 640, 480, MonitorCrop_Right, 250, 300},
      {"grown, odd sizes", 213, 101, MonitorCrop_All, 700, 411},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeFrames f;
    f.SetFrame(r.fbWidth, r.fbHeight);
    f.session.SetState(Session_Connected, VString(""));
    VNCCanvas canvas;
    canvas.session = &f.session;
    canvas.monitorCrop = r.crop;
    canvas.SetBounds(0, 0, r.boundsW, r.boundsH);
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    auto paint = [&]() {
      RecordingPainter p;
      canvas.Paint(&p);
      std::vector<PaintCall> tex = p.Named("DrawTexture");
      EXPECT_EQ(tex.size(), 1u);
      return tex.empty() ? nullptr : tex[0].ptr;
    };
    EXPECT_EQ(paint(), &canvas.fitTexture);
    ASSERT_TRUE(canvas.fitInUse);
    EXPECT_NE(canvas.displayWidth, canvas.viewWidth);
    EXPECT_EQ(canvas.fitTexture.Width(), canvas.displayWidth);
    EXPECT_EQ(canvas.fitTexture.Height(), canvas.displayHeight);
    EXPECT_EQ(ReadTexture(canvas.fitTexture), Rescaled(f, canvas));
    uint32_t seed = 5;
    srand(7);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      const int changes = 1 + rand() % 3;
      for (int i = 0; i < changes; ++i) {
        const int x = rand() % r.fbWidth, y = rand() % r.fbHeight;
        ScribbleBlock(f, x, y, 1 + rand() % (r.fbWidth - x < 40 ? r.fbWidth - x : 40),
                      1 + rand() % (r.fbHeight - y < 30 ? r.fbHeight - y : 30), &seed);
      }
      const uint64_t before = velmo::VTexture::TexelsUploadedForTest();
      ASSERT_TRUE(canvas.UpdateTexture(&f.session));
      EXPECT_EQ(velmo::VTexture::TexelsUploadedForTest(), before);  // the paint scales and uploads
      EXPECT_EQ(paint(), &canvas.fitTexture);
      EXPECT_LT(velmo::VTexture::TexelsUploadedForTest() - before,
                uint64_t(canvas.displayWidth) * canvas.displayHeight / 4);
      ASSERT_EQ(ReadTexture(canvas.fitTexture), Rescaled(f, canvas));
    }
    // 1:1: the frame texture comes back whole, then takes changes again.
    canvas.fitToWindow = false;
    EXPECT_EQ(paint(), &canvas.frameTexture);
    EXPECT_FALSE(canvas.fitInUse);
    EXPECT_EQ(ReadTexture(canvas.frameTexture), ShownPart(f, canvas.cropX, canvas.viewWidth));
    ScribbleBlock(f, 3, 4, 20, 10, &seed);
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(ReadTexture(canvas.frameTexture), ShownPart(f, canvas.cropX, canvas.viewWidth));
    // Fitted again: rescaled whole, whatever changed meanwhile.
    canvas.fitToWindow = true;
    EXPECT_EQ(paint(), &canvas.fitTexture);
    EXPECT_EQ(ReadTexture(canvas.fitTexture), Rescaled(f, canvas));
    // Another size of the widget, of the picture, another crop.
    canvas.SetBounds(0, 0, r.boundsW - 37, r.boundsH + 11);
    EXPECT_EQ(paint(), &canvas.fitTexture);
    EXPECT_EQ(canvas.fitTexture.Width(), canvas.displayWidth);
    EXPECT_EQ(ReadTexture(canvas.fitTexture), Rescaled(f, canvas));
    f.SetFrame(r.fbWidth + 10, r.fbHeight - 10);
    ScribbleBlock(f, 0, 0, 5, 5, &seed);
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_EQ(paint(), &canvas.fitTexture);
    EXPECT_EQ(canvas.viewHeight, r.fbHeight - 10);
    EXPECT_EQ(ReadTexture(canvas.fitTexture), Rescaled(f, canvas));
    canvas.monitorCrop = r.crop == MonitorCrop_All ? MonitorCrop_Left : MonitorCrop_All;
    canvas.SetMonitorCrop();
    EXPECT_EQ(paint(), &canvas.fitTexture);
    EXPECT_EQ(ReadTexture(canvas.fitTexture), Rescaled(f, canvas));
    // A picture with transparent pixels is filtered by GL from the frame
    // texture, which holds it whole.
    f.SetFrame(r.fbWidth, r.fbHeight);
    f.session.framebuffer.MutablePixels()[3] = 0;
    ASSERT_TRUE(canvas.UpdateTexture(&f.session));
    EXPECT_FALSE(canvas.pictureOpaque);
    EXPECT_EQ(paint(), &canvas.frameTexture);
    EXPECT_EQ(ReadTexture(canvas.frameTexture), ShownPart(f, canvas.cropX, canvas.viewWidth));
    canvas.fitTexture.Release();
    canvas.frameTexture.Release();
    canvas.cursorTexture.Release();
  }
  context.Release();
  window.Destroy();
}

}  // namespace
