// AV1 deblocking loop filter (the AV1 standard's loop filter process), in
// place on the frame buffers once every tile of the frame is decoded. All
// vertical edges of a plane are filtered before its horizontal edges; within
// a pass the order does not matter, which is what lets a pass be split into
// whole 4x4 rows (vertical edges) or whole 4x4 columns (horizontal edges).
#include <emmintrin.h>

#include "VAv1LoopFilter.h"
#include "VAv1PostFilter.h"
#include "VAv1State.h"
#include "VOsLayer.h"
#include "VWorkerPool.h"

#include "VAv1Tables.inc"

namespace velmo {

namespace {

constexpr int32_t kMaxLoopFilter = 63;   // MAX_LOOP_FILTER
constexpr int32_t kSegLvlAltLfYV = 1;    // SEG_LVL_ALT_LF_Y_V
constexpr int32_t kGlobalMv = 15;        // GLOBALMV
constexpr int32_t kGlobalGlobalMv = 23;  // GLOBAL_GLOBALMV
constexpr int32_t kTxSizes = 19;
// Frames of at least this many samples may be split over a worker pool.
constexpr int64_t kParallelMinSamples = 76800;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The narrow filter: up to two samples each side; ps/qs are p1, p0, q0, q1.
void NarrowFilter(uint16_t* q0, int64_t step, bool hev, int32_t bitDepth) {
  const int32_t lo = -(1 << (bitDepth - 1)), hi = (1 << (bitDepth - 1)) - 1;
  const int32_t o = 128 << (bitDepth - 8);
  const int32_t ps1 = int32_t(q0[-2 * step]) - o, ps0 = int32_t(q0[-step]) - o;
  const int32_t qs0 = int32_t(q0[0]) - o, qs1 = int32_t(q0[step]) - o;
  int32_t f = hev ? Clamp(ps1 - qs1, lo, hi) : 0;
  f = Clamp(f + 3 * (qs0 - ps0), lo, hi);
  const int32_t f1 = Clamp(f + 4, lo, hi) >> 3;
  const int32_t f2 = Clamp(f + 3, lo, hi) >> 3;
  q0[0] = uint16_t(Clamp(qs0 - f1, lo, hi) + o);
  q0[-step] = uint16_t(Clamp(ps0 + f2, lo, hi) + o);
  if (!hev) {
    const int32_t g = (f1 + 1) >> 1;
    q0[step] = uint16_t(Clamp(qs1 - g, lo, hi) + o);
    q0[-2 * step] = uint16_t(Clamp(ps1 + g, lo, hi) + o);
  }
}

// The wide (low-pass) filter over N samples each side, 2^Log2Size taps in
// all; the taps within D of the centre count twice. The sums run on the
// original samples (v), so every output uses unfiltered inputs.
template <int32_t N, int32_t D, int32_t Log2Size>
inline void WideFilter(uint16_t* q0, int64_t step) {
  int32_t v[2 * N + 2];  // v[k + N + 1] is the sample at offset k, k = -(N + 1) .. N
  for (int32_t k = -(N + 1); k <= N; ++k) v[k + N + 1] = q0[k * step];
  // Offsets past either end repeat the outermost sample.
  auto at = [&](int32_t k) { return v[Clamp(k, -(N + 1), N) + N + 1]; };
  // Running sums of the window i-N .. i+N and of its doubled centre
  // i-D .. i+D, slid one sample per output.
  int32_t all = 0, centre = 0;
  for (int32_t k = -2 * N; k <= 0; ++k) all += at(k);
  for (int32_t k = -N - D; k <= -N + D; ++k) centre += at(k);
  int32_t out[2 * N];
  for (int32_t i = -N; i < N; ++i) {
    out[i + N] = (all + centre + (1 << (Log2Size - 1))) >> Log2Size;
    all += at(i + 1 + N) - at(i - N);
    centre += at(i + 1 + D) - at(i - D);
  }
  for (int32_t i = -N; i < N; ++i) q0[i * step] = uint16_t(out[i + N]);
}

// An edge's thresholds scaled to the bit depth.
struct SampleLimits {
  int32_t limit, blimit, thresh, flat, bitDepth;
};

// Filters across the edge at q0 (the first sample on the edge's own side);
// step is the distance between samples across the edge.
inline void FilterSample(uint16_t* q0, int64_t step, int32_t plane, const SampleLimits& lim, int32_t filterSize) {
  // The samples across the edge: q[k] on the edge's side, p[k] before it.
  auto q = [&](int32_t k) { return int32_t(q0[k * step]); };
  auto p = [&](int32_t k) { return int32_t(q0[-(k + 1) * step]); };
  const int32_t limitBd = lim.limit, flatBd = lim.flat;
  const int32_t filterLen = filterSize == 4 ? 4 : plane ? 6 : filterSize == 8 ? 8 : 16;
  const int32_t p0 = p(0), p1 = p(1), q0v = q(0), q1 = q(1);
  const int32_t dp = Abs(p1 - p0), dq = Abs(q1 - q0v);
  if (dp > limitBd || dq > limitBd || Abs(p0 - q0v) * 2 + Abs(p1 - q1) / 2 > lim.blimit) return;
  const bool hev = dp > lim.thresh || dq > lim.thresh;
  if (filterLen == 4) {
    NarrowFilter(q0, step, hev, lim.bitDepth);
    return;
  }
  const int32_t p2 = p(2), q2 = q(2);
  if (Abs(p2 - p1) > limitBd || Abs(q2 - q1) > limitBd) return;
  int32_t p3 = 0, q3 = 0;
  if (filterLen >= 8) {
    p3 = p(3);
    q3 = q(3);
    if (Abs(p3 - p2) > limitBd || Abs(q3 - q2) > limitBd) return;
  }
  // filterSize is at least 8 here.
  bool flat = dp <= flatBd && dq <= flatBd && Abs(p2 - p0) <= flatBd && Abs(q2 - q0v) <= flatBd;
  if (filterLen >= 8) flat = flat && Abs(p3 - p0) <= flatBd && Abs(q3 - q0v) <= flatBd;
  if (!flat) {
    NarrowFilter(q0, step, hev, lim.bitDepth);
    return;
  }
  bool flat2 = false;
  if (filterSize >= 16) {
    flat2 = true;
    for (int32_t k = 4; k <= 6 && flat2; ++k) flat2 = Abs(p(k) - p0) <= flatBd && Abs(q(k) - q0v) <= flatBd;
  }
  if ((filterSize == 8 || !flat2) && plane)
    WideFilter<2, 1, 3>(q0, step);
  else if (filterSize == 8 || !flat2)
    WideFilter<3, 0, 3>(q0, step);
  else
    WideFilter<6, 1, 4>(q0, step);
}

// The lane form of FilterSample for the four samples along one edge at once:
// lane i holds the samples across the edge at the i-th position along it
// (the low four of eight 16-bit lanes; the high four are don't-care). For a
// horizontal edge the four samples of a row are adjacent; for a vertical
// one, four rows of eight (or sixteen) samples are transposed into lanes and
// back. Every mask and filter is the one of FilterSample, computed for all
// lanes and blended: samples of at most 12 bits keep the narrow filter's
// arithmetic inside int16, and the wide filters' sums (at most sixteen
// samples, below 2^16) are taken modulo 2^16 and shifted unsigned.
struct EdgeLanes {
  __m128i v[16];  // v[8 + k]: the samples at offset k across the edge, k = -8 .. 7
};

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a)); }
// All-ones lanes where a <= b (unsigned).
inline __m128i AtMost(__m128i a, __m128i b) { return _mm_cmpeq_epi16(_mm_subs_epu16(a, b), _mm_setzero_si128()); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Columns base .. base + 7 of four rows into v[8 + base ..], each column's
// four rows in the low lanes.
inline void LoadColumns(const uint16_t* q0, int64_t stride, int32_t base, EdgeLanes& e) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + base));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + stride + base));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + 2 * stride + base));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + 3 * stride + base));
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi16(r0, r1), t3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i u[4] = {_mm_unpacklo_epi32(t0, t1), _mm_unpackhi_epi32(t0, t1), _mm_unpacklo_epi32(t2, t3),
                        _mm_unpackhi_epi32(t2, t3)};
  for (int32_t i = 0; i < 4; ++i) {
    e.v[8 + base + 2 * i] = u[i];
    e.v[8 + base + 2 * i + 1] = _mm_unpackhi_epi64(u[i], u[i]);
  }
}

