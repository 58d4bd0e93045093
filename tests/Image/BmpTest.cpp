// The BMP reader and writer: ImageMagick's files of every depth and header
// form against their source pixels (cross-checked with PIL when they were
// made), the load checks with their exact texts, pixel rules at the edges,
// the 108-byte header for alpha masks and the size check that comes before
// any pixel buffer.
#include <gtest/gtest.h>
#include <limits.h>
#include "ImageFixtureUtil.h"
#include "VBmpFile.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

// A BMP with a 40-byte info header (or infoSize, zero-padded), then `after`
// (masks, palette), then the pixel bytes.
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, uint16_t bpp, uint32_t compression,
                             const std::vector<uint8_t>& after, const std::vector<uint8_t>& pixels,
                             uint32_t infoSize = 40, uint32_t dataOffset = 0, uint32_t colorsUsed = 0) {
  std::vector<uint8_t> f(14 + infoSize, 0);
  f[0] = 'B';
  f[1] = 'M';
  wire::SetLe32(f, 10, dataOffset ? dataOffset : uint32_t(14 + infoSize + after.size()));
  wire::SetLe32(f, 14, infoSize);
  wire::SetLe32(f, 18, uint32_t(w));
  wire::SetLe32(f, 22, uint32_t(h));
  wire::SetLe16(f, 26, 1);
  wire::SetLe16(f, 28, bpp);
  wire::SetLe32(f, 30, compression);
  wire::SetLe32(f, 46, colorsUsed);
  f.insert(f.end(), after.begin(), after.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  wire::SetLe32(f, 2, uint32_t(f.size()));
  return f;
}

typedef LoadResult Loaded;

Loaded Load(VBmpFile& bmp, const std::vector<uint8_t>& f) { return LoadFrom(bmp, f); }

std::vector<uint8_t> Rgba(std::initializer_list<uint8_t> v) { return std::vector<uint8_t>(v); }

}  // namespace

TEST(Bmp, FixturesDecodeToTheirSourcePixels) {
  for (const Fixture& x : Fixtures("bmp")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("bmp"));
    ASSERT_FALSE(file.empty());
    VBmpFile bmp;
    EXPECT_TRUE(bmp.ProbeMemory(file.data(), file.size()) || x.expect == "error");
    Loaded r = Load(bmp, file);
    if (x.expect == "error") {
      ExpectFixtureError(r, x);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(uint32_t(bmp.width), x.width);
    EXPECT_EQ(uint32_t(bmp.height < 0 ? -bmp.height : bmp.height), x.height);
    VBytes rgba = bmp.DecodePixels();
    if (x.expect == "empty") {
      EXPECT_EQ(rgba.Size(), 0u);
      continue;
    }
    EXPECT_EQ(ToVec(rgba), ReadAll(x.Sibling("bmp", ".rgba")));
    // Written back and read again, the file shows the same pixels.
    VBytes saved = bmp.SaveToBuffer();
    VBmpFile again;
    ASSERT_TRUE(again.LoadFromMemory(saved.Data(), saved.Size())) << again.ErrorText().Data();
    EXPECT_EQ(ToVec(again.DecodePixels()), ToVec(rgba));
  }
}

