// libavif as the oracle of the RGBA conversion: avifenc encodes PNGs drawn
// here at every depth, chroma format, range and matrix; avifdec (with dav1d)
// writes the decoded planes as Y4M, which this test converts with
// Av1ToRgba (so our AV1 decoder plays no part), and writes its own RGBA
// conversion (bilinear chroma upsampling) as PNG, which must agree with
// ours: identity and monochrome exactly, 8-bit full range within 1, the rest
// within 3 per channel with a mean error below 1; alpha exactly, and
// un-premultiplied colour within 1 from alpha 128 up.
//
// The references and tolerances are described in AvifRgbaOracleUtil.h.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1ToRgba.h"
#include "Av1OracleUtil.h"
#include "AvifRgbaOracleUtil.h"
#include "ImageFixtureUtil.h"
#include "VDecodeImage.h"
#include "VPngFile.h"

using namespace velmo;
using av1_oracle::Shell;
using av1_oracle::TempDir;
using namespace avif_rgba_oracle;

namespace {

// The first picture of avifdec's Y4M: Y, U, V (absent for "mono") and, for
// "444alpha", an alpha plane; 8-bit samples as bytes, deeper ones as 16-bit
// little-endian words.
struct Y4m {
  bool ok = false;
  uint32_t w = 0, h = 0;
  int depth = 8, ssx = 1, ssy = 1;
  bool mono = false, alpha = false, full = false;
  std::vector<uint16_t> planes[4];
  int pw[4] = {0, 0, 0, 0}, ph[4] = {0, 0, 0, 0};
};

Y4m ReadY4m(const std::string& path) {
  Y4m y;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return y;
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  fclose(f);
  const std::string text(d.begin(), d.end());
  const size_t eol = text.find('\n');
  if (text.compare(0, 10, "YUV4MPEG2 ") != 0 || eol == std::string::npos) return y;
  std::string c = "420jpeg";
  size_t at = 10;
  while (at < eol) {
    size_t sp = text.find(' ', at);
    if (sp == std::string::npos || sp > eol) sp = eol;
    const std::string tok = text.substr(at, sp - at);
    if (tok[0] == 'W') y.w = uint32_t(atoi(tok.c_str() + 1));
    if (tok[0] == 'H') y.h = uint32_t(atoi(tok.c_str() + 1));
    if (tok[0] == 'C') c = tok.substr(1);
    if (tok == "XCOLORRANGE=FULL") y.full = true;
    at = sp + 1;
  }
  if (c.find("p10") != std::string::npos || c == "mono10") y.depth = 10;
  if (c.find("p12") != std::string::npos || c == "mono12") y.depth = 12;
  y.mono = c.compare(0, 4, "mono") == 0;
  y.alpha = c == "444alpha";
  if (c.compare(0, 3, "444") == 0 || y.mono) y.ssx = y.ssy = 0;
  if (c.compare(0, 3, "422") == 0) y.ssx = 1, y.ssy = 0;
  const size_t frame = text.find("FRAME\n", eol);
  if (frame == std::string::npos) return y;
  size_t pos = frame + 6;
  const int count = y.mono ? 1 : y.alpha ? 4 : 3;
  const int bytes = y.depth > 8 ? 2 : 1;
  for (int p = 0; p < count; p++) {
    const bool chroma = p == 1 || p == 2;
    y.pw[p] = chroma ? int((y.w + y.ssx) >> y.ssx) : int(y.w);
    y.ph[p] = chroma ? int((y.h + y.ssy) >> y.ssy) : int(y.h);
    const size_t samples = size_t(y.pw[p]) * size_t(y.ph[p]);
    if (pos + samples * bytes > d.size()) return y;
    for (size_t i = 0; i < samples; i++, pos += bytes)
      y.planes[p].push_back(bytes == 2 ? uint16_t(d[pos] | d[pos + 1] << 8) : d[pos]);
  }
  y.ok = true;
  return y;
}

void ToPicture(const Y4m& y, int plane0, int planes, int mc, bool full, int depth, Av1Picture& pic) {
  pic.width = y.w;
  pic.height = y.h;
  pic.bitDepth = uint8_t(depth);
  pic.monochrome = planes == 1;
  pic.subsamplingX = uint8_t(planes == 1 ? 0 : y.ssx);
  pic.subsamplingY = uint8_t(planes == 1 ? 0 : y.ssy);
  pic.chromaSamplePosition = 0;  // avifenc writes CSP_UNKNOWN
  pic.matrixCoefficients = uint8_t(mc);
  pic.fullRange = full;
  for (int i = 0; i < planes; i++) {
    const int p = plane0 + i;
    pic.planeWidth[i] = y.pw[p];
    pic.planeHeight[i] = y.ph[p];
    pic.planeStride[i] = y.pw[p];
    pic.planes[i] = VBytes(y.planes[p].data(), uint32_t(y.planes[p].size() * 2));
  }
}

struct Case {
  const char* name;
  int depth;
  const char* yuv;    // 420, 422, 444, 400
  const char* extra;  // more avifenc options
  int mc;             // the matrix avifenc writes
  Tolerance tol;
  bool alpha;  // RGBA input (alpha planes reach the Y4M only at 8-bit 4:4:4)
  bool prem;
  uint32_t w, h;
  // avifdec's 8-bit output (libyuv's conversion) instead of its 16-bit one.
  bool ref8;
};

}  // namespace

