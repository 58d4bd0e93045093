// VNCCanvas: the widget that shows the remote desktop and turns local
// keyboard, mouse and wheel input into remote input.
//
// It copies the session's framebuffer and cursor into two textures when
// their versions change, draws the picture fitted to the widget or at one
// remote pixel per screen pixel (with edge scrolling), overlays the remote
// cursor, and shows a card with the connection state while there is no
// picture. For a desktop of two monitors side by side it can show the whole
// framebuffer or only its left or right half. UI thread only; it reaches the
// session only through VNCSession operations.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VNCDamage.h"
#include "VPictureScale.h"
#include "VTexture.h"
#include "VWidget.h"

namespace tavrix {

class VNCSession;

enum MonitorCrop : int {
  MonitorCrop_All = 0,    // the whole framebuffer
  MonitorCrop_Left = 1,   // the left half
  MonitorCrop_Right = 2,  // the right half
};

// ---- Geometry of the canvas (pure, for the widget and its tests) ----------

struct CanvasRect {
  int x;
  int y;
  int width;
  int height;
};

// The part of a fbWidth x fbHeight framebuffer shown for a MonitorCrop value.
// cropped is false when the whole framebuffer is shown (crop 0, an unknown
// value, or a framebuffer narrower than 4 pixels). Left half: fbWidth / 2
// columns from 0; right half: the remaining columns from fbWidth / 2.
struct CanvasCrop {
  int cropX;
  int viewWidth;
  int viewHeight;
  bool cropped;
};
CanvasCrop ComputeCanvasCrop(int fbWidth, int fbHeight, int monitorCrop);

// Where a viewWidth x viewHeight picture is drawn fitted into the widget
// rectangle (x, y, w, h) with the given inset: the aspect ratio is kept, the
// result is centred and at least 1 x 1. The available size is w - 2 inset
// (h - 2 inset), or w (h) when that is below 32. The view sizes must be
// positive.
CanvasRect FitCanvasPicture(int x, int y, int w, int h, int viewWidth, int viewHeight, int inset);

// The 1:1 placement: the picture keeps its size; along an axis where it is
// larger than the available size the scroll offset is clamped to
// 0..view - available and the picture starts at the inset minus the offset;
// otherwise the offset becomes 0 and the picture is centred. scrollX and
// scrollY are read and written.
CanvasRect ActualSizeCanvasPicture(int x, int y, int w, int h, int viewWidth, int viewHeight, int inset,
                                   int* scrollX, int* scrollY);

// A window position to a remote framebuffer position through the last drawn
// picture rectangle: positions left of or above the picture map to its first
// column or row, positions right of or below it to its last one; the result
// lies inside the framebuffer. False (outputs untouched) unless the display
// rectangle's size, the view size and the framebuffer size are all positive.
bool MapCanvasPoint(const CanvasRect& display, int cropX, int viewWidth, int viewHeight, int fbWidth,
                    int fbHeight, int windowX, int windowY, int* remoteX, int* remoteY);

// Edge scrolling along one axis of the 1:1 view. origin and size: the
// widget's absolute position and size on that axis; pointer: the pointer's
// position. Scrolls by step when the pointer is within inset + zone of either
// edge, only when the inner size (size - 2 inset) is smaller than viewSize
// and larger than 2 zone; the offset stays within 0..viewSize - inner. True
// when the axis qualifies for scrolling (the offset may still be unchanged).
bool EdgeScrollCanvasAxis(int pointer, int origin, int size, int viewSize, int inset, int zone, int step,
                          int* scroll);

// Where the remote cursor image is drawn over the picture: scaled with the
// picture, never below its own size. False when the pointer lies outside
// the shown part or a size is not positive.
bool PlaceCanvasCursor(const CanvasRect& display, int cropX, int viewWidth, int viewHeight, int pointerX,
                       int pointerY, int cursorWidth, int cursorHeight, int hotX, int hotY, CanvasRect* out);

// The parts of outer not covered by hole (at most four bands: above, below,
// left, right); the whole of outer when they do not meet. Returns the count.
int CanvasBandsAround(const CanvasRect& outer, const CanvasRect& hole, CanvasRect bands[4]);

// The window pixels a changed framebuffer rectangle can alter where the
// picture was drawn (display rectangle) for the shown part (cropX, view
// size), inside clip (the widget). At one texel per pixel that is the
// rectangle itself moved into place; a scaled picture also takes the pixels
// whose linear filter reaches one texel beyond the change. False when
// nothing visible changes.
bool MapCanvasDamage(const CanvasRect& display, int cropX, int viewWidth, int viewHeight, const CanvasRect& clip,
                     const DamageRect& changed, CanvasRect* out);

// ---- The widget -------------------------------------------------------------

class VNCCanvas : public velmo::VWidget {
 public:
  VNCCanvas();
  // Releases cursorTexture, fitTexture and frameTexture, then the pixel
  // buffers.
  ~VNCCanvas() override;

  bool IsFocusable() override;
  bool ShowsFocusRing() override;
  bool CapturesMouse() override;
  bool IsHitTestable() override;
  const char* TypeName() override;
  int CursorKind() override;
  void Paint(velmo::VPainter* painter) override;
  void PaintAfterChildren(velmo::VPainter* painter) override;
  void PaintOverlay(velmo::VPainter* painter) override;
  bool HandleEvent(const velmo::VUIEvent& event) override;
  void OnChildRemoved(int index) override;

