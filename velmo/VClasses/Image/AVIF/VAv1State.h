// Av1CodecState: the one record every AV1 decoding (and the still-image
// encoder) works through: a copy of the sequence header, the frame-header
// values, the tile and block values, and the per-frame heap buffers whose
// sizes depend on the frame size.
//
// The state is zero-filled at creation; every frame header resizes its
// buffers with Av1AllocState, and Av1FreeState releases them. Sample planes
// hold unsigned 16-bit samples at every bit depth.
#pragma once
#include <stdint.h>
#include "VAv1Block.h"
#include "VAv1Cdf.h"
#include "VAv1SequenceHeader.h"

namespace velmo {

class VWorkerPool;

constexpr int kAv1MaxTileCols = 64;  // MAX_TILE_COLS
constexpr int kAv1MaxTileRows = 64;  // MAX_TILE_ROWS
constexpr int kAv1PrimaryRefNone = 7;

// The AV1 codec's pixel budget per frame (2^28 samples of luma). Only the
// test-only budget of VImageLimits.h lowers the cap applied to it.
constexpr uint64_t kAv1MaxPixels = uint64_t(1) << 28;

// Map and plane limits of Av1AllocState.
constexpr uint64_t kAv1MaxMapEntries = uint64_t(1) << 25;
constexpr uint64_t kAv1MaxPlaneSamples = uint64_t(1) << 29;

struct Av1GlobalMotion {
  int32_t GmType;  // IDENTITY 0
  int32_t gm_params[6];
};

// Numbered symbols of the AV1 standard's semantics (its block-size,
// transform-size, transform-type and intra-mode tables).
enum Av1BlockSize : int32_t {
  BLOCK_4X4 = 0, BLOCK_4X8, BLOCK_8X4, BLOCK_8X8, BLOCK_8X16, BLOCK_16X8, BLOCK_16X16,
  BLOCK_16X32, BLOCK_32X16, BLOCK_32X32, BLOCK_32X64, BLOCK_64X32, BLOCK_64X64,
  BLOCK_64X128, BLOCK_128X64, BLOCK_128X128, BLOCK_4X16, BLOCK_16X4, BLOCK_8X32,
  BLOCK_32X8, BLOCK_16X64, BLOCK_64X16,
  BLOCK_SIZES = 22,
  BLOCK_INVALID = 22,
};

enum Av1TxSize : int32_t {
  TX_4X4 = 0, TX_8X8, TX_16X16, TX_32X32, TX_64X64, TX_4X8, TX_8X4, TX_8X16, TX_16X8,
  TX_16X32, TX_32X16, TX_32X64, TX_64X32, TX_4X16, TX_16X4, TX_8X32, TX_32X8, TX_16X64,
  TX_64X16,
  TX_SIZES_ALL = 19,
};

// Row order of the standard's transform-set table.
enum Av1TxType : int32_t {
  DCT_DCT = 0, ADST_DCT, DCT_ADST, ADST_ADST, FLIPADST_DCT, DCT_FLIPADST, FLIPADST_FLIPADST,
  ADST_FLIPADST, FLIPADST_ADST, IDTX, V_DCT, H_DCT, V_ADST, H_ADST, V_FLIPADST, H_FLIPADST,
  TX_TYPES = 16,
};

enum Av1PredictionMode : int32_t {
  DC_PRED = 0, V_PRED, H_PRED, D45_PRED, D135_PRED, D113_PRED, D157_PRED, D203_PRED,
  D67_PRED, SMOOTH_PRED, SMOOTH_V_PRED, SMOOTH_H_PRED, PAETH_PRED,
  UV_CFL_PRED = 13,
  INTRA_MODES = 13,
};

// The current block's mode info, overwritten for every block. Fields keep
// the AV1 standard's names; the per-4x4 maps carry what later blocks read.
struct Av1BlockInfo {
  int32_t MiRow, MiCol;  // 4x4 luma units
  int32_t MiSize;        // Av1BlockSize
  uint8_t HasChroma;
  uint8_t AvailU, AvailL, AvailUChroma, AvailLChroma;
  int32_t segment_id;
  uint8_t Lossless;
  uint8_t skip;
  uint8_t is_inter;  // inter blocks and intra block copy
  uint8_t use_intrabc;
  int32_t YMode;   // DC_PRED..PAETH_PRED, inter modes from 13
  int32_t UVMode;  // DC_PRED..UV_CFL_PRED
  int32_t AngleDeltaY, AngleDeltaUV;
  int32_t CflAlphaU, CflAlphaV;
  int32_t PaletteSizeY, PaletteSizeUV;
  uint16_t palette_colors_y[8], palette_colors_u[8], palette_colors_v[8];
  uint8_t ColorMapY[64 * 64];   // row stride 64
  uint8_t ColorMapUV[64 * 64];  // row stride 64
  uint8_t use_filter_intra;
  int32_t filter_intra_mode;
  int32_t TxSize;  // Av1TxSize
  // The transform block being read: its type (compute_tx_type), which the
  // inverse transform reads as well.
  int32_t PlaneTxType;
  // Right and bottom edge, in luma samples, of the block's last luma
  // transform block (intra blocks), for chroma-from-luma.
  int32_t MaxLumaW, MaxLumaH;
  int32_t Mv[2];  // packed: low 16 bits row, high 16 bits column, 1/8 sample
  int32_t RefFrame[2];
  uint8_t skip_mode;
  int32_t compound_type;
  int32_t interp_filter[2];
  uint8_t interintra;
  int32_t interintra_mode;
  int32_t motion_mode;
  int32_t FwdWeight, BckWeight;
};

struct Av1CodecState {
  // ---- the sequence header, copied in before each frame header ----
  Av1SequenceHeader seq;

