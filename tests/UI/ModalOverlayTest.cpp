// The modal overlay: panel layout, the veil and shadow, consumed mouse input,
// the outside-press callback and keys passing through, routed by a UI root.
#include <gtest/gtest.h>

#include <vector>

#include "RecordingPainter.h"
#include "RecordingWidget.h"
#include "VModalOverlay.h"
#include "VUIEvent.h"
#include "VUIRoot.h"

using namespace velmo;
using velmo_test::EventLog;
using velmo_test::RecordingPainter;
using velmo_test::RecordingWidget;

namespace {

VUIEvent Ev(int type, int x, int y, int button = 0) {
  VUIEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

// Events of the dispatched kind only: a press elsewhere also moves the focus
// (an empty preedit to the old focus) and the hover (a leave to the panel).
bool SawPointer(const EventLog& log, int id, int type) {
  for (const auto& r : log.For(id))
    if (r.type == type) return true;
  return false;
}

void Count(void* data) { ++*static_cast<int*>(data); }

}  // namespace

TEST(ModalOverlay, LaysOutThePanel) {
  struct Case {
    int w, h, pw, ph;
    int x, y, cw, ch;
  } cases[] = {
      {300, 150, 360, 200, 0, 0, 300, 150},
      {1000, 800, 360, 200, 320, 300, 360, 200},
      {361, 201, 360, 200, 0, 0, 360, 200},
      {1000, 100, 500, 300, 250, 0, 500, 100},
  };
  for (const Case& c : cases) {
    ModalOverlay o;
    VWidget panel;
    o.SetBounds(0, 0, c.w, c.h);
    o.panelWidth = c.pw;
    o.panelHeight = c.ph;
    o.SetContent(&panel);
    EXPECT_EQ(panel.x, c.x);
    EXPECT_EQ(panel.y, c.y);
    EXPECT_EQ(panel.width, c.cw);
    EXPECT_EQ(panel.height, c.ch);
    o.SetContent(nullptr);
  }
}

TEST(ModalOverlay, ContentFollowsTheChildList) {
  ModalOverlay o;
  VWidget a, b, other;
  o.SetBounds(0, 0, 800, 600);
  o.SetContent(&a);
  o.AddChild(&b);
  EXPECT_EQ(o.children.items[0], &a);
  // The current content again: kept, and moved to the end.
  o.SetContent(&a);
  EXPECT_EQ(o.content, &a);
  ASSERT_EQ(o.children.count, 2);
  EXPECT_EQ(o.children.items[1], &a);
  // Replacing detaches the old panel without destroying it.
  o.SetContent(&b);
  EXPECT_EQ(a.parent, nullptr);
  EXPECT_EQ(o.content, &b);
  // Re-parented elsewhere: forgotten.
  other.AddChild(&b);
  EXPECT_EQ(o.content, nullptr);
  other.RemoveChild(&b);
}

TEST(ModalOverlay, PaintsVeilThenShadow) {
  RecordingPainter p;
  VWidget top;
  top.SetBounds(10, 10, 1000, 800);
  ModalOverlay o;
  o.SetBounds(0, 0, 1000, 800);
  top.AddChild(&o);
  VWidget panel;
  o.SetContent(&panel);
  o.Paint(&p);
  auto calls = p.TopLevel();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "FillRect");
  EXPECT_EQ(calls[0].args, (std::vector<double>{10, 10, 1000, 800, 0, 0, 0, double(0.55f)}));
  EXPECT_EQ(calls[1].op, "DrawShadow");
  EXPECT_EQ(calls[1].args,
            (std::vector<double>{330, 310, 360, 200, 16, 0, 4, 0, 0, 0, double(0.45f)}));
  top.RemoveChild(&o);
}

TEST(ModalOverlay, ConsumesMouseAndPassesKeys) {
  EventLog log;
  VWidget top;
  top.SetBounds(0, 0, 1000, 800);
  RecordingWidget below(&log, 1);
  below.SetBounds(0, 0, 1000, 800);
  below.focusable = true;
  top.AddChild(&below);
  ModalOverlay o;
  o.SetBounds(0, 0, 1000, 800);
  top.AddChild(&o);
  RecordingWidget panel(&log, 2);
  o.SetContent(&panel);  // (320, 300) 360 x 200
  VUIRoot root;
  root.SetRoot(&top);
  root.SetFocus(&below);

  int calls = 0;
  struct Case {
    bool callback;
    VUIEvent event;
    int callbacks;  // after the event
    bool reachesPanel;
  } cases[] = {
      {true, Ev(Event_MouseDown, 10, 10, Button_Left), 1, false},
      {true, Ev(Event_MouseDown, 680, 300, Button_Right), 1, false},  // right edge exclusive
      {true, Ev(Event_MouseDown, 320, 300, Button_Left), 0, true},   // top-left inclusive
      {false, Ev(Event_MouseDown, 10, 10, Button_Left), 0, false},
      {false, Ev(Event_MouseMove, 10, 10), 0, false},
      {false, Ev(Event_Wheel, 10, 10), 0, false},
  };
  for (const Case& c : cases) {
    calls = 0;
    log.Clear();
    o.onOutsideClick = c.callback ? Count : nullptr;
    o.outsideClickData = &calls;
    EXPECT_TRUE(root.DispatchEvent(c.event));
    root.DispatchEvent(Ev(Event_MouseUp, c.event.x, c.event.y, c.event.button));
    EXPECT_EQ(calls, c.callbacks);
    EXPECT_FALSE(SawPointer(log, 1, c.event.type));
    EXPECT_EQ(SawPointer(log, 2, c.event.type), c.reachesPanel);
  }
  // Keys still reach the focused widget underneath.
  root.SetFocus(&below);
  log.Clear();
  VUIEvent key;
  key.type = Event_KeyDown;
  key.button = 65;
  EXPECT_FALSE(root.DispatchEvent(key));
  ASSERT_EQ(log.For(1).size(), 1u);
  EXPECT_EQ(log.For(1)[0].type, Event_KeyDown);
  EXPECT_FALSE(o.HandleEvent(key));
  root.SetRoot(nullptr);
}
