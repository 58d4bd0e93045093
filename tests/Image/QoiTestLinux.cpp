// qoiconv, the format's reference tool, decodes our encoder's files to the
// pixels we gave it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include "ImageFixtureUtil.h"
#include "VPngFile.h"
#include "VQoiFile.h"

using namespace velmo;
using namespace image_test;

TEST(QoiReference, QoiconvDecodesOurFilesToTheirInput) {
  if (access("/usr/bin/qoiconv", X_OK) != 0) {
    if (getenv("CI")) FAIL() << "qoiconv missing (package qoi)";
    GTEST_SKIP() << "qoiconv missing (package qoi)";
  }
  char dir[] = "/tmp/velmo-qoi-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Pixels that use every chunk kind: gradients, runs, alpha steps, repeats.
  const uint32_t w = 45, h = 31;
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t a = y < 10 ? 255 : uint8_t(x * 5);
      if (x > 30) px.insert(px.end(), {9, 9, 9, 255});
      else px.insert(px.end(), {uint8_t(x * 3 + y), uint8_t(y * 7), uint8_t((x ^ y) * 11), a});
    }
  for (int channels : {4, 3}) {
    SCOPED_TRACE(channels);
    std::vector<uint8_t> in;
    for (size_t i = 0; i < px.size(); i += 4) in.insert(in.end(), px.begin() + i, px.begin() + i + channels);
    VBytes file = QoiEncode(in.data(), w, h, channels, 0);
    ASSERT_GT(file.Size(), 22u);
    std::string qoiPath = std::string(dir) + "/ours.qoi", pngPath = std::string(dir) + "/back.png";
    FILE* f = fopen(qoiPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(file.Data(), 1, file.Size(), f);
    fclose(f);
    std::string cmd = "/usr/bin/qoiconv " + qoiPath + " " + pngPath + " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> png = ReadAll(pngPath);
    VPngFile reader;
    ASSERT_TRUE(reader.LoadFromMemory(png.data(), png.size()));
    std::vector<uint8_t> want = px;
    if (channels == 3)
      for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
    EXPECT_EQ(ToVec(reader.ToRgbaBytes()), want);
    unlink(qoiPath.c_str());
    unlink(pngPath.c_str());
  }
  rmdir(dir);
}
