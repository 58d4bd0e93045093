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
#include "ViewerOnXvnc.h"

namespace {

using realserver::Rgb;
using unixhost::Capture;
using unixhost::WaitUntil;
using viewerxvnc::Crop;
using viewerxvnc::Differences;
using viewerxvnc::kRemoteH;
using viewerxvnc::kRemoteW;
using viewerxvnc::Root;

// Where the window shows the remote screen (1320 x 820 window).
constexpr int kActualX = 419, kActualY = 136;      // 1:1
constexpr int kFitX = 360, kFitY = 92, kFitW = 917, kFitH = 688;
constexpr int kFitButtonX = 290, kFitButtonY = 58;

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

class CanvasWindow : public viewerxvnc::ViewerOnXvnc {
 protected:
  std::vector<std::string> ExtraPrograms() const override { return {"xterm"}; }

  // Waits until the viewer's region equals the server's screen exactly.
  ::testing::AssertionResult ShowsRemoteAt(int x, int y, int timeoutMs = 60000) {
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
      60000);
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
      20000);
  EXPECT_TRUE(moved) << where;
  // Fit again: back to the fitted size.
  Click(kFitButtonX, kFitButtonY);
  WaitUntil(
      [&] {
        best = Psnr(Crop(Root(local_), kFitX, kFitY, kFitW, kFitH), Resize(Root(remote_), kFitW, kFitH));
        return best >= 30;
      },
      60000);
  EXPECT_GE(best, 30) << "fitted again";
}

TEST_F(CanvasWindow, TypedKeysReachARemoteProgram) {
  const std::string out = dir_ + "/out.txt";
  ASSERT_TRUE(
      remoteProgram_.Start({"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c", "cat > " + out}, remote_));
  ASSERT_TRUE(WaitUntil([&] { return unixhost::FileExists(out); }, 30000));
  // The xterm is mapped (and, with no window manager, has the focus under
  // the pointer once the click below lands on it).
  ASSERT_FALSE(Capture({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--class", "xterm"}, remote_)
                   .empty());
  ASSERT_TRUE(StartViewer());
  // Give the session time to connect and the canvas the focus by a click.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Rgb got = Crop(Root(local_), kFitX, kFitY, kFitW, kFitH);
        return Psnr(got, Resize(Root(remote_), kFitW, kFitH)) >= 30;
      },
      60000));
  Click(kFitX + 200, kFitY + 100);
  ASSERT_TRUE(Settled());
  Capture({"xdotool", "type", "--delay", "40", "Hello 1"}, local_);
  Capture({"xdotool", "key", "--delay", "40", "Return"}, local_);
  EXPECT_TRUE(WaitUntil([&] { return unixhost::ReadFile(out) == "Hello 1\n"; }, 20000))
      << "[" << unixhost::ReadFile(out) << "]";
  // Caps Lock on the viewer's display turns "ab" into "AB".
  Capture({"xdotool", "key", "--delay", "40", "Caps_Lock", "a", "b", "Caps_Lock", "Return"}, local_);
  EXPECT_TRUE(WaitUntil([&] { return unixhost::ReadFile(out) == "Hello 1\nAB\n"; }, 20000))
      << "[" << unixhost::ReadFile(out) << "]";
  // F8 opens the control menu and Esc closes it; F11 twice goes to full
  // screen and back. None of them reaches the remote program.
  for (const char* key : {"F8", "Escape", "F11", "F11"}) {
    Capture({"xdotool", "key", key}, local_);
    ASSERT_TRUE(Settled()) << key;
  }
  Capture({"xdotool", "type", "--delay", "40", "z"}, local_);
  Capture({"xdotool", "key", "Return"}, local_);
  EXPECT_TRUE(WaitUntil([&] { return unixhost::ReadFile(out) == "Hello 1\nAB\nz\n"; }, 20000))
      << "[" << unixhost::ReadFile(out) << "]";
}

}  // namespace
