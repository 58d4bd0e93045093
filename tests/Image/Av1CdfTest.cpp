// AV1 default CDFs: the generated tables against their recorded counts, sums
// and FNV-1a hashes and against a fresh extraction from the AV1 standard's
// text (made at build time by tools/testdata/av1_cdf_tables.py), the layout
// of the CDF block, and Av1InitDefaultCdfs.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Cdf.h"

using namespace velmo;

namespace spec_tables {
#include "AV1/VAv1CdfTables.inc"
}  // namespace spec_tables

namespace {

// FNV-1a (32-bit) over the values as 32-bit little-endian integers, as the
// generator records it. Every table here holds values 0..32768.
uint32_t Fnv1a(const void* values, int32_t count) {
  const uint16_t* p = static_cast<const uint16_t*>(values);
  uint32_t h = 0x811C9DC5u;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t v = p[i];
    for (int k = 0; k < 4; ++k) {
      h ^= uint8_t(v >> (8 * k));
      h *= 0x01000193u;
    }
  }
  return h;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Span {
  const char* name;
  size_t offset;  // in values from the start of the block
  size_t count;
  size_t n;  // values per CDF array: symbols + counter
};

template <typename T>
Span MakeSpan(const char* name, const T&) {
  return Span{name, 0, sizeof(T) / 2, std::extent_v<T, std::rank_v<T> - 1>};
}

std::vector<Span> Layout(const Av1CdfContext& c) {
  std::vector<Span> spans = {
      MakeSpan("IntraFrameYModeCdf", c.IntraFrameYModeCdf),
      MakeSpan("UVModeCflNotAllowedCdf", c.UVModeCflNotAllowedCdf),
      MakeSpan("UVModeCflAllowedCdf", c.UVModeCflAllowedCdf),
      MakeSpan("AngleDeltaCdf", c.AngleDeltaCdf),
      MakeSpan("IntrabcCdf", c.IntrabcCdf),
      MakeSpan("PartitionW8Cdf", c.PartitionW8Cdf),
      MakeSpan("PartitionW16Cdf", c.PartitionW16Cdf),
      MakeSpan("PartitionW32Cdf", c.PartitionW32Cdf),
      MakeSpan("PartitionW64Cdf", c.PartitionW64Cdf),
      MakeSpan("PartitionW128Cdf", c.PartitionW128Cdf),
      MakeSpan("Tx8x8Cdf", c.Tx8x8Cdf),
      MakeSpan("Tx16x16Cdf", c.Tx16x16Cdf),
      MakeSpan("Tx32x32Cdf", c.Tx32x32Cdf),
      MakeSpan("Tx64x64Cdf", c.Tx64x64Cdf),
      MakeSpan("TxfmSplitCdf", c.TxfmSplitCdf),
      MakeSpan("FilterIntraModeCdf", c.FilterIntraModeCdf),
      MakeSpan("FilterIntraCdf", c.FilterIntraCdf),
      MakeSpan("SegmentIdCdf", c.SegmentIdCdf),
      MakeSpan("SkipCdf", c.SkipCdf),
      MakeSpan("MvJointCdf", c.MvJointCdf),
      MakeSpan("MvSignCdf", c.MvSignCdf),
      MakeSpan("MvClassCdf", c.MvClassCdf),
      MakeSpan("MvClass0BitCdf", c.MvClass0BitCdf),
      MakeSpan("MvBitCdf", c.MvBitCdf),
      MakeSpan("MvClass0FrCdf", c.MvClass0FrCdf),
      MakeSpan("MvFrCdf", c.MvFrCdf),
      MakeSpan("MvClass0HpCdf", c.MvClass0HpCdf),
      MakeSpan("MvHpCdf", c.MvHpCdf),
      MakeSpan("PaletteYSizeCdf", c.PaletteYSizeCdf),
      MakeSpan("PaletteUVSizeCdf", c.PaletteUVSizeCdf),
      MakeSpan("PaletteSize2YColorCdf", c.PaletteSize2YColorCdf),
      MakeSpan("PaletteSize3YColorCdf", c.PaletteSize3YColorCdf),
      MakeSpan("PaletteSize4YColorCdf", c.PaletteSize4YColorCdf),
      MakeSpan("PaletteSize5YColorCdf", c.PaletteSize5YColorCdf),
      MakeSpan("PaletteSize6YColorCdf", c.PaletteSize6YColorCdf),
      MakeSpan("PaletteSize7YColorCdf", c.PaletteSize7YColorCdf),
      MakeSpan("PaletteSize8YColorCdf", c.PaletteSize8YColorCdf),
      MakeSpan("PaletteSize2UVColorCdf", c.PaletteSize2UVColorCdf),
      MakeSpan("PaletteSize3UVColorCdf", c.PaletteSize3UVColorCdf),
      MakeSpan("PaletteSize4UVColorCdf", c.PaletteSize4UVColorCdf),
      MakeSpan("PaletteSize5UVColorCdf", c.PaletteSize5UVColorCdf),
      MakeSpan("PaletteSize6UVColorCdf", c.PaletteSize6UVColorCdf),
      MakeSpan("PaletteSize7UVColorCdf", c.PaletteSize7UVColorCdf),
      MakeSpan("PaletteSize8UVColorCdf", c.PaletteSize8UVColorCdf),
      MakeSpan("PaletteYModeCdf", c.PaletteYModeCdf),
      MakeSpan("PaletteUVModeCdf", c.PaletteUVModeCdf),
      MakeSpan("DeltaQCdf", c.DeltaQCdf),
      MakeSpan("DeltaLFCdf", c.DeltaLFCdf),
      MakeSpan("DeltaLFMultiCdf", c.DeltaLFMultiCdf),
      MakeSpan("IntraTxTypeSet1Cdf", c.IntraTxTypeSet1Cdf),
      MakeSpan("IntraTxTypeSet2Cdf", c.IntraTxTypeSet2Cdf),
      MakeSpan("InterTxTypeSet1Cdf", c.InterTxTypeSet1Cdf),
      MakeSpan("InterTxTypeSet2Cdf", c.InterTxTypeSet2Cdf),
      MakeSpan("InterTxTypeSet3Cdf", c.InterTxTypeSet3Cdf),
      MakeSpan("CflSignCdf", c.CflSignCdf),
      MakeSpan("CflAlphaCdf", c.CflAlphaCdf),
      MakeSpan("UseWienerCdf", c.UseWienerCdf),
      MakeSpan("UseSgrprojCdf", c.UseSgrprojCdf),
      MakeSpan("RestorationTypeCdf", c.RestorationTypeCdf),
      MakeSpan("TxbSkipCdf", c.TxbSkipCdf),
      MakeSpan("EobPt16Cdf", c.EobPt16Cdf),
      MakeSpan("EobPt32Cdf", c.EobPt32Cdf),
      MakeSpan("EobPt64Cdf", c.EobPt64Cdf),
      MakeSpan("EobPt128Cdf", c.EobPt128Cdf),
      MakeSpan("EobPt256Cdf", c.EobPt256Cdf),
      MakeSpan("EobPt512Cdf", c.EobPt512Cdf),
      MakeSpan("EobPt1024Cdf", c.EobPt1024Cdf),
      MakeSpan("EobExtraCdf", c.EobExtraCdf),
      MakeSpan("DcSignCdf", c.DcSignCdf),
      MakeSpan("CoeffBaseEobCdf", c.CoeffBaseEobCdf),
      MakeSpan("CoeffBaseCdf", c.CoeffBaseCdf),
      MakeSpan("CoeffBrCdf", c.CoeffBrCdf),
      MakeSpan("YModeCdf", c.YModeCdf),
      MakeSpan("SkipModeCdf", c.SkipModeCdf),
      MakeSpan("NewMvCdf", c.NewMvCdf),
      MakeSpan("ZeroMvCdf", c.ZeroMvCdf),
      MakeSpan("RefMvCdf", c.RefMvCdf),
      MakeSpan("DrlModeCdf", c.DrlModeCdf),
      MakeSpan("IsInterCdf", c.IsInterCdf),
      MakeSpan("CompModeCdf", c.CompModeCdf),
      MakeSpan("CompRefTypeCdf", c.CompRefTypeCdf),
      MakeSpan("UniCompRefCdf", c.UniCompRefCdf),
      MakeSpan("CompRefCdf", c.CompRefCdf),
      MakeSpan("CompBwdRefCdf", c.CompBwdRefCdf),
      MakeSpan("SingleRefCdf", c.SingleRefCdf),
      MakeSpan("CompoundModeCdf", c.CompoundModeCdf),
      MakeSpan("InterpFilterCdf", c.InterpFilterCdf),
      MakeSpan("MotionModeCdf", c.MotionModeCdf),
      MakeSpan("UseObmcCdf", c.UseObmcCdf),
      MakeSpan("InterIntraCdf", c.InterIntraCdf),
      MakeSpan("InterIntraModeCdf", c.InterIntraModeCdf),
      MakeSpan("WedgeInterIntraCdf", c.WedgeInterIntraCdf),
      MakeSpan("CompGroupIdxCdf", c.CompGroupIdxCdf),
      MakeSpan("CompoundIdxCdf", c.CompoundIdxCdf),
      MakeSpan("CompoundTypeCdf", c.CompoundTypeCdf),
      MakeSpan("WedgeIndexCdf", c.WedgeIndexCdf),
      MakeSpan("SegmentIdPredictedCdf", c.SegmentIdPredictedCdf),
  };
  return spans;
}

#define OFFSET_OF(member) (offsetof(Av1CdfContext, member) / 2)

}  // namespace

