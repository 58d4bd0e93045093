// VPictureScaler: a B, G, R, A picture resampled to another size on the CPU
// with the bilinear filter OpenGL applies to one mip level of a texture
// clamped to its edge, so that a picture drawn scaled can be drawn as a copy
// of pixels scaled once here.
//
// Sampling: destination pixel (x, y) of a dstW x dstH picture reads the
// source at u = (x + 0.5) * srcW / dstW - 0.5 (v likewise). u is rounded to
// the nearest 1/256 of a texel, halves up (U = floor(256 u + 1/2), exact
// integer arithmetic); the neighbours are floor(U / 256) and the next column,
// clamped to 0..srcW - 1, and the next column's weight is U mod 256 out of
// 256 (the 8-bit weights GPUs and Mesa's llvmpipe use; flooring instead of
// rounding puts llvmpipe's pixels up to 3 away). Each channel is
//   (sum of p[row][col] * wRow * wCol + 32768) >> 16
// over the four neighbours: the exact weighted sum rounded to the nearest
// integer (halves up), which keeps every result within 1 of what GL draws.
// Channels are scaled independently as stored (no premultiplication), which
// is what GL does for an opaque picture.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

class VPictureScaler {
 public:
  // Precomputes the taps of every destination column and row for a
  // srcW x srcH picture shown at dstW x dstH. False (and nothing prepared)
  // when a size is not positive or above 65535, or memory runs out.
  bool Prepare(int srcW, int srcH, int dstW, int dstH);
  bool IsPrepared() const { return dstWidth > 0; }
  int SourceWidth() const { return srcWidth; }
  int SourceHeight() const { return srcHeight; }
  int DestWidth() const { return dstWidth; }
  int DestHeight() const { return dstHeight; }

  // Computes the w x h destination pixels at (x, y) into out (rows
  // outRowBytes apart, B, G, R, A). src is the source picture's top-left
  // pixel, its rows srcRowBytes apart. False (nothing written) when the
  // rectangle is empty or leaves the destination, or scratch memory runs
  // out.
  bool ScaleRect(const uint8_t* src, size_t srcRowBytes, int x, int y, int w, int h, uint8_t* out,
                 size_t outRowBytes);

  // The destination columns (rows) whose value reads a source column (row)
  // in [s0, s1): [*d0, *d1). False when there is none. A changed source
  // rectangle changes at most the destination rectangle these give.
  bool ColumnsReading(int s0, int s1, int* d0, int* d1) const;
  bool RowsReading(int s0, int s1, int* d0, int* d1) const;

  // The portable code instead of the SSE2 one (tests compare the two).
  bool portable = false;

 private:
  struct Taps {
    int32_t first;   // clamped left (upper) neighbour
    int32_t second;  // clamped right (lower) neighbour
    int32_t weight;  // of the second, 0..255 out of 256
  };
  static bool BuildTaps(int src, int dst, VBytes* out);
  static bool Span(const VBytes& taps, int count, int s0, int s1, int* d0, int* d1);
  void ScaleRowPortable(const uint8_t* row0, const uint8_t* row1, int wy, int x, int w, uint8_t* out);
  void ScaleRowSse2(const uint8_t* row0, const uint8_t* row1, int wy, int x, int w, uint8_t* out);

  int srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
  VBytes columns;  // Taps per destination column
  VBytes rows;     // Taps per destination row
  VBytes columnOffsets;  // SSE2: per column, byte offsets of both neighbours in the row scratch
  VBytes columnWeights;  // SSE2: per column, 8 x int16 (256 - w, w) pairs
  VBytes scratch;  // one row of vertically blended source pixels
};

}  // namespace velmo
