// Helpers shared by the digest and HMAC tests: hex of a buffer, and the
// parameter that runs each test with the processor features as found and
// with the SHA extensions forced off.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "VCryptoCore.h"

namespace hashtest {

inline std::string Hex(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    uint8_t b = ((const uint8_t*)p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// The parameter: true forces the SHA extensions off (feature bit 7) for
// the test; without the test hooks that half is skipped.
class ShaPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#ifdef VELMO_TEST_HOOKS
    velmo::CpuTestClearFeatures(GetParam() ? (1u << 7) : 0);
#else
    if (GetParam()) GTEST_SKIP() << "test hooks not compiled in";
#endif
  }
  void TearDown() override {
#ifdef VELMO_TEST_HOOKS
    velmo::CpuTestClearFeatures(0);
#endif
  }
};

inline std::string ShaPathName(const ::testing::TestParamInfo<bool>& i) {
  return i.param ? "ShaForcedOff" : "AsFound";
}

}  // namespace hashtest
