// Fibers, coroutines and the scheduler: spawning, reaping, the exactly-once
// wait, floating-point control state per fiber, large stacks, a loop on a
// worker thread, cancellation tokens (also from other threads) and the
// destructor's warning for coroutines left alive.
// velmo-test-labels: tsan
// velmo-test-env: VELMO_IO_BACKEND=select
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#include <string>
#include <vector>

#include "AsyncTestSupport.h"
#include "TestThread.h"
#include "VEventLoop.h"
#include "VLog.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VThread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VELMO_TEST_LSAN 1
#endif

// Under ThreadSanitizer each fiber stack carries a shadow several times its
// size: a thousand of them take most of a gigabyte and minutes on a loaded
// machine. The volume is proved in the other builds; the thread sanitizer
// build runs a hundred, enough to keep many waits on one loop interleaved.
#if defined(__SANITIZE_THREAD__)
constexpr int kManyCoroutines = 100;
#else
constexpr int kManyCoroutines = 1000;
#endif

using namespace velmo;

namespace {

// Runs passes until cond holds or a generous deadline passes.
template <typename Cond>
bool Pump(VEventLoop& loop, Cond cond, uint32_t ms = 120000) {
  uint64_t end = OsMonotonicMs() + ms;
  while (!cond()) {
    if (OsMonotonicMs() > end) return false;
    loop.RunOnce(20, true);
  }
  return true;
}

struct ClockGuard {
  ~ClockGuard() { OsTestSetMonotonicMs(0); }
};

TEST(Scheduler, SpawnRefusalsAndOnlyQueuesTheStart) {
  VScheduler noLoop(nullptr);
  EXPECT_FALSE(noLoop.Spawn([](void*) {}, nullptr));
  VEventLoop loop;
  VScheduler s(&loop);
  EXPECT_FALSE(s.Spawn(nullptr, nullptr));
  EXPECT_EQ(s.GetAliveCount(), 0);
  int ran = 0;
  ASSERT_TRUE(s.Spawn([](void* p) { ++*static_cast<int*>(p); }, &ran));
  EXPECT_EQ(ran, 0);  // only queued
  EXPECT_EQ(s.GetAliveCount(), 1);
  loop.RunOnce(0, true);
  // Finished inside its first resume: nothing alive once the start returned.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(s.GetAliveCount(), 0);
}

TEST(Scheduler, YieldOnAPlainThreadDoesNothing) {
  EXPECT_EQ(VCoroutine::Current(), nullptr);
  VCoroutine::Yield();
  EXPECT_EQ(CoroutineSleep(1), -1);
  SUCCEED();
}

struct SleepCtx {
  VEventLoop* loop;
  VScheduler* sched;
  int finished = 0;
  int failures = 0;
};

TEST(Scheduler, AThousandCoroutinesWithTenTimerWaitsAreAllReaped) {
  VEventLoop loop;
  VScheduler s(&loop);
  SleepCtx ctx{&loop, &s};
  for (int i = 0; i < kManyCoroutines; i++) {
    ASSERT_TRUE(s.Spawn(
        [](void* p) {
          auto* c = static_cast<SleepCtx*>(p);
          for (int k = 0; k < 10; k++)
            if (CoroutineSleep(1 + k % 3) != 0) c->failures++;
          c->finished++;
        },
        &ctx));
  }
  // The deadline only bounds a failure: a sanitizer build on a machine
  // loaded three times over its cores needs minutes for the thousand.
  ASSERT_TRUE(Pump(loop, [&] { return s.GetAliveCount() == 0; }, 480000));
  EXPECT_EQ(ctx.finished, kManyCoroutines);
  EXPECT_EQ(ctx.failures, 0);
  EXPECT_EQ(s.running, nullptr);
  s.ReapFinished();
  EXPECT_EQ(s.finishedList, nullptr);
  EXPECT_EQ(loop.TimerCount(), 0);
}

struct RaceCtx {
  VEventLoop* loop;
  VTaskWaiter w;
  int resumed = 0;
  int result = 0;
  bool lateWon = true;
  bool done = false;
};

TEST(Scheduler, TimerAndCompletionInOnePassResumeOnce) {
  ClockGuard guard;
  VEventLoop loop;
  VScheduler s(&loop);
  RaceCtx ctx{&loop};
  uint64_t t0 = OsMonotonicMs() + 1000;
  OsTestSetMonotonicMs(t0);
  ASSERT_TRUE(s.Spawn(
      [](void* p) {
        auto* c = static_cast<RaceCtx*>(p);
        ASSERT_EQ(TaskWaitBegin(&c->w, c->loop, 10, -2), 0);
        // The completion source: a timer due at the same moment as the
        // wait's own, added after it.
        EXPECT_NE(c->loop->AddTimer(10, [](void* u) {
          auto* c = static_cast<RaceCtx*>(u);
          c->lateWon = TaskWaitComplete(&c->w, 7);
        }, c), 0u);
        c->result = TaskWaitSuspend(&c->w);
        c->resumed++;
        // Stay alive (the waiter is not on this stack anyway) until told.
        while (!c->done) ASSERT_EQ(CoroutineSleep(1), 0);
      },
      &ctx));
  loop.RunOnce(0, true);  // starts the coroutine, which waits
  EXPECT_EQ(ctx.resumed, 0);
  OsTestSetMonotonicMs(t0 + 10);
  loop.RunOnce(0, true);  // both timers are due in this pass
  EXPECT_EQ(ctx.resumed, 1);
  EXPECT_EQ(ctx.result, -2);
  EXPECT_FALSE(ctx.lateWon);
  OsTestSetMonotonicMs(0);
  ctx.done = true;
  ASSERT_TRUE(Pump(loop, [&] { return s.GetAliveCount() == 0; }));
  EXPECT_EQ(ctx.resumed, 1);
}

struct FpCtx {
  uint32_t insideBefore = 0;
  std::vector<uint32_t> inside;
  bool done = false;
};

TEST(Scheduler, EachFiberKeepsItsOwnRoundingMode) {
  VEventLoop loop;
  VScheduler s(&loop);
  FpCtx ctx;
  const uint32_t threadCsr = _mm_getcsr();
  ASSERT_EQ(threadCsr & 0x6000u, 0u);  // round to nearest
  ASSERT_TRUE(s.Spawn(
      [](void* p) {
        auto* c = static_cast<FpCtx*>(p);
        _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x2000u);  // round down
        for (int i = 0; i < 5; i++) {
          EXPECT_EQ(CoroutineSleep(1), 0);
          c->inside.push_back(_mm_getcsr() & 0x6000u);
        }
        c->done = true;
      },
      &ctx));
  std::vector<uint32_t> outside;
  while (!ctx.done) {
    loop.RunOnce(20, true);
    outside.push_back(_mm_getcsr() & 0x6000u);
  }
  ASSERT_EQ(ctx.inside.size(), 5u);
  for (uint32_t v : ctx.inside) EXPECT_EQ(v, 0x2000u);
  for (uint32_t v : outside) EXPECT_EQ(v, 0u);
  EXPECT_EQ(_mm_getcsr(), threadCsr);
}

