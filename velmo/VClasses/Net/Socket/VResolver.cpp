// The resolver: numeric hosts and the cache on the caller's side, the
// worker thread with its queue, and the wait that joins them.
#include "VResolver.h"

#include <new>

#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

VResolverService* gService = nullptr;
bool gServiceRegistered = false;

// The creation lock, built on first use and never destroyed.
alignas(VMutex) unsigned char gCreateLockStorage[sizeof(VMutex)];
int gCreateLockState = 0;

VMutex* CreateLock() {
  int state = __atomic_load_n(&gCreateLockState, __ATOMIC_ACQUIRE);
  if (state == 2) return reinterpret_cast<VMutex*>(gCreateLockStorage);
  int expected = 0;
  if (__atomic_compare_exchange_n(&gCreateLockState, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    new (gCreateLockStorage) VMutex();
    __atomic_store_n(&gCreateLockState, 2, __ATOMIC_RELEASE);
  } else {
    while (__atomic_load_n(&gCreateLockState, __ATOMIC_ACQUIRE) != 2) __builtin_ia32_pause();
  }
  return reinterpret_cast<VMutex*>(gCreateLockStorage);
}

#ifdef VELMO_TEST_HOOKS
VResolverLookupHook gLookupHook = nullptr;
int gRequestCount = 0;
#endif

VNetAddressNode* SystemLookup(const char* host) {
#ifdef VELMO_TEST_HOOKS
  VResolverLookupHook hook = __atomic_load_n(&gLookupHook, __ATOMIC_ACQUIRE);
  if (hook) return hook(host);
#endif
  return ResolveHostList(host, 0, 0);
}

void FreeList(VNetAddressNode* head) {
  if (!head) return;
  FreeNetAddressList(head);
  delete head;
}

int64_t ResolverWorkerMain(void* arg) {
  auto* s = static_cast<VResolverService*>(arg);
  for (;;) {
    VResolveRequest* r;
    {
      VMutexLocker lock(&s->queueLock);
      while (!s->queueHead && !s->stopping) s->queueCondition.Wait(5000);
      r = s->queueHead;
      if (r) {
        s->queueHead = r->next;
        if (!s->queueHead) s->queueTail = nullptr;
        r->next = nullptr;
      }
    }
    if (!r) break;
    if (r->kind == 1) {
      r->ok = ReverseLookup(&r->results[0], r->host, (int)sizeof r->host, r->reverseFlags);
      if (!r->ok) r->host[0] = 0;
    } else {
      (void)ResolveForward(s, r);  // the outcome travels in r->ok and r->count
    }
    VPostedCall* call = r->completion;
    r->completion = nullptr;
    // The answer reaches the coroutine only through its loop, and only while
    // that loop exists.
    if (!VEventLoop::PostIfAlive(r->loop, call)) {
      FreePostedCall(call);
      r->Release();
    }
  }
  __atomic_store_n(&s->busy, 0, __ATOMIC_RELEASE);
  return 0;
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void ResolverTestSetLookupHook(VResolverLookupHook hook) { __atomic_store_n(&gLookupHook, hook, __ATOMIC_RELEASE); }
int ResolverTestRequestCount() { return __atomic_load_n(&gRequestCount, __ATOMIC_ACQUIRE); }
#endif

int FilterAddressFamily(VNetAddress* addrs, int n, int family) {
  if (family != 4 && family != 6) return n;
  int kept = 0;
  for (int i = 0; i < n; i++)
    if (addrs[i].family == family) addrs[kept++] = addrs[i];
  return kept;
}

// ---- requests ----

VResolveRequest* VResolveRequest::Create(VEventLoop* loop, int kind) {
  auto* r = static_cast<VResolveRequest*>(calloc(1, sizeof(VResolveRequest)));
  if (!r) return nullptr;
  r->kind = kind;
  r->loop = loop;
  r->refCount = 1;
  return r;
}

bool VResolveRequest::SetHost(const char* name) {
  if (!name) return false;
  size_t len = strnlen(name, kResolverMaxHost + 1);
  if (len > (size_t)kResolverMaxHost) return false;
  memcpy(host, name, len);
  host[len] = 0;
  return true;
}

void VResolveRequest::Release() {
  if (__atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL) != 0) return;
  FreePostedCall(completion);
  free(this);
}

void VResolveRequest::OnComplete(void* p) {
  auto* r = static_cast<VResolveRequest*>(p);
  if (TaskWaitClaim(&r->waiter)) {
    VResolveSink* sink = r->sink;
    sink->ok = r->ok;
    if (r->ok) {
      int n = r->count < sink->max ? r->count : sink->max;
      for (int i = 0; i < n; i++) sink->out[i] = r->results[i];
      sink->count = n;
    }
    if (sink->hostOut && sink->hostOutSize > 0) {
      size_t len = strnlen(r->host, sizeof r->host);
      if (len > sink->hostOutSize - 1) len = sink->hostOutSize - 1;
      memcpy(sink->hostOut, r->host, len);
      sink->hostOut[len] = 0;
    }
    sink->done = true;
    TaskWaitResume(&r->waiter);
  }
  r->Release();  // the worker's reference
}

// ---- the service ----

VResolverService::VResolverService()
    : queueHead(nullptr),
      queueTail(nullptr),
      queueCondition(&queueLock),
      workerStarted(false),
      stopping(false),
      workerId(0),
      busy(0) {
  memset(cache, 0, sizeof cache);
}

VResolverService* VResolverService::Get() {
  VMutexLocker lock(CreateLock());
  if (!gService) {
    void* mem = operator new(sizeof(VResolverService));
    if (!mem) return nullptr;
    gService = new (mem) VResolverService();
    if (!gServiceRegistered) {
      gServiceRegistered = true;
      AddExitHook(&VResolverService::Shutdown);
    }
  }
  return gService;
}

int VResolverService::LookupCache(const char* host, int family, VNetAddress* out, int max) {
  if (!host || !out || max <= 0 || kResolverCacheTtlMs == 0) return 0;
  VNetAddress local[kResolverMaxResults];
  int kept = 0;
  {
    VMutexLocker lock(&cacheLock);
    uint64_t now = VTime::TickMs();
    for (const VResolverCacheEntry& e : cache) {
      if (e.expiryMs <= now || strcmp(e.host, host) != 0) continue;
      for (int i = 0; i < e.count; i++) local[i] = e.addrs[i];
      kept = FilterAddressFamily(local, e.count, family);
      break;
    }
  }
  if (kept <= 0) return 0;
  int n = kept < max ? kept : max;
  for (int i = 0; i < n; i++) out[i] = local[i];
  return n;
}

bool VResolverService::Enqueue(VResolveRequest* r) {
  VMutexLocker lock(&queueLock);
  if (!workerStarted) {
    __atomic_store_n(&busy, 1, __ATOMIC_RELEASE);
    uint32_t id = 0;
    if (!VThread::Start(&ResolverWorkerMain, this, &id)) {
      __atomic_store_n(&busy, 0, __ATOMIC_RELEASE);
      return false;
    }
    workerId = id;
    workerStarted = true;
  }
  r->next = nullptr;
  if (queueTail)
    queueTail->next = r;
  else
    queueHead = r;
  queueTail = r;
#ifdef VELMO_TEST_HOOKS
  __atomic_add_fetch(&gRequestCount, 1, __ATOMIC_ACQ_REL);
#endif
  queueCondition.Signal();
  return true;
}

bool VResolverService::Submit(VEventLoop* loop, VResolveRequest* r, VResolveSink* sink, VCoroutine* task,
                              uint32_t timeoutMs) {
  sink->task = task;
  sink->ok = false;
  sink->done = false;
  if (!loop) {
    r->Release();
    return false;
  }
  r->completion = MakePostedCall(&VResolveRequest::OnComplete, r);
  if (!r->completion) {
    r->Release();
    return false;
  }
  r->sink = sink;
  // Fills the waiter, prepares the cancel path and arms the time-out.
  if (TaskWaitBegin(&r->waiter, loop, timeoutMs, 0) != 0) {
    r->Release();
    return false;
  }
  __atomic_store_n(&r->refCount, 2, __ATOMIC_RELEASE);
  if (!Enqueue(r)) {
    if (r->waiter.timerId) loop->CancelTimer(r->waiter.timerId);
    r->waiter.timerId = 0;
    FreePostedCall(__atomic_exchange_n(r->waiter.postedSlot, nullptr, __ATOMIC_ACQ_REL));
    __atomic_store_n(&r->refCount, 1, __ATOMIC_RELEASE);
    r->Release();
    return false;
  }
  int result = TaskWaitSuspend(&r->waiter);
  bool ok = result != -3 && sink->done && sink->ok;
  r->Release();  // the coroutine's reference
  return ok;
}

void VResolverService::Stop() {
  {
    VMutexLocker lock(&queueLock);
    stopping = true;
    queueCondition.SignalAll();
  }
  if (workerStarted) (void)VThread::Join(workerId, kWaitInfinite);  // fails only without a record
  while (__atomic_load_n(&busy, __ATOMIC_ACQUIRE)) OsSleep(1);
  VResolveRequest* r = queueHead;
  queueHead = queueTail = nullptr;
  while (r) {
    VResolveRequest* next = r->next;
    r->Release();
    r = next;
  }
}

void VResolverService::Shutdown() {
  VResolverService* s = nullptr;
  {
    VMutexLocker lock(CreateLock());
    if (!gServiceRegistered) return;
    s = gService;
    gService = nullptr;
    gServiceRegistered = false;
  }
  if (!s) return;
  s->Stop();
  s->~VResolverService();
  operator delete(s);
}

// ---- lookups ----

bool ResolveForward(VResolverService* s, VResolveRequest* r) {
  r->ok = false;
  r->count = 0;
  VNetAddress numeric = VNetAddress::Parse(r->host, 0);
  if (numeric.family != 0) {
    r->results[0] = numeric;
    r->count = 1;
  } else {
    VNetAddressNode* list = SystemLookup(r->host);
    for (VNetAddressNode* n = list; n && r->count < kResolverMaxResults; n = n->next) {
      if (n->family == 0) continue;
      bool dup = false;
      for (int i = 0; i < r->count && !dup; i++) dup = r->results[i].Equals(*n);
      if (dup) continue;
      VNetAddress a = *n;
      a.port = 0;
      r->results[r->count++] = a;
    }
    FreeList(list);
    if (r->count > 0 && kResolverCacheTtlMs != 0 && s) {
      VMutexLocker lock(&s->cacheLock);
      uint64_t now = VTime::TickMs();
      VResolverCacheEntry* slot = nullptr;
      // The entry of the same host, valid or expired, is refreshed in place
      // (so a name never holds two entries); else the oldest one, empty
      // entries (expiry 0) first.
      for (VResolverCacheEntry& e : s->cache) {
        if (e.expiryMs != 0 && strcmp(e.host, r->host) == 0) {
          slot = &e;
          break;
        }
      }
      if (!slot) {
        slot = &s->cache[0];
        for (VResolverCacheEntry& e : s->cache)
          if (e.expiryMs < slot->expiryMs) slot = &e;
      }
      size_t len = strnlen(r->host, kResolverMaxHost);
      memcpy(slot->host, r->host, len);
      slot->host[len] = 0;
      for (int i = 0; i < r->count; i++) slot->addrs[i] = r->results[i];
      slot->count = r->count;
      slot->expiryMs = now + kResolverCacheTtlMs;
    }
  }
  r->count = FilterAddressFamily(r->results, r->count, r->family);
  r->ok = r->count > 0;
  return r->ok;
}

int ResolveNumericOrCached(const char* host, int family, VNetAddress* out, int max, bool* isNumeric) {
  *isNumeric = false;
  VNetAddress a = VNetAddress::Parse(host, 0);
  if (a.family != 0) {
    *isNumeric = true;
    if (family == 4 || family == 6) {
      if (a.family != family) return 0;
    }
    out[0] = a;
    return 1;
  }
  VResolverService* s = VResolverService::Get();
  return s ? s->LookupCache(host, family, out, max) : 0;
}

int VResolver::Resolve(const char* host, VNetAddress* out, int max, int family, uint32_t timeoutMs) {
  VCoroutine* co = VCoroutine::Current();
  if (!co || !host || !out || max <= 0) return 0;
  if (co->cancelShield <= 0 && (co->failed || (co->cancelCheck && co->cancelCheck(co->cancelToken)))) return 0;
  // A longer text is refused rather than cut: its first 255 bytes may name
  // another host.
  if (strnlen(host, kResolverMaxHost + 1) > (size_t)kResolverMaxHost) return 0;
  bool isNumeric = false;
  int n = ResolveNumericOrCached(host, family, out, max, &isNumeric);
  if (n > 0 || isNumeric) return n;
  VResolveRequest* r = VResolveRequest::Create(loop, 0);
  if (!r) return 0;
  if (!r->SetHost(host)) {
    r->Release();
    return 0;
  }
  r->family = family;
  VResolverService* s = VResolverService::Get();
  if (!s) {
    r->Release();
    return 0;
  }
  VResolveSink sink = {co, out, max, 0, nullptr, 0, false, false};
  if (!s->Submit(loop, r, &sink, co, timeoutMs)) return 0;
  return sink.count;
}

}  // namespace velmo
