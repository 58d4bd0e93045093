// The PSD/PSB reader: ImageMagick's files (RGB, RGBA, grey, grey+alpha,
// palette, CMYK, 16 bits, raw and RLE, PSB) against their source pixels,
// the generator's five-channel, 32-bit and short-row files, the header
// checks, CMYK's ink formula at its ends, hostile sizes refused before their
// planes exist, and every prefix of a file.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "VPsd.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

std::vector<uint8_t> Header(uint16_t version, uint16_t channels, uint32_t h, uint32_t w, uint16_t depth,
                            uint16_t mode) {
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S'};
  wire::PutBe16(f, version);
  f.insert(f.end(), 6, 0);
  wire::PutBe16(f, channels);
  wire::PutBe32(f, h);
  wire::PutBe32(f, w);
  wire::PutBe16(f, depth);
  wire::PutBe16(f, mode);
  return f;
}

// A raw PSD: empty colour-mode, resource and layer sections, then planes.
std::vector<uint8_t> RawPsd(uint32_t w, uint32_t h, uint16_t mode, const std::vector<std::vector<uint8_t>>& planes) {
  std::vector<uint8_t> f = Header(1, uint16_t(planes.size()), h, w, 8, mode);
  wire::PutBe32(f, 0);
  wire::PutBe32(f, 0);
  wire::PutBe32(f, 0);
  wire::PutBe16(f, 0);
  for (auto& p : planes) f.insert(f.end(), p.begin(), p.end());
  return f;
}

struct Decoded {
  bool ok;
  int w, h;
  std::vector<uint8_t> rgba;
};

Decoded Decode(const std::vector<uint8_t>& f, size_t len) {
  Decoded d{false, -1, -1, {}};
  VBytes out;
  d.ok = DecodePsd(f.data(), len, &d.w, &d.h, &out);
  d.rgba = ToVec(out);
  return d;
}

}  // namespace

TEST(Psd, FixturesDecodeToTheirSourcePixels) {
  int decoded = 0;
  for (const Fixture& x : Fixtures("psd")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("psd"));
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(IsPsd(file.data(), file.size()));
    PsdHeader h;
    ASSERT_TRUE(ParsePsdHeader(file.data(), file.size(), &h));
    EXPECT_EQ(h.width, x.width);
    EXPECT_EQ(h.height, x.height);
    EXPECT_EQ(h.version, x.name.size() > 4 && x.name.substr(x.name.size() - 4) == ".psb" ? 2 : 1);
    Decoded d = Decode(file, file.size());
    if (x.expect == "fail") {
      EXPECT_FALSE(d.ok);
      EXPECT_TRUE(d.rgba.empty());
      continue;
    }
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(uint32_t(d.w), x.width);
    EXPECT_EQ(uint32_t(d.h), x.height);
    EXPECT_EQ(d.rgba, ReadAll(x.Sibling("psd", ".rgba")));
    decoded++;
  }
  EXPECT_GE(decoded, 19);
}

