// Saved hosts (tavrix_bookmarks.json + one protected password file per host)
// and the window preferences (tavrix_ui_prefs.json).
#include "VNCBookmarks.h"

#include "VFile.h"
#include "VFormat.h"
#include "VLanguage.h"
#include "VLog.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VSecretFile.h"

namespace tavrix {

using namespace velmo;

VELMO_GLOBAL(BookmarkStore, gBookmarks, kGlobalOrder_App);

namespace {

const char kBookmarksFile[] = "tavrix_bookmarks.json";
const char kPrefsFile[] = "tavrix_ui_prefs.json";
// Set-aside names tried for an unreadable hosts file: .bad, .bad-2 ... .bad-999.
constexpr int kMaxSetAsideNames = 999;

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
  passwordKept = other.passwordKept;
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
  (void)EnsureDirectoryTree(configDir);  // a folder that cannot be made shows when Save fails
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

VString BookmarkStore::TakeFreshId() {
  VString id;
  for (;;) {
    id.Format("bm_%d", nextSeq);
    nextSeq++;
    // A password file of that number belongs to a host this list does not
    // show (its hosts file was set aside): never give its name away.
    const VString secretPath = PasswordFilePath(id);
    if (secretPath.IsEmpty() || !PathExists(secretPath) || nextSeq >= 1000000000) return id;
  }
}

void BookmarkStore::SetHostsFileAside() {
  const VString& path = store.Path();
  for (int n = 1; n <= kMaxSetAsideNames; n++) {
    VString bad = path;
    bad.Append(".bad");
    if (n > 1) {
      char suffix[16];
      velmo::snprintf(suffix, sizeof suffix, "-%d", n);
      bad.Append(suffix);
    }
    // Never over an earlier set-aside file: that one holds hosts too.
    const int moved = MoveFileNoReplace(path, bad);
    if (moved == 0) {
      loadNotice.setAsidePath = bad;
      VLOG(Log_Warn, "TAVRIX", "saved hosts file could not be read; moved to %s", bad.Data());
      return;
    }
    if (moved < 0) {
      loadNotice.setAsideError = OsLastError();
      break;
    }
  }
  if (loadNotice.setAsideError == 0) loadNotice.setAsideError = OsLastError();
  loadNotice.hostsFileKept = true;
  VLOG(Log_Warn, "TAVRIX", "saved hosts file could not be read or moved aside; it is left as it is: %s", path.Data());
}

bool BookmarkStore::Load() {
  for (Bookmark& b : items) b.Reset();
  count = 0;
  nextSeq = 1;
  loadNotice = BookmarkLoadNotice();
  if (!store.Load()) {
    // An existing file that does not load would be replaced by the empty list
    // at the next save: keep it aside for the user.
    const VString& path = store.Path();
    if (!path.IsEmpty() && PathExists(path)) SetHostsFileAside();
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

    if (b.id.IsEmpty()) b.id = TakeFreshId();
    // Sample entries of early builds are dropped.
    if ((b.id.Compare("bm_mac_lan") == 0 && b.host.Compare("192.168.1.100") == 0) ||
        (b.id.Compare("bm_mac_mini") == 0 && b.host.Compare("192.168.1.101") == 0))
      continue;
    if (b.name.Compare("Mac mini 构建机 (VNC 密码)") == 0 || b.name.Compare("MacBook Pro (局域网 ARD)") == 0)
      b.name = b.host;
    const VString secretPath = PasswordFilePath(b.id);
    if (!secretPath.IsEmpty()) {
      VString secret;
      const int read = ReadSecretFileChecked(secretPath.Data(), secret);
      if (read == SecretRead_Ok) {
        b.password = PrivateCopy(secret);
      } else if (read != SecretRead_NoFile) {
        // The password is there but not readable now (a key moved away, a
        // configuration copied from another account): the form shows it
        // empty and the file stays as it is.
        b.passwordKept = true;
        if (loadNotice.unreadPasswords++ == 0) {
          loadNotice.passwordReason = read;
          loadNotice.passwordError = read == SecretRead_Unreadable ? OsLastError() : 0;
          const bool aboutKey = read == SecretRead_KeyMissing || read == SecretRead_KeyRefused;
          loadNotice.passwordPath = aboutKey && !SecretKeyPath().IsEmpty() ? SecretKeyPath() : secretPath;
        }
        VLOG(Log_Warn, "TAVRIX", "saved password not readable (reason %d), kept as it is: %s", read,
             secretPath.Data());
      }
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
  lastFailure = WriteFailure();
  if (loadNotice.hostsFileKept) {
    // The unreadable hosts file could not be moved aside: writing would
    // destroy it.
    lastFailure.path = store.Path();
    lastFailure.systemError = loadNotice.setAsideError;
    return false;
  }
  auto noteFailure = [this](const VString& path) {
    if (!lastFailure.path.IsEmpty()) return;
    lastFailure.path = path;
    lastFailure.systemError = OsLastError();
  };
  if (!configDir.IsEmpty() && !EnsureDirectoryTree(configDir)) noteFailure(configDir);
  store.Clear();
  // A key the store refuses or a password file that cannot be written or
  // removed fails the save: the file on disk would not match the list.
  bool stored = true;
  stored &= store.SetDouble("nextSeq", (double)nextSeq);
  stored &= store.SetDouble("count", (double)count);
  char key[64];
  for (int i = 0; i < count; i++) {
    Bookmark& b = items[i];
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
      if (!b.password.IsEmpty()) {
        if (WriteSecretFile(secretPath.Data(), b.password.Data())) {
          b.passwordKept = false;  // the typed password replaced the unreadable one
        } else {
          noteFailure(secretPath);
          stored = false;
        }
      } else if (!b.passwordKept && !DeleteSecretFile(secretPath.Data())) {
        // Only a password the user cleared goes; a kept one is not touched.
        noteFailure(secretPath);
        stored = false;
      }
    }
  }
  if (!store.Save(true)) {
    // The hosts file is the one the user misses most: it is named first.
    lastFailure.path = store.Path();
    lastFailure.systemError = store.LastSystemError();
    return false;
  }
  if (!stored && lastFailure.path.IsEmpty()) lastFailure.path = store.Path();  // a key the store refused
  return stored;
}

VString SystemReasonText(uint32_t systemError) {
  if (systemError == 0) return VString(Tr("原因不明"));
  VString text;
  Win32ErrorText(text, systemError);
  // Windows ends its sentences with a full stop; inside the parentheses of
  // a status line it is one too many.
  if (text.Length() > 1 && text.Data()[text.Length() - 1] == '.') text = VString(text.Data(), text.Length() - 1);
  return text;
}

VString WriteFailureText(const char* what, const WriteFailure& failure) {
  // The reason before the path: a long path is what the status line cuts.
  VString text(Tr(what));
  text.Append(" (");
  text.Append(SystemReasonText(failure.systemError));
  text.Append("): ");
  text.Append(failure.path);
  return text;
}

VString BookmarkStore::SaveFailureText() const {
  if (loadNotice.hostsFileKept)
    return WriteFailureText("主机配置文件无法读取也无法移开, 未覆盖它", lastFailure);
  return WriteFailureText("主机配置保存失败", lastFailure);
}

VString BookmarkStore::LoadNoticeText() const {
  VString text;
  if (!loadNotice.setAsidePath.IsEmpty()) {
    // The name first, then its folder: the status line cuts a long line at
    // its end, and the name is what tells this set-aside file from others.
    text.Append(Tr("主机配置文件无法读取, 已移至: "));
    text.Append(PathFileName(loadNotice.setAsidePath));
    VString folder = PathDirName(loadNotice.setAsidePath);
    const int n = folder.Length();
    if (n > 1 && (folder.Data()[n - 1] == '/' || folder.Data()[n - 1] == '\\')) folder = VString(folder.Data(), n - 1);
    text.Append(" (");
    text.Append(folder);
    text.Append(")");
  } else if (loadNotice.hostsFileKept) {
    WriteFailure kept;
    kept.path = store.Path();
    kept.systemError = loadNotice.setAsideError;
    text.Append(WriteFailureText("主机配置文件无法读取也无法移开, 未覆盖它", kept));
  }
  if (loadNotice.unreadPasswords > 0) {
    if (!text.IsEmpty()) text.Append("; ");
    char count[32];
    velmo::snprintf(count, sizeof count, " (%d, ", loadNotice.unreadPasswords);
    text.Append(Tr("已保存的密码无法读取"));
    text.Append(count);
    text.Append(Tr("文件保持原样"));
    text.Append("): ");
    const char* reason = "密码文件已损坏或由其他密钥加密: ";
    if (loadNotice.passwordReason == SecretRead_KeyMissing) reason = "密钥文件不存在: ";
    if (loadNotice.passwordReason == SecretRead_KeyRefused) reason = "密钥文件或其文件夹不是当前用户私有的: ";
    if (loadNotice.passwordReason == SecretRead_NotThisUser)
      reason = "Windows 无法为此账户在此电脑上解密 (来自其他账户或电脑, 或已损坏): ";
    if (loadNotice.passwordReason == SecretRead_Unreadable) reason = "密码文件无法打开: ";
    text.Append(Tr(reason));
    text.Append(loadNotice.passwordPath);
    if (loadNotice.passwordReason == SecretRead_Unreadable) {
      text.Append(" (");
      text.Append(SystemReasonText(loadNotice.passwordError));
      text.Append(")");
    }
  }
  return text;
}

bool SaveBookmarksLogged() {
  if (!gBookmarks.IsConstructed()) return false;
  if (gBookmarks->Save()) return true;
  VLOG(Log_Warn, "TAVRIX", "bookmarks: cannot write %s (error %u)", gBookmarks->lastFailure.path.Data(),
       gBookmarks->lastFailure.systemError);
  return false;
}

VString SaveBookmarksAtStart(bool* saved) {
  VString notice;
  if (saved) *saved = false;
  if (!gBookmarks.IsConstructed()) return notice;
  const bool written = SaveBookmarksLogged();
  if (saved) *saved = written;
  if (!written && !gBookmarks->loadNotice.hostsFileKept) notice = gBookmarks->SaveFailureText();
  const VString found = gBookmarks->LoadNoticeText();
  if (!found.IsEmpty()) {
    if (!notice.IsEmpty()) notice.Append("; ");
    notice.Append(found);
  }
  return notice;
}

Bookmark* BookmarkStore::Get(int index) { return index < 0 || index >= count ? nullptr : &items[index]; }

int BookmarkStore::Upsert(const Bookmark& bookmark) {
  RaiseNextSeqFor(bookmark.id);
  if (!bookmark.id.IsEmpty()) {
    for (int i = 0; i < count; i++) {
      if (items[i].id == bookmark.id) {
        // A form that shows an unreadable password as empty does not clear it.
        const bool kept = bookmark.password.IsEmpty() && (items[i].passwordKept || bookmark.passwordKept);
        items[i] = bookmark;
        items[i].passwordKept = kept;
        return i;
      }
    }
  }
  for (int i = 0; i < count; i++) {
    Bookmark& b = items[i];
    if (b.host == bookmark.host && b.port == bookmark.port && b.username == bookmark.username) {
      const VString keptId = b.id;
      const bool kept = bookmark.password.IsEmpty() && b.passwordKept;
      b = bookmark;
      b.id = keptId;
      b.passwordKept = kept;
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
  slot.passwordKept = false;  // a new row owns no file yet
  if (slot.id.IsEmpty()) slot.id = TakeFreshId();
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

bool SaveUiPrefs(const VString& configDir, const UiPrefs& p, WriteFailure* failure) {
  if (configDir.IsEmpty()) return false;
  VSettingsStore prefs;
  const VString path = PathJoin(configDir, kPrefsFile);
  prefs.SetPath(path);
  bool stored = prefs.SetBool("isDark", p.isDark);
  stored &= prefs.SetBool("sidebarVisible", p.sidebarVisible);
  stored &= prefs.SetBool("autoReconnect", p.autoReconnect);
  stored &= prefs.SetDouble("winWidth", (double)Clamp(p.winWidth, 960, 3840));
  stored &= prefs.SetDouble("winHeight", (double)Clamp(p.winHeight, 640, 2160));
  uint32_t error = 0;
  bool ok = EnsureDirectoryTree(configDir);
  if (!ok) error = OsLastError();
  if (ok && !prefs.Save(true)) {
    ok = false;
    error = prefs.LastSystemError();
  }
  if (!(ok && stored) && failure) {
    failure->path = path;
    failure->systemError = error;
  }
  return ok && stored;
}

}  // namespace tavrix
