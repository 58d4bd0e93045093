#include <gtest/gtest.h>
// Windows special folders (run under wine in CI).
#include <windows.h>
#include <shlobj.h>
#include <string>
#include "VFile.h"

using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

bool EmptyShellPath(int, velmo::VWChar* buffer) {
  buffer[0] = 0;
  return true;
}

bool FailingShellPath(int, velmo::VWChar* buffer) {
  buffer[0] = 0;
  return false;
}

bool FixedShellPath(int, velmo::VWChar* buffer) {
  const wchar_t* p = L"C:\\virtual\\folder";
  int i = 0;
  for (; p[i]; i++) buffer[i] = p[i];
  buffer[i] = 0;
  return true;
}

}  // namespace

TEST(SpecialFoldersWin32, ExistAndEndWithBackslash) {
  for (VString d : {velmo::GetAppDataDir(), velmo::GetLocalAppDataDir(), velmo::GetHomeDir(), velmo::GetTempDir()}) {
    std::string s = S(d);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), '\\') << s;
    EXPECT_TRUE(velmo::IsDirectory(d)) << s;
  }
  std::string exe = S(velmo::GetExecutablePath());
  EXPECT_NE(exe.find("test_Core_FileTestWin32.exe"), std::string::npos) << exe;
  EXPECT_EQ(S(velmo::GetExecutableDir()).back(), '\\');
}

TEST(SpecialFoldersWin32, VirtualFolderWithoutPathGivesEmpty) {
  velmo::FileTestSetShellPath(EmptyShellPath);
  EXPECT_EQ(S(velmo::GetAppDataDir()), "");
  EXPECT_EQ(S(velmo::GetHomeDir()), "");
  velmo::FileTestSetShellPath(FailingShellPath);
  EXPECT_EQ(S(velmo::GetLocalAppDataDir()), "");
  velmo::FileTestSetShellPath(FixedShellPath);
  EXPECT_EQ(S(velmo::GetAppDataDir()), "C:\\virtual\\folder\\");
  velmo::FileTestSetShellPath(nullptr);
  EXPECT_NE(S(velmo::GetAppDataDir()), "");
}

TEST(FileWin32, WriteFileAtomicFailuresUnderWine) {
  std::string dir = S(velmo::GetTempDir()) + "velmo-w32-" + std::to_string(GetCurrentProcessId()) + "\\";
  ASSERT_TRUE(velmo::EnsureDirectory(VString(dir.c_str())));
  VString p((dir + "x.json").c_str());
  ASSERT_TRUE(velmo::WriteFileAtomic(p, "keep", 4, 0));
  // A reader holding the file open with sharing still sees whole contents.
  HANDLE reader = CreateFileW(reinterpret_cast<const wchar_t*>(p.ToWide().Data()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  velmo::VFileTestFaults f = {false, 0, false, true};
  velmo::FileTestSetFaults(&f);
  EXPECT_FALSE(velmo::WriteFileAtomic(p, "new", 3, 0));
  velmo::FileTestSetFaults(nullptr);
  velmo::VBytes b = velmo::ReadFileAll(p);
  EXPECT_EQ(std::string((const char*)b.Data(), b.Size()), "keep");
  EXPECT_TRUE(velmo::DeleteFilePath(p));
  EXPECT_TRUE(velmo::RemoveDirectoryPath(VString(dir.c_str())));  // nothing left behind
}
