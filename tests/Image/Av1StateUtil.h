// A codec state for unit tests that drive one stage of the AV1 codec on a
// frame of their own making: zero-filled, with the buffers of the frame
// allocated, freed with everything it owns.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <memory>
#include "AV1/VAv1State.h"

namespace av1_test {

struct StateFree {
  void operator()(velmo::Av1CodecState* s) const {
    velmo::Av1FreeState(s);
    free(s);
  }
};
using StatePtr = std::unique_ptr<velmo::Av1CodecState, StateFree>;

// A w x h frame of 8-bit samples in whole 8x8 blocks (MiCols, MiRows even),
// planes 1 or 3 with the given chroma subsampling. Fields the buffers do not
// depend on (tile bounds, quantiser, CDFs, tools) are left to the caller.
inline StatePtr NewState(int32_t w, int32_t h, int ssx = 1, int ssy = 1, int planes = 3) {
  StatePtr s(static_cast<velmo::Av1CodecState*>(calloc(1, sizeof(velmo::Av1CodecState))));
  s->seq.NumPlanes = uint8_t(planes);
  s->seq.subsampling_x = uint8_t(ssx);
  s->seq.subsampling_y = uint8_t(ssy);
  s->seq.BitDepth = 8;
  s->FrameWidth = s->UpscaledWidth = w;
  s->FrameHeight = h;
  s->MiCols = 2 * ((w + 7) >> 3);
  s->MiRows = 2 * ((h + 7) >> 3);
  EXPECT_TRUE(velmo::Av1AllocState(s.get()));
  return s;
}

}  // namespace av1_test
