// Event routing through VUIRoot: scripted event sequences against recording
// widgets, one row per behaviour, and the paint pass on a recording painter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecordingPainter.h"
#include "RecordingWidget.h"
#include "VMenu.h"
#include "VRedraw.h"
#include "VTheme.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

using namespace velmo;
using velmo_test::EventLog;
using velmo_test::EventRecord;
using velmo_test::KeyEvent;
using velmo_test::MouseEvent;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;
using velmo_test::RecordingWidget;
using velmo_test::TestClock;

namespace {

constexpr int kTab = 9;

// A top widget of 800 x 600 and any number of recording children.
struct Scene {
  EventLog log;
  VUIRoot root;
  RecordingWidget top{&log, 0};
  std::vector<std::unique_ptr<RecordingWidget>> widgets;
  TestClock clock{1000};

  Scene() {
    top.SetBounds(0, 0, 800, 600);
    root.SetRoot(&top);
  }
  // A child of parent (the top when null) with the given id and bounds.
  RecordingWidget* Add(int id, int x, int y, int w, int h, VWidget* parent = nullptr) {
    widgets.push_back(std::make_unique<RecordingWidget>(&log, id));
    RecordingWidget* r = widgets.back().get();
    r->SetBounds(x, y, w, h);
    (parent ? parent : &top)->AddChild(r);
    return r;
  }
  bool Send(const VUIEvent& e) { return root.DispatchEvent(e); }
  bool Move(int x, int y, int buttons = 0) { return Send(MouseEvent(Event_MouseMove, x, y, buttons)); }
  bool Down(int x, int y, int button = Button_Left) { return Send(MouseEvent(Event_MouseDown, x, y, button)); }
  bool Up(int x, int y, int button = Button_Left) { return Send(MouseEvent(Event_MouseUp, x, y, button)); }
  bool Key(int vk, int mods = 0) { return Send(KeyEvent(Event_KeyDown, vk, mods)); }
};

struct Row {
  const char* name;
  std::function<void(Scene&)> run;
};

// Rectangles (x, y, w, h) of the top-level calls named op.
std::vector<std::vector<double>> Rects(const RecordingPainter& p, const std::string& op) {
  std::vector<std::vector<double>> out;
  for (const PaintCall& c : p.TopLevel())
    if (c.op == op) out.push_back({c.args[0], c.args[1], c.args[2], c.args[3]});
  return out;
}

const Row kRouting[] = {
    {"Tab with no focusable widget does nothing and reaches no widget",
     [](Scene& s) {
       s.Add(1, 0, 0, 10, 10);
       EXPECT_TRUE(s.Key(kTab));
       EXPECT_TRUE(s.Key(kTab, Mod_Shift));
       EXPECT_EQ(s.root.focus, nullptr);
       EXPECT_TRUE(s.log.records.empty());
     }},
    {"Tab cycles through the first 64 of 65 focusable widgets",
     [](Scene& s) {
       std::vector<RecordingWidget*> w;
       for (int i = 0; i < 65; i++) {
         w.push_back(s.Add(100 + i, i * 10, 0, 10, 10));
         w.back()->focusable = true;
       }
       for (int i = 0; i < 64; i++) {
         s.Key(kTab);
         ASSERT_EQ(s.root.focus, w[size_t(i)]) << i;
       }
       s.Key(kTab);
       EXPECT_EQ(s.root.focus, w[0]);
       s.Key(kTab, Mod_Shift);
       EXPECT_EQ(s.root.focus, w[63]);
       EXPECT_EQ(w[64]->flags & WidgetFlag_Focused, 0);
       EXPECT_TRUE(s.log.OfType(Event_KeyDown).empty());
     }},
    {"Shift+Tab from no focus goes to the last candidate; invisible subtrees are skipped",
     [](Scene& s) {
       RecordingWidget* a = s.Add(1, 0, 0, 10, 10);
       RecordingWidget* hidden = s.Add(2, 20, 0, 10, 10);
       RecordingWidget* inside = s.Add(3, 0, 0, 5, 5, hidden);
       RecordingWidget* b = s.Add(4, 40, 0, 10, 10);
       RecordingWidget* c = s.Add(5, 60, 0, 10, 10);
       a->focusable = inside->focusable = b->focusable = true;
       c->focusable = false;
       hidden->visible = false;
       s.Key(kTab, Mod_Shift);
       EXPECT_EQ(s.root.focus, b);
       s.Key(kTab);
       EXPECT_EQ(s.root.focus, a);
       // The old focus was told to drop its composition.
       ASSERT_FALSE(s.log.For(4).empty());
       EXPECT_EQ(s.log.For(4).back().type, Event_ImePreedit);
     }},
    {"A left press on a label removes the focus",
     [](Scene& s) {
       RecordingWidget* edit = s.Add(1, 10, 10, 100, 20);
       edit->focusable = true;
       Label label;
       label.SetBounds(10, 50, 100, 20);
       s.top.AddChild(&label);
       s.Down(20, 15);
       s.Up(20, 15);
       EXPECT_EQ(s.root.focus, edit);
       s.Down(20, 55);
       EXPECT_EQ(s.root.focus, nullptr);
       EXPECT_EQ(s.root.pressed, &label);
       s.Up(20, 55);
       EXPECT_EQ(s.root.pressed, nullptr);
       s.top.RemoveChild(&label);
     }},
    {"A press on a disabled button sets pressed but not the focus",
     [](Scene& s) {
       Button b;
       b.SetBounds(10, 10, 80, 30);
       b.SetEnabled(false);
       s.top.AddChild(&b);
       s.Down(20, 20);
       EXPECT_EQ(s.root.pressed, &b);
       EXPECT_NE(b.flags & WidgetFlag_Pressed, 0);
       EXPECT_EQ(s.root.focus, nullptr);
       s.Up(20, 20);
       EXPECT_EQ(b.flags & WidgetFlag_Pressed, 0);
       s.top.RemoveChild(&b);
     }},
    {"Focus loss ends the capture with a left release at the outside position",
     [](Scene& s) {
       RecordingWidget* c = s.Add(1, 10, 10, 100, 20);
       c->captures = c->focusable = true;
       s.Down(20, 15);
       ASSERT_EQ(s.root.capture, c);
       s.log.Clear();
       s.Send(KeyEvent(Event_FocusOut, 0));
       EXPECT_EQ(s.root.capture, nullptr);
       EXPECT_EQ(s.root.pressed, nullptr);
       ASSERT_EQ(s.log.records.size(), 3u);
       const EventRecord& up = s.log.records[0];
       EXPECT_EQ(up.type, Event_MouseUp);
       EXPECT_EQ(up.button, Button_Left);
       EXPECT_EQ(up.x, kPointerOutside);
       EXPECT_EQ(up.y, kPointerOutside);
       EXPECT_EQ(s.log.records[1].type, Event_FocusOut);  // then routed to the focus
       EXPECT_EQ(s.log.records[1].widget, 1);
       EXPECT_EQ(s.log.records[2].widget, 0);  // bubbled to the top
     }},
    {"A release outside the window ends the capture when the pointer comes back",
     [](Scene& s) {
       RecordingWidget* c = s.Add(1, 10, 10, 100, 20);
       RecordingWidget* d = s.Add(2, 300, 300, 100, 100);
       c->captures = true;
       s.Down(20, 15);
       s.Move(900, 15, Button_Left);  // dragged out: still captured
       EXPECT_EQ(s.root.capture, c);
       s.log.Clear();
       s.Move(310, 320, 0);  // back in with the button already up
       EXPECT_EQ(s.root.capture, nullptr);
       ASSERT_GE(s.log.records.size(), 2u);
       EXPECT_EQ(s.log.records[0].widget, 1);
       EXPECT_EQ(s.log.records[0].type, Event_MouseUp);
       EXPECT_EQ(s.log.records[0].x, 310);
       EXPECT_EQ(s.log.records[0].y, 320);
       EXPECT_EQ(s.root.hover, d);
       EXPECT_EQ(s.log.For(2).back().type, Event_MouseMove);
     }},
    {"While captured, every mouse event goes to the capture; after the release hover follows",
     [](Scene& s) {
       RecordingWidget* c = s.Add(1, 10, 10, 100, 20);
       RecordingWidget* d = s.Add(2, 300, 300, 100, 100);
       c->captures = true;
       s.Down(20, 15);
       s.Move(350, 350, Button_Left);
       s.Send(MouseEvent(Event_Wheel, 350, 350, 0));
       EXPECT_TRUE(s.log.For(2).empty());
       EXPECT_EQ(s.root.hover, c);
       s.Up(350, 350);
       EXPECT_EQ(s.root.capture, nullptr);
       EXPECT_EQ(s.root.hover, d);
       EXPECT_NE(d->flags & WidgetFlag_Hover, 0);
       EXPECT_EQ(c->flags & WidgetFlag_Hover, 0);
       EXPECT_EQ(s.log.For(1).back().x, kPointerOutside);  // told it lost the hover
       s.Send(MouseEvent(Event_Wheel, 350, 350, 0));
       EXPECT_EQ(s.log.For(2).back().type, Event_Wheel);
     }},
    {"Events bubble to the parent until one handles them",
     [](Scene& s) {
       RecordingWidget* panel = s.Add(1, 100, 100, 200, 200);
       RecordingWidget* kid = s.Add(2, 10, 10, 50, 50, panel);
       EXPECT_FALSE(s.Down(120, 120, Button_Middle));
       EXPECT_EQ(s.log.OfType(Event_MouseDown).size(), 3u);  // kid, panel, top
       s.log.Clear();
       panel->handles = true;
       EXPECT_TRUE(s.Send(MouseEvent(Event_DoubleClick, 120, 120, Button_Left)));
       ASSERT_EQ(s.log.records.size(), 2u);
       EXPECT_EQ(s.log.records[0].widget, 2);
       EXPECT_EQ(s.log.records[1].widget, 1);
       (void)kid;
     }},
    {"Keys go to the focus, a popup capture, or the top",
     [](Scene& s) {
       RecordingWidget* f = s.Add(1, 0, 0, 10, 10);
       RecordingWidget* popup = s.Add(2, 50, 0, 10, 10);
       f->focusable = true;
       f->handles = popup->handles = true;  // so nothing bubbles past them
       s.Key('A');
       EXPECT_EQ(s.log.records.back().widget, 0);
       s.root.SetFocus(f);
       s.Send(KeyEvent(Event_Char, 0));
       EXPECT_EQ(s.log.records.back().widget, 1);
       s.root.capture = popup;
       s.root.captureIsPopup = true;
       s.Key('B');
       EXPECT_EQ(s.log.records.back().widget, 2);
       s.root.captureIsPopup = false;
       s.Key('C');
       EXPECT_EQ(s.log.records.back().widget, 1);
       s.root.capture = nullptr;
     }},
    {"A mouse-leave broadcasts an outside move to every widget, but not while captured",
     [](Scene& s) {
       RecordingWidget* a = s.Add(1, 0, 0, 100, 100);
       RecordingWidget* b = s.Add(2, 0, 0, 10, 10, a);
       s.Add(3, 200, 0, 10, 10);
       s.Move(5, 5);
       EXPECT_EQ(s.root.hover, b);
       s.log.Clear();
       EXPECT_TRUE(s.Send(MouseEvent(Event_MouseLeave, kPointerOutside, kPointerOutside, 0)));
       EXPECT_EQ(s.root.hover, nullptr);
       EXPECT_EQ(b->flags & WidgetFlag_Hover, 0);
       ASSERT_EQ(s.log.records.size(), 4u);
       const int order[] = {0, 1, 2, 3};
       for (int i = 0; i < 4; i++) {
         EXPECT_EQ(s.log.records[size_t(i)].widget, order[i]);
         EXPECT_EQ(s.log.records[size_t(i)].type, Event_MouseMove);
         EXPECT_EQ(s.log.records[size_t(i)].x, kPointerOutside);
       }
       a->captures = true;
       s.Down(50, 50);
       ASSERT_EQ(s.root.capture, a);
       s.log.Clear();
       EXPECT_FALSE(s.Send(MouseEvent(Event_MouseLeave, kPointerOutside, kPointerOutside, 0)));
       EXPECT_TRUE(s.log.records.empty());
     }},
    {"A move of 6 pixels keeps the tooltip timer, 7 restarts it; a press cancels it",
     [](Scene& s) {
       RecordingWidget* w = s.Add(1, 100, 100, 200, 40);
       w->tooltip = "tip";
       s.clock.Set(1000);
       s.Move(150, 110);
       EXPECT_EQ(s.root.hoverStartMs, 1000);
       s.clock.Set(1100);
       s.Move(153, 113);  // 3 + 3
       EXPECT_EQ(s.root.hoverStartMs, 1000);
       s.clock.Set(1200);
       s.Move(157, 116);  // 4 + 3
       EXPECT_EQ(s.root.hoverStartMs, 1200);
       s.root.UpdateTooltip(1439);
       EXPECT_EQ(s.root.tooltipWidget, nullptr);
       s.root.UpdateTooltip(1440);
       EXPECT_EQ(s.root.tooltipWidget, w);
       s.clock.Set(1500);
       s.Move(180, 130);  // showing: large moves keep it
       EXPECT_EQ(s.root.hoverStartMs, 1200);
       EXPECT_EQ(s.root.tooltipWidget, w);
       s.Down(180, 130, Button_Right);
       EXPECT_EQ(s.root.tooltipWidget, nullptr);
       EXPECT_EQ(s.root.hoverStartMs, 0);
       s.clock.Set(2000);
       s.Move(190, 135);  // no tooltip again over the same widget
       s.root.UpdateTooltip(5000);
       EXPECT_EQ(s.root.tooltipWidget, nullptr);
     }},
    {"A drag starts beyond 5 pixels and drops its text on the first drop target upwards",
     [](Scene& s) {
       RecordingWidget* src = s.Add(1, 10, 10, 50, 50);
       RecordingWidget* target = s.Add(2, 200, 10, 100, 100);
       RecordingWidget* inner = s.Add(3, 10, 10, 20, 20, target);
       src->dragSource = src->dropTarget = true;
       src->dragText = "payload";
       target->dropTarget = true;
       s.Down(20, 20);
       EXPECT_TRUE(s.root.dragArmed);
       s.Move(23, 22, Button_Left);  // 3 + 2 = 5
       EXPECT_FALSE(s.root.dragStarted);
       s.Move(23, 23, Button_Left);  // 3 + 3 = 6
       EXPECT_TRUE(s.root.dragStarted);
       s.Move(215, 25, Button_Left);
       s.Up(215, 25);
       ASSERT_EQ(target->drops.size(), 1u);
       EXPECT_EQ(target->drops[0].first, "payload");
       EXPECT_EQ(target->drops[0].second, std::make_pair(215, 25));
       EXPECT_TRUE(inner->drops.empty());
       EXPECT_FALSE(s.root.dragArmed || s.root.dragStarted);
       EXPECT_EQ(s.root.dragSourceWidget, nullptr);
       // A release before the drag started drops nothing, even on a target.
       s.Down(20, 20);
       s.Up(20, 20);
       EXPECT_TRUE(src->drops.empty());
       EXPECT_FALSE(s.root.dragArmed);
     }},
    {"A right click under a grandparent's context menu opens it there and reaches no widget",
     [](Scene& s) {
       Menu menu;
       int closes = 0;
       menu.AddItem("Copy", "", nullptr, nullptr);
       menu.onClose = [](void* d) { ++*static_cast<int*>(d); };
       menu.onCloseData = &closes;
       RecordingWidget* grand = s.Add(1, 100, 100, 300, 300);
       RecordingWidget* parent = s.Add(2, 10, 10, 200, 200, grand);
       s.Add(3, 10, 10, 50, 50, parent);
       grand->contextMenu = &menu;
       s.log.Clear();
       EXPECT_TRUE(s.Down(125, 130, Button_Right));
       EXPECT_TRUE(menu.open);
       EXPECT_EQ(menu.x, 125);
       EXPECT_EQ(menu.y, 130);
       EXPECT_EQ(s.root.capture, &menu);
       EXPECT_TRUE(s.root.captureIsPopup);
       EXPECT_EQ(menu.popupRoot, &s.root);
       EXPECT_TRUE(s.log.OfType(Event_MouseDown).empty());
       ASSERT_EQ(s.root.popupSlots.count, 1);
       EXPECT_EQ(s.root.popupSlots.items[0], &menu.popupRoot);
       // Attaching again changes nothing; a second right click closes the
       // open menu and opens it again at the new point.
       s.Down(126, 131, Button_Right);
       EXPECT_EQ(closes, 1);
       EXPECT_TRUE(menu.open);
       EXPECT_EQ(menu.x, 126);
       EXPECT_EQ(menu.y, 131);
       EXPECT_EQ(s.root.popupSlots.count, 1);
       grand->contextMenu = nullptr;
     }},
    {"The IME window follows the focused widget's caret",
     [](Scene& s) {
       VUIWindow window;
       s.root.window = &window;
       RecordingWidget* edit = s.Add(1, 0, 0, 10, 10);
       edit->focusable = edit->caret = true;
       edit->caretX = 40, edit->caretY = 50, edit->caretH = 18;
       s.root.SetFocus(edit);
       EXPECT_EQ(s.root.imeX, 40);
       EXPECT_EQ(s.root.imeY, 68);
       edit->caretX = 44;
       s.Send(KeyEvent(Event_Char, 0));
       EXPECT_EQ(s.root.imeX, 44);
       s.root.SetFocus(nullptr);
       EXPECT_EQ(s.root.imeX, -1);
       EXPECT_EQ(s.root.imeY, -1);
       s.root.window = nullptr;
     }},
};

}  // namespace

