#include "VAv1InterModeInfo.h"
#include "VAv1ModeInfo.h"
#include <stddef.h>

namespace velmo {
namespace {
#include "VAv1Tables.inc"
#include "VAv1ReconTables.inc"

// Segment features (segmentation_params).
constexpr int32_t kSegLvlRefFrame = 5, kSegLvlSkip = 6, kSegLvlGlobalMv = 7;
// comp_mode and comp_ref_type values.
constexpr int32_t kCompoundReference = 1;
constexpr int32_t kUnidirCompReference = 0;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline size_t At(const Av1CodecState* s, int32_t row, int32_t col) { return size_t(row) * size_t(s->miStride) + size_t(col); }
inline int32_t BlockWidth(int32_t bs) { return 4 * Num_4x4_Blocks_Wide[bs]; }
inline int32_t BlockHeight(int32_t bs) { return 4 * Num_4x4_Blocks_High[bs]; }

// seg_feature_active for the block's current segment_id.
inline bool SegFeatureActive(const Av1CodecState* s, int32_t feature) {
  return s->segmentation_enabled && s->FeatureEnabled[s->block.segment_id & 7][feature];
}

// ref_count_ctx.
inline int32_t RefCountCtx(int32_t counts0, int32_t counts1) {
  return counts0 < counts1 ? 0 : counts0 == counts1 ? 1 : 2;
}

// What the reference-frame contexts need of one neighbour, from the maps
// (RefFrames hold INTRA_FRAME and NONE as 0).
struct Neighbour {
  bool avail;
  bool intra;   // IsInters entry 0
  bool single;  // RefFrames[1] entry 0
  int32_t ref0, ref1;
};

Neighbour NeighbourAt(const Av1CodecState* s, bool avail, int32_t row, int32_t col) {
  Neighbour n = {avail, true, true, 0, 0};
  if (!avail) return n;
  const size_t i = At(s, row, col);
  n.intra = s->IsInters[i] == 0;
  n.ref0 = s->RefFrames[0][i];
  n.ref1 = s->RefFrames[1][i];
  n.single = n.ref1 == 0;
  return n;
}

inline bool IsForward(int32_t ref) { return ref >= LAST_FRAME && ref <= GOLDEN_FRAME; }
inline bool IsBackward(int32_t ref) { return ref >= BWDREF_FRAME && ref <= ALTREF_FRAME; }
// A compound neighbour whose two references lie on one side of the frame.
inline bool IsUni(const Neighbour& n) {
  return (IsForward(n.ref0) && IsForward(n.ref1)) || (IsBackward(n.ref0) && IsBackward(n.ref1));
}

int32_t CompModeContext(const Neighbour& a, const Neighbour& l) {
  if (a.avail && l.avail) {
    if (a.single && l.single) return int32_t(a.intra) ^ int32_t(l.intra);
    if (a.single) return 2 + int32_t(a.intra);
    if (l.single) return 2 + int32_t(l.intra);
    return 4;
  }
  if (a.avail) return a.single ? int32_t(a.intra) : 3;
  if (l.avail) return l.single ? int32_t(l.intra) : 3;
  return 1;
}

int32_t CompRefTypeContext(const Neighbour& a, const Neighbour& l) {
  const bool aboveComp = a.avail && !a.single, leftComp = l.avail && !l.single;
  const bool aboveUni = aboveComp && IsUni(a), leftUni = leftComp && IsUni(l);
  if (!aboveComp && !leftComp) return 1;
  if (!aboveComp) return leftUni ? 3 : 1;
  if (!leftComp) return aboveUni ? 3 : 1;
  if (aboveUni && leftUni) return 4;
  return (aboveUni || leftUni) ? 3 : 1;
}

// The count contexts of the reference trees (the AV1 standard's CDF
// selection for single_ref_p1, comp_ref, comp_ref_p1 ...).
int32_t FwdBwdCtx(const Av1CodecState* s) {
  const int32_t fwd = Av1CountRefs(s, LAST_FRAME) + Av1CountRefs(s, LAST2_FRAME) + Av1CountRefs(s, LAST3_FRAME) +
                      Av1CountRefs(s, GOLDEN_FRAME);
  const int32_t bwd = Av1CountRefs(s, BWDREF_FRAME) + Av1CountRefs(s, ALTREF2_FRAME) + Av1CountRefs(s, ALTREF_FRAME);
  return RefCountCtx(fwd, bwd);
}
int32_t Last12VsLast3GoldCtx(const Av1CodecState* s) {
  return RefCountCtx(Av1CountRefs(s, LAST_FRAME) + Av1CountRefs(s, LAST2_FRAME),
                     Av1CountRefs(s, LAST3_FRAME) + Av1CountRefs(s, GOLDEN_FRAME));
}
int32_t PairCtx(const Av1CodecState* s, int32_t a, int32_t b) { return RefCountCtx(Av1CountRefs(s, a), Av1CountRefs(s, b)); }
int32_t BwdAlt2VsAltCtx(const Av1CodecState* s) {
  return RefCountCtx(Av1CountRefs(s, BWDREF_FRAME) + Av1CountRefs(s, ALTREF2_FRAME), Av1CountRefs(s, ALTREF_FRAME));
}
int32_t Last2VsLast3GoldCtx(const Av1CodecState* s) {
  return RefCountCtx(Av1CountRefs(s, LAST2_FRAME), Av1CountRefs(s, LAST3_FRAME) + Av1CountRefs(s, GOLDEN_FRAME));
}

// inter_segment_id. This decoder keeps no segmentation map of an earlier
// frame, so every predicted id (no map update, or seg_id_predicted 1) is 0.
void InterSegmentId(Av1CodecState* s, Av1SymbolDecoder* d, bool preSkip) {
  Av1BlockInfo& b = s->block;
  if (!s->segmentation_enabled || !s->segmentation_update_map) {
    b.segment_id = 0;
    return;
  }
  // After skip, a skipped block takes the spatially predicted id without a
  // seg_id_predicted symbol (read_segment_id reads nothing for it).
  if (!preSkip && b.skip) {
    Av1ReadSegmentId(s, d);
    return;
  }
  if (s->segmentation_temporal_update && Av1ReadSymbol(d, s->tileCdfs->SegmentIdPredictedCdf[0], 2)) {
    b.segment_id = 0;
    return;
  }
  Av1ReadSegmentId(s, d);
}

// read_skip_mode. With SegIdPreSkip clear the segment id is still 0 here.
void ReadSkipMode(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  b.skip_mode = 0;
  if (!s->skip_mode_present || BlockWidth(b.MiSize) < 8 || BlockHeight(b.MiSize) < 8) return;
  if (SegFeatureActive(s, kSegLvlSkip) || SegFeatureActive(s, kSegLvlRefFrame) || SegFeatureActive(s, kSegLvlGlobalMv))
    return;
  // Bit 1 of the skip-mode byte is the neighbour's skip_mode.
  int32_t ctx = 0;
  if (b.AvailU) ctx += (s->SkipModes[At(s, b.MiRow - 1, b.MiCol)] >> 1) & 1;
  if (b.AvailL) ctx += (s->SkipModes[At(s, b.MiRow, b.MiCol - 1)] >> 1) & 1;
  b.skip_mode = uint8_t(Av1ReadSymbol(d, s->tileCdfs->SkipModeCdf[ctx], 2));
}

// read_is_inter.
void ReadIsInter(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  if (b.skip_mode) {
    b.is_inter = 1;
  } else if (SegFeatureActive(s, kSegLvlRefFrame)) {
    b.is_inter = s->FeatureData[b.segment_id & 7][kSegLvlRefFrame] != INTRA_FRAME;
  } else if (SegFeatureActive(s, kSegLvlGlobalMv)) {
    b.is_inter = 1;
  } else {
    const bool aboveIntra = b.AvailU && !s->IsInters[At(s, b.MiRow - 1, b.MiCol)];
    const bool leftIntra = b.AvailL && !s->IsInters[At(s, b.MiRow, b.MiCol - 1)];
    int32_t ctx;
    if (b.AvailU && b.AvailL)
      ctx = (aboveIntra && leftIntra) ? 3 : (aboveIntra || leftIntra) ? 1 : 0;
    else if (b.AvailU || b.AvailL)
      ctx = 2 * int32_t(b.AvailU ? aboveIntra : leftIntra);
    else
      ctx = 0;
    b.is_inter = uint8_t(Av1ReadSymbol(d, s->tileCdfs->IsInterCdf[ctx], 2));
  }
}

// The modes and vectors of inter_block_mode_info and assign_mv.
void ReadModesAndVectors(Av1CodecState* s, Av1SymbolDecoder* d, const Av1MvStack& st, bool isCompound) {
  Av1BlockInfo& b = s->block;
  Av1CdfContext* c = s->tileCdfs;
  b.Mv[0] = b.Mv[1] = 0;
  if (b.skip_mode) {
    b.YMode = NEAREST_NEARESTMV;
    b.Mv[0] = st.RefStackMv[0][0];
    b.Mv[1] = st.RefStackMv[0][1];
    return;
  }
  if (SegFeatureActive(s, kSegLvlSkip) || SegFeatureActive(s, kSegLvlGlobalMv)) {
    b.YMode = GLOBALMV;
    b.Mv[0] = st.GlobalMvs[0];
    return;
  }
  const int32_t newCtx = Clamp(st.NewMvContext, 0, 5), refCtx = Clamp(st.RefMvContext, 0, 5);
  if (!isCompound) {
    if (Av1ReadSymbol(d, c->NewMvCdf[newCtx], 2) == 0) {
      b.YMode = NEWMV;
      const int32_t idx = Av1ReadDrlIndex(s, d, st);
      b.Mv[0] = Av1ReadMv(s, d, st.RefStackMv[idx][0]);
    } else if (Av1ReadSymbol(d, c->ZeroMvCdf[Clamp(st.ZeroMvContext, 0, 1)], 2) == 0) {
      b.YMode = GLOBALMV;
      b.Mv[0] = st.GlobalMvs[0];
    } else if (Av1ReadSymbol(d, c->RefMvCdf[refCtx], 2) == 0) {
      b.YMode = NEARESTMV;
      b.Mv[0] = st.RefStackMv[0][0];
    } else {
      b.YMode = NEARMV;
      b.Mv[0] = st.RefStackMv[Clamp(1 + Av1ReadDrlIndex(s, d, st), 0, 7)][0];
    }
    return;
  }
  b.YMode = NEAREST_NEARESTMV + Av1ReadSymbol(d, c->CompoundModeCdf[kAv1CompoundModeContext[refCtx][newCtx]], 8);
  int32_t idx = 0;
  if (b.YMode == NEAR_NEARMV || b.YMode == NEAR_NEWMV || b.YMode == NEW_NEARMV)
    idx = 1 + Av1ReadDrlIndex(s, d, st);
  else if (b.YMode == NEW_NEWMV)
    idx = Av1ReadDrlIndex(s, d, st);
  idx = Clamp(idx, 0, 7);
  const int32_t* entry = st.RefStackMv[idx];
  const int32_t* nearest = st.RefStackMv[0];
  switch (b.YMode) {
    case NEAREST_NEARESTMV:
    case NEAR_NEARMV:
      b.Mv[0] = entry[0];
      b.Mv[1] = entry[1];
      break;
    case NEAREST_NEWMV:
      b.Mv[0] = nearest[0];
      b.Mv[1] = Av1ReadMv(s, d, nearest[1]);
      break;
    case NEW_NEARESTMV:
      b.Mv[0] = Av1ReadMv(s, d, nearest[0]);
      b.Mv[1] = nearest[1];
      break;
    case NEAR_NEWMV:
      b.Mv[0] = entry[0];
      b.Mv[1] = Av1ReadMv(s, d, entry[1]);
      break;
    case NEW_NEARMV:
      b.Mv[0] = Av1ReadMv(s, d, entry[0]);
      b.Mv[1] = entry[1];
      break;
    case GLOBAL_GLOBALMV:
      b.Mv[0] = st.GlobalMvs[0];
      b.Mv[1] = st.GlobalMvs[1];
      break;
    default:  // NEW_NEWMV
      b.Mv[0] = Av1ReadMv(s, d, entry[0]);
      b.Mv[1] = Av1ReadMv(s, d, entry[1]);
      break;
  }
}

// read_interintra_mode; the wedge choice is read and dropped.
void ReadInterIntraMode(Av1CodecState* s, Av1SymbolDecoder* d, bool isCompound) {
  Av1BlockInfo& b = s->block;
  const int32_t w = BlockWidth(b.MiSize), h = BlockHeight(b.MiSize);
  if (b.skip_mode || isCompound || !s->seq.enable_interintra_compound || w < 8 || w > 32 || h < 8 || h > 32) return;
  Av1CdfContext* c = s->tileCdfs;
  b.interintra = uint8_t(Av1ReadSymbol(d, Av1InterIntraCdf(c, b.MiSize), 2));
  if (!b.interintra) return;
  b.interintra_mode = Av1ReadSymbol(d, Av1InterIntraModeCdf(c, b.MiSize), 4);
  // wedge_index: read past to keep the symbol stream in step.
  if (Av1ReadSymbol(d, Av1WedgeInterIntraCdf(c, b.MiSize), 2))
    (void)Av1ReadSymbol(d, Av1WedgeIndexCdf(c, b.MiSize), 16);
}

// read_motion_mode, offered when the nearest above or left unit is inter.
void ReadMotionMode(Av1CodecState* s, Av1SymbolDecoder* d, bool isCompound) {
  Av1BlockInfo& b = s->block;
  if (isCompound || !s->is_motion_mode_switchable || b.skip_mode || b.interintra) return;
  if (BlockWidth(b.MiSize) < 8 || BlockHeight(b.MiSize) < 8) return;
  const bool aboveInter = b.AvailU && s->IsInters[At(s, b.MiRow - 1, b.MiCol)];
  const bool leftInter = b.AvailL && s->IsInters[At(s, b.MiRow, b.MiCol - 1)];
  if (!aboveInter && !leftInter) return;
  Av1CdfContext* c = s->tileCdfs;
  if (s->allow_warped_motion)
    b.motion_mode = Av1ReadSymbol(d, Av1MotionModeCdf(c, b.MiSize), 3);
  else
    b.motion_mode = Av1ReadSymbol(d, Av1UseObmcCdf(c, b.MiSize), 2) ? OBMC : SIMPLE;
}

// compound_idx with the fixed context 0: 0 distance weights, 1 average.
int32_t ReadCompoundIdx(Av1CodecState* s, Av1SymbolDecoder* d) {
  return Av1ReadSymbol(d, s->tileCdfs->CompoundIdxCdf[0], 2) ? COMPOUND_AVERAGE : COMPOUND_DISTANCE;
}

// read_compound_type of a compound block; masks are read and dropped.
void ReadCompoundType(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  const bool jnt = s->seq.enable_jnt_comp;
  if (jnt) Av1DistanceWeights(s);
  if (s->seq.enable_masked_compound && BlockWidth(b.MiSize) <= 32 && BlockHeight(b.MiSize) <= 32) {
    Av1CdfContext* c = s->tileCdfs;
    if (Av1ReadSymbol(d, c->CompGroupIdxCdf[0], 2)) {
      if (Av1ReadSymbol(d, Av1CompoundTypeCdf(c, b.MiSize), 2) == 0) {
        b.compound_type = COMPOUND_WEDGE;
        // Read to keep the symbol stream in step; the mask is not kept.
        (void)Av1ReadSymbol(d, Av1WedgeIndexCdf(c, b.MiSize), 16);
        (void)Av1ReadBool(d);  // wedge_sign
      } else {
        b.compound_type = COMPOUND_DIFFWTD;
        (void)Av1ReadBool(d);  // mask_type, likewise
      }
      return;
    }
  }
  b.compound_type = jnt ? ReadCompoundIdx(s, d) : COMPOUND_AVERAGE;
}

void ReadInterpFilters(Av1CodecState* s, Av1SymbolDecoder* d, bool isCompound) {
  Av1BlockInfo& b = s->block;
  if (s->interpolation_filter != SWITCHABLE || b.skip_mode || b.motion_mode == LOCALWARP) return;
  const int32_t dirs = s->seq.enable_dual_filter ? 2 : 1;
  for (int32_t dir = 0; dir < dirs; ++dir)
    b.interp_filter[dir] = Av1ReadSymbol(d, Av1InterpFilterCdf(s->tileCdfs, dir, isCompound), 3);
  if (!s->seq.enable_dual_filter) b.interp_filter[1] = b.interp_filter[0];
}

// get_relative_dist.
int32_t RelativeDist(const Av1CodecState* s, int32_t a, int32_t b) {
  if (!s->seq.enable_order_hint || s->seq.OrderHintBits == 0) return 0;
  const int32_t diff = a - b;
  const int32_t m = 1 << (s->seq.OrderHintBits - 1);
  return (diff & (m - 1)) - (diff & m);
}

// The order hint of the slot that reference frame ref (1..7) uses.
int32_t RefOrderHintOf(const Av1CodecState* s, int32_t ref) {
  return s->RefOrderHint[s->ref_frame_idx[Clamp(ref, LAST_FRAME, ALTREF_FRAME) - LAST_FRAME] & 7];
}

}  // namespace

const uint8_t kAv1CompoundModeContext[6][6] = {
    {0, 1, 1, 1, 1, 1}, {1, 0, 1, 2, 2, 2}, {1, 1, 2, 3, 3, 3},
    {1, 2, 3, 4, 4, 4}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 6, 7},
};

