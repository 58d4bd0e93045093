// VP8 key-frame decoder (RFC 6386) for the "VP8 " chunk of lossy WebP files.
//
// The whole frame is decoded in one call: header, macroblock modes and tokens
// interleaved with reconstruction into unpadded planes, then the loop filter
// over the finished frame, then the conversion to RGBA.
#include "VVp8Decoder.h"

#include <emmintrin.h>
#include <string.h>

#include "VByteReader.h"
#include "VVp8Internal.h"
#include "VVp8Tables.h"

namespace velmo {

namespace {

// ---------------------------------------------------------------------------
// Boolean entropy decoder (RFC 6386 section 7) over a 64-bit window: the byte
// compared with the split sits in bits 63..56, bitCount bits are valid.
struct Vp8BoolDecoder {
  const uint8_t* data = nullptr;
  int size = 0;
  int position = 0;
  uint32_t range = 255;
  uint64_t value = 0;
  int bitCount = 0;
  // Zero bytes fed past the end of the partition. A conforming stream never
  // consumes them; once more bits have been consumed than the partition
  // holds, the data was cut short.
  int zeroBytes = 0;
};

// Number of left shifts that bring r (1..255) into 128..255.
struct NormTable {
  uint8_t v[256];
  constexpr NormTable() : v() {
    for (int r = 1; r < 256; ++r) {
      int n = 0;
      while ((r << n) < 128) ++n;
      v[r] = uint8_t(n);
    }
  }
};
constexpr NormTable kNorm;

void Vp8BoolRefill(Vp8BoolDecoder& d) {
  if (d.size - d.position >= 8 && d.bitCount <= 56) {
    // As many whole bytes as fit below the valid bits, from one 8-byte read.
    uint64_t w;
    memcpy(&w, d.data + d.position, 8);
    w = __builtin_bswap64(w);
    const int n = (64 - d.bitCount) >> 3;
    if (n < 8) w = (w >> (64 - 8 * n)) << (64 - d.bitCount - 8 * n);
    d.value |= w;
    d.position += n;
    d.bitCount += 8 * n;
    return;
  }
  if (d.size - d.position >= 4 && d.bitCount <= 32) {
    const uint8_t* p = d.data + d.position;
    uint64_t w = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
    d.value |= w << (32 - d.bitCount);
    d.position += 4;
    d.bitCount += 32;
    return;
  }
  while (d.bitCount <= 56) {
    uint64_t b = 0;
    if (d.position < d.size) {
      b = d.data[d.position++];
    } else {
      ++d.zeroBytes;
    }
    d.value |= b << (56 - d.bitCount);
    d.bitCount += 8;
  }
}

void Vp8BoolStart(Vp8BoolDecoder& d, const uint8_t* data, int size) {
  d.data = data;
  d.size = size;
  d.position = 0;
  d.range = 255;
  d.value = 0;
  d.bitCount = 0;
  d.zeroBytes = 0;
  Vp8BoolRefill(d);
  if (d.bitCount <= 32) Vp8BoolRefill(d);
}

bool Vp8BoolOverRead(const Vp8BoolDecoder& d) {
  return int64_t(d.zeroBytes) * 8 > d.bitCount;
}

inline int ReadBool(Vp8BoolDecoder& d, int prob) {
  const uint32_t split = 1 + (((d.range - 1) * uint32_t(prob)) >> 8);
  const uint64_t bigSplit = uint64_t(split) << 56;
  int bit;
  if (d.value >= bigSplit) {
    d.range -= split;
    d.value -= bigSplit;
    bit = 1;
  } else {
    d.range = split;
    bit = 0;
  }
  const int shift = kNorm.v[d.range];
  d.range <<= shift;
  d.value <<= shift;
  d.bitCount -= shift;
  if (d.bitCount < 16) Vp8BoolRefill(d);
  return bit;
}

int Vp8BoolReadLiteral(Vp8BoolDecoder& d, int n) {
  int v = 0;
  while (n-- > 0) v = (v << 1) | ReadBool(d, 128);
  return v;
}

int ReadSigned(Vp8BoolDecoder& d, int n) {
  const int magnitude = Vp8BoolReadLiteral(d, n);
  return ReadBool(d, 128) ? -magnitude : magnitude;
}

// ---------------------------------------------------------------------------
// Frame state.

struct Vp8QuantMatrix {
  int16_t y1dc, y1ac, y2dc, y2ac, uvdc, uvac;
};

enum LumaMode { kDcPred = 0, kVPred = 1, kHPred = 2, kTmPred = 3, kBPred = 4 };
enum SubMode { kBDc = 0, kBTm, kBVe, kBHe, kBLd, kBRd, kBVr, kBVl, kBHd, kBHu };

struct Vp8KeyFrameDecoder {
  int width = 0, height = 0, mbw = 0, mbh = 0;
  Vp8BoolDecoder first;
  int numParts = 1;
  Vp8BoolDecoder parts[8];

  bool segEnabled = false, segUpdateMap = false, segUpdateData = false, segAbsolute = false;
  int segQuant[4] = {0, 0, 0, 0};
  int segFilter[4] = {0, 0, 0, 0};
  uint8_t segProbs[3] = {255, 255, 255};

  bool simpleFilter = false;
  int filterLevel = 0, sharpness = 0;
  bool filterAdjust = false;
  int intraDelta = 0, bpredDelta = 0;

  Vp8QuantMatrix quant[4];
  uint8_t probs[4 * 8 * 3 * 11];
  bool skipEnabled = false;
  int skipProb = 0;

