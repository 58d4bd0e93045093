// Bilinear picture scaling with 8-bit weights: a portable form and an SSE2
// one that give the same bits.
#include "VPictureScale.h"

#include <emmintrin.h>

namespace velmo {

namespace {

constexpr int kMaxSide = 65535;

}  // namespace

bool VPictureScaler::BuildTaps(int src, int dst, VBytes* out) {
  if (!out->Alloc(uint32_t(dst) * uint32_t(sizeof(Taps)))) return false;
  Taps* t = reinterpret_cast<Taps*>(out->Data());
  // U = floor(256 ((x + 0.5) src / dst - 0.5) + 1/2)
  //   = floor(((2x + 1) 256 src + dst) / (2 dst)) - 128, exactly: the
  // numerator stays below 2^42 and is positive, so the division floors.
  for (int x = 0; x < dst; ++x) {
    const int64_t u = (int64_t(2 * int64_t(x) + 1) * 256 * src + dst) / (2 * int64_t(dst)) - 128;
    const int64_t base = u >> 8;  // floor, also for u in -128..-1
    int64_t a = base, b = base + 1;
    if (a < 0) a = 0;
    if (a > src - 1) a = src - 1;
    if (b < 0) b = 0;
    if (b > src - 1) b = src - 1;
    t[x].first = int32_t(a);
    t[x].second = int32_t(b);
    t[x].weight = int32_t(u & 255);
  }
  return true;
}

bool VPictureScaler::Prepare(int srcW, int srcH, int dstW, int dstH) {
  if (srcW == srcWidth && srcH == srcHeight && dstW == dstWidth && dstH == dstHeight && dstWidth > 0) return true;
  srcWidth = srcHeight = dstWidth = dstHeight = 0;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || srcW > kMaxSide || srcH > kMaxSide || dstW > kMaxSide ||
      dstH > kMaxSide)
    return false;
  if (!BuildTaps(srcW, dstW, &columns) || !BuildTaps(srcH, dstH, &rows)) return false;
  // SSE2 tables: the two neighbours as byte offsets into the scratch row (8
  // bytes a pixel), and the weights as the (256 - w, w) pairs _mm_madd_epi16
  // takes, repeated for the four channels.
  if (!columnOffsets.Alloc(uint32_t(dstW) * 8) || !columnWeights.Alloc(uint32_t(dstW) * 16)) return false;
  const Taps* c = reinterpret_cast<const Taps*>(columns.Data());
  int32_t* offsets = reinterpret_cast<int32_t*>(columnOffsets.Data());
  int16_t* weights = reinterpret_cast<int16_t*>(columnWeights.Data());
  for (int x = 0; x < dstW; ++x) {
    offsets[2 * x] = c[x].first * 8;
    offsets[2 * x + 1] = c[x].second * 8;
    for (int k = 0; k < 4; ++k) {
      weights[8 * x + 2 * k] = int16_t(256 - c[x].weight);
      weights[8 * x + 2 * k + 1] = int16_t(c[x].weight);
    }
  }
  if (!scratch.Alloc(uint32_t(srcW) * 8 + 16)) return false;
  srcWidth = srcW;
  srcHeight = srcH;
  dstWidth = dstW;
  dstHeight = dstH;
  return true;
}

bool VPictureScaler::Span(const VBytes& taps, int count, int s0, int s1, int* d0, int* d1) {
  if (s1 <= s0 || count <= 0) return false;
  const Taps* t = reinterpret_cast<const Taps*>(taps.Data());
  // Both neighbours grow with the destination index: the span is the run
  // from the first tap whose second neighbour reaches s0 to the last whose
  // first one lies below s1.
  int lo = 0, hi = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (t[mid].second < s0)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int first = lo;
  lo = first;
  hi = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (t[mid].first < s1)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo <= first) return false;
  *d0 = first;
  *d1 = lo;
  return true;
}

bool VPictureScaler::ColumnsReading(int s0, int s1, int* d0, int* d1) const {
  return Span(columns, dstWidth, s0, s1, d0, d1);
}

bool VPictureScaler::RowsReading(int s0, int s1, int* d0, int* d1) const {
  return Span(rows, dstHeight, s0, s1, d0, d1);
}