TEST(UIRoot, RoutingTable) {
  for (const Row& row : kRouting) {
    SCOPED_TRACE(row.name);
    Scene s;
    row.run(s);
  }
}

TEST(UIRoot, DestroyingTheRootNullsEveryPopupSlot) {
  Menu m1, m2;
  auto* root = new VUIRoot;
  VWidget top;
  root->SetRoot(&top);
  AttachPopupRoot(&m1, root);
  AttachPopupRoot(&m2, root);
  root->AddPopup(nullptr);
  EXPECT_EQ(root->popupSlots.count, 2);
  EXPECT_EQ(root->popupSlots.capacity, 8);
  delete root;
  EXPECT_EQ(m1.popupRoot, nullptr);
  EXPECT_EQ(m2.popupRoot, nullptr);
  EXPECT_EQ(top.root, nullptr);
  // Moving a popup between roots unregisters it and drops the old capture.
  VUIRoot a, b;
  AttachPopupRoot(&m1, &a);
  a.capture = &m1;
  a.captureIsPopup = true;
  AttachPopupRoot(&m1, &b);
  EXPECT_EQ(a.capture, nullptr);
  EXPECT_FALSE(a.captureIsPopup);
  EXPECT_EQ(a.popupSlots.count, 0);
  EXPECT_EQ(b.popupSlots.count, 1);
  // A menu destroyed while attached unregisters itself.
  {
    Menu m3;
    AttachPopupRoot(&m3, &b);
    EXPECT_EQ(b.popupSlots.count, 2);
  }
  EXPECT_EQ(b.popupSlots.count, 1);
  AttachPopupRoot(&m1, nullptr);
  EXPECT_EQ(b.popupSlots.count, 0);
}

