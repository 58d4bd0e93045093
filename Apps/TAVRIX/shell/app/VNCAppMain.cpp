// The viewer's main function: start-up, the main loop, the built-in
// self-test, the screenshot runs and the orderly shutdown.
//
// Exit codes: 0 normal end (also a screenshot run); self-test 0 PASS, 1 FAIL;
// 1 when the window cannot be created; 2 when OpenGL cannot be set up; 3 when
// no interface font can be loaded (the self-test then FAILs with 1).
#include "MockMacServer.h"
#include "VAllocator.h"
#include "VBytes.h"
#include "VDirWalk.h"
#include "VEdit.h"
#include "VEnvSignal.h"
#include "VFile.h"
#include "VGLContext.h"
#include "VGLPainter.h"
#include "VGLRenderer.h"
#include "VLanguage.h"
#include "VListControls.h"
#include "VLog.h"
#include "VMenu.h"
#include "VModalOverlay.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppOptions.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCBookmarks.h"
#include "VNCCanvas.h"
#include "VNCLanScanner.h"
#include "VNCLogo.h"
#include "VNCSession.h"
#include "VNCUiTexts.h"
#include "VNCVersion.h"
#include "VOsLayer.h"
#include "VPngFile.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VSettingsStore.h"
#include "VShellServices.h"
#include "VTexture.h"
#include "VTheme.h"
#include "VThread.h"
#include "VTitleBar.h"
#include "VTrueType.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

