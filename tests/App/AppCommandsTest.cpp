// The viewer's commands: connect, disconnect and cancel; sidebar selection
// with its double click; saving and deleting hosts; the theme, language,
// sidebar, password, fit and about switches; the two control-menu variants
// and what their entries do; screenshot, upload and update messages.
#include <vector>

#include "AppCommandsFixture.h"
#include "VNCSessionTestServer.h"
#include "VRfbAuth.h"
#include "VUpdateCheck.h"
#include "VMenu.h"
#include "VModalOverlay.h"
#include "VDirWalk.h"
#include "VOsLayer.h"
#include "VShellServices.h"

using namespace apptest;

namespace {

::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

using CommandsTest = AppTest;

void SaveHost(const char* name, const char* host, int port, const char* user = "") {
  nameEdit->SetText(VString(name));
  userEdit->SetText(VString(user));
  hostEdit->SetText(VString(host));
  portEdit->SetText(VString(std::to_string(port).c_str()));
  currentBookmarkId->Clear();
  OnSaveBookmark();
}

// ---- Connect button ------------------------------------------------------------------

TEST_F(CommandsTest, ConnectButtonSteps) {
  // Each session state, with and without a pending reconnection: what one
  // click does.
  enum Action { Started, Disconnected, Cancelled };
  struct {
    int state;
    bool pending;
    Action action;
  } cases[] = {
      {Session_Idle, false, Started},       {Session_Failed, false, Started},
      {Session_Idle, true, Cancelled},      {Session_Failed, true, Cancelled},
      {Session_Connecting, false, Disconnected}, {Session_ReadingVersion, false, Disconnected},
      {Session_Authenticating, false, Disconnected}, {Session_Connected, false, Disconnected},
      {Session_Connected, true, Disconnected},
  };
  for (auto& c : cases) {
    ClosingListener host;
    FillForm("127.0.0.1", host.port, "secret");
    ResetSyncState();
    ReconnectState& r = AppReconnectState();
    r.savedRequest.host = "old.example";
    r.savedRequest.password = "oldpw";
    r.wasConnected = true;
    r.attempts = 2;
    if (c.pending) r.deadlineMs = now + 1000;
    gSession->SetState(SessionState(c.state), VString("before"));
    gSession->SetStatusLine(VString());
    OnConnectClicked();
    SCOPED_TRACE(c.state * 10 + c.pending);
    EXPECT_EQ(r.deadlineMs, 0u);
    EXPECT_EQ(r.attempts, 0);
    EXPECT_FALSE(r.wasConnected);
    if (c.action == Started) {
      EXPECT_TRUE(WaitReal([&] { return host.Count() == 1; }));
      EXPECT_FALSE(r.userCancelled);
      EXPECT_TRUE(r.saveBookmarkOnConnect);
      EXPECT_EQ(Str(r.savedRequest.host), "127.0.0.1");
      EXPECT_EQ(r.savedRequest.port, host.port);
      EXPECT_EQ(r.savedRequest.sshPort, 22);
      EXPECT_EQ(r.savedRequest.shared, 1);
      EXPECT_EQ(Str(r.savedRequest.password), "secret");
      EXPECT_EQ(uiRoot->focus, remoteCanvas);
    } else {
      EXPECT_TRUE(r.userCancelled);
      EXPECT_FALSE(r.saveBookmarkOnConnect);
      EXPECT_TRUE(r.savedRequest.password.IsEmpty());
      EXPECT_EQ(Str(r.savedRequest.host), "old.example");
      if (c.action == Cancelled) {
        EXPECT_EQ(StatusLine(), "已取消自动重连");
        EXPECT_EQ(gSession->GetState(), c.state);
      } else {
        EXPECT_EQ(gSession->GetState(), Session_Idle);
      }
      velmo::VThread::Sleep(30);
      EXPECT_EQ(host.Count(), 0);
    }
    gSession->Disconnect();
  }
}

TEST_F(CommandsTest, ConnectWithEmptyHostStartsNothing) {
  FillForm("", 5900, "pw");
  OnConnectClicked();
  EXPECT_EQ(gSession->GetState(), Session_Idle);
  EXPECT_TRUE(AppReconnectState().savedRequest.host.IsEmpty());
  EXPECT_FALSE(AppReconnectState().saveBookmarkOnConnect);
}

// ---- Sidebar -------------------------------------------------------------------------------

TEST_F(CommandsTest, SidebarDoubleClick) {
  // Two selections of one row: a double click at 450 ms, not at 451 ms; a
  // different row or a negative index in between breaks it.
  struct {
    std::vector<std::pair<int, uint64_t>> clicks;  // row, time offset
    bool connects;
  } cases[] = {
      {{{0, 0}, {0, 450}}, true},   {{{0, 0}, {0, 451}}, false}, {{{0, 0}, {0, 0}}, true},
      {{{0, 0}, {1, 100}, {0, 200}}, false}, {{{0, 0}, {-1, 100}, {0, 200}}, false},
      {{{1, 0}, {1, 300}}, true},
  };
  for (auto& c : cases) {
    ClosingListener host;
    gSession->Disconnect();
    gSession->SetState(Session_Idle, VString());
    while (gBookmarks->Count() > 0) gBookmarks->Remove(0);
    Advance(10000);  // the saves below select rows: no click of the last case may be near
    SaveHost("a", "127.0.0.1", host.port, "");
    SaveHost("b", "127.0.0.1", host.port, "u2");  // a second row: another user
    ASSERT_EQ(gBookmarks->Count(), 2);
    lastSidebarClick = SidebarClick{-1, 0};
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    uint64_t base = now + 10000;
    for (auto& click : c.clicks) {
      SetClock(base + click.second);
      OnSidebarSelect(click.first);
    }
    if (c.connects) {
      EXPECT_TRUE(WaitReal([&] { return host.Count() == 1; }));
      EXPECT_EQ(lastSidebarClick.index, -1);
    } else {
      velmo::VThread::Sleep(30);
      EXPECT_EQ(host.Count(), 0);
      EXPECT_EQ(gSession->GetState(), Session_Idle);
    }
    gSession->Disconnect();
  }
}

TEST_F(CommandsTest, ListRebuildsAreNoClicks) {
  // LAN results arriving in quick succession rebuild the list, which
  // restores the selected saved host: no double click, no connection.
  ClosingListener host;
  SaveHost("a", "127.0.0.1", host.port);
  SaveHost("b", "127.0.0.1", host.port, "u2");
  bookmarkList->SetSelected(0);
  hostEdit->SetText(VString("edited"));
  for (int i = 0; i < 4; ++i) {
    LanHostEntry lan;
    lan.address = VString(("10.0.0." + std::to_string(i + 1)).c_str());
    DescribeLanHost(lan);
    gLanScanner->AddResult(lan);
    Advance(50);
    Sync();
  }
  EXPECT_EQ(UiLanResultCount(), 4);
  EXPECT_EQ(bookmarkList->items.count, 6);
  velmo::VThread::Sleep(50);
  EXPECT_EQ(host.Count(), 0);
  EXPECT_EQ(gSession->GetState(), Session_Idle);
  EXPECT_EQ(Str(hostEdit->text), "edited");  // the form is not reloaded
}

TEST_F(CommandsTest, SidebarDoubleClickWhileConnectedOnlyLoads) {
  SaveHost("a", "192.0.2.7", 5901);
  gSession->SetState(Session_Connected, VString());
  OnSidebarSelect(0);
  Advance(100);
  OnSidebarSelect(0);
  EXPECT_EQ(gSession->GetState(), Session_Connected);
  EXPECT_EQ(Str(hostEdit->text), "192.0.2.7");
  gSession->SetState(Session_Idle, VString());
}

TEST_F(CommandsTest, LanRowFillsTheForm) {
  LanHostEntry mac;
  mac.address = "10.77.5.20";
  mac.port = 5900;
  mac.isMac = true;
  mac.versionText = "RFB 003.889";
  DescribeLanHost(mac);
  LanHostEntry rdp;
  rdp.address = "10.77.5.22";
  rdp.port = 3389;
  DescribeLanHost(rdp);
  gLanScanner->AddResult(mac);
  gLanScanner->AddResult(rdp);
  SaveHost("saved", "192.0.2.1", 5900);
  Sync();
  ASSERT_EQ(UiLanResultCount(), 2);
  struct {
    int row;
    const LanHostEntry* entry;
    int authRow;
    const char* port;
  } cases[] = {{1, &mac, 0, "5900"}, {2, &rdp, 1, "3389"}};
  for (auto& c : cases) {
    *currentBookmarkId = "bm_1";
    formAllowUnencryptedRdp = true;
    lastSidebarClick = SidebarClick{-1, 0};
    passwordEdit->SetText(VString());
    OnSidebarSelect(c.row);
    EXPECT_TRUE(currentBookmarkId->IsEmpty());
    EXPECT_FALSE(formAllowUnencryptedRdp);
    EXPECT_EQ(Str(nameEdit->text), Str(c.entry->label) + " (" + Str(c.entry->address) + ")");
    EXPECT_EQ(Str(hostEdit->text), Str(c.entry->address));
    EXPECT_EQ(Str(portEdit->text), c.port);
    EXPECT_EQ(authCombo->selected, c.authRow);
    EXPECT_EQ(uiRoot->focus, passwordEdit);
    // A double click with an empty password only focuses the password field.
    uiRoot->SetFocus(hostEdit);
    Advance(100);
    OnSidebarSelect(c.row);
    EXPECT_EQ(uiRoot->focus, passwordEdit);
    EXPECT_EQ(gSession->GetState(), Session_Idle);
  }
  // With a password the double click connects.
  ClosingListener host;
  LanHostEntry local;
  local.address = "127.0.0.1";
  local.port = host.port;
  DescribeLanHost(local);
  gLanScanner->AddResult(local);
  Sync();
  ASSERT_EQ(UiLanResultCount(), 3);
  lastSidebarClick = SidebarClick{-1, 0};
  OnSidebarSelect(3);
  passwordEdit->SetText(VString("pw"));
  Advance(200);
  OnSidebarSelect(3);
  EXPECT_TRUE(WaitReal([&] { return host.Count() == 1; }));
  gSession->Disconnect();
  EXPECT_EQ(UiLanResult(3), nullptr);
  OnSidebarSelect(4);  // past the end: nothing
}

// An RFB 3.8 server (RFC 6143 7.1 and 7.2.2) that offers only VNC
// Authentication and keeps what the client answers: its challenge and the
// 16-byte response, or nothing when the client sent none.
struct VncAuthRecorder {
  sessiontest::ScriptServer server;
  std::string challenge = std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFE\xDC\xBA\x98\x76\x54\x32\x10", 16);
  std::string response;
  std::atomic<bool> done{false};
  VncAuthRecorder() {
    EXPECT_TRUE(server.Start([this](sessiontest::Conn& c) {
      if (c.Send("RFB 003.008\n") && c.Recv(12).size() == 12 && c.Send(std::string{1, 2}) &&
          c.Recv(1) == std::string{2} && c.Send(challenge)) {
        response = c.Recv(16);
        (void)c.Send(wire::StrBe32(1) + wire::StrBe32(4) + "nope");  // SecurityResult failed, reason
      }
      done = true;
    }));
  }
};

std::string VncResponse(const std::string& challenge, const char* password) {
  uint8_t out[16];
  EXPECT_TRUE(velmo::RfbVncAuthResponse(reinterpret_cast<const uint8_t*>(challenge.data()), VString(password), out));
  return std::string(reinterpret_cast<const char*>(out), 16);
}

TEST_F(CommandsTest, LanPickAfterSavedHostTakesNoStoredSecret) {
  // A saved host with a user name, a password and 16-bit colour.
  FillForm("192.0.2.1", 5900, "saved-secret");
  nameEdit->SetText(VString("office"));
  userEdit->SetText(VString("alice"));
  depthCombo->SetSelected(1);
  OnSaveBookmark();
  ASSERT_EQ(gBookmarks->Count(), 1);
  const VString savedId = gBookmarks->Get(0)->id;

  VncAuthRecorder first;
  LanHostEntry lan;
  lan.address = "127.0.0.1";
  lan.port = first.server.port;
  DescribeLanHost(lan);
  gLanScanner->AddResult(lan);
  Sync();
  ASSERT_EQ(UiLanResultCount(), 1);

  // The saved host, then the scan result: the form holds nothing of the saved host.
  Advance(1000);  // no double click with the selection the save made
  OnSidebarSelect(0);
  EXPECT_EQ(Str(passwordEdit->text), "saved-secret");
  Advance(1000);
  OnSidebarSelect(1);
  EXPECT_TRUE(currentBookmarkId->IsEmpty());
  EXPECT_EQ(Str(userEdit->text), "");
  EXPECT_EQ(Str(passwordEdit->text), "");
  EXPECT_EQ(depthCombo->selected, 0);
  EXPECT_EQ(Str(hostEdit->text), "127.0.0.1");
  OnConnectClicked();
  ASSERT_TRUE(WaitReal([&] { return first.done.load(); }));
  ASSERT_TRUE(WaitState(Session_Failed));
  first.server.Stop();
  EXPECT_EQ(first.response.size(), 16u);  // the empty password's answer
  EXPECT_NE(first.response, VncResponse(first.challenge, "saved-secret"));
  EXPECT_EQ(first.response, VncResponse(first.challenge, ""));
  gSession->Disconnect();

  // Saving the picked host adds a host and leaves the saved one as it was.
  Advance(1000);  // the save selects the new row: no double click with the pick
  OnSaveBookmark();
  ASSERT_EQ(gBookmarks->Count(), 2);
  const Bookmark* office = gBookmarks->Get(0)->id == savedId ? gBookmarks->Get(0) : gBookmarks->Get(1);
  EXPECT_EQ(office->id, savedId);
  EXPECT_EQ(Str(office->host), "192.0.2.1");
  EXPECT_EQ(Str(office->username), "alice");
  EXPECT_EQ(Str(office->password), "saved-secret");
  EXPECT_EQ(office->colorDepth, 16);
  while (gBookmarks->Count() > 1) gBookmarks->Remove(gBookmarks->Get(0)->id == savedId ? 1 : 0);
  RefreshSidebarList();

  // A password typed into a new form before the pick is the user's and goes.
  VncAuthRecorder second;
  {
    velmo::VMutexLocker lock(&gLanScanner->lock);
    gLanScanner->results[0].port = second.server.port;
    gLanScanner->generation++;
  }
  Sync();
  Advance(1000);
  OnNewBookmark();
  passwordEdit->SetText(VString("typed here"));
  Advance(1000);
  OnSidebarSelect(1);
  EXPECT_EQ(Str(passwordEdit->text), "typed here");
  EXPECT_EQ(Str(portEdit->text), std::to_string(second.server.port));
  OnConnectClicked();
  ASSERT_TRUE(WaitReal([&] { return second.done.load(); }));
  ASSERT_TRUE(WaitState(Session_Failed));
  second.server.Stop();
  EXPECT_EQ(second.response, VncResponse(second.challenge, "typed here"));
  gSession->Disconnect();
}

// ---- Saved hosts -------------------------------------------------------------------------

TEST_F(CommandsTest, SaveAndDelete) {
  FillForm("", 5900);
  OnSaveBookmark();
  EXPECT_EQ(gBookmarks->Count(), 0);
  SaveHost("one", "192.0.2.1", 5900);
  SaveHost("two", "192.0.2.2", 5900);
  SaveHost("three", "192.0.2.3", 5900);
  ASSERT_EQ(gBookmarks->Count(), 3);
  EXPECT_EQ(bookmarkList->selected, 2);
  EXPECT_EQ(Str(*currentBookmarkId), Str(gBookmarks->Get(2)->id));
  EXPECT_NE(ReadText(ConfigDir() / "tavrix_bookmarks.json").find("192.0.2.3"), std::string::npos);
  // Saving again updates the same row.
  nameEdit->SetText(VString("three b"));
  OnSaveBookmark();
  ASSERT_EQ(gBookmarks->Count(), 3);
  EXPECT_EQ(Str(gBookmarks->Get(2)->name), "three b");

  // Delete: the selected row; the last of several selects the new last.
  struct {
    int select;
    int countAfter;
    int selectedAfter;
    const char* formHost;
  } steps[] = {
      {2, 2, 1, "192.0.2.2"},
      {0, 1, 0, "192.0.2.2"},
      {0, 0, -1, ""},
  };
  for (auto& s : steps) {
    bookmarkList->SetSelected(s.select);
    OnDeleteBookmark();
    EXPECT_EQ(gBookmarks->Count(), s.countAfter);
    if (s.selectedAfter >= 0) {
      EXPECT_EQ(bookmarkList->selected, s.selectedAfter);
    }
    EXPECT_EQ(Str(hostEdit->text), s.formHost);
  }
  EXPECT_TRUE(currentBookmarkId->IsEmpty());
  // Nothing selected, or a LAN row: nothing happens.
  SaveHost("x", "192.0.2.9", 5900);
  bookmarkList->SetSelected(-1);
  OnDeleteBookmark();
  EXPECT_EQ(gBookmarks->Count(), 1);
  LanHostEntry lan;
  lan.address = "10.1.1.1";
  DescribeLanHost(lan);
  gLanScanner->AddResult(lan);
  Sync();
  bookmarkList->SetSelected(1);
  OnDeleteBookmark();
  EXPECT_EQ(gBookmarks->Count(), 1);
}

// ---- Switches --------------------------------------------------------------------------------

TEST_F(CommandsTest, ThemeSidebarPasswordFitAbout) {
  fs::path prefs = ConfigDir() / "tavrix_ui_prefs.json";
  isDark = true;
  velmo::VTheme::SetCurrent(DarkTheme());
  struct {
    bool dark;
    int icon;
    const char* label;
  } themes[] = {{false, 15, "暗色"}, {true, 14, "亮色"}};
  for (auto& t : themes) {
    ToggleTheme();
    EXPECT_EQ(isDark, t.dark);
    EXPECT_EQ(velmo::VTheme::Current(), t.dark ? DarkTheme() : LightTheme());
    EXPECT_EQ(themeButton->icon, t.icon);
    EXPECT_EQ(ButtonText(themeButton), t.label);
    EXPECT_NE(ReadText(prefs).find(t.dark ? "\"isDark\":true" : "\"isDark\":false"), std::string::npos);
  }
  for (bool visible : {false, true}) {
    ToggleSidebar();
    EXPECT_EQ(sidebarVisible, visible);
    EXPECT_EQ(sidebarPanel->visible, visible);
    EXPECT_EQ(sidebarButton->isActive, visible);
    EXPECT_NE(ReadText(prefs).find(visible ? "\"sidebarVisible\":true" : "\"sidebarVisible\":false"),
              std::string::npos);
  }
  ASSERT_TRUE(passwordEdit->password);
  struct {
    bool masked;
    int icon;
    bool active;
    const char* label;
  } masks[] = {{false, 19, true, "隐藏"}, {true, 18, false, "显示"}};
  for (auto& m : masks) {
    TogglePasswordVisible();
    EXPECT_EQ(passwordEdit->password, m.masked);
    EXPECT_EQ(showPasswordButton->icon, m.icon);
    EXPECT_EQ(showPasswordButton->isActive, m.active);
    EXPECT_EQ(ButtonText(showPasswordButton), m.label);
  }
  remoteCanvas->scrollX = 40;
  remoteCanvas->scrollY = 30;
  struct {
    bool fit;
    int icon;
    const char* label;
  } fits[] = {{false, 9, "1:1 像素"}, {true, 8, "适应窗口"}};
  for (auto& f : fits) {
    ToggleFitToWindow();
    EXPECT_EQ(remoteCanvas->fitToWindow, f.fit);
    EXPECT_EQ(fitButton->isActive, f.fit);
    EXPECT_EQ(fitButton->icon, f.icon);
    EXPECT_EQ(ButtonText(fitButton), f.label);
  }
  EXPECT_EQ(remoteCanvas->scrollX, 0);
  EXPECT_EQ(remoteCanvas->scrollY, 0);
  ASSERT_NE(aboutOverlay, nullptr);
  ShowAboutPanel();
  EXPECT_TRUE(aboutOverlay->visible);
  HideAboutPanel();
  EXPECT_FALSE(aboutOverlay->visible);
  OnNewBookmark();
  EXPECT_EQ(uiRoot->focus, hostEdit);
}

TEST_F(CommandsTest, LanguageSwitch) {
  struct {
    int language;
    const char* file;
    const char* connect;
    const char* info;
  } steps[] = {
      {velmo::Language_English, "en", "Connect", "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · taremote.tavrix.example"},
      {velmo::Language_Chinese, "zh", "立即连接", "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · corvane.example/taremote"},
  };
  Sync();
  for (auto& s : steps) {
    ToggleLanguage();
    EXPECT_EQ(velmo::GetEffectiveLanguage(), s.language);
    EXPECT_EQ(Str(velmo::LoadLanguageSetting("TAVRIX")), s.file);
    Sync();
    EXPECT_EQ(ButtonText(connectButton), s.connect);
    EXPECT_EQ(Label(infoLabel), s.info);
  }
}

// ---- Control menu ---------------------------------------------------------------------------

struct Row {
  int kind;
  std::string label;
  std::string shortcut;
};

std::vector<Row> Rows(bool windows) {
  ControlMenuEntry entries[kMaxControlMenuEntries];
  int n = BuildControlMenuEntries(windows, entries, kMaxControlMenuEntries);
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({entries[i].kind, entries[i].label ? entries[i].label : "",
                    entries[i].shortcut ? entries[i].shortcut : ""});
  return rows;
}

constexpr int I = ControlMenuEntry_Item, C = ControlMenuEntry_Check, S = ControlMenuEntry_Separator;

TEST_F(CommandsTest, MenuVariants) {
  const std::vector<Row> mac = {
      {C, "Win Ctrl 映射为 Mac Cmd", ""},
      {C, "允许键鼠控制 (取消则仅查看)", ""},
      {C, "断线自动重连", ""},
      {S, "", ""},
      {C, "显示全部屏幕", ""},
      {C, "仅显示主屏幕 (左屏)", ""},
      {C, "仅显示副屏幕 (右屏)", ""},
      {S, "", ""},
      {I, "Spotlight 聚焦搜索", "Cmd+Space"},
      {I, "切换 Mac 应用程序", "Cmd+Tab"},
      {I, "强制退出 Mac 应用", "Cmd+Opt+Esc"},
      {I, "立即锁定 Mac 屏幕", "Ctrl+Cmd+Q"},
      {S, "", ""},
      {I, "上传文件到远端 (自动: SFTP / 剪贴板)", ""},
      {I, "上传文件 (剪贴板 Base64 零依赖)", ""},
      {I, "上传文件 (RFB FileTransfer 扩展)", ""},
      {S, "", ""},
      {I, "推送本地剪贴板到 Mac", "Ctrl+V"},
      {I, "键入主机剪贴板文本", "Ctrl+Shift+V"},
      {I, "保存远端桌面截图", ""},
      {I, "扫描局域网设备 (5900 / 3389)", ""},
      {S, "", ""},
      {I, "检查更新", ""},
      {I, "关于墨舟远程", "v1.0.14"},
  };
  const std::vector<Row> windows = {
      {C, "允许键鼠控制 (取消则仅查看)", ""},
      {C, "断线自动重连", ""},
      {S, "", ""},
      {C, "显示全部屏幕", ""},
      {C, "仅显示主屏幕 (左屏)", ""},
      {C, "仅显示副屏幕 (右屏)", ""},
      {S, "", ""},
      {I, "发送 Ctrl+Alt+Del", "Ctrl+Alt+Del"},
      {I, "打开开始菜单", "Win"},
      {I, "显示/恢复桌面", "Win+D"},
      {I, "打开运行窗口", "Win+R"},
      {I, "打开任务管理器", "Ctrl+Shift+Esc"},
      {I, "切换活动窗口", "Alt+Tab"},
      {I, "锁定 Windows 屏幕", "Win+L"},
      {S, "", ""},
      {I, "上传文件到远端 (自动: SFTP / 剪贴板)", ""},
      {I, "上传文件 (剪贴板 Base64 零依赖)", ""},
      {S, "", ""},
      {I, "键入主机剪贴板文本", "Ctrl+Shift+V"},
      {I, "保存远端桌面截图", ""},
      {I, "扫描局域网设备 (5900 / 3389)", ""},
      {S, "", ""},
      {I, "检查更新", ""},
      {I, "关于墨舟远程", "v1.0.14"},
  };
  for (auto& [variant, expected] : {std::pair{false, mac}, std::pair{true, windows}}) {
    std::vector<Row> got = Rows(variant);
    ASSERT_EQ(got.size(), expected.size()) << variant;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, expected[i].kind) << variant << " row " << i;
      EXPECT_EQ(got[i].label, expected[i].label) << variant << " row " << i;
      EXPECT_EQ(got[i].shortcut, expected[i].shortcut) << variant << " row " << i;
      // Every label has its row in the text table.
      if (!got[i].label.empty()) {
        velmo::SetLanguage(velmo::Language_English);
        EXPECT_STRNE(velmo::Tr(got[i].label.c_str()), got[i].label.c_str()) << got[i].label;
        velmo::SetLanguage(velmo::Language_Chinese);
      }
    }
  }
  // The variant follows the form's authentication row before connecting.
  authCombo->SetSelected(0);
  EXPECT_FALSE(ControlMenuWantsWindowsVariant());
  authCombo->SetSelected(1);
  EXPECT_TRUE(ControlMenuWantsWindowsVariant());
  authCombo->SetSelected(0);
}

