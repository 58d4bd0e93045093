// The pieces of AV1 CDEF (constrained directional enhancement filter) below
// Av1CdefFrame (VAv1PostFilter.h): the row worker, the direction search and
// the 8x8 block filter. Positions are in 4x4 luma units; every function reads
// the frame buffers (deblocked) and writes only the filtered buffers.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;

// What one run of Av1CdefRows needs besides the item range.
struct Av1CdefRowJob {
  Av1CodecState* state;
  int32_t step4;       // 8x8 blocks are 2 units apart
  int32_t coeffShift;  // BitDepth - 8
  int32_t mask64;      // clears a unit coordinate down to its 64x64 area
  bool inPlace;        // filter the frame buffers themselves (one run over all rows only)
};

// Worker-pool chunk function (user = Av1CdefRowJob*): item k is the row of
// 8x8 blocks at unit row 2k. Every block is copied into the filtered
// buffers, then filtered there unless its 64x64 area has no CDEF index or
// all four of its units are skipped. (A run with inPlace filters the frame
// buffers instead; it must cover every row from 0, in order.)
void Av1CdefRows(void* user, int32_t begin, int32_t end);

// The last step of the direction search: the direction of the largest cost
// (the first of equals) and the block's variance from it and its opposite.
inline int32_t Av1CdefBestDirection(const int32_t cost[8], int32_t* var) {
  int32_t best = 0, dir = 0;
  for (int32_t i = 0; i < 8; ++i) {
    if (cost[i] > best) {
      best = cost[i];
      dir = i;
    }
  }
  *var = (best - cost[(dir + 4) & 7]) >> 10;
  return dir;
}

// Direction (0..7) of the 8x8 luma block at unit (row, col) and, in *var,
// the strength of that direction over its orthogonal.
int32_t Av1CdefDirection(const Av1CodecState* s, int32_t row, int32_t col, int32_t* var);
// The same search one sample at a time over the 8x8 block at src: the
// reference the lane form is held to.
int32_t Av1CdefDirectionScalar(const uint16_t* src, int32_t stride, int32_t bitDepth, int32_t* var);

// Filters the part of the 8x8 luma block at unit (row, col) that lies in
// plane (8x8 samples, or 8x8 shifted down by the chroma subsampling) from
// the frame buffer into the filtered buffer. priStr and secStr are already
// scaled to the bit depth; taps outside the frame's 4x4 grid are left out.
void Av1CdefFilter(Av1CodecState* s, int32_t plane, int32_t row, int32_t col, int32_t priStr, int32_t secStr,
                   int32_t damping, int32_t dir);

// The taps of one block in a strip of unfiltered samples (samples outside
// the frame's grid marked 0x8000): offsets from the sample, weights (one for
// primary taps 0 and 1, one for 2 and 3; one for secondary taps 0..3, one
// for 4..7), and the strengths (scaled to the bit depth) with their damping
// shifts.
struct Av1CdefTaps {
  int32_t priOff[4], secOff[8];
  int16_t priW[4], secW[8];
  int16_t priStr, secStr;
  int32_t priAdj, secAdj;
};

// The AVX2 form of the strip filter: the w x h block (w = 8 with h even, or
// w = 4 with h a multiple of 4) at src in its strip into dst. Only for
// processors with AVX2 and its register state enabled by the system.
void Av1CdefStripBlockAvx2(const uint16_t* src, int32_t srcStride, uint16_t* dst, int64_t dstStride, int32_t w,
                           int32_t h, const Av1CdefTaps& taps);

// The AVX2 form of the lane direction search of the 8x8 block at src
// (samples shifted down by `shift` to 8 bits): the direction and var.
// Only for processors with AVX2 and its register state enabled by the
// system.
int32_t Av1CdefDirectionAvx2(const uint16_t* src, int32_t stride, int32_t shift, int32_t* var);

#ifdef VELMO_TEST_HOOKS
// Test builds only: true makes Av1CdefFrame filter block by block through
// Av1CdefFilter (always into the filtered buffers), the reference of the
// strip form; false restores the strip form.
void Av1TestForceCdefByBlock(bool on);
#endif

}  // namespace velmo
