// Helpers shared by the ChaCha20, Poly1305, AEAD and SHA-3 tests: hex
// conversion, a seeded byte generator and the processor-feature masks every
// vector test runs under.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "VCryptoCore.h"

namespace chacha_test {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;   // spaces, colons and line breaks as printed in the RFCs
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back((uint8_t)(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes FromText(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

inline Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)rng();
  return b;
}

// Feature bits as CpuHasFeature numbers them.
constexpr uint32_t kSsse3Bit = 1u << 1;
constexpr uint32_t kAvx2Bit = 1u << 3;

struct FeatureMask {
  const char* name;
  uint32_t cleared;
};
inline const FeatureMask kFeatureMasks[] = {
    {"AsFound", 0},
    {"NoAvx2", kAvx2Bit},
    {"Portable", kAvx2Bit | kSsse3Bit},
};

// A fixture whose tests run once per feature mask.
class FeatureMaskTest : public ::testing::TestWithParam<FeatureMask> {
 protected:
  void SetUp() override { velmo::CpuTestClearFeatures(GetParam().cleared); }
  void TearDown() override { velmo::CpuTestClearFeatures(0); }
};

inline std::string MaskName(const ::testing::TestParamInfo<FeatureMask>& info) {
  return info.param.name;
}

}  // namespace chacha_test

#define CHACHA_INSTANTIATE_MASKS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Masks, Suite, ::testing::ValuesIn(chacha_test::kFeatureMasks), \
                           chacha_test::MaskName)
