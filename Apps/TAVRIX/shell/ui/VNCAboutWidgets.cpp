// The logo view, the about card and the web-site link.
#include "VLanguage.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCEndpoints.h"
#include "VNCLogo.h"
#include "VNCVersion.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUrl.h"

namespace tavrix {

namespace {

inline int MinI(int a, int b) { return a < b ? a : b; }
inline int MaxI(int a, int b) { return a > b ? a : b; }


bool Inside(const velmo::VWidget* widget, int px, int py) {
  int x = 0, y = 0, w = 0, h = 0;
  widget->GetAbsoluteRect(&x, &y, &w, &h);
  return px >= x && py >= y && px < x + w && py < y + h;
}

bool IsLeftRelease(const velmo::VUIEvent& event) {
  return event.type == velmo::Event_MouseUp && (event.button & velmo::Button_Left) != 0;
}

}  // namespace

constinit WebsiteOpenFn websiteOpenOverride = nullptr;

VString WebsiteAddress() {
  const Endpoints& endpoints = AppEndpoints();
  return velmo::GetEffectiveLanguage() == velmo::Language_English ? endpoints.AppSiteUrl()
                                                                 : endpoints.SiteUrl();
}

// ---- Logo ------------------------------------------------------------------------

void RasterizeLogo(LogoView* view, int n) {
  if (!view || n <= 0 || (int64_t)n * n > 536870911) return;
  view->logoSize = n;
  VBytes pixels = RasterizeLogoPixels(n);
  if (pixels.Size() != (uint32_t)n * (uint32_t)n * 4u) return;
  view->logoReady = view->logoTexture.UploadRgba(pixels.Data(), n, n);
}

bool UploadBadgeTexture(velmo::VTexture* texture) {
  if (!texture) return false;
  VBytes pixels = RasterizeLogoPixels(kBadgeSize);
  if (pixels.Size() != (uint32_t)(kBadgeSize * kBadgeSize * 4)) return false;
  return texture->UploadRgba(pixels.Data(), kBadgeSize, kBadgeSize);
}

LogoView::LogoView() {}
LogoView::~LogoView() { logoTexture.Release(); }

bool LogoView::IsFocusable() { return false; }
bool LogoView::ShowsFocusRing() { return true; }
bool LogoView::CapturesMouse() { return false; }
bool LogoView::IsHitTestable() { return true; }
const char* LogoView::TypeName() { return ""; }
int LogoView::CursorKind() { return onClick ? 1 : 0; }
bool LogoView::GetCaretRect(int*, int*, int*) { return false; }
int LogoView::AccessibleRole() { return velmo::AccessibleRole_None; }
void LogoView::PaintAfterChildren(VPainter*) {}
void LogoView::PaintOverlay(VPainter*) {}
void LogoView::OnChildRemoved(int) {}

void LogoView::Paint(VPainter* painter) {
  if (!painter) return;
  int ax = 0, ay = 0, w = 0, h = 0;
  GetAbsoluteRect(&ax, &ay, &w, &h);
  const int s = MinI(w, h);
  if (s < 1) return;
  const int x = ax + (w - s) / 2;
  const int y = ay + (h - s) / 2;
  if (s != logoSize || !logoReady) RasterizeLogo(this, s);
  if (logoReady && logoTexture.IsValid()) {
    painter->DrawTexture(&logoTexture, x, y, s, s);
    return;
  }
  // Vector stand-in when the texture cannot be made.
  const bool small = s < 44;
  const int k = MaxI(4, s * 22 / 100);
  painter->FillRoundRect(x, y, s, s, k, VColor{0.36f, 0.88f, 1, 1});
  const int inset = small ? 1 : 2;
  painter->FillRoundRect(x + inset, y + inset, s - 2 * inset, s - 2 * inset, k - inset,
                         VColor{0.02f, 0.42f, 0.9f, 1});
  const int screenX = x + s * 10 / 100;
  const int screenY = y + s * 17 / 100;
  const int screenW = s * 66 / 100;
  const int screenH = s * 47 / 100;
  painter->FillRoundRect(screenX, screenY, screenW, screenH, small ? 2 : 4, VColor{1, 1, 1, 1});
  const int bezel = small ? 2 : 3;
  painter->FillRoundRect(screenX + bezel, screenY + bezel, screenW - 2 * bezel,
                         screenH - 2 * bezel, 1, VColor{0.03f, 0.12f, 0.3f, 1});
  const int neckW = MaxI(3, s * 12 / 100);
  const int neckH = MaxI(2, s * 10 / 100);
  const int centreX = screenX + screenW / 2;
  painter->FillRect(centreX - neckW / 2, screenY + screenH, neckW, neckH,
                    VColor{1, 1, 1, 0.96f});
  const int footW = s * 34 / 100;
  painter->FillRect(centreX - footW / 2, screenY + screenH + neckH, footW, small ? 2 : 3,
                    VColor{1, 1, 1, 1});
  const float tri[6] = {(float)(x + s * 47 / 100), (float)(y + s * 36 / 100),
                        (float)(x + s * 47 / 100), (float)(y + s * 78 / 100),
                        (float)(x + s * 84 / 100), (float)(y + s * 58 / 100)};
  painter->FillTriangles(tri, 3, VColor{1, 0.7f, 0.1f, 1});
}

bool LogoView::HandleEvent(const velmo::VUIEvent& event) {
  if (!onClick || !IsLeftRelease(event) || !Inside(this, event.x, event.y)) return false;
  onClick(userData, event);
  return true;
}

// ---- AboutPanel ------------------------------------------------------------------

namespace {

constexpr const char* kAboutTitle = "墨舟远程 · VNC / RDP";
constexpr const char* kAboutLine1 = "跨平台硬件加速 VNC / Apple ARD / Windows RDP 远程桌面";
constexpr const char* kAboutLine2 = "支持 SFTP 高速直传 · RFB 剪贴板注入 · FileTransfer 扩展";

}  // namespace

void PaintCardFace(VPainter* painter, int x, int y, int w, int h) {
  const int radius = Scaled(14);
  painter->FillRoundRect(x - 1, y - 1, w + 2, h + 2, radius,
                         isDark ? VColor{0.24f, 0.32f, 0.44f, 0.9f} : VColor{0.8f, 0.84f, 0.9f, 0.9f});
  painter->FillRoundRect(x, y, w, h, radius,
                         isDark ? VColor{0.11f, 0.125f, 0.155f, 1} : VColor{0.965f, 0.972f, 0.985f, 1});
}

AboutPanel::AboutPanel() {}
const char* AboutPanel::TypeName() { return ""; }
int AboutPanel::CursorKind() { return 0; }
bool AboutPanel::HandleEvent(const velmo::VUIEvent&) { return false; }

void AboutPanel::Paint(VPainter* painter) {
  if (!painter) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  PaintCardFace(painter, x, y, w, h);

  // The panel keeps its design width; a text that does not fit within 16
  // of each side is cut with "...".
  if (velmo::VTrueType* font = titleFont) {
    const VString title =
        velmo::ElideText(painter, font, VString(velmo::Tr(kAboutTitle)), w - 2 * Scaled(16));
    const int tw = painter->TextWidth(font, title);
    painter->DrawText(font, title, x + (w - tw) / 2, y + Scaled(100) + (int)font->Ascent(),
                      isDark ? VColor{0.94f, 0.96f, 1, 1} : VColor{0.12f, 0.15f, 0.22f, 1});
  }

  if (velmo::VTrueType* font = uiFont) {
    VString version(velmo::Tr("版本 "));
    version.Append("v");
    version.Append(kTavrixVersion);
    version.Append(" (");
    version.Append(kTavrixVersion);
    version.Append(")");
    const int tw = painter->TextWidth(font, version);
    const int p = Scaled(28);
    const int left = x + (w - tw - p) / 2;
    const int top = y + Scaled(132);
    painter->FillRoundRect(left - 1, top - 1, tw + p + 2, p + 2, p / 2,
                           VColor{0.22f, 0.74f, 0.98f, 0.85f});
    painter->FillRoundRect(left, top, tw + p, p, p / 2,
                           isDark ? VColor{0.06f, 0.24f, 0.46f, 1} : VColor{0.88f, 0.94f, 1, 1});
    painter->DrawText(font, version, x + (w - tw) / 2, top + Scaled(5) + (int)font->Ascent(),
                      isDark ? VColor{0.38f, 0.86f, 1, 1} : VColor{0.04f, 0.44f, 1, 1});
  }

  if (velmo::VTrueType* font = smallFont) {
    const VColor colour = isDark ? VColor{0.66f, 0.72f, 0.82f, 1} : VColor{0.36f, 0.42f, 0.5f, 1};
    const int ascent = (int)font->Ascent();
    const int room = w - 2 * Scaled(16);
    const VString line1 =
        velmo::ElideText(painter, font, VString(velmo::Tr(kAboutLine1)), room);
    const int w1 = painter->TextWidth(font, line1);
    painter->DrawText(font, line1, x + (w - w1) / 2, y + Scaled(172) + ascent, colour);
    const VString line2 =
        velmo::ElideText(painter, font, VString(velmo::Tr(kAboutLine2)), room);
    const int w2 = painter->TextWidth(font, line2);
    painter->DrawText(font, line2, x + (w - w2) / 2, y + Scaled(194) + ascent,
                      VColor{colour.r, colour.g, colour.b, 0.92f});
  }
}

// ---- VNCWebsiteLink ----------------------------------------------------------------

VNCWebsiteLink::VNCWebsiteLink() {}
bool VNCWebsiteLink::IsFocusable() { return false; }
bool VNCWebsiteLink::ShowsFocusRing() { return true; }
bool VNCWebsiteLink::CapturesMouse() { return false; }
bool VNCWebsiteLink::IsHitTestable() { return true; }
const char* VNCWebsiteLink::TypeName() { return "VNCWebsiteLink"; }
int VNCWebsiteLink::CursorKind() { return 1; }

void VNCWebsiteLink::Paint(VPainter* painter) {
  velmo::VTrueType* font = smallFont;
  if (!painter || !font) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  const VString text = velmo::ElideText(painter, font, velmo::UrlWithoutScheme(WebsiteAddress()), w);
  const bool hovered = (flags & velmo::WidgetFlag_Hover) != 0;
  const VColor colour = isDark ? (hovered ? VColor{0.52f, 0.88f, 1, 1} : VColor{0.36f, 0.78f, 1, 1})
                               : (hovered ? VColor{0.08f, 0.56f, 0.96f, 1}
                                          : VColor{0.02f, 0.44f, 0.86f, 1});
  const int tw = painter->TextWidth(font, text);
  const int tx = x + (w - tw) / 2;
  const int baseline = y + (int)font->Ascent() + (h - Scaled(14)) / 2;
  painter->DrawText(font, text, tx, baseline, colour);
  painter->FillRect(tx, baseline + Scaled(3), tw, MaxI(1, (int)(uiScale + 0.5f)),
                    VColor{colour.r, colour.g, colour.b, hovered ? 1.0f : 0.75f});
}

bool VNCWebsiteLink::HandleEvent(const velmo::VUIEvent& event) {
  if (!IsLeftRelease(event) || !Inside(this, event.x, event.y)) return false;
  const VString url = WebsiteAddress();
  if (websiteOpenOverride)
    websiteOpenOverride(url.Data());
  else
    (void)OpenUrl(url.Data());  // a failure is logged there
  return true;
}

}  // namespace tavrix
