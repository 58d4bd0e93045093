// The title bar: caption and button hit areas, button presses that act only
// on a release over the same button, and the painted glyphs at scale 1.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "RecordingPainter.h"
#include "VTitleBar.h"
#include "VUIEvent.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

using namespace velmo;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

VUIEvent Ev(int type, int x, int y, int button) {
  VUIEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

}  // namespace

TEST(TitleBar, CaptionAndButtonAreas) {
  TitleBar bar;
  bar.SetBounds(0, 0, 800, 32);
  struct Case {
    int x, y;
    int button;
    bool caption;
  } cases[] = {
      {0, 0, -1, true},     {661, 10, -1, true},  {662, 10, 0, false}, {707, 31, 0, false},
      {708, 0, 1, false},   {753, 5, 1, false},   {754, 5, 2, false},  {799, 31, 2, false},
      {800, 5, -1, false},  {10, 32, -1, false},  {10, -1, -1, false}, {-1, 5, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar.ButtonAt(c.x, c.y), c.button) << c.x << "," << c.y;
    EXPECT_EQ(bar.IsCaptionAt(c.x, c.y), c.caption) << c.x << "," << c.y;
  }
}

TEST(TitleBar, ButtonsActOnlyOnReleaseOverThePressedButton) {
  VUIWindow window;  // never opened: its operations do nothing
  VWidget top;
  top.SetBounds(0, 0, 800, 600);
  TitleBar bar;
  bar.SetBounds(0, 0, 800, 32);
  top.AddChild(&bar);
  EXPECT_TRUE(bar.CapturesMouse());
  // Without a window the bar ignores input.
  EXPECT_FALSE(bar.HandleEvent(Ev(Event_MouseDown, 780, 10, Button_Left)));
  bar.window = &window;
  struct Case {
    int pressType;
    int pressX, releaseX;
    bool pressHandled;
    int pressedAfterPress;
    bool releaseHandled;
  } cases[] = {
      {Event_MouseDown, 780, 730, true, 2, true},     // close pressed, released on maximise: nothing
      {Event_MouseDown, 100, 100, false, -1, false},  // the caption: left to the window
      {Event_MouseDown, 700, 100, true, 0, true},     // minimise pressed, released on the caption
      {Event_MouseDown, 730, 730, true, 1, true},     // maximise on the unopened window
      // The second press of a quick double click on a button is a press too
      // (maximise, then restore); on the caption it is left to the window.
      {Event_DoubleClick, 730, 730, true, 1, true},
      {Event_DoubleClick, 100, 100, false, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar.HandleEvent(Ev(c.pressType, c.pressX, 10, Button_Left)), c.pressHandled) << c.pressType;
    EXPECT_EQ(bar.pressedButton, c.pressedAfterPress) << c.pressType;
    EXPECT_EQ(bar.HandleEvent(Ev(Event_MouseUp, c.releaseX, 10, Button_Left)), c.releaseHandled);
    EXPECT_EQ(bar.pressedButton, -1);
    EXPECT_FALSE(window.IsOpen());
  }
  // A double click with another button is no press.
  EXPECT_FALSE(bar.HandleEvent(Ev(Event_DoubleClick, 730, 10, Button_X1)));
  EXPECT_EQ(bar.pressedButton, -1);
  EXPECT_FALSE(bar.HandleEvent(Ev(Event_MouseDown, 780, 10, Button_Right)));
  // Moves track the hovered button but keep bubbling.
  EXPECT_FALSE(bar.HandleEvent(Ev(Event_MouseMove, 760, 10, 0)));
  EXPECT_EQ(bar.hoverButton, 2);
  EXPECT_FALSE(bar.HandleEvent(Ev(Event_MouseMove, 760, 100, 0)));
  EXPECT_EQ(bar.hoverButton, -1);
  top.RemoveChild(&bar);
}

