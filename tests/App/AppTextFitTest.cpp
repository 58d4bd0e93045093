// Every text the main window paints fits the box it belongs to, in both
// languages, at scales 1 and 2, in the default and the smallest window. The
// window is built in-process with the system's UI fonts (as the viewer loads
// them) and painted into a recording painter that measures with the GL
// painter's TextWidth; the table of texts and boxes comes from walking the
// widget tree, not from a list of pixels:
// - a widget's text lies inside the widget (a combo box's before its arrow,
//   the title bar's before its window buttons);
// - the sidebar's texts lie inside the sidebar and keep clear of its fields;
// - the canvas card's texts lie inside the card, left of its right margin;
// - the about panel's texts keep its side margins.
// In the default window nothing but the about panel's taglines needs
// cutting; where the window is too small, a cut text ends in "...".
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingPainter.h"
#include "VAllocator.h"
#include "VEdit.h"
#include "VGLRenderer.h"
#include "VGlobals.h"
#include "VLanguage.h"
#include "VListControls.h"
#include "VModalOverlay.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCBookmarks.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VNCUiTexts.h"
#include "VTexture.h"
#include "VTheme.h"
#include "VTitleBar.h"
#include "VTrueType.h"

using namespace tavrix;
using velmo::VString;
using velmo::VWidget;

namespace {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Records like RecordingPainter but measures text as the viewer's painter
// does (VGLRenderer::TextWidth needs the font only, no context).
class MeasuringPainter : public velmo_test::RecordingPainter {
 public:
  velmo::VGLRenderer renderer;
  int TextWidth(velmo::VTrueType* font, VString text) override {
    const int w = renderer.TextWidth(font, text);
    text.Release();
    return w;
  }
};

struct Box {
  int left, top, right, bottom;
};

struct Drawn {
  std::string owner;
  std::string text;
  int left, top, right, bottom;  // the text's line box
  Box box;                       // where it has to lie
  std::vector<Box> keepClear;    // widgets it must not touch
};

int Scale(float s, int v) { return int(float(v) * s + 0.5f); }

Box RectOf(const VWidget* w) {
  int x = 0, y = 0, ww = 0, hh = 0;
  w->GetAbsoluteRect(&x, &y, &ww, &hh);
  return Box{x, y, x + ww, y + hh};
}

std::string NameOf(const VWidget* w) {
  if (w == remoteCanvas) return "canvas card";
  if (w == sidebarPanel) return "sidebar";
  if (w == aboutPanel) return "about panel";
  if (w == hostKeyPanel) return "host-key panel";
  if (w == statusLabel) return "status label";
  if (w == infoLabel) return "info label";
  if (w == titleBar) return "title bar";
  if (w == authCombo) return "authentication box";
  if (w == depthCombo) return "colour box";
  if (w == bookmarkList) return "saved-host list";
  if (w == websiteLink) return "web-site link";
  const std::string type = const_cast<VWidget*>(w)->TypeName();
  return type.empty() ? "widget" : type;
}

// The box a widget's texts have to lie in, from the widget itself.
Box TextBoxOf(VWidget* w, float s) {
  Box b = RectOf(w);
  const std::string type = w->TypeName();
  if (w == remoteCanvas) {
    const VNCCanvas* c = remoteCanvas;
    return Box{c->cardX, c->cardY, c->cardX + c->cardWidth - Scale(s, 24), c->cardY + c->cardHeight};
  }
  if (w == aboutPanel) {
    b.left += Scale(s, 16);
    b.right -= Scale(s, 16);
  } else if (w == hostKeyPanel) {
    b.left += Scale(s, 24);
    b.right -= Scale(s, 24);
  } else if (type == "ComboBox") {
    b.right -= 20;  // the arrow starts 16 from the right edge
  } else if (type == "TitleBar") {
    b.right -= 3 * static_cast<velmo::TitleBar*>(w)->buttonWidth;
  }
  return b;
}

// Paints the visible tree under w the way VUIRoot does (own paint, children,
// after-children), recording each text with its owner's box. The logo views
// draw only a texture and need a GL context for it, so they are skipped.
void Walk(VWidget* w, MeasuringPainter& p, float s, std::vector<Drawn>& out) {
  if (!w || !w->visible || w == titleLogo || w == aboutLogo) return;
  const size_t first = p.calls.size();
  w->Paint(&p);
  for (size_t i = first; i < p.calls.size(); i++) {
    const velmo_test::PaintCall& c = p.calls[i];
    if (c.op != "DrawText") continue;
    auto* font = static_cast<velmo::VTrueType*>(const_cast<void*>(c.ptr));
    Drawn d;
    d.owner = NameOf(w);
    d.text = c.text;
    d.left = int(c.args[0]);
    d.right = d.left + p.TextWidth(font, VString(c.text.c_str()));
    const int baseline = int(c.args[1]);
    d.top = baseline - int(font->Ascent());
    d.bottom = baseline + int(-font->Descent() + 0.999f);
    d.box = TextBoxOf(w, s);
    if (w == sidebarPanel)
      for (int k = 0; k < w->children.count; k++)
        if (w->children.items[k]->visible) d.keepClear.push_back(RectOf(w->children.items[k]));
    out.push_back(d);
  }
  for (int k = 0; k < w->children.count; k++) Walk(w->children.items[k], p, s, out);
  w->PaintAfterChildren(&p);
}

std::string Describe(const Drawn& d) {
  std::ostringstream os;
  os << d.owner << " \"" << d.text << "\" spans x " << d.left << ".." << d.right << ", y " << d.top << ".."
     << d.bottom << "; its box is x " << d.box.left << ".." << d.box.right << ", y " << d.box.top << ".."
     << d.box.bottom;
  return os.str();
}

bool EndsWithDots(const std::string& t) { return t.size() >= 3 && t.compare(t.size() - 3, 3, "...") == 0; }

struct Fonts {
  velmo::VTrueType* ui = nullptr;
  velmo::VTrueType* small = nullptr;
  velmo::VTrueType* title = nullptr;
};

// The viewer's three fonts at a scale (body 16, body - 2, title 20), loaded
// once per scale and kept for the program's life.
const Fonts* FontsAt(float s) {
  static Fonts cache[2];
  static bool tried[2] = {false, false};
  const int i = s > 1.5f ? 1 : 0;
  if (!tried[i]) {
    tried[i] = true;
    const float sizes[3] = {16 * s, 14 * s, 20 * s};
    velmo::VTrueType** slots[3] = {&cache[i].ui, &cache[i].small, &cache[i].title};
    for (int k = 0; k < 3; k++) {
      auto* font = new velmo::VTrueType();
      if (!font->LoadSystemDefault(sizes[k])) {
        delete font;
        font = nullptr;
      }
      *slots[k] = font;
    }
  }
  const Fonts& f = cache[i];
  return f.ui && f.small && f.title ? &f : nullptr;
}

class AppTextFit : public ::testing::Test {
 protected:
  MeasuringPainter painter;
  velmo::VTexture badge;  // stands in for the uploaded badge: only its validity is read

