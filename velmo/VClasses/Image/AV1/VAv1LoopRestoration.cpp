// AV1 super-resolution upscaling and loop restoration (Wiener and
// self-guided filters).
//
// Super-resolution widens each row of a plane in place, from the coded width
// to UpscaledWidth, through an 8-tap polyphase filter. Loop restoration
// works in the 4x4 luma steps of the standard's loop; stripes of 64 luma
// rows, offset 8 rows upwards, see at most two rows beyond their edges, and
// those come from the deblocked frame buffer instead of the CDEF output.
// The filtered buffer is restored in place, one stripe at a time: the
// stripe's unrestored rows are copied aside first, and every filter of the
// stripe reads them there.
#include <emmintrin.h>

#include "VAv1InterPred.h"
#include "VAv1LoopRestoration.h"
#include "VAv1PostFilter.h"
#include "VAv1State.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

#include "VAv1LrTables.inc"

constexpr int32_t kSuperresScaleBits = 14;
constexpr int32_t kSuperresScaleMask = (1 << kSuperresScaleBits) - 1;
constexpr int32_t kSuperresExtraBits = 8;
constexpr int32_t kSuperresFilterOffset = 3;

// Restoration runs on areas of one stripe and one unit, at most kWienerH x
// kChunkW samples (the self-guided filter takes them kChunkH rows at a
// time): the result is the per-4x4 loop's, since every sample of
// such an area uses the same unit and stripe. The window of source samples
// around an area reaches 3 samples beyond it on each side, enough for the
// 7-tap Wiener filter and for the box sums (radius up to 2) one sample
// around the area.
constexpr int32_t kChunkW = kAv1WienerMaxW;
constexpr int32_t kChunkH = kAv1SgrMaxH;
// The Wiener filter takes a whole stripe's height at once: its horizontal
// pass then reads the six rows around an area once per stripe.
constexpr int32_t kWienerH = kAv1WienerMaxH;
// Two spare columns past the 6 the filters need, so that the self-guided
// filter's 8-lane column sums stay inside the window.
constexpr int32_t kWinW = kChunkW + 8;
constexpr int32_t kWinH = kChunkH + 6;
constexpr int32_t kWienerWinH = kWienerH + 6;
constexpr int32_t kWinOrigin = 3;

int32_t Round2(int64_t v, int32_t n) {
  if (n == 0) return int32_t(v);
  return int32_t((v + (int64_t(1) << (n - 1))) >> n);
}

