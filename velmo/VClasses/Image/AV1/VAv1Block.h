// Av1BlockInfo: the mode info of the coding block being decoded, overwritten
// for every block of a tile. Its fields carry the AV1 standard's names; the
// readers of the block's syntax fill it, and prediction and reconstruction
// read it directly. What later blocks need of it is copied into the
// per-4x4 maps of the codec state (VAv1State.h) after the block's mode info
// and after its residual.
#pragma once
#include <stdint.h>

namespace velmo {

// Block sizes (MiSize), in the AV1 standard's numbering.
enum : int32_t {
  BLOCK_4X4 = 0,
  BLOCK_4X8 = 1,
  BLOCK_8X4 = 2,
  BLOCK_8X8 = 3,
  BLOCK_8X16 = 4,
  BLOCK_16X8 = 5,
  BLOCK_16X16 = 6,
  BLOCK_16X32 = 7,
  BLOCK_32X16 = 8,
  BLOCK_32X32 = 9,
  BLOCK_32X64 = 10,
  BLOCK_64X32 = 11,
  BLOCK_64X64 = 12,
  BLOCK_64X128 = 13,
  BLOCK_128X64 = 14,
  BLOCK_128X128 = 15,
  BLOCK_4X16 = 16,
  BLOCK_16X4 = 17,
  BLOCK_8X32 = 18,
  BLOCK_32X8 = 19,
  BLOCK_16X64 = 20,
  BLOCK_64X16 = 21,
  BLOCK_SIZES = 22,
  BLOCK_INVALID = 22,
};

// Partition types.
enum : int32_t {
  PARTITION_NONE = 0,
  PARTITION_HORZ = 1,
  PARTITION_VERT = 2,
  PARTITION_SPLIT = 3,
  PARTITION_HORZ_A = 4,
  PARTITION_HORZ_B = 5,
  PARTITION_VERT_A = 6,
  PARTITION_VERT_B = 7,
  PARTITION_HORZ_4 = 8,
  PARTITION_VERT_4 = 9,
};

// Intra prediction modes (YMode 0..12, UVMode 0..13).
enum : int32_t {
  DC_PRED = 0,
  V_PRED = 1,
  H_PRED = 2,
  D45_PRED = 3,
  D135_PRED = 4,
  D113_PRED = 5,
  D157_PRED = 6,
  D203_PRED = 7,
  D67_PRED = 8,
  SMOOTH_PRED = 9,
  SMOOTH_V_PRED = 10,
  SMOOTH_H_PRED = 11,
  PAETH_PRED = 12,
  UV_CFL_PRED = 13,
  INTRA_MODES = 13,
};

// Transform sizes.
enum : int32_t {
  TX_4X4 = 0,
  TX_8X8 = 1,
  TX_16X16 = 2,
  TX_32X32 = 3,
  TX_64X64 = 4,
  TX_4X8 = 5,
  TX_8X4 = 6,
  TX_8X16 = 7,
  TX_16X8 = 8,
  TX_16X32 = 9,
  TX_32X16 = 10,
  TX_32X64 = 11,
  TX_64X32 = 12,
  TX_4X16 = 13,
  TX_16X4 = 14,
  TX_8X32 = 15,
  TX_32X8 = 16,
  TX_16X64 = 17,
  TX_64X16 = 18,
  TX_SIZES_ALL = 19,
};

// TxMode values.
enum : int32_t { ONLY_4X4 = 0, TX_MODE_LARGEST = 1, TX_MODE_SELECT = 2 };

// Reference frames of RefFrame[].
enum : int32_t {
  AV1_REF_NONE = -1,
  INTRA_FRAME = 0,
  LAST_FRAME = 1,
  LAST2_FRAME = 2,
  LAST3_FRAME = 3,
  GOLDEN_FRAME = 4,
  BWDREF_FRAME = 5,
  ALTREF2_FRAME = 6,
  ALTREF_FRAME = 7,
};

// compound_type values: this decoder's numbering, not the AV1 standard's
// (which puts COMPOUND_WEDGE first and has no value for a single
// prediction's inter-intra).
enum : int32_t {
  COMPOUND_AVERAGE = 0,
  COMPOUND_DISTANCE = 1,
  COMPOUND_WEDGE = 2,
  COMPOUND_DIFFWTD = 3,
};

// interp_filter values (interpolation_filter adds SWITCHABLE).
enum : int32_t { EIGHTTAP = 0, EIGHTTAP_SMOOTH = 1, EIGHTTAP_SHARP = 2, BILINEAR = 3, SWITCHABLE = 4 };

// interintra_mode values.
enum : int32_t { II_DC_PRED = 0, II_V_PRED = 1, II_H_PRED = 2, II_SMOOTH_PRED = 3 };

// motion_mode values.
enum : int32_t { SIMPLE = 0, OBMC = 1, LOCALWARP = 2 };

// Loop-restoration unit types.
enum : int32_t { RESTORE_NONE = 0, RESTORE_WIENER = 1, RESTORE_SGRPROJ = 2, RESTORE_SWITCHABLE = 3 };

// Work area of one intra block copy prediction: (h + 7) rows of w horizontal
// filter results, h and w up to 128. Lives with the tile's state (each
// parallel tile has its own), since decoding may run on small fiber stacks.
struct Av1IntraBcScratch {
  int32_t intermediate[140][128];
};

// Work areas of inter prediction (with the tile's state, like the intra
// block copy area): the two predictions of a compound block and the
// intermediate rows of the scaled or edge-clamped filter (at most
// ((128 - 1) * 2048 + 1023 >> 10) + 8 = 264 rows at the largest step).
struct Av1InterScratch {
  int16_t pred[2][128 * 128];
  int16_t intermediate[264 * 128];
};

// One reference frame slot as inter prediction reads it. A null plane
// pointer means the plane is absent.
struct Av1RefFrameSlot {
  uint8_t valid;
  int32_t RefUpscaledWidth, RefFrameHeight;
  int32_t planeWidth[3], planeHeight[3];  // in samples of the plane
  int32_t planeStride[3];                 // in samples
  const uint16_t* planes[3];
};

struct Av1BlockInfo {
  int32_t MiRow, MiCol;  // position in 4x4 luma units
  int32_t MiSize;        // BLOCK_4X4 .. BLOCK_64X16
  uint8_t HasChroma;
  uint8_t AvailU, AvailL, AvailUChroma, AvailLChroma;  // neighbours inside the tile
  int32_t segment_id;  // 0..7
  uint8_t Lossless;    // LosslessArray[segment_id]
  uint8_t skip;
  uint8_t is_inter;     // inter blocks and intra block copy
  uint8_t use_intrabc;
  int32_t YMode;   // 0..12 intra, 13..24 inter
  int32_t UVMode;  // 0..13
  int32_t AngleDeltaY, AngleDeltaUV;  // -3..3
  int32_t CflAlphaU, CflAlphaV;       // -16..16
  int32_t PaletteSizeY, PaletteSizeUV;  // 0 or 2..8
  uint16_t palette_colors_y[8];
  uint16_t palette_colors_u[8];
  uint16_t palette_colors_v[8];
  uint8_t ColorMapY[64 * 64];   // palette indices, row stride 64
  uint8_t ColorMapUV[64 * 64];  // row stride 64
  uint8_t use_filter_intra;
  int32_t filter_intra_mode;  // 0..4
  int32_t TxSize;             // TX_4X4 .. TX_64X16
  int32_t Mv[2];              // packed: row in the low 16 bits, column in the high 16 bits, 1/8 sample
  int32_t RefFrame[2];        // [0] INTRA_FRAME or 1..7; [1] NONE (-1) or 1..7
  uint8_t skip_mode;
  int32_t compound_type;     // COMPOUND_AVERAGE .. COMPOUND_DIFFWTD
  int32_t interp_filter[2];  // [0] vertical, [1] horizontal: EIGHTTAP .. BILINEAR
  uint8_t interintra;
  int32_t interintra_mode;  // II_DC_PRED .. II_SMOOTH_PRED
  int32_t motion_mode;      // SIMPLE, OBMC, LOCALWARP
  int32_t FwdWeight, BckWeight;  // distance weights of COMPOUND_DISTANCE, summing to 16
};

}  // namespace velmo
