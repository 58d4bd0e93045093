// Placement of the main window's widgets, the host form and the sidebar
// list, the relabelling after a language change and the two callbacks of the
// borderless window. UI thread only; every widget handle may be null.
#include "VEdit.h"
#include "VGLPainter.h"
#include "VGLRenderer.h"
#include "VLanguage.h"
#include "VListControls.h"
#include "VMenu.h"
#include "VModalOverlay.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCBookmarks.h"
#include "VNCCanvas.h"
#include "VNCLanScanner.h"
#include "VNCSession.h"
#include "VPainter.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VTheme.h"
#include "VTitleBar.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

namespace tavrix {

using velmo::Tr;

namespace {

// Rows of the authentication box and the authPref each stands for.
// How far, in logical pixels, a widget may paint outside its rectangle: the
// widest shadow (a modal card's, blur 16 = Gaussian sigma 8, drawn out to
// three sigma and one pixel, moved 4 down) reaches 29; the rest is margin.
constexpr int kPaintReach = 48;
constexpr int kAuthRowPref[5] = {AuthMode_Auto, AuthMode_Rdp, AuthMode_AppleDh, AuthMode_VncAuth,
                                 AuthMode_None};

constexpr const char* kAuthRowText[5] = {
    "自动协商 (优先 macOS ARD)", "Windows 远程桌面 (RDP)", "macOS 系统账号 (ARD DH-AES)",
    "标准 VNC 密码 (DES)", "无密码 (None)"};
constexpr const char* kDepthRowText[2] = {"真彩色 32-bit (BGRA)", "流畅 16-bit (RGB565)"};

int AuthRowForBookmark(int authPref, int port) {
  switch (authPref) {
    case AuthMode_Rdp:
      return 1;
    case AuthMode_AppleDh:
      return 2;
    case AuthMode_VncAuth:
      return 3;
    case AuthMode_None:
      return 4;
    case AuthMode_Auto:
      return port == 3389 ? 1 : 0;
    default:
      return 0;
  }
}

int AuthRow() {
  if (!authCombo) return 0;
  const int row = authCombo->selected;
  return row >= 0 && row < 5 ? row : 0;
}

// Width from the sidebar's inner margin to its fields: the design's 44, or
// wider when a label of the current language needs it (label inset 2, the
// label, a gap of 8), but never so wide that the fields keep less than 172.
// A label that still does not fit is cut with "..." by the panel.
int LabelColumnWidth(int innerWidth) {
  int column = Scaled(44);
  int widest = 0;
  for (const char* label : kFieldLabels) {
    const int w = UiTextWidth(uiFont, Tr(label));
    if (w > widest) widest = w;
  }
  const int need = Scaled(2) + widest + Scaled(8);
  if (need > column) column = need;
  const int most = innerWidth - Scaled(172);
  if (column > most) column = most > Scaled(44) ? most : Scaled(44);
  return column;
}

void Place(velmo::VWidget* widget, int x, int y, int width, int height) {
  if (widget) widget->SetBounds(x, y, width, height);
}

// A copy of s in a buffer of its own, so that wiping one never touches the other.
VString PrivateCopy(const VString& s) {
  if (s.IsEmpty()) return VString();
  return VString(s.Data(), s.Length());
}

void SetEditText(velmo::Edit* edit, const VString& text) {
  if (edit) edit->SetText(PrivateCopy(text));
}

void SetPlaceholder(velmo::Edit* edit, const char* source) {
  if (!edit) return;
  edit->placeholder = VString(Tr(source));
  edit->Invalidate();
}

void SetIcon(IconButton* button, int icon) {
  if (!button || button->icon == icon) return;
  button->icon = icon;
  button->Invalidate();
}

void RefillCombo(velmo::ComboBox* box, const char* const* rows, int count) {
  if (!box) return;
  int keep = box->selected;
  if (keep < 0) keep = 0;
  box->Clear();
  for (int i = 0; i < count; i++) box->AddItem(VString(Tr(rows[i])));
  box->SetSelected(keep);
}

void ShowPasswordMaskedLook() {
  SetPasswordMasked(passwordEdit, true);
  SetIcon(showPasswordButton, 18);
  SetButtonText(showPasswordButton, VString(Tr("显示")));
}

void SetFitButtonLook(bool fit) {
  if (!fitButton) return;
  SetIcon(fitButton, fit ? 8 : 9);
  if (fitButton->isActive != fit) {
    fitButton->isActive = fit;
    fitButton->Invalidate();
  }
  SetButtonText(fitButton, VString(Tr(fit ? "适应窗口" : "1:1 像素")));
}

}  // namespace

// The GL painter measures from the font alone, so the layout may ask before
// the first frame.
int UiTextWidth(velmo::VTrueType* font, const char* text) {
  if (!font || !uiRenderer || !text) return 0;
  velmo::VGLPainter measure(uiRenderer);
  return measure.TextWidth(font, VString(text));
}

void LayoutWindow(int width, int height) {
  if (width <= 0 || height <= 0) return;
  const int W = width, H = height;
  const int g = Scaled(10);

  Place(titleBar, 0, 0, W, Scaled(38));
  Place(titleLogo, Scaled(10), Scaled(5), Scaled(28), Scaled(28));

  // Toolbar: a left group in three runs split by separators, and a right
  // group of three buttons; a third separator only when they do not meet.
  Place(toolbarPanel, 0, Scaled(38), W, Scaled(40));
  const int by = Scaled(5), bh = Scaled(30), bw = Scaled(34), t = Scaled(8), a = Scaled(6);
  int x = g;
  Place(sidebarButton, x, by, bw, bh);
  x = g + bw;
  const int separator1 = x + t;
  Place(scanButton, x + 2 * t + 1, by, bw, bh);
  x += 2 * t + bw + a;
  IconButton* middle[3] = {newButton, connectButton, saveButton};
  for (IconButton* button : middle) {
    Place(button, x + 1, by, bw, bh);
    x += bw + a;
  }
  Place(deleteButton, x + 1, by, bw, bh);
  x += bw;
  const int separator2 = x + t + 1;
  Place(fitButton, x + 2 * t + 2, by, bw, bh);
  int c = x + 2 * t + bw + a + 1;
  Place(uploadButton, c + 1, by, bw, bh);
  c += bw + a;
  Place(screenshotButton, c + 1, by, bw, bh);
  c += bw + a;
  Place(macControlButton, c + 1, by, Scaled(44), bh);
  int d = c + 1 + Scaled(44) + a;
  Place(fullscreenButton, d, by, bw, bh);
  d += bw;
  int e = W - g;
  Place(aboutButton, e - bw, by, bw, bh);
  e -= bw + a;
  Place(languageButton, e - bw, by, bw, bh);
  e -= bw + a;
  Place(themeButton, e - bw, by, bw, bh);
  e -= bw;
  e -= t;
  if (toolbarPanel) {
    toolbarPanel->separatorX[0] = separator1;
    toolbarPanel->separatorX[1] = separator2;
    toolbarPanel->separatorX[2] = e > d ? e : 0;
    toolbarPanel->separatorCount = e > d ? 3 : 2;
    toolbarPanel->Invalidate();
  }

  // Content area under the toolbar, above the status row.
  const int top = Scaled(38) + Scaled(40) + g;
  int m = H - top - g - Scaled(26);
  if (m < Scaled(200)) m = Scaled(200);
  const int sw = sidebarVisible ? Scaled(308) : 0;

  if (sidebarVisible && sidebarPanel) {
    sidebarPanel->SetBounds(g, top, sw, m);
    const int u = Scaled(12);
    int l = m - Scaled(10) - Scaled(50) - Scaled(314);
    if (l < Scaled(84)) l = Scaled(84);
    const int listCardHeight = u + Scaled(38) + l;
    Place(sidebarScanButton, sw - 2 * Scaled(30) - Scaled(6) - u, Scaled(6), Scaled(30), Scaled(26));
    Place(sidebarNewButton, sw - Scaled(30) - u, Scaled(6), Scaled(30), Scaled(26));
    Place(bookmarkList, u, Scaled(38), sw - 2 * u, l);

    const int f = listCardHeight + Scaled(10);
    int formCardHeight = m - f;
    if (formCardHeight < Scaled(314)) formCardHeight = Scaled(314);
    const int column = LabelColumnWidth(sw - 2 * u);
    const int fx = u + column;
    const int fw = sw - 2 * u - column;
    const int rh = Scaled(30);
    const int p = Scaled(30) + Scaled(8);
    int row[6];
    row[0] = f + Scaled(38);
    for (int k = 1; k < 6; k++) row[k] = row[0] + k * p;
    Place(nameEdit, fx, row[0], fw, rh);
    Place(hostEdit, fx, row[1], fw - Scaled(6) - Scaled(64), rh);
    Place(portEdit, sw - u - Scaled(64), row[1], Scaled(64), rh);
    Place(authCombo, fx, row[2], fw, rh);
    Place(userEdit, fx, row[3], fw, rh);
    Place(passwordEdit, fx, row[4], fw - Scaled(6) - Scaled(32), rh);
    Place(showPasswordButton, sw - u - Scaled(32), row[4], Scaled(32), rh);
    Place(depthCombo, fx, row[5], fw, rh);

    const int y = row[5] + Scaled(30) + Scaled(12);
    const int bw2 = Scaled(42), q = Scaled(8);
    Place(sidebarConnectButton, u, y, sw - 2 * u - 2 * q - 2 * bw2, Scaled(32));
    Place(sidebarSaveButton, sw - u - 2 * bw2 - q, y, bw2, Scaled(32));
    Place(sidebarDeleteButton, sw - u - bw2, y, bw2, Scaled(32));

    SidebarLayout& layout = sidebarPanel->layout;
    layout.listCardTop = 0;
    layout.listCardHeight = listCardHeight;
    layout.formCardTop = f;
    layout.formCardHeight = formCardHeight;
    layout.labelX = u + Scaled(2);
    for (int k = 0; k < 6; k++) layout.labelRows[k] = row[k];
    layout.labelWidth = column - Scaled(2) - Scaled(8);
    // Headings start at 14; the list card's ends 8 before its buttons.
    layout.headingWidth[0] = sw - 2 * Scaled(30) - Scaled(6) - u - Scaled(8) - Scaled(14);
    layout.headingWidth[1] = sw - 2 * Scaled(14);
    sidebarPanel->Invalidate();
  }

  const int cx = sidebarVisible ? sw + 2 * g : g;
  int canvasWidth = W - g - cx;
  if (canvasWidth < Scaled(200)) canvasWidth = Scaled(200);
  Place(remoteCanvas, cx, top, canvasWidth, m);

  const int half = W / 2;
  const int statusY = H + Scaled(3) - Scaled(26);
  const int statusHeight = Scaled(26) - Scaled(4);
  Place(statusLabel, g, statusY, half, statusHeight);
  Place(infoLabel, g + half, statusY, half - 2 * g, statusHeight);

  const int P = Scaled(400);
  if (aboutOverlay) {
    aboutOverlay->SetBounds(0, 0, W, H);
    aboutOverlay->panelWidth = P;
    aboutOverlay->panelHeight = Scaled(316);
    aboutOverlay->Layout();
  }
  Place(aboutLogo, (P - Scaled(64)) / 2, Scaled(22), Scaled(64), Scaled(64));
  Place(websiteLink, (P - Scaled(220)) / 2, Scaled(222), Scaled(220), Scaled(24));
  Place(aboutCloseButton, (P - Scaled(80)) / 2, Scaled(316) - Scaled(50), Scaled(80), Scaled(32));

  const int K = Scaled(kHostKeyPanelWidth), KH = Scaled(kHostKeyPanelHeight);
  if (hostKeyOverlay) {
    hostKeyOverlay->SetBounds(0, 0, W, H);
    hostKeyOverlay->panelWidth = K;
    hostKeyOverlay->panelHeight = KH;
    hostKeyOverlay->Layout();
  }
  // Cancel at the right edge, trust beside it.
  Place(hostKeyCancelButton, K - Scaled(24) - Scaled(110), KH - Scaled(56), Scaled(110), Scaled(34));
  Place(hostKeyTrustButton, K - Scaled(24) - Scaled(110) - Scaled(12) - Scaled(160), KH - Scaled(56), Scaled(160),
        Scaled(34));

  if (rootWidget) rootWidget->Invalidate();
}

void OnModalSizeFrame(ModalFrameContext* context) {
  if (!context || !context->window) return;
  int w = 0, h = 0;
  context->window->GetClientSize(&w, &h);
  if (w <= 0 || h <= 0) return;
  if (context->renderer) context->renderer->UpdateViewport();
  if (context->rootWidget) context->rootWidget->SetBounds(0, 0, w, h);
  LayoutWindow(w, h);
  if (!context->renderer) return;
  const velmo::VColor& bg = velmo::VTheme::Current()->windowBackground;
  context->renderer->BeginFrame();
  context->renderer->Clear(bg.r, bg.g, bg.b, 1.0f);
  if (context->root && context->painter) context->root->Paint(context->painter);
  context->renderer->EndFrame();
}

void PaintWindowFrame(velmo::VGLRenderer* renderer, velmo::VUIRoot* root, velmo::VPainter* painter) {
  if (!renderer) return;
  const velmo::VColor& bg = velmo::VTheme::Current()->windowBackground;
  renderer->BeginFrame();
  // What the last frame's picture covered; taken every frame, so that it
  // never outlives the paint that set it.
  CanvasRect cover{0, 0, 0, 0};
  const bool covered = remoteCanvas && remoteCanvas->TakeOpaqueCover(&cover);
  velmo::VRedraw::Region regions[velmo::VRedraw::kMaxRegions];
  int count = velmo::VRedraw::PendingRegions(regions, velmo::VRedraw::kMaxRegions);
  // The window's pixels the regions reach (a region may run past the edge:
  // a label's band spans "the whole width").
  int64_t changed = 0;
  for (int i = 0; i < count; ++i) {
    const velmo::VRedraw::Region& r = regions[i];
    const int64_t x0 = r.x > 0 ? r.x : 0, y0 = r.y > 0 ? r.y : 0;
    const int64_t x1 = int64_t(r.x) + r.w < renderer->logicalWidth ? int64_t(r.x) + r.w : renderer->logicalWidth;
    const int64_t y1 = int64_t(r.y) + r.h < renderer->logicalHeight ? int64_t(r.y) + r.h : renderer->logicalHeight;
    if (x1 > x0 && y1 > y0) changed += (x1 - x0) * (y1 - y0);
  }
  if (count > 0 && !renderer->CanRepaintRegions()) {
    // The back buffer does not hold the last frame (after a swap, a resize):
    // paint whole, and when the change is small keep this frame in the back
    // buffer, so that the next small changes repaint only their regions.
    if (renderer->IsSmallChange(changed)) renderer->KeepFrameInBackBuffer();
    count = 0;
  }
  if (count == 0) {
    renderer->Clear(bg.r, bg.g, bg.b, 1.0f);
    if (root && painter) root->Paint(painter);
  }
  // The tree in its own order under each region's scissor, less the widgets
  // that cannot reach the region: the pixels are those of a full repaint
  // there, and the rest of the kept frame stays. The background is cleared
  // only around what the opaque remote picture covers again (a clear under
  // a scissor costs a software renderer about as much as drawing).
  for (int i = 0; i < count; ++i) {
    renderer->SetFrameRegion(regions[i].x, regions[i].y, regions[i].w, regions[i].h);
    const CanvasRect region{regions[i].x, regions[i].y, regions[i].w, regions[i].h};
    DamageRect hole;
    if (covered && IntersectDamageRect(DamageRect{region.x, region.y, region.width, region.height},
                                       DamageRect{cover.x, cover.y, cover.width, cover.height}, &hole)) {
      CanvasRect bands[4];
      const int n = CanvasBandsAround(region, CanvasRect{hole.x, hole.y, hole.width, hole.height}, bands);
      for (int b = 0; b < n; ++b) {
        renderer->PushClip(bands[b].x, bands[b].y, bands[b].width, bands[b].height);
        renderer->Clear(bg.r, bg.g, bg.b, 1.0f);
        renderer->PopClip();
      }
    } else {
      renderer->Clear(bg.r, bg.g, bg.b, 1.0f);
    }
    if (root && painter)
      root->PaintRegion(painter, regions[i].x, regions[i].y, regions[i].w, regions[i].h, Scaled(kPaintReach));
  }
  renderer->EndFrame();
}

int TitleBarHitTest(int x, int y) {
  if (controlMenu && controlMenu->IsOpen()) return 0;
  if (aboutOverlay && aboutOverlay->visible) return 0;
  if (hostKeyOverlay && hostKeyOverlay->visible) return 0;
  if (titleLogo && titleLogo->visible) {
    int lx = 0, ly = 0, lw = 0, lh = 0;
    titleLogo->GetAbsoluteRect(&lx, &ly, &lw, &lh);
    if (x >= lx && y >= ly && x < lx + lw && y < ly + lh) return 0;
  }
  if (!titleBar || !titleBar->visible) return 0;
  int bx = 0, by = 0, bw = 0, bh = 0;
  titleBar->GetAbsoluteRect(&bx, &by, &bw, &bh);
  if (x >= bx && y >= by && x < bx + bw && y < by + bh) return titleBar->IsCaptionAt(x - bx, y - by) ? 1 : 0;
  return 0;
}

void SetButtonText(IconButton* button, VString text) {
  if (!button) {
    text.Release();
    return;
  }
  button->tooltip = text;
  button->text = static_cast<VString&&>(text);
  button->Invalidate();
}

void SetPasswordMasked(velmo::Edit* edit, bool on) {
  if (!edit) return;
  if (on && !edit->text.IsEmpty()) edit->text = PrivateCopy(edit->text);
  edit->password = on;
  edit->Invalidate();
}

void RelabelWidgets() {
  const VString title(Tr("墨舟远程 · VNC / RDP"));
  if (mainWindow) mainWindow->SetTitle(title);
  if (titleBar) {
    titleBar->title = title;
    titleBar->Invalidate();
  }
  if (titleLogo) titleLogo->tooltip = VString(Tr("关于墨舟远程"));

  SetButtonText(sidebarButton, VString(Tr("侧边栏")));
  const char* scanText = gLanScanner->IsRunning() ? "停止扫描" : "扫描局域网";
  SetButtonText(scanButton, VString(Tr(scanText)));
  SetButtonText(sidebarScanButton, VString(Tr(scanText)));
  SetButtonText(newButton, VString(Tr("+ 新建")));
  SetButtonText(sidebarNewButton, VString(Tr("+ 新建")));
  SetButtonText(saveButton, VString(Tr("保存配置")));
  SetButtonText(sidebarSaveButton, VString(Tr("保存配置")));
  SetButtonText(deleteButton, VString(Tr("删除")));
  SetButtonText(sidebarDeleteButton, VString(Tr("删除")));
  const bool fit = remoteCanvas ? remoteCanvas->fitToWindow : true;
  SetButtonText(fitButton, VString(Tr(fit ? "适应窗口" : "1:1 像素")));
  SetButtonText(uploadButton, VString(Tr("上传文件")));
  SetButtonText(screenshotButton, VString(Tr("保存远端桌面截图")));
  SetButtonText(fullscreenButton, VString(Tr("全屏")));
  SetIcon(themeButton, isDark ? 14 : 15);
  SetButtonText(themeButton, VString(Tr(isDark ? "亮色" : "暗色")));
  SetButtonText(languageButton, VString(Tr("中/EN")));
  SetButtonText(aboutButton, VString(Tr("关于")));
  SetButtonText(aboutCloseButton, VString(Tr("关闭")));
  if (hostKeyTrustButton) hostKeyTrustButton->text = VString(Tr("信任并上传"));
  if (hostKeyCancelButton) hostKeyCancelButton->text = VString(Tr("取消"));
  if (hostKeyPanel) hostKeyPanel->Invalidate();
  const bool masked = passwordEdit ? passwordEdit->password : true;
  SetButtonText(showPasswordButton, VString(Tr(masked ? "显示" : "隐藏")));
  if (websiteLink) {
    websiteLink->tooltip = VString(Tr("访问官方网站"));
    websiteLink->Invalidate();
  }

  SetPlaceholder(nameEdit, "可选备注名");
  SetPlaceholder(passwordEdit, "输入登录密码");

  RefillCombo(authCombo, kAuthRowText, 5);
  RefillCombo(depthCombo, kDepthRowText, 2);

  UpdateAuthLabels();
  ForgetShownTexts();
  SyncUiWithWorkers();
  // The form's label column follows the widest label of the new language.
  if (rootWidget) LayoutWindow(rootWidget->width, rootWidget->height);
}

void NewBookmarkForm() {
  currentBookmarkId->Clear();
  formAllowUnencryptedRdp = false;
  if (bookmarkList) bookmarkList->SetSelected(-1);
  SetEditText(nameEdit, VString());
  SetEditText(hostEdit, VString());
  SetEditText(userEdit, VString());
  SetEditText(passwordEdit, VString());
  SetEditText(portEdit, VString("5900"));
  if (authCombo) authCombo->SetSelected(0);
  ShowPasswordMaskedLook();
  if (depthCombo) depthCombo->SetSelected(0);
  UpdateAuthLabels();
}

void LoadBookmarkIntoForm(const Bookmark* bookmark) {
  if (!bookmark) return;
  *currentBookmarkId = bookmark->id;
  formAllowUnencryptedRdp = bookmark->allowUnencryptedRdp;

  SetEditText(nameEdit, bookmark->name);
  SetEditText(hostEdit, bookmark->host);
  SetEditText(userEdit, bookmark->username);
  SetEditText(passwordEdit, bookmark->password);
  ShowPasswordMaskedLook();

  if (authCombo) authCombo->SetSelected(AuthRowForBookmark(bookmark->authPref, bookmark->port));
  if (portEdit) {
    VString port;
    port.Format("%d", bookmark->port);
    portEdit->SetText(port);
  }
  if (depthCombo) depthCombo->SetSelected(bookmark->colorDepth == 16 ? 1 : 0);

  keyMapMode = bookmark->keyMapMode == 1 ? 1 : 0;

  if (remoteCanvas) {
    remoteCanvas->fitToWindow = bookmark->scaleToFit;
    if (bookmark->scaleToFit) {
      remoteCanvas->scrollX = 0;
      remoteCanvas->scrollY = 0;
    }
    remoteCanvas->Invalidate();
  }
  SetFitButtonLook(bookmark->scaleToFit);

  gSession->SetViewOnly(bookmark->viewOnly);
  UpdateAuthLabels();
}

void FormToBookmark(Bookmark& out) {
  out.Reset();
  out.id = *currentBookmarkId;
  if (nameEdit) out.name = nameEdit->text;
  if (hostEdit) out.host = hostEdit->text;

  const int row = AuthRow();
  out.authPref = kAuthRowPref[row];

  const int port = portEdit ? velmo::atoi(portEdit->text.Data()) : 0;
  if (port >= 1 && port <= 65535)
    out.port = port;
  else
    out.port = out.authPref == AuthMode_Rdp ? 3389 : 5900;
  if (out.authPref == AuthMode_Auto && out.port == 3389) out.authPref = AuthMode_Rdp;

  if (userEdit) out.username = userEdit->text;
  out.password.Wipe();
  if (passwordEdit) out.password = PrivateCopy(passwordEdit->text);
  out.colorDepth = depthCombo && depthCombo->selected == 1 ? 16 : 32;

  out.keyMapMode = keyMapMode == 1 ? 1 : 0;
  out.scaleToFit = remoteCanvas ? remoteCanvas->fitToWindow : true;
  out.viewOnly = gSession->IsViewOnly();
  out.allowUnencryptedRdp = formAllowUnencryptedRdp;
}

void RefreshSidebarList() {
  if (!bookmarkList) return;
  const int keep = bookmarkList->selected;
  bookmarkList->Clear();
  BookmarkStore& store = *gBookmarks;
  for (int i = 0; i < store.Count(); i++) {
    const Bookmark* b = store.Get(i);
    if (!b) continue;
    const bool rdp = b->authPref == AuthMode_Rdp || (b->authPref == AuthMode_Auto && b->port == 3389);
    VString row(rdp ? "[RDP] " : "[VNC] ");
    row.Append(b->name.IsEmpty() ? b->host : b->name);
    if (!b->name.IsEmpty() && !b->host.IsEmpty() && b->name != b->host) {
      row.Append(" (");
      row.Append(b->host);
      row.Append(")");
    }
    bookmarkList->AddItem(row);
  }
  const int lanCount = UiLanResultCount();
  for (int i = 0; i < lanCount; i++) {
    const LanHostEntry* entry = UiLanResult(i);
    if (entry) bookmarkList->AddItem(entry->detail);
  }
  if (keep >= 0 && keep < bookmarkList->items.count) bookmarkList->SetSelected(keep);
  bookmarkList->Invalidate();
}

void UpdateAuthLabels() {
  const int row = AuthRow();
  const bool rdp = row == 1;
  if (userEdit) {
    userEdit->SetEnabled(row <= 2);
    SetPlaceholder(userEdit, rdp ? "Windows 账号 (支持 域\\用户名)" : "macOS 系统用户名");
  }
  SetPlaceholder(hostEdit, rdp ? "Windows IP 或域名" : "Mac IP 或域名");
  if (portEdit) {
    portEdit->placeholder = VString(rdp ? "3389" : "5900");
    const VString& port = portEdit->text;
    if (rdp && (port.IsEmpty() || port.Compare("5900") == 0))
      portEdit->SetText(VString("3389"));
    else if (!rdp && (port.IsEmpty() || port.Compare("3389") == 0))
      portEdit->SetText(VString("5900"));
    portEdit->Invalidate();
  }
  if (passwordEdit) passwordEdit->SetEnabled(row != 4);
  const bool rdpControls = rdp || gSession->IsRdp();
  SetButtonText(macControlButton, VString(Tr(rdpControls ? "Win 控制 ▾" : "Mac 控制 ▾")));
}

}  // namespace tavrix
