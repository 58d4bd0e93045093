// The viewer's own widgets painted into a recording painter at scales 1 and
// 2: icon-button looks in both themes, icon geometry, the stroke helpers,
// the background panels, the logo view, the about card and the web-site
// link; then on a real OpenGL context the logo texture against the reference
// picture and the renderer strokes. Expected values are the documented
// constants, written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "AppTestGlobals.h"
#include "BareGLWindow.h"
#include "RecordingPainter.h"
#include "VGLContext.h"
#include "VGLPainter.h"
#include "VGLRenderer.h"
#include "VGlobals.h"
#include "VLanguage.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCEndpoints.h"
#include "VNCUiTexts.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIWindow.h"

using namespace tavrix;
using velmo::VColor;
using velmo::VTheme;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

constexpr double kEps = 1e-4;
constexpr double kPi = 3.14159265358979323846;

// Sets the UI scale, the theme and the flag for one case; restores on exit.
struct UiState {
  float oldScale = uiScale;
  bool oldDark = isDark;
  UiState(float scale, bool dark) {
    uiScale = scale;
    isDark = dark;
    VTheme::SetCurrent(dark ? DarkTheme() : LightTheme());
  }
  ~UiState() {
    uiScale = oldScale;
    isDark = oldDark;
    VTheme::SetCurrent(nullptr);
  }
};

int R(float v, float s) { return (int)(v * s + 0.5f); }

void ExpectColor(const PaintCall& c, size_t at, const VColor& want, const std::string& what) {
  ASSERT_GE(c.args.size(), at + 4) << what;
  EXPECT_NEAR(c.args[at + 0], want.r, kEps) << what << " red";
  EXPECT_NEAR(c.args[at + 1], want.g, kEps) << what << " green";
  EXPECT_NEAR(c.args[at + 2], want.b, kEps) << what << " blue";
  EXPECT_NEAR(c.args[at + 3], want.a, kEps) << what << " alpha";
}

std::vector<PaintCall> TopLines(const RecordingPainter& p) {
  std::vector<PaintCall> out;
  for (const PaintCall& c : p.TopLevel())
    if (c.op == "DrawLine") out.push_back(c);
  return out;
}

VColor A(const VColor& c, float a) { return VColor{c.r, c.g, c.b, a}; }

// ---- Icon-button looks ----------------------------------------------------------

enum Look { Plain, Active, Primary, Danger, DisabledPrimary };
enum Mouse { Idle, Hover, Press };

struct LookCase {
  Look look;
  Mouse mouse;
  bool dark;
  // Expected colours; a negative red marks a theme-derived value.
  VColor fill;
  bool border;
  VColor borderColor;
  VColor icon;
};

// Theme-derived expectations of the plain, primary and disabled looks.
void ThemeDerived(const LookCase& lc, const VTheme* t, VColor* fill, VColor* border, VColor* icon) {
  switch (lc.look) {
    case Plain: {
      const VColor& base = lc.mouse == Press   ? t->buttonPressedFill
                           : lc.mouse == Hover ? t->buttonHoverFill
                                               : t->buttonFill;
      // A pressed button is also under the mouse.
      const bool hovered = lc.mouse != Idle;
      *fill = A(base, hovered ? 1.0f : 0.75f);
      *border = hovered ? A(t->border, 0.95f) : A(t->buttonPressedFill, 0.65f);
      if (hovered) {
        *icon = t->text;
      } else {
        *icon = VColor{t->textSecondary.r * 0.45f + t->text.r * 0.55f,
                       t->textSecondary.g * 0.45f + t->text.g * 0.55f,
                       t->textSecondary.b * 0.45f + t->text.b * 0.55f, 1};
      }
      break;
    }
    case Primary: {
      VColor c = A(t->accent, 1);
      if (lc.mouse == Press) c = VColor{c.r * 0.86f, c.g * 0.86f, c.b * 0.86f, 1};
      if (lc.mouse == Hover)
        c = VColor{c.r + (1 - c.r) * 0.12f, c.g + (1 - c.g) * 0.12f, c.b + (1 - c.b) * 0.12f, 1};
      *fill = c;
      *icon = t->baseOnAccent;
      break;
    }
    case DisabledPrimary:
      *fill = A(t->buttonFill, 0.38f);
      *icon = t->textDisabled;
      break;
    default:
      break;
  }
}

const VColor kTheme{-1, 0, 0, 0};

const LookCase kLooks[] = {
    {Plain, Idle, true, kTheme, true, kTheme, kTheme},
    {Plain, Hover, true, kTheme, true, kTheme, kTheme},
    {Plain, Press, true, kTheme, true, kTheme, kTheme},
    {Plain, Idle, false, kTheme, true, kTheme, kTheme},
    {Plain, Hover, false, kTheme, true, kTheme, kTheme},
    {Primary, Idle, true, kTheme, false, {}, kTheme},
    {Primary, Hover, true, kTheme, false, {}, kTheme},
    {Primary, Press, true, kTheme, false, {}, kTheme},
    {Primary, Idle, false, kTheme, false, {}, kTheme},
    {Danger, Idle, true, {0.82f, 0.22f, 0.24f, 1}, false, {}, {1, 0.97f, 0.97f, 1}},
    {Danger, Hover, true, {0.9f, 0.26f, 0.28f, 1}, false, {}, {1, 0.97f, 0.97f, 1}},
    {Danger, Press, false, {0.72f, 0.18f, 0.2f, 1}, false, {}, {1, 0.97f, 0.97f, 1}},
    {Active, Idle, true, {0.13f, 0.23f, 0.37f, 1}, true, {0.28f, 0.64f, 0.98f, 0.9f}, {0.56f, 0.86f, 1, 1}},
    {Active, Hover, true, {0.16f, 0.28f, 0.44f, 1}, true, {0.28f, 0.64f, 0.98f, 0.9f}, {0.56f, 0.86f, 1, 1}},
    {Active, Idle, false, {0.87f, 0.93f, 1, 1}, true, {0.18f, 0.52f, 0.9f, 0.85f}, {0.06f, 0.38f, 0.82f, 1}},
    {Active, Hover, false, {0.82f, 0.9f, 0.99f, 1}, true, {0.18f, 0.52f, 0.9f, 0.85f}, {0.06f, 0.38f, 0.82f, 1}},
    {DisabledPrimary, Hover, true, kTheme, false, {}, kTheme},
    {DisabledPrimary, Press, false, kTheme, false, {}, kTheme},
};

TEST(IconButtonLooks, ThemesTellTheStatesApart) {
  // The theme-derived looks below are only meaningful when the roles differ.
  for (VTheme* t : {DarkTheme(), LightTheme()}) {
    EXPECT_NE(t->buttonFill.r, t->buttonHoverFill.r);
    EXPECT_NE(t->buttonHoverFill.r, t->buttonPressedFill.r);
    EXPECT_NE(t->text.r, t->textSecondary.r);
    EXPECT_GT(t->accent.b, 0.5f);
    EXPECT_EQ(t->baseOnAccent.r, 1.0f);
  }
  EXPECT_GT(DarkTheme()->text.r, 0.7f);
  EXPECT_LT(LightTheme()->text.r, 0.3f);
}

