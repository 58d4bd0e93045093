// The Linux key file: private folder and file, refused when others can read it,
// and a different key cannot open a blob.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "VFile.h"
#include "VOsLayer.h"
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

// The other process's key file, finished at a chosen moment of the wait.
struct SlowKey {
  std::string path;
  std::string bytes;
  int finishAtRound = -1;  // -1: never
  int rounds = 0;          // reads the wait found short
};
SlowKey* gSlowKey = nullptr;

// Called by the wait after each read that found the key short, before it
// looks at the file again: the writer finishes exactly in that gap.
void FinishKeyInTheGap(int round) {
  SlowKey* k = gSlowKey;
  k->rounds = round + 1;
  if (round != k->finishAtRound) return;
  const int fd = open(k->path.c_str(), O_WRONLY);
  if (fd < 0) return;
  (void)!write(fd, k->bytes.data(), k->bytes.size());
  close(fd);
}

}  // namespace

// Two viewers saving their first passwords at once: the one that finds the
// key file still being written by the other waits for it and seals with
// that key, also when the writer finishes between a read that found the
// file short and the look at it that follows. A key file that stays short
// fails the write as incomplete and is left as it is.
TEST_F(SecretKey, KeyBeingWrittenByAnotherProcessIsWaitedFor) {
  velmo::SecretTestSetKeyDir((dir_ + "k2").c_str());
  ASSERT_TRUE(velmo::WriteSecretFile((dir_ + "t").c_str(), "other"));  // a real key to copy
  velmo::VBytes key = velmo::ReadFileAll(VString((dir_ + "k2/secret.key").c_str()));
  ASSERT_EQ(key.Size(), 32u);
  const std::string bytes((const char*)key.Data(), key.Size());
  struct {
    const char* name;
    std::string start;  // what the other process has written so far
    int finishAtRound;
    int result;
  } cases[] = {
      {"finished in the gap of the first round", "", 0, velmo::SecretWrite_Ok},
      {"finished in the gap of a later round", bytes.substr(0, 7), 3, velmo::SecretWrite_Ok},
      {"never finished", bytes.substr(0, 31), -1, velmo::SecretWrite_KeyIncomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_ + "k-" + std::to_string(c.finishAtRound + 1);
    velmo::SecretTestSetKeyDir(folder.c_str());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    SlowKey slow{folder + "/secret.key", bytes, c.finishAtRound};
    const int fd = open(slow.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);  // made, being written
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.start.data(), c.start.size()), ssize_t(c.start.size()));
    close(fd);
    gSlowKey = &slow;
    velmo::SecretTestSetKeyWaitHook(&FinishKeyInTheGap);
    const std::string secret = folder + "-s";
    const int result = velmo::WriteSecretFileChecked(secret.c_str(), "secret-text");
    velmo::SecretTestSetKeyWaitHook(nullptr);
    gSlowKey = nullptr;
    EXPECT_EQ(result, c.result);
    EXPECT_GT(slow.rounds, c.finishAtRound);  // the wait went through the gap
    // The other process's key file is never replaced or removed here.
    const velmo::VBytes now = velmo::ReadFileAll(VString(slow.path.c_str()));
    EXPECT_EQ(std::string((const char*)now.Data(), now.Size()), c.result == velmo::SecretWrite_Ok ? bytes : c.start);
    if (c.result != velmo::SecretWrite_Ok) {
      EXPECT_FALSE(velmo::PathExists(VString(secret.c_str())));
      EXPECT_EQ(S(velmo::SecretKeyPath()), slow.path);
      continue;
    }
    // Sealed with the other process's key: that key opens it.
    velmo::SecretTestSetKeyDir((dir_ + "k2").c_str());
    VString out;
    EXPECT_TRUE(velmo::ReadSecretFile(secret.c_str(), out));
    EXPECT_EQ(S(out), "secret-text");
  }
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
