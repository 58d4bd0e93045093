// Coroutines on fibers, bound to one event loop.
//
// VCoroutine wraps a fiber; VScheduler spawns coroutines onto a VEventLoop
// and reaps them once they have finished (never on their own stack). A
// coroutine that waits fills a VTaskWaiter, registers its sources (a
// completion callback, a timer, a cancellation hook) and yields; the first
// source to move the waiter's done word from 0 to 1 resumes it, exactly
// once. VCancelToken is the one cancellation token type.
#pragma once
#include <stdint.h>

#include "VEventLoop.h"
#include "VFiber.h"
#include "VThread.h"

// <windows.h> defines Yield() as an empty macro for 16-bit compatibility.
#ifdef Yield
#undef Yield
#endif

namespace velmo {

class VScheduler;

class VCoroutine {
 public:
  // stackSize 0 means 65536.
  VCoroutine(void (*entry)(void* arg), void* arg, uint32_t stackSize);
  // Releases the cancellation token and destroys both fibers.
  ~VCoroutine();
  VCoroutine(const VCoroutine&) = delete;
  VCoroutine& operator=(const VCoroutine&) = delete;

  // The coroutine running on this thread; null on a plain thread or in the
  // loop's own code.
  static VCoroutine* Current();
  // Runs the coroutine until it yields or finishes; a finished coroutine is
  // left alone. Only from the thread that owns its loop.
  static void Resume(VCoroutine* co);
  // Suspends the current coroutine; nothing outside a coroutine.
  static void Yield();

  void (*entry)(void* arg);
  void* arg;
  uint32_t stackSize;
  bool finished;
  bool started;
  bool failed;  // its fibers could not be made; then also finished
  int cancelShield;  // while above 0 the waits skip every cancellation test
  void* cancelToken;
  bool (*cancelCheck)(void* token);
  void (*cancelRelease)(void* token);
  VScheduler* scheduler;
  VFiber* resumerFiber;
  VFiber* fiber;
  void (*onFinish)(VCoroutine* co, void* arg);
  void* onFinishArg;
};

// One spawned coroutine on the scheduler's running or finished list.
struct VScheduledCoroutine {
  VCoroutine* coroutine;
  VScheduler* scheduler;
  VScheduledCoroutine* prev;
  VScheduledCoroutine* next;
  void (*directEntry)(void* arg);  // always null here
  void* arg;
};

class VScheduler {
 public:
  explicit VScheduler(VEventLoop* loop);
  // Reaps the finished coroutines. Coroutines still alive are left as they
  // are (their stacks leak) with a warning: owners run the loop until
  // GetAliveCount() is 0 before destroying the scheduler.
  ~VScheduler();
  VScheduler(const VScheduler&) = delete;
  VScheduler& operator=(const VScheduler&) = delete;

  // Queues the coroutine's start on the loop (it starts in the loop's next
  // pass, never here). False without a loop, for a null entry, or without
  // memory (aliveCount unchanged).
  [[nodiscard]] bool Spawn(void (*entry)(void* arg), void* arg, uint32_t stackSize = 0);
  int GetAliveCount() const;
  VEventLoop* Loop() const { return loop; }

  // The current coroutine's scheduler, else the thread's current one.
  static VScheduler* Current();
  // Sets the thread's current scheduler; returns the previous one.
  static VScheduler* SetCurrent(VScheduler* scheduler);

  // The posted call that starts a spawned coroutine.
  static void StartCoroutine(void* node);
  static void OnCoroutineFinished(VCoroutine* co, void* node);
  // Frees every finished coroutine (record, fibers, node).
  void ReapFinished();

  VEventLoop* loop;
  int aliveCount;
  VScheduledCoroutine* running;
  VScheduledCoroutine* finishedList;
};

// A wait of one coroutine, on its stack; each operation embeds it in a
// context of its own.
struct VTaskWaiter {
  VCoroutine* task;
  VScheduler* scheduler;
  VEventLoop* loop;
  uint64_t timerId;  // 0 none (or fired)
  int done;          // 0 -> 1 once, by compare-and-swap
  bool finished;     // the winner completed inside the task itself: no yield
  int result;
  VPostedCall** postedSlot;  // a resume call prepared ahead of time, or null
  int timeoutResult;         // what the timer records when it wins
  VPostedCall* prepared;     // the slot postedSlot points at
};

// The wait protocol, followed by every suspending operation:
//   int r = TaskWaitBegin(&w, loop, timeoutMs, NetError_TimedOut);
//   if (r < 0) return r;                       // cancelled or failed
//   ... register completion sources that call TaskWaitComplete(&w, x) ...
//   r = TaskWaitSuspend(&w);                   // -3 when cancelled
//   ... unregister the sources ...
//
// TaskWaitBegin: the cancellation test (-3), then fills the waiter, prepares
// the cancel path's resume call (-31 without memory) when the coroutine has
// a VCancelToken, and arms the timer (timeoutMs 0: none; -1 when it cannot
// be armed). -1 outside a coroutine or without a loop.
[[nodiscard]] int TaskWaitBegin(VTaskWaiter* w, VEventLoop* loop, uint32_t timeoutMs, int timeoutResult);
// Yields until a source has won, then cancels the timer (unless it fired)
// and frees the unused prepared call. Returns -3 when the coroutine is
// cancelled by now, else the winner's result.
[[nodiscard]] int TaskWaitSuspend(VTaskWaiter* w);
// A completion source on the loop's thread: true when it won the wait; the
// result is recorded and the task resumed. The losers change nothing.
bool TaskWaitComplete(VTaskWaiter* w, int result);
// The two halves of TaskWaitComplete, for sources that record more than a
// result: Claim is the compare-and-swap (true for exactly one source);
// Resume resumes the task unless it has finished (or is the running
// coroutine itself, which then does not yield).
bool TaskWaitClaim(VTaskWaiter* w);
void TaskWaitResume(VTaskWaiter* w);
// The posted-call body that resumes a waiter on its loop (the cancel path).
void TaskWaitResumePosted(void* waiter);

// Suspends the current coroutine for ms milliseconds on its scheduler's
// loop: 0 when the time is up, -3 when cancelled, -1 outside a coroutine.
[[nodiscard]] int CoroutineSleep(uint32_t ms);

struct VCancelHook {
  void (*callback)(void* user);
  void* user;
  VCancelHook* next;
  VCancelHook* prev;
};

class VCancelToken {
 public:
  explicit VCancelToken(VCancelToken* parent = nullptr);
  ~VCancelToken();
  VCancelToken(const VCancelToken&) = delete;
  VCancelToken& operator=(const VCancelToken&) = delete;

  // Any thread: marks the token cancelled and runs each of its hooks once,
  // outside the lock.
  void Cancel();

  // The token or an ancestor is cancelled (null: false). Has the signature
  // of VCoroutine::cancelCheck.
  static bool IsCancelled(void* token);
  // False (and the callback already run) when the token is cancelled.
  static bool AddHook(VCancelToken* token, VCancelHook* hook);
  // After it returns the hook no longer runs and its memory may go (it
  // waits while another thread runs exactly this hook).
  static void RemoveHook(VCancelToken* token, VCancelHook* hook);

  int cancelled;
  VCancelToken* parent;
  VCancelHook* hooks;
  VMutex mutex;
  VCancelHook* runningHook;
  int runningThread;
  VCondition condition;
};

}  // namespace velmo