  // ---- frame header (uncompressed_header() up to tile_info()) ----
  uint8_t temporal_id;  // of the OBU the header came in (0 without extension)
  uint8_t spatial_id;
  uint8_t SeenFrameHeader;
  uint8_t show_frame;
  uint8_t showable_frame;
  uint8_t frame_type;  // KEY_FRAME 0 or INTRA_ONLY_FRAME 2 once accepted
  uint8_t FrameIsIntra;
  uint8_t disable_cdf_update;
  uint8_t disable_frame_end_update_cdf;
  uint8_t allow_screen_content_tools;
  uint8_t force_integer_mv;
  uint8_t allow_intrabc;
  uint8_t allow_high_precision_mv;
  // Reference slots: this decoder keeps none, so the table is always null
  // and every frame that would need one is refused.
  void* refFrames;
  uint8_t show_existing_frame;
  int32_t frame_to_show_map_idx;
  uint8_t error_resilient_mode;
  int32_t primary_ref_frame;
  int32_t refresh_frame_flags;
  int32_t order_hint;
  int32_t ref_frame_idx[7];
  int32_t RefOrderHint[8];
  int32_t interpolation_filter;
  uint8_t is_motion_mode_switchable;
  uint8_t use_ref_frame_mvs;
  uint8_t reference_select;
  uint8_t skip_mode_present;
  int32_t SkipModeFrame[2];
  uint8_t allow_warped_motion;
  uint8_t segmentation_temporal_update;
  Av1GlobalMotion gm[8];
  int32_t FrameWidth, FrameHeight, UpscaledWidth, RenderWidth, RenderHeight;
  uint8_t use_superres;
  int32_t SuperresDenom;
  int32_t MiCols, MiRows;
  int32_t miStride, miRowsAllocated;
  int32_t TileCols, TileRows, TileColsLog2, TileRowsLog2;
  int32_t TileSizeBytes;
  int32_t context_update_tile_id;
  int32_t MiColStarts[kAv1MaxTileCols + 1];
  int32_t MiRowStarts[kAv1MaxTileRows + 1];

  // ---- frame header coding parameters (after tile_info()) ----
  int32_t base_q_idx;
  int32_t DeltaQYDc, DeltaQUDc, DeltaQUAc, DeltaQVDc, DeltaQVAc;
  uint8_t using_qmatrix;
  int32_t qm_y, qm_u, qm_v;
  int32_t SegQMLevel[3][8];
  uint8_t segmentation_enabled;
  uint8_t segmentation_update_map;
  uint8_t SegIdPreSkip;
  int32_t LastActiveSegId;
  uint8_t FeatureEnabled[8][8];
  int16_t FeatureData[8][8];
  uint8_t LosslessArray[8];
  uint8_t CodedLossless, AllLossless;
  uint8_t delta_q_present;
  int32_t delta_q_res;
  uint8_t delta_lf_present;
  int32_t delta_lf_res;
  uint8_t delta_lf_multi;
  int32_t loop_filter_level[4];
  int32_t loop_filter_sharpness;
  uint8_t loop_filter_delta_enabled;
  int32_t loop_filter_ref_deltas[8];
  int32_t loop_filter_mode_deltas[2];
  int32_t CdefDamping;
  int32_t cdef_bits;
  int32_t cdef_y_pri_strength[16], cdef_y_sec_strength[16];
  int32_t cdef_uv_pri_strength[16], cdef_uv_sec_strength[16];
  uint8_t UsesLr;
  int32_t FrameRestorationType[3];  // RESTORE_NONE 0, WIENER 1, SGRPROJ 2, SWITCHABLE 3
  int32_t LoopRestorationSize[3];
  int32_t TxMode;  // ONLY_4X4 0, TX_MODE_LARGEST 1, TX_MODE_SELECT 2
  uint8_t reduced_tx_set;

