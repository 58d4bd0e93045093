// Brotli and Zstandard body decoding against libbrotli and libzstd, in one
// run. Corpora: text (the GPL-3 from /usr/share/common-licenses followed by
// the libstdc++ 12 headers, first 8,000,000 bytes) and a 1920x1080 B, G, R, A
// frame of the mock desktop (MockMacServer::RenderDesktop, as
// snapshot_encode.cpp makes it). Streams: brotli quality 1, 5, 9, 11 with
// window 22, zstd levels 1, 3, 9, 19, made by the reference encoders.
// Outputs are compared before timing. Each case runs 9 alternating pairs
// (ours, reference) on the current core and reports the median ratio of
// MB/s with its min and max; pin the process with taskset -c N.
// Goal: brotli at least 0.8x libbrotli (aim 1.0x), zstd at least 0.6x
// libzstd (aim 0.8x).
// velmo-bench-libs: brotlienc brotlidec zstd
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MockMacServer.h"
#include "VBrotli.h"
#include "VNCSession.h"
#include "VZstd.h"

extern "C" {
size_t ZSTD_compress(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level);
size_t ZSTD_compressBound(size_t srcSize);
size_t ZSTD_decompress(void* dst, size_t dstCapacity, const void* src, size_t compressedSize);
unsigned ZSTD_isError(size_t code);
}

using velmo::VBytes;

namespace {

constexpr size_t kTextSize = 8000000;
constexpr int kW = 1920, kH = 1080;
constexpr int kPairs = 9;
// A short run (--benchmark_min_time, as CI's smoke pass gives) times one
// pair of single decodes: it only shows the benchmark still works.
bool gQuick = false;

void Append(std::vector<uint8_t>& all, const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  all.insert(all.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::vector<uint8_t>& TextCorpus() {
  static std::vector<uint8_t> text = [] {
    std::vector<uint8_t> all;
    Append(all, "/usr/share/common-licenses/GPL-3");
    std::vector<std::filesystem::path> headers;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include/c++/12", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) headers.push_back(it->path());
    }
    std::sort(headers.begin(), headers.end());
    // The short run takes a smaller text: the reference encoders' slowest
    // levels make the inputs, and they would dominate its time.
    const size_t size = gQuick ? kTextSize / 8 : kTextSize;
    for (const auto& h : headers) {
      if (all.size() >= size) break;
      Append(all, h);
    }
    if (all.size() > size) all.resize(size);
    return all;
  }();
  return text;
}

const std::vector<uint8_t>& FrameCorpus() {
  static std::vector<uint8_t> frame = [] {
    tavrix::VNCSession session;
    session.framebuffer.Reset(kW, kH);
    tavrix::MockMacServer::RenderDesktop(session.framebuffer.MutablePixels(), kW, kH, 700, 400, "screenshot", 0, 0);
    const VBytes& px = session.framebuffer.pixels;
    return std::vector<uint8_t>(px.Data(), px.Data() + px.Size());
  }();
  return frame;
}

const std::vector<uint8_t>& Corpus(int which) { return which == 0 ? TextCorpus() : FrameCorpus(); }

std::vector<uint8_t> BrotliEncode(const std::vector<uint8_t>& in, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  std::vector<uint8_t> out(size);
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &size, out.data())) return {};
  out.resize(size);
  return out;
}

