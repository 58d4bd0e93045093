// AV1 inverse transforms (AV1 spec 7.13) and the reconstruct process (7.12.3).
#include "VAv1Transform.h"

#include <stddef.h>
#include <string.h>

#include "VAv1Coeffs.h"
#include "VAv1Cos128.h"
#include "VAv1Dequant.h"
#include "VAv1State.h"
#include "VOsLayer.h"

namespace velmo {
namespace {
#include "VAv1ReconTables.inc"
#include "VAv1Tables.inc"

// The clamp range of a kernel: [lo, hi] = [-(1 << (r - 1)), (1 << (r - 1)) - 1].
struct Range {
  int32_t lo, hi;
  explicit Range(int32_t r) : lo(-(int32_t(1) << (r - 1))), hi((int32_t(1) << (r - 1)) - 1) {}
};

inline int32_t Sat(int64_t v, Range rg) { return v < rg.lo ? rg.lo : (v > rg.hi ? rg.hi : int32_t(v)); }
inline int32_t Sat(int32_t v, Range rg) { return v < rg.lo ? rg.lo : (v > rg.hi ? rg.hi : v); }

inline int64_t Round12(int64_t v) { return (v + 2048) >> 12; }
inline int32_t Round12(int32_t v) { return (v + 2048) >> 12; }

// The kernels' loops have constant bounds: unrolled whole, the angles and
// index permutations fold to constants (-O2 alone keeps most loops).
#define VELMO_UNROLL _Pragma("GCC unroll 64")

constexpr int32_t Brev(int32_t numBits, int32_t x) {
  int32_t t = 0;
  for (int32_t i = 0; i < numBits; ++i) t |= ((x >> i) & 1) << (numBits - 1 - i);
  return t;
}

constexpr int32_t Cos128(int32_t angle) { return Av1Cos128(Cos128_Lookup, angle); }
constexpr int32_t Sin128(int32_t angle) { return Av1Sin128(Cos128_Lookup, angle); }

// Eight columns side by side, in 32-bit lanes. These helpers are inlined
// inside this file only, so how a 32-byte vector would be passed without
// AVX does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int32_t Lanes8 __attribute__((vector_size(32)));

inline Lanes8 Sat(Lanes8 v, Range rg) {
  const Lanes8 lo = Lanes8{} + rg.lo, hi = Lanes8{} + rg.hi;
  v = v < lo ? lo : v;
  return v > hi ? hi : v;
}
inline Lanes8 Round12(Lanes8 v) { return (v + 2048) >> 12; }

// Acc is int64_t in general; int32_t when every value lies within 18 bits
// (|x| c + |y| s < 2^30 then), which gives the same results faster; E is
// int32_t, or Lanes8 (with Acc Lanes8) for eight transforms at once.
template <typename Acc = int64_t, typename E = int32_t>
__attribute__((always_inline)) inline void B(E* T, int32_t a, int32_t b, int32_t angle, int32_t flip, Range rg) {
  const Acc c = Acc{} + Cos128(angle), s = Acc{} + Sin128(angle);
  const Acc x = Acc(T[a]) * c - Acc(T[b]) * s;
  const Acc y = Acc(T[a]) * s + Acc(T[b]) * c;
  const E ra = Sat(Round12(x), rg), rb = Sat(Round12(y), rg);
  T[a] = flip ? rb : ra;
  T[b] = flip ? ra : rb;
}

// H(a, b, flip): x + y into a and x - y into b, with a and b exchanged when
// flip is 1.
template <typename Acc = int64_t, typename E = int32_t>
__attribute__((always_inline)) inline void H(E* T, int32_t a, int32_t b, int32_t flip, Range rg) {
  if (flip) {
    const int32_t t = a;
    a = b;
    b = t;
  }
  const Acc x = Acc(T[a]), y = Acc(T[b]);
  T[a] = Sat(Acc(x + y), rg);
  T[b] = Sat(Acc(x - y), rg);
}

// The 4-point inverse DCT straight from the inputs in natural order.
inline void Dct4(int32_t* T, Range rg) {
  const int64_t x0 = T[0], x1 = T[1], x2 = T[2], x3 = T[3];
  const int64_t t0 = Sat(Round12((x0 + x2) * 2896), rg);
  const int64_t t1 = Sat(Round12((x0 - x2) * 2896), rg);
  const int64_t t2 = Sat(Round12(x1 * 1567 - x3 * 3784), rg);
  const int64_t t3 = Sat(Round12(x1 * 3784 + x3 * 1567), rg);
  T[0] = Sat(t0 + t3, rg);
  T[1] = Sat(t1 + t2, rg);
  T[2] = Sat(t1 - t2, rg);
  T[3] = Sat(t0 - t3, rg);
}

// The steps of the inverse DCT process (7.13.2.3) for 8 to 64 points after
// its permutation, steps 2 to 31 in the standard's order, handed to e as
// butterflies e.B(a, b, angle, flip) and Hadamard steps e.H(a, b, flip).
template <int n, typename Emit>
constexpr void DctSteps(Emit& e) {
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 16; ++i) e.B(32 + i, 63 - i, 63 - 4 * Brev(4, i), 0);
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) e.B(16 + i, 31 - i, 6 + (Brev(3, 7 - i) << 3), 0);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 16; ++i) e.H(32 + i * 2, 33 + i * 2, i & 1);
  if (n >= 4)
    VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) e.B(8 + i, 15 - i, 12 + (Brev(2, 3 - i) << 4), 0);
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) e.H(16 + 2 * i, 17 + 2 * i, i & 1);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 4; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) e.B(62 - i * 4 - j, 33 + i * 4 + j, 60 - 16 * Brev(2, i) + 64 * j, 1);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) e.B(4 + i, 7 - i, 56 - 32 * i, 0);
  if (n >= 4)
    VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) e.H(8 + 2 * i, 9 + 2 * i, i & 1);
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 2; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) e.B(30 - 4 * i - j, 17 + 4 * i + j, 24 + (j << 6) + ((1 - i) << 5), 1);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 8; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) e.H(32 + i * 4 + j, 35 + i * 4 - j, i & 1);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) e.B(2 * i, 2 * i + 1, 32 + 16 * i, 1 - i);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) e.H(4 + 2 * i, 5 + 2 * i, i);
  if (n >= 4)
    VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) e.B(14 - i, 9 + i, 48 + 64 * i, 1);
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 4; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) e.H(16 + 4 * i + j, 19 + 4 * i - j, i & 1);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 2; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 4; ++j) e.B(61 - i * 8 - j, 34 + i * 8 + j, 56 - i * 32 + (j >> 1) * 64, 1);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) e.H(i, 3 - i, 0);
  e.B(6, 5, 32, 1);
  if (n >= 4)
    VELMO_UNROLL for (int32_t i = 0; i < 2; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) e.H(8 + 4 * i + j, 11 + 4 * i - j, i);
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) e.B(29 - i, 18 + i, 48 + (i >> 1) * 64, 1);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 4; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 4; ++j) e.H(32 + 8 * i + j, 39 + 8 * i - j, i & 1);
  VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) e.H(i, 7 - i, 0);
  if (n >= 4)
    VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) e.B(13 - i, 10 + i, 32, 1);
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 2; ++i)
      VELMO_UNROLL for (int32_t j = 0; j < 4; ++j) e.H(16 + i * 8 + j, 23 + i * 8 - j, i);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) e.B(59 - i, 36 + i, i < 4 ? 48 : 112, 1);
  if (n >= 4)
    VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) e.H(i, 15 - i, 0);
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) e.B(27 - i, 20 + i, 32, 1);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) {
      e.H(32 + i, 47 - i, 0);
      e.H(48 + i, 63 - i, 1);
    }
  if (n >= 5)
    VELMO_UNROLL for (int32_t i = 0; i < 16; ++i) e.H(i, 31 - i, 0);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) e.B(55 - i, 40 + i, 32, 1);
  if (n == 6)
    VELMO_UNROLL for (int32_t i = 0; i < 32; ++i) e.H(i, 63 - i, 0);
}

