// Memory and string functions against glibc, 16 bytes to 1 MiB.
#include <benchmark/benchmark.h>
#include <string.h>
#include <vector>
#include "VRuntime.h"

namespace {

struct Buffers {
  std::vector<char> a, b;
  explicit Buffers(size_t n) : a(n + 64), b(n + 64) {
    for (size_t i = 0; i < n + 64; i++) a[i] = b[i] = char('a' + i % 23);
    a[n] = b[n] = 0;  // strings of length n
  }
};

#define PAIR(Name, glibcExpr, velmoExpr)                          \
  void Glibc_##Name(benchmark::State& state) {                   \
    size_t n = size_t(state.range(0));                           \
    Buffers buf(n);                                              \
    char* a = buf.a.data();                                      \
    char* b = buf.b.data();                                      \
    for (auto _ : state) {                                       \
      benchmark::DoNotOptimize(glibcExpr);                       \
      benchmark::ClobberMemory();                                \
    }                                                            \
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n)); \
  }                                                              \
  void Velmo_##Name(benchmark::State& state) {                   \
    size_t n = size_t(state.range(0));                           \
    Buffers buf(n);                                              \
    char* a = buf.a.data();                                      \
    char* b = buf.b.data();                                      \
    for (auto _ : state) {                                       \
      benchmark::DoNotOptimize(velmoExpr);                       \
      benchmark::ClobberMemory();                                \
    }                                                            \
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n)); \
  }                                                              \
  BENCHMARK(Glibc_##Name)->RangeMultiplier(4)->Range(16, 1 << 20); \
  BENCHMARK(Velmo_##Name)->RangeMultiplier(4)->Range(16, 1 << 20);

// Needles that never match: the search scans the whole haystack.
const char kNeedle[] = "qqaqqbqq";

PAIR(memcpy, ::memcpy(b, a, n), velmo::memcpy(b, a, n))
PAIR(memmove, ::memmove(a + 1, a, n), velmo::memmove(a + 1, a, n))
PAIR(memset, ::memset(b, 'x', n), velmo::memset(b, 'x', n))
PAIR(memcmp, ::memcmp(a, b, n), velmo::memcmp(a, b, n))
PAIR(memchr, ::memchr(a, 'z', n), velmo::memchr(a, 'z', n))
PAIR(strlen, ::strlen(a), velmo::strlen(a))
PAIR(strchr, ::strchr(a, 'z'), velmo::strchr(a, 'z'))
PAIR(strrchr, ::strrchr(a, 'a'), velmo::strrchr(a, 'a'))
PAIR(strcmp, ::strcmp(a, b), velmo::strcmp(a, b))
PAIR(MemSearch, ::memmem(a, n, kNeedle, 8), velmo::MemSearch(a, n, kNeedle, 8))
PAIR(strstr, ::strstr(a, kNeedle), velmo::strstr(a, kNeedle))

}  // namespace

BENCHMARK_MAIN();