int32_t Av1WedgeSizeIndex(int32_t miSize) {
  if (miSize >= BLOCK_8X8 && miSize <= BLOCK_32X32) return miSize - BLOCK_8X8;
  if (miSize == BLOCK_8X32) return 7;
  if (miSize == BLOCK_32X8) return 8;
  return 0;
}

int32_t Av1MotionModeSizeIndex(int32_t miSize) {
  if (miSize >= BLOCK_8X8 && miSize <= BLOCK_128X128) return miSize - BLOCK_8X8;
  if (miSize >= BLOCK_8X32 && miSize <= BLOCK_64X16) return miSize - BLOCK_8X32 + 13;
  return 0;
}

uint16_t* Av1YModeCdf(Av1CdfContext* c, int32_t miSize) { return c->YModeCdf[Size_Group[Clamp(miSize, 0, 21)]]; }
uint16_t* Av1SingleRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p) {
  return c->SingleRefCdf[Clamp(p, 1, 6) - 1][Clamp(ctx, 0, 2)];
}
uint16_t* Av1CompRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p) { return c->CompRefCdf[Clamp(p, 0, 2)][Clamp(ctx, 0, 2)]; }
uint16_t* Av1CompBwdRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p) {
  return c->CompBwdRefCdf[Clamp(p, 0, 1)][Clamp(ctx, 0, 2)];
}
uint16_t* Av1UniCompRefCdf(Av1CdfContext* c, int32_t ctx, int32_t p) {
  return c->UniCompRefCdf[Clamp(p, 0, 2)][Clamp(ctx, 0, 2)];
}
// Rows 1..3 are the AV1 standard's rows Size_Group - 1 (0..2).
uint16_t* Av1InterIntraCdf(Av1CdfContext* c, int32_t miSize) { return c->InterIntraCdf[Size_Group[Clamp(miSize, 0, 21)]]; }
uint16_t* Av1InterIntraModeCdf(Av1CdfContext* c, int32_t miSize) {
  return c->InterIntraModeCdf[Size_Group[Clamp(miSize, 0, 21)]];
}
// Rows 0..6 are BLOCK_8X8..BLOCK_32X32; the taller and wider 8x32 and 32x8
// take the last row.
uint16_t* Av1WedgeInterIntraCdf(Av1CdfContext* c, int32_t miSize) {
  return c->WedgeInterIntraCdf[Clamp(miSize - BLOCK_8X8, 0, 6)];
}
uint16_t* Av1WedgeIndexCdf(Av1CdfContext* c, int32_t miSize) { return c->WedgeIndexCdf[Av1WedgeSizeIndex(miSize)]; }
uint16_t* Av1CompoundTypeCdf(Av1CdfContext* c, int32_t miSize) { return c->CompoundTypeCdf[Av1WedgeSizeIndex(miSize)]; }
uint16_t* Av1MotionModeCdf(Av1CdfContext* c, int32_t miSize) { return c->MotionModeCdf[Av1MotionModeSizeIndex(miSize)]; }
uint16_t* Av1UseObmcCdf(Av1CdfContext* c, int32_t miSize) { return c->UseObmcCdf[Av1MotionModeSizeIndex(miSize)]; }
// The neighbours' filters are not looked at: the first CDF of each group of
// four.
uint16_t* Av1InterpFilterCdf(Av1CdfContext* c, int32_t dir, bool isCompound) {
  return c->InterpFilterCdf[((dir & 1) * 2 + (isCompound ? 1 : 0)) * 4];
}

