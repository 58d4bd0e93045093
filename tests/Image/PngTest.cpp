#include <gtest/gtest.h>
#include <stdio.h>
#include <filesystem>
#include <string>
#include "TestPaths.h"
#include "DeflateTestUtil.h"
#include "ImageFixtureUtil.h"
#include "PngTestUtil.h"
#include "VDecodeImage.h"
#include "VPngFile.h"
#include "VVariantMap.h"
#include "VZlib.h"
#include "WireBytes.h"

using namespace velmo;
using namespace png_test;
using deflate_test::ToVec;

namespace {

VBytes Bytes(const std::vector<uint8_t>& v) { return VBytes(v.data(), (uint32_t)v.size()); }

std::vector<uint8_t> Idat(const std::vector<uint8_t>& raw) {
  return Chunk("IDAT", ToVec(ZlibCompress(raw.data(), (int)raw.size())));
}

std::vector<uint8_t> Iend() { return Chunk("IEND", {}); }

// A grey image of the given depth and width 4, height 1, no filter.
std::vector<uint8_t> GreyRow(uint8_t depth, const std::vector<uint8_t>& row) {
  std::vector<uint8_t> raw = {0};
  raw.insert(raw.end(), row.begin(), row.end());
  return Join({Signature(), Ihdr(4, 1, depth, 0), Idat(raw), Iend()});
}

struct LoadResult {
  bool loaded, decoded;
  int code;
  std::string text;
};

LoadResult LoadAndDecode(const std::vector<uint8_t>& file) {
  VPngFile png;
  LoadResult r{};
  r.loaded = png.LoadFromMemory(file.data(), file.size());
  r.decoded = r.loaded && png.DecodePixels();
  r.code = png.ErrorCode();
  r.text = png.ErrorText().Data();
  return r;
}

std::string TempPath(const char* name) { return std::string(VELMO_BINARY_DIR) + "/png_test_" + name; }

bool FileExists(const std::string& p) {
  FILE* f = fopen(p.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

}  // namespace

TEST(Png, FixturesDecodeToTheirExpectedPixels) {
  auto fixtures = Fixtures();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures in " << FixtureDir();
  int checked = 0;
  for (const Fixture& f : fixtures) {
    if (f.flags.find('v') == std::string::npos) continue;
    std::vector<uint8_t> file = ReadAll(FixtureDir() + "/" + f.name + ".png");
    std::vector<uint8_t> expect = ReadAll(FixtureDir() + "/" + f.name + ".rgba");
    VPngFile png;
    ASSERT_TRUE(png.LoadFromMemory(file.data(), file.size())) << f.name << ": " << png.ErrorText().Data();
    VBytes rgba;
    ASSERT_TRUE(png.ToRgba(rgba)) << f.name << ": " << png.ErrorText().Data();
    EXPECT_EQ(png.Width(), f.width);
    EXPECT_EQ(png.Height(), f.height);
    ASSERT_EQ(ToVec(rgba), expect) << f.name;
    checked++;
  }
  EXPECT_GT(checked, 150);
}

TEST(Png, OnePixelRoundTrip) {
  VPngFile out;
  VBytes px = Bytes({10, 20, 30, 40});
  ASSERT_TRUE(out.SetPixels(1, 1, 6, 8, px));
  VBytes file = out.SaveToBuffer();
  VPngFile in;
  ASSERT_TRUE(in.LoadFromMemory(file.Data(), file.Size()));
  ASSERT_EQ(in.ChunkCount(), 3);
  EXPECT_STREQ(in.ChunkAt(0)->type, "IHDR");
  EXPECT_STREQ(in.ChunkAt(1)->type, "IDAT");
  EXPECT_STREQ(in.ChunkAt(2)->type, "IEND");
  EXPECT_EQ(ToVec(in.ToRgbaBytes()), (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST(Png, RgbRoundTripAndSharedRgba) {
  std::vector<uint8_t> rgb(37 * 11 * 3);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(i * 7 + i / 97);
  VPngFile out;
  ASSERT_TRUE(out.SetPixels(37, 11, 2, 8, Bytes(rgb)));
  VBytes file = out.SaveToBuffer();
  VPngFile in;
  ASSERT_TRUE(in.LoadFromMemory(file.Data(), file.Size()));
  std::vector<uint8_t> rgba = ToVec(in.ToRgbaBytes());
  ASSERT_EQ(rgba.size(), 37u * 11 * 4);
  for (size_t p = 0; p < 37 * 11; p++) {
    ASSERT_EQ(rgba[4 * p], rgb[3 * p]);
    ASSERT_EQ(rgba[4 * p + 1], rgb[3 * p + 1]);
    ASSERT_EQ(rgba[4 * p + 2], rgb[3 * p + 2]);
    ASSERT_EQ(rgba[4 * p + 3], 255);
  }
  // 8-bit RGBA converts without a copy.
  VPngFile rgbaFile;
  std::vector<uint8_t> four(5 * 3 * 4, 9);
  ASSERT_TRUE(rgbaFile.SetPixels(5, 3, 6, 8, Bytes(four)));
  VBytes a;
  ASSERT_TRUE(rgbaFile.ToRgba(a));
  EXPECT_EQ(a.Data(), rgbaFile.Decoded().Data());
}

TEST(Png, SetPixelsRefusalsLeaveTheImage) {
  std::vector<uint8_t> file = GreyRow(8, {1, 2, 3, 4});
  VPngFile png;
  ASSERT_TRUE(png.LoadFromMemory(file.data(), file.size()));
  struct Case {
    uint32_t w, h;
    int type, depth;
    size_t size;
    int code;
    const char* text;
  } cases[] = {
      {0, 1, 6, 8, 0, 8, "width/height must be > 0"},
      {1, 1, 6, 16, 8, 6, "only bitDepth=8 supported in Phase 5"},
      {1, 1, 0, 8, 1, 6, "only RGB(2)/RGBA(6) supported in Phase 5"},
      {9000, 9000, 6, 8, 4, 6, "image dimensions exceed maximum limit (2^26 pixels)"},
      {2, 2, 6, 8, 15, 8, "pixels length mismatch"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px(c.size, 1);
    EXPECT_FALSE(png.SetPixels(c.w, c.h, c.type, c.depth, Bytes(px)));
    EXPECT_EQ(png.ErrorCode(), c.code) << c.text;
    EXPECT_STREQ(png.ErrorText().Data(), c.text);
    EXPECT_TRUE(png.IsLoaded());
    EXPECT_EQ(png.Width(), 4u);
    EXPECT_EQ(ToVec(png.ToRgbaBytes()),
              (std::vector<uint8_t>{1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}));
  }
}

TEST(Png, GreySampleScaling) {
  std::vector<uint8_t> two = GreyRow(2, {0x1b});  // samples 0, 1, 2, 3
  VPngFile a;
  ASSERT_TRUE(a.LoadFromMemory(two.data(), two.size()));
  EXPECT_EQ(ToVec(a.ToRgbaBytes()),
            (std::vector<uint8_t>{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}));
  std::vector<uint8_t> sixteen = GreyRow(16, {0x12, 0x34, 0xff, 0x00, 0x00, 0xff, 0x80, 0x80});
  VPngFile b;
  ASSERT_TRUE(b.LoadFromMemory(sixteen.data(), sixteen.size()));
  EXPECT_EQ(ToVec(b.ToRgbaBytes()), (std::vector<uint8_t>{0x12, 0x12, 0x12, 255, 0xff, 0xff, 0xff, 255,
                                                          0, 0, 0, 255, 0x80, 0x80, 0x80, 255}));
}

TEST(Png, IendOptionalAndDataAfterItDropped) {
  if (Fixtures().empty()) GTEST_SKIP() << "no fixtures";
  std::vector<uint8_t> noEnd = ReadAll(FixtureDir() + "/no_iend_t2_i0.png");
  VPngFile a;
  EXPECT_TRUE(a.LoadFromMemory(noEnd.data(), noEnd.size()));
  std::vector<uint8_t> after = ReadAll(FixtureDir() + "/after_iend_t2_i0.png");
  VPngFile b;
  ASSERT_TRUE(b.LoadFromMemory(after.data(), after.size()));
  VBytes saved = b.SaveToBuffer();
  const size_t trailer = strlen("trailing bytes after IEND");
  ASSERT_EQ(saved.Size(), after.size() - trailer);
  EXPECT_EQ(ToVec(saved), std::vector<uint8_t>(after.begin(), after.end() - trailer));
}

TEST(Png, AllZeroImageUsesFilterNone) {
  std::vector<uint8_t> zeros(23 * 7 * 4, 0);
  VPngFile png;
  ASSERT_TRUE(png.SetPixels(23, 7, 6, 8, Bytes(zeros)));
  const PngChunk* idat = png.FindChunk("IDAT");
  ASSERT_NE(idat, nullptr);
  std::vector<uint8_t> raw = ToVec(ZlibDecompressBytes(idat->data, 0));
  ASSERT_EQ(raw.size(), 7u * (23 * 4 + 1));
  for (int r = 0; r < 7; r++) EXPECT_EQ(raw[(size_t)r * (23 * 4 + 1)], 0) << r;
}

TEST(Png, FilterChoiceKeepsTheSmallestSum) {
  // Row 0: a ramp (Sub wins); row 1: the same ramp (Up wins); row 2: noise-free
  // constant 200 (Sub: first byte 200 -> |-56|, then zeros).
  std::vector<uint8_t> px;
  for (int i = 0; i < 16; i++) px.push_back((uint8_t)(i * 10));
  for (int i = 0; i < 16; i++) px.push_back((uint8_t)(i * 10));
  for (int i = 0; i < 16; i++) px.push_back(200);
  VBytes f = PngFilterImage(Bytes(px), 16, 3, 1);
  ASSERT_EQ(f.Size(), 51u);
  EXPECT_EQ(f.Data()[0], 1);
  EXPECT_EQ(f.Data()[17], 2);
  EXPECT_EQ(f.Data()[34], 1);
  EXPECT_EQ(PngFilterImage(Bytes(px), 16, 2, 1).Size(), 0u);  // size mismatch
  EXPECT_EQ(PngFilterImage(Bytes(px), 0, 3, 1).Size(), 0u);
  EXPECT_EQ(PaethPredictor(10, 20, 15), 15);
  EXPECT_EQ(PaethPredictor(10, 20, 10), 20);
}

// The filter choice written out plainly, byte by byte.
std::vector<uint8_t> ReferenceFilter(const std::vector<uint8_t>& px, int n, int rows, int unit) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> zero(n, 0);
  for (int r = 0; r < rows; r++) {
    const uint8_t* cur = px.data() + (size_t)r * n;
    const uint8_t* up = r ? cur - n : zero.data();
    std::vector<uint8_t> best;
    long bestScore = -1;
    int bestType = 0;
    for (int t = 0; t < 5; t++) {
      std::vector<uint8_t> f(n);
      long score = 0;
      for (int i = 0; i < n; i++) {
        int a = i >= unit ? cur[i - unit] : 0, b = up[i], c = i >= unit ? up[i - unit] : 0;
        int pred = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : PaethPredictor(a, b, c);
        f[i] = (uint8_t)(cur[i] - pred);
        score += f[i] < 128 ? f[i] : 256 - f[i];
      }
      if (bestScore < 0 || score < bestScore) {
        bestScore = score;
        best = f;
        bestType = t;
      }
    }
    out.push_back((uint8_t)bestType);
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

TEST(Png, FilterImageMatchesThePlainRule) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 300; trial++) {
    int unit = 1 + (int)(rng() % 8);
    int n = unit * (1 + (int)(rng() % 70));
    int rows = 1 + (int)(rng() % 6);
    std::vector<uint8_t> px((size_t)n * rows);
    int mode = trial % 3;
    for (size_t i = 0; i < px.size(); i++)
      px[i] = mode == 0 ? (uint8_t)rng() : mode == 1 ? (uint8_t)(i * (trial % 7) + rng() % 3) : (uint8_t)((i / n) * 40 + (i % n) * 3);
    VBytes f = PngFilterImage(Bytes(px), n, rows, unit);
    ASSERT_EQ(ToVec(f), ReferenceFilter(px, n, rows, unit)) << "unit " << unit << " n " << n;
  }
}

TEST(Png, BadFilesGiveTheirCodeAndText) {
  std::vector<uint8_t> row3 = {0, 1, 2, 3};  // one RGB pixel, filter 0
  std::vector<uint8_t> good = Join({Signature(), Ihdr(1, 1, 8, 2), Idat(row3), Iend()});
  std::vector<uint8_t> badCrc = Join({Signature(), Ihdr(1, 1, 8, 2), Chunk("tEXt", {'a', 0, 'b'}), Idat(row3), Iend()});
  badCrc[8 + 25 + 8 + 3] ^= 1;  // last CRC byte of the tEXt chunk
  std::vector<uint8_t> truncated = good;
  truncated.resize(8 + 25 + 10);
  std::vector<uint8_t> longChunk = Join({Signature(), Ihdr(1, 1, 8, 2)});
  wire::PutBe32(longChunk, 0x80000000u);
  longChunk.insert(longChunk.end(), {'I', 'D', 'A', 'T', 0, 0, 0, 0});
  std::vector<uint8_t> ihdr12 = Join({Signature(), Chunk("IHDR", std::vector<uint8_t>(12, 1)), Idat(row3), Iend()});
  std::vector<uint8_t> filter5 = {5, 1, 2, 3};
  std::vector<uint8_t> tooMany = {0, 1, 2, 3, 4};
  std::vector<uint8_t> tooFew = {0, 1, 2};
  std::vector<uint8_t> pal = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool loads;
    int code;
    const char* text;
  } cases[] = {
      {"signature", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 4, "not a PNG (signature mismatch)"},
      {"too small", Join({Signature(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}), false, 3, "PNG too small for sig + IEND"},
      {"bad CRC in an ancillary chunk", badCrc, false, 5, "chunk CRC32 mismatch"},
      {"IHDR only", Join({Signature(), Ihdr(1, 1, 8, 2)}), false, 5, "first chunk must be IHDR"},
      {"IDAT first", Join({Signature(), Idat(row3), Ihdr(1, 1, 8, 2), Iend()}), false, 5, "first chunk must be IHDR"},
      {"truncated chunk", truncated, false, 5, "chunk data truncated"},
      {"header truncated", Join({Signature(), Ihdr(1, 1, 8, 2), {0, 0, 0}}), false, 5, "chunk header truncated"},
      {"length bit 31", longChunk, false, 6, "chunk length > 2^31 (spec violation)"},
      {"IHDR 12 bytes", ihdr12, false, 5, "IHDR must be 13 bytes"},
      {"width 0", Join({Signature(), Ihdr(0, 1, 8, 2), Idat(row3), Iend()}), false, 5, "IHDR width/height cannot be 0"},
      {"width 2^30 + 1", Join({Signature(), Ihdr((1u << 30) + 1, 1, 8, 2), Idat(row3), Iend()}), false, 6, "width/height > 2^30"},
      {"bad depth", Join({Signature(), Ihdr(1, 1, 4, 2), Idat(row3), Iend()}), false, 6,
       "invalid ColorType × BitDepth combination (PNG spec Table 11.1)"},
      {"colour type 5", Join({Signature(), Ihdr(1, 1, 8, 5), Idat(row3), Iend()}), false, 6,
       "invalid ColorType × BitDepth combination (PNG spec Table 11.1)"},
      {"interlace 2", Join({Signature(), Ihdr(1, 1, 8, 2, 2), Idat(row3), Iend()}), false, 6, "interlaceMethod must be 0 or 1"},
      {"no IDAT", Join({Signature(), Ihdr(1, 1, 8, 2), Iend()}), false, 5, "no IDAT chunk (PNG spec requires pixel data)"},
      {"PLTE in grey", Join({Signature(), Ihdr(1, 1, 8, 0), Chunk("PLTE", {1, 2, 3}), Idat({0, 1}), Iend()}), false, 6,
       "PLTE not allowed for grayscale (colorType 0/4)"},
      {"PLTE size", Join({Signature(), Ihdr(1, 1, 8, 3), Chunk("PLTE", {1, 2, 3, 4}), Idat({0, 0}), Iend()}), false, 6,
       "PLTE size invalid (1..256 RGB triplets)"},
      {"PLTE beyond depth", Join({Signature(), Ihdr(1, 1, 1, 3), Chunk("PLTE", pal), Idat({0, 0}), Iend()}), false, 6,
       "PLTE has more entries than bitDepth allows"},
      {"filter type 5", Join({Signature(), Ihdr(1, 1, 8, 2), Idat(filter5), Iend()}), true, 5,
       "row unfilter failed (length mismatch / bad filter type)"},
      {"one zlib byte too many", Join({Signature(), Ihdr(1, 1, 8, 2), Idat(tooMany), Iend()}), true, 6,
       "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)"},
      {"one zlib byte too few", Join({Signature(), Ihdr(1, 1, 8, 2), Idat(tooFew), Iend()}), true, 5,
       "row unfilter failed (length mismatch / bad filter type)"},
      {"interlaced byte too many", Join({Signature(), Ihdr(1, 1, 8, 2, 1), Idat(tooMany), Iend()}), true, 6,
       "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)"},
      {"interlaced filter 5", Join({Signature(), Ihdr(1, 1, 8, 2, 1), Idat(filter5), Iend()}), true, 5,
       "Adam7: 子图 unfilter 失败"},
      {"interlaced too few", Join({Signature(), Ihdr(2, 1, 8, 2, 1), Idat(tooMany), Iend()}), true, 5,
       "Adam7: IDAT 数据不够这一遍用"},
      {"not zlib", Join({Signature(), Ihdr(1, 1, 8, 2), Chunk("IDAT", {1, 2, 3, 4, 5, 6, 7}), Iend()}), true, 6,
       "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)"},
      {"huge interlaced header", Join({Signature(), Ihdr(30000, 30000, 8, 6, 1), Idat(row3), Iend()}), true, 6,
       "decoded pixel size exceeds 1GB limit or zero"},
      {"huge plain header", Join({Signature(), Ihdr(30000, 30000, 8, 6, 0), Idat(row3), Iend()}), true, 6,
       "decoded pixel size exceeds 1GB limit or zero"},
  };
  for (const Case& c : cases) {
    LoadResult r = LoadAndDecode(c.file);
    EXPECT_EQ(r.loaded, c.loads) << c.what;
    EXPECT_FALSE(r.decoded) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
  }
  EXPECT_TRUE(LoadAndDecode(good).decoded);
}

TEST(Png, InterlacedBombFailsAtTheExactSize) {
  // 64x64 RGBA, interlaced: 16,640 bytes of scanlines expected, 100 MiB inside.
  std::vector<uint8_t> zeros(100u << 20, 0);
  VBytes z = ZlibCompressLevel(zeros.data(), (int)zeros.size(), 1);
  zeros = std::vector<uint8_t>();
  std::vector<uint8_t> file = Join({Signature(), Ihdr(64, 64, 8, 6, 1), Chunk("IDAT", ToVec(z)), Iend()});
  LoadResult r = LoadAndDecode(file);
  EXPECT_TRUE(r.loaded);
  EXPECT_FALSE(r.decoded);
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.text, "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)");
}

TEST(Png, ProbeAndSignature) {
  std::vector<uint8_t> file = GreyRow(8, {1, 2, 3, 4});
  VPngFile png;
  EXPECT_TRUE(png.ProbeMemory(file.data(), file.size()));
  EXPECT_FALSE(png.ProbeMemory(file.data(), 44));
  EXPECT_TRUE(IsPngSignature(file.data(), 8));
  EXPECT_FALSE(IsPngSignature(file.data(), 7));
  EXPECT_FALSE(png.ProbeBuffer(VBytes()));
  EXPECT_TRUE(png.ProbeBuffer(Bytes(file)));
  EXPECT_STREQ(png.FormatName(), "PNG");
  EXPECT_STREQ(png.MimeType(), "image/png");
  EXPECT_FALSE(png.DecodePixels());
  EXPECT_EQ(png.ErrorCode(), 1);
  EXPECT_STREQ(png.ErrorText().Data(), "VPngFile not loaded");
}

TEST(Png, InfoMap) {
  std::vector<uint8_t> file = Join({Signature(), Ihdr(4, 1, 2, 3, 0), Chunk("PLTE", {1, 2, 3, 4, 5, 6}),
                                    Idat({0, 0x1b}), Iend()});
  VPngFile png;
  ASSERT_TRUE(png.LoadFromMemory(file.data(), file.size()));
  VVariantMap* info = png.GetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetU32(1), 4u);
  EXPECT_EQ(info->GetU32(2), 1u);
  EXPECT_EQ(info->GetU16(3), 2);
  EXPECT_EQ(info->GetU16(4), 3);
  EXPECT_EQ(info->GetU16(7), 0);
  EXPECT_EQ(info->GetU32(8), 4u);
  EXPECT_EQ(info->GetBytes(9).Size(), 13u);
  EXPECT_EQ(ToVec(info->GetBytes(101)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_STREQ(info->GetString(201).Data(), "PLTE");
  EXPECT_STREQ(info->GetString(203).Data(), "IEND");
  info->Release();
  // Indices 2 and 3 lie beyond the two palette entries.
  EXPECT_EQ(ToVec(png.ToRgbaBytes()), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ImageFile, BaseLoadingAndSaving) {
  VPngFile png;
  EXPECT_FALSE(png.LoadFromBuffer(VBytes()));
  EXPECT_EQ(png.ErrorCode(), 2);
  EXPECT_STREQ(png.ErrorText().Data(), "buffer is empty");
  EXPECT_FALSE(png.IsLoaded());
  // A successful load clears the previous error.
  std::vector<uint8_t> file = GreyRow(8, {9, 8, 7, 6});
  ASSERT_TRUE(png.Load(Bytes(file)));
  EXPECT_EQ(png.ErrorCode(), 0);
  EXPECT_STREQ(png.ErrorText().Data(), "");
  EXPECT_EQ(ToVec(png.SaveToBuffer()), file);
}

TEST(ImageFile, FilesSavedThroughATemporaryName) {
  VPngFile png;
  EXPECT_FALSE(png.LoadFromFile(VString("")));
  EXPECT_EQ(png.ErrorCode(), 8);
  EXPECT_STREQ(png.ErrorText().Data(), "invalid file path");
  std::string missing = TempPath("missing.png");
  remove(missing.c_str());
  EXPECT_FALSE(png.LoadFromFile(VString(missing.c_str())));
  EXPECT_EQ(png.ErrorCode(), 2);
  EXPECT_STREQ(png.ErrorText().Data(), "file not found or empty");

  // Never loaded: nothing is written.
  std::string target = TempPath("saved.png");
  remove(target.c_str());
  EXPECT_FALSE(png.SaveToFile(VString(target.c_str())));
  EXPECT_FALSE(png.SaveToFile(VString("")));
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(FileExists(target + ".tmp"));

  std::vector<uint8_t> file = GreyRow(8, {9, 8, 7, 6});
  ASSERT_TRUE(png.Load(Bytes(file)));
  ASSERT_TRUE(png.SaveToFile(VString(target.c_str())));
  EXPECT_FALSE(FileExists(target + ".tmp"));
  VPngFile back;
  ASSERT_TRUE(back.LoadFromFile(VString(target.c_str())));
  EXPECT_EQ(ToVec(back.SaveToBuffer()), file);
  // Saving again replaces the file.
  std::vector<uint8_t> other = GreyRow(8, {1, 1, 1, 1});
  ASSERT_TRUE(png.Load(Bytes(other)));
  ASSERT_TRUE(png.SaveToFile(VString(target.c_str())));
  ASSERT_TRUE(back.LoadFromFile(VString(target.c_str())));
  EXPECT_EQ(ToVec(back.SaveToBuffer()), other);
  remove(target.c_str());

  // A rename that fails (onto a folder that holds a file) leaves no ".tmp".
  std::string folder = TempPath("folder.png");
  std::filesystem::create_directories(folder);
  FILE* keep = fopen((folder + "/keep").c_str(), "wb");
  if (keep) fclose(keep);
  EXPECT_FALSE(png.SaveToFile(VString(folder.c_str())));
  EXPECT_FALSE(FileExists(folder + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::remove_all(folder);
}

// Files of a hundred bytes whose headers claim up to 1 GiB of scanlines:
// they fail on their missing rows without any allocation near the claim,
// through the class and through the decoding entry.
TEST(Png, FilesClaimingHugePicturesAllocateLittle) {
  int checked = 0;
  for (const Fixture& f : Fixtures()) {
    if (f.flags.find('s') == std::string::npos) continue;
    std::vector<uint8_t> file = ReadAll(FixtureDir() + "/" + f.name + ".png");
    ASSERT_LT(file.size(), 200u) << f.name;
    const bool interlaced = f.name.find("_i1") != std::string::npos;
    {
      image_test::AllocWatch watch;
      VPngFile png;
      ASSERT_TRUE(png.LoadFromMemory(file.data(), file.size())) << f.name;
      EXPECT_FALSE(png.DecodePixels()) << f.name;
      EXPECT_EQ(png.ErrorCode(), 5) << f.name;
      EXPECT_STREQ(png.ErrorText().Data(),
                   interlaced ? "Adam7: IDAT 数据不够这一遍用" : "row unfilter failed (length mismatch / bad filter type)")
          << f.name;
      EXPECT_LE(watch.largest(), 1u << 20) << f.name;
    }
    {
      image_test::AllocWatch watch;
      int w = 0, h = 0;
      VBytes px;
      EXPECT_FALSE(DecodeImage(file.data(), file.size(), VString("png"), &w, &h, &px)) << f.name;
      EXPECT_LE(watch.largest(), 1u << 20) << f.name;
    }
    checked++;
  }
  EXPECT_EQ(checked, 3);
}
