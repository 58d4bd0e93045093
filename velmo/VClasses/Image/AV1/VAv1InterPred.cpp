// AV1 inter prediction (AV1 spec 7.11.3.1 to 7.11.3.4 and 7.11.3.15 with this
// design's own inter-intra weights) and the scalar 8-tap convolution.
#include "VAv1InterPred.h"

#include <stddef.h>

#include "VAv1IntraPred.h"
#include "VAv1State.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {
namespace {
#include "VAv1ReconTables.inc"

inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }
inline int16_t Sat16(int32_t v) { return int16_t(Clip3(-32768, 32767, v)); }
inline int64_t Round2Signed(int64_t x, int32_t n) {
  const int64_t half = int64_t(1) << (n - 1);
  return x >= 0 ? (x + half) >> n : -((-x + half) >> n);
}

// The processor's feature word is read once and cached by the OS layer.
bool UseAvx2() { return CpuHasFeature(CpuFeature_AVX2); }

// Subpel_Filters row for interp_filter value f along a block dimension of
// `size` samples: the 4-tap forms (4 regular, 5 smooth) at 4 or less.
int32_t FilterIndex(int32_t f, int32_t size) {
  if (f == BILINEAR) return 3;
  if (size > 4) return f == EIGHTTAP_SMOOTH ? 1 : f == EIGHTTAP_SHARP ? 2 : 0;
  return f == EIGHTTAP_SMOOTH ? 5 : 4;
}

int32_t Log2Exact(int32_t v) {
  int32_t n = 0;
  while ((1 << n) < v) ++n;
  return (1 << n) == v ? n : -1;
}

// The reference plane the prediction reads, or null for a missing one.
struct RefPlane {
  const uint16_t* samples;
  int32_t width, height, stride;
  int32_t refWidth, refHeight;  // RefUpscaledWidth, RefFrameHeight
};

bool FindRefPlane(const Av1CodecState* state, int32_t slot, int32_t plane, RefPlane* out) {
  if (!state->refFrames || slot < 0 || slot > 7 || plane < 0 || plane > 2) return false;
  const Av1RefFrameSlot& s = state->refFrames[slot];
  if (!s.valid || !s.planes[plane] || s.planeWidth[plane] <= 0 || s.planeHeight[plane] <= 0 ||
      s.planeStride[plane] < s.planeWidth[plane])
    return false;
  // Outside the size ratios a conforming stream keeps (AV1 spec 7.11.3.3:
  // the reference at most twice and at least 1/16 of the frame each way)
  // the steps would outrun the 264-row intermediate; such a slot counts as
  // missing.
  const int64_t fw = state->FrameWidth, fh = state->FrameHeight, rw = s.RefUpscaledWidth, rh = s.RefFrameHeight;
  if (fw <= 0 || fh <= 0 || rw <= 0 || rh <= 0 || 2 * fw < rw || 2 * fh < rh || fw > 16 * rw || fh > 16 * rh)
    return false;
  out->samples = s.planes[plane];
  out->width = s.planeWidth[plane];
  out->height = s.planeHeight[plane];
  out->stride = s.planeStride[plane];
  out->refWidth = s.RefUpscaledWidth;
  out->refHeight = s.RefFrameHeight;
  return true;
}

}  // namespace

const uint8_t kInterIntraSmoothWeights[64] = {
    60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60,  //
    58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
    40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,  //
    24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
};

int32_t Av1CpuFeatures() {
  return (CpuHasFeature(CpuFeature_SSSE3) ? Av1Cpu_SSSE3 : 0) | (CpuHasFeature(CpuFeature_SSE41) ? Av1Cpu_SSE41 : 0) |
         (CpuHasFeature(CpuFeature_AVX2) ? Av1Cpu_AVX2 : 0);
}

