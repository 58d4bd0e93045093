// Font reader, rasteriser and colour-glyph routines on arbitrary bytes: the
// first byte picks the face index (0-2), the rest is the file.
#include <stddef.h>
#include <stdint.h>

#include "VFontFace.h"
#include "VRuntime.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  int index = data[0] % 3;
  const uint8_t* font = data + 1;
  int32_t len = (int32_t)(size - 1);
  int32_t start = FontOffsetForIndex(font, index, len);
  if (start < 0) return 0;
  VFontFace face;
  if (!face.Init(font, start, len)) return 0;
  int a, b, c;
  face.VMetrics(&a, &b, &c);
  face.UnitsPerEm();
  face.ScaleForPixelHeight(20);
  // Small fixed scales: a hostile head can ask for 4096-pixel bitmaps, which
  // the rasteriser allows but which would make each run slow.
  const float scale = 0.02f;
  int limit = face.numGlyphs < 64 ? face.numGlyphs : 64;
  for (int g = 0; g < limit; ++g) {
    VGlyphVertex* v = nullptr;
    int n = face.GlyphShape(g, &v);
    if (n) velmo::free(v);
    int w, h, x, y;
    FreeGlyphBitmap(face.GlyphBitmap(scale, scale, g, &w, &h, &x, &y));
    FreeGlyphBitmap(face.GlyphBitmap(0.05f, 0.01f, g, &w, &h, &x, &y));
    face.GlyphHMetrics(g, &a, &b);
    int32_t l;
    int s, bx, by;
    face.SbixPng(g, 20, &l, &s, &x, &y);
    face.CbdtPng(g, 20, &l, &s, &w, &h, &bx, &by);
    uint16_t lg[4], lp[4];
    face.ColrLayers(g, lg, lp, 4);
    uint8_t col[4];
    face.CpalColor(g, col);
    bool fg;
    velmo::free(RenderColrGlyph(&face, g, scale, &w, &h, &x, &y, &fg));
    velmo::free(RenderSbixGlyph(&face, g, scale, 1.0f, &w, &h, &x, &y));
    velmo::free(RenderCbdtGlyph(&face, g, scale, &w, &h, &x, &y));
  }
  static const int kCodePoints[] = {0x20, 0x41, 0x61, 0x3042, 0xFFFF, 0x1F600};
  for (int cp : kCodePoints) {
    face.CodepointHMetrics(cp, &a, &b);
    face.KernAdvance(cp, 0x41);
  }
  return 0;
}
