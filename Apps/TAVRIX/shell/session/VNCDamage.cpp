// Damage list of the remote framebuffer: clipping and merging.
#include "VNCDamage.h"

namespace tavrix {

namespace {

// Overlapping or sharing an edge (corner contact counts): their bounding box
// then wastes little, and the list stays free of overlaps.
bool Touch(const DamageRect& a, const DamageRect& b) {
  return int64_t(a.x) <= int64_t(b.x) + b.width && int64_t(b.x) <= int64_t(a.x) + a.width &&
         int64_t(a.y) <= int64_t(b.y) + b.height && int64_t(b.y) <= int64_t(a.y) + a.height;
}

DamageRect Bounds(const DamageRect& a, const DamageRect& b) {
  const int x0 = a.x < b.x ? a.x : b.x;
  const int y0 = a.y < b.y ? a.y : b.y;
  const int x1 = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
  const int y1 = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
  return DamageRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

bool IntersectDamageRect(const DamageRect& a, const DamageRect& b, DamageRect* out) {
  const int64_t x0 = a.x > b.x ? a.x : b.x;
  const int64_t y0 = a.y > b.y ? a.y : b.y;
  const int64_t ax1 = int64_t(a.x) + a.width, bx1 = int64_t(b.x) + b.width;
  const int64_t ay1 = int64_t(a.y) + a.height, by1 = int64_t(b.y) + b.height;
  const int64_t x1 = ax1 < bx1 ? ax1 : bx1;
  const int64_t y1 = ay1 < by1 ? ay1 : by1;
  if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0 || x1 <= x0 || y1 <= y0) return false;
  *out = DamageRect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
  return true;
}

void VNCDamage::Add(int x, int y, int w, int h, int fbWidth, int fbHeight) {
  if (full) return;
  DamageRect r;
  if (!IntersectDamageRect(DamageRect{x, y, w, h}, DamageRect{0, 0, fbWidth, fbHeight}, &r)) return;
  // Absorb every rectangle the new one touches; a grown box may touch one it
  // did not before, so scan again until nothing changes.
  bool merged = true;
  while (merged) {
    merged = false;
    for (int i = 0; i < count; ++i) {
      if (!Touch(rects[i], r)) continue;
      r = Bounds(rects[i], r);
      rects[i] = rects[count - 1];
      --count;
      merged = true;
      break;
    }
  }
  if (count == kMaxDamageRects) {
    for (int i = 0; i < count; ++i) r = Bounds(rects[i], r);
    count = 0;
  }
  rects[count++] = r;
}

void VNCDamage::Merge(const VNCDamage& other, int fbWidth, int fbHeight) {
  if (other.full) {
    MarkFull();
    return;
  }
  for (int i = 0; i < other.count; ++i)
    Add(other.rects[i].x, other.rects[i].y, other.rects[i].width, other.rects[i].height, fbWidth, fbHeight);
}

int64_t VNCDamage::Area(int fbWidth, int fbHeight) const {
  if (full) return int64_t(fbWidth) * fbHeight;
  int64_t a = 0;
  for (int i = 0; i < count; ++i) a += int64_t(rects[i].width) * rects[i].height;
  return a;
}

}  // namespace tavrix