void UseStack(int depth, volatile uint8_t* sink) {
  volatile uint8_t block[8192];
  memset((void*)block, depth, sizeof block);
  *sink = (uint8_t)(*sink + block[depth % sizeof block]);
  if (depth > 0) UseStack(depth - 1, sink);
}

TEST(Scheduler, A256KiBStackCarries200KiB) {
  VEventLoop loop;
  VScheduler s(&loop);
  struct Ctx {
    volatile uint8_t sink = 0;
    bool done = false;
  } ctx;
  ASSERT_TRUE(s.Spawn(
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        UseStack(24, &c->sink);  // 25 frames of 8 KiB, about 200 KiB
        EXPECT_EQ(CoroutineSleep(1), 0);
        UseStack(24, &c->sink);
        c->done = true;
      },
      &ctx, 256 * 1024));
  ASSERT_TRUE(Pump(loop, [&] { return s.GetAliveCount() == 0; }));
  EXPECT_TRUE(ctx.done);
}

struct WorkerCtx {
  int finished = 0;
  uint32_t stopValue = 0;
};

TEST(Scheduler, LoopOnAVThreadWorker) {
  WorkerCtx ctx;
  uint32_t id = 0;
  ASSERT_TRUE(VThread::Start(
      [](void* p) -> int64_t {
        auto* c = static_cast<WorkerCtx*>(p);
        VEventLoop loop;
        VScheduler s(&loop);
        struct Inner {
          VEventLoop* loop;
          VScheduler* s;
          WorkerCtx* c;
        } in{&loop, &s, c};
        for (int i = 0; i < 8; i++)
          EXPECT_TRUE(s.Spawn(
              [](void* q) {
                auto* in = static_cast<Inner*>(q);
                EXPECT_EQ(CoroutineSleep(5), 0);
                EXPECT_EQ(CoroutineSleep(5), 0);
                in->c->finished++;
                if (in->s->GetAliveCount() == 1) in->loop->Stop();
              },
              &in));
        c->stopValue = loop.Run();
        return 0;
      },
      &ctx, &id));
  ASSERT_TRUE(VThread::Join(id, 60000));
  EXPECT_EQ(ctx.finished, 8);
  EXPECT_EQ(ctx.stopValue, 1u);
}

struct CancelCtx {
  VEventLoop* loop;
  VCancelToken* token;
  int entered = 0;
  int result = 99;
  int resumes = 0;
};

