// VWorkerPool: a parallel-for engine (the AV1 codec's). A caller hands it a
// count of items, a chunk size, a chunk function and a user pointer; the pool
// runs the function over [0, count) in chunks, on up to seven worker threads
// and on the calling thread itself, and returns when every chunk is done.
// Chunks of one job may run in any order and on any thread, so a chunk
// function touches only what belongs to its own items.
//
// The workers start lazily, on the first job that does not run inline, and
// then sleep between jobs; each job is one "generation". A null pool means
// "no pool" to every codec user: the work then runs inline on the caller.
// The product creates no pool; tests and benchmarks attach one.
//
// One job at a time: ParallelFor must not be entered by two threads at once,
// nor from inside a chunk function of the same pool. The pool must outlive
// every codec state that points to it; destroying it stops and joins the
// workers (never from inside a chunk function).
#pragma once
#include <stdint.h>
#include "VThread.h"

namespace velmo {

class VWorkerPool {
 public:
  // (user pointer, first item, one past the last item)
  using ChunkFn = void (*)(void* user, int32_t begin, int32_t end);

  static constexpr int32_t kMaxWorkers = 7;

  VWorkerPool();
  // Raises stopping under the lock, wakes every worker and joins each one.
  ~VWorkerPool();
  VWorkerPool(const VWorkerPool&) = delete;
  VWorkerPool& operator=(const VWorkerPool&) = delete;

  // The processor count clamped to 1..8 (not the number of started workers):
  // callers split work only when it is above 1 and size their chunks from it.
  static int32_t ThreadCount();

  // Runs fn over [0, count) in chunks of chunk items and returns when all of
  // them have run. Nothing is called for count <= 0 or a null fn; chunk is
  // raised to at least 1. Runs as one inline call fn(user, 0, count) when
  // count <= chunk, on a single processor, or when no worker could be
  // started.
  void ParallelFor(int32_t count, int32_t chunk, ChunkFn fn, void* user);

  // Takes chunks of the current job and runs them until the range is used
  // up; shared by the caller and the workers.
  void RunChunks();

  // The body of each worker thread (argument: the pool); ends with 0 once it
  // finds stopping set.
  static int64_t WorkerMain(void* pool);

#ifdef VELMO_TEST_HOOKS
  // Test builds only, process-wide: while n is not 0 the pool takes n as the
  // processor count (ThreadCount clamps it as usual); 0 restores the system's.
  static void TestSetProcessorCount(uint32_t n);
  // Test builds only, process-wide: only the next n worker starts succeed and
  // later ones fail as if the system refused the thread; -1 lifts the limit.
  static void TestSetThreadStartLimit(int32_t n);
#endif

  // The record. The job fields are written only by the caller of
  // ParallelFor, under lock, while no worker is inside a job; nextIndex and
  // pending are set under lock when a job is published and, during the job,
  // changed only by atomic fetch-add.
  VMutex lock;
  VCondition workReady;  // bound to lock: workers wait for a new generation
  VCondition workDone;   // bound to lock: the caller waits for pending == 0
  uint32_t threadIds[kMaxWorkers];  // the runtime's ids, filled from index 0
  int32_t threadCount;              // workers started, 0..7, fixed after the first start
  bool started;                     // set before the first start attempt, never cleared
  bool stopping;                    // workers leave their loop when set
  ChunkFn jobFn;
  void* jobUser;
  int32_t jobCount;
  int32_t jobChunk;   // at least 1
  int32_t generation;  // incremented once per parallel job
  // First item of the next chunk. 64 bits: every thread adds one chunk past
  // the end before it stops, which would wrap a 32-bit counter for counts
  // near 2^31 and hand out ranges below 0.
  int64_t nextIndex;
  int32_t pending;  // started workers that have not yet finished the job
};

}  // namespace velmo
