// Per-frame sync of the viewer: automatic reconnection (attempts, delays,
// countdown texts, cancel, switching it off, sessions that never
// reconnect), the host saved on the first connect, the connect buttons, the
// status and information labels, and clipboard text and files both ways.
#include <atomic>
#include <vector>

#include "AppCommandsFixture.h"
#include "VModalOverlay.h"
#include "VShellServices.h"

using namespace apptest;

namespace {

::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

using SyncTest = AppTest;

// ---- Reconnection ----------------------------------------------------------------

TEST_F(SyncTest, DropReconnectsFiveTimesThreeSecondsApartThenGivesUp) {
  ClosingListener host;
  ASSERT_NE(host.port, 0);
  FillForm("127.0.0.1", host.port);
  OnConnectClicked();
  ASSERT_TRUE(WaitReal([&] { return host.Count() == 1; }));
  ASSERT_TRUE(WaitState(Session_Failed));
  Sync();
  // A failure before the first successful connect never schedules one.
  EXPECT_FALSE(IsReconnectPending());
  EXPECT_EQ(gBookmarks->Count(), 0);

  // The session reaches the connected state (the host gets saved), then drops.
  gSession->SetState(Session_Connected, VString());
  Sync();
  ASSERT_EQ(gBookmarks->Count(), 1);
  EXPECT_EQ(Str(gBookmarks->Get(0)->host), "127.0.0.1");
  EXPECT_EQ(Str(*currentBookmarkId), Str(gBookmarks->Get(0)->id));
  EXPECT_EQ(bookmarkList->selected, 0);
  EXPECT_EQ(ButtonText(connectButton), "断开连接");

  gSession->SetState(Session_Failed, VString("连接已断开"));
  for (int attempt = 1; attempt <= kMaxReconnectAttempts; ++attempt) {
    uint64_t failedAt = now;
    Sync();
    ASSERT_TRUE(IsReconnectPending()) << attempt;
    EXPECT_EQ(AppReconnectState().attempts, attempt);
    EXPECT_EQ(AppReconnectState().deadlineMs, failedAt + 3000);
    // Countdown: the seconds left, rounded up.
    struct {
      uint64_t at;
      int seconds;
    } steps[] = {{0, 3}, {1, 3}, {999, 3}, {1000, 2}, {1999, 2}, {2000, 1}, {2999, 1}};
    for (auto& s : steps) {
      SetClock(failedAt + s.at);
      Sync();
      std::string expected = "连接中断，将在 " + std::to_string(s.seconds) + " 秒后自动重连 (" +
                             std::to_string(attempt) + "/5)...";
      EXPECT_EQ(StatusLine(), expected);
      EXPECT_EQ(Label(statusLabel), expected);
      EXPECT_EQ(ButtonText(connectButton), "断开连接");
      EXPECT_EQ(connectButton->icon, 5);
      EXPECT_TRUE(connectButton->isDanger);
      EXPECT_FALSE(connectButton->isPrimary);
      EXPECT_EQ(host.Count(), attempt);
    }
    SetClock(failedAt + 3000);
    Sync();
    EXPECT_FALSE(IsReconnectPending());
    // The attempt fails within this turn (the host closes at once): the next
    // turn still sees the failure.
    ASSERT_TRUE(WaitReal([&] { return host.Count() == attempt + 1; })) << attempt;
    ASSERT_TRUE(WaitState(Session_Failed));
    Advance(16);
  }
  Sync();
  EXPECT_FALSE(IsReconnectPending());
  EXPECT_FALSE(AppReconnectState().wasConnected);
  EXPECT_EQ(ButtonText(connectButton), "立即连接");
  EXPECT_EQ(connectButton->icon, 4);
  EXPECT_TRUE(connectButton->isPrimary);
  VNCSessionStatus st;
  gSession->GetStatus(st);
  EXPECT_TRUE(st.statusLine.IsEmpty());
  EXPECT_EQ(Label(statusLabel), velmo::Tr(st.statusText.Data()));
  // Nothing more for ten seconds.
  for (int i = 0; i < 100; ++i) {
    Advance(100);
    Sync();
  }
  velmo::VThread::Sleep(50);
  EXPECT_EQ(host.Count(), 6);
}

// A server that drops the connection right after activation (as one does
// that checks the password only then): each such connection counts as a
// failed attempt, so five attempts are made and the viewer then stops with
// a hint at the credentials. A connection that showed the screen for ten
// seconds starts the count again.
TEST_F(SyncTest, ConnectionsThatEndSoonCountAsFailedAttempts) {
  ClosingListener host;
  ASSERT_NE(host.port, 0);
  FillForm("127.0.0.1", host.port);
  OnConnectClicked();
  ASSERT_TRUE(WaitReal([&] { return host.Count() == 1; }));
  ASSERT_TRUE(WaitState(Session_Failed));
  for (int attempt = 1; attempt <= kMaxReconnectAttempts + 1; ++attempt) {
    // Activation, two seconds of screen, then the server closes.
    gSession->SetState(Session_Connected, VString());
    Sync();
    Advance(2000);
    Sync();
    gSession->SetState(Session_Idle, VString("远端 Windows 主机已断开连接"));
    Sync();
    // What the drop put on the status line shows in the same turn: an idle
    // window may not turn again for a long while.
    EXPECT_EQ(Label(statusLabel), StatusLine()) << attempt;
    if (attempt > kMaxReconnectAttempts) break;
    ASSERT_TRUE(IsReconnectPending()) << attempt;
    EXPECT_EQ(AppReconnectState().attempts, attempt);
    EXPECT_TRUE(StatusLine().find("秒后自动重连") != std::string::npos) << StatusLine();
    Advance(3000);
    Sync();
    ASSERT_TRUE(WaitReal([&] { return host.Count() == attempt + 1; })) << attempt;
    ASSERT_TRUE(WaitState(Session_Failed));
  }
  EXPECT_FALSE(IsReconnectPending());
  EXPECT_FALSE(AppReconnectState().wasConnected);
  EXPECT_EQ(StatusLine(), "连接建立后很快断开，已停止自动重连：请检查用户名和密码");
  EXPECT_EQ(Label(statusLabel), StatusLine());
  Sync();
  EXPECT_EQ(Label(statusLabel), StatusLine());
  EXPECT_EQ(ButtonText(connectButton), "立即连接");
  velmo::SetLanguage(velmo::Language_English);
  EXPECT_EQ(std::string(velmo::Tr("连接建立后很快断开，已停止自动重连：请检查用户名和密码")),
            "The connection ended soon after it was made; auto-reconnect stopped: check the user name and password");
  velmo::SetLanguage(velmo::Language_Chinese);
  for (int i = 0; i < 100; ++i) {
    Advance(100);
    Sync();
  }
  velmo::VThread::Sleep(50);
  EXPECT_EQ(host.Count(), kMaxReconnectAttempts + 1);

  // After a good connection the count starts again: two short ones, one
  // of ten seconds, and its drop is the first attempt again.
  OnConnectClicked();
  ASSERT_TRUE(WaitReal([&] { return host.Count() == kMaxReconnectAttempts + 2; }));
  ASSERT_TRUE(WaitState(Session_Failed));
  for (int i = 0; i < 3; ++i) {
    gSession->SetState(Session_Connected, VString());
    Sync();
    Advance(i < 2 ? 1000 : kGoodConnectionMs);
    Sync();
    gSession->SetState(Session_Idle, VString("远端 Windows 主机已断开连接"));
    Sync();
    ASSERT_TRUE(IsReconnectPending()) << i;
    EXPECT_EQ(AppReconnectState().attempts, i < 2 ? i + 1 : 1) << i;
    Advance(3000);
    Sync();
    ASSERT_TRUE(WaitReal([&] { return host.Count() == kMaxReconnectAttempts + 3 + i; })) << i;
    ASSERT_TRUE(WaitState(Session_Failed));
  }
}

TEST_F(SyncTest, CountdownTexts) {
  struct {
    int language;
    uint64_t left;
    int attempts;
    const char* text;
  } cases[] = {
      {velmo::Language_Chinese, 3000, 1, "连接中断，将在 3 秒后自动重连 (1/5)..."},
      {velmo::Language_Chinese, 1, 5, "连接中断，将在 1 秒后自动重连 (5/5)..."},
      {velmo::Language_Chinese, 0, 2, "连接中断，将在 1 秒后自动重连 (2/5)..."},
      {velmo::Language_English, 3000, 1, "Connection lost, reconnecting in 3s (1/5)..."},
      {velmo::Language_English, 2001, 3, "Connection lost, reconnecting in 3s (3/5)..."},
      {velmo::Language_English, 2000, 4, "Connection lost, reconnecting in 2s (4/5)..."},
  };
  for (auto& c : cases) {
    velmo::SetLanguage(c.language);
    EXPECT_EQ(Str(BuildCountdownText(1000, 1000 + c.left, c.attempts)), c.text);
  }
}

// Puts the session into a pending reconnection after a drop (no real host:
// the deadline is never reached).
void DropWhileConnected(AppTest* t) {
  ResetSyncState();
  AppReconnectState().savedRequest.host = "127.0.0.1";
  AppReconnectState().savedRequest.port = 9;
  gSession->SetState(Session_Connected, VString());
  t->Sync();
  gSession->SetState(Session_Failed, VString("x"));
  t->Sync();
}

TEST_F(SyncTest, ConnectButtonDuringCountdownOnlyCancels) {
  DropWhileConnected(this);
  ASSERT_TRUE(IsReconnectPending());
  OnConnectClicked();
  EXPECT_FALSE(IsReconnectPending());
  EXPECT_TRUE(AppReconnectState().userCancelled);
  EXPECT_EQ(AppReconnectState().attempts, 0);
  EXPECT_EQ(StatusLine(), "已取消自动重连");
  EXPECT_EQ(gSession->GetState(), Session_Failed);  // nothing started
  Sync();
  EXPECT_EQ(ButtonText(connectButton), "立即连接");
  EXPECT_EQ(Label(statusLabel), "已取消自动重连");
  Advance(10000);
  Sync();
  EXPECT_EQ(gSession->GetState(), Session_Failed);
}

TEST_F(SyncTest, SwitchingAutoReconnectOffStopsTheCountdown) {
  DropWhileConnected(this);
  ASSERT_TRUE(IsReconnectPending());
  ControlMenuEntry entries[kMaxControlMenuEntries];
  int n = BuildControlMenuEntries(false, entries, kMaxControlMenuEntries);
  const ControlMenuEntry* toggle = nullptr;
  for (int i = 0; i < n; ++i)
    if (entries[i].label && std::string(entries[i].label) == "断线自动重连") toggle = &entries[i];
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->checked);
  toggle->run(reinterpret_cast<void*>(toggle->argument));
  EXPECT_FALSE(autoReconnect);
  EXPECT_FALSE(IsReconnectPending());
  EXPECT_EQ(AppReconnectState().attempts, 0);
  EXPECT_TRUE(AppReconnectState().wasConnected);
  Sync();
  EXPECT_EQ(ButtonText(connectButton), "立即连接");
  EXPECT_NE(ReadText(ConfigDir() / "tavrix_ui_prefs.json").find("\"autoReconnect\":false"), std::string::npos);
  // Off: a later drop schedules nothing.
  gSession->SetState(Session_Connected, VString());
  Sync();
  gSession->SetState(Session_Failed, VString("x"));
  Sync();
  EXPECT_FALSE(IsReconnectPending());
  n = BuildControlMenuEntries(false, entries, kMaxControlMenuEntries);
  for (int i = 0; i < n; ++i)
    if (entries[i].run == toggle->run) entries[i].run(nullptr);
  EXPECT_TRUE(autoReconnect);
}