TEST(Bmp, LoadChecksFailWithTheirCodeAndText) {
  const std::vector<uint8_t> px3 = {1, 2, 3, 0};
  std::vector<uint8_t> bigInfo = MakeBmp(1, 1, 24, 0, {}, px3);
  wire::SetLe32(bigInfo, 14, 4097);
  std::vector<uint8_t> shortInfo = MakeBmp(1, 1, 24, 0, {}, px3);
  wire::SetLe32(shortInfo, 14, 124);
  std::vector<uint8_t> smallInfo = MakeBmp(1, 1, 24, 0, {}, px3);
  wire::SetLe32(smallInfo, 14, 39);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int code;
    const char* text;
  } cases[] = {
      {"not BM", {'B', 'X', 0, 0}, 4, "not a BMP (missing 'BM' magic)"},
      {"53 bytes", std::vector<uint8_t>(53, 0), 3, "BMP too small for headers"},
      {"info 39", smallInfo, 6, "BITMAPINFOHEADER too small (need >= 40)"},
      {"info 4097", bigInfo, 6, "BITMAPINFOHEADER too large (> 4096 byte)"},
      {"info 124 in 58 bytes", shortInfo, 3, "info header truncated"},
      {"dataOffset 2^31", MakeBmp(1, 1, 24, 0, {}, px3, 40, 0x80000000u), 6, "dataOffset > 2GB"},
      {"dataOffset 50", MakeBmp(1, 1, 24, 0, {}, px3, 40, 50), 6, "dataOffset overlaps headers"},
      {"width 0", MakeBmp(0, 1, 24, 0, {}, px3), 6, "width invalid (must be 1..2^30)"},
      {"width 2^30+1", MakeBmp((1 << 30) + 1, 1, 24, 0, {}, px3), 6, "width invalid (must be 1..2^30)"},
      {"height 0", MakeBmp(1, 0, 24, 0, {}, px3), 6, "height invalid (0 / INT_MIN / > 2^30)"},
      {"height INT_MIN", MakeBmp(1, INT_MIN, 24, 0, {}, px3), 6, "height invalid (0 / INT_MIN / > 2^30)"},
      {"height 2^30+1", MakeBmp(1, (1 << 30) + 1, 24, 0, {}, px3), 6, "height invalid (0 / INT_MIN / > 2^30)"},
      {"bpp 2", MakeBmp(1, 1, 2, 0, {}, px3), 6, "bpp must be 1/4/8/16/24/32"},
      {"compression 6", MakeBmp(1, 1, 32, 6, {}, px3), 6, "compression must be 0..5"},
      {"bitfields at 24 bits", MakeBmp(1, 1, 24, 3, {}, px3), 6, "BITFIELDS requires bpp=16 or 32"},
      {"RLE8 at 4 bits", MakeBmp(1, 1, 4, 1, {}, px3), 6, "RLE8 requires bpp=8"},
      {"RLE4 at 8 bits", MakeBmp(1, 1, 8, 2, {}, px3), 6, "RLE4 requires bpp=4"},
      {"masks cut", MakeBmp(1, 1, 16, 3, {}, {1, 2, 3, 4, 5, 6, 7, 8}, 40, 54), 3, "BITFIELDS masks truncated"},
      {"bit fields at 58", MakeBmp(1, 1, 16, 3, std::vector<uint8_t>(12, 0xFF), {1, 2, 3, 4}, 40, 58), 6,
       "dataOffset overlaps BITFIELDS masks"},
      {"65537 colours", MakeBmp(1, 1, 8, 0, {}, px3, 40, 0, 65537), 6, "colorsUsed too large (> 65536)"},
      {"palette cut", MakeBmp(1, 1, 8, 0, std::vector<uint8_t>(12, 0), {}, 40, 0, 4), 3, "palette truncated"},
      {"no pixel bytes", MakeBmp(1, 1, 24, 0, {}, {}), 3, "pixel data missing"},
      {"offset past the end", MakeBmp(1, 1, 24, 0, {}, px3, 40, 5000), 3, "pixel data missing"},
  };
  cases[1].file[0] = 'B';
  cases[1].file[1] = 'M';
  std::vector<uint8_t> planes = MakeBmp(1, 1, 24, 0, {}, px3);
  wire::SetLe16(planes, 26, 2);
  VBmpFile bmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r = Load(bmp, c.file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(bmp.IsLoaded());
  }
  Loaded r = Load(bmp, planes);
  EXPECT_EQ(r.text, "planes must be 1 (BMP spec)");
  EXPECT_FALSE(bmp.LoadFromMemory(nullptr, 10));
  EXPECT_EQ(std::string(bmp.ErrorText().Data()), "null or empty buffer");
  EXPECT_EQ(bmp.ErrorCode(), 4);
  // A later good load clears the error.
  ASSERT_TRUE(Load(bmp, MakeBmp(1, 1, 24, 0, {}, px3)).ok);
  EXPECT_EQ(bmp.ErrorCode(), 0);
  EXPECT_EQ(std::string(bmp.ErrorText().Data()), "");
}

