// Sequential JPEG decoding (T.81 Annex F, Huffman, 8-bit samples) and the
// pieces the progressive decoder shares: table segments, Huffman tables,
// unstuffing, the IDCT and the conversion to RGBA8.
#include <emmintrin.h>
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VJpegFile.h"
#include "VJpegInternal.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint64_t kMaxPlaneBytes = uint64_t(1) << 30;

inline uint8_t Clamp255(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

inline int16_t Saturate16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Hierarchical mode (DHP, EXP and the differential frames SOF5..7, 13..15)
// is not decoded; its first frame alone would be a reduced image.
bool HasHierarchicalSegments(const VJpegFile& file) {
  for (int i = 0; i < file.SegmentCount(); ++i) {
    uint8_t m = file.Segment(i)->marker;
    if (m == 0xDE || m == 0xDF || (m >= 0xC5 && m <= 0xC7) || (m >= 0xCD && m <= 0xCF)) return true;
  }
  return false;
}

}  // namespace

JpegFrame::~JpegFrame() {
  for (int c = 0; c < 4; ++c) {
    free(comp[c].plane);
    free(comp[c].coefs);
  }
  free(quant);
  for (int k = 0; k < 2; ++k)
    for (int t = 0; t < 4; ++t) free(huff[k][t]);
}

bool BuildJpegHuffmanTable(JpegHuffmanTable* t, const uint8_t counts[16], const uint8_t* symbols, int symbolCount,
                           JpegHuffmanRule rule) {
  memset(t, 0, sizeof(*t));
  for (int i = 0; i < 18; ++i) t->maxCode[i] = -1;
  if (symbolCount < 0 || symbolCount > 256 || (symbolCount > 0 && !symbols)) return false;
  const bool strict = rule == JpegHuffmanRule::Strict;
  if (strict) {
    bool seen[256] = {};
    for (int i = 0; i < symbolCount; ++i) {
      if (seen[symbols[i]]) return false;
      seen[symbols[i]] = true;
    }
  }
  int total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  if (total != symbolCount) return false;
  // Canonical codes (T.81 C.2): consecutive within a length, doubled between.
  // Codes that pass 2^len (a Lossless over-full length) are never read: no
  // lookup entry, and the bit-by-bit search meets them only as maxCode.
  int32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    int n = counts[len - 1];
    if (strict && code + n > (1 << len)) return false;
    t->valOffset[len] = code - k;
    for (int i = 0; i < n; ++i, ++code, ++k) {
      if (len <= 10 && code < (1 << len)) {
        int shift = 10 - len;
        uint16_t entry = (uint16_t)(len * 256 + symbols[k]);
        for (int f = 0; f < (1 << shift); ++f) t->lookup[(code << shift) + f] = entry;
      }
    }
    t->maxCode[len] = n ? code - 1 : -1;
    code <<= 1;
  }
  memcpy(t->values, symbols, (size_t)symbolCount);
  t->count = symbolCount;
  t->valid = true;
  return true;
}

bool JpegReadDhtTable(VByteReader& in, JpegHuffmanRule rule, JpegDhtTable* out) {
  const uint8_t tc = in.U8();
  if (in.Failed()) return false;
  if (rule == JpegHuffmanRule::Strict) {
    if ((tc & 15) > 3) return false;
    out->tableClass = tc >= 16 ? 1 : 0;
    out->id = tc & 15;
  } else {
    if (tc & 0x0C) return false;
    out->tableClass = 0;
    out->id = tc & 3;
  }
  if (!in.CopyTo(out->counts, 16)) return false;
  int total = 0;
  for (int i = 0; i < 16; ++i) total += out->counts[i];
  if (total > 256) return false;
  VByteView symbols = in.Bytes((uint64_t)total);
  if (in.Failed()) return false;
  out->symbolCount = total;
  out->symbols = symbols.data;
  return true;
}