  VBytes yPlane, uPlane, vPlane, mbInfo, above;
  int yStride = 0, uvStride = 0;
};

int Clamp127(int x) { return x < 0 ? 0 : (x > 127 ? 127 : x); }
inline uint8_t Clamp255(int x) { return uint8_t(x < 0 ? 0 : (x > 255 ? 255 : x)); }

bool ParseHeader(Vp8KeyFrameDecoder& f) {
  Vp8BoolDecoder& d = f.first;
  if (ReadBool(d, 128)) return false;  // color_space 1: reserved
  ReadBool(d, 128);                     // clamping_type: we always clamp
  f.segEnabled = ReadBool(d, 128);
  if (f.segEnabled) {
    f.segUpdateMap = ReadBool(d, 128);
    f.segUpdateData = ReadBool(d, 128);
    if (f.segUpdateData) {
      f.segAbsolute = ReadBool(d, 128);
      // A value that is not sent is 0, in both modes (RFC 6386 section 9.3).
      for (int s = 0; s < 4; ++s) f.segQuant[s] = ReadBool(d, 128) ? ReadSigned(d, 7) : 0;
      for (int s = 0; s < 4; ++s) f.segFilter[s] = ReadBool(d, 128) ? ReadSigned(d, 6) : 0;
    }
    if (f.segUpdateMap) {
      for (int i = 0; i < 3; ++i) f.segProbs[i] = uint8_t(ReadBool(d, 128) ? Vp8BoolReadLiteral(d, 8) : 255);
    }
  }
  f.simpleFilter = ReadBool(d, 128);
  f.filterLevel = Vp8BoolReadLiteral(d, 6);
  f.sharpness = Vp8BoolReadLiteral(d, 3);
  f.filterAdjust = ReadBool(d, 128);
  if (f.filterAdjust && ReadBool(d, 128)) {
    // Reference-frame deltas, then mode deltas; a key frame uses the intra
    // frame's and B_PRED's. Deltas not sent are 0.
    for (int i = 0; i < 4; ++i) {
      if (ReadBool(d, 128)) {
        const int v = ReadSigned(d, 6);
        if (i == 0) f.intraDelta = v;
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (ReadBool(d, 128)) {
        const int v = ReadSigned(d, 6);
        if (i == 0) f.bpredDelta = v;
      }
    }
  }
  f.numParts = 1 << Vp8BoolReadLiteral(d, 2);
  const int baseQ = Vp8BoolReadLiteral(d, 7);
  int deltas[5];
  for (int i = 0; i < 5; ++i) deltas[i] = ReadBool(d, 128) ? ReadSigned(d, 4) : 0;
  const int yDcDelta = deltas[0], y2DcDelta = deltas[1], y2AcDelta = deltas[2], uvDcDelta = deltas[3],
            uvAcDelta = deltas[4];
  for (int s = 0; s < 4; ++s) {
    int q = baseQ;
    if (f.segEnabled && f.segUpdateData) q = f.segAbsolute ? f.segQuant[s] : baseQ + f.segQuant[s];
    Vp8QuantMatrix& m = f.quant[s];
    m.y1dc = kVp8DcQLookup[Clamp127(q + yDcDelta)];
    m.y1ac = kVp8AcQLookup[Clamp127(q)];
    m.y2dc = int16_t(2 * kVp8DcQLookup[Clamp127(q + y2DcDelta)]);
    int y2ac = kVp8AcQLookup[Clamp127(q + y2AcDelta)] * 155 / 100;
    m.y2ac = int16_t(y2ac < 8 ? 8 : y2ac);
    int uvdc = kVp8DcQLookup[Clamp127(q + uvDcDelta)];
    m.uvdc = int16_t(uvdc > 132 ? 132 : uvdc);
    m.uvac = kVp8AcQLookup[Clamp127(q + uvAcDelta)];
  }
  ReadBool(d, 128);  // refresh_entropy_probs: nothing outlives the frame
  memcpy(f.probs, kVp8DefaultCoeffProbs, sizeof f.probs);
  for (int i = 0; i < kVp8CoeffUpdateProbsCount; ++i) {
    if (ReadBool(d, kVp8CoeffUpdateProbs[i])) f.probs[i] = uint8_t(Vp8BoolReadLiteral(d, 8));
  }
  f.skipEnabled = ReadBool(d, 128);
  f.skipProb = f.skipEnabled ? Vp8BoolReadLiteral(d, 8) : 0;
  return true;
}

// ---------------------------------------------------------------------------
// Tokens (RFC 6386 section 13).

const uint8_t* const kPcat[6] = {kVp8Pcat1, kVp8Pcat2, kVp8Pcat3, kVp8Pcat4, kVp8Pcat5, kVp8Pcat6};
constexpr int kCatBase[6] = {5, 7, 11, 19, 35, 67};

// probs: the 8 x 3 x 11 probabilities of the block type. Returns whether a
// non-zero coefficient was decoded; coefficients arrive dequantised, the low
// 16 bits of each product kept.
bool Vp8ReadBlockTokens(Vp8BoolDecoder& d, const uint8_t* probs, int ctx, int first, int dcFactor,
                        int acFactor, int16_t* coeffs) {
  bool any = false;
  bool afterZero = false;
  for (int i = first; i < 16; ++i) {
    const uint8_t* p = probs + (kVp8CoeffBands[i] * 3 + ctx) * 11;
    // coeff_tree (RFC 6386 section 13.2) unrolled; after DCT_0 the walk
    // starts below the end-of-block branch.
    if (!afterZero && !ReadBool(d, p[0])) break;  // dct_eob
    if (!ReadBool(d, p[1])) {                     // DCT_0
      ctx = 0;
      afterZero = true;
      continue;
    }
    afterZero = false;
    int token;
    if (!ReadBool(d, p[2])) {
      token = 1;
    } else if (!ReadBool(d, p[3])) {
      token = !ReadBool(d, p[4]) ? 2 : 3 + ReadBool(d, p[5]);
    } else if (!ReadBool(d, p[6])) {
      token = 5 + ReadBool(d, p[7]);   // dct_cat1, dct_cat2
    } else if (!ReadBool(d, p[8])) {
      token = 7 + ReadBool(d, p[9]);   // dct_cat3, dct_cat4
    } else {
      token = 9 + ReadBool(d, p[10]);  // dct_cat5, dct_cat6
    }
    int v = token;
    if (token > 4) {
      const uint8_t* cp = kPcat[token - 5];
      int extra = 0;
      for (; *cp; ++cp) extra = (extra << 1) | ReadBool(d, *cp);
      v = kCatBase[token - 5] + extra;
    }
    ctx = v == 1 ? 1 : 2;
    if (ReadBool(d, 128)) v = -v;
    coeffs[kVp8Zigzag[i]] = int16_t(uint16_t(uint32_t(v * (i > 0 ? acFactor : dcFactor))));
    any = true;
  }
  return any;
}

// ---------------------------------------------------------------------------
// Prediction (RFC 6386 section 12).

void Vp8PredictBlock(const uint8_t* plane, int stride, int x, int y, int n, int mode, uint8_t* out) {
  uint8_t A[16], L[16];
  const bool hasAbove = y > 0, hasLeft = x > 0;
  for (int i = 0; i < n; ++i) {
    A[i] = hasAbove ? plane[(y - 1) * stride + x + i] : 127;
    L[i] = hasLeft ? plane[(y + i) * stride + x - 1] : 129;
  }
  const int log2n = n == 16 ? 4 : 3;
  switch (mode) {
    case kDcPred: {
      int v;
      if (hasAbove && hasLeft) {
        int s = n;
        for (int i = 0; i < n; ++i) s += A[i] + L[i];
        v = s >> (log2n + 1);
      } else if (hasAbove || hasLeft) {
        const uint8_t* e = hasAbove ? A : L;
        int s = n / 2;
        for (int i = 0; i < n; ++i) s += e[i];
        v = s >> log2n;
      } else {
        v = 128;
      }
      memset(out, v, size_t(n * n));
      break;
    }
    case kVPred:
      for (int r = 0; r < n; ++r) memcpy(out + r * n, A, size_t(n));
      break;
    case kHPred:
      for (int r = 0; r < n; ++r) memset(out + r * n, L[r], size_t(n));
      break;
    default: {
      const int P = !hasAbove ? 127 : (!hasLeft ? 129 : plane[(y - 1) * stride + x - 1]);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) out[r * n + c] = Clamp255(L[r] + A[c] - P);
      break;
    }
  }
}

inline uint8_t Avg2(int a, int b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t Avg3(int a, int b, int c) { return uint8_t((a + 2 * b + c + 2) >> 2); }

void Vp8PredictSubblock(const uint8_t* plane, int stride, int mx, int my, int mbw, int sx, int sy, int mode,
                        uint8_t* out) {
  const int x = 16 * mx + 4 * sx, y = 16 * my + 4 * sy;
  // Edge: E[0..3] = L[3..0], E[4] = P, E[5..12] = A[0..7].
  uint8_t E[13];
  uint8_t* const A = E + 5;
  uint8_t* const Lr = E;  // reversed left column
  for (int i = 0; i < 4; ++i) A[i] = y > 0 ? plane[(y - 1) * stride + x + i] : 127;
  if (sx == 3) {
    if (my == 0) {
      for (int i = 4; i < 8; ++i) A[i] = 127;
    } else {
      const uint8_t* row = plane + (16 * my - 1) * stride;
      for (int i = 4; i < 8; ++i) A[i] = mx + 1 < mbw ? row[16 * mx + 12 + i] : row[16 * mx + 15];
    }
  } else {
    for (int i = 4; i < 8; ++i) A[i] = y > 0 ? plane[(y - 1) * stride + x + i] : 127;
  }
  uint8_t L[4];
  for (int i = 0; i < 4; ++i) L[i] = x > 0 ? plane[(y + i) * stride + x - 1] : 129;
  for (int i = 0; i < 4; ++i) Lr[3 - i] = L[i];
  const int P = y == 0 ? 127 : (x == 0 ? 129 : plane[(y - 1) * stride + x - 1]);
  E[4] = uint8_t(P);
  uint8_t (*B)[4] = reinterpret_cast<uint8_t (*)[4]>(out);
  switch (mode) {
    case kBDc: {
      int v = 4;
      for (int i = 0; i < 4; ++i) v += A[i] + L[i];
      memset(out, v >> 3, 16);
      break;
    }
    case kBTm:
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) B[r][c] = Clamp255(L[r] + A[c] - P);
      break;
    case kBVe:
      for (int c = 0; c < 4; ++c) B[0][c] = B[1][c] = B[2][c] = B[3][c] = Avg3(A[c - 1], A[c], A[c + 1]);
      break;
    case kBHe: {
      const uint8_t rows[4] = {Avg3(P, L[0], L[1]), Avg3(L[0], L[1], L[2]), Avg3(L[1], L[2], L[3]),
                               Avg3(L[2], L[3], L[3])};
      for (int r = 0; r < 4; ++r) memset(B[r], rows[r], 4);
      break;
    }
    case kBLd:
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const int k = r + c;
          B[r][c] = k == 6 ? Avg3(A[6], A[7], A[7]) : Avg3(A[k], A[k + 1], A[k + 2]);
        }
      break;
    case kBRd:
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const int k = 4 - r + c;  // centre of the three taps
          B[r][c] = Avg3(E[k - 1], E[k], E[k + 1]);
        }
      break;
    case kBVr:
      B[3][0] = Avg3(E[1], E[2], E[3]);
      B[2][0] = Avg3(E[2], E[3], E[4]);
      B[3][1] = B[1][0] = Avg3(E[3], E[4], E[5]);
      B[2][1] = B[0][0] = Avg2(E[4], E[5]);
      B[3][2] = B[1][1] = Avg3(E[4], E[5], E[6]);
      B[2][2] = B[0][1] = Avg2(E[5], E[6]);
      B[3][3] = B[1][2] = Avg3(E[5], E[6], E[7]);
      B[2][3] = B[0][2] = Avg2(E[6], E[7]);
      B[1][3] = Avg3(E[6], E[7], E[8]);
      B[0][3] = Avg2(E[7], E[8]);
      break;
    case kBVl:
      B[0][0] = Avg2(A[0], A[1]);
      B[1][0] = Avg3(A[0], A[1], A[2]);
      B[2][0] = B[0][1] = Avg2(A[1], A[2]);
      B[1][1] = B[3][0] = Avg3(A[1], A[2], A[3]);
      B[2][1] = B[0][2] = Avg2(A[2], A[3]);
      B[3][1] = B[1][2] = Avg3(A[2], A[3], A[4]);
      B[2][2] = B[0][3] = Avg2(A[3], A[4]);
      B[3][2] = B[1][3] = Avg3(A[3], A[4], A[5]);
      B[2][3] = Avg3(A[4], A[5], A[6]);
      B[3][3] = Avg3(A[5], A[6], A[7]);
      break;
    case kBHd:
      B[3][0] = Avg2(E[0], E[1]);
      B[3][1] = Avg3(E[0], E[1], E[2]);
      B[2][0] = B[3][2] = Avg2(E[1], E[2]);
      B[2][1] = B[3][3] = Avg3(E[1], E[2], E[3]);
      B[2][2] = B[1][0] = Avg2(E[2], E[3]);
      B[2][3] = B[1][1] = Avg3(E[2], E[3], E[4]);
      B[1][2] = B[0][0] = Avg2(E[3], E[4]);
      B[1][3] = B[0][1] = Avg3(E[3], E[4], E[5]);
      B[0][2] = Avg3(E[4], E[5], E[6]);
      B[0][3] = Avg3(E[5], E[6], E[7]);
      break;
    default:  // B_HU_PRED
      B[0][0] = Avg2(L[0], L[1]);
      B[0][1] = Avg3(L[0], L[1], L[2]);
      B[0][2] = B[1][0] = Avg2(L[1], L[2]);
      B[0][3] = B[1][1] = Avg3(L[1], L[2], L[3]);
      B[1][2] = B[2][0] = Avg2(L[2], L[3]);
      B[1][3] = B[2][1] = Avg3(L[2], L[3], L[3]);
      B[2][2] = B[2][3] = B[3][0] = B[3][1] = B[3][2] = B[3][3] = L[3];
      break;
  }
}

