// ComboBox and ListBox: clamped selection with change callbacks, the combo's
// popup capture and keys, the list box's scroll bar, wheel and keys, the
// "..." truncation and the drop-down drawn in the overlay pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingPainter.h"
#include "VListControls.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"
#include "TestFonts.h"

using namespace velmo;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

VUIEvent Ev(int type, int x, int y, int button = 0) {
  VUIEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}
VUIEvent Key(int vk) {
  VUIEvent e;
  e.type = Event_KeyDown;
  e.button = vk;
  return e;
}
VUIEvent Wheel(int wheelY) {
  VUIEvent e;
  e.type = Event_Wheel;
  e.wheelY = wheelY;
  return e;
}

struct Changes {
  std::vector<int> seen;
  static void Record(int index, void* self) { static_cast<Changes*>(self)->seen.push_back(index); }
};

VTrueType* TestFont() {
  static VTrueType* font = velmo_test::LoadDejaVu("DejaVuSans.ttf", 14.0f);
  return font;
}

}  // namespace

TEST(ListControls, SetSelectedClampsAndReportsChanges) {
  struct Case {
    int from, to;
    int result;
    bool callback;
  } cases[] = {{-1, -5, -1, false}, {-1, 7, 2, true}, {2, 2, 2, false}, {0, 1, 1, true},
               {1, -1, -1, true}};
  for (const Case& c : cases) {
    ComboBox box;
    ListBox list;
    for (const char* s : {"a", "b", "c"}) {
      box.AddItem(VString(s));
      list.AddItem(VString(s));
    }
    box.selected = c.from;
    list.selected = c.from;
    Changes bc, lc;
    box.SetOnChange(Changes::Record, &bc);
    list.SetOnChange(Changes::Record, &lc);
    box.SetSelected(c.to);
    list.SetSelected(c.to);
    EXPECT_EQ(box.selected, c.result);
    EXPECT_EQ(list.selected, c.result);
    EXPECT_EQ(bc.seen, c.callback ? std::vector<int>{c.result} : std::vector<int>{});
    EXPECT_EQ(lc.seen, bc.seen);
  }
}

TEST(ListControls, ItemArraysGrowAndClearKeepsCapacity) {
  ComboBox box;
  ListBox list;
  std::vector<int> boxCaps, listCaps;
  for (int i = 0; i < 20; i++) {
    box.AddItem(VString(std::to_string(i).c_str()));
    list.AddItem(VString(std::to_string(i).c_str()));
    boxCaps.push_back(box.items.capacity);
    listCaps.push_back(list.items.capacity);
  }
  EXPECT_EQ(boxCaps[0], 4);
  EXPECT_EQ(boxCaps[4], 8);
  EXPECT_EQ(boxCaps[19], 32);
  EXPECT_EQ(listCaps[0], 8);
  EXPECT_EQ(listCaps[19], 32);
  EXPECT_EQ(std::string(box.items.items[13].Data()), "13");
  list.SetSelected(5);
  list.listScroll = 40;
  list.Clear();
  box.SetSelected(3);
  box.Clear();
  EXPECT_EQ(list.items.count, 0);
  EXPECT_EQ(list.items.capacity, 32);
  EXPECT_EQ(list.selected, -1);
  EXPECT_EQ(list.listScroll, 0);
  EXPECT_EQ(box.selected, -1);
}

