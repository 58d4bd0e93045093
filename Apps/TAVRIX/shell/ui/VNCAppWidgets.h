// The viewer's own widgets: icon buttons with their vector icons, the
// toolbar and sidebar background panels, the logo view, the about card and
// the web-site link, and the stroke helpers the icons are drawn with.
// UI thread only.
//
// Pixel constants are scaled with Scaled() (VNCAppState.h) at paint time, so
// the same tree paints correctly after a scale change.
#pragma once
#include <stdint.h>

#include "VColor.h"
#include "VPainter.h"
#include "VString.h"
#include "VTexture.h"
#include "VWidget.h"

namespace velmo {
struct VUIEvent;
}

namespace tavrix {

using velmo::VColor;
using velmo::VPainter;
using velmo::VPathPoint;
using velmo::VString;

// Icon numbers of PaintIcon.
enum : int {
  Icon_None = 0,
  Icon_Sidebar = 1,
  Icon_Scan = 2,
  Icon_New = 3,
  Icon_Connect = 4,
  Icon_Disconnect = 5,
  Icon_Save = 6,
  Icon_Delete = 7,
  Icon_Fit = 8,
  Icon_OneToOne = 9,
  Icon_Upload = 10,
  Icon_Screenshot = 11,
  Icon_ControlMenu = 12,
  Icon_Fullscreen = 13,
  Icon_ToLight = 14,
  Icon_ToDark = 15,
  Icon_Language = 16,
  Icon_About = 17,
  Icon_ShowPassword = 18,
  Icon_HidePassword = 19,
  Icon_Close = 20,
  kIconCount = 20,
};

// Most grid points StrokeGridPolyline draws; the rest are ignored.
inline constexpr int kGridPolylineMaxPoints = 40;

// A toolbar or form button that shows a vector icon in place of its label;
// the label (Button::text) is its tooltip and accessible name. The look is
// chosen by the flags, the disabled state winning over every flag, then
// danger, primary, active, plain. Clicks as Button.
class IconButton : public velmo::Button {
 public:
  IconButton();
  ~IconButton() override;
  bool IsFocusable() override;
  bool ShowsFocusRing() override;
  bool CapturesMouse() override;
  bool IsHitTestable() override;
  const char* TypeName() override;
  int CursorKind() override;
  bool GetCaretRect(int* x, int* y, int* height) override;
  int AccessibleRole() override;
  VString AccessibleName() override;
  void Paint(VPainter* painter) override;
  void PaintAfterChildren(VPainter* painter) override;
  void PaintOverlay(VPainter* painter) override;
  void OnChildRemoved(int index) override;

  int icon = 0;  // 1..20; 0 draws none
  bool isActive = false;
  bool isPrimary = false;
  bool isDanger = false;
  bool hasDropDown = false;
};

// The toolbar strip: background, top and bottom hairlines and up to three
// vertical separators between the button groups.
class BackgroundPanel : public velmo::VWidget {
 public:
  BackgroundPanel();
  ~BackgroundPanel() override;
  const char* TypeName() override;
  int CursorKind() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const velmo::VUIEvent& event) override;

  int separatorCount = 0;        // 0..3 are drawn
  int separatorX[3] = {0, 0, 0};  // relative to the panel
};

// Where the sidebar's cards and field labels sit, relative to the panel;
// written by the window layout, read by SidebarPanel::Paint.
// Source texts of the sidebar's field labels, in the order of
// SidebarLayout::labelRows (the layout measures them for the label column).
extern const char* const kFieldLabels[6];

struct SidebarLayout {
  int listCardTop;
  int listCardHeight;
  int formCardTop;
  int formCardHeight;
  int labelX;
  int labelRows[6];  // tops of the rows: name, host, protocol, user, password, quality
  // Room for a field label (from labelX to the fields less a gap) and for
  // the two card headings; longer texts are cut with "...".
  int labelWidth;
  int headingWidth[2];  // list card (up to its buttons), form card
};

// The sidebar's background: the saved-host card and the connection-form card
// with their headings and the form's field labels.
class SidebarPanel : public velmo::VWidget {
 public:
  SidebarPanel();
  ~SidebarPanel() override;
  const char* TypeName() override;
  int CursorKind() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const velmo::VUIEvent& event) override;

  SidebarLayout layout = {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}, 0, {0, 0}};
};

