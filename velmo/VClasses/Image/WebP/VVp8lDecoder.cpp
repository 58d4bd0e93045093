// VP8L lossless decoder (RFC 9649): header, transforms, the entropy-coded
// image with its colour cache, meta prefix codes and LZ77 references, and
// the inverse transforms.
#include "VVp8lDecoder.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmo {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Per-channel helpers on packed ARGB.
inline uint32_t AddPixels(uint32_t a, uint32_t b) {
  const uint32_t ag = (a & 0xFF00FF00u) + (b & 0xFF00FF00u);
  const uint32_t rb = (a & 0x00FF00FFu) + (b & 0x00FF00FFu);
  return (ag & 0xFF00FF00u) | (rb & 0x00FF00FFu);
}
inline uint32_t Average2(uint32_t a, uint32_t b) { return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b); }

#if defined(__SSE2__)
// SSE2 is part of x86-64 itself; other targets take the per-channel forms.
inline __m128i Widen(uint32_t p) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), _mm_setzero_si128()); }
inline uint32_t Narrow(__m128i v) { return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v))); }

inline uint32_t SelectInline(uint32_t T, uint32_t L, uint32_t TL) {
  // The estimate L + T - TL is Σ|L - TL| away from T and Σ|T - TL| from L.
  const __m128i tl = _mm_cvtsi32_si128(int(TL));
  const int pT = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(L)), tl));
  const int pL = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(T)), tl));
  return pT <= pL ? T : L;
}

inline uint32_t ClampAddSubtractFullInline(uint32_t a, uint32_t b, uint32_t c) {
  return Narrow(_mm_sub_epi16(_mm_add_epi16(Widen(a), Widen(b)), Widen(c)));  // packus clamps to 0..255
}

inline uint32_t ClampAddSubtractHalf(uint32_t L, uint32_t T, uint32_t TL) {
  const __m128i a = Widen(Average2(L, T));
  const __m128i d = _mm_sub_epi16(a, Widen(TL));
  // d / 2 truncated toward zero: add 1 to negative values before the shift.
  const __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
  return Narrow(_mm_add_epi16(a, half));
}
#else
inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int Ch(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

inline uint32_t SelectInline(uint32_t T, uint32_t L, uint32_t TL) {
  int pT = 0, pL = 0;
  for (int s = 0; s < 32; s += 8) {
    const int l = Ch(L, s) - Ch(TL, s), t = Ch(T, s) - Ch(TL, s);
    pT += l < 0 ? -l : l;
    pL += t < 0 ? -t : t;
  }
  return pT <= pL ? T : L;
}

inline uint32_t ClampAddSubtractFullInline(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) out |= uint32_t(Clamp255(Ch(a, s) + Ch(b, s) - Ch(c, s))) << s;
  return out;
}

inline uint32_t ClampAddSubtractHalf(uint32_t L, uint32_t T, uint32_t TL) {
  const uint32_t a = Average2(L, T);
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    const int ac = Ch(a, s);
    out |= uint32_t(Clamp255(ac + (ac - Ch(TL, s)) / 2)) << s;
  }
  return out;
}
#endif

inline uint32_t DivRoundUp(uint32_t v, int bits) { return (v + (1u << bits) - 1) >> bits; }

bool SizeOk(int width, int height) {
  return width > 0 && height > 0 && ImageSizeFits(uint32_t(width), uint32_t(height), kVp8lMaxPixels);
}

uint32_t* AllocPixels(uint64_t count) {
  if (count == 0 || count > kVp8lMaxPixels) return nullptr;
  return static_cast<uint32_t*>(velmo::malloc(size_t(count) * sizeof(uint32_t)));
}

// The two readers behind one interface for the pixel loop.
struct GenericReader {
  Vp8lBitReader* br;
  int Symbol(const Vp8lLookupTable* t) { return Vp8lReadSymbol(t, br); }
  uint32_t Lz77(int prefix) {
    if (prefix < 4) return uint32_t(prefix) + 1;
    const int extra = (prefix - 2) >> 1;
    const uint32_t offset = uint32_t(2 + (prefix & 1)) << extra;
    return offset + Vp8lReadBits(br, extra) + 1;
  }
  bool Eos() const { return br->eos != 0; }
};

