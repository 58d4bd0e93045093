// Nothing the user saved is lost, and a write that fails says so: one table
// over the saved-host store and the commands. Each case prepares files,
// does what a user does (start, save, delete, switch a preference, save a
// screenshot, connect), and then checks that every file that was on disk
// before is still there byte for byte (a file moved aside counts by its
// bytes) and what the status line says.
//
// Linux runs as root in CI, and root ignores file modes: the read-only
// folder case is made and used with the effective user "nobody" (65534),
// whose permissions the kernel checks; as any other user the folder modes
// hold as they are.
// velmo-test-timeout: 600
#include <map>
#include <vector>

#include "AppCommandsFixture.h"
#include "AsUnprivileged.h"
#include "VFormat.h"
#include "VRuntime.h"
#include "VSecretFile.h"
#include "VShellServices.h"

#ifndef _WIN32
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace apptest;

namespace {

::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

using Files = std::map<std::string, std::string>;  // path relative to the root -> bytes

// Every regular file under root with its bytes.
Files FilesUnder(const fs::path& root) {
  Files out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out[fs::relative(it->path(), root, ec).generic_string()] = ReadText(it->path());
  }
  return out;
}

// Nothing that was on disk is lost: each earlier file's bytes are still in
// a file under root (under its name, or under the name it was moved to),
// except for the files the case means to rewrite.
void ExpectNothingLost(const Files& before, const fs::path& root, const std::vector<std::string>& rewritten) {
  const Files after = FilesUnder(root);
  for (const auto& [name, bytes] : before) {
    bool isRewritten = false;
    for (const std::string& r : rewritten) isRewritten = isRewritten || name == r;
    if (isRewritten) continue;
    auto same = after.find(name);
    bool found = same != after.end() && same->second == bytes;
    for (const auto& [other, otherBytes] : after) found = found || otherBytes == bytes;
    EXPECT_TRUE(found) << name << " is gone or changed";
    if (same != after.end() && same->second != bytes && found) {
      ADD_FAILURE() << name << " was replaced (its old bytes live on elsewhere)";
    }
  }
}

std::string P(const fs::path& p) { return p.string(); }
// A file in a folder as the store names it: the folder, "/" and the name.
std::string InFolder(const fs::path& folder, const char* name) { return P(folder) + "/" + name; }

// The system's text for "no such file or folder" as the save of a file in
// a missing folder meets it.
std::string MissingFolderReason() {
  VString text;
#ifdef _WIN32
  velmo::Win32ErrorText(text, 3);  // ERROR_PATH_NOT_FOUND
  std::string reason = Str(text);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();  // the status line drops the full stop
  return reason;
#else
  return "No such file or directory";
#endif
}

#ifndef _WIN32
using testsupport::AsUnprivileged;

