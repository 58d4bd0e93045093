#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VNCLogo.h"

using tavrix::VLogoPoint;

namespace {

// The reference pictures made at build time by tools/testdata/logo_pixels.py.
bool LoadReference(int n, std::vector<uint8_t>& out) {
  std::ifstream in(std::string(VELMO_BINARY_DIR) + "/testdata/logo_pixels.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line != std::to_string(n)) continue;
    out.clear();
    for (int i = 0; i < n && std::getline(in, line); i++)
      for (size_t k = 0; k + 1 < line.size(); k += 2) out.push_back((uint8_t)std::stoi(line.substr(k, 2), nullptr, 16));
    return out.size() == (size_t)n * n * 4;
  }
  return false;
}

}  // namespace

TEST(Logo, DistanceFunctions) {
  EXPECT_NEAR(tavrix::SdRoundBox({0.5f, 0.5f}, {0.5f, 0.5f}, {0.2f, 0.1f}, 0.0f), -0.1f, 1e-6);
  EXPECT_NEAR(tavrix::SdRoundBox({0.9f, 0.5f}, {0.5f, 0.5f}, {0.2f, 0.1f}, 0.0f), 0.2f, 1e-6);
  // Past a rounded corner the distance is to the arc: centre of the arc at
  // (0.6, 0.6), radius 0.1.
  EXPECT_NEAR(tavrix::SdRoundBox({1.0f, 1.0f}, {0.5f, 0.5f}, {0.2f, 0.2f}, 0.1f), 0.4f * 1.41421356f - 0.1f, 1e-5);
  EXPECT_NEAR(tavrix::SdSegment({0.5f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}), 1.0f, 1e-6);
  EXPECT_NEAR(tavrix::SdSegment({2.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}), 1.0f, 1e-6);
  EXPECT_NEAR(tavrix::SdSegment({3.0f, 4.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}), 5.0f, 1e-6);  // degenerate
  const VLogoPoint a{0, 0}, b{1, 0}, c{0, 1};
  EXPECT_LT(tavrix::SdTriangle({0.2f, 0.2f}, a, b, c), 0.0f);
  EXPECT_LT(tavrix::SdTriangle({0.2f, 0.2f}, a, c, b), 0.0f);  // either winding
  EXPECT_NEAR(tavrix::SdTriangle({0.2f, -0.5f}, a, b, c), 0.5f, 1e-6);
  EXPECT_LE(tavrix::SdTriangle({0.5f, 0.0f}, a, b, c), 0.0f);  // the boundary counts as inside
}

TEST(Logo, LandmarksOfTheDesign) {
  float r, g, b, a;
  const float w = 0.75f / 256;
  tavrix::LogoSample(0.0f, 0.0f, w, &r, &g, &b, &a);
  EXPECT_EQ(a, 0.0f);
  tavrix::LogoSample(0.2f, 0.55f, w, &r, &g, &b, &a);  // dark blue screen
  EXPECT_EQ(a, 1.0f);
  EXPECT_LT(r, 0.1f);
  EXPECT_LT(g, 0.25f);
  EXPECT_GT(b, 0.3f);
  EXPECT_LT(b, 0.6f);
  tavrix::LogoSample(0.3f, 0.45f, w, &r, &g, &b, &a);  // green prompt chevron
  EXPECT_GT(g, 0.9f);
  EXPECT_LT(r, 0.3f);
  tavrix::LogoSample(0.7f, 0.55f, w, &r, &g, &b, &a);  // orange pointer
  EXPECT_GT(r, 0.95f);
  EXPECT_GT(g, 0.4f);
  EXPECT_LT(b, 0.2f);
}

TEST(Logo, RasterMatchesAnIndependentRendering) {
  for (int n : {64, 28}) {
    std::vector<uint8_t> want;
    if (!LoadReference(n, want)) GTEST_SKIP() << "reference pictures were not generated (python3 missing?)";
    velmo::VBytes got = tavrix::RasterizeLogoPixels(n);
    ASSERT_EQ(got.Size(), want.size());
    int worst = 0, off = 0;
    for (size_t i = 0; i < want.size(); i++) {
      const int d = std::abs((int)got.Data()[i] - (int)want[i]);
      // Colour bytes of nearly transparent pixels are ill-conditioned
      // (weighted sums over almost nothing); alpha must still agree.
      if (i % 4 != 3 && want[i - i % 4 + 3] < 8) continue;
      worst = d > worst ? d : worst;
      off += d > 1;
    }
    EXPECT_LE(worst, 2) << "n=" << n;
    EXPECT_LE(off, n * n / 100) << "n=" << n;
    // Corners are fully transparent.
    for (size_t at : {size_t(0), size_t(n - 1) * 4, size_t(n) * (n - 1) * 4, (size_t(n) * n - 1) * 4})
      EXPECT_EQ(got.Data()[at + 3], 0) << n;
  }
  EXPECT_EQ(tavrix::RasterizeLogoPixels(0).Size(), 0u);
  EXPECT_EQ(tavrix::RasterizeLogoPixels(-3).Size(), 0u);
  EXPECT_EQ(tavrix::RasterizeLogoPixels(23171).Size(), 0u);  // 23171^2 > 536870911
}
