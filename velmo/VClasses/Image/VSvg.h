// DecodeSvg: a small SVG rasteriser for icons. It scans the text for tags
// (no XML or CSS parser) and paints seven shapes (rect, circle, ellipse,
// line, polyline, polygon, path) with fill, stroke and stroke-width, taken
// from each shape or else from the root svg element. Fills are even-odd and
// not anti-aliased; strokes are distance-based with round ends and a
// one-pixel soft edge. Transforms, groups, style attributes, CSS, opacity,
// gradients, text, arcs and references are ignored: they draw nothing and
// do not fail the call. Named colours are a fixed set of 12 (not CSS's).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

struct SvgColor {
  uint8_t r, g, b, a;
  bool none;
};

// RGBA8, straight alpha, rows top-down, 256 to 2048 pixels on the longer
// side (viewBox, width and height decide; the aspect ratio is not kept when
// they disagree). False when data is null, len < 15, an output is missing,
// there is no "<svg" tag with a closing ">", or the canvas cannot be had.
[[nodiscard]] bool DecodeSvg(const uint8_t* data, int len, int* width, int* height, VBytes* rgba);

// The first n bytes equal after ASCII lower-casing both sides.
bool SvgNameEquals(const char* text, const char* name, int n);
// The value of attribute `name` in the tag text [tagStart, tagEnd): a whole
// attribute name (start of tag or after white space), optional blanks, "=",
// blanks and a quote; the value runs to the matching quote or tagEnd.
[[nodiscard]] bool SvgFindAttribute(const char* tagStart, const char* tagEnd, const char* name, const char** value,
                      int* valueLength);
// The attribute as a number (units and "%" ignored); `fallback` when the
// attribute is missing or empty, 0 when it holds only separators.
float SvgAttributeNumber(const char* tagStart, const char* tagEnd, const char* name, float fallback);
// "none", "#rgb", "#rrggbb" (further digits ignored) or one of the 12 names;
// anything else gives `fallback`.
SvgColor SvgParseColor(const char* text, int length, SvgColor fallback);
int HexDigitValue(char ch);
// One number of path data; stops at the first character that cannot
// continue it. At the end of the data: 0, cursor unchanged.
float SvgPathNumber(const char** cursor, const char* end);
int ClampToInt(float x, int lo, int hi);

void SvgBlendPixel(uint8_t* canvas, int outW, int outH, int x, int y, SvgColor color, float coverage);
void SvgFillPolygon(uint8_t* canvas, int outW, int outH, const float* points, int count, SvgColor color);
void SvgStrokeSegment(uint8_t* canvas, int outW, int outH, float x0, float y0, float x1, float y1,
                      float halfWidth, SvgColor color);

}  // namespace velmo
