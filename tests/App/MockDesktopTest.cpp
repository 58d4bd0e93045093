// The fake desktop of the loopback server against reference renderings made
// at build time by tools/testdata/mock_desktop.py, plus its geometry rules.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "MockMacServer.h"
#include "VZlib.h"

using namespace velmo;
using namespace tavrix;

namespace {

struct Rgb {
  int r, g, b;
};

Rgb At(const std::vector<uint8_t>& img, int w, int x, int y) {
  const uint8_t* p = &img[(size_t(y) * w + x) * 4];
  return {p[2], p[1], p[0]};
}

bool Same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The background alone, straight from its formula.
Rgb Gradient(int w, int h, int x, int y) {
  int a = y * 255 / (h < 2 ? 1 : h), xs = x * 255 / (w < 2 ? 1 : w);
  return {xs * 55 / 255 + (7140 - a * 28) / 255 + 18, xs * 22 / 255 + a * 68 / 255 + 24,
          xs * 40 / 255 + (24225 - a * 95) / 255 + 64};
}

std::vector<uint8_t> Render(int w, int h, int cx, int cy, const char* text, int mode, uint32_t frame) {
  std::vector<uint8_t> img(size_t(w) * h * 4, 0xCD);
  MockMacServer::RenderDesktop(img.data(), w, h, cx, cy, text, mode, frame);
  return img;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(MockDesktop, MatchesReferenceRenderings) {
  std::string dir = std::string(VELMO_BINARY_DIR) + "/testdata/";
  std::ifstream list(dir + "mock_desktop.txt");
  if (!list) GTEST_SKIP() << "no reference renderings (python3 missing at build time)";
  std::string line;
  int cases = 0;
  bool sawSizes[3] = {};
  while (std::getline(list, line)) {
    int index, w, h, cx, cy, mode, frame;
    char hex[512] = {};
    if (sscanf(line.c_str(), "%d %d %d %d %d %d %d %511s", &index, &w, &h, &cx, &cy, &mode, &frame, hex) != 8) continue;
    std::string text;
    if (strcmp(hex, "-") != 0)
      for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned v = 0;
        sscanf(hex + i, "%2x", &v);
        text.push_back(char(v));
      }
    char name[32];
    snprintf(name, sizeof name, "mock_desktop/%02d.bgra.z", index);
    std::vector<uint8_t> packed = ReadFile(dir + name);
    ASSERT_FALSE(packed.empty()) << name;
    velmo::VBytes ref = velmo::ZlibDecompress(packed.data(), int(packed.size()), 0);
    ASSERT_EQ(ref.Size(), uint32_t(w) * uint32_t(h) * 4) << name;
    std::vector<uint8_t> ours = Render(w, h, cx, cy, text.c_str(), mode, uint32_t(frame));
    size_t diff = 0;
    while (diff < ours.size() && ours[diff] == ref.Data()[diff]) ++diff;
    if (diff < ours.size()) {
      size_t px = diff / 4;
      ADD_FAILURE() << "case " << index << " (" << w << "x" << h << " mode " << mode << " frame " << frame
                    << "): first difference at x " << px % w << " y " << px / w << " channel " << diff % 4
                    << ": ours " << int(ours[diff]) << " reference " << int(ref.Data()[diff]);
    }
    if (w == 960 && h == 600) sawSizes[0] = true;
    if (w == 400 && h == 300) sawSizes[1] = true;
    if (w == 1920 && h == 1080) sawSizes[2] = true;
    ++cases;
  }
  EXPECT_GE(cases, 20);
  EXPECT_TRUE(sawSizes[0] && sawSizes[1] && sawSizes[2]);
}

TEST(MockDesktop, WindowAndDockSpansAt960) {
  const int w = 960, h = 600;
  std::vector<uint8_t> img = Render(w, h, -50, -50, "UNAME -A", 0, 1);
  // Finder title bar (row 56): columns 36..467.
  const Rgb finderTitle = {42, 47, 62};
  EXPECT_FALSE(Same(At(img, w, 35, 56), finderTitle));
  EXPECT_TRUE(Same(At(img, w, 36, 56), finderTitle));
  EXPECT_TRUE(Same(At(img, w, 467, 56), finderTitle));
  EXPECT_TRUE(Same(At(img, w, 468, 56), Gradient(w, h, 468, 56)));
  // Terminal title bar (row 100): columns 460..915.
  const Rgb termTitle = {34, 40, 54};
  EXPECT_FALSE(Same(At(img, w, 459, 100), termTitle));
  EXPECT_TRUE(Same(At(img, w, 460, 100), termTitle));
  EXPECT_TRUE(Same(At(img, w, 915, 100), termTitle));
  EXPECT_FALSE(Same(At(img, w, 916, 100), termTitle));
  // Dock (row 540, above its icons): columns 310..649.
  EXPECT_TRUE(Same(At(img, w, 309, 540), Gradient(w, h, 309, 540)));
  EXPECT_FALSE(Same(At(img, w, 310, 540), Gradient(w, h, 310, 540)));
  EXPECT_FALSE(Same(At(img, w, 649, 540), Gradient(w, h, 649, 540)));
  EXPECT_TRUE(Same(At(img, w, 650, 540), Gradient(w, h, 650, 540)));
  // Every pixel is opaque.
  for (size_t i = 3; i < img.size(); i += 4) ASSERT_EQ(img[i], 255);
}

TEST(MockDesktop, NarrowScreenKeepsMinimumWindows) {
  const int w = 400, h = 300;
  std::vector<uint8_t> img = Render(w, h, -1, -1, "", 0, 1);
  // The Finder keeps its right edge at 256, the terminal its width of 240
  // (columns 180..419, clipped at 399).
  EXPECT_TRUE(Same(At(img, w, 179, 56), {42, 47, 62}));
  EXPECT_TRUE(Same(At(img, w, 255, 56), {42, 47, 62}));
  EXPECT_TRUE(Same(At(img, w, 256, 56), Gradient(w, h, 256, 56)));
  EXPECT_TRUE(Same(At(img, w, 180, 100), {34, 40, 54}));
  EXPECT_TRUE(Same(At(img, w, 399, 100), {34, 40, 54}));
  // Only the first Finder icon fits (column 0, row 0 of the grid).
  EXPECT_TRUE(Same(At(img, w, 170, 110), {45, 135, 245}));
  EXPECT_FALSE(Same(At(img, w, 170, 200), {30, 175, 235}));
}

TEST(MockDesktop, CursorSpotAndCaret) {
  const int w = 960, h = 600;
  std::vector<uint8_t> base = Render(w, h, -1, 0, "AB", 0, 0);
  std::vector<uint8_t> inside = Render(w, h, 700, 400, "AB", 0, 0);
  std::vector<uint8_t> edge = Render(w, h, 959, 599, "AB", 0, 0);
  std::vector<uint8_t> outside = Render(w, h, 960, 599, "AB", 0, 0);
  std::vector<uint8_t> odd = Render(w, h, -1, 0, "AB", 0, 1);
  auto changed = [&](const std::vector<uint8_t>& img) {
    int n = 0;
    for (size_t i = 0; i < img.size(); i += 4)
      if (memcmp(&img[i], &base[i], 4) != 0) ++n;
    return n;
  };
  EXPECT_EQ(changed(inside), 49);  // lattice points with dx^2 + dy^2 <= 16
  EXPECT_EQ(changed(edge), 17);    // the quarter inside the image
  EXPECT_EQ(changed(outside), 0);
  // The caret is 6 x 9 pixels and shows only on even frames.
  EXPECT_EQ(changed(odd), 54);
  EXPECT_TRUE(Same(At(base, w, 480 + 12 + 78, 153), {75, 225, 130}));
}

TEST(MockDesktop, TextPrimitive) {
  const int w = 40, h = 12;
  auto draw = [&](const char* text, int x, int y, int scale) {
    std::vector<uint8_t> img(size_t(w) * h * 4, 0);
    MockScreenText(img.data(), w, h, x, y, text, 200, 100, 50, scale);
    return img;
  };
  EXPECT_EQ(draw("abc", 1, 1, 1), draw("ABC", 1, 1, 1));
  EXPECT_EQ(draw("A?B", 1, 1, 1), draw("A B", 1, 1, 1));
  EXPECT_EQ(draw("-", 0, 0, 1), draw("_", 0, 0, 1));
  std::vector<uint8_t> blank(size_t(w) * h * 4, 0);
  EXPECT_EQ(draw(nullptr, 0, 0, 1), blank);
  EXPECT_EQ(draw("A", 0, 0, 0), blank);
  // "1" at scale 1: rows 04 0C 04 04 04 04 0E.
  std::vector<uint8_t> one = draw("1", 2, 3, 1);
  int set = 0;
  for (size_t i = 0; i < one.size(); i += 4) set += one[i + 3] == 255;
  EXPECT_EQ(set, 1 + 2 + 1 + 1 + 1 + 1 + 3);
  EXPECT_EQ(one[((3 * w) + 4) * 4 + 2], 200);  // row 0, column 2: red channel
  EXPECT_EQ(one[((3 * w) + 4) * 4 + 0], 50);
  // Scale 2 fills 2 x 2 blocks: four times as many pixels; clipped at the edges.
  std::vector<uint8_t> two = draw("1", 0, 0, 2);
  set = 0;
  for (size_t i = 0; i < two.size(); i += 4) set += two[i + 3] == 255;
  EXPECT_EQ(set, 4 * (10 - 3));  // glyph row 6 (three bits) falls off a 12-row image
  std::vector<uint8_t> clipped = draw("WWWWWWWWWW", -3, -2, 1);
  EXPECT_EQ(clipped.size(), blank.size());
}

TEST(MockDesktop, DiscPrimitive) {
  const int w = 20, h = 20;
  struct Row {
    int cx, cy, r, count;
  } rows[] = {{10, 10, 0, 1}, {10, 10, 1, 5}, {10, 10, 4, 49}, {0, 0, 4, 17}, {-5, 10, 4, 0}, {10, 10, -1, 0},
              {19, 10, 2, 9}};
  for (const Row& r : rows) {
    std::vector<uint8_t> img(size_t(w) * h * 4, 0);
    MockScreenDisc(img.data(), w, h, r.cx, r.cy, r.r, 1, 2, 3);
    int n = 0;
    for (size_t i = 0; i < img.size(); i += 4) n += img[i + 3] == 255 && img[i] == 3 && img[i + 2] == 1;
    EXPECT_EQ(n, r.count) << r.cx << "," << r.cy << " r" << r.r;
  }
}

}  // namespace
