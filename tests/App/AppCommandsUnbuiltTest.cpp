// Widgets (the canvas in its own tests, for one) may run the viewer's
// commands in a program that never built the application's global objects
// or the window: every command must then do nothing, without touching an
// unbuilt session, store or sync state.
#include <gtest/gtest.h>

#include "VNCAppCommandsInternal.h"
#include "VNCAppState.h"
#include "VNCBookmarks.h"
#include "VNCSession.h"

using namespace tavrix;

namespace {

TEST(CommandsWithoutGlobals, EveryCommandIsHarmless) {
  ASSERT_FALSE(gSession.IsConstructed());
  ASSERT_FALSE(gBookmarks.IsConstructed());
  EXPECT_EQ(AppSession(), nullptr);
  EXPECT_EQ(AppReconnectStateIfReady(), nullptr);
  bool dark = isDark, sidebar = sidebarVisible;
  ToggleSidebar();
  ToggleTheme();
  ToggleLanguage();
  sidebarVisible = sidebar;
  EXPECT_EQ(isDark, dark);
  ToggleLanScan();
  OnNewBookmark();
  OnConnectClicked();
  OnSaveBookmark();
  OnDeleteBookmark();
  ToggleFitToWindow();
  for (int mode : {0, 2, 3}) OnUploadCommand(mode);
  OnSaveScreenshot();
  OnFileDropped(VString("/tmp/x"));
  OnControlMenu();
  ToggleFullscreen();
  ShowAboutPanel();
  HideAboutPanel();
  TogglePasswordVisible();
  for (int row : {-1, 0, 5}) OnSidebarSelect(row);
  OnAuthModeChanged();
  OnCheckUpdate();
  StopUpdateCheck();
  SyncUiWithWorkers();
  PushClipboardToRemote(false);
  PushClipboardToRemote(true);
  EXPECT_FALSE(IsReconnectPending());
  WipeReconnectRequest();
  ForgetShownTexts();
  ResetSyncState();
  NoteConnectStarted();
  ConnectIfIdle();
  EXPECT_EQ(UiLanResultCount(), 0);
  EXPECT_EQ(UiLanResult(0), nullptr);
  EXPECT_FALSE(ControlMenuWantsWindowsVariant());
  ControlMenuEntry entries[kMaxControlMenuEntries];
  for (bool windows : {false, true}) {
    int n = BuildControlMenuEntries(windows, entries, kMaxControlMenuEntries);
    ASSERT_GT(n, 0);
    // Each entry's command, run without a session, changes nothing it cannot.
    for (int i = 0; i < n; ++i) {
      if (!entries[i].run) continue;
      int mapMode = keyMapMode;
      bool reconnect = autoReconnect;
      entries[i].run(reinterpret_cast<void*>(entries[i].argument));
      keyMapMode = mapMode;
      autoReconnect = reconnect;
    }
  }
  EXPECT_FALSE(IsControlMenuOpen());
  EXPECT_FALSE(gSession.IsConstructed());
  EXPECT_FALSE(gBookmarks.IsConstructed());
}

}  // namespace
