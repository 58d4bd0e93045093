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
const char kLockFile[] = "tavrix_bookmarks.lock";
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

// The fields the JSON file keeps, the id aside.
bool SameFields(const Bookmark& a, const Bookmark& b) {
  return a.name == b.name && a.host == b.host && a.port == b.port && a.username == b.username &&
         a.authPref == b.authPref && a.colorDepth == b.colorDepth && a.keyMapMode == b.keyMapMode &&
         a.viewOnly == b.viewOnly && a.scaleToFit == b.scaleToFit && a.allowUnencryptedRdp == b.allowUnencryptedRdp &&
         a.sshJumpHost == b.sshJumpHost && a.sshJumpPort == b.sshJumpPort && a.sshJumpUser == b.sshJumpUser;
}

bool SameEndpoint(const Bookmark& a, const Bookmark& b) {
  return a.host == b.host && a.port == b.port && a.username == b.username;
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
  changedHere = other.changedHere;
  passwordChanged = other.passwordChanged;
  idFromLoad = other.idFromLoad;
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

VString BookmarkStore::LockFilePath() const { return configDir.IsEmpty() ? VString() : FolderFile(configDir, kLockFile); }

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
    if (nextSeq >= 1000000000) return id;
    bool taken = false;
    for (int i = 0; i < count && !taken; i++) taken = items[i].id == id;
    if (taken) continue;
    // A password file of that number belongs to a host this list does not
    // show (its hosts file was set aside): never give its name away.
    const VString secretPath = PasswordFilePath(id);
    if (secretPath.IsEmpty() || !PathExists(secretPath)) return id;
  }
}

bool BookmarkStore::MoveHostsFileAside(VString& movedTo, uint32_t& error) {
  const VString& path = store.Path();
  error = 0;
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
      movedTo = bad;
      VLOG(Log_Warn, "TAVRIX", "saved hosts file could not be read; moved to %s", bad.Data());
      return true;
    }
    if (moved < 0) {
      error = OsLastError();
      break;
    }
  }
  if (error == 0) error = OsLastError();
  VLOG(Log_Warn, "TAVRIX", "saved hosts file could not be read or moved aside; it is left as it is: %s", path.Data());
  return false;
}

void BookmarkStore::SetHostsFileAside() {
  if (!MoveHostsFileAside(loadNotice.setAsidePath, loadNotice.setAsideError)) loadNotice.hostsFileKept = true;
}

bool BookmarkStore::ReadHost(const VSettingsStore& file, int i, Bookmark& b) {
  char key[64];
  KeyFor(key, i, "id");
  file.GetString(b.id, key, "");
  KeyFor(key, i, "name");
  file.GetString(b.name, key, "macOS Screen Sharing");
  KeyFor(key, i, "host");
  file.GetString(b.host, key, "127.0.0.1");
  KeyFor(key, i, "port");
  b.port = TruncateToInt(file.GetDouble(key, 5900.0));
  if (b.port < 1 || b.port > 65535) b.port = 5900;
  KeyFor(key, i, "username");
  file.GetString(b.username, key, "");
  KeyFor(key, i, "authPref");
  b.authPref = TruncateToInt(file.GetDouble(key, 0.0));
  KeyFor(key, i, "colorDepth");
  b.colorDepth = TruncateToInt(file.GetDouble(key, 32.0));
  if (b.colorDepth != 16 && b.colorDepth != 32) b.colorDepth = 32;
  KeyFor(key, i, "keyMapMode");
  b.keyMapMode = TruncateToInt(file.GetDouble(key, 0.0));
  KeyFor(key, i, "viewOnly");
  b.viewOnly = file.GetBool(key, false);
  KeyFor(key, i, "scaleToFit");
  b.scaleToFit = file.GetBool(key, true);
  KeyFor(key, i, "allowUnencryptedRdp");
  b.allowUnencryptedRdp = file.GetBool(key, false);
  KeyFor(key, i, "sshJumpHost");
  file.GetString(b.sshJumpHost, key, "");
  KeyFor(key, i, "sshJumpPort");
  b.sshJumpPort = TruncateToInt(file.GetDouble(key, 22.0));
  if (b.sshJumpPort < 1 || b.sshJumpPort > 65535) b.sshJumpPort = 22;
  KeyFor(key, i, "sshJumpUser");
  file.GetString(b.sshJumpUser, key, "");
  // Sample entries of early builds are dropped.
  if ((b.id.Compare("bm_mac_lan") == 0 && b.host.Compare("192.168.1.100") == 0) ||
      (b.id.Compare("bm_mac_mini") == 0 && b.host.Compare("192.168.1.101") == 0))
    return false;
  if (b.name.Compare("Mac mini 构建机 (VNC 密码)") == 0 || b.name.Compare("MacBook Pro (局域网 ARD)") == 0)
    b.name = b.host;
  return true;
}