int JpegUnstuffScan(const uint8_t* scan, size_t length, VBytes* out, VBytes* offsets) {
  if (!out || !offsets) return 0;
  uint64_t sections = 1;
  for (size_t i = 0; i + 1 < length; ++i)
    if (scan[i] == 0xFF && scan[i + 1] >= 0xD0 && scan[i + 1] <= 0xD7) sections++;
  VBytes bytes((uint32_t)length, false);
  VBytes offs((uint32_t)((sections + 1) * 4), false);
  if (bytes.Size() != length || offs.Size() != (sections + 1) * 4) return 0;
  uint8_t* w = bytes.Data();
  auto* o = reinterpret_cast<uint32_t*>(offs.Data());
  uint64_t section = 0;
  o[0] = 0;
  size_t i = 0;
  size_t n = 0;
  while (i < length) {
    uint8_t b = scan[i];
    if (b != 0xFF) {
      w[n++] = b;
      i++;
      continue;
    }
    if (i + 1 >= length) break;
    uint8_t next = scan[i + 1];
    if (next == 0x00) {
      w[n++] = 0xFF;
      i += 2;
    } else if (next == 0xFF) {
      i += 1;
    } else if (next >= 0xD0 && next <= 0xD7) {
      o[++section] = (uint32_t)n;
      i += 2;
    } else {
      break;
    }
  }
  for (uint64_t s = section + 1; s <= sections; ++s) o[s] = (uint32_t)n;
  bytes.Truncate((uint32_t)n);
  if (n == 0) bytes.Clear();
  *out = static_cast<VBytes&&>(bytes);
  *offsets = static_cast<VBytes&&>(offs);
  return (int)sections;
}

// ---- IDCT -----------------------------------------------------------------
//
// y_n = sum_k c_k x_k cos((2n + 1) k pi / 16) with c_0 = 1 and c_k = sqrt(2)
// otherwise, all constants times 8192: 11363, 10703, 9633, 8192, 6436, 4433,
// 2260 = 8192 sqrt(2) cos(k pi / 16) for k = 1..7. The column pass keeps 2
// extra bits (shift 11), the row pass removes them with the 1/8 of the 2-D
// transform (shift 18) and adds the level shift 128. With every input within
// 16 bits each sum stays below 2^31 (61212 x 32768 + bias), so the arithmetic
// never overflows.

void JpegIdctPass(int16_t* d, int shift, int32_t bias) {
  int32_t round = bias + (1 << (shift - 1));
  for (int c = 0; c < 8; ++c) {
    int32_t x0 = d[c], x1 = d[8 + c], x2 = d[16 + c], x3 = d[24 + c];
    int32_t x4 = d[32 + c], x5 = d[40 + c], x6 = d[48 + c], x7 = d[56 + c];
    int32_t e0 = 8192 * (x0 + x4), e1 = 8192 * (x0 - x4);
    int32_t t0 = e0 + 10703 * x2 + 4433 * x6;
    int32_t t3 = e0 - 10703 * x2 - 4433 * x6;
    int32_t t1 = e1 + 4433 * x2 - 10703 * x6;
    int32_t t2 = e1 - 4433 * x2 + 10703 * x6;
    int32_t o0 = 11363 * x1 + 9633 * x3 + 6436 * x5 + 2260 * x7;
    int32_t o1 = 9633 * x1 - 2260 * x3 - 11363 * x5 - 6436 * x7;
    int32_t o2 = 6436 * x1 - 11363 * x3 + 2260 * x5 + 9633 * x7;
    int32_t o3 = 2260 * x1 - 6436 * x3 + 9633 * x5 - 11363 * x7;
    d[c] = Saturate16((t0 + o0 + round) >> shift);
    d[56 + c] = Saturate16((t0 - o0 + round) >> shift);
    d[8 + c] = Saturate16((t1 + o1 + round) >> shift);
    d[48 + c] = Saturate16((t1 - o1 + round) >> shift);
    d[16 + c] = Saturate16((t2 + o2 + round) >> shift);
    d[40 + c] = Saturate16((t2 - o2 + round) >> shift);
    d[24 + c] = Saturate16((t3 + o3 + round) >> shift);
    d[32 + c] = Saturate16((t3 - o3 + round) >> shift);
  }
}

void JpegIdct8x8Reference(int16_t block[64]) {
  JpegIdctPass(block, 11, 0);
  int16_t t[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) t[c * 8 + r] = block[r * 8 + c];
  JpegIdctPass(t, 18, 128 << 18);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) block[r * 8 + c] = t[c * 8 + r] < 0 ? 0 : t[c * 8 + r] > 255 ? 255 : t[c * 8 + r];
}