TEST(Psd, HeaderChecks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    bool ok;
  } cases[] = {
      {"PSD", Header(1, 3, 10, 10, 8, 3), true},
      {"PSB", Header(2, 3, 10, 10, 8, 3), true},
      {"version 3", Header(3, 3, 10, 10, 8, 3), false},
      {"no channels", Header(1, 0, 10, 10, 8, 3), false},
      {"56 channels", Header(1, 56, 10, 10, 8, 3), true},
      {"57 channels", Header(1, 57, 10, 10, 8, 3), false},
      {"PSD 30000 wide", Header(1, 3, 1, 30000, 8, 3), true},
      {"PSD 30001 wide", Header(1, 3, 1, 30001, 8, 3), false},
      {"PSB 300000 high", Header(2, 3, 300000, 1, 8, 3), true},
      {"PSB 300001 high", Header(2, 3, 300001, 1, 8, 3), false},
      {"zero height", Header(1, 3, 0, 1, 8, 3), false},
      {"depth 1", Header(1, 1, 1, 1, 1, 0), true},
      {"depth 32", Header(1, 3, 1, 1, 32, 3), true},
      {"depth 4", Header(1, 3, 1, 1, 4, 3), false},
      {"mode 9", Header(1, 3, 1, 1, 8, 9), true},
      {"mode 5", Header(1, 3, 1, 1, 8, 5), false},
      {"mode 10", Header(1, 3, 1, 1, 8, 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdHeader h;
    EXPECT_EQ(ParsePsdHeader(c.header.data(), c.header.size(), &h), c.ok);
    EXPECT_FALSE(ParsePsdHeader(c.header.data(), 25, &h));
  }
  std::vector<uint8_t> reserved = Header(1, 3, 1, 1, 8, 3);
  reserved[9] = 1;
  PsdHeader h;
  EXPECT_FALSE(ParsePsdHeader(reserved.data(), reserved.size(), &h));
  EXPECT_TRUE(IsPsd(reserved.data(), 6));
  EXPECT_FALSE(IsPsd(reserved.data(), 5));
  const uint8_t v3[] = {'8', 'B', 'P', 'S', 0, 3};
  EXPECT_FALSE(IsPsd(v3, 6));
}

TEST(Psd, CmykInkAndModes) {
  // Pixel 0 (255, 255, 255, 255) is white; pixel 1 (255, 255, 255, 0) black;
  // pixel 2 carries ink in cyan only.
  std::vector<uint8_t> f = RawPsd(3, 1, 4, {{255, 255, 0}, {255, 255, 255}, {255, 255, 255}, {255, 0, 255}});
  Decoded d = Decode(f, f.size());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.rgba, std::vector<uint8_t>({255, 255, 255, 255, 0, 0, 0, 255, 0, 255, 255, 255}));
  // Duotone shows its grey channel; a grey file with a second channel uses
  // it as alpha.
  f = RawPsd(2, 1, 8, {{10, 200}});
  d = Decode(f, f.size());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.rgba, std::vector<uint8_t>({10, 10, 10, 255, 200, 200, 200, 255}));
  f = RawPsd(2, 1, 1, {{10, 200}, {0, 128}});
  d = Decode(f, f.size());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.rgba, std::vector<uint8_t>({10, 10, 10, 0, 200, 200, 200, 128}));
  // Refused: bitmap, multichannel, RGB with two channels, CMYK with three,
  // indexed without a palette, compression 2.
  std::vector<std::vector<uint8_t>> refused = {
      RawPsd(1, 1, 0, {{1}}), RawPsd(1, 1, 7, {{1}}), RawPsd(1, 1, 3, {{1}, {2}}),
      RawPsd(1, 1, 4, {{1}, {2}, {3}}), RawPsd(1, 1, 2, {{1}})};
  std::vector<uint8_t> zip = RawPsd(1, 1, 3, {{1}, {2}, {3}});
  zip[26 + 12 + 1] = 2;
  refused.push_back(zip);
  for (auto& r : refused) EXPECT_FALSE(Decode(r, r.size()).ok);
}

// Headers that pass the header check but announce more than 2^26 pixels,
// and large pictures whose data is missing, are refused before anything
// near their size is allocated.
TEST(Psd, HostileSizesAreRefusedBeforeAllocating) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"PSD 30000 x 30000", Header(1, 3, 30000, 30000, 8, 3)},
      {"PSB 300000 x 300000", Header(2, 3, 300000, 300000, 8, 3)},
      {"PSD 8192 x 8192 raw, no data", Header(1, 5, 8192, 8192, 16, 4)},
      {"PSD 8192 x 8192 RLE, no rows", Header(1, 5, 8192, 8192, 8, 3)},
  };
  cases[2].file.insert(cases[2].file.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  cases[3].file.insert(cases[3].file.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  cases[3].file.resize(cases[3].file.size() + 5 * 8192 * 2, 0);  // every row count 0
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = c.file;
    if (f.size() < 40) f.resize(40, 0);
    PsdHeader h;
    EXPECT_TRUE(ParsePsdHeader(f.data(), f.size(), &h));
    AllocWatch watch;
    EXPECT_FALSE(Decode(f, f.size()).ok);
    EXPECT_LE(watch.largest(), f.size());
  }
}

TEST(Psd, EveryPrefixFailsCleanly) {
  for (const char* name : {"rgba-rle.psd", "rgba-none.psb", "palette-rle.psd"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = ReadAll(DataDir("psd") + "/" + name);
    ASSERT_FALSE(file.empty());
    for (size_t n = 0; n < file.size(); n++) {
      Decoded d = Decode(file, n);
      if (d.ok) {
        EXPECT_EQ(d.rgba.size(), size_t(d.w) * size_t(d.h) * 4);
      }
    }
    // The full file decodes; one byte fewer loses the last row.
    EXPECT_TRUE(Decode(file, file.size()).ok);
    EXPECT_FALSE(Decode(file, file.size() - 1).ok);
  }
}
