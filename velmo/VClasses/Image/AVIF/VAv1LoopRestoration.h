// The restoration filters of one 4x4 luma area (or its chroma share), as
// Av1LoopRestorationFrame drives them. Each reads its source samples with the
// stripe rule: columns clamped to 0..planeEndX, rows to 0..planeEndY; rows
// above stripeStartY (at most two of them) and below stripeEndY (at most two)
// come from the deblocked frame buffer, rows inside the stripe from the
// filtered (CDEF, upscaled) buffer. Exposed for unit tests.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;

// The Wiener filter of unit (unitRow, unitCol) over the w x h samples at
// (x, y) of plane (w <= 32, h <= 16, y even, all in one stripe and unit),
// written into out (a plane with the plane's stride).
void Av1WienerFilter(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x, int32_t y,
                     int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                     int32_t stripeEndY, uint16_t* out);
// The self-guided filter of the unit, the same way.
void Av1SelfGuidedFilter(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x,
                         int32_t y, int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                         int32_t stripeEndY, uint16_t* out);
// One pass (0 or 1) of the self-guided filter with parameter set `set`:
// out[i * 4 + j] for i < h, j < w (w, h <= 4). Nothing is written when the
// pass's radius is 0.
void Av1BoxFilter(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t set,
                  int32_t pass, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY, int32_t stripeEndY,
                  int32_t out[16]);

// The standard's self-guided parameter sets: Sgr_Params[set][k], k = r0, e0,
// r1, e1.
int32_t Av1SgrParam(int32_t set, int32_t k);

}  // namespace velmo
