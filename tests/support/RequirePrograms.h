// Outside programs a test needs (oracles, peers): without one the test skips
// with a message, and under CI it fails instead.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>

namespace testsupport {

// Whether every program (a full Linux path) is there and executable.
inline bool HavePrograms(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (access(p, X_OK) != 0) return false;
  return true;
}

}  // namespace testsupport

// REQUIRE_PROGRAMS("what is missing (package)", "/usr/bin/a", "/usr/bin/b");
#define REQUIRE_PROGRAMS(message, ...)                          \
  do {                                                          \
    if (!testsupport::HavePrograms({__VA_ARGS__})) {            \
      if (getenv("CI")) FAIL() << (message);                    \
      GTEST_SKIP() << (message);                                \
    }                                                           \
  } while (0)
