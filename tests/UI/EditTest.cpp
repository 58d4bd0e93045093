// The single-line text field: editing by grapheme cluster, UTF-16 input,
// clipboard keys, password mode, mouse placement, scrolling, the caret blink
// and the painted layout, driven by scripted events and a recording painter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RecordingPainter.h"
#include "VEdit.h"
#include "VOsLayer.h"
#include "VRedraw.h"
#include "VShellServices.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"
#include "VUnicode.h"
#include "EditEvents.h"
#include "TestFonts.h"

using namespace velmo;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

// A monospaced font keeps the expected pixel positions simple: every ASCII
// glyph has the same advance and the face has no kerning pairs.
VTrueType* TestFont() {
  static VTrueType* font = velmo_test::LoadDejaVu("DejaVuSansMono.ttf", 16.0f);
  return font;
}

#define NEED_FONT()                                                        \
  VTrueType* font = TestFont();                                            \
  if (!font) {                                                             \
    GTEST_SKIP() << "DejaVuSansMono.ttf is not installed";                 \
  }

float Advance(VTrueType* font, uint32_t cp) {
  VGlyph g;
  return font->FindGlyph(cp, &g) ? g.advance : 0.0f;
}

using velmo_test::Char;
using velmo_test::Key;
using velmo_test::Mouse;
VUIEvent Ime(int type, const char* text) {
  VUIEvent e;
  e.type = type;
  e.text = VString(text);
  return e;
}

std::string Text(const Edit& e) { return std::string(e.text.Data(), size_t(e.text.Length())); }

std::string ClipText() {
  VString s = ClipboardGetText();
  std::string out(s.Data(), size_t(s.Length()));
  s.Release();
  return out;
}

bool IsBoundary(const Edit& e, int pos) {
  const int len = e.text.Length();
  if (pos < 0 || pos > len) return false;
  if (pos == 0 || pos == len) return true;
  return Utf8NextGraphemeBoundary(e.text.Data(), Utf8PrevGraphemeBoundary(e.text.Data(), pos, len),
                                  len) == pos;
}

const int kEnter = 13, kEscape = 27, kUp = 38, kDown = 40, kF5 = 116;
const int kBack = 8, kDel = 46, kEnd = 35, kHome = 36, kLeft = 37, kRight = 39;

}  // namespace

TEST(Edit, Utf16UnitsBecomeUtf8) {
  struct Case {
    std::vector<int> units;
    std::string expected;
    bool lastHandled;
  } cases[] = {
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},     // one 4-byte sequence
      {{0xD83D, 'a'}, "\xEF\xBF\xBD" "a", true},        // broken pair
      {{0xDC00}, "\xEF\xBF\xBD", true},                 // lone low surrogate
      {{0xD800}, "", true},                             // held, nothing yet
      {{'a', 0x01, 0x7F, 0x1B, 'b'}, "ab", true},
      {{0x09}, "", false},                              // a control alone is declined
      {{0xE9, 0x4E2D}, "\xC3\xA9\xE4\xB8\xAD", true},
  };
  for (const Case& c : cases) {
    Edit e;
    bool handled = false;
    for (int u : c.units) handled = e.HandleEvent(Char(u));
    EXPECT_EQ(Text(e), c.expected);
    EXPECT_EQ(handled, c.lastHandled) << c.expected;
    EXPECT_EQ(e.caret, e.text.Length());
  }
}

