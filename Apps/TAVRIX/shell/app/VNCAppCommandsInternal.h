// State and helpers shared by the command, menu and sync files of the
// viewer, and what their tests drive directly. UI thread only unless noted.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VNCReceivedFile.h"
#include "VNCSession.h"
#include "VString.h"

namespace velmo {
class VWidget;
struct UpdateCheckResult;
}

namespace tavrix {

using velmo::VBytes;
using velmo::VString;

inline constexpr int kMaxReconnectAttempts = 5;
inline constexpr uint64_t kReconnectDelayMs = 3000;
// A connection counts as good (and the attempts start again from 0) only
// once it has shown the remote screen this long; one that ends sooner, as
// a server does that checks the password after activation, counts as a
// failed attempt.
inline constexpr uint64_t kGoodConnectionMs = 10000;
inline constexpr uint64_t kDoubleClickMs = 450;
inline constexpr uint64_t kClipboardPushIntervalMs = 250;
inline constexpr const char kAppVersionText[] = "v1.0.14";

// ---- Automatic reconnection ----------------------------------------------

struct ReconnectState {
  // Copy of the last request started from the form; an empty host until
  // then (a --connect or self-test session never sets it).
  VNCConnectRequest savedRequest;
  bool wasConnected = false;
  bool userCancelled = false;
  int attempts = 0;
  uint64_t deadlineMs = 0;  // 0: no attempt pending
  bool saveBookmarkOnConnect = false;
  uint64_t connectedAtMs = 0;  // when the current connection came up; 0 once it counts as good or ended
};
ReconnectState& AppReconnectState();
// Null before the application's global objects are built.
ReconnectState* AppReconnectStateIfReady();

// The session the commands drive: gSession, or the test's own; null before
// the application's global objects are built (every command then does
// nothing).
VNCSession* AppSession();
#ifdef VELMO_TEST_HOOKS
void SetAppSessionForTest(VNCSession* session);
#endif

// Last selected sidebar row and its OsMonotonicMs time.
struct SidebarClick {
  int index;
  uint64_t timeMs;
};
extern SidebarClick lastSidebarClick;

// The clipboard text last sent to or received from the remote host.
VString& LastSentClipboard();

// Rebuilds the sidebar list. The list restores its selection, which runs
// the selection callback; that must neither reload the form nor count as a
// click (two rebuilds within the double-click time would connect).
void RefreshSidebarListQuietly();

// Runs the form's connect (OnConnectClicked step 4) only when the session
// is idle or failed.
void ConnectIfIdle();
// Moves the keyboard focus to a widget of the main tree.
void FocusWidget(velmo::VWidget* widget);
// The canvas back to the not-connected view.
void ResetCanvasView();
// The session, the saved-host store and the sync state exist.
bool AppReady();
// Status line of the application's session.
void SetAppStatusLine(const char* text);
// Saves the window preferences once the saved-host store exists; a failure
// goes to the status line.
void SavePrefsIfReady();
// The files whose failed writes the status line keeps until they are
// written.
enum SavedFile : int {
  SavedFile_Hosts = 0,     // tavrix_bookmarks.json with the password files
  SavedFile_Prefs = 1,     // tavrix_ui_prefs.json
  SavedFile_Language = 2,  // the language file
  SavedFile_Received = 3,  // a file received from the remote host, told apart by its name
};
// A write the user caused that failed: the text goes to the status line
// and the log, and the failure stays outstanding until a write of the same
// file (for a received file: of the same name) succeeds. That success,
// ClearWriteFailure, takes the line away when it still shows this failure,
// and shows the most recent failure still outstanding instead (an empty line
// when none is); a success of another file leaves the line alone.
void ShowWriteFailure(int file, const VString& text, const VString& name = VString());
void ClearWriteFailure(int file, const VString& name = VString());
// Forgets every outstanding failure (a new window; tests).
void ForgetWriteFailures();
// The notice of the save at start (SaveBookmarksAtStart) on the status line
// and in the log; when that save failed (saved false), the notice stays
// outstanding as the hosts' failure.
void ShowSaveAtStartNotice(const VString& notice, bool saved);
// Saves the saved hosts; a failure shows as ShowWriteFailure does, and a
// hosts file the save had to set aside on the status line. followRow as in
// BookmarkStore::Save: the save merges in what other viewers saved, so rows
// may move.
bool SaveBookmarksShown(int* followRow = nullptr);
// The status line for a file dialog that showed nothing: no chooser program
// (Linux), or a dialog that failed; nothing for a cancel.
void ShowFileDialogProblem(int fileDialogResult);

// Called right after a connect is started: the sync then treats the session
// as connecting, so that a connection that fails before the next turn is
// still seen as a change (idle or failed, then failed again).
void NoteConnectStarted();
// Closes the control menu when it is open.
void CloseControlMenu();
bool IsControlMenuOpen();

// Forgets what the sync remembered between turns (last seen state, shown
// texts, LAN generation and results, push time) and the outstanding write
// failures, and resets the reconnection state; for tests and a new window.
void ResetSyncState();

// ---- Texts the sync builds (pure) ------------------------------------------

// The countdown line for a pending attempt: seconds = ceil((deadline - now) /
// 1000), at least 1.
VString BuildCountdownText(uint64_t nowMs, uint64_t deadlineMs, int attempts);
// The information label for a status (connected or not).
VString BuildInfoLabelText(const VNCSessionStatus& status);
// The status label's text.
VString BuildStatusLabelText(const VNCSessionStatus& status, const VString& scannerText);
// A chosen screenshot path with ".png" appended unless it ends in ".png" or
// ".PNG".
VString ScreenshotPathWithExtension(const VString& path);

// ---- Control menu -----------------------------------------------------------

enum ControlMenuEntryKind : int {
  ControlMenuEntry_Item = 0,
  ControlMenuEntry_Check = 1,
  ControlMenuEntry_Separator = 2,
};

typedef void (*ControlMenuFn)(void* userData);

struct ControlMenuEntry {
  int kind;
  const char* label;     // the Chinese source text (shown through Tr)
  const char* shortcut;  // null for none
  bool checked;
  ControlMenuFn run;
  intptr_t argument;     // passed as the callback's user data
};

inline constexpr int kMaxControlMenuEntries = 40;

// The Windows variant serves an RDP session, or the form set to RDP.
bool ControlMenuWantsWindowsVariant();
// The entries of one variant, with the current check states. Returns the
// count.
int BuildControlMenuEntries(bool windowsVariant, ControlMenuEntry* out, int max);

// ---- Update check (VNCAppUpdate.cpp) ----------------------------------------------

// The update thread's body: copies the settings, runs CheckForUpdate, stores
// the result and clears the busy flag. Returns 0.
int64_t UpdateCheckThreadProc(void* argument);
// The result the update thread stored since the last call (clears it).
bool TakeUpdateResult(velmo::UpdateCheckResult& out);
// A check runs (from its start until its result is stored).
bool IsUpdateCheckBusy();
// A check runs or its result has not been shown yet: the main loop polls.
bool UpdateCheckNeedsSync();
// Step 1 of the sync with a new result: the status line and, for a newer
// version, the download page (a maker download domain, else the product
// page) through OpenUrl.
void ShowUpdateResult(const velmo::UpdateCheckResult& result);

// ---- Web pages -----------------------------------------------------------------

// "https://" or "http://" (any case) followed by at least one byte and no
// control byte or space.
bool IsOpenableUrl(const char* url);
#ifdef VELMO_TEST_HOOKS
// Test builds only: OpenUrl hands accepted URLs to fn instead of starting the
// opener; null restores it.
typedef bool (*UrlOpenerFn)(const char* url);
void SetUrlOpenerForTest(UrlOpenerFn fn);
#endif

}  // namespace tavrix
