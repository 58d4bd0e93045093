// The main window's widget tree built in-process (no window, no fonts): the
// placement of every widget for several client sizes at scales 1 and 2, the
// host form against saved hosts, the sidebar rows, the title-bar hit test
// and the relabelling after a language change. Expected rectangles are
// worked out by hand from the window's design rules, not by our code.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VAllocator.h"
#include "VEdit.h"
#include "VGlobals.h"
#include "VLanguage.h"
#include "VListControls.h"
#include "VMenu.h"
#include "VModalOverlay.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCBookmarks.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VNCUiTexts.h"
#include "VTitleBar.h"

using namespace tavrix;
using velmo::VString;
using velmo::VWidget;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

Rect Bounds(const VWidget* w) { return w ? Rect{w->x, w->y, w->width, w->height} : Rect{-1, -1, -1, -1}; }

// Builds the tree before each test and destroys it after.
class AppTree : public ::testing::Test {
 protected:
  // The process-wide objects (saved hosts, session, themes) that the
  // program entry would have built.
  static void SetUpTestSuite() {
    velmo::RuntimeInit();
    velmo::RunStaticInitializers();
  }
  void SetUp() override {
    uiScale = 1.0f;
    sidebarVisible = true;
    isDark = true;
    velmo::SetTranslationTable(kUiTexts, kUiTextCount);
    velmo::SetLanguage(velmo::Language_Chinese);
  }
  void Build(float scale, int w, int h) {
    uiScale = scale;
    BuildWidgetTree(w, h);
    ASSERT_NE(rootWidget, nullptr);
  }
  void TearDown() override {
    DestroyWidgetTree();
    uiScale = 1.0f;
    sidebarVisible = true;
    velmo::SetLanguage(velmo::Language_Auto);
    while (gBookmarks->Count() > 0) gBookmarks->Remove(0);
  }
};

struct Placement {
  const char* name;
  VWidget* const* handle;
  Rect expected;
};

#define H(name) #name, reinterpret_cast<VWidget* const*>(&name)

// 1320 x 820 at scale 1 (the default window).
const std::vector<Placement> kDefault1 = {
    {H(titleBar), {0, 0, 1320, 38}},
    {H(titleLogo), {10, 5, 28, 28}},
    {H(toolbarPanel), {0, 38, 1320, 40}},
    {H(sidebarButton), {10, 5, 34, 30}},
    {H(scanButton), {61, 5, 34, 30}},
    {H(newButton), {101, 5, 34, 30}},
    {H(connectButton), {141, 5, 34, 30}},
    {H(saveButton), {181, 5, 34, 30}},
    {H(deleteButton), {221, 5, 34, 30}},
    {H(fitButton), {272, 5, 34, 30}},
    {H(uploadButton), {312, 5, 34, 30}},
    {H(screenshotButton), {352, 5, 34, 30}},
    {H(macControlButton), {392, 5, 44, 30}},
    {H(fullscreenButton), {442, 5, 34, 30}},
    {H(themeButton), {1196, 5, 34, 30}},
    {H(languageButton), {1236, 5, 34, 30}},
    {H(aboutButton), {1276, 5, 34, 30}},
    {H(sidebarPanel), {10, 88, 308, 696}},
    {H(sidebarScanButton), {230, 6, 30, 26}},
    {H(sidebarNewButton), {266, 6, 30, 26}},
    {H(bookmarkList), {12, 38, 284, 322}},
    {H(nameEdit), {56, 420, 240, 30}},
    {H(hostEdit), {56, 458, 170, 30}},
    {H(portEdit), {232, 458, 64, 30}},
    {H(authCombo), {56, 496, 240, 30}},
    {H(userEdit), {56, 534, 240, 30}},
    {H(passwordEdit), {56, 572, 202, 30}},
    {H(showPasswordButton), {264, 572, 32, 30}},
    {H(depthCombo), {56, 610, 240, 30}},
    {H(sidebarConnectButton), {12, 652, 184, 32}},
    {H(sidebarSaveButton), {204, 652, 42, 32}},
    {H(sidebarDeleteButton), {254, 652, 42, 32}},
    {H(remoteCanvas), {328, 88, 982, 696}},
    {H(statusLabel), {10, 797, 660, 22}},
    {H(infoLabel), {670, 797, 640, 22}},
    {H(aboutOverlay), {0, 0, 1320, 820}},
    {H(aboutLogo), {168, 22, 64, 64}},
    {H(websiteLink), {90, 222, 220, 24}},
    {H(aboutCloseButton), {160, 266, 80, 32}},
};