struct FastReader {
  Vp8lFastReader fr;
  int Symbol(const Vp8lLookupTable* t) { return Vp8lReadSymbolFast(&fr, t); }
  uint32_t Lz77(int prefix) { return Vp8lReadLz77Value(&fr, prefix); }
  bool Eos() const { return fr.eos != 0; }
};

// A group whose red, blue and alpha codes each hold one symbol: its
// literals need only the green symbol.
struct GroupLiteral {
  uint32_t base;  // A << 24 | R << 16 | B
  uint8_t trivial;
};

struct PixelPlan {
  int width, height;
  Vp8lLookupTable* tables;   // groups x 5
  GroupLiteral* literals;    // one per group
  const uint32_t* entropy;   // null: one group
  int prefixBits;
  int entropyWidth;
  uint32_t* cache;           // null: no colour cache
  int cacheBits;
};

inline void CacheInsert(uint32_t* cache, int shift, uint32_t c) { cache[(0x1E35A7BDu * c) >> shift] = c; }

template <class R>
bool DecodeImageData(R& r, const PixelPlan& p, uint32_t* out) {
  const int64_t total = int64_t(p.width) * p.height;
  const int cacheShift = 32 - p.cacheBits;
  const uint32_t cacheSize = p.cache ? (1u << p.cacheBits) : 0;
  const int blockMask = p.entropy ? (1 << p.prefixBits) - 1 : 0;
  int64_t i = 0;
  int x = 0, y = 0;
  const Vp8lLookupTable* g = p.tables;
  const GroupLiteral* lit = p.literals;
  bool regroup = p.entropy != nullptr;
  while (i < total) {
    if (p.entropy && (regroup || (x & blockMask) == 0)) {
      const uint32_t e = p.entropy[(y >> p.prefixBits) * p.entropyWidth + (x >> p.prefixBits)];
      const uint32_t gi = (e >> 8) & 0xFFFF;
      g = p.tables + 5 * gi;
      lit = p.literals + gi;
      regroup = false;
    }
    const int s = r.Symbol(&g[0]);
    if (s < 0 || r.Eos()) return false;
    if (s < 256 && lit->trivial) {
      const uint32_t px = lit->base | uint32_t(s) << 8;
      out[i++] = px;
      if (p.cache) CacheInsert(p.cache, cacheShift, px);
      if (++x == p.width) {
        x = 0;
        y++;
      }
    } else if (s < 256) {
      const int red = r.Symbol(&g[1]);
      const int blue = r.Symbol(&g[2]);
      const int alpha = r.Symbol(&g[3]);
      if (red < 0 || blue < 0 || alpha < 0) return false;
      const uint32_t px = uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(s) << 8 | uint32_t(blue);
      out[i++] = px;
      if (p.cache) CacheInsert(p.cache, cacheShift, px);
      if (++x == p.width) {
        x = 0;
        y++;
      }
    } else if (s < 256 + 24) {
      int64_t length = r.Lz77(s - 256);
      const int ds = r.Symbol(&g[4]);
      if (ds < 0) return false;
      const int distCode = int(r.Lz77(ds));
      const int64_t dist = Vp8lPlaneCodeToDistance(distCode, p.width);
      if (dist > i) return false;
      if (length > total - i) length = total - i;  // a reference past the last pixel is cut
      uint32_t* dst = out + i;
      const uint32_t* src = dst - dist;
      if (dist >= length) {
        velmo::memcpy(dst, src, size_t(length) * sizeof(uint32_t));
        if (p.cache)
          for (int64_t k = 0; k < length; k++) CacheInsert(p.cache, cacheShift, dst[k]);
      } else if (p.cache) {
        for (int64_t k = 0; k < length; k++) {  // overlapping: repeats the pattern
          dst[k] = src[k];
          CacheInsert(p.cache, cacheShift, dst[k]);
        }
      } else {
        for (int64_t k = 0; k < length; k++) dst[k] = src[k];
      }
      i += length;
      const int64_t nx = x + length;
      y += int(nx / p.width);
      x = int(nx % p.width);
      regroup = p.entropy != nullptr;
    } else {
      const uint32_t index = uint32_t(s - 280);
      if (index >= cacheSize) return false;
      const uint32_t px = p.cache[index];
      out[i++] = px;
      CacheInsert(p.cache, cacheShift, px);
      if (++x == p.width) {
        x = 0;
        y++;
      }
    }
  }
  return true;
}

