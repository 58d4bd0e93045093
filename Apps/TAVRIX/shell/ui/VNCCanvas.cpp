// The remote canvas: framebuffer and cursor textures, fitted or 1:1 drawing,
// the not-connected card, and local input turned into RFB (or RDP) input.
#include "VNCCanvas.h"

#include "VGLApi.h"
#include "VLanguage.h"
#include "VNCAppState.h"
#include "VNCKeyMap.h"
#include "VNCSession.h"
#include "VPainter.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VShellServices.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"

namespace tavrix {

using velmo::VColor;
using velmo::VPainter;
using velmo::VUIEvent;

namespace {

// Windows virtual-key codes the canvas looks at.
constexpr int kVkCtrl = 17;
constexpr int kVkAlt = 18;
constexpr int kVkLeftCtrl = 162;   // 162..165: left/right Ctrl, left/right Alt
constexpr int kVkRightAlt = 165;
constexpr int kVkF = 70;
constexpr int kVkV = 86;
constexpr int kVkF8 = 119;
constexpr int kVkF11 = 122;
constexpr int kVkA = 65;
constexpr int kVkZ = 90;
constexpr uint32_t kKeysymShiftL = 0xFFE1;

constexpr int kModShift = velmo::Mod_Shift;
constexpr int kModCtrl = velmo::Mod_Ctrl;
constexpr int kModAlt = velmo::Mod_Alt;
constexpr int kModWin = velmo::Mod_Win;
constexpr int kModCaps = velmo::Mod_CapsLock;
constexpr int kModKeypad = velmo::Mod_Keypad;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int64_t PixelBytes(int w, int h) { return int64_t(w) * int64_t(h) * 4; }

// The widget's colours do not follow the theme: the picture sits on a dark
// slate whatever the rest of the window looks like.
constexpr VColor kBackground{0.055f, 0.065f, 0.09f, 1.0f};
constexpr VColor kShadow{0.0f, 0.0f, 0.0f, 0.4f};
constexpr VColor kCardBorder{0.2f, 0.25f, 0.35f, 0.65f};
constexpr VColor kCardFace{0.095f, 0.11f, 0.15f, 0.95f};
constexpr VColor kTitleColor{0.92f, 0.95f, 1.0f, 1.0f};
constexpr VColor kStatusColor{0.68f, 0.76f, 0.88f, 1.0f};
constexpr VColor kFailedColor{1.0f, 0.45f, 0.45f, 1.0f};
constexpr VColor kHintColor{0.58f, 0.64f, 0.74f, 1.0f};

// Uploads a w x h part of a picture whose rows are rowPixels pixels apart,
// straight out of the picture (no intermediate copy): into the texture's
// existing image when it already has that size, else as a new image. False
// without a current context or when the upload fails.
bool UploadPictureRows(velmo::VTexture& texture, const uint8_t* first, int w, int h, int rowPixels) {
  if (!velmo::GLContextIsCurrent()) return false;
  if (texture.IsValid() && texture.Width() == w && texture.Height() == h &&
      texture.UploadBgraRect(first, rowPixels, 0, 0, w, h))
    return true;
  ::glPixelStorei(velmo::GL_UNPACK_ROW_LENGTH, rowPixels);
  const bool ok = texture.UploadBgra(first, w, h);
  ::glPixelStorei(velmo::GL_UNPACK_ROW_LENGTH, 0);
  return ok;
}

// Whether every pixel's fourth byte is 255. Decoders write opaque pixels;
// only a framebuffer grown before its new part arrived holds others.
bool AllOpaque(const uint8_t* pixels, size_t count) {
  uint32_t all = 0xff000000u;
  constexpr size_t kStep = 4096;
  for (size_t i = 0; i < count; i += kStep) {
    const size_t end = i + kStep < count ? i + kStep : count;
    for (size_t k = i; k < end; ++k) {
      uint32_t v;
      __builtin_memcpy(&v, pixels + k * 4, 4);
      all &= v;
    }
    if ((all & 0xff000000u) != 0xff000000u) return false;
  }
  return true;
}

}  // namespace

int CanvasBandsAround(const CanvasRect& outer, const CanvasRect& hole, CanvasRect bands[4]) {
  const int64_t ox1 = int64_t(outer.x) + outer.width, oy1 = int64_t(outer.y) + outer.height;
  int64_t hx0 = hole.x > outer.x ? hole.x : outer.x, hy0 = hole.y > outer.y ? hole.y : outer.y;
  int64_t hx1 = int64_t(hole.x) + hole.width, hy1 = int64_t(hole.y) + hole.height;
  if (hx1 > ox1) hx1 = ox1;
  if (hy1 > oy1) hy1 = oy1;
  if (outer.width <= 0 || outer.height <= 0) return 0;
  if (hx1 <= hx0 || hy1 <= hy0) {
    bands[0] = outer;
    return 1;
  }
  int n = 0;
  auto add = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (x1 > x0 && y1 > y0) bands[n++] = CanvasRect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
  };
  add(outer.x, outer.y, ox1, hy0);
  add(outer.x, hy1, ox1, oy1);
  add(outer.x, hy0, hx0, hy1);
  add(hx1, hy0, ox1, hy1);
  return n;
}