TEST(IconButtonLooks, FillBorderAndIconColourPerLookThemeAndScale) {
  for (float scale : {1.0f, 2.0f}) {
    for (const LookCase& lc : kLooks) {
      UiState st(scale, lc.dark);
      const std::string what = "look " + std::to_string(lc.look) + " mouse " +
                               std::to_string(lc.mouse) + (lc.dark ? " dark" : " light") +
                               " scale " + std::to_string(scale);
      IconButton b;
      b.SetBounds(10, 20, R(34, scale), R(30, scale));
      b.isActive = lc.look == Active;
      b.isPrimary = lc.look == Primary || lc.look == DisabledPrimary;
      b.isDanger = lc.look == Danger;
      if (lc.look == DisabledPrimary) b.SetEnabled(false);
      if (lc.mouse == Hover) b.flags |= velmo::WidgetFlag_Hover;
      if (lc.mouse == Press) b.flags |= velmo::WidgetFlag_Hover | velmo::WidgetFlag_Pressed;

      VColor fill = lc.fill, border = lc.borderColor, icon = lc.icon;
      ThemeDerived(lc, VTheme::Current(), &fill, &border, &icon);

      // Fill and border: no icon.
      RecordingPainter p;
      p.scale = scale;
      b.Paint(&p);
      std::vector<PaintCall> top = p.TopLevel();
      ASSERT_FALSE(top.empty()) << what;
      EXPECT_EQ(top[0].op, "FillRoundRect") << what;
      EXPECT_EQ(top[0].args[0], 10);
      EXPECT_EQ(top[0].args[1], 20);
      EXPECT_EQ(top[0].args[2], R(34, scale));
      EXPECT_EQ(top[0].args[3], R(30, scale));
      EXPECT_EQ(top[0].args[4], R(6, scale)) << what << " corner radius";
      ExpectColor(top[0], 5, fill, what + " fill");
      std::vector<PaintCall> lines = TopLines(p);
      if (lc.border) {
        // Outside the OpenGL painter the border is the four sides.
        ASSERT_EQ(lines.size(), 4u) << what;
        const double halfWidth = std::max(1, (int)(scale + 0.5f)) / 2.0;
        for (const PaintCall& l : lines) {
          EXPECT_NEAR(l.args[4], halfWidth, kEps) << what;
          ExpectColor(l, 5, border, what + " border");
        }
        EXPECT_EQ(lines[0].args[0], 10);
        EXPECT_EQ(lines[0].args[1], 20);
        EXPECT_EQ(lines[1].args[0], 10 + R(34, scale));
        EXPECT_EQ(lines[2].args[1], 20 + R(30, scale));
      } else {
        EXPECT_TRUE(lines.empty()) << what;
      }

      // Icon colour: the lines beyond the border.
      b.icon = Icon_Close;
      RecordingPainter q;
      q.scale = scale;
      b.Paint(&q);
      std::vector<PaintCall> withIcon = TopLines(q);
      ASSERT_EQ(withIcon.size(), lines.size() + 2) << what;
      ExpectColor(withIcon.back(), 5, icon, what + " icon");
      // The label is never drawn.
      EXPECT_EQ(q.Count("DrawText"), 0u) << what;
    }
  }
}

TEST(IconButton, SlotsAndLabel) {
  IconButton b;
  b.text = VString("连接");
  EXPECT_STREQ(b.TypeName(), "Button");
  EXPECT_FALSE(b.IsFocusable());
  EXPECT_TRUE(b.ShowsFocusRing());
  EXPECT_FALSE(b.CapturesMouse());
  EXPECT_TRUE(b.IsHitTestable());
  EXPECT_EQ(b.AccessibleRole(), velmo::AccessibleRole_Button);
  VString name = b.AccessibleName();
  EXPECT_EQ(std::string(name.Data()), "连接");
  EXPECT_EQ(b.CursorKind(), 1);
  b.SetEnabled(false);
  EXPECT_EQ(b.CursorKind(), 0);
  int x, y, h;
  EXPECT_FALSE(b.GetCaretRect(&x, &y, &h));
  EXPECT_FALSE(b.isActive || b.isPrimary || b.isDanger || b.hasDropDown);
  EXPECT_EQ(b.icon, 0);
}

TEST(IconButton, ClickRunsCommandOnReleaseAfterPress) {
  IconButton b;
  b.SetBounds(0, 0, 30, 30);
  int clicks = 0;
  b.SetOnClick([](void* u, const velmo::VUIEvent&) { ++*(int*)u; }, &clicks);
  velmo::VUIEvent up;
  up.type = velmo::Event_MouseUp;
  up.button = velmo::Button_Left;
  up.x = up.y = 5;
  b.HandleEvent(up);
  EXPECT_EQ(clicks, 0);  // not pressed
  b.flags |= velmo::WidgetFlag_Pressed;
  b.HandleEvent(up);
  EXPECT_EQ(clicks, 1);
}

// The icon's side from its "new" icon: the line (5, 12)-(19, 12) of the grid.
struct IconBox {
  double x, y, v;
};
IconBox MeasureNewIcon(const RecordingPainter& p) {
  std::vector<PaintCall> lines = TopLines(p);
  const PaintCall& l = lines.at(lines.size() - 2);
  const double v = (l.args[2] - l.args[0]) * 24.0 / 14.0;
  return IconBox{l.args[0] - 5 * v / 24, l.args[1] - 12 * v / 24, v};
}

TEST(IconButton, IconSizeFollowsButtonWithinLimits) {
  struct Case {
    float scale;
    int w, h, v;
  } cases[] = {
      {1, 34, 30, 19}, {2, 68, 60, 38}, {1, 20, 20, 15}, {1, 40, 40, 20},
      {2, 20, 20, 30}, {2, 100, 100, 40}, {1, 60, 24, 15}, {1, 28, 28, 17},
  };
  for (const Case& c : cases) {
    UiState st(c.scale, true);
    IconButton b;
    b.SetBounds(7, 3, c.w, c.h);
    b.icon = Icon_New;
    RecordingPainter p;
    b.Paint(&p);
    IconBox box = MeasureNewIcon(p);
    EXPECT_NEAR(box.v, c.v, 1e-3) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_NEAR(box.x, 7 + (c.w - c.v) / 2, 1e-3);
    EXPECT_NEAR(box.y, 3 + (c.h - c.v) / 2, 1e-3);
  }
}

