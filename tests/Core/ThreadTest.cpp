#include <gtest/gtest.h>
// velmo-test-labels: tsan
#include <atomic>
#include <vector>
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VThread.h"

using namespace velmo;

namespace {

// A one-shot gate built from the primitives under test.
struct Gate {
  VMutex mutex;
  VCondition cond{&mutex};
  bool open = false;
  void Wait() {
    VMutexLocker lock(&mutex);
    while (!open) cond.Wait(kWaitInfinite);
  }
  void Open() {
    VMutexLocker lock(&mutex);
    open = true;
    cond.SignalAll();
  }
};

int64_t ReturnArg(void* arg) { return int64_t(reinterpret_cast<intptr_t>(arg)); }

int64_t WaitOnGate(void* arg) {
  static_cast<Gate*>(arg)->Wait();
  return 0x123456789ABCDEF0LL;
}

std::vector<VThreadInfo> Records() {
  std::vector<VThreadInfo> v(size_t(VThread::Snapshot(nullptr, 0)) + 8);
  int n = VThread::Snapshot(v.data(), int(v.size()));
  v.resize(size_t(n));
  return v;
}

const VThreadInfo* Find(const std::vector<VThreadInfo>& v, uint32_t id) {
  for (auto& i : v)
    if (i.threadId == id && !i.free) return &i;
  return nullptr;
}

}  // namespace

TEST(VThread, RegisterCurrentOnlyOnEmptyRegistry) {
  VThread::DestroyRegistry();  // nothing runs: back to an empty registry
  EXPECT_TRUE(VThread::RegisterCurrent());
  EXPECT_FALSE(VThread::RegisterCurrent());
  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].attached);
  EXPECT_TRUE(recs[0].claimed);
  EXPECT_EQ(int(recs[0].threadId), VThread::CurrentId());
  EXPECT_GT(recs[0].startSeq, 1700000000);  // attach time in Unix seconds
  // An attached record is never joined.
  EXPECT_FALSE(VThread::Join(recs[0].threadId + 1000000, 0));
}

TEST(VThread, JoinOwnIdFailsAtOnce) {
  EXPECT_FALSE(VThread::Join(uint32_t(VThread::CurrentId()), kWaitInfinite));
  EXPECT_FALSE(VThread::Join(0xFFFFFFF0u, 0));
}

TEST(VThread, StartJoinReusesRecord) {
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(VThread::Start(ReturnArg, reinterpret_cast<void*>(intptr_t(7)), &a));
  EXPECT_NE(a, 0u);
  ASSERT_TRUE(VThread::Join(a, kWaitInfinite));
  EXPECT_FALSE(VThread::Join(a, 0));  // already joined
  auto before = Records();
  int64_t seqA = 0;
  for (auto& i : before)
    if (i.threadId == a) seqA = i.startSeq;
  ASSERT_TRUE(VThread::Start(ReturnArg, reinterpret_cast<void*>(intptr_t(8)), &b));
  auto during = Records();
  EXPECT_EQ(during.size(), before.size());  // the registry did not grow
  const VThreadInfo* rb = Find(during, b);
  ASSERT_NE(rb, nullptr);
  EXPECT_GT(rb->startSeq, seqA);
  ASSERT_TRUE(VThread::Join(b, kWaitInfinite));
  auto after = Records();
  EXPECT_EQ(after.size(), before.size());
}

