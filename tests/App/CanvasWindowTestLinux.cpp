// The remote canvas in the built viewer: Xvnc (800x600, no security, on
// 127.0.0.1) shows a test picture; the viewer runs on an Xvfb of its own at
// 1320x820 with `--connect` and a fresh HOME and configuration folder. The
// fitted picture is compared with a bilinear resize of the server's screen
// (PSNR), the 1:1 picture pixel for pixel with `xwd -root` of the server, and
// a click at 1:1 must move the server's pointer to the remote pixel under it.
// Keys typed on the viewer's display reach a `cat` in a remote xterm.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "UnixHost.h"
#include "VNCRealServer.h"

namespace {

using realserver::FreePort;
using realserver::MakeXwd;
using realserver::ParseXwd;
using realserver::Rgb;
using realserver::TestPicture;
using unixhost::Capture;
using unixhost::Child;
using unixhost::NowMs;
using unixhost::SleepMs;
using unixhost::StartXServer;
using unixhost::WaitUntil;

constexpr int kRemoteW = 800, kRemoteH = 600;
// Where the window shows the remote screen (1320 x 820 window).
constexpr int kActualX = 419, kActualY = 136;      // 1:1
constexpr int kFitX = 360, kFitY = 92, kFitW = 917, kFitH = 688;
constexpr int kFitButtonX = 290, kFitButtonY = 58;

bool Have(const char* program) {
  int code = -1;
  unixhost::Shell(std::string("command -v ") + program + " >/dev/null 2>&1", &code);
  return code == 0;
}

Rgb Root(const std::string& display) {
  Rgb img;
  ParseXwd(Capture({"xwd", "-root", "-silent"}, display), img);
  return img;
}

Rgb Crop(const Rgb& img, int x, int y, int w, int h) {
  Rgb out;
  if (x < 0 || y < 0 || x + w > img.width || y + h > img.height) return out;
  out.width = w;
  out.height = h;
  out.px.resize(size_t(w) * h * 3);
  for (int r = 0; r < h; ++r)
    memcpy(&out.px[size_t(r) * w * 3], &img.px[(size_t(y + r) * img.width + x) * 3], size_t(w) * 3);
  return out;
}

// Pixels that differ between two images of the same size (-1: sizes differ).
int64_t Differences(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height || a.px.empty()) return -1;
  int64_t bad = 0;
  for (size_t i = 0; i < a.px.size(); i += 3)
    if (memcmp(&a.px[i], &b.px[i], 3) != 0) ++bad;
  return bad;
}

// Bilinear resize with pixel centres aligned (what linear texture filtering
// of a magnified picture does).
Rgb Resize(const Rgb& src, int w, int h) {
  Rgb out;
  out.width = w;
  out.height = h;
  out.px.resize(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    double sy = (y + 0.5) * src.height / h - 0.5;
    if (sy < 0) sy = 0;
    int y0 = int(sy);
    int y1 = y0 + 1 < src.height ? y0 + 1 : y0;
    double fy = sy - y0;
    for (int x = 0; x < w; ++x) {
      double sx = (x + 0.5) * src.width / w - 0.5;
      if (sx < 0) sx = 0;
      int x0 = int(sx);
      int x1 = x0 + 1 < src.width ? x0 + 1 : x0;
      double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int px, int py) { return double(src.px[(size_t(py) * src.width + px) * 3 + c]); };
        double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        out.px[(size_t(y) * w + x) * 3 + c] = uint8_t(v + 0.5);
      }
    }
  }
  return out;
}

double Psnr(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height || a.px.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    double d = double(a.px[i]) - double(b.px[i]);
    sum += d * d;
  }
  double mse = sum / double(a.px.size());
  return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

class CanvasWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "Xvnc", "xdotool", "xwd", "xwud", "xterm"})
      if (!Have(p)) GTEST_SKIP() << "missing " << p;
    if (!unixhost::FileExists(VELMO_BINARY_DIR "/tavrix")) GTEST_SKIP() << "the viewer is not built";
    dir_ = unixhost::TempDir("tavrix-canvas");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(unixhost::Shell("mkdir -p " + dir_ + "/home " + dir_ + "/xdg " + dir_ + "/tmp && echo ok") == "ok\n");
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    remote_ = StartXServer(xvnc_,
                           {"Xvnc", "-geometry", "800x600", "-depth", "24", "-rfbport", std::to_string(port_),
                            "-interface", "127.0.0.1", "-SecurityTypes", "None", "-AlwaysShared"},
                           dir_);
    ASSERT_FALSE(remote_.empty()) << "Xvnc did not start";
    local_ = StartXServer(xvfb_, {"Xvfb", "-screen", "0", "1320x820x24", "-nolisten", "tcp"}, dir_);
    ASSERT_FALSE(local_.empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    viewer_.Stop();
    xterm_.Stop();
    picture_.Stop();
    xvfb_.Stop();
    xvnc_.Stop();
    if (!dir_.empty()) unixhost::RemoveTree(dir_);
  }

  // The test picture at the server's top-left corner; true once it shows.
  bool ShowPicture() {
    Rgb pic = TestPicture(kRemoteW, kRemoteH);
    const std::string file = dir_ + "/picture.xwd";
    if (!unixhost::WriteFile(file, MakeXwd(pic))) return false;
    if (!picture_.Start({"xwud", "-in", file, "-geometry", "+0+0"}, remote_)) return false;
    return WaitUntil([&] {
      Rgb root = Root(remote_);
      int64_t d = Differences(root, pic);
      return d >= 0 && d < int64_t(kRemoteW) * kRemoteH / 10;
    });
  }

  bool StartViewer() {
    const std::string program = dir_ + "/tavrix";
    unixhost::Shell("cp " VELMO_BINARY_DIR "/tavrix " + program);
    return viewer_.Start({"HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg", "TMPDIR=" + dir_ + "/tmp",
                          "ASAN_OPTIONS=detect_leaks=0", program, "--connect", "127.0.0.1", std::to_string(port_)},
                         local_) &&
           !Capture({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "VNC / RDP"}, local_)
                .empty();
  }

  // Waits until the viewer's region equals the server's screen exactly.
  ::testing::AssertionResult ShowsRemoteAt(int x, int y, int timeoutMs = 20000) {
    int64_t last = -1;
    bool ok = WaitUntil(
        [&] {
          Rgb want = Root(remote_);
          Rgb got = Crop(Root(local_), x, y, kRemoteW, kRemoteH);
          last = Differences(got, want);
          return last == 0;
        },
        timeoutMs);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last << " pixels differ at " << x << "," << y;
  }

  void Click(int x, int y) {
    Capture({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, local_);
  }

  std::string dir_, remote_, local_;
  int port_ = 0;
  Child xvnc_, xvfb_, picture_, viewer_, xterm_;
};