void VPictureScaler::ScaleRowPortable(const uint8_t* row0, const uint8_t* row1, int wy, int x, int w,
                                      uint8_t* out) {
  const Taps* c = reinterpret_cast<const Taps*>(columns.Data());
  const uint32_t wy1 = uint32_t(wy), wy0 = 256 - wy1;
  for (int i = 0; i < w; ++i) {
    const Taps& t = c[x + i];
    const uint32_t wx1 = uint32_t(t.weight), wx0 = 256 - wx1;
    const uint8_t* a = row0 + size_t(t.first) * 4;
    const uint8_t* b = row0 + size_t(t.second) * 4;
    const uint8_t* p = row1 + size_t(t.first) * 4;
    const uint8_t* q = row1 + size_t(t.second) * 4;
    for (int k = 0; k < 4; ++k) {
      const uint32_t left = a[k] * wy0 + p[k] * wy1;
      const uint32_t right = b[k] * wy0 + q[k] * wy1;
      out[i * 4 + k] = uint8_t((left * wx0 + right * wx1 + 32768) >> 16);
    }
  }
}

void VPictureScaler::ScaleRowSse2(const uint8_t* row0, const uint8_t* row1, int wy, int x, int w,
                                  uint8_t* out) {
  const Taps* c = reinterpret_cast<const Taps*>(columns.Data());
  const int from = c[x].first;
  const int to = c[x + w - 1].second + 1;  // source columns [from, to) are read
  // Vertical pass into the scratch row: a (256 - wy) + b wy per channel, at
  // most 255 * 256, kept as 16 bits less 32768 so that _mm_madd_epi16 (which
  // multiplies signed lanes) takes it; the bias comes back as a constant.
  uint8_t* s = scratch.Data();
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(int16_t(-32768));
  const __m128i w0 = _mm_set1_epi16(int16_t(256 - wy));
  const __m128i w1 = _mm_set1_epi16(int16_t(wy));
  int col = from;
  for (; col + 4 <= to; col += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + size_t(col) * 4));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + size_t(col) * 4));
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + size_t(col) * 8), _mm_xor_si128(lo, bias));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + size_t(col) * 8 + 16), _mm_xor_si128(hi, bias));
  }
  for (; col < to; ++col) {
    uint16_t* d = reinterpret_cast<uint16_t*>(s + size_t(col) * 8);
    for (int k = 0; k < 4; ++k)
      d[k] = uint16_t((row0[size_t(col) * 4 + k] * (256 - wy) + row1[size_t(col) * 4 + k] * wy) ^ 0x8000);
  }
  // Horizontal pass: per pixel the two neighbours' channels interleaved,
  // times the (256 - wx, wx) pairs; sum - 32768 * 256 comes out of the
  // biased lanes, so adding 32768 * 256 + 32768 and shifting by 16 rounds
  // the exact sum.
  const int32_t* offsets = reinterpret_cast<const int32_t*>(columnOffsets.Data()) + 2 * x;
  const __m128i* weights = reinterpret_cast<const __m128i*>(columnWeights.Data()) + x;
  const __m128i round = _mm_set1_epi32(32768 * 256 + 32768);
  auto pixel = [&](int i) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + offsets[2 * i]));
    const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + offsets[2 * i + 1]));
    const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(p, q), _mm_loadu_si128(weights + i));
    return _mm_srli_epi32(_mm_add_epi32(sum, round), 16);
  };
  int i = 0;
  for (; i + 4 <= w; i += 4) {
    const __m128i ab = _mm_packs_epi32(pixel(i), pixel(i + 1));
    const __m128i cd = _mm_packs_epi32(pixel(i + 2), pixel(i + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 4), _mm_packus_epi16(ab, cd));
  }
  for (; i < w; ++i) {
    const __m128i v = pixel(i);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
    const int32_t bits = _mm_cvtsi128_si32(packed);
    __builtin_memcpy(out + size_t(i) * 4, &bits, 4);
  }
}

bool VPictureScaler::ScaleRect(const uint8_t* src, size_t srcRowBytes, int x, int y, int w, int h, uint8_t* out,
                               size_t outRowBytes) {
  if (!src || !out || dstWidth <= 0 || w <= 0 || h <= 0 || x < 0 || y < 0 || int64_t(x) + w > dstWidth ||
      int64_t(y) + h > dstHeight)
    return false;
  const Taps* r = reinterpret_cast<const Taps*>(rows.Data());
  for (int j = 0; j < h; ++j) {
    const Taps& t = r[y + j];
    const uint8_t* row0 = src + size_t(t.first) * srcRowBytes;
    const uint8_t* row1 = src + size_t(t.second) * srcRowBytes;
    uint8_t* o = out + size_t(j) * outRowBytes;
    if (portable)
      ScaleRowPortable(row0, row1, t.weight, x, w, o);
    else
      ScaleRowSse2(row0, row1, t.weight, x, w, o);
  }
  return true;
}

}  // namespace velmo
