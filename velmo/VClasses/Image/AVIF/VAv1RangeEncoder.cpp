#include "VAv1RangeEncoder.h"
#include "VAv1Block.h"
#include "VAv1Coeffs.h"
#include "VAv1Symbol.h"
#include "VRuntime.h"

namespace velmo {

namespace {
#include "VAv1ReconTables.inc"

constexpr int32_t kEcProbShift = 6;  // EC_PROB_SHIFT
constexpr int32_t kEcMinProb = 4;    // EC_MIN_PROB
// The first allocation of the pre-carry buffer, then doubling. A tile's
// bytes must fit the 2^30-byte output limit, so the buffer never holds more.
constexpr int32_t kFirstCapacity = 4096;
constexpr int32_t kMaxEntries = int32_t(1) << 30;

inline int32_t FloorLog2(uint32_t x) { return 31 - __builtin_clz(x | 1); }

// The lower bound of the decoder's interval for the symbols after k, the
// same expression as read_symbol's cur (spec 8.2.6): the part of the range
// above cdf[k], plus EC_MIN_PROB for each symbol after k.
inline uint32_t Bound(uint32_t range, uint32_t cdfValue, int32_t symbolsAfter) {
  return ((((32768u - cdfValue) >> kEcProbShift) * (range >> 8)) >> (7 - kEcProbShift)) +
         uint32_t(kEcMinProb * symbolsAfter);
}

inline int64_t Round12(int64_t v) { return (v + 2048) >> 12; }

// cos128 and sin128 of the AV1 standard (7.13.2.1) by quadrant folding onto
// Cos128_Lookup.
inline int32_t Cos128(int32_t angle) {
  const int32_t a = angle & 255;
  if (a <= 64) return Cos128_Lookup[a];
  if (a <= 128) return -Cos128_Lookup[128 - a];
  if (a <= 192) return -Cos128_Lookup[a - 128];
  return Cos128_Lookup[256 - a];
}
inline int32_t Sin128(int32_t angle) { return Cos128(angle - 64); }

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

// The symbol decoding process of the AV1 standard (8.2.6) run backwards:
// the decoder finds s as the symbol whose interval [v, u) of its range holds
// the value, measured down from the top, so the encoder moves low up by the
// part of the range above u and keeps the width u - v.
void Av1EncodeSymbol(Av1RangeEncoder* e, int32_t s, uint16_t* cdf, int32_t n, bool adapt) {
  const uint32_t r = e->range;
  const uint32_t u = s == 0 ? r : Bound(r, cdf[s - 1], n - s);
  const uint32_t v = s == n - 1 ? 0 : Bound(r, cdf[s], n - s - 1);
  uint64_t low = e->low + (r - u);
  const uint32_t w = u - v;
  // Normalisation: the width doubles d times back to 32768..65535; every
  // 8 bits that leave the top of low become one pre-carry entry (with the
  // carry bit, if any, above the byte).
  const int32_t d = 15 - FloorLog2(w);
  int32_t c = e->pendingBits;
  int32_t t = c + d;
  if (t >= 0) {
    c += 16;
    uint64_t m = (uint64_t(1) << c) - 1;
    if (t >= 8) {
      Av1EncPushPrecarry(e, uint32_t(low >> c));
      low &= m;
      c -= 8;
      m >>= 8;
    }
    Av1EncPushPrecarry(e, uint32_t(low >> c));
    low &= m;
    t = c + d - 24;
  }
  e->pendingBits = t;
  e->low = low << d;
  e->range = w << d;
  if (adapt && !e->noAdapt) Av1UpdateCdf(cdf, s, n);
}

void Av1EncodeBool(Av1RangeEncoder* e, int32_t bit) {
  uint16_t cdf[3] = {16384, 32768, 0};
  Av1EncodeSymbol(e, bit ? 1 : 0, cdf, 2, false);
}

void Av1EncodeLiteral(Av1RangeEncoder* e, uint32_t value, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) Av1EncodeBool(e, int32_t((value >> i) & 1));
}

bool Av1RangeEncoderFinish(Av1RangeEncoder* e, VBytes* out) {
  // Flush: the shortest value inside the interval whose low 14 bits are
  // zero (the decoder reads 15 bits ahead and pads with zeros), then enough
  // bytes to carry every bit still in low.
  int32_t c = e->pendingBits;
  uint64_t v = ((e->low + 16383) & ~uint64_t(16383)) | 16384;
  int32_t t = c + 10;
  while (t > 0) {
    Av1EncPushPrecarry(e, uint32_t(v >> (c + 16)));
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

void Av1Butterfly(int32_t* values, int32_t i, int32_t j, int32_t angle, bool flip) {
  if (flip) {
    const int32_t tmp = values[i];
    values[i] = values[j];
    values[j] = tmp;
  }
  const int64_t a = values[i], b = values[j];
  const int64_t c = Cos128(angle), s = Sin128(angle);
  values[i] = int32_t(Round12(a * c + b * s));
  values[j] = int32_t(Round12(b * c - a * s));
}

// The forward counterpart of the AV1 inverse DCT (7.13.2.3) for 4 and 8
// points: the same butterflies with the rotations turned round, results in
// natural frequency order. Two passes give eight times the orthonormal 2D
// DCT once the input is scaled by 4 (4x4) or 2 (8x8).
void Av1FwdDct1d(int32_t* values, int32_t log2n) {
  int32_t* x = values;
  if (log2n == 2) {
    int32_t T[4] = {x[0] + x[3], x[1] + x[2], x[1] - x[2], x[0] - x[3]};  // c0, c1, c2, c3
    const int64_t c0 = T[0], c1 = T[1];
    Av1Butterfly(T, 2, 3, 48, false);  // 1567 c2 + 3784 c3, 1567 c3 - 3784 c2
    x[0] = int32_t(Round12(2896 * (c0 + c1)));
    x[1] = T[2];
    x[2] = int32_t(Round12(2896 * (c0 - c1)));
    x[3] = T[3];
    return;
  }
  if (log2n != 3) return;
  int32_t a[8];
  a[0] = x[0] + x[7];
  a[7] = x[0] - x[7];
  a[1] = x[1] + x[6];
  a[6] = x[1] - x[6];
  a[2] = x[2] + x[5];
  a[5] = x[2] - x[5];
  a[3] = x[3] + x[4];
  a[4] = x[3] - x[4];
  // b6 = R(2896 (a5 + a6)) into a[6], b5 = R(2896 (a6 - a5)) into a[5].
  Av1Butterfly(a, 6, 5, 32, true);
  int32_t T[8];
  T[0] = a[0] + a[3];
  T[3] = a[0] - a[3];
  T[1] = a[1] + a[2];
  T[2] = a[1] - a[2];
  T[4] = a[4] + a[5];
  T[5] = a[4] - a[5];
  T[7] = a[7] + a[6];
  T[6] = a[7] - a[6];
  const int64_t c0 = T[0], c1 = T[1];
  Av1Butterfly(T, 2, 3, 48, false);  // X2, X6
  Av1Butterfly(T, 4, 7, 56, false);  // X1, X7
  Av1Butterfly(T, 5, 6, 24, false);  // X5, X3
  x[0] = int32_t(Round12(2896 * (c0 + c1)));
  x[4] = int32_t(Round12(2896 * (c0 - c1)));
  x[2] = T[2];
  x[6] = T[3];
  x[1] = T[4];
  x[7] = T[7];
  x[5] = T[5];
  x[3] = T[6];
}

namespace {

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

}  // namespace

int32_t Av1FwdTxQuant(const int32_t* residual, int32_t txSz, bool lossless, int32_t dcQ, int32_t acQ,
                      int32_t* outLevels) {
  const int32_t log2n = txSz == TX_8X8 ? 3 : 2;
  const int32_t n = 1 << log2n;
  int32_t* out = outLevels;
  for (int32_t i = 0; i < n * n; ++i) out[i] = 0;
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
    const int32_t scale = n == 4 ? 4 : 2;
    int32_t t[64];
    for (int32_t j = 0; j < n; ++j) {
      int32_t* row = t + j * n;
      for (int32_t i = 0; i < n; ++i) row[i] = residual[8 * j + i] * scale;
      Av1FwdDct1d(row, log2n);
    }
    int32_t col[8];
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) col[j] = t[j * n + i];
      Av1FwdDct1d(col, log2n);
      for (int32_t j = 0; j < n; ++j) t[j * n + i] = col[j];
    }
    // Round-to-nearest biased towards zero: a magnitude at or above 5/8 of
    // the step rounds up.
    for (int32_t k = 0; k < n * n; ++k) {
      const int32_t q = k == 0 ? dcQ : acQ;
      const int32_t x = t[k];
      const int32_t mag = ((x < 0 ? -x : x) + ((3 * q) >> 3)) / q;
      out[k] = x < 0 ? -mag : mag;
    }
  }
  const Av1Scan scan = Av1GetScan(txSz, DCT_DCT);
  for (int32_t c = n * n; c > 0; --c)
    if (out[scan.At(c - 1)] != 0) return c;
  return 0;
}

}  // namespace velmo
