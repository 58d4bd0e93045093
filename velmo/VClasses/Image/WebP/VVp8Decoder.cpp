#include "VVp8Decoder.h"

namespace velmo {

// This build carries no lossy decoder: every key frame is refused, so lossy
// files fail to decode (they still load and report their header).
bool Vp8DecodeKeyFrame(const uint8_t* data, int size, VBytes& out, int& width, int& height) { return false; }

}  // namespace velmo
