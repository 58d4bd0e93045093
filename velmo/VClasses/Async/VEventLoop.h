// VEventLoop: the single-threaded reactor all asynchronous networking runs
// on: socket watches dispatched from the poller (VIoBackend), one-shot and
// periodic timers on the monotonic millisecond clock, calls posted from any
// thread, and a wake-up socket pair that ends a blocking wait.
//
// A loop belongs to the thread that runs it. Only Post, PostCall,
// PostIfAlive and Stop may be called from other threads. Callbacks run on
// the loop's thread inside Run / RunOnce; they may add and remove watches
// and timers, post calls and stop the loop.
//
// Also here: AddExitHook, process-exit hooks run in registration order.
#pragma once
#include <stdint.h>

#include "VIoBackend.h"
#include "VThread.h"

namespace velmo {

typedef void (*VIoCallback)(int socket, uint32_t events, void* user);
typedef void (*VTimerCallback)(void* user);
typedef void (*VPostedCallback)(void* user);
typedef void (*VSignalCallback)(int signal, void* user);

struct VIoWatch {
  uint32_t socket;
  uint32_t events;  // interest: IoEvent_Read | IoEvent_Write
  VIoCallback callback;  // null once removed
  void* user;
  VIoWatch* next;   // retired list
};

struct VTimer {
  uint64_t id;        // generation << 32 | (slot + 1); 0 while free
  uint64_t dueMs;
  uint32_t periodMs;  // 0: one-shot
  uint32_t heapIndex;
  int slot;
  int generation;
  VTimerCallback callback;
  void* user;
  VTimer* next;       // free list
};

struct VPostedCall {
  VPostedCallback callback;
  void* user;
  VPostedCall* next;
};

struct VSignalWatch {
  int signal;
  VSignalCallback callback;
  void* user;
  VSignalWatch* next;
};

class VEventLoop {
 public:
  VEventLoop();
  ~VEventLoop();
  VEventLoop(const VEventLoop&) = delete;
  VEventLoop& operator=(const VEventLoop&) = delete;

  // False without a backend, for a negative socket, a null callback or a
  // socket already watched.
  [[nodiscard]] bool AddWatch(int socket, uint32_t events, VIoCallback callback, void* user);
  [[nodiscard]] bool ModifyWatch(int socket, uint32_t events);
  // The watch gets no further callback, also for events already queued in
  // the current pass.
  [[nodiscard]] bool RemoveWatch(int socket);

  // Timer ids are never 0; 0 means failure.
  [[nodiscard]] uint64_t AddTimer(uint32_t delayMs, VTimerCallback callback, void* user);
  [[nodiscard]] uint64_t AddTimerWithPeriod(uint32_t delayMs, uint32_t periodMs, VTimerCallback callback, void* user);
  // False for 0 and for an id that is not (any longer) the live timer of
  // its slot: fired, cancelled or reused ids never cancel a newer timer.
  bool CancelTimer(uint64_t id);

  // Any thread. A null callback or a failed allocation drops the call.
  void Post(VPostedCallback callback, void* user);
  // Any thread: queues a call made by MakePostedCall. A null call does
  // nothing; with a null loop the call is freed.
  static void PostCall(VEventLoop* loop, VPostedCall* call);
  void PostCall(VPostedCall* call) { PostCall(this, call); }
  // Any thread: queues the call only while the loop is alive (not yet being
  // destroyed). False leaves the call with the caller.
  [[nodiscard]] static bool PostIfAlive(VEventLoop* loop, VPostedCall* call);

  // Runs passes until stopped; returns the stop value (1 after Stop) and
  // clears it. Returns the running value at once when already running.
  uint32_t Run();
  // Any thread.
  void Stop();
  // One pass; true when any work was done. In pollMode the caller's
  // timeoutMs (when >= 0) caps the wait.
  bool RunOnce(int timeoutMs, bool pollMode);

  // The loop whose Run is active on this thread, or null.
  static VEventLoop* Current();

  VIoBackend* Backend() const { return m_backend; }
  int WatchCount() const { return m_watchCount; }
  int TimerCount() const { return (int)m_heapCount; }

 private:
  VIoWatch* FindWatch(int socket, uint32_t* slotOut) const;
  bool GrowWatchTable();
  void InsertWatch(VIoWatch* w);
  void EraseWatchSlot(uint32_t slot);
  bool GrowHeap();
  void HeapSiftUp(uint32_t i);
  void HeapSiftDown(uint32_t i);
  void HeapRemoveAt(uint32_t i);
  void FreeTimer(VTimer* t);
  bool RunPostedCalls();
  bool RunDueTimers();
  bool RunSignals();
  void FreeRetired();
  void Wake();

  VIoBackend* m_backend;
  VWakeSocketPair* m_wake;
  uint32_t m_running;
  uint32_t m_stop;
  VIoWatch** m_watchSlots;
  uint32_t m_watchCapacity;
  int m_watchCount;
  VIoWatch* m_retired;
  VMutex m_postLock;
  VPostedCall* m_incomingHead;
  VPostedCall* m_incomingTail;
  VPostedCall* m_draining;
  VTimer** m_heap;
  uint32_t m_heapCount;
  uint32_t m_heapCapacity;
  VTimer** m_timerSlots;
  uint32_t m_timerSlotCount;
  uint32_t m_timerSlotCapacity;
  VTimer* m_freeTimers;
  VSignalWatch* m_signals;

 public:
  VEventLoop* next;  // the process-wide list of live loops
};

// A posted call not yet queued; null for a null callback or without memory.
// Callers that must not lose a call allocate it ahead of time.
VPostedCall* MakePostedCall(VPostedCallback callback, void* user);
// Frees a call that was never queued; null allowed.
void FreePostedCall(VPostedCall* call);

// Adds a process-exit hook. At most 4 distinct hooks; a null or already
// registered function is ignored, a fifth one dropped. The hooks run at
// process exit in registration order.
void AddExitHook(void (*hook)(void));

#ifdef VELMO_TEST_HOOKS
// Test builds only: the number of hooks registered.
int ExitHookCountForTest();
#endif

}  // namespace velmo