int32_t Av1CountRefs(const Av1CodecState* s, int32_t frameType) {
  const Av1BlockInfo& b = s->block;
  if (frameType <= INTRA_FRAME) return 0;
  int32_t n = 0;
  if (b.AvailU) {
    const size_t i = At(s, b.MiRow - 1, b.MiCol);
    n += (s->RefFrames[0][i] == frameType) + (s->RefFrames[1][i] == frameType);
  }
  if (b.AvailL) {
    const size_t i = At(s, b.MiRow, b.MiCol - 1);
    n += (s->RefFrames[0][i] == frameType) + (s->RefFrames[1][i] == frameType);
  }
  return n;
}

void Av1ReadRefFrames(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  if (b.skip_mode) {
    b.RefFrame[0] = s->SkipModeFrame[0];
    b.RefFrame[1] = s->SkipModeFrame[1];
    return;
  }
  if (SegFeatureActive(s, kSegLvlRefFrame)) {
    b.RefFrame[0] = s->FeatureData[b.segment_id & 7][kSegLvlRefFrame];
    b.RefFrame[1] = AV1_REF_NONE;
    return;
  }
  if (SegFeatureActive(s, kSegLvlSkip) || SegFeatureActive(s, kSegLvlGlobalMv)) {
    b.RefFrame[0] = LAST_FRAME;
    b.RefFrame[1] = AV1_REF_NONE;
    return;
  }
  Av1CdfContext* c = s->tileCdfs;
  const Neighbour above = NeighbourAt(s, b.AvailU, b.MiRow - 1, b.MiCol);
  const Neighbour left = NeighbourAt(s, b.AvailL, b.MiRow, b.MiCol - 1);
  const int32_t bw4 = Num_4x4_Blocks_Wide[b.MiSize], bh4 = Num_4x4_Blocks_High[b.MiSize];
  int32_t compMode = 0;
  if (s->reference_select && (bw4 < bh4 ? bw4 : bh4) >= 2)
    compMode = Av1ReadSymbol(d, c->CompModeCdf[CompModeContext(above, left)], 2);
  if (compMode == kCompoundReference) {
    const int32_t refType = Av1ReadSymbol(d, c->CompRefTypeCdf[CompRefTypeContext(above, left)], 2);
    if (refType == kUnidirCompReference) {
      if (Av1ReadSymbol(d, Av1UniCompRefCdf(c, FwdBwdCtx(s), 0), 2)) {
        b.RefFrame[0] = BWDREF_FRAME;
        b.RefFrame[1] = ALTREF_FRAME;
      } else if (Av1ReadSymbol(d, Av1UniCompRefCdf(c, Last2VsLast3GoldCtx(s), 1), 2)) {
        b.RefFrame[0] = LAST_FRAME;
        b.RefFrame[1] = Av1ReadSymbol(d, Av1UniCompRefCdf(c, PairCtx(s, LAST3_FRAME, GOLDEN_FRAME), 2), 2)
                            ? GOLDEN_FRAME
                            : LAST3_FRAME;
      } else {
        b.RefFrame[0] = LAST_FRAME;
        b.RefFrame[1] = LAST2_FRAME;
      }
      return;
    }
    if (Av1ReadSymbol(d, Av1CompRefCdf(c, Last12VsLast3GoldCtx(s), 0), 2) == 0)
      b.RefFrame[0] = Av1ReadSymbol(d, Av1CompRefCdf(c, PairCtx(s, LAST_FRAME, LAST2_FRAME), 1), 2) ? LAST2_FRAME : LAST_FRAME;
    else
      b.RefFrame[0] =
          Av1ReadSymbol(d, Av1CompRefCdf(c, PairCtx(s, LAST3_FRAME, GOLDEN_FRAME), 2), 2) ? GOLDEN_FRAME : LAST3_FRAME;
    if (Av1ReadSymbol(d, Av1CompBwdRefCdf(c, BwdAlt2VsAltCtx(s), 0), 2) == 0)
      b.RefFrame[1] =
          Av1ReadSymbol(d, Av1CompBwdRefCdf(c, PairCtx(s, BWDREF_FRAME, ALTREF2_FRAME), 1), 2) ? ALTREF2_FRAME : BWDREF_FRAME;
    else
      b.RefFrame[1] = ALTREF_FRAME;
    return;
  }
  if (Av1ReadSymbol(d, Av1SingleRefCdf(c, FwdBwdCtx(s), 1), 2)) {
    if (Av1ReadSymbol(d, Av1SingleRefCdf(c, BwdAlt2VsAltCtx(s), 2), 2) == 0)
      b.RefFrame[0] =
          Av1ReadSymbol(d, Av1SingleRefCdf(c, PairCtx(s, BWDREF_FRAME, ALTREF2_FRAME), 6), 2) ? ALTREF2_FRAME : BWDREF_FRAME;
    else
      b.RefFrame[0] = ALTREF_FRAME;
  } else if (Av1ReadSymbol(d, Av1SingleRefCdf(c, Last12VsLast3GoldCtx(s), 3), 2)) {
    b.RefFrame[0] =
        Av1ReadSymbol(d, Av1SingleRefCdf(c, PairCtx(s, LAST3_FRAME, GOLDEN_FRAME), 5), 2) ? GOLDEN_FRAME : LAST3_FRAME;
  } else {
    b.RefFrame[0] = Av1ReadSymbol(d, Av1SingleRefCdf(c, PairCtx(s, LAST_FRAME, LAST2_FRAME), 4), 2) ? LAST2_FRAME : LAST_FRAME;
  }
  b.RefFrame[1] = AV1_REF_NONE;
}

