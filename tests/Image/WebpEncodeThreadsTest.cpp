// velmo-test-labels: tsan
// The first lossless and alpha encodings of a fresh process start on two
// threads at once: the distance codes both look up must be complete and
// identical for each, so both files equal the ones a later single call
// makes.
#include <gtest/gtest.h>
#include <vector>
#include "TestThread.h"
#include "WebP/VWebpEncode.h"

using namespace velmo;

namespace {

constexpr int kW = 97, kH = 41;

std::vector<uint8_t> Picture() {
  // Rows that repeat a few pixels apart use short plane distance codes.
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  uint32_t s = 12345;
  for (size_t i = 0; i < px.size(); i++) {
    s = s * 1103515245u + 12345u;
    px[i] = uint8_t((s >> 16) & 0x3);
  }
  for (int y = 2; y < kH; y += 3)
    for (int x = 0; x + 2 < kW; x++)
      for (int c = 0; c < 4; c++) px[(size_t(y) * kW + x) * 4 + c] = px[(size_t(y - 1) * kW + x + 2) * 4 + c];
  return px;
}

struct Job {
  const std::vector<uint8_t>* px;
  bool alpha;
  int* go;
  VBytes out;
  bool ok = false;
};

void EncodeJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  while (!__atomic_load_n(job->go, __ATOMIC_ACQUIRE)) {
  }
  job->ok = job->alpha ? AlphEncode(job->px->data(), kW, kH, job->out)
                       : WebpEncodeLossless(job->px->data(), kW, kH, job->out);
}

}  // namespace

TEST(WebpEncodeThreads, ColdLosslessAndAlphaAtOnce) {
  const std::vector<uint8_t> px = Picture();
  int go = 0;
  Job jobs[2] = {{&px, false, &go}, {&px, true, &go}};
  testsupport::TestThread threads[2];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(threads[i].Start(&EncodeJob, &jobs[i]));
  __atomic_store_n(&go, 1, __ATOMIC_RELEASE);
  for (auto& t : threads) t.Join();
  ASSERT_TRUE(jobs[0].ok);
  ASSERT_TRUE(jobs[1].ok);
  VBytes lossless, alpha;
  ASSERT_TRUE(WebpEncodeLossless(px.data(), kW, kH, lossless));
  ASSERT_TRUE(AlphEncode(px.data(), kW, kH, alpha));
  EXPECT_TRUE(jobs[0].out == lossless);
  EXPECT_TRUE(jobs[1].out == alpha);
}
