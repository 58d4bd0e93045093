#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "VFile.h"
#include "VFormat.h"
#include "VOsLayer.h"
#include "TestThread.h"

using velmo::VBytes;
using velmo::VFile;
using velmo::VFileMapping;
using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

// A fresh folder under the temporary folder, removed with its files at the end.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t r = 0;
    (void)velmo::OsRandomFill(&r, 4);  // a zero still makes a usable name
    dir_ = S(velmo::GetTempDir()) + "velmo-file-" + std::to_string(r);
    ASSERT_TRUE(velmo::EnsureDirectory(VString(dir_.c_str())));
    dir_ += "/";
  }
  void TearDown() override {
    for (auto& f : created_) (void)velmo::DeleteFilePath(VString(f.c_str()));  // best-effort cleanup
    (void)velmo::RemoveDirectoryPath(VString(dir_.c_str()));  // best-effort cleanup
  }
  VString Path(const char* name) {
    created_.push_back(dir_ + name);
    return VString((dir_ + name).c_str());
  }
  void Put(const VString& p, const std::string& content) {
    ASSERT_TRUE(velmo::WriteFileAtomic(p, content.data(), (uint32_t)content.size(), 0));
  }
  std::string Get(const VString& p) {
    VBytes b = velmo::ReadFileAll(p);
    return std::string((const char*)b.Data(), b.Size());
  }
  std::string dir_;
  std::vector<std::string> created_;
};

}  // namespace

TEST(Path, JoinTable) {
  struct Case {
    const char *dir, *name, *want;
  } cases[] = {
      {"C:\\dir", "x.txt", "C:\\dir/x.txt"},
      {"dir/", "x", "dir/x"},
      {"dir\\", "x", "dir\\x"},
      {"dir", "/abs", "/abs"},
      {"dir", "\\abs", "\\abs"},
      {"dir", "c:/abs", "c:/abs"},
      {"", "x", "x"},
      {"dir", "", "dir"},
      {"", "", ""},
  };
  for (auto& c : cases) EXPECT_EQ(S(velmo::PathJoin(VString(c.dir), VString(c.name))), c.want) << c.dir << " + " << c.name;
}

TEST(Path, IsAbsoluteTable) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"C:x", false},   {"\\\\server\\share", true}, {"c:/", true},  {"C:\\", true},
      {"/usr", true},   {"\\x", true},               {"rel/x", false}, {"", false},
      {"1:/x", false},  {"C:", false},               {"z:\\a", true},
  };
  for (auto& c : cases) EXPECT_EQ(velmo::PathIsAbsolute(VString(c.path)), c.want) << c.path;
}

TEST(Path, FileNameAndDirName) {
  EXPECT_EQ(S(velmo::PathFileName(VString("a/b\\c"))), "c");
  EXPECT_EQ(S(velmo::PathDirName(VString("a/b\\c"))), "a/b\\");
  EXPECT_EQ(S(velmo::PathDirName(VString("c"))), "");
  EXPECT_EQ(S(velmo::PathFileName(VString("c"))), "c");
  EXPECT_EQ(S(velmo::PathFileName(VString(""))), "");
  EXPECT_EQ(S(velmo::PathFileName(VString("dir/"))), "");
  EXPECT_EQ(S(velmo::PathDirName(VString("/x"))), "/");
  EXPECT_EQ(S(velmo::PathFileName(VString("C:\\a\\b.txt"))), "b.txt");
}

TEST(Path, DataDirOverride) {
  std::string p1023(1023, 'd');
  EXPECT_TRUE(velmo::SetDataDirOverride(p1023.c_str()));
  EXPECT_EQ(S(velmo::GetAppDataDir()), p1023);  // no separator added
  EXPECT_EQ(S(velmo::GetLocalAppDataDir()), p1023);
  std::string p1024(1024, 'e');
  EXPECT_FALSE(velmo::SetDataDirOverride(p1024.c_str()));
  EXPECT_EQ(S(velmo::GetAppDataDir()), p1023);  // unchanged
  EXPECT_TRUE(velmo::SetDataDirOverride(nullptr));
  EXPECT_NE(S(velmo::GetAppDataDir()), p1023);
  EXPECT_TRUE(velmo::SetDataDirOverride("x"));
  EXPECT_EQ(S(velmo::GetAppDataDir()), "x");
  EXPECT_TRUE(velmo::SetDataDirOverride(""));
  EXPECT_NE(S(velmo::GetAppDataDir()), "x");
}

