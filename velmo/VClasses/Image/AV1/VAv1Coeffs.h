// Coefficient reading for one AV1 transform block (the AV1 standard's
// coeffs syntax with transform_type, compute_tx_type, get_tx_set, get_scan
// and the all_zero, dc_sign and coeff_br contexts).
//
// Bit-exact with the standard for every conforming stream. Two bounds of our
// own keep hostile tile data harmless: the end of block is capped at segEob,
// and a Golomb prefix stops after 20 zero bits (the value is then masked to
// 20 bits as every level is). Nothing here fails: reads past the tile give
// zero bits and the tile's end check rejects such a tile.
#pragma once
#include <stdint.h>
#include "VAv1State.h"
#include "VAv1Symbol.h"

namespace velmo {

// Transform types, in the row order of the standard's transform-set table.
enum : int32_t {
  DCT_DCT = 0,
  ADST_DCT = 1,
  DCT_ADST = 2,
  ADST_ADST = 3,
  FLIPADST_DCT = 4,
  DCT_FLIPADST = 5,
  FLIPADST_FLIPADST = 6,
  ADST_FLIPADST = 7,
  FLIPADST_ADST = 8,
  IDTX = 9,
  V_DCT = 10,
  H_DCT = 11,
  V_ADST = 12,
  H_ADST = 13,
  V_FLIPADST = 14,
  H_FLIPADST = 15,
};

// Transform classes of get_tx_class (the layout of Sig_Ref_Diff_Offset).
enum Av1TxClass : int32_t { TX_CLASS_2D = 0, TX_CLASS_HORIZ = 1, TX_CLASS_VERT = 2 };

// Transform sets of get_tx_set: 0 TX_SET_DCTONLY; 1..3 INTER_1..3 for inter
// blocks, 1..2 INTRA_1..2 for intra blocks.
enum : int32_t { TX_SET_DCTONLY = 0 };

// The result of Av1GetScan: exactly one of the pointers is set. Scans of up
// to 256 positions are bytes, the 512- and 1024-entry ones 16-bit.
struct Av1Scan {
  const uint8_t* scan8;
  const uint16_t* scan16;
  int32_t At(int32_t c) const { return scan8 ? scan8[c] : scan16[c]; }
};

// Where the nonzero coefficients of a transform block lie: every one is in
// rows 0..rows-1 and columns 0..cols-1 of the (at most 32 x 32) coefficient
// block, position row * tw + column. rows == cols == 1: the DC alone.
struct Av1CoeffExtent {
  int32_t rows;
  int32_t cols;
};

// coeffs(plane, startX, startY, txSz) for the current block (state->block):
// startX, startY in samples of the plane. Fills Quant[0..segEob) and
// PlaneTxType, writes TxTypes (luma) and the plane's level and dc
// contexts, and returns eob (0..segEob). With extent, also says where the
// nonzero coefficients lie (0 x 0 when eob is 0).
[[nodiscard]] int32_t Av1ReadCoeffs(Av1CodecState* state, Av1SymbolDecoder* d, int32_t plane, int32_t startX, int32_t startY,
                      int32_t txSz);
[[nodiscard]] int32_t Av1ReadCoeffs(Av1CodecState* state, Av1SymbolDecoder* d, int32_t plane, int32_t startX, int32_t startY,
                      int32_t txSz, Av1CoeffExtent* extent);

// transform_type(x4, y4, txSz) of a luma transform block: reads the type
// (or takes DCT_DCT) and writes it into TxTypes over the transform's units.
void Av1ReadTransformType(Av1CodecState* state, Av1SymbolDecoder* d, int32_t x4, int32_t y4, int32_t txSz);

// get_tx_set(txSz) for the current block (is_inter) and reduced_tx_set.
int32_t Av1GetTxSet(const Av1CodecState* state, int32_t txSz);

// get_scan(txSz) for the transform type txType.
Av1Scan Av1GetScan(int32_t txSz, int32_t txType);

// get_tx_class(txType).
int32_t Av1GetTxClass(int32_t txType);

// compute_tx_type(plane, txSz, x4, y4) for the current block; for luma it
// reads TxTypes, so the luma type must have been read first.
int32_t Av1ComputeTxType(const Av1CodecState* state, int32_t plane, int32_t txSz, int32_t x4, int32_t y4);

// The contexts of all_zero (0..12), dc_sign (0..2) and coeff_br (0..20).
// x4, y4, w4, h4 in the plane's 4x4 units; Av1CoeffBrCtx reads the
// coefficient levels written so far at pos = row * tw + column.
int32_t Av1AllZeroCtx(const Av1CodecState* state, int32_t plane, int32_t x4, int32_t y4, int32_t txSz);
int32_t Av1DcSignCtx(const Av1CodecState* state, int32_t plane, int32_t x4, int32_t y4, int32_t w4, int32_t h4);
int32_t Av1CoeffBrCtx(const int32_t* Quant, int32_t txSz, int32_t txType, int32_t pos);

// get_coeff_base_ctx for coeff_base (not the end-of-block position): 0..41.
int32_t Av1CoeffBaseCtx(const int32_t* Quant, int32_t txSz, int32_t txType, int32_t pos);

}  // namespace velmo
