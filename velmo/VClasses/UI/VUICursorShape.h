// The two hand cursors the toolkit draws itself (an open and a grabbing
// hand): 32 x 32 pixels built from capsules (segments with a radius), white
// with a dark anti-aliased outline about 1.15 pixels wide.
#pragma once
#include <stdint.h>

namespace velmo {

inline constexpr int kCursorSize = 32;
inline constexpr int kCursorHotX = 16;
inline constexpr int kCursorHotY = 18;

// Fills 32 x 32 pixels, rows top-down, each 0xAARRGGBB (bytes B, G, R, A in
// memory, not premultiplied; the grey is the same in B, G and R). shape 0 is
// the open hand, 1 the grabbing hand; false for any other shape.
bool MakeCursorPixels(int shape, uint32_t* pixels);

}  // namespace velmo
