// The walker against find(1) and du(1) on a generated tree, and RemoveTree
// with symbolic links pointing out of the tree.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <random>
#include <string>
#include "ShellCapture.h"
#include "VDirWalk.h"
#include "VFile.h"

using namespace velmo;

namespace {

std::string Shell(const std::string& cmd) {
  std::string out = testsupport::ShellCapture(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string MakeDir() {
  char tmpl[] = "/tmp/velmo-walkl-XXXXXX";
  return mkdtemp(tmpl);
}

void Write(const std::string& path, size_t n, bool sparse) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (sparse) {
    fseek(f, long(n) - 1, SEEK_SET);
    fputc('z', f);
  } else {
    std::string d(n, 'q');
    fwrite(d.data(), 1, n, f);
  }
  fclose(f);
}

TEST(DirWalkLinux, CountsAndSizesAgainstFindAndDu) {
  std::string root = MakeDir();
  std::mt19937 rng(3);
  std::vector<std::string> dirs = {root};
  for (int i = 0; i < 40; i++) {
    std::string parent = dirs[rng() % dirs.size()];
    std::string d = parent + "/d" + std::to_string(i) + (i % 7 == 0 ? "" : "");
    if (i % 9 == 0) d = parent + "/.hidden" + std::to_string(i);
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    dirs.push_back(d);
  }
  for (int i = 0; i < 150; i++) {
    std::string parent = dirs[rng() % dirs.size()];
    Write(parent + "/f" + std::to_string(i), rng() % 20000, i % 13 == 0);
  }
  Write(dirs[3] + "/big-sparse", 5 << 20, true);
  WalkOptions o;
  o.Init();
  ASSERT_TRUE(WalkDirectory(&o, root.c_str(), nullptr, nullptr));
  EXPECT_EQ(std::to_string(o.files), Shell("find '" + root + "' -mindepth 1 -type f | wc -l"));
  EXPECT_EQ(std::to_string(o.dirs), Shell("find '" + root + "' -mindepth 1 -type d | wc -l"));
  // du counts the directories too; take the files alone.
  EXPECT_EQ(std::to_string(o.totalBytes),
            Shell("find '" + root + "' -type f -print0 | du --files0-from=- -b -c | tail -1 | cut -f1"));
  EXPECT_EQ(std::to_string(o.totalAllocatedBytes),
            Shell("find '" + root + "' -type f -print0 | du --files0-from=- -B1 -c | tail -1 | cut -f1"));
  EXPECT_LT(o.totalAllocatedBytes, o.totalBytes);  // the sparse files

  WalkOptions h;
  h.Init();
  h.skipHidden = 1;
  ASSERT_TRUE(WalkDirectory(&h, root.c_str(), nullptr, nullptr));
  EXPECT_EQ(std::to_string(h.files),
            Shell("find '" + root + "' -mindepth 1 -name '.*' -prune -o -type f -print | wc -l"));
  EXPECT_TRUE(RemoveTree(VString(root.c_str())));
  EXPECT_NE(access(root.c_str(), F_OK), 0);
}

TEST(DirWalkLinux, RemoveTreeLeavesLinkTargets) {
  std::string outside = MakeDir();
  Write(outside + "/keep.txt", 12, false);
  ASSERT_EQ(mkdir((outside + "/sub").c_str(), 0700), 0);
  Write(outside + "/sub/keep2.txt", 5, false);
  std::string root = MakeDir();
  ASSERT_EQ(mkdir((root + "/inner").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/inner/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (root + "/filelink").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (root + "/dangling").c_str()), 0);

  WalkOptions o;
  o.Init();
  ASSERT_TRUE(WalkDirectory(&o, root.c_str(), nullptr, nullptr));
  EXPECT_EQ(o.skippedReparseDirs, 1u);
  EXPECT_EQ(o.dirs, 2u);  // inner and the folder link
  WalkOptions f;
  f.Init();
  f.followReparse = 1;
  ASSERT_TRUE(WalkDirectory(&f, root.c_str(), nullptr, nullptr));
  EXPECT_EQ(f.skippedReparseDirs, 0u);
  EXPECT_EQ(f.dirs, 3u);

  EXPECT_TRUE(RemoveTree(VString(root.c_str())));
  EXPECT_NE(access(root.c_str(), F_OK), 0);
  EXPECT_EQ(access((outside + "/keep.txt").c_str(), F_OK), 0);
  EXPECT_EQ(access((outside + "/sub/keep2.txt").c_str(), F_OK), 0);
  // RemoveTree on a link to a folder removes nothing behind it.
  std::string link = root + "-link";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  (void)RemoveTree(VString(link.c_str()));  // best-effort cleanup
  EXPECT_EQ(access((outside + "/sub/keep2.txt").c_str(), F_OK), 0);
  unlink(link.c_str());
  EXPECT_TRUE(RemoveTree(VString(outside.c_str())));
}

TEST(DirWalkLinux, SelfTestFolderIsPrivateAndSymlinkPlantSurvives) {
  char pid[16];
  snprintf(pid, sizeof pid, "%u", OsCurrentProcessId());
  std::string tmp = GetTempDir().Data();
  std::string victim = MakeDir();
  Write(victim + "/precious", 7, false);
  std::string planted = tmp + "/x_selftest_" + pid;
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  SelfTestSetRandom([](void*, int) { return false; });
  EXPECT_TRUE(MakeSelfTestDataDir("x").IsEmpty());
  SelfTestSetRandom(nullptr);
  EXPECT_EQ(access((victim + "/precious").c_str(), F_OK), 0);
  struct stat st;
  EXPECT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  unlink(planted.c_str());
  VString dir = MakeSelfTestDataDir("x");
  ASSERT_FALSE(dir.IsEmpty());
  ASSERT_EQ(stat(dir.Data(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(RemoveSelfTestDataDir());
  (void)RemoveTree(VString(victim.c_str()));  // best-effort cleanup
}

}  // namespace
