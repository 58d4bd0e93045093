// The built viewer against a real TigerVNC Xvnc on a loopback port, driven
// as a user drives it: a host typed into the form, keys typed into the
// canvas, clipboard text set with xclip, the about panel's link clicked.
// An upload's host-key question is answered on the window's card, with
// sshd on port 22 of a private network namespace.
// Oracles are outside the viewer: the server's own log and screen, a remote
// xterm's output file, xclip on either display, a Python listener that
// records every connection it accepts, and a browser stand-in that records
// the address it was asked to open. Every run uses a copy of the program
// with its own HOME, XDG_CONFIG_HOME and TMPDIR on an Xvfb of its own.
// velmo-test-timeout: 1500
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "../Remote/SshTestPeer.h"
#include "UnixHost.h"
#include "ViewerLoopCounts.h"
#include "WireBytes.h"

namespace {

using unixhost::Capture;
using unixhost::Child;
using unixhost::NowMs;
using unixhost::Quote;
using unixhost::ReadFile;
using unixhost::SleepMs;
using unixhost::WaitUntil;
using unixhost::WriteFile;

std::string Sh(const std::string& script) {
  std::string out = unixhost::Shell(script);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The temporary files of uploads of name in folder, as the viewer names
// them: ".<name>.<12 of [a-z0-9]>.tavrix-part".
std::vector<std::string> UploadParts(const std::string& folder, const std::string& name) {
  std::vector<std::string> out;
  const std::string head = "." + name + ".", tail = ".tavrix-part";
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string file = e->d_name;
    if (file.size() != head.size() + 12 + tail.size() || file.compare(0, head.size(), head) != 0 ||
        file.compare(file.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    bool random = true;
    for (size_t i = head.size(); i < head.size() + 12; ++i)
      random = random && ((file[i] >= 'a' && file[i] <= 'z') || (file[i] >= '0' && file[i] <= '9'));
    if (random) out.push_back(folder + "/" + file);
  }
  closedir(d);
  return out;
}

bool Have(const char* program) { return Sh(std::string("command -v ") + program + " >/dev/null 2>&1 && echo y") == "y"; }

// Skips with the reason outside CI. With CI=true the machine is set up for
// these tests (root, Xvfb, the programs of tools/deps.sh), so a missing part
// fails the test instead of letting it pass unseen.
#define VIEWER_REQUIRE(ok, why)           \
  do {                                    \
    if (!(ok)) {                          \
      if (sshtest::InCi()) FAIL() << why; \
      GTEST_SKIP() << why;                \
    }                                     \
  } while (0)

// Xvfb for the viewer (-displayfd); DISPLAY points at it.
struct ViewerDisplay {
  Child xvfb;
  std::string display;
  bool Start(const std::string& dir) {
    display = unixhost::StartXServer(xvfb, {"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, dir);
    if (display.empty()) return false;
    setenv("DISPLAY", display.c_str(), 1);
    return true;
  }
};

ViewerDisplay* gViewerDisplay = nullptr;
std::string gRoot;  // scratch folder of this program

// A fresh folder with a copy of the program, a home, a configuration folder
// and a temporary folder of its own.
struct Sandbox {
  std::string dir;
  Sandbox() {
    dir = unixhost::TempDir("tavrix-viewer");
    if (dir.empty()) return;
    Sh("mkdir -p " + Quote(dir + "/home") + " " + Quote(dir + "/xdg") + " " + Quote(dir + "/tmp") + " && cp " +
       Quote(std::string(VELMO_BINARY_DIR) + "/tavrix") + " " + Quote(dir + "/tavrix"));
  }
  ~Sandbox() { unixhost::RemoveTree(dir); }
  std::string Bookmarks() const { return dir + "/xdg/Corvane/TAVRIX/tavrix_bookmarks.json"; }
  std::string Log() const { return ReadFile(dir + "/log.txt"); }
  // The viewer's main-loop counts (ViewerLoopCounts.h).
  std::string CountsFile() const { return dir + "/loop-counts.txt"; }
  // The viewer with this sandbox's environment plus extra NAME=value pairs.
  bool Start(Child& viewer, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    unlink(CountsFile().c_str());
    std::string cmd = "HOME=" + Quote(dir + "/home") + " XDG_CONFIG_HOME=" + Quote(dir + "/xdg") +
                      " TMPDIR=" + Quote(dir + "/tmp") + " ASAN_OPTIONS=detect_leaks=0 " +
                      viewercounts::kVariable + "=" + Quote(CountsFile());
    for (const std::string& e : env) cmd += " " + Quote(e);
    cmd += " " + Quote(dir + "/tavrix");
    for (const std::string& a : args) cmd += " " + Quote(a);
    viewer.Stop();
    viewer.pid = unixhost::Spawn("sh -c " + Quote("exec env " + cmd + " 2>&1"), "", dir + "/log.txt");
    return viewer.pid > 0;
  }
};

std::string FindViewerWindow() {
  return Sh("timeout 60 xdotool search --sync --onlyvisible --name 'VNC / RDP' 2>/dev/null | head -n 1");
}

// The viewer's window, mapped and painted (its form ready for input).
std::string ShownViewerWindow(const Sandbox& box) {
  const std::string wid = FindViewerWindow();
  if (wid.empty() || !viewercounts::PaintedAgain(box.CountsFile())) return "";
  return wid;
}

// Whether something listens on 127.0.0.1:port (read from /proc, so no
// connection reaches the server).
bool Listening(int port) {
  char want[32];
  snprintf(want, sizeof want, "0100007F:%04X", port);
  std::istringstream lines(ReadFile("/proc/net/tcp"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    f >> sl >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

int FreePort() {
  const std::string p = Sh("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
                           "print(s.getsockname()[1])'");
  return atoi(p.c_str());
}

// TigerVNC's Xvnc at 800x600 without authentication on 127.0.0.1:port; its
// log (level 100) is appended to log.
struct Xvnc {
  Child proc;
  std::string display, log;
  int port = 0;
  // On a free display of its own.
  bool Start(const std::string& dir, int rfbPort) {
    port = rfbPort;
    log = dir + "/xvnc.log";
    const std::string numberFile = dir + "/xvnc-display-" + std::to_string(NowMs());
    const std::string cmd = "exec Xvnc -displayfd 3 3>" + Quote(numberFile) + " -geometry 800x600 -rfbport " +
                            std::to_string(port) +
                            " -interface 127.0.0.1 -SecurityTypes None -nolisten tcp -Log '*:stderr:100' 2>>" +
                            Quote(log);
    if (!proc.Start({"sh", "-c", cmd})) return false;
    display.clear();
    if (!WaitUntil([&] {
          const std::string s = ReadFile(numberFile);
          if (s.find('\n') == std::string::npos) return false;
          display = ":" + s.substr(0, s.find('\n'));
          return true;
        }, 30000))
      return false;
    return WaitUntil([&] { return Listening(port); }, 30000);
  }
  void Stop() { proc.Stop(); }
  // RFB clients that got as far as sending their pixel format.
  int Clients() const {
    const std::string text = ReadFile(log);
    int n = 0;
    for (size_t i = 0; (i = text.find("Client pixel format", i)) != std::string::npos; ++i) ++n;
    return n;
  }
};

// An RGB screen image from xwd -root (24- or 32-bit TrueColor ZPixmap).
struct Screen {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

int Shift(uint32_t m) {
  int s = 0;
  while (m && !(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}

bool GrabRoot(const std::string& display, Screen& out) {
  int code = -1;
  const std::string d = Capture({"xwd", "-root", "-silent"}, display, &code);
  if (d.size() < 100) {
    fprintf(stderr, "xwd on %s: exit %d, %zu bytes\n", display.c_str(), code, d.size());
    return false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(d.data());
  const uint32_t header = wire::GetBe32(p), w = wire::GetBe32(p + 16), h = wire::GetBe32(p + 20),
                 order = wire::GetBe32(p + 28), bpp = wire::GetBe32(p + 44), bpl = wire::GetBe32(p + 48),
                 rm = wire::GetBe32(p + 56), gm = wire::GetBe32(p + 60), bm = wire::GetBe32(p + 64),
                 ncolors = wire::GetBe32(p + 76);
  const size_t off = size_t(header) + size_t(ncolors) * 12;
  if ((bpp != 24 && bpp != 32) || w == 0 || h == 0 || w > 8192 || h > 8192 || bpl < w * (bpp / 8) || d.size() < off + size_t(bpl) * h) {
    fprintf(stderr, "xwd on %s: %zu bytes, %ux%u, %u bits, %u a line\n", display.c_str(), d.size(), w, h, bpp, bpl);
    return false;
  }
  out.width = int(w);
  out.height = int(h);
  out.px.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Packed 3-byte pixels (rows still padded to the server's stride) or
      // 4-byte pixels.
      const uint8_t* q = p + off + size_t(y) * bpl + size_t(x) * (bpp / 8);
      uint32_t v = 0;
      for (uint32_t k = 0; k < bpp / 8; ++k)
        v |= order == 0 ? uint32_t(q[k]) << (8 * k) : uint32_t(q[k]) << (8 * (bpp / 8 - 1 - k));
      uint8_t* o = &out.px[(size_t(y) * w + x) * 3];
      o[0] = uint8_t((v & rm) >> Shift(rm));
      o[1] = uint8_t((v & gm) >> Shift(gm));
      o[2] = uint8_t((v & bm) >> Shift(bm));
    }
  return true;
}

// Pixels of the viewer's window within +-3 of (r, g, b).
int CountInWindow(const std::string& wid, int r, int g, int b) {
  const std::string geometry = Sh("xdotool getwindowgeometry --shell " + wid);
  int x = 0, y = 0, w = 0, h = 0;
  std::istringstream lines(geometry);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("X=", 0) == 0) x = atoi(line.c_str() + 2);
    if (line.rfind("Y=", 0) == 0) y = atoi(line.c_str() + 2);
    if (line.rfind("WIDTH=", 0) == 0) w = atoi(line.c_str() + 6);
    if (line.rfind("HEIGHT=", 0) == 0) h = atoi(line.c_str() + 7);
  }
  Screen s;
  if (!GrabRoot(gViewerDisplay->display, s)) return -1;
  int n = 0;
  for (int yy = y > 0 ? y : 0; yy < y + h && yy < s.height; ++yy)
    for (int xx = x > 0 ? x : 0; xx < x + w && xx < s.width; ++xx) {
      const uint8_t* q = &s.px[(size_t(yy) * size_t(s.width) + size_t(xx)) * 3];
      if (abs(q[0] - r) <= 3 && abs(q[1] - g) <= 3 && abs(q[2] - b) <= 3) ++n;
    }
  return n;
}

// Moves the pointer over the window for ms milliseconds, so the viewer's
// main loop keeps turning whether or not it would wake by itself.
void MovePointerOver(const std::string& wid, int ms) {
  const uint64_t end = NowMs() + uint64_t(ms);
  for (int i = 0; NowMs() < end; ++i) {
    Sh("xdotool mousemove --window " + wid + " " + std::to_string(700 + i % 40) + " 300");
    SleepMs(200);
  }
}

// The remote desktop's whole 800x600 root drawn in one colour shows as at
// least this many pixels of it in the viewer, whatever the zoom.
constexpr int kPictureShown = 100000;
// A 140x50 xterm fills most of the 800x600 remote screen with white.
constexpr int kXtermShown = 50000;

class ViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    VIEWER_REQUIRE(gViewerDisplay, "no Xvfb");
    for (const char* p : {"Xvnc", "xdotool", "xwd", "xsetroot", "python3"})
      VIEWER_REQUIRE(Have(p), "missing " << p);
    VIEWER_REQUIRE(access((std::string(VELMO_BINARY_DIR) + "/tavrix").c_str(), X_OK) == 0, "the viewer is not built");
    ASSERT_FALSE(box_.dir.empty());
  }

  // Types host and port into the form of a fresh window (the host field has
  // the focus) and presses Enter.
  void ConnectFromForm(const std::string& wid, int port) {
    Sh("xdotool windowfocus --sync " + wid + "; xdotool type --delay 20 127.0.0.1; xdotool key Tab ctrl+a; "
       "xdotool type --delay 20 " + std::to_string(port) + "; xdotool key Return");
  }

  // Connected from the form: the host is saved and the remote root (filled
  // with colour) shows in the window.
  void ExpectSavedAndShown(const std::string& wid, const Xvnc& server, const char* colour, int r, int g, int b) {
    Sh("DISPLAY=" + server.display + " xsetroot -solid " + Quote(colour));
    EXPECT_TRUE(WaitUntil([&] {
      const std::string saved = ReadFile(box_.Bookmarks());
      return saved.find("127.0.0.1") != std::string::npos &&
             saved.find(std::to_string(server.port)) != std::string::npos;
    }, 15000)) << ReadFile(box_.Bookmarks()) << box_.Log();
    EXPECT_TRUE(WaitUntil([&] { return CountInWindow(wid, r, g, b) >= kPictureShown; }, 15000))
        << CountInWindow(wid, r, g, b) << " pixels of " << colour << "\n"
        << box_.Log();
  }

  Sandbox box_;
};

TEST_F(ViewerWindow, DroppedConnectionComesBackWhenTheServerReturns) {
  Xvnc server;
  ASSERT_TRUE(server.Start(box_.dir, FreePort())) << ReadFile(server.log);
  Child viewer;
  ASSERT_TRUE(box_.Start(viewer, {}));
  const std::string wid = ShownViewerWindow(box_);
  ASSERT_FALSE(wid.empty()) << box_.Log();
  ConnectFromForm(wid, server.port);
  ExpectSavedAndShown(wid, server, "#2a9d5c", 0x2a, 0x9d, 0x5c);
  ASSERT_EQ(server.Clients(), 1) << ReadFile(server.log);

  // The server goes and comes back on the same port while the viewer tries
  // again every 3 s, five times (15 s): whichever attempt finds it back
  // connects. How long the restart takes on a loaded machine is not the
  // viewer's business, so it is not checked. It comes back on a display of
  // its own: the one it left is free for the X servers of the tests that
  // run beside this one, and one may have taken it meanwhile.
  server.Stop();
  ASSERT_TRUE(server.Start(box_.dir, server.port)) << ReadFile(server.log);
  Sh("DISPLAY=" + server.display + " xsetroot -solid '#c0392b'");
  // The server's second client and its new colour in the window.
  EXPECT_TRUE(WaitUntil([&] { return server.Clients() == 2; }, 30000)) << ReadFile(server.log) << box_.Log();
  EXPECT_TRUE(WaitUntil([&] { return CountInWindow(wid, 0xc0, 0x39, 0x2b) >= kPictureShown; }, 20000))
      << box_.Log();
  viewer.Stop();
}

// A recorder of accepted connections on 127.0.0.1:port that closes each at
// once; one line per connection with its monotonic time in ms, written
// before the close (so a late line also delays the failure the viewer sees,
// and the spacing read from the file is never shorter than the viewer's).
struct ClosingListener {
  Child proc;
  std::string file;
  int port = 0;
  // Listens on onPort as soon as it is free: the program binds again every
  // 5 ms while another server still holds the port, so it can be started
  // before that server stops and takes the port over at once (Python's
  // start-up on a loaded machine would otherwise miss the first attempts).
  // True once the program runs; Listening(port) tells when it has the port.
  bool StartWhenFree(const std::string& dir, int onPort) {
    port = onPort;
    file = dir + "/accepts.txt";
    const std::string started = dir + "/listener-started";
    WriteFile(file, "");
    unlink(started.c_str());
    const char* script =
        "import socket, sys, time\n"
        "open(sys.argv[3], 'w').close()\n"
        "while True:\n"
        "    s = socket.socket()\n"
        "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "    try:\n"
        "        s.bind(('127.0.0.1', int(sys.argv[1])))\n"
        "        s.listen(16)\n"
        "        break\n"
        "    except OSError:\n"
        "        s.close()\n"
        "        time.sleep(0.005)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    t = int(time.monotonic() * 1000)\n"
        "    with open(sys.argv[2], 'a') as f:\n"
        "        f.write('%d\\n' % t)\n"
        "    c.close()\n";
    if (!proc.Start({"python3", "-c", script, std::to_string(port), file, started})) return false;
    return WaitUntil([&] { return access(started.c_str(), F_OK) == 0; }, 30000);
  }
  bool Start(const std::string& dir, int onPort) {
    return StartWhenFree(dir, onPort) && WaitUntil([&] { return Listening(port); }, 30000);
  }
  std::vector<int64_t> Times() const {
    std::vector<int64_t> t;
    std::istringstream in(ReadFile(file));
    int64_t v;
    while (in >> v) t.push_back(v);
    return t;
  }
};

// A refused or closed attempt fails within one turn of the main loop; the
// loop must still notice it and schedule the next one (no input events help).
TEST_F(ViewerWindow, FiveQuickFailuresAreFiveAttemptsThreeSecondsApart) {
  Xvnc server;
  ASSERT_TRUE(server.Start(box_.dir, FreePort())) << ReadFile(server.log);
  Child viewer;
  ASSERT_TRUE(box_.Start(viewer, {}));
  const std::string wid = ShownViewerWindow(box_);
  ASSERT_FALSE(wid.empty()) << box_.Log();
  ConnectFromForm(wid, server.port);
  ExpectSavedAndShown(wid, server, "#2a9d5c", 0x2a, 0x9d, 0x5c);

  // Every attempt now reaches a server that closes at once, so it fails
  // within a few milliseconds. The listener's log gives the order and
  // spacing of the attempts; the tolerances hold on a loaded machine (3 s
  // apart: never under 2.5 s, and not beyond 10 s however slow the machine).
  ClosingListener listener;
  ASSERT_TRUE(listener.StartWhenFree(box_.dir, server.port));
  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return Listening(server.port); }, 60000));
  constexpr int64_t kMinSpacingMs = 2500, kMaxSpacingMs = 10000;
  EXPECT_TRUE(WaitUntil([&] { return listener.Times().size() >= 5; }, 5 * kMaxSpacingMs + 10000))
      << listener.Times().size() << " attempts\n" << box_.Log();
  // No sixth: the longest spacing allowed passes without one. (A slow
  // machine can only make a sixth attempt come later, never make one up.)
  SleepMs(int(kMaxSpacingMs));
  const std::vector<int64_t> t = listener.Times();
  for (size_t i = 0; i < t.size(); ++i)
    fprintf(stderr, "attempt %zu at +%lld ms\n", i + 1, (long long)(t[i] - (t.empty() ? 0 : t[0])));
  ASSERT_EQ(t.size(), 5u) << box_.Log();
  for (size_t i = 1; i < t.size(); ++i) {
    EXPECT_GE(t[i] - t[i - 1], kMinSpacingMs) << "attempt " << i + 1;
    EXPECT_LE(t[i] - t[i - 1], kMaxSpacingMs) << "attempt " << i + 1;
  }
  viewer.Stop();
}

TEST_F(ViewerWindow, CommandLineConnectionIsNotReconnected) {
  Xvnc server;
  ASSERT_TRUE(server.Start(box_.dir, FreePort())) << ReadFile(server.log);
  Child viewer;
  ASSERT_TRUE(box_.Start(viewer, {"--connect", "127.0.0.1", std::to_string(server.port)}));
  const std::string wid = FindViewerWindow();
  ASSERT_FALSE(wid.empty()) << box_.Log();
  ASSERT_TRUE(WaitUntil([&] { return server.Clients() == 1; }, 30000)) << ReadFile(server.log);
  // Connected and drawn: the drop below is a drop of a working connection.
  ASSERT_TRUE(viewercounts::PaintedAgain(box_.CountsFile())) << box_.Log();
  ClosingListener listener;
  ASSERT_TRUE(listener.StartWhenFree(box_.dir, server.port));
  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return Listening(server.port); }, 60000));
  // Two reconnect periods and more.
  MovePointerOver(wid, 8000);
  EXPECT_EQ(listener.Times().size(), 0u);
  // Nor is a saved host created.
  EXPECT_EQ(ReadFile(box_.Bookmarks()).find("127.0.0.1"), std::string::npos);
  viewer.Stop();
}

TEST_F(ViewerWindow, FailedFirstConnectionIsNotRetried) {
  ClosingListener listener;
  ASSERT_TRUE(listener.Start(box_.dir, FreePort()));
  Child viewer;
  ASSERT_TRUE(box_.Start(viewer, {"--connect", "127.0.0.1", std::to_string(listener.port)}));
  const std::string wid = FindViewerWindow();
  ASSERT_FALSE(wid.empty()) << box_.Log();
  EXPECT_TRUE(WaitUntil([&] { return listener.Times().size() >= 1; }, 60000));
  // Two reconnect periods and more.
  MovePointerOver(wid, 8000);
  EXPECT_EQ(listener.Times().size(), 1u);
  viewer.Stop();
}

// A remote xterm that writes what it reads to a file, focused on the
// server's display, and a viewer connected with --connect whose canvas has
// the focus (the click lands on the xterm).
struct TypingSession {
  Xvnc server;
  Child xterm, viewer;
  std::string out, wid;
  ::testing::AssertionResult Start(const Sandbox& box) {
    if (!server.Start(box.dir, FreePort())) return ::testing::AssertionFailure() << ReadFile(server.log);
    out = box.dir + "/typed.txt";
    if (!xterm.Start({"xterm", "-geometry", "140x50+0+0", "-e", "sh", "-c", "exec cat > " + Quote(out)},
                     server.display))
      return ::testing::AssertionFailure() << "no xterm";
    const std::string remoteWid = Sh("DISPLAY=" + server.display +
                                     " timeout 60 xdotool search --sync --onlyvisible --class xterm | head -n 1");
    if (remoteWid.empty()) return ::testing::AssertionFailure() << "no xterm window";
    Sh("DISPLAY=" + server.display + " xdotool windowfocus " + remoteWid);
    if (!box.Start(viewer, {"--connect", "127.0.0.1", std::to_string(server.port)}))
      return ::testing::AssertionFailure() << "no viewer";
    wid = FindViewerWindow();
    if (wid.empty()) return ::testing::AssertionFailure() << box.Log();
    if (!WaitUntil([&] { return server.Clients() == 1; }, 30000))
      return ::testing::AssertionFailure() << ReadFile(server.log);
    // The remote xterm (white) shows in the window: the click below lands on it.
    if (!WaitUntil([&] { return CountInWindow(wid, 255, 255, 255) >= kXtermShown; }, 30000))
      return ::testing::AssertionFailure() << "the remote xterm never showed: " << CountInWindow(wid, 255, 255, 255)
                                           << " white pixels\n" << box.Log();
    Sh("xdotool windowfocus --sync " + wid + "; xdotool mousemove --window " + wid + " 519 186 click 1");
    // The click went through the viewer to the server (handled and drawn).
    if (!viewercounts::PaintedAgain(box.CountsFile())) return ::testing::AssertionFailure() << box.Log();
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Typed(const std::string& want) {
    if (WaitUntil([&] { return ReadFile(out) == want; }, 60000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the remote program read '" << ReadFile(out) << "'";
  }
};

TEST_F(ViewerWindow, TypedKeysReachTheRemoteProgram) {
  VIEWER_REQUIRE(Have("xterm"), "missing xterm");
  TypingSession session;
  ASSERT_TRUE(session.Start(box_));
  Sh("xdotool type --delay 40 'Hello 1'; xdotool key Return");
  EXPECT_TRUE(session.Typed("Hello 1\n")) << box_.Log();
}

TEST_F(ViewerWindow, CapsLockAndViewerKeysTypeNothingElse) {
  VIEWER_REQUIRE(Have("xterm"), "missing xterm");
  TypingSession session;
  ASSERT_TRUE(session.Start(box_));
  // Caps Lock is on for the viewer's display while "ab" is typed.
  Sh("xdotool key Caps_Lock; sleep 0.2; xdotool type --delay 40 ab; xdotool key Caps_Lock; sleep 0.2; "
     "xdotool key Return");
  EXPECT_TRUE(session.Typed("AB\n")) << box_.Log();
  // Function keys and Escape put no characters into the remote program.
  // Each key is handled and drawn before the next (the menu opens and
  // closes, full screen comes and goes).
  for (const char* key : {"F8", "Escape", "F11", "F11"}) {
    Sh(std::string("xdotool key ") + key);
    ASSERT_TRUE(viewercounts::PaintedAgain(box_.CountsFile())) << key << "\n" << box_.Log();
  }
  ASSERT_TRUE(WaitUntil([&] { return CountInWindow(session.wid, 255, 255, 255) >= kXtermShown; }, 30000))
      << "the window did not come back from full screen\n" << box_.Log();
  Sh("xdotool mousemove --window " + session.wid + " 519 186 click 1");
  ASSERT_TRUE(viewercounts::PaintedAgain(box_.CountsFile())) << box_.Log();
  Sh("xdotool type --delay 40 c; xdotool key Return");
  EXPECT_TRUE(session.Typed("AB\nc\n")) << box_.Log();
}

// Text set with xclip on one display shows on the other (a connection made
// with --connect), first from the viewer's display, then back: local
// arrives on the server's display as localThere, remote on the viewer's as
// remoteHere.
void ExchangeClipboards(const Sandbox& box, const std::string& local, const std::string& localThere,
                        const std::string& remote, const std::string& remoteHere) {
  Xvnc server;
  ASSERT_TRUE(server.Start(box.dir, FreePort())) << ReadFile(server.log);
  Child viewer;
  ASSERT_TRUE(box.Start(viewer, {"--connect", "127.0.0.1", std::to_string(server.port)}));
  const std::string wid = FindViewerWindow();
  ASSERT_FALSE(wid.empty()) << box.Log();
  ASSERT_TRUE(WaitUntil([&] { return server.Clients() == 1; }, 30000)) << ReadFile(server.log);
  ASSERT_TRUE(viewercounts::PaintedAgain(box.CountsFile())) << box.Log();

  auto clipboard = [](const std::string& display) {
    return Capture({"timeout", "3", "xclip", "-selection", "clipboard", "-o"}, display);
  };
  WriteFile(box.dir + "/local.txt", local);
  WriteFile(box.dir + "/remote.txt", remote);
  Child localOwner;
  ASSERT_TRUE(localOwner.Start({"xclip", "-quiet", "-selection", "clipboard", "-i", box.dir + "/local.txt"},
                               gViewerDisplay->display));
  EXPECT_TRUE(WaitUntil([&] { return clipboard(server.display) == localThere; }, 60000))
      << "remote display has '" << clipboard(server.display) << "'";
  Child remoteOwner;
  ASSERT_TRUE(remoteOwner.Start({"xclip", "-quiet", "-selection", "clipboard", "-i", box.dir + "/remote.txt"},
                                server.display));
  EXPECT_TRUE(WaitUntil([&] { return clipboard(gViewerDisplay->display) == remoteHere; }, 60000))
      << "viewer's display has '" << clipboard(gViewerDisplay->display) << "'";
  viewer.Stop();
}

TEST_F(ViewerWindow, ClipboardTextCrossesBothWays) {
  VIEWER_REQUIRE(Have("xclip"), "missing xclip");
  ExchangeClipboards(box_, "local text 7", "local text 7", "remote text 9", "remote text 9");
}

// Xvnc reads cut text as Latin-1 (RFC 6143 7.5.6, 7.6.4). Text goes to the
// server as its UTF-8 bytes (servers that take UTF-8 would otherwise lose
// every character outside Latin-1), so a local "a umlaut" shows there as
// the two characters of its two bytes. Text from the server that is not
// UTF-8 is read as Latin-1, so its "o umlaut" (one byte 0xF6 on the wire)
// comes back whole.
TEST_F(ViewerWindow, ClipboardTextGoesAsUtf8AndComesBackFromLatin1) {
  VIEWER_REQUIRE(Have("xclip"), "missing xclip");
  ExchangeClipboards(box_, "local \xc3\xa4 7", "local \xc3\x83\xc2\xa4 7", "remote \xc3\xb6 9", "remote \xc3\xb6 9");
}

// A private network namespace (its own 127.0.0.1), so that sshd can listen
// on port 22, the port every upload from the form uses, and the RFB server
// on 5900, which automatic mode needs to try SFTP; removed by the destructor.
struct NetNamespace {
  std::string name;
  bool Make() {
    name = "tavrixhk" + std::to_string(getpid()) + "x" + std::to_string(NowMs() % 100000);
    int code = -1;
    unixhost::Shell("ip netns add " + name + " && ip netns exec " + name + " ip link set lo up", &code);
    if (code != 0) name.clear();
    return code == 0;
  }
  // The command run inside the namespace.
  std::vector<std::string> In(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name});
    return argv;
  }
  bool Listening(int port) const { return HasTcp(port, true, "0A"); }
  // Whether a connection to 127.0.0.1:port is open (established) on its
  // client's side, which closes it when it is done with it.
  bool Connected(int port) const { return HasTcp(port, false, "01"); }
  // A socket in /proc/net/tcp with 127.0.0.1:port as its local (or remote)
  // address, in the given state.
  bool HasTcp(int port, bool local, const char* state) const {
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    std::istringstream lines(unixhost::Capture(In({"cat", "/proc/net/tcp"})));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string sl, here, there, st;
      f >> sl >> here >> there >> st;
      if ((local ? here : there) == want && st == state) return true;
    }
    return false;
  }
  ~NetNamespace() {
    if (!name.empty()) unixhost::Shell("ip netns del " + name + " 2>/dev/null");
  }
};

// What the upload tests share: a private network namespace with sshd
// (internal-sftp, a throw-away user with ~/Desktop) and Xvnc on 5900, a
// file chooser stand-in that picks `local`, and the viewer started in the
// namespace, connected from the command line with the user's login. With a
// relay, sshd listens on sshdPort and the relay (tcp_link_relay.py, one
// RATE:CUT link for every connection) on port 22, where every upload from
// the form goes; without one sshd listens on 22 itself.
struct UploadScene {
  NetNamespace ns;
  sshtest::SystemUser user;
  std::string dir, sshdLog, local, pins;
  Child sshd, relay, xvnc;
  int sshdPort = 22;

  // The remote desktop is filled with #3366cc.
  ::testing::AssertionResult Make(const Sandbox& box, const char* userBase, int localBytes, const std::string& relayLink) {
    dir = box.dir;
    pins = dir + "/home/.tavrix/ssh_tofu_pins.json";
    if (!ns.Make()) return ::testing::AssertionFailure() << "no namespace";
    if (ns.Listening(22)) return ::testing::AssertionFailure() << "port 22 taken";
    if (!user.Make(userBase, "Window-Pass-5") || !user.As("mkdir -p ~/Desktop"))
      return ::testing::AssertionFailure() << "no user";
    if (Sh("mkdir -p /run/sshd && ssh-keygen -q -N '' -t ed25519 -f " + Quote(dir + "/hostkey") + " && echo ok") != "ok")
      return ::testing::AssertionFailure() << "no host key";
    if (!relayLink.empty()) sshdPort = 2222;
    sshdLog = dir + "/sshd.log";
    WriteFile(dir + "/sshd.conf", "Port " + std::to_string(sshdPort) + "\nListenAddress 127.0.0.1\nUsePAM no\nHostKey " +
                                      dir + "/hostkey\nPidFile " + dir + "/sshd.pid\n"
                                      "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                      "StrictModes no\nLogLevel VERBOSE\nSubsystem sftp internal-sftp\n"
                                      "AllowUsers " + user.name + "\n");
    if (!sshd.Start(ns.In({"/usr/sbin/sshd", "-D", "-E", sshdLog, "-f", dir + "/sshd.conf"})) ||
        !WaitUntil([&] { return ns.Listening(sshdPort); }, 30000))
      return ::testing::AssertionFailure() << "sshd did not start\n" << ReadFile(sshdLog);
    if (!relayLink.empty()) {
      std::string root = VELMO_SOURCE_DIR;
      if (!relay.Start(ns.In({"python3", root + "/tests/Remote/peers/tcp_link_relay.py", "--listen", "22", dir,
                              std::to_string(sshdPort), relayLink})) ||
          !WaitUntil([&] { return ns.Listening(22); }, 30000))
        return ::testing::AssertionFailure() << "the relay did not start";
    }
    // Xvnc on 127.0.0.1:5900 in the namespace, on a display number chosen
    // here: inside the namespace it cannot see the abstract sockets of the
    // X servers outside, so a number it picked itself could be the
    // viewer's own, and the viewer (in the namespace too) would open its
    // window on Xvnc. Its X display is reached through its socket file.
    int number = 60;
    auto taken = [](int n) {
      return access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 ||
             access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0;
    };
    while (taken(number)) ++number;
    const std::string display = ":" + std::to_string(number);
    if (!xvnc.Start(ns.In({"sh", "-c",
                           "exec Xvnc " + display +
                               " -geometry 800x600 -rfbport 5900 -interface 127.0.0.1 -SecurityTypes None "
                               "-nolisten tcp 2>" + Quote(dir + "/xvnc.log")})) ||
        !WaitUntil([&] { return taken(number); }, 30000) || !WaitUntil([&] { return ns.Listening(5900); }, 30000))
      return ::testing::AssertionFailure() << "Xvnc did not start\n" << ReadFile(dir + "/xvnc.log");
    // Display numbers are per namespace (abstract sockets): the X clients
    // of Xvnc run inside it.
    Sh("ip netns exec " + ns.name + " env DISPLAY=" + display + " xsetroot -solid '#3366cc'");
    // The file, and a file chooser that picks it.
    local = dir + "/payload.bin";
    Sh("head -c " + std::to_string(localBytes) + " /dev/urandom > " + Quote(local));
    Sh("mkdir -p " + Quote(dir + "/bin"));
    WriteFile(dir + "/bin/zenity", "#!/bin/sh\necho " + Quote(local) + "\n");
    chmod((dir + "/bin/zenity").c_str(), 0755);
    return ::testing::AssertionSuccess();
  }
  // The user's known_hosts in the viewer's home names sshd's key for the
  // host the form uploads to (127.0.0.1, port 22): no question is asked.
  void KnowTheHost() {
    std::string lines = Sh("ip netns exec " + ns.name + " ssh-keyscan -t ed25519 -p " + std::to_string(sshdPort) +
                           " 127.0.0.1 2>/dev/null");
    const std::string bracketed = "[127.0.0.1]:" + std::to_string(sshdPort);
    for (size_t at = lines.find(bracketed); at != std::string::npos; at = lines.find(bracketed))
      lines.replace(at, bracketed.size(), "127.0.0.1");
    Sh("mkdir -p " + Quote(dir + "/home/.ssh"));
    WriteFile(dir + "/home/.ssh/known_hosts", lines + "\n");
  }
  // The viewer in the namespace, connected from the command line; its
  // window once the remote picture shows in it ("" otherwise).
  std::string StartViewer(const Sandbox& box, Child& viewer) const {
    unlink(box.CountsFile().c_str());
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    const std::string env = "HOME=" + Quote(dir + "/home") + " XDG_CONFIG_HOME=" + Quote(dir + "/xdg") +
                            " TMPDIR=" + Quote(dir + "/tmp") + " PATH=" + Quote(dir + "/bin:" + path) +
                            " ASAN_OPTIONS=detect_leaks=0 " + viewercounts::kVariable + "=" + Quote(box.CountsFile());
    viewer.pid = unixhost::Spawn("ip netns exec " + ns.name + " sh -c " +
                                     Quote("exec env " + env + " " + Quote(dir + "/tavrix") +
                                           " --connect 127.0.0.1 5900 --user " + user.name +
                                           " --pass Window-Pass-5 2>&1"),
                                 "", dir + "/log.txt");
    if (viewer.pid <= 0) return "";
    const std::string wid = ShownViewerWindow(box);
    if (wid.empty() || !WaitUntil([&] { return CountInWindow(wid, 0x33, 0x66, 0xcc) >= kPictureShown; }, 30000))
      return "";
    return wid;
  }
  ~UploadScene() {
    xvnc.Stop();
    relay.Stop();
    sshd.Stop();
  }
};

// The card dims the whole window, the remote picture with it.
bool CardShown(const std::string& wid) { return CountInWindow(wid, 0x33, 0x66, 0xcc) < kPictureShown / 4; }
bool CardGone(const std::string& wid) { return CountInWindow(wid, 0x33, 0x66, 0xcc) >= kPictureShown; }

int WindowWidth(const std::string& wid) {
  std::istringstream lines(Sh("xdotool getwindowgeometry --shell " + wid));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("WIDTH=", 0) == 0) return atoi(line.c_str() + 6);
  return 0;
}

// The close button at the right end of the window's own title bar.
void ClickCloseButton(const std::string& wid) {
  Sh("xdotool mousemove --window " + wid + " " + std::to_string(WindowWidth(wid) - 23) + " 19 click 1");
}

// Waits up to ms for the viewer to end; its time in ms, or -1.
int64_t WaitForExit(Child& viewer, int ms) {
  const uint64_t start = NowMs();
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_t(viewer.pid), &status, WNOHANG);
    if (r == pid_t(viewer.pid)) break;
    if (r < 0) {
      fprintf(stderr, "waitpid: %s\n", strerror(errno));
      return -1;
    }
    if (NowMs() - start > uint64_t(ms)) return -1;
    SleepMs(10);
  }
  viewer.pid = 0;
  fprintf(stderr, "the viewer ended: status %d\n", status);
  return int64_t(NowMs() - start);
}