TEST(Bmp, PixelRulesAtTheEdges) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint8_t> rgba;
  } cases[] = {
      // One 24-bit pixel: the 4-byte row is cut to the 3 bytes present.
      {"one short row", MakeBmp(1, 1, 24, 0, {}, {10, 20, 30}), Rgba({30, 20, 10, 255})},
      // Top-down: the first stored row is on top.
      {"height -2", MakeBmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), Rgba({3, 2, 1, 255, 6, 5, 4, 255})},
      {"height 2", MakeBmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), Rgba({6, 5, 4, 255, 3, 2, 1, 255})},
      {"32-bit RGB with alpha bytes 0", MakeBmp(1, 1, 32, 0, {}, {7, 8, 9, 0}), Rgba({9, 8, 7, 255})},
      {"16-bit 0x7FFF", MakeBmp(1, 1, 16, 0, {}, {0xFF, 0x7F, 0, 0}), Rgba({255, 255, 255, 255})},
      {"16-bit 0x0421", MakeBmp(1, 1, 16, 0, {}, {0x21, 0x04, 0, 0}), Rgba({8, 8, 8, 255})},
      // A palette of 3 entries and index 200: transparent black.
      {"index beyond palette", MakeBmp(2, 1, 8, 0, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}, {200, 2, 0, 0}, 40, 0, 3),
       Rgba({0, 0, 0, 0, 9, 8, 7, 255})},
      // 1-bit indices from the most significant bit; 4-bit high nibble first.
      {"1 bit", MakeBmp(3, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0}, {0xA0, 0, 0, 0}),
       Rgba({255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255})},
      {"4 bits, 0 colours = 16", MakeBmp(2, 1, 4, 0, std::vector<uint8_t>(64, 0x11), {0x0F, 0, 0, 0}),
       Rgba({0x11, 0x11, 0x11, 255, 0x11, 0x11, 0x11, 255})},
      // Rows the data does not reach come out transparent black.
      {"missing rows", MakeBmp(1, 3, 24, 0, {}, {1, 2, 3, 0}), Rgba({0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 1, 255})},
      // Bit fields: a 3-bit and a 1-bit channel widen by repetition.
      {"odd masks", MakeBmp(1, 1, 16, 3, {0x07, 0, 0, 0, 0x08, 0, 0, 0, 0x30, 0, 0, 0}, {0x25, 0, 0, 0}),
       Rgba({0xB6, 0, 0xAA, 255})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VBmpFile bmp;
    Loaded r = Load(bmp, c.file);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(ToVec(bmp.DecodePixels()), c.rgba);
  }
}

TEST(Bmp, RleAndEmbeddedBitmapsLoadButDoNotDecode) {
  for (uint32_t compression : {1u, 4u, 5u}) {
    SCOPED_TRACE(compression);
    VBmpFile bmp;
    std::vector<uint8_t> f =
        MakeBmp(2, 2, compression == 1 ? 8 : 24, compression, compression == 1 ? std::vector<uint8_t>(1024, 0) : std::vector<uint8_t>{},
                {0, 0, 0, 1});
    wire::SetLe32(f, 34, 4);
    ASSERT_TRUE(Load(bmp, f).ok) << bmp.ErrorText().Data();
    EXPECT_EQ(bmp.DecodePixels().Size(), 0u);
    EXPECT_EQ(bmp.PixelAt(0, 0), 0u);
  }
}

