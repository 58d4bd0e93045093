// Partition and mode coding of the still-image encoder: every superblock is
// split to 8x8 blocks; each block picks one of five intra modes by a
// distortion measure, writes its mode info and residual, and is
// reconstructed into the codec state as a decoder would.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;
struct Av1RangeEncoder;

// Source planes of the encoder: 16-bit samples padded to whole 8x8 luma
// blocks; planes[1..2] null for a monochrome (alpha) frame. Each plane may
// hold only some of its rows: planes[p] points at row firstRow[p], and the
// block coder reads only rows it holds (those of the superblock row being
// coded).
struct Av1EncSource {
  const uint16_t* planes[3];
  int32_t strides[3];   // in samples
  int32_t firstRow[3];  // the plane's row at planes[p]
};

// Codes the partition of the square block bSize at (miRow, miCol) and every
// block inside it (BLOCK_64X64 from the frame driver).
void Av1EncodePartition(Av1CodecState* state, Av1RangeEncoder* e, const Av1EncSource& src, int32_t miRow,
                        int32_t miCol, int32_t bSize, int32_t dcQ, int32_t acQ);
// Codes one 8x8 block.
void Av1EncodeBlock(Av1CodecState* state, Av1RangeEncoder* e, const Av1EncSource& src, int32_t miRow,
                    int32_t miCol, int32_t dcQ, int32_t acQ);

#ifdef VELMO_TEST_HOOKS
// Test builds only: the block coder's own prediction of an n x n block
// (inside the plane's 4x4 grid) at sample (x, y) of a plane of the state,
// into pred (row stride n): for n = 8 of DC_PRED, V_PRED, H_PRED,
// SMOOTH_PRED or PAETH_PRED (the luma candidates, in the build the search
// takes), for n = 4 of DC_PRED (4:2:0 chroma). It must equal what
// Av1PredictIntra stores for the block.
void Av1TestEncPredictCandidate(const Av1CodecState* state, int32_t plane, int32_t x, int32_t y, int32_t n,
                                bool haveLeft, bool haveAbove, int32_t mode, uint16_t* pred);
#endif

}  // namespace velmo