// The smallest window, 960 x 640 at scale 1: the list gets 516 - 374 = 142.
const std::vector<Placement> kMinimum1 = {
    {H(themeButton), {836, 5, 34, 30}},
    {H(aboutButton), {916, 5, 34, 30}},
    {H(sidebarPanel), {10, 88, 308, 516}},
    {H(bookmarkList), {12, 38, 284, 142}},
    {H(nameEdit), {56, 240, 240, 30}},
    {H(depthCombo), {56, 430, 240, 30}},
    {H(sidebarConnectButton), {12, 472, 184, 32}},
    {H(remoteCanvas), {328, 88, 622, 516}},
    {H(statusLabel), {10, 617, 480, 22}},
    {H(infoLabel), {490, 617, 460, 22}},
};

// A client area far too small: the canvas keeps 200 x 200 and the list 84,
// overrunning the window.
const std::vector<Placement> kTiny1 = {
    {H(sidebarPanel), {10, 88, 308, 200}},
    {H(bookmarkList), {12, 38, 284, 84}},
    {H(nameEdit), {56, 182, 240, 30}},
    {H(remoteCanvas), {328, 88, 200, 200}},
    {H(themeButton), {176, 5, 34, 30}},
    {H(statusLabel), {10, 177, 150, 22}},
    {H(infoLabel), {160, 177, 130, 22}},
};

// 2640 x 1640 at scale 2.
const std::vector<Placement> kDefault2 = {
    {H(titleBar), {0, 0, 2640, 76}},
    {H(titleLogo), {20, 10, 56, 56}},
    {H(toolbarPanel), {0, 76, 2640, 80}},
    {H(sidebarButton), {20, 10, 68, 60}},
    {H(scanButton), {121, 10, 68, 60}},
    {H(newButton), {201, 10, 68, 60}},
    {H(deleteButton), {441, 10, 68, 60}},
    {H(fitButton), {542, 10, 68, 60}},
    {H(uploadButton), {622, 10, 68, 60}},
    {H(macControlButton), {782, 10, 88, 60}},
    {H(fullscreenButton), {882, 10, 68, 60}},
    {H(themeButton), {2392, 10, 68, 60}},
    {H(languageButton), {2472, 10, 68, 60}},
    {H(aboutButton), {2552, 10, 68, 60}},
    {H(sidebarPanel), {20, 176, 616, 1392}},
    {H(sidebarScanButton), {460, 12, 60, 52}},
    {H(sidebarNewButton), {532, 12, 60, 52}},
    {H(bookmarkList), {24, 76, 568, 644}},
    {H(nameEdit), {112, 840, 480, 60}},
    {H(hostEdit), {112, 916, 340, 60}},
    {H(portEdit), {464, 916, 128, 60}},
    {H(passwordEdit), {112, 1144, 404, 60}},
    {H(showPasswordButton), {528, 1144, 64, 60}},
    {H(depthCombo), {112, 1220, 480, 60}},
    {H(sidebarConnectButton), {24, 1304, 368, 64}},
    {H(sidebarSaveButton), {408, 1304, 84, 64}},
    {H(sidebarDeleteButton), {508, 1304, 84, 64}},
    {H(remoteCanvas), {656, 176, 1964, 1392}},
    {H(statusLabel), {20, 1594, 1320, 44}},
    {H(infoLabel), {1340, 1594, 1280, 44}},
    {H(aboutLogo), {336, 44, 128, 128}},
    {H(websiteLink), {180, 444, 440, 48}},
    {H(aboutCloseButton), {320, 532, 160, 64}},
};

