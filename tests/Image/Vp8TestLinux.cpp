// Debian's webp tools as the oracle of the VP8 key-frame decoder: cwebp
// encodes synthetic pictures over a spread of encoder options and sizes; our
// planes must equal `dwebp -yuv` (and `dwebp -nofilter -yuv` with our filter
// off), our RGBA must be within 1 of `dwebp -nofancy -pam`.
// velmo-test-timeout: 600
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "RequirePrograms.h"
#include "UnixHost.h"
#include "WebP/VVp8Decoder.h"
#include "WebP/VVp8Internal.h"
#include "WebP/VWebpFile.h"

using namespace velmo;
using namespace image_test;

namespace {

#define REQUIRE_TOOLS() REQUIRE_PROGRAMS("webp tools missing (package webp)", "/usr/bin/cwebp", "/usr/bin/dwebp")

// One scratch folder for the program's streams, removed when it exits.
struct ScratchDir {
  std::string path;
  ~ScratchDir() { unixhost::RemoveTree(path); }
};

std::string TempDir() {
  static ScratchDir dir;
  if (dir.path.empty()) dir.path = unixhost::TempDir("vp8test");
  if (dir.path.empty()) dir.path = "/tmp";
  return dir.path;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

uint32_t Lcg(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

// A PAM picture mixing smooth gradients, hard edges and noise, so that the
// encoder uses every luma mode, B_PRED subblocks and all token categories.
std::vector<uint8_t> SourcePam(int w, int h, uint32_t seed, bool alpha) {
  std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                     (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint32_t n = Lcg(seed) >> 24;
      const bool edge = ((x / 9) + (y / 7)) % 3 == 0;
      const uint8_t r = uint8_t(edge ? 230 : x * 4 + (n & 15));
      const uint8_t g = uint8_t(edge ? 20 : y * 3 + (n >> 4));
      const uint8_t b = uint8_t((x * y) / 7 + (x > w / 2 ? n : 0));
      out.insert(out.end(), {r, g, b});
      if (alpha) out.push_back(uint8_t((x + y) % 5 == 0 ? 0 : x * 7 + y));
    }
  return out;
}

// The payload of the first "VP8 " chunk of a RIFF/WEBP file.
std::vector<uint8_t> Vp8Payload(const std::vector<uint8_t>& file) {
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    const uint32_t len = file[pos + 4] | (file[pos + 5] << 8) | (file[pos + 6] << 16) | (uint32_t(file[pos + 7]) << 24);
    if (memcmp(&file[pos], "VP8 ", 4) == 0 && pos + 8 + len <= file.size())
      return std::vector<uint8_t>(file.begin() + long(pos + 8), file.begin() + long(pos + 8 + len));
    pos += 8 + len + (len & 1);
  }
  return {};
}

std::vector<uint8_t> Concat(const Vp8Planes& p) {
  std::vector<uint8_t> out(p.y.Data(), p.y.Data() + p.y.Size());
  out.insert(out.end(), p.u.Data(), p.u.Data() + p.u.Size());
  out.insert(out.end(), p.v.Data(), p.v.Data() + p.v.Size());
  return out;
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i]) return i;
  return a.size() == b.size() ? size_t(-1) : std::min(a.size(), b.size());
}

std::vector<uint8_t> PamPayload(const std::vector<uint8_t>& pam) {
  size_t pos = 0;
  for (int line = 0; line < 7 && pos < pam.size(); line++) {
    while (pos < pam.size() && pam[pos] != '\n') pos++;
    pos++;
  }
  return pos <= pam.size() ? std::vector<uint8_t>(pam.begin() + long(pos), pam.end()) : std::vector<uint8_t>();
}

struct EncodeCase {
  int w, h;
  const char* options;
};

// Encodes the case, returns the file (empty on failure).
std::vector<uint8_t> Encode(const EncodeCase& c, int index, bool alpha = false) {
  const std::string base = TempDir() + "/case" + std::to_string(index);
  WriteFile(base + ".pam", SourcePam(c.w, c.h, uint32_t(index * 7919 + 1), alpha));
  const std::string cmd = "/usr/bin/cwebp -quiet " + std::string(c.options) + " " + base + ".pam -o " + base + ".webp";
  if (system(cmd.c_str()) != 0) return {};
  return ReadAll(base + ".webp");
}

