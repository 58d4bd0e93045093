// Font reader and rasteriser against fontTools-built fixtures (the expected
// answers come from fontTools and from a float model of COLR compositing,
// written by tools/testdata/font_fixtures.py) and hand-built edge lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VDecodeImage.h"
#include "VFontFace.h"
#include "VRuntime.h"
#include "WireBytes.h"

using namespace velmo;

namespace {

std::vector<uint8_t> FromHex(const std::string& h) {
  std::vector<uint8_t> v(h.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (uint8_t)std::stoi(h.substr(2 * i, 2), nullptr, 16);
  return v;
}

struct Fixtures {
  bool ok = false;
  std::map<std::string, std::vector<uint8_t>> fonts;
  std::map<std::string, std::vector<uint8_t>> pngs;
  std::map<std::string, std::map<std::string, int>> gids;
  std::vector<std::vector<std::string>> lines;  // every other line, split
};

const Fixtures& Load() {
  static Fixtures f;
  static bool done = false;
  if (done) return f;
  done = true;
  std::ifstream in(std::string(VELMO_BINARY_DIR) + "/testdata/font_fixtures.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::vector<std::string> w;
    std::string t;
    while (ss >> t) w.push_back(t);
    if (w.size() < 2) continue;
    if (w[0] == "font") f.fonts[w[1]] = FromHex(w[2]);
    else if (w[0] == "png") f.pngs[w[1]] = FromHex(w[2]);
    else if (w[0] == "gid") f.gids[w[1]][w[2]] = std::stoi(w[3]);
    else f.lines.push_back(w);
  }
  f.ok = !f.fonts.empty();
  return f;
}

#define NEED_FIXTURES()                                                       \
  const Fixtures& fx = Load();                                                \
  if (!fx.ok) GTEST_SKIP() << "font fixtures missing (python3 with fontTools)"

bool InitFace(VFontFace* face, const std::vector<uint8_t>& d) {
  int32_t start = FontOffsetForIndex(d.data(), 0, (int32_t)d.size());
  return start >= 0 && face->Init(d.data(), start, (int32_t)d.size());
}

}  // namespace

TEST(FontFace, CmapLookupsMatchFontTools) {
  NEED_FIXTURES();
  int checked = 0;
  for (const auto& w : fx.lines) {
    if (w[0] != "map") continue;
    VFontFace face;
    ASSERT_TRUE(InitFace(&face, fx.fonts.at(w[1]))) << w[1];
    EXPECT_EQ(face.FindGlyphIndex(std::stoi(w[2])), std::stoi(w[3])) << w[1] << " U+" << w[2];
    ++checked;
  }
  EXPECT_GE(checked, 25);
}

TEST(FontFace, CollectionHeaderChecks) {
  // ttcf header, version, count, offsets; data after the offsets.
  std::vector<uint8_t> ttc(64, 0);
  std::memcpy(ttc.data(), "ttcf", 4);
  wire::SetBe32(ttc, 8, 2);
  wire::SetBe32(ttc, 12, 20);
  wire::SetBe32(ttc, 16, 60);  // only 4 bytes follow
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), 0, 64), 20);
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), 1, 64), -1);
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), 2, 64), -1);
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), -1, 64), -1);
  wire::SetBe32(ttc, 8, 0x80000001u);
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), 0, 64), -1);
  wire::SetBe32(ttc, 8, 20);  // offset array would run past the data
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), 0, 64), -1);
  wire::SetBe32(ttc, 8, 1);
  wire::SetBe32(ttc, 12, 0x80000000u);
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), 0, 64), -1);
  EXPECT_EQ(FontOffsetForIndex(ttc.data(), 0, 11), -1);
  std::vector<uint8_t> plain(64, 0);
  EXPECT_EQ(FontOffsetForIndex(plain.data(), 0, 64), 0);
  EXPECT_EQ(FontOffsetForIndex(plain.data(), 1, 64), -1);
}

