// The built viewer in a real window on an X server of the test's own: the
// painted layout (read back from the PNG of a screenshot run and from the
// screen with xwd), the preference rules of screenshot and self-test runs,
// the title-bar close, the language switch, typing a host and connecting,
// and that an idle window sleeps (counted by the viewer's test-build loop
// counters, not measured as processor time). Every run uses a copy of the
// program in a fresh folder with its own HOME, XDG_CONFIG_HOME and TMPDIR.
// Every wait is for a condition (a frame painted, a file written, a pixel
// shown) with a deadline of seconds, so a loaded machine only makes it slower.
// velmo-test-libs: z
// velmo-test-timeout: 1500
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "TestPaths.h"
#include "PrivateXServer.h"
#include "VAllocator.h"
#include "VGlobals.h"
#include "VNCAppState.h"
#include "VShellServices.h"
#include "VTitleBar.h"
#include "ShellCapture.h"
#include "VNCRealServer.h"
#include "ViewerLoopCounts.h"
#include "WireBytes.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Output of a shell command (stdout), trailing newline removed.
std::string Capture(const std::string& command) {
  std::string out = testsupport::ShellCapture(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// A private Xvfb with DISPLAY pointed at it, when the X tools the tests drive
// are installed.
struct OwnXServer {
  testsupport::PrivateXServer server;
  bool ok = false;
  OwnXServer() {
    if (Shell("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1 && "
              "command -v xwd >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1") != 0)
      return;
    ok = server.Start();
  }
  ~OwnXServer() { server.Stop(); }
};

OwnXServer* gX = nullptr;

// A folder with a copy of the program, a home, a configuration folder and a
// temporary folder of its own.
struct Sandbox {
  std::string dir;
  explicit Sandbox(bool portable) {
    char pattern[] = "/tmp/tavrix-window-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return;
    dir = made;
    Shell("mkdir -p '" + dir + "/home' '" + dir + "/xdg' '" + dir + "/tmp' && cp '" +
          std::string(VELMO_BINARY_DIR) + "/tavrix' '" + dir + "/tavrix'");
    if (portable) std::ofstream(dir + "/portable.flag") << "";
  }
  ~Sandbox() {
    if (!dir.empty()) Shell("rm -rf '" + dir + "'");
  }
  std::string Config(bool portable) const {
    return portable ? dir + "/TAVRIX_Config" : dir + "/xdg/Corvane/TAVRIX";
  }
  std::string Prefs(bool portable) const { return Config(portable) + "/tavrix_ui_prefs.json"; }
  void WritePrefs(bool portable, bool dark, bool sidebar, int w, int h) const {
    Shell("mkdir -p '" + Config(portable) + "'");
    std::ofstream(Prefs(portable)) << "{\"isDark\": " << (dark ? "true" : "false")
                                   << ", \"sidebarVisible\": " << (sidebar ? "true" : "false")
                                   << ", \"autoReconnect\": true, \"winWidth\": " << w << ", \"winHeight\": " << h
                                   << "}";
  }

  // The viewer's main-loop counts (ViewerLoopCounts.h).
  std::string CountsFile() const { return dir + "/loop-counts.txt"; }

  // Starts the program with the sandbox's environment; output goes to log.txt.
  pid_t Start(const std::vector<std::string>& args) const {
    ::unlink(CountsFile().c_str());
    const pid_t child = fork();
    if (child == 0) {
      setenv("HOME", (dir + "/home").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
      setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      setenv(viewercounts::kVariable, CountsFile().c_str(), 1);
      const int log = open((dir + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      std::vector<char*> argv;
      const std::string exe = dir + "/tavrix";
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    return child;
  }
  std::string Log() const { return Slurp(dir + "/log.txt"); }
};

// Exit code of the child, or -1 after killing it when it outlives the limit.
int WaitExit(pid_t pid, int limitMs) {
  for (int waited = 0; waited <= limitMs; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitExit(pid, 60000) == -1) ADD_FAILURE() << "the viewer did not stop";
}

// The size of the test's screen, from the X server.
bool ScreenSize(int* width, int* height) {
  std::istringstream in(Capture("xdotool getdisplaygeometry"));
  return bool(in >> *width >> *height) && *width > 0 && *height > 0;
}

// Where a click closes a viewer window of the given client size: the middle
// of the title bar's close button, from the viewer's own layout at the scale
// the viewer reads from the same screen.
bool CloseButtonAt(int width, int height, int* x, int* y) {
  const float scale = velmo::GetScreenScale();
  tavrix::uiScale = scale >= 1.0f ? scale : 1.0f;
  tavrix::BuildWidgetTree(width, height);
  tavrix::LayoutWindow(width, height);
  bool found = false;
  if (tavrix::titleBar) {
    int bx = 0, by = 0, bw = 0, bh = 0;
    tavrix::titleBar->GetAbsoluteRect(&bx, &by, &bw, &bh);
    int left = -1, right = -1;
    for (int px = 0; px < bw; px++)
      if (tavrix::titleBar->ButtonAt(px, bh / 2) == 2) {
        if (left < 0) left = px;
        right = px;
      }
    if (left >= 0) {
      *x = bx + (left + right) / 2;
      *y = by + bh / 2;
      found = true;
    }
  }
  tavrix::DestroyWidgetTree();
  tavrix::uiScale = 1.0f;
  return found;
}

// Clicks the close button of the viewer's window, laid out at the window's
// present size.
void ClickClose(const std::string& wid) {
  int w = 0, h = 0, x = 0, y = 0;
  std::istringstream geometry(Capture("xdotool getwindowgeometry --shell " + wid));
  for (std::string line; std::getline(geometry, line);) {
    if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
    if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
  }
  ASSERT_TRUE(w > 0 && h > 0 && CloseButtonAt(w, h, &x, &y)) << "no close button in " << w << "x" << h;
  Shell("xdotool mousemove --window " + wid + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

std::string FindWindow() {
  return Capture("timeout 60 xdotool search --sync --onlyvisible --name 'VNC / RDP' 2>/dev/null | head -n 1");
}

using viewercounts::LoopCounts;

LoopCounts ReadLoopCounts(const Sandbox& box) { return viewercounts::Read(box.CountsFile()); }

::testing::AssertionResult PaintedAgain(const Sandbox& box, int more = 2) {
  ::testing::AssertionResult painted = viewercounts::PaintedAgain(box.CountsFile(), more);
  if (!painted) painted << "\n" << box.Log();
  return painted;
}

// The viewer's window, mapped and painted.
std::string ShownWindow(const Sandbox& box) {
  const std::string wid = FindWindow();
  if (!wid.empty() && !PaintedAgain(box)) return "";
  return wid;
}

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top-down
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// 8-bit RGB or RGBA PNG, not interlaced, decoded with zlib.
bool DecodePng(const std::string& bytes, Image& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 8 + 25 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  size_t pos = 8;
  int channels = 0;
  std::string idat;
  while (pos + 12 <= bytes.size()) {
    const uint32_t len = wire::GetBe32(p + pos);
    if (pos + 12 + len > bytes.size()) return false;
    const std::string type(bytes.data() + pos + 4, 4);
    const uint8_t* data = p + pos + 8;
    if (type == "IHDR") {
      out.width = int(wire::GetBe32(data));
      out.height = int(wire::GetBe32(data + 4));
      if (data[8] != 8 || data[12] != 0) return false;
      channels = data[9] == 6 ? 4 : data[9] == 2 ? 3 : 0;
      if (!channels) return false;
    } else if (type == "IDAT") {
      idat.append(reinterpret_cast<const char*>(data), len);
    }
    pos += 12 + len;
  }
  if (out.width <= 0 || out.height <= 0) return false;
  const size_t stride = size_t(out.width) * size_t(channels);
  std::vector<uint8_t> raw((stride + 1) * size_t(out.height));
  uLongf rawLen = uLongf(raw.size());
  if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK ||
      rawLen != raw.size())
    return false;
  std::vector<uint8_t> prev(stride, 0), cur(stride);
  out.rgb.assign(size_t(out.width) * size_t(out.height) * 3, 0);
  for (int y = 0; y < out.height; y++) {
    const uint8_t* line = &raw[size_t(y) * (stride + 1)];
    const int filter = line[0];
    for (size_t i = 0; i < stride; i++) {
      const int a = i >= size_t(channels) ? cur[i - channels] : 0;
      const int b = prev[i];
      const int c = i >= size_t(channels) ? prev[i - channels] : 0;
      int v = line[1 + i];
      switch (filter) {
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          const int pp = a + b - c, pa = std::abs(pp - a), pb = std::abs(pp - b), pc = std::abs(pp - c);
          v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: break;
      }
      cur[i] = uint8_t(v);
    }
    for (int x = 0; x < out.width; x++)
      for (int k = 0; k < 3; k++) out.rgb[(size_t(y) * size_t(out.width) + size_t(x)) * 3 + size_t(k)] = cur[size_t(x) * channels + k];
    prev.swap(cur);
  }
  return true;
}

// A 24/32-bit TrueColor dump of xwd, cut to (x, y, w, h).
bool ReadXwd(const std::string& bytes, int cx, int cy, int cw, int ch, Image& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 100) return false;
  auto field = [&](int i) { return wire::GetBe32(p + 4 * i); };
  const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
  const uint32_t bpp = field(11), bytesPerLine = field(12), redMask = field(14), greenMask = field(15),
                 blueMask = field(16), ncolors = field(19);
  // Packed 3-byte pixels (xwd of a depth-24 screen, rows still padded to
  // the server's 4-byte stride) or 4-byte pixels.
  if ((bpp != 24 && bpp != 32) || width == 0) return false;
  const uint32_t pixelBytes = bpp / 8;
  if (bytesPerLine < width * pixelBytes) return false;
  const size_t start = size_t(headerSize) + size_t(ncolors) * 12;
  if (start + size_t(bytesPerLine) * height > bytes.size()) return false;
  if (cx < 0 || cy < 0 || cw <= 0 || ch <= 0 || uint32_t(cx + cw) > width || uint32_t(cy + ch) > height) return false;
  auto shiftOf = [](uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      s++;
    }
    return s;
  };
  out.width = cw;
  out.height = ch;
  out.rgb.assign(size_t(cw) * size_t(ch) * 3, 0);
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++) {
      const uint8_t* q = p + start + size_t(cy + y) * bytesPerLine + size_t(cx + x) * pixelBytes;
      uint32_t v = 0;
      for (uint32_t k = 0; k < pixelBytes; k++)
        v |= byteOrder == 0 ? uint32_t(q[k]) << (8 * k) : uint32_t(q[k]) << (8 * (pixelBytes - 1 - k));
      uint8_t* o = &out.rgb[(size_t(y) * size_t(cw) + size_t(x)) * 3];
      o[0] = uint8_t((v & redMask) >> shiftOf(redMask));
      o[1] = uint8_t((v & greenMask) >> shiftOf(greenMask));
      o[2] = uint8_t((v & blueMask) >> shiftOf(blueMask));
    }
  return true;
}

// The window's client area from the screen.
bool GrabWindow(const std::string& wid, const std::string& folder, Image& out) {
  const std::string geometry = Capture("xdotool getwindowgeometry --shell " + wid);
  int x = -1, y = -1, w = 0, h = 0;
  std::istringstream lines(geometry);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
    if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
    if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
    if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
  }
  const std::string file = folder + "/screen.xwd";
  if (Shell("xwd -root -silent > '" + file + "'") != 0) return false;
  return ReadXwd(Slurp(file), x, y, w, h, out);
}

struct Rgb {
  int r, g, b;
};

::testing::AssertionResult Near(const Image& img, int x, int y, Rgb want) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height)
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") outside " << img.width << "x" << img.height;
  const uint8_t* p = img.At(x, y);
  if (std::abs(p[0] - want.r) <= 3 && std::abs(p[1] - want.g) <= 3 && std::abs(p[2] - want.b) <= 3)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
                                       << int(p[2]) << " want " << want.r << "," << want.g << "," << want.b;
}

// The painted colours of the main window in one theme.
void ExpectLayoutColours(const Image& img, bool dark) {
  const int W = img.width, H = img.height;
  const Rgb title = dark ? Rgb{31, 33, 37} : Rgb{207, 208, 210};
  const Rgb toolbar = dark ? Rgb{24, 28, 34} : Rgb{241, 243, 247};
  const Rgb card = dark ? Rgb{27, 30, 37} : Rgb{244, 245, 249};
  const Rgb background = dark ? Rgb{21, 23, 26} : Rgb{236, 238, 241};
  EXPECT_TRUE(Near(img, W / 2, 10, title));
  int toolbarMisses = 0;
  for (int x = 0; x < W; x++)
    if (!Near(img, x, 40, toolbar)) {
      if (toolbarMisses++ < 3) ADD_FAILURE() << Near(img, x, 40, toolbar).message();
    }
  EXPECT_EQ(toolbarMisses, 0);
  EXPECT_TRUE(Near(img, 144, 58, Rgb{42, 111, 219})) << "connect button";
  if (dark) {
    EXPECT_TRUE(Near(img, 13, 58, Rgb{33, 59, 94})) << "active sidebar button";
    EXPECT_TRUE(Near(img, 64, 58, Rgb{33, 36, 41})) << "plain scan button";
  }
  EXPECT_TRUE(Near(img, 160, 90, card)) << "list card";
  EXPECT_TRUE(Near(img, 5, 300, background));
  EXPECT_TRUE(Near(img, 323, 300, background));
  EXPECT_TRUE(Near(img, 160, H == 820 ? 465 : 285, background)) << "between the cards";
}

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gX || !gX->ok) GTEST_SKIP() << "no Xvfb/xdotool/xwd/xprop";
    if (!Exists(std::string(VELMO_BINARY_DIR) + "/tavrix")) GTEST_SKIP() << "the viewer is not built";
  }
};