void BookmarkStore::ReadPassword(Bookmark& b, bool note) {
  b.password.Wipe();
  b.passwordKept = false;
  const VString secretPath = PasswordFilePath(b.id);
  if (secretPath.IsEmpty()) return;
  VString secret;
  const int read = ReadSecretFileChecked(secretPath.Data(), secret);
  if (read == SecretRead_Ok) {
    b.password = PrivateCopy(secret);
  } else if (read != SecretRead_NoFile) {
    // The password is there but not readable now (a key moved away, a
    // configuration copied from another account): the form shows it
    // empty and the file stays as it is.
    b.passwordKept = true;
    if (note && loadNotice.unreadPasswords++ == 0) {
      loadNotice.passwordReason = read;
      loadNotice.passwordError = read == SecretRead_Unreadable ? OsLastError() : 0;
      const bool aboutKey = read == SecretRead_KeyMissing || read == SecretRead_KeyRefused;
      loadNotice.passwordPath = aboutKey && !SecretKeyPath().IsEmpty() ? SecretKeyPath() : secretPath;
    }
    if (note)
      VLOG(Log_Warn, "TAVRIX", "saved password not readable (reason %d), kept as it is: %s", read, secretPath.Data());
  }
  secret.Wipe();
}

bool BookmarkStore::Seen(const VString& id) const {
  if (id.IsEmpty()) return false;
  for (int i = 0; i < seenCount; i++)
    if (seenIds[i] == id) return true;
  return false;
}

bool BookmarkStore::Load() {
  for (Bookmark& b : items) b.Reset();
  count = 0;
  nextSeq = 1;
  loadNotice = BookmarkLoadNotice();
  for (VString& id : seenIds) id.Clear();
  seenCount = 0;
  // While another viewer saves, its file is not set aside as damaged. A
  // lock that cannot be had does not keep the list from loading.
  VFileLock lock;
  if (!configDir.IsEmpty()) (void)lock.Acquire(LockFilePath(), lockWaitMs);
  if (!store.Load()) {
    const int found = store.LastLoadResult();
    if (found == SettingsLoad_Damaged) {
      // A file that was read and does not parse would be replaced by the
      // empty list at the next save: keep it aside for the user.
      SetHostsFileAside();
    } else if (found == SettingsLoad_Unreadable) {
      // Not a damaged file: it stays where it is, and no save writes the
      // hosts until one can read it.
      loadNotice.hostsUnreadable = true;
      loadNotice.hostsError = store.LastSystemError();
      VLOG(Log_Warn, "TAVRIX", "saved hosts file could not be read (error %u); left as it is: %s",
           loadNotice.hostsError, store.Path().Data());
    }
    store.Clear();
    return false;
  }
  nextSeq = TruncateToInt(store.GetDouble("nextSeq", 1.0));
  if (nextSeq < 1) nextSeq = 1;
  if (nextSeq > 1000000000) nextSeq = 1000000000;
  const int n = Clamp(TruncateToInt(store.GetDouble("count", 0.0)), 0, kMaxHosts);
  for (int i = 0; i < n; i++) {
    Bookmark b;
    if (!ReadHost(store, i, b)) continue;
    Bookmark& slot = items[count];
    slot = b;
    if (!slot.id.IsEmpty() && seenCount < kMaxHosts) seenIds[seenCount++] = slot.id;
    count++;
  }
  // Every id of the file is known before a host without one gets its own,
  // so a new one never repeats a later entry's.
  for (int i = 0; i < count; i++) {
    Bookmark& b = items[i];
    if (b.id.IsEmpty()) {
      b.id = TakeFreshId();
      b.idFromLoad = true;
    }
    RaiseNextSeqFor(b.id);
    ReadPassword(b, true);
  }
  return true;
}

