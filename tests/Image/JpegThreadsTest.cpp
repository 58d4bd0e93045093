// velmo-test-labels: tsan
// The JPEG decoders' shared colour and clamp tables are built on first use
// under their locks; four threads that start decoding at once from a cold
// process must all see complete tables.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "JpegTestUtil.h"
#include "TestThread.h"
#include "VJpegFile.h"

using namespace velmo;
using namespace jpeg_test;

namespace {

struct Job {
  std::vector<uint8_t> file;
  std::vector<uint8_t> expect;  // djpeg's pixels
  int* go;
  int worst = 256;
};

void DecodeJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  while (!__atomic_load_n(job->go, __ATOMIC_ACQUIRE)) {
  }
  int worst = 0;
  for (int round = 0; round < 3; ++round) {
    VJpegFile jpg;
    VBytes out;
    if (!jpg.LoadFromMemory(job->file.data(), job->file.size()) || !jpg.DecodePixels(out)) return;
    std::vector<uint8_t> got(out.Data(), out.Data() + out.Size());
    worst = std::max(worst, MaxDiff(got, job->expect, jpg.Width()));
  }
  job->worst = worst;
}

}  // namespace

TEST(JpegThreads, ColdTablesOnFourThreads) {
  // s411 and ycck take the general path through the colour tables; cmyk and
  // s420 the other branches, decoded at the same time.
  const char* names[4] = {"s411", "ycck", "s420", "cmyk"};
  Job jobs[4];
  int go = 0;
  for (int i = 0; i < 4; ++i) {
    jobs[i].file = ReadAll(FixtureDir() + "/" + names[i] + ".jpg");
    jobs[i].expect = ReadPnm(ReadAll(FixtureDir() + "/" + names[i] + ".pnm")).rgba;
    ASSERT_FALSE(jobs[i].file.empty()) << names[i];
    jobs[i].go = &go;
  }
  testsupport::TestThread threads[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(threads[i].Start(&DecodeJob, &jobs[i]));
  __atomic_store_n(&go, 1, __ATOMIC_RELEASE);
  for (auto& t : threads) t.Join();
  for (int i = 0; i < 4; ++i) EXPECT_LE(jobs[i].worst, 3) << names[i];
}
