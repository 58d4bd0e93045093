// Operating-system layer, Windows build.
#include "VOsLayer.h"
#include <windows.h>
#include <bcrypt.h>
#include "VRuntime.h"
#include "VThreadBlock.h"
#include "VUnicode.h"

namespace velmo {

int64_t OsMonotonicNs() {
  LARGE_INTEGER f, c;
  if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return 0;
  QueryPerformanceCounter(&c);
  const int64_t freq = f.QuadPart, count = c.QuadPart;
  return (count / freq) * 1000000000 + ((count % freq) * 1000000000) / freq;
}

bool OsRandomFill(void* buffer, int count) {
  if (!buffer || count <= 0) return false;
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), ULONG(count),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

// ---- paths and files ----

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool HasDevicePrefix(const wchar_t* s) {
  return s[0] == L'\\' && s[1] == L'\\' && (s[2] == L'?' || s[2] == L'.') && s[3] == L'\\';
}

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

// The full-path form with the long-path prefix; heap text on success.
bool LongForm(const wchar_t* src, OsPathW* out) {
  DWORD need = GetFullPathNameW(src, 0, nullptr, nullptr);
  if (!need) return false;
  HANDLE heap = GetProcessHeap();
  wchar_t* buf = static_cast<wchar_t*>(HeapAlloc(heap, 0, (size_t(need) + 16) * sizeof(wchar_t)));
  if (!buf) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  DWORD got = GetFullPathNameW(src, need, buf + 8, nullptr);
  if (!got || got >= need) {
    HeapFree(heap, 0, buf);
    return false;
  }
  wchar_t* full = buf + 8;
  if (HasDevicePrefix(full)) {
    velmo::memmove(buf, full, (size_t(got) + 1) * sizeof(wchar_t));
  } else if (full[0] == L'\\' && full[1] == L'\\') {
    // \\server\share\rest -> \\?\UNC\server\share\rest
    velmo::memmove(buf + 8, full + 2, (size_t(got) - 2 + 1) * sizeof(wchar_t));
    velmo::memcpy(buf, L"\\\\?\\UNC\\", 8 * sizeof(wchar_t));
  } else {
    velmo::memcpy(buf + 4, L"\\\\?\\", 4 * sizeof(wchar_t));
    velmo::memmove(buf, buf + 4, (size_t(got) + 4 + 1) * sizeof(wchar_t));
  }
  out->heap = reinterpret_cast<VWChar*>(buf);
  return true;
}

struct WidePath {
  OsPathW p;
  bool ok;
  explicit WidePath(const char* path) { ok = Utf8ToWidePath(path, &p); }
  ~WidePath() { OsPathFree(&p); }
  const wchar_t* W() const { return reinterpret_cast<const wchar_t*>(p.Text()); }
};

int64_t FileTimeToUnix(const FILETIME& ft) {
  int64_t t = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  t = (t - 116444736000000000LL) / 10000000;
  return t < 0 ? 0 : t;
}

bool IsNameSurrogateTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || (tag & 0x20000000u);
}

}  // namespace

bool Utf8ToWidePath(const char* path, OsPathW* out) {
  if (!out) return false;
  out->heap = nullptr;
  out->inlineText[0] = 0;
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  wchar_t* inl = reinterpret_cast<wchar_t*>(out->inlineText);
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, inl, 1024);
  if (n == 0) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    int need = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (need <= 0) return false;
    HANDLE heap = GetProcessHeap();
    wchar_t* tmp = static_cast<wchar_t*>(HeapAlloc(heap, 0, size_t(need) * sizeof(wchar_t)));
    if (!tmp) return false;
    bool ok = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, tmp, need) > 0 &&
              LongForm(tmp, out);
    HeapFree(heap, 0, tmp);
    return ok;
  }
  if (HasDevicePrefix(inl) && n <= 1008) return true;
  if (n <= 246) {
    const bool driveAbsolute =
        ((inl[0] >= L'A' && inl[0] <= L'Z') || (inl[0] >= L'a' && inl[0] <= L'z')) && inl[1] == L':' &&
        IsSlash(inl[2]);
    if (driveAbsolute) return true;
    if (inl[0] == L'\\' && inl[1] == L'\\') return true;
    if (!IsSlash(inl[0])) {
      DWORD cur = GetCurrentDirectoryW(0, nullptr);  // with its NUL
      if (cur && cur + DWORD(n) < 246) return true;
    }
  }
  return LongForm(inl, out);
}

void OsPathFree(OsPathW* path) {
  if (path && path->heap) {
    HeapFree(GetProcessHeap(), 0, path->heap);
    path->heap = nullptr;
  }
}