TEST_F(SyncTest, StartedFromCommandLineNeverReconnectsNorSaves) {
  ClosingListener host;
  VNCConnectRequest request;
  request.host = "127.0.0.1";
  request.port = host.port;
  ASSERT_TRUE(gSession->Connect(request));  // as main does for --connect
  ASSERT_TRUE(WaitReal([&] { return host.Count() == 1; }));
  ASSERT_TRUE(WaitState(Session_Failed));
  gSession->SetState(Session_Connected, VString());
  Sync();
  EXPECT_EQ(gBookmarks->Count(), 0);
  gSession->SetState(Session_Failed, VString("x"));
  Sync();
  EXPECT_FALSE(IsReconnectPending());
  Advance(10000);
  Sync();
  velmo::VThread::Sleep(50);
  EXPECT_EQ(host.Count(), 1);
}

TEST_F(SyncTest, UserDisconnectDoesNotReconnect) {
  DropWhileConnected(this);
  OnConnectClicked();  // cancel the countdown
  gSession->SetState(Session_Connected, VString());
  Sync();
  AppReconnectState().userCancelled = false;
  OnConnectClicked();  // disconnect from the connected state
  EXPECT_TRUE(AppReconnectState().userCancelled);
  EXPECT_TRUE(AppReconnectState().savedRequest.password.IsEmpty());
  EXPECT_EQ(gSession->GetState(), Session_Idle);
  Sync();
  EXPECT_FALSE(IsReconnectPending());
}

