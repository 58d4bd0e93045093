// Background panels of the toolbar strip and of the sidebar.
#include "VLanguage.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VPainter.h"
#include "VTrueType.h"

namespace tavrix {

const char* const kFieldLabels[6] = {"名称", "地址", "协议", "账号", "密码", "画质"};

// ---- BackgroundPanel -----------------------------------------------------------

BackgroundPanel::BackgroundPanel() {}
BackgroundPanel::~BackgroundPanel() {}
const char* BackgroundPanel::TypeName() { return ""; }
int BackgroundPanel::CursorKind() { return 0; }
bool BackgroundPanel::HandleEvent(const velmo::VUIEvent&) { return false; }

void BackgroundPanel::Paint(VPainter* painter) {
  if (!painter) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  if (w < 1 || h < 1) return;
  const VColor fill = isDark ? VColor{0.095f, 0.108f, 0.134f, 1} : VColor{0.945f, 0.954f, 0.968f, 1};
  const VColor line =
      isDark ? VColor{0.185f, 0.215f, 0.275f, 0.55f} : VColor{0.835f, 0.858f, 0.898f, 0.55f};
  painter->FillRect(x, y, w, h, fill);
  painter->FillRect(x, y, w, 1, line);
  painter->FillRect(x, y + h - 1, w, 1, VColor{line.r, line.g, line.b, 0.9f});
  const int count = separatorCount < 0 ? 0 : (separatorCount > 3 ? 3 : separatorCount);
  const int inset = Scaled(9);
  for (int i = 0; i < count; i++)
    painter->FillRect(x + separatorX[i], y + inset, 1, h - 2 * inset,
                      VColor{line.r, line.g, line.b, 0.85f});
}

// ---- SidebarPanel ----------------------------------------------------------------

SidebarPanel::SidebarPanel() {}
SidebarPanel::~SidebarPanel() {}
const char* SidebarPanel::TypeName() { return ""; }
int SidebarPanel::CursorKind() { return 0; }
bool SidebarPanel::HandleEvent(const velmo::VUIEvent&) { return false; }

void SidebarPanel::Paint(VPainter* painter) {
  if (!painter) return;
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  if (w < 1 || h < 1) return;
  const VColor border = isDark ? VColor{0.19f, 0.22f, 0.28f, 0.75f} : VColor{0.84f, 0.86f, 0.9f, 0.75f};
  const VColor card = isDark ? VColor{0.105f, 0.118f, 0.145f, 1} : VColor{0.955f, 0.962f, 0.975f, 1};
  const int radius = Scaled(10);
  const int tops[2] = {layout.listCardTop, layout.formCardTop};
  const int heights[2] = {layout.listCardHeight, layout.formCardHeight};
  for (int i = 0; i < 2; i++) {
    if (heights[i] <= 0) continue;
    painter->FillRoundRect(x - 1, y + tops[i] - 1, w + 2, heights[i] + 2, radius, border);
    painter->FillRoundRect(x, y + tops[i], w, heights[i], radius, card);
  }

  velmo::VTrueType* font = uiFont;
  if (!font) return;
  const int ascent = (int)font->Ascent();
  const VColor heading = isDark ? VColor{0.88f, 0.92f, 0.98f, 1} : VColor{0.15f, 0.18f, 0.24f, 1};
  const char* headings[2] = {"已保存主机", "连接参数"};
  const int headingTops[2] = {layout.listCardTop, layout.formCardTop};
  for (int i = 0; i < 2; i++) {
    const VString text(velmo::Tr(headings[i]));
    painter->DrawText(font, velmo::ElideText(painter, font, text, layout.headingWidth[i]), x + Scaled(14),
                      y + headingTops[i] + Scaled(10) + ascent, heading);
  }

  const VColor label = isDark ? VColor{0.64f, 0.7f, 0.8f, 1} : VColor{0.35f, 0.4f, 0.48f, 1};
  const int textHeight = (int)(font->Ascent() - font->Descent());
  for (int i = 0; i < 6; i++) {
    const int baseline = y + layout.labelRows[i] + (Scaled(30) - textHeight) / 2 + ascent;
    const VString text(velmo::Tr(kFieldLabels[i]));
    painter->DrawText(font, velmo::ElideText(painter, font, text, layout.labelWidth), x + layout.labelX, baseline,
                      label);
  }
}

}  // namespace tavrix
