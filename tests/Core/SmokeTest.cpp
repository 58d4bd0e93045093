#include <gtest/gtest.h>
// velmo-test-labels: tsan
#include "VRuntime.h"

TEST(Smoke, MemcmpIsUnsigned) {
  const unsigned char a[] = {0x01}, b[] = {0xFF};
  EXPECT_EQ(velmo::memcmp(a, b, 1), -1);
}
