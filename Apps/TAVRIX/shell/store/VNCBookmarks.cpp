// Saved hosts (tavrix_bookmarks.json + one protected password file per host)
// and the window preferences (tavrix_ui_prefs.json).
#include "VNCBookmarks.h"

#include "VFile.h"
#include "VLog.h"
#include "VRuntime.h"
#include "VSecretFile.h"

namespace tavrix {

using namespace velmo;

VELMO_GLOBAL(BookmarkStore, gBookmarks, kGlobalOrder_App);

namespace {

const char kBookmarksFile[] = "tavrix_bookmarks.json";
const char kPrefsFile[] = "tavrix_ui_prefs.json";

// Numbers in the files are doubles; out-of-range and NaN values must not
// reach an int conversion (undefined behaviour), so they saturate.
int TruncateToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return (-2147483647 - 1);
  return (int)value;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A private copy: never shares the block of the source.
VString PrivateCopy(const VString& s) { return s.IsEmpty() ? VString() : VString(s.Data(), s.Length()); }

// "bm_" followed by decimal digits only: the number, or -1. Numbers above
// 999,999,999 are not ours (no id made here gets there) and are ignored so
// that the sequence can never overflow.
int IdSequenceNumber(const VString& id) {
  if (id.Length() <= 3 || velmo::strncmp(id.Data(), "bm_", 3) != 0) return -1;
  int64_t n = 0;
  for (int i = 3; i < id.Length(); i++) {
    const char c = id.Data()[i];
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    if (n > 999999999) return -1;
  }
  return (int)n;
}

void KeyFor(char (&key)[64], int index, const char* field) {
  velmo::snprintf(key, sizeof key, "bm.%d.%s", index, field);
}

VString FolderFile(const VString& folder, const char* name) {
  VString path = folder;
  const int n = path.Length();
  if (n > 0 && path.Data()[n - 1] != '/' && path.Data()[n - 1] != '\\') path.Append('/');
  path.Append(name);
  return path;
}

}  // namespace

Bookmark& Bookmark::operator=(const Bookmark& other) {
  if (this == &other) return *this;
  id = other.id;
  name = other.name;
  host = other.host;
  port = other.port;
  username = other.username;
  password.Wipe();
  password = PrivateCopy(other.password);
  authPref = other.authPref;
  colorDepth = other.colorDepth;
  keyMapMode = other.keyMapMode;
  viewOnly = other.viewOnly;
  scaleToFit = other.scaleToFit;
  allowUnencryptedRdp = other.allowUnencryptedRdp;
  sshJumpHost = other.sshJumpHost;
  sshJumpPort = other.sshJumpPort;
  sshJumpUser = other.sshJumpUser;
  return *this;
}

Bookmark::~Bookmark() { password.Wipe(); }

void Bookmark::Reset() {
  password.Wipe();
  Bookmark fresh;
  *this = fresh;
}

BookmarkStore::BookmarkStore() : store(kStoreCapacity), count(0), nextSeq(1) {}

BookmarkStore::~BookmarkStore() {
  for (Bookmark& b : items) b.password.Wipe();
}

void BookmarkStore::SetPath(const VString& folder) {
  configDir = folder;
  if (configDir.IsEmpty()) return;
  (void)EnsureDirectory(configDir);  // a missing folder shows when Save fails
  store.SetPath(FolderFile(configDir, kBookmarksFile));
}

VString BookmarkStore::PasswordFilePath(const VString& id) const {
  if (configDir.IsEmpty() || id.IsEmpty()) return VString();
  static constexpr char kHex[] = "0123456789ABCDEF";
  VString name("vnc_sec_");
  for (int i = 0; i < id.Length(); i++) {
    const uint8_t c = (uint8_t)id.Data()[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      name.Append((char)c);
    } else {
      name.Append('-');
      name.Append(kHex[c >> 4]);
      name.Append(kHex[c & 15]);
    }
  }
  name.Append(".bin");
  return FolderFile(configDir, name.Data());
}

void BookmarkStore::RaiseNextSeqFor(const VString& id) {
  const int n = IdSequenceNumber(id);
  if (n >= 0 && n >= nextSeq) nextSeq = n + 1;
}

bool BookmarkStore::Load() {
  for (Bookmark& b : items) b.Reset();
  count = 0;
  nextSeq = 1;
  if (!store.Load()) {
    // An existing file that does not load would be replaced by the empty list
    // at the next save: keep it aside for the user.
    const VString& path = store.Path();
    if (!path.IsEmpty() && PathExists(path)) {
      VString bad = path;
      bad.Append(".bad");
      const bool moved = MoveFileReplace(path, bad);
      VLOG(Log_Info, "TAVRIX", "saved hosts file could not be read; %s %s", moved ? "moved to" : "could not move it to",
           bad.Data());
    }
    store.Clear();
    return false;
  }
  nextSeq = TruncateToInt(store.GetDouble("nextSeq", 1.0));
  if (nextSeq < 1) nextSeq = 1;
  if (nextSeq > 1000000000) nextSeq = 1000000000;
  const int n = Clamp(TruncateToInt(store.GetDouble("count", 0.0)), 0, kMaxHosts);
  char key[64];
  for (int i = 0; i < n; i++) {
    Bookmark b;
    KeyFor(key, i, "id");
    store.GetString(b.id, key, "");
    KeyFor(key, i, "name");
    store.GetString(b.name, key, "macOS Screen Sharing");
    KeyFor(key, i, "host");
    store.GetString(b.host, key, "127.0.0.1");
    KeyFor(key, i, "port");
    b.port = TruncateToInt(store.GetDouble(key, 5900.0));
    if (b.port < 1 || b.port > 65535) b.port = 5900;
    KeyFor(key, i, "username");
    store.GetString(b.username, key, "");
    KeyFor(key, i, "authPref");
    b.authPref = TruncateToInt(store.GetDouble(key, 0.0));
    KeyFor(key, i, "colorDepth");
    b.colorDepth = TruncateToInt(store.GetDouble(key, 32.0));
    if (b.colorDepth != 16 && b.colorDepth != 32) b.colorDepth = 32;
    KeyFor(key, i, "keyMapMode");
    b.keyMapMode = TruncateToInt(store.GetDouble(key, 0.0));
    KeyFor(key, i, "viewOnly");
    b.viewOnly = store.GetBool(key, false);
    KeyFor(key, i, "scaleToFit");
    b.scaleToFit = store.GetBool(key, true);
    KeyFor(key, i, "allowUnencryptedRdp");
    b.allowUnencryptedRdp = store.GetBool(key, false);
    KeyFor(key, i, "sshJumpHost");
    store.GetString(b.sshJumpHost, key, "");
    KeyFor(key, i, "sshJumpPort");
    b.sshJumpPort = TruncateToInt(store.GetDouble(key, 22.0));
    if (b.sshJumpPort < 1 || b.sshJumpPort > 65535) b.sshJumpPort = 22;
    KeyFor(key, i, "sshJumpUser");
    store.GetString(b.sshJumpUser, key, "");

    if (b.id.IsEmpty()) {
      b.id.Format("bm_%d", nextSeq);
      nextSeq++;
    }
    // Sample entries of early builds are dropped.
    if ((b.id.Compare("bm_mac_lan") == 0 && b.host.Compare("192.168.1.100") == 0) ||
        (b.id.Compare("bm_mac_mini") == 0 && b.host.Compare("192.168.1.101") == 0))
      continue;
    if (b.name.Compare("Mac mini 构建机 (VNC 密码)") == 0 || b.name.Compare("MacBook Pro (局域网 ARD)") == 0)
      b.name = b.host;
    const VString secretPath = PasswordFilePath(b.id);
    if (!secretPath.IsEmpty()) {
      VString secret;
      if (ReadSecretFile(secretPath.Data(), secret)) b.password = PrivateCopy(secret);
      secret.Wipe();
    }
    Bookmark& slot = items[count];
    slot = b;
    RaiseNextSeqFor(slot.id);
    count++;
  }
  return true;
}

bool BookmarkStore::Save() {
  store.Clear();
  // A key the store refuses or a password file that cannot be written or
  // removed fails the save: the file on disk would not match the list.
  bool stored = true;
  stored &= store.SetDouble("nextSeq", (double)nextSeq);
  stored &= store.SetDouble("count", (double)count);
  char key[64];
  for (int i = 0; i < count; i++) {
    const Bookmark& b = items[i];
    KeyFor(key, i, "id");
    stored &= store.SetString(key, b.id);
    KeyFor(key, i, "name");
    stored &= store.SetString(key, b.name);
    KeyFor(key, i, "host");
    stored &= store.SetString(key, b.host);
    KeyFor(key, i, "port");
    stored &= store.SetDouble(key, (double)b.port);
    KeyFor(key, i, "username");
    stored &= store.SetString(key, b.username);
    KeyFor(key, i, "authPref");
    stored &= store.SetDouble(key, (double)b.authPref);
    KeyFor(key, i, "colorDepth");
    stored &= store.SetDouble(key, (double)b.colorDepth);
    KeyFor(key, i, "keyMapMode");
    stored &= store.SetDouble(key, (double)b.keyMapMode);
    KeyFor(key, i, "viewOnly");
    stored &= store.SetBool(key, b.viewOnly);
    KeyFor(key, i, "scaleToFit");
    stored &= store.SetBool(key, b.scaleToFit);
    KeyFor(key, i, "allowUnencryptedRdp");
    stored &= store.SetBool(key, b.allowUnencryptedRdp);
    KeyFor(key, i, "sshJumpHost");
    stored &= store.SetString(key, b.sshJumpHost);
    KeyFor(key, i, "sshJumpPort");
    stored &= store.SetDouble(key, (double)b.sshJumpPort);
    KeyFor(key, i, "sshJumpUser");
    stored &= store.SetString(key, b.sshJumpUser);
    const VString secretPath = PasswordFilePath(b.id);
    if (!secretPath.IsEmpty()) {
      if (b.password.IsEmpty()) {
        stored &= DeleteSecretFile(secretPath.Data());
      } else {
        stored &= WriteSecretFile(secretPath.Data(), b.password.Data());
      }
    }
  }
  return store.Save(true) && stored;
}

void SaveBookmarksLogged() {
  if (!gBookmarks.IsConstructed()) return;
  if (!gBookmarks->Save()) VLOG(Log_Warn, "TAVRIX", "bookmarks: cannot write %s", gBookmarks->store.Path().Data());
}

Bookmark* BookmarkStore::Get(int index) { return index < 0 || index >= count ? nullptr : &items[index]; }

int BookmarkStore::Upsert(const Bookmark& bookmark) {
  RaiseNextSeqFor(bookmark.id);
  if (!bookmark.id.IsEmpty()) {
    for (int i = 0; i < count; i++) {
      if (items[i].id == bookmark.id) {
        items[i] = bookmark;
        return i;
      }
    }
  }
  for (int i = 0; i < count; i++) {
    Bookmark& b = items[i];
    if (b.host == bookmark.host && b.port == bookmark.port && b.username == bookmark.username) {
      const VString keptId = b.id;
      b = bookmark;
      b.id = keptId;
      return i;
    }
  }
  if (count >= kMaxHosts) {
    Bookmark& last = items[kMaxHosts - 1];
    const VString secretPath = PasswordFilePath(last.id);
    // Best effort: a file left behind is overwritten or removed by Save.
    if (!secretPath.IsEmpty()) (void)DeleteSecretFile(secretPath.Data());
    last.Reset();
    count = kMaxHosts - 1;
  }
  Bookmark& slot = items[count];
  slot = bookmark;
  if (slot.id.IsEmpty()) {
    slot.id.Format("bm_%d", nextSeq);
    nextSeq++;
  }
  if (slot.name.IsEmpty()) slot.name = slot.host.IsEmpty() ? VString("macOS Host") : slot.host;
  return count++;
}

bool BookmarkStore::Remove(int index) {
  if (index < 0 || index >= count) return false;
  const VString secretPath = PasswordFilePath(items[index].id);
  if (!secretPath.IsEmpty()) (void)DeleteSecretFile(secretPath.Data());  // best effort, as in Upsert
  items[index].password.Wipe();
  for (int i = index; i + 1 < count; i++) items[i] = items[i + 1];
  count--;
  items[count].Reset();
  return true;
}

bool LoadUiPrefs(const VString& configDir, UiPrefs& out) {
  out = UiPrefs();
  if (configDir.IsEmpty()) return false;
  VSettingsStore prefs;
  prefs.SetPath(PathJoin(configDir, kPrefsFile));
  if (!prefs.Load()) return false;
  out.isDark = prefs.GetBool("isDark", true);
  out.sidebarVisible = prefs.GetBool("sidebarVisible", true);
  out.autoReconnect = prefs.GetBool("autoReconnect", true);
  out.winWidth = Clamp(TruncateToInt(prefs.GetDouble("winWidth", 1320.0)), 960, 3840);
  out.winHeight = Clamp(TruncateToInt(prefs.GetDouble("winHeight", 820.0)), 640, 2160);
  return true;
}

bool SaveUiPrefs(const VString& configDir, const UiPrefs& p) {
  if (configDir.IsEmpty()) return false;
  VSettingsStore prefs;
  prefs.SetPath(PathJoin(configDir, kPrefsFile));
  bool stored = prefs.SetBool("isDark", p.isDark);
  stored &= prefs.SetBool("sidebarVisible", p.sidebarVisible);
  stored &= prefs.SetBool("autoReconnect", p.autoReconnect);
  stored &= prefs.SetDouble("winWidth", (double)Clamp(p.winWidth, 960, 3840));
  stored &= prefs.SetDouble("winHeight", (double)Clamp(p.winHeight, 640, 2160));
  return prefs.Save(true) && stored;
}

}  // namespace tavrix