void ExpectPlacements(const std::vector<Placement>& table) {
  for (const Placement& p : table) EXPECT_EQ(Bounds(*p.handle), p.expected) << p.name;
}

TEST_F(AppTree, LayoutDefaultWindowScale1) {
  Build(1.0f, 1320, 820);
  LayoutWindow(1320, 820);
  ExpectPlacements(kDefault1);
  EXPECT_EQ(toolbarPanel->separatorCount, 3);
  EXPECT_EQ(toolbarPanel->separatorX[0], 52);
  EXPECT_EQ(toolbarPanel->separatorX[1], 263);
  EXPECT_EQ(toolbarPanel->separatorX[2], 1188);
  const SidebarLayout& s = sidebarPanel->layout;
  EXPECT_EQ(s.listCardTop, 0);
  EXPECT_EQ(s.listCardHeight, 372);
  EXPECT_EQ(s.formCardTop, 382);
  EXPECT_EQ(s.formCardHeight, 314);
  EXPECT_EQ(s.labelX, 14);
  const int rows[6] = {420, 458, 496, 534, 572, 610};
  for (int k = 0; k < 6; k++) EXPECT_EQ(s.labelRows[k], rows[k]) << k;
}

TEST_F(AppTree, LayoutMinimumWindowScale1) {
  Build(1.0f, 960, 640);
  LayoutWindow(960, 640);
  ExpectPlacements(kMinimum1);
  EXPECT_EQ(toolbarPanel->separatorCount, 3);
  EXPECT_EQ(sidebarPanel->layout.listCardHeight, 192);
  EXPECT_EQ(sidebarPanel->layout.formCardTop, 202);
  EXPECT_EQ(sidebarPanel->layout.formCardHeight, 314);
}

TEST_F(AppTree, LayoutTinyWindowKeepsMinimaAndDropsThirdSeparator) {
  Build(1.0f, 300, 200);
  LayoutWindow(300, 200);
  ExpectPlacements(kTiny1);
  EXPECT_EQ(toolbarPanel->separatorCount, 2);
  EXPECT_EQ(sidebarPanel->layout.formCardHeight, 314);
}

TEST_F(AppTree, LayoutDefaultWindowScale2) {
  Build(2.0f, 2640, 1640);
  LayoutWindow(2640, 1640);
  ExpectPlacements(kDefault2);
  EXPECT_EQ(toolbarPanel->separatorCount, 3);
  EXPECT_EQ(toolbarPanel->separatorX[0], 104);
  EXPECT_EQ(toolbarPanel->separatorX[1], 525);
  EXPECT_EQ(toolbarPanel->separatorX[2], 2376);
  EXPECT_EQ(sidebarPanel->layout.listCardHeight, 744);
  EXPECT_EQ(sidebarPanel->layout.formCardTop, 764);
  EXPECT_EQ(sidebarPanel->layout.labelX, 28);
  EXPECT_EQ(titleBar->buttonWidth, 92);
  EXPECT_EQ(aboutOverlay->panelWidth, 800);
  EXPECT_EQ(aboutOverlay->panelHeight, 632);
  EXPECT_EQ(controlMenu->itemHeight, 60);
  EXPECT_EQ(controlMenu->marginX, 28);
  EXPECT_EQ(controlMenu->menuRadius, 16);
  EXPECT_EQ(controlMenu->minWidth, 480);
  EXPECT_EQ(authCombo->rowHeight, 52);
  EXPECT_EQ(bookmarkList->rowHeight, 56);
  EXPECT_EQ(nameEdit->innerMargin, 16);
  EXPECT_EQ(portEdit->innerMargin, 12);
}

TEST_F(AppTree, LayoutHiddenSidebarAndIdempotence) {
  Build(1.0f, 1320, 820);
  LayoutWindow(1320, 820);
  const Rect sidebarBefore = Bounds(sidebarPanel);
  sidebarVisible = false;
  LayoutWindow(1200, 700);
  // The canvas starts at the margin and spans the width less both margins.
  EXPECT_EQ(Bounds(remoteCanvas), (Rect{10, 88, 1180, 576}));
  EXPECT_EQ(Bounds(sidebarPanel), sidebarBefore);
  sidebarVisible = true;
  LayoutWindow(1320, 820);
  LayoutWindow(1320, 820);
  ExpectPlacements(kDefault1);
  // A non-positive side changes nothing.
  LayoutWindow(0, 500);
  LayoutWindow(500, -1);
  ExpectPlacements(kDefault1);
}