int64_t Round2L(int64_t v, int32_t n) {
  if (n == 0) return v;
  return (v + (int64_t(1) << (n - 1))) >> n;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

inline bool UseAvx2() { return CpuHasFeature(CpuFeature_AVX2); }

// Where the filters read the unrestored (filtered) samples of the stripe
// being restored: a copy of its rows (stripeStartY first), or, without one,
// the filtered buffer itself.
struct StripeRows {
  const uint16_t* rows;
  int32_t stripeStartY;
};

inline const uint16_t* FilteredRow(const Av1CodecState* s, int32_t plane, const StripeRows* stripe, int32_t yy) {
  const size_t stride = size_t(s->planeStrides[plane]);
  if (!stripe) return s->filteredBuffers[plane] + size_t(yy) * stride;
  return stripe->rows + size_t(yy - stripe->stripeStartY) * stride;
}

// Fills win[r][c] for r < h + 6, c < w + 6 with the source sample at
// (x - 3 + c, y - 3 + r).
void LoadWindow(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h,
                int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY, int32_t stripeEndY,
                uint16_t (*win)[kWinW], const StripeRows* stripe) {
  const size_t stride = size_t(s->planeStrides[plane]);
  const uint16_t* frame = s->frameBuffers[plane];
  int32_t cols[kWinW];
  for (int32_t c = 0; c < w + 6; ++c) cols[c] = Clamp(x - kWinOrigin + c, 0, planeEndX);
  // Away from the plane's left and right edges no column is clamped: rows
  // are copied whole.
  const bool inside = x - kWinOrigin >= 0 && x - kWinOrigin + w + 6 - 1 <= planeEndX;
  for (int32_t r = 0; r < h + 6; ++r) {
    int32_t yy = Clamp(y - kWinOrigin + r, 0, planeEndY);
    const uint16_t* row;
    if (yy < stripeStartY) {
      if (yy < stripeStartY - 2) yy = stripeStartY - 2;
      row = frame + size_t(yy) * stride;
    } else if (yy > stripeEndY) {
      if (yy > stripeEndY + 2) yy = stripeEndY + 2;
      row = frame + size_t(yy) * stride;
    } else {
      row = FilteredRow(s, plane, stripe, yy);
    }
    if (inside)
      velmo::memcpy(win[r], row + (x - kWinOrigin), size_t(w + 6) * sizeof(uint16_t));
    else
      for (int32_t c = 0; c < w + 6; ++c) win[r][c] = row[cols[c]];
  }
}

// Zeroes the window columns past the w + 6 LoadWindow filled, which the
// self-guided filter's whole-vector column sums read (their results are
// dropped).
void ClearSpareColumns(int32_t w, int32_t h, uint16_t win[kWinH][kWinW]) {
  for (int32_t r = 0; r < h + 6; ++r)
    for (int32_t c = w + 6; c < kWinW; ++c) win[r][c] = 0;
}

// The self-guided filter's A for each z = 0 .. 255 (z >= 255 gives 256,
// z = 0 gives 1, else (z * 256 + z / 2) / (z + 1)), so the hot loop needs no
// division.
struct SgrATable {
  int32_t v[256];
  constexpr SgrATable() : v() {
    for (int32_t z = 0; z < 256; ++z) v[z] = int32_t(z >= 255 ? 256 : z == 0 ? 1 : ((z << 8) + z / 2) / (z + 1));
  }
};
constexpr SgrATable kSgrA;

// The constants of one pass of the self-guided filter: its radius r, the
// box's sample count n, the scale from n and the set's eps (below 2^20), and
// the rounded 4096 / n.
struct SgrPass {
  int32_t r, n, scale, oneOverN;
};

SgrPass SgrPassParams(int32_t set, int32_t pass) {
  SgrPass p;
  p.r = Sgr_Params[set][2 * pass];
  const int32_t eps = Sgr_Params[set][2 * pass + 1];
  p.n = (2 * p.r + 1) * (2 * p.r + 1);
  const int32_t n2e = p.n * p.n * eps;
  p.scale = ((1 << 20) + n2e / 2) / n2e;
  p.oneOverN = (4096 + p.n / 2) / p.n;
  return p;
}

// One pass of the self-guided filter over the w x h area whose window is
// win: out[i * outStride + j]. The pass's radius is not 0. The general form
// (every bit depth), in 64-bit arithmetic.
void BoxPassGeneral(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t set,
             int32_t pass, const uint16_t win[kWinH][kWinW], int32_t* out, int32_t outStride,
             const StripeRows* stripe) {
  const SgrPass sp = SgrPassParams(set, pass);
  const int32_t r = sp.r, n = sp.n, oneOverN = sp.oneOverN;
  const int64_t scale = sp.scale;
  const int32_t bitDepth = s->seq.BitDepth;

  // A and B for i = -1 .. h and j = -1 .. w, stored at [i + 1][j + 1].
  // Pass 0 reads only the rows of odd i (see below), so only those are
  // computed.
  int32_t A[kChunkH + 2][kChunkW + 2], B[kChunkH + 2][kChunkW + 2];
  const int32_t rowStep = pass == 0 ? 2 : 1;
  for (int32_t i = -1; i <= h; i += rowStep) {
    // Column sums over the 2r + 1 rows around row i, for every window
    // column. With r <= 2 and 12-bit samples the squares of 25 samples stay
    // below 2^31.
    int32_t colSum[kWinW], colSq[kWinW];
    for (int32_t c = 0; c < w + 6; ++c) {
      int32_t sum = 0, sq = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        const int32_t v = win[kWinOrigin + i + dy][c];
        sum += v;
        sq += v * v;
      }
      colSum[c] = sum;
      colSq[c] = sq;
    }
    // Box sums slide along the row: add the column entering on the right,
    // drop the one leaving on the left.
    int32_t sa = 0, sb = 0;
    for (int32_t dx = -r; dx <= r; ++dx) {
      sa += colSq[kWinOrigin - 1 + dx];
      sb += colSum[kWinOrigin - 1 + dx];
    }
    for (int32_t j = -1; j <= w; ++j) {
      if (j > -1) {
        sa += colSq[kWinOrigin + j + r] - colSq[kWinOrigin + j - r - 1];
        sb += colSum[kWinOrigin + j + r] - colSum[kWinOrigin + j - r - 1];
      }
      const int64_t b = sb;
      const int64_t a = Round2L(sa, 2 * (bitDepth - 8));
      const int64_t d = Round2L(b, bitDepth - 8);
      int64_t p = a * n - d * d;
      if (p < 0) p = 0;
      const int64_t z = Round2L(p * scale, 20);
      const int32_t a2 = kSgrA.v[z >= 255 ? 255 : z];
      A[i + 1][j + 1] = a2;
      B[i + 1][j + 1] = int32_t(Round2L(int64_t(256 - a2) * b * oneOverN, 12));
    }
  }

  for (int32_t i = 0; i < h; ++i) {
    // Pass 0 keeps A and B of odd rows only (y is even): an odd row takes
    // its own, with one bit less of shift, an even row those above and below.
    const bool oddRow = (i & 1) != 0;
    const int32_t shift = pass == 0 && oddRow ? 8 : 9;
    const uint16_t* src = FilteredRow(s, plane, stripe, y + i) + x;
    for (int32_t j = 0; j < w; ++j) {
      int64_t a, b;
      const int32_t* a0 = &A[i][j];
      const int32_t* a1 = &A[i + 1][j];
      const int32_t* a2 = &A[i + 2][j];
      const int32_t* b0 = &B[i][j];
      const int32_t* b1 = &B[i + 1][j];
      const int32_t* b2 = &B[i + 2][j];
      if (pass == 0) {
        if (oddRow) {
          a = 6 * int64_t(a1[1]) + 5 * (int64_t(a1[0]) + a1[2]);
          b = 6 * int64_t(b1[1]) + 5 * (int64_t(b1[0]) + b1[2]);
        } else {
          a = 6 * (int64_t(a0[1]) + a2[1]) + 5 * (int64_t(a0[0]) + a0[2] + a2[0] + a2[2]);
          b = 6 * (int64_t(b0[1]) + b2[1]) + 5 * (int64_t(b0[0]) + b0[2] + b2[0] + b2[2]);
        }
      } else {
        a = 4 * (int64_t(a1[0]) + a1[1] + a1[2] + a0[1] + a2[1]) + 3 * (int64_t(a0[0]) + a0[2] + a2[0] + a2[2]);
        b = 4 * (int64_t(b1[0]) + b1[1] + b1[2] + b0[1] + b2[1]) + 3 * (int64_t(b0[0]) + b0[2] + b2[0] + b2[2]);
      }
      out[i * outStride + j] = int32_t(Round2L(a * src[j] + b, shift));
    }
  }
}

