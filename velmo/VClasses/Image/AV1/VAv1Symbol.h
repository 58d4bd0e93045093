// Av1SymbolDecoder: the arithmetic decoder that every syntax element of AV1
// tile data is read through (the AV1 standard's symbol decoder:
// init_symbol, read_symbol, read_bool, read_literal), and the CDF adaptation that
// read_symbol performs, shared with the range encoder.
//
// The decoder is bit-exact with the AV1 standard's process; what it adds is
// a 64-bit window over the tile bytes (refilled 32 bits at a time) in place
// of the AV1 standard's bit-by-bit f(n) reads. Past the end of the tile the
// window supplies zero bits, so reads never fail; the tile driver checks
// SymbolMaxBits against the -14 bits of slack exit_symbol allows once the
// tile is done.
//
// CDF arrays have the AV1 standard's form: an N-symbol CDF holds N + 1
// values, cumulative frequencies on a scale of 32768 (element N - 1 is always
// 32768) followed by the adaptation counter (0 to 32).
#pragma once
#include <stdint.h>

namespace velmo {

struct Av1SymbolDecoder {
  const uint8_t* cur;  // next byte not yet in the window
  const uint8_t* end;  // one past the tile's last byte
  uint64_t bitBuffer;  // next bit to read is bit 63
  int32_t bitCount;    // valid bits in bitBuffer, 0 to 64
  int32_t SymbolValue;  // 15 significant bits, the AV1 standard's inverted form
  int32_t SymbolRange;  // 32768 after initialisation and every renormalisation
  int64_t SymbolMaxBits;  // bits of the tile not yet read; negative once past the end
  uint8_t disableCdfUpdate;  // 1 leaves every CDF as it is
};

// init_symbol(size): size is at least 1 (a tile of 0 bytes is refused before).
void Av1InitSymbolDecoder(Av1SymbolDecoder* d, const uint8_t* data, int64_t size, uint8_t disableCdfUpdate);

// Tops the window up from the tile bytes: 32 bits at once while bitCount is
// at most 32 and 4 bytes remain, else byte by byte.
void Av1RefillBits(Av1SymbolDecoder* d);

// The next n (0 to 15) bits of the tile, most significant first; zero bits
// once the tile is exhausted. n <= 0 reads nothing and yields 0.
[[nodiscard]] uint32_t Av1ReadBits(Av1SymbolDecoder* d, int32_t n);

// The renormalisation that ends read_symbol and read_bool.
void Av1Renormalize(Av1SymbolDecoder* d);

// read_bool: read_symbol on the fixed CDF {16384, 32768}, nothing adapted.
[[nodiscard]] uint32_t Av1ReadBool(Av1SymbolDecoder* d);

// read_literal(n), L(n): n bools, most significant first; n <= 0 yields 0.
[[nodiscard]] uint32_t Av1ReadLiteral(Av1SymbolDecoder* d, int32_t n);

// NS(n) read with bools: 0..n-1; n <= 1 yields 0 without reading.
[[nodiscard]] uint32_t Av1ReadNs(Av1SymbolDecoder* d, uint32_t n);

// read_symbol(cdf) for an N-symbol CDF (2 <= N <= 16), adapting the CDF
// unless disableCdfUpdate is set. N = 2 and N = 4 take unrolled forms.
[[nodiscard]] int32_t Av1ReadSymbol(Av1SymbolDecoder* d, uint16_t* cdf, int32_t n);

// The CDF adaptation of read_symbol after decoding symbol s of an N-symbol
// CDF; also used by the range encoder.
void Av1UpdateCdf(uint16_t* cdf, int32_t s, int32_t n);

// decode_signed_subexp_with_ref_bool(low, high, k, r): a value in low..high-1
// coded relative to the reference r (loop-restoration coefficients).
[[nodiscard]] int32_t Av1ReadSubexpBool(Av1SymbolDecoder* d, int32_t low, int32_t high, int32_t k, int32_t r);

// Inline forms for the inner loops of the coefficient reading, with the
// results of the functions above: the renormalisation, read_bool, and
// read_symbol with its adaptation for N = 2, 3 and 4 symbols.
__attribute__((always_inline)) inline void Av1RenormalizeInline(Av1SymbolDecoder* d) {
  const int32_t range = d->SymbolRange;
  if (range >= 32768) return;
  // 15 - FloorLog2(range); the range is never 0.
  const int32_t bits = __builtin_clz(uint32_t(range) | 1u) - 16;
  d->SymbolRange = range << bits;
  int32_t numBits = bits;
  if (d->SymbolMaxBits < bits) numBits = d->SymbolMaxBits > 0 ? int32_t(d->SymbolMaxBits) : 0;
  uint32_t newData = 0;
  if (numBits > 0) {
    if (d->bitCount < numBits) Av1RefillBits(d);
    newData = uint32_t(d->bitBuffer >> (64 - numBits));
    d->bitBuffer <<= numBits;
    d->bitCount = d->bitCount > numBits ? d->bitCount - numBits : 0;
  }
  d->SymbolValue = int32_t(newData << (bits - numBits)) ^ (((d->SymbolValue + 1) << bits) - 1);
  d->SymbolMaxBits -= bits;
}

__attribute__((always_inline)) inline uint32_t Av1ReadBoolInline(Av1SymbolDecoder* d) {
  const int32_t split = ((d->SymbolRange >> 1) & ~127) + 4;
  uint32_t bit;
  if (d->SymbolValue < split) {
    bit = 1;
    d->SymbolRange = split;
  } else {
    bit = 0;
    d->SymbolValue -= split;
    d->SymbolRange -= split;
  }
  Av1RenormalizeInline(d);
  return bit;
}

template <int N>
__attribute__((always_inline)) inline int32_t Av1ReadSymbolInline(Av1SymbolDecoder* d, uint16_t* cdf) {
  static_assert(N >= 2 && N <= 4, "two to four symbols");
  const int32_t range = d->SymbolRange;
  const int32_t value = d->SymbolValue;
  // The lower bound of symbol k (EC_PROB_SHIFT 6, EC_MIN_PROB 4); symbol
  // N - 1's is 0. A CDF is increasing (the defaults are, and adaptation
  // keeps the order), so the bounds strictly decrease (each is at least 4
  // above the next) and the symbol is the number of bounds above the value:
  // all are computed and compared without a branch on the value.
  auto bound = [&](int32_t k) {
    return (((range >> 8) * int32_t((32768u - cdf[k]) >> 6)) >> 1) + 4 * (N - 1 - k);
  };
  const int32_t b0 = bound(0);
  const int32_t b1 = N > 2 ? bound(1) : 0;
  const int32_t b2 = N > 3 ? bound(2) : 0;
  const bool c0 = value < b0, c1 = N > 2 && value < b1, c2 = N > 3 && value < b2;
  const int32_t symbol = int32_t(c0) + int32_t(c1) + int32_t(c2);
  const int32_t hi = c2 ? b2 : c1 ? b1 : c0 ? b0 : range;
  const int32_t lo = c2 ? 0 : c1 ? b2 : c0 ? b1 : b0;
  d->SymbolRange = hi - lo;
  d->SymbolValue = value - lo;
  Av1RenormalizeInline(d);
  if (!d->disableCdfUpdate) {
    const uint32_t rate = (N == 4 ? 5 : 4) + (cdf[N] > 15) + (cdf[N] > 31);
    for (int32_t i = 0; i < N - 1; ++i) {
      const uint32_t c = cdf[i];
      cdf[i] = uint16_t(i < symbol ? c - (c >> rate) : c + ((32768u - c) >> rate));
    }
    cdf[N] = uint16_t(cdf[N] + (cdf[N] < 32));
  }
  return symbol;
}

// exit_symbol's bound, tested by the tile driver after a tile's last
// superblock: the decoding used at most the tile's bits plus 14 bits of
// zero padding.
inline bool Av1SymbolEndOk(const Av1SymbolDecoder* d) { return d->SymbolMaxBits >= -14; }

// The general forms that the unrolled ones must agree with; the tests hold
// the fast paths against them.
[[nodiscard]] int32_t Av1ReadSymbolGeneric(Av1SymbolDecoder* d, uint16_t* cdf, int32_t n);
void Av1UpdateCdfGeneric(uint16_t* cdf, int32_t s, int32_t n);

}  // namespace velmo
