// ComboBox and ListBox: the toolkit's item pickers. A combo box shows the
// selected item and opens a drop-down list, painted in the overlay pass while
// the box holds the root's popup capture; a list box is an always-open list
// with a vertical scroll bar.
#pragma once
#include "VString.h"
#include "VWidget.h"

namespace velmo {

typedef void (*VSelectionChangeFn)(int index, void* userData);

struct VStringArray {
  VString* items;
  int count;
  int capacity;
};

class ComboBox : public VWidget {
 public:
  ComboBox();
  // Closes the list, gives up the capture and the popup slot, frees items.
  ~ComboBox() override;

  bool IsFocusable() override;
  const char* TypeName() override;
  int AccessibleRole() override;
  void Paint(VPainter* painter) override;
  void PaintOverlay(VPainter* painter) override;
  bool HandleEvent(const VUIEvent& event) override;

  void AddItem(VString item);
  void Clear();
  // Clamped into -1..count-1; onChange only when the selection changes.
  void SetSelected(int index);
  void SetOnChange(VSelectionChangeFn fn, void* user);

  VStringArray items = {nullptr, 0, 0};
  int selected = -1;
  int hoverRow = -1;
  bool open = false;
  int rowHeight = 24;
  VTrueType* font = nullptr;
  VSelectionChangeFn onChange = nullptr;
  void* userData = nullptr;
  VUIRoot* popupRoot = nullptr;

 private:
  void OpenList();
  void CloseList();
  int RowAt(int y);
};

class ListBox : public VWidget {
 public:
  ListBox();
  ~ListBox() override;

  bool IsFocusable() override;
  const char* TypeName() override;
  int AccessibleRole() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const VUIEvent& event) override;

  void AddItem(VString item);
  void Clear();
  // Clamped into -1..count-1; on a change scrolls it into view, then onChange.
  void SetSelected(int index);
  void SetOnChange(VSelectionChangeFn fn, void* user);
  // Track and thumb in window pixels; false when no scroll bar shows.
  bool GetScrollbar(int* trackX, int* trackY, int* trackW, int* trackH, int* thumbY,
                    int* thumbH);

  VStringArray items = {nullptr, 0, 0};
  int selected = -1;
  int rowHeight = 22;
  int listScroll = 0;
  VTrueType* font = nullptr;
  VSelectionChangeFn onChange = nullptr;
  void* userData = nullptr;
  bool showScrollbar = true;
  bool thumbDragging = false;
  int thumbGrabOffset = 0;

 private:
  void ScrollToSelected();
  int MaxScroll() const;
};

// Attaches a combo box to a root so that it can take the popup capture.
void AttachPopupRoot(ComboBox* box, VUIRoot* root);

}  // namespace velmo
