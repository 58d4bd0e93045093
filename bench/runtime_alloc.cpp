// malloc/free pairs and a working set of live blocks, 16 to 2048 bytes:
// the runtime's heap (the default allocator), its pool, and glibc.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <vector>
#include "VAllocator.h"
#include "VRuntime.h"

namespace {

// Keeps an allocation alive for the optimizer through DoNotOptimize's const
// overload. The non-const one (libbenchmark 1.7) gives the asm a "+m,r"
// operand that GCC can satisfy wrongly at -O1: under ASan the pointer then
// read back was a stack address and free() aborted.
inline void Keep(void* const& p) { benchmark::DoNotOptimize(p); }

struct Glibc {
  static void* Alloc(size_t n) { return ::malloc(n); }
  static void Free(void* p) { ::free(p); }
};
struct Velmo {
  static void* Alloc(size_t n) { return velmo::malloc(n); }
  static void Free(void* p) { velmo::free(p); }
};

template <class A>
void Pair(benchmark::State& state, unsigned allocator) {
  velmo::SetThreadAllocator(allocator);
  size_t size = size_t(state.range(0));
  for (auto _ : state) {
    void* p = A::Alloc(size);
    Keep(p);
    A::Free(p);
  }
  velmo::SetThreadAllocator(0);
}

// 256 live blocks of mixed sizes up to the given one, replaced in turn.
template <class A>
void WorkingSet(benchmark::State& state, unsigned allocator) {
  velmo::SetThreadAllocator(allocator);
  size_t maxSize = size_t(state.range(0));
  void* live[256] = {};
  unsigned seed = 1;
  for (auto _ : state) {
    seed = seed * 1103515245u + 12345u;
    unsigned slot = (seed >> 8) & 255;
    A::Free(live[slot]);
    live[slot] = A::Alloc(16 + (seed >> 12) % (maxSize - 15));
    Keep(live[slot]);
  }
  for (void* p : live) A::Free(p);
  velmo::SetThreadAllocator(0);
}

void GlibcPair(benchmark::State& s) { Pair<Glibc>(s, 0); }
void HeapPair(benchmark::State& s) { Pair<Velmo>(s, 0); }
void PoolPair(benchmark::State& s) { Pair<Velmo>(s, 2); }
void GlibcSet(benchmark::State& s) { WorkingSet<Glibc>(s, 0); }
void HeapSet(benchmark::State& s) { WorkingSet<Velmo>(s, 0); }
void PoolSet(benchmark::State& s) { WorkingSet<Velmo>(s, 2); }

}  // namespace

BENCHMARK(GlibcPair)->RangeMultiplier(4)->Range(16, 2048);
BENCHMARK(HeapPair)->RangeMultiplier(4)->Range(16, 2048);
BENCHMARK(PoolPair)->RangeMultiplier(4)->Range(16, 2048);
BENCHMARK(GlibcSet)->Arg(2048);
BENCHMARK(HeapSet)->Arg(2048);
BENCHMARK(PoolSet)->Arg(2048);
BENCHMARK(GlibcSet)->Arg(2048)->Threads(8);
BENCHMARK(HeapSet)->Arg(2048)->Threads(8);
BENCHMARK(PoolSet)->Arg(2048)->Threads(8);

BENCHMARK_MAIN();
