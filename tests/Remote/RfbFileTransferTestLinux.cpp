// velmo-test-libs: z
// The POSIX upload script run by the system's sh (GNU base64 takes the second
// branch) and file packets checked against the zlib library.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VRfbFileTransfer.h"

using namespace velmo;

namespace {

std::string MakeTempHome() {
  char tmpl[] = "/tmp/rfb_upload_home_XXXXXX";
  char* d = mkdtemp(tmpl);
  if (!d) return std::string();
  std::string home = d;
  mkdir((home + "/Desktop").c_str(), 0700);
  return home;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Runs the script with sh -c and HOME set; returns the exit status.
int RunScript(const std::string& home, const std::string& script) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RfbFileTransferLinux, PosixScriptRebuildsTheFile) {
  std::string home = MakeTempHome();
  ASSERT_FALSE(home.empty());
  struct Case {
    const char* name;
    const char* stored;
    std::vector<uint8_t> content;
  };
  std::vector<uint8_t> all(256 * 3 + 1);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 7 + (i >> 8));
  std::vector<uint8_t> quotes = {'\'', '"', '$', '`', '\\', '\n', '%', 's'};
  Case cases[] = {
      {"bytes.bin", "bytes.bin", all},
      {"q.txt", "q.txt", quotes},
      {"../escape me.txt", "escape_me.txt", {'x'}},
      {"empty.dat", "empty.dat", {}},
  };
  for (const Case& c : cases) {
    VBytes content(c.content.data(), uint32_t(c.content.size()));
    VString script = RfbBuildUploadScript(VString(c.name), content, false);
    ASSERT_FALSE(script.IsEmpty());
    EXPECT_EQ(RunScript(home, std::string(script.Data(), size_t(script.Length()))), 0) << c.name;
    std::string path = home + "/Desktop/" + c.stored;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(ReadAll(path), c.content) << c.name;
    unlink(path.c_str());
  }
  rmdir((home + "/Desktop").c_str());
  rmdir(home.c_str());
}

TEST(RfbFileTransferLinux, PacketsAgainstZlib) {
  // Our packets inflate with zlib's uncompress; zlib's output unpacks here.
  std::vector<uint8_t> text;
  for (int i = 0; i < 40000; ++i) text.push_back(uint8_t("the quick brown fox "[i % 20] + (i / 997) % 3));
  VBytes m = RfbBuildFilePacket(text.data(), uint32_t(text.size()), true);
  ASSERT_GT(m.Size(), 12u);
  uint16_t param = 0;
  uint32_t size = 0, length = 0;
  ASSERT_TRUE(RfbParseFileTransferHeader(m.Data(), nullptr, &param, &size, &length));
  ASSERT_EQ(param, 1);
  std::vector<uint8_t> out(text.size());
  uLongf outLen = out.size();
  ASSERT_EQ(uncompress(out.data(), &outLen, m.Data() + 12, length), Z_OK);
  EXPECT_EQ(outLen, text.size());
  EXPECT_EQ(out, text);

  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> packed(compressBound(text.size()));
    uLongf packedLen = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedLen, text.data(), text.size(), level), Z_OK);
    VBytes back;
    ASSERT_TRUE(RfbUnpackFileData(1, packed.data(), uint32_t(packedLen), back));
    EXPECT_EQ(std::vector<uint8_t>(back.Data(), back.Data() + back.Size()), text);
  }
}

}  // namespace