TEST(Av1Cdf, GeneratedTablesMatchTheirRecords) {
  int64_t values = 0;
  for (int32_t i = 0; i < spec_tables::kAv1CdfTableRecordCount; ++i) {
    const auto& r = spec_tables::kAv1CdfTableRecords[i];
    SCOPED_TRACE(r.name);
    const uint16_t* v = static_cast<const uint16_t*>(r.values);
    int64_t sum = 0;
    for (int32_t k = 0; k < r.count; ++k) sum += v[k];
    EXPECT_EQ(sum, r.sum);
    EXPECT_EQ(Fnv1a(v, r.count), r.fnv);
    values += r.count;
  }
  // 96 default CDF tables and the four small syntax tables.
  EXPECT_EQ(spec_tables::kAv1CdfTableRecordCount, 100);
  EXPECT_EQ(sizeof(spec_tables::Default_Coeff_Br_Cdf) / 2, 4u * 5 * 2 * 21 * 5);
  EXPECT_EQ(spec_tables::Segmentation_Feature_Max[1], 63);
  EXPECT_EQ(spec_tables::Remap_Lr_Type[1], 3);
  EXPECT_EQ(kAv1RemapLrType[3], 2);
  EXPECT_EQ(kAv1SegmentationFeatureBits[0], 8);
  EXPECT_EQ(kAv1SegmentationFeatureSigned[4], 1);
  EXPECT_GT(values, 0);
}

