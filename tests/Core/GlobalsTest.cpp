// Global objects built from the constructor table and torn down through the
// exit handlers. This program runs the exit handlers itself, so it is kept
// apart from the other runtime tests.
#include <gtest/gtest.h>
#include <string>
#include "VGlobals.h"
#include "VRuntime.h"

namespace {

std::string gLog;  // test-only; the rule on globals binds product code

struct Recorder {
  explicit Recorder(const char* n, int v = 0) : name(n), value(v) { gLog += std::string("+") + name; }
  ~Recorder() { gLog += std::string("-") + name; }
  const char* name;
  int value;
};

}  // namespace

// Defined out of order on purpose: construction follows the order numbers,
// then definition order for equal numbers.
VELMO_GLOBAL(Recorder, gLate, velmo::kGlobalOrder_App, "late", 7);
VELMO_GLOBAL(Recorder, gEarly, velmo::kGlobalOrder_Runtime, "early");
VELMO_GLOBAL(Recorder, gMiddleA, velmo::kGlobalOrder_Framework, "midA");
VELMO_GLOBAL(Recorder, gMiddleB, velmo::kGlobalOrder_Framework, "midB");

namespace {
}
// A null entry in the table is skipped.
VELMO_GLOBAL_CONSTRUCTOR(velmo::kGlobalOrder_Runtime, nullptr);

namespace {
void HandlerFirst() { gLog += "[1]"; }
void HandlerSecond() { gLog += "[2]"; }
void HandlerFourth() { gLog += "[4]"; }
void HandlerThird() {
  gLog += "[3]";
  EXPECT_EQ(velmo::atexit(&HandlerFourth), 0);  // registration during the run
}
}  // namespace

TEST(Globals, StaticStorageIsUnbuiltBeforeTheTableRuns) {
  EXPECT_FALSE(gEarly.IsConstructed());
  EXPECT_FALSE(gLate.IsConstructed());
  EXPECT_EQ(gLog, "");
}

TEST(Globals, BuiltInOrderAndDestroyedInReverseAfterLaterHandlers) {
  EXPECT_EQ(velmo::RunCInitializers(), 0);
  EXPECT_EQ(velmo::atexit(&HandlerFirst), 0);
  velmo::RunStaticInitializers();
  EXPECT_EQ(gLog, "+early+midA+midB+late");
  ASSERT_TRUE(gLate.IsConstructed());
  EXPECT_EQ(gLate->value, 7);
  EXPECT_STREQ((*gMiddleB).name, "midB");
  // A second run builds nothing twice.
  velmo::RunStaticInitializers();
  EXPECT_EQ(gLog, "+early+midA+midB+late");

  EXPECT_EQ(velmo::atexit(&HandlerSecond), 0);
  EXPECT_EQ(velmo::atexit(&HandlerThird), 0);
  EXPECT_EQ(velmo::atexit(nullptr), -1);
  gLog.clear();
  velmo::RunExitHandlers();
  EXPECT_EQ(gLog, "[3][4][2]-late-midB-midA-early[1]");
  EXPECT_FALSE(gEarly.IsConstructed());

  // After the run: refused, and a second run does nothing.
  EXPECT_EQ(velmo::atexit(&HandlerFirst), -1);
  gLog.clear();
  velmo::RunExitHandlers();
  EXPECT_EQ(gLog, "");
}
