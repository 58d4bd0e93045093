// The thread registry and the owned-block list; the system calls are in the
// platform files.
#include "VThread.h"
#include <new>
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VThreadInternal.h"

namespace velmo {

// ---- owned-block list ----

bool VOwnedBlockList::Append(void* block, int key, int kind) {
  auto* node = static_cast<VOwnedBlockNode*>(malloc(sizeof(VOwnedBlockNode)));
  if (!node) return false;
  node->next = nullptr;
  node->block = block;
  node->key = key;
  node->kind = kind;
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  count++;
  return true;
}

void VOwnedBlockList::ReleaseAll() {
  VOwnedBlockNode* n = head;
  while (n) {
    VOwnedBlockNode* next = n->next;
    if (n->kind == 1 || n->kind == 3) {
      free(n->block);
    } else if (n->kind == 2) {
      ::operator delete(n->block);
    }
    free(n);
    n = next;
  }
  head = tail = nullptr;
  count = 0;
}

// ---- registry ----

namespace {

constexpr int kRecordKind = 3;

// Zero-initialised process-wide state; the lock is built in place by
// InitRegistry.
VOwnedBlockList g_registry;
alignas(VMutex) unsigned char g_registryLockStorage[sizeof(VMutex)];
int64_t g_startCounter;
int g_registryState;  // 0 uninitialised, 1 being initialised, 2 ready

VMutex* Lock() { return reinterpret_cast<VMutex*>(g_registryLockStorage); }

VThreadRecord* RecordOf(VOwnedBlockNode* n) { return static_cast<VThreadRecord*>(n->block); }

void MarkFailed(VThreadRecord* r) {
  VMutexLocker lock(Lock());
  r->claimed = 1;
  r->free = 1;
}

int64_t NowNonZero() {
  int64_t now = VTime::Now();
  return now ? now : 1;
}

// Whether a thread may still touch the record: a started or starting thread
// that has not stored its result, or a joiner between claim and close.
bool RecordInUse(const VThreadRecord* r) {
  if (r->attached || r->free) return false;
  if (r->endTime == 0) return true;
  return r->claimed;
}

// Frees every record no thread can touch any more; returns how many remain.
int ReleaseIdleRecords() {
  VOwnedBlockNode* keepHead = nullptr;
  VOwnedBlockNode* keepTail = nullptr;
  int kept = 0;
  VOwnedBlockNode* n = g_registry.head;
  while (n) {
    VOwnedBlockNode* next = n->next;
    VThreadRecord* r = RecordOf(n);
    if (r && RecordInUse(r)) {
      n->next = nullptr;
      if (keepTail) {
        keepTail->next = n;
      } else {
        keepHead = n;
      }
      keepTail = n;
      kept++;
    } else {
      if (r) {
        if (r->handle) ThreadPlatReleaseUnjoined(r->handle);
        ThreadPlatCloseStart(r);
        free(r);
      }
      free(n);
    }
    n = next;
  }
  g_registry.head = keepHead;
  g_registry.tail = keepTail;
  g_registry.count = kept;
  return kept;
}

}  // namespace

VMutex* ThreadRegistryLock() { return Lock(); }

uint32_t ThreadRunRecord(VThreadRecord* r) {
  int64_t result = r->function(r->argument);
  int64_t now = NowNonZero();
  VMutexLocker lock(Lock());
  r->result = result;
  r->endTime = now;
  if (!r->handle) {
    r->claimed = 1;
    r->free = 1;
  }
  ThreadPlatNotifyEnded(r);
  return uint32_t(uint64_t(result));
}

void VThread::InitRegistry() {
  if (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) == 2) return;
  int expected = 0;
  if (__atomic_compare_exchange_n(&g_registryState, &expected, 1, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    g_registry.head = g_registry.tail = nullptr;
    g_registry.count = 0;
    new (g_registryLockStorage) VMutex();
    __atomic_store_n(&g_registryState, 2, __ATOMIC_RELEASE);
    return;
  }
  // Another thread is initialising: wait for it.
  while (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) == 1) OsSleep(0);
}

bool VThread::RegisterCurrent() {
  InitRegistry();
  if (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) != 2) return false;
  VMutexLocker lock(Lock());
  if (!g_registry.IsEmpty()) return false;
  auto* r = static_cast<VThreadRecord*>(calloc(1, sizeof(VThreadRecord)));
  if (!r) return false;
  r->threadId = uint32_t(CurrentId());
  r->startSeq = VTime::Now();
  r->attached = 1;
  r->claimed = 1;
  if (!g_registry.Append(r, int(r->threadId), kRecordKind)) {
    free(r);
    return false;
  }
  return true;
}