// The upload button, then the host-key card: "Cancel" refuses (no pin, no
// password reaches sshd), "Trust and upload" pins the key and the file
// lands in the user's ~/Desktop, checked by sha256sum.
TEST_F(ViewerWindow, UploadAsksAboutTheHostKeyOnTheWindowsCard) {
  for (const char* p : {"/usr/sbin/sshd", "/usr/sbin/ip", "/usr/bin/ssh-keygen"})
    VIEWER_REQUIRE(access(p, X_OK) == 0, "missing " << p);
  VIEWER_REQUIRE(sshtest::IsRoot(), "needs root (network namespace, useradd)");
  UploadScene scene;
  ASSERT_TRUE(scene.Make(box_, "vwin", 300000, ""));
  const sshtest::SystemUser& user = scene.user;
  Child viewer;
  const std::string wid = scene.StartViewer(box_, viewer);
  ASSERT_FALSE(wid.empty()) << box_.Log();
  auto cardShown = [&] { return CardShown(wid); };
  auto cardGone = [&] { return CardGone(wid); };

  Sh("xdotool mousemove --window " + wid + " 329 58 click 1");  // upload
  ASSERT_TRUE(WaitUntil(cardShown, 60000)) << "no host-key card\n" << box_.Log();
  // Cancel (the card of 560 x 256 sits centred in the 1320 x 820 window).
  Sh("xdotool mousemove --window " + wid + " 861 499 click 1");
  ASSERT_TRUE(WaitUntil(cardGone, 30000)) << box_.Log();
  EXPECT_FALSE(unixhost::FileExists(scene.pins));
  EXPECT_EQ(ReadFile(scene.sshdLog).find("password for"), std::string::npos) << ReadFile(scene.sshdLog);
  EXPECT_FALSE(unixhost::FileExists(user.home + "/Desktop/payload.bin"));

  Sh("xdotool mousemove --window " + wid + " 329 58 click 1");
  ASSERT_TRUE(WaitUntil(cardShown, 60000)) << "no host-key card the second time\n" << box_.Log();
  Sh("xdotool mousemove --window " + wid + " 714 499 click 1");  // trust and upload
  EXPECT_TRUE(WaitUntil([&] { return sshtest::Sha256File(user.home + "/Desktop/payload.bin") == sshtest::Sha256File(scene.local); },
                        60000))
      << ReadFile(scene.sshdLog) << box_.Log();
  EXPECT_TRUE(WaitUntil(cardGone, 30000));
  EXPECT_NE(ReadFile(scene.pins).find("\"fp.127.0.0.1\""), std::string::npos) << ReadFile(scene.pins);
  EXPECT_NE(ReadFile(scene.sshdLog).find("Accepted password for " + user.name), std::string::npos);
  viewer.Stop();
}

