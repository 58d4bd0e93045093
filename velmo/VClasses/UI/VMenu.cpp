// The pop-up menu: placement, event handling and painting.
#include "VMenu.h"

#include <new>

#include "VMath.h"
#include "VPainter.h"
#include "VRuntime.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"

namespace velmo {

namespace {

constexpr int kKeyEnter = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeySpace = 32;
constexpr int kKeyUp = 38;
constexpr int kKeyDown = 40;

inline int MaxInt(int a, int b) { return a > b ? a : b; }

inline bool Inside(int px, int py, int x, int y, int w, int h) {
  return px >= x && py >= y && int64_t(px) < int64_t(x) + w && int64_t(py) < int64_t(y) + h;
}

inline VColor WithAlpha(const VColor& c, float a) { return VColor{c.r, c.g, c.b, a}; }

}  // namespace

void FillThickLine(VPainter* painter, float x1, float y1, float x2, float y2, float halfWidth,
                   const VColor& color) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float len = float(velmo::sqrt(double(dx) * dx + double(dy) * dy));
  if (!(len >= 0.0001f)) return;
  const float nx = -dy / len * halfWidth, ny = dx / len * halfWidth;
  const float pts[12] = {x1 + nx, y1 + ny, x2 + nx, y2 + ny, x2 - nx, y2 - ny,
                         x1 + nx, y1 + ny, x2 - nx, y2 - ny, x1 - nx, y1 - ny};
  painter->FillTriangles(pts, 6, color);
}

// ---- construction and items ----

Menu::Menu() { visible = false; }

Menu::~Menu() {
  Close();
  if (popupRoot) {
    if (popupRoot->capture == this) {
      popupRoot->capture = nullptr;
      popupRoot->captureIsPopup = false;
    }
    popupRoot->RemovePopup(&popupRoot);
    popupRoot = nullptr;
  }
  for (int i = 0; i < items.count; i++) items.items[i].~VMenuItem();
  velmo::free(items.items);
  items = {nullptr, 0, 0};
}

const char* Menu::TypeName() { return "Menu"; }
bool Menu::IsFocusable() { return false; }
int Menu::AccessibleRole() { return AccessibleRole_None; }

bool Menu::GrowItems() {
  if (items.count < items.capacity) return true;
  const int64_t next = items.capacity == 0 ? 8 : int64_t(items.capacity) * 2;
  if (next > 0x3fffffff / int64_t(sizeof(VMenuItem))) return false;
  VMenuItem* block = static_cast<VMenuItem*>(velmo::malloc(size_t(next) * sizeof(VMenuItem)));
  if (!block) return false;
  for (int i = 0; i < items.count; i++) {
    new (&block[i]) VMenuItem(static_cast<VMenuItem&&>(items.items[i]));
    items.items[i].~VMenuItem();
  }
  velmo::free(items.items);
  items.items = block;
  items.capacity = int(next);
  return true;
}

void Menu::AddItem(VString label, VString shortcutText, VMenuCallback callback,
                   void* callbackData) {
  if (!GrowItems()) {
    label.Release();
    shortcutText.Release();
    return;
  }
  VMenuItem* item = new (&items.items[items.count]) VMenuItem();
  item->label = static_cast<VString&&>(label);
  item->shortcutText = static_cast<VString&&>(shortcutText);
  item->callback = callback;
  item->callbackData = callbackData;
  item->isSeparator = false;
  item->isCheckable = false;
  item->isChecked = false;
  item->submenu = nullptr;
  items.count++;
}

void Menu::AddCheckItem(VString label, VString shortcutText, bool checked, VMenuCallback callback,
                        void* callbackData) {
  const int before = items.count;
  AddItem(static_cast<VString&&>(label), static_cast<VString&&>(shortcutText), callback,
          callbackData);
  if (items.count == before) return;
  items.items[before].isCheckable = true;
  items.items[before].isChecked = checked;
}

void Menu::AddSeparator() {
  const int before = items.count;
  AddItem(VString(), VString(), nullptr, nullptr);
  if (items.count == before) return;
  items.items[before].isSeparator = true;
}

