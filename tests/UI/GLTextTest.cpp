// Textures, text and read-back on a real window (Xvfb on Linux, wine's GL on
// Windows), on the core-profile and the fixed-function paths. Text is
// checked against a CPU composite of the font's own atlas pixels at the pen
// positions the renderer must use.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "BareGLWindow.h"
#include "VGLContext.h"
#include "VGLRenderer.h"
#include "VTexture.h"
#include "VTrueType.h"
#include "VUIWindow.h"
#include "VUnicode.h"

using namespace velmo;

namespace {

#define REQUIRE_DISPLAY() \
  if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no DISPLAY: needs an X server"

std::string Sys(const char* path) {
  std::string shared = VELMO_SHARED_DIR;
  std::string drive = shared.size() > 1 && shared[1] == ':' ? shared.substr(0, 2) : "";
  return drive + path;
}

struct Frame {
  VBytes bytes;
  int width = 0, height = 0;
  const uint8_t* At(int x, int y) const { return bytes.Data() + ((size_t)y * width + x) * 4; }
};

class GLTextTest : public ::testing::TestWithParam<int> {
 protected:
  bool Open(int w = 200, int h = 100) {
    if (!window_.Create(VString("text"), w, h, 0)) return false;
    window_.Show();
    ctx_.wantCoreProfile = GetParam();
    if (!ctx_.Create(&window_)) return false;
    if (!renderer_.Init(&window_, &ctx_)) return false;
    renderer_.SetFrameCapture(true);
    return true;
  }
  Frame Capture() {
    Frame f;
    EXPECT_TRUE(renderer_.ReadPixels(&f.bytes, &f.width, &f.height));
    return f;
  }
  VUIWindow window_;
  VGLContext ctx_;
  VGLRenderer renderer_;
};

std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> p((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[((size_t)y * w + x) * 4];
      q[0] = (uint8_t)(x * 5 + y);
      q[1] = (uint8_t)(y * 7);
      q[2] = (uint8_t)(x * y);
      q[3] = 255;
    }
  return p;
}

}  // namespace

TEST_P(GLTextTest, PatternUploadDrawsOneToOne) {
  REQUIRE_DISPLAY();
  if (!Open()) GTEST_SKIP() << "no GL window";
  const int w = 40, h = 30;
  auto rgba = Pattern(w, h);
  std::vector<uint8_t> bgra(rgba);
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  VTexture a, b;
  renderer_.BeginFrame();
  ASSERT_TRUE(a.UploadRgba(rgba.data(), w, h));
  ASSERT_TRUE(b.UploadBgra(bgra.data(), w, h));
  EXPECT_EQ(a.Width(), w);
  EXPECT_NE(a.generation, 0);
  renderer_.Clear(0, 0, 0, 1);
  renderer_.DrawTexture(&a, 10, 10, w, h);
  renderer_.DrawTexturePart(&b, 0, 0, w, h, 100, 20, w, h);
  renderer_.EndFrame();
  Frame f = Capture();
  ASSERT_GT(f.width, 150);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* want = &rgba[((size_t)y * w + x) * 4];
      const uint8_t* g1 = f.At(10 + x, 10 + y);
      const uint8_t* g2 = f.At(100 + x, 20 + y);
      for (int c = 0; c < 3; ++c) bad += g1[c] != want[c] || g2[c] != want[c];
    }
  EXPECT_EQ(bad, 0);
  // In place with the same size; a new size re-specifies.
  uint32_t name = a.name;
  rgba[0] = 1;
  EXPECT_TRUE(a.UploadRgba(rgba.data(), w, h));
  EXPECT_EQ(a.name, name);
  EXPECT_TRUE(a.UploadRgba(rgba.data(), w / 2, h));
  EXPECT_EQ(a.Width(), w / 2);
  // Refused uploads keep the recorded size.
  EXPECT_FALSE(a.UploadRgba(nullptr, w, h));
  EXPECT_FALSE(a.UploadRgba(rgba.data(), 0, h));
  EXPECT_FALSE(a.UploadRgba(rgba.data(), 100000, 100000));
  EXPECT_EQ(a.Width(), w / 2);
  a.Release();
  b.Release();
}

