// Definitions of the viewer's process-wide UI state.
#include "VNCAppState.h"

#include "VLanguage.h"
#include "VNCBookmarks.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIWindow.h"

namespace tavrix {

using velmo::VTheme;

constinit float uiScale = 1.0f;
constinit bool isDark = true;
constinit bool sidebarVisible = true;
constinit bool autoReconnect = true;
constinit int winWidth = 1320;
constinit int winHeight = 820;
constinit bool isFullscreen = false;

constinit velmo::VUIWindow* mainWindow = nullptr;
constinit velmo::VUIRoot* uiRoot = nullptr;
constinit velmo::VGLRenderer* uiRenderer = nullptr;
constinit velmo::VTrueType* uiFont = nullptr;
constinit velmo::VTrueType* smallFont = nullptr;
constinit velmo::VTrueType* titleFont = nullptr;
constinit velmo::VTexture* badgeTexture = nullptr;

constinit velmo::VWidget* rootWidget = nullptr;
constinit velmo::TitleBar* titleBar = nullptr;
constinit LogoView* titleLogo = nullptr;
constinit BackgroundPanel* toolbarPanel = nullptr;
constinit IconButton* sidebarButton = nullptr;
constinit IconButton* scanButton = nullptr;
constinit IconButton* newButton = nullptr;
constinit IconButton* connectButton = nullptr;
constinit IconButton* saveButton = nullptr;
constinit IconButton* deleteButton = nullptr;
constinit IconButton* fitButton = nullptr;
constinit IconButton* uploadButton = nullptr;
constinit IconButton* screenshotButton = nullptr;
constinit IconButton* macControlButton = nullptr;
constinit IconButton* fullscreenButton = nullptr;
constinit IconButton* themeButton = nullptr;
constinit IconButton* languageButton = nullptr;
constinit IconButton* aboutButton = nullptr;
constinit SidebarPanel* sidebarPanel = nullptr;
constinit IconButton* sidebarScanButton = nullptr;
constinit IconButton* sidebarNewButton = nullptr;
constinit velmo::ListBox* bookmarkList = nullptr;
constinit velmo::Edit* nameEdit = nullptr;
constinit velmo::Edit* hostEdit = nullptr;
constinit velmo::Edit* portEdit = nullptr;
constinit velmo::Edit* userEdit = nullptr;
constinit velmo::Edit* passwordEdit = nullptr;
constinit IconButton* showPasswordButton = nullptr;
constinit IconButton* sidebarConnectButton = nullptr;
constinit IconButton* sidebarSaveButton = nullptr;
constinit IconButton* sidebarDeleteButton = nullptr;
constinit velmo::ComboBox* authCombo = nullptr;
constinit velmo::ComboBox* depthCombo = nullptr;
constinit VNCCanvas* remoteCanvas = nullptr;
constinit velmo::Label* statusLabel = nullptr;
constinit velmo::Label* infoLabel = nullptr;
constinit velmo::Menu* controlMenu = nullptr;
constinit AboutPanel* aboutPanel = nullptr;
constinit LogoView* aboutLogo = nullptr;
constinit VNCWebsiteLink* websiteLink = nullptr;
constinit IconButton* aboutCloseButton = nullptr;
constinit velmo::ModalOverlay* aboutOverlay = nullptr;
constinit HostKeyPanel* hostKeyPanel = nullptr;
constinit velmo::Button* hostKeyTrustButton = nullptr;
constinit velmo::Button* hostKeyCancelButton = nullptr;
constinit velmo::ModalOverlay* hostKeyOverlay = nullptr;

VELMO_GLOBAL(VString, currentBookmarkId, velmo::kGlobalOrder_App);
constinit bool formAllowUnencryptedRdp = false;
constinit int keyMapMode = 0;

namespace {

struct AppThemes {
  VTheme dark;
  VTheme light;
  AppThemes() {
    dark.InitDark();
    light.InitLight();
  }
};

VELMO_GLOBAL(AppThemes, gThemes, velmo::kGlobalOrder_App);

}  // namespace

VTheme* DarkTheme() { return &gThemes->dark; }
VTheme* LightTheme() { return &gThemes->light; }

bool SaveCurrentUiPrefs(WriteFailure* failure) {
  UiPrefs prefs;
  prefs.isDark = isDark;
  // Fullscreen hides the sidebar only for as long as it lasts.
  prefs.sidebarVisible = sidebarVisible || isFullscreen;
  prefs.autoReconnect = autoReconnect;
  prefs.winWidth = winWidth;
  prefs.winHeight = winHeight;
  return SaveUiPrefs(gBookmarks->configDir, prefs, failure);
}

void RememberWindowSize(velmo::VUIWindow* window) {
  int w = 0, h = 0;
  if (!window || !window->GetRestoredClientSize(&w, &h)) return;
  if (uiScale > 0.0f && w >= Scaled(960) && h >= Scaled(640)) {
    winWidth = (int)(float(w) / uiScale + 0.5f);
    winHeight = (int)(float(h) / uiScale + 0.5f);
  }
}

VString PrimaryFontFiles() {
  VString files;
  int n = 0;
  const velmo::VSystemFontEntry* primary = velmo::SystemFontList(0, &n);
  for (int i = 0; i < n; i++) {
    if (i > 0) files.Append(", ");
    files.Append(velmo::SystemFontFileName(primary[i].file));
  }
  return files;
}

VString FontFolders() {
  VString text(velmo::SystemFontFolder());
  VString searched[16];
  const int n = velmo::SystemFontSearchFolders(searched, 16);
  for (int i = 0; i < n; i++) {
    if (!text.IsEmpty()) text.Append(", ");
    text.Append(searched[i]);
  }
  return text;
}

VString NoFontMessage() {
  VString searched[1];
  const bool several = velmo::SystemFontSearchFolders(searched, 1) > 0;
  VString text(velmo::Tr("找不到可用的界面字体，窗口无法显示文字。"));
  text.Append("\n\n");
  text.Append(several ? velmo::Tr("查找过的字体文件夹: ") : velmo::Tr("字体文件夹: "));
  text.Append(FontFolders());
  text.Append("\n");
  text.Append(velmo::Tr("查找的文件: "));
  text.Append(PrimaryFontFiles());
  return text;
}

}  // namespace tavrix
