// The event loop: watch table, timer heap, posted calls, one pass of the
// loop, the process-wide list of live loops and the exit hooks.
#include "VEventLoop.h"

#include <new>

#include "VEnvSignal.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VThreadBlock.h"

namespace velmo {

namespace {

constexpr uint32_t kMaxWatchCapacity = 1u << 30;
constexpr uint32_t kMaxHeapEntries = (1u << 30) - 1;
constexpr uint32_t kMaxTimerSlots = 1u << 30;
constexpr int kMaxEventsPerPass = 64;
constexpr int kMaxExitHooks = 4;

// The loop-list lock guards the list of live loops and the exit-hook table.
// It is built on first use (hooks may be added before the global objects
// are) and never destroyed.
alignas(VMutex) unsigned char gLoopListLockStorage[sizeof(VMutex)];
int gLoopListLockState = 0;  // 0 none, 1 being built, 2 ready
VEventLoop* gLiveLoops = nullptr;
void (*gExitHooks[kMaxExitHooks])(void);
int gExitHookCount = 0;
bool gExitRunnerRegistered = false;

VMutex* LoopListLock() {
  int state = __atomic_load_n(&gLoopListLockState, __ATOMIC_ACQUIRE);
  if (state == 2) return reinterpret_cast<VMutex*>(gLoopListLockStorage);
  int expected = 0;
  if (__atomic_compare_exchange_n(&gLoopListLockState, &expected, 1, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    new (gLoopListLockStorage) VMutex();
    __atomic_store_n(&gLoopListLockState, 2, __ATOMIC_RELEASE);
  } else {
    while (__atomic_load_n(&gLoopListLockState, __ATOMIC_ACQUIRE) != 2) __builtin_ia32_pause();
  }
  return reinterpret_cast<VMutex*>(gLoopListLockStorage);
}

// The runtime runs exit handlers newest first; one runner registered with
// the first hook calls the hooks in the order they were added.
void RunExitHooks() {
  void (*hooks[kMaxExitHooks])(void);
  int n;
  {
    VMutexLocker lock(LoopListLock());
    n = gExitHookCount;
    for (int i = 0; i < n; i++) hooks[i] = gExitHooks[i];
  }
  for (int i = 0; i < n; i++) hooks[i]();
}

// Slots of the process-wide signal table: which loop owns a signal, the
// handler that was installed before, and whether it is pending.
struct SignalSlot {
  int inUse;
  VEventLoop* owner;
  VSignalHandler saved;
  int pending;
};
SignalSlot gSignalSlots[64];
alignas(VMutex) unsigned char gSignalLockStorage[sizeof(VMutex)];
int gSignalLockState = 0;

VMutex* SignalLock() {
  int state = __atomic_load_n(&gSignalLockState, __ATOMIC_ACQUIRE);
  if (state == 2) return reinterpret_cast<VMutex*>(gSignalLockStorage);
  int expected = 0;
  if (__atomic_compare_exchange_n(&gSignalLockState, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    new (gSignalLockStorage) VMutex();
    __atomic_store_n(&gSignalLockState, 2, __ATOMIC_RELEASE);
  } else {
    while (__atomic_load_n(&gSignalLockState, __ATOMIC_ACQUIRE) != 2) __builtin_ia32_pause();
  }
  return reinterpret_cast<VMutex*>(gSignalLockStorage);
}

inline uint32_t WatchHome(uint32_t socket, uint32_t capacity) {
  uint32_t h = socket * 2654435761u;
  return (h ^ (h >> 16)) & (capacity - 1);
}

}  // namespace

void ClearLoopSignalSlot(int signal) {
  if (signal < 1 || signal > 63) return;
  VMutexLocker lock(SignalLock());
  SignalSlot& s = gSignalSlots[signal];
  if (!s.inUse) return;
  velmo::signal(signal, s.saved);
  s.inUse = 0;
  s.owner = nullptr;
  s.saved = nullptr;
}

VPostedCall* MakePostedCall(VPostedCallback callback, void* user) {
  if (!callback) return nullptr;
  auto* c = static_cast<VPostedCall*>(malloc(sizeof(VPostedCall)));
  if (!c) return nullptr;
  c->callback = callback;
  c->user = user;
  c->next = nullptr;
  return c;
}

void FreePostedCall(VPostedCall* call) { free(call); }

void AddExitHook(void (*hook)(void)) {
  if (!hook) return;
  bool registerRunner = false;
  {
    VMutexLocker lock(LoopListLock());
    for (int i = 0; i < gExitHookCount; i++)
      if (gExitHooks[i] == hook) return;
    if (gExitHookCount >= kMaxExitHooks) return;
    gExitHooks[gExitHookCount++] = hook;
    if (!gExitRunnerRegistered) {
      gExitRunnerRegistered = true;
      registerRunner = true;
    }
  }
  if (registerRunner) velmo::atexit(&RunExitHooks);
}

#ifdef VELMO_TEST_HOOKS
int ExitHookCountForTest() {
  VMutexLocker lock(LoopListLock());
  return gExitHookCount;
}
#endif

VEventLoop* VEventLoop::Current() { return static_cast<VEventLoop*>(ThreadBlock()->currentLoop); }

VEventLoop::VEventLoop()
    : m_backend(nullptr),
      m_wake(nullptr),
      m_running(0),
      m_stop(0),
      m_watchSlots(nullptr),
      m_watchCapacity(0),
      m_watchCount(0),
      m_retired(nullptr),
      m_incomingHead(nullptr),
      m_incomingTail(nullptr),
      m_draining(nullptr),
      m_heap(nullptr),
      m_heapCount(0),
      m_heapCapacity(0),
      m_timerSlots(nullptr),
      m_timerSlotCount(0),
      m_timerSlotCapacity(0),
      m_freeTimers(nullptr),
      m_signals(nullptr),
      next(nullptr) {
  m_backend = VIoBackend::Create();
  m_wake = VWakeSocketPair::Create();
  // The wake socket's events carry a null user: the wake marker. A wake
  // socket the backend refuses leaves Wake() without effect, as a missing
  // wake pair does.
  if (m_backend && m_wake) (void)m_backend->Add(m_wake->readEnd, IoEvent_Read, nullptr);
  VMutexLocker lock(LoopListLock());
  next = gLiveLoops;
  gLiveLoops = this;
}

VEventLoop::~VEventLoop() {
  VThreadBlock* tb = ThreadBlock();
  if (tb->currentLoop == this) tb->currentLoop = nullptr;
  {
    VMutexLocker lock(LoopListLock());
    for (VEventLoop** link = &gLiveLoops; *link; link = &(*link)->next) {
      if (*link == this) {
        *link = next;
        break;
      }
    }
  }
  while (m_signals) {
    VSignalWatch* s = m_signals;
    m_signals = s->next;
    if (s->signal >= 1 && s->signal <= 63) {
      bool owned;
      {
        VMutexLocker lock(SignalLock());
        owned = gSignalSlots[s->signal].owner == this;
        if (owned) gSignalSlots[s->signal].pending = 0;
      }
      if (owned) ClearLoopSignalSlot(s->signal);
    }
    free(s);
  }
  for (uint32_t i = 0; i < m_watchCapacity; i++) free(m_watchSlots[i]);
  free(m_watchSlots);
  FreeRetired();
  for (uint32_t i = 0; i < m_timerSlotCount; i++) free(m_timerSlots[i]);
  free(m_timerSlots);
  free(m_heap);
  {
    VMutexLocker lock(&m_postLock);
    for (VPostedCall* lists[2] = {m_incomingHead, m_draining}; VPostedCall* c : lists) {
      while (c) {
        VPostedCall* n = c->next;
        free(c);
        c = n;
      }
    }
    m_incomingHead = m_incomingTail = m_draining = nullptr;
    if (m_backend && m_wake) (void)m_backend->Remove(m_wake->readEnd);  // teardown
    VWakeSocketPair::Destroy(m_wake);
    m_wake = nullptr;
  }
  VIoBackend::Destroy(m_backend);
  m_backend = nullptr;
}

// ---- watches ----

VIoWatch* VEventLoop::FindWatch(int socket, uint32_t* slotOut) const {
  if (!m_watchCapacity) return nullptr;
  uint32_t mask = m_watchCapacity - 1;
  for (uint32_t i = WatchHome((uint32_t)socket, m_watchCapacity);; i = (i + 1) & mask) {
    VIoWatch* w = m_watchSlots[i];
    if (!w) return nullptr;
    if (w->socket == (uint32_t)socket) {
      if (slotOut) *slotOut = i;
      return w;
    }
  }
}

void VEventLoop::InsertWatch(VIoWatch* w) {
  uint32_t mask = m_watchCapacity - 1;
  uint32_t i = WatchHome(w->socket, m_watchCapacity);
  while (m_watchSlots[i]) i = (i + 1) & mask;
  m_watchSlots[i] = w;
}

bool VEventLoop::GrowWatchTable() {
  uint32_t cap = m_watchCapacity ? m_watchCapacity * 2 : 16;
  if (m_watchCapacity >= kMaxWatchCapacity) return false;
  auto* slots = static_cast<VIoWatch**>(calloc(cap, sizeof(VIoWatch*)));
  if (!slots) return false;
  VIoWatch** old = m_watchSlots;
  uint32_t oldCap = m_watchCapacity;
  m_watchSlots = slots;
  m_watchCapacity = cap;
  for (uint32_t i = 0; i < oldCap; i++)
    if (old[i]) InsertWatch(old[i]);
  free(old);
  return true;
}

// Backward-shift deletion: no tombstones, so lookups stop at the first
// empty slot.
void VEventLoop::EraseWatchSlot(uint32_t hole) {
  uint32_t mask = m_watchCapacity - 1;
  m_watchSlots[hole] = nullptr;
  for (uint32_t j = (hole + 1) & mask; m_watchSlots[j]; j = (j + 1) & mask) {
    uint32_t home = WatchHome(m_watchSlots[j]->socket, m_watchCapacity);
    // The entry may move into the hole unless its home lies cyclically in
    // (hole, j].
    bool homeInRange = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (homeInRange) continue;
    m_watchSlots[hole] = m_watchSlots[j];
    m_watchSlots[j] = nullptr;
    hole = j;
  }
}

bool VEventLoop::AddWatch(int socket, uint32_t events, VIoCallback callback, void* user) {
  if (!m_backend || socket < 0 || !callback) return false;
  if (FindWatch(socket, nullptr)) return false;
  if (m_watchCapacity < 2 * (uint32_t)m_watchCount + 2 && !GrowWatchTable()) return false;
  auto* w = static_cast<VIoWatch*>(malloc(sizeof(VIoWatch)));
  if (!w) return false;
  w->socket = (uint32_t)socket;
  w->events = events;
  w->callback = callback;
  w->user = user;
  w->next = nullptr;
  InsertWatch(w);
  m_watchCount++;
  if (!m_backend->Add(socket, events, w)) {
    uint32_t slot;
    if (FindWatch(socket, &slot)) EraseWatchSlot(slot);
    m_watchCount--;
    free(w);
    return false;
  }
  return true;
}

bool VEventLoop::ModifyWatch(int socket, uint32_t events) {
  VIoWatch* w = FindWatch(socket, nullptr);
  if (!w || !m_backend) return false;
  w->events = events;
  return m_backend->Modify(socket, events, w);
}

bool VEventLoop::RemoveWatch(int socket) {
  uint32_t slot;
  VIoWatch* w = FindWatch(socket, &slot);
  if (!w) return false;
  EraseWatchSlot(slot);
  m_watchCount--;
  w->callback = nullptr;
  w->next = m_retired;
  m_retired = w;
  return m_backend ? m_backend->Remove(socket) : false;
}

void VEventLoop::FreeRetired() {
  while (m_retired) {
    VIoWatch* w = m_retired;
    m_retired = w->next;
    free(w);
  }
}

// ---- timers ----

void VEventLoop::HeapSiftUp(uint32_t i) {
  VTimer* t = m_heap[i];
  while (i > 0) {
    uint32_t parent = (i - 1) / 2;
    if (!(t->dueMs < m_heap[parent]->dueMs)) break;
    m_heap[i] = m_heap[parent];
    m_heap[i]->heapIndex = i;
    i = parent;
  }
  m_heap[i] = t;
  t->heapIndex = i;
}

void VEventLoop::HeapSiftDown(uint32_t i) {
  VTimer* t = m_heap[i];
  for (;;) {
    uint32_t l = 2 * i + 1;
    if (l >= m_heapCount) break;
    uint32_t c = l;
    uint32_t r = l + 1;
    // On equal dues the left child is preferred.
    if (r < m_heapCount && m_heap[r]->dueMs < m_heap[l]->dueMs) c = r;
    if (!(m_heap[c]->dueMs < t->dueMs)) break;
    m_heap[i] = m_heap[c];
    m_heap[i]->heapIndex = i;
    i = c;
  }
  m_heap[i] = t;
  t->heapIndex = i;
}

void VEventLoop::HeapRemoveAt(uint32_t i) {
  uint32_t last = --m_heapCount;
  if (i != last) {
    VTimer* moved = m_heap[last];
    m_heap[i] = moved;
    moved->heapIndex = i;
    HeapSiftUp(i);
    HeapSiftDown(moved->heapIndex);
  }
  m_heap[last] = nullptr;
}

bool VEventLoop::GrowHeap() {
  uint32_t cap = m_heapCapacity ? m_heapCapacity * 2 : 16;
  if (m_heapCapacity >= kMaxHeapEntries) return false;
  if (cap > kMaxHeapEntries) cap = kMaxHeapEntries;
  auto* h = static_cast<VTimer**>(realloc(m_heap, sizeof(VTimer*) * cap));
  if (!h) return false;
  m_heap = h;
  m_heapCapacity = cap;
  return true;
}

void VEventLoop::FreeTimer(VTimer* t) {
  t->id = 0;
  t->callback = nullptr;
  t->user = nullptr;
  t->next = m_freeTimers;
  m_freeTimers = t;
}

uint64_t VEventLoop::AddTimer(uint32_t delayMs, VTimerCallback callback, void* user) {
  return AddTimerWithPeriod(delayMs, 0, callback, user);
}

uint64_t VEventLoop::AddTimerWithPeriod(uint32_t delayMs, uint32_t periodMs, VTimerCallback callback,
                                        void* user) {
  if (!callback) return 0;
  if (m_heapCount >= m_heapCapacity && !GrowHeap()) return 0;
  VTimer* t = m_freeTimers;
  if (t) {
    m_freeTimers = t->next;
    t->generation++;
  } else {
    if (m_timerSlotCount >= m_timerSlotCapacity) {
      if (m_timerSlotCapacity >= kMaxTimerSlots) return 0;
      uint32_t cap = m_timerSlotCapacity ? m_timerSlotCapacity * 2 : 16;
      auto* s = static_cast<VTimer**>(realloc(m_timerSlots, sizeof(VTimer*) * cap));
      if (!s) return 0;
      m_timerSlots = s;
      m_timerSlotCapacity = cap;
    }
    t = static_cast<VTimer*>(calloc(1, sizeof(VTimer)));
    if (!t) return 0;
    t->slot = (int)m_timerSlotCount;
    t->generation = 1;
    m_timerSlots[m_timerSlotCount++] = t;
  }
  t->id = (uint64_t)(uint32_t)t->generation << 32 | (uint64_t)(uint32_t)(t->slot + 1);
  t->dueMs = OsMonotonicMs() + delayMs;
  t->periodMs = periodMs;
  t->callback = callback;
  t->user = user;
  t->next = nullptr;
  m_heap[m_heapCount] = t;
  t->heapIndex = m_heapCount;
  m_heapCount++;
  HeapSiftUp(t->heapIndex);
  return t->id;
}

bool VEventLoop::CancelTimer(uint64_t id) {
  if (id == 0) return false;
  uint32_t low = (uint32_t)id;
  if (low == 0 || low > m_timerSlotCount) return false;
  VTimer* t = m_timerSlots[low - 1];
  if (!t || t->id != id) return false;
  HeapRemoveAt(t->heapIndex);
  FreeTimer(t);
  return true;
}

bool VEventLoop::RunDueTimers() {
  uint64_t now = OsMonotonicMs();
  uint32_t budget = m_heapCount;
  bool fired = false;
  while (budget > 0 && m_heapCount > 0 && m_heap[0]->dueMs <= now) {
    budget--;
    VTimer* t = m_heap[0];
    VTimerCallback cb = t->callback;
    void* user = t->user;
    if (t->periodMs) {
      uint64_t due = t->dueMs + t->periodMs;
      if (due <= now) due = now + t->periodMs;
      t->dueMs = due;
      HeapSiftDown(0);
    } else {
      HeapRemoveAt(0);
      FreeTimer(t);
    }
    fired = true;
    if (cb) cb(user);
  }
  return fired;
}

// ---- posted calls ----

void VEventLoop::Wake() {
  if (m_wake) m_wake->Signal();
}

void VEventLoop::Post(VPostedCallback callback, void* user) {
  VPostedCall* c = MakePostedCall(callback, user);
  if (c) PostCall(this, c);
}

void VEventLoop::PostCall(VEventLoop* loop, VPostedCall* call) {
  if (!call) return;
  if (!loop) {
    FreePostedCall(call);
    return;
  }
  call->next = nullptr;
  {
    VMutexLocker lock(&loop->m_postLock);
    if (loop->m_incomingTail)
      loop->m_incomingTail->next = call;
    else
      loop->m_incomingHead = call;
    loop->m_incomingTail = call;
  }
  loop->Wake();
}

bool VEventLoop::PostIfAlive(VEventLoop* loop, VPostedCall* call) {
  if (!loop || !call) return false;
  VMutexLocker listLock(LoopListLock());
  bool alive = false;
  for (VEventLoop* l = gLiveLoops; l; l = l->next) {
    if (l == loop) {
      alive = true;
      break;
    }
  }
  if (!alive) return false;
  // Still under the loop-list lock: the loop cannot be destroyed meanwhile.
  PostCall(loop, call);
  return true;
}

bool VEventLoop::RunPostedCalls() {
  bool any = false;
  {
    VMutexLocker lock(&m_postLock);
    if (m_incomingHead) {
      any = true;
      if (m_draining) {
        VPostedCall* tail = m_draining;
        while (tail->next) tail = tail->next;
        tail->next = m_incomingHead;
      } else {
        m_draining = m_incomingHead;
      }
      m_incomingHead = m_incomingTail = nullptr;
    } else if (m_draining) {
      any = true;
    }
  }
  for (;;) {
    VPostedCall* c;
    {
      VMutexLocker lock(&m_postLock);
      c = m_draining;
      if (c) m_draining = c->next;
    }
    if (!c) break;
    VPostedCallback cb = c->callback;
    void* user = c->user;
    free(c);
    if (cb) cb(user);
  }
  return any;
}

bool VEventLoop::RunSignals() {
  if (!m_signals) return false;
  int collected[64];
  int n = 0;
  {
    VMutexLocker lock(SignalLock());
    for (VSignalWatch* s = m_signals; s; s = s->next) {
      if (s->signal < 1 || s->signal > 63) continue;
      SignalSlot& slot = gSignalSlots[s->signal];
      if (slot.owner != this) continue;
      if (__atomic_exchange_n(&slot.pending, 0, __ATOMIC_ACQ_REL) && n < 64) collected[n++] = s->signal;
    }
  }
  for (int i = 0; i < n; i++) {
    for (VSignalWatch* s = m_signals; s; s = s->next) {
      if (s->signal == collected[i]) {
        if (s->callback) s->callback(s->signal, s->user);
        break;
      }
    }
  }
  return n > 0;
}

// ---- running ----

bool VEventLoop::RunOnce(int timeoutMs, bool pollMode) {
  bool did = false;
  if (RunPostedCalls()) did = true;
  if (__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE)) return did;
  if (RunDueTimers()) did = true;
  if (__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE)) return did;
  if (RunSignals()) did = true;
  if (__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE)) return did;