TEST_P(GLTextTest, NewGenerationMakesANewTextureName) {
  REQUIRE_DISPLAY();
  if (!Open()) GTEST_SKIP() << "no GL window";
  auto px = Pattern(8, 8);
  VTexture t;
  renderer_.BeginFrame();
  ASSERT_TRUE(t.UploadRgba(px.data(), 8, 8));
  uint32_t oldName = t.name;
  int oldGen = t.generation;
  renderer_.Release();
  ASSERT_TRUE(renderer_.Init(&window_, &ctx_));
  renderer_.BeginFrame();
  EXPECT_NE(CurrentGLGeneration(), oldGen);
  // Releasing a texture of the old generation makes no GL call.
  VTexture stale = t;
  stale.Release();
  ASSERT_TRUE(t.UploadRgba(px.data(), 8, 8));
  EXPECT_NE(t.name, oldName);  // the old name was forgotten, not deleted and reused
  EXPECT_EQ(t.generation, CurrentGLGeneration());
  t.Release();
}

namespace {

// Source-over composite of the text in white on black from the font's atlas
// coverage, at the pen positions of the drawing rule.
std::vector<double> ModelText(VTrueType& font, const char* text, int x, int y, int w, int h) {
  std::vector<double> img((size_t)w * h, 0.0);
  float pen = (float)x;
  uint32_t prev = 0;
  int len = (int)strlen(text), pos = 0;
  while (pos < len) {
    uint32_t cp;
    int n = Utf8Decode(text + pos, len - pos, &cp);
    pos += n;
    uint32_t key = ApplyVariationSelector(cp, text + pos, len - pos);
    if (prev) pen += font.Kerning(prev, cp);
    VGlyph g;
    if (font.FindGlyph(key, &g)) {
      if (g.x1 != g.x0) {
        int qx = (int)(g.xoff + pen + 0.5f), qy = (int)(g.yoff + y + 0.5f);
        for (int j = 0; j < g.y1 - g.y0; ++j)
          for (int i = 0; i < g.x1 - g.x0; ++i) {
            int dx = qx + i, dy = qy + j;
            if (dx < 0 || dy < 0 || dx >= w || dy >= h) continue;
            double a = font.AtlasCoverage()[(size_t)(g.y0 + j) * font.AtlasWidth() + g.x0 + i] / 255.0;
            double& d = img[(size_t)dy * w + dx];
            d = 1.0 * a + d * (1 - a);
          }
      }
      pen += g.advance;
    }
    prev = cp;
  }
  return img;
}

}  // namespace

