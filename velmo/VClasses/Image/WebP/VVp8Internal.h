// Internals of the VP8 key-frame decoder, shared with its tests.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// The decoded planes cropped to the picture: Y is width x height, U and V are
// ((width + 1) / 2) x ((height + 1) / 2), each stored without padding.
struct Vp8Planes {
  int width = 0;
  int height = 0;
  VBytes y, u, v;
};

// Decodes a "VP8 " chunk payload to its planes, with or without the loop
// filter. Fails exactly where Vp8DecodeKeyFrame fails.
[[nodiscard]] bool Vp8DecodePlanes(const uint8_t* data, int size, bool loopFilter, Vp8Planes& out);

// RFC 6386 section 14.3 / 14.4 inverse transforms (raster order in and out).
void Vp8InverseWht(const int16_t in[16], int16_t out[16]);
void Vp8InverseDct(const int16_t in[16], int16_t out[16]);
// dst (4x4) = clamp(pred + inverse DCT of coeffs), as the reconstruction does.
void Vp8AddResidue(const uint8_t* pred, int predStride, const int16_t coeffs[16], uint8_t* dst, int stride);

// Loop filter pieces (RFC 6386 section 15). `p` points at q0; `step` is the
// distance between the samples across the edge.
void Vp8FilterSimple(uint8_t* p, int step, int limit);
bool Vp8FilterMask(int p3, int p2, int p1, int p0, int q0, int q1, int q2, int q3, int e, int i);
void Vp8FilterMbEdge(uint8_t* p, int step, int e, int i, int t);
void Vp8FilterSubblockEdge(uint8_t* p, int step, int e, int i, int t);

// Per-macroblock filter parameters from its level (1..63) and the sharpness.
struct Vp8FilterParams {
  int interior;   // I
  int hevThresh;  // T
  int edge;       // E (macroblock edges use E + 4)
};
Vp8FilterParams Vp8FilterParamsFor(int level, int sharpness);

// One pixel of the YUV to RGB conversion in its two arithmetic forms.
void Vp8YuvToRgb13(int y, int u, int v, uint8_t rgb[3]);
void Vp8YuvToRgb16(int y, int u, int v, uint8_t rgb[3]);

// One row of the conversion to RGBA (alpha 255): 4:2:0 chroma, the 13-bit
// form in groups of eight pixels and the 16-bit form for the rest. The plain
// form is the reference for the SSE2 one; both give the same bytes.
void Vp8YuvRowToRgba(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* dst);
void Vp8YuvRowToRgbaPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* dst);

// The SSE2 loop filter over sixteen positions of one edge: positions 0..7
// start at `a`, 8..15 at `b` (each pointing at q0), one `stride` apart.
// acrossColumns: the edge is vertical (p3..q3 run along a row); otherwise
// horizontal (they run down a column). kind 0 simple (limit e), 1 macroblock
// edge, 2 inner edge; same bytes as the per-sample functions above.
void Vp8FilterEdgeSse2(uint8_t* a, uint8_t* b, int stride, bool acrossColumns, int kind, int e, int i, int t);

}  // namespace velmo
