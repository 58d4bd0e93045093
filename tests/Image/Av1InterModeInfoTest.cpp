// Inter-frame mode info: the inter CDFs as the readers pick them against the
// AV1 standard's default tables, and Av1ReadInterFrameModeInfo on symbol
// streams written with the range encoder over a hand-built tile state
// (neighbours in the per-4x4 maps, reference order hints in the header
// fields).
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <functional>
#include <memory>
#include <vector>
#include "Av1StateUtil.h"
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1InterModeInfo.h"
#include "AV1/VAv1MvPred.h"
#include "AV1/VAv1Partition.h"
#include "AV1/VAv1RangeEncoder.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Symbol.h"
#include "VBytes.h"

using namespace velmo;

namespace spec_tables {
#include "AV1/VAv1CdfTables.inc"
#include "AV1/VAv1Tables.inc"
}  // namespace spec_tables

namespace {

using spec_tables::Size_Group;

// The N + 1 values of an N-symbol CDF array.
template <size_t K>
::testing::AssertionResult SameCdf(const uint16_t* got, const uint16_t (&want)[K]) {
  if (memcmp(got, want, sizeof(want)) == 0) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  for (size_t i = 0; i < K; ++i) r << got[i] << (got[i] == want[i] ? " " : "* ");
  return r;
}

struct CdfBlock {
  Av1CdfContext c;
  CdfBlock() { Av1InitDefaultCdfs(&c, 0); }
};

}  // namespace

// Every inter CDF the readers can pick, by (context, symbol, block size), is
// the standard's default row for that context, symbol and size.
TEST(Av1InterModeInfoTest, InterCdfsAreTheStandardsRows) {
  using namespace spec_tables;
  CdfBlock b;
  Av1CdfContext* c = &b.c;
  for (int bs = 0; bs < BLOCK_SIZES; ++bs) {
    SCOPED_TRACE(bs);
    const int w = 4 * Num_4x4_Blocks_Wide[bs], h = 4 * Num_4x4_Blocks_High[bs];
    EXPECT_TRUE(SameCdf(Av1YModeCdf(c, bs), Default_Y_Mode_Cdf[Size_Group[bs]]));
    // Inter-intra: both sides 8..32 (the standard's context Size_Group - 1).
    if (w >= 8 && w <= 32 && h >= 8 && h <= 32) {
      EXPECT_TRUE(SameCdf(Av1InterIntraCdf(c, bs), Default_Inter_Intra_Cdf[Size_Group[bs] - 1]));
      EXPECT_TRUE(SameCdf(Av1InterIntraModeCdf(c, bs), Default_Inter_Intra_Mode_Cdf[Size_Group[bs] - 1]));
      // Wedges exist for these sizes; 8x32 and 32x8 keep their own
      // compound rows, and take the 32x32 row of wedge_interintra.
      EXPECT_GT(Wedge_Bits[bs], 0);
      EXPECT_TRUE(SameCdf(Av1WedgeIndexCdf(c, bs), Default_Wedge_Index_Cdf[bs]));
      EXPECT_TRUE(SameCdf(Av1CompoundTypeCdf(c, bs), Default_Compound_Type_Cdf[bs]));
      const int wedgeRow = bs <= BLOCK_32X32 ? bs : BLOCK_32X32;
      EXPECT_TRUE(SameCdf(Av1WedgeInterIntraCdf(c, bs), Default_Wedge_Inter_Intra_Cdf[wedgeRow]));
    }
    // Motion modes: both sides at least 8.
    if (w >= 8 && h >= 8) {
      EXPECT_TRUE(SameCdf(Av1MotionModeCdf(c, bs), Default_Motion_Mode_Cdf[bs]));
      EXPECT_TRUE(SameCdf(Av1UseObmcCdf(c, bs), Default_Use_Obmc_Cdf[bs]));
    }
  }
  for (int ctx = 0; ctx < 3; ++ctx) {
    SCOPED_TRACE(ctx);
    for (int p = 1; p <= 6; ++p) EXPECT_TRUE(SameCdf(Av1SingleRefCdf(c, ctx, p), Default_Single_Ref_Cdf[ctx][p - 1]));
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SameCdf(Av1CompRefCdf(c, ctx, p), Default_Comp_Ref_Cdf[ctx][p]));
    for (int p = 0; p < 2; ++p) EXPECT_TRUE(SameCdf(Av1CompBwdRefCdf(c, ctx, p), Default_Comp_Bwd_Ref_Cdf[ctx][p]));
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SameCdf(Av1UniCompRefCdf(c, ctx, p), Default_Uni_Comp_Ref_Cdf[ctx][p]));
    EXPECT_TRUE(SameCdf(c->SkipModeCdf[ctx], Default_Skip_Mode_Cdf[ctx]));
    EXPECT_TRUE(SameCdf(c->DrlModeCdf[ctx], Default_Drl_Mode_Cdf[ctx]));
    EXPECT_TRUE(SameCdf(c->SegmentIdPredictedCdf[ctx], Default_Segment_Id_Predicted_Cdf[ctx]));
  }
  for (int ctx = 0; ctx < 6; ++ctx) {
    EXPECT_TRUE(SameCdf(c->NewMvCdf[ctx], Default_New_Mv_Cdf[ctx]));
    EXPECT_TRUE(SameCdf(c->RefMvCdf[ctx], Default_Ref_Mv_Cdf[ctx]));
  }
  for (int ctx = 0; ctx < 2; ++ctx) EXPECT_TRUE(SameCdf(c->ZeroMvCdf[ctx], Default_Zero_Mv_Cdf[ctx]));
  for (int ctx = 0; ctx < 4; ++ctx) EXPECT_TRUE(SameCdf(c->IsInterCdf[ctx], Default_Is_Inter_Cdf[ctx]));
  for (int ctx = 0; ctx < 5; ++ctx) {
    EXPECT_TRUE(SameCdf(c->CompModeCdf[ctx], Default_Comp_Mode_Cdf[ctx]));
    EXPECT_TRUE(SameCdf(c->CompRefTypeCdf[ctx], Default_Comp_Ref_Type_Cdf[ctx]));
  }
  // compound_mode contexts come from kAv1CompoundModeContext, 0..7.
  for (int r = 0; r < 6; ++r)
    for (int n = 0; n < 6; ++n) {
      const int ctx = kAv1CompoundModeContext[r][n];
      ASSERT_LT(ctx, 8);
      EXPECT_TRUE(SameCdf(c->CompoundModeCdf[ctx], Default_Compound_Mode_Cdf[ctx]));
    }
  for (int dir = 0; dir < 2; ++dir)
    for (int comp = 0; comp < 2; ++comp)
      EXPECT_TRUE(
          SameCdf(Av1InterpFilterCdf(c, dir, comp != 0), Default_Interp_Filter_Cdf[(dir * 2 + comp) * 4]));
  // comp_group_idx and compound_idx take context 0.
  EXPECT_TRUE(SameCdf(c->CompGroupIdxCdf[0], Default_Comp_Group_Idx_Cdf[0]));
  EXPECT_TRUE(SameCdf(c->CompoundIdxCdf[0], Default_Compound_Idx_Cdf[0]));
}

