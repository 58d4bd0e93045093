// AV1 motion-vector prediction from the current frame's maps (the AV1
// standard's find_mv_stack restricted to spatial candidates): the reference
// vector stack of a block, its weights, the global-motion vectors and the
// contexts of the inter mode symbols.
//
// This decoder keeps no earlier frames, so there is no temporal candidate
// (use_ref_frame_mvs has no effect) and no extra search; candidates come
// from the rows above, the columns to the left and three single positions.
// Two rules differ from the standard on purpose and are kept as they are: a
// candidate coded with GLOBALMV or GLOBAL_GLOBALMV always contributes the
// global vector at the current block's centre, and the mode contexts come
// from the match flags of the nearest and the further scans alone (see
// Av1FindMvStack).
//
// Vectors are packed in 32 bits: the row in the low 16 bits and the column
// in the high 16 bits, both signed, in 1/8 luma sample.
#pragma once
#include <stdint.h>
#include "VAv1State.h"

namespace velmo {

constexpr int32_t kAv1MaxRefMvStackSize = 8;  // MAX_REF_MV_STACK_SIZE
constexpr int32_t kAv1RefCatLevel = 640;      // REF_CAT_LEVEL
constexpr int32_t kAv1MvBorder = 128;         // MV_BORDER, in 1/8 sample

// Inter modes (YMode 13..24).
enum : int32_t {
  NEARESTMV = 13,
  NEARMV = 14,
  GLOBALMV = 15,
  NEWMV = 16,
  NEAREST_NEARESTMV = 17,
  NEAR_NEARMV = 18,
  NEAREST_NEWMV = 19,
  NEW_NEARESTMV = 20,
  NEAR_NEWMV = 21,
  NEW_NEARMV = 22,
  GLOBAL_GLOBALMV = 23,
  NEW_NEWMV = 24,
};

// Global motion types (GmType).
enum : int32_t { AV1_GM_IDENTITY = 0, AV1_GM_TRANSLATION = 1, AV1_GM_ROTZOOM = 2, AV1_GM_AFFINE = 3 };

inline int32_t Av1MvRow(int32_t mv) { return int16_t(uint32_t(mv) & 0xffffu); }
inline int32_t Av1MvCol(int32_t mv) { return int16_t(uint32_t(mv) >> 16); }
inline int32_t Av1PackMv(int32_t row, int32_t col) {
  return int32_t((uint32_t(uint16_t(row))) | (uint32_t(uint16_t(col)) << 16));
}

struct Av1MvStack {
  int32_t RefStackMv[kAv1MaxRefMvStackSize][2];  // list 0 and list 1 vectors
  int32_t WeightStack[kAv1MaxRefMvStackSize];
  int32_t NumMvFound;  // 0..8
  int32_t NewMvContext;   // 0..5
  int32_t ZeroMvContext;  // always 0
  int32_t RefMvContext;   // 0..5
  int32_t GlobalMvs[2];
};

// The stack of the current inter block (state->block: MiRow, MiCol, MiSize,
// RefFrame). Entries 0 and 1 hold GlobalMvs when fewer were found; found
// entries are clamped to the frame with MV_BORDER plus the block size.
void Av1FindMvStack(const Av1CodecState* s, bool isCompound, Av1MvStack* st);

// The stack of an intra block copy block: list 0 only, candidates are the
// whole-sample vectors of earlier intra block copy blocks, no contexts.
void Av1FindIntrabcStack(const Av1CodecState* s, Av1MvStack* st);

// setup_global_mv for reference frame ref (0 for anything outside 1..7) at
// the current block.
int32_t Av1SetupGlobalMv(const Av1CodecState* s, int32_t ref);

// lower_mv_precision: unchanged with allow_high_precision_mv; whole samples
// (a magnitude rounded up from 5/8) with force_integer_mv; otherwise odd
// components move one step towards zero.
int32_t Av1LowerMvPrecision(const Av1CodecState* s, int32_t mv);

// Sorts entries [start, end) by weight, descending, with the standard's
// bubble sort (each pass ends at its last swap; equal weights keep their
// order).
void Av1SortStackTail(Av1MvStack* st, int32_t start, int32_t end);

}  // namespace velmo
