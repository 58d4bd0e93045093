// Icon buttons and the vector icons they show.
//
// Icons are line work on a 24 x 24 design grid (y downward), scaled to the
// square they are painted into. VPainter::DrawLine takes half the thickness,
// so every stroke helper passes width / 2; a zero-length line is a dot whose
// radius is the value passed.
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VGLPainter.h"
#include "VGLRenderer.h"
#include "VMath.h"
#include "VTheme.h"

#include <initializer_list>

namespace tavrix {

using velmo::VGLPainter;
using velmo::VTheme;

namespace {

inline float MaxF(float a, float b) { return a > b ? a : b; }
inline int MinI(int a, int b) { return a < b ? a : b; }
inline int MaxI(int a, int b) { return a > b ? a : b; }

VColor WithAlpha(const VColor& c, float a) { return VColor{c.r, c.g, c.b, a}; }

// The OpenGL painter's renderer, or null for every other painter.
velmo::VGLRenderer* GLRendererOf(VPainter* painter) {
  if (!painter || painter->BackendId() != 1) return nullptr;
  return static_cast<VGLPainter*>(painter)->renderer;
}

// Dot of the given radius (a zero-length line).
void Dot(VPainter* painter, float x, float y, float radius, const VColor& color) {
  painter->DrawLine(x, y, x, y, radius, color);
}

// Shorthands of the icon table: everything in grid units from (ox, oy).
struct IconPen {
  VPainter* painter;
  float ox, oy, unit, d;
  VColor color;

