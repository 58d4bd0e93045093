// The Windows viewer started the way a user starts it, in a wine prefix of
// its own (made fresh by wineboot, so its Fonts folder is empty):
//  - without fonts the self-test FAILs with a log line saying no font could
//    be loaded, and a normal start shows the system's message box naming the
//    fonts folder and the files looked for, then ends with a non-zero code;
//  - with free fonts put there under the Windows names (as CI's prefix has
//    them, tools/deps.sh velmo_wine_fonts) the self-test passes, its log
//    redirected into a file by the shell as CI reads it.
// The message box is found, read and answered by a probe in the same prefix
// (probe_message_boxWin32), so no run waits for a person. The prefix's own
// wine server is ended when the suite is done.
// velmo-test-timeout: 1500
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestPaths.h"
#include "UnixHost.h"

namespace {

// A Windows path of this build ("Z:/work/...") as Linux sees it.
std::string LinuxPath(const std::string& windowsPath) {
  std::string p = windowsPath.size() > 2 && windowsPath[1] == ':' ? windowsPath.substr(2) : windowsPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

class StartupFonts : public ::testing::Test {
 protected:
  static std::string dir;     // Linux path of the suite's folder
  static std::string prefix;  // the wine prefix in it
  static std::string why;     // what this machine lacks for the test
  static std::string broken;  // why wineboot made no prefix

  static void SetUpTestSuite() {
    if (!unixhost::Available()) {
      why = "Linux programs are not available (not under wine)";
      return;
    }
    if (!unixhost::HaveProgram("/usr/bin/wine") || !unixhost::HaveProgram("/usr/bin/wineboot")) {
      why = "wine is not installed";
      return;
    }
    dir = unixhost::TempDir("tavrix-fonts");
    if (dir.empty()) {
      why = "no temporary folder";
      return;
    }
    prefix = dir + "/prefix";
    int code = -1;
    const std::string log =
        unixhost::Shell(Environment() + "wineboot -i > " + unixhost::Quote(dir + "/wineboot.txt") + " 2>&1\n"
                        "[ -d " + unixhost::Quote(prefix + "/drive_c/windows/system32") + " ] && echo made",
                        &code, 600000);
    if (code != 0 || log.find("made") == std::string::npos)
      broken = "wineboot made no prefix: " + log + unixhost::ReadFile(dir + "/wineboot.txt");
  }

  static void TearDownTestSuite() {
    if (!prefix.empty()) unixhost::Shell(Environment() + "wineserver -k; wineserver -w", nullptr, 60000);
    unixhost::RemoveTree(dir);
    dir.clear();
    prefix.clear();
  }

  void SetUp() override {
    if (!why.empty()) GTEST_SKIP() << why;
    if (!broken.empty()) GTEST_FAIL() << broken;
    const char* display = std::getenv("DISPLAY");
    if (!display || !display[0]) GTEST_SKIP() << "DISPLAY is not set";
  }

  // The lines that point wine at the suite's prefix. No debugger may start
  // for a crash, and no Mono or Gecko installer on the prefix's first start.
  static std::string Environment() {
    std::string env = "export WINEPREFIX=" + unixhost::Quote(prefix) +
                      " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree=;mshtml=;winedbg.exe=d'\n";
    const char* display = std::getenv("DISPLAY");
    if (display && display[0]) env += "export DISPLAY=" + unixhost::Quote(display) + "\n";
    return env;
  }

  static std::string Viewer() { return LinuxPath(std::string(VELMO_BINARY_DIR) + "/tavrix.exe"); }
  static std::string Probe() { return LinuxPath(std::string(VELMO_BINARY_DIR) + "/probe_message_boxWin32.exe"); }

  // Runs the script in the suite's folder with the prefix's environment;
  // returns its output, *code its status.
  static std::string Run(const std::string& script, int* code) {
    return unixhost::Shell(Environment() + "cd " + unixhost::Quote(dir) + "\n" + script, code, 600000);
  }
};

std::string StartupFonts::dir;
std::string StartupFonts::prefix;
std::string StartupFonts::why;
std::string StartupFonts::broken;

TEST_F(StartupFonts, WithoutFontsTheSelfTestFailsSayingSo) {
  int code = -1;
  const std::string rc =
      Run("wine " + unixhost::Quote(Viewer()) + " --selftest > selftest-bare.txt 2>&1 </dev/null\necho $?", &code);
  ASSERT_EQ(code, 0);
  const std::string log = unixhost::ReadFile(dir + "/selftest-bare.txt");
  EXPECT_EQ(std::atoi(rc.c_str()), 1) << log;
  EXPECT_NE(log.find("no font could be loaded: none of segoeui.ttf, arial.ttf, tahoma.ttf in "), std::string::npos)
      << log;
  EXPECT_NE(Lower(log).find("c:\\windows\\fonts"), std::string::npos) << log;
  EXPECT_NE(log.find("TAVRIX --selftest: FAIL"), std::string::npos) << log;
  EXPECT_EQ(log.find("TAVRIX --selftest: PASS"), std::string::npos) << log;
}

TEST_F(StartupFonts, WithoutFontsAStartShowsTheMessageAndEndsNonZero) {
  int code = -1;
  // English texts (the language follows the locale wine passes on); the
  // probe answers the box, after which the viewer ends by itself.
  const std::string out = Run(
      "export LC_ALL=en_US.UTF-8\n"
      "wine " + unixhost::Quote(Viewer()) + " > run-bare.txt 2>&1 </dev/null &\n"
      "viewer=$!\n"
      "wine " + unixhost::Quote(Probe()) + " 120 > box.txt 2>/dev/null </dev/null\n"
      "echo probe $?\n"
      "i=0; while kill -0 $viewer 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
      "if kill -0 $viewer 2>/dev/null; then echo viewer still running; wineserver -k; fi\n"
      "wait $viewer; echo viewer $?\n",
      &code);
  ASSERT_EQ(code, 0) << out;
  std::string box;  // the probe's C library writes text-mode line ends
  for (char c : unixhost::ReadFile(dir + "/box.txt"))
    if (c != '\r') box += c;
  const std::string log = unixhost::ReadFile(dir + "/run-bare.txt");
  EXPECT_NE(out.find("probe 0"), std::string::npos) << out << box << log;
  EXPECT_NE(out.find("viewer 3"), std::string::npos) << out << log;
  EXPECT_NE(box.find("title TAVRIX · VNC / RDP Viewer\n"), std::string::npos) << box;
  EXPECT_NE(box.find("No usable interface font was found, so the window cannot show any text."), std::string::npos)
      << box;
  EXPECT_NE(Lower(box).find("fonts folder: c:\\windows\\fonts|"), std::string::npos) << box;
  EXPECT_NE(box.find("Files looked for: segoeui.ttf, arial.ttf, tahoma.ttf"), std::string::npos) << box;
  EXPECT_NE(log.find("no font could be loaded"), std::string::npos) << log;
}

// Last: it puts the fonts into the suite's prefix.
TEST_F(StartupFonts, WithFreeFontsTheSelfTestPassesIntoAFile) {
  int code = -1;
  const std::string out =
      Run("bash -c '. \"$0\" && velmo_wine_fonts \"$WINEPREFIX\"' " +
          unixhost::Quote(LinuxPath(std::string(VELMO_SOURCE_DIR) + "/tools/deps.sh")) + "\n"
          "ls \"$WINEPREFIX/drive_c/windows/Fonts\"\n"
          "wine " + unixhost::Quote(Viewer()) + " --selftest > selftest-fonts.txt 2>&1 </dev/null\n"
          "echo selftest $?\n",
          &code);
  ASSERT_EQ(code, 0) << out;
  ASSERT_NE(out.find("arial.ttf"), std::string::npos) << "the test fonts are missing: " << out;
  const std::string log = unixhost::ReadFile(dir + "/selftest-fonts.txt");
  EXPECT_NE(out.find("selftest 0"), std::string::npos) << out << log;
  EXPECT_NE(log.find("TAVRIX --selftest: PASS"), std::string::npos) << log;
  EXPECT_EQ(log.find("no font could be loaded"), std::string::npos) << log;
}

}  // namespace
