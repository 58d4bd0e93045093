// Lossy WebP files: one VP8 key frame (RFC 6386) in RIFF/WEBP, with an
// "ALPH" chunk in the extended layout when some pixel is not opaque.
//
// The encoder is deliberately plain: DC prediction for every macroblock, one
// token partition, no segments, no skip flags, the default token
// probabilities. It rebuilds every macroblock exactly as a decoder does
// before loop filtering, so later predictions read the decoder's pixels.
#include "VByteReader.h"
#include "VRuntime.h"
#include "VVp8Encoder.h"
#include "VVp8Tables.h"
#include "VWebpEncode.h"

namespace velmo {

namespace {

constexpr int kMaxSide = 16383;  // the 14-bit size field of the frame header
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr uint64_t kMaxFile = uint64_t(1) << 30;
constexpr uint32_t kMaxFirstPartition = 1u << 19;  // first_part_size has 19 bits
constexpr uint32_t kFirstBuffer = 4096;

inline uint8_t Clamp255(int x) { return uint8_t(x < 0 ? 0 : (x > 255 ? 255 : x)); }

void AppendByte(Vp8BoolEncoder* e, uint8_t byte) {
  if (e->count == e->buffer.Size()) {
    const uint64_t size = e->buffer.Size();
    if (size == 0 || size * 2 > kMaxFile) {
      e->ok = false;
      return;
    }
    VBytes bigger(uint32_t(size * 2), false);
    if (bigger.Size() != size * 2) {
      e->ok = false;
      return;
    }
    velmo::memcpy(bigger.Data(), e->buffer.Data(), e->count);
    e->buffer.Swap(bigger);
  }
  e->buffer.Data()[e->count++] = byte;
}

// A carry out of `low` ripples into the bytes already written (RFC 6386
// section 7.3, add_one_to_output); it stops at the start of the buffer.
void PropagateCarry(Vp8BoolEncoder* e) {
  uint8_t* d = e->buffer.Data();
  for (uint32_t i = e->count; i > 0; --i) {
    if (d[i - 1] != 0xFF) {
      ++d[i - 1];
      return;
    }
    d[i - 1] = 0;
  }
}

// Rows of frequencies in the token coder: 11 node probabilities per
// (band, context).
inline const uint8_t* NodeProbs(const uint8_t* probs, int scanPos, int ctx) {
  return probs + (kVp8CoeffBands[scanPos] * 3 + ctx) * 11;
}

void PutExtraBits(Vp8BoolEncoder* e, const uint8_t* pcat, int bits, int value) {
  for (int b = bits - 1, k = 0; b >= 0; --b, ++k) Vp8PutBool(e, pcat[k], (value >> b) & 1);
}

// ---------------------------------------------------------------------------
// The frame.

struct LossyFrame {
  int width = 0, height = 0;
  int mbCols = 0, mbRows = 0;
  int lumaStride = 0, chromaStride = 0;
  int16_t y1Ac = 0, y2Dc = 0, y2Ac = 0, uvDc = 0, uvAc = 0;
  Vp8QuantStep qY1Ac, qY2Dc, qY2Ac, qUvDc, qUvAc;
  // Each plane holds the source until its macroblock is coded, then what a
  // decoder rebuilds there: a macroblock reads only its own source pixels,
  // and predicts only from macroblocks already rebuilt.
  VBytes planeY, planeU, planeV, aboveCtx, scratch;
};

// BT.601 in studio range, 16-bit fixed point; the padding repeats the last
// column and row.
inline uint8_t LumaOf(const uint8_t* p) {
  return uint8_t(((16839 * p[0] + 33059 * p[1] + 6420 * p[2] + 32768) >> 16) + 16);
}
// Per-pixel chroma before the bias; arithmetic shifts, so negative sums round
// toward minus infinity.
inline int UOf(const uint8_t* p) { return (-9719 * p[0] - 19081 * p[1] + 28800 * p[2] + 32768) >> 16; }
inline int VOf(const uint8_t* p) { return (28800 * p[0] - 24116 * p[1] - 4684 * p[2] + 32768) >> 16; }

// Converts the rows of one macroblock row (luma rows 16 mbY .. 16 mbY + 15,
// chroma rows 8 mbY .. 8 mbY + 7) just before that row is coded, while the
// rows are still in cache. A row below the picture copies the row above it,
// which is always in the same macroblock row: a macroblock row starts
// inside the picture.
void ConvertRows(const uint8_t* rgba, LossyFrame& f, int mbY) {
  uint8_t* Y = f.planeY.Data();
  for (int y = 16 * mbY; y < 16 * mbY + 16; ++y) {
    uint8_t* out = Y + int64_t(y) * f.lumaStride;
    if (y >= f.height) {
      velmo::memcpy(out, out - f.lumaStride, size_t(f.lumaStride));
      continue;
    }
    const uint8_t* row = rgba + int64_t(y) * f.width * 4;
    for (int x = 0; x < f.width; ++x) out[x] = LumaOf(row + 4 * x);
    velmo::memset(out + f.width, out[f.width - 1], size_t(f.lumaStride - f.width));
  }
  uint8_t* U = f.planeU.Data();
  uint8_t* V = f.planeV.Data();
  const int pairs = f.width / 2;  // chroma columns whose two pixels both exist
  for (int cy = 8 * mbY; cy < 8 * mbY + 8; ++cy) {
    uint8_t* outU = U + int64_t(cy) * f.chromaStride;
    uint8_t* outV = V + int64_t(cy) * f.chromaStride;
    const int y0 = 2 * cy < f.height ? 2 * cy : f.height - 1;
    const int y1 = 2 * cy + 1 < f.height ? 2 * cy + 1 : f.height - 1;
    if (2 * cy > f.height && cy > 0) {
      // Both source rows are the last one, as for the row above.
      velmo::memcpy(outU, outU - f.chromaStride, size_t(f.chromaStride));
      velmo::memcpy(outV, outV - f.chromaStride, size_t(f.chromaStride));
      continue;
    }
    const uint8_t* r0 = rgba + int64_t(y0) * f.width * 4;
    const uint8_t* r1 = rgba + int64_t(y1) * f.width * 4;
    int cx = 0;
    for (; cx < pairs; ++cx) {
      const uint8_t *a = r0 + 8 * cx, *b = r1 + 8 * cx;
      const int su = UOf(a) + UOf(a + 4) + UOf(b) + UOf(b + 4);
      const int sv = VOf(a) + VOf(a + 4) + VOf(b) + VOf(b + 4);
      outU[cx] = Clamp255((su + 512 + 2) >> 2);
      outV[cx] = Clamp255((sv + 512 + 2) >> 2);
    }
    // An odd last column pairs the last pixel with itself; beyond it every
    // sample repeats that column.
    if (cx < f.chromaStride) {
      const int last = f.width - 1;
      const uint8_t *a = r0 + 4 * (2 * cx < f.width ? 2 * cx : last), *b = r1 + 4 * (2 * cx < f.width ? 2 * cx : last);
      const uint8_t *a2 = r0 + 4 * last, *b2 = r1 + 4 * last;
      const int su = UOf(a) + UOf(a2) + UOf(b) + UOf(b2);
      const int sv = VOf(a) + VOf(a2) + VOf(b) + VOf(b2);
      const uint8_t u = Clamp255((su + 512 + 2) >> 2), v = Clamp255((sv + 512 + 2) >> 2);
      velmo::memset(outU + cx, u, size_t(f.chromaStride - cx));
      velmo::memset(outV + cx, v, size_t(f.chromaStride - cx));
    }
  }
}

// DC prediction (RFC 6386 section 12.2) of an n x n block at (x0, y0) of a
// rebuilt plane: shift is log2(n) + 1 with both neighbours.
int PredictDc(const uint8_t* plane, int stride, int x0, int y0, int n, int shift) {
  int sum = 0, count = 0;
  if (y0 > 0) {
    const uint8_t* up = plane + int64_t(y0 - 1) * stride + x0;
    for (int i = 0; i < n; ++i) sum += up[i];
    ++count;
  }
  if (x0 > 0) {
    const uint8_t* left = plane + int64_t(y0) * stride + x0 - 1;
    for (int i = 0; i < n; ++i) sum += left[int64_t(i) * stride];
    ++count;
  }
  if (count == 0) return 128;
  const int s = count == 2 ? shift : shift - 1;
  return (sum + (1 << (s - 1))) >> s;
}

void Residual(const uint8_t* src, int stride, int pred, int16_t out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * r + c] = int16_t(src[int64_t(r) * stride + c] - pred);
}

void Rebuild(const int16_t dequant[16], int pred, uint8_t* dst, int stride) {
  bool dcOnly = true;
  for (int k = 1; k < 16 && dcOnly; ++k) dcOnly = dequant[k] == 0;
  if (dcOnly) {
    // The inverse DCT of a lone DC is (dc + 4) >> 3 everywhere (RFC 6386
    // section 14.3), so the block is one value.
    const uint8_t v = Clamp255(pred + ((dequant[0] + 4) >> 3));
    for (int r = 0; r < 4; ++r) {
      uint8_t* d = dst + int64_t(r) * stride;
      d[0] = d[1] = d[2] = d[3] = v;
    }
    return;
  }
  int16_t rebuilt[16];
  Vp8InverseDct(dequant, rebuilt);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dst[int64_t(r) * stride + c] = Clamp255(pred + rebuilt[4 * r + c]);
}

// Scratch layout (int16 values), 2048 bytes in all.
struct Scratch {
  int16_t coeffY[16][16];
  int16_t dcIn[16], y2Coeff[16], y2Level[16], y2Dequant[16], dcOut[16];
  int16_t residual[16], coeff[16], level[16], dequant[16];
};
static_assert(sizeof(Scratch) <= 2048, "scratch area");

// Left contexts: 0..3 luma rows, 4..5 U, 6..7 V, 8 Y2; the above contexts of a
// column use the same layout with columns in place of rows.
void EncodeMacroblock(LossyFrame& f, int mbX, int mbY, uint8_t* left, Vp8BoolEncoder* tokens) {
  Scratch& s = *reinterpret_cast<Scratch*>(f.scratch.Data());
  uint8_t* above = f.aboveCtx.Data() + 9 * mbX;
  const uint8_t* probY = kVp8DefaultCoeffProbs;
  const uint8_t* probY2 = kVp8DefaultCoeffProbs + 1 * 264;
  const uint8_t* probUv = kVp8DefaultCoeffProbs + 2 * 264;

  const int lx = 16 * mbX, ly = 16 * mbY;
  // All 16 luma residuals are taken before the first block is rebuilt.
  uint8_t* mbY16 = f.planeY.Data() + int64_t(ly) * f.lumaStride + lx;
  const int predY = PredictDc(f.planeY.Data(), f.lumaStride, lx, ly, 16, 5);

  for (int n = 0; n < 16; ++n) {
    const int i = n >> 2, j = n & 3;
    Residual(mbY16 + int64_t(4 * i) * f.lumaStride + 4 * j, f.lumaStride, predY, s.residual);
    Vp8ForwardDct(s.residual, s.coeffY[n]);
    s.dcIn[n] = s.coeffY[n][0];
  }
  Vp8ForwardWht(s.dcIn, s.y2Coeff);
  for (int k = 0; k < 16; ++k) {
    const Vp8QuantStep& q = k == 0 ? f.qY2Dc : f.qY2Ac;
    s.y2Level[k] = q.Level(s.y2Coeff[k]);
    s.y2Dequant[k] = int16_t(s.y2Level[k] * q.q);
  }
  const bool y2nz = Vp8PutBlockTokens(tokens, probY2, above[8] + left[8], 0, s.y2Level);
  above[8] = left[8] = y2nz;
  Vp8InverseWht(s.y2Dequant, s.dcOut);

  for (int n = 0; n < 16; ++n) {
    const int i = n >> 2, j = n & 3;
    s.level[0] = 0;
    s.dequant[0] = s.dcOut[n];
    for (int k = 1; k < 16; ++k) {
      s.level[k] = f.qY1Ac.Level(s.coeffY[n][k]);
      s.dequant[k] = int16_t(s.level[k] * f.y1Ac);
    }
    const bool nz = Vp8PutBlockTokens(tokens, probY, above[j] + left[i], 1, s.level);
    above[j] = left[i] = nz;
    Rebuild(s.dequant, predY, mbY16 + int64_t(4 * i) * f.lumaStride + 4 * j, f.lumaStride);
  }

  const int cx = 8 * mbX, cy = 8 * mbY;
  for (int plane = 0; plane < 2; ++plane) {
    // A chroma block is rebuilt over its own source after its residual.
    VBytes& rec = plane == 0 ? f.planeU : f.planeV;
    const int ctx = 4 + 2 * plane;
    const int pred = PredictDc(rec.Data(), f.chromaStride, cx, cy, 8, 4);
    for (int n = 0; n < 4; ++n) {
      const int i = n >> 1, j = n & 1;
      const int64_t at = int64_t(cy + 4 * i) * f.chromaStride + cx + 4 * j;
      Residual(rec.Data() + at, f.chromaStride, pred, s.residual);
      Vp8ForwardDct(s.residual, s.coeff);
      for (int k = 0; k < 16; ++k) {
        const Vp8QuantStep& q = k == 0 ? f.qUvDc : f.qUvAc;
        s.level[k] = q.Level(s.coeff[k]);
        s.dequant[k] = int16_t(s.level[k] * q.q);
      }
      const bool nz = Vp8PutBlockTokens(tokens, probUv, above[ctx + j] + left[ctx + i], 0, s.level);
      above[ctx + j] = left[ctx + i] = nz;
      Rebuild(s.dequant, pred, rec.Data() + at, f.chromaStride);
    }
  }
}

void WriteFrameHeader(Vp8BoolEncoder* e, int qIndex, int filterLevel) {
  Vp8PutBool(e, 128, 0);                // color_space
  Vp8PutBool(e, 128, 0);                // clamping_type
  Vp8PutBool(e, 128, 0);                // segmentation_enabled
  Vp8PutBool(e, 128, 0);                // filter_type: normal
  Vp8PutLiteral(e, uint32_t(filterLevel), 6);
  Vp8PutLiteral(e, 0, 3);               // sharpness_level
  Vp8PutBool(e, 128, 0);                // loop_filter_adj_enable
  Vp8PutLiteral(e, 0, 2);               // log2_nbr_of_dct_partitions
  Vp8PutLiteral(e, uint32_t(qIndex), 7);  // y_ac_qi
  for (int i = 0; i < 5; ++i) Vp8PutBool(e, 128, 0);  // no quantiser deltas
  Vp8PutBool(e, 128, 0);                // refresh_entropy_probs
  for (int i = 0; i < kVp8CoeffUpdateProbsCount; ++i) Vp8PutBool(e, kVp8CoeffUpdateProbs[i], 0);
  Vp8PutBool(e, 128, 0);                // mb_no_skip_coeff
}

bool AllOpaque(const uint8_t* rgba, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i)
    if (rgba[4 * i + 3] != 255) return false;
  return true;
}

