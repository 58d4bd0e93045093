#include "VAv1ModeInfo.h"
#include "VAv1TileGroup.h"
#include <stddef.h>

namespace velmo {
namespace {
#include "VAv1Tables.inc"

inline size_t At(const Av1CodecState* s, int32_t row, int32_t col) { return size_t(row) * size_t(s->miStride) + size_t(col); }

// CeilLog2(x): 0 below 2.
int32_t CeilLog2(int32_t x) {
  if (x < 2) return 0;
  int32_t i = 1;
  int32_t p = 2;
  while (p < x) {
    ++i;
    p <<= 1;
  }
  return i;
}

int32_t Clip1(int32_t v, int32_t bitDepth) {
  const int32_t max = (1 << bitDepth) - 1;
  return v < 0 ? 0 : v > max ? max : v;
}

// Insertion sort, ascending; equal values keep their order.
void SortColors(uint16_t* colors, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    const uint16_t v = colors[i];
    int32_t j = i - 1;
    while (j >= 0 && colors[j] > v) {
      colors[j + 1] = colors[j];
      --j;
    }
    colors[j + 1] = v;
  }
}

// The Y (plane 0) or U (plane 1) colours of a palette of n: cache hits, one
// literal colour, then ascending deltas.
void ReadColors(Av1CodecState* s, Av1SymbolDecoder* d, int32_t plane, int32_t n, uint16_t* colors) {
  const int32_t bitDepth = s->seq.BitDepth;
  uint16_t cache[16];
  const int32_t cacheN = Av1GetPaletteCache(s, plane, cache);
  int32_t idx = 0;
  for (int32_t i = 0; i < cacheN && idx < n; ++i)
    if (Av1ReadLiteral(d, 1)) colors[idx++] = cache[i];
  if (idx < n) colors[idx++] = uint16_t(Av1ReadLiteral(d, bitDepth));
  int32_t paletteBits = 0;
  if (idx < n) paletteBits = bitDepth - 3 + int32_t(Av1ReadLiteral(d, 2));
  while (idx < n) {
    int32_t delta = int32_t(Av1ReadLiteral(d, paletteBits));
    if (plane == 0) ++delta;
    colors[idx] = uint16_t(Clip1(colors[idx - 1] + delta, bitDepth));
    const int32_t range = (1 << bitDepth) - colors[idx] - (plane == 0 ? 1 : 0);
    const int32_t bits = CeilLog2(range);
    if (bits < paletteBits) paletteBits = bits;
    ++idx;
  }
  SortColors(colors, n);
}

uint16_t* ColorCdf(Av1CdfContext* c, bool chroma, int32_t n, int32_t ctx) {
  switch (n) {
    case 2: return chroma ? c->PaletteSize2UVColorCdf[ctx] : c->PaletteSize2YColorCdf[ctx];
    case 3: return chroma ? c->PaletteSize3UVColorCdf[ctx] : c->PaletteSize3YColorCdf[ctx];
    case 4: return chroma ? c->PaletteSize4UVColorCdf[ctx] : c->PaletteSize4YColorCdf[ctx];
    case 5: return chroma ? c->PaletteSize5UVColorCdf[ctx] : c->PaletteSize5YColorCdf[ctx];
    case 6: return chroma ? c->PaletteSize6UVColorCdf[ctx] : c->PaletteSize6YColorCdf[ctx];
    case 7: return chroma ? c->PaletteSize7UVColorCdf[ctx] : c->PaletteSize7YColorCdf[ctx];
    default: return chroma ? c->PaletteSize8UVColorCdf[ctx] : c->PaletteSize8YColorCdf[ctx];
  }
}

// The wavefront of one colour-index map (row stride 64), then the copies
// past the on-screen part.
void ReadColorMap(Av1CodecState* s, Av1SymbolDecoder* d, uint8_t* map, int32_t n, bool chroma, int32_t blockWidth,
                  int32_t blockHeight, int32_t onscreenWidth, int32_t onscreenHeight) {
  map[0] = uint8_t(Av1ReadNs(d, uint32_t(n)));
  for (int32_t i = 1; i < onscreenHeight + onscreenWidth - 1; ++i) {
    const int32_t jHigh = i < onscreenWidth - 1 ? i : onscreenWidth - 1;
    const int32_t jLow = i - onscreenHeight + 1 > 0 ? i - onscreenHeight + 1 : 0;
    for (int32_t j = jHigh; j >= jLow; --j) {
      uint8_t top[3];
      int32_t topCount;
      const int32_t ctx = Av1GetPaletteColorContextTop(map, i - j, j, top, &topCount);
      const int32_t symbol = Av1ReadSymbol(d, ColorCdf(s->tileCdfs, chroma, n, ctx), n);
      map[(i - j) * 64 + j] = uint8_t(Av1PaletteOrderAt(top, topCount, symbol));
    }
  }
  for (int32_t i = 0; i < onscreenHeight; ++i)
    for (int32_t j = onscreenWidth; j < blockWidth; ++j) map[i * 64 + j] = map[i * 64 + onscreenWidth - 1];
  for (int32_t i = onscreenHeight; i < blockHeight; ++i)
    for (int32_t j = 0; j < blockWidth; ++j) map[i * 64 + j] = map[(onscreenHeight - 1) * 64 + j];
}

}  // namespace

