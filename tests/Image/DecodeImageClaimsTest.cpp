// Small files whose headers claim pictures far larger than their data can
// produce (tools/testdata/images/make_claim_fixtures.py), one or more per
// decoder behind the decoding entry: each is refused, and no allocation on
// the way comes near the claimed picture. Beside them, pictures whose data
// runs short but still covers most of them decode as before.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "VBmpFile.h"
#include "VDecodeImage.h"
#include "VTiffFile.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

struct Claim {
  std::string name, hint, expect;
};

std::vector<Claim> Claims() {
  std::vector<Claim> out;
  std::ifstream f(DataDir("claims") + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Claim c;
    if (s >> c.name >> c.hint >> c.expect) out.push_back(c);
  }
  return out;
}

// The largest block one DecodeImageEx asks for, and its result.
struct Outcome {
  bool ok;
  int width, height;
  uint64_t largest;
};

Outcome DecodeWatched(const std::vector<uint8_t>& file, const std::string& hint) {
  int w = 0, h = 0;
  VBytes rgba;
  bool ok;
  uint64_t largest;
  {
    AllocWatch watch;
    ok = DecodeImageEx(file.data(), int(file.size()), VString(hint == "-" ? "" : hint.c_str()), &w, &h, &rgba,
                       nullptr);
    largest = watch.largest();
  }
  return {ok, w, h, largest};
}

}  // namespace

TEST(DecodeImageClaims, TinyFilesClaimingHugePicturesAreRefused) {
  std::vector<Claim> claims = Claims();
  ASSERT_GE(claims.size(), 15u) << DataDir("claims");
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = ReadAll(DataDir("claims") + "/" + c.name);
    ASSERT_FALSE(file.empty());
    ASSERT_LT(file.size(), 2048u);
    ASSERT_EQ(c.expect, "refused");
    Outcome o = DecodeWatched(file, c.hint);
    EXPECT_FALSE(o.ok) << o.width << " x " << o.height;
    // Nothing near the picture: a file-sized copy or a decoder's fixed
    // tables at most.
    EXPECT_LE(o.largest, uint64_t(1) << 20);
  }
}

TEST(DecodeImageClaims, ShortDataThatCoversMostOfThePictureStillDecodes) {
  // A 300 x 300 24-bit BMP (above the size that decodes however short)
  // with 60% of its rows present: the missing rows are transparent black.
  const uint32_t w = 300, h = 300, stride = 900;
  std::vector<uint8_t> f(54 + stride * h * 6 / 10, 0x5A);
  f[0] = 'B';
  f[1] = 'M';
  wire::SetLe32(f, 2, uint32_t(f.size()));
  wire::SetLe32(f, 6, 0);
  wire::SetLe32(f, 10, 54);
  wire::SetLe32(f, 14, 40);
  wire::SetLe32(f, 18, w);
  wire::SetLe32(f, 22, h);
  wire::SetLe32(f, 26, 1 | 24 << 16);
  for (size_t i = 30; i < 54; i++) f[i] = 0;
  int width = 0, height = 0;
  VBytes rgba;
  ASSERT_TRUE(DecodeImageEx(f.data(), int(f.size()), VString(""), &width, &height, &rgba, nullptr));
  ASSERT_EQ(width, 300);
  ASSERT_EQ(height, 300);
  // Bottom-up: the last stored rows (the top of the picture) are missing.
  EXPECT_EQ(rgba.Data()[3], 0);
  EXPECT_EQ(rgba.Data()[uint64_t(299) * 300 * 4 + 3], 255);
  EXPECT_EQ(rgba.Data()[uint64_t(299) * 300 * 4], 0x5A);
  // With 40% present it is refused.
  f.resize(54 + stride * h * 4 / 10);
  EXPECT_FALSE(DecodeImageEx(f.data(), int(f.size()), VString(""), &width, &height, &rgba, nullptr));
}
