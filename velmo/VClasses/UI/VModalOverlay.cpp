#include "VModalOverlay.h"

#include "VPainter.h"
#include "VUIEvent.h"

namespace velmo {

ModalOverlay::ModalOverlay() = default;
ModalOverlay::~ModalOverlay() = default;

const char* ModalOverlay::TypeName() { return "ModalOverlay"; }

void ModalOverlay::SetContent(VWidget* widget) {
  VWidget* old = content;
  content = nullptr;
  if (old) RemoveChild(old);
  if (widget) {
    AddChild(widget);
    // Stored after AddChild, whose removal from an old parent (this overlay
    // included) runs OnChildRemoved; a refused cycle leaves no content.
    if (widget->parent == this) content = widget;
  }
  Layout();
}

void ModalOverlay::Layout() {
  if (!content) return;
  const int px = (width - panelWidth) / 2;
  const int py = (height - panelHeight) / 2;
  content->SetBounds(px > 0 ? px : 0, py > 0 ? py : 0, width < panelWidth ? width : panelWidth,
                     height < panelHeight ? height : panelHeight);
}

void ModalOverlay::OnChildRemoved(int index) {
  (void)index;
  if (content && content->parent != this) content = nullptr;
}

bool ModalOverlay::HandleEvent(const VUIEvent& e) {
  if (e.type == Event_MouseDown && onOutsideClick && content) {
    int cx = 0, cy = 0, cw = 0, ch = 0;
    content->GetAbsoluteRect(&cx, &cy, &cw, &ch);
    const bool inside = e.x >= cx && e.y >= cy && e.x < cx + cw && e.y < cy + ch;
    if (!inside) {
      onOutsideClick(outsideClickData);
      return true;
    }
  }
  return e.type == Event_MouseDown || e.type == Event_MouseUp || e.type == Event_MouseMove ||
         e.type == Event_Wheel;
}

void ModalOverlay::Paint(VPainter* painter) {
  if (!painter) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  painter->FillRect(x, y, w, h, VColor{0, 0, 0, dimAlpha});
  if (content) {
    int cx = 0, cy = 0, cw = 0, ch = 0;
    content->GetAbsoluteRect(&cx, &cy, &cw, &ch);
    painter->DrawShadow(cx, cy, cw, ch, 16, 0, 4, VColor{0, 0, 0, 0.45f});
  }
}

}  // namespace velmo