// The inverse of LoadColumns.
inline void StoreColumns(uint16_t* q0, int64_t stride, int32_t base, const EdgeLanes& e) {
  __m128i u[4];
  for (int32_t i = 0; i < 4; ++i) u[i] = _mm_unpacklo_epi64(e.v[8 + base + 2 * i], e.v[8 + base + 2 * i + 1]);
  const __m128i a0 = _mm_unpacklo_epi16(u[0], u[1]), a1 = _mm_unpackhi_epi16(u[0], u[1]);
  const __m128i a2 = _mm_unpacklo_epi16(u[2], u[3]), a3 = _mm_unpackhi_epi16(u[2], u[3]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + base), _mm_unpacklo_epi64(b0, b2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + stride + base), _mm_unpackhi_epi64(b0, b2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + 2 * stride + base), _mm_unpacklo_epi64(b1, b3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + 3 * stride + base), _mm_unpackhi_epi64(b1, b3));
}

// WideFilter in lanes: out[N + i] for i = -N .. N - 1.
template <int32_t N, int32_t D, int32_t Log2Size>
inline void WideLanes(const EdgeLanes& e, __m128i* out) {
  auto at = [&](int32_t k) { return e.v[8 + Clamp(k, -(N + 1), N)]; };
  __m128i all = _mm_setzero_si128(), centre = _mm_setzero_si128();
  for (int32_t k = -2 * N; k <= 0; ++k) all = _mm_add_epi16(all, at(k));
  for (int32_t k = -N - D; k <= -N + D; ++k) centre = _mm_add_epi16(centre, at(k));
  const __m128i round = _mm_set1_epi16(int16_t(1 << (Log2Size - 1)));
  for (int32_t i = -N; i < N; ++i) {
    out[i + N] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(all, centre), round), Log2Size);
    all = _mm_add_epi16(all, _mm_sub_epi16(at(i + 1 + N), at(i - N)));
    centre = _mm_add_epi16(centre, _mm_sub_epi16(at(i + 1 + D), at(i - D)));
  }
}

