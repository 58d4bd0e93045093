#include "VAv1SequenceHeader.h"
#include "VAv1Bits.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint8_t kSelect = 2;  // SELECT_SCREEN_CONTENT_TOOLS, SELECT_INTEGER_MV
constexpr uint8_t kCpBt709 = 1, kTcSrgb = 13, kMcIdentity = 0;

// uvlc() read past: leading zeros up to a 1 bit (at most 33 are examined),
// then as many value bits when there were 1 to 31 zeros.
void SkipUvlc(Av1BitReader* r) {
  int zeros = 0;
  while (zeros < 33) {
    if (Av1ReadHeaderBits(r, 1)) break;
    if (r->overrun) return;
    ++zeros;
  }
  if (zeros >= 1 && zeros <= 31) (void)Av1ReadHeaderBits(r, zeros);
}

}  // namespace

void Av1DefaultSequenceHeader(Av1SequenceHeader* s) {
  velmo::memset(s, 0, sizeof(*s));
  s->BitDepth = 8;
  s->NumPlanes = 3;
  s->color_primaries = 2;
  s->transfer_characteristics = 2;
  s->matrix_coefficients = 2;
  s->subsampling_x = 1;
  s->subsampling_y = 1;
  s->frameWidthBits = 16;
  s->frameHeightBits = 16;
  s->seq_force_screen_content_tools = kSelect;
  s->seq_force_integer_mv = kSelect;
}