// Writes prediction + inverse DCT of coeffs (when any is non-zero) into dst.
inline __m128i LoadRows4x2(const uint8_t* p, int stride) {
  uint32_t r0, r1;
  memcpy(&r0, p, 4);
  memcpy(&r1, p + stride, 4);
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r0)), _mm_cvtsi32_si128(int(r1)));
}

inline void StoreRows4x2(uint8_t* p, int stride, __m128i x) {
  const uint32_t r0 = uint32_t(_mm_cvtsi128_si32(x)), r1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
  memcpy(p, &r0, 4);
  memcpy(p + stride, &r1, 4);
}

// dst = clamp(pred + residue) for a 4x4 block. The residue of a block with
// only its DC coefficient is (dc + 4) >> 3 everywhere (both passes of the
// inverse transform reduce to copies), so such blocks skip the transform.
void AddResidue(const uint8_t* pred, int predStride, const int16_t* coeffs, uint8_t* dst, int stride) {
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
  const __m128i zero = _mm_setzero_si128();
  const __m128i acOnly = _mm_or_si128(_mm_slli_si128(_mm_srli_si128(c0, 2), 2), c1);
  const bool dcOnly = _mm_movemask_epi8(_mm_cmpeq_epi16(acOnly, zero)) == 0xFFFF;
  __m128i res0, res1;
  if (dcOnly) {
    if (coeffs[0] == 0) {
      for (int r = 0; r < 4; ++r) memcpy(dst + r * stride, pred + r * predStride, 4);
      return;
    }
    res0 = res1 = _mm_set1_epi16(int16_t((coeffs[0] + 4) >> 3));
  } else {
    int16_t res[16];
    Vp8InverseDct(coeffs, res);
    res0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res));
    res1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8));
  }
  // The saturating sum keeps the order of pred + residue, so the unsigned
  // pack clamps exactly as the scalar form does.
  const __m128i p0 = _mm_unpacklo_epi8(LoadRows4x2(pred, predStride), zero);
  const __m128i p1 = _mm_unpacklo_epi8(LoadRows4x2(pred + 2 * predStride, predStride), zero);
  const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p0, res0), _mm_adds_epi16(p1, res1));
  StoreRows4x2(dst, stride, out);
  StoreRows4x2(dst + 2 * stride, stride, _mm_srli_si128(out, 8));
}

// ---------------------------------------------------------------------------
// Macroblock loop.

// Above context layout per column: 0..3 luma, 4..5 U, 6..7 V, 8 Y2, 9..12 modes.
constexpr int kCtxSize = 13;

