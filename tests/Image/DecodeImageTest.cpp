// The decoding entry: format sniffing and the name-hint fallback, driving
// each format's class (the result must be the class's own pixels), GIF
// frames on their logical screen, the TIFF / embedded JPEG / camera-RAW
// chain, the progressive flag and the colour steps. A colour step is shown
// to have run by comparing with the decoded pixels passed through the
// converter directly with the data the step should have found. Fixtures:
// tools/gen-decode-fixtures.py (ImageMagick, exiftool) and the format
// folders' own generators.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "AVIF/VAvifFile.h"
#include "VBmpFile.h"
#include "VDecodeImage.h"
#include "VExif.h"
#include "VIccProfile.h"
#include "VIcoFile.h"
#include "VJpegFile.h"
#include "VPngFile.h"
#include "VPsd.h"
#include "VRawPhoto.h"
#include "VTiffFile.h"
#include "VZlib.h"
#include "WebP/VWebpContainer.h"
#include "WebP/VWebpFile.h"

using namespace velmo;
using namespace image_test;

namespace {

struct Image {
  bool ok = false;
  int width = 0, height = 0;
  bool progressive = false;
  std::vector<uint8_t> rgba;
};

Image Decode(const std::vector<uint8_t>& file, const char* hint = "") {
  Image out;
  VBytes px;
  out.ok = DecodeImageEx(file.data(), file.size(), VString(hint), &out.width, &out.height, &px, &out.progressive);
  if (out.ok) out.rgba = ToVec(px);
  return out;
}

std::vector<uint8_t> FileOf(const char* dir, const char* name) {
  std::vector<uint8_t> v = ReadAll(DataDir(dir) + "/" + name);
  EXPECT_FALSE(v.empty()) << dir << "/" << name;
  return v;
}

std::vector<uint8_t> Bytes(const std::string& s, size_t size = 0) {
  std::vector<uint8_t> v(s.begin(), s.end());
  if (v.size() < size) v.resize(size, 0);
  return v;
}

std::vector<uint8_t> JpegPixels(const std::vector<uint8_t>& file, int* w, int* h) {
  VJpegFile jpeg;
  VBytes px;
  EXPECT_TRUE(jpeg.LoadFromMemory(file.data(), file.size()) && jpeg.DecodePixels(px));
  *w = jpeg.Width();
  *h = jpeg.Height();
  return ToVec(px);
}

std::vector<uint8_t> PngPixels(const std::vector<uint8_t>& file) {
  VPngFile png;
  VBytes px;
  EXPECT_TRUE(png.LoadFromMemory(file.data(), file.size()) && png.ToRgba(px));
  return ToVec(px);
}

std::vector<uint8_t> Profile() { return FileOf("decode", "adobergb.icc"); }

std::vector<uint8_t> WithProfile(std::vector<uint8_t> px, const std::vector<uint8_t>& profile) {
  EXPECT_TRUE(ApplyIccProfile(profile.data(), profile.size(), px.data(), int64_t(px.size() / 4)));
  return px;
}

std::vector<uint8_t> WithPrimaries(std::vector<uint8_t> px, const float v[8], float gamma) {
  EXPECT_TRUE(ConvertPrimariesToSrgb(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], gamma, px.data(),
                                     int64_t(px.size() / 4)));
  return px;
}

const float kAdobe[8] = {0.3127f, 0.3290f, 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f};

}  // namespace

