// The coefficient writer of the still-image encoder: the AV1 coeffs syntax
// of one transform block (all_zero, transform type, end of block, levels,
// signs, Golomb remainders), leaving the above/left level and dc contexts
// and the transform-type map as the decoder's coefficient reader would.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;
struct Av1RangeEncoder;

// Writes the coeffs syntax of the transform block at sample (x, y) of plane.
// levels: txSz's n x n signed levels, row-major; eob as Av1FwdTxQuant gives.
void Av1EncodeCoeffs(Av1CodecState* state, Av1RangeEncoder* e, int32_t plane, int32_t x, int32_t y,
                     int32_t txSz, const int32_t* levels, int32_t eob);

// get_coeff_base_ctx evaluated on the working level array (the state's
// coefficient array, min(|level|, 15) per position).
int32_t Av1EncCoeffBaseCtx(const int32_t* levels, int32_t txSz, int32_t txType, int32_t pos, int32_t c,
                           bool isEob);

}  // namespace velmo
