// The viewer's user commands: toolbar, form, sidebar list, screenshots,
// uploads, the update check and opening web pages. Everything here runs on
// the UI thread; each command that changes anything asks for a repaint.
#include "VEdit.h"
#include "VFile.h"
#include "VDirWalk.h"
#include "VGlobals.h"
#include "VLanguage.h"
#include "VLog.h"
#include "VListControls.h"
#include "VModalOverlay.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppPlatform.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCBookmarks.h"
#include "VNCCanvas.h"
#include "VNCLanScanner.h"
#include "VOsLayer.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VShellServices.h"
#include "VTheme.h"
#include "VThread.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

namespace tavrix {

using velmo::Tr;
using velmo::VRedraw;

constinit SidebarClick lastSidebarClick = {-1, 0};

namespace {

constinit VNCSession* gTestSession = nullptr;
constinit bool gRefreshingList = false;

void Relayout() {
  int w = rootWidget ? rootWidget->width : 0;
  int h = rootWidget ? rootWidget->height : 0;
  if (mainWindow) {
    int cw = 0, ch = 0;
    mainWindow->GetClientSize(&cw, &ch);
    if (cw > 0 && ch > 0) {
      w = cw;
      h = ch;
    }
  }
  if (w > 0 && h > 0) {
    if (rootWidget) rootWidget->SetBounds(0, 0, w, h);
    LayoutWindow(w, h);
  }
}

void SetActive(IconButton* button, bool on) {
  if (!button || button->isActive == on) return;
  button->isActive = on;
  button->Invalidate();
}

void SetIcon(IconButton* button, int icon) {
  if (!button || button->icon == icon) return;
  button->icon = icon;
  button->Invalidate();
}

void InvalidateAll() {
  if (rootWidget) rootWidget->Invalidate();
  VRedraw::Invalidate();
}

// The form's host as a connect request and its start (connect step 4).
void StartConnectFromForm() {
  Bookmark form;
  FormToBookmark(form);
  if (form.host.IsEmpty()) {
    form.password.Wipe();
    return;
  }
  VNCConnectRequest request;
  request.host = form.host;
  request.port = form.port;
  request.sshPort = 22;
  request.username = form.username;
  request.password = form.password;
  request.password.Unshare();
  request.authMode = form.authPref;
  request.colorDepth = form.colorDepth;
  request.shared = 1;
  request.viewOnly = form.viewOnly ? 1 : 0;
  request.allowUnencryptedRdp = form.allowUnencryptedRdp ? 1 : 0;
  form.password.Wipe();

  ReconnectState& reconnect = AppReconnectState();
  reconnect.userCancelled = false;
  reconnect.wasConnected = false;
  reconnect.attempts = 0;
  reconnect.deadlineMs = 0;
  reconnect.saveBookmarkOnConnect = true;
  // The assignment wipes the old password and keeps a private copy.
  reconnect.savedRequest = request;
  (void)AppSession()->Connect(request);  // a failure shows as the session status
  NoteConnectStarted();
  request.WipePassword();
  FocusWidget(remoteCanvas);
}

// Disconnect, or cancel a pending automatic reconnection (connect step 5).
void StopFromButton(bool cancelOnly) {
  ReconnectState& reconnect = AppReconnectState();
  reconnect.userCancelled = true;
  reconnect.attempts = 0;
  reconnect.deadlineMs = 0;
  reconnect.wasConnected = false;
  reconnect.saveBookmarkOnConnect = false;
  reconnect.savedRequest.WipePassword();
  if (cancelOnly)
    SetAppStatusLine(Tr("已取消自动重连"));
  else
    AppSession()->Disconnect();
  ResetCanvasView();
}

int SavedHostCount() { return gBookmarks.IsConstructed() ? gBookmarks->Count() : 0; }

}  // namespace

VNCSession* AppSession() {
  if (gTestSession) return gTestSession;
  return gSession.IsConstructed() ? gSession.Get() : nullptr;
}

#ifdef VELMO_TEST_HOOKS
void SetAppSessionForTest(VNCSession* session) { gTestSession = session; }
#endif

void FocusWidget(velmo::VWidget* widget) {
  if (!widget) return;
  velmo::VUIRoot* root = widget->root ? widget->root : uiRoot;
  if (root) root->SetFocus(widget);
}

void ResetCanvasView() {
  if (!remoteCanvas) return;
  remoteCanvas->Reset();
  remoteCanvas->Invalidate();
}

void SetAppStatusLine(const char* text) {
  if (VNCSession* session = AppSession()) session->SetStatusLine(VString(text ? text : ""));
}

namespace {

// A failed write that no later success of the same file has answered.
struct OutstandingFailure {
  int file = SavedFile_Hosts;
  VString name;  // the received file's name; empty for the other files
  VString line;  // the status line it showed
};

// The outstanding failures, oldest first. Received files are the only ones
// without a fixed count: when the table is full the oldest of them goes.
struct FailureLines {
  static constexpr int kMax = 8;
  OutstandingFailure items[kMax];
  int count = 0;

