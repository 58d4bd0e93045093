// The program entry, run as a child process: argument vector, exit codes of
// the failure paths, global objects and exit handlers, pure virtual calls, and
// a normal exit while a worker thread still allocates.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "TestProcess.h"

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

const std::string kProbe = std::string(VELMO_BINARY_DIR) + "/probe_runtime_entry";

testsupport::ProcessResult RunProbe(const std::vector<std::string>& args, const char* fault = nullptr) {
  return testsupport::RunProcess(kProbe, args, fault ? "VELMO_PROBE_FAULT" : nullptr, fault);
}


}  // namespace

TEST(Entry, ArgumentVectorReachesMain) {
  auto r = RunProbe({"args", "plain", "x=1"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u);
  // argv[0] is the program path; the rest arrive as given.
  EXPECT_NE(r.out.find("argc 4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("arg 61726773\narg 706c61696e\narg 783d31\nterminated\n"), std::string::npos) << r.out;
}

TEST(Entry, QuotedArgumentsArriveSplit) {
  // Windows: the child gets this text as its command line; Linux: the
  // arguments themselves, which the entry joins and splits again.
  std::vector<std::string> args = kWindows ? std::vector<std::string>{"args", "\"a b\"", "c\\\"d", "\"\"", "\xc3\xa9"}
                                           : std::vector<std::string>{"args", "a b", "c\"d", "", "\xc3\xa9"};
  auto r = RunProbe(args);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_NE(r.out.find("argc 6\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("arg 61726773\narg 612062\narg 632264\narg \narg c3a9\nterminated\n"), std::string::npos)
      << r.out;
}

TEST(Entry, GlobalsAndHandlersRunInOrder) {
  auto r = RunProbe({"handlers"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3u);
  EXPECT_EQ(r.out,
            "construct first\nconstruct second\nmain\n"
            "handler C\nhandler D\nhandler B\nhandler A\n"
            "destroy second\ndestroy first\n");
}

TEST(Entry, ExitCodeOfMain) {
  auto r = RunProbe({"exit", "300"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, kWindows ? 300u : 300u & 0xFF);
  r = RunProbe({"exit", "0"});
  EXPECT_EQ(r.exitCode, 0u);
}

TEST(Entry, FailingEarlyInitialiserEndsWith255BeforeAnyGlobal) {
  auto r = RunProbe({"handlers"}, "0");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 255u);
  EXPECT_EQ(r.out, "");
}

TEST(Entry, UnregisterableShutdownEndsWith1) {
  auto r = RunProbe({"handlers"}, "1");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 1u);
  EXPECT_EQ(r.out, "");
}

TEST(Entry, NoMemoryForTheCommandLineEndsWith8WithoutMainOrHandlers) {
  for (const char* stage : {"2", "3"}) {
    auto r = RunProbe({"handlers"}, stage);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 8u) << stage;
    // The globals were built, but neither main nor any exit handler ran.
    EXPECT_EQ(r.out, "construct first\nconstruct second\n") << stage;
  }
}

TEST(Entry, PureVirtualCallEndsTheProcess) {
  auto r = RunProbe({"purecall"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, kWindows ? 0xC0000025u : 37u);
  EXPECT_EQ(r.out.find("not reached"), std::string::npos);
}

TEST(Entry, NormalExitWhileAWorkerAllocates) {
  // The last exit handler leaves the heaps alone, so a worker still inside
  // malloc or free when main returns does not bring the process down.
  for (int i = 0; i < 50; i++) {
    auto r = RunProbe({"worker"});
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.signaled) << "run " << i;
    ASSERT_EQ(r.exitCode, 0u) << "run " << i << "\n" << r.out;
  }
}