TEST(DecodeImage, SniffTable) {
  struct Case {
    const char* label;
    std::vector<uint8_t> data;
    int format;
  };
  std::vector<uint8_t> png = FileOf("png", "t2_d8_i0_3x5.png");
  std::vector<uint8_t> riffNotWebp = Bytes(std::string("RIFF\x10\0\0\0AVI <svg>", 17), 40);
  std::vector<uint8_t> svgAt1020(2000, ' '), svgAt1021(2000, ' ');
  memcpy(&svgAt1020[1020], "<SvG", 4);
  memcpy(&svgAt1021[1021], "<sVg", 4);
  const Case cases[] = {
      {"BM plus junk", Bytes("BM\x01\x02\x03", 64), ImageFormat_Bmp},
      {"JPEG", Bytes("\xFF\xD8\xFF\xE0", 16), ImageFormat_Jpeg},
      {"PNG", png, ImageFormat_Png},
      {"89 50 4E 78 skips GIF and QOI", Bytes("\x89PNx", 16), ImageFormat_Unknown},
      {"GIF8", Bytes("GIF89a", 16), ImageFormat_Gif},
      {"GIFX skips QOI", Bytes("GIFX", 16), ImageFormat_Unknown},
      {"qoif", Bytes("qoif", 16), ImageFormat_Qoi},
      {"WebP", Bytes(std::string("RIFF\x10\0\0\0WEBPVP8L", 16), 20), ImageFormat_Webp},
      {"TIFF II", Bytes(std::string("II\x2A\0", 4), 16), ImageFormat_Tiff},
      {"TIFF MM", Bytes(std::string("MM\0\x2A", 4), 16), ImageFormat_Tiff},
      {"CR3", Bytes(std::string("\0\0\0\x18" "ftypcrx ", 12), 24), ImageFormat_Cr3Preview},
      {"RIFF without WEBP reaches CR3", Bytes(std::string("RIFFftypcrx ", 12), 24), ImageFormat_Cr3Preview},
      {"RIFF without WEBP reaches SVG", riffNotWebp, ImageFormat_Svg},
      {"RIFF without WEBP skips TIFF", Bytes("RIFF", 16), ImageFormat_Unknown},
      {"PSD", FileOf("psd", "rgb-none.psd"), ImageFormat_Psd},
      {"ICO", FileOf("ico", "icon.ico"), ImageFormat_Ico},
      {"svg tag at 1020 of 2000", svgAt1020, ImageFormat_Svg},
      {"svg tag at 1021 of 2000", svgAt1021, ImageFormat_Unknown},
      {"14 bytes are never SVG", Bytes("<svg          ", 14), ImageFormat_Unknown},
      {"15 bytes can be SVG", Bytes("<svg           ", 15), ImageFormat_Svg},
      {"3 bytes", Bytes("BM\0"), ImageFormat_Unknown},
      {"nothing", Bytes("", 64), ImageFormat_Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SniffImageFormat(c.data.data(), c.data.size()), c.format) << c.label;
  // Lengths outside 4..2^30 are refused before any byte is read.
  EXPECT_EQ(SniffImageFormat(png.data(), (size_t(1) << 30) + 1), ImageFormat_Unknown);
  int w = 0, h = 0;
  VBytes px;
  EXPECT_FALSE(DecodeImage(png.data(), (size_t(1) << 30) + 1, VString("png"), &w, &h, &px));
  EXPECT_FALSE(DecodeImage(png.data(), 3, VString("png"), &w, &h, &px));
}

TEST(DecodeImage, BitmapMagicDecidesEvenWhenBroken) {
  // "BM" wins even though the rest is a valid PNG: no other format is tried.
  std::vector<uint8_t> png = FileOf("png", "t2_d8_i0_3x5.png");
  png[0] = 'B';
  png[1] = 'M';
  EXPECT_FALSE(Decode(png).ok);
}

TEST(DecodeImage, IcoTestIsStrict) {
  std::vector<uint8_t> ico = FileOf("ico", "icon.ico");
  ASSERT_TRUE(IsIco(ico.data(), ico.size()));
  struct Case {
    const char* label;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"reserved", 0, 1}, {"type 3", 2, 3}, {"count 0", 4, 0}, {"offset inside directory", 18, 6},
      {"offset past end", 21, 0x40},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = ico;
    v[c.at] = c.value;
    if (c.at == 4) v[5] = 0;
    if (c.at == 18) v[19] = v[20] = v[21] = 0;
    EXPECT_FALSE(IsIco(v.data(), v.size())) << c.label;
  }
  EXPECT_FALSE(IsIco(ico.data(), 21));
}

