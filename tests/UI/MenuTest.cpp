// Menu: item storage, sizes, placement inside the parent (flipped, cut and
// scrolled), keyboard, activation order, presses outside and right clicks,
// submenus opened by hover, and the recorded drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecordingPainter.h"
#include "RecordingWidget.h"
#include "VMenu.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"
#include "TestFonts.h"

using namespace velmo;
using velmo_test::EventLog;
using velmo_test::KeyEvent;
using velmo_test::MouseEvent;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;
using velmo_test::RecordingWidget;

namespace {

VTrueType* TestFont() {
  static VTrueType* font = velmo_test::LoadDejaVu("DejaVuSans.ttf", 14.0f);
  return font;
}

// What happened, in order: "close:<name>" from onClose, "call:<name>" from
// item callbacks.
struct Journal {
  std::vector<std::string> lines;
  struct Tag {
    Journal* j;
    std::string name;
  };
  std::vector<std::unique_ptr<Tag>> tags;
  Tag* Make(const std::string& name) {
    tags.push_back(std::make_unique<Tag>(Tag{this, name}));
    return tags.back().get();
  }
  static void Call(void* d) {
    Tag* t = static_cast<Tag*>(d);
    t->j->lines.push_back("call:" + t->name);
  }
  static void Closed(void* d) {
    Tag* t = static_cast<Tag*>(d);
    t->j->lines.push_back("close:" + t->name);
  }
  void Watch(Menu* m, const std::string& name) {
    m->onClose = Closed;
    m->onCloseData = Make(name);
  }
  std::string Joined() const {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : " ") + l;
    return s;
  }
};

// Item kinds of a layout string: 'a' an item with a callback, 'd' one
// without (disabled), '-' a separator, 'c' a checked check item, 'u' an
// unchecked one, '>' an item that gets a submenu later.
void Fill(Menu* m, const char* layout, Journal* j) {
  for (int i = 0; layout[i]; i++) {
    const std::string name = std::string(1, layout[i]) + std::to_string(i);
    switch (layout[i]) {
      case '-': m->AddSeparator(); break;
      case 'd': m->AddItem(VString(name.c_str()), VString(), nullptr, nullptr); break;
      case 'c':
      case 'u':
        m->AddCheckItem(VString(name.c_str()), VString(), layout[i] == 'c', Journal::Call,
                        j->Make(name));
        break;
      default:
        m->AddItem(VString(name.c_str()), VString(), Journal::Call, j->Make(name));
        break;
    }
  }
}

struct Scene {
  Journal journal;  // first: the menus' onClose may write to it until they die
  EventLog log;
  VUIRoot root;
  RecordingWidget top{&log, 0};
  Menu menu;
  std::vector<std::unique_ptr<RecordingWidget>> widgets;

  explicit Scene(int w = 800, int h = 600) {
    top.SetBounds(0, 0, w, h);
    root.SetRoot(&top);
    top.AddChild(&menu);
    AttachPopupRoot(&menu, &root);
    journal.Watch(&menu, "menu");
  }
  ~Scene() {
    for (auto& w : widgets) w->contextMenu = nullptr;
  }
  RecordingWidget* Add(int id, int x, int y, int w, int h) {
    widgets.push_back(std::make_unique<RecordingWidget>(&log, id));
    RecordingWidget* r = widgets.back().get();
    r->SetBounds(x, y, w, h);
    top.AddChild(r);
    // Keep the menu above every other child.
    top.AddChild(&menu);
    return r;
  }
  bool Send(const VUIEvent& e) { return root.DispatchEvent(e); }
  bool Move(int x, int y) { return Send(MouseEvent(Event_MouseMove, x, y, 0)); }
  bool Down(int x, int y, int button = Button_Left) {
    return Send(MouseEvent(Event_MouseDown, x, y, button));
  }
  bool Key(int vk) { return Send(KeyEvent(Event_KeyDown, vk)); }
  bool Wheel(int x, int y, int wheelY) {
    VUIEvent e = MouseEvent(Event_Wheel, x, y, 0);
    e.wheelY = wheelY;
    return Send(e);
  }
  std::vector<int> Rect(const VWidget& w) const {
    int x, y, ww, hh;
    w.GetAbsoluteRect(&x, &y, &ww, &hh);
    return {x, y, ww, hh};
  }
};

std::vector<double> Args4(const PaintCall& c) {
  return {c.args[0], c.args[1], c.args[2], c.args[3]};
}

std::vector<double> Colour(const PaintCall& c, int at) {
  return {c.args[at], c.args[at + 1], c.args[at + 2], c.args[at + 3]};
}

