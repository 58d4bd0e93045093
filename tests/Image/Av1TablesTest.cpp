// AV1 codec tables generated from the AV1 standard's text: every table
// against its recorded count, sum and FNV-1a hash, the scans as
// permutations, and cross-checks between tables that the text gives
// separately (partition sub-sizes against block dimensions, the transform
// sets against their inverse lists, sizes against their logarithms).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace spec_tables {
#include "AV1/VAv1Tables.inc"
}  // namespace spec_tables

using namespace spec_tables;

namespace {

int64_t ValueAt(const Av1CodecTableRecord& r, int32_t i) {
  if (r.valueBytes == 1) return static_cast<const uint8_t*>(r.values)[i];
  if (r.isUnsigned) return static_cast<const uint16_t*>(r.values)[i];
  return static_cast<const int16_t*>(r.values)[i];
}

TEST(Av1TablesTest, RecordsMatchValues) {
  ASSERT_EQ(kAv1CodecTableRecordCount, int32_t(sizeof(kAv1CodecTableRecords) / sizeof(kAv1CodecTableRecords[0])));
  for (const Av1CodecTableRecord& r : kAv1CodecTableRecords) {
    SCOPED_TRACE(r.name);
    int64_t sum = 0;
    uint32_t h = 0x811C9DC5u;
    for (int32_t i = 0; i < r.count; ++i) {
      const int64_t v = ValueAt(r, i);
      sum += v;
      const uint32_t u = uint32_t(int32_t(v));
      for (int k = 0; k < 4; ++k) {
        h ^= uint8_t(u >> (8 * k));
        h *= 0x01000193u;
      }
    }
    EXPECT_EQ(sum, r.sum);
    EXPECT_EQ(h, r.fnv);
  }
}

TEST(Av1TablesTest, ScansArePermutations) {
  int scans = 0;
  for (const Av1CodecTableRecord& r : kAv1CodecTableRecords) {
    const std::string name = r.name;
    const size_t at = name.find("_Scan_");
    if (at == std::string::npos) continue;
    ++scans;
    SCOPED_TRACE(name);
    int w = 0, h = 0;
    ASSERT_EQ(2, sscanf(name.c_str() + at + 6, "%dx%d", &w, &h));
    ASSERT_EQ(r.count, w * h);
    EXPECT_EQ(r.valueBytes, r.count >= 512 ? 2 : 1);
    std::vector<int> seen(size_t(r.count), 0);
    for (int32_t i = 0; i < r.count; ++i) {
      const int64_t v = ValueAt(r, i);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, r.count);
      ++seen[size_t(v)];
    }
    for (int32_t i = 0; i < r.count; ++i) EXPECT_EQ(seen[size_t(i)], 1) << i;
    EXPECT_EQ(ValueAt(r, 0), 0) << "every scan starts at DC";
  }
  EXPECT_EQ(scans, 32);
}

constexpr int kBlockInvalid = 22;

TEST(Av1TablesTest, PartitionSubsizeAgreesWithBlockDimensions) {
  // Sub-block width and height divisors per partition type (the largest
  // sub-block where a partition makes two sizes).
  struct Div {
    int w, h;
  } const divs[10] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 2}, {1, 2}, {2, 1}, {2, 1}, {1, 4}, {4, 1}};
  int checked = 0;
  for (int p = 0; p < 10; ++p) {
    for (int b = 0; b < 22; ++b) {
      const int sub = Partition_Subsize[p][b];
      if (sub == kBlockInvalid) continue;
      ASSERT_GE(sub, 0);
      ASSERT_LT(sub, 22);
      SCOPED_TRACE(testing::Message() << "partition " << p << " block " << b);
      // Only square blocks are ever partitioned.
      EXPECT_EQ(Num_4x4_Blocks_Wide[b], Num_4x4_Blocks_High[b]);
      const int w4 = Num_4x4_Blocks_Wide[b], h4 = Num_4x4_Blocks_High[b];
      // In 4-sample units; 8x8 split into 4x4 stays at one unit.
      EXPECT_EQ(Num_4x4_Blocks_Wide[sub] * 4, (w4 * 4) / divs[p].w);
      EXPECT_EQ(Num_4x4_Blocks_High[sub] * 4, (h4 * 4) / divs[p].h);
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
  for (int b = 0; b < 22; ++b) {
    EXPECT_EQ(Num_4x4_Blocks_Wide[b], 1 << Mi_Width_Log2[b]) << b;
    EXPECT_EQ(Num_4x4_Blocks_High[b], 1 << Mi_Height_Log2[b]) << b;
  }
}

TEST(Av1TablesTest, TransformSizesAndSetsAgree) {
  for (int t = 0; t < 19; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Tx_Width[t], 1 << Tx_Width_Log2[t]);
    EXPECT_EQ(Tx_Height[t], 1 << Tx_Height_Log2[t]);
    const int sq = Tx_Size_Sqr[t], up = Tx_Size_Sqr_Up[t];
    EXPECT_EQ(Tx_Width[sq], Tx_Width[t] < Tx_Height[t] ? Tx_Width[t] : Tx_Height[t]);
    EXPECT_EQ(Tx_Width[up], Tx_Width[t] > Tx_Height[t] ? Tx_Width[t] : Tx_Height[t]);
    // Coefficients are read for at most 32 x 32.
    EXPECT_LE(Tx_Width[Adjusted_Tx_Size[t]], 32);
    EXPECT_LE(Tx_Height[Adjusted_Tx_Size[t]], 32);
  }
  struct SetPair {
    const int16_t* member;
    const int16_t* inverse;
    int count;
  } const sets[] = {
      {Tx_Type_In_Set_Intra[1], Tx_Type_Intra_Inv_Set1, 7},
      {Tx_Type_In_Set_Intra[2], Tx_Type_Intra_Inv_Set2, 5},
      {Tx_Type_In_Set_Inter[1], Tx_Type_Inter_Inv_Set1, 16},
      {Tx_Type_In_Set_Inter[2], Tx_Type_Inter_Inv_Set2, 12},
      {Tx_Type_In_Set_Inter[3], Tx_Type_Inter_Inv_Set3, 2},
  };
  for (const SetPair& s : sets) {
    int members = 0;
    for (int t = 0; t < 16; ++t) members += s.member[t];
    EXPECT_EQ(members, s.count);
    for (int i = 0; i < s.count; ++i) EXPECT_EQ(s.member[s.inverse[i]], 1) << "type " << s.inverse[i];
  }
  // The DCT-only set holds DCT_DCT (0) alone.
  for (int t = 0; t < 16; ++t) EXPECT_EQ(Tx_Type_In_Set_Intra[0][t], t == 0 ? 1 : 0);
}

}  // namespace
