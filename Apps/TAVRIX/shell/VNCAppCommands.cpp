// The viewer's user commands: toolbar, form, sidebar list and the update
// check. Everything here runs on the UI thread.
#include "VNCAppState.h"

namespace tavrix {

void ToggleSidebar() {}
void ToggleLanScan() {}
void OnNewBookmark() {}
void OnConnectClicked() {}
void OnSaveBookmark() {}
void OnDeleteBookmark() {}
void ToggleFitToWindow() {}
void OnUploadCommand(int) {}
void OnSaveScreenshot() {}
void ToggleFullscreen() {}
void ToggleTheme() {}
void ToggleLanguage() {}
void ShowAboutPanel() {}
void HideAboutPanel() {}
void TogglePasswordVisible() {}
void OnSidebarSelect(int) {}
void OnAuthModeChanged() {}
void OnCheckUpdate() {}
void StopUpdateCheck() {}

}  // namespace tavrix