bool DecodeMacroblocks(Vp8KeyFrameDecoder& f) {
  uint8_t* const Y = f.yPlane.Data();
  uint8_t* const U = f.uPlane.Data();
  uint8_t* const V = f.vPlane.Data();
  uint8_t* const info = f.mbInfo.Data();
  uint8_t* const aboveAll = f.above.Data();
  const uint8_t* const probY0 = f.probs;
  const uint8_t* const probY2 = f.probs + 1 * 264;
  const uint8_t* const probUv = f.probs + 2 * 264;
  const uint8_t* const probY3 = f.probs + 3 * 264;
  static const uint8_t kImplied[4] = {kBDc, kBVe, kBHe, kBTm};
  uint8_t predY[256], predU[64], predV[64], predB[16];
  Vp8BoolDecoder& hd = f.first;
  for (int my = 0; my < f.mbh; ++my) {
    Vp8BoolDecoder& td = f.parts[my & (f.numParts - 1)];
    uint8_t left[kCtxSize];
    memset(left, 0, sizeof left);
    for (int mx = 0; mx < f.mbw; ++mx) {
      uint8_t* above = aboveAll + mx * kCtxSize;
      // Header (RFC 6386 section 19.3).
      int segment = 0;
      if (f.segEnabled && f.segUpdateMap) {
        segment = ReadBool(hd, f.segProbs[0]) ? 2 + ReadBool(hd, f.segProbs[2]) : ReadBool(hd, f.segProbs[1]);
      }
      const bool skip = f.skipEnabled ? ReadBool(hd, f.skipProb) != 0 : false;
      int ymode;
      if (!ReadBool(hd, 145)) {
        ymode = kBPred;
      } else if (!ReadBool(hd, 156)) {
        ymode = ReadBool(hd, 163) ? kVPred : kDcPred;
      } else {
        ymode = ReadBool(hd, 128) ? kTmPred : kHPred;
      }
      uint8_t bmodes[16];
      if (ymode == kBPred) {
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            int a = sy == 0 ? above[9 + sx] : bmodes[(sy - 1) * 4 + sx];
            int l = sx == 0 ? left[9 + sy] : bmodes[sy * 4 + sx - 1];
            if (a > 9) a = 9;
            if (l > 9) l = 9;
            const uint8_t* p = kVp8KfBmodeProbs + (a * 10 + l) * 9;
            int n = 0;
            for (;;) {
              const int next = kVp8BmodeTree[n + ReadBool(hd, p[n >> 1])];
              if (next <= 0) {
                bmodes[sy * 4 + sx] = uint8_t(-next);
                break;
              }
              n = next;
            }
          }
        }
        for (int i = 0; i < 4; ++i) {
          above[9 + i] = bmodes[12 + i];
          left[9 + i] = bmodes[i * 4 + 3];
        }
      } else {
        memset(above + 9, kImplied[ymode], 4);
        memset(left + 9, kImplied[ymode], 4);
      }
      int uvmode;
      if (!ReadBool(hd, 142)) {
        uvmode = kDcPred;
      } else if (!ReadBool(hd, 114)) {
        uvmode = kVPred;
      } else {
        uvmode = ReadBool(hd, 183) ? kTmPred : kHPred;
      }

      const int lx = 16 * mx, ly = 16 * my, cx = 8 * mx, cy = 8 * my;
      uint8_t* const yDst = Y + ly * f.yStride + lx;
      if (ymode != kBPred) Vp8PredictBlock(Y, f.yStride, lx, ly, 16, ymode, predY);
      Vp8PredictBlock(U, f.uvStride, cx, cy, 8, uvmode, predU);
      Vp8PredictBlock(V, f.uvStride, cx, cy, 8, uvmode, predV);
      const Vp8QuantMatrix& q = f.quant[segment];
      bool inner = ymode == kBPred;
      int16_t coeffs[16];

      if (skip) {
        memset(above, 0, 8);
        memset(left, 0, 8);
        if (ymode != kBPred) {
          above[8] = left[8] = 0;
          for (int r = 0; r < 16; ++r) memcpy(yDst + r * f.yStride, predY + r * 16, 16);
        } else {
          for (int sb = 0; sb < 16; ++sb) {
            const int sx = sb & 3, sy = sb >> 2;
            Vp8PredictSubblock(Y, f.yStride, mx, my, f.mbw, sx, sy, bmodes[sb], predB);
            uint8_t* dst = yDst + 4 * sy * f.yStride + 4 * sx;
            for (int r = 0; r < 4; ++r) memcpy(dst + r * f.yStride, predB + r * 4, 4);
          }
        }
        for (int r = 0; r < 8; ++r) {
          memcpy(U + (cy + r) * f.uvStride + cx, predU + r * 8, 8);
          memcpy(V + (cy + r) * f.uvStride + cx, predV + r * 8, 8);
        }
      } else {
        if (ymode != kBPred) {
          int16_t y2[16], dcs[16];
          memset(y2, 0, sizeof y2);
          const bool nz = Vp8ReadBlockTokens(td, probY2, above[8] + left[8], 0, q.y2dc, q.y2ac, y2);
          above[8] = left[8] = nz;
          inner |= nz;
          if (nz) {
            Vp8InverseWht(y2, dcs);
          } else {
            memset(dcs, 0, sizeof dcs);
          }
          for (int sb = 0; sb < 16; ++sb) {
            const int sx = sb & 3, sy = sb >> 2;
            memset(coeffs, 0, sizeof coeffs);
            coeffs[0] = dcs[sb];
            const bool bnz = Vp8ReadBlockTokens(td, probY0, above[sx] + left[sy], 1, q.y1dc, q.y1ac, coeffs);
            above[sx] = left[sy] = bnz;
            inner |= bnz;
            AddResidue(predY + 4 * sy * 16 + 4 * sx, 16, coeffs, yDst + 4 * sy * f.yStride + 4 * sx, f.yStride);
          }
        } else {
          for (int sb = 0; sb < 16; ++sb) {
            const int sx = sb & 3, sy = sb >> 2;
            Vp8PredictSubblock(Y, f.yStride, mx, my, f.mbw, sx, sy, bmodes[sb], predB);
            memset(coeffs, 0, sizeof coeffs);
            const bool bnz = Vp8ReadBlockTokens(td, probY3, above[sx] + left[sy], 0, q.y1dc, q.y1ac, coeffs);
            above[sx] = left[sy] = bnz;
            AddResidue(predB, 4, coeffs, yDst + 4 * sy * f.yStride + 4 * sx, f.yStride);
          }
        }
        for (int plane = 0; plane < 2; ++plane) {
          uint8_t* const base = (plane == 0 ? U : V) + cy * f.uvStride + cx;
          const uint8_t* const pred = plane == 0 ? predU : predV;
          const int ctxOff = 4 + 2 * plane;
          for (int sb = 0; sb < 4; ++sb) {
            const int sx = sb & 1, sy = sb >> 1;
            memset(coeffs, 0, sizeof coeffs);
            const bool bnz = Vp8ReadBlockTokens(td, probUv, above[ctxOff + sx] + left[ctxOff + sy], 0, q.uvdc,
                                                q.uvac, coeffs);
            above[ctxOff + sx] = left[ctxOff + sy] = bnz;
            inner |= bnz;
            AddResidue(pred + 4 * sy * 8 + 4 * sx, 8, coeffs, base + 4 * sy * f.uvStride + 4 * sx, f.uvStride);
          }
        }
      }
      info[my * f.mbw + mx] = uint8_t(segment | (ymode << 2) | (inner ? 0x20 : 0));
    }
    // A cut stream shows as a partition that has consumed the zero bytes fed
    // past its end.
    if (Vp8BoolOverRead(hd) || Vp8BoolOverRead(td)) return false;
  }
  for (int i = 0; i < f.numParts; ++i) {
    if (Vp8BoolOverRead(f.parts[i])) return false;
  }
  return !Vp8BoolOverRead(hd);
}

// ---------------------------------------------------------------------------
// Loop filter (RFC 6386 section 15).

inline int C8(int x) { return x < -128 ? -128 : (x > 127 ? 127 : x); }
inline int Abs(int x) { return x < 0 ? -x : x; }

inline bool HighVariance(const uint8_t* p, int step, int t) {
  return Abs(p[-2 * step] - p[-step]) > t || Abs(p[step] - p[0]) > t;
}

__attribute__((always_inline)) inline bool FilterMaskOf(int p3, int p2, int p1, int p0, int q0, int q1, int q2, int q3, int e, int i) {
  return 2 * Abs(p0 - q0) + (Abs(p1 - q1) >> 1) <= e && Abs(p3 - p2) <= i && Abs(p2 - p1) <= i &&
         Abs(p1 - p0) <= i && Abs(q1 - q0) <= i && Abs(q2 - q1) <= i && Abs(q3 - q2) <= i;
}

inline bool MaskAt(const uint8_t* p, int step, int e, int i) {
  return FilterMaskOf(p[-4 * step], p[-3 * step], p[-2 * step], p[-step], p[0], p[step], p[2 * step], p[3 * step], e,
                       i);
}

inline void CommonAdjust(uint8_t* p, int step, bool useOuterTaps) {
  const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  const int a = C8((useOuterTaps ? C8(p1 - q1) : 0) + 3 * (q0 - p0));
  const int f1 = C8(a + 4) >> 3;
  const int f2 = C8(a + 3) >> 3;
  p[0] = Clamp255(q0 - f1);
  p[-step] = Clamp255(p0 + f2);
}

__attribute__((always_inline)) inline void FilterSimpleAt(uint8_t* p, int step, int limit) {
  const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  if (2 * Abs(p0 - q0) + (Abs(p1 - q1) >> 1) > limit) return;
  CommonAdjust(p, step, true);
}

__attribute__((always_inline)) inline void FilterMbEdgeAt(uint8_t* p, int step, int e, int i, int t) {
  if (!MaskAt(p, step, e, i)) return;
  if (HighVariance(p, step, t)) {
    CommonAdjust(p, step, true);
    return;
  }
  const int p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step], q2 = p[2 * step];
  const int w = C8(C8(p1 - q1) + 3 * (q0 - p0));
  int a = C8((27 * w + 63) >> 7);
  p[0] = Clamp255(q0 - a);
  p[-step] = Clamp255(p0 + a);
  a = C8((18 * w + 63) >> 7);
  p[step] = Clamp255(q1 - a);
  p[-2 * step] = Clamp255(p1 + a);
  a = C8((9 * w + 63) >> 7);
  p[2 * step] = Clamp255(q2 - a);
  p[-3 * step] = Clamp255(p2 + a);
}