void Av1Convolve8Scalar(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t w, int32_t h,
                        const int16_t fx[8], const int16_t fy[8], int32_t round0, int32_t round1, int32_t postShift,
                        bool isCompound, int32_t bitDepth) {
  if (w < 1 || w > 128 || h < 1 || h > 128 || uint32_t(round0) > 16 || uint32_t(round1) > 16 ||
      uint32_t(postShift) > 16 || uint32_t(bitDepth) > 15)
    return;
  const int32_t add0 = round0 >= 1 ? 1 << (round0 - 1) : 0;
  const int32_t add1 = round1 >= 1 ? 1 << (round1 - 1) : 0;
  const int32_t addPost = postShift >= 1 ? 1 << (postShift - 1) : 0;
  const int32_t maxV = (1 << bitDepth) - 1;
  // The eight horizontal rows the vertical taps of one output row read:
  // intermediate row i (source row i - 3) sits in ring[i & 7].
  int16_t ring[8][128];
  auto horizontal = [&](int32_t i) {
    const uint16_t* s = src + ptrdiff_t(i - 3) * stride - 3;
    int16_t* d = ring[i & 7];
    for (int32_t c = 0; c < w; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < 8; ++t) sum += fx[t] * int32_t(s[c + t]);
      d[c] = Sat16((sum + add0) >> round0);
    }
  };
  for (int32_t i = 0; i < 7; ++i) horizontal(i);
  for (int32_t r = 0; r < h; ++r) {
    horizontal(r + 7);
    int16_t* o = out + ptrdiff_t(r) * w;
    const int16_t* rows[8];
    for (int32_t t = 0; t < 8; ++t) rows[t] = ring[(r + t) & 7];
    for (int32_t c = 0; c < w; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < 8; ++t) sum += fy[t] * int32_t(rows[t][c]);
      int32_t v = (sum + add1) >> round1;
      if (isCompound) {
        o[c] = Sat16(v);
      } else {
        if (postShift > 0) v = (v + addPost) >> postShift;
        o[c] = int16_t(Clip3(0, maxV, v));
      }
    }
  }
}

void Av1Convolve8(const uint16_t* src, ptrdiff_t stride, int16_t* out, int32_t w, int32_t h, const int16_t fx[8],
                  const int16_t fy[8], int32_t round0, int32_t round1, int32_t postShift, bool isCompound,
                  int32_t bitDepth) {
  if (w >= 8 && w <= 128 && h >= 1 && h <= 128 && UseAvx2())
    Av1Convolve8Avx2(src, stride, out, w, h, fx, fy, round0, round1, postShift, isCompound, bitDepth);
  else
    Av1Convolve8Scalar(src, stride, out, w, h, fx, fy, round0, round1, postShift, isCompound, bitDepth);
}