// The low 32 bits of a * b in each lane (SSE2 has no 32-bit multiply).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i Load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// BoxPassGeneral's results for 8- and 10-bit samples, four lanes at a time in
// 32-bit arithmetic. The bounds that make it exact (r <= 2, n <= 25, samples
// below 2^10):
//  - a column sum is below 25 * 2^10 < 2^15 and a square sum below 2^25;
//  - a (the square sum, rounded down by 4 bits at 10 bits) times n stays
//    below 2^26, d (the sum, by 2 bits) below 2^13, so d * d is one 16-bit
//    multiply-add and p = a * n - d * d fits;
//  - z = Round2(p * scale, 20) is only looked up up to 255, so p is first
//    capped at the least value whose z reaches 255: the product then stays
//    below 2^28 + scale;
//  - (256 - a2) * b is below 2^8 * 2^15 (a 16-bit multiply-add), and times
//    oneOverN (at most 455 for n = 9, 164 for n = 25) below 2^31;
//  - in the output sums the weights of A add up to at most 32, so the
//    weighted A is below 2^14 and its product with a sample one 16-bit
//    multiply-add; every value is non-negative.
void BoxPassVector(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t set,
                   int32_t pass, const uint16_t win[kWinH][kWinW], int32_t* out, int32_t outStride,
                   const StripeRows* stripe) {
  const SgrPass sp = SgrPassParams(set, pass);
  const int32_t r = sp.r, n = sp.n, oneOverN = sp.oneOverN, scale = sp.scale;
  const int32_t bitDepth = s->seq.BitDepth;
  // The least p with Round2(p * scale, 20) >= 255.
  const int32_t pCap = ((255 << 20) - (1 << 19) + scale - 1) / scale;
  const int32_t shA = 2 * (bitDepth - 8), shD = bitDepth - 8;

  // Columns of A and B: j = -1 .. w at [j + 1], rounded up to whole vectors.
  constexpr int32_t kAbW = kChunkW + 8;
  alignas(16) int32_t A[kChunkH + 2][kAbW], B[kChunkH + 2][kAbW];
  const int32_t rowStep = pass == 0 ? 2 : 1;
  const __m128i zero = _mm_setzero_si128();
  const __m128i roundA = _mm_set1_epi32(shA ? 1 << (shA - 1) : 0), roundD = _mm_set1_epi32(shD ? 1 << (shD - 1) : 0);
  const __m128i shAv = _mm_cvtsi32_si128(shA), shDv = _mm_cvtsi32_si128(shD);
  const __m128i capV = _mm_set1_epi32(pCap), scaleV = _mm_set1_epi32(scale), halfZ = _mm_set1_epi32(1 << 19);
  const __m128i c255 = _mm_set1_epi32(255), c256 = _mm_set1_epi32(256), overN = _mm_set1_epi32(oneOverN);
  const __m128i halfB = _mm_set1_epi32(1 << 11);
  // A and B columns computed: whole vectors covering what the output loop
  // reads (up to column w rounded up to 4, plus the one on each side).
  const int32_t abCols = (((w + 3) & ~3) + 2 + 3) & ~3;
  // Column sums of the window columns, 8 at a time; the entries past them
  // stay 0 (the last box sums reach one column beyond).
  alignas(16) int32_t colSum[kWinW + 8] = {}, colSq[kWinW + 8] = {};
  for (int32_t i = -1; i <= h; i += rowStep) {
    // Column sums and square sums over the 2r + 1 rows around row i.
    for (int32_t c = 0; c < w + 6; c += 8) {
      __m128i sum16 = zero, sqLo = zero, sqHi = zero;
      for (int32_t dy = -r; dy <= r; ++dy) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&win[kWinOrigin + i + dy][c]));
        sum16 = _mm_add_epi16(sum16, v);
        const __m128i lo = _mm_unpacklo_epi16(v, zero), hi = _mm_unpackhi_epi16(v, zero);
        sqLo = _mm_add_epi32(sqLo, _mm_madd_epi16(lo, lo));
        sqHi = _mm_add_epi32(sqHi, _mm_madd_epi16(hi, hi));
      }
      Store4(colSum + c, _mm_unpacklo_epi16(sum16, zero));
      Store4(colSum + c + 4, _mm_unpackhi_epi16(sum16, zero));
      Store4(colSq + c, sqLo);
      Store4(colSq + c + 4, sqHi);
    }
    // Box sums for j = -1 .. w, four at a time, then z.
    alignas(16) int32_t zs[kAbW];
    int32_t* const rowA = A[i + 1];
    int32_t* const rowB = B[i + 1];
    for (int32_t j = -1; j + 1 < abCols; j += 4) {
      __m128i sa = zero, sb = zero;
      for (int32_t dx = -r; dx <= r; ++dx) {
        sa = _mm_add_epi32(sa, Load4(colSq + (kWinOrigin + j + dx)));
        sb = _mm_add_epi32(sb, Load4(colSum + (kWinOrigin + j + dx)));
      }
      const __m128i a = _mm_srl_epi32(_mm_add_epi32(sa, roundA), shAv);
      const __m128i d = _mm_srl_epi32(_mm_add_epi32(sb, roundD), shDv);
      // a * n with n = 9 or 25.
      __m128i an = _mm_add_epi32(_mm_slli_epi32(a, 3), a);
      if (n == 25) an = _mm_add_epi32(an, _mm_slli_epi32(a, 4));
      __m128i p = _mm_sub_epi32(an, _mm_madd_epi16(d, d));
      p = _mm_andnot_si128(_mm_srai_epi32(p, 31), p);
      const __m128i over = _mm_cmpgt_epi32(p, capV);
      p = _mm_or_si128(_mm_and_si128(over, capV), _mm_andnot_si128(over, p));
      __m128i z = _mm_srli_epi32(_mm_add_epi32(MulLo32(p, scaleV), halfZ), 20);
      const __m128i big = _mm_cmpgt_epi32(z, c255);
      z = _mm_or_si128(_mm_and_si128(big, c255), _mm_andnot_si128(big, z));
      // j + 1 first: j is -1 in the first step (no pointer before an array).
      Store4(zs + (j + 1), z);
      Store4(rowB + (j + 1), sb);  // the sums, until A is known
    }
    // z is at most 255 in every lane, also in those past the area.
    for (int32_t j = 0; j < abCols; ++j) rowA[j] = kSgrA.v[zs[j]];
    for (int32_t j = 0; j < abCols; j += 4) {
      const __m128i t = _mm_madd_epi16(_mm_sub_epi32(c256, Load4(rowA + j)), Load4(rowB + j));
      Store4(rowB + j, _mm_srli_epi32(_mm_add_epi32(MulLo32(t, overN), halfB), 12));
    }
  }

  for (int32_t i = 0; i < h; ++i) {
    // Pass 0 keeps A and B of odd rows only (y is even): an odd row takes
    // its own, with one bit less of shift, an even row those above and below.
    const bool oddRow = (i & 1) != 0;
    const int32_t shift = pass == 0 && oddRow ? 8 : 9;
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    const __m128i shv = _mm_cvtsi32_si128(shift);
    // The row's samples, with zeros to whole vectors (never read past the
    // area in the plane).
    alignas(16) uint16_t src[kChunkW + 4] = {};
    velmo::memcpy(src, FilteredRow(s, plane, stripe, y + i) + x, size_t(w) * sizeof(uint16_t));
    const int32_t* a0 = A[i];
    const int32_t* a1 = A[i + 1];
    const int32_t* a2 = A[i + 2];
    const int32_t* b0 = B[i];
    const int32_t* b1 = B[i + 1];
    const int32_t* b2 = B[i + 2];
    auto times6 = [](__m128i v) { return _mm_add_epi32(_mm_slli_epi32(v, 2), _mm_slli_epi32(v, 1)); };
    auto times5 = [](__m128i v) { return _mm_add_epi32(_mm_slli_epi32(v, 2), v); };
    auto times3 = [](__m128i v) { return _mm_add_epi32(_mm_slli_epi32(v, 1), v); };
    auto add = [](__m128i u, __m128i v) { return _mm_add_epi32(u, v); };
    for (int32_t j = 0; j < w; j += 4) {
      __m128i a, b;
      if (pass == 0) {
        if (oddRow) {
          a = add(times6(Load4(a1 + j + 1)), times5(add(Load4(a1 + j), Load4(a1 + j + 2))));
          b = add(times6(Load4(b1 + j + 1)), times5(add(Load4(b1 + j), Load4(b1 + j + 2))));
        } else {
          a = add(times6(add(Load4(a0 + j + 1), Load4(a2 + j + 1))),
                  times5(add(add(Load4(a0 + j), Load4(a0 + j + 2)), add(Load4(a2 + j), Load4(a2 + j + 2)))));
          b = add(times6(add(Load4(b0 + j + 1), Load4(b2 + j + 1))),
                  times5(add(add(Load4(b0 + j), Load4(b0 + j + 2)), add(Load4(b2 + j), Load4(b2 + j + 2)))));
        }
      } else {
        const __m128i cross =
            add(add(Load4(a1 + j), Load4(a1 + j + 1)), add(add(Load4(a1 + j + 2), Load4(a0 + j + 1)), Load4(a2 + j + 1)));
        const __m128i corners =
            add(add(Load4(a0 + j), Load4(a0 + j + 2)), add(Load4(a2 + j), Load4(a2 + j + 2)));
        a = add(_mm_slli_epi32(cross, 2), times3(corners));
        const __m128i crossB =
            add(add(Load4(b1 + j), Load4(b1 + j + 1)), add(add(Load4(b1 + j + 2), Load4(b0 + j + 1)), Load4(b2 + j + 1)));
        const __m128i cornersB =
            add(add(Load4(b0 + j), Load4(b0 + j + 2)), add(Load4(b2 + j), Load4(b2 + j + 2)));
        b = add(_mm_slli_epi32(crossB, 2), times3(cornersB));
      }
      const __m128i px = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + j)), zero);
      const __m128i v = add(_mm_madd_epi16(a, px), b);
      Store4(out + i * outStride + j, _mm_srl_epi32(add(v, half), shv));
    }
  }
}

