#include "VAv1FrameHeader.h"
#include "VImageLimits.h"
#ifdef VELMO_TEST_HOOKS
#include "VAv1TileGroup.h"
#endif
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr int kKeyFrame = 0, kIntraOnlyFrame = 2;
constexpr int kSelect = 2;  // SELECT_SCREEN_CONTENT_TOOLS, SELECT_INTEGER_MV
constexpr int kSegLvlAltQ = 0, kSegLvlRefFrame = 5;
constexpr int kMaxSideSamples = 65536;

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

// The smallest k with blkSize << k >= target.
int32_t TileLog2(int32_t blkSize, int32_t target) {
  int32_t k = 0;
  while ((int64_t(blkSize) << k) < target) ++k;
  return k;
}

bool ReadTileInfo(Av1CodecState* s, Av1BitReader* r) {
  const bool sb128 = s->seq.use_128x128_superblock != 0;
  const int32_t sbCols = sb128 ? (s->MiCols + 31) >> 5 : (s->MiCols + 15) >> 4;
  const int32_t sbRows = sb128 ? (s->MiRows + 31) >> 5 : (s->MiRows + 15) >> 4;
  const int32_t sbShift = sb128 ? 5 : 4;
  const int32_t maxTileWidthSb = sb128 ? 32 : 64;     // MAX_TILE_WIDTH 4096 samples
  int32_t maxTileAreaSb = sb128 ? 576 : 2304;         // MAX_TILE_AREA 4096 x 2304
  const int32_t minLog2TileCols = TileLog2(maxTileWidthSb, sbCols);
  const int32_t maxLog2TileCols = TileLog2(1, sbCols < kAv1MaxTileCols ? sbCols : kAv1MaxTileCols);
  const int32_t maxLog2TileRows = TileLog2(1, sbRows < kAv1MaxTileRows ? sbRows : kAv1MaxTileRows);
  const int32_t areaLog2 = TileLog2(maxTileAreaSb, sbRows * sbCols);
  const int32_t minLog2Tiles = minLog2TileCols > areaLog2 ? minLog2TileCols : areaLog2;

  int32_t cols = 0, rows = 0;
  if (Av1ReadFlag(r)) {  // uniform_tile_spacing_flag
    s->TileColsLog2 = minLog2TileCols;
    while (s->TileColsLog2 < maxLog2TileCols && !r->overrun && Av1ReadFlag(r)) s->TileColsLog2++;
    const int32_t tileWidthSb = (sbCols + (1 << s->TileColsLog2) - 1) >> s->TileColsLog2;
    for (int32_t startSb = 0; startSb < sbCols; startSb += tileWidthSb) {
      if (cols >= kAv1MaxTileCols) return false;
      s->MiColStarts[cols++] = startSb << sbShift;
    }
    const int32_t minLog2TileRows = minLog2Tiles - s->TileColsLog2 > 0 ? minLog2Tiles - s->TileColsLog2 : 0;
    s->TileRowsLog2 = minLog2TileRows;
    while (s->TileRowsLog2 < maxLog2TileRows && !r->overrun && Av1ReadFlag(r)) s->TileRowsLog2++;
    const int32_t tileHeightSb = (sbRows + (1 << s->TileRowsLog2) - 1) >> s->TileRowsLog2;
    for (int32_t startSb = 0; startSb < sbRows; startSb += tileHeightSb) {
      if (rows >= kAv1MaxTileRows) return false;
      s->MiRowStarts[rows++] = startSb << sbShift;
    }
  } else {
    int32_t widestTileSb = 0;
    for (int32_t startSb = 0; startSb < sbCols;) {
      if (cols >= kAv1MaxTileCols) return false;
      s->MiColStarts[cols++] = startSb << sbShift;
      const int32_t maxWidth = sbCols - startSb < maxTileWidthSb ? sbCols - startSb : maxTileWidthSb;
      const int32_t sizeSb = int32_t(Av1ReadHeaderNs(r, uint32_t(maxWidth))) + 1;
      if (sizeSb > widestTileSb) widestTileSb = sizeSb;
      startSb += sizeSb;
    }
    s->TileColsLog2 = TileLog2(1, cols);
    maxTileAreaSb = minLog2Tiles > 0 ? (sbRows * sbCols) >> (minLog2Tiles + 1) : sbRows * sbCols;
    const int32_t maxTileHeightSb = maxTileAreaSb / widestTileSb > 1 ? maxTileAreaSb / widestTileSb : 1;
    for (int32_t startSb = 0; startSb < sbRows;) {
      if (rows >= kAv1MaxTileRows) return false;
      s->MiRowStarts[rows++] = startSb << sbShift;
      const int32_t maxHeight = sbRows - startSb < maxTileHeightSb ? sbRows - startSb : maxTileHeightSb;
      startSb += int32_t(Av1ReadHeaderNs(r, uint32_t(maxHeight))) + 1;
    }
    s->TileRowsLog2 = TileLog2(1, rows);
  }
  if (cols == 0 || rows == 0) return false;
  s->MiColStarts[cols] = s->MiCols;
  s->MiRowStarts[rows] = s->MiRows;
  s->TileCols = cols;
  s->TileRows = rows;
  if (s->TileColsLog2 > 0 || s->TileRowsLog2 > 0) {
    s->context_update_tile_id = int32_t(Av1ReadHeaderBits(r, s->TileColsLog2 + s->TileRowsLog2));
    s->TileSizeBytes = int32_t(Av1ReadHeaderBits(r, 2)) + 1;
  } else {
    s->context_update_tile_id = 0;
    s->TileSizeBytes = 0;
  }
  return true;
}