void Av1BlockInterPrediction(Av1CodecState* state, int32_t slot, int32_t plane, int32_t x, int32_t y, int32_t w,
                             int32_t h, int32_t mv, bool isCompound, int16_t* out) {
  if (w < 1 || w > 128 || h < 1 || h > 128) return;
  const int32_t bitDepth = state->seq.BitDepth;
  const int32_t maxV = (1 << bitDepth) - 1;
  RefPlane ref;
  if (!FindRefPlane(state, slot, plane, &ref)) {
    const int32_t grey = (1 << (bitDepth - 1)) * (isCompound ? (bitDepth == 12 ? 4 : 16) : 1);
    for (int32_t i = 0; i < w * h; ++i) out[i] = int16_t(grey);
    return;
  }
  const int32_t subX = plane ? state->seq.subsampling_x : 0, subY = plane ? state->seq.subsampling_y : 0;
  const int32_t lastX = ref.width - 1, lastY = ref.height - 1;

  // Motion vector scaling (AV1 spec 7.11.3.3), positions with 10 fractional bits.
  const int64_t xScale = ref.refWidth == state->FrameWidth
                             ? 16384
                             : ((int64_t(ref.refWidth) << 14) + (state->FrameWidth >> 1)) / state->FrameWidth;
  const int64_t yScale = ref.refHeight == state->FrameHeight
                             ? 16384
                             : ((int64_t(ref.refHeight) << 14) + (state->FrameHeight >> 1)) / state->FrameHeight;
  const int32_t xStep = int32_t((xScale + 8) >> 4), yStep = int32_t((yScale + 8) >> 4);
  const int32_t mvRow = int16_t(uint32_t(mv) & 0xffffu), mvCol = int16_t(uint32_t(mv) >> 16);
  const int64_t origX = (int64_t(x) << 4) + ((2 * mvCol) >> subX) + 8;
  const int64_t origY = (int64_t(y) << 4) + ((2 * mvRow) >> subY) + 8;
  const int32_t startX = int32_t(Round2Signed(origX * xScale - (int64_t(8) << 14), 8) + 32);
  const int32_t startY = int32_t(Round2Signed(origY * yScale - (int64_t(8) << 14), 8) + 32);
  const int32_t x0 = startX >> 10, y0 = startY >> 10;

  // Whole-sample positions of a single unscaled prediction: a copy (the
  // phase-0 taps are 128 at the centre, which both roundings undo exactly).
  if (!isCompound && xStep == 1024 && yStep == 1024 && ((startX | startY) & 0x3C0) == 0) {
    if (x0 >= 0 && y0 >= 0 && x0 + w <= ref.width && y0 + h <= ref.height) {
      for (int32_t r = 0; r < h; ++r) {
        const uint16_t* s = ref.samples + ptrdiff_t(y0 + r) * ref.stride + x0;
        int16_t* o = out + ptrdiff_t(r) * w;
        for (int32_t c = 0; c < w; ++c) o[c] = int16_t(s[c]);
      }
    } else {
      for (int32_t r = 0; r < h; ++r) {
        const uint16_t* s = ref.samples + ptrdiff_t(Clip3(0, lastY, y0 + r)) * ref.stride;
        int16_t* o = out + ptrdiff_t(r) * w;
        for (int32_t c = 0; c < w; ++c) o[c] = int16_t(s[Clip3(0, lastX, x0 + c)]);
      }
    }
    return;
  }

  // AV1 spec 7.11.3.2: InterRound0, InterRound1 and the post shift.
  const int32_t round0 = bitDepth == 12 ? 5 : 3;
  const int32_t round1 = isCompound ? 7 : (bitDepth == 12 ? 9 : 11);
  const int32_t postShift = (bitDepth == 12 ? 9 : 11) - round1;
  const Av1BlockInfo& b = state->block;
  const int32_t fxIndex = FilterIndex(b.interp_filter[1], w), fyIndex = FilterIndex(b.interp_filter[0], h);

  if (xStep == 1024 && yStep == 1024 && w >= 8 && x0 >= 3 && x0 + w + 4 <= ref.width && y0 >= 3 &&
      y0 + h + 4 <= ref.height) {
    Av1Convolve8(ref.samples + ptrdiff_t(y0) * ref.stride + x0, ref.stride, out, w, h,
                 Subpel_Filters[fxIndex][(startX >> 6) & 15], Subpel_Filters[fyIndex][(startY >> 6) & 15], round0,
                 round1, postShift, isCompound, bitDepth);
    return;
  }

  // General form (AV1 spec 7.11.3.4): scaled steps or a filter window that
  // leaves the plane, every source position clamped to the plane.
  const int32_t intermediateHeight = (((h - 1) * yStep + 1023) >> 10) + 8;
  int16_t* inter = state->interScratch.intermediate;
  const int32_t add0 = 1 << (round0 - 1), add1 = 1 << (round1 - 1);
  for (int32_t r = 0; r < intermediateHeight; ++r) {
    const uint16_t* s = ref.samples + ptrdiff_t(Clip3(0, lastY, y0 + r - 3)) * ref.stride;
    int16_t* d = inter + ptrdiff_t(r) * w;
    for (int32_t c = 0; c < w; ++c) {
      const int32_t p = startX + c * xStep;
      const int16_t* f = Subpel_Filters[fxIndex][(p >> 6) & 15];
      const int32_t col = (p >> 10) - 3;
      int32_t sum = 0;
      if (col >= 0 && col + 7 <= lastX) {
        for (int32_t t = 0; t < 8; ++t) sum += f[t] * int32_t(s[col + t]);
      } else {
        for (int32_t t = 0; t < 8; ++t) sum += f[t] * int32_t(s[Clip3(0, lastX, col + t)]);
      }
      d[c] = Sat16((sum + add0) >> round0);
    }
  }
  for (int32_t r = 0; r < h; ++r) {
    const int32_t p = (startY & 1023) + r * yStep;
    const int16_t* f = Subpel_Filters[fyIndex][(p >> 6) & 15];
    const int16_t* rows[8];
    for (int32_t t = 0; t < 8; ++t) rows[t] = inter + ptrdiff_t(Clip3(0, intermediateHeight - 1, (p >> 10) + t)) * w;
    int16_t* o = out + ptrdiff_t(r) * w;
    for (int32_t c = 0; c < w; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < 8; ++t) sum += f[t] * int32_t(rows[t][c]);
      const int32_t v = (sum + add1) >> round1;
      o[c] = isCompound ? Sat16(v) : int16_t(Clip3(0, maxV, v));
    }
  }
}

