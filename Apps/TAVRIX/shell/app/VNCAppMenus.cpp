// The control menu behind the "Mac 控制 ▾" toolbar button. It is filled anew
// at every opening: a Windows variant for RDP hosts and a Mac variant for
// everything else.
#include "VLanguage.h"
#include "VListControls.h"
#include "VMenu.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VRedraw.h"
#include "VShellServices.h"

namespace tavrix {

using velmo::Tr;
using velmo::VRedraw;

namespace {

void RunToggleCtrlCmdMapping(void*) {
  keyMapMode = keyMapMode == 0 ? 1 : 0;
  VRedraw::Invalidate();
}

void RunToggleViewOnly(void*) {
  VNCSession* session = AppSession();
  if (!session) return;
  session->SetViewOnly(!session->IsViewOnly());
  VRedraw::Invalidate();
}

void RunToggleAutoReconnect(void*) {
  bool wasOn = autoReconnect;
  autoReconnect = !autoReconnect;
  if (wasOn) {
    if (ReconnectState* reconnect = AppReconnectStateIfReady()) {
      reconnect->deadlineMs = 0;
      reconnect->attempts = 0;
    }
  }
  SavePrefsIfReady();
  VRedraw::Invalidate();
}

void RunShowDisplay(void* user) {
  int crop = int(reinterpret_cast<intptr_t>(user));
  if (!remoteCanvas || remoteCanvas->monitorCrop == crop) return;
  remoteCanvas->monitorCrop = crop;
  remoteCanvas->scrollX = 0;
  remoteCanvas->scrollY = 0;
  remoteCanvas->SetMonitorCrop();
  remoteCanvas->Invalidate();
  VRedraw::Invalidate();
}

void RunShortcut(void* user) {
  if (VNCSession* session = AppSession()) (void)session->SendShortcut(int(reinterpret_cast<intptr_t>(user)));  // input is best effort
}

void RunUpload(void* user) { OnUploadCommand(int(reinterpret_cast<intptr_t>(user))); }

void RunSendClipboardText(void*) {
  VNCSession* session = AppSession();
  if (!session) return;
  if (session->GetState() == Session_Connected && !session->IsViewOnly()) {
    VString text = velmo::ClipboardGetText();
    if (!text.IsEmpty() && session->SendClipboard(text) && AppReconnectStateIfReady()) LastSentClipboard() = text;
  }
  SetAppStatusLine(Tr("已同步主机剪贴板到远端"));
  VRedraw::Invalidate();
}

void RunTypeClipboardText(void*) {
  VNCSession* session = AppSession();
  if (!session) return;
  VString text = velmo::ClipboardGetText();
  if (text.IsEmpty()) return;
  session->TypeText(text);
  SetAppStatusLine(Tr("已将主机剪贴板文本作为按键发送"));
  VRedraw::Invalidate();
}

void RunScreenshot(void*) { OnSaveScreenshot(); }
void RunLanScan(void*) { ToggleLanScan(); }
void RunCheckUpdate(void*) { OnCheckUpdate(); }
void RunAbout(void*) { ShowAboutPanel(); }

struct EntryWriter {
  ControlMenuEntry* out;
  int max;
  int count;