__attribute__((always_inline)) inline void FilterSubblockEdgeAt(uint8_t* p, int step, int e, int i, int t) {
  if (!MaskAt(p, step, e, i)) return;
  const bool hev = HighVariance(p, step, t);
  const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  const int a = C8((hev ? C8(p1 - q1) : 0) + 3 * (q0 - p0));
  const int f1 = C8(a + 4) >> 3;
  const int f2 = C8(a + 3) >> 3;
  p[0] = Clamp255(q0 - f1);
  p[-step] = Clamp255(p0 + f2);
  if (!hev) {
    const int a2 = (f1 + 1) >> 1;
    p[step] = Clamp255(q1 - a2);
    p[-2 * step] = Clamp255(p1 + a2);
  }
}

void FilterParamsOf(const Vp8KeyFrameDecoder& f, int mbInfo, int& level) {
  const int segment = mbInfo & 3, mode = (mbInfo >> 2) & 7;
  int l = f.filterLevel;
  if (f.segEnabled && f.segUpdateData) l = f.segAbsolute ? f.segFilter[segment] : f.filterLevel + f.segFilter[segment];
  if (f.filterAdjust) {
    l += f.intraDelta;
    if (mode == kBPred) l += f.bpredDelta;
  }
  level = l > 63 ? 63 : l;
}

// ---------------------------------------------------------------------------
// SSE2 forms of the loop filter: sixteen positions along one edge at once.
// Samples are held as signed bytes (s = u - 128) so that the standard's
// clamps to [-128, 127] are the saturating byte operations; every step
// computes the same integers as the per-sample functions above.

struct EdgeRows {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

inline __m128i AbsDiffU8(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// All-ones where x <= limit (unsigned bytes).
inline __m128i AtMost(__m128i x, int limit) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(char(limit))), _mm_setzero_si128());
}

// Signed byte shift right (arithmetic).
inline __m128i ShrS8(__m128i x, int n) {
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8 + n);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8 + n);
  return _mm_packs_epi16(lo, hi);
}

// 2 * |p0 - q0| + |p1 - q1| / 2 <= e, saturated at 255 (e never exceeds 193).
inline __m128i EdgeMask(const EdgeRows& r, int e) {
  const __m128i a = AbsDiffU8(r.p0, r.q0);
  const __m128i b = _mm_and_si128(_mm_srli_epi16(AbsDiffU8(r.p1, r.q1), 1), _mm_set1_epi8(0x7F));
  return AtMost(_mm_adds_epu8(_mm_adds_epu8(a, a), b), e);
}

inline __m128i FullMask(const EdgeRows& r, int e, int i) {
  __m128i m = _mm_max_epu8(AbsDiffU8(r.p3, r.p2), AbsDiffU8(r.p2, r.p1));
  m = _mm_max_epu8(m, AbsDiffU8(r.p1, r.p0));
  m = _mm_max_epu8(m, AbsDiffU8(r.q1, r.q0));
  m = _mm_max_epu8(m, AbsDiffU8(r.q2, r.q1));
  m = _mm_max_epu8(m, AbsDiffU8(r.q3, r.q2));
  return _mm_and_si128(AtMost(m, i), EdgeMask(r, e));
}

inline __m128i HighVarianceMask(const EdgeRows& r, int t) {
  const __m128i m = _mm_max_epu8(AbsDiffU8(r.p1, r.p0), AbsDiffU8(r.q1, r.q0));
  return _mm_xor_si128(AtMost(m, t), _mm_set1_epi8(-1));
}

inline __m128i ToS(__m128i x) { return _mm_xor_si128(x, _mm_set1_epi8(char(0x80))); }

// c(c(P1 - Q1) + 3 * (Q0 - P0)) on signed samples; saturating steps of one
// sign give the clamp of the exact sum.
inline __m128i BaseAdjust(__m128i outer, __m128i P0, __m128i Q0) {
  const __m128i d = _mm_subs_epi8(Q0, P0);
  return _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, d), d), d);
}

// q0 -= c(a + 4) >> 3, p0 += c(a + 3) >> 3 on signed samples; returns f1.
inline __m128i ApplyCommon(__m128i a, __m128i& P0, __m128i& Q0) {
  const __m128i f1 = ShrS8(_mm_adds_epi8(a, _mm_set1_epi8(4)), 3);
  const __m128i f2 = ShrS8(_mm_adds_epi8(a, _mm_set1_epi8(3)), 3);
  Q0 = _mm_subs_epi8(Q0, f1);
  P0 = _mm_adds_epi8(P0, f2);
  return f1;
}

void SimdSimple(EdgeRows& r, int limit) {
  const __m128i mask = EdgeMask(r, limit);
  __m128i P1 = ToS(r.p1), P0 = ToS(r.p0), Q0 = ToS(r.q0), Q1 = ToS(r.q1);
  const __m128i a = _mm_and_si128(BaseAdjust(_mm_subs_epi8(P1, Q1), P0, Q0), mask);
  ApplyCommon(a, P0, Q0);
  r.p0 = ToS(P0);
  r.q0 = ToS(Q0);
}

// c((k * w + 63) >> 7) for sixteen signed bytes w.
inline __m128i WideTap(__m128i w, int k) {
  const __m128i kk = _mm_set1_epi16(short(k)), r = _mm_set1_epi16(63);
  const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(w, w), 8), kk), r), 7);
  const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(w, w), 8), kk), r), 7);
  return _mm_packs_epi16(lo, hi);
}

void SimdMbEdge(EdgeRows& r, int e, int i, int t) {
  const __m128i mask = FullMask(r, e, i);
  const __m128i hev = HighVarianceMask(r, t);
  __m128i P2 = ToS(r.p2), P1 = ToS(r.p1), P0 = ToS(r.p0), Q0 = ToS(r.q0), Q1 = ToS(r.q1), Q2 = ToS(r.q2);
  const __m128i w = _mm_and_si128(BaseAdjust(_mm_subs_epi8(P1, Q1), P0, Q0), mask);
  // High-variance positions: the common adjustment with the outer taps.
  ApplyCommon(_mm_and_si128(w, hev), P0, Q0);
  // The others: the wide filter over three samples on each side.
  const __m128i wn = _mm_andnot_si128(hev, w);
  __m128i a = WideTap(wn, 27);
  Q0 = _mm_subs_epi8(Q0, a);
  P0 = _mm_adds_epi8(P0, a);
  a = WideTap(wn, 18);
  Q1 = _mm_subs_epi8(Q1, a);
  P1 = _mm_adds_epi8(P1, a);
  a = WideTap(wn, 9);
  Q2 = _mm_subs_epi8(Q2, a);
  P2 = _mm_adds_epi8(P2, a);
  r.p2 = ToS(P2);
  r.p1 = ToS(P1);
  r.p0 = ToS(P0);
  r.q0 = ToS(Q0);
  r.q1 = ToS(Q1);
  r.q2 = ToS(Q2);
}

void SimdSubblockEdge(EdgeRows& r, int e, int i, int t) {
  const __m128i mask = FullMask(r, e, i);
  const __m128i hev = HighVarianceMask(r, t);
  __m128i P1 = ToS(r.p1), P0 = ToS(r.p0), Q0 = ToS(r.q0), Q1 = ToS(r.q1);
  const __m128i outer = _mm_and_si128(_mm_subs_epi8(P1, Q1), hev);
  const __m128i a = _mm_and_si128(BaseAdjust(outer, P0, Q0), mask);
  const __m128i f1 = ApplyCommon(a, P0, Q0);
  // (f1 + 1) >> 1 where the variance is low; f1 is within [-16, 15].
  const __m128i a2 = _mm_andnot_si128(hev, ShrS8(_mm_add_epi8(f1, _mm_set1_epi8(1)), 1));
  Q1 = _mm_subs_epi8(Q1, a2);
  P1 = _mm_adds_epi8(P1, a2);
  r.p1 = ToS(P1);
  r.p0 = ToS(P0);
  r.q0 = ToS(Q0);
  r.q1 = ToS(Q1);
}

// Positions 0..7 start at a + k * along, 8..15 at b + k * along; `step` is
// the distance across the edge (1 or `along`-independent stride).
inline __m128i Load2(const uint8_t* a, const uint8_t* b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}
inline void Store2(uint8_t* a, uint8_t* b, __m128i x) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(a), x);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_srli_si128(x, 8));
}

