// Files, mapped files and special folders on Linux. Files are created 0600
// (settings, pins, secrets and crash reports live here).
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include "VFile.h"
#include "VFilePlatform.h"
#include "VRuntime.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace velmo {

namespace {

constexpr uint32_t kMaxIo = 0x7fffffff;

int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool FdSize(int fd, uint64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  *size = (uint64_t)st.st_size;
  return true;
}

// An environment value that is set and absolute; null otherwise (the XDG
// rules ignore relative and empty values).
const char* AbsoluteEnv(const char* name) {
  const char* v = ::getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

VString WithSlash(VString s) {
  if (!s.IsEmpty() && s.Data()[s.Length() - 1] != '/') s.Append('/');
  return s;
}

VString HomeFolder() {
  const char* home = ::getenv("HOME");
  if (home && home[0]) return WithSlash(VString(home));
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found || !pw.pw_dir ||
      !pw.pw_dir[0])
    return VString();
  return WithSlash(VString(pw.pw_dir));
}

}  // namespace

// ---------------------------------------------------------------------------
// VFile

void VFile::Close() {
  if (m_handle == -1) return;
  ::close((int)m_handle);
  m_handle = -1;
}

bool VFile::OpenRead(const VString& path) {
  Close();
  if (path.IsEmpty()) return false;
  int fd = OpenRetry(path.Data(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  m_handle = fd;
  return true;
}

bool VFile::OpenWrite(const VString& path, int disposition) {
  Close();
  if (path.IsEmpty()) return false;
  int flags = O_WRONLY | O_CLOEXEC;
  switch (disposition) {
    case File_CreateNew: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case File_CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case File_OpenExisting: break;
    case File_OpenAlways: flags |= O_CREAT; break;
    case File_TruncateExisting: flags |= O_TRUNC; break;
    default: return false;
  }
  int fd = OpenRetry(path.Data(), flags, 0600);
  if (fd < 0) return false;
  m_handle = fd;
  return true;
}

uint64_t VFile::Size() const {
  uint64_t size = 0;
  if (m_handle == -1 || !FdSize((int)m_handle, &size)) return 0;
  return size;
}

int VFile::Read(void* buffer, uint32_t count) {
  if (m_handle == -1 || !buffer) return -1;
  if (count == 0) return 0;
  if (count > kMaxIo) count = kMaxIo;
  ssize_t n;
  do {
    n = ::read((int)m_handle, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : (int)n;
}

int VFile::WriteSome(const void* data, uint32_t count) {
  if (m_handle == -1) return -1;
  if (count == 0) return 0;
  if (count > kMaxIo) count = kMaxIo;
  ssize_t n;
  do {
    n = ::write((int)m_handle, data, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : (int)n;
}

bool VFile::SeekToEnd() { return m_handle != -1 && ::lseek((int)m_handle, 0, SEEK_END) >= 0; }

bool VFile::Flush() { return m_handle != -1 && ::fsync((int)m_handle) == 0; }

// ---------------------------------------------------------------------------
// VFileMapping: the descriptor stands for the mapping object and stays open
// until Close; the view is mapped on first use.

VFileMapping VFileMapping::Open(const VString& path, uint32_t minimumSize, int mode) {
  VFileMapping m;
  m.m_readOnly = mode == ReadOnly ? 1 : 0;
  m.m_ownsHandle = 1;
  if (path.IsEmpty()) return m;
  int fd;
  uint64_t size = 0;
  if (m.m_readOnly) {
    fd = OpenRetry(path.Data(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return m;
    if (!FdSize(fd, &size)) size = 0;
  } else {
    fd = OpenRetry(path.Data(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return m;
    uint64_t fileSize = 0;
    if (!FdSize(fd, &fileSize)) fileSize = 0;
    size = fileSize > minimumSize ? fileSize : minimumSize;
    if (size > fileSize && ::ftruncate(fd, (off_t)size) != 0) size = 0;
  }
  if (size == 0) {
    ::close(fd);
    return m;
  }
  m.m_mapping = fd;
  m.m_size = size;
  return m;
}

void* VFileMapping::Map() {
  if (m_mapping == -1) return nullptr;
  if (m_view) return m_view;
  int prot = m_readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  void* v = ::mmap(nullptr, (size_t)m_size, prot, MAP_SHARED, (int)m_mapping, 0);
  if (v == MAP_FAILED) return nullptr;
  m_view = v;
  return v;
}

void VFileMapping::Close() {
  if (m_view) ::munmap(m_view, (size_t)m_size);
  m_view = nullptr;
  if (m_mapping != -1 && m_ownsHandle) ::close((int)m_mapping);
  m_mapping = -1;
  m_size = 0;
}

// ---------------------------------------------------------------------------

bool MoveFileReplace(const VString& from, const VString& to) {
  if (from.IsEmpty() || to.IsEmpty()) return false;
  return ::rename(from.Data(), to.Data()) == 0;
}

int MoveFileNoReplace(const VString& from, const VString& to) {
  if (from.IsEmpty() || to.IsEmpty()) return -1;
  if (::renameat2(AT_FDCWD, from.Data(), AT_FDCWD, to.Data(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return 1;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // A file system without the no-replace rename: a hard link fails on an
  // existing name just the same.
  if (::link(from.Data(), to.Data()) != 0) return errno == EEXIST ? 1 : -1;
  ::unlink(from.Data());
  return 0;
}

intptr_t FileOpenForLock(const VString& path) {
  if (path.IsEmpty()) return -1;
  const int fd = OpenRetry(path.Data(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd < 0 ? -1 : (intptr_t)fd;
}

int FileTryLock(intptr_t handle) {
  int r;
  do {
    r = ::flock((int)handle, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

void FileUnlockClose(intptr_t handle) {
  if (handle == -1) return;
  (void)::flock((int)handle, LOCK_UN);  // closing lets it go as well
  ::close((int)handle);
}

void FileAdviseLargeBuffer(void* buffer, size_t size) {
  constexpr uintptr_t kLarge = 2u << 20;
  if (size < 2 * kLarge) return;
  uintptr_t begin = ((uintptr_t)buffer + kLarge - 1) & ~(kLarge - 1);
  uintptr_t end = ((uintptr_t)buffer + size) & ~(kLarge - 1);
  if (end > begin) ::madvise((void*)begin, end - begin, MADV_HUGEPAGE);
}

void FileSyncFolderOf(const VString& path) {
  VString dir = PathDirName(path);
  const char* d = dir.IsEmpty() ? "." : dir.Data();
  int fd = OpenRetry(d, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

VString GetExecutablePath() {
  for (size_t cap = 512; cap <= (1u << 20); cap *= 2) {
    char* buf = static_cast<char*>(velmo::malloc(cap));
    if (!buf) return VString();
    ssize_t n = ::readlink("/proc/self/exe", buf, cap);
    if (n < 0) {
      velmo::free(buf);
      return VString();
    }
    if ((size_t)n < cap) {
      VString s(buf, (int)n);
      velmo::free(buf);
      return s;
    }
    velmo::free(buf);
  }
  return VString();
}

VString GetTempDir() {
  const char* t = ::getenv("TMPDIR");
  if (t && t[0]) return WithSlash(VString(t));
  return WithSlash(VString(P_tmpdir));
}

VString PlatformSpecialFolder(int folder) {
  const char* xdg = nullptr;
  const char* fallback = nullptr;
  switch (folder) {
    case SpecialFolder_AppData:
      xdg = AbsoluteEnv("XDG_CONFIG_HOME");
      fallback = ".config/";
      break;
    case SpecialFolder_LocalAppData:
      // Linux has no roaming/local split: both are the configuration folder,
      // where users look for an application's settings and saved hosts.
      xdg = AbsoluteEnv("XDG_CONFIG_HOME");
      fallback = ".config/";
      break;
    case SpecialFolder_Home:
      return HomeFolder();
    default:
      return VString();
  }
  if (xdg) return WithSlash(VString(xdg));
  VString home = HomeFolder();
  if (home.IsEmpty()) return home;
  home.Append(fallback);
  return home;
}

}  // namespace velmo
