#include "VRedraw.h"

namespace velmo {

namespace {

struct RedrawState {
  bool dirty;
  int64_t animateUntil;
  int64_t wakeAt;
  int64_t lastFrame;
  int minFrameInterval;
  int regionCount;
  VRedraw::Region regions[VRedraw::kMaxRegions];
};

constinit RedrawState g_redraw = {false, 0, 0, 0, VRedraw::kMinFrameInterval, 0, {}};

bool Touch(const VRedraw::Region& a, const VRedraw::Region& b) {
  return int64_t(a.x) <= int64_t(b.x) + b.w && int64_t(b.x) <= int64_t(a.x) + a.w &&
         int64_t(a.y) <= int64_t(b.y) + b.h && int64_t(b.y) <= int64_t(a.y) + a.h;
}

VRedraw::Region Bounds(const VRedraw::Region& a, const VRedraw::Region& b) {
  const int x0 = a.x < b.x ? a.x : b.x, y0 = a.y < b.y ? a.y : b.y;
  const int x1 = a.x + a.w > b.x + b.w ? a.x + a.w : b.x + b.w;
  const int y1 = a.y + a.h > b.y + b.h ? a.y + a.h : b.y + b.h;
  return VRedraw::Region{x0, y0, x1 - x0, y1 - y0};
}

int64_t Area(const VRedraw::Region& r) { return int64_t(r.w) * r.h; }

// Two regions that meet become their bounding box only when the box covers
// no more than the two do together: side by side, one inside the other. A
// box that would take in pixels neither asked for (a band along the window
// beside a picture, an L shape) costs more to repaint than the two regions,
// which are then kept apart; where they overlap, both repaint the same
// pixels.
bool WorthMerging(const VRedraw::Region& a, const VRedraw::Region& b) {
  return Touch(a, b) && Area(Bounds(a, b)) <= Area(a) + Area(b);
}

}  // namespace

void VRedraw::Invalidate() { g_redraw.dirty = true; }

void VRedraw::InvalidateRegion(int x, int y, int w, int h) {
  RedrawState& s = g_redraw;
  if (w <= 0 || h <= 0) return;
  Region r{x, y, w, h};
  bool merged = true;
  while (merged) {
    merged = false;
    for (int i = 0; i < s.regionCount; ++i) {
      if (!WorthMerging(s.regions[i], r)) continue;
      r = Bounds(s.regions[i], r);
      s.regions[i] = s.regions[--s.regionCount];
      merged = true;
      break;
    }
  }
  if (s.regionCount == kMaxRegions) {
    for (int i = 0; i < s.regionCount; ++i) r = Bounds(s.regions[i], r);
    s.regionCount = 0;
  }
  s.regions[s.regionCount++] = r;
}

int VRedraw::PendingRegions(Region* out, int max) {
  const RedrawState& s = g_redraw;
  if (s.dirty || s.animateUntil != 0 || s.regionCount == 0 || !out || max < s.regionCount) return 0;
  for (int i = 0; i < s.regionCount; ++i) out[i] = s.regions[i];
  return s.regionCount;
}

void VRedraw::WakeAt(int64_t t) {
  if (g_redraw.wakeAt == 0 || t < g_redraw.wakeAt) g_redraw.wakeAt = t;
}

void VRedraw::AnimateUntil(int64_t t) {
  g_redraw.dirty = true;
  if (t > g_redraw.animateUntil) g_redraw.animateUntil = t;
}

bool VRedraw::IsFrameDue(int64_t now) {
  RedrawState& s = g_redraw;
  if (s.dirty || s.regionCount > 0) return true;
  if (s.wakeAt != 0 && now >= s.wakeAt) {
    s.wakeAt = 0;
    s.dirty = true;
    return true;
  }
  if (s.animateUntil == 0) return false;
  if (now > s.animateUntil) {
    // One last frame after the animation ends.
    s.animateUntil = 0;
    s.dirty = true;
    return true;
  }
  if (s.lastFrame == 0) return true;
  return now - s.lastFrame >= s.minFrameInterval;
}

int VRedraw::WaitTimeoutMs(int64_t now) {
  const RedrawState& s = g_redraw;
  auto clampInt = [](int64_t v) -> int { return v > 0x7fffffff ? 0x7fffffff : int(v); };
  if (s.dirty || s.regionCount > 0) return 0;
  if (s.animateUntil == 0) {
    if (s.wakeAt == 0) return -1;
    int64_t w = s.wakeAt - now;
    return clampInt(w < 0 ? 0 : w);
  }
  if (s.lastFrame == 0) return 0;
  int64_t next = s.lastFrame + s.minFrameInterval;
  if (now >= next) return 0;
  int64_t result;
  if (next <= s.animateUntil) {
    result = next - now;
  } else {
    result = s.animateUntil - now + 1;
    if (result < 0) result = 0;
  }
  if (s.wakeAt != 0) {
    int64_t w = s.wakeAt - now;
    if (w < 0) w = 0;
    if (result < 0 || w < result) return clampInt(w);
  }
  return clampInt(result);
}

void VRedraw::FrameDone(int64_t now) {
  g_redraw.dirty = false;
  g_redraw.regionCount = 0;
  g_redraw.lastFrame = now;
}

void VRedraw::Reset() { g_redraw = RedrawState{false, 0, 0, 0, kMinFrameInterval, 0, {}}; }

}  // namespace velmo