TEST(DecodeImage, NameHints) {
  std::vector<uint8_t> tga = FileOf("tga", "palette.tga");
  ASSERT_EQ(SniffImageFormat(tga.data(), tga.size()), ImageFormat_Unknown);
  EXPECT_TRUE(Decode(tga, ".TGA").ok);
  EXPECT_TRUE(Decode(tga, ".tga").ok);
  EXPECT_FALSE(Decode(tga, "photo.TGA").ok) << "the whole hint must be the extension";
  EXPECT_FALSE(Decode(tga, "tga").ok);
  EXPECT_FALSE(Decode(tga, "").ok);

  for (const char* ext : {".nef", ".cr2", ".cr3", ".dng", ".arw", ".orf", ".rw2", ".DNG", ".Rw2"})
    EXPECT_TRUE(IsRawPhotoExtension(VString(ext))) << ext;
  for (const char* ext : {"", "dng", ".dng ", "x.dng", ".tif", ".raw"})
    EXPECT_FALSE(IsRawPhotoExtension(VString(ext))) << ext;

  // A DNG whose magic number was damaged no longer sniffs; only a camera
  // extension sends it down the TIFF chain, where the RAW reader takes it.
  std::vector<uint8_t> dng = FileOf("raw", "cfa8-bggr.dng");
  std::vector<uint8_t> broken = dng;
  broken[2] = 0x2B;
  EXPECT_EQ(SniffImageFormat(broken.data(), broken.size()), ImageFormat_Unknown);
  EXPECT_FALSE(Decode(broken, "").ok);
  EXPECT_FALSE(Decode(broken, ".tif").ok);
  EXPECT_TRUE(Decode(broken, ".dng").ok);
  EXPECT_TRUE(Decode(broken, ".NEF").ok);
  EXPECT_TRUE(Decode(dng, ".png").ok) << "magic bytes win over the hint";
}

TEST(DecodeImage, EachFormatGivesTheClassPixels) {
  struct Case {
    const char* dir;
    const char* file;
    const char* hint;
    const char* expected;  // sibling .rgba file
  };
  const Case cases[] = {
      {"bmp", "argb32.bmp", "", "argb32.rgba"},       {"png", "t6_d8_i1_17x9.png", "", "t6_d8_i1_17x9.rgba"},
      {"gif", "plain.gif", "", "plain.rgba"},         {"qoi", "gradient-rgba.qoi", "", "gradient-rgba.rgba"},
      {"tga", "truecolor-alpha-rle.tga", ".tga", "truecolor-alpha-rle.rgba"},
      {"tiff", "rgb8-lzw.tif", "", "rgb8-lzw.rgba"},  {"ico", "icon.ico", "", "icon.rgba"},
      {"psd", "rgba-rle.psd", "", "rgba-rle.rgba"},   {"psd", "rgba-rle.psb", ".psb", "rgba-rle.rgba"},
  };
  for (const Case& c : cases) {
    Image img = Decode(FileOf(c.dir, c.file), c.hint);
    ASSERT_TRUE(img.ok) << c.file;
    EXPECT_EQ(img.rgba, FileOf(c.dir, c.expected)) << c.file;
    EXPECT_EQ(img.rgba.size(), size_t(img.width) * img.height * 4) << c.file;
    EXPECT_FALSE(img.progressive);
  }

  int w = 0, h = 0;
  std::vector<uint8_t> jpg = FileOf("jpeg", "s420.jpg");
  std::vector<uint8_t> expect = JpegPixels(jpg, &w, &h);
  Image img = Decode(jpg);
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.rgba, expect);
  EXPECT_EQ(img.width, w);
  EXPECT_EQ(img.height, h);

  for (const char* webpName : {"webp/lossless-exact.webp", "vp8/q50-41x29.webp", "vp8/alpha-23x19.webp"}) {
    std::vector<uint8_t> webp = ReadAll(DataDir("") + webpName);
    ASSERT_FALSE(webp.empty()) << webpName;
    VWebpFile wf;
    VBytes px;
    ASSERT_TRUE(wf.LoadFromMemory(webp.data(), webp.size()) && wf.DecodePixels(px, w, h)) << webpName;
    img = Decode(webp);
    ASSERT_TRUE(img.ok) << webpName;
    EXPECT_EQ(img.rgba, ToVec(px)) << webpName;
    EXPECT_EQ(img.width, w);
  }
}