TEST(IconButton, DropDownShiftsIconAndAddsChevron) {
  struct Case {
    float scale;
    int w, h, v, iconX;
    double chevron[6];
    double halfWidth;
  } cases[] = {
      {1, 34, 30, 19, 2, {24, 14.6, 27, 17.6, 30, 14.6}, 0.7},
      {2, 68, 60, 38, 5, {49, 29.2, 55, 35.2, 61, 29.2}, 1.4},
  };
  for (const Case& c : cases) {
    UiState st(c.scale, true);
    IconButton b;
    b.SetBounds(0, 0, c.w, c.h);
    b.icon = Icon_New;
    b.isActive = true;  // border lines come first
    b.hasDropDown = true;
    RecordingPainter p;
    b.Paint(&p);
    std::vector<PaintCall> lines = TopLines(p);
    ASSERT_EQ(lines.size(), 4u + 2u + 2u);
    const PaintCall& first = lines[4];
    const double unit = c.v / 24.0;
    EXPECT_NEAR(first.args[0], c.iconX + 5 * unit, 1e-3);
    EXPECT_NEAR(first.args[1], (c.h - c.v) / 2 + 12 * unit, 1e-3);
    for (int k = 0; k < 2; k++) {
      const PaintCall& seg = lines[6 + k];
      EXPECT_NEAR(seg.args[0], c.chevron[2 * k], 1e-3) << k;
      EXPECT_NEAR(seg.args[1], c.chevron[2 * k + 1], 1e-3) << k;
      EXPECT_NEAR(seg.args[2], c.chevron[2 * k + 2], 1e-3) << k;
      EXPECT_NEAR(seg.args[3], c.chevron[2 * k + 3], 1e-3) << k;
      EXPECT_NEAR(seg.args[4], c.halfWidth, 1e-3);
      ExpectColor(seg, 5, VColor{0.56f, 0.86f, 1, 1}, "chevron");
    }
  }
}

TEST(IconButton, EmptyRectangleDrawsNothing) {
  UiState st(1, true);
  for (auto wh : {std::pair<int, int>{0, 30}, {30, 0}, {-4, 10}}) {
    IconButton b;
    b.SetBounds(0, 0, wh.first, wh.second);
    b.icon = Icon_Connect;
    RecordingPainter p;
    b.Paint(&p);
    EXPECT_TRUE(p.calls.empty());
  }
}

// ---- Icons ----------------------------------------------------------------------

TEST(Icons, EachIconDrawsItsLinesInsideItsSquare) {
  // Lines per icon: boxes 4 sides, circles 24 segments, arcs their segments,
  // dots one zero-length line.
  const int kLines[21] = {0, 8, 55, 2, 3, 4, 11, 9, 10, 10, 6, 32, 78, 8, 32, 36, 53, 26, 9, 10, 2};
  const VColor colour{0.2f, 0.4f, 0.6f, 0.8f};
  for (int size : {24, 48, 19}) {
    for (int icon = 1; icon <= 20; icon++) {
      RecordingPainter p;
      PaintIcon(&p, icon, 100, 200, size, colour);
      std::vector<PaintCall> top = TopLines(p);
      ASSERT_EQ((int)top.size(), kLines[icon]) << "icon " << icon << " size " << size;
      const double d = std::max(1.5, size / 12.6);
      for (const PaintCall& c : top) {
        ASSERT_EQ(c.op, "DrawLine") << icon;
        for (int k = 0; k < 4; k += 2) {
          EXPECT_GE(c.args[k], 100 - 1e-3) << "icon " << icon;
          EXPECT_LE(c.args[k], 100 + size + 1e-3) << "icon " << icon;
          EXPECT_GE(c.args[k + 1], 200 - 1e-3) << "icon " << icon;
          EXPECT_LE(c.args[k + 1], 200 + size + 1e-3) << "icon " << icon;
        }
        const bool dot = c.args[0] == c.args[2] && c.args[1] == c.args[3];
        if (!dot) {
          EXPECT_LE(c.args[4], d / 2 + 1e-4) << "icon " << icon;
        }
        ExpectColor(c, 5, colour, "icon " + std::to_string(icon));
      }
    }
  }
}

TEST(Icons, OutOfRangeNumbersAndNullPainterDrawNothing) {
  for (int icon : {0, 21, -1, -20, 1000}) {
    RecordingPainter p;
    PaintIcon(&p, icon, 0, 0, 24, VColor{1, 1, 1, 1});
    EXPECT_TRUE(p.calls.empty()) << icon;
  }
  PaintIcon(nullptr, 3, 0, 0, 24, VColor{1, 1, 1, 1});
}

TEST(Icons, StrokeWidthAndDots) {
  // d = max(1.5, size / 12.6): 1.5 at 12, 48 / 12.6 at 48.
  for (int size : {12, 48}) {
    const double d = std::max(1.5, size / 12.6);
    const double unit = size / 24.0;
    RecordingPainter p;
    PaintIcon(&p, Icon_OneToOne, 0, 0, size, VColor{1, 1, 1, 1});
    std::vector<PaintCall> lines = TopLines(p);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NEAR(lines[0].args[4], d / 2, 1e-4);        // box
    EXPECT_NEAR(lines[4].args[4], 0.9 * d / 2, 1e-4);  // digits
    // Colon dots: radius 0.58d at (12, 10.4) and (12, 13.8).
    for (int k = 0; k < 2; k++) {
      const PaintCall& dot = lines[8 + k];
      EXPECT_NEAR(dot.args[0], 12 * unit, 1e-3);
      EXPECT_NEAR(dot.args[1], (k ? 13.8 : 10.4) * unit, 1e-3);
      EXPECT_EQ(dot.args[0], dot.args[2]);
      EXPECT_EQ(dot.args[1], dot.args[3]);
      EXPECT_NEAR(dot.args[4], 0.58 * d, 1e-4);
    }
    RecordingPainter q;
    PaintIcon(&q, Icon_Scan, 0, 0, size, VColor{1, 1, 1, 1});
    const PaintCall dot = q.TopLevel().at(0);
    EXPECT_NEAR(dot.args[4], 1.55 * unit, 1e-4);
    EXPECT_NEAR(dot.args[1], 18.2 * unit, 1e-3);
  }
}

TEST(Icons, SunRaysAtEighthTurns) {
  RecordingPainter p;
  PaintIcon(&p, Icon_ToLight, 0, 0, 24, VColor{1, 1, 1, 1});
  std::vector<PaintCall> lines = TopLines(p);
  ASSERT_EQ(lines.size(), 32u);
  for (int k = 0; k < 8; k++) {
    const PaintCall& ray = lines[24 + k];
    const double a = k * kPi / 4;
    EXPECT_NEAR(ray.args[0], 12 + 6.5 * std::cos(a), 1e-3) << k;
    EXPECT_NEAR(ray.args[1], 12 + 6.5 * std::sin(a), 1e-3) << k;
    EXPECT_NEAR(ray.args[2], 12 + 9.5 * std::cos(a), 1e-3) << k;
    EXPECT_NEAR(ray.args[3], 12 + 9.5 * std::sin(a), 1e-3) << k;
  }
}

// ---- Stroke helpers -----------------------------------------------------------

TEST(Strokes, GridPolylineMapsAndCapsAtFortyPoints) {
  for (int count : {0, 1, 2, 39, 40, 41, 50}) {
    std::vector<VPathPoint> pts;
    for (int k = 0; k < count; k++) pts.push_back(VPathPoint{(float)k, (float)(2 * k)});
    RecordingPainter p;
    StrokeGridPolyline(&p, 10, 20, 2, pts.data(), count, 3, VColor{1, 0, 0, 1});
    std::vector<PaintCall> lines = TopLines(p);
    const int used = std::min(count, 40);
    ASSERT_EQ((int)lines.size(), used < 2 ? 0 : used - 1) << count;
    for (int k = 0; k + 1 < used; k++) {
      EXPECT_NEAR(lines[k].args[0], 10 + 2 * k, 1e-4);
      EXPECT_NEAR(lines[k].args[1], 20 + 4 * k, 1e-4);
      EXPECT_NEAR(lines[k].args[2], 10 + 2 * (k + 1), 1e-4);
      EXPECT_NEAR(lines[k].args[3], 20 + 4 * (k + 1), 1e-4);
      EXPECT_NEAR(lines[k].args[4], 1.5, 1e-6);
    }
  }
  StrokeGridPolyline(nullptr, 0, 0, 1, nullptr, 5, 1, VColor{});
}