namespace {

inline __m128i Pair(int a, int b) { return _mm_set_epi16((short)b, (short)a, (short)b, (short)a, (short)b, (short)a, (short)b, (short)a); }

__attribute__((always_inline)) inline void Transpose8x8(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One pass over eight lanes: lane c of r[k] is input x_k of line c.
template <int kShift>
__attribute__((always_inline)) inline void IdctPassSse2(__m128i r[8], int32_t bias) {
  const __m128i round = _mm_set1_epi32(bias + (1 << (kShift - 1)));
  __m128i out[8];
  for (int half = 0; half < 2; ++half) {
    __m128i a04 = half ? _mm_unpackhi_epi16(r[0], r[4]) : _mm_unpacklo_epi16(r[0], r[4]);
    __m128i a26 = half ? _mm_unpackhi_epi16(r[2], r[6]) : _mm_unpacklo_epi16(r[2], r[6]);
    __m128i a13 = half ? _mm_unpackhi_epi16(r[1], r[3]) : _mm_unpacklo_epi16(r[1], r[3]);
    __m128i a57 = half ? _mm_unpackhi_epi16(r[5], r[7]) : _mm_unpacklo_epi16(r[5], r[7]);
    __m128i e0 = _mm_add_epi32(_mm_madd_epi16(a04, Pair(8192, 8192)), round);
    __m128i e1 = _mm_add_epi32(_mm_madd_epi16(a04, Pair(8192, -8192)), round);
    __m128i p0 = _mm_madd_epi16(a26, Pair(10703, 4433));
    __m128i p1 = _mm_madd_epi16(a26, Pair(4433, -10703));
    __m128i t0 = _mm_add_epi32(e0, p0), t3 = _mm_sub_epi32(e0, p0);
    __m128i t1 = _mm_add_epi32(e1, p1), t2 = _mm_sub_epi32(e1, p1);
    __m128i o0 = _mm_add_epi32(_mm_madd_epi16(a13, Pair(11363, 9633)), _mm_madd_epi16(a57, Pair(6436, 2260)));
    __m128i o1 = _mm_add_epi32(_mm_madd_epi16(a13, Pair(9633, -2260)), _mm_madd_epi16(a57, Pair(-11363, -6436)));
    __m128i o2 = _mm_add_epi32(_mm_madd_epi16(a13, Pair(6436, -11363)), _mm_madd_epi16(a57, Pair(2260, 9633)));
    __m128i o3 = _mm_add_epi32(_mm_madd_epi16(a13, Pair(2260, -6436)), _mm_madd_epi16(a57, Pair(9633, -11363)));
    __m128i y[8] = {_mm_add_epi32(t0, o0), _mm_add_epi32(t1, o1), _mm_add_epi32(t2, o2), _mm_add_epi32(t3, o3),
                    _mm_sub_epi32(t3, o3), _mm_sub_epi32(t2, o2), _mm_sub_epi32(t1, o1), _mm_sub_epi32(t0, o0)};
    for (int i = 0; i < 8; ++i) {
      __m128i v = _mm_srai_epi32(y[i], kShift);
      if (half)
        out[i] = _mm_packs_epi32(out[i], v);
      else
        out[i] = v;
    }
  }
  for (int i = 0; i < 8; ++i) r[i] = out[i];
}

__attribute__((always_inline)) inline void IdctSse2(const int16_t* block, __m128i r[8]) {
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  IdctPassSse2<11>(r, 0);
  Transpose8x8(r);
  IdctPassSse2<18>(r, 128 << 18);
  Transpose8x8(r);
}

}  // namespace

void JpegIdct8x8(int16_t block[64]) {
  __m128i r[8];
  IdctSse2(block, r);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
  for (int i = 0; i < 8; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), _mm_min_epi16(_mm_max_epi16(r[i], zero), top));
}

void JpegIdctToBytes(const int16_t block[64], uint8_t* dst, size_t stride) {
  __m128i r[8];
  IdctSse2(block, r);
  for (int i = 0; i < 8; i += 2) {
    __m128i b = _mm_packus_epi16(r[i], r[i + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + stride * i), b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + stride * (i + 1)), _mm_srli_si128(b, 8));
  }
}

// ---- colour conversion ------------------------------------------------------

