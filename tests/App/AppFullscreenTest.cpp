// Fullscreen with a real window: the sidebar makes room and comes back, the
// two buttons show the state, and the preference file is not written.
#include "AppCommandsFixture.h"
#include "VUIWindow.h"

using namespace apptest;

namespace {

::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

using FullscreenTest = AppTest;

TEST_F(FullscreenTest, SidebarHidesAndReturns) {
  velmo::VUIWindow window;
  if (!window.Create("TAVRIX fullscreen test", 1320, 820, 2 | 4))
    GTEST_SKIP() << "no window: " << Str(window.GetLastError());
  window.Show();
  mainWindow = &window;
  fs::path prefs = ConfigDir() / "tavrix_ui_prefs.json";
  std::error_code ec;
  fs::remove(prefs, ec);
  struct {
    bool sidebarBefore;
    bool sidebarInFullscreen;
    bool sidebarAfter;
  } cases[] = {{true, false, true}, {false, false, true}};
  for (auto& c : cases) {
    sidebarVisible = c.sidebarBefore;
    sidebarPanel->visible = c.sidebarBefore;
    isFullscreen = false;
    ToggleFullscreen();
    EXPECT_TRUE(isFullscreen);
    EXPECT_EQ(sidebarVisible, c.sidebarInFullscreen);
    EXPECT_EQ(sidebarPanel->visible, c.sidebarInFullscreen);
    EXPECT_EQ(sidebarButton->isActive, c.sidebarInFullscreen);
    EXPECT_TRUE(fullscreenButton->isActive);
    ToggleFullscreen();
    EXPECT_FALSE(isFullscreen);
    EXPECT_EQ(sidebarVisible, c.sidebarAfter);
    EXPECT_EQ(sidebarPanel->visible, c.sidebarAfter);
    EXPECT_EQ(sidebarButton->isActive, c.sidebarAfter);
    EXPECT_FALSE(fullscreenButton->isActive);
  }
  EXPECT_FALSE(fs::exists(prefs));
  mainWindow = nullptr;
  // Without a window the command does nothing.
  ToggleFullscreen();
  EXPECT_FALSE(isFullscreen);
}

}  // namespace
