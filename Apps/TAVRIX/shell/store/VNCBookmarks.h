// Saved hosts and the window preferences.
//
// Up to 32 saved hosts live in tavrix_bookmarks.json in the configuration
// folder; each host's password lives only in memory and in its own
// protected file (vnc_sec_<id>.bin, WriteSecretFile), never in the JSON.
// The five window preferences live in tavrix_ui_prefs.json. Only the UI
// thread of a viewer uses these; viewers open at once on one folder share
// the hosts file through BookmarkStore::Save's lock and merge, and the
// preferences go to the last one to write them.
#pragma once
#include "VGlobals.h"
#include "VSettingsStore.h"
#include "VString.h"

namespace tavrix {

using velmo::VString;
using velmo::VSettingsStore;
using velmo::VGlobal;
using velmo::kGlobalOrder_App;

// One saved host. Copies share the strings except the password, which is
// always a private copy, wiped before it is overwritten or released.
struct Bookmark {
  VString id;  // stable identity ("bm_%d" for hosts made here); names the password file
  VString name;
  VString host;
  int port = 5900;
  VString username;
  VString password;  // never written to the JSON file
  int authPref = 0;  // 0 automatic, 1 none, 2 VNC password, 30 Apple Remote Desktop, 100 RDP
  int colorDepth = 32;  // 32 or 16
  int keyMapMode = 0;   // 0 Windows Ctrl sent as Mac Command, 1 Ctrl stays Ctrl
  bool viewOnly = false;
  bool scaleToFit = true;
  bool allowUnencryptedRdp = false;
  VString sshJumpHost;  // stored and loaded only
  int sshJumpPort = 22;
  VString sshJumpUser;
  // A password file is on disk that could not be read (the key is missing,
  // the file is damaged or of another account): it is kept as it is by
  // every save until a new password is typed, and removed only with the host.
  bool passwordKept = false;
  // The store's own bookkeeping, for the save that merges its list with the
  // file another open viewer may have written meanwhile (a form leaves them
  // false):
  // edited in this viewer since the file was last read or written here;
  bool changedHere = false;
  // the user typed or cleared the password in this viewer: the next save
  // writes or removes its file (no other save touches that file);
  bool passwordChanged = false;
  // the file held the host without an id and the id was given on reading,
  // so another viewer may have given it another one.
  bool idFromLoad = false;

  Bookmark() = default;
  Bookmark(const Bookmark& other) { *this = other; }
  Bookmark& operator=(const Bookmark& other);
  ~Bookmark();
  // Back to the defaults, the password wiped first.
  void Reset();
};

// A write that failed: the file and the system's error code (0 when the
// system gave none), or instead a reason of the store's own (a Chinese
// source text of the text table).
struct WriteFailure {
  VString path;
  uint32_t systemError = 0;
  const char* reason = nullptr;
};

// What the last BookmarkStore::Load found that the user must hear of.
struct BookmarkLoadNotice {
  int unreadPasswords = 0;    // hosts whose password file could not be read
  int passwordReason = 0;     // SecretReadResult of the first of them
  VString passwordPath;       // its file, or the key file the reason names
  uint32_t passwordError = 0; // the system error where the file could not be read
  VString setAsidePath;       // where a damaged hosts file was moved; empty when none
  bool hostsFileKept = false; // damaged and not moved aside: no save replaces it
  uint32_t setAsideError = 0;
  // The hosts file is there but could not be opened or read (no permission,
  // another program holds it): it stays where it is, and every save fails
  // until one can read it.
  bool hostsUnreadable = false;
  uint32_t hostsError = 0;
};

class BookmarkStore {
 public:
  static constexpr int kMaxHosts = 32;
  // 2 + 14 keys per host for 32 hosts is 450; room to spare.
  static constexpr int kStoreCapacity = 512;

  BookmarkStore();
  ~BookmarkStore();
  BookmarkStore(const BookmarkStore&) = delete;
  BookmarkStore& operator=(const BookmarkStore&) = delete;

  // Remembers the folder; a non-empty one is created with every missing
  // folder above it and the JSON file is tavrix_bookmarks.json inside it.
  void SetPath(const VString& folder);
  // False when the file is missing, unreadable or unparsable; the list is
  // then empty. A file that was read but does not parse is first moved
  // aside under a name no earlier one has (tavrix_bookmarks.json.bad, then
  // .bad-2, .bad-3, ...) so that the next save cannot destroy it; when it
  // cannot be moved, Save leaves it alone. A file that cannot be read stays
  // where it is. loadNotice says what was found.
  [[nodiscard]] bool Load();
  // Merges the list with the file as it is now and writes it (always), under
  // the lock every viewer of the folder takes (tavrix_bookmarks.lock), so
  // two viewers open at once never lose each other's hosts:
  // - a host on disk this viewer never saw joins the list;
  // - a host removed here stays removed; a host another viewer removed
  //   leaves the list unless it was changed here since;
  // - a host changed in both keeps this viewer's version (a password typed
  //   or cleared here is a change);
  // - nextSeq is the larger of the two, and hosts added since the last save
  //   take their ids now, after the file was read again;
  // - a full list gives up its last row for each host that joins, as
  //   Upsert does for a 33rd host (SaveNoticeText names them).
  // Only passwords the user changed here are written (or removed, when
  // cleared); every other host's password is read again from its file, as
  // Load reads it. The password files of the hosts this save leaves out
  // are removed once the list is written. A hosts file that no longer
  // parses is set aside first, as in Load, and never merged into. Nothing
  // is written when the lock cannot be taken or the hosts file cannot be
  // read. followRow (may be null): a row index before the save, the same
  // host's row after it (-1 when it left the list). lastFailure names the
  // first file that could not be written.
  [[nodiscard]] bool Save(int* followRow = nullptr);
  Bookmark* Get(int index);
  int Count() const { return count; }
  // Row of the host after the update or insertion (see the .cpp). A full
  // list gives up its last row; that host's password file goes at the
  // next save, as with Remove.
  int Upsert(const Bookmark& bookmark);
  // The password file goes at the next save that succeeds, under its lock.
  bool Remove(int index);
  // configDir/vnc_sec_<id>.bin, the id escaped so that different ids never
  // share a file: A-Z, a-z, 0-9 and "_" stay, every other byte becomes "-"
  // and two upper-case hex digits. Empty when the folder or the id is empty.
  VString PasswordFilePath(const VString& id) const;

