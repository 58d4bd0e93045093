// The canvas taking a new remote frame against its floor: VNCCanvas::
// UpdateTexture of a new 1920x1080 frame, and of a new 3840x1080 frame with
// the right monitor shown, against one memcpy of the framebuffer plus one
// VTexture::UploadBgra of the shown size, in the same run on a real OpenGL
// context (needs an X display, e.g. Xvfb; skips without one). Goal: the
// canvas at most 1.3x its reference.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VGLContext.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VTexture.h"
#include "VUIWindow.h"

using namespace tavrix;
using velmo::VString;

namespace {

// One window and context for the whole run, current on the benchmark thread.
struct GLHost {
  velmo::VUIWindow window;
  velmo::VGLContext context;
  bool ok = false;
  GLHost() {
    const char* d = getenv("DISPLAY");
    if (!d || !*d) return;
    if (!window.Create(VString("canvas bench"), 320, 240, 0)) return;
    window.Show();
    if (!context.Create(&window)) return;
    context.MakeCurrent();
    ok = velmo::GLContextIsCurrent();
  }
};

GLHost* Host() {
  static GLHost* host = new GLHost;
  return host;
}

// A framebuffer with a desktop-like pattern; frameCount is bumped per new frame.
void FillSession(VNCSession& session, int w, int h) {
  session.framebuffer.Reset(w, h);
  uint8_t* p = session.framebuffer.MutablePixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p + (size_t(y) * w + x) * 4;
      q[0] = uint8_t(x * 3 + y);
      q[1] = uint8_t(y * 5);
      q[2] = uint8_t(x ^ y);
      q[3] = 255;
    }
}

void CanvasUpdate(benchmark::State& state, int w, int h, int crop) {
  if (!Host()->ok) {
    state.SkipWithError("no OpenGL context (set DISPLAY)");
    return;
  }
  VNCSession session;
  FillSession(session, w, h);
  VNCCanvas canvas;
  canvas.monitorCrop = crop;
  int version = 0;
  session.status.frameCount = ++version;
  if (!canvas.UpdateTexture(&session) || !canvas.frameTexture.IsValid()) {
    state.SkipWithError("first upload failed");
    return;
  }
  for (auto _ : state) {
    session.status.frameCount = ++version;  // a new frame every time
    benchmark::DoNotOptimize(canvas.UpdateTexture(&session));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
  canvas.frameTexture.Release();
}

void Reference(benchmark::State& state, int w, int h, int shownW) {
  if (!Host()->ok) {
    state.SkipWithError("no OpenGL context (set DISPLAY)");
    return;
  }
  VNCSession session;
  FillSession(session, w, h);
  std::vector<uint8_t> copy(size_t(w) * h * 4);
  velmo::VTexture texture;
  // The shown part's rows start at the framebuffer's right half when cropped;
  // the reference uploads the shown size from a contiguous buffer, so it
  // takes the first shownW x h pixels of the copy.
  if (!texture.UploadBgra(copy.data(), shownW, h)) {
    state.SkipWithError("upload failed");
    return;
  }
  for (auto _ : state) {
    memcpy(copy.data(), session.framebuffer.pixels.Data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::DoNotOptimize(texture.UploadBgra(copy.data(), shownW, h));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
  texture.Release();
}

void BM_CanvasUpdate1920x1080(benchmark::State& state) { CanvasUpdate(state, 1920, 1080, MonitorCrop_All); }
void BM_Reference1920x1080(benchmark::State& state) { Reference(state, 1920, 1080, 1920); }
void BM_CanvasUpdate3840x1080Right(benchmark::State& state) {
  CanvasUpdate(state, 3840, 1080, MonitorCrop_Right);
}
void BM_Reference3840x1080Right(benchmark::State& state) { Reference(state, 3840, 1080, 1920); }

BENCHMARK(BM_CanvasUpdate1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasUpdate3840x1080Right)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference3840x1080Right)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
