// Operating-system layer, Linux build.
#include "VOsLayer.h"
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "VRuntime.h"
#include "VThreadBlock.h"
#include "VUnicode.h"

namespace velmo {

int64_t OsMonotonicNs() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool OsRandomFill(void* buffer, int count) {
  if (!buffer || count <= 0) return false;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t left = size_t(count);
  while (left) {
    ssize_t got = getrandom(p, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    left -= size_t(got);
  }
  return true;
}

// ---- paths and files ----

namespace {

// The Linux system calls take the UTF-8 path as it is; it only has to be
// valid UTF-8, as on Windows.
bool PathOk(const char* path) {
  if (!path) {
    errno = EFAULT;
    return false;
  }
  if (!Utf8Validate(path, int64_t(strlen(path)))) {
    errno = EILSEQ;
    return false;
  }
  return true;
}

int64_t ClampTime(int64_t t) { return t < 0 ? 0 : t; }

bool IsHiddenName(const char* path) {
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') n--;
  size_t start = n;
  while (start > 0 && path[start - 1] != '/') start--;
  size_t len = n - start;
  if (len == 0 || path[start] != '.') return false;
  // "." and ".." name folders, not hidden entries.
  return !(len == 1 || (len == 2 && path[start + 1] == '.'));
}

bool StatPath(const char* path, VFileStat* out, bool follow) {
  if (!PathOk(path) || !out) return false;
  struct statx sx;
  unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (statx(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return false;
  memset(out, 0, sizeof(*out));
  const bool link = !follow && S_ISLNK(sx.stx_mode);
  const bool dir = S_ISDIR(sx.stx_mode);
  out->isLink = link;
  out->isDir = dir && !link;
  out->isFile = !dir && !link;
  out->isHidden = IsHiddenName(path);
  out->size = sx.stx_size;
  out->accessTime = ClampTime(sx.stx_atime.tv_sec);
  out->writeTime = ClampTime(sx.stx_mtime.tv_sec);
  // Without a birth time the status-change time is the nearest stand-in.
  out->creationTime = ClampTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec);
  return true;
}

}  // namespace

bool Utf8ToWidePath(const char* path, OsPathW* out) {
  if (!out) return false;
  out->heap = nullptr;
  out->inlineText[0] = 0;
  if (!PathOk(path)) return false;
  VWString w = Utf8ToUtf16(path, int64_t(strlen(path)));
  const int n = w.Length();
  VWChar* dst = out->inlineText;
  if (n + 1 > 1024) {
    dst = static_cast<VWChar*>(malloc(size_t(n + 1) * sizeof(VWChar)));
    if (!dst) return false;
    out->heap = dst;
  }
  memcpy(dst, w.Data(), size_t(n + 1) * sizeof(VWChar));
  return true;
}

void OsPathFree(OsPathW* path) {
  if (path && path->heap) {
    free(path->heap);
    path->heap = nullptr;
  }
}

int OsOpen(const char* path, uint32_t flags) {
  if (!PathOk(path)) return -1;
  const bool rd = flags & (OsOpen_Read | OsOpen_ReadWrite);
  const bool wr = flags & (OsOpen_Write | OsOpen_ReadWrite | OsOpen_Append);
  int mode = rd && wr ? O_RDWR : (wr ? O_WRONLY : O_RDONLY);
  if (flags & OsOpen_Append) mode |= O_APPEND;
  if (flags & OsOpen_Create) {
    mode |= O_CREAT;
    if (flags & OsOpen_Exclusive) mode |= O_EXCL;
    else if (flags & OsOpen_Truncate) mode |= O_TRUNC;
  } else if (flags & OsOpen_Truncate) {
    mode |= O_TRUNC;
  }
  int fd;
  do {
    fd = open(path, mode | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

namespace {

int WriteAll(int fd, const uint8_t* p, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = offset < 0 ? write(fd, p + done, count - done)
                           : pwrite(fd, p + done, count - done, off_t(offset + int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? int(done) : -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return int(done);
}

}  // namespace

int OsWrite(int handle, const void* data, uint32_t count) {
  if (handle == 0 || handle == -1) return -1;
  if (!data || count == 0) return 0;
  if (count > 0x7fffffffu) count = 0x7fffffffu;
  return WriteAll(handle, static_cast<const uint8_t*>(data), count, -1);
}

int OsWriteAt(int handle, const void* data, int count, int64_t offset) {
  if (count == 0) return 0;
  if (handle == 0 || handle == -1 || count < 0 || offset < 0 || !data) return -1;
  return WriteAll(handle, static_cast<const uint8_t*>(data), size_t(count), offset);
}

bool OsFlush(int handle) {
  if (handle == 0 || handle == -1) return false;
  return fsync(handle) == 0;
}

int OsClose(int handle) {
  if (handle == 0 || handle == -1) return 0;
  return close(handle) == 0 ? 1 : 0;
}

bool OsStat(const char* path, VFileStat* out) { return StatPath(path, out, true); }
bool OsLstat(const char* path, VFileStat* out) { return StatPath(path, out, false); }

bool OsIsLinkPath(const VWChar* path) {
  if (!path || !path[0]) return false;
  VString p = Utf16ToUtf8(path, int64_t(wcslen(path)) * 2);
  char* s = p.Data();
  int n = p.Length();
  while (n > 1 && s[n - 1] == '/') s[--n] = 0;
  struct stat st;
  return lstat(s, &st) == 0 && S_ISLNK(st.st_mode);
}

bool OsDeleteFile(const char* path) { return PathOk(path) && unlink(path) == 0; }

bool OsMoveFile(const char* from, const char* to) {
  return PathOk(from) && PathOk(to) && rename(from, to) == 0;
}

bool OsCreateDirectory(const char* path) { return PathOk(path) && mkdir(path, 0700) == 0; }
bool OsRemoveDirectory(const char* path) { return PathOk(path) && rmdir(path) == 0; }

// ---- clocks and time ----

int64_t OsUnixTime() {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return int64_t(ts.tv_sec);
}

uint64_t VTime::NowFileTime() {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return uint64_t(int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100) + 116444736000000000ull;
}

namespace {

inline void TwoDigits(char* p, int v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
}

}  // namespace

int OsLocalTimeText(char* buffer, int size) {
  if (!buffer || size < 13) return 0;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  VThreadBlock* tb = ThreadBlock();
  // The cache is keyed by the UTC second; the local text of one second only
  // changes with the time zone, which is read again on every new second.
  const int64_t key = int64_t(ts.tv_sec) + 1;  // never 0 or -1 (a fresh block)
  if (tb->timeCacheKey != key) {
    time_t t = ts.tv_sec;
    struct tm tm;
    if (!localtime_r(&t, &tm)) memset(&tm, 0, sizeof(tm));
    char* c = tb->timeCacheText;
    TwoDigits(c, tm.tm_hour);
    c[2] = ':';
    TwoDigits(c + 3, tm.tm_min);
    c[5] = ':';
    TwoDigits(c + 6, tm.tm_sec % 60);
    c[8] = '.';
    c[9] = 0;
    tb->timeCacheKey = key;
  }
  memcpy(buffer, tb->timeCacheText, 9);
  int ms = int(ts.tv_nsec / 1000000);
  buffer[9] = char('0' + ms / 100);
  buffer[10] = char('0' + ms / 10 % 10);
  buffer[11] = char('0' + ms % 10);
  buffer[12] = 0;
  return 12;
}

// ---- system and process ----

uint32_t OsLastError() { return uint32_t(errno); }
void OsSetLastError(uint32_t code) { errno = int(code); }

uint32_t OsProcessorCount() {
  int64_t n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1u : uint32_t(n);
}

void OsSleep(uint32_t milliseconds) {
  if (milliseconds == 0xFFFFFFFFu) {
    OsSleep(0xFFFFFFFEu);
    OsSleep(1);
    return;
  }
  struct timespec req, rem;
  req.tv_sec = time_t(milliseconds / 1000);
  req.tv_nsec = int32_t(milliseconds % 1000) * 1000000;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int OsStdOut() { return 1; }
int OsStdErr() { return 2; }

bool OsLocaleName(char* buffer, int size) {
  if (!buffer || size <= 2) return false;
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  const char* value = nullptr;
  for (const char* name : names) {
    const char* v = ::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  int n = 0;
  if (value && strcmp(value, "C") != 0 && strcmp(value, "POSIX") != 0 && strncmp(value, "C.", 2) != 0) {
    // "zh_CN.UTF-8@variant" gives "zh-CN".
    for (const char* p = value; *p && *p != '.' && *p != '@' && n < size - 1; p++)
      buffer[n++] = *p == '_' ? '-' : char(*p & 0x7F);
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
  void* local[129];
  int want = max > 128 ? 128 : max;
  int got = backtrace(local, want + 1);
  if (got <= 1) return 0;
  memcpy(frames, local + 1, size_t(got - 1) * sizeof(void*));
  return got - 1;
}

}  // namespace velmo