// ---- geometry ---------------------------------------------------------------

CanvasCrop ComputeCanvasCrop(int fbWidth, int fbHeight, int monitorCrop) {
  CanvasCrop c{0, fbWidth, fbHeight, false};
  if (fbWidth < 4 || fbHeight <= 0) return c;
  const int half = fbWidth / 2;
  if (monitorCrop == MonitorCrop_Left) {
    c.viewWidth = half;
    c.cropped = true;
  } else if (monitorCrop == MonitorCrop_Right) {
    c.cropX = half;
    c.viewWidth = fbWidth - half;
    c.cropped = true;
  }
  return c;
}

CanvasRect FitCanvasPicture(int x, int y, int w, int h, int viewWidth, int viewHeight, int inset) {
  CanvasRect r{x, y, 1, 1};
  if (viewWidth <= 0 || viewHeight <= 0) return r;
  int aw = w - 2 * inset, ah = h - 2 * inset;
  if (aw < 32) aw = w;
  if (ah < 32) ah = h;
  int64_t dw, dh;
  if (int64_t(viewWidth) * ah < int64_t(viewHeight) * aw) {
    dw = int64_t(viewWidth) * ah / viewHeight;
    dh = ah;
  } else {
    dh = int64_t(viewHeight) * aw / viewWidth;
    dw = aw;
  }
  r.width = dw < 1 ? 1 : int(dw);
  r.height = dh < 1 ? 1 : int(dh);
  r.x = x + (w - r.width) / 2;
  r.y = y + (h - r.height) / 2;
  return r;
}

namespace {

// One axis of the 1:1 placement; returns the picture's start.
int ActualSizeAxis(int origin, int size, int view, int inset, int* scroll) {
  int avail = size - 2 * inset;
  if (avail < 32) avail = size;
  if (avail < view) {
    *scroll = Clamp(*scroll, 0, view - avail);
    return origin + inset - *scroll;
  }
  *scroll = 0;
  return origin + (size - view) / 2;
}

}  // namespace

CanvasRect ActualSizeCanvasPicture(int x, int y, int w, int h, int viewWidth, int viewHeight, int inset,
                                   int* scrollX, int* scrollY) {
  CanvasRect r{x, y, viewWidth, viewHeight};
  r.x = ActualSizeAxis(x, w, viewWidth, inset, scrollX);
  r.y = ActualSizeAxis(y, h, viewHeight, inset, scrollY);
  return r;
}

bool MapCanvasPoint(const CanvasRect& d, int cropX, int viewWidth, int viewHeight, int fbWidth, int fbHeight,
                    int windowX, int windowY, int* remoteX, int* remoteY) {
  if (d.width <= 0 || d.height <= 0 || viewWidth <= 0 || viewHeight <= 0 || fbWidth <= 0 || fbHeight <= 0)
    return false;
  int64_t dx = int64_t(windowX) - d.x;
  if (dx < 0) dx = 0;
  if (dx > d.width - 1) dx = d.width - 1;
  int64_t dy = int64_t(windowY) - d.y;
  if (dy < 0) dy = 0;
  if (dy > d.height - 1) dy = d.height - 1;
  int64_t px = int64_t(cropX) + int64_t(viewWidth) * dx / d.width;
  int64_t py = int64_t(viewHeight) * dy / d.height;
  if (px < 0) px = 0;
  if (px > fbWidth - 1) px = fbWidth - 1;
  if (py < 0) py = 0;
  if (py > fbHeight - 1) py = fbHeight - 1;
  *remoteX = int(px);
  *remoteY = int(py);
  return true;
}

bool EdgeScrollCanvasAxis(int pointer, int origin, int size, int viewSize, int inset, int zone, int step,
                          int* scroll) {
  const int inner = size - 2 * inset;
  if (!(inner < viewSize) || !(inner > 2 * zone)) return false;
  const int64_t fromStart = int64_t(pointer) - origin;
  const int64_t fromEnd = int64_t(origin) + size - 1 - pointer;
  int s = *scroll;
  if (fromStart < inset + zone)
    s -= step;
  else if (fromEnd < inset + zone)
    s += step;
  *scroll = Clamp(s, 0, viewSize - inner);
  return true;
}

