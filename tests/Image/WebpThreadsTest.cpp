// velmo-test-labels: tsan
// Eight threads start decoding lossless files at once as the first use of
// the VP8L decoder in a fresh process: the distance map they all read must
// be complete for every one of them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "TestThread.h"
#include "WebP/VWebpFile.h"
#include "WebpTestUtil.h"

using namespace velmo;
using namespace image_test;
using namespace webp_test;

namespace {

struct Job {
  std::vector<uint8_t> file;
  std::string sha;
  int* go;
  bool ok = false;
};

void DecodeJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  while (!__atomic_load_n(job->go, __ATOMIC_ACQUIRE)) {
  }
  bool ok = true;
  for (int round = 0; round < 3; ++round) {
    VWebpFile f;
    VBytes out;
    int w = 0, h = 0;
    ok = ok && f.LoadFromMemory(job->file.data(), job->file.size()) && f.DecodePixels(out, w, h) &&
         Sha256Hex(out.Data(), out.Size()) == job->sha;
  }
  job->ok = ok;
}

}  // namespace

TEST(WebpThreads, EightColdDecodersAtOnce) {
  // Files whose streams use backward references with short distance codes.
  const char* names[8] = {"lossless-z0", "lossless-z3", "lossless-z6", "lossless-z9",
                          "lossless-exact", "size-odd-37x19", "palette-256-w19", "anim-blend"};
  std::vector<WebpFixture> all = WebpFixtures();
  Job jobs[8];
  int go = 0;
  for (int i = 0; i < 8; ++i) {
    for (const auto& fx : all)
      if (fx.name == names[i]) {
        jobs[i].file = ReadAll(fx.Path());
        jobs[i].sha = fx.rgbaSha;
      }
    ASSERT_FALSE(jobs[i].file.empty()) << names[i];
    jobs[i].go = &go;
  }
  testsupport::TestThread threads[8];
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(threads[i].Start(&DecodeJob, &jobs[i]));
  __atomic_store_n(&go, 1, __ATOMIC_RELEASE);
  for (auto& t : threads) t.Join();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(jobs[i].ok) << names[i];
}