TEST_F(AppWindow, ShotPaintsTheDefaultWindowAndLeavesPreferencesAlone) {
  Sandbox box(true);
  // Saved preferences that a screenshot run must neither apply nor rewrite.
  box.WritePrefs(true, false, false, 1000, 700);
  const std::string before = Slurp(box.Prefs(true));
  struct stat st0;
  ASSERT_EQ(::stat(box.Prefs(true).c_str(), &st0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const std::string shot = box.dir + "/shot.png";
  const pid_t pid = box.Start({"--shot", shot});
  ASSERT_EQ(WaitExit(pid, 60000), 0) << box.Log();
  Image img;
  ASSERT_TRUE(DecodePng(Slurp(shot), img)) << box.Log();
  EXPECT_EQ(img.width, 1320);
  EXPECT_EQ(img.height, 820);
  ExpectLayoutColours(img, true);

  struct stat st1;
  ASSERT_EQ(::stat(box.Prefs(true).c_str(), &st1), 0);
  EXPECT_EQ(Slurp(box.Prefs(true)), before);
  EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
  // Portable: nothing under the user's configuration folder.
  EXPECT_FALSE(Exists(box.dir + "/xdg/Corvane"));
}

TEST_F(AppWindow, NormalRunsPaintTheSmallestWindowInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Sandbox box(true);
    box.WritePrefs(true, dark, true, 960, 640);
    const pid_t pid = box.Start({});
    const std::string wid = ShownWindow(box);
    ASSERT_FALSE(wid.empty()) << box.Log();
    // The screen shows the painted window once the background is in place.
    const Rgb background = dark ? Rgb{21, 23, 26} : Rgb{236, 238, 241};
    Image img;
    const bool grabbed = realserver::WaitUntil(
        [&] { return GrabWindow(wid, box.dir, img) && img.width == 960 && Near(img, 5, 300, background); }, 20000);
    Stop(pid);
    ASSERT_TRUE(grabbed) << (img.width ? Near(img, 5, 300, background).message() : "no picture of the window");
    EXPECT_EQ(img.width, 960);
    EXPECT_EQ(img.height, 640);
    ExpectLayoutColours(img, dark);
  }
}

TEST_F(AppWindow, TitleBarCloseSavesExactlyTheFivePreferences) {
  Sandbox box(true);
  const pid_t pid = box.Start({});
  const std::string wid = ShownWindow(box);
  ASSERT_FALSE(wid.empty()) << box.Log();
  Shell("xdotool windowsize --sync " + wid + " 1000 700");
  ASSERT_TRUE(realserver::WaitUntil(
      [&] { return Capture("xdotool getwindowgeometry " + wid).find("Geometry: 1000x700") != std::string::npos; },
      10000));
  // Laid out and painted at the new size: the close button is where the click goes.
  ASSERT_TRUE(PaintedAgain(box));
  ClickClose(wid);
  const int code = WaitExit(pid, 20000);
  ASSERT_EQ(code, 0) << box.Log();
  const std::string prefs = Slurp(box.Prefs(true));
  for (const char* key : {"\"isDark\"", "\"sidebarVisible\"", "\"autoReconnect\"", "\"winWidth\"", "\"winHeight\""})
    EXPECT_NE(prefs.find(key), std::string::npos) << key << " in " << prefs;
  size_t keys = 0;
  for (size_t i = 0; (i = prefs.find("\":", i)) != std::string::npos; i++) keys++;
  EXPECT_EQ(keys, 5u) << prefs;
  EXPECT_NE(prefs.find("1000"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("700"), std::string::npos) << prefs;
}

// Maximized by a double click on its own title bar, closed with its close
// button: the next start opens at the size from before the maximize.
TEST_F(AppWindow, ClosedMaximizedStartsAgainAtTheSizeBefore) {
  Sandbox box(true);
  box.WritePrefs(true, true, true, 1000, 700);
  pid_t pid = box.Start({});
  std::string wid = ShownWindow(box);
  ASSERT_FALSE(wid.empty()) << box.Log();
  auto geometry = [&] { return Capture("xdotool getwindowgeometry " + wid); };
  ASSERT_NE(geometry().find("Geometry: 1000x700"), std::string::npos) << geometry();
  // Without a window manager the window maximizes to the whole screen.
  int screenW = 0, screenH = 0;
  ASSERT_TRUE(ScreenSize(&screenW, &screenH));
  const std::string maximized = "Geometry: " + std::to_string(screenW) + "x" + std::to_string(screenH);
  Shell("xdotool mousemove --window " + wid + " 500 15 click --repeat 2 --delay 80 1");
  ASSERT_TRUE(realserver::WaitUntil([&] { return geometry().find(maximized) != std::string::npos; }, 10000))
      << geometry() << " want " << maximized;
  // Laid out and painted at the new size: the close button is where the click goes.
  ASSERT_TRUE(PaintedAgain(box));
  ClickClose(wid);
  ASSERT_EQ(WaitExit(pid, 20000), 0) << box.Log();
  const std::string prefs = Slurp(box.Prefs(true));
  auto number = [&](const char* key) {
    const size_t at = prefs.find(key);
    return at == std::string::npos ? -1 : std::atoi(prefs.c_str() + prefs.find(':', at) + 1);
  };
  EXPECT_EQ(number("\"winWidth\""), 1000) << prefs;
  EXPECT_EQ(number("\"winHeight\""), 700) << prefs;

  pid = box.Start({});
  wid = ShownWindow(box);
  ASSERT_FALSE(wid.empty()) << box.Log();
  EXPECT_NE(geometry().find("Geometry: 1000x700"), std::string::npos) << geometry();
  Stop(pid);
}

TEST_F(AppWindow, SelfTestLeavesNoConfigurationOrTemporaryFolder) {
  Sandbox box(false);
  const pid_t pid = box.Start({"--selftest"});
  const int code = WaitExit(pid, 90000);
  const std::string log = box.Log();
  EXPECT_TRUE(code == 0 || code == 1) << log;
  EXPECT_NE(log.find("TAVRIX --selftest: "), std::string::npos) << log;
  EXPECT_FALSE(Exists(box.dir + "/xdg/Corvane"));
  EXPECT_EQ(Capture("ls -A '" + box.dir + "/tmp'"), "");
}

// A listener that sends an RFB version and records the first line back.
struct RfbListener {
  int fd = -1;
  int port = 0;
  std::string received;  // read once done is set
  std::atomic<bool> done{false};
  std::thread thread;
  RfbListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      const char version[] = "RFB 003.008\n";
      if (send(c, version, 12, MSG_NOSIGNAL) == 12) {
        timeval tv{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[12];
        size_t got = 0;
        while (got < 12) {
          const ssize_t n = recv(c, buf + got, 12 - got, 0);
          if (n <= 0) break;
          got += size_t(n);
        }
        received.assign(buf, got);
      }
      close(c);
      done = true;
    });
  }
  ~RfbListener() {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

TEST_F(AppWindow, TypingAHostAndEnterConnects) {
  RfbListener listener;
  ASSERT_GT(listener.port, 0);
  Sandbox box(true);
  const pid_t pid = box.Start({});
  const std::string wid = ShownWindow(box);
  ASSERT_FALSE(wid.empty()) << box.Log();
  Shell("xdotool windowfocus --sync " + wid);
  Shell("xdotool type --delay 30 127.0.0.1 && xdotool key Tab ctrl+a && xdotool type --delay 30 " +
        std::to_string(listener.port) + " && xdotool key Return");
  realserver::WaitUntil([&] { return listener.done.load(); }, 30000);
  Stop(pid);
  EXPECT_EQ(listener.received, "RFB 003.008\n") << box.Log();
}

TEST_F(AppWindow, LanguageButtonFlipsTheTitleAndRemembersTheChoice) {
  Sandbox box(true);
  const pid_t pid = box.Start({});
  const std::string wid = ShownWindow(box);
  ASSERT_FALSE(wid.empty()) << box.Log();
  const std::string chinese = "墨舟远程 · VNC / RDP";
  const std::string english = "TAVRIX · VNC / RDP Viewer";
  auto title = [&] {
    const std::string line = Capture("xprop -id " + wid + " _NET_WM_NAME");
    const size_t q = line.find('"');
    return q == std::string::npos ? line : line.substr(q + 1, line.size() - q - 2);
  };
  const std::string first = title();
  ASSERT_TRUE(first == chinese || first == english) << first;
  Shell("xdotool mousemove --window " + wid + " 1253 58 click 1");
  std::string second;
  realserver::WaitUntil([&] {
    second = title();
    return second != first;
  }, 15000);
  EXPECT_EQ(second, first == chinese ? english : chinese);
  const std::string langFile = box.dir + "/xdg/TAVRIX/lang.txt";
  realserver::WaitUntil([&] { return Slurp(langFile).find(second == chinese ? "zh" : "en") != std::string::npos; },
                        15000);
  const std::string lang = Slurp(langFile);
  EXPECT_NE(lang.find(second == chinese ? "zh" : "en"), std::string::npos) << lang;
  Stop(pid);
}

TEST_F(AppWindow, EscapeClosesTheAboutOverlay) {
  Sandbox box(true);
  const pid_t pid = box.Start({});
  const std::string wid = ShownWindow(box);
  ASSERT_FALSE(wid.empty()) << box.Log();
  Shell("xdotool windowfocus --sync " + wid);
  const Rgb background{21, 23, 26};
  auto backgroundShows = [&] {
    Image img;
    return GrabWindow(wid, box.dir, img) && bool(Near(img, 5, 300, background));
  };
  ASSERT_TRUE(realserver::WaitUntil(backgroundShows, 20000)) << "the window's background never showed";
  // The about button, then Esc.
  Shell("xdotool mousemove --window " + wid + " 1293 58 click 1");
  ASSERT_TRUE(realserver::WaitUntil([&] { return !backgroundShows(); }, 20000)) << "no overlay";
  Shell("xdotool key Escape");
  EXPECT_TRUE(realserver::WaitUntil(backgroundShows, 20000)) << "overlay still up";
  Stop(pid);
}

int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST_F(AppWindow, SavedHostKeepsItsPasswordOnlyInTheProtectedFile) {
  Sandbox box(true);
  const std::string password = "Pw-Zebra-7781";
  {
    const pid_t pid = box.Start({});
    const std::string wid = ShownWindow(box);
    ASSERT_FALSE(wid.empty()) << box.Log();
    Shell("xdotool windowfocus --sync " + wid);
    // The host field has the focus; then the password field and the
    // sidebar's save button.
    Shell("xdotool type --delay 30 10.9.8.7");
    Shell("xdotool mousemove --window " + wid + " 120 675 click 1");
    Shell("xdotool type --delay 30 " + password);
    Shell("xdotool mousemove --window " + wid + " 235 756 click 1");
    const std::string json = box.Config(true) + "/tavrix_bookmarks.json";
    ASSERT_TRUE(realserver::WaitUntil([&] { return Slurp(json).find("10.9.8.7") != std::string::npos; }, 30000))
        << "the saved hosts: " << Slurp(json) << "\n" << box.Log();
    ClickClose(wid);
    ASSERT_EQ(WaitExit(pid, 20000), 0) << box.Log();
  }
  // A second run loads the host and saves it again at start.
  {
    const pid_t pid = box.Start({});
    ASSERT_FALSE(ShownWindow(box).empty()) << box.Log();
    Stop(pid);
  }
  const std::string json = Slurp(box.Config(true) + "/tavrix_bookmarks.json");
  EXPECT_NE(json.find("10.9.8.7"), std::string::npos) << json;
  EXPECT_EQ(json.find(password), std::string::npos) << json;
  std::string utf16;
  for (char c : password) {
    utf16 += c;
    utf16 += '\0';
  }
  int secrets = 0;
  DIR* d = opendir(box.Config(true).c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = box.Config(true) + "/" + name;
    EXPECT_EQ(Mode(path), 0600) << name;
    if (name.rfind("vnc_sec_", 0) != 0) continue;
    secrets++;
    const std::string bytes = Slurp(path);
    EXPECT_EQ(bytes.find(password), std::string::npos) << name;
    EXPECT_EQ(bytes.find(utf16), std::string::npos) << name;
  }
  closedir(d);
  EXPECT_EQ(secrets, 1);
  EXPECT_EQ(Mode(box.Config(true)), 0700);
}

// Xvnc with VNC Authentication on a loopback port; its log goes to a file.
struct VncAuthServer {
  pid_t pid = -1;
  int port = 0;
  std::string log;
  VncAuthServer(const std::string& folder, const char* password) {
    if (!realserver::HaveProgram("/usr/bin/Xvnc") && Shell("command -v Xvnc >/dev/null 2>&1") != 0) return;
    const std::string passwordFile = folder + "/vncpasswd.bin";
    if (!realserver::WriteVncPasswordFile(passwordFile, password)) return;
    port = realserver::FreePort();
    log = folder + "/xvnc.log";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]), rfbport = std::to_string(port);
      execlp("Xvnc", "Xvnc", "-displayfd", fd.c_str(), "-rfbport", rfbport.c_str(), "-SecurityTypes", "VncAuth",
             "-PasswordFile", passwordFile.c_str(), "-Log", "*:stderr:100", "-nolisten", "tcp", "-geometry",
             "640x480", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The read end stays open while the server runs: the X server writes the
    // display number and its newline in two writes, and a read that returns
    // after the first followed by a close made the second fail with EPIPE,
    // which the server takes as fatal ("Cannot write display number").
    displayPipe = fds[0];
    char buf[32] = {};
    const ssize_t n = read(displayPipe, buf, sizeof buf - 1);
    if (n <= 0 || !realserver::WaitUntil([&] { return realserver::PortAccepts(port); }, 30000)) port = 0;
  }
  ~VncAuthServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (displayPipe >= 0) close(displayPipe);
  }
  int displayPipe = -1;
};