TEST(Edit, KeysMoveAndDeleteWholeClusters) {
  // Each cluster follows "a" and precedes "z".
  const char* clusters[] = {
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",  // two regional indicators: a flag
      // man, light skin, ZWJ, woman, medium skin, ZWJ, girl
      "\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBB\xE2\x80\x8D\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D"
      "\xF0\x9F\x91\xA7",
      "e\xCC\x81\xCC\xA3",                      // e with two combining marks
      "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",  // Hangul L V T
  };
  for (const char* cl : clusters) {
    const int n = int(strlen(cl));
    const std::string full = std::string("a") + cl + "z";
    Edit e;
    e.SetText(VString(full.c_str()));
    e.caret = 1 + n;
    EXPECT_TRUE(e.HandleEvent(Key(kLeft)));
    EXPECT_EQ(e.caret, 1) << cl;
    EXPECT_TRUE(e.HandleEvent(Key(kRight)));
    EXPECT_EQ(e.caret, 1 + n);
    EXPECT_TRUE(e.HandleEvent(Key(kLeft, Mod_Ctrl)));  // Ctrl+Left acts as Left
    EXPECT_EQ(e.caret, 1);
    EXPECT_TRUE(e.HandleEvent(Key(kDel)));
    EXPECT_EQ(Text(e), "az");
    e.SetText(VString(full.c_str()));
    e.caret = 1 + n;
    EXPECT_TRUE(e.HandleEvent(Key(kBack)));
    EXPECT_EQ(Text(e), "az");
    EXPECT_EQ(e.caret, 1);
  }
}

TEST(Edit, UnhandledKeysBubble) {
  Edit e;
  e.SetText(VString("abc"));
  for (int vk : {kEnter, kEscape, kUp, kDown, kF5}) {
    EXPECT_FALSE(e.HandleEvent(Key(vk))) << vk;
    EXPECT_FALSE(e.HandleEvent(Key(vk, Mod_Ctrl))) << vk;
  }
  EXPECT_EQ(Text(e), "abc");
}

TEST(Edit, ShiftSelectionAndDeletion) {
  struct Case {
    int caret;
    std::vector<VUIEvent> keys;
    int selStart, selEnd;
    std::string afterBackspace;
  } cases[] = {
      {5, {Key(kHome, Mod_Shift)}, 0, 5, ""},
      {0, {Key(kRight, Mod_Shift), Key(kRight, Mod_Shift)}, 0, 2, "cde"},
      {3, {Key(kLeft, Mod_Shift), Key(kEnd, Mod_Shift)}, 3, 5, "abc"},
      {2, {Key('A', Mod_Ctrl)}, 0, 5, ""},
      {2, {Key('A', Mod_Win)}, 0, 5, ""},
      // Without Shift the caret moves from its own position.
      {4, {Key(kLeft, Mod_Shift), Key(kLeft, Mod_Shift), Key(kRight)}, 3, 3, "abde"},
  };
  for (const Case& c : cases) {
    Edit e;
    e.SetText(VString("abcde"));
    e.caret = c.caret;
    for (const VUIEvent& k : c.keys) EXPECT_TRUE(e.HandleEvent(k));
    int s, t;
    e.GetSelection(&s, &t);
    EXPECT_EQ(s, c.selStart);
    EXPECT_EQ(t, c.selEnd);
    EXPECT_TRUE(e.HandleEvent(Key(kBack)));
    EXPECT_EQ(Text(e), c.afterBackspace);
  }
}

TEST(Edit, TypingReplacesSelection) {
  Edit e;
  e.SetText(VString("hello"));
  e.anchor = 1;
  e.caret = 4;
  e.HandleEvent(Char('X'));
  EXPECT_EQ(Text(e), "hXo");
  EXPECT_EQ(e.caret, 2);
  EXPECT_EQ(e.anchor, -1);
}