TEST_P(GLTextTest, DrawTextMatchesTheAtlasComposite) {
  REQUIRE_DISPLAY();
  VTrueType font;
  if (!font.LoadFile(Sys("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").c_str(), 0, 18))
    GTEST_SKIP() << "DejaVuSans not installed";
  if (!Open(240, 80)) GTEST_SKIP() << "no GL window";
  const char* warm = "AVATAR";
  const char* text = "AVATAR Wq, fij";  // kerning pairs; new glyphs after the warm ones
  VGlyph g;
  for (const char* p = warm; *p; ++p) font.FindGlyph((uint8_t)*p, &g);
  int warmVersion = font.AtlasVersion();
  renderer_.BeginFrame();
  renderer_.Clear(0, 0, 0, 1);
  // Text drawn once so that the atlas texture exists, then a textured quad
  // from it is pending when a string with new glyphs changes the atlas.
  renderer_.DrawText(&font, VString(warm), 4, 70, VColor{1, 1, 1, 1});
  renderer_.DrawText(&font, VString(text), 4, 30, VColor{1, 1, 1, 1});
  EXPECT_NE(font.AtlasVersion(), warmVersion);
  EXPECT_FALSE(font.AtlasDirty());
  renderer_.EndFrame();
  Frame f = Capture();
  ASSERT_EQ(f.width, 240);
  auto model = ModelText(font, text, 4, 30, f.width, f.height);
  auto model2 = ModelText(font, warm, 4, 70, f.width, f.height);
  int bad = 0, lit = 0;
  for (int yy = 0; yy < f.height; ++yy)
    for (int xx = 0; xx < f.width; ++xx) {
      double m = 1 - (1 - model[(size_t)yy * f.width + xx]) * (1 - model2[(size_t)yy * f.width + xx]);
      int want = (int)floor(m * 255 + 0.5);
      int got = f.At(xx, yy)[0];
      if (want > 0) ++lit;
      if (abs(got - want) > 2 && ++bad < 6)
        ADD_FAILURE() << "(" << xx << "," << yy << ") " << got << " want " << want;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(lit, 200);
  // TextWidth walks the same pens.
  float pen = 0;
  uint32_t prev = 0;
  for (const char* p = text; *p; ++p) {
    if (prev) pen += font.Kerning(prev, (uint8_t)*p);
    font.FindGlyph((uint8_t)*p, &g);
    pen += g.advance;
    prev = (uint8_t)*p;
  }
  EXPECT_EQ(renderer_.TextWidth(&font, VString(text)), (int)pen);
  EXPECT_EQ(renderer_.TextWidth(nullptr, VString(text)), 0);
}

// A glyph table one short of full: placing the string's glyphs resets the
// table, so drawing re-renders the earlier ones and the atlas changes in the
// middle of the string; what was batched before is drawn first.
TEST_P(GLTextTest, AtlasChangeInsideAStringDrawsEveryGlyph) {
  REQUIRE_DISPLAY();
  VTrueType font;
  if (!font.LoadFile(Sys("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").c_str(), 0, 18))
    GTEST_SKIP() << "DejaVuSans not installed";
  if (!Open(240, 80)) GTEST_SKIP() << "no GL window";
  VGlyph g;
  // 'A' is cached; private-use code points (each the small missing-glyph
  // box) fill the table to 8190. Placing "H" fills it to 8191, "x" resets
  // it; drawing then finds 'A' and 'H' gone and re-renders them, the second
  // after 'A''s quad is batched.
  ASSERT_TRUE(font.FindGlyph('A', &g));
  uint32_t cp = 0xF0000;
  while (font.GlyphCount() < 8190) ASSERT_TRUE(font.FindGlyph(cp++, &g));
  ASSERT_EQ(font.GlyphTableCapacity(), 8192);
  const char* text = "AHxmg";
  renderer_.BeginFrame();
  renderer_.Clear(0, 0, 0, 1);
  int before = font.AtlasVersion();
  renderer_.DrawText(&font, VString(text), 10, 40, VColor{1, 1, 1, 1});
  renderer_.EndFrame();
  EXPECT_NE(font.AtlasVersion(), before);
  EXPECT_EQ(font.GlyphCount(), 5);
  Frame f = Capture();
  ASSERT_EQ(f.width, 240);
  auto model = ModelText(font, text, 10, 40, f.width, f.height);
  int bad = 0, lit = 0;
  for (int yy = 0; yy < f.height; ++yy)
    for (int xx = 0; xx < f.width; ++xx) {
      int want = (int)floor(model[(size_t)yy * f.width + xx] * 255 + 0.5);
      if (want > 0) ++lit;
      if (abs(f.At(xx, yy)[0] - want) > 2 && ++bad < 6)
        ADD_FAILURE() << "(" << xx << "," << yy << ") " << (int)f.At(xx, yy)[0] << " want " << want;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(lit, 100);
}

TEST_P(GLTextTest, ReadPixelsNeedsACapturedFrame) {
  REQUIRE_DISPLAY();
  if (!Open()) GTEST_SKIP() << "no GL window";
  renderer_.SetFrameCapture(false);
  renderer_.BeginFrame();
  renderer_.Clear(1, 0, 0, 1);
  renderer_.EndFrame();
  VBytes out(4u);
  int w = -1, h = -1;
  EXPECT_FALSE(renderer_.ReadPixels(&out, &w, &h));
  EXPECT_EQ(out.Size(), 4u);
  EXPECT_EQ(w, -1);
  VGLRenderer none;
  EXPECT_FALSE(none.ReadPixels(&out, &w, &h));
}

// Linux runs this case on an X server of its own (GLTextTestLinux.cpp): a
// full-screen window on the shared display would cover other tests' windows.
#ifdef _WIN32
TEST_P(GLTextTest, FullHdReadBackIsTopRowFirst) {
  REQUIRE_DISPLAY();
  if (!Open(1920, 1080)) GTEST_SKIP() << "no GL window";
  renderer_.BeginFrame();
  renderer_.Clear(0, 0, 0, 1);
  renderer_.FillRect(0, 0, 1920, 2, VColor{1, 0, 0, 1});
  renderer_.EndFrame();
  Frame f = Capture();
  // Some window managers keep the window below the screen size; the frame
  // is then the client area.
  ASSERT_GT(f.height, 1000);
  EXPECT_EQ(f.bytes.Size(), (uint32_t)f.width * f.height * 4);
  if (f.width == 1920 && f.height == 1080) EXPECT_EQ(f.bytes.Size(), 8294400u);
  EXPECT_EQ(f.At(5, 0)[0], 255);
  EXPECT_EQ(f.At(5, 0)[1], 0);
  EXPECT_EQ(f.At(5, f.height - 1)[0], 0);
}
#endif

INSTANTIATE_TEST_SUITE_P(Profiles, GLTextTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param ? std::string("Core") : std::string("Legacy");
                         });