int32_t Av1ReadDrlIndex(Av1CodecState* s, Av1SymbolDecoder* d, const Av1MvStack& st) {
  int32_t result = 0;
  for (int32_t i = 0; i < 2 && i + 1 < st.NumMvFound; ++i) {
    const int32_t ctx = st.WeightStack[i] < kAv1RefCatLevel ? 2 : st.WeightStack[i + 1] < kAv1RefCatLevel ? 1 : 0;
    if (!Av1ReadSymbol(d, s->tileCdfs->DrlModeCdf[ctx], 2)) return i;
    result = i + 1;
  }
  return result;
}

void Av1DistanceWeights(Av1CodecState* s) {
  Av1BlockInfo& b = s->block;
  int32_t d0 = RelativeDist(s, s->order_hint, RefOrderHintOf(s, b.RefFrame[0]));
  int32_t d1 = RelativeDist(s, s->order_hint, RefOrderHintOf(s, b.RefFrame[1]));
  d0 = d0 < 0 ? -d0 : d0;
  d1 = d1 < 0 ? -d1 : d1;
  int32_t r;
  if (d0 > d1)
    r = d1 ? d0 / d1 : 3;
  else
    r = d0 ? d1 / d0 : 3;
  if (r > 3) r = 3;
  b.FwdWeight = Quant_Dist_Lookup[r][d0 > d1 ? 1 : 0];
  b.BckWeight = 16 - b.FwdWeight;
}