bool BookmarkStore::MergeWithDisk(int* followRow) {
  const VString& path = store.Path();
  VSettingsStore disk(kStoreCapacity);
  disk.SetPath(path);
  // The file as it is now, read with the load rules.
  Bookmark found[kMaxHosts];
  bool hadId[kMaxHosts] = {};
  int foundCount = 0;
  if (disk.Load()) {
    int diskSeq = TruncateToInt(disk.GetDouble("nextSeq", 1.0));
    if (diskSeq > 1000000000) diskSeq = 1000000000;
    if (diskSeq > nextSeq) nextSeq = diskSeq;
    const int n = Clamp(TruncateToInt(disk.GetDouble("count", 0.0)), 0, kMaxHosts);
    for (int i = 0; i < n; i++) {
      Bookmark& b = found[foundCount];
      if (!ReadHost(disk, i, b)) {
        b.Reset();
        continue;
      }
      hadId[foundCount] = !b.id.IsEmpty();
      RaiseNextSeqFor(b.id);
      foundCount++;
    }
  } else if (disk.LastLoadResult() == SettingsLoad_Unreadable) {
    // What is on disk is unknown: writing this viewer's list would drop the
    // hosts other viewers saved there. (A folder in its place is one too.)
    saveProblem = SaveProblem_Unreadable;
    lastFailure.path = path;
    lastFailure.systemError = disk.LastSystemError();
    return false;
  } else {
    if (disk.LastLoadResult() == SettingsLoad_Damaged) {
      // Damaged since this viewer read it: set aside as at start, never
      // merged into.
      uint32_t error = 0;
      if (!MoveHostsFileAside(setAsideAtSave, error)) {
        saveProblem = SaveProblem_BadFile;
        lastFailure.path = path;
        lastFailure.systemError = error;
        return false;
      }
    }
    // No list on disk tells nothing of what other viewers removed: this
    // viewer's list is written as it is.
    return true;
  }
  for (int i = 0; i < count; i++) RaiseNextSeqFor(items[i].id);

  // Which host of the list each entry of the file is: by id, except for ids
  // this viewer gave on reading a file that had none; those hosts are known
  // by their address, as another viewer may have given them other ids.
  int rowOf[kMaxHosts];
  int entryOf[kMaxHosts];
  for (int j = 0; j < kMaxHosts; j++) entryOf[j] = -1;
  for (int f = 0; f < foundCount; f++) {
    rowOf[f] = -1;
    if (found[f].id.IsEmpty()) continue;
    for (int j = 0; j < count; j++) {
      if (entryOf[j] < 0 && !items[j].idFromLoad && items[j].id == found[f].id) {
        rowOf[f] = j;
        entryOf[j] = f;
        break;
      }
    }
  }
  auto idOnDisk = [&](const VString& id) {
    for (int f = 0; f < foundCount; f++)
      if (found[f].id == id) return true;
    return false;
  };
  for (int f = 0; f < foundCount; f++) {
    if (rowOf[f] >= 0 || (!found[f].id.IsEmpty() && Seen(found[f].id))) continue;
    for (int j = 0; j < count; j++) {
      if (entryOf[j] >= 0 || !items[j].idFromLoad || !SameEndpoint(items[j], found[f])) continue;
      rowOf[f] = j;
      entryOf[j] = f;
      if (!found[f].id.IsEmpty()) {
        items[j].id = found[f].id;  // another viewer wrote it with an id first
        items[j].idFromLoad = false;
      } else {
        if (idOnDisk(items[j].id)) items[j].id = TakeFreshId();
        found[f].id = items[j].id;
      }
      break;
    }
  }
  for (int f = 0; f < foundCount; f++) {
    if (!found[f].id.IsEmpty()) continue;
    found[f].id = TakeFreshId();
    found[f].idFromLoad = true;
  }

  // The merged list: this viewer's order, then the hosts it has not seen.
  Bookmark merged[kMaxHosts];
  int m = 0;
  const int follow = followRow ? *followRow : -1;
  int followed = -1;
  // A host left out whose password file is this viewer's to remove. An id
  // given on reading may be another host's on disk: never by that one.
  auto drop = [&](const Bookmark& b) {
    if (b.id.IsEmpty() || b.idFromLoad || dropCount >= 2 * kMaxHosts) return;
    dropIds[dropCount++] = b.id;
  };
  for (int j = 0; j < count; j++) {
    const Bookmark& mine = items[j];
    const int f = entryOf[j];
    Bookmark& out = merged[m];
    if (f >= 0) {
      if (mine.changedHere) {
        out = mine;  // changed in both: this viewer's version
      } else {
        out = found[f];
        out.password = PrivateCopy(mine.password);
        out.passwordKept = mine.passwordKept;
        out.passwordChanged = mine.passwordChanged;
        out.idFromLoad = mine.idFromLoad;
      }
    } else {
      const bool wasOnDisk = mine.idFromLoad || Seen(mine.id);
      // Another viewer removed it: it goes here too, unless it was changed
      // here since (then this viewer's version stands).
      if (wasOnDisk && !mine.changedHere) continue;
      out = mine;
      // Kept against the removal, it keeps its password too: the other
      // viewer removed that file with the host, and the id is no one else's.
      if (wasOnDisk && !out.password.IsEmpty()) out.passwordChanged = true;
      if (!out.id.IsEmpty() && idOnDisk(out.id)) {
        // Its id now names another host (it was given on reading and never
        // written): a new one, and its password goes to that one's file.
        out.id = TakeFreshId();
        out.idFromLoad = false;
        out.passwordChanged = !out.password.IsEmpty();
      }
    }
    if (j == follow) followed = m;
    m++;
  }
  for (int f = 0; f < foundCount; f++) {
    if (rowOf[f] >= 0) continue;
    if (hadId[f] && Seen(found[f].id)) {
      drop(found[f]);  // removed here: stays removed, and its password file goes
      continue;
    }
    if (m >= kMaxHosts) {
      // A full list gives up its last row for the host that joins, as
      // Upsert does for a 33rd host; the user is told which.
      Bookmark& last = merged[kMaxHosts - 1];
      VLOG(Log_Warn, "TAVRIX", "saved hosts: the list is full; %s is not kept", last.host.Data());
      if (!notKept.IsEmpty()) notKept.Append(", ");
      notKept.Append(last.name);
      drop(last);
      if (followed == kMaxHosts - 1) followed = -1;
      last.Reset();
      m = kMaxHosts - 1;
    }
    merged[m] = found[f];
    merged[m].password.Wipe();
    merged[m].passwordKept = false;
    m++;
  }

  // The file as read is now what this viewer last saw of it.
  for (VString& id : seenIds) id.Clear();
  seenCount = 0;
  for (int f = 0; f < foundCount; f++)
    if (hadId[f] && seenCount < kMaxHosts) seenIds[seenCount++] = found[f].id;

  for (int i = 0; i < kMaxHosts; i++) {
    if (i < m) {
      // A password not changed here is whatever its file holds now: another
      // viewer may have set or cleared it.
      if (!merged[i].passwordChanged) ReadPassword(merged[i], false);
      items[i] = merged[i];
      merged[i].password.Wipe();
    } else {
      items[i].Reset();
    }
  }
  count = m;
  if (followRow) *followRow = followed;
  return true;
}

