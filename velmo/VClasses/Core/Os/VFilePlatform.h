// Platform half of the file services, shared by VFile.cpp and the
// platform files; not for use outside them.
#pragma once
#include <stddef.h>
#include "VString.h"

namespace velmo {

enum SpecialFolder : int {
  SpecialFolder_AppData = 1,       // roaming application data / XDG config
  SpecialFolder_LocalAppData = 2,  // local application data / XDG data
  SpecialFolder_Home = 3,
};

// The folder with a trailing separator; empty when it cannot be found.
VString PlatformSpecialFolder(int folder);
// Makes a completed rename inside path's folder durable (Linux: fsync of
// the folder); nothing where the system does not need it.
void FileSyncFolderOf(const VString& path);
// Hint for a large buffer that is about to be filled by reads (Linux: large
// pages, so that filling it costs fewer page faults); nothing elsewhere.
void FileAdviseLargeBuffer(void* buffer, size_t size);

// The lock file of VFileLock: opened for reading and writing, created when
// missing; -1 on failure (the thread's last error says why).
intptr_t FileOpenForLock(const VString& path);
// One attempt at the exclusive lock without waiting: 1 taken, 0 held by
// another, -1 failed (the thread's last error says why).
int FileTryLock(intptr_t handle);
// Lets the lock go and closes the file.
void FileUnlockClose(intptr_t handle);

}  // namespace velmo
