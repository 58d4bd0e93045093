#include "VAv1TileGroup.h"

namespace velmo {

// Tile data is not parsed in this build yet: every tile group is refused, so
// no frame reaches the picture.
bool Av1DecodeTileGroup(Av1CodecState* state, const uint8_t* data, int32_t length, bool* frameDone) {
  (void)state;
  (void)data;
  (void)length;
  if (frameDone) *frameDone = false;
  return false;
}

}  // namespace velmo
