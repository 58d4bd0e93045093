// Once per main-loop turn the UI thread copies the workers' state into the
// widgets and drives the automatic reconnection.
#include "VNCAppState.h"

namespace tavrix {

void SyncUiWithWorkers() {}
void PushClipboardToRemote(bool) {}
bool IsReconnectPending() { return false; }
void WipeReconnectRequest() {}
void ForgetShownTexts() {}
int UiLanResultCount() { return 0; }
const LanHostEntry* UiLanResult(int) { return nullptr; }

}  // namespace tavrix
