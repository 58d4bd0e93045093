// AV1 dequantisation (AV1 spec 7.12.2, 7.12.3 step 1).
#include "VAv1Dequant.h"

#include "VAv1Coeffs.h"
#include "VAv1State.h"

namespace velmo {
namespace {
#include "VAv1ReconTables.inc"
#include "VAv1Tables.inc"

constexpr int32_t kSegLvlAltQ = 0;
constexpr int32_t kAomQmBits = 5;

inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

inline int32_t DepthIndex(int32_t bitDepth) {
  const int32_t i = (bitDepth - 8) >> 1;
  return i < 0 ? 0 : (i > 2 ? 2 : i);
}

}  // namespace

int32_t Av1DcQ(int32_t bitDepth, int32_t b) { return Dc_Qlookup[DepthIndex(bitDepth)][Clip3(0, 255, b)]; }

int32_t Av1AcQ(int32_t bitDepth, int32_t b) { return Ac_Qlookup[DepthIndex(bitDepth)][Clip3(0, 255, b)]; }

int32_t Av1GetQIndex(const Av1CodecState* state, bool ignoreDeltaQ, int32_t segmentId) {
  const int32_t seg = segmentId & 7;
  const bool useDelta = !ignoreDeltaQ && state->delta_q_present;
  if (state->segmentation_enabled && state->FeatureEnabled[seg][kSegLvlAltQ]) {
    const int32_t data = state->FeatureData[seg][kSegLvlAltQ];
    return Clip3(0, 255, (useDelta ? state->CurrentQIndex : state->base_q_idx) + data);
  }
  return useDelta ? state->CurrentQIndex : state->base_q_idx;
}

int32_t Av1GetDcQuant(const Av1CodecState* state, int32_t plane, int32_t segmentId) {
  const int32_t delta = plane == 0 ? state->DeltaQYDc : (plane == 1 ? state->DeltaQUDc : state->DeltaQVDc);
  return Av1DcQ(state->seq.BitDepth, Av1GetQIndex(state, false, segmentId) + delta);
}

int32_t Av1GetAcQuant(const Av1CodecState* state, int32_t plane, int32_t segmentId) {
  const int32_t delta = plane == 0 ? 0 : (plane == 1 ? state->DeltaQUAc : state->DeltaQVAc);
  return Av1AcQ(state->seq.BitDepth, Av1GetQIndex(state, false, segmentId) + delta);
}

int32_t Av1QmLevel(const Av1CodecState* state, int32_t plane, int32_t segmentId) {
  if (!state->using_qmatrix) return 15;
  return Clip3(0, 15, state->SegQMLevel[plane < 0 ? 0 : (plane > 2 ? 2 : plane)][segmentId & 7]);
}

int32_t Av1DqDenom(int32_t txSz) {
  // By area: the sizes of 512 and 1024 samples with at least one 32-sample
  // side halve, those above 1024 quarter (TX_32X32 ... TX_64X16 as listed).
  const int32_t log2Area = Tx_Width_Log2[txSz] + Tx_Height_Log2[txSz];
  return log2Area >= 11 ? 4 : (log2Area >= 9 ? 2 : 1);
}

void Av1Dequantize(const int32_t* quant, int32_t (*dequant)[64], int32_t txSz, int32_t txType, int32_t plane,
                   int32_t dcQ, int32_t acQ, int32_t qmLevel, int32_t bitDepth) {
  const int32_t log2W = Tx_Width_Log2[txSz], log2H = Tx_Height_Log2[txSz];
  Av1DequantizeRegion(quant, dequant, txSz, txType, plane, dcQ, acQ, qmLevel, bitDepth, log2H > 5 ? 32 : 1 << log2H,
                      log2W > 5 ? 32 : 1 << log2W);
}

void Av1DequantizeRegion(const int32_t* quant, int32_t (*dequant)[64], int32_t txSz, int32_t txType,
                         int32_t plane, int32_t dcQ, int32_t acQ, int32_t qmLevel, int32_t bitDepth, int32_t rows,
                         int32_t cols) {
  const int32_t log2W = Tx_Width_Log2[txSz];
  const int32_t tw = log2W > 5 ? 32 : 1 << log2W;
  // dqDenom is 1, 2 or 4, and the magnitude is not negative: a shift.
  const int32_t denomShift = Av1DqDenom(txSz) >> 1;
  const int32_t hi = (1 << (bitDepth + 7)) - 1, lo = -(1 << (bitDepth + 7));
  const uint8_t* qm = nullptr;
  if (qmLevel >= 0 && qmLevel < 15 && txType < IDTX) qm = &Quantizer_Matrix[qmLevel][plane > 0][Qm_Offset[txSz]];
  // Only the low 24 bits of |coef * q| are kept, and those are the low 24
  // bits of |coef| * |q| modulo 2^32: the products stay in 32 bits.
  auto one = [&](int32_t c, int64_t q) -> int32_t {
    const uint32_t a = c < 0 ? 0u - uint32_t(c) : uint32_t(c);
    const uint32_t b = uint32_t(q < 0 ? -q : q);
    const int32_t mag = int32_t(((a * b) & 0xFFFFFFu) >> denomShift);
    const int32_t dq = (c < 0) != (q < 0) ? -mag : mag;
    return dq < lo ? lo : (dq > hi ? hi : dq);
  };
  auto scaled = [&](int64_t q, int32_t i, int32_t j) -> int64_t {
    return qm ? (q * qm[i * tw + j] + (1 << (kAomQmBits - 1))) >> kAomQmBits : q;
  };
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t* src = quant + i * tw;
    int32_t* dst = dequant[i];
    if (qm) {
      for (int32_t j = 0; j < cols; ++j) dst[j] = one(src[j], scaled(acQ, i, j));
    } else {
      for (int32_t j = 0; j < cols; ++j) dst[j] = one(src[j], acQ);
    }
  }
  dequant[0][0] = one(quant[0], scaled(dcQ, 0, 0));
}

}  // namespace velmo
