#include <gtest/gtest.h>
#include <string>
#include "VFile.h"
#include "VOsLayer.h"
#include "VSecretFile.h"

using velmo::VBytes;
using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

// A fresh folder for the files and (on Linux) for the per-user key.
class SecretFile : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t r = 0;
    ASSERT_TRUE(velmo::OsRandomFill(&r, 4));
    dir_ = S(velmo::GetTempDir()) + "velmo-secret-" + std::to_string(r) + "/";
    ASSERT_TRUE(velmo::EnsureDirectory(VString(dir_.c_str())));
    keyDir_ = dir_ + "key";
    velmo::SecretTestSetKeyDir(keyDir_.c_str());
  }
  void TearDown() override {
    // Each test makes only some of these.
    for (const char* f : {"a", "a.tmp", "b", "key/secret.key", "key2/secret.key"})
      (void)velmo::DeleteFilePath(VString((dir_ + f).c_str()));
    (void)velmo::RemoveDirectoryPath(VString((dir_ + "key").c_str()));
    (void)velmo::RemoveDirectoryPath(VString((dir_ + "key2").c_str()));
    EXPECT_TRUE(velmo::RemoveDirectoryPath(VString(dir_.c_str()))) << dir_;
    velmo::SecretTestSetKeyDir(nullptr);
  }
  std::string P(const char* name) { return dir_ + name; }
  std::string Raw(const std::string& path) {
    VBytes b = velmo::ReadFileAll(VString(path.c_str()));
    return std::string((const char*)b.Data(), b.Size());
  }
  void PutRaw(const std::string& path, const std::string& content) {
    ASSERT_TRUE(velmo::WriteFileAtomic(VString(path.c_str()), content.data(), (uint32_t)content.size(), 0));
  }
  std::string dir_, keyDir_;
};

}  // namespace

TEST_F(SecretFile, RoundTripAndNoPlainText) {
  const char* secret = "p\xc3\xa4ssw0rd-with-some-length";
  ASSERT_TRUE(velmo::WriteSecretFile(P("a").c_str(), secret));
  std::string raw = Raw(P("a"));
  EXPECT_GT(raw.size(), std::string(secret).size());
  EXPECT_EQ(raw.find("ssw0rd"), std::string::npos);
  EXPECT_FALSE(velmo::PathExists(VString(P("a.tmp").c_str())));
  VString out("old");
  ASSERT_TRUE(velmo::ReadSecretFile(P("a").c_str(), out));
  EXPECT_EQ(S(out), secret);
  // Two writes of the same text differ (fresh randomness per blob).
  ASSERT_TRUE(velmo::WriteSecretFile(P("b").c_str(), secret));
  EXPECT_NE(Raw(P("b")), raw);
}

TEST_F(SecretFile, TextSizeLimits) {
  std::string max(65536, 'x');
  max[100] = 'y';
  ASSERT_TRUE(velmo::WriteSecretFile(P("a").c_str(), max.c_str()));
  VString out;
  ASSERT_TRUE(velmo::ReadSecretFile(P("a").c_str(), out));
  EXPECT_EQ(S(out), max);
  std::string before = Raw(P("a"));
  std::string over(65537, 'z');
  EXPECT_FALSE(velmo::WriteSecretFile(P("a").c_str(), over.c_str()));
  EXPECT_FALSE(velmo::WriteSecretFile(P("a").c_str(), ""));
  EXPECT_FALSE(velmo::WriteSecretFile(P("a").c_str(), nullptr));
  EXPECT_FALSE(velmo::WriteSecretFile("", "x"));
  EXPECT_FALSE(velmo::WriteSecretFile(nullptr, "x"));
  EXPECT_EQ(Raw(P("a")), before);
  EXPECT_FALSE(velmo::PathExists(VString(P("a.tmp").c_str())));
}

