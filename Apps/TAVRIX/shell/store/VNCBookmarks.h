// Saved hosts and the window preferences.
//
// Up to 32 saved hosts live in tavrix_bookmarks.json in the configuration
// folder; each host's password lives only in memory and in its own
// protected file (vnc_sec_<id>.bin, WriteSecretFile), never in the JSON.
// The five window preferences live in tavrix_ui_prefs.json. Only the UI
// thread uses these.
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

  Bookmark() = default;
  Bookmark(const Bookmark& other) { *this = other; }
  Bookmark& operator=(const Bookmark& other);
  ~Bookmark();
  // Back to the defaults, the password wiped first.
  void Reset();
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

  // Remembers the folder; a non-empty one is created (one level) and the
  // JSON file is tavrix_bookmarks.json inside it.
  void SetPath(const VString& folder);
  // False when the file is missing, unreadable or unparsable; the list is
  // then empty. A file that exists but does not load is first moved aside
  // to tavrix_bookmarks.json.bad so that the next save cannot destroy it.
  [[nodiscard]] bool Load();
  // Writes the JSON file (always) and the password files.
  [[nodiscard]] bool Save();
  Bookmark* Get(int index);
  int Count() const { return count; }
  // Row of the host after the update or insertion (see the .cpp).
  int Upsert(const Bookmark& bookmark);
  bool Remove(int index);
  // configDir/vnc_sec_<id>.bin, the id escaped so that different ids never
  // share a file: A-Z, a-z, 0-9 and "_" stay, every other byte becomes "-"
  // and two upper-case hex digits. Empty when the folder or the id is empty.
  VString PasswordFilePath(const VString& id) const;

  VString configDir;
  VSettingsStore store;
  Bookmark items[kMaxHosts];
  int count;
  int nextSeq;

 private:
  void RaiseNextSeqFor(const VString& id);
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
[[nodiscard]] bool SaveUiPrefs(const VString& configDir, const UiPrefs& prefs);

// The application's saved hosts.
extern VGlobal<BookmarkStore> gBookmarks;
// Saves gBookmarks; a failure is logged. The list stays in memory, so the
// next save writes all of it again.
void SaveBookmarksLogged();

}  // namespace tavrix
