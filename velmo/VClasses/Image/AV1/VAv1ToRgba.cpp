#include "VAv1ToRgba.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include "VAv1Decoder.h"
#include "VAv1State.h"
#include "VImageLimits.h"
#include "VOsLayer.h"
#include "VWorkerPool.h"

namespace velmo {

namespace {

#ifdef VELMO_TEST_HOOKS
constinit int32_t gRgbaPath = 0;
int32_t RgbaPath() { return __atomic_load_n(&gRgbaPath, __ATOMIC_RELAXED); }
#else
constexpr int32_t RgbaPath() { return 0; }
#endif

// Pictures from this size on are worth splitting over a pool.
constexpr uint64_t kParallelPixels = 76800;
constexpr uint32_t kMaxSide = 65536;

// matrix_coefficients codes (AV1 spec 6.4.2, color_config semantics).
constexpr int32_t kMcIdentity = 0;
constexpr int32_t kMcBt709 = 1;
constexpr int32_t kMcBt2020Ncl = 9;
constexpr int32_t kMcBt2020Cl = 10;

// Colour-difference weights in Q14 (x 16384) of the three matrices, derived
// from each standard's luma coefficients by tools/gen_yuv_weights.py.
struct Weights {
  int32_t crR, cbG, crG, cbB;
};
#include "VAv1RgbaWeights.inc"

inline int32_t Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int32_t(v); }

// (v + 8192) >> 14 rounding half away from zero. Negative results clamp to
// 0 afterwards either way.
inline int64_t Round14(int64_t v) { return v >= 0 ? (v + 8192) >> 14 : -((8192 - v) >> 14); }

inline int32_t ClampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// One sample of a monochrome picture or an identity plane scaled to 8 bits.
inline int32_t ScaleSample(const Av1RgbaJob& j, int32_t c) {
  if (j.fullRange) {
    if (j.bitDepth == 8) return c;
    return Clamp255((int64_t(c) * 255 + j.maxValue / 2) / j.maxValue);
  }
  return Clamp255((int64_t(c - j.lumaBlack) * 255 + j.lumaSpan / 2) / j.lumaSpan);
}

// The colour step of the 8-bit full-range forms: Y on the Q14 scale plus the
// weighted centred chroma, rounded and saturated.
// (64-bit: a sample above 8 bits in an 8-bit picture stays defined.)
inline void Put8(uint8_t* o, int64_t y, int64_t cb, int64_t cr, const Av1RgbaJob& j) {
  const int64_t yq = y * 16384;
  o[0] = uint8_t(Clamp255((yq + j.crR * cr + 8192) >> 14));
  o[1] = uint8_t(Clamp255((yq + j.cbG * cb + j.crG * cr + 8192) >> 14));
  o[2] = uint8_t(Clamp255((yq + j.cbB * cb + 8192) >> 14));
  o[3] = 255;
}

void ConvertMonochrome(const Av1RgbaJob& j) {
  for (int32_t y = 0; y < j.height; y++) {
    const uint16_t* src = j.planes[0] + int64_t(y) * j.lumaStride;
    uint8_t* o = j.out + int64_t(y) * j.width * 4;
    for (int32_t x = 0; x < j.width; x++, o += 4) {
      const uint8_t v = uint8_t(ScaleSample(j, src[x]));
      o[0] = o[1] = o[2] = v;
      o[3] = 255;
    }
  }
}

void ConvertIdentity(const Av1RgbaJob& j) {
  for (int32_t y = 0; y < j.height; y++) {
    const uint16_t* src = j.planes[0] + int64_t(y) * j.lumaStride;
    uint8_t* o = j.out + int64_t(y) * j.width * 4;
    for (int32_t x = 0; x < j.width; x++, o += 4) {
      const int32_t u = int32_t(Av1SampleChroma(j.planes[1], j.chromaWidth, j.chromaHeight, j.chromaStride, x, y,
                                                j.width, j.height, j.subsamplingX, j.subsamplingY,
                                                j.chromaSamplePosition));
      const int32_t v = int32_t(Av1SampleChroma(j.planes[2], j.chromaWidth, j.chromaHeight, j.chromaStride, x, y,
                                                j.width, j.height, j.subsamplingX, j.subsamplingY,
                                                j.chromaSamplePosition));
      o[0] = uint8_t(ScaleSample(j, v));
      o[1] = uint8_t(ScaleSample(j, src[x]));
      o[2] = uint8_t(ScaleSample(j, u));
      o[3] = 255;
    }
  }
}

// 8-bit full-range 4:4:4 with chroma planes covering the picture: no
// sampling, the general arithmetic.
void Convert444(const Av1RgbaJob& j) {
  for (int32_t y = 0; y < j.height; y++) {
    const uint16_t* ys = j.planes[0] + int64_t(y) * j.lumaStride;
    const uint16_t* us = j.planes[1] + int64_t(y) * j.chromaStride;
    const uint16_t* vs = j.planes[2] + int64_t(y) * j.chromaStride;
    uint8_t* o = j.out + int64_t(y) * j.width * 4;
    for (int32_t x = 0; x < j.width; x++, o += 4) Put8(o, ys[x], int32_t(us[x]) - 128, int32_t(vs[x]) - 128, j);
  }
}

namespace sse2 {
#define VELMO_RGBA_SSSE3 0
#define VELMO_RGBA_TARGET
#include "VAv1ToRgba420.inc"
#undef VELMO_RGBA_TARGET
#undef VELMO_RGBA_SSSE3
}  // namespace sse2

// Compiled for SSSE3 function by function (GCC and clang alike), called only
// where the processor has it.
namespace ssse3 {
#define VELMO_RGBA_SSSE3 1
#define VELMO_RGBA_TARGET __attribute__((target("ssse3")))
#include "VAv1ToRgba420.inc"
#undef VELMO_RGBA_TARGET
#undef VELMO_RGBA_SSSE3
}  // namespace ssse3

using SpanFn = int32_t (*)(const Av1RgbaJob&, const uint16_t*, const uint16_t*, const uint16_t*, const uint16_t*,
                           const uint16_t*, uint8_t*);

}  // namespace