void ReadQuantizationParams(Av1CodecState* s, Av1BitReader* r) {
  s->base_q_idx = int32_t(Av1ReadHeaderBits(r, 8));
  s->DeltaQYDc = Av1ReadDeltaQ(r);
  s->DeltaQUDc = s->DeltaQUAc = s->DeltaQVDc = s->DeltaQVAc = 0;
  if (s->seq.NumPlanes > 1) {
    const bool diffUvDelta = s->seq.separate_uv_delta_q ? Av1ReadFlag(r) : false;
    s->DeltaQUDc = Av1ReadDeltaQ(r);
    s->DeltaQUAc = Av1ReadDeltaQ(r);
    if (diffUvDelta) {
      s->DeltaQVDc = Av1ReadDeltaQ(r);
      s->DeltaQVAc = Av1ReadDeltaQ(r);
    } else {
      s->DeltaQVDc = s->DeltaQUDc;
      s->DeltaQVAc = s->DeltaQUAc;
    }
  }
  s->using_qmatrix = Av1ReadFlag(r);
  if (s->using_qmatrix) {
    s->qm_y = int32_t(Av1ReadHeaderBits(r, 4));
    s->qm_u = int32_t(Av1ReadHeaderBits(r, 4));
    s->qm_v = s->seq.separate_uv_delta_q ? int32_t(Av1ReadHeaderBits(r, 4)) : s->qm_u;
  }
}

void ReadSegmentationParams(Av1CodecState* s, Av1BitReader* r) {
  velmo::memset(s->FeatureEnabled, 0, sizeof(s->FeatureEnabled));
  velmo::memset(s->FeatureData, 0, sizeof(s->FeatureData));
  s->LastActiveSegId = 0;
  s->segmentation_update_map = 0;
  s->SegIdPreSkip = 0;
  s->segmentation_enabled = Av1ReadFlag(r);
  if (!s->segmentation_enabled) return;
  // primary_ref_frame is PRIMARY_REF_NONE: the data is always explicit.
  s->segmentation_update_map = 1;
  s->segmentation_temporal_update = 0;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (!Av1ReadFlag(r)) continue;
      s->FeatureEnabled[i][j] = 1;
      s->LastActiveSegId = i;
      if (j >= kSegLvlRefFrame) s->SegIdPreSkip = 1;
      const int32_t bits = kAv1SegmentationFeatureBits[j];
      const int32_t limit = kAv1SegmentationFeatureMax[j];
      int32_t v;
      if (kAv1SegmentationFeatureSigned[j])
        v = Clip3(-limit, limit, Av1ReadSu(r, 1 + bits));
      else
        v = Clip3(0, limit, int32_t(Av1ReadHeaderBits(r, bits)));
      s->FeatureData[i][j] = int16_t(v);
    }
  }
}

