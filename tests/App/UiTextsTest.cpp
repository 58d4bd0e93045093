#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestPaths.h"
#include "VLanguage.h"
#include "VNCAppState.h"
#include "VNCUiTexts.h"

using tavrix::kUiTextCount;
using tavrix::kUiTexts;

namespace {

// Every .cpp below dir, its concern folders included.
void ListSources(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".cpp") {
      out->push_back(path);
    } else if (name.find('.') == std::string::npos) {
      ListSources(path, out);
    }
  }
  closedir(d);
}

}  // namespace

TEST(UiTexts, TableShape) {
  ASSERT_EQ(kUiTextCount, 222);
  std::set<std::string> sources;
  for (int i = 0; i < kUiTextCount; i++) {
    ASSERT_NE(kUiTexts[i].source, nullptr) << i;
    ASSERT_NE(kUiTexts[i].translation, nullptr) << i;
    EXPECT_GT(std::string(kUiTexts[i].source).size(), 0u) << i;
    EXPECT_GT(std::string(kUiTexts[i].translation).size(), 0u) << i;
    EXPECT_TRUE(sources.insert(kUiTexts[i].source).second) << "source twice: " << kUiTexts[i].source;
  }
  EXPECT_STREQ(kUiTexts[0].source, "墨舟远程 · VNC / RDP");
  EXPECT_STREQ(kUiTexts[0].translation, "TAVRIX · VNC / RDP Viewer");
  EXPECT_STRNE(kUiTexts[65].source, kUiTexts[66].source);
  EXPECT_STREQ(kUiTexts[65].translation, "Preparing upload: ");
  EXPECT_STREQ(kUiTexts[66].translation, "Preparing upload: ");
  EXPECT_STREQ(kUiTexts[21].translation, "Windows Username (DOMAIN\\User)");
  EXPECT_STREQ(kUiTexts[175].source, " 秒后自动重连 ");
  EXPECT_STREQ(kUiTexts[184].translation, "Update check failed; check network or visit website");
  // The upload's host-key question.
  const char* const question[4][2] = {{"确认 SSH 主机密钥", "Confirm SSH host key"},
                                      {"首次通过 SFTP 连接此主机, 请核对主机密钥指纹:",
                                       "First SFTP connection to this host; check its host-key fingerprint:"},
                                      {"信任并上传", "Trust and upload"},
                                      {"取消", "Cancel"}};
  for (int i = 0; i < 4; i++) {
    EXPECT_STREQ(kUiTexts[186 + i].source, question[i][0]);
    EXPECT_STREQ(kUiTexts[186 + i].translation, question[i][1]);
  }
  // A clipboard text from the server over the 1 MiB limit.
  EXPECT_STREQ(kUiTexts[196].translation, "Remote clipboard too large (over 1 MiB); not copied to this computer");
}

TEST(UiTexts, TrFollowsTheLanguage) {
  velmo::SetTranslationTable(kUiTexts, kUiTextCount);
  velmo::SetLanguage(velmo::Language_English);
  EXPECT_STREQ(velmo::Tr("立即连接"), "Connect");
  EXPECT_STREQ(velmo::Tr("中/EN"), "EN/中");
  const char* line = "RFB 3.8 / Apple ARD 30 · ZRLE Hardware Accelerated";
  EXPECT_EQ(velmo::Tr(line), line);
  velmo::SetLanguage(velmo::Language_Chinese);
  EXPECT_STREQ(velmo::Tr("立即连接"), "立即连接");
  EXPECT_EQ(velmo::Tr(line), line);
  velmo::SetLanguage(velmo::Language_Auto);
  velmo::SetTranslationTable(nullptr, 0);
}