void YCbCrRowToRgba(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width,
                    bool chromaHalved) {
  // R = Y + 1.40625 Cr', G = Y - 0.34375 Cb' - 0.71875 Cr', B = Y + 1.765625
  // Cb': the JFIF factors with 6 fraction bits, small enough for 16-bit lanes.
  int x = 0;
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128), c32 = _mm_set1_epi16(32);
  const __m128i k90 = _mm_set1_epi16(90), k22 = _mm_set1_epi16(22), k46 = _mm_set1_epi16(46),
                k113 = _mm_set1_epi16(113), alpha = _mm_set1_epi8((char)0xFF);
  for (; x + 8 <= width; x += 8) {
    __m128i yv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
    __m128i cbv, crv;
    if (chromaHalved) {
      int32_t b4, r4;
      memcpy(&b4, cb + x / 2, 4);
      memcpy(&r4, cr + x / 2, 4);
      cbv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(b4), zero);
      crv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(r4), zero);
      cbv = _mm_unpacklo_epi16(cbv, cbv);
      crv = _mm_unpacklo_epi16(crv, crv);
    } else {
      cbv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x)), zero);
      crv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x)), zero);
    }
    cbv = _mm_sub_epi16(cbv, c128);
    crv = _mm_sub_epi16(crv, c128);
    __m128i r = _mm_add_epi16(yv, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(crv, k90), c32), 6));
    __m128i g = _mm_sub_epi16(
        yv, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(cbv, k22), _mm_mullo_epi16(crv, k46)), c32), 6));
    __m128i b = _mm_add_epi16(yv, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cbv, k113), c32), 6));
    __m128i r8 = _mm_packus_epi16(r, r), g8 = _mm_packus_epi16(g, g), b8 = _mm_packus_epi16(b, b);
    __m128i rg = _mm_unpacklo_epi8(r8, g8), ba = _mm_unpacklo_epi8(b8, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(rg, ba));
  }
  for (; x < width; ++x) {
    int cx = chromaHalved ? x / 2 : x;
    int yy = y[x], cbv = cb[cx] - 128, crv = cr[cx] - 128;
    uint8_t* p = out + 4 * x;
    p[0] = Clamp255(yy + ((90 * crv + 32) >> 6));
    p[1] = Clamp255(yy - ((22 * cbv + 46 * crv + 32) >> 6));
    p[2] = Clamp255(yy + ((113 * cbv + 32) >> 6));
    p[3] = 255;
  }
}

namespace {

// The Adobe APP14 colour transform byte (0 none, 1 YCbCr, 2 YCCK), -1 when
// the file has no Adobe segment.
int AdobeTransform(const VJpegFile& file) {
  for (int i = 0; i < file.SegmentCount(); ++i) {
    const JpegSegment* s = file.Segment(i);
    if (s->marker != 0xEE || s->data.Size() <= 11) continue;
    if (memcmp(s->data.Data(), "Adobe", 5) != 0) continue;
    return s->data.Data()[11];
  }
  return -1;
}

inline uint8_t InkProduct(int a, int b) { return (uint8_t)((a * b + 127) / 255); }

bool HasJfifSegment(const VJpegFile& file) {
  for (int i = 0; i < file.SegmentCount(); ++i) {
    const JpegSegment* s = file.Segment(i);
    if (s->marker == 0xE0 && s->data.Size() >= 5 && memcmp(s->data.Data(), "JFIF", 5) == 0) return true;
  }
  return false;
}

// Three components stored as R, G, B with no colour transform. A JFIF
// segment means YCbCr whatever else the file says (JFIF 1.02 allows no other
// three-component space); otherwise an Adobe segment decides by its
// transform (0: RGB), and without one the component identifiers 'R', 'G',
// 'B' mean RGB (libjpeg's writers mark RGB files both ways). This is how
// libjpeg reads the same files. Every other three-component file is YCbCr.
bool PlanesAreRgb(const VJpegFile& file, const JpegFrame& f) {
  if (f.count != 3 || HasJfifSegment(file)) return false;
  int transform = AdobeTransform(file);
  if (transform >= 0) return transform == 0;
  return f.comp[0].id == 'R' && f.comp[1].id == 'G' && f.comp[2].id == 'B';
}

}  // namespace