bool PlaceCanvasCursor(const CanvasRect& d, int cropX, int viewWidth, int viewHeight, int pointerX, int pointerY,
                       int cursorWidth, int cursorHeight, int hotX, int hotY, CanvasRect* out) {
  if (viewWidth <= 0 || viewHeight <= 0 || cursorWidth <= 0 || cursorHeight <= 0 || d.width <= 0 ||
      d.height <= 0)
    return false;
  if (pointerX < cropX || int64_t(pointerX) >= int64_t(cropX) + viewWidth || pointerY < 0 ||
      pointerY >= viewHeight)
    return false;
  const int64_t cx = d.x + (int64_t(pointerX) - hotX - cropX) * d.width / viewWidth;
  const int64_t cy = d.y + int64_t(d.height) * (int64_t(pointerY) - hotY) / viewHeight;
  const int64_t sw = int64_t(cursorWidth) * d.width / viewWidth;
  const int64_t sh = int64_t(cursorHeight) * d.height / viewHeight;
  out->x = int(cx);
  out->y = int(cy);
  out->width = sw > cursorWidth ? int(sw) : cursorWidth;
  out->height = sh > cursorHeight ? int(sh) : cursorHeight;
  return true;
}

namespace {

// floor(a * b / c) for c > 0.
int64_t FloorMulDiv(int64_t a, int64_t b, int64_t c) {
  const int64_t p = a * b;
  return p >= 0 ? p / c : -((-p + c - 1) / c);
}

}  // namespace

bool MapCanvasDamage(const CanvasRect& d, int cropX, int viewWidth, int viewHeight, const CanvasRect& clip,
                     const DamageRect& changed, CanvasRect* out) {
  if (d.width <= 0 || d.height <= 0 || viewWidth <= 0 || viewHeight <= 0) return false;
  DamageRect v;
  if (!IntersectDamageRect(changed, DamageRect{cropX, 0, viewWidth, viewHeight}, &v)) return false;
  v.x -= cropX;
  int64_t x0, y0, x1, y1;
  if (d.width == viewWidth && d.height == viewHeight) {
    x0 = int64_t(d.x) + v.x;
    y0 = int64_t(d.y) + v.y;
    x1 = x0 + v.width;
    y1 = y0 + v.height;
  } else {
    // Texel t is sampled by the pixels whose centres lie within one texel of
    // it; one texel more on each side and one pixel of rounding keep every
    // such pixel inside.
    x0 = d.x + FloorMulDiv(int64_t(v.x) - 1, d.width, viewWidth) - 1;
    y0 = d.y + FloorMulDiv(int64_t(v.y) - 1, d.height, viewHeight) - 1;
    x1 = d.x + FloorMulDiv(int64_t(v.x) + v.width + 1, d.width, viewWidth) + 2;
    y1 = d.y + FloorMulDiv(int64_t(v.y) + v.height + 1, d.height, viewHeight) + 2;
  }
  const int64_t left = x0 > d.x ? x0 : d.x, top = y0 > d.y ? y0 : d.y;
  int64_t right = x1 < int64_t(d.x) + d.width ? x1 : int64_t(d.x) + d.width;
  int64_t bottom = y1 < int64_t(d.y) + d.height ? y1 : int64_t(d.y) + d.height;
  DamageRect r;
  if (right <= left || bottom <= top) return false;
  if (!IntersectDamageRect(DamageRect{int(left), int(top), int(right - left), int(bottom - top)},
                           DamageRect{clip.x, clip.y, clip.width, clip.height}, &r))
    return false;
  *out = CanvasRect{r.x, r.y, r.width, r.height};
  return true;
}

// ---- the widget ---------------------------------------------------------------

VNCCanvas::VNCCanvas() {}

VNCCanvas::~VNCCanvas() {
  cursorTexture.Release();
  fitTexture.Release();
  frameTexture.Release();
  cursorPixels.Clear();
  cropPixels.Clear();
  fitStaging.Clear();
  framePixels.Clear();
}

bool VNCCanvas::IsFocusable() { return true; }
bool VNCCanvas::ShowsFocusRing() { return false; }
bool VNCCanvas::CapturesMouse() { return false; }
bool VNCCanvas::IsHitTestable() { return true; }
const char* VNCCanvas::TypeName() { return "VNCCanvas"; }
int VNCCanvas::CursorKind() { return 0; }
void VNCCanvas::PaintAfterChildren(VPainter*) {}
void VNCCanvas::PaintOverlay(VPainter*) {}
void VNCCanvas::OnChildRemoved(int) {}

VNCSession* VNCCanvas::Session() {
  if (session) return session;
  return gSession.IsConstructed() ? gSession.Get() : nullptr;
}

