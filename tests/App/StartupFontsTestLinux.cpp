// The Linux viewer started the way a user starts it, in a private mount
// namespace whose system font folders (/usr/share/fonts, Debian's
// truetype/ folder inside it, and /usr/local/share/fonts) are empty tmpfs
// mounts, with a home of its own:
//  - without fonts the self-test FAILs with a log line naming the files
//    looked for and every folder searched, the font code's reason in the UI
//    language; a normal start whose first box program cannot show its box
//    (zenity ending with 255) tries the second, and when neither shows it
//    the message text goes to the log, and the program ends with 3;
//  - with DejaVuSans.ttf only where Fedora, Arch or the user's own font
//    folders keep it, the self-test passes.
// Needs root for the mount namespace and an X display: skipped without them,
// except with CI=true, where they are part of the machine and the test
// fails instead.
// velmo-test-timeout: 900
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TestPaths.h"

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool InCi() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

// Skips with the reason outside CI; fails with it under CI=true.
#define STARTUP_REQUIRE(ok, why) \
  do {                           \
    if (!(ok)) {                 \
      if (InCi()) FAIL() << why; \
      GTEST_SKIP() << why;       \
    }                            \
  } while (0)

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class StartupFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    STARTUP_REQUIRE(display && display[0], "DISPLAY is not set");
    STARTUP_REQUIRE(geteuid() == 0, "needs root for a private mount namespace");
    STARTUP_REQUIRE(Exists(std::string(VELMO_BINARY_DIR) + "/tavrix"), "the viewer is not built");
    STARTUP_REQUIRE(Exists(kDejaVu), kDejaVu << " is not installed");
    STARTUP_REQUIRE(std::system("unshare -m true >/dev/null 2>&1") == 0, "unshare -m does not work here");
    char pattern[] = "/tmp/tavrix-fonts-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    dir = made;
    home = dir + "/home";
    ASSERT_EQ(std::system(("mkdir -p " + Quote(home) + " " + Quote(dir + "/xdg") + " " + Quote(dir + "/tmp") + " " +
                           Quote(dir + "/bin") + " && cp " + Quote(kDejaVu) + " " + Quote(dir + "/DejaVuSans.ttf") +
                           " && cp " + Quote(std::string(VELMO_BINARY_DIR) + "/tavrix") + " " + Quote(dir + "/tavrix"))
                              .c_str()),
              0);
  }
  void TearDown() override {
    if (!dir.empty()) (void)std::system(("rm -rf " + Quote(dir)).c_str());
  }

  // Runs the viewer with args in a private mount namespace with empty
  // system font folders, after the shell lines of layout; its output goes
  // to log.txt. The exit status of the viewer.
  int Run(const std::string& layout, const std::string& args, const std::string& path = "") {
    const std::string script =
        "set -e\n"
        "mount --make-rprivate /\n"
        "mount -t tmpfs tmpfs /usr/share/fonts\n"
        "if [ -d /usr/local/share/fonts ]; then mount -t tmpfs tmpfs /usr/local/share/fonts; fi\n" +
        layout +
        "\nunset XDG_DATA_HOME XDG_DATA_DIRS\n"
        "export HOME=" + Quote(home) + " XDG_CONFIG_HOME=" + Quote(dir + "/xdg") + " TMPDIR=" + Quote(dir + "/tmp") +
        " LC_ALL=en_US.UTF-8 ASAN_OPTIONS=detect_leaks=0\n" +
        (path.empty() ? "" : "export PATH=" + Quote(path) + "\n") + "set +e\n" + Quote(dir + "/tavrix") + " " + args +
        " > " + Quote(dir + "/log.txt") + " 2>&1 </dev/null\n"
        "exit $?\n";
    const std::string file = dir + "/run.sh";
    std::ofstream(file) << script;
    const int status = std::system(("unshare -m bash " + Quote(file)).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Log() const { return Slurp(dir + "/log.txt"); }

  // The folders searched, in order, as the viewer names them.
  std::string Folders() const {
    return "/usr/share/fonts/truetype, " + home + "/.local/share/fonts, " + home +
           "/.fonts, /usr/local/share/fonts, /usr/share/fonts";
  }

  // A stand-in box program that notes it ran and ends with code.
  void StubBox(const char* name, int code) {
    const std::string path = dir + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir << "/" << name << ".txt'\nexit " << code
                        << "\n";
    chmod(path.c_str(), 0755);
  }

  std::string dir, home;
};

TEST_F(StartupFonts, WithoutFontsTheSelfTestFailsNamingEveryFolder) {
  const int code = Run("", "--selftest");
  const std::string log = Log();
  EXPECT_EQ(code, 1) << log;
  EXPECT_NE(log.find("no font could be loaded: none of DejaVuSans.ttf, LiberationSans-Regular.ttf in " + Folders()),
            std::string::npos)
      << log;
  // The font code's reason, in the English UI.
  EXPECT_NE(log.find("no system font: LoadSystemDefault: no usable primary font"), std::string::npos) << log;
  EXPECT_EQ(log.find("无可用主字"), std::string::npos) << log;
  EXPECT_NE(log.find("TAVRIX --selftest: FAIL"), std::string::npos) << log;
}

TEST_F(StartupFonts, WithoutFontsAStartTriesEachBoxThenLogsTheMessage) {
  StubBox("zenity", 255);  // what zenity gives without a usable display
  StubBox("xmessage", 1);  // xmessage's status on any error
  const int code = Run("", "", dir + "/bin:/usr/bin:/bin");
  const std::string log = Log();
  EXPECT_EQ(code, 3) << log;
  const std::string zenity = Slurp(dir + "/zenity.txt"), xmessage = Slurp(dir + "/xmessage.txt");
  EXPECT_NE(zenity.find("--error"), std::string::npos) << zenity;
  EXPECT_NE(xmessage.find("-center"), std::string::npos) << "xmessage was not tried: " << xmessage;
  const std::string message = "No usable interface font was found, so the window cannot show any text.\n\n"
                              "Font folders searched: " + Folders() +
                              "\nFiles looked for: DejaVuSans.ttf, LiberationSans-Regular.ttf";
  EXPECT_NE(xmessage.find(message), std::string::npos) << xmessage;
  EXPECT_NE(log.find(message), std::string::npos) << log;
}

TEST_F(StartupFonts, DejaVuWhereOtherDistributionsAndUsersKeepItIsFound) {
  const struct {
    const char* name;
    std::string folder;
  } layouts[] = {
      {"Fedora", "/usr/share/fonts/dejavu-sans-fonts"},
      {"Arch", "/usr/share/fonts/TTF"},
      {"the user's folder", home + "/.local/share/fonts"},
      {"the user's old folder, a level down", home + "/.fonts/dejavu"},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    (void)std::system(("rm -rf " + Quote(home) + " && mkdir -p " + Quote(home)).c_str());
    const int code = Run("mkdir -p " + Quote(l.folder) + "\ncp " + Quote(dir + "/DejaVuSans.ttf") + " " +
                             Quote(l.folder + "/DejaVuSans.ttf"),
                         "--selftest");
    const std::string log = Log();
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("TAVRIX --selftest: PASS"), std::string::npos) << log;
    EXPECT_EQ(log.find("no font could be loaded"), std::string::npos) << log;
  }
}

}  // namespace
