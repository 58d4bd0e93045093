// Other decoders read the AVIF files our encoder writes: avifdec with dav1d
// and with aom, heif-convert (libheif), ImageMagick's convert and our own
// AvifDecode. One table covers the sizes (1x1 to 4097x64, two tile columns),
// a photo-like and a screenshot-like picture, the quality boundaries and
// both alpha pictures. At quality 100 every decoder but ImageMagick gives
// the input back exactly (ImageMagick's reader is off on identity-matrix
// files, so it only has to produce the right size); lossy files record
// their PSNR against the source with a floor that catches swapped planes or
// a wrong matrix. avifdec --info reports the format, matrix, range, depth
// and alpha of each quality band; the planes avifdec -c dav1d writes as Y4M,
// (with the alpha plane of 4:4:4 files), and the dav1d program's decode of
// the alpha item, equal Av1Decode's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "AV1/VAv1Decoder.h"
#include "AVIF/VAvifBoxes.h"
#include "AVIF/VAvifDecode.h"
#include "AVIF/VAvifWriter.h"
#include "Av1OracleUtil.h"
#include "AvifEncodeTestUtil.h"
#include "ImageFixtureUtil.h"
#include "VDecodeImage.h"

using av1_oracle::Shell;
using av1_oracle::TempDir;
using av1_oracle::WriteScratchFile;
using namespace avif_enc_test;
using velmo::VBytes;

namespace {

bool HaveDecoders() {
  for (const char* t : {"/usr/bin/avifdec", "/usr/bin/dav1d", "/usr/bin/heif-convert", "/usr/bin/convert"})
    if (access(t, X_OK) != 0) return false;
  return true;
}

#define REQUIRE_DECODERS()                                                                            \
  do {                                                                                                \
    if (!HaveDecoders()) {                                                                            \
      if (getenv("CI")) FAIL() << "avifdec/dav1d/heif-convert/convert missing (libavif-bin, dav1d, "  \
                                  "libheif-examples, imagemagick)";                                   \
      GTEST_SKIP() << "avifdec/dav1d/heif-convert/convert missing";                                   \
    }                                                                                                 \
  } while (0)

std::vector<uint8_t> ToVector(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

// avifdec --info with every run of spaces made one, so "Format         :"
// reads "Format :".
std::string Info(const std::string& path) {
  std::string raw = Shell("avifdec --info '" + path + "'"), out;
  for (char c : raw)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
  return out;
}

// A PNG another decoder wrote, as RGBA8 through our decoder (alpha 255 for
// RGB files); empty when it cannot be read.
std::vector<uint8_t> ReadPng(const std::string& path, int* w, int* h) {
  const std::vector<uint8_t> file = image_test::ReadAll(path);
  VBytes rgba;
  *w = *h = 0;
  if (file.empty() ||
      !velmo::DecodeImage(file.data(), file.size(), velmo::VString("ref.png"), w, h, &rgba))
    return {};
  return ToVector(rgba);
}

// The planes of an 8-bit Y4M picture (Y, U, V and, for "C444alpha", A),
// concatenated as the reference decoders write raw frames.
std::vector<uint8_t> Y4mPlanes(const std::vector<uint8_t>& y4m, std::string* header) {
  const auto nl = std::find(y4m.begin(), y4m.end(), uint8_t('\n'));
  if (nl == y4m.end()) return {};
  *header = std::string(y4m.begin(), nl);
  const std::string frame = "FRAME\n";
  if (size_t(y4m.end() - nl) < 1 + frame.size() || std::string(nl + 1, nl + 1 + frame.size()) != frame) return {};
  return std::vector<uint8_t>(nl + 1 + frame.size(), y4m.end());
}

// An IVF file of one temporal unit: a temporal delimiter, then the OBUs.
std::vector<uint8_t> Ivf(const std::vector<uint8_t>& obus, int w, int h) {
  std::vector<uint8_t> f = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'A', 'V', '0', '1'};
  auto le16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  le16(uint32_t(w)), le16(uint32_t(h)), le32(30), le32(1), le32(1), le32(0);
  le32(uint32_t(obus.size() + 2)), le32(0), le32(0);
  f.push_back(0x12), f.push_back(0x00);
  f.insert(f.end(), obus.begin(), obus.end());
  return f;
}

// An item's bytes in the file (one extent, as the writer makes them).
std::vector<uint8_t> ItemBytes(const VBytes& file, uint32_t id) {
  auto state = std::make_unique<velmo::AvifParseState>();
  if (!velmo::AvifParseBoxes(file.Data(), file.Size(), state.get(), false)) return {};
  const velmo::AvifItem* item = velmo::AvifFindItem(state.get(), id);
  if (!item || item->extentCount != 1 || item->extents[0].offset + item->extents[0].length > file.Size()) return {};
  const uint8_t* p = file.Data() + item->extents[0].offset;
  return std::vector<uint8_t>(p, p + item->extents[0].length);
}

// The smallest PSNR a lossy file may have against its source: far above
// what a swapped plane or a wrong matrix gives, far below what the
// quality delivers.
double PsnrFloor(int q) { return q < 50 ? 16 : q < 85 ? 20 : 26; }

struct Case {
  int w, h;
  Kind kind;
  int quality;
  AlphaKind alpha;
};

std::string Name(const Case& c) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + (c.kind == Photo ? " photo" : " screen") + " q" +
         std::to_string(c.quality) + (c.alpha == Gradient ? " alpha gradient" : c.alpha == OnePixel254 ? " alpha 254" : "");
}

