#include "VListControls.h"

#include <new>

#include "VPainter.h"
#include "VRuntime.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"
#include "VUnicode.h"

namespace velmo {

namespace {

enum : int {
  kKeyEnter = 13,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyPageUp = 33,
  kKeyPageDown = 34,
  kKeyEnd = 35,
  kKeyHome = 36,
  kKeyUp = 38,
  kKeyDown = 40,
};

constexpr int kScrollbarWidth = 12;
// Right part of a combo box kept free for its arrow (16) and a gap (4).
constexpr int kComboArrowSpace = 20;

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Appends a copy; the array grows from firstCapacity by doubling. A failed
// growth drops the item.
void AppendItem(VStringArray* a, VString item, int firstCapacity) {
  if (a->count >= a->capacity) {
    const int64_t next = a->capacity == 0 ? firstCapacity : int64_t(a->capacity) * 2;
    if (next > 0x3fffffff) {
      item.Release();
      return;
    }
    VString* block = static_cast<VString*>(velmo::malloc(size_t(next) * sizeof(VString)));
    if (!block) {
      item.Release();
      return;
    }
    for (int64_t i = 0; i < next; i++) new (&block[i]) VString();
    for (int i = 0; i < a->count; i++) block[i] = a->items[i];
    for (int i = 0; i < a->capacity; i++) a->items[i].~VString();
    velmo::free(a->items);
    a->items = block;
    a->capacity = int(next);
  }
  a->items[a->count++] = static_cast<VString&&>(item);
}

void ClearItems(VStringArray* a) {
  for (int i = 0; i < a->count; i++) a->items[i].Release();
  a->count = 0;
}

void FreeItems(VStringArray* a) {
  for (int i = 0; i < a->capacity; i++) a->items[i].~VString();
  velmo::free(a->items);
  a->items = nullptr;
  a->count = 0;
  a->capacity = 0;
}

int Baseline(VTrueType* font, int top, int h) {
  return top + int(font->Ascent()) + (h - int(font->Ascent() - font->Descent())) / 2;
}

void Border(VPainter* p, int x, int y, int w, int h, int b, const VColor& c) {
  p->FillRect(x, y, w, b, c);
  p->FillRect(x, y + h - b, w, b, c);
  p->FillRect(x, y, b, h, c);
  p->FillRect(x + w - b, y, b, h, c);
}

bool ReleaseRootCapture(VUIRoot* root, VWidget* w) {
  if (root && root->capture == w) {
    root->capture = nullptr;
    root->captureIsPopup = false;
    return true;
  }
  return false;
}

}  // namespace

void AttachPopupRoot(ComboBox* box, VUIRoot* root) {
  if (box) AttachPopupRoot(box, &box->popupRoot, root);
}

// ---- ComboBox ----

ComboBox::ComboBox() = default;

ComboBox::~ComboBox() {
  CloseList();
  ReleaseRootCapture(popupRoot, this);
  if (popupRoot) popupRoot->RemovePopup(&popupRoot);
  popupRoot = nullptr;
  FreeItems(&items);
}

bool ComboBox::IsFocusable() { return IsEnabled(); }
const char* ComboBox::TypeName() { return "ComboBox"; }
int ComboBox::AccessibleRole() { return AccessibleRole_ComboBox; }

void ComboBox::AddItem(VString item) { AppendItem(&items, static_cast<VString&&>(item), 4); }

void ComboBox::Clear() {
  CloseList();
  ClearItems(&items);
  selected = -1;
  hoverRow = -1;
}

void ComboBox::SetSelected(int index) {
  index = ClampInt(index, -1, items.count - 1);
  if (index == selected) return;
  selected = index;
  if (onChange) onChange(index, userData);
}

void ComboBox::SetOnChange(VSelectionChangeFn fn, void* user) {
  onChange = fn;
  userData = user;
}

void ComboBox::OpenList() {
  if (open || items.count < 1) return;
  hoverRow = selected;
  open = true;
  if (popupRoot) {
    popupRoot->capture = this;
    popupRoot->captureIsPopup = true;
  }
  Invalidate();
}

void ComboBox::CloseList() {
  if (!open) return;
  open = false;
  hoverRow = -1;
  ReleaseRootCapture(popupRoot, this);
  Invalidate();
}

int ComboBox::RowAt(int py) {
  int ay = 0;
  GetAbsoluteRect(nullptr, &ay, nullptr, nullptr);
  const int top = ay + height;
  if (rowHeight < 1 || py < top || int64_t(py) >= int64_t(top) + int64_t(rowHeight) * items.count)
    return -1;
  return (py - top) / rowHeight;
}

bool ComboBox::HandleEvent(const VUIEvent& e) {
  if (e.type == Event_MouseDown) {
    if (e.button != Button_Left) return false;
    int ax = 0, ay = 0;
    GetAbsoluteRect(&ax, &ay, nullptr, nullptr);
    const bool inBox = e.x >= ax && e.x < ax + width && e.y >= ay && e.y < ay + height;
    if (!open) {
      if (inBox) OpenList();
      return true;
    }
    const int row = RowAt(e.y);
    const bool inList = !inBox && e.x >= ax && e.x < ax + width && row >= 0;
    CloseList();
    if (inList) SetSelected(row);
    return true;
  }
  if (e.type == Event_MouseMove) {
    if (!open) return false;
    hoverRow = RowAt(e.y);
    Invalidate();
    return true;
  }
  if (e.type == Event_KeyDown) {
    const int n = items.count;
    switch (e.button) {
      case kKeyEnter:
      case kKeySpace:
        if (!open) {
          OpenList();
        } else {
          const int row = hoverRow;
          CloseList();
          if (row >= 0) SetSelected(row);
        }
        return true;
      case kKeyEscape:
        if (!open) return false;
        CloseList();
        return true;
      case kKeyUp:
      case kKeyDown: {
        if (n < 1) return true;
        const int cur = open ? hoverRow : selected;
        int next;
        if (e.button == kKeyUp)
          next = cur <= 0 ? n - 1 : cur - 1;
        else
          next = cur >= n - 1 || cur < 0 ? 0 : cur + 1;
        if (open) {
          hoverRow = next;
          Invalidate();
        } else {
          SetSelected(next);
        }
        return true;
      }
      default:
        return false;
    }
  }
  return false;
}

void ComboBox::Paint(VPainter* painter) {
  if (!painter) return;
  const VTheme* t = VTheme::Current();
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  const VColor& fill =
      open ? t->comboOpenFill : ((flags & WidgetFlag_Hover) ? t->comboHoverFill : t->comboFill);
  painter->FillRoundRect(x, y, w, h, painter->ScalePx(t->radiusSmall), fill);
  const bool strong = open || (flags & WidgetFlag_Focused);
  Border(painter, x, y, w, h, strong ? 2 : 1, strong ? t->accent : t->border);
  // The shown row ends before the arrow (x + w - 16) with a gap of 4; a
  // longer row is cut with "...".
  if (font && selected >= 0 && selected < items.count)
    painter->DrawText(font, ElideText(painter, font, items.items[selected], w - 6 - kComboArrowSpace),
                      x + 6, Baseline(font, y, h), t->text);
  const int cy = y + h / 2;
  painter->FillRect(x + w - 16, cy - 2, 8, 2, t->comboArrow);
  painter->FillRect(x + w - 15, cy, 6, 2, t->comboArrow);
  painter->FillRect(x + w - 14, cy + 2, 4, 2, t->comboArrow);
  painter->FillRect(x + w - 13, cy + 4, 2, 2, t->comboArrow);
}

void ComboBox::PaintOverlay(VPainter* painter) {
  if (!painter || !open || items.count < 1) return;
  const VTheme* t = VTheme::Current();
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  const int ly = y + h;
  const int lh = rowHeight * items.count;
  painter->DrawShadow(x, ly, w, lh, 8, 0, 2, VColor{0, 0, 0, 0.35f});
  painter->FillRoundRect(x, ly, w, lh, painter->ScalePx(t->radiusMedium), t->popupFill);
  Border(painter, x, ly, w, lh, 1, t->popupBorder);
  for (int i = 0; i < items.count; i++) {
    const int ry = ly + i * rowHeight;
    if (i == hoverRow)
      painter->FillRect(x + 1, ry, w - 2, rowHeight, t->rowHover);
    else if (i == selected)
      painter->FillRect(x + 1, ry, w - 2, rowHeight, t->rowSelected);
    if (font)
      painter->DrawText(font, ElideText(painter, font, items.items[i], w - 12), x + 6,
                        Baseline(font, ry, rowHeight), t->text);
  }
}

// ---- ListBox ----

ListBox::ListBox() = default;
ListBox::~ListBox() { FreeItems(&items); }

bool ListBox::IsFocusable() { return IsEnabled(); }
const char* ListBox::TypeName() { return "ListBox"; }
int ListBox::AccessibleRole() { return AccessibleRole_ListBox; }

void ListBox::AddItem(VString item) { AppendItem(&items, static_cast<VString&&>(item), 8); }

void ListBox::Clear() {
  ClearItems(&items);
  selected = -1;
  listScroll = 0;
}

void ListBox::SetOnChange(VSelectionChangeFn fn, void* user) {
  onChange = fn;
  userData = user;
}

void ListBox::SetSelected(int index) {
  index = ClampInt(index, -1, items.count - 1);
  if (index == selected) return;
  selected = index;
  ScrollToSelected();
  if (onChange) onChange(index, userData);
}

void ListBox::ScrollToSelected() {
  if (selected < 0) return;
  const int top = selected * rowHeight;
  if (top < listScroll)
    listScroll = top;
  else if (top + rowHeight > listScroll + height)
    listScroll = top + rowHeight - height;
  if (listScroll < 0) listScroll = 0;
}

int ListBox::MaxScroll() const {
  const int64_t m = int64_t(rowHeight) * items.count - height;
  return m > 0 ? (m > 0x7fffffff ? 0x7fffffff : int(m)) : 0;
}

bool ListBox::GetScrollbar(int* trackX, int* trackY, int* trackW, int* trackH, int* thumbY,
                           int* thumbH) {
  const int64_t c = int64_t(rowHeight) * items.count;
  if (!showScrollbar || c <= height) return false;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  int64_t th = c > 0 ? int64_t(h) * h / c : h;
  if (th < 20) th = 20;
  if (th > h) th = h;
  int64_t range = c - h;
  if (range < 1) range = 1;
  *trackX = x + w - kScrollbarWidth;
  *trackY = y;
  *trackW = kScrollbarWidth;
  *trackH = h;
  *thumbH = int(th);
  *thumbY = y + int((int64_t(h) - th) * listScroll / range);
  return true;
}

bool ListBox::HandleEvent(const VUIEvent& e) {
  const int maxScroll = MaxScroll();
  if (e.type == Event_MouseDown && e.button == Button_Left) {
    int tx, ty, tw, th, thumbY, thumbH;
    if (GetScrollbar(&tx, &ty, &tw, &th, &thumbY, &thumbH) && e.x >= tx && e.x < tx + tw) {
      int ah = 0;
      GetAbsoluteRect(nullptr, nullptr, nullptr, &ah);
      if (e.y >= thumbY && e.y < thumbY + thumbH) {
        thumbDragging = true;
        thumbGrabOffset = e.y - thumbY;
      } else if (e.y < thumbY) {
        listScroll -= ah;
      } else {
        listScroll += ah;
      }
      listScroll = ClampInt(listScroll, 0, maxScroll);
      Invalidate();
      return true;
    }
    if (rowHeight > 0) {
      int ay = 0;
      GetAbsoluteRect(nullptr, &ay, nullptr, nullptr);
      const int64_t rel = int64_t(listScroll) + e.y - ay;
      if (rel >= 0) {
        const int64_t row = rel / rowHeight;
        if (row < items.count) SetSelected(int(row));
      }
    }
    return true;
  }
  if (e.type == Event_MouseMove) {
    if (!thumbDragging || !(e.button & Button_Left)) return false;
    int tx, ty, tw, th, thumbY, thumbH;
    if (GetScrollbar(&tx, &ty, &tw, &th, &thumbY, &thumbH)) {
      const int64_t c = int64_t(rowHeight) * items.count;
      const int free = th - thumbH;
      if (free > 0 && c - height > 0) {
        const int p = ClampInt(e.y - thumbGrabOffset - ty, 0, free);
        const int64_t s = int64_t(p) * (c - height) / free;
        listScroll = ClampInt(s > 0x7fffffff ? 0x7fffffff : int(s), 0, maxScroll);
        Invalidate();
      }
    }
    return true;
  }
  if (e.type == Event_MouseUp && e.button == Button_Left) {
    thumbDragging = false;
    return false;
  }
  if (e.type == Event_Wheel) {
    listScroll = ClampInt(listScroll - (e.wheelY / kWheelDelta) * rowHeight, 0, maxScroll);
    Invalidate();
    return true;
  }
  if (e.type == Event_KeyDown) {
    const int n = items.count;
    int page = rowHeight > 0 ? height / rowHeight : 1;
    if (page < 1) page = 1;
    switch (e.button) {
      case kKeyPageUp:
        if (n > 0) SetSelected(selected - page < 0 ? 0 : selected - page);
        return true;
      case kKeyPageDown:
        if (n > 0) SetSelected(selected + page > n - 1 ? n - 1 : selected + page);
        return true;
      case kKeyEnd:
        if (n > 0) SetSelected(n - 1);
        return true;
      case kKeyHome:
        if (n > 0) SetSelected(0);
        return true;
      case kKeyUp:
        if (n > 0) SetSelected(selected - 1 < 0 ? 0 : selected - 1);
        return true;
      case kKeyDown:
        if (n > 0 && selected + 1 < n) SetSelected(selected + 1);
        return true;
      default:
        return false;
    }
  }
  return false;
}

void ListBox::Paint(VPainter* painter) {
  if (!painter) return;
  const VTheme* t = VTheme::Current();
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  painter->FillRect(x, y, w, h, t->popupFill);
  Border(painter, x, y, w, h, 1, (flags & WidgetFlag_Focused) ? t->accent : t->border);
  int tx, ty, tw, th, thumbY, thumbH;
  const bool bar = GetScrollbar(&tx, &ty, &tw, &th, &thumbY, &thumbH);
  if (rowHeight > 0) {
    const int cw = bar ? w - kScrollbarWidth : w;
    const int first = listScroll / rowHeight;
    const int offset = listScroll % rowHeight;
    painter->PushClip(x + 1, y + 1, cw - 2, h - 2);
    const int avail = cw - 12;
    for (int i = first; i < items.count; i++) {
      const int64_t ry64 = int64_t(y) + int64_t(i - first) * rowHeight - offset;
      if (ry64 >= int64_t(y) + h) break;
      const int ry = int(ry64);
      if (i == selected) painter->FillRect(x + 1, ry, cw - 2, rowHeight, t->rowSelected);
      if (!font) continue;
      const VString& item = items.items[i];
      const int base = Baseline(font, ry, rowHeight);
      painter->DrawText(font, avail > 16 ? ElideText(painter, font, item, avail) : item, x + 6, base,
                        t->text);
    }
    painter->PopClip();
  }
  if (bar) {
    painter->FillRect(tx, ty, tw, th, t->scrollTrack);
    painter->FillRect(tx, thumbY, tw, thumbH,
                      thumbDragging ? t->scrollThumbDragged : t->scrollThumb);
  }
}

}  // namespace velmo
