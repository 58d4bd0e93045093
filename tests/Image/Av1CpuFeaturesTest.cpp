// velmo-test-labels: tsan
// The AV1 convolution's CPU feature cache: two threads that make the first
// call at the same moment both get the detected bits, and the cache (an
// atomic integer, -1 until decided) gives ThreadSanitizer no race to report.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>

#include "AV1/VAv1InterPred.h"
#include "TestThread.h"
#include "VOsLayer.h"

using namespace velmo;

namespace {

struct Race {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  int32_t result[2] = {-2, -2};
};

struct Racer {
  Race* race;
  int index;
};

void RunRacer(void* arg) {
  Racer* r = static_cast<Racer*>(arg);
  r->race->ready.fetch_add(1);
  while (!r->race->go.load()) {
  }
  r->race->result[r->index] = Av1CpuFeatures();
}

}  // namespace

TEST(Av1CpuFeaturesTest, TwoThreadsMakeTheFirstCallAtOnce) {
  const int32_t expected = (CpuHasFeature(CpuFeature_SSSE3) ? Av1Cpu_SSSE3 : 0) |
                           (CpuHasFeature(CpuFeature_SSE41) ? Av1Cpu_SSE41 : 0) |
                           (CpuHasFeature(CpuFeature_AVX2) ? Av1Cpu_AVX2 : 0);
  for (int round = 0; round < 20; ++round) {
    CpuTestForceScalar(false);  // the next call detects the features again
    Race race;
    Racer a{&race, 0}, b{&race, 1};
    testsupport::TestThread ta, tb;
    ASSERT_TRUE(ta.Start(&RunRacer, &a));
    ASSERT_TRUE(tb.Start(&RunRacer, &b));
    const uint64_t deadline = OsMonotonicMs() + 30000;
    while (race.ready.load() < 2 && OsMonotonicMs() < deadline) {
    }
    race.go.store(true);
    ASSERT_EQ(race.ready.load(), 2) << "the threads did not start within 30 s";
    ta.Join();
    tb.Join();
    EXPECT_EQ(race.result[0], expected) << round;
    EXPECT_EQ(race.result[1], expected) << round;
    EXPECT_EQ(Av1CpuFeatures(), expected);
  }
}
