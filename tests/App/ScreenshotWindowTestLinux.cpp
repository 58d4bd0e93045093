// A screenshot saved from the built viewer: Xvnc (800x600, no security, on
// 127.0.0.1) shows a test picture; the viewer runs on an Xvfb of its own at
// 1320x820 with `--connect`, a fresh HOME and configuration folder, and a
// stand-in "zenity" first on PATH that answers the save dialog with a path.
// The toolbar's screenshot button must write a PNG there whose pixels (read
// here with zlib, independently of the product's encoder) equal `xwd -root`
// of the server, with alpha 255 everywhere.
// velmo-test-libs: z
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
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
using unixhost::StartXServer;
using unixhost::WaitUntil;

constexpr int kRemoteW = 800, kRemoteH = 600;
// The toolbar's screenshot button in the 1320 x 820 window (scale 1).
constexpr int kShotButtonX = 369, kShotButtonY = 58;
constexpr int kControlButtonX = 414, kControlButtonY = 58;  // "Mac 控制 ▾"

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

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int Paeth(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// A non-interlaced 8-bit RGBA PNG (colour type 6) as RGB plus its alpha
// channel; false with a reason for anything else.
bool DecodePng(const std::string& file, Rgb& img, std::vector<uint8_t>& alpha, std::string& why) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  const size_t n = file.size();
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8 || memcmp(p, kSig, 8) != 0) return why = "no PNG signature", false;
  uint32_t w = 0, h = 0;
  std::string idat;
  bool ended = false;
  for (size_t at = 8; at + 12 <= n;) {
    const uint32_t len = Be32(p + at);
    if (len > n - at - 12) return why = "chunk runs past the end", false;
    const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
    const uint8_t* data = p + at + 8;
    if (crc32(crc32(0, p + at + 4, 4), data, len) != Be32(data + len)) return why = "bad CRC in " + type, false;
    if (type == "IHDR") {
      if (len != 13) return why = "bad IHDR", false;
      w = Be32(data);
      h = Be32(data + 4);
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return why = "not 8-bit RGBA without interlace", false;
    } else if (type == "IDAT") {
      idat.append(reinterpret_cast<const char*>(data), len);
    } else if (type == "IEND") {
      ended = true;
      break;
    }
    at += 12 + size_t(len);
  }
  if (!ended || w == 0 || h == 0 || w > 10000 || h > 10000) return why = "no IEND or bad size", false;
  const size_t stride = size_t(w) * 4;
  std::vector<uint8_t> raw((stride + 1) * h);
  uLongf rawLen = uLongf(raw.size());
  if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK ||
      rawLen != raw.size())
    return why = "bad zlib stream", false;
  std::vector<uint8_t> px(stride * h), zero(stride, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* out = &px[y * stride];
    const uint8_t* up = y ? &px[(y - 1) * stride] : zero.data();
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= 4 ? out[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
      int v;
      switch (filter) {
        case 0: v = 0; break;
        case 1: v = a; break;
        case 2: v = b; break;
        case 3: v = (a + b) / 2; break;
        case 4: v = Paeth(a, b, c); break;
        default: return why = "bad filter type", false;
      }
      out[i] = uint8_t(in[i] + v);
    }
  }
  img.width = int(w);
  img.height = int(h);
  img.px.resize(size_t(w) * h * 3);
  alpha.resize(size_t(w) * h);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    memcpy(&img.px[i * 3], &px[i * 4], 3);
    alpha[i] = px[i * 4 + 3];
  }
  return true;
}

int64_t Differences(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height || a.px.empty()) return -1;
  int64_t bad = 0;
  for (size_t i = 0; i < a.px.size(); i += 3)
    if (memcmp(&a.px[i], &b.px[i], 3) != 0) ++bad;
  return bad;
}

class ScreenshotWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "Xvnc", "xdotool", "xwd", "xwud"})
      if (!Have(p)) GTEST_SKIP() << "missing " << p;
    if (!unixhost::FileExists(VELMO_BINARY_DIR "/tavrix")) GTEST_SKIP() << "the viewer is not built";
    dir_ = unixhost::TempDir("tavrix-shot");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(unixhost::Shell("mkdir -p " + dir_ + "/home " + dir_ + "/xdg " + dir_ + "/tmp " + dir_ +
                                "/bin && echo ok") == "ok\n");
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
    picture_.Stop();
    xvfb_.Stop();
    xvnc_.Stop();
    if (!dir_.empty()) unixhost::RemoveTree(dir_);
  }

  bool ShowPicture() {
    Rgb pic = TestPicture(kRemoteW, kRemoteH);
    const std::string file = dir_ + "/picture.xwd";
    if (!unixhost::WriteFile(file, MakeXwd(pic))) return false;
    if (!picture_.Start({"xwud", "-in", file, "-geometry", "+0+0"}, remote_)) return false;
    return WaitUntil([&] {
      int64_t d = Differences(Root(remote_), pic);
      return d >= 0 && d < int64_t(kRemoteW) * kRemoteH / 10;
    });
  }

  // The stand-in dialog records its arguments and answers with `answer`.
  bool InstallZenity(const std::string& answer) {
    const std::string script = dir_ + "/bin/zenity";
    if (!unixhost::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir_ + "/zenity.args'\nprintf '%s\\n' '" +
                                         answer + "'\n"))
      return false;
    return unixhost::Shell("chmod +x " + script + " && echo ok") == "ok\n";
  }

  bool StartViewer() {
    const std::string program = dir_ + "/tavrix";
    unixhost::Shell("cp " VELMO_BINARY_DIR "/tavrix " + program);
    const char* path = getenv("PATH");
    return viewer_.Start({"HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg", "TMPDIR=" + dir_ + "/tmp",
                          "PATH=" + dir_ + "/bin:" + (path ? path : "/usr/bin:/bin"), "ASAN_OPTIONS=detect_leaks=0",
                          program, "--connect", "127.0.0.1", std::to_string(port_)},
                         local_) &&
           !Capture({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "VNC / RDP"}, local_)
                .empty();
  }

  // Saves through `press` (retried until the session is connected: before
  // that the command only reports it on the status line) and checks that a
  // PNG of the whole remote screen arrives at the dialog's answer.
  void SaveAndCheck(const std::function<void()>& press) {
    ASSERT_TRUE(ShowPicture());
    const std::string target = dir_ + "/shot.png";
    ASSERT_TRUE(InstallZenity(target));
    ASSERT_TRUE(StartViewer());
    const Rgb want = Root(remote_);
    ASSERT_EQ(want.width, kRemoteW);
    ASSERT_EQ(want.height, kRemoteH);
    Rgb got;
    std::vector<uint8_t> alpha;
    std::string why;
    int64_t differ = -1;
    bool saved = WaitUntil(
        [&] {
          unixhost::Shell("rm -f " + target);
          press();
          if (!WaitUntil([&] { return unixhost::FileExists(target); }, 3000)) return false;
          if (!DecodePng(unixhost::ReadFile(target), got, alpha, why)) return false;
          differ = Differences(got, want);
          return differ == 0;
        },
        30000);
    ASSERT_TRUE(saved) << "no matching screenshot: " << why << ", " << differ << " pixels differ";
    EXPECT_EQ(got.width, kRemoteW);
    EXPECT_EQ(got.height, kRemoteH);
    size_t opaque = 0;
    for (uint8_t a : alpha) opaque += a == 255;
    EXPECT_EQ(opaque, alpha.size());
    // The dialog was a save dialog with a PNG name to start from.
    const std::string args = unixhost::ReadFile(dir_ + "/zenity.args");
    EXPECT_NE(args.find("--file-selection\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--save\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--filename=tavrix_shot_"), std::string::npos) << args;
  }

  void Click(int x, int y) {
    Capture({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, local_);
  }

  std::string dir_, remote_, local_;
  int port_ = 0;
  Child xvnc_, xvfb_, picture_, viewer_;
};

TEST_F(ScreenshotWindow, ToolbarButtonSavesTheRemoteScreenAsPng) {
  SaveAndCheck([&] { Click(kShotButtonX, kShotButtonY); });
}

TEST_F(ScreenshotWindow, ControlMenuItemSavesTheRemoteScreenAsPng) {
  // "Mac 控制 ▾", then the fourth item from the bottom of the Mac variant
  // ("保存远端桌面截图"; below it: LAN scan, update check, about).
  SaveAndCheck([&] {
    Click(kControlButtonX, kControlButtonY);
    unixhost::SleepMs(200);
    Capture({"xdotool", "key", "--delay", "60", "Up", "Up", "Up", "Up", "Return"}, local_);
  });
}

}  // namespace
