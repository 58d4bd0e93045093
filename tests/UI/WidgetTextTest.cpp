// Label and Button text placement and the root's text measuring, with fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "RecordingPainter.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIRoot.h"
#include "VWidget.h"

using namespace velmo;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

// A font file every Linux test machine has (the Windows build reads it
// through wine's Z: drive).
const char* TestFontPath() {
#ifdef _WIN32
  return "Z:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
#else
  return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
#endif
}

}  // namespace

TEST(WidgetText, LabelTakesTheThemeColourButItsOwnAlpha) {
  VTrueType font;  // not loaded: its ascent is 0
  VWidget top;
  top.SetBounds(5, 6, 300, 300);
  Label l;
  l.SetBounds(10, 20, 100, 20);
  l.text = "label";
  l.font = &font;
  l.color = VColor{1, 1, 1, 0.5f};
  top.AddChild(&l);
  RecordingPainter p;
  l.Paint(&p);
  ASSERT_EQ(p.calls.size(), 1u);
  const PaintCall& c = p.calls[0];
  EXPECT_EQ(c.op, "DrawText");
  EXPECT_EQ(c.text, "label");
  EXPECT_EQ(c.args[0], 15);
  EXPECT_EQ(c.args[1], 26 + int(font.Ascent()));
  const VColor& text = VTheme::Current()->text;
  EXPECT_FLOAT_EQ(c.args[2], text.r);
  EXPECT_FLOAT_EQ(c.args[4], text.b);
  EXPECT_FLOAT_EQ(c.args[5], 0.5f);
  p.Reset();
  l.useThemeColor = false;
  l.color = VColor{0.1f, 0.2f, 0.3f, 0.4f};
  l.Paint(&p);
  EXPECT_EQ(p.calls[0].args, (std::vector<double>{15, 26 + double(int(font.Ascent())), 0.1f, 0.2f, 0.3f, 0.4f}));
}

// By default a label draws its whole text past its right edge; with elide
// set, a text wider than the label is cut with "..." (8 pixels per byte
// here), and one that fits is left alone.
TEST(WidgetText, LabelCutsItsTextOnlyWhenAskedAndTooWide) {
  VTrueType font;  // not loaded: only passed to the painter
  Label l;
  l.SetBounds(0, 0, 80, 20);
  l.font = &font;
  struct Case {
    bool elide;
    const char* text;
    const char* shown;
  } cases[] = {{false, "a text of 19 bytes.", "a text of 19 bytes."},
               {true, "a text of 19 bytes.", "a text ..."},  // the longest prefix, blank and all
               {true, "ten bytes!", "ten bytes!"}};
  for (const Case& c : cases) {
    RecordingPainter p;
    l.elide = c.elide;
    l.text = c.text;
    l.Paint(&p);
    ASSERT_EQ(p.Count("DrawText"), 1u);
    EXPECT_EQ(p.Named("DrawText")[0].text, c.shown);
    EXPECT_STREQ(l.AccessibleName().Data(), c.text);  // the whole text stays the label's
  }
}

TEST(WidgetText, ButtonCaptionIsCentredAndMayStartLeftOfTheButton) {
  VTrueType font;
  ASSERT_TRUE(font.LoadFile(TestFontPath(), 0, 16)) << font.LastError().Data();
  const int ascent = int(font.Ascent());
  const int box = int(font.Ascent() - font.Descent());
  struct Case {
    const char* caption;
    int width, height;
  } cases[] = {{"OK", 100, 30}, {"A caption far wider than its button", 60, 20}, {"x", 7, 41}};
  for (const Case& c : cases) {
    Button b;
    b.SetBounds(40, 50, c.width, c.height);
    b.text = c.caption;
    b.font = &font;
    RecordingPainter p;
    b.Paint(&p);
    const auto text = p.Named("DrawText");
    ASSERT_EQ(text.size(), 1u);
    const int tw = int(std::string(c.caption).size()) * p.textWidthPerByte;
    EXPECT_EQ(text[0].args[0], 40 + (c.width - tw) / 2) << c.caption;
    EXPECT_EQ(text[0].args[1], 50 + ascent + (c.height - box) / 2) << c.caption;
    EXPECT_EQ(p.Named("TextWidth")[0].text, c.caption);
  }
  Button wide;
  wide.SetBounds(40, 50, 60, 20);
  wide.text = "A caption far wider than its button";
  wide.font = &font;
  RecordingPainter p;
  wide.Paint(&p);
  EXPECT_LT(p.Named("DrawText")[0].args[0], 40);  // nothing clips it either
  EXPECT_EQ(p.Count("PushClip"), 0u);
}

TEST(WidgetText, MeasureTextFallbackSumsAdvancesAndFallsBackByCodePoint) {
  VTrueType font;
  ASSERT_TRUE(font.LoadFile(TestFontPath(), 0, 20)) << font.LastError().Data();
  VGlyph g;
  float sum = 0;
  for (char ch : std::string("Widget")) {
    ASSERT_TRUE(font.FindGlyph(uint32_t(ch), &g));
    sum += g.advance;
  }
  EXPECT_EQ(MeasureTextFallback(&font, VString("Widget")), int(sum));
  // Code points the face lacks count half the pixel size below 128, the full
  // size above (a private-use character here).
  const bool hasPrivate = font.FindGlyph(0xE123, &g);
  if (!hasPrivate) {
    EXPECT_EQ(MeasureTextFallback(&font, VString("\xEE\x84\xA3")), 20);
    EXPECT_EQ(MeasureTextFallback(&font, VString("W\xEE\x84\xA3")),
              int((font.FindGlyph('W', &g), g.advance) + 20.0f));
  }
  EXPECT_EQ(MeasureTextFallback(&font, VString()), 0);
}
