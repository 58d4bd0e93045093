// The painter's default operations, observed through a recording painter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "RecordingPainter.h"
#include "VPainter.h"
#include "VTexture.h"

using velmo::VPath;
using velmo::VPainter;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

struct PathHolder {
  VPath path;
  PathHolder() { path.Init(); }
  ~PathHolder() { path.Free(); }
};

// Member-function pointers to virtual functions in the Itanium C++ ABI (both
// our toolchains) hold 1 + the byte offset of the slot.
template <typename F>
ptrdiff_t SlotOffset(F f) {
  ptrdiff_t raw[2];
  static_assert(sizeof(f) == sizeof(raw));
  std::memcpy(raw, &f, sizeof(raw));
  return raw[0] - 1;
}

}  // namespace

TEST(Painter, VirtualSlotsInInterfaceOrder) {
  const ptrdiff_t offsets[] = {
      SlotOffset(&VPainter::BackendId),        SlotOffset(&VPainter::IsReady),
      SlotOffset(&VPainter::Scale),            SlotOffset(&VPainter::ScalePx),
      SlotOffset(&VPainter::BeginFrame),       SlotOffset(&VPainter::EndFrame),
      SlotOffset(&VPainter::Clear),            SlotOffset(&VPainter::FillRect),
      SlotOffset(&VPainter::DrawTexture),      SlotOffset(&VPainter::DrawTextureF),
      SlotOffset(&VPainter::HasImageFilter),   SlotOffset(&VPainter::DrawTextureFiltered),
      SlotOffset(&VPainter::DrawTexturePart),  SlotOffset(&VPainter::DrawText),
      SlotOffset(&VPainter::TextWidth),        SlotOffset(&VPainter::FillTriangles),
      SlotOffset(&VPainter::PushClip),         SlotOffset(&VPainter::PopClip),
      SlotOffset(&VPainter::FillPath),         SlotOffset(&VPainter::FillGradientRect),
      SlotOffset(&VPainter::DrawShadow),       SlotOffset(&VPainter::FillRoundRect),
      SlotOffset(&VPainter::DrawLine),         SlotOffset(&VPainter::DrawNinePatch),
      SlotOffset(&VPainter::HasNV12),          SlotOffset(&VPainter::DrawNV12),
  };
  // The destructor comes first (two entries in this ABI: complete and deleting).
  for (size_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); i++)
    EXPECT_EQ(offsets[i], ptrdiff_t((i + 2) * sizeof(void*))) << "slot " << i + 2;
}

TEST(Painter, PathOfTwoPointsDrawsNothingNotEvenItsStroke) {
  RecordingPainter p;
  PathHolder h;
  h.path.MoveTo(1, 1);
  h.path.LineTo(20, 5);
  p.FillPath(&h.path, {1, 0, 0, 1}, 3, {0, 1, 0, 1});
  EXPECT_EQ(p.calls.size(), 1u);  // FillPath itself only
  EXPECT_EQ(h.path.pointCount, 2);
}

TEST(Painter, CubicFlattensToSeventeenPointsOnTheCurve) {
  RecordingPainter p;
  PathHolder h;
  const double P0[2] = {3, 7}, C1[2] = {40, -20}, C2[2] = {-10, 90}, P3[2] = {60, 50};
  h.path.MoveTo(float(P0[0]), float(P0[1]));
  h.path.CubicTo(float(C1[0]), float(C1[1]), float(C2[0]), float(C2[1]), float(P3[0]),
                 float(P3[1]));
  p.FillPath(&h.path, {0, 0, 1, 1}, 0, {0, 0, 0, 0});
  ASSERT_EQ(h.path.pointCount, 17);
  ASSERT_EQ(h.path.contourCount, 1);
  EXPECT_EQ(h.path.contours[0].first, 0);
  EXPECT_EQ(h.path.contours[0].count, 17);
  EXPECT_EQ(h.path.contours[0].closed, 0);
  for (int i = 0; i <= 16; i++) {
    const double t = i / 16.0, u = 1 - t;
    for (int k = 0; k < 2; k++) {
      const double want =
          u * u * u * P0[k] + 3 * u * u * t * C1[k] + 3 * u * t * t * C2[k] + t * t * t * P3[k];
      const float got = k == 0 ? h.path.points[i].x : h.path.points[i].y;
      EXPECT_NEAR(got, want, 1e-4) << "point " << i << " axis " << k;
    }
  }
  // Fill: a fan of 15 triangles from the first point; no stroke.
  ASSERT_EQ(p.Count("FillTriangles"), 1u);
  const PaintCall t = p.Named("FillTriangles")[0];
  EXPECT_EQ(t.args[0], 45);
  for (int tri = 0; tri < 15; tri++) {
    const double* v = &t.args[5 + tri * 6];
    EXPECT_FLOAT_EQ(v[0], h.path.points[0].x);
    EXPECT_FLOAT_EQ(v[2], h.path.points[tri + 1].x);
    EXPECT_FLOAT_EQ(v[5], h.path.points[tri + 2].y);
  }
}

