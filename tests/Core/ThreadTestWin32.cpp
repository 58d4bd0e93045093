#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "VThread.h"

using namespace velmo;

namespace {

int64_t WideResult(void* arg) {
  // Wait until the test has opened a handle, so the exit code can be read.
  WaitForSingleObject(HANDLE(arg), INFINITE);
  return 0x1234567800000007LL;
}

int64_t ExitsEarly(void*) {
  ExitThread(42);
  return 1;
}

int64_t ResultOf(uint32_t id) {
  std::vector<VThreadInfo> v(size_t(VThread::Snapshot(nullptr, 0)) + 4);
  int n = VThread::Snapshot(v.data(), int(v.size()));
  for (int i = 0; i < n; i++)
    if (v[size_t(i)].threadId == id) return v[size_t(i)].result;
  return -1;
}

}  // namespace

TEST(VThreadWin32, ExitCodeIsLow32BitsOfResult) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  uint32_t id = 0;
  ASSERT_TRUE(VThread::Start(WideResult, go, &id));
  HANDLE h = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  ASSERT_NE(h, nullptr);
  SetEvent(go);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(h);
  CloseHandle(go);
  ASSERT_TRUE(VThread::Join(id, INFINITE));
  EXPECT_EQ(ResultOf(id), 0x1234567800000007LL);
}

TEST(VThreadWin32, ThreadEndingWithoutReturnGivesExitCode) {
  uint32_t id = 0;
  ASSERT_TRUE(VThread::Start(ExitsEarly, nullptr, &id));
  ASSERT_TRUE(VThread::Join(id, INFINITE));
  EXPECT_EQ(ResultOf(id), 42);
}
