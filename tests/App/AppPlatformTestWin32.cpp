// Windows: the web-page opener is the system folder's rundll32.exe by full
// path (never one found beside the program or in the current folder), and
// received files go to the shell's Desktop, else Downloads, folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "VNCAppPlatform.h"
#include "VUnicode.h"

using namespace tavrix;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

TEST(PlatformWin32, OpenerIsTheSystemCopy) {
  wchar_t folder[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(n, 0u);
  VString argv[3];
  ASSERT_EQ(BuildUrlOpenerArgv("https://corvane.example/taremote", argv, 3), 3);
  EXPECT_EQ(Str(argv[0]), Utf8(folder) + "\\rundll32.exe");
  EXPECT_EQ(Str(argv[1]), "url.dll,FileProtocolHandler");
  EXPECT_EQ(Str(argv[2]), "https://corvane.example/taremote");
  EXPECT_NE(GetFileAttributesW((std::wstring(folder) + L"\\rundll32.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(PlatformWin32, DesktopThenDownloads) {
  wchar_t desktop[MAX_PATH + 1] = {};
  bool haveDesktop = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop)) &&
                     (GetFileAttributesW(desktop) & FILE_ATTRIBUTE_DIRECTORY) &&
                     GetFileAttributesW(desktop) != INVALID_FILE_ATTRIBUTES;
  VString folders[2];
  int count = ReceivedFileFolders(folders, 2);
  ASSERT_GE(count, 0);
  ASSERT_LE(count, 2);
  if (haveDesktop) {
    ASSERT_GE(count, 1);
    EXPECT_EQ(Str(folders[0]), Utf8(desktop));
  }
  for (int i = 0; i < count; ++i) {
    DWORD a = GetFileAttributesW(reinterpret_cast<const wchar_t*>(folders[i].ToWide().Data()));
    EXPECT_NE(a, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  EXPECT_EQ(ReceivedFileFolders(folders, 0), 0);
  EXPECT_EQ(ReceivedFileFolders(nullptr, 2), 0);
}

}  // namespace