std::vector<uint8_t> ZstdEncode(const std::vector<uint8_t>& in, int level) {
  std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

double Seconds(const std::chrono::steady_clock::time_point& a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Runs ours and the reference alternately; each side repeats until it has
// run at least 0.2 s, so a pair is never a single short call.
template <class Ours, class Ref>
void Pairs(benchmark::State& st, size_t plainSize, Ours ours, Ref ref) {
  std::vector<double> ratios, oursMb, refMb;
  for (auto _ : st) {
    for (int p = 0; p < (gQuick ? 1 : kPairs); ++p) {
      double mb[2];
      for (int side = 0; side < 2; ++side) {
        int runs = 0;
        auto start = std::chrono::steady_clock::now();
        double t;
        do {
          if (side == 0 ? !ours() : !ref()) {
            st.SkipWithError("decode failed");
            return;
          }
          ++runs;
        } while ((t = Seconds(start)) < (gQuick ? 0.0 : 0.2));
        mb[side] = double(plainSize) * runs / t / 1e6;
      }
      oursMb.push_back(mb[0]);
      refMb.push_back(mb[1]);
      ratios.push_back(mb[0] / mb[1]);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(oursMb.begin(), oursMb.end());
  std::sort(refMb.begin(), refMb.end());
  st.counters["ratio"] = ratios[ratios.size() / 2];
  st.counters["ratio_min"] = ratios.front();
  st.counters["ratio_max"] = ratios.back();
  st.counters["ours_MBps"] = oursMb[oursMb.size() / 2];
  st.counters["ref_MBps"] = refMb[refMb.size() / 2];
}

void BM_Brotli(benchmark::State& st) {
  const auto& in = Corpus(int(st.range(0)));
  auto stream = BrotliEncode(in, int(st.range(1)));
  VBytes input(stream.data(), uint32_t(stream.size()));
  std::vector<uint8_t> out(in.size());
  // Outputs compared before timing.
  VBytes check = velmo::BrotliDecompress(input, 0);
  size_t refSize = out.size();
  if (check.Size() != in.size() || memcmp(check.Data(), in.data(), in.size()) != 0 ||
      BrotliDecoderDecompress(stream.size(), stream.data(), &refSize, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      refSize != in.size() || memcmp(out.data(), in.data(), in.size()) != 0) {
    st.SkipWithError("outputs differ");
    return;
  }
  st.counters["compressed"] = double(stream.size());
  Pairs(
      st, in.size(),
      [&] {
        VBytes o = velmo::BrotliDecompress(input, 0);
        benchmark::DoNotOptimize(o.Data());
        return o.Size() == in.size();
      },
      [&] {
        size_t n = out.size();
        bool ok = BrotliDecoderDecompress(stream.size(), stream.data(), &n, out.data()) == BROTLI_DECODER_RESULT_SUCCESS;
        benchmark::DoNotOptimize(out.data());
        return ok && n == in.size();
      });
}

void BM_Zstd(benchmark::State& st) {
  const auto& in = Corpus(int(st.range(0)));
  auto stream = ZstdEncode(in, int(st.range(1)));
  VBytes input(stream.data(), uint32_t(stream.size()));
  std::vector<uint8_t> out(in.size());
  VBytes check = velmo::ZstdDecompress(input, 0);
  size_t r = ZSTD_decompress(out.data(), out.size(), stream.data(), stream.size());
  if (check.Size() != in.size() || memcmp(check.Data(), in.data(), in.size()) != 0 || ZSTD_isError(r) ||
      r != in.size() || memcmp(out.data(), in.data(), in.size()) != 0) {
    st.SkipWithError("outputs differ");
    return;
  }
  st.counters["compressed"] = double(stream.size());
  Pairs(
      st, in.size(),
      [&] {
        VBytes o = velmo::ZstdDecompress(input, 0);
        benchmark::DoNotOptimize(o.Data());
        return o.Size() == in.size();
      },
      [&] {
        size_t n = ZSTD_decompress(out.data(), out.size(), stream.data(), stream.size());
        benchmark::DoNotOptimize(out.data());
        return !ZSTD_isError(n) && n == in.size();
      });
}

}  // namespace

// Args: corpus (0 text, 1 frame), quality or level.
BENCHMARK(BM_Brotli)->ArgsProduct({{0, 1}, {1, 5, 9, 11}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zstd)->ArgsProduct({{0, 1}, {1, 3, 9, 19}})->Iterations(1)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run")) gQuick = true;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
