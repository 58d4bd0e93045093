#include "VRedraw.h"

namespace velmo {

namespace {

struct RedrawState {
  bool dirty;
  int64_t animateUntil;
  int64_t wakeAt;
  int64_t lastFrame;
  int minFrameInterval;
};

constinit RedrawState g_redraw = {false, 0, 0, 0, VRedraw::kMinFrameInterval};

}  // namespace

void VRedraw::Invalidate() { g_redraw.dirty = true; }

void VRedraw::WakeAt(int64_t t) {
  if (g_redraw.wakeAt == 0 || t < g_redraw.wakeAt) g_redraw.wakeAt = t;
}

void VRedraw::AnimateUntil(int64_t t) {
  g_redraw.dirty = true;
  if (t > g_redraw.animateUntil) g_redraw.animateUntil = t;
}

bool VRedraw::IsFrameDue(int64_t now) {
  RedrawState& s = g_redraw;
  if (s.dirty) return true;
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
  if (s.dirty) return 0;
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
  g_redraw.lastFrame = now;
}

void VRedraw::Reset() { g_redraw = RedrawState{false, 0, 0, 0, kMinFrameInterval}; }

}  // namespace velmo