TEST(Strokes, PolylineNeedsTwoPoints) {
  const VPathPoint pts[3] = {{1, 2}, {3, 4}, {5, 6}};
  struct Case {
    int count;
    size_t lines;
  } cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}};
  for (const Case& c : cases) {
    RecordingPainter p;
    StrokePolyline(&p, pts, c.count, 4, VColor{1, 1, 1, 1});
    EXPECT_EQ(TopLines(p).size(), c.lines) << c.count;
  }
}

TEST(Strokes, ArcPointsTable) {
  struct Case {
    float cx, cy, r, a0, a1;
    int n;
  } cases[] = {
      {0, 0, 1, 0, (float)(kPi / 2), 2},
      {12, 18.2f, 12.8f, -2.45044f, -0.69115f, 22},
      {16.2f, 12, 9.2f, 2.13628f, 4.1469f, 14},
      {5, 5, 3, 1, 1, 0},
      {0, 0, 2, 6.2832f, 0, 4},
  };
  for (const Case& c : cases) {
    VPathPoint out[64];
    const int got = ArcPoints(out, c.cx, c.cy, c.r, c.a0, c.a1, c.n);
    ASSERT_EQ(got, c.n + 1);
    for (int k = 0; k <= c.n; k++) {
      const double a = c.n ? c.a0 + (double)(c.a1 - c.a0) * k / c.n : c.a0;
      EXPECT_NEAR(out[k].x, c.cx + std::cos(a) * c.r, 1e-4) << k;
      EXPECT_NEAR(out[k].y, c.cy + std::sin(a) * c.r, 1e-4) << k;
    }
  }
  VPathPoint none[1];
  EXPECT_EQ(ArcPoints(none, 0, 0, 1, 0, 1, -1), 0);
  EXPECT_EQ(ArcPoints(nullptr, 0, 0, 1, 0, 1, 3), 0);
}

TEST(Strokes, CircleAndBoxOutsideOpenGL) {
  RecordingPainter p;
  StrokeCircle(&p, 50, 60, 10, 2, VColor{1, 1, 1, 1});
  std::vector<PaintCall> lines = TopLines(p);
  ASSERT_EQ(lines.size(), 24u);
  for (const PaintCall& l : lines) {
    EXPECT_NEAR(std::hypot(l.args[0] - 50, l.args[1] - 60), 10, 1e-3);
    EXPECT_NEAR(l.args[4], 1, 1e-6);
  }
  EXPECT_NEAR(lines.back().args[2], 60, 1e-2);  // closes at angle 2 pi
  p.Reset();
  StrokeBox(&p, 5, 6, 20, 10, 4, 3, VColor{1, 1, 1, 1});
  lines = TopLines(p);
  ASSERT_EQ(lines.size(), 4u);
  const double want[4][4] = {{5, 6, 25, 6}, {25, 6, 25, 16}, {25, 16, 5, 16}, {5, 16, 5, 6}};
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 4; k++) EXPECT_NEAR(lines[i].args[k], want[i][k], 1e-6);
  StrokeCircle(nullptr, 0, 0, 1, 1, VColor{});
  StrokeBox(nullptr, 0, 0, 1, 1, 1, 1, VColor{});
}

// ---- Panels ---------------------------------------------------------------------

TEST(BackgroundPanel, StripHairlinesAndSeparators) {
  for (float scale : {1.0f, 2.0f}) {
    for (bool dark : {true, false}) {
      UiState st(scale, dark);
      BackgroundPanel panel;
      panel.SetBounds(0, 36, 1320, 44);
      panel.separatorCount = 3;
      panel.separatorX[0] = 50;
      panel.separatorX[1] = 200;
      panel.separatorX[2] = 900;
      RecordingPainter p;
      panel.Paint(&p);
      std::vector<PaintCall> top = p.TopLevel();
      ASSERT_EQ(top.size(), 6u);
      const VColor bg = dark ? VColor{0.095f, 0.108f, 0.134f, 1} : VColor{0.945f, 0.954f, 0.968f, 1};
      const VColor line = dark ? VColor{0.185f, 0.215f, 0.275f, 1} : VColor{0.835f, 0.858f, 0.898f, 1};
      const double want[6][4] = {{0, 36, 1320, 44},
                                 {0, 36, 1320, 1},
                                 {0, 79, 1320, 1},
                                 {50, 36.0 + R(9, scale), 1, 44.0 - 2 * R(9, scale)},
                                 {200, 36.0 + R(9, scale), 1, 44.0 - 2 * R(9, scale)},
                                 {900, 36.0 + R(9, scale), 1, 44.0 - 2 * R(9, scale)}};
      const float alpha[6] = {1, 0.55f, 0.9f, 0.85f, 0.85f, 0.85f};
      for (int i = 0; i < 6; i++) {
        EXPECT_EQ(top[i].op, "FillRect");
        for (int k = 0; k < 4; k++) EXPECT_EQ(top[i].args[k], want[i][k]) << i << " " << k;
        ExpectColor(top[i], 4, i == 0 ? bg : A(line, alpha[i]), "rect " + std::to_string(i));
      }
      panel.separatorCount = 2;
      p.Reset();
      panel.Paint(&p);
      EXPECT_EQ(p.TopLevel().size(), 5u);
    }
  }
  BackgroundPanel empty;
  empty.SetBounds(0, 0, 0, 40);
  RecordingPainter p;
  empty.Paint(&p);
  EXPECT_TRUE(p.calls.empty());
  EXPECT_STREQ(empty.TypeName(), "");
  EXPECT_EQ(empty.CursorKind(), 0);
  EXPECT_FALSE(empty.HandleEvent(velmo::VUIEvent{}));
}