namespace tavrix {

using velmo::Tr;
using velmo::VRedraw;
using velmo::VUIEvent;

namespace {

constexpr uint32_t kMainWindowFlags = 7;  // resizable, borderless with our own frame
constexpr int kShotFrame = 8;
constexpr int kSelfTestScriptFrame = 6;
constexpr int kSelfTestPassFrame = 12;
constexpr int kSelfTestLastFrame = 200;
// The longest the main loop sleeps while a session runs (its frames and
// state changes wake it at once).
constexpr int kSessionPollMs = 100;
// Past the toolkit's 240 ms tooltip delay.
constexpr uint32_t kTooltipSettleMs = 260;
// At exit, how long after the close a stopped upload may go on removing
// what it wrote (the rest of the shutdown runs meanwhile), and how long its
// thread then has once its waits are ended: the process ends within about
// 3 s of a close, whatever the link.
constexpr int64_t kUploadExitGraceMs = 1000;
constexpr uint32_t kUploadExitAbortMs = 500;

int RoundScaled(int v) { return (int)(float(v) * uiScale + 0.5f); }

#ifdef VELMO_TEST_HOOKS
// Test builds only: when TAVRIX_TEST_LOOP_COUNTS names a file, the main loop
// keeps "turns T frames F" in it (T: times the loop ran, that is woke up;
// F: frames painted), replaced whenever a count changes. Window tests check
// that an idle window sleeps by these counts: a busy loop turns thousands of
// times a second, an idle one wakes for the caret's blink (two frames a
// second). A processor-time share would tell the same only on a quiet machine.
struct LoopCounts {
  const char* path = nullptr;
  uint64_t turns = 0;
  uint64_t frames = 0;
  void Init() {
    path = velmo::getenv("TAVRIX_TEST_LOOP_COUNTS");
    if (path && !*path) path = nullptr;
  }
  void Publish() const {
    if (!path) return;
    char text[64];
    const int n = velmo::snprintf(text, sizeof text, "turns %llu frames %llu\n", (unsigned long long)turns,
                                  (unsigned long long)frames);
    if (n > 0 && n < int(sizeof text)) (void)velmo::WriteFileAtomic(VString(path), text, uint32_t(n), 0);  // diagnostics only
  }
};
#endif

int64_t NowMs() { return int64_t(velmo::OsMonotonicMs()); }

bool MenuOpen() { return controlMenu && controlMenu->IsOpen(); }

void CloseControlMenu() {
  if (MenuOpen()) controlMenu->Close();
}

bool OverlayVisible() { return aboutOverlay && aboutOverlay->visible; }

void OpenAboutOverlay() {
  CloseControlMenu();
  if (!aboutOverlay) return;
  aboutOverlay->visible = true;
  aboutOverlay->Layout();
  VRedraw::Invalidate();
}

bool IsFormField(const velmo::VWidget* w) {
  return w && (w == nameEdit || w == hostEdit || w == portEdit || w == userEdit || w == passwordEdit);
}

void FocusCanvas() {
  if (uiRoot && remoteCanvas) uiRoot->SetFocus(remoteCanvas);
}

bool CanvasKey(const VUIEvent& e) { return remoteCanvas && remoteCanvas->HandleEvent(e); }

// Keys go to the about overlay or the menu while one is up, to the remote
// screen while it has focus, and, while connected, to the remote screen
// unless a form field, the list or a combo box holds the focus. True when
// the event is to be dispatched to the widget tree.
bool RouteKey(const VUIEvent& e) {
  if (OverlayVisible() || MenuOpen()) return true;
  velmo::VWidget* focus = uiRoot ? uiRoot->focus : nullptr;
  if (focus && focus == remoteCanvas) {
    CanvasKey(e);
    return false;
  }
  if (gSession->GetState() == Session_Connected) {
    if (IsFormField(focus) || (focus && (focus == bookmarkList || focus == authCombo || focus == depthCombo)))
      return true;
    if (!remoteCanvas) return true;
    if (focus != remoteCanvas) FocusCanvas();
    CanvasKey(e);
    return false;
  }
  return true;
}

// While a card covers the window (the host-key question, the about panel)
// the title bar's window buttons keep working: the card would take their
// presses. Closing the window answers the host-key question "no". True when
// the event went to the title bar and is consumed.
bool TitleBarButtonsTakeMouse(const VUIEvent& e) {
  if (!titleBar || !titleBar->visible || !(IsHostKeyQuestionShown() || OverlayVisible())) return false;
  int bx = 0, by = 0, bw = 0, bh = 0;
  titleBar->GetAbsoluteRect(&bx, &by, &bw, &bh);
  const bool onButton =
      e.x >= bx && e.y >= by && e.x < bx + bw && e.y < by + bh && titleBar->ButtonAt(e.x - bx, e.y - by) >= 0;
  switch (e.type) {
    case velmo::Event_MouseMove:
      (void)titleBar->HandleEvent(e);  // the buttons' hover; the card still sees the move
      return false;
    case velmo::Event_MouseDown:
    case velmo::Event_DoubleClick:
      return onButton && titleBar->HandleEvent(e);
    case velmo::Event_MouseUp:
      return titleBar->pressedButton >= 0 && titleBar->HandleEvent(e);
    default:
      return false;
  }
}

// Handles one window event before the tree sees it; false when it is consumed.
bool PreDispatch(const VUIEvent& e, velmo::VGLRenderer* renderer, bool* running) {
  switch (e.type) {
    case velmo::Event_MouseDown:
    case velmo::Event_MouseUp:
    case velmo::Event_MouseMove:
    case velmo::Event_DoubleClick:
      return !TitleBarButtonsTakeMouse(e);
    case velmo::Event_Close:
      *running = false;
      return true;
    case velmo::Event_Resize: {
      if (renderer) renderer->UpdateViewport();
      int w = e.width, h = e.height;
      if ((w <= 0 || h <= 0) && mainWindow) mainWindow->GetClientSize(&w, &h);
      // Maximized, minimized or fullscreen, the window keeps the size it
      // goes back to: that is the size to open at next time.
      RememberWindowSize(mainWindow);
      if (rootWidget) rootWidget->SetBounds(0, 0, w, h);
      LayoutWindow(w, h);
      return true;
    }
    case velmo::Event_FocusIn:
      PushClipboardToRemote(false);
      return true;
    case velmo::Event_FileDropped:
      // Uploads the file in automatic mode to the remote's default folder.
      OnFileDropped(e.text);
      return true;
    case velmo::Event_KeyDown:
      // The host-key question takes no keys but Esc, its "cancel"; nothing
      // typed meanwhile reaches the remote screen.
      if (IsHostKeyQuestionShown()) {
        if (e.button == 27) AnswerHostKeyQuestionFromUi(false);
        return false;
      }
      if (e.button == 27 && OverlayVisible()) {
        aboutOverlay->visible = false;
        VRedraw::Invalidate();
        return false;
      }
      if (e.button == 13 && !OverlayVisible() && !MenuOpen() && uiRoot && IsFormField(uiRoot->focus)) {
        const SessionState state = gSession->GetState();
        if (state == Session_Idle || state == Session_Failed) OnConnectClicked();
        return false;
      }
      return RouteKey(e);
    case velmo::Event_KeyUp:
    case velmo::Event_Char:
      if (IsHostKeyQuestionShown()) return false;
      return RouteKey(e);
    default:
      return true;
  }
}

// Writes the last presented frame as an RGBA PNG.
void SaveShot(velmo::VGLRenderer* renderer, const VString& path) {
  velmo::VBytes pixels;
  int w = 0, h = 0;
  if (!renderer->ReadPixels(&pixels, &w, &h) || w <= 0 || h <= 0) {
    VLOG(velmo::Log_Warn, "TAVRIX", "screenshot: no frame to save");
    return;
  }
  velmo::VPngFile png;
  if (!png.SetPixels(uint32_t(w), uint32_t(h), 6, 8, pixels)) return;
  const velmo::VBytes bytes = png.SaveToBuffer();
  if (bytes.IsEmpty()) return;
  if (!velmo::WriteFileAtomic(path, bytes)) VLOG(velmo::Log_Warn, "TAVRIX", "screenshot: cannot write %s", path.Data());
}

struct SelfTest {
  bool scriptDone = false;
  bool overlayToggled = false;
  bool passed = false;

