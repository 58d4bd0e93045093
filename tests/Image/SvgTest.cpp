// The SVG rasteriser: canvas size rules, paint defaults, colour syntax,
// path data, the shapes' fill and stroke rules and straight-alpha blending,
// with exact pixels worked out by hand from the documents, and documents
// that must paint the same as a simpler equivalent.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "VDecodeImage.h"
#include "VSvg.h"

using namespace velmo;

namespace {

struct Raster {
  bool ok = false;
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  std::vector<uint8_t> At(int x, int y) const {
    const uint8_t* p = &px[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Raster Render(const std::string& doc) {
  Raster r;
  VBytes out;
  r.ok = DecodeSvg(reinterpret_cast<const uint8_t*>(doc.data()), int(doc.size()), &r.w, &r.h, &out);
  if (r.ok) r.px.assign(out.Data(), out.Data() + out.Size());
  return r;
}

std::string Doc(const std::string& root, const std::string& body) { return "<svg " + root + ">" + body + "</svg>\n<!-- -->"; }

using Px = std::vector<uint8_t>;
const Px kClear = {0, 0, 0, 0};
const Px kSlate = {51, 65, 85, 255};

bool AllClear(const Raster& r) {
  for (uint8_t b : r.px)
    if (b) return false;
  return true;
}

}  // namespace

TEST(Svg, CanvasSize) {
  struct Case {
    const char* root;
    int w, h;
  };
  const Case cases[] = {
      {"", 256, 256},
      {"width=\"16\" height=\"16\"", 256, 256},
      {"viewBox=\"0 0 16 16\"", 256, 256},
      {"width=\"4000\" height=\"1000\"", 2048, 512},
      {"viewBox=\"0 0 100 50\" width=\"300\" height=\"300\"", 300, 300},
      {"viewBox=\"0,0,300,150\"", 300, 150},
      {"width=\"50%\" height=\"400px\"", 50, 400},
      {"width=\"0\" height=\"-5\" viewBox=\"0 0 512 512\"", 512, 512},
      {"width=\"100000\" height=\"1\"", 2048, 1},
  };
  for (const Case& c : cases) {
    Raster r = Render(Doc(c.root, ""));
    ASSERT_TRUE(r.ok) << c.root;
    EXPECT_EQ(r.w, c.w) << c.root;
    EXPECT_EQ(r.h, c.h) << c.root;
    EXPECT_EQ(r.px.size(), size_t(c.w) * c.h * 4);
    EXPECT_TRUE(AllClear(r)) << "nothing drawable gives a transparent canvas";
  }
}

TEST(Svg, Refusals) {
  EXPECT_FALSE(Render("<svg width=\"10\"").ok) << "root tag without >";
  EXPECT_FALSE(Render("<html><body></body></html>").ok);
  EXPECT_FALSE(Render("<svg></svg>   ").ok) << "14 bytes";
  EXPECT_TRUE(Render("<svg></svg>    ").ok) << "15 bytes";
  EXPECT_TRUE(Render("<SVG><rect/></SVG>").ok);
  int w = 0, h = 0;
  VBytes px;
  EXPECT_FALSE(DecodeSvg(nullptr, 100, &w, &h, &px));
}

TEST(Svg, PaintDefaults) {
  // No fill attribute anywhere: slate.
  Raster r = Render(Doc("width=\"256\" height=\"256\"", "<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"/>"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.At(10, 10), kSlate);
  EXPECT_EQ(r.At(29, 29), kSlate);
  EXPECT_EQ(r.At(30, 15), kClear);
  EXPECT_EQ(r.At(15, 9), kClear);

  // fill none without a stroke draws nothing.
  EXPECT_TRUE(AllClear(Render(Doc("", "<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"none\"/>"))));

  // A root stroke outlines the shape: half width 0.75 by default. Pixel
  // (20, 9) has its centre 0.5 from the top edge: coverage 0.75 over
  // transparent; pixel (20, 10) gets the same coverage over the fill.
  r = Render(Doc("stroke=\"blue\"", "<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"/>"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.At(20, 9), (Px{59, 130, 246, 191}));
  EXPECT_EQ(r.At(20, 10), (Px{57, 114, 206, 255}));
  EXPECT_EQ(r.At(20, 8), kClear);
  EXPECT_EQ(r.At(20, 20), kSlate);

  // Root fill and stroke-width; the element's own attributes win.
  r = Render(Doc("fill=\"red\" stroke-width=\"4\"",
                 "<rect x=\"0\" y=\"0\" width=\"8\" height=\"8\"/>"
                 "<rect x=\"100\" y=\"0\" width=\"8\" height=\"8\" fill=\"#00ff00\"/>"));
  EXPECT_EQ(r.At(4, 4), (Px{239, 68, 68, 255}));
  EXPECT_EQ(r.At(104, 4), (Px{0, 255, 0, 255}));
}

TEST(Svg, Colours) {
  const SvgColor fallback{1, 2, 3, 255, false};
  struct Case {
    const char* text;
    int r, g, b;
    bool none;
  };
  const Case cases[] = {
      {"#ABC", 170, 187, 204, false},     {"#AABBCCDD", 170, 187, 204, false}, {"#aabbcc", 170, 187, 204, false},
      {"BLUE", 59, 130, 246, false},      {" grey\t", 128, 128, 128, false},   {"currentColor", 51, 65, 85, false},
      {"rgb(1,2,3)", 1, 2, 3, false},     {"#abcd", 1, 2, 3, false},           {"#GGG", 1, 2, 3, false},
      {"", 1, 2, 3, false},               {"magenta", 1, 2, 3, false},         {"NONE", 0, 0, 0, true},
      {"#12345z", 1, 2, 3, false},
  };
  for (const Case& c : cases) {
    SvgColor got = SvgParseColor(c.text, int(strlen(c.text)), fallback);
    EXPECT_EQ(got.none, c.none) << c.text;
    if (c.none) continue;
    EXPECT_EQ(got.r, c.r) << c.text;
    EXPECT_EQ(got.g, c.g) << c.text;
    EXPECT_EQ(got.b, c.b) << c.text;
    EXPECT_EQ(got.a, 255) << c.text;
  }
  Raster r = Render(Doc("", "<rect width=\"300\" height=\"300\" fill=\"rgb(1,2,3)\"/>"));
  EXPECT_EQ(r.At(100, 100), kSlate) << "functional notation keeps the fallback";
}

TEST(Svg, AttributesAndNumbers) {
  const std::string tag = "rect stroke-width=\"7\" fill-opacity='0.5' width = '12.5px' fill='red' x=\"-3\"";
  const char* b = tag.data();
  const char* e = b + tag.size();
  EXPECT_FLOAT_EQ(SvgAttributeNumber(b, e, "width", -1), 12.5f) << "not taken from stroke-width";
  EXPECT_FLOAT_EQ(SvgAttributeNumber(b, e, "stroke-width", -1), 7);
  EXPECT_FLOAT_EQ(SvgAttributeNumber(b, e, "x", -1), -3);
  EXPECT_FLOAT_EQ(SvgAttributeNumber(b, e, "height", -1), -1);
  const char* v = nullptr;
  int n = 0;
  ASSERT_TRUE(SvgFindAttribute(b, e, "fill", &v, &n));
  EXPECT_EQ(std::string(v, n), "red") << "fill is not read from fill-opacity";
  const std::string empty = "rect width=\"\" height=\" , \"";
  EXPECT_FLOAT_EQ(SvgAttributeNumber(empty.data(), empty.data() + empty.size(), "width", 9), 9);
  EXPECT_FLOAT_EQ(SvgAttributeNumber(empty.data(), empty.data() + empty.size(), "height", 9), 0);

  const std::string path = "10.5-2L.25";
  const char* p = path.data();
  EXPECT_FLOAT_EQ(SvgPathNumber(&p, path.data() + path.size()), 10.5f);
  EXPECT_FLOAT_EQ(SvgPathNumber(&p, path.data() + path.size()), -2);
  EXPECT_EQ(*p, 'L');
  const char* endp = path.data() + path.size();
  p = endp;
  EXPECT_EQ(SvgPathNumber(&p, endp), 0);
  EXPECT_EQ(p, endp);

  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('g'), -1);
  struct ClampCase {
    float x;
    int want;
  };
  const ClampCase clamps[] = {{2.9f, 2}, {-0.5f, 0}, {0, 0}, {9.5f, 9}, {10, 9}, {1e31f, 0}, {-1e31f, 0}, {NAN, 0}};
  for (const ClampCase& c : clamps) EXPECT_EQ(ClampToInt(c.x, 0, 9), c.want) << c.x;
}

TEST(Svg, ViewBoxStretchesAndScalesStrokes) {
  // x by 3, y by 6, strokes by 4.5.
  Raster r = Render(Doc("viewBox=\"0 0 100 50\" width=\"300\" height=\"300\"",
                        "<rect x=\"10\" y=\"10\" width=\"10\" height=\"10\" fill=\"white\"/>"
                        "<line x1=\"0\" y1=\"40\" x2=\"100\" y2=\"40\" stroke=\"black\" stroke-width=\"2\"/>"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.At(30, 60), (Px{255, 255, 255, 255}));
  EXPECT_EQ(r.At(59, 119), (Px{255, 255, 255, 255}));
  EXPECT_EQ(r.At(29, 60), kClear);
  EXPECT_EQ(r.At(60, 119), kClear);
  EXPECT_EQ(r.At(59, 120), kClear);
  // The line lies on y = 240 with half width 4.5: centre 244.5 gets
  // coverage 0.5, centre 245.5 nothing.
  EXPECT_EQ(r.At(150, 244), (Px{0, 0, 0, 128}));
  EXPECT_EQ(r.At(150, 245), kClear);
  EXPECT_EQ(r.At(150, 240), (Px{0, 0, 0, 255}));
}

TEST(Svg, EquivalentDocuments) {
  const std::string root = "fill=\"none\" stroke=\"red\" stroke-width=\"3\"";
  struct Case {
    const char* label;
    std::string a, b;
  };
  const Case cases[] = {
      {"path without spaces", "<path d=\"M20 20 L100 20 L100 100 Z\"/>", "<path d=\"M20 20L100 20L100 100Z\"/>"},
      {"closing edge drawn", "<path d=\"M20 20 L100 20 L100 100 Z\"/>",
       "<polyline points=\"20 20 100 20 100 100 20 20\"/>"},
      {"relative commands", "<path d=\"m20 20 l80 0 l0 80 z\"/>", "<path d=\"M20 20 L100 20 L100 100 Z\"/>"},
      {"H and V", "<path d=\"M20 20 H100 V100\"/>", "<path d=\"M20 20 L100 20 L100 100\"/>"},
      {"arc keeps the current point", "<path d=\"M10 10 A 5 5 0 0 1 50 50 L 20 10\"/>",
       "<path d=\"M10 10 L20 10\"/>"},
      {"polyline of five numbers", "<polyline points=\"0 0 10 10 20\"/>", "<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"10\"/>"},
      {"two-point polygon", "<polygon points=\"5,5 60,30\" fill=\"blue\"/>", "<line x1=\"5\" y1=\"5\" x2=\"60\" y2=\"30\"/>"},
      {"circle is an ellipse", "<circle cx=\"50\" cy=\"60\" r=\"30\" fill=\"blue\"/>",
       "<ellipse cx=\"50\" cy=\"60\" rx=\"30\" ry=\"30\" fill=\"blue\"/>"},
      {"unknown elements, comments, groups", "<g transform=\"scale(2)\"><!-- <rect width='9' height='9'/> --><text>hi</text><rect x='1' y='1' width='5' height='5'/></g>",
       "<rect x='1' y='1' width='5' height='5'/>"},
  };
  for (const Case& c : cases) {
    Raster a = Render(Doc(root, c.a)), b = Render(Doc(root, c.b));
    ASSERT_TRUE(a.ok && b.ok) << c.label;
    EXPECT_FALSE(AllClear(a)) << c.label;
    EXPECT_EQ(a.px, b.px) << c.label;
  }
  // Two identical opaque fills look like one.
  const std::string one = "<rect x='3' y='3' width='50' height='40' fill='#123456'/>";
  EXPECT_EQ(Render(Doc("", one + one)).px, Render(Doc("", one)).px);
}

TEST(Svg, EvenOddFillWithoutAntiAliasing) {
  // A star drawn as one polygon: its centre is covered twice (even-odd:
  // empty); every pixel is either untouched or fully opaque.
  Raster r = Render(Doc("viewBox=\"0 0 100 100\"", "<polygon points=\"50,5 79,95 2,40 98,40 21,95\" fill=\"black\"/>"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.At(128, 140), kClear);
  EXPECT_EQ(r.At(128, 40), (Px{0, 0, 0, 255}));
  for (size_t i = 3; i < r.px.size(); i += 4) ASSERT_TRUE(r.px[i] == 0 || r.px[i] == 255);
}

TEST(Svg, ThroughTheDecodingEntry) {
  const std::string doc = "<?xml version=\"1.0\"?>\n" + Doc("width=\"32\" height=\"16\"", "<rect width='32' height='16'/>");
  int w = 0, h = 0;
  VBytes px;
  ASSERT_TRUE(DecodeImage(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), VString(), &w, &h, &px));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  // Without "<svg" in the first 1024 bytes only the hint finds it.
  const std::string late = std::string(1100, ' ') + doc;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(late.data());
  EXPECT_FALSE(DecodeImage(d, late.size(), VString(), &w, &h, &px));
  EXPECT_TRUE(DecodeImage(d, late.size(), VString(".SVG"), &w, &h, &px));
}

// Against librsvg (tools/gen-svg-fixtures.py): wherever librsvg's alpha is
// the same over a pixel's 3x3 neighbourhood, ours must be that alpha. Edge
// pixels (anti-aliased differently) and colours are not compared.
TEST(Svg, AlphaMatchesLibrsvgAwayFromEdges) {
  const std::string dir = std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/svg/";
  std::ifstream index(dir + "index.txt");
  std::string name;
  int w = 0, h = 0, documents = 0;
  while (index >> name >> w >> h) {
    ++documents;
    std::ifstream doc(dir + name + ".svg", std::ios::binary), alpha(dir + name + ".alpha", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> ref((std::istreambuf_iterator<char>(alpha)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ref.size(), size_t(w) * h) << name;
    Raster r = Render(text);
    ASSERT_TRUE(r.ok) << name;
    ASSERT_EQ(r.w, w) << name;
    ASSERT_EQ(r.h, h) << name;
    int compared = 0, wrong = 0;
    for (int y = 1; y + 1 < h; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        const uint8_t a = ref[size_t(y) * w + x];
        bool uniform = true;
        for (int dy = -1; dy <= 1 && uniform; ++dy)
          for (int dx = -1; dx <= 1 && uniform; ++dx) uniform = ref[size_t(y + dy) * w + x + dx] == a;
        if (!uniform) continue;
        ++compared;
        if (r.At(x, y)[3] != a && wrong++ < 5) ADD_FAILURE() << name << " at " << x << "," << y << ": " << int(r.At(x, y)[3]) << " vs " << int(a);
      }
    }
    EXPECT_EQ(wrong, 0) << name;
    EXPECT_GT(compared, w * h / 2) << name;
  }
  EXPECT_EQ(documents, 3);
}