  // Copies a changed framebuffer and cursor out of the session and uploads
  // them (a GL context must be current for the upload). True when something
  // new was uploaded. A null session does nothing.
  bool UpdateTexture(VNCSession* session);
  // Forgets the picture so that the card shows and the next UpdateTexture
  // copies the framebuffer whatever its version. The fit flag, monitorCrop,
  // hotspot, pointer position and button mask stay.
  void Reset();
  // Shows the part of the stored framebuffer that monitorCrop selects (the
  // callers set monitorCrop and zero the scroll offsets first).
  void SetMonitorCrop();
  // The window rectangle the last paint covered with the opaque picture
  // (whole pixels, alpha 1, not blended: whatever lies under it there is
  // replaced), and forgets it, so that it describes one paint only. False
  // when that paint drew no opaque picture or the canvas was not painted
  // since the last call. A region frame need not clear what the picture
  // will cover again.
  bool TakeOpaqueCover(CanvasRect* out);

  // The session input and state come from; gSession when null (tests set
  // their own).
  VNCSession* session = nullptr;

  bool fitToWindow = true;
  int monitorCrop = MonitorCrop_All;
  int frameVersion = 0;
  int cursorVersion = 0;
  int fbWidth = 0;
  int fbHeight = 0;
  int cropX = 0;
  int viewWidth = 0;
  int viewHeight = 0;
  // The scroll offsets of the 1:1 view are VWidget::scrollX and scrollY (the
  // canvas has no children for them to move).
  int cursorWidth = 0;
  int cursorHeight = 0;
  int cursorHotX = 0;
  int cursorHotY = 0;
  int pointerX = -1;
  int pointerY = -1;
  uint8_t buttonMask = 0;  // RFB: bit 0 left, bit 1 middle, bit 2 right
  // Where the picture was last drawn, in window pixels; size 0 while the card
  // shows.
  int displayX = 0;
  int displayY = 0;
  int displayWidth = 0;
  int displayHeight = 0;
  // Where the not-connected card was last drawn, in window pixels; size 0
  // while the picture shows. Every card text lies inside it.
  int cardX = 0;
  int cardY = 0;
  int cardWidth = 0;
  int cardHeight = 0;
  velmo::VBytes framePixels;   // the whole framebuffer, B, G, R, A
  velmo::VBytes cropPixels;    // the shown half while cropped
  velmo::VBytes cursorPixels;  // the cursor image, B, G, R, A
  velmo::VTexture frameTexture;
  velmo::VTexture cursorTexture;
  // An opaque picture shown scaled is drawn from fitTexture: the shown part
  // already scaled to the display size on the CPU (the linear filter's
  // pixels, VPictureScaler), which the renderer copies texel for pixel
  // instead of filtering every frame. Paint brings it up to date: only the
  // pixels the changed rectangles in fitDamage reach, or all of it for a
  // new display size, picture size or crop, a reset or a full damage.
  // While it is in use (fitInUse: the last paint drew it) UpdateTexture
  // leaves frameTexture alone (frameTextureStale); a paint that needs
  // frameTexture again uploads it whole first.
  velmo::VTexture fitTexture;
  velmo::VPictureScaler fitScaler;
  // False: every scaled picture is filtered by GL from frameTexture (tests
  // compare the two ways).
  bool fitOnCpu = true;
  VNCDamage fitDamage;
  int fitCropX = 0;
  bool fitInUse = false;
  bool frameTextureStale = false;

  // What changed in the shown picture since the last paint took it, in
  // framebuffer pixels (full after a resize, a crop change, a reset or a new
  // cursor image).
  VNCDamage pictureDamage;
  // Every pixel of framePixels has alpha 255: what the picture covers is
  // then never seen and is not drawn under it.
  bool pictureOpaque = false;
  // The session framePixels was last copied from; a copy from another one is
  // always whole.
  VNCSession* copiedFrom = nullptr;

  // A UTF-16 high surrogate of a character event waiting for its low half.
  uint32_t pendingHighSurrogate = 0;
  // What the last paint covered with the opaque picture; width 0: nothing.
  CanvasRect opaqueCover = {0, 0, 0, 0};

 private:
  VNCSession* Session();
  // The crop step shared by UpdateTexture and SetMonitorCrop: picks the shown
  // part of framePixels and uploads it. False when nothing was uploaded.
  bool ShowStoredFrame();
  // Uploads the damaged rectangles that lie in the shown part straight out
  // of framePixels into the texture's existing image. False when the
  // texture cannot take them (no image of the shown size, or an upload
  // failed): the caller then uploads the whole shown part.
  bool UploadDamage(const VNCDamage& damage);
  // Brings fitTexture up to date for a dw x dh display rectangle (see
  // fitTexture). False when it cannot (no context, an upload failed): the
  // paint then draws frameTexture.
  bool UpdateFitTexture(int dw, int dh);
  // Scales the w x h pixels at (x, y) of the fitted picture into fitTexture
  // through fitStaging, a band of rows at a time.
  bool ScaleIntoFitTexture(int x, int y, int w, int h);
  // Asks for a frame: only the window regions the picture change reaches
  // when the last paint drew the picture and nothing else changed, the whole
  // window otherwise.
  void InvalidatePicture(const VNCDamage& damage, bool cursorChanged);
  bool HandleKey(const velmo::VUIEvent& event);
  bool HandlePointer(const velmo::VUIEvent& event);
  void PaintCard(velmo::VPainter* painter, int x, int y, int w, int h, int state);

  velmo::VBytes fitStaging;  // a band of scaled rows on their way to fitTexture
};

}  // namespace tavrix