bool BookmarkStore::Save(int* followRow) {
  lastFailure = WriteFailure();
  saveProblem = SaveProblem_None;
  setAsideAtSave.Clear();
  notKept.Clear();
  for (int i = 0; i < dropCount; i++) dropIds[i].Clear();
  dropCount = 0;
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
  if (!configDir.IsEmpty() && !EnsureDirectoryTree(configDir)) {
    noteFailure(configDir);
    return false;
  }
  // Read, merge and write as one step against every other viewer of the
  // folder: without the lock nothing is written, as another viewer's save
  // could otherwise be lost (a lock file of another user's, a link at its
  // name, a folder that takes no files, a system that refuses the lock).
  VFileLock lock;
  const int locked = configDir.IsEmpty() ? VFileLock::Held : lock.Acquire(LockFilePath(), lockWaitMs);
  if (locked != VFileLock::Held) {
    lastFailure.systemError = locked == VFileLock::Busy ? 0 : OsLastError();
    lastFailure.path = LockFilePath();
    if (locked == VFileLock::Busy) saveProblem = SaveProblem_Locked;
    return false;
  }
  if (!store.Path().IsEmpty() && !MergeWithDisk(followRow)) return false;

  // Hosts added since the last save take their ids now that the file has
  // been read again under the lock: no other viewer can hand out the same.
  bool idGiven[kMaxHosts] = {};
  bool secretWritten[kMaxHosts] = {};
  for (int i = 0; i < count; i++) {
    if (!items[i].id.IsEmpty()) continue;
    items[i].id = TakeFreshId();
    idGiven[i] = true;
  }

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
    // Only a password the user typed or cleared here touches the file;
    // every other one is the file's, which another viewer may have changed.
    const VString secretPath = PasswordFilePath(b.id);
    if (!secretPath.IsEmpty() && b.passwordChanged) {
      if (!b.password.IsEmpty()) {
        const int written = WriteSecretFileChecked(secretPath.Data(), b.password.Data());
        if (written == SecretWrite_Ok) {
          b.passwordKept = false;  // the typed password replaced the unreadable one
          b.passwordChanged = false;
          secretWritten[i] = true;
        } else if (written == SecretWrite_KeyIncomplete && lastFailure.path.IsEmpty()) {
          // Another viewer's key file that never became whole: it is named,
          // and left as it is.
          lastFailure.path = SecretKeyPath();
          lastFailure.reason = "密钥文件不完整";
          stored = false;
        } else {
          noteFailure(secretPath);
          stored = false;
        }
      } else if (b.passwordKept) {
        b.passwordChanged = false;  // an unreadable one is kept until a new one is typed
      } else if (DeleteSecretFile(secretPath.Data())) {
        b.passwordChanged = false;
      } else {
        noteFailure(secretPath);
        stored = false;
      }
    }
  }
  if (!store.Save(true)) {
    // The ids given above were never written: another viewer may hand them
    // out, so these hosts take new ones at the next save (and their
    // passwords go to those ones' files).
    for (int i = 0; i < count; i++) {
      if (!idGiven[i]) continue;
      Bookmark& b = items[i];
      if (secretWritten[i]) (void)DeleteSecretFile(PasswordFilePath(b.id).Data());  // ours, a moment old
      b.passwordChanged = !b.password.IsEmpty();
      b.id.Clear();
    }
    // The hosts file is the one the user misses most: it is named first.
    lastFailure.path = store.Path();
    lastFailure.systemError = store.LastSystemError();
    lastFailure.reason = nullptr;
    return false;
  }
  // The file now holds this list: that is what this viewer last saw of it.
  for (VString& id : seenIds) id.Clear();
  seenCount = 0;
  for (int i = 0; i < count; i++) {
    items[i].changedHere = false;
    items[i].idFromLoad = false;
    seenIds[seenCount++] = items[i].id;
  }
  loadNotice.hostsUnreadable = false;  // read after all
  // The hosts left out are gone from the file: now their password files go,
  // still under the lock, so that no other viewer writes one in between.
  for (int d = 0; d < dropCount; d++) {
    bool listed = false;
    for (int i = 0; i < count && !listed; i++) listed = items[i].id == dropIds[d];
    const VString secretPath = listed ? VString() : PasswordFilePath(dropIds[d]);
    if (!secretPath.IsEmpty() && !DeleteSecretFile(secretPath.Data())) {
      noteFailure(secretPath);
      stored = false;
    }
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
  text.Append(failure.reason ? VString(Tr(failure.reason)) : SystemReasonText(failure.systemError));
  text.Append("): ");
  text.Append(failure.path);
  return text;
}