void Menu::Clear() {
  Close();
  CloseSubmenu();
  for (int i = 0; i < items.count; i++) items.items[i].~VMenuItem();
  items.count = 0;
  hover = -1;
  scrollOffset = 0;
}

// ---- geometry ----

int Menu::SeparatorHeight() const { return itemHeight <= 26 ? separatorHeight : itemHeight / 3; }

int Menu::TopMargin() const { return menuRadius > 0 ? menuRadius / 2 + 2 : 0; }

int Menu::ItemHeightAt(int index) const {
  return items.items[index].isSeparator ? SeparatorHeight() : itemHeight;
}

int Menu::ContentHeight() const {
  int64_t h = menuRadius > 0 ? 2 * (menuRadius / 2) + 4 : 0;
  for (int i = 0; i < items.count; i++) h += ItemHeightAt(i);
  return h > 0x3fffffff ? 0x3fffffff : int(h);
}

int Menu::CheckColumnWidth() const {
  for (int i = 0; i < items.count; i++)
    if (items.items[i].isCheckable) return itemHeight * 2 / 5 + 4;
  return 0;
}

int Menu::LabelWidth(const VString& text) const {
  if (!font || text.IsEmpty()) return 0;
  return MeasureTextFallback(font, text);
}

int Menu::ItemTop(int index) const {
  int t = TopMargin() - scrollOffset;
  for (int i = 0; i < index && i < items.count; i++) t += ItemHeightAt(i);
  return t;
}

int Menu::ItemAt(int windowY) const {
  int ax = 0, ay = 0;
  GetAbsoluteRect(&ax, &ay, nullptr, nullptr);
  if (windowY < ay || int64_t(windowY) >= int64_t(ay) + height) return -1;
  int64_t t = int64_t(ay) + TopMargin() - scrollOffset;
  for (int i = 0; i < items.count; i++) {
    const int h = ItemHeightAt(i);
    if (windowY >= t && windowY < t + h) return items.items[i].isSeparator ? -1 : i;
    t += h;
  }
  return -1;
}

void Menu::ScrollBy(int delta) {
  const int content = ContentHeight();
  if (content <= height) {
    scrollOffset = 0;
    return;
  }
  int64_t s = int64_t(scrollOffset) + delta;
  const int most = content - height;
  if (s > most) s = most;
  if (s < 0) s = 0;
  scrollOffset = int(s);
  Invalidate();
}

// ---- opening and closing ----

void Menu::OpenAt(int px, int py) { OpenAtPoint(px, py, false); }

void Menu::OpenAtPoint(int px, int py, bool asSubmenu) {
  if (items.count < 1) return;
  int h = ContentHeight();
  int w = minWidth;
  if (font) {
    int widestLabel = 0, widestShortcut = 0;
    bool anySubmenu = false;
    for (int i = 0; i < items.count; i++) {
      const VMenuItem& it = items.items[i];
      if (it.isSeparator) continue;
      widestLabel = MaxInt(widestLabel, LabelWidth(it.label));
      widestShortcut = MaxInt(widestShortcut, LabelWidth(it.shortcutText));
      if (it.submenu) anySubmenu = true;
    }
    const int gap = widestShortcut > 0 ? itemHeight / 2 + 2 * marginX : 0;
    const int arrow = anySubmenu ? marginX / 2 + itemHeight / 2 : 0;
    w = MaxInt(minWidth,
               CheckColumnWidth() + arrow + 2 * marginX + gap + widestShortcut + widestLabel);
  }

  int pxr = 0, pyr = 0, pw = 0, ph = 0;
  if (parent) parent->GetAbsoluteRect(&pxr, &pyr, &pw, &ph);
  scrollOffset = 0;

  int x = px, y = py;
  if (pw > 0 && ph > 0) {
    const int right = pxr + pw, bottom = pyr + ph;
    if (int64_t(x) + w > right) {
      const bool anchored = asSubmenu && anchorRect.w > 0 && anchorRect.h > 0;
      if (anchored) {
        const int left = anchorRect.x - w - 2;
        const int roomLeft = anchorRect.x - pxr;
        const int roomRight = right - (anchorRect.x + anchorRect.w);
        x = left >= pxr || roomLeft >= roomRight ? left : right - w;
      } else {
        x = x - w;
      }
    }
    const int avail = ph - 2 * screenMargin;
    if (h > avail && avail > 3 * itemHeight) {
      h = avail;
      y = pyr + screenMargin;
    } else {
      if (int64_t(y) + h > bottom) y = asSubmenu ? bottom - h : y - h;
      if (y < pyr) y = pyr;
    }
    if (x < pxr) x = pxr;
  }

  // The parent's scroll offset moves its children; undo it so the menu
  // lands at the requested window position.
  const int relX = x - pxr + (parent ? parent->scrollX : 0);
  const int relY = y - pyr + (parent ? parent->scrollY : 0);
  SetBounds(relX, relY, w, h);
  visible = true;
  open = true;
  hover = -1;
  submenuIndex = -1;
  openedAsSubmenu = asSubmenu;
  if (!asSubmenu && popupRoot) {
    popupRoot->capture = this;
    popupRoot->captureIsPopup = true;
  }
  Invalidate();
}