// The steps as a table, built at compile time.
struct DctOp {
  uint8_t hadamard, a, b, flip;
  int16_t angle;
};
constexpr int32_t kMaxDctOps = 512;
struct DctOpTable {
  DctOp ops[kMaxDctOps];
  int32_t count;
};
struct DctOpRecorder {
  DctOpTable* table;
  constexpr void B(int32_t a, int32_t b, int32_t angle, int32_t flip) {
    table->ops[table->count++] = DctOp{0, uint8_t(a), uint8_t(b), uint8_t(flip), int16_t(angle)};
  }
  constexpr void H(int32_t a, int32_t b, int32_t flip) {
    table->ops[table->count++] = DctOp{1, uint8_t(a), uint8_t(b), uint8_t(flip), 0};
  }
};
template <int n>
constexpr DctOpTable MakeDctOps() {
  DctOpTable t{};
  DctOpRecorder r{&t};
  DctSteps<n>(r);
  return t;
}
template <int n>
constexpr DctOpTable kDctOps = MakeDctOps<n>();
static_assert(kDctOps<6>.count <= kMaxDctOps, "the 64-point DCT's steps fit the table");

// Which values may be nonzero before each step when only the first K inputs
// may be (bit i: T[i]), and after the last step. A butterfly or Hadamard
// step of two zeros gives two zeros; one of a zero and a value gives
// products or copies of that value alone.
struct DctZeroPlan {
  uint64_t live[kMaxDctOps];
  uint64_t liveAtEnd;
};
template <int n, int K>
constexpr DctZeroPlan MakeDctZeroPlan() {
  DctZeroPlan plan{};
  uint64_t live = 0;
  for (int32_t i = 0; i < (1 << n); ++i)
    if (Brev(n, i) < K) live |= uint64_t(1) << i;
  const DctOpTable& t = kDctOps<n>;
  for (int32_t k = 0; k < t.count; ++k) {
    plan.live[k] = live;
    const uint64_t pair = (uint64_t(1) << t.ops[k].a) | (uint64_t(1) << t.ops[k].b);
    if (live & pair) live |= pair;
  }
  plan.liveAtEnd = live;
  return plan;
}
template <int n, int K>
constexpr DctZeroPlan kDctZeroPlan = MakeDctZeroPlan<n, K>();

// One step of the table with the zero inputs left out: the same sums (a
// zero term adds nothing), so the same results.
template <int n, int K, int k, typename Acc, typename E>
__attribute__((always_inline)) inline void DctStep(E* T, Range rg) {
  constexpr DctOp op = kDctOps<n>.ops[k];
  constexpr uint64_t live = kDctZeroPlan<n, K>.live[k];
  constexpr bool liveA = (live >> op.a) & 1, liveB = (live >> op.b) & 1;
  if constexpr (!liveA && !liveB) {
    return;
  } else if constexpr (op.hadamard) {
    // x + y into a and x - y into b, a and b exchanged when flip is 1.
    constexpr int32_t a = op.flip ? op.b : op.a, b = op.flip ? op.a : op.b;
    constexpr bool liveX = op.flip ? liveB : liveA, liveY = op.flip ? liveA : liveB;
    if constexpr (liveX && liveY) {
      const Acc x = Acc(T[a]), y = Acc(T[b]);
      T[a] = Sat(Acc(x + y), rg);
      T[b] = Sat(Acc(x - y), rg);
    } else if constexpr (liveX) {
      const E v = Sat(Acc(T[a]), rg);
      T[a] = v;
      T[b] = v;
    } else {
      const Acc y = Acc(T[b]);
      T[a] = Sat(y, rg);
      T[b] = Sat(Acc(-y), rg);
    }
  } else {
    const Acc c = Acc{} + Cos128(op.angle), s = Acc{} + Sin128(op.angle);
    Acc x, y;
    if constexpr (liveA && liveB) {
      x = Acc(T[op.a]) * c - Acc(T[op.b]) * s;
      y = Acc(T[op.a]) * s + Acc(T[op.b]) * c;
    } else if constexpr (liveA) {
      x = Acc(T[op.a]) * c;
      y = Acc(T[op.a]) * s;
    } else {
      x = -(Acc(T[op.b]) * s);
      y = Acc(T[op.b]) * c;
    }
    const E ra = Sat(Round12(x), rg), rb = Sat(Round12(y), rg);
    T[op.a] = op.flip ? rb : ra;
    T[op.b] = op.flip ? ra : rb;
  }
}