TEST(Bmp, AnAlphaMaskIsWrittenWithA108ByteHeader) {
  // ImageMagick writes 124-byte headers; with an alpha mask the file comes
  // back with 108 bytes, without one (RGB565, also with its masks after a
  // 40-byte header) with 40 bytes and the masks after it.
  struct Case {
    const char* name;
    uint32_t infoSize;
    uint32_t paletteStart;
  } cases[] = {{"argb32.bmp", 108, 122}, {"argb4444.bmp", 108, 122}, {"rgb565.bmp", 40, 66}, {"rgb565-v3.bmp", 40, 66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = ReadAll(DataDir("bmp") + "/" + c.name);
    VBmpFile bmp;
    ASSERT_TRUE(Load(bmp, file).ok);
    std::vector<uint8_t> saved = ToVec(bmp.SaveToBuffer());
    ASSERT_GE(saved.size(), 74u);
    EXPECT_EQ(saved[14] | saved[15] << 8, int(c.infoSize));
    EXPECT_EQ(uint32_t(saved[10] | saved[11] << 8), c.paletteStart);
    if (c.infoSize == 108) {
      EXPECT_EQ(std::string(saved.begin() + 70, saved.begin() + 74), "BGRs");
    }
    EXPECT_EQ(uint32_t(saved[2] | saved[3] << 8 | saved[4] << 16), uint32_t(saved.size()));
  }
  VBmpFile empty;
  EXPECT_EQ(empty.SaveToBuffer().Size(), 0u);
}

TEST(Bmp, InfoKeysProbeAndNames) {
  VBmpFile bmp;
  std::vector<uint8_t> f = MakeBmp(3, -2, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, std::vector<uint8_t>(16, 0));
  ASSERT_TRUE(Load(bmp, f).ok);
  VVariantMap* info = bmp.GetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetU16(1), 0x4D42);
  EXPECT_EQ(info->GetInt(7), 3);
  EXPECT_EQ(info->GetInt(8), -2);
  EXPECT_EQ(info->GetU16(10), 16);
  EXPECT_EQ(info->GetU32(11), 3u);
  EXPECT_EQ(info->GetU32(19), 0xF800u);
  EXPECT_EQ(info->GetU32(20), 0x07E0u);
  EXPECT_EQ(info->GetU32(21), 0x001Fu);
  EXPECT_EQ(info->GetBytes(18).Size(), 16u);
  info->Release();
  EXPECT_STREQ(bmp.FormatName(), "BMP");
  EXPECT_STREQ(bmp.MimeType(), "image/bmp");
  EXPECT_TRUE(bmp.ProbeMemory(f.data(), f.size()));
  EXPECT_FALSE(bmp.ProbeMemory(f.data(), 53));
  EXPECT_TRUE(VBmpFile::IsBmpSignature(f.data(), 2));
  EXPECT_FALSE(VBmpFile::IsBmpSignature(f.data(), 1));
  EXPECT_EQ(bmp.RowStride(), 8u);
}

// 16384 x 16385 names 2^28 + 16384 pixels: past the entry's cap, so the
// decoder refuses before it asks for the 1 GiB buffer or walks the pixels.
TEST(Bmp, AHostileSizeIsRefusedBeforeAnyLargeAllocation) {
  struct Case {
    int32_t w, h;
    uint16_t bpp;
  } cases[] = {{16384, 16385, 32}, {16385, -16384, 32}, {1 << 30, 1, 1}, {8192, 65536, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    std::vector<uint8_t> f = MakeBmp(c.w, c.h, c.bpp, 0, c.bpp == 1 ? std::vector<uint8_t>(8, 0) : std::vector<uint8_t>{}, {0x55});
    VBmpFile bmp;
    AllocWatch watch;
    ASSERT_TRUE(Load(bmp, f).ok) << bmp.ErrorText().Data();
    EXPECT_EQ(bmp.DecodePixels().Size(), 0u);
    EXPECT_LE(watch.largest(), f.size());
  }
}

// Every strict prefix of every fixture either fails with an error or loads
// and decodes to nothing or to exactly width x |height| x 4 bytes.
TEST(Bmp, EveryPrefixOfAFixtureIsHandled) {
  ForEachFixturePrefix("bmp", [](const Fixture& x, const std::vector<uint8_t>& prefix, size_t n) {
    VBmpFile bmp;
    if (!bmp.LoadFromMemory(prefix.data(), prefix.size())) {
      EXPECT_NE(bmp.ErrorCode(), 0) << n;
      return;
    }
    VBytes rgba = bmp.DecodePixels();
    if (rgba.Size()) {
      EXPECT_EQ(rgba.Size(), x.width * x.height * 4) << n;
    }
  });
}