TEST(DecodeImage, AvifDecodes) {
  // A brand without a box tree is no image.
  std::vector<uint8_t> box = Bytes(std::string("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1", 24), 64);
  EXPECT_FALSE(Decode(box, ".avif").ok);
  int w = 1, h = 1;
  VBytes px;
  EXPECT_FALSE(DecodeImageAs(ImageFormat_Avif, box.data(), box.size(), &w, &h, &px, nullptr));
  // A lossless file from avifenc: the entry gives what the AVIF class gives.
  std::vector<uint8_t> avif = ReadAll(DataDir("") + "avif/decode/plain.avif");
  ASSERT_FALSE(avif.empty());
  VAvifFile af;
  ASSERT_TRUE(af.LoadFromMemory(avif.data(), avif.size()) && af.DecodePixels(px, w, h));
  EXPECT_EQ(w, 23);
  EXPECT_EQ(h, 17);
  Image img = Decode(avif, ".avif");
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.width, 23);
  EXPECT_EQ(img.height, 17);
  EXPECT_EQ(img.rgba, ToVec(px));
}

TEST(DecodeImage, ProgressiveOnlyForSof2) {
  Image prog = Decode(FileOf("decode", "progressive.jpg"));
  ASSERT_TRUE(prog.ok);
  EXPECT_TRUE(prog.progressive);
  Image base = Decode(FileOf("decode", "base.jpg"));
  ASSERT_TRUE(base.ok);
  EXPECT_FALSE(base.progressive);
  Image png = Decode(FileOf("png", "t2_d8_i0_3x5.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_FALSE(png.progressive);
}

TEST(DecodeImage, GifFrameOnItsScreen) {
  // convert -size 10x8 xc:#3050c0 -set page 30x20+7+5
  Image img = Decode(FileOf("decode", "page.gif"));
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.width, 30);
  ASSERT_EQ(img.height, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      const uint8_t* p = &img.rgba[(y * 30 + x) * 4];
      const bool inside = x >= 7 && x < 17 && y >= 5 && y < 13;
      if (inside) {
        EXPECT_EQ(p[0], 0x30);
        EXPECT_EQ(p[1], 0x50);
        EXPECT_EQ(p[2], 0xC0);
        EXPECT_EQ(p[3], 255);
      } else {
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
      }
    }
  }
}

TEST(DecodeImage, TiffChain) {
  // IFD 0 decodes: the TIFF wins over a larger embedded JPEG.
  Image rgb = Decode(FileOf("decode", "tiff-rgb-with-jpeg.tif"));
  ASSERT_TRUE(rgb.ok);
  EXPECT_EQ(rgb.width, 2);
  EXPECT_EQ(rgb.height, 2);
  const std::vector<uint8_t> rgbExpect = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(rgb.rgba, rgbExpect);

  // A palette IFD 0 does not decode: the embedded JPEG is returned.
  int w = 0, h = 0;
  std::vector<uint8_t> jpegPixels = JpegPixels(FileOf("decode", "base.jpg"), &w, &h);
  Image pal = Decode(FileOf("decode", "tiff-palette-with-jpeg.tif"));
  ASSERT_TRUE(pal.ok);
  EXPECT_EQ(pal.width, w);
  EXPECT_EQ(pal.height, h);
  EXPECT_EQ(pal.rgba, jpegPixels);

  // A DNG-like file whose IFD 0 (the thumbnail) does not decode and that
  // holds no JPEG goes through the camera-RAW path: the RGB thumbnail's
  // photometric interpretation is patched to CMYK.
  std::vector<uint8_t> dng = FileOf("raw", "cfa8-bggr.dng");
  const uint8_t rgbTag[] = {0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00};
  auto at = std::search(dng.begin(), dng.end(), rgbTag, rgbTag + sizeof rgbTag);
  ASSERT_NE(at, dng.end());
  at[8] = 5;
  VBytes raw;
  ASSERT_TRUE(DecodeRawPhoto(dng.data(), dng.size(), &w, &h, &raw));
  Image viaRaw = Decode(dng);
  ASSERT_TRUE(viaRaw.ok);
  EXPECT_EQ(viaRaw.width, w);
  EXPECT_EQ(viaRaw.rgba, ToVec(raw));

  // A CR3 file: its preview JPEG.
  std::vector<uint8_t> cr3 = FileOf("raw", "prvw-small.cr3");
  ASSERT_EQ(SniffImageFormat(cr3.data(), cr3.size()), ImageFormat_Cr3Preview);
  VBytes preview;
  ASSERT_TRUE(ExtractCr3Preview(cr3.data(), cr3.size(), &preview));
  std::vector<uint8_t> previewPixels = JpegPixels(ToVec(preview), &w, &h);
  Image viaCr3 = Decode(cr3);
  ASSERT_TRUE(viaCr3.ok);
  EXPECT_EQ(viaCr3.width, w);
  EXPECT_EQ(viaCr3.rgba, previewPixels);
}