void CheckFile(const std::string& dir, const Case& c) {
  SCOPED_TRACE(Name(c));
  const std::vector<uint8_t> src = Picture(c.w, c.h, c.kind, c.alpha);
  const size_t pixels = size_t(c.w) * c.h;
  VBytes file;
  ASSERT_TRUE(velmo::AvifEncode(src.data(), c.w, c.h, c.quality, &file));
  const std::string path = WriteScratchFile(dir, "f.avif", ToVector(file));
  ASSERT_FALSE(path.empty());
  const bool lossless = c.quality >= 100, hasAlpha = c.alpha != Opaque;

  // The quality band as avifdec reports it.
  const std::string info = Info(path);
  const int q = c.quality < 1 ? 1 : c.quality > 100 ? 100 : c.quality;
  for (const std::string& line :
       {std::string(q >= 90 ? "Format : YUV444" : "Format : YUV420"),
        std::string(q == 100 ? "Matrix Coeffs. : 0" : "Matrix Coeffs. : 6"), std::string("Range : Full"),
        std::string("Bit Depth : 8"), std::string(hasAlpha ? "Alpha : Not premultiplied" : "Alpha : Absent"),
        std::string("Resolution : " + std::to_string(c.w) + "x" + std::to_string(c.h))}) {
    EXPECT_NE(info.find(line), std::string::npos) << "avifdec --info lacks \"" << line << "\":\n" << info;
  }

  // Our decoder, then the other three with the same expectations.
  VBytes ours;
  int w = 0, h = 0;
  ASSERT_TRUE(velmo::AvifDecodeBytes(file, ours, w, h));
  ASSERT_EQ(w, c.w);
  ASSERT_EQ(h, c.h);
  std::string record = "  " + Name(c) + ": " + std::to_string(file.Size()) + " bytes";
  struct Decoder {
    const char* name;
    std::string cmd;
  } decoders[] = {
      {"avifdec -c dav1d", "avifdec -j 1 -c dav1d '" + path + "' '" + dir + "/out.png'"},
      {"avifdec -c aom", "avifdec -j 1 -c aom '" + path + "' '" + dir + "/out.png'"},
      {"heif-convert", "heif-convert '" + path + "' '" + dir + "/out.png'"},
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> results = {{"ours", ToVector(ours)}};
  for (const Decoder& d : decoders) {
    Shell("rm -f '" + dir + "/out.png'");
    const std::string log = Shell(d.cmd);
    int dw = 0, dh = 0;
    std::vector<uint8_t> rgba = ReadPng(dir + "/out.png", &dw, &dh);
    ASSERT_EQ(rgba.size(), pixels * 4) << d.name << " failed:\n" << log;
    ASSERT_EQ(dw, c.w) << d.name;
    results.push_back({d.name, rgba});
  }
  for (const auto& r : results) {
    const uint8_t* got = r.second.data();
    if (lossless) {
      size_t bad = 0, first = 0;
      for (size_t i = 0; i < pixels * 4; i++)
        if (got[i] != src[i] && !bad++) first = i;
      EXPECT_EQ(bad, 0u) << r.first << ": first difference at pixel " << first / 4 << " channel " << first % 4
                         << ": " << int(got[first]) << " instead of " << int(src[first]);
    } else {
      const double psnr = Psnr(src.data(), got, pixels);
      EXPECT_GT(psnr, PsnrFloor(q)) << r.first;
      record += ", " + r.first + " " + std::to_string(psnr).substr(0, 5) + " dB";
      if (hasAlpha) {
        const double alphaPsnr = Psnr(src.data(), got, pixels, 3);
        EXPECT_GT(alphaPsnr, PsnrFloor((q + 100) / 2)) << r.first << " alpha";
        if (r.first == "ours") record += " (alpha " + std::to_string(alphaPsnr).substr(0, 5) + " dB)";
      }
    }
  }
  // ImageMagick over libheif: the right size, nothing more.
  Shell("rm -f '" + dir + "/im.png'");
  const std::string imLog = Shell("/usr/bin/convert '" + path + "' '" + dir + "/im.png'");
  int iw = 0, ih = 0;
  EXPECT_EQ(ReadPng(dir + "/im.png", &iw, &ih).size(), pixels * 4) << "convert:\n" << imLog;
  EXPECT_EQ(iw, c.w);
  EXPECT_EQ(ih, c.h);

  // The colour planes as dav1d decodes them inside avifdec, against ours.
  const std::vector<uint8_t> colour = ItemBytes(file, 1);
  ASSERT_FALSE(colour.empty());
  velmo::Av1Picture pic;
  ASSERT_TRUE(velmo::Av1Decode(colour.data(), int32_t(colour.size()), pic, nullptr, 0));
  const std::string y4mLog = Shell("avifdec -j 1 -c dav1d '" + path + "' '" + dir + "/ref.y4m'");
  std::string header;
  std::vector<uint8_t> planes = Y4mPlanes(image_test::ReadAll(dir + "/ref.y4m"), &header);
  ASSERT_FALSE(planes.empty()) << y4mLog;
  // A 4:4:4 picture with alpha comes as "C444alpha": the alpha plane last.
  std::vector<uint8_t> y4mAlpha;
  if (header.find(" C444alpha") != std::string::npos) {
    ASSERT_EQ(planes.size(), pixels * 4);
    y4mAlpha.assign(planes.begin() + std::ptrdiff_t(pixels * 3), planes.end());
    planes.resize(pixels * 3);
  }
  av1_oracle::ExpectPlanesEqual(pic, planes, "avifdec -c dav1d", &colour);

  // The alpha item through the dav1d program.
  if (hasAlpha) {
    const std::vector<uint8_t> alpha = ItemBytes(file, 2);
    ASSERT_FALSE(alpha.empty());
    velmo::Av1Picture alphaPic;
    ASSERT_TRUE(velmo::Av1Decode(alpha.data(), int32_t(alpha.size()), alphaPic, nullptr, 0));
    EXPECT_TRUE(alphaPic.monochrome);
    ASSERT_FALSE(WriteScratchFile(dir, "alpha.ivf", Ivf(alpha, c.w, c.h)).empty());
    const std::string log = Shell("dav1d -q -i '" + dir + "/alpha.ivf' -o '" + dir +
                                  "/alpha.yuv' --muxer yuv --filmgrain 0 --threads 1");
    const std::vector<uint8_t> want = image_test::ReadAll(dir + "/alpha.yuv");
    ASSERT_FALSE(want.empty()) << log;
    av1_oracle::ExpectPlanesEqual(alphaPic, want, "dav1d (alpha item)", &alpha);
    if (!y4mAlpha.empty()) av1_oracle::ExpectPlanesEqual(alphaPic, y4mAlpha, "avifdec -c dav1d (alpha)", &alpha);
  }
  ::testing::Test::RecordProperty("result", record);
  printf("%s\n", record.c_str());
}

}  // namespace

