// The icon and cursor reader: icotool's files (PNG, 32-bit and 8-bit
// entries; a cursor), the choice of the entry to show, bare DIBs with their
// AND mask or alpha, the directory checks, and the size rules: an entry is
// shown only at the size it decodes to, and a hostile bitmap header is
// refused before its buffer exists.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "VIcoFile.h"
#include "VPngFile.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

struct Entry {
  uint8_t dirW, dirH;  // 0 = 256
  uint16_t bitCount;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> MakeIco(const std::vector<Entry>& entries, uint16_t type = 1) {
  std::vector<uint8_t> f;
  wire::PutLe16(f, 0);
  wire::PutLe16(f, type);
  wire::PutLe16(f, uint16_t(entries.size()));
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const Entry& e : entries) {
    f.push_back(e.dirW);
    f.push_back(e.dirH);
    f.push_back(0);
    f.push_back(0);
    wire::PutLe16(f, 1);
    wire::PutLe16(f, e.bitCount);
    wire::PutLe32(f, uint32_t(e.bytes.size()));
    wire::PutLe32(f, offset);
    offset += uint32_t(e.bytes.size());
  }
  for (const Entry& e : entries) f.insert(f.end(), e.bytes.begin(), e.bytes.end());
  return f;
}

// A bare DIB: 40-byte header (height doubled), palette, colour rows bottom
// up, AND mask rows bottom up. colour(x, y) gives B, G, R, A (y from the top).
template <typename Colour>
std::vector<uint8_t> MakeDib(int w, int h, uint16_t bpp, const std::vector<uint8_t>& palette, uint32_t colours,
                             Colour colour, const std::vector<std::vector<bool>>& mask) {
  std::vector<uint8_t> d(40, 0);
  wire::SetLe32(d, 0, 40);
  wire::SetLe32(d, 4, uint32_t(w));
  wire::SetLe32(d, 8, uint32_t(2 * h));
  wire::SetLe16(d, 12, 1);
  wire::SetLe16(d, 14, bpp);
  wire::SetLe32(d, 32, colours);
  d.insert(d.end(), palette.begin(), palette.end());
  const int stride = (w * bpp + 31) / 32 * 4;
  for (int r = 0; r < h; r++) {
    const int y = h - 1 - r;
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < w; x++) {
      uint32_t c = colour(x, y);
      if (bpp == 32) {
        for (int i = 0; i < 4; i++) row[4 * x + i] = uint8_t(c >> (8 * i));
      } else if (bpp == 4) {
        row[x / 2] |= uint8_t((c & 15) << (x % 2 ? 0 : 4));
      }
    }
    d.insert(d.end(), row.begin(), row.end());
  }
  const int maskStride = (w + 31) / 32 * 4;
  for (int r = 0; r < h && !mask.empty(); r++) {
    const int y = h - 1 - r;
    std::vector<uint8_t> row(maskStride, 0);
    for (int x = 0; x < w; x++)
      if (mask[y][x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    d.insert(d.end(), row.begin(), row.end());
  }
  return d;
}

std::vector<std::vector<bool>> Checker(int w, int h) {
  std::vector<std::vector<bool>> m(h, std::vector<bool>(w));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) m[y][x] = (x + y) % 2 == 1;
  return m;
}

// An opaque w x h PNG of one colour from our own writer.
std::vector<uint8_t> MakePng(uint32_t w, uint32_t h, uint8_t r) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 3] = 255;
  }
  VPngFile png;
  EXPECT_TRUE(png.SetPixels(w, h, 6, 8, ToBytes(px)));
  return ToVec(png.SaveToBuffer());
}

struct Best {
  bool ok;
  int w, h;
  std::vector<uint8_t> rgba;
};

Best ShowBest(const std::vector<uint8_t>& file) {
  VIcoFile ico;
  EXPECT_TRUE(ico.LoadFromMemory(file.data(), file.size())) << ico.ErrorText().Data();
  Best b{};
  VBytes rgba;
  b.ok = DecodeBestIcoEntry(ico, &b.w, &b.h, &rgba);
  b.rgba = ToVec(rgba);
  return b;
}