TEST(FontFace, MetricsAndMissingMaxp) {
  NEED_FIXTURES();
  VFontFace face;
  ASSERT_TRUE(InitFace(&face, fx.fonts.at("hmtx")));
  int adv = -1, lsb = -1;
  face.GlyphHMetrics(1, &adv, &lsb);
  EXPECT_EQ(adv, 600);
  EXPECT_EQ(lsb, 7);
  face.GlyphHMetrics(4, &adv, &lsb);  // beyond numberOfHMetrics: last advance, own bearing
  EXPECT_EQ(adv, 600);
  EXPECT_EQ(lsb, 28);
  face.GlyphHMetrics(5, &adv, &lsb);
  EXPECT_EQ(adv, 0);
  EXPECT_EQ(lsb, 0);
  face.CodepointHMetrics(0x43, &adv, &lsb);
  EXPECT_EQ(lsb, 21);
  int a, d, g;
  face.VMetrics(&a, &d, &g);
  EXPECT_EQ(a, 800);
  EXPECT_EQ(d, -200);
  EXPECT_FLOAT_EQ(face.ScaleForPixelHeight(20), 0.02f);
  EXPECT_EQ(face.UnitsPerEm(), 1000);

  VFontFace nm;
  ASSERT_TRUE(InitFace(&nm, fx.fonts.at("nomaxp")));
  EXPECT_EQ(nm.numGlyphs, 65535);
  EXPECT_EQ(nm.FindGlyphIndex(0x41), 1);
}

TEST(FontFace, CompositeSelfReferenceAndDepthCut) {
  NEED_FIXTURES();
  const auto& ids = fx.gids.at("composite");
  VFontFace face;
  ASSERT_TRUE(InitFace(&face, fx.fonts.at("composite")));
  VGlyphVertex* v = nullptr;
  int n = face.GlyphShape(ids.at("sq"), &v);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(v[0].type, Vertex_Move);
  velmo::free(v);
  // "self" = sq, itself (skipped), sq moved by 400.
  n = face.GlyphShape(ids.at("self"), &v);
  ASSERT_EQ(n, 10);
  int maxX = 0;
  for (int i = 0; i < n; ++i) maxX = v[i].x > maxX ? v[i].x : maxX;
  EXPECT_EQ(maxX, 500);
  velmo::free(v);
  // c1 -> c2 -> ... -> c7: each adds a square; nesting is cut below depth 5.
  n = face.GlyphShape(ids.at("c1"), &v);
  EXPECT_EQ(n, 25);
  velmo::free(v);
  n = face.GlyphShape(ids.at("c7"), &v);
  EXPECT_EQ(n, 5);
  velmo::free(v);
  EXPECT_EQ(face.GlyphShape(ids.at(".notdef"), &v), 0);
  EXPECT_EQ(v, nullptr);
  int w, h, x, y;
  EXPECT_EQ(face.GlyphBitmap(0.1f, 0.1f, ids.at(".notdef"), &w, &h, &x, &y), nullptr);
  // A box wider than 4096 device pixels yields nothing.
  EXPECT_EQ(face.GlyphBitmap(50.0f, 1.0f, ids.at("sq"), &w, &h, &x, &y), nullptr);
  uint8_t* bm = face.GlyphBitmap(0.1f, 0.1f, ids.at("sq"), &w, &h, &x, &y);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -10);
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(bm[i], 255);
  FreeGlyphBitmap(bm);
}

TEST(FontFace, ColrCompositeMatchesFloatModel) {
  NEED_FIXTURES();
  VFontFace face;
  ASSERT_TRUE(InitFace(&face, fx.fonts.at("colr")));
  uint8_t c[4];
  ASSERT_TRUE(face.CpalColor(0, c));  // first palette starts at record 1
  EXPECT_EQ(c[3], 255);
  EXPECT_EQ(c[2], 204);
  EXPECT_FALSE(face.CpalColor(3, c));
  int cases = 0;
  for (const auto& wl : fx.lines) {
    if (wl[0] != "colr") continue;
    int gid = std::stoi(wl[2]);
    int W, H, X, Y;
    bool fg = false;
    uint8_t* img = RenderColrGlyph(&face, gid, 0.25f, &W, &H, &X, &Y, &fg);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(W, std::stoi(wl[3]));
    EXPECT_EQ(H, std::stoi(wl[4]));
    EXPECT_EQ(X, std::stoi(wl[5]));
    EXPECT_EQ(Y, std::stoi(wl[6]));
    EXPECT_EQ(fg, wl[7] == "1");
    std::vector<uint8_t> want = FromHex(wl[8]);
    ASSERT_EQ(want.size(), (size_t)W * H * 4);
    int bad = 0;
    for (size_t i = 0; i < want.size(); ++i)
      if (std::abs((int)img[i] - (int)want[i]) > 1) ++bad;
    EXPECT_EQ(bad, 0) << "glyph " << gid;
    velmo::free(img);
    ++cases;
  }
  EXPECT_EQ(cases, 3);
  uint16_t lg[8], lp[8];
  EXPECT_EQ(face.ColrLayers(1, lg, lp, 2), 4);
  EXPECT_EQ(face.ColrLayers(4, nullptr, nullptr, 0), 0);
}

