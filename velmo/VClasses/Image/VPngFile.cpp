#include "VPngFile.h"
#include <emmintrin.h>
#include <new>
#include "Crypto/VChecksum.h"
#include "VByteReader.h"
#include "VRuntime.h"
#include "VVariantMap.h"
#include "VZlib.h"

namespace velmo {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
constexpr uint64_t kLimit = 1u << 30;  // 1 GiB
constexpr int kMaxChunks = 65536;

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

// One pixel of 3 or 4 bytes in the low lane of a vector (no reads past it).
__attribute__((target("sse2"))) inline __m128i LoadPixel(const uint8_t* p, size_t unit) {
  uint32_t v = 0;
  __builtin_memcpy(&v, p, unit);
  return _mm_cvtsi32_si128((int)v);
}
__attribute__((target("sse2"))) inline void StorePixel(uint8_t* p, __m128i v, size_t unit) {
  uint32_t x = (uint32_t)_mm_cvtsi128_si32(v);
  __builtin_memcpy(p, &x, unit);
}

// Undoes one filtered row that has a row above it. Up runs 16 bytes at a
// time; Sub, Average and Paeth run a pixel at a time for 3- and 4-byte
// pixels; everything else byte by byte. All forms give the same bytes.
__attribute__((target("sse2"))) bool UnfilterRow(uint8_t type, const uint8_t* src, const uint8_t* prior,
                                                 uint8_t* out, size_t n, size_t unit) {
  size_t i = 0;
  bool pixels = (unit == 3 || unit == 4) && n % unit == 0;
  switch (type) {
    case 0:
      velmo::memcpy(out, src, n);
      return true;
    case 1:
      if (pixels) {
        __m128i a = _mm_setzero_si128();
        for (; i < n; i += unit) {
          a = _mm_add_epi8(LoadPixel(src + i, unit), a);
          StorePixel(out + i, a, unit);
        }
        return true;
      }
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
      if (pixels) {
        __m128i a = _mm_setzero_si128();
        for (; i < n; i += unit) {
          a = _mm_add_epi8(LoadPixel(src + i, unit), AverageFloor(a, LoadPixel(prior + i, unit)));
          StorePixel(out + i, a, unit);
        }
        return true;
      }
      for (; i < n; i++) out[i] = (uint8_t)(src[i] + (((i >= unit ? out[i - unit] : 0) + prior[i]) >> 1));
      return true;
    case 4:
      if (pixels) {
        __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
        for (; i < n; i += unit) {
          __m128i b = LoadPixel(prior + i, unit);
          a = _mm_add_epi8(LoadPixel(src + i, unit), PaethBytes(a, b, c));
          StorePixel(out + i, a, unit);
          c = b;
        }
        return true;
      }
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

// Undoes the five PNG filters (PNG spec 9.2) row by row; src holds rows of
// a type byte and rowBytes bytes, dst receives rows of rowBytes bytes.
bool UnfilterRows(const uint8_t* src, uint8_t* dst, size_t rowBytes, size_t rows, size_t unit) {
  const uint8_t* prior = nullptr;
  for (size_t r = 0; r < rows; r++) {
    uint8_t type = *src++;
    uint8_t* out = dst + r * rowBytes;
    if (prior) {
      if (!UnfilterRow(type, src, prior, out, rowBytes, unit)) return false;
    } else {
      // The first row: the row above is zeros.
      switch (type) {
        case 0:
        case 2:
          velmo::memcpy(out, src, rowBytes);
          break;
        case 1:
        case 4:  // with b = c = 0 the Paeth predictor is a
          for (size_t i = 0; i < rowBytes; i++)
            out[i] = (uint8_t)(src[i] + (i >= unit ? out[i - unit] : 0));
          break;
        case 3:
          for (size_t i = 0; i < rowBytes; i++)
            out[i] = (uint8_t)(src[i] + ((i >= unit ? out[i - unit] : 0) >> 1));
          break;
        default:
          return false;
      }
    }
    src += rowBytes;
    prior = out;
  }
  return true;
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

VPngFile::VPngFile() : chunks(nullptr), chunkCount(0), chunkCapacity(0) { Reset(); }

VPngFile::~VPngFile() { ReleaseChunks(); }

void VPngFile::ReleaseChunks() {
  for (int i = 0; i < chunkCount; i++) chunks[i].~PngChunk();
  velmo::free(chunks);
  chunks = nullptr;
  chunkCount = 0;
  chunkCapacity = 0;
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

bool VPngFile::LoadFromMemory(const uint8_t* data, size_t len) {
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
    if (!AddChunk(type, body, length, crc, &oomData))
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
  loaded = true;
  return true;
}

// ---------------------------------------------------------------- decoding

bool VPngFile::DecodePixels() {
  if (!loaded) {
    SetError(ImageError_NotLoaded, "VPngFile not loaded");
    return false;
  }
  uint64_t total = 0;
  int idatCount = 0;
  const PngChunk* single = nullptr;
  for (int i = 0; i < chunkCount; i++) {
    if (!TypeIs(chunks[i].type, "IDAT")) continue;
    total += chunks[i].data.Size();
    idatCount++;
    single = &chunks[i];
  }
  if (total == 0) {
    SetError(ImageError_ParseFailed, "no IDAT chunks");
    return false;
  }
  if (total > kLimit) {
    SetError(ImageError_TooLarge, "IDAT concat exceeds 1GB limit");
    return false;
  }

  // The inflated size is known exactly from the header; it caps the
  // inflater so that a small file cannot make it grow towards its limit.
  uint64_t rowBytes = RowBytes();
  uint64_t unit = FilterUnit();
  if (rowBytes == 0 || unit == 0) {
    SetError(ImageError_TooLarge, "unsupported color type / bit depth");
    return false;
  }
  uint64_t plainSize = rowBytes * height;
  uint64_t expected = 0;
  uint64_t bits = (uint64_t)bitDepth * (uint64_t)Channels();
  if (interlaceMethod == 0) {
    expected = (rowBytes + 1) * height;
  } else {
    for (int p = 0; p < 7; p++) {
      uint64_t pw = PassExtent(width, kAdam7[p][0], kAdam7[p][2]);
      uint64_t ph = PassExtent(height, kAdam7[p][1], kAdam7[p][3]);
      if (pw == 0 || ph == 0) continue;
      expected += ph * ((pw * bits + 7) / 8 + 1);
    }
  }
  if (plainSize == 0 || plainSize > kLimit || expected == 0 || expected > kLimit) {
    SetError(ImageError_TooLarge, "decoded pixel size exceeds 1GB limit or zero");
    return false;
  }

  VBytes joined;
  const uint8_t* stream;
  if (idatCount == 1) {
    stream = single->data.Data();
  } else {
    joined = VBytes((uint32_t)total, false);
    if (joined.Size() != total) {
      SetError(ImageError_OutOfMemory, "OOM concatenating IDAT");
      return false;
    }
    uint8_t* o = joined.Data();
    for (int i = 0; i < chunkCount; i++) {
      if (!TypeIs(chunks[i].type, "IDAT")) continue;
      uint32_t n = chunks[i].data.Size();
      if (n) velmo::memcpy(o, chunks[i].data.Data(), n);
      o += n;
    }
    stream = joined.Data();
  }
  VBytes inflated = ZlibDecompress(stream, (int)total, (int64_t)expected);
  joined.Clear();
  if (inflated.Size() == 0) {
    SetError(ImageError_TooLarge,
             "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)");
    return false;
  }
  return Unfilter(inflated.Data(), inflated.Size());
}

bool VPngFile::Unfilter(const uint8_t* data, size_t len) {
  uint64_t rowBytes = RowBytes();
  uint64_t unit = FilterUnit();
  if (rowBytes == 0 || unit == 0) {
    SetError(ImageError_TooLarge, "unsupported color type / bit depth");
    return false;
  }
  uint64_t plainSize = rowBytes * height;
  if (plainSize == 0 || plainSize > kLimit) {
    SetError(ImageError_TooLarge, "decoded pixel size exceeds 1GB limit or zero");
    return false;
  }
  decoded = VBytes((uint32_t)plainSize, interlaceMethod != 0);
  if (decoded.Size() != plainSize) {
    decoded.Clear();
    SetError(ImageError_OutOfMemory, "OOM allocating decoded pixel buffer");
    return false;
  }
  if (interlaceMethod == 0) {
    if (len != (rowBytes + 1) * height ||
        !UnfilterRows(data, decoded.Data(), (size_t)rowBytes, height, (size_t)unit)) {
      decoded.Clear();
      SetError(ImageError_ParseFailed, "row unfilter failed (length mismatch / bad filter type)");
      return false;
    }
    return true;
  }

  uint64_t bits = (uint64_t)bitDepth * (uint64_t)Channels();
  if (bits == 0) {
    decoded.Clear();
    SetError(ImageError_TooLarge, "invalid pixel bit count");
    return false;
  }
  if (len == 0) {
    decoded.Clear();
    SetError(ImageError_InvalidArgument, "decompressed buffer is empty");
    return false;
  }
  size_t pos = 0;
  uint8_t* dst = decoded.Data();
  for (int p = 0; p < 7; p++) {
    uint64_t pw = PassExtent(width, kAdam7[p][0], kAdam7[p][2]);
    uint64_t ph = PassExtent(height, kAdam7[p][1], kAdam7[p][3]);
    if (pw == 0 || ph == 0) continue;
    const char* failure = nullptr;
    int code = 0;
    uint64_t passRow = (pw * bits + 7) / 8;
    if (pw > kLimit || ph > kLimit) {
      code = ImageError_TooLarge;
      failure = "Adam7 pass dimension overflow";
    } else if (passRow > kLimit) {
      code = ImageError_TooLarge;
      failure = "Adam7 pass rowBytes overflow";
    } else if (len - pos < ph * (passRow + 1)) {
      code = ImageError_ParseFailed;
      failure = "Adam7: IDAT 数据不够这一遍用";
    } else if (passRow * ph > kLimit) {
      code = ImageError_TooLarge;
      failure = "Adam7 pass buffer overflow";
    }
    VBytes sub;
    if (!failure) {
      sub = VBytes((uint32_t)(passRow * ph), false);
      if (sub.Size() != passRow * ph) {
        code = ImageError_OutOfMemory;
        failure = "Adam7: OOM";
      } else if (!UnfilterRows(data + pos, sub.Data(), (size_t)passRow, (size_t)ph, (size_t)unit)) {
        code = ImageError_ParseFailed;
        failure = "Adam7: 子图 unfilter 失败";
      }
    }
    if (failure) {
      decoded.Clear();
      SetError(code, failure);
      return false;
    }
    pos += (size_t)(ph * (passRow + 1));
    const uint8_t* s = sub.Data();
    uint32_t xs = kAdam7[p][0], ys = kAdam7[p][1], dx = kAdam7[p][2], dy = kAdam7[p][3];
    for (uint64_t r = 0; r < ph; r++) {
      uint8_t* row = dst + (ys + r * dy) * rowBytes;
      const uint8_t* srow = s + r * passRow;
      if (bits >= 8) {
        size_t bpp = (size_t)(bits / 8);
        for (uint64_t c = 0; c < pw; c++)
          velmo::memcpy(row + (xs + c * dx) * bpp, srow + c * bpp, bpp);
      } else {
        for (uint64_t c = 0; c < pw; c++) {
          uint64_t sbit = c * bits;
          uint32_t v = (srow[sbit >> 3] >> (8 - bits - (sbit & 7))) & ((1u << bits) - 1);
          uint64_t dbit = (xs + c * dx) * bits;
          row[dbit >> 3] |= (uint8_t)(v << (8 - bits - (dbit & 7)));
        }
      }
    }
  }
  return true;
}

// -------------------------------------------------------------- conversion

bool VPngFile::ToRgba(VBytes& out) {
  if (decoded.Size() == 0 && !DecodePixels()) return false;
  uint64_t pixels = (uint64_t)width * height;
  if (width == 0 || height == 0 || pixels > (1u << 26)) return false;
  if (colourType == 6 && bitDepth == 8 && decoded.Size() == pixels * 4) {
    out = decoded;
    return true;
  }
  uint32_t rowBytes = RowBytes();
  if ((uint64_t)rowBytes * height > decoded.Size()) return false;
  VBytes rgba((uint32_t)(pixels * 4), false);
  if (rgba.Size() != pixels * 4) return false;
  uint8_t* o = rgba.Data();
  const uint8_t* src = decoded.Data();
  const int depth = bitDepth;

  // Palette images: one RGBA table for every depth.
  uint8_t table[256][4];
  if (colourType == 3) {
    for (int i = 0; i < 256; i++) {
      if (i < paletteCount) {
        table[i][0] = palette[3 * i];
        table[i][1] = palette[3 * i + 1];
        table[i][2] = palette[3 * i + 2];
        table[i][3] = hasTransparency ? transparency[i] : 255;
      } else {
        table[i][0] = table[i][1] = table[i][2] = table[i][3] = 0;
      }
    }
  }
  for (uint32_t y = 0; y < height; y++) {
    const uint8_t* row = src + (size_t)y * rowBytes;
    uint8_t* d = o + (size_t)y * width * 4;
    if (depth == 8 && colourType == 2 && !hasTransparency) {
      for (uint32_t x = 0; x < width; x++, d += 4, row += 3) {
        d[0] = row[0];
        d[1] = row[1];
        d[2] = row[2];
        d[3] = 255;
      }
      continue;
    }
    if (depth == 8 && colourType == 0 && !hasTransparency) {
      for (uint32_t x = 0; x < width; x++, d += 4) {
        d[0] = d[1] = d[2] = row[x];
        d[3] = 255;
      }
      continue;
    }
    if (depth == 8 && colourType == 3) {
      for (uint32_t x = 0; x < width; x++, d += 4) velmo::memcpy(d, table[row[x]], 4);
      continue;
    }
    for (uint32_t x = 0; x < width; x++, d += 4) {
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
  if (count > (1u << 26)) {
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
  if (w == 0 || h == 0 || (type != 2 && type != 6) || (uint64_t)w * h > (1u << 26)) {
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
  uint64_t total = 8;
  for (int i = 0; i < chunkCount; i++) total += 12 + (uint64_t)chunks[i].data.Size();
  if (total > kLimit) return VBytes();
  VBytes out((uint32_t)total, false);
  if (out.Size() != total) return VBytes();
  uint8_t* o = out.Data();
  velmo::memcpy(o, kSignature, 8);
  o += 8;
  for (int i = 0; i < chunkCount; i++) {
    uint32_t n = chunks[i].data.Size();
    StoreU32Be(o, n);
    velmo::memcpy(o + 4, chunks[i].type, 4);
    if (n) velmo::memcpy(o + 8, chunks[i].data.Data(), n);
    StoreU32Be(o + 8 + n, chunks[i].crc);
    o += 12 + n;
  }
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