TEST(Painter, QuadraticFlattensToEightSegmentsAndCloseReturnsToStart) {
  PathHolder h;
  h.path.MoveTo(0, 0);
  h.path.QuadTo(10, 20, 20, 0);
  h.path.Close();
  h.path.LineTo(5, 5);  // opens a new contour at the closed contour's start
  h.path.Flatten();
  ASSERT_EQ(h.path.contourCount, 2);
  EXPECT_EQ(h.path.contours[0].count, 9);
  EXPECT_EQ(h.path.contours[0].closed, 1);
  EXPECT_EQ(h.path.contours[1].first, 9);
  EXPECT_EQ(h.path.contours[1].count, 2);
  EXPECT_FLOAT_EQ(h.path.points[9].x, 0);
  EXPECT_FLOAT_EQ(h.path.points[9].y, 0);
  EXPECT_FLOAT_EQ(h.path.points[4].x, 10);  // t = 1/2
  EXPECT_FLOAT_EQ(h.path.points[4].y, 10);
  EXPECT_FALSE(h.path.dirty);
}

TEST(Painter, ClosedSquareStrokeIsFourQuadsWithoutJoins) {
  RecordingPainter p;
  PathHolder h;
  h.path.MoveTo(0, 0);
  h.path.LineTo(10, 0);
  h.path.LineTo(10, 10);
  h.path.LineTo(0, 10);
  h.path.Close();
  p.FillPath(&h.path, {0, 0, 0, 0}, 4, {0.2f, 0.4f, 0.6f, 1});
  ASSERT_EQ(p.Count("FillTriangles"), 1u);  // fill alpha 0: stroke only
  const PaintCall t = p.Named("FillTriangles")[0];
  ASSERT_EQ(t.args[0], 24);
  EXPECT_FLOAT_EQ(t.args[1], 0.2f);
  // Each segment A->B offset by +-2 along its left normal (-dy, dx).
  const double quads[4][12] = {
      {0, 2, 10, 2, 10, -2, 0, 2, 10, -2, 0, -2},
      {8, 0, 8, 10, 12, 10, 8, 0, 12, 10, 12, 0},
      {10, 8, 0, 8, 0, 12, 10, 8, 0, 12, 10, 12},
      {2, 10, 2, 0, -2, 0, 2, 10, -2, 0, -2, 10},
  };
  for (int q = 0; q < 4; q++)
    for (int k = 0; k < 12; k++) EXPECT_NEAR(t.args[5 + q * 12 + k], quads[q][k], 1e-5) << q << "," << k;
}

TEST(Painter, NinePatchWithOversizedInsetsDrawsOnlyTheCorners) {
  RecordingPainter p;
  velmo::VTexture tex{};
  tex.name = 1;
  tex.width = 10;
  tex.height = 10;
  p.DrawNinePatch(&tex, 100, 200, 60, 40, 8, 8, 8, 8);
  const auto parts = p.Named("DrawTexturePart");
  ASSERT_EQ(parts.size(), 4u);
  const double want[4][8] = {
      {0, 0, 5, 5, 100, 200, 5, 5},
      {5, 0, 5, 5, 155, 200, 5, 5},
      {0, 5, 5, 5, 100, 235, 5, 5},
      {5, 5, 5, 5, 155, 235, 5, 5},
  };
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 8; k++) EXPECT_EQ(parts[i].args[k], want[i][k]) << i << "," << k;
}

TEST(Painter, NinePatchCellsAndDestinationSplitRules) {
  struct Case {
    int texW, texH, x, y, w, h, l, t, r, b;
    int cells;
    double firstDst[4];  // dx, dy, dw, dh of the first cell
  } cases[] = {
      {30, 30, 0, 0, 90, 60, 10, 10, 10, 10, 9, {0, 0, 10, 10}},
      {30, 30, 0, 0, 15, 60, 10, 10, 10, 10, 6, {0, 0, 7, 10}},     // dest narrower: 7 + 8
      {30, 30, 0, 0, 90, 60, -5, 0, 0, 0, 1, {0, 0, 90, 60}},       // no insets: one cell
      {0, 30, 0, 0, 90, 60, 1, 1, 1, 1, 0, {0, 0, 0, 0}},           // empty texture
      {30, 30, 0, 0, 0, 60, 1, 1, 1, 1, 0, {0, 0, 0, 0}},           // empty destination
  };
  for (const Case& c : cases) {
    RecordingPainter p;
    velmo::VTexture tex{};
    tex.name = 1;
    tex.width = c.texW;
    tex.height = c.texH;
    p.DrawNinePatch(&tex, c.x, c.y, c.w, c.h, c.l, c.t, c.r, c.b);
    const auto parts = p.Named("DrawTexturePart");
    ASSERT_EQ(int(parts.size()), c.cells) << c.w << "x" << c.h;
    if (c.cells) {
      for (int k = 0; k < 4; k++) EXPECT_EQ(parts[0].args[4 + k], c.firstDst[k]);
    }
  }
  RecordingPainter p;
  p.DrawNinePatch(nullptr, 0, 0, 10, 10, 1, 1, 1, 1);
  EXPECT_EQ(p.Count("DrawTexturePart"), 0u);
}