// The 8x8 transpose of 16-bit lanes (its own inverse): out[c] lane r is
// in[r] lane c.
inline void Transpose8(const __m128i in[8], __m128i out[8]) {
  const __m128i t0 = _mm_unpacklo_epi16(in[0], in[1]), t1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i t2 = _mm_unpacklo_epi16(in[2], in[3]), t3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i t4 = _mm_unpacklo_epi16(in[4], in[5]), t5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i t6 = _mm_unpacklo_epi16(in[6], in[7]), t7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  out[0] = _mm_unpacklo_epi64(u0, u4);
  out[1] = _mm_unpackhi_epi64(u0, u4);
  out[2] = _mm_unpacklo_epi64(u1, u5);
  out[3] = _mm_unpackhi_epi64(u1, u5);
  out[4] = _mm_unpacklo_epi64(u2, u6);
  out[5] = _mm_unpackhi_epi64(u2, u6);
  out[6] = _mm_unpacklo_epi64(u3, u7);
  out[7] = _mm_unpackhi_epi64(u3, u7);
}

// Columns base .. base + 7 of eight rows into v[8 + base ..], each column's
// eight rows in the eight lanes.
inline void LoadColumns8(const uint16_t* q0, int64_t stride, int32_t base, EdgeLanes& e) {
  __m128i rows[8];
  for (int32_t r = 0; r < 8; ++r) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + r * stride + base));
  Transpose8(rows, e.v + 8 + base);
}

// The inverse of LoadColumns8.
inline void StoreColumns8(uint16_t* q0, int64_t stride, int32_t base, const EdgeLanes& e) {
  __m128i rows[8];
  Transpose8(e.v + 8 + base, rows);
  for (int32_t r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + r * stride + base), rows[r]);
}

// The strength of the edge in each lane (already scaled to the bit depth).
struct LaneLimits {
  __m128i limit, blimit, thresh, flat;
  int32_t bitDepth;
};