TEST(TitleBar, PaintsButtonsAtScaleOne) {
  RecordingPainter p;
  TitleBar bar;
  bar.SetBounds(0, 0, 800, 32);
  bar.flags |= WidgetFlag_Hover;
  bar.hoverButton = 2;
  bar.Paint(&p);
  auto calls = p.TopLevel();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].args[0], 0);
  EXPECT_EQ(calls[0].args[2], 800);
  // The lit close cell: the last 46 pixels, red.
  bool closeCell = false;
  std::set<std::pair<int, int>> dots;
  for (const PaintCall& c : calls) {
    if (c.op != "FillRect") continue;
    if (c.args[0] == 754 && c.args[2] == 46 && c.args[3] == 32 && c.args[4] == double(0.9f))
      closeCell = true;
    if (c.args[2] == 1 && c.args[3] == 1) dots.insert({int(c.args[0]), int(c.args[1])});
  }
  EXPECT_TRUE(closeCell);
  // 11 dots per diagonal around the cell centre (777, 16); they share the centre.
  int down = 0, up = 0;
  for (int d = -5; d <= 5; d++) {
    down += dots.count({777 + d, 16 + d}) ? 1 : 0;
    up += dots.count({777 + d, 16 - d}) ? 1 : 0;
  }
  EXPECT_EQ(down, 11);
  EXPECT_EQ(up, 11);
  EXPECT_EQ(dots.size(), 21u);
  // The minimise bar: 10 x 2, centred in its cell (centre 685), top at 16 + 4.
  bool minimise = false;
  for (const PaintCall& c : calls)
    if (c.op == "FillRect" && c.args[0] == 680 && c.args[1] == 20 && c.args[2] == 10 &&
        c.args[3] == 2)
      minimise = true;
  EXPECT_TRUE(minimise);
  // The maximise square: side 9 around the cell centre 731.
  bool square = false;
  for (const PaintCall& c : calls)
    if (c.op == "FillRect" && c.args[0] == 727 && c.args[1] == 12 && c.args[2] == 9 &&
        c.args[3] == 1)
      square = true;
  EXPECT_TRUE(square);
  // Without the bar's hover flag no cell is lit.
  bar.flags = 0;
  p.Reset();
  bar.Paint(&p);
  for (const PaintCall& c : p.TopLevel()) {
    if (c.op == "FillRect") {
      EXPECT_NE(c.args[2], 46);
    }
  }
}

TEST(TitleBar, DoubleClickOnAButtonHoldsTheMouseUntilTheRelease) {
  VUIWindow window;
  VWidget top;
  top.SetBounds(0, 0, 800, 600);
  TitleBar bar;
  bar.SetBounds(0, 0, 800, 32);
  bar.window = &window;
  top.AddChild(&bar);
  VUIRoot root;
  root.SetRoot(&top);
  // First click of the pair: an ordinary press and release on maximise.
  EXPECT_TRUE(root.DispatchEvent(Ev(Event_MouseDown, 730, 10, Button_Left)));
  EXPECT_EQ(root.capture, &bar);
  EXPECT_TRUE(root.DispatchEvent(Ev(Event_MouseUp, 730, 10, Button_Left)));
  EXPECT_EQ(root.capture, nullptr);
  // The second press comes as a double click; the release far below the bar
  // still reaches it and ends the press (released off the button: no action).
  EXPECT_TRUE(root.DispatchEvent(Ev(Event_DoubleClick, 730, 10, Button_Left)));
  EXPECT_EQ(bar.pressedButton, 1);
  EXPECT_EQ(root.capture, &bar);
  EXPECT_FALSE(root.captureIsPopup);
  EXPECT_TRUE(root.DispatchEvent(Ev(Event_MouseUp, 400, 300, Button_Left)));
  EXPECT_EQ(bar.pressedButton, -1);
  EXPECT_EQ(root.capture, nullptr);
  // A double click on the caption stays with the window: no press, no capture.
  EXPECT_FALSE(root.DispatchEvent(Ev(Event_DoubleClick, 100, 10, Button_Left)));
  EXPECT_EQ(bar.pressedButton, -1);
  EXPECT_EQ(root.capture, nullptr);
  root.SetRoot(nullptr);
  top.RemoveChild(&bar);
}