bool VNCCanvas::ShowStoredFrame() {
  if (fbWidth <= 0 || fbHeight <= 0 || int64_t(framePixels.Size()) != PixelBytes(fbWidth, fbHeight)) return false;
  const CanvasCrop crop = ComputeCanvasCrop(fbWidth, fbHeight, monitorCrop);
  cropX = crop.cropX;
  viewWidth = crop.viewWidth;
  viewHeight = crop.viewHeight;
  frameTextureStale = false;
  if (!crop.cropped) {
    cropPixels.Clear();
    if (!UploadPictureRows(frameTexture, framePixels.Data(), fbWidth, fbHeight, fbWidth))
      frameTexture.UploadBgra(framePixels.Data(), fbWidth, fbHeight);
    return true;
  }
  // The shown half goes to GL straight out of the whole picture; the copy
  // into cropPixels is the way when that cannot be done.
  if (UploadPictureRows(frameTexture, framePixels.Data() + size_t(cropX) * 4, viewWidth, viewHeight, fbWidth)) {
    cropPixels.Clear();
    return true;
  }
  const int64_t need = PixelBytes(viewWidth, viewHeight);
  if (int64_t(cropPixels.Size()) != need) {
    if (!cropPixels.Alloc(uint32_t(need))) cropPixels.Clear();
  } else if (!cropPixels.Unshare()) {
    cropPixels.Clear();
  }
  if (int64_t(cropPixels.Size()) != need) return false;
  const size_t rowBytes = size_t(viewWidth) * 4;
  const size_t stride = size_t(fbWidth) * 4;
  const uint8_t* src = framePixels.Data() + size_t(cropX) * 4;
  uint8_t* dst = cropPixels.Data();
  for (int row = 0; row < viewHeight; ++row) {
    velmo::memcpy(dst, src, rowBytes);
    dst += rowBytes;
    src += stride;
  }
  frameTexture.UploadBgra(cropPixels.Data(), viewWidth, viewHeight);
  return true;
}

bool VNCCanvas::UploadDamage(const VNCDamage& damage) {
  if (damage.full || !frameTexture.IsValid() || frameTexture.Width() != viewWidth ||
      frameTexture.Height() != viewHeight || !cropPixels.IsEmpty())
    return false;
  const DamageRect shown{cropX, 0, viewWidth, viewHeight};
  for (int i = 0; i < damage.count; ++i) {
    DamageRect r;
    if (!IntersectDamageRect(damage.rects[i], shown, &r)) continue;
    const uint8_t* first = framePixels.Data() + (size_t(r.y) * size_t(fbWidth) + size_t(r.x)) * 4;
    if (!frameTexture.UploadBgraRect(first, fbWidth, r.x - cropX, r.y, r.width, r.height)) return false;
  }
  return true;
}

bool VNCCanvas::UpdateTexture(VNCSession* s) {
  if (!s) return false;
  bool result = false;
  int32_t w = 0, h = 0;
  // Only the changed rectangles are copied while framePixels still holds
  // this session's previous frame; anything else copies the whole frame.
  VNCDamage damage;
  const bool sameSource = s == copiedFrom && fbWidth > 0 && fbHeight > 0 &&
                          int64_t(framePixels.Size()) == PixelBytes(fbWidth, fbHeight);
  if (s->CopyFramebufferDamage(framePixels, w, h, &frameVersion, sameSource ? &damage : nullptr)) {
    if (w > 0 && h > 0 && int64_t(framePixels.Size()) == PixelBytes(w, h)) {
      const bool sameSize = sameSource && w == fbWidth && h == fbHeight;
      copiedFrom = s;
      fbWidth = w;
      fbHeight = h;
      if (fitInUse) {
        // The fitted picture is drawn: the paint scales the change into
        // fitTexture; frameTexture waits until it is needed again.
        if (!sameSize) {
          damage.MarkFull();
          const CanvasCrop crop = ComputeCanvasCrop(fbWidth, fbHeight, monitorCrop);
          cropX = crop.cropX;
          viewWidth = crop.viewWidth;
          viewHeight = crop.viewHeight;
        }
        frameTextureStale = true;
      } else if (!sameSize || !UploadDamage(damage)) {
        damage.MarkFull();
        ShowStoredFrame();
      }
      fitDamage.Merge(damage, fbWidth, fbHeight);
      // Changed rectangles come from decoders, which write opaque pixels, so
      // an opaque picture stays so; anything else is looked at whole.
      if (damage.full || !pictureOpaque)
        pictureOpaque = AllOpaque(framePixels.Data(), size_t(fbWidth) * size_t(fbHeight));
      pictureDamage = damage;
      result = true;
    } else {
      // Whatever arrived does not match its size: keep nothing that could be
      // read through the old dimensions.
      fbWidth = 0;
      fbHeight = 0;
      copiedFrom = nullptr;
      pictureOpaque = false;
      framePixels.Clear();
    }
  }
  const bool pictureChanged = result;
  bool cursorChanged = false;
  int32_t cw = 0, ch = 0, hx = 0, hy = 0;
  if (s->CopyCursorIfChanged(cursorPixels, cw, ch, hx, hy, &cursorVersion)) {
    if (cw > 0 && ch > 0 && int64_t(cursorPixels.Size()) == PixelBytes(cw, ch)) {
      cursorTexture.UploadBgra(cursorPixels.Data(), cw, ch);
      cursorWidth = cw;
      cursorHeight = ch;
      cursorHotX = hx;
      cursorHotY = hy;
      cursorChanged = true;
      result = true;
    }
  }
  if (result) InvalidatePicture(pictureChanged ? pictureDamage : VNCDamage(), cursorChanged);
  return result;
}