bool JpegWriteRgba(const VJpegFile& file, const JpegFrame& f, bool progressiveFastRule, VBytes& out) {
  const int w = file.Width(), h = file.Height();
  uint64_t bytes = uint64_t(w) * h * 4;
  if (bytes > kImageMaxRgbaBytes) return false;
  VBytes rgba((uint32_t)bytes, false);
  if (rgba.Size() != bytes) return false;
  uint8_t* dst = rgba.Data();
  const JpegComponent* c = f.comp;

  if (f.count == 1) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = c[0].plane + (size_t)y * c[0].planeWidth;
      uint8_t* p = dst + (size_t)y * w * 4;
      for (int x = 0; x < w; ++x, p += 4) p[0] = p[1] = p[2] = row[x], p[3] = 255;
    }
    out = static_cast<VBytes&&>(rgba);
    return true;
  }

  const bool rgb = PlanesAreRgb(file, f);
  if (rgb && c[0].hSamp == f.hMax && c[0].vSamp == f.vMax && c[1].hSamp == f.hMax && c[1].vSamp == f.vMax &&
      c[2].hSamp == f.hMax && c[2].vSamp == f.vMax) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = c[0].plane + (size_t)y * c[0].planeWidth;
      const uint8_t* g = c[1].plane + (size_t)y * c[1].planeWidth;
      const uint8_t* b = c[2].plane + (size_t)y * c[2].planeWidth;
      uint8_t* p = dst + (size_t)y * w * 4;
      for (int x = 0; x < w; ++x, p += 4) p[0] = r[x], p[1] = g[x], p[2] = b[x], p[3] = 255;
    }
    out = static_cast<VBytes&&>(rgba);
    return true;
  }

  if (f.count == 3 && !rgb) {
    bool fast;
    bool halveH = false, halveV = false;
    if (progressiveFastRule) {
      bool same = c[1].hSamp == c[2].hSamp && c[1].vSamp == c[2].vSamp && c[1].hSamp == 1 && c[1].vSamp == 1;
      bool full = c[0].hSamp == f.hMax && c[0].vSamp == f.vMax && c[1].hSamp == f.hMax && c[1].vSamp == f.vMax &&
                  c[2].hSamp == f.hMax && c[2].vSamp == f.vMax;
      bool h21 = same && c[0].hSamp == 2 && c[0].vSamp == 1;
      bool h22 = same && c[0].hSamp == 2 && c[0].vSamp == 2;
      fast = full || h21 || h22;
      halveH = h21 || h22;
      halveV = h22;
    } else {
      bool lumaFull = c[0].hSamp == f.hMax && c[0].vSamp == f.vMax;
      bool hSame = c[1].hSamp == f.hMax && c[2].hSamp == f.hMax;
      bool hHalf = 2 * c[1].hSamp == f.hMax && 2 * c[2].hSamp == f.hMax;
      bool vSame = c[1].vSamp == f.vMax && c[2].vSamp == f.vMax;
      bool vHalf = 2 * c[1].vSamp == f.vMax && 2 * c[2].vSamp == f.vMax;
      fast = lumaFull && (hSame || hHalf) && (vSame || vHalf);
      halveH = hHalf && !hSame;
      halveV = vHalf && !vSame;
    }
    if (fast) {
      for (int y = 0; y < h; ++y) {
        int cy = halveV ? y / 2 : y;
        YCbCrRowToRgba(c[0].plane + (size_t)y * c[0].planeWidth, c[1].plane + (size_t)cy * c[1].planeWidth,
                       c[2].plane + (size_t)cy * c[2].planeWidth, dst + (size_t)y * w * 4, w, halveH);
      }
      out = static_cast<VBytes&&>(rgba);
      return true;
    }
  }

  // General path: nearest-sample replication of every component.
  EnsureJpegColorTables();
  VBytes columns(uint32_t(4 * 4 * (uint64_t)w), false);
  if (columns.Size() != 4 * 4 * (uint64_t)w) return false;
  auto* col = reinterpret_cast<int32_t*>(columns.Data());
  for (int k = 0; k < f.count; ++k)
    for (int x = 0; x < w; ++x) col[k * w + x] = (int32_t)((int64_t)x * c[k].hSamp / f.hMax);
  int transform = f.count == 4 ? AdobeTransform(file) : -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* rows[4];
    for (int k = 0; k < f.count; ++k)
      rows[k] = c[k].plane + (size_t)((int64_t)y * c[k].vSamp / f.vMax) * c[k].planeWidth;
    uint8_t* p = dst + (size_t)y * w * 4;
    for (int x = 0; x < w; ++x, p += 4) {
      int s0 = rows[0][col[x]], s1 = rows[1][col[w + x]], s2 = rows[2][col[2 * w + x]];
      if (rgb) {
        p[0] = (uint8_t)s0, p[1] = (uint8_t)s1, p[2] = (uint8_t)s2;
      } else if (f.count == 3) {
        uint32_t yc = JpegYccToRgb(s0, s1, s2);
        p[0] = (uint8_t)yc, p[1] = (uint8_t)(yc >> 8), p[2] = (uint8_t)(yc >> 16);
      } else {
        int k = rows[3][col[3 * w + x]];
        if (transform == 0) {
          // Adobe CMYK is stored inverted: a sample is 255 - ink.
          p[0] = InkProduct(s0, k), p[1] = InkProduct(s1, k), p[2] = InkProduct(s2, k);
        } else if (transform < 0) {
          p[0] = InkProduct(255 - s0, 255 - k), p[1] = InkProduct(255 - s1, 255 - k),
          p[2] = InkProduct(255 - s2, 255 - k);
        } else {
          // YCCK: Y, Cb, Cr code 255 - C, 255 - M, 255 - Y of the stored
          // (inverted) CMYK, so each result r gives the stored sample 255 - r.
          uint32_t rgb = JpegYccToRgb(s0, s1, s2);
          p[0] = InkProduct(255 - (int)(rgb & 255), k);
          p[1] = InkProduct(255 - (int)((rgb >> 8) & 255), k);
          p[2] = InkProduct(255 - (int)((rgb >> 16) & 255), k);
        }
      }
      p[3] = 255;
    }
  }
  out = static_cast<VBytes&&>(rgba);
  return true;
}