TEST(DecodeImage, PngColourSteps) {
  const std::vector<uint8_t> profile = Profile();
  // iCCP from ImageMagick (which also writes cHRM): the profile wins.
  std::vector<uint8_t> magick = FileOf("decode", "png-iccp-magick.png");
  {
    VPngFile png;
    ASSERT_TRUE(png.LoadFromMemory(magick.data(), magick.size()));
    ASSERT_NE(png.FindChunk("cHRM"), nullptr) << "fixture should carry cHRM too";
  }
  struct Case {
    const char* file;
    std::vector<uint8_t> (*expect)(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& profile);
  };
  const Case cases[] = {
      {"png-iccp-magick.png", [](auto& d, auto& p) { return WithProfile(d, p); }},
      {"png-iccp-srgb.png", [](auto& d, auto& p) { return WithProfile(d, p); }},
      {"png-srgb-chrm.png", [](auto& d, auto&) { return d; }},
      {"png-chrm-gama45455.png", [](auto& d, auto&) { return WithPrimaries(d, kAdobe, 0); }},
      {"png-chrm-gama100000.png", [](auto& d, auto&) { return WithPrimaries(d, kAdobe, 1.0f); }},
      {"png-cicp-p3.png",
       [](auto& d, auto&) {
         std::vector<uint8_t> v = d;
         EXPECT_TRUE(ConvertDisplayP3ToSrgb(v.data(), int64_t(v.size() / 4)));
         return v;
       }},
      // A truncated iCCP falls through to the cHRM (sRGB curve without gAMA).
      {"png-iccp-truncated.png", [](auto& d, auto&) { return WithPrimaries(d, kAdobe, 0); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = FileOf("decode", c.file);
    std::vector<uint8_t> decoded = PngPixels(file);
    std::vector<uint8_t> expect = c.expect(decoded, profile);
    Image img = Decode(file, "png");
    ASSERT_TRUE(img.ok) << c.file;
    EXPECT_EQ(img.rgba, expect) << c.file;
  }
  // The steps that convert must actually change these pixels.
  EXPECT_NE(WithProfile(PngPixels(magick), profile), PngPixels(magick));
}

TEST(DecodeImage, JpegColourSteps) {
  const std::vector<uint8_t> profile = Profile();
  struct Case {
    const char* file;
    int kind;  // 0 unchanged, 1 the profile, 2 Adobe RGB primaries
  };
  const Case cases[] = {
      {"jpeg-icc1.jpg", 1},       // exiftool: one chunk
      {"jpeg-icc3.jpg", 1},       // the same profile in 3 chunks
      {"jpeg-icc13-cs2.jpg", 2},  // chunks 1 and 3 of 3: EXIF decides
      {"jpeg-cs2.jpg", 2},        {"jpeg-cs1.jpg", 0}, {"base.jpg", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = FileOf("decode", c.file);
    int w = 0, h = 0;
    std::vector<uint8_t> expect = JpegPixels(file, &w, &h);
    if (c.kind == 1) expect = WithProfile(expect, profile);
    if (c.kind == 2) expect = WithPrimaries(expect, kAdobe, 563.0f / 256.0f);
    Image img = Decode(file);
    ASSERT_TRUE(img.ok) << c.file;
    EXPECT_EQ(img.rgba, expect) << c.file;
  }
}

TEST(DecodeImage, PsdTiffWebpColourSteps) {
  const std::vector<uint8_t> profile = Profile();
  {
    std::vector<uint8_t> file = FileOf("decode", "psd-icc.psd");
    int w = 0, h = 0;
    VBytes px;
    ASSERT_TRUE(DecodePsd(file.data(), file.size(), &w, &h, &px));
    Image img = Decode(file);
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.rgba, WithProfile(ToVec(px), profile));
  }
  {
    std::vector<uint8_t> file = FileOf("decode", "tiff-icc.tif");
    VTiffFile tiff;
    VBytes px;
    ASSERT_TRUE(tiff.LoadFromMemory(file.data(), file.size()));
    tiff.DecodePixels(px);
    ASSERT_NE(px.Size(), 0u);
    Image img = Decode(file);
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.rgba, WithProfile(ToVec(px), profile));
  }
  {
    // webpmux -set icc AdobeRGB1998.icc (the WebP generator's fixture).
    std::vector<uint8_t> file = FileOf("webp", "icc-adobergb.webp");
    RiffChunk chunk;
    ASSERT_TRUE(RiffFindChunk(file.data(), file.size(), "ICCP", &chunk));
    std::vector<uint8_t> embedded(file.begin() + chunk.dataOffset, file.begin() + chunk.dataOffset + chunk.size);
    VWebpFile webp;
    VBytes px;
    int w = 0, h = 0;
    ASSERT_TRUE(webp.LoadFromMemory(file.data(), file.size()) && webp.DecodePixels(px, w, h));
    Image img = Decode(file);
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.rgba, WithProfile(ToVec(px), embedded));
    EXPECT_NE(img.rgba, ToVec(px));
  }
}

