// velmo-bench-libs: boost_context
// Coroutine switching and event dispatch against their references:
//   - a bare VFiber::SwitchTo pair and a VCoroutine Resume + Yield pair
//     against boost.context's jump_fcontext pair and glibc's swapcontext
//     pair (which makes a system call per switch for the signal mask);
//   - one event dispatched by VEventLoop::RunOnce out of 1,000 idle watched
//     UDP sockets plus one active one, against a plain epoll loop (device
//     poller) and a plain poll() loop (list mode, VELMO_IO_BACKEND=select)
//     over the same 1,001 sockets.
// Run on one pinned core with interleaved repetitions, e.g.
//   taskset -c 2 ./bench_async_loop --benchmark_repetitions=9
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// and compare the medians.
#include <benchmark/benchmark.h>
#include <boost/context/detail/fcontext.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <ucontext.h>
#include <unistd.h>

#include <vector>

#include "VEventLoop.h"
#include "VFiber.h"
#include "VScheduler.h"

namespace {

namespace ctx = boost::context::detail;

// ---- switching ----

struct FiberPair {
  velmo::VFiber* main;
  velmo::VFiber* other;
};
FiberPair gPair;

void FiberLoop(void*) {
  for (;;) velmo::VFiber::SwitchTo(gPair.other, gPair.main);
}

void BM_Switch_VFiber(benchmark::State& state) {
  gPair.main = velmo::VFiber::FromThread();
  gPair.other = velmo::VFiber::Create(&FiberLoop, nullptr, 65536);
  for (auto _ : state) velmo::VFiber::SwitchTo(gPair.main, gPair.other);
  velmo::VFiber::Destroy(gPair.other);
  velmo::VFiber::Destroy(gPair.main);
}

void YieldForever(void*) {
  for (;;) velmo::VCoroutine::Yield();
}

void BM_Switch_VCoroutine(benchmark::State& state) {
  auto* co = new velmo::VCoroutine(&YieldForever, nullptr, 65536);
  for (auto _ : state) velmo::VCoroutine::Resume(co);
  delete co;
}

void FcontextLoop(ctx::transfer_t t) {
  for (;;) t = ctx::jump_fcontext(t.fctx, nullptr);
}

void BM_Switch_Fcontext(benchmark::State& state) {
  std::vector<char> stack(65536);
  ctx::fcontext_t f = ctx::make_fcontext(stack.data() + stack.size(), stack.size(), &FcontextLoop);
  for (auto _ : state) f = ctx::jump_fcontext(f, nullptr).fctx;
}

ucontext_t gMainCtx, gOtherCtx;

void UcontextLoop() {
  for (;;) swapcontext(&gOtherCtx, &gMainCtx);
}

void BM_Switch_Swapcontext(benchmark::State& state) {
  std::vector<char> stack(65536);
  getcontext(&gOtherCtx);
  gOtherCtx.uc_stack.ss_sp = stack.data();
  gOtherCtx.uc_stack.ss_size = stack.size();
  gOtherCtx.uc_link = nullptr;
  makecontext(&gOtherCtx, &UcontextLoop, 0);
  for (auto _ : state) swapcontext(&gMainCtx, &gOtherCtx);
}

void BM_Switch_PlainCallPair(benchmark::State& state) {
  auto fn = [](int x) __attribute__((noinline)) { return x + 1; };
  int v = 0;
  for (auto _ : state) {
    v = fn(v);
    v = fn(v);
    benchmark::DoNotOptimize(v);
  }
}

// ---- dispatch ----

constexpr int kIdle = 1000;

struct Sockets {
  std::vector<int> idle;
  int rx = -1, tx = -1;
  bool Open() {
    for (int i = 0; i < kIdle + 1; i++) {
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0) return false;
      if (i < kIdle)
        idle.push_back(s);
      else
        rx = s;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(rx, (sockaddr*)&a, &len);
    tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return connect(tx, (sockaddr*)&a, sizeof a) == 0;
  }
  ~Sockets() {
    for (int s : idle) close(s);
    if (rx >= 0) close(rx);
    if (tx >= 0) close(tx);
  }
};

void OnReadable(int s, uint32_t, void* user) {
  char b[8];
  recv(s, b, sizeof b, 0);
  ++*static_cast<int64_t*>(user);
}

void Dispatch_VEventLoop(benchmark::State& state, bool listMode) {
  if (listMode)
    setenv("VELMO_IO_BACKEND", "select", 1);
  else
    unsetenv("VELMO_IO_BACKEND");
  Sockets so;
  if (!so.Open()) {
    state.SkipWithError("sockets");
    return;
  }
  velmo::VEventLoop loop;
  int64_t got = 0;
  // Setup on a fresh loop: the benchmark counts the events that arrive.
  for (int s : so.idle) (void)loop.AddWatch(s, velmo::IoEvent_Read, &OnReadable, &got);
  (void)loop.AddWatch(so.rx, velmo::IoEvent_Read, &OnReadable, &got);
  if (loop.Backend()->IsListMode() != listMode) {
    state.SkipWithError("backend");
    return;
  }
  const char one = 1;
  for (auto _ : state) {
    send(so.tx, &one, 1, 0);
    int64_t before = got;
    while (got == before) loop.RunOnce(-1, false);
  }
  for (int s : so.idle) (void)loop.RemoveWatch(s);
  (void)loop.RemoveWatch(so.rx);
  unsetenv("VELMO_IO_BACKEND");
}

void BM_Dispatch_VEventLoopDevice(benchmark::State& state) { Dispatch_VEventLoop(state, false); }
void BM_Dispatch_VEventLoopList(benchmark::State& state) { Dispatch_VEventLoop(state, true); }

void BM_Dispatch_PlainEpoll(benchmark::State& state) {
  Sockets so;
  if (!so.Open()) {
    state.SkipWithError("sockets");
    return;
  }
  int ep = epoll_create1(EPOLL_CLOEXEC);
  auto add = [&](int s) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = s;
    epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev);
  };
  for (int s : so.idle) add(s);
  add(so.rx);
  const char one = 1;
  epoll_event evs[64];
  for (auto _ : state) {
    send(so.tx, &one, 1, 0);
    int n = 0;
    while (n == 0) n = epoll_wait(ep, evs, 64, -1);
    for (int i = 0; i < n; i++) {
      char b[8];
      recv(evs[i].data.fd, b, sizeof b, 0);
    }
  }
  close(ep);
}

