// Process-wide state of the viewer's main window and the operations the
// viewer's files call on each other. Everything here belongs to the UI thread
// unless a comment says otherwise. Every widget handle may be null (before
// start-up, after shutdown, in tests that build only part of the window);
// code that uses a handle skips what is missing.
#pragma once
#include <stdint.h>

#include "VGlobals.h"
#include "VString.h"
#include "VUIEvent.h"

namespace velmo {
class VGLPainter;
class VGLRenderer;
class VGLContext;
class VPainter;
class VTexture;
class VTheme;
class VTrueType;
class VUIRoot;
class VUIWindow;
class VWidget;
class Label;
class Button;
class Edit;
class ComboBox;
class ListBox;
class Menu;
class ModalOverlay;
class TitleBar;
}  // namespace velmo

namespace tavrix {

using velmo::VString;

class IconButton;
class BackgroundPanel;
class SidebarPanel;
class LogoView;
class AboutPanel;
class HostKeyPanel;
class VNCWebsiteLink;
class VNCCanvas;
struct Bookmark;
struct WriteFailure;
struct LanHostEntry;

// ---- Running values (set by start-up, changed by the commands) ----------

// Screen scale, never below 1. Pixel constants of the layout are scaled as
// Scaled(v) = (int)(v * uiScale + 0.5).
extern float uiScale;
inline int Scaled(float v) { return (int)(v * uiScale + 0.5f); }

extern bool isDark;
extern bool sidebarVisible;
extern bool autoReconnect;
// Last window client size in logical (unscaled) pixels.
extern int winWidth;
extern int winHeight;
extern bool isFullscreen;

extern velmo::VUIWindow* mainWindow;
extern velmo::VUIRoot* uiRoot;
extern velmo::VGLRenderer* uiRenderer;
extern velmo::VTrueType* uiFont;
extern velmo::VTrueType* smallFont;
extern velmo::VTrueType* titleFont;
// The 64x64 application badge (the canvas shows it on its not-connected card).
extern velmo::VTexture* badgeTexture;

// The dark and light presets; ToggleTheme only changes which one is current.
velmo::VTheme* DarkTheme();
velmo::VTheme* LightTheme();

// ---- Widget handles, in the order main creates them ---------------------

extern velmo::VWidget* rootWidget;
extern velmo::TitleBar* titleBar;
extern LogoView* titleLogo;
extern BackgroundPanel* toolbarPanel;
extern IconButton* sidebarButton;
extern IconButton* scanButton;
extern IconButton* newButton;
extern IconButton* connectButton;
extern IconButton* saveButton;
extern IconButton* deleteButton;
extern IconButton* fitButton;
extern IconButton* uploadButton;
extern IconButton* screenshotButton;
extern IconButton* macControlButton;
extern IconButton* fullscreenButton;
extern IconButton* themeButton;
extern IconButton* languageButton;
extern IconButton* aboutButton;
extern SidebarPanel* sidebarPanel;
extern IconButton* sidebarScanButton;
extern IconButton* sidebarNewButton;
extern velmo::ListBox* bookmarkList;
extern velmo::Edit* nameEdit;
extern velmo::Edit* hostEdit;
extern velmo::Edit* portEdit;
extern velmo::Edit* userEdit;
extern velmo::Edit* passwordEdit;
extern IconButton* showPasswordButton;
extern IconButton* sidebarConnectButton;
extern IconButton* sidebarSaveButton;
extern IconButton* sidebarDeleteButton;
extern velmo::ComboBox* authCombo;
extern velmo::ComboBox* depthCombo;
extern VNCCanvas* remoteCanvas;
extern velmo::Label* statusLabel;
extern velmo::Label* infoLabel;
extern velmo::Menu* controlMenu;
extern AboutPanel* aboutPanel;
extern LogoView* aboutLogo;
extern VNCWebsiteLink* websiteLink;
extern IconButton* aboutCloseButton;
extern velmo::ModalOverlay* aboutOverlay;
// The SSH host-key question of an upload (shown by the per-frame sync while
// the session asks); it paints above the about overlay.
extern HostKeyPanel* hostKeyPanel;
extern velmo::Button* hostKeyTrustButton;
extern velmo::Button* hostKeyCancelButton;
extern velmo::ModalOverlay* hostKeyOverlay;
// The host-key card's design size (scaled with Scaled()).
inline constexpr int kHostKeyPanelWidth = 560;
inline constexpr int kHostKeyPanelHeight = 256;

// ---- Host form state -----------------------------------------------------

// Id of the saved host shown in the form; empty for a new host.
extern velmo::VGlobal<VString> currentBookmarkId;
// The shown host's allowUnencryptedRdp (no widget shows it).
extern bool formAllowUnencryptedRdp;
// 0: the Windows Ctrl key goes out as the Mac Command key; 1: Ctrl stays Ctrl.
extern int keyMapMode;

// ---- Start-up and shutdown (VNCAppTree.cpp) --------------------------------

// What main registers with VUIWindow::SetFrameCallback for OnModalSizeFrame.
struct ModalFrameContext {
  velmo::VUIWindow* window;
  velmo::VGLRenderer* renderer;
  velmo::VPainter* painter;
  velmo::VWidget* rootWidget;
  velmo::VUIRoot* root;
};

// Creates every widget of the main window under a new root widget of the
// given client size, wires the commands, and sets the handles above. The
// fonts, uiScale, isDark and sidebarVisible must be set first; uiRoot and
// mainWindow may be null (tests).
void BuildWidgetTree(int clientWidth, int clientHeight);
// Destroys the widgets and nulls every handle.
void DestroyWidgetTree();

// Saves isDark, sidebarVisible, autoReconnect, winWidth, winHeight to the
// configuration folder of the saved-host store. In fullscreen the sidebar is
// saved as leaving fullscreen shows it.
// failure (may be null) names the file and the reason when it fails.
[[nodiscard]] bool SaveCurrentUiPrefs(WriteFailure* failure = nullptr);
// Keeps winWidth and winHeight at the window's restored client size (the
// size it has, or goes back to, in its normal state: maximized or fullscreen
// windows report the size from before), in logical pixels. A size below the
// 960 x 640 minimum is not kept.
void RememberWindowSize(velmo::VUIWindow* window);
// The file names of the primary font list, separated by ", ".
VString PrimaryFontFiles();
// The folders the system's fonts are looked for in, in order, separated by
// ", ": the system's fonts folder, then the folders searched by file name.
VString FontFolders();
// What the user is told when no interface font can be loaded (the window
// cannot draw its own text then), in the UI language: that no text can be
// shown, the folders looked in and the files of the primary font list
// looked for there.
VString NoFontMessage();

// ---- Layout, form and list (VNCAppLayout.cpp) ----------------------------

void LayoutWindow(int width, int height);
// Width of text in font as the painter measures it (VPainter::TextWidth),
// for layout decisions taken outside painting; 0 without a font or a
// renderer.
int UiTextWidth(velmo::VTrueType* font, const char* text);
void OnModalSizeFrame(ModalFrameContext* context);
// Paints one frame of the window: when the renderer keeps the last frame and
// the redraw scheduler holds only regions, each region is repainted (the
// whole tree, clipped to it); otherwise the whole window.
void PaintWindowFrame(velmo::VGLRenderer* renderer, velmo::VUIRoot* root, velmo::VPainter* painter);
int TitleBarHitTest(int x, int y);
void RelabelWidgets();
void NewBookmarkForm();
void LoadBookmarkIntoForm(const Bookmark* bookmark);
void FormToBookmark(Bookmark& out);
void RefreshSidebarList();
void UpdateAuthLabels();
void SetPasswordMasked(velmo::Edit* edit, bool on);
// Label and tooltip of an icon button.
void SetButtonText(IconButton* button, VString text);

// ---- Commands and menus (VNCAppCommands.cpp) -----------------------------

void ToggleSidebar();
void ToggleLanScan();
void OnNewBookmark();
void OnConnectClicked();
void OnSaveBookmark();
void OnDeleteBookmark();
void ToggleFitToWindow();
// mode: 0 automatic, 2 RFB file transfer, 3 clipboard.
void OnUploadCommand(int mode);
#ifdef VELMO_TEST_HOOKS
// Test builds only: what the upload command's file dialog answers (null
// restores the real dialog; "" is a cancel).
void SetUploadDialogAnswerForTest(const char* path);
// Test builds only: the next file dialogs (upload or screenshot) answer
// these instead of showing, first to last: a path and a FileDialogResult
// each (a copy is kept); count 0 restores the dialogs.
void SetFileDialogAnswersForTest(const char* const* paths, const int* results, int count);
#endif
// A file dropped on the window (the main loop's file-drop event); an empty
// path does nothing.
void OnFileDropped(const VString& path);
void OnSaveScreenshot();
void OnControlMenu();
void ToggleFullscreen();
void ToggleTheme();
void ToggleLanguage();
void ShowAboutPanel();
void HideAboutPanel();
// The user's answer to the shown host-key question (the overlay's buttons;
// Esc is "cancel"); hides the overlay. Nothing while none is shown.
void AnswerHostKeyQuestionFromUi(bool trust);
bool IsHostKeyQuestionShown();
void TogglePasswordVisible();
void OnSidebarSelect(int row);
void OnAuthModeChanged();
void OnCheckUpdate();
// Opens an http:// or https:// page in the system browser; other URLs
// start nothing. False when nothing was started.
[[nodiscard]] bool OpenUrl(const char* url);
// Shutdown: cancels a running update check (its request returns at once)
// and joins the update thread.
void StopUpdateCheck();

// ---- Worker sync and reconnection (VNCAppSync.cpp) -----------------------

void SyncUiWithWorkers();
void PushClipboardToRemote(bool force);
// True while an automatic reconnection is pending (the main loop then polls).
bool IsReconnectPending();
// True while the session's state differs from the one the last sync saw: a
// connection attempt that failed within one turn still has to be noticed
// (the main loop keeps polling until it is). Also true while an update
// check runs or its result has not been shown.
bool SyncHasUnseenState();
// Wipes and clears the password of the stored reconnection request.
void WipeReconnectRequest();
// Puts text into the label and asks for a repaint of the part of the window
// the change reaches.
void ShowLabelText(velmo::Label* label, const VString& text);
// Forgets the texts last written into the buttons and labels, so that the
// next SyncUiWithWorkers rewrites them (after a language change).
void ForgetShownTexts();
// The LAN scan results the UI holds (the sidebar shows them after the saved
// hosts); null past the end.
int UiLanResultCount();
const LanHostEntry* UiLanResult(int index);

}  // namespace tavrix