TEST(Scheduler, TokenCancelledFromAnotherThreadEndsASleepOnce) {
  VEventLoop loop;
  VScheduler s(&loop);
  VCancelToken token;
  CancelCtx ctx{&loop, &token};
  ASSERT_TRUE(s.Spawn(
      [](void* p) {
        auto* c = static_cast<CancelCtx*>(p);
        VCoroutine* co = VCoroutine::Current();
        co->cancelToken = c->token;
        co->cancelCheck = &VCancelToken::IsCancelled;
        __atomic_store_n(&c->entered, 1, __ATOMIC_RELEASE);
        c->result = CoroutineSleep(60000);
        c->resumes++;
        // Cancelled already: the next wait refuses at once.
        if (CoroutineSleep(60000) != -3) c->resumes += 100;
      },
      &ctx));
  testsupport::TestThread t;
  t.Start(
      [](void* p) {
        auto* c = static_cast<CancelCtx*>(p);
        asynctest::WaitFor([&] { return __atomic_load_n(&c->entered, __ATOMIC_ACQUIRE) == 1; });
        OsSleep(20);
        c->token->Cancel();
      },
      &ctx);
  ASSERT_TRUE(Pump(loop, [&] { return s.GetAliveCount() == 0; }));
  t.Join();
  EXPECT_EQ(ctx.result, -3);
  EXPECT_EQ(ctx.resumes, 1);
  EXPECT_EQ(loop.TimerCount(), 0);
}

struct HookCtx {
  int entered = 0;
  int finished = 0;
};

TEST(Scheduler, RemoveHookWaitsForTheRunningHook) {
  VCancelToken token;
  HookCtx ctx;
  VCancelHook hook = {[](void* u) {
                        auto* c = static_cast<HookCtx*>(u);
                        __atomic_store_n(&c->entered, 1, __ATOMIC_RELEASE);
                        OsSleep(200);  // still running while the remover arrives
                        __atomic_store_n(&c->finished, 1, __ATOMIC_RELEASE);
                      },
                      &ctx, nullptr, nullptr};
  EXPECT_TRUE(VCancelToken::AddHook(&token, &hook));
  testsupport::TestThread t;
  t.Start([](void* p) { static_cast<VCancelToken*>(p)->Cancel(); }, &token);
  ASSERT_TRUE(asynctest::WaitFor([&] { return __atomic_load_n(&ctx.entered, __ATOMIC_ACQUIRE) == 1; }));
  VCancelToken::RemoveHook(&token, &hook);
  EXPECT_EQ(__atomic_load_n(&ctx.finished, __ATOMIC_ACQUIRE), 1);
  t.Join();

  // A hook added to a cancelled token runs at once; children see the parent.
  int calls = 0;
  VCancelHook late = {[](void* u) { ++*static_cast<int*>(u); }, &calls, nullptr, nullptr};
  EXPECT_FALSE(VCancelToken::AddHook(&token, &late));
  EXPECT_EQ(calls, 1);
  VCancelToken child(&token);
  EXPECT_TRUE(VCancelToken::IsCancelled(&child));
  EXPECT_FALSE(VCancelToken::IsCancelled(nullptr));
}

std::string gLogged;
int gLogLines = 0;

TEST(Scheduler, DestroyedWithASuspendedCoroutineWarnsOnceAndLeaksItsStack) {
  VEventLoop loop;
#ifdef VELMO_TEST_LSAN
  // The suspended coroutine and its fiber records are left behind on purpose.
  __lsan::ScopedDisabler noLeakCheck;
#endif
  auto* s = new VScheduler(&loop);
  // The sleep never ends: the scheduler goes first.
  ASSERT_TRUE(s->Spawn([](void*) { (void)CoroutineSleep(600000); }, nullptr));
  loop.RunOnce(0, true);
  ASSERT_EQ(s->GetAliveCount(), 1);
  gLogged.clear();
  gLogLines = 0;
  LogTestSetSinkHook([](LogLevel level, const char* line, int length) {
    if (level == Log_Warn) {
      gLogged.assign(line, (size_t)length);
      gLogLines++;
    }
  });
  delete s;
  LogTestSetSinkHook(nullptr);
  EXPECT_EQ(gLogLines, 1);
  EXPECT_NE(gLogged.find("[W][VScheduler]"), std::string::npos) << gLogged;
  EXPECT_NE(gLogged.find("析构时还有 1 个协程没跑完 (alive=1), 不回收, 各自的栈一起漏掉; 析构前应先取消它们并继续驱动 "
                         "loop, 直到 GetAliveCount() == 0"),
            std::string::npos)
      << gLogged;
  EXPECT_NE(gLogged.find("(VScheduler:57)"), std::string::npos) << gLogged;
  // The loop still holds the coroutine's timer; its destruction runs nothing.
}

}  // namespace
