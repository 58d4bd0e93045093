// AV1 inter prediction (AV1 spec 7.11.3): motion vector scaling, block inter
// prediction from one reference frame, compound averaging or distance
// weighting of two predictions and the smooth inter-intra blend, with the
// two-dimensional 8-tap sub-sample convolution of the unscaled case in a
// scalar form and an AVX2 form that give identical results.
//
// Not implemented: masked compound (COMPOUND_WEDGE and COMPOUND_DIFFWTD are
// averaged), wedge inter-intra (the smooth weights are always used),
// overlapped block motion compensation, warped and global motion.
//
// Large work areas (two 128 x 128 predictions, the 264-row intermediate of
// the scaled path) live in the codec state's Av1InterScratch, never on the
// stack: decoding may run on small fiber stacks.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VAv1Block.h"

namespace velmo {

struct Av1CodecState;

// Bits of Av1CpuFeatures().
enum : int32_t { Av1Cpu_SSSE3 = 1, Av1Cpu_SSE41 = 2, Av1Cpu_AVX2 = 4 };

// The inter-intra blend weights of the intra sample by distance from the
// predicted edge (64 steps; this design's own curve, not the standard's
// Ii_Weights_1d).
extern const uint8_t kInterIntraSmoothWeights[64];

// Predicts the w x h block at (x, y) (samples of the plane) of plane `plane`
// into state->frameBuffers[plane]. ref0 and ref1 are reference frame numbers
// (LAST_FRAME 1 .. ALTREF_FRAME 7; 0 INTRA_FRAME, -1 none); the prediction
// is compound when ref1 > 0. mv0 and mv1 are packed vectors (Av1BlockInfo::Mv:
// row in the low 16 bits, column in the high 16 bits, 1/8 luma sample). The
// interpolation filters, compound type and weights and the inter-intra
// settings are the current block's (state->block). Nothing is done unless
// 1 <= w, h <= 128 and the block lies inside the plane's buffer.
void Av1PredictInter(Av1CodecState* state, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t ref0,
                     int32_t ref1, int32_t mv0, int32_t mv1);

// The prediction of the w x h block at (x, y) of `plane` from reference slot
// `slot` (0..7) with vector mv, into out (pitch w): final samples for a
// single prediction, values at the compound scale (16 x sample at 8 and 10
// bits, 4 x sample at 12 bits, unclamped) when isCompound. A missing
// reference (no slot table, an invalid slot, an absent plane, or sizes
// outside the ratios a conforming stream keeps: the reference more than
// twice or less than 1/16 of the frame either way) gives mid-grey at the
// output's scale. w and h must be 1..128.
void Av1BlockInterPrediction(Av1CodecState* state, int32_t slot, int32_t plane, int32_t x, int32_t y, int32_t w,
                             int32_t h, int32_t mv, bool isCompound, int16_t* out);

// The separable 8-tap filter of a w x h block (1..128 each; nothing is done
// otherwise): src points at the block's integer position in a plane of
// `stride` samples, fx and fy are one phase each of Subpel_Filters. The
// horizontal pass is rounded by round0 into 16-bit values (saturated), the
// vertical one by round1; a single prediction is then rounded by postShift
// and clamped to the bit depth, a compound one is stored as it is
// (saturated to 16 bits). The caller guarantees that 3 samples to the left,
// 4 to the right, 3 rows above and 4 rows below the block are readable.
// Runs the AVX2 form where Av1CpuFeatures() reports AVX2 and 8 <= w.
void Av1Convolve8(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t w, int32_t h, const int16_t fx[8],
                  const int16_t fy[8], int32_t round0, int32_t round1, int32_t postShift, bool isCompound,
                  int32_t bitDepth);
// The AVX2 form: the same arguments and results for 8 <= w <= 128 and
// 1 <= h <= 128 (other sizes go to the scalar form). Only for processors with
// AVX2 and its register state enabled by the system.
void Av1Convolve8Avx2(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t w, int32_t h,
                      const int16_t fx[8], const int16_t fy[8], int32_t round0, int32_t round1, int32_t postShift,
                      bool isCompound, int32_t bitDepth);
// The scalar form, the reference the AVX2 form is held to.
void Av1Convolve8Scalar(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t w, int32_t h,
                        const int16_t fx[8], const int16_t fy[8], int32_t round0, int32_t round1, int32_t postShift,
                        bool isCompound, int32_t bitDepth);

// The vector extensions this processor and system offer: Av1Cpu_SSSE3,
// Av1Cpu_SSE41, and Av1Cpu_AVX2 only when the system saves the YMM state,
// as CpuHasFeature reports them.
int32_t Av1CpuFeatures();

}  // namespace velmo
