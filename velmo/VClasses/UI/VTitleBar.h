// TitleBar: the caption of a borderless window. It paints the title and the
// minimise, maximise/restore and close buttons at its right end, acts on a
// button when the left button is released over the button it went down on,
// and tells the window's hit test where the draggable caption is.
#pragma once
#include "VString.h"
#include "VWidget.h"

namespace velmo {

class VUIWindow;

class TitleBar : public VWidget {
 public:
  TitleBar();
  ~TitleBar() override;

  bool CapturesMouse() override;
  const char* TypeName() override;
  int AccessibleRole() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const VUIEvent& event) override;

  // (x, y) in the bar's own coordinates: inside the bar and on no button.
  bool IsCaptionAt(int px, int py) const;
  // 0 minimise, 1 maximise or restore, 2 close, -1 none (bar coordinates).
  int ButtonAt(int px, int py) const;

  VString title;
  VTrueType* font = nullptr;
  VUIWindow* window = nullptr;
  int buttonWidth = 46;
  int titleMargin = 12;
  int hoverButton = -1;
  int pressedButton = -1;
  float backgroundAlpha = 1.0f;
};

}  // namespace velmo