TEST(SidebarPanel, CardsWithoutFont) {
  for (float scale : {1.0f, 2.0f}) {
    for (bool dark : {true, false}) {
      UiState st(scale, dark);
      velmo::VTrueType* oldFont = uiFont;
      uiFont = nullptr;
      SidebarPanel panel;
      panel.SetBounds(10, 80, 300, 700);
      panel.layout.listCardTop = 0;
      panel.layout.listCardHeight = 200;
      panel.layout.formCardTop = 210;
      panel.layout.formCardHeight = 400;
      RecordingPainter p;
      panel.Paint(&p);
      std::vector<PaintCall> top = p.TopLevel();
      ASSERT_EQ(top.size(), 4u);
      const VColor border = dark ? VColor{0.19f, 0.22f, 0.28f, 0.75f} : VColor{0.84f, 0.86f, 0.9f, 0.75f};
      const VColor card = dark ? VColor{0.105f, 0.118f, 0.145f, 1} : VColor{0.955f, 0.962f, 0.975f, 1};
      const double want[4][5] = {{9, 79, 302, 202, 0},
                                 {10, 80, 300, 200, 0},
                                 {9, 289, 302, 402, 0},
                                 {10, 290, 300, 400, 0}};
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(top[i].op, "FillRoundRect");
        for (int k = 0; k < 4; k++) EXPECT_EQ(top[i].args[k], want[i][k]) << i;
        EXPECT_EQ(top[i].args[4], R(10, scale));
        ExpectColor(top[i], 5, i % 2 ? card : border, "card " + std::to_string(i));
      }
      // A card without height is left out.
      panel.layout.listCardHeight = 0;
      p.Reset();
      panel.Paint(&p);
      EXPECT_EQ(p.TopLevel().size(), 2u);
      uiFont = oldFont;
    }
  }
}

// A loaded font (DejaVu Sans, reached through the shared drive in the
// Windows build), or null (text cases then skip).
velmo::VTrueType* TestFont() {
  static velmo::VTrueType* font = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string shared = VELMO_SHARED_DIR;
    const std::string drive = shared.size() > 1 && shared[1] == ':' ? shared.substr(0, 2) : "";
    const std::string path = drive + "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    font = new velmo::VTrueType;
    if (!font->LoadFile(path.c_str(), 0, 14)) {
      delete font;
      font = nullptr;
    }
  }
  return font;
}

struct FontScope {
  velmo::VTrueType *ui = uiFont, *small = smallFont, *title = titleFont;
  explicit FontScope(velmo::VTrueType* f) { uiFont = smallFont = titleFont = f; }
  ~FontScope() {
    uiFont = ui;
    smallFont = small;
    titleFont = title;
  }
};

struct LanguageScope {
  explicit LanguageScope(int code) {
    velmo::SetTranslationTable(kUiTexts, kUiTextCount);
    velmo::SetLanguage(code);
  }
  ~LanguageScope() {
    velmo::SetLanguage(velmo::Language_Auto);
    velmo::SetTranslationTable(nullptr, 0);
  }
};

TEST(SidebarPanel, HeadingsAndFieldLabelsInBothLanguages) {
  velmo::VTrueType* font = TestFont();
  if (!font) GTEST_SKIP() << "DejaVu Sans not installed";
  const int ascent = (int)font->Ascent();
  const int textHeight = (int)(font->Ascent() - font->Descent());
  struct Lang {
    int code;
    const char* texts[8];
  } langs[] = {
      {velmo::Language_Chinese, {"已保存主机", "连接参数", "名称", "地址", "协议", "账号", "密码", "画质"}},
      {velmo::Language_English,
       {"Saved Hosts", "Connection Details", "Name", "Host", "Proto", "User", "Pass", "Quality"}},
  };
  for (float scale : {1.0f, 2.0f}) {
    for (const Lang& lang : langs) {
      UiState st(scale, true);
      FontScope fs(font);
      LanguageScope ls(lang.code);
      SidebarPanel panel;
      panel.SetBounds(10, 80, 300, 700);
      // Room enough for every label and heading: none is cut.
      panel.layout = SidebarLayout{0, 200, 210, 400, 16, {250, 290, 330, 370, 410, 450}, 1000, {1000, 1000}};
      RecordingPainter p;
      panel.Paint(&p);
      std::vector<PaintCall> texts = p.Named("DrawText");
      ASSERT_EQ(texts.size(), 8u);
      for (int i = 0; i < 8; i++) EXPECT_EQ(texts[i].text, lang.texts[i]) << i;
      EXPECT_EQ(texts[0].args[0], 10 + R(14, scale));
      EXPECT_EQ(texts[0].args[1], 80 + 0 + R(10, scale) + ascent);
      EXPECT_EQ(texts[1].args[1], 80 + 210 + R(10, scale) + ascent);
      ExpectColor(texts[0], 2, VColor{0.88f, 0.92f, 0.98f, 1}, "heading");
      for (int i = 0; i < 6; i++) {
        EXPECT_EQ(texts[2 + i].args[0], 10 + 16);
        EXPECT_EQ(texts[2 + i].args[1],
                  80 + panel.layout.labelRows[i] + (R(30, scale) - textHeight) / 2 + ascent);
        ExpectColor(texts[2 + i], 2, VColor{0.64f, 0.7f, 0.8f, 1}, "label");
      }
    }
  }
}

// ---- Logo view ------------------------------------------------------------------

TEST(LogoView, ClickCursorAndSlots) {
  LogoView view;
  view.SetBounds(100, 4, 40, 28);
  EXPECT_EQ(view.CursorKind(), 0);
  EXPECT_STREQ(view.TypeName(), "");
  EXPECT_EQ(view.AccessibleRole(), 0);
  EXPECT_EQ(view.logoSize, 0);
  EXPECT_FALSE(view.logoReady);
  velmo::VUIEvent up;
  up.type = velmo::Event_MouseUp;
  up.button = velmo::Button_Left;
  up.x = 110;
  up.y = 10;
  EXPECT_FALSE(view.HandleEvent(up));  // not clickable
  int clicks = 0;
  view.onClick = [](void* u, const velmo::VUIEvent&) { ++*(int*)u; };
  view.userData = &clicks;
  EXPECT_EQ(view.CursorKind(), 1);
  struct Case {
    int type, button, x, y;
    bool handled;
  } cases[] = {
      {velmo::Event_MouseUp, velmo::Button_Left, 110, 10, true},
      {velmo::Event_MouseUp, velmo::Button_Left, 100, 4, true},
      {velmo::Event_MouseUp, velmo::Button_Left, 139, 31, true},
      {velmo::Event_MouseUp, velmo::Button_Left, 140, 10, false},
      {velmo::Event_MouseUp, velmo::Button_Left, 110, 32, false},
      {velmo::Event_MouseUp, velmo::Button_Left, 99, 10, false},
      {velmo::Event_MouseUp, velmo::Button_Right, 110, 10, false},
      {velmo::Event_MouseDown, velmo::Button_Left, 110, 10, false},
      {velmo::Event_MouseMove, 0, 110, 10, false},
  };
  int want = 0;
  for (const Case& c : cases) {
    velmo::VUIEvent e;
    e.type = c.type;
    e.button = c.button;
    e.x = c.x;
    e.y = c.y;
    EXPECT_EQ(view.HandleEvent(e), c.handled) << c.type << " " << c.x << "," << c.y;
    if (c.handled) want++;
    EXPECT_EQ(clicks, want);
  }
}

