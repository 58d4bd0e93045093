// AV1 CDEF (constrained directional enhancement filter): every 8x8 block of
// the deblocked frame is copied into the filtered buffers and, where its
// 64x64 area carries a CDEF index and the block has coded residual, filtered
// along its dominant direction (primary taps) and across it (secondary
// taps). The frame buffers stay as they are: loop restoration reads them at
// its stripe edges.
#include <emmintrin.h>

#include "VAv1Cdef.h"
#include "VAv1PostFilter.h"
#include "VAv1State.h"
#include "VRuntime.h"
#include "VWorkerPool.h"

namespace velmo {
namespace {

#include "VAv1CdefTables.inc"

inline int32_t FloorLog2(uint32_t v) { return 31 - __builtin_clz(v); }

// Signed difference limited to the threshold, and damped towards 0 as it
// grows past it (large steps are edges, not ringing).
inline int32_t Constrain(int32_t diff, int32_t threshold, int32_t dampingAdj) {
  // Branch-free: a threshold of 0 makes the limit 0 and so the result 0.
  const int32_t mag = diff < 0 ? -diff : diff;
  int32_t lim = threshold - (mag >> dampingAdj);
  lim = lim < 0 ? 0 : lim;
  const int32_t v = mag < lim ? mag : lim;
  return diff < 0 ? -v : v;
}

// Eight (or the low four) 16-bit lanes of a row.
template <int W>
inline __m128i LoadRow(const uint16_t* p) {
  return W == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Constrain on 16-bit lanes (samples of at most 12 bits keep every value
// inside int16), times the tap weight.
inline __m128i ConstrainLanes(__m128i diff, __m128i threshold, __m128i adj, __m128i weight) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i neg = _mm_cmplt_epi16(diff, zero);
  const __m128i mag = _mm_max_epi16(diff, _mm_sub_epi16(zero, diff));
  const __m128i lim = _mm_max_epi16(_mm_sub_epi16(threshold, _mm_sra_epi16(mag, adj)), zero);
  const __m128i v = _mm_min_epi16(mag, lim);
  return _mm_mullo_epi16(_mm_sub_epi16(_mm_xor_si128(v, neg), neg), weight);
}

// The filter of one block of W columns whose every tap lies inside the
// frame's grid (no availability test), a row of lanes at a time: 4 primary
// taps and 8 secondary ones, given as offsets from the sample. The sum of
// the twelve weighted taps stays below 12 * 4 * 60 in magnitude.
template <int W>
void FilterInside(const uint16_t* src, uint16_t* dst, int32_t stride, int32_t h, const int32_t* priOff,
                  const int32_t* priW, int32_t priStr, int32_t priAdj, const int32_t* secOff, const int32_t* secW,
                  int32_t secStr, int32_t secAdj) {
  const __m128i priT = _mm_set1_epi16(int16_t(priStr)), secT = _mm_set1_epi16(int16_t(secStr));
  const __m128i priA = _mm_cvtsi32_si128(priAdj), secA = _mm_cvtsi32_si128(secAdj);
  __m128i pw[4], sw[8];
  for (int32_t t = 0; t < 4; ++t) pw[t] = _mm_set1_epi16(int16_t(priW[t]));
  for (int32_t t = 0; t < 8; ++t) sw[t] = _mm_set1_epi16(int16_t(secW[t]));
  for (int32_t i = 0; i < h; ++i, src += stride, dst += stride) {
    const __m128i v = LoadRow<W>(src);
    __m128i sum = _mm_setzero_si128(), hi = v, lo = v;
    for (int32_t t = 0; t < 4; ++t) {
      const __m128i p = LoadRow<W>(src + priOff[t]);
      sum = _mm_add_epi16(sum, ConstrainLanes(_mm_sub_epi16(p, v), priT, priA, pw[t]));
      hi = _mm_max_epi16(hi, p);
      lo = _mm_min_epi16(lo, p);
    }
    for (int32_t t = 0; t < 8; ++t) {
      const __m128i p = LoadRow<W>(src + secOff[t]);
      sum = _mm_add_epi16(sum, ConstrainLanes(_mm_sub_epi16(p, v), secT, secA, sw[t]));
      hi = _mm_max_epi16(hi, p);
      lo = _mm_min_epi16(lo, p);
    }
    // v + ((8 + sum - (sum < 0)) >> 4), then within the taps' range.
    const __m128i r = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), _mm_cmplt_epi16(sum, _mm_setzero_si128())), 4);
    const __m128i out = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(v, r), hi), lo);
    if (W == 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
  }
}