// ---- Labels ------------------------------------------------------------------------

TEST_F(SyncTest, InformationLabelTexts) {
  VNCSessionStatus rdp;
  rdp.state = Session_Connected;
  rdp.isRdp = true;
  rdp.protocolText = "RDP 10";
  rdp.securityType = 2;
  rdp.framebufferWidth = 1920;
  rdp.framebufferHeight = 1080;
  rdp.updatesPerSecond = 30;
  rdp.bytesReceived = 2047;
  rdp.bytesSent = 5 * 1024 * 1024 + 1;
  VNCSessionStatus tls = rdp;
  tls.securityType = 1;
  tls.bytesReceived = 0;
  VNCSessionStatus rfb;
  rfb.state = Session_Connected;
  rfb.protocolText = "RFB 3.889 (macOS)";
  rfb.securityType = 30;
  rfb.lastEncoding = 16;
  rfb.framebufferWidth = 2880;
  rfb.framebufferHeight = 1800;
  rfb.updatesPerSecond = 12;
  rfb.bytesReceived = int64_t(1) << 40;
  rfb.bytesSent = 1024;
  VNCSessionStatus vnc = rfb;
  vnc.securityType = 2;
  vnc.lastEncoding = 5;
  VNCSessionStatus idle;
  VNCSessionStatus failed;
  failed.state = Session_Failed;
  struct {
    const VNCSessionStatus* status;
    int language;
    const char* text;
  } cases[] = {
      {&rdp, velmo::Language_Chinese, "RDP 10 | CredSSP/NLA | RLE Bitmap | 1920x1080 | 30 FPS | 收 1 KB / 发 5120 KB"},
      {&rdp, velmo::Language_English, "RDP 10 | CredSSP/NLA | RLE Bitmap | 1920x1080 | 30 FPS | RX 1 KB / TX 5120 KB"},
      {&tls, velmo::Language_English, "RDP 10 | TLS/RDP | RLE Bitmap | 1920x1080 | 30 FPS | RX 0 KB / TX 5120 KB"},
      {&rfb, velmo::Language_English,
       "RFB 3.889 (macOS) | Apple Remote Desktop DH-AES (30) | ZRLE | 2880x1800 | 12 FPS | RX 1073741824 KB / TX 1 KB"},
      {&vnc, velmo::Language_Chinese,
       "RFB 3.889 (macOS) | VNC Auth DES (2) | Hextile | 2880x1800 | 12 FPS | 收 1073741824 KB / 发 1 KB"},
      {&idle, velmo::Language_Chinese, "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · corvane.example/taremote"},
      {&idle, velmo::Language_English, "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · taremote.tavrix.example"},
      {&failed, velmo::Language_English, "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · taremote.tavrix.example"},
  };
  for (auto& c : cases) {
    velmo::SetLanguage(c.language);
    EXPECT_EQ(Str(BuildInfoLabelText(*c.status)), c.text);
  }
  // The deployment's own addresses come from the endpoints file.
  std::ofstream(ConfigDir() / kEndpointsFileName) << R"({"siteOrigin":"https://maker.test:8443","appDomain":"app.test"})";
  ReloadAppEndpoints(VString(ConfigDir().string().c_str()));
  velmo::SetLanguage(velmo::Language_Chinese);
  EXPECT_EQ(Str(BuildInfoLabelText(idle)), "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · maker.test:8443/taremote");
  velmo::SetLanguage(velmo::Language_English);
  EXPECT_EQ(Str(BuildInfoLabelText(idle)), "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · taremote.app.test");
  fs::remove(ConfigDir() / kEndpointsFileName);
  ReloadAppEndpoints(VString(ConfigDir().string().c_str()));
  // The label follows, changed only when its text changes.
  velmo::SetLanguage(velmo::Language_Chinese);
  ForgetShownTexts();
  Sync();
  EXPECT_EQ(Label(infoLabel), "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · corvane.example/taremote");
  infoLabel->text = "scribbled";
  Sync();
  EXPECT_EQ(Label(infoLabel), "scribbled");
  ForgetShownTexts();
  Sync();
  EXPECT_EQ(Label(infoLabel), "RFB 3.8 / Apple ARD 30 / Windows RDP 10 · corvane.example/taremote");
}

