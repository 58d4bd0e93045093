// AV1 intra prediction (AV1 spec 7.11.2): edge preparation, DC, directional
// (with the intra edge filter, corner filter and edge upsampling), smooth,
// Paeth and recursive filter-intra prediction; chroma-from-luma (7.11.5),
// palette painting (7.11.4) and the intra block copy prediction (bilinear,
// unscaled; the intra half of 7.11.3).
//
// Every routine writes straight into a plane of unsigned 16-bit samples (the
// codec state's frameBuffers) and keeps less than 4 KiB on the stack; intra
// block copy takes its 70 KiB intermediate array from the caller.
//
// Use from the residual walk (transform_block of AV1 spec 5.11.35), for each
// transform block of an intra block that has no palette:
//   Av1PredictIntra(state, plane, startX, startY, haveLeft, haveAbove,
//                   haveAboveRight, haveBelowLeft, mode, log2W, log2H);
// then, for UV_CFL_PRED chroma, Av1PredictCfl(state, plane, startX, startY,
// txSz). Palette blocks call Av1PredictPalette instead. The forms taking
// explicit values serve the encoder and the tests.
#pragma once
#include <stdint.h>
#include "VAv1Block.h"

namespace velmo {

struct Av1CodecState;

// The inputs of predict_intra for one block of one plane.
struct Av1IntraPredParams {
  uint16_t* plane;  // sample (0, 0) of the plane
  int32_t stride;   // in samples
  int32_t bitDepth;
  // The last column and row of the plane's 4x4 grid:
  // ((MiCols * 4) >> subsampling_x) - 1 and ((MiRows * 4) >> subsampling_y) - 1.
  int32_t maxX, maxY;
  int32_t x, y;          // top-left sample of the block in the plane
  int32_t log2W, log2H;  // 2..6
  int32_t mode;          // DC_PRED .. PAETH_PRED (VAv1Block.h)
  int32_t angleDelta;    // AngleDeltaY for luma, AngleDeltaUV for chroma: -3..3
  bool haveLeft, haveAbove, haveAboveRight, haveBelowLeft;
  bool useFilterIntra;  // luma with use_filter_intra only; replaces mode
  int32_t filterIntraMode;
  bool enableIntraEdgeFilter;  // enable_intra_edge_filter of the sequence
  int32_t filterType;          // Av1IntraFilterType; read by directional modes only
};

// predict_intra: predicts the w x h block and stores it into the plane.
void Av1PredictIntra(const Av1IntraPredParams& p);
// predict_intra for the current block (state->block) into
// state->frameBuffers[plane]: the angle delta, filter intra (luma), edge
// filter switch, grid limits and bit depth come from the state; the filter
// type is looked up only for directional modes with the edge filter on.
void Av1PredictIntra(Av1CodecState* state, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                     bool haveAboveRight, bool haveBelowLeft, int32_t mode, int32_t log2W, int32_t log2H);

// The intra filter type process: 1 when the block above or to the left uses
// a smooth mode (YModes for luma; UVModes of non-inter blocks for chroma).
// miRow, miCol are the block's MiRow, MiCol; availU and availL are AvailU and
// AvailL for luma, AvailUChroma and AvailLChroma for chroma. Positions outside
// the allocated grid (miStride x miRowsAllocated) count as not smooth.
int32_t Av1IntraFilterType(const Av1CodecState* state, int32_t plane, int32_t miRow, int32_t miCol, bool availU,
                           bool availL);

// The intra edge filter strength selection: 0..3 for a w x h block, filter
// type 0 or 1 and an angle difference delta.
int32_t Av1IntraEdgeFilterStrength(int32_t w, int32_t h, int32_t filterType, int32_t delta);
// The intra edge filter on entries edge[-1] .. edge[size - 2] (edge points at
// entry 0 of AboveRow or LeftCol): edge[i - 1] for i = 1..size - 1 from the
// 5-tap kernel of the strength over the original entries. Size is capped at
// 136; nothing happens for strength 0 or size <= 0.
void Av1IntraEdgeFilter(int32_t* edge, int32_t size, int32_t strength);
// The intra edge upsample process: entries edge[-1] .. edge[numPx - 1] become
// edge[-2] .. edge[2 * numPx - 2]. numPx is capped at 128.
void Av1IntraEdgeUpsample(int32_t* edge, int32_t numPx, int32_t bitDepth);

// predict_chroma_from_luma for a chroma transform block at (startX, startY)
// of size txSz already holding its DC prediction: adds alpha times the
// mean-removed luma (sums of 1, 2 or 4 luma samples scaled to 3 fractional
// bits) of the same area, luma positions clamped to maxLumaW/maxLumaH (the
// right and bottom edge of the block's predicted luma). alpha 0 leaves the
// block as it is.
void Av1PredictCfl(uint16_t* chroma, int32_t chromaStride, const uint16_t* luma, int32_t lumaStride,
                   int32_t startX, int32_t startY, int32_t txSz, int32_t alpha, int32_t maxLumaW,
                   int32_t maxLumaH, int32_t subX, int32_t subY, int32_t bitDepth);
// The same for the current block: alpha CflAlphaU (plane 1) or CflAlphaV,
// the luma of state->frameBuffers[0] up to state->MaxLumaW/MaxLumaH.
void Av1PredictCfl(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz);

// predict_palette: every sample (i, j) of the w x h block at (startX, startY)
// becomes palette[map[i][j] & 7]; map points at the colour index of the
// block's first sample, mapStride bytes per row (64 for ColorMapY/UV).
void Av1PredictPalette(uint16_t* plane, int32_t stride, int32_t startX, int32_t startY, int32_t w, int32_t h,
                       const uint16_t* palette, const uint8_t* map, int32_t mapStride);

// The intra block copy prediction of a w x h block (w, h up to 128) at (x, y)
// of a plane from the frame decoded so far: vector mv = {row, col} in 1/8
// luma samples, positions in 1/16 samples of the plane, the bilinear filter
// (Subpel_Filters[3]), source coordinates clamped to 0..lastX and 0..lastY
// (the plane's 4x4 grid: ((MiCols * 4 + subX) >> subX) - 1 and likewise for
// rows), rounding InterRound0/InterRound1 of a single prediction (3 and 11, at
// 12 bits 5 and 9). Results are clamped to the bit depth.
void Av1PredictIntraBlockCopy(uint16_t* plane, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h,
                              const int16_t mv[2], int32_t subX, int32_t subY, int32_t lastX, int32_t lastY,
                              int32_t bitDepth, Av1IntraBcScratch* scratch);
// The same for the current block (state->block.Mv[0]) in a plane of the
// state's frame, with the state's grid, bit depth and work area.
void Av1PredictIntraBlockCopy(Av1CodecState* state, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h);

// compute_prediction of the current block, called before its residual: an
// intra block copy or inter block is predicted in every plane it carries
// (inter blocks through Av1PredictInter; they occur only with a state that
// carries reference frames, since inter frames are refused). Intra blocks
// are predicted per transform block by the residual walk.
void Av1ComputePrediction(Av1CodecState* state);

}  // namespace velmo
