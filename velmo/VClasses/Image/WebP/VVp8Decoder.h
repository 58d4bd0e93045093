// VP8 key frames (RFC 6386) of lossy WebP files.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// A "VP8 " chunk payload (frame tag first) to opaque RGBA8 (A = 255, so an
// "ALPH" plane can be laid over it). On failure `out` is unchanged, except
// that a failed allocation of the output leaves it empty.
[[nodiscard]] bool Vp8DecodeKeyFrame(const uint8_t* data, int size, VBytes& out, int& width, int& height);

}  // namespace velmo