// ---- inverse transforms ----

struct Transform {
  int type;
  int bits;
  int blockColumns;
  int blockRows;
  int paletteSize;
  uint32_t* data;
  int xsize;  // the width the transform works on (before colour-index packing)
};

template <int Mode>
inline uint32_t PredictMode(uint32_t L, uint32_t T, uint32_t TL, uint32_t TR) {
  switch (Mode) {
    case 1: return L;
    case 2: return T;
    case 3: return TR;
    case 4: return TL;
    case 5: return Average2(Average2(L, TR), T);
    case 6: return Average2(L, TL);
    case 7: return Average2(L, T);
    case 8: return Average2(TL, T);
    case 9: return Average2(T, TR);
    case 10: return Average2(Average2(L, TL), Average2(T, TR));
    case 11: return SelectInline(T, L, TL);
    case 12: return ClampAddSubtractFullInline(L, T, TL);
    case 13: return ClampAddSubtractHalf(L, T, TL);
    default: return kOpaqueBlack;
  }
}

// Pixels [x0, x1) of a row (not the first row), in place, against the row
// above `up`; up[width] must be the row's first pixel (TR of the last column:
// in contiguous rows it is).
template <int Mode>
void PredictRun(uint32_t* row, const uint32_t* up, int x0, int x1) {
  uint32_t L = row[x0 - 1];
  for (int x = x0; x < x1; x++) {
    const uint32_t pred = PredictMode<Mode>(L, up[x], up[x - 1], up[x + 1]);
    L = AddPixels(row[x], pred);
    row[x] = L;
  }
}

using PredictRunFn = void (*)(uint32_t*, const uint32_t*, int, int);
constexpr PredictRunFn kPredictRuns[16] = {
    PredictRun<0>, PredictRun<1>, PredictRun<2>,  PredictRun<3>,  PredictRun<4>,  PredictRun<5>,
    PredictRun<6>, PredictRun<7>, PredictRun<8>,  PredictRun<9>,  PredictRun<10>, PredictRun<11>,
    PredictRun<12>, PredictRun<13>, PredictRun<0>, PredictRun<0>};

// Rows [y0, y1). Above row y0 > 0 lies `saved` (xsize + 1 entries): row
// y0 - 1 as this transform left it, before the transforms undone after it
// changed it; on return it holds row y1 - 1 the same way. Without `saved`
// the rows above are read in place.
void InversePredictor(const Transform& t, uint32_t* px, int y0, int y1, uint32_t* saved) {
  const int w = t.xsize;
  const int blockSize = 1 << t.bits;
  for (int y = y0; y < y1; y++) {
    uint32_t* row = px + int64_t(y) * w;
    if (y == 0) {
      row[0] = AddPixels(row[0], kOpaqueBlack);
      for (int x = 1; x < w; x++) row[x] = AddPixels(row[x], row[x - 1]);
      continue;
    }
    uint32_t* up = (y == y0 && saved) ? saved : row - w;
    row[0] = AddPixels(row[0], up[0]);
    if (up == saved) saved[w] = row[0];
    const uint32_t* modes = t.data + int64_t(y >> t.bits) * t.blockColumns;
    for (int bx = 0, x0 = 1; x0 < w; bx++) {
      int x1 = (bx + 1) * blockSize;
      if (x1 > w) x1 = w;
      kPredictRuns[(modes[bx] >> 8) & 15](row, up, x0, x1);
      x0 = x1;
    }
  }
  if (saved && y1 > y0) velmo::memcpy(saved, px + int64_t(y1 - 1) * w, size_t(w) * sizeof(uint32_t));
}