  int wait = -1;
  if (m_heapCount > 0) {
    uint64_t now = OsMonotonicMs();
    uint64_t due = m_heap[0]->dueMs;
    uint64_t left = due > now ? due - now : 0;
    wait = left > 0x7fffffffu ? 0x7fffffff : (int)left;
  }
  {
    VMutexLocker lock(&m_postLock);
    if (m_incomingHead) wait = 0;
  }
  if (pollMode) {
    if (timeoutMs >= 0 && (wait < 0 || timeoutMs < wait)) wait = timeoutMs;
    if (did) wait = 0;
  }

  if (m_backend) {
    VIoReadyEvent events[kMaxEventsPerPass];
    int n = m_backend->Wait(events, kMaxEventsPerPass, wait);
    for (int i = 0; i < n; i++) {
      if (!events[i].user) {
        if (m_wake) m_wake->Drain();
        continue;
      }
      auto* w = static_cast<VIoWatch*>(events[i].user);
      if (w->callback) {
        did = true;
        w->callback((int)w->socket, (uint32_t)events[i].events, w->user);
      }
    }
    FreeRetired();
  }

  if (pollMode) {
    if (RunPostedCalls()) did = true;
    if (!__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE) && RunDueTimers()) did = true;
  }
  return did;
}

uint32_t VEventLoop::Run() {
  uint32_t running = __atomic_load_n(&m_running, __ATOMIC_ACQUIRE);
  if (running) return running;
  __atomic_exchange_n(&m_running, 1, __ATOMIC_ACQ_REL);
  VThreadBlock* tb = ThreadBlock();
  void* saved = tb->currentLoop;
  tb->currentLoop = this;
  while (!__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE)) RunOnce(-1, false);
  uint32_t stopValue = __atomic_exchange_n(&m_stop, 0, __ATOMIC_ACQ_REL);
  __atomic_exchange_n(&m_running, 0, __ATOMIC_ACQ_REL);
  tb->currentLoop = saved;
  return stopValue;
}

void VEventLoop::Stop() {
  __atomic_exchange_n(&m_stop, 1, __ATOMIC_ACQ_REL);
  Wake();
}

}  // namespace velmo
