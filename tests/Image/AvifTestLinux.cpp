// libavif's tools as the oracle for the probe: avifenc writes files over the
// depths, chroma formats, alpha, rotation, mirroring, clean apertures, grids
// and sequences, and our summary must match what avifdec --info reports.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "AVIF/VAvifBoxes.h"
#include "AVIF/VAvifFile.h"
#include "Av1OracleUtil.h"
#include "ImageFixtureUtil.h"
#include "RequirePrograms.h"

using namespace velmo;
using namespace image_test;
using av1_oracle::Shell;
using av1_oracle::TempDir;
using av1_oracle::WriteScratchFile;

namespace {

#define REQUIRE_TOOLS()                                                                     \
  REQUIRE_PROGRAMS("avifenc/avifdec/convert missing (libavif-bin, imagemagick)", "/usr/bin/avifenc", \
                   "/usr/bin/avifdec", "/usr/bin/convert")

// A PNG drawn here (through a PAM that convert turns into PNG), RGBA when
// alpha is asked for.
std::string WritePng(const std::string& dir, const char* name, int w, int h, bool alpha, uint32_t seed) {
  std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                     (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  std::vector<uint8_t> pam(head.begin(), head.end());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      seed = seed * 1664525u + 1013904223u;
      pam.push_back(uint8_t(x * 3 + (seed >> 29)));
      pam.push_back(uint8_t(y * 5));
      pam.push_back(uint8_t((x ^ y) * 2));
      if (alpha) pam.push_back(uint8_t(x < w / 2 ? 255 : y * 4));
    }
  const std::string pamPath = WriteScratchFile(dir, std::string(name) + ".pam", pam), png = dir + "/" + name + ".png";
  if (pamPath.empty()) return "";
  Shell("convert '" + pamPath + "' '" + png + "'");
  return png;
}

// What avifdec --info says about a file.
struct Reported {
  bool ok = false;
  uint32_t w = 0, h = 0;  // the "Resolution" line: the ispe size
  int depth = 0;
  std::string format;  // YUV420, YUV422, YUV444, YUV400
  bool alpha = false;
  bool crop = false;
  uint32_t cropX = 0, cropY = 0, cropW = 0, cropH = 0;
  int irot = 0;
};

std::string After(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  return text.substr(at + key.size(), end - at - key.size());
}

Reported Info(const std::string& file) {
  Reported r;
  const std::string out = Shell("avifdec --info '" + file + "'");
  if (out.find("exit=0") == std::string::npos) return r;
  if (sscanf(After(out, "* Resolution").c_str(), " : %ux%u", &r.w, &r.h) != 2) return r;
  const std::string depth = After(out, "* Bit Depth");
  r.depth = atoi(depth.substr(depth.find(':') + 1).c_str());
  r.format = After(out, "* Format");
  r.format = r.format.substr(r.format.find(':') + 2);
  r.alpha = After(out, "* Alpha").find("Absent") == std::string::npos;
  const std::string rect = After(out, "derived crop rect:");
  r.crop = !rect.empty() &&
           sscanf(rect.c_str(), " X: %u, Y: %u, W: %u, H: %u", &r.cropX, &r.cropY, &r.cropW, &r.cropH) == 4;
  const std::string irot = After(out, "irot (Rotation)");
  if (!irot.empty()) r.irot = atoi(irot.substr(irot.find(':') + 1).c_str());
  r.ok = true;
  return r;
}

}  // namespace

TEST(AvifOracle, ProbeMatchesAvifdecInfo) {
  REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string rgb = WritePng(dir.path, "rgb", 64, 48, false, 1);
  const std::string rgba = WritePng(dir.path, "rgba", 64, 48, true, 2);
  const std::string big = WritePng(dir.path, "big", 256, 192, false, 3);
  const std::string second = WritePng(dir.path, "second", 64, 48, false, 4);
  struct Case {
    std::string args;
    std::string input;
    bool sequence;
  };
  std::vector<Case> cases;
  for (const char* d : {"8", "10", "12"})
    for (const char* y : {"420", "422", "444", "400"}) cases.push_back({std::string("-d ") + d + " -y " + y, rgb, false});
  cases.push_back({"", rgba, false});
  cases.push_back({"-d 10", rgba, false});
  for (const char* irot : {"1", "2", "3"}) cases.push_back({std::string("--irot ") + irot, rgb, false});
  for (const char* imir : {"0", "1"}) cases.push_back({std::string("--imir ") + imir, rgb, false});
  cases.push_back({"--crop 4,2,40,30", rgb, false});
  cases.push_back({"--crop 3,5,33,17 --irot 1", rgb, false});
  cases.push_back({"--crop 0,0,64,48 --irot 3 --imir 1", rgba, false});
  cases.push_back({"-g 2x2", big, false});
  cases.push_back({"-g 2x2 -d 12 -y 444", big, false});
  cases.push_back({"", rgb + "' '" + second, true});
  int n = 0, crops = 0, rotations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + (c.sequence ? " (two inputs)" : ""));
    const std::string out = dir.path + "/t" + std::to_string(n++) + ".avif";
    const std::string log = Shell("avifenc -c aom -s 8 " + c.args + " '" + c.input + "' '" + out + "'");
    ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
    const Reported r = Info(out);
    ASSERT_TRUE(r.ok);
    const std::vector<uint8_t> file = ReadAll(out);
    VAvifFile f;
    ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size())) << f.ErrorText().Data();
    uint32_t w = r.w, h = r.h;
    if (r.crop) {
      w = r.cropW;
      h = r.cropH;
    }
    if (r.irot == 1 || r.irot == 3) std::swap(w, h);
    EXPECT_EQ(f.info.width, w);
    EXPECT_EQ(f.info.height, h);
    EXPECT_EQ(f.info.bitDepth, r.depth);
    EXPECT_EQ(f.info.monochrome != 0, r.format == "YUV400");
    EXPECT_EQ(f.info.hasAlpha != 0, r.alpha);
    EXPECT_EQ(f.info.isSequence != 0, c.sequence);
    crops += r.crop;
    rotations += r.irot != 0;
    if (r.crop) {
      // The crop rectangle itself, against libavif's derivation.
      AvifParseState* s = static_cast<AvifParseState*>(calloc(1, sizeof(AvifParseState)));
      ASSERT_TRUE(AvifParseBoxes(file.data(), file.size(), s, false));
      const AvifItem* primary = AvifFindItem(s, s->primaryItemId);
      uint32_t x = 0, y = 0, cw = 0, ch = 0;
      EXPECT_TRUE(AvifCleanAperture(r.w, r.h, AvifFirstAssociation(s, primary, AvifProp_Clap), &x, &y, &cw, &ch));
      EXPECT_EQ(x, r.cropX);
      EXPECT_EQ(y, r.cropY);
      EXPECT_EQ(cw, r.cropW);
      EXPECT_EQ(ch, r.cropH);
      free(s);
    }
  }
  // The report was read: the crop and rotation cases were seen as such.
  EXPECT_EQ(crops, 3);
  EXPECT_EQ(rotations, 5);
}
