// Linux: received files land in $HOME/Desktop, else $HOME, else the
// temporary folder (never dropped); web pages open through /usr/bin/xdg-open with the URL as one
// argument (no shell).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "AppTestGlobals.h"
#include "AppCommandsFixture.h"
#include "VGlobals.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppPlatform.h"
#include "VNCAppState.h"
#include "VOsLayer.h"

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh home folder for the test's duration.
struct TempHome {
  fs::path path;
  std::string oldHome;
  bool hadHome;
  TempHome() {
    char pattern[] = "/tmp/tavrix-home-XXXXXX";
    path = mkdtemp(pattern);
    const char* h = getenv("HOME");
    hadHome = h != nullptr;
    if (h) oldHome = h;
    setenv("HOME", path.c_str(), 1);
  }
  ~TempHome() {
    if (hadHome)
      setenv("HOME", oldHome.c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// "aGVsbG8=" is base64 of "hello"; POSIX form of the script.
std::string Script(const std::string& name) {
  return "# TAVRIX_FILE:" + name + ":5\nprintf '%s' 'aGVsbG8=' | base64 -D > \"$HOME/Desktop/" + name + "\"";
}

TEST(ReceivedFileHome, DesktopThenHomeThenTemporary) {
  struct Case {
    bool desktop;
    bool downloads;
    bool desktopIsFile;
    int result;
    const char* folder;
  };
  const Case cases[] = {
      {true, true, false, ReceivedText_Saved, "Desktop"},
      {true, false, false, ReceivedText_Saved, "Desktop"},
      {false, true, false, ReceivedText_Saved, ""},  // the home folder, not Downloads
      {false, true, true, ReceivedText_Saved, ""},   // "Desktop" is a plain file
      {false, false, false, ReceivedText_Saved, ""},
  };
  for (const Case& c : cases) {
    TempHome home;
    if (c.desktop) fs::create_directory(home.path / "Desktop");
    if (c.desktopIsFile) std::ofstream(home.path / "Desktop") << "x";
    if (c.downloads) fs::create_directory(home.path / "Downloads");
    VString path;
    std::string text = Script("hello.txt");
    EXPECT_EQ(HandleReceivedText(VString(text.c_str()), &path), c.result);
    if (c.folder) {
      EXPECT_EQ(fs::path(Str(path)), home.path / c.folder / "hello.txt");
      EXPECT_EQ(ReadText(home.path / c.folder / "hello.txt"), "hello");
      // The second copy never replaces the first.
      std::ofstream(home.path / c.folder / "hello.txt") << "mine";
      EXPECT_EQ(HandleReceivedText(VString(text.c_str()), &path), ReceivedText_Saved);
      EXPECT_EQ(fs::path(Str(path)), home.path / c.folder / "hello (1).txt");
      EXPECT_EQ(ReadText(home.path / c.folder / "hello.txt"), "mine");
      EXPECT_EQ(ReadText(home.path / c.folder / "hello (1).txt"), "hello");
    } else {
      EXPECT_TRUE(path.IsEmpty());
    }
  }
}

// A home folder that cannot take the file (here: one that does not exist):
// the temporary folder does, with the same naming.
TEST(ReceivedFileHome, TemporaryFolderWhenHomeFails) {
  TempHome home;
  const fs::path temporary = home.path / "tmp";
  fs::create_directory(temporary);
  const char* oldTmp = getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  setenv("HOME", (home.path / "missing").c_str(), 1);
  const std::string text = Script("hello.txt");
  VString first, second;
  const int r1 = HandleReceivedText(VString(text.c_str()), &first);
  const int r2 = HandleReceivedText(VString(text.c_str()), &second);
  if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(r1, ReceivedText_Saved);
  EXPECT_EQ(r2, ReceivedText_Saved);
  EXPECT_EQ(fs::path(Str(first)), temporary / "hello.txt");
  EXPECT_EQ(fs::path(Str(second)), temporary / "hello (1).txt");
  EXPECT_EQ(ReadText(temporary / "hello.txt"), "hello");
}

TEST(ReceivedFileHome, LinkAtTargetNameIsNotFollowed) {
  TempHome home;
  fs::create_directory(home.path / "Desktop");
  fs::path outside = home.path / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, home.path / "Desktop" / "hello.txt");
  VString path;
  std::string text = Script("hello.txt");
  ASSERT_EQ(HandleReceivedText(VString(text.c_str()), &path), ReceivedText_Saved);
  EXPECT_EQ(fs::path(Str(path)), home.path / "Desktop" / "hello (1).txt");
  EXPECT_EQ(ReadText(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(home.path / "Desktop" / "hello.txt"));
}

TEST(ReceivedFileHome, NoReplaceRename) {
  TempHome home;
  fs::path a = home.path / "a", b = home.path / "b", c = home.path / "c";
  std::ofstream(a) << "A";
  std::ofstream(b) << "B";
  EXPECT_EQ(MoveFileNoReplace(VString(a.c_str()), VString(b.c_str())), 1);
  EXPECT_EQ(ReadText(b), "B");
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(MoveFileNoReplace(VString(a.c_str()), VString(c.c_str())), 0);
  EXPECT_EQ(ReadText(c), "A");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(MoveFileNoReplace(VString(a.c_str()), VString((home.path / "d").c_str())), -1);
  EXPECT_EQ(MoveFileNoReplace(VString(c.c_str()), VString((home.path / "no" / "e").c_str())), -1);
}

// Through the per-frame sync: a script from the server's clipboard becomes a
// file on the Desktop and the status line names its full path.
TEST(ReceivedFileHome, SyncSavesAndShowsThePath) {
  TempHome home;
  fs::create_directory(home.path / "Desktop");
  std::ofstream(home.path / "Desktop" / "hello.txt") << "mine";
  apptest::RfbPeer peer;
  ResetSyncState();
  VNCConnectRequest request;
  request.host = "127.0.0.1";
  request.port = peer.port;
  ASSERT_TRUE(gSession->Connect(request));
  ASSERT_TRUE(apptest::WaitState(Session_Connected));
  ASSERT_TRUE(apptest::WaitReal([&] { return peer.Ready(); }));
  SyncUiWithWorkers();
  ASSERT_TRUE(peer.SendCutText(Script("hello.txt")));
  std::string expected = "已从远端接收文件: " + (home.path / "Desktop" / "hello (1).txt").string();
  ASSERT_TRUE(apptest::WaitReal([&] {
    SyncUiWithWorkers();
    VNCSessionStatus st;
    gSession->GetStatus(st);
    return Str(st.statusLine) == expected;
  }));
  EXPECT_EQ(ReadText(home.path / "Desktop" / "hello (1).txt"), "hello");
  EXPECT_EQ(ReadText(home.path / "Desktop" / "hello.txt"), "mine");
  gSession->Disconnect();
}

// The real opener: xdg-open hands the URL to $BROWSER, here a script that
// records its arguments.
TEST(OpenUrlLinux, XdgOpenGetsTheUrlAsOneArgument) {
  if (access("/usr/bin/xdg-open", X_OK) != 0) GTEST_SKIP() << "/usr/bin/xdg-open is not installed (xdg-utils)";
  TempHome home;
  fs::path record = home.path / "record.txt";
  fs::path browser = home.path / "browser.sh";
  {
    std::ofstream f(browser);
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
      << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  chmod(browser.c_str(), 0700);
  setenv("BROWSER", browser.c_str(), 1);
  setenv("XDG_DATA_DIRS", "", 1);
  setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("DESKTOP_SESSION");
  const char* url = "https://corvane.example/taremote?a=1&b=$(touch${IFS}x);touch'x'";
  ASSERT_TRUE(OpenUrl(url));
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) usleep(10000);  // up to 30 s
  EXPECT_EQ(ReadText(record), std::string("[") + url + "]\n");
  EXPECT_FALSE(fs::exists(home.path / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  EXPECT_FALSE(OpenUrl("ftp://corvane.example"));
  unsetenv("BROWSER");
}

}  // namespace
