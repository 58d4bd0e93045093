// The viewer's main-loop counts in a test build: started with
// TAVRIX_TEST_LOOP_COUNTS=<file>, it keeps "turns T frames F" in that file
// (T: times the loop woke up, F: frames painted), replaced whenever a count
// changes. Window tests wait on these instead of sleeping: a frame painted
// after a moment means every input queued before it was handled and drawn,
// since one turn takes all pending events before it paints. Linux tests only
// (the file is read with the C library).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "VOsLayer.h"

namespace viewercounts {

inline const char* kVariable = "TAVRIX_TEST_LOOP_COUNTS";

struct LoopCounts {
  long long turns = -1;  // -1: the loop has not turned yet
  long long frames = -1;
};

inline LoopCounts Read(const std::string& path) {
  LoopCounts c;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return c;
  long long turns = -1, frames = -1;
  if (fscanf(f, "turns %lld frames %lld", &turns, &frames) == 2) {
    c.turns = turns;
    c.frames = frames;
  }
  fclose(f);
  return c;
}

inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const uint64_t end = velmo::OsMonotonicMs() + uint64_t(timeoutMs);
  while (!pred()) {
    if (velmo::OsMonotonicMs() > end) return false;
    velmo::OsSleep(20);
  }
  return true;
}

// Whether the viewer has painted `more` frames since the counts `at` (two
// by default: the first may have been under way when `at` was read). A
// viewer that polls (a session is up: it turns every 16 ms) but has nothing
// more to draw after one new frame is settled too, once it has turned ten
// times since.
inline bool PaintedSince(const LoopCounts& at, const LoopCounts& now, int more = 2) {
  const long long frames = at.frames < 0 ? 0 : at.frames, turns = at.turns < 0 ? 0 : at.turns;
  return now.frames >= frames + more || (now.frames >= frames + 1 && now.turns >= turns + 10);
}

// Waits until the viewer has painted again after the call (PaintedSince).
inline ::testing::AssertionResult PaintedAgain(const std::string& path, int more = 2, int timeoutMs = 60000) {
  const LoopCounts at = Read(path);
  if (WaitFor([&] { return PaintedSince(at, Read(path), more); }, timeoutMs)) return ::testing::AssertionSuccess();
  const LoopCounts now = Read(path);
  return ::testing::AssertionFailure() << "the viewer painted no new frame in " << timeoutMs / 1000 << " s (turns "
                                       << now.turns << ", frames " << now.frames << ")";
}

}  // namespace viewercounts