// Steps k.. of the table, eight per level of recursion.
template <int n, int K, int k, typename Acc, typename E>
__attribute__((always_inline)) inline void DctStepsFrom(E* T, Range rg) {
  constexpr int32_t count = kDctOps<n>.count;
  if constexpr (k < count) DctStep<n, K, k, Acc>(T, rg);
  if constexpr (k + 1 < count) DctStep<n, K, k + 1, Acc>(T, rg);
  if constexpr (k + 2 < count) DctStep<n, K, k + 2, Acc>(T, rg);
  if constexpr (k + 3 < count) DctStep<n, K, k + 3, Acc>(T, rg);
  if constexpr (k + 4 < count) DctStep<n, K, k + 4, Acc>(T, rg);
  if constexpr (k + 5 < count) DctStep<n, K, k + 5, Acc>(T, rg);
  if constexpr (k + 6 < count) DctStep<n, K, k + 6, Acc>(T, rg);
  if constexpr (k + 7 < count) DctStep<n, K, k + 7, Acc>(T, rg);
  if constexpr (k + 8 < count) DctStepsFrom<n, K, k + 8, Acc>(T, rg);
}

// The inverse DCT process (7.13.2.3) for 8 to 64 points when inputs K.. are
// zero (K = 2^n: the whole transform): the permutation, then the steps
// without the work on values still zero. Inputs K.. are not read. With n
// and K template arguments every index and angle is a constant.
template <int n, int K = (1 << n), typename Acc = int64_t, typename E = int32_t>
__attribute__((always_inline)) inline void DctReduced(E* T, Range rg) {
  constexpr int32_t N = 1 << n;
  E copy[K];
  memcpy(copy, T, sizeof(copy));
  VELMO_UNROLL for (int32_t i = 0; i < N; ++i) {
    if (Brev(n, i) < K) T[i] = copy[Brev(n, i)];
  }
  DctStepsFrom<n, K, 0, Acc>(T, rg);
  // Values no step reached (none unless K is 1) are zero.
  constexpr uint64_t liveAtEnd = kDctZeroPlan<n, K>.liveAtEnd;
  VELMO_UNROLL for (int32_t i = 0; i < N; ++i) {
    if (!((liveAtEnd >> i) & 1)) T[i] = E{};
  }
}

// The whole inverse DCT of 8 to 64 points.
template <int n, typename Acc = int64_t, typename E = int32_t>
void DctN(E* T, Range rg) {
  DctReduced<n, (1 << n), Acc>(T, rg);
}

// Inverse ADST4 (7.13.2.6) with its outputs saturated.
inline void Adst4(int32_t* T, Range rg) {
  const int64_t x0 = T[0], x1 = T[1], x2 = T[2], x3 = T[3];
  const int64_t s0 = SINPI_1_9 * x0 + SINPI_4_9 * x2 + SINPI_2_9 * x3;
  const int64_t s1 = SINPI_2_9 * x0 - SINPI_1_9 * x2 - SINPI_4_9 * x3;
  const int64_t s3 = SINPI_3_9 * x1;
  T[0] = Sat(Round12(s0 + s3), rg);
  T[1] = Sat(Round12(s1 + s3), rg);
  T[2] = Sat(Round12(SINPI_3_9 * (x0 - x2 + x3)), rg);
  T[3] = Sat(Round12(s0 + s1 - s3), rg);
}

template <int n>
void AdstInputPermute(int32_t* T) {
  constexpr int32_t N = 1 << n;
  int32_t copy[N];
  memcpy(copy, T, sizeof(copy));
  VELMO_UNROLL for (int32_t i = 0; i < N; ++i) T[i] = copy[(i & 1) ? i - 1 : N - i - 1];
}

template <int n>
void AdstOutputPermute(int32_t* T) {
  constexpr int32_t N = 1 << n;
  int32_t copy[N];
  memcpy(copy, T, sizeof(copy));
  VELMO_UNROLL for (int32_t i = 0; i < N; ++i) {
    const int32_t a = (i >> 3) & 1;
    const int32_t b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
    const int32_t c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
    const int32_t d = (i & 1) ^ ((i >> 1) & 1);
    const int32_t idx = ((d << 3) | (c << 2) | (b << 1) | a) >> (4 - n);
    T[i] = (i & 1) ? -copy[idx] : copy[idx];
  }
}

// Inverse ADST8 (7.13.2.7).
void Adst8(int32_t* T, Range rg) {
  AdstInputPermute<3>(T);
  VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) B(T, 2 * i, 2 * i + 1, 60 - 16 * i, 1, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) H(T, i, 4 + i, 0, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) B(T, 4 + 3 * i, 5 + i, 48 - 32 * i, 1, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i)
    VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) H(T, 4 * j + i, 2 + 4 * j + i, 0, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) B(T, 2 + 4 * i, 3 + 4 * i, 32, 1, rg);
  AdstOutputPermute<3>(T);
}

// Inverse ADST16 (7.13.2.8).
void Adst16(int32_t* T, Range rg) {
  AdstInputPermute<4>(T);
  VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) B(T, 2 * i, 2 * i + 1, 62 - 8 * i, 1, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 8; ++i) H(T, i, 8 + i, 0, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i) {
    B(T, 8 + 2 * i, 9 + 2 * i, 56 - 32 * i, 1, rg);
    B(T, 13 + 2 * i, 12 + 2 * i, 8 + 32 * i, 1, rg);
  }
  VELMO_UNROLL for (int32_t i = 0; i < 4; ++i)
    VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) H(T, 8 * j + i, 4 + 8 * j + i, 0, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i)
    VELMO_UNROLL for (int32_t j = 0; j < 2; ++j) B(T, 4 + 8 * j + 3 * i, 5 + 8 * j + i, 48 - 32 * i, 1, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 2; ++i)
    VELMO_UNROLL for (int32_t j = 0; j < 4; ++j) H(T, 4 * j + i, 2 + 4 * j + i, 0, rg);
  VELMO_UNROLL for (int32_t i = 0; i < 4; ++i) B(T, 2 + 4 * i, 3 + 4 * i, 32, 1, rg);
  AdstOutputPermute<4>(T);
}

void Identity(int32_t* T, int32_t n) {
  const int32_t N = 1 << n;
  switch (n) {
    case 2:
      for (int32_t i = 0; i < N; ++i) T[i] = int32_t(Round12(int64_t(T[i]) * 5793));
      break;
    case 3:
      for (int32_t i = 0; i < N; ++i) T[i] = int32_t(int64_t(T[i]) * 2);
      break;
    case 4:
      for (int32_t i = 0; i < N; ++i) T[i] = int32_t(Round12(int64_t(T[i]) * 11586));
      break;
    case 5:
      for (int32_t i = 0; i < N; ++i) T[i] = int32_t(int64_t(T[i]) * 4);
      break;
    default:
      break;
  }
}

enum Kernel : uint8_t { Kernel_Dct, Kernel_Adst, Kernel_Identity };