TEST_F(AppWindow, CommandLineConnectsWithVncAuthentication) {
  Sandbox box(true);
  VncAuthServer server(box.dir, "pw-4711");
  if (server.port == 0) GTEST_SKIP() << "no Xvnc";
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    const std::string port = std::to_string(server.port);
    const pid_t pid = box.Start({"--connect", "127.0.0.1", port, "--user", "u", "--pass", right ? "pw-4711" : "nope"});
    ASSERT_FALSE(FindWindow().empty()) << box.Log();
    // The server answers a good password with the desktop; its statistics
    // of sent updates appear once the client goes away.
    realserver::WaitUntil([&] { return Slurp(server.log).find(right ? "Client pixel format" : "uthentication fail") != std::string::npos; },
                          15000);
    Stop(pid);
    realserver::WaitUntil([&] { return Slurp(server.log).find("Connections: closed") != std::string::npos; }, 5000);
    const std::string log = Slurp(server.log);
    if (right) {
      EXPECT_NE(log.find("Framebuffer updates:"), std::string::npos) << log;
      EXPECT_EQ(log.find("uthentication fail"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("uthentication fail"), std::string::npos) << log;
    }
    Shell("truncate -s 0 '" + server.log + "'");
  }
}

// An idle window sleeps: with nothing changing, the main loop wakes only for
// the caret's blink (the host field has the focus), two frames a second. The
// bound is counted against the wall time of the window watched, so a loaded
// machine can only lower the counts; a busy loop turns thousands of times a
// second and fails at once. (The processor share of the idle viewer is a
// benchmark figure: bench/idle_viewer.cpp.)
TEST_F(AppWindow, IdleWindowSleeps) {
  Sandbox box(true);
  const pid_t pid = box.Start({});
  const std::string wid = ShownWindow(box);
  ASSERT_FALSE(wid.empty()) << box.Log();
  // Start-up settles (the map, focus and first layout events).
  ASSERT_TRUE(PaintedAgain(box, 2));
  const LoopCounts a = ReadLoopCounts(box);
  const uint64_t t0 = realserver::NowMs();
  // The window watched: a span of time, not a wait for something.
  realserver::SleepMs(5000);
  const LoopCounts b = ReadLoopCounts(box);
  const double seconds = double(realserver::NowMs() - t0) / 1000.0;
  // The counter is alive: the caret went on blinking (a frozen loop would
  // pass the upper bounds below).
  EXPECT_TRUE(realserver::WaitUntil([&] { return ReadLoopCounts(box).frames > a.frames; }, 30000))
      << "no frame after " << a.frames;
  Stop(pid);
  const long long frames = b.frames - a.frames, turns = b.turns - a.turns;
  fprintf(stderr, "idle window: %lld turns, %lld frames in %.2f s\n", turns, frames, seconds);
  // Two blink frames a second, one more for a blink under way at either end;
  // a few extra wake-ups a second (a timer that fires just short of its
  // frame, a stray X event).
  EXPECT_LE(frames, (long long)(2.0 * seconds) + 4) << turns << " turns in " << seconds << " s";
  EXPECT_LE(turns, (long long)(4.0 * seconds) + 4) << frames << " frames in " << seconds << " s";
}

}  // namespace

int main(int argc, char** argv) {
  // The process-wide objects the viewer's layout uses (CloseButtonAt).
  velmo::RuntimeInit();
  velmo::RunStaticInitializers();
  ::testing::InitGoogleTest(&argc, argv);
  OwnXServer x;
  gX = &x;
  const int result = RUN_ALL_TESTS();
  gX = nullptr;
  return result;
}