void BM_Dispatch_PlainPoll(benchmark::State& state) {
  Sockets so;
  if (!so.Open()) {
    state.SkipWithError("sockets");
    return;
  }
  std::vector<pollfd> fds;
  for (int s : so.idle) fds.push_back({s, POLLIN, 0});
  fds.push_back({so.rx, POLLIN, 0});
  const char one = 1;
  for (auto _ : state) {
    send(so.tx, &one, 1, 0);
    int n = 0;
    while (n == 0) n = poll(fds.data(), fds.size(), -1);
    for (pollfd& p : fds) {
      if (p.revents) {
        char b[8];
        recv(p.fd, b, sizeof b, 0);
      }
      p.revents = 0;
    }
  }
}

}  // namespace

BENCHMARK(BM_Switch_VFiber);
BENCHMARK(BM_Switch_Fcontext);
BENCHMARK(BM_Switch_VCoroutine);
BENCHMARK(BM_Switch_Swapcontext);
BENCHMARK(BM_Switch_PlainCallPair);
BENCHMARK(BM_Dispatch_VEventLoopDevice)->UseRealTime();
BENCHMARK(BM_Dispatch_PlainEpoll)->UseRealTime();
BENCHMARK(BM_Dispatch_VEventLoopList)->UseRealTime();
BENCHMARK(BM_Dispatch_PlainPoll)->UseRealTime();

BENCHMARK_MAIN();
