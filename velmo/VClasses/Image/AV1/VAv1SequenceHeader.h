// AV1 sequence header OBU (AV1 spec 5.5): what decoding a still image needs,
// plus the decoder-model fields the frame header must read past.
#pragma once
#include <stdint.h>

namespace velmo {

constexpr int kAv1MaxOperatingPoints = 32;

// A plain value, copied byte for byte into the front of the codec state
// before every frame header.
struct Av1SequenceHeader {
  uint8_t seq_profile;
  uint8_t still_picture;
  uint8_t reduced_still_picture_header;
  uint8_t BitDepth;
  uint8_t mono_chrome;
  uint8_t NumPlanes;
  uint8_t color_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t color_range;
  uint8_t subsampling_x;
  uint8_t subsampling_y;
  uint8_t chroma_sample_position;
  uint8_t separate_uv_delta_q;
  uint8_t frameWidthBits;   // frame_width_bits_minus_1 + 1
  uint8_t frameHeightBits;  // frame_height_bits_minus_1 + 1
  uint32_t maxFrameWidth;   // max_frame_width_minus_1 + 1
  uint32_t maxFrameHeight;
  uint8_t frame_id_numbers_present_flag;
  uint8_t deltaFrameIdLength;       // delta_frame_id_length_minus_2 + 2
  uint8_t additionalFrameIdLength;  // additional_frame_id_length_minus_1 + 1
  uint8_t use_128x128_superblock;
  uint8_t enable_filter_intra;
  uint8_t enable_intra_edge_filter;
  uint8_t enable_interintra_compound;
  uint8_t enable_masked_compound;
  uint8_t enable_warped_motion;
  uint8_t enable_dual_filter;
  uint8_t enable_order_hint;
  uint8_t enable_jnt_comp;
  uint8_t enable_ref_frame_mvs;
  uint8_t seq_force_screen_content_tools;  // 2: SELECT_SCREEN_CONTENT_TOOLS
  uint8_t seq_force_integer_mv;            // 2: SELECT_INTEGER_MV
  uint8_t OrderHintBits;
  uint8_t enable_superres;
  uint8_t enable_cdef;
  uint8_t enable_restoration;
  uint8_t film_grain_params_present;
  // Decoder model: uncompressed_header() reads frame_presentation_time and
  // buffer_removal_time by these, so a stream that carries a model parses.
  uint8_t decoder_model_info_present_flag;
  uint8_t equal_picture_interval;
  uint8_t bufferRemovalTimeLength;      // buffer_removal_time_length_minus_1 + 1
  uint8_t framePresentationTimeLength;  // frame_presentation_time_length_minus_1 + 1
  uint8_t operatingPointCount;          // operating_points_cnt_minus_1 + 1
  uint16_t operating_point_idc[kAv1MaxOperatingPoints];
  uint8_t decoder_model_present_for_this_op[kAv1MaxOperatingPoints];
};

// Resets the record to its defaults (BitDepth 8, NumPlanes 3, colour code
// points 2, 4:2:0, 16-bit frame size fields, the screen-content and integer-MV
// selectors 2, everything else 0).
void Av1DefaultSequenceHeader(Av1SequenceHeader* seq);

// sequence_header_obu() of the payload into seq (reset first). False for
// null pointers, an empty payload, seq_profile above 2, a reduced header
// without still_picture, MC_IDENTITY with subsampled or monochrome colour, or
// any read past the payload (film_grain_params_present included). Trailing
// bits are not examined. After a failure seq holds what was read.
[[nodiscard]] bool Av1ParseSequenceHeader(const uint8_t* payload, int32_t length, Av1SequenceHeader* seq);

}  // namespace velmo
