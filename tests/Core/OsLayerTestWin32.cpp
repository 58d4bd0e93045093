#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "VOsLayer.h"

using namespace velmo;

static std::wstring Convert(const std::string& path, bool* onHeap = nullptr) {
  OsPathW w;
  EXPECT_TRUE(Utf8ToWidePath(path.c_str(), &w)) << path;
  std::wstring out(reinterpret_cast<const wchar_t*>(w.Text()));
  if (onHeap) *onHeap = w.heap != nullptr;
  OsPathFree(&w);
  return out;
}

TEST(OsPathWin32, DriveAbsoluteLimit) {
  std::string p245 = "C:\\" + std::string(242, 'a');
  ASSERT_EQ(p245.size(), 245u);
  EXPECT_EQ(Convert(p245), std::wstring(p245.begin(), p245.end()));
  std::string p246 = p245 + "b";
  EXPECT_EQ(Convert(p246), L"\\\\?\\" + std::wstring(p246.begin(), p246.end()));
  // Forward slashes count as drive-absolute; the long form normalises them.
  std::string fwd = "C:/" + std::string(250, 'c');
  std::wstring conv = Convert(fwd);
  EXPECT_EQ(conv.substr(0, 7), L"\\\\?\\C:\\");
}

TEST(OsPathWin32, RootRelativeTakesTheLongForm) {
  std::wstring w = Convert("\\short");
  EXPECT_EQ(w.substr(0, 4), L"\\\\?\\");
  EXPECT_EQ(w.substr(w.size() - 6), L"\\short");
}

TEST(OsPathWin32, RelativePathAgainstCurrentFolder) {
  wchar_t saved[MAX_PATH + 1];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, saved), 0u);
  wchar_t tmp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, tmp), 0u);
  std::wstring base = tmp;
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  // Build folders whose full paths are exactly 200 and 240 characters long.
  auto makeFolder = [&](size_t length) {
    std::wstring p = base + L"\\vlm" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(p.c_str(), nullptr);
    while (p.size() < length) {
      size_t add = length - p.size() - 1;
      if (add > 60) add = 60;
      if (add < 1) { p += L"x"; break; }
      p += L"\\" + std::wstring(add, L'd');
      CreateDirectoryW(p.c_str(), nullptr);
    }
    return p;
  };
  std::wstring d200 = makeFolder(200), d240 = makeFolder(240);
  ASSERT_EQ(d200.size(), 200u);
  ASSERT_EQ(d240.size(), 240u);
  ASSERT_TRUE(SetCurrentDirectoryW(d200.c_str()));
  EXPECT_EQ(Convert("file12.txt"), L"file12.txt");
  ASSERT_TRUE(SetCurrentDirectoryW(d240.c_str()));
  EXPECT_EQ(Convert("file12.txt"), L"\\\\?\\" + d240 + L"\\file12.txt");
  SetCurrentDirectoryW(saved);
}

TEST(OsPathWin32, UncAndDevicePrefixes) {
  std::string unc = "\\\\server\\share\\" + std::string(240, 'u');
  std::wstring w = Convert(unc);
  EXPECT_EQ(w, L"\\\\?\\UNC\\server\\share\\" + std::wstring(240, L'u'));
  std::string shortUnc = "\\\\server\\share\\x";
  EXPECT_EQ(Convert(shortUnc), L"\\\\server\\share\\x");
  std::string dev = "\\\\?\\C:\\" + std::string(1000, 'p');
  ASSERT_EQ(dev.size(), 1007u);
  bool heap = true;
  EXPECT_EQ(Convert(dev, &heap), std::wstring(dev.begin(), dev.end()));
  EXPECT_FALSE(heap);
  std::string big = "\\\\?\\C:\\" + std::string(1100, 'q');
  std::wstring bw = Convert(big, &heap);
  EXPECT_TRUE(heap);
  EXPECT_EQ(bw.substr(0, 4), L"\\\\?\\");
  EXPECT_EQ(bw.size(), big.size());
}

TEST(OsFilesWin32, LongPathFileRoundTrip) {
  wchar_t tmp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, tmp), 0u);
  char tmp8[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, tmp, -1, tmp8, sizeof(tmp8), nullptr, nullptr);
  std::string dir = std::string(tmp8) + "velmo_long_" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(OsCreateDirectory(dir.c_str()));
  std::string sub = dir + "\\" + std::string(200, 's');
  ASSERT_TRUE(OsCreateDirectory(sub.c_str()));
  std::string f = sub + "\\" + std::string(100, 'f') + ".txt";
  ASSERT_GT(f.size(), 300u);
  int h = OsOpen(f.c_str(), OsOpen_Write | OsOpen_Create);
  ASSERT_NE(h, -1);
  EXPECT_EQ(OsWrite(h, "data", 4), 4);
  OsClose(h);
  VFileStat st;
  ASSERT_TRUE(OsStat(f.c_str(), &st));
  EXPECT_EQ(st.size, 4u);
  EXPECT_TRUE(OsDeleteFile(f.c_str()));
  EXPECT_TRUE(OsRemoveDirectory(sub.c_str()));
  EXPECT_TRUE(OsRemoveDirectory(dir.c_str()));
}
