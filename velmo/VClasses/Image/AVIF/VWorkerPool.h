// VWorkerPool: the parallel-for engine of the AV1 codec. A caller hands it a
// count of items, a chunk size, a chunk function and a user pointer; the pool
// runs the function over [0, count) in chunks and returns when every chunk is
// done. Chunks of one job may run in any order, so a chunk function touches
// only what belongs to its own items.
//
// This build runs every job inline on the calling thread, one call over the
// whole range; the worker threads come with the AV1 inter path. Nothing
// creates a pool yet, and every codec user treats a null pool as "run inline".
#pragma once
#include <stdint.h>
#include "VOsLayer.h"

namespace velmo {

class VWorkerPool {
 public:
  // (user pointer, first item, one past the last item)
  using ChunkFn = void (*)(void* user, int32_t begin, int32_t end);

  // The processor count clamped to 1..8: callers split work only when it is
  // above 1 and size their chunks from it.
  static int32_t ThreadCount() {
    const uint32_t n = OsProcessorCount();
    return n < 1 ? 1 : n > 8 ? 8 : int32_t(n);
  }

  // Runs fn over [0, count) and returns when all of it has run. Nothing is
  // called for count <= 0 or a null fn; chunk is raised to at least 1.
  void ParallelFor(int32_t count, int32_t chunk, ChunkFn fn, void* user) {
    if (count <= 0 || !fn) return;
    (void)chunk;
    fn(user, 0, count);
  }
};

}  // namespace velmo