TEST(ListControls, ComboOpensWithPopupCaptureAndPicksRows) {
  VWidget top;
  top.SetBounds(0, 0, 400, 400);
  ComboBox box, empty;
  box.SetBounds(10, 10, 150, 30);  // rows at y 40, 64, 88
  empty.SetBounds(200, 10, 150, 30);
  top.AddChild(&box);
  top.AddChild(&empty);
  for (const char* s : {"one", "two", "three"}) box.AddItem(VString(s));
  VUIRoot root;
  root.SetRoot(&top);
  AttachPopupRoot(&box, &root);
  AttachPopupRoot(&empty, &root);
  Changes ch;
  box.SetOnChange(Changes::Record, &ch);

  // An empty box does not open; Up and Down do nothing but are handled.
  EXPECT_TRUE(empty.HandleEvent(Ev(Event_MouseDown, 210, 20, Button_Left)));
  EXPECT_FALSE(empty.open);
  EXPECT_TRUE(empty.HandleEvent(Key(38)));
  EXPECT_TRUE(empty.HandleEvent(Key(40)));
  EXPECT_EQ(empty.selected, -1);

  struct Case {
    int x, y;
    int selected;  // after the press that closes the list
    int callbacks;
  } cases[] = {
      {20, 70, 1, 1},   // row 1
      {20, 200, 1, 0},  // below the last row: closes only
      {20, 20, 1, 0},   // on the box itself
      {300, 45, 1, 0},  // beside the list
      {20, 44, 0, 1},   // row 0
  };
  for (const Case& c : cases) {
    ch.seen.clear();
    root.DispatchEvent(Ev(Event_MouseDown, 20, 20, Button_Left));
    root.DispatchEvent(Ev(Event_MouseUp, 20, 20, Button_Left));
    ASSERT_TRUE(box.open);
    EXPECT_EQ(root.capture, &box);
    EXPECT_TRUE(root.captureIsPopup);
    root.DispatchEvent(Ev(Event_MouseDown, c.x, c.y, Button_Left));
    root.DispatchEvent(Ev(Event_MouseUp, c.x, c.y, Button_Left));
    EXPECT_FALSE(box.open) << c.y;
    EXPECT_EQ(root.capture, nullptr);
    EXPECT_EQ(box.selected, c.selected) << c.y;
    EXPECT_EQ(int(ch.seen.size()), c.callbacks) << c.y;
  }
  root.SetRoot(nullptr);
}

TEST(ListControls, ComboKeysWrap) {
  struct Case {
    bool open;
    int start;
    int key;
    int selected, hover;
    bool handled;
  } cases[] = {
      {false, -1, 40, 0, -1, true}, {false, 2, 40, 0, -1, true}, {false, 0, 38, 2, -1, true},
      {false, -1, 38, 2, -1, true}, {true, 1, 40, 1, 2, true},   {true, 0, 38, 0, 2, true},
      {false, 1, 27, 1, -1, false}, {false, 1, 65, 1, -1, false},
  };
  for (const Case& c : cases) {
    ComboBox box;
    for (const char* s : {"a", "b", "c"}) box.AddItem(VString(s));
    box.selected = c.start;
    if (c.open) box.HandleEvent(Key(13));
    EXPECT_EQ(box.open, c.open);
    EXPECT_EQ(box.HandleEvent(Key(c.key)), c.handled);
    EXPECT_EQ(box.selected, c.selected);
    EXPECT_EQ(box.hoverRow, c.hover);
  }
  // Enter on the open list picks the highlighted row; Escape closes.
  ComboBox box;
  for (const char* s : {"a", "b", "c"}) box.AddItem(VString(s));
  box.HandleEvent(Key(32));
  box.HandleEvent(Key(40));
  box.HandleEvent(Key(13));
  EXPECT_FALSE(box.open);
  EXPECT_EQ(box.selected, 0);
  box.HandleEvent(Key(13));
  EXPECT_TRUE(box.HandleEvent(Key(27)));
  EXPECT_FALSE(box.open);
  EXPECT_EQ(box.selected, 0);
}

TEST(ListControls, ListBoxScrollBar) {
  struct Case {
    int rows;
    int thumb;
  } thumbs[] = {{100, 22}, {1000, 20}, {10, -1}};
  for (const Case& c : thumbs) {
    ListBox list;
    list.SetBounds(0, 0, 200, 220);
    for (int i = 0; i < c.rows; i++) list.AddItem(VString("x"));
    int tx, ty, tw, th, thumbY, thumbH;
    const bool bar = list.GetScrollbar(&tx, &ty, &tw, &th, &thumbY, &thumbH);
    EXPECT_EQ(bar, c.thumb > 0);
    if (bar) {
      EXPECT_EQ(thumbH, c.thumb);
      EXPECT_EQ(tx, 188);
      EXPECT_EQ(tw, 12);
    }
  }
  ListBox list;
  list.SetBounds(0, 0, 200, 220);
  for (int i = 0; i < 100; i++) list.AddItem(VString("x"));
  struct Step {
    VUIEvent event;
    int scroll;
  } steps[] = {
      {Ev(Event_MouseDown, 190, 200, Button_Left), 220},  // track below the thumb
      {Ev(Event_MouseDown, 190, 200, Button_Left), 440},
      {Ev(Event_MouseDown, 190, 2, Button_Left), 220},    // above the thumb
      {Wheel(-120), 242},                                  // one notch toward the user
      {Wheel(240), 198},
      {Wheel(120000), 0},
      {Wheel(-120000), 1980},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(list.HandleEvent(s.event));
    EXPECT_EQ(list.listScroll, s.scroll);
  }
  // Thumb drag: at the bottom the thumb sits at 198; drag it to the top.
  list.HandleEvent(Ev(Event_MouseDown, 190, 205, Button_Left));
  EXPECT_TRUE(list.thumbDragging);
  EXPECT_EQ(list.thumbGrabOffset, 7);
  EXPECT_TRUE(list.HandleEvent(Ev(Event_MouseMove, 190, 7 + 99, Button_Left)));
  EXPECT_EQ(list.listScroll, 99 * 1980 / 198);
  EXPECT_FALSE(list.HandleEvent(Ev(Event_MouseUp, 190, 0, Button_Left)));
  EXPECT_FALSE(list.thumbDragging);
  EXPECT_FALSE(list.HandleEvent(Ev(Event_MouseMove, 190, 0, Button_Left)));
}

