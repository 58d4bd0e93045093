// AV1 frame header (uncompressed_header(), AV1 spec 5.9) of an intra frame:
// frame type and show flags, frame size with super-resolution and render
// size, intra block copy, tile layout, then the coding-tool parameters
// (quantisation, segmentation, delta q/lf, lossless state, loop filter, CDEF,
// loop restoration, transform mode) into the codec state. A successful parse
// sizes the state's buffers for the frame and loads the default CDFs.
//
// The decoder keeps no reference frames: show_existing_frame, INTER_FRAME and
// SWITCH_FRAME are refused, and every value only an inter frame sets keeps
// its neutral value.
#pragma once
#include <stdint.h>
#include "VAv1Bits.h"
#include "VAv1State.h"

namespace velmo {

// Reads the header at the reader's position into state, whose front holds
// the sequence header (and temporal_id/spatial_id of the OBU). On success the
// reader stands after the header's last bit, the buffers are allocated, the
// frame CDFs loaded and SeenFrameHeader set. False for a refused frame type,
// a size outside the limits (width above 0 and at most 65536 once upscaled,
// height 1..65536, at most the pixel budget), tile counts of 0 or above 64,
// any read past the payload, or a failed allocation.
[[nodiscard]] bool Av1ParseFrameHeader(Av1CodecState* state, Av1BitReader* reader);

// read_delta_q(): delta_coded, then su(1+6).
[[nodiscard]] int32_t Av1ReadDeltaQ(Av1BitReader* reader);

// Every reference slot's global motion to IDENTITY with the identity
// parameters {0, 0, 1 << WARPEDMODEL_PREC_BITS, 0, 0, 1 << 16}.
void Av1ResetGlobalMotion(Av1CodecState* state);

}  // namespace velmo