// Whole frames from 320x240 up are split over the pool's threads.
constexpr int64_t kParallelMinPixels = 76800;

}  // namespace

int32_t Av1CdefDirection(const Av1CodecState* s, int32_t row, int32_t col, int32_t* var) {
  int32_t cost[8] = {};
  int32_t partial[8][15] = {};
  const int32_t shift = s->seq.BitDepth - 8;
  const int32_t stride = s->planeStrides[0];
  const uint16_t* src = s->frameBuffers[0] + int64_t(row) * 4 * stride + int64_t(col) * 4;
  for (int32_t i = 0; i < 8; ++i, src += stride) {
    for (int32_t j = 0; j < 8; ++j) {
      const int32_t x = (src[j] >> shift) - 128;
      partial[0][i + j] += x;
      partial[1][i + j / 2] += x;
      partial[2][i] += x;
      partial[3][3 + i - j / 2] += x;
      partial[4][7 + i - j] += x;
      partial[5][3 - i / 2 + j] += x;
      partial[6][j] += x;
      partial[7][i / 2 + j] += x;
    }
  }
  // Each line's squared sum is weighted by 840 / (its length), so lines of
  // every length weigh alike; |x| <= 128 keeps every cost below 2^31.
  for (int32_t i = 0; i < 8; ++i) {
    cost[2] += partial[2][i] * partial[2][i];
    cost[6] += partial[6][i] * partial[6][i];
  }
  cost[2] *= Div_Table[8];
  cost[6] *= Div_Table[8];
  for (int32_t i = 0; i < 7; ++i) {
    cost[0] += (partial[0][i] * partial[0][i] + partial[0][14 - i] * partial[0][14 - i]) * Div_Table[i + 1];
    cost[4] += (partial[4][i] * partial[4][i] + partial[4][14 - i] * partial[4][14 - i]) * Div_Table[i + 1];
  }
  cost[0] += partial[0][7] * partial[0][7] * Div_Table[8];
  cost[4] += partial[4][7] * partial[4][7] * Div_Table[8];
  for (int32_t i = 1; i < 8; i += 2) {
    for (int32_t j = 0; j < 5; ++j) cost[i] += partial[i][3 + j] * partial[i][3 + j];
    cost[i] *= Div_Table[8];
    for (int32_t j = 0; j < 3; ++j)
      cost[i] += (partial[i][j] * partial[i][j] + partial[i][10 - j] * partial[i][10 - j]) * Div_Table[2 * j + 2];
  }
  int32_t best = 0, dir = 0;
  for (int32_t i = 0; i < 8; ++i) {
    if (cost[i] > best) {
      best = cost[i];
      dir = i;
    }
  }
  *var = (best - cost[(dir + 4) & 7]) >> 10;
  return dir;
}