void BoxPass(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t set,
             int32_t pass, const uint16_t win[kWinH][kWinW], int32_t* out, int32_t outStride,
             const StripeRows* stripe) {
  if (s->seq.BitDepth <= 10)
    BoxPassVector(s, plane, x, y, w, h, set, pass, win, out, outStride, stripe);
  else
    BoxPassGeneral(s, plane, x, y, w, h, set, pass, win, out, outStride, stripe);
}

size_t UnitIndex(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol) {
  return size_t(unitRow) * size_t(s->unitCols[plane]) + size_t(unitCol);
}

}  // namespace

int32_t Av1SgrParam(int32_t set, int32_t k) { return Sgr_Params[set & 15][k & 3]; }

bool Av1SuperresUpscale(Av1CodecState* s, int32_t plane, uint16_t* buffer) {
  if (!buffer) return true;
  const int32_t subX = plane ? s->seq.subsampling_x : 0;
  const int32_t subY = plane ? s->seq.subsampling_y : 0;
  const int32_t downW = Round2(s->FrameWidth, subX);
  const int32_t upW = Round2(s->UpscaledWidth, subX);
  const int32_t planeH = Round2(s->FrameHeight, subY);
  if (downW >= upW || downW <= 0) return true;
  // The frame header sized the plane for UpscaledWidth; never write past it.
  const size_t stride = size_t(s->planeStrides[plane]);
  if (size_t(upW) > stride || planeH > s->planeRows[plane]) return true;
  uint16_t* row = static_cast<uint16_t*>(Av1AllocWork(uint64_t(upW) * sizeof(uint16_t)));
  if (!row) return false;

  const int32_t stepX = int32_t(((int64_t(downW) << kSuperresScaleBits) + upW / 2) / upW);
  const int32_t err = int32_t(int64_t(upW) * stepX - (int64_t(downW) << kSuperresScaleBits));
  const int32_t initialSubpelX =
      int32_t((-(int64_t(upW - downW) << (kSuperresScaleBits - 1)) + upW / 2) / upW +
              (1 << (kSuperresExtraBits - 1)) - err / 2) &
      kSuperresScaleMask;
  int32_t maxX = ((s->MiCols >> subX) * 4) - 1;
  // The source row is read up to the end of the 4x4 grid; the plane is
  // always that wide, but a hostile header must not lead past the stride.
  if (maxX > int32_t(stride) - 1) maxX = int32_t(stride) - 1;
  const int32_t maxSample = (1 << s->seq.BitDepth) - 1;

  for (int32_t y = 0; y < planeH; ++y) {
    uint16_t* src = buffer + size_t(y) * stride;
    for (int32_t x = 0; x < upW; ++x) {
      const int64_t srcX = -(int64_t(1) << kSuperresScaleBits) + initialSubpelX + int64_t(x) * stepX;
      const int32_t base = int32_t(srcX >> kSuperresScaleBits);
      const int16_t* taps = Upscale_Filter[(srcX & kSuperresScaleMask) >> kSuperresExtraBits];
      int32_t sum = 0;
      for (int32_t k = 0; k < 8; ++k) sum += taps[k] * int32_t(src[Clamp(base + k - kSuperresFilterOffset, 0, maxX)]);
      row[x] = uint16_t(Clamp(Round2(sum, 7), 0, maxSample));
    }
    velmo::memcpy(src, row, size_t(upW) * sizeof(uint16_t));
  }
  Av1ReturnBlock(row);
  return true;
}