int32_t Av1GetPaletteCache(const Av1CodecState* s, int32_t plane, uint16_t cache[16]) {
  const Av1BlockInfo& b = s->block;
  if (!s->PaletteSizes[plane] || !s->PaletteColors[plane]) return 0;
  // The above block counts only inside the same 64-row band.
  const bool useAbove = b.MiRow > 0 && ((b.MiRow * 4) % 64) != 0;
  const int32_t aboveN = useAbove ? s->PaletteSizes[plane][At(s, b.MiRow - 1, b.MiCol)] : 0;
  const int32_t leftN = b.AvailL ? s->PaletteSizes[plane][At(s, b.MiRow, b.MiCol - 1)] : 0;
  const uint16_t* above = useAbove ? s->PaletteColors[plane] + 8 * At(s, b.MiRow - 1, b.MiCol) : nullptr;
  const uint16_t* left = b.AvailL ? s->PaletteColors[plane] + 8 * At(s, b.MiRow, b.MiCol - 1) : nullptr;
  int32_t ai = 0, li = 0, n = 0;
  const int32_t an = aboveN > 8 ? 8 : aboveN, ln = leftN > 8 ? 8 : leftN;
  while (ai < an && li < ln) {
    const uint16_t aboveC = above[ai], leftC = left[li];
    if (leftC < aboveC) {
      if (n == 0 || leftC != cache[n - 1]) cache[n++] = leftC;
      ++li;
    } else {
      if (n == 0 || aboveC != cache[n - 1]) cache[n++] = aboveC;
      ++ai;
      if (leftC == aboveC) ++li;
    }
  }
  while (ai < an) {
    const uint16_t v = above[ai++];
    if (n == 0 || v != cache[n - 1]) cache[n++] = v;
  }
  while (li < ln) {
    const uint16_t v = left[li++];
    if (n == 0 || v != cache[n - 1]) cache[n++] = v;
  }
  return n;
}

