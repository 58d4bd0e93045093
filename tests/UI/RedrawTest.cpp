// The redraw scheduler as a table of scripted calls and expected answers.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "VRedraw.h"

using velmo::VRedraw;

namespace {

enum Op { Invalidate, WakeAt, AnimateUntil, FrameDone, ExpectDue, ExpectWait };

struct Step {
  Op op;
  int64_t t;       // argument or "now"
  int expected;    // ExpectDue: 0/1; ExpectWait: milliseconds
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

void RunScript(const Script& s) {
  VRedraw::Reset();
  int i = 0;
  for (const Step& st : s.steps) {
    SCOPED_TRACE(testing::Message() << s.name << " step " << i++);
    switch (st.op) {
      case Invalidate: VRedraw::Invalidate(); break;
      case WakeAt: VRedraw::WakeAt(st.t); break;
      case AnimateUntil: VRedraw::AnimateUntil(st.t); break;
      case FrameDone: VRedraw::FrameDone(st.t); break;
      case ExpectDue: EXPECT_EQ(VRedraw::IsFrameDue(st.t), st.expected != 0); break;
      case ExpectWait: EXPECT_EQ(VRedraw::WaitTimeoutMs(st.t), st.expected); break;
    }
  }
}

TEST(Redraw, Scripts) {
  const Script scripts[] = {
      {"idle", {{ExpectWait, 100, -1}, {ExpectDue, 100, 0}, {ExpectWait, 100000, -1}}},
      {"invalidate then frame",
       {{Invalidate, 0, 0}, {ExpectWait, 50, 0}, {ExpectDue, 50, 1}, {FrameDone, 50, 0},
        {ExpectDue, 51, 0}, {ExpectWait, 51, -1}}},
      {"earliest wake-up wins",
       {{WakeAt, 1000, 0}, {WakeAt, 900, 0}, {WakeAt, 950, 0}, {ExpectWait, 800, 100},
        {ExpectDue, 899, 0}, {ExpectDue, 900, 1}, {FrameDone, 900, 0},
        // the 1000 request is lost
        {ExpectDue, 1000, 0}, {ExpectWait, 1000, -1}}},
      {"wake-up in the past waits 0", {{WakeAt, 10, 0}, {ExpectWait, 20, 0}}},
      {"animation end frame",
       {{AnimateUntil, 500, 0}, {ExpectDue, 490, 1}, {FrameDone, 490, 0},
        {ExpectWait, 495, 6}, {ExpectDue, 495, 0},
        {ExpectDue, 501, 1}, {FrameDone, 501, 0}, {ExpectDue, 502, 0}, {ExpectWait, 502, -1}}},
      {"frames 16 ms apart",
       {{AnimateUntil, 1000, 0}, {ExpectDue, 100, 1}, {FrameDone, 100, 0},
        {ExpectWait, 101, 15}, {ExpectDue, 101, 0}, {ExpectDue, 115, 0}, {ExpectDue, 116, 1},
        {FrameDone, 116, 0}, {ExpectWait, 120, 12}, {ExpectWait, 132, 0}}},
      {"latest animation wins",
       {{AnimateUntil, 300, 0}, {AnimateUntil, 200, 0}, {FrameDone, 100, 0},
        {ExpectWait, 250, 0}, {FrameDone, 250, 0}, {ExpectWait, 260, 6}, {ExpectDue, 280, 1}}},
      {"wake-up earlier than next animation frame",
       {{AnimateUntil, 1000, 0}, {FrameDone, 100, 0}, {WakeAt, 105, 0}, {ExpectWait, 101, 4},
        {ExpectWait, 106, 0}}},
      {"animation without frame paints now", {{AnimateUntil, 1000, 0}, {FrameDone, 0, 0}, {ExpectWait, 5, 0}}},
  };
  for (const Script& s : scripts) RunScript(s);
}

}  // namespace

namespace {

using Regions = std::vector<std::vector<int>>;

Regions Pending() {
  VRedraw::Region r[VRedraw::kMaxRegions];
  const int n = VRedraw::PendingRegions(r, VRedraw::kMaxRegions);
  Regions out;
  for (int i = 0; i < n; ++i) out.push_back({r[i].x, r[i].y, r[i].w, r[i].h});
  std::sort(out.begin(), out.end());
  return out;
}

// Regions make a frame due like a full invalidation, gather and merge until
// the frame is painted, and give way to anything that needs the whole window.
TEST(RedrawRegions, Table) {
  struct Row {
    const char* name;
    Regions added;
    bool invalidate;    // a full invalidation as well
    int64_t animateTo;  // an animation running as well
    Regions want;       // empty: the whole window
  } rows[] = {
      {"one region", {{10, 20, 30, 40}}, false, 0, {{10, 20, 30, 40}}},
      {"apart", {{0, 0, 5, 5}, {100, 100, 5, 5}}, false, 0, {{0, 0, 5, 5}, {100, 100, 5, 5}}},
      {"touching merge", {{0, 0, 5, 5}, {5, 0, 5, 5}}, false, 0, {{0, 0, 10, 5}}},
      {"inside merges", {{0, 0, 10, 10}, {2, 3, 4, 5}}, false, 0, {{0, 0, 10, 10}}},
      // A band across the window touching a picture below it: the box would
      // take in the pixels beside the picture.
      {"band beside a picture apart", {{20, 10, 80, 60}, {0, 70, 100, 8}}, false, 0,
       {{0, 70, 100, 8}, {20, 10, 80, 60}}},
      {"overlapping apart", {{0, 0, 10, 10}, {5, 5, 10, 10}}, false, 0, {{0, 0, 10, 10}, {5, 5, 10, 10}}},
      {"a chain merges", {{0, 0, 5, 5}, {10, 0, 5, 5}, {5, 0, 5, 5}}, false, 0, {{0, 0, 15, 5}}},
      {"empty asks nothing", {{0, 0, 0, 5}}, false, 0, {}},
      {"nine collapse",
       {{0, 0, 1, 1}, {10, 0, 1, 1}, {20, 0, 1, 1}, {30, 0, 1, 1}, {40, 0, 1, 1}, {50, 0, 1, 1}, {60, 0, 1, 1},
        {70, 0, 1, 1}, {80, 9, 1, 1}},
       false, 0, {{0, 0, 81, 10}}},
      {"full invalidation wins", {{0, 0, 5, 5}}, true, 0, {}},
      {"an animation paints whole frames", {{0, 0, 5, 5}}, false, 500, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VRedraw::Reset();
    VRedraw::FrameDone(100);
    for (const std::vector<int>& a : r.added) VRedraw::InvalidateRegion(a[0], a[1], a[2], a[3]);
    if (r.invalidate) VRedraw::Invalidate();
    if (r.animateTo) VRedraw::AnimateUntil(r.animateTo);
    EXPECT_EQ(Pending(), r.want);
    const bool asked = !r.want.empty() || r.invalidate || r.animateTo;
    EXPECT_EQ(VRedraw::IsFrameDue(120), asked);
    EXPECT_EQ(VRedraw::WaitTimeoutMs(120), asked ? 0 : -1);
    VRedraw::FrameDone(120);
    EXPECT_TRUE(Pending().empty());
    if (!r.animateTo) EXPECT_FALSE(VRedraw::IsFrameDue(121));
  }
  VRedraw::Reset();
}

}  // namespace