// The one-dimensional transform of each direction per transform type: the
// row kernel (horizontal) and the column kernel (vertical); FLIPADST is ADST
// here, its flip comes when the residual is added.
constexpr Kernel kRowKernel[16] = {Kernel_Dct,  Kernel_Dct,      Kernel_Adst,     Kernel_Adst,
                                   Kernel_Dct,  Kernel_Adst,     Kernel_Adst,     Kernel_Adst,
                                   Kernel_Adst, Kernel_Identity, Kernel_Identity, Kernel_Dct,
                                   Kernel_Identity, Kernel_Adst, Kernel_Identity, Kernel_Adst};
constexpr Kernel kColKernel[16] = {Kernel_Dct,      Kernel_Adst,     Kernel_Dct,      Kernel_Adst,
                                   Kernel_Adst,     Kernel_Dct,      Kernel_Adst,     Kernel_Adst,
                                   Kernel_Adst,     Kernel_Identity, Kernel_Dct,      Kernel_Identity,
                                   Kernel_Adst,     Kernel_Identity, Kernel_Adst,     Kernel_Identity};

void RunKernel(Kernel k, int32_t* T, int32_t n, int32_t r) {
  switch (k) {
    case Kernel_Dct:
      Av1InverseDct(T, n, r);
      break;
    case Kernel_Adst:
      Av1InverseAdst(T, n, r);
      break;
    default:
      Identity(T, n);
      break;
  }
}

// The lanes' DCT of 2^n points whose inputs K.. are zero, one function per
// size, zero-input bound and build, shared by the row and column passes.
template <int n, int K>
__attribute__((noinline)) void DctLanesBase(Lanes8* V, Range rg) {
  DctReduced<n, K, Lanes8>(V, rg);
}
template <int n, int K>
__attribute__((noinline, target("avx2"))) void DctLanesAvx2(Lanes8* V, Range rg) {
  DctReduced<n, K, Lanes8>(V, rg);
}

// The lanes' DCT of 2^n points (n = 3..6) of which only the first `inputs`
// are set and may be nonzero: the smallest of the reduced transforms for 4,
// 8, 16 and 32 inputs that covers them, its inputs up to K zeroed.
template <bool avx2, int n, int K>
__attribute__((always_inline)) inline void DctLanesK(Lanes8* V, int32_t inputs, Range rg) {
  for (int32_t i = inputs; i < K; ++i) V[i] = Lanes8{};
  if constexpr (avx2)
    DctLanesAvx2<n, K>(V, rg);
  else
    DctLanesBase<n, K>(V, rg);
}
// The coded part of a 64-point transform is at most 32 values (inputs is
// never more). The baseline build, for processors without AVX2, keeps one
// transform per size.
template <bool avx2, int n>
__attribute__((always_inline)) inline void DctLanesN(Lanes8* V, int32_t inputs, Range rg) {
  constexpr int32_t kAll = n == 6 ? 32 : 1 << n;
  if constexpr (avx2) {
    if (inputs <= 4) return DctLanesK<avx2, n, 4>(V, inputs, rg);
    if constexpr (n >= 4)
      if (inputs <= 8) return DctLanesK<avx2, n, 8>(V, inputs, rg);
    if constexpr (n >= 5)
      if (inputs <= 16) return DctLanesK<avx2, n, 16>(V, inputs, rg);
  }
  DctLanesK<avx2, n, kAll>(V, inputs, rg);
}
template <bool avx2>
__attribute__((always_inline)) inline void DctLanes(Lanes8* V, int32_t log2N, int32_t inputs, Range rg) {
  switch (log2N) {
    case 3: DctLanesN<avx2, 3>(V, inputs, rg); break;
    case 4: DctLanesN<avx2, 4>(V, inputs, rg); break;
    case 5: DctLanesN<avx2, 5>(V, inputs, rg); break;
    default: DctLanesN<avx2, 6>(V, inputs, rg); break;
  }
}

// The DCT passes eight rows or columns at a time in 32-bit lanes. Built
// twice, for the baseline instruction set and for AVX2 (chosen at run time
// when the processor and the system offer it); both give the same results.
// Returns the first row left to the one-at-a-time pass (rows whose inputs
// leave the row range stop the lanes).
template <bool avx2>
__attribute__((always_inline)) inline int32_t RowLanesBody(const int32_t (*dequant)[64], int32_t (*residual)[64],
                                                           int32_t log2W, int32_t tw, int32_t th, int32_t w,
                                                           bool rectScale, int32_t rowShift, Range rowClamp,
                                                           Range colClamp) {
  int32_t firstScalarRow = 0;
  Lanes8 V[64];
  for (int32_t i = 0; i < th; i += 8) {
    int32_t any = 0;
    bool inRange = true;
    for (int32_t k = 0; k < 8; ++k)
      for (int32_t j = 0; j < tw; ++j) {
        const int32_t v = dequant[i + k][j];
        any |= v;
        inRange = inRange && v >= rowClamp.lo && v <= rowClamp.hi;
      }
    if (!inRange) break;
    firstScalarRow = i + 8;
    if (!any) {
      for (int32_t k = 0; k < 8; ++k) memset(residual[i + k], 0, sizeof(int32_t) * size_t(w));
      continue;
    }
    for (int32_t j = 0; j < tw; ++j)
      for (int32_t k = 0; k < 8; ++k) V[j][k] = dequant[i + k][j];
    if (rectScale)
      for (int32_t j = 0; j < tw; ++j) V[j] = Round12(V[j] * 2896);
    // Inputs tw.. are zero and not read.
    DctLanes<avx2>(V, log2W, tw, rowClamp);
    for (int32_t j = 0; j < w; ++j) {
      const Lanes8 out =
          rowShift == 0 ? Sat(V[j], colClamp) : Sat((V[j] + (1 << (rowShift - 1))) >> rowShift, colClamp);
      for (int32_t k = 0; k < 8; ++k) residual[i + k][j] = out[k];
    }
  }
  return firstScalarRow;
}