std::vector<double> Colour(const VColor& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

TEST(Menu, ItemsGrowAndKeepTheirFields) {
  Menu m;
  Journal j;
  int data = 0;
  m.AddItem(VString("Copy"), VString("Ctrl+C"), Journal::Call, &data);
  m.AddCheckItem(VString("Scale"), VString(), true, Journal::Call, nullptr);
  m.AddSeparator();
  EXPECT_EQ(m.items.capacity, 8);
  for (int i = 0; i < 14; i++) m.AddItem(VString("x"), VString(), nullptr, nullptr);
  EXPECT_EQ(m.items.count, 17);
  EXPECT_EQ(m.items.capacity, 32);
  const VMenuItem& a = m.items.items[0];
  EXPECT_STREQ(a.label.Data(), "Copy");
  EXPECT_STREQ(a.shortcutText.Data(), "Ctrl+C");
  EXPECT_EQ(a.callbackData, &data);
  EXPECT_FALSE(a.isSeparator || a.isCheckable || a.isChecked);
  EXPECT_EQ(a.submenu, nullptr);
  EXPECT_TRUE(m.items.items[1].isCheckable && m.items.items[1].isChecked);
  const VMenuItem& s = m.items.items[2];
  EXPECT_TRUE(s.isSeparator);
  EXPECT_TRUE(s.label.IsEmpty() && s.shortcutText.IsEmpty());
  EXPECT_EQ(s.callback, nullptr);
  // Clear closes, empties and forgets the highlight; the storage stays.
  m.OpenAt(0, 0);
  m.hover = 3;
  m.Clear();
  EXPECT_FALSE(m.open || m.visible);
  EXPECT_EQ(m.items.count, 0);
  EXPECT_EQ(m.hover, -1);
  // A menu without items does not open.
  m.OpenAt(10, 10);
  EXPECT_FALSE(m.open);
  EXPECT_FALSE(m.visible);
}

TEST(Menu, Sizes) {
  struct Case {
    int itemHeight, radius;
    const char* layout;
    int separator, topMargin, content, checkColumn;
    int separatorSetting = 8;
  } cases[] = {
      {24, 0, "a-a", 8, 0, 56, 0},
      {26, 0, "a-a", 8, 0, 60, 0},
      {26, 0, "a-a", 5, 0, 57, 0, 5},
      {27, 0, "a-a", 9, 0, 63, 0, 5},
      {27, 0, "a-a", 9, 0, 63, 0},
      {30, 0, "a-a", 10, 0, 70, 0},
      {24, 8, "a-a", 8, 6, 8 + 4 + 56, 0},
      {24, 7, "aa", 8, 5, 6 + 4 + 48, 0},
      {24, 0, "au", 8, 0, 48, 24 * 2 / 5 + 4},
      {30, 0, "c", 10, 0, 30, 30 * 2 / 5 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " h=" + std::to_string(c.itemHeight));
    Menu m;
    Journal j;
    m.itemHeight = c.itemHeight;
    m.menuRadius = c.radius;
    m.separatorHeight = c.separatorSetting;
    Fill(&m, c.layout, &j);
    EXPECT_EQ(m.SeparatorHeight(), c.separator);
    EXPECT_EQ(m.TopMargin(), c.topMargin);
    EXPECT_EQ(m.ContentHeight(), c.content);
    EXPECT_EQ(m.CheckColumnWidth(), c.checkColumn);
  }
}

TEST(Menu, PlacementInsideTheParent) {
  struct Case {
    const char* name;
    int px, py, pw, ph;  // parent rectangle
    int items;
    bool submenu;
    VMenuRect anchor;
    int x, y;            // requested point
    int ex, ey, ew, eh;  // resulting window rectangle
  } cases[] = {
      {"fits", 0, 0, 800, 600, 3, false, {}, 100, 100, 100, 100, 120, 72},
      {"50 px from the right edge opens left of the point", 0, 0, 800, 600, 3, false, {}, 750,
       100, 630, 100, 120, 72},
      {"too low: above the point", 0, 0, 800, 600, 3, false, {}, 100, 560, 100, 488, 120, 72},
      {"submenu too low: against the bottom", 0, 0, 800, 600, 3, true, {}, 100, 560, 100, 528,
       120, 72},
      {"40 items in 600 px: cut to 588, 6 below the top", 0, 0, 800, 600, 40, false, {}, 100,
       300, 100, 6, 120, 588},
      {"too tall but little room: not cut, raised to the top", 0, 0, 800, 80, 40, false, {}, 100,
       30, 100, 0, 120, 960},
      {"room for exactly three items: not cut", 0, 0, 800, 84, 40, false, {}, 100, 30, 100, 0,
       120, 960},
      {"room for a little more than three items: cut", 0, 0, 800, 85, 40, false, {}, 100, 30,
       100, 6, 120, 73},
      {"offset parent: flipped and kept inside", 50, 40, 400, 300, 3, false, {}, 420, 100, 300,
       100, 120, 72},
      {"offset parent: raised to its left edge", 50, 40, 150, 300, 3, false, {}, 100, 50, 50, 50,
       120, 72},
      {"submenu left of its anchor", 0, 0, 800, 600, 3, true, {600, 100, 120, 72}, 722, 110, 478,
       110, 120, 72},
      {"submenu: no room left but more than right", 0, 0, 300, 600, 3, true, {100, 0, 150, 72},
       252, 10, 0, 10, 120, 72},
      {"submenu: less room left than right", 0, 0, 300, 600, 3, true, {20, 0, 200, 72}, 222, 10,
       180, 10, 120, 72},
      {"submenu without anchor opens left of the point", 0, 0, 800, 600, 3, true, {}, 750, 10,
       630, 10, 120, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VWidget top;
    top.SetBounds(0, 0, 1000, 1000);
    VWidget parent;
    parent.SetBounds(c.px, c.py, c.pw, c.ph);
    top.AddChild(&parent);
    Menu m;
    parent.AddChild(&m);
    for (int i = 0; i < c.items; i++) m.AddItem(VString("item"), VString(), nullptr, nullptr);
    m.scrollOffset = 40;
    m.anchorRect = c.anchor;
    m.OpenAtPoint(c.x, c.y, c.submenu);
    int x, y, w, h;
    m.GetAbsoluteRect(&x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.ex, c.ey, c.ew, c.eh}));
    EXPECT_TRUE(m.open && m.visible);
    EXPECT_EQ(m.openedAsSubmenu, c.submenu);
    EXPECT_EQ(m.scrollOffset, 0);
    EXPECT_EQ(m.hover, -1);
    EXPECT_EQ(m.submenuIndex, -1);
  }
}