Menu* Menu::OpenSubmenu() const {
  if (submenuIndex < 0 || submenuIndex >= items.count) return nullptr;
  Menu* sub = items.items[submenuIndex].submenu;
  return sub && sub->open ? sub : nullptr;
}

void Menu::CloseSubmenu() {
  const int index = submenuIndex;
  submenuIndex = -1;
  if (index >= 0 && index < items.count && items.items[index].submenu)
    items.items[index].submenu->Close();
}

void Menu::Close() {
  if (!open) return;
  // Marked closed first, so a submenu chain that leads back here ends.
  open = false;
  CloseSubmenu();
  visible = false;
  hover = -1;
  if (!openedAsSubmenu && popupRoot && popupRoot->capture == this) {
    popupRoot->capture = nullptr;
    popupRoot->captureIsPopup = false;
  }
  openedAsSubmenu = false;
  Invalidate();
  if (onClose) onClose(onCloseData);
}

void Menu::Activate(int index) {
  if (index < 0 || index >= items.count) return;
  const VMenuItem& it = items.items[index];
  if (it.isSeparator || it.submenu) return;
  const VMenuCallback callback = it.callback;
  void* const data = it.callbackData;
  Close();
  // The menu may be gone once the callback returns: touch nothing after it.
  if (callback) callback(data);
}

Menu* Menu::SubmenuChainHit(int px, int py) const {
  Menu* hit = nullptr;
  for (Menu* m = OpenSubmenu(); m; m = m->OpenSubmenu()) {
    int sx = 0, sy = 0;
    m->GetAbsoluteRect(&sx, &sy, nullptr, nullptr);
    if (Inside(px, py, sx, sy, m->width, m->height)) hit = m;
  }
  return hit;
}

// ---- events ----

