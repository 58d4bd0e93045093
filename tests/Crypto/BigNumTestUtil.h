// Helpers of the big-number tests: hex conversion, numbers with leading zero
// bytes and signs built through the public layout, the case-file reader and
// a free hook that checks every released block is wiped.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VBigNum.h"

namespace bntest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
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
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Layout invariants of a number that holds a value.
inline ::testing::AssertionResult LayoutOk(const velmo::VBigNum& bn) {
  if (!bn.block) return ::testing::AssertionFailure() << "empty";
  const velmo::VBigNumBlock* b = bn.block;
  if (b->length < 1 || b->length > b->capacity || b->capacity > velmo::VBigNum::kMaxBytes)
    return ::testing::AssertionFailure() << "length " << b->length << " capacity " << b->capacity;
  if (b->negative != 0 && b->negative != 1) return ::testing::AssertionFailure() << "negative " << b->negative;
  if (bn.digits != const_cast<velmo::VBigNumBlock*>(b)->Bytes() + (b->capacity - b->length))
    return ::testing::AssertionFailure() << "digits not right-aligned";
  return ::testing::AssertionSuccess();
}

// The value as "-"? + significant hex bytes ("00" for zero); "empty" for no
// block; a negative zero shows as "-00".
inline std::string Str(const velmo::VBigNum& bn) {
  if (!bn.block) return "empty";
  const uint8_t* p = bn.digits;
  int n = bn.block->length;
  while (n > 1 && *p == 0) {
    p++;
    n--;
  }
  return std::string(bn.block->negative ? "-" : "") + ToHex(p, (size_t)n);
}

// Canonical text of a case-file number (leading zero bytes dropped).
inline std::string Canon(const std::string& text) {
  bool neg = !text.empty() && text[0] == '-';
  std::string h = neg ? text.substr(1) : text;
  while (h.size() > 2 && h.compare(0, 2, "00") == 0) h.erase(0, 2);
  if (h == "00") neg = false;
  return (neg ? "-" : "") + h;
}

// A number holding exactly the written bytes (leading zeros kept) and sign.
inline velmo::VBigNum Make(const std::string& text, int extraRoom = 0) {
  bool neg = !text.empty() && text[0] == '-';
  Bytes b = FromHex(neg ? text.substr(1) : text);
  velmo::VBigNum bn;
  size_t z = 0;
  while (z + 1 < b.size() && b[z] == 0) z++;
  EXPECT_TRUE(velmo::VBigNum::SetBytes(&bn, b.data(), (uint32_t)b.size()));
  if (z > 0 || extraRoom > 0) {
    EXPECT_TRUE(velmo::VBigNum::Reserve(&bn, (int)b.size() + extraRoom));
    bn.digits -= z;
    memset(bn.digits, 0, z);
    bn.block->length += (int32_t)z;
  }
  bn.block->negative = neg ? 1 : 0;
  return bn;
}

inline std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> t;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\n' || line[i] == '\r')) i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\n' && line[j] != '\r') j++;
    if (j > i) t.push_back(line.substr(i, j - i));
    i = j;
  }
  return t;
}

// The lines of a case file made at build time; empty when it is missing.
inline std::vector<std::vector<std::string>> ReadCases(const char* name) {
  std::vector<std::vector<std::string>> out;
  std::string path = std::string(VELMO_BINARY_DIR) + "/testdata/" + name;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    if (e > at && text[at] != '#') out.push_back(Split(text.substr(at, e - at)));
    at = e + 1;
  }
  return out;
}

// Free hook: every block the big-number code frees must read as zeros.
struct WipeWatch {
  static inline uint64_t frees = 0;
  static inline uint64_t dirty = 0;
  static void Hook(const void* p, size_t bytes) {
    frees++;
    const uint8_t* b = (const uint8_t*)p;
    for (size_t i = 0; i < bytes; i++) {
      if (b[i]) {
        dirty++;
        break;
      }
    }
  }
};

class WipeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { velmo::BigNumTestSetFreeHook(&WipeWatch::Hook); }
  void TearDown() override {
    velmo::BigNumTestSetFreeHook(nullptr);
    EXPECT_EQ(WipeWatch::dirty, 0u) << "blocks freed without wiping";
  }
};

}  // namespace bntest