void InverseColor(const Transform& t, uint32_t* px, int y0, int y1) {
  const int w = t.xsize;
  const int blockSize = 1 << t.bits;
  for (int y = y0; y < y1; y++) {
    uint32_t* row = px + int64_t(y) * w;
    const uint32_t* elems = t.data + int64_t(y >> t.bits) * t.blockColumns;
    for (int bx = 0, x0 = 0; x0 < w; bx++) {
      const int x1 = x0 + blockSize < w ? x0 + blockSize : w;
      const uint32_t e = elems[bx];
      const int g2r = int8_t(e & 0xFF), g2b = int8_t((e >> 8) & 0xFF), r2b = int8_t((e >> 16) & 0xFF);
      for (int x = x0; x < x1; x++) {
        const uint32_t p = row[x];
        const int green = int8_t((p >> 8) & 0xFF);
        const int red = (int((p >> 16) & 0xFF) + ((g2r * green) >> 5)) & 0xFF;
        const int blue = (int(p & 0xFF) + ((g2b * green) >> 5) + ((r2b * int8_t(red)) >> 5)) & 0xFF;
        row[x] = (p & 0xFF00FF00u) | uint32_t(red) << 16 | uint32_t(blue);
      }
      x0 = x1;
    }
  }
}

void AddGreen(uint32_t* px, int64_t count) {
  for (int64_t i = 0; i < count; i++) {
    const uint32_t p = px[i];
    const uint32_t g = (p >> 8) & 0xFF;
    px[i] = (p & 0xFF00FF00u) | (((p & 0x00FF00FFu) + (g << 16 | g)) & 0x00FF00FFu);
  }
}

// Packed width -> t.xsize, in place: `px` holds t.xsize x height pixels.
// Working backwards from the last pixel, every packed pixel is read before
// any output lands on it (a packed index never exceeds its output index).
void InverseColorIndexing(const Transform& t, uint32_t* px, int height) {
  uint32_t lut[256];
  for (int k = 0; k < 256; k++) lut[k] = k < t.paletteSize ? t.data[k] : kOpaqueBlack;
  const int packedWidth = int(DivRoundUp(uint32_t(t.xsize), t.bits));
  const int bpp = 8 >> t.bits;
  const uint32_t mask = (1u << bpp) - 1;
  const int perByte = 1 << t.bits;
  for (int y = height - 1; y >= 0; y--) {
    const uint32_t* src = px + int64_t(y) * packedWidth;
    uint32_t* dst = px + int64_t(y) * t.xsize;
    if (t.bits == 0) {
      for (int x = t.xsize - 1; x >= 0; x--) dst[x] = lut[(src[x] >> 8) & 0xFF];
      continue;
    }
    for (int x = t.xsize - 1; x >= 0; x--) {
      const uint32_t packed = (src[x >> t.bits] >> 8) & 0xFF;
      dst[x] = lut[(packed >> ((x & (perByte - 1)) * bpp)) & mask];
    }
  }
}

// ARGB words to R, G, B, A bytes, in place.
void ArgbToRgba(uint32_t* px, uint64_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // R, G, B, A in memory is the word A << 24 | B << 16 | G << 8 | R.
  for (uint64_t k = 0; k < count; k++) {
    const uint32_t p = px[k];
    px[k] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
  }
  return;
#endif
  uint8_t* d = reinterpret_cast<uint8_t*>(px);
  for (uint64_t k = 0; k < count; k++, d += 4) {
    const uint32_t p = px[k];
    d[0] = uint8_t(p >> 16);
    d[1] = uint8_t(p >> 8);
    d[2] = uint8_t(p);
    d[3] = uint8_t(p >> 24);
  }
}

void FreeTables(Vp8lLookupTable* tables, int64_t count) {
  if (!tables) return;
  for (int64_t k = 0; k < count; k++) Vp8lFreeLookupTable(&tables[k]);
  velmo::free(tables);
}

}  // namespace

uint32_t Vp8lSelect(uint32_t T, uint32_t L, uint32_t TL) { return SelectInline(T, L, TL); }