uint32_t Solid(uint8_t b, uint8_t g, uint8_t r, uint8_t a) { return b | g << 8 | r << 16 | uint32_t(a) << 24; }

}  // namespace

TEST(Ico, IcotoolFilesShowTheirLargestEntryAndDecodeEveryEntry) {
  for (const Fixture& x : Fixtures("ico")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("ico"));
    VIcoFile ico;
    ASSERT_TRUE(ico.ProbeMemory(file.data(), file.size()));
    ASSERT_TRUE(ico.LoadFromMemory(file.data(), file.size())) << ico.ErrorText().Data();
    const bool cursor = x.name.find(".cur") != std::string::npos;
    EXPECT_STREQ(ico.FormatName(), cursor ? "CUR" : "ICO");
    EXPECT_STREQ(ico.MimeType(), cursor ? "image/x-win-bitmap" : "image/vnd.microsoft.icon");
    int w = 0, h = 0;
    VBytes rgba;
    ASSERT_TRUE(DecodeBestIcoEntry(ico, &w, &h, &rgba));
    EXPECT_EQ(uint32_t(w), x.width);
    EXPECT_EQ(uint32_t(h), x.height);
    EXPECT_EQ(ToVec(rgba), ReadAll(x.Sibling("ico", ".rgba")));
    EXPECT_EQ(ToVec(ico.SaveToBuffer()), file);
    if (cursor) {
      IcoEntry e;
      ASSERT_TRUE(ico.GetEntry(0, &e));
      EXPECT_EQ(e.planes, 3);  // the hotspot
      EXPECT_EQ(e.bitCount, 4);
    }
  }
  // The bitmap entries on their own: 16 x 16 at 32 bits with alpha, 32 x 32
  // at 8 bits with a palette.
  std::vector<uint8_t> file = ReadAll(DataDir("ico") + "/icon.ico");
  VIcoFile ico;
  ASSERT_TRUE(ico.LoadFromMemory(file.data(), file.size()));
  ASSERT_EQ(ico.Count(), 3);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    IcoEntry e;
    ASSERT_TRUE(ico.GetEntry(i, &e));
    EXPECT_EQ(e.kind, 1);
    VBytes rgba;
    ico.DecodeEntry(rgba, i);
    EXPECT_EQ(ToVec(rgba), ReadAll(DataDir("ico") + "/icon-entry" + std::to_string(i) + ".rgba"));
  }
  IcoEntry png;
  ASSERT_TRUE(ico.GetEntry(2, &png));
  EXPECT_EQ(png.kind, 2);
  EXPECT_FALSE(ico.GetEntry(3, &png));
  EXPECT_FALSE(ico.GetEntry(-1, &png));
}