bool Menu::HandleEvent(const VUIEvent& event) {
  if (!open) return false;
  const int type = event.type;
  const bool pointer =
      type == Event_MouseDown || type == Event_MouseMove || type == Event_Wheel;
  const bool leftDown = type == Event_MouseDown && (event.button & Button_Left);

  int ax = 0, ay = 0;
  GetAbsoluteRect(&ax, &ay, nullptr, nullptr);

  // Submenu forwarding: pointer events over an open submenu (or a deeper
  // menu it opened) belong to it.
  Menu* const sub = OpenSubmenu();
  if (Menu* hit = sub && pointer ? SubmenuChainHit(event.x, event.y) : nullptr) {
    hover = submenuIndex;
    if (leftDown) {
      // A choice in any menu of the chain closes the whole chain before its
      // callback runs.
      const int idx = hit->ItemAt(event.y);
      if (idx >= 0 && !hit->items.items[idx].submenu) {
        const VMenuItem& it = hit->items.items[idx];
        const VMenuCallback callback = it.callback;
        void* const data = it.callbackData;
        Close();
        if (callback) callback(data);
        return true;
      }
    }
    sub->HandleEvent(event);
    if (leftDown && open && !sub->open) Close();
    return true;
  }

  if (type == Event_Wheel) {
    if (ContentHeight() <= height) return false;
    ScrollBy(-(event.wheelY / kWheelDelta) * itemHeight * 3);
    hover = event.x >= ax && int64_t(event.x) < int64_t(ax) + width ? ItemAt(event.y) : -1;
    Invalidate();
    return true;
  }

  if (type == Event_MouseDown) {
    if (event.button & Button_Right) {
      VUIRoot* r = popupRoot;
      Close();
      if (r) r->DispatchEvent(event);
      return true;
    }
    if (!(event.button & Button_Left)) return false;
    if (Inside(event.x, event.y, ax, ay, width, height)) {
      Activate(ItemAt(event.y));
      return true;
    }
    VUIRoot* r = popupRoot;
    const VMenuRect a = anchorRect;
    Close();
    const bool inAnchor = a.w > 0 && a.h > 0 && Inside(event.x, event.y, a.x, a.y, a.w, a.h);
    if (!inAnchor && r) r->DispatchEvent(event);
    return true;
  }

  if (type == Event_MouseMove) {
    const int before = hover;
    if (event.x < ax || int64_t(event.x) >= int64_t(ax) + width) {
      hover = -1;
      if (hover != before) Invalidate();
      return true;
    }
    hover = ItemAt(event.y);
    if (hover != before) Invalidate();
    if (hover != submenuIndex) {
      CloseSubmenu();
      // A submenu that is already open (this menu itself or one of the
      // menus that led here) is not opened again.
      if (hover >= 0 && items.items[hover].submenu && !items.items[hover].submenu->open) {
        Menu* sub = items.items[hover].submenu;
        AttachPopupRoot(sub, popupRoot);
        sub->anchorRect = VMenuRect{ax, ay, width, height};
        sub->OpenAtPoint(ax + width + 2, ay + ItemTop(hover) - sub->TopMargin(), true);
        if (sub->open) submenuIndex = hover;
      }
    }
    return true;
  }

  if (type == Event_KeyDown) {
    const int key = event.button;
    if (key == kKeyEscape) {
      Close();
      return true;
    }
    if (key == kKeyDown || key == kKeyUp) {
      const int n = items.count;
      if (n < 1) return false;
      const int step = key == kKeyDown ? 1 : n - 1;
      int i = hover < 0 ? (key == kKeyDown ? 0 : n - 1) : (hover + step) % n;
      for (int k = 0; k < n; k++, i = (i + step) % n) {
        if (!items.items[i].isSeparator) {
          hover = i;
          Invalidate();
          break;
        }
      }
      return true;
    }
    if (key == kKeyEnter || key == kKeySpace) {
      if (hover < 0 || hover >= items.count || items.items[hover].isSeparator) return false;
      Activate(hover);
      return true;
    }
    return false;
  }
  return false;
}

// ---- painting ----