TEST(Menu, PlacementFollowsAScrolledParentAndTakesNoPlaceWithoutOne) {
  VWidget parent;
  parent.SetBounds(0, 0, 800, 600);
  parent.scrollY = 200;
  Menu m;
  parent.AddChild(&m);
  m.AddItem(VString("a"), VString(), nullptr, nullptr);
  m.OpenAt(100, 100);
  std::vector<int> r(4);
  m.GetAbsoluteRect(&r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r, (std::vector<int>{100, 100, 120, 24}));
  Menu lone;
  lone.AddItem(VString("a"), VString(), nullptr, nullptr);
  lone.OpenAt(5000, -20);
  EXPECT_EQ((std::vector<int>{lone.x, lone.y}), (std::vector<int>{5000, -20}));
}

TEST(Menu, WidthFromTheWidestTexts) {
  VTrueType* font = TestFont();
  if (!font) GTEST_SKIP() << "DejaVuSans.ttf is not installed";
  struct Case {
    bool shortcut, check, submenu;
  } cases[] = {{false, false, false}, {true, false, false}, {true, true, true},
               {false, true, false}, {false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shortcut) + std::to_string(c.check) + std::to_string(c.submenu));
    Menu m, sub;
    m.font = font;
    m.minWidth = 10;
    const char* longLabel = "Send Ctrl+Alt+Delete to the host";
    m.AddItem(VString("Short"), VString(c.shortcut ? "Ctrl+Shift+F12" : ""), nullptr, nullptr);
    m.AddItem(VString(longLabel), VString(c.shortcut ? "F8" : ""), nullptr, nullptr);
    m.AddSeparator();
    if (c.check) m.AddCheckItem(VString("x"), VString(), false, nullptr, nullptr);
    if (c.submenu) {
      m.AddItem(VString("More"), VString(), nullptr, nullptr);
      m.items.items[m.items.count - 1].submenu = &sub;
    }
    m.OpenAt(0, 0);
    const int label = MeasureTextFallback(font, VString(longLabel));
    const int shortcut = c.shortcut ? MeasureTextFallback(font, VString("Ctrl+Shift+F12")) : 0;
    const int expected = (c.check ? 24 * 2 / 5 + 4 : 0) + (c.submenu ? 6 + 12 : 0) + 24 +
                         (c.shortcut ? 12 + 24 : 0) + shortcut + label;
    EXPECT_EQ(m.width, expected);
    EXPECT_GT(label, 150);
    m.minWidth = 2000;
    m.OpenAt(0, 0);
    EXPECT_EQ(m.width, 2000);
  }
}

TEST(Menu, WheelScrollsATallMenu) {
  Scene s;
  Fill(&s.menu, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", &s.journal);
  s.menu.OpenAt(100, 300);
  ASSERT_EQ(s.Rect(s.menu), (std::vector<int>{100, 6, 120, 588}));
  struct Step {
    int wheelY;
    int offset;
    int hover;  // item under (150, 100) afterwards
  } steps[] = {{-120, 72, (100 - 6 + 72) / 24}, {-240, 216, (100 - 6 + 216) / 24},
               {-600, 372, (100 - 6 + 372) / 24}, {-120, 372, (100 - 6 + 372) / 24},
               {60, 372, (100 - 6 + 372) / 24},  {120, 300, (100 - 6 + 300) / 24},
               {1200, 0, (100 - 6) / 24}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.wheelY);
    EXPECT_TRUE(s.Wheel(150, 100, st.wheelY));
    EXPECT_EQ(s.menu.scrollOffset, st.offset);
    EXPECT_EQ(s.menu.hover, st.hover);
    EXPECT_EQ(s.menu.ItemAt(100), st.hover);
    EXPECT_EQ(s.menu.ItemTop(st.hover), 6 + st.hover * 24 - st.offset - 6);
  }
  // A wheel beside the menu scrolls it but highlights nothing.
  EXPECT_TRUE(s.Wheel(500, 100, -120));
  EXPECT_EQ(s.menu.hover, -1);
  // A menu that fits lets the wheel pass.
  Scene small;
  Fill(&small.menu, "aaa", &small.journal);
  small.menu.OpenAt(100, 100);
  EXPECT_FALSE(small.menu.HandleEvent(MouseEvent(Event_Wheel, 110, 110, 0)));
  small.menu.ScrollBy(50);
  EXPECT_EQ(small.menu.scrollOffset, 0);
}

TEST(Menu, ItemAtSkipsSeparatorsAndTheOutside) {
  Scene s;
  s.menu.menuRadius = 8;  // top margin 6
  Fill(&s.menu, "a-ad", &s.journal);
  s.menu.OpenAt(100, 100);
  ASSERT_EQ(s.menu.height, 12 + 24 + 8 + 24 + 24);
  struct Case {
    int y, item;
  } cases[] = {{99, -1}, {100, -1}, {105, -1}, {106, 0}, {129, 0}, {130, -1}, {137, -1},
               {138, 2}, {161, 2}, {162, 3}, {185, 3}, {186, -1}, {191, -1}, {192, -1}};
  for (const Case& c : cases) EXPECT_EQ(s.menu.ItemAt(c.y), c.item) << c.y;
  EXPECT_EQ(s.menu.ItemTop(0), 6);
  EXPECT_EQ(s.menu.ItemTop(2), 38);
  EXPECT_EQ(s.menu.ItemTop(3), 62);
}

