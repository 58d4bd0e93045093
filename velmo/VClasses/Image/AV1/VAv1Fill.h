// FillRow: n bytes of value v from p, for the short rows of the per-position
// maps (n is usually a power of two up to 32: one inline store or two of
// a constant size instead of a library call or a byte loop).
#pragma once
#include <stdint.h>

namespace velmo {

__attribute__((always_inline)) inline void FillRow(uint8_t* p, uint8_t v, int32_t n) {
  switch (n) {
    case 1: p[0] = v; return;
    case 2: __builtin_memset(p, v, 2); return;
    case 4: __builtin_memset(p, v, 4); return;
    case 8: __builtin_memset(p, v, 8); return;
    case 16: __builtin_memset(p, v, 16); return;
    case 32: __builtin_memset(p, v, 32); return;
    default:
      for (int32_t i = 0; i < n; ++i) p[i] = v;
      return;
  }
}

}  // namespace velmo