VString BookmarkStore::SaveFailureText() const {
  if (loadNotice.hostsFileKept || saveProblem == SaveProblem_BadFile)
    return WriteFailureText("主机配置文件无法读取也无法移开, 未覆盖它", lastFailure);
  if (saveProblem == SaveProblem_Unreadable) return WriteFailureText("主机配置文件无法读取, 主机未保存", lastFailure);
  if (saveProblem == SaveProblem_Locked) {
    VString text(Tr("主机配置保存失败"));
    text.Append(" (");
    text.Append(Tr("另一个窗口一直占用着锁文件"));
    text.Append("): ");
    text.Append(lastFailure.path);
    return text;
  }
  return WriteFailureText("主机配置保存失败", lastFailure);
}

namespace {

// "<text><file name> (<folder>)": the name first, as the status line cuts a
// long line at its end and the name tells this set-aside file from others.
void AppendSetAside(VString& text, const VString& movedTo) {
  text.Append(Tr("主机配置文件无法读取, 已移至: "));
  text.Append(PathFileName(movedTo));
  VString folder = PathDirName(movedTo);
  const int n = folder.Length();
  if (n > 1 && (folder.Data()[n - 1] == '/' || folder.Data()[n - 1] == '\\')) folder = VString(folder.Data(), n - 1);
  text.Append(" (");
  text.Append(folder);
  text.Append(")");
}

}  // namespace

