// Widget base, tree operations, Label and Button.
#include "VWidget.h"

#include "VPainter.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"

namespace velmo {

VPaintDelegate::~VPaintDelegate() {}

namespace {

// Index of child in parent's list, -1 when absent.
int IndexOfChild(const VWidget* parent, const VWidget* child) {
  for (int i = 0; i < parent->children.count; i++)
    if (parent->children.items[i] == child) return i;
  return -1;
}

// Removes the entry at index keeping the order.
void RemoveAt(VWidgetList* list, int index) {
  for (int i = index; i + 1 < list->count; i++) list->items[i] = list->items[i + 1];
  list->count--;
}

}  // namespace

VWidget::VWidget() {}

VWidget::~VWidget() {
  if (root) {
    root->Forget(this, true);
    root = nullptr;
  }
  if (parent) {
    VWidget* p = parent;
    parent = nullptr;
    const int index = IndexOfChild(p, this);
    if (index >= 0) {
      RemoveAt(&p->children, index);
      p->OnChildRemoved(index);
    }
  }
  for (int i = 0; i < children.count; i++) {
    VWidget* child = children.items[i];
    child->parent = nullptr;
    SetRootRecursive(child, nullptr);
  }
  velmo::free(children.items);
  children.items = nullptr;
  children.count = children.capacity = 0;
}

bool VWidget::IsFocusable() { return false; }
bool VWidget::ShowsFocusRing() { return true; }
bool VWidget::CapturesMouse() { return false; }
bool VWidget::IsHitTestable() { return true; }
const char* VWidget::TypeName() { return ""; }
int VWidget::CursorKind() { return 0; }
bool VWidget::GetCaretRect(int*, int*, int*) { return false; }
int VWidget::AccessibleRole() { return AccessibleRole_None; }
VString VWidget::AccessibleName() { return accessibleName; }
VString VWidget::DragText() { return VString(); }
bool VWidget::OnDrop(VString text, int, int) {
  text.Release();
  return false;
}
void VWidget::Paint(VPainter*) {}
void VWidget::PaintAfterChildren(VPainter*) {}
void VWidget::PaintOverlay(VPainter*) {}
bool VWidget::HandleEvent(const VUIEvent&) { return false; }
void VWidget::OnChildRemoved(int) {}

void VWidget::AddChild(VWidget* child) {
  if (!child || child == this) return;
  for (VWidget* a = parent; a; a = a->parent)
    if (a == child) return;  // would form a cycle
  if (child->parent) child->parent->RemoveChild(child);
  if (children.count >= children.capacity) {
    const int64_t next = children.capacity == 0 ? 4 : int64_t(children.capacity) * 2;
    if (next > 0x3fffffff) return;
    VWidget** block = static_cast<VWidget**>(velmo::malloc(size_t(next) * sizeof(VWidget*)));
    if (!block) return;
    if (children.count > 0) velmo::memcpy(block, children.items, size_t(children.count) * sizeof(VWidget*));
    velmo::free(children.items);
    children.items = block;
    children.capacity = int(next);
  }
  children.items[children.count++] = child;
  child->parent = this;
  if (child->root && child->root != root) child->root->Forget(child, false);
  SetRootRecursive(child, root);
}

void VWidget::RemoveChild(VWidget* child) {
  if (!child) return;
  const int index = IndexOfChild(this, child);
  if (index < 0) return;
  if (child->root) child->root->Forget(child, false);
  SetRootRecursive(child, nullptr);
  RemoveAt(&children, index);
  child->parent = nullptr;
  OnChildRemoved(index);
}

void VWidget::SetBounds(int nx, int ny, int w, int h) {
  x = nx;
  y = ny;
  width = w;
  height = h;
}

void VWidget::SetEnabled(bool enabled) {
  if (enabled)
    flags &= ~WidgetFlag_Disabled;
  else
    flags |= WidgetFlag_Disabled;
}

void VWidget::GetAbsoluteRect(int* outX, int* outY, int* outWidth, int* outHeight) const {
  int ax = x, ay = y;
  for (const VWidget* a = parent; a; a = a->parent) {
    ax += a->x - a->scrollX;
    ay += a->y - a->scrollY;
  }
  if (outX) *outX = ax;
  if (outY) *outY = ay;
  if (outWidth) *outWidth = width;
  if (outHeight) *outHeight = height;
}

void VWidget::Invalidate() { VRedraw::Invalidate(); }

bool VWidget::Contains(const VWidget* ancestor, const VWidget* widget) {
  if (!ancestor || !widget) return false;
  // Walking up from widget is bounded by the tree's depth, but a widget that
  // was destroyed must never be dereferenced: search downwards instead.
  if (ancestor == widget) return true;
  for (int i = 0; i < ancestor->children.count; i++)
    if (Contains(ancestor->children.items[i], widget)) return true;
  return false;
}

void VWidget::SetRootRecursive(VWidget* widget, VUIRoot* newRoot) {
  if (!widget) return;
  widget->root = newRoot;
  for (int i = 0; i < widget->children.count; i++) SetRootRecursive(widget->children.items[i], newRoot);
}

// ---- Label ----

Label::Label() {}

Label::~Label() { text.Release(); }

const char* Label::TypeName() { return "Label"; }
int Label::AccessibleRole() { return AccessibleRole_Label; }
VString Label::AccessibleName() { return accessibleName.IsEmpty() ? text : accessibleName; }

void Label::Paint(VPainter* painter) {
  if (!painter || !font) return;
  int ax = 0, ay = 0, aw = 0;
  GetAbsoluteRect(&ax, &ay, &aw, nullptr);
  const VColor& theme = VTheme::Current()->text;
  const VColor c = useThemeColor ? VColor{theme.r, theme.g, theme.b, color.a} : color;
  painter->DrawText(font, elide ? ElideText(painter, font, text, aw) : text, ax, ay + int(font->Ascent()), c);
}

// ---- Button ----

Button::Button() {}

Button::~Button() { text.Release(); }

bool Button::IsFocusable() { return IsEnabled(); }
const char* Button::TypeName() { return "Button"; }
int Button::CursorKind() { return IsEnabled() ? 1 : 0; }
int Button::AccessibleRole() { return AccessibleRole_Button; }
VString Button::AccessibleName() { return accessibleName.IsEmpty() ? text : accessibleName; }

void Button::SetOnClick(VButtonClickFn fn, void* user) {
  onClick = fn;
  userData = user;
}

namespace {
inline float Min1(float v) { return v < 1.0f ? v : 1.0f; }
inline float Max0(float v) { return v > 0.0f ? v : 0.0f; }
}  // namespace

void Button::Paint(VPainter* painter) {
  if (!painter) return;
  const VTheme* theme = VTheme::Current();
  int ax = 0, ay = 0;
  GetAbsoluteRect(&ax, &ay, nullptr, nullptr);
  const bool isPressed = (flags & WidgetFlag_Pressed) != 0;
  const VColor base = isPressed                         ? theme->buttonPressedFill
                      : (flags & WidgetFlag_Hover) != 0 ? theme->buttonHoverFill
                                                        : theme->buttonFill;
  const float d = isPressed ? -0.06f : 0.08f;
  const VColor face{Min1(base.r + d), Min1(base.g + d), Min1(base.b + d), base.a};
  painter->FillRoundRect(ax, ay, width, height, painter->ScalePx(theme->radiusMedium), face);
  const VColor top{face.r, face.g, face.b, 0};
  const VColor bottom{Max0(base.r - d), Max0(base.g - d), Max0(base.b - d), 0.6f * base.a};
  painter->FillGradientRect(ax + 1, ay + 1, width - 2, height - 2, top, bottom, true);
  if (font && !text.IsEmpty()) {
    const int tw = painter->TextWidth(font, text);
    const int ascent = int(font->Ascent());
    const int tx = ax + (width - tw) / 2;
    const int ty = ay + ascent + (height - int(font->Ascent() - font->Descent())) / 2;
    painter->DrawText(font, text, tx, ty, theme->text);
  }
}

bool Button::HandleEvent(const VUIEvent& event) {
  if (event.type == Event_MouseUp && (event.button & Button_Left)) {
    if ((flags & WidgetFlag_Pressed) && onClick) onClick(userData, event);
    return true;
  }
  if (event.type == Event_MouseDown) return (event.button & Button_Left) != 0;
  return false;
}

}  // namespace velmo