namespace {

using av1_test::StatePtr;

// A 256x256 4:2:0 inter frame in one tile with 64x64 superblocks; every
// optional tool off, fixed EIGHTTAP filters, high-precision vectors.
StatePtr MakeState() {
  StatePtr s = av1_test::NewState(256, 256);
  s->MiRowStart = s->MiColStart = 0;
  s->MiRowEnd = s->MiColEnd = 64;
  s->FrameIsIntra = 0;
  s->frame_type = 1;  // INTER_FRAME
  s->interpolation_filter = EIGHTTAP;
  s->allow_high_precision_mv = 1;
  for (int i = 0; i < 7; ++i) s->ref_frame_idx[i] = i;
  Av1InitDefaultCdfs(s->tileCdfs, 0);
  return s;
}

// A decoded block in the maps the contexts and the vector stack read.
void PutBlock(Av1CodecState* s, int row, int col, int miSize, int ref0, int ref1, int32_t mv0, int32_t mv1, int mode) {
  for (int y = 0; y < spec_tables::Num_4x4_Blocks_High[miSize]; ++y)
    for (int x = 0; x < spec_tables::Num_4x4_Blocks_Wide[miSize]; ++x) {
      const size_t i = size_t(row + y) * size_t(s->miStride) + size_t(col + x);
      s->IsInters[i] = 1;
      s->MiSizes[i] = uint8_t(miSize);
      s->YModes[i] = uint8_t(mode);
      s->RefFrames[0][i] = uint8_t(ref0);
      s->RefFrames[1][i] = uint8_t(ref1 > 0 ? ref1 : 0);
      s->SkipModes[i] = uint8_t(ref1 > 0 ? 1 : 0);
      s->Mvs[0][i] = mv0;
      s->Mvs[1][i] = mv1;
    }
}

// The block being read: position, size and the neighbour flags that the
// block decoder sets.
void Place(Av1CodecState* s, int row, int col, int miSize) {
  Av1BlockInfo& b = s->block;
  b.MiRow = row;
  b.MiCol = col;
  b.MiSize = miSize;
  b.HasChroma = 1;
  b.AvailU = b.AvailUChroma = Av1IsInside(s, row - 1, col);
  b.AvailL = b.AvailLChroma = Av1IsInside(s, row, col - 1);
}

// The stack the reader will build for references (r0, r1) at the placed
// block (the stack itself is Av1MvPredTest's subject).
Av1MvStack StackFor(Av1CodecState* s, int r0, int r1) {
  s->block.RefFrame[0] = r0;
  s->block.RefFrame[1] = r1;
  Av1MvStack st;
  Av1FindMvStack(s, r1 > 0, &st);
  return st;
}

// The symbol writer: the range encoder over its own CDF block, which starts
// from the same defaults and adapts as the reader's does.
struct Writer {
  Av1RangeEncoder e;
  Av1CdfContext c;
  bool integerMv = false, highPrecision = true;
  Writer() {
    Av1RangeEncoderInit(&e);
    Av1InitDefaultCdfs(&c, 0);
  }
  ~Writer() { Av1RangeEncoderFree(&e); }
  void Sym(int s, uint16_t* cdf, int n) { Av1EncodeSymbol(&e, s, cdf, n, true); }
  void Bool(int b) { Av1EncodeBool(&e, b); }
  // read_mv_component of MvCtx 0 for a non-zero difference v (1/8 sample):
  // the magnitude minus one splits into class, integer bits, fraction and
  // high-precision bit (class 0 below 16, class c from 2 << (c + 2)).
  void Component(int v, int comp) {
    const int mag = (v < 0 ? -v : v) - 1;
    Sym(v < 0, c.MvSignCdf[0][comp], 2);
    int cls = 0;
    while (mag >= (2 << (cls + 3))) ++cls;
    Sym(cls, c.MvClassCdf[0][comp], 11);
    const int rest = cls == 0 ? mag : mag - (2 << (cls + 2));
    const int d = rest >> 3, fr = (rest >> 1) & 3, hp = rest & 1;
    if (cls == 0) {
      Sym(d, c.MvClass0BitCdf[0][comp], 2);
    } else {
      for (int i = 0; i < cls; ++i) Sym((d >> i) & 1, c.MvBitCdf[0][comp][i], 2);
    }
    if (integerMv) {
      ASSERT_EQ(fr, 3) << v;
    } else {
      Sym(fr, cls == 0 ? c.MvClass0FrCdf[0][comp][d] : c.MvFrCdf[0][comp], 4);
    }
    if (highPrecision) {
      Sym(hp, cls == 0 ? c.MvClass0HpCdf[0][comp] : c.MvHpCdf[0][comp], 2);
    } else {
      ASSERT_EQ(hp, 1) << v;
    }
  }
  // read_mv: mv_joint, then the row and the column difference.
  void Mv(int row, int col) {
    Sym((row ? 2 : 0) | (col ? 1 : 0), c.MvJointCdf[0], 4);
    if (row) Component(row, 0);
    if (col) Component(col, 1);
  }
  std::vector<uint8_t> Finish() {
    VBytes out;
    EXPECT_TRUE(Av1RangeEncoderFinish(&e, &out));
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
  }
};

// Reads the written block back; the reader must end within the tile and
// leave its CDFs exactly as the writer's (same symbols, same arrays, same
// order).
void ReadBack(Av1CodecState* s, Writer& w) {
  std::vector<uint8_t> bytes = w.Finish();
  bytes.push_back(0);  // a tile of at least one byte
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
  Av1ReadInterFrameModeInfo(s, &d);
  EXPECT_TRUE(Av1SymbolEndOk(&d));
  EXPECT_EQ(memcmp(s->tileCdfs, &w.c, sizeof(Av1CdfContext)), 0) << "reader and writer used different CDFs";
}

// The standard's count_refs and ref_count_ctx over the maps, for the writer.
int Count(const Av1CodecState* s, int type) {
  const Av1BlockInfo& b = s->block;
  int n = 0;
  if (b.AvailU) {
    const size_t i = size_t(b.MiRow - 1) * size_t(s->miStride) + size_t(b.MiCol);
    n += (s->RefFrames[0][i] == type) + (s->RefFrames[1][i] == type);
  }
  if (b.AvailL) {
    const size_t i = size_t(b.MiRow) * size_t(s->miStride) + size_t(b.MiCol - 1);
    n += (s->RefFrames[0][i] == type) + (s->RefFrames[1][i] == type);
  }
  return n;
}
int Ctx(int a, int b) { return a < b ? 0 : a == b ? 1 : 2; }

// read_ref_frames turned round: the tree symbols that code (r0, r1), each
// with the standard's count context. compCtx and typeCtx are the comp_mode
// and comp_ref_type contexts (-1: comp_mode is not read).
void WriteRefs(Writer& w, const Av1CodecState* s, int r0, int r1, int compCtx, int typeCtx) {
  Av1CdfContext& c = w.c;
  auto n = [&](int t) { return Count(s, t); };
  const int fwdBwd = Ctx(n(1) + n(2) + n(3) + n(4), n(5) + n(6) + n(7));
  const int l12L3g = Ctx(n(1) + n(2), n(3) + n(4));
  const int brf2Arf = Ctx(n(5) + n(6), n(7));
  if (compCtx >= 0) w.Sym(r1 > 0, c.CompModeCdf[compCtx], 2);
  if (r1 <= 0) {
    w.Sym(r0 >= BWDREF_FRAME, c.SingleRefCdf[0][fwdBwd], 2);
    if (r0 >= BWDREF_FRAME) {
      w.Sym(r0 == ALTREF_FRAME, c.SingleRefCdf[1][brf2Arf], 2);
      if (r0 != ALTREF_FRAME) w.Sym(r0 == ALTREF2_FRAME, c.SingleRefCdf[5][Ctx(n(5), n(6))], 2);
    } else {
      w.Sym(r0 >= LAST3_FRAME, c.SingleRefCdf[2][l12L3g], 2);
      if (r0 >= LAST3_FRAME)
        w.Sym(r0 == GOLDEN_FRAME, c.SingleRefCdf[4][Ctx(n(3), n(4))], 2);
      else
        w.Sym(r0 == LAST2_FRAME, c.SingleRefCdf[3][Ctx(n(1), n(2))], 2);
    }
    return;
  }
  const bool uni = (r0 == LAST_FRAME && r1 <= GOLDEN_FRAME) || (r0 == BWDREF_FRAME && r1 == ALTREF_FRAME);
  w.Sym(uni ? 0 : 1, c.CompRefTypeCdf[typeCtx], 2);
  if (uni) {
    w.Sym(r0 == BWDREF_FRAME, c.UniCompRefCdf[0][fwdBwd], 2);
    if (r0 == BWDREF_FRAME) return;
    w.Sym(r1 != LAST2_FRAME, c.UniCompRefCdf[1][Ctx(n(2), n(3) + n(4))], 2);
    if (r1 != LAST2_FRAME) w.Sym(r1 == GOLDEN_FRAME, c.UniCompRefCdf[2][Ctx(n(3), n(4))], 2);
    return;
  }
  w.Sym(r0 >= LAST3_FRAME, c.CompRefCdf[0][l12L3g], 2);
  if (r0 >= LAST3_FRAME)
    w.Sym(r0 == GOLDEN_FRAME, c.CompRefCdf[2][Ctx(n(3), n(4))], 2);
  else
    w.Sym(r0 == LAST2_FRAME, c.CompRefCdf[1][Ctx(n(1), n(2))], 2);
  w.Sym(r1 == ALTREF_FRAME, c.CompBwdRefCdf[0][brf2Arf], 2);
  if (r1 != ALTREF_FRAME) w.Sym(r1 == ALTREF2_FRAME, c.CompBwdRefCdf[1][Ctx(n(5), n(6))], 2);
}

// The usual neighbours of an 8x8 block at (8, 8): an 8x8 NEWMV block above
// and an 8x8 NEARESTMV block to the left, both single LAST_FRAME, giving a
// stack of two nearest candidates (NewMvContext 4, RefMvContext 5).
const int32_t kAboveMv = Av1PackMv(8, 16), kLeftMv = Av1PackMv(40, -24);
void TwoNeighbours(Av1CodecState* s) {
  PutBlock(s, 6, 8, BLOCK_8X8, LAST_FRAME, -1, kAboveMv, 0, NEWMV);
  PutBlock(s, 8, 6, BLOCK_8X8, LAST_FRAME, -1, kLeftMv, 0, NEARESTMV);
}

// skip (context 0), is_inter 1 (context 0: both neighbours inter) and
// LAST_FRAME through single_ref_p1, p3 and p4 (each context 2: the two
// neighbours' LAST_FRAME against nothing).
void WriteSingleLastHead(Writer& w) {
  w.Sym(0, w.c.SkipCdf[0], 2);
  w.Sym(1, w.c.IsInterCdf[0], 2);
  w.Sym(0, w.c.SingleRefCdf[0][2], 2);
  w.Sym(0, w.c.SingleRefCdf[2][2], 2);
  w.Sym(0, w.c.SingleRefCdf[3][2], 2);
}

}  // namespace