void Av1ReadPaletteModeInfo(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  Av1CdfContext* c = s->tileCdfs;
  const int32_t bsizeCtx = Mi_Width_Log2[b.MiSize] + Mi_Height_Log2[b.MiSize] - 2;
  if (bsizeCtx < 0 || bsizeCtx > 6) return;
  const int32_t bitDepth = s->seq.BitDepth;
  if (b.YMode == DC_PRED) {
    int32_t ctx = 0;
    if (b.AvailU && s->PaletteSizes[0][At(s, b.MiRow - 1, b.MiCol)] > 0) ++ctx;
    if (b.AvailL && s->PaletteSizes[0][At(s, b.MiRow, b.MiCol - 1)] > 0) ++ctx;
    if (Av1ReadSymbol(d, c->PaletteYModeCdf[bsizeCtx][ctx], 2)) {
      b.PaletteSizeY = Av1ReadSymbol(d, c->PaletteYSizeCdf[bsizeCtx], 7) + 2;
      ReadColors(s, d, 0, b.PaletteSizeY, b.palette_colors_y);
    }
  }
  if (b.HasChroma && b.UVMode == DC_PRED) {
    if (Av1ReadSymbol(d, c->PaletteUVModeCdf[b.PaletteSizeY > 0 ? 1 : 0], 2)) {
      b.PaletteSizeUV = Av1ReadSymbol(d, c->PaletteUVSizeCdf[bsizeCtx], 7) + 2;
      ReadColors(s, d, 1, b.PaletteSizeUV, b.palette_colors_u);
      const int32_t n = b.PaletteSizeUV;
      if (Av1ReadLiteral(d, 1)) {
        const int32_t maxVal = 1 << bitDepth;
        const int32_t paletteBits = bitDepth - 4 + int32_t(Av1ReadLiteral(d, 2));
        b.palette_colors_v[0] = uint16_t(Av1ReadLiteral(d, bitDepth));
        for (int32_t idx = 1; idx < n; ++idx) {
          int32_t delta = int32_t(Av1ReadLiteral(d, paletteBits));
          if (delta && Av1ReadLiteral(d, 1)) delta = -delta;
          int32_t val = b.palette_colors_v[idx - 1] + delta;
          if (val < 0) val += maxVal;
          if (val >= maxVal) val -= maxVal;
          b.palette_colors_v[idx] = uint16_t(Clip1(val, bitDepth));
        }
      } else {
        for (int32_t idx = 0; idx < n; ++idx) b.palette_colors_v[idx] = uint16_t(Av1ReadLiteral(d, bitDepth));
      }
    }
  }
#ifdef VELMO_TEST_HOOKS
  if (Av1TestParseLog* log = Av1TestParseLogNow()) {
    if (b.PaletteSizeY) Av1TestCount(log->paletteY);
    if (b.PaletteSizeUV) Av1TestCount(log->paletteUV);
  }
#endif
}

int32_t Av1GetPaletteColorContext(const uint8_t* colorMap, int32_t row, int32_t col, int32_t n, uint8_t colorOrder[8]) {
  int32_t scores[8];
  for (int32_t i = 0; i < 8; ++i) {
    scores[i] = 0;
    colorOrder[i] = uint8_t(i);
  }
  // Indices in the map are below n <= 8 by construction; the mask keeps a
  // stray value inside the score table all the same.
  if (col > 0) scores[colorMap[row * 64 + col - 1] & 7] += 2;
  if (row > 0 && col > 0) scores[colorMap[(row - 1) * 64 + col - 1] & 7] += 1;
  if (row > 0) scores[colorMap[(row - 1) * 64 + col] & 7] += 2;
  for (int32_t i = 0; i < 3; ++i) {
    int32_t maxScore = scores[i], maxIdx = i;
    for (int32_t j = i + 1; j < n; ++j) {
      if (scores[j] > maxScore) {
        maxScore = scores[j];
        maxIdx = j;
      }
    }
    if (maxIdx != i) {
      const uint8_t maxOrder = colorOrder[maxIdx];
      for (int32_t k = maxIdx; k > i; --k) {
        scores[k] = scores[k - 1];
        colorOrder[k] = colorOrder[k - 1];
      }
      scores[i] = maxScore;
      colorOrder[i] = maxOrder;
    }
  }
  int32_t hash = 0;
  for (int32_t i = 0; i < 3; ++i) hash += scores[i] * Palette_Color_Hash_Multipliers[i];
  const int32_t ctx = (hash >= 0 && hash < 9) ? Palette_Color_Context[hash] : -1;
  return ctx < 0 ? 0 : ctx;
}

