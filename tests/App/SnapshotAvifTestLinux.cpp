// The AVIF snapshot read by libavif: avifdec (with dav1d) gives back the
// remote screen's colours exactly, with alpha 255, whatever the quality the
// caller asked for.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ShellCapture.h"
#include "VDecodeImage.h"
#include "VFile.h"
#include "VNCSession.h"

using tavrix::VNCSession;
using velmo::VBytes;

TEST(SnapshotAvif, AvifdecReadsTheScreenExactly) {
  if (access("/usr/bin/avifdec", X_OK) != 0) {
    if (getenv("CI")) FAIL() << "avifdec missing (libavif-bin)";
    GTEST_SKIP() << "avifdec missing (libavif-bin)";
  }
  char dir[] = "/tmp/tavrix-avif-shot-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string avif = std::string(dir) + "/shot.avif", png = std::string(dir) + "/shot.png";

  // A 37 x 23 screen (odd sides, more than one block) of distinct B, G, R
  // bytes and an alpha byte the snapshot must ignore.
  VNCSession s;
  const int w = 37, h = 23;
  ASSERT_TRUE(s.framebuffer.Reset(w, h));
  uint8_t* p = s.framebuffer.pixels.Data();
  for (int i = 0; i < w * h; i++) {
    p[4 * i + 0] = uint8_t(i * 7);
    p[4 * i + 1] = uint8_t(255 - i * 3);
    p[4 * i + 2] = uint8_t((i / w) * 11 + (i % w) * 5);
    p[4 * i + 3] = uint8_t(i);
  }
  for (int quality : {30, 100}) {
    SCOPED_TRACE(quality);
    VBytes file;
    velmo::VString error;
    ASSERT_TRUE(s.EncodeSnapshot("AVIF", quality, &file, &error)) << error.Data();
    FILE* f = fopen(avif.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(file.Data(), 1, file.Size(), f), file.Size());
    ASSERT_EQ(fclose(f), 0);
    int status = 0;
    const std::string log =
        testsupport::ShellCapture("avifdec -j 1 -c dav1d '" + avif + "' '" + png + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const VBytes decodedFile = velmo::ReadFileAll(velmo::VString(png.c_str()));
    int dw = 0, dh = 0;
    VBytes rgba;
    ASSERT_TRUE(velmo::DecodeImage(decodedFile.Data(), decodedFile.Size(), velmo::VString("shot.png"), &dw, &dh,
                                   &rgba));
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    ASSERT_EQ(rgba.Size(), uint32_t(w * h * 4));
    int bad = 0;
    for (int i = 0; i < w * h; i++) {
      const uint8_t* d = rgba.Data() + 4 * i;
      bad += d[0] != p[4 * i + 2] || d[1] != p[4 * i + 1] || d[2] != p[4 * i + 0] || d[3] != 255;
    }
    EXPECT_EQ(bad, 0);
  }
  testsupport::ShellCapture(std::string("rm -rf '") + dir + "'");
}
