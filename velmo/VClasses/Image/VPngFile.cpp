#include "VPngFile.h"
#include <emmintrin.h>
#include <new>
#include "VByteReader.h"
#include "VChecksum.h"
#include "VImageLimits.h"
#include "VInflate.h"
#include "VRuntime.h"
#include "VVariantMap.h"
#include "VZlib.h"

namespace velmo {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
constexpr uint64_t kLimit = 1u << 30;  // 1 GiB
constexpr int kMaxChunks = 65536;
// The most pixels an RGBA8 conversion, and a new image, may have.
constexpr uint64_t kMaxRgbaPixels = uint64_t(1) << 26;

inline bool TypeIs(const char* type, const char* name) {
  return type[0] == name[0] && type[1] == name[1] && type[2] == name[2] && type[3] == name[3];
}

uint32_t ChunkCrc(const char* type, const uint8_t* data, uint32_t len) {
  uint32_t crc = Crc32Accumulate(type, 4, 0);
  return Crc32Accumulate(data, (int)len, crc);
}

int ChannelsOf(int colourType) {
  switch (colourType) {
    case 0: case 3: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

bool DepthAllowed(int colourType, int depth) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Row size in bytes, 0 when it exceeds 2^30 or the colour type is unknown.
uint64_t RowBytesOf(uint64_t width, int depth, int channels) {
  if (channels == 0) return 0;
  uint64_t bytes = (width * (uint64_t)depth * (uint64_t)channels + 7) / 8;
  return bytes > kLimit ? 0 : bytes;
}

inline uint32_t AbsSigned(uint8_t v) {
  int32_t s = (int8_t)v;
  return (uint32_t)(s < 0 ? -s : s);
}

inline uint8_t PaethByte(int a, int b, int c) {
  // Branch-free form of PaethPredictor: |p - a| = |b - c|, |p - b| = |a - c|,
  // |p - c| = |a + b - 2c|.
  int pa = b - c, pb = a - c, pc = a + b - 2 * c;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  int bc = pb <= pc ? b : c;
  return (uint8_t)(pa <= pb && pa <= pc ? a : bc);
}

// SSE2 helpers (the x86-64 baseline). Filtered bytes are x - prediction
// modulo 256; |signed byte| = min(v, 256 - v) as unsigned bytes.
__attribute__((target("sse2"))) inline __m128i AbsSignedBytes(__m128i v) {
  return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}

__attribute__((target("sse2"))) inline __m128i AverageFloor(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

__attribute__((target("sse2"))) inline __m128i PaethHalf(__m128i a, __m128i b, __m128i c) {
  __m128i z = _mm_setzero_si128();
  __m128i d1 = _mm_sub_epi16(b, c);  // p - a
  __m128i d2 = _mm_sub_epi16(a, c);  // p - b
  __m128i d3 = _mm_add_epi16(d1, d2);  // p - c
  __m128i pa = _mm_max_epi16(d1, _mm_sub_epi16(z, d1));
  __m128i pb = _mm_max_epi16(d2, _mm_sub_epi16(z, d2));
  __m128i pc = _mm_max_epi16(d3, _mm_sub_epi16(z, d3));
  __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  __m128i pickC = _mm_cmpgt_epi16(pb, pc);
  __m128i bc = _mm_or_si128(_mm_and_si128(pickC, c), _mm_andnot_si128(pickC, b));
  return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

__attribute__((target("sse2"))) inline __m128i PaethBytes(__m128i a, __m128i b, __m128i c) {
  __m128i z = _mm_setzero_si128();
  __m128i lo = PaethHalf(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
  __m128i hi = PaethHalf(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
  return _mm_packus_epi16(lo, hi);
}

__attribute__((target("sse2"))) inline uint64_t SumLanes(__m128i v) {
  return (uint64_t)_mm_cvtsi128_si64(v) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v));
}

// One pixel of U (3 or 4) bytes in the low lane of a vector (no reads past it).
// One pixel of U (2, 3, 4, 6 or 8) bytes in the low lane of a vector, read
// and written without touching the bytes past it. Odd sizes are assembled
// in a register: a partial copy into a zeroed word in memory stalls store
// forwarding on every pixel.
template <size_t U>
__attribute__((target("sse2"))) inline __m128i LoadPixel(const uint8_t* p) {
  uint64_t v;
  if (U == 2) {
    uint16_t x;
    __builtin_memcpy(&x, p, 2);
    v = x;
  } else if (U == 3) {
    uint16_t x;
    __builtin_memcpy(&x, p, 2);
    v = x | (uint64_t)p[2] << 16;
  } else if (U == 4) {
    uint32_t x;
    __builtin_memcpy(&x, p, 4);
    v = x;
  } else if (U == 6) {
    uint32_t x;
    uint16_t y;
    __builtin_memcpy(&x, p, 4);
    __builtin_memcpy(&y, p + 4, 2);
    v = x | (uint64_t)y << 32;
  } else {
    __builtin_memcpy(&v, p, 8);
  }
  return _mm_cvtsi64_si128((long long)v);
}
template <size_t U>
__attribute__((target("sse2"))) inline void StorePixel(uint8_t* p, __m128i v) {
  uint64_t x = (uint64_t)_mm_cvtsi128_si64(v);
  if (U == 3) {
    uint16_t lo = (uint16_t)x;
    __builtin_memcpy(p, &lo, 2);
    p[2] = (uint8_t)(x >> 16);
  } else if (U == 6) {
    uint32_t lo = (uint32_t)x;
    uint16_t hi = (uint16_t)(x >> 32);
    __builtin_memcpy(p, &lo, 4);
    __builtin_memcpy(p + 4, &hi, 2);
  } else {
    __builtin_memcpy(p, &x, U);
  }
}

// PaethBytes for the low eight lanes only.
__attribute__((target("sse2"))) inline __m128i PaethLow(__m128i a, __m128i b, __m128i c) {
  __m128i z = _mm_setzero_si128();
  __m128i lo = PaethHalf(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
  return _mm_packus_epi16(lo, z);
}

// Sub, Average and Paeth for pixels of U bytes, n a multiple of U; prior
// is unused by Sub. False for another type.
template <size_t U>
__attribute__((target("sse2"))) bool UnfilterPixels(uint8_t type, const uint8_t* src, const uint8_t* prior,
                                                    uint8_t* out, size_t n) {
  size_t i = 0;
  __m128i a = _mm_setzero_si128();
  switch (type) {
    case 1:
      if (U == 4) {
        // Four pixels at a time: the running sum across the lanes, plus
        // the last pixel of the group before.
        for (; i + 16 <= n; i += 16) {
          __m128i x = _mm_loadu_si128((const __m128i*)(src + i));
          x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
          x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
          x = _mm_add_epi8(x, a);
          _mm_storeu_si128((__m128i*)(out + i), x);
          a = _mm_shuffle_epi32(x, 0xff);
        }
      }
      for (; i < n; i += U) {
        a = _mm_add_epi8(LoadPixel<U>(src + i), a);
        StorePixel<U>(out + i, a);
      }
      return true;
    case 3:
      for (; i < n; i += U) {
        a = _mm_add_epi8(LoadPixel<U>(src + i), AverageFloor(a, LoadPixel<U>(prior + i)));
        StorePixel<U>(out + i, a);
      }
      return true;
    case 4: {
      __m128i c = _mm_setzero_si128();
      for (; i < n; i += U) {
        __m128i b = LoadPixel<U>(prior + i);
        a = _mm_add_epi8(LoadPixel<U>(src + i), PaethLow(a, b, c));
        StorePixel<U>(out + i, a);
        c = b;
      }
      return true;
    }
    default:
      return false;
  }
}

// Undoes one filtered row that has a row above it. Up runs 16 bytes at a
// time; Sub, Average and Paeth run a pixel at a time for pixels of 2, 3, 4,
// 6 and 8 bytes (Sub for 4-byte pixels four at a time); everything else
// byte by byte. All forms give the same bytes.
__attribute__((target("sse2"))) bool UnfilterRow(uint8_t type, const uint8_t* src, const uint8_t* prior,
                                                 uint8_t* out, size_t n, size_t unit) {
  size_t i = 0;
  if ((type == 1 || type == 3 || type == 4) && n % unit == 0) {
    switch (unit) {
      case 2: return UnfilterPixels<2>(type, src, prior, out, n);
      case 3: return UnfilterPixels<3>(type, src, prior, out, n);
      case 4: return UnfilterPixels<4>(type, src, prior, out, n);
      case 6: return UnfilterPixels<6>(type, src, prior, out, n);
      case 8: return UnfilterPixels<8>(type, src, prior, out, n);
      default: break;
    }
  }
  switch (type) {
    case 0:
      velmo::memcpy(out, src, n);
      return true;
    case 1:
      for (; i < n; i++) out[i] = (uint8_t)(src[i] + (i >= unit ? out[i - unit] : 0));
      return true;
    case 2:
      for (; i + 16 <= n; i += 16)
        _mm_storeu_si128((__m128i*)(out + i),
                         _mm_add_epi8(_mm_loadu_si128((const __m128i*)(src + i)),
                                      _mm_loadu_si128((const __m128i*)(prior + i))));
      for (; i < n; i++) out[i] = (uint8_t)(src[i] + prior[i]);
      return true;
    case 3:
      for (; i < n; i++) out[i] = (uint8_t)(src[i] + (((i >= unit ? out[i - unit] : 0) + prior[i]) >> 1));
      return true;
    case 4:
      for (; i < n; i++) {
        int a = i >= unit ? out[i - unit] : 0;
        int c = i >= unit ? prior[i - unit] : 0;
        out[i] = (uint8_t)(src[i] + PaethPredictor(a, prior[i], c));
      }
      return true;
    default:
      return false;
  }
}

// Adam7 passes: x start, y start, x step, y step.
constexpr uint8_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

inline uint64_t PassExtent(uint64_t size, uint64_t start, uint64_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

}  // namespace

bool IsPngSignature(const uint8_t* data, size_t len) {
  return data && len >= 8 && velmo::memcmp(data, kSignature, 8) == 0;
}

namespace {

// Scores of the five filter types for one row: the sum of the filtered
// bytes read as signed numbers, without storing them.
__attribute__((target("sse2"))) void ScoreRow(const uint8_t* cur, const uint8_t* prior, size_t n,
                                              size_t unit, uint64_t* score) {
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  size_t head = unit < n ? unit : n;
  for (size_t i = 0; i < head; i++) {
    s0 += AbsSigned(cur[i]);
    s1 += AbsSigned(cur[i]);
    s2 += AbsSigned((uint8_t)(cur[i] - prior[i]));
    s3 += AbsSigned((uint8_t)(cur[i] - (prior[i] >> 1)));
    s4 += AbsSigned((uint8_t)(cur[i] - prior[i]));  // a = c = 0: the predictor is b
  }
  size_t i = head;
  __m128i z = _mm_setzero_si128();
  __m128i v0 = z, v1 = z, v2 = z, v3 = z, v4 = z;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128((const __m128i*)(cur + i));
    __m128i a = _mm_loadu_si128((const __m128i*)(cur + i - unit));
    __m128i b = _mm_loadu_si128((const __m128i*)(prior + i));
    __m128i c = _mm_loadu_si128((const __m128i*)(prior + i - unit));
    v0 = _mm_add_epi64(v0, _mm_sad_epu8(AbsSignedBytes(x), z));
    v1 = _mm_add_epi64(v1, _mm_sad_epu8(AbsSignedBytes(_mm_sub_epi8(x, a)), z));
    v2 = _mm_add_epi64(v2, _mm_sad_epu8(AbsSignedBytes(_mm_sub_epi8(x, b)), z));
    v3 = _mm_add_epi64(v3, _mm_sad_epu8(AbsSignedBytes(_mm_sub_epi8(x, AverageFloor(a, b))), z));
    v4 = _mm_add_epi64(v4, _mm_sad_epu8(AbsSignedBytes(_mm_sub_epi8(x, PaethBytes(a, b, c))), z));
  }
  s0 += SumLanes(v0);
  s1 += SumLanes(v1);
  s2 += SumLanes(v2);
  s3 += SumLanes(v3);
  s4 += SumLanes(v4);
  for (; i < n; i++) {
    int a = cur[i - unit], b = prior[i], c = prior[i - unit];
    s0 += AbsSigned(cur[i]);
    s1 += AbsSigned((uint8_t)(cur[i] - a));
    s2 += AbsSigned((uint8_t)(cur[i] - b));
    s3 += AbsSigned((uint8_t)(cur[i] - ((a + b) >> 1)));
    s4 += AbsSigned((uint8_t)(cur[i] - PaethByte(a, b, c)));
  }
  score[0] = s0;
  score[1] = s1;
  score[2] = s2;
  score[3] = s3;
  score[4] = s4;
}

__attribute__((target("sse2"))) void FilterRow(int type, const uint8_t* cur, const uint8_t* prior,
                                               size_t n, size_t unit, uint8_t* out) {
  size_t head = unit < n ? unit : n;
  if (type == 0) {
    velmo::memcpy(out, cur, n);
    return;
  }
  for (size_t i = 0; i < head; i++) {
    int b = prior[i];
    int pred = type == 1 ? 0 : type == 3 ? b >> 1 : b;  // a = c = 0
    out[i] = (uint8_t)(cur[i] - pred);
  }
  size_t i = head;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128((const __m128i*)(cur + i));
    __m128i a = _mm_loadu_si128((const __m128i*)(cur + i - unit));
    __m128i b = _mm_loadu_si128((const __m128i*)(prior + i));
    __m128i pred;
    if (type == 1)
      pred = a;
    else if (type == 2)
      pred = b;
    else if (type == 3)
      pred = AverageFloor(a, b);
    else
      pred = PaethBytes(a, b, _mm_loadu_si128((const __m128i*)(prior + i - unit)));
    _mm_storeu_si128((__m128i*)(out + i), _mm_sub_epi8(x, pred));
  }
  for (; i < n; i++) {
    int a = cur[i - unit], b = prior[i], c = prior[i - unit];
    int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) >> 1 : PaethByte(a, b, c);
    out[i] = (uint8_t)(cur[i] - pred);
  }
}

}  // namespace

VBytes PngFilterImage(const VBytes& pixels, int rowBytes, int rows, int filterUnit) {
  if (rowBytes <= 0 || rows <= 0 || filterUnit <= 0) return VBytes();
  uint64_t plain = (uint64_t)rowBytes * (uint64_t)rows;
  uint64_t filtered = (uint64_t)(rowBytes + 1) * (uint64_t)rows;
  if (plain > kLimit || plain != pixels.Size() || filtered > kLimit) return VBytes();
  VBytes out((uint32_t)filtered, false);
  if (out.Size() != filtered) return VBytes();
  const size_t n = (size_t)rowBytes, unit = (size_t)filterUnit;
  uint8_t* zeros = (uint8_t*)velmo::malloc(n);  // the row above the first
  if (!zeros) return VBytes();
  velmo::memset(zeros, 0, n);
  const uint8_t* px = pixels.Data();
  uint8_t* o = out.Data();
  for (int r = 0; r < rows; r++) {
    const uint8_t* cur = px + (size_t)r * n;
    const uint8_t* prior = r > 0 ? cur - n : zeros;
    uint64_t score[5];
    ScoreRow(cur, prior, n, unit, score);
    int best = 0;
    uint64_t bestScore = score[0] > 0x7fffffff ? 0x7fffffff : score[0];
    for (int t = 1; t < 5; t++) {
      uint64_t sc = score[t] > 0x7fffffff ? 0x7fffffff : score[t];
      if (sc < bestScore) {  // ties keep the lower type
        bestScore = sc;
        best = t;
      }
    }
    *o++ = (uint8_t)best;
    FilterRow(best, cur, prior, n, unit, o);
    o += n;
  }
  velmo::free(zeros);
  return out;
}

namespace {

// One row of B, G, R, A pixels as R, G, B, A; alpha 255 when opaque.
__attribute__((target("sse2"))) void BgraRowToRgba(const uint8_t* src, uint8_t* dst, size_t pixels, bool opaque) {
  const __m128i ga = _mm_set1_epi32((int)0xFF00FF00u), low = _mm_set1_epi32(0xFF);
  const __m128i alpha = _mm_set1_epi32(opaque ? (int)0xFF000000u : 0);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i x = _mm_loadu_si128((const __m128i*)(src + i * 4));
    __m128i r = _mm_and_si128(_mm_srli_epi32(x, 16), low);
    __m128i b = _mm_slli_epi32(_mm_and_si128(x, low), 16);
    __m128i y = _mm_or_si128(_mm_or_si128(_mm_and_si128(x, ga), _mm_or_si128(r, b)), alpha);
    _mm_storeu_si128((__m128i*)(dst + i * 4), y);
  }
  for (; i < pixels; i++) {
    dst[i * 4 + 0] = src[i * 4 + 2];
    dst[i * 4 + 1] = src[i * 4 + 1];
    dst[i * 4 + 2] = src[i * 4 + 0];
    dst[i * 4 + 3] = opaque ? 255 : src[i * 4 + 3];
  }
}

}  // namespace

VBytes PngFilterBgraImage(const uint8_t* bgra, size_t stride, uint32_t width, uint32_t height, bool opaque) {
  if (!bgra || width == 0 || height == 0) return VBytes();
  const uint64_t rowBytes = (uint64_t)width * 4;
  const uint64_t filtered = (rowBytes + 1) * (uint64_t)height;
  if (stride < rowBytes || filtered > kLimit) return VBytes();
  VBytes out((uint32_t)filtered, false);
  if (out.Size() != filtered) return VBytes();
  const size_t n = (size_t)rowBytes;
  // The converted row and the one above it (zeros above the first).
  uint8_t* rows = (uint8_t*)velmo::malloc(2 * n);
  if (!rows) return VBytes();
  velmo::memset(rows, 0, n);
  uint8_t* prior = rows;
  uint8_t* cur = rows + n;
  uint8_t* o = out.Data();
  for (uint32_t r = 0; r < height; r++) {
    BgraRowToRgba(bgra + (size_t)r * stride, cur, width, opaque);
    uint64_t score[5];
    ScoreRow(cur, prior, n, 4, score);
    int best = 0;
    uint64_t bestScore = score[0] > 0x7fffffff ? 0x7fffffff : score[0];
    for (int t = 1; t < 5; t++) {
      uint64_t sc = score[t] > 0x7fffffff ? 0x7fffffff : score[t];
      if (sc < bestScore) {  // ties keep the lower type, as PngFilterImage
        bestScore = sc;
        best = t;
      }
    }
    *o++ = (uint8_t)best;
    FilterRow(best, cur, prior, n, 4, o);
    o += n;
    uint8_t* t = prior;
    prior = cur;
    cur = t;
  }
  velmo::free(rows);
  return out;
}

// ------------------------------------------------------------------ object

VPngFile::VPngFile() : chunks(nullptr), chunkCount(0), chunkCapacity(0), inPlaceSource(nullptr), inPlaceLength(0) {
  Reset();
}

VPngFile::~VPngFile() { ReleaseChunks(); }

void VPngFile::ReleaseChunks() {
  for (int i = 0; i < chunkCount; i++) chunks[i].~PngChunk();
  velmo::free(chunks);
  chunks = nullptr;
  chunkCount = 0;
  chunkCapacity = 0;
  inPlaceSource = nullptr;
  inPlaceLength = 0;
}

void VPngFile::Reset() {
  width = height = 0;
  bitDepth = colourType = compressionMethod = filterMethod = interlaceMethod = 0;
  ReleaseChunks();
  velmo::memset(palette, 0, sizeof palette);
  velmo::memset(transparency, 255, sizeof transparency);
  paletteCount = 0;
  hasTransparency = false;
  trnsGray = trnsRed = trnsGreen = trnsBlue = 0;
  decoded.Clear();
  loaded = false;
  ClearError();
}

bool VPngFile::Fail(int code, const char* text) {
  Reset();
  SetError(code, text);
  return false;
}

int VPngFile::Channels() const { return ChannelsOf(colourType); }

uint32_t VPngFile::RowBytes() const { return (uint32_t)RowBytesOf(width, bitDepth, Channels()); }

uint32_t VPngFile::FilterUnit() const {
  int channels = Channels();
  if (channels == 0 || bitDepth == 0) return 0;
  uint32_t unit = (uint32_t)(bitDepth * channels / 8);
  return unit < 1 ? 1 : unit;
}

// Appends a chunk with a copy of its data. False: the table could not grow
// (*oomData false) or the data could not be copied (*oomData true).
bool VPngFile::AddChunk(const char* type, const uint8_t* data, uint32_t len, uint32_t crc,
                        bool* oomData) {
  *oomData = false;
  if (chunkCount == chunkCapacity) {
    int capacity = chunkCapacity ? chunkCapacity * 2 : 8;
    PngChunk* grown = (PngChunk*)velmo::malloc(sizeof(PngChunk) * (size_t)capacity);
    if (!grown) return false;
    for (int i = 0; i < chunkCount; i++) {
      new (&grown[i]) PngChunk();
      velmo::memcpy(grown[i].type, chunks[i].type, 5);
      grown[i].data = static_cast<VBytes&&>(chunks[i].data);
      grown[i].crc = chunks[i].crc;
      chunks[i].~PngChunk();
    }
    velmo::free(chunks);
    chunks = grown;
    chunkCapacity = capacity;
  }
  VBytes copy;
  if (len) {
    copy = VBytes(data, len);
    if (copy.Size() != len) {
      *oomData = true;
      return false;
    }
  }
  PngChunk* c = new (&chunks[chunkCount]) PngChunk();
  velmo::memcpy(c->type, type, 4);
  c->type[4] = 0;
  c->data = static_cast<VBytes&&>(copy);
  c->crc = crc;
  chunkCount++;
  return true;
}

bool VPngFile::InsertChunk(int index, const char* type, VBytes data) {
  bool oom;
  if (!AddChunk(type, nullptr, 0, 0, &oom)) return false;
  PngChunk* c = &chunks[chunkCount - 1];
  c->data = static_cast<VBytes&&>(data);
  c->crc = ChunkCrc(type, c->data.Data(), c->data.Size());
  // Move it into place.
  for (int i = chunkCount - 1; i > index; i--) {
    PngChunk& a = chunks[i];
    PngChunk& b = chunks[i - 1];
    char t[5];
    velmo::memcpy(t, a.type, 5);
    velmo::memcpy(a.type, b.type, 5);
    velmo::memcpy(b.type, t, 5);
    a.data.Swap(b.data);
    uint32_t crc = a.crc;
    a.crc = b.crc;
    b.crc = crc;
  }
  return true;
}

void VPngFile::RemoveChunks(const char* type) {
  int kept = 0;
  for (int i = 0; i < chunkCount; i++) {
    if (TypeIs(chunks[i].type, type)) continue;
    if (kept != i) {
      velmo::memcpy(chunks[kept].type, chunks[i].type, 5);
      chunks[kept].data = static_cast<VBytes&&>(chunks[i].data);
      chunks[kept].crc = chunks[i].crc;
    }
    kept++;
  }
  for (int i = kept; i < chunkCount; i++) chunks[i].~PngChunk();
  chunkCount = kept;
}

const PngChunk* VPngFile::FindChunk(const char* type) const {
  if (!type || velmo::strlen(type) != 4) return nullptr;
  for (int i = 0; i < chunkCount; i++)
    if (TypeIs(chunks[i].type, type)) return &chunks[i];
  return nullptr;
}

bool VPngFile::ProbeMemory(const uint8_t* data, size_t len) {
  return len > 44 && IsPngSignature(data, len);
}

// ----------------------------------------------------------------- reading

bool VPngFile::LoadFromMemory(const uint8_t* data, size_t len) { return LoadChunks(data, len, false); }

bool VPngFile::LoadChunks(const uint8_t* data, size_t len, bool idatInPlace) {
  Reset();
  if (!IsPngSignature(data, len)) return Fail(ImageError_BadSignature, "not a PNG (signature mismatch)");
  if (len <= 19) return Fail(ImageError_TooSmall, "PNG too small for sig + IEND");
  if (len > kLimit) return Fail(ImageError_TooLarge, "PNG exceeds 1GB limit");

  // Chunks: length, type, data, CRC-32 over type and data (PNG spec 5.3).
  VByteReader in(data, len);
  in.Skip(sizeof kSignature);
  while (!in.AtEnd()) {
    if (!in.Has(8)) return Fail(ImageError_ParseFailed, "chunk header truncated");
    uint32_t length = in.U32Be();
    if (length & 0x80000000u) return Fail(ImageError_TooLarge, "chunk length > 2^31 (spec violation)");
    if (!in.Has((uint64_t)length + 8)) return Fail(ImageError_ParseFailed, "chunk data truncated");
    if (chunkCount >= kMaxChunks) return Fail(ImageError_TooLarge, "too many chunks (> 65536)");
    const char* type = (const char*)in.Ptr(4);
    const uint8_t* body = in.Ptr(length);
    const uint32_t crc = in.U32Be();
    bool oomData;
    const bool inPlace = idatInPlace && TypeIs(type, "IDAT");
    if (!AddChunk(type, inPlace ? nullptr : body, inPlace ? 0 : length, crc, &oomData))
      return Fail(ImageError_OutOfMemory, oomData ? "alloc failed for chunk data" : "alloc failed");
    if (ChunkCrc(type, body, length) != crc) return Fail(ImageError_ParseFailed, "chunk CRC32 mismatch");
    if (TypeIs(type, "IEND")) break;
  }

  if (chunkCount < 2 || !TypeIs(chunks[0].type, "IHDR"))
    return Fail(ImageError_ParseFailed, "first chunk must be IHDR");
  const VBytes& ihdr = chunks[0].data;
  if (ihdr.Size() != 13) return Fail(ImageError_ParseFailed, "IHDR must be 13 bytes");
  VByteReader h(ihdr.Data(), ihdr.Size());
  const uint32_t w = h.U32Be(), hh = h.U32Be();
  const uint8_t depth = h.U8(), colour = h.U8(), compression = h.U8(), filter = h.U8(),
                interlace = h.U8();
  if (w == 0 || hh == 0) return Fail(ImageError_ParseFailed, "IHDR width/height cannot be 0");
  if (w > kLimit || hh > kLimit) return Fail(ImageError_TooLarge, "width/height > 2^30");
  if (!DepthAllowed(colour, depth))
    return Fail(ImageError_TooLarge, "invalid ColorType × BitDepth combination (PNG spec Table 11.1)");
  if (compression != 0) return Fail(ImageError_TooLarge, "compressionMethod must be 0 (PNG spec)");
  if (filter != 0) return Fail(ImageError_TooLarge, "filterMethod must be 0 (PNG spec)");
  if (interlace > 1) return Fail(ImageError_TooLarge, "interlaceMethod must be 0 or 1");
  width = w;
  height = hh;
  bitDepth = depth;
  colourType = colour;
  compressionMethod = compression;
  filterMethod = filter;
  interlaceMethod = interlace;

  if (!FindChunk("IDAT"))
    return Fail(ImageError_ParseFailed, "no IDAT chunk (PNG spec requires pixel data)");
  const PngChunk* plte = FindChunk("PLTE");
  if (plte && (colourType == 0 || colourType == 4))
    return Fail(ImageError_TooLarge, "PLTE not allowed for grayscale (colorType 0/4)");
  if (plte) {
    uint32_t size = plte->data.Size();
    if (size == 0 || size % 3 != 0 || size > 768)
      return Fail(ImageError_TooLarge, "PLTE size invalid (1..256 RGB triplets)");
    if (colourType == 3 && size / 3 > (1u << bitDepth))
      return Fail(ImageError_TooLarge, "PLTE has more entries than bitDepth allows");
    velmo::memcpy(palette, plte->data.Data(), size);
    paletteCount = (int)(size / 3);
  }
  if (const PngChunk* trns = FindChunk("tRNS")) {
    const uint8_t* t = trns->data.Data();
    uint32_t size = trns->data.Size();
    if (colourType == 3) {
      if (size) velmo::memcpy(transparency, t, size < 256 ? size : 256);
      hasTransparency = true;
    } else if (colourType == 0 && size >= 2) {
      trnsGray = VByteReader(t, size).U16Be();
      hasTransparency = true;
    } else if (colourType == 2 && size >= 6) {
      VByteReader rgb(t, size);
      trnsRed = rgb.U16Be();
      trnsGreen = rgb.U16Be();
      trnsBlue = rgb.U16Be();
      hasTransparency = true;
    }
  }
  if (idatInPlace) {
    inPlaceSource = data;
    inPlaceLength = len;
  }
  loaded = true;
  return true;
}

// ---------------------------------------------------------------- decoding

namespace {

const char kInflateFailed[] = "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)";
const char kRowsFailed[] = "row unfilter failed (length mismatch / bad filter type)";
const char kPassShort[] = "Adam7: IDAT 数据不够这一遍用";
const char kPassFailed[] = "Adam7: 子图 unfilter 失败";

// The most one byte of DEFLATE data can stand for: a length of 258 at
// distance 1 coded in one bit each, four times over (RFC 1951 3.2.5).
constexpr uint64_t kMaxInflateRatio = 1032;

// Undoes one filtered row; prior is null for the first row of an image or
// pass (the row above is zeros). False for a type above 4.
bool UnfilterOne(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* out, size_t n, size_t unit) {
  if (prior) return UnfilterRow(type, src, prior, out, n, unit);
  switch (type) {
    case 0:
    case 2:
      velmo::memcpy(out, src, n);
      return true;
    case 1:
    case 4:  // with b = c = 0 the Paeth predictor is a
      if (!UnfilterRow(1, src, src, out, n, unit)) return false;
      return true;
    case 3:
      for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(src[i] + ((i >= unit ? out[i - unit] : 0) >> 1));
      return true;
    default:
      return false;
  }
}

// One Adam7 pass or the whole non-interlaced image.
struct PassShape {
  uint32_t xs, ys, dx, dy;
  uint64_t pw, ph, rowBytes;
};

}  // namespace

bool VPngFile::LoadFromMemoryInPlace(const uint8_t* data, size_t len) { return LoadChunks(data, len, true); }

int VPngFile::IdatSegments(InflateSegment* segments, uint64_t* total) const {
  int n = 0;
  *total = 0;
  if (inPlaceSource) {
    // The walk of LoadChunks over data it has already checked.
    VByteReader in(inPlaceSource, inPlaceLength);
    in.Skip(sizeof kSignature);
    while (in.Has(12)) {
      uint32_t length = in.U32Be();
      const char* type = (const char*)in.Ptr(4);
      const uint8_t* body = in.Ptr(length);
      in.Skip(4);
      if (!body || !type) break;
      if (TypeIs(type, "IDAT")) {
        if (segments) segments[n] = InflateSegment{body, (int64_t)length};
        *total += length;
        n++;
      }
      if (TypeIs(type, "IEND")) break;
    }
    return n;
  }
  for (int i = 0; i < chunkCount; i++) {
    if (!TypeIs(chunks[i].type, "IDAT")) continue;
    if (segments) segments[n] = InflateSegment{chunks[i].data.Data(), (int64_t)chunks[i].data.Size()};
    *total += chunks[i].data.Size();
    n++;
  }
  return n;
}

bool VPngFile::DecodePixels() {
  VBytes raw;
  if (!DecodeImageData(false, raw)) return false;
  decoded = static_cast<VBytes&&>(raw);
  return true;
}

// Inflates the IDAT chunks as one zlib stream, segment by segment, into a
// window of at most a few hundred KiB and hands each complete filtered row
// on as soon as it is there: unfiltered straight into the target (8-bit
// RGBA and raw rows), or through a two-row buffer and the RGBA conversion.
// The target is allocated when the first row is complete, and only when
// the compressed data could cover the picture at DEFLATE's largest ratio;
// otherwise the stream is still read to the end without a target, so the
// errors and their order are those of a decoder that inflates everything
// first and unfilters afterwards.
bool VPngFile::DecodeImageData(bool toRgba, VBytes& target) {
  target.Clear();
  if (!loaded) {
    SetError(ImageError_NotLoaded, "VPngFile not loaded");
    return false;
  }
  uint64_t total = 0;
  const int segmentCount = IdatSegments(nullptr, &total);
  if (total == 0) {
    SetError(ImageError_ParseFailed, "no IDAT chunks");
    return false;
  }
  if (total > kLimit) {
    SetError(ImageError_TooLarge, "IDAT concat exceeds 1GB limit");
    return false;
  }
  const uint64_t rowBytes = RowBytes();
  const uint64_t unit = FilterUnit();
  if (rowBytes == 0 || unit == 0) {
    SetError(ImageError_TooLarge, "unsupported color type / bit depth");
    return false;
  }
  // The inflated size is known exactly from the header: more output is an
  // inflate failure, less a failure of the rows.
  const uint64_t plainSize = rowBytes * height;
  const uint64_t bits = (uint64_t)bitDepth * (uint64_t)Channels();
  PassShape passes[7];
  int passCount = 0;
  uint64_t expected = 0, widest = 0;
  for (int p = 0; p < (interlaceMethod ? 7 : 1); p++) {
    PassShape s;
    if (interlaceMethod) {
      s = PassShape{kAdam7[p][0], kAdam7[p][1], kAdam7[p][2], kAdam7[p][3], 0, 0, 0};
      s.pw = PassExtent(width, s.xs, s.dx);
      s.ph = PassExtent(height, s.ys, s.dy);
      s.rowBytes = (s.pw * bits + 7) / 8;
    } else {
      s = PassShape{0, 0, 1, 1, width, height, rowBytes};
    }
    if (s.pw == 0 || s.ph == 0) continue;
    passes[passCount++] = s;
    expected += s.ph * (s.rowBytes + 1);
    if (s.rowBytes + 1 > widest) widest = s.rowBytes + 1;
  }
  if (plainSize == 0 || plainSize > kLimit || expected == 0 || expected > kLimit) {
    SetError(ImageError_TooLarge, "decoded pixel size exceeds 1GB limit or zero");
    return false;
  }
  if (total <= 5) {
    SetError(ImageError_TooLarge, kInflateFailed);
    return false;
  }
  const bool rgbaDirect = toRgba && colourType == 6 && bitDepth == 8;
  const uint64_t targetSize = toRgba ? (uint64_t)width * height * 4 : plainSize;
  const bool covered = expected <= total * kMaxInflateRatio;

  // The zlib framing (RFC 1950 2.2) over the joined chunks: two header
  // bytes, the DEFLATE data, and the Adler-32 in the last four bytes (bytes
  // between the final block and those four are ignored).
  InflateSegment* segments = (InflateSegment*)velmo::malloc(sizeof(InflateSegment) * (size_t)segmentCount);
  if (!segments) {
    SetError(ImageError_OutOfMemory, "OOM concatenating IDAT");
    return false;
  }
  IdatSegments(segments, &total);
  uint8_t header[2], trailer[4];
  {
    int got = 0;
    for (int i = 0; i < segmentCount && got < 2; i++)
      for (int64_t k = 0; k < segments[i].length && got < 2; k++) header[got++] = segments[i].data[k];
    got = 4;
    for (int i = segmentCount - 1; i >= 0 && got > 0; i--)
      for (int64_t k = segments[i].length - 1; k >= 0 && got > 0; k--) trailer[--got] = segments[i].data[k];
  }
  // The DEFLATE data: bytes 2 .. total - 4 of the joined chunks.
  {
    uint64_t at = 0;
    for (int i = 0; i < segmentCount; i++) {
      uint64_t begin = at, end = at + (uint64_t)segments[i].length;
      uint64_t from = begin < 2 ? 2 : begin, to = end > total - 4 ? total - 4 : end;
      if (to < from) to = from;
      segments[i].data += from - begin;
      segments[i].length = (int64_t)(to - from);
      at = end;
    }
  }
  if ((header[0] & 0x0f) != 8 || (header[0] & 0x80) || ((uint32_t)header[0] * 256 + header[1]) % 31 != 0 ||
      (header[1] & 0x20)) {
    velmo::free(segments);
    SetError(ImageError_TooLarge, kInflateFailed);
    return false;
  }

  // The window: the last 32 KiB of output, the rows being gathered and the
  // decoder's room; the whole output when that is smaller.
  uint64_t span = 2 * widest > (256u << 10) ? 2 * widest : (256u << 10);
  uint64_t capacity = VInflateStream::kHistory + span + VInflateStream::kRoom + 16;
  if (capacity > expected) capacity = expected;
  uint8_t* window = (uint8_t*)velmo::malloc((size_t)capacity);
  // The two-row buffer: the row above and the current one, unfiltered.
  const bool needRows = interlaceMethod || (toRgba && !rgbaDirect);
  uint8_t* rows = needRows ? (uint8_t*)velmo::malloc((size_t)(2 * widest)) : nullptr;
  // A pass row converted to RGBA before it is spread over its columns.
  uint8_t* spread = toRgba && interlaceMethod ? (uint8_t*)velmo::malloc((size_t)((width + 1) / 2 * 4)) : nullptr;
  VInflateStream inflater;
  inflater.Start(segments, segmentCount, (int64_t)expected);
  if (!window || (needRows && !rows) || (toRgba && interlaceMethod && !spread)) {
    velmo::free(segments);
    velmo::free(window);
    velmo::free(rows);
    velmo::free(spread);
    SetError(ImageError_OutOfMemory, "OOM allocating decoded pixel buffer");
    return false;
  }

  uint8_t table[256][4];
  if (toRgba) PaletteTable(table);
  int64_t pos = 0, scanned = 0, consumed = 0;
  uint64_t produced = 0;
  uint32_t adler = 1;
  int pass = 0;
  uint64_t row = 0;
  int failedPass = -1;  // the first pass with a bad filter type
  bool inflateFailed = false, oom = false;
  uint8_t* out = nullptr;
  const uint8_t* prior = nullptr;
  for (;;) {
    InflateStep step = inflater.Decode(window, (int64_t)capacity, &pos);
    if (step == InflateStep_Failed) {
      inflateFailed = true;
      break;
    }
    produced += (uint64_t)(pos - scanned);
    adler = Adler32UpdateCore(adler, window + scanned, (uint64_t)(pos - scanned));
    scanned = pos;
    // Every complete row.
    while (pass < passCount && (uint64_t)(pos - consumed) >= passes[pass].rowBytes + 1) {
      const PassShape& s = passes[pass];
      const uint8_t* src = window + consumed;
      consumed += (int64_t)(s.rowBytes + 1);
      if (failedPass < 0 && src[0] > 4) failedPass = pass;
      if (failedPass < 0 && covered && !out) {
        target = VBytes((uint32_t)targetSize, !toRgba && interlaceMethod != 0);
        if (target.Size() != targetSize) {
          oom = true;
          break;
        }
        out = target.Data();
      }
      if (failedPass < 0 && out) {
        const size_t n = (size_t)s.rowBytes;
        const uint64_t y = s.ys + row * s.dy;
        if (!interlaceMethod && (rgbaDirect || !toRgba)) {
          uint8_t* dst = out + y * n;
          UnfilterOne(src[0], src + 1, prior, dst, n, (size_t)unit);
          prior = dst;
        } else {
          uint8_t* dst = rows + (row & 1) * widest;
          UnfilterOne(src[0], src + 1, prior, dst, n, (size_t)unit);
          prior = dst;
          if (!interlaceMethod) {
            ConvertRow(dst, width, out + y * width * 4, table);
          } else if (toRgba) {
            uint8_t* line = out + y * width * 4;
            if (s.dx == 1) {
              ConvertRow(dst, (uint32_t)s.pw, line, table);
            } else {
              ConvertRow(dst, (uint32_t)s.pw, spread, table);
              for (uint64_t c = 0; c < s.pw; c++) velmo::memcpy(line + (s.xs + c * s.dx) * 4, spread + c * 4, 4);
            }
          } else {
            uint8_t* line = out + y * rowBytes;
            if (bits >= 8) {
              size_t bpp = (size_t)(bits / 8);
              for (uint64_t c = 0; c < s.pw; c++) velmo::memcpy(line + (s.xs + c * s.dx) * bpp, dst + c * bpp, bpp);
            } else {
              for (uint64_t c = 0; c < s.pw; c++) {
                uint64_t sbit = c * bits;
                uint32_t v = (dst[sbit >> 3] >> (8 - bits - (sbit & 7))) & ((1u << bits) - 1);
                uint64_t dbit = (s.xs + c * s.dx) * bits;
                line[dbit >> 3] |= (uint8_t)(v << (8 - bits - (dbit & 7)));
              }
            }
          }
        }
      }
      if (++row == s.ph) {
        pass++;
        row = 0;
        prior = nullptr;
      }
    }
    if (oom || step == InflateStep_Done) break;
    // Keep the history and the unfinished row; the rest of the window is free again.
    int64_t keep = pos - (int64_t)VInflateStream::kHistory;
    if (keep > consumed) keep = consumed;
    if (keep > 0) {
      velmo::memmove(window, window + keep, (size_t)(pos - keep));
      pos -= keep;
      consumed -= keep;
      scanned = pos;
    }
  }
  velmo::free(segments);
  velmo::free(window);
  velmo::free(rows);
  velmo::free(spread);

  const char* failure = nullptr;
  int code = ImageError_ParseFailed;
  if (oom) {
    code = ImageError_OutOfMemory;
    failure = "OOM allocating decoded pixel buffer";
  } else if (inflateFailed || adler != VByteReader(trailer, 4).U32Be()) {
    code = ImageError_TooLarge;
    failure = kInflateFailed;
  } else if (!interlaceMethod) {
    if (produced != expected || failedPass >= 0) failure = kRowsFailed;
  } else if (produced == 0) {
    code = ImageError_InvalidArgument;
    failure = "decompressed buffer is empty";
  } else if (produced != expected) {
    // The pass that ran short fails unless an earlier one failed its rows.
    failure = failedPass >= 0 && failedPass < pass ? kPassFailed : kPassShort;
  } else if (failedPass >= 0) {
    failure = kPassFailed;
  }
  if (failure) {
    target.Clear();
    SetError(code, failure);
    return false;
  }
  return true;
}

// -------------------------------------------------------------- conversion

void VPngFile::PaletteTable(uint8_t table[256][4]) const {
  for (int i = 0; i < 256; i++) {
    if (colourType == 3 && i < paletteCount) {
      table[i][0] = palette[3 * i];
      table[i][1] = palette[3 * i + 1];
      table[i][2] = palette[3 * i + 2];
      table[i][3] = hasTransparency ? transparency[i] : 255;
    } else {
      table[i][0] = table[i][1] = table[i][2] = table[i][3] = 0;
    }
  }
}

void VPngFile::ConvertRow(const uint8_t* row, uint32_t count, uint8_t* d, const uint8_t (*table)[4]) const {
  const int depth = bitDepth;
  if (depth == 8 && colourType == 6) {
    velmo::memcpy(d, row, (size_t)count * 4);
    return;
  }
  if (depth == 8 && colourType == 2 && !hasTransparency) {
    uint32_t x = 0;
    // Four bytes at a time, the fourth of each load replaced by opaque alpha.
    for (; x + 2 <= count; x++, d += 4, row += 3) {
      uint32_t v;
      __builtin_memcpy(&v, row, 4);
      v |= 0xff000000u;
      __builtin_memcpy(d, &v, 4);
    }
    for (; x < count; x++, d += 4, row += 3) {
      d[0] = row[0];
      d[1] = row[1];
      d[2] = row[2];
      d[3] = 255;
    }
    return;
  }
  if (depth == 8 && colourType == 0 && !hasTransparency) {
    for (uint32_t x = 0; x < count; x++, d += 4) {
      d[0] = d[1] = d[2] = row[x];
      d[3] = 255;
    }
    return;
  }
  if (depth == 8 && colourType == 4) {
    for (uint32_t x = 0; x < count; x++, d += 4, row += 2) {
      d[0] = d[1] = d[2] = row[0];
      d[3] = row[1];
    }
    return;
  }
  if (depth == 8 && colourType == 3) {
    for (uint32_t x = 0; x < count; x++, d += 4) velmo::memcpy(d, table[row[x]], 4);
    return;
  }
  for (uint32_t x = 0; x < count; x++, d += 4) {
    switch (colourType) {
      case 0: {
        uint32_t raw;
        uint8_t v;
        if (depth == 16) {
          raw = (uint32_t)row[2 * x] << 8 | row[2 * x + 1];
          v = row[2 * x];
        } else if (depth == 8) {
          raw = row[x];
          v = (uint8_t)raw;
        } else {
          uint32_t bit = x * depth;
          raw = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
          v = (uint8_t)(depth == 1 ? raw * 255 : depth == 2 ? raw * 85 : raw * 17);
        }
        d[0] = d[1] = d[2] = v;
        d[3] = hasTransparency && raw == trnsGray ? 0 : 255;
        break;
      }
      case 2: {
        uint32_t r, g, b;
        if (depth == 16) {
          const uint8_t* p = row + 6 * x;
          r = (uint32_t)p[0] << 8 | p[1];
          g = (uint32_t)p[2] << 8 | p[3];
          b = (uint32_t)p[4] << 8 | p[5];
          d[0] = p[0];
          d[1] = p[2];
          d[2] = p[4];
        } else {
          const uint8_t* p = row + 3 * x;
          r = p[0];
          g = p[1];
          b = p[2];
          d[0] = p[0];
          d[1] = p[1];
          d[2] = p[2];
        }
        d[3] = hasTransparency && r == trnsRed && g == trnsGreen && b == trnsBlue ? 0 : 255;
        break;
      }
      case 3: {
        uint32_t bit = x * depth;
        uint32_t index = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
        velmo::memcpy(d, table[index], 4);
        break;
      }
      case 4: {
        const uint8_t* p = depth == 16 ? row + 4 * x : row + 2 * x;
        d[0] = d[1] = d[2] = p[0];
        d[3] = depth == 16 ? p[2] : p[1];
        break;
      }
      default: {  // 6
        const uint8_t* p = depth == 16 ? row + 8 * x : row + 4 * x;
        int step = depth == 16 ? 2 : 1;
        d[0] = p[0];
        d[1] = p[step];
        d[2] = p[2 * step];
        d[3] = p[3 * step];
        break;
      }
    }
  }
}

bool VPngFile::ToRgba(VBytes& out) {
  uint64_t pixels = (uint64_t)width * height;
  // The header's size is judged before anything is inflated or allocated:
  // a picture over the cap is refused without an error text.
  const bool fits = ImageSizeFits(width, height, kMaxRgbaPixels);
  if (decoded.Size() == 0) {
    if (!fits) {
      if (!loaded) (void)DecodePixels();  // sets "not loaded"; the result is false either way
      return false;
    }
    // Straight from the compressed data to RGBA: decoded stays empty.
    VBytes rgba;
    if (!DecodeImageData(true, rgba)) return false;
    out = static_cast<VBytes&&>(rgba);
    return true;
  }
  if (!fits) return false;
  if (colourType == 6 && bitDepth == 8 && decoded.Size() == pixels * 4) {
    out = decoded;
    return true;
  }
  uint32_t rowBytes = RowBytes();
  if ((uint64_t)rowBytes * height > decoded.Size()) return false;
  VBytes rgba((uint32_t)(pixels * 4), false);
  if (rgba.Size() != pixels * 4) return false;
  uint8_t table[256][4];
  PaletteTable(table);
  for (uint32_t y = 0; y < height; y++)
    ConvertRow(decoded.Data() + (size_t)y * rowBytes, width, rgba.Data() + (size_t)y * width * 4, table);
  out = static_cast<VBytes&&>(rgba);
  return true;
}

VBytes VPngFile::ToRgbaBytes() {
  VBytes out;
  if (!ToRgba(out)) return VBytes();
  return out;
}

// ----------------------------------------------------------------- writing

bool VPngFile::SetPixels(uint32_t w, uint32_t h, int type, int depth, const VBytes& pixels) {
  if (w == 0 || h == 0) {
    SetError(ImageError_InvalidArgument, "width/height must be > 0");
    return false;
  }
  if (depth != 8) {
    SetError(ImageError_TooLarge, "only bitDepth=8 supported in Phase 5");
    return false;
  }
  if (type != 2 && type != 6) {
    SetError(ImageError_TooLarge, "only RGB(2)/RGBA(6) supported in Phase 5");
    return false;
  }
  uint64_t count = (uint64_t)w * h;
  if (count > kMaxRgbaPixels) {
    SetError(ImageError_TooLarge, "image dimensions exceed maximum limit (2^26 pixels)");
    return false;
  }
  uint64_t bytes = count * (type == 6 ? 4 : 3);
  if (bytes > kLimit) {
    SetError(ImageError_TooLarge, "pixel buffer size exceeds 1GB limit");
    return false;
  }
  if (pixels.Size() != bytes) {
    SetError(ImageError_InvalidArgument, "pixels length mismatch");
    return false;
  }

  if (!StartImage(w, h, type)) return false;
  decoded = pixels;
  loaded = true;
  return EncodeIdat();
}

bool VPngFile::StartImage(uint32_t w, uint32_t h, int type) {
  ReleaseChunks();
  ClearError();
  velmo::memset(palette, 0, sizeof palette);
  velmo::memset(transparency, 255, sizeof transparency);
  paletteCount = 0;
  hasTransparency = false;
  trnsGray = trnsRed = trnsGreen = trnsBlue = 0;
  width = w;
  height = h;
  bitDepth = 8;
  colourType = (uint8_t)type;
  compressionMethod = filterMethod = interlaceMethod = 0;
  uint8_t ihdr[13];
  StoreU32Be(ihdr, w);
  StoreU32Be(ihdr + 4, h);
  ihdr[8] = 8;
  ihdr[9] = (uint8_t)type;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  bool oomData;
  if (!AddChunk("IHDR", ihdr, 13, ChunkCrc("IHDR", ihdr, 13), &oomData)) {
    loaded = false;
    SetError(ImageError_OutOfMemory, oomData ? "OOM building IHDR" : "alloc failed");
    return false;
  }
  if (!AddChunk("IEND", nullptr, 0, ChunkCrc("IEND", nullptr, 0), &oomData)) {
    loaded = false;
    SetError(ImageError_OutOfMemory, "alloc failed");
    return false;
  }
  return true;
}

bool VPngFile::SetFilteredPixels(uint32_t w, uint32_t h, int type, VBytes filtered) {
  if (w == 0 || h == 0 || (type != 2 && type != 6) || (uint64_t)w * h > kMaxRgbaPixels) {
    SetError(ImageError_InvalidArgument, "invalid filtered image");
    return false;
  }
  const uint64_t rowBytes = (uint64_t)w * (type == 6 ? 4 : 3);
  if ((rowBytes + 1) * h != filtered.Size()) {
    SetError(ImageError_InvalidArgument, "filtered pixels length mismatch");
    return false;
  }
  const uint8_t* p = filtered.Data();
  for (uint32_t r = 0; r < h; r++)
    if (p[(size_t)r * (rowBytes + 1)] > 4) {
      SetError(ImageError_InvalidArgument, "bad filter type");
      return false;
    }
  if (!StartImage(w, h, type)) return false;
  decoded.Clear();
  VBytes compressed = ZlibCompressBytes(filtered);
  filtered.Clear();
  if (compressed.Size() == 0) {
    SetError(ImageError_OutOfMemory, "deflate failed");
    return false;
  }
  loaded = true;
  if (!InsertChunk(1, "IDAT", static_cast<VBytes&&>(compressed))) {
    loaded = false;
    SetError(ImageError_OutOfMemory, "alloc failed");
    return false;
  }
  return true;
}

bool VPngFile::EncodeIdat() {
  if (!loaded) {
    SetError(ImageError_NotLoaded, "VPngFile not loaded");
    return false;
  }
  if (decoded.Size() == 0) {
    SetError(ImageError_InvalidArgument, "no pixels to encode (DecodePixels/SetPixels first)");
    return false;
  }
  uint64_t rowBytes = RowBytes();
  uint64_t unit = FilterUnit();
  if (rowBytes == 0 || unit == 0) {
    SetError(ImageError_TooLarge, "unsupported color type / bit depth");
    return false;
  }
  if (rowBytes * height > kLimit || rowBytes * height != decoded.Size()) {
    SetError(ImageError_InvalidArgument, "decoded pixels size mismatch");
    return false;
  }
  VBytes filtered = PngFilterImage(decoded, (int)rowBytes, (int)height, (int)unit);
  if (filtered.Size() == 0) {
    SetError(ImageError_OutOfMemory, "filter failed");
    return false;
  }
  VBytes compressed = ZlibCompressBytes(filtered);
  filtered.Clear();
  if (compressed.Size() == 0) {
    SetError(ImageError_OutOfMemory, "deflate failed");
    return false;
  }
  RemoveChunks("IDAT");
  if (!InsertChunk(1, "IDAT", static_cast<VBytes&&>(compressed))) {
    SetError(ImageError_OutOfMemory, "alloc failed");
    return false;
  }
  return true;
}

VBytes VPngFile::SaveToBuffer() {
  if (!loaded || chunkCount == 0) return VBytes();
  // IDAT chunks kept in place are written from the file they are in.
  uint64_t idatTotal = 0;
  const int idatCount = inPlaceSource ? IdatSegments(nullptr, &idatTotal) : 0;
  InflateSegment* idat = nullptr;
  if (idatCount) {
    idat = (InflateSegment*)velmo::malloc(sizeof(InflateSegment) * (size_t)idatCount);
    if (!idat) return VBytes();
    IdatSegments(idat, &idatTotal);
  }
  uint64_t total = 8 + idatTotal;
  for (int i = 0; i < chunkCount; i++) total += 12 + (uint64_t)chunks[i].data.Size();
  if (total > kLimit) {
    velmo::free(idat);
    return VBytes();
  }
  VBytes out((uint32_t)total, false);
  if (out.Size() != total) {
    velmo::free(idat);
    return VBytes();
  }
  uint8_t* o = out.Data();
  velmo::memcpy(o, kSignature, 8);
  o += 8;
  int nextIdat = 0;
  for (int i = 0; i < chunkCount; i++) {
    const uint8_t* body = chunks[i].data.Data();
    uint32_t n = chunks[i].data.Size();
    if (idat && nextIdat < idatCount && TypeIs(chunks[i].type, "IDAT")) {
      body = idat[nextIdat].data;
      n = (uint32_t)idat[nextIdat++].length;
    }
    StoreU32Be(o, n);
    velmo::memcpy(o + 4, chunks[i].type, 4);
    if (n) velmo::memcpy(o + 8, body, n);
    StoreU32Be(o + 8 + n, chunks[i].crc);
    o += 12 + n;
  }
  velmo::free(idat);
  return out;
}

VVariantMap* VPngFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(2 * (int64_t)chunkCount + 16);
  if (!map) return nullptr;
  map->SetU32(1, width);
  map->SetU32(2, height);
  // The 8-bit header values as 16-bit variants: the map's boolean type holds
  // only 0 or 1.
  map->SetU16(3, bitDepth);
  map->SetU16(4, colourType);
  map->SetU16(5, compressionMethod);
  map->SetU16(6, filterMethod);
  map->SetU16(7, interlaceMethod);
  map->SetU32(8, (uint32_t)chunkCount);
  if (chunkCount > 0) map->SetBytes(9, chunks[0].data);
  for (int i = 0; i < chunkCount; i++) {
    map->SetBytes(100 + (uint32_t)i, chunks[i].data);
    map->SetCStr(200 + (uint32_t)i, chunks[i].type);
  }
  return map;
}

}  // namespace velmo
