// Uncontended VMutex Lock/Unlock against std::mutex; the clocks called per
// frame (OsMonotonicMs) and per log line (OsLocalTimeText).
#include <benchmark/benchmark.h>
#include <mutex>
#include "VOsLayer.h"
#include "VThread.h"

namespace {

void MutexOurs(benchmark::State& st) {
  velmo::VMutex m;
  for (auto _ : st) {
    m.Lock();
    m.Unlock();
  }
}

void MutexStd(benchmark::State& st) {
  std::mutex m;
  for (auto _ : st) {
    m.lock();
    m.unlock();
  }
}

void MutexStdRecursive(benchmark::State& st) {
  std::recursive_mutex m;
  for (auto _ : st) {
    m.lock();
    m.unlock();
  }
}

void MonotonicMs(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(velmo::OsMonotonicMs());
}

void LocalTimeText(benchmark::State& st) {
  char buf[16];
  for (auto _ : st) benchmark::DoNotOptimize(velmo::OsLocalTimeText(buf, sizeof(buf)));
}

}  // namespace

BENCHMARK(MutexOurs);
BENCHMARK(MutexStd);
BENCHMARK(MutexStdRecursive);
BENCHMARK(MonotonicMs);
BENCHMARK(LocalTimeText);
BENCHMARK_MAIN();
