// Menu: the toolkit's pop-up menu. Items carry optional shortcut texts, check
// marks and submenus; a menu opens at a point, keeps inside its parent's
// rectangle (cut and scrolled when taller than the space), follows the
// keyboard, and closes on a choice, Escape or a press elsewhere.
//
// A menu lives in the widget tree (normally as a child of the top widget,
// above the others) and is invisible while closed. An open top-level menu
// holds the root's popup capture, so every mouse and key event reaches it
// first; an open submenu never takes the capture and gets its events through
// the menu that opened it.
#pragma once
#include "VString.h"
#include "VUIRoot.h"
#include "VWidget.h"

namespace velmo {

class Menu;

typedef void (*VMenuCallback)(void* userData);

struct VMenuItem {
  VString label;
  VString shortcutText;  // drawn right-aligned; empty for none
  VMenuCallback callback;
  void* callbackData;
  bool isSeparator;
  bool isCheckable;
  bool isChecked;
  Menu* submenu;  // not owned; the application sets it after adding the item
};

struct VMenuItemList {
  VMenuItem* items;
  int count;
  int capacity;
};

struct VMenuRect {
  int x, y, w, h;
};

class Menu : public VWidget {
 public:
  Menu();
  // Closes the menu, gives up the root's capture and the popup slot, frees
  // the items.
  ~Menu() override;

  const char* TypeName() override;
  bool IsFocusable() override;
  int AccessibleRole() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const VUIEvent& event) override;

  // Appends an item with its flags cleared and no submenu; dropped silently
  // when the list cannot grow. The strings are consumed.
  void AddItem(VString label, VString shortcutText, VMenuCallback callback, void* callbackData);
  // AddItem, then marks the new item checkable with the given state.
  void AddCheckItem(VString label, VString shortcutText, bool checked, VMenuCallback callback,
                    void* callbackData);
  void AddSeparator();
  // Closes the menu and its submenu and removes every item.
  void Clear();
  // Opens as a top-level menu at (x, y) in window coordinates; a menu without
  // items does not open.
  void OpenAt(int x, int y);
  // Closes an open submenu first, then this menu; calls onClose.
  void Close();
  bool IsOpen() const { return open; }

  // Placement of OpenAt, also used for submenus (which take no capture).
  void OpenAtPoint(int x, int y, bool asSubmenu);
  // Height of all items plus the rounded frame's margins.
  int ContentHeight() const;
  // Item under window y, -1 outside the menu or on a separator.
  int ItemAt(int windowY) const;
  // Top of item i relative to the menu's top (scrolling included).
  int ItemTop(int index) const;
  void ScrollBy(int delta);
  void CloseSubmenu();
  int CheckColumnWidth() const;
  // Advance sum of text; 0 without a font or for an empty text.
  int LabelWidth(const VString& text) const;
  int SeparatorHeight() const;
  int TopMargin() const;

  VMenuItemList items = {nullptr, 0, 0};
  bool open = false;
  int hover = -1;
  VTrueType* font = nullptr;
  int itemHeight = 24;
  // Separator height while itemHeight is at most 26; beyond, itemHeight / 3.
  int separatorHeight = 8;
  int minWidth = 120;
  int marginX = 12;
  int menuRadius = 0;  // 0: square corners
  VUIRoot* popupRoot = nullptr;
  // A press here closes the menu without being passed on (for a submenu: the
  // rectangle of the menu that opened it).
  VMenuRect anchorRect = {0, 0, 0, 0};
  bool openedAsSubmenu = false;
  int submenuIndex = -1;
  int scrollOffset = 0;
  int screenMargin = 6;
  void (*onClose)(void* data) = nullptr;
  void* onCloseData = nullptr;

 private:
  bool GrowItems();
  void Activate(int index);
  Menu* OpenSubmenu() const;
  // The deepest open menu below this one that contains the point, or null.
  Menu* SubmenuChainHit(int px, int py) const;
  int ItemHeightAt(int index) const;
};

// Attaches a menu to a root so that it can take the popup capture.
void AttachPopupRoot(Menu* menu, VUIRoot* root);

// A segment of 2 * halfWidth thickness as two triangles; segments shorter
// than 0.0001 draw nothing.
void FillThickLine(VPainter* painter, float x1, float y1, float x2, float y2, float halfWidth,
                   const VColor& color);

}  // namespace velmo