VString BookmarkStore::SaveNoticeText() const {
  VString text;
  if (!setAsideAtSave.IsEmpty()) AppendSetAside(text, setAsideAtSave);
  if (!notKept.IsEmpty()) {
    if (!text.IsEmpty()) text.Append("; ");
    text.Append(Tr("主机列表已满 (最多 32 台), 未保留: "));
    text.Append(notKept);
  }
  return text;
}

VString BookmarkStore::LoadNoticeText() const {
  VString text;
  if (!loadNotice.setAsidePath.IsEmpty()) {
    AppendSetAside(text, loadNotice.setAsidePath);
  } else if (loadNotice.hostsFileKept) {
    WriteFailure kept;
    kept.path = store.Path();
    kept.systemError = loadNotice.setAsideError;
    text.Append(WriteFailureText("主机配置文件无法读取也无法移开, 未覆盖它", kept));
  } else if (loadNotice.hostsUnreadable) {
    WriteFailure unread;
    unread.path = store.Path();
    unread.systemError = loadNotice.hostsError;
    text.Append(WriteFailureText("主机配置文件无法读取, 保持原样", unread));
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

bool SaveBookmarksLogged(int* followRow) {
  if (!gBookmarks.IsConstructed()) return false;
  if (gBookmarks->Save(followRow)) return true;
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
  // A hosts file that could not be read is told once, by what the load found.
  const bool toldByLoad = gBookmarks->loadNotice.hostsFileKept ||
                          (gBookmarks->loadNotice.hostsUnreadable && gBookmarks->SaveFoundHostsUnreadable());
  if (!written && !toldByLoad) notice = gBookmarks->SaveFailureText();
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
  int row = -1;
  if (!bookmark.id.IsEmpty()) {
    for (int i = 0; i < count && row < 0; i++)
      if (items[i].id == bookmark.id) row = i;
  }
  const bool byId = row >= 0;
  for (int i = 0; i < count && row < 0; i++)
    if (SameEndpoint(items[i], bookmark)) row = i;
  if (row >= 0) {
    Bookmark& b = items[row];
    // A form that shows an unreadable password as empty does not clear it.
    const bool kept = bookmark.password.IsEmpty() && (b.passwordKept || (byId && bookmark.passwordKept));
    const bool typed = !kept && bookmark.password != b.password;
    const bool changed = !SameFields(b, bookmark);
    const VString storedId = b.id;
    const bool wasChanged = b.changedHere;
    const bool wasTyped = b.passwordChanged;
    const bool fromLoad = b.idFromLoad;
    b = bookmark;
    b.id = storedId;  // the same by id; kept when found by its address
    b.passwordKept = kept;
    // A typed password is an edit like any field: it keeps the host against
    // another viewer's removal.
    b.changedHere = wasChanged || changed || typed;
    b.passwordChanged = wasTyped || typed;
    b.idFromLoad = fromLoad;
    return row;
  }
  if (count >= kMaxHosts) {
    // The last row goes; its password file goes with the save that leaves
    // it out of the hosts file, under the lock.
    items[kMaxHosts - 1].Reset();
    count = kMaxHosts - 1;
  }
  Bookmark& slot = items[count];
  slot = bookmark;
  // A new row owns no file yet; without an id it takes one at the save.
  slot.passwordKept = false;
  slot.changedHere = true;
  slot.passwordChanged = !slot.password.IsEmpty();
  slot.idFromLoad = false;
  if (slot.name.IsEmpty()) slot.name = slot.host.IsEmpty() ? VString("macOS Host") : slot.host;
  return count++;
}

bool BookmarkStore::Remove(int index) {
  if (index < 0 || index >= count) return false;
  // The password file stays until a save leaves the host out of the hosts
  // file: removed now, another viewer could write it again meanwhile, and
  // a save that fails would leave a host on disk without its password.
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
