// End to end: a small widget tree in a real window, painted with the GL
// painter and driven with real input (xdotool) on an X server. Natively the
// test starts an X server of its own, so no other test's input can
// interfere; the Windows build runs under wine on the display wine was
// started with, on request (VELMO_WINE_XINPUT=1) as the window tests hold
// that display one at a time, and starts xdotool through the Linux shell.
// Time for the tooltip comes from the test clock, so nothing here waits on
// the wall clock except for input to arrive (bounded).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "UnixHost.h"
#include "VBytes.h"
#include "VGLContext.h"
#include "VGLPainter.h"
#include "VGLRenderer.h"
#include "VOsLayer.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIRoot.h"
#include "VUIWindow.h"
#include "VWidget.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace velmo;

namespace {

#ifdef _WIN32
// wine's windows live on the display it was started with.
struct OwnXServer {
  bool ok = false;
  const char* skip = nullptr;
  OwnXServer() {
    if (!getenv("DISPLAY")) {
      skip = "no X display (DISPLAY unset)";
    } else if (!getenv("VELMO_WINE_XINPUT")) {
      skip = "set VELMO_WINE_XINPUT=1 to run on an otherwise idle display";
    } else {
      ok = true;
    }
  }
};
constexpr uint32_t kWindowFlags = WindowFlag_Borderless;
int ProcessId() { return int(GetCurrentProcessId()); }
#else
// Starts "Xvfb -displayfd" and points DISPLAY at it; stops it by its id.
struct OwnXServer {
  pid_t pid = -1;
  bool ok = false;
  const char* skip = "no Xvfb to run the demo on";
  OwnXServer() {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    size_t got = 0;
    while (got < sizeof buf - 1) {
      const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
      if (n <= 0) break;
      got += size_t(n);
      if (buf[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got == 0) return;
    const std::string display = ":" + std::to_string(std::atoi(buf));
    setenv("DISPLAY", display.c_str(), 1);
    ok = true;
  }
  ~OwnXServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};
constexpr uint32_t kWindowFlags = 0;
int ProcessId() { return int(getpid()); }
#endif

constexpr int kW = 420, kH = 300;

// A widget that accepts drops and records them.
class DropTarget : public VWidget {
 public:
  std::vector<std::string> drops;
  bool OnDrop(VString text, int, int) override {
    drops.emplace_back(text.Data(), size_t(text.Length()));
    text.Release();
    return true;
  }
  void Paint(VPainter* p) override {
    int x, y;
    GetAbsoluteRect(&x, &y, nullptr, nullptr);
    p->FillRect(x, y, width, height, VColor{0.2f, 0.5f, 0.2f, 1});
  }
};

// A widget that offers a text to drag.
class DragSource : public VWidget {
 public:
  VString DragText() override { return VString("dragged text"); }
  void Paint(VPainter* p) override {
    int x, y;
    GetAbsoluteRect(&x, &y, nullptr, nullptr);
    p->FillRect(x, y, width, height, VColor{0.5f, 0.2f, 0.2f, 1});
  }
};

class Panel : public VWidget {
 public:
  void Paint(VPainter* p) override {
    const VColor& bg = VTheme::Current()->windowBackground;
    p->FillRect(0, 0, width, height, bg);
  }
};

struct Demo {
  VUIWindow window;
  VGLContext context;
  VGLRenderer renderer;
  VGLPainter painter{nullptr};
  VTrueType font;
  VUIRoot root;
  Panel top;
  Label label;
  Button ok, cancel;
  VWidget tipped;
  DragSource source;
  DropTarget target;
  int okClicks = 0, cancelClicks = 0;
  uint64_t now = 50000;
  bool ready = false;
  std::vector<uint8_t> frame;
  const std::string title = "widget demo " + std::to_string(ProcessId());
  std::string wid;  // the X window

  static void OnOk(void* user, const VUIEvent&) { static_cast<Demo*>(user)->okClicks++; }
  static void OnCancel(void* user, const VUIEvent&) { static_cast<Demo*>(user)->cancelClicks++; }

  Demo() {
    OsTestSetMonotonicMs(now);
    if (!window.Create(VString(title.c_str()), kW, kH, kWindowFlags)) return;
    window.Show();
    context.wantCoreProfile = 1;
    if (!context.Create(&window)) return;
    if (!renderer.Init(&window, &context)) return;
    renderer.SetFrameCapture(true);
    painter.renderer = &renderer;
    const bool haveFont = font.LoadSystemDefault(16);
    top.SetBounds(0, 0, kW, kH);
    label.SetBounds(20, 10, 200, 24);
    label.text = "Widgets";
    ok.SetBounds(20, 50, 100, 32);
    ok.text = "OK";
    cancel.SetBounds(140, 50, 100, 32);
    cancel.text = "Cancel";
    if (haveFont) label.font = ok.font = cancel.font = root.font = &font;
    ok.SetOnClick(&OnOk, this);
    cancel.SetOnClick(&OnCancel, this);
    tipped.SetBounds(20, 110, 120, 30);
    tipped.tooltip = "A helpful tip";
    source.SetBounds(20, 180, 60, 40);
    source.dragSource = true;
    target.SetBounds(82, 180, 80, 40);
    target.dropTarget = true;
    VWidget* kids[] = {&label, &ok, &cancel, &tipped, &source, &target};
    for (VWidget* k : kids) top.AddChild(k);
    root.SetRoot(&top);
    root.window = &window;
    ready = true;
    Pump(200);
  }
  ~Demo() {
    OsTestSetMonotonicMs(0);
    root.SetRoot(nullptr);
    renderer.Release();
    context.Release();
    window.Destroy();
  }

  // Dispatches the queued events, paints a frame, and repeats until done()
  // holds or about rounds * 10 ms have passed.
  bool PumpUntil(const std::function<bool()>& done, int rounds = 300) {
    for (int i = 0; i < rounds; i++) {
      window.WaitEvents(10);
      VUIEvent e;
      while (window.PollEvent(&e)) root.DispatchEvent(e);
      root.UpdateTooltip(int64_t(now));
      Paint();
      if (done && done()) return true;
    }
    return !done;
  }
  void Pump(int rounds) { PumpUntil(nullptr, rounds / 10 + 1); }
  void Paint() {
    const VColor& bg = VTheme::Current()->windowBackground;
    renderer.BeginFrame();
    renderer.Clear(bg.r, bg.g, bg.b, 1);
    root.Paint(&painter);
    renderer.EndFrame();
    VBytes bytes;
    int w = 0, h = 0;
    if (renderer.GetCapturedFrame(&bytes, &w, &h) && w == kW && h == kH) {
      const uint8_t* p = static_cast<const uint8_t*>(bytes.Data());
      frame.assign(p, p + size_t(w) * size_t(h) * 4);
    }
  }
  const uint8_t* Pixel(int x, int y) const { return &frame[(size_t(y) * kW + size_t(x)) * 4]; }

  // ---- input ----
  static bool Xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* display = getenv("DISPLAY");
    int code = -1;
    std::string got = unixhost::Capture(argv, display ? display : "", &code);
    if (out) *out = got;
    return code == 0;
  }
  static bool HaveInput() { return unixhost::HaveProgram("/usr/bin/xdotool"); }
  // Finds the window on the X server and gives it the pointer and keyboard.
  bool Attach() {
#ifdef _WIN32
    std::string out;
    if (!Xdotool({"search", "--sync", "--name", "^" + title + "$"}, &out)) return false;
    wid = out.substr(0, out.find('\n'));
    if (wid.empty()) return false;
    Xdotool({"windowraise", wid, "windowfocus", "--sync", wid});
#else
    wid = std::to_string(reinterpret_cast<uintptr_t>(window.GetHwnd()));
#endif
    Pump(100);
    return true;
  }
  // On the shared display a window of a test from another area may come up
  // in between: the demo's window is raised (and focused for keys) first.
  void Move(int x, int y) {
    std::vector<std::string> args = {"mousemove", "--sync", "--window", wid, std::to_string(x), std::to_string(y)};
#ifdef _WIN32
    args.insert(args.begin(), {"windowraise", wid});
#endif
    Xdotool(args);
  }
  void Press(bool down) { Xdotool({down ? "mousedown" : "mouseup", "1"}); }
  void Tab() {
#ifdef _WIN32
    Xdotool({"windowraise", wid, "windowfocus", "--sync", wid, "key", "Tab"});
#else
    Xdotool({"key", "Tab"});
#endif
  }
  // Each press comes a second later on the test clock, and callers press at
  // distinct points, so no two presses pair up as a double click.
  void Click(int x, int y) {
    now += 1000;
    OsTestSetMonotonicMs(now);
    Move(x, y);
    PumpUntil([&] { return root.hover != nullptr && root.mouseX == x && root.mouseY == y; });
    Press(true);
    PumpUntil([&] { return root.pressed != nullptr; }, 100);
    Press(false);
    PumpUntil([&] { return root.pressed == nullptr; }, 100);
  }
};

bool Near(const uint8_t* px, const VColor& c, int tolerance) {
  const double want[3] = {c.r * 255.0, c.g * 255.0, c.b * 255.0};
  for (int k = 0; k < 3; k++)
    if (std::abs(px[k] - want[k]) > tolerance) return false;
  return true;
}

}  // namespace

// One server for the whole process: the window layer keeps its one X
// connection until the process ends, so a repeated run (--gtest_repeat) must
// find the same server; it is stopped when the process exits.
OwnXServer& Server() {
  static OwnXServer server;
  return server;
}

TEST(UIDemo, ClicksCaptureFocusTooltipAndDrag) {
  OwnXServer& server = Server();
  if (!server.ok) GTEST_SKIP() << server.skip;
  if (!Demo::HaveInput()) GTEST_SKIP() << "xdotool is not installed";
  Demo d;
  ASSERT_TRUE(d.ready) << d.window.GetLastError().Data();
  ASSERT_TRUE(d.Attach());

  // A click calls the callback once.
  d.Click(60, 66);
  EXPECT_EQ(d.okClicks, 1);
  EXPECT_EQ(d.root.focus, &d.ok);

  // Press, drag out of the window, release: nothing is called and nothing
  // stays pressed or captured; the next click works.
  d.Move(160, 66);
  d.PumpUntil([&] { return d.root.hover == &d.cancel; });
  d.Press(true);
  d.PumpUntil([&] { return d.root.pressed == &d.cancel; });
  d.Move(kW + 150, 66);
  d.PumpUntil([&] { return d.root.mouseX > kW; }, 100);
  d.Press(false);
  d.PumpUntil([&] { return d.root.pressed == nullptr; });
  EXPECT_EQ(d.cancelClicks, 0);
  EXPECT_EQ(d.root.capture, nullptr);
  EXPECT_EQ(d.cancel.flags & WidgetFlag_Pressed, 0);
  d.Click(210, 70);
  EXPECT_EQ(d.cancelClicks, 1);

  // Tab moves the focus ring from Cancel to OK (the only focusable widgets),
  // and the ring's accent shows in the read-back.
  d.Tab();
  ASSERT_TRUE(d.PumpUntil([&] { return d.root.focus == &d.ok; }));
  const VColor accent = VTheme::Current()->accent;
  const VColor bg = VTheme::Current()->windowBackground;
  const VColor ring{accent.r * 0.85f + bg.r * 0.15f, accent.g * 0.85f + bg.g * 0.15f,
                    accent.b * 0.85f + bg.b * 0.15f, 1};
  d.Paint();
  ASSERT_FALSE(d.frame.empty());
  EXPECT_TRUE(Near(d.Pixel(70, 49), ring, 3));   // above OK (20, 50, 100, 32)
  EXPECT_TRUE(Near(d.Pixel(18, 66), ring, 3));   // left of it
  EXPECT_FALSE(Near(d.Pixel(190, 49), ring, 3));  // none around Cancel any more

  // Hovering past 400 ms (test clock) shows the tooltip below the widget.
  d.Move(60, 125);
  ASSERT_TRUE(d.PumpUntil([&] { return d.root.hover == &d.tipped; }));
  d.now += 450;
  OsTestSetMonotonicMs(d.now);
  d.PumpUntil([&] { return d.root.tooltipWidget == &d.tipped; }, 50);
  ASSERT_EQ(d.root.tooltipWidget, &d.tipped);
  d.Paint();
  // The box is centred below the widget (20, 110, 120, 30): its middle
  // column, a few pixels below the top edge at 110 + 30 + S(6).
  const VTheme* theme = VTheme::Current();
  const VColor& fill = theme->palette[3].a > 0 ? theme->palette[3] : theme->popupFill;
  const int boxW = MeasureTextFallback(d.root.font, d.tipped.tooltip) + 20;
  const int boxX = 20 + (120 - boxW) / 2;
  EXPECT_TRUE(Near(d.Pixel(boxX + 3, 150), fill, 3));  // inside the border, left of the text
  EXPECT_FALSE(Near(d.Pixel(boxX + 3, 150), bg, 1));

  // A 20-pixel drag from the source onto the target drops the text.
  d.Move(50, 200);
  d.PumpUntil([&] { return d.root.hover == &d.source; });
  d.Press(true);
  d.PumpUntil([&] { return d.root.dragArmed; }, 100);
  d.Move(60, 200);
  d.Move(70, 200);
  d.Move(90, 200);  // 20 px right of the press, inside the target
  d.PumpUntil([&] { return d.root.dragStarted && d.root.mouseX == 90; }, 100);
  d.Press(false);
  ASSERT_TRUE(d.PumpUntil([&] { return !d.target.drops.empty(); }));
  EXPECT_EQ(d.target.drops, std::vector<std::string>{"dragged text"});
  EXPECT_EQ(d.okClicks, 1);
  EXPECT_EQ(d.cancelClicks, 1);
}