// ---- tables and frame -------------------------------------------------------

bool JpegParseDqt(JpegFrame& f, const VBytes& body) {
  VByteReader in(body.Data(), body.Size());
  while (!in.AtEnd()) {
    uint8_t pq = in.U8();
    int id = pq & 15;
    if (id > 3) return false;
    bool wide = (pq >> 4) != 0;
    VByteView v = in.Bytes(wide ? 128 : 64);
    if (in.Failed()) return false;
    int32_t* q = f.quant + 64 * id;
    for (int k = 0; k < 64; ++k) q[k] = wide ? (v.data[2 * k] << 8 | v.data[2 * k + 1]) : v.data[k];
    f.quantDefined[id] = true;
  }
  return true;
}

bool JpegParseDht(JpegFrame& f, const VBytes& body) {
  if (body.Size() <= 16) return true;
  VByteReader in(body.Data(), body.Size());
  while (in.Remaining() >= 17) {
    JpegDhtTable d;
    if (!JpegReadDhtTable(in, JpegHuffmanRule::Strict, &d)) return false;
    JpegHuffmanTable*& t = f.huff[d.tableClass][d.id];
    if (!t) {
      t = static_cast<JpegHuffmanTable*>(malloc(sizeof(JpegHuffmanTable)));
      if (!t) return false;
    }
    // A table that does not build stays invalid; only a scan that selects
    // it is refused.
    (void)BuildJpegHuffmanTable(t, d.counts, d.symbols, d.symbolCount, JpegHuffmanRule::Strict);
  }
  return true;
}

int32_t JpegParseDri(const VBytes& body) {
  if (body.Size() < 2) return 0;
  return body.Data()[0] << 8 | body.Data()[1];
}

bool JpegSetupFrame(const VJpegFile& file, JpegFrame& f, int maxComponents) {
  if (!file.IsLoaded()) return false;
  const uint32_t w = file.Width(), h = file.Height();
  if (w == 0 || h == 0 || !ImageSizeFits(w, h)) return false;
  if (file.Precision() != 8) return false;
  uint8_t m = file.FrameMarker();
  if (m != 0xC0 && m != 0xC1 && m != 0xC2) return false;
  int nf = file.ComponentCount();
  if (nf != 1 && nf != 3 && !(nf == 4 && maxComponents >= 4)) return false;
  if (HasHierarchicalSegments(file)) return false;
  const JpegSegment* sof = file.FindSegment(m);
  if (!sof || sof->data.Size() < 6u + 3u * nf) return false;
  const uint8_t* d = sof->data.Data() + 6;
  f.count = nf;
  f.hMax = f.vMax = 1;
  for (int i = 0; i < nf; ++i) {
    JpegComponent& c = f.comp[i];
    c.id = d[3 * i];
    c.hSamp = d[3 * i + 1] >> 4;
    c.vSamp = d[3 * i + 1] & 15;
    c.quantIndex = d[3 * i + 2] & 15;
    if (c.hSamp < 1 || c.hSamp > 4 || c.vSamp < 1 || c.vSamp > 4 || c.quantIndex > 3) return false;
    if (c.hSamp > f.hMax) f.hMax = c.hSamp;
    if (c.vSamp > f.vMax) f.vMax = c.vSamp;
  }
  f.mcuCols = (int32_t)((w + 8u * f.hMax - 1) / (8u * f.hMax));
  f.mcuRows = (int32_t)((h + 8u * f.vMax - 1) / (8u * f.vMax));
  f.quant = static_cast<int32_t*>(malloc(1024));
  if (!f.quant) return false;
  memset(f.quant, 0, 1024);
  return true;
}