struct TreeRow {
  const char* name;
  IconButton* const* handle;
  VWidget* const* parent;
  int icon;
  const char* text;
  bool primary, active, dropDown;
};

TEST_F(AppTree, ButtonsCarryTheirIconsTextsAndLooks) {
  Build(1.0f, 1320, 820);
  VWidget* const* bar = reinterpret_cast<VWidget* const*>(&toolbarPanel);
  VWidget* const* side = reinterpret_cast<VWidget* const*>(&sidebarPanel);
  VWidget* const* about = reinterpret_cast<VWidget* const*>(&aboutPanel);
  const TreeRow rows[] = {
      {"sidebar", &sidebarButton, bar, 1, "侧边栏", false, true, false},
      {"scan", &scanButton, bar, 2, "扫描局域网", false, false, false},
      {"new", &newButton, bar, 3, "+ 新建", false, false, false},
      {"connect", &connectButton, bar, 4, "立即连接", true, false, false},
      {"save", &saveButton, bar, 6, "保存配置", false, false, false},
      {"delete", &deleteButton, bar, 7, "删除", false, false, false},
      {"fit", &fitButton, bar, 8, "适应窗口", false, true, false},
      {"upload", &uploadButton, bar, 10, "上传文件", false, false, false},
      {"screenshot", &screenshotButton, bar, 11, "保存远端桌面截图", false, false, false},
      {"control", &macControlButton, bar, 12, "Mac 控制 ▾", false, false, true},
      {"fullscreen", &fullscreenButton, bar, 13, "全屏", false, false, false},
      {"theme", &themeButton, bar, 14, "亮色", false, false, false},
      {"language", &languageButton, bar, 16, "中/EN", false, false, false},
      {"about", &aboutButton, bar, 17, "关于", false, false, false},
      {"sidebar scan", &sidebarScanButton, side, 2, "扫描局域网", false, false, false},
      {"sidebar new", &sidebarNewButton, side, 3, "+ 新建", false, false, false},
      {"show password", &showPasswordButton, side, 18, "显示", false, false, false},
      {"sidebar connect", &sidebarConnectButton, side, 4, "立即连接", true, false, false},
      {"sidebar save", &sidebarSaveButton, side, 6, "保存配置", false, false, false},
      {"sidebar delete", &sidebarDeleteButton, side, 7, "删除", false, false, false},
      {"about close", &aboutCloseButton, about, 20, "关闭", false, false, false},
  };
  for (const TreeRow& r : rows) {
    IconButton* b = *r.handle;
    ASSERT_NE(b, nullptr) << r.name;
    EXPECT_EQ(static_cast<VWidget*>(b->parent), *r.parent) << r.name;
    EXPECT_EQ(b->icon, r.icon) << r.name;
    EXPECT_EQ(S(b->text), r.text) << r.name;
    EXPECT_EQ(S(b->tooltip), r.text) << r.name;
    EXPECT_EQ(b->isPrimary, r.primary) << r.name;
    EXPECT_EQ(b->isActive, r.active) << r.name;
    EXPECT_EQ(b->hasDropDown, r.dropDown) << r.name;
    EXPECT_NE(b->onClick, nullptr) << r.name;
  }
  // Painting order: the overlays are the last children of the root, so they
  // cover everything, the host-key question even the about card; the canvas
  // comes after both panels.
  ASSERT_GT(rootWidget->children.count, 1);
  EXPECT_EQ(rootWidget->children.items[rootWidget->children.count - 1], hostKeyOverlay);
  EXPECT_EQ(rootWidget->children.items[rootWidget->children.count - 2], aboutOverlay);
  EXPECT_FALSE(hostKeyOverlay->visible);
  EXPECT_EQ(hostKeyOverlay->content, hostKeyPanel);
  EXPECT_EQ(rootWidget->children.items[0], titleBar);
  EXPECT_FALSE(aboutOverlay->visible);
  EXPECT_EQ(aboutOverlay->content, aboutPanel);
  EXPECT_TRUE(passwordEdit->password);
  EXPECT_EQ(S(portEdit->text), "5900");
  EXPECT_EQ(authCombo->items.count, 5);
  EXPECT_EQ(depthCombo->items.count, 2);
  EXPECT_EQ(authCombo->selected, 0);
  EXPECT_EQ(bookmarkList->rowHeight, 28);
  EXPECT_EQ(S(infoLabel->text), "RFB 3.8 / Apple ARD 30 · ZRLE Hardware Accelerated");
  EXPECT_TRUE(remoteCanvas->fitToWindow);
}

