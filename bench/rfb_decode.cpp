// RFB rectangle decoding against the bare copy or inflate of the same bytes,
// in one run: Raw of a 1920x1080 native 32-bit rectangle against memcpy, and
// ZRLE of a 1920x1080 frame recorded from x11vnc (the first rectangle of its
// stream, tests/Remote/captures) against zlib's inflate of the compressed
// bytes alone. The framebuffer is Reset each round outside the timing: the
// idle-colour fill is not decoding. Both report MB/s of framebuffer pixels.
// velmo-bench-libs: z
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <string.h>
#include <random>
#include <string>
#include <vector>
#include "../tests/support/RfbCapture.h"
#include "VRemoteFramebuffer.h"
#include "VRfbEncodings.h"
#include "VZlib.h"

using namespace velmo;

namespace {

constexpr int kW = 1920, kH = 1080;

// Windows, text-like strokes and a gradient wallpaper.
const std::vector<uint8_t>& Desktop() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> p(size_t(kW) * kH * 4);
    std::mt19937 rng(5);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* d = &p[(size_t(y) * kW + x) * 4];
        bool window = x > 200 && x < 1400 && y > 100 && y < 900;
        uint8_t v = window ? 240 : uint8_t(40 + y / 9);
        if (window && (y / 14) % 2 == 0 && (rng() % 5) == 0) v = 20;  // text
        d[0] = v;
        d[1] = uint8_t(window ? v : v + 20);
        d[2] = uint8_t(window ? v : 90);
        d[3] = 255;
      }
    return p;
  }();
  return img;
}

void BM_RfbDecodeRaw(benchmark::State& state) {
  const auto& img = Desktop();
  VRemoteFramebuffer fb;
  fb.Reset(kW, kH);
  VRfbPixelFormat f;
  for (auto _ : state) {
    bool ok = RfbDecodeRaw(fb, 0, 0, kW, kH, f, img.data(), int(img.size()));
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const auto& img = Desktop();
  std::vector<uint8_t> dst(img.size());
  for (auto _ : state) {
    memcpy(dst.data(), img.data(), img.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}

// The recorded frame's ZRLE payload (without its length field).
const std::vector<uint8_t>& ZrleFrame() {
  static std::vector<uint8_t> frame = [] {
    std::string here = __FILE__;
    std::string path = here.substr(0, here.rfind('/')) +
                       "/../tests/Remote/captures/x11vnc-zrle-desktop-1920x1080.rfbcap";
    std::vector<uint8_t> file;
    RfbCapture cap;
    if (!ReadFileBytes(path, file) || !ParseRfbCapture(file, cap)) return std::vector<uint8_t>();
    for (const auto& r : cap.rects)
      if (r.encoding == 16 && r.w == kW && r.h == kH) return r.payload;
    return std::vector<uint8_t>();
  }();
  return frame;
}

void BM_RfbDecodeZrle(benchmark::State& state) {
  const auto& z = ZrleFrame();
  if (z.empty()) {
    state.SkipWithError("the recorded frame is missing");
    return;
  }
  VRemoteFramebuffer fb;
  VRfbPixelFormat f;
  for (auto _ : state) {
    state.PauseTiming();
    fb.Reset(kW, kH);
    state.ResumeTiming();
    bool ok = RfbDecodeZrle(fb, 0, 0, kW, kH, f, z.data(), int(z.size()));
    if (!ok) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ZlibInflateZrle(benchmark::State& state) {
  const auto& z = ZrleFrame();
  std::vector<uint8_t> out(size_t(kW) * kH * 6 + 65536);
  for (auto _ : state) {
    z_stream s = {};
    inflateInit(&s);
    s.next_in = const_cast<uint8_t*>(z.data());
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    int rc = inflate(&s, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

BENCHMARK(BM_RfbDecodeRaw);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_RfbDecodeZrle);
BENCHMARK(BM_ZlibInflateZrle);

}  // namespace

BENCHMARK_MAIN();
