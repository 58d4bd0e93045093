// The size the viewer opens at after it was closed maximized or in
// fullscreen: a real window of the viewer's shape is maximized (or put in
// fullscreen by the viewer's own command) through the window layer, closed
// the way the main loop closes it (the size kept from every resize, then the
// preferences saved), and opened again at the saved size. It must open at
// the size it had before, not at the size of the screen.
#include <chrono>

#include "AppCommandsFixture.h"
#include "VShellServices.h"
#include "VUIWindow.h"
#include "WindowMaximize.h"

using namespace apptest;

namespace {

::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

constexpr uint32_t kViewerWindow = 7;  // resizable, borderless with the viewer's own frame

class WindowSizeTest : public AppTest {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !display[0]) GTEST_SKIP() << "DISPLAY is not set";
    AppTest::SetUp();
    const float scale = velmo::GetScreenScale();
    uiScale = scale >= 1.0f ? scale : 1.0f;
    isFullscreen = false;
  }
  void TearDown() override {
    mainWindow = nullptr;
    uiScale = 1.0f;
    isFullscreen = false;
    sidebarVisible = true;
    if (sidebarPanel) sidebarPanel->visible = true;
    AppTest::TearDown();
  }

  // One turn of the main loop without the wait: events are drained and every
  // resize keeps the window's size as the loop does.
  static void TakeEvents(velmo::VUIWindow& window) {
    velmo::VUIEvent e;
    while (window.PollEvent(&e))
      if (e.type == velmo::Event_Resize) RememberWindowSize(&window);
  }

  // Turns of the main loop until pred holds, for up to 30 s by the clock
  // (the wait ends early on any event, so rounds do not measure time).
  template <class Pred>
  bool Pump(velmo::VUIWindow& window, Pred pred) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      TakeEvents(window);
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= giveUpAt) return false;
      window.WaitEvents(20);
    }
  }

  // Maximizes the window through the main loop until it is maximized and
  // wider than before (see WindowMaximize.h for wine's own restores).
  ::testing::AssertionResult Maximize(velmo::VUIWindow& window) {
    return testsupport::MaximizeAndWait(
        window, [&] { TakeEvents(window); }, [&] { return Width(window) > Scaled(1000); });
  }

  static int Width(velmo::VUIWindow& w) {
    int cw = 0, ch = 0;
    w.GetClientSize(&cw, &ch);
    return cw;
  }
  static int Height(velmo::VUIWindow& w) {
    int cw = 0, ch = 0;
    w.GetClientSize(&cw, &ch);
    return ch;
  }

  // Opens the viewer's window at the running size, as start-up does.
  bool Open(velmo::VUIWindow& window) {
    if (!window.Create(VString("TAVRIX window size test"), Scaled(float(winWidth)), Scaled(float(winHeight)),
                       kViewerWindow))
      return false;
    window.Show();
    window.SetMinSize(Scaled(960), Scaled(640));
    mainWindow = &window;
    return true;
  }

  // Closes it as the end of main does, then reads the saved preferences
  // back into the running state, as the next start does.
  UiPrefs CloseAndStartAgain(velmo::VUIWindow& window) {
    RememberWindowSize(&window);
    EXPECT_TRUE(SaveCurrentUiPrefs());
    mainWindow = nullptr;
    window.Destroy();
    UiPrefs prefs;
    EXPECT_TRUE(LoadUiPrefs(VString(ConfigDir().string().c_str()), prefs));
    winWidth = prefs.winWidth;
    winHeight = prefs.winHeight;
    return prefs;
  }
};

TEST_F(WindowSizeTest, ClosedMaximizedOrInFullscreenReopensAtTheSizeBefore) {
  enum Way { Maximized, Fullscreen, MaximizedThenFullscreen };
  for (const Way way : {Maximized, Fullscreen, MaximizedThenFullscreen}) {
    SCOPED_TRACE(way == Maximized ? "maximized" : way == Fullscreen ? "fullscreen" : "maximized, then fullscreen");
    winWidth = 1000;
    winHeight = 700;
    velmo::VUIWindow window;
    ASSERT_TRUE(Open(window)) << Str(window.GetLastError());
    ASSERT_TRUE(Pump(window, [&] { return Width(window) == Scaled(1000) && Height(window) == Scaled(700); }))
        << Width(window) << "x" << Height(window);
    if (way != Fullscreen) {
      ASSERT_TRUE(Maximize(window)) << Width(window) << "x" << Height(window);
    }
    if (way != Maximized) {
      // Entering fullscreen raises the window. Under wine with no window
      // manager, raising a maximized window above another program's window
      // makes the system restore it (WindowMaximize.h): the display lock
      // keeps other programs' windows away, and the message names the case.
      testsupport::SystemRestoreWatch watch(window);
      ToggleFullscreen();  // the viewer's command: the sidebar makes room
      ASSERT_TRUE(isFullscreen);
      EXPECT_FALSE(sidebarVisible);
      EXPECT_TRUE(Pump(window, [&] { return Width(window) > Scaled(1000) || watch.Count() > 0; }) &&
                  watch.Count() == 0)
          << "not fullscreen: " << Width(window) << "x" << Height(window) << "; restores from the system: "
          << watch.Count();
    }
    // Every resize on the way kept the size from before.
    EXPECT_EQ(winWidth, 1000);
    EXPECT_EQ(winHeight, 700);

    const UiPrefs saved = CloseAndStartAgain(window);
    EXPECT_EQ(saved.winWidth, 1000);
    EXPECT_EQ(saved.winHeight, 700);
    // Fullscreen hid the sidebar only while it lasted.
    EXPECT_TRUE(saved.sidebarVisible);
    isFullscreen = false;
    sidebarVisible = saved.sidebarVisible;
    sidebarPanel->visible = sidebarVisible;

    velmo::VUIWindow again;
    ASSERT_TRUE(Open(again)) << Str(again.GetLastError());
    EXPECT_TRUE(Pump(again, [&] { return Width(again) == Scaled(1000) && Height(again) == Scaled(700); }))
        << Width(again) << "x" << Height(again);
    EXPECT_FALSE(again.IsMaximized());
    mainWindow = nullptr;
    again.Destroy();
  }
}

}  // namespace