// The edge cases of single-reference blocks, each as one written block read
// back.
TEST(Av1InterModeInfoTest, SingleReferenceBlocks) {
  struct Case {
    const char* name;
    int miSize;
    std::function<void(Av1CodecState*)> setup;
    std::function<void(Writer&, const Av1MvStack&)> write;
    std::function<void(const Av1BlockInfo&, const Av1MvStack&)> check;
  };
  const Case cases[] = {
      {"NEARMV with two candidates: drl 0 takes entry 1", BLOCK_8X8, TwoNeighbours,
       [](Writer& w, const Av1MvStack& st) {
         ASSERT_EQ(st.NumMvFound, 2);
         ASSERT_EQ(st.NewMvContext, 4);
         ASSERT_EQ(st.RefMvContext, 5);
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[4], 2);
         w.Sym(1, w.c.ZeroMvCdf[0], 2);
         w.Sym(1, w.c.RefMvCdf[5], 2);
         w.Sym(0, w.c.DrlModeCdf[0], 2);  // both weights at least 640: context 0
       },
       [](const Av1BlockInfo& b, const Av1MvStack& st) {
         EXPECT_EQ(b.YMode, NEARMV);
         EXPECT_EQ(b.Mv[0], st.RefStackMv[1][0]);
         EXPECT_EQ(b.Mv[0], kLeftMv);
       }},
      {"NEARMV with two candidates: drl 1 takes the zero entry 2", BLOCK_8X8, TwoNeighbours,
       [](Writer& w, const Av1MvStack&) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[4], 2);
         w.Sym(1, w.c.ZeroMvCdf[0], 2);
         w.Sym(1, w.c.RefMvCdf[5], 2);
         w.Sym(1, w.c.DrlModeCdf[0], 2);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.YMode, NEARMV);
         EXPECT_EQ(b.Mv[0], 0);
       }},
      {"NEARESTMV", BLOCK_8X8, TwoNeighbours,
       [](Writer& w, const Av1MvStack&) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[4], 2);
         w.Sym(1, w.c.ZeroMvCdf[0], 2);
         w.Sym(0, w.c.RefMvCdf[5], 2);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.YMode, NEARESTMV);
         EXPECT_EQ(b.Mv[0], kAboveMv);
       }},
      {"NEWMV from entry 1: one drl symbol, then the difference", BLOCK_8X8, TwoNeighbours,
       [](Writer& w, const Av1MvStack&) {
         WriteSingleLastHead(w);
         w.Sym(0, w.c.NewMvCdf[4], 2);
         w.Sym(1, w.c.DrlModeCdf[0], 2);
         w.Mv(-3, 21);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.YMode, NEWMV);
         EXPECT_EQ(b.Mv[0], Av1PackMv(40 - 3, -24 + 21));
       }},
      {"mv_class 10 with force_integer_mv: ten mv_bit symbols, no fraction", BLOCK_8X8,
       [](Av1CodecState* s) {
         TwoNeighbours(s);
         s->force_integer_mv = 1;
         s->allow_high_precision_mv = 0;
       },
       [](Writer& w, const Av1MvStack&) {
         w.integerMv = true;
         w.highPrecision = false;
         WriteSingleLastHead(w);
         w.Sym(0, w.c.NewMvCdf[4], 2);
         w.Sym(0, w.c.DrlModeCdf[0], 2);
         // 9000 = (2 << 12) + (100 << 3 | 3 << 1 | 1) + 1: class 10; -8 is class 0.
         w.Mv(9000, -8);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.YMode, NEWMV);
         EXPECT_EQ(b.Mv[0], Av1PackMv(8 + 9000, 16 - 8));
         EXPECT_EQ(Av1MvRow(b.Mv[0]) % 8, 0);
         EXPECT_EQ(Av1MvCol(b.Mv[0]) % 8, 0);
       }},
      {"GLOBALMV with a translation", BLOCK_8X8,
       [](Av1CodecState* s) {
         TwoNeighbours(s);
         s->gm[LAST_FRAME].GmType = AV1_GM_TRANSLATION;
         s->gm[LAST_FRAME].gm_params[0] = 3 << 16;  // column 24 in 1/8 sample
       },
       [](Writer& w, const Av1MvStack&) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[4], 2);
         w.Sym(0, w.c.ZeroMvCdf[0], 2);
       },
       [](const Av1BlockInfo& b, const Av1MvStack& st) {
         EXPECT_EQ(b.YMode, GLOBALMV);
         EXPECT_EQ(b.Mv[0], Av1PackMv(0, 24));
         EXPECT_EQ(b.Mv[0], st.GlobalMvs[0]);
       }},
      {"32x8 with enable_interintra_compound reads interintra", BLOCK_32X8,
       [](Av1CodecState* s) {
         TwoNeighbours(s);
         s->seq.enable_interintra_compound = 1;
         s->is_motion_mode_switchable = 1;  // not offered to an inter-intra block
       },
       [](Writer& w, const Av1MvStack& st) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[st.NewMvContext], 2);
         w.Sym(0, w.c.ZeroMvCdf[0], 2);
         w.Sym(1, w.c.InterIntraCdf[1], 2);      // Size_Group 1
         w.Sym(2, w.c.InterIntraModeCdf[1], 4);  // II_H_PRED
         w.Sym(1, w.c.WedgeInterIntraCdf[6], 2);
         w.Sym(5, w.c.WedgeIndexCdf[8], 16);     // the BLOCK_32X8 row
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.interintra, 1);
         EXPECT_EQ(b.interintra_mode, II_H_PRED);
         EXPECT_EQ(b.RefFrame[1], AV1_REF_NONE);
         EXPECT_EQ(b.motion_mode, SIMPLE);
         EXPECT_EQ(b.compound_type, COMPOUND_AVERAGE);
       }},
      {"8x32 inter-intra without a wedge", BLOCK_8X32,
       [](Av1CodecState* s) {
         TwoNeighbours(s);
         s->seq.enable_interintra_compound = 1;
       },
       [](Writer& w, const Av1MvStack& st) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[st.NewMvContext], 2);
         w.Sym(0, w.c.ZeroMvCdf[0], 2);
         w.Sym(1, w.c.InterIntraCdf[1], 2);
         w.Sym(3, w.c.InterIntraModeCdf[1], 4);
         w.Sym(0, w.c.WedgeInterIntraCdf[6], 2);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.interintra, 1);
         EXPECT_EQ(b.interintra_mode, II_SMOOTH_PRED);
       }},
      {"16x64 is too large for inter-intra", BLOCK_16X64,
       [](Av1CodecState* s) {
         TwoNeighbours(s);
         s->seq.enable_interintra_compound = 1;
       },
       [](Writer& w, const Av1MvStack& st) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[st.NewMvContext], 2);
         w.Sym(0, w.c.ZeroMvCdf[0], 2);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) { EXPECT_EQ(b.interintra, 0); }},
      {"allow_warped_motion: the 3-symbol motion_mode; LOCALWARP reads no filter", BLOCK_8X8,
       [](Av1CodecState* s) {
         TwoNeighbours(s);
         s->is_motion_mode_switchable = 1;
         s->allow_warped_motion = 1;
         s->interpolation_filter = SWITCHABLE;
       },
       [](Writer& w, const Av1MvStack&) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[4], 2);
         w.Sym(1, w.c.ZeroMvCdf[0], 2);
         w.Sym(0, w.c.RefMvCdf[5], 2);
         w.Sym(2, w.c.MotionModeCdf[0], 3);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.motion_mode, LOCALWARP);
         EXPECT_EQ(b.interp_filter[0], EIGHTTAP);
         EXPECT_EQ(b.interp_filter[1], EIGHTTAP);
       }},
      {"use_obmc, then two switchable filters with dual filters", BLOCK_16X8,
       [](Av1CodecState* s) {
         TwoNeighbours(s);
         s->is_motion_mode_switchable = 1;
         s->interpolation_filter = SWITCHABLE;
         s->seq.enable_dual_filter = 1;
       },
       [](Writer& w, const Av1MvStack& st) {
         WriteSingleLastHead(w);
         w.Sym(1, w.c.NewMvCdf[st.NewMvContext], 2);
         w.Sym(0, w.c.ZeroMvCdf[0], 2);
         w.Sym(1, w.c.UseObmcCdf[BLOCK_16X8 - BLOCK_8X8], 2);
         w.Sym(EIGHTTAP_SHARP, w.c.InterpFilterCdf[0], 3);
         w.Sym(EIGHTTAP_SMOOTH, w.c.InterpFilterCdf[8], 3);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.motion_mode, OBMC);
         EXPECT_EQ(b.interp_filter[0], EIGHTTAP_SHARP);
         EXPECT_EQ(b.interp_filter[1], EIGHTTAP_SMOOTH);
       }},
      {"a left inter neighbour alone offers motion_mode", BLOCK_8X8,
       [](Av1CodecState* s) {
         PutBlock(s, 8, 6, BLOCK_8X8, LAST_FRAME, -1, kLeftMv, 0, NEARESTMV);
         s->is_motion_mode_switchable = 1;
       },
       [](Writer& w, const Av1MvStack& st) {
         w.Sym(0, w.c.SkipCdf[0], 2);
         w.Sym(1, w.c.IsInterCdf[1], 2);  // one of the two neighbours intra
         for (int p : {0, 2, 3}) w.Sym(0, w.c.SingleRefCdf[p][2], 2);
         w.Sym(1, w.c.NewMvCdf[st.NewMvContext], 2);
         w.Sym(1, w.c.ZeroMvCdf[0], 2);
         w.Sym(0, w.c.RefMvCdf[st.RefMvContext], 2);
         w.Sym(0, w.c.UseObmcCdf[0], 2);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.YMode, NEARESTMV);
         EXPECT_EQ(b.Mv[0], kLeftMv);
         EXPECT_EQ(b.motion_mode, SIMPLE);
       }},
      {"no inter neighbour: no motion_mode; one filter for both directions", BLOCK_64X16,
       [](Av1CodecState* s) {
         s->is_motion_mode_switchable = 1;
         s->interpolation_filter = SWITCHABLE;
       },
       [](Writer& w, const Av1MvStack&) {
         w.Sym(0, w.c.SkipCdf[0], 2);
         w.Sym(1, w.c.IsInterCdf[3], 2);  // both neighbours intra
         for (int p : {0, 2, 3}) w.Sym(0, w.c.SingleRefCdf[p][1], 2);  // no counts: context 1
         w.Sym(1, w.c.NewMvCdf[0], 2);
         w.Sym(0, w.c.ZeroMvCdf[0], 2);
         w.Sym(EIGHTTAP_SMOOTH, w.c.InterpFilterCdf[0], 3);
       },
       [](const Av1BlockInfo& b, const Av1MvStack&) {
         EXPECT_EQ(b.motion_mode, SIMPLE);
         EXPECT_EQ(b.interp_filter[0], EIGHTTAP_SMOOTH);
         EXPECT_EQ(b.interp_filter[1], EIGHTTAP_SMOOTH);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StatePtr s = MakeState();
    k.setup(s.get());
    Place(s.get(), 8, 8, k.miSize);
    const Av1MvStack st = StackFor(s.get(), LAST_FRAME, -1);
    Writer w;
    k.write(w, st);
    ReadBack(s.get(), w);
    const Av1BlockInfo& b = s->block;
    EXPECT_EQ(b.is_inter, 1);
    EXPECT_EQ(b.RefFrame[0], LAST_FRAME);
    EXPECT_EQ(b.RefFrame[1], AV1_REF_NONE);
    EXPECT_EQ(b.skip, 0);
    k.check(b, st);
  }
}

