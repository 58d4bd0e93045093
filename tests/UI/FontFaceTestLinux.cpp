// Font reader and rasteriser against FreeType on the installed system fonts:
// cmap, advances, vertical metrics, kerning, outlines (as cyclic sequences of
// line and conic segments) and coverage of the same scaled outline; the Noto
// colour emoji bitmap against fontTools.
// velmo-test-libs: freetype
// velmo-test-includes: /usr/include/freetype2
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_BITMAP_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ShellCapture.h"
#include "VFontFace.h"
#include "VRuntime.h"

using namespace velmo;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* kWqyMicro = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char* kWqyZen = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const char* kNoto = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

std::vector<uint8_t> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Both {
  std::vector<uint8_t> data;
  VFontFace face{};
  FT_Library lib = nullptr;
  FT_Face ft = nullptr;
  bool Open(const char* path, int index) {
    data = ReadAll(path);
    if (data.empty()) return false;
    int32_t start = FontOffsetForIndex(data.data(), index, (int32_t)data.size());
    if (start < 0 || !face.Init(data.data(), start, (int32_t)data.size())) return false;
    if (FT_Init_FreeType(&lib)) return false;
    return FT_New_Memory_Face(lib, data.data(), (FT_Long)data.size(), index, &ft) == 0;
  }
  ~Both() {
    if (ft) FT_Done_Face(ft);
    if (lib) FT_Done_FreeType(lib);
  }
};

#define OPEN_OR_SKIP(b, path, index)                                          \
  Both b;                                                                     \
  if (!b.Open(path, index)) GTEST_SKIP() << path << " not installed"

// Segments of an outline: {kind, x, y, cx, cy} per contour ('L' or 'Q');
// contours compare as cyclic sequences.
using Seg = std::array<long, 5>;
using Contour = std::vector<Seg>;
struct Collector {
  std::vector<Contour> contours;
  void Move() { contours.emplace_back(); }
  void Line(long x, long y) { contours.back().push_back({1, x, y, 0, 0}); }
  void Conic(long cx, long cy, long x, long y) { contours.back().push_back({2, x, y, cx, cy}); }
};

// Scaled composite components are placed with FreeType's 16.16 arithmetic,
// so those glyphs may differ by one unit per coordinate; all others exactly.
bool Near(const Seg& a, const Seg& b, long tol) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i < 5; ++i)
    if (std::labs(a[i] - b[i]) > tol) return false;
  return true;
}

bool CyclicEqual(const Contour& a, const Contour& b, long tol) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  size_t n = a.size();
  for (size_t r = 0; r < n; ++r) {
    if (!Near(b[r], a[0], tol)) continue;
    size_t i = 1;
    while (i < n && Near(b[(r + i) % n], a[i], tol)) ++i;
    if (i == n) return true;
  }
  return false;
}

// Every contour of a has an unused cyclic equal in b.
bool SameOutline(const std::vector<Contour>& a, const std::vector<Contour>& b, long tol = 0) {
  if (a.size() != b.size()) return false;
  std::vector<bool> used(b.size(), false);
  for (const auto& c : a) {
    bool found = false;
    for (size_t j = 0; j < b.size() && !found; ++j)
      if (!used[j] && CyclicEqual(c, b[j], tol)) used[j] = found = true;
    if (!found) return false;
  }
  return true;
}

int FtMove(const FT_Vector*, void* u) {
  ((Collector*)u)->Move();
  return 0;
}
int FtLine(const FT_Vector* to, void* u) {
  ((Collector*)u)->Line(to->x, to->y);
  return 0;
}
int FtConic(const FT_Vector* c, const FT_Vector* to, void* u) {
  ((Collector*)u)->Conic(c->x, c->y, to->x, to->y);
  return 0;
}
int FtCubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; }

