// VWorkerPool: the range is covered exactly once whatever the chunk size,
// empty or function-less jobs call nothing, small jobs and single-processor
// machines run inline on the caller, the workers start once (up to seven),
// a refused start leaves the pool inline for good, a chunk slower than the
// pool's 5 s wait slice is waited out, jobs back to back never leak a chunk
// past their return, and destroying the pool joins every worker. The
// processor count and thread starts are forced through the test hooks.
// velmo-test-labels: tsan
#include <gtest/gtest.h>
#include <stdint.h>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>
#include "VWorkerPool.h"
#include "VOsLayer.h"
#include "VThread.h"

using velmo::VThread;
using velmo::VWorkerPool;

namespace {

struct Cover {
  std::vector<int> hits;
  int calls = 0;
};

void Mark(void* user, int32_t begin, int32_t end) {
  Cover* c = static_cast<Cover*>(user);
  __atomic_fetch_add(&c->calls, 1, __ATOMIC_RELAXED);
  for (int32_t i = begin; i < end; ++i) __atomic_fetch_add(&c->hits.at(size_t(i)), 1, __ATOMIC_RELAXED);
}

TEST(WorkerPoolTest, CoversRangeOnce) {
  VWorkerPool pool;
  const struct {
    int32_t count, chunk;
  } cases[] = {{1, 1}, {7, 1}, {100, 3}, {100, 100}, {100, 1000}, {64, 0}, {64, -5}};
  for (const auto& k : cases) {
    Cover c;
    c.hits.assign(size_t(k.count), 0);
    pool.ParallelFor(k.count, k.chunk, Mark, &c);
    for (int32_t i = 0; i < k.count; ++i) EXPECT_EQ(c.hits[size_t(i)], 1) << k.count << "/" << k.chunk << " item " << i;
    EXPECT_GE(c.calls, 1);
  }
}

TEST(WorkerPoolTest, EmptyJobsCallNothing) {
  VWorkerPool pool;
  Cover c;
  pool.ParallelFor(0, 4, Mark, &c);
  pool.ParallelFor(-3, 4, Mark, &c);
  pool.ParallelFor(10, 4, nullptr, &c);
  EXPECT_EQ(c.calls, 0);
  const int32_t n = VWorkerPool::ThreadCount();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 8);
}

// Forces the processor count and the thread-start limit for one scope.
struct Hooks {
  Hooks(uint32_t processors, int32_t startLimit) {
    VWorkerPool::TestSetProcessorCount(processors);
    VWorkerPool::TestSetThreadStartLimit(startLimit);
  }
  ~Hooks() {
    VWorkerPool::TestSetProcessorCount(0);
    VWorkerPool::TestSetThreadStartLimit(-1);
  }
};

// Every chunk call of a job, taken from any thread through an atomic slot.
struct Calls {
  struct Call {
    int32_t begin, end;
    int thread;
  };
  Call calls[4096];
  int32_t n = 0;
  std::vector<std::pair<int32_t, int32_t>> Sorted() const {
    std::vector<std::pair<int32_t, int32_t>> r;
    for (int32_t i = 0; i < n && i < 4096; ++i) r.emplace_back(calls[i].begin, calls[i].end);
    std::sort(r.begin(), r.end());
    return r;
  }
};

void Record(void* user, int32_t begin, int32_t end) {
  Calls* c = static_cast<Calls*>(user);
  const int32_t slot = __atomic_fetch_add(&c->n, 1, __ATOMIC_RELAXED);
  if (slot < 4096) c->calls[slot] = {begin, end, VThread::CurrentId()};
}

