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
// (x, y) of plane (w <= 32, h <= 64, y even, all in one stripe and unit),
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

// The largest area the Wiener filter takes at once, and the most rows of it
// one self-guided pass takes.
constexpr int32_t kAv1WienerMaxW = 32;
constexpr int32_t kAv1WienerMaxH = 64;
constexpr int32_t kAv1SgrMaxH = 16;

// The AVX2 form of the Wiener filter's horizontal and vertical passes over
// an area of w x h samples (w <= kAv1WienerMaxW, h <= kAv1WienerMaxH): win
// holds its source window (h + 6 rows of winStride samples, the area at row
// 3, column 3; each row has kAv1WienerMaxW + 6 samples, 0 past the w + 6
// the area reads); hTap and vTap are the 7-tap filters (each summing to
// 128). Writes the w x h samples at out. Only for processors with AVX2 and
// its register state enabled by the system.
void Av1WienerPassesAvx2(const uint16_t* win, int32_t winStride, int32_t w, int32_t h, const int32_t hTap[7],
                         const int32_t vTap[7], int32_t bitDepth, uint16_t* out, int64_t outStride);

// The AVX2 form of one self-guided pass (radius r, not 0; pass 0 or 1) at
// 8 or 10 bits over an area of w x h samples (w <= kAv1WienerMaxW, h <=
// kAv1SgrMaxH, the area starting on an even row): win as for
// Av1WienerPassesAvx2 (kAv1WienerMaxW + 8 samples per row, 0 past the w + 6
// the area reads), scale and oneOverN the pass's constants, aTable the 256
// values of A by z. Writes out[i * outStride + j] for i < h and j < w
// rounded up to 8 (outStride at least that). Only for processors with AVX2
// and its register state enabled by the system.
void Av1BoxPassAvx2(const uint16_t* win, int32_t winStride, int32_t w, int32_t h, int32_t r, int32_t scale,
                    int32_t oneOverN, int32_t pass, int32_t bitDepth, const int32_t* aTable, int32_t* out,
                    int32_t outStride);

}  // namespace velmo
