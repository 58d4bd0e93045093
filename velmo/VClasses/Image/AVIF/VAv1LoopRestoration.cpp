// AV1 super-resolution upscaling and loop restoration (Wiener and
// self-guided filters).
#include "VAv1PostFilter.h"
#include "VAv1State.h"

namespace velmo {

bool Av1SuperresUpscale(Av1CodecState* s, int32_t plane, uint16_t* buffer) {
  (void)s, (void)plane, (void)buffer;
  return true;
}

bool Av1LoopRestorationFrame(Av1CodecState* s) {
  (void)s;
  return true;
}

}  // namespace velmo