uint32_t Av1SampleChroma(const uint16_t* c, int32_t pw, int32_t ph, int32_t stride, int32_t x, int32_t y,
                         int32_t lumaWidth, int32_t lumaHeight, int32_t ssx, int32_t ssy, int32_t csp) {
  const bool oddLastColumn = (lumaWidth & 1) && x == lumaWidth - 1;
  if (!ssx && !ssy) return c[int64_t(ClampIndex(y, ph)) * stride + ClampIndex(x, pw)];
  if (ssx && !ssy) {
    const uint16_t* row = c + int64_t(ClampIndex(y, ph)) * stride;
    if (oddLastColumn) return row[pw - 1];
    if (csp == 2) {  // CSP_COLOCATED
      if (!(x & 1)) return row[ClampIndex(x >> 1, pw)];
      return (uint32_t(row[ClampIndex(x >> 1, pw)]) + row[ClampIndex((x >> 1) + 1, pw)] + 1) >> 1;
    }
    const int32_t k = (x - 1) >> 1;
    const uint32_t a = row[ClampIndex(k, pw)], b = row[ClampIndex(k + 1, pw)];
    return (x & 1) ? (3 * a + b + 2) >> 2 : (a + 3 * b + 2) >> 2;
  }
  // 4:2:0 (and, clamped alike, the unused 4:4:0 form): 2 x 2 bilinear in
  // quarters.
  int32_t g, t, r, u;
  if (csp == 1 || csp == 2) {  // horizontally co-sited
    g = x >> 1;
    t = (x & 1) ? 2 : 4;
  } else {
    g = (x - 1) >> 1;
    t = (x & 1) ? 3 : 1;
  }
  if (csp == 2) {  // vertically co-sited
    r = y >> 1;
    u = (y & 1) ? 2 : 4;
  } else {
    r = (y - 1) >> 1;
    u = (y & 1) ? 3 : 1;
  }
  if (oddLastColumn) {
    g = pw - 1;
    t = 4;
  }
  const uint16_t* r0 = c + int64_t(ClampIndex(r, ph)) * stride;
  const uint16_t* r1 = c + int64_t(ClampIndex(r + 1, ph)) * stride;
  const int32_t g0 = ClampIndex(g, pw), g1 = ClampIndex(g + 1, pw);
  const uint32_t top = uint32_t(r0[g1]) * uint32_t(4 - t) + uint32_t(r0[g0]) * uint32_t(t);
  const uint32_t bottom = uint32_t(r1[g1]) * uint32_t(4 - t) + uint32_t(r1[g0]) * uint32_t(t);
  return (bottom * uint32_t(4 - u) + top * uint32_t(u) + 8) >> 4;
}