void VNCCanvas::InvalidatePicture(const VNCDamage& damage, bool cursorChanged) {
  VNCSession* s = Session();
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  if (cursorChanged || damage.full || displayWidth <= 0 || displayHeight <= 0 || !visible || w < 1 || h < 1 ||
      !s || s->GetState() != Session_Connected) {
    Invalidate();
    return;
  }
  const CanvasRect display{displayX, displayY, displayWidth, displayHeight};
  const CanvasRect clip{x, y, w, h};
  for (int i = 0; i < damage.count; ++i) {
    CanvasRect r;
    if (MapCanvasDamage(display, cropX, viewWidth, viewHeight, clip, damage.rects[i], &r))
      velmo::VRedraw::InvalidateRegion(r.x, r.y, r.width, r.height);
  }
}

void VNCCanvas::SetMonitorCrop() {
  if (ShowStoredFrame()) {
    pictureDamage.MarkFull();
    fitDamage.MarkFull();
    Invalidate();
  }
}

void VNCCanvas::Reset() {
  frameVersion = 0;
  cursorVersion = 0;
  fbWidth = 0;
  fbHeight = 0;
  cropX = 0;
  viewWidth = 0;
  viewHeight = 0;
  scrollX = 0;
  scrollY = 0;
  cursorWidth = 0;
  cursorHeight = 0;
  displayWidth = 0;
  displayHeight = 0;
  copiedFrom = nullptr;
  pictureDamage.MarkFull();
  fitDamage.MarkFull();
  fitInUse = false;
  Invalidate();
}

// ---- the fitted picture ----------------------------------------------------------

bool VNCCanvas::ScaleIntoFitTexture(int x, int y, int w, int h) {
  // Bands of about 256 KiB: the staging stays small whatever the picture.
  const int band = w >= 65536 ? 1 : 65536 / w;
  const int rows = band < h ? band : h;
  const int64_t need = PixelBytes(w, rows);
  if (int64_t(fitStaging.Size()) < need && !fitStaging.Alloc(uint32_t(need))) {
    fitStaging.Clear();
    return false;
  }
  const uint8_t* source = framePixels.Data() + size_t(cropX) * 4;
  for (int top = y; top < y + h; top += rows) {
    const int n = y + h - top < rows ? y + h - top : rows;
    if (!fitScaler.ScaleRect(source, size_t(fbWidth) * 4, x, top, w, n, fitStaging.Data(), size_t(w) * 4) ||
        !fitTexture.UploadBgraRect(fitStaging.Data(), w, x, top, w, n))
      return false;
  }
  return true;
}

bool VNCCanvas::UpdateFitTexture(int dw, int dh) {
  if (fbWidth <= 0 || fbHeight <= 0 || int64_t(framePixels.Size()) != PixelBytes(fbWidth, fbHeight) ||
      viewWidth <= 0 || viewHeight <= 0 || dw <= 0 || dh <= 0 || !velmo::GLContextIsCurrent())
    return false;
  const bool sameGeometry = fitTexture.IsValid() && fitTexture.Width() == dw && fitTexture.Height() == dh &&
                            fitScaler.SourceWidth() == viewWidth && fitScaler.SourceHeight() == viewHeight &&
                            fitScaler.DestWidth() == dw && fitScaler.DestHeight() == dh && fitCropX == cropX;
  if (!fitScaler.Prepare(viewWidth, viewHeight, dw, dh)) return false;
  if (sameGeometry && !fitDamage.full) {
    bool ok = true;
    const DamageRect shown{cropX, 0, viewWidth, viewHeight};
    for (int i = 0; i < fitDamage.count && ok; ++i) {
      DamageRect r;
      int x0, x1, y0, y1;
      if (!IntersectDamageRect(fitDamage.rects[i], shown, &r) ||
          !fitScaler.ColumnsReading(r.x - cropX, r.x - cropX + r.width, &x0, &x1) ||
          !fitScaler.RowsReading(r.y, r.y + r.height, &y0, &y1))
        continue;
      ok = ScaleIntoFitTexture(x0, y0, x1 - x0, y1 - y0);
    }
    if (ok) {
      fitDamage.Clear();
      return true;
    }
  }
  // All of it, into the image the texture has when that is of this size and
  // context, else into a new one.
  fitDamage.MarkFull();
  const bool haveImage = fitTexture.IsValid() && fitTexture.Width() == dw && fitTexture.Height() == dh;
  if (!(haveImage && ScaleIntoFitTexture(0, 0, dw, dh)) &&
      !(fitTexture.Allocate(dw, dh) && ScaleIntoFitTexture(0, 0, dw, dh)))
    return false;
  fitCropX = cropX;
  fitDamage.Clear();
  return true;
}