TEST(UIRoot, PopupSlotListGrowsAndKeepsOrder) {
  VUIRoot r;
  VUIRoot* slots[20] = {};
  for (auto& s : slots) r.AddPopup(&s);
  EXPECT_EQ(r.popupSlots.count, 20);
  EXPECT_EQ(r.popupSlots.capacity, 32);
  r.AddPopup(&slots[3]);
  EXPECT_EQ(r.popupSlots.count, 20);
  r.RemovePopup(&slots[3]);
  r.RemovePopup(&slots[3]);
  EXPECT_EQ(r.popupSlots.count, 19);
  EXPECT_EQ(r.popupSlots.items[3], &slots[4]);
  EXPECT_EQ(r.popupSlots.items[18], &slots[19]);
}

namespace {

struct TooltipCase {
  const char* name;
  int wx, wy, ww, wh;  // widget
  int mx, my;          // hover position
  float scale;
  int boxX, boxY;      // expected box
};

}  // namespace

TEST(UIRoot, TooltipPlacement) {
  // Without a font: text width S(8) per byte, line height S(16); "tip" gives
  // a box of 3 * S(8) + 2 * S(10) by S(16) + 2 * S(5).
  const TooltipCase cases[] = {
      {"taller than S(52): next to the mouse", 100, 100, 200, 60, 150, 120, 1.0f, 162, 138},
      {"short: centred below", 100, 100, 200, 30, 150, 110, 1.0f, 100 + (200 - 44) / 2, 136},
      {"short near the bottom: flipped above", 100, 560, 200, 30, 150, 570, 1.0f,
       100 + (200 - 44) / 2, 560 - 26 - 6},
      {"tall near the bottom: above the mouse", 100, 500, 200, 90, 150, 580, 1.0f, 162,
       580 - 26 - 8},
      {"pushed inside the right margin", 780, 100, 20, 30, 790, 110, 1.0f, 800 - 6 - 44, 136},
      {"pushed inside the left margin", 0, 100, 4, 30, 1, 110, 1.0f, 6, 136},
      {"scaled: 52 px is S(52) at 1.5, so 60 is short", 100, 100, 200, 60, 150, 120, 1.5f,
       100 + (200 - 66) / 2, 100 + 60 + 9},
  };
  for (const TooltipCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    RecordingWidget* w = s.Add(1, c.wx, c.wy, c.ww, c.wh);
    w->tooltip = "tip";
    s.clock.Set(1000);
    s.Move(c.mx, c.my);
    ASSERT_EQ(s.root.hover, w);
    s.root.UpdateTooltip(1000 + 240);
    ASSERT_EQ(s.root.tooltipWidget, w);
    s.clock.Set(1000 + 400);  // fully faded in
    RecordingPainter p;
    p.scale = c.scale;
    s.root.Paint(&p);
    const auto boxes = Rects(p, "FillRoundRect");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0][0], c.boxX);
    EXPECT_EQ(boxes[0][1], c.boxY);
    const int S1 = p.ScalePx(1) > 1 ? p.ScalePx(1) : 1;
    EXPECT_EQ(boxes[1][0], c.boxX + S1);  // the fill inside the border
    EXPECT_EQ(boxes[0][2], 3 * p.ScalePx(8) + 2 * p.ScalePx(10));
    EXPECT_EQ(boxes[0][3], p.ScalePx(16) + 2 * p.ScalePx(5));
  }
}