TEST_F(SecretFile, FileSizeRefusedBeforeUnprotect) {
  VString out("keep");
  int calls = velmo::SecretTestUnprotectCalls();
  // 0 bytes
  {
    velmo::VFile f;
    ASSERT_TRUE(f.OpenWrite(VString(P("a").c_str()), velmo::File_CreateAlways));
  }
  EXPECT_FALSE(velmo::ReadSecretFile(P("a").c_str(), out));
  PutRaw(P("a"), std::string(69633, 'A'));
  EXPECT_FALSE(velmo::ReadSecretFile(P("a").c_str(), out));
  EXPECT_FALSE(velmo::ReadSecretFile(P("missing").c_str(), out));
  EXPECT_FALSE(velmo::ReadSecretFile("", out));
  EXPECT_FALSE(velmo::ReadSecretFile(nullptr, out));
  EXPECT_EQ(velmo::SecretTestUnprotectCalls(), calls);
  // 69,632 bytes of junk reach the unprotect step and fail there.
  PutRaw(P("a"), std::string(69632, 'A'));
  EXPECT_FALSE(velmo::ReadSecretFile(P("a").c_str(), out));
  EXPECT_EQ(velmo::SecretTestUnprotectCalls(), calls + 1);
  EXPECT_EQ(S(out), "keep");
}

TEST_F(SecretFile, DamagedBlobsFail) {
  ASSERT_TRUE(velmo::WriteSecretFile(P("a").c_str(), "hunter2"));
  std::string raw = Raw(P("a"));
  VString out("keep");
  // Our own sealed format authenticates every byte; the system's blob keeps
  // descriptive header fields outside its integrity check, so there only the
  // signature at its end is flipped.
  size_t first = raw.compare(0, 4, "VSEC") == 0 ? 0 : raw.size() - 8;
  for (size_t i = first; i < raw.size(); i += 1) {
    std::string bad = raw;
    bad[i] ^= 0x01;
    PutRaw(P("b"), bad);
    EXPECT_FALSE(velmo::ReadSecretFile(P("b").c_str(), out)) << i;
  }
  // Truncated blobs.
  for (size_t n : {size_t(1), size_t(5), size_t(17), size_t(32), raw.size() - 1}) {
    PutRaw(P("b"), raw.substr(0, n));
    EXPECT_FALSE(velmo::ReadSecretFile(P("b").c_str(), out)) << n;
  }
  EXPECT_EQ(S(out), "keep");
  VBytes plain;
  EXPECT_FALSE(velmo::DpapiUnprotect(nullptr, 5, plain));
  EXPECT_FALSE(velmo::DpapiUnprotect(raw.data(), 0, plain));
  EXPECT_FALSE(velmo::DpapiProtect(nullptr, 5, "d", plain));
  EXPECT_FALSE(velmo::DpapiProtect("abc", 0, "d", plain));
}

TEST_F(SecretFile, BlobWithNulOrEmptyPlainIsRefused) {
  VBytes blob;
  ASSERT_TRUE(velmo::DpapiProtect("ab\0cd", 5, velmo::kSecretDescription, blob));
  PutRaw(P("a"), std::string((const char*)blob.Data(), blob.Size()));
  VString out("keep");
  EXPECT_FALSE(velmo::ReadSecretFile(P("a").c_str(), out));
  EXPECT_EQ(S(out), "keep");
  VBytes plain;
  ASSERT_TRUE(velmo::DpapiUnprotect(blob.Data(), (int)blob.Size(), plain));
  EXPECT_EQ(std::string((const char*)plain.Data(), plain.Size()), std::string("ab\0cd", 5));
}

TEST_F(SecretFile, Delete) {
  EXPECT_TRUE(velmo::DeleteSecretFile(P("missing").c_str()));
  EXPECT_FALSE(velmo::DeleteSecretFile(""));
  EXPECT_FALSE(velmo::DeleteSecretFile(nullptr));
  ASSERT_TRUE(velmo::WriteSecretFile(P("a").c_str(), "x"));
  EXPECT_TRUE(velmo::DeleteSecretFile(P("a").c_str()));
  EXPECT_FALSE(velmo::PathExists(VString(P("a").c_str())));
}