  // The status-line texts, in the UI language: what Load found (empty when
  // nothing), and why the last Save failed.
  VString LoadNoticeText() const;
  VString SaveFailureText() const;
  // What the last Save did that the user must hear of although it succeeded
  // (a damaged hosts file it set aside, hosts a full list did not keep);
  // empty when nothing.
  VString SaveNoticeText() const;
  // The last Save failed because the hosts file could not be read.
  bool SaveFoundHostsUnreadable() const { return saveProblem == SaveProblem_Unreadable; }
  // configDir/tavrix_bookmarks.lock; empty without a folder.
  VString LockFilePath() const;

  VString configDir;
  VSettingsStore store;
  Bookmark items[kMaxHosts];
  int count;
  int nextSeq;
  BookmarkLoadNotice loadNotice;
  WriteFailure lastFailure;
  // How long Load and Save wait for another viewer's save to end. One holds
  // the lock for milliseconds; only a process stopped while it held it
  // keeps it longer.
  uint32_t lockWaitMs = 10000;

 private:
  // Why the last Save failed, where lastFailure's system error does not say.
  enum SaveProblem : int {
    SaveProblem_None = 0,
    SaveProblem_Locked = 1,    // another viewer held the lock all the wait
    SaveProblem_BadFile = 2,   // the file no longer parses and cannot be moved aside
    SaveProblem_Unreadable = 3,  // the file is there but could not be read
  };

  void RaiseNextSeqFor(const VString& id);
  // "bm_<nextSeq>", nextSeq moved past every number whose password file is
  // on disk (a host set aside with a damaged hosts file may still own it).
  VString TakeFreshId();
  // Moves the unreadable hosts file aside under a new name: true with the
  // name in movedTo; false with the system error in error.
  bool MoveHostsFileAside(VString& movedTo, uint32_t& error);
  void SetHostsFileAside();
  // Entry i of a loaded hosts file with the load rules applied, its id as
  // found (maybe empty) and no password; false for an entry that is dropped.
  static bool ReadHost(const VSettingsStore& file, int index, Bookmark& out);
  // The host's password from its file; note: count an unreadable one in
  // loadNotice.
  void ReadPassword(Bookmark& b, bool note);
  // Save's first step, under the lock: reads the file again and merges it
  // into the list; the ids whose password files the save must remove go to
  // dropIds. False when the file is there but cannot be read, or does not
  // parse and cannot be moved aside (nothing changed then).
  bool MergeWithDisk(int* followRow);
  bool Seen(const VString& id) const;

  // Ids of the hosts the file held when this viewer last read or wrote it.
  VString seenIds[kMaxHosts];
  int seenCount = 0;
  int saveProblem = SaveProblem_None;
  VString setAsideAtSave;  // where the last Save moved a damaged hosts file
  // The hosts the last merge left out whose password files are this
  // viewer's to remove: removed (or pushed out by Upsert) here, or given
  // up by a full list. At most every host of the file and of the list.
  VString dropIds[2 * kMaxHosts];
  int dropCount = 0;
  VString notKept;  // names of the hosts a full list gave up at the last Save, ", " between
};

struct UiPrefs {
  bool isDark = true;
  bool sidebarVisible = true;
  bool autoReconnect = true;
  int winWidth = 1320;   // 960..3840
  int winHeight = 820;   // 640..2160
};

// True when tavrix_ui_prefs.json was read; out holds the defaults or the
// loaded values, clamped.
[[nodiscard]] bool LoadUiPrefs(const VString& configDir, UiPrefs& out);
// Writes exactly the five keys (sizes clamped); other keys are not kept.
// failure (may be null) names the file and the reason when it fails.
[[nodiscard]] bool SaveUiPrefs(const VString& configDir, const UiPrefs& prefs, WriteFailure* failure = nullptr);

// "<what> (<the system's reason>): <file>" in the UI language; what is a
// Chinese source text of the text table.
VString WriteFailureText(const char* what, const WriteFailure& failure);
// The system's text for an error code; "reason unknown" in the UI language
// for 0.
VString SystemReasonText(uint32_t systemError);

// The application's saved hosts.
extern VGlobal<BookmarkStore> gBookmarks;
// Saves gBookmarks; a failure is logged (and lastFailure tells it). The list
// stays in memory, so the next save writes all of it again. followRow as in
// BookmarkStore::Save.
[[nodiscard]] bool SaveBookmarksLogged(int* followRow = nullptr);
// The save at start, right after Load: what the user must hear of at once
// (a folder that takes no saves first, as it concerns everything the user
// is about to do; then a hosts file set aside and passwords that could not
// be read, kept as they are), or an empty text. saved (may be null) tells
// whether the save succeeded.
VString SaveBookmarksAtStart(bool* saved = nullptr);

}  // namespace tavrix