// One edge of four samples (Lanes 4), or two neighbouring edges of four
// with the same filter size (Lanes 8: the second one's samples follow the
// first one's along the edge, with their own strengths in lanes 4..7).
// The filter length (4, 6, 8 or 16) and the edge's direction are
// constants here, so the lanes' arrays live in registers.
template <int Lanes, int32_t filterLen, bool vertical>
inline void EdgeLanesT(uint16_t* q0, int64_t stride, const LaneLimits& lim) {
  // Lanes 0..3 (or all eight) of the mask: any set?
  auto AnyLow = [](__m128i mask) { return (_mm_movemask_epi8(mask) & (Lanes == 8 ? 0xFFFF : 0xFF)) != 0; };
  // Samples read on each side: p(n - 1) .. q(n - 1).
  constexpr int32_t n = filterLen == 4 ? 2 : filterLen == 6 ? 3 : filterLen == 8 ? 4 : 7;
  EdgeLanes e;
  if (vertical) {
    if (Lanes == 8) {
      if (n <= 4) {
        LoadColumns8(q0, stride, -4, e);
      } else {
        LoadColumns8(q0, stride, -8, e);
        LoadColumns8(q0, stride, 0, e);
      }
    } else if (n <= 4) {
      LoadColumns(q0, stride, -4, e);
    } else {
      LoadColumns(q0, stride, -8, e);
      LoadColumns(q0, stride, 0, e);
    }
  } else {
    for (int32_t k = -n; k < n; ++k)
      e.v[8 + k] = Lanes == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + k * stride))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + k * stride));
  }
  auto P = [&](int32_t k) { return e.v[7 - k]; };
  auto Q = [&](int32_t k) { return e.v[8 + k]; };
  const __m128i limit = lim.limit, flatBd = lim.flat;
  const __m128i dp = AbsDiff(P(1), P(0)), dq = AbsDiff(Q(1), Q(0));
  const __m128i edgeStep =
      _mm_adds_epu16(_mm_slli_epi16(AbsDiff(P(0), Q(0)), 1), _mm_srli_epi16(AbsDiff(P(1), Q(1)), 1));
  __m128i mask = _mm_and_si128(_mm_and_si128(AtMost(dp, limit), AtMost(dq, limit)),
                               AtMost(edgeStep, lim.blimit));
  const __m128i thresh = lim.thresh;
  const __m128i hev = _mm_andnot_si128(_mm_and_si128(AtMost(dp, thresh), AtMost(dq, thresh)), _mm_set1_epi16(-1));
  __m128i flat = _mm_setzero_si128(), flat2 = _mm_setzero_si128();
  if (filterLen >= 6) {
    mask = _mm_and_si128(mask, _mm_and_si128(AtMost(AbsDiff(P(2), P(1)), limit), AtMost(AbsDiff(Q(2), Q(1)), limit)));
    flat = _mm_and_si128(_mm_and_si128(AtMost(dp, flatBd), AtMost(dq, flatBd)),
                         _mm_and_si128(AtMost(AbsDiff(P(2), P(0)), flatBd), AtMost(AbsDiff(Q(2), Q(0)), flatBd)));
    if (filterLen >= 8) {
      mask =
          _mm_and_si128(mask, _mm_and_si128(AtMost(AbsDiff(P(3), P(2)), limit), AtMost(AbsDiff(Q(3), Q(2)), limit)));
      flat = _mm_and_si128(flat, _mm_and_si128(AtMost(AbsDiff(P(3), P(0)), flatBd), AtMost(AbsDiff(Q(3), Q(0)), flatBd)));
    }
    if (filterLen == 16) {
      flat2 = _mm_set1_epi16(-1);
      for (int32_t k = 4; k <= 6; ++k)
        flat2 = _mm_and_si128(flat2, _mm_and_si128(AtMost(AbsDiff(P(k), P(0)), flatBd), AtMost(AbsDiff(Q(k), Q(0)), flatBd)));
    }
  }
  if (!AnyLow(mask)) return;
  EdgeLanes out = e;
  // The narrow filter, where not flat.
  const __m128i narrowMask = _mm_andnot_si128(flat, mask);
  if (AnyLow(narrowMask)) {
    const __m128i o = _mm_set1_epi16(int16_t(128 << (lim.bitDepth - 8)));
    const __m128i lo = _mm_set1_epi16(int16_t(-(1 << (lim.bitDepth - 1))));
    const __m128i hi = _mm_set1_epi16(int16_t((1 << (lim.bitDepth - 1)) - 1));
    auto clamp = [&](__m128i x) { return _mm_min_epi16(_mm_max_epi16(x, lo), hi); };
    const __m128i ps1 = _mm_sub_epi16(P(1), o), ps0 = _mm_sub_epi16(P(0), o);
    const __m128i qs0 = _mm_sub_epi16(Q(0), o), qs1 = _mm_sub_epi16(Q(1), o);
    __m128i f = _mm_and_si128(hev, clamp(_mm_sub_epi16(ps1, qs1)));
    const __m128i d = _mm_sub_epi16(qs0, ps0);
    f = clamp(_mm_add_epi16(f, _mm_add_epi16(d, _mm_add_epi16(d, d))));
    const __m128i f1 = _mm_srai_epi16(clamp(_mm_add_epi16(f, _mm_set1_epi16(4))), 3);
    const __m128i f2 = _mm_srai_epi16(clamp(_mm_add_epi16(f, _mm_set1_epi16(3))), 3);
    out.v[8] = Select(narrowMask, _mm_add_epi16(clamp(_mm_sub_epi16(qs0, f1)), o), out.v[8]);
    out.v[7] = Select(narrowMask, _mm_add_epi16(clamp(_mm_add_epi16(ps0, f2)), o), out.v[7]);
    const __m128i g = _mm_srai_epi16(_mm_add_epi16(f1, _mm_set1_epi16(1)), 1);
    const __m128i outer = _mm_andnot_si128(hev, narrowMask);
    out.v[9] = Select(outer, _mm_add_epi16(clamp(_mm_sub_epi16(qs1, g)), o), out.v[9]);
    out.v[6] = Select(outer, _mm_add_epi16(clamp(_mm_add_epi16(ps1, g)), o), out.v[6]);
  }
  if (filterLen >= 6) {
    const __m128i wideMask = _mm_andnot_si128(flat2, _mm_and_si128(flat, mask));
    if (AnyLow(wideMask)) {
      __m128i w[6];
      if (filterLen == 6) {
        WideLanes<2, 1, 3>(e, w);
        for (int32_t i = 0; i < 4; ++i) out.v[6 + i] = Select(wideMask, w[i], out.v[6 + i]);
      } else {
        WideLanes<3, 0, 3>(e, w);
        for (int32_t i = 0; i < 6; ++i) out.v[5 + i] = Select(wideMask, w[i], out.v[5 + i]);
      }
    }
    const __m128i wide2Mask = _mm_and_si128(flat2, _mm_and_si128(flat, mask));
    if (filterLen == 16 && AnyLow(wide2Mask)) {
      __m128i w[12];
      WideLanes<6, 1, 4>(e, w);
      for (int32_t i = 0; i < 12; ++i) out.v[2 + i] = Select(wide2Mask, w[i], out.v[2 + i]);
    }
  }
  if (vertical) {
    if (Lanes == 8) {
      if (n <= 4) {
        StoreColumns8(q0, stride, -4, out);
      } else {
        StoreColumns8(q0, stride, -8, out);
        StoreColumns8(q0, stride, 0, out);
      }
    } else if (n <= 4) {
      StoreColumns(q0, stride, -4, out);
    } else {
      StoreColumns(q0, stride, -8, out);
      StoreColumns(q0, stride, 0, out);
    }
  } else {
    constexpr int32_t changed = filterLen == 4 ? 2 : filterLen == 6 ? 2 : filterLen == 8 ? 3 : 6;
    for (int32_t k = -changed; k < changed; ++k) {
      if (Lanes == 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + k * stride), out.v[8 + k]);
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + k * stride), out.v[8 + k]);
    }
  }
}