int ModeOf(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
#endif

class SaveFailures : public AppTest {
 public:
  void SetUp() override {
    AppTest::SetUp();
    root = MakeTempDir("save-failures");
    keyDir = root / "key";
    velmo::SecretTestSetKeyDir(P(keyDir).c_str());
    SetFileDialogAnswersForTest(nullptr, nullptr, 0);
  }
  void TearDown() override {
    SetFileDialogAnswersForTest(nullptr, nullptr, 0);
    gBookmarks->SetPath(VString(P(ConfigDir()).c_str()));
    (void)gBookmarks->Load();  // the environment's own (empty) list
    velmo::SecretTestSetKeyDir(nullptr);
    gSession->Disconnect();
    gSession->SetStatusLine(VString());
    std::error_code ec;
    fs::permissions(root / "config", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
    AppTest::TearDown();
  }

  // Starts the viewer's store on a folder as main does: load, the load's
  // notice, the save at once. shown: the notice goes to the status line too,
  // as main puts it there.
  std::string Start(const fs::path& config, bool shown = false) {
    gBookmarks->SetPath(VString(P(config).c_str()));
    (void)gBookmarks->Load();  // the notice says what it found
    bool saved = true;
    const VString notice = SaveBookmarksAtStart(&saved);
    if (shown) ShowSaveAtStartNotice(notice, saved);
    RefreshSidebarList();
    return Str(notice);
  }
  // A host saved through the form (OnSaveBookmark), as the user does.
  void SaveFromForm(const char* host, const char* password, const char* id = "") {
    NewBookmarkForm();
    *currentBookmarkId = VString(id);
    hostEdit->SetText(VString(host));
    portEdit->SetText(VString("5900"));
    passwordEdit->SetText(VString(password));
    OnSaveBookmark();
  }
  void ConnectToPeer(RfbPeer& peer) {
    FillForm("127.0.0.1", peer.port);
    OnConnectClicked();
    ASSERT_TRUE(WaitState(Session_Connected));
    ASSERT_TRUE(WaitReal([&] {
      VNCSessionStatus st;
      gSession->GetStatus(st);
      return st.frameCount >= 1;
    }));
    Sync();
  }
  void Answer(const std::string& path, int result = velmo::FileDialog_Chosen) {
    const char* paths[1] = {path.c_str()};
    const int results[1] = {result};
    SetFileDialogAnswersForTest(paths, results, 1);
  }
  // The status line after the connection the case started has ended.
  std::string FailedConnectLine(const char* host, int port, int authRow) {
    authCombo->SetSelected(authRow);
    FillForm(host, port);
    OnConnectClicked();
    EXPECT_TRUE(WaitState(Session_Failed));
    Sync();
    authCombo->SetSelected(0);
    return Label(statusLabel);
  }

  fs::path root;
  fs::path keyDir;
};

struct Case {
  const char* name;
  // Prepares the files and returns the folder whose files must not be lost.
  std::function<fs::path(SaveFailures&)> prepare;
  // Does what the user does and returns the status line it left.
  std::function<std::string(SaveFailures&)> act;
  // The status line, built in the UI language (Chinese here).
  std::function<std::string(SaveFailures&)> expected;
  std::vector<std::string> rewritten;  // files under the folder the case may rewrite
  std::function<void(SaveFailures&)> after = nullptr;
};

std::string Tr(const char* text) { return velmo::Tr(text); }

#ifndef _WIN32
// The configuration folder with one saved host (host-a), then read-only:
// as root the case's folder is nobody's, and nobody saves the host into it.
fs::path ReadOnlyConfigWithAHost(SaveFailures& t) {
  if (geteuid() == 0) EXPECT_EQ(chown(t.root.c_str(), 65534, 65534), 0);
  AsUnprivileged user;
  const fs::path config = t.root / "config";
  t.keyDir = t.root / "nobody-key";
  velmo::SecretTestSetKeyDir(P(t.keyDir).c_str());
  EXPECT_EQ(t.Start(config), "");
  t.SaveFromForm("host-a", "pw-a");
  EXPECT_EQ(t.StatusLine(), "");
  EXPECT_EQ(chmod(config.c_str(), 0500), 0);
  return config;
}

// The status lines of failed saves in the case's read-only folder.
std::string HostsFailureLine(SaveFailures& t) {
  return Tr("主机配置保存失败") + " (Permission denied): " + P(t.root / "config") + "/tavrix_bookmarks.json";
}
// A folder that takes no files takes no lock file either: nothing is saved
// without the lock.
std::string LockFailureLine(SaveFailures& t) {
  return Tr("主机配置保存失败") + " (Permission denied): " + P(t.root / "config") + "/tavrix_bookmarks.lock";
}
std::string PrefsFailureLine(SaveFailures& t) {
  return Tr("界面设置保存失败") + " (Permission denied): " + P(t.root / "config") + "/tavrix_ui_prefs.json";
}
// The language's failure line once the language switched to English.
std::string LanguageFailureLine() {
  return "Could not save the language (Permission denied): " + Str(velmo::LanguageSettingPath("TAVRIX"));
}
#endif

TEST_F(SaveFailures, NothingEarlierIsLostAndTheStatusSaysWhy) {
  const std::vector<Case> cases = {
      {"missing parent folders",
       [](SaveFailures& t) {
         const fs::path config = t.root / "config" / "home" / ".config" / "Corvane" / "TAVRIX";
         EXPECT_EQ(t.Start(config), "");
         return t.root;
       },
       [](SaveFailures& t) {
         t.SaveFromForm("host-a", "pw-a");
         return t.StatusLine();
       },
       [](SaveFailures&) { return std::string(); },
       {"config/home/.config/Corvane/TAVRIX/tavrix_bookmarks.json"},
       [](SaveFailures& t) {
         const fs::path config = t.root / "config" / "home" / ".config" / "Corvane" / "TAVRIX";
         EXPECT_TRUE(fs::exists(config / "tavrix_bookmarks.json"));
         EXPECT_TRUE(fs::exists(config / "vnc_sec_bm_1.bin"));
#ifndef _WIN32
         for (fs::path p = config; p != t.root / "config"; p = p.parent_path()) EXPECT_EQ(ModeOf(p), 0700) << p;
#endif
         // A restart finds the host and its password.
         EXPECT_EQ(t.Start(config), "");
         ASSERT_EQ(gBookmarks->Count(), 1);
         EXPECT_EQ(Str(gBookmarks->Get(0)->password), "pw-a");
       }},
#ifndef _WIN32
      {"read-only folder",
       ReadOnlyConfigWithAHost,
       [](SaveFailures& t) {
         AsUnprivileged user;
         const fs::path config = t.root / "config";
         // Nothing the user does may look done.
         std::vector<std::string> lines;
         t.SaveFromForm("host-b", "pw-b");
         lines.push_back(t.StatusLine());
         bookmarkList->SetSelected(0);
         OnDeleteBookmark();
         lines.push_back(t.StatusLine());
         ToggleTheme();
         lines.push_back(t.StatusLine());
         ToggleTheme();
         // The language file lives in the data folder: root's in CI, so not
         // nobody's to write; an ordinary user's own on a developer machine.
         ToggleLanguage();
         lines.push_back(t.StatusLine());
         ToggleLanguage();
         EXPECT_EQ(chmod(config.c_str(), 0700), 0);
         std::string joined;
         for (const std::string& l : lines) joined += l + "\n";
         return joined;
       },
       [](SaveFailures& t) {
         const std::string hosts = HostsFailureLine(t);
         const std::string prefs = PrefsFailureLine(t);
         // A language file that was written answers only its own failure:
         // the preferences' failure stays on the line.
         const std::string lang = geteuid() == 0 ? LanguageFailureLine() : prefs;
         return hosts + "\n" + hosts + "\n" + prefs + "\n" + lang + "\n";
       },
       {}},
      {"a failure stays until its own file is saved",
       ReadOnlyConfigWithAHost,
       [](SaveFailures& t) {
         const fs::path config = t.root / "config";
         std::string lines;
         {
           AsUnprivileged user;
           t.SaveFromForm("host-b", "pw-b");
           lines += t.StatusLine() + "\n";
           // The folder takes files again: the preferences are saved, the
           // hosts are not (nothing saved them since).
           EXPECT_EQ(chmod(config.c_str(), 0700), 0);
           ToggleTheme();
           ToggleTheme();
           lines += t.StatusLine() + "\n";
         }
         // The language file is saved too (as the test's own user, whose
         // data folder it is).
         ToggleLanguage();
         ToggleLanguage();
         lines += t.StatusLine() + "\n";
         {
           AsUnprivileged user;
           t.SaveFromForm("host-b", "pw-b");
           lines += t.StatusLine() + "\n";
         }
         return lines;
       },
       [](SaveFailures& t) {
         const std::string hosts = HostsFailureLine(t);
         return hosts + "\n" + hosts + "\n" + hosts + "\n\n";
       },
       {"tavrix_bookmarks.json", "vnc_sec_bm_1.bin"},
       [](SaveFailures& t) {
         // A restart finds both hosts.
         AsUnprivileged user;
         EXPECT_EQ(t.Start(t.root / "config"), "");
         EXPECT_EQ(gBookmarks->Count(), 2);
       }},
      {"the failure still outstanding comes back",
       ReadOnlyConfigWithAHost,
       [](SaveFailures& t) {
         const fs::path config = t.root / "config";
         // As root the language folder is root's and nobody cannot write
         // there; as any other user the mode makes it read-only.
         const fs::path language = fs::path(Str(velmo::LanguageSettingPath("TAVRIX"))).parent_path();
         fs::create_directories(language);
         EXPECT_EQ(chmod(language.c_str(), 0500), 0);
         std::string lines;
         {
           AsUnprivileged user;
           t.SaveFromForm("host-b", "pw-b");
           ToggleTheme();
           ToggleLanguage();
           lines += t.StatusLine() + "\n";
         }
         // Each success answers its own file; the most recent failure still
         // outstanding takes the line.
         EXPECT_EQ(chmod(language.c_str(), 0700), 0);
         ToggleLanguage();
         lines += t.StatusLine() + "\n";
         {
           AsUnprivileged user;
           EXPECT_EQ(chmod(config.c_str(), 0700), 0);
           ToggleTheme();
           lines += t.StatusLine() + "\n";
           t.SaveFromForm("host-b", "pw-b");
           lines += t.StatusLine() + "\n";
         }
         return lines;
       },
       [](SaveFailures& t) {
         return LanguageFailureLine() + "\n" + PrefsFailureLine(t) + "\n" + HostsFailureLine(t) + "\n\n";
       },
       {"tavrix_bookmarks.json", "vnc_sec_bm_1.bin"}},
      {"a failed save at start stays until the hosts are saved",
       [](SaveFailures& t) {
         if (geteuid() == 0) EXPECT_EQ(chown(t.root.c_str(), 65534, 65534), 0);
         AsUnprivileged user;
         const fs::path config = t.root / "config";
         fs::create_directories(config);
         EXPECT_EQ(chmod(config.c_str(), 0500), 0);
         return t.root;
       },
       [](SaveFailures& t) {
         AsUnprivileged user;
         const fs::path config = t.root / "config";
         std::string lines = t.Start(config, true) + "\n";
         lines += t.StatusLine() + "\n";
         ToggleTheme();
         lines += t.StatusLine() + "\n";
         EXPECT_EQ(chmod(config.c_str(), 0700), 0);
         ToggleTheme();
         lines += t.StatusLine() + "\n";
         // Hosts saved while another file's failure is on the line: that
         // line stays, and once it is answered nothing is left to show.
         EXPECT_EQ(chmod(config.c_str(), 0500), 0);
         ToggleTheme();
         EXPECT_EQ(chmod(config.c_str(), 0700), 0);
         t.SaveFromForm("host-a", "pw-a");
         lines += t.StatusLine() + "\n";
         ToggleTheme();
         lines += t.StatusLine() + "\n";
         return lines;
       },
       [](SaveFailures& t) {
         const std::string hosts = LockFailureLine(t);
         const std::string prefs = PrefsFailureLine(t);
         return hosts + "\n" + hosts + "\n" + prefs + "\n" + hosts + "\n" + prefs + "\n\n";
       },
       {}},
#endif
      {"key missing",
       [](SaveFailures& t) {
         const fs::path config = t.root / "config";
         EXPECT_EQ(t.Start(config), "");
         t.SaveFromForm("host-a", "pw-a");
         t.SaveFromForm("host-b", "pw-b");
#ifndef _WIN32
         // The key moved away, as a copied or restored folder has it.
         fs::rename(t.keyDir / "secret.key", t.root / "secret.key.moved");
#else
         // The data-protection API cannot open what another account or PC
         // sealed: bytes it never made stand in for such a file.
         std::ofstream(config / "vnc_sec_bm_1.bin", std::ios::binary) << std::string(180, '\x5a');
         std::ofstream(config / "vnc_sec_bm_2.bin", std::ios::binary) << std::string(180, '\x5b');
#endif
         return t.root;
       },
       [](SaveFailures& t) {
         // A start, a save through the form with the password shown empty,
         // and a first-connect save of the other host: the files stay.
         const std::string notice = t.Start(t.root / "config");
         EXPECT_EQ(gBookmarks->Count(), 2);
         if (gBookmarks->Count() > 0) EXPECT_TRUE(gBookmarks->Get(0)->password.IsEmpty());
         bookmarkList->SetSelected(0);
         OnSaveBookmark();
         EXPECT_EQ(t.StatusLine(), "");
         return notice;
       },
       [](SaveFailures& t) {
#ifndef _WIN32
         return Tr("已保存的密码无法读取") + " (2, " + Tr("文件保持原样") + "): " + Tr("密钥文件不存在: ") +
                P(t.keyDir / "secret.key");
#else
         return Tr("已保存的密码无法读取") + " (2, " + Tr("文件保持原样") + "): " +
                Tr("Windows 无法为此账户在此电脑上解密 (来自其他账户或电脑, 或已损坏): ") +
                InFolder(t.root / "config", "vnc_sec_bm_1.bin");
#endif
       },
       {"config/tavrix_bookmarks.json"},
       [](SaveFailures& t) {
         // Typing a new password and saving replaces the file.
         const std::string before = ReadText(t.root / "config" / "vnc_sec_bm_1.bin");
         bookmarkList->SetSelected(0);
         passwordEdit->SetText(VString("new-pw"));
         OnSaveBookmark();
         EXPECT_EQ(t.StatusLine(), "");
         EXPECT_NE(ReadText(t.root / "config" / "vnc_sec_bm_1.bin"), before);
         // The other host's file is still there, still not readable.
         const std::string notice = t.Start(t.root / "config");
         EXPECT_NE(notice.find(" (1, "), std::string::npos) << notice;
         ASSERT_GE(gBookmarks->Count(), 1);
         EXPECT_EQ(Str(gBookmarks->Get(0)->password), "new-pw");
       }},
      {"damaged password file",
       [](SaveFailures& t) {
         const fs::path config = t.root / "config";
         EXPECT_EQ(t.Start(config), "");
         t.SaveFromForm("host-a", "pw-a");
         std::string bytes = ReadText(config / "vnc_sec_bm_1.bin");
         EXPECT_FALSE(bytes.empty());
         bytes[bytes.size() / 2] ^= 0x01;  // one byte changed
         std::ofstream(config / "vnc_sec_bm_1.bin", std::ios::binary) << bytes;
         return config;
       },
       [](SaveFailures& t) {
         const std::string notice = t.Start(t.root / "config");
         bookmarkList->SetSelected(0);
         OnSaveBookmark();
         EXPECT_EQ(t.StatusLine(), "");
         return notice;
       },
       [](SaveFailures& t) {
#ifndef _WIN32
         const char* reason = "密码文件已损坏或由其他密钥加密: ";
#else
         const char* reason = "Windows 无法为此账户在此电脑上解密 (来自其他账户或电脑, 或已损坏): ";
#endif
         return Tr("已保存的密码无法读取") + " (1, " + Tr("文件保持原样") + "): " + Tr(reason) +
                InFolder(t.root / "config", "vnc_sec_bm_1.bin");
       },
       {"tavrix_bookmarks.json"}},
      {"hosts file damaged twice",
       [](SaveFailures& t) {
         const fs::path config = t.root / "config";
         EXPECT_EQ(t.Start(config), "");
         t.SaveFromForm("host-a", "pw-a");  // bm_1 with its password file
         std::ofstream(config / "tavrix_bookmarks.json", std::ios::binary) << "{\"count\": 1, \"bm.0.host\": ";
         return config;
       },
       [](SaveFailures& t) {
         const fs::path config = t.root / "config";
         std::string lines = t.Start(config) + "\n";
         // A new host never takes the number whose password file is there.
         t.SaveFromForm("host-b", "pw-b");
         EXPECT_EQ(Str(gBookmarks->Get(0)->id), "bm_2");
         std::ofstream(config / "tavrix_bookmarks.json", std::ios::binary) << "{\"second\": ";
         lines += t.Start(config);
         return lines;
       },
       [](SaveFailures& t) {
         const std::string folder = " (" + P(t.root / "config") + ")";
         return Tr("主机配置文件无法读取, 已移至: ") + "tavrix_bookmarks.json.bad" + folder + "\n" +
                Tr("主机配置文件无法读取, 已移至: ") + "tavrix_bookmarks.json.bad-2" + folder;
       },
       {"tavrix_bookmarks.json"},
       [](SaveFailures& t) {
         EXPECT_EQ(ReadText(t.root / "config" / "tavrix_bookmarks.json.bad"), "{\"count\": 1, \"bm.0.host\": ");
         EXPECT_EQ(ReadText(t.root / "config" / "tavrix_bookmarks.json.bad-2"), "{\"second\": ");
       }},
      {"taken screenshot name",
       [](SaveFailures& t) {
         fs::create_directories(t.root / "shots");
         std::ofstream(t.root / "shots" / "holiday.png", std::ios::binary) << "holiday";
         std::ofstream(t.root / "shots" / "trip.jpg.png", std::ios::binary) << "trip";
         return t.root / "shots";
       },
       [](SaveFailures& t) {
         RfbPeer peer;
         t.ConnectToPeer(peer);
         // An earlier success, then two names the dialog did not ask about:
         // the extended names exist and stay.
         t.Answer(P(t.root / "shots" / "first"));
         OnSaveScreenshot();
         EXPECT_EQ(t.StatusLine(), Tr("截图已保存: ") + P(t.root / "shots" / "first.png"));
         std::string lines;
         for (const char* typed : {"holiday", "trip.jpg"}) {
           t.Answer(P(t.root / "shots" / typed));
           OnSaveScreenshot();
           lines += t.StatusLine() + "|" + t.Label(statusLabel) + "\n";
         }
         return lines;
       },
       [](SaveFailures& t) {
         std::string lines;
         for (const char* name : {"holiday.png", "trip.jpg.png"}) {
           const std::string line = Tr("文件已存在, 未覆盖: ") + P(t.root / "shots" / name);
           lines += line + "|" + line + "\n";
         }
         return lines;
       },
       {}},
      {"missing screenshot folder",
       [](SaveFailures& t) {
         fs::create_directories(t.root / "shots");
         return t.root;
       },
       [](SaveFailures& t) {
         RfbPeer peer;
         t.ConnectToPeer(peer);
         t.Answer(P(t.root / "shots" / "ok.png"));
         OnSaveScreenshot();
         EXPECT_EQ(t.StatusLine(), Tr("截图已保存: ") + P(t.root / "shots" / "ok.png"));
         // The folder went away between the dialog and the save.
         t.Answer(P(t.root / "gone" / "shot.png"));
         OnSaveScreenshot();
         return t.StatusLine() + "|" + t.Label(statusLabel);
       },
       [](SaveFailures& t) {
         const std::string line =
             Tr("截图保存失败") + " (" + MissingFolderReason() + "): " + P(t.root / "gone" / "shot.png");
         return line + "|" + line;
       },
       {}},
      {"no file chooser",
       [](SaveFailures& t) { return t.root; },
       [](SaveFailures& t) {
         RfbPeer peer;
         t.ConnectToPeer(peer);
         std::string lines;
#ifndef _WIN32
         // Neither zenity nor kdialog on PATH: the real dialogs.
         const char* pathVar = getenv("PATH");
         const std::string oldPath = pathVar ? pathVar : "";
         fs::create_directories(t.root / "bin");
         setenv("PATH", P(t.root / "bin").c_str(), 1);
#else
         // Windows always has its dialogs; the viewer's text is checked
         // with the answer a Linux system without a chooser gives.
         const char* paths[2] = {"", ""};
         const int results[2] = {velmo::FileDialog_NoProgram, velmo::FileDialog_NoProgram};
         SetFileDialogAnswersForTest(paths, results, 2);
#endif
         gSession->SetStatusLine(VString());
         OnSaveScreenshot();
         lines += t.StatusLine() + "\n";
         gSession->SetStatusLine(VString());
         OnUploadCommand(0);
         lines += t.StatusLine() + "\n";
#ifndef _WIN32
         setenv("PATH", oldPath.c_str(), 1);
#endif
         return lines;
       },
       [](SaveFailures&) {
         const std::string line = Tr("没有可用的文件选择程序: 请安装 zenity (或 kdialog)");
         return line + "\n" + line + "\n";
       },
       {}},
#ifndef _WIN32
      {"received file that cannot be written",
       [](SaveFailures& t) { return t.root; },
       [](SaveFailures& t) {
         // Neither the home folder nor the temporary folder is there.
         const char* home = getenv("HOME");
         const char* tmp = getenv("TMPDIR");
         const std::string savedHome = home ? home : "", savedTmp = tmp ? tmp : "";
         setenv("HOME", P(t.root / "no-home").c_str(), 1);
         setenv("TMPDIR", P(t.root / "no-tmp").c_str(), 1);
         RfbPeer peer;
         t.ConnectToPeer(peer);
         // "aGVsbG8=" is base64 of "hello"; the POSIX form of the script.
         EXPECT_TRUE(peer.SendCutText("# TAVRIX_FILE:report.txt:5\nprintf '%s' 'aGVsbG8=' | base64 -D > "
                                      "\"$HOME/Desktop/report.txt\""));
         EXPECT_TRUE(WaitReal([&] {
           t.Sync();
           return !t.StatusLine().empty();
         }));
         if (home) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
         if (tmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");
         return t.StatusLine();
       },
       [](SaveFailures& t) {
         return Tr("接收的文件无法保存") + " (No such file or directory): " + InFolder(t.root / "no-home", "report.txt");
       },
       {}},
#endif
#ifndef _WIN32
      {"a received file's failure stays until a file of its name is saved",
       [](SaveFailures& t) {
         EXPECT_EQ(t.Start(t.root / "config"), "");
         fs::create_directories(t.root / "home" / "Desktop");
         return t.root / "home";
       },
       [](SaveFailures& t) {
         // The preferences fail while a folder holds their file's name and
         // are saved once it is gone: the line of each step.
         const fs::path prefsFile = t.root / "config" / "tavrix_ui_prefs.json";
         auto prefsFailThenSaved = [&] {
           std::error_code ec;
           fs::remove(prefsFile, ec);
           EXPECT_TRUE(fs::create_directory(prefsFile, ec)) << ec.message();
           ToggleTheme();
           std::string line = t.StatusLine() + "|";
           EXPECT_TRUE(fs::remove(prefsFile, ec)) << ec.message();
           ToggleTheme();
           return line + t.StatusLine() + "\n";
         };
         const char* home = getenv("HOME");
         const char* tmp = getenv("TMPDIR");
         const std::string savedHome = home ? home : "", savedTmp = tmp ? tmp : "";
         RfbPeer peer;
         t.ConnectToPeer(peer);
         const char* script = "# TAVRIX_FILE:report.txt:5\nprintf '%s' 'aGVsbG8=' | base64 -D > \"$HOME/Desktop/report.txt\"";
         auto receive = [&](const char* lineStart) {
           EXPECT_TRUE(peer.SendCutText(script));
           EXPECT_TRUE(WaitReal([&] {
             t.Sync();
             return t.StatusLine().rfind(lineStart, 0) == 0;
           }));
           return t.StatusLine() + "\n";
         };
         // Neither the home folder nor the temporary folder is there.
         setenv("HOME", P(t.root / "no-home").c_str(), 1);
         setenv("TMPDIR", P(t.root / "no-tmp").c_str(), 1);
         std::string lines = receive(Tr("接收的文件无法保存").c_str());
         lines += prefsFailThenSaved();
         setenv("HOME", P(t.root / "home").c_str(), 1);
         lines += receive(Tr("已从远端接收文件: ").c_str());
         lines += prefsFailThenSaved();
         if (home) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
         if (tmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");
         return lines;
       },
       [](SaveFailures& t) {
         const std::string received =
             Tr("接收的文件无法保存") + " (No such file or directory): " + InFolder(t.root / "no-home", "report.txt");
         const std::string prefs =
             Tr("界面设置保存失败") + " (Is a directory): " + InFolder(t.root / "config", "tavrix_ui_prefs.json");
         return received + "\n" + prefs + "|" + received + "\n" + Tr("已从远端接收文件: ") +
                P(t.root / "home" / "Desktop" / "report.txt") + "\n" + prefs + "|\n";
       },
       {},
       [](SaveFailures& t) { EXPECT_EQ(ReadText(t.root / "home" / "Desktop" / "report.txt"), "hello"); }},
#endif
      {"unresolvable name",
       [](SaveFailures& t) { return t.root; },
       [](SaveFailures& t) {
         // RFC 6761: names under .invalid never resolve. RFB, then RDP.
         std::string lines = t.FailedConnectLine("no-such-host.invalid", 5900, 0) + "\n";
         lines += t.FailedConnectLine("no-such-host.invalid", 3389, 1) + "\n";
         return lines;
       },
       [](SaveFailures&) {
         return Tr("无法解析主机名: ") + "no-such-host.invalid\n" + Tr("无法解析主机名: ") + "no-such-host.invalid\n";
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path kept = c.prepare(*this);
    const Files before = FilesUnder(kept);
    const std::string line = c.act(*this);
    EXPECT_EQ(line, c.expected(*this));
    ExpectNothingLost(before, kept, c.rewritten);
    if (c.after) c.after(*this);
  }
}

// A connection refused keeps today's text; only a name that gives no
// address gets the new one.
TEST_F(SaveFailures, RefusedConnectionKeepsItsText) {
  uint16_t port = 0;
  {
    ClosingListener listener;  // a port that was just free and is closed again
    port = listener.port;
  }
  EXPECT_EQ(FailedConnectLine("127.0.0.1", port, 0), Tr("连接超时或被拒绝: ") + "127.0.0.1");
}

// Received files that cannot be written are named with the system's reason.
TEST_F(SaveFailures, ReceivedFileThatCannotBeWritten) {
  const fs::path missing = root / "no-such-folder";
  const VString folders[1] = {VString(P(missing).c_str())};
  VString path;
  uint32_t error = 0;
  EXPECT_FALSE(SaveReceivedFileIn(folders, 1, VString("report.pdf"), velmo::VBytes("x", 1), &path, &error));
  EXPECT_EQ(Str(path), InFolder(missing, "report.pdf"));
  WriteFailure failure;
  failure.path = path;
  failure.systemError = error;
  EXPECT_EQ(Str(WriteFailureText("接收的文件无法保存", failure)),
            Tr("接收的文件无法保存") + " (" + MissingFolderReason() + "): " + InFolder(missing, "report.pdf"));
  EXPECT_TRUE(FilesUnder(root).empty());
}

}  // namespace
