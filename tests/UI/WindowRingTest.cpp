// The event ring, the borderless hit test and the UI scale: portable rules
// checked without a display.
#include <gtest/gtest.h>
#include "VUIScale.h"
#include "VUIWindow.h"
#include "VUIWindowImpl.h"

using namespace velmo;

namespace {

TEST(WindowRing, ThreeHundredPushesKeepTheFirst255) {
  VUIWindow w;
  for (int i = 0; i < 300; ++i) {
    VUIEvent e;
    e.type = Event_KeyDown;
    e.button = i;
    e.x = -i;
    e.modifiers = i & 31;
    if (i % 7 == 0) e.text = VString("t");
    w.PushEvent(e);
  }
  VUIEvent out;
  int n = 0;
  while (w.PollEvent(&out)) {
    ASSERT_EQ(out.button, n);
    EXPECT_EQ(out.x, -n);
    EXPECT_EQ(out.modifiers, n & 31);
    EXPECT_EQ(out.text.Length(), n % 7 == 0 ? 1 : 0);
    ++n;
  }
  EXPECT_EQ(n, 255);
  // Drained: room again, and order continues across the wrap-around.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      VUIEvent e;
      e.type = Event_Char;
      e.charCode = i;
      w.PushEvent(e);
    }
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(w.PollEvent(&out));
      EXPECT_EQ(out.charCode, i);
    }
    EXPECT_FALSE(w.PollEvent(&out));
  }
}

TEST(WindowRing, EmptyAndClosedWindow) {
  VUIWindow w;
  VUIEvent out;
  EXPECT_FALSE(w.PollEvent(&out));
  EXPECT_FALSE(w.IsOpen());
  EXPECT_FALSE(w.WaitEvents(0));
  EXPECT_FALSE(w.WaitEvents(-1));  // not open: never blocks
  int cw = 5, ch = 5;
  w.GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, 0);
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(w.GetHwnd(), nullptr);
  EXPECT_TRUE(w.GetLastError().IsEmpty());
}

int FixedAnswer(int, int, void* user) { return *static_cast<int*>(user); }

int BarCallback(int x, int y, void*) {
  // A 32-pixel title bar with three 40-pixel buttons at the right of 800.
  if (y >= 32) return 0;
  if (x >= 760) return HitTest_Close;
  if (x >= 720) return HitTest_Maximize;
  if (x >= 680) return HitTest_Minimize;
  return HitTest_Caption;
}

struct HitCase {
  int x, y, dpi;
  bool resizable, maximized;
  HitZone expected;
};

TEST(WindowHitTest, Table) {
  // Client 800 x 600. At 96 dpi: border 6, corner 18; at 144: 9 and 27.
  const HitCase cases[] = {
      {0, 0, 96, true, false, HitZone_TopLeft},
      {17, 17, 96, true, false, HitZone_TopLeft},
      {18, 3, 96, true, false, HitZone_Top},
      {782, 0, 96, true, false, HitZone_TopRight},
      {781, 5, 96, true, false, HitZone_Top},
      {0, 582, 96, true, false, HitZone_BottomLeft},
      {799, 599, 96, true, false, HitZone_BottomRight},
      {5, 300, 96, true, false, HitZone_Left},
      {6, 300, 96, true, false, HitZone_Client},
      {794, 300, 96, true, false, HitZone_Right},
      {793, 300, 96, true, false, HitZone_Client},
      {400, 5, 96, true, false, HitZone_Top},
      {400, 6, 96, true, false, HitZone_Caption},
      {400, 594, 96, true, false, HitZone_Bottom},
      {400, 593, 96, true, false, HitZone_Client},
      {8, 300, 144, true, false, HitZone_Left},
      {9, 300, 144, true, false, HitZone_Client},
      {26, 26, 144, true, false, HitZone_TopLeft},
      {8, 300, 0, true, false, HitZone_Client},  // unreadable dpi counts as 96
      // Maximized or fixed-size: no sizing borders; the callback decides.
      {0, 0, 96, true, true, HitZone_Caption},
      {0, 300, 96, true, true, HitZone_Client},
      {0, 0, 96, false, false, HitZone_Caption},
      {799, 599, 96, false, false, HitZone_Client},
      {690, 10, 96, true, false, HitZone_Minimize},
      {730, 10, 96, true, false, HitZone_Maximize},
      {770, 10, 96, true, false, HitZone_Close},
      {770, 10, 96, false, true, HitZone_Close},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " dpi " << c.dpi << " r" << c.resizable << " m" << c.maximized);
    EXPECT_EQ(ClassifyFrameHit(c.x, c.y, 800, 600, c.dpi, c.resizable, c.maximized, &BarCallback, nullptr),
              c.expected);
  }
  // No callback, or an unknown answer: client.
  EXPECT_EQ(ClassifyFrameHit(400, 10, 800, 600, 96, true, false, nullptr, nullptr), HitZone_Client);
  int answer = 9;
  EXPECT_EQ(ClassifyFrameHit(400, 10, 800, 600, 96, true, false, &FixedAnswer, &answer), HitZone_Client);
  answer = -1;
  EXPECT_EQ(ClassifyFrameHit(400, 10, 800, 600, 96, true, false, &FixedAnswer, &answer), HitZone_Client);
}