TEST_F(AppTree, LightThemeStartsWithTheDarkSwitch) {
  isDark = false;
  Build(1.0f, 1320, 820);
  EXPECT_EQ(themeButton->icon, 15);
  EXPECT_EQ(S(themeButton->text), "暗色");
  isDark = true;
}

// ---- host form -----------------------------------------------------------

TEST_F(AppTree, SavedHostChoosesTheAuthenticationRow) {
  Build(1.0f, 1320, 820);
  struct Case {
    int authPref, port, row;
    const char* portText;
  } cases[] = {
      {0, 5900, 0, "5900"},   {0, 3389, 1, "3389"},  {100, 3389, 1, "3389"}, {30, 5900, 2, "5900"},
      {2, 5901, 3, "5901"},   {1, 5900, 4, "5900"},  {77, 5905, 0, "5905"},  {100, 13389, 1, "13389"},
  };
  for (const Case& c : cases) {
    Bookmark b;
    b.id = "bm_7";
    b.host = "10.1.2.3";
    b.authPref = c.authPref;
    b.port = c.port;
    LoadBookmarkIntoForm(&b);
    EXPECT_EQ(authCombo->selected, c.row) << c.authPref << " " << c.port;
    EXPECT_EQ(S(portEdit->text), c.portText) << c.authPref << " " << c.port;
    EXPECT_EQ(S(*currentBookmarkId), "bm_7");
  }
}

TEST_F(AppTree, FormToBookmarkMapsRowsAndRepairsPorts) {
  Build(1.0f, 1320, 820);
  struct Case {
    int row;
    const char* port;
    int authPref, storedPort;
  } cases[] = {
      {0, "5900", 0, 5900},     {0, "3389", 100, 3389}, {1, "3389", 100, 3389}, {1, "0", 100, 3389},
      {1, "65536", 100, 3389},  {0, "70000", 0, 5900},  {0, "abc", 0, 5900},    {2, "5901", 30, 5901},
      {3, "", 2, 5900},         {4, "-5", 1, 5900},     {1, "65535", 100, 65535}, {0, "1", 0, 1},
  };
  for (const Case& c : cases) {
    NewBookmarkForm();
    authCombo->SetSelected(c.row);
    portEdit->SetText(VString(c.port));
    Bookmark out;
    FormToBookmark(out);
    EXPECT_EQ(out.authPref, c.authPref) << c.row << " '" << c.port << "'";
    EXPECT_EQ(out.port, c.storedPort) << c.row << " '" << c.port << "'";
    EXPECT_TRUE(out.id.IsEmpty());
  }
}

