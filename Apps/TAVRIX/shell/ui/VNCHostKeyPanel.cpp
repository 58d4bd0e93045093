// The card of the SSH host-key question (title, explanation, host and
// fingerprint); the overlay that holds it and its buttons is built with the
// window's widget tree and shown by the per-frame sync.
#include "VLanguage.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VTrueType.h"

namespace tavrix {

namespace {

constexpr const char* kHostKeyTitle = "确认 SSH 主机密钥";
constexpr const char* kHostKeyLine = "首次通过 SFTP 连接此主机, 请核对主机密钥指纹:";

}  // namespace

HostKeyPanel::HostKeyPanel() {}
const char* HostKeyPanel::TypeName() { return "HostKeyPanel"; }
int HostKeyPanel::CursorKind() { return 0; }
bool HostKeyPanel::HandleEvent(const velmo::VUIEvent&) { return false; }

void HostKeyPanel::Paint(VPainter* painter) {
  if (!painter) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  PaintCardFace(painter, x, y, w, h);
  const int left = x + Scaled(24);
  const int room = w - 2 * Scaled(24);
  const VColor strong = isDark ? VColor{0.94f, 0.96f, 1, 1} : VColor{0.12f, 0.15f, 0.22f, 1};
  const VColor soft = isDark ? VColor{0.66f, 0.72f, 0.82f, 1} : VColor{0.36f, 0.42f, 0.5f, 1};
  if (velmo::VTrueType* font = titleFont) {
    const VString title = velmo::ElideText(painter, font, VString(velmo::Tr(kHostKeyTitle)), room);
    painter->DrawText(font, title, left, y + Scaled(22) + (int)font->Ascent(), strong);
  }
  if (velmo::VTrueType* font = smallFont) {
    const VString line = velmo::ElideText(painter, font, VString(velmo::Tr(kHostKeyLine)), room);
    painter->DrawText(font, line, left, y + Scaled(64) + (int)font->Ascent(), soft);
  }
  if (velmo::VTrueType* font = uiFont) {
    // Host and fingerprint on a tinted strip, as the user compares them with
    // the server's own record (ssh-keygen -lf). A fingerprint wider than the
    // card goes on two lines, never cut.
    const int stripTop = y + Scaled(90);
    painter->FillRoundRect(left - Scaled(8), stripTop, room + Scaled(16), Scaled(84), Scaled(8),
                           isDark ? VColor{0.07f, 0.085f, 0.11f, 1} : VColor{0.91f, 0.93f, 0.96f, 1});
    const VString host = velmo::ElideText(painter, font, pattern, room);
    painter->DrawText(font, host, left, stripTop + Scaled(8) + (int)font->Ascent(), strong);
    const VColor accent = isDark ? VColor{0.38f, 0.86f, 1, 1} : VColor{0.04f, 0.44f, 1, 1};
    const int line1 = stripTop + Scaled(34) + (int)font->Ascent();
    if (painter->TextWidth(font, fingerprint) <= room) {
      painter->DrawText(font, fingerprint, left, line1, accent);
    } else {
      const int split = 7 + (fingerprint.Length() - 7 + 1) / 2;  // past "SHA256:"
      painter->DrawText(font, fingerprint.Left(split), left, line1, accent);
      painter->DrawText(font, fingerprint.Right(split), left, line1 + Scaled(22), accent);
    }
  }
}

}  // namespace tavrix