template <int Lanes>
void FilterEdgeLanesT(uint16_t* q0, bool vertical, int64_t stride, int32_t plane, const LaneLimits& lim,
                      int32_t filterSize) {
  const int32_t filterLen = filterSize == 4 ? 4 : plane ? 6 : filterSize == 8 ? 8 : 16;
  if (vertical) {
    if (filterLen == 4)
      EdgeLanesT<Lanes, 4, true>(q0, stride, lim);
    else if (filterLen == 6)
      EdgeLanesT<Lanes, 6, true>(q0, stride, lim);
    else if (filterLen == 8)
      EdgeLanesT<Lanes, 8, true>(q0, stride, lim);
    else
      EdgeLanesT<Lanes, 16, true>(q0, stride, lim);
  } else {
    if (filterLen == 4)
      EdgeLanesT<Lanes, 4, false>(q0, stride, lim);
    else if (filterLen == 6)
      EdgeLanesT<Lanes, 6, false>(q0, stride, lim);
    else if (filterLen == 8)
      EdgeLanesT<Lanes, 8, false>(q0, stride, lim);
    else
      EdgeLanesT<Lanes, 16, false>(q0, stride, lim);
  }
}

LaneLimits Broadcast(const SampleLimits& lim) {
  return LaneLimits{_mm_set1_epi16(int16_t(lim.limit)), _mm_set1_epi16(int16_t(lim.blimit)),
                    _mm_set1_epi16(int16_t(lim.thresh)), _mm_set1_epi16(int16_t(lim.flat)), lim.bitDepth};
}

void FilterEdgeLanes(uint16_t* q0, bool vertical, int64_t stride, int32_t plane, const SampleLimits& lim,
                     int32_t filterSize) {
  FilterEdgeLanesT<4>(q0, vertical, stride, plane, Broadcast(lim), filterSize);
}

// Two neighbouring edges of one filter size in one pass of eight lanes.
void FilterEdgePair(uint16_t* q0, bool vertical, int64_t stride, int32_t plane, const SampleLimits& a,
                    const SampleLimits& b, int32_t filterSize) {
  auto halves = [](int32_t x, int32_t y) {
    return _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(x)), _mm_set1_epi16(int16_t(y)));
  };
  const LaneLimits lim{halves(a.limit, b.limit), halves(a.blimit, b.blimit), halves(a.thresh, b.thresh),
                       _mm_set1_epi16(int16_t(a.flat)), a.bitDepth};
  FilterEdgeLanesT<8>(q0, vertical, stride, plane, lim, filterSize);
}

#ifdef VELMO_TEST_HOOKS
inline bool ForceScalar() { return CpuTestScalarForced(); }
#else
inline bool ForceScalar() { return false; }
#endif

// A position past every edge of the walk (the walks stop there).
constexpr int32_t kPastTheEdges = 1 << 24;

// The edge between the block at 4x4 luma position (row, col) and its left
// (pass 0) or upper (pass 1) neighbour; row and col are multiples of the
// plane's steps. Returns the next position of the walk along the edge's row
// (pass 0: the next col) or column (pass 1: the next row) that can hold an
// edge: a transform is aligned to its size in the plane, so no position
// inside the transform covering this one is a transform edge.
// One edge's filter: where (q0; null when the edge is not filtered), its
// strength and its size.
struct EdgeFilter {
  uint16_t* q0;
  SampleLimits lim;
  int32_t filterSize;
};

