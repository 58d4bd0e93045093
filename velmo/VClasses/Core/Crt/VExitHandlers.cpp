// Exit handlers: a list of nodes from the process heap, newest first, guarded
// by a spin lock. Handlers run once per process, newest first, each called
// outside the lock so it may register another (which then runs next).
#include "VRuntime.h"
#include "VRuntimeInternal.h"

namespace velmo {

namespace {

struct ExitNode {
  void (*handler)();
  ExitNode* next;
};

enum : int32_t { kExit_Accepting = 0, kExit_Running = 1, kExit_Done = 2 };

constinit ExitNode* gExitHead = nullptr;
constinit int32_t gExitLock = 0;
constinit int32_t gExitState = kExit_Accepting;

void LockExitList() {
  for (;;) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&gExitLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    CpuPause();
    YieldTimeSlice();
  }
}

void UnlockExitList() { __atomic_store_n(&gExitLock, 0, __ATOMIC_RELEASE); }

}  // namespace

int atexit(void (*handler)()) {
  if (!handler) return -1;
  auto* node = static_cast<ExitNode*>(ProcessHeapAlloc(sizeof(ExitNode)));
  if (!node) return -1;
  node->handler = handler;
  LockExitList();
  if (gExitState == kExit_Done) {
    UnlockExitList();
    ProcessHeapFree(node);
    return -1;
  }
  node->next = gExitHead;
  gExitHead = node;
  UnlockExitList();
  return 0;
}

void RunExitHandlers() {
  LockExitList();
  if (gExitState != kExit_Accepting) {
    UnlockExitList();
    return;
  }
  gExitState = kExit_Running;
  UnlockExitList();
  for (;;) {
    LockExitList();
    ExitNode* node = gExitHead;
    if (node) gExitHead = node->next;
    UnlockExitList();
    if (!node) break;
    void (*handler)() = node->handler;
    ProcessHeapFree(node);
    handler();
  }
  LockExitList();
  gExitState = kExit_Done;
  UnlockExitList();
}

}  // namespace velmo
