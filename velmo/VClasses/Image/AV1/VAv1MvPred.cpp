#include "VAv1MvPred.h"
#include "VAv1Partition.h"
#include <stddef.h>

namespace velmo {
namespace {
#include "VAv1Tables.inc"

inline size_t At(const Av1CodecState* s, int32_t row, int32_t col) { return size_t(row) * size_t(s->miStride) + size_t(col); }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

int64_t Round2Signed64(int64_t x, int32_t n) {
  const int64_t half = int64_t(1) << (n - 1);
  return x >= 0 ? (x + half) >> n : -((-x + half) >> n);
}

// A global-motion vector component: Round2Signed by the warp model's 13
// fractional bits beyond 1/8 sample, clamped to the vector range.
int32_t GlobalComponent(int64_t v) {
  const int64_t r = Round2Signed64(v, 13);
  return int32_t(r < -16383 ? -16383 : r > 16383 ? 16383 : r);
}

bool IsNewMode(int32_t mode) {
  return mode == NEWMV || mode == NEAREST_NEWMV || mode == NEW_NEARESTMV || mode == NEAR_NEWMV ||
         mode == NEW_NEARMV || mode == NEW_NEWMV;
}

// Whole-sample rounding of one component (lower_mv_precision with
// force_integer_mv).
int32_t IntegerComponent(int32_t v) {
  const int32_t aInt = (Abs(v) + 3) >> 3;
  return v > 0 ? aInt << 3 : -(aInt << 3);
}

// One scan's state: what kind of stack is built, and what it found.
struct Scan {
  const Av1CodecState* s;
  Av1MvStack* st;
  bool intrabc;
  bool isCompound;
  bool foundMatch;
  bool foundNew;
  int32_t bw4, bh4;
};

// Adds a weight to an equal entry, or appends the candidate while there is
// room; a candidate beyond the eighth is dropped.
void Push(Scan& sc, int32_t mv0, int32_t mv1, int32_t weight) {
  Av1MvStack* st = sc.st;
  for (int32_t i = 0; i < st->NumMvFound; ++i) {
    if (st->RefStackMv[i][0] == mv0 && (!sc.isCompound || st->RefStackMv[i][1] == mv1)) {
      st->WeightStack[i] += weight;
      return;
    }
  }
  if (st->NumMvFound >= kAv1MaxRefMvStackSize) return;
  st->RefStackMv[st->NumMvFound][0] = mv0;
  st->RefStackMv[st->NumMvFound][1] = sc.isCompound ? mv1 : 0;
  st->WeightStack[st->NumMvFound] = weight;
  ++st->NumMvFound;
}

// add_ref_mv_candidate (and its intra-block-copy form) at (row, col).
void AddCandidate(Scan& sc, int32_t row, int32_t col, int32_t weight) {
  const Av1CodecState* s = sc.s;
  const size_t i = At(s, row, col);
  if (!s->IsInters[i]) return;
  if (sc.intrabc) {
    // In an intra frame only intra block copy blocks are inter.
    const int32_t v = s->Mvs[0][i];
    Push(sc, Av1PackMv(IntegerComponent(Av1MvRow(v)), IntegerComponent(Av1MvCol(v))), 0, weight);
    return;
  }
  const Av1BlockInfo& b = s->block;
  const int32_t mode = s->YModes[i];
  const bool global = mode == GLOBALMV || mode == GLOBAL_GLOBALMV;
  if (!sc.isCompound) {
    int32_t list = -1;
    for (int32_t c = 0; c < 2 && list < 0; ++c)
      if (b.RefFrame[0] > 0 && s->RefFrames[c][i] == b.RefFrame[0]) list = c;
    if (list < 0) return;
    const int32_t cand = global ? Av1SetupGlobalMv(s, b.RefFrame[0]) : s->Mvs[list][i];
    sc.foundMatch = true;
    if (IsNewMode(mode)) sc.foundNew = true;
    Push(sc, Av1LowerMvPrecision(s, cand), 0, weight);
    return;
  }
  if (b.RefFrame[0] <= 0 || s->RefFrames[0][i] != b.RefFrame[0] || s->RefFrames[1][i] != b.RefFrame[1]) return;
  int32_t c0, c1;
  if (mode == GLOBAL_GLOBALMV) {
    c0 = Av1SetupGlobalMv(s, b.RefFrame[0]);
    c1 = Av1SetupGlobalMv(s, b.RefFrame[1]);
  } else {
    c0 = s->Mvs[0][i];
    c1 = s->Mvs[1][i];
  }
  sc.foundMatch = true;
  if (IsNewMode(mode)) sc.foundNew = true;
  Push(sc, Av1LowerMvPrecision(s, c0), Av1LowerMvPrecision(s, c1), weight);
}

// scan_row (deltaRow < 0).
void ScanRow(Scan& sc, int32_t deltaRow) {
  const Av1CodecState* s = sc.s;
  const Av1BlockInfo& b = s->block;
  const int32_t end4 = Min(Min(sc.bw4, s->MiCols - b.MiCol), 16);
  int32_t deltaCol = 0;
  if (Abs(deltaRow) > 1) {
    deltaRow += b.MiRow & 1;
    deltaCol = 1 - (b.MiCol & 1);
  }
  for (int32_t i = 0; i < end4;) {
    const int32_t row = b.MiRow + deltaRow, col = b.MiCol + deltaCol + i;
    if (!Av1IsInside(s, row, col)) break;
    int32_t len = Min(sc.bw4, Num_4x4_Blocks_Wide[s->MiSizes[At(s, row, col)] % 22]);
    if (Abs(deltaRow) > 1) len = Max(2, len);
    if (sc.bw4 >= 16) len = Max(4, len);
    AddCandidate(sc, row, col, 2 * len);
    i += len;
  }
}

// scan_col (deltaCol < 0): scan_row transposed.
void ScanCol(Scan& sc, int32_t deltaCol) {
  const Av1CodecState* s = sc.s;
  const Av1BlockInfo& b = s->block;
  const int32_t end4 = Min(Min(sc.bh4, s->MiRows - b.MiRow), 16);
  int32_t deltaRow = 0;
  if (Abs(deltaCol) > 1) {
    deltaRow = 1 - (b.MiRow & 1);
    deltaCol += b.MiCol & 1;
  }
  for (int32_t i = 0; i < end4;) {
    const int32_t row = b.MiRow + deltaRow + i, col = b.MiCol + deltaCol;
    if (!Av1IsInside(s, row, col)) break;
    int32_t len = Min(sc.bh4, Num_4x4_Blocks_High[s->MiSizes[At(s, row, col)] % 22]);
    if (Abs(deltaCol) > 1) len = Max(2, len);
    if (sc.bh4 >= 16) len = Max(4, len);
    AddCandidate(sc, row, col, 2 * len);
    i += len;
  }
}

// scan_point: one position with weight 4, when inside the tile.
void ScanPoint(Scan& sc, int32_t deltaRow, int32_t deltaCol) {
  const Av1BlockInfo& b = sc.s->block;
  const int32_t row = b.MiRow + deltaRow, col = b.MiCol + deltaCol;
  if (Av1IsInside(sc.s, row, col)) AddCandidate(sc, row, col, 4);
}

void ClearStack(Av1MvStack* st) {
  for (int32_t i = 0; i < kAv1MaxRefMvStackSize; ++i) {
    st->RefStackMv[i][0] = st->RefStackMv[i][1] = 0;
    st->WeightStack[i] = 0;
  }
  st->NumMvFound = 0;
  st->NewMvContext = st->ZeroMvContext = st->RefMvContext = 0;
  st->GlobalMvs[0] = st->GlobalMvs[1] = 0;
}

// The scans of both stacks: nearest (row -1, column -1, top-right), the
// nearest weights raised, then the further positions; both ranges sorted and
// the found entries clamped. Returns the flags through sc and the further
// scans' match flag.
bool ScanAll(Scan& sc, bool* foundAbove, bool* foundLeft, bool* foundTopRight, bool* newAny) {
  const Av1CodecState* s = sc.s;
  const Av1BlockInfo& b = s->block;
  Av1MvStack* st = sc.st;
  sc.foundMatch = sc.foundNew = false;
  ScanRow(sc, -1);
  *foundAbove = sc.foundMatch;
  bool anyNew = sc.foundNew;
  sc.foundMatch = sc.foundNew = false;
  ScanCol(sc, -1);
  *foundLeft = sc.foundMatch;
  anyNew = anyNew || sc.foundNew;
  sc.foundMatch = sc.foundNew = false;
  if (Max(sc.bw4, sc.bh4) <= 16) ScanPoint(sc, -1, sc.bw4);
  *foundTopRight = sc.foundMatch;
  anyNew = anyNew || sc.foundNew;
  *newAny = anyNew;
  const int32_t numNearest = st->NumMvFound;
  for (int32_t i = 0; i < numNearest; ++i) st->WeightStack[i] += kAv1RefCatLevel;
  sc.foundMatch = false;
  ScanPoint(sc, -1, -1);
  ScanRow(sc, -3);
  ScanCol(sc, -3);
  if (sc.bh4 > 1) ScanRow(sc, -5);
  if (sc.bw4 > 1) ScanCol(sc, -5);
  const bool foundFar = sc.foundMatch;
  Av1SortStackTail(st, 0, numNearest);
  Av1SortStackTail(st, numNearest, st->NumMvFound);
  // clamp_mv_row / clamp_mv_col with MV_BORDER plus the block's size.
  const int32_t rowLo = -(b.MiRow + sc.bh4) * 32 - kAv1MvBorder, rowHi = (s->MiRows - b.MiRow) * 32 + kAv1MvBorder;
  const int32_t colLo = -(b.MiCol + sc.bw4) * 32 - kAv1MvBorder, colHi = (s->MiCols - b.MiCol) * 32 + kAv1MvBorder;
  for (int32_t list = 0; list < 1 + (sc.isCompound ? 1 : 0); ++list)
    for (int32_t i = 0; i < st->NumMvFound; ++i) {
      const int32_t v = st->RefStackMv[i][list];
      st->RefStackMv[i][list] = Av1PackMv(Clamp(Av1MvRow(v), rowLo, rowHi), Clamp(Av1MvCol(v), colLo, colHi));
    }
  return foundFar;
}

}  // namespace

int32_t Av1LowerMvPrecision(const Av1CodecState* s, int32_t mv) {
  if (s->allow_high_precision_mv) return mv;
  int32_t row = Av1MvRow(mv), col = Av1MvCol(mv);
  if (s->force_integer_mv) {
    row = IntegerComponent(row);
    col = IntegerComponent(col);
  } else {
    if (row & 1) row += row > 0 ? -1 : 1;
    if (col & 1) col += col > 0 ? -1 : 1;
  }
  return Av1PackMv(row, col);
}

int32_t Av1SetupGlobalMv(const Av1CodecState* s, int32_t ref) {
  if (ref < 1 || ref > 7) return 0;
  const Av1GlobalMotion& gm = s->gm[ref];
  if (gm.GmType == AV1_GM_IDENTITY) return 0;
  int32_t row, col;
  if (gm.GmType == AV1_GM_TRANSLATION) {
    row = gm.gm_params[1] >> 13;
    col = gm.gm_params[0] >> 13;
  } else {
    const Av1BlockInfo& b = s->block;
    const int32_t bw4 = Num_4x4_Blocks_Wide[b.MiSize % 22], bh4 = Num_4x4_Blocks_High[b.MiSize % 22];
    const int64_t x = int64_t(b.MiCol) * 4 + bw4 * 2 - 1;
    const int64_t y = int64_t(b.MiRow) * 4 + bh4 * 2 - 1;
    const int32_t* p = gm.gm_params;
    const int64_t xc = (int64_t(p[2]) - 65536) * x + int64_t(p[3]) * y + p[0];
    const int64_t yc = int64_t(p[4]) * x + (int64_t(p[5]) - 65536) * y + p[1];
    col = GlobalComponent(xc);
    row = GlobalComponent(yc);
  }
  return Av1LowerMvPrecision(s, Av1PackMv(row, col));
}

void Av1SortStackTail(Av1MvStack* st, int32_t start, int32_t end) {
  while (end > start) {
    int32_t newEnd = start;
    for (int32_t i = start + 1; i < end; ++i) {
      if (st->WeightStack[i - 1] < st->WeightStack[i]) {
        const int32_t w = st->WeightStack[i - 1];
        st->WeightStack[i - 1] = st->WeightStack[i];
        st->WeightStack[i] = w;
        for (int32_t list = 0; list < 2; ++list) {
          const int32_t v = st->RefStackMv[i - 1][list];
          st->RefStackMv[i - 1][list] = st->RefStackMv[i][list];
          st->RefStackMv[i][list] = v;
        }
        newEnd = i;
      }
    }
    end = newEnd;
  }
}

void Av1FindMvStack(const Av1CodecState* s, bool isCompound, Av1MvStack* st) {
  ClearStack(st);
  const Av1BlockInfo& b = s->block;
  st->GlobalMvs[0] = Av1SetupGlobalMv(s, b.RefFrame[0]);
  st->GlobalMvs[1] = isCompound ? Av1SetupGlobalMv(s, b.RefFrame[1]) : 0;
  Scan sc{s, st, false, isCompound, false, false, Num_4x4_Blocks_Wide[b.MiSize % 22],
          Num_4x4_Blocks_High[b.MiSize % 22]};
  bool foundAbove, foundLeft, foundTopRight, newNear;
  const bool foundFar = ScanAll(sc, &foundAbove, &foundLeft, &foundTopRight, &newNear);
  for (int32_t i = st->NumMvFound; i < 2; ++i) {
    st->RefStackMv[i][0] = st->GlobalMvs[0];
    st->RefStackMv[i][1] = st->GlobalMvs[1];
  }
  const int32_t closeMatches = int32_t(foundAbove) + int32_t(foundLeft) + int32_t(foundTopRight);
  if (closeMatches == 0) {
    st->NewMvContext = st->RefMvContext = foundFar ? 1 : 0;
  } else if (closeMatches == 1) {
    st->NewMvContext = 3 - (newNear ? 1 : 0);
    st->RefMvContext = 3 + (foundFar ? 1 : 0);
  } else {
    st->NewMvContext = 5 - (newNear ? 1 : 0);
    st->RefMvContext = 5;
  }
  st->ZeroMvContext = 0;
}

void Av1FindIntrabcStack(const Av1CodecState* s, Av1MvStack* st) {
  ClearStack(st);
  const Av1BlockInfo& b = s->block;
  Scan sc{s, st, true, false, false, false, Num_4x4_Blocks_Wide[b.MiSize % 22], Num_4x4_Blocks_High[b.MiSize % 22]};
  bool foundAbove, foundLeft, foundTopRight, newNear;
  ScanAll(sc, &foundAbove, &foundLeft, &foundTopRight, &newNear);
}

}  // namespace velmo