int32_t DecideEdge(const Av1LoopFilterPass& p, int32_t row, int32_t col, EdgeFilter* f) {
  f->q0 = nullptr;
  Av1CodecState* s = p.state;
  const int32_t plane = p.plane, pass = p.pass;
  const int32_t x = col * 4, y = row * 4;
  // Edges beyond the visible frame, and the frame's own left and top edges,
  // are not filtered.
  if (x >= s->FrameWidth || y >= s->FrameHeight) return kPastTheEdges;
  const int32_t subX = plane ? s->seq.subsampling_x : 0;
  const int32_t subY = plane ? s->seq.subsampling_y : 0;
  const int32_t nextByStep = pass == 0 ? col + (1 << subX) : row + (1 << subY);
  if (pass == 0 ? x == 0 : y == 0) return nextByStep;
  // Chroma of a subsampled pair of 4x4 units lives with the odd one.
  const int32_t bRow = row | subY, bCol = col | subX;
  const int64_t stride = s->miStride;
  const int64_t at = bRow * stride + bCol;
  const int32_t miSize = s->MiSizes[at];
  if (miSize >= BLOCK_SIZES) return nextByStep;
  const int32_t planeSize = Subsampled_Size[miSize][subX][subY];
  if (planeSize >= BLOCK_SIZES) return nextByStep;
  const int32_t xP = x >> subX, yP = y >> subY;
  const uint8_t* lfTx = s->LoopfilterTxSizes[plane];
  const int32_t txSz = lfTx[(bRow >> subY) * stride + (bCol >> subX)];
  if (txSz >= kTxSizes) return nextByStep;
  // Transform and block sides are powers of two: masks stand in for the
  // remainders. The next transform along the walk starts where this one
  // ends; a position before that whose map entry differs ends the skip there
  // (a decoder-written map has none, but the walk stays the per-position
  // process for any map).
  const int32_t txSide = pass == 0 ? Tx_Width[txSz] : Tx_Height[txSz];
  const int32_t pos = pass == 0 ? xP : yP;
  int32_t nextPos = (pos & ~(txSide - 1)) + txSide;
  {
    const int64_t unitStep = pass == 0 ? 1 : stride;
    const uint8_t* e = lfTx + (bRow >> subY) * stride + (bCol >> subX);
    // Positions past the grid lie past the frame too: the walk ends there.
    const int32_t gridUnits = pass == 0 ? (s->MiCols * 4 >> subX) >> 2 : (s->MiRows * 4 >> subY) >> 2;
    const int32_t scanEnd = (nextPos >> 2) < gridUnits ? (nextPos >> 2) : gridUnits;
    for (int32_t u = (pos >> 2) + 1; u < scanEnd; ++u)
      if (e[(u - (pos >> 2)) * unitStep] != txSz) {
        nextPos = u << 2;
        break;
      }
  }
  const int32_t next = pass == 0 ? (nextPos << subX) >> 2 : (nextPos << subY) >> 2;
  const int32_t prevRow = bRow - (pass == 1 ? 1 << subY : 0);
  const int32_t prevCol = bCol - (pass == 0 ? 1 << subX : 0);
  const int32_t prevTxSz = lfTx[(prevRow >> subY) * stride + (prevCol >> subX)];
  if (prevTxSz >= kTxSizes) return next;
  int32_t filterSize;
  if (pass == 0) {
    if (xP & (txSide - 1)) return next;  // not a transform edge
    const bool blockEdge = (xP & (Num_4x4_Blocks_Wide[planeSize] * 4 - 1)) == 0;
    if (!blockEdge && s->IsInters[at] && s->Skips[at]) return next;
    filterSize = txSide < Tx_Width[prevTxSz] ? txSide : Tx_Width[prevTxSz];
  } else {
    if (yP & (txSide - 1)) return next;
    const bool blockEdge = (yP & (Num_4x4_Blocks_High[planeSize] * 4 - 1)) == 0;
    if (!blockEdge && s->IsInters[at] && s->Skips[at]) return next;
    filterSize = txSide < Tx_Height[prevTxSz] ? txSide : Tx_Height[prevTxSz];
  }
  const int32_t cap = plane ? 8 : 16;
  if (filterSize > cap) filterSize = cap;
  int32_t lvl, limit, blimit, thresh;
  auto levelOf = [&](int32_t r, int32_t c) {
    if (p.intraUniform && !s->IsInters[r * stride + c]) {
      lvl = p.intraLevel[0];
      limit = p.intraLevel[1];
      blimit = p.intraLevel[2];
      thresh = p.intraLevel[3];
    } else {
      Av1LoopFilterLevel(s, r, c, plane, pass, &lvl, &limit, &blimit, &thresh);
    }
  };
  levelOf(bRow, bCol);
  // A block of level 0 takes its neighbour's strength for the shared edge.
  if (lvl == 0) levelOf(prevRow, prevCol);
  if (lvl == 0) return next;
  // The strength and filter size hold for all four samples along the edge.
  const int32_t shift = s->seq.BitDepth - 8;
  f->lim = SampleLimits{limit << shift, blimit << shift, thresh << shift, 1 << shift, s->seq.BitDepth};
  f->filterSize = filterSize;
  f->q0 = s->frameBuffers[plane] + int64_t(yP) * s->planeStrides[plane] + xP;
  return next;
}