TEST(VThread, TimedJoinThenInfinite) {
  Gate gate;
  uint32_t id = 0;
  ASSERT_TRUE(VThread::Start(WaitOnGate, &gate, &id));
  EXPECT_FALSE(VThread::Join(id, 0));
  uint64_t t0 = OsMonotonicMs();
  EXPECT_FALSE(VThread::Join(id, 50));
  EXPECT_GE(OsMonotonicMs() - t0, 45u);
  auto recs = Records();
  const VThreadInfo* r = Find(recs, id);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->running);
  EXPECT_FALSE(r->claimed);  // a timed-out join leaves it joinable
  gate.Open();
  EXPECT_TRUE(VThread::Join(id, kWaitInfinite));
  // The record keeps the full 64-bit result.
  recs = Records();
  bool seen = false;
  for (auto& i : recs) {
    if (i.threadId == id) {
      EXPECT_EQ(i.result, 0x123456789ABCDEF0LL);
      EXPECT_TRUE(i.free);
      EXPECT_NE(i.endTime, 0);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST(VThread, SecondJoinerFindsNothing) {
  Gate gate;
  uint32_t id = 0;
  ASSERT_TRUE(VThread::Start(WaitOnGate, &gate, &id));
  struct Ctx { uint32_t id; std::atomic<int> result{-1}; } ctx;
  ctx.id = id;
  uint32_t joiner = 0;
  ASSERT_TRUE(VThread::Start(
      [](void* p) -> int64_t {
        auto* c = static_cast<Ctx*>(p);
        c->result = VThread::Join(c->id, kWaitInfinite) ? 1 : 0;
        return 0;
      },
      &ctx, &joiner));
  // Wait until the first joiner has claimed the record.
  for (int i = 0; i < 2000; i++) {
    auto recs = Records();
    const VThreadInfo* r = Find(recs, id);
    if (r && r->claimed) break;
    VThread::Sleep(1);
  }
  EXPECT_FALSE(VThread::Join(id, 0));
  gate.Open();
  ASSERT_TRUE(VThread::Join(joiner, kWaitInfinite));
  EXPECT_EQ(ctx.result.load(), 1);
}

TEST(VThread, ManyThreads) {
  std::vector<uint32_t> ids(32);
  for (size_t i = 0; i < ids.size(); i++)
    ASSERT_TRUE(VThread::Create(ReturnArg, reinterpret_cast<void*>(intptr_t(i)), 256 * 1024, 0, false, &ids[i]));
  for (uint32_t id : ids) EXPECT_TRUE(VThread::Join(id, kWaitInfinite));
}

TEST(VMutex, RecursiveOwnerAndDepth) {
  VMutex m;
  EXPECT_EQ(m.OwnerThreadId(), 0);
  m.Lock();
  m.Lock();
  EXPECT_EQ(m.OwnerThreadId(), VThread::CurrentId());
  EXPECT_EQ(m.LockCount(), 2);
  m.Unlock();
  EXPECT_EQ(m.LockCount(), 1);
  EXPECT_EQ(m.OwnerThreadId(), VThread::CurrentId());
  {
    VMutexLocker l(&m);
    EXPECT_EQ(m.LockCount(), 2);
  }
  m.Unlock();
  EXPECT_EQ(m.LockCount(), 0);
  EXPECT_EQ(m.OwnerThreadId(), 0);
}

TEST(VMutex, ExcludesOtherThreads) {
  struct Shared { VMutex m; int64_t counter = 0; } s;
  auto body = [](void* p) -> int64_t {
    auto* sh = static_cast<Shared*>(p);
    for (int i = 0; i < 20000; i++) {
      VMutexLocker outer(&sh->m);
      VMutexLocker inner(&sh->m);
      sh->counter++;
    }
    return 0;
  };
  uint32_t ids[4];
  for (auto& id : ids) ASSERT_TRUE(VThread::Start(body, &s, &id));
  for (auto id : ids) ASSERT_TRUE(VThread::Join(id, kWaitInfinite));
  EXPECT_EQ(s.counter, 80000);
}

TEST(VCondition, WaitThreeDeep) {
  struct Shared {
    VMutex m;
    VCondition c{&m};
    bool ready = false;
    int otherLockedAt = 0;
  } s;
  auto signaller = [](void* p) -> int64_t {
    auto* sh = static_cast<Shared*>(p);
    VMutexLocker lock(&sh->m);  // only possible when the waiter let go of all three levels
    sh->otherLockedAt = sh->m.LockCount();
    sh->ready = true;
    sh->c.Signal();
    return 0;
  };
  s.m.Lock();
  s.m.Lock();
  s.m.Lock();
  uint32_t id = 0;
  ASSERT_TRUE(VThread::Start(signaller, &s, &id));
  while (!s.ready) EXPECT_TRUE(s.c.Wait(kWaitInfinite) || !s.ready);
  EXPECT_EQ(s.m.LockCount(), 3);
  EXPECT_EQ(s.m.OwnerThreadId(), VThread::CurrentId());
  EXPECT_EQ(s.otherLockedAt, 1);
  s.m.Unlock();
  s.m.Unlock();
  s.m.Unlock();
  EXPECT_EQ(s.m.LockCount(), 0);
  ASSERT_TRUE(VThread::Join(id, kWaitInfinite));
}

TEST(VCondition, TimesOut) {
  VMutex m;
  VCondition c(&m);
  VMutexLocker lock(&m);
  m.Lock();
  uint64_t t0 = OsMonotonicMs();
  EXPECT_FALSE(c.Wait(30));
  EXPECT_GE(OsMonotonicMs() - t0, 25u);
  EXPECT_EQ(m.LockCount(), 2);
  EXPECT_FALSE(c.Wait(0));
  m.Unlock();
}

TEST(VOwnedBlockList, AppendAndReleaseAll) {
  VOwnedBlockList list = {};
  EXPECT_TRUE(list.IsEmpty());
  int stackValue = 5;
  EXPECT_TRUE(list.Append(velmo::malloc(16), 1, 1));
  EXPECT_TRUE(list.Append(velmo::malloc(8), 2, 3));
  EXPECT_TRUE(list.Append(new int(3), 3, 2));
  EXPECT_TRUE(list.Append(&stackValue, 4, 0));  // not freed
  EXPECT_EQ(list.count, 4);
  EXPECT_FALSE(list.IsEmpty());
  list.ReleaseAll();  // ASan checks the frees match their kinds
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.count, 0);
}

// Shutting the registry down while a worker still runs must not free its
// record or the registry lock: the worker stores its result later.
TEST(VThreadRegistry, ShutdownKeepsRunningThreads) {
  Gate gate;
  uint32_t id = 0, done = 0;
  ASSERT_TRUE(VThread::Start(WaitOnGate, &gate, &id));
  ASSERT_TRUE(VThread::Start(ReturnArg, nullptr, &done));
  ASSERT_TRUE(VThread::Join(done, kWaitInfinite));
  VThread::ShutdownRegistry();
  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);  // only the running worker's record is left
  EXPECT_EQ(recs[0].threadId, id);
  VThread::DestroyRegistry();  // the worker still runs: the lock stays
  gate.Open();
  for (int i = 0; i < 5000; i++) {
    recs = Records();
    if (recs.size() == 1 && recs[0].endTime != 0) break;
    VThread::Sleep(1);
  }
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].result, 0x123456789ABCDEF0LL);
  EXPECT_TRUE(VThread::Join(id, kWaitInfinite));
  VThread::DestroyRegistry();  // now everything goes
  EXPECT_EQ(VThread::Snapshot(nullptr, 0), 0);
  // The registry comes back on the next use.
  uint32_t again = 0;
  ASSERT_TRUE(VThread::Start(ReturnArg, nullptr, &again));
  EXPECT_TRUE(VThread::Join(again, kWaitInfinite));
}

TEST(VThreadRegistry, EndedUnjoinedRecordsAreReleased) {
  uint32_t id = 0;
  ASSERT_TRUE(VThread::Start(ReturnArg, nullptr, &id));
  for (int i = 0; i < 5000; i++) {
    auto recs = Records();
    const VThreadInfo* r = Find(recs, id);
    if (r && r->endTime != 0) break;
    VThread::Sleep(1);
  }
  VThread::DestroyRegistry();
  EXPECT_EQ(VThread::Snapshot(nullptr, 0), 0);
}
