#include "VAv1RangeEncoder.h"
#include "VAv1RangeEncoderInline.h"
#include "VAv1Block.h"
#include "VAv1Coeffs.h"
#include "VAv1Cos128.h"
#include "VAv1Symbol.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {
#include "VAv1ReconTables.inc"
#include "VAv1Tables.inc"

// The first allocation of the pre-carry buffer, then doubling. A tile's
// bytes must fit the 2^30-byte output limit, so the buffer never holds more.
constexpr int32_t kFirstCapacity = 4096;
constexpr int32_t kMaxEntries = int32_t(1) << 30;

inline int64_t Round12(int64_t v) { return (v + 2048) >> 12; }

constexpr int32_t Cos128(int32_t angle) { return Av1Cos128(Cos128_Lookup, angle); }
constexpr int32_t Sin128(int32_t angle) { return Av1Sin128(Cos128_Lookup, angle); }

#ifdef VELMO_TEST_HOOKS
constinit int32_t gGrowFailAt = 0;
constinit int32_t gGrowAttempts = 0;
bool GrowthHookFails() {
  const int32_t n = __atomic_add_fetch(&gGrowAttempts, 1, __ATOMIC_ACQ_REL);
  const int32_t at = __atomic_load_n(&gGrowFailAt, __ATOMIC_ACQUIRE);
  return at > 0 && n == at;
}
#else
inline bool GrowthHookFails() { return false; }
#endif

// Makes room for one more entry; false (error set, buffer kept) when the
// buffer cannot grow.
bool Grow(Av1RangeEncoder* e) {
  const int32_t cap = e->precarryCapacity;
  if (cap >= kMaxEntries || GrowthHookFails()) {
    e->error = 1;
    return false;
  }
  const int32_t newCap = cap == 0 ? kFirstCapacity : cap * 2;
  void* p = velmo::realloc(e->precarry, size_t(newCap) * sizeof(uint16_t));
  if (!p) {
    e->error = 1;
    return false;
  }
  e->precarry = static_cast<uint16_t*>(p);
  e->precarryCapacity = newCap;
  return true;
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
namespace {
constinit bool gScalarFwdTx = false;
}  // namespace
void Av1TestForceScalarFwdTx(bool force) { __atomic_store_n(&gScalarFwdTx, force, __ATOMIC_RELEASE); }
static bool ScalarFwdTxForced() { return __atomic_load_n(&gScalarFwdTx, __ATOMIC_ACQUIRE); }
#else
static inline bool ScalarFwdTxForced() { return false; }
#endif

// The processor's feature word is read once and cached by the OS layer.
bool Av1EncUseAvx2() { return CpuHasFeature(CpuFeature_AVX2); }

#ifdef VELMO_TEST_HOOKS
void Av1TestFailPrecarryGrowth(int32_t n) {
  __atomic_store_n(&gGrowAttempts, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&gGrowFailAt, n, __ATOMIC_RELEASE);
}
#endif

void Av1RangeEncoderInit(Av1RangeEncoder* e) {
  e->low = 0;
  e->range = 32768;
  e->pendingBits = -9;
  e->precarry = nullptr;
  e->precarryCount = 0;
  e->precarryCapacity = 0;
  e->noAdapt = 0;
  e->error = 0;
}

void Av1RangeEncoderFree(Av1RangeEncoder* e) {
  velmo::free(e->precarry);
  e->precarry = nullptr;
  e->precarryCount = 0;
  e->precarryCapacity = 0;
}

void Av1EncPushPrecarry(Av1RangeEncoder* e, uint32_t value) {
  if (e->error) return;
  if (e->precarryCount == e->precarryCapacity && !Grow(e)) return;
  e->precarry[e->precarryCount++] = uint16_t(value);
}

// The steps live in VAv1RangeEncoderInline.h, where the coefficient writer
// inlines them.
void Av1EncodeSymbol(Av1RangeEncoder* e, int32_t s, uint16_t* cdf, int32_t n, bool adapt) {
  av1rc::Symbol(e, s, cdf, n, adapt);
}

void Av1EncodeBool(Av1RangeEncoder* e, int32_t bit) { av1rc::Bool(e, bit != 0); }

void Av1EncodeLiteral(Av1RangeEncoder* e, uint32_t value, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) av1rc::Bool(e, (value >> i) & 1);
}