TEST(Edit, ClipboardKeys) {
  struct Case {
    bool password;
    int key;
    std::string textAfter;
    std::string clipAfter;
  } cases[] = {
      {false, 'C', "secret-one", "ret-o"},
      {false, 'X', "secne", "ret-o"},
      {true, 'C', "secret-one", "untouched"},
      {true, 'X', "secret-one", "untouched"},
  };
  for (const Case& c : cases) {
    ClipboardSetText(VString("untouched"));
    Edit e;
    e.password = c.password;
    e.SetText(VString("secret-one"));
    e.anchor = 3;
    e.caret = 8;
    EXPECT_TRUE(e.HandleEvent(Key(c.key, Mod_Ctrl)));
    EXPECT_EQ(Text(e), c.textAfter);
    EXPECT_EQ(ClipText(), c.clipAfter);
  }
  // Paste replaces the selection in both modes; the clipboard keeps its text.
  for (bool pw : {false, true}) {
    ClipboardSetText(VString("P\xC3\xA4ste"));
    Edit e;
    e.password = pw;
    e.SetText(VString("abcdef"));
    e.anchor = 1;
    e.caret = 3;
    EXPECT_TRUE(e.HandleEvent(Key('V', Mod_Ctrl)));
    EXPECT_EQ(Text(e), "aP\xC3\xA4stedef");
    EXPECT_EQ(e.caret, 7);
    EXPECT_EQ(ClipText(), "P\xC3\xA4ste");
  }
  // Copy without a selection still counts as handled.
  Edit e;
  e.SetText(VString("abc"));
  EXPECT_TRUE(e.HandleEvent(Key('C', Mod_Ctrl)));
  EXPECT_TRUE(e.HandleEvent(Key('X', Mod_Ctrl)));
  EXPECT_EQ(Text(e), "abc");
}