  static void SetUpTestSuite() {
    velmo::RuntimeInit();
    velmo::RunStaticInitializers();
  }
  void SetUp() override {
    velmo::SetTranslationTable(kUiTexts, kUiTextCount);
    isDark = true;
    sidebarVisible = true;
    velmo::VTheme::SetCurrent(DarkTheme());
    uiRenderer = &painter.renderer;
    badge.name = 1;
    badgeTexture = &badge;
  }
  void TearDown() override {
    DestroyWidgetTree();
    badge.name = 0;
    badgeTexture = nullptr;
    uiRenderer = nullptr;
    uiFont = smallFont = titleFont = nullptr;
    uiScale = 1.0f;
    gSession->SetState(Session_Idle, VString());
    velmo::SetLanguage(velmo::Language_Auto);
  }

  // The window as main builds it: language, scale and fonts first, then the
  // tree, the layout and an empty form. False (with the test skipped or
  // failed) without the system fonts.
  bool Build(int language, float s, int w, int h) {
    const Fonts* fonts = FontsAt(s);
    if (!fonts) {
      EXPECT_FALSE(InCi()) << "the system UI fonts do not load";
      if (!InCi()) Skip();
      return false;
    }
    velmo::SetLanguage(language);
    uiScale = s;
    uiFont = fonts->ui;
    smallFont = fonts->small;
    titleFont = fonts->title;
    BuildWidgetTree(w, h);
    EXPECT_NE(rootWidget, nullptr);
    if (!rootWidget) return false;
    LayoutWindow(w, h);
    NewBookmarkForm();
    return true;
  }

