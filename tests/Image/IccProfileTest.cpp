#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "UnixHost.h"
#include "VIccProfile.h"
#include "WireBytes.h"

using namespace velmo;

namespace {

std::string DataDir() { return std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/icc"; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool InCi() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

// An RGBA image of the n^3 grid, red slowest, alpha varying so that a
// change to it shows.
std::vector<uint8_t> Grid(int n) {
  std::vector<uint8_t> px;
  int i = 0;
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b, ++i) {
        px.push_back((uint8_t)((r * 255 + (n - 1) / 2) / (n - 1)));
        px.push_back((uint8_t)((g * 255 + (n - 1) / 2) / (n - 1)));
        px.push_back((uint8_t)((b * 255 + (n - 1) / 2) / (n - 1)));
        px.push_back((uint8_t)(i * 7));
      }
  return px;
}

struct Case {
  std::string profile;
  int intent, grid;
  std::vector<uint8_t> srgb;  // transicc's answer, 3 bytes per grid point
};

std::vector<Case> Cases() {
  std::vector<Case> out;
  std::ifstream f(DataDir() + "/cases.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Case c;
    std::string hex;
    if (!(s >> c.profile >> c.intent >> c.grid >> hex)) continue;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) c.srgb.push_back((uint8_t)strtol(hex.substr(i, 2).c_str(), 0, 16));
    out.push_back(c);
  }
  return out;
}

// Compares the converted grid with transicc; returns the largest difference.
int Compare(const std::vector<uint8_t>& rgba, const Case& c) {
  int worst = 0;
  for (size_t p = 0; p * 3 < c.srgb.size(); ++p)
    for (int k = 0; k < 3; ++k) {
      int d = abs((int)rgba[4 * p + k] - (int)c.srgb[3 * p + k]);
      worst = std::max(worst, d);
    }
  return worst;
}

// ---- a small profile builder -----------------------------------------------------

void PutSig(std::vector<uint8_t>& v, const char* s) { v.insert(v.end(), s, s + 4); }
void PutS15(std::vector<uint8_t>& v, double x) {
  wire::PutBe32(v, (uint32_t)(int32_t)(x * 65536 + (x < 0 ? -0.5 : 0.5)));
}

std::vector<uint8_t> XyzTag(double x, double y, double z) {
  std::vector<uint8_t> t;
  PutSig(t, "XYZ ");
  wire::PutBe32(t, 0);
  PutS15(t, x);
  PutS15(t, y);
  PutS15(t, z);
  return t;
}

std::vector<uint8_t> CurvTag(std::vector<uint16_t> entries) {
  std::vector<uint8_t> t;
  PutSig(t, "curv");
  wire::PutBe32(t, 0);
  wire::PutBe32(t, (uint32_t)entries.size());
  for (uint16_t e : entries) wire::PutBe16(t, e);
  return t;
}

std::vector<uint8_t> ParaTag(uint16_t type, std::vector<double> params) {
  std::vector<uint8_t> t;
  PutSig(t, "para");
  wire::PutBe32(t, 0);
  wire::PutBe16(t, type);
  wire::PutBe16(t, 0);
  for (double p : params) PutS15(t, p);
  return t;
}

struct Tag {
  const char* sig;
  std::vector<uint8_t> body;
};