// Each size, picture kind, quality and alpha picture once or twice; the
// 4097-wide picture (two tile columns) once, lossless.
TEST(AvifEncodeOracle, DecodersAgreeAcrossTheMatrix) {
  REQUIRE_DECODERS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const Case cases[] = {
      {1, 1, Photo, 100, Opaque},       {1, 1, Screen, 1, OnePixel254},  {7, 5, Screen, 49, Gradient},
      {7, 5, Photo, 95, Opaque},        {9, 9, Photo, 50, OnePixel254},  {9, 9, Screen, 99, Gradient},
      {8, 200, Screen, 84, Opaque},     {8, 200, Photo, 100, Gradient},  {200, 8, Photo, 85, Gradient},
      {200, 8, Screen, 89, Opaque},     {65, 65, Photo, 90, OnePixel254}, {65, 65, Screen, 100, OnePixel254},
      {65, 65, Photo, 50, Opaque},      {4097, 64, Screen, 100, Opaque},
  };
  for (const Case& c : cases) CheckFile(dir.path, c);
}

// Qualities outside 1..100 are clamped: the same file and the same band as
// quality 1 or 100.
TEST(AvifEncodeOracle, OutOfRangeQualitiesAreClamped) {
  REQUIRE_DECODERS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::vector<uint8_t> src = Picture(9, 9, Photo, Opaque);
  struct Row {
    int quality, as;
  } rows[] = {{0, 1}, {-5, 1}, {150, 100}};
  for (const Row& r : rows) {
    VBytes got, want;
    ASSERT_TRUE(velmo::AvifEncode(src.data(), 9, 9, r.quality, &got));
    ASSERT_TRUE(velmo::AvifEncode(src.data(), 9, 9, r.as, &want));
    EXPECT_TRUE(got == want) << r.quality;
    CheckFile(dir.path, Case{9, 9, Photo, r.quality, Opaque});
  }
}