  std::string cutTexts;  // what ExpectAllFit saw cut, for messages

  void Skip() { GTEST_SKIP() << "the system UI fonts do not load"; }

  std::vector<Drawn> Paint() {
    painter.Reset();
    painter.scale = uiScale;
    std::vector<Drawn> out;
    Walk(rootWidget, painter, uiScale, out);
    return out;
  }

  // Every recorded text inside its box and clear of the widgets it must not
  // touch (a gap of 4 scaled pixels); returns how many were cut with "...".
  int ExpectAllFit(const std::vector<Drawn>& drawn) {
    const int gap = Scale(uiScale, 4);
    int cut = 0;
    for (const Drawn& d : drawn) {
      if (d.text.empty()) continue;
      EXPECT_GE(d.left, d.box.left) << Describe(d);
      EXPECT_LE(d.right, d.box.right) << Describe(d);
      EXPECT_GE(d.top, d.box.top) << Describe(d);
      EXPECT_LE(d.bottom, d.box.bottom) << Describe(d);
      for (const Box& c : d.keepClear) {
        const bool sameRows = d.top < c.bottom && c.top < d.bottom;
        const bool clear = d.right + gap <= c.left || c.right + gap <= d.left;
        EXPECT_TRUE(!sameRows || clear) << Describe(d) << "; it touches a field at x " << c.left << ".." << c.right;
      }
      // The about panel keeps its design width and cuts its English
      // taglines; every other text has room in the default window.
      if (EndsWithDots(d.text) && d.owner != "about panel") {
        cut++;
        cutTexts += Describe(d) + "\n";
      }
    }
    return cut;
  }
};

struct Case {
  int language;
  float scale;
  int width, height;  // unscaled
};

std::string CaseName(const Case& c) {
  std::ostringstream os;
  os << (c.language == velmo::Language_English ? "English" : "Chinese") << " scale " << c.scale << " "
     << c.width << "x" << c.height;
  return os.str();
}

const Case kCases[] = {
    {velmo::Language_Chinese, 1.0f, 1320, 820}, {velmo::Language_English, 1.0f, 1320, 820},
    {velmo::Language_Chinese, 2.0f, 1320, 820}, {velmo::Language_English, 2.0f, 1320, 820},
    {velmo::Language_Chinese, 1.0f, 960, 640},  {velmo::Language_English, 1.0f, 960, 640},
    {velmo::Language_Chinese, 2.0f, 960, 640},  {velmo::Language_English, 2.0f, 960, 640},
};

TEST_F(AppTextFit, EveryTextFitsItsBoxInBothLanguagesAndScales) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    if (!Build(c.language, c.scale, Scale(c.scale, c.width), Scale(c.scale, c.height))) return;
    std::vector<Drawn> drawn = Paint();
    // The card, the field labels and the status line are all there.
    int card = 0, sidebar = 0, status = 0;
    for (const Drawn& d : drawn) {
      card += d.owner == "canvas card";
      sidebar += d.owner == "sidebar";
      status += d.owner == "status label";
    }
    EXPECT_EQ(card, 4);
    EXPECT_EQ(sidebar, 8);  // two headings, six labels
    EXPECT_EQ(status, 1);
    int cut = ExpectAllFit(drawn);

    aboutOverlay->visible = true;
    aboutOverlay->Layout();
    drawn = Paint();
    int about = 0;
    for (const Drawn& d : drawn) about += d.owner == "about panel";
    EXPECT_EQ(about, 4);  // title, version, two lines
    cut += ExpectAllFit(drawn);
    aboutOverlay->visible = false;

    // The host-key question: a long host pattern and the widest possible
    // fingerprint (never cut: on two lines) inside the card's margins.
    hostKeyPanel->pattern = VString("[build-server-07.example.internal]:2222");
    hostKeyPanel->fingerprint = VString("SHA256:WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    hostKeyOverlay->visible = true;
    hostKeyOverlay->Layout();
    drawn = Paint();
    int question = 0;
    std::string shownFingerprint;
    for (const Drawn& d : drawn) {
      question += d.owner == "host-key panel";
      if (d.owner == "host-key panel" && (d.text.rfind("SHA256:", 0) == 0 || d.text.rfind("WW", 0) == 0))
        shownFingerprint += d.text;
    }
    EXPECT_EQ(question, 5);  // title, explanation, host, fingerprint in two lines
    EXPECT_EQ(shownFingerprint, std::string(hostKeyPanel->fingerprint.Data()));
    cut += ExpectAllFit(drawn);
    hostKeyOverlay->visible = false;

    // The default window has room for every text whole (the about panel
    // aside).
    if (c.width == 1320) {
      EXPECT_EQ(cut, 0) << cutTexts;
    }
    cutTexts.clear();
    DestroyWidgetTree();
  }
}