TEST(Menu, Keyboard) {
  struct Case {
    const char* layout;
    std::vector<int> keys;
    int hover;
    bool lastHandled;
    bool open;
    const char* journal;
  } cases[] = {
      {"-aa-a", {40}, 1, true, true, ""},
      {"-aa-a", {40, 40, 40}, 4, true, true, ""},
      {"-aa-a", {40, 40, 40, 40}, 1, true, true, ""},
      {"-aa-a", {38}, 4, true, true, ""},
      {"-aa-a", {38, 38}, 2, true, true, ""},
      {"-aa-a", {38, 38, 38, 38}, 4, true, true, ""},
      {"a-a--", {38}, 2, true, true, ""},
      {"---", {40}, -1, true, true, ""},
      {"---", {38}, -1, true, true, ""},
      {"aa", {13}, -1, false, true, ""},
      {"aa", {32}, -1, false, true, ""},
      {"aa", {40, 40, 13}, -1, true, false, "close:menu call:a1"},
      {"aa", {40, 32}, -1, true, false, "close:menu call:a0"},
      {"da", {40, 13}, -1, true, false, "close:menu"},
      {"aa", {27}, -1, true, false, "close:menu"},
      {"aa", {40, 65}, 0, false, true, ""},
      {"aa", {40, 39}, 0, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " keys " + std::to_string(c.keys.size()) + " last " +
                 std::to_string(c.keys.back()));
    Scene s;
    Fill(&s.menu, c.layout, &s.journal);
    s.menu.OpenAt(10, 10);
    bool handled = false;
    for (int k : c.keys) handled = s.Key(k);
    EXPECT_EQ(handled, c.lastHandled);
    EXPECT_EQ(s.menu.open, c.open);
    EXPECT_EQ(s.menu.hover, c.hover);
    EXPECT_EQ(s.journal.Joined(), c.journal);
    EXPECT_EQ(s.root.capture, c.open ? &s.menu : nullptr);
  }
}