  // The scripted input, once the mock desktop is up and painted.
  void RunScript() {
    CloseControlMenu();
    OpenAboutOverlay();
    const bool shown = OverlayVisible();
    if (aboutOverlay) aboutOverlay->visible = false;
    VRedraw::Invalidate();
    const bool hidden = !OverlayVisible();
    overlayToggled = shown && hidden;

    if (uploadButton && uiRoot) {
      int x = 0, y = 0, w = 0, h = 0;
      uploadButton->GetAbsoluteRect(&x, &y, &w, &h);
      VUIEvent move;
      move.type = velmo::Event_MouseMove;
      move.x = x + w / 2;
      move.y = y + h / 2;
      uiRoot->DispatchEvent(move);
    }
    FocusCanvas();
    if (mainWindow) {
      const int keys[2] = {9, 65};
      const int mods[2] = {0, velmo::Mod_CapsLock};
      for (int i = 0; i < 2; i++) {
        const int types[2] = {velmo::Event_KeyDown, velmo::Event_KeyUp};
        for (int type : types) {
          VUIEvent key;
          key.type = type;
          key.button = keys[i];
          key.modifiers = mods[i];
          mainWindow->PushEvent(key);
        }
      }
    }
    // The self-test judges by what the mock server received.
    (void)gSession->SendShortcut(0);
    (void)gSession->SendPointer(1, 480, 300);
    (void)gSession->SendPointer(0, 480, 300);
    VRedraw::Invalidate();
    scriptDone = true;
  }

