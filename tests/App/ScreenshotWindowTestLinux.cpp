// A screenshot saved from the built viewer: Xvnc (800x600, no security, on
// 127.0.0.1) shows a test picture; the viewer runs on an Xvfb of its own at
// 1320x820 with `--connect`, a fresh HOME and configuration folder (the
// fixture shared with the canvas tests, ViewerOnXvnc.h), and a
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
#include "ViewerOnXvnc.h"
#include "WireBytes.h"

namespace {

using realserver::Rgb;
using unixhost::Capture;
using unixhost::WaitUntil;
using viewerxvnc::Differences;
using viewerxvnc::kRemoteH;
using viewerxvnc::kRemoteW;
using viewerxvnc::Root;

// The toolbar's screenshot button in the 1320 x 820 window (scale 1).
constexpr int kShotButtonX = 369, kShotButtonY = 58;
constexpr int kControlButtonX = 414, kControlButtonY = 58;  // "Mac 控制 ▾"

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
    const uint32_t len = wire::GetBe32(p + at);
    if (len > n - at - 12) return why = "chunk runs past the end", false;
    const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
    const uint8_t* data = p + at + 8;
    if (crc32(crc32(0, p + at + 4, 4), data, len) != wire::GetBe32(data + len))
      return why = "bad CRC in " + type, false;
    if (type == "IHDR") {
      if (len != 13) return why = "bad IHDR", false;
      w = wire::GetBe32(data);
      h = wire::GetBe32(data + 4);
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

class ScreenshotWindow : public viewerxvnc::ViewerOnXvnc {
 protected:
  // The stand-in dialog records its arguments and answers with `answer`.
  bool InstallZenity(const std::string& answer) {
    const std::string script = dir_ + "/bin/zenity";
    if (!unixhost::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir_ + "/zenity.args'\nprintf '%s\\n' '" +
                                         answer + "'\n"))
      return false;
    return unixhost::Shell("chmod +x " + script + " && echo ok") == "ok\n";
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
          if (!WaitUntil([&] { return unixhost::FileExists(target); }, 60000)) return false;
          if (!DecodePng(unixhost::ReadFile(target), got, alpha, why)) return false;
          differ = Differences(got, want);
          return differ == 0;
        },
        60000);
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
};

TEST_F(ScreenshotWindow, ToolbarButtonSavesTheRemoteScreenAsPng) {
  SaveAndCheck([&] { Click(kShotButtonX, kShotButtonY); });
}

TEST_F(ScreenshotWindow, ControlMenuItemSavesTheRemoteScreenAsPng) {
  // "Mac 控制 ▾", then the fourth item from the bottom of the Mac variant
  // ("保存远端桌面截图"; below it: LAN scan, update check, about).
  SaveAndCheck([&] {
    Click(kControlButtonX, kControlButtonY);
    ASSERT_TRUE(Settled());  // the menu is open
    Capture({"xdotool", "key", "--delay", "60", "Up", "Up", "Up", "Up", "Return"}, local_);
  });
}

}  // namespace