TEST(UIRoot, TooltipFadesInAndSlides) {
  struct Case {
    int64_t after;  // ms since the hover began
    float alpha;
    int slide;
  } cases[] = {
      {240, 0.08f, 4},                               // e = 0: alpha floor
      {240 + 70, 1 - 0.125f, 1},                     // e = 0.5
      {240 + 139, 1 - float(std::pow(1 / 140.0, 3)), 0},
      {240 + 140, 1, 0},
  };
  for (const Case& c : cases) {
    Scene s;
    RecordingWidget* w = s.Add(1, 100, 100, 200, 30);
    w->tooltip = "tip";
    s.clock.Set(1000);
    s.Move(150, 110);
    s.root.UpdateTooltip(1000 + 240);
    s.clock.Set(uint64_t(1000 + c.after));
    VRedraw::Reset();
    RecordingPainter p;
    s.root.Paint(&p);
    const auto boxes = p.Named("FillRoundRect");
    ASSERT_FALSE(boxes.empty());
    EXPECT_NEAR(boxes[0].args[8], c.alpha, 1e-5) << c.after;
    EXPECT_EQ(boxes[0].args[1], 136 - c.slide) << c.after;
    // While fading, the tooltip keeps frames coming.
    EXPECT_EQ(VRedraw::IsFrameDue(1000 + c.after), c.after < 240 + 140) << c.after;
  }
}