std::vector<uint8_t> Profile(const std::vector<Tag>& tags, const char* space = "RGB ", const char* pcs = "XYZ ") {
  std::vector<uint8_t> table, data;
  uint32_t offset = 128 + 4 + 12 * (uint32_t)tags.size();
  for (const Tag& t : tags) {
    while ((offset + data.size()) % 4) data.push_back(0);
    PutSig(table, t.sig);
    wire::PutBe32(table, offset + (uint32_t)data.size());
    wire::PutBe32(table, (uint32_t)t.body.size());
    data.insert(data.end(), t.body.begin(), t.body.end());
  }
  std::vector<uint8_t> p;
  wire::PutBe32(p, offset + (uint32_t)data.size());
  PutSig(p, "test");
  wire::PutBe32(p, 0x02400000);
  PutSig(p, "mntr");
  PutSig(p, space);
  PutSig(p, pcs);
  p.resize(36, 0);
  PutSig(p, "acsp");
  p.resize(128, 0);
  wire::PutBe32(p, (uint32_t)tags.size());
  p.insert(p.end(), table.begin(), table.end());
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// sRGB colorants (D50-adapted, as in the IEC 61966-2-1 profiles).
std::vector<Tag> SrgbColorants() {
  return {{"rXYZ", XyzTag(0.4360747, 0.2225045, 0.0139322)},
          {"gXYZ", XyzTag(0.3850649, 0.7168786, 0.0971045)},
          {"bXYZ", XyzTag(0.1430804, 0.0606169, 0.7141733)}};
}
std::vector<Tag> AdobeColorants() {
  return {{"rXYZ", XyzTag(0.60974, 0.31111, 0.01947)},
          {"gXYZ", XyzTag(0.20528, 0.62567, 0.06087)},
          {"bXYZ", XyzTag(0.14919, 0.06322, 0.74457)}};
}
std::vector<Tag> With(std::vector<Tag> a, const std::vector<Tag>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Apply(const std::vector<uint8_t>& profile, std::vector<uint8_t>& px) {
  return ApplyIccProfile(profile.data(), profile.size(), px.data(), (int64_t)(px.size() / 4));
}

}  // namespace

// ---- against transicc ----------------------------------------------------------

TEST(IccProfile, PackagedProfilesMatchTransicc) {
  int checked = 0, worst = 0, skipped = 0;
  for (const Case& c : Cases()) {
    if (c.profile[0] != '/') continue;
    std::vector<uint8_t> profile = ReadAll(unixhost::HostPath(c.profile));
    if (profile.empty()) {
      skipped++;
      continue;
    }
    std::vector<uint8_t> px = Grid(c.grid), before = px;
    bool changed = Apply(profile, px);
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], before[i]) << c.profile;
    if (!changed) {
      int identityDiff = Compare(before, c);
      // Only profiles that are sRGB to within rounding are left alone.
      EXPECT_EQ(px, before) << c.profile;
      EXPECT_LE(identityDiff, 1) << c.profile;
      continue;
    }
    int diff = Compare(px, c);
    EXPECT_LE(diff, 2) << c.profile << " grid " << c.grid;
    worst = std::max(worst, diff);
    checked++;
  }
  if (skipped) {
    if (InCi()) FAIL() << "packaged ICC profiles missing (icc-profiles-free, colord-data)";
    GTEST_SKIP() << skipped << " packaged profiles are not installed";
  }
  EXPECT_GE(checked, 14);
  printf("largest difference from transicc (packaged, relative colorimetric): %d\n", worst);
}

TEST(IccProfile, SrgbProfilesChangeNothing) {
  for (const char* path : {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc"}) {
    std::vector<uint8_t> profile = ReadAll(unixhost::HostPath(path));
    if (profile.empty()) {
      if (InCi()) FAIL() << path << " missing";
      continue;
    }
    std::vector<uint8_t> px = Grid(7), before = px;
    EXPECT_FALSE(Apply(profile, px)) << path;
    EXPECT_EQ(px, before);
  }
  // Our own sRGB colorants with the IEC 61966-2-1 curve as para type 3.
  std::vector<uint8_t> p = Profile(With(SrgbColorants(), {{"rTRC", ParaTag(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045})}}));
  std::vector<uint8_t> px = Grid(5), before = px;
  EXPECT_FALSE(Apply(p, px));
  EXPECT_EQ(px, before);
  // Colorants without any curve use the sRGB curve: the same answer.
  std::vector<uint8_t> bare = Profile(SrgbColorants());
  EXPECT_FALSE(Apply(bare, px));
}

TEST(IccProfile, NonRgbProfilesAreRefused) {
  for (const char* path : {"/usr/share/color/icc/Gray.icc", "/usr/share/color/icc/LCMSLABI.ICM"}) {
    std::vector<uint8_t> profile = ReadAll(unixhost::HostPath(path));
    if (profile.empty()) {
      if (InCi()) FAIL() << path << " missing";
      continue;
    }
    std::vector<uint8_t> px = Grid(5), before = px;
    EXPECT_FALSE(Apply(profile, px)) << path;
    EXPECT_EQ(px, before);
  }
  std::vector<uint8_t> cmyk = Profile(AdobeColorants(), "CMYK");
  std::vector<uint8_t> px = Grid(5), before = px;
  EXPECT_FALSE(Apply(cmyk, px));
  EXPECT_EQ(px, before);
}

