// The renderer's batches with OpenGL stubbed out: solid quads (FillRect) and
// signed-distance rounded boxes (FillRoundRectF) appended to their vertex
// batches, against storing the same vertex bytes into a preallocated array.
// Both run in the same process; the batch is emptied every kShapes shapes so
// that nothing is drawn and no GL call is made.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "VGLContext.h"
#include "VGLContextInternal.h"
#include "VGLRenderer.h"
#include "VRuntime.h"

using namespace velmo;

namespace {

constexpr int kShapes = 4096;

// A renderer with a shader set and a context that only looks valid: shapes
// reach the batches, and the batches are emptied before they would flush.
struct StubRenderer {
  VGLContext context;
  VGLRenderer renderer;
  StubRenderer() {
    context.impl->context = reinterpret_cast<void*>(uintptr_t(1));
    VGLShaderSet* s = static_cast<VGLShaderSet*>(velmo::calloc(1, sizeof(VGLShaderSet)));
    s->basicProgram = 1;
    s->sdfProgram = 2;
    renderer.context = &context;
    renderer.shaders = s;
    renderer.ReserveBasic(kShapes * 6);
    renderer.ReserveSdf(kShapes * 6);
  }
  ~StubRenderer() {
    renderer.context = nullptr;  // no GL calls on release
    renderer.Release();
    context.impl->context = nullptr;
  }
};

const VColor kColor{0.25f, 0.5f, 0.75f, 1.0f};

void BM_BatchQuads(benchmark::State& state) {
  StubRenderer stub;
  VGLShaderSet* s = stub.renderer.shaders;
  for (auto _ : state) {
    s->basicCount = 0;
    for (int i = 0; i < kShapes; ++i) stub.renderer.FillRect(i & 1023, i >> 4, 17, 9, kColor);
    benchmark::DoNotOptimize(s->basicVerts);
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
}
BENCHMARK(BM_BatchQuads);

void BM_StoreQuadBytes(benchmark::State& state) {
  // The same vertices the batch holds after one round.
  StubRenderer stub;
  VGLShaderSet* s = stub.renderer.shaders;
  for (int i = 0; i < kShapes; ++i) stub.renderer.FillRect(i & 1023, i >> 4, 17, 9, kColor);
  std::vector<VGLBasicVertex> source(s->basicVerts, s->basicVerts + s->basicCount);
  std::vector<VGLBasicVertex> target(source.size());
  for (auto _ : state) {
    VGLBasicVertex* out = target.data();
    for (int i = 0; i < kShapes; ++i) {
      ::memcpy(out, &source[size_t(i) * 6], 6 * sizeof(VGLBasicVertex));
      out += 6;
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
}
BENCHMARK(BM_StoreQuadBytes);

void BM_BatchSdfBoxes(benchmark::State& state) {
  StubRenderer stub;
  VGLShaderSet* s = stub.renderer.shaders;
  for (auto _ : state) {
    s->sdfCount = 0;
    for (int i = 0; i < kShapes; ++i)
      stub.renderer.FillRoundRectF(float(i & 1023) + 0.25f, float(i >> 4), 40.5f, 20, 4, 4, 6, 2, kColor);
    benchmark::DoNotOptimize(s->sdfVerts);
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
}
BENCHMARK(BM_BatchSdfBoxes);

void BM_StoreSdfBytes(benchmark::State& state) {
  StubRenderer stub;
  VGLShaderSet* s = stub.renderer.shaders;
  for (int i = 0; i < kShapes; ++i)
    stub.renderer.FillRoundRectF(float(i & 1023) + 0.25f, float(i >> 4), 40.5f, 20, 4, 4, 6, 2, kColor);
  std::vector<VGLSdfVertex> source(s->sdfVerts, s->sdfVerts + s->sdfCount);
  std::vector<VGLSdfVertex> target(source.size());
  for (auto _ : state) {
    VGLSdfVertex* out = target.data();
    for (int i = 0; i < kShapes; ++i) {
      ::memcpy(out, &source[size_t(i) * 6], 6 * sizeof(VGLSdfVertex));
      out += 6;
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
}
BENCHMARK(BM_StoreSdfBytes);

}  // namespace

BENCHMARK_MAIN();
