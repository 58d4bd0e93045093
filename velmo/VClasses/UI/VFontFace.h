// VFontFace: reads a TrueType/OpenType font (one face of a file or of a
// TrueType collection) that lies whole in memory, and answers what the text
// renderer needs: glyph index of a code point, glyph outline, horizontal
// metrics, pair kerning and the colour-glyph tables (COLR/CPAL, sbix,
// CBLC/CBDT). Nothing read from the file is trusted: every offset and length
// is tested against the data before use, and a failed test empties that one
// answer (0, null or false) without failing the face.
//
// The rasteriser half (GlyphBitmap and the colour renderers) lives in
// VGlyphRaster.cpp and is declared here as well.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// One table of the face: offset absolute within the file data, 0 and 0 when
// the table is missing or failed its checks.
struct VFontTable {
  uint32_t offset;
  uint32_t length;
};

enum : uint8_t { Vertex_Move = 0, Vertex_Line = 1, Vertex_Curve = 2 };

// One outline point in font units. A Vertex_Curve point is the control point
// of a quadratic curve that ends at the next vertex (always a Vertex_Line).
struct VGlyphVertex {
  int16_t x;
  int16_t y;
  uint8_t type;
};

// The parsed face; a plain record pointing into data that its owner keeps
// alive. Zero-initialise it before Init or use Init's result only.
struct VFontFace {
  const uint8_t* data;
  int32_t size;
  int32_t fontStart;
  int32_t numGlyphs;  // 65535 without a usable maxp
  int32_t indexToLocFormat;
  VFontTable loca, head, glyf, hhea, hmtx, kern, cmap, sbix, COLR, CPAL, CBLC, CBDT;
  uint32_t indexMap;        // absolute offset of the chosen cmap subtable
  uint32_t indexMapLength;  // from its start to the end of the cmap table
  int32_t indexMapFormat;   // 4, 6 or 12

  [[nodiscard]] bool Init(const uint8_t* fontData, int32_t start, int32_t dataSize);

  int FindGlyphIndex(int32_t codePoint) const;
  // Absolute offset of the glyph's glyf data, or -1 (also for an empty glyph).
  [[nodiscard]] int32_t GlyphOffset(int glyph, int32_t* outLength) const;
  // Vertex count; *out gets an array from velmo::malloc that the caller frees
  // (null when the count is 0). depth counts composite nesting (start at 0).
  int GlyphShape(int glyph, VGlyphVertex** out, int depth = 0) const;
  void GlyphHMetrics(int glyph, int* advance, int* leftSideBearing) const;
  void CodepointHMetrics(int32_t codePoint, int* advance, int* leftSideBearing) const;
  int KernAdvance(int32_t codePoint1, int32_t codePoint2) const;
  void VMetrics(int* ascent, int* descent, int* lineGap) const;
  float ScaleForPixelHeight(float pixelHeight) const;
  int UnitsPerEm() const;

  // Layer count of the glyph's COLR record (0 without one). With output
  // arrays, up to max (glyph, palette index) pairs are copied.
  int ColrLayers(int glyph, uint16_t* layerGlyphs, uint16_t* paletteIndices, int max) const;
  // The colour of a palette entry of the first palette as stored: blue,
  // green, red, alpha.
  bool CpalColor(int entry, uint8_t out[4]) const;
  const uint8_t* SbixPng(int glyph, int wantedPpem, int32_t* outLength, int* outStrikePpem,
                         int* originX, int* originY) const;
  const uint8_t* CbdtPng(int glyph, int wantedPpem, int32_t* outLength, int* outStrikePpem,
                         int* width, int* height, int* bearingX, int* bearingY) const;

  // Rasteriser: an 8-bit coverage bitmap (rows top-down) from velmo::malloc,
  // with its top-left corner at (*xoff, *yoff) from the glyph origin on the
  // baseline (y downward); null when the glyph has no pixels.
  uint8_t* GlyphBitmap(float scaleX, float scaleY, int glyph, int* width, int* height,
                       int* xoff, int* yoff) const;
  uint8_t* CodepointBitmap(float scaleX, float scaleY, int32_t codePoint, int* width,
                           int* height, int* xoff, int* yoff) const;
};

// Offset of face index in a file or collection, -1 when there is none.
[[nodiscard]] int32_t FontOffsetForIndex(const uint8_t* data, int index, int32_t size);
// Absolute offset of the table with that tag (and *outLength), 0 when absent
// or when its record does not fit the data.
[[nodiscard]] uint32_t FindFontTable(const uint8_t* data, int32_t fontStart, int32_t size, const char* tag,
                       uint32_t* outLength);

// Edges of a flattened outline, in bitmap pixels with y downward.
struct VGlyphEdge {
  float x0, y0, x1, y1;
};

enum : int { GlyphEdgeLimit = 65536 };

void FreeGlyphBitmap(void* bitmap);
// Device edges of an outline: (x * sx + shiftX, shiftY - y * sy). Null (and
// *outCount 0) when there are none.
VGlyphEdge* BuildGlyphEdges(const VGlyphVertex* vertices, int count, float scaleX, float scaleY,
                            float shiftX, float shiftY, int* outCount);
void AddGlyphEdge(VGlyphEdge** edges, int* count, int* capacity, float x0, float y0, float x1,
                  float y1);
void FlattenQuadratic(VGlyphEdge** edges, int* count, int* capacity, float x0, float y0, float cx,
                      float cy, float x1, float y1, int depth);
// Non-zero winding scan conversion with 4 x 4 samples per pixel into a zeroed
// width x height bitmap.
void RasterizeEdges(uint8_t* bitmap, int width, int height, const VGlyphEdge* edges, int count);

// Colour glyphs: images of width x height pixels in the order blue, green,
// red, alpha (not premultiplied), from velmo::malloc; null when none.
[[nodiscard]] uint8_t* RenderColrGlyph(const VFontFace* face, int glyph, float scale, int* width, int* height,
                         int* xoff, int* yoff, bool* foregroundOnly);
[[nodiscard]] uint8_t* RenderSbixGlyph(const VFontFace* face, int glyph, float scale, float baselineShift,
                         int* width, int* height, int* xoff, int* yoff);
[[nodiscard]] uint8_t* RenderCbdtGlyph(const VFontFace* face, int glyph, float scale, int* width, int* height,
                         int* xoff, int* yoff);
uint8_t* DecodeBitmapGlyph(const uint8_t* png, int32_t length, float factor, int* width,
                           int* height);
// Area-weighted box filter from RGBA to BGRA.
void ResampleBoxBgra(const uint8_t* rgba, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                     int dstHeight);

}  // namespace velmo