TEST(UIRoot, PaintOrderTreeOverlayFocusRingDragLabelTooltip) {
  Scene s;
  std::vector<std::string> order;
  s.top.paintLog = &order;
  RecordingWidget* a = s.Add(1, 10, 10, 300, 300);
  RecordingWidget* b = s.Add(2, 20, 20, 100, 40, a);
  RecordingWidget* hidden = s.Add(3, 0, 0, 50, 50, a);
  a->paintLog = b->paintLog = hidden->paintLog = &order;
  a->clipInPaint = b->clipInPaint = true;
  hidden->visible = false;
  b->focusable = true;
  b->tooltip = "tip";
  b->dragSource = true;
  b->dragText = std::string(40, 'x');
  s.root.SetFocus(b);
  s.clock.Set(1000);
  s.Move(40, 40);
  s.root.UpdateTooltip(1300);
  ASSERT_EQ(s.root.tooltipWidget, b);
  // Start a drag on b without disturbing the tooltip state under test.
  s.root.dragArmed = s.root.dragStarted = true;
  s.root.dragText = VString(b->dragText.c_str());
  s.root.mouseX = 100;
  s.root.mouseY = 200;
  s.clock.Set(2000);
  RecordingPainter p;
  s.root.Paint(&p);
  EXPECT_EQ(order, (std::vector<std::string>{"paint 0", "paint 1", "paint 2", "after 2", "after 1",
                                             "after 0", "overlay 0", "overlay 1", "overlay 2"}));
  const auto calls = p.TopLevel();
  int depth = 0;
  for (const PaintCall& c : calls) {
    if (c.op == "PushClip") depth++;
    if (c.op == "PopClip") depth--;
    EXPECT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
  std::vector<std::string> ops;
  for (const PaintCall& c : calls)
    if (c.op != "PushClip" && c.op != "PopClip") ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"FillRect", "FillRect", "FillRect", "FillRect",
                                           "DrawShadow", "FillRoundRect", "DrawShadow",
                                           "FillRoundRect", "FillRoundRect"}));
  // Focus ring: four 2-pixel bars around b's absolute rectangle (30, 30, 100, 40).
  const VColor accent = VTheme::Current()->accent;
  const double bars[4][4] = {{28, 28, 104, 2}, {28, 70, 104, 2}, {28, 28, 2, 44}, {130, 28, 2, 44}};
  for (int i = 0; i < 4; i++) {
    const PaintCall& bar = calls[size_t(4 + i)];  // after the two clips and their pops
    for (int k = 0; k < 4; k++) EXPECT_EQ(bar.args[size_t(k)], bars[i][k]);
    EXPECT_FLOAT_EQ(bar.args[4], accent.r);
    EXPECT_FLOAT_EQ(bar.args[7], 0.85f);
  }
  // Drag label: 32 bytes + "..." measured at 8 pixels per byte without a font.
  const auto shadows = Rects(p, "DrawShadow");
  EXPECT_EQ(shadows[0], (std::vector<double>{114, 214, 35 * 8 + 20, 28}));
}

