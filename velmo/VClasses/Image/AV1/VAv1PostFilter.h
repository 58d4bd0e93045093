// The in-loop filters that finish an AV1 frame once its last tile is
// decoded, in the order the tile-group driver runs them: deblocking, CDEF,
// super-resolution (frame buffers, then filtered buffers), loop restoration.
// Each one decides from the frame header by itself whether it has anything
// to do. After them, the filtered buffers hold the picture when they exist,
// else the frame buffers do.
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1CodecState;

// Deblocking, in place on frameBuffers.
void Av1LoopFilterFrame(Av1CodecState* s);
// CDEF. With loop restoration to follow, filteredBuffers then hold the CDEF
// output and frameBuffers the deblocked frame, at least on the rows loop
// restoration reads beyond its stripes (two above and below each stripe
// edge); without it the output is in frameBuffers and filteredBuffers are
// released. When CDEF does not run the filtered buffers get a copy of the
// frame (super-resolution or loop restoration still follow) or are released
// (nothing follows).
void Av1CdefFrame(Av1CodecState* s);
// Widens one plane buffer from the coded width to UpscaledWidth in place;
// false only when its row buffer cannot be allocated.
[[nodiscard]] bool Av1SuperresUpscale(Av1CodecState* s, int32_t plane, uint16_t* buffer);
// Wiener and self-guided restoration of the filtered buffers in place;
// false only when its stripe buffer cannot be allocated.
[[nodiscard]] bool Av1LoopRestorationFrame(Av1CodecState* s);

// Which filters run (super-resolution always does, as in other decoders).
enum : uint32_t {
  kAv1StageDeblock = 1,
  kAv1StageCdef = 2,
  kAv1StageRestoration = 4,
  kAv1StageAll = 7,
};
// kAv1StageAll outside test builds.
uint32_t Av1PostFilterStages();

#ifdef VELMO_TEST_HOOKS
// Test builds only: runs just the filters in mask, so each stage's output
// can be compared with a reference decoder's (kAv1StageAll restores).
void Av1TestSetPostFilterStages(uint32_t mask);
#endif

}  // namespace velmo