void ReadLoopFilterParams(Av1CodecState* s, Av1BitReader* r) {
  static const int32_t kRefDeltas[8] = {1, 0, 0, 0, -1, 0, -1, -1};
  for (int i = 0; i < 8; ++i) s->loop_filter_ref_deltas[i] = kRefDeltas[i];
  s->loop_filter_mode_deltas[0] = s->loop_filter_mode_deltas[1] = 0;
  for (int i = 0; i < 4; ++i) s->loop_filter_level[i] = 0;
  s->loop_filter_sharpness = 0;
  s->loop_filter_delta_enabled = 0;
#ifdef VELMO_TEST_HOOKS
  if (Av1TestParseLog* log = Av1TestParseLogNow())
    log->loopFilterBitPos = s->CodedLossless || s->allow_intrabc ? -1 : r->bitPos;
#endif
  if (s->CodedLossless || s->allow_intrabc) return;
  s->loop_filter_level[0] = int32_t(Av1ReadHeaderBits(r, 6));
  s->loop_filter_level[1] = int32_t(Av1ReadHeaderBits(r, 6));
  if (s->seq.NumPlanes > 1 && (s->loop_filter_level[0] || s->loop_filter_level[1])) {
    s->loop_filter_level[2] = int32_t(Av1ReadHeaderBits(r, 6));
    s->loop_filter_level[3] = int32_t(Av1ReadHeaderBits(r, 6));
  }
  s->loop_filter_sharpness = int32_t(Av1ReadHeaderBits(r, 3));
  s->loop_filter_delta_enabled = Av1ReadFlag(r);
  if (s->loop_filter_delta_enabled && Av1ReadFlag(r)) {  // loop_filter_delta_update
    for (int i = 0; i < 8; ++i)
      if (Av1ReadFlag(r)) s->loop_filter_ref_deltas[i] = Av1ReadSu(r, 7);
    for (int i = 0; i < 2; ++i)
      if (Av1ReadFlag(r)) s->loop_filter_mode_deltas[i] = Av1ReadSu(r, 7);
  }
}

void ReadCdefParams(Av1CodecState* s, Av1BitReader* r) {
  if (s->CodedLossless || s->allow_intrabc || !s->seq.enable_cdef) {
    s->cdef_bits = 0;
    s->cdef_y_pri_strength[0] = s->cdef_y_sec_strength[0] = 0;
    s->cdef_uv_pri_strength[0] = s->cdef_uv_sec_strength[0] = 0;
    s->CdefDamping = 3;
    return;
  }
  s->CdefDamping = int32_t(Av1ReadHeaderBits(r, 2)) + 3;
  s->cdef_bits = int32_t(Av1ReadHeaderBits(r, 2));
  for (int i = 0; i < (1 << s->cdef_bits); ++i) {
    s->cdef_y_pri_strength[i] = int32_t(Av1ReadHeaderBits(r, 4));
    s->cdef_y_sec_strength[i] = int32_t(Av1ReadHeaderBits(r, 2));
    if (s->cdef_y_sec_strength[i] == 3) s->cdef_y_sec_strength[i] = 4;
    if (s->seq.NumPlanes > 1) {
      s->cdef_uv_pri_strength[i] = int32_t(Av1ReadHeaderBits(r, 4));
      s->cdef_uv_sec_strength[i] = int32_t(Av1ReadHeaderBits(r, 2));
      if (s->cdef_uv_sec_strength[i] == 3) s->cdef_uv_sec_strength[i] = 4;
    }
  }
}

void ReadLrParams(Av1CodecState* s, Av1BitReader* r) {
  s->UsesLr = 0;
  for (int p = 0; p < 3; ++p) s->FrameRestorationType[p] = s->LoopRestorationSize[p] = 0;
  if (s->AllLossless || s->allow_intrabc || !s->seq.enable_restoration) return;
  bool usesChromaLr = false;
  for (int p = 0; p < s->seq.NumPlanes && p < 3; ++p) {
    s->FrameRestorationType[p] = kAv1RemapLrType[Av1ReadHeaderBits(r, 2)];
    if (s->FrameRestorationType[p] != 0) {
      s->UsesLr = 1;
      if (p > 0) usesChromaLr = true;
    }
  }
  if (!s->UsesLr) return;
  int32_t shift;
  if (s->seq.use_128x128_superblock) {
    shift = int32_t(Av1ReadHeaderBits(r, 1)) + 1;
  } else {
    shift = int32_t(Av1ReadHeaderBits(r, 1));
    if (shift) shift += int32_t(Av1ReadHeaderBits(r, 1));
  }
  s->LoopRestorationSize[0] = 256 >> (2 - shift);  // RESTORATION_TILESIZE_MAX
  const int32_t uvShift =
      (s->seq.subsampling_x && s->seq.subsampling_y && usesChromaLr) ? int32_t(Av1ReadHeaderBits(r, 1)) : 0;
  s->LoopRestorationSize[1] = s->LoopRestorationSize[2] = s->LoopRestorationSize[0] >> uvShift;
}