// Edge across rows (samples above and below): `a`, `b` point at q0 of two
// runs of eight columns.
inline void LoadAcrossRows(const uint8_t* a, const uint8_t* b, int stride, EdgeRows& r) {
  r.p3 = Load2(a - 4 * stride, b - 4 * stride);
  r.p2 = Load2(a - 3 * stride, b - 3 * stride);
  r.p1 = Load2(a - 2 * stride, b - 2 * stride);
  r.p0 = Load2(a - stride, b - stride);
  r.q0 = Load2(a, b);
  r.q1 = Load2(a + stride, b + stride);
  r.q2 = Load2(a + 2 * stride, b + 2 * stride);
  r.q3 = Load2(a + 3 * stride, b + 3 * stride);
}
inline void StoreAcrossRows(uint8_t* a, uint8_t* b, int stride, const EdgeRows& r) {
  Store2(a - 3 * stride, b - 3 * stride, r.p2);
  Store2(a - 2 * stride, b - 2 * stride, r.p1);
  Store2(a - stride, b - stride, r.p0);
  Store2(a, b, r.q0);
  Store2(a + stride, b + stride, r.q1);
  Store2(a + 2 * stride, b + 2 * stride, r.q2);
}

// Edge across columns: eight rows from `a` and eight from `b`, each read as
// the eight samples p3..q3 around the edge and transposed.
inline void LoadAcrossColumns(const uint8_t* a, const uint8_t* b, int stride, EdgeRows& r) {
  __m128i x[8];
  for (int k = 0; k < 4; ++k) {
    const uint8_t* s = a + 2 * k * stride - 4;
    x[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + stride)));
    const uint8_t* t = b + 2 * k * stride - 4;
    x[4 + k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + stride)));
  }
  // x[k]: rows 2k, 2k+1 interleaved per column.
  const __m128i b0 = _mm_unpacklo_epi16(x[0], x[1]), b1 = _mm_unpackhi_epi16(x[0], x[1]);
  const __m128i b2 = _mm_unpacklo_epi16(x[2], x[3]), b3 = _mm_unpackhi_epi16(x[2], x[3]);
  const __m128i b4 = _mm_unpacklo_epi16(x[4], x[5]), b5 = _mm_unpackhi_epi16(x[4], x[5]);
  const __m128i b6 = _mm_unpacklo_epi16(x[6], x[7]), b7 = _mm_unpackhi_epi16(x[6], x[7]);
  const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
  const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
  const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
  const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
  r.p3 = _mm_unpacklo_epi64(c0, c4);
  r.p2 = _mm_unpackhi_epi64(c0, c4);
  r.p1 = _mm_unpacklo_epi64(c1, c5);
  r.p0 = _mm_unpackhi_epi64(c1, c5);
  r.q0 = _mm_unpacklo_epi64(c2, c6);
  r.q1 = _mm_unpackhi_epi64(c2, c6);
  r.q2 = _mm_unpacklo_epi64(c3, c7);
  r.q3 = _mm_unpackhi_epi64(c3, c7);
}
inline void StoreAcrossColumns(uint8_t* a, uint8_t* b, int stride, const EdgeRows& r) {
  const __m128i d0 = _mm_unpacklo_epi8(r.p3, r.p2), d1 = _mm_unpackhi_epi8(r.p3, r.p2);
  const __m128i d2 = _mm_unpacklo_epi8(r.p1, r.p0), d3 = _mm_unpackhi_epi8(r.p1, r.p0);
  const __m128i d4 = _mm_unpacklo_epi8(r.q0, r.q1), d5 = _mm_unpackhi_epi8(r.q0, r.q1);
  const __m128i d6 = _mm_unpacklo_epi8(r.q2, r.q3), d7 = _mm_unpackhi_epi8(r.q2, r.q3);
  const __m128i e0 = _mm_unpacklo_epi16(d0, d2), e1 = _mm_unpackhi_epi16(d0, d2);
  const __m128i e2 = _mm_unpacklo_epi16(d1, d3), e3 = _mm_unpackhi_epi16(d1, d3);
  const __m128i e4 = _mm_unpacklo_epi16(d4, d6), e5 = _mm_unpackhi_epi16(d4, d6);
  const __m128i e6 = _mm_unpacklo_epi16(d5, d7), e7 = _mm_unpackhi_epi16(d5, d7);
  const __m128i f[8] = {_mm_unpacklo_epi32(e0, e4), _mm_unpackhi_epi32(e0, e4), _mm_unpacklo_epi32(e1, e5),
                        _mm_unpackhi_epi32(e1, e5), _mm_unpacklo_epi32(e2, e6), _mm_unpackhi_epi32(e2, e6),
                        _mm_unpacklo_epi32(e3, e7), _mm_unpackhi_epi32(e3, e7)};
  // f[k] holds rows 2k and 2k + 1 (rows 0..7 from a, 8..15 from b).
  for (int k = 0; k < 8; ++k) {
    uint8_t* base = (k < 4 ? a + 2 * k * stride : b + 2 * (k - 4) * stride) - 4;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(base), f[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(base + stride), _mm_srli_si128(f[k], 8));
  }
}

enum EdgeKind { kEdgeSimple = 0, kEdgeMacroblock = 1, kEdgeSubblock = 2 };

__attribute__((always_inline)) inline void FilterEdge16(uint8_t* a, uint8_t* b, int stride, bool acrossColumns,
                                                        int kind, int e, int i, int t) {
  EdgeRows r;
  if (acrossColumns)
    LoadAcrossColumns(a, b, stride, r);
  else
    LoadAcrossRows(a, b, stride, r);
  if (kind == kEdgeSimple)
    SimdSimple(r, e);
  else if (kind == kEdgeMacroblock)
    SimdMbEdge(r, e, i, t);
  else
    SimdSubblockEdge(r, e, i, t);
  if (acrossColumns)
    StoreAcrossColumns(a, b, stride, r);
  else
    StoreAcrossRows(a, b, stride, r);
}

void FilterFrame(Vp8KeyFrameDecoder& f) {
  uint8_t* const Y = f.yPlane.Data();
  uint8_t* const U = f.uPlane.Data();
  uint8_t* const V = f.vPlane.Data();
  const int ys = f.yStride, cs = f.uvStride;
  for (int my = 0; my < f.mbh; ++my) {
    for (int mx = 0; mx < f.mbw; ++mx) {
      const int mi = f.mbInfo.Data()[my * f.mbw + mx];
      int level;
      FilterParamsOf(f, mi, level);
      if (level <= 0) continue;
      const Vp8FilterParams fp = Vp8FilterParamsFor(level, f.sharpness);
      const int e = fp.edge, I = fp.interior, T = fp.hevThresh;
      const bool inner = (mi & 0x20) != 0;
      uint8_t* const yb = Y + 16 * my * ys + 16 * mx;
      if (f.simpleFilter) {
        if (mx > 0) FilterEdge16(yb, yb + 8 * ys, ys, true, kEdgeSimple, e + 4, 0, 0);
        if (inner)
          for (int x = 4; x < 16; x += 4) FilterEdge16(yb + x, yb + 8 * ys + x, ys, true, kEdgeSimple, e, 0, 0);
        if (my > 0) FilterEdge16(yb, yb + 8, ys, false, kEdgeSimple, e + 4, 0, 0);
        if (inner)
          for (int y = 4; y < 16; y += 4) FilterEdge16(yb + y * ys, yb + y * ys + 8, ys, false, kEdgeSimple, e, 0, 0);
        continue;
      }
      if (mx > 0) FilterEdge16(yb, yb + 8 * ys, ys, true, kEdgeMacroblock, e + 4, I, T);
      if (inner)
        for (int x = 4; x < 16; x += 4) FilterEdge16(yb + x, yb + 8 * ys + x, ys, true, kEdgeSubblock, e, I, T);
      if (my > 0) FilterEdge16(yb, yb + 8, ys, false, kEdgeMacroblock, e + 4, I, T);
      if (inner)
        for (int y = 4; y < 16; y += 4) FilterEdge16(yb + y * ys, yb + y * ys + 8, ys, false, kEdgeSubblock, e, I, T);
      // U and V share the parameters: their eight positions fill one vector.
      uint8_t* const ub = U + 8 * my * cs + 8 * mx;
      uint8_t* const vb = V + 8 * my * cs + 8 * mx;
      if (mx > 0) FilterEdge16(ub, vb, cs, true, kEdgeMacroblock, e + 4, I, T);
      if (inner) FilterEdge16(ub + 4, vb + 4, cs, true, kEdgeSubblock, e, I, T);
      if (my > 0) FilterEdge16(ub, vb, cs, false, kEdgeMacroblock, e + 4, I, T);
      if (inner) FilterEdge16(ub + 4 * cs, vb + 4 * cs, cs, false, kEdgeSubblock, e, I, T);
    }
  }
}

