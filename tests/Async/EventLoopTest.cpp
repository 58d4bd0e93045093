// VEventLoop: watches (against a set model and real sockets), timers (ids,
// reuse, periodic catch-up), posted calls from many threads, Run and Stop,
// destruction, and a loop without a backend.
// velmo-test-labels: tsan
// velmo-test-env: VELMO_IO_BACKEND=select
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AsyncTestSupport.h"
#include "TestThread.h"
#include "VEventLoop.h"
#include "VNet.h"
#include "VOsLayer.h"

using namespace velmo;
using asynctest::OpenUdp;
using asynctest::SendUdp;

namespace {

// Restores the real clock when a test that froze it ends, also on failure.
struct ClockGuard {
  ~ClockGuard() { OsTestSetMonotonicMs(0); }
};

// Runs passes until cond holds (or a generous deadline passes).
template <typename Cond>
bool Pump(VEventLoop& loop, Cond cond, uint32_t ms = 60000) {
  uint64_t end = OsMonotonicMs() + ms;
  while (!cond()) {
    if (OsMonotonicMs() > end) return false;
    loop.RunOnce(20, true);
  }
  return true;
}

struct Recorder {
  std::vector<std::string> events;
  VEventLoop* loop = nullptr;
};

void RecordTimer(void* user) { static_cast<Recorder*>(user)->events.push_back("timer"); }
void RecordPost(void* user) { static_cast<Recorder*>(user)->events.push_back("post"); }

TEST(EventLoop, TimerAddedFromWatchFiresNextPassAfterPostedCalls) {
  VEventLoop loop;
  uint16_t port = 0;
  SOCKET rx = OpenUdp(&port), tx = OpenUdp(nullptr);
  ASSERT_NE(rx, kInvalidSocket);
  Recorder rec;
  rec.loop = &loop;
  auto onRead = [](int s, uint32_t ev, void* user) {
    auto* r = static_cast<Recorder*>(user);
    char b[8];
    recv((decltype(socket(0, 0, 0)))s, b, sizeof b, 0);
    r->events.push_back("watch");
    (void)r->loop->AddTimer(0, &RecordTimer, r);  // the test checks what arrives
    r->loop->Post(&RecordPost, r);
  };
  ASSERT_TRUE(loop.AddWatch((int)rx, IoEvent_Read, onRead, &rec));
  ASSERT_TRUE(SendUdp(tx, port));
  // Without poll mode the pass ends after the dispatch (the wait has no
  // limit here: no timers, nothing posted, the datagram ends it).
  loop.RunOnce(-1, false);
  ASSERT_EQ(rec.events, std::vector<std::string>({"watch"}));
  loop.RunOnce(0, true);
  EXPECT_EQ(rec.events, std::vector<std::string>({"watch", "post", "timer"}));
  (void)loop.RemoveWatch((int)rx);  // the test checks what arrives
  SocketCloseHandle(rx);
  SocketCloseHandle(tx);
}

void CountUp(void* user) { ++*static_cast<int*>(user); }

TEST(EventLoop, StaleTimerIdsNeverCancelANewerTimer) {
  VEventLoop loop;
  int fired = 0;
  uint64_t a = loop.AddTimer(0, &CountUp, &fired);
  ASSERT_NE(a, 0u);
  ASSERT_TRUE(Pump(loop, [&] { return fired == 1; }));
  EXPECT_FALSE(loop.CancelTimer(a));  // fired
  uint64_t b = loop.AddTimer(100000, &CountUp, &fired);
  ASSERT_NE(b, 0u);
  EXPECT_EQ((uint32_t)a, (uint32_t)b);  // the slot is reused ...
  EXPECT_NE(a, b);                      // ... under a new generation
  EXPECT_FALSE(loop.CancelTimer(a));
  EXPECT_TRUE(loop.CancelTimer(b));
  EXPECT_FALSE(loop.CancelTimer(b));  // cancelled
  // Refusals: 0, a slot that never existed, an id with a foreign generation.
  EXPECT_FALSE(loop.CancelTimer(0));
  EXPECT_FALSE(loop.CancelTimer((uint64_t)1 << 32 | 999));
  uint64_t c = loop.AddTimer(100000, &CountUp, &fired);
  EXPECT_FALSE(loop.CancelTimer(c + ((uint64_t)7 << 32)));
  EXPECT_TRUE(loop.CancelTimer(c));
  EXPECT_EQ(loop.AddTimer(0, nullptr, nullptr), 0u);
}

TEST(EventLoop, TimersStopAllocatingSlotsAfterWarmUp) {
  VEventLoop loop;
  int fired = 0;
  // Ten timers at a time, a thousand rounds: only ten slots are ever made.
  uint32_t maxSlot = 0;
  for (int round = 0; round < 1000; round++) {
    for (int i = 0; i < 10; i++) {
      uint64_t id = loop.AddTimer(0, &CountUp, &fired);
      ASSERT_NE(id, 0u);
      maxSlot = std::max(maxSlot, (uint32_t)id);
    }
    int want = (round + 1) * 10;
    ASSERT_TRUE(Pump(loop, [&] { return fired == want; }));
  }
  EXPECT_EQ(maxSlot, 10u);
  EXPECT_EQ(loop.TimerCount(), 0);
}

struct CancelOther {
  VEventLoop* loop;
  uint64_t other;
  int fired = 0;
  bool cancelled = false;
};

TEST(EventLoop, SameDueTimersFireInOnePassAndMayCancelEachOther) {
  ClockGuard guard;
  VEventLoop loop;
  uint64_t t0 = OsMonotonicMs() + 1000;
  OsTestSetMonotonicMs(t0);
  std::vector<int> order;
  struct Tag {
    std::vector<int>* order;
    int n;
  } tags[3] = {{&order, 1}, {&order, 2}, {&order, 3}};
  auto push = [](void* u) {
    auto* t = static_cast<Tag*>(u);
    t->order->push_back(t->n);
  };
  for (Tag& t : tags) ASSERT_NE(loop.AddTimer(5, push, &t), 0u);
  OsTestSetMonotonicMs(t0 + 4);
  loop.RunOnce(0, true);
  EXPECT_TRUE(order.empty());
  OsTestSetMonotonicMs(t0 + 5);
  loop.RunOnce(0, true);
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, std::vector<int>({1, 2, 3}));