  void Poly(std::initializer_list<VPathPoint> pts, float width) const {
    StrokeGridPolyline(painter, ox, oy, unit, pts.begin(), (int)pts.size(), width, color);
  }
  void Poly(std::initializer_list<VPathPoint> pts) const { Poly(pts, d); }
  void Line(float x1, float y1, float x2, float y2, float width) const {
    Poly({{x1, y1}, {x2, y2}}, width);
  }
  void Line(float x1, float y1, float x2, float y2) const { Line(x1, y1, x2, y2, d); }
  void Box(float bx, float by, float bw, float bh, float corner) const {
    StrokeBox(painter, ox + bx * unit, oy + by * unit, bw * unit, bh * unit, corner * unit, d,
              color);
  }
  void Circle(float cx, float cy, float r) const {
    StrokeCircle(painter, ox + cx * unit, oy + cy * unit, r * unit, d, color);
  }
  void Arc(float cx, float cy, float r, float a0, float a1, int segments, float width) const {
    VPathPoint pts[kGridPolylineMaxPoints];
    const int n = ArcPoints(pts, cx, cy, r, a0, a1, segments);
    StrokeGridPolyline(painter, ox, oy, unit, pts, n, width, color);
  }
  void GridDot(float cx, float cy, float radius) const {
    Dot(painter, ox + cx * unit, oy + cy * unit, radius, color);
  }
};

void PaintEye(const IconPen& p) {
  p.Poly({{2.5f, 12}, {7, 6.8f}, {12, 5.6f}, {17, 6.8f}, {21.5f, 12}});
  p.Poly({{21.5f, 12}, {17, 17.2f}, {12, 18.4f}, {7, 17.2f}, {2.5f, 12}});
  p.GridDot(12, 12, 2.3f * p.unit);
}

}  // namespace

// ---- Stroke helpers ------------------------------------------------------------

void StrokePolyline(VPainter* painter, const VPathPoint* points, int count, float width,
                    const VColor& color) {
  if (!painter || !points || count < 2) return;
  for (int i = 0; i + 1 < count; i++)
    painter->DrawLine(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, width * 0.5f,
                      color);
}

void StrokeGridPolyline(VPainter* painter, float originX, float originY, float unit,
                        const VPathPoint* points, int count, float width, const VColor& color) {
  if (!painter || !points || count < 2) return;
  if (count > kGridPolylineMaxPoints) count = kGridPolylineMaxPoints;
  VPathPoint mapped[kGridPolylineMaxPoints];
  for (int i = 0; i < count; i++) {
    mapped[i].x = points[i].x * unit + originX;
    mapped[i].y = points[i].y * unit + originY;
  }
  StrokePolyline(painter, mapped, count, width, color);
}

int ArcPoints(VPathPoint* out, float centreX, float centreY, float radius, float start,
              float end, int segments) {
  if (!out || segments < 0) return 0;
  for (int k = 0; k <= segments; k++) {
    const float a = segments == 0 ? start : start + (end - start) * (float)k / (float)segments;
    out[k].x = centreX + (float)velmo::cos((double)a) * radius;
    out[k].y = centreY + (float)velmo::sin((double)a) * radius;
  }
  return segments + 1;
}

void StrokeCircle(VPainter* painter, float centreX, float centreY, float radius, float width,
                  const VColor& color) {
  if (!painter) return;
  if (velmo::VGLRenderer* gl = GLRendererOf(painter)) {
    const float outer = radius + width * 0.5f;
    gl->StrokeRoundRect(centreX - outer, centreY - outer, 2.0f * outer, 2.0f * outer, outer, outer,
                        outer, outer, width, color);
    return;
  }
  VPathPoint pts[25];
  const int n = ArcPoints(pts, centreX, centreY, radius, 0.0f, 6.2832f, 24);
  StrokePolyline(painter, pts, n, width, color);
}

void StrokeBox(VPainter* painter, float x, float y, float w, float h, float radius, float width,
               const VColor& color) {
  if (!painter) return;
  if (velmo::VGLRenderer* gl = GLRendererOf(painter)) {
    gl->StrokeRoundRect(x, y, w, h, radius, radius, radius, radius, width, color);
    return;
  }
  const VPathPoint pts[5] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
  StrokePolyline(painter, pts, 5, width, color);
}

// ---- Icons --------------------------------------------------------------------

void PaintIcon(VPainter* painter, int icon, int x, int y, int size, const VColor& color) {
  if (!painter || icon < 1 || icon > kIconCount) return;
  const float unit = (float)size / 24.0f;
  const float d = MaxF(1.5f, (float)size / 12.6f);
  const IconPen p{painter, (float)x, (float)y, unit, d, color};
  switch (icon) {
    case Icon_Sidebar:
      p.Box(3, 4, 18, 16, 2.5f);
      p.Line(9.5f, 4.5f, 9.5f, 19.5f);
      p.Line(5.2f, 8.5f, 7.6f, 8.5f, 0.85f * d);
      p.Line(5.2f, 12, 7.6f, 12, 0.85f * d);
      p.Line(5.2f, 15.5f, 7.6f, 15.5f, 0.85f * d);
      break;
    case Icon_Scan:
      p.GridDot(12, 18.2f, 1.55f * unit);
      p.Arc(12, 18.2f, 4.8f, -2.45044f, -0.69115f, 14, d);
      p.Arc(12, 18.2f, 8.8f, -2.45044f, -0.69115f, 18, d);
      p.Arc(12, 18.2f, 12.8f, -2.45044f, -0.69115f, 22, d);
      break;
    case Icon_New:
      p.Line(5, 12, 19, 12);
      p.Line(12, 5, 12, 19);
      break;
    case Icon_Connect:
      p.Poly({{7.5f, 5.4f}, {18.6f, 12}, {7.5f, 18.6f}, {7.5f, 5.4f}});
      break;
    case Icon_Disconnect:
      p.Box(6.2f, 6.2f, 11.6f, 11.6f, 2.2f);
      break;
    case Icon_Save:
      p.Poly({{4.5f, 4}, {16.2f, 4}, {19.5f, 7.3f}, {19.5f, 20}, {4.5f, 20}, {4.5f, 4}});
      p.Poly({{8, 4.2f}, {8, 9.2f}, {15, 9.2f}, {15, 4.2f}}, 0.9f * d);
      p.Poly({{7.5f, 20}, {7.5f, 13.5f}, {16.5f, 13.5f}, {16.5f, 20}}, 0.9f * d);
      break;
    case Icon_Delete:
      p.Line(4.2f, 6.5f, 19.8f, 6.5f);
      p.Poly({{9, 6.5f}, {9, 4}, {15, 4}, {15, 6.5f}});
      p.Poly({{6.2f, 6.5f}, {7.2f, 19.8f}, {16.8f, 19.8f}, {17.8f, 6.5f}});
      p.Line(10.2f, 10.5f, 10.2f, 16.2f, 0.85f * d);
      p.Line(13.8f, 10.5f, 13.8f, 16.2f, 0.85f * d);
      break;
    case Icon_Fit:
      p.Box(3, 4.5f, 18, 15, 2.5f);
      p.Poly({{13, 8}, {17, 8}, {17, 12}}, 0.9f * d);
      p.Line(13.2f, 11.8f, 17, 8, 0.9f * d);
      p.Poly({{7, 12}, {7, 16}, {11, 16}}, 0.9f * d);
      p.Line(10.8f, 12.2f, 7, 16, 0.9f * d);
      break;
    case Icon_OneToOne:
      p.Box(3, 4.5f, 18, 15, 2.5f);
      p.Poly({{7.2f, 10.2f}, {8.6f, 8.8f}, {8.6f, 15.2f}}, 0.9f * d);
      p.Poly({{14.4f, 10.2f}, {15.8f, 8.8f}, {15.8f, 15.2f}}, 0.9f * d);
      p.GridDot(12, 10.4f, 0.58f * d);
      p.GridDot(12, 13.8f, 0.58f * d);
      break;
    case Icon_Upload:
      p.Poly({{4, 15.2f}, {4, 19.5f}, {20, 19.5f}, {20, 15.2f}});
      p.Line(12, 15, 12, 4.2f);
      p.Poly({{7.4f, 8.8f}, {12, 4.2f}, {16.6f, 8.8f}});
      break;
    case Icon_Screenshot:
      p.Poly({{3.5f, 7.5f},
              {7.5f, 7.5f},
              {9.2f, 4.8f},
              {14.8f, 4.8f},
              {16.5f, 7.5f},
              {20.5f, 7.5f},
              {20.5f, 19},
              {3.5f, 19},
              {3.5f, 7.5f}});
      p.Circle(12, 13.2f, 3.3f);
      break;
    case Icon_ControlMenu:
      p.Line(3.5f, 6.5f, 6.7f, 6.5f);
      p.Line(11.3f, 6.5f, 20.5f, 6.5f);
      p.Circle(9, 6.5f, 2);
      p.Line(3.5f, 12, 12.7f, 12);
      p.Line(17.3f, 12, 20.5f, 12);
      p.Circle(15, 12, 2);
      p.Line(3.5f, 17.5f, 6.7f, 17.5f);
      p.Line(11.3f, 17.5f, 20.5f, 17.5f);
      p.Circle(9, 17.5f, 2);
      break;
    case Icon_Fullscreen:
      p.Poly({{4.2f, 9}, {4.2f, 4.2f}, {9, 4.2f}});
      p.Poly({{15, 4.2f}, {19.8f, 4.2f}, {19.8f, 9}});
      p.Poly({{4.2f, 15}, {4.2f, 19.8f}, {9, 19.8f}});
      p.Poly({{15, 19.8f}, {19.8f, 19.8f}, {19.8f, 15}});
      break;
    case Icon_ToLight:
      p.Circle(12, 12, 4);
      for (int k = 0; k < 8; k++) {
        const double a = (double)k * 3.14159265358979 / 4.0;
        const float c = (float)velmo::cos(a), s = (float)velmo::sin(a);
        p.Line(12 + c * 6.5f, 12 + s * 6.5f, 12 + c * 9.5f, 12 + s * 9.5f);
      }
      break;
    case Icon_ToDark:
      p.Arc(12.8f, 12, 7.6f, 0.72f, 5.12f, 20, d);
      p.Arc(16.5f, 9.5f, 6.2f, 1.48f, 4.18f, 16, d);
      break;
    case Icon_Language:
      p.Circle(12, 12, 8.2f);
      p.Line(3.8f, 12, 20.2f, 12, 0.9f * d);
      p.Arc(16.2f, 12, 9.2f, 2.13628f, 4.1469f, 14, 0.9f * d);
      p.Arc(7.8f, 12, 9.2f, -1.00531f, 1.00531f, 14, 0.9f * d);
      break;
    case Icon_About:
      p.Circle(12, 12, 8.2f);
      p.GridDot(12, 8, 0.65f * d);
      p.Line(12, 11.2f, 12, 16.5f);
      break;
    case Icon_ShowPassword:
      PaintEye(p);
      break;
    case Icon_HidePassword:
      PaintEye(p);
      p.Line(4.5f, 19.5f, 19.5f, 4.5f);
      break;
    case Icon_Close:
      p.Line(6.5f, 6.5f, 17.5f, 17.5f);
      p.Line(17.5f, 6.5f, 6.5f, 17.5f);
      break;
    default:
      break;
  }
}

// ---- IconButton -------------------------------------------------------------------

IconButton::IconButton() {}
// The label is released by Button's destructor.
IconButton::~IconButton() {}

bool IconButton::IsFocusable() { return false; }
bool IconButton::ShowsFocusRing() { return true; }
bool IconButton::CapturesMouse() { return false; }
bool IconButton::IsHitTestable() { return true; }
const char* IconButton::TypeName() { return "Button"; }
int IconButton::CursorKind() { return IsEnabled() ? 1 : 0; }
bool IconButton::GetCaretRect(int*, int*, int*) { return false; }
int IconButton::AccessibleRole() { return velmo::AccessibleRole_Button; }
VString IconButton::AccessibleName() { return text; }
void IconButton::PaintAfterChildren(VPainter*) {}
void IconButton::PaintOverlay(VPainter*) {}
void IconButton::OnChildRemoved(int) {}

void IconButton::Paint(VPainter* painter) {
  if (!painter) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  if (w < 1 || h < 1) return;
  const VTheme* theme = VTheme::Current();
  const float s = uiScale;
  const int r = Scaled(6);
  const bool disabled = !IsEnabled();
  const bool hovered = (flags & velmo::WidgetFlag_Hover) != 0 && !disabled;
  const bool pressed = (flags & velmo::WidgetFlag_Pressed) != 0 && !disabled;
  const float borderWidth = (float)MaxI(1, (int)(s + 0.5f));

  VColor iconColor;
  if (disabled) {
    painter->FillRoundRect(x, y, w, h, r, WithAlpha(theme->buttonFill, 0.38f));
    iconColor = theme->textDisabled;
  } else if (isDanger) {
    const VColor fill = pressed   ? VColor{0.72f, 0.18f, 0.2f, 1}
                        : hovered ? VColor{0.9f, 0.26f, 0.28f, 1}
                                  : VColor{0.82f, 0.22f, 0.24f, 1};
    painter->FillRoundRect(x, y, w, h, r, fill);
    iconColor = VColor{1, 0.97f, 0.97f, 1};
  } else if (isPrimary) {
    VColor fill = WithAlpha(theme->accent, 1);
    if (pressed) {
      fill.r *= 0.86f;
      fill.g *= 0.86f;
      fill.b *= 0.86f;
    } else if (hovered) {
      fill.r += (1 - fill.r) * 0.12f;
      fill.g += (1 - fill.g) * 0.12f;
      fill.b += (1 - fill.b) * 0.12f;
    }
    painter->FillRoundRect(x, y, w, h, r, fill);
    iconColor = theme->baseOnAccent;
  } else if (isActive) {
    const VColor fill = isDark ? (hovered ? VColor{0.16f, 0.28f, 0.44f, 1}
                                          : VColor{0.13f, 0.23f, 0.37f, 1})
                               : (hovered ? VColor{0.82f, 0.9f, 0.99f, 1}
                                          : VColor{0.87f, 0.93f, 1, 1});
    painter->FillRoundRect(x, y, w, h, r, fill);
    const VColor border =
        isDark ? VColor{0.28f, 0.64f, 0.98f, 0.9f} : VColor{0.18f, 0.52f, 0.9f, 0.85f};
    StrokeBox(painter, (float)x, (float)y, (float)w, (float)h, (float)r, borderWidth, border);
    iconColor = isDark ? VColor{0.56f, 0.86f, 1, 1} : VColor{0.06f, 0.38f, 0.82f, 1};
  } else {
    const VColor& base = pressed   ? theme->buttonPressedFill
                         : hovered ? theme->buttonHoverFill
                                   : theme->buttonFill;
    painter->FillRoundRect(x, y, w, h, r, WithAlpha(base, hovered ? 1.0f : 0.75f));
    const VColor border = hovered ? WithAlpha(theme->border, 0.95f)
                                  : WithAlpha(theme->buttonPressedFill, 0.65f);
    StrokeBox(painter, (float)x, (float)y, (float)w, (float)h, (float)r, borderWidth, border);
    if (hovered) {
      iconColor = theme->text;
    } else {
      const VColor& a = theme->textSecondary;
      const VColor& b = theme->text;
      iconColor = VColor{a.r + (b.r - a.r) * 0.55f, a.g + (b.g - a.g) * 0.55f,
                         a.b + (b.b - a.b) * 0.55f, 1};
    }
  }

  const int v = MinI(Scaled(20), MaxI(Scaled(15), MinI(w, h) * 64 / 100));
  if (!hasDropDown) {
    PaintIcon(painter, icon, x + (w - v) / 2, y + (h - v) / 2, v, iconColor);
    return;
  }
  const int iconX = x + (w - Scaled(10) - v) / 2;
  PaintIcon(painter, icon, iconX, y + (h - v) / 2, v, iconColor);
  const float c = (float)(iconX + Scaled(6) + v);
  const float m = (float)y + (float)h * 0.52f;
  const float half2 = (float)(Scaled(2) / 2);
  const VPathPoint chevron[3] = {{c - (float)Scaled(3), m - half2},
                                 {c, m + (float)Scaled(2)},
                                 {c + (float)Scaled(3), m - half2}};
  StrokePolyline(painter, chevron, 3, (float)Scaled(14) / 10.0f, iconColor);
}

}  // namespace tavrix