// Parses, decodes and (optionally) filters the frame into f's planes.
bool DecodeFrame(const uint8_t* data, int size, bool loopFilter, Vp8KeyFrameDecoder& f) {
  if (!data || size <= 10) return false;
  VByteReader r(data, size_t(size));
  const uint32_t tag = r.U24Le();
  if (tag & 1) return false;  // inter frame
  const int firstSize = int(tag >> 5);
  if (firstSize == 0 || firstSize > size - 10) return false;
  if (r.U8() != 0x9D || r.U8() != 0x01 || r.U8() != 0x2A) return false;
  // The scale bits ask for upscaling on display; the picture is the coded size.
  f.width = r.U16Le() & 0x3FFF;
  f.height = r.U16Le() & 0x3FFF;
  if (!r.Ok() || f.width == 0 || f.height == 0) return false;
  f.mbw = (f.width + 15) >> 4;
  f.mbh = (f.height + 15) >> 4;

  Vp8BoolStart(f.first, data + 10, firstSize);
  if (!ParseHeader(f)) return false;

  const int n = f.numParts;
  if (int64_t(firstSize) + 3 * n + 7 > size) return false;
  VByteReader table(data + 10 + firstSize, size_t(3 * (n - 1)));
  int64_t start = 10 + int64_t(firstSize) + 3 * (n - 1);
  for (int i = 0; i < n; ++i) {
    const int64_t len = i + 1 < n ? int64_t(table.U24Le()) : size - start;
    if (!table.Ok() || start + len > size) return false;
    Vp8BoolStart(f.parts[i], data + start, int(len));
    start += len;
  }

  f.yStride = 16 * f.mbw;
  f.uvStride = 8 * f.mbw;
  const uint32_t ySize = uint32_t(f.yStride) * uint32_t(16 * f.mbh);
  const uint32_t uvSize = uint32_t(f.uvStride) * uint32_t(8 * f.mbh);
  const uint32_t mbCount = uint32_t(f.mbw) * uint32_t(f.mbh);
  f.yPlane = VBytes(ySize, false);
  f.uPlane = VBytes(uvSize, false);
  f.vPlane = VBytes(uvSize, false);
  f.mbInfo = VBytes(mbCount, true);
  f.above = VBytes(uint32_t(kCtxSize * f.mbw), true);
  if (f.yPlane.Size() != ySize || f.uPlane.Size() != uvSize || f.vPlane.Size() != uvSize ||
      f.mbInfo.Size() != mbCount || f.above.Size() != uint32_t(kCtxSize * f.mbw))
    return false;

  if (!DecodeMacroblocks(f)) return false;
  if (loopFilter && f.filterLevel > 0) FilterFrame(f);
  return true;
}

VBytes CropPlane(const VBytes& plane, int stride, int w, int h) {
  VBytes out(uint32_t(w) * uint32_t(h), false);
  if (out.Size() != uint32_t(w) * uint32_t(h)) return VBytes();
  for (int r = 0; r < h; ++r) memcpy(out.Data() + size_t(r) * w, plane.Data() + size_t(r) * stride, size_t(w));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public pieces.

void Vp8InverseWht(const int16_t in[16], int16_t out[16]) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int a1 = in[i] + in[12 + i], b1 = in[4 + i] + in[8 + i];
    const int c1 = in[4 + i] - in[8 + i], d1 = in[i] - in[12 + i];
    t[i] = a1 + b1;
    t[4 + i] = c1 + d1;
    t[8 + i] = a1 - b1;
    t[12 + i] = d1 - c1;
  }
  for (int r = 0; r < 4; ++r) {
    const int* s = t + 4 * r;
    const int a1 = s[0] + s[3], b1 = s[1] + s[2], c1 = s[1] - s[2], d1 = s[0] - s[3];
    out[4 * r] = int16_t((a1 + b1 + 3) >> 3);
    out[4 * r + 1] = int16_t((c1 + d1 + 3) >> 3);
    out[4 * r + 2] = int16_t((a1 - b1 + 3) >> 3);
    out[4 * r + 3] = int16_t((d1 - c1 + 3) >> 3);
  }
}

namespace {
inline int64_t M1(int64_t x) { return x + ((x * 20091) >> 16); }
inline int64_t M2(int64_t x) { return (x * 35468) >> 16; }
}  // namespace

void Vp8InverseDct(const int16_t in[16], int16_t out[16]) {
  int64_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int64_t a1 = in[i] + in[8 + i], b1 = in[i] - in[8 + i];
    const int64_t c1 = M2(in[4 + i]) - M1(in[12 + i]), d1 = M1(in[4 + i]) + M2(in[12 + i]);
    t[i] = a1 + d1;
    t[4 + i] = b1 + c1;
    t[8 + i] = b1 - c1;
    t[12 + i] = a1 - d1;
  }
  for (int r = 0; r < 4; ++r) {
    const int64_t* s = t + 4 * r;
    const int64_t a1 = s[0] + s[2], b1 = s[0] - s[2];
    const int64_t c1 = M2(s[1]) - M1(s[3]), d1 = M1(s[1]) + M2(s[3]);
    out[4 * r] = int16_t((a1 + d1 + 4) >> 3);
    out[4 * r + 1] = int16_t((b1 + c1 + 4) >> 3);
    out[4 * r + 2] = int16_t((b1 - c1 + 4) >> 3);
    out[4 * r + 3] = int16_t((a1 - d1 + 4) >> 3);
  }
}





__attribute__((always_inline)) inline void YuvToRgb13(int y, int u, int v, uint8_t rgb[3]) {
  y -= 16;
  u -= 128;
  v -= 128;
  rgb[0] = Clamp255((9536 * y + 13074 * v + 4096) >> 13);
  rgb[1] = Clamp255((9536 * y - 3203 * u - 6660 * v + 4096) >> 13);
  rgb[2] = Clamp255((9536 * y + 16532 * u + 4096) >> 13);
}

__attribute__((always_inline)) inline void YuvToRgb16(int y, int u, int v, uint8_t rgb[3]) {
  rgb[0] = Clamp255((76284 * y + 104595 * v - 14575936) >> 16);
  rgb[1] = Clamp255((76284 * y - 53281 * v - 25624 * u + 8912064) >> 16);
  rgb[2] = Clamp255((76284 * y + 132252 * u - 18116032) >> 16);
}

Vp8FilterParams Vp8FilterParamsFor(int level, int sharpness) {
  int interior = level;
  if (sharpness > 0) {
    interior = sharpness > 4 ? level >> 2 : level >> 1;
    if (interior > 9 - sharpness) interior = 9 - sharpness;
  }
  if (interior < 1) interior = 1;
  Vp8FilterParams fp;
  fp.interior = interior;
  fp.hevThresh = level >= 40 ? 2 : (level >= 15 ? 1 : 0);
  fp.edge = 2 * level + interior;
  return fp;
}



void Vp8FilterSimple(uint8_t* p, int step, int limit) { FilterSimpleAt(p, step, limit); }

bool Vp8FilterMask(int p3, int p2, int p1, int p0, int q0, int q1, int q2, int q3, int e, int i) {
  return FilterMaskOf(p3, p2, p1, p0, q0, q1, q2, q3, e, i);
}

void Vp8FilterMbEdge(uint8_t* p, int step, int e, int i, int t) { FilterMbEdgeAt(p, step, e, i, t); }

void Vp8FilterSubblockEdge(uint8_t* p, int step, int e, int i, int t) { FilterSubblockEdgeAt(p, step, e, i, t); }

void Vp8YuvToRgb13(int y, int u, int v, uint8_t rgb[3]) { YuvToRgb13(y, u, v, rgb); }

void Vp8YuvToRgb16(int y, int u, int v, uint8_t rgb[3]) { YuvToRgb16(y, u, v, rgb); }