TEST(Path, ExecutablePath) {
  VString exe = velmo::GetExecutablePath();
  ASSERT_FALSE(exe.IsEmpty());
  EXPECT_TRUE(velmo::PathIsAbsolute(exe));
  EXPECT_NE(S(velmo::PathFileName(exe)).find("test_Core_File"), std::string::npos) << S(exe);
  VString dir = velmo::GetExecutableDir();
  EXPECT_EQ(S(dir) + S(velmo::PathFileName(exe)), S(exe));
  EXPECT_TRUE(velmo::IsDirectory(dir));
  EXPECT_TRUE(velmo::PathExists(exe));
  EXPECT_FALSE(velmo::IsDirectory(exe));
}

TEST(Path, TempDirExistsAndEndsWithSeparator) {
  VString t = velmo::GetTempDir();
  ASSERT_FALSE(t.IsEmpty());
  char last = t.Data()[t.Length() - 1];
  EXPECT_TRUE(last == '/' || last == '\\');
  EXPECT_TRUE(velmo::IsDirectory(t));
}

TEST_F(FileTest, ReadFileAllAndAtomicReplace) {
  VString p = Path("a.json");
  EXPECT_TRUE(velmo::ReadFileAll(p).IsEmpty());  // missing
  Put(p, "first");
  EXPECT_EQ(Get(p), "first");
  Put(p, "second, longer");
  EXPECT_EQ(Get(p), "second, longer");
  // Length 0 replaces the old file with an empty one, which reads as empty.
  EXPECT_TRUE(velmo::WriteFileAtomic(p, nullptr, 0, 0));
  EXPECT_TRUE(velmo::PathExists(p));
  EXPECT_TRUE(velmo::ReadFileAll(p).IsEmpty());
  VFile f;
  ASSERT_TRUE(f.OpenRead(p));
  EXPECT_EQ(f.Size(), 0u);
  f.Close();
  EXPECT_FALSE(velmo::WriteFileAtomic(VString(), "x", 1, 0));
  EXPECT_FALSE(velmo::WriteFileAtomic(p, nullptr, 1, 0));
  EXPECT_TRUE(velmo::ReadFileAll(VString()).IsEmpty());
  // A big file crosses the 1 MiB chunk border.
  std::string big(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 131 + (i >> 12));
  Put(p, big);
  EXPECT_EQ(Get(p), big);
}

TEST_F(FileTest, AtomicWriteFailuresLeaveOldFileAndNoTemporary) {
  VString p = Path("b.json");
  Put(p, "old contents");
  const velmo::VFileTestFaults faults[] = {
      {true, 0, false, false},   // the random source fails
      {false, 1, false, false},  // the first write fails
      {false, 2, false, false},  // a later write fails
      {false, 0, true, false},   // the flush fails
      {false, 0, false, true},   // the final rename fails
  };
  std::string big(2 * 1048576 + 5, 'n');
  for (auto& fault : faults) {
    velmo::FileTestSetFaults(&fault);
    EXPECT_FALSE(velmo::WriteFileAtomic(p, big.data(), (uint32_t)big.size(), 0));
    velmo::FileTestSetFaults(nullptr);
    EXPECT_EQ(Get(p), "old contents");
    // Only b.json is in the folder: removing it lets the folder go.
    EXPECT_TRUE(velmo::DeleteFilePath(p));
    EXPECT_TRUE(velmo::RemoveDirectoryPath(VString(dir_.c_str())));
    ASSERT_TRUE(velmo::EnsureDirectory(VString(dir_.c_str())));
    Put(p, "old contents");
  }
  // A folder that does not exist: the temporary file cannot be made.
  EXPECT_FALSE(velmo::WriteFileAtomic(VString((dir_ + "missing/c.json").c_str()), "x", 1, 0));
}

