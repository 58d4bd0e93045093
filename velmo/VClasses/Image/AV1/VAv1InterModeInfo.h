// The per-block mode info of AV1 inter frames (the AV1 standard's
// inter_frame_mode_info): segment id, skip mode, skip, the side syntax of the
// intra path, the intra/inter decision, and for inter blocks the reference
// frames, prediction modes, motion vectors, inter-intra, motion mode,
// compound type and interpolation filters.
//
// The syntax elements, their order and their alphabets are the standard's.
// This decoder keeps nothing of earlier frames (no previous segment map, no
// temporal motion field, no compound-index maps), so the syntax that would
// read them takes fixed contexts, and a few rules are this design's own and
// kept on purpose:
//   - interintra is offered to every block with both sides from 8 to 32,
//     BLOCK_8X32 and BLOCK_32X8 included;
//   - motion_mode is offered when the nearest above or left unit is inter
//     (no overlappable-candidate scan, no warp-sample count, no global-motion
//     exception), and with allow_warped_motion always as the 3-symbol
//     motion_mode;
//   - comp_group_idx is read only for blocks with both sides at most 32;
//   - the contexts of comp_mode, comp_ref_type, drl_mode, compound_mode
//     (kAv1CompoundModeContext), interp_filter (the first CDF of each group of
//     four), comp_group_idx, compound_idx and seg_id_predicted (context 0);
//   - the NEAR modes read their drl_mode symbols from stack entry 0 on, so a
//     NEARMV block with two candidates may select entry 2;
//   - distance weights from the ratio of the two order-hint distances.
// Inter-intra wedges and compound masks are parsed and dropped; motion_mode
// is stored for the inter predictor.
//
// Nothing here fails: a read past the tile's data yields zero bits and the
// tile driver's end check rejects the tile.
#pragma once
#include <stdint.h>
#include "VAv1Cdf.h"
#include "VAv1MvPred.h"
#include "VAv1State.h"
#include "VAv1Symbol.h"

namespace velmo {

// Rows RefMvContext 0..5, columns NewMvContext 0..5: the compound_mode CDF.
extern const uint8_t kAv1CompoundModeContext[6][6];

// inter_frame_mode_info for the current block (Av1CodecState::block, with
// position, size and availability set). Intra blocks take the standard's
// intra_block_mode_info (Av1ReadIntraBlockModeInfo).
void Av1ReadInterFrameModeInfo(Av1CodecState* s, Av1SymbolDecoder* d);

// read_ref_frames: RefFrame[0] and RefFrame[1] (AV1_REF_NONE for single
// references) from skip_mode, the segment features or the reference trees.
void Av1ReadRefFrames(Av1CodecState* s, Av1SymbolDecoder* d);

// count_refs: how many of the above unit's and the left unit's two
// RefFrames entries equal frameType; unavailable neighbours count nothing,
// and intra or NONE entries (stored as 0) never match.
int32_t Av1CountRefs(const Av1CodecState* s, int32_t frameType);

// The drl_mode symbols of a NEWMV-family or NEARMV-family block: 0..2, the
// NEARMV family adds 1 to it. 0 without a symbol for at most one candidate.
[[nodiscard]] int32_t Av1ReadDrlIndex(Av1CodecState* s, Av1SymbolDecoder* d, const Av1MvStack& st);

// FwdWeight and BckWeight of a compound block from the order-hint distances
// of its two references (enable_jnt_comp).
void Av1DistanceWeights(Av1CodecState* s);

// The context-block row of the wedge syntax of a block size: BLOCK_8X8..
// BLOCK_32X32 give 0..6, BLOCK_8X32 7, BLOCK_32X8 8 (0 for the sizes that
// have no wedges, which the readers never ask for).
int32_t Av1WedgeSizeIndex(int32_t miSize);
// The row of the motion-mode CDFs: BLOCK_8X8..BLOCK_128X128 give 0..12,
// BLOCK_16X64..BLOCK_64X16 13..16 (0 for sizes with a side below 8).
int32_t Av1MotionModeSizeIndex(int32_t miSize);

// The CDF arrays the readers pick, by the AV1 standard's contexts and block
// sizes (the context block keeps only the rows that can be used; see
// VAv1Cdf.h). p selects the symbol of a reference tree: single_ref_p1..p6
// are p 1..6; comp_ref, comp_ref_p1, comp_ref_p2 are p 0..2; comp_bwdref and
// comp_bwdref_p1 p 0..1; uni_comp_ref, uni_comp_ref_p1, uni_comp_ref_p2 p 0..2.
uint16_t* Av1YModeCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1SingleRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p);
uint16_t* Av1CompRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p);
uint16_t* Av1CompBwdRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p);
uint16_t* Av1UniCompRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p);
uint16_t* Av1InterIntraCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1InterIntraModeCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1WedgeInterIntraCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1WedgeIndexCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1CompoundTypeCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1MotionModeCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1UseObmcCdf(Av1CdfContext* c, int32_t miSize);
uint16_t* Av1InterpFilterCdf(Av1CdfContext* c, int32_t dir, bool isCompound);

}  // namespace velmo