namespace {

void WienerArea(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x, int32_t y,
                int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY, int32_t stripeEndY,
                uint16_t* out, const StripeRows* stripe) {
  const uint8_t* coeffs = s->LrWiener[plane] + 6 * UnitIndex(s, plane, unitRow, unitCol);
  // Symmetric 7-tap filters whose taps sum to 128: vertical from the first
  // three coefficients, horizontal from the last three.
  int32_t vTap[7], hTap[7];
  vTap[3] = hTap[3] = 128;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t cv = int8_t(coeffs[i]), ch = int8_t(coeffs[3 + i]);
    vTap[i] = vTap[6 - i] = cv;
    hTap[i] = hTap[6 - i] = ch;
    vTap[3] -= 2 * cv;
    hTap[3] -= 2 * ch;
  }
  const int32_t bitDepth = s->seq.BitDepth;
  const int32_t round0 = bitDepth == 12 ? 5 : 3;
  const int32_t round1 = bitDepth == 12 ? 9 : 11;
  const int32_t offset = 1 << (bitDepth + 6 - round0);
  const int32_t limit = (1 << (bitDepth + 8 - round0)) - 1;
  const int32_t maxSample = (1 << bitDepth) - 1;

  uint16_t win[kWienerWinH][kWinW];
  LoadWindow(s, plane, x, y, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY, win, stripe);
  // Both passes run over all kChunkW columns, eight 16-bit lanes at a time;
  // the window columns beyond the area are zeroed and the extra results are
  // dropped. Each pair of taps is one multiply-add of interleaved lanes.
  // Samples of at most 12 bits and taps of the coded ranges keep every sum
  // inside 32 bits, and the rounded horizontal results (-offset .. limit -
  // offset, below 2^15 in size at every bit depth) inside 16.
  for (int32_t r = 0; r < h + 6; ++r)
    for (int32_t c = w + 6; c < kWinW; ++c) win[r][c] = 0;
  const size_t stride = size_t(s->planeStrides[plane]);
  if (UseAvx2()) {
    Av1WienerPassesAvx2(win[0], kWinW, w, h, hTap, vTap, bitDepth, out + size_t(y) * stride + size_t(x),
                        int64_t(stride));
    return;
  }
  auto pair = [](int32_t a, int32_t b) { return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16))); };
  const __m128i h01 = pair(hTap[0], hTap[1]), h23 = pair(hTap[2], hTap[3]), h45 = pair(hTap[4], hTap[5]),
                h6 = pair(hTap[6], 0);
  const __m128i v01 = pair(vTap[0], vTap[1]), v23 = pair(vTap[2], vTap[3]), v45 = pair(vTap[4], vTap[5]),
                v6 = pair(vTap[6], 0);
  const __m128i half0 = _mm_set1_epi32(1 << (round0 - 1)), half1 = _mm_set1_epi32(1 << (round1 - 1));
  const __m128i sh0 = _mm_cvtsi32_si128(round0), sh1 = _mm_cvtsi32_si128(round1);
  const __m128i lo0 = _mm_set1_epi16(int16_t(-offset)), hi0 = _mm_set1_epi16(int16_t(limit - offset));
  const __m128i zero = _mm_setzero_si128(), maxV = _mm_set1_epi16(int16_t(maxSample));
  auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  alignas(16) int16_t inter[kWienerWinH][kChunkW];
  for (int32_t r = 0; r < h + 6; ++r) {
    for (int32_t c = 0; c < kChunkW; c += 8) {
      const uint16_t* v = win[r] + c;
      const __m128i a0 = load(v), a1 = load(v + 1), a2 = load(v + 2), a3 = load(v + 3), a4 = load(v + 4),
                    a5 = load(v + 5), a6 = load(v + 6);
      __m128i sLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a0, a1), h01),
                                  _mm_madd_epi16(_mm_unpacklo_epi16(a2, a3), h23));
      sLo = _mm_add_epi32(sLo, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a4, a5), h45),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(a6, zero), h6)));
      __m128i sHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a0, a1), h01),
                                  _mm_madd_epi16(_mm_unpackhi_epi16(a2, a3), h23));
      sHi = _mm_add_epi32(sHi, _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a4, a5), h45),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(a6, zero), h6)));
      sLo = _mm_sra_epi32(_mm_add_epi32(sLo, half0), sh0);
      sHi = _mm_sra_epi32(_mm_add_epi32(sHi, half0), sh0);
      // The packs saturate only far outside the clamp's range.
      const __m128i q = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(sLo, sHi), lo0), hi0);
      _mm_store_si128(reinterpret_cast<__m128i*>(&inter[r][c]), q);
    }
  }
  for (int32_t r = 0; r < h; ++r) {
    alignas(16) uint16_t row[kChunkW];
    for (int32_t c = 0; c < kChunkW; c += 8) {
      __m128i t[7];
      for (int32_t k = 0; k < 7; ++k) t[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(&inter[r + k][c]));
      __m128i sLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t[0], t[1]), v01),
                                  _mm_madd_epi16(_mm_unpacklo_epi16(t[2], t[3]), v23));
      sLo = _mm_add_epi32(sLo, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t[4], t[5]), v45),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(t[6], zero), v6)));
      __m128i sHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t[0], t[1]), v01),
                                  _mm_madd_epi16(_mm_unpackhi_epi16(t[2], t[3]), v23));
      sHi = _mm_add_epi32(sHi, _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t[4], t[5]), v45),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(t[6], zero), v6)));
      sLo = _mm_sra_epi32(_mm_add_epi32(sLo, half1), sh1);
      sHi = _mm_sra_epi32(_mm_add_epi32(sHi, half1), sh1);
      const __m128i q = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(sLo, sHi), zero), maxV);
      _mm_store_si128(reinterpret_cast<__m128i*>(row + c), q);
    }
    velmo::memcpy(out + size_t(y + r) * stride + size_t(x), row, size_t(w) * sizeof(uint16_t));
  }
}