  void Add(int kind, const char* label, const char* shortcut, bool checked, ControlMenuFn run, intptr_t argument) {
    if (count >= max) return;
    out[count++] = ControlMenuEntry{kind, label, shortcut, checked, run, argument};
  }
  void Item(const char* label, const char* shortcut, ControlMenuFn run, intptr_t argument = 0) {
    Add(ControlMenuEntry_Item, label, shortcut, false, run, argument);
  }
  void Check(const char* label, bool checked, ControlMenuFn run, intptr_t argument = 0) {
    Add(ControlMenuEntry_Check, label, nullptr, checked, run, argument);
  }
  void Separator() { Add(ControlMenuEntry_Separator, nullptr, nullptr, false, nullptr, 0); }
};

void AddDisplayChecks(EntryWriter& w) {
  int crop = remoteCanvas ? remoteCanvas->monitorCrop : MonitorCrop_All;
  w.Check("显示全部屏幕", crop == MonitorCrop_All, RunShowDisplay, MonitorCrop_All);
  w.Check("仅显示主屏幕 (左屏)", crop == MonitorCrop_Left, RunShowDisplay, MonitorCrop_Left);
  w.Check("仅显示副屏幕 (右屏)", crop == MonitorCrop_Right, RunShowDisplay, MonitorCrop_Right);
}

}  // namespace

bool ControlMenuWantsWindowsVariant() {
  if (AppSession() && AppSession()->IsRdp()) return true;
  return authCombo && authCombo->selected == 1;
}

int BuildControlMenuEntries(bool windowsVariant, ControlMenuEntry* out, int max) {
  if (!out || max <= 0) return 0;
  EntryWriter w{out, max, 0};
  bool viewOnly = AppSession() && AppSession()->IsViewOnly();
  if (!windowsVariant) w.Check("Win Ctrl 映射为 Mac Cmd", keyMapMode == 0, RunToggleCtrlCmdMapping);
  w.Check("允许键鼠控制 (取消则仅查看)", !viewOnly, RunToggleViewOnly);
  w.Check("断线自动重连", autoReconnect, RunToggleAutoReconnect);
  w.Separator();
  AddDisplayChecks(w);
  w.Separator();
  if (windowsVariant) {
    w.Item("发送 Ctrl+Alt+Del", "Ctrl+Alt+Del", RunShortcut, 5);
    w.Item("打开开始菜单", "Win", RunShortcut, 6);
    w.Item("显示/恢复桌面", "Win+D", RunShortcut, 7);
    w.Item("打开运行窗口", "Win+R", RunShortcut, 8);
    w.Item("打开任务管理器", "Ctrl+Shift+Esc", RunShortcut, 10);
    w.Item("切换活动窗口", "Alt+Tab", RunShortcut, 11);
    w.Item("锁定 Windows 屏幕", "Win+L", RunShortcut, 9);
    w.Separator();
    w.Item("上传文件到远端 (自动: SFTP / 剪贴板)", nullptr, RunUpload, 0);
    w.Item("上传文件 (剪贴板 Base64 零依赖)", nullptr, RunUpload, 3);
    w.Separator();
    w.Item("键入主机剪贴板文本", "Ctrl+Shift+V", RunTypeClipboardText);
  } else {
    w.Item("Spotlight 聚焦搜索", "Cmd+Space", RunShortcut, 0);
    w.Item("切换 Mac 应用程序", "Cmd+Tab", RunShortcut, 1);
    w.Item("强制退出 Mac 应用", "Cmd+Opt+Esc", RunShortcut, 2);
    w.Item("立即锁定 Mac 屏幕", "Ctrl+Cmd+Q", RunShortcut, 3);
    w.Separator();
    w.Item("上传文件到远端 (自动: SFTP / 剪贴板)", nullptr, RunUpload, 0);
    w.Item("上传文件 (剪贴板 Base64 零依赖)", nullptr, RunUpload, 3);
    w.Item("上传文件 (RFB FileTransfer 扩展)", nullptr, RunUpload, 2);
    w.Separator();
    w.Item("推送本地剪贴板到 Mac", "Ctrl+V", RunSendClipboardText);
    w.Item("键入主机剪贴板文本", "Ctrl+Shift+V", RunTypeClipboardText);
  }
  w.Item("保存远端桌面截图", nullptr, RunScreenshot);
  w.Item("扫描局域网设备 (5900 / 3389)", nullptr, RunLanScan);
  w.Separator();
  w.Item("检查更新", nullptr, RunCheckUpdate);
  w.Item("关于墨舟远程", kAppVersionText, RunAbout);
  return w.count;
}

bool IsControlMenuOpen() { return controlMenu && controlMenu->IsOpen(); }

void CloseControlMenu() {
  if (!IsControlMenuOpen()) return;
  controlMenu->Close();
  VRedraw::Invalidate();
}

void OnControlMenu() {
  if (!controlMenu || !macControlButton) return;
  if (controlMenu->IsOpen()) {
    CloseControlMenu();
    return;
  }
  ControlMenuEntry entries[kMaxControlMenuEntries];
  int count = BuildControlMenuEntries(ControlMenuWantsWindowsVariant(), entries, kMaxControlMenuEntries);
  controlMenu->Clear();
  for (int i = 0; i < count; ++i) {
    const ControlMenuEntry& e = entries[i];
    void* user = reinterpret_cast<void*>(e.argument);
    VString label(e.label ? Tr(e.label) : "");
    VString shortcut(e.shortcut ? e.shortcut : "");
    switch (e.kind) {
      case ControlMenuEntry_Separator:
        controlMenu->AddSeparator();
        break;
      case ControlMenuEntry_Check:
        controlMenu->AddCheckItem(label, shortcut, e.checked, e.run, user);
        break;
      default:
        controlMenu->AddItem(label, shortcut, e.run, user);
        break;
    }
  }
  int x = 0, y = 0, w = 0, h = 0;
  macControlButton->GetAbsoluteRect(&x, &y, &w, &h);
  // A click on the button while the menu is open only closes the menu.
  controlMenu->anchorRect = velmo::VMenuRect{x, y, w, h};
  controlMenu->OpenAt(x, y + h + Scaled(4));
  VRedraw::Invalidate();
}

}  // namespace tavrix
