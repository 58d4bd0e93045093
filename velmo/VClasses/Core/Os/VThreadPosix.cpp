// Threads, mutexes and conditions, Linux build: pthread mutexes made
// recursive by VMutex's own owner and depth, condition variables on CLOCK_MONOTONIC, and a per-record start gate (flag
// plus condition) in place of the start event.
#include "VThread.h"
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <new>
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VThreadInternal.h"

namespace velmo {

static_assert(sizeof(pthread_mutex_t) <= 40, "mutex storage");
static_assert(sizeof(pthread_cond_t) <= 48, "condition storage");

namespace {

// The kernel thread id, cached per thread (gettid is a system call).
__thread int t_threadId __attribute__((tls_model("initial-exec")));

pthread_mutex_t* NativeMutex(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
pthread_cond_t* NativeCond(unsigned char* storage) { return reinterpret_cast<pthread_cond_t*>(storage); }

void InitMonotonicCond(pthread_cond_t* c) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
}

// Deadline ms from now on the monotonic clock.
struct timespec Deadline(uint32_t ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += time_t(ms / 1000);
  ts.tv_nsec += int32_t(ms % 1000) * 1000000;
  if (ts.tv_nsec >= 1000000000) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000;
  }
  return ts;
}

}  // namespace

int VThread::CurrentId() {
  int id = t_threadId;
  if (!id) {
    id = int(gettid());
    t_threadId = id;
  }
  return id;
}

// ---- VMutex ----
// A plain pthread mutex; the recursion is kept here through the owner and
// depth, which is cheaper than the library's recursive type. The owner is
// read by other threads (to see that they are not it), so it is atomic.

VMutex::VMutex() : m_ownerThreadId(0), m_lockCount(0) { pthread_mutex_init(NativeMutex(m_native), nullptr); }

VMutex::~VMutex() { pthread_mutex_destroy(NativeMutex(m_native)); }

void VMutex::Lock() {
  const int self = VThread::CurrentId();
  if (__atomic_load_n(&m_ownerThreadId, __ATOMIC_RELAXED) == self) {
    m_lockCount++;
    return;
  }
  pthread_mutex_lock(NativeMutex(m_native));
  __atomic_store_n(&m_ownerThreadId, self, __ATOMIC_RELAXED);
  m_lockCount = 1;
}

