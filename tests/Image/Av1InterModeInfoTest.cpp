// Inter-frame mode info: the inter CDFs as the readers pick them against the
// AV1 standard's default tables, and Av1ReadInterFrameModeInfo on symbol
// streams written with the range encoder over a hand-built tile state
// (neighbours in the per-4x4 maps, reference order hints in the header
// fields).
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "AVIF/VAv1Cdf.h"
#include "AVIF/VAv1InterModeInfo.h"

using namespace velmo;

namespace spec_tables {
#include "AVIF/VAv1CdfTables.inc"
#include "AVIF/VAv1Tables.inc"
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
