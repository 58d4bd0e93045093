// Widget tree operations, Label and Button, and a random tree against a model.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "RecordingPainter.h"
#include "RecordingWidget.h"
#include "VTheme.h"
#include "VUIRoot.h"
#include "VWidget.h"

using namespace velmo;
using velmo_test::EventLog;
using velmo_test::MouseEvent;
using velmo_test::RecordingPainter;
using velmo_test::RecordingWidget;

namespace {

std::vector<VWidget*> Children(const VWidget& w) {
  return std::vector<VWidget*>(w.children.items, w.children.items + w.children.count);
}

}  // namespace

TEST(Widget, AddChildIgnoresNullSelfAndAncestorsAndMovesExistingToTheEnd) {
  VWidget top, a, b, c, grand;
  top.AddChild(&a);
  top.AddChild(&b);
  top.AddChild(&c);
  a.AddChild(&grand);
  grand.AddChild(&top);  // top is an ancestor of grand
  grand.AddChild(&a);
  grand.AddChild(&grand);
  grand.AddChild(nullptr);
  EXPECT_EQ(grand.children.count, 0);
  EXPECT_EQ(top.parent, nullptr);
  top.AddChild(&a);  // already first of three: moves on top
  EXPECT_EQ(Children(top), (std::vector<VWidget*>{&b, &c, &a}));
  EXPECT_EQ(a.parent, &top);
  top.RemoveChild(&grand);  // not a child: nothing
  EXPECT_EQ(top.children.count, 3);
  EXPECT_EQ(grand.parent, &a);
}

TEST(Widget, ListGrowsFromFourByDoublingAndRemovalKeepsOrder) {
  VWidget top;
  VWidget kids[9];
  for (VWidget& k : kids) top.AddChild(&k);
  EXPECT_EQ(top.children.capacity, 16);
  top.RemoveChild(&kids[4]);
  std::vector<VWidget*> want;
  for (int i = 0; i < 9; i++)
    if (i != 4) want.push_back(&kids[i]);
  EXPECT_EQ(Children(top), want);
  EXPECT_EQ(kids[4].parent, nullptr);
}

TEST(Widget, AbsoluteRectAppliesAncestorScroll) {
  VWidget top, panel, child;
  top.SetBounds(3, 4, 500, 500);
  top.scrollX = 1;
  top.scrollY = 2;
  panel.SetBounds(10, 20, 100, 100);
  panel.scrollY = 30;
  panel.scrollX = 0;
  child.SetBounds(5, 5, 7, 8);
  child.scrollX = 99;  // a widget's own scroll does not move it
  top.AddChild(&panel);
  panel.AddChild(&child);
  int x, y, w, h;
  child.GetAbsoluteRect(&x, &y, &w, &h);
  EXPECT_EQ(x, 3 - 1 + 10 + 5);
  EXPECT_EQ(y, 4 - 2 + 20 - 30 + 5);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 8);
  // The Part's case: parent at (10, 20) scrolled by (0, 30), child at (5, 5).
  VWidget p2, c2;
  p2.SetBounds(10, 20, 50, 50);
  p2.scrollY = 30;
  c2.SetBounds(5, 5, 1, 1);
  p2.AddChild(&c2);
  c2.GetAbsoluteRect(&x, &y, nullptr, nullptr);
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, -5);
}

TEST(Widget, DestroyingAParentLeavesItsChildrenAliveAndDetached) {
  EventLog log;
  VUIRoot root;
  VWidget top;
  top.SetBounds(0, 0, 100, 100);
  root.SetRoot(&top);
  auto* panel = new VWidget;
  RecordingWidget kid1(&log, 1), kid2(&log, 2);
  top.AddChild(panel);
  panel->AddChild(&kid1);
  panel->AddChild(&kid2);
  kid1.focusable = true;
  root.SetFocus(&kid1);
  EXPECT_EQ(kid1.root, &root);
  log.Clear();
  delete panel;
  EXPECT_EQ(kid1.parent, nullptr);
  EXPECT_EQ(kid1.root, nullptr);
  EXPECT_EQ(kid2.root, nullptr);
  EXPECT_EQ(top.children.count, 0);
  // The living focused child lost its focus and was told to drop its preedit.
  EXPECT_EQ(root.focus, nullptr);
  EXPECT_EQ(kid1.flags & WidgetFlag_Focused, 0);
  ASSERT_EQ(log.For(1).size(), 1u);
  EXPECT_EQ(log.For(1)[0].type, Event_ImePreedit);
}