uint32_t Vp8lClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c) { return ClampAddSubtractFullInline(a, b, c); }


uint32_t Vp8lPredict(int mode, uint32_t L, uint32_t T, uint32_t TL, uint32_t TR) {
  switch (mode) {
    case 1: return PredictMode<1>(L, T, TL, TR);
    case 2: return PredictMode<2>(L, T, TL, TR);
    case 3: return PredictMode<3>(L, T, TL, TR);
    case 4: return PredictMode<4>(L, T, TL, TR);
    case 5: return PredictMode<5>(L, T, TL, TR);
    case 6: return PredictMode<6>(L, T, TL, TR);
    case 7: return PredictMode<7>(L, T, TL, TR);
    case 8: return PredictMode<8>(L, T, TL, TR);
    case 9: return PredictMode<9>(L, T, TL, TR);
    case 10: return PredictMode<10>(L, T, TL, TR);
    case 11: return PredictMode<11>(L, T, TL, TR);
    case 12: return PredictMode<12>(L, T, TL, TR);
    case 13: return PredictMode<13>(L, T, TL, TR);
    default: return kOpaqueBlack;
  }
}

namespace {

// Where the main image lands: a block of `capacity` pixels (the full width,
// so that colour indexing can expand its rows in place), taken only once the
// codes have been read, so that a short hostile stream never costs a large
// allocation. With `bytes` it is the caller's output VBytes (4 bytes a pixel
// either way), otherwise a velmo::malloc array.
struct PixelSink {
  uint64_t capacity;
  VBytes* bytes;
  uint32_t* px;
  bool allocFailed;
  bool toRgba;  // turn the finished ARGB words into R, G, B, A bytes
  uint32_t* Get() {
    if (px) return px;
    if (bytes) {
      VBytes block(uint32_t(capacity * 4), false);
      if (block.Size() == capacity * 4) {
        bytes->Swap(block);
        px = reinterpret_cast<uint32_t*>(bytes->Data());
      }
    } else {
      px = AllocPixels(capacity);
    }
    allocFailed = px == nullptr;
    return px;
  }
  void Release() {
    if (bytes) *bytes = VBytes();
    else if (px) velmo::free(px);
    px = nullptr;
  }
};

// Decodes one entropy-coded image into the sink, or, without one, into a new
// array; returns the pixels or null.
uint32_t* EntropyImage(Vp8lBitReader* br, int width, int height, bool isMain, const uint8_t* data, PixelSink* sink) {
  if (!SizeOk(width, height)) return nullptr;
  PixelPlan plan{};
  plan.width = width;
  plan.height = height;
  uint32_t* entropy = nullptr;
  int64_t groups = 1;
  uint32_t* out = nullptr;
  bool ok = false;

  if (Vp8lReadBits(br, 1)) {
    const int bits = int(Vp8lReadBits(br, 4));
    if (bits < 1 || bits > 11) return nullptr;
    plan.cacheBits = bits;
    plan.cache = static_cast<uint32_t*>(velmo::malloc(sizeof(uint32_t) << bits));
    if (!plan.cache) return nullptr;
    velmo::memset(plan.cache, 0, sizeof(uint32_t) << bits);
  }
  if (isMain && Vp8lReadBits(br, 1)) {
    plan.prefixBits = int(Vp8lReadBits(br, 3)) + 2;
    plan.entropyWidth = int(DivRoundUp(uint32_t(width), plan.prefixBits));
    const int entropyHeight = int(DivRoundUp(uint32_t(height), plan.prefixBits));
    entropy = EntropyImage(br, plan.entropyWidth, entropyHeight, false, nullptr, nullptr);
    if (!entropy) goto done;
    const int64_t entropyPixels = int64_t(plan.entropyWidth) * entropyHeight;
    uint32_t largest = 0;
    for (int64_t k = 0; k < entropyPixels; k++) {
      const uint32_t gi = (entropy[k] >> 8) & 0xFFFF;
      if (gi > largest) largest = gi;
    }
    groups = int64_t(largest) + 1;
    if (groups > entropyPixels || br->eos) goto done;
    plan.entropy = entropy;
  }
  // Each group holds five codes of at least 4 bits each: a stream that
  // cannot hold them would run out of data while they are read, so it is
  // refused before the tables are allocated.
  if (uint64_t(groups) * 20 > Vp8lBitsLeft(br)) goto done;
  // Every record is filled by Vp8lReadPrefixCode before use; only the symbol
  // lists must start null so that a failure part-way frees the right ones.
  plan.tables = static_cast<Vp8lLookupTable*>(velmo::malloc(size_t(groups) * 5 * sizeof(Vp8lLookupTable)));
  if (!plan.tables) goto done;
  for (int64_t k = 0; k < groups * 5; k++) plan.tables[k].sortedSymbols = nullptr;
  {
    const int greenSize = 256 + 24 + (plan.cache ? (1 << plan.cacheBits) : 0);
    const int sizes[5] = {greenSize, 256, 256, 256, 40};
    for (int64_t gi = 0; gi < groups; gi++)
      for (int k = 0; k < 5; k++)
        if (!Vp8lReadPrefixCode(&plan.tables[gi * 5 + k], sizes[k], br)) goto done;
  }
  plan.literals = static_cast<GroupLiteral*>(velmo::malloc(size_t(groups) * sizeof(GroupLiteral)));
  if (!plan.literals) goto done;
  for (int64_t gi = 0; gi < groups; gi++) {
    const Vp8lLookupTable* t = plan.tables + gi * 5;
    GroupLiteral& l = plan.literals[gi];
    l.trivial = t[1].isSingle && t[2].isSingle && t[3].isSingle;
    l.base = uint32_t(t[3].singleSymbol) << 24 | uint32_t(t[1].singleSymbol) << 16 | uint32_t(t[2].singleSymbol);
  }
  out = sink ? sink->Get() : AllocPixels(uint64_t(width) * uint64_t(height));
  if (!out) goto done;
  if (isMain && data) {
    FastReader r;
    Vp8lInitFastReader(&r.fr, br);
    ok = DecodeImageData(r, plan, out);
  } else {
    GenericReader r{br};
    ok = DecodeImageData(r, plan, out);
  }
done:
  FreeTables(plan.tables, groups * 5);
  if (plan.literals) velmo::free(plan.literals);
  if (plan.cache) velmo::free(plan.cache);
  if (entropy) velmo::free(entropy);
  if (!ok && out) {
    if (!sink) velmo::free(out);
    out = nullptr;
  }
  return out;
}

// Transforms and main image; the pixels land in `sink`'s block. Null on
// failure (the sink's block, if any, is the caller's to release).
uint32_t* ImageStream(Vp8lBitReader* br, int width, int height, const uint8_t* data, PixelSink* sink) {
  if (!SizeOk(width, height)) return nullptr;
  Transform transforms[kVp8lMaxTransforms] = {};
  int count = 0;
  bool seen[4] = {};
  int xsize = width;
  uint32_t* px = nullptr;
  uint32_t* saved = nullptr;
  bool ok = false;
  while (Vp8lReadBits(br, 1)) {
    if (count == kVp8lMaxTransforms) goto done;
    {
      const int type = int(Vp8lReadBits(br, 2));
      if (seen[type]) goto done;
      seen[type] = true;
      Transform& t = transforms[count++];
      t.type = type;
      t.xsize = xsize;
      if (type == 0 || type == 1) {
        t.bits = int(Vp8lReadBits(br, 3)) + 2;
        t.blockColumns = int(DivRoundUp(uint32_t(xsize), t.bits));
        t.blockRows = int(DivRoundUp(uint32_t(height), t.bits));
        t.data = EntropyImage(br, t.blockColumns, t.blockRows, false, nullptr, nullptr);
        if (!t.data) goto done;
      } else if (type == 3) {
        t.paletteSize = int(Vp8lReadBits(br, 8)) + 1;
        t.data = EntropyImage(br, t.paletteSize, 1, false, nullptr, nullptr);
        if (!t.data) goto done;
        for (int k = 1; k < t.paletteSize; k++) t.data[k] = AddPixels(t.data[k], t.data[k - 1]);
        t.bits = t.paletteSize <= 2 ? 3 : t.paletteSize <= 4 ? 2 : t.paletteSize <= 16 ? 1 : 0;
        xsize = int(DivRoundUp(uint32_t(xsize), t.bits));
      }
    }
  }
  sink->capacity = uint64_t(width) * uint64_t(height);
  px = EntropyImage(br, xsize, height, true, data, sink);
  if (!px) goto done;
  if (!seen[3]) {
    // Without colour indexing every transform keeps the width: the inverse
    // transforms run over bands of rows that stay in the cache, the
    // predictor's row above a band kept aside as it left that row.
    constexpr int kBand = 16;
    for (int k = 0; k < count; k++)
      if (transforms[k].type == 0) {
        saved = static_cast<uint32_t*>(velmo::malloc((size_t(width) + 1) * sizeof(uint32_t)));
        if (!saved) goto done;
      }
    for (int y0 = 0; y0 < height; y0 += kBand) {
      const int y1 = height - y0 > kBand ? y0 + kBand : height;
      for (int k = count - 1; k >= 0; k--) {
        const Transform& t = transforms[k];
        if (t.type == 0) InversePredictor(t, px, y0, y1, saved);
        else if (t.type == 1) InverseColor(t, px, y0, y1);
        else AddGreen(px + int64_t(y0) * width, int64_t(y1 - y0) * width);
      }
      if (sink->toRgba) ArgbToRgba(px + int64_t(y0) * width, uint64_t(y1 - y0) * uint64_t(width));
    }
  } else {
    for (int k = count - 1; k >= 0; k--) {
      const Transform& t = transforms[k];
      switch (t.type) {
        case 0: InversePredictor(t, px, 0, height, nullptr); break;
        case 1: InverseColor(t, px, 0, height); break;
        case 2: AddGreen(px, int64_t(t.xsize) * height); break;
        case 3: InverseColorIndexing(t, px, height); break;
      }
    }
    if (sink->toRgba) ArgbToRgba(px, uint64_t(width) * uint64_t(height));
  }
  ok = true;
done:
  for (int k = 0; k < count; k++)
    if (transforms[k].data) velmo::free(transforms[k].data);
  if (saved) velmo::free(saved);
  return ok ? px : nullptr;
}

}  // namespace