TEST(Edit, PasswordModeMasksAndHidesName) {
  RecordingPainter p;
  Edit e;
  e.font = TestFont();
  e.password = true;
  e.SetBounds(0, 0, 200, 30);
  e.SetText(VString("a\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "e\xCC\x81"));  // three graphemes
  EXPECT_EQ(e.AccessibleName().Length(), 0);
  e.password = false;
  EXPECT_EQ(std::string(e.AccessibleName().Data()), Text(e));
  e.accessibleName = VString("Password");
  e.password = true;
  EXPECT_EQ(std::string(e.AccessibleName().Data()), "Password");
  if (!e.font) {
    GTEST_SKIP() << "DejaVuSansMono.ttf is not installed";
  }
  e.Paint(&p);
  auto texts = p.Named("DrawText");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "***");
  // The caret sits after three stars.
  EXPECT_TRUE(e.HandleEvent(Key(kEnd)));
  int cx, cy, ch;
  ASSERT_TRUE(e.GetCaretRect(&cx, &cy, &ch));
  EXPECT_EQ(cx, 4 + int(Advance(e.font, '*') * 3));
}

TEST(Edit, MousePlacesCaretByGlyphHalves) {
  NEED_FONT();
  const float adv = Advance(font, 'm');
  ASSERT_GT(adv, 4.0f);
  VWidget parent;
  parent.SetBounds(10, 20, 300, 100);
  Edit e;
  e.font = font;
  e.SetBounds(5, 5, 200, 30);
  parent.AddChild(&e);
  e.SetText(VString("mmmm"));
  const int left = 15 + e.innerMargin;  // absolute x of the text start
  struct Case {
    float at;  // in glyph advances from the text start
    int caret;
  } cases[] = {{-3, 0}, {0.2f, 0}, {0.7f, 1}, {1.3f, 1}, {2.8f, 3}, {3.6f, 4}, {20, 4}};
  for (const Case& c : cases) {
    EXPECT_TRUE(e.HandleEvent(Mouse(Event_MouseDown, left + int(c.at * adv), 30, Button_Left)));
    EXPECT_EQ(e.caret, c.caret) << c.at;
    EXPECT_TRUE(e.selecting);
    EXPECT_TRUE(e.HandleEvent(Mouse(Event_MouseUp, left + int(c.at * adv), 30, Button_Left)));
    EXPECT_FALSE(e.selecting);
    EXPECT_EQ(e.anchor, -1);
  }
  // A drag selects; a right press is declined.
  e.HandleEvent(Mouse(Event_MouseDown, left + int(0.7f * adv), 30, Button_Left));
  EXPECT_TRUE(e.HandleEvent(Mouse(Event_MouseMove, left + int(3.6f * adv), 30, Button_Left)));
  e.HandleEvent(Mouse(Event_MouseUp, left + int(3.6f * adv), 30, Button_Left));
  int s, t;
  e.GetSelection(&s, &t);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(t, 4);
  EXPECT_FALSE(e.HandleEvent(Mouse(Event_MouseDown, left, 30, Button_Right)));
  EXPECT_FALSE(e.HandleEvent(Mouse(Event_MouseMove, left, 30, Button_Left)));
  parent.RemoveChild(&e);
}

TEST(Edit, ScrollsToKeepCaretVisible) {
  NEED_FONT();
  Edit e;
  e.font = font;
  e.SetBounds(0, 0, 100, 30);
  e.SetText(VString(std::string(40, 'w').c_str()));
  e.caret = 0;
  EXPECT_TRUE(e.HandleEvent(Key(kEnd)));
  int cx, cy, ch;
  ASSERT_TRUE(e.GetCaretRect(&cx, &cy, &ch));
  EXPECT_EQ(cx, 100 - e.innerMargin - 1);  // right edge of the inner area minus 1
  const int total = int(Advance(font, 'w') * 40);
  EXPECT_EQ(e.scrollOffset, total - (100 - 2 * e.innerMargin) + 1);
  EXPECT_TRUE(e.HandleEvent(Key(kHome)));
  EXPECT_EQ(e.scrollOffset, 0);
  ASSERT_TRUE(e.GetCaretRect(&cx, &cy, &ch));
  EXPECT_EQ(cx, e.innerMargin);
  EXPECT_EQ(ch, int(font->Ascent() - font->Descent()));
  EXPECT_EQ(cy, (30 - ch) / 2);
}

TEST(Edit, CaretBlinksWithMatchingWakeUps) {
  NEED_FONT();
  RecordingPainter p;
  Edit e;
  e.font = font;
  e.SetBounds(0, 0, 200, 30);
  e.flags |= WidgetFlag_Focused;
  OsTestSetMonotonicMs(100000);
  e.HandleEvent(Char('a'));
  EXPECT_EQ(e.blinkStartMs, 100000);
  struct Case {
    int after;
    bool shown;
    int wake;  // milliseconds until the next blink edge
  } cases[] = {{0, true, 530}, {529, true, 1}, {530, false, 530}, {1059, false, 1},
               {1060, true, 530}, {1600, false, 520}};
  const int caretX = e.innerMargin + int(Advance(font, 'a'));
  for (const Case& c : cases) {
    OsTestSetMonotonicMs(uint64_t(100000 + c.after));
    VRedraw::Reset();
    p.Reset();
    e.Paint(&p);
    bool shown = false;
    for (const PaintCall& call : p.Named("FillRect"))
      if (call.args[2] == 1 && call.args[0] == caretX) shown = true;
    EXPECT_EQ(shown, c.shown) << c.after;
    EXPECT_EQ(VRedraw::WaitTimeoutMs(100000 + c.after), c.wake) << c.after;
  }
  OsTestSetMonotonicMs(0);
  VRedraw::Reset();
}

TEST(Edit, EmptyFieldShowsPlaceholderAndCaret) {
  NEED_FONT();
  RecordingPainter p;
  Edit e;
  e.font = font;
  e.placeholder = VString("Host name");
  e.SetBounds(30, 40, 200, 28);
  OsTestSetMonotonicMs(5000);
  e.HandleEvent(Key(kHome));
  for (bool focused : {true, false}) {
    e.flags = focused ? WidgetFlag_Focused : 0;
    p.Reset();
    e.Paint(&p);
    auto texts = p.Named("DrawText");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Host name");
    EXPECT_EQ(texts[0].args[0], 30 + e.innerMargin);
    EXPECT_FLOAT_EQ(float(texts[0].args[5]), 0.42f);
    const VColor& ink = VTheme::Current()->editText;
    EXPECT_FLOAT_EQ(float(texts[0].args[2]), ink.r);
    bool caret = false;
    for (const PaintCall& call : p.Named("FillRect"))
      if (call.args[2] == 1 && call.args[0] == 30 + e.innerMargin) caret = true;
    EXPECT_EQ(caret, focused);
  }
  OsTestSetMonotonicMs(0);
  VRedraw::Reset();
}

TEST(Edit, PaintLayoutAndClip) {
  NEED_FONT();
  RecordingPainter p;
  Edit e;
  e.font = font;
  e.SetBounds(10, 20, 120, 30);
  e.SetText(VString("abc"));
  struct Case {
    bool frameless, focused;
    std::vector<double> clip;
    int border;
  } cases[] = {{false, false, {11, 21, 118, 28}, 1},
               {false, true, {12, 22, 116, 26}, 2},
               {true, true, {10, 20, 120, 30}, 0}};
  for (const Case& c : cases) {
    e.frameless = c.frameless;
    e.flags = c.focused ? WidgetFlag_Focused : 0;
    p.Reset();
    e.Paint(&p);
    auto top = p.TopLevel();
    int pushes = 0, pops = 0;
    for (const PaintCall& call : top) {
      if (call.op == "PushClip") {
        pushes++;
        EXPECT_EQ(call.args, c.clip);
      }
      if (call.op == "PopClip") pops++;
    }
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pops, 1);
    EXPECT_EQ(p.Count("FillRoundRect"), c.frameless ? 0u : 1u);
    if (c.border) {
      // The last four calls are the border bars.
      ASSERT_GE(top.size(), 4u);
      const PaintCall& last = top.back();
      EXPECT_EQ(last.op, "FillRect");
      EXPECT_EQ(last.args[0], 10 + 120 - c.border);
      EXPECT_EQ(last.args[2], c.border);
    }
    auto texts = p.Named("DrawText");
    ASSERT_EQ(texts.size(), 1u);
    const int lineH = int(font->Ascent() - font->Descent());
    EXPECT_EQ(texts[0].args[1], 20 + int(font->Ascent()) + (30 - lineH) / 2);
    EXPECT_EQ(texts[0].args[0], 10 + e.innerMargin);
  }
}

