// The application's global objects (themes, endpoints, the pin-file lock),
// built once per test program as the program entry does. Including this
// header is enough: it registers the GoogleTest environment that builds them.
#pragma once
#include <gtest/gtest.h>

#include "VGlobals.h"

namespace apptest {

class AppGlobals : public ::testing::Environment {
 public:
  void SetUp() override {
    velmo::RunCInitializers();
    velmo::RunStaticInitializers();
  }
};

inline ::testing::Environment* const gAppGlobals = ::testing::AddGlobalTestEnvironment(new AppGlobals);

}  // namespace apptest