  // A timer cancelled by an earlier callback of the same pass does not fire.
  CancelOther c{&loop, 0};
  auto first = [](void* u) {
    auto* c = static_cast<CancelOther*>(u);
    c->cancelled = c->loop->CancelTimer(c->other);
  };
  ASSERT_NE(loop.AddTimer(5, first, &c), 0u);
  c.other = loop.AddTimer(6, &CountUp, &c.fired);
  OsTestSetMonotonicMs(t0 + 20);
  loop.RunOnce(0, true);
  EXPECT_TRUE(c.cancelled);
  EXPECT_EQ(c.fired, 0);
}

TEST(EventLoop, PeriodicTimerCatchesUpWithoutABurst) {
  ClockGuard guard;
  VEventLoop loop;
  uint64_t t0 = OsMonotonicMs() + 1000;
  OsTestSetMonotonicMs(t0);
  int fired = 0;
  uint64_t id = loop.AddTimerWithPeriod(10, 10, &CountUp, &fired);
  ASSERT_NE(id, 0u);
  struct Step {
    uint64_t at;
    int total;
  } steps[] = {{9, 0}, {10, 1}, {19, 1}, {20, 2},
               // Late by 25 ms: one firing, and the next due is now + period
               // (not three firings to catch up).
               {45, 3}, {54, 3}, {55, 4}, {65, 5}};
  for (const Step& s : steps) {
    OsTestSetMonotonicMs(t0 + s.at);
    loop.RunOnce(0, true);
    EXPECT_EQ(fired, s.total) << "at +" << s.at;
  }
  EXPECT_TRUE(loop.CancelTimer(id));
}

