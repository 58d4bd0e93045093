// Depth-first directory walker, long-path conversion, recursive removal that
// never follows links, and the private data folder of the self-test.
#pragma once
#include <stdint.h>
#include "VString.h"

namespace velmo {

struct WalkEntry {
  const char* path;  // directory path, separator, name; valid during the callback
  const char* name;
  uint64_t size;           // 0 for directories
  uint64_t allocatedSize;  // size on disk for compressed or sparse files, else the size
  int64_t writeTime;       // Unix seconds, 0 at or before 1970
  int depth;               // 1 for the root's own entries
  uint8_t isDir;
  uint8_t isReparse;      // symbolic link, junction (a symlink on Linux)
  uint8_t isPlaceholder;  // offline or recall-on-access (never on Linux)
  uint8_t isHidden;       // hidden attribute (a leading dot on Linux)
};

typedef bool (*WalkFilterFn)(const WalkEntry* entry, void* filterData);
typedef bool (*WalkVisitorFn)(const WalkEntry* entry, void* data);

struct WalkOptions {
  volatile int32_t cancel;  // set atomically; non-zero stops the walk
  uint8_t followReparse;
  uint8_t skipHidden;
  int maxDepth;  // 0 or below: unlimited
  WalkFilterFn dirFilter;
  void* filterData;
  // Statistics, zeroed by every walk.
  uint64_t files;
  uint64_t dirs;
  uint64_t totalBytes;
  uint64_t totalAllocatedBytes;
  uint64_t errors;
  uint64_t skippedReparseDirs;
  uint64_t placeholders;

  void Init();
  void SetMaxDepth(int depth) { maxDepth = depth; }
  void Cancel() { __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE); }
  bool IsCancelled() const { return __atomic_load_n(&cancel, __ATOMIC_ACQUIRE) != 0; }
};

// Walks root depth first without recursion; the visitor (null: continue)
// returning false cancels the walk after that entry. True when the walk
// completed: root reached, not cancelled, no memory failure.
[[nodiscard]] bool WalkDirectory(WalkOptions* options, const char* root, WalkVisitorFn visitor, void* data);

// The \\?\ or \\?\UNC\ form of a path's full name, from malloc (caller
// frees); null on failure.
[[nodiscard]] VWChar* LongPathW(const char* path);

// Deletes dir and everything below it; links are removed, never entered.
// True when dir itself was removed.
[[nodiscard]] bool RemoveTree(const VString& dir);

// Makes a fresh folder private to this process under the temporary folder
// and points the application-data folders at it. Returns the folder (the
// existing one when already made), empty on failure.
[[nodiscard]] VString MakeSelfTestDataDir(const char* appName);
VString GetSelfTestDataDir();
// Clears the override and deletes the folder this process made. True when
// there was none or it is gone.
[[nodiscard]] bool RemoveSelfTestDataDir();

#ifdef VELMO_TEST_HOOKS
// Test builds only: replaces the random source of the self-test folder name
// (null restores OsRandomFill).
typedef bool (*VSelfTestRandomFn)(void* buffer, int count);
void SelfTestSetRandom(VSelfTestRandomFn fn);
#endif

uint32_t OsCurrentProcessId();
// The separator the walker puts between a directory and a name.
extern const char kDirWalkSeparator;

// Platform part of the walker: lists one directory. The callback gets each
// entry except "." and ".."; returning false stops the listing. Result: 0
// listed, 1 missing or empty, 2 other error, 3 out of memory.
struct DirListItem {
  const char* name;
  uint64_t size;
  uint64_t allocatedSize;
  int64_t writeTime;
  uint8_t isDir;
  uint8_t isReparse;
  uint8_t isPlaceholder;
  uint8_t isHidden;
};
typedef bool (*DirListFn)(const DirListItem* item, void* data);
[[nodiscard]] int OsListDirectory(const char* dir, DirListFn fn, void* data);
// The system's full form of a path (UTF-16 from malloc) or null when the
// system has none; LongPathW then normalises by hand.
[[nodiscard]] VWChar* OsFullPathW(const VWChar* path);

}  // namespace velmo