TEST(FontFace, SbixStrikesAndDupes) {
  NEED_FIXTURES();
  VFontFace face;
  ASSERT_TRUE(InitFace(&face, fx.fonts.at("sbix")));
  int cases = 0;
  for (const auto& wl : fx.lines) {
    if (wl[0] != "sbix") continue;
    int32_t len = 0;
    int ppem = 0, ox = 0, oy = 0;
    const uint8_t* p = face.SbixPng(std::stoi(wl[2]), std::stoi(wl[3]), &len, &ppem, &ox, &oy);
    int wantLen = std::stoi(wl[4]);
    if (wantLen < 0) {
      EXPECT_EQ(p, nullptr) << "glyph " << wl[2];
    } else {
      ASSERT_NE(p, nullptr) << "glyph " << wl[2] << " wanted " << wl[3];
      EXPECT_EQ(len, wantLen);
      EXPECT_EQ(ppem, std::stoi(wl[5]));
      EXPECT_EQ(ox, std::stoi(wl[6]));
      EXPECT_EQ(oy, std::stoi(wl[7]));
      EXPECT_EQ(std::memcmp(p, "\x89PNG", 4), 0);
    }
    ++cases;
  }
  EXPECT_EQ(cases, 16);
  // 136 x 128 from a 160-pixel strike for a 20-pixel em: 17 x 16.
  int w, h, x, y;
  uint8_t* img = RenderSbixGlyph(&face, 1, 0.02f, 0, &w, &h, &x, &y);
  ASSERT_NE(img, nullptr);
  velmo::free(img);
  // wanted 20 picks the 40-ppem strike (34 x 32), factor 0.5.
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 16);
  img = RenderSbixGlyph(&face, 1, 0.125f, 0, &w, &h, &x, &y);  // 125 ppem: the 160 strike
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(w, 106);  // 136 * 0.78125 = 106.25
  EXPECT_EQ(h, 100);
  EXPECT_EQ(x, 2);    // round(3 * 0.78125)
  EXPECT_EQ(y, -97);  // -round(-4 * 0.78125 + 100)
  velmo::free(img);
  EXPECT_EQ(RenderSbixGlyph(&face, 3, 0.1f, 0, &w, &h, &x, &y), nullptr);
}

TEST(FontFace, BoxResampleAndDecode) {
  NEED_FIXTURES();
  const auto& png = fx.pngs.at("png160");
  int w = 0, h = 0;
  VBytes px;
  ASSERT_TRUE(DecodeImage(png.data(), png.size(), VString("png"), &w, &h, &px));
  EXPECT_EQ(w, 136);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(px.Size(), 136u * 128 * 4);
  uint8_t junk[16] = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(DecodeImage(junk, sizeof junk, VString("png"), &w, &h, &px));
  EXPECT_FALSE(DecodeImage(png.data(), 3, VString("png"), &w, &h, &px));
  EXPECT_FALSE(DecodeImage(nullptr, 100, VString("png"), &w, &h, &px));
  // 2 x 2 RGBA into 1 x 1: alpha-weighted colour, mean alpha.
  const uint8_t src[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0};
  uint8_t dst[4];
  ResampleBoxBgra(src, 2, 2, dst, 1, 1);
  EXPECT_EQ(dst[0], 0);    // blue: only transparent pixels had blue
  EXPECT_EQ(dst[1], 128);  // green
  EXPECT_EQ(dst[2], 128);  // red
  EXPECT_EQ(dst[3], 128);  // 510 / 4 = 127.5
  const uint8_t clear[4] = {9, 9, 9, 0};
  ResampleBoxBgra(clear, 1, 1, dst, 1, 1);
  EXPECT_EQ(dst[0] | dst[1] | dst[2] | dst[3], 0);
}

namespace {

std::vector<uint8_t> Raster(int w, int h, const std::vector<VGlyphEdge>& e) {
  std::vector<uint8_t> bm(w * h, 0);
  RasterizeEdges(bm.data(), w, h, e.data(), (int)e.size());
  return bm;
}

// A closed rectangle; clockwise in y-down pixels when cw.
void Rect(std::vector<VGlyphEdge>& e, float x0, float y0, float x1, float y1, bool cw) {
  float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    int a = cw ? i : 3 - i, b = cw ? (i + 1) % 4 : (6 - i) % 4;
    e.push_back({xs[a], ys[a], xs[b], ys[b]});
  }
}

}  // namespace