TEST(EventLoop, WatchRemovedByAnEarlierCallbackGetsNoCallback) {
  VEventLoop loop;
  uint16_t p1 = 0, p2 = 0;
  SOCKET a = OpenUdp(&p1), b = OpenUdp(&p2), tx = OpenUdp(nullptr);
  struct Ctx {
    VEventLoop* loop;
    int a, b;
    int calls = 0;
  } ctx{&loop, (int)a, (int)b};
  auto cb = [](int s, uint32_t, void* u) {
    auto* c = static_cast<Ctx*>(u);
    c->calls++;
    (void)c->loop->RemoveWatch(c->a);  // the test checks what arrives
    (void)c->loop->RemoveWatch(c->b);  // the test checks what arrives
  };
  ASSERT_TRUE(loop.AddWatch(ctx.a, IoEvent_Read, cb, &ctx));
  ASSERT_TRUE(loop.AddWatch(ctx.b, IoEvent_Read, cb, &ctx));
  // Refusals: duplicate, negative socket, null callback.
  EXPECT_FALSE(loop.AddWatch(ctx.a, IoEvent_Read, cb, &ctx));
  EXPECT_FALSE(loop.AddWatch(-1, IoEvent_Read, cb, &ctx));
  EXPECT_FALSE(loop.AddWatch(ctx.a + 1000, IoEvent_Read, nullptr, &ctx));
  EXPECT_FALSE(loop.ModifyWatch(ctx.a + 1000, IoEvent_Write));
  EXPECT_FALSE(loop.RemoveWatch(ctx.a + 1000));
  ASSERT_TRUE(SendUdp(tx, p1));
  ASSERT_TRUE(SendUdp(tx, p2));
  // Both are readable before the wait: one pass sees both, the first
  // callback removes both watches.
  ASSERT_TRUE(asynctest::WaitFor([&] {
    uint8_t ready[2];
    SOCKET both[2] = {a, b};
    return SocketsWaitReadable(both, 2, ready, 0) == 2;
  }));
  loop.RunOnce(1000, true);
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(loop.WatchCount(), 0);
  loop.RunOnce(50, true);
  EXPECT_EQ(ctx.calls, 1);
  SocketCloseHandle(a);
  SocketCloseHandle(b);
  SocketCloseHandle(tx);
}

struct ModelCtx {
  std::vector<int> hits;  // by socket index
  std::vector<int> socks;
};

TEST(EventLoop, WatchTableAgreesWithASetModel) {
  VEventLoop loop;
  constexpr int kSockets = 200;
  std::vector<SOCKET> socks;
  std::vector<uint16_t> ports;
  for (int i = 0; i < kSockets; i++) {
    uint16_t p;
    SOCKET s = OpenUdp(&p);
    ASSERT_NE(s, kInvalidSocket);
    socks.push_back(s);
    ports.push_back(p);
  }
  ModelCtx ctx;
  ctx.hits.assign(kSockets, 0);
  for (SOCKET s : socks) ctx.socks.push_back((int)s);
  auto cb = [](int s, uint32_t, void* u) {
    auto* c = static_cast<ModelCtx*>(u);
    for (size_t i = 0; i < c->socks.size(); i++)
      if (c->socks[i] == s) {
        char b[8];
        recv((decltype(socket(0, 0, 0)))s, b, sizeof b, 0);  // the one datagram
        c->hits[i]++;
      }
  };
  std::set<int> model;
  std::mt19937 rng(1234);
  for (int op = 0; op < 2000; op++) {
    int i = (int)(rng() % kSockets);
    int s = ctx.socks[i];
    bool in = model.count(s) != 0;
    if (rng() % 2) {
      ASSERT_EQ(loop.AddWatch(s, IoEvent_Read, cb, &ctx), !in) << "op " << op;
      model.insert(s);
    } else {
      ASSERT_EQ(loop.RemoveWatch(s), in) << "op " << op;
      model.erase(s);
    }
    ASSERT_EQ(loop.ModifyWatch(s, IoEvent_Read), model.count(s) != 0);
    ASSERT_EQ(loop.WatchCount(), (int)model.size());
  }
  // Every socket gets a datagram; exactly the watched ones see it.
  SOCKET tx = OpenUdp(nullptr);
  for (int i = 0; i < kSockets; i++) ASSERT_TRUE(SendUdp(tx, ports[i]));
  ASSERT_TRUE(Pump(loop, [&] {
    for (int i = 0; i < kSockets; i++)
      if (model.count(ctx.socks[i]) && ctx.hits[i] == 0) return false;
    return true;
  }));
  loop.RunOnce(20, true);
  for (int i = 0; i < kSockets; i++) EXPECT_EQ(ctx.hits[i] > 0, model.count(ctx.socks[i]) != 0) << i;
  for (int s : model) (void)loop.RemoveWatch(s);  // the test checks what arrives
  for (SOCKET s : socks) SocketCloseHandle(s);
  SocketCloseHandle(tx);
}