TEST(UIRoot, DragLabelCutsAtWholeCharacters) {
  struct Case {
    std::string text;
    int bytesShown;  // before "..." (or the whole text)
  } cases[] = {
      {std::string(32, 'a'), 32},
      {std::string(33, 'a'), 35},
      {std::string(31, 'a') + "\xC3\xA9" + "bbb", 34},           // é would end at byte 33
      {std::string(30, 'a') + "\xE2\x82\xAC" + "cc", 33},        // € would end at byte 33
      {std::string(29, 'a') + "\xF0\x9F\x98\x80" + "dd", 32},    // the emoji would end at byte 33
      {std::string(28, 'a') + "\xF0\x9F\x98\x80" + "dd", 35},    // ends exactly at 32
  };
  for (const Case& c : cases) {
    Scene s;
    s.root.dragStarted = true;
    s.root.dragText = VString(c.text.c_str());
    RecordingPainter p;
    s.root.Paint(&p);
    const auto shadows = Rects(p, "DrawShadow");
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_EQ(shadows[0][2], c.bytesShown * 8 + 20) << c.text;
  }
}

TEST(UIRoot, AnimationsAndTextFallback) {
  VRedraw::Reset();
  EXPECT_EQ(VAnimation::TickAll(123456), 0);
  EXPECT_FALSE(VRedraw::IsFrameDue(123456));
  EXPECT_EQ(MeasureTextFallback(nullptr, VString()), 0);
  EXPECT_EQ(MeasureTextFallback(nullptr, VString("abc")), 24);
  EXPECT_EQ(MeasureTextFallback(nullptr, VString("\xE4\xB8\xAD")), 24);  // bytes, not characters
}