TEST(Av1Cdf, CommittedTablesEqualAFreshExtraction) {
  const std::string fresh = ReadText(std::string(VELMO_BINARY_DIR) + "/testdata/av1_cdf_tables.txt");
  ASSERT_FALSE(fresh.empty()) << "build/testdata/av1_cdf_tables.txt missing (tools/testdata/av1_cdf_tables.py)";
  if (fresh.rfind("missing ", 0) == 0) {
    if (getenv("CI")) FAIL() << "AV1 specification text not found: " << fresh;
    GTEST_SKIP() << "AV1 specification text not found: " << fresh;
  }
  const std::string committed = ReadText(std::string(VELMO_SOURCE_DIR) + "/velmo/VClasses/Image/AV1/VAv1CdfTables.inc");
  EXPECT_TRUE(fresh == committed) << "VAv1CdfTables.inc differs from tools/gen_av1_tables.py's output";
}

TEST(Av1Cdf, BlockLayout) {
  static Av1CdfContext c;
  const std::vector<Span> spans = Layout(c);
  size_t total = 0;
  for (const Span& s : spans) total += s.count;
  EXPECT_EQ(total, size_t(kAv1CdfValueCount));
  EXPECT_EQ(sizeof(Av1CdfContext), 14686u);
  // Row counts of the table: the inter-frame arrays from YModeCdf on hold 817.
  EXPECT_EQ(kAv1CdfValueCount - OFFSET_OF(YModeCdf), 817u);
  EXPECT_EQ(OFFSET_OF(MvJointCdf) - OFFSET_OF(IntraFrameYModeCdf), 1198u);
  EXPECT_EQ(OFFSET_OF(PaletteYSizeCdf) - OFFSET_OF(MvJointCdf), 286u);
  EXPECT_EQ(OFFSET_OF(TxbSkipCdf) - OFFSET_OF(PaletteYSizeCdf), 1253u);
  EXPECT_EQ(OFFSET_OF(YModeCdf) - OFFSET_OF(TxbSkipCdf), 3789u);
  EXPECT_EQ(sizeof(c.CoeffBaseCdf) / 2, 2100u);
  // The value count of every row of the context's table (rows 1 to 72 are
  // one array each; row 73 is the 25 inter-frame arrays).
  static const size_t kRows[72] = {350, 182, 195, 64, 3,   20, 44, 44, 44, 36, 9,  12, 12,  12,  63, 6,  66, 27,
                                   9,   10,  12,  48, 12,  120, 40, 20, 12, 12, 56, 56, 15,  20,  25, 30, 35, 40,
                                   45,  15,  20,  25, 30,  35, 40, 45, 63, 6,  5,  5,  20,  208, 234, 34, 13, 12,
                                   9,   102, 3,   3,  4,   195, 24, 28, 32, 36, 40, 22, 24, 270, 18,  160, 2100, 840};
  ASSERT_EQ(spans.size(), 72u + 25u);
  for (size_t i = 0; i < 72; ++i) EXPECT_EQ(spans[i].count, kRows[i]) << "row " << i + 1 << " " << spans[i].name;
  size_t row73 = 0;
  for (size_t i = 72; i < spans.size(); ++i) row73 += spans[i].count;
  EXPECT_EQ(row73, 817u);
  EXPECT_EQ(sizeof(c.CoeffBrCdf) / 2, 840u);
}