void SelfGuidedPiece(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x, int32_t y,
                     int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                     int32_t stripeEndY, uint16_t* out, const StripeRows* stripe) {
  const size_t unit = UnitIndex(s, plane, unitRow, unitCol);
  const int32_t set = s->LrSgrSet[plane][unit] & 15;
  const int32_t w0 = int8_t(s->LrSgrXqd[plane][2 * unit]);
  const int32_t w1 = int8_t(s->LrSgrXqd[plane][2 * unit + 1]);
  const int32_t w2 = 128 - w0 - w1;
  const int32_t r0 = Sgr_Params[set][0], r1 = Sgr_Params[set][2];
  uint16_t win[kWinH][kWinW];
  LoadWindow(s, plane, x, y, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY, win, stripe);
  ClearSpareColumns(w, h, win);
  int32_t flt0[kChunkH * kChunkW], flt1[kChunkH * kChunkW];
  const bool avx2 = s->seq.BitDepth <= 10 && UseAvx2();
  int32_t* const flt[2] = {flt0, flt1};
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (!(pass ? r1 : r0)) continue;
    if (avx2) {
      const SgrPass sp = SgrPassParams(set, pass);
      Av1BoxPassAvx2(win[0], kWinW, w, h, sp.r, sp.scale, sp.oneOverN, pass, s->seq.BitDepth, kSgrA.v, flt[pass],
                     kChunkW);
    } else {
      BoxPass(s, plane, x, y, w, h, set, pass, win, flt[pass], kChunkW, stripe);
    }
  }
  const size_t stride = size_t(s->planeStrides[plane]);
  const int32_t maxSample = (1 << s->seq.BitDepth) - 1;
  // w1 u + w0 flt0 + w2 flt1 (u where a pass is absent), four lanes at a
  // time in 32 bits: |weights| <= 384, u < 2^16 and the passes' outputs
  // below 2^19 keep each product below 2^28 and the sum inside 32 bits. The
  // rounded sum, saturated to 16 bits, clamps like the 32-bit value (the
  // sample range lies inside).
  const __m128i vw0 = _mm_set1_epi32(w0), vw1 = _mm_set1_epi32(w1), vw2 = _mm_set1_epi32(w2);
  const __m128i half = _mm_set1_epi32(1 << 10), zero = _mm_setzero_si128(), maxV = _mm_set1_epi16(int16_t(maxSample));
  for (int32_t i = 0; i < h; ++i) {
    alignas(16) uint16_t src[kChunkW + 4] = {};
    velmo::memcpy(src, FilteredRow(s, plane, stripe, y + i) + x, size_t(w) * sizeof(uint16_t));
    alignas(16) uint16_t row[kChunkW + 4];
    for (int32_t j = 0; j < w; j += 4) {
      const __m128i u =
          _mm_slli_epi32(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + j)), zero), 4);
      const __m128i f0 = r0 ? Load4(flt0 + i * kChunkW + j) : u;
      const __m128i f1 = r1 ? Load4(flt1 + i * kChunkW + j) : u;
      __m128i v = _mm_add_epi32(MulLo32(vw1, u), _mm_add_epi32(MulLo32(vw0, f0), MulLo32(vw2, f1)));
      v = _mm_srai_epi32(_mm_add_epi32(v, half), 11);
      const __m128i q = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(v, v), zero), maxV);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + j), q);
    }
    velmo::memcpy(out + size_t(y + i) * stride + size_t(x), row, size_t(w) * sizeof(uint16_t));
  }
}