// Rows inputs.. of the row pass's output are zero (inputs <= th).
template <bool avx2>
__attribute__((always_inline)) inline void ColumnLanesBody(int32_t (*residual)[64], int32_t log2H, int32_t th,
                                                           int32_t inputs, int32_t h, int32_t w, Range colClamp) {
  Lanes8 V[64];
  for (int32_t j = 0; j < w; j += 8) {
    int32_t any = 0;
    for (int32_t i = 0; i < inputs; ++i)
      for (int32_t k = 0; k < 8; ++k) any |= residual[i][j + k];
    if (!any) {
      // Rows th.. were not written by the row pass: the group's zero output.
      for (int32_t i = th; i < h; ++i) memset(&residual[i][j], 0, sizeof(Lanes8));
      continue;
    }
    for (int32_t i = 0; i < inputs; ++i) memcpy(&V[i], &residual[i][j], sizeof(Lanes8));
    DctLanes<avx2>(V, log2H, inputs, colClamp);
    for (int32_t i = 0; i < h; ++i) {
      const Lanes8 out = (V[i] + 8) >> 4;
      memcpy(&residual[i][j], &out, sizeof(Lanes8));
    }
  }
}

__attribute__((flatten)) int32_t RowLanesBase(const int32_t (*dequant)[64], int32_t (*residual)[64], int32_t log2W,
                                              int32_t tw, int32_t th, int32_t w, bool rectScale, int32_t rowShift,
                                              Range rowClamp, Range colClamp) {
  return RowLanesBody<false>(dequant, residual, log2W, tw, th, w, rectScale, rowShift, rowClamp, colClamp);
}
__attribute__((flatten, target("avx2"))) int32_t RowLanesAvx2(const int32_t (*dequant)[64], int32_t (*residual)[64],
                                                              int32_t log2W, int32_t tw, int32_t th, int32_t w,
                                                              bool rectScale, int32_t rowShift, Range rowClamp,
                                                              Range colClamp) {
  return RowLanesBody<true>(dequant, residual, log2W, tw, th, w, rectScale, rowShift, rowClamp, colClamp);
}
__attribute__((flatten)) void ColumnLanesBase(int32_t (*residual)[64], int32_t log2H, int32_t th, int32_t inputs,
                                              int32_t h, int32_t w, Range colClamp) {
  ColumnLanesBody<false>(residual, log2H, th, inputs, h, w, colClamp);
}
__attribute__((flatten, target("avx2"))) void ColumnLanesAvx2(int32_t (*residual)[64], int32_t log2H, int32_t th,
                                                              int32_t inputs, int32_t h, int32_t w, Range colClamp) {
  ColumnLanesBody<true>(residual, log2H, th, inputs, h, w, colClamp);
}

// The processor's feature word is read once and cached by the OS layer (no
// function-local static: our code has no dynamic initialisation).
bool HaveAvx2() { return CpuHasFeature(CpuFeature_AVX2); }

int32_t RowLanes(const int32_t (*dequant)[64], int32_t (*residual)[64], int32_t log2W, int32_t tw, int32_t th,
                 int32_t w, bool rectScale, int32_t rowShift, Range rowClamp, Range colClamp) {
  return HaveAvx2() ? RowLanesAvx2(dequant, residual, log2W, tw, th, w, rectScale, rowShift, rowClamp, colClamp)
                    : RowLanesBase(dequant, residual, log2W, tw, th, w, rectScale, rowShift, rowClamp, colClamp);
}

void ColumnLanes(int32_t (*residual)[64], int32_t log2H, int32_t th, int32_t inputs, int32_t h, int32_t w,
                 Range colClamp) {
  if (HaveAvx2())
    ColumnLanesAvx2(residual, log2H, th, inputs, h, w, colClamp);
  else
    ColumnLanesBase(residual, log2H, th, inputs, h, w, colClamp);
}

}  // namespace

void Av1InverseButterfly(int32_t* T, int32_t a, int32_t b, int32_t angle, int32_t flip, int32_t r) {
  B(T, a, b, angle, flip, Range(r));
}

void Av1InverseDct(int32_t* T, int32_t n, int32_t r) {
  const Range rg(r);
  // 32-bit sums are exact while every input lies within 18 bits (8- and
  // 10-bit video; the butterflies keep their outputs in the range).
  bool narrow = r <= 18 && n >= 3 && n <= 6;
  for (int32_t i = 0; narrow && i < (1 << n); ++i) narrow = T[i] >= rg.lo && T[i] <= rg.hi;
  switch (n) {
    case 2:
      Dct4(T, rg);
      break;
    case 3:
      narrow ? DctN<3, int32_t>(T, rg) : DctN<3>(T, rg);
      break;
    case 4:
      narrow ? DctN<4, int32_t>(T, rg) : DctN<4>(T, rg);
      break;
    case 5:
      narrow ? DctN<5, int32_t>(T, rg) : DctN<5>(T, rg);
      break;
    case 6:
      narrow ? DctN<6, int32_t>(T, rg) : DctN<6>(T, rg);
      break;
    default:
      break;
  }
}

void Av1InverseDct8(int32_t* T, int32_t r) { DctN<3>(T, Range(r)); }

void Av1InverseAdst(int32_t* T, int32_t n, int32_t r) {
  const Range rg(r);
  if (n == 2)
    Adst4(T, rg);
  else if (n == 3)
    Adst8(T, rg);
  else if (n == 4)
    Adst16(T, rg);
}

void Av1InverseIdentity(int32_t* T, int32_t n) { Identity(T, n); }

void Av1InverseWht(int32_t* T, int32_t shift) {
  int32_t a = T[0] >> shift, c = T[1] >> shift, d = T[2] >> shift, b = T[3] >> shift;
  a += c;
  d -= b;
  const int32_t e = (a - d) >> 1;
  b = e - b;
  c = e - c;
  a -= b;
  d += c;
  T[0] = a;
  T[1] = b;
  T[2] = c;
  T[3] = d;
}

void Av1AdstInputPermute(int32_t* T, int32_t n) {
  if (n == 3)
    AdstInputPermute<3>(T);
  else if (n == 4)
    AdstInputPermute<4>(T);
}

void Av1AdstOutputPermute(int32_t* T, int32_t n) {
  if (n == 3)
    AdstOutputPermute<3>(T);
  else if (n == 4)
    AdstOutputPermute<4>(T);
}