TEST(Menu, Presses) {
  // Menu at (100, 100), items 24 high: "a" 100..123, "-" 124..131, "d"
  // 132..155, ">" 156..179, "c" 180..203. A widget 1 sits at (400, 400).
  struct Case {
    const char* name;
    int x, y, button;
    bool handled, open;
    const char* journal;
    int widgetDowns;  // presses that reached widget 1
  } cases[] = {
      {"item with a callback", 110, 110, Button_Left, true, false, "close:menu call:a0", 0},
      {"item without callback closes, calls nothing", 110, 140, Button_Left, true, false,
       "close:menu", 0},
      {"separator: nothing", 110, 126, Button_Left, true, true, "", 0},
      {"item with a submenu: nothing", 110, 160, Button_Left, true, true, "", 0},
      {"check item", 110, 190, Button_Left, true, false, "close:menu call:c4", 0},
      {"outside: closes and passes the press on", 410, 410, Button_Left, true, false,
       "close:menu", 1},
      {"inside the anchor: closes and consumes", 20, 20, Button_Left, true, false, "close:menu",
       0},
      {"middle press: not handled, stays open", 110, 110, Button_Middle, false, true, "", 0},
      {"right press outside: closes, passes on", 410, 410, Button_Right, true, false,
       "close:menu", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.Add(1, 400, 400, 50, 50);
    Menu sub;
    Fill(&s.menu, "a-d>c", &s.journal);
    sub.AddItem(VString("x"), VString(), nullptr, nullptr);
    s.menu.items.items[3].submenu = &sub;
    s.menu.anchorRect = VMenuRect{10, 10, 30, 30};
    s.menu.OpenAt(100, 100);
    ASSERT_EQ(s.Rect(s.menu), (std::vector<int>{100, 100, 120, 104}));
    EXPECT_EQ(s.Down(c.x, c.y, c.button), c.handled);
    EXPECT_EQ(s.menu.open, c.open);
    EXPECT_EQ(s.menu.visible, c.open);
    EXPECT_EQ(s.journal.Joined(), c.journal);
    int downs = 0;
    for (auto& r : s.log.For(1)) downs += r.type == Event_MouseDown;
    EXPECT_EQ(downs, c.widgetDowns);
    EXPECT_EQ(s.root.capture, c.open ? &s.menu : nullptr);
    EXPECT_EQ(s.root.captureIsPopup, c.open);
  }
}

TEST(Menu, RightClickOpensTheContextMenuUnderThePointer) {
  Scene s;
  Fill(&s.menu, "aa", &s.journal);
  RecordingWidget* w = s.Add(1, 400, 400, 100, 100);
  Menu context;
  s.top.AddChild(&context);
  s.journal.Watch(&context, "context");
  context.AddItem(VString("Paste"), VString(), nullptr, nullptr);
  w->contextMenu = &context;
  s.menu.OpenAt(100, 100);
  EXPECT_TRUE(s.Down(420, 430, Button_Right));
  EXPECT_FALSE(s.menu.open);
  EXPECT_TRUE(context.open);
  EXPECT_EQ(s.Rect(context), (std::vector<int>{420, 430, 120, 24}));
  EXPECT_EQ(s.root.capture, &context);
  EXPECT_EQ(s.journal.Joined(), "close:menu");
  EXPECT_TRUE(s.log.For(1).empty());
  // A right click on the open context menu's own item closes and reopens it
  // there.
  EXPECT_TRUE(s.Down(440, 435, Button_Right));
  EXPECT_TRUE(context.open);
  EXPECT_EQ(s.journal.Joined(), "close:menu close:context");
  EXPECT_EQ(s.Rect(context), (std::vector<int>{440, 435, 120, 24}));
}

TEST(Menu, SubmenusOpenByHover) {
  Scene s;
  Menu sub, deep;
  s.top.AddChild(&sub);
  s.top.AddChild(&deep);
  s.journal.Watch(&sub, "sub");
  s.journal.Watch(&deep, "deep");
  Fill(&s.menu, "a>-a", &s.journal);
  Fill(&sub, "aa>", &s.journal);
  Fill(&deep, "a", &s.journal);
  s.menu.items.items[1].submenu = &sub;
  sub.items.items[2].submenu = &deep;
  s.menu.OpenAt(100, 100);
  // Hover on the submenu item opens the submenu to the right, top-aligned.
  EXPECT_TRUE(s.Move(110, 130));
  EXPECT_EQ(s.menu.hover, 1);
  EXPECT_EQ(s.menu.submenuIndex, 1);
  ASSERT_TRUE(sub.open);
  EXPECT_TRUE(sub.openedAsSubmenu);
  EXPECT_EQ(s.Rect(sub), (std::vector<int>{222, 124, 120, 72}));
  EXPECT_EQ(sub.popupRoot, &s.root);
  EXPECT_EQ((std::vector<int>{sub.anchorRect.x, sub.anchorRect.y, sub.anchorRect.w,
                              sub.anchorRect.h}),
            (std::vector<int>{100, 100, 120, 80}));
  EXPECT_EQ(s.root.capture, &s.menu);
  // Moving over the submenu keeps the opening item lit and moves its hover.
  EXPECT_TRUE(s.Move(230, 150));
  EXPECT_EQ(s.menu.hover, 1);
  EXPECT_EQ(sub.hover, 1);
  // Its own submenu opens from it; moving into that third level keeps both.
  EXPECT_TRUE(s.Move(230, 175));
  ASSERT_TRUE(deep.open);
  EXPECT_EQ(s.Rect(deep), (std::vector<int>{344, 172, 120, 24}));
  EXPECT_TRUE(s.Move(350, 180));
  EXPECT_TRUE(sub.open && deep.open);
  EXPECT_EQ(deep.hover, 0);
  // Another item of the top menu closes the chain.
  EXPECT_TRUE(s.Move(110, 110));
  EXPECT_FALSE(sub.open || deep.open);
  EXPECT_EQ(s.menu.submenuIndex, -1);
  EXPECT_EQ(s.journal.Joined(), "close:deep close:sub");
  // A press on a submenu item runs it after every menu has closed.
  s.journal.lines.clear();
  s.Move(110, 130);
  EXPECT_TRUE(s.Down(230, 150));
  EXPECT_FALSE(s.menu.open || sub.open);
  EXPECT_EQ(s.journal.Joined(), "close:sub close:menu call:a1");
  EXPECT_EQ(s.root.capture, nullptr);
  // A press on a third-level item does the same down the chain.
  s.journal.lines.clear();
  s.menu.OpenAt(100, 100);
  s.Move(110, 130);
  s.Move(230, 175);
  EXPECT_TRUE(s.Down(350, 180));
  EXPECT_FALSE(s.menu.open || sub.open || deep.open);
  EXPECT_EQ(s.journal.Joined(), "close:deep close:sub close:menu call:a0");
  // Escape closes the top menu and its open submenu.
  s.journal.lines.clear();
  s.menu.OpenAt(100, 100);
  s.Move(110, 130);
  EXPECT_TRUE(s.Key(27));
  EXPECT_EQ(s.journal.Joined(), "close:sub close:menu");
  // Leaving the menu sideways clears the hover but keeps the submenu.
  s.menu.OpenAt(100, 100);
  s.Move(110, 130);
  EXPECT_TRUE(s.Move(600, 130));
  EXPECT_EQ(s.menu.hover, -1);
  EXPECT_TRUE(sub.open);
  s.menu.Close();
}

TEST(Menu, SubmenuFlipsLeftAtTheParentsRightEdge) {
  Scene s;
  Menu sub;
  s.top.AddChild(&sub);
  Fill(&s.menu, ">", &s.journal);
  Fill(&sub, "aa", &s.journal);
  s.menu.items.items[0].submenu = &sub;
  s.menu.OpenAt(600, 580);  // above the point: y = 580 - 24
  ASSERT_EQ(s.Rect(s.menu), (std::vector<int>{600, 556, 120, 24}));
  s.Move(610, 560);
  // x: 722 + 120 passes 800, so left of the menu: 600 - 120 - 2; y: against
  // the bottom, 600 - 48.
  EXPECT_EQ(s.Rect(sub), (std::vector<int>{478, 552, 120, 48}));
  s.menu.Close();
}

TEST(Menu, DestructionReleasesTheRoot) {
  VUIRoot root;
  VWidget top;
  top.SetBounds(0, 0, 800, 600);
  root.SetRoot(&top);
  int closes = 0;
  {
    Menu m;
    top.AddChild(&m);
    AttachPopupRoot(&m, &root);
    m.AddItem(VString("a"), VString(), nullptr, nullptr);
    m.onClose = [](void* d) { ++*static_cast<int*>(d); };
    m.onCloseData = &closes;
    m.OpenAt(10, 10);
    EXPECT_EQ(root.capture, &m);
    EXPECT_EQ(root.popupSlots.count, 1);
  }
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(root.capture, nullptr);
  EXPECT_FALSE(root.captureIsPopup);
  EXPECT_EQ(root.popupSlots.count, 0);
  EXPECT_EQ(top.children.count, 0);
}

TEST(Menu, PaintSquareFrameHighlightAndMarks) {
  Scene s;
  Menu sub;
  s.top.AddChild(&sub);
  Fill(&s.menu, "a-dc>", &s.journal);
  Fill(&sub, "a", &s.journal);
  s.menu.items.items[4].submenu = &sub;
  s.menu.OpenAt(100, 100);
  const VTheme* th = VTheme::Current();
  const int w = 120, h = 24 + 8 + 24 + 24 + 24;
  struct Case {
    int hoverY;
    int litTop;  // -1: nothing highlighted
  } cases[] = {{110, 100}, {140, -1}, {160, 156}, {190, 180}, {126, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hoverY);
    s.Move(110, c.hoverY);
    RecordingPainter p;
    s.menu.Paint(&p);
    std::vector<PaintCall> top = p.TopLevel();
    ASSERT_GE(top.size(), 6u);
    EXPECT_EQ(top[0].op, "FillRect");
    EXPECT_EQ(Args4(top[0]), (std::vector<double>{102, 102, w, h}));
    EXPECT_EQ(Colour(top[0], 4), Colour(th->popupShadow));
    EXPECT_EQ(Args4(top[1]), (std::vector<double>{100, 100, w, h}));
    EXPECT_EQ(Colour(top[1], 4), Colour(th->popupFill));
    // The 1-pixel border covers exactly the rectangle's edge.
    std::vector<std::vector<double>> border;
    for (int i = 2; i < 6; i++) {
      EXPECT_EQ(Colour(top[i], 4), Colour(th->popupBorder));
      border.push_back(Args4(top[i]));
    }
    std::vector<std::vector<int>> edge(h, std::vector<int>(w, 0));
    for (auto& r : border)
      for (int y = int(r[1]); y < r[1] + r[3]; y++)
        for (int x = int(r[0]); x < r[0] + r[2]; x++) edge[y - 100][x - 100] = 1;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        ASSERT_EQ(edge[y][x], x == 0 || y == 0 || x == w - 1 || y == h - 1) << x << "," << y;
    // The separator line: inset 10, at its middle.
    bool separator = false;
    for (const PaintCall& pc : top)
      if (pc.op == "FillRect" && Args4(pc) == std::vector<double>{110, 128, 100, 1} &&
          Colour(pc, 4) == Colour(th->border))
        separator = true;
    EXPECT_TRUE(separator);
    // Highlight: only for active items.
    std::vector<std::vector<double>> lit;
    for (const PaintCall& pc : top)
      if (pc.op == "FillRoundRect") {
        lit.push_back({pc.args[0], pc.args[1], pc.args[2], pc.args[3], pc.args[4]});
        EXPECT_EQ(Colour(pc, 5), Colour(th->rowHover));
      }
    if (c.litTop < 0)
      EXPECT_TRUE(lit.empty());
    else
      EXPECT_EQ(lit, (std::vector<std::vector<double>>{{105, double(c.litTop + 1), 110, 22, 0}}));
    // Check mark: two strokes in the accent; chevron: two in text colours;
    // no clip, no arrows.
    std::vector<PaintCall> tri = p.Named("FillTriangles");
    ASSERT_EQ(tri.size(), 4u);
    const double sc = 2.0, lx = 112, cy = 100 + 56 + 12;
    auto endpoints = [](const PaintCall& t) {
      // Midpoints of the quad's two short sides give the segment.
      return std::vector<double>{(t.args[5] + t.args[15]) / 2, (t.args[6] + t.args[16]) / 2,
                                 (t.args[7] + t.args[9]) / 2, (t.args[8] + t.args[10]) / 2};
    };
    const std::vector<std::vector<double>> expected = {
        {lx + 0.3 * sc, cy + 0.1 * sc, lx + 1.5 * sc, cy + 1.4 * sc},
        {lx + 1.5 * sc, cy + 1.4 * sc, lx + 3.9 * sc, cy - 1.9 * sc}};
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(Colour(tri[k], 1), Colour(th->baseAccent));
      std::vector<double> e = endpoints(tri[k]);
      for (int q = 0; q < 4; q++) EXPECT_NEAR(e[q], expected[k][q], 1e-3);
      const double hw = std::hypot(tri[k].args[5] - tri[k].args[15], tri[k].args[6] - tri[k].args[16]) / 2;
      EXPECT_NEAR(hw, 0.38 * sc, 1e-4);
    }
    const double ax = 100 + 120 - int(1.2 * sc) - 12, ccy = 100 + 80 + 12;
    const std::vector<std::vector<double>> chevron = {
        {ax - 1.1 * sc, ccy - 1.7 * sc, ax + 0.6 * sc, ccy},
        {ax + 0.6 * sc, ccy, ax - 1.1 * sc, ccy + 1.7 * sc}};
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(Colour(tri[2 + k], 1),
                Colour(c.litTop == 180 ? th->text : th->textSecondary));
      std::vector<double> e = endpoints(tri[2 + k]);
      for (int q = 0; q < 4; q++) EXPECT_NEAR(e[q], chevron[k][q], 1e-3);
    }
    EXPECT_EQ(p.Count("PushClip"), 0u);
  }
  s.menu.Close();
  RecordingPainter closed;
  s.menu.Paint(&closed);
  EXPECT_TRUE(closed.calls.empty());
}