// The self-guided filter of an area up to kWienerH rows high, kChunkH rows
// at a time (an even count, so every piece starts on an even row as the
// area does).
void SelfGuidedArea(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x, int32_t y,
                    int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                    int32_t stripeEndY, uint16_t* out, const StripeRows* stripe) {
  for (int32_t i = 0; i < h; i += kChunkH)
    SelfGuidedPiece(s, plane, unitRow, unitCol, x, y + i, w, h - i < kChunkH ? h - i : kChunkH, planeEndX, planeEndY,
                    stripeStartY, stripeEndY, out, stripe);
}

}  // namespace

void Av1WienerFilter(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x, int32_t y,
                     int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                     int32_t stripeEndY, uint16_t* out) {
  WienerArea(s, plane, unitRow, unitCol, x, y, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY, out, nullptr);
}

void Av1SelfGuidedFilter(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x,
                         int32_t y, int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                         int32_t stripeEndY, uint16_t* out) {
  SelfGuidedArea(s, plane, unitRow, unitCol, x, y, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY, out,
                 nullptr);
}

void Av1BoxFilter(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t set,
                  int32_t pass, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY, int32_t stripeEndY,
                  int32_t out[16]) {
  if (Sgr_Params[set & 15][2 * (pass & 1)] == 0 || w <= 0 || h <= 0 || w > 4 || h > 4) return;
  uint16_t win[kWinH][kWinW];
  LoadWindow(s, plane, x, y, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY, win, nullptr);
  ClearSpareColumns(w, h, win);
  BoxPass(s, plane, x, y, w, h, set & 15, pass & 1, win, out, 4, nullptr);
}