void ApplyEdge(const Av1LoopFilterPass& p, const EdgeFilter& f) {
  const int64_t planeStride = p.state->planeStrides[p.plane];
  uint16_t* q0 = f.q0;
  if (!ForceScalar()) {
    FilterEdgeLanes(q0, p.pass == 0, planeStride, p.plane, f.lim, f.filterSize);
    return;
  }
  if (p.pass == 0) {
    for (int32_t i = 0; i < 4; ++i, q0 += planeStride) FilterSample(q0, 1, p.plane, f.lim, f.filterSize);
  } else {
    for (int32_t i = 0; i < 4; ++i, ++q0) FilterSample(q0, planeStride, p.plane, f.lim, f.filterSize);
  }
}

// Walks two neighbouring rows of 4x4 units (vertical edges, a and b = a +
// rowStep) or columns (horizontal edges) together: where both have an edge
// at the same place with the same filter size, one pass of eight lanes
// filters both (they touch different samples, so the order does not
// matter); elsewhere each edge is filtered alone. `fixedA`/`fixedB` are the
// walks' fixed row (pass 0) or column (pass 1).
void WalkPair(const Av1LoopFilterPass& p, int32_t fixedA, int32_t fixedB, int32_t length) {
  const bool vertical = p.pass == 0;
  int32_t atA = 0, atB = 0;
  while (atA < length || atB < length) {
    const int32_t at = atA < atB ? atA : atB;
    EdgeFilter a, b;
    a.q0 = b.q0 = nullptr;
    if (atA == at) atA = vertical ? DecideEdge(p, fixedA, at, &a) : DecideEdge(p, at, fixedA, &a);
    if (atB == at) atB = vertical ? DecideEdge(p, fixedB, at, &b) : DecideEdge(p, at, fixedB, &b);
    if (a.q0 && b.q0 && a.filterSize == b.filterSize && !ForceScalar()) {
      FilterEdgePair(a.q0, vertical, p.state->planeStrides[p.plane], p.plane, a.lim, b.lim, a.filterSize);
    } else {
      if (a.q0) ApplyEdge(p, a);
      if (b.q0) ApplyEdge(p, b);
    }
  }
}

void RunPass(Av1LoopFilterPass* pass, VWorkerPool* pool, int32_t threads) {
  const bool vertical = pass->pass == 0;
  const int32_t count = vertical ? pass->state->MiRows : pass->state->MiCols;
  const int32_t step = vertical ? pass->rowStep : pass->colStep;
  const int32_t items = (count + step - 1) / step;
  VWorkerPool::ChunkFn fn = vertical ? Av1LoopFilterVerticalEdges : Av1LoopFilterHorizontalEdges;
  if (pool) {
    const int32_t chunk = items / (2 * threads);
    pool->ParallelFor(items, chunk < 4 ? 4 : chunk, fn, pass);
  } else {
    fn(pass, 0, items);
  }
}

}  // namespace

namespace {

// The strength of an edge from its block's delta (deltaLF), segment (-1
// without segmentation) and, for an inter block (isInter), reference frame
// and mode; ref and mode are read only for an inter block.
void LevelOf(const Av1CodecState* s, int32_t i, int32_t deltaLF, int32_t segment, bool isInter, int32_t ref,
             int32_t mode, int32_t* lvl, int32_t* limit, int32_t* blimit, int32_t* thresh) {
  int32_t l = Clamp(s->loop_filter_level[i] + deltaLF, 0, kMaxLoopFilter);
  if (segment >= 0 && s->FeatureEnabled[segment][kSegLvlAltLfYV + i])
    l = Clamp(l + s->FeatureData[segment][kSegLvlAltLfYV + i], 0, kMaxLoopFilter);
  if (s->loop_filter_delta_enabled) {
    const int32_t nShift = l >> 5;
    if (isInter && ref >= 1 && ref <= 7) {
      const int32_t modeType = mode == kGlobalMv || mode == kGlobalGlobalMv ? 0 : 1;
      l += (s->loop_filter_ref_deltas[ref] + s->loop_filter_mode_deltas[modeType]) * (1 << nShift);
    } else {
      l += s->loop_filter_ref_deltas[INTRA_FRAME] * (1 << nShift);
    }
    l = Clamp(l, 0, kMaxLoopFilter);
  }
  const int32_t sharpness = s->loop_filter_sharpness;
  const int32_t shift = sharpness > 4 ? 2 : sharpness > 0 ? 1 : 0;
  int32_t lim = l >> shift;
  if (sharpness > 0)
    lim = Clamp(lim, 1, 9 - sharpness);
  else if (lim < 1)
    lim = 1;
  *lvl = l;
  *limit = lim;
  *blimit = 2 * (l + 2) + lim;
  *thresh = l >> 4;
}

}  // namespace