TEST(Widget, DestroyedFocusedChildGetsNoEvent) {
  EventLog log;
  VUIRoot root;
  VWidget top;
  top.SetBounds(0, 0, 100, 100);
  root.SetRoot(&top);
  auto* kid = new RecordingWidget(&log, 7);
  kid->focusable = true;
  kid->SetBounds(0, 0, 50, 50);
  top.AddChild(kid);
  root.DispatchEvent(MouseEvent(Event_MouseMove, 10, 10, 0));
  root.DispatchEvent(MouseEvent(Event_MouseDown, 10, 10, Button_Left));
  ASSERT_EQ(root.focus, kid);
  ASSERT_EQ(root.hover, kid);
  ASSERT_EQ(root.pressed, kid);
  log.Clear();
  delete kid;
  EXPECT_TRUE(log.records.empty());
  EXPECT_EQ(root.focus, nullptr);
  EXPECT_EQ(root.hover, nullptr);
  EXPECT_EQ(root.pressed, nullptr);
  EXPECT_EQ(top.children.count, 0);
  // Routing afterwards reaches nothing that is gone.
  EXPECT_FALSE(root.DispatchEvent(MouseEvent(Event_MouseUp, 10, 10, Button_Left)));
}

TEST(Widget, ContainsAndSetRootRecursive) {
  VWidget a, b, c, d;
  a.AddChild(&b);
  b.AddChild(&c);
  EXPECT_TRUE(VWidget::Contains(&a, &a));
  EXPECT_TRUE(VWidget::Contains(&a, &c));
  EXPECT_FALSE(VWidget::Contains(&c, &a));
  EXPECT_FALSE(VWidget::Contains(&a, &d));
  EXPECT_FALSE(VWidget::Contains(nullptr, &a));
  EXPECT_FALSE(VWidget::Contains(&a, nullptr));
  VUIRoot root;
  VWidget::SetRootRecursive(&b, &root);
  EXPECT_EQ(a.root, nullptr);
  EXPECT_EQ(b.root, &root);
  EXPECT_EQ(c.root, &root);
  VWidget::SetRootRecursive(nullptr, &root);
  VWidget::SetRootRecursive(&b, nullptr);
}

TEST(Widget, BaseSlotDefaults) {
  VWidget w;
  EXPECT_FALSE(w.IsFocusable());
  EXPECT_TRUE(w.ShowsFocusRing());
  EXPECT_FALSE(w.CapturesMouse());
  EXPECT_TRUE(w.IsHitTestable());
  EXPECT_STREQ(w.TypeName(), "");
  EXPECT_EQ(w.CursorKind(), 0);
  int x, y, h;
  EXPECT_FALSE(w.GetCaretRect(&x, &y, &h));
  EXPECT_EQ(w.AccessibleRole(), 0);
  w.accessibleName = "name";
  EXPECT_STREQ(w.AccessibleName().Data(), "name");
  EXPECT_TRUE(w.DragText().IsEmpty());
  VString s("dropped");
  EXPECT_FALSE(w.OnDrop(s, 1, 2));
  EXPECT_EQ(s.Header()->refCount, 1);  // the base released its copy
  VUIEvent e;
  EXPECT_FALSE(w.HandleEvent(e));

  Label l;
  Button b;
  EXPECT_STREQ(l.TypeName(), "Label");
  EXPECT_STREQ(b.TypeName(), "Button");
  EXPECT_EQ(l.AccessibleRole(), 3);
  EXPECT_EQ(b.AccessibleRole(), 1);
  EXPECT_FALSE(l.IsFocusable());
  EXPECT_TRUE(b.IsFocusable());
  EXPECT_EQ(b.CursorKind(), 1);
  b.SetEnabled(false);
  EXPECT_FALSE(b.IsFocusable());
  EXPECT_EQ(b.CursorKind(), 0);
  b.SetEnabled(true);
  EXPECT_EQ(b.flags, 0);
  l.text = "caption";
  EXPECT_STREQ(l.AccessibleName().Data(), "caption");
  l.accessibleName = "override";
  EXPECT_STREQ(l.AccessibleName().Data(), "override");
  b.text = "OK";
  EXPECT_STREQ(b.AccessibleName().Data(), "OK");
  EXPECT_TRUE(l.useThemeColor);
  EXPECT_EQ(l.color.a, 1.0f);
}

