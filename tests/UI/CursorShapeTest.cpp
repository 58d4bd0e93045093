// The generated hand cursors against the python3 rasterisation of the same
// capsules (tools/testdata/ui_cursor_hands.py, made at build time).
#include <gtest/gtest.h>
#include <stdio.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "VUICursorShape.h"

using namespace velmo;

namespace {

std::vector<std::vector<uint32_t>> LoadReference() {
  std::vector<std::vector<uint32_t>> out;
  std::ifstream f(std::string(VELMO_BINARY_DIR) + "/testdata/ui_cursor_hands.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::vector<uint32_t> px;
    std::string word;
    while (in >> word) px.push_back(uint32_t(std::stoul(word, nullptr, 16)));
    out.push_back(px);
  }
  return out;
}

TEST(CursorShape, MatchesPythonRasterisation) {
  auto ref = LoadReference();
  if (ref.size() != 2) GTEST_SKIP() << "reference pixels were not generated (no python3 at build time)";
  for (int shape = 0; shape < 2; ++shape) {
    ASSERT_EQ(ref[size_t(shape)].size(), size_t(kCursorSize * kCursorSize));
    uint32_t px[kCursorSize * kCursorSize];
    ASSERT_TRUE(MakeCursorPixels(shape, px));
    int opaque = 0;
    for (int i = 0; i < kCursorSize * kCursorSize; ++i) {
      ASSERT_EQ(px[i], ref[size_t(shape)][size_t(i)]) << "shape " << shape << " pixel " << (i % 32) << "," << (i / 32);
      if ((px[i] >> 24) == 255) ++opaque;
    }
    EXPECT_GT(opaque, 100);  // a real hand, not an empty image
  }
  // The hot spot lies inside the hand for both shapes.
  uint32_t px[kCursorSize * kCursorSize];
  for (int shape = 0; shape < 2; ++shape) {
    ASSERT_TRUE(MakeCursorPixels(shape, px));
    EXPECT_EQ(px[kCursorHotY * kCursorSize + kCursorHotX], 0xffffffffu) << shape;
    EXPECT_EQ(px[0], 0x001e1e1eu);  // transparent, outline grey
  }
}

TEST(CursorShape, RejectsUnknownShape) {
  uint32_t px[kCursorSize * kCursorSize];
  EXPECT_FALSE(MakeCursorPixels(2, px));
  EXPECT_FALSE(MakeCursorPixels(-1, px));
  EXPECT_FALSE(MakeCursorPixels(0, nullptr));
}

}  // namespace