// While connected, the information line's traffic figures follow the
// counters at most once a second; any other change of the line shows at
// once, with the figures of that moment.
TEST_F(SyncTest, InfoLineTrafficFiguresFollowOncePerSecond) {
  velmo::SetLanguage(velmo::Language_English);
  gSession->SetState(Session_Connected, VString());
  auto set = [](int64_t rxKb, int64_t txKb, int fps) {
    velmo::VMutexLocker lock(&gSession->stateLock);
    VNCSessionStatus& st = gSession->status;
    st.protocolText = "RFB 3.8";
    st.securityType = 1;
    st.lastEncoding = 16;
    st.framebufferWidth = 1920;
    st.framebufferHeight = 1080;
    st.updatesPerSecond = fps;
    st.bytesReceived = rxKb * 1024 + 100;
    st.bytesSent = txKb * 1024;
  };
  auto line = [](int fps, int rxKb, int txKb) {
    return "RFB 3.8 | None (1) | ZRLE | 1920x1080 | " + std::to_string(fps) + " FPS | RX " + std::to_string(rxKb) +
           " KB / TX " + std::to_string(txKb) + " KB";
  };
  set(10, 1, 30);
  Sync();
  EXPECT_EQ(Label(infoLabel), line(30, 10, 1));
  const struct {
    uint64_t advance;
    int rxKb, txKb, fps;
    int shownFps, shownRx, shownTx;
  } steps[] = {
      {100, 11, 1, 30, 30, 10, 1},  {899, 12, 1, 30, 30, 10, 1},  {1, 12, 1, 30, 30, 12, 1},
      {10, 13, 2, 30, 30, 12, 1},   {10, 14, 2, 29, 29, 14, 2},   {500, 15, 2, 29, 29, 14, 2},
      {499, 15, 3, 29, 29, 14, 2},  {1, 15, 3, 29, 29, 15, 3},    {5000, 15, 3, 29, 29, 15, 3},
      {1, 16, 3, 29, 29, 16, 3},
  };
  for (const auto& step : steps) {
    Advance(step.advance);
    set(step.rxKb, step.txKb, step.fps);
    Sync();
    EXPECT_EQ(Label(infoLabel), line(step.shownFps, step.shownRx, step.shownTx)) << now - kT0;
  }
  // A new language shows the current figures at once.
  set(17, 3, 29);
  velmo::SetLanguage(velmo::Language_Chinese);
  ForgetShownTexts();
  Sync();
  EXPECT_EQ(Label(infoLabel), "RFB 3.8 | None (1) | ZRLE | 1920x1080 | 29 FPS | 收 17 KB / 发 3 KB");
}

