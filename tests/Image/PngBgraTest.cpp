// Filtering straight from B, G, R, A rows and encoding rows already
// filtered: the results must equal the R, G, B, A path (PngFilterImage,
// SetPixels) byte for byte, converted here by hand.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "VPngFile.h"

using velmo::VBytes;
using velmo::VPngFile;

namespace {

struct Picture {
  uint32_t width, height;
  size_t stride;
  std::vector<uint8_t> bgra;
};

// A varied picture with padding bytes after each row.
Picture Make(uint32_t w, uint32_t h, size_t pad) {
  Picture p{w, h, size_t(w) * 4 + pad, {}};
  p.bgra.resize(p.stride * h);
  uint32_t s = 12345u + w * 7u + h;
  for (auto& b : p.bgra) {
    s = s * 1103515245u + 12345u;
    b = uint8_t(s >> 16);
  }
  // Smooth runs too, so that all filter types win some rows.
  for (uint32_t y = 0; y < h / 2; ++y)
    for (uint32_t x = 0; x < w * 4; ++x) p.bgra[y * p.stride + x] = uint8_t(x * 3 + y * 5);
  return p;
}

VBytes ToRgba(const Picture& p, bool opaque) {
  VBytes out(p.width * p.height * 4, false);
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* s = &p.bgra[y * p.stride + x * 4];
      uint8_t* d = out.Data() + (size_t(y) * p.width + x) * 4;
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = opaque ? 255 : s[3];
    }
  return out;
}

bool Same(const VBytes& a, const VBytes& b) {
  return a.Size() == b.Size() && (a.Size() == 0 || memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

TEST(PngBgra, FilteringMatchesTheRgbaPath) {
  const struct {
    uint32_t w, h;
    size_t pad;
  } cases[] = {{1, 1, 0}, {1, 5, 4}, {3, 2, 0}, {5, 7, 12}, {17, 9, 0}, {64, 33, 8}};
  for (const auto& c : cases) {
    Picture p = Make(c.w, c.h, c.pad);
    for (bool opaque : {true, false}) {
      VBytes want = velmo::PngFilterImage(ToRgba(p, opaque), int(c.w * 4), int(c.h), 4);
      VBytes got = velmo::PngFilterBgraImage(p.bgra.data(), p.stride, c.w, c.h, opaque);
      ASSERT_GT(want.Size(), 0u);
      EXPECT_TRUE(Same(got, want)) << c.w << "x" << c.h << " opaque " << opaque;
    }
  }
}

TEST(PngBgra, FilteredPixelsEncodeAsSetPixels) {
  Picture p = Make(37, 21, 4);
  VBytes rgba = ToRgba(p, true);
  VPngFile ref;
  ASSERT_TRUE(ref.SetPixels(37, 21, 6, 8, rgba));
  VBytes want = ref.SaveToBuffer();
  VPngFile png;
  ASSERT_TRUE(png.SetFilteredPixels(37, 21, 6, velmo::PngFilterBgraImage(p.bgra.data(), p.stride, 37, 21, true)));
  EXPECT_TRUE(Same(png.SaveToBuffer(), want));
  // It reads back as the same pixels.
  VBytes back;
  ASSERT_TRUE(png.ToRgba(back));
  EXPECT_TRUE(Same(back, rgba));
}

TEST(PngBgra, RefusesBadInput) {
  Picture p = Make(4, 3, 0);
  EXPECT_EQ(velmo::PngFilterBgraImage(nullptr, 16, 4, 3, true).Size(), 0u);
  EXPECT_EQ(velmo::PngFilterBgraImage(p.bgra.data(), 15, 4, 3, true).Size(), 0u);  // stride below a row
  EXPECT_EQ(velmo::PngFilterBgraImage(p.bgra.data(), 16, 0, 3, true).Size(), 0u);
  EXPECT_EQ(velmo::PngFilterBgraImage(p.bgra.data(), 16, 4, 0, true).Size(), 0u);
  VBytes filtered = velmo::PngFilterBgraImage(p.bgra.data(), 16, 4, 3, true);
  ASSERT_EQ(filtered.Size(), 3u * 17u);
  VPngFile png;
  EXPECT_FALSE(png.SetFilteredPixels(4, 4, 6, filtered));  // length mismatch
  EXPECT_FALSE(png.SetFilteredPixels(4, 3, 2, filtered));  // RGB rows are shorter
  EXPECT_FALSE(png.SetFilteredPixels(4, 3, 3, filtered));  // palette images are not built
  EXPECT_FALSE(png.SetFilteredPixels(0, 3, 6, filtered));
  VBytes bad(filtered);
  bad.Unshare();
  bad.Data()[17] = 5;  // filter type of the second row
  EXPECT_FALSE(png.SetFilteredPixels(4, 3, 6, bad));
  EXPECT_EQ(png.SaveToBuffer().Size(), 0u);
  EXPECT_TRUE(png.SetFilteredPixels(4, 3, 6, filtered));
  EXPECT_GT(png.SaveToBuffer().Size(), 0u);
}

}  // namespace
