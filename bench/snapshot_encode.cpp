// A screenshot of the remote screen against the PNG encoder alone:
// VNCSession::EncodeSnapshot("PNG") of a 1920x1080 mock desktop (rows filtered
// straight from the B, G, R, A framebuffer under its lock, then compressed)
// against VPngFile::SetPixels + SaveToBuffer of the same picture already in
// R, G, B, A, in one run. Goal: at most 1.15x.
#include <benchmark/benchmark.h>

#include "MockMacServer.h"
#include "VNCSession.h"
#include "VPngFile.h"

using namespace tavrix;
using velmo::VBytes;

namespace {

constexpr int kW = 1920, kH = 1080;

void FillDesktop(VNCSession& session) {
  session.framebuffer.Reset(kW, kH);
  MockMacServer::RenderDesktop(session.framebuffer.MutablePixels(), kW, kH, 700, 400, "screenshot", 0, 0);
}

void BM_EncodeSnapshotPng(benchmark::State& state) {
  VNCSession session;
  FillDesktop(session);
  size_t size = 0;
  for (auto _ : state) {
    VBytes out;
    if (!session.EncodeSnapshot("PNG", 0, &out, nullptr)) {
      state.SkipWithError("EncodeSnapshot failed");
      return;
    }
    size = out.Size();
    benchmark::DoNotOptimize(out.Data());
  }
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_EncodeSnapshotPng)->Unit(benchmark::kMillisecond);

void BM_VPngFileAlone(benchmark::State& state) {
  VNCSession session;
  FillDesktop(session);
  const uint8_t* src = session.framebuffer.pixels.Data();
  VBytes rgba(uint32_t(kW) * kH * 4, false);
  uint8_t* dst = rgba.Data();
  for (int i = 0; i < kW * kH; ++i) {
    dst[i * 4 + 0] = src[i * 4 + 2];
    dst[i * 4 + 1] = src[i * 4 + 1];
    dst[i * 4 + 2] = src[i * 4 + 0];
    dst[i * 4 + 3] = 255;
  }
  size_t size = 0;
  for (auto _ : state) {
    velmo::VPngFile png;
    if (!png.SetPixels(kW, kH, 6, 8, rgba)) {
      state.SkipWithError("SetPixels failed");
      return;
    }
    VBytes out = png.SaveToBuffer();
    size = out.Size();
    benchmark::DoNotOptimize(out.Data());
  }
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_VPngFileAlone)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