void Menu::Paint(VPainter* painter) {
  if (!open || !painter) return;
  const VTheme* theme = VTheme::Current();
  int x = 0, y = 0;
  GetAbsoluteRect(&x, &y, nullptr, nullptr);
  const int w = width, h = height, r = menuRadius;

  if (r < 1) {
    painter->FillRect(x + 2, y + 2, w, h, theme->popupShadow);
    painter->FillRect(x, y, w, h, theme->popupFill);
    painter->FillRect(x, y, w, 1, theme->popupBorder);
    painter->FillRect(x, y + h - 1, w, 1, theme->popupBorder);
    painter->FillRect(x, y, 1, h, theme->popupBorder);
    painter->FillRect(x + w - 1, y, 1, h, theme->popupBorder);
  } else {
    painter->FillRoundRect(x - 2, y + 1, w + 4, h + 4, r + 2, VColor{0, 0, 0, 0.16f});
    painter->FillRoundRect(x, y + 2, w + 2, h + 3, r + 1, VColor{0, 0, 0, 0.24f});
    painter->FillRoundRect(x + 1, y + 2, w, h + 1, r, VColor{0, 0, 0, 0.34f});
    painter->FillRoundRect(x, y, w, h, r, theme->popupBorder);
    painter->FillRoundRect(x + 1, y + 1, w - 2, h - 2, r - 1, theme->popupFill);
  }

  const int content = ContentHeight();
  const bool clipped = content > h;
  if (clipped) painter->PushClip(x + 1, y + 2, w - 2, h - 4);

  const float s = float(itemHeight) / 12.0f;
  const int checkCol = CheckColumnWidth();
  const int sepHeight = SeparatorHeight();
  int t = TopMargin() - scrollOffset;
  for (int i = 0; i < items.count; i++) {
    const VMenuItem& it = items.items[i];
    if (it.isSeparator) {
      const int inset = marginX > 8 ? marginX - 2 : marginX;
      painter->FillRect(x + inset, y + t + sepHeight / 2, w - 2 * inset, 1, theme->border);
      t += sepHeight;
      continue;
    }
    const bool active = it.callback || it.submenu || it.isChecked;
    const bool lit = active && (i == hover || i == submenuIndex);
    if (lit) {
      const int e = marginX > 8 ? 5 : 2;
      painter->FillRoundRect(x + e, y + t + 1, w - 2 * e, itemHeight - 2, r > 3 ? r - 2 : 0,
                             theme->rowHover);
    }
    const float cy = float(y + t + itemHeight / 2);
    if (it.isCheckable && it.isChecked) {
      const float lx = float(x + marginX);
      const float hw = 0.38f * s;
      FillThickLine(painter, lx + 0.3f * s, cy + 0.1f * s, lx + 1.5f * s, cy + 1.4f * s, hw,
                    theme->baseAccent);
      FillThickLine(painter, lx + 1.5f * s, cy + 1.4f * s, lx + 3.9f * s, cy - 1.9f * s, hw,
                    theme->baseAccent);
    }
    if (font) {
      const int baseline = y + t + int(font->Ascent()) +
                           (itemHeight - int(font->Ascent() - font->Descent())) / 2;
      if (!it.label.IsEmpty())
        painter->DrawText(font, it.label, x + marginX + checkCol, baseline,
                          active ? theme->text : theme->textDisabled);
      if (!it.shortcutText.IsEmpty()) {
        const VColor c =
            lit ? WithAlpha(theme->text, 0.78f) : WithAlpha(theme->textSecondary, 0.65f);
        painter->DrawText(font, it.shortcutText, x + w - marginX - LabelWidth(it.shortcutText),
                          baseline, c);
      }
    }
    if (it.submenu) {
      const float axp = float(x + w - int(1.2f * s) - marginX);
      const float hw = 0.32f * s;
      const VColor& c = lit ? theme->text : theme->textSecondary;
      FillThickLine(painter, axp - 1.1f * s, cy - 1.7f * s, axp + 0.6f * s, cy, hw, c);
      FillThickLine(painter, axp + 0.6f * s, cy, axp - 1.1f * s, cy + 1.7f * s, hw, c);
    }
    t += itemHeight;
  }

  if (clipped) {
    painter->PopClip();
    const float hw = 0.34f * s;
    const float cx = float(x + w / 2);
    const VColor& c = theme->textSecondary;
    if (scrollOffset > 0) {
      const float apex = float(y + 5) - 0.9f * s, ends = float(y + 5) + 0.9f * s;
      FillThickLine(painter, cx - 1.6f * s, ends, cx, apex, hw, c);
      FillThickLine(painter, cx, apex, cx + 1.6f * s, ends, hw, c);
    }
    if (scrollOffset < content - h) {
      const float apex = float(y + h - 5) + 0.9f * s, ends = float(y + h - 5) - 0.9f * s;
      FillThickLine(painter, cx - 1.6f * s, ends, cx, apex, hw, c);
      FillThickLine(painter, cx, apex, cx + 1.6f * s, ends, hw, c);
    }
  }
}

void AttachPopupRoot(Menu* menu, VUIRoot* root) {
  if (menu) AttachPopupRoot(menu, &menu->popupRoot, root);
}

}  // namespace velmo
