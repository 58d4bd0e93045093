// Debian's webp tools as the oracle: cwebp encodes sources drawn here with
// every lossless option that changes the bitstream, and our pixels must
// equal dwebp's; webpinfo finds nothing wrong with the committed fixtures.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "RequirePrograms.h"
#include "ShellCapture.h"
#include "WebP/VWebpFile.h"
#include "WebpTestUtil.h"

using namespace velmo;
using namespace image_test;
using namespace webp_test;

namespace {

#define REQUIRE_TOOLS() \
  REQUIRE_PROGRAMS("webp tools missing (package webp)", "/usr/bin/cwebp", "/usr/bin/dwebp", "/usr/bin/webpinfo")

struct Image {
  int w, h;
  std::vector<uint8_t> rgba;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::vector<uint8_t> Pam(const Image& img) {
  std::string head = "P7\nWIDTH " + std::to_string(img.w) + "\nHEIGHT " + std::to_string(img.h) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), img.rgba.begin(), img.rgba.end());
  return out;
}

// The payload of a PAM file after its 7 header lines.
std::vector<uint8_t> PamPayload(const std::vector<uint8_t>& pam) {
  size_t pos = 0;
  for (int line = 0; line < 7 && pos < pam.size(); line++) {
    while (pos < pam.size() && pam[pos] != '\n') pos++;
    pos++;
  }
  return pos <= pam.size() ? std::vector<uint8_t>(pam.begin() + pos, pam.end()) : std::vector<uint8_t>();
}

uint32_t Lcg(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

Image Photo(int w, int h, uint32_t seed) {
  Image img{w, h, {}};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint32_t n = Lcg(seed) >> 24;
      uint8_t a = ((x / 6 + y / 5) % 4 == 0) ? 0 : (x < w / 2 ? 255 : uint8_t(x * 9 + y * 5));
      img.rgba.insert(img.rgba.end(), {uint8_t(x * 5 + (n & 7)), uint8_t(y * 7 + (n >> 5)), uint8_t((x ^ y) * 3 + n), a});
    }
  return img;
}

Image Palette(int w, int h, int colours, uint32_t seed) {
  std::vector<uint32_t> pal;
  for (int i = 0; i < colours; i++) pal.push_back(Lcg(seed) | (i % 3 == 0 ? 0xFF000000u : 0));
  Image img{w, h, {}};
  for (int i = 0; i < w * h; i++) {
    const uint32_t c = pal[i < colours ? i : (Lcg(seed) >> 8) % colours];
    img.rgba.insert(img.rgba.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
  }
  return img;
}

// Standard output and error of a shell command.
std::string Capture(const std::string& cmd) { return testsupport::ShellCapture(cmd + " 2>&1"); }

}  // namespace

TEST(WebpReference, LosslessOptionsDecodeLikeDwebp) {
  REQUIRE_TOOLS();
  char dir[] = "/tmp/velmo-webp-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string src = std::string(dir) + "/src.pam", webp = std::string(dir) + "/out.webp",
                    pam = std::string(dir) + "/out.pam";
  struct Case {
    std::string name;
    Image img;
    std::vector<std::string> options;
  };
  std::vector<Case> cases;
  std::vector<std::string> photoOptions;
  for (int z = 0; z <= 9; z++) photoOptions.push_back("-z " + std::to_string(z));
  photoOptions.push_back("-exact -z 6");
  photoOptions.push_back("-near_lossless 40");
  cases.push_back({"photo 53x37", Photo(53, 37, 1), photoOptions});
  const std::vector<std::string> few = {"-z 0", "-z 6 -exact", "-z 9"};
  cases.push_back({"1x1", Photo(1, 1, 2), few});
  cases.push_back({"1x40", Photo(1, 40, 3), few});
  cases.push_back({"40x1", Photo(40, 1, 4), few});
  cases.push_back({"odd 31x17", Photo(31, 17, 5), few});
  cases.push_back({"16383x1", Photo(16383, 1, 6), {"-z 3"}});
  const int palettes[][2] = {{2, 13}, {3, 9}, {4, 11}, {5, 7}, {16, 15}, {17, 23}, {256, 37}};
  for (const auto& p : palettes)
    cases.push_back({"palette " + std::to_string(p[0]) + " w" + std::to_string(p[1]),
                     Palette(p[1], 19, p[0], uint32_t(p[0])), few});
  for (const auto& c : cases) {
    WriteFile(src, Pam(c.img));
    for (const auto& opt : c.options) {
      SCOPED_TRACE(c.name + " " + opt);
      ASSERT_EQ(system(("/usr/bin/cwebp -quiet -lossless " + opt + " " + src + " -o " + webp).c_str()), 0);
      ASSERT_EQ(system(("/usr/bin/dwebp -quiet -pam " + webp + " -o " + pam).c_str()), 0);
      const std::vector<uint8_t> want = PamPayload(ReadAll(pam));
      const std::vector<uint8_t> file = ReadAll(webp);
      VWebpFile f;
      ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size()));
      VBytes out;
      int w = 0, h = 0;
      ASSERT_TRUE(f.DecodePixels(out, w, h));
      EXPECT_EQ(w, c.img.w);
      EXPECT_EQ(h, c.img.h);
      EXPECT_TRUE(ToVec(out) == want);
    }
  }
  for (const auto& p : {src, webp, pam}) unlink(p.c_str());
  rmdir(dir);
}

TEST(WebpReference, WebpinfoFindsNoErrorInTheFixtures) {
  REQUIRE_TOOLS();
  for (const auto& fx : WebpFixtures()) {
    const std::string out = Capture("/usr/bin/webpinfo -diag " + fx.Path());
    EXPECT_NE(out.find("No error detected."), std::string::npos) << fx.name << ":\n" << out;
  }
}
