// A widget for routing tests: logs every event it receives (into a log that
// outlives it), and answers the routing questions from plain members.
#pragma once
#include <string>
#include <vector>

#include "VOsLayer.h"
#include "VPainter.h"
#include "VUIEvent.h"
#include "VWidget.h"

namespace velmo_test {

struct EventRecord {
  int widget;  // id of the receiving widget
  int type;
  int x, y, button;
  std::string text;
};

struct EventLog {
  std::vector<EventRecord> records;
  std::vector<EventRecord> For(int id) const {
    std::vector<EventRecord> out;
    for (const EventRecord& r : records)
      if (r.widget == id) out.push_back(r);
    return out;
  }
  std::vector<EventRecord> OfType(int type) const {
    std::vector<EventRecord> out;
    for (const EventRecord& r : records)
      if (r.type == type) out.push_back(r);
    return out;
  }
  void Clear() { records.clear(); }
};

class RecordingWidget : public velmo::VWidget {
 public:
  RecordingWidget(EventLog* log, int id) : log(log), id(id) {}

  EventLog* log;
  int id;
  bool focusable = false;
  bool captures = false;
  bool hitTestable = true;
  bool handles = false;       // HandleEvent answers true
  int cursor = 0;
  bool caret = false;         // GetCaretRect answers (caretX, caretY, caretH)
  int caretX = 0, caretY = 0, caretH = 0;
  std::string dragText;
  std::vector<std::pair<std::string, std::pair<int, int>>> drops;
  // Painting: logs "name" into paintLog (when set) for each pass.
  std::vector<std::string>* paintLog = nullptr;
  bool clipInPaint = false;   // PushClip in Paint, PopClip after the children

  bool IsFocusable() override { return focusable && IsEnabled(); }
  bool CapturesMouse() override { return captures; }
  bool IsHitTestable() override { return hitTestable; }
  const char* TypeName() override { return "Recording"; }
  int CursorKind() override { return cursor; }
  bool GetCaretRect(int* x_, int* y_, int* h_) override {
    if (!caret) return false;
    *x_ = caretX, *y_ = caretY, *h_ = caretH;
    return true;
  }
  velmo::VString DragText() override { return velmo::VString(dragText.c_str()); }
  bool OnDrop(velmo::VString text, int dx, int dy) override {
    drops.push_back({std::string(text.Data(), size_t(text.Length())), {dx, dy}});
    text.Release();
    return true;
  }
  bool HandleEvent(const velmo::VUIEvent& e) override {
    log->records.push_back(
        {id, e.type, e.x, e.y, e.button, std::string(e.text.Data(), size_t(e.text.Length()))});
    return handles;
  }
  void Paint(velmo::VPainter* p) override {
    if (paintLog) paintLog->push_back("paint " + std::to_string(id));
    if (clipInPaint) {
      int ax, ay;
      GetAbsoluteRect(&ax, &ay, nullptr, nullptr);
      p->PushClip(ax, ay, width, height);
    }
  }
  void PaintAfterChildren(velmo::VPainter* p) override {
    if (paintLog) paintLog->push_back("after " + std::to_string(id));
    if (clipInPaint) p->PopClip();
  }
  void PaintOverlay(velmo::VPainter*) override {
    if (paintLog) paintLog->push_back("overlay " + std::to_string(id));
  }
};

// Sets the test clock for the lifetime of the object; restores the real one.
struct TestClock {
  explicit TestClock(uint64_t ms) { velmo::OsTestSetMonotonicMs(ms); }
  void Set(uint64_t ms) { velmo::OsTestSetMonotonicMs(ms); }
  ~TestClock() { velmo::OsTestSetMonotonicMs(0); }
};

inline velmo::VUIEvent MouseEvent(int type, int x, int y, int button, int modifiers = 0) {
  velmo::VUIEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  e.modifiers = modifiers;
  return e;
}

inline velmo::VUIEvent KeyEvent(int type, int vk, int modifiers = 0) {
  velmo::VUIEvent e;
  e.type = type;
  e.button = vk;
  e.modifiers = modifiers;
  return e;
}

}  // namespace velmo_test