std::vector<Contour> OurContours(const VGlyphVertex* v, int n) {
  Collector c;
  for (int i = 0; i < n; ++i) {
    if (v[i].type == Vertex_Move) {
      c.Move();
    } else if (v[i].type == Vertex_Line) {
      c.Line(v[i].x, v[i].y);
    } else if (i + 1 < n) {
      c.Conic(v[i].x, v[i].y, v[i + 1].x, v[i + 1].y);
      ++i;
    }
  }
  return c.contours;
}

// FreeType may place an outline so that its left edge sits at the hmtx side
// bearing; the file's own coordinates are wanted here, so that shift is
// taken back out where FreeType applied it.
int BearingShift(const VFontFace& face, int glyph) {
  int32_t len = 0;
  int32_t off = face.GlyphOffset(glyph, &len);
  if (off < 0 || len < 10) return 0;
  int xMin = (int16_t)((face.data[off + 2] << 8) | face.data[off + 3]);
  int adv, lsb;
  face.GlyphHMetrics(glyph, &adv, &lsb);
  return lsb - xMin;
}

bool HasScaledComponent(const VFontFace& face, int glyph) {
  int32_t len = 0;
  int32_t off = face.GlyphOffset(glyph, &len);
  if (off < 0 || len < 10 || !(face.data[off] & 0x80)) return false;
  const uint8_t* g = face.data + off;
  int32_t pos = 10;
  while (pos + 4 <= len) {
    int flags = (g[pos] << 8) | g[pos + 1];
    int comp = (g[pos + 2] << 8) | g[pos + 3];
    if (flags & (8 | 64 | 128)) return true;
    if (comp != glyph && HasScaledComponent(face, comp)) return true;
    pos += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0);
    if (!(flags & 32)) break;
  }
  return false;
}


std::vector<Contour> FtContours(FT_Face ft, int glyph, int shiftBack, bool* ok) {
  *ok = FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0;
  Collector c;
  if (!*ok || ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return {};
  FT_Outline_Translate(&ft->glyph->outline, -shiftBack, 0);
  FT_Outline_Funcs f = {FtMove, FtLine, FtConic, FtCubic, 0, 0};
  FT_Outline_Decompose(&ft->glyph->outline, &f, &c);
  return c.contours;
}

}  // namespace

TEST(FontFaceFreeType, CmapEqualsFreeTypeForEveryCodePoint) {
  struct F {
    const char* path;
    int index;
  } fonts[] = {{kDejaVu, 0}, {kLiberation, 0}, {kWqyMicro, 0}, {kWqyMicro, 1}, {kWqyZen, 0}, {kWqyZen, 1}};
  int opened = 0;
  for (const auto& f : fonts) {
    Both b;
    if (!b.Open(f.path, f.index)) continue;
    ++opened;
    int mismatches = 0;
    for (int cp = 0; cp <= 0x10FFFF; ++cp) {
      int want = (int)FT_Get_Char_Index(b.ft, cp);
      int got = b.face.FindGlyphIndex(cp);
      if (want != got && ++mismatches < 5) ADD_FAILURE() << f.path << "#" << f.index << " U+" << std::hex << cp << ": " << got << " vs " << want;
    }
    EXPECT_EQ(mismatches, 0) << f.path << " face " << f.index;
  }
  if (!opened) GTEST_SKIP() << "no test fonts installed";
}

TEST(FontFaceFreeType, CmapSubtableChoice) {
  OPEN_OR_SKIP(d, kDejaVu, 0);
  EXPECT_EQ(d.face.indexMapFormat, 12);  // (0,4) scores like (3,10)
  OPEN_OR_SKIP(l, kLiberation, 0);
  EXPECT_EQ(l.face.indexMapFormat, 4);
}