TEST(UiScale, Clamped) {
  const struct {
    float in, out;
  } cases[] = {{0.5f, 1.0f}, {9.0f, 4.0f}, {2.0f, 2.0f}, {1.5f, 1.5f}, {-3.0f, 1.0f},
               {4.0f, 4.0f}, {1.0f, 1.0f}, {__builtin_nanf(""), 1.0f}, {__builtin_inff(), 4.0f}};
  for (const auto& c : cases) {
    SetUiScale(c.in);
    EXPECT_EQ(GetUiScale(), c.out) << c.in;
  }
  SetUiScale(1.0f);
}

}  // namespace

namespace {

TEST(WindowTouch, PrimaryTapAlsoDrivesTheLeftButton) {
  VUIWindow w;
  ASSERT_NE(w.Impl(), nullptr);
  // A tap of the primary finger, then a second finger moving and lifting.
  const VUITouchContact down[] = {{10, 20, 7, true, false, true}};
  const VUITouchContact up[] = {{11, 21, 7, false, true, true}, {50, 60, 8, false, false, false}};
  const VUITouchContact lift[] = {{52, 61, 8, false, true, false}};
  PushTouchContacts(w.Impl(), down, 1, Mod_Shift);
  PushTouchContacts(w.Impl(), up, 2, 0);
  PushTouchContacts(w.Impl(), lift, 1, 0);
  const struct {
    int type, x, y, id, button, mods;
  } want[] = {
      {Event_TouchDown, 10, 20, 7, 0, Mod_Shift}, {Event_MouseDown, 10, 20, 0, Button_Left, Mod_Shift},
      {Event_TouchUp, 11, 21, 7, 0, 0},           {Event_MouseUp, 11, 21, 0, Button_Left, 0},
      {Event_TouchMove, 50, 60, 8, 0, 0},         {Event_TouchUp, 52, 61, 8, 0, 0},
  };
  VUIEvent e;
  for (const auto& x : want) {
    ASSERT_TRUE(w.PollEvent(&e));
    EXPECT_EQ(e.type, x.type);
    EXPECT_EQ(e.x, x.x);
    EXPECT_EQ(e.y, x.y);
    EXPECT_EQ(e.touchId, x.id);
    EXPECT_EQ(e.button, x.button);
    EXPECT_EQ(e.modifiers, x.mods);
  }
  EXPECT_FALSE(w.PollEvent(&e));
  // More than 16 contacts in one message: the rest are ignored.
  VUITouchContact many[20];
  for (int i = 0; i < 20; ++i) many[i] = {i, i, i, true, false, false};
  PushTouchContacts(w.Impl(), many, 20, 0);
  int n = 0;
  while (w.PollEvent(&e)) ++n;
  EXPECT_EQ(n, 16);
}

}  // namespace