namespace {

// The 2D inverse transform of the top-left th x tw values of dequant (th at
// most min(h, 32) and, when that is 8 or more, a multiple of 8; tw at most
// min(w, 32)); the values outside them are zero and not read. Rows
// nonzeroRows.. (1 <= nonzeroRows <= th) of them are zero as well.
void InverseTransformRegion(const int32_t (*dequant)[64], int32_t (*residual)[64], int32_t txSz, int32_t txType,
                            bool lossless, int32_t bitDepth, int32_t th, int32_t tw, int32_t nonzeroRows) {
  const int32_t log2W = Tx_Width_Log2[txSz], log2H = Tx_Height_Log2[txSz];
  const int32_t w = 1 << log2W, h = 1 << log2H;
  const int32_t rowShift = lossless ? 0 : Transform_Row_Shift[txSz];
  const int32_t rowRange = bitDepth + 8;
  const int32_t colRange = bitDepth + 6 > 16 ? bitDepth + 6 : 16;
  const Range colClamp(colRange);
  const bool rectScale = log2W - log2H == 1 || log2H - log2W == 1;
  const Kernel rowKernel = kRowKernel[txType & 15], colKernel = kColKernel[txType & 15];
  int32_t T[64];

  // Row pass over the rows that can hold coefficients; the rest are zero.
  // DCT rows of 8- and 10-bit video go eight at a time through 32-bit lanes
  // when their inputs lie within the row range (dequantisation clamps them
  // there), as the columns below do.
  int32_t firstScalarRow = 0;
  if (!lossless && rowKernel == Kernel_Dct && log2W >= 3 && th >= 8 && rowRange <= 18)
    firstScalarRow = RowLanes(dequant, residual, log2W, tw, th, w, rectScale, rowShift, Range(rowRange), colClamp);
  for (int32_t i = firstScalarRow; i < th; ++i) {
    int32_t any = 0;
    for (int32_t j = 0; j < tw; ++j) any |= dequant[i][j];
    if (!any) {
      memset(residual[i], 0, sizeof(int32_t) * size_t(w));
      continue;
    }
    for (int32_t j = 0; j < tw; ++j) T[j] = dequant[i][j];
    for (int32_t j = tw; j < w; ++j) T[j] = 0;
    if (rectScale)
      for (int32_t j = 0; j < tw; ++j) T[j] = int32_t(Round12(int64_t(T[j]) * 2896));
    if (lossless)
      Av1InverseWht(T, 2);
    else
      RunKernel(rowKernel, T, log2W, rowRange);
    int32_t* out = residual[i];
    if (rowShift == 0) {
      for (int32_t j = 0; j < w; ++j) out[j] = Sat(T[j], colClamp);
    } else {
      const int64_t add = int64_t(1) << (rowShift - 1);
      for (int32_t j = 0; j < w; ++j) out[j] = Sat((int64_t(T[j]) + add) >> rowShift, colClamp);
    }
  }
  // Column pass. DCT columns of 8- and 10-bit video, whose values lie
  // within 18 bits, go eight at a time through 32-bit lanes (the same sums:
  // no product or sum reaches 2^31); an all-zero group stays zero. The
  // lanes read rows 0..th-1 only and write every row.
  if (!lossless && colKernel == Kernel_Dct && log2H >= 3 && w >= 8 && colRange <= 18) {
    ColumnLanes(residual, log2H, th, nonzeroRows, h, w, colClamp);
    return;
  }
  for (int32_t i = th; i < h; ++i) memset(residual[i], 0, sizeof(int32_t) * size_t(w));
  // A column equal to the one before it (all of them when
  // only the first row has coefficients of a DCT row kernel, the common
  // DC-only block) takes that column's result.
  int32_t prevIn[64];
  int32_t prevCol = -1;
  for (int32_t j = 0; j < w; ++j) {
    int32_t any = 0;
    for (int32_t i = 0; i < th; ++i) any |= residual[i][j];
    if (!any) continue;
    if (prevCol >= 0) {
      bool same = true;
      for (int32_t i = 0; i < th && same; ++i) same = residual[i][j] == prevIn[i];
      if (same) {
        for (int32_t i = 0; i < h; ++i) residual[i][j] = residual[i][prevCol];
        prevCol = j;
        continue;
      }
    }
    for (int32_t i = 0; i < th; ++i) prevIn[i] = residual[i][j];
    prevCol = j;
    for (int32_t i = 0; i < th; ++i) T[i] = residual[i][j];
    for (int32_t i = th; i < h; ++i) T[i] = 0;
    if (lossless) {
      Av1InverseWht(T, 0);
      for (int32_t i = 0; i < h; ++i) residual[i][j] = T[i];
    } else {
      RunKernel(colKernel, T, log2H, colRange);
      for (int32_t i = 0; i < h; ++i) residual[i][j] = int32_t((int64_t(T[i]) + 8) >> 4);
    }
  }
}

// Adding to the frame, eight samples (four in a 4-wide block) at a time:
// res(i, j) is the residual of row i, column j; a block that is not flipped
// left to right. Built for the baseline instruction set and for AVX2.
typedef uint16_t Samples8 __attribute__((vector_size(16)));
typedef uint16_t Samples4 __attribute__((vector_size(8)));
typedef int32_t Lanes4 __attribute__((vector_size(16)));

template <typename Res>
__attribute__((always_inline)) inline void AddBody(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h, bool flipUD,
                                                   int32_t maxV, Res res) {
  for (int32_t i = 0; i < h; ++i) {
    uint16_t* row = dst + ptrdiff_t(flipUD ? h - 1 - i : i) * stride;
    if (w == 4) {
      Samples4 px;
      memcpy(&px, row, sizeof(px));
      Lanes4 r;
      res.Get(&r, i, 0);
      Lanes4 v = __builtin_convertvector(px, Lanes4) + r;
      v = v < 0 ? Lanes4{} : v;
      v = v > maxV ? Lanes4{} + maxV : v;
      px = __builtin_convertvector(v, Samples4);
      memcpy(row, &px, sizeof(px));
      continue;
    }
    for (int32_t j = 0; j < w; j += 8) {
      Samples8 px;
      memcpy(&px, row + j, sizeof(px));
      Lanes8 r;
      res.Get(&r, i, j);
      Lanes8 v = __builtin_convertvector(px, Lanes8) + r;
      v = v < 0 ? Lanes8{} : v;
      v = v > maxV ? Lanes8{} + maxV : v;
      px = __builtin_convertvector(v, Samples8);
      memcpy(row + j, &px, sizeof(px));
    }
  }
}

struct ResidualArray {
  const int32_t (*residual)[64];
  template <typename V>
  void Get(V* v, int32_t i, int32_t j) const {
    memcpy(v, &residual[i][j], sizeof(*v));
  }
};

struct ResidualConstant {
  int32_t value;
  template <typename V>
  void Get(V* v, int32_t, int32_t) const {
    *v = V{} + value;
  }
};

// One residual row for every row of the block.
struct ResidualRow {
  const int32_t* row;
  template <typename V>
  void Get(V* v, int32_t, int32_t j) const {
    memcpy(v, row + j, sizeof(*v));
  }
};

// One value across each row: value[i] for row i.
struct ResidualColumn {
  const int32_t* column;
  template <typename V>
  void Get(V* v, int32_t i, int32_t) const {
    *v = V{} + column[i];
  }
};

__attribute__((flatten)) void AddRowBase(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h, int32_t maxV,
                                         const int32_t* row) {
  AddBody(dst, stride, w, h, false, maxV, ResidualRow{row});
}
__attribute__((flatten, target("avx2"))) void AddRowAvx2(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h,
                                                         int32_t maxV, const int32_t* row) {
  AddBody(dst, stride, w, h, false, maxV, ResidualRow{row});
}
__attribute__((flatten)) void AddColumnBase(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h, bool flipUD,
                                            int32_t maxV, const int32_t* column) {
  AddBody(dst, stride, w, h, flipUD, maxV, ResidualColumn{column});
}
__attribute__((flatten, target("avx2"))) void AddColumnAvx2(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h,
                                                            bool flipUD, int32_t maxV, const int32_t* column) {
  AddBody(dst, stride, w, h, flipUD, maxV, ResidualColumn{column});
}

__attribute__((flatten)) void AddResidualBase(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h, bool flipUD,
                                              int32_t maxV, const int32_t (*residual)[64]) {
  AddBody(dst, stride, w, h, flipUD, maxV, ResidualArray{residual});
}
__attribute__((flatten, target("avx2"))) void AddResidualAvx2(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h,
                                                              bool flipUD, int32_t maxV,
                                                              const int32_t (*residual)[64]) {
  AddBody(dst, stride, w, h, flipUD, maxV, ResidualArray{residual});
}
__attribute__((flatten)) void AddConstantBase(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h, int32_t maxV,
                                              int32_t value) {
  AddBody(dst, stride, w, h, false, maxV, ResidualConstant{value});
}
__attribute__((flatten, target("avx2"))) void AddConstantAvx2(uint16_t* dst, ptrdiff_t stride, int32_t w, int32_t h,
                                                              int32_t maxV, int32_t value) {
  AddBody(dst, stride, w, h, false, maxV, ResidualConstant{value});
}

// The residual of a DCT_DCT block whose only nonzero coefficient is the DC,
// dequantised to dc: a lone DC input of the DCT (any size) comes out as
// Round12(dc * cos128(32)) in every output, saturated as the butterfly
// saturates it (every later butterfly and Hadamard step adds zeros), so the
// row pass gives one value and the column pass one value again. The steps
// and clamps are those of the general passes above.
int32_t DcOnlyResidual(int32_t dc, int32_t txSz, int32_t bitDepth) {
  const int32_t log2W = Tx_Width_Log2[txSz], log2H = Tx_Height_Log2[txSz];
  const bool rectScale = log2W - log2H == 1 || log2H - log2W == 1;
  const int32_t rowShift = Transform_Row_Shift[txSz];
  const Range rowClamp(bitDepth + 8), colClamp(bitDepth + 6 > 16 ? bitDepth + 6 : 16);
  int64_t v = dc;
  if (rectScale) v = int32_t(Round12(v * 2896));
  const int32_t rowOut = Sat(Round12(v * 2896), rowClamp);
  const int32_t colIn = rowShift == 0 ? Sat(rowOut, colClamp)
                                      : Sat((int64_t(rowOut) + (int64_t(1) << (rowShift - 1))) >> rowShift, colClamp);
  const int32_t colOut = Sat(Round12(int64_t(colIn) * 2896), colClamp);
  return int32_t((int64_t(colOut) + 8) >> 4);
}

}  // namespace

