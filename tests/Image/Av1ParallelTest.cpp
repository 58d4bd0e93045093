// The AV1 decoder and the RGBA converter with a worker pool attached give
// byte for byte what they give without one: the committed aomenc streams
// take the parallel tile path (a tile group of two tiles), the split loop
// filter and CDEF (frames of at least 320 x 240), and the split row
// conversion. Where the stream's index holds dav1d's planes, the pooled
// picture must match them too. Runs on both builds (the Win32 thread code
// differs from the POSIX one).
// velmo-test-labels: tsan
#include <gtest/gtest.h>
#include <stdint.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Decoder.h"
#include "Av1ParallelUtil.h"
#include "Av1TestUtil.h"

using namespace velmo;
using av1_parallel::ExpectPoolGivesInlineResult;
using av1_parallel::ParallelJobs;

namespace {

std::string DataPath(const std::string& name) { return std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/" + name; }

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream f(DataPath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// "name sha256" lines: the SHA-256 of dav1d's planes of each stream.
std::map<std::string, std::string> ReferenceHashes() {
  std::map<std::string, std::string> out;
  for (const char* index : {"lr-index.txt", "flag-index.txt"}) {
    std::ifstream f(DataPath(index));
    std::string name, sha;
    while (f >> name >> sha) out[name] = sha;
  }
  return out;
}

TEST(Av1Parallel, CommittedStreamsGiveTheInlineResult) {
  const struct Case {
    const char* name;
    bool decodeJobs;  // a tile group of several tiles, or deblocking or CDEF on at least 76,800 pixels
    bool rgbaJobs;    // at least 76,800 pixels
  } cases[] = {
      {"tiles.obu", true, false},          // 96 x 64 in two tiles
      {"flag-shown.obu", true, true},      // 320 x 256
      {"lr-chain-420.obu", true, true},    // 320 x 256, every filter on
      {"lr-420.obu", false, true},         // 320 x 256, deblocking and CDEF off
      {"lr-444-10.obu", false, false},     // 256 x 160
      {"lr-sr-420.obu", false, false},     // 320 x 192, coded narrower (super-resolution)
      {"q40.obu", false, false},           // 96 x 64, one tile
  };
  const std::map<std::string, std::string> hashes = ReferenceHashes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = Fixture(c.name);
    ASSERT_FALSE(stream.empty());
    Av1Picture pic;
    const ParallelJobs jobs = ExpectPoolGivesInlineResult(stream, &pic);
    EXPECT_EQ(jobs.decode > 0, c.decodeJobs) << jobs.decode << " jobs";
    EXPECT_EQ(jobs.rgbaFast > 0, c.rgbaJobs);
    EXPECT_EQ(jobs.rgbaGeneral > 0, c.rgbaJobs);
    const auto sha = hashes.find(c.name);
    if (sha != hashes.end()) {
      EXPECT_EQ(av1_test::PlanesSha256(pic), sha->second) << "not dav1d's planes";
    }
  }
}

}  // namespace
