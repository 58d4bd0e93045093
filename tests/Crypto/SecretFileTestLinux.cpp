// The Linux key file: private folder and file, refused when others can read it,
// and a different key cannot open a blob.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "VFile.h"
#include "VOsLayer.h"
#include "TestThread.h"
#include "VSecretFile.h"

using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

class SecretKey : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t r = 0;
    ASSERT_TRUE(velmo::OsRandomFill(&r, 4));
    dir_ = S(velmo::GetTempDir()) + "velmo-secretkey-" + std::to_string(r) + "/";
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    velmo::SecretTestSetKeyDir((dir_ + "k1").c_str());
  }
  void TearDown() override {
    velmo::SecretTestSetKeyDir(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }
  std::string dir_;
};

}  // namespace

TEST_F(SecretKey, FolderAndFileArePrivate) {
  ASSERT_TRUE(velmo::WriteSecretFile((dir_ + "s").c_str(), "secret-text"));
  struct stat st;
  ASSERT_EQ(stat((dir_ + "k1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "k1/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat((dir_ + "s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_size, 17 + 11 + 16);
}

TEST_F(SecretKey, WrongKeyFails) {
  ASSERT_TRUE(velmo::WriteSecretFile((dir_ + "s").c_str(), "secret-text"));
  VString out;
  ASSERT_TRUE(velmo::ReadSecretFile((dir_ + "s").c_str(), out));
  velmo::SecretTestSetKeyDir((dir_ + "k2").c_str());
  ASSERT_TRUE(velmo::WriteSecretFile((dir_ + "t").c_str(), "other"));  // makes the second key
  VString out2("keep");
  EXPECT_FALSE(velmo::ReadSecretFile((dir_ + "s").c_str(), out2));
  EXPECT_EQ(S(out2), "keep");
}

TEST_F(SecretKey, ExposedKeyIsRefused) {
  ASSERT_TRUE(velmo::WriteSecretFile((dir_ + "s").c_str(), "secret-text"));
  ASSERT_EQ(chmod((dir_ + "k1/secret.key").c_str(), 0644), 0);
  VString out;
  EXPECT_FALSE(velmo::ReadSecretFile((dir_ + "s").c_str(), out));
  EXPECT_FALSE(velmo::WriteSecretFile((dir_ + "s2").c_str(), "x"));
  EXPECT_FALSE(velmo::PathExists(VString((dir_ + "s2").c_str())));
  ASSERT_EQ(chmod((dir_ + "k1/secret.key").c_str(), 0600), 0);
  ASSERT_EQ(chmod((dir_ + "k1").c_str(), 0755), 0);
  EXPECT_FALSE(velmo::ReadSecretFile((dir_ + "s").c_str(), out));
  ASSERT_EQ(chmod((dir_ + "k1").c_str(), 0700), 0);
  EXPECT_TRUE(velmo::ReadSecretFile((dir_ + "s").c_str(), out));
  EXPECT_EQ(S(out), "secret-text");
}

namespace {

struct SlowKey {
  std::string path;
  std::string bytes;
  int watch = -1;  // inotify descriptor watching path for reads that ended
};

// Completes the key file once the saver has read it twice (the first look
// for a key, then the first read of its wait for the writer), so the wait
// is always what lets it through; a minute without those reads gives up.
void FinishKeyLater(void* arg) {
  auto* k = static_cast<SlowKey*>(arg);
  int reads = 0;
  const uint64_t deadline = velmo::OsMonotonicMs() + 60000;
  while (reads < 2 && velmo::OsMonotonicMs() < deadline) {
    pollfd p{k->watch, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(k->watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->mask & IN_CLOSE_NOWRITE) ++reads;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  const int fd = open(k->path.c_str(), O_WRONLY);
  if (fd < 0) return;
  (void)!write(fd, k->bytes.data(), k->bytes.size());
  close(fd);
}

}  // namespace

// Two viewers saving their first passwords at once: the one that finds the
// key file still being written by the other waits for it and seals with
// that key, instead of failing.
TEST_F(SecretKey, KeyBeingWrittenByAnotherProcessIsWaitedFor) {
  velmo::SecretTestSetKeyDir((dir_ + "k2").c_str());
  ASSERT_TRUE(velmo::WriteSecretFile((dir_ + "t").c_str(), "other"));  // a real key to copy
  velmo::VBytes key = velmo::ReadFileAll(VString((dir_ + "k2/secret.key").c_str()));
  ASSERT_EQ(key.Size(), 32u);
  velmo::SecretTestSetKeyDir((dir_ + "k1").c_str());
  ASSERT_EQ(mkdir((dir_ + "k1").c_str(), 0700), 0);
  SlowKey slow{dir_ + "k1/secret.key", std::string((const char*)key.Data(), key.Size())};
  const int fd = open(slow.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);  // created, not yet written
  ASSERT_GE(fd, 0);
  close(fd);
  slow.watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(slow.watch, 0);
  ASSERT_GE(inotify_add_watch(slow.watch, slow.path.c_str(), IN_CLOSE_NOWRITE), 0);
  testsupport::TestThread writer;
  ASSERT_TRUE(writer.Start(&FinishKeyLater, &slow));
  EXPECT_TRUE(velmo::WriteSecretFile((dir_ + "s").c_str(), "secret-text"));
  writer.Join();
  close(slow.watch);
  // Sealed with the other process's key: that key opens it.
  velmo::SecretTestSetKeyDir((dir_ + "k2").c_str());
  VString out;
  ASSERT_TRUE(velmo::ReadSecretFile((dir_ + "s").c_str(), out));
  EXPECT_EQ(S(out), "secret-text");
}

TEST_F(SecretKey, LinkedKeyIsRefused) {
  ASSERT_EQ(mkdir((dir_ + "k1").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/etc/hostname", (dir_ + "k1/secret.key").c_str()), 0);
  EXPECT_FALSE(velmo::WriteSecretFile((dir_ + "s").c_str(), "x"));
  EXPECT_FALSE(velmo::PathExists(VString((dir_ + "s").c_str())));
}

// What a read found, for the viewer to tell the user: no file, a missing
// key, a key others can read, a file the key does not open.
TEST_F(SecretKey, ReadSaysWhatItFound) {
  const std::string file = dir_ + "s";
  VString out("keep");
  EXPECT_EQ(velmo::ReadSecretFileChecked(file.c_str(), out), velmo::SecretRead_NoFile);
  ASSERT_TRUE(velmo::WriteSecretFile(file.c_str(), "secret-text"));
  EXPECT_EQ(velmo::ReadSecretFileChecked(file.c_str(), out), velmo::SecretRead_Ok);
  EXPECT_EQ(S(out), "secret-text");
  EXPECT_EQ(S(velmo::SecretKeyPath()), dir_ + "k1/secret.key");
  ASSERT_EQ(chmod((dir_ + "k1/secret.key").c_str(), 0644), 0);
  EXPECT_EQ(velmo::ReadSecretFileChecked(file.c_str(), out), velmo::SecretRead_KeyRefused);
  ASSERT_EQ(rename((dir_ + "k1/secret.key").c_str(), (dir_ + "moved.key").c_str()), 0);
  EXPECT_EQ(velmo::ReadSecretFileChecked(file.c_str(), out), velmo::SecretRead_KeyMissing);
  velmo::SecretTestSetKeyDir((dir_ + "k2").c_str());
  ASSERT_TRUE(velmo::WriteSecretFile((dir_ + "t").c_str(), "other"));  // a key of its own
  EXPECT_EQ(velmo::ReadSecretFileChecked(file.c_str(), out), velmo::SecretRead_Damaged);
  EXPECT_EQ(S(out), "secret-text");
  // A key folder under a configuration home whose folders are all missing.
  velmo::SecretTestSetKeyDir(nullptr);
  const char* old = getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  const std::string home = dir_ + "new/a/b";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  EXPECT_TRUE(velmo::WriteSecretFile((dir_ + "u").c_str(), "third"));
  struct stat st;
  for (const std::string& p : {dir_ + "new", dir_ + "new/a", home, home + "/velmo"}) {
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_EQ(S(velmo::SecretKeyPath()), home + "/velmo/secret.key");
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}