bool CropPlane(const VBytes& plane, int stride, int w, int h, VBytes& out) {
  VBytes crop(uint32_t(int64_t(w) * h), false);
  if (crop.Size() != uint64_t(w) * uint64_t(h)) return false;
  for (int y = 0; y < h; ++y) velmo::memcpy(crop.Data() + int64_t(y) * w, plane.Data() + int64_t(y) * stride, size_t(w));
  out = static_cast<VBytes&&>(crop);
  return true;
}

}  // namespace

bool Vp8InitBoolEncoder(Vp8BoolEncoder* e) {
  e->buffer = VBytes(kFirstBuffer);
  e->count = 0;
  e->low = 0;
  e->range = 255;
  e->bitCount = -24;
  e->ok = e->buffer.Size() == kFirstBuffer;
  return e->ok;
}

void Vp8BoolEncoderCarry(Vp8BoolEncoder* e) { PropagateCarry(e); }

void Vp8BoolEncoderAppend(Vp8BoolEncoder* e, uint8_t byte) { AppendByte(e, byte); }

void Vp8PutLiteral(Vp8BoolEncoder* e, uint32_t value, int n) {
  for (int b = n - 1; b >= 0; --b) Vp8PutBool(e, 128, (value >> b) & 1);
}

void Vp8FlushBoolEncoder(Vp8BoolEncoder* e) {
  for (int i = 0; i < 32; ++i) Vp8PutBool(e, 128, 0);
}