void Av1CdefFilter(Av1CodecState* s, int32_t plane, int32_t row, int32_t col, int32_t priStr, int32_t secStr,
                   int32_t damping, int32_t dir) {
  const int32_t subX = plane ? s->seq.subsampling_x : 0;
  const int32_t subY = plane ? s->seq.subsampling_y : 0;
  const int32_t coeffShift = s->seq.BitDepth - 8;
  const int32_t x0 = (col * 4) >> subX, y0 = (row * 4) >> subY;
  const int32_t w = 8 >> subX, h = 8 >> subY;
  // A tap is available when its 4x4 unit lies inside the frame's grid of
  // MiRows x MiCols units (beyond the visible edge, but inside the grid,
  // counts); in plane samples that is [0, rows) x [0, cols).
  const int32_t rows = (s->MiRows * 4) >> subY, cols = (s->MiCols * 4) >> subX;
  const int32_t stride = s->planeStrides[plane];
  const uint16_t* src = s->frameBuffers[plane];
  uint16_t* dst = s->filteredBuffers[plane];

  // The twelve taps: primary along dir, secondary along dir +- 2, each at
  // distance k = 0, 1 on both sides.
  struct Tap {
    int32_t dy, dx, weight, strength, adj;
  };
  Tap taps[12];
  const int32_t strengthSet = (priStr >> coeffShift) & 1;
  const int32_t priAdj = priStr ? (damping - FloorLog2(uint32_t(priStr)) > 0 ? damping - FloorLog2(uint32_t(priStr)) : 0) : 0;
  const int32_t secAdj = secStr ? (damping - FloorLog2(uint32_t(secStr)) > 0 ? damping - FloorLog2(uint32_t(secStr)) : 0) : 0;
  int32_t n = 0;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      taps[n++] = {sign * Cdef_Directions[dir][k][0], sign * Cdef_Directions[dir][k][1],
                   Cdef_Pri_Taps[strengthSet][k], priStr, priAdj};
      for (int32_t off = -2; off <= 2; off += 4) {
        const int32_t d = (dir + off) & 7;
        taps[n++] = {sign * Cdef_Directions[d][k][0], sign * Cdef_Directions[d][k][1],
                     Cdef_Sec_Taps[strengthSet][k], secStr, secAdj};
      }
    }
  }
  // Taps reach 2 samples away; blocks that far inside the grid need no
  // availability test.
  if (y0 >= 2 && x0 >= 2 && y0 + h + 2 <= rows && x0 + w + 2 <= cols && (w == 8 || w == 4)) {
    int32_t priOff[4], priW[4], secOff[8], secW[8];
    int32_t np = 0, ns = 0;
    for (int32_t t = 0; t < 12; ++t) {
      const int32_t off = taps[t].dy * stride + taps[t].dx;
      if (t % 3 == 0) {  // each (k, sign) group is one primary tap, then two secondary
        priOff[np] = off;
        priW[np++] = taps[t].weight;
      } else {
        secOff[ns] = off;
        secW[ns++] = taps[t].weight;
      }
    }
    const uint16_t* at = src + int64_t(y0) * stride + x0;
    uint16_t* out = dst + int64_t(y0) * stride + x0;
    if (w == 8)
      FilterInside<8>(at, out, stride, h, priOff, priW, priStr, priAdj, secOff, secW, secStr, secAdj);
    else
      FilterInside<4>(at, out, stride, h, priOff, priW, priStr, priAdj, secOff, secW, secStr, secAdj);
    return;
  }
  for (int32_t i = 0; i < h; ++i) {
    const int32_t y = y0 + i;
    for (int32_t j = 0; j < w; ++j) {
      const int32_t x = x0 + j;
      const int32_t v = src[int64_t(y) * stride + x];
      int32_t sum = 0, hi = v, lo = v;
      for (const Tap& t : taps) {
        const int32_t ty = y + t.dy, tx = x + t.dx;
        if (uint32_t(ty) >= uint32_t(rows) || uint32_t(tx) >= uint32_t(cols)) continue;
        const int32_t p = src[int64_t(ty) * stride + tx];
        sum += t.weight * Constrain(p - v, t.strength, t.adj);
        if (p > hi) hi = p;
        if (p < lo) lo = p;
      }
      int32_t out = v + ((8 + sum - (sum < 0 ? 1 : 0)) >> 4);
      out = out < lo ? lo : out > hi ? hi : out;
      dst[int64_t(y) * stride + x] = uint16_t(out);
    }
  }
}

