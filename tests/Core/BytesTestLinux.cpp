#include <gtest/gtest.h>
// velmo-test-labels: tsan
// Reference counts shared between threads (also run under ThreadSanitizer).
#include <thread>
#include <vector>
#include "VBytes.h"

using velmo::VByteWriter;
using velmo::VBytes;

TEST(Bytes, CopiesReleasedFromOtherThreads) {
  VBytes a("shared block", 12);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&a] {
      for (int k = 0; k < 2000; k++) {
        VBytes c(a);
        VBytes d;
        d = c;
        EXPECT_EQ(d.Size(), 12u);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(a.Header()->refCount, 1);
}


TEST(Bytes, WritersOnSeveralThreadsShareOneBuffer) {
  VBytes big(300000u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&big] {
      for (int k = 0; k < 20; k++) {
        VByteWriter w;
        w.PutBytes(big);
        w.PutByte(1);
        VBytes out = w.Take();
        EXPECT_EQ(out.Size(), 300001u);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(big.Header()->refCount, 1);
}
