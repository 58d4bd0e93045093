// The worker pool: lazily started workers that sleep on workReady between
// jobs, one generation per job, chunks handed out by an atomic counter.
//
// Memory order: the job fields are written under lock before generation is
// advanced, and a worker reads them only after it has seen the new
// generation under lock. Each worker's decrement of pending releases what
// its chunks wrote; the caller's acquiring load of pending (with or without
// the lock) makes it visible to the caller before ParallelFor returns.
#include "VWorkerPool.h"
#include "VOsLayer.h"

namespace velmo {

namespace {

// Waits re-test their condition after this long; they are no deadline.
constexpr uint32_t kWaitSliceMs = 5000;

#ifdef VELMO_TEST_HOOKS
constinit uint32_t gTestProcessors = 0;
constinit int32_t gTestStartLimit = -1;
#endif

bool StartWorker(VWorkerPool* pool, uint32_t* id) {
#ifdef VELMO_TEST_HOOKS
  int32_t limit = __atomic_load_n(&gTestStartLimit, __ATOMIC_RELAXED);
  while (limit >= 0) {
    if (limit == 0) return false;
    if (__atomic_compare_exchange_n(&gTestStartLimit, &limit, limit - 1, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED))
      break;
  }
#endif
  return VThread::Start(VWorkerPool::WorkerMain, pool, id);
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void VWorkerPool::TestSetProcessorCount(uint32_t n) { __atomic_store_n(&gTestProcessors, n, __ATOMIC_RELAXED); }
void VWorkerPool::TestSetThreadStartLimit(int32_t n) {
  __atomic_store_n(&gTestStartLimit, n < 0 ? -1 : n, __ATOMIC_RELAXED);
}
#endif

VWorkerPool::VWorkerPool()
    : workReady(&lock),
      workDone(&lock),
      threadIds{},
      threadCount(0),
      started(false),
      stopping(false),
      jobFn(nullptr),
      jobUser(nullptr),
      jobCount(0),
      jobChunk(1),
      generation(0),
      nextIndex(0),
      pending(0) {}

VWorkerPool::~VWorkerPool() {
  if (threadCount == 0) return;
  {
    VMutexLocker locked(&lock);
    stopping = true;
    workReady.SignalAll();
  }
  // The mutex and conditions die with the pool, so every worker must have
  // left before this returns. A join that times out (a thread not yet
  // scheduled on a loaded machine) is simply tried again.
  for (int32_t i = 0; i < threadCount; ++i)
    while (!VThread::Join(threadIds[i], kWaitSliceMs)) {
    }
}

int32_t VWorkerPool::ThreadCount() {
  uint32_t n = OsProcessorCount();
#ifdef VELMO_TEST_HOOKS
  if (const uint32_t forced = __atomic_load_n(&gTestProcessors, __ATOMIC_RELAXED)) n = forced;
#endif
  return n < 1 ? 1 : n > 8 ? 8 : int32_t(n);
}

void VWorkerPool::ParallelFor(int32_t count, int32_t chunk, ChunkFn fn, void* user) {
  if (count <= 0 || !fn) return;
  if (chunk < 1) chunk = 1;
  const int32_t processors = ThreadCount();
  if (count <= chunk || processors == 1) {
    fn(user, 0, count);
    return;
  }
  if (!started) {
    // One attempt for the life of the pool: a refused start is not retried.
    started = true;
    const int32_t want = processors - 1 < kMaxWorkers ? processors - 1 : kMaxWorkers;
    if (want > 0) {
      stopping = false;
      threadCount = 0;
      for (int32_t i = 0; i < want; ++i) {
        uint32_t id = 0;
        if (StartWorker(this, &id)) threadIds[threadCount++] = id;
      }
    }
  }
  if (threadCount == 0) {
    fn(user, 0, count);
    return;
  }
  {
    VMutexLocker locked(&lock);
    jobUser = user;
    jobFn = fn;
    jobCount = count;
    jobChunk = chunk;
    __atomic_store_n(&nextIndex, int64_t(0), __ATOMIC_RELAXED);
    __atomic_store_n(&pending, threadCount, __ATOMIC_RELAXED);
    // Workers only compare generations for equality, so wrapping is harmless.
    generation = int32_t(uint32_t(generation) + 1u);
    workReady.SignalAll();
  }
  RunChunks();
  if (__atomic_load_n(&pending, __ATOMIC_ACQUIRE) == 0) return;
  VMutexLocker locked(&lock);
  while (__atomic_load_n(&pending, __ATOMIC_ACQUIRE) > 0) workDone.Wait(kWaitSliceMs);
}

void VWorkerPool::RunChunks() {
  const int64_t count = jobCount;
  const int32_t chunk = jobChunk;
  const ChunkFn fn = jobFn;
  void* const user = jobUser;
  for (;;) {
    const int64_t begin = __atomic_fetch_add(&nextIndex, int64_t(chunk), __ATOMIC_RELAXED);
    if (begin >= count) return;
    const int64_t end = begin + chunk < count ? begin + chunk : count;
    fn(user, int32_t(begin), int32_t(end));
  }
}

int64_t VWorkerPool::WorkerMain(void* argument) {
  VWorkerPool* pool = static_cast<VWorkerPool*>(argument);
  int32_t served = 0;
  for (;;) {
    int32_t current;
    {
      VMutexLocker locked(&pool->lock);
      while (!pool->stopping && pool->generation == served) pool->workReady.Wait(kWaitSliceMs);
      if (pool->stopping) return 0;
      current = pool->generation;
    }
    // Every worker leaves each job through this decrement, also when it found
    // no chunk left, so the caller returns only after all have left the job.
    pool->RunChunks();
    if (__atomic_fetch_sub(&pool->pending, 1, __ATOMIC_ACQ_REL) == 1) {
      VMutexLocker locked(&pool->lock);
      pool->workDone.Signal();
    }
    served = current;
  }
}

}  // namespace velmo