TEST_F(SyncTest, StatusLabelTexts) {
  struct {
    int state;
    const char* statusText;
    const char* statusLine;
    const char* scanner;
    int language;
    const char* shown;
  } cases[] = {
      {0, "", "", "", velmo::Language_Chinese, "未连接 — 请在左侧输入远程主机地址并连接"},
      {0, "", "", "", velmo::Language_English, "Disconnected — Enter remote host in sidebar to connect"},
      {0, "", "", "Scanning 10.0.0.0/24", velmo::Language_English, "Scanning 10.0.0.0/24"},
      {0, "", "line", "Scanning", velmo::Language_English, "line"},
      {4, "已连接", "", "Scanning", velmo::Language_Chinese, "已连接"},
      {5, "server says no", "", "", velmo::Language_English, "server says no"},
      {1, "", "", "Scanning", velmo::Language_English, "Disconnected — Enter remote host in sidebar to connect"},
      {4, "x", "截图已保存: /a.png", "", velmo::Language_Chinese, "截图已保存: /a.png"},
  };
  for (auto& c : cases) {
    velmo::SetLanguage(c.language);
    VNCSessionStatus st;
    st.state = SessionState(c.state);
    st.statusText = c.statusText;
    st.statusLine = c.statusLine;
    EXPECT_EQ(Str(BuildStatusLabelText(st, VString(c.scanner))), c.shown) << c.shown;
  }
}