TEST(IccProfile, LutProfilesMatchTransicc) {
  int checked = 0, worst = 0;
  for (const Case& c : Cases()) {
    if (c.profile[0] == '/') continue;
    std::vector<uint8_t> profile = ReadAll(DataDir() + "/" + c.profile);
    ASSERT_FALSE(profile.empty()) << c.profile;
    std::vector<uint8_t> px = Grid(c.grid), before = px;
    ASSERT_TRUE(Apply(profile, px)) << c.profile;
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], before[i]);
    int diff = Compare(px, c);
    // lut8 with an XYZ connection space stores XYZ in steps of 1/128, up to
    // 7 sRGB steps apart in dark colours; LittleCMS interpolates those
    // rounded values tetrahedrally and with a slightly different 8-bit scale
    // (257/32768 against 1/128), the decoder trilinearly, so the two spread
    // the rounding differently. The other three encodings hold +-3.
    const bool coarse = c.profile == "lut8_xyz.icc";
    EXPECT_LE(diff, coarse ? 10 : 3) << c.profile << " grid " << c.grid;
    if (!coarse) worst = std::max(worst, diff);
    checked++;
  }
  EXPECT_EQ(checked, 8);
  printf("largest difference from transicc (A2B0 lut16 and lut8 Lab): %d\n", worst);
}

// ---- the edge list ---------------------------------------------------------------

TEST(IccProfile, CurveRules) {
  std::vector<uint8_t> base = Grid(5);
  auto convert = [&](const std::vector<Tag>& curves) {
    std::vector<uint8_t> px = base;
    EXPECT_TRUE(Apply(Profile(With(AdobeColorants(), curves)), px));
    return px;
  };
  // Exponent 1.0 (256 in u8Fixed8) is linear, the same as an identity table
  // (n = 0) and a two-point table.
  auto linear = convert({{"rTRC", CurvTag({256})}});
  EXPECT_EQ(linear, convert({{"rTRC", CurvTag({})}}));
  EXPECT_EQ(linear, convert({{"rTRC", CurvTag({0, 65535})}}));
  EXPECT_EQ(linear, convert({{"rTRC", ParaTag(0, {1.0})}}));
  // A missing green and blue curve copies the red one.
  EXPECT_EQ(linear, convert({{"rTRC", CurvTag({256})}, {"gTRC", CurvTag({256})}, {"bTRC", CurvTag({256})}}));
  // Exponent 0 is invalid: the red curve falls back to sRGB, and so do the
  // others, the same as no curves at all.
  auto none = convert({});
  EXPECT_EQ(none, convert({{"rTRC", CurvTag({0})}}));
  EXPECT_EQ(none, convert({{"rTRC", ParaTag(0, {0.0})}}));       // g outside (0.01, 32]
  EXPECT_NE(none, linear);
  // Truncated tags are invalid too.
  std::vector<uint8_t> shortPara = ParaTag(3, {2.4, 1.0});
  EXPECT_EQ(none, convert({{"rTRC", shortPara}}));
  std::vector<uint8_t> shortCurv = CurvTag({0, 100, 65535});
  shortCurv.resize(shortCurv.size() - 2);
  EXPECT_EQ(none, convert({{"rTRC", shortCurv}}));
  // A later tag of the same signature replaces the earlier one.
  EXPECT_EQ(linear, convert({{"rTRC", CurvTag({0})}, {"rTRC", CurvTag({256})}}));
}