int OsOpen(const char* path, uint32_t flags) {
  WidePath w(path);
  if (!w.ok) return -1;
  DWORD access = 0;
  if ((flags & OsOpen_Append) && !(flags & OsOpen_Truncate)) {
    access = FILE_APPEND_DATA;
    if (flags & (OsOpen_Read | OsOpen_ReadWrite)) access |= GENERIC_READ;
  } else {
    if (flags & OsOpen_Read) access |= GENERIC_READ;
    if (flags & OsOpen_Write) access |= GENERIC_WRITE;
    if (flags & OsOpen_ReadWrite) access |= GENERIC_READ | GENERIC_WRITE;
    if (flags & OsOpen_Append) access |= FILE_APPEND_DATA;
  }
  DWORD creation;
  if (flags & OsOpen_Create) {
    creation = (flags & OsOpen_Exclusive) ? CREATE_NEW : (flags & OsOpen_Truncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else {
    creation = (flags & OsOpen_Truncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
  }
  HANDLE h = CreateFileW(w.W(), access, kShareAll, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return int(intptr_t(h));
}

int OsWrite(int handle, const void* data, uint32_t count) {
  if (handle == 0 || handle == -1) return -1;
  if (!data || count == 0) return 0;
  if (count > 0x7fffffffu) count = 0x7fffffffu;
  DWORD written = 0;
  if (!WriteFile(HANDLE(intptr_t(handle)), data, count, &written, nullptr)) return -1;
  return int(written);
}

int OsWriteAt(int handle, const void* data, int count, int64_t offset) {
  if (count == 0) return 0;
  if (handle == 0 || handle == -1 || count < 0 || offset < 0 || !data) return -1;
  HANDLE h = HANDLE(intptr_t(handle));
  OVERLAPPED ov;
  velmo::memset(&ov, 0, sizeof(ov));
  ov.Offset = DWORD(uint64_t(offset));
  ov.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD written = 0;
  if (!WriteFile(h, data, DWORD(count), &written, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(h, &ov, &written, TRUE)) return -1;
  }
  return int(written);
}

bool OsFlush(int handle) {
  if (handle == 0 || handle == -1) return false;
  return FlushFileBuffers(HANDLE(intptr_t(handle))) != 0;
}

int OsClose(int handle) {
  if (handle == 0 || handle == -1) return 0;
  return CloseHandle(HANDLE(intptr_t(handle)));
}

bool OsIsLinkPath(const VWChar* path) {
  if (!path || !path[0]) return false;
  const wchar_t* src = reinterpret_cast<const wchar_t*>(path);
  size_t n = wcslen(path);
  HANDLE heap = GetProcessHeap();
  wchar_t stackCopy[512];
  wchar_t* copy = stackCopy;
  if (n + 1 > 512) {
    copy = static_cast<wchar_t*>(HeapAlloc(heap, 0, (n + 1) * sizeof(wchar_t)));
    if (!copy) return false;
  }
  velmo::memcpy(copy, src, (n + 1) * sizeof(wchar_t));
  size_t m = n;
  while (m > 1 && IsSlash(copy[m - 1])) {
    if (m == 3 && copy[1] == L':') break;  // keep the backslash of a drive root
    copy[--m] = 0;
  }
  bool result = false;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(copy, &fd);
  if (f != INVALID_HANDLE_VALUE) {
    FindClose(f);
    result = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsNameSurrogateTag(fd.dwReserved0);
  } else {
    HANDLE h = CreateFileW(src, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      FILE_ATTRIBUTE_TAG_INFO info;
      if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof(info)))
        result = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsNameSurrogateTag(info.ReparseTag);
      CloseHandle(h);
    }
  }
  if (copy != stackCopy) HeapFree(heap, 0, copy);
  return result;
}

namespace {

bool LstatWide(const wchar_t* w, VFileStat* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w, GetFileExInfoStandard, &data)) return false;
  velmo::memset(out, 0, sizeof(*out));
  const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    OsIsLinkPath(reinterpret_cast<const VWChar*>(w));
  const bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->isLink = link;
  out->isDir = dir && !link;
  out->isFile = !dir && !link;
  out->isHidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  out->size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  out->creationTime = FileTimeToUnix(data.ftCreationTime);
  out->accessTime = FileTimeToUnix(data.ftLastAccessTime);
  out->writeTime = FileTimeToUnix(data.ftLastWriteTime);
  return true;
}

}  // namespace