namespace {

// The 13-bit form with its constant terms gathered per chroma sample (the
// same integer sums, reassociated), two pixels per sample, from pixel `from`
// (even) on; the last width % 8 pixels take the 16-bit form.
void YuvRowPlainFrom(const uint8_t* yr, const uint8_t* ur, const uint8_t* vr, int width, int from, uint8_t* dst) {
  const int grouped = width & ~7;
  dst += 4 * from;
  for (int i = from; i < grouped; i += 2, dst += 8) {
    const int u = ur[i >> 1] - 128, v = vr[i >> 1] - 128;
    const int r = 13074 * v + 4096 - 9536 * 16;
    const int g = -3203 * u - 6660 * v + 4096 - 9536 * 16;
    const int b = 16532 * u + 4096 - 9536 * 16;
    const int y0 = 9536 * yr[i], y1 = 9536 * yr[i + 1];
    dst[0] = Clamp255((y0 + r) >> 13);
    dst[1] = Clamp255((y0 + g) >> 13);
    dst[2] = Clamp255((y0 + b) >> 13);
    dst[3] = 255;
    dst[4] = Clamp255((y1 + r) >> 13);
    dst[5] = Clamp255((y1 + g) >> 13);
    dst[6] = Clamp255((y1 + b) >> 13);
    dst[7] = 255;
  }
  for (int i = grouped > from ? grouped : from; i < width; ++i, dst += 4) {
    YuvToRgb16(yr[i], ur[i >> 1], vr[i >> 1], dst);
    dst[3] = 255;
  }
}

// 9536 * y for eight 16-bit samples as two vectors of four 32-bit sums.
inline void LumaTerms(__m128i y16, __m128i& lo, __m128i& hi) {
  const __m128i k = _mm_set1_epi16(9536);
  const __m128i l = _mm_mullo_epi16(y16, k), h = _mm_mulhi_epu16(y16, k);
  lo = _mm_unpacklo_epi16(l, h);
  hi = _mm_unpackhi_epi16(l, h);
}

// Clamped (y + c) >> 13 for eight pixels: the saturating packs are the clamp.
inline __m128i Channel8(__m128i y0, __m128i y1, __m128i c0, __m128i c1) {
  const __m128i a = _mm_srai_epi32(_mm_add_epi32(y0, c0), 13);
  const __m128i b = _mm_srai_epi32(_mm_add_epi32(y1, c1), 13);
  return _mm_packs_epi32(a, b);
}

}  // namespace

void Vp8YuvRowToRgbaPlain(const uint8_t* yr, const uint8_t* ur, const uint8_t* vr, int width, uint8_t* dst) {
  YuvRowPlainFrom(yr, ur, vr, width, 0, dst);
}

void Vp8YuvRowToRgba(const uint8_t* yr, const uint8_t* ur, const uint8_t* vr, int width, uint8_t* dst) {
  const int blocks = width & ~15;
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i kR = _mm_set_epi16(13074, 0, 13074, 0, 13074, 0, 13074, 0);
  const __m128i kG = _mm_set_epi16(-6660, -3203, -6660, -3203, -6660, -3203, -6660, -3203);
  const __m128i kB = _mm_set_epi16(0, 16532, 0, 16532, 0, 16532, 0, 16532);
  const __m128i kC = _mm_set1_epi32(4096 - 9536 * 16);
  const __m128i alpha = _mm_set1_epi8(-1);
  for (int i = 0; i < blocks; i += 16) {
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yr + i));
    const __m128i u16 = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + i / 2)), zero), bias);
    const __m128i v16 = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + i / 2)), zero), bias);
    // Chroma terms of samples 0..3 and 4..7 (32-bit, constants included).
    const __m128i uvLo = _mm_unpacklo_epi16(u16, v16), uvHi = _mm_unpackhi_epi16(u16, v16);
    const __m128i rc[2] = {_mm_add_epi32(_mm_madd_epi16(uvLo, kR), kC), _mm_add_epi32(_mm_madd_epi16(uvHi, kR), kC)};
    const __m128i gc[2] = {_mm_add_epi32(_mm_madd_epi16(uvLo, kG), kC), _mm_add_epi32(_mm_madd_epi16(uvHi, kG), kC)};
    const __m128i bc[2] = {_mm_add_epi32(_mm_madd_epi16(uvLo, kB), kC), _mm_add_epi32(_mm_madd_epi16(uvHi, kB), kC)};
    __m128i yt[4];
    LumaTerms(_mm_unpacklo_epi8(y8, zero), yt[0], yt[1]);
    LumaTerms(_mm_unpackhi_epi8(y8, zero), yt[2], yt[3]);
    __m128i ch[3];
    const __m128i* terms[3] = {rc, gc, bc};
    for (int c = 0; c < 3; ++c) {
      // Each chroma term serves two neighbouring pixels.
      const __m128i t0 = _mm_unpacklo_epi32(terms[c][0], terms[c][0]), t1 = _mm_unpackhi_epi32(terms[c][0], terms[c][0]);
      const __m128i t2 = _mm_unpacklo_epi32(terms[c][1], terms[c][1]), t3 = _mm_unpackhi_epi32(terms[c][1], terms[c][1]);
      ch[c] = _mm_packus_epi16(Channel8(yt[0], yt[1], t0, t1), Channel8(yt[2], yt[3], t2, t3));
    }
    const __m128i rgLo = _mm_unpacklo_epi8(ch[0], ch[1]), rgHi = _mm_unpackhi_epi8(ch[0], ch[1]);
    const __m128i baLo = _mm_unpacklo_epi8(ch[2], alpha), baHi = _mm_unpackhi_epi8(ch[2], alpha);
    __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * i);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(rgLo, baLo));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(rgLo, baLo));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(rgHi, baHi));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(rgHi, baHi));
  }
  YuvRowPlainFrom(yr, ur, vr, width, blocks, dst);
}

void Vp8AddResidue(const uint8_t* pred, int predStride, const int16_t coeffs[16], uint8_t* dst, int stride) {
  AddResidue(pred, predStride, coeffs, dst, stride);
}

void Vp8FilterEdgeSse2(uint8_t* a, uint8_t* b, int stride, bool acrossColumns, int kind, int e, int i, int t) {
  FilterEdge16(a, b, stride, acrossColumns, kind, e, i, t);
}

bool Vp8DecodePlanes(const uint8_t* data, int size, bool loopFilter, Vp8Planes& out) {
  Vp8KeyFrameDecoder f;
  if (!DecodeFrame(data, size, loopFilter, f)) return false;
  const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
  Vp8Planes p;
  p.width = f.width;
  p.height = f.height;
  p.y = CropPlane(f.yPlane, f.yStride, f.width, f.height);
  p.u = CropPlane(f.uPlane, f.uvStride, cw, ch);
  p.v = CropPlane(f.vPlane, f.uvStride, cw, ch);
  if (p.y.Size() != uint32_t(f.width) * uint32_t(f.height) || p.u.Size() != uint32_t(cw) * uint32_t(ch) ||
      p.v.Size() != uint32_t(cw) * uint32_t(ch))
    return false;
  out = static_cast<Vp8Planes&&>(p);
  return true;
}

bool Vp8DecodeKeyFrame(const uint8_t* data, int size, VBytes& out, int& width, int& height) {
  Vp8KeyFrameDecoder f;
  if (!DecodeFrame(data, size, true, f)) return false;
  const uint32_t outSize = 4u * uint32_t(f.width) * uint32_t(f.height);
  VBytes rgba(outSize, false);
  if (rgba.Size() != outSize) {
    out = VBytes();
    return false;
  }
  const uint8_t* const Y = f.yPlane.Data();
  const uint8_t* const U = f.uPlane.Data();
  const uint8_t* const V = f.vPlane.Data();
  for (int k = 0; k < f.height; ++k) {
    uint8_t* dst = rgba.Data() + size_t(k) * 4 * f.width;
    const uint8_t* yr = Y + size_t(k) * f.yStride;
    const uint8_t* ur = U + size_t(k >> 1) * f.uvStride;
    const uint8_t* vr = V + size_t(k >> 1) * f.uvStride;
    Vp8YuvRowToRgba(yr, ur, vr, f.width, dst);
  }
  out = static_cast<VBytes&&>(rgba);
  width = f.width;
  height = f.height;
  return true;
}

}  // namespace velmo