  // ---- tile decoding values ----
  int32_t MiRowStart, MiRowEnd, MiColStart, MiColEnd;
  int32_t CurrentQIndex;
  uint8_t ReadDeltas;
  int32_t DeltaLF[4];
  int32_t RefSgrXqd[3][2];
  int32_t RefLrWiener[3][2][3];
  // The current block's mode info, with its palette colour-index maps.
  Av1BlockInfo block;

  // ---- block decoding work arrays ----
  // Per plane, 4x4 units of the superblock from -1 to 34: element [r + 1][c + 1]
  // is the standard's BlockDecoded[plane][r][c] (read through Av1BlockDecodedAt).
  uint8_t BlockDecoded[3][36][36];
  // The quantised coefficients of the transform block just read, at
  // pos = row * tw + column with tw = min(width, 32), signed, each magnitude
  // below 2^20. Av1ReadCoeffs fills the first segEob entries; the
  // reconstruction dequantises them into Dequant, inverse-transforms into
  // Residual and adds that to the frame.
  int32_t Quant[1024];
  int32_t Dequant[64][64];
  int32_t Residual[64][64];

  // ---- heap buffers: null until allocated, reset to null when released ----
  Av1CdfContext* frameCdfs;
  Av1CdfContext* tileCdfs;
  Av1CdfContext* savedCdfs;
  // Per-position maps, [row * miStride + column] in 4x4 luma units.
  uint8_t* MiSizes;
  uint8_t* Skips;
  uint8_t* SegmentIds;
  uint8_t* IsInters;
  uint8_t* YModes;
  uint8_t* UVModes;
  uint8_t* InterTxSizes;
  uint8_t* TxTypes;  // transform type of the luma transform block covering the unit
  uint8_t* LoopfilterTxSizes[3];  // in the plane's own 4x4 units
  uint8_t* cdef_idx;              // filled with 255
  uint8_t* DeltaLFs;              // 4 bytes per position
  uint8_t* PaletteSizes[2];       // with allow_screen_content_tools
  uint16_t* PaletteColors[2];     // 8 colours per position
  int32_t* Mvs[2];
  uint8_t* RefFrames[2];
  uint8_t* SkipModes;
  uint8_t* InterpFilters;
  // Coefficient contexts per plane, in the plane's 4x4 units: the culLevel
  // (0..63) and dcCategory (0 none, 1 negative, 2 positive DC) of the last
  // transform block read over each column (above) and row (left).
  uint8_t* AboveLevelContext[3];
  uint8_t* AboveDcContext[3];
  uint8_t* LeftLevelContext[3];
  uint8_t* LeftDcContext[3];
  int32_t unitRows[3], unitCols[3];  // loop-restoration units per plane
  uint8_t* LrType[3];
  uint8_t* LrWiener[3];  // 6 bytes per unit
  uint8_t* LrSgrSet[3];
  uint8_t* LrSgrXqd[3];  // 2 bytes per unit
  int32_t planeStrides[3], planeRows[3];
  uint16_t* frameBuffers[3];
  uint16_t* filteredBuffers[3];  // with enable_cdef, UsesLr or use_superres
  VWorkerPool* workerPool;       // never set: the sequential paths run
};

// Releases every buffer, then allocates those the current frame header needs
// (sizes from MiCols, MiRows, UpscaledWidth, FrameHeight and the sequence
// header). False for a map of more than 2^25 entries or none, a plane of more
// than 2^29 samples, or a failed allocation; buffers allocated so far stay
// attached for Av1FreeState.
bool Av1AllocState(Av1CodecState* state);
// Frees every buffer and nulls its pointer; harmless on a fresh state or
// twice. The record itself is the caller's.
void Av1FreeState(Av1CodecState* state);

#ifdef VELMO_TEST_HOOKS
// Test builds only: the n-th allocation Av1AllocState attempts from now on
// fails (n >= 1; 0 fails none). Av1TestAllocationCount() tells how many it
// attempted since the last call of Av1TestFailAllocation.
void Av1TestFailAllocation(int32_t n);
int32_t Av1TestAllocationCount();
#endif

}  // namespace velmo
