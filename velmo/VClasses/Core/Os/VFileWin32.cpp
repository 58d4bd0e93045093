// Files, mapped files and special folders on Windows. Paths are converted
// plainly (no long-path prefix) with VString::ToWide, except in
// MoveFileNoReplace, which converts through Utf8ToWidePath (the \\?\ form
// of a long path).
#include <windows.h>
#include <shlobj.h>
#include "VFile.h"
#include "VFilePlatform.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr DWORD kMaxIo = 0x7fffffff;

inline HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

const wchar_t* W(const VWString& s) { return reinterpret_cast<const wchar_t*>(s.Data()); }

#ifdef VELMO_TEST_HOOKS
constinit VShellPathFn gShellPathHook = nullptr;
#endif

// SHGetPathFromIDListW, or the test's stand-in.
bool ShellPath(int csidl, LPITEMIDLIST pidl, wchar_t* buffer) {
#ifdef VELMO_TEST_HOOKS
  if (gShellPathHook) return gShellPathHook(csidl, reinterpret_cast<VWChar*>(buffer));
#endif
  return SHGetPathFromIDListW(pidl, buffer) != FALSE;
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void FileTestSetShellPath(VShellPathFn fn) { gShellPathHook = fn; }
#endif

// ---------------------------------------------------------------------------
// VFile

void VFile::Close() {
  if (m_handle == -1) return;
  CloseHandle(H(m_handle));
  m_handle = -1;
}

bool VFile::OpenRead(const VString& path) {
  Close();
  if (path.IsEmpty()) return false;
  VWString w = path.ToWide();
  HANDLE h = CreateFileW(W(w), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_handle = reinterpret_cast<intptr_t>(h);
  return true;
}

bool VFile::OpenWrite(const VString& path, int disposition) {
  Close();
  if (path.IsEmpty()) return false;
  VWString w = path.ToWide();
  HANDLE h = CreateFileW(W(w), GENERIC_WRITE, FILE_SHARE_READ, nullptr, (DWORD)disposition,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_handle = reinterpret_cast<intptr_t>(h);
  return true;
}

uint64_t VFile::Size() const {
  LARGE_INTEGER li;
  if (m_handle == -1 || !GetFileSizeEx(H(m_handle), &li) || li.QuadPart < 0) return 0;
  return (uint64_t)li.QuadPart;
}

int VFile::Read(void* buffer, uint32_t count) {
  if (m_handle == -1 || !buffer) return -1;
  if (count == 0) return 0;
  if (count > kMaxIo) count = kMaxIo;
  DWORD got = 0;
  if (!ReadFile(H(m_handle), buffer, count, &got, nullptr)) return -1;
  return (int)got;
}

int VFile::WriteSome(const void* data, uint32_t count) {
  if (m_handle == -1) return -1;
  if (count > kMaxIo) count = kMaxIo;
  DWORD put = 0;
  if (!WriteFile(H(m_handle), data, count, &put, nullptr)) return -1;
  return (int)put;
}

bool VFile::SeekToEnd() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return m_handle != -1 && SetFilePointerEx(H(m_handle), zero, nullptr, FILE_END);
}

bool VFile::Flush() { return m_handle != -1 && FlushFileBuffers(H(m_handle)); }

// ---------------------------------------------------------------------------
// VFileMapping

VFileMapping VFileMapping::Open(const VString& path, uint32_t minimumSize, int mode) {
  VFileMapping m;
  m.m_readOnly = mode == ReadOnly ? 1 : 0;
  m.m_ownsHandle = 1;
  if (path.IsEmpty()) return m;
  VWString w = path.ToWide();
  HANDLE file;
  uint64_t size = 0;
  LARGE_INTEGER li;
  if (m.m_readOnly) {
    file = CreateFileW(W(w), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return m;
    if (GetFileSizeEx(file, &li) && li.QuadPart > 0) size = (uint64_t)li.QuadPart;
  } else {
    file = CreateFileW(W(w), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return m;
    if (GetFileSizeEx(file, &li) && li.QuadPart > 0) size = (uint64_t)li.QuadPart;
    if (size < minimumSize) size = minimumSize;
  }
  if (size > 0) {
    HANDLE map = CreateFileMappingW(file, nullptr, m.m_readOnly ? PAGE_READONLY : PAGE_READWRITE,
                                    m.m_readOnly ? 0 : (DWORD)(size >> 32),
                                    m.m_readOnly ? 0 : (DWORD)size, nullptr);
    if (map) {
      m.m_mapping = reinterpret_cast<intptr_t>(map);
      m.m_size = size;
    }
  }
  CloseHandle(file);  // the mapping keeps the file open
  return m;
}

void* VFileMapping::Map() {
  if (m_mapping == -1) return nullptr;
  if (m_view) return m_view;
  m_view = MapViewOfFile(H(m_mapping), m_readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, 0, 0, 0);
  return m_view;
}

void VFileMapping::Close() {
  if (m_view) UnmapViewOfFile(m_view);
  m_view = nullptr;
  if (m_mapping != -1 && m_ownsHandle) CloseHandle(H(m_mapping));
  m_mapping = -1;
  m_size = 0;
}

// ---------------------------------------------------------------------------

bool MoveFileReplace(const VString& from, const VString& to) {
  if (from.IsEmpty() || to.IsEmpty()) return false;
  VWString a = from.ToWide(), b = to.ToWide();
  return MoveFileExW(W(a), W(b), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

int MoveFileNoReplace(const VString& from, const VString& to) {
  OsPathW source;
  OsPathW target;
  if (!Utf8ToWidePath(from.Data(), &source)) return -1;
  if (!Utf8ToWidePath(to.Data(), &target)) {
    OsPathFree(&source);
    return -1;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
  BOOL ok = MoveFileExW(reinterpret_cast<const wchar_t*>(source.Text()),
                        reinterpret_cast<const wchar_t*>(target.Text()), MOVEFILE_WRITE_THROUGH);
  DWORD error = ok ? 0 : GetLastError();
  OsPathFree(&source);
  OsPathFree(&target);
  if (ok) return 0;
  return (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) ? 1 : -1;
}

intptr_t FileOpenForLock(const VString& path) {
  if (path.IsEmpty()) return -1;
  VWString w = path.ToWide();
  // Every viewer opens the same file at once: nothing is refused to others.
  HANDLE h = CreateFileW(W(w), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

int FileTryLock(intptr_t handle) {
  // The first byte stands for the whole file; a lock may lie past its end.
  OVERLAPPED at = {};
  if (LockFileEx(H(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 1;
  return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : -1;
}

void FileUnlockClose(intptr_t handle) {
  if (handle == -1) return;
  OVERLAPPED at = {};
  (void)UnlockFileEx(H(handle), 0, 1, 0, &at);  // closing lets it go as well
  CloseHandle(H(handle));
}

void FileSyncFolderOf(const VString&) {}

void FileAdviseLargeBuffer(void*, size_t) {}

VString GetExecutablePath() {
  wchar_t small[260];
  DWORD n = GetModuleFileNameW(nullptr, small, 260);
  if (n == 0) return VString();
  if (n <= 258) return VWString(reinterpret_cast<const VWChar*>(small), (int)n).ToUtf8();
  // Possibly cut short: retry with larger buffers.
  for (DWORD cap = 520; cap <= 16640; cap *= 2) {
    wchar_t* buf = static_cast<wchar_t*>(velmo::malloc(cap * sizeof(wchar_t)));
    if (!buf) break;
    DWORD m = GetModuleFileNameW(nullptr, buf, cap);
    if (m == 0) {
      velmo::free(buf);
      break;
    }
    if (m < cap - 1) {
      VString s = VWString(reinterpret_cast<const VWChar*>(buf), (int)m).ToUtf8();
      velmo::free(buf);
      return s;
    }
    velmo::free(buf);
  }
  return VWString(reinterpret_cast<const VWChar*>(small), (int)n).ToUtf8();
}

VString GetTempDir() {
  wchar_t small[260];
  DWORD n = GetTempPathW(260, small);
  if (n == 0) return VString();
  if (n < 260) return VWString(reinterpret_cast<const VWChar*>(small), (int)n).ToUtf8();
  DWORD need = n;
  wchar_t* buf = static_cast<wchar_t*>(velmo::malloc((need + 1) * sizeof(wchar_t)));
  if (!buf) return VString();
  DWORD m = GetTempPathW(need + 1, buf);
  VString s;
  if (m != 0 && m <= need) s = VWString(reinterpret_cast<const VWChar*>(buf), (int)m).ToUtf8();
  velmo::free(buf);
  return s;
}

VString PlatformSpecialFolder(int folder) {
  int csidl;
  switch (folder) {
    case SpecialFolder_AppData: csidl = CSIDL_APPDATA; break;
    case SpecialFolder_LocalAppData: csidl = CSIDL_LOCAL_APPDATA; break;
    case SpecialFolder_Home: csidl = CSIDL_PROFILE; break;
    default: return VString();
  }
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) || !pidl) return VString();
  wchar_t path[MAX_PATH + 1];
  path[0] = 0;
  bool ok = ShellPath(csidl, pidl, path);
  CoTaskMemFree(pidl);
  path[MAX_PATH] = 0;
  size_t n = ok ? velmo::wcslen(reinterpret_cast<const VWChar*>(path)) : 0;
  // A folder without a file-system path (a virtual folder) has no usable
  // text: callers take an empty result as "no folder".
  if (n == 0) return VString();
  if (path[n - 1] != L'\\' && n < MAX_PATH) {
    path[n++] = L'\\';
    path[n] = 0;
  }
  return VWString(reinterpret_cast<const VWChar*>(path), (int)n).ToUtf8();
}

}  // namespace velmo