  void Check(int framesPainted) {
    int tx = 0, ty = 0, tw = 0, th = 0, bx = 0, by = 0, bw = 0, bh = 0;
    if (titleBar) titleBar->GetAbsoluteRect(&tx, &ty, &tw, &th);
    if (toolbarPanel) toolbarPanel->GetAbsoluteRect(&bx, &by, &bw, &bh);
    const bool layoutOk = titleBar && toolbarPanel && by >= ty + th && bh > 0;
    bool tooltipsOk = true;
    IconButton* tipped[5] = {sidebarButton, fitButton, uploadButton, macControlButton, sidebarConnectButton};
    for (IconButton* b : tipped)
      if (!b || b->tooltip.IsEmpty()) tooltipsOk = false;
    velmo::OsSleep(kTooltipSettleMs);
    if (uiRoot) uiRoot->UpdateTooltip(NowMs());
    if (remoteCanvas) remoteCanvas->UpdateTexture(gSession.Get());
    VNCSessionStatus status;
    gSession->GetStatus(status);
    const bool focusOk = uiRoot && remoteCanvas && uiRoot->focus == remoteCanvas;
    const bool sessionOk = status.isApple && status.securityType == 30 && status.lastEncoding == 16;
    const int events = gMockMacServer->EventCount();
    passed = overlayToggled && layoutOk && tooltipsOk && focusOk && sessionOk && events >= 8;
    if (!passed && framesPainted % 20 == 0)
      VLOG(velmo::Log_Info, "TAVRIX",
           "self-test frame %d: overlay %d layout %d tooltips %d focus %d apple %d security %d encoding %d events %d",
           framesPainted, overlayToggled, layoutOk, tooltipsOk, focusOk, status.isApple, status.securityType,
           status.lastEncoding, events);
  }