void Av1ConvertRows(void* user, int32_t begin, int32_t end) {
  const Av1RgbaJob& j = *static_cast<const Av1RgbaJob*>(user);
  const bool full8 = j.fullRange && j.bitDepth == 8;
  for (int32_t y = begin; y < end; y++) {
    const uint16_t* ys = j.planes[0] + int64_t(y) * j.lumaStride;
    uint8_t* o = j.out + int64_t(y) * j.width * 4;
    for (int32_t x = 0; x < j.width; x++, o += 4) {
      const int64_t cbS = Av1SampleChroma(j.planes[1], j.chromaWidth, j.chromaHeight, j.chromaStride, x, y,
                                          j.width, j.height, j.subsamplingX, j.subsamplingY,
                                          j.chromaSamplePosition);
      const int64_t crS = Av1SampleChroma(j.planes[2], j.chromaWidth, j.chromaHeight, j.chromaStride, x, y,
                                          j.width, j.height, j.subsamplingX, j.subsamplingY,
                                          j.chromaSamplePosition);
      const int64_t Y = ys[x];
      int64_t yq, cb, cr;
      if (full8) {
        yq = Y * 16384;
        cb = cbS - 128;
        cr = crS - 128;
      } else if (j.fullRange) {
        yq = (Y * 255 * 16384 + j.maxValue / 2) / j.maxValue;
        cb = (cbS - j.chromaZero) * 255 / j.maxValue;
        cr = (crS - j.chromaZero) * 255 / j.maxValue;
      } else {
        // The chroma terms are truncated to whole 8-bit steps, the luma
        // term is rounded.
        yq = ((Y - j.lumaBlack) * 255 * 16384 + j.lumaSpan / 2) / j.lumaSpan;
        cb = (cbS - j.chromaZero) * 255 / j.chromaSpan;
        cr = (crS - j.chromaZero) * 255 / j.chromaSpan;
      }
      o[0] = uint8_t(Clamp255(Round14(yq + j.crR * cr)));
      o[1] = uint8_t(Clamp255(Round14(yq + j.cbG * cb + j.crG * cr)));
      o[2] = uint8_t(Clamp255(Round14(yq + j.cbB * cb)));
      o[3] = 255;
    }
  }
}

// Per luma row: the two chroma rows that the row lies between are blended
// 3:1 toward the nearer one (B = 3 near + far, at most 1020); then each
// chroma column pair (k, k + 1) yields luma pixels 2k + 1 and 2k + 2 as
// 3 B[k] + B[k + 1] and B[k] + 3 B[k + 1]; pixels 0 and width - 1 take
// 4 B[0] and 4 B[last]. (sum + 8) >> 4 is then exactly the general path's
// 9-3-3-1 value for chroma sample position 0.
void Av1Convert420Rows(void* user, int32_t begin, int32_t end) {
  const Av1RgbaJob& j = *static_cast<const Av1RgbaJob*>(user);
  const int32_t cw = j.chromaWidth;
  // SSSE3's rounding multiply where the processor has it; the x86-64
  // baseline otherwise (or when a test asks for it).
  const int32_t path = RgbaPath();
  const SpanFn span = path == 2                                           ? nullptr
                      : path != 3 && CpuHasFeature(CpuFeature_SSSE3) ? ssse3::Span420
                                                                     : sse2::Span420;
  for (int32_t y = begin; y < end; y++) {
    // Row pair and weights as in Av1SampleChroma: near row r + 1 for even
    // y (u = 1), near row r for odd y (u = 3), r = (y - 1) >> 1.
    const int32_t r = (y - 1) >> 1;
    const int32_t nearRow = ClampIndex((y & 1) ? r : r + 1, j.chromaHeight);
    const int32_t farRow = ClampIndex((y & 1) ? r + 1 : r, j.chromaHeight);
    const uint16_t* un = j.planes[1] + int64_t(nearRow) * j.chromaStride;
    const uint16_t* uf = j.planes[1] + int64_t(farRow) * j.chromaStride;
    const uint16_t* vn = j.planes[2] + int64_t(nearRow) * j.chromaStride;
    const uint16_t* vf = j.planes[2] + int64_t(farRow) * j.chromaStride;
    const uint16_t* ys = j.planes[0] + int64_t(y) * j.lumaStride;
    uint8_t* o = j.out + int64_t(y) * j.width * 4;

    auto bu = [&](int32_t k) { return 3 * int32_t(un[k]) + int32_t(uf[k]); };
    auto bv = [&](int32_t k) { return 3 * int32_t(vn[k]) + int32_t(vf[k]); };
    Put8(o, ys[0], ((4 * bu(0) + 8) >> 4) - 128, ((4 * bv(0) + 8) >> 4) - 128, j);

    int32_t c = span ? span(j, un, uf, vn, vf, ys, o) : 0;  // the columns done in SIMD steps
    for (; c + 1 < cw; c++) {
      const int32_t u0 = bu(c), u1 = bu(c + 1), v0 = bv(c), v1 = bv(c + 1);
      const int32_t x = 2 * c + 1;
      Put8(o + x * 4, ys[x], ((3 * u0 + u1 + 8) >> 4) - 128, ((3 * v0 + v1 + 8) >> 4) - 128, j);
      Put8(o + x * 4 + 4, ys[x + 1], ((u0 + 3 * u1 + 8) >> 4) - 128, ((v0 + 3 * v1 + 8) >> 4) - 128, j);
    }
    const int32_t last = j.width - 1;
    Put8(o + last * 4, ys[last], ((4 * bu(cw - 1) + 8) >> 4) - 128, ((4 * bv(cw - 1) + 8) >> 4) - 128, j);
  }
}

