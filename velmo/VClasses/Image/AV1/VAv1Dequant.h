// AV1 dequantisation (AV1 spec 7.12.2 and step 1 of 7.12.3): the quantizer
// lookups, the block's qindex, the quantizer-matrix level and the
// dequantisation of one transform block's coefficients.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;

// dc_q(b) and ac_q(b): Dc_Qlookup / Ac_Qlookup[(bitDepth - 8) >> 1][clip(b)],
// b clipped to 0..255. bitDepth is 8, 10 or 12.
int32_t Av1DcQ(int32_t bitDepth, int32_t b);
int32_t Av1AcQ(int32_t bitDepth, int32_t b);

// get_qindex(ignoreDeltaQ, segmentId): base_q_idx, or CurrentQIndex when
// delta_q_present and not ignoreDeltaQ, plus the segment's SEG_LVL_ALT_Q
// data (clipped to 0..255) when segmentation enables that feature.
int32_t Av1GetQIndex(const Av1CodecState* state, bool ignoreDeltaQ, int32_t segmentId);
// get_dc_quant(plane) and get_ac_quant(plane) for the block's segment, with
// the plane's delta (DeltaQYDc; DeltaQUDc/DeltaQUAc; DeltaQVDc/DeltaQVAc).
int32_t Av1GetDcQuant(const Av1CodecState* state, int32_t plane, int32_t segmentId);
int32_t Av1GetAcQuant(const Av1CodecState* state, int32_t plane, int32_t segmentId);
// SegQMLevel[plane][segmentId] with using_qmatrix, else 15 (no matrix).
int32_t Av1QmLevel(const Av1CodecState* state, int32_t plane, int32_t segmentId);

// Dequantises the coefficients quant (position row * tw + column, tw =
// min(w, 32)) of a transform block into dequant (row stride 64): only the
// top-left min(h, 32) x tw values are written. q is dcQ at (0, 0) and acQ
// elsewhere, scaled by Quantizer_Matrix[qmLevel][plane > 0] when qmLevel < 15
// and txType < IDTX (Round2(q * m, 5)); then (|coef * q| & 0xFFFFFF) /
// dqDenom with the sign restored, clipped to +-2^(bitDepth + 7).
void Av1Dequantize(const int32_t* quant, int32_t (*dequant)[64], int32_t txSz, int32_t txType, int32_t plane,
                   int32_t dcQ, int32_t acQ, int32_t qmLevel, int32_t bitDepth);
// The same for the top-left rows x cols values only (1 <= rows <= min(h, 32),
// 1 <= cols <= tw): the coefficients outside them are known to be zero, and
// the values of dequant outside them are left as they were.
void Av1DequantizeRegion(const int32_t* quant, int32_t (*dequant)[64], int32_t txSz, int32_t txType,
                         int32_t plane, int32_t dcQ, int32_t acQ, int32_t qmLevel, int32_t bitDepth, int32_t rows,
                         int32_t cols);

// dqDenom of a transform size: 2 for 32x32, 16x32, 32x16, 16x64, 64x16; 4 for
// 64x64, 32x64, 64x32; 1 otherwise.
int32_t Av1DqDenom(int32_t txSz);

}  // namespace velmo