TEST(Menu, PaintRoundedFrame) {
  Scene s;
  s.menu.menuRadius = 8;
  Fill(&s.menu, "aa", &s.journal);
  s.menu.OpenAt(50, 60);
  const int w = 120, h = 12 + 48;
  s.Move(60, 60 + 6 + 24 + 3);
  RecordingPainter p;
  s.menu.Paint(&p);
  const VTheme* th = VTheme::Current();
  std::vector<std::vector<double>> got;
  for (const PaintCall& c : p.TopLevel())
    if (c.op == "FillRoundRect")
      got.push_back({c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6],
                     c.args[7], c.args[8]});
  auto row = [](double x, double y, double ww, double hh, double r, const VColor& c) {
    return std::vector<double>{x, y, ww, hh, r, c.r, c.g, c.b, c.a};
  };
  const float a16 = 0.16f, a24 = 0.24f, a34 = 0.34f;
  const std::vector<std::vector<double>> expected = {
      row(48, 61, w + 4, h + 4, 10, VColor{0, 0, 0, a16}),
      row(50, 62, w + 2, h + 3, 9, VColor{0, 0, 0, a24}),
      row(51, 62, w, h + 1, 8, VColor{0, 0, 0, a34}),
      row(50, 60, w, h, 8, th->popupBorder),
      row(51, 61, w - 2, h - 2, 7, th->popupFill),
      row(55, 60 + 6 + 24 + 1, w - 10, 22, 6, th->rowHover),
  };
  EXPECT_EQ(got, expected);
}

