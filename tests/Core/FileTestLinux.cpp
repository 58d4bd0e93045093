#include <gtest/gtest.h>
// Linux file services: special folders from the environment, creation modes,
// and atomic replacement under SIGKILL.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <random>
#include <string>
#include "VFile.h"

using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

// Sets or unsets environment variables for one scope.
class Env {
 public:
  explicit Env(const char* name) : name_(name) {
    const char* v = getenv(name);
    had_ = v != nullptr;
    if (v) old_ = v;
  }
  ~Env() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
  void Set(const char* v) { v ? setenv(name_, v, 1) : unsetenv(name_); }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

std::string MakeTempDir() {
  char tmpl[] = "/tmp/velmo-filetest-XXXXXX";
  return std::string(mkdtemp(tmpl)) + "/";
}

void RemoveTree(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") unlink((dir + n).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

int CountEntries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") n++;
  }
  closedir(d);
  return n;
}

}  // namespace

TEST(SpecialFolders, XdgVariablesHomeAndFallbacks) {
  Env home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME"), tmp("TMPDIR");
  home.Set("/home/tester");
  config.Set("/cfg");
  data.Set("/data/");
  EXPECT_EQ(S(velmo::GetAppDataDir()), "/cfg/");
  EXPECT_EQ(S(velmo::GetLocalAppDataDir()), "/cfg/");
  EXPECT_EQ(S(velmo::GetHomeDir()), "/home/tester/");
  // Relative and empty values are ignored.
  config.Set("relative/cfg");
  data.Set("");
  EXPECT_EQ(S(velmo::GetAppDataDir()), "/home/tester/.config/");
  EXPECT_EQ(S(velmo::GetLocalAppDataDir()), "/home/tester/.config/");
  config.Set(nullptr);
  data.Set(nullptr);
  EXPECT_EQ(S(velmo::GetAppDataDir()), "/home/tester/.config/");
  EXPECT_EQ(S(velmo::GetLocalAppDataDir()), "/home/tester/.config/");
  // Without HOME the password database gives the home folder.
  home.Set(nullptr);
  std::string h = S(velmo::GetHomeDir());
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.back(), '/');
  EXPECT_EQ(h[0], '/');
  EXPECT_EQ(S(velmo::GetAppDataDir()), h + ".config/");
  tmp.Set("/var/tmp");
  EXPECT_EQ(S(velmo::GetTempDir()), "/var/tmp/");
  tmp.Set(nullptr);
  EXPECT_EQ(S(velmo::GetTempDir()), "/tmp/");
  // The override wins over the environment.
  ASSERT_TRUE(velmo::SetDataDirOverride("/selftest"));
  EXPECT_EQ(S(velmo::GetAppDataDir()), "/selftest");
  EXPECT_EQ(S(velmo::GetLocalAppDataDir()), "/selftest");
  (void)velmo::SetDataDirOverride(nullptr);  // clearing it cannot fail
}

TEST(SpecialFolders, ExecutablePathIsProcSelfExe) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(S(velmo::GetExecutablePath()), std::string(buf, (size_t)n));
}

