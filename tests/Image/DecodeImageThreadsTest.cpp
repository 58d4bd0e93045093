// velmo-test-labels: tsan
// The decoding entry keeps no state: PNG, JPEG (with its colour step) and
// GIF files decoded on four threads at once give what one thread gives.
#include <gtest/gtest.h>
#include <vector>
#include "ImageFixtureUtil.h"
#include "TestThread.h"
#include "VDecodeImage.h"

using namespace velmo;
using namespace image_test;

namespace {

struct Job {
  std::vector<uint8_t> file;
  std::vector<uint8_t> expect;
  int* go;
  bool same = false;
};

void DecodeJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  while (!__atomic_load_n(job->go, __ATOMIC_ACQUIRE)) {
  }
  bool same = true;
  for (int round = 0; round < 5; ++round) {
    int w = 0, h = 0;
    VBytes px;
    if (!DecodeImage(job->file.data(), job->file.size(), VString(), &w, &h, &px)) same = false;
    else same = same && ToVec(px) == job->expect;
  }
  job->same = same;
}

}  // namespace

TEST(DecodeImageThreads, FourFormatsAtOnce) {
  const char* files[4][2] = {{"png", "t6_d8_i1_17x9.png"},
                             {"decode", "jpeg-icc3.jpg"},
                             {"gif", "plain.gif"},
                             {"decode", "jpeg-cs2.jpg"}};
  Job jobs[4];
  int go = 0;
  for (int i = 0; i < 4; ++i) {
    jobs[i].file = ReadAll(DataDir(files[i][0]) + "/" + files[i][1]);
    ASSERT_FALSE(jobs[i].file.empty()) << files[i][1];
    int w = 0, h = 0;
    VBytes px;
    ASSERT_TRUE(DecodeImage(jobs[i].file.data(), jobs[i].file.size(), VString(), &w, &h, &px));
    jobs[i].expect = ToVec(px);
    jobs[i].go = &go;
  }
  testsupport::TestThread threads[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(threads[i].Start(&DecodeJob, &jobs[i]));
  __atomic_store_n(&go, 1, __ATOMIC_RELEASE);
  for (auto& t : threads) t.Join();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(jobs[i].same) << files[i][1];
}
