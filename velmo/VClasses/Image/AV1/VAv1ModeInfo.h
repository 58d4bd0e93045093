// The per-block syntax of AV1 intra frames before the residual: the mode
// info (intra_frame_mode_info), segment ids, skip, CDEF indices, quantiser
// and loop-filter deltas, transform sizes (uniform and recursive) and
// palettes with their colour-index maps. Each function is the AV1 standard's
// process of the same name over the codec state's current block
// (Av1CodecState::block) and the tile's symbol decoder; none of them fails:
// a read past the tile's data yields zero bits and the tile driver's end
// check rejects the tile.
#pragma once
#include <stdint.h>
#include "VAv1MvPred.h"
#include "VAv1State.h"
#include "VAv1Symbol.h"

namespace velmo {

// intra_frame_mode_info: the block's mode info in a key or intra-only frame.
// The caller has set the position, availability, RefFrame, skip_mode and
// interintra.
void Av1ReadIntraFrameModeInfo(Av1CodecState* s, Av1SymbolDecoder* d);

// intra_block_mode_info: an intra block of an inter frame (after is_inter).
// As the intra-frame form after its intra block copy flag, except that y_mode
// takes the CDF of the block's size group instead of the neighbours' modes.
void Av1ReadIntraBlockModeInfo(Av1CodecState* s, Av1SymbolDecoder* d);

// The intra block copy branch: the stack of Av1FindIntrabcStack, the
// predicted vector (entry 0, else entry 1, else the default that points one
// superblock up, or left past the delay when the row above is outside the
// tile) and the difference read with MvCtx 1 into Mv[0]. The vector is not
// validated: prediction clamps every source position to the frame's grid.
void Av1ReadIntrabcInfo(Av1CodecState* s, Av1SymbolDecoder* d);
// The predicted vector of the current intra block copy block from its stack.
int32_t Av1IntrabcPredictedMv(const Av1CodecState* s, const Av1MvStack& st);

// read_mv: the packed predicted vector plus the differences that mv_joint
// announces, each half added in 16 bits. mvCtx 0 for inter blocks, 1
// (MV_INTRABC_CONTEXT) for intra block copy.
[[nodiscard]] int32_t Av1ReadMv(Av1CodecState* s, Av1SymbolDecoder* d, int32_t pred, int32_t mvCtx = 0);
// read_mv_component: the signed difference of component comp (0 row,
// 1 column) in 1/8 sample; no fraction or high-precision symbol is read with
// force_integer_mv, and no high-precision one without
// allow_high_precision_mv.
[[nodiscard]] int32_t Av1ReadMvComponent(Av1CodecState* s, Av1SymbolDecoder* d, int32_t mvCtx, int32_t comp);

// read_segment_id: segment_id from the neighbours' ids (pred) and, unless
// skip is set, one symbol; clamped to 0..7.
void Av1ReadSegmentId(Av1CodecState* s, Av1SymbolDecoder* d);
// neg_deinterleave(diff, ref, max).
int32_t Av1NegDeinterleave(int32_t diff, int32_t ref, int32_t max);
void Av1ReadSkip(Av1CodecState* s, Av1SymbolDecoder* d);
void Av1ReadCdef(Av1CodecState* s, Av1SymbolDecoder* d);
void Av1ReadDeltaQIndex(Av1CodecState* s, Av1SymbolDecoder* d);
void Av1ReadDeltaLf(Av1CodecState* s, Av1SymbolDecoder* d);

// read_block_tx_size: TxSize and the block's InterTxSizes entries.
void Av1ReadBlockTxSize(Av1CodecState* s, Av1SymbolDecoder* d);
void Av1ReadTxSize(Av1CodecState* s, Av1SymbolDecoder* d, bool allowSelect);
void Av1ReadVarTxSize(Av1CodecState* s, Av1SymbolDecoder* d, int32_t row, int32_t col, int32_t txSz, int32_t depth);

// palette_mode_info: sizes and colours (allow_screen_content_tools, blocks
// of 8x8 and larger with sides up to 64).
void Av1ReadPaletteModeInfo(Av1CodecState* s, Av1SymbolDecoder* d);
// get_palette_cache: the above and left colours of the plane (0 Y, 1 U)
// merged ascending without repeats; returns the count (at most 16).
int32_t Av1GetPaletteCache(const Av1CodecState* s, int32_t plane, uint16_t cache[16]);
// palette_tokens: ColorMapY / ColorMapUV of a palette block.
void Av1ReadPaletteTokens(Av1CodecState* s, Av1SymbolDecoder* d);
// get_palette_color_context on a map of row stride 64: the context 0..4 and
// the colour order of the sample at (row, col) for a palette of n colours.
int32_t Av1GetPaletteColorContext(const uint8_t* colorMap, int32_t row, int32_t col, int32_t n, uint8_t colorOrder[8]);
// The same from the three neighbours directly (the map's values below n, as
// the colour-map reading keeps them): the context, and in top the colours
// that lead the order (those of the neighbours; topCount of them, at most
// 3); the order goes on with the other colours ascending.
int32_t Av1GetPaletteColorContextTop(const uint8_t* colorMap, int32_t row, int32_t col, uint8_t top[3],
                                     int32_t* topCount);
// colorOrder[symbol] of that order.
int32_t Av1PaletteOrderAt(const uint8_t top[3], int32_t topCount, int32_t symbol);

}  // namespace velmo
