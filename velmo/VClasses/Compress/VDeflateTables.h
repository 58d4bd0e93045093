// Constants shared by the DEFLATE decoder and encoder (RFC 1951, 3.2.5-3.2.7).
// The length and distance tables follow from the rule in RFC 1951 3.2.5:
// codes come in groups of four (lengths) or two (distances) with one more
// extra bit per group, and each base follows the previous one's range.
#pragma once
#include <stdint.h>

#include "VByteReader.h"

namespace velmo {
namespace deflate_detail {

struct DeflateTables {
  uint16_t lengthBase[29];
  uint8_t lengthExtra[29];
  uint16_t distBase[30];
  uint8_t distExtra[30];
};

constexpr DeflateTables MakeDeflateTables() {
  DeflateTables t{};
  int base = 3;
  for (int i = 0; i < 28; i++) {
    t.lengthExtra[i] = (uint8_t)(i < 8 ? 0 : (i - 4) / 4);
    t.lengthBase[i] = (uint16_t)base;
    base += 1 << t.lengthExtra[i];
  }
  t.lengthExtra[28] = 0;  // symbol 285 is the single length 258
  t.lengthBase[28] = 258;
  base = 1;
  for (int i = 0; i < 30; i++) {
    t.distExtra[i] = (uint8_t)(i < 4 ? 0 : (i - 2) / 2);
    t.distBase[i] = (uint16_t)base;
    base += 1 << t.distExtra[i];
  }
  return t;
}

inline constexpr DeflateTables kTables = MakeDeflateTables();
static_assert(kTables.lengthBase[27] == 227 && kTables.lengthExtra[27] == 5);
static_assert(kTables.distBase[29] == 24577 && kTables.distExtra[29] == 13);

// Order in which the code-length code lengths are sent (RFC 1951 3.2.7).
inline constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; i++) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

}  // namespace deflate_detail
}  // namespace velmo
