// The application's logo, drawn from signed-distance shapes over the unit
// square (u to the right, v downward): a rounded badge with a monitor, a
// terminal prompt, signal arcs and a mouse pointer. Rasterised with 4 x 4
// supersampling at whatever pixel size a widget needs; the 64-pixel picture
// is the badge the remote canvas shows while not connected.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace tavrix {

using velmo::VBytes;

struct VLogoPoint {
  float x, y;
};

// Signed distance to a rounded box (negative inside).
float SdRoundBox(VLogoPoint p, VLogoPoint centre, VLogoPoint halfExtents, float radius);
// Distance to a segment.
float SdSegment(VLogoPoint p, VLogoPoint a, VLogoPoint b);
// Signed distance to a triangle (negative inside, the boundary inside).
float SdTriangle(VLogoPoint p, VLogoPoint a, VLogoPoint b, VLogoPoint c);

// Colour (straight, 0..1) and coverage of the logo at (u, v) with the
// anti-aliasing width w.
void LogoSample(float u, float v, float w, float* r, float* g, float* b, float* a);

// n x n RGBA pixels, rows top-down, straight alpha; empty for n <= 0, for
// n x n above 536870911 or when memory runs out.
VBytes RasterizeLogoPixels(int n);

constexpr int kBadgeSize = 64;

}  // namespace tavrix
