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

// A block of Av1AllocState's and its size in bytes.
struct Av1HeldBlock {
  void* block;
  uint64_t bytes;
};
constexpr int kAv1MaxHeldBlocks = 48;

struct Av1GlobalMotion {
  int32_t GmType;  // IDENTITY 0
  int32_t gm_params[6];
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
  // Reference slots (8 entries, indexed by ref_frame_idx): this decoder
  // keeps none, so the table is always null and every frame that would need
  // one is refused. Inter prediction reads the slots when a caller supplies them.
  Av1RefFrameSlot* refFrames;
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
  // The first tile the next tile group must start with: tile groups of a
  // frame follow each other without gaps (0 after Av1AllocState).
  int32_t nextTileNum;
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
  // The transform block being read: its type (compute_tx_type), which the
  // inverse transform reads as well.
  int32_t PlaneTxType;
  // Right and bottom edge, in luma samples, of the current intra block's
  // last luma transform block, for chroma-from-luma.
  int32_t MaxLumaW, MaxLumaH;

  // ---- block decoding work arrays ----
  // Per plane, 4x4 units of the superblock from -1 to 34: element [r + 1][c + 1]
  // is the standard's BlockDecoded[plane][r][c] (read through Av1BlockDecodedAt).
  uint8_t BlockDecoded[3][36][36];
  // The quantised coefficients of the transform block just read, at
  // pos = row * tw + column with tw = min(width, 32), signed, each magnitude
  // below 2^20. Av1ReadCoeffs fills the first segEob entries; the
  // reconstruction dequantises them into Dequant, inverse-transforms into
  // Residual and adds that to the frame. Outside the top-left
  // quantDirtyRows x quantDirtyCols of the last block read (rows of
  // quantDirtyStride entries) every entry is 0: the next block clears only
  // that area instead of all of its own.
  int32_t Quant[1024];
  int32_t quantDirtyRows, quantDirtyCols, quantDirtyStride;
  int32_t Dequant[64][64];
  int32_t Residual[64][64];
  // The horizontal pass of intra block copy prediction.
  Av1IntraBcScratch intraBc;
  // The predictions and filter rows of inter prediction.
  Av1InterScratch interScratch;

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
  VWorkerPool* workerPool;       // null (the sequential paths) unless a test attaches a pool
  // The large blocks Av1AllocState attached, with their sizes, so that
  // Av1FreeState can hand each one still attached back to the buffer cache.
  Av1HeldBlock heldBlocks[kAv1MaxHeldBlocks];
  int32_t heldCount;
  uint64_t recordBytes;  // the size of the record's block (Av1NewState)
};

// Releases every buffer, then allocates those the current frame header needs
// (sizes from MiCols, MiRows, UpscaledWidth, FrameHeight and the sequence
// header). False for a map of more than 2^25 entries or none, a plane of more
// than 2^29 samples, or a failed allocation; buffers allocated so far stay
// attached for Av1FreeState.
bool Av1AllocState(Av1CodecState* state);
// Frees every buffer and nulls its pointer; harmless on a fresh state or
// twice. The record itself is the caller's. Large blocks go to the buffer
// cache below instead of back to the heap.
void Av1FreeState(Av1CodecState* state);

// A zero-filled state record on the heap (from the buffer cache when a
// block fits), or null; Av1DeleteState frees its buffers and the record.
Av1CodecState* Av1NewState();
void Av1DeleteState(Av1CodecState* state);

// Gives one of the state's buffers back before the state itself is freed (a
// post filter that no longer needs it): to the cache when the state holds
// it, else to the heap. The caller clears its own pointer. Freeing such a
// buffer with velmo::free would leave the state's record of it behind.
void Av1ReleaseStateBuffer(Av1CodecState* state, void* block);

// Large working blocks of the codec's own callers (the encoder's source
// planes) through the buffer cache below: uninitialised, not counted by the
// test allocation hook, null when memory runs out. Av1ReturnBlock gives one
// back (null is harmless); a block from elsewhere is freed.
void* Av1TakeBlock(uint64_t bytes);
void Av1ReturnBlock(void* block);

// The buffer cache: the large blocks (frame buffers, filtered buffers,
// per-position maps) of the last released states, kept process-wide so that
// the next decode or encode of a similar size reuses them instead of paying
// for fresh pages (first-touch faults and clearing) again. Thread-safe; at
// most 64 MB, the oldest blocks leave first. Av1ReleaseBufferCache returns
// every kept block to the heap (for when a program is done with images);
// states still in use keep theirs.
void Av1ReleaseBufferCache();
// Bytes the cache holds now.
uint64_t Av1BufferCacheBytes();

// Picture planes handed out before: Av1Decode keeps one reference to each
// large output plane it fills (at most six, the oldest leave first), and the
// next decode that needs a plane of exactly that size refills one whose
// every other holder has let it go, instead of a fresh block whose pages
// would have to be faulted in again. Av1ReleaseBufferCache drops these
// references too. Av1TakeRecycledPlane puts such a block (now held by
// plane alone) into plane and returns true; Av1KeepPlaneForReuse adds the
// reference (planes below the cache's minimum block size are not kept).
class VBytes;
bool Av1TakeRecycledPlane(uint32_t bytes, VBytes* plane);
void Av1KeepPlaneForReuse(const VBytes& plane);

// Uninitialised working memory for the post filters (given back with
// Av1ReturnBlock, never velmo::free: the cache remembers the block's size);
// null when it cannot be had. Test builds count it against the
// allocation hook below like Av1AllocState's own allocations.
void* Av1AllocWork(uint64_t bytes);

#ifdef VELMO_TEST_HOOKS
// Test builds only: the n-th allocation Av1AllocState (or Av1AllocWork) attempts from now on
// fails (n >= 1; 0 fails none). Av1TestAllocationCount() tells how many it
// attempted since the last call of Av1TestFailAllocation.
void Av1TestFailAllocation(int32_t n);
int32_t Av1TestAllocationCount();
#endif

}  // namespace velmo