bool Vp8PutBlockTokens(Vp8BoolEncoder* e, const uint8_t* probs, int context, int first, const int16_t levels[16]) {
  int last = -1;
  for (int p = 15; p >= first; --p) {
    if (levels[kVp8Zigzag[p]] != 0) {
      last = p;
      break;
    }
  }
  int ctx = context;
  bool prevZero = false;
  for (int p = first; p < 16; ++p) {
    const uint8_t* pr = NodeProbs(probs, p, ctx);
    if (p > last) {
      // A block never ends right after DCT_0, so no end-of-block branch can
      // follow a zero (only reachable at p == first).
      Vp8PutBool(e, pr[0], 0);
      return last >= 0;
    }
    if (!prevZero) Vp8PutBool(e, pr[0], 1);
    const int v = levels[kVp8Zigzag[p]];
    if (v == 0) {
      Vp8PutBool(e, pr[1], 0);
      prevZero = true;
      ctx = 0;
      continue;
    }
    Vp8PutBool(e, pr[1], 1);
    int m = v < 0 ? -v : v;
    if (m > 2048) m = 2048;
    if (m == 1) {
      Vp8PutBool(e, pr[2], 0);
    } else {
      Vp8PutBool(e, pr[2], 1);
      if (m <= 4) {
        Vp8PutBool(e, pr[3], 0);
        if (m == 2) {
          Vp8PutBool(e, pr[4], 0);
        } else {
          Vp8PutBool(e, pr[4], 1);
          Vp8PutBool(e, pr[5], m == 4);
        }
      } else {
        Vp8PutBool(e, pr[3], 1);
        if (m <= 10) {
          Vp8PutBool(e, pr[6], 0);
          if (m <= 6) {
            Vp8PutBool(e, pr[7], 0);
            PutExtraBits(e, kVp8Pcat1, 1, m - 5);
          } else {
            Vp8PutBool(e, pr[7], 1);
            PutExtraBits(e, kVp8Pcat2, 2, m - 7);
          }
        } else {
          Vp8PutBool(e, pr[6], 1);
          if (m <= 34) {
            Vp8PutBool(e, pr[8], 0);
            if (m <= 18) {
              Vp8PutBool(e, pr[9], 0);
              PutExtraBits(e, kVp8Pcat3, 3, m - 11);
            } else {
              Vp8PutBool(e, pr[9], 1);
              PutExtraBits(e, kVp8Pcat4, 4, m - 19);
            }
          } else {
            Vp8PutBool(e, pr[8], 1);
            if (m <= 66) {
              Vp8PutBool(e, pr[10], 0);
              PutExtraBits(e, kVp8Pcat5, 5, m - 35);
            } else {
              Vp8PutBool(e, pr[10], 1);
              PutExtraBits(e, kVp8Pcat6, 11, m - 67);
            }
          }
        }
      }
    }
    Vp8PutBool(e, 128, v < 0);
    prevZero = false;
    ctx = m == 1 ? 1 : 2;
  }
  return last >= 0;
}

