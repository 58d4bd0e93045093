// TextWidth against FreeType: the sum of unhinted advances and kern-table
// kerning, scaled to the font's pixel size and truncated.
// velmo-test-libs: freetype
// velmo-test-includes: /usr/include/freetype2
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VFontFace.h"
#include "VGLRenderer.h"
#include "VTrueType.h"
#include "VUnicode.h"

using namespace velmo;

TEST(TextWidthFreeType, SumOfAdvancesAndKerning) {
  const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  VTrueType font;
  if (!font.LoadFile(path, 0, 16)) GTEST_SKIP() << "DejaVuSans not installed";
  FT_Library lib;
  FT_Face ft;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, path, 0, &ft), 0);
  int32_t size = 0;
  const uint8_t* data = OpenMappedFontFile(path, &size);
  VFontFace face;
  ASSERT_TRUE(face.Init(data, 0, size));
  double scale = face.ScaleForPixelHeight(16);
  VGLRenderer renderer;  // measuring needs no context
  const char* texts[] = {"Hello, World", "AVATAR To Wa", "Vyv. LT\xC3\xA9 P.", "", "fi fl ffi 0123456789",
                         "The quick brown fox jumps over the lazy dog"};
  for (const char* text : texts) {
    float want = 0;
    FT_UInt prev = 0;
    int len = (int)strlen(text), pos = 0;
    while (pos < len) {
      uint32_t cp;
      pos += Utf8Decode(text + pos, len - pos, &cp);
      FT_UInt g = FT_Get_Char_Index(ft, cp);
      if (prev) {
        FT_Vector k;
        FT_Get_Kerning(ft, prev, g, FT_KERNING_UNSCALED, &k);
        want += (float)k.x * (float)scale;
      }
      FT_Fixed adv;
      FT_Get_Advance(ft, g, FT_LOAD_NO_SCALE, &adv);
      want += (float)adv * (float)scale;
      prev = g;
    }
    EXPECT_EQ(renderer.TextWidth(&font, VString(text)), (int)want) << text;
  }
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
}
