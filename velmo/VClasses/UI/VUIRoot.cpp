// Event routing, focus, capture, hover, tooltips, text drags and the paint
// pass of one widget tree.
#include "VUIRoot.h"

#include "VMenu.h"
#include "VOsLayer.h"
#include "VPainter.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIWindow.h"
#include "VUnicode.h"

namespace velmo {

namespace {

// Tooltip timing (milliseconds after the hover began).
constexpr int64_t kTooltipShowMs = 240;
constexpr int64_t kTooltipFadeEndMs = 390;
constexpr int64_t kTooltipFirstFrameMs = 420;
constexpr int kTooltipFadeMs = 140;
constexpr int kTooltipStillPx = 6;  // moves up to this keep the timer
constexpr int kDragStartPx = 5;     // a drag starts beyond this distance
constexpr int kDragLabelBytes = 32;
constexpr int kBroadcastStackChildren = 32;

inline int Abs(int v) { return v < 0 ? -v : v; }

// A copy of event turned into a pointer event of another kind.
VUIEvent Retyped(const VUIEvent& event, int type, int x, int y, int button) {
  VUIEvent e = event;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

VUIEvent OutsideMove(const VUIEvent& event) {
  return Retyped(event, Event_MouseMove, kPointerOutside, kPointerOutside, 0);
}

VUIEvent EmptyPreedit() {
  VUIEvent e;
  e.type = Event_ImePreedit;
  return e;
}

// The reference ref lies in widget's subtree (walking up ref's parents).
bool Covers(const VWidget* ref, const VWidget* widget) {
  for (const VWidget* w = ref; w; w = w->parent)
    if (w == widget) return true;
  return false;
}

bool ChainVisible(const VWidget* w) {
  for (; w; w = w->parent)
    if (!w->visible) return false;
  return true;
}

}  // namespace

VUIRoot::VUIRoot() {}

VUIRoot::~VUIRoot() {
  for (int i = 0; i < popupSlots.count; i++)
    if (popupSlots.items[i]) *popupSlots.items[i] = nullptr;
  velmo::free(popupSlots.items);
  popupSlots.items = nullptr;
  popupSlots.count = popupSlots.capacity = 0;
  if (rootWidget) VWidget::SetRootRecursive(rootWidget, nullptr);
  rootWidget = hover = pressed = focus = capture = tooltipWidget = dragSourceWidget = nullptr;
  dragText.Release();
}

void VUIRoot::SetRoot(VWidget* widget) {
  if (widget && widget == rootWidget) return;
  if (widget) {
    // The new top leaves wherever it was: its parent's list, or the tree of
    // another root it was the top of.
    if (widget->parent) widget->parent->RemoveChild(widget);
    if (widget->root && widget->root != this) widget->root->Forget(widget, false);
  }
  if (rootWidget) {
    VWidget* old = rootWidget;
    Forget(old, false);
    VWidget::SetRootRecursive(old, nullptr);
  }
  rootWidget = widget;
  VWidget::SetRootRecursive(widget, widget ? this : nullptr);
}

bool VUIRoot::DispatchEvent(const VUIEvent& event) {
  const bool handled = HandleEvent(event);
  UpdateImeCaret();
  return handled;
}

bool VUIRoot::Bubble(VWidget* target, const VUIEvent& event) {
  VWidget* w = target;
  while (w) {
    VWidget* parent = w->parent;
    const uint64_t before = m_removals;
    if (w->HandleEvent(event)) return true;
    if (!parent) return false;
    if (m_removals != before && !VWidget::Contains(rootWidget, parent)) return false;
    w = parent;
  }
  return false;
}

void VUIRoot::BroadcastEvent(VWidget* widget, const VUIEvent& event) {
  if (!widget) return;
  VWidget* stackCopy[kBroadcastStackChildren];
  VWidget** list = stackCopy;
  int count = widget->children.count;
  if (count > kBroadcastStackChildren) {
    list = static_cast<VWidget**>(velmo::malloc(size_t(count) * sizeof(VWidget*)));
    if (!list) {
      list = stackCopy;
      count = kBroadcastStackChildren;
    }
  }
  for (int i = 0; i < count; i++) list[i] = widget->children.items[i];
  widget->HandleEvent(event);
  for (int i = 0; i < count; i++)
    if (VWidget::Contains(rootWidget, list[i])) BroadcastEvent(list[i], event);
  if (list != stackCopy) velmo::free(list);
}

void VUIRoot::ReleaseCapture() {
  capture = nullptr;
  captureIsPopup = false;
  if (pressed) pressed->flags &= ~WidgetFlag_Pressed;
  pressed = nullptr;
  dragArmed = dragStarted = false;
  dragSourceWidget = nullptr;
}

void VUIRoot::SetWindowCursor(int kind) {
  if (window) window->SetCursor(kind);
}

// Moves the hover to target: the old hover loses its flag and gets a move
// to the outside position. startTimer: a new hover also restarts the
// tooltip timer and sets the cursor.
void VUIRoot::SetHover(VWidget* target, const VUIEvent& event, bool startTimer) {
  if (hover) {
    VWidget* old = hover;
    old->flags &= ~WidgetFlag_Hover;
    hover = nullptr;
    const uint64_t before = m_removals;
    old->HandleEvent(OutsideMove(event));
    if (target && m_removals != before && !VWidget::Contains(rootWidget, target)) target = nullptr;
  }
  if (target) {
    target->flags |= WidgetFlag_Hover;
    hover = target;
  }
  if (!startTimer) return;
  SetWindowCursor(target ? target->CursorKind() : 0);
  hoverStartMs = int64_t(OsMonotonicMs());
  hoverX = event.x;
  hoverY = event.y;
  tooltipWidget = nullptr;
  if (hover && !hover->tooltip.IsEmpty()) VRedraw::AnimateUntil(hoverStartMs + kTooltipFirstFrameMs);
}

bool VUIRoot::HandleEvent(const VUIEvent& event) {
  if (!rootWidget) return false;
  const int type = event.type;

  if (type == Event_Wheel) {
    VWidget* target = capture ? capture : HitTest(rootWidget, event.x, event.y);
    return target ? Bubble(target, event) : false;
  }

  if (type == Event_MouseLeave) {
    if (capture) return false;
    if (hover) hover->flags &= ~WidgetFlag_Hover;
    hover = nullptr;
    tooltipWidget = nullptr;
    SetWindowCursor(0);
    BroadcastEvent(rootWidget, OutsideMove(event));
    return true;
  }

  if (type == Event_FocusOut && capture && !captureIsPopup) {
    VWidget* old = capture;
    ReleaseCapture();
    old->HandleEvent(Retyped(event, Event_MouseUp, kPointerOutside, kPointerOutside, Button_Left));
    // The focus change itself is routed below like any other event.
  }

  if (type == Event_MouseMove && capture && !captureIsPopup && !(event.button & Button_Left)) {
    // The left button came up outside the window: end the capture as if the
    // release had been seen here.
    VWidget* old = capture;
    ReleaseCapture();
    old->HandleEvent(Retyped(event, Event_MouseUp, event.x, event.y, Button_Left));
    if (!rootWidget) return false;
  }

  if (type == Event_MouseDown || type == Event_MouseUp || type == Event_MouseMove ||
      type == Event_DoubleClick) {
    const bool leftDown = type == Event_MouseDown && (event.button & Button_Left);
    const bool leftUp = type == Event_MouseUp && (event.button & Button_Left);
    VWidget* target = capture ? capture : HitTest(rootWidget, event.x, event.y);

    if (target != hover) SetHover(target, event, true);

    if (type == Event_MouseMove) {
      const int moved = Abs(event.x - hoverX) + Abs(event.y - hoverY);
      hoverX = event.x;
      hoverY = event.y;
      if (!tooltipWidget && hoverStartMs > 0 && moved > kTooltipStillPx)
        hoverStartMs = int64_t(OsMonotonicMs());
      if (hover && !hover->tooltip.IsEmpty() && !tooltipWidget && hoverStartMs > 0)
        VRedraw::AnimateUntil(hoverStartMs + kTooltipFirstFrameMs);
    }

    if (type == Event_MouseDown) {
      tooltipWidget = nullptr;
      hoverStartMs = 0;
    }

    if (leftDown) {
      if (pressed && pressed != target) pressed->flags &= ~WidgetFlag_Pressed;
      pressed = target;
      if (target) target->flags |= WidgetFlag_Pressed;
      const uint64_t before = m_removals;
      SetFocus(target && target->IsFocusable() ? target : nullptr);
      if (target && m_removals != before && !VWidget::Contains(rootWidget, target)) target = nullptr;
      if (target) {
        if (target->CapturesMouse()) {
          capture = target;
          captureIsPopup = false;
        }
        if (target->dragSource) {
          dragSourceWidget = target;
          dragStartX = event.x;
          dragStartY = event.y;
          dragText = target->DragText();
          dragArmed = true;
          dragStarted = false;
        }
      }
    }

    if (type == Event_MouseMove) {
      if (dragArmed && !dragStarted &&
          Abs(event.x - dragStartX) + Abs(event.y - dragStartY) > kDragStartPx)
        dragStarted = true;
      mouseX = event.x;
      mouseY = event.y;
    }

    if (leftUp) {
      if (dragStarted) {
        for (VWidget* w = target; w; w = w->parent) {
          if (w->dropTarget && w != dragSourceWidget) {
            const uint64_t before = m_removals;
            w->OnDrop(dragText, event.x, event.y);
            if (target && m_removals != before && !VWidget::Contains(rootWidget, target))
              target = nullptr;
            break;
          }
        }
        dragArmed = dragStarted = false;
      } else {
        dragArmed = false;
      }
      dragSourceWidget = nullptr;
      dragText.Release();
    }

    if (type == Event_MouseDown && (event.button & Button_Right) && target) {
      for (VWidget* w = target; w; w = w->parent) {
        if (w->contextMenu) {
          Menu* menu = w->contextMenu;
          AttachPopupRoot(menu, this);
          menu->OpenAt(event.x, event.y);
          return true;
        }
      }
    }

    VWidget* remembered = capture;
    const bool result = target ? Bubble(target, event) : false;

    if (leftUp) {
      if (pressed) pressed->flags &= ~WidgetFlag_Pressed;
      pressed = nullptr;
      if (capture && !captureIsPopup && capture == remembered) {
        capture = nullptr;
        if (rootWidget) {
          VWidget* now = HitTest(rootWidget, event.x, event.y);
          if (now != hover) SetHover(now, event, false);
        }
      }
    }

    if (window && type != Event_DoubleClick)
      SetWindowCursor(capture ? capture->CursorKind() : hover ? hover->CursorKind() : 0);
    return result;
  }

  if (type == Event_KeyDown && event.button == 9) {
    if (event.modifiers & Mod_Shift)
      FocusPrev();
    else
      FocusNext();
    return true;
  }

  VWidget* target = capture && captureIsPopup ? capture : focus ? focus : rootWidget;
  return Bubble(target, event);
}

namespace {

// The hit test proper: (ox, oy) is the window position of the parent's
// content (the parent's position minus its scroll offset).
VWidget* HitTestAt(VWidget* w, int ox, int oy, int px, int py) {
  if (!w || !w->visible) return nullptr;
  const int ax = ox + w->x, ay = oy + w->y;
  if (px < ax || py < ay || int64_t(px) >= int64_t(ax) + w->width ||
      int64_t(py) >= int64_t(ay) + w->height)
    return nullptr;
  const int cx = ax - w->scrollX, cy = ay - w->scrollY;
  for (int i = w->children.count - 1; i >= 0; i--) {
    VWidget* hit = HitTestAt(w->children.items[i], cx, cy, px, py);
    if (hit) return hit;
  }
  return w->IsHitTestable() ? w : nullptr;
}

}  // namespace

VWidget* VUIRoot::HitTest(VWidget* widget, int px, int py) {
  if (!widget) return nullptr;
  int ox = 0, oy = 0;
  for (const VWidget* a = widget->parent; a; a = a->parent) {
    ox += a->x - a->scrollX;
    oy += a->y - a->scrollY;
  }
  return HitTestAt(widget, ox, oy, px, py);
}

void VUIRoot::SetFocus(VWidget* widget) {
  if (widget == focus) return;
  if (focus) {
    VWidget* old = focus;
    old->flags &= ~WidgetFlag_Focused;
    const uint64_t before = m_removals;
    old->HandleEvent(EmptyPreedit());
    // The old widget's handler may have taken the new one out of the tree.
    if (widget && m_removals != before && !VWidget::Contains(rootWidget, widget)) widget = nullptr;
  }
  focus = widget;
  if (widget) widget->flags |= WidgetFlag_Focused;
  UpdateImeCaret();
}

namespace {

void Collect(VWidget* w, VWidget** out, int* count) {
  if (!w || !w->visible || *count >= VUIRoot::kMaxFocusable) return;
  if (w->IsFocusable()) out[(*count)++] = w;
  for (int i = 0; i < w->children.count && *count < VUIRoot::kMaxFocusable; i++)
    Collect(w->children.items[i], out, count);
}

}  // namespace

int VUIRoot::CollectFocusable(VWidget** out) {
  int count = 0;
  Collect(rootWidget, out, &count);
  return count;
}

void VUIRoot::FocusNext() {
  VWidget* list[kMaxFocusable];
  const int n = CollectFocusable(list);
  if (n == 0) return;
  int next = 0;
  for (int i = 0; i < n; i++)
    if (list[i] == focus) next = (i + 1) % n;
  SetFocus(list[next]);
}

void VUIRoot::FocusPrev() {
  VWidget* list[kMaxFocusable];
  const int n = CollectFocusable(list);
  if (n == 0) return;
  int prev = n - 1;
  for (int i = 0; i < n; i++)
    if (list[i] == focus) prev = (i + n - 1) % n;
  SetFocus(list[prev]);
}

void VUIRoot::Forget(VWidget* widget, bool destroyed) {
  if (!widget) return;
  m_removals++;
  if (hover && Covers(hover, widget)) {
    if (!(destroyed && hover == widget)) hover->flags &= ~WidgetFlag_Hover;
    hover = nullptr;
    tooltipWidget = nullptr;
  }
  if (tooltipWidget && Covers(tooltipWidget, widget)) tooltipWidget = nullptr;
  if (pressed && Covers(pressed, widget)) {
    if (!(destroyed && pressed == widget)) pressed->flags &= ~WidgetFlag_Pressed;
    pressed = nullptr;
  }
  if (focus && Covers(focus, widget)) {
    VWidget* old = focus;
    focus = nullptr;
    if (!(destroyed && old == widget)) {
      old->flags &= ~WidgetFlag_Focused;
      old->HandleEvent(EmptyPreedit());
    }
    UpdateImeCaret();
  }
  if (capture && Covers(capture, widget)) {
    capture = nullptr;
    captureIsPopup = false;
  }
  if (dragSourceWidget && Covers(dragSourceWidget, widget)) {
    dragSourceWidget = nullptr;
    dragArmed = dragStarted = false;
  }
  if (widget == rootWidget) rootWidget = nullptr;
}

void VUIRoot::UpdateTooltip(int64_t now) {
  const bool counts = hover && ChainVisible(hover) && !hover->tooltip.IsEmpty() && hoverStartMs > 0;
  if (counts) {
    if (now - hoverStartMs >= kTooltipShowMs) tooltipWidget = hover;
    if (!(now - hoverStartMs >= kTooltipFadeEndMs)) VRedraw::AnimateUntil(hoverStartMs + kTooltipFadeEndMs);
  } else if (tooltipWidget != hover) {
    tooltipWidget = nullptr;
  }
}

void VUIRoot::UpdateImeCaret() {
  if (!window) return;
  int px = -1, py = -1;
  int cx = 0, cy = 0, ch = 0;
  if (focus && focus->visible && focus->GetCaretRect(&cx, &cy, &ch)) {
    px = cx;
    py = cy + ch;
  }
  if (px != imeX || py != imeY) {
    imeX = px;
    imeY = py;
    window->SetImePosition(px, py);
  }
}

void VUIRoot::AddPopup(VUIRoot** slot) {
  if (!slot) return;
  for (int i = 0; i < popupSlots.count; i++)
    if (popupSlots.items[i] == slot) return;
  if (popupSlots.count >= popupSlots.capacity) {
    const int64_t next = popupSlots.capacity == 0 ? 8 : int64_t(popupSlots.capacity) * 2;
    if (next > 0x3fffffff) return;
    VUIRoot*** block = static_cast<VUIRoot***>(velmo::malloc(size_t(next) * sizeof(VUIRoot**)));
    if (!block) return;
    if (popupSlots.count > 0)
      velmo::memcpy(block, popupSlots.items, size_t(popupSlots.count) * sizeof(VUIRoot**));
    velmo::free(popupSlots.items);
    popupSlots.items = block;
    popupSlots.capacity = int(next);
  }
  popupSlots.items[popupSlots.count++] = slot;
}

void VUIRoot::RemovePopup(VUIRoot** slot) {
  if (!slot) return;
  for (int i = 0; i < popupSlots.count; i++) {
    if (popupSlots.items[i] == slot) {
      for (int k = i; k + 1 < popupSlots.count; k++) popupSlots.items[k] = popupSlots.items[k + 1];
      popupSlots.count--;
      return;
    }
  }
}

void AttachPopupRoot(VWidget* popup, VUIRoot** slot, VUIRoot* root) {
  if (!slot || *slot == root) return;
  VUIRoot* old = *slot;
  if (old) {
    if (popup && old->capture == popup) {
      old->capture = nullptr;
      old->captureIsPopup = false;
    }
    old->RemovePopup(slot);
  }
  *slot = root;
  if (root) root->AddPopup(slot);
}

// ---- painting ----

bool VUIRoot::MeetsCullRegion(const VWidget* w) const {
  if (!cullActive) return true;
  int x = 0, y = 0, width = 0, height = 0;
  w->GetAbsoluteRect(&x, &y, &width, &height);
  const int64_t left = int64_t(x) - cullReach, top = int64_t(y) - cullReach;
  const int64_t right = int64_t(x) + width + cullReach, bottom = int64_t(y) + height + cullReach;
  return left < int64_t(cullX) + cullW && right > cullX && top < int64_t(cullY) + cullH && bottom > cullY;
}

void VUIRoot::PaintTree(VWidget* w, VPainter* painter) {
  if (!w->visible) return;
  // Children may lie outside their parent, so they are visited either way.
  const bool paints = MeetsCullRegion(w);
  if (paints) {
    if (w->paintDelegate)
      w->paintDelegate->Paint(w, painter);
    else
      w->Paint(painter);
  }
  for (int i = 0; i < w->children.count; i++) PaintTree(w->children.items[i], painter);
  if (paints) w->PaintAfterChildren(painter);
}

void VUIRoot::PaintOverlayTree(VWidget* w, VPainter* painter) {
  if (!w->visible) return;
  w->PaintOverlay(painter);
  for (int i = 0; i < w->children.count; i++) PaintOverlayTree(w->children.items[i], painter);
}

void VUIRoot::Paint(VPainter* painter) {
  if (!rootWidget || !painter) return;
  if (rootWidget->visible) {
    PaintTree(rootWidget, painter);
    if (rootWidget) PaintOverlayTree(rootWidget, painter);
  }
  PaintFocusRing(painter);
  PaintDragLabel(painter);
  PaintTooltip(painter);
}

void VUIRoot::PaintRegion(VPainter* painter, int x, int y, int w, int h, int reach) {
  if (w <= 0 || h <= 0) return;
  cullActive = true;
  cullX = x;
  cullY = y;
  cullW = w;
  cullH = h;
  cullReach = reach > 0 ? reach : 0;
  Paint(painter);
  cullActive = false;
}

void VUIRoot::PaintFocusRing(VPainter* painter) {
  if (!focus || !ChainVisible(focus) || !focus->IsFocusable() || !focus->ShowsFocusRing()) return;
  int x = 0, y = 0, w = 0, h = 0;
  focus->GetAbsoluteRect(&x, &y, &w, &h);
  const VColor& accent = VTheme::Current()->accent;
  const VColor c{accent.r, accent.g, accent.b, 0.85f};
  painter->FillRect(x - 2, y - 2, w + 4, 2, c);
  painter->FillRect(x - 2, y + h, w + 4, 2, c);
  painter->FillRect(x - 2, y - 2, 2, h + 4, c);
  painter->FillRect(x + w, y - 2, 2, h + 4, c);
}

void VUIRoot::PaintDragLabel(VPainter* painter) {
  if (!dragStarted || dragText.IsEmpty()) return;
  VString text = dragText;
  if (text.Length() > kDragLabelBytes) {
    // Cut after the last whole character that ends at or before the limit.
    int cut = 0;
    while (cut < kDragLabelBytes) {
      uint32_t cp = 0;
      const int n = Utf8Decode(text.Data() + cut, text.Length() - cut, &cp);
      if (n <= 0 || cut + n > kDragLabelBytes) break;
      cut += n;
    }
    if (cut == 0) cut = kDragLabelBytes;
    VString shortText = text.Left(cut);
    shortText.Append("...");
    text = shortText;
  }
  const int w = MeasureTextFallback(font, text);
  const int lineHeight = font ? int(font->LineHeight()) : 16;
  const int bx = mouseX + 14, by = mouseY + 14, bw = w + 20, bh = lineHeight + 12;
  const VColor& accent = VTheme::Current()->accent;
  painter->DrawShadow(bx, by, bw, bh, 10, 0, 3, VColor{0, 0, 0, 0.4f});
  painter->FillRoundRect(bx, by, bw, bh, bh / 2,
                         VColor{accent.r * 0.9f, accent.g * 0.9f, accent.b * 0.9f, 0.9f});
  if (font) painter->DrawText(font, text, mouseX + 24, mouseY + 20 + int(font->Ascent()), VColor{1, 1, 1, 1});
}

void VUIRoot::PaintTooltip(VPainter* painter) {
  if (!tooltipWidget || tooltipWidget != hover || !ChainVisible(tooltipWidget) ||
      tooltipWidget->tooltip.IsEmpty())
    return;
  const VString& text = tooltipWidget->tooltip;
  auto S = [painter](int n) { return painter->ScalePx(n); };
  const int pad = S(10), padY = S(5);
  int textWidth, lineHeight;
  if (font) {
    textWidth = MeasureTextFallback(font, text);
    lineHeight = int(font->LineHeight());
  } else {
    textWidth = S(8) * text.Length();
    lineHeight = S(16);
  }
  const int bw = textWidth + 2 * pad, bh = lineHeight + 2 * padY;

  const int64_t t = int64_t(OsMonotonicMs()) - hoverStartMs - kTooltipShowMs;
  float e;
  if (hoverStartMs < 1 || t > kTooltipFadeMs - 1)
    e = 1;
  else if (t < 1)
    e = 0;
  else
    e = float(t) / float(kTooltipFadeMs);
  if (e < 1) VRedraw::Invalidate();
  float alpha = 1 - (1 - e) * (1 - e) * (1 - e);
  if (alpha < 0.08f) alpha = 0.08f;

  int wx = 0, wy = 0, ww = 0, wh = 0;
  tooltipWidget->GetAbsoluteRect(&wx, &wy, &ww, &wh);
  const bool atMouse = wh < 1 || wh > S(52);
  int x, y;
  if (atMouse) {
    x = hoverX + S(12);
    y = hoverY + S(18);
  } else {
    x = wx + (ww - bw) / 2;
    y = wy + wh + S(6);
  }
  int rx = 0, ry = 0, rw = 0, rh = 0;
  if (rootWidget) rootWidget->GetAbsoluteRect(&rx, &ry, &rw, &rh);
  const int m = S(6);
  if (x < rx + m) x = rx + m;
  if (x + bw > rx + rw - m) x = rx + rw - m - bw;
  bool flipped = false;
  if (y + bh > ry + rh - m) {
    flipped = true;
    y = atMouse ? hoverY - bh - S(8) : wy - bh - S(6);
  }
  const int o = int(float(S(4)) * (1 - alpha) + 0.5f);
  y = flipped ? y + o : y - o;

  const VTheme* theme = VTheme::Current();
  const int r = S(6);
  const int c = S(1) > 1 ? S(1) : 1;
  const VColor& border = theme->palette[5].a > 0 ? theme->palette[5] : theme->popupBorder;
  const VColor& fill = theme->palette[3].a > 0 ? theme->palette[3] : theme->popupFill;
  painter->DrawShadow(x, y, bw, bh, S(8), 0, S(3), VColor{0, 0, 0, 0.42f * alpha});
  painter->FillRoundRect(x, y, bw, bh, r, VColor{border.r, border.g, border.b, alpha});
  painter->FillRoundRect(x + c, y + c, bw - 2 * c, bh - 2 * c, r - c > 0 ? r - c : 0,
                         VColor{fill.r, fill.g, fill.b, alpha});
  if (font) {
    const VColor& tc = theme->text;
    painter->DrawText(font, text, x + pad, y + (int(font->Ascent()) + bh) / 2 - S(2),
                      VColor{tc.r, tc.g, tc.b, alpha});
  }
}

// ---- text measuring and animations ----

int MeasureTextFallback(VTrueType* font, const VString& text) {
  const int n = text.Length();
  if (n == 0) return 0;
  if (!font) return 8 * n;
  const char* s = text.Data();
  float sum = 0;
  int i = 0;
  while (i < n) {
    uint32_t cp = 0;
    int len = Utf8Decode(s + i, n - i, &cp);
    if (len <= 0) len = 1;
    const uint32_t key = ApplyVariationSelector(cp, s + i + len, n - i - len);
    VGlyph glyph;
    if (font->FindGlyph(key, &glyph))
      sum += glyph.advance;
    else
      sum += font->PixelSize() * (cp < 128 ? 0.5f : 1.0f);
    i += len;
  }
  if (!(sum > -2147483648.0f && sum < 2147483648.0f)) return int32_t(0x80000000u);
  return int(sum);
}

int VAnimation::TickAll(int64_t) { return 0; }

}  // namespace velmo