TEST(LogoView, FallbackWithoutTextureIsCentredSquare) {
  // Without an OpenGL context the upload fails and the vector stand-in is
  // drawn in the centred square.
  struct Case {
    int w, h, side, k, inset;
  } cases[] = {{40, 28, 28, 6, 1}, {64, 64, 64, 14, 2}, {20, 50, 20, 4, 1}};
  for (const Case& c : cases) {
    LogoView view;
    view.SetBounds(10, 5, c.w, c.h);
    RecordingPainter p;
    view.Paint(&p);
    EXPECT_EQ(view.logoSize, c.side);
    EXPECT_FALSE(view.logoReady);
    std::vector<PaintCall> top = p.TopLevel();
    ASSERT_GE(top.size(), 7u);
    const int sx = 10 + (c.w - c.side) / 2, sy = 5 + (c.h - c.side) / 2;
    EXPECT_EQ(top[0].op, "FillRoundRect");
    const double want0[5] = {(double)sx, (double)sy, (double)c.side, (double)c.side, (double)c.k};
    for (int k = 0; k < 5; k++) EXPECT_EQ(top[0].args[k], want0[k]) << c.w;
    ExpectColor(top[0], 5, VColor{0.36f, 0.88f, 1, 1}, "badge rim");
    EXPECT_EQ(top[1].args[0], sx + c.inset);
    EXPECT_EQ(top[1].args[2], c.side - 2 * c.inset);
    EXPECT_EQ(top[1].args[4], c.k - c.inset);
    std::vector<PaintCall> tri = p.Named("FillTriangles");
    ASSERT_FALSE(tri.empty());
    const PaintCall& t = tri.back();
    EXPECT_EQ(t.args[0], 3);
    EXPECT_EQ(t.args[5], sx + c.side * 47 / 100);
    EXPECT_EQ(t.args[6], sy + c.side * 36 / 100);
    EXPECT_EQ(t.args[9], sx + c.side * 84 / 100);
    ExpectColor(t, 1, VColor{1, 0.7f, 0.1f, 1}, "pointer");
  }
}

TEST(LogoView, RasterizeRefusesBadSizes) {
  LogoView view;
  for (int n : {0, -5, 23171, 1 << 20}) {
    RasterizeLogo(&view, n);
    EXPECT_EQ(view.logoSize, 0) << n;
  }
  RasterizeLogo(nullptr, 16);
  EXPECT_FALSE(UploadBadgeTexture(nullptr));
}

// ---- About card and link ---------------------------------------------------------

TEST(AboutPanel, CardAndTextsInBothLanguages) {
  velmo::VTrueType* font = TestFont();
  struct Lang {
    int code;
    const char* texts[4];
  } langs[] = {
      {velmo::Language_Chinese,
       {"墨舟远程 · VNC / RDP", "版本 v1.0.14 (1.0.14)",
        "跨平台硬件加速 VNC / Apple ARD / Windows RDP 远程桌面",
        "支持 SFTP 高速直传 · RFB 剪贴板注入 · FileTransfer 扩展"}},
      {velmo::Language_English,
       {"TAVRIX · VNC / RDP Viewer", "Version v1.0.14 (1.0.14)",
        "Cross-Platform Hardware-Accelerated VNC / ARD / RDP Viewer",
        "Supports SFTP Direct Upload · RFB Clipboard · FileTransfer"}},
  };
  for (float scale : {1.0f, 2.0f}) {
    for (bool dark : {true, false}) {
      UiState st(scale, dark);
      FontScope fs(font);
      AboutPanel panel;
      const int P = R(400, scale), H = R(316, scale);
      panel.SetBounds(460, 252, P, H);
      RecordingPainter p;
      panel.Paint(&p);
      std::vector<PaintCall> top = p.TopLevel();
      ASSERT_GE(top.size(), 2u);
      EXPECT_EQ(top[0].op, "FillRoundRect");
      const double border[5] = {459, 251, P + 2.0, H + 2.0, (double)R(14, scale)};
      const double card[5] = {460, 252, (double)P, (double)H, (double)R(14, scale)};
      for (int k = 0; k < 5; k++) {
        EXPECT_EQ(top[0].args[k], border[k]);
        EXPECT_EQ(top[1].args[k], card[k]);
      }
      ExpectColor(top[0], 5, dark ? VColor{0.24f, 0.32f, 0.44f, 0.9f} : VColor{0.8f, 0.84f, 0.9f, 0.9f},
                  "border");
      ExpectColor(top[1], 5, dark ? VColor{0.11f, 0.125f, 0.155f, 1} : VColor{0.965f, 0.972f, 0.985f, 1},
                  "card");
      if (!font) continue;
      for (const Lang& lang : langs) {
        LanguageScope ls(lang.code);
        RecordingPainter q;
        q.textWidthPerByte = 4;  // every text fits the panel's design width
        panel.Paint(&q);
        std::vector<PaintCall> texts = q.Named("DrawText");
        ASSERT_EQ(texts.size(), 4u);
        const int ascent = (int)font->Ascent();
        const int baselines[4] = {R(100, scale), R(132, scale) + R(5, scale), R(172, scale), R(194, scale)};
        for (int i = 0; i < 4; i++) {
          EXPECT_EQ(texts[i].text, lang.texts[i]) << i;
          const int tw = (int)texts[i].text.size() * q.textWidthPerByte;
          EXPECT_EQ(texts[i].args[0], 460 + (P - tw) / 2) << i;
          EXPECT_EQ(texts[i].args[1], 252 + baselines[i] + ascent) << i;
        }
        ExpectColor(texts[0], 2, dark ? VColor{0.94f, 0.96f, 1, 1} : VColor{0.12f, 0.15f, 0.22f, 1}, "title");
        ExpectColor(texts[1], 2, dark ? VColor{0.38f, 0.86f, 1, 1} : VColor{0.04f, 0.44f, 1, 1}, "version");
        const VColor tag = dark ? VColor{0.66f, 0.72f, 0.82f, 1} : VColor{0.36f, 0.42f, 0.5f, 1};
        ExpectColor(texts[2], 2, tag, "tagline 1");
        ExpectColor(texts[3], 2, A(tag, 0.92f), "tagline 2");
        // The version pill around the text.
        const int tw = (int)texts[1].text.size() * q.textWidthPerByte;
        const int pill = R(28, scale);
        std::vector<PaintCall> rounds;
        for (const PaintCall& c : q.TopLevel())
          if (c.op == "FillRoundRect") rounds.push_back(c);
        ASSERT_EQ(rounds.size(), 4u);
        const int left = 460 + (P - tw - pill) / 2, ptop = 252 + R(132, scale);
        const double pillBorder[5] = {left - 1.0, ptop - 1.0, tw + pill + 2.0, pill + 2.0, pill / 2.0};
        const double pillFace[5] = {(double)left, (double)ptop, (double)(tw + pill), (double)pill,
                                    (double)(pill / 2)};
        for (int k = 0; k < 5; k++) {
          EXPECT_EQ(rounds[2].args[k], (int)pillBorder[k]) << k;
          EXPECT_EQ(rounds[3].args[k], pillFace[k]) << k;
        }
        ExpectColor(rounds[2], 5, VColor{0.22f, 0.74f, 0.98f, 0.85f}, "pill border");
        ExpectColor(rounds[3], 5, dark ? VColor{0.06f, 0.24f, 0.46f, 1} : VColor{0.88f, 0.94f, 1, 1},
                    "pill");
      }
    }
  }
}

std::vector<std::string> gOpened;
bool RecordOpen(const char* url) {
  gOpened.push_back(url ? url : "");
  return true;
}