TEST(Av1Cdf, EveryArrayIsACdf) {
  static Av1CdfContext c;
  for (int q : {0, 40, 100, 200}) {
    // Fill with garbage first: the defaults overwrite every value.
    memset(&c, 0xa5, sizeof(c));
    Av1InitDefaultCdfs(&c, q);
    const uint16_t* all = reinterpret_cast<const uint16_t*>(&c);
    size_t off = 0;
    for (const Span& s : Layout(c)) {
      SCOPED_TRACE(s.name);
      ASSERT_EQ(s.count % s.n, 0u);
      for (size_t a = 0; a < s.count; a += s.n) {
        const uint16_t* v = all + off + a;
        EXPECT_EQ(v[s.n - 2], 32768) << a;
        EXPECT_EQ(v[s.n - 1], 0) << a;
        for (size_t k = 0; k + 2 < s.n; ++k) EXPECT_LE(v[k], v[k + 1]) << a;
      }
      off += s.count;
    }
  }
}

TEST(Av1Cdf, CoefficientClasses) {
  struct C {
    int32_t q, cls;
  };
  const C cases[] = {{0, 0}, {20, 0}, {21, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}, {255, 3}};
  static Av1CdfContext c;
  for (const C& x : cases) {
    SCOPED_TRACE(x.q);
    EXPECT_EQ(Av1CoeffCdfQContext(x.q), x.cls);
    Av1InitDefaultCdfs(&c, x.q);
    EXPECT_EQ(memcmp(c.TxbSkipCdf, spec_tables::Default_Txb_Skip_Cdf[x.cls], sizeof(c.TxbSkipCdf)), 0);
    EXPECT_EQ(memcmp(c.CoeffBaseCdf, spec_tables::Default_Coeff_Base_Cdf[x.cls], sizeof(c.CoeffBaseCdf)), 0);
    EXPECT_EQ(memcmp(c.EobPt1024Cdf, spec_tables::Default_Eob_Pt_1024_Cdf[x.cls], sizeof(c.EobPt1024Cdf)), 0);
    for (int tx = 0; tx < 4; ++tx)
      EXPECT_EQ(memcmp(c.CoeffBrCdf[tx], spec_tables::Default_Coeff_Br_Cdf[x.cls][tx], sizeof(c.CoeffBrCdf[tx])), 0);
  }
}

