// Av1CdfContext: every adaptive CDF array of AV1 tile data in one block, and
// its initialisation from the AV1 standard's default tables.
//
// An N-symbol CDF array holds N + 1 values: the increasing cumulative
// frequencies on a scale of 32768 (the last is 32768) and the adaptation
// counter. The block is plain 16-bit values with no header or gaps, so a tile
// start, a save and a restore are each one copy of sizeof(Av1CdfContext).
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CdfContext {
  // Intra-frame syntax (the AV1 standard's defaults, one array per table).
  uint16_t IntraFrameYModeCdf[5][5][14];
  uint16_t UVModeCflNotAllowedCdf[13][14];
  uint16_t UVModeCflAllowedCdf[13][15];
  uint16_t AngleDeltaCdf[8][8];
  uint16_t IntrabcCdf[3];
  uint16_t PartitionW8Cdf[4][5];
  uint16_t PartitionW16Cdf[4][11];
  uint16_t PartitionW32Cdf[4][11];
  uint16_t PartitionW64Cdf[4][11];
  uint16_t PartitionW128Cdf[4][9];
  uint16_t Tx8x8Cdf[3][3];
  uint16_t Tx16x16Cdf[3][4];
  uint16_t Tx32x32Cdf[3][4];
  uint16_t Tx64x64Cdf[3][4];
  uint16_t TxfmSplitCdf[21][3];
  uint16_t FilterIntraModeCdf[6];
  uint16_t FilterIntraCdf[22][3];
  uint16_t SegmentIdCdf[3][9];
  uint16_t SkipCdf[3][3];
  // Motion vectors per MV context (0 inter frames, 1 MV_INTRABC_CONTEXT) and,
  // except the joints, per component (row, column).
  uint16_t MvJointCdf[2][5];
  uint16_t MvSignCdf[2][2][3];
  uint16_t MvClassCdf[2][2][12];
  uint16_t MvClass0BitCdf[2][2][3];
  uint16_t MvBitCdf[2][2][10][3];
  uint16_t MvClass0FrCdf[2][2][2][5];
  uint16_t MvFrCdf[2][2][5];
  uint16_t MvClass0HpCdf[2][2][3];
  uint16_t MvHpCdf[2][2][3];
  uint16_t PaletteYSizeCdf[7][8];
  uint16_t PaletteUVSizeCdf[7][8];
  uint16_t PaletteSize2YColorCdf[5][3];
  uint16_t PaletteSize3YColorCdf[5][4];
  uint16_t PaletteSize4YColorCdf[5][5];
  uint16_t PaletteSize5YColorCdf[5][6];
  uint16_t PaletteSize6YColorCdf[5][7];
  uint16_t PaletteSize7YColorCdf[5][8];
  uint16_t PaletteSize8YColorCdf[5][9];
  uint16_t PaletteSize2UVColorCdf[5][3];
  uint16_t PaletteSize3UVColorCdf[5][4];
  uint16_t PaletteSize4UVColorCdf[5][5];
  uint16_t PaletteSize5UVColorCdf[5][6];
  uint16_t PaletteSize6UVColorCdf[5][7];
  uint16_t PaletteSize7UVColorCdf[5][8];
  uint16_t PaletteSize8UVColorCdf[5][9];
  uint16_t PaletteYModeCdf[7][3][3];
  uint16_t PaletteUVModeCdf[2][3];
  uint16_t DeltaQCdf[5];
  uint16_t DeltaLFCdf[5];
  uint16_t DeltaLFMultiCdf[4][5];  // FRAME_LF_COUNT copies of the delta-lf default
  uint16_t IntraTxTypeSet1Cdf[2][13][8];
  uint16_t IntraTxTypeSet2Cdf[3][13][6];
  uint16_t InterTxTypeSet1Cdf[2][17];
  uint16_t InterTxTypeSet2Cdf[13];
  uint16_t InterTxTypeSet3Cdf[4][3];
  uint16_t CflSignCdf[9];
  uint16_t CflAlphaCdf[6][17];
  uint16_t UseWienerCdf[3];
  uint16_t UseSgrprojCdf[3];
  uint16_t RestorationTypeCdf[4];
  // Coefficients: one of four base_q_idx classes (get_qctx).
  uint16_t TxbSkipCdf[5][13][3];
  uint16_t EobPt16Cdf[2][2][6];
  uint16_t EobPt32Cdf[2][2][7];
  uint16_t EobPt64Cdf[2][2][8];
  uint16_t EobPt128Cdf[2][2][9];
  uint16_t EobPt256Cdf[2][2][10];
  uint16_t EobPt512Cdf[2][11];
  uint16_t EobPt1024Cdf[2][12];
  uint16_t EobExtraCdf[5][2][9][3];
  uint16_t DcSignCdf[2][3][3];
  uint16_t CoeffBaseEobCdf[5][2][4][4];
  uint16_t CoeffBaseCdf[5][2][42][5];
  // coeff_br reads min(transform size, TX_32X32): the first four sizes.
  uint16_t CoeffBrCdf[4][2][21][5];
  // Inter-frame syntax, read by the inter-frame mode info (VAv1InterModeInfo.h,
  // whose accessors pick the rows by context and block size); Av1Decode and
  // the encoder, which handle intra frames only, never reach it.
  uint16_t YModeCdf[4][14];
  uint16_t SkipModeCdf[3][3];
  uint16_t NewMvCdf[6][3];
  uint16_t ZeroMvCdf[2][3];
  uint16_t RefMvCdf[6][3];
  uint16_t DrlModeCdf[3][3];
  uint16_t IsInterCdf[4][3];
  uint16_t CompModeCdf[5][3];
  uint16_t CompRefTypeCdf[5][3];
  // The four reference arrays are [p][ctx][3]: the AV1 standard's
  // [ctx][p][3] transposed, so one syntax element's contexts sit together.
  uint16_t UniCompRefCdf[3][3][3];
  uint16_t CompRefCdf[3][3][3];
  uint16_t CompBwdRefCdf[2][3][3];
  uint16_t SingleRefCdf[6][3][3];
  uint16_t CompoundModeCdf[8][9];
  uint16_t InterpFilterCdf[16][4];
  // Block-size rows BLOCK_8X8..BLOCK_128X128 (3..15) and BLOCK_16X64..
  // BLOCK_64X16 (18..21): the rows the AV1 standard says are used.
  uint16_t MotionModeCdf[17][4];
  uint16_t UseObmcCdf[17][3];
  // Indexed by Size_Group[MiSize] (1..3); row 0 is never read.
  uint16_t InterIntraCdf[4][3];
  uint16_t InterIntraModeCdf[4][5];
  // Block-size rows 3..9 (BLOCK_8X8..BLOCK_32X32).
  uint16_t WedgeInterIntraCdf[7][3];
  uint16_t CompGroupIdxCdf[6][3];
  uint16_t CompoundIdxCdf[6][3];
  // Block-size rows 3..9, 18 and 19.
  uint16_t CompoundTypeCdf[9][3];
  uint16_t WedgeIndexCdf[9][17];
  uint16_t SegmentIdPredictedCdf[3][3];
};

constexpr int kAv1CdfValueCount = 7343;
static_assert(sizeof(Av1CdfContext) == kAv1CdfValueCount * 2, "the CDF block has no gaps");

// get_qctx: 0 for base_q_idx <= 20, 1 up to 60, 2 up to 120, else 3.
int32_t Av1CoeffCdfQContext(int32_t baseQIdx);

// Overwrites every value and counter of the block with the defaults, the
// coefficient arrays those of baseQIdx's class.
void Av1InitDefaultCdfs(Av1CdfContext* ctx, int32_t baseQIdx);

// The AV1 standard's small syntax tables (generated with the CDFs).
extern const int16_t kAv1SegmentationFeatureBits[8];
extern const int16_t kAv1SegmentationFeatureSigned[8];
extern const int16_t kAv1SegmentationFeatureMax[8];
extern const int16_t kAv1RemapLrType[4];

}  // namespace velmo