bool Av1LoopRestorationFrame(Av1CodecState* s) {
  if (!s->UsesLr || !s->filteredBuffers[0]) return true;
  const int32_t planes = s->seq.NumPlanes > 1 ? 3 : 1;
  bool restored[3] = {false, false, false};
  size_t widest = 0;
  for (int32_t p = 0; p < planes; ++p) {
    if (s->FrameRestorationType[p] == 0 || s->LoopRestorationSize[p] <= 0) continue;
    if (!s->filteredBuffers[p] || !s->frameBuffers[p] || !s->LrType[p] || !s->LrWiener[p] || !s->LrSgrSet[p] ||
        !s->LrSgrXqd[p] || s->unitRows[p] <= 0 || s->unitCols[p] <= 0)
      continue;
    restored[p] = true;
    if (size_t(s->planeStrides[p]) > widest) widest = size_t(s->planeStrides[p]);
  }
  if (!widest) return true;
  // The unrestored rows of one stripe (at most 64).
  uint16_t* const stripeCopy = static_cast<uint16_t*>(Av1AllocWork(uint64_t(widest) * 64 * sizeof(uint16_t)));
  if (!stripeCopy) return false;

  // The standard's loop visits 4x4 luma areas; consecutive areas of one
  // stripe and one unit are filtered together (at most kWienerH x kChunkW
  // samples), which gives the same samples: each area's filter reads only
  // the unrestored planes.
  for (int32_t p = 0; p < planes; ++p) {
    if (!restored[p]) continue;
    uint16_t* const out = s->filteredBuffers[p];
    const size_t stride = size_t(s->planeStrides[p]);
    int32_t copiedStripe = -1;
    const int32_t subX = p ? s->seq.subsampling_x : 0;
    const int32_t subY = p ? s->seq.subsampling_y : 0;
    const int32_t unitSize = s->LoopRestorationSize[p];
    int32_t planeEndX = Round2(s->UpscaledWidth, subX) - 1;
    int32_t planeEndY = Round2(s->FrameHeight, subY) - 1;
    if (planeEndX < 0) planeEndX = 0;
    if (planeEndY < 0) planeEndY = 0;
    auto unitRowOf = [&](int32_t y) {
      const int32_t u = ((y + 8) >> subY) / unitSize;
      return u < s->unitRows[p] - 1 ? u : s->unitRows[p] - 1;
    };
    auto unitColOf = [&](int32_t x) {
      const int32_t u = (x >> subX) / unitSize;
      return u < s->unitCols[p] - 1 ? u : s->unitCols[p] - 1;
    };
    auto stripeOf = [](int32_t y) { return (y + 8) / 64; };
    // Rows: runs of luma 4x4 rows with one stripe and one unit row.
    for (int32_t y = 0; y < s->FrameHeight && (y >> subY) <= planeEndY;) {
      const int32_t py = y >> subY;
      const int32_t unitRow = unitRowOf(y), stripe = stripeOf(y);
      int32_t yEnd = y + 4;  // luma row after the run
      while (yEnd < s->FrameHeight && (yEnd >> subY) <= planeEndY && unitRowOf(yEnd) == unitRow &&
             stripeOf(yEnd) == stripe && ((yEnd + 4) >> subY) - py <= kWienerH)
        yEnd += 4;
      const int32_t lastPy = (yEnd - 4) >> subY;
      const int32_t h = (lastPy + (4 >> subY) < planeEndY + 1 ? lastPy + (4 >> subY) : planeEndY + 1) - py;
      const int32_t stripeStartY = (stripe * 64 - 8) >> subY;
      const int32_t stripeEndY = stripeStartY + (64 >> subY) - 1;
      if (stripe != copiedStripe) {
        // Before the stripe's first area is written: its rows inside the plane.
        const int32_t first = stripeStartY > 0 ? stripeStartY : 0;
        const int32_t last = stripeEndY < planeEndY ? stripeEndY : planeEndY;
        for (int32_t yy = first; yy <= last && yy < s->planeRows[p]; ++yy)
          velmo::memcpy(stripeCopy + size_t(yy - stripeStartY) * stride, out + size_t(yy) * stride,
                        stride * sizeof(uint16_t));
        copiedStripe = stripe;
      }
      const StripeRows rows{stripeCopy, stripeStartY};
      // Columns: runs of luma 4x4 columns with one unit column.
      for (int32_t x = 0; x < s->UpscaledWidth && (x >> subX) <= planeEndX;) {
        const int32_t px = x >> subX;
        const int32_t unitCol = unitColOf(x);
        int32_t xEnd = x + 4;
        while (xEnd < s->UpscaledWidth && (xEnd >> subX) <= planeEndX && unitColOf(xEnd) == unitCol &&
               ((xEnd + 4) >> subX) - px <= kChunkW)
          xEnd += 4;
        const int32_t lastPx = (xEnd - 4) >> subX;
        const int32_t w = (lastPx + (4 >> subX) < planeEndX + 1 ? lastPx + (4 >> subX) : planeEndX + 1) - px;
        const uint8_t type = s->LrType[p][UnitIndex(s, p, unitRow, unitCol)];
        // Units of neither type keep the filtered samples.
        if (type == 1)
          WienerArea(s, p, unitRow, unitCol, px, py, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY, out,
                     &rows);
        else if (type == 2)
          SelfGuidedArea(s, p, unitRow, unitCol, px, py, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY, out,
                         &rows);
        x = xEnd;
      }
      y = yEnd;
    }
  }

  Av1ReturnBlock(stripeCopy);
  return true;
}

}  // namespace velmo
