// VTrueType: fallbacks, presentation keys, invisible code points, the glyph
// table and the atlas, on the installed DejaVuSans, WenQuanYi Micro Hei and
// Noto Color Emoji (reached through Z: in the Windows build).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "TestPaths.h"
#include "TestProcess.h"
#include "VDirWalk.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VFontFace.h"
#include "VRuntime.h"
#include "VTrueType.h"
#include "VUIScale.h"

using namespace velmo;

namespace {

// "Z:" in the Windows build (the shared folder's path carries the drive).
std::string Sys(const char* path) {
  std::string shared = VELMO_SHARED_DIR;
  std::string drive = shared.size() > 1 && shared[1] == ':' ? shared.substr(0, 2) : "";
  return drive + path;
}

const std::string kDejaVu = Sys("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const std::string kWqy = Sys("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
const std::string kNoto = Sys("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");

bool Exists(const std::string& p) { return OpenMappedFontFile(p.c_str(), nullptr) != nullptr; }

#define NEED_FONT(p) \
  if (!Exists(p)) GTEST_SKIP() << p << " not installed"

// The face of a file as the reader sees it, for expected values.
struct Face {
  VFontFace f{};
  bool Open(const std::string& path, int index) {
    int32_t size = 0;
    const uint8_t* d = OpenMappedFontFile(path.c_str(), &size);
    if (!d) return false;
    int32_t start = FontOffsetForIndex(d, index, size);
    return start >= 0 && f.Init(d, start, size);
  }
};

}  // namespace

TEST(TrueType, LoadErrorsAndMetrics) {
  NEED_FONT(kDejaVu);
  VTrueType t;
  EXPECT_FALSE(t.FindGlyph('A', nullptr));
  EXPECT_FALSE(t.LoadFile(Sys("/nonexistent/font.ttf").c_str(), 0, 16));
  EXPECT_STREQ(t.LastError().Data(), "open file failed");
  EXPECT_FALSE(t.LoadFile(kDejaVu.c_str(), 0, 0));
  EXPECT_STREQ(t.LastError().Data(), "open file failed");
  EXPECT_FALSE(t.LoadFile(kDejaVu.c_str(), 1, 16));
  EXPECT_STREQ(t.LastError().Data(), "bad TTF (no font 0)");
  static const uint8_t junk[64] = {0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(t.InitFont(junk, sizeof junk, 0, 16, false));
  EXPECT_STREQ(t.LastError().Data(), "VTrueType::InitFont failed");
  EXPECT_FALSE(t.IsLoaded());

  ASSERT_TRUE(t.LoadFile(kDejaVu.c_str(), 0, 16));
  Face d;
  ASSERT_TRUE(d.Open(kDejaVu, 0));
  float scale = d.f.ScaleForPixelHeight(16);
  int a, ds, g;
  d.f.VMetrics(&a, &ds, &g);
  EXPECT_FLOAT_EQ(t.Ascent(), a * scale);
  EXPECT_FLOAT_EQ(t.Descent(), ds * scale);
  EXPECT_FLOAT_EQ(t.LineHeight(), (a - ds + g) * scale);
  EXPECT_FLOAT_EQ(t.PixelSize(), 16);
  EXPECT_FLOAT_EQ(t.Scale(), 1);
  EXPECT_EQ(t.AtlasWidth(), 512);
  EXPECT_FALSE(t.AtlasDirty());
  int v0 = t.AtlasVersion();
  VGlyph gl;
  ASSERT_TRUE(t.FindGlyph('A', &gl));
  int adv, lsb;
  d.f.CodepointHMetrics('A', &adv, &lsb);
  EXPECT_FLOAT_EQ(gl.advance, adv * scale);
  EXPECT_GT(gl.x1, gl.x0);
  EXPECT_FALSE(gl.colour);
  EXPECT_TRUE(t.AtlasDirty());
  EXPECT_NE(t.AtlasVersion(), v0);
  EXPECT_FLOAT_EQ(gl.uMax, (float)gl.x1 / 512);
  // The atlas holds the glyph's bitmap at its rectangle.
  int w, h, xo, yo;
  uint8_t* bm = d.f.CodepointBitmap(scale, scale, 'A', &w, &h, &xo, &yo);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(w, gl.x1 - gl.x0);
  EXPECT_EQ(h, gl.y1 - gl.y0);
  EXPECT_FLOAT_EQ(gl.xoff, (float)xo);
  EXPECT_FLOAT_EQ(gl.yoff, (float)yo);
  for (int r = 0; r < h; ++r)
    EXPECT_EQ(std::memcmp(t.AtlasCoverage() + (size_t)(gl.y0 + r) * 512 + gl.x0, bm + (size_t)r * w, w), 0);
  FreeGlyphBitmap(bm);
  // Kerning of a pair from the kern table, scaled.
  EXPECT_FLOAT_EQ(t.Kerning('A', 'V'), d.f.KernAdvance('A', 'V') * scale);
  EXPECT_NE(t.Kerning('A', 'V'), 0.0f);
  EXPECT_EQ(t.Kerning(0, 'V'), 0.0f);
  // A space: advance only.
  ASSERT_TRUE(t.FindGlyph(' ', &gl));
  EXPECT_EQ(gl.x1, gl.x0);
  EXPECT_GT(gl.advance, 0);
}

TEST(TrueType, FallbacksPresentationAndInvisibles) {
  NEED_FONT(kDejaVu);
  NEED_FONT(kWqy);
  VTrueType t;
  ASSERT_TRUE(t.LoadFile(kDejaVu.c_str(), 0, 16));
  ASSERT_TRUE(t.AddFallback(kWqy.c_str(), 0, 0));
  bool emoji = Exists(kNoto) && t.AddFallback(kNoto.c_str(), 0, 0);
  VGlyph g;
  // CJK comes from the fallback.
  Face w;
  ASSERT_TRUE(w.Open(kWqy, 0));
  ASSERT_TRUE(t.FindGlyph(0x4E2D, &g));
  int adv, lsb;
  w.f.CodepointHMetrics(0x4E2D, &adv, &lsb);
  EXPECT_FLOAT_EQ(g.advance, adv * w.f.ScaleForPixelHeight(16));
  // U+200B and a tag character: nothing drawn, advance 0, even when no face has it.
  for (uint32_t c : {0x200Bu, 0xE0041u, 0xFE0Fu}) {
    ASSERT_TRUE(t.FindGlyph(c, &g)) << std::hex << c;
    EXPECT_EQ(g.advance, 0) << std::hex << c;
    EXPECT_EQ(g.x1 - g.x0, 0) << std::hex << c;
  }
  // A code point no face has: the primary's missing-glyph box with its advance.
  Face d;
  ASSERT_TRUE(d.Open(kDejaVu, 0));
  ASSERT_TRUE(t.FindGlyph(0x10FFFD, &g));
  d.f.GlyphHMetrics(0, &adv, &lsb);
  EXPECT_FLOAT_EQ(g.advance, adv * d.f.ScaleForPixelHeight(16));
  EXPECT_GT(g.x1, g.x0);
  // Three keys for one code point: alone, with U+FE0F, with U+FE0E.
  int before = t.GlyphCount();
  const char fe0f[] = "\xEF\xB8\x8F", fe0e[] = "\xEF\xB8\x8E";
  uint32_t smile = 0x263A;  // outside the emoji-presentation ranges; DejaVu has it
  ASSERT_EQ(ApplyVariationSelector(smile, fe0f, 3), smile | kGlyphKeyEmojiPresentation);
  ASSERT_EQ(ApplyVariationSelector(smile, fe0e, 3), smile | kGlyphKeyTextPresentation);
  EXPECT_EQ(ApplyVariationSelector(smile, fe0e, 2), smile);
  EXPECT_EQ(ApplyVariationSelector(smile, "abc", 3), smile);
  VGlyph plain, asEmoji, asText;
  ASSERT_TRUE(t.FindGlyph(smile, &plain));
  ASSERT_TRUE(t.FindGlyph(smile | kGlyphKeyEmojiPresentation, &asEmoji));
  ASSERT_TRUE(t.FindGlyph(smile | kGlyphKeyTextPresentation, &asText));
  EXPECT_EQ(t.GlyphCount(), before + 3);
  EXPECT_FALSE(plain.colour);
  EXPECT_FALSE(asText.colour);
  EXPECT_FLOAT_EQ(plain.advance, asText.advance);
  if (emoji) {
    EXPECT_TRUE(asEmoji.colour);  // the colour fallback's bitmap
    // U+1F600 defaults to emoji presentation: 17 x 16 at 16 px.
    ASSERT_TRUE(t.FindGlyph(0x1F600, &g));
    EXPECT_TRUE(g.colour);
    EXPECT_EQ(g.x1 - g.x0, 17);
    EXPECT_EQ(g.y1 - g.y0, 16);
    EXPECT_FLOAT_EQ(g.yoff, -13);
    ASSERT_NE(t.AtlasColour(), nullptr);
    const uint8_t* px = t.AtlasColour() + ((size_t)(g.y0 + 8) * t.AtlasWidth() + g.x0 + 8) * 4;
    EXPECT_GT(px[3], 0);
    EXPECT_EQ(t.AtlasCoverage()[(size_t)(g.y0 + 8) * t.AtlasWidth() + g.x0 + 8], px[3]);
  }
  // Eight fallbacks at most.
  while (t.FallbackCount() < 8) ASSERT_TRUE(t.AddFallback(kWqy.c_str(), 1, 0));
  EXPECT_FALSE(t.AddFallback(kWqy.c_str(), 0, 0));
  EXPECT_STREQ(t.LastError().Data(), "AddFallback: 满 (max 8)");
  // Reloading drops the fallbacks.
  ASSERT_TRUE(t.LoadFile(kDejaVu.c_str(), 0, 16));
  EXPECT_EQ(t.FallbackCount(), 0);
  EXPECT_EQ(t.GlyphCount(), 0);
  EXPECT_FALSE(t.AddFallback(Sys("/nonexistent.ttf").c_str(), 0, 0));
  EXPECT_FALSE(t.AddFallback(kDejaVu.c_str(), 3, 0));
}

TEST(TrueType, GlyphTableGrowsThenResets) {
  NEED_FONT(kDejaVu);
  VTrueType t;
  ASSERT_TRUE(t.LoadFile(kDejaVu.c_str(), 0, 6));
  EXPECT_EQ(t.GlyphTableCapacity(), 1024);
  VGlyph g;
  // Private-use code points: distinct keys, each the small missing-glyph box.
  uint32_t cp = 0xF0000;
  for (int i = 0; i < 767; ++i) ASSERT_TRUE(t.FindGlyph(cp++, &g));
  EXPECT_EQ(t.GlyphTableCapacity(), 1024);
  ASSERT_TRUE(t.FindGlyph(cp++, &g));  // the 768th
  EXPECT_EQ(t.GlyphTableCapacity(), 2048);
  EXPECT_EQ(t.GlyphCount(), 768);
  while (t.GlyphCount() < 8191) ASSERT_TRUE(t.FindGlyph(cp++, &g));
  EXPECT_EQ(t.GlyphTableCapacity(), 8192);
  int version = t.AtlasVersion();
  ASSERT_TRUE(t.FindGlyph(cp++, &g));  // the table is reset instead
  EXPECT_EQ(t.GlyphTableCapacity(), 8192);
  EXPECT_EQ(t.GlyphCount(), 1);
  EXPECT_NE(t.AtlasVersion(), version);
  EXPECT_EQ(g.x0, 0);
  EXPECT_EQ(g.y0, 0);
}

TEST(TrueType, AtlasGrowsAndKeepsRectangles) {
  NEED_FONT(kDejaVu);
  VTrueType t;
  ASSERT_TRUE(t.LoadFile(kDejaVu.c_str(), 0, 200));
  std::vector<VGlyph> got;
  VGlyph g;
  for (uint32_t c = 'A'; c <= 'Z'; ++c) {
    ASSERT_TRUE(t.FindGlyph(c, &g));
    got.push_back(g);
  }
  EXPECT_GT(t.AtlasWidth(), 512);
  EXPECT_LE(t.AtlasWidth(), 2048);
  // Cached rectangles keep their pixels and get texture coordinates for the
  // new size; rectangles never overlap and leave one empty pixel around.
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(t.FindGlyph('A' + (uint32_t)i, &g));
    EXPECT_EQ(g.x0, got[i].x0);
    EXPECT_FLOAT_EQ(g.uMin, (float)g.x0 / t.AtlasWidth());
    EXPECT_FLOAT_EQ(g.vMax, (float)g.y1 / t.AtlasHeight());
    for (size_t j = 0; j < i; ++j) {
      const VGlyph& o = got[j];
      bool apart = g.x1 < o.x0 || o.x1 < g.x0 || g.y1 < o.y0 || o.y1 < g.y0;
      EXPECT_TRUE(apart) << i << " " << j;
    }
  }
  // A glyph wider than the largest atlas is refused and not cached.
  VTrueType huge;
  ASSERT_TRUE(huge.LoadFile(kDejaVu.c_str(), 0, 3000));
  int before = huge.GlyphCount();
  EXPECT_FALSE(huge.FindGlyph('W', &g));
  EXPECT_STREQ(huge.LastError().Data(), "atlas full");
  EXPECT_EQ(huge.GlyphCount(), before);
}

TEST(TrueType, UiScaleRendersAtDevicePixels) {
  NEED_FONT(kDejaVu);
  VTrueType one;
  ASSERT_TRUE(one.LoadFile(kDejaVu.c_str(), 0, 16));
  SetUiScale(2.0f);
  VTrueType two;
  bool loaded = two.LoadFile(kDejaVu.c_str(), 0, 16);
  SetUiScale(1.0f);
  ASSERT_TRUE(loaded);
  EXPECT_FLOAT_EQ(two.Scale(), 2);
  EXPECT_NEAR(two.Ascent(), one.Ascent(), 1e-4);
  VGlyph a, b;
  ASSERT_TRUE(one.FindGlyph('H', &a));
  ASSERT_TRUE(two.FindGlyph('H', &b));
  EXPECT_NEAR(b.advance, a.advance, 1e-4);
  // 32 device pixels tall for 16 logical ones.
  Face d;
  ASSERT_TRUE(d.Open(kDejaVu, 0));
  int w, h, xo, yo;
  uint8_t* bm = d.f.CodepointBitmap(d.f.ScaleForPixelHeight(32), d.f.ScaleForPixelHeight(32), 'H', &w, &h, &xo, &yo);
  ASSERT_NE(bm, nullptr);
  FreeGlyphBitmap(bm);
  EXPECT_EQ(b.y1 - b.y0, h);
  EXPECT_FLOAT_EQ(b.yoff, yo / 2.0f);
}

TEST(TrueType, SeventeenthFontFileIsRefused) {
  NEED_FONT(kDejaVu);
  // The file cache is process-wide: the probe opens its files in a process
  // of its own.
  std::string dir = std::string(VELMO_BINARY_DIR) + "/font_cache_files";
  auto r = testsupport::RunProcess(std::string(VELMO_BINARY_DIR) + "/probe_font_cache", {dir});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "16 opened, 17th refused, first again ok\n") << r.out;
  EXPECT_EQ(r.exitCode, 0u);
}