// Compound blocks: the compound type syntax and the distance weights from
// the reference order hints, each row one written block.
TEST(Av1InterModeInfoTest, CompoundTypesAndDistanceWeights) {
  struct Row {
    const char* name;
    int miSize;
    bool masked, jnt, orderHints;
    int orderHint, hint0, hint1;  // the frame's and the slots of LAST_FRAME and ALTREF_FRAME
    int group, type, idx;         // comp_group_idx, compound_type, compound_idx symbols (-1 none)
    int wantType, wantFwd;
  };
  const Row rows[] = {
      {"64x64 with masked and jnt: compound_idx only", BLOCK_64X64, true, true, true, 10, 8, 16, -1, -1, 0,
       COMPOUND_DISTANCE, 13},
      {"d0 2, d1 6: 13 and 3", BLOCK_16X16, false, true, true, 10, 8, 16, -1, -1, 0, COMPOUND_DISTANCE, 13},
      {"d0 = d1 = 4: 11 and 5", BLOCK_16X16, false, true, true, 10, 6, 14, -1, -1, 0, COMPOUND_DISTANCE, 11},
      {"d0 6, d1 2: the smaller weight forward", BLOCK_16X16, false, true, true, 10, 4, 12, -1, -1, 0,
       COMPOUND_DISTANCE, 3},
      {"order hints wrap at OrderHintBits", BLOCK_16X16, false, true, true, 1, 127, 7, -1, -1, 0, COMPOUND_DISTANCE,
       13},
      {"no order hints: 13 and 3", BLOCK_16X16, false, true, false, 10, 6, 14, -1, -1, 0, COMPOUND_DISTANCE, 13},
      {"compound_idx 1: average, weights still set", BLOCK_16X16, false, true, true, 10, 6, 14, -1, -1, 1,
       COMPOUND_AVERAGE, 11},
      {"masked 32x32: wedge", BLOCK_32X32, true, true, true, 10, 8, 16, 1, 0, -1, COMPOUND_WEDGE, 13},
      {"masked 8x32: difference-weighted", BLOCK_8X32, true, false, true, 10, 8, 16, 1, 1, -1, COMPOUND_DIFFWTD, -1},
      {"masked, group 0, no jnt: average", BLOCK_16X8, true, false, true, 10, 8, 16, 0, -1, -1, COMPOUND_AVERAGE, -1},
      {"masked, group 0, jnt: compound_idx", BLOCK_16X8, true, true, true, 10, 6, 14, 0, -1, 0, COMPOUND_DISTANCE, 11},
      {"neither: average without a symbol", BLOCK_64X32, false, false, true, 10, 8, 16, -1, -1, -1, COMPOUND_AVERAGE,
       -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StatePtr s = MakeState();
    s->reference_select = 1;
    s->seq.enable_masked_compound = r.masked;
    s->seq.enable_jnt_comp = r.jnt;
    s->seq.enable_order_hint = r.orderHints;
    s->seq.OrderHintBits = 7;
    s->order_hint = r.orderHint;
    s->ref_frame_idx[LAST_FRAME - 1] = 2;
    s->ref_frame_idx[ALTREF_FRAME - 1] = 5;
    s->RefOrderHint[2] = r.hint0;
    s->RefOrderHint[5] = r.hint1;
    // A single LAST_FRAME block above; the left column is intra.
    PutBlock(s.get(), 15, 16, BLOCK_8X8, LAST_FRAME, -1, kAboveMv, 0, NEWMV);
    Place(s.get(), 16, 16, r.miSize);
    const Av1MvStack st = StackFor(s.get(), LAST_FRAME, ALTREF_FRAME);
    s->block.FwdWeight = s->block.BckWeight = -1;
    Writer w;
    w.Sym(0, w.c.SkipCdf[0], 2);
    w.Sym(1, w.c.IsInterCdf[1], 2);
    // comp_mode: both neighbours single, one intra -> 1; comp_ref_type:
    // neither compound -> 1.
    WriteRefs(w, s.get(), LAST_FRAME, ALTREF_FRAME, 1, 1);
    w.Sym(0, w.c.CompoundModeCdf[kAv1CompoundModeContext[st.RefMvContext][st.NewMvContext]], 8);
    if (r.group >= 0) w.Sym(r.group, w.c.CompGroupIdxCdf[0], 2);
    if (r.type >= 0) {
      const int row = r.miSize == BLOCK_8X32 ? 7 : r.miSize == BLOCK_32X8 ? 8 : r.miSize - BLOCK_8X8;
      w.Sym(r.type, w.c.CompoundTypeCdf[row], 2);
      if (r.type == 0) w.Sym(11, w.c.WedgeIndexCdf[row], 16);
      w.Bool(1);  // wedge_sign or mask_type
    }
    if (r.idx >= 0) w.Sym(r.idx, w.c.CompoundIdxCdf[0], 2);
    ReadBack(s.get(), w);
    const Av1BlockInfo& b = s->block;
    EXPECT_EQ(b.RefFrame[0], LAST_FRAME);
    EXPECT_EQ(b.RefFrame[1], ALTREF_FRAME);
    EXPECT_EQ(b.YMode, NEAREST_NEARESTMV);
    EXPECT_EQ(b.compound_type, r.wantType);
    if (r.wantFwd >= 0) {
      EXPECT_EQ(b.FwdWeight, r.wantFwd);
      EXPECT_EQ(b.BckWeight, 16 - r.wantFwd);
    }
  }
}

// NEW_NEWMV with one candidate reads no drl symbol and predicts both
// vectors from entry 0.
TEST(Av1InterModeInfoTest, NewNewMvWithOneCandidate) {
  StatePtr s = MakeState();
  s->reference_select = 1;
  const int32_t p0 = Av1PackMv(-16, 32), p1 = Av1PackMv(24, -8);
  PutBlock(s.get(), 4, 8, BLOCK_16X16, LAST_FRAME, BWDREF_FRAME, p0, p1, NEAREST_NEARESTMV);
  Place(s.get(), 8, 8, BLOCK_16X16);
  const Av1MvStack st = StackFor(s.get(), LAST_FRAME, BWDREF_FRAME);
  ASSERT_EQ(st.NumMvFound, 1);
  Writer w;
  w.Sym(0, w.c.SkipCdf[0], 2);
  w.Sym(1, w.c.IsInterCdf[1], 2);
  // comp_mode: only the left neighbour single (and intra) -> 3; comp_ref_type:
  // only the above compound, and bidirectional -> 1.
  WriteRefs(w, s.get(), LAST_FRAME, BWDREF_FRAME, 3, 1);
  w.Sym(NEW_NEWMV - NEAREST_NEARESTMV, w.c.CompoundModeCdf[kAv1CompoundModeContext[st.RefMvContext][st.NewMvContext]],
        8);
  w.Mv(8, -16);
  w.Mv(0, 24);
  ReadBack(s.get(), w);
  const Av1BlockInfo& b = s->block;
  EXPECT_EQ(b.YMode, NEW_NEWMV);
  EXPECT_EQ(b.RefFrame[1], BWDREF_FRAME);
  EXPECT_EQ(b.Mv[0], Av1PackMv(-16 + 8, 32 - 16));
  EXPECT_EQ(b.Mv[1], Av1PackMv(24, -8 + 24));
}

// Every single reference and every compound pair through the reference
// trees, with neighbours that make the count contexts differ: a compound
// (LAST_FRAME, ALTREF_FRAME) block above and a single GOLDEN_FRAME block to
// the left.
TEST(Av1InterModeInfoTest, ReferenceTrees) {
  std::vector<std::pair<int, int>> pairs;
  for (int r = LAST_FRAME; r <= ALTREF_FRAME; ++r) pairs.push_back({r, -1});
  for (int r1 = LAST2_FRAME; r1 <= GOLDEN_FRAME; ++r1) pairs.push_back({LAST_FRAME, r1});
  pairs.push_back({BWDREF_FRAME, ALTREF_FRAME});
  for (int r0 = LAST_FRAME; r0 <= GOLDEN_FRAME; ++r0)
    for (int r1 = BWDREF_FRAME; r1 <= ALTREF_FRAME; ++r1) pairs.push_back({r0, r1});
  ASSERT_EQ(pairs.size(), 23u);
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::Message() << p.first << " " << p.second);
    StatePtr s = MakeState();
    s->reference_select = 1;
    PutBlock(s.get(), 6, 8, BLOCK_8X8, LAST_FRAME, ALTREF_FRAME, kAboveMv, kLeftMv, NEAREST_NEARESTMV);
    PutBlock(s.get(), 8, 6, BLOCK_8X8, GOLDEN_FRAME, -1, kLeftMv, 0, NEARESTMV);
    Place(s.get(), 8, 8, BLOCK_8X8);
    EXPECT_EQ(Av1CountRefs(s.get(), LAST_FRAME), 1);
    EXPECT_EQ(Av1CountRefs(s.get(), ALTREF_FRAME), 1);
    EXPECT_EQ(Av1CountRefs(s.get(), GOLDEN_FRAME), 1);
    EXPECT_EQ(Av1CountRefs(s.get(), LAST2_FRAME), 0);
    const Av1MvStack st = StackFor(s.get(), p.first, p.second);
    Writer w;
    w.Sym(0, w.c.SkipCdf[0], 2);
    w.Sym(1, w.c.IsInterCdf[0], 2);
    // comp_mode: only the left neighbour single (inter) -> 2; comp_ref_type:
    // only the above compound, not unidirectional -> 1.
    WriteRefs(w, s.get(), p.first, p.second, 2, 1);
    if (p.second > 0) {
      w.Sym(GLOBAL_GLOBALMV - NEAREST_NEARESTMV,
            w.c.CompoundModeCdf[kAv1CompoundModeContext[st.RefMvContext][st.NewMvContext]], 8);
    } else {
      w.Sym(1, w.c.NewMvCdf[st.NewMvContext], 2);
      w.Sym(0, w.c.ZeroMvCdf[0], 2);
    }
    ReadBack(s.get(), w);
    EXPECT_EQ(s->block.RefFrame[0], p.first);
    EXPECT_EQ(s->block.RefFrame[1], p.second);
    EXPECT_EQ(s->block.YMode, p.second > 0 ? GLOBAL_GLOBALMV : GLOBALMV);
  }
}

