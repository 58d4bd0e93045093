// `tavrix --about-shot FILE` on an X server of its own with an empty
// configuration: the PNG shows the about card in the dark theme and, on it,
// the 64-pixel logo exactly as the reference picture (made at build time by
// tools/testdata/logo_pixels.py) composited over the card. The PNG is read
// here with zlib, not with the product's decoder.
// velmo-test-libs: z
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "PrivateXServer.h"
#include "WireBytes.h"

namespace fs = std::filesystem;

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return &rgba[((size_t)y * width + x) * 4]; }
};

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// 8-bit RGB or RGBA, not interlaced (what a screenshot writer produces);
// the reason in *error otherwise.
bool ReadPng(const std::string& path, Image* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const uint8_t kSig[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  if (file.size() < 8 || memcmp(file.data(), kSig, 8) != 0) return *error = "not a PNG", false;
  std::vector<uint8_t> idat;
  int colourType = -1, depth = 0, interlace = 0;
  for (size_t pos = 8; pos + 12 <= file.size();) {
    const uint32_t len = wire::GetBe32(&file[pos]);
    if (len > file.size() - pos - 12) return *error = "chunk past the end", false;
    const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    const uint8_t* data = &file[pos + 8];
    if (crc32(crc32(0, nullptr, 0), &file[pos + 4], len + 4) != wire::GetBe32(data + len))
      return *error = "CRC of " + type, false;
    if (type == "IHDR" && len >= 13) {
      out->width = (int)wire::GetBe32(data);
      out->height = (int)wire::GetBe32(data + 4);
      depth = data[8];
      colourType = data[9];
      interlace = data[12];
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + len);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + len;
  }
  if (depth != 8 || (colourType != 2 && colourType != 6) || interlace != 0)
    return *error = "unsupported format", false;
  if (out->width <= 0 || out->height <= 0 || out->width > 8192 || out->height > 8192)
    return *error = "bad size", false;
  const int channels = colourType == 6 ? 4 : 3;
  const size_t stride = (size_t)out->width * channels;
  std::vector<uint8_t> raw((stride + 1) * out->height);
  uLongf rawLen = raw.size();
  if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK || rawLen != raw.size())
    return *error = "inflate", false;
  std::vector<uint8_t> prev(stride, 0), row(stride);
  out->rgba.assign((size_t)out->width * out->height * 4, 255);
  for (int y = 0; y < out->height; y++) {
    const uint8_t* src = &raw[(stride + 1) * y];
    const int filter = src[0];
    for (size_t i = 0; i < stride; i++) {
      const int a = i >= (size_t)channels ? row[i - channels] : 0;
      const int b = prev[i];
      const int c = i >= (size_t)channels ? prev[i - channels] : 0;
      int v = src[1 + i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += Paeth(a, b, c); break;
        default: return *error = "bad filter", false;
      }
      row[i] = (uint8_t)v;
    }
    for (int x = 0; x < out->width; x++)
      for (int k = 0; k < channels; k++) out->rgba[((size_t)y * out->width + x) * 4 + k] = row[x * channels + k];
    prev = row;
  }
  return true;
}

bool LoadLogoReference(int n, std::vector<uint8_t>& out) {
  std::ifstream in(std::string(VELMO_BINARY_DIR) + "/testdata/logo_pixels.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line != std::to_string(n)) continue;
    out.clear();
    for (int i = 0; i < n && std::getline(in, line); i++)
      for (size_t k = 0; k + 1 < line.size(); k += 2)
        out.push_back((uint8_t)std::stoi(line.substr(k, 2), nullptr, 16));
    return out.size() == (size_t)n * n * 4;
  }
  return false;
}

// Runs argv with the given environment additions; the exit status, or -1
// when it had to be killed after timeoutSeconds.
int RunWithTimeout(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int timeoutSeconds) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return -2;
  for (int i = 0; i < timeoutSeconds * 20; i++) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(AboutShot, CardAndLogoInTheSavedWindow) {
  const std::string program = std::string(VELMO_BINARY_DIR) + "/tavrix";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "tavrix not built";
  std::vector<uint8_t> logo;
  if (!LoadLogoReference(64, logo)) GTEST_SKIP() << "no logo reference picture";
  testsupport::PrivateXServer x;
  if (!x.Start()) GTEST_SKIP() << "no Xvfb";

  char templ[] = "/tmp/tavrix-aboutshot-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const fs::path dir = templ;
  fs::create_directories(dir / "config");
  const std::string shot = (dir / "about.png").string();
  const int rc = RunWithTimeout({program, "--about-shot", shot},
                                {"HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "DISPLAY=" + x.Display()},
                                60);
  x.Stop();
  EXPECT_EQ(rc, 0);
  Image img;
  std::string error;
  const bool read = ReadPng(shot, &img, &error);
  fs::remove_all(dir);
  ASSERT_TRUE(read) << error;
  ASSERT_EQ(img.width, 1320);
  ASSERT_EQ(img.height, 820);

  // The card, away from its texts.
  for (auto [px, py] : {std::pair<int, int>{475, 330}, {475, 300}, {840, 330}}) {
    const uint8_t* p = img.At(px, py);
    EXPECT_NEAR(p[0], 28, 3) << px << "," << py;
    EXPECT_NEAR(p[1], 32, 3) << px << "," << py;
    EXPECT_NEAR(p[2], 40, 3) << px << "," << py;
  }
  // The logo: every pixel of the 64 x 64 square at (628, 274).
  const int card[3] = {28, 32, 40};
  int bad = 0;
  for (int y = 0; y < 64 && bad < 8; y++) {
    for (int x0 = 0; x0 < 64 && bad < 8; x0++) {
      const uint8_t* s = &logo[((size_t)y * 64 + x0) * 4];
      const uint8_t* d = img.At(628 + x0, 274 + y);
      for (int c = 0; c < 3; c++) {
        const double want = (s[c] * s[3] + card[c] * (255.0 - s[3])) / 255.0;
        if (std::fabs(d[c] - want) > 3) {
          ADD_FAILURE() << "logo pixel " << x0 << "," << y << " channel " << c << ": " << (int)d[c]
                        << " want " << want;
          bad++;
        }
      }
    }
  }
}

}  // namespace