TEST_F(SyncTest, ScanButtonsAndLanResults) {
  Sync();
  EXPECT_EQ(ButtonText(scanButton), "扫描局域网");
  EXPECT_EQ(ButtonText(sidebarScanButton), "扫描局域网");
  EXPECT_FALSE(scanButton->isActive);
  EXPECT_EQ(UiLanResultCount(), 0);
  LanHostEntry a;
  a.address = "10.77.5.20";
  a.port = 5900;
  a.versionText = "RFB 003.008";
  DescribeLanHost(a);
  LanHostEntry b;
  b.address = "10.77.5.22";
  b.port = 3389;
  DescribeLanHost(b);
  gLanScanner->AddResult(a);
  gLanScanner->AddResult(b);
  Sync();
  ASSERT_EQ(UiLanResultCount(), 2);
  EXPECT_EQ(Str(UiLanResult(0)->address), "10.77.5.20");
  EXPECT_TRUE(UiLanResult(1)->isRdp);
  EXPECT_EQ(UiLanResult(2), nullptr);
  EXPECT_EQ(UiLanResult(-1), nullptr);
  EXPECT_EQ(bookmarkList->items.count, 2);
  // The delete buttons serve saved hosts only.
  bookmarkList->SetSelected(0);
  Sync();
  EXPECT_FALSE(deleteButton->IsEnabled());
  EXPECT_FALSE(sidebarDeleteButton->IsEnabled());
  FillForm("192.0.2.1", 5900);
  OnSaveBookmark();
  Sync();
  EXPECT_EQ(bookmarkList->selected, 0);
  EXPECT_TRUE(deleteButton->IsEnabled());
  EXPECT_TRUE(sidebarDeleteButton->IsEnabled());
}

// ---- Clipboard -------------------------------------------------------------------------

