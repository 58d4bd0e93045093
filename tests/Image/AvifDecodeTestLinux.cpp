// AVIF decoding against libavif and libheif, files made on the fly by
// avifenc (lossless, so the pixels do not depend on the AV1 in-loop
// filters): the clean aperture, rotation and mirroring against heif-convert
// (exact; it applies them in the order crop, rotate, mirror), grids, alpha
// and premultiplied alpha against avifdec, grids with a patched output size
// and with a missing tile reference, and an embedded ICC profile.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <unistd.h>
#include <string>
#include <vector>
#include "AVIF/VAvifBoxes.h"
#include "AVIF/VAvifDecode.h"
#include "AVIF/VAvifFile.h"
#include "Av1OracleUtil.h"
#include "ImageFixtureUtil.h"
#include "VDecodeImage.h"
#include "VIccProfile.h"

using namespace velmo;
using av1_oracle::Shell;
using av1_oracle::TempDir;
using av1_oracle::WriteScratchFile;
using image_test::ReadAll;
using Bytes = std::vector<uint8_t>;

namespace {

bool HaveTools() {
  for (const char* t : {"/usr/bin/avifenc", "/usr/bin/avifdec", "/usr/bin/heif-convert", "/usr/bin/convert",
                        "/usr/bin/identify"})
    if (access(t, X_OK) != 0) return false;
  return true;
}

#define REQUIRE_TOOLS()                                                                                  \
  do {                                                                                                   \
    if (!HaveTools()) {                                                                                  \
      if (getenv("CI")) FAIL() << "avifenc/avifdec/heif-convert/convert missing (libavif-bin, "         \
                                  "libheif-examples, imagemagick)";                                      \
      GTEST_SKIP() << "avifenc/avifdec/heif-convert/convert missing (libavif-bin, libheif-examples, "   \
                      "imagemagick)";                                                                    \
    }                                                                                                    \
  } while (0)

bool Ok(const std::string& log) { return log.size() >= 7 && log.compare(log.size() - 7, 7, "\nexit=0") == 0; }

struct Image {
  bool ok = false;
  int w = 0, h = 0;
  Bytes px;
};

uint8_t AlphaAt(int x, int y) { return uint8_t(x < 4 ? 255 : x < 6 ? 0 : (x * 11 + y * 17)); }

// A PNG drawn here: gradients with noise, and alpha with every level when
// asked for.
std::string WritePng(const std::string& dir, const char* name, int w, int h, bool alpha, uint32_t seed) {
  std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                     (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  Bytes b(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      b.push_back(uint8_t(x * 5 + (seed >> 29)));
      b.push_back(uint8_t(y * 7 + x));
      b.push_back(uint8_t((x ^ y) * 3));
      if (alpha) b.push_back(AlphaAt(x, y));
    }
  const std::string pam = WriteScratchFile(dir, std::string(name) + ".pam", b);
  const std::string png = dir + "/" + name + ".png";
  if (pam.empty() || !Ok(Shell("convert '" + pam + "' '" + png + "'"))) return "";
  return png;
}

// The alpha plane of WritePng as an opaque grey PNG.
std::string WriteAlphaAsGreyPng(const std::string& dir, const char* name, int w, int h) {
  std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                     "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  Bytes b(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.insert(b.end(), 3, AlphaAt(x, y));
  const std::string pam = WriteScratchFile(dir, std::string(name) + ".pam", b);
  const std::string png = dir + "/" + name + ".png";
  if (pam.empty() || !Ok(Shell("convert '" + pam + "' '" + png + "'"))) return "";
  return png;
}

// A PNG as RGBA8 through ImageMagick (opaque files get alpha 255).
Image ReadPng(const std::string& png) {
  Image im;
  std::string size = Shell("identify -format '%w %h' '" + png + "'");
  if (sscanf(size.c_str(), "%d %d", &im.w, &im.h) != 2) return im;
  const std::string raw = png + ".rgba";
  if (!Ok(Shell("convert '" + png + "' -depth 8 'RGBA:" + raw + "'"))) return im;
  im.px = ReadAll(raw);
  im.ok = im.px.size() == size_t(im.w) * im.h * 4;
  return im;
}

Image Ours(const Bytes& f) {
  Image im;
  VAvifFile avif;
  VBytes px;
  im.ok = avif.LoadFromMemory(f.data(), f.size()) && avif.DecodePixels(px, im.w, im.h);
  if (im.ok) im.px.assign(px.Data(), px.Data() + px.Size());
  return im;
}

Image ThroughEntry(const Bytes& f) {
  Image im;
  VBytes px;
  im.ok = DecodeImage(f.data(), f.size(), VString(".avif"), &im.w, &im.h, &px);
  if (im.ok) im.px.assign(px.Data(), px.Data() + px.Size());
  return im;
}

std::string Encode(const std::string& dir, const std::string& name, const std::string& args, const std::string& png) {
  const std::string out = dir + "/" + name;
  const std::string log = Shell("avifenc -l -c aom -s 8 " + args + " '" + png + "' '" + out + "'");
  EXPECT_TRUE(Ok(log)) << log;
  return out;
}

Image Oracle(const std::string& tool, const std::string& avif) {
  const std::string png = avif + ".ref.png";
  const std::string cmd = tool == "avifdec" ? "avifdec -c dav1d '" + avif + "' '" + png + "'"
                                            : "heif-convert '" + avif + "' '" + png + "'";
  const std::string log = Shell(cmd);
  if (!Ok(log)) {
    ADD_FAILURE() << log;
    return Image();
  }
  return ReadPng(png);
}

struct StateHolder {
  AvifParseState* s = static_cast<AvifParseState*>(::calloc(1, sizeof(AvifParseState)));
  ~StateHolder() { ::free(s); }
};

// Offset in the file of the primary item's data (a grid's description).
size_t PrimaryDataOffset(const Bytes& f) {
  StateHolder st;
  if (!AvifParseBoxes(f.data(), f.size(), st.s, false)) return 0;
  AvifItem* item = AvifFindItem(st.s, st.s->primaryItemId);
  VBytes scratch;
  const uint8_t* p = nullptr;
  size_t n = 0;
  if (!item || !AvifItemData(f.data(), f.size(), st.s, item, scratch, &p, &n) || n < 8) return 0;
  return size_t(p - f.data());
}

int MaxDiff(const Bytes& a, const Bytes& b, int channelMask) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (channelMask & (1 << (i & 3))) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

}  // namespace

TEST(AvifDecodeOracle, TransformsMatchHeifConvert) {
  REQUIRE_TOOLS();
  TempDir dir;
  const std::string rgb = WritePng(dir.path, "rgb", 37, 29, false, 1);
  const std::string rgba = WritePng(dir.path, "rgba", 37, 29, true, 2);
  const std::string grey = WriteAlphaAsGreyPng(dir.path, "grey", 37, 29);
  ASSERT_FALSE(rgb.empty());
  ASSERT_FALSE(rgba.empty());
  ASSERT_FALSE(grey.empty());
  struct Case {
    const char* args;
    bool alpha;
  };
  const Case cases[] = {
      {"", false},
      {"--crop 3,5,20,14", false},
      {"--crop 0,0,37,1", false},
      {"--irot 1", false},
      {"--irot 2", false},
      {"--irot 3", false},
      {"--imir 0", false},
      {"--imir 1", false},
      {"--crop 3,5,20,14 --irot 1 --imir 0", false},
      {"--crop 7,2,25,19 --irot 3 --imir 1", false},
      {"--crop 1,1,30,20 --irot 2 --imir 0", false},
      {"--crop 4,3,21,17 --irot 1 --imir 1", true},
      {"--irot 3 --imir 0", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string path = Encode(dir.path, "t" + std::to_string(n++) + ".avif", c.args, c.alpha ? rgba : rgb);
    const Bytes f = ReadAll(path);
    Image ref = Oracle("heif-convert", path);
    ASSERT_TRUE(ref.ok);
    if (c.alpha) {
      // heif-convert drops the alpha of a transformed image: the alpha plane
      // coded as an opaque grey image with the same properties gives it.
      const std::string greyPath = Encode(dir.path, "g" + std::to_string(n) + ".avif", c.args, grey);
      const Image alpha = Oracle("heif-convert", greyPath);
      ASSERT_TRUE(alpha.ok);
      ASSERT_EQ(alpha.px.size(), ref.px.size());
      for (size_t i = 0; i < ref.px.size(); i += 4) ref.px[i + 3] = alpha.px[i];
    }
    const Image ours = Ours(f);
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(ours.w, ref.w);
    EXPECT_EQ(ours.h, ref.h);
    EXPECT_TRUE(ours.px == ref.px);
    const Image entry = ThroughEntry(f);
    ASSERT_TRUE(entry.ok);
    EXPECT_TRUE(entry.px == ours.px);
  }
}

TEST(AvifDecodeOracle, GridsMatchAvifdec) {
  REQUIRE_TOOLS();
  TempDir dir;
  const std::string png = WritePng(dir.path, "big", 256, 192, false, 3);
  ASSERT_FALSE(png.empty());
  const std::string path = Encode(dir.path, "grid.avif", "-g 2x2", png);
  const Bytes f = ReadAll(path);
  const Image ref = Oracle("avifdec", path);
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.w, 256);
  ASSERT_EQ(ref.h, 192);
  const Image ours = Ours(f);
  ASSERT_TRUE(ours.ok);
  EXPECT_EQ(ours.w, 256);
  EXPECT_EQ(ours.h, 192);
  EXPECT_TRUE(ours.px == ref.px);

  // The output size patched to 250 x 190: the right and bottom tiles are
  // clipped, as avifdec clips them.
  const size_t at = PrimaryDataOffset(f);
  ASSERT_GT(at, 0u);
  ASSERT_EQ(f[at], 0);             // version 0
  ASSERT_EQ(f[at + 1] & 1, 0);     // 16-bit sizes
  ASSERT_EQ(f[at + 2], 1);         // two rows
  ASSERT_EQ(f[at + 3], 1);         // two columns
  Bytes clipped = f;
  clipped[at + 4] = 0;
  clipped[at + 5] = 250;
  clipped[at + 6] = 0;
  clipped[at + 7] = 190;
  const std::string clippedPath = WriteScratchFile(dir.path, "clipped.avif", clipped);
  const Image clippedRef = Oracle("avifdec", clippedPath);
  ASSERT_TRUE(clippedRef.ok);
  ASSERT_EQ(clippedRef.w, 250);
  ASSERT_EQ(clippedRef.h, 190);
  const Image clippedOurs = Ours(clipped);
  ASSERT_TRUE(clippedOurs.ok);
  EXPECT_EQ(clippedOurs.w, 250);
  EXPECT_EQ(clippedOurs.h, 190);
  EXPECT_TRUE(clippedOurs.px == clippedRef.px);

  // The "dimg" reference (version 0: 16-bit ids) with one tile id fewer than
  // the grid has cells, and with a tile id that names no item: no image.
  size_t dimg = 0;
  for (size_t i = 4; i + 4 <= f.size() && !dimg; ++i)
    if (memcmp(&f[i], "dimg", 4) == 0) dimg = i + 4;
  ASSERT_GT(dimg, 0u);
  ASSERT_EQ(f[dimg + 2], 0);
  ASSERT_EQ(f[dimg + 3], 4);  // reference_count
  Bytes fewer = f;
  fewer[dimg + 3] = 3;
  EXPECT_FALSE(Ours(fewer).ok);
  Bytes unknown = f;
  unknown[dimg + 4 + 3 * 2] = 0x7F;
  unknown[dimg + 4 + 3 * 2 + 1] = 0x7F;
  EXPECT_FALSE(Ours(unknown).ok);
  EXPECT_FALSE(ThroughEntry(unknown).ok);
}

TEST(AvifDecodeOracle, AlphaMatchesAvifdec) {
  REQUIRE_TOOLS();
  TempDir dir;
  const std::string png = WritePng(dir.path, "rgba", 41, 23, true, 4);
  ASSERT_FALSE(png.empty());
  // Straight alpha: exact.
  const std::string straight = Encode(dir.path, "alpha.avif", "", png);
  const Image ref = Oracle("avifdec", straight);
  ASSERT_TRUE(ref.ok);
  const Image ours = Ours(ReadAll(straight));
  ASSERT_TRUE(ours.ok);
  ASSERT_EQ(ours.w, 41);
  ASSERT_EQ(ours.h, 23);
  EXPECT_TRUE(ours.px == ref.px);

  // Premultiplied: alpha exact. avifdec divides alpha out with its own
  // approximation (seen 2 steps off the rounded quotient that the committed
  // fixture test checks exactly); colour means nothing where alpha is 0.
  const std::string prem = Encode(dir.path, "prem.avif", "-p", png);
  const Image pref = Oracle("avifdec", prem);
  ASSERT_TRUE(pref.ok);
  const Image pours = Ours(ReadAll(prem));
  ASSERT_TRUE(pours.ok);
  ASSERT_EQ(pours.px.size(), pref.px.size());
  int worst = 0, divided = 0;
  for (size_t i = 0; i < pref.px.size(); i += 4) {
    ASSERT_EQ(pours.px[i + 3], pref.px[i + 3]) << "pixel " << i / 4;
    if (pref.px[i + 3] == 0) continue;
    divided += pref.px[i + 3] < 255;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(pours.px[i + c]) - int(pref.px[i + c])));
  }
  EXPECT_LE(worst, 2);
  EXPECT_GT(divided, 300);
}