void Vp8ForwardDct(const int16_t x[16], int16_t out[16]) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t* r = x + 4 * i;
    const int a = (r[0] + r[3]) * 8, b = (r[1] + r[2]) * 8;
    const int c = (r[1] - r[2]) * 8, d = (r[0] - r[3]) * 8;
    t[4 * i + 0] = a + b;
    t[4 * i + 2] = a - b;
    t[4 * i + 1] = (c * 2217 + d * 5352 + 14500) >> 12;
    t[4 * i + 3] = (d * 2217 - c * 5352 + 7500) >> 12;
  }
  for (int j = 0; j < 4; ++j) {
    const int a = t[j] + t[12 + j], b = t[4 + j] + t[8 + j];
    const int c = t[4 + j] - t[8 + j], d = t[j] - t[12 + j];
    out[j] = int16_t((a + b + 7) >> 4);
    out[8 + j] = int16_t((a - b + 7) >> 4);
    out[4 + j] = int16_t((c * 2217 + d * 5352 + 30000) >> 16);
    out[12 + j] = int16_t((d * 2217 - c * 5352 + 51000) >> 16);
  }
}

void Vp8ForwardWht(const int16_t x[16], int16_t out[16]) {
  // y = H x H^T with H's rows (1,1,1,1), (1,1,-1,-1), (1,-1,-1,1), (1,-1,1,-1),
  // then (4y + 4) >> 3.
  static const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int rows[4][4];  // rows[r][u] = sum over c of H[u][c] x[r][c]
  for (int r = 0; r < 4; ++r)
    for (int u = 0; u < 4; ++u) {
      int s = 0;
      for (int c = 0; c < 4; ++c) s += H[u][c] * x[4 * r + c];
      rows[r][u] = s;
    }
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) {
      int y = 0;
      for (int r = 0; r < 4; ++r) y += H[v][r] * rows[r][u];
      out[4 * v + u] = int16_t((4 * y + 4) >> 3);
    }
}