// ---- painting -------------------------------------------------------------------

bool VNCCanvas::TakeOpaqueCover(CanvasRect* out) {
  const CanvasRect cover = opaqueCover;
  opaqueCover = CanvasRect{0, 0, 0, 0};
  if (cover.width <= 0 || cover.height <= 0) return false;
  if (out) *out = cover;
  return true;
}

void VNCCanvas::Paint(VPainter* painter) {
  opaqueCover = CanvasRect{0, 0, 0, 0};
  if (!painter) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  if (w < 1 || h < 1) return;
  VNCSession* s = Session();
  const int state = s ? int(s->GetState()) : int(Session_Idle);
  if (state == Session_Connected && frameTexture.IsValid() && viewWidth > 0 && viewHeight > 0) {
    const int inset = Scaled(4);
    CanvasRect d = fitToWindow ? FitCanvasPicture(x, y, w, h, viewWidth, viewHeight, inset)
                               : ActualSizeCanvasPicture(x, y, w, h, viewWidth, viewHeight, inset, &scrollX,
                                                         &scrollY);
    displayX = d.x;
    displayY = d.y;
    displayWidth = d.width;
    displayHeight = d.height;
    cardWidth = 0;
    cardHeight = 0;
    if (pictureOpaque) {
      // An opaque picture replaces whatever lies under it (whole-pixel
      // quad, alpha 1), so the background and the shadow go only to the
      // bands around the part of it that is shown: the same pixels for a
      // fraction of the work. The outer rectangle keeps the background's
      // edge, which may reach a pixel past the widget.
      const CanvasRect outer{x - 2, y - 2, w + 4, h + 4};
      DamageRect visible;
      CanvasRect shown{x, y, 0, 0};
      if (IntersectDamageRect(DamageRect{d.x, d.y, d.width, d.height}, DamageRect{x, y, w, h}, &visible))
        shown = CanvasRect{visible.x, visible.y, visible.width, visible.height};
      CanvasRect bands[4];
      const int n = CanvasBandsAround(outer, shown, bands);
      opaqueCover = shown;
      for (int i = 0; i < n; ++i) {
        painter->PushClip(bands[i].x, bands[i].y, bands[i].width, bands[i].height);
        painter->FillRoundRect(x, y, w, h, Scaled(8), kBackground);
        painter->PushClip(x, y, w, h);
        painter->DrawShadow(d.x, d.y, d.width, d.height, Scaled(10), 0, Scaled(3), kShadow);
        painter->PopClip();
        painter->PopClip();
      }
      painter->PushClip(x, y, w, h);
    } else {
      painter->FillRoundRect(x, y, w, h, Scaled(8), kBackground);
      painter->PushClip(x, y, w, h);
      painter->DrawShadow(d.x, d.y, d.width, d.height, Scaled(10), 0, Scaled(3), kShadow);
    }
    // An opaque picture shown scaled comes already scaled from fitTexture,
    // drawn at its own size; anything else is frameTexture, brought up to
    // date first when the fitted picture took its updates.
    const bool scaled = d.width != viewWidth || d.height != viewHeight;
    if (fitOnCpu && pictureOpaque && scaled && UpdateFitTexture(d.width, d.height)) {
      fitInUse = true;
      fitTexture.SetNearestFilter(true);
      fitTexture.opaque = true;
      painter->DrawTexture(&fitTexture, d.x, d.y, d.width, d.height);
    } else {
      fitInUse = false;
      fitDamage.MarkFull();
      if (frameTextureStale) ShowStoredFrame();
      // At one texel per pixel (whole-pixel position, the view's own size)
      // nearest sampling gives the same pixels as linear for less work; a
      // fitted picture keeps its linear filter.
      frameTexture.SetNearestFilter(!scaled);
      frameTexture.opaque = pictureOpaque;
      painter->DrawTexture(&frameTexture, d.x, d.y, d.width, d.height);
    }
    CanvasRect c;
    if (cursorTexture.IsValid() && PlaceCanvasCursor(d, cropX, viewWidth, viewHeight, pointerX, pointerY,
                                                     cursorWidth, cursorHeight, cursorHotX, cursorHotY, &c))
      painter->DrawTexture(&cursorTexture, c.x, c.y, c.width, c.height);
  } else {
    painter->FillRoundRect(x, y, w, h, Scaled(8), kBackground);
    painter->PushClip(x, y, w, h);
    displayWidth = 0;
    displayHeight = 0;
    PaintCard(painter, x, y, w, h, state);
  }
  painter->PopClip();
}

