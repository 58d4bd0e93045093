// VWidget: the base of every control, and the toolkit's Label and Button.
//
// Widgets form a tree of non-owning pointers under one VUIRoot; the
// application owns every widget. Positions are relative to the parent, whose
// scroll offset moves all its descendants. Every widget of a tree points to
// the tree's root, and every way out of a tree (removal, re-parenting,
// destruction) makes the old root drop its references to the widget and its
// subtree, so a root never points at a widget outside its tree.
#pragma once
#include <stdint.h>

#include "VColor.h"
#include "VString.h"

namespace velmo {

class VPainter;
class VTrueType;
class VUIRoot;
class VWidget;
class Menu;
struct VUIEvent;

// State flags; the UI root owns Hover, Pressed and Focused.
enum : int {
  WidgetFlag_Hover = 1,     // under the mouse
  WidgetFlag_Pressed = 2,   // the left button went down on it
  WidgetFlag_Disabled = 4,
  WidgetFlag_Focused = 8,
};

// Accessible roles used by the toolkit; 0 means none.
enum : int {
  AccessibleRole_None = 0,
  AccessibleRole_Button = 1,
  AccessibleRole_Label = 3,
  AccessibleRole_Edit = 4,
  AccessibleRole_ComboBox = 10,
  AccessibleRole_ListBox = 11,
  AccessibleRole_TitleBar = 21,
};

// Paints a widget in place of its own Paint when installed on it.
class VPaintDelegate {
 public:
  virtual ~VPaintDelegate();
  virtual void Paint(VWidget* widget, VPainter* painter) = 0;
};

struct VWidgetList {
  VWidget** items;
  int count;
  int capacity;
};

class VWidget {
 public:
  VWidget();
  VWidget(const VWidget&) = delete;
  VWidget& operator=(const VWidget&) = delete;
  // Leaves the root (destroyed mode), the parent's list and its children,
  // which stay alive with no parent and no root.
  virtual ~VWidget();

  virtual bool IsFocusable();
  virtual bool ShowsFocusRing();
  virtual bool CapturesMouse();
  virtual bool IsHitTestable();
  virtual const char* TypeName();
  // Cursor kinds of VUIWindow::SetCursor: 0 arrow, 1 hand, 2 I-beam.
  virtual int CursorKind();
  // Caret position and height in window pixels, for the IME window.
  virtual bool GetCaretRect(int* x, int* y, int* height);
  virtual int AccessibleRole();
  virtual VString AccessibleName();
  virtual VString DragText();
  // text is consumed. The base releases it and declines.
  virtual bool OnDrop(VString text, int x, int y);
  virtual void Paint(VPainter* painter);
  virtual void PaintAfterChildren(VPainter* painter);
  virtual void PaintOverlay(VPainter* painter);
  virtual bool HandleEvent(const VUIEvent& event);
  virtual void OnChildRemoved(int index);

  // Appends child on top (moving it to the end when it is already a child);
  // null, self and cycle-forming children are ignored.
  void AddChild(VWidget* child);
  // Removes child when present.
  void RemoveChild(VWidget* child);
  void SetBounds(int x, int y, int width, int height);
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return (flags & WidgetFlag_Disabled) == 0; }
  // Window-relative rectangle; any out pointer may be null.
  void GetAbsoluteRect(int* outX, int* outY, int* outWidth, int* outHeight) const;
  // Asks for a new frame.
  void Invalidate();
  // True when both are set and widget is ancestor or inside its subtree.
  static bool Contains(const VWidget* ancestor, const VWidget* widget);
  // Sets root on widget and every descendant.
  static void SetRootRecursive(VWidget* widget, VUIRoot* root);

  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = true;
  int flags = 0;
  VWidget* parent = nullptr;
  VWidgetList children = {nullptr, 0, 0};
  VPaintDelegate* paintDelegate = nullptr;
  VUIRoot* root = nullptr;
  int scrollX = 0;
  int scrollY = 0;
  VString tooltip;
  Menu* contextMenu = nullptr;
  bool dragSource = false;
  bool dropTarget = false;
  VString accessibleName;
  VString auxText;
};

// One line of text, not centred and not clipped.
class Label : public VWidget {
 public:
  Label();
  ~Label() override;
  const char* TypeName() override;
  int AccessibleRole() override;
  VString AccessibleName() override;
  void Paint(VPainter* painter) override;

  VString text;
  VTrueType* font = nullptr;
  VColor color = VColor{1, 1, 1, 1};
  // Red, green and blue from the theme's text role; alpha from color.
  bool useThemeColor = true;
  // When set, a text wider than the label is cut with "..." (ElideText);
  // otherwise it is drawn whole, past the label's right edge.
  bool elide = false;
};

typedef void (*VButtonClickFn)(void* userData, const VUIEvent& event);

// A rounded, shaded face with a centred caption; a left release counts as a
// click only when the press began on the same button.
class Button : public VWidget {
 public:
  Button();
  ~Button() override;
  bool IsFocusable() override;
  const char* TypeName() override;
  int CursorKind() override;
  int AccessibleRole() override;
  VString AccessibleName() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const VUIEvent& event) override;

  void SetOnClick(VButtonClickFn fn, void* user);

  VString text;
  VTrueType* font = nullptr;
  VButtonClickFn onClick = nullptr;
  void* userData = nullptr;
};

}  // namespace velmo
