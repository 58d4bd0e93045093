#include <gtest/gtest.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <time.h>
#include "VOsLayer.h"

using namespace velmo;

// The kernel's view of the processor (it hides what the OS does not save).
static std::set<std::string> CpuInfoFlags() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(f, line)) {
    if (line.rfind("flags", 0) == 0) {
      std::istringstream s(line.substr(line.find(':') + 1));
      std::string w;
      while (s >> w) flags.insert(w);
      break;
    }
  }
  return flags;
}

TEST(OsCpuLinux, MatchesProcCpuinfo) {
  auto flags = CpuInfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  const struct { uint32_t bit; const char* flag; } table[] = {
      {1, "ssse3"},   {2, "sse4_2"},   {3, "avx2"},      {4, "pclmulqdq"},  {5, "sse4_1"},
      {6, "aes"},     {7, "sha_ni"},   {8, "avx"},       {9, "avx512f"},    {10, "avx512bw"},
      {11, "avx512vl"}, {12, "vaes"},  {13, "vpclmulqdq"}, {14, "bmi2"},    {15, "adx"},
  };
  for (auto& t : table) EXPECT_EQ(CpuHasFeature(t.bit), flags.count(t.flag) == 1) << t.flag;
}

TEST(OsClockLinux, MatchesClockMonotonic) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  int64_t ns = OsMonotonicNs();
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_GE(ns, int64_t(a.tv_sec) * 1000000000 + a.tv_nsec);
  EXPECT_LE(ns, int64_t(b.tv_sec) * 1000000000 + b.tv_nsec);
}
