// The main window's widget tree: creation in painting order, the commands
// each control runs, and its destruction.
#include "VEdit.h"
#include "VLanguage.h"
#include "VListControls.h"
#include "VMenu.h"
#include "VModalOverlay.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCCanvas.h"
#include "VNCAppCommandsInternal.h"
#include "VNCSession.h"
#include "VTitleBar.h"
#include "VUIRoot.h"
#include "VWidget.h"

namespace tavrix {

using velmo::Tr;
using velmo::VUIEvent;

namespace {

template <class T>
T* Make(velmo::VWidget* parent) {
  T* widget = new T();
  if (widget && parent) parent->AddChild(widget);
  return widget;
}

IconButton* MakeButton(velmo::VWidget* parent, const char* text, int icon, velmo::VTrueType* font,
                       velmo::VButtonClickFn onClick) {
  IconButton* button = Make<IconButton>(parent);
  if (!button) return nullptr;
  button->icon = icon;
  button->font = font;
  SetButtonText(button, VString(Tr(text)));
  button->SetOnClick(onClick, nullptr);
  return button;
}

velmo::Button* MakeTextButton(velmo::VWidget* parent, const char* text, velmo::VButtonClickFn onClick) {
  velmo::Button* button = Make<velmo::Button>(parent);
  if (!button) return nullptr;
  button->font = uiFont;
  button->text = VString(Tr(text));
  button->SetOnClick(onClick, nullptr);
  return button;
}

velmo::Edit* MakeEdit(velmo::VWidget* parent, const char* placeholder, int inset) {
  velmo::Edit* edit = Make<velmo::Edit>(parent);
  if (!edit) return nullptr;
  edit->placeholder = VString(placeholder);
  edit->font = uiFont;
  edit->innerMargin = Scaled(float(inset));
  return edit;
}

velmo::ComboBox* MakeCombo(velmo::VWidget* parent, const char* const* rows, int count) {
  velmo::ComboBox* box = Make<velmo::ComboBox>(parent);
  if (!box) return nullptr;
  box->font = uiFont;
  box->rowHeight = Scaled(26);
  for (int i = 0; i < count; i++) box->AddItem(VString(Tr(rows[i])));
  box->SetSelected(0);
  if (uiRoot) velmo::AttachPopupRoot(box, uiRoot);
  return box;
}

velmo::Label* MakeLabel(velmo::VWidget* parent, const char* text) {
  velmo::Label* label = Make<velmo::Label>(parent);
  if (!label) return nullptr;
  label->text = VString(text);
  label->font = smallFont;
  label->elide = true;
  return label;
}

template <class T>
void Destroy(T*& widget) {
  delete widget;
  widget = nullptr;
}

constexpr const char* kAuthRows[5] = {"自动协商 (优先 macOS ARD)", "Windows 远程桌面 (RDP)",
                                      "macOS 系统账号 (ARD DH-AES)", "标准 VNC 密码 (DES)",
                                      "无密码 (None)"};
constexpr const char* kDepthRows[2] = {"真彩色 32-bit (BGRA)", "流畅 16-bit (RGB565)"};

}  // namespace

void BuildWidgetTree(int clientWidth, int clientHeight) {
  rootWidget = new velmo::VWidget();
  if (!rootWidget) return;
  rootWidget->SetBounds(0, 0, clientWidth, clientHeight);
  if (uiRoot) {
    uiRoot->SetRoot(rootWidget);
    uiRoot->window = mainWindow;
    uiRoot->font = smallFont;
  }
  velmo::VWidget* root = rootWidget;

  titleBar = Make<velmo::TitleBar>(root);
  if (titleBar) {
    titleBar->title = VString(Tr("墨舟远程 · VNC / RDP"));
    titleBar->font = titleFont;
    titleBar->window = mainWindow;
    const int buttonWidth = Scaled(46);
    titleBar->buttonWidth = buttonWidth < 1 ? 46 : buttonWidth;
    titleBar->titleMargin = 48;
  }
  titleLogo = Make<LogoView>(titleBar);
  if (titleLogo) {
    titleLogo->tooltip = VString(Tr("关于墨舟远程"));
    titleLogo->onClick = [](void*, const VUIEvent&) { ShowAboutPanel(); };
    titleLogo->userData = nullptr;
  }

  toolbarPanel = Make<BackgroundPanel>(root);
  velmo::VWidget* bar = toolbarPanel;
  sidebarButton = MakeButton(bar, "侧边栏", 1, uiFont, [](void*, const VUIEvent&) { ToggleSidebar(); });
  if (sidebarButton) sidebarButton->isActive = sidebarVisible;
  scanButton = MakeButton(bar, "扫描局域网", 2, uiFont, [](void*, const VUIEvent&) { ToggleLanScan(); });
  newButton = MakeButton(bar, "+ 新建", 3, uiFont, [](void*, const VUIEvent&) { OnNewBookmark(); });
  connectButton =
      MakeButton(bar, "立即连接", 4, uiFont, [](void*, const VUIEvent&) { OnConnectClicked(); });
  if (connectButton) connectButton->isPrimary = true;
  saveButton = MakeButton(bar, "保存配置", 6, uiFont, [](void*, const VUIEvent&) { OnSaveBookmark(); });
  deleteButton = MakeButton(bar, "删除", 7, uiFont, [](void*, const VUIEvent&) { OnDeleteBookmark(); });
  fitButton = MakeButton(bar, "适应窗口", 8, uiFont, [](void*, const VUIEvent&) { ToggleFitToWindow(); });
  if (fitButton) fitButton->isActive = true;
  uploadButton = MakeButton(bar, "上传文件", 10, uiFont, [](void*, const VUIEvent&) { OnUploadCommand(0); });
  screenshotButton =
      MakeButton(bar, "保存远端桌面截图", 11, uiFont, [](void*, const VUIEvent&) { OnSaveScreenshot(); });
  macControlButton =
      MakeButton(bar, "Mac 控制 ▾", 12, uiFont, [](void*, const VUIEvent&) { OnControlMenu(); });
  if (macControlButton) macControlButton->hasDropDown = true;
  fullscreenButton = MakeButton(bar, "全屏", 13, uiFont, [](void*, const VUIEvent&) { ToggleFullscreen(); });
  themeButton = MakeButton(bar, isDark ? "亮色" : "暗色", isDark ? 14 : 15, uiFont,
                           [](void*, const VUIEvent&) { ToggleTheme(); });
  if (themeButton) themeButton->isActive = false;
  languageButton = MakeButton(bar, "中/EN", 16, uiFont, [](void*, const VUIEvent&) { ToggleLanguage(); });
  aboutButton = MakeButton(bar, "关于", 17, uiFont, [](void*, const VUIEvent&) { ShowAboutPanel(); });

  sidebarPanel = Make<SidebarPanel>(root);
  if (sidebarPanel) sidebarPanel->visible = sidebarVisible;
  velmo::VWidget* side = sidebarPanel;
  sidebarScanButton =
      MakeButton(side, "扫描局域网", 2, smallFont, [](void*, const VUIEvent&) { ToggleLanScan(); });
  sidebarNewButton = MakeButton(side, "+ 新建", 3, smallFont, [](void*, const VUIEvent&) { OnNewBookmark(); });
  bookmarkList = Make<velmo::ListBox>(side);
  if (bookmarkList) {
    bookmarkList->font = uiFont;
    bookmarkList->rowHeight = Scaled(28);
    bookmarkList->SetOnChange([](int row, void*) { OnSidebarSelect(row); }, nullptr);
  }
  nameEdit = MakeEdit(side, Tr("可选备注名"), 8);
  hostEdit = MakeEdit(side, Tr("Mac IP 或域名"), 8);
  portEdit = MakeEdit(side, "5900", 6);
  if (portEdit) portEdit->SetText(VString("5900"));
  userEdit = MakeEdit(side, Tr("macOS 系统用户名"), 8);
  passwordEdit = MakeEdit(side, Tr("输入登录密码"), 8);
  if (passwordEdit) passwordEdit->password = true;
  showPasswordButton =
      MakeButton(side, "显示", 18, smallFont, [](void*, const VUIEvent&) { TogglePasswordVisible(); });
  sidebarConnectButton =
      MakeButton(side, "立即连接", 4, uiFont, [](void*, const VUIEvent&) { OnConnectClicked(); });
  if (sidebarConnectButton) sidebarConnectButton->isPrimary = true;
  sidebarSaveButton = MakeButton(side, "保存配置", 6, uiFont, [](void*, const VUIEvent&) { OnSaveBookmark(); });
  sidebarDeleteButton = MakeButton(side, "删除", 7, uiFont, [](void*, const VUIEvent&) { OnDeleteBookmark(); });
  authCombo = MakeCombo(side, kAuthRows, 5);
  if (authCombo) authCombo->SetOnChange([](int, void*) { OnAuthModeChanged(); }, nullptr);
  depthCombo = MakeCombo(side, kDepthRows, 2);

  remoteCanvas = Make<VNCCanvas>(root);
  if (remoteCanvas) remoteCanvas->fitToWindow = true;
  statusLabel = MakeLabel(root, Tr("未连接 — 请在左侧输入远程主机地址并连接"));
  infoLabel = MakeLabel(root, "RFB 3.8 / Apple ARD 30 · ZRLE Hardware Accelerated");

  controlMenu = Make<velmo::Menu>(root);
  if (controlMenu) {
    controlMenu->font = uiFont;
    controlMenu->itemHeight = Scaled(30);
    controlMenu->marginX = Scaled(14);
    controlMenu->menuRadius = Scaled(8);
    controlMenu->minWidth = Scaled(240);
    if (uiRoot) velmo::AttachPopupRoot(controlMenu, uiRoot);
  }

  aboutPanel = new AboutPanel();
  aboutLogo = Make<LogoView>(aboutPanel);
  websiteLink = Make<VNCWebsiteLink>(aboutPanel);
  if (websiteLink) websiteLink->tooltip = VString(Tr("访问官方网站"));
  aboutCloseButton =
      MakeButton(aboutPanel, "关闭", 20, uiFont, [](void*, const VUIEvent&) { HideAboutPanel(); });
  aboutOverlay = Make<velmo::ModalOverlay>(root);
  if (aboutOverlay) {
    aboutOverlay->SetBounds(0, 0, clientWidth, clientHeight);
    aboutOverlay->panelWidth = Scaled(400);
    aboutOverlay->panelHeight = Scaled(316);
    aboutOverlay->SetContent(aboutPanel);
    aboutOverlay->onOutsideClick = [](void*) { HideAboutPanel(); };
    aboutOverlay->outsideClickData = nullptr;
    aboutOverlay->visible = false;
  }

  // The host-key question; a press outside the card answers nothing.
  hostKeyPanel = new HostKeyPanel();
  hostKeyTrustButton = MakeTextButton(hostKeyPanel, "信任并上传",
                                      [](void*, const VUIEvent&) { AnswerHostKeyQuestionFromUi(true); });
  hostKeyCancelButton = MakeTextButton(hostKeyPanel, "取消",
                                       [](void*, const VUIEvent&) { AnswerHostKeyQuestionFromUi(false); });
  hostKeyOverlay = Make<velmo::ModalOverlay>(root);
  if (hostKeyOverlay) {
    hostKeyOverlay->SetBounds(0, 0, clientWidth, clientHeight);
    hostKeyOverlay->panelWidth = Scaled(kHostKeyPanelWidth);
    hostKeyOverlay->panelHeight = Scaled(kHostKeyPanelHeight);
    hostKeyOverlay->SetContent(hostKeyPanel);
    hostKeyOverlay->visible = false;
  }
  // The window can now answer an upload's host-key question: first use asks
  // instead of refusing.
  if (VNCSession* session = AppSession()) session->EnableHostKeyQuestions(true);
}

void DestroyWidgetTree() {
  if (VNCSession* session = AppSession()) {
    session->EnableHostKeyQuestions(false);
    session->AnswerHostKeyQuestion(false);
  }
  if (uiRoot && uiRoot->rootWidget == rootWidget) uiRoot->SetRoot(nullptr);
  Destroy(hostKeyOverlay);
  Destroy(hostKeyCancelButton);
  Destroy(hostKeyTrustButton);
  Destroy(hostKeyPanel);
  Destroy(aboutOverlay);
  Destroy(aboutCloseButton);
  Destroy(websiteLink);
  Destroy(aboutLogo);
  Destroy(aboutPanel);
  Destroy(controlMenu);
  Destroy(infoLabel);
  Destroy(statusLabel);
  Destroy(remoteCanvas);
  Destroy(depthCombo);
  Destroy(authCombo);
  Destroy(passwordEdit);
  Destroy(userEdit);
  Destroy(portEdit);
  Destroy(hostEdit);
  Destroy(nameEdit);
  Destroy(bookmarkList);
  IconButton** buttons[] = {&sidebarDeleteButton, &sidebarSaveButton, &sidebarConnectButton,
                            &showPasswordButton,  &sidebarNewButton,  &sidebarScanButton,
                            &aboutButton,         &languageButton,    &themeButton,
                            &fullscreenButton,    &macControlButton,  &screenshotButton,
                            &uploadButton,        &fitButton,         &deleteButton,
                            &saveButton,          &connectButton,     &newButton,
                            &scanButton,          &sidebarButton};
  for (IconButton** button : buttons) Destroy(*button);
  Destroy(sidebarPanel);
  Destroy(toolbarPanel);
  Destroy(titleLogo);
  Destroy(titleBar);
  Destroy(rootWidget);
}

}  // namespace tavrix