void Av1InverseTransformBlock(const int32_t (*dequant)[64], int32_t (*residual)[64], int32_t txSz,
                              int32_t txType, bool lossless, int32_t bitDepth) {
  const int32_t log2W = Tx_Width_Log2[txSz], log2H = Tx_Height_Log2[txSz];
  const int32_t th = log2H > 5 ? 32 : 1 << log2H;
  InverseTransformRegion(dequant, residual, txSz, txType, lossless, bitDepth, th, log2W > 5 ? 32 : 1 << log2W, th);
}

void Av1AddResidual(uint16_t* plane, int32_t stride, int32_t x, int32_t y, const int32_t (*residual)[64],
                    int32_t txSz, int32_t txType, int32_t bitDepth) {
  const int32_t w = Tx_Width[txSz], h = Tx_Height[txSz];
  const bool flipUD = txType == FLIPADST_DCT || txType == FLIPADST_FLIPADST || txType == FLIPADST_ADST ||
                      txType == V_FLIPADST;
  const bool flipLR = txType == DCT_FLIPADST || txType == FLIPADST_FLIPADST || txType == ADST_FLIPADST ||
                      txType == H_FLIPADST;
  const int32_t maxV = (1 << bitDepth) - 1;
  if (!flipLR) {
    uint16_t* dst = plane + ptrdiff_t(y) * stride + x;
    if (HaveAvx2())
      AddResidualAvx2(dst, stride, w, h, flipUD, maxV, residual);
    else
      AddResidualBase(dst, stride, w, h, flipUD, maxV, residual);
    return;
  }
  for (int32_t i = 0; i < h; ++i) {
    uint16_t* row = plane + ptrdiff_t(y + (flipUD ? h - 1 - i : i)) * stride + x;
    const int32_t* res = residual[i];
    if (!flipLR) {
      for (int32_t j = 0; j < w; ++j) {
        const int32_t v = row[j] + res[j];
        row[j] = uint16_t(v < 0 ? 0 : (v > maxV ? maxV : v));
      }
    } else {
      for (int32_t j = 0; j < w; ++j) {
        const int32_t v = row[w - 1 - j] + res[j];
        row[w - 1 - j] = uint16_t(v < 0 ? 0 : (v > maxV ? maxV : v));
      }
    }
  }
}

