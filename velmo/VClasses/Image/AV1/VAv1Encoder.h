// The AV1 still-image encoder: one 8-bit RGBA image (or one 8-bit alpha
// plane) becomes a sequence header OBU and one intra frame OBU. Every coding
// decision follows from the quality (1..100) alone: q 100 is lossless
// (identity matrix, 4:4:4, profile 1), 90..99 lossy 4:4:4, below 90 lossy
// 4:2:0; no rate control, one pass.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

struct Av1CodecState;

// rgba: width x height pixels of 4 bytes, rows of 4 x width bytes. On success
// obus holds the sequence header OBU then the frame OBU; configObus (when
// given) a separate copy of the sequence header OBU alone. On failure obus is
// untouched (configObus may already be written).
[[nodiscard]] bool Av1EncodeRgba(const uint8_t* rgba, int32_t width, int32_t height, int32_t quality, VBytes* obus,
                   VBytes* configObus);
// One alpha byte per pixel at alpha[stride x row + bytesPerPixel x column].
[[nodiscard]] bool Av1EncodeAlpha(const uint8_t* alpha, int32_t stride, int32_t bytesPerPixel, int32_t width, int32_t height,
                    int32_t quality, VBytes* obus, VBytes* configObus);

#ifdef VELMO_TEST_HOOKS
struct Av1Picture;
// Test builds only: while a sink is attached, every encode that succeeds
// copies the samples of its codec state after the last block (what a decoder
// holds before its in-loop filters) into it, laid out as Av1Decode's
// picture. Null detaches it.
void Av1TestSetReconstructionSink(Av1Picture* sink);
// Test builds only: the same for the source planes the encode filled from
// the pixels (after colour conversion and subsampling), cut to the picture.
void Av1TestSetSourceSink(Av1Picture* sink);
// Test builds only: the size checks of an encode (sides 1..65536, at most
// kAv1MaxPixels pixels) without encoding.
bool Av1TestEncoderSizeAllowed(int32_t width, int32_t height);
#endif

}  // namespace velmo
