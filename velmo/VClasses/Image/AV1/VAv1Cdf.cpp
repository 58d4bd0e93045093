#include "VAv1Cdf.h"
#include "VRuntime.h"

namespace velmo {

namespace {
#include "VAv1CdfTables.inc"

template <typename D, typename S>
inline void Copy(D& dst, const S& src) {
  static_assert(sizeof(D) == sizeof(S), "default table and context array differ in size");
  velmo::memcpy(&dst, &src, sizeof(D));
}

// Block-size rows of the AV1 standard's BLOCK_SIZES tables that the context
// keeps (the rows the AV1 standard's notes leave out are never used).
constexpr int kMotionRows[17] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21};
constexpr int kCompoundRows[9] = {3, 4, 5, 6, 7, 8, 9, 18, 19};
}  // namespace

const int16_t kAv1SegmentationFeatureBits[8] = {
    Segmentation_Feature_Bits[0], Segmentation_Feature_Bits[1], Segmentation_Feature_Bits[2],
    Segmentation_Feature_Bits[3], Segmentation_Feature_Bits[4], Segmentation_Feature_Bits[5],
    Segmentation_Feature_Bits[6], Segmentation_Feature_Bits[7]};
const int16_t kAv1SegmentationFeatureSigned[8] = {
    Segmentation_Feature_Signed[0], Segmentation_Feature_Signed[1], Segmentation_Feature_Signed[2],
    Segmentation_Feature_Signed[3], Segmentation_Feature_Signed[4], Segmentation_Feature_Signed[5],
    Segmentation_Feature_Signed[6], Segmentation_Feature_Signed[7]};
const int16_t kAv1SegmentationFeatureMax[8] = {
    Segmentation_Feature_Max[0], Segmentation_Feature_Max[1], Segmentation_Feature_Max[2],
    Segmentation_Feature_Max[3], Segmentation_Feature_Max[4], Segmentation_Feature_Max[5],
    Segmentation_Feature_Max[6], Segmentation_Feature_Max[7]};
const int16_t kAv1RemapLrType[4] = {Remap_Lr_Type[0], Remap_Lr_Type[1], Remap_Lr_Type[2], Remap_Lr_Type[3]};

int32_t Av1CoeffCdfQContext(int32_t baseQIdx) {
  if (baseQIdx <= 20) return 0;
  if (baseQIdx <= 60) return 1;
  if (baseQIdx <= 120) return 2;
  return 3;
}