// An embedded ICC profile is applied to the decoded pixels: the result is
// what the profile conversion makes of the oracle's (unconverted) pixels.
TEST(AvifDecodeOracle, IccProfileIsApplied) {
  REQUIRE_TOOLS();
  const std::string profile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  const Bytes icc = ReadAll(profile);
  if (icc.empty()) {
    if (getenv("CI")) FAIL() << profile << " missing (colord-data)";
    GTEST_SKIP() << profile << " missing (colord-data)";
  }
  TempDir dir;
  const std::string png = WritePng(dir.path, "rgb", 29, 21, false, 5);
  ASSERT_FALSE(png.empty());
  const std::string path = Encode(dir.path, "icc.avif", "--icc '" + profile + "' --irot 1", png);
  const std::string plainPath = Encode(dir.path, "plain.avif", "--irot 1", png);
  // heif-convert leaves the pixels as coded.
  Image ref = Oracle("heif-convert", plainPath);
  ASSERT_TRUE(ref.ok);
  // The profile is applied before the rotation; per pixel it is the same.
  ASSERT_TRUE(ApplyIccProfile(icc.data(), icc.size(), ref.px.data(), int64_t(ref.w) * ref.h));
  const Image ours = Ours(ReadAll(path));
  ASSERT_TRUE(ours.ok);
  EXPECT_EQ(ours.w, 21);
  EXPECT_EQ(ours.h, 29);
  EXPECT_TRUE(ours.px == ref.px);
  const Image untouched = Ours(ReadAll(plainPath));
  ASSERT_TRUE(untouched.ok);
  EXPECT_GT(MaxDiff(untouched.px, ours.px, 7), 3);
}
