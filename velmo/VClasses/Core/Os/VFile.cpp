// The portable half of the file services: read and write loops, whole-file
// reads, atomic replacement, path text and the data-folder override.
#include "VFile.h"
#include "VFilePlatform.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint32_t kMaxIo = 0x7fffffff;        // bytes per system call
constexpr uint32_t kAtomicChunk = 1u << 20;    // bytes per write of WriteFileAtomic
constexpr int kAtomicAttempts = 4;
constexpr size_t kOverrideSize = 1024;

// The data-folder override: UTF-8, empty when there is none. Written by the
// self-test set-up before other threads start.
constinit char gDataDirOverride[kOverrideSize] = {};

#ifdef VELMO_TEST_HOOKS
constinit VFileTestFaults gFaults = {};
#endif

bool IsSep(char c) { return c == '/' || c == '\\'; }

int LastSep(const VString& path) {
  const char* p = path.Data();
  for (int i = path.Length() - 1; i >= 0; i--)
    if (IsSep(p[i])) return i;
  return -1;
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void FileTestSetFaults(const VFileTestFaults* faults) {
  if (faults) gFaults = *faults;
  else gFaults = VFileTestFaults{};
}
#endif

// ---------------------------------------------------------------------------
// VFile

void VFile::Attach(intptr_t handle) {
  if (handle == m_handle) return;
  Close();
  m_handle = handle;
}

intptr_t VFile::Detach() {
  intptr_t h = m_handle;
  m_handle = -1;
  return h;
}

VBytes VFile::ReadBytes(int count, int* status) {
  VBytes out;
  if (!IsOpen()) {
    if (status) *status = -1;
    return out;
  }
  if (count <= 0) {
    if (status) *status = 0;
    return out;
  }
  if (!out.Alloc((uint32_t)count)) {
    if (status) *status = -1;
    return out;
  }
  uint32_t got = 0;
  bool failed = false;
  while (got < (uint32_t)count) {
    uint32_t want = (uint32_t)count - got;
    if (want > kMaxIo) want = kMaxIo;
    int n = Read(out.Data() + got, want);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    got += (uint32_t)n;
  }
  if (got == 0) {
    out.Clear();
    if (status) *status = failed ? -1 : 0;
    return out;
  }
  out.Truncate(got);
  if (status) *status = (int)got;
  return out;
}

bool VFile::Write(VBytes data, int* written) {
  if (!IsOpen()) {
    if (written) *written = -1;
    return false;
  }
  const uint32_t size = data.Size();
  if (size == 0) {
    int n = WriteSome(data.Data(), 0);
    if (written) *written = n < 0 ? -1 : 0;
    return n >= 0;
  }
  uint32_t done = 0;
  bool lastOk = true;
  while (done < size) {
    uint32_t want = size - done;
    if (want > kMaxIo) want = kMaxIo;
    int n = WriteSome(data.Data() + done, want);
    if (n < 0) {
      lastOk = false;
      break;
    }
    if (n == 0) break;
    done += (uint32_t)n;
  }
  if (written) *written = (done > 0 || lastOk) ? (int)done : -1;
  return done == size;
}

// ---------------------------------------------------------------------------
// VFileMapping

VFileMapping::VFileMapping(VFileMapping&& o)
    : m_mapping(o.m_mapping), m_view(o.m_view), m_size(o.m_size), m_ownsHandle(o.m_ownsHandle),
      m_readOnly(o.m_readOnly) {
  o.m_mapping = -1;
  o.m_view = nullptr;
  o.m_size = 0;
}

VFileMapping& VFileMapping::operator=(VFileMapping&& o) {
  if (this == &o) return *this;
  Close();
  m_mapping = o.m_mapping;
  m_view = o.m_view;
  m_size = o.m_size;
  m_ownsHandle = o.m_ownsHandle;
  m_readOnly = o.m_readOnly;
  o.m_mapping = -1;
  o.m_view = nullptr;
  o.m_size = 0;
  return *this;
}

// ---------------------------------------------------------------------------
// Whole files

VBytes ReadFileAll(const VString& path) {
  VBytes out;
  if (path.IsEmpty()) return out;
  VFile f;
  if (!f.OpenRead(path)) return out;
  const uint64_t size = f.Size();
  if (size == 0 || size > kMaxIo) return out;
  if (!out.Alloc((uint32_t)size)) return out;
  FileAdviseLargeBuffer(out.Data(), (size_t)size);
  uint32_t got = 0;
  while (got < (uint32_t)size) {
    int n = f.Read(out.Data() + got, (uint32_t)size - got);
    if (n <= 0) break;
    got += (uint32_t)n;
  }
  if (got != (uint32_t)size) out.Clear();
  return out;
}

VString MakeRandomSuffix(const char* prefix) {
  uint8_t random[16];
#ifdef VELMO_TEST_HOOKS
  if (gFaults.failRandom) return VString();
#endif
  if (!OsRandomFill(random, (int)sizeof random)) return VString();
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[33];
  for (int i = 0; i < 16; i++) {
    digits[2 * i] = kHex[random[i] >> 4];
    digits[2 * i + 1] = kHex[random[i] & 15];
  }
  digits[32] = 0;
  VString s(prefix ? prefix : ".tmp-");
  s.Append(digits, 32);
  return s;
}

bool WriteFileAtomic(const VString& path, const void* data, uint32_t len, int flags) {
  (void)flags;
  if (path.IsEmpty() || (len > 0 && !data)) return false;
  VFile file;
  VString temp;
  uint32_t openError = 0;
  for (int attempt = 0;; attempt++) {
    if (attempt == kAtomicAttempts) {
      OsSetLastError(openError);  // why the temporary file could not be made
      return false;
    }
    VString suffix = MakeRandomSuffix(".tmp-");
    if (suffix.IsEmpty()) return false;
    temp = path;
    temp.Append(suffix);
    if (temp.Length() != path.Length() + suffix.Length()) return false;
    if (file.OpenWrite(temp, File_CreateNew)) break;
    openError = OsLastError();
  }
  bool ok = true;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int call = 0;
  for (uint32_t done = 0; ok && done < len;) {
    uint32_t n = len - done < kAtomicChunk ? len - done : kAtomicChunk;
    int written = 0;
    call++;
#ifdef VELMO_TEST_HOOKS
    if (gFaults.failWriteAt == call) {
      ok = false;
      break;
    }
#endif
    VBytes chunk(p + done, n);
    if (chunk.Size() != n || !file.Write(static_cast<VBytes&&>(chunk), &written) || written != (int)n) ok = false;
    done += n;
  }
  if (ok && !file.Flush()) ok = false;
#ifdef VELMO_TEST_HOOKS
  if (gFaults.failFlush) ok = false;
#endif
  // The failing step's error outlives the clean-up, so the caller can say why.
  uint32_t error = ok ? 0 : OsLastError();
  file.Close();
  if (!ok) {
    (void)OsDeleteFile(temp.Data());  // best effort: the write has failed already
    OsSetLastError(error);
    return false;
  }
  bool moved = true;
#ifdef VELMO_TEST_HOOKS
  if (gFaults.failMove) moved = false;
#endif
  if (moved) moved = OsMoveFile(temp.Data(), path.Data());
  if (!moved) {
    error = OsLastError();
    (void)OsDeleteFile(temp.Data());  // best effort: the move has failed already
    OsSetLastError(error);
    return false;
  }
  FileSyncFolderOf(path);
  return true;
}

// ---------------------------------------------------------------------------
// Path text

VString PathFileName(const VString& path) {
  int i = LastSep(path);
  if (i < 0) return path;
  return VString(path.Data() + i + 1, path.Length() - i - 1);
}

VString PathDirName(const VString& path) {
  int i = LastSep(path);
  if (i < 0) return VString();
  return VString(path.Data(), i + 1);
}

bool PathIsAbsolute(const VString& path) {
  const char* p = path.Data();
  const int n = path.Length();
  if (n >= 1 && IsSep(p[0])) return true;
  return n >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && IsSep(p[2]);
}

VString PathJoin(const VString& dir, const VString& name) {
  if (PathIsAbsolute(name) || dir.IsEmpty()) return name;
  if (name.IsEmpty()) return dir;
  VString out(dir);
  if (!IsSep(dir.Data()[dir.Length() - 1])) out.Append('/');
  out.Append(name);
  return out;
}

bool PathExists(const VString& path) {
  if (path.IsEmpty()) return false;
  VFileStat st;
  return OsStat(path.Data(), &st);
}

bool IsDirectory(const VString& path) {
  if (path.IsEmpty()) return false;
  VFileStat st;
  return OsStat(path.Data(), &st) && st.isDir;
}

bool EnsureDirectory(const VString& path) {
  if (path.IsEmpty()) return false;
  if (OsCreateDirectory(path.Data())) return true;
  const uint32_t error = OsLastError();
  if (IsDirectory(path)) return true;
  OsSetLastError(error);  // why the folder could not be made, not what the check found
  return false;
}

bool EnsureDirectoryTree(const VString& path) {
  if (path.IsEmpty()) return false;
  if (IsDirectory(path)) return true;
  const char* p = path.Data();
  int n = path.Length();
  while (n > 1 && IsSep(p[n - 1])) n--;
  // The ends of the path's leading parts: "/a", "/a/b", ... and the whole.
  constexpr int kMaxParts = 256;
  int ends[kMaxParts];
  int parts = 0;
  for (int i = 1; i < n && parts < kMaxParts - 1; i++)
    if (IsSep(p[i]) && !IsSep(p[i - 1])) ends[parts++] = i;
  ends[parts++] = n;
  // The deepest part that is a folder already; everything below it is made.
  int first = parts - 1;
  while (first >= 0 && !IsDirectory(VString(p, ends[first]))) first--;
  for (int k = first + 1; k < parts; k++) {
    if (!EnsureDirectory(VString(p, ends[k]))) return false;
  }
  return IsDirectory(path);
}

// The wait is counted in sleeps, not read off the clock: a test that holds
// the monotonic clock still must not wait forever, and a loaded machine
// only makes the wait longer.
int VFileLock::Acquire(const VString& path, uint32_t timeoutMs) {
  constexpr uint32_t kStepMs = 10;
  Release();
  if (path.IsEmpty()) return Failed;
  const intptr_t handle = FileOpenForLock(path);
  if (handle == -1) return Failed;
  for (uint32_t waited = 0;; waited += kStepMs) {
    const int taken = FileTryLock(handle);
    if (taken > 0) {
      m_handle = handle;
      return Held;
    }
    if (taken < 0 || waited >= timeoutMs) {
      const uint32_t error = OsLastError();
      FileUnlockClose(handle);
      OsSetLastError(error);
      return taken < 0 ? Failed : Busy;
    }
    OsSleep(kStepMs);
  }
}

void VFileLock::Release() {
  if (m_handle == -1) return;
  FileUnlockClose(m_handle);
  m_handle = -1;
}

bool DeleteFilePath(const VString& path) { return !path.IsEmpty() && OsDeleteFile(path.Data()); }

bool RemoveDirectoryPath(const VString& path) { return !path.IsEmpty() && OsRemoveDirectory(path.Data()); }

// ---------------------------------------------------------------------------
// Special folders

VString GetExecutableDir() { return PathDirName(GetExecutablePath()); }

VString GetAppDataDir() {
  if (gDataDirOverride[0]) return VString(gDataDirOverride);
  return PlatformSpecialFolder(SpecialFolder_AppData);
}

VString GetLocalAppDataDir() {
  if (gDataDirOverride[0]) return VString(gDataDirOverride);
  return PlatformSpecialFolder(SpecialFolder_LocalAppData);
}

VString GetHomeDir() { return PlatformSpecialFolder(SpecialFolder_Home); }

bool SetDataDirOverride(const char* folder) {
  if (!folder || !folder[0]) {
    gDataDirOverride[0] = 0;
    return true;
  }
  size_t n = velmo::strlen(folder);
  if (n >= kOverrideSize) return false;
  velmo::memcpy(gDataDirOverride, folder, n + 1);
  return true;
}

}  // namespace velmo