void Av1LoopFilterLevel(const Av1CodecState* s, int32_t row, int32_t col, int32_t plane, int32_t pass,
                        int32_t* lvl, int32_t* limit, int32_t* blimit, int32_t* thresh) {
  const int32_t i = plane == 0 ? pass : plane + 1;
  const int64_t at = int64_t(row) * s->miStride + col;
  const int32_t deltaLF = int8_t(s->DeltaLFs[4 * at + (s->delta_lf_multi ? i : 0)]);
  const int32_t segment = s->segmentation_enabled ? s->SegmentIds[at] & 7 : -1;
  const bool isInter = s->IsInters[at] != 0;
  LevelOf(s, i, deltaLF, segment, isInter, isInter ? s->RefFrames[0][at] : 0, isInter ? s->YModes[at] : 0, lvl,
          limit, blimit, thresh);
}

void Av1LoopFilterSample(Av1CodecState* s, int32_t x, int32_t y, int32_t plane, int32_t limit, int32_t blimit,
                         int32_t thresh, int32_t dx, int32_t dy, int32_t filterSize) {
  const int32_t shift = s->seq.BitDepth - 8;
  const SampleLimits lim{limit << shift, blimit << shift, thresh << shift, 1 << shift, s->seq.BitDepth};
  const int64_t step = dx + int64_t(dy) * s->planeStrides[plane];
  uint16_t* q0 = s->frameBuffers[plane] + int64_t(y) * s->planeStrides[plane] + x;
  FilterSample(q0, step, plane, lim, filterSize);
}

void Av1LoopFilterVerticalEdges(void* pass, int32_t begin, int32_t end) {
  const Av1LoopFilterPass& p = *static_cast<const Av1LoopFilterPass*>(pass);
  const int32_t miCols = p.state->MiCols;
  int32_t k = begin;
  for (; k + 1 < end; k += 2) WalkPair(p, k * p.rowStep, (k + 1) * p.rowStep, miCols);
  for (; k < end; ++k) {
    EdgeFilter f;
    for (int32_t col = 0; col < miCols;) {
      col = DecideEdge(p, k * p.rowStep, col, &f);
      if (f.q0) ApplyEdge(p, f);
    }
  }
}

void Av1LoopFilterHorizontalEdges(void* pass, int32_t begin, int32_t end) {
  const Av1LoopFilterPass& p = *static_cast<const Av1LoopFilterPass*>(pass);
  const int32_t miRows = p.state->MiRows;
  int32_t k = begin;
  for (; k + 1 < end; k += 2) WalkPair(p, k * p.colStep, (k + 1) * p.colStep, miRows);
  for (; k < end; ++k) {
    EdgeFilter f;
    for (int32_t row = 0; row < miRows;) {
      row = DecideEdge(p, row, k * p.colStep, &f);
      if (f.q0) ApplyEdge(p, f);
    }
  }
}

void Av1LoopFilterFrame(Av1CodecState* s) {
  if (s->CodedLossless || s->allow_intrabc) return;
  if (s->loop_filter_level[0] == 0 && s->loop_filter_level[1] == 0) return;
  // Split over the pool only for frames large enough to pay for it.
  VWorkerPool* pool = nullptr;
  int32_t threads = 1;
  if (s->workerPool && int64_t(s->FrameWidth) * int64_t(s->FrameHeight) >= kParallelMinSamples) {
    threads = VWorkerPool::ThreadCount();
    if (threads > 1) pool = s->workerPool;
  }
  const int32_t planes = s->seq.NumPlanes < 3 ? s->seq.NumPlanes : 3;
  for (int32_t plane = 0; plane < planes; ++plane) {
    if (!s->frameBuffers[plane] || !s->LoopfilterTxSizes[plane]) continue;
    // Chroma planes have levels of their own; luma runs both passes whenever
    // either luma level is set, since each edge's own level (with its block's
    // deltas) decides whether that edge is filtered.
    if (plane > 0 && s->loop_filter_level[plane + 1] == 0) continue;
    Av1LoopFilterPass pass;
    pass.state = s;
    pass.plane = plane;
    pass.rowStep = plane ? 1 << s->seq.subsampling_y : 1;
    pass.colStep = plane ? 1 << s->seq.subsampling_x : 1;
    // Without deltas (read only when present, else 0 in every block) and
    // segments, an intra block's strength depends on the plane and pass only.
    pass.intraUniform = !s->delta_lf_present && !s->segmentation_enabled;
    for (int32_t dir = 0; dir < 2; ++dir) {
      pass.pass = dir;
      int32_t* const v = pass.intraLevel;
      LevelOf(s, plane == 0 ? dir : plane + 1, 0, -1, false, 0, 0, &v[0], &v[1], &v[2], &v[3]);
      RunPass(&pass, pool, threads);
    }
  }
}

}  // namespace velmo
