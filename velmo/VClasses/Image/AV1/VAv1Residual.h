// The residual walk of one AV1 coding block (the AV1 standard's residual,
// transform_tree, transform_block and reset_block_context): every transform
// block of the current block, in the standard's order (64x64 chunks, then
// planes, then raster or the inter transform tree), has its coefficients read
// unless the block is skipped, and records its transform size and decoded
// area.
//
// Intra transform blocks are predicted (palette, intra modes, chroma from
// luma) before their coefficients are read, and blocks with coefficients are
// reconstructed (dequantisation, inverse transform, adding the residual)
// right after, so later transform blocks predict from finished samples.
#pragma once
#include <stdint.h>
#include "VAv1State.h"
#include "VAv1Symbol.h"

namespace velmo {

// residual() of the current block (state->block).
void Av1Residual(Av1CodecState* state, Av1SymbolDecoder* d);

// transform_tree(startX, startY, w, h): luma of inter blocks, in luma samples.
void Av1TransformTree(Av1CodecState* state, Av1SymbolDecoder* d, int32_t startX, int32_t startY, int32_t w,
                      int32_t h);

// transform_block(plane, baseX, baseY, txSz, x, y): x and y in 4-sample
// units of the plane relative to the base.
void Av1TransformBlock(Av1CodecState* state, Av1SymbolDecoder* d, int32_t plane, int32_t baseX, int32_t baseY,
                       int32_t txSz, int32_t x, int32_t y);

// reset_block_context(bw4, bh4): zero level and dc contexts under a skipped block.
void Av1ResetBlockContext(Av1CodecState* state, int32_t bw4, int32_t bh4);

// BlockDecoded[plane][row][col] for row and col in -1..34, else 0.
uint8_t Av1BlockDecodedAt(const Av1CodecState* state, int32_t plane, int32_t row, int32_t col);

// get_tx_size(plane, txSz) of the current block: txSz for luma, the largest
// chroma transform (with a 64-sample side mapped to 32) otherwise.
int32_t Av1GetTxSize(const Av1CodecState* state, int32_t plane, int32_t txSz);

// find_tx_size(w, h): the transform size of w x h samples; TX_4X4 when none.
int32_t Av1FindTxSize(int32_t w, int32_t h);

}  // namespace velmo