TEST(Av1ToRgbaOracle, MatchesAvifdec) {
  AVIF_REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // avifenc's default colour description for a PNG is 1/13/6 (BT.601).
  const Case cases[] = {
      // name, depth, yuv, options, matrix, tolerance, alpha, premultiplied, w, h, 8-bit reference
      {"8-420-full-601", 8, "420", "-r f", 6, Full8, false, false, 64, 48, false},
      {"8-420-full-709-odd", 8, "420", "-r f --cicp 1/13/1", 1, Full8, false, false, 33, 17, true},
      {"8-420-full-unspecified", 8, "420", "-r f --cicp 2/2/2", 2, Full8, false, false, 30, 9, false},
      {"8-420-limited-601", 8, "420", "-r l", 6, Other, false, false, 34, 17, false},
      {"8-420-limited-601-odd", 8, "420", "-r l", 6, Other, false, false, 33, 17, true},
      {"8-422-full-709", 8, "422", "-r f --cicp 1/13/1", 1, Full8, false, false, 34, 17, false},
      {"8-422-full-601-odd", 8, "422", "-r f", 6, Full8, false, false, 33, 17, true},
      {"8-444-limited-2020", 8, "444", "-r l --cicp 9/16/9", 9, Other, false, false, 33, 17, false},
      {"8-444-full-2020", 8, "444", "-r f --cicp 9/16/9", 9, Full8, false, false, 20, 6, false},
      {"10-420-limited-709", 10, "420", "-r l --cicp 1/13/1", 1, Other, false, false, 34, 17, false},
      {"10-422-full-601", 10, "422", "-r f", 6, Other, false, false, 34, 17, false},
      {"10-444-full-2020", 10, "444", "-r f --cicp 9/16/9", 9, Other, false, false, 33, 17, false},
      {"12-420-full-709", 12, "420", "-r f --cicp 1/13/1", 1, Other, false, false, 34, 17, false},
      {"12-422-limited-601", 12, "422", "-r l", 6, Other, false, false, 34, 17, false},
      {"12-444-limited-2020", 12, "444", "-r l --cicp 9/16/9", 9, Other, false, false, 17, 33, false},
      {"8-400-full", 8, "400", "-r f", 6, Exact, false, false, 33, 17, false},
      {"8-400-limited", 8, "400", "-r l", 6, Exact, false, false, 33, 17, false},
      {"10-400-limited", 10, "400", "-r l", 6, Exact, false, false, 33, 17, false},
      {"12-400-full", 12, "400", "-r f", 6, Exact, false, false, 33, 17, false},
      {"8-identity-full", 8, "444", "-r f --cicp 1/13/0", 0, Exact, false, false, 33, 17, false},
      {"10-identity-full", 10, "444", "-r f --cicp 1/13/0", 0, Exact, false, false, 33, 17, false},
      {"12-identity-limited", 12, "444", "-r l --cicp 1/13/0", 0, Exact, false, false, 33, 17, false},
      {"8-lossless", 8, "444", "-l", 0, Exact, false, false, 33, 17, false},
      {"8-444-alpha", 8, "444", "-r f", 6, Full8, true, false, 64, 48, false},
      {"8-444-premultiplied", 8, "444", "-r f -p", 6, Full8, true, true, 64, 48, false},
      {"8-444-premultiplied-lossless", 8, "444", "-l -p", 0, Exact, true, true, 33, 17, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const std::string png = WritePng(dir.path, "in" + tag + ".png", c.w, c.h, c.alpha);
    ASSERT_FALSE(png.empty());
    const std::string avif = dir.path + "/f" + tag + ".avif", y4m = dir.path + "/ref" + tag + ".y4m",
                      ref = dir.path + "/ref" + tag + ".png";
    std::string log = Shell("avifenc -c aom -s 8 -d " + std::to_string(c.depth) + " -y " + c.yuv + " " + c.extra +
                            " '" + png + "' '" + avif + "'");
    ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
    log = Shell("avifdec -c dav1d '" + avif + "' '" + y4m + "'");
    ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
    log = Shell("avifdec -c dav1d -u bilinear -d " + std::string(c.ref8 ? "8" : "16") + " '" + avif + "' '" + ref +
                "'");
    ASSERT_NE(log.find("exit=0"), std::string::npos) << log;

    const Y4m y = ReadY4m(y4m);
    ASSERT_TRUE(y.ok);
    ASSERT_EQ(y.depth, c.depth);
    ASSERT_EQ(y.alpha, c.alpha);
    Av1Picture pic;
    ToPicture(y, 0, y.mono ? 1 : 3, c.mc, y.full, y.depth, pic);
    VBytes ours;
    ASSERT_TRUE(Av1ToRgba(pic, ours, -1, -1));
    if (y.alpha) {
      // The alpha item decodes to a full-range monochrome picture.
      Av1Picture alphaPic;
      ToPicture(y, 3, 1, 6, true, 8, alphaPic);
      VBytes alphaRgba;
      ASSERT_TRUE(Av1ToRgba(alphaPic, alphaRgba, -1, -1));
      ASSERT_TRUE(AvifMergeAlpha(ours, y.w, y.h, alphaRgba, y.w, y.h, c.prem));
    }

    const std::vector<uint8_t> theirs = c.ref8 ? Read8BitPng(ref, y.w, y.h) : Read16BitPng(ref, y.w, y.h);
    ASSERT_EQ(theirs.size(), ours.Size());
    const std::string summary = ExpectRgbaWithin(ours.Data(), theirs, y.w, y.h, c.tol, c.prem);
    RecordProperty(c.name, summary);
  }
}