bool JpegDataCovers(const VJpegFile& file, const JpegFrame& f, uint64_t scanBytes, int bitsPerBlock) {
  const uint64_t w = file.Width(), h = file.Height();
  uint64_t blocks = 0;
  for (int k = 0; k < f.count; ++k) {
    const uint64_t cw = (w * f.comp[k].hSamp + f.hMax - 1) / f.hMax;
    const uint64_t ch = (h * f.comp[k].vSamp + f.vMax - 1) / f.vMax;
    blocks += ((cw + 7) / 8) * ((ch + 7) / 8);
  }
  return ImageDataCovers(w * h, scanBytes * 8 / (uint64_t)bitsPerBlock, blocks);
}

// ---- sequential decoding -------------------------------------------------------

namespace {

// Decodes one block into coefficients (natural order, dequantised). False on
// an entropy error. *hasAc tells whether any AC coefficient was stored.
inline bool DecodeSequentialBlock(JpegBitReader& br, const JpegHuffmanTable& dc, const JpegHuffmanTable& ac,
                                  const int32_t* q, int32_t* dcPred, int16_t* blk, bool* hasAc) {
  memset(blk, 0, 64 * sizeof(int16_t));
  int s = JpegDecodeSymbol(br, dc);
  if (s < 0 || s > 11) return false;
  uint32_t bits = 0;
  if (s && !br.Take(s, &bits)) return false;
  // The predictor wraps on hostile data (2^31 / 2047 blocks of maximal
  // differences fit in a 2^28-pixel frame); sound files never get near.
  *dcPred = (int32_t)((uint32_t)*dcPred + (uint32_t)JpegExtend(bits, s));
  blk[0] = (int16_t)(uint16_t)((uint32_t)*dcPred * (uint32_t)q[0]);
  bool any = false;
  for (int k = 1; k <= 63;) {
    int rs = JpegDecodeSymbol(br, ac);
    if (rs < 0) return false;
    int r = rs >> 4, sz = rs & 15;
    if (sz == 0) {
      if (r < 15) break;
      k += 16;
      continue;
    }
    k += r;
    if (k > 63) break;
    if (!br.Take(sz, &bits)) return false;
    int32_t v = JpegExtend(bits, sz);
    blk[kJpegZigzag[k]] = (int16_t)(uint16_t)((uint32_t)v * (uint32_t)(int32_t)(int16_t)q[k]);
    any = true;
    ++k;
  }
  *hasAc = any;
  return true;
}

inline void StoreBlock(int16_t* blk, bool hasAc, uint8_t* dst, size_t stride) {
  if (hasAc) {
    JpegIdctToBytes(blk, dst, stride);
    return;
  }
  uint8_t v = Clamp255(((blk[0] + 4) >> 3) + 128);
  for (int r = 0; r < 8; ++r) memset(dst + stride * r, v, 8);
}

}  // namespace