bool OsLstat(const char* path, VFileStat* out) {
  if (!out) return false;
  WidePath w(path);
  return w.ok && LstatWide(w.W(), out);
}

bool OsStat(const char* path, VFileStat* out) {
  if (!out) return false;
  WidePath w(path);
  if (!w.ok || !LstatWide(w.W(), out)) return false;
  if (!out->isLink) return true;
  // A link: the status of its target, through a handle that follows it.
  HANDLE h = CreateFileW(w.W(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) return false;
    h = CreateFileW(w.W(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  const bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->isLink = 0;
  out->isDir = dir;
  out->isFile = !dir;
  out->isHidden = (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  out->size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->creationTime = FileTimeToUnix(info.ftCreationTime);
  out->accessTime = FileTimeToUnix(info.ftLastAccessTime);
  out->writeTime = FileTimeToUnix(info.ftLastWriteTime);
  return true;
}

bool OsDeleteFile(const char* path) {
  WidePath w(path);
  return w.ok && DeleteFileW(w.W());
}

bool OsMoveFile(const char* from, const char* to) {
  if (!from || !to) return false;
  WidePath a(from), b(to);
  return a.ok && b.ok && MoveFileExW(a.W(), b.W(), MOVEFILE_REPLACE_EXISTING);
}

bool OsCreateDirectory(const char* path) {
  WidePath w(path);
  return w.ok && CreateDirectoryW(w.W(), nullptr);
}

bool OsRemoveDirectory(const char* path) {
  WidePath w(path);
  return w.ok && RemoveDirectoryW(w.W());
}

// ---- clocks and time ----

static uint64_t SystemFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

int64_t OsUnixTime() { return (int64_t(SystemFileTime()) - 116444736000000000LL) / 10000000; }

uint64_t VTime::NowFileTime() { return SystemFileTime(); }

int OsLocalTimeText(char* buffer, int size) {
  if (!buffer || size < 13) return 0;
  SYSTEMTIME st;
  GetLocalTime(&st);
  VThreadBlock* tb = ThreadBlock();
  const int64_t key = ((((int64_t(st.wYear) * 16 + st.wMonth) * 32 + st.wDay) * 32 + st.wHour) * 64 +
                       st.wMinute) * 64 + st.wSecond;
  if (tb->timeCacheKey != key) {
    char* c = tb->timeCacheText;
    c[0] = char('0' + st.wHour / 10);
    c[1] = char('0' + st.wHour % 10);
    c[2] = ':';
    c[3] = char('0' + st.wMinute / 10);
    c[4] = char('0' + st.wMinute % 10);
    c[5] = ':';
    c[6] = char('0' + st.wSecond / 10);
    c[7] = char('0' + st.wSecond % 10);
    c[8] = '.';
    c[9] = 0;
    tb->timeCacheKey = key;
  }
  velmo::memcpy(buffer, tb->timeCacheText, 9);
  int ms = st.wMilliseconds;
  buffer[9] = char('0' + ms / 100);
  buffer[10] = char('0' + ms / 10 % 10);
  buffer[11] = char('0' + ms % 10);
  buffer[12] = 0;
  return 12;
}

// ---- system and process ----

uint32_t OsLastError() { return uint32_t(GetLastError()); }
void OsSetLastError(uint32_t code) { SetLastError(DWORD(code)); }

uint32_t OsProcessorCount() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1u;
}

void OsSleep(uint32_t milliseconds) {
  if (milliseconds == INFINITE) {
    Sleep(INFINITE - 1);
    Sleep(1);
    return;
  }
  Sleep(milliseconds);
}

int OsStdOut() { return int(intptr_t(GetStdHandle(STD_OUTPUT_HANDLE))); }
int OsStdErr() { return int(intptr_t(GetStdHandle(STD_ERROR_HANDLE))); }

bool OsLocaleName(char* buffer, int size) {
  if (!buffer || size <= 2) return false;
  wchar_t name[85];
  int n = 0;
  if (GetUserDefaultLocaleName(name, 85) > 0) {
    for (; name[n] && n < size - 1; n++) buffer[n] = char(name[n] & 0x7F);
  }
  if (n == 0) {
    buffer[0] = 'e';
    buffer[1] = 'n';
    buffer[2] = 0;
    return false;
  }
  buffer[n] = 0;
  return true;
}

int OsCaptureStackBackTrace(void** frames, int max) {
  if (!frames || max <= 0) return 0;
  return RtlCaptureStackBackTrace(1, DWORD(max > 0xFFFF ? 0xFFFF : max), frames, nullptr);
}

}  // namespace velmo