TEST(ListControls, ListBoxKeysAndRowPresses) {
  struct Case {
    int start;
    int key;
    int selected;
    int scroll;
  } cases[] = {
      {-1, 40, 0, 0},   {-1, 38, 0, 0},   {5, 33, 0, 0},      {5, 34, 15, 132},
      {95, 34, 99, 1980}, {3, 35, 99, 1980}, {50, 36, 0, 0}, {99, 40, 99, 1980},
      {9, 40, 10, 22},  // fully into view at the bottom edge
  };
  for (const Case& c : cases) {
    ListBox list;
    list.SetBounds(0, 0, 200, 220);
    for (int i = 0; i < 100; i++) list.AddItem(VString("x"));
    list.SetSelected(c.start);
    EXPECT_TRUE(list.HandleEvent(Key(c.key)));
    EXPECT_EQ(list.selected, c.selected) << c.start << " " << c.key;
    EXPECT_EQ(list.listScroll, c.scroll) << c.start << " " << c.key;
  }
  ListBox empty;
  empty.SetBounds(0, 0, 200, 220);
  for (int k : {33, 34, 35, 36, 38, 40}) EXPECT_TRUE(empty.HandleEvent(Key(k)));
  EXPECT_EQ(empty.selected, -1);
  EXPECT_FALSE(empty.HandleEvent(Key(13)));

  ListBox list;
  list.SetBounds(10, 20, 200, 220);
  for (int i = 0; i < 100; i++) list.AddItem(VString("x"));
  list.listScroll = 30;
  EXPECT_TRUE(list.HandleEvent(Ev(Event_MouseDown, 50, 20 + 15, Button_Left)));
  EXPECT_EQ(list.selected, 2);  // (30 + 15) / 22
  EXPECT_FALSE(list.HandleEvent(Ev(Event_MouseMove, 50, 40, Button_Left)));
}

TEST(ListControls, PaintClipsTruncatesAndDrawsListInOverlay) {
  VTrueType* font = TestFont();
  if (!font) {
    GTEST_SKIP() << "DejaVuSans.ttf is not installed";
  }
  RecordingPainter p;  // 8 pixels per byte
  ListBox list;
  list.font = font;
  list.SetBounds(5, 6, 100, 50);  // 3 rows: the scroll bar shows
  for (const char* s : {"abcdefghij", "ab", "abcdefghijklmnop", "z"}) list.AddItem(VString(s));
  list.Paint(&p);
  auto top = p.TopLevel();
  std::vector<PaintCall> clips;
  std::vector<std::string> texts;
  for (const PaintCall& c : top) {
    if (c.op == "PushClip" || c.op == "PopClip") clips.push_back(c);
    if (c.op == "DrawText") texts.push_back(c.text);
  }
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].args, (std::vector<double>{6, 7, 86, 48}));
  EXPECT_EQ(clips[1].op, "PopClip");
  // cw = 88, available 76 px = 9 bytes: 6 letters and "...".
  EXPECT_EQ(texts, (std::vector<std::string>{"abcdef...", "ab", "abcdef..."}));

  ComboBox box;
  box.font = font;
  box.SetBounds(0, 0, 120, 30);
  for (const char* s : {"a", "b"}) box.AddItem(VString(s));
  p.Reset();
  box.PaintOverlay(&p);
  EXPECT_TRUE(p.calls.empty());  // closed: nothing in the overlay pass
  box.HandleEvent(Key(13));
  box.HandleEvent(Key(40));
  box.Paint(&p);
  EXPECT_EQ(p.Count("DrawText"), 0u);  // nothing selected yet
  p.Reset();
  box.PaintOverlay(&p);
  auto ov = p.TopLevel();
  ASSERT_GE(ov.size(), 3u);
  EXPECT_EQ(ov[0].op, "DrawShadow");
  EXPECT_EQ(ov[0].args, (std::vector<double>{0, 30, 120, 48, 8, 0, 2, 0, 0, 0, double(0.35f)}));
  EXPECT_EQ(ov[1].op, "FillRoundRect");
  EXPECT_EQ(p.Count("DrawText"), 2u);
  bool hoverRow = false;
  for (const PaintCall& c : ov)
    if (c.op == "FillRect" && c.args[0] == 1 && c.args[1] == 30 && c.args[2] == 118 && c.args[3] == 24)
      hoverRow = true;
  EXPECT_TRUE(hoverRow);
}