bool Av1ParseSequenceHeader(const uint8_t* payload, int32_t length, Av1SequenceHeader* s) {
  if (!payload || !s || length <= 0) return false;
  Av1DefaultSequenceHeader(s);
  Av1BitReader br;
  Av1InitBitReader(&br, payload, length);
  Av1BitReader* r = &br;

  s->seq_profile = uint8_t(Av1ReadHeaderBits(r, 3));
  if (s->seq_profile > 2) return false;
  s->still_picture = Av1ReadFlag(r);
  s->reduced_still_picture_header = Av1ReadFlag(r);
  if (s->reduced_still_picture_header) {
    if (!s->still_picture) return false;
    (void)Av1ReadHeaderBits(r, 5);  // seq_level_idx[0]
    s->operatingPointCount = 1;
  } else {
    int bufferDelayLength = 0;
    if (Av1ReadFlag(r)) {  // timing_info_present_flag
      (void)Av1ReadHeaderBits(r, 32);  // num_units_in_display_tick
      (void)Av1ReadHeaderBits(r, 32);  // time_scale
      s->equal_picture_interval = Av1ReadFlag(r);
      if (s->equal_picture_interval) SkipUvlc(r);  // num_ticks_per_picture_minus_1
      s->decoder_model_info_present_flag = Av1ReadFlag(r);
      if (s->decoder_model_info_present_flag) {
        bufferDelayLength = int(Av1ReadHeaderBits(r, 5)) + 1;
        (void)Av1ReadHeaderBits(r, 32);  // num_units_in_decoding_tick
        s->bufferRemovalTimeLength = uint8_t(Av1ReadHeaderBits(r, 5) + 1);
        s->framePresentationTimeLength = uint8_t(Av1ReadHeaderBits(r, 5) + 1);
      }
    }
    const bool initialDisplayDelay = Av1ReadFlag(r);
    s->operatingPointCount = uint8_t(Av1ReadHeaderBits(r, 5) + 1);
    for (int i = 0; i < s->operatingPointCount; ++i) {
      s->operating_point_idc[i] = uint16_t(Av1ReadHeaderBits(r, 12));
      if (Av1ReadHeaderBits(r, 5) > 7) (void)Av1ReadHeaderBits(r, 1);  // seq_level_idx, seq_tier
      if (s->decoder_model_info_present_flag) {
        s->decoder_model_present_for_this_op[i] = Av1ReadFlag(r);
        if (s->decoder_model_present_for_this_op[i]) {
          (void)Av1ReadHeaderBits(r, bufferDelayLength);  // decoder_buffer_delay
          (void)Av1ReadHeaderBits(r, bufferDelayLength);  // encoder_buffer_delay
          (void)Av1ReadHeaderBits(r, 1);                  // low_delay_mode_flag
        }
      }
      if (initialDisplayDelay && Av1ReadFlag(r)) (void)Av1ReadHeaderBits(r, 4);  // initial_display_delay_minus_1
    }
  }

  s->frameWidthBits = uint8_t(Av1ReadHeaderBits(r, 4) + 1);
  s->frameHeightBits = uint8_t(Av1ReadHeaderBits(r, 4) + 1);
  s->maxFrameWidth = Av1ReadHeaderBits(r, s->frameWidthBits) + 1;
  s->maxFrameHeight = Av1ReadHeaderBits(r, s->frameHeightBits) + 1;
  s->frame_id_numbers_present_flag = s->reduced_still_picture_header ? 0 : Av1ReadFlag(r);
  if (s->frame_id_numbers_present_flag) {
    s->deltaFrameIdLength = uint8_t(Av1ReadHeaderBits(r, 4) + 2);
    s->additionalFrameIdLength = uint8_t(Av1ReadHeaderBits(r, 3) + 1);
  }
  s->use_128x128_superblock = Av1ReadFlag(r);
  s->enable_filter_intra = Av1ReadFlag(r);
  s->enable_intra_edge_filter = Av1ReadFlag(r);
  if (!s->reduced_still_picture_header) {
    s->enable_interintra_compound = Av1ReadFlag(r);
    s->enable_masked_compound = Av1ReadFlag(r);
    s->enable_warped_motion = Av1ReadFlag(r);
    s->enable_dual_filter = Av1ReadFlag(r);
    s->enable_order_hint = Av1ReadFlag(r);
    if (s->enable_order_hint) {
      s->enable_jnt_comp = Av1ReadFlag(r);
      s->enable_ref_frame_mvs = Av1ReadFlag(r);
    }
    if (Av1ReadFlag(r)) {  // seq_choose_screen_content_tools
      s->seq_force_screen_content_tools = kSelect;
    } else {
      s->seq_force_screen_content_tools = Av1ReadFlag(r);
    }
    if (s->seq_force_screen_content_tools > 0) {
      if (Av1ReadFlag(r))  // seq_choose_integer_mv
        s->seq_force_integer_mv = kSelect;
      else
        s->seq_force_integer_mv = Av1ReadFlag(r);
    } else {
      s->seq_force_integer_mv = kSelect;
    }
    if (s->enable_order_hint) s->OrderHintBits = uint8_t(Av1ReadHeaderBits(r, 3) + 1);
  }
  s->enable_superres = Av1ReadFlag(r);
  s->enable_cdef = Av1ReadFlag(r);
  s->enable_restoration = Av1ReadFlag(r);

  // color_config()
  const bool highBitdepth = Av1ReadFlag(r);
  if (s->seq_profile == 2 && highBitdepth)
    s->BitDepth = Av1ReadFlag(r) ? 12 : 10;
  else
    s->BitDepth = highBitdepth ? 10 : 8;
  s->mono_chrome = s->seq_profile == 1 ? 0 : Av1ReadFlag(r);
  s->NumPlanes = s->mono_chrome ? 1 : 3;
  if (Av1ReadFlag(r)) {  // color_description_present_flag
    s->color_primaries = uint8_t(Av1ReadHeaderBits(r, 8));
    s->transfer_characteristics = uint8_t(Av1ReadHeaderBits(r, 8));
    s->matrix_coefficients = uint8_t(Av1ReadHeaderBits(r, 8));
  }
  if (s->mono_chrome) {
    s->color_range = Av1ReadFlag(r);
    s->subsampling_x = s->subsampling_y = 1;
    s->chroma_sample_position = 0;
    s->separate_uv_delta_q = 0;
  } else {
    if (s->color_primaries == kCpBt709 && s->transfer_characteristics == kTcSrgb &&
        s->matrix_coefficients == kMcIdentity) {
      s->color_range = 1;
      s->subsampling_x = s->subsampling_y = 0;
    } else {
      s->color_range = Av1ReadFlag(r);
      if (s->seq_profile == 0) {
        s->subsampling_x = s->subsampling_y = 1;
      } else if (s->seq_profile == 1) {
        s->subsampling_x = s->subsampling_y = 0;
      } else if (s->BitDepth == 12) {
        s->subsampling_x = Av1ReadFlag(r);
        s->subsampling_y = s->subsampling_x ? Av1ReadFlag(r) : 0;
      } else {
        s->subsampling_x = 1;
        s->subsampling_y = 0;
      }
      if (s->subsampling_x && s->subsampling_y) s->chroma_sample_position = uint8_t(Av1ReadHeaderBits(r, 2));
    }
    s->separate_uv_delta_q = Av1ReadFlag(r);
  }
  // MC_IDENTITY needs 4:4:4 (AV1 spec 6.4.2); monochrome counts as subsampled.
  if (s->matrix_coefficients == kMcIdentity && (s->subsampling_x || s->subsampling_y)) return false;

  if (r->bitEnd - r->bitPos < 1) {
    s->film_grain_params_present = 0;
    return false;
  }
  s->film_grain_params_present = Av1ReadFlag(r);
  return !r->overrun;
}

}  // namespace velmo