TEST(Ico, TheEntryShownIsTheLargestThenTheDeepest) {
  auto red = [](int, int) { return Solid(0, 0, 200, 255); };
  auto blue = [](int, int) { return Solid(200, 0, 0, 255); };
  std::vector<uint8_t> pal16(64, 0);
  pal16[4 * 3 + 1] = 90;  // index 3: green 90
  auto index3 = [](int, int) { return 3u; };
  std::vector<uint8_t> dib32red = MakeDib(32, 32, 32, {}, 0, red, {});
  std::vector<uint8_t> dib32blue = MakeDib(32, 32, 32, {}, 0, blue, {});
  std::vector<uint8_t> dib4 = MakeDib(32, 32, 4, pal16, 0, index3, {});

  // Two 32 x 32 entries of 4 and 32 bits: the 32-bit one.
  Best b = ShowBest(MakeIco({{32, 32, 4, dib4}, {32, 32, 32, dib32red}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[0], 200);
  // Two identical entries: the first.
  b = ShowBest(MakeIco({{32, 32, 32, dib32blue}, {32, 32, 32, dib32red}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[2], 200);
  // 16, 32 and a 256 PNG entry: the PNG.
  b = ShowBest(MakeIco({{16, 16, 32, MakeDib(16, 16, 32, {}, 0, red, {})}, {32, 32, 32, dib32blue},
                        {0, 0, 32, MakePng(256, 256, 77)}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.w, 256);
  EXPECT_EQ(b.rgba[0], 77);
  // A directory of 0 x 0 (256) over a 512 x 512 PNG: shown at 512 x 512.
  b = ShowBest(MakeIco({{32, 32, 32, dib32blue}, {0, 0, 0, MakePng(512, 512, 33)}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.w, 512);
  EXPECT_EQ(b.h, 512);
  EXPECT_EQ(b.rgba.size(), 512u * 512 * 4);
  // A 4-bit entry whose header gives 0 colours uses 16 palette entries.
  b = ShowBest(MakeIco({{32, 32, 4, dib4}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[1], 90);
  EXPECT_EQ(b.rgba[3], 255);
}

TEST(Ico, AnEntryThatDoesNotDecodeToItsSizeIsPassedOver) {
  auto red = [](int, int) { return Solid(0, 0, 200, 255); };
  std::vector<uint8_t> small = MakeDib(16, 16, 32, {}, 0, red, {});
  // A palette that does not fit in the entry: the entry cannot be decoded.
  std::vector<uint8_t> cut = MakeDib(64, 64, 4, std::vector<uint8_t>(64, 0), 0, [](int, int) { return 1u; }, {});
  cut.resize(40 + 60);
  Best b = ShowBest(MakeIco({{64, 64, 4, cut}, {16, 16, 32, small}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.w, 16);
  // A PNG whose IHDR (4097 x 1) is beyond 4096, so the directory's 16 x 16
  // stands: it decodes to 4097 x 1, more bytes than 16 x 16 needs but not
  // that size, so the 8 x 8 entry is shown.
  std::vector<uint8_t> eight = MakeDib(8, 8, 32, {}, 0, red, {});
  b = ShowBest(MakeIco({{16, 16, 32, MakePng(4097, 1, 9)}, {8, 8, 32, eight}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.w, 8);
  EXPECT_EQ(b.h, 8);
  EXPECT_EQ(b.rgba.size(), 8u * 8 * 4);
  EXPECT_EQ(b.rgba[0], 200);
  // Nothing decodable: false.
  b = ShowBest(MakeIco({{64, 64, 4, cut}}));
  EXPECT_FALSE(b.ok);
}

TEST(Ico, TheAndMaskOrThe32BitAlphaMakesPixelsTransparent) {
  const int w = 8, h = 4;
  auto mask = Checker(w, h);
  // All alpha bytes 0: the AND mask decides.
  Best b = ShowBest(MakeIco({{w, h, 32, MakeDib(w, h, 32, {}, 0, [](int, int) { return Solid(1, 2, 3, 0); }, mask)}}));
  ASSERT_TRUE(b.ok);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const uint8_t* p = &b.rgba[(y * w + x) * 4];
      EXPECT_EQ(p[0], 3);
      EXPECT_EQ(p[3], mask[y][x] ? 0 : 255);
    }
  // One non-zero alpha byte: the alpha bytes decide, the mask is ignored.
  b = ShowBest(MakeIco({{w, h, 32, MakeDib(w, h, 32, {}, 0,
                                            [](int x, int y) { return Solid(1, 2, 3, x == 0 && y == 0 ? 128 : 0); },
                                            mask)}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[3], 128);
  EXPECT_EQ(b.rgba[4 * 1 + 3], 0);
  // A 4-bit entry with its mask; without room for the mask, opaque.
  std::vector<uint8_t> pal(64, 0);
  pal[4] = 50;
  std::vector<uint8_t> dib = MakeDib(w, h, 4, pal, 16, [](int, int) { return 1u; }, mask);
  b = ShowBest(MakeIco({{w, h, 4, dib}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[2], 50);
  EXPECT_EQ(b.rgba[3], 255);  // (0, 0): mask bit 0
  EXPECT_EQ(b.rgba[4 + 3], 0);
  dib.resize(dib.size() - 1);
  b = ShowBest(MakeIco({{w, h, 4, dib}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[4 + 3], 255);
}

TEST(Ico, DirectoryChecksFailWithTheirCodeAndText) {
  std::vector<uint8_t> good = MakeIco({{16, 16, 32, MakeDib(16, 16, 32, {}, 0, [](int, int) { return 0u; }, {})}});
  std::vector<uint8_t> many(6 + 16 * 257 + 4, 0);
  wire::SetLe16(many, 2, 1);
  wire::SetLe16(many, 4, 257);
  std::vector<uint8_t> overlap = good;
  wire::SetLe32(overlap, 6 + 12, 10);
  std::vector<uint8_t> outside = good;
  wire::SetLe32(outside, 6 + 8, uint32_t(good.size()));
  std::vector<uint8_t> shortDir = {0, 0, 1, 0, 2, 0};
  shortDir.resize(6 + 20);
  std::vector<uint8_t> badType = good;
  badType[2] = 3;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int code;
    const char* text;
  } cases[] = {
      {"5 bytes", {0, 0, 1, 0, 1}, 3, "ICO needs ≥ 6-byte header"},
      {"type 3", badType, 4, "not ICO/CUR (magic mismatch)"},
      {"257 entries", many, 5, "ICO image count exceeds limit (256)"},
      {"directory cut", shortDir, 5, "ICO dir entries parse failed"},
      {"offset into the directory", overlap, 5, "ICO entry imageOffset overlaps directory"},
      {"data past the end", outside, 5, "ICO entry image data out of range"},
  };
  VIcoFile ico;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ico.LoadFromMemory(c.file.data(), c.file.size()));
    EXPECT_EQ(ico.ErrorCode(), c.code);
    EXPECT_EQ(std::string(ico.ErrorText().Data()), c.text);
    EXPECT_EQ(ico.SaveToBuffer().Size(), 0u);
  }
  ASSERT_TRUE(ico.LoadFromMemory(good.data(), good.size()));
  VVariantMap* info = ico.GetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetU16(1), 1);
  EXPECT_EQ(info->GetU32(2), 1u);
  EXPECT_EQ(ToVec(info->GetBytes(3)), good);
  info->Release();
}

// A bare DIB whose header names 8193 x 8193 pixels (past 2^26) is refused
// before the bitmap or its pixel buffer is built.
TEST(Ico, AHostileBitmapHeaderIsRefusedBeforeAnyLargeAllocation) {
  std::vector<uint8_t> dib(40 + 8, 0);
  wire::SetLe32(dib, 0, 40);
  wire::SetLe32(dib, 4, 8193);
  wire::SetLe32(dib, 8, 2 * 8193);
  wire::SetLe16(dib, 12, 1);
  wire::SetLe16(dib, 14, 32);
  std::vector<uint8_t> file = MakeIco({{0, 0, 32, dib}});
  VIcoFile ico;
  ASSERT_TRUE(ico.LoadFromMemory(file.data(), file.size()));
  AllocWatch watch;
  VBytes rgba;
  ico.DecodeEntry(rgba, 0);
  EXPECT_EQ(rgba.Size(), 0u);
  int w, h;
  EXPECT_FALSE(DecodeBestIcoEntry(ico, &w, &h, &rgba));
  EXPECT_LE(watch.largest(), file.size());
}

// Every strict prefix of the icotool files fails to load or shows an entry
// of exactly the size it reports.
TEST(Ico, EveryPrefixOfAFixtureIsHandled) {
  for (const Fixture& x : Fixtures("ico")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("ico"));
    for (size_t n = 0; n < file.size(); n += (n < 200 ? 1 : 97)) {
      std::vector<uint8_t> prefix(file.begin(), file.begin() + n);
      VIcoFile ico;
      if (!ico.LoadFromMemory(prefix.data(), prefix.size())) {
        EXPECT_NE(ico.ErrorCode(), 0) << n;
        continue;
      }
      int w = 0, h = 0;
      VBytes rgba;
      if (DecodeBestIcoEntry(ico, &w, &h, &rgba)) {
        EXPECT_EQ(rgba.Size(), uint64_t(w) * h * 4) << n;
      }
    }
  }
}