TEST_F(CommandsTest, MenuChecksAndEntries) {
  auto entryFor = [](bool windows, const char* label, ControlMenuEntry* out) {
    ControlMenuEntry entries[kMaxControlMenuEntries];
    int n = BuildControlMenuEntries(windows, entries, kMaxControlMenuEntries);
    for (int i = 0; i < n; ++i)
      if (entries[i].label && std::string(entries[i].label) == label) {
        *out = entries[i];
        return true;
      }
    return false;
  };
  auto run = [](const ControlMenuEntry& e) { e.run(reinterpret_cast<void*>(e.argument)); };
  ControlMenuEntry e;
  // Ctrl/Cmd mapping.
  ASSERT_TRUE(entryFor(false, "Win Ctrl 映射为 Mac Cmd", &e));
  EXPECT_TRUE(e.checked);
  run(e);
  EXPECT_EQ(keyMapMode, 1);
  ASSERT_TRUE(entryFor(false, "Win Ctrl 映射为 Mac Cmd", &e));
  EXPECT_FALSE(e.checked);
  run(e);
  EXPECT_EQ(keyMapMode, 0);
  // View-only.
  ASSERT_TRUE(entryFor(true, "允许键鼠控制 (取消则仅查看)", &e));
  EXPECT_TRUE(e.checked);
  run(e);
  EXPECT_TRUE(gSession->IsViewOnly());
  ASSERT_TRUE(entryFor(true, "允许键鼠控制 (取消则仅查看)", &e));
  EXPECT_FALSE(e.checked);
  run(e);
  EXPECT_FALSE(gSession->IsViewOnly());
  // Displays: one check at a time; choosing the shown one changes nothing.
  const char* displays[] = {"显示全部屏幕", "仅显示主屏幕 (左屏)", "仅显示副屏幕 (右屏)"};
  for (int crop : {2, 1, 0, 0}) {
    remoteCanvas->scrollX = 7;
    int before = remoteCanvas->monitorCrop;
    ASSERT_TRUE(entryFor(false, displays[crop], &e));
    run(e);
    EXPECT_EQ(remoteCanvas->monitorCrop, crop);
    EXPECT_EQ(remoteCanvas->scrollX, before == crop ? 7 : 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(entryFor(false, displays[i], &e));
      EXPECT_EQ(e.checked, i == crop);
    }
  }
  // Commands that need a connection say so.
  struct {
    const char* label;
    const char* line;
  } messages[] = {
      {"保存远端桌面截图", "尚未连接远端主机, 无法保存截图"},
      {"上传文件到远端 (自动: SFTP / 剪贴板)", "尚未连接远端主机, 无法上传文件"},
      {"上传文件 (RFB FileTransfer 扩展)", "尚未连接远端主机, 无法上传文件"},
      {"检查更新", "正在检查更新..."},
      {"推送本地剪贴板到 Mac", "已同步主机剪贴板到远端"},
  };
  for (auto& m : messages) {
    gSession->SetStatusLine(VString());
    ASSERT_TRUE(entryFor(false, m.label, &e)) << m.label;
    run(e);
    EXPECT_EQ(StatusLine(), m.line) << m.label;
  }
  // The update check started above (AppUpdateTest follows it to its end):
  // stopped, its result dropped.
  StopUpdateCheck();
  velmo::UpdateCheckResult dropped;
  TakeUpdateResult(dropped);
  // Uploads while connected: a cancelled dialog does nothing; a chosen or
  // dropped file starts the upload, whose outcome reaches the status line.
  gSession->SetState(Session_Connected, VString());
  SetUploadDialogAnswerForTest("");
  for (int mode : {0, 2, 3}) {
    gSession->SetStatusLine(VString());
    OnUploadCommand(mode);
    EXPECT_EQ(StatusLine(), "");
  }
  const auto waitLine = [&](const std::string& want) {
    const uint64_t end = velmo::OsMonotonicMs() + 30000;
    while ((StatusLine() != want || __atomic_load_n(&gSession->uploadRunning, __ATOMIC_ACQUIRE)) &&
           velmo::OsMonotonicMs() < end)
      velmo::OsSleep(10);
    return StatusLine();
  };
  const std::string missing = "/nonexistent-folder/report.pdf";
  SetUploadDialogAnswerForTest(missing.c_str());
  OnUploadCommand(3);
  EXPECT_EQ(waitLine("无法读取本地文件: " + missing), "无法读取本地文件: " + missing);
  SetUploadDialogAnswerForTest(nullptr);
  gSession->SetStatusLine(VString());
  OnFileDropped(VString());
  EXPECT_EQ(StatusLine(), "");
  OnFileDropped(VString(missing.c_str()));
  EXPECT_EQ(waitLine("无法读取本地文件: " + missing), "无法读取本地文件: " + missing);
  gSession->SetState(Session_Idle, VString());
  // Typing the clipboard: nothing for an empty clipboard.
  velmo::ClipboardSetText(VString());
  gSession->SetStatusLine(VString());
  ASSERT_TRUE(entryFor(true, "键入主机剪贴板文本", &e));
  run(e);
  EXPECT_EQ(StatusLine(), "");
  velmo::ClipboardSetText(VString("abc"));
  run(e);
  EXPECT_EQ(StatusLine(), "已将主机剪贴板文本作为按键发送");
  // About closes an open menu.
  OnControlMenu();
  EXPECT_TRUE(IsControlMenuOpen());
  ASSERT_TRUE(entryFor(false, "关于墨舟远程", &e));
  run(e);
  EXPECT_FALSE(IsControlMenuOpen());
  EXPECT_TRUE(aboutOverlay->visible);
  HideAboutPanel();
}

