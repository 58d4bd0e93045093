#include "VUICursorShape.h"

namespace velmo {

namespace {

struct Capsule {
  double x0, y0, x1, y1, radius;
};

constexpr Capsule kOpenHand[] = {
    {11, 15, 11, 5, 2},     {15, 15, 15, 3, 2},  {19, 15, 19, 4, 2},
    {22.5, 16, 23.5, 8, 1.8}, {10, 18, 4, 14, 2.2}, {16, 20, 16, 20, 7},
    {13, 19, 13, 19, 6},    {19, 20, 19, 20, 6},  {11, 15, 22, 15, 3},
};

constexpr Capsule kGrabHand[] = {
    {12, 20, 22, 20, 5},          {14, 24, 20, 24, 3.2},       {10.5, 15.5, 10.5, 13.2, 2.05},
    {14.8, 15.5, 14.8, 12.6, 2.05}, {19.1, 15.5, 19.1, 13.2, 2.05}, {23, 16.2, 23, 14.2, 1.9},
    {8.5, 20, 15, 17.5, 2.5},
};

// Squared distance from (px, py) to the segment, the projection clamped to
// the segment's ends.
double SegmentDistanceSquared(const Capsule& c, double px, double py) {
  double dx = c.x1 - c.x0, dy = c.y1 - c.y0;
  double len2 = dx * dx + dy * dy;
  double t = 0.0;
  if (len2 > 0.0) {
    t = ((px - c.x0) * dx + (py - c.y0) * dy) / len2;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
  }
  double ex = c.x0 + t * dx - px, ey = c.y0 + t * dy - py;
  return ex * ex + ey * ey;
}

bool InsideAny(const Capsule* caps, int count, double px, double py, double grow) {
  for (int i = 0; i < count; ++i) {
    double r = caps[i].radius + grow;
    if (SegmentDistanceSquared(caps[i], px, py) <= r * r) return true;
  }
  return false;
}

}  // namespace

bool MakeCursorPixels(int shape, uint32_t* pixels) {
  if (!pixels || (shape != 0 && shape != 1)) return false;
  const Capsule* caps = shape == 0 ? kOpenHand : kGrabHand;
  const int count = shape == 0 ? int(sizeof(kOpenHand) / sizeof(kOpenHand[0]))
                               : int(sizeof(kGrabHand) / sizeof(kGrabHand[0]));
  for (int j = 0; j < kCursorSize; ++j) {
    for (int i = 0; i < kCursorSize; ++i) {
      int outer = 0, inner = 0;
      for (int l = 0; l < 4; ++l) {
        for (int k = 0; k < 4; ++k) {
          double px = i + (k + 0.5) * 0.25;
          double py = j + (l + 0.5) * 0.25;
          if (InsideAny(caps, count, px, py, 1.15)) ++outer;
          if (InsideAny(caps, count, px, py, 0.0)) ++inner;
        }
      }
      uint32_t alpha = uint32_t(outer * 0.0625 * 255.0 + 0.5);
      double d = outer ? double(inner) / double(outer) : 0.0;
      uint32_t grey = uint32_t((1.0 - d) * 30.0 + d * 255.0 + 0.5);
      pixels[j * kCursorSize + i] = (alpha << 24) | (grey << 16) | (grey << 8) | grey;
    }
  }
  return true;
}

}  // namespace velmo