TEST(UIRoot, SetRootDetachesThePreviousTreeAndTheNewTopsOldPlace) {
  EventLog log;
  VUIRoot r1, r2;
  RecordingWidget t1(&log, 1), t2(&log, 2), kid(&log, 3);
  t1.SetBounds(0, 0, 100, 100);
  kid.SetBounds(0, 0, 10, 10);
  kid.focusable = true;
  t1.AddChild(&kid);
  r1.SetRoot(&t1);
  r1.SetFocus(&kid);
  r1.DispatchEvent(MouseEvent(Event_MouseMove, 5, 5, 0));
  EXPECT_EQ(r1.hover, &kid);
  r1.SetRoot(&t2);
  EXPECT_EQ(t1.root, nullptr);
  EXPECT_EQ(kid.root, nullptr);
  EXPECT_EQ(r1.focus, nullptr);
  EXPECT_EQ(r1.hover, nullptr);
  EXPECT_EQ(kid.flags, 0);
  // A widget that is a child elsewhere leaves its parent when it becomes a top.
  t1.AddChild(&kid);
  r2.SetRoot(&t1);
  r1.SetRoot(&kid);
  EXPECT_EQ(kid.parent, nullptr);
  EXPECT_EQ(t1.children.count, 0);
  EXPECT_EQ(kid.root, &r1);
  // The top of one root taken by another leaves the first.
  r2.SetRoot(&kid);
  EXPECT_EQ(r1.rootWidget, nullptr);
  EXPECT_EQ(kid.root, &r2);
  EXPECT_EQ(t1.root, nullptr);
  r2.SetRoot(nullptr);
  EXPECT_EQ(kid.root, nullptr);
}