// Over a link of 30 KB/s that stops moving after 256 KiB, so the requests
// an upload has in flight never drain: the window's close button ends the
// viewer while the host-key card is shown (answered "no": nothing pinned,
// no password sent); Stop in the middle of an upload leaves the window
// responsive while the upload still winds down; closing the window in the
// middle of an upload ends the program. The file of the same name on the
// remote stays as it was.
TEST_F(ViewerWindow, StopAndCloseDoNotWaitForASlowLink) {
  for (const char* p : {"/usr/sbin/sshd", "/usr/sbin/ip", "/usr/bin/ssh-keygen", "/usr/bin/ssh-keyscan"})
    VIEWER_REQUIRE(access(p, X_OK) == 0, "missing " << p);
  VIEWER_REQUIRE(sshtest::IsRoot(), "needs root (network namespace, useradd)");
  UploadScene scene;
  ASSERT_TRUE(scene.Make(box_, "vslow", 8388608, "30000:0:262144"));
  const std::string desktop = scene.user.home + "/Desktop";
  ASSERT_TRUE(scene.user.As("head -c 100000 /dev/urandom > ~/Desktop/payload.bin"));
  const std::string original = sshtest::Sha256File(desktop + "/payload.bin");
  ASSERT_FALSE(original.empty());
  auto parts = [&] { return UploadParts(desktop, "payload.bin"); };

  // The close button while the host-key card is shown.
  {
    Child viewer;
    const std::string wid = scene.StartViewer(box_, viewer);
    ASSERT_FALSE(wid.empty()) << box_.Log();
    Sh("xdotool mousemove --window " + wid + " 329 58 click 1");  // upload
    ASSERT_TRUE(WaitUntil([&] { return CardShown(wid); }, 60000)) << "no host-key card\n" << box_.Log();
    ClickCloseButton(wid);
    EXPECT_GE(WaitForExit(viewer, 20000), 0) << "the viewer did not end\n" << box_.Log();
    EXPECT_FALSE(unixhost::FileExists(scene.pins));
    EXPECT_EQ(ReadFile(scene.sshdLog).find("password for"), std::string::npos) << ReadFile(scene.sshdLog);
  }
  scene.KnowTheHost();
  // Stop during the upload: the window paints again before the upload has
  // ended. The upload's connection (the only one to port 22) stays open
  // until its clean-up gives up on replies that the stopped link never
  // brings, after 10 to 15 s by the viewer's own time-outs (later, not
  // sooner, on a loaded machine); a window that waited for the upload would
  // paint only after that connection had closed. The counts are read before
  // the connection, so a connection seen open was open after the frames
  // were painted.
  {
    Child viewer;
    const std::string wid = scene.StartViewer(box_, viewer);
    ASSERT_FALSE(wid.empty()) << box_.Log();
    Sh("xdotool mousemove --window " + wid + " 329 58 click 1");  // upload
    ASSERT_TRUE(WaitUntil([&] { return !parts().empty(); }, 60000)) << box_.Log() << ReadFile(scene.sshdLog);
    ASSERT_TRUE(scene.ns.Connected(22));
    const uint64_t stopAt = NowMs();
    Sh("xdotool mousemove --window " + wid + " 158 58 click 1");  // stop
    const viewercounts::LoopCounts atStop = viewercounts::Read(box_.CountsFile());
    bool uploadOpen = false;
    EXPECT_TRUE(WaitUntil([&] {
      if (!viewercounts::PaintedSince(atStop, viewercounts::Read(box_.CountsFile()))) return false;
      uploadOpen = scene.ns.Connected(22);
      return true;
    }, 60000)) << "the viewer painted no new frame after Stop\n" << box_.Log();
    fprintf(stderr, "painted again %llu ms after Stop\n", (unsigned long long)(NowMs() - stopAt));
    EXPECT_TRUE(uploadOpen) << "the window painted again only after the upload had ended\n" << box_.Log();
    EXPECT_EQ(sshtest::Sha256File(desktop + "/payload.bin"), original);
    ClickCloseButton(wid);
    EXPECT_GE(WaitForExit(viewer, 20000), 0) << box_.Log();
  }
  // Close during the upload: the program ends, though the link it would
  // wait for never drains (it gives the upload a second and a half, then
  // ends its waits). Checked by what the upload did, not by the time it
  // took: a close that waited for the upload's clean-up would see it give
  // up on the stopped link and log in afresh to remove the temporary file,
  // a second login in sshd's log before the program ended. The temporary
  // file waited for is one that was not there before (the stopped upload
  // may have left its own).
  {
    auto logins = [&] {
      const std::string log = ReadFile(scene.sshdLog);
      int n = 0;
      for (size_t at = log.find("Accepted password"); at != std::string::npos; at = log.find("Accepted password", at + 1))
        ++n;
      return n;
    };
    Child viewer;
    const std::string wid = scene.StartViewer(box_, viewer);
    ASSERT_FALSE(wid.empty()) << box_.Log();
    const std::vector<std::string> earlier = parts();
    const int before = logins();
    Sh("xdotool mousemove --window " + wid + " 329 58 click 1");  // upload
    ASSERT_TRUE(WaitUntil([&] {
      if (logins() <= before) return false;
      for (const std::string& part : parts()) {
        bool old = false;
        for (const std::string& e : earlier) old = old || e == part;
        if (!old && unixhost::ReadFile(part).size() > 65536) return true;
      }
      return false;
    }, 60000)) << box_.Log();
    ClickCloseButton(wid);
    const int64_t ms = WaitForExit(viewer, 60000);
    EXPECT_GE(ms, 0) << "the viewer did not end\n" << box_.Log();
    fprintf(stderr, "ended %lld ms after the close\n", (long long)ms);
    EXPECT_EQ(logins(), before + 1) << "the close waited for the upload's clean-up\n" << ReadFile(scene.sshdLog);
  }
  EXPECT_EQ(sshtest::Sha256File(desktop + "/payload.bin"), original);
  EXPECT_FALSE(unixhost::FileExists(scene.pins));
}