namespace {

struct ClickCounter {
  int clicks = 0;
  static void OnClick(void* user, const VUIEvent&) { static_cast<ClickCounter*>(user)->clicks++; }
};

}  // namespace

TEST(Widget, ButtonClicksOnlyWhenThePressBeganOnIt) {
  VUIRoot root;
  VWidget top;
  top.SetBounds(0, 0, 300, 100);
  root.SetRoot(&top);
  Button ok, other;
  ok.SetBounds(10, 10, 80, 30);
  other.SetBounds(150, 10, 80, 30);
  top.AddChild(&ok);
  top.AddChild(&other);
  ClickCounter counter;
  ok.SetOnClick(&ClickCounter::OnClick, &counter);
  struct Step {
    int type, x, y, button;
    int clicksAfter;
  } steps[] = {
      {Event_MouseDown, 20, 20, Button_Left, 0},  {Event_MouseUp, 20, 20, Button_Left, 1},
      {Event_MouseDown, 20, 20, Button_Left, 1},  {Event_MouseUp, 160, 20, Button_Left, 1},
      {Event_MouseDown, 160, 20, Button_Left, 1}, {Event_MouseUp, 20, 20, Button_Left, 1},
      {Event_MouseDown, 20, 20, Button_Right, 1}, {Event_MouseUp, 20, 20, Button_Right, 1},
  };
  for (const Step& s : steps) {
    root.DispatchEvent(MouseEvent(s.type, s.x, s.y, s.button));
    EXPECT_EQ(counter.clicks, s.clicksAfter) << s.type << " at " << s.x;
  }
  EXPECT_EQ(ok.flags & WidgetFlag_Pressed, 0);
  // A disabled button is pressed (not focused) and still reacts to the release.
  ok.SetEnabled(false);
  root.SetFocus(nullptr);
  root.DispatchEvent(MouseEvent(Event_MouseDown, 20, 20, Button_Left));
  EXPECT_EQ(root.pressed, &ok);
  EXPECT_EQ(root.focus, nullptr);
  root.DispatchEvent(MouseEvent(Event_MouseUp, 20, 20, Button_Left));
  EXPECT_EQ(counter.clicks, 2);
  // Handled results: left press yes, right press no, moves no.
  VUIEvent e = MouseEvent(Event_MouseDown, 0, 0, Button_Left);
  EXPECT_TRUE(ok.HandleEvent(e));
  e.button = Button_Right;
  EXPECT_FALSE(ok.HandleEvent(e));
  e.type = Event_MouseMove;
  EXPECT_FALSE(ok.HandleEvent(e));
  e = MouseEvent(Event_MouseUp, 0, 0, Button_Left);
  EXPECT_TRUE(ok.HandleEvent(e));  // not pressed: handled, no click
  EXPECT_EQ(counter.clicks, 2);
}

TEST(Widget, ButtonFaceFollowsTheStateAndTheTheme) {
  const VTheme* theme = VTheme::Current();
  VWidget top;
  top.SetBounds(5, 6, 400, 400);
  Button b;
  b.SetBounds(10, 20, 100, 30);
  top.AddChild(&b);
  struct Case {
    int flags;
    const VColor* base;
    float d;
  } cases[] = {
      {0, &theme->buttonFill, 0.08f},
      {WidgetFlag_Hover, &theme->buttonHoverFill, 0.08f},
      {WidgetFlag_Pressed | WidgetFlag_Hover, &theme->buttonPressedFill, -0.06f},
      {WidgetFlag_Disabled, &theme->buttonFill, 0.08f},
  };
  for (const Case& c : cases) {
    RecordingPainter p;
    p.scale = 1.5f;
    b.flags = c.flags;
    b.Paint(&p);
    const auto top_ = p.TopLevel();
    ASSERT_EQ(top_.size(), 2u);  // no font: face and sheen only
    ASSERT_EQ(top_[0].op, "FillRoundRect");
    EXPECT_EQ(top_[0].args[0], 15);
    EXPECT_EQ(top_[0].args[1], 26);
    EXPECT_EQ(top_[0].args[2], 100);
    EXPECT_EQ(top_[0].args[3], 30);
    EXPECT_EQ(top_[0].args[4], int(1.5f * theme->radiusMedium + 0.5f));
    EXPECT_FLOAT_EQ(top_[0].args[5], std::min(1.0f, c.base->r + c.d));
    EXPECT_FLOAT_EQ(top_[0].args[8], c.base->a);
    ASSERT_EQ(top_[1].op, "FillGradientRect");
    EXPECT_EQ(top_[1].args[0], 16);
    EXPECT_EQ(top_[1].args[2], 98);
    EXPECT_EQ(top_[1].args[3], 28);
    EXPECT_EQ(top_[1].args[7], 0);                                    // top transparent
    EXPECT_FLOAT_EQ(top_[1].args[8], std::max(0.0f, c.base->r - c.d));  // bottom
    EXPECT_FLOAT_EQ(top_[1].args[11], 0.6f * c.base->a);
    EXPECT_EQ(top_[1].args[12], 1);  // vertical
  }
  Label l;
  RecordingPainter p;
  l.text = "no font";
  l.Paint(&p);
  EXPECT_TRUE(p.calls.empty());
}

