// AV1 inverse transforms (AV1 spec 7.13): the one-dimensional DCT (4 to 64
// points), ADST (4, 8, 16), identity (4 to 32) and Walsh-Hadamard kernels, the
// two-dimensional inverse transform of one transform block with its row and
// column shifts and clamps, and the reconstruction step that dequantises a
// block, inverse-transforms it and adds it to the frame with the FLIPADST
// flips (7.12.3).
//
// Bit-exact with the standard for every stream that meets its range rules.
// Beyond them the kernels saturate every value they store to the signed r-bit
// range the standard names (where it only requires that the value fits), so
// hostile coefficients never overflow 32 bits. Rows and columns whose inputs
// are all zero are skipped; the flips are applied when the residual is added.
//
// Use from the residual walk (transform_block of AV1 spec 5.11.35): after the
// coefficients of a transform block are read into state->Quant (eob > 0), call
//   Av1Reconstruct(state, plane, startX, startY, txSz)
// which runs Av1Dequantize (VAv1Dequant.h), Av1InverseTransform2D and
// Av1AddResidual for state->PlaneTxType and the block's segment. Every
// function here keeps less than 1 KiB on the stack.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;
struct Av1CoeffExtent;

// One-dimensional kernels on T in place; r is the clamp range in bits: every
// stored value is saturated to [-(1 << (r - 1)), (1 << (r - 1)) - 1].
// Products are taken in 64 bits and rounded by Round2(., 12).
//
// The butterfly B(a, b, angle, flip) of AV1 spec 7.13.2.1.
void Av1InverseButterfly(int32_t* T, int32_t a, int32_t b, int32_t angle, int32_t flip, int32_t r);
// Inverse DCT of 2^n points, n = 2..6 (the array permutation included);
// other n leave T unchanged.
void Av1InverseDct(int32_t* T, int32_t n, int32_t r);
// The 8-point inverse DCT (equal to Av1InverseDct(T, 3, r)).
void Av1InverseDct8(int32_t* T, int32_t r);
// Inverse ADST of 2^n points, n = 2..4; other n leave T unchanged.
void Av1InverseAdst(int32_t* T, int32_t n, int32_t r);
// Inverse identity of 2^n points, n = 2..5 (scales 5793/4096, 2,
// 11586/4096, 4); other n leave T unchanged. It does not saturate.
void Av1InverseIdentity(int32_t* T, int32_t n);
// Inverse Walsh-Hadamard transform of 4 points, inputs pre-shifted by shift.
void Av1InverseWht(int32_t* T, int32_t shift);
// The ADST input and output array permutations (7.13.2.4, 7.13.2.5), n = 3
// or 4; the output permutation negates the odd outputs.
void Av1AdstInputPermute(int32_t* T, int32_t n);
void Av1AdstOutputPermute(int32_t* T, int32_t n);

// The two-dimensional inverse transform (7.13.3) of one transform block:
// reads the top-left min(h, 32) x min(w, 32) values of dequant (row stride
// 64), writes the top-left h x w values of residual (row stride 64). txSz is
// the standard's TX_ size (0..18), txType a transform type (DCT_DCT ..
// H_FLIPADST of VAv1Coeffs.h); lossless blocks
// (always 4x4) take the Walsh-Hadamard transform. bitDepth is 8, 10 or 12.
void Av1InverseTransformBlock(const int32_t (*dequant)[64], int32_t (*residual)[64], int32_t txSz,
                              int32_t txType, bool lossless, int32_t bitDepth);

// Adds the h x w residual to the plane at (x, y) with the flips of txType
// (FLIPADST_* upside down, *_FLIPADST mirrored), each sum clipped to
// 0..(1 << bitDepth) - 1. plane points at the plane's sample (0, 0); stride
// is in samples.
void Av1AddResidual(uint16_t* plane, int32_t stride, int32_t x, int32_t y, const int32_t (*residual)[64],
                    int32_t txSz, int32_t txType, int32_t bitDepth);

// The reconstruct process (7.12.3) for one transform block whose
// coefficients are in state->Quant: dequantises into state->Dequant (with
// the quantizer of segmentId and the plane's matrix), inverse-transforms into
// state->Residual (lossless when state->LosslessArray[segmentId]), and adds
// the residual to state->frameBuffers[plane] at (startX, startY), samples of
// the plane. txType is the block's PlaneTxType.
void Av1Reconstruct(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz,
                    int32_t txType, int32_t segmentId);
// The same for the current block: txType state->PlaneTxType, segment
// state->block.segment_id.
void Av1Reconstruct(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz);
// The same for the current block when the coefficient reading said where
// the nonzero coefficients lie (VAv1Coeffs.h; at least 1 x 1): only that
// part is dequantised and transformed, and a block of the DC alone under
// DCT_DCT (whose every output is one value) is added as a constant.
void Av1Reconstruct(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz,
                    const Av1CoeffExtent& extent);
// The 2D inverse transform of state->Dequant into state->Residual for
// state->PlaneTxType, the block's Lossless flag and the stream's bit depth.
void Av1InverseTransform2D(Av1CodecState* state, int32_t txSz);

}  // namespace velmo