namespace {

// The plane holds stride x (height - 1) + width samples.
bool PlaneFits(const VBytes& plane, int32_t width, int32_t height, int32_t stride) {
  if (width <= 0 || height <= 0 || stride < width) return false;
  const uint64_t samples = uint64_t(stride) * uint64_t(height - 1) + uint64_t(width);
  return samples <= plane.Size() / 2;
}

}  // namespace

bool Av1ConvertToRgba(const Av1Picture& pic, VBytes& rgba, int32_t matrixCoefficients, int32_t fullRange,
                      VWorkerPool* pool) {
  const uint32_t w = pic.width, h = pic.height;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
  const uint64_t pixels = uint64_t(w) * h;
  if (pixels > ImagePixelCap(kAv1MaxPixels) || pixels * 4 > 0x7fffffffu) return false;
  if (pic.bitDepth != 8 && pic.bitDepth != 10 && pic.bitDepth != 12) return false;
  // The luma plane must cover the picture: every luma sample is read.
  if (pic.planes[0].IsEmpty() || pic.planeWidth[0] < int32_t(w) || pic.planeHeight[0] < int32_t(h) ||
      !PlaneFits(pic.planes[0], pic.planeWidth[0], pic.planeHeight[0], pic.planeStride[0]))
    return false;

  const int32_t mc = matrixCoefficients < 0 ? pic.matrixCoefficients : matrixCoefficients;
  const int32_t full = fullRange < 0 ? (pic.fullRange ? 1 : 0) : (fullRange ? 1 : 0);

  const uint32_t size = uint32_t(pixels * 4);
  if (rgba.Size() != size || __atomic_load_n(&rgba.Header()->refCount, __ATOMIC_ACQUIRE) > 1) {
    VBytes fresh(size, false);
    if (fresh.Size() != size) return false;
    rgba = static_cast<VBytes&&>(fresh);
  }

  const int32_t s = pic.bitDepth - 8;
  Av1RgbaJob job;
  job.planes[0] = reinterpret_cast<const uint16_t*>(pic.planes[0].Data());
  job.planes[1] = reinterpret_cast<const uint16_t*>(pic.planes[1].Data());
  job.planes[2] = reinterpret_cast<const uint16_t*>(pic.planes[2].Data());
  job.lumaStride = pic.planeStride[0];
  job.chromaWidth = pic.planeWidth[1];
  job.chromaHeight = pic.planeHeight[1];
  job.chromaStride = pic.planeStride[1];
  job.width = int32_t(w);
  job.height = int32_t(h);
  job.subsamplingX = pic.monochrome ? 0 : pic.subsamplingX ? 1 : 0;
  job.subsamplingY = pic.monochrome ? 0 : pic.subsamplingY ? 1 : 0;
  job.chromaSamplePosition = pic.chromaSamplePosition;
  job.out = rgba.Data();
  job.bitDepth = pic.bitDepth;
  job.fullRange = full;
  job.maxValue = (1 << pic.bitDepth) - 1;
  job.lumaBlack = 16 << s;
  job.lumaSpan = 219 << s;
  job.chromaSpan = 224 << s;
  job.chromaZero = 1 << (pic.bitDepth - 1);
  const Weights& wt = mc == kMcBt709 ? kBt709 : (mc == kMcBt2020Ncl || mc == kMcBt2020Cl) ? kBt2020 : kBt601;
  job.crR = wt.crR;
  job.cbG = wt.cbG;
  job.crG = wt.crG;
  job.cbB = wt.cbB;

  if (pic.monochrome) {
    ConvertMonochrome(job);
    return true;
  }
  // Both chroma planes are read with plane 1's geometry.
  if (!PlaneFits(pic.planes[1], job.chromaWidth, job.chromaHeight, job.chromaStride) ||
      !PlaneFits(pic.planes[2], job.chromaWidth, job.chromaHeight, job.chromaStride))
    return false;
  if (mc == kMcIdentity) {
    ConvertIdentity(job);
    return true;
  }

  const bool full8 = full && pic.bitDepth == 8 && RgbaPath() != 1;
  if (full8 && !job.subsamplingX && !job.subsamplingY && job.chromaWidth >= job.width &&
      job.chromaHeight >= job.height) {
    Convert444(job);
    return true;
  }
  VWorkerPool::ChunkFn rows = Av1ConvertRows;
  if (full8 && job.subsamplingX && job.subsamplingY && job.chromaSamplePosition == 0 && job.chromaWidth > 1 &&
      job.chromaHeight > 0 && !(w & 1) && job.chromaWidth == int32_t(w / 2))
    rows = Av1Convert420Rows;
  const int32_t threads = VWorkerPool::ThreadCount();
  if (pool && pixels >= kParallelPixels && threads > 1) {
    const int32_t chunk = int32_t(h) / (2 * threads);
    pool->ParallelFor(int32_t(h), chunk < 16 ? 16 : chunk, rows, &job);
  } else {
    rows(&job, 0, int32_t(h));
  }
  return true;
}

