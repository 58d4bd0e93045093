// Files, mapped files, whole-file reads, atomic replacement, path text and
// the special folders. Paths are UTF-8 VStrings; both "/" and "\" count as
// separators in the path text functions.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

// Creation dispositions of VFile::OpenWrite (the system's own values on
// Windows; the Linux layer maps them to open flags).
enum VFileDisposition : int {
  File_CreateNew = 1,         // fails when the file exists
  File_CreateAlways = 2,      // creates or truncates
  File_OpenExisting = 3,
  File_OpenAlways = 4,        // opens or creates, keeps the contents
  File_TruncateExisting = 5,
};

// A handle-owning file. Every operation on a closed file fails without
// touching the system. Not copyable; the destructor closes.
class VFile {
 public:
  VFile() : m_handle(-1) {}
  ~VFile() { Close(); }
  VFile(const VFile&) = delete;
  VFile& operator=(const VFile&) = delete;

  void Close();
  // Takes ownership of handle, closing the current one first (nothing when
  // it is the same handle).
  void Attach(intptr_t handle);
  intptr_t Detach();
  intptr_t Handle() const { return m_handle; }
  bool IsOpen() const { return m_handle != -1; }

  // Shared reading (others may read, write and delete), sequential scan.
  [[nodiscard]] bool OpenRead(const VString& path);
  // Write access, others may only read; disposition as VFileDisposition.
  // Files are created private to the user.
  [[nodiscard]] bool OpenWrite(const VString& path, int disposition);

  uint64_t Size() const;  // 0 when closed or on error
  // One system read of at most 2^31 - 1 bytes: bytes read, 0 for count 0,
  // -1 when closed, for a null buffer or on failure.
  [[nodiscard]] int Read(void* buffer, uint32_t count);
  // Up to count bytes, looping over short reads. status: bytes returned, 0 at
  // end of file, -1 when closed or on failure with nothing read.
  [[nodiscard]] VBytes ReadBytes(int count, int* status);
  // Writes all of data (taken over and released), looping over partial
  // writes. written: bytes written, or -1 when nothing was written and the
  // last call failed. True only when every byte was written.
  [[nodiscard]] bool Write(VBytes data, int* written);
  [[nodiscard]] bool SeekToEnd();
  [[nodiscard]] bool Flush();  // to the disk

 private:
  // One system write of at most 2^31 - 1 bytes; -1 on failure.
  [[nodiscard]] int WriteSome(const void* data, uint32_t count);
  intptr_t m_handle;
};

// An exclusive lock on one file that cooperating processes take to run one
// at a time (flock on Linux, LockFileEx on Windows). It is advisory: it keeps
// out only those that take the same lock. The system lets it go when the
// holder releases it, closes the file or ends, so a viewer that was killed
// never leaves it taken. Two objects of one process exclude each other too.
class VFileLock {
 public:
  enum : int { Held = 0, Busy = 1, Failed = -1 };

  VFileLock() : m_handle(-1) {}
  ~VFileLock() { Release(); }
  VFileLock(const VFileLock&) = delete;
  VFileLock& operator=(const VFileLock&) = delete;

  // Opens path (created empty and private to the user when missing, never
  // through a link on Linux) and takes the lock, waiting for another holder
  // about timeoutMs at most. Held, Busy when another holder kept it all that
  // time, or Failed when the file cannot be opened or locked (the thread's
  // last error, OsLastError, says why). The file is never removed.
  [[nodiscard]] int Acquire(const VString& path, uint32_t timeoutMs);
  void Release();
  bool IsHeld() const { return m_handle != -1; }

 private:
  intptr_t m_handle;
};

// A memory-mapped view of a file, read-only or read-write.
class VFileMapping {
 public:
  enum : int { ReadOnly = 1, ReadWrite = 2 };

  VFileMapping() : m_mapping(-1), m_view(nullptr), m_size(0), m_ownsHandle(1), m_readOnly(0) {}
  ~VFileMapping() { Close(); }
  VFileMapping(VFileMapping&& other);
  VFileMapping& operator=(VFileMapping&& other);
  VFileMapping(const VFileMapping&) = delete;
  VFileMapping& operator=(const VFileMapping&) = delete;

