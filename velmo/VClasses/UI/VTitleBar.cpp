#include "VTitleBar.h"

#include "VPainter.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

namespace velmo {

TitleBar::TitleBar() = default;
TitleBar::~TitleBar() { title.Release(); }

bool TitleBar::CapturesMouse() { return true; }
const char* TitleBar::TypeName() { return "TitleBar"; }
int TitleBar::AccessibleRole() { return AccessibleRole_TitleBar; }

int TitleBar::ButtonAt(int px, int py) const {
  if (py < 0 || py >= height) return -1;
  const int b = buttonWidth;
  const int w = width;
  if (px >= w - b && px < w) return 2;
  if (px >= w - 2 * b && px < w - b) return 1;
  if (px >= w - 3 * b && px < w - 2 * b) return 0;
  return -1;
}

bool TitleBar::IsCaptionAt(int px, int py) const {
  if (px < 0 || py < 0 || px >= width || py >= height) return false;
  return ButtonAt(px, py) < 0;
}

bool TitleBar::HandleEvent(const VUIEvent& e) {
  if (!IsEnabled() || !window) return false;
  int ax = 0, ay = 0;
  GetAbsoluteRect(&ax, &ay, nullptr, nullptr);
  const int bx = e.x - ax;
  const int by = e.y - ay;
  if (e.type == Event_MouseMove) {
    const bool inside = bx >= 0 && by >= 0 && bx < width && by < height;
    const int next = inside ? ButtonAt(bx, by) : -1;
    if (next != hoverButton) {
      hoverButton = next;
      Invalidate();
    }
    return false;
  }
  // The second press of a quick double click arrives as Event_DoubleClick.
  // On a button it is a press like any other (maximise then restore must
  // both happen); on the caption it stays unhandled and goes to the window.
  const bool doublePress = e.type == Event_DoubleClick && e.button == Button_Left;
  if ((e.type == Event_MouseDown && e.button == Button_Left) || doublePress) {
    const int b = ButtonAt(bx, by);
    if (b < 0) return false;
    pressedButton = b;
    // The root gives the capture only for a plain press; take it here so
    // that the release reaches the bar wherever it happens.
    if (doublePress && root && !root->capture) {
      root->capture = this;
      root->captureIsPopup = false;
    }
    Invalidate();
    return true;
  }
  if (e.type == Event_MouseUp && e.button == Button_Left) {
    if (pressedButton < 0) return false;
    const int pressed = pressedButton;
    pressedButton = -1;
    Invalidate();
    if (ButtonAt(bx, by) != pressed) return true;
    if (pressed == 0) {
      window->Minimize();
    } else if (pressed == 1) {
      if (window->IsMaximized())
        window->Restore();
      else
        window->Maximize();
    } else {
      // Closes at once, with no close request: the bar's close is the
      // user's explicit choice.
      window->Destroy();
    }
    return true;
  }
  return false;
}

void TitleBar::Paint(VPainter* painter) {
  if (!painter) return;
  const VTheme* t = VTheme::Current();
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  float s = float(buttonWidth) / 46.0f;
  if (s < 1.0f) s = 1.0f;
  const VColor bar = VColor{t->buttonFill.r * 0.85f, t->buttonFill.g * 0.85f,
                            t->buttonFill.b * 0.85f, backgroundAlpha};
  painter->FillRect(x, y, w, h, bar);

  if (font && !title.IsEmpty()) {
    const int margin = titleMargin > 0 ? titleMargin : 0;
    painter->DrawText(font, title, x + int(float(margin) * s),
                      y + h / 2 - int(2.0f * s) + int(font->Ascent()) / 2, t->text);
  }

  const int b = buttonWidth;
  const bool barHover = (flags & WidgetFlag_Hover) != 0;
  for (int i = 0; i < 3; i++) {
    const bool hover = barHover && i == hoverButton;
    const bool pressed = barHover && i == pressedButton;
    if (!hover && !pressed) continue;
    const int cx0 = x + w - (3 - i) * b;
    VColor c;
    if (i == 2) {
      c = pressed ? VColor{0.75f, 0.1f, 0.1f, 1.0f} : VColor{0.9f, 0.18f, 0.18f, 1.0f};
    } else {
      // Pressed is the darker of the two lit states.
      const float k = pressed ? 1.2f : 1.4f;
      c = VColor{bar.r * k, bar.g * k, bar.b * k, 1.0f};
    }
    painter->FillRect(cx0, y, b, h, c);
  }

  const VColor& ink = t->text;
  int l = int(1.4f * s);
  if (l < 1) l = 1;
  const int cy = y + h / 2;

  // Close: two diagonals of dots.
  const int closeCx = x + w - b + b / 2;
  const int reach = int(5.0f * s);
  for (int d = -reach; d <= reach; d++)
    for (int k = 0; k < l; k++) {
      painter->FillRect(closeCx + d + k, cy + d, 1, 1, ink);
      painter->FillRect(closeCx + d + k, cy - d, 1, 1, ink);
    }

  // Maximise or restore.
  const int maxCx = x + w - 2 * b + b / 2;
  const int n = int(9.0f * s);
  const int left = maxCx - n / 2;
  const int top = cy - n / 2;
  if (window && window->IsMaximized()) {
    const int o = int(2.0f * s);
    painter->FillRect(left + o, top, n - o, l, ink);
    painter->FillRect(left + n - l, top, l, n - o, ink);
    const int fs = n - o;
    const int fy = top + o;
    painter->FillRect(left, fy, fs, l, ink);
    painter->FillRect(left, fy, l, fs, ink);
    painter->FillRect(left + fs - l, fy, l, fs, ink);
    painter->FillRect(left, fy + fs - l, fs, l, ink);
  } else {
    painter->FillRect(left, top, n, l, ink);
    painter->FillRect(left, top, l, n, ink);
    painter->FillRect(left + n - l, top, l, n, ink);
    painter->FillRect(left, top + n - l, n, l, ink);
  }

  // Minimise.
  const int minCx = x + w - 3 * b + b / 2;
  const int bw = int(10.0f * s);
  int bh = int(2.0f * s);
  if (bh < 1) bh = 1;
  painter->FillRect(minCx - bw / 2, cy + int(4.0f * s), bw, bh, ink);
}

}  // namespace velmo
