// VP8L writing: bit writer, prefix codes (RFC 9649 3.7.2) and the
// entropy-coded image (RFC 9649 5) with its LZ77 match finder.
#include "VVp8lWriter.h"
#include "VPrefixCode.h"
#include "VRuntime.h"
#include "VVp8lDecoder.h"

namespace velmo {

namespace {

// RFC 9649 3.7.2.1.2: the order in which code-length code lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

bool GrowAndAppend(Vp8lBitWriter* w, uint8_t byte) {
  const uint32_t size = w->buffer.Size();
  if (size == 0 || size > kVp8lMaxWriterBytes / 2) {
    w->ok = false;
    return false;
  }
  VBytes bigger(size * 2, false);
  if (bigger.Size() != size * 2) {
    w->ok = false;
    return false;
  }
  velmo::memcpy(bigger.Data(), w->buffer.Data(), w->count);
  w->buffer.Swap(bigger);
  w->buffer.Data()[w->count++] = byte;
  return true;
}

inline void AppendByte(Vp8lBitWriter* w, uint8_t byte) {
  if (!w->ok) return;
  if (w->count < w->buffer.Size()) {
    w->buffer.Data()[w->count++] = byte;
    return;
  }
  GrowAndAppend(w, byte);
}

}  // namespace

bool Vp8lInitBitWriter(Vp8lBitWriter* w, uint32_t firstSize) {
  w->buffer = VBytes(firstSize, false);
  w->count = 0;
  w->bits = 0;
  w->bitCount = 0;
  w->ok = w->buffer.Size() == firstSize && firstSize > 0;
  return w->ok;
}

void Vp8lPutBits(Vp8lBitWriter* w, uint32_t value, int n) {
  if (n <= 0 || !w->ok) return;
  if (n < 32) value &= (uint32_t(1) << n) - 1;
  else n = 32;
  w->bits |= uint64_t(value) << w->bitCount;
  w->bitCount += n;
  while (w->bitCount > 7) {
    AppendByte(w, uint8_t(w->bits));
    w->bits >>= 8;
    w->bitCount -= 8;
  }
}

void Vp8lPutByte(Vp8lBitWriter* w, uint8_t byte) { AppendByte(w, byte); }

void Vp8lFlushBits(Vp8lBitWriter* w) {
  if (w->bitCount > 0) Vp8lPutByte(w, uint8_t(w->bits & 0xFF));
  w->bits = 0;
  w->bitCount = 0;
}

bool Vp8lBuildCodeLengths(const int32_t* counts, int n, int maxLength, int32_t* lengths) {
  // Over the limit, the counts per length are rebalanced; a lone symbol
  // keeps length 1 alone (it is sent as a simple code or costs no bits).
  constexpr PrefixLimitRules kVp8lLimit{PrefixLimit_RebalanceCounts, false};
  return PrefixCodeLimitedLengths(counts, n, maxLength, kVp8lLimit, lengths);
}

void Vp8lMakeCanonicalCodes(const int32_t* lengths, int n, uint16_t* codes, uint8_t* lengthsOut) {
  int coded = 0;
  for (int i = 0; i < n; i++) {
    lengthsOut[i] = uint8_t(lengths[i]);
    if (lengths[i] > 0) coded++;
  }
  if (coded < 2) {
    for (int i = 0; i < n; i++) {
      lengthsOut[i] = 0;
      codes[i] = 0;
    }
    return;
  }
  PrefixCodeCanonicalCodes(lengths, n, codes);
}

bool Vp8lWritePrefixCode(Vp8lBitWriter* w, const int32_t* counts, int n, uint16_t* codes, uint8_t* lengthsOut) {
  // Work area: the lengths (4 bytes a symbol, inside the 3-a-symbol-plus
  // items budget rounded up) and the run-length items.
  uint8_t* work = static_cast<uint8_t*>(velmo::malloc(size_t(n) * 4 + size_t(n) * 3 + 12));
  if (!work) return false;
  int32_t* lengths = reinterpret_cast<int32_t*>(work);
  uint8_t* itemSym = work + size_t(n) * 4;                          // n + ...
  uint8_t* itemExtra = itemSym + size_t(n) + 6;
  if (!Vp8lBuildCodeLengths(counts, n, 15, lengths)) {
    velmo::free(work);
    return false;
  }
  int used = 0, s0 = -1, s1 = -1;
  for (int i = 0; i < n; i++) {
    if (lengths[i] > 0) {
      if (used == 0) s0 = i;
      else if (used == 1) s1 = i;
      used++;
    }
  }
  if ((used == 1 && s0 < 256) || (used == 2 && s0 < 256 && s1 < 256)) {
    Vp8lPutBits(w, 1, 1);
    Vp8lPutBits(w, used == 2 ? 1 : 0, 1);
    const bool first8 = s0 >= 2;
    Vp8lPutBits(w, first8 ? 1 : 0, 1);
    Vp8lPutBits(w, uint32_t(s0), first8 ? 8 : 1);
    for (int i = 0; i < n; i++) {
      codes[i] = 0;
      lengthsOut[i] = 0;
    }
    if (used == 2) {
      Vp8lPutBits(w, uint32_t(s1), 8);
      lengthsOut[s0] = 1;
      lengthsOut[s1] = 1;
      codes[s1] = 1;
    }
    velmo::free(work);
    return w->ok;
  }

  // Run-length items of the lengths (RFC 9649 3.7.2.1.2).
  int items = 0;
  auto emit = [&](int sym, int extra) {
    itemSym[items] = uint8_t(sym);
    itemExtra[items] = uint8_t(extra);
    items++;
  };
  int prev = 8;
  for (int i = 0; i < n;) {
    const int v = lengths[i];
    int r = 1;
    while (i + r < n && lengths[i + r] == v) r++;
    int left = r;
    if (v != 0) {
      if (v != prev || left < 3) {
        emit(v, 0);
        prev = v;
        left--;
      }
      if (left >= 3) {
        while (left > 2) {
          const int k = left < 6 ? left : 6;
          emit(16, k - 3);
          left -= k;
        }
      }
      for (; left > 0; left--) emit(v, 0);
    } else {
      while (left > 10) {
        const int k = left < 138 ? left : 138;
        emit(18, k - 11);
        left -= k;
      }
      if (left < 3) {
        for (; left > 0; left--) emit(0, 0);
      } else {
        emit(17, left - 3);
      }
    }
    i += r;
  }
  int32_t clCounts[19] = {};
  for (int k = 0; k < items; k++) clCounts[itemSym[k]]++;
  int clUsed = 0, clOnly = 0;
  for (int s = 0; s < 19; s++)
    if (clCounts[s] > 0) clUsed++, clOnly = s;
  if (clUsed == 1) clCounts[clOnly == 0 ? 8 : 0] = 1;
  int32_t clLengths[19];
  uint16_t clCodes[19];
  uint8_t clLen8[19];
  if (!Vp8lBuildCodeLengths(clCounts, 19, 7, clLengths)) {
    velmo::free(work);
    return false;
  }
  Vp8lMakeCanonicalCodes(clLengths, 19, clCodes, clLen8);
  int num = 4;
  for (int k = 0; k < 19; k++)
    if (clLengths[kCodeLengthOrder[k]] > 0 && k + 1 > num) num = k + 1;
  Vp8lPutBits(w, 0, 1);
  Vp8lPutBits(w, uint32_t(num - 4), 4);
  for (int k = 0; k < num; k++) Vp8lPutBits(w, uint32_t(clLengths[kCodeLengthOrder[k]]), 3);
  Vp8lPutBits(w, 0, 1);
  for (int k = 0; k < items; k++) {
    const int s = itemSym[k];
    Vp8lPutBits(w, clCodes[s], clLen8[s]);
    if (s == 16) Vp8lPutBits(w, itemExtra[k], 2);
    else if (s == 17) Vp8lPutBits(w, itemExtra[k], 3);
    else if (s == 18) Vp8lPutBits(w, itemExtra[k], 7);
  }
  Vp8lMakeCanonicalCodes(lengths, n, codes, lengthsOut);
  velmo::free(work);
  return w->ok;
}

// ---- entropy-coded image ----

namespace {

constexpr int kHashBits = 13;
constexpr int kHashSize = 1 << kHashBits;      // 8192 heads
constexpr int kWindow = 32768;                 // positions a match may reach back
constexpr int kMaxCandidates = 12;
constexpr int kMaxMatch = 4096;
constexpr int kNoChainSearchFrom = 64;         // run or row match this long: no chain walk
constexpr int kGoodEnough = 128;
constexpr int kHashedPerMatch = 16;
constexpr uint32_t kMul = 0x1E35A7BDu;

struct Symbol {
  uint32_t distExtra;
  uint16_t green;      // 0..255 literal, 256 + length prefix, 280 + cache index
  uint16_t lenExtra;
  uint8_t red, blue, alpha;
  uint8_t distPrefix;
  uint8_t lenExtraBits, distExtraBits;
};

// RFC 9649 5.2.2, inverted: prefix symbol and extra bits of a value >= 1.
inline void PrefixEncode(uint32_t v, int* prefix, int* extraBits, uint32_t* extra) {
  if (v <= 4) {
    *prefix = int(v) - 1;
    *extraBits = 0;
    *extra = 0;
    return;
  }
  const uint32_t u = v - 1;
  int h = 31;
  while (!((u >> h) & 1)) h--;
  *prefix = 2 * h + int((u >> (h - 1)) & 1);
  *extraBits = h - 1;
  *extra = u & ((uint32_t(1) << (h - 1)) - 1);
}

}  // namespace

int Vp8lDistanceToCode(int d, int width) {
  // Plane codes by (dy, dx + 7); 0 = none.
  uint8_t table[120];
  Vp8lInitTables(table);
  for (int dy = 0; dy <= 7; dy++) {
    const int64_t dx = int64_t(d) - int64_t(dy) * width;
    if (dx < -7 || dx > 8) continue;
    for (int c = 1; c <= 120; c++) {
      const int e = table[c - 1];
      if ((e >> 4) == dy && 8 - (e & 15) == dx) {
        if (Vp8lPlaneCodeToDistance(c, width) == d) return c;
        break;
      }
    }
  }
  return d + 120;
}

bool Vp8lWriteImageData(Vp8lBitWriter* w, const uint32_t* px, int width, int height, bool isMain) {
  const int64_t total = int64_t(width) * height;
  if (width <= 0 || height <= 0 || total <= 0) return false;
  uint8_t plane[8][16] = {};
  {
    uint8_t table[120];
    Vp8lInitTables(table);
    for (int c = 1; c <= 120; c++) {
      const int e = table[c - 1];
      plane[e >> 4][(8 - (e & 15)) + 7] = uint8_t(c);
    }
  }
  const bool useCache = isMain && total > 15;
  if (useCache) {
    Vp8lPutBits(w, 1, 1);
    Vp8lPutBits(w, 7, 4);
    Vp8lPutBits(w, 0, 1);
  } else {
    Vp8lPutBits(w, 0, 1);
    if (isMain) Vp8lPutBits(w, 0, 1);
  }
  if (total > kVp8lMaxCodedPixels) return false;
  const int n = int(total);
  const int cacheSize = useCache ? 128 : 0;
  const int greenSize = 280 + cacheSize;

  Symbol* syms = static_cast<Symbol*>(velmo::malloc(size_t(n) * sizeof(Symbol)));
  int32_t* head = static_cast<int32_t*>(velmo::malloc(sizeof(int32_t) * (kHashSize + kWindow)));
  // Histograms then codes: green, red, blue, alpha, distance.
  const int histTotal = greenSize + 256 * 3 + 40;
  int32_t* hist = static_cast<int32_t*>(velmo::malloc(sizeof(int32_t) * size_t(histTotal)));
  uint16_t* codes = static_cast<uint16_t*>(velmo::malloc(sizeof(uint16_t) * size_t(histTotal)));
  uint8_t* lens = static_cast<uint8_t*>(velmo::malloc(size_t(histTotal)));
  bool ok = syms && head && hist && codes && lens;
  if (ok) {
    int32_t* chain = head + kHashSize;
    for (int i = 0; i < kHashSize + kWindow; i++) head[i] = -1;
    for (int i = 0; i < histTotal; i++) hist[i] = 0;
    int32_t* hGreen = hist;
    int32_t* hRed = hGreen + greenSize;
    int32_t* hBlue = hRed + 256;
    int32_t* hAlpha = hBlue + 256;
    int32_t* hDist = hAlpha + 256;
    uint32_t cache[128];
    uint8_t cacheValid[128] = {};
    int count = 0;
    bool anyDistance = false;
    int i = 0;
    while (i < n) {
      const uint32_t p = px[i];
      const int left = n - i;
      const int maxLen = left < kMaxMatch ? left : kMaxMatch;
      const int cacheIndex = int((p * kMul) >> 25);
      const bool cacheHit = useCache && cacheValid[cacheIndex] && cache[cacheIndex] == p;
      int best = 0, bestDist = 0;
      if (i > 0 && px[i - 1] == p) {
        int k = 1;
        while (k < maxLen && px[i + k] == p) k++;
        best = k;
        bestDist = 1;
      }
      if (best < maxLen && i >= width && px[i - width] == p) {
        int k = 1;
        while (k < maxLen && px[i + k - width] == px[i + k]) k++;
        if (k > best) {
          best = k;
          bestDist = width;
        }
      }
      const int h = int((p * kMul) >> (32 - kHashBits));
      if (best < maxLen && best < kNoChainSearchFrom && maxLen >= 2) {
        int c = head[h];
        for (int tries = 0; tries < kMaxCandidates && c >= 0 && i - c < kWindow && best < maxLen; tries++) {
          if (px[c + best] == px[i + best] && px[c] == p) {
            int k = 1;
            while (k < maxLen && px[c + k] == px[i + k]) k++;
            if (k > best) {
              best = k;
              bestDist = i - c;
            }
            if (k >= kGoodEnough || k == maxLen) break;
          }
          const int next = chain[c & (kWindow - 1)];
          if (next >= c || next < 0) break;
          c = next;
        }
      }
      Symbol& s = syms[count++];
      if (best < 2 || (best < 3 && cacheHit)) {
        if (cacheHit) {
          s.green = uint16_t(280 + cacheIndex);
        } else {
          s.green = uint16_t((p >> 8) & 0xFF);
          s.red = uint8_t(p >> 16);
          s.blue = uint8_t(p);
          s.alpha = uint8_t(p >> 24);
          hRed[s.red]++;
          hBlue[s.blue]++;
          hAlpha[s.alpha]++;
        }
        hGreen[s.green]++;
        if (useCache) {
          cache[cacheIndex] = p;
          cacheValid[cacheIndex] = 1;
        }
        chain[i & (kWindow - 1)] = head[h];
        head[h] = i;
        i++;
        continue;
      }
      int prefix, extraBits;
      uint32_t extra;
      PrefixEncode(uint32_t(best), &prefix, &extraBits, &extra);
      s.green = uint16_t(256 + prefix);
      s.lenExtraBits = uint8_t(extraBits);
      s.lenExtra = uint16_t(extra);
      int code = 0;
      for (int dy = 0; dy <= 7 && !code; dy++) {
        const int64_t dx = int64_t(bestDist) - int64_t(dy) * width;
        if (dx < -7 || dx > 8) continue;
        const int c = plane[dy][dx + 7];
        if (c && Vp8lPlaneCodeToDistance(c, width) == bestDist) code = c;
      }
      if (!code) code = bestDist + 120;
      PrefixEncode(uint32_t(code), &prefix, &extraBits, &extra);
      s.distPrefix = uint8_t(prefix);
      s.distExtraBits = uint8_t(extraBits);
      s.distExtra = extra;
      hGreen[s.green]++;
      hDist[prefix]++;
      anyDistance = true;
      const int hashed = best < kHashedPerMatch ? best : kHashedPerMatch;
      for (int k = 0; k < best; k++) {
        const uint32_t q = px[i + k];
        if (useCache) {
          const int ci = int((q * kMul) >> 25);
          cache[ci] = q;
          cacheValid[ci] = 1;
        }
        if (k < hashed || k == best - 1) {
          const int hq = int((q * kMul) >> (32 - kHashBits));
          chain[(i + k) & (kWindow - 1)] = head[hq];
          head[hq] = i + k;
        }
      }
      i += best;
    }
    if (!anyDistance) hDist[0] = 1;

    const int sizes[5] = {greenSize, 256, 256, 256, 40};
    int offset = 0;
    for (int k = 0; k < 5 && ok; k++) {
      ok = Vp8lWritePrefixCode(w, hist + offset, sizes[k], codes + offset, lens + offset);
      offset += sizes[k];
    }
    const uint16_t* cG = codes;
    const uint16_t* cR = cG + greenSize;
    const uint16_t* cB = cR + 256;
    const uint16_t* cA = cB + 256;
    const uint16_t* cD = cA + 256;
    const uint8_t* lG = lens;
    const uint8_t* lR = lG + greenSize;
    const uint8_t* lB = lR + 256;
    const uint8_t* lA = lB + 256;
    const uint8_t* lD = lA + 256;
    for (int k = 0; k < count && ok && w->ok; k++) {
      const Symbol& s = syms[k];
      Vp8lPutBits(w, cG[s.green], lG[s.green]);
      if (s.green < 256) {
        Vp8lPutBits(w, cR[s.red], lR[s.red]);
        Vp8lPutBits(w, cB[s.blue], lB[s.blue]);
        Vp8lPutBits(w, cA[s.alpha], lA[s.alpha]);
      } else if (s.green < 280) {
        Vp8lPutBits(w, s.lenExtra, s.lenExtraBits);
        Vp8lPutBits(w, cD[s.distPrefix], lD[s.distPrefix]);
        Vp8lPutBits(w, s.distExtra, s.distExtraBits);
      }
    }
  }
  velmo::free(syms);
  velmo::free(head);
  velmo::free(hist);
  velmo::free(codes);
  velmo::free(lens);
  return ok && w->ok;
}

}  // namespace velmo