// The shared cut of a text to a width (8 pixels per byte here): whole text
// when it fits, else the longest prefix of whole code points with "...",
// else "..." alone; a multi-byte character is never split.
TEST(ListControls, ElideTextKeepsWholeCodePoints) {
  VTrueType* font = TestFont();
  if (!font) GTEST_SKIP() << "DejaVuSans.ttf is not installed";
  RecordingPainter p;
  struct Case {
    const char* text;
    int width;
    const char* shown;
  } cases[] = {
      {"abcdef", 48, "abcdef"},           // exactly fits
      {"abcdefg", 48, "abc..."},          // 6 bytes of room: 3 letters and "..."
      {"abcdefg", 24, "..."},             // room for "..." only
      {"abcdefg", 8, "..."},              // not even that: "..." all the same
      {"\xE4\xB8\xAD\xE6\x96\x87xyz", 56, "\xE4\xB8\xAD..."},  // 3-byte characters stay whole
      {"\xE4\xB8\xAD\xE6\x96\x87xyz", 47, "..."},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    const VString shown = velmo::ElideText(&p, font, VString(c.text), c.width);
    EXPECT_EQ(std::string(shown.Data(), size_t(shown.Length())), c.shown) << c.text << " in " << c.width;
  }
  EXPECT_EQ(std::string(velmo::ElideText(&p, nullptr, VString("abcdefg"), 8).Data()), "abcdefg");
}

// A combo box shows its row before the arrow (16 pixels from the right, and
// a gap of 4) and its list rows within the list: both are cut with "...".
TEST(ListControls, ComboRowsAreCutBeforeTheArrow) {
  VTrueType* font = TestFont();
  if (!font) GTEST_SKIP() << "DejaVuSans.ttf is not installed";
  RecordingPainter p;  // 8 pixels per byte
  ComboBox box;
  box.font = font;
  box.SetBounds(0, 0, 106, 30);  // room for 106 - 6 - 20 = 80 px: 10 bytes
  box.AddItem(VString("0123456789"));
  box.AddItem(VString("0123456789A"));
  box.SetSelected(1);
  box.Paint(&p);
  ASSERT_EQ(p.Count("DrawText"), 1u);
  EXPECT_EQ(p.Named("DrawText")[0].text, "0123456...");
  box.SetSelected(0);
  p.Reset();
  box.Paint(&p);
  EXPECT_EQ(p.Named("DrawText")[0].text, "0123456789");

  box.HandleEvent(Key(13));  // open: the list rows have 106 - 12 = 94 px
  p.Reset();
  box.PaintOverlay(&p);
  std::vector<std::string> rows;
  for (const PaintCall& c : p.Named("DrawText")) rows.push_back(c.text);
  EXPECT_EQ(rows, (std::vector<std::string>{"0123456789", "0123456789A"}));
  box.SetBounds(0, 0, 90, 30);  // 78 px: 9 bytes
  p.Reset();
  box.PaintOverlay(&p);
  rows.clear();
  for (const PaintCall& c : p.Named("DrawText")) rows.push_back(c.text);
  EXPECT_EQ(rows, (std::vector<std::string>{"012345...", "012345..."}));
}
