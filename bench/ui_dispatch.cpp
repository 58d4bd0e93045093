// Routing mouse moves through a 1,000-widget tree (10 panels of 100 buttons)
// against a plain walk that tests every widget's rectangle for the same
// points. The walk only finds the widget; dispatching also moves the hover,
// sets the flags and bubbles the event, so the ratio is conservative.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "VUIEvent.h"
#include "VUIRoot.h"
#include "VWidget.h"

using namespace velmo;

namespace {

constexpr int kPanels = 10;
constexpr int kButtonsPerPanel = 100;
constexpr int kPoints = 4096;

struct Tree {
  VUIRoot root;
  VWidget top;
  VWidget panels[kPanels];
  std::vector<std::unique_ptr<Button>> buttons;
  std::vector<std::pair<int, int>> points;

  Tree() {
    top.SetBounds(0, 0, 1000, 1000);
    for (int p = 0; p < kPanels; p++) {
      panels[p].SetBounds(0, p * 100, 1000, 100);
      top.AddChild(&panels[p]);
      for (int b = 0; b < kButtonsPerPanel; b++) {
        buttons.push_back(std::make_unique<Button>());
        // 20 columns of 50 px and 5 rows of 20 px, a 2-px gap on each side.
        buttons.back()->SetBounds((b % 20) * 50 + 2, (b / 20) * 20 + 2, 46, 16);
        panels[p].AddChild(buttons.back().get());
      }
    }
    root.SetRoot(&top);
    std::mt19937 rng(7);
    for (int i = 0; i < kPoints; i++) points.push_back({int(rng() % 1000), int(rng() % 1000)});
  }
};

Tree& SharedTree() {
  static Tree* tree = new Tree;
  return *tree;
}

// The reference: visit every widget, keeping the last (topmost) whose
// absolute rectangle holds the point.
const VWidget* WalkAll(const VWidget* w, int ox, int oy, int x, int y, const VWidget* found) {
  const int ax = ox + w->x, ay = oy + w->y;
  if (x >= ax && y >= ay && x < ax + w->width && y < ay + w->height) found = w;
  for (int i = 0; i < w->children.count; i++)
    found = WalkAll(w->children.items[i], ax - w->scrollX, ay - w->scrollY, x, y, found);
  return found;
}

void BM_DispatchMouseMove(benchmark::State& state) {
  Tree& t = SharedTree();
  VUIEvent e;
  e.type = Event_MouseMove;
  size_t i = 0;
  for (auto _ : state) {
    e.x = t.points[i].first;
    e.y = t.points[i].second;
    i = (i + 1) % t.points.size();
    benchmark::DoNotOptimize(t.root.DispatchEvent(e));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DispatchMouseMove);

void BM_RectangleWalk(benchmark::State& state) {
  Tree& t = SharedTree();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = t.points[i];
    i = (i + 1) % t.points.size();
    benchmark::DoNotOptimize(WalkAll(&t.top, 0, 0, p.first, p.second, nullptr));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RectangleWalk);

}  // namespace

BENCHMARK_MAIN();