TEST_F(AppTree, FormRoundTripKeepsEveryFieldAndTheSavedPassword) {
  Build(1.0f, 1320, 820);
  Bookmark b;
  b.id = "bm_3";
  b.name = "Studio";
  b.host = "studio.local";
  b.port = 5901;
  b.username = "mirel";
  b.password = "s3cret pass";
  b.authPref = 30;
  b.colorDepth = 16;
  b.keyMapMode = 1;
  b.scaleToFit = false;
  b.allowUnencryptedRdp = true;
  LoadBookmarkIntoForm(&b);
  // The saved host's own password survives the form (the field keeps a copy).
  EXPECT_EQ(S(b.password), "s3cret pass");
  EXPECT_NE(passwordEdit->text.Data(), b.password.Data());
  EXPECT_TRUE(passwordEdit->password);
  EXPECT_EQ(depthCombo->selected, 1);
  EXPECT_EQ(keyMapMode, 1);
  EXPECT_FALSE(remoteCanvas->fitToWindow);
  EXPECT_EQ(fitButton->icon, 9);
  EXPECT_FALSE(fitButton->isActive);
  EXPECT_EQ(S(fitButton->text), "1:1 像素");
  EXPECT_EQ(showPasswordButton->icon, 18);

  Bookmark out;
  FormToBookmark(out);
  EXPECT_EQ(S(out.id), "bm_3");
  EXPECT_EQ(S(out.name), "Studio");
  EXPECT_EQ(S(out.host), "studio.local");
  EXPECT_EQ(out.port, 5901);
  EXPECT_EQ(S(out.username), "mirel");
  EXPECT_EQ(S(out.password), "s3cret pass");
  EXPECT_NE(out.password.Data(), passwordEdit->text.Data());
  EXPECT_EQ(out.authPref, 30);
  EXPECT_EQ(out.colorDepth, 16);
  EXPECT_EQ(out.keyMapMode, 1);
  EXPECT_FALSE(out.scaleToFit);
  EXPECT_TRUE(out.allowUnencryptedRdp);
  EXPECT_FALSE(out.viewOnly);

  NewBookmarkForm();
  EXPECT_TRUE(currentBookmarkId->IsEmpty());
  EXPECT_FALSE(formAllowUnencryptedRdp);
  EXPECT_TRUE(nameEdit->text.IsEmpty());
  EXPECT_TRUE(hostEdit->text.IsEmpty());
  EXPECT_TRUE(passwordEdit->text.IsEmpty());
  EXPECT_EQ(S(portEdit->text), "5900");
  EXPECT_EQ(authCombo->selected, 0);
  EXPECT_EQ(depthCombo->selected, 0);
  EXPECT_EQ(bookmarkList->selected, -1);
  EXPECT_EQ(S(b.password), "s3cret pass");
}

TEST_F(AppTree, AuthRowAdaptsFieldsAndPort) {
  Build(1.0f, 1320, 820);
  struct Case {
    int row;
    const char* before;
    const char* after;
    bool userOn, passwordOn;
    const char* hostHint;
  } cases[] = {
      {1, "", "3389", true, true, "Windows IP 或域名"},  {1, "5900", "3389", true, true, "Windows IP 或域名"},
      {1, "5901", "5901", true, true, "Windows IP 或域名"}, {0, "3389", "5900", true, true, "Mac IP 或域名"},
      {0, "", "5900", true, true, "Mac IP 或域名"},        {2, "3389", "5900", true, true, "Mac IP 或域名"},
      {3, "1234", "1234", false, true, "Mac IP 或域名"},   {4, "3389", "5900", false, false, "Mac IP 或域名"},
  };
  for (const Case& c : cases) {
    authCombo->selected = c.row;
    portEdit->SetText(VString(c.before));
    UpdateAuthLabels();
    EXPECT_EQ(S(portEdit->text), c.after) << c.row << " " << c.before;
    EXPECT_EQ(userEdit->IsEnabled(), c.userOn) << c.row;
    EXPECT_EQ(passwordEdit->IsEnabled(), c.passwordOn) << c.row;
    EXPECT_EQ(S(hostEdit->placeholder), c.hostHint) << c.row;
    EXPECT_EQ(S(portEdit->placeholder), c.row == 1 ? "3389" : "5900") << c.row;
    EXPECT_EQ(S(userEdit->placeholder), c.row == 1 ? "Windows 账号 (支持 域\\用户名)" : "macOS 系统用户名");
    EXPECT_EQ(S(macControlButton->text), c.row == 1 ? "Win 控制 ▾" : "Mac 控制 ▾") << c.row;
  }
}

