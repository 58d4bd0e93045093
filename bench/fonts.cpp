// Against FreeType in the same run: every DejaVuSans glyph rasterised at 16,
// 32 and 64 pixels (our em = FreeType's em), unhinted; and the width of a
// UI string.
// velmo-bench-libs: freetype
// velmo-bench-includes: /usr/include/freetype2
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <fstream>
#include <vector>

#include <string>

#include "VFontFace.h"
#include "VGLRenderer.h"
#include "VTrueType.h"
#include "VUnicode.h"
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


// TextWidth of a 1 KB UI string (Latin, CJK, one emoji) with a warm glyph
// cache, against FreeType's char index, advance and kerning over the same
// code points.
std::string UiString() {
  std::string unit = "Connect to 192.168.1.20:5900 \xE8\xBF\x9E\xE6\x8E\xA5\xE5\x88\xB0\xE8\xBF\x9C\xE7\xA8\x8B\xE6\xA1\x8C\xE9\x9D\xA2 AVATAR Wave, ";
  std::string s;
  while (s.size() < 1000) s += unit;
  s += "\xF0\x9F\x98\x80";
  return s;
}

void OursTextWidth(benchmark::State& state) {
  VTrueType font;
  if (!font.LoadSystemDefault(16)) {
    state.SkipWithError("system fonts not installed");
    return;
  }
  VGLRenderer renderer;
  std::string s = UiString();
  VString text(s.c_str());
  renderer.TextWidth(&font, text);  // warm the cache
  for (auto _ : state) benchmark::DoNotOptimize(renderer.TextWidth(&font, text));
  state.SetBytesProcessed(state.iterations() * (int64_t)s.size());
}

void FreeTypeTextWidth(benchmark::State& state) {
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kDejaVu, 0, &face)) {
    state.SkipWithError("FreeType or DejaVuSans not available");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, 16);
  std::string s = UiString();
  std::vector<uint32_t> cps;
  for (int pos = 0; pos < (int)s.size();) {
    uint32_t cp;
    pos += Utf8Decode(s.c_str() + pos, (int)s.size() - pos, &cp);
    cps.push_back(cp);
  }
  for (auto _ : state) {
    FT_Pos pen = 0;
    FT_UInt prev = 0;
    for (uint32_t cp : cps) {
      FT_UInt g = FT_Get_Char_Index(face, cp);
      if (prev) {
        FT_Vector k;
        FT_Get_Kerning(face, prev, g, FT_KERNING_UNFITTED, &k);
        pen += k.x;
      }
      FT_Fixed adv;
      FT_Get_Advance(face, g, FT_LOAD_NO_HINTING, &adv);
      pen += adv >> 10;
      prev = g;
    }
    benchmark::DoNotOptimize(pen);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)s.size());
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace

BENCHMARK(OursTextWidth);
BENCHMARK(FreeTypeTextWidth);
BENCHMARK(OursGlyphBitmap)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeTypeRender)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