TEST_F(CommandsTest, MenuOpensBelowItsButtonWithItsVariant) {
  struct {
    float scale;
    int authRow;
    bool windows;
  } cases[] = {{1.0f, 0, false}, {2.0f, 1, true}, {1.5f, 0, false}};
  for (auto& c : cases) {
    uiScale = c.scale;
    int w = int(1320 * c.scale), h = int(1000 * c.scale);
    rootWidget->SetBounds(0, 0, w, h);
    LayoutWindow(w, h);
    authCombo->SetSelected(c.authRow);
    CloseControlMenu();
    OnControlMenu();
    ASSERT_TRUE(IsControlMenuOpen());
    int x = 0, y = 0, bw = 0, bh = 0;
    macControlButton->GetAbsoluteRect(&x, &y, &bw, &bh);
    int mx = 0, my = 0;
    controlMenu->GetAbsoluteRect(&mx, &my, nullptr, nullptr);
    EXPECT_EQ(mx, x);
    EXPECT_EQ(my, y + bh + int(4 * c.scale + 0.5f));
    EXPECT_EQ(controlMenu->anchorRect.x, x);
    EXPECT_EQ(controlMenu->anchorRect.y, y);
    EXPECT_EQ(controlMenu->anchorRect.w, bw);
    EXPECT_EQ(controlMenu->anchorRect.h, bh);
    // The menu holds the variant's entries, translated, with their checks.
    ControlMenuEntry entries[kMaxControlMenuEntries];
    int n = BuildControlMenuEntries(c.windows, entries, kMaxControlMenuEntries);
    ASSERT_EQ(controlMenu->items.count, n);
    for (int i = 0; i < n; ++i) {
      const velmo::VMenuItem& item = controlMenu->items.items[i];
      EXPECT_EQ(item.isSeparator, entries[i].kind == ControlMenuEntry_Separator) << i;
      if (item.isSeparator) continue;
      EXPECT_EQ(Str(item.label), velmo::Tr(entries[i].label)) << i;
      EXPECT_EQ(Str(item.shortcutText), entries[i].shortcut ? entries[i].shortcut : "") << i;
      EXPECT_EQ(item.isCheckable, entries[i].kind == ControlMenuEntry_Check) << i;
      EXPECT_EQ(item.isChecked, entries[i].checked) << i;
      EXPECT_EQ(item.callback, entries[i].run) << i;
    }
    Sync();
    EXPECT_TRUE(macControlButton->isActive);
    OnControlMenu();
    EXPECT_FALSE(IsControlMenuOpen());
    Sync();
    EXPECT_FALSE(macControlButton->isActive);
  }
  authCombo->SetSelected(0);
  uiScale = 1.0f;
  rootWidget->SetBounds(0, 0, 1320, 820);
  LayoutWindow(1320, 820);
  // Built anew at each opening: a check follows the state it shows.
  velmo::SetLanguage(velmo::Language_English);
  OnControlMenu();
  ASSERT_GT(controlMenu->items.count, 0);
  EXPECT_EQ(Str(controlMenu->items.items[0].label), "Map Win Ctrl to Mac Cmd");
  EXPECT_TRUE(controlMenu->items.items[0].isChecked);
  controlMenu->items.items[0].callback(controlMenu->items.items[0].callbackData);
  OnControlMenu();
  OnControlMenu();
  EXPECT_FALSE(controlMenu->items.items[0].isChecked);
  EXPECT_EQ(keyMapMode, 1);
  CloseControlMenu();
}