void Av1PredictInter(Av1CodecState* state, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t ref0,
                     int32_t ref1, int32_t mv0, int32_t mv1) {
  if (w < 1 || w > 128 || h < 1 || h > 128 || plane < 0 || plane > 2) return;
  uint16_t* frame = state->frameBuffers[plane];
  const int32_t stride = state->planeStrides[plane];
  if (!frame || x < 0 || y < 0 || x + w > stride || y + h > state->planeRows[plane]) return;
  const int32_t bitDepth = state->seq.BitDepth;
  const int32_t maxV = (1 << bitDepth) - 1;
  const Av1BlockInfo& b = state->block;
  const bool isCompound = ref1 > 0;
  int16_t* pred0 = state->interScratch.pred[0];
  const int32_t slot0 = ref0 >= 1 && ref0 <= 7 ? state->ref_frame_idx[ref0 - 1] & 7 : 0;
  Av1BlockInterPrediction(state, slot0, plane, x, y, w, h, mv0, isCompound, pred0);
  uint16_t* dst = frame + ptrdiff_t(y) * stride + x;

  if (!isCompound) {
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) dst[ptrdiff_t(r) * stride + c] = uint16_t(pred0[r * w + c]);
  } else {
    int16_t* pred1 = state->interScratch.pred[1];
    const int32_t slot1 = ref1 <= 7 ? state->ref_frame_idx[ref1 - 1] & 7 : 0;
    Av1BlockInterPrediction(state, slot1, plane, x, y, w, h, mv1, true, pred1);
    // AV1 spec 7.11.3.15 and 7.11.3.1: Round2 by 1 + InterPostRound (4 at 8
    // and 10 bits, 2 at 12 bits) of the sum, or by 4 + InterPostRound of
    // the weighted sum, taken as a halving (or a shift by 4) and a Round2.
    const int32_t rnd = bitDepth == 12 ? 2 : 8, sh = bitDepth == 12 ? 2 : 4;
    const bool distance = b.compound_type == COMPOUND_DISTANCE;
    const int32_t fwd = b.FwdWeight, bck = b.BckWeight;
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) {
        const int32_t p0 = pred0[r * w + c], p1 = pred1[r * w + c];
        const int32_t v = distance ? (((p0 * fwd + p1 * bck) >> 4) + rnd) >> sh : (((p0 + p1) >> 1) + rnd) >> sh;
        dst[ptrdiff_t(r) * stride + c] = uint16_t(Clip3(0, maxV, v));
      }
    }
  }

  // Inter-intra (smooth weights only): the intra prediction of the same
  // block replaces the samples, then both are blended.
  if (!b.interintra || isCompound || w > 32 || h > 32) return;
  const int32_t log2W = Log2Exact(w), log2H = Log2Exact(h);
  if (log2W < 2 || log2H < 2) return;
  static constexpr int32_t kIntraMode[4] = {DC_PRED, V_PRED, H_PRED, SMOOTH_PRED};
  const int32_t mode = uint32_t(b.interintra_mode) < 4 ? b.interintra_mode : II_DC_PRED;
  const int32_t ssx = plane ? state->seq.subsampling_x : 0, ssy = plane ? state->seq.subsampling_y : 0;
  Av1IntraPredParams p;
  velmo::memset(&p, 0, sizeof(p));
  p.plane = frame;
  p.stride = stride;
  p.bitDepth = bitDepth;
  p.maxX = ((state->MiCols * 4) >> ssx) - 1;
  p.maxY = ((state->MiRows * 4) >> ssy) - 1;
  p.x = x;
  p.y = y;
  p.log2W = log2W;
  p.log2H = log2H;
  p.mode = kIntraMode[mode];
  // An inter-intra block has no angle delta and no filter intra (AV1 spec
  // 5.11.28), so the edge filter and its type never come into play.
  p.angleDelta = 0;
  p.haveLeft = (plane ? b.AvailLChroma : b.AvailL) != 0;
  p.haveAbove = (plane ? b.AvailUChroma : b.AvailU) != 0;
  p.enableIntraEdgeFilter = state->seq.enable_intra_edge_filter != 0;
  Av1PredictIntra(p);
  const int32_t sizeScale = 64 / (w > h ? w : h);
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      int32_t m = 32;
      if (mode == II_V_PRED)
        m = kInterIntraSmoothWeights[Clip3(0, 63, i * sizeScale)];
      else if (mode == II_H_PRED)
        m = kInterIntraSmoothWeights[Clip3(0, 63, j * sizeScale)];
      else if (mode == II_SMOOTH_PRED)
        m = kInterIntraSmoothWeights[Clip3(0, 63, (i < j ? i : j) * sizeScale)];
      uint16_t& s = dst[ptrdiff_t(i) * stride + j];
      s = uint16_t((m * int32_t(s) + (64 - m) * pred0[i * w + j] + 32) >> 6);
    }
  }
}

}  // namespace velmo