TEST(IccProfile, PrimariesAndDisplayP3) {
  std::vector<uint8_t> px = Grid(5), before = px;
  // sRGB primaries, D65: the sRGB curve and gamma 2.2 both count as sRGB.
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.0f, px.data(), 125));
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 2.2f, px.data(), 125));
  EXPECT_EQ(px, before);
  EXPECT_TRUE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 1.0f, px.data(), 125));
  EXPECT_NE(px, before);
  // Degenerate input is refused.
  px = before;
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.0f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 1.0f, px.data(), 125));
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.3f, 0.6f, 0.3f, 0.6f, 0.15f, 0.06f, 1.0f, px.data(), 125));
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.0f / 0.0f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 1.0f, px.data(), 125));
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 1.0f, px.data(), 0));
  EXPECT_EQ(px, before);

  uint8_t p3[12] = {255, 0, 0, 17, 255, 255, 255, 99, 0, 0, 0, 5};
  EXPECT_TRUE(ConvertDisplayP3ToSrgb(p3, 3));
  EXPECT_EQ(p3[0], 255);
  EXPECT_EQ(p3[1], 0);
  EXPECT_EQ(p3[2], 0);
  EXPECT_EQ(p3[3], 17);
  for (int i = 4; i < 7; ++i) EXPECT_EQ(p3[i], 255);
  EXPECT_EQ(p3[7], 99);
  for (int i = 8; i < 11; ++i) EXPECT_EQ(p3[i], 0);
  EXPECT_EQ(p3[11], 5);
}

TEST(IccProfile, TableAndDirectEncodingDifferByOneAtMost) {
  std::vector<uint8_t> profile = Profile(AdobeColorants());
  std::mt19937 rng(11);
  std::vector<uint8_t> big(256 * 4);
  for (auto& b : big) b = (uint8_t)rng();
  std::vector<uint8_t> small(big.begin(), big.begin() + 255 * 4);
  ASSERT_TRUE(Apply(profile, big));
  ASSERT_TRUE(Apply(profile, small));
  for (size_t i = 0; i < small.size(); ++i) ASSERT_LE(abs((int)small[i] - (int)big[i]), 1) << i;
  EXPECT_EQ(SrgbEncode(0.0f), 0);
  EXPECT_EQ(SrgbEncode(-1.0f), 0);
  EXPECT_EQ(SrgbEncode(0.0f / 0.0f), 0);
  EXPECT_EQ(SrgbEncode(1.0f), 255);
  EXPECT_EQ(SrgbEncode(0.2158605f), 128);
}

TEST(IccProfile, HostileProfilesNeverReadOutside) {
  // Every prefix and a set of corrupted copies of real profiles: the
  // functions may refuse or convert, never read past the given length.
  std::vector<std::vector<uint8_t>> seeds = {Profile(With(AdobeColorants(), {{"rTRC", CurvTag({0, 3000, 40000, 65535})}})),
                                             ReadAll(DataDir() + "/lut16_lab.icc"), ReadAll(DataDir() + "/lut8_xyz.icc")};
  std::mt19937 rng(3);
  for (const auto& seed : seeds) {
    ASSERT_FALSE(seed.empty());
    for (size_t n = 0; n < seed.size(); n += 1 + n / 16) {
      std::vector<uint8_t> part(seed.begin(), seed.begin() + n);  // exact-size copy: ASan sees overreads
      std::vector<uint8_t> px = Grid(3);
      (void)ApplyIccProfile(part.data(), part.size(), px.data(), 27);  // refuse or convert: either is right
    }
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> p = seed;
      for (int k = 0; k < 3; ++k) p[rng() % std::min<size_t>(p.size(), 400)] = (uint8_t)rng();
      std::vector<uint8_t> px = Grid(3);
      (void)ApplyIccProfile(p.data(), p.size(), px.data(), 27);  // refuse or convert: either is right
    }
  }
  std::vector<uint8_t> px = Grid(3);
  EXPECT_FALSE(ApplyIccProfile(nullptr, 200, px.data(), 27));
  EXPECT_FALSE(ApplyIccProfile(seeds[0].data(), 131, px.data(), 27));
  EXPECT_FALSE(ApplyIccProfile(seeds[0].data(), seeds[0].size(), nullptr, 27));
  EXPECT_FALSE(ApplyIccProfile(seeds[0].data(), seeds[0].size(), px.data(), 0));
  // A tag count whose table does not fit the real length.
  std::vector<uint8_t> p = seeds[0];
  p[128] = 0x00, p[129] = 0x01, p[130] = 0x00, p[131] = 0x00;
  EXPECT_FALSE(ApplyIccProfile(p.data(), p.size(), px.data(), 27));
}