  // mode 1 read-only (the whole file; an empty file gives no mapping), any
  // other mode read-write (the file grows to minimumSize when smaller). The
  // result has no mapping when anything fails.
  [[nodiscard]] static VFileMapping Open(const VString& path, uint32_t minimumSize, int mode);
  // The view of the whole mapping, mapped on first use; null without one.
  [[nodiscard]] void* Map();
  void Close();
  bool HasMapping() const { return m_mapping != -1; }
  uint64_t Size() const { return m_size; }
  bool IsReadOnly() const { return m_readOnly != 0; }

 private:
  intptr_t m_mapping;  // -1 when none
  void* m_view;
  uint64_t m_size;
  uint8_t m_ownsHandle;
  uint8_t m_readOnly;
};

// The whole file: 1 to 0x7fffffff bytes; empty on any failure, for an empty
// file and for one of 2 GiB or more.
[[nodiscard]] VBytes ReadFileAll(const VString& path);
// Replaces path with len bytes of data through a temporary file (the path,
// ".tmp-" and 32 random hexadecimal digits) moved over it in one replacing
// rename; the old file is untouched on every failure, and no temporary file
// is left behind; the failing step's system error is then the thread's last
// error (OsLastError). flags: 0.
[[nodiscard]] bool WriteFileAtomic(const VString& path, const void* data, uint32_t len, int flags);
// prefix (".tmp-" when null) and 32 lowercase hexadecimal digits of 16
// random bytes; empty when the random source fails.
VString MakeRandomSuffix(const char* prefix);
// Renames from to to, replacing an existing file.
[[nodiscard]] bool MoveFileReplace(const VString& from, const VString& to);
// Renames from to to unless to exists: 0 renamed, 1 the target exists
// (nothing changed), -1 any other failure (the thread's last error says why).
[[nodiscard]] int MoveFileNoReplace(const VString& from, const VString& to);

VString PathFileName(const VString& path);
VString PathDirName(const VString& path);
bool PathIsAbsolute(const VString& path);
VString PathJoin(const VString& dir, const VString& name);
bool PathExists(const VString& path);
bool IsDirectory(const VString& path);
[[nodiscard]] bool EnsureDirectory(const VString& path);  // one level
// Makes every missing folder of the path, outermost first (each private to
// the user on Linux, 0700); true when the path is a folder at the end. On
// failure the system error of the folder that could not be made is the
// thread's last error (OsLastError).
[[nodiscard]] bool EnsureDirectoryTree(const VString& path);
[[nodiscard]] bool DeleteFilePath(const VString& path);
[[nodiscard]] bool RemoveDirectoryPath(const VString& path);

// Special folders end with a separator; empty when unknown.
VString GetExecutablePath();
VString GetExecutableDir();
VString GetAppDataDir();       // the data-folder override when set
VString GetLocalAppDataDir();  // the data-folder override when set
VString GetHomeDir();
VString GetTempDir();
// Null or empty clears the override (true); a folder of fewer than 1024
// bytes is taken as it is (true); a longer one is refused (false).
[[nodiscard]] bool SetDataDirOverride(const char* folder);

#ifdef VELMO_TEST_HOOKS
// Test builds only: failures injected into the steps of WriteFileAtomic.
struct VFileTestFaults {
  bool failRandom;    // the random source fails
  int failWriteAt;    // the n-th write call (1-based) fails; 0: none
  bool failFlush;
  bool failMove;      // the final rename fails
};
void FileTestSetFaults(const VFileTestFaults* faults);  // null: none
// Windows build: replaces the shell's path lookup of a special folder
// (buffer of 260 units); null restores it.
typedef bool (*VShellPathFn)(int csidl, VWChar* buffer);
void FileTestSetShellPath(VShellPathFn fn);
#endif

}  // namespace velmo