TEST_F(SyncTest, ClipboardBothWays) {
  RfbPeer peer;
  ASSERT_NE(peer.port, 0);
  ASSERT_TRUE(velmo::ClipboardSetText(VString("before connect")) || true);
  FillForm("127.0.0.1", peer.port);
  OnConnectClicked();
  ASSERT_TRUE(WaitState(Session_Connected));
  ASSERT_TRUE(WaitReal([&] { return peer.Ready(); }));
  Sync();  // connected: the clipboard goes out at once
  ASSERT_TRUE(WaitReal([&] { return peer.CutTexts().size() == 1; }));
  EXPECT_EQ(peer.CutTexts()[0], "before connect");
  EXPECT_EQ(uiRoot->focus, remoteCanvas);
  EXPECT_EQ(gBookmarks->Count(), 1);

  // Periodic push: at most every 250 ms, only a changed text.
  velmo::ClipboardSetText(VString("local 2"));
  Advance(100);
  Sync();
  Advance(149);
  Sync();
  velmo::VThread::Sleep(100);
  EXPECT_EQ(peer.CutTexts().size(), 1u);
  Advance(1);
  Sync();
  ASSERT_TRUE(WaitReal([&] { return peer.CutTexts().size() == 2; }));
  EXPECT_EQ(peer.CutTexts()[1], "local 2");
  Advance(250);
  Sync();
  PushClipboardToRemote(false);

  // Text from the remote side lands on the local clipboard and is not sent
  // back.
  ASSERT_TRUE(peer.SendCutText("from remote"));
  ASSERT_TRUE(WaitReal([&] {
    Sync();
    return Str(velmo::ClipboardGetText()) == "from remote";
  }));
  EXPECT_EQ(Str(LastSentClipboard()), "from remote");
  Advance(250);
  Sync();
  Advance(250);
  Sync();

  // Upload scripts: a refused name is dropped, an invalid body is text.
  std::string refused = "# TAVRIX_FILE:../evil.sh:5\nprintf '%s' 'aGVsbG8=' | base64 -D > x";
  ASSERT_TRUE(peer.SendCutText(refused));
  ASSERT_TRUE(WaitReal([&] {
    Sync();
    velmo::VMutexLocker lock(&gSession->stateLock);
    return !gSession->receivedTextPending && Str(gSession->receivedText) == refused;
  }));
  velmo::VThread::Sleep(50);
  Sync();
  EXPECT_EQ(Str(velmo::ClipboardGetText()), "from remote");
  std::string invalid = "# TAVRIX_FILE:ok.txt:5\nprintf '%s' 'a$$$' | base64 -D > x";
  ASSERT_TRUE(peer.SendCutText(invalid));
  ASSERT_TRUE(WaitReal([&] {
    Sync();
    return Str(velmo::ClipboardGetText()) == invalid;
  }));

  // View-only sends nothing; the push resumes afterwards.
  gSession->SetViewOnly(true);
  velmo::ClipboardSetText(VString("while viewing"));
  Advance(250);
  Sync();
  PushClipboardToRemote(true);
  velmo::VThread::Sleep(100);
  EXPECT_EQ(peer.CutTexts().size(), 2u);
  gSession->SetViewOnly(false);
  Advance(250);
  Sync();
  ASSERT_TRUE(WaitReal([&] { return peer.CutTexts().size() == 3; }));
  EXPECT_EQ(peer.CutTexts()[2], "while viewing");
  // A forced push (window focus, connect) sends even an unchanged text.
  PushClipboardToRemote(true);
  ASSERT_TRUE(WaitReal([&] { return peer.CutTexts().size() == 4; }));
  EXPECT_EQ(peer.CutTexts()[3], "while viewing");
  gSession->Disconnect();
}

// ---- The upload's host-key question ---------------------------------------------

// Stands in for the upload thread: asks the session about one host key on a
// thread of its own and keeps the answer (-1 while it waits).
struct HostKeyAsker {
  std::atomic<int> result{-1};
  testsupport::TestThread thread;
  void Start() {
    thread.Start(
        [](void* self) {
          const bool trusted = gSession->AskHostKeyQuestion(VString("[127.0.0.1]:2222"),
                                                            VString("SHA256:uvWXyz0123456789abcdefghijklmnopqrstuvwxyzA"));
          static_cast<HostKeyAsker*>(self)->result = trusted ? 1 : 0;
        },
        this);
  }
};

bool Asked() {
  VNCSessionStatus st;
  gSession->GetStatus(st);
  return st.hostKeyQuestion;
}

// A left click at the middle of a widget, through the widget tree.
void Click(velmo::VWidget* w) {
  int x = 0, y = 0, width = 0, height = 0;
  w->GetAbsoluteRect(&x, &y, &width, &height);
  for (int type : {velmo::Event_MouseMove, velmo::Event_MouseDown, velmo::Event_MouseUp}) {
    velmo::VUIEvent e;
    e.type = type;
    e.x = x + width / 2;
    e.y = y + height / 2;
    e.button = type == velmo::Event_MouseMove ? 0 : velmo::Button_Left;
    uiRoot->DispatchEvent(e);
  }
}

