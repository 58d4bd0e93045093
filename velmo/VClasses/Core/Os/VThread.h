// Threads, the process-wide thread registry, and the synchronisation
// primitives: VMutex (recursive, remembers owner and depth), its scope guard
// VMutexLocker, and VCondition (a condition variable bound to a VMutex that
// may be held recursively while waiting).
//
// Threads are not objects: VThread::Create / Start run a function on a new
// system thread and hand out its thread id; VThread::Join waits for a thread
// by that id with a time-out. The registry keeps one record per thread; the
// record of a finished and joined thread is reused by the next thread.
#pragma once
#include <stdint.h>

namespace velmo {

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

class VMutex {
 public:
  VMutex();
  ~VMutex();
  VMutex(const VMutex&) = delete;
  VMutex& operator=(const VMutex&) = delete;

  void Lock();
  // Unlocking a mutex the caller does not hold is not detected; the count
  // never goes below 0.
  void Unlock();
  int OwnerThreadId() const { return m_ownerThreadId; }
  int LockCount() const { return m_lockCount; }

 private:
  friend class VCondition;
  alignas(8) unsigned char m_native[40];  // CRITICAL_SECTION / pthread_mutex_t
  int m_ownerThreadId;
  int m_lockCount;
};

class VMutexLocker {
 public:
  explicit VMutexLocker(VMutex* mutex) : m_mutex(mutex) { m_mutex->Lock(); }
  ~VMutexLocker() { m_mutex->Unlock(); }
  VMutexLocker(const VMutexLocker&) = delete;
  VMutexLocker& operator=(const VMutexLocker&) = delete;

 private:
  VMutex* m_mutex;
};

class VCondition {
 public:
  explicit VCondition(VMutex* mutex);
  ~VCondition();
  VCondition(const VCondition&) = delete;
  VCondition& operator=(const VCondition&) = delete;

  // Must be called with the bound mutex held, at any depth; returns with the
  // full depth restored. True when woken, false on time-out.
  bool Wait(uint32_t milliseconds);
  void Signal();
  void SignalAll();

 private:
  alignas(8) unsigned char m_native[48];  // CONDITION_VARIABLE / pthread_cond_t
  VMutex* m_mutex;
};

// A list of owned blocks; kind says how ReleaseAll frees a block: 1 or 3
// with free, 2 with operator delete, anything else not at all.
// Zero-initialised storage is an empty list.
struct VOwnedBlockNode {
  VOwnedBlockNode* next;
  void* block;
  int key;
  int kind;
};

struct VOwnedBlockList {
  VOwnedBlockNode* head;
  VOwnedBlockNode* tail;
  int count;

  bool Append(void* block, int key, int kind);
  void ReleaseAll();
  bool IsEmpty() const { return !head && !tail; }
};

// The function a thread runs; the thread's exit code is the low 32 bits of
// its result.
using VThreadFunction = int64_t (*)(void* argument);

// What the registry knows about one record (for diagnostics and tests).
struct VThreadInfo {
  uint32_t threadId;
  int64_t startSeq;
  int64_t endTime;
  int64_t result;
  bool running;  // started, not ended
  bool attached;
  bool claimed;
  bool free;
};

class VThread {
 public:
  // Starts function(argument) on a new thread. creationFlags and
  // inheritHandles apply to the Windows build. False (and no thread) when
  // memory, the start event or the system thread cannot be had.
  [[nodiscard]] static bool Create(VThreadFunction function, void* argument, uint32_t stackSize,
                     uint32_t creationFlags, bool inheritHandles, uint32_t* threadId);
  [[nodiscard]] static bool Start(VThreadFunction function, void* argument, uint32_t* threadId);
  // Waits up to milliseconds (kWaitInfinite allowed) for the thread to end.
  // False for the caller's own id, an id without a joinable record, or on
  // time-out (the thread stays joinable).
  [[nodiscard]] static bool Join(uint32_t threadId, uint32_t milliseconds);
  static int CurrentId();
  static void Sleep(uint32_t milliseconds);

  // Once: empty list, registry lock, initialised flag.
  static void InitRegistry();
  // Enters the calling thread into an empty registry; false otherwise.
  [[nodiscard]] static bool RegisterCurrent();
  // Frees the records of threads that ended, were joined or never started.
  // Records of threads still running (or being joined) are left in place,
  // since those threads still write to them.
  static void ShutdownRegistry();
  // As ShutdownRegistry; then, unless a registered thread still runs, deletes
  // the registry lock and clears the initialised flag.
  static void DestroyRegistry();

  // Copies up to max records in list order; returns the number of records.
  static int Snapshot(VThreadInfo* out, int max);
};

}  // namespace velmo
