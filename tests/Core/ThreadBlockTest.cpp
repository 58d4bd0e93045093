// velmo-test-labels: tsan
#include <gtest/gtest.h>
#include "TestThread.h"
#include "VThreadBlock.h"

namespace {

struct Seen {
  velmo::VThreadBlock* block;
  velmo::VThreadBlock initial;
  int value;
};

void Worker(void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  seen->block = velmo::ThreadBlock();
  seen->initial = *seen->block;
  seen->block->errnoValue = seen->value;
  seen->block->allocatorIndex = 2;
  // Still the same block, still this thread's own values.
  for (int i = 0; i < 1000; i++) {
    ASSERT_EQ(velmo::ThreadBlock(), seen->block);
    ASSERT_EQ(velmo::ThreadBlock()->errnoValue, seen->value);
  }
}

void ExpectFresh(const velmo::VThreadBlock& b) {
  EXPECT_EQ(b.errnoValue, 0);
  EXPECT_EQ(b.osError, 0);
  EXPECT_EQ(b.logInSink, 0);
  EXPECT_EQ(b.logReentrant, 0);
  EXPECT_EQ(b.timeCacheKey, -1);
  EXPECT_EQ(b.allocatorIndex, 0);
  EXPECT_EQ(b.insideInit, 0);
  EXPECT_EQ(b.currentLoop, nullptr);
  EXPECT_EQ(b.currentScheduler, nullptr);
  EXPECT_EQ(b.currentCoroutine, nullptr);
  EXPECT_EQ(b.preferredAddressFamily, 0);
  EXPECT_EQ(b.currentFiber, nullptr);
}

}  // namespace

TEST(ThreadBlock, EachThreadHasItsOwnZeroedBlock) {
  velmo::VThreadBlock* mine = velmo::ThreadBlock();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine, velmo::ThreadBlock());
  int savedErrno = mine->errnoValue;
  mine->errnoValue = 12345;

  Seen seen[8] = {};
  testsupport::TestThread threads[8];
  for (int i = 0; i < 8; i++) {
    seen[i].value = 100 + i;
    ASSERT_TRUE(threads[i].Start(&Worker, &seen[i]));
  }
  for (auto& t : threads) t.Join();
  for (int i = 0; i < 8; i++) {
    ExpectFresh(seen[i].initial);
    EXPECT_NE(seen[i].block, mine);
  }
  EXPECT_EQ(mine->errnoValue, 12345);
  EXPECT_EQ(mine->allocatorIndex, 0);
  mine->errnoValue = savedErrno;
}

TEST(ThreadBlock, ManyShortThreads) {
  // Threads that end release their blocks; many in a row must keep working.
  for (int round = 0; round < 50; round++) {
    Seen seen = {};
    seen.value = round;
    testsupport::TestThread t;
    ASSERT_TRUE(t.Start(&Worker, &seen));
    t.Join();
    ExpectFresh(seen.initial);
  }
}
