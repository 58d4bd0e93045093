// The Linux error texts equal glibc's strerror for every code the OS layer
// can leave behind, and errno is unchanged.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include "VFormat.h"
#include "VString.h"

TEST(StringNumbersOracle, ErrorTextsMatchStrerror) {
  int known = 0;
  for (int code = 1; code < 134; code++) {
    velmo::VString s;
    errno = 77;
    velmo::Win32ErrorText(s, uint32_t(code));
    EXPECT_EQ(errno, 77);
    if (s.StartsWith("Unknown error: ")) continue;
    known++;
    EXPECT_STREQ(s.Data(), std::strerror(code)) << code;
  }
  EXPECT_GE(known, 40);
}
