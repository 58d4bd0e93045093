// The built viewer against a real TigerVNC Xvnc, the fixture the window
// tests of the remote canvas share: Xvnc at 800x600 (depth 24, no security,
// on 127.0.0.1 and a free port), the viewer on a private Xvfb of 1320x820 in
// a sandbox of its own (a copy of the program, fresh HOME, XDG_CONFIG_HOME
// and TMPDIR, its main-loop counts in a file), the test picture shown on the
// server with xwud, and the screens read back with `xwd -root` and compared
// pixel by pixel. Linux tests only.
#pragma once
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "../App/VNCRealServer.h"
#include "UnixHost.h"
#include "ViewerLoopCounts.h"

namespace viewerxvnc {

using realserver::Rgb;

constexpr int kRemoteW = 800, kRemoteH = 600;

inline bool Have(const std::string& program) {
  int code = -1;
  unixhost::Shell("command -v " + program + " >/dev/null 2>&1", &code);
  return code == 0;
}

// The whole screen of an X display (empty on failure).
inline Rgb Root(const std::string& display) {
  Rgb img;
  realserver::ParseXwd(unixhost::Capture({"xwd", "-root", "-silent"}, display), img);
  return img;
}

// A w x h piece of img at (x, y); empty when it does not fit.
inline Rgb Crop(const Rgb& img, int x, int y, int w, int h) {
  Rgb out;
  if (x < 0 || y < 0 || x + w > img.width || y + h > img.height) return out;
  out.width = w;
  out.height = h;
  out.px.resize(size_t(w) * size_t(h) * 3);
  for (int r = 0; r < h; ++r)
    memcpy(&out.px[size_t(r) * size_t(w) * 3], &img.px[(size_t(y + r) * size_t(img.width) + size_t(x)) * 3],
           size_t(w) * 3);
  return out;
}

// Pixels that differ between two images of the same size (-1: sizes differ
// or nothing to compare).
inline int64_t Differences(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height || a.px.empty()) return -1;
  int64_t bad = 0;
  for (size_t i = 0; i < a.px.size(); i += 3)
    if (memcmp(&a.px[i], &b.px[i], 3) != 0) ++bad;
  return bad;
}

class ViewerOnXvnc : public ::testing::Test {
 protected:
  // Programs the test needs besides the fixture's own; a missing one skips
  // outside CI and fails in CI (CI=true), where the machine must be complete.
  virtual std::vector<std::string> ExtraPrograms() const { return {}; }

  void SetUp() override {
    std::vector<std::string> programs = {"Xvfb", "Xvnc", "xdotool", "xwd", "xwud"};
    for (const std::string& p : ExtraPrograms()) programs.push_back(p);
    const char* ci = getenv("CI");
    const bool inCi = ci && strcmp(ci, "true") == 0;
    for (const std::string& p : programs)
      if (!Have(p)) {
        if (inCi) GTEST_FAIL() << "missing " << p << " (CI=true: the machine must have it)";
        GTEST_SKIP() << "missing " << p;
      }
    if (!unixhost::FileExists(std::string(VELMO_BINARY_DIR) + "/tavrix")) {
      if (inCi) GTEST_FAIL() << "the viewer is not built";
      GTEST_SKIP() << "the viewer is not built";
    }
    dir_ = unixhost::TempDir("tavrix-xvnc");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(unixhost::Shell("mkdir -p " + dir_ + "/home " + dir_ + "/xdg " + dir_ + "/tmp " + dir_ +
                                "/bin && echo ok") == "ok\n");
    port_ = realserver::FreePort();
    ASSERT_GT(port_, 0);
    remote_ = unixhost::StartXServer(xvnc_,
                                     {"Xvnc", "-geometry", "800x600", "-depth", "24", "-rfbport",
                                      std::to_string(port_), "-interface", "127.0.0.1", "-SecurityTypes", "None",
                                      "-AlwaysShared"},
                                     dir_);
    ASSERT_FALSE(remote_.empty()) << "Xvnc did not start";
    local_ = unixhost::StartXServer(xvfb_, {"Xvfb", "-screen", "0", "1320x820x24", "-nolisten", "tcp"}, dir_);
    ASSERT_FALSE(local_.empty()) << "Xvfb did not start";
  }

  void TearDown() override {
    viewer_.Stop();
    remoteProgram_.Stop();
    picture_.Stop();
    xvfb_.Stop();
    xvnc_.Stop();
    if (!dir_.empty()) unixhost::RemoveTree(dir_);
  }

  // The test picture at the server's top-left corner; true once it shows.
  bool ShowPicture() {
    const Rgb pic = realserver::TestPicture(kRemoteW, kRemoteH);
    const std::string file = dir_ + "/picture.xwd";
    if (!unixhost::WriteFile(file, realserver::MakeXwd(pic))) return false;
    if (!picture_.Start({"xwud", "-in", file, "-geometry", "+0+0"}, remote_)) return false;
    return unixhost::WaitUntil([&] {
      const int64_t d = Differences(Root(remote_), pic);
      return d >= 0 && d < int64_t(kRemoteW) * kRemoteH / 10;
    }, 30000);
  }

  // The viewer's main-loop counts (ViewerLoopCounts.h).
  std::string CountsFile() const { return dir_ + "/loop-counts.txt"; }

  // Starts a copy of the viewer with `--connect` to the server, the
  // sandbox's bin folder first on PATH; true once its window is mapped and
  // painted.
  bool StartViewer() {
    const std::string program = dir_ + "/tavrix";
    unixhost::Shell("cp " + std::string(VELMO_BINARY_DIR) + "/tavrix " + program);
    unixhost::Shell("rm -f " + unixhost::Quote(CountsFile()));
    const char* path = getenv("PATH");
    if (!viewer_.Start({"HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg", "TMPDIR=" + dir_ + "/tmp",
                        "PATH=" + dir_ + "/bin:" + (path ? path : "/usr/bin:/bin"), "ASAN_OPTIONS=detect_leaks=0",
                        std::string(viewercounts::kVariable) + "=" + CountsFile(), program, "--connect",
                        "127.0.0.1", std::to_string(port_)},
                       local_))
      return false;
    if (unixhost::Capture({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "VNC / RDP"},
                          local_)
            .empty())
      return false;
    return bool(viewercounts::PaintedAgain(CountsFile()));
  }

  // Waits until the viewer has handled and drawn what came before the call.
  ::testing::AssertionResult Settled() { return viewercounts::PaintedAgain(CountsFile()); }

  void Click(int x, int y) {
    unixhost::Capture({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, local_);
  }

  std::string dir_, remote_, local_;
  int port_ = 0;
  unixhost::Child xvnc_, xvfb_, picture_, viewer_, remoteProgram_;
};

}  // namespace viewerxvnc