TEST(Painter, GradientBandsAreTenPixelsOfOddSixteenths) {
  RecordingPainter p;
  p.FillGradientRect(5, 7, 80, 30, {0, 0, 0, 1}, {1, 1, 1, 1}, false);
  const auto rects = p.Named("FillRect");
  ASSERT_EQ(rects.size(), 8u);
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(rects[t].args[0], 5 + 10 * t);
    EXPECT_EQ(rects[t].args[1], 7);
    EXPECT_EQ(rects[t].args[2], 10);
    EXPECT_EQ(rects[t].args[3], 30);
    for (int ch = 0; ch < 3; ch++) EXPECT_FLOAT_EQ(rects[t].args[4 + ch], (2 * t + 1) / 16.0);
    EXPECT_FLOAT_EQ(rects[t].args[7], 1);
  }
  // Vertical bands of an uneven height still tile it exactly.
  p.Reset();
  p.FillGradientRect(0, 0, 4, 13, {1, 0, 0, 1}, {0, 0, 1, 0}, true);
  const auto v = p.Named("FillRect");
  ASSERT_EQ(v.size(), 8u);
  double y = 0;
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(v[t].args[1], y);
    EXPECT_EQ(v[t].args[1] + v[t].args[3], (13 * (t + 1)) / 8);
    y = v[t].args[1] + v[t].args[3];
  }
}

TEST(Painter, RoundRectFansFollowTheRadius) {
  struct Case {
    int w, h, radius, r, n;
  } cases[] = {
      {100, 100, 4, 4, 8},    {100, 100, 20, 20, 10}, {100, 100, 40, 40, 20},
      {200, 200, 100, 100, 32}, {30, 20, 50, 10, 8},  {200, 90, 63, 45, 22},
  };
  const double kPi = 3.14159265358979323846;
  for (const Case& c : cases) {
    RecordingPainter p;
    p.FillRoundRect(10, 20, c.w, c.h, c.radius, {0.5f, 0.5f, 0.5f, 1});
    const auto rects = p.Named("FillRect");
    ASSERT_EQ(rects.size(), 3u);
    const double wantRects[3][4] = {{double(10 + c.r), 20, double(c.w - 2 * c.r), double(c.h)},
                                    {10, double(20 + c.r), double(c.r), double(c.h - 2 * c.r)},
                                    {double(10 + c.w - c.r), double(20 + c.r), double(c.r),
                                     double(c.h - 2 * c.r)}};
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 4; k++) EXPECT_EQ(rects[i].args[k], wantRects[i][k]) << c.radius;
    const auto tris = p.Named("FillTriangles");
    ASSERT_EQ(tris.size(), 1u);
    ASSERT_EQ(tris[0].args[0], 12 * c.n) << "radius " << c.radius;
    // Third corner (bottom right) starts at angle 0; its first outer point.
    const double* v = &tris[0].args[5 + 2 * c.n * 6];
    EXPECT_NEAR(v[0], 10 + c.w - c.r, 1e-4);
    EXPECT_NEAR(v[2], 10 + c.w - c.r + c.r * std::cos(0.0), 1e-4);
    EXPECT_NEAR(v[5], 20 + c.h - c.r + c.r * std::sin((kPi / 2) / c.n), 1e-4);
  }
  RecordingPainter p;
  p.FillRoundRect(0, 0, 10, 10, 0, {1, 1, 1, 1});
  EXPECT_EQ(p.Count("FillRect"), 1u);
  EXPECT_EQ(p.Count("FillTriangles"), 0u);
  p.Reset();
  p.FillRoundRect(0, 0, 0, 10, 4, {1, 1, 1, 1});
  EXPECT_EQ(p.calls.size(), 1u);
}

