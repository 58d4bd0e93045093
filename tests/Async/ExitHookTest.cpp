// Process-exit hooks: at most four distinct hooks, run at exit in the order
// they were added (the runtime itself runs its handlers newest first).
#include <gtest/gtest.h>

#include <string>

#include "TestPaths.h"
#include "TestProcess.h"

namespace {

const std::string kProbe = std::string(VELMO_BINARY_DIR) + "/probe_exit_hooks";

TEST(ExitHook, FourDistinctHooksRunInRegistrationOrder) {
  testsupport::ProcessResult r = testsupport::RunProcess(kProbe, {});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.exitCode, 0u);
  // Hook 2 was added twice and runs once; hook 5 came fifth and is dropped.
  EXPECT_EQ(r.out, "main done\nhook 1\nhook 2\nhook 3\nhook 4\n");
}

}  // namespace