TEST(FontFaceFreeType, AdvancesMetricsAndKerning) {
  for (const char* path : {kDejaVu, kLiberation, kWqyMicro}) {
    Both b;
    if (!b.Open(path, 0)) continue;
    int bad = 0;
    for (int g = 0; g < (int)b.ft->num_glyphs; ++g) {
      FT_Fixed adv = 0;
      ASSERT_EQ(FT_Get_Advance(b.ft, g, FT_LOAD_NO_SCALE, &adv), 0);
      int a, lsb;
      b.face.GlyphHMetrics(g, &a, &lsb);
      if (a != (int)adv) ++bad;
    }
    EXPECT_EQ(bad, 0) << path;
    int asc, desc, gap;
    b.face.VMetrics(&asc, &desc, &gap);
    EXPECT_EQ(asc, b.ft->ascender) << path;
    EXPECT_EQ(desc, b.ft->descender) << path;
    EXPECT_EQ(asc - desc + gap, b.ft->height) << path;
    EXPECT_EQ(b.face.UnitsPerEm(), b.ft->units_per_EM);
  }
  OPEN_OR_SKIP(d, kDejaVu, 0);
  // Every pair of DejaVuSans's kern table, through the code points mapping to it.
  std::vector<int> cpOf(d.face.numGlyphs, -1);
  FT_UInt gi;
  FT_ULong cp = FT_Get_First_Char(d.ft, &gi);
  while (gi) {
    if (cpOf[gi] < 0) cpOf[gi] = (int)cp;
    cp = FT_Get_Next_Char(d.ft, cp, &gi);
  }
  const uint8_t* k = d.data.data() + d.face.kern.offset;
  int nPairs = (k[10] << 8) | k[11];
  EXPECT_EQ(nPairs, 2727);
  int checked = 0, bad = 0;
  for (int i = 0; i < nPairs; ++i) {
    const uint8_t* p = k + 18 + 6 * i;
    int l = (p[0] << 8) | p[1], r = (p[2] << 8) | p[3];
    if (cpOf[l] < 0 || cpOf[r] < 0) continue;
    FT_Vector kv;
    ASSERT_EQ(FT_Get_Kerning(d.ft, l, r, FT_KERNING_UNSCALED, &kv), 0);
    if (d.face.KernAdvance(cpOf[l], cpOf[r]) != kv.x) ++bad;
    ++checked;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(checked, 2000);
}

TEST(FontFaceFreeType, OutlinesEqualFreeTypeDecomposition) {
  struct F {
    const char* path;
    int index;
  } fonts[] = {{kDejaVu, 0}, {kWqyMicro, 0}, {kWqyZen, 0}};
  int opened = 0;
  for (const auto& f : fonts) {
    Both b;
    if (!b.Open(f.path, f.index)) continue;
    ++opened;
    int bad = 0, compared = 0;
    for (int g = 0; g < (int)b.ft->num_glyphs; ++g) {
      bool ok;
      auto want = FtContours(b.ft, g, 0, &ok);
      if (!ok) continue;
      VGlyphVertex* v = nullptr;
      int n = b.face.GlyphShape(g, &v);
      auto got = OurContours(v, n);
      velmo::free(v);
      ++compared;
      bool same = SameOutline(got, want);
      int shift = BearingShift(b.face, g);
      if (!same && shift) same = SameOutline(got, FtContours(b.ft, g, shift, &ok));
      if (!same && HasScaledComponent(b.face, g))
        same = SameOutline(got, want, 1) || SameOutline(got, FtContours(b.ft, g, shift, &ok), 1);
      if (!same && ++bad <= 3) ADD_FAILURE() << f.path << " glyph " << g;
    }
    EXPECT_EQ(bad, 0) << f.path << " of " << compared;
  }
  if (!opened) GTEST_SKIP() << "no test fonts installed";
}

TEST(FontFaceFreeType, CoverageNearFreeTypeArea) {
  OPEN_OR_SKIP(b, kDejaVu, 0);
  double worstMean = 0;
  int worstPixel = 0, glyphs = 0, worstGlyph = -1;
  float worstPx = 0;
  double totalDiff = 0, totalPixels = 0;
  for (float px : {16.0f, 32.0f, 64.0f}) {
    float scale = b.face.ScaleForPixelHeight(px);
    for (int g = 0; g < (int)b.ft->num_glyphs; g += 3) {
      int w, h, x0, y0;
      uint8_t* ours = b.face.GlyphBitmap(scale, scale, g, &w, &h, &x0, &y0);
      if (!ours) continue;
      {
        VGlyphVertex* v = nullptr;
        int nv = b.face.GlyphShape(g, &v);
        auto got = OurContours(v, nv);
        velmo::free(v);
        bool okLoad;
        int shift = SameOutline(got, FtContours(b.ft, g, 0, &okLoad), 1) ? 0 : BearingShift(b.face, g);
        ASSERT_EQ(FT_Load_Glyph(b.ft, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
        FT_Outline_Translate(&b.ft->glyph->outline, -shift, 0);
      }
      FT_Outline* o = &b.ft->glyph->outline;
      // The same outline in 26.6 device units with our box's origin at 0.
      for (int i = 0; i < o->n_points; ++i) {
        o->points[i].x = (FT_Pos)std::lround((o->points[i].x * scale - x0) * 64);
        o->points[i].y = (FT_Pos)std::lround((o->points[i].y * scale + y0 + h) * 64);
      }
      std::vector<uint8_t> ft((size_t)w * h, 0);
      FT_Bitmap bm;
      FT_Bitmap_Init(&bm);
      bm.rows = h;
      bm.width = w;
      bm.pitch = w;
      bm.buffer = ft.data();
      bm.num_grays = 256;
      bm.pixel_mode = FT_PIXEL_MODE_GRAY;
      ASSERT_EQ(FT_Outline_Get_Bitmap(b.lib, o, &bm), 0);
      static const int table[17] = {0, 35, 58, 77, 95, 111, 127, 141, 155, 169, 182, 195, 208, 220, 232, 243, 255};
      double sum = 0;
      for (int i = 0; i < w * h; ++i) {
        int samples = 0;
        while (samples < 16 && table[samples] != ours[i]) ++samples;
        double diff = std::fabs(samples - 16.0 * ft[i] / 255.0);
        sum += diff;
        if (diff > worstPixel) worstPixel = (int)std::ceil(diff);
      }
      double mean = sum / (w * h);
      totalDiff += sum;
      totalPixels += w * h;
      if (w * h >= 100 && mean > worstMean) {
        worstMean = mean;
        worstGlyph = g;
        worstPx = px;
      }
      FreeGlyphBitmap(ours);
      ++glyphs;
    }
  }
  EXPECT_GT(glyphs, 1000);
  // Point sampling against exact area: a pixel with two nearby edges may
  // be off by up to half its samples; over a glyph of 100 pixels or more the
  // mean stays near one sample, and over all glyphs well below one.
  printf("coverage vs FreeType: worst pixel %d samples, worst glyph mean %.3f (glyph %d at %g px), "
         "overall mean %.3f\n", worstPixel, worstMean, worstGlyph, worstPx, totalDiff / totalPixels);
  EXPECT_LE(worstPixel, 8);
  EXPECT_LE(worstMean, 1.0);
  EXPECT_LE(totalDiff / totalPixels, 0.25);
}

TEST(FontFaceFreeType, NotoEmojiCbdtMatchesFontTools) {
  std::vector<uint8_t> d = ReadAll(kNoto);
  if (d.empty()) GTEST_SKIP() << "Noto Color Emoji not installed";
  VFontFace face;
  ASSERT_TRUE(face.Init(d.data(), 0, (int32_t)d.size()));
  int g = face.FindGlyphIndex(0x1F600);
  ASSERT_GT(g, 0);
  int32_t len;
  int strike, w, h, bx, by;
  const uint8_t* png = face.CbdtPng(g, 20, &len, &strike, &w, &h, &bx, &by);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(len, 3296);
  EXPECT_EQ(strike, 109);
  EXPECT_EQ(w, 136);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(bx, 0);
  EXPECT_EQ(by, 101);
  // fontTools' view of the same glyph's image bytes.
  std::string cmd = "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
                    "f=TTFont('" + std::string(kNoto) + "')\n"
                    "n=f.getBestCmap()[0x1F600]\n"
                    "print(f['CBDT'].strikeData[0][n].imageData.hex())\" 2>/dev/null";
  int status = 0;
  std::string hex = testsupport::ShellCapture(cmd, &status);
  ASSERT_NE(status, -1) << "cannot start the shell";
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  if (hex.empty()) GTEST_SKIP() << "fontTools not available";
  ASSERT_EQ(hex.size(), (size_t)len * 2);
  std::string ours;
  char two[3];
  for (int i = 0; i < len; ++i) {
    snprintf(two, sizeof two, "%02x", png[i]);
    ours += two;
  }
  EXPECT_EQ(ours, hex);
  // Decoded and scaled for a 16-pixel DejaVuSans em.
  std::vector<uint8_t> dj = ReadAll(kDejaVu);
  if (dj.empty()) return;
  VFontFace prim;
  ASSERT_TRUE(prim.Init(dj.data(), 0, (int32_t)dj.size()));
  float primScale = prim.ScaleForPixelHeight(16);
  float scale = prim.UnitsPerEm() * primScale / face.UnitsPerEm();
  int iw, ih, xo, yo;
  uint8_t* img = RenderCbdtGlyph(&face, g, scale, &iw, &ih, &xo, &yo);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(iw, 17);
  EXPECT_EQ(ih, 16);
  EXPECT_EQ(xo, 0);
  EXPECT_EQ(yo, -13);
  velmo::free(img);
}

TEST(FontFaceFreeType, DamagedCopiesAnswerSafely) {
  std::vector<uint8_t> orig = ReadAll(kDejaVu);
  if (orig.empty()) GTEST_SKIP() << "DejaVuSans not installed";
  // 1,000 copies, each truncated or with bits flipped in the table directory
  // and the tables the reader uses; every query must stay inside the data
  // (ASan) and finish.
  uint32_t seed = 12345;
  auto rnd = [&]() { return seed = seed * 1664525u + 1013904223u; };
  int inited = 0;
  for (int copy = 0; copy < 1000; ++copy) {
    std::vector<uint8_t> d = orig;
    if (copy % 4 == 0) {
      d.resize(rnd() % d.size());
    } else {
      int flips = 1 + rnd() % 16;
      for (int i = 0; i < flips; ++i) {
        // Half the flips land in the first 4 KiB (directory, head, hhea, maxp...).
        size_t at = (rnd() & 1) ? rnd() % 4096 : rnd() % d.size();
        d[at] ^= (uint8_t)(1u << (rnd() % 8));
      }
    }
    VFontFace face;
    int32_t start = FontOffsetForIndex(d.data(), 0, (int32_t)d.size());
    if (start < 0 || !face.Init(d.data(), start, (int32_t)d.size())) continue;
    ++inited;
    float scale = face.ScaleForPixelHeight(24);
    for (int i = 0; i < 64; ++i) {
      int g = (int)(rnd() % 6300);
      VGlyphVertex* v = nullptr;
      int n = face.GlyphShape(g, &v);
      if (n) velmo::free(v);
      int w, h, x, y, a, b;
      if (i < 8) FreeGlyphBitmap(face.GlyphBitmap(scale, scale, g, &w, &h, &x, &y));
      face.GlyphHMetrics(g, &a, &b);
      int cp = (int)(rnd() % 0x3000);
      face.FindGlyphIndex(cp);
      face.KernAdvance(cp, (int)(rnd() % 0x3000));
    }
  }
  EXPECT_GT(inited, 500);
}