TEST_F(AppTree, PasswordMaskUsesAPrivateCopy) {
  Build(1.0f, 1320, 820);
  SetPasswordMasked(passwordEdit, false);
  VString shared("hunter2");
  passwordEdit->text = shared;  // shares the buffer
  ASSERT_EQ(passwordEdit->text.Data(), shared.Data());
  SetPasswordMasked(passwordEdit, true);
  EXPECT_TRUE(passwordEdit->password);
  EXPECT_NE(passwordEdit->text.Data(), shared.Data());
  EXPECT_EQ(S(passwordEdit->text), "hunter2");
  SetPasswordMasked(nullptr, true);  // ignored
}

// ---- sidebar list --------------------------------------------------------

TEST_F(AppTree, SidebarRowsNameTheProtocolAndHost) {
  Build(1.0f, 1320, 820);
  struct Case {
    const char* name;
    const char* host;
    int port, authPref;
    const char* row;
  } cases[] = {
      {"Studio", "10.0.0.5", 5900, 0, "[VNC] Studio (10.0.0.5)"},
      {"", "10.0.0.6", 5900, 30, "[VNC] 10.0.0.6"},
      {"10.0.0.7", "10.0.0.7", 5900, 0, "[VNC] 10.0.0.7"},
      {"Win", "10.0.0.8", 3389, 0, "[RDP] Win (10.0.0.8)"},
      {"Win2", "w2.example", 4000, 100, "[RDP] Win2 (w2.example)"},
      {"OnlyName", "", 5900, 2, "[VNC] OnlyName"},
      {"", "", 3389, 1, "[VNC] "},
  };
  // Straight into the store: Upsert would name a nameless host.
  int n = 0;
  for (const Case& c : cases) {
    Bookmark& b = gBookmarks->items[n++];
    b.Reset();
    b.id.Format("bm_%d", n);
    b.name = c.name;
    b.host = c.host;
    b.port = c.port;
    b.authPref = c.authPref;
  }
  gBookmarks->count = n;
  RefreshSidebarList();
  ASSERT_EQ(bookmarkList->items.count, n);
  for (int i = 0; i < n; i++) EXPECT_EQ(S(bookmarkList->items.items[i]), cases[i].row) << i;
  // The selection survives a refresh when the row still exists.
  bookmarkList->selected = 2;
  RefreshSidebarList();
  EXPECT_EQ(bookmarkList->selected, 2);
  while (gBookmarks->Count() > 1) gBookmarks->Remove(0);
  RefreshSidebarList();
  EXPECT_EQ(bookmarkList->items.count, 1);
  EXPECT_EQ(bookmarkList->selected, -1);
}

// ---- title bar -------------------------------------------------------------