bool VThread::Create(VThreadFunction function, void* argument, uint32_t stackSize,
                     uint32_t creationFlags, bool inheritHandles, uint32_t* threadId) {
  InitRegistry();
  if (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) != 2) return false;
  VThreadRecord* r = nullptr;
  VOwnedBlockNode* node = nullptr;
  {
    VMutexLocker lock(Lock());
    for (VOwnedBlockNode* n = g_registry.head; n; n = n->next) {
      VThreadRecord* c = RecordOf(n);
      if (c && c->free && !c->attached) {
        r = c;
        node = n;
        r->claimed = 0;
        r->free = 0;
        r->handle = nullptr;
        r->threadId = 0;
        n->key = 0;
        break;
      }
    }
  }
  const bool fresh = !r;
  if (fresh) {
    r = static_cast<VThreadRecord*>(calloc(1, sizeof(VThreadRecord)));
    if (!r) return false;
  }
  r->function = function;
  r->argument = argument;
  r->stackSize = stackSize;
  r->creationFlags = creationFlags;
  r->endTime = 0;
  r->result = 0;
  r->attached = 0;
  if (fresh) {
    VMutexLocker lock(Lock());
    if (!g_registry.Append(r, 0, kRecordKind)) {
      free(r);
      return false;
    }
    node = g_registry.tail;
  }
  if (!ThreadPlatPrepareStart(r)) {
    MarkFailed(r);
    return false;
  }
  void* handle = nullptr;
  uint32_t id = 0;
  if (!ThreadPlatCreate(r, inheritHandles, &handle, &id)) {
    ThreadPlatCloseStart(r);
    MarkFailed(r);
    return false;
  }
  {
    VMutexLocker lock(Lock());
    r->startSeq = ++g_startCounter;
    r->handle = handle;
    r->threadId = id;
    node->key = int(id);
  }
  if (threadId) *threadId = id;
  ThreadPlatSignalStart(r);
  return true;
}

bool VThread::Start(VThreadFunction function, void* argument, uint32_t* threadId) {
  return Create(function, argument, 0, 0, false, threadId);
}

bool VThread::Join(uint32_t threadId, uint32_t milliseconds) {
  if (int(threadId) == CurrentId()) return false;
  InitRegistry();
  if (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) != 2) return false;
  VThreadRecord* chosen = nullptr;
  void* handle = nullptr;
  {
    VMutexLocker lock(Lock());
    for (VOwnedBlockNode* n = g_registry.head; n; n = n->next) {
      VThreadRecord* r = RecordOf(n);
      if (!r || n->key != int(threadId) || r->claimed || r->free || !r->handle) continue;
      if (chosen) {
        const bool rRunning = r->endTime == 0, cRunning = chosen->endTime == 0;
        if (rRunning != cRunning) {
          if (!rRunning) continue;  // a running record before an ended one
        } else if (r->startSeq < chosen->startSeq) {
          continue;  // equal: the later one in list order
        }
      }
      chosen = r;
    }
    if (!chosen) return false;
    chosen->claimed = 1;
    handle = chosen->handle;
  }
  if (!ThreadPlatWait(chosen, handle, milliseconds)) {
    VMutexLocker lock(Lock());
    chosen->claimed = 0;
    return false;
  }
  VMutexLocker lock(Lock());
  if (chosen->endTime == 0) {
    chosen->result = ThreadPlatExitCode(handle);
    chosen->endTime = NowNonZero();
  }
  ThreadPlatCloseHandle(handle);
  chosen->handle = nullptr;
  chosen->free = 1;
  return true;
}

void VThread::Sleep(uint32_t milliseconds) { OsSleep(milliseconds); }

void VThread::ShutdownRegistry() {
  if (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) != 2) return;
  VMutexLocker lock(Lock());
  ReleaseIdleRecords();
}

void VThread::DestroyRegistry() {
  if (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) != 2) return;
  int remaining;
  {
    VMutexLocker lock(Lock());
    remaining = ReleaseIdleRecords();
  }
  // A registered thread still runs and will take the lock to store its
  // result: the lock and its record are left to the OS.
  if (remaining) return;
  Lock()->~VMutex();
  __atomic_store_n(&g_registryState, 0, __ATOMIC_RELEASE);
}

int VThread::Snapshot(VThreadInfo* out, int max) {
  InitRegistry();
  if (__atomic_load_n(&g_registryState, __ATOMIC_ACQUIRE) != 2) return 0;
  VMutexLocker lock(Lock());
  int n = 0;
  for (VOwnedBlockNode* node = g_registry.head; node; node = node->next, n++) {
    VThreadRecord* r = RecordOf(node);
    if (!out || n >= max || !r) continue;
    VThreadInfo& i = out[n];
    i.threadId = r->threadId;
    i.startSeq = r->startSeq;
    i.endTime = r->endTime;
    i.result = r->result;
    i.running = r->handle && r->endTime == 0;
    i.attached = r->attached;
    i.claimed = r->claimed;
    i.free = r->free;
  }
  return n;
}

}  // namespace velmo