bool Vp8EncodeLossyWithPlanes(const uint8_t* rgba, int width, int height, int quality, VBytes& result,
                              Vp8Planes* rebuilt) {
  if (!rgba || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      int64_t(width) * height > kMaxPixels)
    return false;
  int qIndex;
  if (quality <= 0) {
    qIndex = 125;
    quality = 1;
  } else if (quality >= 101) {
    qIndex = 0;
    quality = 100;
  } else {
    qIndex = (12700 - 127 * quality) / 100;
  }
  const int filterLevel = (100 - quality) / 4;

  LossyFrame f;
  f.width = width;
  f.height = height;
  f.mbCols = (width + 15) / 16;
  f.mbRows = (height + 15) / 16;
  f.lumaStride = 16 * f.mbCols;
  f.chromaStride = 8 * f.mbCols;
  // The standard's dequantisation factors with every delta index 0.
  f.y1Ac = kVp8AcQLookup[qIndex];
  f.y2Dc = int16_t(2 * kVp8DcQLookup[qIndex]);
  const int y2Ac = kVp8AcQLookup[qIndex] * 155 / 100;
  f.y2Ac = int16_t(y2Ac < 8 ? 8 : y2Ac);
  f.uvDc = int16_t(kVp8DcQLookup[qIndex] > 132 ? 132 : kVp8DcQLookup[qIndex]);
  f.uvAc = kVp8AcQLookup[qIndex];
  f.qY1Ac.Set(f.y1Ac);
  f.qY2Dc.Set(f.y2Dc);
  f.qY2Ac.Set(f.y2Ac);
  f.qUvDc.Set(f.uvDc);
  f.qUvAc.Set(f.uvAc);

  const uint64_t lumaSize = uint64_t(f.lumaStride) * 16 * f.mbRows;
  const uint64_t chromaSize = uint64_t(f.chromaStride) * 8 * f.mbRows;
  if (lumaSize >= (uint64_t(1) << 32)) return false;
  struct Want {
    VBytes* buf;
    uint64_t size;
  };
  const Want wants[] = {{&f.planeY, lumaSize},   {&f.planeU, chromaSize},         {&f.planeV, chromaSize},
                        {&f.aboveCtx, uint64_t(9) * f.mbCols}, {&f.scratch, 2048}};
  for (const Want& w : wants) {
    // The planes are written in full before any read; only the contexts
    // and the scratch area start from zeros.
    const bool zero = w.buf == &f.aboveCtx || w.buf == &f.scratch;
    *w.buf = VBytes(uint32_t(w.size), zero);
    if (w.buf->Size() != w.size) return false;
  }

  Vp8BoolEncoder first, tokens;
  if (!Vp8InitBoolEncoder(&first) || !Vp8InitBoolEncoder(&tokens)) return false;
  WriteFrameHeader(&first, qIndex, filterLevel);
  for (int mbY = 0; mbY < f.mbRows; ++mbY) {
    ConvertRows(rgba, f, mbY);
    uint8_t left[9] = {0};
    for (int mbX = 0; mbX < f.mbCols; ++mbX) {
      // intra_y_mode DC_PRED on kf_ymode_tree, intra_uv_mode DC_PRED.
      Vp8PutBool(&first, 145, 1);
      Vp8PutBool(&first, 156, 0);
      Vp8PutBool(&first, 163, 0);
      Vp8PutBool(&first, 142, 0);
      EncodeMacroblock(f, mbX, mbY, left, &tokens);
    }
  }
  Vp8FlushBoolEncoder(&first);
  Vp8FlushBoolEncoder(&tokens);
  if (!first.ok || !tokens.ok || first.count >= kMaxFirstPartition) return false;
  const uint64_t p1 = first.count, p2 = tokens.count;
  const uint64_t vp8Size = 10 + p1 + p2;

  const int64_t pixels = int64_t(width) * height;
  VBytes alpha;
  const bool extended = !AllOpaque(rgba, pixels);
  if (extended && !AlphEncode(rgba, width, height, alpha)) return false;
  const uint64_t alphaSize = alpha.Size();
  const uint64_t total = extended ? 46 + alphaSize + (alphaSize & 1) + vp8Size + (vp8Size & 1)
                                  : 20 + vp8Size + (vp8Size & 1);
  if (total > kMaxFile) return false;

  Vp8Planes planes;
  if (rebuilt) {
    planes.width = width;
    planes.height = height;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    if (!CropPlane(f.planeY, f.lumaStride, width, height, planes.y) ||
        !CropPlane(f.planeU, f.chromaStride, cw, ch, planes.u) || !CropPlane(f.planeV, f.chromaStride, cw, ch, planes.v))
      return false;
  }

  VBytes file(uint32_t(total), false);
  if (file.Size() != total) {
    result.Clear();
    return false;
  }
  uint8_t* o = file.Data();
  velmo::memcpy(o, "RIFF", 4);
  StoreU32Le(o + 4, uint32_t(total - 8));
  velmo::memcpy(o + 8, "WEBP", 4);
  uint8_t* c = o + 12;
  if (extended) {
    velmo::memcpy(o + 12, "VP8X", 4);
    StoreU32Le(o + 16, 10);
    StoreU32Le(o + 20, 0x10);  // alpha; no ICC, EXIF, XMP or animation
    StoreU24Le(o + 24, uint32_t(width - 1));
    StoreU24Le(o + 27, uint32_t(height - 1));
    velmo::memcpy(o + 30, "ALPH", 4);
    StoreU32Le(o + 34, uint32_t(alphaSize));
    velmo::memcpy(o + 38, alpha.Data(), size_t(alphaSize));
    if (alphaSize & 1) o[38 + alphaSize] = 0;
    c = o + 38 + alphaSize + (alphaSize & 1);
  }
  velmo::memcpy(c, "VP8 ", 4);
  StoreU32Le(c + 4, uint32_t(vp8Size));
  // Frame tag: key frame, version 0, shown, first_part_size = p1.
  StoreU24Le(c + 8, uint32_t(p1 << 5) | 0x10);
  c[11] = 0x9D;
  c[12] = 0x01;
  c[13] = 0x2A;
  StoreU16Le(c + 14, uint32_t(width));
  StoreU16Le(c + 16, uint32_t(height));
  velmo::memcpy(c + 18, first.buffer.Data(), size_t(p1));
  velmo::memcpy(c + 18 + p1, tokens.buffer.Data(), size_t(p2));
  if (vp8Size & 1) c[8 + vp8Size] = 0;
  result = static_cast<VBytes&&>(file);
  if (rebuilt) *rebuilt = static_cast<Vp8Planes&&>(planes);
  return true;
}

bool WebpEncodeLossy(const uint8_t* rgba, int width, int height, int quality, VBytes& result) {
  return Vp8EncodeLossyWithPlanes(rgba, width, height, quality, result, nullptr);
}

}  // namespace velmo