bool VJpegFile::DecodePixels(VBytes& out) {
  if (frameMarker == 0xC2) return DecodeProgressive(out);
  JpegFrame f;
  if (!JpegSetupFrame(*this, f, 4)) return false;

  for (int i = 0; i < segmentCount; ++i)
    if (segments[i].marker == 0xDB && !JpegParseDqt(f, segments[i].data)) return false;
  for (int i = 0; i < segmentCount; ++i)
    if (segments[i].marker == 0xC4 && !JpegParseDht(f, segments[i].data)) return false;
  if (const JpegSegment* dri = FindSegment(0xDD)) f.restartInterval = JpegParseDri(dri->data);

  const JpegSegment* sos = FindSegment(0xDA);
  if (!sos || sos->data.Size() == 0) return false;
  const uint8_t* sd = sos->data.Data();
  int ns = sd[0];
  if (ns != f.count || sos->data.Size() < 2u * ns + 4u) return false;
  for (int i = 0; i < ns; ++i)
    for (int k = 0; k < f.count; ++k)
      if (f.comp[k].id == sd[1 + 2 * i]) {
        f.comp[k].dcTable = sd[2 + 2 * i] >> 4;
        f.comp[k].acTable = sd[2 + 2 * i] & 15;
        break;
      }
  for (int k = 0; k < f.count; ++k) {
    JpegComponent& c = f.comp[k];
    if (!f.quantDefined[c.quantIndex] || c.dcTable > 3 || c.acTable > 3) return false;
    const JpegHuffmanTable* dc = f.huff[0][c.dcTable];
    const JpegHuffmanTable* ac = f.huff[1][c.acTable];
    if (!dc || !ac || !dc->valid || !ac->valid) return false;
  }
  if (!JpegDataCovers(*this, f, firstScan.Size(), 2)) return false;
  for (int k = 0; k < f.count; ++k) {
    JpegComponent& c = f.comp[k];
    uint64_t pw = uint64_t(c.hSamp) * f.mcuCols * 8, ph = uint64_t(c.vSamp) * f.mcuRows * 8;
    if (pw * ph > kMaxPlaneBytes) return false;
    c.planeWidth = (int32_t)pw;
    c.planeHeight = (int32_t)ph;
    c.plane = static_cast<uint8_t*>(malloc((size_t)(pw * ph)));
    if (!c.plane) return false;
    memset(c.plane, 128, (size_t)(pw * ph));
  }

  VBytes bytes, offsets;
  int sections = JpegUnstuffScan(firstScan.Data(), firstScan.Size(), &bytes, &offsets);
  if (sections == 0) return false;
  const uint32_t* offs = reinterpret_cast<const uint32_t*>(offsets.Data());

  // A one-component scan is not interleaved (T.81 A.2.2): blocks in raster
  // order over ceil(width / 8) x ceil(height / 8), whatever H and V say.
  const bool single = f.count == 1;
  const int64_t unitsWide = single ? (width + 7) / 8 : f.mcuCols;
  const int64_t totalUnits = single ? unitsWide * ((height + 7) / 8) : int64_t(f.mcuCols) * f.mcuRows;
  const int64_t perInterval = f.restartInterval > 0 ? f.restartInterval : totalUnits;
  const JpegHuffmanTable* dcT[4];
  const JpegHuffmanTable* acT[4];
  for (int k = 0; k < f.count; ++k) {
    dcT[k] = f.huff[0][f.comp[k].dcTable];
    acT[k] = f.huff[1][f.comp[k].acTable];
  }
  alignas(16) int16_t blk[64];
  JpegBitReader br;
  bool stop = false;
  for (int64_t first = 0, interval = 0; first < totalUnits && !stop; first += perInterval, ++interval) {
    if (interval >= sections) break;  // no data left for this interval
    br.Init(bytes.Data() + offs[interval], bytes.Data() + offs[interval + 1]);
    for (int k = 0; k < f.count; ++k) f.comp[k].dcPred = 0;
    int64_t last = first + perInterval < totalUnits ? first + perInterval : totalUnits;
    for (int64_t n = first; n < last && !stop; ++n) {
      int64_t col = n % unitsWide, row = n / unitsWide;
      for (int k = 0; k < f.count && !stop; ++k) {
        JpegComponent& c = f.comp[k];
        const int32_t* q = f.quant + 64 * c.quantIndex;
        int bh = single ? 1 : c.hSamp, bv = single ? 1 : c.vSamp;
        for (int i = 0; i < bv && !stop; ++i)
          for (int j = 0; j < bh; ++j) {
            bool hasAc = false;
            if (!DecodeSequentialBlock(br, *dcT[k], *acT[k], q, &c.dcPred, blk, &hasAc)) {
              stop = true;
              break;
            }
            int64_t bx = col * bh + j, by = row * bv + i;
            StoreBlock(blk, hasAc, c.plane + (size_t)by * 8 * c.planeWidth + (size_t)bx * 8, (size_t)c.planeWidth);
          }
      }
    }
  }
  return JpegWriteRgba(*this, f, false, out);
}

}  // namespace velmo