const EncodeCase kCases[] = {
    {1, 1, "-q 75"},
    {1, 33, "-q 50 -m 0"},
    {33, 1, "-q 90 -m 2"},
    {15, 17, "-q 10 -segments 1 -f 0"},
    {15, 17, "-q 98 -m 6 -sns 100"},
    {67, 45, "-q 0 -m 4 -segments 4 -f 100 -sharpness 7"},
    {67, 45, "-q 30 -m 6 -f 30 -sharpness 3 -nostrong"},
    {67, 45, "-q 80 -segments 2 -sns 0 -strong"},
    {67, 45, "-q 85 -sharp_yuv -m 2"},
    {67, 45, "-q 90 -segments 3"},
    {67, 45, "-q 95 -f 60 -sharpness 0 -nostrong"},
    {67, 45, "-q 100 -m 6"},
    {64, 48, "-q 60 -f 100 -sns 100 -segments 4"},
    {97, 61, "-q 40 -m 0 -nostrong -f 70"},
    {16383, 2, "-q 70 -m 0"},
};

TEST(Vp8Reference, PlanesEqualDwebp) {
  REQUIRE_TOOLS();
  int index = 0;
  for (const EncodeCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.options);
    const std::vector<uint8_t> file = Encode(c, index);
    ASSERT_FALSE(file.empty());
    const std::string base = TempDir() + "/case" + std::to_string(index);
    ++index;
    ASSERT_EQ(system(("/usr/bin/dwebp -quiet -yuv " + base + ".webp -o " + base + ".yuv").c_str()), 0);
    ASSERT_EQ(system(("/usr/bin/dwebp -quiet -nofilter -yuv " + base + ".webp -o " + base + ".nf.yuv").c_str()), 0);
    const std::vector<uint8_t> payload = Vp8Payload(file);
    ASSERT_FALSE(payload.empty());
    for (bool filter : {true, false}) {
      Vp8Planes planes;
      ASSERT_TRUE(Vp8DecodePlanes(payload.data(), int(payload.size()), filter, planes)) << filter;
      EXPECT_EQ(planes.width, c.w);
      EXPECT_EQ(planes.height, c.h);
      const std::vector<uint8_t> ours = Concat(planes);
      const std::vector<uint8_t> want = ReadAll(base + (filter ? ".yuv" : ".nf.yuv"));
      EXPECT_EQ(ours.size(), want.size());
      EXPECT_EQ(FirstDifference(ours, want), size_t(-1)) << "filter " << filter;
    }
  }
}

TEST(Vp8Reference, RgbaWithinOneOfDwebpNofancy) {
  REQUIRE_TOOLS();
  int index = 100;
  for (const EncodeCase& c : {EncodeCase{67, 45, "-q 75"}, EncodeCase{7, 9, "-q 50"}, EncodeCase{33, 17, "-q 95"}}) {
    const std::vector<uint8_t> file = Encode(c, index);
    const std::string base = TempDir() + "/case" + std::to_string(index);
    ++index;
    ASSERT_EQ(system(("/usr/bin/dwebp -quiet -nofancy -pam " + base + ".webp -o " + base + ".pam").c_str()), 0);
    const std::vector<uint8_t> want = PamPayload(ReadAll(base + ".pam"));
    const std::vector<uint8_t> payload = Vp8Payload(file);
    VBytes out;
    int w = 0, h = 0;
    ASSERT_TRUE(Vp8DecodeKeyFrame(payload.data(), int(payload.size()), out, w, h));
    ASSERT_EQ(size_t(out.Size()), want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); i++) worst = std::max(worst, abs(int(out.Data()[i]) - int(want[i])));
    EXPECT_LE(worst, 1) << c.options;
  }
}

TEST(Vp8Reference, AlphaThroughTheFileEqualsDwebp) {
  REQUIRE_TOOLS();
  int index = 200;
  const char* opts[] = {"-q 75 -alpha_q 100 -alpha_filter none -alpha_method 0",
                        "-q 75 -alpha_q 40 -alpha_filter fast -alpha_method 1",
                        "-q 75 -alpha_q 100 -alpha_filter best -alpha_method 1"};
  for (const char* o : opts) {
    const std::vector<uint8_t> file = Encode(EncodeCase{37, 29, o}, index, true);
    ASSERT_FALSE(file.empty());
    const std::string base = TempDir() + "/case" + std::to_string(index);
    ++index;
    ASSERT_EQ(system(("/usr/bin/dwebp -quiet -nofancy -pam " + base + ".webp -o " + base + ".pam").c_str()), 0);
    const std::vector<uint8_t> want = PamPayload(ReadAll(base + ".pam"));
    VWebpFile f;
    ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size())) << o;
    ASSERT_EQ(want.size(), size_t(37 * 29 * 4));
    VBytes rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(f.DecodePixels(rgba, w, h)) << o;
    ASSERT_EQ(size_t(rgba.Size()), want.size()) << o;
    for (size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(rgba.Data()[i], want[i]) << o << " pixel " << i / 4;
  }
}

}  // namespace
