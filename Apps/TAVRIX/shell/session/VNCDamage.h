// VNCDamage: the parts of the remote framebuffer one or more updates changed,
// kept as a short list of rectangles, so that the viewer copies, uploads and
// redraws only those. Rectangles are clipped to the framebuffer; rectangles
// that overlap or touch are merged into their bounding box; when the list
// would pass kMaxDamageRects every rectangle collapses into one bounding box.
// "full" means the whole framebuffer (a resize, a new connection, or any
// change the list does not describe).
#pragma once
#include <stdint.h>

namespace tavrix {

struct DamageRect {
  int x;
  int y;
  int width;
  int height;
};

constexpr int kMaxDamageRects = 8;

struct VNCDamage {
  int count = 0;
  bool full = false;
  DamageRect rects[kMaxDamageRects] = {};

  void Clear() {
    count = 0;
    full = false;
  }
  void MarkFull() {
    count = 0;
    full = true;
  }
  bool IsEmpty() const { return !full && count == 0; }
  // Adds (x, y, w, h) clipped to fbWidth x fbHeight; an empty result adds
  // nothing. Does nothing while full.
  void Add(int x, int y, int w, int h, int fbWidth, int fbHeight);
  // Adds every rectangle of other (full makes this full).
  void Merge(const VNCDamage& other, int fbWidth, int fbHeight);
  // Pixels covered (rectangles never overlap); fbWidth x fbHeight when full.
  int64_t Area(int fbWidth, int fbHeight) const;
};

// The intersection of a and b; false (out untouched) when it is empty.
bool IntersectDamageRect(const DamageRect& a, const DamageRect& b, DamageRect* out);

}  // namespace tavrix
