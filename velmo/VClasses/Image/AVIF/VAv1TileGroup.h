// The tile-group decoder's entry, called by Av1Decode for OBU_TILE_GROUP and
// the tile data of OBU_FRAME.
#pragma once
#include <stdint.h>
#include "VAv1State.h"

namespace velmo {

// Decodes the tile group of data[0, length) into state; frameDone is set
// when the frame's last tile was decoded and the frame finished (which also
// clears SeenFrameHeader). False on any failure.
bool Av1DecodeTileGroup(Av1CodecState* state, const uint8_t* data, int32_t length, bool* frameDone);

}  // namespace velmo
