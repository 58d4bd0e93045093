// Lossy AVIF files to RGBA through the whole decoder, against libavif:
// avifenc encodes PNGs drawn here at every depth, chroma format, matrix
// (BT.601, BT.709, BT.2020, identity) and range, with lossy and lossless
// alpha, plain and premultiplied; avifdec (with dav1d, bilinear chroma
// upsampling) writes the reference PNG. AvifDecodeBytes and the public
// DecodeImage entry must give the same pixels, and those must agree with
// avifdec's: identity and monochrome exactly, 8-bit full range within 1,
// the rest within 3 per channel with a mean error below 1; alpha exactly,
// and un-premultiplied colour within 1 from alpha 128 up. The references
// (16-bit PNG, or 8-bit where libavif's odd-width upsampling differs) are
// described in AvifRgbaOracleUtil.h.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <stdint.h>
#include <algorithm>
#include <string>
#include <vector>
#include "AVIF/VAvifDecode.h"
#include "Av1OracleUtil.h"
#include "AvifRgbaOracleUtil.h"
#include "ImageFixtureUtil.h"
#include "VDecodeImage.h"

using namespace velmo;
using namespace avif_rgba_oracle;
using av1_oracle::Shell;

namespace {

struct Case {
  const char* name;
  int depth;
  const char* yuv;    // 420, 422, 444, 400
  const char* extra;  // more avifenc options
  Tolerance tol;
  bool alpha;  // RGBA input
  bool prem;   // premultiplied colour
  uint32_t w, h;
  bool ref8;  // avifdec's 8-bit output as the reference (odd-width subsampled)
};

}  // namespace

TEST(AvifRgbaOracle, LossyFilesMatchAvifdec) {
  AVIF_REQUIRE_TOOLS();
  av1_oracle::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // avifenc's default colour description for a PNG is 1/13/6 (BT.601); its
  // default quantizers are lossy for colour and lossless for alpha.
  const Case cases[] = {
      // name, depth, yuv, options, tolerance, alpha, premultiplied, w, h, 8-bit reference
      {"8-420-full-601-odd", 8, "420", "-r f", Full8, false, false, 97, 61, true},
      {"8-420-limited-601-odd", 8, "420", "-r l", Other, false, false, 97, 61, true},
      {"8-420-limited-709", 8, "420", "-r l --cicp 1/1/1", Other, false, false, 96, 61, false},
      {"8-420-limited-2020", 8, "420", "-r l --cicp 9/16/9", Other, false, false, 96, 61, false},
      {"8-422-limited-601-odd", 8, "422", "-r l", Other, false, false, 97, 61, true},
      {"8-422-full-709", 8, "422", "-r f --cicp 1/13/1", Full8, false, false, 96, 61, false},
      {"8-444-full-2020", 8, "444", "-r f --cicp 9/16/9", Full8, false, false, 97, 61, false},
      {"8-444-limited-601", 8, "444", "-r l", Other, false, false, 97, 61, false},
      {"10-420-full-709", 10, "420", "-r f --cicp 1/13/1", Other, false, false, 96, 61, false},
      {"10-422-limited-2020", 10, "422", "-r l --cicp 9/16/9", Other, false, false, 96, 61, false},
      {"10-444-limited-601", 10, "444", "-r l", Other, false, false, 97, 61, false},
      {"12-420-limited-601", 12, "420", "-r l", Other, false, false, 96, 61, false},
      {"12-444-full-709", 12, "444", "-r f --cicp 1/13/1", Other, false, false, 97, 61, false},
      {"8-400-limited", 8, "400", "-r l", Exact, false, false, 97, 61, false},
      {"10-400-full", 10, "400", "-r f", Exact, false, false, 97, 61, false},
      {"12-400-limited", 12, "400", "-r l", Exact, false, false, 97, 61, false},
      {"8-identity-full", 8, "444", "-r f --cicp 1/13/0", Exact, false, false, 97, 61, false},
      // Primaries 1 and transfer 13 with the identity matrix make AV1 infer
      // full range, so limited-range identity is coded with 2/2/0.
      {"10-identity-limited", 10, "444", "-r l --cicp 2/2/0", Exact, false, false, 97, 61, false},
      {"12-identity-full", 12, "444", "-r f --cicp 1/13/0", Exact, false, false, 97, 61, false},
      {"8-420-alpha-odd", 8, "420", "-r f", Full8, true, false, 97, 61, true},
      {"8-444-lossy-alpha", 8, "444", "-r f --minalpha 20 --maxalpha 30", Full8, true, false, 97, 61, false},
      {"10-420-lossy-alpha", 10, "420", "-r l --minalpha 20 --maxalpha 30", Other, true, false, 96, 61, false},
      {"8-444-premultiplied", 8, "444", "-r f -p", Full8, true, true, 97, 61, false},
      {"8-444-premultiplied-lossy-alpha", 8, "444", "-r f -p --minalpha 20 --maxalpha 30", Full8, true, true, 97, 61,
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const std::string png = WritePng(dir.path, "in" + tag + ".png", c.w, c.h, c.alpha);
    ASSERT_FALSE(png.empty());
    const std::string avif = dir.path + "/f" + tag + ".avif", ref = dir.path + "/ref" + tag + ".png";
    std::string log = Shell("avifenc -c aom -s 8 -d " + std::to_string(c.depth) + " -y " + c.yuv + " " + c.extra +
                            " '" + png + "' '" + avif + "'");
    ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
    log = Shell("avifdec -c dav1d -u bilinear -d " + std::string(c.ref8 ? "8" : "16") + " '" + avif + "' '" + ref +
                "'");
    ASSERT_NE(log.find("exit=0"), std::string::npos) << log;

    const std::vector<uint8_t> file = image_test::ReadAll(avif);
    VBytes ours;
    int w = 0, h = 0;
    ASSERT_TRUE(AvifDecodeBytes(VBytes(file.data(), uint32_t(file.size())), ours, w, h));
    ASSERT_EQ(uint32_t(w), c.w);
    ASSERT_EQ(uint32_t(h), c.h);
    VBytes entry;
    int ew = 0, eh = 0;
    ASSERT_TRUE(DecodeImage(file.data(), file.size(), VString("f.avif"), &ew, &eh, &entry));
    ASSERT_EQ(ew, w);
    ASSERT_EQ(eh, h);
    ASSERT_EQ(entry.Size(), ours.Size());
    EXPECT_TRUE(std::equal(ours.Data(), ours.Data() + ours.Size(), entry.Data())) << "DecodeImage differs";

    const std::vector<uint8_t> theirs = c.ref8 ? Read8BitPng(ref, c.w, c.h) : Read16BitPng(ref, c.w, c.h);
    ASSERT_EQ(theirs.size(), ours.Size());
    RecordProperty(c.name, ExpectRgbaWithin(ours.Data(), theirs, c.w, c.h, c.tol, c.prem));
  }
}