  int Find(int file, const VString& name) const {
    for (int i = 0; i < count; i++)
      if (items[i].file == file && items[i].name == name) return i;
    return -1;
  }
  void RemoveAt(int index) {
    for (int i = index; i + 1 < count; i++) items[i] = items[i + 1];
    count--;
    items[count] = OutstandingFailure();
  }
  void Add(int file, const VString& name, const VString& line) {
    const int known = Find(file, name);
    if (known >= 0) RemoveAt(known);
    if (count == kMax) {
      int oldest = 0;
      while (oldest < count - 1 && items[oldest].file != SavedFile_Received) oldest++;
      RemoveAt(oldest);
    }
    items[count].file = file;
    items[count].name = name;
    items[count].line = line;
    count++;
  }
};

VELMO_GLOBAL(FailureLines, gFailureLines, velmo::kGlobalOrder_App);

}  // namespace

void ShowWriteFailure(int file, const VString& text, const VString& name) {
  VLOG(velmo::Log_Warn, "TAVRIX", "%s", text.Data());
  VNCSession* session = AppSession();
  if (!session) return;
  session->SetStatusLine(text);
  if (gFailureLines.IsConstructed()) gFailureLines->Add(file, name, text);
  VRedraw::Invalidate();
}

void ClearWriteFailure(int file, const VString& name) {
  VNCSession* session = AppSession();
  if (!session || !gFailureLines.IsConstructed()) return;
  FailureLines& lines = *gFailureLines;
  const int index = lines.Find(file, name);
  if (index < 0) return;
  const VString answered = lines.items[index].line;
  lines.RemoveAt(index);
  // Only the line of this file goes; a line shown since (another file's
  // failure, a connection's state) stays. In its place comes the most
  // recent failure still outstanding, which the user has not seen answered.
  VNCSessionStatus status;
  session->GetStatus(status);
  if (!(status.statusLine == answered)) return;
  session->SetStatusLine(lines.count > 0 ? lines.items[lines.count - 1].line : VString());
  VRedraw::Invalidate();
}

void ForgetWriteFailures() {
  if (!gFailureLines.IsConstructed()) return;
  while (gFailureLines->count > 0) gFailureLines->RemoveAt(gFailureLines->count - 1);
}

void ShowSaveAtStartNotice(const VString& notice, bool saved) {
  if (notice.IsEmpty()) return;
  if (!saved) {
    // The hosts are not on disk: the notice is their failure until a save
    // of them succeeds.
    ShowWriteFailure(SavedFile_Hosts, notice);
    return;
  }
  VLOG(velmo::Log_Warn, "TAVRIX", "%s", notice.Data());
  if (VNCSession* session = AppSession()) session->SetStatusLine(notice);
}

bool SaveBookmarksShown(int* followRow) {
  if (!gBookmarks.IsConstructed()) return false;
  if (!SaveBookmarksLogged(followRow)) {
    ShowWriteFailure(SavedFile_Hosts, gBookmarks->SaveFailureText());
    return false;
  }
  ClearWriteFailure(SavedFile_Hosts);
  const VString notice = gBookmarks->SaveNoticeText();
  if (!notice.IsEmpty()) {
    VLOG(velmo::Log_Warn, "TAVRIX", "%s", notice.Data());
    if (VNCSession* session = AppSession()) session->SetStatusLine(notice);
  }
  return true;
}

bool AppReady() { return AppSession() && gBookmarks.IsConstructed() && AppReconnectStateIfReady(); }

void SavePrefsIfReady() {
  if (!gBookmarks.IsConstructed()) return;
  WriteFailure failure;
  if (SaveCurrentUiPrefs(&failure))
    ClearWriteFailure(SavedFile_Prefs);
  else
    ShowWriteFailure(SavedFile_Prefs, WriteFailureText("界面设置保存失败", failure));
}

void RefreshSidebarListQuietly() {
  gRefreshingList = true;
  RefreshSidebarList();
  gRefreshingList = false;
}

void ConnectIfIdle() {
  if (!AppSession()) return;
  SessionState state = AppSession()->GetState();
  if (state == Session_Idle || state == Session_Failed) OnConnectClicked();
}

VString ScreenshotPathWithExtension(const VString& path) {
  if (path.EndsWith(".png") || path.EndsWith(".PNG")) return path;
  VString out(path);
  out.Append(".png");
  return out;
}

void ShowFileDialogProblem(int result) {
  if (result == velmo::FileDialog_NoProgram)
    SetAppStatusLine(Tr("没有可用的文件选择程序: 请安装 zenity (或 kdialog)"));
  else if (result == velmo::FileDialog_Failed)
    SetAppStatusLine(Tr("无法打开文件选择对话框"));
}

// ---- Toolbar and form -------------------------------------------------------

void ToggleSidebar() {
  sidebarVisible = !sidebarVisible;
  if (sidebarPanel) sidebarPanel->visible = sidebarVisible;
  SetActive(sidebarButton, sidebarVisible);
  SavePrefsIfReady();
  Relayout();
  InvalidateAll();
}

void ToggleLanScan() {
  if (!gLanScanner.IsConstructed()) return;
  if (gLanScanner->IsRunning())
    gLanScanner->Stop();
  else
    (void)gLanScanner->Start(hostEdit ? hostEdit->text : VString());  // a failure is in its status text
  VRedraw::Invalidate();
}

void OnNewBookmark() {
  if (!AppReady()) return;
  NewBookmarkForm();
  FocusWidget(hostEdit);
  InvalidateAll();
}

void OnConnectClicked() {
  if (!AppReady()) return;
  SessionState state = AppSession()->GetState();
  if (state >= Session_Connecting && state <= Session_Connected)
    StopFromButton(false);
  else if (AppReconnectState().deadlineMs != 0)
    StopFromButton(true);
  else
    StartConnectFromForm();
  InvalidateAll();
}

void OnSaveBookmark() {
  if (!AppReady()) return;
  Bookmark form;
  FormToBookmark(form);
  if (form.host.IsEmpty() || !gBookmarks.IsConstructed()) {
    form.password.Wipe();
    return;
  }
  int row = gBookmarks->Upsert(form);
  form.password.Wipe();
  (void)SaveBookmarksShown(&row);  // a failure is on the status line; the list keeps the host
  if (row >= 0 && row < gBookmarks->Count()) *currentBookmarkId = gBookmarks->Get(row)->id;
  RefreshSidebarListQuietly();
  if (bookmarkList && row >= 0) bookmarkList->SetSelected(row);
  InvalidateAll();
}

void OnDeleteBookmark() {
  if (!AppReady()) return;
  if (!bookmarkList || !gBookmarks.IsConstructed()) return;
  int index = bookmarkList->selected;
  if (index < 0 || index >= gBookmarks->Count()) return;
  if (!gBookmarks->Remove(index)) return;
  (void)SaveBookmarksShown();  // a failure is on the status line
  RefreshSidebarListQuietly();
  int count = gBookmarks->Count();
  if (count == 0) {
    NewBookmarkForm();
  } else {
    int row = index < count - 1 ? index : count - 1;
    bookmarkList->SetSelected(row);
    LoadBookmarkIntoForm(gBookmarks->Get(row));
  }
  InvalidateAll();
}

void ToggleFitToWindow() {
  if (!remoteCanvas) return;
  bool fit = !remoteCanvas->fitToWindow;
  remoteCanvas->fitToWindow = fit;
  if (fit) {
    remoteCanvas->scrollX = 0;
    remoteCanvas->scrollY = 0;
  }
  SetActive(fitButton, fit);
  SetIcon(fitButton, fit ? 8 : 9);
  if (fitButton) SetButtonText(fitButton, VString(Tr(fit ? "适应窗口" : "1:1 像素")));
  remoteCanvas->Invalidate();
  VRedraw::Invalidate();
}

#ifdef VELMO_TEST_HOOKS
namespace {
// Pointers, not VStrings: a global with a destructor would need dynamic
// initialisation, which the program has none of.
constinit VString* gUploadDialogAnswer = nullptr;
constexpr int kMaxTestAnswers = 8;
constinit VString* gTestAnswerPaths[kMaxTestAnswers] = {};
constinit int gTestAnswerResults[kMaxTestAnswers] = {};
constinit int gTestAnswerCount = 0;
constinit int gTestAnswerNext = 0;

// The next scripted answer, when the test gave any.
bool TakeTestAnswer(VString* path, int* result) {
  if (gTestAnswerNext >= gTestAnswerCount) return false;
  const int i = gTestAnswerNext++;
  *path = gTestAnswerPaths[i] ? *gTestAnswerPaths[i] : VString();
  *result = gTestAnswerResults[i];
  if (*result != velmo::FileDialog_Chosen) path->Clear();
  return true;
}
}  // namespace

void SetUploadDialogAnswerForTest(const char* path) {
  delete gUploadDialogAnswer;
  gUploadDialogAnswer = path ? new VString(path) : nullptr;
}

void SetFileDialogAnswersForTest(const char* const* paths, const int* results, int count) {
  for (VString*& p : gTestAnswerPaths) {
    delete p;
    p = nullptr;
  }
  if (count > kMaxTestAnswers) count = kMaxTestAnswers;
  for (int i = 0; i < count; i++) {
    gTestAnswerPaths[i] = new VString(paths && paths[i] ? paths[i] : "");
    gTestAnswerResults[i] = results ? results[i] : velmo::FileDialog_Chosen;
  }
  gTestAnswerCount = count > 0 ? count : 0;
  gTestAnswerNext = 0;
}
#endif

static VString ChooseUploadFile(int* result) {
  *result = velmo::FileDialog_Chosen;
#ifdef VELMO_TEST_HOOKS
  VString answer;
  if (TakeTestAnswer(&answer, result)) return answer;
  if (gUploadDialogAnswer) {
    *result = gUploadDialogAnswer->IsEmpty() ? velmo::FileDialog_Cancelled : velmo::FileDialog_Chosen;
    return *gUploadDialogAnswer;
  }
#endif
  static constexpr char kFilter[] = "All Files\0*.*";
  return velmo::ShowOpenFileDialog(mainWindow, VString(Tr("选择要上传到远端主机的文件")),
                                   VString(kFilter, int(sizeof kFilter) - 1), result);
}

static VString ChooseScreenshotFile(const VString& defaultName, int* result) {
  *result = velmo::FileDialog_Chosen;
#ifdef VELMO_TEST_HOOKS
  VString answer;
  if (TakeTestAnswer(&answer, result)) return answer;
#endif
  static constexpr char kFilter[] = "PNG Images\0*.png\0All Files\0*.*";
  return velmo::ShowSaveFileDialog(mainWindow, VString(Tr("保存远端桌面截图")),
                                   VString(kFilter, int(sizeof kFilter) - 1), defaultName, "png", result);
}

void OnUploadCommand(int mode) {
  VNCSession* session = AppSession();
  if (!session) return;
  if (session->GetState() != Session_Connected) {
    SetAppStatusLine(Tr("尚未连接远端主机, 无法上传文件"));
  } else {
    int result = velmo::FileDialog_Chosen;
    const VString path = ChooseUploadFile(&result);
    // An empty remote folder means the default (~/Desktop, ~/Downloads,
    // home); a cancelled dialog does nothing.
    if (!path.IsEmpty())
      (void)session->StartUpload(path, mode, VString());  // a refusal is in the status line
    else
      ShowFileDialogProblem(result);
  }
  VRedraw::Invalidate();
}

void OnFileDropped(const VString& path) {
  if (path.IsEmpty() || !AppSession()) return;
  (void)AppSession()->StartUpload(path, 0, VString());  // a refusal is in the status line
  VRedraw::Invalidate();
}

void OnSaveScreenshot() {
  VNCSession* session = AppSession();
  if (!session) return;
  if (session->GetState() != Session_Connected) {
    SetAppStatusLine(Tr("尚未连接远端主机, 无法保存截图"));
    VRedraw::Invalidate();
    return;
  }
  VString defaultName;
  defaultName.Format("tavrix_shot_%u.png", uint32_t(uint64_t(velmo::VTime::Now()) & 0xFFFFFFFFu));
  VString path;
  // The dialog asked before replacing the name it returned; a name this
  // command extends is new or refused, never replaced unasked.
  bool replace = true;
  VString selfTestDir = velmo::GetSelfTestDataDir();
  if (selfTestDir.IsEmpty()) {
    int result = velmo::FileDialog_Chosen;
    VString chosen = ChooseScreenshotFile(defaultName, &result);
    if (chosen.IsEmpty()) {
      ShowFileDialogProblem(result);
      VRedraw::Invalidate();
      return;
    }
    path = ScreenshotPathWithExtension(chosen);
    replace = path == chosen;
  } else {
    path = velmo::PathJoin(selfTestDir, defaultName);
  }
  uint32_t error = 0;
  const int saved = session->SaveSnapshotChecked(path, replace, &error);
  VString text;
  if (saved == Snapshot_Saved) {
    text = Tr("截图已保存: ");
    text.Append(path);
  } else if (saved == Snapshot_NameTaken) {
    text = Tr("文件已存在, 未覆盖: ");
    text.Append(path);
  } else {
    WriteFailure failure;
    failure.path = path;
    failure.systemError = error;
    text = saved == Snapshot_NoPicture ? VString(Tr("截图保存失败: 没有可保存的画面"))
                                       : WriteFailureText("截图保存失败", failure);
    VLOG(velmo::Log_Warn, "TAVRIX", "%s", text.Data());
  }
  // The line replaces whatever an earlier screenshot left there.
  session->SetStatusLine(text);
  if (statusLabel) {
    statusLabel->text = text;
    statusLabel->Invalidate();
  }
  VRedraw::Invalidate();
}

void ToggleFullscreen() {
  if (!mainWindow) return;
  isFullscreen = !isFullscreen;
  mainWindow->SetFullscreen(isFullscreen);
  // The sidebar makes room in fullscreen and comes back after it; the
  // preference file keeps the user's own choice.
  if (isFullscreen ? sidebarVisible : !sidebarVisible) {
    sidebarVisible = !isFullscreen;
    if (sidebarPanel) sidebarPanel->visible = sidebarVisible;
  }
  SetActive(sidebarButton, sidebarVisible);
  SetActive(fullscreenButton, isFullscreen);
  Relayout();
  InvalidateAll();
}

void ToggleTheme() {
  if (!AppReady()) return;
  isDark = !isDark;
  velmo::VTheme::SetCurrent(isDark ? DarkTheme() : LightTheme());
  SetIcon(themeButton, isDark ? 14 : 15);
  if (themeButton) SetButtonText(themeButton, VString(Tr(isDark ? "亮色" : "暗色")));
  SavePrefsIfReady();
  InvalidateAll();
}

void ToggleLanguage() {
  if (!AppReady()) return;
  int32_t language = velmo::GetEffectiveLanguage() == velmo::Language_English ? velmo::Language_Chinese
                                                                              : velmo::Language_English;
  velmo::SetLanguage(language);
  const bool saved = velmo::SaveLanguageSetting("TAVRIX", language == velmo::Language_Chinese ? "zh" : "en");
  WriteFailure failure;
  if (!saved) failure.systemError = velmo::OsLastError();
  RelabelWidgets();
  ForgetShownTexts();
  if (saved) {
    ClearWriteFailure(SavedFile_Language);
  } else {
    failure.path = velmo::LanguageSettingPath("TAVRIX");
    ShowWriteFailure(SavedFile_Language, WriteFailureText("语言设置保存失败", failure));
  }
  InvalidateAll();
}

void ShowAboutPanel() {
  CloseControlMenu();
  if (aboutOverlay) {
    aboutOverlay->visible = true;
    aboutOverlay->Layout();
  }
  InvalidateAll();
}

void HideAboutPanel() {
  if (aboutOverlay) aboutOverlay->visible = false;
  InvalidateAll();
}

bool IsHostKeyQuestionShown() { return hostKeyOverlay && hostKeyOverlay->visible; }

void AnswerHostKeyQuestionFromUi(bool trust) {
  if (!IsHostKeyQuestionShown()) return;
  hostKeyOverlay->visible = false;
  if (VNCSession* session = AppSession()) session->AnswerHostKeyQuestion(trust);
  InvalidateAll();
}

void TogglePasswordVisible() {
  if (!passwordEdit) return;
  bool masked = !passwordEdit->password;
  SetPasswordMasked(passwordEdit, masked);
  SetIcon(showPasswordButton, masked ? 18 : 19);
  SetActive(showPasswordButton, !masked);
  if (showPasswordButton) SetButtonText(showPasswordButton, VString(Tr(masked ? "显示" : "隐藏")));
  passwordEdit->Invalidate();
  VRedraw::Invalidate();
}

void OnSidebarSelect(int row) {
  if (gRefreshingList || !AppReady()) return;
  uint64_t now = velmo::OsMonotonicMs();
  bool doubleClick = row >= 0 && row == lastSidebarClick.index && now - lastSidebarClick.timeMs <= kDoubleClickMs;
  lastSidebarClick.index = row;
  lastSidebarClick.timeMs = now;
  if (row < 0) return;
  int saved = SavedHostCount();
  if (row < saved) {
    LoadBookmarkIntoForm(gBookmarks->Get(row));
    if (doubleClick) {
      lastSidebarClick.index = -1;
      ConnectIfIdle();
    }
    InvalidateAll();
    return;
  }
  const LanHostEntry* entry = UiLanResult(row - saved);
  if (!entry) return;
  // The form becomes a new host. What it held of a saved host goes with
  // that host: its stored user name and password belong to it alone and must
  // never reach a machine that merely answered the scan. Credentials typed
  // into a new, unsaved form are the user's own choice for this pick and stay.
  if (!currentBookmarkId->IsEmpty()) {
    if (userEdit) userEdit->SetText(VString());
    if (passwordEdit) passwordEdit->SetText(VString());  // wipes the old text
    if (depthCombo) depthCombo->SetSelected(0);
  }
  currentBookmarkId->Clear();
  formAllowUnencryptedRdp = false;
  if (nameEdit) {
    VString name(entry->label);
    name.Append(" (");
    name.Append(entry->address);
    name.Append(")");
    nameEdit->SetText(name);
  }
  if (hostEdit) hostEdit->SetText(entry->address);
  if (portEdit) {
    VString port;
    port.Format("%d", entry->port);
    portEdit->SetText(port);
  }
  if (authCombo) authCombo->SetSelected(entry->isRdp ? 1 : 0);
  UpdateAuthLabels();
  if (doubleClick && passwordEdit && !passwordEdit->text.IsEmpty()) {
    lastSidebarClick.index = -1;
    ConnectIfIdle();
  } else {
    FocusWidget(passwordEdit);
  }
  InvalidateAll();
}

void OnAuthModeChanged() {
  if (!AppReady()) return;
  UpdateAuthLabels();
  InvalidateAll();
}

}  // namespace tavrix