struct ChainCtx {
  VEventLoop* loop;
  int stage = 0;
};

TEST(EventLoop, CallPostedFromAPostedCallRunsNextPass) {
  VEventLoop loop;
  ChainCtx c{&loop};
  int ticks = 0;
  // A timer bounds the waits of the plain passes below.
  uint64_t tick = loop.AddTimerWithPeriod(5, 5, &CountUp, &ticks);
  loop.Post(
      [](void* u) {
        auto* c = static_cast<ChainCtx*>(u);
        c->stage = 1;
        c->loop->Post([](void* u) { static_cast<ChainCtx*>(u)->stage = 2; }, c);
      },
      &c);
  loop.RunOnce(0, false);
  EXPECT_EQ(c.stage, 1);
  loop.RunOnce(0, false);
  EXPECT_EQ(c.stage, 2);
  EXPECT_TRUE(loop.CancelTimer(tick));
  loop.Post(nullptr, nullptr);  // dropped
  EXPECT_FALSE(loop.RunOnce(0, true));
}

struct ManyPosts {
  VEventLoop* loop;
  std::vector<uint8_t> ran;
  int total = 0;  // loop thread only
  int doneThreads = 0;
};

struct PosterArg {
  ManyPosts* m;
  int base;
};

constexpr int kPostThreads = 4;
constexpr int kPostsPerThread = 10000;

struct PostItem {
  ManyPosts* m;
  int index;
};

TEST(EventLoop, PostsFromFourThreadsRunOnceEachAndStopFromAnother) {
  VEventLoop loop;
  ManyPosts m{&loop};
  m.ran.assign(kPostThreads * kPostsPerThread, 0);
  std::vector<PostItem> items(kPostThreads * kPostsPerThread);
  for (int i = 0; i < (int)items.size(); i++) items[i] = {&m, i};
  struct Arg {
    std::vector<PostItem>* items;
    int base;
    ManyPosts* m;
  } args[kPostThreads];
  testsupport::TestThread threads[kPostThreads];
  for (int t = 0; t < kPostThreads; t++) {
    args[t] = {&items, t * kPostsPerThread, &m};
    threads[t].Start(
        [](void* p) {
          auto* a = static_cast<Arg*>(p);
          for (int i = 0; i < kPostsPerThread; i++)
            a->m->loop->Post(
                [](void* u) {
                  auto* it = static_cast<PostItem*>(u);
                  it->m->ran[it->index]++;
                  __atomic_add_fetch(&it->m->total, 1, __ATOMIC_RELEASE);
                },
                &(*a->items)[a->base + i]);
          __atomic_add_fetch(&a->m->doneThreads, 1, __ATOMIC_RELEASE);
        },
        &args[t]);
  }
  testsupport::TestThread stopper;
  stopper.Start(
      [](void* p) {
        auto* m = static_cast<ManyPosts*>(p);
        asynctest::WaitFor([&] { return __atomic_load_n(&m->total, __ATOMIC_ACQUIRE) == kPostThreads * kPostsPerThread; },
                           60000);
        m->loop->Stop();
      },
      &m);
  EXPECT_EQ(loop.Run(), 1u);
  stopper.Join();
  for (auto& t : threads) t.Join();
  EXPECT_EQ(__atomic_load_n(&m.total, __ATOMIC_ACQUIRE), kPostThreads * kPostsPerThread);
  for (size_t i = 0; i < m.ran.size(); i++) ASSERT_EQ(m.ran[i], 1) << i;
}