TEST(TrueType, SystemDefaultLoadsPrimaryAndFallbacks) {
  VTrueType t;
  if (!t.LoadSystemDefault(16)) {
    EXPECT_STREQ(t.LastError().Data(), "LoadSystemDefault: 无可用主字");
    GTEST_SKIP() << "no system UI font installed";
  }
  EXPECT_TRUE(t.IsLoaded());
  EXPECT_LE(t.FallbackCount(), 2);
  int n = 0;
  const VSystemFontEntry* cjk = SystemFontList(1, &n);
  ASSERT_GT(n, 0);
  VGlyph g;
  if (Exists(SystemFontFile(SystemFontFolder(), cjk[0].file).Data())) {
    EXPECT_GE(t.FallbackCount(), 1);
    ASSERT_TRUE(t.FindGlyph(0x8FDE, &g));  // 连, from the CJK fallback
    EXPECT_GT(g.x1, g.x0);
  }
}

// The lists name files, never folders: the folder is the system's own. On
// Windows that is the Windows folder's "Fonts" (asked here of the kernel, not
// of the shell's known folder the code uses), wherever Windows lives; the
// file names and their order are those of a Windows installation.
TEST(TrueType, SystemFontsComeFromTheSystemsFontsFolder) {
  const std::string folder = SystemFontFolder().Data();
  ASSERT_FALSE(folder.empty());
#ifdef _WIN32
  const char sep = '\\';
  wchar_t windows[MAX_PATH + 1];
  const UINT units = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  ASSERT_GT(units, 0u);
  std::string expected;
  for (UINT i = 0; i < units; i++) expected += char(windows[i] < 128 ? windows[i] : '?');
  expected += "\\Fonts";
  auto lower = [](std::string s) {
    for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  EXPECT_EQ(lower(folder), lower(expected));
  const std::vector<std::vector<std::string>> lists = {
      {"segoeui.ttf", "arial.ttf", "tahoma.ttf"}, {"msyh.ttc", "simsun.ttc", "malgun.ttf"}, {"seguiemj.ttf"}};
#else
  const char sep = '/';
  EXPECT_EQ(folder, "/usr/share/fonts/truetype");
  const std::vector<std::vector<std::string>> lists = {
      {"dejavu/DejaVuSans.ttf", "liberation2/LiberationSans-Regular.ttf"},
      {"wqy/wqy-microhei.ttc"},
      {"noto/NotoColorEmoji.ttf"}};
#endif
  for (int list = 0; list < 3; list++) {
    int n = 0;
    const VSystemFontEntry* e = SystemFontList(list, &n);
    std::vector<std::string> files;
    for (int i = 0; i < n; i++) files.push_back(e[i].file);
    EXPECT_EQ(files, lists[size_t(list)]) << "list " << list;
  }
  int none = 5;
  EXPECT_EQ(SystemFontList(3, &none), nullptr);
  EXPECT_EQ(none, 0);
  // One separator between folder and file, whether or not the folder ends in one.
  const std::string base = std::string("F") + sep + "fonts";
  EXPECT_EQ(std::string(SystemFontFile(VString(base.c_str()), "a.ttf").Data()), base + sep + "a.ttf");
  EXPECT_EQ(std::string(SystemFontFile(VString((base + sep).c_str()), "a.ttf").Data()), base + sep + "a.ttf");
}

namespace {

// A folder of its own under the temporary folder, removed at the end.
struct FontTree {
  std::string root;
  FontTree() {
    for (int i = 0; i < 100 && root.empty(); i++) {
      uint8_t r[4];
      (void)OsRandomFill(r, 4);  // a zero still makes a usable name
      char name[64];
      velmo::snprintf(name, sizeof name, "velmo-fonts-%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
      VString p = PathJoin(GetTempDir(), VString(name));
      if (OsCreateDirectory(p.Data())) root = p.Data();
    }
  }
  ~FontTree() { (void)RemoveTree(VString(root.c_str())); }  // best effort
  // root/rel with "/" for every separator.
  std::string Path(const std::string& rel) const {
    std::string path = std::string(PathJoin(VString(root.c_str()), VString(rel.c_str())).Data());
    for (char& c : path)
      if (c == '\\') c = '/';
    return path;
  }
  // Makes the folders of rel and a small file at rel.
  bool File(const std::string& rel) {
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
      (void)OsCreateDirectory(Path(rel.substr(0, at)).c_str());
    return WriteFileAtomic(VString(Path(rel).c_str()), "font", 4, 0);
  }
};

std::vector<std::string> Find(const std::vector<std::string>& folders, const std::vector<const char*>& names) {
  std::vector<VString> f;
  for (const std::string& s : folders) f.push_back(VString(s.c_str()));
  std::vector<VString> found(names.size());
  FindFontFiles(f.data(), int(f.size()), names.data(), int(names.size()), found.data());
  // The walker joins with the platform's separator; compared with "/".
  std::vector<std::string> out;
  for (const VString& s : found) {
    std::string path = s.Data();
    for (char& c : path)
      if (c == '\\') c = '/';
    out.push_back(path);
  }
  return out;
}

}  // namespace

// The lists' files found by name where distributions and users keep them:
// below each folder through its subfolders, the first folder that holds a
// file winning, and in a folder the shallowest copy, then the first by path.
TEST(TrueType, FontFilesAreFoundByNameBelowTheFolders) {
  FontTree t;
  ASSERT_FALSE(t.root.empty());
  ASSERT_TRUE(t.File("fedora/dejavu-sans-fonts/DejaVuSans.ttf"));
  ASSERT_TRUE(t.File("arch/TTF/DejaVuSans.ttf"));
  ASSERT_TRUE(t.File("arch/wenquanyi/wqy-microhei/wqy-microhei.ttc"));
  ASSERT_TRUE(t.File("user/DejaVuSans.ttf"));
  ASSERT_TRUE(t.File("two/b/DejaVuSans.ttf"));
  ASSERT_TRUE(t.File("two/a/DejaVuSans.ttf"));
  ASSERT_TRUE(t.File("two/a/deeper/NotoColorEmoji.ttf"));
  ASSERT_TRUE(t.File("two/NotoColorEmoji.ttf"));
  ASSERT_TRUE(t.File("deep/1/2/3/4/DejaVuSans.ttf"));    // five levels below: found
  ASSERT_TRUE(t.File("deep/1/2/3/4/5/wqy-microhei.ttc"));  // six: beyond the bound
  ASSERT_TRUE(t.File("hidden/.cache/DejaVuSans.ttf"));
  ASSERT_TRUE(t.File("case/dejavusans.ttf"));
  const char* dejavu = "DejaVuSans.ttf";
  const char* wqy = "wqy-microhei.ttc";
  const char* emoji = "NotoColorEmoji.ttf";
  EXPECT_EQ(Find({t.Path("fedora")}, {dejavu}), std::vector<std::string>{t.Path("fedora/dejavu-sans-fonts/DejaVuSans.ttf")});
  EXPECT_EQ(Find({t.Path("arch")}, {dejavu, wqy, emoji}),
            (std::vector<std::string>{t.Path("arch/TTF/DejaVuSans.ttf"), t.Path("arch/wenquanyi/wqy-microhei/wqy-microhei.ttc"), ""}));
  // A missing folder is passed over; the first folder holding a file wins.
  EXPECT_EQ(Find({t.Path("missing"), t.Path("user"), t.Path("fedora"), t.Path("arch")}, {dejavu, wqy}),
            (std::vector<std::string>{t.Path("user/DejaVuSans.ttf"), t.Path("arch/wenquanyi/wqy-microhei/wqy-microhei.ttc")}));
  EXPECT_EQ(Find({t.Path("two")}, {dejavu, emoji}),
            (std::vector<std::string>{t.Path("two/a/DejaVuSans.ttf"), t.Path("two/NotoColorEmoji.ttf")}));
  EXPECT_EQ(Find({t.Path("deep")}, {dejavu, wqy}), (std::vector<std::string>{t.Path("deep/1/2/3/4/DejaVuSans.ttf"), ""}));
  EXPECT_EQ(Find({t.Path("hidden"), t.Path("case")}, {dejavu}), std::vector<std::string>{""});
  EXPECT_EQ(Find({}, {dejavu}), std::vector<std::string>{""});
  EXPECT_STREQ(SystemFontFileName("dejavu/DejaVuSans.ttf"), "DejaVuSans.ttf");
  EXPECT_STREQ(SystemFontFileName("segoeui.ttf"), "segoeui.ttf");
}

// A folder with more entries than the bound is searched no further than it:
// a folder's own entries are all counted before any of its subfolders is
// entered, so a file below a folder of too many entries is never reached.
// (Native only: twenty thousand files are slow to make under wine.)
#ifndef _WIN32
TEST(TrueType, FontSearchStopsAtItsBoundOfEntries) {
  FontTree t;
  ASSERT_FALSE(t.root.empty());
  ASSERT_TRUE(t.File("small/sub/DejaVuSans.ttf"));
  ASSERT_TRUE(t.File("many/sub/DejaVuSans.ttf"));
  for (int i = 0; i < kFontSearchEntries; i++) {
    char name[32];
    velmo::snprintf(name, sizeof name, "/%05d.ttf", i);
    FILE* f = fopen((t.Path("many") + name).c_str(), "wb");
    ASSERT_TRUE(f);
    fclose(f);
  }
  EXPECT_EQ(Find({t.Path("many"), t.Path("small")}, {"DejaVuSans.ttf"}),
            std::vector<std::string>{t.Path("small/sub/DejaVuSans.ttf")});
}
#endif
