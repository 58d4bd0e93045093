// The symbol writer's inner steps (VAv1RangeEncoder.h), inline for the
// encoder's hot loops: the coefficient writer calls them per coefficient.
// Av1EncodeSymbol, Av1EncodeBool and Av1EncodeLiteral are these same steps.
#pragma once
#include <stdint.h>
#include "VAv1RangeEncoder.h"
#include "VAv1Symbol.h"

namespace velmo {
namespace av1rc {

constexpr int32_t kEcProbShift = 6;  // EC_PROB_SHIFT
constexpr int32_t kEcMinProb = 4;    // EC_MIN_PROB

inline int32_t FloorLog2(uint32_t x) { return 31 - __builtin_clz(x | 1); }

// The lower bound of the decoder's interval for the symbols after k, the
// same expression as read_symbol's cur (AV1 spec 8.2.6): the part of the
// range above cdf[k], plus EC_MIN_PROB for each symbol after k.
inline uint32_t Bound(uint32_t range, uint32_t cdfValue, int32_t symbolsAfter) {
  return ((((32768u - cdfValue) >> kEcProbShift) * (range >> 8)) >> (7 - kEcProbShift)) +
         uint32_t(kEcMinProb * symbolsAfter);
}

inline void Push(Av1RangeEncoder* e, uint32_t value) {
  if (e->precarryCount < e->precarryCapacity) {
    e->precarry[e->precarryCount++] = uint16_t(value);
    return;
  }
  Av1EncPushPrecarry(e, value);
}

// Adds r - u to low, keeps the width w = u - v and normalises: the width
// doubles d times back to 32768..65535, and every 8 bits that leave the top
// of low become one pre-carry entry (with the carry bit, if any, above the
// byte).
inline void Narrow(Av1RangeEncoder* e, uint32_t u, uint32_t v) {
  uint64_t low = e->low + (e->range - u);
  const uint32_t w = u - v;
  const int32_t d = 15 - FloorLog2(w);
  int32_t c = e->pendingBits;
  int32_t t = c + d;
  if (t >= 0) {
    c += 16;
    uint64_t m = (uint64_t(1) << c) - 1;
    if (t >= 8) {
      Push(e, uint32_t(low >> c));
      low &= m;
      c -= 8;
      m >>= 8;
    }
    Push(e, uint32_t(low >> c));
    low &= m;
    t = c + d - 24;
  }
  e->pendingBits = t;
  e->low = low << d;
  e->range = w << d;
}

// The symbol decoding process of the AV1 standard (8.2.6) run backwards:
// the decoder finds s as the symbol whose interval [v, u) of its range holds
// the value, measured down from the top, so the encoder moves low up by the
// part of the range above u and keeps the width u - v.
inline void Symbol(Av1RangeEncoder* e, int32_t s, uint16_t* cdf, int32_t n, bool adapt) {
  const uint32_t r = e->range;
  const uint32_t u = s == 0 ? r : Bound(r, cdf[s - 1], n - s);
  const uint32_t v = s == n - 1 ? 0 : Bound(r, cdf[s], n - s - 1);
  Narrow(e, u, v);
  if (adapt && !e->noAdapt) Av1UpdateCdf(cdf, s, n);
}

// Symbol on {16384, 32768}: both symbols meet at
// (((16384 >> 6) * (r >> 8)) >> 1) + EC_MIN_PROB = ((r >> 8) << 7) + 4, the
// split of read_bool.
inline void Bool(Av1RangeEncoder* e, uint32_t bit) {
  const uint32_t split = ((e->range >> 8) << 7) + kEcMinProb;
  if (bit)
    Narrow(e, split, 0);
  else
    Narrow(e, e->range, split);
}

}  // namespace av1rc
}  // namespace velmo