bool Av1ToRgba(const Av1Picture& picture, VBytes& rgba, int32_t matrixCoefficients, int32_t fullRange) {
  return Av1ConvertToRgba(picture, rgba, matrixCoefficients, fullRange, nullptr);
}

void AvifUnpremultiply(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; i++, p += 4) {
    const uint32_t a = p[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; c++) {
      const uint32_t v = (uint32_t(p[c]) * 255 + a / 2) / a;
      p[c] = uint8_t(v > 255 ? 255 : v);
    }
  }
}

bool AvifMergeAlpha(VBytes& rgba, uint32_t width, uint32_t height, const VBytes& alpha, uint32_t alphaWidth,
                    uint32_t alphaHeight, bool premultiplied) {
  const uint64_t pixels = uint64_t(width) * height;
  if (pixels * 4 > rgba.Size() || uint64_t(alphaWidth) * alphaHeight * 4 > alpha.Size()) return false;
  if (pixels == 0) return true;
  if (!rgba.Unshare()) return false;
  const uint32_t cols = width < alphaWidth ? width : alphaWidth;
  const uint32_t rows = height < alphaHeight ? height : alphaHeight;
  uint8_t* out = rgba.Data();
  const uint8_t* a = alpha.Data();
  for (uint32_t y = 0; y < rows; y++) {
    uint8_t* o = out + uint64_t(y) * width * 4 + 3;
    const uint8_t* s = a + uint64_t(y) * alphaWidth * 4;
    for (uint32_t x = 0; x < cols; x++) o[uint64_t(x) * 4] = s[uint64_t(x) * 4];
  }
  if (premultiplied) AvifUnpremultiply(out, size_t(pixels));
  return true;
}

#ifdef VELMO_TEST_HOOKS
void Av1TestSetRgbaPath(int32_t mode) { __atomic_store_n(&gRgbaPath, mode, __ATOMIC_RELAXED); }
#endif

}  // namespace velmo