void VNCCanvas::PaintCard(VPainter* painter, int x, int y, int w, int h, int state) {
  const char* title = "墨舟远程 · VNC / RDP";
  if (state >= Session_Connecting && state <= Session_Authenticating)
    title = "正在建立远程桌面会话...";
  else if (state == Session_Failed)
    title = "连接未成功";
  VString status;
  if (VNCSession* s = Session()) {
    VNCSessionStatus st;
    s->GetStatus(st);
    status = st.statusText;
  }
  if (status.Length() == 0) status = VString(velmo::Tr("原生支持 macOS 屏幕共享 (VNC/ARD) 与 Windows 远程桌面 (RDP)"));

  // The four lines: font, text, left offset inside the card, top of the
  // line's ascent, colour. The title and the status line start right of the
  // badge when there is one; the hints always at the left margin.
  const bool badge = badgeTexture && badgeTexture->IsValid();
  const int margin = Scaled(24);
  const int textOffset = badge ? Scaled(90) : margin;
  struct CardLine {
    velmo::VTrueType* font;
    VString text;
    int offset;
    int top;
    VColor colour;
  } lines[4] = {
      {titleFont, VString(velmo::Tr(title)), textOffset, Scaled(24), kTitleColor},
      {uiFont, status, textOffset, Scaled(54), state == Session_Failed ? kFailedColor : kStatusColor},
      {uiFont, VString(velmo::Tr("1. Mac 开启「屏幕共享」(端口 5900)，或 Windows 开启「远程桌面」(端口 3389)")),
       margin, Scaled(104), kHintColor},
      {uiFont, VString(velmo::Tr("2. 在左侧选择协议、输入主机 IP 与账号密码，点击「立即连接」")), margin,
       Scaled(132), kHintColor},
  };

  // Width: the design's 480, grown to the widest line plus the same margin
  // on its right, but never past the canvas less 16 on each side; what still
  // does not fit is cut with "..." inside the card.
  const int cardH = Scaled(185);
  const int widest = w - Scaled(32);
  int cardW = Scaled(480);
  for (const CardLine& line : lines) {
    if (!line.font) continue;
    const int need = line.offset + painter->TextWidth(line.font, line.text) + margin;
    if (need > cardW) cardW = need;
  }
  if (cardW > widest) cardW = widest;
  const int cx = x + (w - cardW) / 2;
  const int cy = y + (h - cardH) / 2;
  cardX = cx;
  cardY = cy;
  cardWidth = cardW;
  cardHeight = cardH;
  const int radius = Scaled(12);
  painter->FillRoundRect(cx - 1, cy - 1, cardW + 2, cardH + 2, radius, kCardBorder);
  painter->FillRoundRect(cx, cy, cardW, cardH, radius, kCardFace);
  if (badge) painter->DrawTexture(badgeTexture, cx + margin, cy + Scaled(22), Scaled(54), Scaled(54));
  for (const CardLine& line : lines) {
    if (!line.font) continue;
    const VString shown = velmo::ElideText(painter, line.font, line.text, cardW - line.offset - margin);
    painter->DrawText(line.font, shown, cx + line.offset, cy + line.top + int(line.font->Ascent()), line.colour);
  }
}

// ---- input ----------------------------------------------------------------------

bool VNCCanvas::HandleEvent(const VUIEvent& event) {
  switch (event.type) {
    case velmo::Event_MouseDown:
    case velmo::Event_DoubleClick:
      // The window reports the second press of a double click as a double
      // click of its own; the remote detects double clicks itself and needs
      // that press like any other.
      if (root) root->SetFocus(this);
      return HandlePointer(event);
    case velmo::Event_MouseUp:
    case velmo::Event_MouseMove:
    case velmo::Event_Wheel:
      return HandlePointer(event);
    case velmo::Event_Char: {
      const uint32_t code = uint32_t(event.charCode) & 0xFFFF;
      if (code < 128) return false;
      uint32_t character = code;
      if (code >= 0xD800 && code <= 0xDBFF) {
        // A high surrogate waits for its partner.
        pendingHighSurrogate = code;
        return true;
      }
      if (code >= 0xDC00 && code <= 0xDFFF) {
        if (pendingHighSurrogate == 0) return true;  // a lone half is dropped
        character = 0x10000 + ((pendingHighSurrogate - 0xD800) << 10) + (code - 0xDC00);
      }
      pendingHighSurrogate = 0;
      const uint32_t keysym = CharToKeysym(character);
      if (keysym == 0) return false;
      if (VNCSession* s = Session()) {
        // Input is best effort: a connection that cannot take it ends in the
        // session's receive loop, which reports it.
        (void)s->SendKey(true, keysym);
        (void)s->SendKey(false, keysym);
      }
      return true;
    }
    case velmo::Event_KeyDown:
    case velmo::Event_KeyUp:
      return HandleKey(event);
    default:
      return false;
  }
}

