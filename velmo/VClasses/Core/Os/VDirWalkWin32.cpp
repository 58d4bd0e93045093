// Directory listing for the walker on Windows: FindFirstFileExW over the
// long-path form, basic information, large fetches.
#include <windows.h>
#include "VDirWalk.h"
#include "VRuntime.h"
#include "VUnicode.h"

namespace velmo {

constinit const char kDirWalkSeparator = '\\';

uint32_t OsCurrentProcessId() { return uint32_t(GetCurrentProcessId()); }

VWChar* OsFullPathW(const VWChar* path) {
  DWORD need = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (need == 0) return nullptr;
  for (int attempt = 0; attempt < 3; attempt++) {
    VWChar* buf = static_cast<VWChar*>(velmo::malloc(size_t(need) * sizeof(VWChar)));
    if (!buf) return nullptr;
    DWORD got = GetFullPathNameW(path, need, buf, nullptr);
    if (got > 0 && got < need) return buf;
    velmo::free(buf);
    if (got == 0) return nullptr;
    need = got;
  }
  return nullptr;
}

namespace {

constexpr DWORD kPlaceholderMask = 0x441000;  // offline, recall on open, recall on data access

uint64_t FileTimeToUnix(const FILETIME& ft) {
  uint64_t t = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const uint64_t kEpoch = 116444736000000000ull;
  return t <= kEpoch ? 0 : (t - kEpoch) / 10000000ull;
}

}  // namespace

int OsListDirectory(const char* dir, DirListFn fn, void* data) {
  size_t n = velmo::strlen(dir);
  bool sep = n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/');
  char* pattern = static_cast<char*>(velmo::malloc(n + 3));
  if (!pattern) return 3;
  velmo::memcpy(pattern, dir, n);
  size_t at = n;
  if (!sep) pattern[at++] = '\\';
  pattern[at++] = '*';
  pattern[at] = 0;
  VWChar* wide = LongPathW(pattern);
  velmo::free(pattern);
  if (!wide) return 3;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(wide, FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    velmo::free(wide);
    return (e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES) ? 1 : 2;
  }
  int result = 0;
  do {
    const wchar_t* w = fd.cFileName;
    if (w[0] == '.' && (w[1] == 0 || (w[1] == '.' && w[2] == 0))) continue;
    VString name = Utf16ToUtf8(reinterpret_cast<const VWChar*>(w), int64_t(wcslen(w)) * 2);
    if (name.IsEmpty()) {
      result = 3;
      break;
    }
    DirListItem item;
    item.name = name.Data();
    DWORD a = fd.dwFileAttributes;
    item.isDir = (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    item.isReparse = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? 1 : 0;
    item.isHidden = (a & FILE_ATTRIBUTE_HIDDEN) ? 1 : 0;
    item.isPlaceholder = (a & kPlaceholderMask) ? 1 : 0;
    item.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    item.allocatedSize = item.size;
    item.writeTime = int64_t(FileTimeToUnix(fd.ftLastWriteTime));
    if (!item.isDir && (a & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE))) {
      // The size on disk of a compressed or sparse file.
      size_t dn = velmo::strlen(dir);
      VString full(dir);
      if (!sep) full.Append('\\');
      full.Append(name);
      VWChar* wf = (full.Length() == int(dn) + (sep ? 0 : 1) + name.Length()) ? LongPathW(full.Data()) : nullptr;
      if (wf) {
        DWORD high = 0;
        SetLastError(0);
        DWORD low = GetCompressedFileSizeW(reinterpret_cast<const wchar_t*>(wf), &high);
        if (low != INVALID_FILE_SIZE || GetLastError() == 0)
          item.allocatedSize = (uint64_t(high) << 32) | low;
        velmo::free(wf);
      }
    }
    if (!fn(&item, data)) break;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  velmo::free(wide);
  return result;
}

}  // namespace velmo
