// The TGA reader: ImageMagick's and PIL's files of every type, raw and
// run-length, against PIL's pixels; the header checks with their texts;
// origins, 16-bit pixels, colour maps, short data; and a hostile size
// refused before the unpacking buffer exists.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "VTgaFile.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

std::vector<uint8_t> Tga(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor,
                         const std::vector<uint8_t>& data, uint8_t mapType = 0, uint16_t mapStart = 0,
                         uint16_t mapLength = 0, uint8_t mapDepth = 0, uint8_t idLength = 0) {
  std::vector<uint8_t> f(18, 0);
  f[0] = idLength;
  f[1] = mapType;
  f[2] = type;
  wire::SetLe16(f, 3, mapStart);
  wire::SetLe16(f, 5, mapLength);
  f[7] = mapDepth;
  wire::SetLe16(f, 12, w);
  wire::SetLe16(f, 14, h);
  f[16] = depth;
  f[17] = descriptor;
  f.resize(18 + idLength, 'i');
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& f) {
  VTgaFile tga;
  EXPECT_TRUE(tga.LoadFromMemory(f.data(), f.size())) << tga.ErrorText().Data();
  return ToVec(tga.DecodePixels());
}

}  // namespace

TEST(Tga, FixturesDecodeToPilsPixels) {
  for (const Fixture& x : Fixtures("tga")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("tga"));
    VTgaFile tga;
    EXPECT_TRUE(tga.ProbeMemory(file.data(), file.size()));
    ASSERT_TRUE(tga.LoadFromMemory(file.data(), file.size())) << tga.ErrorText().Data();
    EXPECT_EQ(tga.header.width, x.width);
    EXPECT_EQ(tga.header.height, x.height);
    EXPECT_EQ(ToVec(tga.DecodePixels()), ReadAll(x.Sibling("tga", ".rgba")));
    EXPECT_EQ(ToVec(tga.SaveToBuffer()), file);
  }
}

TEST(Tga, HeaderChecksFailWithTheirCodeAndText) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int code;
    const char* text;
  } cases[] = {
      {"17 bytes", std::vector<uint8_t>(17, 0), 3, "TGA needs ≥ 18-byte header"},
      {"type 8", Tga(8, 1, 1, 24, 0, {}), 5, "TGA header parse failed"},
      {"type 4", Tga(4, 1, 1, 24, 0, {}), 5, "TGA header parse failed"},
      {"colour-map type 2", Tga(2, 1, 1, 24, 0, {}, 2), 5, "TGA header parse failed"},
      {"type 1 without a map", Tga(1, 1, 1, 8, 0, {0}), 5, "TGA header parse failed"},
      {"depth 12", Tga(2, 1, 1, 12, 0, {}), 5, "TGA header parse failed"},
      {"width 0", Tga(2, 0, 1, 24, 0, {}), 5, "TGA header parse failed"},
      {"map depth 8", Tga(1, 1, 1, 8, 0, {0}, 1, 0, 2, 8), 5, "TGA header parse failed"},
      {"map cut", Tga(1, 1, 1, 8, 0, {1, 2, 3}, 1, 0, 2, 24), 3, "TGA truncated before pixel data"},
      {"id cut", [] {
         std::vector<uint8_t> v = Tga(2, 1, 1, 24, 0, {}, 0, 0, 0, 0, 9);
         v.resize(20);
         return v;
       }(), 3, "TGA truncated before pixel data"},
  };
  VTgaFile tga;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(tga.LoadFromMemory(c.file.data(), c.file.size()));
    EXPECT_EQ(tga.ErrorCode(), c.code);
    EXPECT_EQ(std::string(tga.ErrorText().Data()), c.text);
    EXPECT_EQ(tga.SaveToBuffer().Size(), 0u);
    EXPECT_EQ(tga.header.width, 0);
  }
  // A type-0 file (no image) loads and decodes to nothing.
  std::vector<uint8_t> none = Tga(0, 0, 0, 8, 0, {});
  ASSERT_TRUE(tga.LoadFromMemory(none.data(), none.size()));
  EXPECT_EQ(tga.DecodePixels().Size(), 0u);
}