TEST_F(ViewerWindow, AboutLinkOpensTheLanguagesAddress) {
  VIEWER_REQUIRE(Have("xdg-open"), "missing xdg-open");
  struct Case {
    const char* locale;
    const char* address;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "https://taremote.tavrix.example"},
      {"zh_CN.UTF-8", "https://corvane.example/taremote"},
  };
  const std::string recorder = box_.dir + "/browser.sh", record = box_.dir + "/opened.txt";
  WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + Quote(record) + "\n");
  chmod(recorder.c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    WriteFile(record, "");
    Child viewer;
    ASSERT_TRUE(box_.Start(viewer, {}, {"LC_ALL=" + std::string(c.locale), "BROWSER=" + recorder, "XDG_DATA_DIRS=",
                                        "XDG_CURRENT_DESKTOP=", "DE="}));
    const std::string wid = ShownViewerWindow(box_);
    ASSERT_FALSE(wid.empty()) << box_.Log();
    // The about button; the overlay dims the window's background.
    const int background = CountInWindow(wid, 21, 23, 26);
    Sh("xdotool mousemove --window " + wid + " 1293 58 click 1");
    ASSERT_TRUE(WaitUntil([&] { return CountInWindow(wid, 21, 23, 26) < background / 2; }, 20000))
        << "no about overlay\n" << box_.Log();
    Sh("xdotool mousemove --window " + wid + " 660 486 click 1");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(record) == std::string(c.address) + "\n"; }, 60000))
        << "'" << ReadFile(record) << "'\n"
        << box_.Log();
    viewer.Stop();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gRoot = unixhost::TempDir("tavrix-viewer-x");
  ViewerDisplay x;
  if (!gRoot.empty() && Have("Xvfb") && x.Start(gRoot)) gViewerDisplay = &x;
  const int result = RUN_ALL_TESTS();
  gViewerDisplay = nullptr;
  x.xvfb.Stop();
  unixhost::RemoveTree(gRoot);
  return result;
}
