// Glyph rasterising against FreeType in the same run: every DejaVuSans glyph
// at 16, 32 and 64 pixels (our em = FreeType's em), unhinted.
// velmo-bench-libs: freetype
// velmo-bench-includes: /usr/include/freetype2
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <fstream>
#include <vector>

#include "VFontFace.h"
#include "VRuntime.h"

using namespace velmo;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t>& FontData() {
  static std::vector<uint8_t> d = [] {
    std::ifstream in(kDejaVu, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return d;
}

void OursGlyphBitmap(benchmark::State& state) {
  auto& d = FontData();
  VFontFace face;
  if (d.empty() || !face.Init(d.data(), 0, (int32_t)d.size())) {
    state.SkipWithError("DejaVuSans not installed");
    return;
  }
  float scale = (float)state.range(0) / face.UnitsPerEm();
  int64_t glyphs = 0;
  for (auto _ : state) {
    for (int g = 0; g < face.numGlyphs; ++g) {
      int w, h, x, y;
      uint8_t* bm = face.GlyphBitmap(scale, scale, g, &w, &h, &x, &y);
      benchmark::DoNotOptimize(bm);
      FreeGlyphBitmap(bm);
    }
    glyphs += face.numGlyphs;
  }
  state.counters["glyphs/s"] = benchmark::Counter((double)glyphs, benchmark::Counter::kIsRate);
}

void FreeTypeRender(benchmark::State& state) {
  auto& d = FontData();
  FT_Library lib;
  FT_Face face;
  if (d.empty() || FT_Init_FreeType(&lib) ||
      FT_New_Memory_Face(lib, d.data(), (FT_Long)d.size(), 0, &face)) {
    state.SkipWithError("DejaVuSans or FreeType not available");
    return;
  }
  FT_Set_Char_Size(face, 0, (FT_F26Dot6)(state.range(0) * 64), 72, 72);
  int64_t glyphs = 0;
  for (auto _ : state) {
    for (int g = 0; g < face->num_glyphs; ++g) {
      if (FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
    glyphs += face->num_glyphs;
  }
  state.counters["glyphs/s"] = benchmark::Counter((double)glyphs, benchmark::Counter::kIsRate);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace

BENCHMARK(OursGlyphBitmap)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeTypeRender)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