TEST(WorkerPoolTest, EdgeCases) {
  constexpr int32_t kMax = 0x7fffffff;
  const struct Case {
    const char* name;
    uint32_t processors;
    int32_t startLimit;  // -1: every start succeeds
    int32_t count, chunk;
    bool nullFn;
    bool split;           // false: no call at all (count <= 0, null fn) or one inline call
    int32_t threads;      // workers started
    bool started;
  } cases[] = {
      {"count 0", 4, -1, 0, 4, false, false, 0, false},
      {"negative count", 4, -1, -3, 4, false, false, 0, false},
      {"null function", 4, -1, 10, 4, true, false, 0, false},
      {"chunk 0 counts as 1", 4, -1, 5, 0, false, true, 3, true},
      {"negative chunk counts as 1", 4, -1, 5, -7, false, true, 3, true},
      {"count equal to chunk", 4, -1, 8, 8, false, false, 0, false},
      {"count 10 chunk 4", 4, -1, 10, 4, false, true, 3, true},
      {"one processor", 1, -1, 100, 1, false, false, 0, false},
      {"32 processors", 32, -1, 64, 1, false, true, 7, true},
      {"every start fails", 8, 0, 10, 1, false, false, 0, true},
      {"three starts succeed", 8, 3, 40, 3, false, true, 3, true},
      // Each thread adds one chunk past the end before it stops; the
      // counter must not wrap into negative ranges.
      {"count near 2^31", 4, -1, kMax, 1 << 30, false, true, 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Hooks hooks(k.processors, k.startLimit);
    VWorkerPool pool;
    std::vector<std::pair<int32_t, int32_t>> want;
    if (k.split) {
      const int64_t chunk = k.chunk < 1 ? 1 : k.chunk;
      for (int64_t b = 0; b < k.count; b += chunk) want.emplace_back(int32_t(b), int32_t(std::min<int64_t>(b + chunk, k.count)));
    } else if (k.count > 0 && !k.nullFn) {
      want.emplace_back(0, k.count);
    }
    // The second job shows the first call's outcome is kept: the workers
    // are reused, and a refused start is not tried again (the limit is
    // lifted in between).
    for (int job = 0; job < 2; ++job) {
      SCOPED_TRACE(job == 0 ? "first job" : "second job");
      std::unique_ptr<Calls> calls(new Calls);
      pool.ParallelFor(k.count, k.chunk, k.nullFn ? nullptr : Record, calls.get());
      EXPECT_EQ(calls->Sorted(), want);
      if (!k.split && calls->n == 1) {
        EXPECT_EQ(calls->calls[0].thread, VThread::CurrentId()) << "not run inline";
      }
      EXPECT_EQ(pool.threadCount, k.threads);
      EXPECT_EQ(pool.started, k.started);
      VWorkerPool::TestSetThreadStartLimit(-1);
    }
  }
  {
    Hooks hooks(32, -1);
    EXPECT_EQ(VWorkerPool::ThreadCount(), 8);
  }
  {
    Hooks hooks(3, -1);
    EXPECT_EQ(VWorkerPool::ThreadCount(), 3);
  }
}

// A chunk that outlasts the 5000 ms wait slice: the caller's chunk waits
// until a worker has taken the other one, so the slow chunk is surely on a
// worker while the caller waits for it.
struct SlowJob {
  int caller;
  int32_t workerEntered;
  int32_t workerFinished;
};

void SlowChunk(void* user, int32_t, int32_t) {
  SlowJob* j = static_cast<SlowJob*>(user);
  if (VThread::CurrentId() == j->caller) {
    const uint64_t deadline = velmo::OsMonotonicMs() + 60000;
    while (!__atomic_load_n(&j->workerEntered, __ATOMIC_ACQUIRE) && velmo::OsMonotonicMs() < deadline)
      VThread::Sleep(5);
    return;
  }
  __atomic_store_n(&j->workerEntered, 1, __ATOMIC_RELEASE);
  VThread::Sleep(5200);
  __atomic_store_n(&j->workerFinished, 1, __ATOMIC_RELEASE);
}

TEST(WorkerPoolTest, ChunkLongerThanTheWaitSliceIsWaitedOut) {
  Hooks hooks(2, -1);
  VWorkerPool pool;
  SlowJob job{VThread::CurrentId(), 0, 0};
  pool.ParallelFor(2, 1, SlowChunk, &job);
  ASSERT_EQ(pool.threadCount, 1);
  EXPECT_EQ(__atomic_load_n(&job.workerEntered, __ATOMIC_ACQUIRE), 1) << "no worker took a chunk within 60 s";
  EXPECT_EQ(__atomic_load_n(&job.workerFinished, __ATOMIC_ACQUIRE), 1) << "returned before the slow chunk ended";
}

// Back-to-back jobs: each item is hit once per job (atomic counter) and its
// plain output written once, and no chunk runs after its job returned.
struct Job {
  int32_t returned;
  int32_t late;
  int32_t hits[300];
  int32_t out[300];  // plain writes: visible to the caller only through the pool's ordering
};

void HitItems(void* user, int32_t begin, int32_t end) {
  Job* j = static_cast<Job*>(user);
  if (__atomic_load_n(&j->returned, __ATOMIC_ACQUIRE)) __atomic_fetch_add(&j->late, 1, __ATOMIC_RELAXED);
  for (int32_t i = begin; i < end; ++i) {
    __atomic_fetch_add(&j->hits[i], 1, __ATOMIC_RELAXED);
    j->out[i] = i * 3 + 1;
  }
}

TEST(WorkerPoolTest, ThousandJobsBackToBack) {
  Hooks hooks(8, -1);
  constexpr int kJobs = 1000;
  std::unique_ptr<Job[]> jobs(new Job[kJobs]());
  {
    VWorkerPool pool;
    for (int n = 0; n < kJobs; ++n) {
      const int32_t count = 1 + (n * 37) % 300;
      const int32_t chunk = 1 + n % 7;
      Job& j = jobs[n];
      pool.ParallelFor(count, chunk, HitItems, &j);
      __atomic_store_n(&j.returned, 1, __ATOMIC_RELEASE);
      int bad = 0;
      for (int32_t i = 0; i < count; ++i)
        bad += __atomic_load_n(&j.hits[i], __ATOMIC_RELAXED) != 1 || j.out[i] != i * 3 + 1;
      ASSERT_EQ(bad, 0) << "job " << n << ": " << count << " items in chunks of " << chunk;
    }
    EXPECT_EQ(pool.threadCount, 7);
  }
  // The pool is gone and its workers joined: nothing can run any more.
  for (int n = 0; n < kJobs; ++n) {
    const int32_t count = 1 + (n * 37) % 300;
    EXPECT_EQ(jobs[n].late, 0) << "job " << n;
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(jobs[n].hits[i], 1) << "job " << n << " item " << i;
  }
}

TEST(WorkerPoolTest, DestructionJoinsEveryWorker) {
  Hooks hooks(8, -1);
  auto running = [](uint32_t id) {
    velmo::VThreadInfo info[512];
    const int n = VThread::Snapshot(info, 512);
    for (int i = 0; i < n && i < 512; ++i)
      if (info[i].threadId == id && info[i].running) return true;
    return false;
  };
  std::unique_ptr<VWorkerPool> pool(new VWorkerPool);
  std::unique_ptr<Calls> calls(new Calls);
  pool->ParallelFor(100, 1, Record, calls.get());
  ASSERT_EQ(pool->threadCount, 7);
  std::vector<uint32_t> ids(pool->threadIds, pool->threadIds + 7);
  for (uint32_t id : ids) EXPECT_TRUE(running(id)) << id;
  pool.reset();
  for (uint32_t id : ids) {
    EXPECT_FALSE(running(id)) << id;
    // Joined already: the runtime has no joinable record left for it.
    EXPECT_FALSE(VThread::Join(id, 0)) << id;
  }
}

}  // namespace