void Av1InitDefaultCdfs(Av1CdfContext* c, int32_t baseQIdx) {
  Copy(c->IntraFrameYModeCdf, Default_Intra_Frame_Y_Mode_Cdf);
  Copy(c->UVModeCflNotAllowedCdf, Default_Uv_Mode_Cfl_Not_Allowed_Cdf);
  Copy(c->UVModeCflAllowedCdf, Default_Uv_Mode_Cfl_Allowed_Cdf);
  Copy(c->AngleDeltaCdf, Default_Angle_Delta_Cdf);
  Copy(c->IntrabcCdf, Default_Intrabc_Cdf);
  Copy(c->PartitionW8Cdf, Default_Partition_W8_Cdf);
  Copy(c->PartitionW16Cdf, Default_Partition_W16_Cdf);
  Copy(c->PartitionW32Cdf, Default_Partition_W32_Cdf);
  Copy(c->PartitionW64Cdf, Default_Partition_W64_Cdf);
  Copy(c->PartitionW128Cdf, Default_Partition_W128_Cdf);
  Copy(c->Tx8x8Cdf, Default_Tx_8x8_Cdf);
  Copy(c->Tx16x16Cdf, Default_Tx_16x16_Cdf);
  Copy(c->Tx32x32Cdf, Default_Tx_32x32_Cdf);
  Copy(c->Tx64x64Cdf, Default_Tx_64x64_Cdf);
  Copy(c->TxfmSplitCdf, Default_Txfm_Split_Cdf);
  Copy(c->FilterIntraModeCdf, Default_Filter_Intra_Mode_Cdf);
  Copy(c->FilterIntraCdf, Default_Filter_Intra_Cdf);
  Copy(c->SegmentIdCdf, Default_Segment_Id_Cdf);
  Copy(c->SkipCdf, Default_Skip_Cdf);
  // MV_CONTEXTS copies; the per-component tables are copied per component.
  for (int ctx = 0; ctx < 2; ++ctx) {
    Copy(c->MvJointCdf[ctx], Default_Mv_Joint_Cdf);
    Copy(c->MvClassCdf[ctx], Default_Mv_Class_Cdf);
    Copy(c->MvClass0FrCdf[ctx], Default_Mv_Class0_Fr_Cdf);
    Copy(c->MvFrCdf[ctx], Default_Mv_Fr_Cdf);
    for (int comp = 0; comp < 2; ++comp) {
      Copy(c->MvSignCdf[ctx][comp], Default_Mv_Sign_Cdf);
      Copy(c->MvClass0BitCdf[ctx][comp], Default_Mv_Class0_Bit_Cdf);
      Copy(c->MvBitCdf[ctx][comp], Default_Mv_Bit_Cdf);
      Copy(c->MvClass0HpCdf[ctx][comp], Default_Mv_Class0_Hp_Cdf);
      Copy(c->MvHpCdf[ctx][comp], Default_Mv_Hp_Cdf);
    }
  }
  Copy(c->PaletteYSizeCdf, Default_Palette_Y_Size_Cdf);
  Copy(c->PaletteUVSizeCdf, Default_Palette_Uv_Size_Cdf);
  Copy(c->PaletteSize2YColorCdf, Default_Palette_Size_2_Y_Color_Cdf);
  Copy(c->PaletteSize3YColorCdf, Default_Palette_Size_3_Y_Color_Cdf);
  Copy(c->PaletteSize4YColorCdf, Default_Palette_Size_4_Y_Color_Cdf);
  Copy(c->PaletteSize5YColorCdf, Default_Palette_Size_5_Y_Color_Cdf);
  Copy(c->PaletteSize6YColorCdf, Default_Palette_Size_6_Y_Color_Cdf);
  Copy(c->PaletteSize7YColorCdf, Default_Palette_Size_7_Y_Color_Cdf);
  Copy(c->PaletteSize8YColorCdf, Default_Palette_Size_8_Y_Color_Cdf);
  Copy(c->PaletteSize2UVColorCdf, Default_Palette_Size_2_Uv_Color_Cdf);
  Copy(c->PaletteSize3UVColorCdf, Default_Palette_Size_3_Uv_Color_Cdf);
  Copy(c->PaletteSize4UVColorCdf, Default_Palette_Size_4_Uv_Color_Cdf);
  Copy(c->PaletteSize5UVColorCdf, Default_Palette_Size_5_Uv_Color_Cdf);
  Copy(c->PaletteSize6UVColorCdf, Default_Palette_Size_6_Uv_Color_Cdf);
  Copy(c->PaletteSize7UVColorCdf, Default_Palette_Size_7_Uv_Color_Cdf);
  Copy(c->PaletteSize8UVColorCdf, Default_Palette_Size_8_Uv_Color_Cdf);
  Copy(c->PaletteYModeCdf, Default_Palette_Y_Mode_Cdf);
  Copy(c->PaletteUVModeCdf, Default_Palette_Uv_Mode_Cdf);
  Copy(c->DeltaQCdf, Default_Delta_Q_Cdf);
  Copy(c->DeltaLFCdf, Default_Delta_Lf_Cdf);
  for (int i = 0; i < 4; ++i) Copy(c->DeltaLFMultiCdf[i], Default_Delta_Lf_Cdf);
  Copy(c->IntraTxTypeSet1Cdf, Default_Intra_Tx_Type_Set1_Cdf);
  Copy(c->IntraTxTypeSet2Cdf, Default_Intra_Tx_Type_Set2_Cdf);
  Copy(c->InterTxTypeSet1Cdf, Default_Inter_Tx_Type_Set1_Cdf);
  Copy(c->InterTxTypeSet2Cdf, Default_Inter_Tx_Type_Set2_Cdf);
  Copy(c->InterTxTypeSet3Cdf, Default_Inter_Tx_Type_Set3_Cdf);
  Copy(c->CflSignCdf, Default_Cfl_Sign_Cdf);
  Copy(c->CflAlphaCdf, Default_Cfl_Alpha_Cdf);
  Copy(c->UseWienerCdf, Default_Use_Wiener_Cdf);
  Copy(c->UseSgrprojCdf, Default_Use_Sgrproj_Cdf);
  Copy(c->RestorationTypeCdf, Default_Restoration_Type_Cdf);

  const int q = Av1CoeffCdfQContext(baseQIdx);
  Copy(c->TxbSkipCdf, Default_Txb_Skip_Cdf[q]);
  Copy(c->EobPt16Cdf, Default_Eob_Pt_16_Cdf[q]);
  Copy(c->EobPt32Cdf, Default_Eob_Pt_32_Cdf[q]);
  Copy(c->EobPt64Cdf, Default_Eob_Pt_64_Cdf[q]);
  Copy(c->EobPt128Cdf, Default_Eob_Pt_128_Cdf[q]);
  Copy(c->EobPt256Cdf, Default_Eob_Pt_256_Cdf[q]);
  Copy(c->EobPt512Cdf, Default_Eob_Pt_512_Cdf[q]);
  Copy(c->EobPt1024Cdf, Default_Eob_Pt_1024_Cdf[q]);
  Copy(c->EobExtraCdf, Default_Eob_Extra_Cdf[q]);
  Copy(c->DcSignCdf, Default_Dc_Sign_Cdf[q]);
  Copy(c->CoeffBaseEobCdf, Default_Coeff_Base_Eob_Cdf[q]);
  Copy(c->CoeffBaseCdf, Default_Coeff_Base_Cdf[q]);
  for (int tx = 0; tx < 4; ++tx) Copy(c->CoeffBrCdf[tx], Default_Coeff_Br_Cdf[q][tx]);

  Copy(c->YModeCdf, Default_Y_Mode_Cdf);
  Copy(c->SkipModeCdf, Default_Skip_Mode_Cdf);
  Copy(c->NewMvCdf, Default_New_Mv_Cdf);
  Copy(c->ZeroMvCdf, Default_Zero_Mv_Cdf);
  Copy(c->RefMvCdf, Default_Ref_Mv_Cdf);
  Copy(c->DrlModeCdf, Default_Drl_Mode_Cdf);
  Copy(c->IsInterCdf, Default_Is_Inter_Cdf);
  Copy(c->CompModeCdf, Default_Comp_Mode_Cdf);
  Copy(c->CompRefTypeCdf, Default_Comp_Ref_Type_Cdf);
  for (int ctx = 0; ctx < 3; ++ctx) {
    for (int p = 0; p < 3; ++p) Copy(c->UniCompRefCdf[p][ctx], Default_Uni_Comp_Ref_Cdf[ctx][p]);
    for (int p = 0; p < 3; ++p) Copy(c->CompRefCdf[p][ctx], Default_Comp_Ref_Cdf[ctx][p]);
    for (int p = 0; p < 2; ++p) Copy(c->CompBwdRefCdf[p][ctx], Default_Comp_Bwd_Ref_Cdf[ctx][p]);
    for (int p = 0; p < 6; ++p) Copy(c->SingleRefCdf[p][ctx], Default_Single_Ref_Cdf[ctx][p]);
  }
  Copy(c->CompoundModeCdf, Default_Compound_Mode_Cdf);
  Copy(c->InterpFilterCdf, Default_Interp_Filter_Cdf);
  for (int i = 0; i < 17; ++i) {
    Copy(c->MotionModeCdf[i], Default_Motion_Mode_Cdf[kMotionRows[i]]);
    Copy(c->UseObmcCdf[i], Default_Use_Obmc_Cdf[kMotionRows[i]]);
  }
  // The AV1 standard's rows are Size_Group - 1; row 0 here is never read
  // and holds the first row as well.
  Copy(c->InterIntraCdf[0], Default_Inter_Intra_Cdf[0]);
  Copy(c->InterIntraModeCdf[0], Default_Inter_Intra_Mode_Cdf[0]);
  for (int g = 1; g < 4; ++g) {
    Copy(c->InterIntraCdf[g], Default_Inter_Intra_Cdf[g - 1]);
    Copy(c->InterIntraModeCdf[g], Default_Inter_Intra_Mode_Cdf[g - 1]);
  }
  for (int i = 0; i < 7; ++i) Copy(c->WedgeInterIntraCdf[i], Default_Wedge_Inter_Intra_Cdf[3 + i]);
  Copy(c->CompGroupIdxCdf, Default_Comp_Group_Idx_Cdf);
  Copy(c->CompoundIdxCdf, Default_Compound_Idx_Cdf);
  for (int i = 0; i < 9; ++i) {
    Copy(c->CompoundTypeCdf[i], Default_Compound_Type_Cdf[kCompoundRows[i]]);
    Copy(c->WedgeIndexCdf[i], Default_Wedge_Index_Cdf[kCompoundRows[i]]);
  }
  Copy(c->SegmentIdPredictedCdf, Default_Segment_Id_Predicted_Cdf);
}

}  // namespace velmo