// film_grain_params() read past: grain is never synthesised.
void SkipFilmGrainParams(Av1CodecState* s, Av1BitReader* r) {
  if (!s->seq.film_grain_params_present || (!s->show_frame && !s->showable_frame)) return;
  if (!Av1ReadFlag(r)) return;  // apply_grain
  (void)Av1ReadHeaderBits(r, 16);     // grain_seed; update_grain is 1 for intra frames
  const int32_t numY = int32_t(Av1ReadHeaderBits(r, 4));
  for (int i = 0; i < numY; ++i) (void)Av1ReadHeaderBits(r, 16);
  const bool mono = s->seq.mono_chrome != 0;
  const bool fromLuma = mono ? false : Av1ReadFlag(r);
  int32_t numCb = 0, numCr = 0;
  if (!(mono || fromLuma || (s->seq.subsampling_x == 1 && s->seq.subsampling_y == 1 && numY == 0))) {
    numCb = int32_t(Av1ReadHeaderBits(r, 4));
    for (int i = 0; i < numCb; ++i) (void)Av1ReadHeaderBits(r, 16);
    numCr = int32_t(Av1ReadHeaderBits(r, 4));
    for (int i = 0; i < numCr; ++i) (void)Av1ReadHeaderBits(r, 16);
  }
  (void)Av1ReadHeaderBits(r, 2);  // grain_scaling_minus_8
  const int32_t lag = int32_t(Av1ReadHeaderBits(r, 2));
  const int32_t numPosLuma = 2 * lag * (lag + 1);
  int32_t numPosChroma = numPosLuma;
  if (numY) {
    numPosChroma = numPosLuma + 1;
    for (int i = 0; i < numPosLuma; ++i) (void)Av1ReadHeaderBits(r, 8);
  }
  if (fromLuma || numCb)
    for (int i = 0; i < numPosChroma; ++i) (void)Av1ReadHeaderBits(r, 8);
  if (fromLuma || numCr)
    for (int i = 0; i < numPosChroma; ++i) (void)Av1ReadHeaderBits(r, 8);
  (void)Av1ReadHeaderBits(r, 2);  // ar_coeff_shift_minus_6
  (void)Av1ReadHeaderBits(r, 2);  // grain_scale_shift
  if (numCb) (void)Av1ReadHeaderBits(r, 25);  // cb_mult, cb_luma_mult, cb_offset
  if (numCr) (void)Av1ReadHeaderBits(r, 25);
  (void)Av1ReadHeaderBits(r, 2);  // overlap_flag, clip_to_restricted_range
}

}  // namespace

int32_t Av1ReadDeltaQ(Av1BitReader* r) {
  if (!Av1ReadFlag(r)) return 0;
  return Av1ReadSu(r, 7);
}

void Av1ResetGlobalMotion(Av1CodecState* s) {
  for (int i = 0; i < 8; ++i) {
    s->gm[i].GmType = 0;
    const int32_t identity[6] = {0, 0, 1 << 16, 0, 0, 1 << 16};
    for (int k = 0; k < 6; ++k) s->gm[i].gm_params[k] = identity[k];
  }
}