  // True when the run is over.
  bool Turn(int framesPainted) {
    VNCSessionStatus status;
    gSession->GetStatus(status);
    if (!scriptDone) {
      if (status.state == Session_Connected && status.frameCount >= 1 && framesPainted >= kSelfTestScriptFrame)
        RunScript();
    } else if (framesPainted >= kShotFrame && !passed) {
      Check(framesPainted);
    }
    return (passed && framesPainted >= kSelfTestPassFrame) || framesPainted > kSelfTestLastFrame;
  }
};

template <class T>
void DeleteAndNull(T*& p) {
  delete p;
  p = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // 1-3: runtime, this thread, the texts and the saved language.
  velmo::RuntimeInit();
  (void)velmo::VThread::RegisterCurrent();  // the first thread: the registry is empty
  velmo::RuntimeInitMainThread();
  VLOG(velmo::Log_Info, "TAVRIX", "TAVRIX %s", kTavrixVersion);
  velmo::SetTranslationTable(kUiTexts, kUiTextCount);
  {
    const VString language = velmo::LoadLanguageSetting("TAVRIX");
    velmo::SetLanguage(velmo::ParseLanguageCode(language.Data()));
  }

  // 4-8: command line, data folders, saved hosts and preferences.
  VNCCommandLine options;
  ParseCommandLine(argc, argv, options);
  const bool selfTest = options.selfTest;
  const bool shotRun = !options.shotPath.IsEmpty();
  if (selfTest && velmo::GetSelfTestDataDir().IsEmpty() && velmo::MakeSelfTestDataDir("TAVRIX").IsEmpty()) {
    // Without a folder of its own the self-test would save its mock host
    // into the user's saved hosts.
    VLOG(velmo::Log_Error, "TAVRIX", "self-test: no data folder of its own");
    VLOG(velmo::Log_Fatal, "TAVRIX", "TAVRIX --selftest: %s\n", "FAIL");
    options.password.Wipe();
    return 1;
  }
  const VString configFolder = ChooseConfigFolder();
  gBookmarks->SetPath(configFolder);
  // A missing or unreadable file leaves the list empty (Load moves a bad
  // one aside first); the save below writes the file afresh.
  (void)gBookmarks->Load();
  {
    bool saved = true;
    const VString notice = SaveBookmarksAtStart(&saved);
    ShowSaveAtStartNotice(notice, saved);
  }
  {
    UiPrefs prefs;
    if (LoadUiPrefs(configFolder, prefs) && !selfTest && !shotRun) {
      isDark = prefs.isDark;
      sidebarVisible = prefs.sidebarVisible;
      autoReconnect = prefs.autoReconnect;
      winWidth = prefs.winWidth;
      winHeight = prefs.winHeight;
    }
  }

  // 9: scale.
  velmo::EnableDpiAwareness();
  uiScale = velmo::GetScreenScale();
  if (!(uiScale >= 1.0f)) uiScale = 1.0f;

  // Fonts, at the sizes of the theme about to be used, before any window
  // opens: without one the window could show no text at all.
  {
    const velmo::VTheme* theme = isDark ? DarkTheme() : LightTheme();
    const float sizes[3] = {float(theme->fontSizeBody) * uiScale, float(theme->fontSizeBody - 2) * uiScale,
                            float(theme->fontSizeTitle) * uiScale};
    velmo::VTrueType** slots[3] = {&uiFont, &smallFont, &titleFont};
    for (int i = 0; i < 3; i++) {
      velmo::VTrueType* font = new velmo::VTrueType();
      if (font && !font->LoadSystemDefault(sizes[i])) {
        // The reason in the UI language, as the rest of what the user reads.
        VLOG(velmo::Log_Warn, "TAVRIX", "no system font: %s", Tr(font->LastError().Data()));
        DeleteAndNull(font);
      }
      *slots[i] = font;
    }
  }
  if (!uiFont || !smallFont || !titleFont) {
    const VString message = NoFontMessage();
    VLOG(velmo::Log_Error, "TAVRIX", "no font could be loaded: none of %s in %s", PrimaryFontFiles().Data(),
         FontFolders().Data());
    DeleteAndNull(uiFont);
    DeleteAndNull(smallFont);
    DeleteAndNull(titleFont);
    options.password.Wipe();
    if (selfTest) {
      // The self-test never passes a window without text, and never waits
      // for a person to dismiss a message.
      (void)velmo::RemoveSelfTestDataDir();  // best effort
      VLOG(velmo::Log_Fatal, "TAVRIX", "TAVRIX --selftest: %s\n", "FAIL");
      return 1;
    }
    // The window could draw none of its own text: the system's message box
    // says why. A screenshot run has nobody to read it; its log says it.
    if (shotRun || !velmo::ShowErrorMessage(nullptr, VString(Tr("墨舟远程 · VNC / RDP")), message))
      VLOG(velmo::Log_Error, "TAVRIX", "%s", message.Data());
    return 3;
  }

  // 10: window.
  const int clientWidth = RoundScaled(winWidth);
  const int clientHeight = RoundScaled(winHeight);
  velmo::VUIWindow* window = new velmo::VUIWindow();
  if (!window || !window->Create(VString(Tr("墨舟远程 · VNC / RDP")), clientWidth, clientHeight, kMainWindowFlags)) {
    const VString error = window ? window->GetLastError() : VString("out of memory");
    VLOG(velmo::Log_Info, "VTest", "Failed to create window: %s\n", error.Data());
    options.password.Wipe();
    delete window;
    DeleteAndNull(uiFont);
    DeleteAndNull(smallFont);
    DeleteAndNull(titleFont);
    if (selfTest) (void)velmo::RemoveSelfTestDataDir();  // best effort
    return 1;
  }
  window->Show();
  window->SetMinSize(RoundScaled(960), RoundScaled(640));
  mainWindow = window;

  // 11: OpenGL, renderer and painter.
  velmo::VGLContext* context = new velmo::VGLContext();
  if (context) context->wantCoreProfile = 1;
  if (!context || !context->Create(window)) {
    const VString error = context ? context->GetLastError() : VString("out of memory");
    VLOG(velmo::Log_Info, "VTest", "GL Init failed: %s\n", error.Data());
    mainWindow = nullptr;
    options.password.Wipe();
    delete context;
    window->Destroy();
    delete window;
    DeleteAndNull(uiFont);
    DeleteAndNull(smallFont);
    DeleteAndNull(titleFont);
    if (selfTest) (void)velmo::RemoveSelfTestDataDir();  // best effort
    return 2;
  }
  context->SetSwapInterval(1);
  context->MakeCurrent();
  velmo::VGLRenderer* renderer = new velmo::VGLRenderer();
  renderer->Init(window, context);
  renderer->SetScale(uiScale);
  // Screenshot runs read the frame back after it has been presented.
  if (shotRun) renderer->SetFrameCapture(true);
  // A frame whose only change is part of the remote picture repaints and
  // presents just that part where the platform keeps the back buffer for us
  // (a copy of rectangles to the window). The kept offscreen frame stays
  // off: with a software renderer its copy to the back buffer costs about as
  // much as repainting the window.
  renderer->SetPartialPresent(true);
  uiRenderer = renderer;
  velmo::VGLPainter* painter = new velmo::VGLPainter(renderer);

  // 12-13: badge and theme (the fonts are loaded before the window).
  {
    velmo::VBytes badge = RasterizeLogoPixels(kBadgeSize);
    badgeTexture = new velmo::VTexture();
    if (badgeTexture && badge.Size() == uint32_t(kBadgeSize * kBadgeSize * 4))
      badgeTexture->UploadRgba(badge.Data(), kBadgeSize, kBadgeSize);
  }
  velmo::VTheme::SetCurrent(isDark ? DarkTheme() : LightTheme());

  // 15-18: widgets, callbacks, form.
  velmo::VUIRoot* root = new velmo::VUIRoot();
  uiRoot = root;
  BuildWidgetTree(clientWidth, clientHeight);
  window->SetHitTestCallback([](int x, int y, void*) { return TitleBarHitTest(x, y); }, nullptr);
  LayoutWindow(clientWidth, clientHeight);
  if (options.aboutShot) OpenAboutOverlay();
  RefreshSidebarList();
  if (gBookmarks->Count() == 0) {
    NewBookmarkForm();
  } else {
    if (bookmarkList) bookmarkList->SetSelected(0);
    LoadBookmarkIntoForm(gBookmarks->Get(0));
  }
  ModalFrameContext frameContext = {window, renderer, painter, rootWidget, root};
  window->SetFrameCallback([](void* user) { OnModalSizeFrame(static_cast<ModalFrameContext*>(user)); },
                           &frameContext);

  // 19: the first connection.
  if (!options.connectHost.IsEmpty()) {
    VNCConnectRequest request;
    request.host = options.connectHost;
    request.port = options.connectPort;
    request.username = options.user;
    request.password = VString(options.password.Data(), options.password.Length());
    (void)gSession->Connect(request);  // a failure shows as the session status
    request.WipePassword();
    options.password.Wipe();
    FocusCanvas();
  } else if (selfTest) {
    VString password = MakeSelfTestPassword();
    if (gMockMacServer->Start(VString("mirel"), password, 960, 600)) {
      VNCConnectRequest request;
      request.host = VString("127.0.0.1");
      request.port = gMockMacServer->Port();
      request.username = VString("mirel");
      request.password = VString(password.Data(), password.Length());
      (void)gSession->Connect(request);  // a failure fails the self-test
      request.WipePassword();
    } else {
      VLOG(velmo::Log_Error, "TAVRIX", "self-test: the mock server did not start");
    }
    password.Wipe();
    FocusCanvas();
  } else if (hostEdit) {
    root->SetFocus(hostEdit);
  }
  options.password.Wipe();
  const bool everyFrameMode = selfTest || shotRun;

  // 20: the main loop.
  VRedraw::Invalidate();
  bool running = true;
  int framesPainted = 0;
  SelfTest test;
#ifdef VELMO_TEST_HOOKS
  LoopCounts loopCounts;
  loopCounts.Init();
#endif
  // The session ends the loop's wait when a frame or a new state arrives;
  // while it runs, the loop still looks at its other news (status texts,
  // uploads, clipboard) at least every kSessionPollMs.
  VNCSession::SetChangeNotifier([] { velmo::VUIWindow::WakeWaiting(); });
  while (window->IsOpen()) {
    int64_t now = NowMs();
    if (!everyFrameMode && !VRedraw::IsFrameDue(now)) {
      const SessionState state = gSession->GetState();
      const bool sessionRuns = state >= Session_Connecting && state <= Session_Connected;
      const bool polling = gLanScanner->IsRunning() || IsReconnectPending() || SyncHasUnseenState();
      int timeout = polling ? 16 : VRedraw::WaitTimeoutMs(now);
      if (sessionRuns && (timeout < 0 || timeout > kSessionPollMs)) timeout = kSessionPollMs;
      window->WaitEvents(timeout);
    }

    VUIEvent event;
    while (window->PollEvent(&event)) {
      VRedraw::Invalidate();
      if (PreDispatch(event, renderer, &running)) root->DispatchEvent(event);
    }
    // The canvas asks for the frame itself: only the regions its picture
    // change reaches when nothing else changed.
    if (remoteCanvas) remoteCanvas->UpdateTexture(gSession.Get());
    SyncUiWithWorkers();
    now = NowMs();
    velmo::VAnimation::TickAll(now);
    root->UpdateTooltip(now);

    now = NowMs();
    if (window->IsOpen() && (everyFrameMode || VRedraw::IsFrameDue(now))) {
      PaintWindowFrame(renderer, root, painter);
      VRedraw::FrameDone(now);
      framesPainted++;
#ifdef VELMO_TEST_HOOKS
      loopCounts.frames++;
#endif
    }
#ifdef VELMO_TEST_HOOKS
    loopCounts.turns++;
    loopCounts.Publish();
#endif

    bool finished = false;
    if (selfTest)
      finished = test.Turn(framesPainted);
    else if (shotRun)
      finished = framesPainted >= kShotFrame;
    if (finished) {
      if (shotRun) SaveShot(renderer, options.shotPath);
      break;
    }
    if (everyFrameMode) velmo::OsSleep(10);
    if (!running) break;
  }

  // Shutdown.
  const int64_t closedAtMs = NowMs();
  VNCSession::SetChangeNotifier(nullptr);
  if (!selfTest && !shotRun) {
    RememberWindowSize(window);
    // The window is gone: the log is all that can tell of a failure now.
    WriteFailure failure;
    if (!SaveCurrentUiPrefs(&failure))
      VLOG(velmo::Log_Warn, "TAVRIX", "preferences: cannot write %s (error %u)", failure.path.Data(),
           failure.systemError);
  }
  WipeReconnectRequest();
  StopUpdateCheck();
  gLanScanner->Stop();
  gSession->Disconnect();
  gMockMacServer->Stop();
  window->SetFrameCallback(nullptr, nullptr);
  window->SetHitTestCallback(nullptr, nullptr);
  mainWindow = nullptr;
  uiRoot = nullptr;
  velmo::VThread::ShutdownRegistry();
  int result = 0;
  if (selfTest) {
    (void)velmo::RemoveSelfTestDataDir();  // best effort: the folder is under the temp folder
    VLOG(velmo::Log_Fatal, "TAVRIX", "TAVRIX --selftest: %s\n", test.passed ? "PASS" : "FAIL");
    result = test.passed ? 0 : 1;
  }

  root->SetRoot(nullptr);
  DestroyWidgetTree();
  DeleteAndNull(root);
  DeleteAndNull(uiFont);
  DeleteAndNull(smallFont);
  DeleteAndNull(titleFont);
  if (badgeTexture) badgeTexture->Release();
  DeleteAndNull(badgeTexture);
  delete painter;
  renderer->Shutdown();
  uiRenderer = nullptr;
  delete renderer;
  context->Release();
  delete context;
  window->Destroy();
  delete window;
  // The window has gone; a stopped upload may still be removing its
  // temporary file. Its thread reads the session, which the exit handlers
  // destroy: one that has not ended in time ends with the process here.
  const int64_t spentMs = NowMs() - closedAtMs;
  const uint32_t graceMs = spentMs >= kUploadExitGraceMs ? 0 : uint32_t(kUploadExitGraceMs - spentMs);
  if (!gSession->EndUploadForExit(graceMs, kUploadExitAbortMs)) {
    VLOG(velmo::Log_Warn, "TAVRIX", "exit: the upload thread has not ended; ending the process without it");
    velmo::OsExitProcess(result);
  }
  return result;
}

}  // namespace tavrix