TEST(Edit, PreeditShownAtCaretUntilCommitOrFocusLoss) {
  NEED_FONT();
  RecordingPainter p;
  VWidget top;
  top.SetBounds(0, 0, 400, 100);
  Edit e, other;
  e.font = font;
  e.SetBounds(0, 0, 300, 30);
  other.SetBounds(0, 40, 300, 30);
  top.AddChild(&e);
  top.AddChild(&other);
  VUIRoot root;
  root.SetRoot(&top);
  root.SetFocus(&e);
  e.SetText(VString("abcd"));
  e.caret = 2;
  EXPECT_TRUE(root.DispatchEvent(Ime(Event_ImePreedit, "xy")));
  EXPECT_EQ(std::string(e.preedit.Data()), "xy");
  e.Paint(&p);
  auto texts = p.Named("DrawText");
  ASSERT_EQ(texts.size(), 3u);
  const int adv = int(Advance(font, 'a'));
  const int tx = e.innerMargin;
  EXPECT_EQ(texts[0].text, "ab");
  EXPECT_EQ(texts[1].text, "xy");
  EXPECT_EQ(texts[1].args[0], tx + int(Advance(font, 'a') * 2));
  EXPECT_EQ(texts[2].text, "cd");
  const int baseline = int(texts[1].args[1]);
  bool underline = false;
  for (const PaintCall& call : p.Named("FillRect"))
    if (call.args[1] == baseline + 1 && call.args[3] == 1 && call.args[2] == int(Advance(font, 'x') * 2))
      underline = true;
  EXPECT_TRUE(underline);
  (void)adv;
  EXPECT_TRUE(root.DispatchEvent(Ime(Event_ImeCommit, "xy")));
  EXPECT_TRUE(e.preedit.IsEmpty());
  root.DispatchEvent(Ime(Event_ImePreedit, "q"));
  EXPECT_FALSE(e.preedit.IsEmpty());
  root.SetFocus(&other);
  EXPECT_TRUE(e.preedit.IsEmpty());
  EXPECT_EQ(Text(e), "abcd");
  root.SetRoot(nullptr);
}