TEST_F(FileTest, RandomSuffix) {
  VString a = velmo::MakeRandomSuffix(nullptr), b = velmo::MakeRandomSuffix("~");
  ASSERT_EQ(a.Length(), 5 + 32);
  EXPECT_EQ(S(a).substr(0, 5), ".tmp-");
  for (char c : S(a).substr(5)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  EXPECT_EQ(b.Length(), 33);
  EXPECT_NE(S(velmo::MakeRandomSuffix(nullptr)), S(a));
  velmo::VFileTestFaults f = {true, 0, false, false};
  velmo::FileTestSetFaults(&f);
  EXPECT_TRUE(velmo::MakeRandomSuffix(nullptr).IsEmpty());
  velmo::FileTestSetFaults(nullptr);
}

TEST_F(FileTest, VFileReadWriteAndStatus) {
  VString p = Path("c.bin");
  VFile f;
  int status = 7;
  EXPECT_TRUE(f.ReadBytes(10, &status).IsEmpty());
  EXPECT_EQ(status, -1);  // closed
  EXPECT_EQ(f.Read(&status, 4), -1);
  int written = 0;
  EXPECT_FALSE(f.Write(VBytes("x", 1), &written));
  EXPECT_EQ(written, -1);
  EXPECT_EQ(f.Size(), 0u);
  EXPECT_FALSE(f.Flush());
  EXPECT_FALSE(f.SeekToEnd());
  EXPECT_FALSE(f.OpenRead(VString()));
  ASSERT_TRUE(f.OpenWrite(p, velmo::File_CreateNew));
  EXPECT_TRUE(f.Write(VBytes("hello world", 11), &written));
  EXPECT_EQ(written, 11);
  EXPECT_TRUE(f.Write(VBytes(), &written));
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(f.Flush());
  f.Close();
  EXPECT_FALSE(f.OpenWrite(p, velmo::File_CreateNew));  // exists
  ASSERT_TRUE(f.OpenWrite(p, velmo::File_OpenAlways));
  EXPECT_TRUE(f.SeekToEnd());
  EXPECT_TRUE(f.Write(VBytes("!", 1), nullptr));
  f.Close();
  ASSERT_TRUE(f.OpenRead(p));
  EXPECT_EQ(f.Size(), 12u);
  VBytes b = f.ReadBytes(5, &status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(std::string((const char*)b.Data(), 5), "hello");
  b = f.ReadBytes(100, &status);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(std::string((const char*)b.Data(), b.Size()), " world!");
  b = f.ReadBytes(10, &status);  // at end of file
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(status, 0);
  b = f.ReadBytes(0, &status);
  EXPECT_EQ(status, 0);
  // Attach and Detach hand the handle over.
  intptr_t h = f.Detach();
  EXPECT_FALSE(f.IsOpen());
  VFile g;
  g.Attach(h);
  g.Attach(h);  // the same handle: nothing
  EXPECT_TRUE(g.IsOpen());
  EXPECT_EQ(g.Size(), 12u);
  g.Close();
  ASSERT_TRUE(f.OpenWrite(p, velmo::File_CreateAlways));
  f.Close();
  EXPECT_TRUE(velmo::ReadFileAll(p).IsEmpty());
}

TEST_F(FileTest, MappingReadWriteAndReadOnly) {
  VString p = Path("m.bin");
  {
    VFileMapping m = VFileMapping::Open(p, 4096, VFileMapping::ReadWrite);
    ASSERT_TRUE(m.HasMapping());
    EXPECT_EQ(m.Size(), 4096u);
    auto* v = static_cast<uint8_t*>(m.Map());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(m.Map(), v);  // mapped once
    for (int i = 0; i < 4096; i++) v[i] = (uint8_t)i;
    m.Close();
    EXPECT_EQ(m.Map(), nullptr);
  }
  VBytes all = velmo::ReadFileAll(p);
  ASSERT_EQ(all.Size(), 4096u);
  EXPECT_EQ(all.At(4095), (uint8_t)4095);
  {
    VFileMapping m = VFileMapping::Open(p, 100, VFileMapping::ReadOnly);
    ASSERT_TRUE(m.HasMapping());
    EXPECT_EQ(m.Size(), 4096u);
    auto* v = static_cast<const uint8_t*>(m.Map());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[300], (uint8_t)300);
  }
  // A read-write mapping never shrinks a larger file.
  {
    VFileMapping m = VFileMapping::Open(p, 10, VFileMapping::ReadWrite);
    EXPECT_EQ(m.Size(), 4096u);
  }
  VString e = Path("empty.bin");
  ASSERT_TRUE(velmo::WriteFileAtomic(e, nullptr, 0, 0));
  VFileMapping none = VFileMapping::Open(e, 0, VFileMapping::ReadOnly);
  EXPECT_FALSE(none.HasMapping());
  EXPECT_EQ(none.Map(), nullptr);
  EXPECT_FALSE(VFileMapping::Open(Path("absent.bin"), 0, VFileMapping::ReadOnly).HasMapping());
  EXPECT_FALSE(VFileMapping::Open(VString(), 10, VFileMapping::ReadWrite).HasMapping());
}

// Every missing folder of a path is made; a part that is a file stops it,
// with the system's reason left behind; what exists is left alone.
TEST_F(FileTest, DirectoryTreeMakesEveryMissingFolder) {
  struct Case {
    const char* path;
    bool made;
  } cases[] = {{"tree/a/b/c", true}, {"tree/a/b/c/", true}, {"tree/a", true},
               {"tree/file/below", false}, {"", false}};
  ASSERT_TRUE(velmo::EnsureDirectory(Path("tree")));
  Put(Path("tree/file"), "x");
  for (const Case& c : cases) {
    VString p = c.path[0] ? Path(c.path) : VString();
    velmo::OsSetLastError(0);
    EXPECT_EQ(velmo::EnsureDirectoryTree(p), c.made) << c.path;
    if (c.made) EXPECT_TRUE(velmo::IsDirectory(p)) << c.path;
    if (!c.made && c.path[0]) EXPECT_NE(velmo::OsLastError(), 0u) << c.path;
  }
  EXPECT_EQ(Get(Path("tree/file")), "x");
  for (const char* d : {"tree/a/b/c", "tree/a/b", "tree/a"}) EXPECT_TRUE(velmo::RemoveDirectoryPath(Path(d))) << d;
  EXPECT_TRUE(velmo::DeleteFilePath(Path("tree/file")));
  EXPECT_TRUE(velmo::RemoveDirectoryPath(Path("tree")));
}

// A replacement that cannot be written leaves the system's reason for the
// caller, after its own clean-up.
TEST_F(FileTest, AtomicWriteInAMissingFolderKeepsTheReason) {
  velmo::OsSetLastError(0);
  EXPECT_FALSE(velmo::WriteFileAtomic(Path("gone/x.json"), "x", 1, 0));
  VString reason;
  velmo::Win32ErrorText(reason, velmo::OsLastError());
  EXPECT_NE(velmo::OsLastError(), 0u);
  EXPECT_FALSE(reason.IsEmpty());
  EXPECT_FALSE(velmo::PathExists(Path("gone")));
}

TEST_F(FileTest, DirectoriesAndDeletion) {
  VString d = Path("sub");
  EXPECT_FALSE(velmo::PathExists(d));
  EXPECT_TRUE(velmo::EnsureDirectory(d));
  EXPECT_TRUE(velmo::EnsureDirectory(d));  // already there
  EXPECT_TRUE(velmo::IsDirectory(d));
  EXPECT_FALSE(velmo::EnsureDirectory(VString((dir_ + "no/such/levels").c_str())));
  VString f = Path("sub/file");
  Put(f, "x");
  EXPECT_FALSE(velmo::EnsureDirectory(f));  // a file, not a folder
  EXPECT_FALSE(velmo::RemoveDirectoryPath(d));  // not empty
  EXPECT_TRUE(velmo::DeleteFilePath(f));
  EXPECT_FALSE(velmo::DeleteFilePath(f));
  EXPECT_TRUE(velmo::RemoveDirectoryPath(d));
  EXPECT_FALSE(velmo::DeleteFilePath(VString()));
  EXPECT_FALSE(velmo::RemoveDirectoryPath(VString()));
  EXPECT_FALSE(velmo::PathExists(VString()));
  // MoveFileReplace replaces an existing file.
  VString a = Path("ma"), b = Path("mb");
  Put(a, "from a");
  Put(b, "from b");
  EXPECT_TRUE(velmo::MoveFileReplace(a, b));
  EXPECT_EQ(Get(b), "from a");
  EXPECT_FALSE(velmo::PathExists(a));
}

namespace {

struct LateRelease {
  velmo::VFileLock* lock;
};

void ReleaseSoon(void* arg) {
  velmo::OsSleep(200);
  static_cast<LateRelease*>(arg)->lock->Release();
}

}  // namespace

// Two holders of one lock file, as two viewers would be: the second waits
// for the first and gets it once the first lets go; a file that cannot be
// made fails at once.
TEST_F(FileTest, LockFileExcludesASecondHolderUntilReleased) {
  using velmo::VFileLock;
  const VString p = Path("x.lock");
  VFileLock a, b;
  ASSERT_EQ(a.Acquire(p, 0), VFileLock::Held);
  EXPECT_TRUE(a.IsHeld());
  EXPECT_TRUE(velmo::PathExists(p));
  EXPECT_EQ(b.Acquire(p, 0), VFileLock::Busy);
  EXPECT_EQ(b.Acquire(p, 100), VFileLock::Busy);
  EXPECT_FALSE(b.IsHeld());
  {
    LateRelease late{&a};
    testsupport::TestThread releaser;
    ASSERT_TRUE(releaser.Start(&ReleaseSoon, &late));
    EXPECT_EQ(b.Acquire(p, 60000), VFileLock::Held);  // waits for the release
  }
  EXPECT_FALSE(a.IsHeld());
  EXPECT_EQ(a.Acquire(p, 0), VFileLock::Busy);
  {
    VFileLock scoped;
    b.Release();
    EXPECT_EQ(scoped.Acquire(p, 0), VFileLock::Held);
  }
  EXPECT_EQ(a.Acquire(p, 0), VFileLock::Held);  // the destructor let it go
  velmo::OsSetLastError(0);
  EXPECT_EQ(b.Acquire(Path("none/x.lock"), 0), VFileLock::Failed);
  EXPECT_NE(velmo::OsLastError(), 0u);
  EXPECT_EQ(b.Acquire(VString(), 0), VFileLock::Failed);
}
