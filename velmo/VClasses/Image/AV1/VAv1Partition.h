// decode_partition and decode_block of AV1 tile data: the split of each
// superblock into coding blocks and the decoding of one block (position and
// neighbours, mode info, palette tokens, transform size, the per-4x4 maps,
// residual). The per-4x4 maps are written for every unit the block covers,
// including units past MiCols or MiRows, which the maps' rounding holds.
#pragma once
#include <stdint.h>
#include "VAv1State.h"
#include "VAv1Symbol.h"

namespace velmo {

// r and c in 4x4 luma units, bSize a block size.
void Av1DecodePartition(Av1CodecState* s, Av1SymbolDecoder* d, int32_t r, int32_t c, int32_t bSize);
void Av1DecodeBlock(Av1CodecState* s, Av1SymbolDecoder* d, int32_t r, int32_t c, int32_t subSize);

// is_inside: (row, col) lies in the current tile.
inline bool Av1IsInside(const Av1CodecState* s, int32_t row, int32_t col) {
  return col >= s->MiColStart && col < s->MiColEnd && row >= s->MiRowStart && row < s->MiRowEnd;
}

// get_above_tx_width and get_left_tx_height, in samples.
int32_t Av1AboveTxWidth(const Av1CodecState* s, int32_t row, int32_t col);
int32_t Av1LeftTxHeight(const Av1CodecState* s, int32_t row, int32_t col);

}  // namespace velmo