// Skip mode, the segment id around it, and the intra branch.
TEST(Av1InterModeInfoTest, SkipModeSegmentsAndIntraBlocks) {
  struct Case {
    const char* name;
    std::function<void(Av1CodecState*)> setup;
    std::function<void(Writer&)> write;
    std::function<void(const Av1BlockInfo&)> check;
  };
  auto skipModeFrame = [](Av1CodecState* s) {
    TwoNeighbours(s);
    s->skip_mode_present = 1;
    s->SkipModeFrame[0] = LAST_FRAME;
    s->SkipModeFrame[1] = ALTREF_FRAME;
  };
  auto segments = [](Av1CodecState* s) {
    s->segmentation_enabled = 1;
    s->segmentation_update_map = 1;
    s->LastActiveSegId = 7;
  };
  const Case cases[] = {
      {"skip_mode: both skip-mode references, stack entry 0, skip, nothing more",
       [&](Av1CodecState* s) {
         skipModeFrame(s);
         s->interpolation_filter = SWITCHABLE;
         s->seq.enable_jnt_comp = 1;
       },
       [](Writer& w) { w.Sym(1, w.c.SkipModeCdf[0], 2); },
       [](const Av1BlockInfo& b) {
         EXPECT_EQ(b.skip_mode, 1);
         EXPECT_EQ(b.skip, 1);
         EXPECT_EQ(b.is_inter, 1);
         EXPECT_EQ(b.RefFrame[0], LAST_FRAME);
         EXPECT_EQ(b.RefFrame[1], ALTREF_FRAME);
         EXPECT_EQ(b.YMode, NEAREST_NEARESTMV);
         EXPECT_EQ(b.compound_type, COMPOUND_AVERAGE);
         EXPECT_EQ(b.interp_filter[0], EIGHTTAP);
       }},
      {"skip_mode context from the neighbours' skip-mode bits",
       [&](Av1CodecState* s) {
         skipModeFrame(s);
         s->SkipModes[size_t(7) * size_t(s->miStride) + 8] |= 2;
         s->SkipModes[size_t(8) * size_t(s->miStride) + 7] |= 2;
       },
       [](Writer& w) { w.Sym(1, w.c.SkipModeCdf[2], 2); },
       [](const Av1BlockInfo& b) { EXPECT_EQ(b.skip_mode, 1); }},
      {"SegIdPreSkip clear: the skip-mode test sees segment 0's features",
       [&](Av1CodecState* s) {
         skipModeFrame(s);
         segments(s);
         s->FeatureEnabled[0][5] = 1;  // SEG_LVL_REF_FRAME on segment 0 only
         s->FeatureData[0][5] = ALTREF_FRAME;
       },
       [](Writer& w) {
         // No skip_mode; skip; segment 3 (all neighbours 0: context 2,
         // prediction 0); segment 3 has no features, so is_inter and the
         // rest are read.
         w.Sym(0, w.c.SkipCdf[0], 2);
         w.Sym(3, w.c.SegmentIdCdf[2], 8);
         w.Sym(1, w.c.IsInterCdf[0], 2);
         for (int p : {0, 2, 3}) w.Sym(0, w.c.SingleRefCdf[p][2], 2);
         w.Sym(1, w.c.NewMvCdf[4], 2);
         w.Sym(0, w.c.ZeroMvCdf[0], 2);
       },
       [](const Av1BlockInfo& b) {
         EXPECT_EQ(b.skip_mode, 0);
         EXPECT_EQ(b.segment_id, 3);
         EXPECT_EQ(b.RefFrame[0], LAST_FRAME);
         EXPECT_EQ(b.YMode, GLOBALMV);
       }},
      {"SegIdPreSkip set: a segment with SEG_LVL_REF_FRAME fixes the reference",
       [&](Av1CodecState* s) {
         skipModeFrame(s);
         segments(s);
         s->SegIdPreSkip = 1;
         s->FeatureEnabled[2][5] = 1;
         s->FeatureData[2][5] = GOLDEN_FRAME;
       },
       [](Writer& w) {
         w.Sym(2, w.c.SegmentIdCdf[2], 8);
         w.Sym(0, w.c.SkipCdf[0], 2);
         w.Sym(1, w.c.NewMvCdf[0], 2);  // no GOLDEN_FRAME neighbour: contexts 0
         w.Sym(1, w.c.ZeroMvCdf[0], 2);
         w.Sym(0, w.c.RefMvCdf[0], 2);
       },
       [](const Av1BlockInfo& b) {
         EXPECT_EQ(b.segment_id, 2);
         EXPECT_EQ(b.is_inter, 1);
         EXPECT_EQ(b.RefFrame[0], GOLDEN_FRAME);
         EXPECT_EQ(b.YMode, NEARESTMV);
       }},
      {"SEG_LVL_GLOBALMV: LAST_FRAME and GLOBALMV without symbols",
       [&](Av1CodecState* s) {
         TwoNeighbours(s);
         segments(s);
         s->SegIdPreSkip = 1;
         s->FeatureEnabled[1][7] = 1;
       },
       [](Writer& w) {
         w.Sym(1, w.c.SegmentIdCdf[2], 8);
         w.Sym(0, w.c.SkipCdf[0], 2);
       },
       [](const Av1BlockInfo& b) {
         EXPECT_EQ(b.segment_id, 1);
         EXPECT_EQ(b.RefFrame[0], LAST_FRAME);
         EXPECT_EQ(b.YMode, GLOBALMV);
       }},
      {"temporal update: seg_id_predicted 1 gives segment 0",
       [&](Av1CodecState* s) {
         TwoNeighbours(s);
         segments(s);
         s->segmentation_temporal_update = 1;
       },
       [](Writer& w) {
         w.Sym(0, w.c.SkipCdf[0], 2);
         w.Sym(1, w.c.SegmentIdPredictedCdf[0], 2);
         w.Sym(0, w.c.IsInterCdf[0], 2);
         w.Sym(DC_PRED, w.c.YModeCdf[1], 13);
         w.Sym(DC_PRED, w.c.UVModeCflAllowedCdf[DC_PRED], 14);
       },
       [](const Av1BlockInfo& b) {
         EXPECT_EQ(b.segment_id, 0);
         EXPECT_EQ(b.is_inter, 0);
       }},
      {"an intra block: y_mode by size group, then the intra syntax",
       [](Av1CodecState* s) { TwoNeighbours(s); },
       [](Writer& w) {
         w.Sym(0, w.c.SkipCdf[0], 2);
         w.Sym(0, w.c.IsInterCdf[0], 2);
         w.Sym(V_PRED, w.c.YModeCdf[1], 13);  // 8x8: Size_Group 1
         w.Sym(4, w.c.AngleDeltaCdf[V_PRED - V_PRED], 7);
         w.Sym(H_PRED, w.c.UVModeCflAllowedCdf[V_PRED], 14);
         w.Sym(1, w.c.AngleDeltaCdf[H_PRED - V_PRED], 7);
       },
       [](const Av1BlockInfo& b) {
         EXPECT_EQ(b.is_inter, 0);
         EXPECT_EQ(b.RefFrame[0], INTRA_FRAME);
         EXPECT_EQ(b.RefFrame[1], AV1_REF_NONE);
         EXPECT_EQ(b.YMode, V_PRED);
         EXPECT_EQ(b.AngleDeltaY, 1);
         EXPECT_EQ(b.UVMode, H_PRED);
         EXPECT_EQ(b.AngleDeltaUV, -2);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StatePtr s = MakeState();
    k.setup(s.get());
    Place(s.get(), 8, 8, BLOCK_8X8);
    Writer w;
    k.write(w);
    ReadBack(s.get(), w);
    k.check(s->block);
  }
}

// The block decoder takes the inter reader for a frame that is not intra and
// records what later blocks read: two skip-mode blocks side by side, the
// second taking its skip_mode context and its vectors from the first.
TEST(Av1InterModeInfoTest, BlockDecoderRecordsInterBlocksInTheMaps) {
  StatePtr s = MakeState();
  s->skip_mode_present = 1;
  s->SkipModeFrame[0] = LAST_FRAME;
  s->SkipModeFrame[1] = ALTREF_FRAME;
  s->interpolation_filter = EIGHTTAP_SHARP;
  const int32_t p0 = Av1PackMv(-16, 32), p1 = Av1PackMv(24, -8);
  PutBlock(s.get(), 6, 8, BLOCK_8X8, LAST_FRAME, ALTREF_FRAME, p0, p1, NEW_NEWMV);
  Writer w;
  w.Sym(1, w.c.SkipModeCdf[0], 2);  // the above block's skip-mode bit is clear
  w.Sym(1, w.c.SkipModeCdf[1], 2);  // the left one's (the first block) is set
  std::vector<uint8_t> bytes = w.Finish();
  bytes.push_back(0);
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
  Av1DecodeBlock(s.get(), &d, 8, 8, BLOCK_8X8);
  Av1DecodeBlock(s.get(), &d, 8, 10, BLOCK_8X8);
  EXPECT_TRUE(Av1SymbolEndOk(&d));
  EXPECT_EQ(memcmp(s->tileCdfs, &w.c, sizeof(Av1CdfContext)), 0);
  for (int col = 8; col < 12; ++col)
    for (int row = 8; row < 10; ++row) {
      SCOPED_TRACE(testing::Message() << row << " " << col);
      const size_t i = size_t(row) * size_t(s->miStride) + size_t(col);
      EXPECT_EQ(s->IsInters[i], 1);
      EXPECT_EQ(s->Skips[i], 1);
      EXPECT_EQ(s->YModes[i], NEAREST_NEARESTMV);
      EXPECT_EQ(s->RefFrames[0][i], LAST_FRAME);
      EXPECT_EQ(s->RefFrames[1][i], ALTREF_FRAME);
      EXPECT_EQ(s->SkipModes[i], 3);  // skip_mode and compound
      EXPECT_EQ(s->InterpFilters[i], (EIGHTTAP_SHARP << 2) | EIGHTTAP_SHARP);
      EXPECT_EQ(s->Mvs[0][i], p0);
      EXPECT_EQ(s->Mvs[1][i], p1);
      EXPECT_EQ(s->MiSizes[i], BLOCK_8X8);
    }
}

// Random tile bytes over random header switches and neighbour maps: every
// field stays inside its alphabet (the sanitizer builds watch the indexing).
TEST(Av1InterModeInfoTest, RandomBytesGiveFieldsInRange) {
  uint32_t seed = 0x1234567u;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  StatePtr s = MakeState();
  for (int iter = 0; iter < 400; ++iter) {
    SCOPED_TRACE(iter);
    s->reference_select = next() & 1;
    s->skip_mode_present = next() & 1;
    s->SkipModeFrame[0] = 1 + int(next() % 4);
    s->SkipModeFrame[1] = 5 + int(next() % 3);
    s->interpolation_filter = int(next() % 5);
    s->is_motion_mode_switchable = next() & 1;
    s->allow_warped_motion = next() & 1;
    s->force_integer_mv = next() & 1;
    s->allow_high_precision_mv = !s->force_integer_mv && (next() & 1);
    s->seq.enable_interintra_compound = next() & 1;
    s->seq.enable_masked_compound = next() & 1;
    s->seq.enable_jnt_comp = next() & 1;
    s->seq.enable_dual_filter = next() & 1;
    s->seq.enable_order_hint = next() & 1;
    s->seq.OrderHintBits = uint8_t(1 + next() % 8);
    s->order_hint = int(next() % 256);
    for (int i = 0; i < 8; ++i) s->RefOrderHint[i] = int(next() % 256);
    for (int i = 0; i < 7; ++i) s->ref_frame_idx[i] = int(next() % 8);
    s->segmentation_enabled = next() & 1;
    s->segmentation_update_map = next() & 1;
    s->segmentation_temporal_update = next() & 1;
    s->SegIdPreSkip = next() & 1;
    s->LastActiveSegId = int(next() % 8);
    for (int seg = 0; seg < 8; ++seg)
      for (int f = 5; f < 8; ++f) {
        s->FeatureEnabled[seg][f] = (next() % 8) == 0;
        s->FeatureData[seg][f] = int16_t(f == 5 ? next() % 8 : 0);
      }
    // Neighbour units with arbitrary modes, references and vectors.
    for (int k = 0; k < 40; ++k) {
      const int row = int(next() % 24), col = int(next() % 24);
      const int ref0 = int(next() % 8), ref1 = ref0 ? int(next() % 8) : 0;
      PutBlock(s.get(), row, col, BLOCK_4X4, ref0, ref1 ? ref1 : -1, int32_t(next()), int32_t(next()),
               int(next() % 25));
      s->IsInters[size_t(row) * size_t(s->miStride) + size_t(col)] = ref0 != 0;
      s->SegmentIds[size_t(row) * size_t(s->miStride) + size_t(col)] = uint8_t(next() % 8);
    }
    Av1InitDefaultCdfs(s->tileCdfs, 0);
    std::vector<uint8_t> bytes(64);
    for (uint8_t& v : bytes) v = uint8_t(next());
    Av1SymbolDecoder d;
    Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
    // Mostly among the neighbours, sometimes on the tile's first row or column.
    const int row = (next() & 3) ? 4 + int(next() % 16) : int(next() % 64);
    const int col = (next() & 3) ? 4 + int(next() % 16) : int(next() % 64);
    Place(s.get(), row, col, int(next() % BLOCK_SIZES));
    Av1ReadInterFrameModeInfo(s.get(), &d);
    const Av1BlockInfo& b = s->block;
    ASSERT_LE(b.segment_id, 7);
    if (!b.is_inter) {
      EXPECT_EQ(b.RefFrame[0], INTRA_FRAME);
      EXPECT_LT(b.YMode, INTRA_MODES);
      continue;
    }
    EXPECT_GE(b.RefFrame[0], LAST_FRAME);
    EXPECT_LE(b.RefFrame[0], ALTREF_FRAME);
    EXPECT_TRUE(b.RefFrame[1] == AV1_REF_NONE || (b.RefFrame[1] > b.RefFrame[0] && b.RefFrame[1] <= ALTREF_FRAME));
    EXPECT_GE(b.YMode, NEARESTMV);
    EXPECT_LE(b.YMode, NEW_NEWMV);
    EXPECT_EQ(b.YMode >= NEAREST_NEARESTMV, b.RefFrame[1] > 0);
    EXPECT_LE(uint32_t(b.motion_mode), uint32_t(LOCALWARP));
    EXPECT_LE(uint32_t(b.compound_type), uint32_t(COMPOUND_DIFFWTD));
    EXPECT_LE(uint32_t(b.interintra_mode), uint32_t(II_SMOOTH_PRED));
    EXPECT_LE(uint32_t(b.interp_filter[0]), uint32_t(BILINEAR));
    EXPECT_LE(uint32_t(b.interp_filter[1]), uint32_t(BILINEAR));
    if (b.compound_type == COMPOUND_DISTANCE) {
      EXPECT_EQ(b.FwdWeight + b.BckWeight, 16);
    }
  }
}