TEST(Painter, ShadowLeavesTheOffsetRectangleUntouched) {
  RecordingPainter p;
  const int x = 50, y = 40, w = 30, h = 20, blur = 6, dx = 2, dy = 3;
  p.DrawShadow(x, y, w, h, blur, dx, dy, {0, 0, 0, 0.8f});
  EXPECT_EQ(p.Count("FillGradientRect"), 8u);
  // Rasterise the recorded bands into a coverage grid.
  const int X = x + dx, Y = y + dy;
  int covered[200][200] = {};
  for (const PaintCall& r : p.Named("FillRect")) {
    for (int yy = int(r.args[1]); yy < r.args[1] + r.args[3]; yy++)
      for (int xx = int(r.args[0]); xx < r.args[0] + r.args[2]; xx++) covered[yy][xx]++;
  }
  for (int yy = 0; yy < 200; yy++)
    for (int xx = 0; xx < 200; xx++) {
      const bool inside = xx >= X && xx < X + w && yy >= Y && yy < Y + h;
      const bool ring = xx >= X - blur && xx < X + w + blur && yy >= Y - blur && yy < Y + h + blur;
      EXPECT_EQ(covered[yy][xx], inside ? 0 : ring ? 1 : 0) << xx << "," << yy;
    }
  // The edge above fades in towards the rectangle; corners at half alpha.
  const auto g = p.Named("FillGradientRect");
  EXPECT_EQ(g[0].args[7], 0);
  EXPECT_FLOAT_EQ(g[0].args[11], 0.8f);
  EXPECT_FLOAT_EQ(g[4].args[11], 0.4f);
  p.Reset();
  p.DrawShadow(0, 0, 10, 10, 0, 0, 0, {0, 0, 0, 1});
  EXPECT_EQ(p.calls.size(), 1u);
}

TEST(Painter, LineIsOneQuadAndEqualEndpointsDrawNothing) {
  RecordingPainter p;
  p.DrawLine(3, 4, 3, 4, 2, {1, 1, 1, 1});
  EXPECT_EQ(p.Count("FillTriangles"), 0u);
  p.DrawLine(1, 1, 5, 1, 0, {1, 1, 1, 1});
  EXPECT_EQ(p.Count("FillTriangles"), 0u);
  p.DrawLine(0, 0, 3, 4, 1.5f, {1, 0, 0, 1});
  const auto t = p.Named("FillTriangles");
  ASSERT_EQ(t.size(), 1u);
  ASSERT_EQ(t[0].args[0], 6);
  // Normal (-4, 3) / 5 * 1.5 = (-1.2, 0.9).
  const double want[12] = {-1.2, 0.9, 1.8, 4.9, 4.2, 3.1, -1.2, 0.9, 4.2, 3.1, 1.2, -0.9};
  for (int k = 0; k < 12; k++) EXPECT_NEAR(t[0].args[5 + k], want[k], 1e-5);
}

TEST(Painter, ScaleAndTextureDefaults) {
  RecordingPainter p;
  struct Case {
    float scale;
    int px, want;
  } cases[] = {{1.5f, 3, 5}, {1.5f, 1, 2}, {1.0f, 7, 7}, {2.0f, 6, 12}, {1.25f, 2, 3}, {1.5f, 0, 0}};
  for (const Case& c : cases) {
    p.scale = c.scale;
    EXPECT_EQ(p.ScalePx(c.px), c.want) << c.scale << " x " << c.px;
  }
  velmo::VTexture tex{};
  p.DrawTextureF(&tex, 10.4f, 10.6f, 99.5f, 20.2f);
  auto d = p.Named("DrawTexture");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].args, (std::vector<double>{10, 11, 100, 20}));
  EXPECT_EQ(d[0].ptr, &tex);

  p.Reset();
  EXPECT_FALSE(p.HasImageFilter());
  p.DrawTextureFiltered(&tex, 1, 2, 3, 4, nullptr);
  d = p.Named("DrawTexture");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].args, (std::vector<double>{1, 2, 3, 4}));

  p.Reset();
  EXPECT_FALSE(p.HasNV12());
  p.DrawNV12(&tex, &tex, 0, 0, 8, 8, nullptr);
  EXPECT_EQ(p.calls.size(), 1u);  // the call itself; the default draws nothing
}

TEST(Painter, FillPathRejectsEmptyAndOversizedPaths) {
  RecordingPainter p;
  PathHolder h;
  p.FillPath(&h.path, {1, 1, 1, 1}, 1, {1, 1, 1, 1});
  p.FillPath(nullptr, {1, 1, 1, 1}, 1, {1, 1, 1, 1});
  EXPECT_EQ(p.Count("FillTriangles"), 0u);
  // Two contours: a triangle (filled) and a lone move (ignored by the fill).
  h.path.MoveTo(0, 0);
  h.path.LineTo(4, 0);
  h.path.LineTo(0, 4);
  h.path.MoveTo(9, 9);
  p.FillPath(&h.path, {1, 0, 0, 1}, 0, {0, 0, 0, 0});
  const auto t = p.Named("FillTriangles");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].args[0], 3);
  EXPECT_EQ(h.path.contourCount, 2);
}