void Av1ReadInterFrameModeInfo(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1BlockInfo& b = s->block;
  b.use_intrabc = 0;
  b.interintra = 0;
  b.interintra_mode = II_DC_PRED;
  b.motion_mode = SIMPLE;
  b.compound_type = COMPOUND_AVERAGE;
  b.PaletteSizeY = b.PaletteSizeUV = 0;
  b.use_filter_intra = 0;
  b.AngleDeltaY = b.AngleDeltaUV = 0;
  b.CflAlphaU = b.CflAlphaV = 0;
  b.skip = 0;
  b.skip_mode = 0;
  b.RefFrame[0] = INTRA_FRAME;
  b.RefFrame[1] = AV1_REF_NONE;
  b.Mv[0] = b.Mv[1] = 0;
  const int32_t filter = s->interpolation_filter == SWITCHABLE ? EIGHTTAP : Clamp(s->interpolation_filter, 0, 3);
  b.interp_filter[0] = b.interp_filter[1] = filter;

  if (s->SegIdPreSkip)
    InterSegmentId(s, d, true);
  else
    b.segment_id = 0;
  ReadSkipMode(s, d);
  if (b.skip_mode)
    b.skip = 1;
  else
    Av1ReadSkip(s, d);
  if (!s->SegIdPreSkip) InterSegmentId(s, d, false);
  b.Lossless = s->LosslessArray[b.segment_id & 7];
  Av1ReadCdef(s, d);
  Av1ReadDeltaQIndex(s, d);
  Av1ReadDeltaLf(s, d);
  s->ReadDeltas = 0;
  ReadIsInter(s, d);
  if (!b.is_inter) {
    Av1ReadIntraBlockModeInfo(s, d);
    return;
  }

  Av1ReadRefFrames(s, d);
  const bool isCompound = b.RefFrame[1] > INTRA_FRAME;
  Av1MvStack st;
  Av1FindMvStack(s, isCompound, &st);
  ReadModesAndVectors(s, d, st, isCompound);
  ReadInterIntraMode(s, d, isCompound);
  ReadMotionMode(s, d, isCompound);
  if (isCompound && !b.skip_mode) ReadCompoundType(s, d);
  ReadInterpFilters(s, d, isCompound);
}

}  // namespace velmo