int32_t Av1GetPaletteColorContextTop(const uint8_t* colorMap, int32_t row, int32_t col, uint8_t top[3],
                                     int32_t* topCount) {
  // Scores: left 2, above 2, above-left 1, summed per colour; the order
  // puts the scored colours first by score, then by colour.
  int32_t scores[3] = {0, 0, 0};
  int32_t count = 0;
  if (row > 0 && col > 0) {
    const uint8_t l = colorMap[row * 64 + col - 1] & 7, a = colorMap[(row - 1) * 64 + col] & 7;
    const uint8_t al = colorMap[(row - 1) * 64 + col - 1] & 7;
    if (l == a) {
      top[0] = l;
      if (al == l) {
        scores[0] = 5;
        count = 1;
      } else {
        top[1] = al;
        scores[0] = 4;
        scores[1] = 1;
        count = 2;
      }
    } else if (al == l || al == a) {
      // The colour that the above-left sample repeats scores 3, the other 2.
      top[0] = al;
      top[1] = al == l ? a : l;
      scores[0] = 3;
      scores[1] = 2;
      count = 2;
    } else {
      top[0] = l < a ? l : a;
      top[1] = l < a ? a : l;
      top[2] = al;
      scores[0] = 2;
      scores[1] = 2;
      scores[2] = 1;
      count = 3;
    }
  } else if (col > 0) {
    top[0] = colorMap[row * 64 + col - 1] & 7;
    scores[0] = 2;
    count = 1;
  } else if (row > 0) {
    top[0] = colorMap[(row - 1) * 64 + col] & 7;
    scores[0] = 2;
    count = 1;
  }
  *topCount = count;
  int32_t hash = 0;
  for (int32_t i = 0; i < 3; ++i) hash += scores[i] * Palette_Color_Hash_Multipliers[i];
  const int32_t ctx = (hash >= 0 && hash < 9) ? Palette_Color_Context[hash] : -1;
  return ctx < 0 ? 0 : ctx;
}

int32_t Av1PaletteOrderAt(const uint8_t top[3], int32_t topCount, int32_t symbol) {
  if (symbol < topCount) return top[symbol];
  // The (symbol - topCount)-th colour not in top: step over each top colour
  // at or below it, smallest first.
  uint8_t sorted[3] = {7, 7, 7};
  for (int32_t i = 0; i < topCount && i < 3; ++i) {
    uint8_t v = top[i];
    for (int32_t j = 0; j < i; ++j)
      if (sorted[j] > v) {
        const uint8_t t = sorted[j];
        sorted[j] = v;
        v = t;
      }
    sorted[i] = v;
  }
  int32_t v = symbol - topCount;
  for (int32_t i = 0; i < topCount && i < 3; ++i)
    if (sorted[i] <= v) ++v;
  return v;
}

void Av1ReadPaletteTokens(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  if (!b.PaletteSizeY && !b.PaletteSizeUV) return;
  int32_t blockHeight = 4 * Num_4x4_Blocks_High[b.MiSize];
  int32_t blockWidth = 4 * Num_4x4_Blocks_Wide[b.MiSize];
  int32_t onscreenHeight = (s->MiRows - b.MiRow) * 4;
  int32_t onscreenWidth = (s->MiCols - b.MiCol) * 4;
  if (onscreenHeight > blockHeight) onscreenHeight = blockHeight;
  if (onscreenWidth > blockWidth) onscreenWidth = blockWidth;
  if (b.PaletteSizeY)
    ReadColorMap(s, d, b.ColorMapY, b.PaletteSizeY, false, blockWidth, blockHeight, onscreenWidth, onscreenHeight);
  if (b.PaletteSizeUV) {
    const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
    blockHeight >>= ssy;
    blockWidth >>= ssx;
    onscreenHeight >>= ssy;
    onscreenWidth >>= ssx;
    if (blockWidth < 4) {
      blockWidth += 2;
      onscreenWidth += 2;
    }
    if (blockHeight < 4) {
      blockHeight += 2;
      onscreenHeight += 2;
    }
    ReadColorMap(s, d, b.ColorMapUV, b.PaletteSizeUV, true, blockWidth, blockHeight, onscreenWidth, onscreenHeight);
  }
}

}  // namespace velmo