// The window registers itself as the one who answers; the question shows as
// a modal card with host and fingerprint while the asking thread sleeps
// (the test clock stands still: the wait runs on real time), and each button
// gives its answer and closes the card.
TEST_F(SyncTest, HostKeyQuestionShowsACardWhoseButtonsAnswerIt) {
  RfbPeer peer;
  ASSERT_NE(peer.port, 0);
  FillForm("127.0.0.1", peer.port);
  OnConnectClicked();
  ASSERT_TRUE(WaitState(Session_Connected));
  LayoutWindow(1320, 820);
  for (bool trust : {true, false}) {
    SCOPED_TRACE(trust);
    HostKeyAsker asker;
    asker.Start();
    ASSERT_TRUE(WaitReal(Asked));
    EXPECT_FALSE(hostKeyOverlay->visible);
    Sync();
    ASSERT_TRUE(hostKeyOverlay->visible);
    EXPECT_TRUE(IsHostKeyQuestionShown());
    EXPECT_EQ(Str(hostKeyPanel->pattern), "[127.0.0.1]:2222");
    EXPECT_EQ(Str(hostKeyPanel->fingerprint), "SHA256:uvWXyz0123456789abcdefghijklmnopqrstuvwxyzA");
    EXPECT_EQ(Str(hostKeyTrustButton->text), "信任并上传");
    EXPECT_EQ(Str(hostKeyCancelButton->text), "取消");
    // The card is modal: a click on the toolbar behind it does nothing.
    Click(sidebarButton);
    EXPECT_TRUE(sidebarVisible);
    Sync();
    EXPECT_TRUE(hostKeyOverlay->visible);
    EXPECT_EQ(asker.result.load(), -1);
    Click(trust ? hostKeyTrustButton : hostKeyCancelButton);
    EXPECT_FALSE(hostKeyOverlay->visible);
    ASSERT_TRUE(WaitReal([&] { return asker.result.load() != -1; }));
    EXPECT_EQ(asker.result.load(), trust ? 1 : 0);
    Sync();
    EXPECT_FALSE(hostKeyOverlay->visible);
    EXPECT_FALSE(Asked());
    asker.thread.Join();
  }
  // In English the buttons say so.
  velmo::SetLanguage(velmo::Language_English);
  RelabelWidgets();
  EXPECT_EQ(Str(hostKeyTrustButton->text), "Trust and upload");
  EXPECT_EQ(Str(hostKeyCancelButton->text), "Cancel");
  velmo::SetLanguage(velmo::Language_Chinese);
  RelabelWidgets();
  gSession->Disconnect();
}

// A question nobody answers ends as "no": at its time-out (real time, the
// test clock standing still) or at once when the session is disconnected;
// the next sync takes the card down. An answer with no open question is
// dropped, not kept for the next one.
TEST_F(SyncTest, HostKeyQuestionEndsAsNoOnTimeOutAndDisconnect) {
  RfbPeer peer;
  ASSERT_NE(peer.port, 0);
  FillForm("127.0.0.1", peer.port);
  OnConnectClicked();
  ASSERT_TRUE(WaitState(Session_Connected));
  gSession->AnswerHostKeyQuestion(true);
  {
    gSession->SetHostKeyQuestionTimeoutForTest(300);
    HostKeyAsker asker;
    asker.Start();
    ASSERT_TRUE(WaitReal([&] { return asker.result.load() != -1; }, 60000));
    EXPECT_EQ(asker.result.load(), 0);
    gSession->SetHostKeyQuestionTimeoutForTest(120000);
    Sync();
    EXPECT_FALSE(hostKeyOverlay->visible);
  }
  {
    HostKeyAsker asker;
    asker.Start();
    ASSERT_TRUE(WaitReal(Asked));
    Sync();
    ASSERT_TRUE(hostKeyOverlay->visible);
    OnConnectClicked();  // the connect button disconnects
    // Disconnect wakes the asker; it never waits out the 120 s.
    ASSERT_TRUE(WaitReal([&] { return asker.result.load() != -1; }, 60000));
    EXPECT_EQ(asker.result.load(), 0);
    Sync();
    EXPECT_FALSE(hostKeyOverlay->visible);
    asker.thread.Join();
  }
}

}  // namespace
