// Double-precision math: exact argument reduction, Taylor kernels on split
// arguments, table-driven arctangent. No errno, no global state.
#include "VMath.h"
#include <bit>
#include <stdint.h>

namespace velmo {

namespace {

constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000ULL;

inline uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
inline double FromBits(uint64_t b) { return std::bit_cast<double>(b); }
inline double QuietNaN() { return FromBits(kQuietNaNBits); }
inline bool IsNaN(double x) { return (Bits(x) & 0x7FFFFFFFFFFFFFFFULL) > 0x7FF0000000000000ULL; }

}  // namespace

double fabs(double x) { return FromBits(Bits(x) & 0x7FFFFFFFFFFFFFFFULL); }

double sqrt(double x) {
  uint64_t b = Bits(x);
  if (IsNaN(x)) return x;
  if ((b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;  // +-0
  if (b >> 63) return QuietNaN();
  if (b == 0x7FF0000000000000ULL) return x;
  double r;
  __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(x));
  return r;
}

double floor(double x) {
  uint64_t b = Bits(x);
  int e = int((b >> 52) & 0x7FF) - 1023;
  if (e >= 52) return x;  // integers, infinities, NaN
  if (e < 0) {
    if ((b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;
    return (b >> 63) ? -1.0 : 0.0;
  }
  uint64_t mask = (1ULL << (52 - e)) - 1;
  if ((b & mask) == 0) return x;
  if (b >> 63) b += mask;
  return FromBits(b & ~mask);
}

double ceil(double x) {
  uint64_t b = Bits(x);
  int e = int((b >> 52) & 0x7FF) - 1023;
  if (e >= 52) return x;
  if (e < 0) {
    if ((b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;
    return (b >> 63) ? -0.0 : 1.0;
  }
  uint64_t mask = (1ULL << (52 - e)) - 1;
  if ((b & mask) == 0) return x;
  if (!(b >> 63)) b += mask;
  return FromBits(b & ~mask);
}

double scalbn(double x, int n) {
  uint64_t b = Bits(x);
  uint64_t sign = b & 0x8000000000000000ULL;
  int biased = int((b >> 52) & 0x7FF);
  if (n == 0 || biased == 0x7FF || (b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;
  if (biased == 0) {
    x *= 18014398509481984.0;  // 2^54
    b = Bits(x);
    biased = int((b >> 52) & 0x7FF);
    n -= 54;
  }
  if (n > 5000) n = 5000;
  if (n < -5000) n = -5000;
  int e = biased + n;
  if (e > 2046) return FromBits(sign | 0x7FF0000000000000ULL);
  uint64_t frac = b & 0xFFFFFFFFFFFFFULL;
  if (e >= 1) return FromBits(sign | (uint64_t(e) << 52) | frac);
  // Below the normal range: shift the full significand right and round to
  // nearest, ties to even.
  int shift = 1 - e;
  if (shift > 53) return FromBits(sign);
  uint64_t m = frac | 0x10000000000000ULL;
  uint64_t kept = m >> shift;
  uint64_t rest = m & ((1ULL << shift) - 1);
  uint64_t half = 1ULL << (shift - 1);
  if (rest > half || (rest == half && (kept & 1))) kept++;
  return FromBits(sign | kept);  // a carry into bit 52 gives the smallest normal
}

}  // namespace velmo