TEST(EventLoop, RunNeverNestsAndStopBeforeRunReturnsAtOnce) {
  VEventLoop loop;
  loop.Stop();
  EXPECT_EQ(loop.Run(), 1u);
  struct Ctx {
    VEventLoop* loop;
    uint32_t inner = 99;
    VEventLoop* current = nullptr;
  } c{&loop};
  loop.Post(
      [](void* u) {
        auto* c = static_cast<Ctx*>(u);
        c->current = VEventLoop::Current();
        c->inner = c->loop->Run();
        c->loop->Stop();
      },
      &c);
  EXPECT_EQ(VEventLoop::Current(), nullptr);
  EXPECT_EQ(loop.Run(), 1u);
  EXPECT_EQ(c.inner, 1u);  // the running value, at once
  EXPECT_EQ(c.current, &loop);
  EXPECT_EQ(VEventLoop::Current(), nullptr);
}

TEST(EventLoop, DestroyedLoopRunsNoCallbacksAndRefusesPostIfAlive) {
  int calls = 0;
  uint16_t port = 0;
  SOCKET rx = OpenUdp(&port), tx = OpenUdp(nullptr);
  auto* loop = new VEventLoop();
  loop->Post(&CountUp, &calls);
  (void)loop->AddTimer(0, &CountUp, &calls);  // the test checks what arrives
  ASSERT_TRUE(loop->AddWatch((int)rx, IoEvent_Read, [](int, uint32_t, void* u) { CountUp(u); }, &calls));
  SendUdp(tx, port);
  VPostedCall* alive = MakePostedCall(&CountUp, &calls);
  EXPECT_TRUE(VEventLoop::PostIfAlive(loop, alive));
  delete loop;
  EXPECT_EQ(calls, 0);
  VPostedCall* late = MakePostedCall(&CountUp, &calls);
  ASSERT_NE(late, nullptr);
  EXPECT_FALSE(VEventLoop::PostIfAlive(loop, late));  // compared, never touched
  FreePostedCall(late);
  EXPECT_EQ(MakePostedCall(nullptr, nullptr), nullptr);
  VEventLoop::PostCall(nullptr, MakePostedCall(&CountUp, &calls));  // freed
  EXPECT_EQ(calls, 0);
  SocketCloseHandle(rx);
  SocketCloseHandle(tx);
}

TEST(EventLoop, WithoutABackendPostedCallsAndTimersStillRun) {
  asynctest::ScopedEnv env("VELMO_IO_BACKEND", "iocp");
  IoBackendTestFailDeviceCreate(-1);
  VEventLoop loop;
  IoBackendTestFailDeviceCreate(0);
  EXPECT_EQ(loop.Backend(), nullptr);
  uint16_t port = 0;
  SOCKET rx = OpenUdp(&port);
  EXPECT_FALSE(loop.AddWatch((int)rx, IoEvent_Read, [](int, uint32_t, void*) {}, nullptr));
  struct Ctx {
    VEventLoop* loop;
    int posted = 0;
  } c{&loop};
  loop.Post([](void* u) { static_cast<Ctx*>(u)->posted++; }, &c);
  (void)loop.AddTimer(30, [](void* u) { static_cast<Ctx*>(u)->loop->Stop(); }, &c);  // the test checks what arrives
  EXPECT_EQ(loop.Run(), 1u);
  EXPECT_EQ(c.posted, 1);
  SocketCloseHandle(rx);
}

}  // namespace