TEST_F(CommandsTest, ScreenshotPathExtension) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/tmp/a.png", "/tmp/a.png"},   {"/tmp/a.PNG", "/tmp/a.PNG"},   {"/tmp/a", "/tmp/a.png"},
      {"/tmp/a.jpg", "/tmp/a.jpg.png"}, {"/tmp/a.Png", "/tmp/a.Png.png"}, {"C:\\x\\shot", "C:\\x\\shot.png"},
  };
  for (auto& c : cases) EXPECT_EQ(Str(ScreenshotPathWithExtension(VString(c.in))), c.out);
}

TEST_F(CommandsTest, ScreenshotInSelfTestFolder) {
  // Connected to a live server, in the self-test: the PNG goes into the
  // self-test folder without a dialog.
  RfbPeer peer;
  FillForm("127.0.0.1", peer.port);
  OnConnectClicked();
  ASSERT_TRUE(WaitState(Session_Connected));
  ASSERT_TRUE(WaitReal([&] {
    VNCSessionStatus st;
    gSession->GetStatus(st);
    return st.frameCount >= 1;
  }));
  VString selfTest = velmo::MakeSelfTestDataDir("TAVRIX");
  ASSERT_FALSE(selfTest.IsEmpty());
  fs::path folder(Str(selfTest));
  uint64_t before = uint64_t(velmo::VTime::Now());
  OnSaveScreenshot();
  uint64_t after = uint64_t(velmo::VTime::Now());
  fs::path shot;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".png") shot = e.path();
  ASSERT_FALSE(shot.empty());
  std::string name = shot.filename().string();
  ASSERT_EQ(name.rfind("tavrix_shot_", 0), 0u) << name;
  uint64_t stamp = std::stoull(name.substr(12, name.size() - 16));
  EXPECT_GE(stamp, before & 0xFFFFFFFFu);
  EXPECT_LE(stamp, after & 0xFFFFFFFFu);
  std::string png = ReadText(shot);
  // PNG signature, then IHDR: 8 x 8, 8-bit RGBA (RFC 2083 / ISO 15948).
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x08\0\0\0\x08", 8));
  std::string line = "截图已保存: " + Str(velmo::PathJoin(selfTest, VString(name.c_str())));
  EXPECT_EQ(StatusLine(), line);
  EXPECT_EQ(Label(statusLabel), line);
  gSession->Disconnect();
  (void)velmo::RemoveSelfTestDataDir();  // best-effort cleanup
  (void)velmo::SetDataDirOverride(TheWorld().dataDir.string().c_str());  // a short test folder
}

}  // namespace