TEST_F(CanvasWindow, FitAndActualSizeShowTheRemoteScreen) {
  ASSERT_TRUE(ShowPicture());
  ASSERT_TRUE(StartViewer());
  // Fitted first: 917 x 688 at (360, 92), a linear magnification of 800 x 600.
  double best = 0;
  WaitUntil(
      [&] {
        Rgb want = Resize(Root(remote_), kFitW, kFitH);
        best = Psnr(Crop(Root(local_), kFitX, kFitY, kFitW, kFitH), want);
        return best >= 30;
      },
      20000);
  EXPECT_GE(best, 30) << "fitted picture";
  // 1:1 after the fit button.
  Click(kFitButtonX, kFitButtonY);
  EXPECT_TRUE(ShowsRemoteAt(kActualX, kActualY));
  // A click at 1:1 moves the remote pointer to the pixel under it.
  Click(kActualX + 100, kActualY + 50);
  std::string where;
  bool moved = WaitUntil(
      [&] {
        where = Capture({"xdotool", "getmouselocation"}, remote_);
        return where.find("x:100 y:50 ") == 0;
      },
      10000);
  EXPECT_TRUE(moved) << where;
  // Fit again: back to the fitted size.
  Click(kFitButtonX, kFitButtonY);
  WaitUntil(
      [&] {
        best = Psnr(Crop(Root(local_), kFitX, kFitY, kFitW, kFitH), Resize(Root(remote_), kFitW, kFitH));
        return best >= 30;
      },
      20000);
  EXPECT_GE(best, 30) << "fitted again";
}

TEST_F(CanvasWindow, TypedKeysReachARemoteProgram) {
  const std::string out = dir_ + "/out.txt";
  ASSERT_TRUE(xterm_.Start({"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c", "cat > " + out}, remote_));
  ASSERT_TRUE(WaitUntil([&] { return unixhost::FileExists(out); }));
  SleepMs(500);  // the xterm maps and takes the focus
  ASSERT_TRUE(StartViewer());
  // Give the session time to connect and the canvas the focus by a click.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Rgb got = Crop(Root(local_), kFitX, kFitY, kFitW, kFitH);
        return Psnr(got, Resize(Root(remote_), kFitW, kFitH)) >= 30;
      },
      20000));
  Click(kFitX + 200, kFitY + 100);
  Capture({"xdotool", "type", "--delay", "40", "Hello 1"}, local_);
  Capture({"xdotool", "key", "--delay", "40", "Return"}, local_);
  EXPECT_TRUE(WaitUntil([&] { return unixhost::ReadFile(out) == "Hello 1\n"; }, 10000))
      << "[" << unixhost::ReadFile(out) << "]";
  // Caps Lock on the viewer's display turns "ab" into "AB".
  Capture({"xdotool", "key", "--delay", "40", "Caps_Lock", "a", "b", "Caps_Lock", "Return"}, local_);
  EXPECT_TRUE(WaitUntil([&] { return unixhost::ReadFile(out) == "Hello 1\nAB\n"; }, 10000))
      << "[" << unixhost::ReadFile(out) << "]";
  // F8 opens the control menu and Esc closes it; F11 twice goes to full
  // screen and back. None of them reaches the remote program.
  for (const char* key : {"F8", "Escape", "F11", "F11"}) {
    Capture({"xdotool", "key", key}, local_);
    SleepMs(300);
  }
  Capture({"xdotool", "type", "--delay", "40", "z"}, local_);
  Capture({"xdotool", "key", "Return"}, local_);
  EXPECT_TRUE(WaitUntil([&] { return unixhost::ReadFile(out) == "Hello 1\nAB\nz\n"; }, 10000))
      << "[" << unixhost::ReadFile(out) << "]";
}

}  // namespace
