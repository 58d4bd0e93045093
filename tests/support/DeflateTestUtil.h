// Helpers shared by the compression tests: a bit writer for hand-built
// DEFLATE streams and deterministic sample data.
#pragma once
#include <stdint.h>
#include <string.h>
#include <random>
#include <vector>
#include "VBytes.h"

namespace deflate_test {

// Writes fields least significant bit first and Huffman codes most
// significant bit first, as RFC 1951 3.1.1 lays them out.
struct Bits {
  std::vector<uint8_t> bytes;
  int bit = 0;
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; i++) {
      if (bit == 0) bytes.push_back(0);
      if (value >> i & 1) bytes.back() |= (uint8_t)(1 << bit);
      bit = (bit + 1) & 7;
    }
  }
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; i--) Put(code >> i & 1, 1);
  }
  // Fixed literal/length code of RFC 1951 3.2.6.
  void Fixed(int sym) {
    if (sym < 144) Code(0x30 + sym, 8);
    else if (sym < 256) Code(0x190 + sym - 144, 9);
    else if (sym < 280) Code(sym - 256, 7);
    else Code(0xc0 + sym - 280, 8);
  }
};

inline std::vector<uint8_t> ToVec(const velmo::VBytes& b) {
  return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
}

// Data with the texture of real traffic: text-like runs, repeats at every
// distance class, noise and long runs, chosen by kind.
inline std::vector<uint8_t> Sample(size_t n, int kind, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(n);
  static const char* words[] = {"the ", "remote ", "desktop ", "frame", "buffer ", "zlib ",
                                "\n", "pixel ", "0x", "{\"a\":1}", "TAVRIX "};
  size_t i = 0;
  while (i < n) {
    switch (kind) {
      case 0: d[i++] = (uint8_t)rng(); break;
      case 1: {
        const char* w = words[rng() % 11];
        for (size_t k = 0; w[k] && i < n; k++) d[i++] = (uint8_t)w[k];
        break;
      }
      case 2: {
        if (i > 0 && rng() % 3) {
          size_t back = 1 + rng() % (i < 40000 ? i : 40000);
          size_t len = 3 + rng() % 300;
          for (size_t k = 0; k < len && i < n; k++, i++) d[i] = d[i - back];
        } else {
          d[i++] = (uint8_t)(rng() % 16);
        }
        break;
      }
      default: {
        uint8_t v = (uint8_t)rng();
        size_t len = 1 + rng() % 2000;
        for (size_t k = 0; k < len && i < n; k++) d[i++] = v;
        break;
      }
    }
  }
  return d;
}

}  // namespace deflate_test