// 10,000 random tree operations (add, remove, re-parent, destroy, SetRoot)
// interleaved with input that sets hover, pressed, focus, capture, tooltip
// and drag state, checked after every step against a model of the tree.
TEST(Widget, RandomTreeOperationsAgainstAModel) {
  constexpr int kWidgets = 28;
  constexpr int kRoots = 2;
  EventLog log;
  std::mt19937 rng(20261214);
  auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
  std::vector<std::unique_ptr<RecordingWidget>> slot(kWidgets);
  int serial = 0;
  auto makeWidget = [&](int i) {
    slot[i] = std::make_unique<RecordingWidget>(&log, serial++);
    RecordingWidget* w = slot[i].get();
    w->SetBounds(rnd(60), rnd(60), 20 + rnd(120), 20 + rnd(120));
    w->focusable = rnd(2) == 0;
    w->captures = rnd(3) == 0;
    w->dragSource = rnd(4) == 0;
    w->dropTarget = rnd(4) == 0;
    w->dragText = "drag";
    if (rnd(2)) w->tooltip = "tip";
    if (rnd(5) == 0) w->scrollY = rnd(20);
  };
  for (int i = 0; i < kWidgets; i++) makeWidget(i);
  VUIRoot roots[kRoots];

  // The model.
  std::vector<int> mparent(kWidgets, -1);
  std::vector<std::vector<int>> mchildren(kWidgets);
  int mtop[kRoots] = {-1, -1};
  auto index = [&](const VWidget* w) {
    for (int i = 0; i < kWidgets; i++)
      if (slot[i].get() == w) return i;
    return -1;
  };
  auto detach = [&](int c) {
    if (mparent[c] < 0) return;
    auto& list = mchildren[mparent[c]];
    list.erase(std::find(list.begin(), list.end(), c));
    mparent[c] = -1;
  };
  auto isAncestor = [&](int a, int w) {
    for (int p = w; p >= 0; p = mparent[p])
      if (p == a) return true;
    return false;
  };
  auto forgetTop = [&](int w) {
    for (int& t : mtop)
      if (t == w) t = -1;
  };

  uint64_t now = 1000;
  velmo_test::TestClock clock(now);
  // How often each kind of reference was held, so the walk is known to reach them.
  int seen[6] = {};
  const int kSteps = 10000;
  for (int step = 0; step < kSteps; step++) {
    const int op = rnd(12);
    const int a = rnd(kWidgets), b = rnd(kWidgets), r = rnd(kRoots);
    if (op <= 2) {  // add (a re-parent when b already has a parent)
      slot[a]->AddChild(slot[b].get());
      if (a != b && !isAncestor(b, a)) {
        detach(b);
        forgetTop(b);
        mchildren[a].push_back(b);
        mparent[b] = a;
      }
    } else if (op == 3) {  // remove, often of a real child
      int c = b;
      if (!mchildren[a].empty() && rnd(2)) c = mchildren[a][size_t(rnd(int(mchildren[a].size())))];
      slot[a]->RemoveChild(slot[c].get());
      if (mparent[c] == a) detach(c);
    } else if (op == 4) {  // destroy and replace
      slot[a].reset();
      detach(a);
      for (int c : mchildren[a]) mparent[c] = -1;
      mchildren[a].clear();
      forgetTop(a);
      makeWidget(a);
    } else if (op == 5) {  // SetRoot
      const int w = rnd(4) == 0 ? -1 : a;
      roots[r].SetRoot(w < 0 ? nullptr : slot[w].get());
      if (w != mtop[r]) {
        if (w >= 0) {
          detach(w);
          forgetTop(w);
        }
        mtop[r] = w;
      }
    } else {  // input
      VUIRoot& R = roots[r];
      const int x = rnd(300), y = rnd(300);
      switch (rnd(9)) {
        case 0: R.DispatchEvent(MouseEvent(Event_MouseMove, x, y, rnd(2))); break;
        case 1: R.DispatchEvent(MouseEvent(Event_MouseDown, x, y, Button_Left)); break;
        case 2: R.DispatchEvent(MouseEvent(Event_MouseUp, x, y, Button_Left)); break;
        case 3: R.DispatchEvent(velmo_test::KeyEvent(Event_KeyDown, 9, rnd(2))); break;
        case 4: R.DispatchEvent(velmo_test::KeyEvent(Event_FocusOut, 0)); break;
        case 5: R.DispatchEvent(MouseEvent(Event_MouseLeave, kPointerOutside, kPointerOutside, 0)); break;
        case 6: R.SetFocus(mtop[r] >= 0 && rnd(2) ? slot[a].get()->root == &R ? slot[a].get() : nullptr : nullptr); break;
        case 7:
          now += 300;
          clock.Set(now);
          R.UpdateTooltip(int64_t(now));
          break;
        default: R.DispatchEvent(MouseEvent(Event_MouseMove, x, y, Button_Left)); break;
      }
    }

    // Structure equals the model.
    for (int i = 0; i < kWidgets; i++) {
      VWidget* w = slot[i].get();
      ASSERT_EQ(index(w->parent), mparent[i]) << "step " << step << " widget " << i;
      std::vector<int> kids;
      for (VWidget* c : Children(*w)) kids.push_back(index(c));
      ASSERT_EQ(kids, mchildren[i]) << "step " << step;
      int depth = 0;
      int t = i;
      while (mparent[t] >= 0 && depth++ <= kWidgets) t = mparent[t];
      ASSERT_LE(depth, kWidgets) << "cycle at step " << step;
      VUIRoot* want = nullptr;
      for (int k = 0; k < kRoots; k++)
        if (mtop[k] == t) want = &roots[k];
      ASSERT_EQ(w->root, want) << "step " << step << " widget " << i;
    }
    // Every reference of a root points into its tree, and the flags match.
    std::set<VWidget*> hovers, presses, focuses;
    for (int k = 0; k < kRoots; k++) {
      VUIRoot& R = roots[k];
      ASSERT_EQ(R.rootWidget, mtop[k] < 0 ? nullptr : slot[mtop[k]].get()) << "step " << step;
      VWidget* refs[] = {R.hover, R.pressed, R.focus, R.capture, R.tooltipWidget, R.dragSourceWidget};
      for (int n = 0; n < 6; n++) {
        if (!refs[n]) continue;
        seen[n]++;
        ASSERT_TRUE(VWidget::Contains(R.rootWidget, refs[n])) << "step " << step;
      }
      if (R.hover) hovers.insert(R.hover);
      if (R.pressed) presses.insert(R.pressed);
      if (R.focus) focuses.insert(R.focus);
      if (!R.dragSourceWidget) ASSERT_FALSE(R.dragArmed) << "step " << step;
    }
    for (int i = 0; i < kWidgets; i++) {
      VWidget* w = slot[i].get();
      ASSERT_EQ((w->flags & WidgetFlag_Hover) != 0, hovers.count(w) == 1) << "step " << step;
      ASSERT_EQ((w->flags & WidgetFlag_Pressed) != 0, presses.count(w) == 1) << "step " << step;
      ASSERT_EQ((w->flags & WidgetFlag_Focused) != 0, focuses.count(w) == 1) << "step " << step;
    }
  }
  for (int n = 0; n < 6; n++) EXPECT_GT(seen[n], 10) << "reference kind " << n;
  // Tear down in an order that exercises destruction of attached trees.
  for (auto& w : slot) w.reset();
  for (VUIRoot& R : roots) EXPECT_EQ(R.rootWidget, nullptr);
}
