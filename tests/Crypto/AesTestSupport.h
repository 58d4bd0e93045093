// Helpers shared by the AES, AES-GCM and DES test programs.
#pragma once
#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

#include "VCryptoCore.h"

namespace aestest {

inline std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : s) {
    int v = nib(c);
    if (v < 0) continue;  // spaces allowed
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back((uint8_t)(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// Small deterministic generator for random-input tests (xorshift64*).
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed ? seed : 1) {}
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  uint32_t Below(uint32_t n) { return (uint32_t)(Next() % n); }
  void Fill(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(Next() >> 56);
  }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    Fill(v.data(), n);
    return v;
  }
};

// CpuHasFeature bit numbers of the paths under test.
constexpr uint32_t kPclmulBit = 1u << 4;
constexpr uint32_t kAesNiBit = 1u << 6;

// The four feature masks every AES and GCM test runs under: as found, AES-NI
// cleared, PCLMULQDQ cleared, both cleared.
inline std::vector<uint32_t> FeatureMasks() { return {0u, kAesNiBit, kPclmulBit, kAesNiBit | kPclmulBit}; }

inline std::string MaskName(const testing::TestParamInfo<uint32_t>& info) {
  switch (info.param) {
    case 0: return "AsFound";
    case kAesNiBit: return "NoAesNi";
    case kPclmulBit: return "NoPclmul";
    default: return "NoAesNiNoPclmul";
  }
}

// Fixture base: applies the mask for the test's duration.
class FeatureMaskTest : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { velmo::CpuTestClearFeatures(GetParam()); }
  void TearDown() override { velmo::CpuTestClearFeatures(0); }
};

}  // namespace aestest