TEST_F(AppTree, TitleBarHitTestKeepsTheLogoAndOverlaysClickable) {
  Build(1.0f, 1320, 820);
  LayoutWindow(1320, 820);
  struct Case {
    int x, y, expected;
  } cases[] = {
      {600, 19, 1},   // caption
      {20, 19, 0},    // the logo opens the about panel
      {5, 19, 1},     // left of the logo
      {1300, 19, 0},  // close button
      {1250, 19, 0},  // maximise button
      {1200, 19, 0},  // minimise button
      {600, 50, 0},   // toolbar
      {600, 38, 0},   // just below the bar
      {600, 37, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TitleBarHitTest(c.x, c.y), c.expected) << c.x << "," << c.y;
  aboutOverlay->visible = true;
  EXPECT_EQ(TitleBarHitTest(600, 19), 0);
  aboutOverlay->visible = false;
  controlMenu->open = true;
  EXPECT_EQ(TitleBarHitTest(600, 19), 0);
  controlMenu->open = false;
  titleBar->visible = false;
  EXPECT_EQ(TitleBarHitTest(600, 19), 0);
  titleBar->visible = true;
  EXPECT_EQ(TitleBarHitTest(600, 19), 1);
}

// ---- language ----------------------------------------------------------------

std::string English(const char* source) {
  for (int i = 0; i < kUiTextCount; i++)
    if (std::string(kUiTexts[i].source) == source) return kUiTexts[i].translation;
  ADD_FAILURE() << "no row for " << source;
  return source;
}

struct Relabelled {
  const char* name;
  std::function<VString()> text;
  const char* source;
};

TEST_F(AppTree, RelabelFollowsTheLanguageBothWays) {
  Build(1.0f, 1320, 820);
  NewBookmarkForm();
  authCombo->SetSelected(2);
  const std::vector<Relabelled> table = {
      {"title", [] { return titleBar->title; }, "墨舟远程 · VNC / RDP"},
      {"host-key trust", [] { return hostKeyTrustButton->text; }, "信任并上传"},
      {"host-key cancel", [] { return hostKeyCancelButton->text; }, "取消"},
      {"logo tip", [] { return titleLogo->tooltip; }, "关于墨舟远程"},
      {"sidebar", [] { return sidebarButton->text; }, "侧边栏"},
      {"sidebar tip", [] { return sidebarButton->tooltip; }, "侧边栏"},
      {"scan", [] { return scanButton->text; }, "扫描局域网"},
      {"sidebar scan", [] { return sidebarScanButton->text; }, "扫描局域网"},
      {"new", [] { return newButton->text; }, "+ 新建"},
      {"sidebar new", [] { return sidebarNewButton->text; }, "+ 新建"},
      {"save", [] { return saveButton->text; }, "保存配置"},
      {"sidebar save", [] { return sidebarSaveButton->text; }, "保存配置"},
      {"delete", [] { return deleteButton->text; }, "删除"},
      {"sidebar delete", [] { return sidebarDeleteButton->tooltip; }, "删除"},
      {"fit", [] { return fitButton->text; }, "适应窗口"},
      {"upload", [] { return uploadButton->text; }, "上传文件"},
      {"screenshot", [] { return screenshotButton->text; }, "保存远端桌面截图"},
      {"fullscreen", [] { return fullscreenButton->text; }, "全屏"},
      {"theme", [] { return themeButton->text; }, "亮色"},
      {"language", [] { return languageButton->text; }, "中/EN"},
      {"about", [] { return aboutButton->text; }, "关于"},
      {"about close", [] { return aboutCloseButton->text; }, "关闭"},
      {"show password", [] { return showPasswordButton->text; }, "显示"},
      {"website", [] { return websiteLink->tooltip; }, "访问官方网站"},
      {"name hint", [] { return nameEdit->placeholder; }, "可选备注名"},
      {"password hint", [] { return passwordEdit->placeholder; }, "输入登录密码"},
      {"user hint", [] { return userEdit->placeholder; }, "macOS 系统用户名"},
      {"host hint", [] { return hostEdit->placeholder; }, "Mac IP 或域名"},
      {"control", [] { return macControlButton->text; }, "Mac 控制 ▾"},
      {"auth 0", [] { return authCombo->items.items[0]; }, "自动协商 (优先 macOS ARD)"},
      {"auth 1", [] { return authCombo->items.items[1]; }, "Windows 远程桌面 (RDP)"},
      {"auth 2", [] { return authCombo->items.items[2]; }, "macOS 系统账号 (ARD DH-AES)"},
      {"auth 3", [] { return authCombo->items.items[3]; }, "标准 VNC 密码 (DES)"},
      {"auth 4", [] { return authCombo->items.items[4]; }, "无密码 (None)"},
      {"depth 0", [] { return depthCombo->items.items[0]; }, "真彩色 32-bit (BGRA)"},
      {"depth 1", [] { return depthCombo->items.items[1]; }, "流畅 16-bit (RGB565)"},
  };
  velmo::SetLanguage(velmo::Language_English);
  RelabelWidgets();
  for (const Relabelled& r : table) EXPECT_EQ(S(r.text()), English(r.source)) << r.name;
  EXPECT_EQ(authCombo->selected, 2);
  EXPECT_EQ(depthCombo->selected, 0);
  EXPECT_EQ(S(titleBar->title), "TAVRIX · VNC / RDP Viewer");

  velmo::SetLanguage(velmo::Language_Chinese);
  RelabelWidgets();
  for (const Relabelled& r : table) EXPECT_EQ(S(r.text()), r.source) << r.name;
  EXPECT_EQ(authCombo->selected, 2);
}

}  // namespace
