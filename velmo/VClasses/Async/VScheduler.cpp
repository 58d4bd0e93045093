// Coroutines, the scheduler that spawns and reaps them, the wait protocol
// and cancellation tokens.
#include "VScheduler.h"

#include <new>

#include "VLog.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VThreadBlock.h"

namespace velmo {

namespace {

constexpr uint32_t kDefaultStack = 65536;
constexpr int kCancelledResult = -3;  // NetError_Cancelled
constexpr int kOutOfMemoryResult = -31;

void CoroutineMain(void* owner) {
  auto* co = static_cast<VCoroutine*>(owner);
  co->entry(co->arg);
  co->finished = true;
  // Never return from a fiber's routine: hand control back for ever (the
  // scheduler frees this stack later, from elsewhere).
  for (;;) VFiber::SwitchTo(co->fiber, co->resumerFiber);
}

}  // namespace

[[noreturn]] void FiberRun(VFiber* f) {
  f->entry(f->owner);
  for (;;) {
    VFiber* r = f->resumer;
    if (r && r->fiber && r != f)
      VFiber::SwitchTo(f, r);
    else
      OsSleep(1000);
  }
}

// ---- VCoroutine ----

VCoroutine::VCoroutine(void (*e)(void*), void* a, uint32_t size)
    : entry(e),
      arg(a),
      stackSize(size ? size : kDefaultStack),
      finished(false),
      started(false),
      failed(false),
      cancelShield(0),
      cancelToken(nullptr),
      cancelCheck(nullptr),
      cancelRelease(nullptr),
      scheduler(nullptr),
      resumerFiber(nullptr),
      fiber(nullptr),
      onFinish(nullptr),
      onFinishArg(nullptr) {}

VCoroutine::~VCoroutine() {
  if (cancelRelease && cancelToken) cancelRelease(cancelToken);
  cancelToken = nullptr;
  VFiber::Destroy(fiber);
  VFiber::Destroy(resumerFiber);
  fiber = resumerFiber = nullptr;
}

VCoroutine* VCoroutine::Current() { return static_cast<VCoroutine*>(ThreadBlock()->currentCoroutine); }

void VCoroutine::Resume(VCoroutine* co) {
  if (!co || co->finished) return;
  VThreadBlock* tb = ThreadBlock();
  void* savedCurrent = tb->currentCoroutine;
  tb->currentCoroutine = co;
  if (!co->started) {
    co->resumerFiber = VFiber::FromThread();
    if (co->resumerFiber) co->fiber = VFiber::Create(&CoroutineMain, co, co->stackSize);
    co->started = true;
    if (!co->resumerFiber || !co->fiber) {
      co->failed = true;
      co->finished = true;
    }
  }
  if (!co->finished) VFiber::SwitchTo(co->resumerFiber, co->fiber);
  ThreadBlock()->currentCoroutine = savedCurrent;
  if (co->finished && co->onFinish) {
    auto fn = co->onFinish;
    co->onFinish = nullptr;
    fn(co, co->onFinishArg);
  }
}

void VCoroutine::Yield() {
  VCoroutine* co = Current();
  if (co && co->fiber && co->resumerFiber) VFiber::SwitchTo(co->fiber, co->resumerFiber);
}

// ---- VScheduler ----

VScheduler::VScheduler(VEventLoop* l) : loop(l), aliveCount(0), running(nullptr), finishedList(nullptr) {}

VScheduler::~VScheduler() {
  ReapFinished();
  int alive = GetAliveCount();
  if (alive > 0) {
    VLog(Log_Warn, "VScheduler", "VClasses/Async/VScheduler", 57,
         "析构时还有 %d 个协程没跑完 (alive=%d), 不回收, 各自的栈一起漏掉; 析构前应先取消它们并继续驱动 loop, "
         "直到 GetAliveCount() == 0\n",
         alive, alive);
  }
  while (running) {
    VScheduledCoroutine* n = running;
    running = n->next;
    if (n->coroutine) {
      n->coroutine->onFinish = nullptr;
      n->coroutine->onFinishArg = nullptr;
    }
    free(n);
  }
}

int VScheduler::GetAliveCount() const { return __atomic_load_n(&aliveCount, __ATOMIC_ACQUIRE); }

VScheduler* VScheduler::Current() {
  VCoroutine* co = VCoroutine::Current();
  if (co && co->scheduler) return co->scheduler;
  return static_cast<VScheduler*>(ThreadBlock()->currentScheduler);
}

VScheduler* VScheduler::SetCurrent(VScheduler* s) {
  VThreadBlock* tb = ThreadBlock();
  auto* old = static_cast<VScheduler*>(tb->currentScheduler);
  tb->currentScheduler = s;
  return old;
}

bool VScheduler::Spawn(void (*entry)(void*), void* arg, uint32_t stackSize) {
  if (!loop || !entry) return false;
  auto* node = static_cast<VScheduledCoroutine*>(calloc(1, sizeof(VScheduledCoroutine)));
  if (!node) return false;
  VPostedCall* call = MakePostedCall(&VScheduler::StartCoroutine, node);
  if (!call) {
    free(node);
    return false;
  }
  void* mem = operator new(sizeof(VCoroutine));
  if (!mem) {
    FreePostedCall(call);
    free(node);
    return false;
  }
  auto* co = new (mem) VCoroutine(entry, arg, stackSize ? stackSize : kDefaultStack);
  co->scheduler = this;
  node->coroutine = co;
  node->scheduler = this;
  node->arg = arg;
  __atomic_add_fetch(&aliveCount, 1, __ATOMIC_ACQ_REL);
  VEventLoop::PostCall(loop, call);
  return true;
}

void VScheduler::StartCoroutine(void* p) {
  auto* node = static_cast<VScheduledCoroutine*>(p);
  if (!node || !node->scheduler || !node->coroutine) return;
  VScheduler* s = node->scheduler;
  s->ReapFinished();
  node->prev = nullptr;
  node->next = s->running;
  if (s->running) s->running->prev = node;
  s->running = node;
  node->coroutine->onFinish = &VScheduler::OnCoroutineFinished;
  node->coroutine->onFinishArg = node;
  VScheduler* previous = SetCurrent(s);
  if (node->directEntry)
    node->directEntry(node->arg);
  else
    VCoroutine::Resume(node->coroutine);
  SetCurrent(previous);
}

void VScheduler::OnCoroutineFinished(VCoroutine* co, void* p) {
  auto* node = static_cast<VScheduledCoroutine*>(p);
  if (!node || !node->scheduler) return;
  VScheduler* s = node->scheduler;
  __atomic_sub_fetch(&s->aliveCount, 1, __ATOMIC_ACQ_REL);
  if (node->prev)
    node->prev->next = node->next;
  else if (s->running == node)
    s->running = node->next;
  if (node->next) node->next->prev = node->prev;
  node->prev = nullptr;
  node->next = s->finishedList;
  if (s->finishedList) s->finishedList->prev = node;
  s->finishedList = node;
}

void VScheduler::ReapFinished() {
  while (finishedList) {
    VScheduledCoroutine* n = finishedList;
    finishedList = n->next;
    if (n->coroutine) {
      n->coroutine->~VCoroutine();
      operator delete(n->coroutine);
    }
    free(n);
  }
}

// ---- the wait protocol ----

namespace {

bool WaitCancelled(VCoroutine* co) {
  if (!co || co->cancelShield > 0) return false;
  if (co->failed) return true;
  return co->cancelCheck && co->cancelCheck(co->cancelToken);
}

bool HasCancelToken(VCoroutine* co) {
  return co && co->cancelCheck == &VCancelToken::IsCancelled && co->cancelToken && co->cancelShield <= 0;
}

void ResumeTask(VTaskWaiter* w) {
  if (!w->task || w->task->finished) return;
  if (w->task == VCoroutine::Current()) {
    // Completed inside the waiting coroutine before it yielded.
    w->finished = true;
    return;
  }
  VScheduler* previous = VScheduler::SetCurrent(w->scheduler);
  VCoroutine::Resume(w->task);
  VScheduler::SetCurrent(previous);
}

void WaitTimerFired(void* user) {
  auto* w = static_cast<VTaskWaiter*>(user);
  w->timerId = 0;
  TaskWaitComplete(w, w->timeoutResult);
}

// Runs on whatever thread cancels the token: it only posts to the loop.
void WaitCancelHook(void* user) {
  auto* w = static_cast<VTaskWaiter*>(user);
  int expected = 0;
  if (!__atomic_compare_exchange_n(&w->done, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
  w->result = kCancelledResult;
  if (w->postedSlot) {
    VPostedCall* call = __atomic_exchange_n(w->postedSlot, nullptr, __ATOMIC_ACQ_REL);
    if (call) VEventLoop::PostCall(w->loop, call);
  } else {
    w->loop->Post(&TaskWaitResumePosted, w);
  }
}

}  // namespace

int TaskWaitBegin(VTaskWaiter* w, VEventLoop* loop, uint32_t timeoutMs, int timeoutResult) {
  VCoroutine* co = VCoroutine::Current();
  if (WaitCancelled(co)) return kCancelledResult;
  w->task = co;
  w->scheduler = VScheduler::Current();
  w->loop = loop;
  w->timerId = 0;
  __atomic_exchange_n(&w->done, 0, __ATOMIC_ACQ_REL);
  w->finished = false;
  w->result = 0;
  w->prepared = nullptr;
  w->postedSlot = &w->prepared;
  w->timeoutResult = timeoutResult;
  if (!co || !loop) return -1;
  if (HasCancelToken(co)) {
    w->prepared = MakePostedCall(&TaskWaitResumePosted, w);
    if (!w->prepared) return kOutOfMemoryResult;
  }
  if (timeoutMs) {
    w->timerId = loop->AddTimer(timeoutMs, &WaitTimerFired, w);
    if (!w->timerId) {
      FreePostedCall(w->prepared);
      w->prepared = nullptr;
      return -1;
    }
  }
  return 0;
}

int TaskWaitSuspend(VTaskWaiter* w) {
  VCoroutine* co = w->task;
  VCancelHook hook = {&WaitCancelHook, w, nullptr, nullptr};
  VCancelToken* token = HasCancelToken(co) ? static_cast<VCancelToken*>(co->cancelToken) : nullptr;
  if (token) VCancelToken::AddHook(token, &hook);
  if (!w->finished) VCoroutine::Yield();
  if (token) VCancelToken::RemoveHook(token, &hook);
  if (w->timerId && w->loop) w->loop->CancelTimer(w->timerId);
  w->timerId = 0;
  VPostedCall* unused = __atomic_exchange_n(w->postedSlot, nullptr, __ATOMIC_ACQ_REL);
  FreePostedCall(unused);
  if (WaitCancelled(co)) return kCancelledResult;
  return w->result;
}

bool TaskWaitClaim(VTaskWaiter* w) {
  int expected = 0;
  return __atomic_compare_exchange_n(&w->done, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void TaskWaitResume(VTaskWaiter* w) { ResumeTask(w); }

bool TaskWaitComplete(VTaskWaiter* w, int result) {
  if (!TaskWaitClaim(w)) return false;
  w->result = result;
  ResumeTask(w);
  return true;
}

void TaskWaitResumePosted(void* p) {
  auto* w = static_cast<VTaskWaiter*>(p);
  if (w->loop && w->timerId) {
    w->loop->CancelTimer(w->timerId);
    w->timerId = 0;
  }
  ResumeTask(w);
}

int CoroutineSleep(uint32_t ms) {
  VScheduler* s = VScheduler::Current();
  VTaskWaiter w;
  // A sleep of 0 still yields once, through a timer due at once.
  int r = TaskWaitBegin(&w, s ? s->Loop() : nullptr, ms ? ms : 0, 0);
  if (r < 0) return r;
  if (!ms) {
    w.timerId = w.loop->AddTimer(0, &WaitTimerFired, &w);
    if (!w.timerId) {
      FreePostedCall(w.prepared);
      return -1;
    }
  }
  return TaskWaitSuspend(&w);
}

// ---- VCancelToken ----

VCancelToken::VCancelToken(VCancelToken* p)
    : cancelled(0), parent(p), hooks(nullptr), runningHook(nullptr), runningThread(0), condition(&mutex) {}

VCancelToken::~VCancelToken() {}

bool VCancelToken::IsCancelled(void* token) {
  for (auto* t = static_cast<VCancelToken*>(token); t; t = t->parent)
    if (__atomic_load_n(&t->cancelled, __ATOMIC_ACQUIRE)) return true;
  return false;
}

void VCancelToken::Cancel() {
  mutex.Lock();
  __atomic_store_n(&cancelled, 1, __ATOMIC_RELEASE);
  while (hooks) {
    VCancelHook* h = hooks;
    hooks = h->next;
    if (hooks) hooks->prev = nullptr;
    h->next = h->prev = nullptr;
    runningHook = h;
    runningThread = VThread::CurrentId();
    mutex.Unlock();
    h->callback(h->user);
    mutex.Lock();
    runningHook = nullptr;
    runningThread = 0;
    condition.SignalAll();
  }
  mutex.Unlock();
}

bool VCancelToken::AddHook(VCancelToken* token, VCancelHook* hook) {
  if (!token || !hook) return false;
  hook->next = hook->prev = nullptr;
  token->mutex.Lock();
  if (IsCancelled(token)) {
    token->mutex.Unlock();
    if (hook->callback) hook->callback(hook->user);
    return false;
  }
  hook->next = token->hooks;
  if (token->hooks) token->hooks->prev = hook;
  token->hooks = hook;
  token->mutex.Unlock();
  return true;
}

void VCancelToken::RemoveHook(VCancelToken* token, VCancelHook* hook) {
  if (!token || !hook) return;
  VMutexLocker lock(&token->mutex);
  if (hook->prev) {
    hook->prev->next = hook->next;
  } else if (token->hooks == hook) {
    token->hooks = hook->next;
  }
  if (hook->next) hook->next->prev = hook->prev;
  hook->next = hook->prev = nullptr;
  int me = VThread::CurrentId();
  while (token->runningHook == hook && token->runningThread != me) token->condition.Wait(100);
}

}  // namespace velmo