TEST(VNCWebsiteLink, ClickOpensTheLanguagesAddress) {
  struct Lang {
    int code;
    const char* url;
  } langs[] = {
      {velmo::Language_Chinese, "https://corvane.example/taremote"},
      {velmo::Language_English, "https://taremote.tavrix.example"},
  };
  VNCWebsiteLink link;
  link.SetBounds(90, 222, 220, 24);
  EXPECT_STREQ(link.TypeName(), "VNCWebsiteLink");
  EXPECT_EQ(link.CursorKind(), 1);
  EXPECT_FALSE(link.IsFocusable());
  websiteOpenOverride = RecordOpen;
  for (const Lang& lang : langs) {
    LanguageScope ls(lang.code);
    struct Case {
      int type, button, x, y;
      bool opens;
    } cases[] = {
        {velmo::Event_MouseUp, velmo::Button_Left, 100, 230, true},
        {velmo::Event_MouseUp, velmo::Button_Left, 309, 245, true},
        {velmo::Event_MouseUp, velmo::Button_Left, 310, 230, false},  // released outside
        {velmo::Event_MouseUp, velmo::Button_Left, 100, 246, false},
        {velmo::Event_MouseUp, velmo::Button_Right, 100, 230, false},
        {velmo::Event_MouseDown, velmo::Button_Left, 100, 230, false},
    };
    for (const Case& c : cases) {
      gOpened.clear();
      velmo::VUIEvent e;
      e.type = c.type;
      e.button = c.button;
      e.x = c.x;
      e.y = c.y;
      EXPECT_EQ(link.HandleEvent(e), c.opens);
      ASSERT_EQ(gOpened.size(), c.opens ? 1u : 0u);
      if (c.opens) {
        EXPECT_EQ(gOpened[0], lang.url);
      }
    }
  }
  websiteOpenOverride = nullptr;
}

TEST(VNCWebsiteLink, AddressesFollowTheEndpointsFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "tavrix-widgets-endpoints";
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "tavrix_endpoints.json", std::ios::binary);
    f << "{\"siteOrigin\": \"https://maker.test:8443\", \"appDomain\": \"apps.test\"}";
  }
  ReloadAppEndpoints(VString(dir.string().c_str()));
  websiteOpenOverride = RecordOpen;
  struct Case {
    int code;
    const char* url;
  } cases[] = {{velmo::Language_Chinese, "https://maker.test:8443/taremote"},
               {velmo::Language_English, "https://taremote.apps.test"}};
  VNCWebsiteLink link;
  link.SetBounds(0, 0, 220, 24);
  for (const Case& c : cases) {
    LanguageScope ls(c.code);
    VString address = WebsiteAddress();
    EXPECT_EQ(std::string(address.Data()), c.url);
    gOpened.clear();
    velmo::VUIEvent up;
    up.type = velmo::Event_MouseUp;
    up.button = velmo::Button_Left;
    up.x = 5;
    up.y = 5;
    EXPECT_TRUE(link.HandleEvent(up));
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpened[0], c.url);
  }
  websiteOpenOverride = nullptr;
  ReloadAppEndpoints(VString());
  fs::remove_all(dir);
}

TEST(VNCWebsiteLink, PaintsAddressWithoutSchemeAndUnderline) {
  velmo::VTrueType* font = TestFont();
  if (!font) GTEST_SKIP() << "DejaVu Sans not installed";
  struct Case {
    int code;
    bool hovered, dark;
    const char* text;
    VColor colour;
  } cases[] = {
      {velmo::Language_Chinese, false, true, "corvane.example/taremote", {0.36f, 0.78f, 1, 1}},
      {velmo::Language_Chinese, true, true, "corvane.example/taremote", {0.52f, 0.88f, 1, 1}},
      {velmo::Language_English, false, false, "taremote.tavrix.example", {0.02f, 0.44f, 0.86f, 1}},
      {velmo::Language_English, true, false, "taremote.tavrix.example", {0.08f, 0.56f, 0.96f, 1}},
  };
  for (float scale : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      UiState st(scale, c.dark);
      FontScope fs(font);
      LanguageScope ls(c.code);
      VNCWebsiteLink link;
      link.SetBounds(90, 222, R(220, scale), R(24, scale));
      if (c.hovered) link.flags |= velmo::WidgetFlag_Hover;
      RecordingPainter p;
      link.Paint(&p);
      std::vector<PaintCall> texts = p.Named("DrawText");
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0].text, c.text);
      const int tw = (int)strlen(c.text) * p.textWidthPerByte;
      const int tx = 90 + (R(220, scale) - tw) / 2;
      const int baseline = 222 + (int)font->Ascent() + (R(24, scale) - R(14, scale)) / 2;
      EXPECT_EQ(texts[0].args[0], tx);
      EXPECT_EQ(texts[0].args[1], baseline);
      ExpectColor(texts[0], 2, c.colour, "link");
      std::vector<PaintCall> rects = p.Named("FillRect");
      ASSERT_EQ(rects.size(), 1u);
      const double want[4] = {(double)tx, (double)(baseline + R(3, scale)), (double)tw,
                              (double)std::max(1, (int)(scale + 0.5f))};
      for (int k = 0; k < 4; k++) EXPECT_EQ(rects[0].args[k], want[k]) << k;
      ExpectColor(rects[0], 4, A(c.colour, c.hovered ? 1.0f : 0.75f), "underline");
    }
  }
  // Without the small font nothing is drawn.
  FontScope none(nullptr);
  VNCWebsiteLink link;
  link.SetBounds(0, 0, 100, 20);
  RecordingPainter p;
  link.Paint(&p);
  EXPECT_TRUE(p.calls.empty());
}

}  // namespace

// ---- On a real OpenGL context -----------------------------------------------------