bool Av1ParseFrameHeader(Av1CodecState* s, Av1BitReader* r) {
  if (!s || !r) return false;
  const Av1SequenceHeader& seq = s->seq;
  const int32_t idLen = seq.frame_id_numbers_present_flag ? seq.deltaFrameIdLength + seq.additionalFrameIdLength : 0;

  // Defaults of every value the parse may leave alone.
  s->show_existing_frame = 0;
  s->frame_to_show_map_idx = 0;
  s->error_resilient_mode = 0;
  s->primary_ref_frame = kAv1PrimaryRefNone;
  s->refresh_frame_flags = 255;
  s->order_hint = 0;
  for (int i = 0; i < 7; ++i) s->ref_frame_idx[i] = 0;
  for (int i = 0; i < 8; ++i) s->RefOrderHint[i] = 0;
  s->interpolation_filter = 0;
  s->is_motion_mode_switchable = s->use_ref_frame_mvs = s->reference_select = s->skip_mode_present = 0;
  s->SkipModeFrame[0] = s->SkipModeFrame[1] = -1;
  s->allow_warped_motion = 0;
  s->segmentation_temporal_update = 0;
  s->allow_intrabc = 0;
  s->allow_high_precision_mv = 0;
  s->refFrames = nullptr;
  Av1ResetGlobalMotion(s);

  if (seq.reduced_still_picture_header) {
    s->show_frame = 1;
    s->showable_frame = 0;
    s->frame_type = kKeyFrame;
    s->FrameIsIntra = 1;
  } else {
    // No reference frames are kept, so there is no frame to show.
    if (Av1ReadFlag(r)) return false;  // show_existing_frame
    s->frame_type = uint8_t(Av1ReadHeaderBits(r, 2));
    if (s->frame_type != kKeyFrame && s->frame_type != kIntraOnlyFrame) return false;
    s->FrameIsIntra = 1;
    s->show_frame = Av1ReadFlag(r);
    if (s->show_frame && seq.decoder_model_info_present_flag && !seq.equal_picture_interval)
      (void)Av1ReadHeaderBits(r, seq.framePresentationTimeLength);  // temporal_point_info()
    s->showable_frame = s->show_frame ? s->frame_type != kKeyFrame : Av1ReadFlag(r);
    s->error_resilient_mode = (s->frame_type == kKeyFrame && s->show_frame) ? 1 : Av1ReadFlag(r);
  }
  s->disable_cdf_update = Av1ReadFlag(r);
  s->allow_screen_content_tools =
      seq.seq_force_screen_content_tools == kSelect ? Av1ReadFlag(r) : seq.seq_force_screen_content_tools;
  if (s->allow_screen_content_tools && seq.seq_force_integer_mv == kSelect) (void)Av1ReadFlag(r);
  s->force_integer_mv = 1;  // intra frames
  if (seq.frame_id_numbers_present_flag) (void)Av1ReadHeaderBits(r, idLen);  // current_frame_id
  const bool sizeOverride = seq.reduced_still_picture_header ? false : Av1ReadFlag(r);
  if (seq.enable_order_hint) s->order_hint = int32_t(Av1ReadHeaderBits(r, seq.OrderHintBits));
  if (seq.decoder_model_info_present_flag && Av1ReadFlag(r)) {  // buffer_removal_time_present_flag
    for (int op = 0; op < seq.operatingPointCount && op < kAv1MaxOperatingPoints; ++op) {
      if (!seq.decoder_model_present_for_this_op[op]) continue;
      const uint32_t idc = seq.operating_point_idc[op];
      const bool inTemporal = (idc >> s->temporal_id) & 1;
      const bool inSpatial = (idc >> (s->spatial_id + 8)) & 1;
      if (idc == 0 || (inTemporal && inSpatial)) (void)Av1ReadHeaderBits(r, seq.bufferRemovalTimeLength);
    }
  }
  if (!(s->frame_type == kKeyFrame && s->show_frame)) s->refresh_frame_flags = int32_t(Av1ReadHeaderBits(r, 8));
  if (s->refresh_frame_flags != 255 && s->error_resilient_mode && seq.enable_order_hint)
    for (int i = 0; i < 8; ++i) s->RefOrderHint[i] = int32_t(Av1ReadHeaderBits(r, seq.OrderHintBits));

  // frame_size(), superres_params(), compute_image_size()
  if (sizeOverride) {
    s->FrameWidth = int32_t(Av1ReadHeaderBits(r, seq.frameWidthBits)) + 1;
    s->FrameHeight = int32_t(Av1ReadHeaderBits(r, seq.frameHeightBits)) + 1;
  } else {
    s->FrameWidth = int32_t(seq.maxFrameWidth);
    s->FrameHeight = int32_t(seq.maxFrameHeight);
  }
  s->use_superres = seq.enable_superres ? Av1ReadFlag(r) : 0;
  s->SuperresDenom = s->use_superres ? int32_t(Av1ReadHeaderBits(r, 3)) + 9 : 8;
  s->UpscaledWidth = s->FrameWidth;
  s->FrameWidth = int32_t((int64_t(s->UpscaledWidth) * 8 + s->SuperresDenom / 2) / s->SuperresDenom);
  s->MiCols = 2 * ((s->FrameWidth + 7) >> 3);
  s->MiRows = 2 * ((s->FrameHeight + 7) >> 3);
  // render_size()
  if (Av1ReadFlag(r)) {
    s->RenderWidth = int32_t(Av1ReadHeaderBits(r, 16)) + 1;
    s->RenderHeight = int32_t(Av1ReadHeaderBits(r, 16)) + 1;
  } else {
    s->RenderWidth = s->UpscaledWidth;
    s->RenderHeight = s->FrameHeight;
  }
  if (s->allow_screen_content_tools && s->UpscaledWidth == s->FrameWidth) s->allow_intrabc = Av1ReadFlag(r);

  // Limits: sides of at most 65536 and at most the pixel budget.
  if (s->FrameWidth <= 0 || s->FrameHeight < 1 || s->FrameHeight > kMaxSideSamples || s->UpscaledWidth < 1 ||
      s->UpscaledWidth > kMaxSideSamples)
    return false;
  if (uint64_t(s->UpscaledWidth) * uint64_t(s->FrameHeight) > ImagePixelCap(kAv1MaxPixels)) return false;

  s->disable_frame_end_update_cdf =
      (seq.reduced_still_picture_header || s->disable_cdf_update) ? 1 : Av1ReadFlag(r);
  if (!ReadTileInfo(s, r)) return false;

  ReadQuantizationParams(s, r);
  ReadSegmentationParams(s, r);
  s->delta_q_res = 0;
  s->delta_q_present = 0;
  if (s->base_q_idx > 0) s->delta_q_present = Av1ReadFlag(r);
  if (s->delta_q_present) s->delta_q_res = int32_t(Av1ReadHeaderBits(r, 2));
  s->delta_lf_present = 0;
  s->delta_lf_res = 0;
  s->delta_lf_multi = 0;
  if (s->delta_q_present && !s->allow_intrabc) {
    s->delta_lf_present = Av1ReadFlag(r);
    if (s->delta_lf_present) {
      s->delta_lf_res = int32_t(Av1ReadHeaderBits(r, 2));
      s->delta_lf_multi = Av1ReadFlag(r);
    }
  }
  s->CodedLossless = 1;
  for (int seg = 0; seg < 8; ++seg) {
    int32_t q = s->base_q_idx;
    if (s->segmentation_enabled && s->FeatureEnabled[seg][kSegLvlAltQ])
      q = Clip3(0, 255, s->base_q_idx + s->FeatureData[seg][kSegLvlAltQ]);
    const bool lossless = q == 0 && s->DeltaQYDc == 0 && s->DeltaQUAc == 0 && s->DeltaQUDc == 0 &&
                          s->DeltaQVAc == 0 && s->DeltaQVDc == 0;
    s->LosslessArray[seg] = lossless;
    if (!lossless) s->CodedLossless = 0;
    if (s->using_qmatrix) {
      s->SegQMLevel[0][seg] = lossless ? 15 : s->qm_y;
      s->SegQMLevel[1][seg] = lossless ? 15 : s->qm_u;
      s->SegQMLevel[2][seg] = lossless ? 15 : s->qm_v;
    }
  }
  s->AllLossless = s->CodedLossless && s->FrameWidth == s->UpscaledWidth;
  ReadLoopFilterParams(s, r);
  ReadCdefParams(s, r);
  ReadLrParams(s, r);
  s->TxMode = s->CodedLossless ? 0 : int32_t(Av1ReadHeaderBits(r, 1)) + 1;
  // frame_reference_mode(), skip_mode_params() and allow_warped_motion read
  // nothing for an intra frame.
  s->reduced_tx_set = Av1ReadFlag(r);
  Av1ResetGlobalMotion(s);
  SkipFilmGrainParams(s, r);

  if (r->overrun) return false;
  if (!Av1AllocState(s)) return false;
  Av1InitDefaultCdfs(s->frameCdfs, s->base_q_idx);
  s->SeenFrameHeader = 1;
  return true;
}

}  // namespace velmo
