// The built viewer (tavrix, or tavrix.exe under wine) on the test display:
// a screenshot run paints the default dark window with its sidebar whatever
// the saved preferences say and leaves them untouched, the about overlay
// shot covers the window, and the self-test passes against the built-in
// mock server. Each run uses a copy of the program beside portable.flag, so
// nothing is written outside a temporary folder. The expected colours are
// the window's design values, read from the PNG the run writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "TestPaths.h"
#include "TestProcess.h"
#include "VBytes.h"
#include "VPngFile.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Picture {
  int width = 0, height = 0;
  std::string rgba;
  bool Load(const fs::path& path) {
    const std::string bytes = Slurp(path);
    velmo::VPngFile png;
    velmo::VBytes out;
    if (bytes.empty() || !png.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
        !png.ToRgba(out))
      return false;
    width = int(png.Width());
    height = int(png.Height());
    rgba.assign(reinterpret_cast<const char*>(out.Data()), out.Size());
    return rgba.size() == size_t(width) * size_t(height) * 4;
  }
  int At(int x, int y, int channel) const {
    return uint8_t(rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(channel)]);
  }
};

struct Rgb {
  int r, g, b;
};

::testing::AssertionResult Near(const Picture& p, int x, int y, Rgb want) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return ::testing::AssertionFailure() << "outside";
  const int r = p.At(x, y, 0), g = p.At(x, y, 1), b = p.At(x, y, 2);
  if (std::abs(r - want.r) <= 3 && std::abs(g - want.g) <= 3 && std::abs(b - want.b) <= 3)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << x << "," << y << ") is " << r << "," << g << "," << b << " want "
                                       << want.r << "," << want.g << "," << want.b;
}

// 1320 x 820 asked for; a system that believes its screen is smaller (wine
// on a shared display can) fits the window to the screen, never below the
// 960 x 640 minimum.
void ExpectDefaultSize(const Picture& p) {
#ifdef _WIN32
  EXPECT_GE(p.width, 960);
  EXPECT_GE(p.height, 640);
  EXPECT_LE(p.width, 1320);
  EXPECT_LE(p.height, 820);
#else
  EXPECT_EQ(p.width, 1320);
  EXPECT_EQ(p.height, 820);
#endif
}

class AppShot : public ::testing::Test {
 protected:
  fs::path dir;
  fs::path exe;

  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !display[0]) GTEST_SKIP() << "DISPLAY is not set";
#ifdef _WIN32
    const fs::path built = fs::path(VELMO_BINARY_DIR) / "tavrix.exe";
#else
    const fs::path built = fs::path(VELMO_BINARY_DIR) / "tavrix";