TEST(Tga, PixelsOriginsAndColourMaps) {
  const std::vector<uint8_t> two = {1, 2, 3, 4, 5, 6};  // two 24-bit pixels, stored first to last
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"18 bytes, 1 x 1, 24 bits", Tga(2, 1, 1, 24, 0, {}), {0, 0, 0, 255}},
      {"RLE 0x81: two pixels", Tga(10, 2, 1, 24, 0, {0x81, 7, 8, 9}), {9, 8, 7, 255, 9, 8, 7, 255}},
      {"RLE raw packet", Tga(10, 2, 1, 24, 0, {0x01, 1, 2, 3, 4, 5, 6}), {3, 2, 1, 255, 6, 5, 4, 255}},
      {"RLE raw packet cut", Tga(10, 2, 1, 24, 0, {0x01, 1, 2, 3, 4}), {3, 2, 1, 255, 0, 0, 0, 255}},
      {"16 bits 0x7FFF", Tga(2, 1, 1, 16, 0, {0xFF, 0x7F}), {255, 255, 255, 255}},
      {"16 bits 0x0421", Tga(2, 1, 1, 16, 0, {0x21, 0x04}), {8, 8, 8, 255}},
      {"15 bits, bit 15 ignored", Tga(2, 1, 1, 15, 0, {0x00, 0xFC}), {255, 0, 0, 255}},
      {"32 bits", Tga(2, 1, 1, 32, 0, {1, 2, 3, 4}), {3, 2, 1, 4}},
      {"32 bits cut: alpha 0", Tga(2, 1, 1, 32, 0, {1, 2}), {0, 2, 1, 0}},
      {"grey", Tga(3, 1, 1, 8, 0, {77}), {77, 77, 77, 255}},
      {"descriptor 0x20: first pixel top", Tga(2, 1, 2, 24, 0x20, two), {3, 2, 1, 255, 6, 5, 4, 255}},
      {"descriptor 0x00: first pixel bottom", Tga(2, 1, 2, 24, 0x00, two), {6, 5, 4, 255, 3, 2, 1, 255}},
      {"descriptor 0x10 like 0x00", Tga(2, 1, 2, 24, 0x10, two), {6, 5, 4, 255, 3, 2, 1, 255}},
      // Entries 5 and 6 (the map starts at 5), then indices 5, 6 and 4.
      {"colour map from index 5", Tga(1, 3, 1, 8, 0x20, {10, 20, 30, 40, 50, 60, 5, 6, 4}, 1, 5, 2, 24),
       {30, 20, 10, 255, 60, 50, 40, 255, 0, 0, 0, 255}},
      {"16-bit colour map: black", Tga(1, 1, 1, 8, 0, {0xFF, 0x7F, 0}, 1, 0, 1, 16), {0, 0, 0, 255}},
      {"32-bit colour map, RLE", Tga(9, 2, 1, 8, 0x20, {1, 2, 3, 4, 0x81, 0}, 1, 0, 1, 32), {3, 2, 1, 4, 3, 2, 1, 4}},
      {"id field skipped", Tga(3, 1, 1, 8, 0, {99}, 0, 0, 0, 0, 5), {99, 99, 99, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.file), c.rgba);
  }
}

TEST(Tga, InfoKeysAndSaving) {
  std::vector<uint8_t> f = Tga(10, 2, 1, 24, 0x20, {0x81, 7, 8, 9});
  VTgaFile tga;
  ASSERT_TRUE(tga.LoadFromMemory(f.data(), f.size()));
  VVariantMap* info = tga.GetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetU32(1), 2u);
  EXPECT_EQ(info->GetU32(2), 1u);
  EXPECT_EQ(info->GetU16(3), 24);
  EXPECT_EQ(info->GetU16(4), 10);
  EXPECT_TRUE(info->GetBool(5));
  EXPECT_TRUE(info->GetBool(6));
  EXPECT_EQ(ToVec(info->GetBytes(7)), f);
  info->Release();
  EXPECT_EQ(ToVec(tga.SaveToBuffer()), f);
  EXPECT_STREQ(tga.FormatName(), "TGA");
  EXPECT_STREQ(tga.MimeType(), "image/x-tga");
  EXPECT_FALSE(tga.ProbeMemory(f.data(), 17));
}

// 65535 x 1025 is more than 2^26 pixels: refused before the unpacking or
// the RGBA buffer is asked for.
TEST(Tga, AHostileSizeIsRefusedBeforeAnyLargeAllocation) {
  for (uint8_t type : {2, 10}) {
    SCOPED_TRACE(int(type));
    std::vector<uint8_t> f = Tga(type, 65535, 1025, 32, 0, {0x81, 1, 2, 3, 4});
    VTgaFile tga;
    ASSERT_TRUE(tga.LoadFromMemory(f.data(), f.size()));
    AllocWatch watch;
    EXPECT_EQ(tga.DecodePixels().Size(), 0u);
    EXPECT_LE(watch.largest(), f.size());
  }
}

// Every strict prefix of every fixture fails with an error or decodes to
// exactly width x height x 4 bytes (missing pixels from zero values).
TEST(Tga, EveryPrefixOfAFixtureIsHandled) {
  ForEachFixturePrefix("tga", [](const Fixture& x, const std::vector<uint8_t>& prefix, size_t n) {
    VTgaFile tga;
    if (!tga.LoadFromMemory(prefix.data(), prefix.size())) {
      EXPECT_NE(tga.ErrorCode(), 0) << n;
      return;
    }
    EXPECT_EQ(tga.DecodePixels().Size(), x.width * x.height * 4) << n;
  });
}
