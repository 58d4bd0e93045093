// The pieces of the AV1 deblocking loop filter (Av1LoopFilterFrame in
// VAv1PostFilter.h runs them over a frame): the per-pass chunk functions a
// worker pool may run, the edge strength of one 4x4 position, and the filter
// across one edge at one sample.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;

// One pass over one plane, as handed to the pool's chunk functions.
struct Av1LoopFilterPass {
  Av1CodecState* state;
  int32_t plane;
  int32_t pass;     // 0: vertical edges, 1: horizontal edges
  int32_t rowStep;  // in 4x4 luma units: 1, or 2 for a subsampled chroma direction
  int32_t colStep;
  // Without loop-filter deltas in the blocks and without segmentation every
  // intra block has the same strength: intraUniform, and the level with its
  // limits in intraLevel (lvl, limit, blimit, thresh). Av1LoopFilterFrame
  // sets them; false makes every edge look its strength up.
  bool intraUniform;
  int32_t intraLevel[4];
};

// Chunk functions (user is an Av1LoopFilterPass). A vertical-edge item k is
// the 4x4 row k x rowStep with all its columns; a horizontal-edge item k is
// the 4x4 column k x colStep with all its rows. A chunk reads and writes only
// the samples of its own rows (columns), so chunks may run concurrently.
void Av1LoopFilterVerticalEdges(void* pass, int32_t begin, int32_t end);
void Av1LoopFilterHorizontalEdges(void* pass, int32_t begin, int32_t end);

// The strength of the edge owned by the block at 4x4 luma position
// (row, col): its level (0: not filtered) with the limits derived from it
// and the frame's sharpness, all at 8 bits.
void Av1LoopFilterLevel(const Av1CodecState* s, int32_t row, int32_t col, int32_t plane, int32_t pass,
                        int32_t* lvl, int32_t* limit, int32_t* blimit, int32_t* thresh);

// Filters across one edge at sample (x, y) of the plane: (dx, dy) is (1, 0)
// across a vertical edge and (0, 1) across a horizontal one; filterSize (4, 8
// or 16) bounds the filter length.
void Av1LoopFilterSample(Av1CodecState* s, int32_t x, int32_t y, int32_t plane, int32_t limit, int32_t blimit,
                         int32_t thresh, int32_t dx, int32_t dy, int32_t filterSize);

}  // namespace velmo