void Av1CdefRows(void* user, int32_t begin, int32_t end) {
  const Av1CdefRowJob& job = *static_cast<const Av1CdefRowJob*>(user);
  Av1CodecState* s = job.state;
  const int32_t ms = s->miStride;
  const bool chroma = s->seq.NumPlanes > 1;
  const int32_t ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
  for (int32_t k = begin; k < end; ++k) {
    const int32_t r = k * job.step4;
    for (int32_t c = 0; c < s->MiCols; c += job.step4) {
      const uint8_t idxByte = s->cdef_idx[int64_t(r & job.mask64) * ms + (c & job.mask64)];
      // The block goes over unfiltered first; filtering overwrites it.
      {
        const int32_t stride = s->planeStrides[0];
        const int64_t at = int64_t(r) * 4 * stride + int64_t(c) * 4;
        for (int32_t i = 0; i < 8; ++i)
          velmo::memcpy(s->filteredBuffers[0] + at + int64_t(i) * stride, s->frameBuffers[0] + at + int64_t(i) * stride,
                        8 * sizeof(uint16_t));
      }
      if (chroma) {
        const int32_t y0 = (r * 4) >> ssy, y1 = (r * 4 + 8) >> ssy;
        const int32_t x0 = (c * 4) >> ssx, x1 = (c * 4 + 8) >> ssx;
        for (int32_t p = 1; p < 3; ++p) {
          const int32_t stride = s->planeStrides[p];
          for (int32_t y = y0; y < y1; ++y)
            velmo::memcpy(s->filteredBuffers[p] + int64_t(y) * stride + x0, s->frameBuffers[p] + int64_t(y) * stride + x0,
                          size_t(x1 - x0) * sizeof(uint16_t));
        }
      }
      if (idxByte == 255) continue;
      const uint8_t* skips = s->Skips + int64_t(r) * ms + c;
      if (skips[0] && skips[1] && skips[ms] && skips[ms + 1]) continue;
      const int32_t idx = idxByte & 7;

      int32_t var = 0;
      const int32_t yDir = Av1CdefDirection(s, r, c, &var);
      int32_t priStr = s->cdef_y_pri_strength[idx] << job.coeffShift;
      const int32_t secStr = s->cdef_y_sec_strength[idx] << job.coeffShift;
      const int32_t dir = priStr ? yDir : 0;
      const int32_t varStr = (var >> 6) ? (FloorLog2(uint32_t(var >> 6)) < 12 ? FloorLog2(uint32_t(var >> 6)) : 12) : 0;
      priStr = var ? (priStr * (4 + varStr) + 8) >> 4 : 0;
      Av1CdefFilter(s, 0, r, c, priStr, secStr, s->CdefDamping + job.coeffShift, dir);
      if (!chroma) continue;
      const int32_t uvPri = s->cdef_uv_pri_strength[idx] << job.coeffShift;
      const int32_t uvSec = s->cdef_uv_sec_strength[idx] << job.coeffShift;
      const int32_t uvDir = uvPri ? Cdef_Uv_Dir[ssx][ssy][yDir] : 0;
      Av1CdefFilter(s, 1, r, c, uvPri, uvSec, s->CdefDamping + job.coeffShift - 1, uvDir);
      Av1CdefFilter(s, 2, r, c, uvPri, uvSec, s->CdefDamping + job.coeffShift - 1, uvDir);
    }
  }
}

void Av1CdefFrame(Av1CodecState* s) {
  if (!s->filteredBuffers[0]) return;
  const bool run = !s->CodedLossless && !s->allow_intrabc && s->seq.enable_cdef &&
                   (Av1PostFilterStages() & kAv1StageCdef) != 0;
  if (run) {
    Av1CdefRowJob job{s, 2, s->seq.BitDepth - 8, ~15};
    const int32_t items = (s->MiRows + 1) / 2;
    const int32_t threads = VWorkerPool::ThreadCount();
    if (s->workerPool && int64_t(s->FrameWidth) * s->FrameHeight >= kParallelMinPixels && threads > 1) {
      const int32_t chunk = items / (2 * threads) > 4 ? items / (2 * threads) : 4;
      s->workerPool->ParallelFor(items, chunk, Av1CdefRows, &job);
    } else {
      Av1CdefRows(&job, 0, items);
    }
    return;
  }
  const int planes = s->seq.NumPlanes > 1 ? 3 : 1;
  if (s->UsesLr || s->use_superres) {
    // The later stages take their input from the filtered buffers.
    for (int p = 0; p < planes; ++p)
      if (s->filteredBuffers[p])
        velmo::memcpy(s->filteredBuffers[p], s->frameBuffers[p],
                      size_t(s->planeStrides[p]) * size_t(s->planeRows[p]) * sizeof(uint16_t));
    return;
  }
  for (int p = 0; p < 3; ++p) {
    velmo::free(s->filteredBuffers[p]);
    s->filteredBuffers[p] = nullptr;
  }
}

}  // namespace velmo