// The specified sizes stay where the texts fit them: the Chinese labels fit
// the 44-pixel column; the wider English labels move the fields right by the
// same amount the fields lose; the card keeps at least its 480 and the about
// panel its 400.
TEST_F(AppTextFit, LabelColumnGrowsOnlyForWiderLabels) {
  for (const float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    if (!Build(velmo::Language_Chinese, s, Scale(s, 1320), Scale(s, 820))) return;
    const int u = Scale(s, 12), sw = Scale(s, 308);
    EXPECT_EQ(nameEdit->x, u + Scale(s, 44));
    EXPECT_EQ(nameEdit->width, Scale(s, 240));
    EXPECT_EQ(portEdit->x + portEdit->width, sw - u);
    EXPECT_EQ(aboutOverlay->panelWidth, Scale(s, 400));

    // A language change moves the column with the labels.
    velmo::SetLanguage(velmo::Language_English);
    RelabelWidgets();
    const int column = nameEdit->x - u;
    EXPECT_GT(column, Scale(s, 44));
    for (VWidget* field : {static_cast<VWidget*>(nameEdit), static_cast<VWidget*>(authCombo),
                           static_cast<VWidget*>(userEdit), static_cast<VWidget*>(depthCombo)}) {
      EXPECT_EQ(field->x, u + column);
      EXPECT_EQ(field->x + field->width, sw - u);
    }
    EXPECT_EQ(hostEdit->x, u + column);
    EXPECT_EQ(portEdit->x, sw - u - Scale(s, 64));
    EXPECT_EQ(passwordEdit->x + passwordEdit->width, showPasswordButton->x - Scale(s, 6));
    ExpectAllFit(Paint());
    EXPECT_GE(remoteCanvas->cardWidth, Scale(s, 480));
    EXPECT_EQ(aboutOverlay->panelWidth, Scale(s, 400));

    // Back in Chinese the column is the design's again.
    velmo::SetLanguage(velmo::Language_Chinese);
    RelabelWidgets();
    EXPECT_EQ(nameEdit->x, u + Scale(s, 44));
    DestroyWidgetTree();
  }
}

// Long texts from outside (a server's refusal, a saved host's name) are cut
// with "..." inside their boxes: the card's status line and the status row
// while a connection has failed, and a saved-host row.
TEST_F(AppTextFit, LongStatusAndHostTextsAreCutInsideTheirBoxes) {
  for (const float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    if (!Build(velmo::Language_English, s, Scale(s, 960), Scale(s, 640))) return;
    std::string reason = "Server rejected connection:";
    for (int i = 0; i < 20; i++) reason += " the remote desktop refused this client";
    gSession->SetState(Session_Failed, VString(reason.c_str()));
    statusLabel->text = VString(reason.c_str());
    infoLabel->text = VString(reason.c_str());
    Bookmark b;
    b.name = VString(reason.c_str());
    b.host = VString("host.example");
    gBookmarks->Upsert(b);
    RefreshSidebarList();

    const std::vector<Drawn> drawn = Paint();
    ExpectAllFit(drawn);
    int cutStatus = 0, cutRows = 0, cutCard = 0;
    for (const Drawn& d : drawn) {
      if (!EndsWithDots(d.text)) continue;
      cutStatus += d.owner == "status label" || d.owner == "info label";
      cutRows += d.owner == "saved-host list";
      cutCard += d.owner == "canvas card";
    }
    EXPECT_EQ(cutStatus, 2);
    EXPECT_EQ(cutRows, 1);
    EXPECT_GE(cutCard, 1);
    // The card grew as far as the canvas allows (16 on each side).
    EXPECT_EQ(remoteCanvas->cardWidth, remoteCanvas->width - Scale(s, 32));
    while (gBookmarks->Count() > 0) gBookmarks->Remove(0);
    DestroyWidgetTree();
  }
}

}  // namespace