TEST(DecodeImage, ColourStepsIgnoreBadArguments) {
  std::vector<uint8_t> file = FileOf("decode", "jpeg-icc1.jpg");
  uint8_t px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  const uint8_t before[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  ApplyJpegColorSpace(file.data(), file.size(), px, 0, 2);
  ApplyJpegColorSpace(file.data(), file.size(), px, 2, -1);
  ApplyJpegColorSpace(file.data(), file.size(), nullptr, 2, 1);
  ApplyJpegColorSpace(file.data(), 19, px, 2, 1);
  ApplyTiffColorSpace(file.data(), file.size(), px, 2, 1);
  ApplyPsdColorSpace(file.data(), file.size(), px, 2, 1);
  ApplyWebpColorSpace(file.data(), file.size(), px, 2, 1);
  EXPECT_EQ(memcmp(px, before, 8), 0);
}

TEST(DecodeImage, CheckRgbaSize) {
  VBytes four = ToBytes(std::vector<uint8_t>(16));
  struct Case {
    int w, h;
    bool ok;
  };
  const Case cases[] = {{2, 2, true}, {1, 3, true}, {0, 2, false}, {2, 0, false}, {-2, -2, false}, {3, 2, false}};
  for (const Case& c : cases) EXPECT_EQ(CheckRgbaSize(four, c.w, c.h), c.ok) << c.w << "x" << c.h;
  EXPECT_FALSE(CheckRgbaSize(VBytes(), 1, 1));
  EXPECT_FALSE(CheckRgbaSize(four, 1 << 15, (1 << 13) + 1)) << "more than 2^28 pixels";
}

TEST(DecodeImage, EveryPrefixFailsCleanly) {
  for (const char* name : {"base.jpg", "page.gif", "png-cicp-p3.png", "tiff-palette-with-jpeg.tif"}) {
    std::vector<uint8_t> file = FileOf("decode", name);
    for (size_t n = 0; n < file.size(); ++n) {
      std::vector<uint8_t> prefix(file.begin(), file.begin() + n);
      Decode(prefix);
    }
  }
}
