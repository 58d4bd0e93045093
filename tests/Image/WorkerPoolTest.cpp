// VWorkerPool: the range is covered exactly once whatever the chunk size,
// and empty or function-less jobs call nothing.
#include <gtest/gtest.h>
#include <vector>
#include "AVIF/VWorkerPool.h"

using velmo::VWorkerPool;

namespace {

struct Cover {
  std::vector<int> hits;
  int calls = 0;
};

void Mark(void* user, int32_t begin, int32_t end) {
  Cover* c = static_cast<Cover*>(user);
  ++c->calls;
  for (int32_t i = begin; i < end; ++i) ++c->hits.at(size_t(i));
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

}  // namespace
