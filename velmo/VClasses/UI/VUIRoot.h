// VUIRoot: the interaction state of one widget tree (hover, pressed, focus,
// mouse capture, tooltip, text drag) and the routing of window events into
// it; also the paint pass over the tree.
//
// All widget pointers are non-owning and always point into the attached
// tree: widgets leaving it go through Forget. Mouse positions are window
// client pixels; kPointerOutside on both axes marks synthetic events that hit
// nothing.
#pragma once
#include <stdint.h>

#include "VString.h"
#include "VUIEvent.h"
#include "VWidget.h"

namespace velmo {

class VUIWindow;
class VPainter;
class VTrueType;

struct VPopupSlotList {
  VUIRoot*** items;
  int count;
  int capacity;
};

class VUIRoot {
 public:
  VUIRoot();
  VUIRoot(const VUIRoot&) = delete;
  VUIRoot& operator=(const VUIRoot&) = delete;
  // Nulls every registered popup slot, detaches the tree.
  ~VUIRoot();

  // Attaches widget (or nothing) as the top of the tree; the previous tree
  // is forgotten and detached.
  void SetRoot(VWidget* widget);
  // HandleEvent, then UpdateImeCaret.
  bool DispatchEvent(const VUIEvent& event);
  bool HandleEvent(const VUIEvent& event);
  // Deepest visible, hit-testable widget at (x, y) in widget's subtree.
  VWidget* HitTest(VWidget* widget, int x, int y);
  // Does not ask IsFocusable; callers do.
  void SetFocus(VWidget* widget);
  void FocusNext();
  void FocusPrev();
  // Drops every reference to widget and its subtree. destroyed: the widget
  // itself is dying, so its own flags are not touched and it gets no event.
  void Forget(VWidget* widget, bool destroyed);
  void UpdateTooltip(int64_t now);
  void UpdateImeCaret();
  void Paint(VPainter* painter);
  // Paint for a frame that repaints only (x, y, w, h) of the window, drawn
  // under that region's clip: a widget whose rectangle, grown by reach on
  // every side (what it may paint outside itself: shadows, outlines), misses
  // the region is not asked to paint, its children still are. Overlays, the
  // focus ring, the drag label and the tooltip are painted as by Paint. The
  // region's pixels are those Paint would give.
  void PaintRegion(VPainter* painter, int x, int y, int w, int h, int reach);
  // Registers / unregisters the address of a popup's root pointer, which the
  // root's destruction sets to null. Null is ignored; duplicates are not added.
  void AddPopup(VUIRoot** slot);
  void RemovePopup(VUIRoot** slot);

  // Most widgets Tab cycles through.
  static constexpr int kMaxFocusable = 64;

  VWidget* rootWidget = nullptr;
  VWidget* hover = nullptr;
  VWidget* pressed = nullptr;
  VWidget* focus = nullptr;
  VWidget* capture = nullptr;
  bool captureIsPopup = false;
  VUIWindow* window = nullptr;
  int imeX = -2;
  int imeY = -2;
  int64_t hoverStartMs = 0;
  int hoverX = 0;
  int hoverY = 0;
  VWidget* tooltipWidget = nullptr;
  VTrueType* font = nullptr;
  VWidget* dragSourceWidget = nullptr;
  int dragStartX = 0;
  int dragStartY = 0;
  VString dragText;
  bool dragArmed = false;
  bool dragStarted = false;
  int mouseX = 0;
  int mouseY = 0;
  VPopupSlotList popupSlots = {nullptr, 0, 0};

 private:
  // Counts removals from the tree (each goes through Forget), so routing can
  // tell cheaply whether a handler may have taken a widget out of the tree.
  uint64_t m_removals = 0;

  bool Bubble(VWidget* target, const VUIEvent& event);
  void BroadcastEvent(VWidget* widget, const VUIEvent& event);
  void ReleaseCapture();
  void SetHover(VWidget* target, const VUIEvent& event, bool startTimer);
  void SetWindowCursor(int kind);
  int CollectFocusable(VWidget** out);
  void PaintTree(VWidget* widget, VPainter* painter);
  // True when widget's rectangle grown by the cull reach meets the cull
  // region (always while no region is set).
  bool MeetsCullRegion(const VWidget* widget) const;
  bool cullActive = false;
  int cullX = 0, cullY = 0, cullW = 0, cullH = 0, cullReach = 0;
  void PaintOverlayTree(VWidget* widget, VPainter* painter);
  void PaintFocusRing(VPainter* painter);
  void PaintDragLabel(VPainter* painter);
  void PaintTooltip(VPainter* painter);
};

// Width of text in the font's advances (no kerning), with a fallback for
// glyphs the font lacks; 8 pixels per byte without a font.
int MeasureTextFallback(VTrueType* font, const VString& text);

// Attaches a popup (whose root pointer lives at *slot) to root: detaches it
// from its previous root first, dropping that root's capture when the popup
// held it.
void AttachPopupRoot(VWidget* popup, VUIRoot** slot, VUIRoot* root);

class VAnimation {
 public:
  // Advances running animations; nothing in the toolkit starts one, so it
  // answers 0, calls nothing and requests no frame.
  static int TickAll(int64_t now);
};

}  // namespace velmo
