#include <gtest/gtest.h>
// The Windows logger keeps the caller's last-error value.
#include <windows.h>
#include "VLog.h"

TEST(LogWin32, LastErrorIsKept) {
  velmo::VLogTestConfig c = {velmo::Log_Info, 1, 0, true};
  ASSERT_TRUE(velmo::LogTestConfigure(&c, nullptr));
  SetLastError(0x1234);
  velmo::VLog(velmo::Log_Warn, "t", "f", 1, "kept %d", 5);
  EXPECT_EQ(GetLastError(), 0x1234u);
  SetLastError(ERROR_ACCESS_DENIED);
  velmo::VLog(velmo::Log_Debug, "t", "f", 1, "dropped");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  velmo::LogTestConfigure(nullptr, nullptr);
}