TEST(Av1Cdf, PlacementOfRearrangedTables) {
  static Av1CdfContext c, again;
  Av1InitDefaultCdfs(&c, 100);
  // Adapted values are all reset by a second initialisation.
  memset(&again, 0x11, sizeof(again));
  Av1InitDefaultCdfs(&again, 100);
  EXPECT_EQ(memcmp(&c, &again, sizeof(c)), 0);
  // MV context 1 (intra block copy) starts identical to context 0.
  EXPECT_EQ(memcmp(c.MvJointCdf[0], c.MvJointCdf[1], sizeof(c.MvJointCdf[0])), 0);
  EXPECT_EQ(memcmp(c.MvBitCdf[0], c.MvBitCdf[1], sizeof(c.MvBitCdf[0])), 0);
  EXPECT_EQ(memcmp(c.MvClassCdf[0], c.MvClassCdf[1], sizeof(c.MvClassCdf[0])), 0);
  EXPECT_EQ(memcmp(c.MvClass0FrCdf[1], spec_tables::Default_Mv_Class0_Fr_Cdf, sizeof(c.MvClass0FrCdf[1])), 0);
  EXPECT_EQ(memcmp(c.MvSignCdf[1][1], spec_tables::Default_Mv_Sign_Cdf, 6), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(memcmp(c.DeltaLFMultiCdf[i], spec_tables::Default_Delta_Lf_Cdf, 10), 0);
  // [p][ctx] from the AV1 standard's [ctx][p].
  for (int ctx = 0; ctx < 3; ++ctx) {
    for (int p = 0; p < 6; ++p)
      EXPECT_EQ(memcmp(c.SingleRefCdf[p][ctx], spec_tables::Default_Single_Ref_Cdf[ctx][p], 6), 0);
    for (int p = 0; p < 2; ++p)
      EXPECT_EQ(memcmp(c.CompBwdRefCdf[p][ctx], spec_tables::Default_Comp_Bwd_Ref_Cdf[ctx][p], 6), 0);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(memcmp(c.CompRefCdf[p][ctx], spec_tables::Default_Comp_Ref_Cdf[ctx][p], 6), 0);
      EXPECT_EQ(memcmp(c.UniCompRefCdf[p][ctx], spec_tables::Default_Uni_Comp_Ref_Cdf[ctx][p], 6), 0);
    }
  }
  // Block-size rows: 3..15 and 18..21; 3..9; 3..9, 18, 19.
  EXPECT_EQ(memcmp(c.MotionModeCdf[0], spec_tables::Default_Motion_Mode_Cdf[3], 8), 0);
  EXPECT_EQ(memcmp(c.MotionModeCdf[12], spec_tables::Default_Motion_Mode_Cdf[15], 8), 0);
  EXPECT_EQ(memcmp(c.MotionModeCdf[13], spec_tables::Default_Motion_Mode_Cdf[18], 8), 0);
  EXPECT_EQ(memcmp(c.UseObmcCdf[16], spec_tables::Default_Use_Obmc_Cdf[21], 6), 0);
  EXPECT_EQ(memcmp(c.WedgeInterIntraCdf[6], spec_tables::Default_Wedge_Inter_Intra_Cdf[9], 6), 0);
  EXPECT_EQ(memcmp(c.CompoundTypeCdf[7], spec_tables::Default_Compound_Type_Cdf[18], 6), 0);
  EXPECT_EQ(memcmp(c.WedgeIndexCdf[8], spec_tables::Default_Wedge_Index_Cdf[19], 34), 0);
  // Inter-intra: rows 1..3 are the AV1 standard's 0..2, row 0 its row 0.
  EXPECT_EQ(memcmp(c.InterIntraCdf[0], spec_tables::Default_Inter_Intra_Cdf[0], 6), 0);
  for (int g = 1; g < 4; ++g) {
    EXPECT_EQ(memcmp(c.InterIntraCdf[g], spec_tables::Default_Inter_Intra_Cdf[g - 1], 6), 0);
    EXPECT_EQ(memcmp(c.InterIntraModeCdf[g], spec_tables::Default_Inter_Intra_Mode_Cdf[g - 1], 10), 0);
  }
  EXPECT_EQ(memcmp(c.IntraFrameYModeCdf, spec_tables::Default_Intra_Frame_Y_Mode_Cdf, 700), 0);
  EXPECT_EQ(c.IntrabcCdf[0], 30531);
}