TEST(Rasteriser, ExactCoverageCases) {
  struct Case {
    const char* what;
    std::vector<VGlyphEdge> edges;
    int pixel;
    int want;
  };
  std::vector<Case> cases;
  {
    Case c{"inside", {}, 1 * 4 + 1, 255};
    Rect(c.edges, 0.5f, 0.5f, 3.5f, 3.5f, true);
    cases.push_back(c);
  }
  {
    Case c{"half vertically, full horizontally", {}, 0 * 4 + 1, 155};
    Rect(c.edges, 0, 0, 4, 0.5f, true);
    cases.push_back(c);
  }
  {
    Case c{"overlap, same direction", {}, 1 * 4 + 1, 255};
    Rect(c.edges, 0, 0, 3, 3, true);
    Rect(c.edges, 1, 1, 4, 4, true);
    cases.push_back(c);
  }
  {
    Case c{"overlap, opposite direction", {}, 1 * 4 + 1, 0};
    Rect(c.edges, 0, 0, 4, 4, true);
    Rect(c.edges, 1, 1, 3, 3, false);
    cases.push_back(c);
  }
  {
    Case c{"ring stays filled", {}, 0, 255};
    Rect(c.edges, 0, 0, 4, 4, true);
    Rect(c.edges, 1, 1, 3, 3, false);
    cases.push_back(c);
  }
  {
    Case c{"quarter pixel", {}, 0, 35};
    Rect(c.edges, 0, 0, 0.25f, 0.25f, true);
    cases.push_back(c);
  }
  {
    Case c{"outside the bitmap to the left is clamped", {}, 0, 255};
    Rect(c.edges, -3, 0, 1, 1, true);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    auto bm = Raster(4, 4, c.edges);
    EXPECT_EQ(bm[c.pixel], c.want) << c.what;
  }
}

TEST(Rasteriser, EdgeArrayCaps) {
  VGlyphEdge* e = nullptr;
  int n = 0, cap = 0;
  AddGlyphEdge(&e, &n, &cap, 0, 0, NAN, 1);
  AddGlyphEdge(&e, &n, &cap, 0, 0, INFINITY, 1);
  EXPECT_EQ(n, 0);
  for (int i = 0; i < GlyphEdgeLimit + 10; ++i) AddGlyphEdge(&e, &n, &cap, 0, 0, 1, 1);
  EXPECT_EQ(n, GlyphEdgeLimit);
  velmo::free(e);
  e = nullptr;
  n = cap = 0;
  FlattenQuadratic(&e, &n, &cap, 0, 0, 1000, 1000, 2000, 0, 0);
  EXPECT_GT(n, 8);
  EXPECT_LE(n, 1024);
  EXPECT_EQ(e[0].x0, 0);
  EXPECT_EQ(e[n - 1].x1, 2000);
  velmo::free(e);
  // A straight control point makes one edge.
  e = nullptr;
  n = cap = 0;
  FlattenQuadratic(&e, &n, &cap, 0, 0, 1, 1, 2, 2, 0);
  EXPECT_EQ(n, 1);
  velmo::free(e);
}

TEST(FontFace, TruncatedFixturesAnswerSafely) {
  NEED_FIXTURES();
  // Every prefix of every fixture through every query; ASan and UBSan watch.
  for (const auto& kv : fx.fonts) {
    const auto& full = kv.second;
    for (size_t len = 0; len <= full.size(); len += (len < 200 ? 1 : 17)) {
      std::vector<uint8_t> d(full.begin(), full.begin() + len);
      VFontFace face;
      int32_t start = FontOffsetForIndex(d.data(), 0, (int32_t)d.size());
      if (start < 0 || !face.Init(d.data(), start, (int32_t)d.size())) continue;
      for (int g = 0; g < 12; ++g) {
        VGlyphVertex* v = nullptr;
        int nv = face.GlyphShape(g, &v);
        if (nv) velmo::free(v);
        int w, h, x, y, a, b;
        uint8_t* bm = face.GlyphBitmap(0.05f, 0.05f, g, &w, &h, &x, &y);
        FreeGlyphBitmap(bm);
        face.GlyphHMetrics(g, &a, &b);
        bool fg;
        uint8_t* ci = RenderColrGlyph(&face, g, 0.25f, &w, &h, &x, &y, &fg);
        velmo::free(ci);
        int32_t l;
        int s;
        face.SbixPng(g, 40, &l, &s, &x, &y);
      }
      for (int cp : {0x30, 0x41, 0x42, 0x1000, 0x10001, 0x1F600}) face.FindGlyphIndex(cp);
      face.KernAdvance(0x41, 0x42);
    }
  }
}