TEST(FileModes, FilesArePrivateToTheUser) {
  std::string dir = MakeTempDir();
  mode_t old = umask(0);
  std::string p = dir + "secret.json";
  ASSERT_TRUE(velmo::WriteFileAtomic(VString(p.c_str()), "x", 1, 0));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  velmo::VFile f;
  std::string q = dir + "plain";
  ASSERT_TRUE(f.OpenWrite(VString(q.c_str()), velmo::File_CreateAlways));
  f.Close();
  ASSERT_EQ(stat(q.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string m = dir + "mapped";
  { velmo::VFileMapping map = velmo::VFileMapping::Open(VString(m.c_str()), 64, velmo::VFileMapping::ReadWrite); }
  ASSERT_EQ(stat(m.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string sub = dir + "folder";
  ASSERT_TRUE(velmo::EnsureDirectory(VString(sub.c_str())));
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  rmdir(sub.c_str());
  umask(old);
  EXPECT_EQ(CountEntries(dir), 3);  // no temporary file left
  RemoveTree(dir);
}

// A child rewrites the file alternately with two contents and is killed at
// random moments; the file must always be exactly one of them.
TEST(AtomicWrite, SurvivesSigkill) {
  std::string dir = MakeTempDir();
  std::string path = dir + "state.json";
  std::string a(5000, 'A'), b(9000, 'B');
  ASSERT_TRUE(velmo::WriteFileAtomic(VString(path.c_str()), a.data(), (uint32_t)a.size(), 0));
  std::mt19937 rng(42);
  int seenA = 0, seenB = 0;
  for (int round = 0; round < 200; round++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      VString p(path.c_str());
      for (int i = 0;; i++) {
        const std::string& c = (i & 1) ? a : b;
        (void)velmo::WriteFileAtomic(p, c.data(), (uint32_t)c.size(), 0);  // the test checks the file
      }
    }
    timespec ts = {0, (long)(rng() % 3000) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    velmo::VBytes now = velmo::ReadFileAll(VString(path.c_str()));
    std::string s((const char*)now.Data(), now.Size());
    ASSERT_TRUE(s == a || s == b) << "round " << round << ": " << s.size() << " bytes";
    (s == a ? seenA : seenB)++;
    // A killed writer may leave its temporary file; clear them.
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.find(".tmp-") != std::string::npos) unlink((dir + n).c_str());
    }
    closedir(d);
  }
  EXPECT_GT(seenA + seenB, 0);
  RemoveTree(dir);
}

// The lock is the system's flock: flock(1) sees it from another process,
// and it is private to the user and never taken through a link.
TEST(FileLock, OtherProcessesSeeItAndLinksAreNotFollowed) {
  std::string dir = MakeTempDir();
  const std::string p = dir + "x.lock";
  const std::string probe = "flock -n -E 7 " + p + " true";
  {
    velmo::VFileLock lock;
    ASSERT_EQ(lock.Acquire(VString(p.c_str()), 0), velmo::VFileLock::Held);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(WEXITSTATUS(system(probe.c_str())), 7);  // held: flock -n gives up
  }
  EXPECT_EQ(WEXITSTATUS(system(probe.c_str())), 0);
  // Held by another process: busy until that one lets go. The holder runs
  // while the file hold exists, five minutes at most, with none of this
  // test's output streams (ctest waits for those to close); whatever way
  // the test leaves, hold goes and the holder with it.
  struct Holder {
    std::string hold, ready;
    ~Holder() {
      unlink(hold.c_str());
      unlink(ready.c_str());
    }
  } holder{dir + "hold", dir + "ready"};
  ASSERT_EQ(system(("touch " + holder.hold).c_str()), 0);
  const std::string start = "flock " + p + " sh -c 'touch " + holder.ready + "; n=0; while [ -e " + holder.hold +
                            " ] && [ $n -lt 6000 ]; do sleep 0.05; n=$((n+1)); done' </dev/null >/dev/null 2>&1 &";
  ASSERT_EQ(system(start.c_str()), 0);
  for (int i = 0; i < 6000 && access(holder.ready.c_str(), F_OK) != 0; i++) usleep(10000);
  ASSERT_EQ(access(holder.ready.c_str(), F_OK), 0) << "the holder did not start";
  velmo::VFileLock waited;
  EXPECT_EQ(waited.Acquire(VString(p.c_str()), 0), velmo::VFileLock::Busy);
  unlink(holder.hold.c_str());
  EXPECT_EQ(waited.Acquire(VString(p.c_str()), 60000), velmo::VFileLock::Held);
  waited.Release();
  const std::string link = dir + "link.lock";
  const std::string target = dir + "target";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  velmo::VFileLock linked;
  EXPECT_EQ(linked.Acquire(VString(link.c_str()), 0), velmo::VFileLock::Failed);
  EXPECT_NE(access(target.c_str(), F_OK), 0);  // nothing was made through the link
  RemoveTree(dir);
}
