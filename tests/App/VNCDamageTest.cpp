// The damage list of the remote framebuffer: clipping, merging of touching
// rectangles, the collapse into one box when the list is full, and full.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VNCDamage.h"

using namespace tavrix;

namespace {

using Rects = std::vector<std::vector<int>>;

Rects Sorted(const VNCDamage& d) {
  Rects out;
  for (int i = 0; i < d.count; ++i) out.push_back({d.rects[i].x, d.rects[i].y, d.rects[i].width, d.rects[i].height});
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Damage, AddTable) {
  struct Row {
    const char* name;
    Rects added;  // on a 100 x 50 framebuffer
    Rects want;
  } rows[] = {
      {"one rectangle", {{10, 10, 5, 5}}, {{10, 10, 5, 5}}},
      {"apart stay apart", {{0, 0, 2, 2}, {50, 20, 3, 3}}, {{0, 0, 2, 2}, {50, 20, 3, 3}}},
      {"overlapping merge", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
      {"sharing an edge merge", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 20, 10}}},
      {"contained adds nothing", {{0, 0, 20, 20}, {5, 5, 2, 2}}, {{0, 0, 20, 20}}},
      {"a bridge joins two", {{0, 0, 5, 5}, {20, 0, 5, 5}, {4, 0, 17, 1}}, {{0, 0, 25, 5}}},
      {"clipped right and below", {{90, 40, 30, 30}}, {{90, 40, 10, 10}}},
      {"clipped left and above", {{-5, -5, 10, 10}}, {{0, 0, 5, 5}}},
      {"outside adds nothing", {{100, 0, 5, 5}, {0, 50, 5, 5}, {-10, 0, 10, 5}}, {}},
      {"empty adds nothing", {{5, 5, 0, 3}, {5, 5, 3, -1}}, {}},
      {"huge sizes clip", {{0, 0, 0x7FFFFFFF, 0x7FFFFFFF}}, {{0, 0, 100, 50}}},
      {"ninth apart collapses all",
       {{0, 0, 1, 1}, {10, 0, 1, 1}, {20, 0, 1, 1}, {30, 0, 1, 1}, {40, 0, 1, 1}, {50, 0, 1, 1}, {60, 0, 1, 1},
        {70, 0, 1, 1}, {80, 10, 1, 1}},
       {{0, 0, 81, 11}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VNCDamage d;
    for (const std::vector<int>& a : r.added) d.Add(a[0], a[1], a[2], a[3], 100, 50);
    EXPECT_FALSE(d.full);
    EXPECT_EQ(Sorted(d), r.want);
  }
}

TEST(Damage, FullAbsorbsEverything) {
  VNCDamage d;
  d.Add(0, 0, 5, 5, 100, 50);
  d.MarkFull();
  d.Add(10, 10, 5, 5, 100, 50);
  EXPECT_TRUE(d.full);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(d.Area(100, 50), 5000);
  // A resize is recorded as full and makes the merge full.
  VNCDamage resized;
  resized.MarkFull();
  VNCDamage reader;
  reader.Add(1, 1, 2, 2, 100, 50);
  reader.Merge(resized, 100, 50);
  EXPECT_TRUE(reader.full);
  reader.Clear();
  EXPECT_TRUE(reader.IsEmpty());
}

TEST(Damage, MergeAndArea) {
  VNCDamage a, b;
  a.Add(0, 0, 10, 10, 100, 50);
  b.Add(10, 5, 10, 10, 100, 50);
  b.Add(60, 40, 4, 4, 100, 50);
  a.Merge(b, 100, 50);
  EXPECT_EQ(Sorted(a), (Rects{{0, 0, 20, 15}, {60, 40, 4, 4}}));
  EXPECT_EQ(a.Area(100, 50), 20 * 15 + 16);
}

TEST(Damage, IntersectTable) {
  struct Row {
    DamageRect a, b;
    bool any;
    DamageRect want;
  } rows[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, true, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, false, {}},
      {{0, 0, 10, 10}, {2, 3, 0, 4}, false, {}},
      {{960, 0, 961, 7}, {0, 0, 1000, 7}, true, {960, 0, 40, 7}},
  };
  for (const Row& r : rows) {
    DamageRect out{-1, -1, -1, -1};
    EXPECT_EQ(IntersectDamageRect(r.a, r.b, &out), r.any);
    if (r.any) {
      EXPECT_EQ(out.x, r.want.x);
      EXPECT_EQ(out.y, r.want.y);
      EXPECT_EQ(out.width, r.want.width);
      EXPECT_EQ(out.height, r.want.height);
    }
  }
}

}  // namespace
