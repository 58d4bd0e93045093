#include "VAv1Symbol.h"
#include "VByteReader.h"

namespace velmo {

namespace {

constexpr int32_t kEcProbShift = 6;  // EC_PROB_SHIFT
constexpr int32_t kEcMinProb = 4;    // EC_MIN_PROB

// FloorLog2 for 1..65535; the range is never 0 (every symbol keeps at least
// EC_MIN_PROB of it), the OR only keeps the builtin defined.
inline int32_t FloorLog2(uint32_t x) { return 31 - __builtin_clz(x | 1); }

// The width of symbol k's lower bound in read_symbol: the part of the range
// above cdf[k], plus EC_MIN_PROB for every symbol after k.
inline int32_t SymbolBound(int32_t range, uint32_t cdfValue, int32_t symbolsAfter) {
  return ((((range >> 8) * int32_t((32768u - cdfValue) >> kEcProbShift)) >> (7 - kEcProbShift)) +
          kEcMinProb * symbolsAfter);
}

inline uint32_t UpdateRate(uint16_t counter, int32_t n) {
  const int32_t nLog2 = FloorLog2(uint32_t(n));
  return 3 + (counter > 15) + (counter > 31) + (nLog2 < 2 ? nLog2 : 2);
}

inline void AdaptOne(uint16_t* c, bool below, uint32_t rate) {
  if (below) {
    *c = uint16_t(*c - (*c >> rate));
  } else {
    *c = uint16_t(*c + ((32768u - *c) >> rate));
  }
}

inline void BumpCounter(uint16_t* counter) { *counter = uint16_t(*counter + (*counter < 32)); }

}  // namespace

void Av1RefillBits(Av1SymbolDecoder* d) {
  // The tile bytes left, read through a bounded view: nothing before cur or
  // at or after end is ever touched.
  VByteReader bytes(d->cur, size_t(d->end - d->cur));
  if (d->bitCount <= 32 && bytes.Has(4)) {
    d->bitBuffer |= uint64_t(bytes.U32BeAt(0)) << (32 - d->bitCount);
    d->bitCount += 32;
    d->cur += 4;
    return;
  }
  size_t taken = 0;
  while (taken < bytes.Size() && d->bitCount <= 56) {
    d->bitBuffer |= uint64_t(bytes.U8At(taken)) << (56 - d->bitCount);
    d->bitCount += 8;
    ++taken;
  }
  d->cur += taken;
}

uint32_t Av1ReadBits(Av1SymbolDecoder* d, int32_t n) {
  if (n <= 0) return 0;
  if (d->bitCount < n) Av1RefillBits(d);
  const uint32_t v = uint32_t(d->bitBuffer >> (64 - n));
  d->bitBuffer <<= n;
  d->bitCount = d->bitCount > n ? d->bitCount - n : 0;
  return v;
}

void Av1InitSymbolDecoder(Av1SymbolDecoder* d, const uint8_t* data, int64_t size, uint8_t disableCdfUpdate) {
  if (!data || size < 0) size = 0;
  d->cur = data;
  d->end = data + size;
  d->bitBuffer = 0;
  d->bitCount = 0;
  Av1RefillBits(d);
  const int32_t numBits = size < 2 ? int32_t(8 * size) : 15;
  d->SymbolValue = int32_t(Av1ReadBits(d, numBits) << (15 - numBits)) ^ 32767;
  d->SymbolRange = 32768;
  d->SymbolMaxBits = 8 * size - 15;
  d->disableCdfUpdate = disableCdfUpdate;
}

void Av1Renormalize(Av1SymbolDecoder* d) { Av1RenormalizeInline(d); }

uint32_t Av1ReadBool(Av1SymbolDecoder* d) { return Av1ReadBoolInline(d); }

uint32_t Av1ReadLiteral(Av1SymbolDecoder* d, int32_t n) {
  uint32_t x = 0;
  for (int32_t i = 0; i < n; ++i) x = 2 * x + Av1ReadBool(d);
  return x;
}

uint32_t Av1ReadNs(Av1SymbolDecoder* d, uint32_t n) {
  if (n <= 1) return 0;
  const int32_t w = FloorLog2(n);
  const uint32_t m = (uint32_t(1) << (w + 1)) - n;
  const uint32_t v = Av1ReadLiteral(d, w);
  if (v < m) return v;
  return (v << 1) - m + Av1ReadBool(d);
}

void Av1UpdateCdfGeneric(uint16_t* cdf, int32_t s, int32_t n) {
  const uint32_t rate = UpdateRate(cdf[n], n);
  for (int32_t i = 0; i < n - 1; ++i) AdaptOne(&cdf[i], i < s, rate);
  BumpCounter(&cdf[n]);
}

void Av1UpdateCdf(uint16_t* cdf, int32_t s, int32_t n) {
  switch (n) {
    case 2: {
      const uint32_t rate = 4 + (cdf[2] > 15) + (cdf[2] > 31);
      AdaptOne(&cdf[0], s > 0, rate);
      BumpCounter(&cdf[2]);
      return;
    }
    case 3: {
      const uint32_t rate = 4 + (cdf[3] > 15) + (cdf[3] > 31);
      AdaptOne(&cdf[0], s > 0, rate);
      AdaptOne(&cdf[1], s > 1, rate);
      BumpCounter(&cdf[3]);
      return;
    }
    case 4: {
      const uint32_t rate = 5 + (cdf[4] > 15) + (cdf[4] > 31);
      AdaptOne(&cdf[0], s > 0, rate);
      AdaptOne(&cdf[1], s > 1, rate);
      AdaptOne(&cdf[2], s > 2, rate);
      BumpCounter(&cdf[4]);
      return;
    }
    default:
      break;
  }
  if (n < 9) {
    Av1UpdateCdfGeneric(cdf, s, n);
    return;
  }
  const uint32_t rate = 5 + (cdf[n] > 15) + (cdf[n] > 31);
  // One 8-lane step over elements 0..7 (all below N - 1 for N >= 9): each lane
  // computes both directions and keeps one by its index, a form the compiler
  // turns into vector selects.
  for (int32_t i = 0; i < 8; ++i) {
    const uint32_t c = cdf[i];
    const uint32_t down = c - (c >> rate);
    const uint32_t up = c + ((32768u - c) >> rate);
    cdf[i] = uint16_t(i < s ? down : up);
  }
  for (int32_t i = 8; i < n - 1; ++i) AdaptOne(&cdf[i], i < s, rate);
  BumpCounter(&cdf[n]);
}

int32_t Av1ReadSymbolGeneric(Av1SymbolDecoder* d, uint16_t* cdf, int32_t n) {
  const int32_t range = d->SymbolRange;
  const int32_t value = d->SymbolValue;
  int32_t prev = range;
  int32_t cur = range;
  int32_t symbol = -1;
  do {
    ++symbol;
    prev = cur;
    // The last symbol's bound is 0 by construction (cdf[N - 1] is 32768);
    // taking it as 0 also ends the loop for any CDF contents.
    cur = symbol == n - 1 ? 0 : SymbolBound(range, cdf[symbol], n - symbol - 1);
  } while (value < cur);
  d->SymbolRange = prev - cur;
  d->SymbolValue = value - cur;
  Av1RenormalizeInline(d);
  if (!d->disableCdfUpdate) Av1UpdateCdfGeneric(cdf, symbol, n);
  return symbol;
}

int32_t Av1ReadSymbol(Av1SymbolDecoder* d, uint16_t* cdf, int32_t n) {
  if (n == 3) return Av1ReadSymbolInline<3>(d, cdf);
  const int32_t range = d->SymbolRange;
  const int32_t value = d->SymbolValue;
  int32_t symbol;
  if (n == 2) {
    const int32_t b0 = SymbolBound(range, cdf[0], 1);
    if (value >= b0) {
      symbol = 0;
      d->SymbolRange = range - b0;
      d->SymbolValue = value - b0;
    } else {
      symbol = 1;
      d->SymbolRange = b0;
    }
  } else if (n == 4) {
    const int32_t b0 = SymbolBound(range, cdf[0], 3);
    const int32_t b1 = SymbolBound(range, cdf[1], 2);
    const int32_t b2 = SymbolBound(range, cdf[2], 1);
    int32_t hi, lo;
    if (value >= b0) {
      symbol = 0, hi = range, lo = b0;
    } else if (value >= b1) {
      symbol = 1, hi = b0, lo = b1;
    } else if (value >= b2) {
      symbol = 2, hi = b1, lo = b2;
    } else {
      symbol = 3, hi = b2, lo = 0;
    }
    d->SymbolRange = hi - lo;
    d->SymbolValue = value - lo;
  } else {
    return Av1ReadSymbolGeneric(d, cdf, n);
  }
  Av1RenormalizeInline(d);
  if (!d->disableCdfUpdate) Av1UpdateCdf(cdf, symbol, n);
  return symbol;
}

namespace {

// inverse_recenter(r, v)
int32_t InverseRecenter(int32_t r, int32_t v) {
  if (v > 2 * r) return v;
  if (v & 1) return r - ((v + 1) >> 1);
  return r + (v >> 1);
}

// decode_subexp_bool(numSyms, k)
int32_t DecodeSubexpBool(Av1SymbolDecoder* d, int32_t numSyms, int32_t k) {
  int32_t i = 0;
  int32_t mk = 0;
  for (;;) {
    const int32_t b2 = i ? k + i - 1 : k;
    const int32_t a = 1 << b2;
    if (numSyms <= mk + 3 * a) return mk + int32_t(Av1ReadNs(d, uint32_t(numSyms - mk)));
    if (!Av1ReadBool(d)) return mk + int32_t(Av1ReadLiteral(d, b2));
    ++i;
    mk += a;
  }
}

}  // namespace

int32_t Av1ReadSubexpBool(Av1SymbolDecoder* d, int32_t low, int32_t high, int32_t k, int32_t r) {
  const int32_t mx = high - low;
  if (mx <= 0) return low;
  int32_t ref = r - low;
  if (ref < 0) ref = 0;
  if (ref > mx - 1) ref = mx - 1;
  const int32_t v = DecodeSubexpBool(d, mx, k);
  const int32_t x = (ref << 1) <= mx ? InverseRecenter(ref, v) : mx - 1 - InverseRecenter(mx - 1 - ref, v);
  return x + low;
}

}  // namespace velmo
