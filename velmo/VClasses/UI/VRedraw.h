// VRedraw: the process-wide redraw scheduler. It decides when the interface
// must be painted and how long the main loop may sleep, so an idle window
// uses no processor time while animations run at most one frame per 16 ms.
// Times are OsMonotonicMs milliseconds passed in by the caller; 0 = not set.
// UI thread only.
#pragma once
#include <stdint.h>

namespace velmo {

class VRedraw {
 public:
  static constexpr int kMinFrameInterval = 16;

  // A frame must be painted.
  static void Invalidate();

  // A part of the window, logical pixels.
  struct Region {
    int x, y, w, h;
  };
  static constexpr int kMaxRegions = 8;
  // A frame must be painted, but only (x, y, w, h) of the window changed.
  // Regions gather until the frame is painted; overlapping or touching ones
  // merge when their bounding box covers no more than the two together
  // (others stay apart, and may overlap), and past kMaxRegions all collapse
  // into their bounding box. An empty region asks for nothing.
  static void InvalidateRegion(int x, int y, int w, int h);
  // The regions the due frame may repaint instead of the whole window, at
  // most max into out: 0 when the whole window must be painted (Invalidate
  // was called, an animation runs, or no region was recorded).
  static int PendingRegions(Region* out, int max);
  // One wake-up at t; the earliest request wins.
  static void WakeAt(int64_t t);
  // Frames keep coming until t; the latest request wins.
  static void AnimateUntil(int64_t t);
  static bool IsFrameDue(int64_t now);
  // Milliseconds the loop may sleep: 0 = paint now, -1 = until input.
  static int WaitTimeoutMs(int64_t now);
  // A frame was painted at now.
  static void FrameDone(int64_t now);

  // Back to the starting state (tests).
  static void Reset();
};

}  // namespace velmo
