// Menu: the pop-up menu a widget's contextMenu names. This interim version
// only attaches to a root and records where it was asked to open; the
// toolkit's full menu (items, placement, keyboard, submenus) replaces it.
#pragma once
#include "VUIRoot.h"
#include "VWidget.h"

namespace velmo {

class Menu : public VWidget {
 public:
  Menu() { visible = false; }
  // Unregisters its popup slot and drops the root's capture if it holds it.
  ~Menu() override {
    if (popupRoot) {
      if (popupRoot->capture == this) {
        popupRoot->capture = nullptr;
        popupRoot->captureIsPopup = false;
      }
      popupRoot->RemovePopup(&popupRoot);
      popupRoot = nullptr;
    }
  }
  const char* TypeName() override { return "Menu"; }

  // Opens a top-level menu at (x, y) in window coordinates.
  void OpenAt(int px, int py) {
    open = true;
    openX = px;
    openY = py;
    openCount++;
  }

  VUIRoot* popupRoot = nullptr;
  bool open = false;
  int openX = 0;
  int openY = 0;
  int openCount = 0;
};

inline void AttachPopupRoot(Menu* menu, VUIRoot* root) {
  if (menu) AttachPopupRoot(menu, &menu->popupRoot, root);
}

}  // namespace velmo
