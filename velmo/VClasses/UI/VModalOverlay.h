// ModalOverlay: covers its parent with a dark veil, centres one panel above
// it, consumes every mouse event the panel leaves unhandled and reports
// presses outside the panel. Keys pass through to the focused widget.
#pragma once
#include "VWidget.h"

namespace velmo {

typedef void (*VOutsideClickFn)(void* userData);

class ModalOverlay : public VWidget {
 public:
  ModalOverlay();
  ~ModalOverlay() override;

  const char* TypeName() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const VUIEvent& event) override;
  void OnChildRemoved(int index) override;

  // Replaces the panel (the old one is detached, not destroyed) and lays it
  // out; null leaves the overlay empty.
  void SetContent(VWidget* widget);
  // Centres the panel at its preferred size, cut to the overlay.
  void Layout();

  VWidget* content = nullptr;
  int panelWidth = 360;
  int panelHeight = 200;
  float dimAlpha = 0.55f;
  VOutsideClickFn onOutsideClick = nullptr;
  void* outsideClickData = nullptr;
};

}  // namespace velmo