TEST(Edit, HostileInputKeepsCaretOnBoundaries) {
  VTrueType* font = TestFont();
  std::mt19937 rng(12345);
  for (bool pw : {false, true}) {
    Edit e;
    e.font = font;
    e.password = pw;
    e.SetBounds(3, 3, 150, 26);
    RecordingPainter p;
    const int keys[] = {kBack, kDel, kEnd, kHome, kLeft, kRight, kEnter, 'A', 'C', 'V', 'X'};
    for (int i = 0; i < 5000; i++) {
      const int kind = int(rng() % 8);
      if (kind < 2) {
        e.HandleEvent(Key(keys[rng() % 11], int(rng() % 16)));
      } else if (kind < 5) {
        const int r = int(rng() % 10);
        int unit = r < 3 ? int(0xD800 + rng() % 0x800) : r < 6 ? int(rng() % 0x80) : int(rng() % 0x10000);
        e.HandleEvent(Char(unit));
      } else if (kind == 5) {
        if (rng() % 50 == 0) {
          std::string junk(size_t(rng() % (1u << 20)), '\0');
          for (char& ch : junk) ch = char(rng());
          ClipboardSetInProcessCopy(VString(junk.data(), int(junk.size())));
          ClipboardSetText(VString(junk.data(), int(junk.size())));
          e.HandleEvent(Key('V', Mod_Ctrl));
          // Keep later edits cheap: the random Ctrl+V keys paste a short text.
          ClipboardSetText(VString("\xCC\x81x\xED\xA0\x80"));
          if (e.text.Length() > 4096) e.SetText(VString("reset"));
        }
      } else if (kind == 6) {
        const int t = int(Event_MouseDown + rng() % 3);
        e.HandleEvent(Mouse(t, int(rng() % 400) - 100, 10, Button_Left));
      } else {
        e.HandleEvent(Ime(rng() % 2 ? Event_ImePreedit : Event_ImeCommit, "\xE3\x81\x82\xFF"));
      }
      ASSERT_TRUE(IsBoundary(e, e.caret)) << i;
      if (e.anchor >= 0) {
        ASSERT_TRUE(IsBoundary(e, e.anchor)) << i;
      }
      if (i % 500 == 0) {
        e.flags ^= WidgetFlag_Focused;
        p.Reset();
        e.Paint(&p);
      }
    }
  }
  ClipboardSetText(VString(""));
}

TEST(Edit, EditsThatMergeClustersReseatTheCaret) {
  struct Case {
    const char* text;
    int caret;
    VUIEvent event;
    std::string after;
    int caretAfter;
  } cases[] = {
      // Deleting a pasted line feed joins "a" and the acute accent after it:
      // the caret goes before both.
      {"a\n\xCC\x81", 1, Key(kDel), "a\xCC\x81", 0},
      // A letter typed before a lone mark takes the mark: the caret goes after both.
      {"\xCC\x81", 0, Char('e'), "e\xCC\x81", 3},
      // A regional indicator typed before another forms a flag.
      {"\xF0\x9F\x87\xAA", 0, Char(0xD83C), "", 0},
  };
  for (const Case& c : cases) {
    Edit e;
    e.SetText(VString(c.text));
    e.caret = c.caret;
    e.HandleEvent(c.event);
    if (c.after.empty()) {
      EXPECT_TRUE(e.HandleEvent(Char(0xDDE9)));  // the low half of U+1F1E9
      EXPECT_EQ(Text(e), "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
      EXPECT_EQ(e.caret, 8);
      continue;
    }
    EXPECT_EQ(Text(e), c.after);
    EXPECT_EQ(e.caret, c.caretAfter);
  }
}