namespace {

// The reference pictures made at build time by tools/testdata/logo_pixels.py.
bool LoadLogoReference(int n, std::vector<uint8_t>& out) {
  std::ifstream in(std::string(VELMO_BINARY_DIR) + "/testdata/logo_pixels.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line != std::to_string(n)) continue;
    out.clear();
    for (int i = 0; i < n && std::getline(in, line); i++)
      for (size_t k = 0; k + 1 < line.size(); k += 2)
        out.push_back((uint8_t)std::stoi(line.substr(k, 2), nullptr, 16));
    return out.size() == (size_t)n * n * 4;
  }
  return false;
}

class WidgetsGL : public ::testing::Test {
 protected:
  static constexpr int kW = 200, kH = 120;
  static void SetUpTestSuite() {
    if (!testsupport::HaveDisplay()) return;
    window_ = new velmo::VUIWindow;
    context_ = new velmo::VGLContext;
    renderer_ = new velmo::VGLRenderer;
    if (!window_->Create(VString("widgets"), kW, kH, 0)) return;
    window_->Show();
    context_->wantCoreProfile = 1;
    if (!context_->Create(window_)) return;
    if (!renderer_->Init(window_, context_)) return;
    renderer_->SetFrameCapture(true);
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete renderer_;
    delete context_;
    delete window_;
    renderer_ = nullptr;
    context_ = nullptr;
    window_ = nullptr;
    ready_ = false;
  }
  void SetUp() override {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no DISPLAY: needs an X server";
    if (!ready_) GTEST_SKIP() << "no OpenGL context on this display";
    context_->MakeCurrent();
  }
  // One frame on the background colour; the captured RGBA pixels.
  std::vector<uint8_t> Draw(const VColor& background, const std::function<void(VPainter*)>& paint) {
    velmo::VGLPainter painter(renderer_);
    renderer_->BeginFrame();
    renderer_->Clear(background.r, background.g, background.b, 1);
    paint(&painter);
    renderer_->EndFrame();
    velmo::VBytes bytes;
    int w = 0, h = 0;
    EXPECT_TRUE(renderer_->GetCapturedFrame(&bytes, &w, &h));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
  }
  static const uint8_t* Px(const std::vector<uint8_t>& f, int x, int y) {
    return f.data() + ((size_t)y * kW + x) * 4;
  }
  static velmo::VUIWindow* window_;
  static velmo::VGLContext* context_;
  static velmo::VGLRenderer* renderer_;
  static bool ready_;
};
velmo::VUIWindow* WidgetsGL::window_ = nullptr;
velmo::VGLContext* WidgetsGL::context_ = nullptr;
velmo::VGLRenderer* WidgetsGL::renderer_ = nullptr;
bool WidgetsGL::ready_ = false;

TEST_F(WidgetsGL, LogoTextureFollowsWidgetSizeAndMatchesReference) {
  std::vector<uint8_t> ref;
  if (!LoadLogoReference(64, ref)) GTEST_SKIP() << "no logo reference pictures";
  LogoView view;
  view.SetBounds(20, 10, 80, 64);  // a 64-pixel square centred at x 28
  const VColor card{28 / 255.0f, 32 / 255.0f, 40 / 255.0f, 1};
  std::vector<uint8_t> frame = Draw(card, [&](VPainter* p) { view.Paint(p); });
  EXPECT_TRUE(view.logoReady);
  EXPECT_EQ(view.logoSize, 64);
  EXPECT_EQ(view.logoTexture.Width(), 64);
  EXPECT_EQ(view.logoTexture.Height(), 64);
  const uint32_t name = view.logoTexture.name;
  int bad = 0;
  for (int y = 0; y < 64 && bad < 8; y++) {
    for (int x = 0; x < 64 && bad < 8; x++) {
      const uint8_t* s = &ref[((size_t)y * 64 + x) * 4];
      const uint8_t* d = Px(frame, 28 + x, 10 + y);
      const int bg[3] = {28, 32, 40};
      for (int c = 0; c < 3; c++) {
        const double want = (s[c] * s[3] + bg[c] * (255.0 - s[3])) / 255.0;
        if (std::fabs(d[c] - want) > 3) {
          ADD_FAILURE() << "logo pixel " << x << "," << y << " channel " << c << ": " << (int)d[c]
                        << " want " << want;
          bad++;
        }
      }
    }
  }
  // The same size again keeps the texture; a new size makes a new picture.
  Draw(card, [&](VPainter* p) { view.Paint(p); });
  EXPECT_EQ(view.logoTexture.name, name);
  EXPECT_EQ(view.logoSize, 64);
  view.SetBounds(20, 10, 40, 28);
  Draw(card, [&](VPainter* p) { view.Paint(p); });
  EXPECT_TRUE(view.logoReady);
  EXPECT_EQ(view.logoSize, 28);
  EXPECT_EQ(view.logoTexture.Width(), 28);
  for (int n : {1, 16, 100}) {
    RasterizeLogo(&view, n);
    EXPECT_TRUE(view.logoReady) << n;
    EXPECT_EQ(view.logoSize, n);
    EXPECT_EQ(view.logoTexture.Width(), n);
    EXPECT_EQ(view.logoTexture.Height(), n);
  }
}

TEST_F(WidgetsGL, BadgeTextureIsTheLogoAt64) {
  velmo::VTexture texture;
  ASSERT_TRUE(UploadBadgeTexture(&texture));
  EXPECT_EQ(texture.Width(), 64);
  EXPECT_EQ(texture.Height(), 64);
  texture.Release();
}

TEST_F(WidgetsGL, ToolbarButtonColoursOnTheStrip) {
  // The dark toolbar as the window shows it: strip 24,28,34; a primary
  // (connect) button 42,111,219; an active (sidebar) button 33,59,94; a plain
  // one 33,36,41 (its 75 % fill over the strip).
  UiState st(1, true);
  BackgroundPanel strip;
  strip.SetBounds(0, 0, kW, 60);
  IconButton primary, active, plain;
  primary.SetBounds(10, 14, 34, 30);
  primary.isPrimary = true;
  primary.icon = Icon_Connect;
  active.SetBounds(60, 14, 34, 30);
  active.isActive = true;
  active.icon = Icon_Sidebar;
  plain.SetBounds(110, 14, 34, 30);
  plain.icon = Icon_Scan;
  std::vector<uint8_t> f = Draw(VColor{0, 0, 0, 1}, [&](VPainter* p) {
    strip.Paint(p);
    primary.Paint(p);
    active.Paint(p);
    plain.Paint(p);
  });
  struct Probe {
    int x, y, r, g, b;
  } probes[] = {{5, 30, 24, 28, 34}, {13, 29, 42, 111, 219}, {63, 29, 33, 59, 94}, {113, 29, 33, 36, 41}};
  for (const Probe& pr : probes) {
    const uint8_t* px = Px(f, pr.x, pr.y);
    EXPECT_NEAR(px[0], pr.r, 3) << pr.x;
    EXPECT_NEAR(px[1], pr.g, 3) << pr.x;
    EXPECT_NEAR(px[2], pr.b, 3) << pr.x;
  }
  // Icon strokes show in the icon colour: the connect triangle's left side
  // at grid x 7.5 of the 19-pixel icon at (17, 19).
  const uint8_t* edge = Px(f, 17 + (int)(7.5 * 19 / 24), 19 + 9);
  EXPECT_GT(edge[0], 200);
  EXPECT_GT(edge[1], 200);
}

TEST_F(WidgetsGL, CircleAndBoxStrokesOnTheRenderer) {
  const VColor white{1, 1, 1, 1};
  std::vector<uint8_t> f = Draw(VColor{0, 0, 0, 1}, [&](VPainter* p) {
    StrokeCircle(p, 60, 60, 20, 4, white);
    StrokeBox(p, 110, 20, 70, 80, 10, 4, white);
  });
  struct Probe {
    int x, y;
    bool lit;
  } probes[] = {
      {60, 60, false},  {80, 60, true},  {40, 60, true},  {60, 40, true},  {60, 80, true},
      {60, 86, false},  {86, 60, false}, {72, 60, false}, {111, 60, true}, {178, 60, true},
      {145, 21, true},  {145, 98, true}, {145, 60, false}, {110, 20, false},  // rounded corner
  };
  for (const Probe& pr : probes) {
    const uint8_t* px = Px(f, pr.x, pr.y);
    if (pr.lit) {
      EXPECT_GT(px[0], 200) << pr.x << "," << pr.y;
    } else {
      EXPECT_LT(px[0], 40) << pr.x << "," << pr.y;
    }
  }
}

}  // namespace
