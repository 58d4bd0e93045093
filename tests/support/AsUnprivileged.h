// The effective user "nobody" (65534) for a scope when a test runs as root,
// as CI runs them: root ignores file modes, nobody does not. As any other
// user, and on Windows, nothing changes (an ordinary user's modes already
// hold).
#pragma once
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace testsupport {

struct AsUnprivileged {
  bool dropped = false;
  AsUnprivileged() {
#ifndef _WIN32
    if (geteuid() != 0) return;
    dropped = setegid(65534) == 0 && seteuid(65534) == 0;
#endif
  }
  ~AsUnprivileged() {
#ifndef _WIN32
    if (!dropped) return;
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
#endif
  }
  AsUnprivileged(const AsUnprivileged&) = delete;
  AsUnprivileged& operator=(const AsUnprivileged&) = delete;
};

}  // namespace testsupport
