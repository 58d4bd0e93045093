// ReadFileAll against std::ifstream::read on a 100 MB file (warm cache), and
// the cost of a VLog call below the minimum level.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "VFile.h"
#include "VLog.h"

namespace {

constexpr size_t kFileSize = 100u * 1000 * 1000;

const std::string& BigFile() {
  static std::string path = [] {
    std::string p = "/tmp/velmo-bench-readall-" + std::to_string(getpid());
    std::vector<char> data(kFileSize);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 2654435761u >> 24);
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    return p;
  }();
  return path;
}

void BM_ReadFileAll_Velmo(benchmark::State& state) {
  velmo::VString path(BigFile().c_str());
  for (auto _ : state) {
    velmo::VBytes b = velmo::ReadFileAll(path);
    if (b.Size() != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(b.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_ReadFileAll_Ifstream(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(BigFile(), std::ios::binary);
    in.seekg(0, std::ios::end);
    size_t n = (size_t)in.tellg();
    in.seekg(0);
    std::unique_ptr<char[]> buf(new char[n]);
    in.read(buf.get(), (std::streamsize)n);
    if ((size_t)in.gcount() != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_VLog_Dropped(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    velmo::VLog(velmo::Log_Debug, "bench", __FILE__, __LINE__, "dropped %d", i++);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_ReadFileAll_Velmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileAll_Ifstream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VLog_Dropped);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(BigFile().c_str());
  return 0;
}