// The application logo, rasterised into a texture at the widget's size
// (centred square of side min(width, height)), re-rasterised only when that
// size changes. Clickable when onClick is set.
class LogoView : public velmo::VWidget {
 public:
  LogoView();
  ~LogoView() override;
  bool IsFocusable() override;
  bool ShowsFocusRing() override;
  bool CapturesMouse() override;
  bool IsHitTestable() override;
  const char* TypeName() override;
  int CursorKind() override;
  bool GetCaretRect(int* x, int* y, int* height) override;
  int AccessibleRole() override;
  void Paint(VPainter* painter) override;
  void PaintAfterChildren(VPainter* painter) override;
  void PaintOverlay(VPainter* painter) override;
  bool HandleEvent(const velmo::VUIEvent& event) override;
  void OnChildRemoved(int index) override;

  // Runs on a left-button release inside the view; null: not clickable.
  velmo::VButtonClickFn onClick = nullptr;
  void* userData = nullptr;
  velmo::VTexture logoTexture;
  int logoSize = 0;        // pixel size of the last rasterisation
  bool logoReady = false;  // the last upload succeeded
};

// The card of the about overlay: title, version pill and two taglines. Its
// children (logo, web-site link, close button) paint on top.
class AboutPanel : public velmo::VWidget {
 public:
  AboutPanel();
  const char* TypeName() override;
  int CursorKind() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const velmo::VUIEvent& event) override;
};

// The card of the SSH host-key question an upload asks before it trusts a
// host key seen for the first time: title, explanation, the host pattern and
// the "SHA256:" fingerprint. Its children (the trust and cancel buttons)
// paint on top. The fingerprint is never cut: the card is laid out wide
// enough for it.
class HostKeyPanel : public velmo::VWidget {
 public:
  HostKeyPanel();
  const char* TypeName() override;
  int CursorKind() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const velmo::VUIEvent& event) override;

  VString pattern;
  VString fingerprint;
};

// The maker's web-site address as an underlined link; a click opens it in
// the system browser. The address follows the interface language.
class VNCWebsiteLink : public velmo::VWidget {
 public:
  VNCWebsiteLink();
  bool IsFocusable() override;
  bool ShowsFocusRing() override;
  bool CapturesMouse() override;
  bool IsHitTestable() override;
  const char* TypeName() override;
  int CursorKind() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const velmo::VUIEvent& event) override;
};

// ---- Drawing helpers -------------------------------------------------------

// Icon 1..20 in the square (x, y, size); nothing for a null painter or
// another number.
void PaintIcon(VPainter* painter, int icon, int x, int y, int size, const VColor& color);
// Draws the lines between consecutive points after mapping each grid point
// p to (originX + p.x * unit, originY + p.y * unit); at most
// kGridPolylineMaxPoints points are used. width is the full line thickness.
void StrokeGridPolyline(VPainter* painter, float originX, float originY, float unit,
                        const VPathPoint* points, int count, float width, const VColor& color);
// Lines between consecutive points; nothing for fewer than two.
void StrokePolyline(VPainter* painter, const VPathPoint* points, int count, float width,
                    const VColor& color);
void StrokeCircle(VPainter* painter, float centreX, float centreY, float radius, float width,
                  const VColor& color);
// Rounded-rectangle outline (the OpenGL painter honours the radius; other
// painters draw the four sides).
void StrokeBox(VPainter* painter, float x, float y, float w, float h, float radius, float width,
               const VColor& color);
// The face of an overlay card (the about and host-key panels) over the
// rectangle (x, y, w, h): a rounded one-pixel border ring and the fill, in
// the current theme.
void PaintCardFace(VPainter* painter, int x, int y, int w, int h);
// Writes segments + 1 points of the arc from angle start to end (radians,
// y downward) into out and returns their number; 0 for negative segments.
int ArcPoints(VPathPoint* out, float centreX, float centreY, float radius, float start,
              float end, int segments);

// ---- Logo ------------------------------------------------------------------

// Rasterises the logo at n x n pixels into view->logoTexture; nothing for a
// null view, n <= 0 or n * n > 536870911.
void RasterizeLogo(LogoView* view, int n);
// Uploads the 64 x 64 badge (the logo at 64 pixels) into texture.
bool UploadBadgeTexture(velmo::VTexture* texture);

// ---- Web site --------------------------------------------------------------

// The maker's web-site address for the current interface language (English
// UI: the product's own site; otherwise the maker's product page).
VString WebsiteAddress();

// Test seam: when set, the web-site link calls this instead of OpenUrl.
typedef bool (*WebsiteOpenFn)(const char* url);
extern WebsiteOpenFn websiteOpenOverride;

}  // namespace tavrix