// Every Tr("...") literal in the viewer's sources has a row, so no visible
// text stays Chinese in the English UI.
TEST(UiTexts, EveryTrLiteralOfTheViewerHasARow) {
  std::set<std::string> sources;
  for (int i = 0; i < kUiTextCount; i++) sources.insert(kUiTexts[i].source);
  const std::string dir = std::string(VELMO_SOURCE_DIR) + "/Apps/TAVRIX/shell";
  std::vector<std::string> paths;
  ListSources(dir, &paths);
  if (paths.empty()) GTEST_SKIP() << "viewer sources not found at " << dir;
  const std::regex literal(R"re(\bTr\(\s*"((?:[^"\\]|\\.)*)"\s*\))re");
  int files = 0, literals = 0;
  for (const std::string& path : paths) {
    const std::string name = path.substr(dir.size() + 1);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    files++;
    for (std::sregex_iterator it(body.begin(), body.end(), literal), end; it != end; ++it) {
      std::string s = (*it)[1];
      // Undo the C escapes used in the sources.
      std::string plain;
      for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          i++;
          plain += s[i] == 'n' ? '\n' : s[i];
        } else {
          plain += s[i];
        }
      }
      literals++;
      EXPECT_TRUE(sources.count(plain)) << name << ": Tr(\"" << s << "\") has no row";
    }
  }
  EXPECT_GT(files, 0);
  printf("%d Tr literals checked in %d files\n", literals, files);
}

#ifndef _WIN32
namespace {

// Sets environment variables (null: unset) for a scope, restoring them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& v : values) {
      const char* old = getenv(v.first);
      saved_.push_back({v.first, old != nullptr, old ? old : ""});
      if (v.second)
        setenv(v.first, v.second, 1);
      else
        unsetenv(v.first);
    }
  }
  ~ScopedEnv() {
    for (const Saved& s : saved_) {
      if (s.set)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

}  // namespace
#endif

// Told in the UI language when no interface font loads: the folders the
// fonts were looked for in (the system's fonts folder, then on Linux the
// folders searched by file name, here from a fixed home and data folders)
// and the file names of the primary list, in order; and the reason the font
// code gives, as the log shows it.
TEST(UiTexts, NoFontMessageNamesTheFolderAndTheFiles) {
  velmo::SetTranslationTable(kUiTexts, kUiTextCount);
#ifdef _WIN32
  // The Windows folder's Fonts, wherever Windows lives.
  const char* windows = getenv("WINDIR");
  ASSERT_NE(windows, nullptr);
  const std::string folders = std::string(windows) + "\\Fonts";
  const std::string files = "segoeui.ttf, arial.ttf, tahoma.ttf";
  const std::string english = "Fonts folder: ";
  const std::string chinese = "字体文件夹: ";
#else
  ScopedEnv env({{"HOME", "/home/fonts-test"},
                 {"XDG_DATA_HOME", nullptr},
                 {"XDG_DATA_DIRS", "/opt/fonts-test/share:/usr/share"}});
  const std::string folders =
      "/usr/share/fonts/truetype, /home/fonts-test/.local/share/fonts, /home/fonts-test/.fonts, "
      "/opt/fonts-test/share/fonts, /usr/share/fonts, /usr/local/share/fonts";
  const std::string files = "DejaVuSans.ttf, LiberationSans-Regular.ttf";
  const std::string english = "Font folders searched: ";
  const std::string chinese = "查找过的字体文件夹: ";
#endif
  EXPECT_EQ(std::string(tavrix::FontFolders().Data()), folders);
  EXPECT_EQ(std::string(tavrix::PrimaryFontFiles().Data()), files);
  velmo::SetLanguage(velmo::Language_English);
  EXPECT_EQ(std::string(tavrix::NoFontMessage().Data()),
            "No usable interface font was found, so the window cannot show any text.\n\n" + english + folders +
                "\nFiles looked for: " + files);
  EXPECT_STREQ(velmo::Tr("LoadSystemDefault: 无可用主字"), "LoadSystemDefault: no usable primary font");
  velmo::SetLanguage(velmo::Language_Chinese);
  EXPECT_EQ(std::string(tavrix::NoFontMessage().Data()),
            "找不到可用的界面字体，窗口无法显示文字。\n\n" + chinese + folders + "\n查找的文件: " + files);
  EXPECT_STREQ(velmo::Tr("LoadSystemDefault: 无可用主字"), "LoadSystemDefault: 无可用主字");
  velmo::SetLanguage(velmo::Language_Auto);
  velmo::SetTranslationTable(nullptr, 0);
}