TEST(Menu, PaintClipsAndShowsScrollArrows) {
  Scene s;
  Fill(&s.menu, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", &s.journal);
  s.menu.OpenAt(100, 300);
  struct Case {
    int offset;
    bool up, down;
  } cases[] = {{0, false, true}, {72, true, true}, {372, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    s.menu.scrollOffset = c.offset;
    RecordingPainter p;
    s.menu.Paint(&p);
    std::vector<PaintCall> top = p.TopLevel();
    int push = -1, pop = -1;
    for (size_t i = 0; i < top.size(); i++) {
      if (top[i].op == "PushClip") push = int(i);
      if (top[i].op == "PopClip") pop = int(i);
    }
    ASSERT_GE(push, 0);
    ASSERT_GT(pop, push);
    EXPECT_EQ(Args4(top[size_t(push)]), (std::vector<double>{101, 8, 118, 584}));
    EXPECT_EQ(p.Count("PushClip"), 1u);
    EXPECT_EQ(p.Count("PopClip"), 1u);
    // Arrows follow the pop: two strokes each, apex at the centre.
    std::vector<PaintCall> after(top.begin() + pop + 1, top.end());
    ASSERT_EQ(after.size(), size_t((c.up ? 2 : 0) + (c.down ? 2 : 0)));
    const double sc = 2.0, cx = 160;
    size_t k = 0;
    auto apexOf = [](const PaintCall& t) {
      return std::vector<double>{(t.args[7] + t.args[9]) / 2, (t.args[8] + t.args[10]) / 2};
    };
    if (c.up) {
      std::vector<double> a = apexOf(after[k]);
      EXPECT_NEAR(a[0], cx, 1e-3);
      EXPECT_NEAR(a[1], 6 + 5 - 0.9 * sc, 1e-3);
      EXPECT_EQ(Colour(after[k], 1), Colour(VTheme::Current()->textSecondary));
      k += 2;
    }
    if (c.down) {
      std::vector<double> a = apexOf(after[k]);
      EXPECT_NEAR(a[0], cx, 1e-3);
      EXPECT_NEAR(a[1], 6 + 588 - 5 + 0.9 * sc, 1e-3);
    }
  }
  s.menu.Close();
}

TEST(Menu, PaintTexts) {
  VTrueType* font = TestFont();
  if (!font) GTEST_SKIP() << "DejaVuSans.ttf is not installed";
  Scene s;
  s.menu.font = font;
  s.menu.AddItem(VString("Copy"), VString("Ctrl+C"), Journal::Call, s.journal.Make("copy"));
  s.menu.AddItem(VString("Gone"), VString(), nullptr, nullptr);
  s.menu.AddCheckItem(VString("Scale"), VString("F2"), false, Journal::Call, nullptr);
  s.menu.OpenAt(10, 20);
  s.Move(20, 25);
  RecordingPainter p;
  s.menu.Paint(&p);
  const VTheme* th = VTheme::Current();
  const int w = s.menu.width;
  const int baseline = int(font->Ascent()) + (24 - int(font->Ascent() - font->Descent())) / 2;
  const int check = 24 * 2 / 5 + 4;
  struct Want {
    std::string text;
    double x, y;
    VColor colour;
  };
  auto shortcutX = [&](const char* t) { return double(10 + w - 12 - MeasureTextFallback(font, VString(t))); };
  const std::vector<Want> want = {
      {"Copy", 10 + 12 + check, double(20 + baseline), th->text},
      {"Ctrl+C", shortcutX("Ctrl+C"), double(20 + baseline), VColor{th->text.r, th->text.g, th->text.b, 0.78f}},
      {"Gone", 10 + 12 + check, double(44 + baseline), th->textDisabled},
      {"Scale", 10 + 12 + check, double(68 + baseline), th->text},
      {"F2", shortcutX("F2"), double(68 + baseline),
       VColor{th->textSecondary.r, th->textSecondary.g, th->textSecondary.b, 0.65f}},
  };
  std::vector<PaintCall> texts = p.Named("DrawText");
  ASSERT_EQ(texts.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(texts[i].text, want[i].text);
    EXPECT_EQ(texts[i].args[0], want[i].x);
    EXPECT_EQ(texts[i].args[1], want[i].y);
    EXPECT_EQ(Colour(texts[i], 2), Colour(want[i].colour));
    EXPECT_EQ(texts[i].ptr, font);
  }
}

TEST(Menu, SubmenuCyclesDoNotReopenAnOpenMenu) {
  Scene s;
  Menu other;
  s.top.AddChild(&other);
  s.journal.Watch(&other, "other");
  Fill(&s.menu, ">>", &s.journal);
  Fill(&other, ">", &s.journal);
  s.menu.items.items[0].submenu = &s.menu;
  s.menu.items.items[1].submenu = &other;
  other.items.items[0].submenu = &s.menu;
  s.menu.OpenAt(100, 100);
  EXPECT_TRUE(s.Move(110, 110));  // itself: stays a top-level menu
  EXPECT_FALSE(s.menu.openedAsSubmenu);
  EXPECT_EQ(s.menu.submenuIndex, -1);
  EXPECT_TRUE(s.Move(110, 130));  // other opens; its item leads back here
  ASSERT_TRUE(other.open);
  EXPECT_TRUE(s.Move(230, 130));
  EXPECT_EQ(other.hover, 0);
  EXPECT_EQ(other.submenuIndex, -1);
  EXPECT_TRUE(s.Key(27));
  EXPECT_FALSE(s.menu.open || other.open);
  EXPECT_EQ(s.journal.Joined(), "close:other close:menu");
  EXPECT_EQ(s.root.capture, nullptr);
}

// Random pointer, wheel and key input over a menu with two levels of
// submenus, where some items clear or reopen menus from their callbacks:
// the state stays consistent and nothing touches freed memory (ASan).
TEST(Menu, RandomInputKeepsTheStateConsistent) {
  Scene s;
  Menu sub, deep;
  s.top.AddChild(&sub);
  s.top.AddChild(&deep);
  struct Actions {
    Menu* top;
    Menu* deep;
    int calls = 0;
  } actions{&s.menu, &deep};
  auto reopen = [](void* d) {
    Actions* a = static_cast<Actions*>(d);
    a->calls++;
    a->top->OpenAt(300, 200);
  };
  auto clearDeep = [](void* d) {
    Actions* a = static_cast<Actions*>(d);
    a->calls++;
    a->deep->Clear();
    a->deep->AddItem(VString("again"), VString(), nullptr, nullptr);
  };
  for (int i = 0; i < 30; i++) {
    if (i % 7 == 3)
      s.menu.AddSeparator();
    else
      s.menu.AddItem(VString("item"), VString("F1"), i % 5 == 0 ? +reopen : nullptr, &actions);
  }
  s.menu.items.items[4].submenu = &sub;
  s.menu.items.items[12].submenu = &sub;
  for (int i = 0; i < 6; i++) sub.AddCheckItem(VString("sub"), VString(), i % 2 == 0, +clearDeep, &actions);
  sub.items.items[2].submenu = &deep;
  deep.AddItem(VString("deep"), VString(), +reopen, &actions);

  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const int keys[] = {13, 27, 32, 38, 40, 65};
  for (int step = 0; step < 20000; step++) {
    if (!s.menu.open && next(4) == 0) s.menu.OpenAt(int(next(800)), int(next(600)));
    const int x = int(next(820)) - 10, y = int(next(620)) - 10;
    switch (next(6)) {
      case 0:
      case 1: s.Move(x, y); break;
      case 2: s.Down(x, y, next(8) == 0 ? Button_Right : Button_Left); break;
      case 3: s.Send(MouseEvent(Event_MouseUp, x, y, Button_Left)); break;
      case 4: s.Wheel(x, y, (int(next(7)) - 3) * 120); break;
      default: s.Key(keys[next(6)]); break;
    }
    for (Menu* m : {&s.menu, &sub, &deep}) {
      ASSERT_GE(m->hover, -1);
      ASSERT_LT(m->hover, m->items.count);
      ASSERT_EQ(m->open, m->visible);
      ASSERT_GE(m->scrollOffset, 0);
      ASSERT_LE(m->scrollOffset, std::max(0, m->ContentHeight() - m->height));
      if (m->submenuIndex >= 0) {
        ASSERT_TRUE(m->open);
        ASSERT_LT(m->submenuIndex, m->items.count);
      }
    }
    ASSERT_EQ(s.root.capture == &s.menu, s.menu.open && !s.menu.openedAsSubmenu);
    ASSERT_TRUE(!sub.open || s.menu.open);
    ASSERT_TRUE(!deep.open || sub.open);
  }
  EXPECT_GT(actions.calls, 10);
  s.menu.Close();
}