TEST(UIRoot, HitTestEdgesVisibilityScrollAndPassThrough) {
  Scene s;
  RecordingWidget* panel = s.Add(1, 100, 100, 200, 100);
  panel->scrollX = 10;
  panel->scrollY = 20;
  RecordingWidget* a = s.Add(2, 10, 20, 50, 30, panel);   // absolute (100, 100) .. (150, 130)
  RecordingWidget* b = s.Add(3, 40, 20, 50, 30, panel);   // overlaps a, on top
  RecordingWidget* ghost = s.Add(4, 100, 20, 50, 30, panel);
  RecordingWidget* hidden = s.Add(5, 160, 20, 30, 30, panel);
  s.Add(6, 0, 0, 10, 10, hidden);
  ghost->hitTestable = false;
  hidden->visible = false;
  struct Case {
    int x, y;
    VWidget* want;
  } cases[] = {
      {100, 100, a},      {99, 100, &s.top},   {149, 129, b},  {129, 110, a},  {130, 110, b},
      {150, 130, panel},  {195, 110, panel},  {215, 110, panel}, {255, 110, panel},
      {100, 200, &s.top}, {299, 199, panel},  {300, 199, &s.top}, {800, 10, nullptr},
      {-1, 10, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(s.root.HitTest(&s.top, c.x, c.y), c.want) << c.x << "," << c.y;
  // The subtree form starts from the widget's own absolute position.
  EXPECT_EQ(s.root.HitTest(panel, 131, 110), b);
  EXPECT_EQ(s.root.HitTest(a, 150, 110), nullptr);
  EXPECT_EQ(s.root.HitTest(nullptr, 1, 1), nullptr);
  s.top.hitTestable = false;
  EXPECT_EQ(s.root.HitTest(&s.top, 5, 5), nullptr);
}

namespace {

struct Delegate : VPaintDelegate {
  std::vector<std::string>* order;
  void Paint(VWidget* w, VPainter*) override {
    order->push_back("delegate " + std::to_string(static_cast<RecordingWidget*>(w)->id));
  }
};

}  // namespace

TEST(UIRoot, PaintDelegateReplacesPaintAndInvisibleTopPaintsNothingButTheRing) {
  Scene s;
  std::vector<std::string> order;
  RecordingWidget* a = s.Add(1, 0, 0, 10, 10);
  a->paintLog = &order;
  Delegate d;
  d.order = &order;
  a->paintDelegate = &d;
  RecordingPainter p;
  s.root.Paint(&p);
  EXPECT_EQ(order, (std::vector<std::string>{"delegate 1", "after 1", "overlay 1"}));
  order.clear();
  s.top.visible = false;
  s.root.Paint(&p);
  EXPECT_TRUE(order.empty());
  s.root.Paint(nullptr);
  VUIRoot empty;
  empty.Paint(&p);
  EXPECT_FALSE(empty.DispatchEvent(MouseEvent(Event_MouseMove, 1, 1, 0)));
}