bool VNCCanvas::HandleKey(const VUIEvent& event) {
  const bool down = event.type == velmo::Event_KeyDown;
  const int vk = event.button;
  const int mods = event.modifiers;
  const bool shift = (mods & kModShift) != 0;
  const bool ctrl = (mods & kModCtrl) != 0;
  const bool alt = (mods & kModAlt) != 0;
  const bool win = (mods & kModWin) != 0;
  const bool caps = (mods & kModCaps) != 0;

  // Shortcuts the viewer keeps for itself.
  if (down) {
    if (vk == kVkF11 || (vk == kVkF && ctrl && alt && !shift && !win)) {
      ToggleFullscreen();
      return true;
    }
    if (vk == kVkF8 && !shift && !ctrl && !alt && !win) {
      OnControlMenu();
      return true;
    }
  }

  VNCSession* s = Session();
  if (!s) return true;
  const bool rdp = s->IsRdp();
  const int mode = rdp ? int(KeyMap_Windows) : keyMapMode;

  if (down && (vk == kVkCtrl || vk == kVkAlt || (vk >= kVkLeftCtrl && vk <= kVkRightAlt)))
    PushClipboardToRemote(false);  // the remote clipboard is current before a paste shortcut

  if (down && vk == kVkV && (mode == KeyMap_ByPosition ? alt : ctrl)) {
    if (shift && ctrl) {
      VString text = velmo::ClipboardGetText();
      if (text.Length() > 0) {
        s->TypeText(text);
        s->SetStatusLine(VString(velmo::Tr("已将主机剪贴板文本作为按键发送")));
        return true;
      }
    }
    PushClipboardToRemote(false);
  }

  const uint32_t keysym = VirtualKeyToKeysym(vk, shift, mode, caps, ctrl || alt || win, (mods & kModKeypad) != 0);
  if (keysym == 0) return true;

  if (vk >= kVkA && vk <= kVkZ && caps && !ctrl && !alt && !win) {
    // The remote keeps its own Caps Lock state (the Caps Lock key itself is
    // never sent); the letter's case travels as a Shift state around it. RDP
    // sessions need it too: their letters go out as unshifted scan codes.
    // Input is best effort, as for typed characters.
    if (!down) {
      (void)s->SendKey(false, keysym);
    } else if (!shift) {
      (void)s->SendKey(true, kKeysymShiftL);
      (void)s->SendKey(true, keysym);
      (void)s->SendKey(false, kKeysymShiftL);
    } else {
      (void)s->SendKey(false, kKeysymShiftL);
      (void)s->SendKey(true, keysym);
      (void)s->SendKey(true, kKeysymShiftL);
    }
    return true;
  }
  (void)s->SendKey(down, keysym);
  return true;
}

bool VNCCanvas::HandlePointer(const VUIEvent& event) {
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  if (event.type == velmo::Event_MouseMove && !fitToWindow && displayWidth > 0 && displayHeight > 0 &&
      viewWidth > 0 && viewHeight > 0) {
    const int inset = Scaled(4), step = Scaled(22), zone = Scaled(48);
    const int oldX = scrollX, oldY = scrollY;
    if (EdgeScrollCanvasAxis(event.x, x, w, viewWidth, inset, zone, step, &scrollX)) displayX = x + inset - scrollX;
    if (EdgeScrollCanvasAxis(event.y, y, h, viewHeight, inset, zone, step, &scrollY))
      displayY = y + inset - scrollY;
    if (scrollX != oldX || scrollY != oldY) Invalidate();
  }
  const CanvasRect d{displayX, displayY, displayWidth, displayHeight};
  int px = 0, py = 0;
  if (!MapCanvasPoint(d, cropX, viewWidth, viewHeight, fbWidth, fbHeight, event.x, event.y, &px, &py))
    return false;
  pointerX = px;
  pointerY = py;
  // Left, middle and right map to RFB bits 0..2; X buttons leave the mask alone.
  const int bit = event.button;
  const bool rfbButton = bit == velmo::Button_Left || bit == velmo::Button_Middle || bit == velmo::Button_Right;
  const bool press = event.type == velmo::Event_MouseDown || event.type == velmo::Event_DoubleClick;
  if (rfbButton && press) buttonMask = uint8_t(buttonMask | bit);
  if (rfbButton && event.type == velmo::Event_MouseUp) buttonMask = uint8_t(buttonMask & ~bit);
  VNCSession* s = Session();
  if (event.type == velmo::Event_Wheel) {
    // Input is best effort, as for keys.
    if (s) (void)s->SendWheel(pointerX, pointerY, event.wheelY, event.wheelX, buttonMask);
    return true;
  }
  if (s) (void)s->SendPointer(buttonMask, pointerX, pointerY);
  Invalidate();
  return true;
}

}  // namespace tavrix