#endif
    if (!fs::exists(built)) GTEST_SKIP() << "the viewer is not built";
    std::random_device random;
    dir = fs::temp_directory_path() / ("tavrix-shot-" + std::to_string(random()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::copy_file(built, dir / built.filename(), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::ofstream(dir / "portable.flag") << "";
    exe = dir / "tavrix";
  }
  void TearDown() override {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  testsupport::ProcessResult Run(const std::vector<std::string>& args) {
    return testsupport::RunProcess(exe.string(), args);
  }
};

TEST_F(AppShot, ShotIgnoresSavedPreferencesAndPaintsTheDefaultWindow) {
  const fs::path config = dir / "TAVRIX_Config";
  fs::create_directories(config);
  const std::string prefs =
      "{\"isDark\": false, \"sidebarVisible\": false, \"autoReconnect\": true, \"winWidth\": 1000, \"winHeight\": 700}";
  std::ofstream(config / "tavrix_ui_prefs.json", std::ios::binary) << prefs;
  const auto before = fs::last_write_time(config / "tavrix_ui_prefs.json");

  const testsupport::ProcessResult r = Run({"--shot", (dir / "shot.png").string()});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u) << r.out;
  Picture p;
  ASSERT_TRUE(p.Load(dir / "shot.png")) << r.out;
  ExpectDefaultSize(p);
  EXPECT_TRUE(Near(p, p.width / 2, 10, Rgb{31, 33, 37})) << "title bar";
  for (int x : {0, 100, 500, 900, p.width - 1}) EXPECT_TRUE(Near(p, x, 40, Rgb{24, 28, 34})) << "toolbar";
  EXPECT_TRUE(Near(p, 144, 58, Rgb{42, 111, 219})) << "connect button";
  EXPECT_TRUE(Near(p, 13, 58, Rgb{33, 59, 94})) << "active sidebar button";
  EXPECT_TRUE(Near(p, 64, 58, Rgb{33, 36, 41})) << "plain scan button";
  EXPECT_TRUE(Near(p, 160, 90, Rgb{27, 30, 37})) << "list card";
  for (int x : {5, 323}) EXPECT_TRUE(Near(p, x, 300, Rgb{21, 23, 26})) << "background";

  EXPECT_EQ(Slurp(config / "tavrix_ui_prefs.json"), prefs);
  EXPECT_TRUE(fs::last_write_time(config / "tavrix_ui_prefs.json") == before);
}

// Differs from want by more than tolerance in some channel.
bool Differs(const Picture& p, int x, int y, Rgb want, int tolerance) {
  return std::abs(p.At(x, y, 0) - want.r) > tolerance || std::abs(p.At(x, y, 1) - want.g) > tolerance ||
         std::abs(p.At(x, y, 2) - want.b) > tolerance;
}

// The not-connected card sits on the canvas's plain slate; every text of the
// card lies inside the card, so outside the card the canvas is that slate
// and nothing else. The canvas is found from the window's layout rules at
// scale 1 (sidebar shown: x 328 to W - 10, y 88 to H - 36), the card by
// scanning from the canvas's edges towards its centre.
void ExpectCardHoldsItsTexts(const Picture& p) {
  const Rgb slate{14, 17, 23};
  const int tolerance = 6;
  const int x0 = 328 + 10, x1 = p.width - 10 - 10, y0 = 88 + 10, y1 = p.height - 36 - 10;
  ASSERT_LT(x0, x1);
  ASSERT_LT(y0, y1);
  const int midY = (y0 + y1) / 2;
  int left = x0, right = x1 - 1;
  while (left < x1 && !Differs(p, left, midY, slate, tolerance)) left++;
  while (right >= x0 && !Differs(p, right, midY, slate, tolerance)) right--;
  ASSERT_LT(left, right) << "no card on the canvas";
  const int probeX = left + 8;  // inside the card, left of its texts and badge
  int top = y0, bottom = y1 - 1;
  while (top < y1 && !Differs(p, probeX, top, slate, tolerance)) top++;
  while (bottom >= y0 && !Differs(p, probeX, bottom, slate, tolerance)) bottom--;
  ASSERT_LT(top, bottom) << "no card on the canvas";
  EXPECT_GE(right - left + 1, 480 + 2) << "the card keeps at least its design width";
  EXPECT_NEAR((left + right) / 2, (328 + p.width - 10) / 2, 2) << "the card is centred";
  EXPECT_NEAR(bottom - top + 1, 185 + 2, 1) << "the card keeps its height";

  int stray = 0;
  std::ostringstream where;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      if (x >= left - 2 && x <= right + 2 && y >= top - 2 && y <= bottom + 2) continue;
      if (!Differs(p, x, y, slate, tolerance)) continue;
      if (stray++ < 5) where << " (" << x << "," << y << ")";
    }
  EXPECT_EQ(stray, 0) << "pixels outside the card (" << left << ".." << right << ", " << top << ".." << bottom
                      << ") that are not the canvas:" << where.str();
}

// Both languages: the English texts are the widest, the Chinese ones need
// the CJK fallback font. The language comes from the locale (no language
// file is written), which wine also passes on to the program it starts.
TEST_F(AppShot, CardTextsStayInsideTheCard) {
  for (const char* locale : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
    SCOPED_TRACE(locale);
    const fs::path shot = dir / (std::string("card-") + locale + ".png");
    const testsupport::ProcessResult r = testsupport::RunProcess(exe.string(), {"--shot", shot.string()}, "LC_ALL", locale);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    Picture p;
    ASSERT_TRUE(p.Load(shot)) << r.out;
    ExpectDefaultSize(p);
    ExpectCardHoldsItsTexts(p);
  }
}

TEST_F(AppShot, AboutShotCoversTheWindow) {
  const testsupport::ProcessResult r = Run({"--about-shot", (dir / "about.png").string()});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u) << r.out;
  Picture p;
  ASSERT_TRUE(p.Load(dir / "about.png")) << r.out;
  ExpectDefaultSize(p);
  // The veil changes the window background and the title bar.
  EXPECT_FALSE(Near(p, 5, 300, Rgb{21, 23, 26}));
  EXPECT_FALSE(Near(p, p.width / 2, 10, Rgb{31, 33, 37}));
}

TEST_F(AppShot, SelfTestPasses) {
  const testsupport::ProcessResult r = Run({"--selftest"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u) << r.out;
  // Its data folder lived in the temporary folder and is gone: only the
  // program and the flag remain beside each other.
  EXPECT_FALSE(fs::exists(dir / "TAVRIX_Config"));
}

}  // namespace
