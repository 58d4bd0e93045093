// VString append and copy against std::string.
#include <benchmark/benchmark.h>
#include <string>
#include "VString.h"

namespace {

void AppendOurs(benchmark::State& st) {
  const int n = int(st.range(0));
  for (auto _ : st) {
    velmo::VString s;
    for (int i = 0; i < n; i++) s.Append("word ", 5);
    benchmark::DoNotOptimize(s.Data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * n);
}

void AppendStd(benchmark::State& st) {
  const int n = int(st.range(0));
  for (auto _ : st) {
    std::string s;
    for (int i = 0; i < n; i++) s.append("word ", 5);
    benchmark::DoNotOptimize(s.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * n);
}

// Copies of a 100-byte text (shared block versus deep copy).
void CopyOurs(benchmark::State& st) {
  velmo::VString src(std::string(100, 'x').c_str());
  for (auto _ : st) {
    velmo::VString c(src);
    benchmark::DoNotOptimize(c.Data());
  }
}

void CopyStd(benchmark::State& st) {
  std::string src(100, 'x');
  for (auto _ : st) {
    std::string c(src);
    benchmark::DoNotOptimize(c.data());
  }
}

// Construction from a short literal.
void FromTextOurs(benchmark::State& st) {
  for (auto _ : st) {
    velmo::VString s("a short text of forty bytes or so, ok...");
    benchmark::DoNotOptimize(s.Data());
  }
}

void FromTextStd(benchmark::State& st) {
  for (auto _ : st) {
    std::string s("a short text of forty bytes or so, ok...");
    benchmark::DoNotOptimize(s.data());
  }
}

}  // namespace

BENCHMARK(AppendOurs)->Arg(16)->Arg(100000);
BENCHMARK(AppendStd)->Arg(16)->Arg(100000);
BENCHMARK(CopyOurs);
BENCHMARK(CopyStd);
BENCHMARK(FromTextOurs);
BENCHMARK(FromTextStd);
BENCHMARK_MAIN();