void VMutex::Unlock() {
  if (m_lockCount <= 0) return;
  if (--m_lockCount > 0) return;
  __atomic_store_n(&m_ownerThreadId, 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(NativeMutex(m_native));
}

// ---- VCondition ----

VCondition::VCondition(VMutex* mutex) : m_mutex(mutex) { InitMonotonicCond(NativeCond(m_native)); }

VCondition::~VCondition() { pthread_cond_destroy(NativeCond(m_native)); }

bool VCondition::Wait(uint32_t milliseconds) {
  VMutex* m = m_mutex;
  pthread_mutex_t* pm = NativeMutex(m->m_native);
  const int depth = m->m_lockCount > 0 ? m->m_lockCount : 1;
  const int self = VThread::CurrentId();
  // The system mutex is held once whatever the depth; the wait releases it.
  __atomic_store_n(&m->m_ownerThreadId, 0, __ATOMIC_RELAXED);
  m->m_lockCount = 0;
  int rc;
  if (milliseconds == kWaitInfinite) {
    rc = pthread_cond_wait(NativeCond(m_native), pm);
  } else {
    struct timespec ts = Deadline(milliseconds);
    rc = pthread_cond_timedwait(NativeCond(m_native), pm, &ts);
  }
  __atomic_store_n(&m->m_ownerThreadId, self, __ATOMIC_RELAXED);
  m->m_lockCount = depth;
  return rc == 0;
}

void VCondition::Signal() { pthread_cond_signal(NativeCond(m_native)); }
void VCondition::SignalAll() { pthread_cond_broadcast(NativeCond(m_native)); }

// ---- thread records ----

namespace {

// Start event and end notice of one record, bound to the registry lock.
struct StartGate {
  VCondition start;  // the creator waits for the id, the thread for the go
  VCondition ended;  // joiners wait for the result
  uint8_t idReady;
  uint8_t started;
  explicit StartGate(VMutex* lock) : start(lock), ended(lock), idReady(0), started(0) {}
};

StartGate* GateOf(VThreadRecord* r) { return static_cast<StartGate*>(r->startEvent); }

// Every thread the runtime starts gets an alternate signal stack of its own,
// so that a fault caused by running out of stack can still be handled (the
// crash reporter's handlers run on the alternate stack). The stack that was
// there before (a sanitizer's, say) is put back before ours is unmapped.
constexpr size_t kThreadAltStackSize = 64 * 1024;

struct AltStack {
  void* memory;
  stack_t previous;
  bool installed;
};

void InstallAltStack(AltStack* a) {
  a->installed = false;
  a->memory = mmap(nullptr, kThreadAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (a->memory == MAP_FAILED) {
    a->memory = nullptr;
    return;
  }
  stack_t ss;
  velmo::memset(&ss, 0, sizeof ss);
  ss.ss_sp = a->memory;
  ss.ss_size = kThreadAltStackSize;
  if (sigaltstack(&ss, &a->previous) == 0) {
    a->installed = true;
  } else {
    munmap(a->memory, kThreadAltStackSize);
    a->memory = nullptr;
  }
}

void RemoveAltStack(AltStack* a) {
  if (!a->installed) return;
  if (a->previous.ss_flags & SS_DISABLE) {
    stack_t off;
    velmo::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  } else {
    a->previous.ss_flags = 0;
    sigaltstack(&a->previous, nullptr);
  }
  munmap(a->memory, kThreadAltStackSize);
}

void* ThreadMain(void* p) {
  auto* r = static_cast<VThreadRecord*>(p);
  AltStack alt;
  InstallAltStack(&alt);
  StartGate* g = GateOf(r);
  {
    VMutexLocker lock(ThreadRegistryLock());
    r->threadId = uint32_t(VThread::CurrentId());
    g->idReady = 1;
    g->start.SignalAll();
    while (!g->started) g->start.Wait(kWaitInfinite);
  }
  uint32_t code = ThreadRunRecord(r);
  RemoveAltStack(&alt);
  return reinterpret_cast<void*>(uintptr_t(code));
}

}  // namespace

bool ThreadPlatPrepareStart(VThreadRecord* r) {
  if (r->startEvent) {
    VMutexLocker lock(ThreadRegistryLock());
    GateOf(r)->idReady = 0;
    GateOf(r)->started = 0;
    return true;
  }
  void* mem = malloc(sizeof(StartGate));
  if (!mem) return false;
  r->startEvent = new (mem) StartGate(ThreadRegistryLock());
  return true;
}

void ThreadPlatCloseStart(VThreadRecord* r) {
  if (!r->startEvent) return;
  GateOf(r)->~StartGate();
  free(r->startEvent);
  r->startEvent = nullptr;
}

bool ThreadPlatCreate(VThreadRecord* r, bool inheritHandles, void** handle, uint32_t* threadId) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (r->stackSize) {
    size_t size = r->stackSize < PTHREAD_STACK_MIN ? size_t(PTHREAD_STACK_MIN) : size_t(r->stackSize);
    size = (size + 4095) & ~size_t(4095);
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t t;
  int rc = pthread_create(&t, &attr, ThreadMain, r);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  // The kernel id is known only inside the new thread: wait until it is there.
  VMutexLocker lock(ThreadRegistryLock());
  StartGate* g = GateOf(r);
  while (!g->idReady) g->start.Wait(kWaitInfinite);
  *threadId = r->threadId;
  *handle = reinterpret_cast<void*>(t);
  return true;
}

void ThreadPlatSignalStart(VThreadRecord* r) {
  VMutexLocker lock(ThreadRegistryLock());
  GateOf(r)->started = 1;
  GateOf(r)->start.SignalAll();
}

void ThreadPlatNotifyEnded(VThreadRecord* r) {
  if (r->startEvent) GateOf(r)->ended.SignalAll();
}

bool ThreadPlatWait(VThreadRecord* r, void* handle, uint32_t milliseconds) {
  {
    VMutexLocker lock(ThreadRegistryLock());
    StartGate* g = GateOf(r);
    const uint64_t start = OsMonotonicMs();
    while (r->endTime == 0) {
      if (milliseconds == kWaitInfinite) {
        g->ended.Wait(kWaitInfinite);
        continue;
      }
      uint64_t waited = OsMonotonicMs() - start;
      if (waited >= milliseconds) return false;
      g->ended.Wait(uint32_t(milliseconds - waited));
    }
  }
  // The function has returned; the thread is leaving its routine.
  pthread_join(reinterpret_cast<pthread_t>(handle), nullptr);
  return true;
}

int64_t ThreadPlatExitCode(void*) { return 0; }

void ThreadPlatCloseHandle(void*) {}

void ThreadPlatReleaseUnjoined(void* handle) { pthread_detach(reinterpret_cast<pthread_t>(handle)); }

}  // namespace velmo