namespace {

// The reconstruct process for coefficients that are zero outside the top-left
// rows x cols.
void ReconstructRegion(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz,
                       int32_t txType, int32_t segmentId, int32_t rows, int32_t cols) {
  const int32_t bitDepth = state->seq.BitDepth;
  const bool lossless = state->LosslessArray[segmentId & 7] != 0;
  const int32_t log2W = Tx_Width_Log2[txSz], log2H = Tx_Height_Log2[txSz];
  const int32_t fullTw = log2W > 5 ? 32 : 1 << log2W, fullTh = log2H > 5 ? 32 : 1 << log2H;
  cols = cols < 1 ? 1 : (cols > fullTw ? fullTw : cols);
  rows = rows < 1 ? 1 : (rows > fullTh ? fullTh : rows);
  const int32_t dcQ = Av1GetDcQuant(state, plane, segmentId), acQ = Av1GetAcQuant(state, plane, segmentId);
  const int32_t qmLevel = Av1QmLevel(state, plane, segmentId);
  uint16_t* const frame = state->frameBuffers[plane];
  const int32_t stride = state->planeStrides[plane];
  if (!lossless && txType == DCT_DCT && rows == 1 && cols == 1) {
    Av1DequantizeRegion(state->Quant, state->Dequant, txSz, txType, plane, dcQ, acQ, qmLevel, bitDepth, 1, 1);
    const int32_t value = DcOnlyResidual(state->Dequant[0][0], txSz, bitDepth);
    if (value == 0) return;
    uint16_t* dst = frame + ptrdiff_t(startY) * stride + startX;
    const int32_t maxV = (1 << bitDepth) - 1;
    if (HaveAvx2())
      AddConstantAvx2(dst, stride, 1 << log2W, 1 << log2H, maxV, value);
    else
      AddConstantBase(dst, stride, 1 << log2W, 1 << log2H, maxV, value);
    return;
  }
  const Kernel rowKernel = kRowKernel[txType & 15], colKernel = kColKernel[txType & 15];
  const int32_t w = 1 << log2W, h = 1 << log2H;
  const bool rectScale = log2W - log2H == 1 || log2H - log2W == 1;
  const int32_t rowShift = Transform_Row_Shift[txSz];
  const int32_t rowRange = bitDepth + 8, colRange = bitDepth + 6 > 16 ? bitDepth + 6 : 16;
  const Range rowClamp(rowRange), colClamp(colRange);
  const int32_t maxV = (1 << bitDepth) - 1;
  uint16_t* const dst = frame + ptrdiff_t(startY) * stride + startX;
  auto shiftRow = [&](int32_t t) {
    return rowShift == 0 ? Sat(t, colClamp)
                         : Sat((int64_t(t) + (int64_t(1) << (rowShift - 1))) >> rowShift, colClamp);
  };
  if (!lossless && rows == 1 && colKernel == Kernel_Dct) {
    // Only the first row holds coefficients and the columns are DCTs: each
    // column's lone input comes out as one value down the column (as for
    // the DC alone), so the block is one row repeated. The row pass is the
    // general one.
    Av1DequantizeRegion(state->Quant, state->Dequant, txSz, txType, plane, dcQ, acQ, qmLevel, bitDepth, 1, cols);
    int32_t T[64], out[64];
    for (int32_t j = 0; j < w; ++j) T[j] = j < cols ? state->Dequant[0][j] : 0;
    if (rectScale)
      for (int32_t j = 0; j < cols; ++j) T[j] = int32_t(Round12(int64_t(T[j]) * 2896));
    RunKernel(rowKernel, T, log2W, rowRange);
    const bool flipLR = txType == DCT_FLIPADST || txType == FLIPADST_FLIPADST || txType == ADST_FLIPADST ||
                        txType == H_FLIPADST;
    for (int32_t j = 0; j < w; ++j) {
      const int32_t v = Sat(Round12(int64_t(shiftRow(T[j])) * 2896), colClamp);
      out[flipLR ? w - 1 - j : j] = int32_t((int64_t(v) + 8) >> 4);
    }
    if (HaveAvx2())
      AddRowAvx2(dst, stride, w, h, maxV, out);
    else
      AddRowBase(dst, stride, w, h, maxV, out);
    return;
  }
  if (!lossless && cols == 1 && rowKernel == Kernel_Dct) {
    // Only the first column holds coefficients and the rows are DCTs: each
    // row comes out as one value, so every column of the column pass has
    // the same input and the same output.
    Av1DequantizeRegion(state->Quant, state->Dequant, txSz, txType, plane, dcQ, acQ, qmLevel, bitDepth, rows, 1);
    int32_t T[64];
    for (int32_t i = 0; i < h; ++i) {
      if (i >= rows) {
        T[i] = 0;
        continue;
      }
      int64_t v = state->Dequant[i][0];
      if (rectScale) v = int32_t(Round12(v * 2896));
      T[i] = shiftRow(Sat(Round12(v * 2896), rowClamp));
    }
    RunKernel(colKernel, T, log2H, colRange);
    for (int32_t i = 0; i < h; ++i) T[i] = int32_t((int64_t(T[i]) + 8) >> 4);
    const bool flipUD = txType == FLIPADST_DCT || txType == FLIPADST_FLIPADST || txType == FLIPADST_ADST ||
                        txType == V_FLIPADST;
    if (HaveAvx2())
      AddColumnAvx2(dst, stride, w, h, flipUD, maxV, T);
    else
      AddColumnBase(dst, stride, w, h, flipUD, maxV, T);
    return;
  }
  // The lanes of the row pass take rows eight at a time.
  int32_t laneRows = (rows + 7) & ~7;
  if (laneRows > fullTh) laneRows = fullTh;
  Av1DequantizeRegion(state->Quant, state->Dequant, txSz, txType, plane, dcQ, acQ, qmLevel, bitDepth, laneRows, cols);
  InverseTransformRegion(state->Dequant, state->Residual, txSz, txType, lossless, bitDepth, laneRows, cols, rows);
  Av1AddResidual(frame, stride, startX, startY, state->Residual, txSz, txType, bitDepth);
}

}  // namespace

void Av1Reconstruct(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz,
                    int32_t txType, int32_t segmentId) {
  ReconstructRegion(state, plane, startX, startY, txSz, txType, segmentId, 32, 32);
}

void Av1Reconstruct(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz) {
  Av1Reconstruct(state, plane, startX, startY, txSz, state->PlaneTxType, state->block.segment_id);
}

void Av1Reconstruct(Av1CodecState* state, int32_t plane, int32_t startX, int32_t startY, int32_t txSz,
                    const Av1CoeffExtent& extent) {
  ReconstructRegion(state, plane, startX, startY, txSz, state->PlaneTxType, state->block.segment_id, extent.rows,
                    extent.cols);
}

void Av1InverseTransform2D(Av1CodecState* state, int32_t txSz) {
  Av1InverseTransformBlock(state->Dequant, state->Residual, txSz, state->PlaneTxType, state->block.Lossless != 0,
                           state->seq.BitDepth);
}

}  // namespace velmo