bool Av1RangeEncoderFinish(Av1RangeEncoder* e, VBytes* out) {
  // Flush: low rounded up to a multiple of 2^14 with bit 14 set, a value
  // inside the final interval whose low bits the decoder may take as the
  // zero bits it reads past the tile; then as many bytes as carry the bits
  // above them.
  int32_t c = e->pendingBits;
  uint64_t v = ((e->low + 16383) & ~uint64_t(16383)) | 16384;
  int32_t t = c + 10;
  while (t > 0) {
    av1rc::Push(e, uint32_t(v >> (c + 16)));
    v &= (uint64_t(1) << (c + 16)) - 1;
    c -= 8;
    t -= 8;
  }
  if (e->error) return false;
  const int32_t count = e->precarryCount;
  VBytes bytes;
  if (!bytes.Alloc(uint32_t(count)) || bytes.Size() != uint32_t(count)) return false;
  // Carries run from the last entry towards the first.
  uint8_t* dst = bytes.Data();
  uint32_t carry = 0;
  for (int32_t i = count - 1; i >= 0; --i) {
    carry += e->precarry[i];
    dst[i] = uint8_t(carry);
    carry >>= 8;
  }
  out->Swap(bytes);
  return true;
}

// ---- forward transforms ----

namespace {

// Round12 of one rotation output: x c + y s.
inline int32_t Rot(int64_t x, int64_t c, int64_t y, int64_t s) { return int32_t(Round12(x * c + y * s)); }

// The 12-bit cosines the transforms use (2896, 3784 / 1567, 4017 / 799,
// 3406 / 2276), taken from Cos128_Lookup at compile time.
constexpr int32_t kCos32 = Cos128(32);
constexpr int32_t kCos16 = Cos128(16), kCos48 = Cos128(48);
constexpr int32_t kCos8 = Cos128(8), kCos56 = Cos128(56);
constexpr int32_t kCos24 = Cos128(24), kCos40 = Cos128(40);

// The forward counterpart of the AV1 inverse DCT (7.13.2.3) for 4 and 8
// points: the same butterflies with the rotations turned round, results in
// natural frequency order X0..Xn-1 (the butterfly order permuted by bit
// reversal). Inlined into the two-dimensional transform.
inline void Fdct4(int32_t* x) {
  const int64_t c0 = int64_t(x[0]) + x[3], c3 = int64_t(x[0]) - x[3];
  const int64_t c1 = int64_t(x[1]) + x[2], c2 = int64_t(x[1]) - x[2];
  x[0] = Rot(c0 + c1, kCos32, 0, 0);
  x[2] = Rot(c0 - c1, kCos32, 0, 0);
  x[1] = Rot(c2, kCos48, c3, kCos16);
  x[3] = Rot(c3, kCos48, c2, -kCos16);
}

inline void Fdct8(int32_t* x) {
  const int64_t a0 = int64_t(x[0]) + x[7], a7 = int64_t(x[0]) - x[7];
  const int64_t a1 = int64_t(x[1]) + x[6], a6 = int64_t(x[1]) - x[6];
  const int64_t a2 = int64_t(x[2]) + x[5], a5 = int64_t(x[2]) - x[5];
  const int64_t a3 = int64_t(x[3]) + x[4], a4 = int64_t(x[3]) - x[4];
  const int64_t b6 = Rot(a5 + a6, kCos32, 0, 0), b5 = Rot(a6 - a5, kCos32, 0, 0);
  const int64_t c0 = a0 + a3, c3 = a0 - a3, c1 = a1 + a2, c2 = a1 - a2;
  const int64_t c4 = a4 + b5, c5 = a4 - b5, c7 = a7 + b6, c6 = a7 - b6;
  x[0] = Rot(c0 + c1, kCos32, 0, 0);
  x[4] = Rot(c0 - c1, kCos32, 0, 0);
  x[2] = Rot(c2, kCos48, c3, kCos16);
  x[6] = Rot(c3, kCos48, c2, -kCos16);
  x[1] = Rot(c4, kCos56, c7, kCos8);
  x[7] = Rot(c7, kCos56, c4, -kCos8);
  x[5] = Rot(c5, kCos24, c6, kCos40);
  x[3] = Rot(c6, kCos24, c5, -kCos40);
}

// The same kernels on vectors of 32-bit lanes, one independent transform per
// lane. Lanes are exact while every sum and product fits 32 bits, which
// holds for residuals of at most 10 bits plus sign (kLaneResidualMax): the
// largest second-pass product is below 2^29.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int32_t Lanes4 __attribute__((vector_size(16)));
typedef int32_t Lanes8 __attribute__((vector_size(32)));
constexpr int32_t kLaneResidualMax = 1023;

template <typename V>
inline V R12(V v) {
  return (v + 2048) >> 12;
}

template <typename V>
inline void Fdct4Lanes(V* x) {
  const V c0 = x[0] + x[3], c3 = x[0] - x[3], c1 = x[1] + x[2], c2 = x[1] - x[2];
  x[0] = R12((c0 + c1) * kCos32);
  x[2] = R12((c0 - c1) * kCos32);
  x[1] = R12(c2 * kCos48 + c3 * kCos16);
  x[3] = R12(c3 * kCos48 - c2 * kCos16);
}

template <typename V>
inline void Fdct8Lanes(V* x) {
  const V a0 = x[0] + x[7], a7 = x[0] - x[7], a1 = x[1] + x[6], a6 = x[1] - x[6];
  const V a2 = x[2] + x[5], a5 = x[2] - x[5], a3 = x[3] + x[4], a4 = x[3] - x[4];
  const V b6 = R12((a5 + a6) * kCos32), b5 = R12((a6 - a5) * kCos32);
  const V c0 = a0 + a3, c3 = a0 - a3, c1 = a1 + a2, c2 = a1 - a2;
  const V c4 = a4 + b5, c5 = a4 - b5, c7 = a7 + b6, c6 = a7 - b6;
  x[0] = R12((c0 + c1) * kCos32);
  x[4] = R12((c0 - c1) * kCos32);
  x[2] = R12(c2 * kCos48 + c3 * kCos16);
  x[6] = R12(c3 * kCos48 - c2 * kCos16);
  x[1] = R12(c4 * kCos56 + c7 * kCos8);
  x[7] = R12(c7 * kCos56 - c4 * kCos8);
  x[5] = R12(c5 * kCos24 + c6 * kCos40);
  x[3] = R12(c6 * kCos24 - c5 * kCos40);
}

// Transposes of a block held as rows of lanes: rows[k] lane m becomes
// rows[m] lane k. Interleaves of pairs, then of pairs of pairs, then (for
// eight lanes) of halves.
inline void Transpose(Lanes4* r) {
  const Lanes4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
  const Lanes4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
  r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}
inline void Transpose(Lanes8* r) {
  Lanes8 t[8], u[8];
  for (int32_t k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int32_t k = 0; k < 8; k += 4)
    for (int32_t h = 0; h < 2; ++h) {
      u[k + 2 * h] = __builtin_shufflevector(t[k + h], t[k + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[k + 2 * h + 1] = __builtin_shufflevector(t[k + h], t[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  for (int32_t k = 0; k < 4; ++k) {
    r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The two passes with one lane per row, then one lane per column, on the
// residual's rows v (already scaled): they are transposed, so the row pass
// transforms one row per lane; its results are transposed back and the
// column pass transforms them in place. t holds n x n coefficients
// (row-major, row = vertical frequency) afterwards.
template <int N, typename V>
inline void Fdct2dLanesRows(V* v, int32_t* t) {
  Transpose(v);
  if (N == 4)
    Fdct4Lanes(v);
  else
    Fdct8Lanes(v);
  // v[u] lane j: frequency u of row j.
  Transpose(v);
  if (N == 4)
    Fdct4Lanes(v);
  else
    Fdct8Lanes(v);
  for (int32_t k = 0; k < N; ++k) __builtin_memcpy(t + k * N, &v[k], sizeof(V));
}

// The same from the residual (row stride 8), scaled on loading.
template <int N, typename V>
inline void Fdct2dLanes(const int32_t* residual, int32_t scale, int32_t* t) {
  typedef V VUnaligned __attribute__((aligned(4)));
  V v[N];
  for (int32_t j = 0; j < N; ++j) v[j] = *reinterpret_cast<const VUnaligned*>(residual + 8 * j) * scale;
  Fdct2dLanesRows<N, V>(v, t);
}

// Scan index + 1 of every position of the 4x4 and 8x8 DCT_DCT scans, made
// from the scan tables at compile time; position 0 (the DC, quantised
// apart) holds 0.
template <int N>
struct ScanRank {
  alignas(32) int32_t rank[N * N];
  constexpr ScanRank() : rank() {
    const uint8_t* scan = N == 4 ? Default_Scan_4x4 : Default_Scan_8x8;
    for (int32_t c = 0; c < N * N; ++c) rank[scan[c]] = scan[c] == 0 ? 0 : c + 1;
  }
};
constexpr ScanRank<4> kRank4;
constexpr ScanRank<8> kRank8;

typedef float Floats8 __attribute__((vector_size(32)));

// Quantises the n x n coefficients of t (every one below 2^18) into out and
// returns the eob. Round-to-nearest biased towards zero: a magnitude at or
// above 5/8 of the step rounds up. With a + q < 2^24 the correctly rounded
// float quotient never reaches the next integer (its distance, at least
// 1/q, exceeds half an ulp), so the truncation is the integer quotient.
template <int N>
inline int32_t QuantizeLanes(const int32_t* t, int32_t dcQ, int32_t acQ, int32_t* out) {
  const int32_t* rank = N == 4 ? kRank4.rank : kRank8.rank;
  const Floats8 q = Floats8{} + float(acQ);
  const Lanes8 bias = Lanes8{} + ((3 * acQ) >> 3);
  Lanes8 eob = Lanes8{};
  for (int32_t k = 0; k < N * N; k += 8) {
    Lanes8 x, r;
    __builtin_memcpy(&x, t + k, sizeof(x));
    __builtin_memcpy(&r, rank + k, sizeof(r));
    const Lanes8 sign = x >> 31;
    const Lanes8 mag = __builtin_convertvector(__builtin_convertvector((x ^ sign) - sign + bias, Floats8) / q, Lanes8);
    const Lanes8 level = (mag ^ sign) - sign;
    __builtin_memcpy(out + k, &level, sizeof(level));
    const Lanes8 here = level != 0 ? r : Lanes8{};
    eob = here > eob ? here : eob;
  }
  const int32_t x = t[0];
  const int32_t mag = int32_t(float((x < 0 ? -x : x) + ((3 * dcQ) >> 3)) / float(dcQ));
  out[0] = x < 0 ? -mag : mag;
  int32_t best = mag != 0;
  for (int32_t i = 0; i < 8; ++i) best = eob[i] > best ? eob[i] : best;
  return best;
}

// The lanes path of one block, both passes and the quantiser, built twice:
// for the baseline processor and, where the processor has it, for AVX2
// (whose 32-bit multiplies and eight-lane registers the passes are written
// for). The two builds compute the same integers.
// -1 (nothing written) when a residual value lies outside the lanes' range.
template <int N, typename V>
inline int32_t LanesTxQuant(const int32_t* residual, int32_t scale, int32_t dcQ, int32_t acQ, int32_t* out) {
  typedef V VUnaligned __attribute__((aligned(4)));
  V v[N], peak = {};
  for (int32_t j = 0; j < N; ++j) {
    v[j] = *reinterpret_cast<const VUnaligned*>(residual + 8 * j);
    peak |= v[j] ^ (v[j] >> 31);  // below 1024 exactly when every |r| <= 1023 (or r = -1024)
  }
  int32_t any = 0;
  for (int32_t k = 0; k < N; ++k) any |= peak[k];
  if (any > kLaneResidualMax) return -1;
  for (int32_t j = 0; j < N; ++j) v[j] *= scale;
  int32_t t[64];
  Fdct2dLanesRows<N, V>(v, t);
  return QuantizeLanes<N>(t, dcQ, acQ, out);
}
__attribute__((flatten)) int32_t LanesTxQuantBase(const int32_t* residual, int32_t n, int32_t dcQ, int32_t acQ,
                                                  int32_t* out) {
  return n == 4 ? LanesTxQuant<4, Lanes4>(residual, 4, dcQ, acQ, out)
                : LanesTxQuant<8, Lanes8>(residual, 2, dcQ, acQ, out);
}
__attribute__((flatten, target("avx2"))) int32_t LanesTxQuantAvx2(const int32_t* residual, int32_t n, int32_t dcQ,
                                                                  int32_t acQ, int32_t* out) {
  return n == 4 ? LanesTxQuant<4, Lanes4>(residual, 4, dcQ, acQ, out)
                : LanesTxQuant<8, Lanes8>(residual, 2, dcQ, acQ, out);
}

// One step of the 4-point Walsh-Hadamard transform by integer lifting, the
// exact inverse of the AV1 standard's inverse WHT (7.13.2.10) without its
// input shift.
inline void FwdWht4(int32_t& A, int32_t& B, int32_t& C, int32_t& D) {
  int32_t a = A, b = B, c = C, d = D;
  a += b;
  d -= c;
  const int32_t e = (a - d) >> 1;
  b = e - b;
  c = e - c;
  a -= c;
  d += b;
  A = a;
  B = c;
  C = d;
  D = b;
}

// floor(a / q) for 0 <= a < 2^32 and q >= 1 by a multiply: m = ceil(2^32 / q)
// over-estimates by less than a / 2^32 < 1, so the product is the quotient
// or one more, which the check takes back.
struct Divider {
  uint64_t m;
  uint32_t q;
  explicit Divider(int32_t divisor)
      : m(((uint64_t(1) << 32) + uint32_t(divisor) - 1) / uint32_t(divisor)), q(uint32_t(divisor)) {}
  uint32_t Div(uint32_t a) const {
    uint32_t r = uint32_t((a * m) >> 32);
    if (uint64_t(r) * q > a) --r;
    return r;
  }
};

}  // namespace

void Av1Butterfly(int32_t* values, int32_t i, int32_t j, int32_t angle, bool flip) {
  if (flip) {
    const int32_t tmp = values[i];
    values[i] = values[j];
    values[j] = tmp;
  }
  const int64_t a = values[i], b = values[j];
  values[i] = Rot(a, Cos128(angle), b, Sin128(angle));
  values[j] = Rot(b, Cos128(angle), a, -Sin128(angle));
}

void Av1FwdDct1d(int32_t* values, int32_t log2n) {
  if (log2n == 2) Fdct4(values);
  if (log2n == 3) Fdct8(values);
}

int32_t Av1FwdTxQuant(const int32_t* residual, int32_t txSz, bool lossless, int32_t dcQ, int32_t acQ,
                      int32_t* outLevels) {
  // The Walsh-Hadamard transform is 4x4 whatever size is asked for.
  if (lossless) txSz = TX_4X4;
  const int32_t log2n = txSz == TX_8X8 ? 3 : 2;
  const int32_t n = 1 << log2n;
  int32_t* out = outLevels;
  if (lossless) {
    // Columns first (results down the rows), then rows.
    int32_t t[16];
    for (int32_t i = 0; i < 4; ++i) {
      int32_t a = residual[i], b = residual[8 + i], c = residual[16 + i], d = residual[24 + i];
      FwdWht4(a, b, c, d);
      t[i] = a;
      t[4 + i] = b;
      t[8 + i] = c;
      t[12 + i] = d;
    }
    for (int32_t j = 0; j < 4; ++j) {
      int32_t* r = t + 4 * j;
      FwdWht4(r[0], r[1], r[2], r[3]);
      for (int32_t i = 0; i < 4; ++i) out[4 * j + i] = r[i];
    }
  } else {
    // Rows, then columns, with no rounding between the passes: in lanes when
    // the residual is small enough for 32-bit arithmetic (always, for
    // 8-bit pictures), else one 64-bit transform at a time.
    const int32_t scale = n == 4 ? 4 : 2;
    // Quantisers below 1 count as 1.
    const int32_t qs[2] = {dcQ > 0 ? dcQ : 1, acQ > 0 ? acQ : 1};
    if (!ScalarFwdTxForced() && qs[0] < 65536 && qs[1] < 65536) {
      const int32_t eob = Av1EncUseAvx2() ? LanesTxQuantAvx2(residual, n, qs[0], qs[1], out)
                                          : LanesTxQuantBase(residual, n, qs[0], qs[1], out);
      if (eob >= 0) return eob;
    }
    int32_t t[64];
    int32_t peak = 0;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        const int32_t r = residual[8 * j + i];
        peak |= r < 0 ? ~r : r;  // below 1024 exactly when every |r| <= 1023 (or r = -1024)
      }
    const bool lanes = peak <= kLaneResidualMax && !ScalarFwdTxForced();
    if (lanes && n == 4) {
      Fdct2dLanes<4, Lanes4>(residual, scale, t);
    } else if (lanes) {
      Fdct2dLanes<8, Lanes8>(residual, scale, t);
    } else {
      for (int32_t j = 0; j < n; ++j) {
        int32_t* row = t + j * n;
        for (int32_t i = 0; i < n; ++i) row[i] = residual[8 * j + i] * scale;
        if (n == 4)
          Fdct4(row);
        else
          Fdct8(row);
      }
      int32_t col[8];
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) col[j] = t[j * n + i];
        if (n == 4)
          Fdct4(col);
        else
          Fdct8(col);
        for (int32_t j = 0; j < n; ++j) t[j * n + i] = col[j];
      }
    }
    // Round-to-nearest biased towards zero, as above, by exact division.
    const Divider div[2] = {Divider(qs[0]), Divider(qs[1])};
    for (int32_t k = 0; k < n * n; ++k) {
      const int32_t which = k != 0;
      const int32_t x = t[k];
      const uint32_t mag = div[which].Div(uint32_t(x < 0 ? -int64_t(x) : x) + uint32_t((3 * qs[which]) >> 3));
      out[k] = x < 0 ? -int32_t(mag) : int32_t(mag);
    }
  }
  // Every n x n level has been written. The scans of 4x4 and 8x8 are bytes.
  const uint8_t* scan = Av1GetScan(txSz, DCT_DCT).scan8;
  for (int32_t c = n * n; c > 0; --c)
    if (out[scan[c - 1]] != 0) return c;
  return 0;
}

}  // namespace velmo