uint32_t* Vp8lDecodeEntropyImage(Vp8lBitReader* br, int width, int height, bool isMain, const uint8_t* data,
                                 size_t len) {
  return EntropyImage(br, width, height, isMain, data, nullptr);
}

uint32_t* Vp8lDecodeImageStream(Vp8lBitReader* br, int width, int height, const uint8_t* data, size_t len) {
  PixelSink sink = {0, nullptr, nullptr, false, false};
  uint32_t* px = ImageStream(br, width, height, data, &sink);
  if (!px) sink.Release();
  return px;
}

bool Vp8lDecode(const uint8_t* data, size_t len, VBytes& rgba, int& width, int& height) {
  if (!data || len < 5 || len > (size_t(1) << 30) || data[0] != 0x2F) return false;
  Vp8lBitReader br;
  Vp8lInitBitReader(&br, data, int32_t(len));
  (void)Vp8lReadBits(&br, 8);  // the signature, checked above
  const int w = int(Vp8lReadBits(&br, 14)) + 1;
  const int h = int(Vp8lReadBits(&br, 14)) + 1;
  (void)Vp8lReadBits(&br, 1);  // alpha hint: alpha always comes from the pixels
  if (Vp8lReadBits(&br, 3) != 0) return false;
  if (!SizeOk(w, h)) return false;
  // The ARGB words are decoded straight into the output block and turned
  // into R, G, B, A bytes in place.
  VBytes out;
  PixelSink sink = {0, &out, nullptr, false, true};
  uint32_t* argb = ImageStream(&br, w, h, data, &sink);
  if (!argb) {
    if (sink.allocFailed) rgba = VBytes();
    return false;
  }
  rgba.Swap(out);
  width = w;
  height = h;
  return true;
}

}  // namespace velmo
